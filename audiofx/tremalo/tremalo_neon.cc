// NEON form of tremalo's spectral multiply-accumulate. On ARM it uses the processor's
// NEON unit; on other hosts the same intrinsics compile through SIMDe. Only ARMv7 NEON
// intrinsics are used.
//
// Four bins run side by side, real and imaginary parts de-interleaved. The 16 x 32-bit
// products and their sums keep 64 bits (as the even and odd lanes, which maps onto the
// host's 64-bit operations without lane moves) until the rounding shift; saturation to
// 32 bits compares the high word with the sign of the low one.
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

#include "audiofx/tremalo/tremalo_kernels.h"

namespace audiofx {
namespace tremalo {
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

// (v + 0x8000) >> 16 of the even and odd pairs, saturated to 32 bits, as four lanes.
inline int32x4_t RoundSaturate(int64x2_t even, int64x2_t odd) {
  const int64x2_t bias = vdupq_n_s64(0x8000);
  const uint64x2_t e = vreinterpretq_u64_s64(vshrq_n_s64(vaddq_s64(even, bias), 16));
  const uint64x2_t o = vreinterpretq_u64_s64(vshrq_n_s64(vaddq_s64(odd, bias), 16));
  const uint64x2_t low_mask = vdupq_n_u64(0xFFFFFFFFu);
  const int32x4_t low = vreinterpretq_s32_u64(vbslq_u64(low_mask, e, vshlq_n_u64(o, 32)));
  const int32x4_t high = vreinterpretq_s32_u64(vbslq_u64(low_mask, vshrq_n_u64(e, 32), o));
  // The value fits 32 bits when its high word is the sign of its low word.
  const uint32x4_t fits = vceqq_s32(high, vshrq_n_s32(low, 31));
  const int32x4_t saturated = veorq_s32(vshrq_n_s32(high, 31), vdupq_n_s32(INT32_MAX));
  return vbslq_s32(fits, low, saturated);
}

}  // namespace

void ConvolveBinsNeon(int32_t* acc, const int32_t* coef, const int32_t* x, int begin, int end) {
  for (int k = begin; k < end; k += 4) {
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
    int32x4x2_t a = vld2q_s32(acc + 2 * k);
    a.val[0] = vqaddq_s32(a.val[0], RoundSaturate(re_even, re_odd));
    a.val[1] = vqaddq_s32(a.val[1], RoundSaturate(im_even, im_odd));
    vst2q_s32(acc + 2 * k, a);
  }
}

}  // namespace tremalo
}  // namespace audiofx
