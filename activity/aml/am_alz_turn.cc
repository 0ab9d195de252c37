/*
 * Projects the gyroscope onto the unit gravity direction, found by low-passing each acceleration
 * axis, to get the turn rate. A very slow low-pass of that rate is subtracted from a fast one so
 * that a constant bias cancels, and the gated difference feeds the detection low-pass. allocMem
 * must succeed before any sample is pushed. A reset clears every filter; a skip clears only the
 * fast and detection ones.
 */
#include "activity/aml/am_alz_turn.h"

#include <cmath>

#include "activity/aml/am_coefficients.h"

namespace aml {

int amAlzTurn::allocMem() {
  if (!gravityLowPass_.alloc(3) || !gravity_.alloc(3)) return 0;
  for (unsigned i = 0; i < 3; ++i)
    if (!gravityLowPass_[i].alloc(kTurnGravitySections, kTurnGravity, 6 * kTurnGravitySections))
      return 0;
  if (!slowLowPass_.alloc(kTurnSlowSections, kTurnSlow, 6 * kTurnSlowSections) ||
      !fastLowPass_.alloc(kTurnFastSections, kTurnFast, 6 * kTurnFastSections) ||
      !lowPass_.alloc(kTurnDetectionSections, kTurnDetection, 6 * kTurnDetectionSections))
    return 0;
  gravity_.fill(0.0f);
  for (unsigned i = 0; i < 3; ++i) gravityLowPass_[i].clear();
  slowLowPass_.clear();
  fastLowPass_.clear();
  lowPass_.clear();
  detDelay_ = kTurnTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzTurn::resetData() {
  for (unsigned i = 0; i < 3; ++i) gravityLowPass_[i].clear();
  slowLowPass_.clear();
  fastLowPass_.clear();
  lowPass_.clear();
  amAlzBase::resetData();
}

void amAlzTurn::skipData(double t) {
  fastLowPass_.clear();
  lowPass_.clear();
  amAlzBase::skipData(t);
}

float amAlzTurn::gate(float rate) {
  const float size = std::fabs(rate);
  // Both bounds are strict: 3.0 gives 0, while -0.5 passes with its sign.
  return size > 0.4f && size < 3.0f ? rate : 0.0f;
}

void amAlzTurn::pushSampData(const amVector<float>& acc, const amVector<float>& gyro, double t) {
  float s = 0.0f;
  for (unsigned i = 0; i < 3; ++i) {
    gravity_[i] = gravityLowPass_[i].filter(acc[i]);
    s += gravity_[i] * gravity_[i];
  }
  angVel_ = 0.0f;
  // Below this squared norm the gravity direction is undefined, as when all filters were just
  // cleared, so the rate stays 0 instead of dividing by a near-zero norm.
  if (s > 1e-7f) {
    const float norm = std::sqrt(s);
    for (unsigned i = 0; i < 3; ++i) angVel_ += gravity_[i] / norm * gyro[i];
  }
  const float fast = fastLowPass_.filter(angVel_);
  const float slow = slowLowPass_.filter(angVel_);
  magTurn_ = fast - slow;
  detVal_ = lowPass_.filter(gate(magTurn_));
  amAlzBase::pushSampData(acc, gyro, t);
}

}  // namespace aml
