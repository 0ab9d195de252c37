/*
 * Wraps one heap-allocated pthread mutex per ksm_Mutex: Create() allocates and initialises it, and
 * Lock() and Unlock() act on it. Destroy() releases it. Lock() never blocks; it polls with trylock
 * and sleeps between tries. The delay, the sleep function and a one-shot creation failure are
 * process-wide atomics that tests can swap.
 */
#include "foundation/ksm_mutex.h"

#include <unistd.h>

#include <atomic>

#include "platform/alloc.h"

namespace {
constexpr int kLockTries = 10;
std::atomic<unsigned> g_retry_delay_us{500000};
std::atomic<bool> g_fail_next_create{false};
std::atomic<ksm_MutexSleepFunction> g_retry_sleep{nullptr};
}  // namespace

unsigned ksm_SetMutexRetryDelayForTesting(unsigned microseconds) {
  return g_retry_delay_us.exchange(microseconds);
}

ksm_MutexSleepFunction ksm_SetMutexRetrySleepForTesting(ksm_MutexSleepFunction sleep) {
  return g_retry_sleep.exchange(sleep);
}

void ksm_FailNextMutexCreateForTesting() { g_fail_next_create.store(true); }

bool ksm_Mutex::Create() {
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(platform::Malloc(sizeof(pthread_mutex_t)));
  if (mutex == nullptr) return false;
  // exchange clears the flag while reading it, so exactly one following Create() fails.
  int rc = g_fail_next_create.exchange(false) ? -1 : pthread_mutex_init(mutex, nullptr);
  if (rc != 0) {
    platform::Free(mutex);
    return false;
  }
  handle_ = mutex;
  return true;
}

bool ksm_Mutex::Lock() {
  if (handle_ == nullptr) return false;
  // A failed try is followed by a sleep even on the tenth attempt, so a failing Lock() waits ten
  // delays before returning false.
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    if (pthread_mutex_trylock(handle_) == 0) return true;
    const ksm_MutexSleepFunction sleep = g_retry_sleep.load();
    if (sleep != nullptr) {
      sleep(g_retry_delay_us.load());
    } else {
      usleep(g_retry_delay_us.load());
    }
  }
  return false;
}

bool ksm_Mutex::Unlock() {
  if (handle_ == nullptr) return false;
  return pthread_mutex_unlock(handle_) == 0;
}

bool ksm_Mutex::Destroy() {
  if (handle_ == nullptr) return false;
  pthread_mutex_t* mutex = handle_;
  // The handle is cleared first, so any later call on this object returns false whatever the
  // destroy result.
  handle_ = nullptr;
  if (pthread_mutex_destroy(mutex) != 0) return false;
  platform::Free(mutex);
  return true;
}
