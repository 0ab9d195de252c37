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
  // Room for a section's output S (or T) and its per-frame limiter gains over a whole
  // block, as gorvel_geq, gorvel_iir and gorvel_alc produce them; the block itself works
  // a sub-block at a time and keeps those few values on its stack.
  int32_t section[2][1024];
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

// One sample of a band-0 section (gorvel_geq), history {u1, u2, y1, y2}.
struct GeqState {
  int32_t u1, u2, y1, y2;
};
inline int32_t GeqStep(int32_t x, int16_t g, int64_t b1, int64_t b2, GeqState* h) {
  const int32_t u = ScaleQ15(x, g);
  // u - u2 is even (u is doubled, or saturated to an odd INT32_MAX only with g = -32768,
  // which no record holds); the sum saturates instead of wrapping.
  const int64_t v = ((b1 * h->y1 + b2 * h->y2) >> 32) + ((static_cast<int64_t>(u) - h->u2) >> 1);
  const int32_t y = SaturateToInt32(v * 4);
  h->u2 = h->u1;
  h->u1 = u;
  h->y2 = h->y1;
  h->y1 = y;
  return y;
}

// One sample of the biquad (gorvel_iir), history {x1, x2, y1, y2}; each product of a
// sample and a Q14 coefficient is truncated on its own. The x4 saturates (histories keep
// the saturated value): hxv's rate converters run this section too, on full-scale tones.
struct IirState {
  int32_t x1, x2, y1, y2;
};
inline int32_t IirStep(int32_t x, const int64_t* c, IirState* h) {
  const int64_t v = ((x * c[0]) >> 16) + ((h->x1 * c[1]) >> 16) + ((h->x2 * c[2]) >> 16) +
                    ((h->y1 * c[3]) >> 16) + ((h->y2 * c[4]) >> 16);
  const int32_t y = SaturateToInt32(v * 4);
  h->x2 = h->x1;
  h->x1 = x;
  h->y2 = h->y1;
  h->y1 = y;
  return y;
}

inline int32_t IirStepNoC1(int32_t x, const int64_t* c, IirState* h) {
  const int64_t v = ((x * c[0]) >> 16) + ((h->x2 * c[2]) >> 16) + ((h->y1 * c[3]) >> 16) +
                    ((h->y2 * c[4]) >> 16);
  const int32_t y = SaturateToInt32(v * 4);
  h->x2 = h->x1;
  h->x1 = x;
  h->y2 = h->y1;
  h->y1 = y;
  return y;
}

static_assert(sizeof(GeqState) == 4 * sizeof(int32_t) && sizeof(IirState) == 4 * sizeof(int32_t),
              "a history is four int32");

constexpr int kMaxSubBlock = 32;

// The limiter of one band over one sub-block: its peak over both channels moves the
// envelope, whose level gives the gain (as gorvel_alc does per sub-block).
// The envelope always moves; the gain is only worked out for a band it applies to.
inline int16_t SubBlockGain(const GorvelWork* w, int band, const int32_t (*t)[kMaxSubBlock], int frames,
                            bool limited, int32_t* envelope) {
  int32_t peak = 0;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < frames; ++i) {
      const int32_t a = AbsSaturate(t[c][i]);
      if (a > peak) peak = a;
    }
  *envelope = FollowEnvelope(*envelope, peak, w->attack, w->release);
  if (!limited) return 0x7FFF;
  return CurveGainQ15(LevelQ28(*envelope), static_cast<int32_t>(w->band_limit[band]) * 65536,
                      gorvel_comp_ratio, static_cast<int32_t>(w->limiter_floor) * 65536,
                      gorvel_gate_ratio);
}

// The equaliser over the block, sub-block by sub-block: every section that reads X runs
// first (one pass, so the twelve independent recursions overlap), then each band's
// limiter gain, then the second band-0 section and the sums. The arithmetic and its order
// per sample are those of gorvel_geq, gorvel_iir and gorvel_alc one after another.
void Equalise(GorvelWork* w, int n) {
  const int rs = gorvel_rate_section(w->rate);
  const int sub = SubBlockFrames(w->rate);
  const int l0 = w->band_level[0];
  const gorvel_geq_record& ra = gorvel_geq_coef[rs][0][10 - l0];
  const gorvel_geq_record& rb = gorvel_geq_coef[rs][1][10 - l0];
  int64_t coef[5][5];
  bool limited[6];
  const bool flag = w->limiter_flag == 1;
  limited[0] = flag && l0 >= 0;
  for (int k = 1; k < 6; ++k) {
    const int lk = w->band_level[k];
    const int16_t* c = gorvel_iir_coef[rs][k - 1][10 - lk];
    for (int j = 0; j < 5; ++j) coef[k - 1][j] = c[j];
    limited[k] = flag && lk >= 0;
  }
  // Every record has c1 = 0; its product is then 0 whatever x1 is, so it can be left out.
  const bool c1_zero = coef[0][1] == 0 && coef[1][1] == 0 && coef[2][1] == 0 && coef[3][1] == 0 &&
                       coef[4][1] == 0;
  GeqState geq[2][2];
  IirState iir[5][2];
  std::memcpy(geq, w->history[0], sizeof geq);
  std::memcpy(iir, w->history[2], sizeof iir);
  int32_t envelope[6];
  std::memcpy(envelope, w->envelope, sizeof envelope);

  int32_t t[6][2][kMaxSubBlock];  // band 0's first section, then bands 1 to 5
  for (int start = 0; start < n; start += sub) {
    const int frames = start + sub <= n ? sub : n - start;
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < 2; ++c) {
        const int32_t x = w->input[c][start + i];
        t[0][c][i] = GeqStep(x, ra.g, ra.b1, ra.b2, &geq[0][c]);
        if (c1_zero) {
          for (int k = 0; k < 5; ++k) t[k + 1][c][i] = IirStepNoC1(x, coef[k], &iir[k][c]);
        } else {
          for (int k = 0; k < 5; ++k) t[k + 1][c][i] = IirStep(x, coef[k], &iir[k][c]);
        }
      }
    }
    int16_t gain[6];
    for (int k = 0; k < 6; ++k) gain[k] = SubBlockGain(w, k, t[k], frames, limited[k], &envelope[k]);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < 2; ++c) {  // two independent recursions side by side
        const int32_t x = w->input[c][start + i];
        const int32_t a = t[0][c][i];
        // S + X, Y + S and Y + T saturate: a boosted band plus the dry path can pass full
        // scale (the band limits are off on A2DP and at low volumes), and a wrapped sum
        // is a sign-flipped click. Identical words whenever nothing overflows.
        const int32_t s = AddSaturate(limited[0] ? ApplyGainQ15(a, gain[0]) : a, x);
        const int32_t b = GeqStep(s, rb.g, rb.b1, rb.b2, &geq[1][c]);
        int32_t y = AddSaturate(limited[0] ? ApplyGainQ15(b, gain[0]) : b, s);
        for (int k = 1; k < 6; ++k) {
          const int32_t v = t[k][c][i];
          y = AddSaturate(y, limited[k] ? ApplyGainQ15(v, gain[k]) : v);
        }
        w->sum[c][start + i] = y;
      }
    }
  }
  std::memcpy(w->history[0], geq, sizeof geq);
  std::memcpy(w->history[2], iir, sizeof iir);
  std::memcpy(w->envelope, envelope, sizeof envelope);
}

void Core(GorvelWork* w, const int32_t* in, int32_t* out) {
  const int n = w->block_size;
  for (int i = 0; i < n; ++i) {
    w->input[0][i] = ScaleQ15(in[2 * i], w->input_gain);
    w->input[1][i] = ScaleQ15(in[2 * i + 1], w->input_gain);
  }
  const int32_t* y[2] = {w->input[0], w->input[1]};
  if (w->equaliser_on) {
    Equalise(w, n);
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
  GeqState h{history[0], history[1], history[2], history[3]};
  for (int i = 0; i < n; ++i) out[i] = GeqStep(in[i], coef->g, coef->b1, coef->b2, &h);
  history[0] = h.u1;
  history[1] = h.u2;
  history[2] = h.y1;
  history[3] = h.y2;
}

void gorvel_iir(const int32_t* in, int32_t* out, const int16_t* coef, int32_t* history, int n) {
  const int64_t c[5] = {coef[0], coef[1], coef[2], coef[3], coef[4]};
  IirState h{history[0], history[1], history[2], history[3]};
  for (int i = 0; i < n; ++i) out[i] = IirStep(in[i], c, &h);
  history[0] = h.x1;
  history[1] = h.x2;
  history[2] = h.y1;
  history[3] = h.y2;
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
