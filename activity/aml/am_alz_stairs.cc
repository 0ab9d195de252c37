#include "activity/aml/am_alz_stairs.h"

#include <cmath>

#include "activity/aml/am_coefficients.h"

namespace aml {

int amAlzStairs::allocMem() {
  if (!pressureLowPass_.alloc(kStairsPressureSections, kStairsPressure,
                              6 * kStairsPressureSections) ||
      !window_.alloc(kWindow) ||
      !lowPass_.alloc(kStairsDetectionSections, kStairsDetection, 6 * kStairsDetectionSections))
    return 0;
  clearHistory();
  detDelay_ = kStairsTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzStairs::clearHistory() {
  pressureLowPass_.clear();
  window_.clear();
  lowPass_.clear();
  primed_ = false;
}

void amAlzStairs::resetData() {
  clearHistory();
  amAlzBase::resetData();
}

void amAlzStairs::skipData(double t) {
  clearHistory();
  amAlzBase::skipData(t);
}

float amAlzStairs::gate(float change) {
  const float size = std::fabs(change);
  return size > 0.04f && size < 0.25f ? change : 0.0f;
}

void amAlzStairs::pushSampData(const amVector<float>& acc, const amVector<float>& gyro,
                               const amVector<float>& atmo, double t) {
  const float p = atmo[0];
  float input = 0.0f;
  if (p == 0.0f) {
    // No reading yet: 0 feeds the detection low-pass and leaves the pressure filter and
    // window alone, so the step up to the first real pressure is never taken as stairs.
    primed_ = false;
  } else {
    // The first reading after a reset, a skip or zeros starts the filter and the window
    // at their steady state for it.
    if (!primed_) {
      reference_ = p;
      pressureLowPass_.clear();
      magAtmo_ = reference_ + pressureLowPass_.filter(p - reference_);
      for (unsigned i = 0; i < kWindow; ++i) window_.push(magAtmo_);
      primed_ = true;
    } else {
      magAtmo_ = reference_ + pressureLowPass_.filter(p - reference_);
      window_.push(magAtmo_);
    }
    // Newest minus the 64th newest: 63 sample intervals apart.
    dfStairs_ = window_.newest(1) - window_.newest(kWindow);
    input = gate(dfStairs_);
  }
  detVal_ = lowPass_.filter(input);
  amAlzBase::pushSampData(acc, gyro, atmo, t);
}

}  // namespace aml
