#include "audiofx/gorvel/gorvel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audiofx/common/fixed_point.h"

namespace {

using namespace audiofx::fxp;

enum State : int32_t { kInitialised = 2, kParametersSet = 3, kProcessed = 4 };

constexpr int kSections = 7;  // band 0 (two sections), bands 1 to 5

// The work area, in the block's order. No pointers, so the layout is the same on 32- and
// 64-bit hosts.
struct GorvelWork {
  int32_t block_size;
  // Copy of the parameter record (reserved words left out, the equaliser-on flag added).
  int32_t rate;
  int16_t input_gain;
  int16_t output_gain;
  int16_t output_shift;
  int16_t padding0;
  int32_t attack;
  int32_t release;
  int16_t band_limit[6];
  int16_t limiter_floor;
  int16_t padding1;
  int32_t separation;
  int32_t equaliser_on;
  int16_t band_level[6];
  uint32_t limiter_flag;
  int32_t state;
  // Per section and channel: {u1, u2, y1, y2} (band 0) or {x1, x2, y1, y2} (bands 1-5).
  int32_t history[kSections][2][4];
  int32_t envelope[6];
  int32_t input[2][1024];    // X
  int32_t section[2][1024];  // S, then each band's T
  int32_t sum[2][1024];      // Y
  int16_t gains[1024];
  int32_t in16[2048];
  int32_t out16[2048];
};
static_assert(sizeof(GorvelWork) == GORVEL_WORK_SIZE, "work area layout");
static_assert(offsetof(GorvelWork, state) == 64, "parameter copy layout");
static_assert(sizeof(gorvel_param) == 56, "parameter record layout");
static_assert(sizeof(gorvel_geq_coef) == 3024, "band-0 table size");
static_assert(sizeof(gorvel_iir_coef) == 6300, "band table size");

bool Aligned4(const void* p) { return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

GorvelWork* AsWork(void* work) { return Aligned4(work) ? static_cast<GorvelWork*>(work) : nullptr; }

bool LevelsSwitchOff(const int16_t* levels) {
  return levels[0] == 32767 && levels[1] == 0 && levels[2] == 0 && levels[3] == 0 &&
         levels[4] == 0 && levels[5] == 0;
}

int SubBlockFrames(int32_t rate) {
  if (rate <= 48000) return 8;
  if (rate <= 96000) return 16;
  return 32;
}

// Sample times a Q15 gain, ((x g) >> 16) x 2, saturated: the one product that leaves the
// int32 range (-32768 times the most negative sample) must not come back negative.
inline int32_t ScaleQ15(int32_t x, int16_t g) {
  return SaturateToInt32(((static_cast<int64_t>(x) * g) >> 16) * 2);
}

// Applies a band's limiter gains (when it is limited) and adds the band to `acc`.
void AddBand(const int32_t* band, const int16_t* gains, bool limited, const int32_t* dry,
             int32_t* acc, int n) {
  if (limited) {
    for (int i = 0; i < n; ++i) acc[i] = AddSaturate(ApplyGainQ15(band[i], gains[i]), dry[i]);
  } else {
    for (int i = 0; i < n; ++i) acc[i] = AddSaturate(band[i], dry[i]);
  }
}

void Core(GorvelWork* w, const int32_t* in, int32_t* out) {
  const int n = w->block_size;
  for (int i = 0; i < n; ++i) {
    w->input[0][i] = ScaleQ15(in[2 * i], w->input_gain);
    w->input[1][i] = ScaleQ15(in[2 * i + 1], w->input_gain);
  }
  const int32_t* y[2] = {w->input[0], w->input[1]};
  if (w->equaliser_on) {
    const int rs = gorvel_rate_section(w->rate);
    const bool flag = w->limiter_flag == 1;
    // Band 0: two sections in cascade, both scaled by the gain the first one's output sets.
    const int l0 = w->band_level[0];
    for (int c = 0; c < 2; ++c)
      gorvel_geq(w->input[c], w->section[c], &gorvel_geq_coef[rs][0][10 - l0], w->history[0][c], n);
    gorvel_alc(w->section[0], w->section[1], w->gains, w->attack, w->release, w->band_limit[0],
               gorvel_comp_ratio, w->limiter_floor, gorvel_gate_ratio, &w->envelope[0], n, w->rate);
    const bool limit0 = flag && l0 >= 0;
    for (int c = 0; c < 2; ++c) {
      AddBand(w->section[c], w->gains, limit0, w->input[c], w->section[c], n);
      gorvel_geq(w->section[c], w->sum[c], &gorvel_geq_coef[rs][1][10 - l0], w->history[1][c], n);
      AddBand(w->sum[c], w->gains, limit0, w->section[c], w->sum[c], n);
    }
    // Bands 1 to 5 in parallel on X.
    for (int k = 1; k < 6; ++k) {
      const int lk = w->band_level[k];
      const int16_t* coef = gorvel_iir_coef[rs][k - 1][10 - lk];
      for (int c = 0; c < 2; ++c) gorvel_iir(w->input[c], w->section[c], coef, w->history[k + 1][c], n);
      gorvel_alc(w->section[0], w->section[1], w->gains, w->attack, w->release, w->band_limit[k],
                 gorvel_comp_ratio, w->limiter_floor, gorvel_gate_ratio, &w->envelope[k], n, w->rate);
      for (int c = 0; c < 2; ++c)
        AddBand(w->section[c], w->gains, flag && lk >= 0, w->sum[c], w->sum[c], n);
    }
    y[0] = w->sum[0];
    y[1] = w->sum[1];
  }
  // A shift outside 0..15 is clamped, never used as a negative or oversized shift count.
  const int shift = w->output_shift < 0 ? 0 : w->output_shift > 15 ? 15 : w->output_shift;
  const int64_t gain = w->output_gain;
  for (int i = 0; i < n; ++i) {
    out[2 * i] = SaturateToInt32((y[0][i] * gain) >> (15 - shift));
    out[2 * i + 1] = SaturateToInt32((y[1][i] * gain) >> (15 - shift));
  }
  if (w->separation != 0) {
    // a + c = 32768 and c <= 3277: the blend cannot leave the int32 range.
    const int64_t c = gorvel_chsep_coef[-20 - w->separation];
    const int64_t a = 32768 - c;
    for (int i = 0; i < n; ++i) {
      const int64_t l = out[2 * i], r = out[2 * i + 1];
      out[2 * i] = static_cast<int32_t>(((l * a + 16384) >> 15) + ((r * c + 16384) >> 15));
      out[2 * i + 1] = static_cast<int32_t>(((r * a + 16384) >> 15) + ((l * c + 16384) >> 15));
    }
  }
}

int CheckProc(GorvelWork* w, const void* in, const void* out) {
  if (w == nullptr || !Aligned4(in) || !Aligned4(out)) return GORVEL_ERR_POINTER;
  if (w->state != kParametersSet && w->state != kProcessed) return GORVEL_ERR_STATE;
  return 0;
}

}  // namespace

extern "C" {

const int16_t gorvel_gate_ratio = 0;
const int16_t gorvel_comp_ratio = -32768;

int gorvel_get_version(void) { return GORVEL_VERSION; }
int gorvel_get_worksize(void) { return GORVEL_WORK_SIZE; }

int gorvel_init(void* work, int blockSize) {
  GorvelWork* w = AsWork(work);
  if (w == nullptr) return GORVEL_ERR_POINTER;
  if (blockSize != 512 && blockSize != 960 && blockSize != 1024) return GORVEL_ERR_BLOCK_SIZE;
  w->block_size = blockSize;
  std::memset(w->history, 0, sizeof w->history);
  std::memset(w->envelope, 0, sizeof w->envelope);
  w->state = kInitialised;
  return 0;
}

int gorvel_set(void* work, const gorvel_param* p) {
  GorvelWork* w = AsWork(work);
  if (w == nullptr || p == nullptr) return GORVEL_ERR_POINTER;
  if (w->state != kInitialised && w->state != kParametersSet && w->state != kProcessed)
    return GORVEL_ERR_STATE;
  const int32_t block = w->block_size;
  switch (p->samplingRate) {
    case 48000:
      if (block != 960 && block != 512) return GORVEL_ERR_BLOCK_SIZE;
      break;
    case 96000:
      if (block != 1024) return GORVEL_ERR_BLOCK_SIZE;
      break;
    case 44100:
      if (block != 512) return GORVEL_ERR_BLOCK_SIZE;
      break;
    default:
      return GORVEL_ERR_RATE;
  }
  const bool off = LevelsSwitchOff(p->bandLevel);
  if (!off) {
    for (int16_t level : p->bandLevel)
      if (level < -10 || level > 10) return GORVEL_ERR_BAND_LEVEL;
  }
  if (p->bandLimiterFlag > 1) return GORVEL_ERR_LIMITER_FLAG;
  if (p->separationLevel != 0 && (p->separationLevel < -83 || p->separationLevel > -20))
    return GORVEL_ERR_SEPARATION;
  // Everything is checked before anything is stored: a refused record leaves the earlier
  // one in force.
  w->rate = p->samplingRate;
  w->input_gain = p->inputGain;
  w->output_gain = p->outputGain;
  w->output_shift = p->outputShift;
  w->attack = p->attack;
  w->release = p->release;
  std::memcpy(w->band_limit, p->bandLimit, sizeof w->band_limit);
  w->limiter_floor = p->limiterFloor;
  w->separation = p->separationLevel;
  w->equaliser_on = off ? 0 : 1;
  std::memcpy(w->band_level, p->bandLevel, sizeof w->band_level);
  w->limiter_flag = p->bandLimiterFlag;
  w->state = kParametersSet;
  return 0;
}

int gorvel_proc_16(void* work, const int16_t* in, int16_t* out) {
  GorvelWork* w = AsWork(work);
  const int rc = CheckProc(w, in, out);
  if (rc != 0) return rc;
  if (w->block_size != 512 && w->block_size != 960) return GORVEL_ERR_BLOCK_SIZE;
  const int samples = 2 * w->block_size;
  for (int i = 0; i < samples; ++i) w->in16[i] = static_cast<int32_t>(in[i]) * 65536;
  Core(w, w->in16, w->out16);
  for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(w->out16[i] >> 16);
  w->state = kProcessed;
  return 0;
}

int gorvel_proc(void* work, const int32_t* in, int32_t* out) {
  GorvelWork* w = AsWork(work);
  const int rc = CheckProc(w, in, out);
  if (rc != 0) return rc;
  if (w->block_size != 1024) return GORVEL_ERR_BLOCK_SIZE;
  Core(w, in, out);
  w->state = kProcessed;
  return 0;
}

void gorvel_geq(const int32_t* in, int32_t* out, const gorvel_geq_record* coef, int32_t* history,
                int n) {
  const int16_t g = coef->g;
  const int64_t b1 = coef->b1, b2 = coef->b2;
  int32_t u1 = history[0], u2 = history[1], y1 = history[2], y2 = history[3];
  for (int i = 0; i < n; ++i) {
    const int32_t u = ScaleQ15(in[i], g);
    // u - u2 is even (u is doubled, or saturated to an odd INT32_MAX only with g = -32768,
    // which no record holds); the sum saturates instead of wrapping.
    const int64_t v = ((b1 * y1 + b2 * y2) >> 32) + ((static_cast<int64_t>(u) - u2) >> 1);
    const int32_t y = SaturateToInt32(v * 4);
    out[i] = y;
    u2 = u1;
    u1 = u;
    y2 = y1;
    y1 = y;
  }
  history[0] = u1;
  history[1] = u2;
  history[2] = y1;
  history[3] = y2;
}

void gorvel_iir(const int32_t* in, int32_t* out, const int16_t* coef, int32_t* history, int n) {
  const int64_t c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4];
  int32_t x1 = history[0], x2 = history[1], y1 = history[2], y2 = history[3];
  for (int i = 0; i < n; ++i) {
    const int32_t x = in[i];
    const int64_t v = ((x * c0) >> 16) + ((x1 * c1) >> 16) + ((x2 * c2) >> 16) +
                      ((y1 * c3) >> 16) + ((y2 * c4) >> 16);
    const int32_t y = SaturateToInt32(v * 4);
    out[i] = y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  history[0] = x1;
  history[1] = x2;
  history[2] = y1;
  history[3] = y2;
}

void hxv_iir(const int32_t* in, int32_t* out, const int16_t* coef, int32_t* history, int n)
    __attribute__((alias("gorvel_iir")));

void gorvel_alc(const int32_t* left, const int32_t* right, int16_t* gains, int32_t attack,
                int32_t release, int16_t upper, int16_t upperSlope, int16_t lower,
                int16_t lowerSlope, int32_t* envelope, int n, int32_t rate) {
  const int sub = SubBlockFrames(rate);
  const int32_t upper_q28 = static_cast<int32_t>(upper) * 65536;
  const int32_t lower_q28 = static_cast<int32_t>(lower) * 65536;
  int32_t e = *envelope;
  for (int start = 0; start < n; start += sub) {
    const int end = start + sub < n ? start + sub : n;
    int32_t peak = 0;
    for (int i = start; i < end; ++i) {
      const int32_t l = AbsSaturate(left[i]), r = AbsSaturate(right[i]);
      if (l > peak) peak = l;
      if (r > peak) peak = r;
    }
    e = FollowEnvelope(e, peak, attack, release);
    const int16_t gain = CurveGainQ15(LevelQ28(e), upper_q28, upperSlope, lower_q28, lowerSlope);
    for (int i = start; i < end; ++i) gains[i] = gain;
  }
  *envelope = e;
}

}  // extern "C"
