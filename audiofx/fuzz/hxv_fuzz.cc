// Arbitrary response records, parameter records, call orders and audio through hxv:
// every sum must saturate and every shift stay defined, so the run is meant for the
// sanitizers. Layout of an input:
//   byte 0: bits 0-1 block size (512, 960, 1024, or 777 to be refused); bit 2 builds the
//           response tables from the input's bytes (tiled), else the shipped ones.
//   then operations, one byte each (low 3 bits): 0 set with the next 12 bytes as an
//   hxv_param record (bit 3 folds rate and mode into the admitted ones), 1-3 proc on the
//   16-bit entry, 4 proc on the 32-bit entry, 5 reset, 6 init again, 7 upmix alone;
//   the audio of every proc is taken from the input's bytes (tiled).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audiofx/hxv/hxv.h"
#include "audiofx/hxv/hxv_stages.h"

namespace {

void Tile(const uint8_t* data, size_t size, void* dst, size_t bytes) {
  auto* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < bytes; ++i) d[i] = data[i % size];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static void* work = [] {
    void* w = std::aligned_alloc(32, HXV_WORK_SIZE);
    std::memset(w, 0, HXV_WORK_SIZE);
    return w;
  }();
  static std::vector<int16_t> tables(2 * HXV_X_HRTF_ELEMENTS + 2 * HXV_Z_HRTF_ELEMENTS);
  if (size < 2) return 0;
  const int blocks[4] = {512, 960, 1024, 777};
  const int block = blocks[data[0] & 3];
  if (data[0] & 4) {
    Tile(data + 1, size - 1, tables.data(), tables.size() * sizeof(int16_t));
    int16_t* t = tables.data();
    hxv_use_tables(t, t + HXV_X_HRTF_ELEMENTS, t + 2 * HXV_X_HRTF_ELEMENTS,
                   t + 2 * HXV_X_HRTF_ELEMENTS + HXV_Z_HRTF_ELEMENTS);
  } else {
    hxv_use_tables(nullptr, nullptr, nullptr, nullptr);
  }
  hxv_init(work, block);
  std::vector<int16_t> audio16(2 * 960);
  std::vector<int32_t> audio32(2 * 2048);
  std::vector<int32_t> six(6 * 512);
  size_t pos = 1;
  for (int ops = 0; pos < size && ops < 12; ++ops) {
    const uint8_t op = data[pos++];
    switch (op & 7) {
      case 0: {
        hxv_param p;
        if (size - pos < sizeof p) return 0;
        std::memcpy(&p, data + pos, sizeof p);
        pos += sizeof p;
        if (op & 8) {
          const int32_t rates[3] = {44100, 48000, 96000};
          const int32_t modes[5] = {0, 1, 3, 4, 9};
          p.samplingRate = block == 512 ? rates[static_cast<uint32_t>(p.samplingRate) % 2]
                                        : block == 960 ? 48000 : 96000;
          p.mode = modes[static_cast<uint32_t>(p.mode) % 5];
        }
        hxv_set(work, &p);
        break;
      }
      case 1: case 2: case 3:
        Tile(data, size, audio16.data(), audio16.size() * sizeof(int16_t));
        hxv_proc_16(work, audio16.data(), audio16.data());
        break;
      case 4:
        Tile(data, size, audio32.data(), audio32.size() * sizeof(int32_t));
        hxv_proc(work, audio32.data(), audio32.data());
        break;
      case 5:
        hxv_reset(work);
        break;
      case 6:
        hxv_init(work, block);
        break;
      case 7: {
        static std::vector<unsigned char> upmix(HXV_UPMIX_WORK_SIZE);
        hxv_upmix_set(upmix.data(), op >> 4);
        Tile(data, size, audio32.data(), 1024 * sizeof(int32_t));
        hxv_upmix(upmix.data(), audio32.data(), six.data());
        break;
      }
    }
  }
  return 0;
}
