/*
 * Computes the acceleration magnitude and band-passes it. The absolute band-passed value, gated at
 * 3 m/s^2, feeds a low-pass whose output becomes the detection value. Reset and skip both clear
 * both filters.
 */
#include "activity/aml/am_alz_jump.h"

#include <cmath>

#include "activity/aml/am_coefficients.h"

namespace aml {

float Magnitude(const float* v, unsigned n) {
  float sum = 0.0f;
  for (unsigned i = 0; i < n; ++i) sum += v[i] * v[i];
  // The threshold keeps sqrt away from tiny sums. Example: (3, 4, 0) gives 5, and an all-zero
  // vector gives 0.
  return sum > 1e-7f ? std::sqrt(sum) : 0.0f;
}

int amAlzJump::allocMem() {
  if (!bandPass_.alloc(kJumpBandPassSections, kJumpBandPass, 6 * kJumpBandPassSections) ||
      !lowPass_.alloc(kDetectionLowPassSections, kDetectionLowPass, 6 * kDetectionLowPassSections))
    return 0;
  bandPass_.clear();
  lowPass_.clear();
  detDelay_ = kJumpTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzJump::resetData() {
  bandPass_.clear();
  lowPass_.clear();
  amAlzBase::resetData();
}

void amAlzJump::skipData(double t) {
  bandPass_.clear();
  lowPass_.clear();
  amAlzBase::skipData(t);
}

float amAlzJump::gate(float swing) { return swing > 3.0f ? swing : 0.0f; }

void amAlzJump::pushSampData(const amVector<float>& acc, double t) {
  mag_ = Magnitude(acc.data(), acc.size());
  magBand_ = bandPass_.filter(mag_);
  magJump_ = std::fabs(magBand_);
  // Gate example: a swing of 2.9 feeds 0 and one of 3.1 feeds 3.1.
  detVal_ = lowPass_.filter(gate(magJump_));
  amAlzBase::pushSampData(acc, t);
}

}  // namespace aml
