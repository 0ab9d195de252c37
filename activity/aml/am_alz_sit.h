// Sit detector: follows the gravity vector with a 0.5 Hz low-pass per axis and
// low-passes its movement from one sample to the next, where that movement exceeds
// 0.08 m/s^2 per sample, into the detection value. Window 96 samples, detection delay
// 5.0 s.
#pragma once

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

class amAlzSit : public amAlzBase {
 public:
  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, double t) override;
  int checkDetVal() const override { return checkValidity(kSitTiming.window); }

  // What a gravity change magnitude feeds the detection low-pass: itself above
  // 0.08 m/s^2 per sample, else 0.
  static float gate(float magnitude);

  virtual float f_magDfGravity() const { return magDfGravity_; }

 private:
  void clearHistory();

  amVector<amFilterIIR<float> > gravityLowPass_;
  amVector<float> gravity_;
  amVector<float> previous_;
  amVector<float> change_;
  float magDfGravity_ = 0.0f;
  amFilterIIR<float> lowPass_;
};

}  // namespace aml
