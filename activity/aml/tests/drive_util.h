// Drives the library as the activity service does: phone events through amResamp
// (four channels, declared rate 0.0) to 16 Hz, then one three-sensor push per
// sample (or a two-sensor push, accelerometer and gyroscope), with resetData +
// skipData before a sample that follows a gap of 0.5 s or more (or a time that does
// not increase).
#pragma once

#include <functional>
#include <vector>

#include "activity/aml/am_intrfc.h"
#include "tools/activity/motion_trace.h"

namespace aml {
class amAlzPrimAct;
}

namespace aml_test {

struct Sample16 {
  double t;
  float acc[3];
  float gyro[3];
  float pressure;
};

// The 16 Hz samples of a trace, through the resampler chain.
std::vector<Sample16> Resample(const motion_trace::Trace& trace);

// The events of a trace taken as they are (for traces generated at 16 Hz).
std::vector<Sample16> AsIs(const motion_trace::Trace& trace);

// A generated trace: scenario segments at the given rate, carry and seed.
motion_trace::Trace MakeTrace(const std::vector<motion_trace::Segment>& segments, double rate,
                              motion_trace::Carry carry, std::uint64_t seed, double jitter = 0.002,
                              double drop = 0.005);
motion_trace::Segment Seg(motion_trace::Activity a, double duration, double cadence = 1.8);

// A trace generated straight at 16 Hz without jitter, so that sample times are exact.
std::vector<Sample16> Exact(const std::vector<motion_trace::Segment>& segs, motion_trace::Carry carry,
                            int seed = 1);

class Driver {
 public:
  Driver();
  ~Driver();
  aml::amIntrfc* lib() { return lib_; }
  // Pushes every sample; after each one calls `after` (when set).
  void run(const std::vector<Sample16>& samples,
           const std::function<void(const Sample16&)>& after = nullptr);
  int pushOne(const Sample16& s);
  // 3 pushes accelerometer, gyroscope and barometer (the default), 2 the first two.
  void setSensors(int n) { sensors_ = n; }

 private:
  aml::amIntrfc* lib_ = nullptr;
  double last_ = -1.0;
  int sensors_ = 3;
};

// The primitive-activity recogniser inside a driver's library.
const aml::amAlzPrimAct& Rec(Driver& d);

}  // namespace aml_test
