// Real FFT of 2^order 32-bit samples, computed as a 2^(order-1)-point complex FFT of the
// even/odd sample pairs followed by the usual split step. The complex FFT is an
// in-place decimation in time (radix 4, with one radix-2 stage when the point count is an
// odd power of two) over int32 values with a block exponent: before every stage the
// largest magnitude decides how far the stage's outputs are shifted right (rounding half
// to even) so that they still fit int32; butterflies run in 64-bit arithmetic with Q31
// twiddles rounded to nearest. The final conversion applies
// the block exponent, the 1/N of the inverse and the caller's scale factor in one
// rounding step and saturates to int32.
//
// This file is the reference. The stages, the split steps and the range scans also have
// a NEON form (omx_fft_neon.cc) that gives the same words; it runs when cpu-features
// reports NEON (or, through SIMDe, on x86), see omxdl_select.h. Its radix-4 stages read
// their twiddles from per-stage rows that the spec structure carries besides the
// shared table.
#include "omxSP.h"

#include <cpu-features.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "omx_fft_kernels.h"
#include "omxdl_select.h"

namespace {

constexpr uint32_t kSpecMagic = 0x52534D4F;  // "OMSR"
constexpr int kMinOrder = 1;
constexpr int kMaxOrder = 12;
// Stage outputs stay below kStageLimit (they must fit int32); the forward split step
// needs its inputs below kSplitLimit so that its products fit 64 bits.
constexpr int64_t kStageLimit = (int64_t{1} << 31) - 1;
constexpr int64_t kSplitLimit = int64_t{1} << 30;

// Layout of the spec structure. Every table is addressed by its byte offset
// from the start of the structure.
struct SpecHeader {
  uint32_t magic;
  int32_t order;
  int32_t points;           // N
  uint32_t twiddle_offset;  // M Q31 pairs (cos, -sin) of e^(-2 pi i j / M), j < M
  uint32_t bitrev_offset;   // M uint16: bit-reversed index of each complex point
  uint32_t split_offset;    // M/2 + 1 Q31 pairs of e^(-2 pi i k / N)
  uint32_t size;
  uint32_t stage_offset;    // per radix-4 stage of l >= 2 points: 6 rows of l Q31 words,
                            // the real and imaginary parts of W^2j, W^j, W^3j (j < l)
};
static_assert(sizeof(SpecHeader) == 32, "header layout");

struct SpecLayout {
  uint32_t twiddle_offset, bitrev_offset, split_offset, stage_offset, size;
};

// Points per sub-transform of the first radix-4 stage of an m-point complex FFT: 2 after
// the radix-2 stage when log2 m is odd, else 1.
int FirstRadix4Length(int m) {
  int log2m = 0;
  while ((1 << log2m) < m) ++log2m;
  return (log2m & 1) ? 2 : 1;
}

// Words of the per-stage twiddle rows of all radix-4 stages of l >= 2 points.
uint32_t StageTwiddleWords(int m) {
  uint32_t words = 0;
  for (int l = FirstRadix4Length(m); 4 * l <= m; l *= 4)
    if (l >= 2) words += 6 * static_cast<uint32_t>(l);
  return words;
}

SpecLayout LayoutFor(int order) {
  const uint32_t m = 1u << (order - 1);
  SpecLayout l;
  l.twiddle_offset = sizeof(SpecHeader);
  l.bitrev_offset = l.twiddle_offset + m * 8;
  l.split_offset = l.bitrev_offset + ((m * 2 + 7) & ~7u);
  l.stage_offset = l.split_offset + (m / 2 + 1) * 8;
  l.size = l.stage_offset + StageTwiddleWords(static_cast<int>(m)) * 4;
  return l;
}

int32_t Q31(double v) {
  double scaled = std::floor(v * 2147483648.0 + 0.5);
  if (scaled > 2147483647.0) return INT32_MAX;
  if (scaled < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

inline int64_t RoundShift(int64_t v, int shift) {
  if (shift <= 0) return v;
  if (shift > 62) return 0;
  return (v + (int64_t{1} << (shift - 1))) >> shift;
}

// Round half to even: the block-exponent shifts happen at every stage, and the bias of
// round-half-up would pile up coherently in the low bins.
inline int64_t RoundShiftEven(int64_t v, int shift) {
  if (shift <= 0) return v;
  if (shift > 62) return 0;
  const int64_t half = int64_t{1} << (shift - 1);
  return (v + half - 1 + ((v >> shift) & 1)) >> shift;
}

inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Output conversion: value * 2^exponent, rounded to nearest and saturated to int32.
inline int32_t ScaleOut(int64_t v, int exponent) {
  if (exponent < 0) {
    v = RoundShift(v, -exponent);
  } else if (exponent > 0) {
    if (v == 0) return 0;
    if (exponent >= 32) return v > 0 ? INT32_MAX : INT32_MIN;
    const int64_t limit = int64_t{1} << (62 - exponent);
    if (v >= limit) return INT32_MAX;
    if (v <= -limit) return INT32_MIN;
    v *= int64_t{1} << exponent;
  }
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Shift that keeps the outputs of a stage whose inputs stay below `max_in` under the
// store limit. A butterfly output component is at most (1 + sqrt 2) times the largest
// input component; 5/2 bounds that.
inline int StageShift(int64_t max_in) {
  const int64_t bound = max_in * 5 / 2 + 1;
  int shift = 0;
  while ((bound >> shift) >= kStageLimit - 1) ++shift;
  return shift;
}

// Q31 complex product b * w, rounded to nearest.
inline void MulQ31(int64_t br, int64_t bi, int64_t wr, int64_t wi, int64_t* re, int64_t* im) {
  *re = (br * wr - bi * wi + (int64_t{1} << 30)) >> 31;
  *im = (br * wi + bi * wr + (int64_t{1} << 30)) >> 31;
}

struct Spec {
  const SpecHeader* header;
  const int32_t* twiddles;
  const uint16_t* bitrev;
  const int32_t* split;
  const int32_t* stages;
};

bool ReadSpec(const void* p, Spec* spec) {
  if (p == nullptr || (reinterpret_cast<uintptr_t>(p) & 3) != 0) return false;
  const auto* h = static_cast<const SpecHeader*>(p);
  if (h->magic != kSpecMagic || h->order < kMinOrder || h->order > kMaxOrder) return false;
  const SpecLayout l = LayoutFor(h->order);
  if (h->points != (1 << h->order) || h->twiddle_offset != l.twiddle_offset ||
      h->bitrev_offset != l.bitrev_offset || h->split_offset != l.split_offset ||
      h->stage_offset != l.stage_offset || h->size != l.size)
    return false;
  const auto* base = static_cast<const unsigned char*>(p);
  spec->header = h;
  spec->twiddles = reinterpret_cast<const int32_t*>(base + h->twiddle_offset);
  spec->bitrev = reinterpret_cast<const uint16_t*>(base + h->bitrev_offset);
  spec->split = reinterpret_cast<const int32_t*>(base + h->split_offset);
  spec->stages = reinterpret_cast<const int32_t*>(base + h->stage_offset);
  return true;
}

bool Aligned32(const void* p) { return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

// Swaps the complex points into bit-reversed order, one 64-bit move per point.
void BitReverse(int32_t* z, const uint16_t* bitrev, int m) {
  for (int i = 0; i < m; ++i) {
    const int j = bitrev[i];
    if (i < j) {
      uint64_t a, b;
      std::memcpy(&a, z + 2 * i, sizeof a);
      std::memcpy(&b, z + 2 * j, sizeof b);
      std::memcpy(z + 2 * i, &b, sizeof b);
      std::memcpy(z + 2 * j, &a, sizeof a);
    }
  }
}

// Largest magnitude of `count` words (|INT32_MIN| counts as 2^31), as two plain signed
// reductions that the compiler vectorises.
int64_t MaxAbs(const int32_t* v, int count) {
  int32_t hi = 0, lo = 0;
  for (int i = 0; i < count; ++i) {
    hi = v[i] > hi ? v[i] : hi;
    lo = v[i] < lo ? v[i] : lo;
  }
  return hi > -static_cast<int64_t>(lo) ? hi : -static_cast<int64_t>(lo);
}

template <bool kShift>
inline int32_t Scale(int64_t v, int shift) {
  return static_cast<int32_t>(kShift ? RoundShiftEven(v, shift) : v);
}

// One radix-2 stage over blocks of `len` points.
template <bool kInverse, bool kShift>
void Stage(int32_t* z, int m, int len, const int32_t* twiddles, int shift) {
  const int half = len / 2;
  const int step = m / len;
  for (int start = 0; start < m; start += len) {
    int32_t* a = z + 2 * start;
    int32_t* b = a + 2 * half;
    {
      // Twiddle 1.
      const int64_t ar = a[0], ai = a[1], br = b[0], bi = b[1];
      a[0] = Scale<kShift>(ar + br, shift);
      a[1] = Scale<kShift>(ai + bi, shift);
      b[0] = Scale<kShift>(ar - br, shift);
      b[1] = Scale<kShift>(ai - bi, shift);
    }
    for (int j = 1; j < half; ++j) {
      const int64_t wr = twiddles[2 * j * step];
      const int64_t wi = kInverse ? -int64_t{twiddles[2 * j * step + 1]} : int64_t{twiddles[2 * j * step + 1]};
      int64_t tr, ti;
      MulQ31(b[2 * j], b[2 * j + 1], wr, wi, &tr, &ti);
      const int64_t ar = a[2 * j], ai = a[2 * j + 1];
      const int32_t o0 = Scale<kShift>(ar + tr, shift), o1 = Scale<kShift>(ai + ti, shift);
      const int32_t o2 = Scale<kShift>(ar - tr, shift), o3 = Scale<kShift>(ai - ti, shift);
      a[2 * j] = o0;
      a[2 * j + 1] = o1;
      b[2 * j] = o2;
      b[2 * j + 1] = o3;
    }
  }
}

// Shift that keeps the outputs of a radix-4 stage under the store limit: an output
// component is at most (1 + 3 sqrt 2) < 21/4 times the largest input component.
inline int Stage4Shift(int64_t max_in) {
  const int64_t bound = max_in * 21 / 4 + 1;
  int shift = 0;
  while ((bound >> shift) >= kStageLimit - 1) ++shift;
  return shift;
}

// One radix-4 stage combining four sub-transforms of `l` points into one of 4 l points:
// with W = e^(-+2 pi i / 4l), x1' = W^2j x1, x2' = W^j x2, x3' = W^3j x3,
// y0 = x0 + x1' + x2' + x3', y2 = x0 + x1' - x2' - x3', y1 = x0 - x1' -+ i (x2' - x3'),
// y3 = x0 - x1' +- i (x2' - x3') (upper signs forward).
template <bool kInverse, bool kShift>
void Stage4(int32_t* z, int m, int l, const int32_t* twiddles, int shift) {
  const int step = m / (4 * l);
  for (int start = 0; start < m; start += 4 * l) {
    int32_t* p0 = z + 2 * start;
    int32_t* p1 = p0 + 2 * l;
    int32_t* p2 = p1 + 2 * l;
    int32_t* p3 = p2 + 2 * l;
    for (int j = 0; j < l; ++j) {
      const int64_t x0r = p0[2 * j], x0i = p0[2 * j + 1];
      int64_t x1r = p1[2 * j], x1i = p1[2 * j + 1];
      int64_t x2r = p2[2 * j], x2i = p2[2 * j + 1];
      int64_t x3r = p3[2 * j], x3i = p3[2 * j + 1];
      if (j != 0) {  // the twiddles of j = 0 are all 1
        const int k = j * step;
        const int32_t* w1 = twiddles + 2 * k;
        const int32_t* w2 = twiddles + 4 * k;
        const int32_t* w3 = twiddles + 6 * k;
        constexpr int64_t s = kInverse ? -1 : 1;
        MulQ31(x1r, x1i, w2[0], s * w2[1], &x1r, &x1i);
        MulQ31(x2r, x2i, w1[0], s * w1[1], &x2r, &x2i);
        MulQ31(x3r, x3i, w3[0], s * w3[1], &x3r, &x3i);
      }
      const int64_t ar = x0r + x1r, ai = x0i + x1i;  // x0 + x1'
      const int64_t br = x0r - x1r, bi = x0i - x1i;  // x0 - x1'
      const int64_t cr = x2r + x3r, ci = x2i + x3i;  // x2' + x3'
      const int64_t dr = x2r - x3r, di = x2i - x3i;  // x2' - x3'
      // -i d = (di, -dr) forward; +i d = (-di, dr) inverse.
      const int64_t er = kInverse ? -di : di, ei = kInverse ? dr : -dr;
      const int32_t y0r = Scale<kShift>(ar + cr, shift), y0i = Scale<kShift>(ai + ci, shift);
      const int32_t y2r = Scale<kShift>(ar - cr, shift), y2i = Scale<kShift>(ai - ci, shift);
      const int32_t y1r = Scale<kShift>(br + er, shift), y1i = Scale<kShift>(bi + ei, shift);
      const int32_t y3r = Scale<kShift>(br - er, shift), y3i = Scale<kShift>(bi - ei, shift);
      p0[2 * j] = y0r;
      p0[2 * j + 1] = y0i;
      p1[2 * j] = y1r;
      p1[2 * j + 1] = y1i;
      p2[2 * j] = y2r;
      p2[2 * j + 1] = y2i;
      p3[2 * j] = y3r;
      p3[2 * j + 1] = y3i;
    }
  }
}

// The x86 build of the vector file uses SSE4.1, which cpu-features does not report.
inline bool HostHasSse41() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse4.1");
#else
  return true;
#endif
}

// Vector kernels in use (chosen once, on first use).
std::atomic<int> g_vector_kernels{-1};

bool UseVectorKernels() {
  int v = g_vector_kernels.load(std::memory_order_relaxed);
  if (v < 0) v = omxdl_selectKernels();
  return v != 0;
}

// In-place complex FFT of m points (already in bit-reversed order) whose components are
// below `max_abs`: one radix-2 stage when log2 m is odd, then radix-4 stages. Returns the
// number of bits the data was shifted right on the way, and the largest magnitude left.
template <bool kInverse>
int ComplexStages(int32_t* z, int m, const int32_t* twiddles, const int32_t* stage_twiddles,
                  int64_t max_abs, int64_t* final_max) {
  const bool vector = UseVectorKernels();
  int exponent = 0;
  int l = FirstRadix4Length(m);
  if (l == 2) {
    const int shift = StageShift(max_abs);
    exponent += shift;
    if (!(vector && omxdl::Stage2Neon(z, m, shift, &max_abs))) {
      if (shift == 0)
        Stage<kInverse, false>(z, m, 2, twiddles, 0);
      else
        Stage<kInverse, true>(z, m, 2, twiddles, shift);
      max_abs = MaxAbs(z, 2 * m);
    }
  }
  for (; 4 * l <= m; l *= 4) {
    const int shift = Stage4Shift(max_abs);
    exponent += shift;
    if (l >= 2) {
      const int32_t* rows = stage_twiddles;
      stage_twiddles += 6 * l;
      if (vector && omxdl::Stage4Neon(z, m, l, rows, shift, kInverse, &max_abs)) continue;
    }
    if (shift == 0)
      Stage4<kInverse, false>(z, m, l, twiddles, 0);
    else
      Stage4<kInverse, true>(z, m, l, twiddles, shift);
    max_abs = MaxAbs(z, 2 * m);
  }
  *final_max = max_abs;
  return exponent;
}

// Shift that brings a largest magnitude `max_abs` into [2^28, 2^29) (negative: left).
int NormalisingShift(int64_t max_abs) {
  if (max_abs == 0) return 0;
  int shift = 0;
  while ((max_abs >> shift) >= (int64_t{1} << 29)) ++shift;
  if (shift > 0) return shift;
  while (shift > -30 && (max_abs << (1 - shift)) < (int64_t{1} << 29)) --shift;
  return shift;
}

inline int32_t ApplyShift(int32_t v, int shift) {
  if (shift >= 0) return static_cast<int32_t>(RoundShiftEven(v, shift));
  return static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << -shift));
}

// ApplyShift over `count` words (src may equal dst), with the sign of the shift tested
// once and 32-bit arithmetic, which the compiler vectorises: round half to even as
// q = v >> s plus one when the remainder r exceeds half, or equals it with q odd. The
// left shift never overflows (the shift normalises the largest magnitude).
void ApplyShiftRun(const int32_t* src, int32_t* dst, int count, int shift) {
  if (shift == 0) {
    if (src != dst) std::memcpy(dst, src, sizeof(int32_t) * count);
  } else if (shift < 0) {
    for (int i = 0; i < count; ++i)
      dst[i] = static_cast<int32_t>(static_cast<uint32_t>(src[i]) << -shift);
  } else if (shift < 32) {
    const uint32_t mask = (uint32_t{1} << shift) - 1, half = uint32_t{1} << (shift - 1);
    for (int i = 0; i < count; ++i) {
      const int32_t q = src[i] >> shift;
      const uint32_t r = static_cast<uint32_t>(src[i]) & mask;
      dst[i] = q + ((r + (static_cast<uint32_t>(q) & 1)) > half ? 1 : 0);
    }
  } else {
    for (int i = 0; i < count; ++i) dst[i] = ApplyShift(src[i], shift);
  }
}

// ScaleOut of `count` 32-bit words in place, with the sign of the exponent tested once
// and 32-bit arithmetic: rounding right shifts as (v >> s) + ((v >> (s - 1)) & 1) (and 0
// from 32 bits on), saturating left shifts by comparing with the limits shifted right.
void ScaleOutRun(int32_t* z, int count, int exponent) {
  if (exponent < 0) {
    const int s = -exponent;
    if (s >= 32) {
      std::memset(z, 0, sizeof(int32_t) * count);
      return;
    }
    for (int i = 0; i < count; ++i) z[i] = (z[i] >> s) + ((z[i] >> (s - 1)) & 1);
  } else if (exponent > 0) {
    if (exponent >= 32) {
      for (int i = 0; i < count; ++i) z[i] = z[i] > 0 ? INT32_MAX : (z[i] < 0 ? INT32_MIN : 0);
      return;
    }
    const int32_t hi = INT32_MAX >> exponent, lo = INT32_MIN >> exponent;
    for (int i = 0; i < count; ++i) {
      const int32_t v = z[i];
      const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(v) << exponent);
      z[i] = v > hi ? INT32_MAX : (v < lo ? INT32_MIN : shifted);
    }
  }
}

}  // namespace

extern "C" {

// The vector kernels run on ARM processors with NEON, and on x86 through SIMDe (the
// NEON intrinsics map onto SSSE3/SSE4.1 there).
int omxdl_selectKernels(void) {
  const AndroidCpuFamily family = android_getCpuFamily();
  const uint64_t features = android_getCpuFeatures();
  int use = 0;
  if (family == ANDROID_CPU_FAMILY_ARM) use = (features & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
  if (family == ANDROID_CPU_FAMILY_ARM64) use = 1;
  if (family == ANDROID_CPU_FAMILY_X86 || family == ANDROID_CPU_FAMILY_X86_64)
    use = (features & ANDROID_CPU_X86_FEATURE_SSSE3) != 0 && HostHasSse41();
  g_vector_kernels.store(use, std::memory_order_relaxed);
  return use;
}

OMXResult omxSP_FFTGetBufSize_R_S32(OMX_INT order, OMX_INT* pSize) {
  if (pSize == nullptr || order < kMinOrder || order > kMaxOrder) return OMX_Sts_BadArgErr;
  *pSize = static_cast<OMX_INT>(LayoutFor(order).size);
  return OMX_Sts_NoErr;
}

OMXResult omxSP_FFTInit_R_S32(OMXFFTSpec_R_S32* pFFTSpec, OMX_INT order) {
  if (pFFTSpec == nullptr || (reinterpret_cast<uintptr_t>(pFFTSpec) & 3) != 0 ||
      order < kMinOrder || order > kMaxOrder)
    return OMX_Sts_BadArgErr;
  const SpecLayout l = LayoutFor(order);
  auto* base = static_cast<unsigned char*>(pFFTSpec);
  std::memset(base, 0, l.size);
  SpecHeader h{};
  h.magic = kSpecMagic;
  h.order = order;
  h.points = 1 << order;
  h.twiddle_offset = l.twiddle_offset;
  h.bitrev_offset = l.bitrev_offset;
  h.split_offset = l.split_offset;
  h.stage_offset = l.stage_offset;
  h.size = l.size;
  const int m = 1 << (order - 1);
  const double kPi = 3.14159265358979323846;
  auto* twiddles = reinterpret_cast<int32_t*>(base + l.twiddle_offset);
  for (int j = 0; j < m; ++j) {
    twiddles[2 * j] = Q31(std::cos(2.0 * kPi * j / m));
    twiddles[2 * j + 1] = Q31(-std::sin(2.0 * kPi * j / m));
  }
  auto* bitrev = reinterpret_cast<uint16_t*>(base + l.bitrev_offset);
  const int bits = order - 1;
  for (int i = 0; i < m; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    bitrev[i] = static_cast<uint16_t>(r);
  }
  auto* split = reinterpret_cast<int32_t*>(base + l.split_offset);
  for (int k = 0; k <= m / 2; ++k) {
    split[2 * k] = Q31(std::cos(2.0 * kPi * k / (2 * m)));
    split[2 * k + 1] = Q31(-std::sin(2.0 * kPi * k / (2 * m)));
  }
  // The radix-4 stages' twiddles again, one contiguous row per factor, for the vector
  // kernels (the same Q31 words as the table above).
  auto* rows = reinterpret_cast<int32_t*>(base + l.stage_offset);
  for (int len = FirstRadix4Length(m); 4 * len <= m; len *= 4) {
    if (len < 2) continue;
    const int step = m / (4 * len);
    const int power[3] = {2, 1, 3};
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < len; ++j) {
        const int k = power[r] * j * step;
        rows[2 * r * len + j] = twiddles[2 * k];
        rows[(2 * r + 1) * len + j] = twiddles[2 * k + 1];
      }
    rows += 6 * len;
  }
  std::memcpy(base, &h, sizeof h);
  return OMX_Sts_NoErr;
}

OMXResult omxSP_FFTFwd_RToCCS_S32_Sfs(const OMX_S32* pSrc, OMX_S32* pDst,
                                      const OMXFFTSpec_R_S32* pFFTSpec, OMX_INT scaleFactor) {
  Spec spec;
  if (!Aligned32(pSrc) || !Aligned32(pDst) || !ReadSpec(pFFTSpec, &spec) || scaleFactor < 0 ||
      scaleFactor > 32)
    return OMX_Sts_BadArgErr;
  const int n = spec.header->points;
  const int m = n / 2;
  int32_t* z = pDst;
  const int64_t in_max = UseVectorKernels() ? omxdl::MaxAbsNeon(pSrc, n) : MaxAbs(pSrc, n);
  const int norm = NormalisingShift(in_max);
  if (pSrc != pDst) {
    // Gather the sample pairs in bit-reversed order (one 64-bit move per pair), then
    // normalise them.
    for (int i = 0; i < m; ++i) {
      uint64_t pair;
      std::memcpy(&pair, pSrc + 2 * spec.bitrev[i], sizeof pair);
      std::memcpy(z + 2 * i, &pair, sizeof pair);
    }
    ApplyShiftRun(z, z, n, norm);
  } else {
    ApplyShiftRun(z, z, n, norm);
    BitReverse(z, spec.bitrev, m);
  }
  const int64_t normalised_max = norm >= 0 ? RoundShift(in_max, norm) : in_max << -norm;
  int64_t stages_max = 0;
  int exponent = norm + ComplexStages<false>(z, m, spec.twiddles, spec.stages, normalised_max, &stages_max);
  // The split step needs two bits of headroom.
  int split_shift = 0;
  while ((stages_max >> split_shift) >= kSplitLimit - 1) ++split_shift;
  if (split_shift > 0) {
    for (int i = 0; i < n; ++i) z[i] = static_cast<int32_t>(RoundShiftEven(z[i], split_shift));
    exponent += split_shift;
  }

  // Split step: V[k] = 2 X[k] from Z[k] and Z[M-k]; the real value is V * 2^(exponent-1).
  const int out_exp = exponent - 1 - scaleFactor;
  {
    const int64_t a = z[0], b = z[1];
    z[0] = ScaleOut(2 * (a + b), out_exp);
    z[1] = 0;
    z[2 * m] = ScaleOut(2 * (a - b), out_exp);
    z[2 * m + 1] = 0;
  }
  const int first = UseVectorKernels() ? omxdl::SplitForwardNeon(z, spec.split, m, out_exp) : 1;
  for (int k = first; k <= m / 2; ++k) {
    const int64_t kr = z[2 * k], ki = z[2 * k + 1];
    const int64_t mr = z[2 * (m - k)], mi = z[2 * (m - k) + 1];
    const int64_t er = kr + mr, ei = ki - mi;  // 2 Xe
    const int64_t dr = kr - mr, di = ki + mi;
    const int64_t orr = di, oi = -dr;  // 2 Xo = -i D
    int64_t tr, ti;
    MulQ31(orr, oi, spec.split[2 * k], spec.split[2 * k + 1], &tr, &ti);
    z[2 * k] = ScaleOut(er + tr, out_exp);
    z[2 * k + 1] = ScaleOut(ei + ti, out_exp);
    if (k != m - k) {
      z[2 * (m - k)] = ScaleOut(er - tr, out_exp);
      z[2 * (m - k) + 1] = ScaleOut(-(ei - ti), out_exp);
    }
  }
  return OMX_Sts_NoErr;
}

OMXResult omxSP_FFTInv_CCSToR_S32_Sfs(const OMX_S32* pSrc, OMX_S32* pDst,
                                      const OMXFFTSpec_R_S32* pFFTSpec, OMX_INT scaleFactor) {
  Spec spec;
  if (!Aligned32(pSrc) || !Aligned32(pDst) || !ReadSpec(pFFTSpec, &spec) || scaleFactor < 0 ||
      scaleFactor > 32)
    return OMX_Sts_BadArgErr;
  const int order = spec.header->order;
  const int n = spec.header->points;
  const int m = n / 2;

  // Largest magnitude of the used words (the imaginary parts of bins 0 and N/2 are
  // ignored).
  int64_t max_abs = UseVectorKernels() ? omxdl::MaxAbsNeon(pSrc + 2, n - 2) : MaxAbs(pSrc + 2, n - 2);
  if (Abs64(pSrc[0]) > max_abs) max_abs = Abs64(pSrc[0]);
  if (Abs64(pSrc[n]) > max_abs) max_abs = Abs64(pSrc[n]);
  const int norm = NormalisingShift(max_abs);
  // After normalising, 2 Z components reach at most (2 + 2 sqrt 2) < 5 times the
  // largest input magnitude.
  const int64_t normalised_max = norm >= 0 ? RoundShift(max_abs, norm) : max_abs << -norm;
  int pre_shift = 0;
  while (((normalised_max * 5 + 1) >> pre_shift) >= kStageLimit - 1) ++pre_shift;
  // Inverse split: 2 Z[k] = 2 Xe + i 2 Xo, stored shifted right by pre_shift. The
  // words of bins 1 to N/2 - 1 are normalised into place first (each iteration reads
  // the words it then overwrites).
  int32_t* z = pDst;
  const int64_t a0 = ApplyShift(pSrc[0], norm), c0 = ApplyShift(pSrc[n], norm);
  ApplyShiftRun(pSrc + 2, z + 2, n - 2, norm);
  auto load = [&](int i) -> int64_t { return z[i]; };
  auto store = [&](int i, int64_t v) { z[i] = static_cast<int32_t>(RoundShiftEven(v, pre_shift)); };
  {
    store(0, a0 + c0);
    store(1, a0 - c0);
  }
  const int first = UseVectorKernels() ? omxdl::SplitInverseNeon(z, spec.split, m, pre_shift) : 1;
  for (int k = first; k <= m / 2; ++k) {
    const int64_t kr = load(2 * k), ki = load(2 * k + 1);
    const int64_t mr = load(2 * (m - k)), mi = load(2 * (m - k) + 1);
    const int64_t er = kr + mr, ei = ki - mi;  // 2 Xe
    const int64_t dr = kr - mr, di = ki + mi;
    int64_t orr, oi;  // 2 Xo = D * conj(W^k)
    MulQ31(dr, di, spec.split[2 * k], -int64_t{spec.split[2 * k + 1]}, &orr, &oi);
    store(2 * k, er - oi);
    store(2 * k + 1, ei + orr);
    if (k != m - k) {
      store(2 * (m - k), er + oi);
      store(2 * (m - k) + 1, -ei + orr);
    }
  }
  const int64_t stored_max = UseVectorKernels() ? omxdl::MaxAbsNeon(z, n) : MaxAbs(z, n);
  BitReverse(z, spec.bitrev, m);
  int64_t final_max = 0;
  const int exponent =
      norm + pre_shift + ComplexStages<true>(z, m, spec.twiddles, spec.stages, stored_max, &final_max);
  // Real value = stored * 2^exponent / 2 (for the 2 Z) / M (the complex inverse).
  const int out_exp = exponent - 1 - (order - 1) - scaleFactor;
  ScaleOutRun(z, n, out_exp);
  return OMX_Sts_NoErr;
}

}  // extern "C"
