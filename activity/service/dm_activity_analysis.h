// The synchronous activity engine: owns one motion-recognition library instance and
// one carrying detector, takes 16 Hz samples and, per recognition type (Fast 8 s,
// Precise 60 s), composes results whose activity code packs the carrying state, a
// detail nibble and an activity number chosen by a fixed priority over the library's
// recognition flags. Steps and walking frequency are reported delayed by the type's
// latency (a ring of latency * 16 increments). Not thread-safe: one caller at a time.
#pragma once

#include <cstdint>

#include "activity/aml/am_intrfc.h"
#include "activity/service/device_carrying_detection.h"
#include "activity/service/dm_ring_buffer.h"
#include "activity/service/dm_types.h"

// Activity number by table index; indexes 10 to 12 are never chosen.
extern const std::int32_t kDMActivityIdTable[18];
// Detail by table index: 15 except index 10 (2) and 11 (1).
extern const std::int32_t kDMActivityDetailTable[18];
constexpr std::int32_t kDMVersion = 1011623;

struct DMStepHistory {
  DMRingBuffer<std::int32_t> increments;
  DMRingBuffer<float> freqs;
  std::int32_t prevSteps = 0;
  std::int32_t totalSteps = 0;
  std::uint32_t length = 0;
};

struct DMRcgTypeState {
  _DMAnalysisInfo info;
  bool windowed;
  double lastWindowTime;
  aml::_amAlzMode alzMode;
  aml::_amRcgStat rcgStat;
  std::int32_t rcgStatWd[16];
  DMStepHistory* history;
};

class DMActivityAnalysisInterface {
 public:
  virtual ~DMActivityAnalysisInterface() = default;
  // 0 with *out = a new engine; -1 and *out = null when it cannot be allocated.
  static std::int32_t createInstance(DMActivityAnalysisInterface** out);

  virtual std::int32_t Initialize() = 0;
  virtual std::int32_t SetConfig(_DMConfig config, bool enable, _DMParam& param) = 0;
  // 0 taken; 1 taken after a reset of the library's history; -1 not ready.
  virtual std::int32_t PushSensor(_DMSensor* sample) = 0;
  // 0 written; -1 not ready; -2 type not enabled; -3 walk values wanted, no history.
  virtual std::int32_t GetResult(_DMRcgType type, _DMResult& result) = 0;
  virtual std::int32_t Finalize() = 0;
  virtual std::int32_t GetVersion(int* version) = 0;
  virtual std::int32_t Debug() = 0;
};

class DMActivityAnalysisImpl : public DMActivityAnalysisInterface {
 public:
  DMActivityAnalysisImpl();
  std::int32_t Initialize() override;
  std::int32_t SetConfig(_DMConfig config, bool enable, _DMParam& param) override;
  std::int32_t PushSensor(_DMSensor* sample) override;
  std::int32_t GetResult(_DMRcgType type, _DMResult& result) override;
  std::int32_t Finalize() override;
  std::int32_t GetVersion(int* version) override;
  std::int32_t Debug() override { return 0; }

  const DMRcgTypeState& typeState(int type) const { return types_[type]; }

 private:
  aml::amIntrfc* recognition_ = nullptr;
  DeviceCarryingDetectionInterface* carrying_ = nullptr;
  double lastSampleTime_ = 0.0;
  DMRcgTypeState types_[2];
};

// Test seams: what Initialize creates in place of the library and the detector (null
// restores the real ones).
typedef int (*DMRecognitionFactory)(aml::amIntrfc** out);
typedef std::int32_t (*DMCarryingFactory)(DeviceCarryingDetectionInterface** out);
void DMSetRecognitionFactoryForTesting(DMRecognitionFactory factory);
void DMSetCarryingFactoryForTesting(DMCarryingFactory factory);
