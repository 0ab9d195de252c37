/*
 * Computes 2-D correlations of byte or float pictures with a float kernel, one position at a time
 * or over a whole picture, plus temporal, separable and complex (power and phase) forms. Kernels
 * are row-major, kcols by krows, are not flipped, and the window of position (x, y) starts (kcols
 * - 1) / 2 columns and (krows - 1) / 2 rows before it. Taps outside the picture follow a rule: 0
 * zero, 1 mirror, 2 wrap, 3 edge copy. Whole-picture calls convert byte input to floats once and
 * fill one row at a time through CorrelateRow. They fall back to per-position Convolve calls when
 * a buffer cannot be allocated or a step other than 1 or -1 is asked for.
 */
#include "calib/convolution.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

namespace kfacecore_VA {

namespace {

// One coordinate under a boundary rule; false when the tap reads zero.
bool MapCoordinate(int v, int size, int rule, int* out) {
  // Inside coordinates pass through whatever the rule, so the rule only matters for taps outside
  // the picture.
  if (v >= 0 && v < size) {
    *out = v;
    return true;
  }
  int mapped;
  switch (rule) {
    case 1:
      // Mirror that repeats the edge pixel: with size 5, v = -1 maps to 0, -2 to 1, 5 to 4 and 6
      // to 3.
      mapped = v < 0 ? -v - 1 : 2 * size - 1 - v;
      break;
    case 2:
      // Wrap by one period: with size 5, -2 maps to 3 and 6 maps to 1.
      mapped = v < 0 ? v + size : v - size;
      break;
    case 3:
      // Edge copy: the clamp below turns -2 into 0 and 6 into 4 for size 5.
      mapped = v;
      break;
    default:
      // Rule 0 and every unknown rule make outside taps read zero.
      return false;
  }
  // One reflection or wrap, then the coordinate is held inside the picture: a kernel
  // wider than the picture overhangs by more than one width and would read outside it.
  if (mapped < 0) mapped = 0;
  if (mapped >= size) mapped = size - 1;
  *out = mapped;
  return true;
}

template <class Pixel>
float Boundary(int x, int y, int W, int H, const Pixel* picture, int rule) {
  const bool inside = x >= 0 && x < W && y >= 0 && y < H;
  // An unknown rule is reported only for outside taps and only for float pictures; byte pictures
  // get zero without a message, and inside taps are still read.
  if (!inside && (rule < 0 || rule > 3)) {
    if (std::is_same<Pixel, float>::value) {
      fprintf_s(stderr, "ERROR!! Convolve:: Unknown Boundary Handler!!\n");
    }
    return 0.0f;
  }
  int mx, my;
  if (!MapCoordinate(x, W, rule, &mx) || !MapCoordinate(y, H, rule, &my)) return 0.0f;
  // The row offset is computed in ptrdiff_t, so my * W is not limited to int range.
  return static_cast<float>(picture[static_cast<std::ptrdiff_t>(my) * W + mx]);
}

template <class Pixel>
float ZeroPad(int x, int y, int W, int H, const Pixel* picture, const float* kernel, int kcols,
              int krows) {
  // The anchor rounds down for even sizes: kcols 3 covers x - 1 to x + 1, kcols 4 covers x - 1 to
  // x + 2.
  const int left = x - (kcols - 1) / 2, top = y - (krows - 1) / 2;
  float sum = 0.0f;
  for (int i = 0; i < krows; ++i) {
    const int py = top + i;
    // Skipping an outside tap gives the same sum as adding a zero pixel.
    if (py < 0 || py >= H) continue;
    const Pixel* row = picture + static_cast<std::ptrdiff_t>(py) * W;
    const float* k = kernel + static_cast<std::ptrdiff_t>(i) * kcols;
    for (int j = 0; j < kcols; ++j) {
      const int px = left + j;
      if (px < 0 || px >= W) continue;
      sum += k[j] * static_cast<float>(row[px]);
    }
  }
  return sum;
}

template <class Pixel>
float Convolve(int x, int y, int W, int H, const Pixel* picture, const float* kernel, int kcols,
               int krows, int rule) {
  // Rule 0 is plain zero padding, so the skipping loop gives its result directly.
  if (rule == 0) return ZeroPad(x, y, W, H, picture, kernel, kcols, krows);
  const int left = x - (kcols - 1) / 2, top = y - (krows - 1) / 2;
  // Fast road: the whole window inside the picture.
  if (left >= 0 && top >= 0 && left + kcols <= W && top + krows <= H) {
    // ZeroPad skips no tap here and adds the taps in the same row-major order as the boundary loop
    // below.
    return ZeroPad(x, y, W, H, picture, kernel, kcols, krows);
  }
  // Border window: every tap goes through Boundary, and with an unknown rule a float picture
  // prints one error line per outside tap.
  float sum = 0.0f;
  for (int i = 0; i < krows; ++i) {
    for (int j = 0; j < kcols; ++j) {
      sum += kernel[static_cast<std::ptrdiff_t>(i) * kcols + j] *
             Boundary(left + j, top + i, W, H, picture, rule);
    }
  }
  return sum;
}

template <class Pixel>
float NoBounds(int x, int y, int W, const Pixel* picture, const float* kernel, int kcols,
               int krows) {
  // No bounds check is made, so the caller must keep the whole window inside the picture; H is not
  // needed.
  const Pixel* origin = picture + static_cast<std::ptrdiff_t>(y - (krows - 1) / 2) * W +
                        (x - (kcols - 1) / 2);
  float sum = 0.0f;
  for (int i = 0; i < krows; ++i) {
    const Pixel* row = origin + static_cast<std::ptrdiff_t>(i) * W;
    const float* k = kernel + static_cast<std::ptrdiff_t>(i) * kcols;
    for (int j = 0; j < kcols; ++j) sum += k[j] * static_cast<float>(row[j]);
  }
  return sum;
}

// Four floats as one GCC vector; arithmetic on it works lane by lane.
typedef float Lanes __attribute__((vector_size(16)));

Lanes LoadLanes(const float* p) {
  Lanes v;
  // memcpy loads from any float address, so acc and src need no vector alignment.
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// acc[x] += k[0] * src[x] + ... + k[kcols - 1] * src[x + kcols - 1], added one tap at
// a time in that order, for x in [0, n). Eight positions are kept in registers.
void AddKernelRow(float* __restrict acc, const float* __restrict src, const float* k, int kcols,
                  int n) {
  int x = 0;
  // Each pass handles positions x to x + 7 as two four-lane accumulators; the fewer than eight
  // leftover positions take the scalar loop.
  for (; x + 8 <= n; x += 8) {
    Lanes a0 = LoadLanes(acc + x), a1 = LoadLanes(acc + x + 4);
    for (int j = 0; j < kcols; ++j) {
      const Lanes kv = {k[j], k[j], k[j], k[j]};
      // Lane l adds k[j] * src[x + l + j], the same tap the scalar loop adds for position x + l.
      a0 += kv * LoadLanes(src + x + j);
      a1 += kv * LoadLanes(src + x + j + 4);
    }
    std::memcpy(acc + x, &a0, sizeof(a0));
    std::memcpy(acc + x + 4, &a1, sizeof(a1));
  }
  for (; x < n; ++x) {
    float a = acc[x];
    for (int j = 0; j < kcols; ++j) a += k[j] * src[x + j];
    acc[x] = a;
  }
}

void AddKernelRow(float* __restrict acc, const unsigned char* __restrict src, const float* k,
                  int kcols, int n) {
  // Taps are walked in the outer loop over all positions, so each acc[x] still receives its taps
  // in order j = 0, 1, 2 and so on.
  for (int j = 0; j < kcols; ++j) {
    const float kv = k[j];
    for (int x = 0; x < n; ++x) acc[x] += kv * static_cast<float>(src[x + j]);
  }
}

// Fills row[0 .. W) with convolve(x, y) for every x of row y. Where the window lies
// inside the picture, the taps are added across a run of positions at once; each
// position still sums its taps from 0 in row-major kernel order, so the results
// are the same floats as one convolve call per position.
template <class Pixel>
void CorrelateRow(int W, int H, const Pixel* in, const float* kernel, int kcols, int krows,
                  int rule, int y, float* row) {
  // A window lies inside columns 0 to W - 1 exactly when ax <= x < W - kcols + ax + 1; with W 10
  // and kcols 3, ax is 1 and the interior is x 1 to 8.
  const int ax = (kcols - 1) / 2, ay = (krows - 1) / 2;
  const int x0 = ax, x1 = W - kcols + ax + 1;  // interior positions [x0, x1)
  const bool rows_inside = y - ay >= 0 && y - ay + krows <= H;
  // A window that leaves the picture vertically, or a kernel wider than the picture (W 2, kcols 3
  // gives x1 = x0 = 1), sends the whole row through Convolve.
  if (!rows_inside || x1 <= x0) {
    for (int x = 0; x < W; ++x) row[x] = Convolve(x, y, W, H, in, kernel, kcols, krows, rule);
    return;
  }
  // Left and right border positions apply the boundary rule through Convolve.
  for (int x = 0; x < x0; ++x) row[x] = Convolve(x, y, W, H, in, kernel, kcols, krows, rule);
  for (int x = x1; x < W; ++x) row[x] = Convolve(x, y, W, H, in, kernel, kcols, krows, rule);
  float* acc = row + x0;
  const int n = x1 - x0;
  // Interior sums start from zero like ZeroPad's, then kernel rows are added top to bottom.
  for (int x = 0; x < n; ++x) acc[x] = 0.0f;
  for (int i = 0; i < krows; ++i) {
    // Tap (i, j) of position x0 + x reads pixel (x0 + x - ax + j) = (x + j).
    const Pixel* src_row = in + static_cast<std::ptrdiff_t>(y - ay + i) * W;
    const float* k = kernel + static_cast<std::ptrdiff_t>(i) * kcols;
    AddKernelRow(acc, src_row, k, kcols, n);
  }
}

// Steps -1 and 1 compute every position; step s computes only positions whose x and y are both
// multiples of s.
bool Computes(int x, int y, int step) { return step == -1 || (x % step == 0 && y % step == 0); }

// A step of 0 computes nothing: every position would be tested modulo 0.
bool ValidWhole(int W, int H, const void* in, const void* out, const float* kernel, int kcols,
                int krows, int step) {
  return W > 0 && H > 0 && in != nullptr && out != nullptr && kernel != nullptr && kcols > 0 &&
         krows > 0 && (step == -1 || step >= 1);
}

// Visits every position; `compute(x, y, index)` fills computed ones, `repeat(index)`
// copies the position before it.
template <class Compute, class Repeat>
void ForEachPosition(int W, int H, int step, Compute compute, Repeat repeat) {
  // Position (0, 0) is always computed, so repeat never reads before index 0.
  std::ptrdiff_t index = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x, ++index) {
      if (Computes(x, y, step)) {
        compute(x, y, index);
      } else {
        // Row-major order makes a skipped position copy its left neighbour, or at x = 0 the last
        // position of the row above; with step 2 and W 4, row 1 is filled with the value computed
        // at (2, 0).
        repeat(index);
      }
    }
  }
}

// Byte results saturate at 0 and 255 instead of wrapping: a response of 256 would
// otherwise come out as a black pixel.
unsigned char ToByte(float v) {
  // NaN, zero and negative values give 0; other values truncate toward zero, so 254.9 gives 254.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(v);
}

// A float copy of a byte picture (exact), or null when it cannot be made.
float* FloatCopy(int W, int H, const unsigned char* in) {
  // The element count is formed in size_t, so W * H is not limited to int range.
  const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
  float* copy = static_cast<float*>(platform::Malloc(count * sizeof(float)));
  if (copy != nullptr) {
    // Every byte value is exactly representable as a float, so results match reading the bytes
    // directly.
    for (size_t i = 0; i < count; ++i) copy[i] = static_cast<float>(in[i]);
  }
  return copy;
}
// The float overload lets the byte branch in WholePicture and ComplexWhole compile for float
// pictures; that branch is taken only for byte pixels, so this is never called.
float* FloatCopy(int, int, const float*) { return nullptr; }

template <class Pixel, class Map, class Out>
void WholePicture(int W, int H, const Pixel* in, Out* out, const float* kernel, int kcols,
                  int krows, int rule, int step, Map map) {
  if (!ValidWhole(W, H, in, out, kernel, kcols, krows, step)) return;
  // The float copy is made only for steps 1 and -1; other steps read the byte picture through
  // Convolve.
  if (std::is_same<Pixel, unsigned char>::value && (step == 1 || step == -1)) {
    // Each pixel is read once per tap: convert the bytes once (exactly) up front.
    if (float* floats = FloatCopy(W, H, in)) {
      // The recursion goes one level deep: the float instantiation skips this branch.
      WholePicture(W, H, static_cast<const float*>(floats), out, kernel, kcols, krows, rule, step, map);
      platform::Free(floats);
      // Reached only after a successful copy; if the copy fails, the byte picture is used as it
      // is, with the same results.
      return;
    }
  }
  if (step == 1 || step == -1) {
    // One scratch row of W floats; if it cannot be allocated, the per-position path below still
    // fills the output.
    float* row = static_cast<float*>(platform::Malloc(sizeof(float) * static_cast<size_t>(W)));
    if (row != nullptr) {
      for (int y = 0; y < H; ++y) {
        CorrelateRow(W, H, in, kernel, kcols, krows, rule, y, row);
        Out* o = out + static_cast<std::ptrdiff_t>(y) * W;
        // map turns each float sum into the output type: unchanged, saturated to a byte, or its
        // absolute value saturated.
        for (int x = 0; x < W; ++x) o[x] = map(row[x]);
      }
      platform::Free(row);
      return;
    }
  }
  // Steps other than 1 and -1 always come here, as do failed row allocations.
  ForEachPosition(
      W, H, step,
      [&](int x, int y, std::ptrdiff_t i) {
        out[i] = map(Convolve(x, y, W, H, in, kernel, kcols, krows, rule));
      },
      [&](std::ptrdiff_t i) { out[i] = out[i - 1]; });
}

template <class Pixel>
void ComplexWhole(int W, int H, const Pixel* in, float* power, float* phase, const float* real,
                  const float* imag, int kcols, int krows, int rule, int step) {
  // Validation needs one non-null output; a null power or phase is then simply not written.
  float* any_out = power != nullptr ? power : phase;
  if (!ValidWhole(W, H, in, any_out, real, kcols, krows, step) || imag == nullptr) return;
  if (std::is_same<Pixel, unsigned char>::value && (step == 1 || step == -1)) {
    if (float* floats = FloatCopy(W, H, in)) {
      ComplexWhole(W, H, static_cast<const float*>(floats), power, phase, real, imag, kcols, krows,
                   rule, step);
      platform::Free(floats);
      return;
    }
  }
  if (step == 1 || step == -1) {
    // One allocation holds the real row followed by the imaginary row.
    float* rows = static_cast<float*>(platform::Malloc(sizeof(float) * 2 * static_cast<size_t>(W)));
    if (rows != nullptr) {
      float* re_row = rows;
      float* im_row = rows + W;
      for (int y = 0; y < H; ++y) {
        CorrelateRow(W, H, in, real, kcols, krows, rule, y, re_row);
        CorrelateRow(W, H, in, imag, kcols, krows, rule, y, im_row);
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(y) * W;
        for (int x = 0; x < W; ++x) {
          const float re = re_row[x], im = im_row[x];
          // re * re + im * im is formed in float and its square root in double; the phase is atan2
          // in radians, from -pi to pi.
          if (power) power[base + x] = static_cast<float>(std::sqrt(static_cast<double>(re * re + im * im)));
          if (phase) phase[base + x] = static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)));
        }
      }
      platform::Free(rows);
      return;
    }
  }
  ForEachPosition(
      W, H, step,
      [&](int x, int y, std::ptrdiff_t i) {
        const float re = Convolve(x, y, W, H, in, real, kcols, krows, rule);
        const float im = Convolve(x, y, W, H, in, imag, kcols, krows, rule);
        if (power) power[i] = static_cast<float>(std::sqrt(static_cast<double>(re * re + im * im)));
        if (phase) phase[i] = static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)));
      },
      [&](std::ptrdiff_t i) {
        if (power) power[i] = power[i - 1];
        if (phase) phase[i] = phase[i - 1];
      });
}

template <class Pixel>
void XFilter(int n, const float* kernel, int W, int H, const Pixel* in, float* out) {
  if (n < 1 || kernel == nullptr || W < 1 || H < 1 || in == nullptr || out == nullptr) return;
  // Same anchor as the 2-D window, since r is (n - 1) / 2: n 4 covers x - 1 to x + 2, and taps
  // outside the row are skipped.
  const int r = static_cast<int>((n - 1) * 0.5);
  for (int y = 0; y < H; ++y) {
    const Pixel* row = in + static_cast<std::ptrdiff_t>(y) * W;
    float* o = out + static_cast<std::ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      float sum = 0.0f;
      for (int j = 0; j < n; ++j) {
        const int px = x - r + j;
        if (px >= 0 && px < W) sum += kernel[j] * static_cast<float>(row[px]);
      }
      o[x] = sum;
    }
  }
}

template <class Pixel>
void Separable(int n, const float* kx, const float* ky, int W, int H, const Pixel* in, float* out) {
  if (n < 1 || kx == nullptr || ky == nullptr || W < 1 || H < 1 || in == nullptr || out == nullptr) {
    return;
  }
  // The horizontal pass writes a W * H float buffer; if it cannot be allocated, out is left
  // unchanged.
  float* temp = static_cast<float*>(
      platform::Malloc(static_cast<size_t>(W) * static_cast<size_t>(H) * sizeof(float)));
  if (temp == nullptr) return;
  XFilter(n, kx, W, H, in, temp);
  // The vertical pass reads floats only, whatever the input type.
  ApplyYDirectionalFilter(n, ky, W, H, temp, out);
  platform::Free(temp);
}

}  // namespace

float BoundaryHandler(int x, int y, int W, int H, const unsigned char* picture, int rule) {
  return Boundary(x, y, W, H, picture, rule);
}
float BoundaryHandler(int x, int y, int W, int H, const float* picture, int rule) {
  return Boundary(x, y, W, H, picture, rule);
}

float TemporalBoundaryHandler(int x, int y, int W, int H, int t, int T, const unsigned char* volume,
                              int rule) {
  // Frames are stacked: frame t is the H by W block starting at index t * H * W. Only t is
  // checked, so x and y must lie inside a frame.
  if (t < 0 || t >= T) {
    if (rule == 0) return 0.0f;
    if (rule != 3) {
      fprintf_s(stderr, "ERROR!! Convolve:: Unknown Temporal Boundary Handler!!\n");
      return 0.0f;
    }
    // Rule 3 holds t to the first or last frame, rule 0 reads zero, and rules 1 and 2 have no
    // temporal form here and are reported.
    t = t < 0 ? 0 : T - 1;
  }
  return static_cast<float>(volume[(static_cast<std::ptrdiff_t>(y) + static_cast<std::ptrdiff_t>(H) * t) * W + x]);
}

float convolve(int x, int y, int W, int H, const unsigned char* picture, const float* kernel,
               int kcols, int krows, int rule) {
  return Convolve(x, y, W, H, picture, kernel, kcols, krows, rule);
}
float convolve(int x, int y, int W, int H, const float* picture, const float* kernel, int kcols,
               int krows, int rule) {
  return Convolve(x, y, W, H, picture, kernel, kcols, krows, rule);
}
float convolveZeroPad(int x, int y, int W, int H, const unsigned char* picture, const float* kernel,
                      int kcols, int krows) {
  return ZeroPad(x, y, W, H, picture, kernel, kcols, krows);
}
float convolveZeroPad(int x, int y, int W, int H, const float* picture, const float* kernel,
                      int kcols, int krows) {
  return ZeroPad(x, y, W, H, picture, kernel, kcols, krows);
}
float convolveNoHamidashi(int x, int y, int W, int /*H*/, const unsigned char* picture,
                          const float* kernel, int kcols, int krows) {
  return NoBounds(x, y, W, picture, kernel, kcols, krows);
}
float convolveNoHamidashi(int x, int y, int W, int /*H*/, const float* picture, const float* kernel,
                          int kcols, int krows) {
  return NoBounds(x, y, W, picture, kernel, kcols, krows);
}

float convolveXYSeparable(int x, int y, int W, int H, const unsigned char* picture,
                          const float* kx, const float* ky, int n) {
  // The same n and anchor apply in both directions; rows and columns outside the picture are
  // skipped, as with zero padding.
  const int r = (n - 1) / 2;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const int py = y - r + i;
    if (py < 0 || py >= H) continue;
    float row_sum = 0.0f;
    for (int j = 0; j < n; ++j) {
      const int px = x - r + j;
      if (px < 0 || px >= W) continue;
      row_sum += kx[j] * static_cast<float>(picture[static_cast<std::ptrdiff_t>(py) * W + px]);
    }
    // Each kept row's horizontal sum is weighted once by ky[i], which equals the 2-D kernel ky[i]
    // * kx[j] apart from rounding order.
    sum += ky[i] * row_sum;
  }
  return sum;
}

float conv_temporal(int x, int y, int W, int H, const unsigned char* volume, int T, int t,
                    const float* kernel, int n, int rule) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    // The temporal window starts n / 2 frames back, not (n - 1) / 2: n 3 covers t - 1 to t + 1,
    // but n 4 covers t - 2 to t + 1.
    sum += kernel[i] * TemporalBoundaryHandler(x, y, W, H, t - n / 2 + i, T, volume, rule);
  }
  return sum;
}

void Conv2(int W, int H, const unsigned char* in, float* out, const float* kernel, int kcols,
           int krows, int rule, int step) {
  // Raw float sums, with no clipping.
  WholePicture(W, H, in, out, kernel, kcols, krows, rule, step, [](float v) { return v; });
}
void Conv2C(int W, int H, const unsigned char* in, unsigned char* out, const float* kernel,
            int kcols, int krows, int rule, int step) {
  // Sums are saturated to bytes, so negative responses become 0.
  WholePicture(W, H, in, out, kernel, kcols, krows, rule, step, ToByte);
}
void Conv2UCABS(int W, int H, const unsigned char* in, unsigned char* out, const float* kernel,
                int kcols, int krows, int rule, int step) {
  // The absolute value is taken before saturating: -3.7 gives 3 and -300 gives 255.
  WholePicture(W, H, in, out, kernel, kcols, krows, rule, step,
               [](float v) { return ToByte(std::fabs(v)); });
}
void ConvF2UCABS(int W, int H, const float* in, unsigned char* out, const float* kernel, int kcols,
                 int krows, int rule, int step) {
  WholePicture(W, H, in, out, kernel, kcols, krows, rule, step,
               [](float v) { return ToByte(std::fabs(v)); });
}

void ConvComplexPower(int W, int H, const unsigned char* in, float* out, const float* real,
                      const float* imag, int kcols, int krows, int rule, int step) {
  ComplexWhole(W, H, in, out, nullptr, real, imag, kcols, krows, rule, step);
}
void ConvComplexPowerFloat(int W, int H, const float* in, float* out, const float* real,
                           const float* imag, int kcols, int krows, int rule, int step) {
  ComplexWhole(W, H, in, out, nullptr, real, imag, kcols, krows, rule, step);
}
void ConvComplexPhase(int W, int H, const unsigned char* in, float* out, const float* real,
                      const float* imag, int kcols, int krows, int rule, int step) {
  ComplexWhole(W, H, in, nullptr, out, real, imag, kcols, krows, rule, step);
}
void ConvComplexPhaseFloat(int W, int H, const float* in, float* out, const float* real,
                           const float* imag, int kcols, int krows, int rule, int step) {
  ComplexWhole(W, H, in, nullptr, out, real, imag, kcols, krows, rule, step);
}
void ConvComplexPowerPhase(int W, int H, const unsigned char* in, float* power, float* phase,
                           const float* real, const float* imag, int kcols, int krows, int rule,
                           int step) {
  // Both outputs are required here; the single-output forms cover one of them.
  if (power == nullptr || phase == nullptr) return;
  ComplexWhole(W, H, in, power, phase, real, imag, kcols, krows, rule, step);
}
void ConvComplexPowerPhaseFloat(int W, int H, const float* in, float* power, float* phase,
                                const float* real, const float* imag, int kcols, int krows,
                                int rule, int step) {
  if (power == nullptr || phase == nullptr) return;
  ComplexWhole(W, H, in, power, phase, real, imag, kcols, krows, rule, step);
}

void ApplyXDirectionalFilter(int n, const float* kernel, int W, int H, const unsigned char* in,
                             float* out) {
  XFilter(n, kernel, W, H, in, out);
}
void ApplyXDirectionalFilter(int n, const float* kernel, int W, int H, const int32_t* in,
                             float* out) {
  XFilter(n, kernel, W, H, in, out);
}
void ApplyXDirectionalFilter(int n, const float* kernel, int W, int H, const float* in, float* out) {
  XFilter(n, kernel, W, H, in, out);
}

void ApplyYDirectionalFilter(int n, const float* kernel, int W, int H, const float* in, float* out) {
  // Vertical counterpart of XFilter for float input, with the same anchor and with rows outside
  // the picture skipped.
  if (n < 1 || kernel == nullptr || W < 1 || H < 1 || in == nullptr || out == nullptr) return;
  const int r = static_cast<int>((n - 1) * 0.5);
  for (int y = 0; y < H; ++y) {
    float* o = out + static_cast<std::ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      float sum = 0.0f;
      for (int i = 0; i < n; ++i) {
        const int py = y - r + i;
        if (py >= 0 && py < H) sum += kernel[i] * in[static_cast<std::ptrdiff_t>(py) * W + x];
      }
      o[x] = sum;
    }
  }
}

void ApplySeparableFilter(int n, const float* kx, const float* ky, int W, int H,
                          const unsigned char* in, float* out) {
  Separable(n, kx, ky, W, H, in, out);
}
void ApplySeparableFilter(int n, const float* kx, const float* ky, int W, int H, const int32_t* in,
                          float* out) {
  Separable(n, kx, ky, W, H, in, out);
}
void ApplySeparableFilter(int n, const float* kx, const float* ky, int W, int H, const float* in,
                          float* out) {
  Separable(n, kx, ky, W, H, in, out);
}

}  // namespace kfacecore_VA
