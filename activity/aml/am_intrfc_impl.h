// The implementation behind amIntrfc: owns the primitive-activity recogniser and
// forwards every call to it through its work buffers.
#pragma once

#include "activity/aml/am_alz_prim_act.h"
#include "activity/aml/am_intrfc.h"

namespace aml {

class amIntrfcImpl : public amIntrfc {
 public:
  static constexpr int kVersion = 1021622;

  int getVersion(int* v) override;
  int setSampRate(float rate) override;
  int setRcgTimeWd(float latency) override;
  int setAlzMode(const _amAlzMode* mode) override;
  int setAlzModeWd(const _amAlzMode* mode) override;
  int setDevPos(_amDevPos pos) override;
  int resetData() override;
  int skipData(double t) override;
  int pushSampData(const float* acc, double t) override;
  int pushSampData(const float* acc, const float* gyro, double t) override;
  int pushSampData(const float* acc, const float* gyro, const float* atmo, double t) override;
  int getRcgStat(_amRcgStat* stat) override;
  int getRcgStatWd(_amRcgStat* stat) override;
  int getSampTime(double* t) override;
  int resetWalkStep() override;
  int getWalkFreq(float* f) override;
  int getWalkStep(int* n) override;
  int dumpFeatVec(float* out, int index) override;
  int getRcgConfidence(float* c) override;
  int getRcgConfidenceWd(float* c) override;
  // 0 on success, 2 when any allocation failed.
  virtual int allocMem();

  const amAlzPrimAct& recogniser() const { return primAct_; }

 private:
  // A sample with a non-finite value or time is refused (3) and treated as a gap:
  // the next good sample restarts the recogniser as after an interruption.
  bool acceptSample(const float* values, unsigned n, double t);
  void restartAfterGap(double t);

  amAlzPrimAct primAct_;
  amVector<float> acc_;
  amVector<float> gyro_;
  amVector<float> atmo_;
  amVector<_primAlzMode> modes_;
  amVector<_primAlzMode> modesWd_;
  amVector<_primRcgStat> stats_;
  amVector<_primRcgStat> statsWd_;
  amVector<float> conf_;
  amVector<float> confWd_;
  bool gapPending_ = false;
};

}  // namespace aml
