// The common base of the motion detectors that the primitive-activity recogniser owns.
//
// The base keeps the sample clock (count, rate, time of the latest sample), the skip
// marker (where the input was last interrupted), the detection value of the latest
// sample and the detection delay: how many seconds the detection value lags the
// input. Each detector overrides exactly one pushSampData overload (the sensors it
// uses), computes its detection value there and then calls the base overload so that
// the clock advances.
//
// Validity rule shared by the detectors: a detection value is valid once W samples
// have arrived since the last skip and the detection delay has passed since the skip
// time: (count - skipCount) >= W and (time - skipTime - delay) >= 0.
#pragma once

#include <cstdint>

#include "activity/aml/am_containers.h"

namespace aml {

// Window length W (samples) and detection delay (seconds) of each detector.
struct amDetectorTiming {
  unsigned window;
  float delay;
};
constexpr amDetectorTiming kPauseTiming{32, 1.5f};
constexpr amDetectorTiming kSitTiming{96, 5.0f};
constexpr amDetectorTiming kJumpTiming{16, 4.0f};
constexpr amDetectorTiming kWalkTiming{48, 4.5f};
constexpr amDetectorTiming kElevatorTiming{16, 2.5f};
constexpr amDetectorTiming kTurnTiming{16, 4.5f};
constexpr amDetectorTiming kGeneralTiming{64, 4.0f};
constexpr amDetectorTiming kStairsTiming{64, 12.0f};

class amAlzBase {
 public:
  amAlzBase() = default;
  virtual ~amAlzBase() = default;
  amAlzBase(const amAlzBase&) = delete;
  amAlzBase& operator=(const amAlzBase&) = delete;

  virtual int allocMem();
  virtual void setSampRate(float rate);
  virtual void resetData();
  virtual void skipData(double t);
  virtual void pushSampData(const amVector<float>& acc, double t);
  virtual void pushSampData(const amVector<float>& acc, const amVector<float>& gyro, double t);
  virtual void pushSampData(const amVector<float>& acc, const amVector<float>& gyro,
                            const amVector<float>& atmo, double t);
  virtual int checkDetVal() const;
  virtual float getDetVal() const { return detVal_; }
  virtual float getDetTimeDly() const { return detDelay_; }

  unsigned sampleCount() const { return count_; }
  double sampleTime() const { return time_; }
  float sampleRate() const { return rate_; }

 protected:
  // The common validity rule with window length w (samples).
  int checkValidity(unsigned w) const;
  void advanceClock(double t);

  float detVal_ = 0.0f;
  float detDelay_ = 0.0f;
  std::uint32_t count_ = 0;
  float rate_ = 0.0f;
  double time_ = 0.0;
  std::uint32_t skipCount_ = 0;
  double skipTime_ = 0.0;
};

}  // namespace aml
