// Elevator detector: while the phone is still (the 1 s magnitude window varies by less
// than 0.1 and averages 8.3 to 11.3 m/s^2) its mean magnitude is the apparent weight;
// that weight, less its long-term average (a 0.0185 Hz low-pass), is the cabin's
// acceleration, and values between 0.2 and 1.5 m/s^2 are low-passed into a signed
// detection value. Window 16 samples, detection delay 2.5 s.
//
// The long-term average starts settled at standard gravity after a reset: its delay
// lines are set to the steady state for 9.80665, so a phone lying still reads an
// acceleration near 0 from its first sample. (Running the barely damped low-pass a
// fixed number of times on 9.80665 would leave it well below, still falling, and a
// still phone would then read as a cabin starting off.) A skip keeps the average.
#pragma once

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

class amAlzElevator : public amAlzBase {
 public:
  static constexpr unsigned kWindow = 16;
  static constexpr float kStandardGravity = 9.80665f;

  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, double t) override;
  int checkDetVal() const override { return checkValidity(kElevatorTiming.window); }

  // Whether a window of magnitudes is still enough to be the apparent weight:
  // variance below 0.1 and a mean between 8.3 and 11.3 m/s^2 (both exclusive).
  static bool stillPhase(float mean, float variance);
  // What an elevator acceleration feeds the detection low-pass: e when
  // 0.2 < |e| < 1.5 m/s^2, else 0.
  static float gate(float e);

  virtual float f_gravityAvg() const { return gravityAvg_; }
  virtual float f_gravityVar() const { return gravityVar_; }
  virtual float f_gravity() const { return gravity_; }
  virtual float f_elevAccel() const { return elevAccel_; }
  virtual float f_elevAccelAbs() const { return elevAccel_ < 0.0f ? -elevAccel_ : elevAccel_; }

 private:
  amFIFO<float> window_;
  float gravityAvg_ = 0.0f;
  float gravityVar_ = 0.0f;
  float gravity_ = kStandardGravity;
  amFilterIIR<float> gravityLowPass_;
  float elevAccel_ = 0.0f;
  amFilterIIR<float> lowPass_;
};

}  // namespace aml
