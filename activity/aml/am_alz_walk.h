// Walk detector: estimates the step period from the summary autocorrelation of the
// band-passed acceleration of the three axes (the ESACF, lags 0 to 47 of 3 s windows),
// turns it into a walking frequency in steps per second, integrates the frequency
// into a step count, and low-passes a mix of the frequency and the acceleration
// variance into its detection value. Window 48 samples, detection delay 4.5 s.
//
// The step count is kept in double precision so that it stays exact past 100,000
// steps; getWalkStep reports it rounded half up as a 32-bit integer.
#pragma once

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_fft.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

class amAlzWalk : public amAlzBase {
 public:
  static constexpr unsigned kWindow = 48;
  static constexpr unsigned kCorrSize = 256;

  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, double t) override;
  int checkDetVal() const override { return checkValidity(kWalkTiming.window); }

  virtual void resetWalkStep() { steps_ = 0.0; }
  virtual void getWalkFreq(float& f) const { f = freq_; }
  virtual void getWalkStep(int& n) const;
  virtual unsigned f_idAccelESACF() const { return peakLag_; }
  virtual float f_maxAccelESACF() const { return peakValue_; }
  virtual float f_maxAccelVar() const { return maxVar_; }

  // Frequency-estimate helpers over the ESACF (exposed for tests).
  int isolated(unsigned a, unsigned b) const;
  unsigned getWidth(unsigned k) const;
  float calcFreq(unsigned k, float dt) const;
  float* esacf() { return esacf_.data(); }
  // The walking frequency for the current ESACF and the largest axis variance v: the
  // peak lag and value, the threshold, the gate and the frequency search.
  float estimateFrequency(float v, float dt);
  // The frequency search for the current ESACF, peak and variance.
  float searchFrequency(float dt) const;
  void setStepAccumulator(double steps) { steps_ = steps; }

 private:
  void clearHistory();
  unsigned bestLag(unsigned a, unsigned b) const;

  amVector<amFilterIIR<float> > bandPass_;
  amVector<amFIFO<float> > bandWindows_;
  amAutoCorr<float> autoCorr_;
  amVector<float> corrIn_;
  amVector<float> corrOut_;
  amVector<float> summary_;
  amVector<float> esacf_;
  unsigned peakLag_ = 0;
  float peakValue_ = 0.0f;
  float freq_ = 0.0f;
  double steps_ = 0.0;
  amVector<amFIFO<float> > rawWindows_;
  amVector<float> variances_;
  float maxVar_ = 0.0f;
  float threshold_ = 0.0f;
  amFilterIIR<float> lowPass_;
};

}  // namespace aml
