// Parses outside bytes as a CLBL chunk; a parsed record must re-write to the same
// chunk. The bytes after the CLBL chunk are also labelled as a palette, so the
// labelling sees outside Lab values and counts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pmlib/pm_color_label.h"
#include "pmlib/pm_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  PmChunkHeader header;
  _PmMetaColorLabel* meta = nullptr;
  const int result = PmClblParse(data, static_cast<uint32_t>(size), &header, &meta);
  if (result != 0) {
    if (meta != nullptr) std::abort();
  } else {
    uint8_t out[32];
    _PmMetaColorLabel* back = nullptr;
    if (PmClblSerialize(&header.metaVersion, &header.engineVersion, meta, out, sizeof(out)) != 0) std::abort();
    if (std::memcmp(out + 16, data + 16, 16) != 0) std::abort();
    if (PmClblParse(out, sizeof(out), &header, &back) != 0) std::abort();
    FILE* sink = std::fopen("/dev/null", "w");
    PmClblDump(back, sink);
    if (sink != nullptr) std::fclose(sink);
    PmClblDisposeMeta(&back);
    PmClblDisposeMeta(&meta);
  }
  // A palette from the bytes: numColors from the first byte (up to 40, so the
  // refusal above 32 is reached), then entries of L, a, b and a 32-bit count.
  if (size < 1) return 0;
  _PmMetaSimilarity palette;
  std::memset(&palette, 0, sizeof(palette));
  palette.numColors = data[0] % 41;
  size_t pos = 1;
  for (uint32_t i = 0; i < 32 && pos + 7 <= size; ++i, pos += 7) {
    palette.colHist[i].color = _Lab{0, data[pos], data[pos + 1], data[pos + 2]};
    std::memcpy(&palette.colHist[i].count, data + pos + 3, 4);
  }
  _PmMetaColorLabel* label = nullptr;
  const int r = PmClblExtract(&palette, &label);
  if ((r == 0) != (palette.numColors <= 32)) std::abort();
  if (label != nullptr) {
    if (std::max({label->white, label->black, label->red, label->yellow, label->green, label->blue}) > 100) std::abort();
  }
  PmClblDisposeMeta(&label);
  return 0;
}
