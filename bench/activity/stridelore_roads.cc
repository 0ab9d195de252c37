// An hour of 100 Hz phone motion through both roads of the activity service: CPU per
// event when pushed (as from Java) and when replayed flat out by the sensor hub to the
// native sensor threads, and, on a paced stretch, the latency from an event's due time
// to the end of its delivery (and to each result callback).
//
//   stridelore_roads [minutes=60] [paced-seconds=60] [csv-out]
// Writes the trace as CSV (t,ax,ay,az,gx,gy,gz,p) when csv-out is given, for the
// Python prototype (stridelore_prototype.py) to read the same input.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "activity/service/dm_activity_analysis_async.h"
#include "activity/service/native_sensor_service.h"
#include "platform/sensor_hub.h"
#include "tools/activity/motion_trace.h"
#include "tools/activity/scenarios.h"

namespace {

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double monoSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Tagged {
  int type;
  platform::HubEvent e;
};

std::atomic<long> g_results{0};
void CountResult(void*, _DMResult&) { g_results.fetch_add(1); }

void configure(DMActivityAnalysisAsyncImpl& fe, bool native) {
  _DMParam p;
  fe.SetConfig(_DMConfig{0, true, true, true, true, true}, true, p, native);
  fe.SetConfig(_DMConfig{1, true, true, true, true, true}, true, p, native);
}

void load(const std::vector<Tagged>& events) {
  for (int type : {1, 4, 6}) {
    std::vector<platform::HubEvent> list;
    for (const Tagged& t : events)
      if (t.type == type) list.push_back(t.e);
    platform::SensorHub::SetEvents(type, list);
  }
}

// Paced latency: the service's listener wrapped so that each event's delivery time is
// compared with its due time on the replay clock.
struct Latency {
  double start = 0;
  std::int64_t firstStamp = 0;
  DMActivityAnalysisAsyncImpl* fe = nullptr;
  std::mutex mutex;
  std::vector<double> perEvent, perResult;
} g_lat;
thread_local double t_due = 0;

// Accelerometer events only (they carry the results); the replay clock is pinned to
// the arrival of the first one, whose queue was empty.
std::int32_t Timed(ASensorEvent* e, std::int64_t ts, void*) {
  const double arrival = monoSeconds();
  if (e->type != ASENSOR_TYPE_ACCELEROMETER) return DMActivityAnalysisAsyncImpl::onSensorChanged(e, ts, g_lat.fe);
  if (g_lat.start == 0) {
    g_lat.start = arrival;
    g_lat.firstStamp = ts;
  }
  t_due = g_lat.start + (ts - g_lat.firstStamp) * 1e-9;
  const std::int32_t r = DMActivityAnalysisAsyncImpl::onSensorChanged(e, ts, g_lat.fe);
  const double now = monoSeconds();
  std::lock_guard<std::mutex> g(g_lat.mutex);
  g_lat.perEvent.push_back(now - t_due);
  return r;
}
void TimedResult(void*, _DMResult&) {
  const double now = monoSeconds();
  std::lock_guard<std::mutex> g(g_lat.mutex);
  g_lat.perResult.push_back(now - t_due);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
  const double pacedSeconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  motion_trace::Config c;
  c.seed = 38;
  c.rate = 100.0;
  motion_trace::MakeScenario("day", 0, &c);  // 193 s of mixed activity, repeated
  std::vector<motion_trace::Segment> day = c.segments;
  double total = 0;
  c.segments.clear();
  while (total < minutes * 60) {
    for (const motion_trace::Segment& s : day) {
      c.segments.push_back(s);
      total += s.duration;
    }
  }
  const motion_trace::Trace trace = motion_trace::Generate(c);
  if (argc > 3 && !motion_trace::WriteTrace(trace, argv[3])) return 1;

  std::vector<Tagged> events;
  double nextPressure = trace.events.front().t;
  for (const motion_trace::Event& e : trace.events) {
    const std::int64_t ns = std::llround(e.t * 1e9);
    while (nextPressure <= e.t) {
      events.push_back(Tagged{6, {std::llround(nextPressure * 1e9), {e.pressure, 0, 0}}});
      nextPressure += 0.1;
    }
    events.push_back(Tagged{1, {ns, {e.acc[0], e.acc[1], e.acc[2]}}});
    events.push_back(Tagged{4, {ns, {e.gyro[0], e.gyro[1], e.gyro[2]}}});
  }
  std::stable_sort(events.begin(), events.end(), [](const Tagged& a, const Tagged& b) {
    return a.e.timestamp != b.e.timestamp ? a.e.timestamp < b.e.timestamp : a.type < b.type;
  });
  const double traceSeconds = trace.events.back().t - trace.events.front().t;
  std::printf("trace: %.0f s, %zu accelerometer events, %zu events in all\n", traceSeconds, trace.events.size(),
              events.size());

  {  // pushed road
    DMActivityAnalysisAsyncImpl fe;
    fe.Initialize(CountResult, nullptr);
    configure(fe, false);
    const double c0 = cpuSeconds();
    for (const Tagged& t : events) {
      _DMSensorEvent e{};
      e.timestamp = t.e.timestamp;
      e.type = t.type;
      std::copy(t.e.values, t.e.values + 3, e.values);
      fe.PushSensor(e);
    }
    const double cpu = cpuSeconds() - c0;
    std::printf("pushed road: %.3f s CPU, %.2f us per event, %.2f us per accelerometer event, %ld results\n", cpu,
                cpu / events.size() * 1e6, cpu / trace.events.size() * 1e6, g_results.load());
  }
  {  // native road, flat out, three sensor threads
    g_results = 0;
    platform::HubConfig hub;
    hub.paced = false;
    platform::SensorHub::Configure(hub);
    load(events);
    DMActivityAnalysisAsyncImpl fe;
    fe.Initialize(CountResult, nullptr);
    configure(fe, true);
    const double c0 = cpuSeconds();
    fe.StartSensor(0);
    platform::SensorHub::WaitReplayDone(3600 * 1000);
    // Let the sensor threads drain their queues.
    std::uint64_t was = 0;
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::uint64_t now = g_results.load();
      if (now == was) break;
      was = now;
    }
    fe.StopSensor();
    const double cpu = cpuSeconds() - c0;
    std::printf("native road (hub flat out, stand-in included): %.3f s CPU, %.2f us per event, %ld results\n", cpu,
                cpu / events.size() * 1e6, g_results.load());
  }
  if (pacedSeconds > 0) {  // paced latency
    std::vector<Tagged> head;
    const std::int64_t limit = events.front().e.timestamp + static_cast<std::int64_t>(pacedSeconds * 1e9);
    for (const Tagged& t : events)
      if (t.e.timestamp < limit) head.push_back(t);
    platform::HubConfig hub;
    platform::SensorHub::Configure(hub);
    load(head);
    DMActivityAnalysisAsyncImpl fe;
    fe.Initialize(TimedResult, nullptr);
    configure(fe, false);
    g_lat.fe = &fe;
    NativeSensorServiceIntrfc* service = NativeSensorServiceIntrfc::CreateInstance();
    for (int type : {1, 4, 6}) service->registerListener(type, Timed, 0, &fe);
    platform::SensorHub::WaitReplayDone(static_cast<int>(pacedSeconds * 2000 + 10000));
    delete service;
    std::printf("paced %.0f s: accelerometer event: due to delivered median %.1f us, p99 %.1f us; result callback latency "
                "median %.1f us, p99 %.1f us (%zu results)\n",
                pacedSeconds, percentile(g_lat.perEvent, 0.5) * 1e6, percentile(g_lat.perEvent, 0.99) * 1e6,
                percentile(g_lat.perResult, 0.5) * 1e6, percentile(g_lat.perResult, 0.99) * 1e6,
                g_lat.perResult.size());
  }
  return 0;
}
