// Opens arbitrary bytes as a kvmf file from memory, checks it and runs every query
// family over every CLSID found.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvmf/fuzz/query_sweep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  std::vector<uint8_t> copy(data, data + size);  // exact size: overreads are caught
  kvmffuzz::SweepBuffer(copy.data(), static_cast<uint32_t>(size));
  return 0;
}
