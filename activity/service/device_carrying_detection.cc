/*
 * Implements the device-carrying detector declared in the header. PushSensor drops samples with
 * unusable times, restarts skipping and warm-up after a gap, and passes each sample past the skip
 * count to analyze. analyze bins samples by whole second in five parallel rings, computes the
 * per-axis variance of the per-second means over the window, updates the state and records one
 * decision per second. GetResult reads that history back by time, and nothing works until
 * Initialize succeeds.
 */
#include "activity/service/device_carrying_detection.h"

#include <cmath>

namespace {

constexpr std::int32_t kSkipSamples = 80;
constexpr std::int32_t kVersion = 1001315;
// Times beyond this many seconds are not turned into whole seconds.
constexpr double kTimeLimit = 4611686018427387904.0;  // 2^62

// NaN, infinities and times at or beyond 2^62 s are rejected before any conversion to a 64-bit
// integer.
bool usableTime(double t) { return std::isfinite(t) && std::fabs(t) < kTimeLimit; }

}  // namespace

std::int32_t DeviceCarryingDetectionInterface::createInstance(DeviceCarryingDetectionInterface** out) {
  if (out == nullptr) return -1;
  *out = platform::New<DeviceCarryingDetectionImpl>();
  return *out != nullptr ? 0 : -1;
}

bool DeviceCarryingDetectionImpl::allocate() {
  const std::uint32_t w = static_cast<std::uint32_t>(window_);
  // The five window rings share the length window_, so index k refers to the same second in each.
  // A history_len of zero or less frees the history rings, and GetResult then answers UNKNOWN.
  if (!stamps_.init(w) || !counts_.init(w) || !sumX_.init(w) || !sumY_.init(w) || !sumZ_.init(w)) return false;
  if (config_.history_len > 0) {
    const std::uint32_t h = static_cast<std::uint32_t>(config_.history_len);
    if (!historyStamps_.init(h) || !historyStates_.init(h)) return false;
  } else {
    historyStamps_.release();
    historyStates_.release();
  }
  return true;
}

void DeviceCarryingDetectionImpl::refill() {
  // Stamps and counts start at -1; warm-up overwrites every bin with a real second before the
  // first evaluation reads them.
  stamps_.fill(-1);
  counts_.fill(-1);
  sumX_.fill(0.0f);
  sumY_.fill(0.0f);
  sumZ_.fill(0.0f);
  if (historyStamps_.ready()) {
    historyStamps_.fill(kDCDInvalidStamp);
    historyStates_.fill(0);
  }
  skipCount_ = kSkipSamples;
  movingRun_ = 0;
  warmupSeconds_ = 0;
  warmed_ = false;
}

std::int32_t DeviceCarryingDetectionImpl::Initialize(_DCDConfig* config) {
  ready_ = false;
  config_ = config != nullptr ? *config : kDCDDefaultConfig;
  // window_sec + 5 in 64 bits: a window that leaves no bin (or overflows) is refused.
  const std::int64_t w = static_cast<std::int64_t>(config_.window_sec) + 5;
  // Example: window_sec 40 gives 45 bins, while window_sec -5 gives 0 and is refused.
  if (w <= 0 || w > 0x0FFFFFFF) return -1;
  window_ = static_cast<std::int32_t>(w);
  if (config_.history_len > 0x0FFFFFFF) return -1;
  if (!allocate()) return -1;
  refill();
  state_ = DCD_STATE_UNKNOWN;
  anyPush_ = false;
  lastPushTime_ = 0.0;
  lastAnalysedTime_ = 0.0;
  ready_ = true;
  return 0;
}

std::int32_t DeviceCarryingDetectionImpl::PushSensor(_DCDSensor* sample) {
  if (!ready_ || sample == nullptr || !usableTime(sample->time)) return 0;
  // Only a forward gap of at least 0.5 s restarts skipping and warm-up; a backward time step does
  // not.
  if (anyPush_ && sample->time - lastPushTime_ >= 0.5) refill();
  if (skipCount_ > 0) {
    --skipCount_;
  } else {
    // Example: time 2.9 becomes second 2 and time -0.5 becomes second 0.
    analyze(*sample, static_cast<std::int64_t>(sample->time));  // truncation toward zero
  }
  lastPushTime_ = sample->time;
  anyPush_ = true;
  return 0;
}

void DeviceCarryingDetectionImpl::analyze(const _DCDSensor& sample, std::int64_t s) {
  // A sample whose second is not newer than the newest bin is added to that bin, even when its
  // second is older.
  if (s <= stamps_.newest()) {
    counts_.addToNewest(1);
    sumX_.addToNewest(sample.x);
    sumY_.addToNewest(sample.y);
    sumZ_.addToNewest(sample.z);
    if (!warmed_) return;
  } else {
    stamps_.push(s);
    counts_.push(1);
    sumX_.push(sample.x);
    sumY_.push(sample.y);
    sumZ_.push(sample.z);
    if (!warmed_) {
      // Evaluation starts on the (window_ + 1)-th distinct second, by which point every bin holds
      // a real second.
      if (++warmupSeconds_ <= window_) return;
      warmed_ = true;
    }
  }

  // Window statistics over the bins whose second lies in [lo, s], in single precision.
  const std::int64_t lo = static_cast<std::int64_t>(sample.time - config_.window_sec);
  // Example: with window_sec 40 and time 100.7, s = 100 and lo = 60, so up to 41 of the 45 bins
  // count. The result is the population variance of the per-second means.
  float avg[3] = {0.0f, 0.0f, 0.0f};
  int n = 0;
  for (std::int32_t k = 0; k < window_; ++k) {
    const std::int64_t stamp = stamps_.newest(k);
    if (stamp < lo || stamp > s) continue;
    const float c = static_cast<float>(counts_.newest(k));
    avg[0] += sumX_.newest(k) / c;
    avg[1] += sumY_.newest(k) / c;
    avg[2] += sumZ_.newest(k) / c;
    ++n;
  }
  float var[3] = {0.0f, 0.0f, 0.0f};
  if (n > 0) {
    for (float& a : avg) a /= static_cast<float>(n);
    for (std::int32_t k = 0; k < window_; ++k) {
      const std::int64_t stamp = stamps_.newest(k);
      if (stamp < lo || stamp > s) continue;
      const float c = static_cast<float>(counts_.newest(k));
      const float d[3] = {avg[0] - sumX_.newest(k) / c, avg[1] - sumY_.newest(k) / c,
                          avg[2] - sumZ_.newest(k) / c};
      for (int a = 0; a < 3; ++a) var[a] += d[a] * d[a];
    }
    for (float& v : var) v /= static_cast<float>(n);
  }
  for (int a = 0; a < 3; ++a) variance_[a] = var[a];

  // When all three axes are below the threshold, the run resets and the state becomes NOT_CARRIED
  // at once. Otherwise the state becomes CARRIED only after more than move_count moving
  // evaluations in a row (4 with the default 3), and until then keeps its previous value.
  if (static_cast<double>(var[0]) < config_.var_threshold && static_cast<double>(var[1]) < config_.var_threshold &&
      static_cast<double>(var[2]) < config_.var_threshold) {
    movingRun_ = 0;
    state_ = DCD_STATE_NOT_CARRIED;
  } else {
    if (movingRun_ < INT32_MAX) ++movingRun_;
    if (movingRun_ > config_.move_count) state_ = DCD_STATE_CARRIED;
  }

  // Only the first evaluation of each new second is stored in the history.
  if (historyStamps_.ready() && s > historyStamps_.newest()) {
    historyStamps_.push(s);
    historyStates_.push(state_);
  }
  lastAnalysedTime_ = sample.time;
}

std::int32_t DeviceCarryingDetectionImpl::GetResult(_DCDResult& result, int delay) {
  result.state = DCD_STATE_UNKNOWN;
  if (!ready_ || config_.history_len < 1 || !historyStamps_.ready()) return 0;
  // Example: a last analysed time of 100.3 and delay 60 give target 41, so the newest stored
  // decision at second 41 or earlier is returned; if there is none, the result stays UNKNOWN.
  const double t = lastAnalysedTime_ - delay + 1.0;
  if (!usableTime(t)) return 0;
  const std::int64_t target = static_cast<std::int64_t>(t);
  for (std::int32_t k = 0; k < config_.history_len; ++k) {
    const std::int64_t stamp = historyStamps_.newest(k);
    if (stamp != kDCDInvalidStamp && stamp <= target) {
      result.state = historyStates_.newest(k);
      break;
    }
  }
  return 0;
}

std::int32_t DeviceCarryingDetectionImpl::GetVersion(int* version) {
  if (version != nullptr) *version = kVersion;
  return 0;
}
