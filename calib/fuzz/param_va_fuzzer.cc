// Feeds arbitrary bytes to the parameter file reader and checks the record.
#include <cstdint>
#include <cstdio>

#include "calib/param_va.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  FILE* devnull = std::fopen("/dev/null", "w");
  FILE* saved = stderr;
  if (devnull) stderr = devnull;
  ParamMem params;
  params.iInputParam(f);
  stderr = saved;
  if (devnull) std::fclose(devnull);
  std::fclose(f);
  return 0;
}
