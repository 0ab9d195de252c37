#include "activity/aml/am_alz_elevator.h"

#include <cmath>

#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_alz_pause.h"
#include "activity/aml/am_coefficients.h"

namespace aml {

int amAlzElevator::allocMem() {
  if (!window_.alloc(kWindow) ||
      !gravityLowPass_.alloc(kElevatorGravitySections, kElevatorGravity,
                             6 * kElevatorGravitySections) ||
      !lowPass_.alloc(kElevatorDetectionSections, kElevatorDetection,
                      6 * kElevatorDetectionSections))
    return 0;
  window_.clear();
  // Settled at standard gravity, not warmed up by running it: the barely damped low-pass
  // would still be falling and a still phone would read as a lift ride after each reset.
  gravityLowPass_.settle(kStandardGravity);
  lowPass_.clear();
  detDelay_ = kElevatorTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzElevator::resetData() {
  window_.clear();
  gravity_ = kStandardGravity;
  gravityLowPass_.settle(kStandardGravity);  // steady state: no phantom ride after a reset
  lowPass_.clear();
  amAlzBase::resetData();
}

void amAlzElevator::skipData(double t) {
  window_.clear();
  gravity_ = kStandardGravity;
  lowPass_.clear();
  amAlzBase::skipData(t);
}

bool amAlzElevator::stillPhase(float mean, float variance) {
  return variance < 0.1f && mean > 8.3f && mean < 11.3f;
}

float amAlzElevator::gate(float e) {
  const float size = std::fabs(e);
  return size > 0.2f && size < 1.5f ? e : 0.0f;
}

void amAlzElevator::pushSampData(const amVector<float>& acc, double t) {
  window_.push(Magnitude(acc.data(), acc.size()));
  const float* w = window_.window();
  float sum = 0.0f;
  for (unsigned i = 0; i < kWindow; ++i) sum += w[i];
  gravityAvg_ = sum * 0.0625f;
  gravityVar_ = WindowVariance(w, kWindow, 0.0625f);
  if (stillPhase(gravityAvg_, gravityVar_)) gravity_ = gravityAvg_;
  elevAccel_ = gravity_ - gravityLowPass_.filter(gravity_);
  detVal_ = lowPass_.filter(gate(elevAccel_));
  amAlzBase::pushSampData(acc, t);
}

}  // namespace aml
