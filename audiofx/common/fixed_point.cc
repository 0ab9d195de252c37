/*
 * Computes levels, exponentials and gains in fixed point. An envelope becomes a Q28 level,
 * CurveGainQ15 turns the level's distance past a threshold into a log gain, and ExpQ31 turns that
 * into a gain by splitting it into whole nepers, looked up in the tables, and a short series
 * remainder.
 */
#include "audiofx/common/fixed_point.h"

namespace audiofx {
namespace fxp {

const int32_t kMinusKLn2Q28[12] = {
    0,          -186064426,  -372128852,  -558193278,  -744257704,  -930322130,
    -1116386556, -1302450982, -1488515408, -1674579834, -1860644260, -2046708686};

const int32_t kExpMinusKQ31[8] = {0x7FFFFFFF, 0x2F16AC6C, 0x1152AAA3, 0x065F6C32,
                                  0x02582AB7, 0x00DCC9FF, 0x00513947, 0x001DE16C};

namespace {
constexpr int32_t kOneThirdQ31 = 0x2AAAAAAA;
constexpr int32_t kOneTwelfthQ31 = 0x0AAAAAAA;
constexpr int32_t kOneQuarterQ31 = 0x20000000;
constexpr int32_t kOneHalfQ31 = 0x40000000;
constexpr int32_t kOneNeperQ28 = 1 << 28;
constexpr int32_t kHalfNeperQ28 = 1 << 27;
// e^-0.5 - 1 in Q31, used when the log gain is below -6.5 nepers.
constexpr int32_t kExpMinusHalfMinusOneQ31 = static_cast<int32_t>(0xCD555556u);
}  // namespace

int32_t LevelQ28(int32_t envelope) {
  int k = 0;
  // A non-positive envelope cannot reach 2^30 and so takes the floor level.
  int64_t normalised = envelope > 0 ? envelope : 0;
  // For an envelope of 2^29 one doubling gives k = 1 and x = −0.5, so the series (≈ −0.667) plus
  // −ln 2 approximates ln(1/4) ≈ −1.386.
  while (k < 10 && normalised < (int64_t{1} << 30)) {
    normalised <<= 1;
    ++k;
  }
  if (normalised < (int64_t{1} << 30)) return kMinusKLn2Q28[11];
  // m - 1 as Q31, in [-0.5, 0).
  const int32_t x = static_cast<int32_t>(normalised - (int64_t{1} << 31));
  const int32_t x2 = MulQ31(x, x);
  const int32_t x3 = MulQ31(x2, x);
  const int32_t series = x - (x2 >> 1) + MulQ31(x3, kOneThirdQ31);
  // Shifting by 3 turns the Q31 series into Q28.
  return kMinusKLn2Q28[k] + (series >> 3);
}

int32_t ExpQ31(int32_t h) {
  if (h > 0) h = 0;
  int k = 0;
  // For h = −1.2 nepers, k = 1 leaves −0.2, which is not below −0.5, so r = −0.2.
  while (k < 7 && static_cast<int64_t>(h) + static_cast<int64_t>(k) * kOneNeperQ28 < -kHalfNeperQ28)
    ++k;
  int32_t q;
  if (k == 7) {
    q = kExpMinusHalfMinusOneQ31;
  } else {
    // r in Q31 within [-0.5, 0]; e^r - 1 = ((r/12 + 1/4) r + 1/2) r * 2.
    const int32_t r = static_cast<int32_t>((static_cast<int64_t>(h) + int64_t{k} * kOneNeperQ28) * 8);
    int32_t p = MulQ31(r, kOneTwelfthQ31) + kOneQuarterQ31;
    p = MulQ31(p, r) + kOneHalfQ31;
    q = MulQ31(p, r) * 2;
  }
  const int32_t c = kExpMinusKQ31[k];
  // e^-k·(1 + q), written as c + c·q so that 1 is never formed in Q31.
  return c + MulQ31(c, q);
}

int16_t CurveGainQ15(int32_t level, int32_t upper, int16_t upper_slope, int32_t lower,
                     int16_t lower_slope) {
  int32_t h;
  if (level > upper) {
    // With slope −32768 (−1 in Q15), a level 1 neper above upper gives h = −1 neper.
    h = MulSlope(static_cast<int64_t>(level) - upper, upper_slope);
  } else if (level < lower) {
    h = MulSlope(static_cast<int64_t>(lower) - level, lower_slope);
  } else {
    // A level exactly on either threshold counts as between them.
    return 0x7FFF;
  }
  return static_cast<int16_t>(ExpQ31(h) >> 16);
}

}  // namespace fxp
}  // namespace audiofx
