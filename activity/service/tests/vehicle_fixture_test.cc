// The recogniser with the model fitted to synthetic rides (tests/model_fixtures/
// fitted_rides.txt, from tools/activity/vehicle_fit): through the recognition library it
// drives the vehicle slot of each ride kind and reports no vehicle when there is none.
// The fixture recognises the generator, not vehicles; this tests the plumbing.
#include <gtest/gtest.h>

#include <vector>

#include "activity/aml/am_intrfc.h"
#include "activity/service/vehicle_classifier.h"
#include "activity/service/vehicle_recognizer.h"
#include "tools/activity/motion_trace.h"
#include "tools/activity/vehicle_fit/rides.h"

const VehicleModel& FittedRidesVehicleModel();

namespace {

// Public positions 15 .. 18 hold classes 4, 2, 3, 1.
int positionOfClass(int k) { return k == 1 ? 18 : k == 2 ? 16 : k == 3 ? 17 : 15; }

struct Counts {
  int samples = 0;
  int recognised[5] = {0, 0, 0, 0, 0};  // per class 1 .. 4
};

Counts drive(const std::vector<vehicle_rides::Sample>& ride) {
  aml::amIntrfc* lib = nullptr;
  EXPECT_EQ(0, aml::amIntrfc::createIntrfc(&lib));
  Counts c;
  if (lib == nullptr) return c;
  lib->setSampRate(16.0f);
  lib->resetData();
  double t = 100.0;
  for (const vehicle_rides::Sample& s : ride) {
    lib->pushSampData(s.data(), t);
    t += 1.0 / 16;
    aml::_amRcgStat st;
    lib->getRcgStat(&st);
    if (t < 100.0 + 30.0) continue;  // latency and windows
    ++c.samples;
    for (int k = 1; k <= 4; ++k) c.recognised[k] += st.stat[positionOfClass(k)] == 0;
  }
  delete lib;
  return c;
}

TEST(VehicleFixture, FittedModelDrivesTheVehicleSlots) {
  SetVehicleModelForTesting(&FittedRidesVehicleModel());
  InstallVehicleRecognizer();
  for (int kind = 1; kind <= 4; ++kind) {
    const Counts c = drive(vehicle_rides::Ride(kind, 120, 5000 + kind));
    for (int k = 1; k <= 4; ++k) {
      if (k == kind) EXPECT_GT(c.recognised[k], c.samples / 2) << "ride " << kind;
      else EXPECT_LT(c.recognised[k], c.samples / 10) << "ride " << kind << " class " << k;
    }
  }
  for (motion_trace::Activity a : {motion_trace::Activity::kStill, motion_trace::Activity::kWalk}) {
    motion_trace::Config cfg;
    cfg.rate = 16.0;
    cfg.seed = 5010 + static_cast<int>(a);
    motion_trace::Segment s;
    s.activity = a;
    s.duration = 120;
    cfg.segments = {s};
    std::vector<vehicle_rides::Sample> none;
    for (const motion_trace::Event& e : motion_trace::Generate(cfg).events) none.push_back({e.acc[0], e.acc[1], e.acc[2]});
    const Counts c = drive(none);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(0, c.recognised[k]) << static_cast<int>(a) << " class " << k;
  }
  SetVehicleModelForTesting(nullptr);
  aml::setVehicleRecognizerFactory(nullptr);
}

}  // namespace
