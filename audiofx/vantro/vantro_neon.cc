// NEON forms of vantro's primitives. On ARM they use the processor's NEON unit; on other
// hosts the same intrinsics compile through SIMDe. Only ARMv7 NEON intrinsics are used.
//
// Samples go four to a vector; each 32 x 32-bit product keeps 64 bits (vmull_s32 on the
// low and high halves) until the narrowing shift, which saturates (vqmovn_s64). 64-bit
// sums wrap like the portable form's (unsigned lane adds). Groups that do not fill a vector, or that would
// cross a ring's end, take the scalar steps, which do the same arithmetic.
#include <cstdint>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#include "audiofx/vantro/vantro_kernels.h"

namespace audiofx {
namespace vantro {
namespace {

inline int32_t Sat32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline int64_t Mul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }
inline int64_t Sum(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// a + b in 64-bit lanes, wrapping (an unsigned add, so that SIMDe's portable form has no
// signed overflow either).
inline int64x2_t AddWrap(int64x2_t a, int64x2_t b) {
  return vreinterpretq_s64_u64(vaddq_u64(vreinterpretq_u64_s64(a), vreinterpretq_u64_s64(b)));
}
inline int64x2_t MulAcc(int64x2_t acc, int32x2_t a, int32x2_t b) { return AddWrap(acc, vmull_s32(a, b)); }

// (v * k) >> shift of four lanes, saturated to 32 bits.
template <int kShift>
inline int32x4_t MulShift(int32x4_t v, int32x2_t k) {
  const int64x2_t lo = vshrq_n_s64(vmull_s32(vget_low_s32(v), k), kShift);
  const int64x2_t hi = vshrq_n_s64(vmull_s32(vget_high_s32(v), k), kShift);
  return vcombine_s32(vqmovn_s64(lo), vqmovn_s64(hi));
}

// (a * ka + b * kb) >> 29 of four lanes, saturated.
inline int32x4_t MulAdd2(int32x4_t a, int32x4_t b, int32x2_t ka, int32x2_t kb) {
  const int64x2_t lo = MulAcc(vmull_s32(vget_low_s32(a), ka), vget_low_s32(b), kb);
  const int64x2_t hi = MulAcc(vmull_s32(vget_high_s32(a), ka), vget_high_s32(b), kb);
  return vcombine_s32(vqmovn_s64(vshrq_n_s64(lo, 29)), vqmovn_s64(vshrq_n_s64(hi, 29)));
}

void Scale(const int32_t* in, int32_t k, int32_t* out, int n) {
  const int32x2_t kk = vdup_n_s32(k);
  int i = 0;
  for (; i + 4 <= n; i += 4) vst1q_s32(out + i, MulShift<29>(vld1q_s32(in + i), kk));
  for (; i < n; ++i) out[i] = Sat32(Mul(in[i], k) >> 29);
}

void ScaleAdd(const int32_t* a, const int32_t* b, int32_t k, int32_t* out, int n) {
  const int32x2_t kk = vdup_n_s32(k);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    vst1q_s32(out + i, vqaddq_s32(vld1q_s32(a + i), MulShift<29>(vld1q_s32(b + i), kk)));
  for (; i < n; ++i) out[i] = Sat32(static_cast<int64_t>(a[i]) + Sat32(Mul(b[i], k) >> 29));
}

void ScaleAdd2(const int32_t* a, const int32_t* b, int32_t ka, int32_t kb, int32_t* out, int n) {
  const int32x2_t va = vdup_n_s32(ka), vb = vdup_n_s32(kb);
  int i = 0;
  for (; i + 4 <= n; i += 4) vst1q_s32(out + i, MulAdd2(vld1q_s32(a + i), vld1q_s32(b + i), va, vb));
  for (; i < n; ++i) out[i] = Sat32(Sum(Mul(a[i], ka), Mul(b[i], kb)) >> 29);
}

void Mix(int32_t* a, int32_t* b, int32_t k0, int32_t k1, int32_t k2, int32_t k3, int n) {
  const int32x2_t v0 = vdup_n_s32(k0), v1 = vdup_n_s32(k1), v2 = vdup_n_s32(k2), v3 = vdup_n_s32(k3);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t x = vld1q_s32(a + i), y = vld1q_s32(b + i);
    vst1q_s32(a + i, MulAdd2(x, y, v0, v1));
    vst1q_s32(b + i, MulAdd2(x, y, v2, v3));
  }
  for (; i < n; ++i) {
    const int32_t x = a[i], y = b[i];
    a[i] = Sat32(Sum(Mul(x, k0), Mul(y, k1)) >> 29);
    b[i] = Sat32(Sum(Mul(x, k2), Mul(y, k3)) >> 29);
  }
}

void Output(const int32_t* in, int32_t k, int32_t* out, int n) {
  const int32x2_t kk = vdup_n_s32(k);
  int i = 0;
  for (; i + 4 <= n; i += 4) vst1q_s32(out + i, MulShift<27>(vld1q_s32(in + i), kk));
  for (; i < n; ++i) out[i] = Sat32(Mul(in[i], k) >> 27);
}

// Four taps per step into two 64-bit lane pairs; a tap count that is not a multiple of
// four finishes with scalar products.
void FirDot(const int32_t* x, const int32_t* reversed, int taps, int32_t* out, int n) {
  const int vector_taps = taps & ~3;
  for (int i = 0; i < n; ++i) {
    int64x2_t acc0 = vdupq_n_s64(0), acc1 = vdupq_n_s64(0);
    for (int j = 0; j < vector_taps; j += 4) {
      const int32x4_t c = vld1q_s32(reversed + j);
      const int32x4_t v = vld1q_s32(x + i + j);
      acc0 = MulAcc(acc0, vget_low_s32(c), vget_low_s32(v));
      acc1 = MulAcc(acc1, vget_high_s32(c), vget_high_s32(v));
    }
    const int64x2_t s = AddWrap(acc0, acc1);
    int64_t acc = Sum(vgetq_lane_s64(s, 0), vgetq_lane_s64(s, 1));
    for (int j = vector_taps; j < taps; ++j) acc = Sum(acc, Mul(reversed[j], x[i + j]));
    out[i] = Sat32(acc >> 29);
  }
}

// The recursion runs sample by sample; the five products of a sample are formed two by
// two: {b0, b1} x {x, x1} and {b2, a1} x {x2, y1}, then a2 y2.
void Biquad(vantro_biquad* q, const int32_t* in, int32_t* out, int n) {
  const int32x2_t k01 = vset_lane_s32(q->b1, vdup_n_s32(q->b0), 1);
  const int32x2_t k23 = vset_lane_s32(q->a1, vdup_n_s32(q->b2), 1);
  const int32_t a2 = q->a2;
  int32_t x1 = q->x1, x2 = q->x2, y1 = q->y1, y2 = q->y2;
  for (int i = 0; i < n; ++i) {
    const int32_t x = in[i];
    const int32x2_t v01 = vset_lane_s32(x1, vdup_n_s32(x), 1);
    const int32x2_t v23 = vset_lane_s32(y1, vdup_n_s32(x2), 1);
    const int64x2_t p = MulAcc(vmull_s32(k01, v01), k23, v23);
    const int64_t acc = Sum(Sum(vgetq_lane_s64(p, 0), vgetq_lane_s64(p, 1)), Mul(a2, y2));
    const int32_t y = Sat32(acc >> 29);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  q->x1 = x1;
  q->x2 = x2;
  q->y1 = y1;
  q->y2 = y2;
}

// Exchanges four (or two) samples with the ring at once while the group stays inside
// the ring; lengths that are multiples of four (two) never leave a scalar step.
void Delay(int32_t* buffer, vantro_delay* line, int n) {
  const int length = line->length;
  if (length <= 0 || line->ring == nullptr) return;
  int32_t* ring = line->ring;
  int pos = line->position;
  int i = 0;
  const int group = (length % 4 == 0) ? 4 : (length % 2 == 0) ? 2 : 1;
  while (i < n) {
    if (group == 4 && i + 4 <= n && pos + 4 <= length) {
      const int32x4_t t = vld1q_s32(ring + pos);
      vst1q_s32(ring + pos, vld1q_s32(buffer + i));
      vst1q_s32(buffer + i, t);
      i += 4;
      pos += 4;
    } else if (group >= 2 && i + 2 <= n && pos + 2 <= length) {
      const int32x2_t t = vld1_s32(ring + pos);
      vst1_s32(ring + pos, vld1_s32(buffer + i));
      vst1_s32(buffer + i, t);
      i += 2;
      pos += 2;
    } else {
      const int32_t t = ring[pos];
      ring[pos] = buffer[i];
      buffer[i] = t;
      ++i;
      ++pos;
    }
    if (pos == length) pos = 0;
  }
  line->position = pos;
}

// round(c e) of four lanes: the 64-bit product moved half a step towards zero, then
// shifted by 29 and saturated. The sign of the product is the product of the factors'
// signs, so it comes from 32-bit compares.
inline int32x4_t RoundProduct(int32x4_t c, int32x4_t e) {
  const int32x4_t zero = vdupq_n_s32(0);
  const int32x4_t sc = vsubq_s32(vreinterpretq_s32_u32(vcltq_s32(c, zero)), vreinterpretq_s32_u32(vcgtq_s32(c, zero)));
  const int32x4_t se = vsubq_s32(vreinterpretq_s32_u32(vcltq_s32(e, zero)), vreinterpretq_s32_u32(vcgtq_s32(e, zero)));
  const int32x4_t sign = vmulq_s32(sc, se);  // -1, 0 or 1
  const int64x2_t lo = vsubq_s64(vmull_s32(vget_low_s32(c), vget_low_s32(e)),
                                 vshlq_n_s64(vmovl_s32(vget_low_s32(sign)), 28));
  const int64x2_t hi = vsubq_s64(vmull_s32(vget_high_s32(c), vget_high_s32(e)),
                                 vshlq_n_s64(vmovl_s32(vget_high_s32(sign)), 28));
  return vcombine_s32(vqmovn_s64(vshrq_n_s64(lo, 29)), vqmovn_s64(vshrq_n_s64(hi, 29)));
}

inline int64_t RoundQ29(int64_t p) {
  if (p > 0) return (p - (int64_t{1} << 28)) >> 29;
  if (p < 0) return (p + (int64_t{1} << 28)) >> 29;
  return 0;
}

// A length of at least 4 means the four values read for a group were all written before
// the group: writes trail the reads by one place.
void Apd(const int32_t* in, int32_t* out, vantro_apd* s, int n) {
  const int size = s->length + 1;
  int rd = static_cast<int>(s->read - s->ring);
  int wr = static_cast<int>(s->write - s->ring);
  const int32x4_t c = vdupq_n_s32(s->feedback), h = vdupq_n_s32(s->feedforward);
  int i = 0;
  if (s->length >= 4) {
    for (; i + 4 <= n; i += 4) {
      int32_t e[4], w[4];
      for (int j = 0; j < 4; ++j) e[j] = s->ring[(rd + j) % size];
      const int32x4_t ev = vld1q_s32(e);
      const int32x4_t wv = vqsubq_s32(vld1q_s32(in + i), RoundProduct(c, ev));
      vst1q_s32(w, wv);
      for (int j = 0; j < 4; ++j) s->ring[(wr + j) % size] = w[j];
      vst1q_s32(out + i, vqaddq_s32(ev, RoundProduct(h, wv)));
      rd = (rd + 4) % size;
      wr = (wr + 4) % size;
    }
  }
  for (; i < n; ++i) {
    const int32_t e = s->ring[rd];
    const int32_t w = Sat32(static_cast<int64_t>(in[i]) - Sat32(RoundQ29(Mul(s->feedback, e))));
    s->ring[wr] = w;
    out[i] = Sat32(static_cast<int64_t>(e) + Sat32(RoundQ29(Mul(s->feedforward, w))));
    if (++rd == size) rd = 0;
    if (++wr == size) wr = 0;
  }
  s->read = s->ring + rd;
  s->write = s->ring + wr;
}

}  // namespace

const Kernels kNeon = {Scale, ScaleAdd, ScaleAdd2, Mix, Output, FirDot, Biquad, Delay, Apd};

}  // namespace vantro
}  // namespace audiofx
