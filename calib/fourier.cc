#include "calib/fourier.h"

#include <cmath>
#include <cstring>

#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

namespace kfacecore_VA {
namespace FOURIER {

namespace {

constexpr int32_t kMaxLog2 = 30;

// 2^e by repeated squaring, as the length check of one line forms it.
int64_t PowerOfTwo(int32_t e) {
  int64_t result = 1, base = 2;
  while (e > 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return result;
}

bool IsPowerOfTwo(int32_t n) {
  int32_t e = computeExponentOfTwo(n);
  return e >= 0 && PowerOfTwo(e) == n;
}

struct Scratch {
  float* re = nullptr;
  float* im = nullptr;
  ~Scratch() {
    platform::Free(re);
    platform::Free(im);
  }
};

// Four lines transformed side by side, one per vector lane (element t of line l at
// [t][l]). Every lane goes through exactly the operations of one line, with the
// same scalar twiddles, so each line comes out as fft1 would give it.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLanes = 4;

// The in-place radix-2 transform of one line (Value = float) or of four lines at
// once (Value = Lanes): bit reversal, butterflies with twiddles from a recurrence,
// and for the inverse the conjugation and the division by n.
template <class Value>
void Radix2(Value* re, Value* im, int32_t n, int32_t log2n, int32_t inverse) {
  if (inverse == 1) {
    for (int32_t i = 0; i < n; ++i) im[i] = -im[i];
  }
  int32_t j = 0;
  for (int32_t i = 1; i < n - 1; ++i) {
    int32_t k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
    if (i < j) {
      Value t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
  for (int32_t s = 1; s <= log2n; ++s) {
    const int32_t m = 1 << s;
    const int32_t h = m / 2;
    const float theta = static_cast<float>(3.141592653589793 / h);
    const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
    const float sn = static_cast<float>(std::sin(static_cast<double>(theta)));
    float w_re = 1.0f, w_im = 0.0f;
    for (int32_t jj = 0; jj < h; ++jj) {
      for (int32_t k = jj; k < n; k += m) {
        const Value t_re = w_re * re[k + h] - w_im * im[k + h];
        const Value t_im = w_re * im[k + h] + w_im * re[k + h];
        re[k + h] = re[k] - t_re;
        im[k + h] = im[k] - t_im;
        re[k] = re[k] + t_re;
        im[k] = im[k] + t_im;
      }
      const float next_re = w_re * c + w_im * sn;
      const float next_im = w_im * c - w_re * sn;
      w_re = next_re;
      w_im = next_im;
    }
  }
  if (inverse == 1) {
    const float fn = static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) {
      re[i] = re[i] / fn;
      im[i] = im[i] / -fn;
    }
  }
}

// Transforms `count` lines of length n stored one after the other (line l at l * n),
// four at a time through `lanes` (2 * 4 * n floats) when it is given.
void TransformLines(float* re, float* im, int32_t count, int32_t n, int32_t inverse, Lanes* lanes) {
  const int32_t log2n = computeExponentOfTwo(n);
  int32_t line = 0;
  if (lanes != nullptr && n > 1) {
    Lanes* lre = lanes;
    Lanes* lim = lanes + n;
    for (; line + kLanes <= count; line += kLanes) {
      for (int32_t t = 0; t < n; ++t) {
        for (int l = 0; l < kLanes; ++l) {
          lre[t][l] = re[static_cast<size_t>(line + l) * n + t];
          lim[t][l] = im[static_cast<size_t>(line + l) * n + t];
        }
      }
      Radix2(lre, lim, n, log2n, inverse);
      for (int32_t t = 0; t < n; ++t) {
        for (int l = 0; l < kLanes; ++l) {
          re[static_cast<size_t>(line + l) * n + t] = lre[t][l];
          im[static_cast<size_t>(line + l) * n + t] = lim[t][l];
        }
      }
    }
  }
  for (; line < count; ++line) {
    const size_t offset = static_cast<size_t>(line) * n;
    fft1(re + offset, im + offset, n, log2n, inverse);
  }
}

// Rows, transpose, columns, transpose back; `re`/`im` hold a W x H grid.
int32_t Transform2D(int32_t W, int32_t H, float* re, float* im, int32_t inverse, const char* who) {
  const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
  Scratch scratch;
  scratch.re = static_cast<float*>(platform::Malloc(count * sizeof(float)));
  if (scratch.re == nullptr) {
    fprintf_s(stderr, "Allocation Error!! FFT %s()::new real_buffer\n", who);
    return 0;
  }
  scratch.im = static_cast<float*>(platform::Malloc(count * sizeof(float)));
  if (scratch.im == nullptr) {
    fprintf_s(stderr, "Allocation Error!! FFT %s()::new imag_buffer\n", who);
    return 0;
  }
  // Working room for four lines at a time; without it the lines go one by one.
  const int32_t longest = W > H ? W : H;
  Lanes* lanes = static_cast<Lanes*>(
      platform::Malloc(sizeof(Lanes) * 2 * static_cast<size_t>(longest)));
  TransformLines(re, im, H, W, inverse, lanes);
  Transpose1(W, H, re, scratch.re);
  Transpose1(W, H, im, scratch.im);
  TransformLines(scratch.re, scratch.im, W, H, inverse, lanes);
  Transpose2(W, H, scratch.re, re);
  Transpose2(W, H, scratch.im, im);
  platform::Free(lanes);
  return 1;
}

bool CheckGridSize(int32_t W, int32_t H, bool inverse) {
  if (W < 1 || !IsPowerOfTwo(W)) {
    fprintf_s(stderr, inverse ? "fft:: Error! ifft2::width(FFT kernel size) should be power of 2!\n"
                              : "fft:: Error! fftw(FFT kernel size) should be power of 2!\n");
    return false;
  }
  if (H < 1 || !IsPowerOfTwo(H)) {
    fprintf_s(stderr, inverse ? "fft:: Error! ifft2::height(FFT kernel size) should be power of 2!\n"
                              : "fft:: Error! ffth(FFT kernel size) should be power of 2!\n");
    return false;
  }
  return true;
}

// Quadrant swap of one grid through `temp` (W * H floats).
void ShiftOne(int32_t W, int32_t H, float* data, float* temp) {
  const int32_t hw = W / 2, hh = H / 2;
  for (int32_t y = 0; y < H; ++y) {
    const int32_t sy = y < hh ? y + hh : y - hh;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t sx = x < hw ? x + hw : x - hw;
      // Odd sizes can point one past the grid; stay inside it.
      const int32_t cy = sy < H ? sy : H - 1;
      const int32_t cx = sx < W ? sx : W - 1;
      temp[static_cast<size_t>(y) * W + x] = data[static_cast<size_t>(cy) * W + cx];
    }
  }
  std::memcpy(data, temp, static_cast<size_t>(W) * static_cast<size_t>(H) * sizeof(float));
}

}  // namespace

int32_t computeExponentOfTwo(int32_t n) {
  // No power of two lies below 1: such a size has no exponent, so no transform takes it.
  if (n < 1) return -1;
  int32_t e = 0;
  while (n > 1) {
    n /= 2;
    ++e;
  }
  return e;
}

int32_t fft1(float* re, float* im, int32_t n, int32_t log2n, int32_t inverse) {
  // Only 2^log2n = n with log2n from 0 to 30: any other pair would run the butterflies
  // past the line.
  if (re == nullptr || im == nullptr || n < 1 || log2n < 0 || log2n > kMaxLog2 ||
      PowerOfTwo(log2n) != n) {
    fprintf_s(stderr, "ERROR! in fft1! length should be power of 2!\n");
    return 1;
  }
  Radix2(re, im, n, log2n, inverse);
  return 1;
}

int32_t fft2(int32_t W, int32_t H, float* re, float* im) {
  if (re == nullptr || im == nullptr || !CheckGridSize(W, H, false)) return 0;
  return Transform2D(W, H, re, im, 0, "fft2");
}

int32_t ifft2(int32_t W, int32_t H, float* re, float* im) {
  if (re == nullptr || im == nullptr || !CheckGridSize(W, H, true)) return 0;
  return Transform2D(W, H, re, im, 1, "ifft2");
}

int32_t fft2(int32_t W, int32_t H, const unsigned char* picture, int32_t FW, int32_t FH, float* re,
             float* im) {
  if (picture == nullptr || re == nullptr || im == nullptr || !CheckGridSize(FW, FH, false)) return 0;
  // The picture must be non-empty and fit the grid: a larger one would be written past it.
  if (W < 1 || H < 1 || W > FW || H > FH) {
    fprintf_s(stderr, "fft:: Error! picture larger than the FFT grid!\n");
    return 0;
  }
  const size_t count = static_cast<size_t>(FW) * static_cast<size_t>(FH);
  std::memset(re, 0, count * sizeof(float));
  std::memset(im, 0, count * sizeof(float));
  const int32_t left = (FW - W) / 2, top = (FH - H) / 2;
  for (int32_t y = 0; y < H; ++y) {
    float* row = re + static_cast<size_t>(top + y) * FW + left;
    const unsigned char* in = picture + static_cast<size_t>(y) * W;
    for (int32_t x = 0; x < W; ++x) row[x] = static_cast<float>(in[x]);
  }
  return Transform2D(FW, FH, re, im, 0, "fft2");
}

// Sizes below 1 are refused here and in the shifts: their product would wrap into a
// huge count.
void fft2power(int32_t W, int32_t H, const float* re, const float* im, float* out) {
  if (W < 1 || H < 1 || re == nullptr || im == nullptr || out == nullptr) return;
  const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
  for (size_t i = 0; i < count; ++i) out[i] = re[i] * re[i] + im[i] * im[i];
}

void fftshift(int32_t W, int32_t H, float* data) {
  if (W < 1 || H < 1 || data == nullptr) return;
  Scratch scratch;
  scratch.re = static_cast<float*>(
      platform::Malloc(static_cast<size_t>(W) * static_cast<size_t>(H) * sizeof(float)));
  if (scratch.re == nullptr) {
    fprintf_s(stderr, "fftshift::re_temp new error!\n");
    return;
  }
  ShiftOne(W, H, data, scratch.re);
}

void fftshift(int32_t W, int32_t H, float* re, float* im) {
  if (W < 1 || H < 1 || re == nullptr || im == nullptr) return;
  const size_t bytes = static_cast<size_t>(W) * static_cast<size_t>(H) * sizeof(float);
  Scratch scratch;
  scratch.re = static_cast<float*>(platform::Malloc(bytes));
  if (scratch.re == nullptr) {
    fprintf_s(stderr, "fftshift::re_temp new error!\n");
    return;
  }
  scratch.im = static_cast<float*>(platform::Malloc(bytes));
  if (scratch.im == nullptr) {
    fprintf_s(stderr, "fftshift::im_temp new error!\n");
    return;
  }
  ShiftOne(W, H, re, scratch.re);
  ShiftOne(W, H, im, scratch.im);
}

void Transpose1(int32_t W, int32_t H, const float* src, float* dst) {
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      dst[static_cast<size_t>(x) * H + y] = src[static_cast<size_t>(y) * W + x];
    }
  }
}

void Transpose2(int32_t W, int32_t H, const float* src, float* dst) {
  for (int32_t x = 0; x < W; ++x) {
    for (int32_t y = 0; y < H; ++y) {
      dst[static_cast<size_t>(y) * W + x] = src[static_cast<size_t>(x) * H + y];
    }
  }
}

}  // namespace FOURIER
}  // namespace kfacecore_VA
