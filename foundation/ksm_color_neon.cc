// NEON forms of the colour-conversion row kernels. On ARM they use the processor's
// NEON unit; on other hosts the same intrinsics compile through SIMDe, so the vector
// path is built and checked bit for bit against the portable kernel here. Only ARMv7
// NEON intrinsics are used.
#include <cstddef>
#include <cstdint>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#if defined(SIMDE_X86_SSSE3_NATIVE)
#include <tmmintrin.h>
#endif
#endif

#include "foundation/ksm_color_kernels.h"
#include "foundation/ksm_image.h"

namespace ksm {
namespace {

// Three channel planes of 16 pixels.
struct Planes {
  uint8x16_t c0, c1, c2;
};

#if !(defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(SIMDE_X86_SSSE3_NATIVE)
// SIMDe's vld3q_u8/vld4q_u8 gather byte by byte; on x86 the same de-interleave is a
// few SSSE3 byte shuffles (the result is the same).
struct Pick3Masks {
  alignas(16) int8_t m[3][3][16];  // [channel k][source vector a, b, c][lane]
};

// Lane j of channel k is byte k + 3 j of the 48-byte block a|b|c.
constexpr Pick3Masks MakePick3Masks() {
  Pick3Masks t{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 16; ++j) {
      const int at = k + 3 * j;
      for (int v = 0; v < 3; ++v) t.m[k][v][j] = at / 16 == v ? static_cast<int8_t>(at % 16) : -1;
    }
  return t;
}
constexpr Pick3Masks kPick3 = MakePick3Masks();

inline __m128i Pick3(__m128i a, __m128i b, __m128i c, int k) {
  const __m128i* m = reinterpret_cast<const __m128i*>(kPick3.m[k]);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(m)), _mm_shuffle_epi8(b, _mm_load_si128(m + 1))),
                      _mm_shuffle_epi8(c, _mm_load_si128(m + 2)));
}

template <int kBpp>
inline Planes Load(const uint8_t* p) {
  Planes out;
  if (kBpp == 3) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    out.c0 = simde_uint8x16_from_m128i(Pick3(a, b, c, 0));
    out.c1 = simde_uint8x16_from_m128i(Pick3(a, b, c, 1));
    out.c2 = simde_uint8x16_from_m128i(Pick3(a, b, c, 2));
  } else {
    const uint8x16x4_t v = vld4q_u8(p);
    out = {v.val[0], v.val[1], v.val[2]};
  }
  return out;
}
#else
template <int kBpp>
inline Planes Load(const uint8_t* p) {
  if (kBpp == 3) {
    const uint8x16x3_t v = vld3q_u8(p);
    return {v.val[0], v.val[1], v.val[2]};
  }
  const uint8x16x4_t v = vld4q_u8(p);
  return {v.val[0], v.val[1], v.val[2]};
}
#endif

// grey = (306 r + 601 g + 117 b + 512) >> 10, in 16-bit lanes: with A = r + 2 g and
// B = 50 r + 89 g + 117 b (at most 65280), the sum is 256 A + B + 512, and
// (256 A + B + 512) >> 10 = (64 A + (B >> 2) + 128) >> 8 because 256 A is a multiple
// of 4; 64 A + (B >> 2) + 128 is at most 65408, so no lane overflows.
inline uint8x8_t Gray8(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  uint16x8_t big = vmull_u8(r, vdup_n_u8(50));
  big = vmlal_u8(big, g, vdup_n_u8(89));
  big = vmlal_u8(big, b, vdup_n_u8(117));
  const uint16x8_t a = vaddw_u8(vaddl_u8(r, g), g);
  return vshrn_n_u16(vaddq_u16(vsraq_n_u16(vshlq_n_u16(a, 6), big, 2), vdupq_n_u16(128)), 8);
}

// Channel offsets: kR, kG, kB index the loaded planes (the first three bytes of
// every pixel for 3-byte orders; bytes 0..2 or 1..3 for 4-byte ones, shifted by kSkip).
template <int kBpp, int kR, int kG, int kB>
int GrayRow(const uint8_t* src, uint8_t* dst, int width) {
  constexpr int kSkip = (kR == 0 || kG == 0 || kB == 0) ? 0 : 1;  // ARGB, ABGR
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = src + kBpp * x;
    Planes pl;
    if (kSkip) {
      const uint8x16x4_t v = vld4q_u8(p);
      pl = {v.val[1], v.val[2], v.val[3]};
    } else {
      pl = Load<kBpp>(p);
    }
    const uint8x16_t planes[3] = {pl.c0, pl.c1, pl.c2};
    const uint8x16_t r = planes[kR - kSkip], g = planes[kG - kSkip], b = planes[kB - kSkip];
    vst1q_u8(dst + x, vcombine_u8(Gray8(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)),
                                  Gray8(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b))));
  }
  return x;
}

}  // namespace

int GrayRowNeon(int order, const uint8_t* src, uint8_t* dst, int width) {
  switch (order) {
    case KSM_ORDER_RGB: return GrayRow<3, 0, 1, 2>(src, dst, width);
    case KSM_ORDER_BGR: return GrayRow<3, 2, 1, 0>(src, dst, width);
    case KSM_ORDER_RGBA: return GrayRow<4, 0, 1, 2>(src, dst, width);
    case KSM_ORDER_BGRA: return GrayRow<4, 2, 1, 0>(src, dst, width);
    case KSM_ORDER_ARGB: return GrayRow<4, 1, 2, 3>(src, dst, width);
    case KSM_ORDER_ABGR: return GrayRow<4, 3, 2, 1>(src, dst, width);
    default: return 0;
  }
}

}  // namespace ksm
