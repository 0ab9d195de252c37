// The vehicle slots driven by the scriptable vehicle recogniser stand-in.
#include <gtest/gtest.h>

#include <vector>

#include "activity/aml/am_intrfc_impl.h"
#include "activity/aml/am_vehicle.h"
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

amVehicleScriptStep Step(std::uint32_t from, int cls) {
  amVehicleScriptStep s{from, {1.0f, 0, 0, 0, 0, 0}};
  if (cls > 0) {
    s.out[0] = 0.0f;
    s.out[cls] = 1.5f;
  }
  return s;
}

class AmVehicle : public ::testing::Test {
 protected:
  void TearDown() override {
    amVehicleStandIn::setScript({});
    amVehicleStandIn::setFailingRebuild(false);
  }
};

TEST_F(AmVehicle, ClassChoiceFromTheSixOutputs) {
  struct Case {
    float out[6];
    int cls;
  } cases[] = {
      {{1.0f, 0.1f, 0.2f, 0.16f, 0.1f, 9.0f}, 2},  // threshold 0.17
      {{1.0f, 0.1f, 0.17f, 0.16f, 0.1f, 9.0f}, 0},  // strictly greater only
      {{0.0f, 0.5f, 1.2f, 1.2f, 1.1f, 0.0f}, 2},   // first of equal maxima
      {{0.0f, 0.5f, 0.9f, 0.2f, 1.01f, 5.0f}, 4},  // out[5] takes no part
      {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 0},   // threshold 0.585
  };
  for (const Case& c : cases) EXPECT_EQ(VehicleClassOf(c.out), c.cls);
  for (int c : {0, 5, -1, 100}) EXPECT_EQ(amAlzPrimAct::convertPrimActID(c), 0);
  EXPECT_EQ(amAlzPrimAct::convertPrimActID(1), 19);
  EXPECT_EQ(amAlzPrimAct::convertPrimActID(2), 17);
  EXPECT_EQ(amAlzPrimAct::convertPrimActID(3), 18);
  EXPECT_EQ(amAlzPrimAct::convertPrimActID(4), 16);
  for (unsigned k = 0; k < 22; ++k)
    EXPECT_EQ(amAlzPrimAct::isVehicle(k), k == 16 || k == 17 || k == 18 || k == 19 || k == 21) << k;

  amVehicleStandIn v;
  float out[6];
  EXPECT_EQ(v.GetLatency(), -1.0f);  // not initialised
  EXPECT_EQ(v.GetResult(out), -1);
  EXPECT_EQ(v.PushData(out, true), -1);
  EXPECT_EQ(v.SetDevicePosition(5), -1);
  ASSERT_EQ(v.Initialize(), 0);
  EXPECT_EQ(v.GetLatency(), 11.875f);
}

TEST_F(AmVehicle, ScriptedClassesDriveTheVehicleSlots) {
  // Samples since the stand-in's last reset: 0 none, 320 class 3, 480 class 1, 640
  // none.
  amVehicleStandIn::setScript({Step(0, 0), Step(320, 3), Step(480, 1), Step(640, 0)});
  Driver d;
  const auto samples = Exact({Seg(Activity::kStill, 60)}, Carry::kTable, 3);
  // As after an interruption: the vehicle slots wait for the recogniser's latency.
  ASSERT_EQ(d.lib()->resetData(), 0);
  ASSERT_EQ(d.lib()->skipData(samples.front().t), 0);
  const amAlzPrimAct& r = Rec(d);
  const int resetsBefore = amVehicleStandIn::resetCount();
  // Public positions 15..18 are slots 16..19 (classes 4, 2, 3, 1), 20 is slot 21.
  struct Expect {
    double from, to;
    int p15, p16, p17, p18, p20;
  } expect[] = {
      {100.0, 111.85, 2, 2, 2, 2, 2},   // latency not passed (the last sample: 111.8125)
      {111.875, 119.9, 1, 1, 1, 1, 1},  // ready from exactly 11.875 s on, no vehicle
      {120.0, 129.9, 1, 1, 0, 1, 0},  // class 3
      {130.0, 139.9, 1, 1, 1, 0, 0},  // class 1
      {140.0, 160.0, 1, 1, 1, 1, 0},  // none: slot 21 stays recognised
  };
  int checked = 0;
  d.run(samples, [&](const Sample16& s) {
    _amRcgStat st;
    d.lib()->getRcgStat(&st);
    for (const Expect& e : expect) {
      if (s.t < e.from || s.t > e.to) continue;
      ++checked;
      EXPECT_EQ(st.stat[15], e.p15) << s.t;
      EXPECT_EQ(st.stat[16], e.p16) << s.t;
      EXPECT_EQ(st.stat[17], e.p17) << s.t;
      EXPECT_EQ(st.stat[18], e.p18) << s.t;
      EXPECT_EQ(st.stat[20], e.p20) << s.t;
    }
  });
  EXPECT_GT(checked, 900);
  EXPECT_EQ(amVehicleStandIn::resetCount(), resetsBefore);  // the group never restarted
  // Slot 21's records are dated by the recogniser's latency: class 3 came with the
  // 320th sample pushed (t = 100 + 319/16).
  EXPECT_EQ(r.history(21).newest(1).state, 1);
  EXPECT_DOUBLE_EQ(r.history(21).newest(1).time, 100.0 + 319 / 16.0 - 11.875);

  // Only a reset of the recogniser returns slot 21 to unknown and then inactive.
  ASSERT_EQ(d.lib()->resetData(), 0);
  ASSERT_EQ(d.lib()->skipData(200.0), 0);
  _amRcgStat st;
  d.lib()->getRcgStat(&st);
  EXPECT_EQ(st.stat[20], 2);
}

TEST_F(AmVehicle, SwitchedOffVehicleGroupRestartsTheRecogniserWhenBack) {
  amVehicleStandIn::setScript({Step(0, 2)});
  Driver d;
  const auto samples = Exact({Seg(Activity::kStill, 40)}, Carry::kTable, 4);
  _amAlzMode m;
  for (int& v : m.mode) v = 0;
  size_t i = 0;
  for (; i < 16 * 5; ++i) ASSERT_EQ(d.pushOne(samples[i]), 0);
  const amAlzPrimAct& r = Rec(d);
  const auto* standIn = static_cast<const amVehicleStandIn*>(r.vehicleRecognizer());
  EXPECT_EQ(r.state(17), 1);  // class 2 at once: after createIntrfc the start time is 0
  for (int p = 15; p <= 18; ++p) m.mode[p] = 2;
  ASSERT_EQ(d.lib()->setAlzMode(&m), 0);
  const std::uint32_t pushed = standIn->samplesSinceReset();
  for (; i < 16 * 10; ++i) ASSERT_EQ(d.pushOne(samples[i]), 0);
  EXPECT_EQ(standIn->samplesSinceReset(), pushed);  // nothing pushed while off
  EXPECT_EQ(r.state(17), 0);
  EXPECT_EQ(r.state(21), 1);  // outside the group switching
  const int resets = amVehicleStandIn::resetCount();
  m.mode[16] = 0;
  ASSERT_EQ(d.lib()->setAlzMode(&m), 0);
  const double back = samples[i].t;
  for (; i < samples.size(); ++i) {
    ASSERT_EQ(d.pushOne(samples[i]), 0);
    if (samples[i].t < back + 11.875 - 1e-9) {
      EXPECT_EQ(r.state(17), 0) << samples[i].t;
      EXPECT_EQ(r.state(21), 0) << samples[i].t;  // 3 recorded, then 0
    }
  }
  EXPECT_EQ(amVehicleStandIn::resetCount(), resets + 1);
  EXPECT_EQ(r.state(17), 1);
  EXPECT_EQ(r.state(21), 1);
}

// A rebuild that fails leaves the recogniser without extractor (latency -1, results
// -1): the vehicle slots record unknown and stay there, however long ago the reset
// was, instead of reading "no vehicle" and keeping a stale slot 21.
TEST_F(AmVehicle, FailedRebuildLeavesTheVehicleSlotsUnknown) {
  amVehicleStandIn::setScript({Step(0, 2)});
  Driver d;
  const auto samples = Exact({Seg(Activity::kStill, 45)}, Carry::kTable, 4);
  _amAlzMode m;
  for (int& v : m.mode) v = 0;
  size_t i = 0;
  for (; i < 16 * 5; ++i) ASSERT_EQ(d.pushOne(samples[i]), 0);
  const amAlzPrimAct& r = Rec(d);
  ASSERT_EQ(r.state(17), 1);
  ASSERT_EQ(r.state(21), 1);
  for (int p = 15; p <= 18; ++p) m.mode[p] = 2;
  ASSERT_EQ(d.lib()->setAlzMode(&m), 0);
  for (; i < 16 * 10; ++i) ASSERT_EQ(d.pushOne(samples[i]), 0);
  amVehicleStandIn::setFailingRebuild(true);
  for (int p = 15; p <= 18; ++p) m.mode[p] = 0;
  ASSERT_EQ(d.lib()->setAlzMode(&m), 0);
  for (; i < samples.size(); ++i) ASSERT_EQ(d.pushOne(samples[i]), 0);
  ASSERT_LT(r.vehicleRecognizer()->GetLatency(), 0.f);
  amVector<_primRcgStat> out;
  ASSERT_TRUE(out.alloc(22));
  r.getRcgStat(out);
  for (unsigned k : {16u, 17u, 18u, 19u, 21u}) {
    EXPECT_EQ(r.state(k), 0) << k;
    EXPECT_EQ(out[k], 2) << k;
  }
  EXPECT_EQ(r.history(21).newest(1).state, 3);
}

TEST_F(AmVehicle, WindowedStateVehicleWinsOverWalking) {
  struct Case {
    int cls;       // scripted class throughout, 0 for none
    int expected[16];
  } cases[] = {
      // Walking 40 s: position 2 and its stepping summary 14.
      {0, {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}},
      // Walking in a vehicle of class 4 (slot 16, windowed position 10): the vehicle
      // seen for 7.5 s or more wins; position 15 follows it.
      {4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    amVehicleStandIn::setScript({Step(0, c.cls)});
    Driver d;
    ASSERT_EQ(d.lib()->setRcgTimeWd(60.f), 0);
    d.run(Exact({Seg(Activity::kWalk, 40, 1.9)}, Carry::kPocket, 8));
    _amRcgStat st;
    ASSERT_EQ(d.lib()->getRcgStatWd(&st), 0);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(st.stat[p], c.expected[p]) << "class " << c.cls << " position " << p;
  }
}

TEST_F(AmVehicle, DevicePositionReachesTheRecogniser) {
  Driver d;
  const auto* standIn =
      static_cast<const amVehicleStandIn*>(Rec(d).vehicleRecognizer());
  for (int pos : {3, 0, 1, 2, 4, -7}) {
    ASSERT_EQ(d.lib()->setDevPos(pos), 0);
    EXPECT_EQ(standIn->devicePosition(), pos == 3 ? 5 : 0) << pos;
  }
}

}  // namespace
}  // namespace aml
