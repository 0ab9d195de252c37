/*
 * Holds the coefficient and rate tables of the rational resampler and implements the linear,
 * rational and front-end stages. amResamp::Initialize tries the rational stage at the declared
 * rate. When no table row matches, it chains a linear stage to midRate_ (20 Hz) with a rational
 * stage working from that rate. PushSampData feeds the linear stage if present and drains every
 * grid point it produced into the rational stage. PopSampData takes one 16 Hz sample from the
 * rational stage. Both stages write through amResampOutput, whose value queues and time queue are
 * pushed, popped and dropped together so their entries stay aligned.
 */
#include "activity/aml/am_resamp.h"

#include <cmath>

namespace aml {
namespace {

// Low-pass sets of the rational resampler. A: 80 Hz intermediate rate (40 and 20 Hz
// input); B: 32 Hz; C: 16 Hz; D: 16 Hz intermediate from 8 Hz input.
const float kSetA[] = {
    0.0105674583f, -0.686852455f, 0.0f,         0.263019174f, 0.263019174f,  0.0f,
    1.0f,          -1.42487371f,  0.571114063f, 1.15481818f,  -0.686351418f, 1.15481818f,
    1.0f,          -1.51824844f,  0.752202094f, 0.971811175f, -1.32682812f,  0.971811175f,
    1.0f,          -1.58618891f,  0.883230984f, 0.977677464f, -1.51406503f,  0.977677464f,
    1.0f,          -1.62299275f,  0.95222801f,  0.991267085f, -1.59268665f,  0.991267085f,
    1.0f,          -1.64427245f,  0.98731488f,  1.00174296f,  -1.62810123f,  1.00174296f,
};
// Five rows of (g, a1, a2, b0, b1, b2), matching the section count 5 that amResampCoefficients
// returns for 'B'.
const float kSetB[] = {
    0.00192116504f, -0.515179515f, 0.12214832f,  7.47150087f, 13.3056736f,    7.47150087f,
    1.0f,           -0.3828381f,   0.416209042f, 1.56164145f, 1.3242358f,     1.56164145f,
    1.0f,           -0.253522843f, 0.706618845f, 1.14100325f, 0.321864843f,   1.14100325f,
    1.0f,           -0.181659266f, 0.877370119f, 1.05556619f, 0.0521029197f,  1.05556619f,
    1.0f,           -0.154821977f, 0.967119455f, 1.04492497f, -0.0320915468f, 1.04492497f,
};
// Two sections, matching the count returned for 'C'.
const float kSetC[] = {
    0.000535502972f, 1.72038734f, 0.745407045f, 108.868416f, 217.711807f, 108.868416f,
    1.0f,            1.90628171f, 0.925059199f, 14.2245369f, 28.4302959f, 14.2245369f,
};
// Five sections; the first row has a2 = b2 = 0, a first-order section.
const float kSetD[] = {
    0.0072836671f, -0.328653663f, 0.0f,         0.590117991f, 0.590117991f,   0.0f,
    1.0f,          -0.584712505f, 0.264442146f, 2.6394496f,   3.42974472f,    2.6394496f,
    1.0f,          -0.449075878f, 0.561990917f, 1.3146224f,   0.61817807f,    1.3146224f,
    1.0f,          -0.351490825f, 0.795122564f, 1.11668324f,  0.0867530853f,  1.11668324f,
    1.0f,          -0.31317839f,  0.94134444f,  1.09271061f,  -0.0691016167f, 1.09271061f,
};

// up and down are the factors L and M, so rate*up/down gives 16 for each row: 40*2/5, 32*1/2,
// 20*4/5, 16*1/1 and 8*2/1. warmUp is the number of seconds after the first input during which
// output is withheld, and set names the coefficient table.
struct RateRow {
  float rate;
  unsigned up, down;
  double warmUp;
  char set;
};
// Tried in this order; a rate matches when |rate - r| <= 1.
const RateRow kRates[] = {
    {40.0f, 2, 5, 0.0, 'A'}, {32.0f, 1, 2, 0.0, 'B'}, {20.0f, 4, 5, 3.0, 'A'},
    {16.0f, 1, 1, 0.0, 'C'}, {8.0f, 2, 1, 0.0, 'D'},
};

// Output queue size of the rational stage: five seconds of output at 16 Hz.
const unsigned kRationalCapacity = 80;

bool allFinite(const float* x, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace

amResampCoefSet amResampCoefficients(char set) {
  // Each section count must equal the rows in its table, since the filter reads 6*sections values;
  // an unknown letter gives a null set, which amFilterIIR::alloc refuses.
  switch (set) {
    case 'A': return {kSetA, 6};
    case 'B': return {kSetB, 5};
    case 'C': return {kSetC, 2};
    case 'D': return {kSetD, 5};
    default: return {nullptr, 0};
  }
}

// ---- shared output queues ----

int amResampOutput::allocQueues(unsigned channels, unsigned capacity) {
  if (!values_.alloc(channels)) return 0;
  for (unsigned c = 0; c < channels; ++c)
    if (!values_[c].alloc(capacity)) return 0;
  return times_.alloc(capacity);
}

void amResampOutput::clearQueues() {
  for (unsigned c = 0; c < values_.size(); ++c) values_[c].clear();
  times_.clear();
}

// All queues share one capacity, so a full queue drops the oldest entry in every channel and the
// time queue together.
bool amResampOutput::pushOut(const float* y, double t) {
  for (unsigned c = 0; c < values_.size(); ++c) values_[c].push(y[c]);
  return times_.push(t);
}

// The time queue decides emptiness; channels beyond y.size() are still popped, so the queues stay
// aligned.
bool amResampOutput::popOut(amVector<float>& y, double& t) {
  if (!times_.pop(t)) return false;
  for (unsigned c = 0; c < values_.size(); ++c) {
    float v = 0.0f;
    values_[c].pop(v);
    if (c < y.size()) y[c] = v;
  }
  return true;
}

void amResampOutput::dropOldest() {
  for (unsigned c = 0; c < values_.size(); ++c) values_[c].drop();
  times_.drop();
}

// ---- linear ----

amLinearResamp::amLinearResamp() { cleanParam(); }

// Only resets the parameters; buffers stay allocated until the next alloc.
int amLinearResamp::cleanParam() {
  channels_ = 0;
  gap_ = 1;
  rate_ = 1.0f;
  period_ = 1.0;
  overflow_ = 0;
  return 1;
}

int amLinearResamp::initParam(unsigned channels, float rate, unsigned gapSeconds) {
  cleanParam();
  channels_ = channels;
  gap_ = gapSeconds;
  // A NaN rate would pass a plain "rate <= 0" test; refuse every non-finite rate.
  if (!(rate > 0.0f) || !std::isfinite(rate)) return 0;
  rate_ = rate;
  period_ = static_cast<double>(1.0f / rate);
  // The queue holds gapSeconds of output: 20 Hz * 1 s gives 20 entries, while 0.5 Hz * 1 s gives
  // 0.5 and is refused.
  const float capF = rate * static_cast<float>(gapSeconds);
  if (!(capF >= 1.0f) || capF > 1.0e6f) return 0;
  const unsigned capacity = static_cast<unsigned>(capF);
  if (!prev_.alloc(channels) || !interp_.alloc(channels) ||
      !out_.allocQueues(channels, capacity))
    return 0;
  prev_.fill(0.0f);
  interp_.fill(0.0f);
  // A negative time marks that there is no previous sample yet.
  prevTime_ = -1.0;
  nextTime_ = -1.0;
  return 1;
}

void amLinearResamp::resetSampData() {
  overflow_ = 0;
  prevTime_ = -1.0;
  nextTime_ = -1.0;
  out_.clearQueues();
}

void amLinearResamp::pushSampData(const amVector<float>& x, double t) {
  if (channels_ == 0 || x.size() < channels_) return;
  if (!std::isfinite(t) || !allFinite(x.data(), channels_)) {
    // A gap: the next good sample starts a new grid.
    prevTime_ = -1.0;
    nextTime_ = -1.0;
    return;
  }
  // The first sample, or one arriving more than gap_ seconds after the last, only records itself
  // and starts the grid at its time; no output is produced.
  if (prevTime_ < 0.0 || t - prevTime_ > static_cast<double>(gap_)) {
    for (unsigned c = 0; c < channels_; ++c) prev_[c] = x[c];
    prevTime_ = t;
    nextTime_ = t;
    return;
  }
  // With period 0.05, prev at 0.00 and a new sample at 0.12, grid points 0.05 and 0.10 are
  // emitted, and the loop stops since 0.15 > 0.12. A grid point that equals t exactly waits for
  // the next sample.
  while (t > nextTime_ + period_) {
    const double next = nextTime_ + period_;
    if (!(next > nextTime_)) {
      // Time stamps so large that one period no longer advances the grid (a clock
      // in the wrong unit): the grid cannot be kept, so restart it as after a gap
      // instead of looping for ever.
      for (unsigned c = 0; c < channels_; ++c) prev_[c] = x[c];
      prevTime_ = t;
      nextTime_ = t;
      return;
    }
    nextTime_ = next;
    // f is the grid point's fraction of the way from prev to the new sample: (0.05 - 0) / (0.12 -
    // 0) ≈ 0.417.
    const double f = (nextTime_ - prevTime_) / (t - prevTime_);
    for (unsigned c = 0; c < channels_; ++c) {
      const float diff = x[c] - prev_[c];
      interp_[c] = static_cast<float>(static_cast<double>(prev_[c]) + f * diff);
    }
    // A full queue drops its oldest entry rather than overwriting unread ones.
    out_.pushOut(interp_.data(), nextTime_);
    if (out_.outCount() == out_.outCapacity()) overflow_ = 1;
  }
  for (unsigned c = 0; c < channels_; ++c) prev_[c] = x[c];
  prevTime_ = t;
}

void amLinearResamp::popSampData(amVector<float>& y, double& t) {
  if (out_.outCount() == 0) return;
  out_.popOut(y, t);
  // A pop frees room, so the overflow flag is cleared.
  overflow_ = 0;
}

// ---- rational ----

amRationalResamp::amRationalResamp() { cleanParam(); }

int amRationalResamp::cleanParam() {
  channels_ = 0;
  rate_ = 1.0f;
  up_ = down_ = 1;
  phase_ = 0;
  overflow_ = 0;
  warmUp_ = 0.0;
  startTime_ = -1.0;
  return 1;
}

int amRationalResamp::initParam(unsigned channels, float rate) {
  cleanParam();
  channels_ = channels;
  rate_ = rate;
  const RateRow* row = nullptr;
  // Rows are tried in table order and the first within 1 Hz wins: 17 matches the 16 row, while 25
  // matches none and returns 0, which sends the front end to the linear chain.
  if (std::isfinite(rate)) {
    for (const RateRow& r : kRates) {
      if (std::fabs(rate - r.rate) <= 1.0f) {
        row = &r;
        break;
      }
    }
  }
  if (row == nullptr) return 0;
  up_ = row->up;
  down_ = row->down;
  warmUp_ = row->warmUp;
  const amResampCoefSet set = amResampCoefficients(row->set);
  if (!filters_.alloc(channels)) return 0;
  for (unsigned c = 0; c < channels; ++c) {
    // Each channel gets its own filter with cleared delay lines.
    if (!filters_[c].alloc(set.sections, set.rows, 6 * set.sections)) return 0;
    filters_[c].clear();
  }
  if (!filtered_.alloc(channels)) return 0;
  filtered_.fill(0.0f);
  phase_ = 0;
  overflow_ = 0;
  return out_.allocQueues(channels, kRationalCapacity);
}

void amRationalResamp::getResampRate(float& rate) const {
  // Uses the declared rate rather than the table rate, so 41 Hz reports 41*2/5 = 16.4.
  rate = rate_ * (static_cast<float>(up_) / static_cast<float>(down_));
}

void amRationalResamp::resetSampData() {
  for (unsigned c = 0; c < filters_.size(); ++c) filters_[c].clear();
  phase_ = 0;
  overflow_ = 0;
  out_.clearQueues();
  startTime_ = -1.0;
}

void amRationalResamp::pushSampData(const amVector<float>& x, double t) {
  if (channels_ == 0 || x.size() < channels_ || filters_.size() < channels_) return;
  // A non-finite value would poison the filters' delay lines for good: drop it.
  if (!std::isfinite(t) || !allFinite(x.data(), channels_)) return;
  // Warm-up is measured from the first accepted sample after set-up or reset.
  if (startTime_ < 0.0) startTime_ = t;
  const float upF = static_cast<float>(up_);
  const float step = 1.0f / rate_;
  // Each input gives up_ filter steps. The first step carries up_*x so that zero-stuffing keeps
  // the DC level, and the others carry zero. A step is kept when phase_ is 0, that is every
  // down_-th step across calls. At 20 Hz, 4 steps per input and 1 kept in 5 give 16 Hz.
  for (unsigned k = 0; k < up_; ++k) {
    for (unsigned c = 0; c < channels_; ++c) {
      const float in = k == 0 ? upF * x[c] : 0.0f;
      filtered_[c] = filters_[c].filter(in);
    }
    if (phase_ == 0) {
      // A full queue raises overflow_, and the oldest entry is dropped before the new one goes in.
      if (out_.outCount() == out_.outCapacity()) overflow_ = 1;
      if (overflow_) out_.dropOldest();
      if (t - startTime_ > warmUp_) {
        // Step k lies k/up_ of an input period after t: at 20 Hz with up 4, the steps fall at t,
        // t+0.0125, t+0.025 and t+0.0375.
        const float offset = step * (static_cast<float>(k) / upF);
        out_.pushOut(filtered_.data(), t + static_cast<double>(offset));
      }
    }
    phase_ = (phase_ + 1) % down_;
  }
}

void amRationalResamp::popSampData(amVector<float>& y, double& t) {
  if (out_.outCount() == 0) return;
  out_.popOut(y, t);
  overflow_ = 0;
}

// ---- front end ----

amResamp::amResamp() = default;

amResamp::~amResamp() { Finalize(); }

int amResamp::Initialize(unsigned channels, float rate) {
  // Finalize first releases any stages from an earlier set-up.
  Finalize();
  rational_ = platform::New<amRationalResamp>();
  if (rational_ == nullptr) return -1;
  // An unmatched rate falls back to linear interpolation onto a 20 Hz grid with a 1 s gap limit,
  // followed by rational 20 to 16 Hz with its 3 s warm-up.
  if (!rational_->initParam(channels, rate)) {
    linear_ = platform::New<amLinearResamp>();
    if (linear_ == nullptr || !linear_->initParam(channels, midRate_, 1) ||
        !rational_->initParam(channels, midRate_)) {
      Finalize();
      return -1;
    }
    if (!mid_.alloc(channels)) {
      Finalize();
      return -1;
    }
    mid_.fill(0.0f);
  }
  if (!in_.alloc(channels) || !out_.alloc(channels)) {
    Finalize();
    return -1;
  }
  in_.fill(0.0f);
  out_.fill(0.0f);
  rational_->resetSampData();
  channels_ = channels;
  initialised_ = 1;
  return 0;
}

int amResamp::Finalize() {
  // Each pointer is checked, so this also runs on an object that was never initialised.
  if (linear_ != nullptr) {
    linear_->cleanParam();
    delete linear_;
    linear_ = nullptr;
  }
  if (rational_ != nullptr) {
    rational_->cleanParam();
    delete rational_;
    rational_ = nullptr;
  }
  in_.free();
  out_.free();
  mid_.free();
  initialised_ = 0;
  return 0;
}

int amResamp::getResampRate(float& rate) {
  if (!initialised_) return -1;
  rational_->getResampRate(rate);
  return 0;
}

int amResamp::PushSampData(const float* x, double t) {
  if (!initialised_ || x == nullptr) return -1;
  // x must hold channels_ values.
  for (unsigned c = 0; c < channels_; ++c) in_[c] = x[c];
  if (linear_ != nullptr) {
    linear_->pushSampData(in_, t);
    // Every grid point is drained at once, so the linear queue holds nothing between calls.
    while (linear_->dataReady()) {
      double tm = 0.0;
      linear_->popSampData(mid_, tm);
      rational_->pushSampData(mid_, tm);
    }
  } else {
    rational_->pushSampData(in_, t);
  }
  return 0;
}

int amResamp::PopSampData(float* y, double& t) {
  if (!initialised_ || y == nullptr) return -1;
  // Nothing ready gives -11 and t = 0.
  if (!rational_->dataReady()) {
    t = 0.0;
    return -11;
  }
  double tm = 0.0;
  rational_->popSampData(out_, tm);
  for (unsigned c = 0; c < channels_; ++c) y[c] = out_[c];
  t = tm;
  return 0;
}

}  // namespace aml
