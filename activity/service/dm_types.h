// Records shared by the activity engine, its asynchronous front end and the Java
// bridge, and the 32-bit activity code.
//
// Activity code: 0x20000000 + carrying state * 2^22 + detail * 2^8 + activity number
// (bits 28-31 hold 2, the mark of a code; bits 22-23 the carrying state, 0 no
// decision, 1 carried, 2 not carried; bits 8-11 the detail; bits 0-5 the number).
#pragma once

#include <cstdint>

typedef std::int32_t _DMRcgType;  // 0 Fast, 1 Precise
enum : std::int32_t { DMRcg_Fast = 0, DMRcg_Precise = 1 };

// One time-aligned 16 Hz sample. `time` and `acc` lead with the layout of the
// carrying detector's _DCDSensor.
struct _DMSensor {
  double time;
  float acc[3];
  float gyro[3];
  float atmo;
};

struct _DMConfig {
  _DMRcgType type;
  bool analysis_steps;
  bool analysis_freq;
  bool use_accel;
  bool use_gyro;
  bool use_atmo;
};

struct _DMAnalysisInfo {
  bool enable;
  bool analysis_steps;
  bool analysis_freq;
  float latency;
  bool using_accel;
  bool using_gyro;
  bool using_atmo;
};

// Index 0 Fast, 1 Precise.
struct _DMParam {
  _DMAnalysisInfo info[2];
};

struct _DMResult {
  double timestamp;
  std::int32_t activity;
  float freq;
  std::int64_t steps;
  std::int32_t type;
};

// One event handed in from Java: nanosecond stamp, platform sensor type (1
// accelerometer, 4 gyroscope, 6 pressure) and up to 16 values.
struct _DMSensorEvent {
  std::int64_t timestamp;
  std::int32_t type;
  float values[16];
};

constexpr std::int32_t kDMInitialActivity = 0x20000F00;
