// The lock of the function APIs. A handle owns one and holds it for the whole of each
// call; a caller that cannot get it within about five seconds (10 tries, 500 ms apart)
// gets a failure instead of waiting forever. Not recursive. The destructor does not
// destroy the mutex: owners call Destroy() first.
#pragma once

#include <pthread.h>

class ksm_Mutex {
 public:
  ksm_Mutex() : handle_(nullptr) {}
  virtual ~ksm_Mutex() {}

  bool Create();
  bool Lock();
  bool Unlock();
  bool Destroy();

 private:
  pthread_mutex_t* handle_;
};

// Test seam: the sleep between two tries of Lock(), in microseconds (500000 in
// production). Returns the previous value.
unsigned ksm_SetMutexRetryDelayForTesting(unsigned microseconds);
// Test seam: a function that Lock() calls instead of sleeping after a failed try, with
// the delay in microseconds; null restores the sleep. Returns the previous function.
using ksm_MutexSleepFunction = void (*)(unsigned microseconds);
ksm_MutexSleepFunction ksm_SetMutexRetrySleepForTesting(ksm_MutexSleepFunction sleep);
// Test seam: makes the next Create() fail as if the platform initialisation failed.
void ksm_FailNextMutexCreateForTesting();
