// The simulated sensor hub behind android/sensor.h on this host.
//
// The hub has a set of sensor types (accelerometer, gyroscope and pressure unless
// configured otherwise) and, per type, a list of events to replay to every queue that
// enables the type. A replay runs at the events' own pace (their time stamps, measured
// from the first event) or flat out; flat out, a feeder waits while a queue holds
// kQueueCapacity events, so nothing is dropped. In stamp order, one feeder hands out
// the events of all replayed types merged by time stamp, each only after the thread
// that read the previous one has come back to its loop: the consumers then see the
// exact global order, as one thread would. An ordered replay starts once every
// replayed type that exists is enabled on some queue.
//
// enableSensor and setEventRate can be made to fail for chosen types. The hub is
// configured in code (Configure) or, when a process first uses the manager, from the
// environment:
//   PLATFORM_SENSORS_TYPES       comma-separated types present (default 1,4,6)
//   PLATFORM_SENSORS_TRACE       a motion-trace CSV (t,ax,ay,az,gx,gy,gz,p) to replay
//   PLATFORM_SENSORS_PACE        "real" (default) or "flat"
//   PLATFORM_SENSORS_ORDERED     1 for global stamp order
//   PLATFORM_SENSORS_FAIL_ENABLE / PLATFORM_SENSORS_FAIL_RATE   comma-separated types
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "android/sensor.h"

namespace platform {

struct HubEvent {
  std::int64_t timestamp;  // nanoseconds
  float values[3];
};

struct HubConfig {
  std::vector<int> types = {ASENSOR_TYPE_ACCELEROMETER, ASENSOR_TYPE_GYROSCOPE,
                            ASENSOR_TYPE_PRESSURE};
  bool paced = true;    // at the events' own pace; false = flat out
  bool ordered = false; // merged by time stamp, one consumer at a time
  std::vector<int> failEnable;
  std::vector<int> failRate;
};

class SensorHub {
 public:
  static constexpr std::size_t kQueueCapacity = 4096;

  // Replaces the configuration and forgets every replay list. Queues that exist keep
  // running; call it while no sensor is enabled.
  static void Configure(const HubConfig& config);
  // The events replayed for `type` (a copy is kept).
  static void SetEvents(int type, const std::vector<HubEvent>& events);
  // Reads a motion-trace CSV into replay lists: accelerometer and gyroscope at the
  // trace's own rate, pressure at 10 Hz (the newest reading at each tenth of a
  // second). False when the file cannot be read or a row is malformed.
  static bool LoadTrace(const std::string& csvPath);
  // Configuration from the environment variables above; false for a bad value.
  static bool ConfigureFromEnvironment();

  // Blocks until every replayed type that exists has been enabled on some queue and
  // every feeder has sent its last event (or its queue went away), or until the
  // timeout; true when done. In stamp order the last event has then been consumed.
  static bool WaitReplayDone(int timeoutMillis);
  // Events handed to queues since the last Configure, per type.
  static std::uint64_t Delivered(int type);
  // Queues with the type enabled now.
  static int EnabledCount(int type);
};

}  // namespace platform
