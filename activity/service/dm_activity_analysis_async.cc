/*
 * Runs the activity engine from sensor events that arrive either from native sensor threads
 * through onSensorChanged or from PushSensor on the caller's thread; both roads meet in
 * handleEvent. handleEvent places each event on a time base anchored at the first event's
 * wall-clock time and latches gyroscope and pressure values. On each accelerometer event it pushes
 * the latched values into the resampler and drains the resampler into the engine. Each resampled
 * sample can yield a Fast and then a Precise result, and each result passes its type's change
 * filter before the user callback. The ksm lock serialises configuration and listener changes,
 * latchMutex_ guards the latched values and time base, and a thread-local marker lets methods
 * detect that they are running inside the callback.
 */
#include "activity/service/dm_activity_analysis_async.h"

#include <sys/time.h>

#include <cstring>

#include "platform/alloc.h"

namespace {

// Read by wallClock on whichever thread handles an event; null selects gettimeofday.
std::atomic<DMWallClock> g_clock{nullptr};
// Set by deliver for the length of the user callback. It is per thread, so a callback running on
// one sensor thread does not make Finalize or StopSensor refuse on another thread.
thread_local const DMActivityAnalysisAsyncImpl* t_delivering = nullptr;

// Seconds with microsecond resolution, e.g. tv_sec 1000 and tv_usec 250000 give 1000.25.
double wallClock() {
  DMWallClock c = g_clock.load();
  if (c != nullptr) return c();
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

// Gives results_ defined contents before the engine first writes them.
void initialResult(_DMResult& r) {
  std::memset(&r, 0, sizeof r);
  r.activity = kDMInitialActivity;
  r.type = 2;
}

}  // namespace

void DMSetWallClockForTesting(DMWallClock clock) { g_clock.store(clock); }

// ---- result-change filter ----

std::int32_t DMActivityAnalysisCallbackUtil::callback(int code) {
  // Codes whose top nibble is not 2 are never delivered and leave lastCode and delivered
  // unchanged.
  if (((static_cast<std::uint32_t>(code) >> 28) & 0xF) != 2) return 0;
  const std::int32_t changed = callback_version2(code, lastCode, delivered);
  // Only delivered codes are remembered, so each code is compared with the last one the callback
  // saw, not with the last one computed.
  if (changed) {
    lastCode = code;
    delivered = true;
  }
  return changed;
}

std::int32_t DMActivityAnalysisCallbackUtil::callback_version2(int code, int last, bool delivered) {
  if (code == last) return 0;
  // Until something has been delivered, the initial code is held back, so a fresh or reset filter
  // does not report the starting value.
  if (!delivered && code == kDMInitialActivity) return 0;
  const int state = (code >> 22) & 3, lastState = (last >> 22) & 3;
  // A change of carrying state (bits 22-23) always counts, whatever the number and detail.
  if (state != lastState) return 1;
  // In states 2 and 3, number and detail changes are ignored; only a later state change is
  // delivered.
  if (state == 2 || state == 3) return 0;
  const int number = code & 0x3F, lastNumber = last & 0x3F;
  if (number != lastNumber) return 1;
  // For numbers 0, 15 and 16 a detail change alone counts: last 0x20400100 (state 1, detail 1,
  // number 0) against code 0x20400200 (detail 2) gives 1. The same detail change for any other
  // number gives 0.
  if (number == 0 || number == 15 || number == 16) return ((code >> 8) & 0xF) != ((last >> 8) & 0xF) ? 1 : 0;
  return 0;
}

// ---- front end ----

std::int32_t DMActivityAnalysisAsyncInterface::createInstance(DMActivityAnalysisAsyncInterface** out) {
  if (out == nullptr) return -1;
  DMActivityAnalysisAsyncImpl* impl = platform::New<DMActivityAnalysisAsyncImpl>();
  // A front end whose lock could not be allocated is freed and reported as a failure. Every
  // instance handed out therefore has lock_ set, and SetConfig and the sensor methods rely on
  // that.
  if (impl != nullptr && !impl->hasLock()) {
    delete impl;
    impl = nullptr;
  }
  *out = impl;
  return impl != nullptr ? 0 : -1;
}

DMActivityAnalysisAsyncImpl::DMActivityAnalysisAsyncImpl() {
  std::memset(&param_, 0, sizeof param_);
  std::memset(&latched_, 0, sizeof latched_);
  std::memset(&sample_, 0, sizeof sample_);
  initialResult(results_[0]);
  initialResult(results_[1]);
  lock_ = platform::New<ksm_Mutex>();
  if (lock_ != nullptr) lock_->Create();
}

DMActivityAnalysisAsyncImpl::~DMActivityAnalysisAsyncImpl() {
  // Finalize stops the sensor threads before the engine and resampler they use are freed, and
  // before the lock is destroyed below.
  Finalize();
  if (lock_ != nullptr) {
    lock_->Destroy();
    delete lock_;
  }
}

bool DMActivityAnalysisAsyncImpl::deliveringOnThisThread() const { return t_delivering == this; }

void DMActivityAnalysisAsyncImpl::dropService() {
  // The exchange lets only one caller take and delete the service; later loads of sensorService_
  // see null.
  NativeSensorServiceIntrfc* s = sensorService_.exchange(nullptr);
  delete s;  // stops and joins every sensor thread
  listenerCount_.store(0);
}

std::int32_t DMActivityAnalysisAsyncImpl::Initialize(DMResultCallback callback, void* user) {
  if (deliveringOnThisThread()) return -1;
  // Re-initialising first releases any previous service, engine and resampler.
  Finalize();
  DMActivityAnalysisInterface* engine = nullptr;
  // If the engine cannot be created, engine_ stays null and Initialize still returns 0; the
  // methods that check engine_ then answer -1.
  if (DMActivityAnalysisInterface::createInstance(&engine) == 0) {
    engine->Initialize();
    engine_ = engine;
  }
  resampler_ = platform::New<aml::amResamp>();
  if (resampler_ != nullptr) resampler_->Initialize(4, 0.0f);
  callback_ = callback;
  user_ = user;
  return 0;
}

std::int32_t DMActivityAnalysisAsyncImpl::Finalize() {
  if (deliveringOnThisThread()) return -1;
  dropService();
  if (engine_ != nullptr) {
    engine_->Finalize();
    delete engine_;
    engine_ = nullptr;
  }
  if (resampler_ != nullptr) {
    resampler_->Finalize();
    delete resampler_;
    resampler_ = nullptr;
  }
  return 0;
}

std::int32_t DMActivityAnalysisAsyncImpl::SetConfig(_DMConfig config, bool enable, _DMParam& param,
                                                    bool useNativeSensors) {
  if (engine_ == nullptr) return -1;
  if (!lock_->Lock()) return -1;
  if (listenerCount_.load() != 0) {
    // Listening: nothing changes, the service included.
    lock_->Unlock();
    return -2;
  }
  // Enabling with native sensors creates the service once. Enabling without them leaves any
  // existing service in place, and disabling drops it.
  if (enable && useNativeSensors) {
    if (sensorService_.load() == nullptr) sensorService_.store(NativeSensorServiceIntrfc::CreateInstance());
  } else if (!enable) {
    dropService();
  }
  NativeSensorServiceIntrfc* service = sensorService_.load();
  // Sensors the device lacks are cleared from the config before the engine sees it.
  if (useNativeSensors && service != nullptr) {
    if (!service->hasSensorType(ASENSOR_TYPE_ACCELEROMETER)) config.use_accel = false;
    if (!service->hasSensorType(ASENSOR_TYPE_GYROSCOPE)) config.use_gyro = false;
    if (!service->hasSensorType(ASENSOR_TYPE_PRESSURE)) config.use_atmo = false;
  }
  const std::int32_t r = engine_->SetConfig(config, enable, param);
  // The engine may fill param. This copy decides which sensors StartSensor and StopSensor register
  // and which types handleEvent asks for results.
  param_ = param;
  lock_->Unlock();
  return r;
}

std::int32_t DMActivityAnalysisAsyncImpl::StartSensor(int delayCode) {
  if (engine_ == nullptr) return -1;
  NativeSensorServiceIntrfc* service = sensorService_.load();
  if (service == nullptr) return -3;
  if (delayCode < 0) return -2;
  if (!lock_->Lock()) return -1;
  bool acc = false, gyro = false, atmo = false;
  // A sensor is registered when any enabled type uses it.
  for (const _DMAnalysisInfo& i : param_.info) {
    if (!i.enable) continue;
    acc = acc || i.using_accel;
    gyro = gyro || i.using_gyro;
    atmo = atmo || i.using_atmo;
  }
  if (listenerCount_.load() == 0) {
    // While a listener runs, its thread uses the filters and the time base.
    for (DMActivityAnalysisCallbackUtil& f : filters_) {
      f.InitLastCallBack();
      f.InitCallBackFlag();
    }
    std::lock_guard<std::mutex> g(latchMutex_);
    // The reset anchor makes the next event with a nonzero stamp set a new time base.
    firstTimestamp_ = -1;
    timeBase_ = -1.0;
  }
  std::int32_t last = 0;
  const struct {
    bool wanted;
    int type;
  } order[3] = {{acc, ASENSOR_TYPE_ACCELEROMETER}, {gyro, ASENSOR_TYPE_GYROSCOPE}, {atmo, ASENSOR_TYPE_PRESSURE}};
  for (const auto& o : order) {
    if (!o.wanted) continue;
    // Each non-negative return sets the listener count, and a failing registration leaves the
    // count unchanged. Only the last registration decides the result, so StartSensor returns 0
    // when no sensor is wanted.
    last = service->registerListener(o.type, onSensorChanged, delayCode, this);
    setListenerCount(last);
  }
  lock_->Unlock();
  return last < 0 ? -1 : 0;
}

std::int32_t DMActivityAnalysisAsyncImpl::StopSensor() {
  if (engine_ == nullptr) return -1;
  NativeSensorServiceIntrfc* service = sensorService_.load();
  if (service == nullptr) return -3;
  if (deliveringOnThisThread()) return -1;
  if (!lock_->Lock()) return -1;
  bool acc = false, gyro = false, atmo = false;
  for (const _DMAnalysisInfo& i : param_.info) {
    if (!i.enable) continue;
    acc = acc || i.using_accel;
    gyro = gyro || i.using_gyro;
    atmo = atmo || i.using_atmo;
  }
  std::int32_t last = 0;
  const struct {
    bool wanted;
    int type;
  } order[3] = {{acc, ASENSOR_TYPE_ACCELEROMETER}, {gyro, ASENSOR_TYPE_GYROSCOPE}, {atmo, ASENSOR_TYPE_PRESSURE}};
  for (const auto& o : order) {
    if (!o.wanted) continue;
    // Listeners are removed in the same sensor order that StartSensor used.
    last = service->unregisterListener(o.type, onSensorChanged);
    setListenerCount(last);
  }
  lock_->Unlock();
  return last < 0 ? -1 : 0;
}

std::int32_t DMActivityAnalysisAsyncImpl::PushSensor(_DMSensorEvent event) {
  if (engine_ == nullptr) return -1;
  // Refused while a native service exists, so events never arrive from both the service threads
  // and the caller.
  if (sensorService_.load() != nullptr) return -3;
  ASensorEvent e;
  std::memset(&e, 0, sizeof e);
  e.version = sizeof e;
  e.type = event.type;
  e.timestamp = event.timestamp;
  // All 16 values are copied; alignSensorData reads only the first three, or only the first for
  // pressure.
  std::memcpy(e.data, event.values, sizeof event.values);
  // Runs handleEvent on the caller's thread, so any callback fires on that thread.
  return onSensorChanged(&e, event.timestamp, this);
}

std::int32_t DMActivityAnalysisAsyncImpl::GetVersion(int* version) {
  if (engine_ == nullptr) return -1;
  return engine_->GetVersion(version);
}

std::int32_t DMActivityAnalysisAsyncImpl::Debug() { return engine_ != nullptr ? engine_->Debug() : 0; }

std::int32_t DMActivityAnalysisAsyncImpl::alignSensorData(const ASensorEvent* event, double time,
                                                          _DMSensor& latched) {
  // Only an accelerometer event returns 0 and releases a sample. Gyroscope and pressure values are
  // latched and answered with -11, and they ride along with the next accelerometer event.
  switch (event->type) {
    case ASENSOR_TYPE_ACCELEROMETER:
      std::memcpy(latched.acc, event->data, sizeof latched.acc);
      // The sample time is taken only from accelerometer events; pressure events never move it.
      latched.time = time;
      return 0;
    case ASENSOR_TYPE_GYROSCOPE:
      std::memcpy(latched.gyro, event->data, sizeof latched.gyro);
      return -11;
    case ASENSOR_TYPE_PRESSURE:
      latched.atmo = event->data[0];
      return -11;
    default:
      return -11;
  }
}

std::int32_t DMActivityAnalysisAsyncImpl::onSensorChanged(ASensorEvent* event, std::int64_t timestamp, void* user) {
  if (event == nullptr || user == nullptr) return 0;
  return static_cast<DMActivityAnalysisAsyncImpl*>(user)->handleEvent(event, timestamp);
}

std::int32_t DMActivityAnalysisAsyncImpl::handleEvent(const ASensorEvent* event, std::int64_t timestamp) {
  float channels[4];
  double time;
  {
    std::lock_guard<std::mutex> g(latchMutex_);
    // The first event with a nonzero stamp anchors the base. For example, wall clock 1000.0 s at
    // stamp 5e9 ns, followed by a stamp of 5.5e9 ns, gives a time of 1000.5.
    if (timeBase_ < 0.0) {
      // A zero stamp before anchoring is dropped.
      if (timestamp == 0) return 0;
      timeBase_ = wallClock();
      firstTimestamp_ = timestamp;
    }
    // The difference wraps in 64 bits instead of overflowing.
    const std::int64_t delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(timestamp) -
                                                         static_cast<std::uint64_t>(firstTimestamp_));
    const double t = timeBase_ + static_cast<double>(delta) * 1e-9;
    const std::int32_t r = alignSensorData(event, t, latched_);
    // -11 means a value was latched without releasing a sample, and it is turned into 0.
    if (r == -11) return 0;
    if (r != 0) return r;
    // The values are copied while the mutex is held, so the resampler works on a consistent
    // snapshot after the mutex is released.
    channels[0] = latched_.acc[0];
    channels[1] = latched_.acc[1];
    channels[2] = latched_.acc[2];
    channels[3] = latched_.atmo;
    time = latched_.time;
  }
  if (resampler_ == nullptr) return -1;
  resampler_->PushSampData(channels, time);
  // Drains every sample the resampler has ready. The loop leaves only through a negative return
  // from PopSampData or from the engine, and that value becomes the result.
  for (;;) {
    float out[4];
    double t2 = 0.0;
    std::int32_t r = resampler_->PopSampData(out, t2);
    if (r < 0) return r;
    sample_.time = t2;
    sample_.acc[0] = out[0];
    sample_.acc[1] = out[1];
    sample_.acc[2] = out[2];
    sample_.atmo = out[3];
    // sample_.gyro is never written: the engine always sees a zero gyroscope.
    r = engine_->PushSensor(&sample_);
    if (r < 0) return r;
    // 1 means the engine reset the library's history. The filters of enabled types then restart,
    // so the next result is judged as if nothing had been delivered.
    if (r == 1) {
      for (int type = 0; type < 2; ++type) {
        if (!param_.info[type].enable) continue;
        filters_[type].InitCallBackFlag();
        filters_[type].InitLastCallBack();
      }
    }
    if (param_.info[DMRcg_Fast].enable) {
      // If the Fast result is not ready, the loop moves to the next resampled sample without
      // asking for the Precise result.
      if (engine_->GetResult(DMRcg_Fast, results_[DMRcg_Fast]) != 0) continue;
      deliver(DMRcg_Fast);
    }
    if (param_.info[DMRcg_Precise].enable) {
      if (engine_->GetResult(DMRcg_Precise, results_[DMRcg_Precise]) != 0) continue;
      deliver(DMRcg_Precise);
    }
  }
}

void DMActivityAnalysisAsyncImpl::deliver(int type) {
  // The filter runs before callback_ is checked, so it records the code as delivered even when no
  // callback is set.
  if (filters_[type].callback(results_[type].activity) != 1 || callback_ == nullptr) return;
  // The previous marker is restored afterwards, so nested deliveries of different front ends on
  // one thread unwind correctly.
  const DMActivityAnalysisAsyncImpl* outer = t_delivering;
  t_delivering = this;
  callback_(user_, results_[type]);
  t_delivering = outer;
}
