/*
 * Applies a stereo convolution in 512-frame hops: each hop is scaled, zero-padded, transformed by
 * a 1024-point real FFT and kept in a ring of four spectra per channel. Four 512-word coefficient
 * partitions of the selected slot are then multiply-accumulated against the current and three
 * earlier spectra, transformed back and overlap-added by tremalo_ramp. All state lives in the
 * caller's 32-byte-aligned work area of tremalo_get_worksize bytes. tremalo_init must come first
 * and tremalo_set before any tremalo_proc_16, while tremalo_update_coef may replace a slot at any
 * time after init. tremalo_proc_16 takes block_size frames per call and bridges them to hops
 * through leftover buffers, which delays the output by one hop.
 */
#include "audiofx/tremalo/tremalo.h"

#include <omxSP.h>

#include <cstdint>
#include <cstring>

#include "audiofx/common/fixed_point.h"
#include "audiofx/tremalo/tremalo_coef.h"
#include "audiofx/common/spectral_mac.h"

namespace {


// Must equal sizeof(TremaloWork), which the static_assert below enforces, so that the size
// reported to callers matches the layout.
constexpr int kWorkSize = 156080;
constexpr int kFftOrder = 10;
constexpr int kFftPoints = 1024;
constexpr int kHop = 512;          // frames per FFT frame
constexpr int kFrameWords = 1024;  // interleaved words per FFT frame
constexpr int kSpecBytes = 13392;
constexpr int kPartitions = 4;
constexpr int kSlotWords = 2048;

// Keystream of scrambled coefficient blocks; tools/audiofx/tremalo_slots.py writes them.
constexpr uint32_t kKeySeedOffset = 0x3C6EF372u;
constexpr int kKeyShift = 11;
constexpr uint32_t kKeyMultiplier = 1664525u;
constexpr uint32_t kKeyAddend = 1013904223u;
constexpr unsigned char kKindTag[4] = {0x4C, 0x50, 0x53, 0x50};
constexpr int kTypePlain = 3;
constexpr int kTypeScrambled = 4;
constexpr size_t kBlockHeaderBytes = 16;

// State 4 is never written here; it is accepted like the other blocks' processed state.
enum State : int16_t { kInitialising = 1, kInitialised = 2, kSet = 3, kProcessed = 4 };

// Slots in coef are indexed rate_index * 4 + mode: 0-3 for 44.1 kHz and 4-7 for 48 kHz, each
// holding up to four 512-word partitions.
struct TremaloWork {
  int32_t history[8][1032];  // spectra, CCS order: slots 0-3 left, 4-7 right
  int32_t time_left[1032];
  int32_t time_right[1032];  // also the spectral accumulator
  int32_t tail[2][512];      // overlap-add tails
  int32_t in_frame[kFrameWords];
  int32_t out_frame[kFrameWords];
  int32_t leftover_in[kFrameWords];
  int32_t leftover_out[kFrameWords];
  unsigned char fft_spec[kSpecBytes];
  int32_t in_stage[1920];
  int32_t out_stage[1920];
  int32_t leftover_count;
  int32_t out_offset;
  int32_t mode;
  int32_t frame_counter;
  int16_t state;
  int16_t input_gain;
  int16_t output_gain;
  int16_t output_shift_adj;
  int32_t rate_index;  // 0: 44100, 1: 48000
  int32_t block_size;
  int32_t coef[8][kSlotWords];
};
static_assert(sizeof(TremaloWork) == kWorkSize, "work area layout");
static_assert(offsetof(TremaloWork, time_left) % 32 == 0, "FFT buffers need 32-byte alignment");
static_assert(offsetof(TremaloWork, fft_spec) % 32 == 0, "spec alignment");

// The mask test needs n to be a power of two, and a null pointer never counts as aligned.
bool Aligned(const void* p, uintptr_t n) {
  return p != nullptr && (reinterpret_cast<uintptr_t>(p) & (n - 1)) == 0;
}

TremaloWork* AsWork(void* work) {
  return Aligned(work, 32) ? static_cast<TremaloWork*>(work) : nullptr;
}

bool Initialised(const TremaloWork* w) {
  return w->state == kInitialised || w->state == kSet || w->state == kProcessed;
}

// Leaves leftover_in, leftover_count and out_offset alone, so input already taken and the hop
// alignment survive a clear.
void ClearStreamState(TremaloWork* w) {
  std::memset(w->history, 0, sizeof w->history);
  std::memset(w->tail, 0, sizeof w->tail);
  std::memset(w->leftover_out, 0, sizeof w->leftover_out);
}

// One 512-frame hop: in_frame (interleaved, 1024 words) -> out_frame.
void Main(TremaloWork* w) {
  const int32_t* in = w->in_frame;
  for (int n = 0; n < kHop; ++n) {
    // For example, a sample of 16384 arrives as 2^30; times the gain 0x7FFF and shifted right by
    // 16 it gives 536854528, which the further shift by 8 brings to 2097088.
    w->time_left[n] = static_cast<int32_t>((static_cast<int64_t>(in[2 * n]) * w->input_gain) >> 16) >> 8;
    w->time_right[n] = static_cast<int32_t>((static_cast<int64_t>(in[2 * n + 1]) * w->input_gain) >> 16) >> 8;
  }
  // Zeroing the second half is what lets the overlap-add tails carry each hop's spill into the
  // next hop.
  tremalo_zeropad(w->time_left + kHop, kFftPoints - kHop);
  tremalo_zeropad(w->time_right + kHop, kFftPoints - kHop);
  // Partition i pairs with the spectrum from i hops back through (frame_counter - i) & 3.
  const int current = w->frame_counter & 3;
  omxSP_FFTFwd_RToCCS_S32_Sfs(w->time_left, w->history[current], w->fft_spec, 0);
  omxSP_FFTFwd_RToCCS_S32_Sfs(w->time_right, w->history[4 + current], w->fft_spec, 0);

  const int32_t* slot = w->coef[w->rate_index * 4 + w->mode];
  // tremalo_ramp's shift 13 + adjustment is the product's right shift 18 - adjustment.
  const int shift = 13 + w->output_shift_adj;
  for (int channel = 0; channel < 2; ++channel) {
    // time_right is reused as the accumulator only after both forward FFTs have read it, and
    // time_left takes the inverse result once its own input is consumed.
    int32_t* acc = w->time_right;
    tremalo_zeropad(acc, kFftPoints + 2);
    for (int i = 0; i < kPartitions; ++i)
      audiofx::spectral::ConvolvePartition(acc, slot + i * 512,
                                           w->history[channel * 4 + ((w->frame_counter - i) & 3)]);
    omxSP_FFTInv_CCSToR_S32_Sfs(acc, w->time_left, w->fft_spec, 0);
    tremalo_ramp(w->time_left, w->tail[channel], w->out_frame + channel, w->output_gain, shift, kHop);
  }
  // Masking to 31 bits wraps the counter from 0x7FFFFFFF to 0, and since 2^31 is a multiple of 4,
  // the four-slot ring index stays continuous across the wrap.
  w->frame_counter = static_cast<int32_t>((static_cast<uint32_t>(w->frame_counter) + 1) & 0x7FFFFFFF);
}

void ProcessFrame(TremaloWork* w) {
  // Bypass passes the hop through with the same one-hop delay, and it neither advances
  // frame_counter nor stores spectra.
  if (w->mode == TREMALO_MODE_BYPASS)
    std::memcpy(w->out_frame, w->in_frame, sizeof w->out_frame);
  else
    Main(w);
}

uint32_t ReadLe32(const unsigned char* p) {
  // p[3] is widened before the shift by 24 so that the top byte does not shift into the sign bit
  // of an int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" {

int tremalo_get_worksize(void) { return kWorkSize; }
int tremalo_get_version(void) { return 0x10100; }

// Both checks come before any write. Only slots 0 and 4 are loaded from the built-in tables, and
// out_offset = kFrameWords makes the first call output a whole frame of cleared leftover_out,
// which is the one-hop delay.
int tremalo_init(void* work, int blockSize) {
  TremaloWork* w = AsWork(work);
  if (w == nullptr) return TREMALO_ERR_POINTER;
  if (blockSize != 512 && blockSize != 960) return TREMALO_ERR_BLOCK_SIZE;
  w->state = kInitialising;
  w->block_size = blockSize;
  w->input_gain = 0x7FFF;
  w->output_gain = 0x7FFF;
  w->output_shift_adj = 0;
  w->mode = 0;
  w->rate_index = 1;
  w->frame_counter = 4;
  ClearStreamState(w);
  omxSP_FFTInit_R_S32(w->fft_spec, kFftOrder);
  w->leftover_count = 0;
  w->out_offset = kFrameWords;
  std::memcpy(w->coef[0], tremalo_coef_44, sizeof(int32_t) * TREMALO_TABLE_WORDS);
  std::memcpy(w->coef[4], tremalo_coef_48, sizeof(int32_t) * TREMALO_TABLE_WORDS);
  w->state = kInitialised;
  return 0;
}

int tremalo_set(void* work, const tremalo_param* p) {
  TremaloWork* w = AsWork(work);
  if (w == nullptr) return TREMALO_ERR_POINTER;
  if (!Initialised(w)) return TREMALO_ERR_STATE;
  if (p == nullptr) return TREMALO_ERR_POINTER;
  // A negative mode is refused like one above 4: it would pick a slot before the table.
  if (p->mode < 0 || p->mode > TREMALO_MODE_BYPASS) return TREMALO_ERR_MODE;
  // 960-frame blocks are refused at 44.1 kHz. A rate change alone keeps the history; only a mode
  // change clears it.
  if (p->samplingRate == 44100 && w->block_size == 960) return TREMALO_ERR_BLOCK_SIZE;
  if (p->samplingRate != 44100 && p->samplingRate != 48000) return TREMALO_ERR_RATE;
  w->rate_index = p->samplingRate == 44100 ? 0 : 1;
  w->input_gain = p->inputGain;
  w->output_gain = p->outputGain;
  w->output_shift_adj = p->outputShiftAdj;
  if (p->mode != w->mode) {
    // The new filter starts from silence: nothing of the old one is carried over.
    w->mode = p->mode;
    ClearStreamState(w);
  }
  w->state = kSet;
  return 0;
}

int tremalo_proc_16(void* work, const int16_t* in, int16_t* out) {
  TremaloWork* w = AsWork(work);
  if (w == nullptr || !Aligned(in, 4) || !Aligned(out, 4)) return TREMALO_ERR_POINTER;
  // Set must have run at least once, since a state of kInitialised is refused here.
  if (w->state != kSet && w->state != kProcessed) return TREMALO_ERR_STATE;
  const int total = 2 * w->block_size;  // S interleaved words per call
  for (int i = 0; i < total; ++i) w->in_stage[i] = static_cast<int32_t>(in[i]) * 65536;

  // Invariant: leftover input + output offset = one frame; `offset` also counts the new
  // input words taken so far.
  int offset = w->out_offset;
  const int count = w->leftover_count;
  std::memcpy(w->in_frame, w->leftover_in, sizeof(int32_t) * count);
  std::memcpy(w->in_frame + count, w->in_stage, sizeof(int32_t) * (kFrameWords - count));
  std::memcpy(w->out_stage, w->leftover_out, sizeof(int32_t) * offset);
  ProcessFrame(w);
  // A further hop runs only while a whole frame of new input remains. With 960-frame blocks (total
  // 1920), the first call processes one hop, emits 1024 zero words followed by 896 of its output,
  // and keeps 896 input words and 128 output words. The second call then runs two hops.
  while (offset <= total - kFrameWords) {
    std::memcpy(w->out_stage + offset, w->out_frame, sizeof(int32_t) * kFrameWords);
    std::memcpy(w->in_frame, w->in_stage + offset, sizeof(int32_t) * kFrameWords);
    offset += kFrameWords;
    ProcessFrame(w);
  }
  const int rest = total - offset;
  std::memcpy(w->out_stage + offset, w->out_frame, sizeof(int32_t) * rest);
  std::memcpy(w->leftover_in, w->in_stage + offset, sizeof(int32_t) * rest);
  std::memcpy(w->leftover_out, w->out_frame + rest, sizeof(int32_t) * (kFrameWords - rest));
  w->leftover_count = rest;
  w->out_offset = kFrameWords - rest;

  // The output keeps the upper 16 bits through an arithmetic shift, with no rounding.
  for (int i = 0; i < total; ++i) out[i] = static_cast<int16_t>(w->out_stage[i] >> 16);
  return 0;
}

int tremalo_update_coef(void* work, unsigned slot, int rate, const void* block, size_t blockBytes) {
  TremaloWork* w = AsWork(work);
  if (w == nullptr || block == nullptr) return TREMALO_ERR_POINTER;
  // A work area never initialised has no slots to load into: -2, nothing written.
  if (!Initialised(w)) return TREMALO_ERR_STATE;
  // The slot is 0 to 3 within the given rate's four slots; the rate chooses the group of four.
  if (slot > 3) return TREMALO_ERR_MODE;
  if (rate != 44100 && rate != 48000) return TREMALO_ERR_RATE;
  const auto* b = static_cast<const unsigned char*>(block);
  // The block's own size bounds every read: a header needs 16 bytes.
  if (blockBytes < kBlockHeaderBytes || std::memcmp(b, kKindTag, 4) != 0)
    return TREMALO_ERR_COEF_HEADER;
  // Type and count are little-endian 16-bit fields, and type is read as signed.
  const int type = static_cast<int16_t>(b[4] | b[5] << 8);
  const unsigned count = b[6] | b[7] << 8;
  if ((type != kTypePlain && type != kTypeScrambled) || count == 0 || count % 512 != 0 ||
      count > kSlotWords)
    return TREMALO_ERR_COEF_HEADER;
  // A count the block does not hold is refused: loading it would read past the bytes
  // the caller handed over (its coefficient copy may be shorter than a full slot).
  if (static_cast<uint64_t>(count) * 4 > static_cast<uint64_t>(blockBytes) - kBlockHeaderBytes)
    return TREMALO_ERR_COEF_HEADER;
  const unsigned char check = b[13];
  const unsigned char* words = b + kBlockHeaderBytes;

  // The check pass runs over the whole block before anything is written, so a failed checksum
  // leaves the slot as it was.
  if (type == kTypeScrambled) {
    uint32_t state = check + kKeySeedOffset;
    unsigned sum = count & 0xFF;
    for (unsigned i = 0; i < count; ++i) {
      const uint32_t plain = ReadLe32(words + 4 * i) ^ (state + (state >> kKeyShift));
      sum += (plain & 0xFF) + ((plain >> 8) & 0xFF) + ((plain >> 16) & 0xFF) + (plain >> 24);
      state = state * kKeyMultiplier + kKeyAddend;
    }
    if ((sum & 0xFF) != check) return TREMALO_ERR_COEF_CHECK;
  }

  // Both passes restart the keystream from the same seed, so the words decoded here are the ones
  // summed above. A slot in use takes effect at the next hop without its history being cleared.
  int32_t* dst = w->coef[(rate == 44100 ? 0 : 4) + slot];
  uint32_t state = check + kKeySeedOffset;
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v = ReadLe32(words + 4 * i);
    if (type == kTypeScrambled) {
      v ^= state + (state >> kKeyShift);
      state = state * kKeyMultiplier + kKeyAddend;
    }
    dst[i] = static_cast<int32_t>(v);
  }
  // Zeroing past count makes the partitions left unloaded add nothing to the convolution.
  std::memset(dst + count, 0, sizeof(int32_t) * (kSlotWords - count));
  return 0;
}

}  // extern "C"
