// The real vehicle recogniser inside the recognition library: with the shipped model
// it reports no vehicle on every generated trace, whatever the motion.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "activity/aml/am_intrfc.h"
#include "activity/service/vehicle_recognizer.h"
#include "tools/activity/motion_trace.h"

namespace {

struct Sample {
  double t;
  float acc[3];
};

std::vector<Sample> trace(motion_trace::Activity a, motion_trace::Carry carry, double seconds, unsigned seed) {
  motion_trace::Config c;
  c.rate = 16.0;
  c.seed = seed;
  c.carry = carry;
  motion_trace::Segment s;
  s.activity = a;
  s.duration = seconds;
  c.segments = {s};
  std::vector<Sample> out;
  for (const motion_trace::Event& e : motion_trace::Generate(c).events)
    out.push_back({e.t, {e.acc[0], e.acc[1], e.acc[2]}});
  return out;
}

// A car ride as an accelerometer on a phone holder sees it: engine hum aliased by the
// 16 Hz sampling, road rumble, bumps, and stop-and-go surges along the forward axis.
std::vector<Sample> ride(double seconds, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<Sample> out;
  for (int i = 0; i < static_cast<int>(seconds * 16); ++i) {
    const double t = 100.0 + i / 16.0;
    const float surge = 1.5f * static_cast<float>(std::sin(2 * M_PI * t / 25.0));  // stop and go
    const float hum = 0.4f * static_cast<float>(std::sin(2 * M_PI * 31.7 * t));
    const float bump = (i % 53 == 0) ? 3.0f * n(rng) : 0.0f;
    out.push_back({t, {surge + 0.2f * n(rng), 2.0f + 0.3f * hum + 0.1f * n(rng), 9.6f + hum + bump + 0.3f * n(rng)}});
  }
  return out;
}

TEST(VehicleRide, ShippedModelReportsNoVehicleOnGeneratedTraces) {
  InstallVehicleRecognizer();
  const std::vector<std::vector<Sample>> traces = {
      trace(motion_trace::Activity::kStill, motion_trace::Carry::kTable, 60, 11),
      trace(motion_trace::Activity::kWalk, motion_trace::Carry::kPocket, 60, 12),
      trace(motion_trace::Activity::kRun, motion_trace::Carry::kHand, 60, 13),
      trace(motion_trace::Activity::kLiftUp, motion_trace::Carry::kBag, 60, 14),
      ride(120, 15),
  };
  for (size_t k = 0; k < traces.size(); ++k) {
    aml::amIntrfc* lib = nullptr;
    ASSERT_EQ(0, aml::amIntrfc::createIntrfc(&lib));
    ASSERT_NE(nullptr, lib);
    lib->setSampRate(16.0f);
    lib->resetData();
    int ready = 0;
    for (const Sample& s : traces[k]) {
      ASSERT_EQ(0, lib->pushSampData(s.acc, s.t));
      aml::_amRcgStat st;
      lib->getRcgStat(&st);
      // Public positions 15 .. 18 are the four vehicle classes: 0 would claim one.
      for (int p = 15; p <= 18; ++p) ASSERT_NE(0, st.stat[p]) << k << " t " << s.t;
      ready += st.stat[15] == 1;
    }
    EXPECT_GT(ready, 0) << k;  // the recogniser did decide: no vehicle
    delete lib;
  }
  aml::setVehicleRecognizerFactory(nullptr);
}

}  // namespace
