// Turn detector: the gyroscope's rate about the gravity direction (gravity from a
// 0.065 Hz low-pass per axis), less its very slow part (bias and drift, a 0.0026 Hz
// low-pass), smoothed; turn rates between 0.4 and 3.0 rad/s are low-passed into a
// signed detection value. Window 16 samples, detection delay 4.5 s.
//
// A skip keeps the gravity and bias estimates; a reset clears them, and the bias
// filter then needs minutes before a constant gyroscope bias stops showing.
#pragma once

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

class amAlzTurn : public amAlzBase {
 public:
  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, const amVector<float>& gyro, double t) override;
  int checkDetVal() const override { return checkValidity(kTurnTiming.window); }

  // What a turn rate feeds the detection low-pass: the rate when
  // 0.4 < |rate| < 3.0 rad/s, else 0.
  static float gate(float rate);

  virtual float f_angVel() const { return angVel_; }
  virtual float f_magTurn() const { return magTurn_; }

 private:
  amVector<amFilterIIR<float> > gravityLowPass_;
  amVector<float> gravity_;
  float angVel_ = 0.0f;
  amFilterIIR<float> slowLowPass_;
  amFilterIIR<float> fastLowPass_;
  float magTurn_ = 0.0f;
  amFilterIIR<float> lowPass_;
};

}  // namespace aml
