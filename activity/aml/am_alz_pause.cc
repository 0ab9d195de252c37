/*
 * Keeps a 32-sample FIFO per accelerometer axis. After each push the detection value is the
 * largest of the three window variances. Reset and skip clear the windows. WindowVariance is the
 * two-pass mean and variance helper that the recogniser's motion check also uses.
 */
#include "activity/aml/am_alz_pause.h"

namespace aml {

float WindowVariance(const float* v, unsigned n, float inverseN) {
  float sum = 0.0f;
  for (unsigned i = 0; i < n; ++i) sum += v[i];
  // Two passes, mean first, rather than a running sum of squares.
  const float mean = sum * inverseN;
  float sq = 0.0f;
  for (unsigned i = 0; i < n; ++i) {
    const float d = mean - v[i];
    sq += d * d;
  }
  return sq * inverseN;
}

int amAlzPause::allocMem() {
  if (!windows_.alloc(3)) return 0;
  for (unsigned i = 0; i < 3; ++i)
    if (!windows_[i].alloc(kPauseTiming.window)) return 0;
  if (!variances_.alloc(3)) return 0;
  clearWindows();
  variances_.fill(0.0f);
  detDelay_ = kPauseTiming.delay;
  return amAlzBase::allocMem();
}

void amAlzPause::clearWindows() {
  for (unsigned i = 0; i < windows_.size(); ++i) windows_[i].clear();
}

void amAlzPause::resetData() {
  clearWindows();
  amAlzBase::resetData();
}

void amAlzPause::skipData(double t) {
  clearWindows();
  amAlzBase::skipData(t);
}

void amAlzPause::pushSampData(const amVector<float>& acc, double t) {
  float largest = 0.0f;
  for (unsigned i = 0; i < 3; ++i) {
    variances_[i] = 0.0f;
    windows_[i].push(acc[i]);
    // 0.03125 is 1/32, matching the window length passed with it.
    variances_[i] = WindowVariance(windows_[i].window(), kPauseTiming.window, 0.03125f);
    // The i == 0 test seeds largest with the first variance, so detVal_ ends as the maximum of the
    // three.
    if (i == 0 || variances_[i] > largest) largest = variances_[i];
  }
  detVal_ = largest;
  amAlzBase::pushSampData(acc, t);
}

}  // namespace aml
