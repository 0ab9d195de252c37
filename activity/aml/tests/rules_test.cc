// The pause, walk and jump rules on hand-made slot states and histories (the edge
// cases of their episodes), driven with chosen detection values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_alz_prim_act.h"

namespace aml {
namespace {

class RuleProbe : public amAlzPrimAct {
 public:
  RuleProbe() {
    EXPECT_EQ(allocMem(), 1);
    setSampRate(16.f);
    resetData();
  }
  // Every slot's detection time := d.
  void at(double d) {
    for (unsigned k = 0; k < kSlots; ++k) setDetectionTime(k, d);
  }
  void record(unsigned k, std::int8_t s, double t) { appendRcg(k, s, t); }
  void setState(unsigned k, std::int8_t s, double t) {
    S(k) = s;
    T(k) = t;
  }
  const _rcgInfo& h(unsigned k, unsigned j) const { return H(k, j); }
  using amAlzPrimAct::setSampleTime;
  using amAlzPrimAct::jumpRule;
  using amAlzPrimAct::pauseRule;
  using amAlzPrimAct::walkRule;
};

// A finished jump on slot 4 from jS to jE, its detector valid and quiet.
void FinishedJump(RuleProbe& p, double jS, double jE) {
  p.record(4, 2, 1.0);
  p.record(4, 1, jS);
  p.record(4, 2, jE);
}

TEST(AmJumpRule, ShortJumpIsCancelledAndStaysCancelled) {
  RuleProbe p;
  p.at(10.0);
  p.jumpRule(0.f, 1);  // valid: inactive
  EXPECT_EQ(p.state(4), 2);
  p.at(11.0);
  p.jumpRule(1.2f, 1);  // 1.2 starts a jump
  EXPECT_EQ(p.state(4), 1);
  p.at(11.9);
  p.jumpRule(1.1999f, 1);  // ends 0.9 s later: cancelled
  EXPECT_EQ(p.h(4, 1).state, 2);
  EXPECT_EQ(p.h(4, 2).state, 2);
  EXPECT_EQ(p.h(4, 2).time, 11.0);
  p.record(7, 2, 5.0);
  p.at(13.0);
  p.jumpRule(0.f, 1);
  EXPECT_EQ(p.state(7), 2);  // no episode rule touched the sit slot
  EXPECT_EQ(p.h(4, 2).state, 2);
}

TEST(AmJumpRule, WalkingAcrossTheJumpEndsAtItsStart) {
  struct Case {
    double walkStart;
    bool walkCancelled;
  } cases[] = {{5.0, false}, {8.0, true}};
  for (const Case& c : cases) {
    RuleProbe p;
    p.record(2, 2, 1.0);
    p.record(2, 1, c.walkStart);
    FinishedJump(p, 10.0, 12.0);
    p.at(12.5);
    p.jumpRule(0.f, 1);
    EXPECT_EQ(p.state(2), 5) << c.walkStart;
    EXPECT_EQ(p.h(2, 1).state, 2);
    EXPECT_EQ(p.h(2, 1).time, 10.0);
    EXPECT_EQ(p.h(2, 2).state, c.walkCancelled ? 2 : 1) << c.walkStart;
    // The walk rule releases the hold once the detection time reaches it.
    p.at(12.6);
    p.walkRule(0.f, 1);
    EXPECT_EQ(p.state(2), 2);
  }
}

TEST(AmJumpRule, WalkThatBeganDuringTheJumpRestartsAtItsEnd) {
  RuleProbe p;
  p.record(2, 2, 1.0);
  p.record(2, 1, 11.0);
  FinishedJump(p, 10.0, 12.0);
  p.at(14.5);
  p.jumpRule(0.f, 1);
  EXPECT_EQ(p.state(2), 4);
  EXPECT_EQ(p.h(2, 1).time, 12.0);
  EXPECT_EQ(p.stateTime(2), 12.0);
}

TEST(AmJumpRule, JumpInsideARunningEpisodeIsCancelled) {
  RuleProbe p;
  p.record(3, 2, 1.0);
  p.record(3, 1, 5.0);
  p.record(3, 2, 15.0);
  FinishedJump(p, 10.0, 12.0);
  p.at(16.0);
  p.jumpRule(0.f, 1);
  EXPECT_EQ(p.h(4, 2).state, 2);
}

TEST(AmJumpRule, SitSlotIsHeldBackDuringAJump) {
  RuleProbe p;
  p.record(6, 1, 11.0);
  p.record(7, 1, 11.0);
  FinishedJump(p, 10.0, 12.0);
  p.at(12.5);
  p.jumpRule(0.f, 1);
  EXPECT_EQ(p.stateTime(7), 10.0);
  EXPECT_EQ(p.h(7, 1).time, 10.0);
  EXPECT_EQ(p.h(6, 1).time, 10.0);
}

TEST(AmJumpDetector, SwingsOfAtMostThreeNeverFeedTheDetectionValue) {
  struct Case {
    float amplitude;
    bool jumps;
  } cases[] = {{1.0f, false}, {2.5f, false}, {10.0f, true}};
  for (const Case& c : cases) {
    amAlzJump j;
    ASSERT_EQ(j.allocMem(), 1);
    j.setSampRate(16.f);
    j.resetData();
    amVector<float> acc;
    ASSERT_TRUE(acc.alloc(3));
    float peak = 0;
    // 30 s at rest first, so that the band-pass has forgotten the step from 0 to
    // gravity; then 20 s of swinging at 1.25 Hz.
    for (int k = 0; k < 16 * 50; ++k) {
      const float swing = k < 16 * 30 ? 0.f : c.amplitude * std::sin(2.f * 3.14159265f * 1.25f * k / 16.f);
      acc[0] = 0;
      acc[1] = 0;
      acc[2] = 9.81f + swing;
      j.pushSampData(acc, 10.0 + k / 16.0);
      if (k >= 16 * 30) peak = std::max(peak, j.getDetVal());
    }
    if (c.jumps) {
      EXPECT_GT(peak, 1.2f);
    } else {
      EXPECT_LT(peak, 1e-3f) << c.amplitude;
    }
  }
}

TEST(AmWalkRule, ShortWalkAndStairsSlotsAroundAWalk) {
  RuleProbe p;
  p.at(10.0);
  p.walkRule(0.f, 1);  // valid: 2, 2, 2
  p.walkRule(15.f, 1);
  EXPECT_EQ(p.state(2), 1);
  p.at(12.5);
  p.walkRule(15.f, 1);
  p.walkRule(5.f, 1);  // ended 2.5 s after it began: cancelled
  EXPECT_EQ(p.h(2, 2).state, 2);
  EXPECT_EQ(p.h(20, 2).state, 2);

  // A stairs episode that began 2 s before a walk: slot 10 moves to the walk's start,
  // slot 12 ends there (and, shorter than 5 s, is cancelled).
  RuleProbe q;
  q.record(2, 2, 1.0);
  q.record(2, 1, 10.0);
  q.record(2, 2, 20.0);
  for (unsigned x : {10u, 12u}) {
    q.record(x, 2, 1.0);
    q.record(x, 1, 8.0);
  }
  q.at(21.0);
  q.walkRule(0.f, 1);
  EXPECT_EQ(q.state(10), 5);
  EXPECT_EQ(q.stateTime(10), 10.0);
  EXPECT_EQ(q.h(10, 1).time, 10.0);
  EXPECT_EQ(q.state(12), 6);
  EXPECT_EQ(q.h(12, 1).state, 2);
  EXPECT_EQ(q.h(12, 1).time, 10.0);
  EXPECT_EQ(q.h(12, 2).state, 2);  // 8 to 10: cancelled
}

TEST(AmPauseRule, ThresholdAndLongPauseHandOver) {
  RuleProbe p;
  p.at(10.0);
  p.pauseRule(0.5f, 1);  // exactly 0.5 counts as still
  EXPECT_EQ(p.state(1), 1);
  p.at(20.0);
  p.pauseRule(0.1f, 1);  // 10 s: the pause becomes a long pause from 10
  EXPECT_EQ(p.state(0), 1);
  EXPECT_EQ(p.stateTime(0), 10.0);
  EXPECT_EQ(p.state(1), 2);
  p.at(21.0);
  p.pauseRule(0.1f, 1);  // no new pause while the long pause lasts
  EXPECT_EQ(p.state(1), 2);
  p.at(22.0);
  p.pauseRule(0.6f, 1);  // motion ends the long pause
  EXPECT_EQ(p.state(0), 2);
  EXPECT_EQ(p.h(0, 1).time, 22.0);
}

TEST(AmPauseRule, StairsEpisodesAgainstAFinishedPause) {
  struct Case {
    unsigned slot;
    double sS, sE;          // the stairs episode
    double newS, newE;      // after the rule
  } cases[] = {
      {10, 10, 30, 10, 20},  // the pause begins inside: cut at its start
      {11, 22, 30, 26, 30},  // the pause ends inside: starts again at its end
      {10, 21, 24, 21, 24},  // wholly inside the pause: unchanged
      {12, 15, 30, 20, 26},  // slots 12 and 13 are clipped to the pause
      {13, 22, 40, 22, 26},
  };
  for (const Case& c : cases) {
    RuleProbe p;
    p.record(1, 2, 5.0);
    p.record(1, 1, 20.0);
    p.record(1, 2, 26.0);
    p.record(c.slot, 2, 1.0);
    p.record(c.slot, 1, c.sS);
    p.record(c.slot, 2, c.sE);
    p.at(41.0);
    p.pauseRule(0.9f, 1);
    EXPECT_EQ(p.h(c.slot, 2).time, c.newS) << c.slot << " " << c.sS;
    EXPECT_EQ(p.h(c.slot, 1).time, c.newE) << c.slot << " " << c.sS;
  }
}

TEST(AmWindowedStates, ElevatorBeatsVehicleBeatsWalkingAndUndecidedReadsUnknown) {
  struct Case {
    bool elevator, vehicle;
    int p2, p9, p10, p14, p15;
  } cases[] = {
      {true, true, 1, 0, 1, 1, 1},
      {false, true, 1, 1, 0, 1, 0},
      {false, false, 0, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    RuleProbe p;
    p.setRcgTimeWd(60.f);  // window [45, 100]
    p.setSampleTime(100.0);
    p.at(100.0);
    p.record(2, 2, 40.0);
    p.record(2, 1, 50.0);  // walking for 50 s
    p.record(16, 2, 40.0);
    if (c.vehicle) p.record(16, 1, 60.0);  // class 4 for 40 s
    p.record(14, 2, 40.0);
    if (c.elevator) {
      p.record(14, 1, 60.0);
      p.record(14, 2, 70.0);
    }
    amVector<_primRcgStat> out;
    ASSERT_TRUE(out.alloc(16));
    p.getRcgStatWd(out);
    EXPECT_EQ(out[2], c.p2);
    EXPECT_EQ(out[9], c.p9);
    EXPECT_EQ(out[10], c.p10);
    EXPECT_EQ(out[14], c.p14);
    EXPECT_EQ(out[15], c.p15);
    EXPECT_EQ(out[0], 2);  // slot 0 has no record inside the window
  }
  // Records whose states are all hold states read as unknown.
  RuleProbe p;
  p.setSampleTime(50.0);
  for (std::int8_t s : {4, 5, 6}) p.record(3, s, 10.0 + s);
  amVector<_primRcgStat> out;
  ASSERT_TRUE(out.alloc(22));
  p.getRcgStat(out);
  EXPECT_EQ(out[3], 2);
}

}  // namespace
}  // namespace aml
