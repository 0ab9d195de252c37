/*
 * Renders interleaved stereo to two ears by partitioned FFT convolution. hxv_main takes one
 * partition of 512 frames (1024 words), forms two or four source signals, transforms each into a
 * ring of four spectra chosen by the partition counter, and per ear sums table records against the
 * current and three earlier spectra before the inverse transform. hxv_init, then hxv_set, must
 * come before hxv_proc_16 or hxv_proc. hxv_proc_16 rebuffers 512- or 960-frame blocks into whole
 * partitions; hxv_proc splits a 1024-frame block into a decimated band for hxv_main and a
 * high-passed band added back afterwards.
 */
#include "audiofx/hxv/hxv.h"

#include <omxSP.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "audiofx/common/fixed_point.h"
#include "audiofx/common/spectral_mac.h"
#include "audiofx/gorvel/gorvel.h"
#include "audiofx/hxv/hxv_stages.h"

namespace {

using audiofx::fxp::AddSaturate;
using audiofx::fxp::SaturateToInt32;
using audiofx::spectral::ScaleSaturate;

constexpr int kFftOrder = 10;
// 1026 words are the 513 complex bins of a 1024-point real transform; 1032 words are 4128 bytes, a
// multiple of 32, so every row of spectra and fft_work stays 32-byte aligned when the work area
// is.
constexpr int kSpecWords = 1032;    // 1026 CCS words, padded to 32 bytes
constexpr int kPartitionWords = 1024;
// Frames per partition. The order-10 transform is 1024 points, twice this, and the second half of
// each source buffer is zeros.
constexpr int kFrames = 512;
constexpr int kSpecBytes = 13408;   // at least the FFT set-up record for order 10
constexpr int kRateBlock = 1024;    // frames per 96 kHz block

enum State : int16_t { kInitialising = 1, kInitialised = 2, kSet = 3, kProcessed = 4 };

// One cascade of five sections per channel: ping-pong buffers and section histories.
struct Cascade {
  int32_t buffer[2][2][kRateBlock];  // [channel][A/B]
  int32_t history[2][5][4];          // [channel][section]
};

struct HxvWork {
  // Slot s of source j holds the spectrum of the partition whose counter & 3 is s, so the four
  // slots form a ring over the latest four partitions.
  int32_t spectra[16][kSpecWords];   // source j, slot s at [4 j + s]
  int32_t fft_work[2][kSpecWords];   // [1] doubles as the spectral accumulator
  int32_t overlap[2][kFrames];       // per ear
  Cascade decimator;
  Cascade interpolator;
  Cascade high_pass;
  int32_t high_band[2 * kRateBlock];
  // Six words per frame over one partition: channels 0 and 1 feed sources 0 and 1, channels 4 and
  // 5 are added to both of them, and channels 2 and 3 become sources 2 and 3.
  int32_t six[6 * kFrames];
  int32_t part_in[kPartitionWords];
  int32_t part_out[kPartitionWords];
  // What hxv_proc_16 carries between calls: input not yet making up a whole partition, and output
  // already computed but not yet returned.
  int32_t saved_in[kPartitionWords];
  int32_t saved_out[kPartitionWords];
  alignas(32) unsigned char fft_spec[kSpecBytes];
  alignas(32) unsigned char er[HXV_ER_WORK_SIZE];
  alignas(32) unsigned char upmix[HXV_UPMIX_WORK_SIZE];
  int32_t in_stage[2048];
  int32_t out_stage[2048];
  // Header.
  int32_t pending_in;
  int32_t pending_out;
  int32_t rate;
  int32_t mode;
  int32_t counter;  // partition counter; grows, wrapping within 31 bits (a multiple of 4)
  int16_t state;
  int16_t source_gain;
  int16_t output_gain;
  int16_t output_shift;
  int16_t centre_gain;
  int16_t lfe_gain;
  int32_t block_size;
};
static_assert(sizeof(HxvWork) <= HXV_WORK_SIZE, "work area layout fits");
static_assert(offsetof(HxvWork, fft_work) % 32 == 0, "FFT buffers 32-byte aligned");
static_assert(offsetof(HxvWork, fft_spec) % 32 == 0, "spec alignment");

// hxv_main loads one of these once per partition, so a swap through hxv_use_tables takes effect
// from the next partition and never mixes two tables within one.
std::atomic<const int16_t*> g_x44{hxv_x_hrtf_44}, g_x48{hxv_x_hrtf_48}, g_z44{hxv_z_hrtf_44},
    g_z48{hxv_z_hrtf_48};
int g_fftspec_size = 0;  // last size hxv_get_fftspec_size reported

bool Aligned(const void* p, uintptr_t n) {
  return p != nullptr && (reinterpret_cast<uintptr_t>(p) & (n - 1)) == 0;
}

HxvWork* AsWork(void* work) { return Aligned(work, 32) ? static_cast<HxvWork*>(work) : nullptr; }

// Every accepted rate but 44100 (48000 and 96000) maps to the 48 kHz set; 96000 reaches hxv_main
// only after decimation by 2.
int UpmixRateIndex(int32_t rate) { return rate == 44100 ? 0 : 1; }
int32_t EngineRate(int32_t rate) { return rate == 44100 ? 44100 : 48000; }

// This also restarts hxv_proc_16's rebuffering: no saved input and a full partition of zero
// output, so the first 1024 words the next hxv_proc_16 returns are zeros.
void ClearHistory(HxvWork* w) {
  std::memset(w->spectra, 0, sizeof w->spectra);
  std::memset(w->overlap, 0, sizeof w->overlap);
  std::memset(&w->decimator, 0, sizeof w->decimator);
  std::memset(&w->interpolator, 0, sizeof w->interpolator);
  std::memset(&w->high_pass, 0, sizeof w->high_pass);
  std::memset(w->high_band, 0, sizeof w->high_band);
  std::memset(w->saved_in, 0, sizeof w->saved_in);
  std::memset(w->saved_out, 0, sizeof w->saved_out);
  w->pending_in = 0;
  w->pending_out = kPartitionWords;
}

// (x g) >> 15 with the one overflowing product (INT32_MIN by -32768) saturated.
inline int64_t MulQ15(int32_t x, int16_t g) {
  return SaturateToInt32((static_cast<int64_t>(x) * g) >> 15);
}

// Adds half of the last dropped bit before the arithmetic shift, so halves round upwards: with
// shift 8, 384 gives 2 and -384 gives -1. shift must be at least 1.
inline int32_t RoundShift(int64_t v, int shift) {
  return static_cast<int32_t>((v + (int64_t{1} << (shift - 1))) >> shift);
}

// Sources 0 and 1: the front pair with the phantom centre and the low-frequency channel
// added to both; 512 results then 512 zeros per source. Each term is at most 2^29 for
// the gains hxv_set derives, so the sum stays within 32 bits.
void Famp2Phantom(const HxvWork* w, int32_t* s0, int32_t* s1) {
  for (int i = 0; i < kFrames; ++i) {
    const int32_t* c = w->six + 6 * i;
    const int64_t common = MulQ15(c[4], w->centre_gain) + MulQ15(c[5], w->lfe_gain);
    s0[i] = SaturateToInt32(RoundShift(MulQ15(c[0], w->source_gain) + common, 8));
    s1[i] = SaturateToInt32(RoundShift(MulQ15(c[1], w->source_gain) + common, 8));
  }
  // Zeroing the second half of the 1024-point input leaves room for the convolution's tail, which
  // the per-ear overlap buffer carries.
  hxv_zeropad(s0 + kFrames, kFrames);
  hxv_zeropad(s1 + kFrames, kFrames);
}

// One source from channel `channel` of the six-channel frames, rounded shift `shift`.
void Famp2(const HxvWork* w, int channel, int shift, int32_t* s) {
  for (int i = 0; i < kFrames; ++i) s[i] = RoundShift(MulQ15(w->six[6 * i + channel], w->source_gain), shift);
  hxv_zeropad(s + kFrames, kFrames);
}

// Both ears from `sources` sources of `table` (a section: 4 sources x 2 ears x 4 records).
void Ears(HxvWork* w, const int16_t* table, int sources, int32_t* out) {
  const int shift = w->output_shift + 14;
  int32_t* acc = w->fft_work[1];
  for (int ear = 0; ear < 2; ++ear) {
    hxv_zeropad(acc, 1026);
    for (int j = 0; j < sources; ++j)
      for (int k = 0; k < 4; ++k) {
        // Source j owns 8 records, ear 0's four then ear 1's. Record k meets the spectrum from k
        // partitions back: with counter 0 and k 3, (0 - 3) & 3 is 1, the slot written when the
        // counter was 0x7FFFFFFD.
        const int16_t* record = table + (j * 8 + ear * 4 + k) * HXV_RECORD_ELEMENTS;
        audiofx::spectral::ConvolvePartition(acc, reinterpret_cast<const int32_t*>(record),
                                             w->spectra[4 * j + ((w->counter - k) & 3)]);
      }
    // fft_work[0] is free here, since every source has already been transformed into its slot.
    omxSP_FFTInv_CCSToR_S32_Sfs(acc, w->fft_work[0], w->fft_spec, 0);
    hxv_ramp(w->fft_work[0], w->overlap[ear], out + ear, w->output_gain, shift, kFrames);
  }
}

void Forward(HxvWork* w, int source) {
  // Writes the current partition's slot, replacing that source's spectrum from four partitions
  // back.
  omxSP_FFTFwd_RToCCS_S32_Sfs(w->fft_work[0], w->spectra[4 * source + (w->counter & 3)], w->fft_spec, 0);
}

void Bypass(const HxvWork* w, const int32_t* in, int32_t* out, int words) {
  const int shift = 15 - w->output_shift;
  for (int i = 0; i < words; ++i) out[i] = ScaleSaturate(in[i], w->output_gain, shift);
}

// Runs the five sections of `coef` over n samples of channel `ch`, A to B, B to A, ...,
// ending in B; returns B.
int32_t* RunCascade(Cascade* c, int ch, const int16_t (*coef)[5], int n) {
  int32_t* a = c->buffer[ch][0];
  int32_t* b = c->buffer[ch][1];
  // Even sections read A and write B, odd ones the reverse. Each section keeps its own history per
  // channel, so consecutive blocks filter without a break.
  for (int s = 0; s < 5; ++s) {
    if (s % 2 == 0)
      hxv_iir(a, b, coef[s], c->history[ch][s], n);
    else
      hxv_iir(b, a, coef[s], c->history[ch][s], n);
  }
  return b;
}

// The converters take 2 or 4 only and write nothing for another factor: 0 would divide,
// and no other factor has a designed cascade.
bool FactorOk(int factor) { return factor == 2 || factor == 4; }

}  // namespace

extern "C" {

void hxv_use_tables(const int16_t* x44, const int16_t* x48, const int16_t* z44, const int16_t* z48) {
  // A null pointer restores the built-in table.
  g_x44.store(x44 ? x44 : hxv_x_hrtf_44);
  g_x48.store(x48 ? x48 : hxv_x_hrtf_48);
  g_z44.store(z44 ? z44 : hxv_z_hrtf_44);
  g_z48.store(z48 ? z48 : hxv_z_hrtf_48);
}

int hxv_get_worksize(void) { return HXV_WORK_SIZE; }
int hxv_get_version(void) { return HXV_VERSION; }

int hxv_get_fftspec_size(int order) {
  OMX_INT size = 0;
  if (omxSP_FFTGetBufSize_R_S32(order, &size) != 0) size = 0;
  g_fftspec_size = size;
  return size;
}

int hxv_srcnv_down(void* work, const int32_t* in, int32_t* out, int factor) {
  auto* w = static_cast<HxvWork*>(work);
  // n is the full-rate block, so n / factor frames come out; for 1024 frames and factor 2 that is
  // the 512 frames of one hxv_main partition.
  if (w == nullptr || in == nullptr || out == nullptr || !FactorOk(factor)) return -1;
  const int n = w->block_size;
  for (int ch = 0; ch < 2; ++ch) {
    int32_t* a = w->decimator.buffer[ch][0];
    for (int i = 0; i < n; ++i) a[i] = in[2 * i + ch];
    const int32_t* y = RunCascade(&w->decimator, ch, hxv_lpf_coef[factor == 2 ? 0 : 1], n);
    for (int j = 0; j < n / factor; ++j) out[2 * j + ch] = y[j * factor];
  }
  return 0;
}

int hxv_srcnv_up(void* work, const int32_t* in, int32_t* out, int factor) {
  auto* w = static_cast<HxvWork*>(work);
  if (w == nullptr || in == nullptr || out == nullptr || !FactorOk(factor)) return -1;
  const int n = w->block_size;
  for (int ch = 0; ch < 2; ++ch) {
    int32_t* a = w->interpolator.buffer[ch][0];
    // Zero-stuffing: input frame i / factor lands on every factor-th position, e.g. factor 2 gives
    // in0, 0, in1, 0 and so on.
    for (int i = 0; i < n; ++i) a[i] = i % factor == 0 ? in[2 * (i / factor) + ch] : 0;
    const int32_t* y = RunCascade(&w->interpolator, ch, hxv_lpf_coef[factor == 2 ? 2 : 3], n);
    // Multiplying by factor restores the level that the inserted zeros remove, saturating instead
    // of wrapping.
    for (int i = 0; i < n; ++i) out[2 * i + ch] = SaturateToInt32(static_cast<int64_t>(y[i]) * factor);
  }
  return 0;
}

int hxv_hpf(void* work, const int32_t* in, int32_t* out, int factor) {
  auto* w = static_cast<HxvWork*>(work);
  if (w == nullptr || in == nullptr || out == nullptr || !FactorOk(factor)) return -1;
  const int n = w->block_size;
  for (int ch = 0; ch < 2; ++ch) {
    int32_t* a = w->high_pass.buffer[ch][0];
    for (int i = 0; i < n; ++i) a[i] = in[2 * i + ch];
    const int32_t* y = RunCascade(&w->high_pass, ch, hxv_hpf_coef[factor == 2 ? 0 : 1], n);
    for (int i = 0; i < n; ++i) out[2 * i + ch] = y[i];
  }
  return 0;
}

void hxv_header_gains(const void* work, int16_t gains[4]) {
  const auto* w = static_cast<const HxvWork*>(work);
  gains[0] = w->source_gain;
  gains[1] = w->output_gain;
  gains[2] = w->centre_gain;
  gains[3] = w->lfe_gain;
}

void hxv_main(void* work, int32_t* in, int32_t* out) {
  auto* w = static_cast<HxvWork*>(work);
  const bool rate44 = w->rate == 44100;
  int32_t* time = w->fft_work[0];
  // The dry mode convolves only the input pair, with the z tables and two sources; every other
  // mode runs four sources through the x tables.
  if (w->mode == HXV_MODE_DRY) {
    for (int i = 0; i < kFrames; ++i) {
      int32_t* c = w->six + 6 * i;
      c[0] = in[2 * i];
      c[1] = in[2 * i + 1];
      c[2] = c[3] = c[4] = c[5] = 0;
    }
    for (int j = 0; j < 2; ++j) {
      Famp2(w, j, 9, time);
      Forward(w, j);
    }
    Ears(w, (rate44 ? g_z44 : g_z48).load(), 2, out);
  } else {
    hxv_er_proc(w->er, in, w->fft_spec, w->counter);
    if (w->mode == 3) {
      hxv_upmix(w->upmix, in, w->six);
    } else {
      for (int i = 0; i < kFrames; ++i) {
        int32_t* c = w->six + 6 * i;
        c[0] = in[2 * i];
        c[1] = in[2 * i + 1];
        c[2] = c[3] = c[4] = c[5] = 0;
      }
    }
    // Sources 0 and 1 are formed together, so source 1 waits in the accumulator buffer.
    Famp2Phantom(w, time, w->fft_work[1]);
    Forward(w, 0);
    // Forward(w, 0) leaves fft_work[1] untouched, so source 1 can be copied into the time buffer
    // for its own transform.
    std::memcpy(time, w->fft_work[1], sizeof(int32_t) * kPartitionWords);
    Forward(w, 1);
    for (int j = 2; j < 4; ++j) {
      Famp2(w, j, 8, time);
      Forward(w, j);
    }
    // Each mode owns a section of 4 sources x 2 ears x 4 records, so mode m starts 32 m records
    // into the table.
    const int16_t* section = (rate44 ? g_x44 : g_x48).load() + w->mode * 4 * 8 * HXV_RECORD_ELEMENTS;
    Ears(w, section, 4, out);
  }
  // Masking to 31 bits keeps the counter non-negative; 2^31 is a multiple of 4, so counter & 3
  // runs 3, 0 across the wrap as it does everywhere else.
  w->counter = static_cast<int32_t>((static_cast<uint32_t>(w->counter) + 1) & 0x7FFFFFFF);
}

int hxv_init(void* work, int blockSize) {
  HxvWork* w = AsWork(work);
  if (w == nullptr) return HXV_ERR_POINTER;
  // Set first, so a refused block size leaves the state below kInitialised and hxv_set then
  // returns HXV_ERR_STATE.
  w->state = kInitialising;
  // The defaults match hxv_set's derivation: a source gain of 16422 gives centre 11624 and
  // low-frequency 16419.
  w->source_gain = 16422;
  w->output_gain = 32689;
  w->output_shift = 1;
  w->centre_gain = 11624;
  w->lfe_gain = 16419;
  w->mode = 0;
  w->rate = 48000;
  // A multiple of 4, so the first partition writes slot 0 of every source.
  w->counter = 4;
  ClearHistory(w);
  if (blockSize != 512 && blockSize != 960 && blockSize != 1024) return HXV_ERR_BLOCK_SIZE;
  w->block_size = blockSize;
  omxSP_FFTInit_R_S32(w->fft_spec, kFftOrder);
  hxv_er_init(w->er);
  hxv_upmix_init(w->upmix);
  hxv_upmix_set(w->upmix, 1);
  w->state = kInitialised;
  return 0;
}

int hxv_reset(void* work) {
  HxvWork* w = AsWork(work);
  if (w == nullptr) return HXV_ERR_POINTER;
  ClearHistory(w);
  hxv_er_reset(w->er);
  hxv_upmix_init(w->upmix);
  hxv_upmix_set(w->upmix, UpmixRateIndex(w->rate));
  // Uses the stored rate and mode, which is why hxv_set stores both before calling this.
  hxv_er_set(w->er, EngineRate(w->rate), w->mode);
  return 0;
}

int hxv_set(void* work, const hxv_param* p) {
  HxvWork* w = AsWork(work);
  if (w == nullptr) return HXV_ERR_POINTER;
  if (w->state < kInitialised || w->state > kProcessed) return HXV_ERR_STATE;
  if (p == nullptr) return HXV_ERR_POINTER;
  const int32_t rate = p->samplingRate;
  if (rate == 48000) {
    if (w->block_size != 960 && w->block_size != 512) return HXV_ERR_BLOCK_SIZE;
  } else if (rate == 96000) {
    if (w->block_size != 1024) return HXV_ERR_BLOCK_SIZE;
  } else if (rate == 44100) {
    if (w->block_size != 512) return HXV_ERR_BLOCK_SIZE;
  } else {
    return HXV_ERR_RATE;
  }
  // The rate is stored before the mode is tested (a refused mode keeps the new rate).
  w->rate = rate;
  const int32_t mode = p->mode;
  if (mode != 0 && mode != 1 && mode != 3 && mode != 4 && mode != 9) return HXV_ERR_MODE;
  // e.g. directGain 65688 gives 16422. The centre gain below is then 16422 x 5799 >> 13 = 11624.
  w->source_gain = static_cast<int16_t>(p->directGain >> 2);
  w->output_gain = p->outputGain;
  // Copied unchecked: the ramp (17 - shift) and the bypass (15 - shift) go through
  // ScaleSaturate, which takes any count without an undefined shift.
  w->output_shift = p->outputShift;
  w->centre_gain = static_cast<int16_t>((w->source_gain * 5799) >> 13);
  w->lfe_gain = static_cast<int16_t>((w->source_gain * 8191) >> 13);
  // Only a change of mode clears the histories and the partition buffering; a new rate alone keeps
  // them.
  if (mode != w->mode) {
    w->mode = mode;
    hxv_reset(w);
  }
  hxv_upmix_set(w->upmix, UpmixRateIndex(rate));
  // Mode 9 is refused here and leaves the stage's previous mode; it never runs the stage.
  hxv_er_set(w->er, EngineRate(rate), mode);
  w->state = kSet;
  return 0;
}

int hxv_proc_16(void* work, const int16_t* in, int16_t* out) {
  HxvWork* w = AsWork(work);
  if (w == nullptr) return HXV_ERR_POINTER;
  if (w->block_size != 512 && w->block_size != 960) return HXV_ERR_BLOCK_SIZE;
  if (!Aligned(in, 4) || !Aligned(out, 4)) return HXV_ERR_POINTER;
  if (w->state != kSet && w->state != kProcessed) return HXV_ERR_STATE;
  const int n = 2 * w->block_size;
  // Input samples move to the top 16 bits; the output takes them back with >> 16, truncating.
  for (int i = 0; i < n; ++i) w->in_stage[i] = static_cast<int32_t>(in[i]) * 65536;

  // P saved input words and Q saved output words, P + Q = 1024 between calls.
  const int saved_in = w->pending_in;
  int written = w->pending_out;
  // Trace for 960 frames (1920 words): after init P = 0 and Q = 1024, so one partition is read,
  // the zero output fills out_stage[0..1024), and part_out's first 896 words fill the rest; P
  // becomes 896 and Q 128, and the next call runs hxv_main twice.
  int consumed = kPartitionWords - saved_in;
  std::memcpy(w->part_in, w->saved_in, sizeof(int32_t) * saved_in);
  std::memcpy(w->part_in + saved_in, w->in_stage, sizeof(int32_t) * consumed);
  std::memcpy(w->out_stage, w->saved_out, sizeof(int32_t) * written);
  for (;;) {
    if (w->mode == HXV_MODE_BYPASS)
      Bypass(w, w->part_in, w->part_out, kPartitionWords);
    else
      hxv_main(w, w->part_in, w->part_out);
    // Processing before this test means the partition last filled always runs; whatever does not
    // fit in this block waits in saved_out.
    if (written > n - kPartitionWords) break;
    std::memcpy(w->out_stage + written, w->part_out, sizeof(int32_t) * kPartitionWords);
    written += kPartitionWords;
    std::memcpy(w->part_in, w->in_stage + consumed, sizeof(int32_t) * kPartitionWords);
    consumed += kPartitionWords;
  }
  const int rest = n - written;
  std::memcpy(w->out_stage + written, w->part_out, sizeof(int32_t) * rest);
  std::memcpy(w->saved_out, w->part_out + rest, sizeof(int32_t) * (kPartitionWords - rest));
  std::memcpy(w->saved_in, w->in_stage + consumed, sizeof(int32_t) * (n - consumed));
  w->pending_out = kPartitionWords - rest;
  w->pending_in = n - consumed;
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(w->out_stage[i] >> 16);
  w->state = kProcessed;
  return 0;
}

int hxv_proc(void* work, const int32_t* in, int32_t* out) {
  HxvWork* w = AsWork(work);
  if (w == nullptr) return HXV_ERR_POINTER;
  if (w->block_size != kRateBlock) return HXV_ERR_BLOCK_SIZE;
  if (in == nullptr || out == nullptr) return HXV_ERR_POINTER;
  if (w->state != kSet && w->state != kProcessed) return HXV_ERR_STATE;
  if (w->mode == HXV_MODE_BYPASS) {
    Bypass(w, in, out, 2 * kRateBlock);
  } else {
    // Decimating by 2 gives 512 frames, exactly one hxv_main partition, so this path needs no
    // rebuffering. The high band skips hxv_main and is summed back with saturation.
    hxv_srcnv_down(w, in, w->part_in, 2);
    hxv_hpf(w, in, w->high_band, 2);
    hxv_main(w, w->part_in, w->part_out);
    hxv_srcnv_up(w, w->part_out, out, 2);
    for (int i = 0; i < 2 * kRateBlock; ++i) out[i] = AddSaturate(out[i], w->high_band[i]);
  }
  w->state = kProcessed;
  return 0;
}

}  // extern "C"
