// The vehicle recogniser that the primitive-activity recogniser owns and drives.
//
// The recogniser itself (feature extractor and kernel classifier) belongs to the
// activity service; this library sees it only through this abstract class.
// createInstance() builds the implementation installed with
// setVehicleRecognizerFactory(); until one is installed it builds
// amVehicleStandIn, a scriptable stand-in that follows the same contract (not ready
// until Initialize, a latency of 11.875 s, the class chosen from six outputs) and
// takes its outputs from a script that tests set.
#pragma once

#include <cstdint>
#include <vector>

namespace aml {

typedef std::int32_t DevPos_ID_;

class amCore_VehicleRecognizer {
 public:
  virtual ~amCore_VehicleRecognizer() = default;
  virtual int Initialize() = 0;
  virtual int ResetData() = 0;
  virtual int Finalize() = 0;
  virtual float GetLatency() = 0;
  virtual int SetDevicePosition(DevPos_ID_ pos) = 0;
  virtual int PushData(const float* acc, bool store) = 0;
  virtual int GetResult(float* out) = 0;

  // 0 with *out = a new, not yet initialised recogniser; 2 when it cannot be
  // allocated (*out = null); 3 for a null out.
  static int createInstance(amCore_VehicleRecognizer** out);
};

typedef amCore_VehicleRecognizer* (*amVehicleRecognizerFactory)();
// Installs the factory that createInstance uses (null restores the stand-in).
void setVehicleRecognizerFactory(amVehicleRecognizerFactory factory);

// The class of six recogniser outputs: the c in 1..4 whose out[c] is the largest of
// those strictly greater than 1 - 0.83 * out[0] (the first of equal maxima wins);
// 0 when none is.
int VehicleClassOf(const float* out);

// Scripted outputs of the stand-in: from the given number of samples pushed since
// the last ResetData on, GetResult reports these six outputs.
struct amVehicleScriptStep {
  std::uint32_t fromSample;
  float out[6];
};

class amVehicleStandIn : public amCore_VehicleRecognizer {
 public:
  static constexpr float kLatency = 190 * 0.0625f;

  int Initialize() override { return ResetData(); }
  int ResetData() override;
  int Finalize() override;
  float GetLatency() override { return ready_ ? kLatency : -1.0f; }
  int SetDevicePosition(DevPos_ID_ pos) override;
  int PushData(const float* acc, bool store) override;
  int GetResult(float* out) override;

  DevPos_ID_ devicePosition() const { return position_; }
  std::uint32_t samplesSinceReset() const { return pushed_; }

  // The script every stand-in follows (process-wide; tests set it).
  static void setScript(const std::vector<amVehicleScriptStep>& steps);
  static int resetCount();
  // While set, every ResetData fails to build the extractor, as a rebuild that runs out
  // of memory does: the recogniser stays not ready (latency -1, results -1).
  static void setFailingRebuild(bool fail);

 private:
  bool ready_ = false;
  DevPos_ID_ position_ = 0;
  std::uint32_t pushed_ = 0;
};

}  // namespace aml
