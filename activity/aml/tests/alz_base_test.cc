#include <gtest/gtest.h>

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_alz_elevator.h"
#include "activity/aml/am_alz_general.h"
#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_alz_pause.h"
#include "activity/aml/am_alz_sit.h"
#include "activity/aml/am_alz_stairs.h"
#include "activity/aml/am_alz_turn.h"
#include "activity/aml/am_alz_walk.h"

namespace aml {
namespace {

// A detector with W = 16 and a 2.5 s delay that applies the common validity rule.
class ProbeDetector : public amAlzBase {
 public:
  int allocMem() override {
    detDelay_ = kElevatorTiming.delay;
    return amAlzBase::allocMem();
  }
  void pushSampData(const amVector<float>& acc, double t) override {
    detVal_ = acc[0];
    amAlzBase::pushSampData(acc, t);
  }
  int checkDetVal() const override { return checkValidity(kElevatorTiming.window); }
};

TEST(AmAlzBase, NegativeTimeStampsFollowTheSampleClock) {
  ProbeDetector d;
  ASSERT_EQ(d.allocMem(), 1);
  d.setSampRate(16.f);
  d.resetData();
  amVector<float> acc;
  ASSERT_EQ(acc.alloc(3), 1);
  acc.fill(0.f);
  for (int k = 1; k <= 5; ++k) {
    d.pushSampData(acc, -1.0);
    EXPECT_DOUBLE_EQ(d.sampleTime(), (k - 1) / 16.0);
  }
  d.pushSampData(acc, 42.0);
  EXPECT_DOUBLE_EQ(d.sampleTime(), 42.0);
  EXPECT_EQ(d.sampleCount(), 6u);
}

TEST(AmAlzBase, ValidAfterWindowAndDelaySinceSkip) {
  struct Case {
    double skipTime;
    int firstValidSample;  // 1-based, samples after the skip at 16 Hz from t = 10
  } cases[] = {
      {10.0, 41},   // 2.5 s after the skip is sample 41 (t = 12.5)
      {9.5, 33},    // delay already half spent: sample 33 (t = 12.0)
      {-10.0, 16},  // delay spent long ago: the window decides
  };
  for (const Case& c : cases) {
    ProbeDetector d;
    ASSERT_EQ(d.allocMem(), 1);
    d.setSampRate(16.f);
    d.resetData();
    amVector<float> acc;
    ASSERT_EQ(acc.alloc(3), 1);
    acc.fill(0.f);
    d.skipData(c.skipTime);
    int firstValid = 0;
    for (int k = 1; k <= 60 && firstValid == 0; ++k) {
      d.pushSampData(acc, 10.0 + (k - 1) / 16.0);
      if (d.checkDetVal()) firstValid = k;
    }
    EXPECT_EQ(firstValid, c.firstValidSample) << "skip at " << c.skipTime;
  }
}

TEST(AmAlzBase, ResetKeepsDetectionValue) {
  ProbeDetector d;
  ASSERT_EQ(d.allocMem(), 1);
  d.setSampRate(16.f);
  amVector<float> acc;
  ASSERT_EQ(acc.alloc(3), 1);
  acc.fill(0.f);
  acc[0] = 3.25f;
  d.pushSampData(acc, 1.0);
  d.resetData();
  EXPECT_EQ(d.getDetVal(), 3.25f);
  EXPECT_EQ(d.sampleCount(), 0u);
  EXPECT_EQ(d.getDetTimeDly(), 2.5f);
  amAlzBase plain;
  EXPECT_EQ(plain.checkDetVal(), 0);  // a detector without an override is never valid
}

// Every detector's window W and detection delay: with the delay long passed since the
// skip, the W-th sample makes it valid; with samples 1 ms apart from the skip, the
// sample at exactly the delay does.
TEST(AmAlzBase, EveryDetectorsWindowAndDelay) {
  amAlzPause pause;
  amAlzSit sit;
  amAlzJump jump;
  amAlzWalk walk;
  amAlzElevator elev;
  amAlzTurn turn;
  amAlzGeneral general;
  amAlzStairs stairs;
  struct Case {
    const char* name;
    amAlzBase* d;
    unsigned window;
    int delayMs;
  } cases[] = {{"pause", &pause, 32, 1500}, {"sit", &sit, 96, 5000},      {"jump", &jump, 16, 4000},
               {"walk", &walk, 48, 4500},   {"elevator", &elev, 16, 2500}, {"turn", &turn, 16, 4500},
               {"general", &general, 64, 4000}, {"stairs", &stairs, 64, 12000}};
  amVector<float> acc, gyro, atmo;
  ASSERT_TRUE(acc.alloc(3) && gyro.alloc(3) && atmo.alloc(1));
  acc.fill(0.f);
  gyro.fill(0.f);
  atmo[0] = 1000.f;
  for (const Case& c : cases) {
    ASSERT_EQ(c.d->allocMem(), 1) << c.name;
    c.d->setSampRate(16.f);
    c.d->resetData();
    EXPECT_EQ(c.d->getDetTimeDly(), c.delayMs / 1000.f) << c.name;
    c.d->skipData(-100.0);
    for (unsigned k = 1; k <= c.window; ++k) {
      c.d->pushSampData(acc, gyro, atmo, static_cast<double>(k));
      EXPECT_EQ(c.d->checkDetVal(), k == c.window ? 1 : 0) << c.name << " " << k;
    }
    c.d->skipData(0.0);
    int firstValid = -1;
    for (int k = 1; k <= c.delayMs + 10 && firstValid < 0; ++k) {
      c.d->pushSampData(acc, gyro, atmo, k / 1000.0);
      if (c.d->checkDetVal() == 1) firstValid = k;
    }
    EXPECT_EQ(firstValid, c.delayMs) << c.name;
  }
}

}  // namespace
}  // namespace aml
