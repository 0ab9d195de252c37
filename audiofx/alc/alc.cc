#include "audiofx/alc/alc.h"

#include <cstdint>
#include <cstring>

#include "audiofx/common/fixed_point.h"

namespace {

using namespace audiofx::fxp;

constexpr int kMaxDelay = 50;
constexpr int kWorkSize = 9092;

enum State : int32_t { kInitialised = 2, kParametersSet = 3, kProcessed = 4 };

struct AlcWork {
  int32_t block_size;
  int32_t rate;
  int16_t gain;   // Q15 mantissa
  int16_t shift;  // exponent
  int16_t delay;  // D, frames
  int16_t reserved;
  int32_t attack;   // Q31
  int32_t release;  // Q31
  int16_t upper;    // Q12 nepers
  int16_t lower;    // Q12 nepers
  int32_t state;
  int32_t previous_target;  // smoothing filter input of the last frame, Q31
  int32_t previous_gain;    // smoothing filter output of the last frame, Q31
  int32_t envelope;         // Q31 of full scale
  int32_t delay_memory[2][kMaxDelay];
  int32_t channel[2][1024];
  int16_t sub_block_gain[128];
  int32_t scratch[kMaxDelay];
};
static_assert(sizeof(AlcWork) == kWorkSize, "work area layout");

// Gain-smoothing filter {b0, b1, a1} (Q31) per rate; each row sums to 1.
const int32_t kSmoothing[3][3] = {
    {0x0983D380, 0x0983D380, 0x6CF858D0},  // 44100, 48000
    {0x04C1E9C0, 0x04C1E9C0, 0x767C2C60},  // 96000
    {0x0260F4E0, 0x0260F4E0, 0x7B3E1620},  // not used by the accepted rates
};

bool Aligned4(const void* p) { return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

AlcWork* AsWork(void* work) { return Aligned4(work) ? static_cast<AlcWork*>(work) : nullptr; }

int SubBlockFrames(int32_t rate) { return rate == 96000 ? 16 : 8; }

// Step 1 to 4 of a block: limiter gains from the undelayed samples, the look-ahead
// delay, and the gains applied to the delayed samples.
void Limit(AlcWork* w) {
  const int n = w->block_size;
  const int sub = SubBlockFrames(w->rate);
  const int32_t upper = static_cast<int32_t>(w->upper) * 65536;
  const int32_t lower = static_cast<int32_t>(w->lower) * 65536;
  int32_t envelope = w->envelope;
  const int sub_blocks = n / sub;
  for (int j = 0; j < sub_blocks; ++j) {
    int32_t peak = 0;
    for (int c = 0; c < 2; ++c) {
      const int32_t* s = w->channel[c] + j * sub;
      for (int i = 0; i < sub; ++i) {
        const int32_t a = AbsSaturate(s[i]);
        if (a > peak) peak = a;
      }
    }
    envelope = FollowEnvelope(envelope, peak, w->attack, w->release);
    // Slope -1 above the limit (the excess is cancelled), 0 below the lower threshold.
    w->sub_block_gain[j] = CurveGainQ15(LevelQ28(envelope), upper, -32768, lower, 0);
  }
  w->envelope = envelope;

  const int d = w->delay;
  for (int c = 0; c < 2; ++c) {
    int32_t* s = w->channel[c];
    if (d > 0) {
      std::memcpy(w->scratch, s + n - d, sizeof(int32_t) * d);
      std::memmove(s + d, s, sizeof(int32_t) * (n - d));
      std::memcpy(s, w->delay_memory[c], sizeof(int32_t) * d);
      std::memcpy(w->delay_memory[c], w->scratch, sizeof(int32_t) * d);
    }
    // Every sub-block is multiplied, unity (0x7FFF) included.
    for (int j = 0; j < sub_blocks; ++j) {
      const int64_t g = w->sub_block_gain[j];
      for (int i = j * sub; i < (j + 1) * sub; ++i)
        s[i] = static_cast<int32_t>((static_cast<int64_t>(s[i]) * g) >> 15);
    }
  }
}

// Smoothed output gain of the next frame, Q15.
inline int32_t NextGain(AlcWork* w, const int32_t* coef, int32_t target) {
  const int64_t acc = static_cast<int64_t>(coef[0]) * target +
                      static_cast<int64_t>(coef[1]) * w->previous_target +
                      static_cast<int64_t>(coef[2]) * w->previous_gain;
  // Saturated rather than wrapped (each published row sums to just below 1, so this
  // only matters for a row that does not).
  const int32_t y = SaturateToInt32(acc >> 31);
  w->previous_target = target;
  w->previous_gain = y;
  return y >> 16;
}

// s * g shifted right by `right` (left when negative), before saturation. The gain shift
// is copied unchecked, so above 15 `right` turns negative: that shifts left and saturates
// instead of being an undefined shift count.
inline int64_t ScaleSample(int32_t s, int32_t g, int right) {
  const int64_t p = static_cast<int64_t>(s) * g;
  if (right >= 0) return right > 62 ? (p < 0 ? -1 : 0) : p >> right;
  const int left = -right;
  if (p == 0) return 0;
  if (left >= 17) return p > 0 ? INT64_MAX : INT64_MIN;  // |p| >= 1 then overflows any int32
  return p * (int64_t{1} << left);
}

int CheckProc(AlcWork* w, const void* in, const void* out) {
  if (w == nullptr || !Aligned4(in) || !Aligned4(out)) return ALC_ERR_POINTER;
  if (w->state != kParametersSet && w->state != kProcessed) return ALC_ERR_STATE;
  return 0;
}

const int32_t* SmoothingRow(const AlcWork* w) { return kSmoothing[w->rate == 96000 ? 1 : 0]; }

}  // namespace

extern "C" {

int alc_get_worksize(void) { return kWorkSize; }
int alc_get_version(void) { return 0x10000; }

int alc_init(void* work, int blockSize) {
  AlcWork* w = AsWork(work);
  if (w == nullptr) return ALC_ERR_POINTER;
  if (blockSize != 512 && blockSize != 960 && blockSize != 1024) return ALC_ERR_BLOCK_SIZE;
  w->block_size = blockSize;
  w->previous_target = 0;
  w->previous_gain = 0;
  w->envelope = 0;
  std::memset(w->delay_memory, 0, sizeof w->delay_memory);
  w->state = kInitialised;
  return 0;
}

int alc_set(void* work, const alc_param* p) {
  AlcWork* w = AsWork(work);
  if (w == nullptr || p == nullptr) return ALC_ERR_POINTER;
  if (w->state != kInitialised && w->state != kParametersSet && w->state != kProcessed)
    return ALC_ERR_STATE;
  if (p->samplingRate != 44100 && p->samplingRate != 48000 && p->samplingRate != 96000)
    return ALC_ERR_RATE;
  if (p->delaySamples > kMaxDelay) return ALC_ERR_DELAY;
  w->rate = p->samplingRate;
  w->gain = p->gain;
  w->shift = p->gainShift;
  w->delay = static_cast<int16_t>(p->delaySamples);
  w->attack = p->attack;
  w->release = p->release;
  w->upper = p->limit;
  w->lower = p->lowerThreshold;
  w->state = kParametersSet;
  return 0;
}

int alc_proc(void* work, const int32_t* in, int32_t* out) {
  AlcWork* w = AsWork(work);
  const int rc = CheckProc(w, in, out);
  if (rc != 0) return rc;
  const int n = w->block_size;
  for (int i = 0; i < n; ++i) {
    w->channel[0][i] = in[2 * i];
    w->channel[1][i] = in[2 * i + 1];
  }
  Limit(w);
  const int32_t* coef = SmoothingRow(w);
  const int32_t target = static_cast<int32_t>(w->gain) * 65536;
  const int right = 15 - w->shift;
  for (int i = 0; i < n; ++i) {
    const int32_t g = NextGain(w, coef, target);
    out[2 * i] = SaturateToInt32(ScaleSample(w->channel[0][i], g, right));
    out[2 * i + 1] = SaturateToInt32(ScaleSample(w->channel[1][i], g, right));
  }
  w->state = kProcessed;
  return 0;
}

int alc_proc_16(void* work, const int16_t* in, int16_t* out) {
  AlcWork* w = AsWork(work);
  const int rc = CheckProc(w, in, out);
  if (rc != 0) return rc;
  const int n = w->block_size;
  for (int i = 0; i < n; ++i) {
    w->channel[0][i] = static_cast<int32_t>(in[2 * i]) * 65536;
    w->channel[1][i] = static_cast<int32_t>(in[2 * i + 1]) * 65536;
  }
  Limit(w);
  const int32_t* coef = SmoothingRow(w);
  const int32_t target = static_cast<int32_t>(w->gain) * 65536;
  // The working samples carry the 16-bit sample in their upper half.
  const int right = 31 - w->shift;
  for (int i = 0; i < n; ++i) {
    const int32_t g = NextGain(w, coef, target);
    out[2 * i] = SaturateToInt16(ScaleSample(w->channel[0][i], g, right));
    out[2 * i + 1] = SaturateToInt16(ScaleSample(w->channel[1][i], g, right));
  }
  w->state = kProcessed;
  return 0;
}

}  // extern "C"
