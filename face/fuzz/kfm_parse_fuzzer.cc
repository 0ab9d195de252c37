// Feeds arbitrary bytes through the KFM reader's calling order: header, largest
// counts, record allocation, entry parsing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "face/kfm_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 1 MiB are skipped.
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> copy(data, data + size);  // exact size: overreads are caught
  const uint32_t n = static_cast<uint32_t>(size);
  _KfmHeaderInfo info;
  if (KFM_GetKfmHeader(KFM_ORDER_LITTLE_ENDIAN, copy.data(), n, &info) != 0) return 0;
  // A header size beyond the input would put entries outside the copy and wrap the unsigned count
  // left.
  if (info.headerSize > n) return 0;
  const uint8_t* entries = copy.data() + info.headerSize;
  const uint32_t left = n - info.headerSize;
  // KFM_GetKfmSize fills ms, mp and md, and they size each region's records in CreateFaceRegion.
  uint16_t ms = 0, mp = 0, md = 0;
  if (KFM_GetKfmSize(info.orderWord, info.entrySize, info.fixedSize, info.faceCount,
                     info.entryFlags, 16, info.variableFlags, 16, entries, left, &ms, &mp,
                     &md) != 0)
    return 0;
  std::vector<FaceRegion> regions(info.faceCount);
  for (FaceRegion& r : regions) CreateFaceRegion(ms, mp, md, &r);
  _FaceMeta meta = {};
  meta.regionCount = info.faceCount;
  meta.regions = regions.data();
  // Serialising runs only after a successful parse of at least one face. regionCount is reset to
  // the parsed face count, and buffer sizes of 4 MiB or more are skipped.
  if (KFM_ParseKfm(&info, entries, left, &meta) == 0 && info.faceCount != 0) {
    // A parsed block writes again.
    meta.regionCount = meta.faceCount;
    uint32_t size_out = 0;
    if (KFM_GetKfmBufferSize(meta.regions, meta.regionCount, meta.version, &size_out) == 0 &&
        size_out < (1u << 22)) {
      std::vector<uint8_t> out(size_out);
      uint32_t written = 0;
      KFM_SerializeKfm(info.orderWord, out.data(), size_out, &meta, &written);
    }
  }
  // Each region's arrays are released on every path that created them, parse failure included.
  for (FaceRegion& r : regions) {
    delete[] r.parts;
    delete[] r.attributes;
    delete[] r.feature;
  }
  return 0;
}
