// The saliency engine's weights and the combination of its maps: weighted means of
// 8-bit maps (linear road) or a three-layer tanh network on float maps (learned road).
#include <cmath>
#include <cstring>

#include "calib/va_internal.h"
#include "calib/visual_attention.h"
#include "face/ii_image.h"

using va_internal::ByteOf;
using va_internal::IntOf;

// Read only on the fast path of fSigmoid, at entry 128 · q + 256. So q = -2 reads entry 0, q = 0
// reads entry 256 and q = 2 reads entry 512, the last of the 513.
const float kSigmoidTable[513] = {
#include "calib/sigmoid_table.inc"
};

// Quantises x to a grid of step 1/n: it adds half a step, scales by n, takes IntOf of the product
// and divides the integer by n. With n = 4 and x = 0.3, (0.3 + 0.125) · 4 = 1.7 goes to IntOf, and
// its integer is divided by 4. n = 0 switches quantisation off and returns x unchanged.
float fApproximate(float x, int n) {
  if (n == 0) return x;
  const float half = 1.0f / static_cast<float>(2 * n);
  return static_cast<float>(IntOf(static_cast<double>((x + half) * static_cast<float>(n)))) / static_cast<float>(n);
}

float fApproximateRange(float x, int n, float lo, float hi) {
  // The clamp applies only when both bounds are non-zero. A bound of exactly 0 switches clamping
  // off and leaves only the quantisation.
  if (lo != 0.0f && hi != 0.0f) {
    if (x < lo) x = lo;
    // Written as !(x < hi) so that x equal to hi, above it, or NaN all become hi.
    if (!(x < hi)) x = hi;
  }
  return fApproximate(x, n);
}

float VisualAttention::fSigmoid(float x) const {
  const int n = pParam->SigmoidApxStep;
  const float lo = pParam->SigmoidApxMin, hi = pParam->SigmoidApxMax;
  const float q = fApproximateRange(x, n, lo, hi);
  // The table serves only this exact setting; any other bounds or step take the computed path
  // below.
  if (lo == -2.0f && hi == 2.0f && n == 128) {
    // q is a multiple of 1/128 in [-2, 2]: the product is exact.
    return kSigmoidTable[static_cast<int>(128.0f * q + 256.0f)];
  }
  const float t = 2.0f * q / 3.0f;
  return fApproximate(static_cast<float>(1.716 * std::tanh(static_cast<double>(t))), n);
}

namespace {

using namespace va_internal;

// One switched-on feature kind and the number of feature maps it yields. The maps of all kinds are
// numbered one after another in the order KindsOf lists them.
struct KindInfo {
  MapKind kind;
  int maps;
};

// Kinds switched on, in numbering order.
int KindsOf(const ParamVA* p, KindInfo* out) {
  // Writes at most seven entries, so callers pass arrays of seven. This order must match the order
  // in which iCreateSaliency builds maps, because feature map indices are handed out there as
  // iFeatureIndex advances. That gives up to 1+1+2+2+4+4+1 = 15 maps in all.
  int n = 0;
  if (p->FeatureIntensity) out[n++] = {kKindIntensity, 1};
  if (p->FeatureIntensityY) out[n++] = {kKindLuma, 1};
  if (p->FeatureColorRGB) out[n++] = {kKindColorRGB, 2};
  if (p->FeatureColorCrCb) out[n++] = {kKindColorCrCb, 2};
  if (p->FeatureOriGabor) out[n++] = {kKindGabor, 4};
  if (p->FeatureOriEdge) out[n++] = {kKindEdge, 4};
  if (p->FeatureFace) out[n++] = {kKindFace, 1};
  return n;
}

// The six learned centre-surround weights of a map: set I, RG, BY or orientation o.
void LearnedSet(const ParamVA* p, MapKind kind, int sub, float w[6]) {
  if (kind == kKindIntensity || kind == kKindLuma) {
    const float v[6] = {p->WeightCS1I, p->WeightCS2I, p->WeightCS3I, p->WeightCS4I, p->WeightCS5I, p->WeightCS6I};
    std::memcpy(w, v, sizeof(v));
  } else if ((kind == kKindColorRGB || kind == kKindColorCrCb) && sub == 0) {
    const float v[6] = {p->WeightCS1RG, p->WeightCS2RG, p->WeightCS3RG, p->WeightCS4RG, p->WeightCS5RG, p->WeightCS6RG};
    std::memcpy(w, v, sizeof(v));
  } else if (kind == kKindColorRGB || kind == kKindColorCrCb) {
    const float v[6] = {p->WeightCS1BY, p->WeightCS2BY, p->WeightCS3BY, p->WeightCS4BY, p->WeightCS5BY, p->WeightCS6BY};
    std::memcpy(w, v, sizeof(v));
  } else {
    // Gabor and edge maps share the four orientation sets, picked by sub & 3. A face kind would
    // also land here, but iInitWeight never asks for it.
    const float sets[4][6] = {
        {p->WeightCS1O1, p->WeightCS2O1, p->WeightCS3O1, p->WeightCS4O1, p->WeightCS5O1, p->WeightCS6O1},
        {p->WeightCS1O2, p->WeightCS2O2, p->WeightCS3O2, p->WeightCS4O2, p->WeightCS5O2, p->WeightCS6O2},
        {p->WeightCS1O3, p->WeightCS2O3, p->WeightCS3O3, p->WeightCS4O3, p->WeightCS5O3, p->WeightCS6O3},
        {p->WeightCS1O4, p->WeightCS2O4, p->WeightCS3O4, p->WeightCS4O4, p->WeightCS5O4, p->WeightCS6O4}};
    std::memcpy(w, sets[sub & 3], sizeof(sets[0]));
  }
}

// Weight of one feature map on the linear road, used by the weighted means in iCreateSaliencyMap
// and iCreateConspicuityMap; sub selects the map within its kind.
float LinearWeight(const ParamVA* p, MapKind kind, int sub) {
  switch (kind) {
    case kKindIntensity: return p->FeatureWeightIntensity;
    case kKindLuma: return p->FeatureWeightIntensityY;
    case kKindColorRGB: return sub == 0 ? p->FeatureWeightColorRG : p->FeatureWeightColorBY;
    case kKindColorCrCb: return sub == 0 ? p->FeatureWeightColorCr : p->FeatureWeightColorCb;
    case kKindGabor: {
      const float w[4] = {p->FeatureWeightOriGabor1, p->FeatureWeightOriGabor2, p->FeatureWeightOriGabor3,
                          p->FeatureWeightOriGabor4};
      return w[sub & 3];
    }
    case kKindEdge: {
      const float w[4] = {p->FeatureWeightOriEdge1, p->FeatureWeightOriEdge2, p->FeatureWeightOriEdge3,
                          p->FeatureWeightOriEdge4};
      return w[sub & 3];
    }
    case kKindFace: return p->FeatureWeightFace;
  }
  // Reached only for a kind value outside the switch.
  return 1.0f;
}

// Feature weight on the learned road, multiplied into the sum of a map's sigmoid terms. Unlike the
// linear weights, intensity and luma share WeightFI, and Gabor and edge orientation o share
// WeightFO o.
float LearnedWeight(const ParamVA* p, MapKind kind, int sub) {
  switch (kind) {
    case kKindIntensity:
    case kKindLuma: return p->WeightFI;
    case kKindColorRGB:
    case kKindColorCrCb: return sub == 0 ? p->WeightFRG : p->WeightFBY;
    case kKindGabor:
    case kKindEdge: {
      const float w[4] = {p->WeightFO1, p->WeightFO2, p->WeightFO3, p->WeightFO4};
      return w[sub & 3];
    }
    case kKindFace: return p->WeightFFace;
  }
  return 1.0f;
}

}  // namespace

// Returns the position in KindsOf's list (not the MapKind value) whose run of maps holds map. With
// intensity, RGB colour and Gabor on, map 0 gives 0, maps 1–2 give 1, maps 3–6 give 2 and map 7
// gives -1.
int VisualAttention::iKindOfMap(int map) const {
  KindInfo kinds[7];
  const int n = KindsOf(pParam, kinds);
  int first = 0;
  for (int k = 0; k < n; ++k) {
    if (map < first + kinds[k].maps) return k;
    first += kinds[k].maps;
  }
  return -1;
}

// Builds two arrays, both indexed by the KindsOf map numbering: pFeatureWeight holds one weight
// per feature map, and ppCSWeight holds one row of WeightNumCS centre-surround weights per map.
int VisualAttention::iInitWeight() {
  if (pParam == nullptr) return kVABadArgument;
  // Frees the previous arrays while iNumFeatureMap still holds the row count they were built with;
  // it is recounted just below.
  vResetWeight();
  KindInfo kinds[7];
  iNumFeatureKind = KindsOf(pParam, kinds);
  iNumFeatureMap = 0;
  for (int k = 0; k < iNumFeatureKind; ++k) iNumFeatureMap += kinds[k].maps;
  const int numCS = pParam->WeightNumCS;
  // Checked after the counts are stored, so iNumFeatureKind and iNumFeatureMap stay set even when
  // this refuses.
  if (numCS < 1) return kVABadArgument;
  if (iNumFeatureMap > 0) {
    pFeatureWeight = platform::NewArray<float>(iNumFeatureMap);
    ppCSWeight = platform::NewArray<float*>(iNumFeatureMap);
    bool ok = pFeatureWeight != nullptr && ppCSWeight != nullptr;
    for (int f = 0; ok && f < iNumFeatureMap; ++f) {
      ppCSWeight[f] = platform::NewArray<float>(numCS);
      ok = ppCSWeight[f] != nullptr;
    }
    if (!ok) {
      // vReset also drops pParam, so a failed allocation leaves the whole object uninitialised
      // rather than half set.
      vReset();
      return kVABadArgument;
    }
  }
  // Linear road: every centre-surround map counts equally (weight 1), and each feature map takes
  // its LinearWeight.
  fSaliencyWeight = 1.0f;
  int f = 0;
  for (int k = 0; k < iNumFeatureKind; ++k) {
    for (int sub = 0; sub < kinds[k].maps; ++sub, ++f) {
      for (int i = 0; i < numCS; ++i) ppCSWeight[f][i] = 1.0f;
      pFeatureWeight[f] = LinearWeight(pParam, kinds[k].kind, sub);
    }
  }
  if (!pParam->WeightLearningFlag) return 0;
  // The learned road needs at least five centre-surround weights and no fewer than NumCSMap.
  // iCreateLearningFeatureMap reads ppCSWeight[f][k] for every k below NumCSMap.
  if (numCS < 5 || numCS < pParam->NumCSMap) return kVABadArgument;
  f = 0;
  for (int k = 0; k < iNumFeatureKind; ++k) {
    for (int sub = 0; sub < kinds[k].maps; ++sub, ++f) {
      pFeatureWeight[f] = LearnedWeight(pParam, kinds[k].kind, sub);
      // Face maps are not built from centre-surround maps. Their rows keep the 1.0 values, and
      // only their feature weight changes.
      if (kinds[k].kind == kKindFace) continue;
      float w[6];
      LearnedSet(pParam, kinds[k].kind, sub, w);
      // The first five learned weights are always copied and the sixth only when WeightNumCS is
      // exactly 6. Any entries beyond that keep 1.0 from the linear pass.
      for (int i = 0; i < 5; ++i) ppCSWeight[f][i] = w[i];
      if (numCS == 6) ppCSWeight[f][5] = w[5];
    }
  }
  // Scales the summed float feature maps before the final sigmoid in iCreateLearningSaliencyMap;
  // the linear road leaves it at 1.
  fSaliencyWeight = pParam->WeightS;
  return 0;
}

// ---------------------------------------------------------------------------
// Linear road

int VisualAttention::iCreateFeatureMap() {
  // Builds feature map iFeatureIndex from the NumCSMap centre-surround maps now in ppCSMap, so it
  // must follow iCreateCenterSurroud for the same channel. The caller advances the index.
  const int f = iFeatureIndex;
  if (ppFeatureMap == nullptr || ppCSMap == nullptr || f >= iNumFeatureMap) return kVABadArgument;
  const int L = pParam->CSSaliencyMapLevel;
  const int count = pLevelSize[L];
  const int n = pParam->NumCSMap;
  float total = 0.0f;
  for (int k = 0; k < n; ++k) total += ppCSWeight[f][k];
  unsigned char* out = ppFeatureMap[f]->pPixel;
  for (int i = 0; i < count; ++i) {
    float sum = 0.0f;
    // Weighted mean per pixel. With six maps of weight 1 holding 10, 20, …, 60 at a pixel, sum is
    // 210, total is 6 and the output is 35.
    for (int k = 0; k < n; ++k) sum += static_cast<float>(ppCSMap[k]->pPixel[i]) * ppCSWeight[f][k];
    out[i] = ByteOf(sum / total);
  }
  int code = iNormalizeMap(ppFeatureMap[f]);
  // Dump writes nothing and returns 0 unless debug dumps are on.
  if (code == 0) code = Dump(ppFeatureMap[f], "%s_fmap%d.pgm", pParam->OutputBaseName, f + 1);
  return code;
}

// Weighted mean of all feature maps by pFeatureWeight, then normalised. It reads every
// ppFeatureMap, so it runs only after all feature maps are built.
int VisualAttention::iCreateSaliencyMap() {
  if (pSaliencyMap == nullptr || ppFeatureMap == nullptr) return kVABadArgument;
  const int count = pLevelSize[pParam->CSSaliencyMapLevel];
  float total = 0.0f;
  for (int f = 0; f < iNumFeatureMap; ++f) total += pFeatureWeight[f];
  unsigned char* out = pSaliencyMap->pPixel;
  for (int i = 0; i < count; ++i) {
    float sum = 0.0f;
    for (int f = 0; f < iNumFeatureMap; ++f) sum += static_cast<float>(ppFeatureMap[f]->pPixel[i]) * pFeatureWeight[f];
    out[i] = ByteOf(sum / total);
  }
  int code = iNormalizeMap(pSaliencyMap);
  if (code == 0) code = Dump(pSaliencyMap, "%s_salmap.pgm", pParam->OutputBaseName);
  return code;
}

// Builds one conspicuity map per switched-on kind, numbered k + 1 in the dump names. first is the
// index of the kind's first feature map.
int VisualAttention::iCreateConspicuityMap() {
  if (ppConspicuityMap == nullptr || ppFeatureMap == nullptr) return kVANoConspicuityMap;
  KindInfo kinds[7];
  const int n = KindsOf(pParam, kinds);
  const int count = pLevelSize[pParam->CSSaliencyMapLevel];
  int first = 0;
  for (int k = 0; k < n; ++k) {
    unsigned char* out = ppConspicuityMap[k]->pPixel;
    if (kinds[k].maps == 1) {
      // A single-map kind's conspicuity map is a copy of its feature map, because weights only
      // matter between maps of the same kind.
      std::memcpy(out, ppFeatureMap[first]->pPixel, static_cast<size_t>(count));
    } else {
      float total = 0.0f;
      for (int m = 0; m < kinds[k].maps; ++m) total += pFeatureWeight[first + m];
      for (int i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (int m = 0; m < kinds[k].maps; ++m)
          sum += static_cast<float>(ppFeatureMap[first + m]->pPixel[i]) * pFeatureWeight[first + m];
        out[i] = ByteOf(sum / total);
      }
    }
    int code = iNormalizeMap(ppConspicuityMap[k]);
    if (code == 0) code = Dump(ppConspicuityMap[k], "%s_cmap%d.pgm", pParam->OutputBaseName, k + 1);
    if (code != 0) return code;
    // Advanced only after a kind succeeds; any failure returns at once, leaving later kinds
    // unbuilt.
    first += kinds[k].maps;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Learned road

int VisualAttention::iCreateLearningFeatureMap() {
  // Per pixel, each centre-surround value is scaled to 0..1, multiplied by its weight and passed
  // through fSigmoid. The terms are summed, multiplied by the feature weight and passed through
  // fSigmoid again. A value of 255 with weight 1 contributes fSigmoid(1).
  const int f = iFeatureIndex;
  if (ppFeatureMapF == nullptr || ppCSMap == nullptr || f >= iNumFeatureMap) return kVABadArgument;
  const int count = pLevelSize[pParam->CSSaliencyMapLevel];
  const int n = pParam->NumCSMap;
  float* out = ppFeatureMapF[f]->pPixel;
  const float* w = ppCSWeight[f];
  const float featureWeight = pFeatureWeight[f];
  for (int i = 0; i < count; ++i) {
    float h = 0.0f;
    for (int k = 0; k < n; ++k) h += fSigmoid(static_cast<float>(ppCSMap[k]->pPixel[i]) / 255.0f * w[k]);
    out[i] = fSigmoid(h * featureWeight);
  }
  // When byte maps are requested, the float map is converted and saved as PGM. Otherwise only the
  // raw floats are dumped, with no image header.
  if (pParam->OutputFeatureMap && ppFeatureMap != nullptr) {
    int code = iConvertFloat2UC(ppFeatureMapF[f], ppFeatureMap[f], 1);
    if (code == 0) code = Dump(ppFeatureMap[f], "%s_fmap%d.pgm", pParam->OutputBaseName, f + 1);
    return code;
  }
  return DumpFloats(out, count, "%s_fmap%d_f", pParam->OutputBaseName, f + 1);
}

int VisualAttention::iCreateLearningFaceFeatureMap() {
  const int f = iFeatureIndex;
  if (ppFeatureMapF == nullptr || pFaceMap == nullptr || f >= iNumFeatureMap) return kVABadArgument;
  const int L = pParam->CSSaliencyMapLevel;
  // pFeatureTemp exists only when OutputFeatureMap is off, and ppFeatureMap only when it is on, so
  // exactly one of them serves as the byte scratch.
  ImagePlane* bytes = (pParam->OutputFeatureMap && ppFeatureMap != nullptr) ? ppFeatureMap[f] : pFeatureTemp;
  if (bytes == nullptr) return kVABadArgument;
  IIScaleImage(bytes->pPixel, LevelW(L), LevelH(L), LevelW(L), pFaceMap->pPixel, pFaceMap->iWidth, pFaceMap->iHeight,
               pFaceMap->iStride);
  int code = iConvertUC2Float(bytes, ppFeatureMapF[f], 0);
  if (code != 0) return code;
  // Every setting keeps the table road's meaning: G of the clamped raw value, so an
  // empty face map stays 0 and a painted one saturates at G(max).
  float* out = ppFeatureMapF[f]->pPixel;
  const int count = pLevelSize[L];
  // Sigmoid is applied directly to the converted values, with no weights and no centre-surround
  // terms.
  for (int i = 0; i < count; ++i) out[i] = fSigmoid(out[i]);
  if (pParam->OutputFeatureMap && ppFeatureMap != nullptr) {
    code = iConvertFloat2UC(ppFeatureMapF[f], ppFeatureMap[f], 1);
    if (code == 0) code = Dump(ppFeatureMap[f], "%s_fmap%d.pgm", pParam->OutputBaseName, f + 1);
    return code;
  }
  return DumpFloats(out, count, "%s_fmap%d_f", pParam->OutputBaseName, f + 1);
}

// Sums the float feature maps without weights, since each map already carries its feature weight.
// The sum is scaled by fSaliencyWeight and passed through fSigmoid, then converted into the byte
// pSaliencyMap that both roads return.
int VisualAttention::iCreateLearningSaliencyMap() {
  if (pSaliencyMapF == nullptr || pSaliencyMap == nullptr || ppFeatureMapF == nullptr) return kVABadArgument;
  const int count = pLevelSize[pParam->CSSaliencyMapLevel];
  float* out = pSaliencyMapF->pPixel;
  for (int i = 0; i < count; ++i) {
    float sum = 0.0f;
    for (int f = 0; f < iNumFeatureMap; ++f) sum += ppFeatureMapF[f]->pPixel[i];
    out[i] = fSigmoid(fSaliencyWeight * sum);
  }
  int code = iConvertFloat2UC(pSaliencyMapF, pSaliencyMap, 1);
  if (code == 0) code = Dump(pSaliencyMap, "%s_salmap.pgm", pParam->OutputBaseName);
  return code;
}

// Each learned conspicuity map is the plain per-pixel sum of its kind's float maps, with no
// sigmoid and no weights, before conversion to bytes.
int VisualAttention::iCreateLearningConspicuityMap() {
  if (ppConspicuityMap == nullptr || ppConspicuityMapF == nullptr || ppFeatureMapF == nullptr)
    return kVANoConspicuityMap;
  KindInfo kinds[7];
  const int n = KindsOf(pParam, kinds);
  const int count = pLevelSize[pParam->CSSaliencyMapLevel];
  int first = 0;
  for (int k = 0; k < n; ++k) {
    float* out = ppConspicuityMapF[k]->pPixel;
    for (int i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (int m = 0; m < kinds[k].maps; ++m) sum += ppFeatureMapF[first + m]->pPixel[i];
      out[i] = sum;
    }
    int code = iConvertFloat2UC(ppConspicuityMapF[k], ppConspicuityMap[k], 1);
    if (code == 0) code = Dump(ppConspicuityMap[k], "%s_cmap%d.pgm", pParam->OutputBaseName, k + 1);
    if (code != 0) return code;
    first += kinds[k].maps;
  }
  return 0;
}

// Rebuilds the conspicuity maps from the current feature maps on every call, and re-dumps them, so
// it belongs after iCreateSaliency. The returned array stays owned by the object and is freed by
// vReset.
int VisualAttention::iGetConspicuityMap(ImagePlane*** out) {
  if (ppConspicuityMap == nullptr || pParam == nullptr) return kVANoConspicuityMap;
  const int code = pParam->WeightLearningFlag ? iCreateLearningConspicuityMap() : iCreateConspicuityMap();
  if (code != 0) return code;
  if (out) *out = ppConspicuityMap;
  return 0;
}
