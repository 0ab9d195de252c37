// Pause detector: the largest of the three per-axis acceleration variances over the
// last 32 samples (2 s at 16 Hz). Window 32 samples, detection delay 1.5 s.
#pragma once

#include "activity/aml/am_alz_base.h"

namespace aml {

class amAlzPause : public amAlzBase {
 public:
  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, double t) override;
  int checkDetVal() const override { return checkValidity(kPauseTiming.window); }

 private:
  void clearWindows();
  amVector<amFIFO<float> > windows_;
  amVector<float> variances_;
};

// Mean and variance of n contiguous values, single precision, in the order the
// detectors use: mean = sum * (1/n), variance = sum((mean - v)^2) * (1/n).
float WindowVariance(const float* v, unsigned n, float inverseN);

}  // namespace aml
