// Generated motion traces through the library as the activity service drives it
// (resampled to 16 Hz, resets and skips on gaps): stairs, lifts and turns show up on
// their slots, aligned with the ground truth within the detectors' delays and a
// tolerance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/aml/am_alz_prim_act.h"
#include "drive_util.h"

namespace aml {
namespace {

using aml_test::Driver;
using aml_test::Rec;
using aml_test::Sample16;
using aml_test::Seg;
using motion_trace::Activity;
using motion_trace::Carry;

// Episode edges may lie this far outside the ground truth (besides the detection
// delays, which the slot times already take off): the low-passes' rise and fall.
constexpr double kTolerance = 6.0;

// True when slot k recorded 1 at a time inside [start - tol, end + tol], looking at
// every record while the trace runs (histories are short).
struct SlotWatch {
  unsigned k;
  std::vector<double> starts;
  void see(const amAlzPrimAct& r) {
    const _rcgInfo& h = r.history(k).newest(1);
    if (h.state == 1 && (starts.empty() || starts.back() != h.time)) starts.push_back(h.time);
  }
  bool within(double a, double b) const {
    for (double s : starts)
      if (s >= a - kTolerance && s <= b + kTolerance) return true;
    return false;
  }
};

const motion_trace::Episode* Find(const motion_trace::Trace& tr, Activity a) {
  for (const motion_trace::Episode& e : tr.truth.episodes)
    if (e.activity == a) return &e;
  return nullptr;
}

TEST(AmActivityTrace, EpisodesOnTheirSlots) {
  struct Case {
    const char* what;
    std::vector<motion_trace::Segment> segs;
    Activity truth;
    unsigned slot;
    bool gyro;  // pushed as generated at 16 Hz, with the gyroscope
  } cases[] = {
      {"lift up", {Seg(Activity::kStill, 30), Seg(Activity::kLiftUp, 20), Seg(Activity::kStill, 40)},
       Activity::kLiftUp, 14, false},
      {"lift down", {Seg(Activity::kStill, 30), Seg(Activity::kLiftDown, 20), Seg(Activity::kStill, 40)},
       Activity::kLiftDown, 15, false},
      {"turn", {Seg(Activity::kStand, 30), Seg(Activity::kTurn, 10), Seg(Activity::kStand, 20)},
       Activity::kTurn, 9, true},
      {"stairs up", {Seg(Activity::kStand, 30), Seg(Activity::kStairsUp, 40), Seg(Activity::kStand, 30)},
       Activity::kStairsUp, 10, false},
      {"stairs down", {Seg(Activity::kStand, 30), Seg(Activity::kStairsDown, 40), Seg(Activity::kStand, 30)},
       Activity::kStairsDown, 11, false},
  };
  for (const Case& c : cases) {
    for (double rate : c.gyro ? std::vector<double>{16.0} : std::vector<double>{20.0, 50.0, 100.0}) {
      const motion_trace::Trace tr =
          aml_test::MakeTrace(c.segs, rate, Carry::kHand, 3, c.gyro ? 0.0 : 0.002, c.gyro ? 0.0 : 0.005);
      const std::vector<Sample16> samples = c.gyro ? aml_test::AsIs(tr) : aml_test::Resample(tr);
      const motion_trace::Episode* ep = Find(tr, c.truth);
      ASSERT_NE(ep, nullptr) << c.what;
      Driver d;
      SlotWatch w{c.slot, {}};
      d.run(samples, [&](const Sample16&) { w.see(Rec(d)); });
      EXPECT_TRUE(w.within(ep->start, ep->end))
          << c.what << " at " << rate << " Hz: truth " << ep->start << " to " << ep->end << ", "
          << w.starts.size() << " starts, first " << (w.starts.empty() ? -1.0 : w.starts.front());
    }
  }
}

}  // namespace
}  // namespace aml
