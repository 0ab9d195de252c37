/*
 * Keeps the sample clock that every detector shares. resetData zeroes the count, the time and the
 * skip marker. skipData stores the current count and a given time as that marker. Each
 * pushSampData overload only advances the clock, so a derived detector computes its own value
 * first and then calls one of them. checkValidity measures samples and seconds since the marker
 * against a window and the detection delay.
 */
#include "activity/aml/am_alz_base.h"

namespace aml {

int amAlzBase::allocMem() { return 1; }

void amAlzBase::setSampRate(float rate) { rate_ = rate; }

void amAlzBase::resetData() {
  count_ = 0;
  time_ = 0.0;
  skipCount_ = 0;
  skipTime_ = 0.0;
}

void amAlzBase::skipData(double t) {
  skipTime_ = t;
  skipCount_ = count_;
}

void amAlzBase::advanceClock(double t) {
  // A negative time stamp is replaced by the sample's place on the clock.
  if (t < 0.0) t = rate_ > 0.0f ? static_cast<double>(count_) / static_cast<double>(rate_) : 0.0;
  // Counting after the fallback puts the first sample with a negative stamp at 0 s and the second
  // at 1/rate.
  ++count_;
  time_ = t;
}

void amAlzBase::pushSampData(const amVector<float>&, double t) { advanceClock(t); }

void amAlzBase::pushSampData(const amVector<float>&, const amVector<float>&, double t) {
  advanceClock(t);
}

void amAlzBase::pushSampData(const amVector<float>&, const amVector<float>&,
                             const amVector<float>&, double t) {
  advanceClock(t);
}

int amAlzBase::checkDetVal() const { return 0; }

int amAlzBase::checkValidity(unsigned w) const {
  // Example with w = 32 and skipCount_ = 100: count_ 131 gives 31 samples and fails, and count_
  // 132 passes if the delay has also elapsed.
  const bool enough = count_ - skipCount_ >= w;
  const bool delayed = time_ - skipTime_ - static_cast<double>(detDelay_) >= 0.0;
  return enough && delayed ? 1 : 0;
}

}  // namespace aml
