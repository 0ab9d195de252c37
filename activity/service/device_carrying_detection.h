// Device-carrying detection: decides from the accelerometer alone whether the phone
// is carried (its acceleration varies) or lies at rest.
//
// Samples are binned into whole seconds (per-second sums of the three axes). After
// 80 skipped samples and a warm-up of window_sec + 5 distinct seconds, every sample
// compares the variance of the per-second means over the last window_sec seconds
// with var_threshold: all three axes below it give NOT_CARRIED at once; more than
// move_count moving evaluations in a row give CARRIED. One decision per second is
// kept so that GetResult can answer for a moment `delay` seconds back. A gap of
// 0.5 s or more restarts skipping and warm-up but keeps the state.
//
// Whole seconds are 64-bit and taken only from finite times: a sample whose time is
// not finite (or beyond +-2^62 s) is ignored.
#pragma once

#include <cstdint>

#include "activity/service/dm_ring_buffer.h"

struct _DCDConfig {
  std::int32_t history_len;
  std::int32_t window_sec;
  double var_threshold;
  std::int32_t move_count;
};

struct _DCDSensor {
  double time;
  float x, y, z;
};

struct _DCDResult {
  std::int32_t state;
};

enum : std::int32_t {
  DCD_STATE_UNKNOWN = 0,
  DCD_STATE_CARRIED = 1,
  DCD_STATE_NOT_CARRIED = 2,
};

constexpr _DCDConfig kDCDDefaultConfig = {60, 40, 0.0015, 3};
// Marks a history slot that holds no decision.
constexpr std::int64_t kDCDInvalidStamp = INT64_MIN;

class DeviceCarryingDetectionInterface {
 public:
  virtual ~DeviceCarryingDetectionInterface() = default;
  // 0 with *out = a new detector without storage; -1 (and *out = null) when it
  // cannot be allocated.
  static std::int32_t createInstance(DeviceCarryingDetectionInterface** out);

  // Null config = the defaults. 0, or -1 when a storage allocation fails or
  // window_sec + 5 is not positive (the detector then stays unusable).
  virtual std::int32_t Initialize(_DCDConfig* config) = 0;
  virtual std::int32_t PushSensor(_DCDSensor* sample) = 0;
  // The state of the moment `delay` seconds back; always 0.
  virtual std::int32_t GetResult(_DCDResult& result, int delay) = 0;
  virtual std::int32_t Finalize() = 0;
  virtual std::int32_t GetVersion(int* version) = 0;
};

class DeviceCarryingDetectionImpl : public DeviceCarryingDetectionInterface {
 public:
  std::int32_t Initialize(_DCDConfig* config) override;
  std::int32_t PushSensor(_DCDSensor* sample) override;
  std::int32_t GetResult(_DCDResult& result, int delay) override;
  std::int32_t Finalize() override { return 0; }
  std::int32_t GetVersion(int* version) override;

  std::int32_t currentState() const { return state_; }
  // The per-axis variances of the last evaluation.
  const float* lastVariances() const { return variance_; }

 private:
  bool allocate();
  void refill();
  void analyze(const _DCDSensor& sample, std::int64_t s);

  DMRingBuffer<std::int64_t> stamps_;
  DMRingBuffer<std::int32_t> counts_;
  DMRingBuffer<float> sumX_, sumY_, sumZ_;
  DMRingBuffer<std::int64_t> historyStamps_;
  DMRingBuffer<std::int32_t> historyStates_;
  std::int32_t skipCount_ = 0;
  std::int32_t movingRun_ = 0;
  std::int32_t warmupSeconds_ = 0;
  bool warmed_ = false;
  double lastPushTime_ = 0.0;
  bool anyPush_ = false;
  std::int32_t state_ = DCD_STATE_UNKNOWN;
  _DCDConfig config_ = {0, 0, 0.0, 0};
  std::int32_t window_ = 0;
  double lastAnalysedTime_ = 0.0;
  bool ready_ = false;
  float variance_[3] = {0.0f, 0.0f, 0.0f};
};
