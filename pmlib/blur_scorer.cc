/*
 * Scores the blur of a grey image from a CDF 9/7 wavelet decomposition. CalcBlurScorer copies the
 * pixels into a Cohen and lifts three levels in place, each splitting the current top-left block
 * into a low-pass quarter and three detail quadrants. GetCoefficient copies each level's quadrants
 * into Subbands held by a Band, all owned by a Coefficient. Level log energies, weighted 4, 2 and
 * 1 from the finest level, give the camera-shake score, and block energy maps merged the same way
 * give the out-of-focus score and the grey map. Each object keeps its own EnergyMap and hands out
 * a pointer to it.
 */
#include "pmlib/blur_scorer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>

#include "foundation/ksm_analysis.h"

namespace {

// Lifting constants of the irreversible 9/7 filter.
constexpr double kAlpha = -1.586134342;
constexpr double kBeta = -0.05298011854;
constexpr double kGamma = 0.8829110762;
constexpr double kDelta = 0.4435068522;
// kHalfK is exactly kK / 2; the forward pass multiplies high-pass values by it and divides
// low-pass values by kK.
constexpr double kK = 1.230174104914;
constexpr double kHalfK = 0.615087052457;

// Share of the diagonal subband when a level's three directions are merged; the horizontal and
// vertical ones get 0.1 each.
constexpr double kDiagonalWeight = 0.8;

// The lifting steps work on "lanes": entry i of s (or d) is `lanes` consecutive
// values at s + i * stride. One lane lifts one line; w lanes lift w columns at once
// (the same arithmetic per column, in cache-friendly order). The lifting runs in
// place on the interleaved samples (s at even entries, d at odd ones).

// d[i] += c (s[i] + s[i+1]), the last one mirrored.
void PredictStep(const double* s, double* d, size_t stride, int h, int lanes, double c) {
  // Needs h of at least 1. The pointers step by stride, which LiftForward sets to two entries so
  // that s and d interleave.
  for (int i = 0; i < h - 1; ++i) {
    double* di = d + i * stride;
    const double* s0 = s + i * stride;
    const double* s1 = s0 + stride;
    for (int k = 0; k < lanes; ++k) di[k] += c * (s0[k] + s1[k]);
  }
  // The last d has no s to its right, so s[h-1] is counted twice in its place.
  double* dl = d + (h - 1) * stride;
  const double* sl = s + (h - 1) * stride;
  for (int k = 0; k < lanes; ++k) dl[k] += 2.0 * c * sl[k];
}

// s[i] += c (d[i-1] + d[i]), the first one mirrored.
void UpdateStep(double* s, const double* d, size_t stride, int h, int lanes, double c) {
  // The first s has no d to its left, so d[0] stands in twice.
  for (int k = 0; k < lanes; ++k) s[k] += 2.0 * c * d[k];
  for (int i = 1; i < h; ++i) {
    double* si = s + i * stride;
    const double* d0 = d + (i - 1) * stride;
    const double* d1 = d0 + stride;
    for (int k = 0; k < lanes; ++k) si[k] += c * (d0[k] + d1[k]);
  }
}

// Subtracts exactly what PredictStep added. Here d depends only on s, so the order over i does not
// change the result.
void UndoPredictStep(const double* s, double* d, size_t stride, int h, int lanes, double c) {
  double* dl = d + (h - 1) * stride;
  const double* sl = s + (h - 1) * stride;
  for (int k = 0; k < lanes; ++k) dl[k] -= 2.0 * c * sl[k];
  for (int i = h - 2; i >= 0; --i) {
    double* di = d + i * stride;
    const double* s0 = s + i * stride;
    const double* s1 = s0 + stride;
    for (int k = 0; k < lanes; ++k) di[k] -= c * (s0[k] + s1[k]);
  }
}

// Subtracts exactly what UpdateStep added; s depends only on d here.
void UndoUpdateStep(double* s, const double* d, size_t stride, int h, int lanes, double c) {
  for (int i = h - 1; i >= 1; --i) {
    double* si = s + i * stride;
    const double* d0 = d + (i - 1) * stride;
    const double* d1 = d0 + stride;
    for (int k = 0; k < lanes; ++k) si[k] -= c * (d0[k] + d1[k]);
  }
  for (int k = 0; k < lanes; ++k) s[k] -= 2.0 * c * d[k];
}

// Forward lifting of n entries of `lanes` values, entry i at x + i * step, leaving
// the n / 2 low-pass entries first and the high-pass entries after them. The
// scratch holds (n / 2) * lanes values.
void LiftForward(double* x, size_t step, int n, int lanes, double* scratch) {
  // Fewer than two entries hold no pair, so the data stays as it is.
  if (n < 2) return;
  // Example n = 8: h = 4, with s at entries 0, 2, 4, 6 and d at 1, 3, 5, 7. Afterwards the
  // low-pass values fill entries 0 to 3 and the high-pass ones 4 to 7. For n = 7, h = 3 and entry
  // 6 takes no part in the lifting.
  const int h = n / 2;
  double* s = x;
  double* d = x + step;
  const size_t pair = 2 * step;
  // The four steps run in a fixed order: predict alpha, update beta, predict gamma, update delta.
  // LiftInverse undoes them in reverse, so a change to one must be made in both.
  PredictStep(s, d, pair, h, lanes, kAlpha);
  UpdateStep(s, d, pair, h, lanes, kBeta);
  PredictStep(s, d, pair, h, lanes, kGamma);
  UpdateStep(s, d, pair, h, lanes, kDelta);
  for (int i = 0; i < h; ++i) {
    double* si = s + i * pair;
    double* di = d + i * pair;
    for (int k = 0; k < lanes; ++k) {
      di[k] *= kHalfK;
      si[k] /= kK;
    }
  }
  // Deinterleave: the high-pass entries wait in the scratch while the low-pass
  // ones move forward (entry i comes from 2i, never from a place already written).
  for (int i = 0; i < h; ++i) std::copy(d + i * pair, d + i * pair + lanes, scratch + static_cast<size_t>(i) * lanes);
  // Entry 0 is already in place, so the moves start at entry 1.
  for (int i = 1; i < h; ++i) std::copy(s + i * pair, s + i * pair + lanes, x + i * step);
  for (int i = 0; i < h; ++i) {
    std::copy(scratch + static_cast<size_t>(i) * lanes, scratch + static_cast<size_t>(i + 1) * lanes,
              x + (h + i) * step);
  }
  // An odd last entry takes no part; its place gets the last high-pass value.
  if (n & 1) {
    std::copy(scratch + static_cast<size_t>(h - 1) * lanes, scratch + static_cast<size_t>(h) * lanes,
              x + (n - 1) * step);
  }
}

// Reverses LiftForward: it reinterleaves the two halves, undoes the scaling and then the four
// lifting steps in reverse order. The scratch holds (n / 2) * lanes values.
void LiftInverse(double* x, size_t step, int n, int lanes, double* scratch) {
  if (n < 2) return;
  const int h = n / 2;
  for (int i = 0; i < h; ++i) {
    // The high-pass half is saved first, because spreading the low-pass entries out overwrites its
    // positions.
    std::copy(x + (h + i) * step, x + (h + i) * step + lanes, scratch + static_cast<size_t>(i) * lanes);
  }
  // Low-pass entry i moves to 2i from the top down, so each source is read before a lower entry
  // lands on it; entry 0 stays put.
  for (int i = h - 1; i >= 1; --i) std::copy(x + i * step, x + i * step + lanes, x + 2 * i * step);
  for (int i = 0; i < h; ++i) {
    std::copy(scratch + static_cast<size_t>(i) * lanes, scratch + static_cast<size_t>(i + 1) * lanes,
              x + (2 * i + 1) * step);
  }
  double* s = x;
  double* d = x + step;
  const size_t pair = 2 * step;
  for (int i = 0; i < h; ++i) {
    double* si = s + i * pair;
    double* di = d + i * pair;
    for (int k = 0; k < lanes; ++k) {
      si[k] *= kK;
      di[k] /= kHalfK;
    }
  }
  UndoUpdateStep(s, d, pair, h, lanes, kDelta);
  UndoPredictStep(s, d, pair, h, lanes, kGamma);
  UndoUpdateStep(s, d, pair, h, lanes, kBeta);
  UndoPredictStep(s, d, pair, h, lanes, kAlpha);
}

}  // namespace

// ---------------------------------------------------------------------------
// Energy maps

int EnergyMap::CreateBlurmap(_ksm_Image** image) const {
  // Refuses to overwrite a caller's image, so *image must be null on entry.
  if (image == nullptr || *image != nullptr) return 3;
  if (width < 1 || height < 1) return 4;
  _ksm_Image* out = KsiuCreate(width, height, KSM_ORDER_GRAY);
  if (out == nullptr) return 4;
  for (int y = 0; y < height; ++y) {
    // Image rows are addressed by the image's stride, while the map is packed by its width.
    uint8_t* row = out->data + static_cast<ptrdiff_t>(y) * out->stride;
    for (int x = 0; x < width; ++x) {
      // Example: a value of 3.3 gives v = 66 and pixel 66; any value of 12.75 or more gives 255.
      const double v = 20.0 * values[static_cast<size_t>(y) * width + x];
      // The !(v > 0.0) test also catches NaN, so such cells become 0 instead of reaching the
      // integer conversion.
      row[x] = !(v > 0.0) ? 0 : (v >= 255.0 ? 255 : static_cast<uint8_t>(static_cast<int>(v)));
    }
  }
  *image = out;
  return 0;
}

void EnergyMap::DumpImage(const std::string& path) const {
  (void)path;
  _ksm_Image* image = nullptr;
  CreateBlurmap(&image);
  KsiuDispose(&image);
}

// CalcBlockEnergyMap reads data as rows of w values, so values must hold w * h of them.
void Subband::SetData(const std::vector<double>& values, int w, int h) {
  data = values;
  width = w;
  height = h;
}

// Takes the mean square of all samples, then ln(1 + mean); an empty subband gives 0 instead of
// dividing by zero.
void Subband::CalcLogEnergy(double& out) const {
  double sum = 0.0;
  for (double v : data) sum += v * v;
  out = data.empty() ? 0.0 : std::log(1.0 + sum / static_cast<double>(data.size()));
}

// The map is reset first, so out points at an empty map whenever a size check fails.
int Subband::CalcBlockEnergyMap(int blockSize, double overlap, const EnergyMap*& out) {
  out = &map;
  map.values.clear();
  map.width = 0;
  map.height = 0;
  // Example: blockSize 8 with overlap 0.5 gives o = 4 and step = 4. A 12-wide subband then gives
  // mw = (12 - 4) / 4 = 2 blocks, at x 0..7 and 4..11. The last block ends at mw * step + o, which
  // is at most width, so every block lies inside the data.
  const int o = static_cast<int>(blockSize * overlap);
  const int step = blockSize - o;
  // These checks rule out a step of 0 or less (overlap of 1 or more) and subbands thinner than the
  // overlap.
  if (blockSize < 1 || step < 1 || width < o || height < o) return 0;
  const int mw = (width - o) / step;
  const int mh = (height - o) / step;
  if (mw < 1 || mh < 1) return 0;
  map.width = mw;
  map.height = mh;
  map.values.reserve(static_cast<size_t>(mw) * mh);
  // The divisor counts the map's cells, not a block's samples, and is the same for every block.
  const double cells = static_cast<double>(mw) * mh;
  for (int by = 0; by < mh; ++by) {
    for (int bx = 0; bx < mw; ++bx) {
      double sum = 0.0;
      for (int y = by * step; y < by * step + blockSize; ++y) {
        const double* row = data.data() + static_cast<size_t>(y) * width;
        for (int x = bx * step; x < bx * step + blockSize; ++x) sum += row[x] * row[x];
      }
      map.values.push_back(std::log(1.0 + sum / cells));
    }
  }
  return 0;
}

// A Band owns its subbands and deletes them; copying is deleted so they cannot be freed twice.
Band::~Band() {
  for (Subband* s : subbands) delete s;
}

void Band::Add(Subband* subband) { subbands.push_back(subband); }

void Band::CalcLogEnergy(double& out) const {
  double e[3] = {0.0, 0.0, 0.0};
  for (const Subband* s : subbands) {
    // Directions outside 0..2 are skipped, and a missing direction counts as energy 0.
    if (s->direction >= 0 && s->direction < 3) s->CalcLogEnergy(e[s->direction]);
  }
  // Example: e = {1, 3, 2} gives 0.8 * 2 + 0.2 * 4 / 2 = 2.0.
  out = kDiagonalWeight * e[2] + (1.0 - kDiagonalWeight) * (e[0] + e[1]) / 2.0;
}

int Band::CalcBlockEnergyMap(int blockSize, const EnergyMap*& out, float overlap) {
  out = &map;
  map.values.clear();
  map.width = 0;
  map.height = 0;
  // The block size is in this band's samples. With 16, level 0 uses 8, level 1 uses 4 and level 2
  // uses 2, so every block spans 16 image pixels.
  const int b = blockSize >> (level + 1);
  const EnergyMap* m[3] = {nullptr, nullptr, nullptr};
  for (Subband* s : subbands) {
    if (s->direction >= 0 && s->direction < 3) s->CalcBlockEnergyMap(b, overlap, m[s->direction]);
  }
  // Without all three directions the band's map stays empty.
  if (m[0] == nullptr || m[1] == nullptr || m[2] == nullptr) return 0;
  // Width from the subband below (the narrowest), height from the one to the right
  // (the lowest); the diagonal map is at least as large as both.
  const int w = std::min({m[1]->width, m[0]->width, m[2]->width});
  const int h = std::min({m[0]->height, m[1]->height, m[2]->height});
  if (w < 1 || h < 1) return 0;
  map.width = w;
  map.height = h;
  // Each direction's map is read with its own width and cropped to the common w by h corner.
  map.values.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double m0 = m[0]->values[static_cast<size_t>(y) * m[0]->width + x];
      const double m1 = m[1]->values[static_cast<size_t>(y) * m[1]->width + x];
      const double m2 = m[2]->values[static_cast<size_t>(y) * m[2]->width + x];
      // Uses the same 0.8 / 0.1 / 0.1 weighting as CalcLogEnergy.
      map.values[static_cast<size_t>(y) * w + x] = kDiagonalWeight * m2 + (1.0 - kDiagonalWeight) * (m0 + m1) / 2.0;
    }
  }
  return 0;
}

// A Coefficient owns its bands, and through them all their subbands.
Coefficient::~Coefficient() {
  for (Band* b : bands) delete b;
}

void Coefficient::Add(Band* band) { bands.push_back(band); }

void Coefficient::CalcLogEnergy(int levels, double& out) const {
  out = 0.0;
  // Band k gets the weight 2^(levels - 1 - k). With levels 3 that is 4, 2 and 1 for bands 0, 1 and
  // 2, so the finest band counts most. Bands beyond those present are skipped, but levels still
  // sets the weights.
  const int count = std::min<int>(levels, static_cast<int>(bands.size()));
  for (int k = 0; k < count; ++k) {
    double e;
    bands[k]->CalcLogEnergy(e);
    out += std::ldexp(1.0, levels - 1 - k) * e;
  }
}

int Coefficient::CalcBlockEnergyMap(int levels, float overlap) {
  const int count = std::min<int>(levels, static_cast<int>(bands.size()));
  for (int k = 0; k < count; ++k) {
    const EnergyMap* m = nullptr;
    // The block size is fixed at 16. Band::CalcBlockEnergyMap always points m at its own map, so m
    // is never null here.
    bands[k]->CalcBlockEnergyMap(16, m, overlap);
    const double weight = std::ldexp(1.0, levels - 1 - k);
    // The first band sets the combined map's size, and later bands must match it exactly. With no
    // bands the map is left as it was.
    if (k == 0) {
      map.width = m->width;
      map.height = m->height;
      map.values.resize(m->values.size());
      for (size_t i = 0; i < m->values.size(); ++i) map.values[i] = weight * m->values[i];
      continue;
    }
    // Returns 12 with the map holding only the bands summed so far.
    if (m->width != map.width || m->height != map.height) return 12;
    for (size_t i = 0; i < m->values.size(); ++i) map.values[i] += weight * m->values[i];
  }
  return 0;
}

void Coefficient::CalcBlockEnergy(int percent, double& out) const {
  out = 0.0;
  if (map.values.empty()) return;
  std::vector<double> sorted = map.values;
  // Example: 30 cells at 5 percent give n = 150 / 100 = 1, while 19 cells give n = 0, so the
  // maximum is used. Negative percents count as 0, and shares above 100 are limited to the map's
  // size.
  const size_t n = std::min(static_cast<size_t>(percent < 0 ? 0 : percent) * sorted.size() / 100, sorted.size());
  if (n == 0) {
    // Too few blocks for the share: the largest block stands for it.
    out = *std::max_element(sorted.begin(), sorted.end());
    return;
  }
  // Only the top n need their order (largest first, as a full sort gives them).
  std::partial_sort(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(n), sorted.end(), std::greater<double>());
  double sum = 0.0;
  // The root mean square of the top n: the square root of the mean of their squares.
  for (size_t i = 0; i < n && i < sorted.size(); ++i) sum += sorted[i] * sorted[i];
  out = std::sqrt(sum / static_cast<double>(std::min(n, sorted.size())));
}

// ---------------------------------------------------------------------------
// The transform

int Cohen::Initialize(const uint8_t* pixels, int w, int h) {
  if (pixels == nullptr) return 2;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  data.assign(pixels, pixels + count);
  width = w;
  height = h;
  // maxLevel is floor(log2(min(w, h))) - 1, computed with natural logs. A 24 by 30 image gives
  // log2 24 = 4.58, so maxLevel is 3. Its level sizes are 24, 12, 6, 3 wide and 30, 15, 7, 3 tall.
  maxLevel = static_cast<int>(logf(static_cast<float>(std::min(w, h))) / 0.6931472f) - 1;
  // Entry l is the size of the block that level l transforms. GetCoefficient reads entry l + 1 as
  // the low-pass size of level l, so maxLevel + 1 entries allow maxLevel levels of subbands.
  levelWidths.clear();
  levelHeights.clear();
  levelWidths.reserve(maxLevel + 1);
  levelHeights.reserve(maxLevel + 1);
  int lw = w, lh = h;
  for (int l = 0; l <= maxLevel; ++l) {
    levelWidths.push_back(lw);
    levelHeights.push_back(lh);
    lw /= 2;
    lh /= 2;
  }
  return 0;
}

void Cohen::forwardTransform(std::vector<double>& x, int n) {
  // Ignored when n is below 2 or larger than the vector.
  if (n < 2 || static_cast<size_t>(n) > x.size()) return;
  std::vector<double> scratch(static_cast<size_t>(n));
  LiftForward(x.data(), 1, n, 1, scratch.data());
}

void Cohen::inverseTransform(std::vector<double>& x, int n) {
  if (n < 2 || static_cast<size_t>(n) > x.size()) return;
  std::vector<double> scratch(static_cast<size_t>(n));
  LiftInverse(x.data(), 1, n, 1, scratch.data());
}

int Cohen::ForwardTransform(int levels) {
  // Requests above the recorded levels are limited to them; a count that ends up below 1 does
  // nothing.
  if (levels == 0) levels = maxLevel + 1;
  levels = std::min<int>(levels, static_cast<int>(levelWidths.size()));
  if (levels < 1) return 0;
  // Rows one at a time, then all columns of the block together as lanes.
  std::vector<double> scratch(static_cast<size_t>(std::max(width, height)) +
                              static_cast<size_t>(levelWidths[0]) * (levelHeights[0] / 2));
  // The column pass needs (h / 2) * w scratch values, at most width * (height / 2), and a row pass
  // needs w / 2; the scratch size covers either. Each level works on the top-left w by h block
  // left by the level before it.
  for (int l = 0; l < levels; ++l) {
    const int w = levelWidths[l], h = levelHeights[l];
    // Rows use a step of 1 and one lane; the columns are then lifted together with a step of width
    // and w lanes.
    for (int y = 0; y < h; ++y) LiftForward(data.data() + static_cast<size_t>(y) * width, 1, w, 1, scratch.data());
    LiftForward(data.data(), static_cast<size_t>(width), h, w, scratch.data());
  }
  return 0;
}

int Cohen::InverseTransform(int levels) {
  if (levels == 0) levels = maxLevel + 1;
  levels = std::min<int>(levels, static_cast<int>(levelWidths.size()));
  if (levels < 1) return 0;
  std::vector<double> scratch(static_cast<size_t>(std::max(width, height)) +
                              static_cast<size_t>(levelWidths[0]) * (levelHeights[0] / 2));
  // Levels are undone from the coarsest, and within a level the columns before the rows: the
  // reverse of ForwardTransform.
  for (int l = levels - 1; l >= 0; --l) {
    const int w = levelWidths[l], h = levelHeights[l];
    LiftInverse(data.data(), static_cast<size_t>(width), h, w, scratch.data());
    for (int y = 0; y < h; ++y) LiftInverse(data.data() + static_cast<size_t>(y) * width, 1, w, 1, scratch.data());
  }
  return 0;
}

// Appends one Band per level to out, which then owns them. Example, level 0 of a 24 by 30 image:
// w1 = 12 and h1 = 15, so the horizontal subband is columns 12..23 of rows 0..14.
int Cohen::GetCoefficient(int levels, Coefficient& out) const {
  // Keeping levels at most maxLevel keeps index l + 1 inside levelWidths.
  if (levels > maxLevel) return 3;
  for (int l = 0; l < levels; ++l) {
    const int w0 = levelWidths[l], h0 = levelHeights[l];
    const int w1 = levelWidths[l + 1], h1 = levelHeights[l + 1];
    Band* band = new Band(l);
    out.Add(band);
    const struct {
      Direction direction;
      int x0, x1, y0, y1;
    } parts[3] = {{kDirectionHorizontal, w1, w0, 0, h1},
                  {kDirectionVertical, 0, w1, h1, h0},
                  {kDirectionDiagonal, w1, w0, h1, h0}};
    for (const auto& p : parts) {
      // Filled in place: the same values SetData would copy, without a second copy.
      Subband* s = new Subband(p.direction);
      band->Add(s);
      s->data.reserve(static_cast<size_t>(p.x1 - p.x0) * (p.y1 - p.y0));
      for (int y = p.y0; y < p.y1; ++y) {
        const double* row = data.data() + static_cast<size_t>(y) * width;
        s->data.insert(s->data.end(), row + p.x0, row + p.x1);
      }
      s->width = p.x1 - p.x0;
      s->height = p.y1 - p.y0;
    }
  }
  return 0;
}

int Cohen::GetResult(std::vector<double>& out, AdjustRangeMode mode) const {
  // An out-of-range mode gives 13. kNormalize maps min..max onto 0..1, giving 0 when all values
  // are equal. kAbsoluteByMax divides magnitudes by the maximum, kClip limits values to 0..255,
  // and kCopy leaves them as they are.
  if (mode < kCopy || mode > kClip) return 13;
  double mx = data.empty() ? 0.0 : *std::max_element(data.begin(), data.end());
  double mn = data.empty() ? 0.0 : *std::min_element(data.begin(), data.end());
  // The range is printed before and after the adjustment.
  std::printf("max = %lf, min = %lf\n", mx, mn);
  out = data;
  for (double& v : out) {
    switch (mode) {
      case kNormalize: v = mx > mn ? (v - mn) / (mx - mn) : 0.0; break;
      case kAbsoluteByMax: v = mx != 0.0 ? std::fabs(v) / mx : 0.0; break;
      case kClip: v = std::min(std::max(v, 0.0), 255.0); break;
      default: break;
    }
  }
  mx = out.empty() ? 0.0 : *std::max_element(out.begin(), out.end());
  mn = out.empty() ? 0.0 : *std::min_element(out.begin(), out.end());
  std::printf("max = %lf, min = %lf\n", mx, mn);
  return 0;
}

int Cohen::DumpImage(const std::vector<double>& values, const std::string& path, AdjustRangeMode mode,
                     ImageType type) const {
  (void)path;
  if (mode < kCopy || mode > kClip) return 13;
  // values must hold width * height samples in row order.
  if (width < 1 || height < 1 || values.size() < static_cast<size_t>(width) * height) return 3;
  // Values from kNormalize and kAbsoluteByMax are scaled by 255; values from the other modes are
  // taken as pixel values directly.
  const double scale = (mode == kNormalize || mode == kAbsoluteByMax) ? 255.0 : 1.0;
  _ksm_Image* gray = KsiuCreate(width, height, KSM_ORDER_GRAY);
  if (gray == nullptr) return 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double v = values[static_cast<size_t>(y) * width + x] * scale;
      gray->data[static_cast<size_t>(y) * gray->stride + x] =
          !(v > 0.0) ? 0 : (v >= 255.0 ? 255 : static_cast<uint8_t>(static_cast<int>(v)));
    }
  }
  if (type == kPseudoColour) {
    _ksm_Image* colour = KsiuCreate(width, height, KSM_ORDER_RGB);
    if (colour != nullptr && KsiuGrayToPseudoRgb(gray, colour) == 0) {
      for (int y = 0; y < height; ++y) {
        uint8_t* p = colour->data + static_cast<size_t>(y) * colour->stride;
        for (int x = 0; x < width; ++x, p += 3) {
          // Works in place on the pseudo-colour image: pixels with red and green below 4 and blue
          // above 251 get blue 0.
          if (p[0] < 4 && p[1] < 4 && p[2] > 251) p[2] = 0;
        }
      }
    }
    // Both images are released before returning, and path is not used.
    KsiuDispose(&colour);
  }
  KsiuDispose(&gray);
  return 0;
}

void Cohen::PrintData() const {
  for (size_t i = 0; i < data.size(); ++i) {
    std::printf("%5.2lf, ", data[i]);
    // Starts a new line after each row of width values.
    if (width > 0 && (i + 1) % static_cast<size_t>(width) == 0) std::printf("\n");
  }
}

// ---------------------------------------------------------------------------

int CalcBlurScorer(const _ksm_Image* gray, _ksm_Image** blurMap, BlurScores* scores) {
  // Null arguments give 2, checked before anything else.
  if (gray == nullptr || blurMap == nullptr || scores == nullptr) return 2;
  if (*blurMap != nullptr) return 3;
  if (gray->bytesPerPixel != 1 || gray->order != KSM_ORDER_GRAY || gray->stride != gray->width) return 3;
  // Any image 24 or more on its shorter side has maxLevel of at least 3, which GetCoefficient(3)
  // needs.
  if (gray->width < 24 || gray->height < 24) {
    *blurMap = nullptr;
    scores->outOfFocus = -1.0;
    scores->cameraShake = -1.0;
    return 0;
  }
  // A bad_alloc from the vectors or from new inside becomes result 4; the stack objects free their
  // memory as the exception leaves.
  try {
    Cohen cohen;
    if (cohen.Initialize(gray->data, gray->width, gray->height) != 0) return 7;
    // Three levels, the same count the coefficient and energy steps use below.
    const int result = cohen.ForwardTransform(3);
    Coefficient coefficient;
    cohen.GetCoefficient(3, coefficient);
    // The camera-shake energy comes from the level energies weighted 4, 2 and 1. The out-of-focus
    // energy is the root mean square of the top 5 percent of the merged block map.
    double cameraShake = 0.0;
    coefficient.CalcLogEnergy(3, cameraShake);
    coefficient.CalcBlockEnergyMap(3, 0.5f);
    double outOfFocus = 0.0;
    coefficient.CalcBlockEnergy(5, outOfFocus);
    _ksm_Image* map = nullptr;
    coefficient.map.CreateBlurmap(&map);
    *blurMap = map;
    // Both scores are logistic. outOfFocus is 0.5 at an energy of 0.5252 and falls toward 0 as
    // block energy grows. cameraShake is 0.5 at 14.2742 and falls toward 0 more gently, with slope
    // 0.125.
    scores->outOfFocus = 1.0 / (1.0 + std::exp(2.0 * (outOfFocus - 0.5252)));
    scores->cameraShake = 1.0 / (1.0 + std::exp((cameraShake - 14.2742) * 0.125));
    return result;
  } catch (const std::bad_alloc&) {
    return 4;
  }
}
