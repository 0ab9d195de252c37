// The simulated sensor hub: sensors, event queues and the feeders that replay events.
#include <errno.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "android/sensor.h"
#include "looper_internal.h"
#include "platform/sensor_hub.h"

struct ASensor {
  int type;
  int handle;
  const char* name;
  int minDelay;
};

struct ASensorManager {
  int unused;
};

namespace {

using Clock = std::chrono::steady_clock;

// Fixed catalogue of simulatable sensors. `Hub::list` exposes the subset named by `config.types`;
// handles are separate from types.
ASensor kSensors[] = {
    {ASENSOR_TYPE_ACCELEROMETER, 1, "Simulated accelerometer", 2500},
    {ASENSOR_TYPE_MAGNETIC_FIELD, 2, "Simulated magnetometer", 10000},
    {ASENSOR_TYPE_GYROSCOPE, 4, "Simulated gyroscope", 2500},
    {ASENSOR_TYPE_LIGHT, 5, "Simulated light sensor", 0},
    {ASENSOR_TYPE_PRESSURE, 6, "Simulated barometer", 100000},
};
// Exclusive upper bound on sensor types: `parseTypes` rejects values outside [0, 16), and
// `delivered` is indexed by type.
constexpr int kMaxType = 16;

// Linear search of the catalogue; returns null for a type it lacks.
ASensor const* sensorOfType(int type) {
  for (const ASensor& s : kSensors)
    if (s.type == type) return &s;
  return nullptr;
}

// The shared part of a queue; feeders keep it alive after the queue is destroyed.
struct QueueCore {
  std::mutex mutex;
  std::condition_variable cv;
  // FIFO capped at `SensorHub::kQueueCapacity` by `offer`; cleared when the queue is destroyed.
  std::deque<ASensorEvent> events;
  std::set<int> enabled;
  bool closed = false;
  bool consumerIdle = true;  // the reader came back to its loop after its last read
  // Eventfd registered with the consumer's looper for input; it is readable while events wait, and
  // set to -1 once destroyed.
  int fd = -1;
};

}  // namespace

// Public handle. It holds a looper reference taken at creation and released at destroy, and shares
// `core` with any running feeders.
struct ASensorEventQueue {
  std::shared_ptr<QueueCore> core;
  ALooper* looper = nullptr;
};

namespace {

// Process-wide state guarded by `mutex`. `cv` is signalled when a feeder ends or a type is
// enabled, which is what `WaitReplayDone` waits on.
struct Hub {
  std::mutex mutex;
  std::condition_variable cv;
  platform::HubConfig config;
  std::vector<ASensorRef> list;
  std::map<int, std::vector<platform::HubEvent> > replay;
  std::set<ASensorEventQueue*> queues;
  // Number of feeder threads not yet finished; incremented before each thread starts.
  int activeFeeders = 0;
  // The ordered replay starts at most once per `Configure`.
  bool orderedStarted = false;
  std::set<int> everEnabled;  // types enabled on some queue since Configure
  // Per-type counts of events actually placed on a queue, atomic so `offer` can update them
  // without the hub lock.
  std::atomic<uint64_t> delivered[kMaxType];
  ASensorManager manager{0};

  Hub() {
    for (auto& d : delivered) d.store(0);
    rebuildList();
  }
  // Follows the order of `config.types`, skipping unknown and repeated types. Example: {6, 1, 6,
  // 99} gives barometer, accelerometer.
  void rebuildList() {
    list.clear();
    for (int t : config.types) {
      ASensor const* s = sensorOfType(t);
      if (s != nullptr && std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
    }
  }
  // Checks the configured list rather than the catalogue, so a type that is configured off counts
  // as absent.
  bool present(int type) const {
    for (ASensorRef s : list)
      if (s->type == type) return true;
    return false;
  }
};

Hub& hub() {
  static Hub* h = new Hub();  // lives for the whole process: feeders may outlive main
  return *h;
}

void countDelivered(int type) {
  if (type >= 0 && type < kMaxType) hub().delivered[type].fetch_add(1);
}

// Zeroes every field first, stores the struct size in `version`, uses handle 0 for a type not in
// the catalogue, and copies the event's value array into `data`.
ASensorEvent makeEvent(int type, const platform::HubEvent& e) {
  ASensorEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.version = sizeof ev;
  ASensor const* s = sensorOfType(type);
  ev.sensor = s != nullptr ? s->handle : 0;
  ev.type = type;
  ev.timestamp = e.timestamp;
  std::memcpy(ev.data, e.values, sizeof e.values);
  return ev;
}

// Puts one event on a queue, waiting while it is full. False when the queue closed or
// the type was disabled.
bool offer(QueueCore& q, const ASensorEvent& ev) {
  std::unique_lock<std::mutex> g(q.mutex);
  // Blocks the feeder while the queue is full; it proceeds once there is room, or gives up when
  // the queue closes or the type is disabled.
  q.cv.wait(g, [&] {
    return q.closed || q.enabled.count(ev.type) == 0 ||
           q.events.size() < platform::SensorHub::kQueueCapacity;
  });
  if (q.closed || q.enabled.count(ev.type) == 0) return false;
  // Only the empty-to-nonempty transition writes the eventfd. `getEvents` drains it once the queue
  // empties, so the fd stays readable exactly while events remain.
  const bool wasEmpty = q.events.empty();
  q.events.push_back(ev);
  if (wasEmpty) {
    const uint64_t one = 1;
    ssize_t n;
    do {
      n = write(q.fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
  }
  // Counted only after the event is actually queued.
  countDelivered(ev.type);
  return true;
}

// Each feeder thread calls this once as its last step, waking `WaitReplayDone`.
void feederDone() {
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  --h.activeFeeders;
  h.cv.notify_all();
}

// Replays one type to one queue.
void runFeeder(std::shared_ptr<QueueCore> q, int type, std::vector<platform::HubEvent> events,
               bool paced) {
  // Paced mode makes each event due at start plus its offset from the first stamp. Example: stamps
  // of 1,000,000 and 5,000,000 ns put the second event 4 ms after start. Waiting on the queue's cv
  // lets a disable or destroy end the feeder early.
  const Clock::time_point start = Clock::now();
  for (const platform::HubEvent& e : events) {
    if (paced) {
      const auto due = start + std::chrono::nanoseconds(e.timestamp - events.front().timestamp);
      std::unique_lock<std::mutex> g(q->mutex);
      q->cv.wait_until(g, due, [&] { return q->closed || q->enabled.count(type) == 0; });
      if (q->closed || q->enabled.count(type) == 0) break;
    }
    // The first refused event ends the replay for this queue.
    if (!offer(*q, makeEvent(type, e))) break;
  }
  feederDone();
}

struct Tagged {
  int type;
  platform::HubEvent event;
};

// Replays every type in global stamp order to the queues enabled for each type.
void runOrderedFeeder(std::vector<Tagged> events, bool paced) {
  // Paced delays here use `sleep_until`, so a closed queue does not cut them short. Targets are
  // chosen only when each event is due.
  const Clock::time_point start = Clock::now();
  for (const Tagged& t : events) {
    if (paced) {
      std::this_thread::sleep_until(
          start + std::chrono::nanoseconds(t.event.timestamp - events.front().event.timestamp));
    }
    // Targets are gathered under the hub lock, then queue locks, the same order `enableSensor` and
    // `EnabledCount` use. Offers happen after the hub lock is dropped, so a full queue blocks only
    // this thread.
    std::vector<std::shared_ptr<QueueCore> > targets;
    {
      Hub& h = hub();
      std::lock_guard<std::mutex> g(h.mutex);
      for (ASensorEventQueue* q : h.queues) {
        std::lock_guard<std::mutex> qg(q->core->mutex);
        if (!q->core->closed && q->core->enabled.count(t.type) != 0) targets.push_back(q->core);
      }
    }
    const ASensorEvent ev = makeEvent(t.type, t.event);
    for (auto& q : targets) {
      if (!offer(*q, ev)) continue;
      // After each offer, waits until the consumer has taken the event and re-entered `pollOnce`,
      // whose idle hook sets `consumerIdle`. This keeps the next event from being offered earlier,
      // giving one stamp order across consumer threads.
      std::unique_lock<std::mutex> g(q->mutex);
      q->cv.wait(g, [&] {
        return q->closed || q->enabled.count(t.type) == 0 || (q->events.empty() && q->consumerIdle);
      });
    }
  }
  feederDone();
}

// Called with the hub locked after a type was enabled somewhere.
void maybeStartOrdered(Hub& h) {
  // Starts only when every present type with nonempty replay is enabled on some open queue;
  // otherwise it returns and the next enable retries. Example: with replays for 1, 4 and 6,
  // enabling 1 and 4 stops at 6, and enabling 6 starts the replay.
  if (!h.config.ordered || h.orderedStarted) return;
  std::vector<Tagged> merged;
  for (auto& kv : h.replay) {
    if (kv.second.empty() || !h.present(kv.first)) continue;
    bool enabled = false;
    for (ASensorEventQueue* q : h.queues) {
      std::lock_guard<std::mutex> qg(q->core->mutex);
      if (!q->core->closed && q->core->enabled.count(kv.first) != 0) enabled = true;
    }
    if (!enabled) return;
    for (const platform::HubEvent& e : kv.second) merged.push_back(Tagged{kv.first, e});
  }
  if (merged.empty()) return;
  // Sorted by stamp, with ties broken by type. Example: an accelerometer event and a barometer
  // event both at 1,000,000 ns go type 1 first.
  std::stable_sort(merged.begin(), merged.end(), [](const Tagged& a, const Tagged& b) {
    return a.event.timestamp != b.event.timestamp ? a.event.timestamp < b.event.timestamp
                                                  : a.type < b.type;
  });
  h.orderedStarted = true;
  // Counted before the thread starts, so `WaitReplayDone` never sees zero in between.
  ++h.activeFeeders;
  std::thread(runOrderedFeeder, std::move(merged), h.config.paced).detach();
}

// Run by `pollOnce` on the consumer's thread. The raw core pointer stays usable because
// `destroyEventQueue` removes this hook before deleting the queue.
void idleHook(void* data) {
  QueueCore* q = static_cast<QueueCore*>(data);
  std::lock_guard<std::mutex> g(q->mutex);
  q->consumerIdle = true;
  q->cv.notify_all();
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Accepts a comma-separated list of decimals and skips empty items, so "1,,6" gives {1, 6} and ""
// gives an empty list.
bool parseTypes(const char* text, std::vector<int>* out) {
  out->clear();
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) continue;
    char* end = nullptr;
    const long v = std::strtol(item.c_str(), &end, 10);
    // Rejects trailing characters or values out of range: "1x" and "16" both make the whole parse
    // fail.
    if (*end != '\0' || v < 0 || v >= kMaxType) return false;
    out->push_back(static_cast<int>(v));
  }
  return true;
}

void configureOnce() {
  static std::once_flag once;
  // Runs once per process on the first `getInstance`, and only if one of these four variables is
  // set. `PACE` or `ORDERED` alone does not trigger it.
  std::call_once(once, [] {
    if (std::getenv("PLATFORM_SENSORS_TYPES") != nullptr || std::getenv("PLATFORM_SENSORS_TRACE") != nullptr ||
        std::getenv("PLATFORM_SENSORS_FAIL_ENABLE") != nullptr ||
        std::getenv("PLATFORM_SENSORS_FAIL_RATE") != nullptr) {
      if (!platform::SensorHub::ConfigureFromEnvironment())
        std::fprintf(stderr, "sensor hub: bad PLATFORM_SENSORS_* setting\n");
    }
  });
}

}  // namespace

namespace platform {

// Replaces the config and resets replays, the ordered flag, enable history and counters. Existing
// queues and running feeders are left alone.
void SensorHub::Configure(const HubConfig& config) {
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  h.config = config;
  h.rebuildList();
  h.replay.clear();
  h.orderedStarted = false;
  h.everEnabled.clear();
  for (auto& d : h.delivered) d.store(0);
}

void SensorHub::SetEvents(int type, const std::vector<HubEvent>& events) {
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  h.replay[type] = events;
}

// Skips the header line. Each row holds time in seconds, three accelerometer values, three
// gyroscope values and a pressure value. A bad row or a time outside [0, 9e9) fails the load
// before anything is stored, because `SetEvents` runs only at the end.
bool SensorHub::LoadTrace(const std::string& csvPath) {
  std::ifstream in(csvPath);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line)) return false;
  std::vector<HubEvent> acc, gyro, pressure;
  double nextPressure = 0.0;
  bool first = true;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    double t;
    float a[3], w[3], p;
    if (std::sscanf(line.c_str(), "%lf,%f,%f,%f,%f,%f,%f,%f", &t, &a[0], &a[1], &a[2], &w[0], &w[1],
                    &w[2], &p) != 8 ||
        !(t >= 0.0 && t < 9.0e9))
      return false;
    // Seconds to rounded nanoseconds: 50.01 becomes 50,010,000,000.
    const int64_t ns = static_cast<int64_t>(std::llround(t * 1e9));
    // The first row's time seeds the pressure clock, so the first reading shares that row's stamp.
    // With rows every 0.01 s from 50.00, the rows at 50.00, 50.10 and so on each emit one reading
    // carrying that row's pressure.
    if (first) {
      nextPressure = t;
      first = false;
    }
    // The barometer reports at 10 Hz: the newest reading at each tenth of a second.
    while (nextPressure <= t) {
      pressure.push_back(HubEvent{static_cast<int64_t>(std::llround(nextPressure * 1e9)), {p, 0.0f, 0.0f}});
      nextPressure += 0.1;
    }
    acc.push_back(HubEvent{ns, {a[0], a[1], a[2]}});
    gyro.push_back(HubEvent{ns, {w[0], w[1], w[2]}});
  }
  SetEvents(ASENSOR_TYPE_ACCELEROMETER, acc);
  SetEvents(ASENSOR_TYPE_GYROSCOPE, gyro);
  SetEvents(ASENSOR_TYPE_PRESSURE, pressure);
  return true;
}

bool SensorHub::ConfigureFromEnvironment() {
  HubConfig c;
  const char* v;
  // An unset variable leaves the `HubConfig` default. A malformed one returns false before
  // `Configure`, keeping the earlier config.
  if ((v = std::getenv("PLATFORM_SENSORS_TYPES")) != nullptr && !parseTypes(v, &c.types)) return false;
  if ((v = std::getenv("PLATFORM_SENSORS_FAIL_ENABLE")) != nullptr && !parseTypes(v, &c.failEnable)) return false;
  if ((v = std::getenv("PLATFORM_SENSORS_FAIL_RATE")) != nullptr && !parseTypes(v, &c.failRate)) return false;
  if ((v = std::getenv("PLATFORM_SENSORS_PACE")) != nullptr) {
    if (std::strcmp(v, "flat") == 0) c.paced = false;
    else if (std::strcmp(v, "real") != 0) return false;
  }
  // Any value other than "1" turns ordering off.
  if ((v = std::getenv("PLATFORM_SENSORS_ORDERED")) != nullptr) c.ordered = std::strcmp(v, "1") == 0;
  Configure(c);
  // Loaded after `Configure` because `Configure` clears the replays.
  if ((v = std::getenv("PLATFORM_SENSORS_TRACE")) != nullptr && !LoadTrace(v)) return false;
  return true;
}

// True once no feeder is running and every present type with replay events has been enabled at
// least once since `Configure`, so it cannot finish before consumers enable their sensors. Returns
// false on timeout.
bool SensorHub::WaitReplayDone(int timeoutMillis) {
  Hub& h = hub();
  std::unique_lock<std::mutex> g(h.mutex);
  return h.cv.wait_for(g, std::chrono::milliseconds(timeoutMillis), [&] {
    if (h.activeFeeders != 0) return false;
    for (auto& kv : h.replay)
      if (!kv.second.empty() && h.present(kv.first) && h.everEnabled.count(kv.first) == 0) return false;
    return true;
  });
}

std::uint64_t SensorHub::Delivered(int type) {
  return type >= 0 && type < kMaxType ? hub().delivered[type].load() : 0;
}

int SensorHub::EnabledCount(int type) {
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  int n = 0;
  for (ASensorEventQueue* q : h.queues) {
    std::lock_guard<std::mutex> qg(q->core->mutex);
    if (!q->core->closed && q->core->enabled.count(type) != 0) ++n;
  }
  return n;
}

}  // namespace platform

extern "C" {

ASensorManager* ASensorManager_getInstance(void) {
  configureOnce();
  return &hub().manager;
}

// Returns the count and a pointer into the hub's own array, in configured order.
int ASensorManager_getSensorList(ASensorManager* manager, ASensorList* list) {
  if (manager == nullptr || list == nullptr) return -EINVAL;
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  *list = h.list.data();
  return static_cast<int>(h.list.size());
}

ASensor const* ASensorManager_getDefaultSensor(ASensorManager* manager, int type) {
  if (manager == nullptr) return nullptr;
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  return h.present(type) ? sensorOfType(type) : nullptr;
}

// Registers the queue's eventfd for input with the caller's ident, callback and data, so
// `pollOnce` reports the queue the way the caller chose. It takes a looper reference and adds the
// idle hook used by ordered replay.
ASensorEventQueue* ASensorManager_createEventQueue(ASensorManager* manager, ALooper* looper, int ident,
                                                   ALooper_callbackFunc callback, void* data) {
  if (manager == nullptr || looper == nullptr) return nullptr;
  ASensorEventQueue* q = new (std::nothrow) ASensorEventQueue();
  if (q == nullptr) return nullptr;
  q->core = std::make_shared<QueueCore>();
  q->core->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (q->core->fd < 0 || ALooper_addFd(looper, q->core->fd, ident, ALOOPER_EVENT_INPUT, callback, data) != 1) {
    if (q->core->fd >= 0) close(q->core->fd);
    delete q;
    return nullptr;
  }
  ALooper_acquire(looper);
  q->looper = looper;
  platform::LooperAddIdleHook(looper, idleHook, q->core.get());
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  h.queues.insert(q);
  return q;
}

// Removed from the hub first so the ordered feeder stops choosing it, then unregistered from the
// looper. Marking the core closed and notifying makes blocked offers and waits return; feeders
// still hold the core after the delete.
int ASensorManager_destroyEventQueue(ASensorManager* manager, ASensorEventQueue* queue) {
  if (manager == nullptr || queue == nullptr) return -EINVAL;
  {
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.mutex);
    if (h.queues.erase(queue) == 0) return -EINVAL;
  }
  platform::LooperRemoveIdleHook(queue->looper, idleHook, queue->core.get());
  ALooper_removeFd(queue->looper, queue->core->fd);
  ALooper_release(queue->looper);
  {
    std::lock_guard<std::mutex> g(queue->core->mutex);
    queue->core->closed = true;
    queue->core->events.clear();
    close(queue->core->fd);
    queue->core->fd = -1;
    queue->core->cv.notify_all();
  }
  delete queue;
  return 0;
}

// Locks the hub and then the queue. Enabling an already-enabled type returns 0 without starting
// another feeder.
int ASensorEventQueue_enableSensor(ASensorEventQueue* queue, ASensor const* sensor) {
  if (queue == nullptr || sensor == nullptr) return -EINVAL;
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  if (!h.present(sensor->type)) return -EINVAL;
  if (contains(h.config.failEnable, sensor->type)) return -EIO;
  {
    std::lock_guard<std::mutex> qg(queue->core->mutex);
    if (queue->core->enabled.count(sensor->type) != 0) return 0;
    queue->core->enabled.insert(sensor->type);
  }
  h.everEnabled.insert(sensor->type);
  h.cv.notify_all();
  // Ordered mode never starts per-queue feeders.
  if (h.config.ordered) {
    maybeStartOrdered(h);
    return 0;
  }
  auto it = h.replay.find(sensor->type);
  if (it != h.replay.end() && !it->second.empty()) {
    ++h.activeFeeders;
    // Each enabling queue gets its own copy of the events, replayed from the first.
    std::thread(runFeeder, queue->core, sensor->type, it->second, h.config.paced).detach();
  }
  return 0;
}

int ASensorEventQueue_disableSensor(ASensorEventQueue* queue, ASensor const* sensor) {
  if (queue == nullptr || sensor == nullptr) return -EINVAL;
  std::lock_guard<std::mutex> g(queue->core->mutex);
  // Only the queue changes; the notify lets its feeders see the disable and stop.
  if (queue->core->enabled.erase(sensor->type) == 0) return -EINVAL;
  queue->core->cv.notify_all();
  return 0;
}

// The rate itself is ignored; only the configured failure is reported.
int ASensorEventQueue_setEventRate(ASensorEventQueue* queue, ASensor const* sensor, int32_t usec) {
  if (queue == nullptr || sensor == nullptr || usec < 0) return -EINVAL;
  Hub& h = hub();
  std::lock_guard<std::mutex> g(h.mutex);
  if (contains(h.config.failRate, sensor->type)) return -EINVAL;
  return 0;
}

ssize_t ASensorEventQueue_getEvents(ASensorEventQueue* queue, ASensorEvent* events, size_t count) {
  if (queue == nullptr || events == nullptr) return -EINVAL;
  QueueCore& q = *queue->core;
  std::lock_guard<std::mutex> g(q.mutex);
  size_t n = 0;
  while (n < count && !q.events.empty()) {
    events[n++] = q.events.front();
    q.events.pop_front();
  }
  // The eventfd is drained only once the queue is empty, so leftover events keep it readable and
  // the next poll reports the queue again.
  if (q.events.empty() && q.fd >= 0) {
    uint64_t v;
    while (read(q.fd, &v, sizeof v) > 0) {
    }
  }
  // Marks the consumer busy until its next `pollOnce` runs the idle hook. The notify also wakes an
  // `offer` waiting for room.
  if (n > 0) q.consumerIdle = false;
  q.cv.notify_all();
  return static_cast<ssize_t>(n);
}

int ASensor_getType(ASensor const* sensor) { return sensor != nullptr ? sensor->type : -1; }
const char* ASensor_getName(ASensor const* sensor) { return sensor != nullptr ? sensor->name : nullptr; }
int ASensor_getMinDelay(ASensor const* sensor) { return sensor != nullptr ? sensor->minDelay : 0; }

}  // extern "C"
