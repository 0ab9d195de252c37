/*
 * Computes image statistics and point operations on _ksm_Image: per-channel minimum and maximum,
 * mean, variance and a mean over a triangle. Tone changes (offset and gain, gain, negative, gamma,
 * thresholds) each build a 4x256 lookup table per call with FillTables and apply it byte by byte
 * with ApplyTables. The rest maps gray to a colour ramp, labels connected regions with LabelSets
 * and traces a region boundary. Rows are fetched one at a time with KsiuGetPointer or
 * KsiuGetConstPointer, and point operations require src and dst to match in size, order and bytes
 * per pixel.
 */
#include "foundation/ksm_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/ksm_draw.h"
#include "platform/alloc.h"

namespace {

// Null images fail the check, so every operation that uses it returns KSM_RESULT_BAD_ARGUMENT for
// them.
bool SameGeometry(const _ksm_Image* src, const _ksm_Image* dst) {
  return src != nullptr && dst != nullptr && src->width == dst->width && src->height == dst->height &&
         src->order == dst->order && src->bytesPerPixel == dst->bytesPerPixel;
}

// Only one-byte gray images qualify; the thresholds, labeling and contour tracing require this
// form.
bool IsGray(const _ksm_Image* image) { return image->order == KSM_ORDER_GRAY && image->bytesPerPixel == 1; }

// Truncates toward zero and limits to 0..255; NaN gives 0. Limits come first so that
// no out-of-range value is converted.
uint8_t ClampToByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

// Byte position of the alpha channel, or -1.
int AlphaIndex(const _ksm_Image* image) {
  if (image->order == KSM_ORDER_RGBA || image->order == KSM_ORDER_BGRA) return 3;
  if (image->order == KSM_ORDER_ARGB || image->order == KSM_ORDER_ABGR) return 0;
  return -1;
}

// Applies table[c][v] to every byte of src into dst.
void ApplyTables(const _ksm_Image* src, _ksm_Image* dst, const uint8_t (*table)[256]) {
  const int bpp = src->bytesPerPixel;
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = KsiuGetConstPointer(src, 0, y);
    uint8_t* d = KsiuGetPointer(dst, 0, y);
    for (int x = 0; x < src->width; ++x, s += bpp, d += bpp)
      for (int c = 0; c < bpp; ++c) d[c] = table[c][s[c]];
  }
}

// Channels 0 to 3 get f(c, v), except the channel at alpha, which copies v through; an alpha of -1
// maps every channel.
template <class ByteFunction>
void FillTables(uint8_t (*table)[256], int alpha, ByteFunction f) {
  for (int c = 0; c < 4; ++c)
    for (int v = 0; v < 256; ++v) table[c][v] = c == alpha ? static_cast<uint8_t>(v) : f(c, v);
}

// Union-find over provisional labels; a root is always the smallest label of its set.
// A region whose provisional labels meet late still ends with one label, and the table
// grows, so there is no cap on the number of regions.
class LabelSets {
 public:
  ~LabelSets() { platform::Free(parent_); }
  // A new singleton label, or 0 when the table cannot grow.
  int Add() {
    // Label 0 is reserved for background, so count_ + 1 must stay below capacity_. The table
    // doubles from 1024 entries, and parent_ is replaced only when growth succeeds, so a failed
    // growth keeps the existing sets.
    if (count_ + 1 >= capacity_) {
      const int grown = capacity_ == 0 ? 1024 : capacity_ * 2;
      int* table = static_cast<int*>(platform::Realloc(parent_, sizeof(int) * static_cast<size_t>(grown)));
      if (table == nullptr) return 0;
      parent_ = table;
      capacity_ = grown;
    }
    ++count_;
    parent_[count_] = count_;
    return count_;
  }
  // Finds the root, then points every label on the path straight at it so later lookups are short.
  int Find(int label) {
    int root = label;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[label] != root) {
      const int next = parent_[label];
      parent_[label] = root;
      label = next;
    }
    return root;
  }
  // The smaller root becomes the parent, which keeps each root the smallest label of its set.
  int Union(int a, int b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return a;
    if (a < b) {
      parent_[b] = a;
      return a;
    }
    parent_[a] = b;
    return b;
  }
  int Count() const { return count_; }
  int* Table() { return parent_; }

 private:
  int* parent_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace

// Each channel starts at min 255 and max 0, so an image with no pixels reports exactly those
// values; only the first bytesPerPixel channels are written.
int KsiuGetMinMax(const _ksm_Image* image, ksm_PackedUchar& min, ksm_PackedUchar& max) {
  if (image == nullptr) return KSM_RESULT_BAD_ARGUMENT;
  const int bpp = image->bytesPerPixel;
  for (int c = 0; c < bpp; ++c) {
    min.c[c] = 255;
    max.c[c] = 0;
  }
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* p = KsiuGetConstPointer(image, 0, y);
    for (int x = 0; x < image->width; ++x, p += bpp)
      for (int c = 0; c < bpp; ++c) {
        if (p[c] < min.c[c]) min.c[c] = p[c];
        if (p[c] > max.c[c]) max.c[c] = p[c];
      }
  }
  return KSM_RESULT_OK;
}

// Sums are added to avg as passed in, without clearing it first, and then divided by the pixel
// count; an image with no pixels divides by zero.
int KsiuCalcAverage(const _ksm_Image* image, ksm_PackedFloat& avg) {
  if (image == nullptr) return KSM_RESULT_BAD_ARGUMENT;
  const int bpp = image->bytesPerPixel;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* p = KsiuGetConstPointer(image, 0, y);
    for (int x = 0; x < image->width; ++x, p += bpp)
      for (int c = 0; c < bpp; ++c) avg.c[c] += static_cast<float>(p[c]);
  }
  const float pixels = static_cast<float>(static_cast<int64_t>(image->width) * image->height);
  for (int c = 0; c < bpp; ++c) avg.c[c] /= pixels;
  return KSM_RESULT_OK;
}

// Population variance about the caller's mean, divided by the pixel count: values 10 and 20 with
// mean 15 give (25+25)/2 = 25. Channels past bytesPerPixel are set to 0.
int KsiuCalcVariance(const _ksm_Image* image, const ksm_PackedFloat& mean, ksm_PackedFloat& var) {
  if (image == nullptr) return KSM_RESULT_BAD_ARGUMENT;
  const int bpp = image->bytesPerPixel;
  float sums[4] = {0, 0, 0, 0};
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* p = KsiuGetConstPointer(image, 0, y);
    for (int x = 0; x < image->width; ++x, p += bpp)
      for (int c = 0; c < bpp; ++c) {
        const float d = static_cast<float>(p[c]) - mean.c[c];
        sums[c] += d * d;
      }
  }
  const float pixels = static_cast<float>(static_cast<int64_t>(image->width) * image->height);
  for (int c = 0; c < 4; ++c) var.c[c] = c < bpp ? sums[c] / pixels : 0.0f;
  return KSM_RESULT_OK;
}

void KsiuCalcAvarageInTriangle(const _ksm_Image* image, const ksm_Pos& p0, const ksm_Pos& p1, const ksm_Pos& p2,
                               ksm_PackedFloat& avg) {
  if (image == nullptr) return;
  ksm_Pos a, b, c;
  int64_t m;
  // Three points on one row have no edge AC to walk (its slope would divide by zero).
  if (!KsiuOrderTriangle(p0, p1, p2, a, b, c, m) || m == b.x) return;
  // bLeft picks which of the two edge walks bounds each span on the left.
  const bool bLeft = b.x < m;
  const int bpp = image->bytesPerPixel;
  uint64_t sums[4] = {0, 0, 0, 0};
  uint64_t count = 0;
  // Rows outside the image are dropped by clipping the row range.
  const int64_t first = std::max<int64_t>(a.y, 0), last = std::min<int64_t>(c.y, image->height - 1);
  for (int64_t y = first; y <= last; ++y) {
    const int64_t longX = KsiuEdgeX(a, c, y);
    // Above b's row the short side follows edge AB and below it edge BC; when b and c share a row,
    // that row's short side is b.x itself.
    const int64_t shortX = y < b.y ? KsiuEdgeX(a, b, y) : (b.y == c.y ? b.x : KsiuEdgeX(b, c, y));
    // Spans start one pixel right of their left edge and include their right edge: edges at 3 and
    // 7 cover columns 4 to 7.
    const int64_t left = (bLeft ? shortX : longX) + 1;
    const int64_t right = bLeft ? longX : shortX;
    // A span that crosses the border is skipped whole, not clipped.
    if (left < 0 || right > image->width - 1 || left > right) continue;
    const uint8_t* p = KsiuGetConstPointer(image, static_cast<int>(left), static_cast<int>(y));
    for (int64_t x = left; x <= right; ++x, p += bpp)
      for (int k = 0; k < bpp; ++k) sums[k] += p[k];
    count += static_cast<uint64_t>(right - left + 1);
  }
  // When no pixel was counted the division is 0/0; only the first bytesPerPixel channels of avg
  // are written.
  for (int k = 0; k < bpp; ++k) avg.c[k] = static_cast<float>(sums[k]) / static_cast<float>(count);
}

// Maps each byte v to (v - offset) * gain, truncated and clamped to 0..255, with alpha included:
// offset 16 and gain 1.5 turn 100 into 126.
int KsiuOffsetImage(const _ksm_Image* src, _ksm_Image* dst, const ksm_PackedUchar& offset,
                    const ksm_PackedFloat& gain) {
  if (!SameGeometry(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  uint8_t table[4][256];
  FillTables(table, -1, [&](int c, int v) {
    return ClampToByte(static_cast<float>(v - offset.c[c]) * gain.c[c]);
  });
  ApplyTables(src, dst, table);
  return KSM_RESULT_OK;
}

// Scales every byte, alpha included, with the same truncation and clamping as KsiuOffsetImage.
int KsiuGainImage(const _ksm_Image* src, _ksm_Image* dst, const ksm_PackedFloat& gain) {
  if (!SameGeometry(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  uint8_t table[4][256];
  FillTables(table, -1, [&](int c, int v) { return ClampToByte(static_cast<float>(v) * gain.c[c]); });
  ApplyTables(src, dst, table);
  return KSM_RESULT_OK;
}

// Colour channels become 255 - v, and alpha, when present, is copied.
int KsiuNegative(const _ksm_Image* src, _ksm_Image* dst) {
  if (!SameGeometry(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  uint8_t table[4][256];
  FillTables(table, AlphaIndex(src), [](int, int v) { return static_cast<uint8_t>(255 - v); });
  ApplyTables(src, dst, table);
  return KSM_RESULT_OK;
}

int KsiuGammaCompensation(const _ksm_Image* src, _ksm_Image* dst, double gamma) {
  if (!SameGeometry(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  uint8_t curve[256];
  // The curve is 255 * (i/255)^(1/gamma), truncated: gamma 2 turns 64 into 127.
  for (int i = 0; i < 256; ++i) curve[i] = ClampToByte(std::pow(i / 255.0, 1.0 / gamma) * 255.0);
  uint8_t table[4][256];
  FillTables(table, AlphaIndex(src), [&](int, int v) { return curve[v]; });
  ApplyTables(src, dst, table);
  return KSM_RESULT_OK;
}

// Values below t become 0 and the rest 255, so a t of 0 gives an all-255 image.
int KsiuThreshold(const _ksm_Image* src, _ksm_Image* dst, uint8_t t) {
  if (!SameGeometry(src, dst) || !IsGray(src)) return KSM_RESULT_BAD_ARGUMENT;
  uint8_t table[4][256];
  FillTables(table, -1, [t](int, int v) { return static_cast<uint8_t>(v < t ? 0 : 255); });
  ApplyTables(src, dst, table);
  return KSM_RESULT_OK;
}

// The band is inclusive: low 100 and high 150 turn both 100 and 150 into 255, and low above high
// gives an all-0 image.
int KsiuBandThreshold(const _ksm_Image* src, _ksm_Image* dst, uint8_t low, uint8_t high) {
  if (!SameGeometry(src, dst) || !IsGray(src)) return KSM_RESULT_BAD_ARGUMENT;
  uint8_t table[4][256];
  FillTables(table, -1, [=](int, int v) { return static_cast<uint8_t>(v >= low && v <= high ? 255 : 0); });
  ApplyTables(src, dst, table);
  return KSM_RESULT_OK;
}

int KsiuGrayToPseudoRgb(const _ksm_Image* src, _ksm_Image* dst) {
  if (src == nullptr || dst == nullptr || !IsGray(src)) return KSM_RESULT_BAD_ARGUMENT;
  // dst must have a colour order between KSM_ORDER_RGB and KSM_ORDER_ABGR in enum order, with the
  // matching bytes per pixel, and the same size as src.
  if (dst->order < KSM_ORDER_RGB || dst->order > KSM_ORDER_ABGR || dst->bytesPerPixel != KsiuBytesPerPixel(dst->order))
    return KSM_RESULT_BAD_ARGUMENT;
  if (src->width != dst->width || src->height != dst->height) return KSM_RESULT_BAD_ARGUMENT;
  int ro, go, bo, ao;
  KsiuGetRgbOffset(dst->order, ro, go, bo, ao);
  const int bpp = dst->bytesPerPixel;
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = KsiuGetConstPointer(src, 0, y);
    uint8_t* d = KsiuGetPointer(dst, 0, y);
    for (int x = 0; x < src->width; ++x, ++s, d += bpp) {
      const int i = *s;
      int r, g, b;
      // Four ramps of 64 levels run from blue to cyan, green, yellow and red: 0 gives (0, 0, 255),
      // 64 gives (0, 255, 255), 128 gives (0, 255, 0), 192 gives (255, 255, 0) and 255 gives (255,
      // 3, 0). Alpha, if any, is set opaque.
      if (i < 64) {
        r = 0, g = 4 * i, b = 255;
      } else if (i < 128) {
        r = 0, g = 255, b = 255 - 4 * (i - 64);
      } else if (i < 192) {
        r = 4 * (i - 128), g = 255, b = 0;
      } else {
        r = 255, g = 255 - 4 * (i - 192), b = 0;
      }
      d[ro] = static_cast<uint8_t>(r);
      d[go] = static_cast<uint8_t>(g);
      d[bo] = static_cast<uint8_t>(b);
      if (ao >= 0) d[ao] = 255;
    }
  }
  return KSM_RESULT_OK;
}

// labels must hold width*height ints in row order with no padding. Any nonzero mask byte is
// foreground, and pixels join only through their upper and left neighbours, i.e. 4-connectivity.
// If the label table cannot grow, the labels are left partly written and KSM_RESULT_NO_MEMORY is
// returned.
int KsiuLabeling(const _ksm_Image* mask, int* labels, int& count) {
  if (mask == nullptr || labels == nullptr || !IsGray(mask)) return KSM_RESULT_BAD_ARGUMENT;
  const int w = mask->width, h = mask->height;
  LabelSets sets;
  // First pass: provisional labels, joining the sets of the upper and left neighbours.
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = KsiuGetConstPointer(mask, 0, y);
    int* out = labels + static_cast<ptrdiff_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      if (row[x] == 0) {
        out[x] = 0;
        continue;
      }
      const int up = y > 0 ? out[x - w] : 0;  // 0 for a background pixel above
      const int left = x > 0 ? out[x - 1] : 0;
      if (up == 0 && left == 0) {
        out[x] = sets.Add();
        if (out[x] == 0) return KSM_RESULT_NO_MEMORY;
      } else if (up == 0 || left == 0) {
        out[x] = up != 0 ? up : left;
      } else {
        // When both neighbours are labelled, their sets are joined and the pixel takes the smaller
        // root.
        out[x] = sets.Union(up, left);
      }
    }
  }
  // Final numbers in the order of each set's smallest (first seen) label.
  int* table = sets.Table();
  // Resolves every provisional label to its root; with no foreground Count() is 0 and the null
  // table is never read.
  for (int label = 1; label <= sets.Count(); ++label) table[label] = sets.Find(label);
  // Example: provisional labels 1, 2 and 3, with 2 joined to 1, resolve to roots 1, 1 and 3 and
  // map to final labels 1, 1 and 2, so count becomes 2.
  int next = 0;
  for (int label = 1; label <= sets.Count(); ++label) {
    // Roots come before the labels that point to them; a negative entry is a final number.
    table[label] = table[label] == label ? -(++next) : table[table[label]];
  }
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) {
    // Table entries are negated final numbers, so negating again gives labels 1 to count.
    if (labels[i] != 0) labels[i] = -table[labels[i]];
  }
  count = next;
  return KSM_RESULT_OK;
}

// Traces the boundary of the region holding the first foreground pixel in raster order, topmost
// then leftmost. Directions 0 to 7 run E, SE, S, SW, W, NW, N, NE with y growing downward, and
// each search tries them in that order starting at s. The walk ends on its return to the start
// pixel, which is pushed last: a row of 3 pixels from (0,0) gives (1,0), (2,0), (1,0), (0,0). An
// empty mask or a lone pixel leaves contour unchanged.
int KsiuGetContour(const _ksm_Image* mask, ksmvector<ksm_Pos>& contour) {
  if (mask == nullptr || !IsGray(mask)) return KSM_RESULT_BAD_ARGUMENT;
  const int w = mask->width, h = mask->height;
  auto foreground = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && *KsiuGetConstPointer(mask, x, y) != 0;
  };
  int startX = -1, startY = -1;
  for (int y = 0; y < h && startX < 0; ++y)
    for (int x = 0; x < w; ++x)
      if (foreground(x, y)) {
        startX = x;
        startY = y;
        break;
      }
  if (startX < 0) return KSM_RESULT_OK;
  static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  int x = startX, y = startY, s = 0;
  // Each pixel is left at most once per direction; a longer walk would be a cycle.
  const int64_t maxSteps = 8 * static_cast<int64_t>(w) * h + 8;
  for (int64_t steps = 0; steps < maxSteps; ++steps) {
    int d = -1;
    for (int i = 0; i < 8; ++i) {
      const int dir = (s + i) & 7;
      if (foreground(x + kDx[dir], y + kDy[dir])) {
        d = dir;
        break;
      }
    }
    if (d < 0) return KSM_RESULT_OK;  // an isolated pixel
    x += kDx[d];
    y += kDy[d];
    if (!contour.PushBack(ksm_Pos{x, y})) return KSM_RESULT_NO_MEMORY;
    if (x == startX && y == startY) break;
    // After an axis step the next search starts one direction back (d + 7), and after a diagonal
    // step two back (d + 6); a step east and a step SE both restart the search at NE.
    s = (d & 1) ? (d + 6) & 7 : (d + 7) & 7;
  }
  return KSM_RESULT_OK;
}
