// Coefficient blocks from outside (the chain's parameter 5) through tremalo_update_coef:
// any bytes must be refused or loaded without reading past them, and a loaded filter
// must run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audiofx/tremalo/tremalo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static void* work = [] {
    void* w = std::aligned_alloc(32, (static_cast<size_t>(tremalo_get_worksize()) + 31) / 32 * 32);
    std::memset(w, 0, static_cast<size_t>(tremalo_get_worksize()));
    tremalo_init(w, 512);
    return w;
  }();
  if (size < 1) return 0;
  const unsigned slot = data[0] & 7;  // 4-7 exercise the slot check
  const int rate = (data[0] & 8) ? 44100 : 48000;
  // An exact-size copy, so reading one byte too far is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  const int rc = tremalo_update_coef(work, slot, rate, block.empty() ? nullptr : block.data(), block.size());
  if (rc == 0) {
    tremalo_param p{rate, 0x7FFF, 0x7FFF, 0, static_cast<int32_t>(slot)};
    if (tremalo_set(work, &p) == 0) {
      std::vector<int16_t> pcm(1024, 1000);
      tremalo_proc_16(work, pcm.data(), pcm.data());
    }
  }
  return 0;
}
