#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "pmlib/blur_scorer.h"

namespace {

struct Gray {
  _ksm_Image* image;
  Gray(int w, int h) : image(KsiuCreate(w, h, KSM_ORDER_GRAY)) {}
  ~Gray() { KsiuDispose(&image); }
  uint8_t& at(int x, int y) { return image->data[static_cast<size_t>(y) * image->stride + x]; }
};

void Noise(Gray& g, int seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < g.image->height; ++y)
    for (int x = 0; x < g.image->width; ++x) g.at(x, y) = static_cast<uint8_t>(rng() & 0xFF);
}

// Repeated 3 x 3 box blur.
void Blur(Gray& g, int passes) {
  const int w = g.image->width, h = g.image->height;
  std::vector<int> tmp(static_cast<size_t>(w) * h);
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0, n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            sum += g.at(xx, yy);
            ++n;
          }
        tmp[static_cast<size_t>(y) * w + x] = sum / n;
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) g.at(x, y) = static_cast<uint8_t>(tmp[static_cast<size_t>(y) * w + x]);
  }
}

TEST(Cdf97, OneDimensionalRoundTripAndOddTail) {
  std::mt19937 rng(11);
  for (int n : {2, 4, 6, 10, 64, 480}) {
    std::vector<double> x(n);
    for (double& v : x) v = static_cast<double>(rng() % 1000) / 3.0;
    const std::vector<double> original = x;
    Cohen::forwardTransform(x, n);
    Cohen::inverseTransform(x, n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], original[i], 1e-9) << n;
  }
  std::vector<double> odd = {3, 1, 4, 1, 5, 9, 2};
  Cohen::forwardTransform(odd, 7);
  EXPECT_EQ(odd[6], odd[5]);  // the last high-pass value repeated
  // Fewer than two entries are left unchanged: a lone entry has no pair to lift.
  std::vector<double> one = {42};
  Cohen::forwardTransform(one, 1);
  EXPECT_EQ(one[0], 42);
  std::vector<double> none;
  Cohen::forwardTransform(none, 0);
  // A constant row has no detail, up to the rounding of the lifting constants.
  std::vector<double> flat(16, 100.0);
  Cohen::forwardTransform(flat, 16);
  for (int i = 8; i < 16; ++i) EXPECT_NEAR(flat[i], 0.0, 1e-6);
}

TEST(Cdf97, LevelsAndTwoDimensionalRoundTrip) {
  Gray g(40, 30);
  Noise(g, 2);
  Cohen cohen;
  ASSERT_EQ(cohen.Initialize(g.image->data, 40, 30), 0);
  EXPECT_EQ(cohen.maxLevel, 3);
  EXPECT_EQ(cohen.levelWidths, (std::vector<int>{40, 20, 10, 5}));
  EXPECT_EQ(cohen.levelHeights, (std::vector<int>{30, 15, 7, 3}));
  ASSERT_EQ(cohen.ForwardTransform(3), 0);
  // Sides that stay even for three levels round-trip exactly (an odd side loses
  // its last sample to the repeated high-pass value).
  Cohen even;
  Gray e(64, 32);
  Noise(e, 3);
  even.Initialize(e.image->data, 64, 32);
  const std::vector<double> before = even.data;
  even.ForwardTransform(3);
  even.InverseTransform(3);
  for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(even.data[i], before[i], 1e-9);
  Coefficient c;
  EXPECT_EQ(cohen.GetCoefficient(4, c), 3);
  EXPECT_EQ(cohen.Initialize(nullptr, 4, 4), 2);
}

TEST(BlurScorer, SizesAndRefusals) {
  BlurScores s{0, 0};
  _ksm_Image* map = nullptr;
  Gray small(23, 40);
  ASSERT_EQ(CalcBlurScorer(small.image, &map, &s), 0);
  EXPECT_EQ(s.outOfFocus, -1.0);
  EXPECT_EQ(s.cameraShake, -1.0);
  EXPECT_EQ(map, nullptr);
  Gray tiny(24, 24);
  Noise(tiny, 1);
  ASSERT_EQ(CalcBlurScorer(tiny.image, &map, &s), 0);
  EXPECT_GT(s.outOfFocus, 0.0);
  EXPECT_LT(s.outOfFocus, 1.0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(CalcBlurScorer(tiny.image, &map, &s), 3);  // map pointer not null
  KsiuDispose(&map);
  EXPECT_EQ(CalcBlurScorer(nullptr, &map, &s), 2);
  EXPECT_EQ(CalcBlurScorer(tiny.image, nullptr, &s), 2);
  _ksm_Image* rgb = KsiuCreate(32, 32, KSM_ORDER_RGB);
  EXPECT_EQ(CalcBlurScorer(rgb, &map, &s), 3);
  KsiuDispose(&rgb);
  std::vector<uint8_t> padded(40 * 32);
  _ksm_Image* view = KsiuCreateAttatchData(padded.data(), 32, 32, 40, KSM_ORDER_GRAY);
  EXPECT_EQ(CalcBlurScorer(view, &map, &s), 3);
  KsiuDispose(&view);
  // A record that is not grey is refused even when its stride equals its width.
  _ksm_Image claimsRgb = *tiny.image;
  claimsRgb.order = KSM_ORDER_RGB;
  EXPECT_EQ(CalcBlurScorer(&claimsRgb, &map, &s), 3);
  _ksm_Image nodata = *tiny.image;
  nodata.data = nullptr;
  EXPECT_EQ(CalcBlurScorer(&nodata, &map, &s), 7);
}

TEST(BlurScorer, UniformImage) {
  Gray g(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) g.at(x, y) = 128;
  BlurScores s;
  _ksm_Image* map = nullptr;
  ASSERT_EQ(CalcBlurScorer(g.image, &map, &s), 0);
  EXPECT_NEAR(s.outOfFocus, 1.0 / (1.0 + std::exp(-1.0504)), 1e-6);
  EXPECT_NEAR(s.cameraShake, 1.0 / (1.0 + std::exp(-14.2742 * 0.125)), 1e-6);
  ASSERT_NE(map, nullptr);
  for (int i = 0; i < map->width * map->height; ++i) EXPECT_EQ(map->data[i], 0);
  KsiuDispose(&map);
}

TEST(BlurScorer, VgaMapSizeAndBlurOrdering) {
  Gray g(640, 480);
  Noise(g, 5);
  Blur(g, 1);
  Cohen cohen;
  cohen.Initialize(g.image->data, 640, 480);
  cohen.ForwardTransform(3);
  Coefficient c;
  ASSERT_EQ(cohen.GetCoefficient(3, c), 0);
  ASSERT_EQ(c.CalcBlockEnergyMap(3, 0.5f), 0);
  EXPECT_EQ(c.map.width, 79);
  EXPECT_EQ(c.map.height, 59);
  EXPECT_EQ(5 * c.map.values.size() / 100, 233u);
  for (const Band* b : c.bands) {
    EXPECT_EQ(b->map.width, 79);
    EXPECT_EQ(b->map.height, 59);
  }
  double previousFocus = 0.0, previousShake = 0.0;
  for (int passes : {0, 2, 6}) {
    Gray p(640, 480);
    Noise(p, 9);
    Blur(p, passes);
    BlurScores s;
    _ksm_Image* map = nullptr;
    ASSERT_EQ(CalcBlurScorer(p.image, &map, &s), 0);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width, 79);
    EXPECT_EQ(map->height, 59);
    EXPECT_GT(s.outOfFocus, previousFocus) << passes;
    EXPECT_GT(s.cameraShake, previousShake) << passes;
    previousFocus = s.outOfFocus;
    previousShake = s.cameraShake;
    KsiuDispose(&map);
  }
}

// A band weighs its diagonal subband 0.8 and the two others 0.1 each, in its log
// energy and cell by cell in its map. Constant subbands of 1, 2 and 3 on 8 x 8: the
// level-0 map is one block of 8 x 8 samples.
TEST(BlurScorer, BandsWeighTheDiagonalSubband) {
  Band band(0);
  for (int d = 0; d < 3; ++d) {
    Subband* sub = new Subband(static_cast<Direction>(d));
    sub->SetData(std::vector<double>(64, d + 1.0), 8, 8);
    band.Add(sub);
  }
  double energy = 0;
  band.CalcLogEnergy(energy);
  EXPECT_DOUBLE_EQ(energy, 0.8 * std::log(10.0) + 0.2 * (std::log(2.0) + std::log(5.0)) / 2);
  const EnergyMap* map = nullptr;
  ASSERT_EQ(band.CalcBlockEnergyMap(16, map, 0.5f), 0);
  ASSERT_EQ(map->values.size(), 1u);
  EXPECT_DOUBLE_EQ(map->values[0],
                   0.8 * std::log(1.0 + 64 * 9) + 0.2 * (std::log(1.0 + 64) + std::log(1.0 + 64 * 4)) / 2);
}

// Levels weigh 4, 2 and 1 from the finest, in the log energy and in the combined
// map. Constant subbands of l + 1 on 8 x 8, 4 x 4 and 2 x 2 samples: each level's
// map is one block (8, 4 and 2 samples a side).
TEST(BlurScorer, LevelsWeighFourTwoOne) {
  Coefficient c;
  for (int l = 0; l < 3; ++l) {
    Band* band = new Band(l);
    const int side = 8 >> l;
    for (int d = 0; d < 3; ++d) {
      Subband* sub = new Subband(static_cast<Direction>(d));
      sub->SetData(std::vector<double>(side * side, l + 1.0), side, side);
      band->Add(sub);
    }
    c.Add(band);
  }
  double energy = 0;
  c.CalcLogEnergy(3, energy);
  EXPECT_DOUBLE_EQ(energy, 4 * std::log(2.0) + 2 * std::log(5.0) + std::log(10.0));
  ASSERT_EQ(c.CalcBlockEnergyMap(3, 0.5f), 0);
  ASSERT_EQ(c.map.values.size(), 1u);
  EXPECT_DOUBLE_EQ(c.map.values[0], 4 * std::log(65.0) + 2 * std::log(65.0) + std::log(37.0));
}

TEST(BlurScorer, EnergyMapEdges) {
  EnergyMap m;
  m.width = 4;
  m.height = 1;
  m.values = {12.79, 12.8, 0.5, 0.54};
  _ksm_Image* image = nullptr;
  ASSERT_EQ(m.CreateBlurmap(&image), 0);
  EXPECT_EQ(image->data[0], 255);  // 255.8 truncates to 255
  EXPECT_EQ(image->data[1], 255);
  EXPECT_EQ(image->data[2], 10);
  EXPECT_EQ(image->data[3], 10);  // 10.8 truncates
  EXPECT_EQ(m.CreateBlurmap(&image), 3);
  EXPECT_EQ(m.CreateBlurmap(nullptr), 3);
  KsiuDispose(&image);
  // Top 5 % of fewer than 20 cells: the largest cell; an empty map gives 0.
  Coefficient c;
  c.map.width = 4;
  c.map.height = 1;
  c.map.values = {1.0, 3.0, 2.0, 0.5};
  double out = -1;
  c.CalcBlockEnergy(5, out);
  EXPECT_EQ(out, 3.0);
  c.CalcBlockEnergy(50, out);
  EXPECT_DOUBLE_EQ(out, std::sqrt((9.0 + 4.0) / 2.0));
  // The share is rounded down: 5 % of 39 cells is 1 cell, of 40 cells 2.
  for (int cells : {39, 40}) {
    c.map.width = cells;
    c.map.values.clear();
    for (int k = 1; k <= cells; ++k) c.map.values.push_back(k);
    c.CalcBlockEnergy(5, out);
    if (cells == 39) {
      EXPECT_EQ(out, 39.0);
    } else {
      EXPECT_DOUBLE_EQ(out, std::sqrt((40.0 * 40.0 + 39.0 * 39.0) / 2.0));
    }
  }
  c.map.values.clear();
  c.CalcBlockEnergy(5, out);
  EXPECT_EQ(out, 0.0);
}

}  // namespace
