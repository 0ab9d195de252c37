/*
 * Checks that generated traces carry what each activity should show. Most tests build a trace from
 * a scenario with Make and find its ground-truth episode with Find. They then compare the
 * synthetic sensors with the truth: peak-counted steps against truth steps, pressure differences
 * against heights at 0.1196 hPa per metre, gyroscope rates projected on gravity against turn
 * angles and rates, and angles between mean gravity directions against posture changes. Barometer
 * effects, timing, determinism and the file round trip are covered as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/activity/motion_trace.h"
#include "tools/activity/scenarios.h"
#include "platform/testing/scoped_temp_dir.h"

namespace motion_trace {
namespace {

// MakeScenario may set the carry itself, so the requested carry is applied afterwards and wins. An
// unknown scenario records a failure, but the test still generates from an empty segment list.
Trace Make(const std::string& scenario, Carry carry, double cadence, std::uint64_t seed,
           double rate = 50.0) {
  Config c;
  c.seed = seed;
  c.rate = rate;
  EXPECT_TRUE(MakeScenario(scenario, cadence, &c));
  c.carry = carry;
  return Generate(c);
}

// Returns the first episode of that activity in truth order, or nullptr. Scenarios with several
// rides of one kind need the loop used in the lift test instead.
const Episode* Find(const Trace& t, Activity a) {
  for (const Episode& e : t.truth.episodes)
    if (e.activity == a) return &e;
  return nullptr;
}

TEST(MotionTrace, PeakPedometerRecoversGroundTruthSteps) {
  struct Case {
    const char* scenario;
    Carry carry;
    double cadence;
  } cases[] = {
      {"walk", Carry::kHand, 1.5},   {"walk", Carry::kHand, 1.8},  {"walk", Carry::kPocket, 2.0},
      {"walk", Carry::kBag, 1.7},    {"run", Carry::kPocket, 2.6}, {"run", Carry::kHand, 3.0},
  };
  for (const Case& c : cases) {
    const Trace t = Make(c.scenario, c.carry, c.cadence, 11);
    const Activity a = std::string(c.scenario) == "walk" ? Activity::kWalk : Activity::kRun;
    const Episode* e = Find(t, a);
    ASSERT_NE(e, nullptr);
    // The truth must match the cadence times the 60 s of walking or running. For example, 1.8
    // steps/s gives 108 ± 5.4 steps. The pedometer may then differ by 3% plus one step, about ±4
    // here.
    EXPECT_NEAR(e->steps, c.cadence * 60, c.cadence * 60 * 0.05);
    const int counted = CountStepsByPeaks(t.events, e->start, e->end);
    EXPECT_NEAR(counted, e->steps, 0.03 * e->steps + 1)
        << c.scenario << " " << CarryName(c.carry) << " " << c.cadence;
  }
}

TEST(MotionTrace, StillTraceReadsGravityOnItsUpwardAxis) {
  const Trace t = Make("still", Carry::kTable, 0, 5);
  // Forty seconds at 50 Hz is about 2000 events, so 1500 leaves room for dropped events.
  ASSERT_GT(t.events.size(), 1500u);
  double sz = 0, sx = 0;
  for (const Event& e : t.events) sz += e.acc[2], sx += e.acc[0];
  // A phone flat on a table reads +9.81 on z and about zero on x. The tolerance of 0.1 covers the
  // default bias of at most 0.08 and the noise.
  EXPECT_NEAR(sz / t.events.size(), 9.81, 0.1);
  EXPECT_NEAR(sx / t.events.size(), 0.0, 0.1);
  EXPECT_EQ(CountStepsByPeaks(t.events, t.events.front().t, t.events.back().t), 0);
}

TEST(MotionTrace, LiftRideChangesPressureByItsHeight) {
  const Trace t = Make("lift", Carry::kHand, 0, 8);
  const Episode* up = Find(t, Activity::kLiftUp);
  ASSERT_NE(up, nullptr);
  auto pressureAt = [&](double time) {
    double sum = 0;
    int n = 0;
    for (const Event& e : t.events)
      if (std::fabs(e.t - time) < 0.5) sum += e.pressure, ++n;
    return sum / n;
  };
  // 15 m up: about 1.8 hPa less.
  EXPECT_NEAR(pressureAt(up->start - 1.0) - pressureAt(up->end + 1.0), 1.8, 0.15);
}

TEST(MotionTrace, StairsTurnsAndSittingCarryTheirSignatures) {
  // Stairs: the pressure falls by about 0.12 hPa per metre climbed (0.17 m a step).
  {
    const Trace t = Make("stairs", Carry::kHand, 0, 12);
    const Episode* up = Find(t, Activity::kStairsUp);
    ASSERT_NE(up, nullptr);
    double before = 0, after = 0;
    int nb = 0, na = 0;
    for (const Event& e : t.events) {
      if (std::fabs(e.t - (up->start - 2)) < 1) before += e.pressure, ++nb;
      if (std::fabs(e.t - (up->end + 2)) < 1) after += e.pressure, ++na;
    }
    // The height comes from the truth step count. For example, 25 s at 1.6 steps/s is 40 steps,
    // which is 6.8 m, or about 0.81 hPa.
    const double metres = up->steps * 0.17;
    EXPECT_NEAR(before / nb - after / na, metres * 0.1196, 0.1);
  }
  // Turning: the angular rate integrates to the angle turned.
  {
    const Trace t = Make("turn", Carry::kHand, 0, 13);
    const Episode* turn = Find(t, Activity::kTurn);
    ASSERT_NE(turn, nullptr);
    double angle = 0, last = -1;
    for (const Event& e : t.events) {
      if (e.t < turn->start - 0.5 || e.t > turn->end + 0.5) continue;
      if (last >= 0) {
        // The heading turns about the world's vertical: project the rate on the
        // device's measured up direction (gravity).
        const double g = std::sqrt(double(e.acc[0]) * e.acc[0] + double(e.acc[1]) * e.acc[1] + double(e.acc[2]) * e.acc[2]);
        // wz is the gyroscope vector dotted with the unit gravity vector read from the
        // accelerometer. It is integrated from half a second before to half a second after the
        // episode, so the rate at both edges is included.
        const double wz = (e.gyro[0] * e.acc[0] + e.gyro[1] * e.acc[1] + e.gyro[2] * e.acc[2]) / g;
        angle += wz * (e.t - last);
      }
      last = e.t;
    }
    // Find returns only the first kTurn, the 90-degree left turn, so the -180 turn back is not
    // checked here.
    EXPECT_NEAR(angle * 180 / 3.14159265, 90.0, 6.0);
  }
  // Sitting down with the phone in a pocket: the thigh goes from upright to
  // horizontal, so gravity moves by some 75 degrees in the device frame.
  {
    const Trace t = Make("sit", Carry::kPocket, 0, 14);
    const Episode* sit = Find(t, Activity::kSitDown);
    ASSERT_NE(sit, nullptr);
    auto gravityAt = [&](double time) {
      double g[3] = {0, 0, 0};
      for (const Event& e : t.events)
        if (std::fabs(e.t - time) < 0.5)
          for (int i = 0; i < 3; ++i) g[i] += e.acc[i];
      const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
      return std::vector<double>{g[0] / n, g[1] / n, g[2] / n};
    };
    // Gravity is averaged before the sit-down starts and after the seated episode ends, so the
    // transition itself is left out.
    const auto a = gravityAt(sit->start - 0.6), b = gravityAt(sit->end + 1.0);
    const double angle = std::acos(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * 180 / 3.14159265;
    EXPECT_NEAR(angle, 75.0, 5.0);
  }
}

double MeanPressure(const Trace& t, double time, double half = 0.5) {
  double sum = 0;
  int n = 0;
  for (const Event& e : t.events)
    if (std::fabs(e.t - time) < half) sum += e.pressure, ++n;
  // Returns NaN when no event falls in the window, so an empty window fails any EXPECT_NEAR
  // instead of dividing by zero.
  return n ? sum / n : NAN;
}

// Height from a pressure difference (hPa), near sea level.
double Metres(double dp) { return dp / 0.1196; }

TEST(MotionTrace, RangedOptionsReachTheirHeightsAnglesAndRates) {
  // Escalators climb at their vertical speed, without steps.
  {
    const Trace t = Make("escalator", Carry::kHand, 0, 21);
    for (Activity a : {Activity::kEscalatorUp, Activity::kEscalatorDown}) {
      const Episode* e = Find(t, a);
      ASSERT_NE(e, nullptr);
      // These values match the scenario: up keeps the 0.25 m/s default and down was set to 0.3
      // m/s. For example, 0.25 × (34 − 0.5) ≈ 8.4 m.
      const double speed = a == Activity::kEscalatorUp ? 0.25 : -0.3;
      const double rise = Metres(MeanPressure(t, e->start - 0.6) - MeanPressure(t, e->end + 0.6));
      EXPECT_NEAR(rise, speed * (e->end - e->start - 0.5), 0.5) << ActivityName(a);
      EXPECT_LE(CountStepsByPeaks(t.events, e->start, e->end), 3);  // a walk this long: about 50
    }
  }
  // Lifts of chosen acceleration and height: peak vertical acceleration and the
  // height travelled (phone held upright enough that the magnitude shows it).
  struct Lift {
    const char* scenario;
    int ride;
    double accel, metres;
  } lifts[] = {{"lift_fast", 0, 1.2, 60}, {"lift_fast", 1, 1.2, -60}, {"lift_tall", 0, 0.6, 3},
               {"lift_tall", 1, 0.9, -12}, {"lift_tall", 2, 1.0, 30}};
  for (const Lift& l : lifts) {
    // Every ride uses the table carry, and the peak is read from acc[2] alone minus standard
    // gravity.
    const Trace t = Make(l.scenario, Carry::kTable, 0, 22);
    std::vector<const Episode*> rides;
    for (const Episode& e : t.truth.episodes)
      if (e.activity == Activity::kLiftUp || e.activity == Activity::kLiftDown) rides.push_back(&e);
    // ride indexes the lift episodes in trace order, so ride 2 of lift_tall is the 30 m climb.
    ASSERT_GT(rides.size(), static_cast<size_t>(l.ride));
    const Episode* e = rides[l.ride];
    const double rise = Metres(MeanPressure(t, e->start - 0.6) - MeanPressure(t, e->end + 0.6));
    // The tolerance is 5% of the height plus 0.4 m: ±3.4 m for 60 m and ±0.55 m for 3 m.
    EXPECT_NEAR(rise, l.metres, 0.05 * std::fabs(l.metres) + 0.4) << l.scenario << " " << l.ride;
    double peak = 0;
    for (const Event& ev : t.events)
      if (ev.t > e->start && ev.t < e->end) peak = std::max(peak, std::fabs(ev.acc[2] - 9.80665));
    EXPECT_NEAR(peak, l.accel, 0.2) << l.scenario << " " << l.ride;
  }
  // Posture changes of 45 and 120 degrees; turns at their peak rates.
  {
    const Trace t = Make("posture", Carry::kPocket, 0, 23);
    auto gravityAt = [&](double time) {
      double g[3] = {0, 0, 0};
      for (const Event& e : t.events)
        if (std::fabs(e.t - time) < 0.4)
          for (int i = 0; i < 3; ++i) g[i] += e.acc[i];
      const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
      return std::vector<double>{g[0] / n, g[1] / n, g[2] / n};
    };
    std::vector<double> angles;
    for (const Episode& e : t.truth.episodes) {
      if (e.activity != Activity::kSitDown && e.activity != Activity::kStandUp) continue;
      const auto a = gravityAt(e.start - 0.5), b = gravityAt(e.end + 0.6);
      angles.push_back(std::acos(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * 180 / 3.14159265);
    }
    // These are the two sit-downs and two stand-ups in scenario order. Each stand-up is expected
    // to move gravity back by the angle of the sit-down before it.
    ASSERT_EQ(angles.size(), 4u);
    const double expected[] = {45, 45, 120, 120};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(angles[i], expected[i], 5.0) << i;
  }
  {
    const Trace t = Make("turn_fast", Carry::kHand, 0, 24);
    const double rates[] = {0.5, 1.5, 3.0};
    int k = 0;
    for (const Episode& e : t.truth.episodes) {
      if (e.activity != Activity::kTurn) continue;
      double peak = 0;
      for (const Event& ev : t.events) {
        if (ev.t < e.start || ev.t > e.end) continue;
        const double g = std::sqrt(double(ev.acc[0]) * ev.acc[0] + double(ev.acc[1]) * ev.acc[1] +
                                   double(ev.acc[2]) * ev.acc[2]);
        // The peak is the absolute rate about gravity. It must match each turn's turnRate within
        // 10% plus 0.05 rad/s.
        peak = std::max(peak, std::fabs(ev.gyro[0] * ev.acc[0] + ev.gyro[1] * ev.acc[1] + ev.gyro[2] * ev.acc[2]) / g);
      }
      EXPECT_NEAR(peak, rates[k], 0.1 * rates[k] + 0.05) << k;
      ++k;
    }
    // Exactly the three turns of turn_fast must have been checked.
    EXPECT_EQ(k, 3);
  }
}

TEST(MotionTrace, BarometerDriftRippleDoorSlamsAndBias) {
  // Door slams: a jolt, a surge, and the small step that stays.
  {
    const Trace t = Make("door_slam", Carry::kTable, 0, 31);
    ASSERT_EQ(t.truth.doorSlams.size(), 3u);
    const double surges[] = {0.5, -0.8, 1.0}, steps[] = {0.02, -0.03, 0.02};
    for (int i = 0; i < 3; ++i) {
      const double at = t.truth.doorSlams[i];
      // The step is the difference between 4 s means taken 6 s after and 5 s before the slam. By
      // then the surge, with its 0.3 s time constant, has long decayed.
      EXPECT_NEAR(MeanPressure(t, at + 6.0, 2.0) - MeanPressure(t, at - 5.0, 2.0), steps[i], 0.015) << i;
      // The surge is read from the events in the first 0.1 s after the slam and must be within 20%
      // of its size.
      EXPECT_NEAR(MeanPressure(t, at + 0.05, 0.05) - MeanPressure(t, at - 5.0, 2.0), surges[i], 0.2 * std::fabs(surges[i])) << i;
      double jolt = 0;
      for (const Event& e : t.events)
        if (e.t >= at && e.t < at + 0.3) jolt = std::max(jolt, std::fabs(double(e.acc[0])));
      EXPECT_GT(jolt, 0.8) << i;
    }
  }
  // Weather: -3 hPa an hour, ten minutes; the bias stays within its range.
  {
    Config c;
    c.seed = 32;
    ASSERT_TRUE(MakeScenario("weather", 0, &c));
    c.carry = Carry::kTable;
    const Trace t = Generate(c);
    const double t0 = t.events.front().t, t1 = t.events.back().t;
    // The expected drift spans the two window centres, each 2 s in from its end. For 600 s that is
    // -3 × 596 / 3600 ≈ -0.50 hPa.
    EXPECT_NEAR(MeanPressure(t, t1 - 2, 2) - MeanPressure(t, t0 + 2, 2), -3.0 * (t1 - t0 - 4) / 3600, 0.03);
    double ax = 0;
    for (const Event& e : t.events) ax += e.acc[0];
    // With the table carry, the mean of x stays within the weather scenario's bias range of ±0.2,
    // plus 0.01 for the noise.
    EXPECT_LE(std::fabs(ax / t.events.size()), 0.2 + 0.01);
  }
  // Ripple: a 4 Hz sinusoid of the given amplitude on every event.
  {
    Config c;
    c.seed = 33;
    c.rippleAmplitude = 2.0;
    c.carry = Carry::kTable;
    // One default segment, which is 10 s still. An amplitude of 2 hPa gives a peak-to-peak span of
    // 4 hPa.
    c.segments = {Segment{}};
    const Trace t = Generate(c);
    double lo = 1e9, hi = -1e9;
    for (const Event& e : t.events) lo = std::min(lo, double(e.pressure)), hi = std::max(hi, double(e.pressure));
    EXPECT_NEAR(hi - lo, 4.0, 0.4);
  }
}

TEST(MotionTrace, TimingHasJitterDropsAndGapsButStaysMonotonic) {
  Config c;
  c.seed = 4;
  c.rate = 100;
  c.dropProbability = 0.02;
  c.gaps = {{10.0, 11.5}};
  ASSERT_TRUE(MakeScenario("walk", 0, &c));
  const Trace t = Generate(c);
  int largeSteps = 0;
  double maxStep = 0;
  for (size_t i = 1; i < t.events.size(); ++i) {
    const double d = t.events[i].t - t.events[i - 1].t;
    // ASSERT_GT stops at the first time stamp that does not increase, so jitter must never reorder
    // events.
    ASSERT_GT(d, 0.0);
    // At 100 Hz the nominal spacing is 10 ms, so a spacing above 15 ms means at least one event is
    // missing.
    if (d > 0.015) ++largeSteps;
    maxStep = std::max(maxStep, d);
  }
  EXPECT_GT(largeSteps, 20);  // dropped events
  EXPECT_GT(maxStep, 1.4);    // the gap
  // The walk scenario lasts 72 s, which is 7200 events at 100 Hz. Dropping 2% and removing the 1.5
  // s gap's 150 events leaves about 6906.
  EXPECT_NEAR(t.events.size(), 7200 * 0.98 - 150, 100);
}

TEST(MotionTrace, SameSeedSameTraceAndFilesRoundTrip) {
  // Two traces built from the same seed must agree sample by sample.
  const Trace a = Make("jump", Carry::kHand, 0, 21), b = Make("jump", Carry::kHand, 0, 21);
  ASSERT_EQ(a.events.size(), b.events.size());
  for (size_t i = 0; i < a.events.size(); ++i) ASSERT_EQ(a.events[i].acc[2], b.events[i].acc[2]);
  // Twelve seconds of jumping at 1.25 per second gives 15 jumps.
  EXPECT_EQ(a.truth.jumps, 15);
  const platform_testing::ScopedTempDir temp("motion_trace");
  const std::string path = temp.File("motion_trace_rt");
  ASSERT_TRUE(WriteTrace(a, path));
  Trace r;
  ASSERT_TRUE(ReadTrace(path, &r));
  ASSERT_EQ(r.events.size(), a.events.size());
  // The tolerance allows for the precision of the text in the CSV file.
  EXPECT_NEAR(r.events[100].acc[1], a.events[100].acc[1], 1e-4);
  EXPECT_EQ(r.truth.jumps, a.truth.jumps);
  ASSERT_EQ(r.truth.episodes.size(), a.truth.episodes.size());
  // Episode 1 is the jump, after the leading stand of the jump scenario.
  EXPECT_EQ(r.truth.episodes[1].activity, Activity::kJump);
  std::remove((path + ".csv").c_str());
  std::remove((path + ".truth").c_str());
}

TEST(MotionTrace, CommittedFixturesAreReadable) {
  for (const char* name : {"walk_hand_50hz", "lift_hand_50hz", "still_table_50hz"}) {
    Trace t;
    // The name is a prefix: the fixture is the pair of .csv and .truth files that WriteTrace
    // produces.
    ASSERT_TRUE(ReadTrace(std::string(TESTDATA_DIR) + "/activity/" + name, &t)) << name;
    EXPECT_GT(t.events.size(), 500u) << name;
    EXPECT_FALSE(t.truth.episodes.empty()) << name;
  }
}

}  // namespace
}  // namespace motion_trace
