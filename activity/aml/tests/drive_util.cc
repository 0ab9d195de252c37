/*
 * Turns generated motion traces into 16 Hz samples, either through amResamp or event by event, and
 * feeds them to an amIntrfc library that Driver creates and owns. Driver remembers the last sample
 * time so it can restart the library at gaps. Rec reaches the recogniser inside that library for
 * direct inspection.
 */
#include "drive_util.h"

#include <gtest/gtest.h>

#include "activity/aml/am_intrfc_impl.h"
#include "activity/aml/am_resamp.h"

namespace aml_test {

std::vector<Sample16> Resample(const motion_trace::Trace& trace) {
  aml::amResamp r;
  EXPECT_EQ(r.Initialize(4, 0.0f), 0);
  std::vector<Sample16> out;
  for (const motion_trace::Event& e : trace.events) {
    // Three accelerometer axes and pressure go in, and the gyroscope is not resampled and stays 0
    // in the output.
    const float in[4] = {e.acc[0], e.acc[1], e.acc[2], e.pressure};
    r.PushSampData(in, e.t);
    float o[4];
    double t;
    while (r.PopSampData(o, t) == 0) out.push_back(Sample16{t, {o[0], o[1], o[2]}, {0, 0, 0}, o[3]});
  }
  return out;
}

std::vector<Sample16> AsIs(const motion_trace::Trace& trace) {
  std::vector<Sample16> out;
  for (const motion_trace::Event& e : trace.events)
    out.push_back(Sample16{e.t, {e.acc[0], e.acc[1], e.acc[2]}, {e.gyro[0], e.gyro[1], e.gyro[2]}, e.pressure});
  return out;
}

motion_trace::Segment Seg(motion_trace::Activity a, double duration, double cadence) {
  motion_trace::Segment s;
  s.activity = a;
  s.duration = duration;
  s.cadence = cadence;
  return s;
}

motion_trace::Trace MakeTrace(const std::vector<motion_trace::Segment>& segments, double rate,
                              motion_trace::Carry carry, std::uint64_t seed, double jitter,
                              double drop) {
  motion_trace::Config c;
  c.seed = seed;
  c.rate = rate;
  c.carry = carry;
  c.jitter = jitter;
  c.dropProbability = drop;
  c.segments = segments;
  return motion_trace::Generate(c);
}

// Every setup call is expected to return 0.
Driver::Driver() {
  EXPECT_EQ(aml::amIntrfc::createIntrfc(&lib_), 0);
  EXPECT_EQ(lib_->setSampRate(16.0f), 0);
  EXPECT_EQ(lib_->setDevPos(0), 0);
}

Driver::~Driver() { delete lib_; }

int Driver::pushOne(const Sample16& s) {
  // last_ starts at -1, so the first sample never resets. After a sample at 10.0, one at 10.5 (gap
  // 0.5) or at 10.0 resets and skips, while one at 10.4375 does not.
  if (last_ >= 0.0 && (s.t - last_ >= 0.5 || s.t - last_ <= 0.0)) {
    lib_->resetData();
    lib_->skipData(s.t);
  }
  last_ = s.t;
  // A sensor count of 2 drops pressure, and any other value pushes all three sensors.
  if (sensors_ == 2) return lib_->pushSampData(s.acc, s.gyro, s.t);
  return lib_->pushSampData(s.acc, s.gyro, &s.pressure, s.t);
}

void Driver::run(const std::vector<Sample16>& samples, const std::function<void(const Sample16&)>& after) {
  for (const Sample16& s : samples) {
    EXPECT_EQ(pushOne(s), 0);
    if (after) after(s);
  }
}

std::vector<Sample16> Exact(const std::vector<motion_trace::Segment>& segs, motion_trace::Carry carry, int seed) {
  // Zero jitter and drop keep the times at exact multiples of 1/16 s.
  return AsIs(MakeTrace(segs, 16.0, carry, seed, 0.0, 0.0));
}

// Casts to amIntrfcImpl to reach the recogniser that the interface does not expose.
const aml::amAlzPrimAct& Rec(Driver& d) { return static_cast<aml::amIntrfcImpl*>(d.lib())->recogniser(); }

}  // namespace aml_test
