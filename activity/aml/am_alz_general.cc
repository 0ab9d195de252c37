/*
 * Splits each accelerometer sample into a magnitude along gravity and one across it, using a
 * per-axis low-pass estimate of gravity. It keeps 64-sample windows of both parts and of the total
 * magnitude and derives their statistics. It also measures the change and angle between this
 * sample and the previous one, and takes a 64-point power spectrum of the magnitude with its
 * change since the last push. pushSampData runs these steps in order and then advances the base
 * clock. resetData also clears the gravity filters; skipData keeps them and clears only the
 * windows and sample history.
 */
#include "activity/aml/am_alz_general.h"

#include <cmath>

#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_coefficients.h"

namespace aml {
namespace {

// Mean, variance and coefficient of variation of a 64-value window.
void WindowStats(const float* w, float* avg, float* var, float* cv) {
  float sum = 0.0f;
  for (unsigned i = 0; i < amAlzGeneral::kWindow; ++i) sum += w[i];
  // 0.015625 is 1/64, so the mean and the variance assume the window holds exactly kWindow values.
  const float a = sum * 0.015625f;
  float sq = 0.0f;
  for (unsigned i = 0; i < amAlzGeneral::kWindow; ++i) {
    const float d = a - w[i];
    sq += d * d;
  }
  *avg = a;
  *var = sq * 0.015625f;
  *cv = (*var > 1e-7f && a > 1e-7f) ? std::sqrt(*var) / a : 0.0f;
}

}  // namespace

int amAlzGeneral::allocMem() {
  // Three of each, one per axis: pushSampData reads acc[0] to acc[2], so a sample needs at least
  // three values.
  if (!gravityLowPass_.alloc(3) || !gravity_.alloc(3) || !previous_.alloc(3)) return 0;
  for (unsigned i = 0; i < 3; ++i)
    if (!gravityLowPass_[i].alloc(kElevatorGravitySections, kElevatorGravity,
                                  6 * kElevatorGravitySections))
      return 0;
  if (!vWindow_.alloc(kWindow) || !hWindow_.alloc(kWindow) || !magWindow_.alloc(kWindow) ||
      !fft_.alloc(kWindow) || !re_.alloc(kWindow) || !im_.alloc(kWindow) ||
      !pow_.alloc(kWindow) || !prevPow_.alloc(kWindow) || !diffPow_.alloc(kWindow))
    return 0;
  gravity_.fill(0.0f);
  re_.fill(0.0f);
  im_.fill(0.0f);
  prevPow_.fill(0.0f);
  diffPow_.fill(0.0f);
  for (unsigned i = 0; i < 3; ++i) gravityLowPass_[i].clear();
  clearHistory();
  detDelay_ = kGeneralTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzGeneral::clearHistory() {
  vWindow_.clear();
  hWindow_.clear();
  magWindow_.clear();
  previous_.fill(0.0f);
  pow_.fill(0.0f);
}

void amAlzGeneral::resetData() {
  for (unsigned i = 0; i < 3; ++i) gravityLowPass_[i].clear();
  clearHistory();
  amAlzBase::resetData();
}

void amAlzGeneral::skipData(double t) {
  clearHistory();
  amAlzBase::skipData(t);
}

// This order is the one the recogniser dumps at feature indices 20 to 33.
float amAlzGeneral::feature(unsigned i) const {
  switch (i) {
    case 0: return f_magAccel();
    case 1: return f_magVAccel();
    case 2: return f_magHAccel();
    case 3: return f_vAccelAvg();
    case 4: return f_hAccelAvg();
    case 5: return f_vAccelVar();
    case 6: return f_hAccelVar();
    case 7: return f_cAccelVar();
    case 8: return f_vAccelCv();
    case 9: return f_hAccelCv();
    case 10: return f_accelVarRatio();
    case 11: return f_accelVarDiff();
    case 12: return f_magDiffAccel();
    case 13: return f_rotAngAccel();
    default: return 0.0f;
  }
}

void amAlzGeneral::pushSampData(const amVector<float>& acc, double t) {
  // Saved before step 5 overwrites pow_, so diffPow_ is the change from the previous push's
  // spectrum. After clearHistory zeroes pow_, the first difference equals the new spectrum.
  for (unsigned k = 0; k < kWindow; ++k) prevPow_[k] = pow_[k];
  // 1. Gravity direction.
  for (unsigned i = 0; i < 3; ++i) gravity_[i] = gravityLowPass_[i].filter(acc[i]);
  const float g = Magnitude(gravity_.data(), 3);
  float u[3] = {0.0f, 0.0f, 0.0f};
  // With a zero gravity estimate u stays zero, so along is 0 and the whole magnitude counts as
  // across it.
  if (g != 0.0f)
    for (unsigned i = 0; i < 3; ++i) u[i] = gravity_[i] / g;
  // 2. Along and across it.
  magAccel_ = Magnitude(acc.data(), acc.size());
  float along = 0.0f;
  for (unsigned i = 0; i < 3; ++i) along += acc[i] * u[i];
  magVAccel_ = std::fabs(along);
  // Pythagoras on the two parts. Rounding can make this slightly negative, and the 1e-7 test turns
  // that into 0. Example: acc (0, 0, 9.8) with u (0, 0, 1) gives along 9.8 and across 0.
  const float across = magAccel_ * magAccel_ - magVAccel_ * magVAccel_;
  magHAccel_ = across > 1e-7f ? std::sqrt(across) : 0.0f;
  // 3. Window statistics.
  vWindow_.push(magVAccel_);
  hWindow_.push(magHAccel_);
  const float* vw = vWindow_.window();
  const float* hw = hWindow_.window();
  WindowStats(vw, &vAvg_, &vVar_, &vCv_);
  WindowStats(hw, &hAvg_, &hVar_, &hCv_);
  // Gives 0 instead of dividing when the along-gravity variance is effectively zero.
  varRatio_ = vVar_ > 1e-7f ? hVar_ / vVar_ : 0.0f;
  float cov = 0.0f;
  // Covariance of the two windows, with the same 1/64 scaling as WindowStats.
  for (unsigned i = 0; i < kWindow; ++i) cov += (vAvg_ - vw[i]) * (hAvg_ - hw[i]);
  cVar_ = cov * 0.015625f;
  // 4. Change from the previous sample.
  float d[3], dot = 0.0f;
  for (unsigned i = 0; i < 3; ++i) {
    d[i] = acc[i] - previous_[i];
    dot += acc[i] * previous_[i];
  }
  // previous_ is zero after clearHistory. The first sample after a reset or skip therefore has
  // magDiff_ equal to its own magnitude and rotAng_ 0.
  magDiff_ = Magnitude(d, 3);
  const float prevMag = Magnitude(previous_.data(), 3);
  rotAng_ = 0.0f;
  if (magAccel_ > 1e-7f && prevMag > 1e-7f) {
    float c = dot / (magAccel_ * prevMag);
    // Clamped because rounding can push the cosine just past 1 or -1, where acos has no real
    // result.
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    rotAng_ = std::acos(c);
  }
  // 5. Spectrum of the magnitude.
  magWindow_.push(magAccel_);
  const float* mw = magWindow_.window();
  // The transform works in re_ and im_, so both are refilled from the magnitude window on every
  // push.
  for (unsigned k = 0; k < kWindow; ++k) {
    re_[k] = mw[k];
    im_[k] = 0.0f;
  }
  fft_.fwd(re_.data(), im_.data());
  for (unsigned k = 0; k < kWindow; ++k) {
    pow_[k] = re_[k] * re_[k] + im_[k] * im_[k];
    diffPow_[k] = pow_[k] - prevPow_[k];
  }
  // Stored last, because step 4 needs the old value.
  for (unsigned i = 0; i < 3; ++i) previous_[i] = acc[i];
  // Advances the shared clock, so checkDetVal counts this sample.
  amAlzBase::pushSampData(acc, t);
}

}  // namespace aml
