// Scriptable stand-ins for the recognition library and the carrying detector, put in
// the engine through its test seams.
#pragma once

#include <vector>

#include "activity/service/dm_activity_analysis.h"

namespace dm_test {

// Records every setting and every three-source push in its public fields and answers each read
// from them, so a test can script the library's answers and inspect what the engine sent.
struct FakeLib : aml::amIntrfc {
  // Points at the most recently constructed fake, which is how tests reach the instance the engine
  // made; a destructor clears it only if it still points at that object.
  static FakeLib* last;
  aml::_amRcgStat stat{}, statWd{};
  int steps = 0;
  float freq = 0.0f;
  double sampTime = 0.0;
  bool trackPushTime = true;  // sampTime follows the pushed samples
  std::vector<aml::_amAlzMode> modes;
  std::vector<float> windows;
  std::vector<double> skips;
  int resets = 0, statWdReads = 0, pushes = 0, walkResets = 0;
  float sampRate = 0.0f;
  std::vector<float> gyroSeen, atmoSeen;
  std::vector<double> pushTimes;

  FakeLib() {
    // Both status arrays start with their first 21 entries at 1; tests zero a single entry to
    // steer the result the engine reads.
    for (int i = 0; i < 21; ++i) stat.stat[i] = statWd.stat[i] = 1;
    last = this;
  }
  ~FakeLib() override {
    if (last == this) last = nullptr;
  }
  int getVersion(int* v) override { return *v = 1, 0; }
  int setSampRate(float r) override { return sampRate = r, 0; }
  int setRcgTimeWd(float w) override { return windows.push_back(w), 0; }
  int setAlzMode(const aml::_amAlzMode* m) override { return modes.push_back(*m), 0; }
  int setAlzModeWd(const aml::_amAlzMode*) override { return 0; }
  int setDevPos(aml::_amDevPos) override { return 0; }
  int resetData() override { return ++resets, 0; }
  int skipData(double t) override { return skips.push_back(t), 0; }
  // This overload and the next one record nothing and return 3; only the three-source overload
  // counts pushes.
  int pushSampData(const float*, double) override { return 3; }
  int pushSampData(const float*, const float*, double) override { return 3; }
  // Copies three gyroscope values and one pressure value per call, so both pointers must reach at
  // least that many floats.
  int pushSampData(const float*, const float* gyro, const float* atmo, double t) override {
    ++pushes;
    gyroSeen.insert(gyroSeen.end(), gyro, gyro + 3);
    atmoSeen.push_back(*atmo);
    pushTimes.push_back(t);
    // While set, getSampTime reports the newest pushed stamp; when cleared, sampTime keeps
    // whatever value the test assigns.
    if (trackPushTime) sampTime = t;
    return 0;
  }
  int getRcgStat(aml::_amRcgStat* s) override { return *s = stat, 0; }
  int getRcgStatWd(aml::_amRcgStat* s) override {
    ++statWdReads;
    // Copies only the first 16 entries, unlike getRcgStat, which copies the whole struct, and
    // counts each read.
    for (int i = 0; i < 16; ++i) s->stat[i] = statWd.stat[i];
    return 0;
  }
  int getSampTime(double* t) override { return *t = sampTime, 0; }
  int resetWalkStep() override { return ++walkResets, 0; }
  int getWalkFreq(float* f) override { return *f = freq, 0; }
  int getWalkStep(int* n) override { return *n = steps, 0; }
  int dumpFeatVec(float*, int) override { return 0; }
  int getRcgConfidence(float*) override { return 0; }
  int getRcgConfidenceWd(float*) override { return 0; }

  // Factory installed by UseFakes: each engine creation gets a fresh fake that becomes last; Fail
  // instead answers 2 with a null output.
  static int Make(aml::amIntrfc** out) {
    *out = new FakeLib();
    return 0;
  }
  static int Fail(aml::amIntrfc** out) {
    *out = nullptr;
    return 2;
  }
};

struct FakeCarrying : DeviceCarryingDetectionInterface {
  // Static, so every instance answers with the same state, and GetResult appends each requested
  // delay to the shared log.
  static int state;
  static std::vector<int> delays;
  std::int32_t Initialize(_DCDConfig*) override { return 0; }
  std::int32_t PushSensor(_DCDSensor*) override { return 0; }
  std::int32_t GetResult(_DCDResult& r, int delay) override {
    delays.push_back(delay);
    r.state = state;
    return 0;
  }
  std::int32_t Finalize() override { return 0; }
  std::int32_t GetVersion(int* v) override { return *v = 1, 0; }
  static std::int32_t Make(DeviceCarryingDetectionInterface** out) {
    *out = new FakeCarrying();
    return 0;
  }
};

// Installs both fakes for the life of the object.
struct UseFakes {
  // Resets the shared carrying state and delay log before installing both factories, so each user
  // starts from state 0.
  UseFakes() {
    FakeCarrying::state = 0;
    FakeCarrying::delays.clear();
    DMSetRecognitionFactoryForTesting(FakeLib::Make);
    DMSetCarryingFactoryForTesting(FakeCarrying::Make);
  }
  ~UseFakes() {
    DMSetRecognitionFactoryForTesting(nullptr);
    DMSetCarryingFactoryForTesting(nullptr);
  }
};

}  // namespace dm_test
