#include "corla2/idc/idc_distance.h"

#include <cmath>
#include <cstring>

#include "corla2/idc/cemd.h"
#include "pmlib/cbs_numeric.h"
#include "pmlib/similarity_features.h"

namespace corla_idc {

namespace {

// Typical value and spread of each raw distance between neighbouring photos.
constexpr double kColorMean = 76204.21618;
constexpr double kColorSpread = 37492.72154;
constexpr double kTextureMean = 47524.35789;
constexpr double kTextureSpread = 27100.10792;
constexpr double kEdgeMean = 2785.210533;
constexpr double kEdgeSpread = 854.0243751;

uint32_t NormalizeOne(uint32_t raw, double mean, double spread) {
  return ClampToU32((static_cast<double>(raw) - mean) / spread * 10000 + 100000);
}

}  // namespace

// Clamped before the conversion, NaN to 0: converting a value outside the 32-bit range
// (or NaN) to an integer is undefined.
uint32_t ClampToU32(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

NormalizedDistances Normalize(const RawDistances& raw) {
  return NormalizedDistances{NormalizeOne(raw.color, kColorMean, kColorSpread),
                             NormalizeOne(raw.texture, kTextureMean, kTextureSpread),
                             NormalizeOne(raw.edge, kEdgeMean, kEdgeSpread)};
}

uint32_t Mix(const NormalizedDistances& n, const _CorlaIdcSimParam& layer) {
  // float, in this order (the build keeps multiply and add apart: -ffp-contract=off)
  float sum = static_cast<float>(n.color) * layer.color_weight;
  sum = sum + static_cast<float>(n.texture) * layer.texture_weight;
  sum = sum + static_cast<float>(n.edge) * layer.edge_weight;
  return ClampToU32(static_cast<double>(sum));
}

}  // namespace corla_idc

namespace {

constexpr uint32_t kDistanceFailure = 0xFFFFFFFFu;

// The record's palette as a _cemd_s; false when it does not fit one: more than 32
// colours would index past the histogram's entries, and a size or weight past the
// i32 fields would turn negative.
bool ToHistogram(const _PmMetaSimilarity* m, _cemd_s* h) {
  if (m->numColors > static_cast<uint32_t>(kCemdMaxColors) || m->width > 0x7FFFFFFFu || m->height > 0x7FFFFFFFu) {
    return false;
  }
  cemd_init(h);
  h->width = static_cast<int32_t>(m->width);
  h->height = static_cast<int32_t>(m->height);
  h->count = static_cast<int32_t>(m->numColors);
  for (uint32_t k = 0; k < m->numColors; ++k) {
    if (m->colHist[k].count > 0x7FFFFFFFu) return false;
    const _Lab& c = m->colHist[k].color;  // its first byte is always 0 and not used
    h->entries[k].color = uint32_t{c.l} << 16 | uint32_t{c.a} << 8 | c.b;
    h->entries[k].count = m->colHist[k].count;
  }
  return true;
}

using CemdFn = int32_t (*)(const _cemd_s*, const _cemd_s*);

uint32_t ColourDistance(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b, CemdFn fn) {
  if (a == nullptr || b == nullptr) return kDistanceFailure;
  _cemd_s ha;
  _cemd_s hb;
  if (!ToHistogram(a, &ha) || !ToHistogram(b, &hb)) return kDistanceFailure;
  const int32_t d = fn(&ha, &hb);
  return d == kCemdFailure ? kDistanceFailure : static_cast<uint32_t>(d);
}

void ToTexture(const _PmMetaSimilarity* m, _texture_s* t) {
  // A size above 0x7FFFFFFF turns negative here, which texture_distance refuses.
  t->width = static_cast<int>(m->width);
  t->height = static_cast<int>(m->height);
  t->bins = 8;
  for (int k = 0; k < 8; ++k) {
    t->verHist[k] = static_cast<int>(m->verHist[k]);
    t->horHist[k] = static_cast<int>(m->horHist[k]);
  }
}

using TextureFn = int (*)(const _texture_s*, const _texture_s*);

uint32_t TextureDistance(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b, TextureFn fn) {
  if (a == nullptr || b == nullptr) return kDistanceFailure;
  _texture_s ta;
  _texture_s tb;
  ToTexture(a, &ta);
  ToTexture(b, &tb);
  const int d = fn(&ta, &tb);
  return d == 0x7FFFFFFF ? kDistanceFailure : static_cast<uint32_t>(d);
}

int PlainTexture(const _texture_s* a, const _texture_s* b) { return texture_distance(a, b); }

}  // namespace

extern "C" {

uint32_t CalcSimilarityDistanceCEMD(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  return ColourDistance(a, b, cemd_distance_cemd);
}

uint32_t CalcSimilarityDistanceSCEMD(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  return ColourDistance(a, b, cemd_distance_scemd);
}

uint32_t CalcSimilarityDistanceEMD(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  return ColourDistance(a, b, cemd_distance_emd);
}

uint32_t CalcSimilarityDistanceTexture(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  return TextureDistance(a, b, PlainTexture);
}

uint32_t CalcSimilarityDistanceRTexture(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  return TextureDistance(a, b, texture_distance_rotatable);
}

uint32_t CalcSimilarityDistanceEdge(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  if (a == nullptr || b == nullptr) return kDistanceFailure;
  edge_s ea;
  edge_s eb;
  static_assert(sizeof(edge_s) == sizeof(_EdgeMeta), "the edge record is copied as it is");
  std::memcpy(&ea, &a->edge, sizeof ea);
  std::memcpy(&eb, &b->edge, sizeof eb);
  return edge_distance(&ea, &eb);
}

uint32_t CalcSimilarityDistanceMainColor(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  if (a == nullptr || b == nullptr) return kDistanceFailure;
  const int32_t dl = int32_t{a->mainColor.l} - b->mainColor.l;
  const int32_t da = int32_t{a->mainColor.a} - b->mainColor.a;
  const int32_t db = int32_t{a->mainColor.b} - b->mainColor.b;
  return isqrt(static_cast<uint32_t>(dl * dl + da * da + db * db));
}

}  // extern "C"
