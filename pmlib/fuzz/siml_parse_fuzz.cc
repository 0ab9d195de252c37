// Parses outside bytes as a SIML chunk, then runs what a peer runs on a parsed
// record: the texture and edge distances, the colour labelling, and a re-write that
// must read back identically.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pmlib/pm_color_label.h"
#include "pmlib/pm_meta.h"
#include "pmlib/similarity_features.h"

namespace {

_texture_s Texture(const _PmMetaSimilarity& m) {
  _texture_s t;
  t.width = static_cast<int>(m.width);
  t.height = static_cast<int>(m.height);
  t.bins = 8;
  for (int i = 0; i < 8; ++i) {
    t.verHist[i] = static_cast<int>(m.verHist[i]);
    t.horHist[i] = static_cast<int>(m.horHist[i]);
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  PmChunkHeader header;
  _PmMetaSimilarity* meta = nullptr;
  if (PmSimlParse(data, static_cast<uint32_t>(size), &header, &meta) != 0) {
    if (meta != nullptr) std::abort();
    return 0;
  }
  if (meta->numColors > 32) std::abort();
  // Compare against a turned copy of itself and against a neighbour with some of
  // its fields swapped, so both halves of every distance see outside values.
  _PmMetaSimilarity other = *meta;
  std::swap(other.width, other.height);
  std::swap(other.verHist, other.horHist);
  other.edge.value[0] = meta->edge.value[80];
  const _texture_s a = Texture(*meta);
  const _texture_s b = Texture(other);
  const int d1 = texture_distance(&a, &b);
  const int d2 = texture_distance_rotatable(&a, &b);
  if (d1 < -1 || d2 < -1) std::abort();
  edge_s e1, e2;
  std::memcpy(e1.value, meta->edge.value, sizeof(e1.value));
  std::memcpy(e2.value, other.edge.value, sizeof(e2.value));
  if (edge_distance(&e1, &e2) > 10000) std::abort();
  _PmMetaColorLabel* label = nullptr;
  if (PmClblExtract(meta, &label) != 0) std::abort();
  const uint8_t* shares = &label->white;
  for (int i = 0; i < 6; ++i) {
    if (shares[i] > 100) std::abort();
  }
  PmClblDisposeMeta(&label);

  uint8_t out[676];
  _PmMetaSimilarity* back = nullptr;
  if (PmSimlSerialize(&header.metaVersion, &header.engineVersion, meta, out, sizeof(out)) != 0) std::abort();
  if (PmSimlParse(out, sizeof(out), &header, &back) != 0) std::abort();
  if (std::memcmp(back, meta, sizeof(*meta)) != 0) std::abort();
  FILE* sink = std::fopen("/dev/null", "w");
  PmSimlDump(back, sink);
  if (sink != nullptr) std::fclose(sink);
  PmSimlDisposeMeta(&back);
  PmSimlDisposeMeta(&meta);
  return 0;
}
