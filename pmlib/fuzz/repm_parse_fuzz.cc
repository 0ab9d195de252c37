// Parses outside bytes as a REPM chunk. An accepted record is printed, cloned,
// written again (version 2) and read back, and must come back the same; the
// exposure score is also computed over a palette taken from the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/ksm_image.h"
#include "pmlib/pm_representative.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  PmChunkHeader header;
  _PmMetaRepresentative* meta = nullptr;
  const int result = PmRepmParse(data, static_cast<uint32_t>(size), &header, &meta);
  if (result != 0) {
    if (meta != nullptr) std::abort();
  } else {
    static FILE* sink = std::fopen("/dev/null", "w");
    PmRepmDump(meta, sink);
    _PmMetaRepresentative* clone = nullptr;
    if (PmRepmCloneMeta(meta, &clone) != 0) std::abort();
    uint32_t chunkSize = 0;
    if (PmRepmGetSerializedSize(clone, &chunkSize) != 0) std::abort();
    std::vector<uint8_t> out(chunkSize);
    const int written = PmRepmSerialize(&header.metaVersion, &header.engineVersion, clone, out.data(), chunkSize);
    if (header.metaVersion.major == 1) {
      if (written == 0) std::abort();  // version 1 is never written
    } else {
      if (written != 0) std::abort();
      // The payload read is the payload written (trailing payload bytes aside).
      if (std::memcmp(out.data() + 16, data + 16, chunkSize - 16) != 0) std::abort();
      _PmMetaRepresentative* back = nullptr;
      PmChunkHeader again;
      if (PmRepmParse(out.data(), chunkSize, &again, &back) != 0) std::abort();
      PmRepmDisposeMeta(&back);
    }
    PmRepmDisposeMeta(&clone);
    PmRepmDisposeMeta(&meta);
  }
  if (size < 1) return 0;
  _PmMetaSimilarity palette;
  std::memset(&palette, 0, sizeof(palette));
  palette.numColors = data[0] % 41;
  size_t pos = 1;
  for (uint32_t i = 0; i < 32 && pos + 7 <= size; ++i, pos += 7) {
    palette.colHist[i].color = _Lab{0, data[pos], data[pos + 1], data[pos + 2]};
    std::memcpy(&palette.colHist[i].count, data + pos + 3, 4);
  }
  uint8_t pixel[3] = {0, 0, 0};
  _ksm_Image* image = KsiuCreateAttatchData(pixel, 1, 1, 3, KSM_ORDER_RGB);
  float bad = 0.0f;
  const int r = CalcBadExposure(image, &palette, 0.5f, &bad);
  if ((r == 0) != (palette.numColors <= 32)) std::abort();
  if (r == 0 && !(bad >= 0.125f && bad <= 0.625f)) std::abort();
  KsiuDispose(&image);
  return 0;
}
