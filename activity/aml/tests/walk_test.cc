// The walk detector and its rule: step counts and walking frequency on generated
// walks and runs, against the ground truth and a plain peak-counting pedometer; the
// frequency-search helpers; the double-precision step accumulator.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "activity/aml/am_alz_walk.h"
#include "activity/aml/am_intrfc_impl.h"
#include "drive_util.h"

namespace aml {
namespace {

using aml_test::Driver;
using aml_test::Sample16;
using aml_test::Seg;
using motion_trace::Activity;
using motion_trace::Carry;

struct GaitCase {
  Activity activity;
  Carry carry;
  double cadence;
  // The detector counts only while the largest per-axis acceleration variance over
  // 3 s exceeds 1.0 (m/s^2)^2. A slow walk with the phone in the hand stays below
  // that (on average its largest axis carries about 0.9), so it is not counted at all.
  bool belowVarianceGate;
};

struct GaitResult {
  int truth, library, pedometer;
  double steadySteps, steadyExpected;  // from 4 s after the start to the end
  double meanFreq;
  float maxVar;  // mean of the largest per-axis variance while walking
};

GaitResult RunGait(const GaitCase& c, std::uint64_t seed) {
  const double duration = 60;
  const motion_trace::Trace trace = aml_test::MakeTrace(
      {Seg(Activity::kStand, 6), Seg(c.activity, duration, c.cadence), Seg(Activity::kStand, 6)}, 50.0,
      c.carry, seed);
  const motion_trace::Episode& e = trace.truth.episodes[1];
  Driver d;
  GaitResult r{e.steps, 0, 0, 0, 0, 0, 0};
  int atSteady = -1, atEnd = -1;
  double freqSum = 0;
  int freqN = 0;
  d.run(aml_test::Resample(trace), [&](const Sample16& s) {
    int n = 0;
    d.lib()->getWalkStep(&n);
    if (atSteady < 0 && s.t >= e.start + 4.0) atSteady = n;
    if (atEnd < 0 && s.t >= e.end) atEnd = n;
    float f = 0;
    d.lib()->getWalkFreq(&f);
    if (s.t >= e.start + 6.0 && s.t < e.end - 2.0) {
      freqSum += f, ++freqN;
      float v = 0;
      d.lib()->dumpFeatVec(&v, 9);
      r.maxVar += v;
    }
  });
  d.lib()->getWalkStep(&r.library);
  r.pedometer = motion_trace::CountStepsByPeaks(trace.events, e.start, e.end);
  r.steadySteps = atEnd - atSteady;
  r.steadyExpected = e.steps * (duration - 4.0) / duration;
  r.meanFreq = freqN ? freqSum / freqN : 0;
  r.maxVar = freqN ? r.maxVar / freqN : 0;
  return r;
}

TEST(AmWalk, StepCountsAndFrequencyFollowTheGroundTruth) {
  const GaitCase cases[] = {
      {Activity::kWalk, Carry::kHand, 1.5, true},   {Activity::kWalk, Carry::kHand, 1.8, false},
      {Activity::kWalk, Carry::kHand, 2.1, false},  {Activity::kWalk, Carry::kPocket, 1.5, false},
      {Activity::kWalk, Carry::kPocket, 1.9, false}, {Activity::kWalk, Carry::kBag, 1.7, false},
      {Activity::kRun, Carry::kHand, 2.5, false},   {Activity::kRun, Carry::kPocket, 2.8, false},
      {Activity::kRun, Carry::kBag, 3.1, false},
  };
  std::printf("%-5s %-6s %7s %6s %8s %9s %8s %8s %8s %6s\n", "gait", "carry", "cadence", "truth", "library",
              "pedometer", "steady%", "freq", "freq%", "meanV");
  for (const GaitCase& c : cases) {
    const GaitResult r = RunGait(c, 31);
    const double steadyErr = 100.0 * (r.steadySteps - r.steadyExpected) / r.steadyExpected;
    const double freqErr = 100.0 * (r.meanFreq - c.cadence) / c.cadence;
    std::printf("%-5s %-6s %7.2f %6d %8d %9d %+7.1f%% %8.3f %+7.1f%% %6.2f\n",
                motion_trace::ActivityName(c.activity), motion_trace::CarryName(c.carry), c.cadence, r.truth,
                r.library, r.pedometer, steadyErr, r.meanFreq, freqErr, r.maxVar);
    const std::string what = std::string(motion_trace::CarryName(c.carry)) + " " + std::to_string(c.cadence);
    EXPECT_NEAR(r.pedometer, r.truth, 0.03 * r.truth + 1) << what;
    if (c.belowVarianceGate) {
      EXPECT_LT(r.maxVar, 1.0f) << what;
      EXPECT_LT(r.library, 0.1 * r.truth) << what;
      continue;
    }
    EXPECT_GT(r.maxVar, 1.0f) << what;
    EXPECT_NEAR(r.steadySteps, r.steadyExpected, 0.03 * r.steadyExpected) << what;
    EXPECT_NEAR(r.meanFreq, c.cadence, 0.03 * c.cadence) << what;
    // Over the whole episode only the first seconds, while the windows fill, are
    // missed; the last steps are counted as the windows empty after the end.
    EXPECT_LE(r.library, r.truth * 1.03 + 2) << what;
    EXPECT_GE(r.library, r.truth - 5 * c.cadence) << what;
  }
}

}  // namespace
}  // namespace aml

namespace aml {
namespace {

class WalkDetector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(walk_.allocMem(), 1);
    walk_.setSampRate(16.f);
    walk_.resetData();
    ASSERT_TRUE(acc_.alloc(3));
  }
  void push(float x, float y, float z, double t) {
    acc_[0] = x, acc_[1] = y, acc_[2] = z;
    walk_.pushSampData(acc_, t);
  }
  amAlzWalk walk_;
  amVector<float> acc_;
};

TEST_F(WalkDetector, PureTwoHertzSwingGivesTwoStepsPerSecond) {
  struct Case {
    float amplitude;
    float freq;  // expected walking frequency
  } cases[] = {{4.0f, 2.0f}, {1.2f, 0.0f} /* V = 0.72: below the gate */, {40.0f, 0.0f} /* V = 800 */};
  for (const Case& c : cases) {
    SetUp();
    int before = 0;
    float f = 0;
    for (int k = 0; k < 16 * 20; ++k) {
      const double t = 50.0 + k / 16.0;
      push(0.f, c.amplitude * std::sin(2.0 * M_PI * 2.0 * (t - 50.0)), 9.81f, t);
      if (k == 16 * 10) walk_.getWalkStep(before);
      if (k >= 16 * 10) {
        walk_.getWalkFreq(f);
        EXPECT_NEAR(f, c.freq, 0.05) << c.amplitude << " at " << k;
      }
    }
    int after = 0;
    walk_.getWalkStep(after);
    EXPECT_NEAR(after - before, c.freq * (20 - 10) - c.freq / 16, 1.0) << c.amplitude;
    if (c.freq > 0) {
      EXPECT_EQ(walk_.f_idAccelESACF(), 8u);
      // The detection low-pass (DC gain 1) has settled on V / 10 + 10 f.
      walk_.getWalkFreq(f);
      EXPECT_NEAR(walk_.getDetVal(), walk_.f_maxAccelVar() / 10.f + 10.f * f, 0.05f) << c.amplitude;
      // The ESACF is the summary autocorrelation without its negative part: a 2 Hz
      // swing's correlation is negative around the half period (lag 4).
      const float* e = walk_.esacf();
      for (unsigned k = 0; k < 48; ++k) EXPECT_GE(e[k], 0.f) << k;
      EXPECT_EQ(e[4], 0.f);
    }
  }
}

TEST_F(WalkDetector, StillAfterResetOrSkipAddsNoSteps) {
  // A device at rest whose samples start right after a reset or a skip: the windows
  // refill from zero, which opens the frequency gate for a moment.
  bool gateOpened = false;
  for (int round = 0; round < 3; ++round) {
    if (round == 1) walk_.resetData();
    if (round == 2) walk_.skipData(300.0);
    for (int k = 0; k < 16 * 12; ++k) {
      push(0.1f, 0.2f, 9.81f, 100.0 * (round + 1) + k / 16.0);
      float f = 0;
      walk_.getWalkFreq(f);
      gateOpened = gateOpened || f > 0;
    }
    int n = -1;
    walk_.getWalkStep(n);
    EXPECT_EQ(n, 0) << "round " << round;
    float f = -1;
    walk_.getWalkFreq(f);
    EXPECT_EQ(f, 0.f);
    EXPECT_LT(walk_.f_maxAccelVar(), 1e-6f);
  }
  // The refill did open the gate: without the full-window rule steps would count.
  EXPECT_TRUE(gateOpened);
}

TEST_F(WalkDetector, StepAccumulatorStaysExactPastHundredThousandSteps) {
  walk_.setStepAccumulator(16777216.0);  // 2^24: a float could not add 0.125 here
  for (int k = 0; k < 16 * 20; ++k) {
    const double t = 50.0 + k / 16.0;
    push(0.f, 4.0f * std::sin(2.0 * M_PI * 2.0 * (t - 50.0)), 9.81f, t);
  }
  int n = 0;
  walk_.getWalkStep(n);
  EXPECT_GT(n - 16777216, 25);
  EXPECT_LT(n - 16777216, 40);
}

TEST_F(WalkDetector, StepRoundingAndNegativeTimeStamps) {
  struct Case {
    double acc;
    int reported;
  } cases[] = {{2.49, 2}, {2.5, 3}, {0.0, 0}, {100000.5, 100001}, {3e9, 2147483647}};
  for (const Case& c : cases) {
    walk_.setStepAccumulator(c.acc);
    int n = -1;
    walk_.getWalkStep(n);
    EXPECT_EQ(n, c.reported) << c.acc;
  }
  walk_.setStepAccumulator(0.0);
  // With negative time stamps the interval is 1/16 s: a 2 Hz swing adds about 2
  // steps per second of samples.
  for (int k = 0; k < 16 * 20; ++k)
    push(0.f, 4.0f * std::sin(2.0 * M_PI * 2.0 * k / 16.0), 9.81f, -1.0);
  int n = 0;
  walk_.getWalkStep(n);
  EXPECT_NEAR(n, 2 * 20 - 2 * 4.5, 3);
  float f = 0;
  walk_.getWalkFreq(f);
  EXPECT_NEAR(f, 2.0f, 0.05f);
  EXPECT_DOUBLE_EQ(walk_.sampleTime(), (16 * 20 - 1) / 16.0);
}

TEST_F(WalkDetector, FrequencySearchHelpers) {
  float* e = walk_.esacf();
  auto set = [&](std::initializer_list<std::pair<unsigned, float> > values) {
    for (unsigned k = 0; k < 48; ++k) e[k] = 0.f;
    for (const auto& v : values) e[v.first] = v.second;
  };
  // isolated: a zero between the lags, and at least one lag between them.
  set({{5, 0.5f}, {6, 0.4f}, {7, 0.3f}, {8, 0.2f}});
  EXPECT_EQ(walk_.isolated(5, 6), 0);
  EXPECT_EQ(walk_.isolated(5, 8), 0);
  EXPECT_EQ(walk_.isolated(5, 10), 1);
  // getWidth: contiguous lags at half the peak or more; 0 for a peak below 0.001.
  set({{9, 0.2f}, {10, 0.6f}, {11, 1.0f}, {12, 0.5f}, {13, 0.49f}});
  EXPECT_EQ(walk_.getWidth(11), 3u);
  EXPECT_EQ(walk_.getWidth(20), 0u);
  set({{0, 1.0f}, {1, 0.9f}, {2, 0.8f}});  // runs into lag 0
  EXPECT_EQ(walk_.getWidth(1), 3u);
  // calcFreq: the centroid of three lags around the refined peak.
  set({{7, 0.2f}, {8, 0.6f}, {9, 0.2f}});
  EXPECT_FLOAT_EQ(walk_.calcFreq(8, 0.0625f), 2.0f);
  set({{7, 0.2f}, {8, 0.6f}, {9, 0.4f}});
  EXPECT_FLOAT_EQ(walk_.calcFreq(8, 0.0625f), 1.0f / ((8.0f + 0.2f / 1.2f) * 0.0625f));
  EXPECT_FLOAT_EQ(walk_.calcFreq(7, 0.0625f), walk_.calcFreq(8, 0.0625f));  // climbs to 8
  EXPECT_EQ(walk_.calcFreq(8, 1e-8f), 0.0f);
  set({{0, 1.0f}, {1, 0.8f}, {2, 0.5f}});
  EXPECT_EQ(walk_.calcFreq(2, 0.0625f), 0.0f);  // climbs to lag 0
  set({{45, 0.3f}, {46, 0.5f}, {47, 0.9f}});
  EXPECT_EQ(walk_.calcFreq(45, 0.0625f), 0.0f);  // climbs to lag 47
}

// The peak, the threshold, the gate and every branch of the frequency search, on
// hand-made ESACFs whose peaks stand alone (so calcFreq(p) = 16 / p at 16 Hz).
TEST_F(WalkDetector, FrequencySearchBranchesAndBounds) {
  const float below04 = std::nextafter(0.4f, 0.f);
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, float> > e;
    float v;              // largest axis variance
    unsigned k0;          // peak lag
    float f;              // walking frequency; < 0: the multiple -f of calcFreq(k0)
  } cases[] = {
      {"short period: a quarter-period peak", {{8, 0.5f}, {32, 0.4f}}, 6.f, 8, 4 * 16.f / 32},
      {"a confirming peak above half the threshold", {{8, 0.5f}, {32, 0.07f}}, 6.f, 8, 4 * 16.f / 32},
      {"one at exactly half the threshold", {{8, 0.5f}, {32, 0.05f}}, 6.f, 8, 0.f},
      {"variance exactly 1 is shut out", {{8, 0.5f}, {32, 0.4f}}, 1.f, 8, 0.f},
      {"variance just above 1", {{8, 0.5f}, {32, 0.4f}}, std::nextafter(1.f, 2.f), 8, 4 * 16.f / 32},
      {"variance exactly 500 is shut out", {{8, 0.5f}, {32, 0.4f}}, 500.f, 8, 0.f},
      {"variance just below 500", {{8, 0.5f}, {32, 0.4f}}, std::nextafter(500.f, 0.f), 8, 4 * 16.f / 32},
      {"a peak exactly at the threshold 0.1 is too low", {{8, 0.1f}, {32, 0.4f}}, 6.f, 8, 0.f},
      {"a peak just above it", {{8, std::nextafter(0.1f, 1.f)}, {32, 0.4f}}, 6.f, 8, 4 * 16.f / 32},
      {"variance 3: threshold 0.15", {{8, 0.17f}, {32, 0.4f}}, 3.f, 8, 4 * 16.f / 32},
      {"variance 3: a peak of 0.13 is too low", {{8, 0.13f}, {32, 0.4f}}, 3.f, 8, 0.f},
      {"variance 5 still takes the sloped threshold", {{8, 0.1f}, {32, 0.4f}}, 5.f, 8, 4 * 16.f / 32},
      {"a peak 7 lags wide", {{8, 0.5f}, {9, 0.5f}, {10, 0.5f}, {11, 0.5f}, {12, 0.5f}, {13, 0.5f}, {14, 0.5f}, {32, 0.4f}},
       6.f, 8, 4 * 16.f / 32},
      {"a peak 8 lags wide",
       {{8, 0.5f}, {9, 0.5f}, {10, 0.5f}, {11, 0.5f}, {12, 0.5f}, {13, 0.5f}, {14, 0.5f}, {15, 0.5f}, {32, 0.4f}}, 6.f, 8, 0.f},
      {"equal peaks: the smaller lag", {{8, 0.5f}, {16, 0.5f}, {32, 0.4f}}, 6.f, 8, 4 * 16.f / 32},
      {"the peak may lie at lag 25", {{25, 0.5f}, {26, 0.9f}}, 6.f, 25, -2.f},
      {"lag 3 is no candidate", {{3, 0.9f}, {4, 0.5f}}, 6.f, 4, 0.f},
      {"short period: a half-period peak", {{7, 0.5f}, {14, 0.4f}}, 6.f, 7, 2 * 16.f / 14},
      {"short period: no confirming peak", {{7, 0.5f}}, 6.f, 7, 0.f},
      {"lag 9 is a middle period", {{9, 0.5f}, {18, 0.3f}}, 6.f, 9, 4 * 16.f / 18},
      // Middle periods, k0 = 10.
      {"no zero between 7 and k0: the double period", {{8, 0.01f}, {9, 0.01f}, {10, 0.5f}, {20, 0.4f}}, 6.f, 10,
       2 * 16.f / 20},
      {"no zero between 7 and k0, nothing at the double", {{8, 0.01f}, {9, 0.01f}, {10, 0.5f}}, 6.f, 10, 0.f},
      {"no zero between k0 and 15", {{10, 0.5f}, {11, 0.01f}, {12, 0.01f}, {13, 0.01f}, {14, 0.01f}, {20, 0.4f}}, 6.f,
       10, 4 * 16.f / 20},
      {"no zero between k0 and 15, nothing at the double", {{10, 0.5f}, {11, 0.01f}, {12, 0.01f}, {13, 0.01f},
       {14, 0.01f}}, 6.f, 10, -2.f},
      {"a peak at half the period", {{5, 0.3f}, {10, 0.5f}, {20, 0.4f}}, 6.f, 10, 4 * 16.f / 20},
      {"a double-period peak of exactly 0.8 of the peak", {{10, 0.5f}, {20, 0.4f}}, 6.f, 10, 2 * 16.f / 20},
      {"one just below 0.8 of the peak", {{10, 0.5f}, {20, below04}}, 6.f, 10, 4 * 16.f / 20},
      {"a middle period alone", {{10, 0.5f}}, 6.f, 10, 0.f},
      // Long periods, k0 = 17 (half period 8 to 10, quarter 3 to 5) and 16.
      {"no zero between 12 and k0", {{13, 0.01f}, {14, 0.01f}, {15, 0.01f}, {16, 0.01f}, {17, 0.5f}}, 6.f, 17, -2.f},
      {"half and quarter peaks", {{4, 0.2f}, {9, 0.45f}, {17, 0.5f}}, 6.f, 17, 4 * 16.f / 17},
      {"half and quarter peaks below lag 17", {{4, 0.2f}, {8, 0.45f}, {16, 0.5f}}, 6.f, 16, 2 * 16.f / 16},
      {"a half peak of exactly 0.8 of the peak", {{4, 0.2f}, {9, 0.4f}, {17, 0.5f}}, 6.f, 17, 2 * 16.f / 17},
      {"variance exactly 80", {{4, 0.2f}, {17, 0.5f}}, 80.f, 17, 2 * 16.f / 17},
      {"variance above 80", {{4, 0.2f}, {17, 0.5f}}, 80.01f, 17, 4 * 16.f / 17},
      {"lag 14 is a long period", {{13, 0.01f}, {14, 0.5f}, {28, 0.4f}}, 6.f, 14, -2.f},
      {"the half period of 17 rounds up to 9 (range 8 to 10)", {{4, 0.2f}, {10, 0.45f}, {17, 0.5f}}, 6.f, 17,
       4 * 16.f / 17},
      {"the quarter period of 18 rounds up to 5 (range 4 to 6)", {{6, 0.2f}, {9, 0.45f}, {18, 0.5f}}, 6.f, 18,
       4 * 16.f / 18},
      {"one zero at lag 13 between 12 and k0 is enough", {{4, 0.2f}, {14, 0.01f}, {15, 0.01f}, {16, 0.01f},
       {17, 0.5f}}, 80.01f, 17, -4.f},
  };
  for (const Case& c : cases) {
    float* e = walk_.esacf();
    for (unsigned k = 0; k < 48; ++k) e[k] = 0.f;
    for (const auto& kv : c.e) e[kv.first] = kv.second;
    const float f = walk_.estimateFrequency(c.v, 0.0625f);
    EXPECT_EQ(walk_.f_idAccelESACF(), c.k0) << c.what;
    EXPECT_EQ(walk_.f_maxAccelESACF(), e[c.k0]) << c.what;
    const float want = c.f < 0 ? -c.f * walk_.calcFreq(c.k0, 0.0625f) : c.f;
    EXPECT_FLOAT_EQ(f, want) << c.what;
    if (c.f < 0) {
      EXPECT_GT(want, 0.f) << c.what;
    }
  }
}

// The helpers at their exact bounds: a zero needs a lag between the two and a value
// below 0.001; a width counts neighbours of at least half the peak; calcFreq refuses
// a peak below 0.001 and an interval of 1e-7 s or less.
TEST_F(WalkDetector, HelperBoundsAtTheirExactValues) {
  float* e = walk_.esacf();
  auto set = [&](std::initializer_list<std::pair<unsigned, float> > values) {
    for (unsigned k = 0; k < 48; ++k) e[k] = 0.f;
    for (const auto& v : values) e[v.first] = v.second;
  };
  set({{5, 0.5f}, {7, 0.5f}});
  EXPECT_EQ(walk_.isolated(5, 7), 1);  // one lag between, and it is 0
  set({{5, 0.5f}, {6, 0.001f}, {7, 0.5f}});
  EXPECT_EQ(walk_.isolated(5, 7), 0);
  set({{5, 0.5f}, {6, std::nextafter(0.001f, 0.f)}, {7, 0.5f}});
  EXPECT_EQ(walk_.isolated(5, 7), 1);
  set({{9, 0.5f}, {10, 1.0f}, {11, 0.4f}});
  EXPECT_EQ(walk_.getWidth(10), 2u);  // the left neighbour at exactly half counts
  set({{10, 0.001f}});
  EXPECT_EQ(walk_.getWidth(10), 1u);
  EXPECT_FLOAT_EQ(walk_.calcFreq(10, 0.0625f), 1.6f);
  set({{10, std::nextafter(0.001f, 0.f)}});
  EXPECT_EQ(walk_.getWidth(10), 0u);
  EXPECT_EQ(walk_.calcFreq(10, 0.0625f), 0.f);
  set({{10, 0.5f}});
  EXPECT_EQ(walk_.calcFreq(10, 1e-7f), 0.f);
  EXPECT_GT(walk_.calcFreq(10, std::nextafter(1e-7f, 1.f)), 0.f);
  // The peak may sit at lag 1 or 46 (its centroid neighbours exist).
  set({{1, 0.5f}});
  EXPECT_FLOAT_EQ(walk_.calcFreq(1, 0.0625f), 16.f);
  set({{46, 0.5f}});
  EXPECT_FLOAT_EQ(walk_.calcFreq(46, 0.0625f), 16.f / 46);
}

}  // namespace
}  // namespace aml
