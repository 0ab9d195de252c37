// General-motion features of the accelerometer: the split of each sample into a part
// along the estimated gravity direction and a part across it, their 4 s averages,
// variances, coefficients of variation and covariance, the change of the acceleration
// vector between samples and the power spectrum of the magnitude over 4 s (64-point
// FFT, no window, no scaling). There is no detection value. Window 64 samples,
// detection delay 4.0 s.
#pragma once

#include "activity/aml/am_alz_base.h"
#include "activity/aml/am_fft.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

class amAlzGeneral : public amAlzBase {
 public:
  static constexpr unsigned kWindow = 64;
  static constexpr unsigned kScalarFeatures = 14;

  int allocMem() override;
  void resetData() override;
  void skipData(double t) override;
  using amAlzBase::pushSampData;
  void pushSampData(const amVector<float>& acc, double t) override;
  int checkDetVal() const override { return checkValidity(kGeneralTiming.window); }

  virtual float f_magAccel() const { return magAccel_; }
  virtual float f_magVAccel() const { return magVAccel_; }
  virtual float f_magHAccel() const { return magHAccel_; }
  virtual float f_vAccelAvg() const { return vAvg_; }
  virtual float f_hAccelAvg() const { return hAvg_; }
  virtual float f_vAccelVar() const { return vVar_; }
  virtual float f_hAccelVar() const { return hVar_; }
  virtual float f_cAccelVar() const { return cVar_; }
  virtual float f_vAccelCv() const { return vCv_; }
  virtual float f_hAccelCv() const { return hCv_; }
  virtual float f_accelVarRatio() const { return varRatio_; }
  virtual float f_accelVarDiff() const { return vVar_ - hVar_; }
  virtual float f_magDiffAccel() const { return magDiff_; }
  virtual float f_rotAngAccel() const { return rotAng_; }
  virtual const float* f_fftPow() const { return pow_.data(); }
  virtual const float* f_diffFFTPow() const { return diffPow_.data(); }

  // The scalar features in the order above (f_magAccel = 0 ... f_rotAngAccel = 13);
  // 0 beyond.
  float feature(unsigned i) const;

 private:
  void clearHistory();

  amVector<amFilterIIR<float> > gravityLowPass_;
  amVector<float> gravity_;
  float magAccel_ = 0.0f;
  float magVAccel_ = 0.0f;
  float magHAccel_ = 0.0f;
  amFIFO<float> vWindow_;
  amFIFO<float> hWindow_;
  float vAvg_ = 0.0f, hAvg_ = 0.0f;
  float vVar_ = 0.0f, hVar_ = 0.0f;
  float cVar_ = 0.0f;
  float vCv_ = 0.0f, hCv_ = 0.0f;
  float varRatio_ = 0.0f;
  amVector<float> previous_;
  float magDiff_ = 0.0f;
  float rotAng_ = 0.0f;
  amFIFO<float> magWindow_;
  amFFT<float> fft_;
  amVector<float> re_;
  amVector<float> im_;
  amVector<float> pow_;
  amVector<float> prevPow_;
  amVector<float> diffPow_;
};

}  // namespace aml
