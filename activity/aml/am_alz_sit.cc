/*
 * Turns acceleration samples into the sit detection value: each axis is low-passed into a gravity
 * estimate, the per-sample change of that estimate is gated and low-passed again. allocMem must
 * succeed before samples are pushed, and reset or skip clears all filter history before the base
 * class handles its own state.
 */
#include "activity/aml/am_alz_sit.h"

#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_coefficients.h"

namespace aml {

int amAlzSit::allocMem() {
  if (!gravityLowPass_.alloc(3) || !gravity_.alloc(3) || !previous_.alloc(3) ||
      !change_.alloc(3))
    return 0;
  for (unsigned i = 0; i < 3; ++i)
    if (!gravityLowPass_[i].alloc(kSitGravitySections, kSitGravity, 6 * kSitGravitySections))
      return 0;
  if (!lowPass_.alloc(kDetectionLowPassSections, kDetectionLowPass,
                      6 * kDetectionLowPassSections))
    return 0;
  gravity_.fill(0.0f);
  change_.fill(0.0f);
  clearHistory();
  detDelay_ = kSitTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzSit::clearHistory() {
  for (unsigned i = 0; i < 3; ++i) gravityLowPass_[i].clear();
  lowPass_.clear();
  // With previous_ at zero, the first sample after a reset or skip yields a change equal to its
  // whole gravity estimate.
  previous_.fill(0.0f);
}

void amAlzSit::resetData() {
  clearHistory();
  amAlzBase::resetData();
}

void amAlzSit::skipData(double t) {
  clearHistory();
  amAlzBase::skipData(t);
}

// Strict comparison: 0.08 itself gives 0, while 0.1 passes unchanged.
float amAlzSit::gate(float magnitude) { return magnitude > 0.08f ? magnitude : 0.0f; }

void amAlzSit::pushSampData(const amVector<float>& acc, double t) {
  for (unsigned i = 0; i < 3; ++i) {
    gravity_[i] = gravityLowPass_[i].filter(acc[i]);
    change_[i] = gravity_[i] - previous_[i];
    previous_[i] = gravity_[i];
  }
  // The magnitude of the axis changes is kept so that f_magDfGravity can return it before gating.
  magDfGravity_ = Magnitude(change_.data(), 3);
  detVal_ = lowPass_.filter(gate(magDfGravity_));
  amAlzBase::pushSampData(acc, t);
}

}  // namespace aml
