// Fixed-point arithmetic shared by the level-driven blocks of the effect chain (the
// normaliser, the alc limiter and the band limiters of the equaliser): Q31 products, the
// peak envelope follower, the natural logarithm of an envelope in Q28 and the gain curve
// that maps a level to a Q15 gain through a table-assisted exponential.
//
// Units: samples and envelopes are Q31 of full scale; levels and log gains are natural
// logarithms (nepers) in Q28; slopes are Q15; gains are Q15 (0x7FFF = unity).
#ifndef AUDIOFX_COMMON_FIXED_POINT_H_
#define AUDIOFX_COMMON_FIXED_POINT_H_

#include <stdint.h>

namespace audiofx {
namespace fxp {

// -k ln 2 in Q28 for k = 0..11 (the step is 186064426).
extern const int32_t kMinusKLn2Q28[12];
// e^-k in Q31 for k = 0..7 (the first entry is 0x7FFFFFFF).
extern const int32_t kExpMinusKQ31[8];

inline int32_t SaturateToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline int16_t SaturateToInt16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

inline int32_t AddSaturate(int32_t a, int32_t b) {
  return SaturateToInt32(static_cast<int64_t>(a) + b);
}

// |v| with |INT32_MIN| taken as INT32_MAX: negating INT32_MIN overflows, and a
// full-scale negative peak must not read as a negative one the limiters ignore.
inline int32_t AbsSaturate(int32_t v) {
  if (v == INT32_MIN) return INT32_MAX;
  return v < 0 ? -v : v;
}

// Q31 product: (a * b) >> 32, doubled. The one product that would overflow
// (INT32_MIN squared) saturates.
inline int32_t MulQ31(int32_t a, int32_t b) {
  return SaturateToInt32(((static_cast<int64_t>(a) * b) >> 32) * 2);
}

// Level difference (Q28) times a Q15 slope: (a * s) >> 16, doubled, saturated.
inline int32_t MulSlope(int64_t a, int16_t s) { return SaturateToInt32(((a * s) >> 16) * 2); }

// Sample times a Q15 gain: (x * g) >> 16, doubled; cannot overflow.
inline int32_t ApplyGainQ15(int32_t x, int16_t g) {
  return static_cast<int32_t>(((static_cast<int64_t>(x) * g) >> 16) * 2);
}

// One step of the peak follower: rises towards a louder peak by `attack` of the gap,
// otherwise decays by `release` (both Q31). The rise saturates instead of wrapping.
inline int32_t FollowEnvelope(int32_t envelope, int32_t peak, int32_t attack, int32_t release) {
  if (peak > envelope) return AddSaturate(envelope, MulQ31(peak - envelope, attack));
  return MulQ31(envelope, release);
}

// ln(envelope / 2^31) in Q28. The envelope is doubled k = 0..10 times into [2^30, 2^31)
// and ln of the mantissa m is approximated by x - x^2/2 + x^3/3 with x = m - 1; an
// envelope that ten doublings do not bring up (below 2^20) is taken as 2^-11 (the
// mantissa term is 0), so the level floors at -11 ln 2 (about -66 dB).
int32_t LevelQ28(int32_t envelope);

// e^h for a log gain h <= 0 in Q28, as a Q31 value: whole nepers k = 0..6 are added until
// h + k >= -0.5, the rest r is expanded as r + r^2/2 + r^3/6 and the result is
// e^-k (1 + that). Below -6.5 nepers, k = 7 and r = -0.5 (e^r - 1 taken as 0xCD555556),
// so the smallest result is about e^-7.5. A positive h is taken as 0.
int32_t ExpQ31(int32_t h);

// The static gain curve: above `upper` the log gain is (level - upper) * upper_slope,
// below `lower` it is (lower - level) * lower_slope, in between the gain is unity
// (0x7FFF). Returns the Q15 gain (the upper half of ExpQ31).
int16_t CurveGainQ15(int32_t level, int32_t upper, int16_t upper_slope, int32_t lower,
                     int16_t lower_slope);

}  // namespace fxp
}  // namespace audiofx

#endif  // AUDIOFX_COMMON_FIXED_POINT_H_
