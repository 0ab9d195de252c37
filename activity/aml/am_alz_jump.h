// Jump detector: the acceleration magnitude, band-passed around 1 to 1.5 Hz; swings
// larger than 3 m/s^2 are low-passed into the detection value. Window 16 samples,
// detection delay 4.0 s.
#pragma once

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

class amAlzJump : public amAlzBase {
 public:
  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, double t) override;
  int checkDetVal() const override { return checkValidity(kJumpTiming.window); }

  // What a band-passed swing |b| feeds the detection low-pass: itself above
  // 3.0 m/s^2, else 0.
  static float gate(float swing);

  virtual float f_magAccel() const { return mag_; }
  virtual float f_magAccelBPF() const { return magBand_; }
  virtual float f_magJump() const { return magJump_; }

 private:
  float mag_ = 0.0f;
  amFilterIIR<float> bandPass_;
  float magBand_ = 0.0f;
  float magJump_ = 0.0f;
  amFilterIIR<float> lowPass_;
};

// Square root of the sum of squares of the n values; 0 when that sum is not above
// 1e-7.
float Magnitude(const float* v, unsigned n);

}  // namespace aml
