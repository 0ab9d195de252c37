// The asynchronous front end of the activity service. Sensor events come either from
// the native sensor service (one thread per sensor) or from Java through PushSensor;
// the two roads exclude each other. Each accelerometer event is put on a wall-clock
// time base, resampled with the newest pressure to 16 Hz, and every resampled sample
// drives the engine; the Fast and then the Precise result pass a change filter, and
// the changes reach the callback on the thread that delivered the event.
//
// Results: SetConfig gives the engine's result, -1 without engine or when the lock
// gives up, -2 while native listeners are active; PushSensor -1 without engine, -3
// while a native service exists; StartSensor/StopSensor 0, -1 without engine, lock
// or when the deciding (last) registration fails, -2 for a negative delay code
// (StartSensor), -3 without service. StopSensor and Finalize called from inside the
// callback answer -1 and change nothing (the delivering thread still runs the
// engine and would have to join itself).
#pragma once

#include <android/sensor.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "activity/aml/am_resamp.h"
#include "activity/service/dm_activity_analysis.h"
#include "activity/service/dm_types.h"
#include "activity/service/native_sensor_service.h"
#include "foundation/ksm_mutex.h"

typedef void (*DMResultCallback)(void* user, _DMResult& result);

class DMActivityAnalysisCallbackUtil {
 public:
  virtual ~DMActivityAnalysisCallbackUtil() = default;
  // 1 when `code` is to be delivered (and then remembered), else 0.
  std::int32_t callback(int code);
  static std::int32_t callback_version2(int code, int last, bool delivered);
  std::int32_t InitLastCallBack() {
    lastCode = kDMInitialActivity;
    return 0;
  }
  std::int32_t InitCallBackFlag() {
    delivered = false;
    return 0;
  }

  std::int32_t lastCode = kDMInitialActivity;
  bool delivered = false;
};

class DMActivityAnalysisAsyncInterface {
 public:
  virtual ~DMActivityAnalysisAsyncInterface() = default;
  // 0 with *out = a new front end; -1 and *out = null when it cannot be allocated.
  static std::int32_t createInstance(DMActivityAnalysisAsyncInterface** out);

  virtual std::int32_t Initialize(DMResultCallback callback, void* user) = 0;
  virtual std::int32_t SetConfig(_DMConfig config, bool enable, _DMParam& param, bool useNativeSensors) = 0;
  virtual std::int32_t PushSensor(_DMSensorEvent event) = 0;
  virtual std::int32_t StartSensor(int delayCode) = 0;
  virtual std::int32_t StopSensor() = 0;
  virtual std::int32_t Finalize() = 0;
  virtual std::int32_t GetVersion(int* version) = 0;
  virtual std::int32_t Debug() = 0;
};

class DMActivityAnalysisAsyncImpl : public DMActivityAnalysisAsyncInterface {
 public:
  DMActivityAnalysisAsyncImpl();
  ~DMActivityAnalysisAsyncImpl() override;
  bool hasLock() const { return lock_ != nullptr; }

  std::int32_t Initialize(DMResultCallback callback, void* user) override;
  std::int32_t SetConfig(_DMConfig config, bool enable, _DMParam& param, bool useNativeSensors) override;
  std::int32_t PushSensor(_DMSensorEvent event) override;
  std::int32_t StartSensor(int delayCode) override;
  std::int32_t StopSensor() override;
  std::int32_t Finalize() override;
  std::int32_t GetVersion(int* version) override;
  std::int32_t Debug() override;

  static std::int32_t onSensorChanged(ASensorEvent* event, std::int64_t timestamp, void* user);
  static std::int32_t alignSensorData(const ASensorEvent* event, double time, _DMSensor& latched);

  // True while the calling thread is inside this front end's callback.
  bool deliveringOnThisThread() const;
  int listenerCount() const { return listenerCount_.load(); }
  bool hasSensorService() const { return sensorService_.load() != nullptr; }
  ksm_Mutex* lockForTesting() { return lock_; }

 private:
  std::int32_t handleEvent(const ASensorEvent* event, std::int64_t timestamp);
  void deliver(int type);
  void setListenerCount(std::int32_t r) {
    if (r >= 0) listenerCount_.store(r);
  }
  void dropService();

  DMActivityAnalysisInterface* engine_ = nullptr;
  std::atomic<NativeSensorServiceIntrfc*> sensorService_{nullptr};
  aml::amResamp* resampler_ = nullptr;
  _DMParam param_;
  _DMSensor latched_;
  _DMSensor sample_;
  _DMResult results_[2];
  DMActivityAnalysisCallbackUtil filters_[2];
  DMResultCallback callback_ = nullptr;
  std::atomic<std::int32_t> listenerCount_{0};
  void* user_ = nullptr;
  ksm_Mutex* lock_ = nullptr;
  double timeBase_ = -1.0;
  std::int64_t firstTimestamp_ = -1;
  // Guards the latched values and the time base, shared by up to three sensor threads.
  std::mutex latchMutex_;
};

// Test seam: the wall clock (seconds) that sets the time base; null restores the real
// one.
typedef double (*DMWallClock)();
void DMSetWallClockForTesting(DMWallClock clock);
