// NEON form of the convolvers' spectral multiply-accumulate. On ARM it uses the processor's
// NEON unit; on other hosts the same intrinsics compile through SIMDe. Only ARMv7 NEON
// intrinsics are used.
//
// Four bins run side by side, real and imaginary parts de-interleaved. The 16 x 32-bit
// products and their sums keep 64 bits (as the even and odd lanes, which maps onto the
// host's 64-bit operations without lane moves) until the rounding shift.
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

#include "audiofx/common/spectral_mac.h"

namespace audiofx {
namespace spectral {
namespace {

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

// Even lanes (0, 2) and odd lanes (1, 3) in the low words of two 64-bit pairs.
inline int64x2_t EvenWords(int32x4_t a) { return vreinterpretq_s64_s32(a); }
inline int64x2_t OddWords(int32x4_t a) {
  return vreinterpretq_s64_u64(vshrq_n_u64(vreinterpretq_u64_s32(a), 32));
}

// SaturateToInt32((v + 0x8000) >> 16) of the even and odd pairs, as four lanes. With
// 16-bit coefficient parts and 32-bit spectra, v = cr xr + ci xi or cr xi - ci xr lies in
// [-2^47 + 2^16, 2^47], so the shifted value lies in [-2^31 + 1, 2^31]: only 2^31
// overflows, and its low word (INT32_MIN) appears for no other value. So bits 16 to 47
// of v + 0x8000 are taken as they are and INT32_MIN becomes INT32_MAX.
inline int32x4_t RoundSaturate(int64x2_t even, int64x2_t odd) {
  const uint64x2_t bias = vdupq_n_u64(0x8000);
  const uint64x2_t low_mask = vdupq_n_u64(0xFFFFFFFFu);
  const uint64x2_t e = vandq_u64(vshrq_n_u64(vaddq_u64(vreinterpretq_u64_s64(even), bias), 16), low_mask);
  const uint64x2_t o = vbicq_u64(vshlq_n_u64(vaddq_u64(vreinterpretq_u64_s64(odd), bias), 16), low_mask);
  const int32x4_t v = vreinterpretq_s32_u64(vorrq_u64(e, o));
  // INT32_MIN - 1 wraps to INT32_MAX: added on unsigned lanes, where wrapping is defined
  // (ARM's arm_neon.h adds signed lanes as plain C, where it would not be).
  return vreinterpretq_s32_u32(vaddq_u32(vreinterpretq_u32_s32(v), vceqq_s32(v, vdupq_n_s32(INT32_MIN))));
}

// The four rounded, saturated products of bins k..k+3, added to a with saturation.
inline int32x4x2_t Accumulate(int32x4x2_t a, const int32_t* coef, const int32_t* x, int k) {
  const int32x4_t c = vld1q_s32(coef + k);
  const int32x4_t cr = vshrq_n_s32(c, 16);
  const int32x4_t ci = vshrq_n_s32(vshlq_n_s32(c, 16), 16);
  const int32x4x2_t v = vld2q_s32(x + 2 * k);
  const int32x4_t xr = v.val[0], xi = v.val[1];
  // Real: cr xr + ci xi; imaginary: cr xi - ci xr.
  const int64x2_t re_even = vaddq_s64(MulLong(EvenWords(cr), EvenWords(xr)),
                                      MulLong(EvenWords(ci), EvenWords(xi)));
  const int64x2_t re_odd = vaddq_s64(MulLong(OddWords(cr), OddWords(xr)),
                                     MulLong(OddWords(ci), OddWords(xi)));
  const int64x2_t im_even = vsubq_s64(MulLong(EvenWords(cr), EvenWords(xi)),
                                      MulLong(EvenWords(ci), EvenWords(xr)));
  const int64x2_t im_odd = vsubq_s64(MulLong(OddWords(cr), OddWords(xi)),
                                     MulLong(OddWords(ci), OddWords(xr)));
  a.val[0] = vqaddq_s32(a.val[0], RoundSaturate(re_even, re_odd));
  a.val[1] = vqaddq_s32(a.val[1], RoundSaturate(im_even, im_odd));
  return a;
}

}  // namespace

void ConvolveBinsNeon(int32_t* acc, const int32_t* coef, const int32_t* x, int begin, int end) {
  for (int k = begin; k < end; k += 4)
    vst2q_s32(acc + 2 * k, Accumulate(vld2q_s32(acc + 2 * k), coef, x, k));
}

}  // namespace spectral
}  // namespace audiofx
