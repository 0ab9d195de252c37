// The walk, stepping and jump slots on generated traces, through amIntrfc.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "activity/aml/am_intrfc_impl.h"
#include "drive_util.h"

namespace aml {
namespace {

using aml_test::Driver;
using aml_test::Rec;
using aml_test::Sample16;
using aml_test::Seg;
using motion_trace::Activity;
using motion_trace::Carry;

void Dump(const amAlzPrimAct& r, unsigned k, unsigned n) {
  std::printf("slot %u:", k);
  for (unsigned j = n; j >= 1; --j) std::printf(" (%d %.2f)", r.history(k).newest(j).state, r.history(k).newest(j).time);
  std::printf("\n");
}

// Fraction of the samples in [from, to) at which public position p reads `flag`.
struct Timeline {
  std::vector<double> t;
  std::vector<_amRcgStat> stat;
  double share(int p, int flag, double from, double to) const {
    int n = 0, hit = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] < from || t[i] >= to) continue;
      ++n;
      hit += stat[i].stat[p] == flag;
    }
    return n ? static_cast<double>(hit) / n : -1.0;
  }
};

Timeline Record(Driver& d, const motion_trace::Trace& trace) {
  Timeline tl;
  d.run(aml_test::Resample(trace), [&](const Sample16& s) {
    _amRcgStat st;
    d.lib()->getRcgStat(&st);
    tl.t.push_back(s.t);
    tl.stat.push_back(st);
  });
  return tl;
}

TEST(AmWalkSlots, WalkRunAndSteppingFollowTheSegments) {
  const motion_trace::Trace trace = aml_test::MakeTrace(
      {Seg(Activity::kStand, 8), Seg(Activity::kWalk, 25, 1.8), Seg(Activity::kRun, 25, 2.8),
       Seg(Activity::kStand, 12)},
      50.0, Carry::kPocket, 5);
  Driver d;
  const Timeline tl = Record(d, trace);
  const auto& ep = trace.truth.episodes;
  const double walkS = ep[1].start, walkE = ep[1].end, runE = ep[2].end, end = ep[3].end;
  // Steady parts of each segment (the slots are dated by the 4.5 s delay and the
  // detection value is low-passed, so transitions take a few seconds).
  EXPECT_GT(tl.share(2, 0, walkS + 6, walkE), 0.95);  // walking
  EXPECT_GT(tl.share(3, 1, walkS + 6, walkE), 0.95);
  EXPECT_GT(tl.share(19, 0, walkS + 6, runE), 0.95);  // stepping throughout
  EXPECT_GT(tl.share(3, 0, walkE + 6, runE), 0.95);   // running
  EXPECT_GT(tl.share(2, 1, walkE + 6, runE), 0.95);
  for (int p : {2, 3, 19}) EXPECT_GT(tl.share(p, 1, runE + 8, end), 0.95) << p;
  for (int p : {2, 3, 19}) EXPECT_GT(tl.share(p, 2, 100.0, 100.0 + 4.0), 0.95) << p;  // not yet valid
}

TEST(AmWalkSlots, ShortWalkIsCancelled) {
  const motion_trace::Trace trace = aml_test::MakeTrace(
      {Seg(Activity::kStand, 10), Seg(Activity::kWalk, 3.0, 1.9), Seg(Activity::kStand, 12)}, 50.0,
      Carry::kPocket, 6);
  Driver d;
  const Timeline tl = Record(d, trace);
  const amAlzPrimAct& r = Rec(d);
  // While it lasted it was reported (dated by the detector's delay) ...
  EXPECT_GT(tl.share(2, 0, 100, 200), 0.0);
  // ... and once ended within 3 s its start record was cancelled: no walking left in
  // the history, whatever latency the query uses.
  for (unsigned j = 1; j <= 8; ++j) EXPECT_NE(r.history(2).newest(j).state, 1) << j;
  for (unsigned j = 1; j <= 4; ++j) EXPECT_NE(r.history(19).newest(j).state, 1) << j;
  double now = 0;
  d.lib()->getSampTime(&now);
  for (float latency = 0; latency < now - 100; latency += 0.5f) {
    ASSERT_EQ(d.lib()->setRcgTimeWd(latency), 0);
    _amRcgStat st;
    d.lib()->getRcgStat(&st);
    EXPECT_NE(st.stat[2], 0) << latency;
  }
}

TEST(AmJumpSlots, JumpIsRecognisedAndCutsTheWalkingEpisode) {
  const motion_trace::Trace trace = aml_test::MakeTrace(
      {Seg(Activity::kStand, 6), Seg(Activity::kWalk, 20, 1.8), Seg(Activity::kJump, 10, 1.25),
       Seg(Activity::kWalk, 15, 1.8), Seg(Activity::kStand, 10)},
      50.0, Carry::kPocket, 7);
  Driver d;
  const Timeline tl = Record(d, trace);
  const amAlzPrimAct& r = Rec(d);
  Dump(r, 2, 8);
  Dump(r, 4, 4);
  const auto& ep = trace.truth.episodes;
  EXPECT_GT(tl.share(4, 0, ep[2].start + 5, ep[2].end), 0.9);
  // The jump episode: the newest two records of slot 4, within a second of the truth.
  ASSERT_EQ(r.history(4).newest(1).state, 2);
  ASSERT_EQ(r.history(4).newest(2).state, 1);
  const double jS = r.history(4).newest(2).time, jE = r.history(4).newest(1).time;
  EXPECT_NEAR(jS, ep[2].start, 1.0);
  EXPECT_NEAR(jE, ep[2].end, 1.0);
  // Walking ends where the jump begins and restarts where it ends.
  const amFIFO<_rcgInfo>& w = r.history(2);
  ASSERT_EQ(w.newest(1).state, 2);
  ASSERT_EQ(w.newest(2).state, 1);
  EXPECT_EQ(w.newest(2).time, jE);
  EXPECT_EQ(w.newest(3).state, 2);
  EXPECT_EQ(w.newest(3).time, jS);
  EXPECT_EQ(w.newest(4).state, 1);
  EXPECT_NEAR(w.newest(4).time, ep[1].start, 1.0);
  EXPECT_NEAR(w.newest(1).time, ep[3].end, 1.0);
}

}  // namespace
}  // namespace aml
