/*
 * Implements the normaliser's C entry points over a caller's work area, viewed as NormalizerWork.
 * normalizer_init checks the block size and loads the mode 0 curve. normalizer_set picks the
 * attack and release for the rate and the mode's thresholds and make-up gain, and sets
 * parameters_set; the process entries refuse to run until it has. Each process call de-interleaves
 * into left/right, scales each sub-block by a gain from a peak envelope that persists across calls
 * in the envelope field, then applies the make-up gain while re-interleaving. The 16-bit entry
 * widens samples to the upper half of 32-bit words through in16/out16.
 */
#include "audiofx/normalizer/normalizer.h"

#include <cstddef>
#include <cstdint>

#include "audiofx/common/fixed_point.h"

namespace {

using namespace audiofx::fxp;

enum State : int32_t { kInitialised = 1, kProcessed = 2 };

// The size must equal NORMALIZER_WORK_SIZE exactly (44 bytes of fields plus 24576 of buffers); the
// buffers fit the largest block, 1024 stereo frames.
struct NormalizerWork {
  int32_t state;
  int32_t attack;   // Q31
  int32_t release;  // Q31
  int32_t upper;    // Q28 nepers
  int32_t lower;    // Q28 nepers
  int16_t upper_slope;  // Q15
  int16_t lower_slope;  // Q15
  int32_t block_size;
  int16_t makeup_gain;   // fraction of 65536
  int16_t makeup_shift;  // output shifted left by this + 1
  int32_t rate;
  int32_t envelope;  // Q31 of full scale
  int32_t parameters_set;  // 1 once normalizer_set has succeeded
  int32_t in16[2048];
  int32_t out16[2048];
  int32_t left[1024];
  int32_t right[1024];
};
static_assert(sizeof(NormalizerWork) == NORMALIZER_WORK_SIZE, "work area layout");

struct ModeConstants {
  int32_t upper, lower;
  int16_t makeup_gain, makeup_shift;
};
const ModeConstants kModes[2] = {
    {static_cast<int32_t>(0xD77978FD), static_cast<int32_t>(0xD5A1E737), 8152, 4},  // -22/-23 dB, +12 dB
    {static_cast<int32_t>(0xD1F2C3AB), static_cast<int32_t>(0xD01B31E5), 6476, 4},  // -25/-26 dB, +10 dB
};
constexpr int16_t kUpperSlope = -19661;  // -0.6
constexpr int16_t kLowerSlope = -13926;  // -0.425

// 10 ms attack and 8 s release time constants per sub-block.
constexpr int32_t kAttack44 = 0x024D1256, kRelease44 = 0x7FFF41C8;
constexpr int32_t kAttack48 = 0x021D9B7E, kRelease48 = 0x7FFF513D;

bool Aligned4(const void* p) { return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

NormalizerWork* AsWork(void* work) {
  return Aligned4(work) ? static_cast<NormalizerWork*>(work) : nullptr;
}

int SubBlockFrames(int32_t rate) { return rate == 96000 ? 16 : 8; }

// Level-driven gain over the de-interleaved channels, in place.
void GainControl(NormalizerWork* w, int frames) {
  const int sub = SubBlockFrames(w->rate);
  int32_t envelope = w->envelope;
  // Frames after the last whole sub-block would get no gain, but every accepted rate and block
  // pair divides evenly (512/8, 960/8, 1024/16).
  for (int start = 0; start + sub <= frames; start += sub) {
    int32_t peak = 0;
    for (int i = start; i < start + sub; ++i) {
      const int32_t l = AbsSaturate(w->left[i]), r = AbsSaturate(w->right[i]);
      if (l > peak) peak = l;
      if (r > peak) peak = r;
    }
    // One peak over both channels drives one gain, so the stereo image is kept.
    envelope = FollowEnvelope(envelope, peak, w->attack, w->release);
    const int16_t gain = CurveGainQ15(LevelQ28(envelope), w->upper, w->upper_slope, w->lower,
                                      w->lower_slope);
    // 0x7FFF is unity in Q15; skipping keeps the samples exact instead of scaling them by
    // 32767/32768.
    if (gain == 0x7FFF) continue;
    for (int i = start; i < start + sub; ++i) {
      w->left[i] = ApplyGainQ15(w->left[i], gain);
      w->right[i] = ApplyGainQ15(w->right[i], gain);
    }
  }
  // Stored so the next block's envelope continues from this one.
  w->envelope = envelope;
}

inline int32_t MakeUp(int32_t x, int16_t gain, int shift) {
  // Worked number: mode 0 has gain 8152 and shift 4 + 1 = 5, so x · 8152 / 65536 · 32 ≈ 3.98 x,
  // about +12 dB. Mode 1 gives 6476 · 32 / 65536 ≈ 3.16, about +10 dB.
  const int64_t v = (static_cast<int64_t>(x) * gain) >> 16;
  const int64_t shifted = v * (int64_t{1} << shift);  // |v| < 2^31, shift <= 16: no overflow
  // The rounding add saturates: at full scale it would wrap to the negative rail.
  return AddSaturate(SaturateToInt32(shifted), 0x8000);
}

void Core(NormalizerWork* w, const int32_t* in, int32_t* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    w->left[i] = in[2 * i];
    w->right[i] = in[2 * i + 1];
  }
  GainControl(w, frames);
  const int shift = w->makeup_shift + 1;
  for (int i = 0; i < frames; ++i) {
    out[2 * i] = MakeUp(w->left[i], w->makeup_gain, shift);
    out[2 * i + 1] = MakeUp(w->right[i], w->makeup_gain, shift);
  }
}

int CheckProc(NormalizerWork* w, const void* in, const void* out) {
  // In and out may be the same buffer; only their alignment is checked.
  if (w == nullptr || !Aligned4(in) || !Aligned4(out)) return NORMALIZER_ERR_POINTER;
  if ((w->state != kInitialised && w->state != kProcessed) || w->parameters_set != 1)
    return NORMALIZER_ERR_STATE;
  return 0;
}

}  // namespace

extern "C" {

int normalizer_init(void* work, int blockSize) {
  NormalizerWork* w = AsWork(work);
  if (w == nullptr) return NORMALIZER_ERR_POINTER;
  if (blockSize != 512 && blockSize != 960 && blockSize != 1024) return NORMALIZER_ERR_BLOCK_SIZE;
  w->block_size = blockSize;
  w->upper = kModes[0].upper;
  w->lower = kModes[0].lower;
  w->upper_slope = kUpperSlope;
  w->lower_slope = kLowerSlope;
  w->makeup_gain = kModes[0].makeup_gain;
  w->makeup_shift = kModes[0].makeup_shift;
  w->envelope = 0;
  // Rate, attack and release are not set here, so a process call is refused until normalizer_set
  // succeeds.
  w->parameters_set = 0;
  w->state = kInitialised;
  return 0;
}

int normalizer_set(void* work, const normalizer_param* param) {
  NormalizerWork* w = AsWork(work);
  if (w == nullptr || param == nullptr) return NORMALIZER_ERR_POINTER;
  // Set may follow processing; it leaves the envelope alone, so the level carries over a mode
  // change.
  if (w->state != kInitialised && w->state != kProcessed) return NORMALIZER_ERR_STATE;
  const int32_t rate = param->samplingRate;
  const int32_t block = w->block_size;
  if (rate == 48000) {
    if (block != 960 && block != 512) return NORMALIZER_ERR_BLOCK_SIZE;
  } else if (rate == 96000) {
    if (block != 1024) return NORMALIZER_ERR_BLOCK_SIZE;
  } else if (rate == 44100) {
    if (block != 512) return NORMALIZER_ERR_BLOCK_SIZE;
  } else {
    return NORMALIZER_ERR_RATE;
  }
  // The mode is checked before anything is stored, so a refused call changes nothing.
  if (param->mode > 1) return NORMALIZER_ERR_MODE;
  const ModeConstants& m = kModes[param->mode];
  w->rate = rate;
  // 96 kHz shares the 48 kHz constants; its 16-frame sub-blocks are chosen in SubBlockFrames.
  w->attack = rate == 44100 ? kAttack44 : kAttack48;
  w->release = rate == 44100 ? kRelease44 : kRelease48;
  w->upper = m.upper;
  w->lower = m.lower;
  w->makeup_gain = m.makeup_gain;
  w->makeup_shift = m.makeup_shift;
  w->parameters_set = 1;
  return 0;
}

int normalizer_proc_16(void* work, const int16_t* in, int16_t* out) {
  NormalizerWork* w = AsWork(work);
  const int rc = CheckProc(w, in, out);
  if (rc != 0) return rc;
  if (w->block_size != 512 && w->block_size != 960) return NORMALIZER_ERR_BLOCK_SIZE;
  const int frames = w->block_size;
  // Multiplying by 65536 puts the sample in the upper half. At −32768 it gives exactly INT32_MIN,
  // so no value overflows.
  for (int i = 0; i < 2 * frames; ++i) w->in16[i] = static_cast<int32_t>(in[i]) * 65536;
  Core(w, w->in16, w->out16, frames);
  // The arithmetic shift rounds down; the 0x8000 added in MakeUp makes this round to nearest.
  for (int i = 0; i < 2 * frames; ++i) out[i] = static_cast<int16_t>(w->out16[i] >> 16);
  w->state = kProcessed;
  return 0;
}

int normalizer_proc(void* work, const int32_t* in, int32_t* out) {
  NormalizerWork* w = AsWork(work);
  const int rc = CheckProc(w, in, out);
  if (rc != 0) return rc;
  if (w->block_size != 1024) return NORMALIZER_ERR_BLOCK_SIZE;
  Core(w, in, out, w->block_size);
  w->state = kProcessed;
  return 0;
}

int normalizer_get_version(void) { return 0x10000; }

}  // extern "C"
