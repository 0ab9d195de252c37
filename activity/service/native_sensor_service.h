// Delivers platform sensor events to up to three listeners without going through
// Java. Each registered listener gets its own thread with its own event loop and
// queue for one sensor type, and its callback runs there for every event.
//
// Results: a non-negative number is the count of registered listeners after the call;
// -1 sensor type not present (register) or registration not found (unregister); -16
// (type, callback) already registered or no free slot; -22 invalid registration or the
// thread failed to start (the slot is then cleared again).
//
// Delay codes: 0, 1, 2, 3 give 0, 20000, 60000, 200000 us; any other value is the
// interval itself in microseconds.
#pragma once

#include <android/looper.h>
#include <android/sensor.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

typedef std::int32_t (*NativeSensorCallback)(ASensorEvent* event, std::int64_t timestamp, void* user);

class ListenerInfo {
 public:
  virtual ~ListenerInfo() = default;
  int registerListener(int type, NativeSensorCallback callback, int delayCode, void* user);
  int unregisterListener();
  bool isRegistered() const { return registered_; }
  bool equals(int type, NativeSensorCallback callback) const { return type_ == type && callback_ == callback; }
  NativeSensorCallback callbackRef() const { return callback_; }
  int typeRef() const { return type_; }
  void* userRef() const { return user_; }
  int intervalRef() const { return interval_; }

  static int intervalOf(int delayCode);

 private:
  bool registered_ = false;
  int type_ = 0;
  NativeSensorCallback callback_ = nullptr;
  int interval_ = 0;
  void* user_ = nullptr;
};

struct NativeSensorThreadInfo {
  ListenerInfo listener;
  bool running = false;
  std::atomic<bool> stopRequested{false};
  ASensor const* sensor = nullptr;
  pthread_t thread{};
  // Published by the loop thread, which takes a reference on it first; the controlling
  // thread drops that reference after the join.
  std::atomic<ALooper*> looper{nullptr};
};

class NativeSensorServiceIntrfc {
 public:
  virtual ~NativeSensorServiceIntrfc() = default;
  // A new service, or null when it cannot be allocated or its mutex set up.
  static NativeSensorServiceIntrfc* CreateInstance();

  virtual std::int32_t registerListener(int type, NativeSensorCallback callback, int delayCode, void* user) = 0;
  virtual std::int32_t unregisterListener(int type, NativeSensorCallback callback) = 0;
  // Writes "1.1.0.1.13080" and two zero bytes (15 bytes); 22 (errno EINVAL) for null.
  virtual std::int32_t GetVersion(char* out) = 0;
  virtual std::int32_t hasSensorType(int type) = 0;
};

class NativeSensorService : public NativeSensorServiceIntrfc {
 public:
  NativeSensorService();
  ~NativeSensorService() override;
  bool ready() const { return mutexReady_; }

  std::int32_t registerListener(int type, NativeSensorCallback callback, int delayCode, void* user) override;
  std::int32_t unregisterListener(int type, NativeSensorCallback callback) override;
  std::int32_t GetVersion(char* out) override;
  std::int32_t hasSensorType(int type) override;

  std::int32_t listSensors(ASensorList& list);
  std::int32_t getActiveListenerNum() const;
  // For tests: the slot that holds a registration.
  const NativeSensorThreadInfo& slot(int i) const { return slots_[i]; }

 private:
  void __Lock() { pthread_mutex_lock(&mutex_); }
  void __Unlock() { pthread_mutex_unlock(&mutex_); }
  std::int32_t __registerListener(int type, NativeSensorCallback callback, int delayCode, void* user);
  std::int32_t __unregisterListener(int type, NativeSensorCallback callback);
  std::int32_t startListening(NativeSensorThreadInfo& slot);
  void stopListening(NativeSensorThreadInfo& slot);
  std::int32_t stopAll();
  static void* sensor_event_loop(void* arg);
  static int get_sensor_events(int fd, int events, void* data);

  pthread_mutex_t mutex_;
  bool mutexReady_ = false;
  NativeSensorThreadInfo slots_[3];
};
