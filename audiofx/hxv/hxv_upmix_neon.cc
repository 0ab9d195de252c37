// Vector form of the upmix's per-frame matrix (four frames). On ARM it uses NEON; on other
// hosts the same intrinsics compile through SIMDe. It keeps the portable form's order of
// float operations, so the words are identical: the matrix, the conversions and the
// surround write run across the four frames; the recurrences (detector filters, shelf,
// envelopes) run frame by frame with the channels or envelopes side by side in lanes.
#include <cmath>
#include <cstdint>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#include "audiofx/hxv/hxv_stages.h"
#include "audiofx/hxv/hxv_upmix_state.h"

namespace {

using audiofx::hxv::Biquad;
using audiofx::hxv::kInvFullScale;
using audiofx::hxv::kRootHalf;
using audiofx::hxv::UpmixState;

// Round towards zero with saturation; NaN gives 0 (the ARM conversion's rule, which the
// portable ToQ31 spells out).
inline int32x4_t ToQ31(float32x4_t v) {
  const float32x4_t s = vmulq_n_f32(v, 2147483648.0f);
  const uint32x4_t is_number = vceqq_f32(s, s);
  const uint32x4_t high = vcgeq_f32(s, vdupq_n_f32(2147483648.0f));
  const uint32x4_t low = vcleq_f32(s, vdupq_n_f32(-2147483648.0f));
  const float32x4_t inside = vbslq_f32(vorrq_u32(high, low), vdupq_n_f32(0.0f), s);
  int32x4_t r = vcvtq_s32_f32(vbslq_f32(is_number, inside, vdupq_n_f32(0.0f)));
  r = vbslq_s32(high, vdupq_n_s32(INT32_MAX), r);
  return vbslq_s32(low, vdupq_n_s32(INT32_MIN), r);
}

// y = k0 y1 + k1 y2 + k2 x1 + k3 x2 + k4 x per lane, left to right.
inline float32x4_t Biquad4(const float* k, float32x4_t* h, float32x4_t x) {
  float32x4_t y = vmulq_n_f32(h[2], k[0]);
  y = vaddq_f32(y, vmulq_n_f32(h[3], k[1]));
  y = vaddq_f32(y, vmulq_n_f32(h[0], k[2]));
  y = vaddq_f32(y, vmulq_n_f32(h[1], k[3]));
  y = vaddq_f32(y, vmulq_n_f32(x, k[4]));
  h[1] = h[0];
  h[0] = x;
  h[3] = h[2];
  h[2] = y;
  return y;
}

// Lanes {channel 0, channel 1, 0, 0} of a two-channel history {x1, x2, y1, y2}.
inline void LoadHistory(const float (*hist)[4], float32x4_t* h) {
  for (int j = 0; j < 4; ++j) {
    const float v[4] = {hist[0][j], hist[1][j], 0.0f, 0.0f};
    h[j] = vld1q_f32(v);
  }
}
inline void StoreHistory(float (*hist)[4], const float32x4_t* h) {
  for (int j = 0; j < 4; ++j) {
    hist[0][j] = vgetq_lane_f32(h[j], 0);
    hist[1][j] = vgetq_lane_f32(h[j], 1);
  }
}

}  // namespace

extern "C" void hxv_upmix_main_vector(void* state, const int32_t* in, int32_t* out) {
  auto* s = static_cast<UpmixState*>(state);
  const hxv_upmix_rate_row& row = hxv_upmix_rows[s->rate_index];
  const float* m = s->m;
  const int32x4x2_t lr_in = vld2q_s32(in);
  const float32x4_t L = vmulq_n_f32(vmulq_n_f32(vcvtq_f32_s32(lr_in.val[0]), kInvFullScale), kRootHalf);
  const float32x4_t R = vmulq_n_f32(vmulq_n_f32(vcvtq_f32_s32(lr_in.val[1]), kInvFullScale), kRootHalf);
  const float32x4_t A = vaddq_f32(vmulq_n_f32(L, m[0]), vmulq_n_f32(R, m[1]));
  const float32x4_t D = vaddq_f32(vmulq_n_f32(L, m[2]), vmulq_n_f32(R, m[3]));
  const float32x4_t B = vaddq_f32(vmulq_n_f32(L, m[4]), vmulq_n_f32(R, m[5]));
  const float32x4_t C = vaddq_f32(vmulq_n_f32(L, m[6]), vmulq_n_f32(R, m[7]));

  const float32x4_t lf_in = vmulq_n_f32(vaddq_f32(L, R), 0.15f);
  float lf_x[4], lf[4];
  vst1q_f32(lf_x, lf_in);
  for (int i = 0; i < 4; ++i) lf[i] = Biquad(row.r, s->lf_hist, lf_x[i]);

  float* ring = s->ring + s->ring_index;
  const float32x4x2_t sur = vld2q_f32(ring);
  int32x4_t o[6];
  o[0] = ToQ31(vmulq_n_f32(A, s->g[4]));
  o[1] = ToQ31(vmulq_n_f32(B, s->g[4]));
  o[2] = ToQ31(vmulq_n_f32(sur.val[0], 2.5f));
  o[3] = ToQ31(vmulq_n_f32(sur.val[1], 2.5f));
  o[4] = ToQ31(D);
  o[5] = ToQ31(vld1q_f32(lf));
  int32_t words[6][4];
  for (int c = 0; c < 6; ++c) vst1q_s32(words[c], o[c]);
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 6; ++c) out[6 * i + c] = words[c][i];

  float32x4x2_t w;
  w.val[0] = vaddq_f32(vmulq_n_f32(C, s->g[0]), vmulq_n_f32(A, s->g[2]));
  w.val[1] = vsubq_f32(vmulq_n_f32(C, s->g[1]), vmulq_n_f32(B, s->g[3]));
  vst2q_f32(ring, w);
  s->ring_index += 8;
  if (s->ring_index >= s->ring_length) s->ring_index = 0;

  float32x4_t h[4];
  LoadHistory(s->shelf_hist, h);
  for (int i = 0; i < 4; ++i) {
    const float v[4] = {ring[2 * i], ring[2 * i + 1], 0.0f, 0.0f};
    const float32x4_t y = Biquad4(s->shelf, h, vld1q_f32(v));
    ring[2 * i] = vgetq_lane_f32(y, 0);
    ring[2 * i + 1] = vgetq_lane_f32(y, 1);
  }
  StoreHistory(s->shelf_hist, h);

  float32x4_t ph[4], qh[4];
  LoadHistory(s->p_hist, ph);
  LoadHistory(s->q_hist, qh);
  float32x4_t env_t = vld1q_f32(s->env_t), env_1 = vld1q_f32(s->env_1);
  float a[4], b[4], c[4], l[4], r[4];
  vst1q_f32(a, A);
  vst1q_f32(b, B);
  vst1q_f32(c, C);
  vst1q_f32(l, L);
  vst1q_f32(r, R);
  for (int i = 0; i < 4; ++i) {
    const float u1[4] = {a[i], b[i], c[i], 0.0f};
    env_1 = vaddq_f32(vmulq_n_f32(env_1, row.s[1]), vmulq_n_f32(vabsq_f32(vld1q_f32(u1)), row.s[0]));
    const float x[4] = {l[i], r[i], 0.0f, 0.0f};
    const float32x4_t f = Biquad4(row.q, qh, Biquad4(row.p, ph, vld1q_f32(x)));
    const float lp = vgetq_lane_f32(f, 0), rp = vgetq_lane_f32(f, 1);
    const float ut[4] = {lp, rp, (lp + rp) * kRootHalf, (lp - rp) * kRootHalf};
    env_t = vaddq_f32(vmulq_n_f32(env_t, row.s[1]), vmulq_n_f32(vabsq_f32(vld1q_f32(ut)), row.s[0]));
  }
  StoreHistory(s->p_hist, ph);
  StoreHistory(s->q_hist, qh);
  vst1q_f32(s->env_t, env_t);
  float e1[4];
  vst1q_f32(e1, env_1);
  for (int i = 0; i < 3; ++i) s->env_1[i] = e1[i];
}
