/*
 * Runs each registered sensor listener on its own thread. Registration takes a free slot out of
 * three, records the listener there and starts a thread that prepares a looper, creates an event
 * queue for the slot's sensor and polls it, calling the listener's callback for each event it
 * reads. The public register and unregister calls hold the service mutex around their private
 * versions. The controlling thread and the loop thread share the slot's stop flag and looper
 * pointer. The loop reads the callback and user pointer once, before its first poll, and takes the
 * sensor and interval from the slot when it starts. Stopping sets the flag, wakes the looper,
 * joins the thread and then drops the looper reference the thread took.
 */
#include "activity/service/native_sensor_service.h"

#include <errno.h>

#include <cstring>

#include "platform/alloc.h"

namespace {
constexpr int kQueueIdent = -2;
const char kVersion[] = "1.1.0.1.13080";
}  // namespace

// Negative codes also pass through unchanged, for example -5 gives -5, and startListening then
// refuses them with -EINVAL.
int ListenerInfo::intervalOf(int delayCode) {
  switch (delayCode) {
    case 0: return 0;
    case 1: return 20000;
    case 2: return 60000;
    case 3: return 200000;
    default: return delayCode;
  }
}

int ListenerInfo::registerListener(int type, NativeSensorCallback callback, int delayCode, void* user) {
  type_ = type;
  callback_ = callback;
  interval_ = intervalOf(delayCode);
  user_ = user;
  registered_ = true;
  return 0;
}

int ListenerInfo::unregisterListener() {
  registered_ = false;
  type_ = 0;
  callback_ = nullptr;
  interval_ = 0;
  user_ = nullptr;
  return 0;
}

NativeSensorServiceIntrfc* NativeSensorServiceIntrfc::CreateInstance() {
  NativeSensorService* s = platform::New<NativeSensorService>();
  // platform::New can give null when allocation fails; an object whose mutex did not initialise is
  // deleted, so callers get either a usable service or null.
  if (s != nullptr && !s->ready()) {
    delete s;
    s = nullptr;
  }
  return s;
}

NativeSensorService::NativeSensorService() { mutexReady_ = pthread_mutex_init(&mutex_, nullptr) == 0; }

NativeSensorService::~NativeSensorService() {
  // Every loop thread is joined before the mutex is destroyed; this runs without taking the mutex.
  stopAll();
  if (mutexReady_) pthread_mutex_destroy(&mutex_);
}

std::int32_t NativeSensorService::registerListener(int type, NativeSensorCallback callback, int delayCode,
                                                   void* user) {
  __Lock();
  const std::int32_t r = __registerListener(type, callback, delayCode, user);
  __Unlock();
  return r;
}

std::int32_t NativeSensorService::unregisterListener(int type, NativeSensorCallback callback) {
  __Lock();
  const std::int32_t r = __unregisterListener(type, callback);
  __Unlock();
  return r;
}

std::int32_t NativeSensorService::__registerListener(int type, NativeSensorCallback callback, int delayCode,
                                                     void* user) {
  // hasSensorType lists the sensors on each call, so a type the device lacks is refused before any
  // slot changes.
  if (hasSensorType(type) == 0) return -1;
  NativeSensorThreadInfo* chosen = nullptr;
  for (NativeSensorThreadInfo& s : slots_) {
    // The same registration anywhere is refused, not only before the first free slot:
    // two threads would otherwise run the callback for every event.
    if (s.listener.isRegistered()) {
      if (s.listener.equals(type, callback)) return -EBUSY;
    } else if (chosen == nullptr) {
      chosen = &s;
    }
  }
  if (chosen == nullptr) return -EBUSY;
  chosen->listener.registerListener(type, callback, delayCode, user);
  // A free slot whose thread is still marked running is reused without starting a second thread.
  if (chosen->running) return getActiveListenerNum();
  const std::int32_t r = startListening(*chosen);
  if (r < 0) {
    // A thread that failed to start leaves the slot unregistered, so the count stays as it was.
    chosen->listener.unregisterListener();
    return r;
  }
  return getActiveListenerNum();
}

std::int32_t NativeSensorService::__unregisterListener(int type, NativeSensorCallback callback) {
  for (NativeSensorThreadInfo& s : slots_) {
    if (s.listener.isRegistered() && s.listener.equals(type, callback)) {
      stopListening(s);
      s.listener.unregisterListener();
      return getActiveListenerNum();
    }
  }
  return -1;
}

std::int32_t NativeSensorService::startListening(NativeSensorThreadInfo& slot) {
  const ListenerInfo& l = slot.listener;
  // A null user pointer is refused here, so every registration must pass a non-null user.
  if (l.typeRef() < 0 || l.intervalRef() < 0 || l.callbackRef() == nullptr || l.userRef() == nullptr)
    return -EINVAL;
  slot.sensor = ASensorManager_getDefaultSensor(ASensorManager_getInstance(), l.typeRef());
  slot.stopRequested.store(false);
  slot.looper.store(nullptr);
  // Set before the thread exists so that stopListening, which joins only running slots, sees it;
  // it is reset if pthread_create fails.
  slot.running = true;
  if (pthread_create(&slot.thread, nullptr, sensor_event_loop, &slot) != 0) {
    slot.running = false;
    return -EINVAL;
  }
  return 0;
}

void NativeSensorService::stopListening(NativeSensorThreadInfo& slot) {
  if (!slot.running) return;
  // The loop checks stopRequested before every poll; once it has published its loop,
  // the wake ends a poll that is already blocked.
  slot.stopRequested.store(true);
  ALooper* l = slot.looper.load();
  if (l != nullptr) ALooper_wake(l);
  pthread_join(slot.thread, nullptr);
  slot.running = false;
  // The reference is dropped only after the join, so the loop thread can never use a released
  // looper; when the thread ended before publishing one, the pointer is null and nothing is
  // released.
  l = slot.looper.exchange(nullptr);
  if (l != nullptr) ALooper_release(l);
}

std::int32_t NativeSensorService::stopAll() {
  for (NativeSensorThreadInfo& s : slots_) {
    if (s.listener.isRegistered()) {
      stopListening(s);
      s.listener.unregisterListener();
    }
  }
  return 0;
}

// Returning 1 keeps the queue's callback registered; events are read in the loop after pollOnce
// reports the callback.
int NativeSensorService::get_sensor_events(int, int, void*) { return 1; }

void* NativeSensorService::sensor_event_loop(void* arg) {
  NativeSensorThreadInfo& slot = *static_cast<NativeSensorThreadInfo*>(arg);
  ALooper* looper = ALooper_prepare(ALOOPER_PREPARE_ALLOW_NON_CALLBACKS);
  if (looper == nullptr) return nullptr;
  // This reference is what keeps the looper alive for stopListening's ALooper_wake after this
  // thread has exited.
  ALooper_acquire(looper);
  slot.looper.store(looper);

  ASensorManager* manager = ASensorManager_getInstance();
  ASensorEventQueue* queue = ASensorManager_createEventQueue(manager, looper, kQueueIdent, get_sensor_events, nullptr);
  if (queue == nullptr) return nullptr;
  const int e = ASensorEventQueue_enableSensor(queue, slot.sensor);
  const int r = ASensorEventQueue_setEventRate(queue, slot.sensor, slot.listener.intervalRef());
  if (r >= 0 && e >= 0) {
    ASensorEvent event;
    std::memset(&event, 0, sizeof event);
    const NativeSensorCallback callback = slot.listener.callbackRef();
    void* const user = slot.listener.userRef();
    while (!slot.stopRequested.load()) {
      const int p = ALooper_pollOnce(-1, nullptr, nullptr, nullptr);
      if (p == ALOOPER_POLL_CALLBACK) {
        // At most one event is read per poll, and it is delivered only while both the callback and
        // the user pointer are set.
        if (ASensorEventQueue_getEvents(queue, &event, 1) == 1 && callback != nullptr && user != nullptr)
          callback(&event, event.timestamp, user);
      }
      // A wake from stopListening or a poll error ends the loop even between stop checks.
      if (slot.stopRequested.load() || p == ALOOPER_POLL_WAKE || p == ALOOPER_POLL_ERROR) break;
    }
  }
  ASensorEventQueue_disableSensor(queue, slot.sensor);
  ASensorManager_destroyEventQueue(manager, queue);
  return nullptr;
}

std::int32_t NativeSensorService::GetVersion(char* out) {
  if (out == nullptr) {
    errno = EINVAL;
    return EINVAL;
  }
  std::memcpy(out, kVersion, sizeof kVersion);  // 13 characters and the terminator
  out[sizeof kVersion] = '\0';
  errno = 0;
  return 0;
}

std::int32_t NativeSensorService::listSensors(ASensorList& list) {
  return ASensorManager_getSensorList(ASensorManager_getInstance(), &list);
}

std::int32_t NativeSensorService::hasSensorType(int type) {
  ASensorList list = nullptr;
  const int n = listSensors(list);
  for (int i = 0; i < n; ++i)
    if (ASensor_getType(list[i]) == type) return 1;
  return 0;
}

std::int32_t NativeSensorService::getActiveListenerNum() const {
  std::int32_t n = 0;
  for (const NativeSensorThreadInfo& s : slots_)
    if (s.listener.isRegistered()) ++n;
  return n;
}
