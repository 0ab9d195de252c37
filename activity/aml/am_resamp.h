// Resampling of motion samples to the recogniser's 16 Hz.
//
// amLinearResamp interpolates irregularly time-stamped samples onto a regular grid of
// a fixed rate; amRationalResamp turns one of the accepted input rates (40, 32, 20,
// 16 or 8 Hz, each within 1 Hz) into 16 Hz by upsampling by L, low-pass filtering
// with a cascade of biquads and keeping every M-th value. amResamp is the front end:
// the rational stage alone when the declared rate is accepted, otherwise linear to
// 20 Hz followed by rational 20 -> 16 Hz. With the chain, the rational stage outputs
// nothing during the first 3.0 s after its first input (its filter warm-up).
//
// Output is kept in ring queues of fixed capacity (20 for the linear stage at 20 Hz,
// 80 for the rational stage). A full queue drops its oldest entry and raises the
// overflow flag until the next pop. Nothing is allocated after set-up.
//
// A sample with a non-finite value or time is treated as a gap in the input: it is
// dropped and the linear grid restarts at the next good sample.
#pragma once

#include <cstdint>

#include "activity/aml/am_containers.h"
#include "activity/aml/am_filter_iir.h"

namespace aml {

// A fixed-capacity ring queue. A push onto a full queue drops the oldest entry.
template <class T>
class amRingQueue {
 public:
  int alloc(unsigned capacity) {
    read_ = write_ = count_ = 0;
    frozen_ = 0;
    if (!buf_.alloc(capacity)) return 0;
    buf_.fill(T());
    return 1;
  }
  void clear() {
    buf_.fill(T());
    read_ = write_ = count_ = 0;
  }
  // Returns false when the oldest entry had to be dropped to make room.
  bool push(const T& v) {
    if (frozen_ || buf_.size() == 0) return true;
    bool kept = true;
    if (count_ == buf_.size()) {
      drop();
      kept = false;
    }
    buf_[write_] = v;
    if (++write_ == buf_.size()) write_ = 0;
    ++count_;
    return kept;
  }
  bool pop(T& v) {
    if (frozen_ || count_ == 0) return false;
    v = buf_[read_];
    if (++read_ == buf_.size()) read_ = 0;
    --count_;
    return true;
  }
  void drop() {
    if (frozen_ || count_ == 0) return;
    if (++read_ == buf_.size()) read_ = 0;
    --count_;
  }
  unsigned count() const { return count_; }
  unsigned capacity() const { return buf_.size(); }

 private:
  amVector<T> buf_;
  unsigned read_ = 0, write_ = 0, count_ = 0;
  std::uint8_t frozen_ = 0;
};

// The interface shared by the two resamplers.
class amResampler {
 public:
  virtual ~amResampler() = default;
  virtual int cleanParam() = 0;
  virtual void getResampRate(float& rate) const = 0;
  virtual bool dataOverflow() const = 0;
  virtual bool dataReady() const = 0;
  virtual void resetSampData() = 0;
  virtual void pushSampData(const amVector<float>& x, double t) = 0;
  virtual void popSampData(amVector<float>& y, double& t) = 0;
};

// Shared output side: per-channel value queues and a time queue.
class amResampOutput {
 public:
  int allocQueues(unsigned channels, unsigned capacity);
  void clearQueues();
  // Pushes one output sample; returns false when the oldest one was dropped.
  bool pushOut(const float* y, double t);
  bool popOut(amVector<float>& y, double& t);
  unsigned outCount() const { return times_.count(); }
  unsigned outCapacity() const { return times_.capacity(); }
  void dropOldest();

 private:
  amVector<amRingQueue<float> > values_;
  amRingQueue<double> times_;
};

class amLinearResamp : public amResampler {
 public:
  amLinearResamp();
  ~amLinearResamp() override = default;

  // Returns 1 when set up, 0 for a rate that is not positive and finite (nothing set
  // up) or a failed allocation.
  int initParam(unsigned channels, float rate, unsigned gapSeconds);
  int cleanParam() override;
  void getResampRate(float& rate) const override { rate = rate_; }
  bool dataOverflow() const override { return overflow_ != 0; }
  bool dataReady() const override { return out_.outCount() != 0; }
  void resetSampData() override;
  void pushSampData(const amVector<float>& x, double t) override;
  void popSampData(amVector<float>& y, double& t) override;

  unsigned queueCapacity() const { return out_.outCapacity(); }

 private:
  unsigned channels_ = 0;
  unsigned gap_ = 1;
  float rate_ = 1.0f;
  double period_ = 1.0;
  amVector<float> prev_;
  double prevTime_ = -1.0;
  amVector<float> interp_;
  double nextTime_ = -1.0;
  amResampOutput out_;
  std::uint8_t overflow_ = 0;
};

class amRationalResamp : public amResampler {
 public:
  amRationalResamp();
  ~amRationalResamp() override = default;

  // Returns 1 when set up, 0 for a rate outside the table (or not finite) or a
  // failed allocation.
  int initParam(unsigned channels, float rate);
  int cleanParam() override;
  void getResampRate(float& rate) const override;
  bool dataOverflow() const override { return overflow_ != 0; }
  bool dataReady() const override { return out_.outCount() != 0; }
  void resetSampData() override;
  void pushSampData(const amVector<float>& x, double t) override;
  void popSampData(amVector<float>& y, double& t) override;

  unsigned upFactor() const { return up_; }
  unsigned downFactor() const { return down_; }
  double warmUp() const { return warmUp_; }
  unsigned queueCapacity() const { return out_.outCapacity(); }

 private:
  unsigned channels_ = 0;
  float rate_ = 1.0f;
  unsigned up_ = 1;
  unsigned down_ = 1;
  amVector<amFilterIIR<float> > filters_;
  amVector<float> filtered_;
  unsigned phase_ = 0;
  std::uint8_t overflow_ = 0;
  amResampOutput out_;
  double warmUp_ = 0.0;
  double startTime_ = -1.0;
};

// The low-pass coefficient sets of the rational resampler, rows (g, a1, a2, b0, b1,
// b2). Set A serves 40 and 20 Hz input (80 Hz intermediate), B 32 Hz, C 16 Hz, D 8 Hz.
struct amResampCoefSet {
  const float* rows;
  unsigned sections;
};
amResampCoefSet amResampCoefficients(char set);

class amResamp {
 public:
  amResamp();
  virtual ~amResamp();
  amResamp(const amResamp&) = delete;
  amResamp& operator=(const amResamp&) = delete;

  // 0 when ready; -1 when it cannot be set up (the object is then finalised).
  virtual int Initialize(unsigned channels, float rate);
  virtual int Finalize();
  // -1 when not initialised; else 0 with the output rate (16.0).
  virtual int getResampRate(float& rate);
  // -1 when not initialised or x is null; else 0.
  virtual int PushSampData(const float* x, double t);
  // -1 when not initialised or y is null; -11 (t := 0) when nothing is ready; else 0.
  virtual int PopSampData(float* y, double& t);

  // For tests: the stages in use (the linear one is null when the rational stage
  // works alone).
  const amLinearResamp* linearStage() const { return linear_; }
  const amRationalResamp* rationalStage() const { return rational_; }

 private:
  amLinearResamp* linear_ = nullptr;
  amRationalResamp* rational_ = nullptr;
  std::uint8_t initialised_ = 0;
  float midRate_ = 20.0f;
  unsigned channels_ = 0;
  amVector<float> in_;
  amVector<float> out_;
  amVector<float> mid_;
};

}  // namespace aml
