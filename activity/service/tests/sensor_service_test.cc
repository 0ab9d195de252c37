// The native sensor service over the simulated hub: slots, delay codes, results,
// delivery on the slot threads, failing platform calls, and many start-stop pairs.
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "activity/service/native_sensor_service.h"
#include "platform/alloc.h"
#include "platform/sensor_hub.h"

namespace {

// Counters are indexed by event type masked to 0..7 and are atomic, so slot threads can bump them
// without the lock. The set under the mutex collects the distinct delivering threads.
struct Sink {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> events[8] = {};
};

// Checks that the timestamp argument equals the event's own stamp on every delivery.
std::int32_t CallbackA(ASensorEvent* e, std::int64_t ts, void* user) {
  Sink* s = static_cast<Sink*>(user);
  EXPECT_EQ(e->timestamp, ts);
  s->events[e->type & 7].fetch_add(1);
  std::lock_guard<std::mutex> g(s->mutex);
  s->threads.insert(std::this_thread::get_id());
  return 0;
}
// A second, distinct callback that does nothing, so registrations with the same type but a
// different callback can be tested.
std::int32_t CallbackB(ASensorEvent*, std::int64_t, void*) { return 0; }

// Events start at 1e9 ns and are step ns apart; x rises by 0.1 per event. For example, step
// 20000000 gives 50 events per second.
std::vector<platform::HubEvent> Events(int n, std::int64_t step) {
  std::vector<platform::HubEvent> v;
  for (int k = 0; k < n; ++k) v.push_back(platform::HubEvent{1000000000LL + k * step, {0.1f * k, 0, 9.8f}});
  return v;
}

struct Service {
  // The service is created before the constructor body configures the hub.
  std::unique_ptr<NativeSensorService> s{static_cast<NativeSensorService*>(NativeSensorServiceIntrfc::CreateInstance())};
  Sink sink;
  explicit Service(const platform::HubConfig& c = platform::HubConfig()) { platform::SensorHub::Configure(c); }
  // The service is reset first so its slot threads stop before the hub returns to defaults.
  ~Service() {
    s.reset();
    platform::SensorHub::Configure(platform::HubConfig());
  }
};

TEST(SensorService, DelayCodes) {
  struct Case {
    int code, interval;
  } cases[] = {{0, 0}, {1, 20000}, {2, 60000}, {3, 200000}, {4, 4}, {50000, 50000}};
  for (const Case& c : cases) {
    Service sv;
    ASSERT_EQ(1, sv.s->registerListener(1, CallbackA, c.code, &sv.sink));
    EXPECT_EQ(c.interval, sv.s->slot(0).listener.intervalRef()) << c.code;
  }
  // Invalid registrations give -22 when the thread is about to start, and leave no slot.
  Service sv;
  // A negative delay, a null callback or a null user pointer is each rejected with -22.
  EXPECT_EQ(-22, sv.s->registerListener(1, CallbackA, -1, &sv.sink));
  EXPECT_EQ(-22, sv.s->registerListener(1, nullptr, 1, &sv.sink));
  EXPECT_EQ(-22, sv.s->registerListener(1, CallbackA, 1, nullptr));
  EXPECT_EQ(0, sv.s->getActiveListenerNum());
  EXPECT_FALSE(sv.s->slot(0).running);
  EXPECT_EQ(-1, sv.s->unregisterListener(1, CallbackA));
}

TEST(SensorService, SlotsAndResults) {
  Service sv;
  // registerListener returns the number of active listeners after the call, so three registrations
  // fill three slots.
  EXPECT_EQ(1, sv.s->registerListener(1, CallbackA, 1, &sv.sink));
  EXPECT_EQ(2, sv.s->registerListener(4, CallbackA, 1, &sv.sink));
  EXPECT_EQ(3, sv.s->registerListener(6, CallbackA, 1, &sv.sink));
  EXPECT_EQ(-EBUSY, sv.s->registerListener(1, CallbackB, 1, &sv.sink));  // no free slot
  EXPECT_EQ(-EBUSY, sv.s->registerListener(6, CallbackA, 1, &sv.sink));  // already there
  // Slot 0 freed while 1 and 2 are in use: a new registration takes slot 0.
  EXPECT_EQ(2, sv.s->unregisterListener(1, CallbackA));
  // The freed slot 0 is reused, and delay code 2 gives 60000.
  EXPECT_EQ(3, sv.s->registerListener(1, CallbackB, 2, &sv.sink));
  EXPECT_EQ(1, sv.s->slot(0).listener.typeRef());
  EXPECT_EQ(60000, sv.s->slot(0).listener.intervalRef());
  // A registration held in a later slot is found even with slot 0 free.
  EXPECT_EQ(2, sv.s->unregisterListener(1, CallbackB));
  // The type-4 registration held in slot 1 is still detected although slot 0 is free.
  EXPECT_EQ(-EBUSY, sv.s->registerListener(4, CallbackA, 1, &sv.sink));
  EXPECT_EQ(2, sv.s->getActiveListenerNum());
  EXPECT_EQ(1, sv.s->unregisterListener(4, CallbackA));
  EXPECT_EQ(0, sv.s->unregisterListener(6, CallbackA));
  EXPECT_EQ(-1, sv.s->unregisterListener(6, CallbackA));
}

TEST(SensorService, VersionAndSensorTypes) {
  platform::HubConfig c;
  c.types = {1, 6};
  Service sv(c);
  char out[15];
  // Filling the buffer with 'x' first lets the memcmp prove that all 15 bytes were written,
  // including the zero padding.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(0, sv.s->GetVersion(out));
  EXPECT_EQ(0, errno);
  EXPECT_EQ(0, std::memcmp(out, "1.1.0.1.13080\0\0", 15));
  // A null buffer gives a positive 22 and sets errno to EINVAL, unlike the negative codes from
  // registerListener.
  EXPECT_EQ(22, sv.s->GetVersion(nullptr));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(1, sv.s->hasSensorType(1));
  EXPECT_EQ(0, sv.s->hasSensorType(4));
  EXPECT_EQ(1, sv.s->hasSensorType(6));
  ASensorList list = nullptr;
  EXPECT_EQ(2, sv.s->listSensors(list));
  // Type 4 is not offered by this hub, so registration fails with -1 and takes no slot.
  EXPECT_EQ(-1, sv.s->registerListener(4, CallbackA, 1, &sv.sink));
  EXPECT_EQ(0, sv.s->getActiveListenerNum());
}

TEST(SensorService, DeliversOnOneThreadPerSlot) {
  platform::HubConfig c;
  c.paced = false;
  Service sv(c);
  platform::SensorHub::SetEvents(1, Events(500, 20000000));
  platform::SensorHub::SetEvents(6, Events(50, 100000000));
  ASSERT_EQ(1, sv.s->registerListener(1, CallbackA, 0, &sv.sink));
  ASSERT_EQ(2, sv.s->registerListener(6, CallbackA, 3, &sv.sink));
  ASSERT_TRUE(platform::SensorHub::WaitReplayDone(10000));
  // Delivery can lag behind the end of the replay, so the loop polls for up to 200 × 5 ms = 1 s.
  for (int i = 0; i < 200 && (sv.sink.events[1] < 500 || sv.sink.events[6] < 50); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(500, sv.sink.events[1].load());
  EXPECT_EQ(50, sv.sink.events[6].load());
  EXPECT_EQ(2u, sv.sink.threads.size());
  EXPECT_EQ(0u, sv.sink.threads.count(std::this_thread::get_id()));
  // Unregistering disables the type at the hub: the count goes from 1 to 0.
  EXPECT_EQ(1, platform::SensorHub::EnabledCount(1));
  EXPECT_EQ(1, sv.s->unregisterListener(1, CallbackA));
  EXPECT_EQ(0, platform::SensorHub::EnabledCount(1));
}

TEST(SensorService, FailingPlatformCallsEndTheThreadQuietly) {
  for (int which = 0; which < 2; ++which) {
    platform::HubConfig c;
    (which == 0 ? c.failEnable : c.failRate) = {1};
    Service sv(c);
    platform::SensorHub::SetEvents(1, Events(50, 20000000));
    ASSERT_EQ(1, sv.s->registerListener(1, CallbackA, 1, &sv.sink));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The slot counts as running even though its thread got no events. Unregistering still
    // succeeds, and nothing was delivered.
    EXPECT_TRUE(sv.s->slot(0).running);  // registered until unregistered
    EXPECT_EQ(0, sv.s->unregisterListener(1, CallbackA));
    EXPECT_EQ(0, sv.sink.events[1].load());
  }
}

TEST(SensorService, ThousandStartStopPairs) {
  platform::HubConfig c;
  c.paced = false;
  Service sv(c);
  platform::SensorHub::SetEvents(1, Events(2000, 20000000));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(1, sv.s->registerListener(1, CallbackA, 0, &sv.sink));
    // Odd iterations yield, so the thread may be running before the stop; even iterations stop
    // immediately.
    if (i % 2) std::this_thread::yield();  // half of them stop at once
    ASSERT_EQ(0, sv.s->unregisterListener(1, CallbackA));
  }
  // The destructor stops whatever still runs.
  ASSERT_EQ(1, sv.s->registerListener(1, CallbackA, 0, &sv.sink));
  ASSERT_EQ(2, sv.s->registerListener(4, CallbackA, 0, &sv.sink));
}

TEST(SensorService, CreationFailure) {
  // While allocation fails, CreateInstance must return null.
  platform::ScopedAllocationFailure fail(0);
  EXPECT_EQ(nullptr, NativeSensorServiceIntrfc::CreateInstance());
}

}  // namespace
