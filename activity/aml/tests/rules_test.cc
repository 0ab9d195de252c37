// The pause, walk, jump, turn, stairs, sit and elevator rules on hand-made slot states and histories (the edge
// cases of their episodes), driven with chosen detection values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_alz_prim_act.h"

namespace aml {
namespace {

// Derives from amAlzPrimAct so the tests can call its protected rules and reach its slot state S,
// slot time T and history H directly. Each test builds a fresh probe, so no slot state or history
// carries over from one case to the next.
class RuleProbe : public amAlzPrimAct {
 public:
  // Allocates, sets 16 Hz, then resets, in that order, before any rule runs; an allocMem result
  // other than 1 is reported as a test failure.
  RuleProbe() {
    EXPECT_EQ(allocMem(), 1);
    setSampRate(16.f);
    resetData();
  }
  // Every slot's detection time := d.
  void at(double d) {
    // Rules read the detection time of the slots they look at, so giving every slot the same d
    // makes one rule call see a single "now". The tests move d in small steps such as 12.999
    // against 13.0 to land on a bound exactly.
    for (unsigned k = 0; k < kSlots; ++k) setDetectionTime(k, d);
  }
  // appendRcg puts the new record at H(k, 1) and shifts the older ones down. The tests rely on
  // this, reading h(k, 1) as the newest record and h(k, 2) as the one before it.
  void record(unsigned k, std::int8_t s, double t) { appendRcg(k, s, t); }
  // Writes the current state and its time without adding a history record. This is how a test
  // builds a hold state (4, 5 or 6) due at time t, or an active slot whose start was never
  // recorded.
  void setState(unsigned k, std::int8_t s, double t) {
    S(k) = s;
    T(k) = t;
  }
  // Read-only view of a history record; j = 1 is the newest. The tests read it to check which
  // state and time a rule left in a slot's history.
  const _rcgInfo& h(unsigned k, unsigned j) const { return H(k, j); }
  using amAlzPrimAct::setSampleTime;
  using amAlzPrimAct::jumpRule;
  using amAlzPrimAct::pauseRule;
  using amAlzPrimAct::walkRule;
  using amAlzPrimAct::sitRule;
  using amAlzPrimAct::turnRule;
  using amAlzPrimAct::stairsRule;
  using amAlzPrimAct::elevRule;
};

// A sequence of (detection time, v, validity) steps of one rule.
struct RuleStep {
  // The value written to every slot's detection time before the rule call.
  double d;
  // The detection value passed to the rule.
  float v;
  // Passed as the rule's validity argument; 0 makes the turn and stairs rules record state 3 and
  // set their slots to 0.
  int valid;
};
// Applies the steps in their listed order. Each step moves every slot to its detection time and
// then makes one rule call, so a step list describes the detector's value at chosen instants.
template <class F>
void Drive(RuleProbe& p, const std::vector<RuleStep>& steps, F rule) {
  for (const RuleStep& s : steps) {
    p.at(s.d);
    rule(s.v, s.valid);
  }
}

// A finished jump on slot 4 from jS to jE, its detector valid and quiet.
void FinishedJump(RuleProbe& p, double jS, double jE) {
  // The three records leave H(4, 1) as the end at jE, H(4, 2) as the start at jS, and H(4, 3) as
  // the inactive state from 1.0.
  p.record(4, 2, 1.0);
  p.record(4, 1, jS);
  p.record(4, 2, jE);
}

// Jump rule on slot 4: a valid value of 0 gives state 2, 1.2 starts a jump, and a smaller value
// ends it. The jump here lasts 11.0 to 11.9, which is 0.9 s.
TEST(AmJumpRule, ShortJumpIsCancelledAndStaysCancelled) {
  RuleProbe p;
  p.at(10.0);
  p.jumpRule(0.f, 1);  // valid: inactive
  // A valid value of 0 gives the inactive state 2, not the state 0 the turn rule uses when its
  // detector is invalid.
  EXPECT_EQ(p.state(4), 2);
  p.at(11.0);
  p.jumpRule(1.2f, 1);  // 1.2 starts a jump
  EXPECT_EQ(p.state(4), 1);
  p.at(11.9);
  p.jumpRule(1.1999f, 1);  // ends 0.9 s later: cancelled
  // Cancelling rewrites the start record's state from 1 to 2 and keeps its time of 11.0. The end
  // record at H(4, 1) also reads 2.
  EXPECT_EQ(p.h(4, 1).state, 2);
  EXPECT_EQ(p.h(4, 2).state, 2);
  EXPECT_EQ(p.h(4, 2).time, 11.0);
  // The seated slot's record and a later quiet call check two things: the cancelled start does not
  // come back, and a jump-rule call without an episode leaves slot 7 alone.
  p.record(7, 2, 5.0);
  p.at(13.0);
  p.jumpRule(0.f, 1);
  EXPECT_EQ(p.state(7), 2);  // no episode rule touched the sit slot
  EXPECT_EQ(p.h(4, 2).state, 2);
}

// A jump of exactly 1.0 s (16 samples at 16 Hz) is kept; a shorter one is cancelled.
TEST(AmJumpRule, MinimumJumpIsOneSecond) {
  // end is compared with start as times, not as sample counts. 12.0 is exactly 1.0 s and is kept
  // (start record 1). 11.9375 is 15 samples at 16 Hz and is cancelled. 12.0625 is kept. The double
  // just below 12.0 is cancelled, so the bound is inclusive and exact.
  struct Case {
    double start, end;
    std::int8_t startRecord;
  } cases[] = {{11.0, 12.0, 1}, {11.0, 11.9375, 2}, {11.0, 12.0625, 1}, {11.0, std::nextafter(12.0, 0.0), 2}};
  for (const Case& c : cases) {
    RuleProbe p;
    // The 1.1 at c.end is below the 1.2 that started the jump, so that call records the end at
    // c.end.
    Drive(p, {{10.0, 0.f, 1}, {c.start, 1.2f, 1}, {c.end, 1.1f, 1}}, [&](float v, int ok) { p.jumpRule(v, ok); });
    EXPECT_EQ(p.h(4, 1).state, 2) << c.end;
    EXPECT_EQ(p.h(4, 1).time, c.end);
    EXPECT_EQ(p.h(4, 2).state, c.startRecord) << c.end;
    EXPECT_EQ(p.h(4, 2).time, c.start);
  }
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
    // State 5 marks a walk that was ended at an earlier time by another rule. Its newest record
    // becomes the end at the jump's start, 10.0.
    EXPECT_EQ(p.state(2), 5) << c.walkStart;
    EXPECT_EQ(p.h(2, 1).state, 2);
    EXPECT_EQ(p.h(2, 1).time, 10.0);
    EXPECT_EQ(p.h(2, 2).state, c.walkCancelled ? 2 : 1) << c.walkStart;
    // The walk rule releases the hold once the detection time reaches it.
    p.at(12.6);
    // At 12.6 the walk rule takes up the hold. With v = 0 the slot is left inactive (state 2).
    p.walkRule(0.f, 1);
    EXPECT_EQ(p.state(2), 2);
  }
}

// A walk that began at 11.0, inside the jump [10, 12], has its start record and slot time moved to
// the jump's end, 12.0. It is held in state 4, not the state 5 a walk cut at the jump's start
// gets.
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

// The run on slot 3 spans [5, 15] and so covers the whole jump [10, 12]. The jump's start record
// is turned to 2.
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

// Both posture slots changed at 11.0, inside the jump [10, 12]. The rule moves those changes, and
// the current time of slot 7, back to the jump's start at 10.0.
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

// Runs the jump detector on its own over 50 s at 16 Hz. A swing of 1.0 or 2.5 on the vertical axis
// keeps the detection value below 1e-3. A swing of 10 lifts it above the 1.2 that starts a jump.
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
      // The swing starts at sample 480 (30 s). Its phase uses the sample index, so it begins at
      // zero from the first swinging sample.
      const float swing = k < 16 * 30 ? 0.f : c.amplitude * std::sin(2.f * 3.14159265f * 1.25f * k / 16.f);
      acc[0] = 0;
      acc[1] = 0;
      acc[2] = 9.81f + swing;
      // Time stamps start at 10 s and advance by 1/16 s per sample, matching the 16 Hz set above.
      j.pushSampData(acc, 10.0 + k / 16.0);
      // Only the swinging part counts toward the peak, so any response to the step from 0 to
      // gravity during the rest is left out.
      if (k >= 16 * 30) peak = std::max(peak, j.getDetVal());
    }
    if (c.jumps) {
      EXPECT_GT(peak, 1.2f);
    } else {
      EXPECT_LT(peak, 1e-3f) << c.amplitude;
    }
  }
}

// Walk rule on slots 2 (walking), 3 (running) and 20 (stepping). A value of 15 is in the walking
// band that the bounds test places at 10 to under 30.
TEST(AmWalkRule, ShortWalkAndStairsSlotsAroundAWalk) {
  RuleProbe p;
  p.at(10.0);
  p.walkRule(0.f, 1);  // valid: 2, 2, 2
  p.walkRule(15.f, 1);
  EXPECT_EQ(p.state(2), 1);
  p.at(12.5);
  // 15 keeps the walk going. Then 5, at the same 12.5, ends it 2.5 s after its start at 10.0,
  // which is under 3 s. Slot 20 started with it and is cancelled too.
  p.walkRule(15.f, 1);
  p.walkRule(5.f, 1);  // ended 2.5 s after it began: cancelled
  EXPECT_EQ(p.h(2, 2).state, 2);
  EXPECT_EQ(p.h(20, 2).state, 2);

  // A stairs episode that began 2 s before a walk: slot 10 moves to the walk's start,
  // slot 12 ends there (and, shorter than 5 s, is cancelled).
  RuleProbe q;
  // Slot 2 holds a finished walk [10, 20]; slots 10 and 12 have been active since 8.0, 2 s before
  // it.
  q.record(2, 2, 1.0);
  q.record(2, 1, 10.0);
  q.record(2, 2, 20.0);
  for (unsigned x : {10u, 12u}) {
    q.record(x, 2, 1.0);
    q.record(x, 1, 8.0);
  }
  // The walk's end is already recorded, so one call at 21.0 resolves both stairs slots against the
  // whole walk.
  q.at(21.0);
  q.walkRule(0.f, 1);
  // Slot 10 (stairs on foot) keeps running but restarts at the walk's start. Hold 5 and slot time
  // 10.0 record this.
  EXPECT_EQ(q.state(10), 5);
  EXPECT_EQ(q.stateTime(10), 10.0);
  EXPECT_EQ(q.h(10, 1).time, 10.0);
  // Slot 12 (stairs without walking) gets an end record at 10.0 and hold state 6. Its 2 s from 8
  // to 10 are under its 5 s minimum, so the start at 8 is cancelled.
  EXPECT_EQ(q.state(12), 6);
  EXPECT_EQ(q.h(12, 1).state, 2);
  EXPECT_EQ(q.h(12, 1).time, 10.0);
  EXPECT_EQ(q.h(12, 2).state, 2);  // 8 to 10: cancelled
}

// Pause rule: slot 1 is the pause and slot 0 the long pause. A value at or below 0.5 counts as
// still, and 0.6 counts as motion.
TEST(AmPauseRule, ThresholdAndLongPauseHandOver) {
  RuleProbe p;
  p.at(10.0);
  p.pauseRule(0.5f, 1);  // exactly 0.5 counts as still
  EXPECT_EQ(p.state(1), 1);
  p.at(20.0);
  // The pause began at 10.0, and at 20.0 it has lasted 10 s. It is handed to slot 0 dated 10.0,
  // and slot 1 goes back to inactive.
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
  // The long pause's end record is at 22.0, the detection time at which the motion was seen.
  EXPECT_EQ(p.h(0, 1).time, 22.0);
}

// Slot 1 holds a finished pause [20, 26]. One call at 41.0 with a moving value (0.9) resolves a
// single stairs slot against it. newS and newE are the stairs episode's start and end records
// afterwards.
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
    // The pause is recorded before the stairs slot, so the rule sees a finished pause whatever the
    // stairs history holds.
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

// Checks which position of the 16-entry result wins when several slots are active inside the
// window. A value of 0 marks the winning class and 1 marks a class that did not happen or lost. A
// slot with nothing to decide reads 2.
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
    // With latency 60 and now 100 the decided window is [45, 100]. Its start lies 5 s after now
    // minus the latency (40).
    p.setRcgTimeWd(60.f);  // window [45, 100]
    p.setSampleTime(100.0);
    p.at(100.0);
    p.record(2, 2, 40.0);
    p.record(2, 1, 50.0);  // walking for 50 s
    p.record(16, 2, 40.0);
    // Vehicle class 1 on slot 16 from 60.0 to now covers 40 s of the window, against 50 s of
    // walking.
    if (c.vehicle) p.record(16, 1, 60.0);  // class 4 for 40 s
    p.record(14, 2, 40.0);
    if (c.elevator) {
      // The elevator ride [60, 70] on slot 14 is finished inside the window. Position 9 then reads
      // 0, and the vehicle and walking positions read 1.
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
  // getRcgStat reads slots one by one into a 22-entry result, unlike the 16 positions of
  // getRcgStatWd.
  p.setSampleTime(50.0);
  // Slot 3 gets records in states 4, 5 and 6 at 14, 15 and 16 s. None of them is 1 or 2, so
  // nothing decides the slot.
  for (std::int8_t s : {4, 5, 6}) p.record(3, s, 10.0 + s);
  amVector<_primRcgStat> out;
  ASSERT_TRUE(out.alloc(22));
  p.getRcgStat(out);
  EXPECT_EQ(out[3], 2);
}

// The bounds of the window and of its decisions, each at its exact value. The sample
// time and every detection time are 100 s; the latency is 60 s (window [45, 100])
// unless a case says otherwise. Slots without records read unknown.
TEST(AmWindowedStates, BoundsAndTiesAtTheirExactValues) {
  // One history record to append before the call: slot, state and time.
  struct Rec {
    unsigned slot;
    std::int8_t state;
    double time;
  };
  // latency is passed to setRcgTimeWd. expected lists the 16 positions; positions 7 and 8 read 1
  // in every row here.
  struct Case {
    const char* what;
    float latency;
    std::vector<Rec> records;
    int expected[16];
  } cases[] = {
      {"a window of exactly 5 s is decided", 10.f, {{2, 2, 90.0}}, {2, 2, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 2}},
      {"a window just under 5 s is not", 9.9f, {{2, 2, 90.0}}, {2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"5 s inside the window decide a slot", 60.f, {{2, 2, 95.0}, {16, 2, 95.0}},
       {2, 2, 1, 2, 2, 2, 2, 1, 1, 2, 1, 2, 2, 2, 1, 1}},
      {"a slot decided for 5 s less a little is unknown", 60.f, {{2, 2, 95.0 + 1e-9}, {16, 2, 95.0 + 1e-9}},
       {2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"turning: either turn slot decides position 6", 60.f, {{9, 2, 95.0}}, {2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"lift: either lift slot decides position 9", 60.f, {{15, 2, 95.0}}, {2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
      {"walking for exactly 5 s", 60.f, {{2, 2, 40.0}, {2, 1, 95.0}}, {2, 2, 0, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 0, 2}},
      {"walking for 5 s less a little", 60.f, {{2, 2, 40.0}, {2, 1, 95.0 + 1e-9}},
       {2, 2, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 2}},
      {"equal walk and run: the walk slot", 60.f, {{2, 2, 40.0}, {2, 1, 80.0}, {3, 2, 40.0}, {3, 1, 80.0}},
       {2, 2, 0, 1, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 0, 2}},
      {"equal long pause and pause: the long pause", 60.f, {{0, 2, 40.0}, {0, 1, 80.0}, {1, 2, 40.0}, {1, 1, 80.0}},
       {0, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"running alone makes position 14", 60.f, {{2, 2, 40.0}, {3, 2, 40.0}, {3, 1, 80.0}},
       {2, 2, 1, 0, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 0, 2}},
      {"a vehicle for exactly 7.5 s beats walking", 60.f, {{2, 2, 40.0}, {2, 1, 50.0}, {16, 2, 40.0}, {16, 1, 92.5}},
       {2, 2, 1, 2, 2, 2, 2, 1, 1, 2, 0, 2, 2, 2, 1, 0}},
      {"a vehicle for 7.5 s less a little does not", 60.f,
       {{2, 2, 40.0}, {2, 1, 50.0}, {16, 2, 40.0}, {16, 1, 92.5 + 1e-9}},
       {2, 2, 0, 2, 2, 2, 2, 1, 1, 2, 1, 2, 2, 2, 0, 1}},
      {"equal vehicle classes: the lower slot", 60.f, {{16, 2, 40.0}, {16, 1, 80.0}, {17, 2, 40.0}, {17, 1, 80.0}},
       {2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 0, 1, 2, 2, 2, 0}},
      {"equal later vehicle classes", 60.f,
       {{16, 2, 40.0}, {17, 2, 40.0}, {17, 1, 80.0}, {18, 2, 40.0}, {18, 1, 80.0}},
       {2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 1, 0, 1, 2, 2, 0}},
      {"class 3 makes position 15", 60.f, {{16, 2, 40.0}, {18, 2, 40.0}, {18, 1, 80.0}},
       {2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 1, 2, 0, 2, 2, 0}},
      {"a finished ride on slot 15 beats walking", 60.f,
       {{2, 2, 40.0}, {2, 1, 80.0}, {15, 2, 40.0}, {15, 1, 50.0}, {15, 2, 60.0}},
       {2, 2, 1, 2, 2, 2, 2, 1, 1, 0, 2, 2, 2, 2, 1, 2}},
      {"an ongoing jump is no jump yet", 60.f, {{4, 2, 40.0}, {4, 1, 50.0}}, {2, 2, 2, 2, 1, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"a finished jump is", 60.f, {{4, 2, 40.0}, {4, 1, 50.0}, {4, 2, 60.0}}, {2, 2, 2, 2, 0, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"a finished posture change", 60.f, {{5, 2, 40.0}, {5, 1, 50.0}, {5, 2, 60.0}},
       {2, 2, 2, 2, 2, 0, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"a finished turn of slot 9", 60.f, {{9, 2, 40.0}, {9, 1, 50.0}, {9, 2, 60.0}},
       {2, 2, 2, 2, 2, 2, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"a jump that ends now counts nothing for its start", 60.f, {{4, 2, 40.0}, {4, 1, 100.0}, {4, 2, 100.0}},
       {2, 2, 2, 2, 1, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"a jump that ended where the window begins", 60.f, {{4, 1, 30.0}, {4, 2, 45.0}},
       {2, 2, 2, 2, 1, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
      {"a jump that ended just inside the window", 60.f, {{4, 1, 30.0}, {4, 2, 45.0 + 1e-9}},
       {2, 2, 2, 2, 0, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2}},
  };
  // Each row builds a fresh probe, appends its records in the listed order, and compares all 16
  // positions. The message names the row and the position that differs.
  for (const Case& c : cases) {
    RuleProbe p;
    p.setRcgTimeWd(c.latency);
    p.setSampleTime(100.0);
    p.at(100.0);
    for (const Rec& r : c.records) p.record(r.slot, r.state, r.time);
    amVector<_primRcgStat> out;
    ASSERT_TRUE(out.alloc(16));
    p.getRcgStatWd(out);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.what << ", position " << i;
  }
}

// getRcgStat reads each slot as of now − latency, a record at exactly that time
// included, and never before 0.
TEST(AmRcgStat, RecordsUpToNowLessTheLatency) {
  // now and latency set the reading instant, now - latency, clamped at 0. start is when slot 2
  // began walking. An inactive record 1.0 s earlier is added only when that time is not negative.
  struct Case {
    double now;
    float latency;
    double start;  // walking since; inactive from 1.0 before it
    int expected;
  } cases[] = {{50.0, 10.f, 40.0, 0}, {50.0, 10.f, 40.0 + 1e-9, 1}, {5.0, 10.f, 0.0, 0}, {5.0, 10.f, 1e-9, 2},
               {5.0, 0.f, 5.0, 0}};
  for (const Case& c : cases) {
    RuleProbe p;
    p.setRcgTimeWd(c.latency);
    p.setSampleTime(c.now);
    // For a start below 1.0 the walk record is the slot's only record, so before it the slot has
    // no state at all.
    if (c.start >= 1.0) p.record(2, 2, c.start - 1.0);
    p.record(2, 1, c.start);
    amVector<_primRcgStat> out;
    ASSERT_TRUE(out.alloc(22));
    p.getRcgStat(out);
    EXPECT_EQ(out[2], c.expected) << c.now << " " << c.latency << " " << c.start;
  }
}

TEST(AmTurnRule, ThresholdsAndValidity) {
  struct Case {
    float v;
    std::int8_t s8, s9;
  } cases[] = {
      {0.f, 2, 2},      {-0.4f, 1, 2},  {-0.3999f, 2, 2}, {0.4f, 2, 1},
      {0.3999f, 2, 2},  {-2.9f, 1, 2},  {2.9f, 2, 1},
  };
  for (const Case& c : cases) {
    RuleProbe p;
    // The first call is invalid and the second valid with 0, so the tested value meets slots that
    // are already inactive.
    Drive(p, {{1.0, 0.f, 0}, {2.0, 0.f, 1}, {3.0, c.v, 1}},
          [&](float v, int ok) { p.turnRule(v, ok); });
    EXPECT_EQ(p.state(8), c.s8) << c.v;
    EXPECT_EQ(p.state(9), c.s9) << c.v;
    // Validity lost: both record 3 and return to 0, whatever v says.
    Drive(p, {{4.0, c.v, 0}}, [&](float v, int ok) { p.turnRule(v, ok); });
    EXPECT_EQ(p.state(8), 0);
    EXPECT_EQ(p.state(9), 0);
    EXPECT_EQ(p.h(8, 1).state, 3);
    EXPECT_EQ(p.h(9, 1).state, 3);
  }
}

// Stairs rule: a value at or below -0.06 starts slots 10 and 12, and one at or above 0.06 starts
// 11 and 13. ±0.0599 starts neither side.
TEST(AmStairsRule, ThresholdsPickTheSide) {
  struct Case {
    float v;
    std::int8_t up, down;  // states of 10 and 12, of 11 and 13
  } cases[] = {{0.f, 2, 2}, {-0.06f, 1, 2}, {-0.0599f, 2, 2}, {0.06f, 2, 1}, {0.0599f, 2, 2}, {-0.1f, 1, 2}};
  for (const Case& c : cases) {
    RuleProbe p;
    Drive(p, {{1.0, 0.f, 1}, {2.0, c.v, 1}}, [&](float v, int ok) { p.stairsRule(v, ok); });
    EXPECT_EQ(p.state(10), c.up) << c.v;
    EXPECT_EQ(p.state(12), c.up) << c.v;
    EXPECT_EQ(p.state(11), c.down) << c.v;
    EXPECT_EQ(p.state(13), c.down) << c.v;
    // Losing validity sets all four slots to 0 and adds a record with state 3, whichever side was
    // active.
    Drive(p, {{3.0, c.v, 0}}, [&](float v, int ok) { p.stairsRule(v, ok); });
    for (unsigned k = 10; k <= 13; ++k) {
      EXPECT_EQ(p.state(k), 0) << k;
      EXPECT_EQ(p.h(k, 1).state, 3) << k;
    }
  }
}

// A stairs episode from 20.0 of the given length. Slot 10 keeps its start from 3.0 s and slot 12
// from 5.0 s. At 2.9 s both are cancelled; from 3.0 s to 4.9 s only slot 12 is.
TEST(AmStairsRule, ShortEpisodesAreCancelledOnEachSlotsLimit) {
  struct Case {
    double length;
    bool kept10, kept12;  // on foot (3 s), without walking (5 s)
  } cases[] = {{2.9, false, false}, {3.0, true, false}, {4.9, true, false}, {5.0, true, true}};
  for (const Case& c : cases) {
    RuleProbe p;
    Drive(p, {{10.0, 0.f, 1}, {20.0, -0.1f, 1}, {20.0 + c.length, 0.f, 1}},
          [&](float v, int ok) { p.stairsRule(v, ok); });
    EXPECT_EQ(p.h(10, 2).state, c.kept10 ? 1 : 2) << c.length;
    EXPECT_EQ(p.h(12, 2).state, c.kept12 ? 1 : 2) << c.length;
    EXPECT_EQ(p.h(10, 2).time, 20.0);
  }
}

// Slot 10 starts in a hold set by another rule and due at holdTime; the other stairs slots are
// inactive. One stairs-rule call at d = 9.0 with value v shows how each hold is resolved, against
// the state, slot time and newest record time it leaves.
TEST(AmStairsRule, HoldStatesOfTheOtherRulesAreResolved) {
  struct Case {
    std::int8_t hold;
    double holdTime, d;
    float v;
    std::int8_t after;
    double time;  // T(10) after
    double h1;    // H(10, 1).time after
  } cases[] = {
      {5, 8.0, 9.0, 0.f, 2, 9.0, 9.0},     // released to 1 at its time, then ended by v
      {5, 8.0, 9.0, -0.1f, 1, 8.0, 8.0},   // released and kept
      {5, 12.0, 9.0, -0.1f, 1, 9.0, 9.0},  // not yet due: restarts now
      {6, 8.0, 9.0, -0.1f, 1, 9.0, 9.0},   // released to 2, then started by v
      {6, 12.0, 9.0, 0.f, 2, 9.0, 9.0},    // not yet due: ended now
      {4, 8.0, 9.0, 0.f, 2, 8.0, 8.0},     // left silently, time kept
      {4, 8.0, 9.0, -0.1f, 4, 8.0, 8.0},   // the value still supports it: stays
  };
  for (const Case& c : cases) {
    RuleProbe p;
    // Inactive records on all four slots, so slots 11 to 13 begin at state 2 and no rule starts
    // them from an empty history.
    for (unsigned k = 10; k <= 13; ++k) p.record(k, 2, 1.0);
    p.record(10, c.hold, c.holdTime);
    Drive(p, {{c.d, c.v, 1}}, [&](float v, int ok) { p.stairsRule(v, ok); });
    EXPECT_EQ(p.state(10), c.after) << int(c.hold) << " " << c.v;
    EXPECT_EQ(p.stateTime(10), c.time) << int(c.hold) << " " << c.v;
    EXPECT_EQ(p.h(10, 1).time, c.h1) << int(c.hold) << " " << c.v;
  }
}

// Slot 7 is held in state 4 until 12.0. At 11.0 the sit rule leaves the hold and does not start a
// change (slot 5 stays 2). At 12.0 it turns slot 7 to 1, dated 12.0, and ends slot 6 at the same
// time.
TEST(AmSitRule, UprightHoldIsReleasedAtItsTime) {
  RuleProbe p;
  p.setState(7, 4, 12.0);
  Drive(p, {{11.0, 0.f, 1}}, [&](float v, int ok) { p.sitRule(v, ok); });
  EXPECT_EQ(p.state(7), 4);  // not yet
  EXPECT_EQ(p.state(5), 2);
  Drive(p, {{12.0, 0.f, 1}}, [&](float v, int ok) { p.sitRule(v, ok); });
  EXPECT_EQ(p.state(7), 1);
  EXPECT_EQ(p.h(7, 1).time, 12.0);
  EXPECT_EQ(p.state(6), 2);
  EXPECT_EQ(p.h(6, 1).time, 12.0);
  EXPECT_EQ(p.stateTime(6), 12.0);
}

// Upright from 1 s, a posture change over 10 to 12 s turns slot 7 off and slot 6 on. A second
// change ending at back returns to upright. For a seated spell of 2.5 s, h(6, 2) reads 2 and h(7,
// 2) reads 1; from 3.0 s on the reverse holds, so the bound is inclusive.
TEST(AmSitRule, PostureChangeSwapsTheSlotsAndShortPosturesAreErased) {
  struct Case {
    double seatedFor;  // from the end of the first change to the end of the second
    std::int8_t seatedRecord, uprightRecord;
  } cases[] = {{2.5, 2, 1}, {3.0, 1, 2}, {20.0, 1, 2}};
  for (const Case& c : cases) {
    RuleProbe p;
    p.setState(7, 4, 1.0);
    // Upright from 1 s; a change at 10-12 s; another at 12 + seatedFor.
    const double back = 12.0 + c.seatedFor;
    // 0.4 starts a posture change on slot 5 and 0.3999 ends it. The episode [10, 12] stays in slot
    // 5's history.
    Drive(p, {{2.0, 0.f, 1}, {10.0, 0.4f, 1}, {12.0, 0.3999f, 1}}, [&](float v, int ok) { p.sitRule(v, ok); });
    EXPECT_EQ(p.state(7), 2);
    EXPECT_EQ(p.state(6), 1);
    EXPECT_EQ(p.h(5, 2).state, 1);
    EXPECT_EQ(p.h(5, 2).time, 10.0);
    EXPECT_EQ(p.h(5, 1).time, 12.0);
    // The value of 1 one second before back starts the second change, and the 0 at back ends it.
    Drive(p, {{back - 1.0, 1.f, 1}, {back, 0.f, 1}}, [&](float v, int ok) { p.sitRule(v, ok); });
    EXPECT_EQ(p.state(7), 1);
    EXPECT_EQ(p.state(6), 2);
    // The seated spell 12 .. back: erased from both slots when under 3 s.
    EXPECT_EQ(p.h(6, 2).state, c.seatedRecord) << c.seatedFor;
    EXPECT_EQ(p.h(7, 2).state, c.uprightRecord) << c.seatedFor;
  }
}

// Lift rides on slots 14 and 15 are weighed against the posture change [10, 12]. Rides [9, 11] and
// [11.5, 16] overlap it and are cancelled. [12.5, 16] lies after it and [2, 10] ends where it
// begins, so both are kept.
TEST(AmSitRule, LiftRideOverlappingAFinishedPostureChangeIsCancelled) {
  struct Case {
    double rideStart, rideEnd;
    bool cancelled;
  } cases[] = {{9.0, 11.0, true}, {11.5, 16.0, true}, {12.5, 16.0, false}, {2.0, 10.0, false}};
  for (const Case& c : cases) {
    RuleProbe p;
    for (unsigned k : {14u, 15u}) {
      p.record(k, 2, 1.0);
      p.record(k, 1, c.rideStart);
      p.record(k, 2, c.rideEnd);
    }
    // 0.5 at 10 starts the change on slot 5 and 0 at 12 ends it. The ride records were written
    // first so this call can check them.
    Drive(p, {{2.0, 0.f, 1}, {10.0, 0.5f, 1}, {12.0, 0.f, 1}}, [&](float v, int ok) { p.sitRule(v, ok); });
    EXPECT_EQ(p.h(14, 2).state, c.cancelled ? 2 : 1) << c.rideStart;
    EXPECT_EQ(p.h(15, 2).state, c.cancelled ? 2 : 1) << c.rideStart;
  }
}

// Elevator rule: a positive peak (0.5) starts an up ride on slot 14 and a negative one a down ride
// on slot 15. An opposite peak confirms the ride once it ends. A ride shorter than 3 s (10 to
// 12.9) is cancelled. So is one that has no opposite peak within 25 s of its start: at 35.01 it is
// dropped, while at exactly 35.0 it is still waiting in state 4.
TEST(AmElevRule, PeakPairsMakeRidesAndUnconfirmedOnesAreDropped) {
  struct Case {
    const char* what;
    std::vector<RuleStep> steps;
    unsigned slot;
    std::int8_t startRecord;  // state of the start record afterwards
    std::int8_t state;
  } cases[] = {
      {"up ride", {{1, 0.f, 1}, {10, 0.5f, 1}, {12, 0.f, 1}, {20, -0.4f, 1}, {22, 0.f, 1}}, 14, 1, 2},
      {"down ride", {{1, 0.f, 1}, {10, -0.4f, 1}, {12, 0.f, 1}, {20, 0.4f, 1}, {22, 0.f, 1}}, 15, 1, 2},
      {"ride under 3 s", {{1, 0.f, 1}, {10, 0.5f, 1}, {11, -0.5f, 1}, {12.9, 0.f, 1}}, 14, 2, 2},
      {"no braking in 25 s", {{1, 0.f, 1}, {10, 0.5f, 1}, {12, 0.f, 1}, {35.01, 0.f, 1}}, 14, 2, 2},
      {"waiting at 25 s", {{1, 0.f, 1}, {10, 0.5f, 1}, {12, 0.f, 1}, {35.0, 0.f, 1}}, 14, 1, 4},
      // A new positive peak while waiting drops the pending ride and starts another.
      {"second positive peak", {{1, 0.f, 1}, {10, 0.5f, 1}, {12, 0.f, 1}, {15, 0.5f, 1}}, 14, 2, 1},
  };
  for (const Case& c : cases) {
    RuleProbe p;
    Drive(p, c.steps, [&](float v, int ok) { p.elevRule(v, ok); });
    EXPECT_EQ(p.state(c.slot), c.state) << c.what;
    // The start record of the (first) ride.
    const _rcgInfo* start = nullptr;
    for (unsigned j = 1; j <= 5; ++j)
      if (p.h(c.slot, j).time == 10.0) start = &p.h(c.slot, j);
    ASSERT_NE(start, nullptr) << c.what;
    EXPECT_EQ(start->state, c.startRecord) << c.what;
    // Only a ride that was kept and has finished is checked for its end record. That record sits
    // at 22.0, where the opposite peak's phase ends.
    if (c.startRecord == 1 && c.state == 2) {  // a confirmed ride ends where its confirming phase ends
      EXPECT_EQ(p.h(c.slot, 1).state, 2) << c.what;
      EXPECT_EQ(p.h(c.slot, 1).time, 22.0) << c.what;
    }
  }
}

// A ride [10, 22] on slot 14 cancels stairs on slots 10 and 12 that lie close to it or inside it.
// Stairs ending at 6.6 or starting at 25.4, 3.4 s away, are cancelled; at 6.4 or 25.6, 3.6 s away,
// they are kept.
TEST(AmElevRule, RidesCancelTheStairsTheyExplain) {
  struct Case {
    double stairsStart, stairsEnd;
    bool cancelled;
  } cases[] = {{5.0, 6.6, true}, {5.0, 6.4, false}, {25.4, 30.0, true}, {25.6, 30.0, false}, {12.0, 18.0, true}};
  for (const Case& c : cases) {
    RuleProbe p;
    for (unsigned k : {10u, 12u}) {
      p.record(k, 2, 1.0);
      p.record(k, 1, c.stairsStart);
      p.record(k, 2, c.stairsEnd);
    }
    // A ride of slot 14 from 10 to 22 s.
    Drive(p, {{1, 0.f, 1}, {10, 0.5f, 1}, {12, 0.f, 1}, {20, -0.5f, 1}, {22, 0.f, 1}},
          [&](float v, int ok) { p.elevRule(v, ok); });
    EXPECT_EQ(p.h(10, 2).state, c.cancelled ? 2 : 1) << c.stairsStart << " " << c.stairsEnd;
    EXPECT_EQ(p.h(12, 2).state, c.cancelled ? 2 : 1) << c.stairsStart << " " << c.stairsEnd;
  }
  // Stairs still active when the ride ends: held (4) with the start cancelled, on the
  // slot's own minimum.
  for (double since : {2.0, 4.0, 6.0}) {
    RuleProbe p;
    p.record(10, 2, 1.0);
    p.record(12, 2, 1.0);
    // Active from time 0 with no record, so the slots are already on during the ride's steps. The
    // records written afterwards give the start, 22 - since, that the last call sees.
    p.setState(10, 1, 0);
    p.setState(12, 1, 0);
    Drive(p, {{1, 0.f, 1}, {10, 0.5f, 1}, {12, 0.f, 1}, {20, -0.5f, 1}}, [&](float v, int ok) { p.elevRule(v, ok); });
    p.record(10, 1, 22.0 - since);
    p.record(12, 1, 22.0 - since);
    Drive(p, {{22, 0.f, 1}}, [&](float v, int ok) { p.elevRule(v, ok); });
    EXPECT_EQ(p.state(10), since >= 3.0 ? 4 : 1) << since;
    EXPECT_EQ(p.state(12), since >= 5.0 ? 4 : 1) << since;
  }
}

// ---- Rule bounds at their exact values ----
//
// One call of a rule on hand-made records: every detection time is `d`, the rule sees
// the detection value `v` and a valid detector. Records are appended in order (each
// also sets its slot's state and time); `states` then set S(k) and T(k) directly.
// Expectations name H(k, j) (j >= 1) or, with j = 0, the current S(k) and T(k).
struct SlotRec {
  // A record to append, or with setState a state and time to write directly.
  unsigned slot;
  std::int8_t state;
  double time;
};
// The slot, the history index j, and the state and time expected there.
struct Expect {
  unsigned slot, j;
  int state;
  double time;
};
// One rule call: what names the case in failure messages, d is the detection time and v the value.
struct Scenario {
  const char* what;
  std::vector<SlotRec> records, states;
  double d;
  float v;
  std::vector<Expect> expect;
};

// Runs each scenario on a fresh probe and calls the rule once; the lambdas passed in give validity
// 1.
template <class F>
void RunScenarios(const std::vector<Scenario>& scenarios, F rule) {
  for (const Scenario& s : scenarios) {
    RuleProbe p;
    for (const SlotRec& r : s.records) p.record(r.slot, r.state, r.time);
    // States are written after all records, so they replace the state and time the last record set
    // for that slot.
    for (const SlotRec& r : s.states) p.setState(r.slot, r.state, r.time);
    p.at(s.d);
    rule(p, s.v);
    for (const Expect& e : s.expect) {
      const int state = e.j == 0 ? p.state(e.slot) : p.h(e.slot, e.j).state;
      const double time = e.j == 0 ? p.stateTime(e.slot) : p.h(e.slot, e.j).time;
      EXPECT_EQ(state, e.state) << s.what << ": slot " << e.slot << " record " << e.j;
      EXPECT_EQ(time, e.time) << s.what << ": slot " << e.slot << " record " << e.j;
    }
  }
}

// Pause and long pause against the stairs slots: the minimum durations (3 s pause,
// 10 s long pause, 5 s for stairs without walking, 3 s for stairs on foot) and the
// ends of a pause, each at its exact value.
TEST(AmPauseRule, BoundsAtTheirExactValues) {
  // Slots 0 and 1 inactive since 1 s, so only the records a scenario adds make a pause.
  const SlotRec longPauseOff{0, 2, 1.0}, pauseOff{1, 2, 1.0};
  // For example, the first case has a pause [10, 13] that ended exactly 3 s after it began; with d
  // = 14 and a moving value (0.9) its start record stays 1. An end at 12.999 turns it to 2.
  RunScenarios(
      {
          {"a pause of exactly 3 s is kept", {longPauseOff, {1, 2, 1.0}, {1, 1, 10.0}, {1, 2, 13.0}}, {}, 14.0, 0.9f,
           {{1, 2, 1, 10.0}}},
          {"a pause just under 3 s is not", {longPauseOff, {1, 2, 1.0}, {1, 1, 10.0}, {1, 2, 12.999}}, {}, 14.0, 0.9f,
           {{1, 2, 2, 10.0}}},
          // Ongoing pause (3 s) or long pause (10 s): stairs without walking start with it.
          {"a pause of 3 s moves stairs without walking", {longPauseOff, pauseOff, {1, 1, 10.0}, {12, 2, 1.0}, {12, 1, 5.0}},
           {}, 13.0, 0.1f, {{12, 0, 5, 10.0}, {12, 1, 1, 10.0}}},
          {"a pause just under 3 s does not", {longPauseOff, pauseOff, {1, 1, 10.0}, {12, 2, 1.0}, {12, 1, 5.0}}, {}, 12.999,
           0.1f, {{12, 0, 1, 5.0}, {12, 1, 1, 5.0}}},
          {"a long pause of 10 s moves them", {pauseOff, {0, 2, 1.0}, {0, 1, 10.0}, {12, 2, 1.0}, {12, 1, 5.0}}, {}, 20.0,
           0.1f, {{12, 0, 5, 10.0}, {12, 1, 1, 10.0}}},
          {"a long pause just under 10 s does not", {pauseOff, {0, 2, 1.0}, {0, 1, 10.0}, {12, 2, 1.0}, {12, 1, 5.0}}, {},
           19.999, 0.1f, {{12, 0, 1, 5.0}, {12, 1, 1, 5.0}}},
          {"stairs that began with the pause are not moved", {longPauseOff, pauseOff, {1, 1, 10.0}, {12, 2, 1.0}, {12, 1, 10.0}},
           {}, 16.0, 0.1f, {{12, 0, 1, 10.0}, {12, 1, 1, 10.0}}},
          {"a finished stairs episode that ends where the pause begins", {longPauseOff, {1, 2, 1.0}, {12, 2, 1.0}, {12, 1, 5.0},
           {12, 2, 10.0}, {1, 1, 10.0}}, {}, 14.0, 0.1f, {{12, 2, 1, 5.0}, {12, 1, 2, 10.0}}},
          // Finished pause [2, 8] or [10, 20]: stairs without walking (5 s minimum).
          {"stairs without walking for exactly 5 s end with the pause",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 2.0}, {1, 2, 8.0}, {12, 2, 0.5}, {12, 1, 3.0}}, {}, 8.0, 0.9f,
           {{12, 0, 6, 8.0}, {12, 1, 2, 8.0}, {12, 2, 1, 3.0}}},
          {"for just under 5 s they are left alone",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 2.0}, {1, 2, 8.0}, {12, 2, 0.5}, {12, 1, 3.0}}, {}, 7.999, 0.9f,
           {{12, 0, 1, 3.0}, {12, 1, 1, 3.0}}},
          {"an end that leaves under 5 s cancels them",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 2.0}, {1, 2, 7.999}, {12, 2, 0.5}, {12, 1, 3.0}}, {}, 8.5, 0.9f,
           {{12, 0, 6, 7.999}, {12, 1, 2, 7.999}, {12, 2, 2, 3.0}}},
          {"stairs without walking from the pause's start end with it",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 10.0}, {1, 2, 20.0}, {12, 2, 1.0}, {12, 1, 10.0}}, {}, 21.0, 0.9f,
           {{12, 0, 6, 20.0}, {12, 1, 2, 20.0}, {12, 2, 1, 10.0}}},
          // Stairs on foot (3 s minimum) leave the pause.
          {"stairs on foot from the pause's start end there",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 10.0}, {1, 2, 20.0}, {10, 2, 1.0}, {10, 1, 10.0}}, {}, 21.0, 0.9f,
           {{10, 0, 6, 10.0}, {10, 1, 2, 10.0}, {10, 2, 2, 10.0}}},
          {"stairs on foot for exactly 3 s restart at the pause's end",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 2.0}, {1, 2, 8.0}, {10, 2, 1.0}, {10, 1, 5.0}}, {}, 8.0, 0.9f,
           {{10, 0, 5, 8.0}, {10, 1, 1, 8.0}}},
          {"for just under 3 s they are left alone",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 2.0}, {1, 2, 8.0}, {10, 2, 1.0}, {10, 1, 5.0}}, {}, 7.999, 0.9f,
           {{10, 0, 1, 5.0}, {10, 1, 1, 5.0}}},
          {"ending exactly 3 s after their start they are kept",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 8.0}, {1, 2, 20.0}, {10, 2, 1.0}, {10, 1, 5.0}}, {}, 21.0, 0.9f,
           {{10, 0, 6, 8.0}, {10, 1, 2, 8.0}, {10, 2, 1, 5.0}}},
          {"ending just under 3 s after it they are cancelled",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 7.999}, {1, 2, 20.0}, {10, 2, 1.0}, {10, 1, 5.0}}, {}, 21.0, 0.9f,
           {{10, 0, 6, 7.999}, {10, 1, 2, 7.999}, {10, 2, 2, 5.0}}},
          {"a finished stairs episode that the pause begins with is cut to nothing",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 10.0}, {1, 2, 20.0}, {10, 2, 1.0}, {10, 1, 10.0}, {10, 2, 30.0}}, {}, 31.0,
           0.9f, {{10, 2, 1, 10.0}, {10, 1, 2, 10.0}}},
          {"a finished stairs episode that the pause ends with starts at its end",
           {longPauseOff, {1, 2, 1.0}, {1, 1, 20.0}, {1, 2, 26.0}, {11, 2, 1.0}, {11, 1, 22.0}, {11, 2, 26.0}}, {}, 27.0,
           0.9f, {{11, 2, 1, 26.0}, {11, 1, 2, 26.0}}},
          // Ongoing pause against stairs on foot.
          {"stairs on foot that began with the ongoing pause end there",
           {longPauseOff, pauseOff, {1, 1, 10.0}, {10, 2, 1.0}, {10, 1, 10.0}}, {}, 14.0, 0.1f,
           {{10, 0, 6, 10.0}, {10, 1, 2, 10.0}, {10, 2, 2, 10.0}}},
          {"a finished stairs episode that the ongoing pause begins with ends there",
           {longPauseOff, pauseOff, {10, 2, 1.0}, {10, 1, 10.0}, {10, 2, 30.0}, {1, 1, 10.0}}, {}, 14.0, 0.1f,
           {{10, 2, 1, 10.0}, {10, 1, 2, 10.0}}},
      },
      [](RuleProbe& p, float v) { p.pauseRule(v, 1); });
}

// Jump episodes against walking, running and posture, at the exact bounds.
TEST(AmJumpRule, BoundsAtTheirExactValues) {
  // A finished jump [10, 12].
  const SlotRec j0{4, 2, 1.0}, j1{4, 1, 10.0}, j2{4, 2, 12.0};
  // Walk bounds in this list are measured at the detection time. A walk since 9.5 seen at 12.5 has
  // lasted 3 s and is cut at the jump's start 10.0, leaving 0.5 s before it, so its start is
  // cancelled. At 12.4999 the walk has lasted under 3 s and is left alone.
  RunScenarios(
      {
          {"walking for exactly 3 s ends at the jump's start", {j0, j1, j2, {2, 2, 1.0}, {2, 1, 9.5}}, {}, 12.5, 0.f,
           {{2, 0, 5, 10.0}, {2, 1, 2, 10.0}, {2, 2, 2, 9.5}}},
          {"walking for just under 3 s is left alone", {j0, j1, j2, {2, 2, 1.0}, {2, 1, 9.5}}, {}, 12.4999, 0.f,
           {{2, 0, 1, 9.5}, {2, 1, 1, 9.5}}},
          {"walking that began with the jump ends there", {j0, j1, j2, {2, 2, 1.0}, {2, 1, 10.0}}, {}, 13.5, 0.f,
           {{2, 0, 5, 10.0}, {2, 1, 2, 10.0}, {2, 2, 2, 10.0}}},
          {"a walk of exactly 3 s before the jump is kept", {j0, j1, j2, {2, 2, 1.0}, {2, 1, 7.0}}, {}, 12.5, 0.f,
           {{2, 0, 5, 10.0}, {2, 2, 1, 7.0}}},
          {"walking that began with the jump's end is left alone", {j0, j1, j2, {2, 2, 1.0}, {2, 1, 12.0}}, {}, 15.0, 0.f,
           {{2, 0, 1, 12.0}, {2, 1, 1, 12.0}}},
          {"a walk episode that began with the jump keeps its end",
           {j0, j1, j2, {2, 2, 1.0}, {2, 1, 10.0}, {2, 2, 15.0}}, {}, 16.0, 0.f, {{2, 1, 2, 15.0}, {2, 2, 1, 10.0}}},
          {"running for exactly 3 s into the jump cancels it", {j0, j1, j2, {3, 2, 1.0}, {3, 1, 10.0}}, {}, 13.0, 0.f,
           {{4, 2, 2, 10.0}}},
          {"running for just under 3 s does not", {j0, j1, j2, {3, 2, 1.0}, {3, 1, 10.0}}, {}, 12.999, 0.f,
           {{4, 2, 1, 10.0}}},
          {"running that began with the jump's end does not", {j0, j1, j2, {3, 2, 1.0}, {3, 1, 12.0}}, {}, 16.0, 0.f,
           {{4, 2, 1, 10.0}}},
          {"a run among the four newest records around the start cancels it",
           {j0, j1, j2, {3, 2, 1.0}, {3, 1, 5.0}, {3, 2, 15.0}, {3, 1, 20.0}, {3, 2, 25.0}}, {}, 26.0, 0.f,
           {{4, 2, 2, 10.0}}},
          {"upright from the jump's end moves to its start", {j0, j1, j2, {6, 2, 12.0}, {7, 1, 12.0}}, {}, 12.5, 0.f,
           {{7, 0, 1, 10.0}, {7, 1, 1, 10.0}, {6, 1, 2, 10.0}}},
          {"seated until the jump's end is not held", {j0, j1, j2, {7, 2, 12.0}}, {}, 12.5, 0.f, {{7, 0, 2, 12.0}}},
          {"seated until just before it is", {j0, j1, j2, {7, 2, 11.999}}, {}, 12.5, 0.f, {{7, 0, 4, 11.999}}},
          // A jump in progress for 1 s holds the upright slot.
          {"a jump going on for exactly 1 s holds the posture", {j0, {4, 1, 10.0}, {7, 2, 5.0}}, {}, 11.0, 1.5f,
           {{7, 0, 4, 10.0}}},
          {"one going on for just under 1 s does not", {j0, {4, 1, 10.0}, {7, 2, 5.0}}, {}, 10.999, 1.5f,
           {{7, 0, 2, 5.0}}},
          {"upright since the jump's start stays dated", {j0, {6, 2, 8.0}, {7, 1, 10.0}, {4, 1, 10.0}}, {}, 11.0, 1.5f,
           {{7, 1, 1, 10.0}, {6, 1, 2, 8.0}}},
      },
      [](RuleProbe& p, float v) { p.jumpRule(v, 1); });
}

// The walk rule's bands, holds and episode bounds.
TEST(AmWalkRule, BoundsAtTheirExactValues) {
  // The three walk slots inactive since 1 s.
  const SlotRec w2{2, 2, 1.0}, w3{3, 2, 1.0}, w20{20, 2, 1.0};
  // 9.999 starts nothing. From 10 up to 29.999 it is walking plus stepping (slots 2 and 20). 30 is
  // running plus stepping (slots 3 and 20). A hold due exactly at d is resolved in that same call,
  // with v choosing the state.
  RunScenarios(
      {
          {"9.999 is no walking", {w2, w3, w20}, {}, 5.0, 9.999f, {{2, 0, 2, 1.0}, {3, 0, 2, 1.0}, {20, 0, 2, 1.0}}},
          {"10 is walking and stepping", {w2, w3, w20}, {}, 5.0, 10.f, {{2, 0, 1, 5.0}, {3, 0, 2, 1.0}, {20, 0, 1, 5.0}}},
          {"29.999 is still walking", {w2, w3, w20}, {}, 5.0, 29.999f, {{2, 0, 1, 5.0}, {3, 0, 2, 1.0}, {20, 0, 1, 5.0}}},
          {"30 is running", {w2, w3, w20}, {}, 5.0, 30.f, {{2, 0, 2, 1.0}, {3, 0, 1, 5.0}, {20, 0, 1, 5.0}}},
          {"stepping goes on at exactly 10", {w2, w3, {20, 1, 2.0}}, {}, 5.0, 10.f, {{20, 0, 1, 2.0}}},
          {"a walking hold due now is released", {w3, w20, {2, 1, 1.0}}, {{2, 4, 5.0}}, 5.0, 0.f,
           {{2, 0, 2, 5.0}, {2, 1, 2, 5.0}}},
          {"an ended-walk hold due now is released", {w3, w20, {2, 2, 1.0}}, {{2, 5, 5.0}}, 5.0, 15.f,
           {{2, 0, 1, 5.0}, {2, 1, 1, 5.0}}},
          {"stepping for exactly 3 s is kept", {w2, w3, {20, 2, 1.0}, {20, 1, 10.0}}, {}, 13.0, 0.f,
           {{20, 2, 1, 10.0}, {20, 1, 2, 13.0}}},
          {"stepping just under 3 s is not", {w2, w3, {20, 2, 1.0}, {20, 1, 10.0}}, {}, 12.999, 0.f,
           {{20, 2, 2, 10.0}, {20, 1, 2, 12.999}}},
          {"walking for exactly 3 s is kept", {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}}, {}, 13.0, 0.f,
           {{2, 2, 1, 10.0}, {2, 1, 2, 13.0}}},
          {"running just under 3 s is not", {w2, w20, {3, 2, 1.0}, {3, 1, 10.0}}, {}, 12.999, 0.f,
           {{3, 2, 2, 10.0}, {3, 1, 2, 12.999}}},
          // Posture around a finished walk [10, 20].
          {"upright from the walk's end moves to its start",
           {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}, {2, 2, 20.0}, {6, 2, 20.0}, {7, 1, 20.0}}, {}, 21.0, 0.f,
           {{7, 0, 1, 10.0}, {7, 1, 1, 10.0}, {6, 1, 2, 10.0}}},
          {"upright from the walk's start stays",
           {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}, {2, 2, 20.0}, {6, 2, 3.0}, {7, 1, 10.0}}, {}, 21.0, 0.f,
           {{7, 1, 1, 10.0}, {6, 1, 2, 3.0}}},
          {"seated until the walk's end is not held",
           {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}, {2, 2, 20.0}, {7, 2, 20.0}}, {}, 21.0, 0.f, {{7, 0, 2, 20.0}}},
          // Posture while walking for 3 s.
          {"walking for exactly 3 s holds the posture", {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}, {7, 2, 5.0}}, {}, 13.0, 15.f,
           {{7, 0, 4, 10.0}}},
          {"walking for just under 3 s does not", {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}, {7, 2, 5.0}}, {}, 12.999, 15.f,
           {{7, 0, 2, 5.0}}},
          {"upright since the walk's start stays dated",
           {w3, w20, {2, 2, 1.0}, {6, 2, 3.0}, {7, 1, 10.0}, {2, 1, 10.0}}, {}, 13.0, 15.f,
           {{7, 1, 1, 10.0}, {6, 1, 2, 3.0}}},
      },
      [](RuleProbe& p, float v) { p.walkRule(v, 1); });
}

// Stairs slots around walking: 10 and 11 go with it (3 s minimum), 12 and 13 exclude
// it (5 s minimum).
TEST(AmWalkRule, StairsBoundsAtTheirExactValues) {
  // Running and stepping stay inactive in every case, so only walking acts on the stairs slots.
  const SlotRec w3{3, 2, 1.0}, w20{20, 2, 1.0};
  // A finished walk [10, 20].
  const SlotRec a{2, 2, 1.0}, b{2, 1, 10.0}, c{2, 2, 20.0};
  // Against the finished walk [10, 20]: stairs on foot since 8.0, seen at 11.0, have lasted 3 s
  // and are moved to start at 10.0 in hold 5. At 10.999 they are left alone.
  RunScenarios(
      {
          {"stairs on foot for exactly 3 s start with the walk", {w3, w20, a, b, c, {10, 2, 0.5}, {10, 1, 8.0}}, {}, 11.0,
           0.f, {{10, 0, 5, 10.0}, {10, 1, 1, 10.0}}},
          {"for just under 3 s they are left alone", {w3, w20, a, b, c, {10, 2, 0.5}, {10, 1, 8.0}}, {}, 10.999, 0.f,
           {{10, 0, 1, 8.0}, {10, 1, 1, 8.0}}},
          {"stairs on foot from the walk's start end with it", {w3, w20, a, b, c, {10, 2, 0.5}, {10, 1, 10.0}}, {}, 21.0,
           0.f, {{10, 0, 6, 20.0}, {10, 1, 2, 20.0}, {10, 2, 1, 10.0}}},
          {"stairs on foot from the walk's end are left alone", {w3, w20, a, b, c, {10, 2, 0.5}, {10, 1, 20.0}}, {}, 23.0,
           0.f, {{10, 0, 1, 20.0}, {10, 1, 1, 20.0}}},
          {"ending exactly 3 s after their start they are kept", {w3, w20, a, b, c, {11, 2, 0.5}, {11, 1, 17.0}}, {}, 21.0,
           0.f, {{11, 0, 6, 20.0}, {11, 2, 1, 17.0}}},
          {"ending just under 3 s after it they are cancelled", {w3, w20, a, b, c, {11, 2, 0.5}, {11, 1, 17.001}}, {},
           21.0, 0.f, {{11, 0, 6, 20.0}, {11, 2, 2, 17.001}}},
          {"a finished stairs episode from the walk's end is not moved",
           {w3, w20, a, b, c, {10, 2, 0.5}, {10, 1, 20.0}, {10, 2, 30.0}}, {}, 31.0, 0.f,
           {{10, 2, 1, 20.0}, {10, 1, 2, 30.0}}},
          // An ongoing walk since 10 s.
          {"stairs on foot that began with the ongoing walk stay", {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}, {10, 2, 0.5},
           {10, 1, 10.0}}, {}, 13.0, 15.f, {{10, 0, 1, 10.0}}},
          {"a finished stairs episode that ends where the walk began is not moved",
           {w3, w20, {10, 2, 0.5}, {10, 1, 5.0}, {10, 2, 10.0}, {2, 2, 1.0}, {2, 1, 10.0}}, {}, 13.0, 15.f,
           {{10, 2, 1, 5.0}, {10, 1, 2, 10.0}}},
          // Stairs without walking.
          {"stairs without walking for 4 s are under their minimum", {w3, w20, a, b, c, {12, 2, 0.5}, {12, 1, 8.0}}, {},
           12.0, 0.f, {{12, 0, 1, 8.0}, {12, 1, 1, 8.0}}},
          {"from the walk's start they end there", {w3, w20, a, b, c, {12, 2, 0.5}, {12, 1, 10.0}}, {}, 21.0, 0.f,
           {{12, 0, 6, 10.0}, {12, 1, 2, 10.0}, {12, 2, 2, 10.0}}},
          {"from the walk's end they are left alone", {w3, w20, a, b, c, {12, 2, 0.5}, {12, 1, 20.0}}, {}, 25.0, 0.f,
           {{12, 0, 1, 20.0}, {12, 1, 1, 20.0}}},
          {"a finished episode from the walk's start is cut to nothing",
           {w3, w20, a, b, c, {12, 2, 0.5}, {12, 1, 10.0}, {12, 2, 30.0}}, {}, 31.0, 0.f,
           {{12, 2, 1, 10.0}, {12, 1, 2, 10.0}}},
          {"a finished episode that ends with the walk starts at its end",
           {w3, w20, a, b, c, {13, 2, 0.5}, {13, 1, 12.0}, {13, 2, 20.0}}, {}, 21.0, 0.f,
           {{13, 2, 1, 20.0}, {13, 1, 2, 20.0}}},
          {"from the ongoing walk's start they end there", {w3, w20, {2, 2, 1.0}, {2, 1, 10.0}, {12, 2, 0.5},
           {12, 1, 10.0}}, {}, 15.0, 15.f, {{12, 0, 6, 10.0}, {12, 1, 2, 10.0}, {12, 2, 2, 10.0}}},
          {"a finished episode from the ongoing walk's start ends there",
           {w3, w20, {12, 2, 0.5}, {12, 1, 10.0}, {12, 2, 30.0}, {2, 2, 1.0}, {2, 1, 10.0}}, {}, 13.0, 15.f,
           {{12, 2, 1, 10.0}, {12, 1, 2, 10.0}}},
      },
      [](RuleProbe& p, float v) { p.walkRule(v, 1); });
}

// Posture slots, stairs holds, lift rides: the remaining exact bounds.
TEST(AmSitRule, UprightSpellOfExactlyThreeSecondsIsKept) {
  // Upright from 1.0 once the hold is due, a posture change from 2.0 to changeEnd. At 4.0 the
  // upright spell counts as 3 s and its record is kept, with the seated start cancelled. At 3.999
  // it is the upright start that is cancelled.
  struct Case {
    double changeEnd;
    std::int8_t upright, seated;  // H(7, 2), H(6, 2) afterwards
  } cases[] = {{4.0, 1, 2}, {3.999, 2, 1}};
  for (const Case& c : cases) {
    RuleProbe p;
    p.setState(7, 4, 1.0);
    Drive(p, {{1.0, 0.f, 1}, {2.0, 0.5f, 1}, {c.changeEnd, 0.f, 1}}, [&](float v, int ok) { p.sitRule(v, ok); });
    EXPECT_EQ(p.state(7), 2);
    EXPECT_EQ(p.h(7, 2).state, c.upright) << c.changeEnd;
    EXPECT_EQ(p.h(6, 2).state, c.seated) << c.changeEnd;
  }
  // A ride that starts where the posture change ends is not cancelled.
  RuleProbe p;
  for (unsigned k : {14u, 15u}) {
    p.record(k, 2, 1.0);
    p.record(k, 1, 12.0);
    p.record(k, 2, 16.0);
  }
  Drive(p, {{2.0, 0.f, 1}, {10.0, 0.5f, 1}, {12.0, 0.f, 1}}, [&](float v, int ok) { p.sitRule(v, ok); });
  EXPECT_EQ(p.h(14, 2).state, 1);
  EXPECT_EQ(p.h(15, 2).state, 1);
}

// Holds due exactly at d are resolved in the same call. Hold 5 with v = 0 leaves state 2 at 9.0;
// hold 6 with -0.1 restarts the slot, dated 9.0. The loop then checks the down side: slot 11 keeps
// episodes from 3.0 s and slot 13 from 5.0 s.
TEST(AmStairsRule, HoldsDueNowAndTheDownSlotsLimits) {
  RunScenarios(
      {
          {"an episode-restarted hold due now", {{10, 2, 1.0}, {11, 2, 1.0}, {12, 2, 1.0}, {13, 2, 1.0}, {10, 5, 9.0}}, {},
           9.0, 0.f, {{10, 0, 2, 9.0}, {10, 1, 2, 9.0}}},
          {"an episode-ended hold due now", {{10, 2, 1.0}, {11, 2, 1.0}, {12, 2, 1.0}, {13, 2, 1.0}, {10, 6, 9.0}}, {}, 9.0,
           -0.1f, {{10, 0, 1, 9.0}, {10, 1, 1, 9.0}}},
      },
      [](RuleProbe& p, float v) { p.stairsRule(v, 1); });
  struct Case {
    double length;
    bool kept11, kept13;
  } cases[] = {{2.999, false, false}, {3.0, true, false}, {4.999, true, false}, {5.0, true, true}};
  for (const Case& c : cases) {
    RuleProbe p;
    Drive(p, {{10.0, 0.f, 1}, {20.0, 0.1f, 1}, {20.0 + c.length, 0.f, 1}}, [&](float v, int ok) { p.stairsRule(v, ok); });
    EXPECT_EQ(p.h(11, 2).state, c.kept11 ? 1 : 2) << c.length;
    EXPECT_EQ(p.h(13, 2).state, c.kept13 ? 1 : 2) << c.length;
  }
}

// A ride from 10 to 13 lasts exactly 3 s and keeps its start record. Its end record is at 13.0.
TEST(AmElevRule, RideOfExactlyThreeSecondsAndStairsFromItsEnd) {
  RuleProbe p;
  Drive(p, {{1, 0.f, 1}, {10, 0.5f, 1}, {11, -0.5f, 1}, {13, 0.f, 1}}, [&](float v, int ok) { p.elevRule(v, ok); });
  EXPECT_EQ(p.h(14, 2).state, 1);  // [10, 13] kept
  EXPECT_EQ(p.h(14, 1).time, 13.0);
  // Stairs active since the ride's end are not held by it.
  RuleProbe q;
  // A ride [10, 22] completes first; stairs records at 22.0, the ride's end, come after it.
  Drive(q, {{1, 0.f, 1}, {10, 0.5f, 1}, {12, 0.f, 1}, {20, -0.5f, 1}, {22, 0.f, 1}}, [&](float v, int ok) { q.elevRule(v, ok); });
  q.record(10, 1, 22.0);
  q.record(12, 1, 22.0);
  // A later call at 27 leaves both stairs slots active in state 1, not held, because they begin
  // where the ride ends.
  Drive(q, {{27, 0.f, 1}}, [&](float v, int ok) { q.elevRule(v, ok); });
  EXPECT_EQ(q.state(10), 1);
  EXPECT_EQ(q.state(12), 1);
}

}  // namespace
}  // namespace aml
