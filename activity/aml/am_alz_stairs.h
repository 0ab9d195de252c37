// Stairs detector: the pressure, low-passed, and its change over the last 64 samples
// (4 s at 16 Hz); changes of a plausible size for walking up or down stairs, an
// escalator or a slow lift (0.04 to 0.25 hPa per window) are low-passed into a signed
// detection value: negative while the pressure falls (going up), positive while it
// rises. Window 64 samples, detection delay 12.0 s.
//
// A pressure of exactly 0 is no reading (the sensor has not reported yet): it feeds 0
// to the detection low-pass and leaves the pressure filter and window alone. The first
// non-zero pressure after a reset, a skip or such samples starts the pressure filter
// at rest at that pressure and fills the window with its output, so that the step from
// nothing to about 1013 hPa never shows up as a change.
//
// The low-pass runs on the pressure less that first reading (the reference) and adds
// it back: the filter has DC gain 1, so nothing changes but the rounding. Run on
// about 1000 hPa directly, its slow sections' state words near 1e5 make the single-
// precision output wander by +-0.06 hPa on a still barometer, and such wandering
// passes the 0.04 hPa gate as a climb.
#pragma once

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

class amAlzStairs : public amAlzBase {
 public:
  static constexpr unsigned kWindow = 64;

  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, const amVector<float>& gyro,
                    const amVector<float>& atmo, double t) override;
  int checkDetVal() const override { return checkValidity(kStairsTiming.window); }

  // What a pressure change feeds the detection low-pass: the change when
  // 0.04 < |change| < 0.25 hPa, else 0.
  static float gate(float change);

  virtual float f_magAtmo() const { return magAtmo_; }
  virtual float f_dfStairs() const { return dfStairs_; }

 private:
  void clearHistory();

  amFilterIIR<float> pressureLowPass_;
  float magAtmo_ = 0.0f;
  amFIFO<float> window_;
  float dfStairs_ = 0.0f;
  amFilterIIR<float> lowPass_;
  bool primed_ = false;
  float reference_ = 0.0f;
};

}  // namespace aml
