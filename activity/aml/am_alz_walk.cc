/*
 * Each sample band-passes the three axes and autocorrelates each axis's 48-sample window through a
 * zero-padded 256-point transform. The results are normalised at lag 0, averaged and clipped at
 * zero into esacf_. The largest raw-axis variance and the ESACF peak gate a frequency search,
 * whose result is integrated into steps_ and mixed with the variance into the detection value.
 * searchFrequency relies on peakLag_, peakValue_, threshold_ and maxVar_ as set by
 * estimateFrequency.
 */
#include "activity/aml/am_alz_walk.h"

#include <cmath>

#include "activity/aml/am_alz_pause.h"
#include "activity/aml/am_coefficients.h"

namespace aml {

int amAlzWalk::allocMem() {
  if (!bandPass_.alloc(3) || !bandWindows_.alloc(3) || !rawWindows_.alloc(3)) return 0;
  for (unsigned i = 0; i < 3; ++i) {
    if (!bandPass_[i].alloc(kWalkBandPassSections, kWalkBandPass, 6 * kWalkBandPassSections) ||
        !bandWindows_[i].alloc(kWindow) || !rawWindows_[i].alloc(kWindow))
      return 0;
  }
  if (!autoCorr_.alloc(kCorrSize) || !corrIn_.alloc(kCorrSize) || !corrOut_.alloc(kCorrSize) ||
      !summary_.alloc(kWindow) || !esacf_.alloc(kWindow) || !variances_.alloc(3) ||
      !lowPass_.alloc(kDetectionLowPassSections, kDetectionLowPass, 6 * kDetectionLowPassSections))
    return 0;
  // corrIn_ is zeroed only here, and each sample writes just its first 48 values. The padding
  // therefore stays zero, and since 256 >= 2 * 48 the circular autocorrelation equals the linear
  // one for lags below 48.
  corrIn_.fill(0.0f);
  corrOut_.fill(0.0f);
  summary_.fill(0.0f);
  esacf_.fill(0.0f);
  variances_.fill(0.0f);
  clearHistory();
  detDelay_ = kWalkTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzWalk::clearHistory() {
  for (unsigned i = 0; i < 3; ++i) {
    bandPass_[i].clear();
    bandWindows_[i].clear();
    rawWindows_[i].clear();
  }
  lowPass_.clear();
}

void amAlzWalk::resetData() {
  clearHistory();
  amAlzBase::resetData();
}

void amAlzWalk::skipData(double t) {
  clearHistory();
  amAlzBase::skipData(t);
}

void amAlzWalk::getWalkStep(int& n) const {
  // Rounds half up: 12.5 becomes 13.0 and truncates to 13, while 12.4 gives 12. A NaN fails the
  // first test and reports 0.
  const double rounded = steps_ + 0.5;
  // Truncation toward zero; the accumulator never goes negative in use, and the
  // range check keeps the conversion defined for any value.
  if (!(rounded > -2147483648.0)) {
    n = 0;
  } else if (rounded >= 2147483647.0) {
    n = 2147483647;
  } else {
    n = static_cast<int>(rounded);
  }
}

void amAlzWalk::pushSampData(const amVector<float>& acc, double t) {
  // 1. Sample interval.
  float dt;
  // A negative t means no timestamp, so dt comes from rate_, or is 0 when no rate is set; a dt of
  // 0 makes calcFreq return 0.
  if (t < 0.0)
    dt = rate_ > 0.0f ? 1.0f / rate_ : 0.0f;
  else
    dt = static_cast<float>(t - time_);

  // 2-4. Band-pass each axis, autocorrelate its window, sum the normalised
  // autocorrelations, keep the positive part.
  summary_.fill(0.0f);
  for (unsigned i = 0; i < 3; ++i) {
    bandWindows_[i].push(bandPass_[i].filter(acc[i]));
    const float* w = bandWindows_[i].window();
    for (unsigned n = 0; n < kWindow; ++n) corrIn_[n] = w[n];
    autoCorr_.calc(corrIn_, corrOut_);
    const float r0 = corrOut_[0];
    // Dividing by lag 0 weights each axis equally whatever its amplitude. An axis at or below 1e-7
    // there adds nothing, yet the sum is still divided by 3.
    if (r0 > 1e-7f)
      for (unsigned k = 0; k < kWindow; ++k) summary_[k] += corrOut_[k] / r0;
  }
  for (unsigned k = 0; k < kWindow; ++k) {
    summary_[k] = summary_[k] / 3.0f;
    esacf_[k] = summary_[k] < 0.0f ? 0.0f : summary_[k];
  }

  // 5-6. Raw variances and the largest one.
  maxVar_ = 0.0f;
  for (unsigned i = 0; i < 3; ++i) {
    rawWindows_[i].push(acc[i]);
    variances_[i] = WindowVariance(rawWindows_[i].window(), kWindow, 1.0f / 48.0f);
    if (i == 0 || variances_[i] > maxVar_) maxVar_ = variances_[i];
  }
  const float v = maxVar_;

  // 7-10. Frequency and steps.
  const float f = estimateFrequency(v, dt);
  // At dt = 1/16 s and f = 2 steps/s, each counted sample adds 0.125 to steps_. The detection
  // input is v / 10 + 10 f, e.g. 22 for v = 20, and 0 whenever no frequency was found.
  freq_ = f;
  // Right after a reset or a skip the windows refill from zero, and the jump from 0
  // to gravity can open the frequency gate on a still device; steps count only once
  // this sample completes a full window since the restart.
  if (count_ + 1 - skipCount_ >= kWindow) steps_ += static_cast<double>(dt) * static_cast<double>(f);

  // 11. Detection value.
  detVal_ = lowPass_.filter(f > 0.0f ? v / 10.0f + 10.0f * f : 0.0f);
  amAlzBase::pushSampData(acc, t);
}

float amAlzWalk::estimateFrequency(float v, float dt) {
  maxVar_ = v;
  // 7. Peak over lags 4 to 25 (periods of 0.25 to 1.56 s).
  unsigned k0 = 4;
  // On equal values the lower lag wins. The threshold below is 0.2 up to v = 1, falls linearly to
  // 0.1 at v = 5 (0.15 at v = 3), and stays 0.1 above that.
  for (unsigned k = 5; k <= 25; ++k)
    if (esacf_[k] > esacf_[k0]) k0 = k;
  peakLag_ = k0;
  peakValue_ = esacf_[k0];

  // 8. Threshold.
  if (v < 1.0f)
    threshold_ = 0.2f;
  else if (v <= 5.0f)
    threshold_ = 0.225f - 0.025f * v;
  else
    threshold_ = 0.1f;

  // 9. The frequency search runs only inside the variance gate, for a high and narrow peak.
  if (v > 1.0f && v < 500.0f && peakValue_ > threshold_ && getWidth(k0) <= 7) return searchFrequency(dt);
  return 0.0f;
}

unsigned amAlzWalk::bestLag(unsigned a, unsigned b) const {
  // The upper bound is clamped to the last lag, and on equal values the earliest lag wins.
  if (b > kWindow - 1) b = kWindow - 1;
  unsigned best = a;
  for (unsigned k = a + 1; k <= b; ++k)
    if (esacf_[k] > esacf_[best]) best = k;
  return best;
}

float amAlzWalk::searchFrequency(float dt) const {
  const float* e = esacf_.data();
  const unsigned k0 = peakLag_;
  const float m0 = peakValue_;
  const float h = threshold_ / 2.0f;
  const unsigned q2 = static_cast<unsigned>(0.5f * k0 + 0.5f);
  const unsigned q4 = static_cast<unsigned>(0.25f * k0 + 0.5f);

  // For a short peak lag, the code looks for a valid peak near 4 k0, then near 2 k0, and scales
  // the frequency at that lag by 4 or 2. For example, k0 = 6 searches lags 22 to 26, then 11 to
  // 13.
  if (k0 <= 8) {
    const unsigned j4 = bestLag(4 * k0 - 2, 4 * k0 + 2);
    const unsigned j2 = bestLag(2 * k0 - 1, 2 * k0 + 1);
    if (e[j4] > h && isolated(k0, j4) && getWidth(j4) <= 7) return 4.0f * calcFreq(j4, dt);
    if (e[j2] > h && isolated(k0, j2) && getWidth(j2) <= 7) return 2.0f * calcFreq(j2, dt);
    return 0.0f;
  }
  if (k0 <= 13) {
    const unsigned jh = bestLag(q2 - 1, q2 + 1);
    const unsigned j2 = bestLag(2 * k0 - 1, 2 * k0 + 1);
    const bool j2ok = e[j2] > h && isolated(k0, j2) == 1 && getWidth(j2) <= 7;
    if (isolated(7, k0) == 0) return j2ok ? 2.0f * calcFreq(j2, dt) : 0.0f;
    if (isolated(k0, 15) == 0) return j2ok ? 4.0f * calcFreq(j2, dt) : 2.0f * calcFreq(k0, dt);
    if (e[jh] > h && isolated(jh, k0) && getWidth(jh) <= 7)
      return j2ok ? 4.0f * calcFreq(j2, dt) : 2.0f * calcFreq(k0, dt);
    if (j2ok) return e[j2] >= 0.8f * m0 ? 2.0f * calcFreq(j2, dt) : 4.0f * calcFreq(j2, dt);
    return 0.0f;
  }
  const unsigned jh = bestLag(q2 - 1, q2 + 1);
  const unsigned jq = bestLag(q4 - 1, q4 + 1);
  if (isolated(12, k0) == 0) return 2.0f * calcFreq(k0, dt);
  if (e[jh] > 0.8f * m0 && isolated(jh, k0) && getWidth(jh) <= 7) {
    if (e[jq] > h && isolated(jq, jh) && getWidth(jq) <= 7 && k0 >= 17) return 4.0f * calcFreq(k0, dt);
    return 2.0f * calcFreq(k0, dt);
  }
  if (maxVar_ > 80.0f) {
    if (e[jq] > h && isolated(jq, k0) && getWidth(jq) <= 7 && k0 >= 17) return 4.0f * calcFreq(k0, dt);
    return 2.0f * calcFreq(k0, dt);
  }
  return 2.0f * calcFreq(k0, dt);
}

int amAlzWalk::isolated(unsigned a, unsigned b) const {
  // Returns 1 only if some lag strictly between a and b, and below 48, has an ESACF value under
  // 0.001, so that a zero valley separates the two lags. Adjacent lags such as (3, 4) give 0.
  if (b < a + 2) return 0;
  for (unsigned u = a + 1; u < b && u < kWindow; ++u)
    if (esacf_[u] < 0.001f) return 1;
  return 0;
}

unsigned amAlzWalk::getWidth(unsigned k) const {
  // Counts the run of lags around k whose value is at least half of e[k]. With e[7..11] = 0.2,
  // 0.4, 0.6, 0.35, 0.1 and k = 9, the half is 0.3, l stops at 8 and r at 11, giving width 3.
  if (k >= kWindow || esacf_[k] < 0.001f) return 0;
  const float half = 0.5f * esacf_[k];
  unsigned l = k;
  while (l > 0 && esacf_[l - 1] >= half) --l;
  unsigned r = k + 1;
  while (r <= kWindow - 1 && esacf_[r] >= half) ++r;
  return r - l;
}

float amAlzWalk::calcFreq(unsigned k, float dt) const {
  const float* e = esacf_.data();
  if (k >= kWindow) return 0.0f;
  // Climbs from k to the nearest local maximum. If both neighbours are higher than e[k], both
  // climbs run and the higher summit wins.
  unsigned p = k;
  float best = e[k];
  if (k > 0 && e[k - 1] > e[k]) {
    for (unsigned u = k - 1;; --u) {
      if (e[u] > best) {
        best = e[u];
        p = u;
      }
      if (u == 0 || e[u - 1] <= e[u]) break;
    }
  }
  if (k <= kWindow - 2 && e[k + 1] > e[k]) {
    for (unsigned u = k + 1;; ++u) {
      if (e[u] > best) {
        best = e[u];
        p = u;
      }
      if (u == kWindow - 1 || e[u + 1] <= e[u]) break;
    }
  }
  if (p == 0 || p == kWindow - 1 || e[p] < 0.001f || dt <= 1e-7f) return 0.0f;
  // Applies a three-point correction toward the larger neighbour. With e[7..9] = 0.4, 0.6, 0.5,
  // delta = 0.1 / 1.5 = 0.067, and at dt = 1/16 s the result is 16 / 8.067 = 1.98 steps/s.
  const float delta = (e[p + 1] - e[p - 1]) / (e[p - 1] + e[p] + e[p + 1]);
  return 1.0f / ((static_cast<float>(p) + delta) * dt);
}

}  // namespace aml
