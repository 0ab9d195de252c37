// The upmix state, shared by the portable and the vector forms of the per-frame matrix.
// It holds no pointer: the rate row and the matrices are named by index.
#pragma once

#include <cstdint>

#include "audiofx/hxv/hxv_stages.h"
#include "audiofx/hxv/hxv_tables.h"

namespace audiofx {
namespace hxv {

constexpr int kRingFloats = 4096;

struct UpmixState {
  int32_t state;       // 1 after init, 2 after set, 3 while processing
  float m[8];          // current matrix, columns a0 a1 d0 d1 b0 b1 c0 c1
  float g[5];          // steering gains g0..g4
  float env_t[4];      // envelopes of Lt, Rt, Ct, St
  float env_1[4];      // envelopes of L1, R1, S1 (fourth unused)
  // Steering part.
  int32_t rate_index;  // row of hxv_upmix_rows
  float fast[5];       // f0..f3, f4
  float slow[5];       // s0..s3, s4
  // Processing part.
  float shelf[5];      // surround shelf {k0..k4}
  float p_hist[2][4];  // per channel {x1, x2, y1, y2}
  float q_hist[2][4];
  float shelf_hist[2][4];
  float lf_hist[4];
  int32_t ring_index;  // in floats
  int32_t ring_length; // 2 x delay floats
  float ring[kRingFloats];
};
static_assert(sizeof(UpmixState) <= HXV_UPMIX_WORK_SIZE, "upmix state fits its area");

constexpr float kInvFullScale = 4.656612873077393e-10f;  // 2^-31
constexpr float kRootHalf = 0.70710677f;

// Q31 of a float in [-1, 1): NaN gives 0, anything beyond the range saturates (converting
// an out-of-range or NaN float to an integer is undefined). The vector
// form's conversion (round towards zero, saturating, NaN to 0) gives the same words.
inline int32_t ToQ31(float v) {
  const float s = v * 2147483648.0f;
  if (s != s) return 0;
  if (s >= 2147483648.0f) return INT32_MAX;
  if (s <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(s);
}

// y = k0 y1 + k1 y2 + k2 x1 + k3 x2 + k4 x, summed left to right; h = {x1, x2, y1, y2}.
inline float Biquad(const float* k, float* h, float x) {
  const float y = k[0] * h[2] + k[1] * h[3] + k[2] * h[0] + k[3] * h[1] + k[4] * x;
  h[1] = h[0];
  h[0] = x;
  h[3] = h[2];
  h[2] = y;
  return y;
}

}  // namespace hxv
}  // namespace audiofx
