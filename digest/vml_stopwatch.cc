/*
 * Every stopwatch reads time through one replaceable clock function. Start records a timestamp;
 * Stop turns the difference into milliseconds and accumulates it.
 */
#include "digest/vml_stopwatch.h"

#include <sys/time.h>

namespace vml {
namespace {

void SystemClock(int32_t* seconds, int32_t* microseconds) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  *seconds = static_cast<int32_t>(tv.tv_sec);
  *microseconds = static_cast<int32_t>(tv.tv_usec);
}

// Shared by all stopwatches, so a test clock affects every one of them until it is restored.
vmClockFn g_clock = SystemClock;

}  // namespace

vmClockFn vmSetClockForTesting(vmClockFn clock) {
  vmClockFn previous = g_clock;
  g_clock = clock != nullptr ? clock : SystemClock;
  return previous;
}

void vmStopWatch::Start() { g_clock(&startSeconds, &startMicroseconds); }

void vmStopWatch::Stop() {
  int32_t s = 0, us = 0;
  g_clock(&s, &us);
  int64_t ds = static_cast<int64_t>(s) - startSeconds;
  int64_t dus = static_cast<int64_t>(us) - startMicroseconds;
  // Example: start at 5 s 900000 us and stop at 7 s 100000 us give -800000 us, borrowed to 1 s
  // 200000 us, which is 1200 ms.
  if (dus < 0) {
    ds -= 1;
    dus += 1000000;
  }
  lastElapsed = (static_cast<double>(ds) + static_cast<double>(dus) / 1000000.0) * 1000.0;
  totalElapsed += lastElapsed;
  count += 1;
}

void vmStopWatch::ClearAverage() {
  totalElapsed = 0.0;
  count = 0;
}

void vmStopWatch::AddElapsedTime(const vmStopWatch& other) {
  totalElapsed += other.lastElapsed;
  count += 1;
}

}  // namespace vml
