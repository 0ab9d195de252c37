#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gtest/gtest.h"
#include "pmlib/cbs_numeric.h"
#include "pmlib/color_convert.h"
#include "pmlib/similarity_features.h"

namespace {

struct Image {
  _image_s* image = image_init();
  Image(int w, int h) { image_create(image, w, h); }
  ~Image() {
    image_free(image);
    image_kill(image);
  }
  void Fill(int r, int g, int b) {
    for (uint32_t y = 0; y < image->height; ++y)
      for (uint32_t x = 0; x < image->width; ++x) image_pset(image, x, y, r, g, b);
  }
};

struct Octree {
  _octree* tree = octree_create();
  ~Octree() { octree_kill(&tree); }
};

uint32_t PackedLab(int r, int g, int b) {
  int l, a, bb;
  srgb2lab(r, g, b, &l, &a, &bb);
  return (uint32_t(l) << 16) | (uint32_t(a) << 8) | uint32_t(bb);
}

TEST(ImageBuffer, AccessLimits) {
  Image img(4, 3);
  int r, g, b;
  EXPECT_EQ(image_pset(img.image, 1, 1, 300, -1, 7), 0);
  EXPECT_EQ(image_pget(img.image, 1, 1, &r, &g, &b), 0);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);  // low byte of -1
  EXPECT_EQ(b, 7);
  EXPECT_EQ(image_pget(img.image, 4, 0, &r, &g, &b), -1);
  EXPECT_EQ(r + g + b, 0);
  EXPECT_EQ(image_pset(img.image, 0, -1, 1, 1, 1), -1);
  // The first and last pixels are inside; one past the last row or column is not.
  const struct {
    int x, y, result;
  } places[] = {{0, 0, 0}, {3, 2, 0}, {-1, 0, -1}, {0, 3, -1}, {4, 2, -1}, {3, 3, -1}};
  for (const auto& at : places) {
    EXPECT_EQ(image_pset(img.image, at.x, at.y, 9, 8, 7), at.result) << at.x << ", " << at.y;
    EXPECT_EQ(image_pget(img.image, at.x, at.y, &r, &g, &b), at.result) << at.x << ", " << at.y;
    EXPECT_EQ(r, at.result == 0 ? 9 : 0);
  }
  _image_s* big = image_init();
  EXPECT_EQ(image_create(big, 4001, 4000), -1);
  image_kill(big);
  Image other(3, 4);
  EXPECT_EQ(image_copy(other.image, img.image), -1);
}

TEST(OctreePalette, FiveLayerIndexInterleavesTopBits) {
  EXPECT_EQ(octree_get_five_layer_index(0x80, 0, 0), 0x800u);
  EXPECT_EQ(octree_get_five_layer_index(0, 0x80, 0), 0x400u);
  EXPECT_EQ(octree_get_five_layer_index(0, 0, 0x10), 0x001u);
  EXPECT_EQ(octree_get_five_layer_index(0xFF, 0xFF, 0xFF), 0xFFFu);
}

TEST(OctreePalette, SingleColourAndQuadrants) {
  Image flat(20, 10);
  flat.Fill(200, 30, 90);
  Octree o;
  ASSERT_EQ(octree_build(o.tree, flat.image), 0);
  for (int n : {32, 1}) {
    std::vector<_colhist_s> out(n, _colhist_s{9, 9});
    ASSERT_EQ(octree_get_lab_palette(o.tree, out.data(), n, 200 / 2000 + 1), 1);
    EXPECT_EQ(out[0].color, PackedLab(200, 30, 90));
    EXPECT_EQ(out[0].count, 200u);
    for (int i = 1; i < n; ++i) EXPECT_EQ(out[i].count, 0u);
  }
  Image quad(40, 40);
  const int colours[4][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 20}};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const int* c = colours[(y / 20) * 2 + x / 20];
      image_pset(quad.image, x, y, c[0], c[1], c[2]);
    }
  ASSERT_EQ(octree_build(o.tree, quad.image), 0);
  _colhist_s out[32];
  ASSERT_EQ(octree_get_lab_palette(o.tree, out, 32, 1600 / 2000 + 1), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].count, 400u);
}

TEST(OctreePalette, SmallEntriesMergeIntoNearestLargerOne) {
  // 1000 pixels: minimum 1000 / 2000 + 1 = 1. Use a minimum of 5 by hand: the
  // 3-pixel colour joins its nearest neighbour, the 5-pixel one stays.
  Image img(100, 10);
  img.Fill(20, 20, 20);
  for (int x = 0; x < 500; ++x) image_pset(img.image, x % 100, x / 100, 230, 230, 230);
  for (int x = 0; x < 3; ++x) image_pset(img.image, x, 9, 40, 40, 40);     // near the dark colour
  for (int x = 3; x < 8; ++x) image_pset(img.image, x, 9, 230, 20, 20);    // exactly the minimum
  Octree o;
  octree_build(o.tree, img.image);
  _colhist_s out[32];
  ASSERT_EQ(octree_get_lab_palette(o.tree, out, 32, 5), 3);
  uint32_t total = 0;
  bool sawRed = false;
  for (int i = 0; i < 3; ++i) {
    total += out[i].count;
    if (out[i].count == 5) sawRed = out[i].color == PackedLab(230, 20, 20);
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_TRUE(sawRed);
  // The dark entry took the 3 pixels: its colour is the weighted mean (492*20 + 3*40) / 495.
  bool sawDark = false;
  for (int i = 0; i < 3; ++i) {
    if (out[i].count == 495) sawDark = out[i].color == PackedLab(20, 20, 20);
  }
  EXPECT_TRUE(sawDark);
}

TEST(OctreePalette, EntriesWithoutAReceiverStay) {
  // Every entry is below the minimum: none can receive, so all stay as they are.
  Image img(10, 1);
  img.Fill(200, 200, 200);
  for (int x = 0; x < 4; ++x) image_pset(img.image, x, 0, 10, 10, 10);
  Octree o;
  octree_build(o.tree, img.image);
  _colhist_s out[32];
  ASSERT_EQ(octree_get_lab_palette(o.tree, out, 32, 100), 2);
  EXPECT_EQ(out[0].count + out[1].count, 10u);
  EXPECT_EQ(std::min(out[0].count, out[1].count), 4u);
}

TEST(OctreePalette, MergeReceiversAndEqualDistances) {
  // A 2-pixel colour (100, 100, 100) below the minimum 3 (or 5) between two
  // entries, each in its own leaf (the top four bits of red differ); the output
  // keeps the entries' order (lower red first).
  const struct {
    int red1, count1, red2, count2, minimum;
    uint32_t out1, out2;
  } cases[] = {
      // Equally far (40) on both sides: the first entry receives, whichever is larger.
      {60, 100, 140, 200, 3, 102, 200},
      {60, 200, 140, 100, 3, 202, 100},
      // The nearer entry holds exactly the minimum: it neither merges nor receives.
      {120, 5, 200, 50, 5, 5, 52},
      {120, 6, 200, 50, 5, 8, 50},
  };
  for (const auto& c : cases) {
    Image img(c.count1 + c.count2 + 2, 1);
    for (int x = 0; x < c.count1 + c.count2 + 2; ++x) {
      const int red = x < c.count1 ? c.red1 : x < c.count1 + c.count2 ? c.red2 : 100;
      image_pset(img.image, x, 0, red, 100, 100);
    }
    Octree o;
    ASSERT_EQ(octree_build(o.tree, img.image), 0);
    _colhist_s out[32];
    ASSERT_EQ(octree_get_lab_palette(o.tree, out, 32, static_cast<uint32_t>(c.minimum)), 2) << c.red1;
    EXPECT_EQ(out[0].count, c.out1) << c.red1 << ", " << c.count1;
    EXPECT_EQ(out[1].count, c.out2) << c.red1 << ", " << c.count1;
  }
}

TEST(OctreePalette, ManyColoursStayWithinTheLimit) {
  Image img(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) image_pset(img.image, x, y, x * 4, y * 4, (x * y) % 256);
  Octree o;
  octree_build(o.tree, img.image);
  for (int n : {32, 8, 1}) {
    std::vector<_colhist_s> out(n);
    const int size = octree_get_lab_palette(o.tree, out.data(), n, 4096 / 2000 + 1);
    ASSERT_GE(size, 1);
    ASSERT_LE(size, n);
    uint64_t total = 0;
    for (const _colhist_s& e : out) total += e.count;
    EXPECT_EQ(total, 4096u) << n;
  }
}

// An image whose level-1 octree node p (p = 0..6, the colour's top bits) has
// children[p] used level-2 children of pixels[p] pixels each, one colour per child.
void NodeImage(Image& img, const std::vector<int>& children, const std::vector<int>& pixels) {
  std::vector<int> flat;
  for (size_t p = 0; p < children.size(); ++p)
    for (int c = 0; c < children[p]; ++c)
      for (int i = 0; i < pixels[p]; ++i) {
        const int bits = static_cast<int>(p);
        flat.push_back((bits >> 2 & 1) * 128 + (c >> 2 & 1) * 64 + 32);
        flat.push_back((bits >> 1 & 1) * 128 + (c >> 1 & 1) * 64 + 32);
        flat.push_back((bits & 1) * 128 + (c & 1) * 64 + 32);
      }
  const int n = static_cast<int>(flat.size() / 3);
  image_create(img.image, n, 1);
  for (int x = 0; x < n; ++x) image_pset(img.image, x, 0, flat[3 * x], flat[3 * x + 1], flat[3 * x + 2]);
}

TEST(OctreePalette, SplitsInCountOrderUpToTheLimit) {
  // Seven used level-1 nodes and more than 32 used level-2 nodes: level 1 is chosen
  // and its nodes split, largest first, while the palette stays at 32 or below.
  // The palette starts at the seven used nodes (unused ones are not ranked), a
  // split that reaches 32 exactly is made and the first that would pass 32 ends
  // the walk, even when a later, smaller split would still fit.
  const struct {
    std::vector<int> children, pixels;
    int size;
  } cases[] = {
      // 7 + 5 x 5 = 32; the two-child node would make 33.
      {{6, 6, 6, 6, 6, 2, 1}, {20, 19, 18, 17, 16, 15, 10}, 32},
      // 7 + 4 x 5 = 27; the seven-child node would make 33 and ends the walk
      // before the two-child node (28).
      {{6, 6, 6, 6, 7, 2, 1}, {20, 19, 18, 17, 14, 15, 10}, 27},
  };
  for (const auto& c : cases) {
    Image img(1, 1);
    NodeImage(img, c.children, c.pixels);
    Octree o;
    ASSERT_EQ(octree_build(o.tree, img.image), 0);
    _colhist_s out[32];
    EXPECT_EQ(octree_get_lab_palette(o.tree, out, 32, 1), c.size) << c.size;
    uint64_t total = 0;
    for (const _colhist_s& e : out) total += e.count;
    EXPECT_EQ(total, img.image->width);
  }
}

TEST(Texture, SmallImagesAndBlockCounts) {
  _texture_s t;
  texture_init(&t);
  EXPECT_EQ(t.bins, 8);
  Image thin(40, 15);
  thin.Fill(1, 2, 3);
  ASSERT_EQ(texture_histogram_t2(&t, thin.image), 0);
  EXPECT_EQ(t.horHist[0], 1);
  EXPECT_EQ(t.verHist[0], 1);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(t.horHist[i] + t.verHist[i], 0);
  Image square(16, 16);
  square.Fill(100, 100, 100);
  ASSERT_EQ(texture_histogram_t2(&t, square.image), 0);
  int h = 0, v = 0;
  for (int i = 0; i < 8; ++i) {
    h += t.horHist[i];
    v += t.verHist[i];
  }
  EXPECT_EQ(h, 16);
  EXPECT_EQ(v, 16);
  EXPECT_EQ(t.horHist[0], 16);  // a flat block has no dominant frequency
}

TEST(Texture, GratingsPeakAtTheirFrequency) {
  for (int period : {2, 4, 8, 16}) {
    Image img(64, 48);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const int v = (x % period) < period / 2 ? 220 : 30;
        image_pset(img.image, x, y, v, v, v);
      }
    _texture_s t;
    texture_init(&t);
    texture_histogram_t2(&t, img.image);
    const int expected = std::min(16 / period, 7);
    EXPECT_EQ(t.horHist[expected], 4 * 3 * 16) << period;
    EXPECT_EQ(t.verHist[0], 4 * 3 * 16) << period;
    // Turned by 90 degrees, the same grating matches under the rotatable distance.
    Image turned(48, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 48; ++x) {
        const int v = (y % period) < period / 2 ? 220 : 30;
        image_pset(turned.image, x, y, v, v, v);
      }
    _texture_s u;
    texture_init(&u);
    texture_histogram_t2(&u, turned.image);
    EXPECT_EQ(texture_distance_rotatable(&t, &u), 0);
    EXPECT_GT(texture_distance(&t, &u), 0);
    // The block-wise variant counts once per block, on the summed line spectra.
    _texture_s b;
    texture_init(&b);
    ASSERT_EQ(texture_histogram_t(&b, img.image), 0);
    EXPECT_EQ(b.horHist[expected], 4 * 3) << period;
    EXPECT_EQ(b.verHist[0], 4 * 3) << period;
  }
}

// A 16 x 16 grey block whose row y holds row(y)[0..15]; grey v has luminance v.
template <typename Row>
void FillRows(Image& img, Row row) {
  for (int y = 0; y < 16; ++y) {
    const std::vector<int> values = row(y);
    for (int x = 0; x < 16; ++x) image_pset(img.image, x, y, values[x], values[x], values[x]);
  }
}

std::vector<int> Waves(int a5, int a6) {
  std::vector<int> v(16);
  for (int n = 0; n < 16; ++n)
    v[n] = 128 + static_cast<int>(std::lround(a5 * std::cos(2 * 3.141592653589793 * 5 * n / 16))) +
           static_cast<int>(std::lround(a6 * std::cos(2 * 3.141592653589793 * 6 * n / 16)));
  return v;
}

TEST(Texture, LineChoiceAtItsBounds) {
  // Two waves at frequencies 5 and 6; cell 5 counts 95 % of its magnitude, cell 6
  // all of it, and equal weighted cells keep the lower index.
  const struct {
    int a5, a6, cell5, cell6, bin;
  } waves[] = {
      {27, 25, 212, 202, 6},  // 212 x 95 / 100 = 201 < 202
      {19, 18, 152, 144, 5},  // 144 = 144: the lower index
      {25, 24, 204, 192, 5},  // 193 > 192
  };
  for (const auto& w : waves) {
    std::vector<int> spectrum = Waves(w.a5, w.a6);
    fft16(spectrum.data());
    ASSERT_EQ(spectrum[5], w.cell5);
    ASSERT_EQ(spectrum[6], w.cell6);
    Image img(16, 16);
    FillRows(img, [&](int) { return Waves(w.a5, w.a6); });
    _texture_s t;
    texture_init(&t);
    ASSERT_EQ(texture_histogram_t2(&t, img.image), 0);
    EXPECT_EQ(t.horHist[w.bin], 16) << w.a5 << ", " << w.a6;
  }
  // One bright sample in a dark line has the magnitude h in every cell: cells 6, 7
  // and 8 tie at h, so the choice is 6 when h is at least 20 and 0 below.
  for (int h : {19, 20, 21}) {
    Image img(16, 16);
    FillRows(img, [&](int) {
      std::vector<int> v(16, 0);
      v[0] = h;
      return v;
    });
    _texture_s t;
    texture_init(&t);
    ASSERT_EQ(texture_histogram_t2(&t, img.image), 0);
    EXPECT_EQ(t.horHist[h < 20 ? 0 : 6], 16) << h;
  }
  // The block-wise choice sums the 16 line spectra: a threshold of 400 is 15 lines
  // of 25 and one of 24 (399), 25 (400) or 26 (401).
  for (int last : {24, 25, 26}) {
    Image img(16, 16);
    FillRows(img, [&](int y) {
      std::vector<int> v(16, 0);
      v[0] = y == 15 ? last : 25;
      return v;
    });
    _texture_s t;
    texture_init(&t);
    ASSERT_EQ(texture_histogram_t(&t, img.image), 0);
    EXPECT_EQ(t.horHist[last < 25 ? 0 : 6], 1) << last;
  }
}

TEST(Texture, DistanceRules) {
  _texture_s a = {32, 32, 8, {10, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 10, 0, 0, 0, 0, 0}};
  _texture_s b = a;
  EXPECT_EQ(texture_distance(&a, &b), 0);
  b.horHist[2] = 0;
  b.horHist[5] = 10;
  // 160 scaled units move 3 bins: cost 480; ((480 / 32) << 16) / 32.
  EXPECT_EQ(texture_distance(&a, &b), ((480 / 32) << 16) / 32);
  // Moving down to bin 0 costs as much as moving up.
  _texture_s low = b, high = b;
  low.horHist[5] = 0;
  low.horHist[0] = 10;
  high.horHist[5] = 0;
  high.horHist[3] = 10;
  EXPECT_EQ(texture_distance(&high, &low), ((480 / 32) << 16) / 32);
  EXPECT_EQ(texture_distance(&low, &high), ((480 / 32) << 16) / 32);
  // Normalised by the larger image; between equal areas, by the second one.
  _texture_s wide = a, tall = b;
  wide.width = 64;
  wide.height = 16;
  tall.width = 16;
  tall.height = 64;
  EXPECT_EQ(texture_distance(&wide, &tall), ((480 / 16) << 16) / 64);
  EXPECT_EQ(texture_distance(&tall, &wide), ((480 / 64) << 16) / 16);
  tall.height = 65;
  EXPECT_EQ(texture_distance(&wide, &tall), ((480 / 16) << 16) / 65);
  // The walk stops once the unmatched difference D covers the first copy's remaining
  // mass. Sums 5 and 7: the first copy is scaled by 112 / 5 = 22 to {0, 44, 0, 66},
  // the second by 16 to {16, 32, 16, 48}; D = 2. Radius 0 moves 80, radius 1 moves 12
  // one bin down and 16 one bin up (cost 28), leaving exactly 2: stop at cost 28.
  _texture_s five = {16, 16, 8, {0, 2, 0, 3, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}};
  _texture_s seven = {16, 16, 8, {1, 2, 1, 3, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(texture_distance(&five, &seven), ((28 / 16) << 16) / 16);
  _texture_s zeroWidth = a;
  zeroWidth.width = 0;
  EXPECT_EQ(texture_distance(&a, &zeroWidth), 0x7FFFFFFF);
  EXPECT_EQ(texture_distance(&zeroWidth, &a), 0x7FFFFFFF);
  _texture_s zeroHeight = a;
  zeroHeight.height = 0;
  EXPECT_EQ(texture_distance(&zeroHeight, &a), 0x7FFFFFFF);
  EXPECT_EQ(texture_distance(&a, &zeroHeight), 0x7FFFFFFF);
  _texture_s nine = a;
  nine.bins = 9;
  EXPECT_EQ(texture_distance(&nine, &a), -1);
  // Two zero-sum histograms are alike; one against a filled one is as far as can be.
  _texture_s empty = {32, 32, 8, {0}, {0}};
  EXPECT_EQ(texture_distance(&empty, &empty), 0);
  EXPECT_EQ(texture_distance(&empty, &a), 0x7FFFFFFF);
  // Counts from outside records far beyond any real image stay defined.
  _texture_s huge = {1, 1, 8, {0x7FFFFFFF, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 0x7FFFFFFF}};
  _texture_s neg = {1, 1, 8, {-5, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}};
  const int d = texture_distance(&huge, &neg);
  EXPECT_GE(d, 0);
  EXPECT_LE(d, 0x7FFFFFFF);
}

// The normalised distance is clamped to 0x7FFFFFFF instead of wrapping to a small or
// negative value that would make two unlike pictures look alike. On 1 x 1 pictures
// one bin's mass m moved one bin costs 16 m, and the distance is 16 m << 16.
TEST(Texture, DistanceIsClampedTo0x7FFFFFFF) {
  const auto moved = [](int count, int to) {
    _texture_s t = {1, 1, 8, {0}, {1, 0, 0, 0, 0, 0, 0, 0}};
    t.verHist[to] = count;
    return t;
  };
  // 2047 moved: 32752 << 16 = 0x7FF00000, below the clamp.
  _texture_s from = moved(2047, 0), to = moved(2047, 1);
  EXPECT_EQ(texture_distance(&from, &to), 0x7FF00000);
  // 2048 moved: 32768 << 16 = 2^31, one above the largest int.
  from = moved(2048, 0);
  to = moved(2048, 1);
  EXPECT_EQ(texture_distance(&from, &to), 0x7FFFFFFF);
  // Counts at the bin limit 2^24 moved from the first bin to the last: 7 x 2^28 << 16.
  from = moved(1 << 24, 0);
  to = moved(1 << 24, 7);
  EXPECT_EQ(texture_distance(&from, &to), 0x7FFFFFFF);
}

// Scaling and cost are 64-bit: one count against eight bins of 2^24 scales the first
// histogram by 16 x 2^27 = 2^31; its mass 2^31 spreads over the eight bins of 2^28 at
// cost 28 x 2^28. On 65536 x 65536 pictures: (28 x 2^28 / 2^16) << 16 / 2^16 = 114688.
TEST(Texture, DistanceScalesAndCostsIn64Bits) {
  _texture_s one = {65536, 65536, 8, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}};
  _texture_s full = one;
  for (int& v : full.verHist) v = 1 << 24;
  EXPECT_EQ(texture_distance(&one, &full), 114688);
}

edge_s Shares(float base) {
  edge_s e;
  for (int i = 0; i < 81; ++i) e.value[i] = base;
  return e;
}

// Each level's three detail quadrants start at the low band's rounded-up size
// (cx = w / 2 + w mod 2, cy likewise), and each is cut into 3 x 3 cells of
// (w / 2 / 3) x (h / 2 / 3) samples. On 27 x 25 the first two levels have odd sides.
TEST(Edge, CellsOfOddSizedLevels) {
  const uint32_t W = 27, H = 25;
  std::vector<uint8_t> px(W * H * 4);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &px[(y * W + x) * 4];
      p[0] = static_cast<uint8_t>((x * 37 + y * 11) % 256);
      p[1] = static_cast<uint8_t>((x * x + 3 * y * y) % 256);
      p[2] = static_cast<uint8_t>((x * y * 7) % 256);
    }
  Wavelet wavelet(W, H);
  ASSERT_EQ(wavelet.detectEdge(px.data()), 0);
  edge_s e;
  ASSERT_EQ(wavelet.countEdge(&e), 0);
  const double* s = wavelet.samples();
  int64_t w = W, h = H;
  for (int level = 0; level < 3; ++level) {
    const int64_t hw = w / 2, hh = h / 2, cx = hw + w % 2, cy = hh + h % 2, cw = hw / 3, ch = hh / 3;
    const int64_t ox[3] = {0, cx, cx}, oy[3] = {cy, 0, cy};
    for (int region = 0; region < 9; ++region)
      for (int o = 0; o < 3; ++o) {
        double sum = 0;
        for (int64_t j = 0; j < ch; ++j)
          for (int64_t i = 0; i < cw; ++i)
            sum += std::fabs(s[(oy[o] + (region / 3) * ch + j) * W + ox[o] + (region % 3) * cw + i]);
        EXPECT_FLOAT_EQ(e.value[level * 27 + region * 3 + o], static_cast<float>(sum)) << level << " " << region << " " << o;
      }
    w = hw;
    h = hh;
  }
}

TEST(Edge, DistanceCases) {
  edge_s varied;
  for (int i = 0; i < 81; ++i) varied.value[i] = 1.0f + (i * 7 % 11);
  EXPECT_EQ(edge_distance(&varied, &varied), 0u);
  const edge_s zero = Shares(0.0f);
  EXPECT_EQ(edge_distance(&zero, &varied), 5000u);
  const edge_s equal = Shares(3.0f);
  EXPECT_EQ(edge_distance(&equal, &varied), 10000u);
  edge_s broken = varied;
  broken.value[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(edge_distance(&broken, &varied), 10000u);
  broken.value[5] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(edge_distance(&varied, &broken), 10000u);
  const Metric m(&varied, &varied);
  EXPECT_NEAR(m.calculateSizeCorrelation(), 1.0, 1e-12);
  EXPECT_NEAR(m.calculateSizeDistance(), 0.0, 1e-12);
  EXPECT_NEAR(m.calculateAngleDistance(), 0.0, 1e-12);
}

TEST(Edge, FeatureSeesOrientation) {
  // Vertical stripes give horizontal detail (orientation 1) and horizontal stripes
  // vertical detail (orientation 0). Region 0 of the first level also sees the
  // mean that replaces sample 0, so it is left out.
  Image vertical(96, 96), horizontal(96, 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      const int v = ((x / 2) % 2) ? 200 : 20;
      const int w = ((y / 2) % 2) ? 200 : 20;
      image_pset(vertical.image, x, y, v, v, v);
      image_pset(horizontal.image, x, y, w, w, w);
    }
  edge_s ev, eh;
  ASSERT_EQ(edge_feature(&ev, vertical.image), 0);
  ASSERT_EQ(edge_feature(&eh, horizontal.image), 0);
  for (int r = 1; r < 9; ++r) {
    EXPECT_GT(ev.value[EdgeIndex(1, r, 1)], 0.0f) << r;
    EXPECT_EQ(ev.value[EdgeIndex(1, r, 0)], 0.0f) << r;
    EXPECT_GT(eh.value[EdgeIndex(1, r, 0)], 0.0f) << r;
    EXPECT_EQ(eh.value[EdgeIndex(1, r, 1)], 0.0f) << r;
  }
  EXPECT_EQ(edge_distance(&ev, &ev), 0u);
}

}  // namespace
