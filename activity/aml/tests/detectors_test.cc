// The stairs, sit, turn, elevator and general-motion detectors on hand-made inputs:
// their gates, edge cases and restarts, and a still phone through the whole library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "activity/aml/am_alz_elevator.h"
#include "activity/aml/am_alz_general.h"
#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_alz_pause.h"
#include "activity/aml/am_alz_prim_act.h"
#include "activity/aml/am_alz_sit.h"
#include "activity/aml/am_alz_stairs.h"
#include "activity/aml/am_alz_turn.h"
#include "activity/aml/am_alz_walk.h"
#include "drive_util.h"

namespace aml {
namespace {

struct Vec3 {
  amVector<float> v;
  Vec3(float x = 0, float y = 0, float z = 0) {
    EXPECT_TRUE(v.alloc(3));
    set(x, y, z);
  }
  void set(float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
  }
};

template <class D>
void Start(D& d) {
  ASSERT_EQ(d.allocMem(), 1);
  d.setSampRate(16.f);
  d.resetData();
}

// Stairs on a pressure sequence: returns the detection values.
std::vector<float> StairsRun(amAlzStairs& s, const std::vector<float>& p, double t0 = 0.0) {
  Vec3 a, g;
  amVector<float> atmo;
  EXPECT_TRUE(atmo.alloc(1));
  std::vector<float> v;
  for (size_t i = 0; i < p.size(); ++i) {
    atmo[0] = p[i];
    s.pushSampData(a.v, g.v, atmo, t0 + i / 16.0);
    v.push_back(s.getDetVal());
  }
  return v;
}

TEST(AmStairsDetector, PressureChangesPassTheGateOnlyAtAPlausibleSize) {
  struct Case {
    float perWindow;  // hPa change per 63 sample intervals
    float settle;     // where v ends up (0 for a gated change)
  } cases[] = {{-0.1f, -0.1f}, {0.1f, 0.1f}, {-0.2f, -0.2f}, {0.035f, 0.f}, {-0.03f, 0.f},
               {0.27f, 0.f}, {-0.3f, 0.f}, {0.f, 0.f}};
  for (const Case& c : cases) {
    amAlzStairs s;
    Start(s);
    std::vector<float> p;
    for (int i = 0; i < 16 * 90; ++i) p.push_back(1013.25f + c.perWindow / 63.f * i);
    const std::vector<float> v = StairsRun(s, p);
    EXPECT_NEAR(v.back(), c.settle, 0.005f) << c.perWindow;
    EXPECT_NEAR(s.f_dfStairs(), c.perWindow, 2e-3f) << c.perWindow;
  }
}

// A pressure of 0 is no reading; the first reading starts the filter at rest, so the
// step from nothing to 1013 hPa never passes the gate, after a reset, a skip or a
// stretch without readings. (Started from zero, the tail of that step crosses the gate
// about 35 s later.)
TEST(AmStairsDetector, FirstReadingAfterNothingIsNoChange) {
  struct Case {
    int zerosBefore;   // samples of 0 before the first reading
    int gapAt;         // a stretch of 0 from this sample (-1 none)
    bool skipAtGap;    // and a skip there
  } cases[] = {{0, -1, false}, {48, -1, false}, {48, 16 * 30, false}, {0, 16 * 20, true}, {5, 16 * 50, true}};
  for (const Case& c : cases) {
    amAlzStairs s;
    Start(s);
    std::vector<float> p(c.zerosBefore, 0.f);
    while (p.size() < 16 * 90) p.push_back(1013.f + 0.0001f * static_cast<float>(p.size() % 7));
    if (c.gapAt >= 0)
      for (int i = c.gapAt; i < c.gapAt + 20; ++i) p[i] = 0.f;
    Vec3 a, g;
    amVector<float> atmo;
    ASSERT_TRUE(atmo.alloc(1));
    float worst = 0.f;
    for (size_t i = 0; i < p.size(); ++i) {
      if (c.skipAtGap && static_cast<int>(i) == c.gapAt) s.skipData(i / 16.0);
      atmo[0] = p[i];
      s.pushSampData(a.v, g.v, atmo, i / 16.0);
      worst = std::max(worst, std::fabs(s.getDetVal()));
      EXPECT_LT(std::fabs(s.f_dfStairs()), 0.01f) << i;
    }
    EXPECT_LT(worst, 1e-3f) << c.zerosBefore << " " << c.gapAt;
  }
}

TEST(AmStairsDetector, ValidAfterItsWindowAndDelay) {
  amAlzStairs s;
  Start(s);
  std::vector<float> p(16 * 30, 1000.f);
  Vec3 a, g;
  amVector<float> atmo;
  ASSERT_TRUE(atmo.alloc(1));
  s.skipData(2.0);
  for (int i = 0; i < 16 * 20; ++i) {
    atmo[0] = 1000.f;
    const double t = 2.0 + i / 16.0;
    s.pushSampData(a.v, g.v, atmo, t);
    EXPECT_EQ(s.checkDetVal(), i + 1 >= 64 && t - 2.0 >= 12.0 ? 1 : 0) << t;
  }
}

// Elevator: a phone lying still reads an acceleration near 0 from the first sample
// after a reset, and apparent weights from 9.8 to 10.0 m/s^2 (accelerometer bias)
// never reach the ride threshold. (With the long-term average left below standard
// gravity after a reset, v passed 0.4 within 3 to 8 s.)
// The pause detection value: the largest of the three axis variances over 32 samples
// (each a mean square deviation, divided by 32).
TEST(AmPauseDetector, LargestAxisVarianceOverTheWindow) {
  amAlzPause p;
  Start(p);
  Vec3 a;
  for (int i = 0; i < 64; ++i) {
    const float s = i % 2 == 0 ? 1.f : -1.f;
    a.set(0.5f * s, 1.5f * s, 9.8f);
    p.pushSampData(a.v, i / 16.0);
  }
  EXPECT_EQ(p.getDetVal(), 2.25f);
}

TEST(AmElevatorDetector, StillPhoneAfterResetIsNoRide) {
  for (float weight : {9.6f, 9.8f, 9.80665f, 9.9f, 10.0f}) {
    amAlzElevator e;
    Start(e);
    for (int round = 0; round < 3; ++round) {
      e.resetData();
      Vec3 a(0.f, 0.f, weight);
      float worst = 0.f;
      for (int i = 0; i < 16 * 60; ++i) {
        e.pushSampData(a.v, i / 16.0);
        if (i == 0 && weight == 9.80665f) {
          EXPECT_LT(std::fabs(e.f_elevAccel()), 0.02f);
        }
        worst = std::max(worst, std::fabs(e.getDetVal()));
      }
      EXPECT_LT(worst, 0.4f) << weight;
    }
  }
}

TEST(AmElevatorDetector, StillnessAndRangeGates) {
  struct Case {
    const char* what;
    float weight, wobble;  // magnitude and a 4 Hz swing on it
    float gravity;         // f_gravity after 2 s
  } cases[] = {{"still", 10.2f, 0.f, 10.2f},
               {"moving", 10.2f, 0.6f, 9.80665f},
               {"too light", 8.2f, 0.f, 9.80665f},
               {"too heavy", 11.4f, 0.f, 9.80665f}};
  for (const Case& c : cases) {
    amAlzElevator e;
    Start(e);
    Vec3 a;
    for (int i = 0; i < 32; ++i) {
      a.set(0.f, 0.f, c.weight + c.wobble * ((i & 1) ? 1.f : -1.f));
      e.pushSampData(a.v, i / 16.0);
    }
    EXPECT_FLOAT_EQ(e.f_gravity(), c.gravity) << c.what;
    EXPECT_FLOAT_EQ(e.f_elevAccelAbs(), std::fabs(e.f_elevAccel())) << c.what;
  }
}

// A skip keeps the long-term average: a phone still at an apparent weight of 10.2 reads
// an elevator acceleration near 0 again once the window has refilled.
TEST(AmElevatorDetector, SkipKeepsTheLongTermAverage) {
  amAlzElevator e;
  Start(e);
  Vec3 a(0.f, 0.f, 10.2f);
  double t = 0.0;
  for (int i = 0; i < 16 * 300; ++i, t += 1.0 / 16) e.pushSampData(a.v, t);
  EXPECT_NEAR(e.f_elevAccel(), 0.f, 0.02f);  // single precision rests about 0.012 off
  e.skipData(t + 1.0);
  t += 1.0;
  for (int i = 0; i < 16 * 5; ++i, t += 1.0 / 16) e.pushSampData(a.v, t);
  EXPECT_FLOAT_EQ(e.f_gravity(), 10.2f);
  EXPECT_NEAR(e.f_elevAccel(), 0.f, 0.05f);
}

TEST(AmElevatorDetector, LiftRideSwingsBothWays) {
  amAlzElevator e;
  Start(e);
  Vec3 a;
  float lo = 0.f, hi = 0.f;
  for (int i = 0; i < 16 * 40; ++i) {
    const double t = i / 16.0;
    float w = 9.80665f;
    if (t > 10 && t < 13) w += 0.8f;
    if (t > 25 && t < 28) w -= 0.8f;
    a.set(0.f, 0.f, w);
    e.pushSampData(a.v, t);
    lo = std::min(lo, e.getDetVal());
    hi = std::max(hi, e.getDetVal());
  }
  EXPECT_GT(hi, 0.4f);
  EXPECT_LT(lo, -0.4f);
}

TEST(AmSitDetector, StillIsZeroAndASweepIsAPostureChange) {
  struct Case {
    float degrees, seconds;
    bool change;
  } cases[] = {{0.f, 1.f, false}, {180.f, 2.f, true}, {90.f, 1.f, true}, {5.f, 2.f, false}};
  for (const Case& c : cases) {
    amAlzSit s;
    Start(s);
    Vec3 a;
    float peak = 0.f;
    for (int i = 0; i < 16 * 20; ++i) {
      const double t = i / 16.0;
      const double f = std::min(1.0, std::max(0.0, (t - 8.0) / c.seconds));
      const double ang = f * c.degrees * 3.14159265 / 180.0;
      a.set(static_cast<float>(9.80665 * std::sin(ang)), 0.f, static_cast<float>(9.80665 * std::cos(ang)));
      s.pushSampData(a.v, t);
      if (t > 7.0) peak = std::max(peak, s.getDetVal());
    }
    if (c.degrees == 0.f) {
      EXPECT_EQ(s.f_magDfGravity(), 0.f);
    }
    EXPECT_EQ(peak >= 0.4f, c.change) << c.degrees << " peak " << peak;
  }
}

TEST(AmTurnDetector, VerticalRateGatesAndSigns) {
  struct Case {
    float rate;
    float settle;  // v after 8 s of turning
  } cases[] = {{1.f, 1.f}, {-1.f, -1.f}, {0.f, 0.f}, {0.3f, 0.f}, {3.5f, 0.f}, {2.5f, 2.5f}};
  for (const Case& c : cases) {
    amAlzTurn tr;
    Start(tr);
    Vec3 a, g;
    for (int i = 0; i < 16 * 120; ++i) {  // the gravity estimate settles first
      const double t = i / 16.0;
      a.set(0.f, 0.f, 9.80665f);
      g.set(0.f, 0.f, t >= 112.0 ? c.rate : 0.f);
      tr.pushSampData(a.v, g.v, t);
    }
    // The low-passes ring a little above a step.
    EXPECT_NEAR(tr.getDetVal(), c.settle, 0.1f + 0.15f * std::fabs(c.settle)) << c.rate;
  }
  // No acceleration: no direction, no vertical rate.
  amAlzTurn tr;
  Start(tr);
  Vec3 a, g(1.f, 1.f, 1.f);
  tr.pushSampData(a.v, g.v, 0.0);
  EXPECT_EQ(tr.f_angVel(), 0.f);
}

// A skip keeps the gravity estimate and the slow low-pass that follows the gyroscope's
// bias: once the fast low-pass has refilled (its restart from zero is a short turn
// against the bias), a biased but still gyroscope turns nothing.
TEST(AmTurnDetector, SkipKeepsTheBiasEstimate) {
  amAlzTurn tr;
  Start(tr);
  Vec3 a(0.f, 0.f, 9.80665f), g(0.f, 0.f, 0.5f);
  double t = 0.0;
  for (int i = 0; i < 16 * 900; ++i, t += 1.0 / 16) tr.pushSampData(a.v, g.v, t);
  EXPECT_NEAR(tr.f_magTurn(), 0.f, 0.02f);
  tr.skipData(t + 2.0);
  t += 2.0;
  for (int i = 0; i < 16 * 30; ++i, t += 1.0 / 16) tr.pushSampData(a.v, g.v, t);
  EXPECT_NEAR(tr.f_magTurn(), 0.f, 0.03f);
  EXPECT_NEAR(tr.getDetVal(), 0.f, 0.01f);
}

TEST(AmGeneralDetector, ConstantMagnitudeSpectrumAndFirstAngle) {
  amAlzGeneral gd;
  Start(gd);
  Vec3 a(0.f, 3.f, 4.f);
  gd.pushSampData(a.v, 0.0);
  EXPECT_EQ(gd.f_rotAngAccel(), 0.f);
  EXPECT_FLOAT_EQ(gd.f_magAccel(), 5.f);
  for (int i = 1; i < 65; ++i) gd.pushSampData(a.v, i / 16.0);  // full, twice
  EXPECT_NEAR(gd.f_fftPow()[0], (64.f * 5.f) * (64.f * 5.f), 1.f);
  for (int k = 1; k < 64; ++k) EXPECT_NEAR(gd.f_fftPow()[k], 0.f, 1e-3f) << k;
  EXPECT_NEAR(gd.f_diffFFTPow()[0], 0.f, 1.f);
  EXPECT_FLOAT_EQ(gd.f_accelVarDiff(), gd.f_vAccelVar() - gd.f_hAccelVar());
  EXPECT_EQ(gd.getDetVal(), 0.f);
}

// A phone lying still (accelerometer bias up to 0.2 m/s^2 per axis, a steady
// barometer) through the library as the service drives it: resets and skips at gaps,
// the barometer's first event late (pressure 0 until then, after every gap too). Ten
// minutes show no stairs, escalator or lift.
TEST(AmStillPhone, TenMinutesWithoutStairsOrLifts) {
  struct Case {
    float bias[3];
  } cases[] = {{{0.f, 0.f, 0.f}}, {{0.2f, -0.2f, 0.2f}}, {{-0.2f, 0.2f, -0.2f}}, {{0.f, 0.f, 0.2f}}};
  for (const Case& c : cases) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 1.f);
    aml_test::Driver d;
    const amAlzPrimAct& r = aml_test::Rec(d);
    double t = 1.0;
    int sinceGap = 0;
    bool seen = false;
    for (int i = 0; i < 16 * 600; ++i) {
      aml_test::Sample16 s{};
      if (i % (16 * 140) == 16 * 140 - 1) {
        t += 2.0;  // a gap: reset and skip, and the barometer reports late again
        sinceGap = 0;
      }
      t += 1.0 / 16;
      s.t = t;
      s.acc[0] = c.bias[0] + 0.02f * noise(rng);
      s.acc[1] = c.bias[1] + 0.02f * noise(rng);
      s.acc[2] = 9.80665f + c.bias[2] + 0.02f * noise(rng);
      s.pressure = sinceGap++ < 30 ? 0.f : 1013.25f + 0.01f * noise(rng);
      ASSERT_EQ(d.pushOne(s), 0);
      for (unsigned k = 10; k <= 15; ++k)
        if (r.state(k) == 1 || r.history(k).newest(1).state == 1) {
          if (!seen) ADD_FAILURE() << "slot " << k << " active at " << t << " bias " << c.bias[2];
          seen = true;
        }
    }
    for (unsigned k = 10; k <= 15; ++k)
      for (unsigned j = 1; j <= 8; ++j) EXPECT_NE(r.history(k).newest(j).state, 1) << k << " " << j;
  }
}

// The feature dump against each detector's own getters: the recogniser and a set of
// stand-alone detectors take the same samples (the general detector, which the
// recogniser does not feed, is fed by hand).
TEST(AmFeatureDump, EveryIndexReadsItsFeature) {
  amAlzPrimAct r;
  ASSERT_EQ(r.allocMem(), 1);
  r.setSampRate(16.f);
  r.resetData();
  amAlzPause pause;
  amAlzSit sit;
  amAlzJump jump;
  amAlzWalk walk;
  amAlzElevator elev;
  amAlzTurn turn;
  amAlzStairs stairs;
  Start(pause);
  Start(sit);
  Start(jump);
  Start(walk);
  Start(elev);
  Start(turn);
  Start(stairs);
  amAlzGeneral& general = r.generalDetector();
  Vec3 a, g;
  amVector<float> atmo;
  ASSERT_TRUE(atmo.alloc(1));
  for (int k = 0; k < 16 * 14; ++k) {
    const double t = 20.0 + k / 16.0;
    // Lying still and heavy for 6 s (a lift's start), then jumping at 1.25 Hz.
    const double w = 2.0 * 3.14159265 * 1.25 * t;
    if (t < 26.0)
      a.set(0.f, 0.f, 10.6f);
    else
      a.set(static_cast<float>(1.5 * std::sin(w) + 0.3 * std::sin(0.7 * t)), static_cast<float>(2.5 * std::cos(0.5 * w)),
            static_cast<float>(9.6 + 6.0 * std::sin(w + 0.4) + 0.8 * std::sin(0.3 * t)));
    g.set(0.2f, -0.1f, static_cast<float>(1.2 * std::sin(0.4 * t)));
    atmo[0] = static_cast<float>(1010.0 - 0.03 * t);
    r.pushSampData(a.v, g.v, atmo, t);
    pause.pushSampData(a.v, t);
    sit.pushSampData(a.v, t);
    jump.pushSampData(a.v, t);
    walk.pushSampData(a.v, t);
    elev.pushSampData(a.v, t);
    turn.pushSampData(a.v, g.v, t);
    stairs.pushSampData(a.v, g.v, atmo, t);
    general.pushSampData(a.v, t);
  }
  std::vector<float> expected = {
      pause.getDetVal(),       sit.f_magDfGravity(),   sit.getDetVal(),           jump.f_magAccel(),
      jump.f_magAccelBPF(),    jump.f_magJump(),       jump.getDetVal(),          static_cast<float>(walk.f_idAccelESACF()),
      walk.f_maxAccelESACF(),  walk.f_maxAccelVar(),   walk.getDetVal(),          elev.f_gravityAvg(),
      elev.f_gravityVar(),     elev.f_gravity(),       elev.f_elevAccel(),        elev.f_elevAccelAbs(),
      elev.getDetVal(),        turn.f_angVel(),        turn.f_magTurn(),          turn.getDetVal(),
      general.f_magAccel(),    general.f_magVAccel(),  general.f_magHAccel(),     general.f_vAccelAvg(),
      general.f_hAccelAvg(),   general.f_vAccelVar(),  general.f_hAccelVar(),     general.f_cAccelVar(),
      general.f_vAccelCv(),    general.f_hAccelCv(),   general.f_accelVarRatio(), general.f_accelVarDiff(),
      general.f_magDiffAccel(), general.f_rotAngAccel()};
  for (int k = 0; k < 64; ++k) expected.push_back(general.f_fftPow()[k]);
  for (int k = 0; k < 64; ++k) expected.push_back(general.f_diffFFTPow()[k]);
  expected.push_back(r.motionVariance());
  expected.resize(245, 0.0f);  // feature stores that nothing fills read 0
  expected.push_back(stairs.f_magAtmo());
  expected.push_back(stairs.f_dfStairs());
  expected.push_back(stairs.getDetVal());
  ASSERT_EQ(expected.size(), 248u);
  // The values differ from one another (a swapped pair of indices shows).
  for (int i : {0, 2, 6, 7, 10, 16, 19, 162, 245, 246, 247}) EXPECT_NE(expected[i], 0.0f) << i;
  for (int i = 0; i < 248; ++i) {
    float v = -12345.f;
    r.dumpFeatVec(v, i);
    EXPECT_EQ(v, expected[i]) << "index " << i;
  }
}

// The gates in front of the detection low-passes, at their exact bounds (both signs
// where the gate is signed), and the floor under which a magnitude is 0.
TEST(AmDetectorGates, BoundsAtTheirExactValues) {
  auto up = [](float x) { return std::nextafter(x, 1e9f); };
  auto down = [](float x) { return std::nextafter(x, -1e9f); };
  struct Case {
    const char* what;
    float (*gate)(float);
    float in;
    bool passes;
  } cases[] = {
      {"stairs 0.04", amAlzStairs::gate, 0.04f, false},      {"stairs above 0.04", amAlzStairs::gate, up(0.04f), true},
      {"stairs -0.04", amAlzStairs::gate, -0.04f, false},    {"stairs below -0.04", amAlzStairs::gate, down(-0.04f), true},
      {"stairs 0.25", amAlzStairs::gate, 0.25f, false},      {"stairs below 0.25", amAlzStairs::gate, down(0.25f), true},
      {"stairs -0.25", amAlzStairs::gate, -0.25f, false},    {"stairs above -0.25", amAlzStairs::gate, up(-0.25f), true},
      {"sit 0.08", amAlzSit::gate, 0.08f, false},            {"sit above 0.08", amAlzSit::gate, up(0.08f), true},
      {"jump 3", amAlzJump::gate, 3.0f, false},              {"jump above 3", amAlzJump::gate, up(3.0f), true},
      {"turn 0.4", amAlzTurn::gate, 0.4f, false},            {"turn above 0.4", amAlzTurn::gate, up(0.4f), true},
      {"turn -0.4", amAlzTurn::gate, -0.4f, false},          {"turn below -0.4", amAlzTurn::gate, down(-0.4f), true},
      {"turn 3", amAlzTurn::gate, 3.0f, false},              {"turn below 3", amAlzTurn::gate, down(3.0f), true},
      {"turn -3", amAlzTurn::gate, -3.0f, false},            {"turn above -3", amAlzTurn::gate, up(-3.0f), true},
      {"lift 0.2", amAlzElevator::gate, 0.2f, false},        {"lift above 0.2", amAlzElevator::gate, up(0.2f), true},
      {"lift -0.2", amAlzElevator::gate, -0.2f, false},      {"lift below -0.2", amAlzElevator::gate, down(-0.2f), true},
      {"lift 1.5", amAlzElevator::gate, 1.5f, false},        {"lift below 1.5", amAlzElevator::gate, down(1.5f), true},
      {"lift -1.5", amAlzElevator::gate, -1.5f, false},      {"lift above -1.5", amAlzElevator::gate, up(-1.5f), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.gate(c.in), c.passes ? c.in : 0.0f) << c.what;

  // The apparent weight is taken from a still window with a mean strictly inside
  // (8.3, 11.3) and a variance below 0.1.
  struct Still {
    float mean, variance;
    bool still;
  } still[] = {{8.3f, 0.f, false},  {up(8.3f), 0.f, true},   {11.3f, 0.f, false},
               {down(11.3f), 0.f, true}, {10.f, 0.1f, false}, {10.f, down(0.1f), true}};
  for (const Still& c : still) EXPECT_EQ(amAlzElevator::stillPhase(c.mean, c.variance), c.still) << c.mean << " " << c.variance;

  // A sum of squares of exactly 1e-7 is no magnitude; one a little above it is.
  const float atFloor[3] = {0x1.a36e32p-13f, 0x1.00d8fcp-12f, 0.f};
  EXPECT_EQ(Magnitude(atFloor, 3), 0.0f);
  const float above[3] = {0x1.a36e32p-13f, up(0x1.00d8fcp-12f), 0.f};
  EXPECT_GT(Magnitude(above, 3), 0.0f);
}

}  // namespace
}  // namespace aml
