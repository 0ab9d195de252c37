// The public interface of the motion activity recognition library.
//
// The activity service creates one object with createIntrfc, sets the sample rate
// (16 Hz) and the device position, pushes one resampled motion sample per call, and
// reads recognition flags, the walking step count and the walking frequency after
// each sample. Every operation returns 0 on success, 2 when creation failed
// (createIntrfc only) or 3 for a null pointer or a value out of range (a non-finite
// value included).
//
// The interface speaks of 21 public activity positions; the recogniser keeps 22
// internal slots (internal slot 5 has no public position). The windowed view
// (operations ending in Wd) speaks of 16 positions. Recognition flags: 0 recognised,
// 1 not recognised, 2 unknown. Analysis modes: 0 always, 1 only while the device is
// moving, 2 off.
#pragma once

#include <cstdint>

namespace aml {

struct _amRcgStat {
  std::int32_t stat[21];
};
struct _amAlzMode {
  std::int32_t mode[21];
};
typedef std::int32_t _amDevPos;

class amIntrfc {
 public:
  // 0 with *out = a new object, already reset (history and step count cleared);
  // 2 when it cannot be allocated or set up (*out = null); 3 for a null out.
  static int createIntrfc(amIntrfc** out);

  virtual ~amIntrfc() = default;
  virtual int getVersion(int* v) = 0;
  virtual int setSampRate(float rate) = 0;
  virtual int setRcgTimeWd(float latency) = 0;
  virtual int setAlzMode(const _amAlzMode* mode) = 0;
  virtual int setAlzModeWd(const _amAlzMode* mode) = 0;
  virtual int setDevPos(_amDevPos pos) = 0;
  virtual int resetData() = 0;
  virtual int skipData(double t) = 0;
  virtual int pushSampData(const float* acc, double t) = 0;
  virtual int pushSampData(const float* acc, const float* gyro, double t) = 0;
  virtual int pushSampData(const float* acc, const float* gyro, const float* atmo, double t) = 0;
  virtual int getRcgStat(_amRcgStat* stat) = 0;
  virtual int getRcgStatWd(_amRcgStat* stat) = 0;
  virtual int getSampTime(double* t) = 0;
  virtual int resetWalkStep() = 0;
  virtual int getWalkFreq(float* f) = 0;
  virtual int getWalkStep(int* n) = 0;
  virtual int dumpFeatVec(float* out, int index) = 0;
  virtual int getRcgConfidence(float* c) = 0;
  virtual int getRcgConfidenceWd(float* c) = 0;
};

}  // namespace aml
