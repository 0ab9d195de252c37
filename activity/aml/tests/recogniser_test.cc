// Pause and long pause, the state queries, modes, reset and skip: through amIntrfc
// as the activity service calls it, on generated traces.
#include <gtest/gtest.h>

#include <vector>

#include "activity/aml/am_intrfc_impl.h"
#include "drive_util.h"

namespace aml {
namespace {

using aml_test::Driver;
using aml_test::Exact;
using aml_test::Rec;
using aml_test::Sample16;
using aml_test::Seg;
using motion_trace::Activity;
using motion_trace::Carry;

_amRcgStat Stat(Driver& d) {
  _amRcgStat s;
  EXPECT_EQ(d.lib()->getRcgStat(&s), 0);
  return s;
}

TEST(AmPause, StillGivesPauseThenLongPauseAfterTenSeconds) {
  Driver d;
  double pauseSeen = -1, longSeen = -1;
  d.run(Exact({Seg(Activity::kStill, 30)}, Carry::kTable), [&](const Sample16& s) {
    const _amRcgStat st = Stat(d);
    if (pauseSeen < 0 && st.stat[1] == 0) pauseSeen = s.t;
    if (longSeen < 0 && st.stat[0] == 0) longSeen = s.t;
    if (longSeen >= 0) {
      EXPECT_EQ(st.stat[0], 0) << s.t;
      EXPECT_EQ(st.stat[1], 1) << s.t;  // the pause moved to slot 0
    } else if (pauseSeen >= 0) {
      EXPECT_EQ(st.stat[0], 1) << s.t;
    }
  });
  // Valid on the 32nd sample (t = 100 + 31/16); the pause begins at its detection
  // time, 1.5 s earlier; the long pause 10 s of detection time later, from the same
  // start.
  EXPECT_DOUBLE_EQ(pauseSeen, 100.0 + 31 / 16.0);
  EXPECT_DOUBLE_EQ(longSeen, 100.0 + 31 / 16.0 + 10.0);
  const amAlzPrimAct& r = Rec(d);
  EXPECT_EQ(r.state(0), 1);
  EXPECT_DOUBLE_EQ(r.stateTime(0), 100.0 + 31 / 16.0 - 1.5);
  // Slot 1's start record was cancelled in place: 2, 2 newest first.
  EXPECT_EQ(r.history(1).newest(1).state, 2);
  EXPECT_EQ(r.history(1).newest(2).state, 2);
}

TEST(AmPause, MovingClearsPauseAndLongPause) {
  struct Case {
    double stillSeconds;
    int longPauseBeforeMotion;  // state of position 0 just before the motion
  } cases[] = {{20, 0}, {8, 1}};
  for (const Case& c : cases) {
    Driver d;
    int before = -1;
    bool pauseEndedAfterMotion = false;
    const double motionAt = 100 + c.stillSeconds;
    d.run(Exact({Seg(Activity::kStand, c.stillSeconds), Seg(Activity::kWalk, 15)}, Carry::kHand),
          [&](const Sample16& s) {
            const _amRcgStat st = Stat(d);
            if (s.t < motionAt) before = st.stat[0];
            if (s.t > motionAt + 4) {
              EXPECT_EQ(st.stat[0], 1) << s.t;
              EXPECT_EQ(st.stat[1], 1) << s.t;
              pauseEndedAfterMotion = true;
            }
          });
    EXPECT_EQ(before, c.longPauseBeforeMotion) << c.stillSeconds;
    EXPECT_TRUE(pauseEndedAfterMotion);
  }
}

TEST(AmPause, ShortPauseIsCancelled) {
  Driver d;
  // Walking, a short stop, walking: the steps fade out and in over a second each, so
  // the pause detected lasts some 2.5 s; a pause shorter than 3 s leaves a cancelled
  // start record.
  d.run(Exact({Seg(Activity::kWalk, 12), Seg(Activity::kStill, 1.5), Seg(Activity::kWalk, 12)}, Carry::kHand));
  const amFIFO<_rcgInfo>& h = Rec(d).history(1);
  for (unsigned j = 1; j <= 10; ++j) EXPECT_NE(h.newest(j).state, 1) << j << " " << h.newest(j).time;
  EXPECT_EQ(h.newest(1).state, 2);
  EXPECT_EQ(h.newest(2).state, 2);  // the cancelled start
  EXPECT_GT(h.newest(1).time, h.newest(2).time);
}

TEST(AmRecogniser, LatencyReportsTheStateOfThatMomentInThePast) {
  for (float latency : {0.f, 3.f, 8.f}) {
    Driver d;
    ASSERT_EQ(d.lib()->setRcgTimeWd(latency), 0);
    double longSeen = -1;
    d.run(Exact({Seg(Activity::kStill, 30)}, Carry::kTable), [&](const Sample16& s) {
      if (longSeen < 0 && Stat(d).stat[0] == 0) longSeen = s.t;
    });
    // The long pause is recorded at 111.9375 with its start dated 100.4375: a
    // latency up to 11.5 s still sees it at once.
    EXPECT_DOUBLE_EQ(longSeen, 100.0 + 31 / 16.0 + 10.0) << latency;
  }
  // With a latency longer than the record's age the slot reads the record before.
  Driver d;
  ASSERT_EQ(d.lib()->setRcgTimeWd(20.f), 0);
  d.run(Exact({Seg(Activity::kStill, 30)}, Carry::kTable));
  EXPECT_EQ(Stat(d).stat[0], 0);  // at 109.9: the long pause dated 100.4375
  ASSERT_EQ(d.lib()->setRcgTimeWd(29.6f), 0);
  EXPECT_EQ(Stat(d).stat[0], 2);  // at 100.3: only the unknown record of the reset
}

TEST(AmRecogniser, WindowedStatesOverTheWindow) {
  Driver d;
  ASSERT_EQ(d.lib()->setRcgTimeWd(60.f), 0);
  d.run(Exact({Seg(Activity::kStill, 40)}, Carry::kTable));
  _amRcgStat st;
  for (int& s : st.stat) s = 9;
  ASSERT_EQ(d.lib()->getRcgStatWd(&st), 0);
  // long pause, pause (cancelled), walk, run, jump, posture change, turn, 1, 1,
  // elevator (the last three valid and quiet), four vehicle classes (inactive since
  // their latency passed), stepping, vehicle.
  const int expected[16] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int p = 0; p < 16; ++p) EXPECT_EQ(st.stat[p], expected[p]) << p;
  for (int p = 16; p < 21; ++p) EXPECT_EQ(st.stat[p], 9) << p;

  // A latency of 5 s or less empties the window: all unknown but 7 and 8 (and 14,
  // 15 follow 2 and 10).
  ASSERT_EQ(d.lib()->setRcgTimeWd(5.f), 0);
  ASSERT_EQ(d.lib()->getRcgStatWd(&st), 0);
  for (int p = 0; p < 16; ++p) EXPECT_EQ(st.stat[p], p == 7 || p == 8 ? 1 : 2) << p;
}

TEST(AmRecogniser, ModeOneFreezesSlotsWhileStillAndResumesOnMotion) {
  Driver d;
  _amAlzMode modes;
  for (int& m : modes.mode) m = 1;
  ASSERT_EQ(d.lib()->setAlzMode(&modes), 0);
  const amAlzPrimAct& r = Rec(d);
  bool frozenSeen = false;
  unsigned walkCountWhileFrozen = 0;
  d.run(Exact({Seg(Activity::kStill, 25), Seg(Activity::kWalk, 12)}, Carry::kHand), [&](const Sample16& s) {
    if (r.still() && !frozenSeen) {
      frozenSeen = true;
      // 15 s after the last motion (the last window holding a zero, at 101.875).
      EXPECT_NEAR(s.t, 100 + 30 / 16.0 + 15.0, 1e-9);
      EXPECT_EQ(r.history(0).newest(1).state, 1);
      for (unsigned k = 1; k < amAlzPrimAct::kSlots; ++k) {
        if (k == 5) continue;  // off: its state-3 record
        if (k == 6 || k == 7) {
          // The posture slots keep their last record: the unknown one of the start.
          EXPECT_EQ(r.history(k).newest(1).state, 3) << k;
          continue;
        }
        EXPECT_EQ(r.history(k).newest(1).state, 2) << k;
        EXPECT_DOUBLE_EQ(r.history(k).newest(1).time, r.detectionTime(k)) << k;
      }
      for (unsigned k = 0; k < amAlzPrimAct::kSlots; ++k) EXPECT_TRUE(r.history(k).frozen()) << k;
      walkCountWhileFrozen = r.walkDetector().sampleCount();
      const _amRcgStat st = Stat(d);
      EXPECT_EQ(st.stat[0], 0);
      EXPECT_EQ(st.stat[1], 1);
    }
    if (frozenSeen && r.still()) {
      EXPECT_EQ(r.walkDetector().sampleCount(), walkCountWhileFrozen);  // groups do not run
      EXPECT_EQ(r.state(1), 0);
    }
  });
  ASSERT_TRUE(frozenSeen);
  EXPECT_FALSE(r.still());
  for (unsigned k = 0; k < amAlzPrimAct::kSlots; ++k) {
    EXPECT_EQ(r.history(k).frozen(), k == 5) << k;
  }
  EXPECT_GT(r.walkDetector().sampleCount(), walkCountWhileFrozen);
}

TEST(AmRecogniser, LaterModeCallDecides) {
  Driver d;
  _amAlzMode a, w;
  for (int p = 0; p < 21; ++p) a.mode[p] = 1;
  for (int p = 0; p < 21; ++p) w.mode[p] = p % 3;
  const amAlzPrimAct& r = Rec(d);
  ASSERT_EQ(d.lib()->setAlzMode(&a), 0);
  EXPECT_EQ(r.mode(5), 2);
  EXPECT_EQ(r.mode(6), 1);
  EXPECT_EQ(r.mode(7), 1);
  ASSERT_EQ(d.lib()->setAlzModeWd(&w), 0);
  const int expected[22] = {0, 1, 2, 0, 1, 2, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 2, 0, 1, 2, 0};
  for (unsigned k = 0; k < 22; ++k) EXPECT_EQ(r.mode(k), expected[k]) << k;
  ASSERT_EQ(d.lib()->setAlzMode(&a), 0);
  for (unsigned k = 0; k < 22; ++k) EXPECT_EQ(r.mode(k), k == 5 ? 2 : 1) << k;
  // Public positions 0-4 are slots 0-4, positions 5-20 slots 6-21.
  ASSERT_EQ(d.lib()->setAlzMode(&w), 0);
  for (unsigned k = 0; k < 22; ++k) EXPECT_EQ(r.mode(k), k == 5 ? 2 : static_cast<int>(k < 5 ? k : k - 1) % 3) << k;
}

TEST(AmRecogniser, GroupSwitchedOffKeepsItsDetectorAndSkipsItWhenBack) {
  Driver d;
  const amAlzPrimAct& r = Rec(d);
  _amAlzMode m;
  for (int& v : m.mode) v = 0;
  const auto samples = Exact({Seg(Activity::kWalk, 40)}, Carry::kPocket);
  size_t i = 0;
  for (; i < 16 * 10; ++i) ASSERT_EQ(d.pushOne(samples[i]), 0);
  EXPECT_EQ(r.state(2), 1);  // walking
  m.mode[2] = m.mode[3] = 2;
  ASSERT_EQ(d.lib()->setAlzMode(&m), 0);
  const unsigned count = r.walkDetector().sampleCount();
  for (; i < 16 * 20; ++i) ASSERT_EQ(d.pushOne(samples[i]), 0);
  EXPECT_EQ(r.walkDetector().sampleCount(), count);
  EXPECT_EQ(r.state(2), 0);
  EXPECT_EQ(r.history(2).newest(1).state, 3);  // switched off once
  EXPECT_TRUE(r.history(2).frozen());
  m.mode[2] = 0;
  ASSERT_EQ(d.lib()->setAlzMode(&m), 0);
  // Back on: the detector restarts from a skip at the current time and stays invalid
  // for its window and delay (4.5 s), then walking is recognised again.
  double backAt = samples[i].t, walkingAgain = -1;
  for (; i < samples.size(); ++i) {
    ASSERT_EQ(d.pushOne(samples[i]), 0);
    if (samples[i].t < backAt + 4.5 - 1e-9) {
      EXPECT_EQ(r.state(2), 0) << samples[i].t;
    }
    if (walkingAgain < 0 && r.state(2) == 1) walkingAgain = samples[i].t;
  }
  EXPECT_GT(r.walkDetector().sampleCount(), count);
  EXPECT_GE(walkingAgain, backAt + 4.5);
  EXPECT_LT(walkingAgain, backAt + 10);
}

TEST(AmRecogniser, ResetAndSkipLeaveTheirHistoryRecords) {
  Driver d;
  _amAlzMode m;
  for (int& v : m.mode) v = 1;
  ASSERT_EQ(d.lib()->setAlzMode(&m), 0);
  const amAlzPrimAct& r = Rec(d);
  d.run(Exact({Seg(Activity::kStill, 20)}, Carry::kTable));
  ASSERT_TRUE(r.history(0).frozen());
  double now = 0;
  d.lib()->getSampTime(&now);

  // Skip: frozen slots record 3 at their detection time, then their previous state
  // carried to the new time, and stay frozen.
  const double resume = now + 3.0;
  double det[22];
  for (unsigned k = 0; k < 22; ++k) det[k] = r.detectionTime(k);
  ASSERT_EQ(d.lib()->skipData(resume), 0);
  for (unsigned k : {0u, 1u, 2u, 14u, 21u}) {
    EXPECT_TRUE(r.history(k).frozen()) << k;
    EXPECT_EQ(r.history(k).newest(2).state, 3) << k;
    EXPECT_DOUBLE_EQ(r.history(k).newest(2).time, det[k]) << k;
    EXPECT_EQ(r.history(k).newest(1).state, k == 0 ? 1 : 2) << k;
    EXPECT_DOUBLE_EQ(r.history(k).newest(1).time, resume - (now - det[k])) << k;
    EXPECT_EQ(r.state(k), 0) << k;
  }

  // Reset: every history holds one unknown record at 0; frozen ones stay frozen.
  ASSERT_EQ(d.lib()->resetData(), 0);
  for (unsigned k = 0; k < 22; ++k) {
    EXPECT_EQ(r.history(k).newest(1).state, 3) << k;
    EXPECT_EQ(r.history(k).newest(1).time, 0.0) << k;
    EXPECT_EQ(r.history(k).newest(2).state, 0) << k;
  }
  EXPECT_TRUE(r.history(0).frozen());
  const _amRcgStat st = Stat(d);
  for (int s : st.stat) EXPECT_EQ(s, 2);

  // The first moving sample after the reset unfreezes them again (the device counts
  // as having been still).
  aml_test::Sample16 moving{};
  moving.t = resume + 1.0;
  moving.acc[2] = 9.81f;
  ASSERT_EQ(d.pushOne(moving), 0);
  EXPECT_FALSE(r.still());
  for (unsigned k = 0; k < 22; ++k) EXPECT_EQ(r.history(k).frozen(), k == 5) << k;

  // Unfrozen slots after a skip: 3 at the detection time, state 0.
  Driver e;
  e.run(Exact({Seg(Activity::kStill, 5)}, Carry::kTable));
  const amAlzPrimAct& q = Rec(e);
  ASSERT_EQ(e.lib()->skipData(200.0), 0);
  EXPECT_EQ(q.history(1).newest(1).state, 3);
  EXPECT_DOUBLE_EQ(q.history(1).newest(1).time, q.detectionTime(1));
  EXPECT_EQ(q.state(1), 0);
}

// A largest axis variance of exactly 0.02 over the 32-sample window is motion; one a
// little below it is not, and the device counts as still 15 s after the last motion.
TEST(AmRecogniser, MotionVarianceOfExactlyTheThresholdIsMotion) {
  struct Case {
    float swing;  // x alternates +swing, -swing: the window variance is swing^2
    bool still;   // after 20 s
  } cases[] = {{0x1.21a186p-3f, false}, {0x1.21a184p-3f, true}};
  for (const Case& c : cases) {
    amAlzPrimAct r;
    ASSERT_EQ(r.allocMem(), 1);
    r.setSampRate(16.f);
    r.resetData();
    amVector<float> acc;
    ASSERT_TRUE(acc.alloc(3));
    acc.fill(0.f);
    for (int k = 0; k <= 16 * 20; ++k) {
      acc[0] = k % 2 == 0 ? c.swing : -c.swing;
      r.pushSampData(acc, k / 16.0);
      if (k == 31) {
        EXPECT_EQ(r.motionVariance() == 0.02f, !c.still);
      }
    }
    EXPECT_EQ(r.still(), c.still) << c.swing;
  }
}

// Every slot is dated by its own detector's delay (the vehicle slots by the vehicle
// recogniser's latency), never before 0; a push without gyroscope or barometer leaves
// the turn and stairs slots (or the stairs slots) at their last detection time.
TEST(AmRecogniser, DetectionTimesPerSlot) {
  amAlzPrimAct r;
  ASSERT_EQ(r.allocMem(), 1);
  r.setSampRate(16.f);
  r.resetData();
  amVector<float> acc, gyro, atmo;
  ASSERT_TRUE(acc.alloc(3) && gyro.alloc(3) && atmo.alloc(1));
  acc.fill(0.f);
  gyro.fill(0.f);
  atmo[0] = 1000.f;
  // Delays: pause 1.5, walk 4.5, jump 4.0, sit 5.0, turn 4.5, stairs 12.0, lift 2.5,
  // vehicle 11.875 s.
  const double delay[22] = {1.5, 1.5, 4.5, 4.5, 4.0, 5.0, 5.0, 5.0, 4.5, 4.5, 12.0,
                            12.0, 12.0, 12.0, 2.5, 2.5, 11.875, 11.875, 11.875, 11.875, 4.5, 11.875};
  r.pushSampData(acc, gyro, atmo, 2.0);
  for (unsigned k = 0; k < 22; ++k) EXPECT_EQ(r.detectionTime(k), k <= 1 ? 0.5 : 0.0) << k;
  r.pushSampData(acc, gyro, atmo, 13.0);
  for (unsigned k = 0; k < 22; ++k) EXPECT_EQ(r.detectionTime(k), 13.0 - delay[k]) << k;
  r.pushSampData(acc, 14.0);
  for (unsigned k = 0; k < 22; ++k)
    EXPECT_EQ(r.detectionTime(k), (k >= 8 && k <= 13 ? 13.0 : 14.0) - delay[k]) << k;
  r.pushSampData(acc, gyro, 15.0);
  for (unsigned k = 0; k < 22; ++k)
    EXPECT_EQ(r.detectionTime(k), (k >= 10 && k <= 13 ? 13.0 : 15.0) - delay[k]) << k;
}

// A push without gyroscope leaves the turn and on-foot stairs slots out of the mode
// bookkeeping, one without barometer the on-foot stairs slots; the stairs slots
// without walking are always kept. Switched off, a kept slot records 3 once and is
// frozen.
TEST(AmRecogniser, ModeBookkeepingFollowsTheSensorsOfThePush) {
  for (int sensors = 1; sensors <= 3; ++sensors) {
    amAlzPrimAct r;
    ASSERT_EQ(r.allocMem(), 1);
    r.setSampRate(16.f);
    r.resetData();
    amVector<_primAlzMode> off;
    ASSERT_TRUE(off.alloc(22));
    off.fill(2);
    r.setAlzMode(off);
    amVector<float> acc, gyro, atmo;
    ASSERT_TRUE(acc.alloc(3) && gyro.alloc(3) && atmo.alloc(1));
    acc.fill(0.f);
    gyro.fill(0.f);
    atmo[0] = 1000.f;
    if (sensors == 1) r.pushSampData(acc, 1.0);
    if (sensors == 2) r.pushSampData(acc, gyro, 1.0);
    if (sensors == 3) r.pushSampData(acc, gyro, atmo, 1.0);
    for (unsigned k = 0; k < 22; ++k) {
      const bool kept = sensors == 3 || k < (sensors == 1 ? 8u : 10u) || k > 11;
      EXPECT_EQ(r.history(k).frozen(), kept) << sensors << " " << k;
      EXPECT_EQ(r.history(k).newest(2).state, kept ? 3 : 0) << sensors << " " << k;
    }
  }
}

}  // namespace
}  // namespace aml
