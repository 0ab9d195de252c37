// vml::vmStopWatch: wall-clock timing for the pickup's timing lines. Times are kept
// as the system clock gives them (seconds and microseconds); an elapsed time is in
// milliseconds. The average is total / count, computed by users.
#pragma once

#include <cstdint>

namespace vml {

// Test seam: the clock the stopwatch reads. Null restores the system clock
// (gettimeofday). Returns the previous clock.
typedef void (*vmClockFn)(int32_t* seconds, int32_t* microseconds);
vmClockFn vmSetClockForTesting(vmClockFn clock);

class vmStopWatch {
 public:
  void Start();
  // elapsed = (seconds diff + microseconds diff / 1e6) x 1000, borrowing a second when
  // the microseconds difference is negative; kept as last, added to total, count + 1.
  void Stop();
  void ClearAverage();
  void AddElapsedTime(const vmStopWatch& other);

  int32_t startSeconds = 0;
  int32_t startMicroseconds = 0;
  double lastElapsed = 0.0;
  double totalElapsed = 0.0;
  int32_t count = 0;
};

}  // namespace vml
