// The shared level arithmetic against double-precision ln and exp, and the gain curve.
#include <gtest/gtest.h>

#include <cmath>

#include "audiofx/common/fixed_point.h"

namespace {

using namespace audiofx::fxp;

constexpr double kQ28 = 268435456.0;
constexpr double kQ31 = 2147483648.0;

TEST(FixedPoint, LevelFollowsNaturalLogAndFloorsAtElevenOctaves) {
  // The cubic series on a mantissa in [0.5, 1) is off by at most 0.026 neper (0.23 dB).
  for (double e = 1.0; e > std::ldexp(1.0, -11); e *= 0.93) {
    const int32_t env = static_cast<int32_t>(std::min(e * kQ31, 2147483647.0));
    EXPECT_NEAR(LevelQ28(env) / kQ28, std::log(env / kQ31), 0.027) << e;
  }
  const double floor = -11 * 186064426 / kQ28;
  for (int32_t env : {0, -5, 1, 1000, (1 << 20) - 1}) EXPECT_NEAR(LevelQ28(env) / kQ28, floor, 1e-9);
  EXPECT_NEAR(LevelQ28(1 << 20) / kQ28, std::log(std::ldexp(1.0, -11)), 0.027);
  // Full scale: x = -2^-31, whose square is 0 as a Q31 product, and -1 >> 3 is -1.
  EXPECT_EQ(LevelQ28(INT32_MAX), -1);
  // Exactly 2^30 needs no doubling: x = -1/2, x - x^2/2 + x^3/3 = -2/3 (1/3 as 0x2AAAAAAA,
  // the products truncated); one below takes a doubling and lands just under -ln 2.
  EXPECT_NEAR(LevelQ28(1 << 30), -2.0 / 3 * kQ28, 1);
  EXPECT_EQ(LevelQ28((1 << 30) - 1), -186064426 - 1);
  // 2^20 takes the tenth doubling (mantissa 1/2), one below takes the floor.
  EXPECT_NEAR(LevelQ28(1 << 20), -10 * 186064426 - 2.0 / 3 * kQ28, 1);
  EXPECT_EQ(LevelQ28((1 << 20) - 1), -11 * 186064426);
}

// e^-k (1 + q) with q = r + r^2/2 + r^3/6 for the remainder r in [-1/2, 0], in Q31.
double ExpSeriesQ31(int k, double r) {
  return kExpMinusKQ31[k] * (1 + ((r / 12 + 0.25) * r + 0.5) * r * 2);
}

TEST(FixedPoint, ExpTakesWholeNepersUntilTheRestReachesMinusOneHalf) {
  // -1/2 itself is reached without a whole neper; just below takes one (r = +1/2 - 2^-28).
  EXPECT_NEAR(ExpQ31(-(1 << 27)), ExpSeriesQ31(0, -0.5), 4);
  EXPECT_NEAR(ExpQ31(-(1 << 27) - 1), ExpSeriesQ31(1, 0.5 - 8 / kQ31), 4);
  // -6.5 nepers is the last that six whole nepers reach; below it k = 7 and e^r - 1 is
  // the fixed 0xCD555556.
  const int32_t minus_six_and_a_half = -13 * (1 << 27);
  EXPECT_NEAR(ExpQ31(minus_six_and_a_half), ExpSeriesQ31(6, -0.5), 2);
  const double floor = kExpMinusKQ31[7] * (1 + static_cast<int32_t>(0xCD555556u) / kQ31);
  EXPECT_NEAR(ExpQ31(minus_six_and_a_half - 1), floor, 1);
  EXPECT_NEAR(ExpQ31(INT32_MIN), floor, 1);
  EXPECT_EQ(kExpMinusKQ31[7], 0x001DE16C);
}

TEST(FixedPoint, ExpMatchesWithinSeriesErrorAndFloorsNearMinusSevenAndAHalf) {
  for (double h = 0; h >= -6.5; h -= 0.0371) {
    const double got = ExpQ31(static_cast<int32_t>(h * kQ28)) / kQ31;
    EXPECT_NEAR(got / std::exp(h), 1.0, 0.005) << h;
  }
  EXPECT_EQ(ExpQ31(0), 0x7FFFFFFF);
  EXPECT_EQ(ExpQ31(1 << 28), 0x7FFFFFFF);  // positive log gains are taken as unity
  const double floor = ExpQ31(INT32_MIN) / kQ31;
  EXPECT_NEAR(std::log(floor), -7.5, 0.01);
  EXPECT_EQ(ExpQ31(static_cast<int32_t>(-7.0 * kQ28)), ExpQ31(INT32_MIN));
}

TEST(FixedPoint, GainCurveCompressesAboveExpandsBelowAndPassesBetween) {
  const int32_t upper = static_cast<int32_t>(0xD77978FD), lower = static_cast<int32_t>(0xD5A1E737);
  const int16_t us = -19661, ls = -13926;
  const int32_t between = upper - (upper - lower) / 2;
  EXPECT_EQ(CurveGainQ15(between, upper, us, lower, ls), 0x7FFF);
  EXPECT_EQ(CurveGainQ15(upper, upper, us, lower, ls), 0x7FFF);
  // 0 nepers: 0.6 of the excess above -22 dB is taken off.
  const double g0 = CurveGainQ15(0, upper, us, lower, ls) / 32768.0;
  EXPECT_NEAR(20 * std::log10(g0), -0.6 * 22.0, 0.15);
  // -40 dB: 0.425 of the shortfall below -23 dB is taken off.
  const int32_t minus40 = static_cast<int32_t>(std::log(std::pow(10.0, -2.0)) * kQ28);
  const double g40 = CurveGainQ15(minus40, upper, us, lower, ls) / 32768.0;
  EXPECT_NEAR(20 * std::log10(g40), -0.425 * 17.0, 0.15);
  // A limiter (slope -1, no expansion) holds any level to the threshold.
  const int32_t limit = -8017 * 65536;
  const int32_t level = static_cast<int32_t>(-0.2 * kQ28);
  const double gl = CurveGainQ15(level, limit, -32768, INT32_MIN, 0) / 32768.0;
  EXPECT_NEAR(std::log(gl), limit / kQ28 - level / kQ28, 0.01);
}

TEST(FixedPoint, EnvelopeRisesByAttackAndDecaysByRelease) {
  const int32_t attack = 0x021D9B7E, release = 0x7FFF513D;
  int32_t env = 0;
  env = FollowEnvelope(env, INT32_MAX, attack, release);
  EXPECT_NEAR(env / kQ31, attack / kQ31, 1e-8);
  env = FollowEnvelope(1 << 30, 0, attack, release);
  EXPECT_NEAR(env / kQ31, 0.5 * release / kQ31, 1e-8);
  // A peak equal to the envelope is not above it: the envelope decays.
  EXPECT_EQ(FollowEnvelope(1 << 30, 1 << 30, attack, release),
            ((int64_t{1} << 30) * release >> 32) * 2);
  EXPECT_EQ(AbsSaturate(INT32_MIN), INT32_MAX);
  EXPECT_EQ(MulQ31(INT32_MIN, INT32_MIN), INT32_MAX);
}

}  // namespace
