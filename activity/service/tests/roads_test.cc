// The two roads give the same results: a generated walk replayed by the hub in global
// stamp order through the native sensor threads, and the same events pushed as from
// Java, with the clock fixed. The native road's results arrive on a sensor thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "activity/service/dm_activity_analysis_async.h"
#include "platform/sensor_hub.h"
#include "tools/activity/motion_trace.h"

namespace {

// One delivered result. The comparison is exact, including the float frequency and the double
// timestamp, so the two roads must agree bit for bit and not merely within a tolerance.
struct Got {
  int type;
  std::int32_t code;
  std::int64_t steps;
  float freq;
  double timestamp;
  bool operator==(const Got& o) const {
    return type == o.type && code == o.code && steps == o.steps && freq == o.freq && timestamp == o.timestamp;
  }
};

// The native road calls back on sensor threads, so the mutex guards both vectors. Each entry in
// threads records the thread that delivered the result at the same index in got.
struct Collector {
  std::mutex mutex;
  std::vector<Got> got;
  std::vector<std::thread::id> threads;
  // The user pointer is the Collector that was handed to Initialize. Each result is copied out
  // under the lock before the callback returns.
  static void Callback(void* user, _DMResult& r) {
    Collector* c = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> g(c->mutex);
    c->got.push_back(Got{r.type, r.activity, r.steps, r.freq, r.timestamp});
    c->threads.push_back(std::this_thread::get_id());
  }
};

// Both roads read this constant as the wall clock, so a result that carries wall time cannot
// differ between them.
double FixedClock() { return 5000.0; }

struct Tagged {
  int type;
  platform::HubEvent e;
};

// Builds one merged, time-sorted list: accelerometer (type 1) and gyroscope (type 4) at every
// trace event, plus pressure (type 6) every 0.1 s. The segments always sum to minutes*60 seconds;
// for 3.0 minutes the walk is 120 s, split 60/60 around the 20 s stands and a 20 s still.
std::vector<Tagged> MakeEvents(double rate, double minutes, std::uint64_t seed) {
  motion_trace::Config c;
  c.seed = seed;
  c.rate = rate;
  c.carry = motion_trace::Carry::kPocket;
  using A = motion_trace::Activity;
  auto seg = [](A a, double d) {
    motion_trace::Segment s;
    s.activity = a;
    s.duration = d;
    return s;
  };
  const double walk = minutes * 60 - 60;
  c.segments = {seg(A::kStand, 20), seg(A::kWalk, walk / 2), seg(A::kStand, 20), seg(A::kWalk, walk / 2),
                seg(A::kStill, 20)};
  const motion_trace::Trace trace = motion_trace::Generate(c);
  std::vector<Tagged> out;
  // Pressure samples are emitted at each 0.1 s tick up to the current event's time. Each one
  // carries that event's pressure value, so the pressure channel stays regular even when the
  // motion rate differs.
  double nextPressure = trace.events.front().t;
  for (const motion_trace::Event& e : trace.events) {
    // Seconds are rounded to whole nanoseconds once, so the accelerometer and gyroscope of one
    // event share an identical stamp.
    const std::int64_t ns = std::llround(e.t * 1e9);
    while (nextPressure <= e.t) {
      out.push_back(Tagged{6, {std::llround(nextPressure * 1e9), {e.pressure, 0, 0}}});
      nextPressure += 0.1;
    }
    out.push_back(Tagged{1, {ns, {e.acc[0], e.acc[1], e.acc[2]}}});
    out.push_back(Tagged{4, {ns, {e.gyro[0], e.gyro[1], e.gyro[2]}}});
  }
  // Ties on the stamp go to the lower type, so at one nanosecond the order is 1, then 4, then 6.
  // The pushed road feeds events in exactly this order.
  std::stable_sort(out.begin(), out.end(), [](const Tagged& a, const Tagged& b) {
    return a.e.timestamp != b.e.timestamp ? a.e.timestamp < b.e.timestamp : a.type < b.type;
  });
  return out;
}

// An ASSERT failing inside this void helper only returns from the helper; the calling test keeps
// running. Types 0 and 1 are the two configurations whose results are checked below.
void Configure(DMActivityAnalysisAsyncImpl& fe, bool native) {
  _DMParam p;
  ASSERT_EQ(0, fe.SetConfig(_DMConfig{0, true, true, true, true, true}, true, p, native));
  ASSERT_EQ(0, fe.SetConfig(_DMConfig{1, true, true, true, true, true}, true, p, native));
}

TEST(Roads, NativeAndPushedGiveTheSameResults) {
  // The fixed clock is set before either road runs and cleared only after both have finished.
  DMSetWallClockForTesting(FixedClock);
  const std::vector<Tagged> events = MakeEvents(100.0, 3.0, 38);

  Collector pushed;
  {
    DMActivityAnalysisAsyncImpl fe;
    ASSERT_EQ(0, fe.Initialize(Collector::Callback, &pushed));
    Configure(fe, false);
    for (const Tagged& t : events) {
      _DMSensorEvent e{};
      e.timestamp = t.e.timestamp;
      e.type = t.type;
      std::copy(t.e.values, t.e.values + 3, e.values);
      fe.PushSensor(e);
    }
  }

  Collector native;
  {
    platform::HubConfig hub;
    hub.paced = false;
    hub.ordered = true;
    // With ordered set, the hub replays the three types in global stamp order, the same order the
    // pushed road used.
    platform::SensorHub::Configure(hub);
    for (int type : {1, 4, 6}) {
      std::vector<platform::HubEvent> list;
      // Each per-type list keeps the sorted order of the merged list.
      for (const Tagged& t : events)
        if (t.type == type) list.push_back(t.e);
      platform::SensorHub::SetEvents(type, list);
    }
    DMActivityAnalysisAsyncImpl fe;
    ASSERT_EQ(0, fe.Initialize(Collector::Callback, &native));
    Configure(fe, true);
    ASSERT_EQ(0, fe.StartSensor(0));
    // One listener per type: 1, 4 and 6.
    EXPECT_EQ(3, fe.listenerCount());
    ASSERT_TRUE(platform::SensorHub::WaitReplayDone(120000));
    ASSERT_EQ(0, fe.StopSensor());
    EXPECT_EQ(0, fe.listenerCount());
    // Restores the default hub configuration so later tests do not inherit unpaced, ordered
    // replay.
    platform::SensorHub::Configure(platform::HubConfig());
  }
  DMSetWallClockForTesting(nullptr);

  // Requiring more than four results keeps the equality check below from passing on two empty or
  // near-empty lists.
  ASSERT_GT(pushed.got.size(), 4u);
  // Vector equality also requires the same order, not just the same set of results.
  EXPECT_TRUE(pushed.got == native.got);
  for (const std::thread::id& id : native.threads) ASSERT_NE(std::this_thread::get_id(), id);
  // Walking is recognised with steps on both types.
  bool walkedFast = false, walkedPrecise = false;
  for (const Got& g : pushed.got) {
    // The low six bits of code are compared with 2, the walking value this test looks for. Type 0
    // and type 1 are the two configurations set by Configure.
    if ((g.code & 0x3F) == 2 && g.type == 0) walkedFast = true;
    if ((g.code & 0x3F) == 2 && g.type == 1) walkedPrecise = true;
  }
  EXPECT_TRUE(walkedFast);
  EXPECT_TRUE(walkedPrecise);
}

// Three sensor threads at once (no ordering): a 200 Hz replay runs to its end with
// the latched values shared between them; run under ThreadSanitizer by
// tools/activity/tsan_check.sh.
TEST(Roads, TwoHundredHertzReplayOnThreeThreads) {
  // Without ordered, each type replays on its own thread at 200 Hz, so the analysis state is
  // touched concurrently.
  const std::vector<Tagged> events = MakeEvents(200.0, 2.0, 7);
  platform::HubConfig hub;
  hub.paced = false;
  platform::SensorHub::Configure(hub);
  for (int type : {1, 4, 6}) {
    std::vector<platform::HubEvent> list;
    for (const Tagged& t : events)
      if (t.type == type) list.push_back(t.e);
    platform::SensorHub::SetEvents(type, list);
  }
  Collector native;
  DMActivityAnalysisAsyncImpl fe;
  ASSERT_EQ(0, fe.Initialize(Collector::Callback, &native));
  Configure(fe, true);
  ASSERT_EQ(0, fe.StartSensor(0));
  ASSERT_TRUE(platform::SensorHub::WaitReplayDone(120000));
  ASSERT_EQ(0, fe.StopSensor());
  EXPECT_EQ(0, fe.Finalize());
  platform::SensorHub::Configure(platform::HubConfig());
  // The lock is taken before reading got, because the callbacks wrote it from other threads.
  std::lock_guard<std::mutex> g(native.mutex);
  EXPECT_FALSE(native.got.empty());
}

}  // namespace
