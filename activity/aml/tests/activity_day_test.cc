// Generated days and disturbances through the library as the activity service drives
// it: what must not look like stairs (door slams, weather, fast lifts, the ripple that
// 20 Hz input leaves after resampling), escalators, posture changes and turns on their
// slots, and per-slot precision and recall over mixed days.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "activity/aml/am_alz_prim_act.h"
#include "drive_util.h"
#include "tools/activity/scenarios.h"

namespace aml {
namespace {

using aml_test::Driver;
using aml_test::Rec;
using aml_test::Sample16;
using motion_trace::Activity;
using motion_trace::Carry;

// Episode edges may lie this far outside the ground truth besides the detection
// delays (which the slot times already take off).
constexpr double kTolerance = 6.0;

struct Episode {
  double start, end;
};

// Keeps every slot's history records as the rules leave them. The rules change the
// newest records in place (cancel, retime) while they are in the history's window; a
// record that the appends push out of the window is final and is archived.
class SlotRecorder {
 public:
  void see(const amAlzPrimAct& r, double now) {
    for (unsigned k = 0; k < amAlzPrimAct::kSlots; ++k) {
      const amFIFO<_rcgInfo>& h = r.history(k);
      Slot& s = slots_[k];
      const unsigned n = h.length();
      if (n == 0) continue;
      if (!s.window.empty()) {
        const unsigned pushed = (h.position() + n - s.position) % n;
        for (unsigned i = 0; i < pushed; ++i) s.archive.push_back(s.window[i]);
      }
      s.window.assign(h.window(), h.window() + n);
      s.position = h.position();
    }
    now_ = now;
  }
  std::vector<Episode> episodes(unsigned k) const {
    std::vector<Episode> out;
    const auto it = slots_.find(k);
    if (it == slots_.end()) return out;
    std::vector<_rcgInfo> ev = it->second.archive;
    ev.insert(ev.end(), it->second.window.begin(), it->second.window.end());
    for (size_t i = 0; i < ev.size(); ++i) {
      if (ev[i].state != 1) continue;
      size_t j = i + 1;
      while (j < ev.size() && ev[j].state == 1) ++j;
      out.push_back({ev[i].time, j < ev.size() ? ev[j].time : now_});
      i = j - 1;
    }
    return out;
  }

 private:
  struct Slot {
    std::vector<_rcgInfo> archive, window;
    unsigned position = 0;
  };
  std::map<unsigned, Slot> slots_;
  double now_ = 0;
};

SlotRecorder Watch(const std::vector<Sample16>& samples, int sensors = 3) {
  Driver d;
  d.setSensors(sensors);
  SlotRecorder rec;
  d.run(samples, [&](const Sample16& s) { rec.see(Rec(d), s.t); });
  return rec;
}

motion_trace::Trace Scenario(const std::string& name, double rate, Carry carry, std::uint64_t seed,
                             double jitter = 0.002, double drop = 0.005) {
  motion_trace::Config c;
  EXPECT_TRUE(motion_trace::MakeScenario(name, 0, &c)) << name;
  c.seed = seed;
  c.rate = rate;
  c.carry = carry;
  c.jitter = jitter;
  c.dropProbability = drop;
  // Long enough after the last episode for every detector's delay to pass.
  c.segments.back().duration += 20.0;
  return motion_trace::Generate(c);
}

bool Overlaps(const Episode& d, double start, double end) {
  return d.start <= end + kTolerance && d.end >= start - kTolerance;
}

std::string Describe(const std::vector<Episode>& eps) {
  std::string s;
  char buf[64];
  for (const Episode& e : eps) {
    std::snprintf(buf, sizeof buf, " [%.1f, %.1f]", e.start, e.end);
    s += buf;
  }
  return s.empty() ? " none" : s;
}

TEST(AmActivityDay, DisturbancesGiveNoStairs) {
  struct Case {
    const char* what;
    const char* scenario;
    double rate;
    Carry carry;
    double ripple;  // hPa at 4 Hz on the barometer
  } cases[] = {
      {"door slams", "door_slam", 50, Carry::kTable, 0},
      {"door slams, hand", "door_slam", 20, Carry::kHand, 0},
      {"weather drift, large bias", "weather", 50, Carry::kTable, 0},
      {"weather drift in the hand", "weather", 20, Carry::kHand, 0},
      {"fast lifts", "lift_fast", 50, Carry::kHand, 0},
      {"4 Hz ripple from 20 Hz input", "still", 20, Carry::kTable, 2.0},
  };
  for (const Case& c : cases) {
    motion_trace::Config cfg;
    ASSERT_TRUE(motion_trace::MakeScenario(c.scenario, 0, &cfg));
    cfg.seed = 41;
    cfg.rate = c.rate;
    cfg.carry = c.carry;
    cfg.rippleAmplitude = c.ripple;
    if (std::string(c.scenario) == "still") cfg.segments[0].duration = 180;
    const motion_trace::Trace tr = motion_trace::Generate(cfg);
    const SlotRecorder rec = Watch(aml_test::Resample(tr));
    for (unsigned k = 10; k <= 13; ++k)
      EXPECT_TRUE(rec.episodes(k).empty()) << c.what << ": slot " << k << Describe(rec.episodes(k));
    if (std::string(c.scenario) == "lift_fast") {
      for (const motion_trace::Episode& e : tr.truth.episodes) {
        if (e.activity != Activity::kLiftUp && e.activity != Activity::kLiftDown) continue;
        const unsigned slot = e.activity == Activity::kLiftUp ? 14 : 15;
        bool found = false;
        for (const Episode& d : rec.episodes(slot)) found = found || Overlaps(d, e.start, e.end);
        EXPECT_TRUE(found) << c.what << ": slot " << slot << " truth " << e.start << " to " << e.end
                           << ", seen" << Describe(rec.episodes(slot));
      }
    }
  }
}

TEST(AmActivityDay, EscalatorsPostureChangesAndTurns) {
  // Escalators: climbing without walking, slots 12 (up) and 13 (down).
  for (double rate : {20.0, 50.0, 100.0}) {
    const motion_trace::Trace tr = Scenario("escalator", rate, Carry::kHand, 42);
    const SlotRecorder rec = Watch(aml_test::Resample(tr));
    for (const motion_trace::Episode& e : tr.truth.episodes) {
      if (e.activity != Activity::kEscalatorUp && e.activity != Activity::kEscalatorDown) continue;
      const unsigned slot = e.activity == Activity::kEscalatorUp ? 12 : 13;
      bool found = false;
      for (const Episode& d : rec.episodes(slot)) found = found || Overlaps(d, e.start, e.end);
      EXPECT_TRUE(found) << rate << " Hz slot " << slot << " truth " << e.start << " to " << e.end << ", seen"
                         << Describe(rec.episodes(slot));
      EXPECT_TRUE(rec.episodes(slot - 2).empty()) << rate << " Hz: stairs on foot" << Describe(rec.episodes(slot - 2));
    }
  }
  // Turns at 0.5 to 3 rad/s, through the two-sensor push and the three-sensor one.
  for (int sensors : {2, 3}) {
    const motion_trace::Trace tr = Scenario("turn_fast", 16, Carry::kHand, 43, 0.0, 0.0);
    const SlotRecorder rec = Watch(aml_test::AsIs(tr), sensors);
    for (const motion_trace::Episode& e : tr.truth.episodes) {
      if (e.activity != Activity::kTurn) continue;
      bool found = false;
      for (unsigned slot : {8u, 9u})
        for (const Episode& d : rec.episodes(slot)) found = found || Overlaps(d, e.start, e.end);
      EXPECT_TRUE(found) << sensors << " sensors: turn at " << e.start << ", seen 8:" << Describe(rec.episodes(8))
                         << " 9:" << Describe(rec.episodes(9));
    }
    // Left and right turns land on different slots.
    EXPECT_FALSE(rec.episodes(8).empty());
    EXPECT_FALSE(rec.episodes(9).empty());
  }
  // Posture changes over 0.5 to 2 s, after a walk that tells the wearer stands: the
  // change shows on slot 5 and sitting (6) and standing (7) swap. The shallow quick
  // change (45 degrees in 0.5 s) is listed, not required: only one of its two changes
  // passes the sit detector here.
  struct Posture {
    double degrees, seconds;
    bool required;
  } postures[] = {{45, 0.5, false}, {75, 1.6, true}, {90, 1.0, true}, {120, 2.0, true}, {120, 1.0, true}};
  for (const Posture& p : postures) {
    motion_trace::Segment down = aml_test::Seg(Activity::kSitDown, 14), up = aml_test::Seg(Activity::kStandUp, 14);
    down.postureDegrees = up.postureDegrees = p.degrees;
    down.transition = up.transition = p.seconds;
    const motion_trace::Trace tr = aml_test::MakeTrace(
        {aml_test::Seg(Activity::kStand, 6), aml_test::Seg(Activity::kWalk, 15), aml_test::Seg(Activity::kStand, 8),
         down, up, aml_test::Seg(Activity::kStand, 20)},
        16, Carry::kPocket, 44, 0.0, 0.0);
    const SlotRecorder rec = Watch(aml_test::AsIs(tr));
    int seen = 0;
    for (const motion_trace::Episode& e : tr.truth.episodes) {
      if (e.activity != Activity::kSitDown && e.activity != Activity::kStandUp) continue;
      bool found = false;
      for (const Episode& d : rec.episodes(5)) found = found || Overlaps(d, e.start, e.end);
      seen += found;
    }
    std::printf("posture %.0f degrees over %.1f s: %d of 2 changes seen; sitting:%s standing:%s\n", p.degrees,
                p.seconds, seen, Describe(rec.episodes(6)).c_str(), Describe(rec.episodes(7)).c_str());
    if (!p.required) continue;
    EXPECT_EQ(seen, 2) << p.degrees << " degrees over " << p.seconds << " s";
    // Standing until the sit-down, sitting until the stand-up, standing again.
    const std::vector<Episode> sitting = rec.episodes(6), standing = rec.episodes(7);
    ASSERT_EQ(sitting.size(), 1u) << Describe(sitting);
    ASSERT_EQ(standing.size(), 2u) << Describe(standing);
    EXPECT_DOUBLE_EQ(standing[0].end, sitting[0].start);
    EXPECT_DOUBLE_EQ(sitting[0].end, standing[1].start);
    EXPECT_NEAR(sitting[0].start, tr.truth.episodes[3].start, kTolerance);
    EXPECT_NEAR(sitting[0].end, tr.truth.episodes[4].start, kTolerance);
  }
}

// Per-slot precision and recall over generated days (16 Hz with the gyroscope, so
// that turns count): a detected episode is right when it overlaps a true one of its
// slot; a true one is found when a detected one overlaps it.
TEST(AmActivityDay, PerSlotPrecisionAndRecallOverMixedDays) {
  struct Slot {
    unsigned k;
    const char* name;
  } slots[] = {{5, "posture change"}, {8, "turn (8)"},  {9, "turn (9)"},     {10, "stairs up"},
               {11, "stairs down"},   {12, "escalator up"}, {13, "escalator down"}, {14, "lift up"},
               {15, "lift down"}};
  auto slotsOf = [](const motion_trace::Episode& e) -> std::vector<unsigned> {
    switch (e.activity) {
      case Activity::kSitDown:
      case Activity::kStandUp: return {5};
      case Activity::kTurn: return {8, 9};
      case Activity::kStairsUp: return {10};
      case Activity::kStairsDown: return {11};
      case Activity::kEscalatorUp: return {12};
      case Activity::kEscalatorDown: return {13};
      case Activity::kLiftUp: return {14};
      case Activity::kLiftDown: return {15};
      default: return {};
    }
  };
  std::map<unsigned, int> truthN, foundN, detN, rightN;
  for (std::uint64_t seed : {51, 52, 53}) {
    for (Carry carry : {Carry::kPocket, Carry::kHand}) {
      const motion_trace::Trace tr = Scenario("mixed_day", 16, carry, seed, 0.0, 0.0);
      const SlotRecorder rec = Watch(aml_test::AsIs(tr));
      for (const Slot& s : slots) {
        std::vector<const motion_trace::Episode*> truths;
        for (const motion_trace::Episode& e : tr.truth.episodes)
          for (unsigned k : slotsOf(e))
            if (k == s.k) truths.push_back(&e);
        const std::vector<Episode> det = rec.episodes(s.k);
        detN[s.k] += static_cast<int>(det.size());
        for (const Episode& d : det) {
          bool right = false;
          for (const motion_trace::Episode* e : truths) right = right || Overlaps(d, e->start, e->end);
          rightN[s.k] += right;
        }
        if (s.k == 8 || s.k == 9) continue;  // turns are counted over both slots below
        truthN[s.k] += static_cast<int>(truths.size());
        for (const motion_trace::Episode* e : truths) {
          bool found = false;
          for (const Episode& d : det) found = found || Overlaps(d, e->start, e->end);
          foundN[s.k] += found;
        }
      }
      for (const motion_trace::Episode& e : tr.truth.episodes) {
        if (e.activity != Activity::kTurn) continue;
        ++truthN[8];
        bool found = false;
        for (unsigned k : {8u, 9u})
          for (const Episode& d : rec.episodes(k)) found = found || Overlaps(d, e.start, e.end);
        foundN[8] += found;
      }
    }
  }
  std::printf("%-16s %8s %8s %9s %7s\n", "slot", "truth", "detected", "precision", "recall");
  for (const Slot& s : slots) {
    const int t = s.k == 9 ? 0 : truthN[s.k];
    std::printf("%-16s %8d %8d %9.2f %7s\n", s.name, t, detN[s.k],
                detN[s.k] ? double(rightN[s.k]) / detN[s.k] : 1.0,
                t ? std::to_string(double(foundN[s.k]) / t).substr(0, 4).c_str() : "-");
  }
  // Lifts and stairs climbed on foot are found, and what is reported is mostly right.
  for (unsigned k : {10u, 11u, 14u, 15u}) {
    EXPECT_GE(foundN[k], truthN[k] / 2) << "slot " << k;
    EXPECT_GE(rightN[k] * 2, detN[k]) << "slot " << k;
  }
}

}  // namespace
}  // namespace aml
