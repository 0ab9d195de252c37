// Arbitrary parameter records through gorvel_set and arbitrary audio through the block:
// signed overflow is this block's fault class (every sum must saturate, every shift stay
// in range), so the run is meant for the sanitizers. Layout of an input:
//   byte 0: bits 0-1 configuration (44.1 kHz/512, 48 kHz/960, 48 kHz/512 on the 16-bit
//           entry, 96 kHz/1024 on the 32-bit entry); bit 2 keeps the record raw (most
//           raw records are refused), else rate, levels, flag and separation are folded
//           into their admitted ranges; bits 3-4 add 0..3 blocks; bit 5 runs the shared
//           biquad with coefficients from the audio bytes.
//           Attack and release are always those the controller passes for the record's
//           rate (its rate table's constants): the block takes them on trust.
//   then a gorvel_param record, then audio bytes (tiled over the blocks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audiofx/gorvel/gorvel.h"

namespace {

struct Config {
  int32_t rate;
  int block;
  bool sixteen;
};
const Config kConfigs[4] = {{44100, 512, true}, {48000, 960, true}, {48000, 512, true}, {96000, 1024, false}};

// The controller's limiter coefficients (attack, release) for each rate it supports.
void FoldLimiter(gorvel_param* p) {
  const bool at44 = p->samplingRate == 44100;
  p->attack = at44 ? 0x6B231A90 : 0x67D2EC9B;
  p->release = at44 ? 0x7FFF67D3 : 0x7FFF7430;
}

void Fold(gorvel_param* p, const Config& c) {
  p->samplingRate = c.rate;
  const bool off = p->bandLevel[0] == 32767 && (p->bandLevel[1] & 1);
  for (int b = 0; b < 6; ++b) p->bandLevel[b] = static_cast<int16_t>(static_cast<uint16_t>(p->bandLevel[b]) % 21 - 10);
  if (off) {
    p->bandLevel[0] = 32767;
    for (int b = 1; b < 6; ++b) p->bandLevel[b] = 0;
  }
  p->bandLimiterFlag &= 1;
  const uint32_t s = static_cast<uint32_t>(p->separationLevel);
  p->separationLevel = (s & 64) ? 0 : -20 - static_cast<int32_t>(s % 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static void* work = [] {
    void* w = std::aligned_alloc(32, (GORVEL_WORK_SIZE + 31) / 32 * 32);
    std::memset(w, 0, GORVEL_WORK_SIZE);
    return w;
  }();
  if (size < 1 + sizeof(gorvel_param)) return 0;
  const Config& c = kConfigs[data[0] & 3];
  gorvel_param p;
  std::memcpy(&p, data + 1, sizeof p);
  if ((data[0] & 4) == 0) Fold(&p, c);
  FoldLimiter(&p);
  const uint8_t* audio = data + 1 + sizeof p;
  const size_t audio_size = size - 1 - sizeof p;

  if (gorvel_init(work, c.block) != 0) std::abort();
  if (gorvel_set(work, &p) != 0) return 0;
  const int blocks = 1 + ((data[0] >> 3) & 3);
  std::vector<int32_t> pcm32(2 * c.block);
  std::vector<int16_t> pcm16(2 * c.block);
  for (int b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < pcm32.size(); ++i) {
      int32_t v = 0;
      for (size_t k = 0; k < 4 && audio_size > 0; ++k) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | audio[(4 * (i + b * pcm32.size()) + k) % audio_size]);
      pcm32[i] = audio_size > 0 ? v : (i & 1 ? INT32_MIN : INT32_MAX);
      pcm16[i] = static_cast<int16_t>(pcm32[i] >> 16);
    }
    const int rc = c.sixteen ? gorvel_proc_16(work, pcm16.data(), pcm16.data())
                             : gorvel_proc(work, pcm32.data(), pcm32.data());
    if (rc != 0) std::abort();  // an admitted record must run
  }
  if ((data[0] & 32) && audio_size >= 10) {
    int16_t coef[5];
    std::memcpy(coef, audio, sizeof coef);
    int32_t history[4] = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
    gorvel_iir(pcm32.data(), pcm32.data(), coef, history, static_cast<int>(pcm32.size()));
  }
  return 0;
}
