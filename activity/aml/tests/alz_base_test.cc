#include <gtest/gtest.h>

#include "activity/aml/am_alz_base.h"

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

}  // namespace
}  // namespace aml
