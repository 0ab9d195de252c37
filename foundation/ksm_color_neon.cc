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

// Tests build this file a second time with KSM_COLOR_NEON_GENERIC defined: the x86
// shortcuts off, so that the loads ARM runs (vld3q/vld4q) are checked here too.
#ifdef KSM_COLOR_NEON_GENERIC
#define KSM_COLOR_NEON_NS ksm_generic
#else
#define KSM_COLOR_NEON_NS ksm
#endif

namespace KSM_COLOR_NEON_NS {
namespace {

// Channel planes of 16 pixels (c3 only for 4-byte pixels).
struct Planes {
  uint8x16_t c0, c1, c2, c3;
};

#if !(defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(SIMDE_X86_SSSE3_NATIVE) && \
    !defined(KSM_COLOR_NEON_GENERIC)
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

// The same for the grey kernel, straight into 16-bit lanes: for 8 pixels (24 bytes),
// lane j of channel k is byte k + 3 j, taken from the first 16 bytes (window 0) or from
// bytes 8..23 (window 1), zero-extended.
struct Widen3Masks {
  alignas(16) int8_t m[3][2][16];  // [channel k][window][byte]
};

constexpr Widen3Masks MakeWiden3Masks() {
  Widen3Masks t{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 8; ++j) {
      const int at = k + 3 * j;
      t.m[k][0][2 * j] = at < 16 ? static_cast<int8_t>(at) : -1;
      t.m[k][1][2 * j] = at < 16 ? -1 : static_cast<int8_t>(at - 8);
      t.m[k][0][2 * j + 1] = t.m[k][1][2 * j + 1] = -1;
    }
  return t;
}
constexpr Widen3Masks kWiden3 = MakeWiden3Masks();

// Channel k of 8 pixels at p, one sample per 16-bit lane.
inline uint16x8_t Widen3(__m128i w0, __m128i w1, int k) {
  const __m128i* m = reinterpret_cast<const __m128i*>(kWiden3.m[k]);
  return simde_uint16x8_from_m128i(
      _mm_or_si128(_mm_shuffle_epi8(w0, _mm_load_si128(m)), _mm_shuffle_epi8(w1, _mm_load_si128(m + 1))));
}
#define KSM_X86_WIDEN3 1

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
    const __m128i m = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    // Each vector: bytes 0..3 of its four pixels grouped by channel; then a 4x4 transpose of words.
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), m);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), m);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), m);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), m);
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    out.c0 = simde_uint8x16_from_m128i(_mm_unpacklo_epi64(ab0, cd0));
    out.c1 = simde_uint8x16_from_m128i(_mm_unpackhi_epi64(ab0, cd0));
    out.c2 = simde_uint8x16_from_m128i(_mm_unpacklo_epi64(ab1, cd1));
    out.c3 = simde_uint8x16_from_m128i(_mm_unpackhi_epi64(ab1, cd1));
  }
  return out;
}
#else
template <int kBpp>
inline Planes Load(const uint8_t* p) {
  if (kBpp == 3) {
    const uint8x16x3_t v = vld3q_u8(p);
    return {v.val[0], v.val[1], v.val[2], v.val[2]};
  }
  const uint8x16x4_t v = vld4q_u8(p);
  return {v.val[0], v.val[1], v.val[2], v.val[3]};
}
#endif

// grey = (306 r + 601 g + 117 b + 512) >> 10, in 16-bit lanes: with A = r + 2 g and
// B = 50 r + 89 g + 117 b (at most 65280), the sum is 256 A + B + 512, and
// (256 A + B + 512) >> 10 = (64 A + (B >> 2) + 128) >> 8 because 256 A is a multiple
// of 4; 64 A + (B >> 2) + 128 is at most 65408, so no lane overflows.
// r, g, b hold one 8-bit sample in each 16-bit lane.
struct GrayWeights {
  uint16x8_t r, g, b, half;
};

inline GrayWeights MakeGrayWeights() {
  GrayWeights w{vdupq_n_u16(50), vdupq_n_u16(89), vdupq_n_u16(117), vdupq_n_u16(128)};
#if !(defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(SIMDE_X86_SSE2_NATIVE) && defined(__GNUC__)
  // Left as constants, the multiplies become chains of shifts and adds on x86, which
  // cost more than one multiply each; hiding the values keeps the multiplies.
  __asm__("" : "+x"(w.r), "+x"(w.g), "+x"(w.b));
#endif
  return w;
}

inline uint16x8_t Gray16(const GrayWeights& w, uint16x8_t r, uint16x8_t g, uint16x8_t b) {
  uint16x8_t big = vmulq_u16(r, w.r);
  big = vmlaq_u16(big, g, w.g);
  big = vmlaq_u16(big, b, w.b);
  const uint16x8_t a = vaddq_u16(vaddq_u16(r, g), g);
  return vshrq_n_u16(vaddq_u16(vsraq_n_u16(vshlq_n_u16(a, 6), big, 2), w.half), 8);
}

// 16 pixels: the even ones from the low byte of each 16-bit lane, the odd ones from
// the high byte, and the two results (each at most 255) put back together.
inline uint8x16_t Gray(const GrayWeights& w, uint8x16_t r8, uint8x16_t g8, uint8x16_t b8) {
  const uint16x8_t r = vreinterpretq_u16_u8(r8), g = vreinterpretq_u16_u8(g8), b = vreinterpretq_u16_u8(b8);
  const uint16x8_t low = vdupq_n_u16(0xFF);
  const uint16x8_t even = Gray16(w, vandq_u16(r, low), vandq_u16(g, low), vandq_u16(b, low));
  const uint16x8_t odd = Gray16(w, vshrq_n_u16(r, 8), vshrq_n_u16(g, 8), vshrq_n_u16(b, 8));
  return vreinterpretq_u8_u16(vorrq_u16(even, vshlq_n_u16(odd, 8)));
}

template <int kBpp, int kR, int kG, int kB>
int GrayRow(const uint8_t* src, uint8_t* dst, int width) {
  const GrayWeights w = MakeGrayWeights();
  int x = 0;
#ifdef KSM_X86_WIDEN3
  if (kBpp == 3) {
    for (; x + 16 <= width; x += 16) {
      const uint8_t* p = src + 3 * x;
      uint16x8_t grey[2];
      for (int h = 0; h < 2; ++h) {
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24 * h));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24 * h + 8));
        grey[h] = Gray16(w, Widen3(w0, w1, kR), Widen3(w0, w1, kG), Widen3(w0, w1, kB));
      }
      // Pixels 0..7 and 8..15, each at most 255.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                       _mm_packus_epi16(simde_uint16x8_to_m128i(grey[0]), simde_uint16x8_to_m128i(grey[1])));
    }
    return x;
  }
#endif
  for (; x + 16 <= width; x += 16) {
    const Planes pl = Load<kBpp>(src + kBpp * x);
    const uint8x16_t planes[4] = {pl.c0, pl.c1, pl.c2, pl.c3};
    vst1q_u8(dst + x, Gray(w, planes[kR], planes[kG], planes[kB]));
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

}  // namespace KSM_COLOR_NEON_NS
