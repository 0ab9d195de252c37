// NEON form of the radix-4 stage. On ARM it uses the processor's NEON unit; on other
// hosts the same intrinsics compile through SIMDe. Only ARMv7 NEON intrinsics are used.
//
// Four consecutive butterflies j..j+3 of a block run side by side, real and imaginary
// parts de-interleaved. Every value is the one the portable stage computes: the Q31
// products keep 64 bits until their rounding shift; sums are formed in 64-bit lanes and
// rounded half to even before narrowing (without a block-exponent shift the low words
// are taken directly, as the portable stage does).
#include <cstdint>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#if defined(SIMDE_X86_SSE4_1_NATIVE)
#include <smmintrin.h>
#endif
#endif

#include "omx_fft_kernels.h"

namespace omxdl {
namespace {

// Values of four lanes are carried as two pairs of 64-bit lanes, the even lanes (0, 2)
// and the odd lanes (1, 3), each sign-extended or, where only the low word is used,
// just holding it in its low half. This split maps onto the host's 64-bit operations
// without lane moves.
struct Wide {
  int64x2_t even, odd;
};

// On x86 hosts the lane moves below have one-instruction SSE4.1 forms that SIMDe's
// portable NEON forms do not reach; on ARM the NEON intrinsics are used as written.
#if !(defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(SIMDE_X86_SSE4_1_NATIVE)
#define OMXDL_SSE41_LANE_MOVES 1
#endif

// The low (high) halves of a and b, a's first.
inline int32x4_t CombineLow(int32x4_t a, int32x4_t b) {
#ifdef OMXDL_SSE41_LANE_MOVES
  return simde_int32x4_from_m128i(_mm_unpacklo_epi64(simde_int32x4_to_m128i(a), simde_int32x4_to_m128i(b)));
#else
  return vcombine_s32(vget_low_s32(a), vget_low_s32(b));
#endif
}

inline int32x4_t CombineHigh(int32x4_t a, int32x4_t b) {
#ifdef OMXDL_SSE41_LANE_MOVES
  return simde_int32x4_from_m128i(_mm_unpackhi_epi64(simde_int32x4_to_m128i(a), simde_int32x4_to_m128i(b)));
#else
  return vcombine_s32(vget_high_s32(a), vget_high_s32(b));
#endif
}

inline Wide Widen(int32x4_t a) {
#ifdef OMXDL_SSE41_LANE_MOVES
  const __m128i x = simde_int32x4_to_m128i(a);
  return {simde_int64x2_from_m128i(_mm_cvtepi32_epi64(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 2, 2, 0)))),
          simde_int64x2_from_m128i(_mm_cvtepi32_epi64(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 1))))};
#else
  const int64x2_t v = vreinterpretq_s64_s32(a);
  return {vshrq_n_s64(vshlq_n_s64(v, 32), 32), vshrq_n_s64(v, 32)};
#endif
}

// The words of four lanes in the low halves of the even and odd pairs (high halves
// unspecified): the multiplier inputs.
inline Wide LowWords(int32x4_t a) {
  const uint64x2_t v = vreinterpretq_u64_s32(a);
  return {vreinterpretq_s64_u64(v), vreinterpretq_s64_u64(vshrq_n_u64(v, 32))};
}

// Four lanes again from the low words of the even and odd pairs.
inline int32x4_t Join(uint64x2_t even, uint64x2_t odd) {
#ifdef OMXDL_SSE41_LANE_MOVES
  return simde_int32x4_from_m128i(_mm_blend_epi16(
      simde_uint64x2_to_m128i(even), _mm_slli_epi64(simde_uint64x2_to_m128i(odd), 32), 0xCC));
#else
  return vreinterpretq_s32_u64(
      vorrq_u64(vandq_u64(even, vdupq_n_u64(0xFFFFFFFFu)), vshlq_n_u64(odd, 32)));
#endif
}

// Running largest and smallest output word of a stage.
struct Range {
  int32x4_t hi = vdupq_n_s32(0), lo = vdupq_n_s32(0);
  void Add(int32x4_t v) {
    hi = vmaxq_s32(hi, v);
    lo = vminq_s32(lo, v);
  }
  // Largest magnitude (|INT32_MIN| counts as 2^31), as MaxAbs in omx_fft.cc.
  int64_t MaxAbs() const {
    const int32x2_t h = vpmax_s32(vget_low_s32(hi), vget_high_s32(hi));
    const int32x2_t l = vpmin_s32(vget_low_s32(lo), vget_high_s32(lo));
    const int64_t top = vget_lane_s32(vpmax_s32(h, h), 0);
    const int64_t bottom = vget_lane_s32(vpmin_s32(l, l), 0);
    return top > -bottom ? top : -bottom;
  }
};

// Signed 64-bit products of the low words of each 64-bit lane (vmull_s32 of the narrowed
// lanes). SIMDe's portable form of vmull_s32 multiplies full 64-bit lanes; on an x86
// host with SSE4.1 the same products come from one pmuldq.
inline int64x2_t MulLong(int64x2_t a, int64x2_t b) {
#if !(defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(SIMDE_X86_SSE4_1_NATIVE)
  return simde_int64x2_from_m128i(
      _mm_mul_epi32(simde_int64x2_to_m128i(a), simde_int64x2_to_m128i(b)));
#else
  return vmull_s32(vmovn_s64(a), vmovn_s64(b));
#endif
}

// Shifts of both 64-bit lanes by the same run-time count (vshlq_u64 with a duplicated
// count). SIMDe's portable vshlq_u64 shifts lane by lane in scalar code; on an x86 host
// the uniform count maps onto one psrlq/psllq.
inline uint64x2_t ShiftRightUniform(uint64x2_t v, int count) {
#if !(defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(SIMDE_X86_SSE2_NATIVE)
  return simde_uint64x2_from_m128i(_mm_srl_epi64(simde_uint64x2_to_m128i(v), _mm_cvtsi32_si128(count)));
#else
  return vshlq_u64(v, vdupq_n_s64(-count));
#endif
}

inline uint64x2_t ShiftLeftUniform(uint64x2_t v, int count) {
#if !(defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(SIMDE_X86_SSE2_NATIVE)
  return simde_uint64x2_from_m128i(_mm_sll_epi64(simde_uint64x2_to_m128i(v), _mm_cvtsi32_si128(count)));
#else
  return vshlq_u64(v, vdupq_n_s64(count));
#endif
}

// (v + 2^30) >> 31 for |v| < 2^63 - 2^30, whose result fits 33 bits: a logical shift
// and a sign extension from bit 32 (cheaper than a 64-bit arithmetic shift on hosts
// that lack one). kLowBitsOnly: only bits 0 to 32 of the result are used (a stage
// whose outputs are the sums' bits kShift to 31 + kShift for kShift <= 1), so the sign
// extension is left out.
template <bool kLowBitsOnly = false>
inline int64x2_t RoundQ31(int64x2_t v) {
  const uint64x2_t t =
      vshrq_n_u64(vaddq_u64(vreinterpretq_u64_s64(v), vdupq_n_u64(uint64_t{1} << 30)), 31);
  if (kLowBitsOnly) return vreinterpretq_s64_u64(t);
  const uint64x2_t sign = vdupq_n_u64(uint64_t{1} << 32);
  return vreinterpretq_s64_u64(vsubq_u64(veorq_u64(t, sign), sign));
}

// Q31 complex product b * w rounded to nearest. The inverse multiplies by conj(w): the
// sign goes into the sums, never into w itself (-INT32_MIN does not fit a lane).
template <bool kInverse, bool kLowBitsOnly = false>
inline void MulQ31(int64x2_t br, int64x2_t bi, int64x2_t wr, int64x2_t wi, int64x2_t* re,
                   int64x2_t* im) {
  int64x2_t r, i;
  if (kInverse) {
    r = vaddq_s64(MulLong(br, wr), MulLong(bi, wi));  // br wr + bi wi
    i = vsubq_s64(MulLong(bi, wr), MulLong(br, wi));  // bi wr - br wi
  } else {
    r = vsubq_s64(MulLong(br, wr), MulLong(bi, wi));  // br wr - bi wi
    i = vaddq_s64(MulLong(br, wi), MulLong(bi, wr));  // br wi + bi wr
  }
  *re = RoundQ31<kLowBitsOnly>(r);
  *im = RoundQ31<kLowBitsOnly>(i);
}

// Round half to even by kShift bits; the result's low word is the portable stage's
// 32-bit output (a logical shift gives the same low word as an arithmetic one).
template <int kShift>
inline uint64x2_t RoundEven(int64x2_t v) {
  const uint64x2_t u = vreinterpretq_u64_s64(v);
  if (kShift == 0) return u;
  const int s = kShift > 0 ? kShift : 1;  // keeps the immediates valid when kShift is 0
  const uint64x2_t odd = vandq_u64(vshrq_n_u64(u, s), vdupq_n_u64(1));
  const uint64x2_t biased =
      vaddq_u64(vaddq_u64(u, vdupq_n_u64((uint64_t{1} << (s - 1)) - 1)), odd);
  return vshrq_n_u64(biased, s);
}

// Rotated points j..j+3 of one quarter, as even and odd pairs. In the block's first
// group, point 0 keeps its input: the portable stage never multiplies by the twiddles
// of j = 0.
template <bool kInverse, bool kLowBitsOnly>
inline void Rotate(const int32_t* p, const int32_t* wr, const int32_t* wi, bool first, Wide* re,
                   Wide* im) {
  const int32x4x2_t x = vld2q_s32(p);
  const Wide xr = LowWords(x.val[0]), xi = LowWords(x.val[1]);
  const Wide vwr = LowWords(vld1q_s32(wr)), vwi = LowWords(vld1q_s32(wi));
  MulQ31<kInverse, kLowBitsOnly>(xr.even, xi.even, vwr.even, vwi.even, &re->even, &im->even);
  MulQ31<kInverse, kLowBitsOnly>(xr.odd, xi.odd, vwr.odd, vwi.odd, &re->odd, &im->odd);
  if (first) {
    const uint64x2_t lane0 = vcombine_u64(vcreate_u64(~uint64_t{0}), vcreate_u64(0));
    re->even = vbslq_s64(lane0, Widen(x.val[0]).even, re->even);
    im->even = vbslq_s64(lane0, Widen(x.val[1]).even, im->even);
  }
}

// The four outputs of one parity.
template <bool kInverse, int kShift>
inline void Butterfly(int64x2_t x0r, int64x2_t x0i, int64x2_t x1r, int64x2_t x1i, int64x2_t x2r,
                      int64x2_t x2i, int64x2_t x3r, int64x2_t x3i, uint64x2_t y[8]) {
  const int64x2_t ar = vaddq_s64(x0r, x1r), ai = vaddq_s64(x0i, x1i);  // x0 + x1'
  const int64x2_t br = vsubq_s64(x0r, x1r), bi = vsubq_s64(x0i, x1i);  // x0 - x1'
  const int64x2_t cr = vaddq_s64(x2r, x3r), ci = vaddq_s64(x2i, x3i);  // x2' + x3'
  const int64x2_t dr = vsubq_s64(x2r, x3r), di = vsubq_s64(x2i, x3i);  // x2' - x3'
  // -i d forward, +i d inverse. ARMv7 has no 64-bit lane negation (vnegq_s64 is
  // AArch64 only): subtract from zero instead.
  const int64x2_t zero = vdupq_n_s64(0);
  const int64x2_t er = kInverse ? vsubq_s64(zero, di) : di;
  const int64x2_t ei = kInverse ? dr : vsubq_s64(zero, dr);
  y[0] = RoundEven<kShift>(vaddq_s64(ar, cr));
  y[1] = RoundEven<kShift>(vaddq_s64(ai, ci));
  y[2] = RoundEven<kShift>(vaddq_s64(br, er));
  y[3] = RoundEven<kShift>(vaddq_s64(bi, ei));
  y[4] = RoundEven<kShift>(vsubq_s64(ar, cr));
  y[5] = RoundEven<kShift>(vsubq_s64(ai, ci));
  y[6] = RoundEven<kShift>(vsubq_s64(br, er));
  y[7] = RoundEven<kShift>(vsubq_s64(bi, ei));
}

// Four lanes from the low words of a pair.
inline int32x4_t JoinWide(const Wide& w) {
  return Join(vreinterpretq_u64_s64(w.even), vreinterpretq_u64_s64(w.odd));
}

// The butterfly without a block-exponent shift: its outputs are the sums' low words,
// which 32-bit lanes give directly (wrapping as the portable stage's casts do).
template <bool kInverse>
inline void Butterfly32(int32x4_t x0r, int32x4_t x0i, int32x4_t x1r, int32x4_t x1i, int32x4_t x2r,
                        int32x4_t x2i, int32x4_t x3r, int32x4_t x3i, int32x4_t y[8]) {
  const int32x4_t ar = vaddq_s32(x0r, x1r), ai = vaddq_s32(x0i, x1i);
  const int32x4_t br = vsubq_s32(x0r, x1r), bi = vsubq_s32(x0i, x1i);
  const int32x4_t cr = vaddq_s32(x2r, x3r), ci = vaddq_s32(x2i, x3i);
  const int32x4_t dr = vsubq_s32(x2r, x3r), di = vsubq_s32(x2i, x3i);
  const int32x4_t er = kInverse ? vnegq_s32(di) : di;
  const int32x4_t ei = kInverse ? dr : vnegq_s32(dr);
  y[0] = vaddq_s32(ar, cr);
  y[1] = vaddq_s32(ai, ci);
  y[2] = vaddq_s32(br, er);
  y[3] = vaddq_s32(bi, ei);
  y[4] = vsubq_s32(ar, cr);
  y[5] = vsubq_s32(ai, ci);
  y[6] = vsubq_s32(br, er);
  y[7] = vsubq_s32(bi, ei);
}

template <bool kInverse, int kShift>
int64_t Stage4Vector(int32_t* z, int m, int l, const int32_t* tw) {
  Range range;
  for (int start = 0; start < m; start += 4 * l) {
    int32_t* p0 = z + 2 * start;
    int32_t* p1 = p0 + 2 * l;
    int32_t* p2 = p1 + 2 * l;
    int32_t* p3 = p2 + 2 * l;
    for (int j = 0; j < l; j += 4) {
      const int32x4x2_t x0 = vld2q_s32(p0 + 2 * j);
      Wide x1r, x1i, x2r, x2i, x3r, x3i;
      Rotate<kInverse, (kShift <= 1)>(p1 + 2 * j, tw + j, tw + l + j, j == 0, &x1r, &x1i);
      Rotate<kInverse, (kShift <= 1)>(p2 + 2 * j, tw + 2 * l + j, tw + 3 * l + j, j == 0, &x2r, &x2i);
      Rotate<kInverse, (kShift <= 1)>(p3 + 2 * j, tw + 4 * l + j, tw + 5 * l + j, j == 0, &x3r, &x3i);
      int32_t* out[4] = {p0, p1, p2, p3};
      if constexpr (kShift == 0) {
        int32x4_t y[8];
        Butterfly32<kInverse>(x0.val[0], x0.val[1], JoinWide(x1r), JoinWide(x1i), JoinWide(x2r),
                              JoinWide(x2i), JoinWide(x3r), JoinWide(x3i), y);
        for (int q = 0; q < 4; ++q) {
          int32x4x2_t v;
          v.val[0] = y[2 * q];
          v.val[1] = y[2 * q + 1];
          range.Add(v.val[0]);
          range.Add(v.val[1]);
          vst2q_s32(out[q] + 2 * j, v);
        }
        continue;
      }
      const Wide x0r = Widen(x0.val[0]), x0i = Widen(x0.val[1]);
      uint64x2_t e[8], o[8];
      Butterfly<kInverse, kShift>(x0r.even, x0i.even, x1r.even, x1i.even, x2r.even, x2i.even,
                                  x3r.even, x3i.even, e);
      Butterfly<kInverse, kShift>(x0r.odd, x0i.odd, x1r.odd, x1i.odd, x2r.odd, x2i.odd,
                                  x3r.odd, x3i.odd, o);
      for (int q = 0; q < 4; ++q) {
        int32x4x2_t y;
        y.val[0] = Join(e[2 * q], o[2 * q]);
        y.val[1] = Join(e[2 * q + 1], o[2 * q + 1]);
        range.Add(y.val[0]);
        range.Add(y.val[1]);
        vst2q_s32(out[q] + 2 * j, y);
      }
    }
  }
  return range.MaxAbs();
}

// The radix-4 stage of l = 2 (blocks of 8 points), two blocks at a time: the lanes hold
// (j = 0, j = 1) of the first block and then of the second, so the even lanes are the
// j = 0 butterflies (no twiddles) and the odd ones those of j = 1 (one twiddle per
// quarter).
template <bool kInverse, int kShift>
int64_t Stage4PairsVector(int32_t* z, int m, const int32_t* tw) {
  Range range;
  const int64x2_t w1r = vdupq_n_s64(tw[1]), w1i = vdupq_n_s64(tw[3]);   // W^2 for x1
  const int64x2_t w2r = vdupq_n_s64(tw[5]), w2i = vdupq_n_s64(tw[7]);   // W^1 for x2
  const int64x2_t w3r = vdupq_n_s64(tw[9]), w3i = vdupq_n_s64(tw[11]);  // W^3 for x3
  for (int start = 0; start < m; start += 16) {
    int32_t* p = z + 2 * start;
    const int32x4x2_t a = vld2q_s32(p), b = vld2q_s32(p + 8);        // first block
    const int32x4x2_t c = vld2q_s32(p + 16), d = vld2q_s32(p + 24);  // second block
    Wide xr[4], xi[4];
    xr[0] = Widen(CombineLow(a.val[0], c.val[0]));
    xi[0] = Widen(CombineLow(a.val[1], c.val[1]));
    xr[1] = Widen(CombineHigh(a.val[0], c.val[0]));
    xi[1] = Widen(CombineHigh(a.val[1], c.val[1]));
    xr[2] = Widen(CombineLow(b.val[0], d.val[0]));
    xi[2] = Widen(CombineLow(b.val[1], d.val[1]));
    xr[3] = Widen(CombineHigh(b.val[0], d.val[0]));
    xi[3] = Widen(CombineHigh(b.val[1], d.val[1]));
    MulQ31<kInverse, (kShift <= 1)>(xr[1].odd, xi[1].odd, w1r, w1i, &xr[1].odd, &xi[1].odd);
    MulQ31<kInverse, (kShift <= 1)>(xr[2].odd, xi[2].odd, w2r, w2i, &xr[2].odd, &xi[2].odd);
    MulQ31<kInverse, (kShift <= 1)>(xr[3].odd, xi[3].odd, w3r, w3i, &xr[3].odd, &xi[3].odd);
    int32x4_t yr[4], yi[4];
    if constexpr (kShift == 0) {
      int32x4_t y[8];
      Butterfly32<kInverse>(JoinWide(xr[0]), JoinWide(xi[0]), JoinWide(xr[1]), JoinWide(xi[1]),
                            JoinWide(xr[2]), JoinWide(xi[2]), JoinWide(xr[3]), JoinWide(xi[3]), y);
      for (int q = 0; q < 4; ++q) {
        yr[q] = y[2 * q];
        yi[q] = y[2 * q + 1];
      }
    } else {
      uint64x2_t e[8], o[8];
      Butterfly<kInverse, kShift>(xr[0].even, xi[0].even, xr[1].even, xi[1].even, xr[2].even,
                                  xi[2].even, xr[3].even, xi[3].even, e);
      Butterfly<kInverse, kShift>(xr[0].odd, xi[0].odd, xr[1].odd, xi[1].odd, xr[2].odd,
                                  xi[2].odd, xr[3].odd, xi[3].odd, o);
      for (int q = 0; q < 4; ++q) {
        yr[q] = Join(e[2 * q], o[2 * q]);
        yi[q] = Join(e[2 * q + 1], o[2 * q + 1]);
      }
    }
    for (int q = 0; q < 4; ++q) {
      range.Add(yr[q]);
      range.Add(yi[q]);
    }
    int32x4x2_t y;
    for (int q = 0; q < 4; q += 2) {
      y.val[0] = CombineLow(yr[q], yr[q + 1]);
      y.val[1] = CombineLow(yi[q], yi[q + 1]);
      vst2q_s32(p + 4 * q, y);
      y.val[0] = CombineHigh(yr[q], yr[q + 1]);
      y.val[1] = CombineHigh(yi[q], yi[q + 1]);
      vst2q_s32(p + 16 + 4 * q, y);
    }
  }
  return range.MaxAbs();
}

template <bool kInverse, int kShift>
int64_t Stage4Any(int32_t* z, int m, int l, const int32_t* tw) {
  return l == 2 ? Stage4PairsVector<kInverse, kShift>(z, m, tw)
                : Stage4Vector<kInverse, kShift>(z, m, l, tw);
}

template <bool kInverse>
bool Stage4Direction(int32_t* z, int m, int l, const int32_t* tw, int shift, int64_t* max_abs) {
  switch (shift) {
    case 0: *max_abs = Stage4Any<kInverse, 0>(z, m, l, tw); return true;
    case 1: *max_abs = Stage4Any<kInverse, 1>(z, m, l, tw); return true;
    case 2: *max_abs = Stage4Any<kInverse, 2>(z, m, l, tw); return true;
    case 3: *max_abs = Stage4Any<kInverse, 3>(z, m, l, tw); return true;
    default: return false;
  }
}

// The radix-2 stage over pairs of adjacent points (twiddle 1 only): two pairs per
// vector, a = (ar, ai) in the even lanes and b = (br, bi) in the odd ones after a swap.
template <int kShift>
int64_t Stage2Vector(int32_t* z, int m) {
  Range range;
  for (int i = 0; i < 2 * m; i += 8) {
    const int32x4x2_t v = vld2q_s32(z + i);  // (ar, br, ar', br'), (ai, bi, ai', bi')
    const Wide re = Widen(v.val[0]), im = Widen(v.val[1]);
    int32x4x2_t y;
    y.val[0] = Join(RoundEven<kShift>(vaddq_s64(re.even, re.odd)),
                    RoundEven<kShift>(vsubq_s64(re.even, re.odd)));
    y.val[1] = Join(RoundEven<kShift>(vaddq_s64(im.even, im.odd)),
                    RoundEven<kShift>(vsubq_s64(im.even, im.odd)));
    range.Add(y.val[0]);
    range.Add(y.val[1]);
    vst2q_s32(z + i, y);
  }
  return range.MaxAbs();
}

// Four lanes saturated to 32 bits from the 64-bit values of the even and odd pairs: a
// value fits when its high word is the sign of its low word.
inline int32x4_t SaturateJoin(uint64x2_t even, uint64x2_t odd) {
  const int32x4_t low = Join(even, odd);
#ifdef OMXDL_SSE41_LANE_MOVES
  const int32x4_t high = simde_int32x4_from_m128i(_mm_blend_epi16(
      simde_uint64x2_to_m128i(odd), _mm_srli_epi64(simde_uint64x2_to_m128i(even), 32), 0x33));
#else
  const int32x4_t high =
      vreinterpretq_s32_u64(vbslq_u64(vdupq_n_u64(0xFFFFFFFFu), vshrq_n_u64(even, 32), odd));
#endif
  const uint32x4_t fits = vceqq_s32(high, vshrq_n_s32(low, 31));
  const int32x4_t saturated = veorq_s32(vshrq_n_s32(high, 31), vdupq_n_s32(INT32_MAX));
#ifdef OMXDL_SSE41_LANE_MOVES
  return simde_int32x4_from_m128i(_mm_blendv_epi8(simde_int32x4_to_m128i(saturated),
                                                  simde_int32x4_to_m128i(low),
                                                  simde_uint32x4_to_m128i(fits)));
#else
  return vbslq_s32(fits, low, saturated);
#endif
}

// ScaleOut of omx_fft.cc for |v| < 2^40 and -40 <= exponent <= 22, before saturation:
// v * 2^exponent rounded to nearest (ties up), as a 64-bit value.
inline uint64x2_t ScaleOutWide(int64x2_t v, int exponent) {
  const uint64x2_t u = vreinterpretq_u64_s64(v);
  if (exponent > 0) return ShiftLeftUniform(u, exponent);
  if (exponent == 0) return u;
  const int s = -exponent;
  // (v + 2^(s-1)) >> s: a logical shift, then the sign extended from bit 63 - s.
  const uint64x2_t t = ShiftRightUniform(vaddq_u64(u, vdupq_n_u64(uint64_t{1} << (s - 1))), s);
  const uint64x2_t sign = vdupq_n_u64(uint64_t{1} << (63 - s));
  return vsubq_u64(veorq_u64(t, sign), sign);
}

// Lanes in reverse order.
inline int32x4_t Reverse(int32x4_t v) {
#ifdef OMXDL_SSE41_LANE_MOVES
  return simde_int32x4_from_m128i(_mm_shuffle_epi32(simde_int32x4_to_m128i(v), _MM_SHUFFLE(0, 1, 2, 3)));
#else
  const int32x4_t r = vrev64q_s32(v);
  return vcombine_s32(vget_high_s32(r), vget_low_s32(r));
#endif
}

}  // namespace

int SplitForwardNeon(int32_t* z, const int32_t* split, int m, int out_exp) {
  if (out_exp < -40 || out_exp > 22) return 1;
  int k = 1;
  // Groups k..k+3 whose mirror m-k-3..m-k lies wholly above them.
  for (; 2 * k + 6 < m; k += 4) {
    const int32x4x2_t a = vld2q_s32(z + 2 * k);
    const int32x4x2_t b = vld2q_s32(z + 2 * (m - k - 3));
    const int32x4_t mr = Reverse(b.val[0]), mi = Reverse(b.val[1]);
    // The stage output is below 2^30, so these sums fit 32 bits.
    const int32x4_t er = vaddq_s32(a.val[0], mr), ei = vsubq_s32(a.val[1], mi);  // 2 Xe
    const int32x4_t dr = vsubq_s32(a.val[0], mr), di = vaddq_s32(a.val[1], mi);
    const int32x4_t orr = di, oi = vnegq_s32(dr);  // 2 Xo = -i D
    const int32x4x2_t w = vld2q_s32(split + 2 * k);
    const Wide br = LowWords(orr), bi = LowWords(oi), wr = LowWords(w.val[0]), wi = LowWords(w.val[1]);
    Wide tr, ti;
    MulQ31<false>(br.even, bi.even, wr.even, wi.even, &tr.even, &ti.even);
    MulQ31<false>(br.odd, bi.odd, wr.odd, wi.odd, &tr.odd, &ti.odd);
    const Wide wer = Widen(er), wei = Widen(ei);
    int32x4x2_t y;
    y.val[0] = SaturateJoin(ScaleOutWide(vaddq_s64(wer.even, tr.even), out_exp),
                            ScaleOutWide(vaddq_s64(wer.odd, tr.odd), out_exp));
    y.val[1] = SaturateJoin(ScaleOutWide(vaddq_s64(wei.even, ti.even), out_exp),
                            ScaleOutWide(vaddq_s64(wei.odd, ti.odd), out_exp));
    vst2q_s32(z + 2 * k, y);
    y.val[0] = Reverse(SaturateJoin(ScaleOutWide(vsubq_s64(wer.even, tr.even), out_exp),
                                    ScaleOutWide(vsubq_s64(wer.odd, tr.odd), out_exp)));
    y.val[1] = Reverse(SaturateJoin(ScaleOutWide(vsubq_s64(ti.even, wei.even), out_exp),
                                    ScaleOutWide(vsubq_s64(ti.odd, wei.odd), out_exp)));
    vst2q_s32(z + 2 * (m - k - 3), y);
  }
  return k;
}

int SplitInverseNeon(int32_t* z, const int32_t* split, int m, int pre_shift) {
  if (pre_shift < 0 || pre_shift > 32) return 1;
  const uint64x2_t half_less_one = vdupq_n_u64(pre_shift > 0 ? (uint64_t{1} << (pre_shift - 1)) - 1 : 0);
  // RoundShiftEven by pre_shift; the low word is the stored value.
  const auto round = [&](int64x2_t v) -> uint64x2_t {
    const uint64x2_t u = vreinterpretq_u64_s64(v);
    if (pre_shift == 0) return u;
    const uint64x2_t odd = vandq_u64(ShiftRightUniform(u, pre_shift), vdupq_n_u64(1));
    return ShiftRightUniform(vaddq_u64(vaddq_u64(u, half_less_one), odd), pre_shift);
  };
  int k = 1;
  for (; 2 * k + 6 < m; k += 4) {
    const int32x4x2_t a = vld2q_s32(z + 2 * k);
    const int32x4x2_t b = vld2q_s32(z + 2 * (m - k - 3));
    const int32x4_t mr = Reverse(b.val[0]), mi = Reverse(b.val[1]);
    // Normalised inputs stay below 2^29, so these sums fit 32 bits.
    const int32x4_t er = vaddq_s32(a.val[0], mr), ei = vsubq_s32(a.val[1], mi);  // 2 Xe
    const int32x4_t dr = vsubq_s32(a.val[0], mr), di = vaddq_s32(a.val[1], mi);
    const int32x4x2_t w = vld2q_s32(split + 2 * k);
    const Wide br = LowWords(dr), bi = LowWords(di), wr = LowWords(w.val[0]), wi = LowWords(w.val[1]);
    Wide orr, oi;  // 2 Xo = D * conj(W^k)
    MulQ31<true>(br.even, bi.even, wr.even, wi.even, &orr.even, &oi.even);
    MulQ31<true>(br.odd, bi.odd, wr.odd, wi.odd, &orr.odd, &oi.odd);
    const Wide wer = Widen(er), wei = Widen(ei);
    int32x4x2_t y;
    y.val[0] = Join(round(vsubq_s64(wer.even, oi.even)), round(vsubq_s64(wer.odd, oi.odd)));
    y.val[1] = Join(round(vaddq_s64(wei.even, orr.even)), round(vaddq_s64(wei.odd, orr.odd)));
    vst2q_s32(z + 2 * k, y);
    y.val[0] = Reverse(Join(round(vaddq_s64(wer.even, oi.even)), round(vaddq_s64(wer.odd, oi.odd))));
    y.val[1] = Reverse(Join(round(vsubq_s64(orr.even, wei.even)), round(vsubq_s64(orr.odd, wei.odd))));
    vst2q_s32(z + 2 * (m - k - 3), y);
  }
  return k;
}

bool Stage4Neon(int32_t* z, int m, int l, const int32_t* stage_twiddles, int shift,
                bool inverse, int64_t* max_abs) {
  if (!(l == 2 && m >= 16) && !(l >= 4 && (l & 3) == 0)) return false;
  return inverse ? Stage4Direction<true>(z, m, l, stage_twiddles, shift, max_abs)
                 : Stage4Direction<false>(z, m, l, stage_twiddles, shift, max_abs);
}

bool Stage2Neon(int32_t* z, int m, int shift, int64_t* max_abs) {
  if (m < 4) return false;
  switch (shift) {
    case 0: *max_abs = Stage2Vector<0>(z, m); return true;
    case 1: *max_abs = Stage2Vector<1>(z, m); return true;
    case 2: *max_abs = Stage2Vector<2>(z, m); return true;
    case 3: *max_abs = Stage2Vector<3>(z, m); return true;
    default: return false;
  }
}

int64_t MaxAbsNeon(const int32_t* v, int count) {
  Range range;
  int i = 0;
  for (; i + 4 <= count; i += 4) range.Add(vld1q_s32(v + i));
  int64_t result = range.MaxAbs();
  for (; i < count; ++i) {
    const int64_t a = v[i] < 0 ? -static_cast<int64_t>(v[i]) : v[i];
    if (a > result) result = a;
  }
  return result;
}

}  // namespace omxdl
