// The simulated hub: sensor list, queue readiness, failing calls, paced and flat
// replays, stamp order across queues, and trace loading with 10 Hz pressure.
#include <gtest/gtest.h>
#include <errno.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "android/looper.h"
#include "android/sensor.h"
#include "platform/sensor_hub.h"
#include "platform/testing/scoped_temp_dir.h"

namespace {

using platform::HubConfig;
using platform::HubEvent;
using platform::SensorHub;

// Stamps start at 1,000,000 ns and are spaced by `step`, with the first value set to base + k.
// Example: `Events(3, 4000000)` gives 1,000,000, 5,000,000 and 9,000,000.
std::vector<HubEvent> Events(int n, std::int64_t step, float base = 0.0f) {
  std::vector<HubEvent> v;
  for (int k = 0; k < n; ++k) v.push_back(HubEvent{1000000LL + k * step, {base + k, 0, 0}});
  return v;
}

// Returning 1 keeps the queue's fd registered, so `pollOnce` returns `ALOOPER_POLL_CALLBACK`
// whenever events wait.
int Keep(int, int, void*) { return 1; }

// A consumer thread: its own loop and queue for one type, reading one event per poll,
// recording (type, stamp) into a shared log until told to stop.
struct Consumer {
  std::atomic<bool> stop{false};
  std::atomic<ALooper*> looper{nullptr};
  std::thread thread;
  // The consumer acquires its own looper reference so `finish` can wake and release the looper
  // after the thread has exited.
  Consumer(int type, std::mutex* m, std::vector<std::pair<int, std::int64_t> >* log) {
    thread = std::thread([=] {
      ALooper* l = ALooper_prepare(ALOOPER_PREPARE_ALLOW_NON_CALLBACKS);
      ALooper_acquire(l);
      looper.store(l);
      ASensorManager* mgr = ASensorManager_getInstance();
      ASensorEventQueue* q = ASensorManager_createEventQueue(mgr, l, -2, Keep, nullptr);
      ASensor const* s = ASensorManager_getDefaultSensor(mgr, type);
      ASSERT_EQ(0, ASensorEventQueue_enableSensor(q, s));
      ASensorEvent e;
      while (!stop.load()) {
        const int p = ALooper_pollOnce(-1, nullptr, nullptr, nullptr);
        // Reads exactly one event per poll; in ordered mode, the next poll's idle hook is what
        // lets the feeder move on.
        if (p == ALOOPER_POLL_CALLBACK && ASensorEventQueue_getEvents(q, &e, 1) == 1) {
          std::lock_guard<std::mutex> g(*m);
          log->emplace_back(e.type, e.timestamp);
        }
      }
      ASensorEventQueue_disableSensor(q, s);
      ASensorManager_destroyEventQueue(mgr, q);
    });
  }
  // Waits for the looper to exist, then wakes it so the blocking `pollOnce` returns and the loop
  // sees `stop`.
  void finish() {
    stop.store(true);
    while (looper.load() == nullptr) std::this_thread::yield();
    ALooper_wake(looper.load());
    thread.join();
    ALooper_release(looper.load());
  }
};

TEST(SensorHub, SensorsQueuesAndFailures) {
  HubConfig c;
  c.types = {1, 6};
  c.failRate = {6};
  SensorHub::Configure(c);
  ASensorManager* mgr = ASensorManager_getInstance();
  ASensorList list = nullptr;
  // The list follows `c.types`, so the gyroscope (type 4) is absent.
  ASSERT_EQ(2, ASensorManager_getSensorList(mgr, &list));
  EXPECT_EQ(1, ASensor_getType(list[0]));
  EXPECT_EQ(6, ASensor_getType(list[1]));
  EXPECT_EQ(nullptr, ASensorManager_getDefaultSensor(mgr, 4));
  std::thread([&] {
    ALooper* l = ALooper_prepare(0);
    ASensorEventQueue* q = ASensorManager_createEventQueue(mgr, l, -2, Keep, nullptr);
    ASSERT_NE(nullptr, q);
    ASensor const* acc = ASensorManager_getDefaultSensor(mgr, 1);
    ASensor const* baro = ASensorManager_getDefaultSensor(mgr, 6);
    EXPECT_EQ(0, ASensorEventQueue_setEventRate(q, acc, 20000));
    EXPECT_EQ(-EINVAL, ASensorEventQueue_setEventRate(q, baro, 20000));
    EXPECT_EQ(-EINVAL, ASensorEventQueue_setEventRate(q, acc, -1));
    EXPECT_EQ(-EINVAL, ASensorEventQueue_enableSensor(q, nullptr));
    ASensorEvent e;
    // No sensor is enabled, so the queue is empty and its eventfd was never written, which makes
    // the zero-timeout poll time out.
    EXPECT_EQ(0, ASensorEventQueue_getEvents(q, &e, 1));
    EXPECT_EQ(ALOOPER_POLL_TIMEOUT, ALooper_pollOnce(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(-EINVAL, ASensorEventQueue_disableSensor(q, acc));
    EXPECT_EQ(0, ASensorManager_destroyEventQueue(mgr, q));
  }).join();
  c.failEnable = {1};
  SensorHub::Configure(c);
  std::thread([&] {
    ALooper* l = ALooper_prepare(0);
    ASensorEventQueue* q = ASensorManager_createEventQueue(mgr, l, -2, Keep, nullptr);
    EXPECT_EQ(-EIO, ASensorEventQueue_enableSensor(q, ASensorManager_getDefaultSensor(mgr, 1)));
    ASensorManager_destroyEventQueue(mgr, q);
  }).join();
  // Restores the defaults so later tests start from a clean config.
  SensorHub::Configure(HubConfig());
}

TEST(SensorHub, PacedAndFlatReplays) {
  for (bool paced : {false, true}) {
    HubConfig c;
    c.paced = paced;
    SensorHub::Configure(c);
    // The last event sits 196 ms after the first, so a paced run takes at least that long, checked
    // as 0.19 s.
    SensorHub::SetEvents(1, Events(50, 4000000));  // 200 ms of events at 250 Hz
    std::mutex m;
    std::vector<std::pair<int, std::int64_t> > log;
    const auto start = std::chrono::steady_clock::now();
    Consumer a(1, &m, &log);
    // The feeder finishing means every event was offered, not read, so the loop below waits for
    // the consumer to log all 50.
    ASSERT_TRUE(SensorHub::WaitReplayDone(5000));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (true) {
      std::lock_guard<std::mutex> g(m);
      if (log.size() == 50) break;
    }
    a.finish();
    EXPECT_EQ(50u, SensorHub::Delivered(1));
    for (int k = 0; k < 50; ++k) EXPECT_EQ(1000000LL + k * 4000000LL, log[k].second);
    if (paced) {
      EXPECT_GE(took, 0.19);
    }
  }
  SensorHub::Configure(HubConfig());
}

TEST(SensorHub, StampOrderAcrossQueues) {
  HubConfig c;
  c.paced = false;
  c.ordered = true;
  SensorHub::Configure(c);
  // 300 accelerometer and 300 gyroscope events at 10 ms plus 30 barometer events at 100 ms make
  // 630. Stamps coincide every 100 ms, so ties must come out as types 1, 4, 6.
  SensorHub::SetEvents(1, Events(300, 10000000));
  SensorHub::SetEvents(4, Events(300, 10000000));
  SensorHub::SetEvents(6, Events(30, 100000000));
  std::mutex m;
  std::vector<std::pair<int, std::int64_t> > log;
  Consumer a(1, &m, &log), g(4, &m, &log), p(6, &m, &log);
  // The ordered feeder starts only once all three consumers have enabled their types.
  ASSERT_TRUE(SensorHub::WaitReplayDone(10000));
  a.finish();
  g.finish();
  p.finish();
  ASSERT_EQ(630u, log.size());
  // Each logged pair must be strictly later in stamp, or share the stamp with a higher type.
  for (size_t i = 1; i < log.size(); ++i) {
    ASSERT_TRUE(log[i - 1].second < log[i].second ||
                (log[i - 1].second == log[i].second && log[i - 1].first < log[i].first))
        << i;
  }
  SensorHub::Configure(HubConfig());
}

TEST(SensorHub, TraceWithTenHertzPressure) {
  const platform_testing::ScopedTempDir temp("sensor_hub");
  const std::string path = temp.File("hub_trace.csv");
  {
    std::ofstream f(path);
    f << "t,ax,ay,az,gx,gy,gz,p\n";
    for (int k = 0; k < 100; ++k) {  // one second at 100 Hz, pressure rising
      char line[160];
      std::snprintf(line, sizeof line, "%.6f,%d,0,9.8,0.1,0,0,%.2f\n", 50.0 + k * 0.01, k, 1000.0 + k);
      f << line;
    }
  }
  HubConfig flat;
  flat.paced = false;
  SensorHub::Configure(flat);
  ASSERT_TRUE(SensorHub::LoadTrace(path));
  std::mutex m;
  std::vector<std::pair<int, std::int64_t> > log;
  Consumer a(1, &m, &log), g(4, &m, &log), p(6, &m, &log);
  // The result is saved so the consumers are stopped before the assertion can end the test.
  const bool done = SensorHub::WaitReplayDone(5000);
  a.finish();
  g.finish();
  p.finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(100u, SensorHub::Delivered(1));
  EXPECT_EQ(100u, SensorHub::Delivered(4));
  EXPECT_EQ(10u, SensorHub::Delivered(6));  // 50.0, 50.1, ... 50.9
  // The malformed row fails parsing, and the missing file fails to open.
  std::ofstream(path) << "t,ax\nbad,row\n";
  EXPECT_FALSE(SensorHub::LoadTrace(path));
  EXPECT_FALSE(SensorHub::LoadTrace(path + ".missing"));
  SensorHub::Configure(HubConfig());
}

}  // namespace
