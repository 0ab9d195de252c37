// GLMT blobs through the photo picker: the input is added as three photos (one burst
// second, one an hour later) in a scoring mode chosen by its size, then picked up.
// Only documented codes may come back, and every score lies in [0, 1].
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "digest/kdp_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  static FILE* sink = std::fopen("/dev/null", "w");
  FILE* saved = stdout;
  if (sink != nullptr) stdout = sink;  // the pickup's timing lines
  kdpHandle h = nullptr;
  if (kdpCreateInstance(&h) != 0 || kdpInitialize(h) != 0) std::abort();
  kdpSetConfig(h, 0x10000113, static_cast<int32_t>(size % 6));
  const uint32_t times[3] = {1000, 1001, 4600};
  const char* ids[3] = {"a", "b", "c"};
  uint32_t added = 0;
  for (int i = 0; i < 3; ++i) {
    int rc = kdpAddPhotoMeta(h, data, static_cast<uint32_t>(size), ids[i], times[i], 640, 480,
                             static_cast<uint16_t>(data[0] * 3));
    if (rc == 0) {
      ++added;
    } else if (rc != 3 && rc != 4 && rc != 12) {
      std::abort();
    }
  }
  kdpPickupInfo info{};
  int rc = kdpPickupPhoto(h, 2, &info);
  if (added == 0 && rc != 16) std::abort();
  if (rc == 0) {
    if (info.outputPhotoIDListLength > 2 || info.outputDigestScoreListLength != added) std::abort();
    for (uint32_t i = 0; i < info.outputDigestScoreListLength; ++i) {
      float s = info.outputDigestScoreList[i].score;
      if (!(s >= 0.0f && s <= 1.0f)) std::abort();
    }
  } else if (rc != 1 && rc != 4 && rc != 7 && rc != 12 && rc != 16) {
    std::abort();
  }
  if (kdpDestroyInstance(&h) != 0) std::abort();
  stdout = saved;
  return 0;
}
