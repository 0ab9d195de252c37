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

}  // namespace
}  // namespace aml
