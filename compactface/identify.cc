#include "compactface/identify.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "compactface/bytes.h"
#include "compactface/dictionary.h"
#include "compactface/face_call.h"

namespace compactface {
namespace {

using namespace featblob;

inline int32_t T(const uint8_t* t, int W, int x, int y) {
  return LoadI32(t + 4 * (size_t(y) * W + x));
}
inline void SetT(uint8_t* t, int W, int x, int y, int32_t v) {
  StoreI32(t + 4 * (size_t(y) * W + x), v);
}

uint64_t RoundUp8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// Every table read of one record at one shift lies inside the W x H tables. Each read's
// x depends only on the horizontal shift and its y only on the vertical one, so the two
// extreme shifts (-jx, -jy) and (jx, jy) bound all shifts. (The fourth read of a tilted
// rectangle, (x, y - 1), lies within the bounds of its other three whenever y >= 1.)
bool RectInside(int64_t x, int64_t y, int64_t w, int64_t h, int W, int H, bool tilted) {
  if (!tilted) return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= W && y + h <= H;
  auto in = [&](int64_t px, int64_t py) { return px >= 0 && px < W && py >= 0 && py < H; };
  return in(x + w - h, y + w + h - 1) && in(x - h, y + h - 1) && in(x + w, y + w - 1) &&
         (y == 0 || in(x, y - 1));
}

bool RecordInside(const uint8_t* r, int W, int H, int jx, int jy) {
  const bool tilted = r[0] >= 16;
  const int k = r[0] & 15;
  for (int s = -1; s <= 1; s += 2) {
    const int dx = s * jx, dy = s * jy;
    if (!RectInside(int64_t(r[4]) + dx, int64_t(r[5]) + dy, r[6], r[7], W, H, tilted)) return false;
    for (int j = 0; j < k; ++j) {
      if (!RectInside(int64_t(r[8 + j]) + dx, int64_t(r[10 + j]) + dy, r[12 + j], r[14 + j], W, H,
                      tilted)) {
        return false;
      }
    }
  }
  return true;
}

// Checks the blob and reports each reference slot with the value relocation stores there.
template <class F>
bool References(uint8_t* data, FeatDictionary* d, F f) {
  const uint32_t size = LoadU32(data + blob::kSize);
  const uint32_t format = LoadU32(data + blob::kFormat);
  const uint32_t b = format == kFormatRF01 ? kBodyRF01 : kBodyRF02;
  if (size % 4 != 0 || uint64_t(size) < uint64_t(b) + kRecords + 4) return false;
  const uint64_t end = size - 4;
  const uint8_t* p = data + b;
  d->blob = data;
  d->body = b;
  d->W = p[kWidth], d->H = p[kHeight];
  const int kind = p[kKind];
  d->pitchMin = LoadF32(p + kPitchMin), d->pitchMax = LoadF32(p + kPitchMax);
  d->yawMin = LoadF32(p + kYawMin), d->yawMax = LoadF32(p + kYawMax);
  const uint32_t blocks = LoadU32(p + kBlocks);
  d->per = p[kPer], d->jx = p[kJitterX], d->jy = p[kJitterY];
  d->scoreScale = LoadF32(p + kScoreScale), d->bias = LoadF32(p + kBias);
  // Width 2 at least: the 45-degree table reads column W - 2. The mean divides by per; a
  // vector fits one gallery record.
  if (d->W < 2 || d->H < 1 || d->per < 1 || kind < 1 || kind > 2) return false;
  if (blocks < 1 || uint64_t(blocks) * uint64_t(d->per) > uint64_t(kGalleryStride)) return false;
  d->blocks = int(blocks);
  const uint64_t count = uint64_t(blocks) * uint64_t(d->per);
  const uint64_t records = uint64_t(b) + kRecords;
  const uint64_t arrays = records + kRecordSize * count;
  const uint64_t params = arrays + 12 * uint64_t(blocks);
  if (params + kParamsSize > end) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r = data + records + kRecordSize * i;
    // At most two sub-rectangles fit a 16-byte record; the sum is divided by the divisor.
    if ((r[0] & 15) > 2 || LoadU16(r + 2) == 0) return false;
    if (!RecordInside(r, d->W, d->H, d->jx, d->jy)) return false;
  }
  d->records = uint32_t(records);
  d->weights = uint32_t(arrays);
  d->thresholds = uint32_t(arrays + 8 * uint64_t(blocks));
  if (!ReadNormaliserBlock(data, params, end, kind, d->W, d->H, &d->normaliser)) return false;
  f(b + kRecordsRef, uint32_t(records));
  f(b + kParamsRef, uint32_t(params));
  f(b + kWeightsRef, uint32_t(arrays));
  f(b + kSecondRef, uint32_t(arrays + 4 * uint64_t(blocks)));
  f(b + kThresholdsRef, uint32_t(arrays + 8 * uint64_t(blocks)));
  NormaliserBlockReferences(uint32_t(params), d->normaliser, data, f);
  return true;
}

}  // namespace

bool ReadNormaliserBlock(const uint8_t* data, uint64_t params, uint64_t end, int kind, int W,
                         int H, NormaliserParams* out) {
  if (params + kParamsSize > end) return false;
  const uint8_t* q = data + params;
  NormaliserParams n;
  n.kind = kind;
  n.W1 = LoadI32(q), n.H1 = LoadI32(q + 4), n.W2 = LoadI32(q + 8), n.H2 = LoadI32(q + 12);
  n.n = LoadI32(q + 16);
  if (n.n < 1 || n.n > (1 << 24)) return false;
  const uint64_t arr = params + kParamsSize;
  const uint64_t bytes = kind == 1 ? 12 * uint64_t(n.n) : uint64_t(n.n);
  if (arr + bytes > end) return false;
  if (kind == 1) {
    n.x = data + arr, n.y = data + arr + 4 * uint64_t(n.n), n.z = data + arr + 8 * uint64_t(n.n);
  } else if (kind == 2) {
    n.depth = data + arr;
    n.divisor = LoadF32(q + 24), n.offset = LoadF32(q + 28);
    // The depth grid is the identification image itself.
    if (n.W2 != W || n.H2 != H) return false;
  } else {
    return false;
  }
  if (!ValidNormaliser(n)) return false;
  *out = n;
  return true;
}

bool PartImagePoints(const KFaceDetectionResult& face, const KFacePartPoint* parts, int partCount,
                     int width, int height, FacePoint points[4]) {
  bool seen[4] = {};
  for (int i = 0; i < partCount; ++i) {
    const int t = parts[i].type;
    if (t < 1 || t > 4) continue;
    points[t - 1] = {(face.width * parts[i].x + face.x) * float(width),
                     (face.height * parts[i].y + face.y) * float(height)};
    seen[t - 1] = true;
  }
  return seen[0] && seen[1] && seen[2] && seen[3];
}

uint32_t ExtractionResult(int status) {
  switch (status) {
    case 0: return 0;
    case -6: return KFACE_ERR_POSE;
    case -4: return KFACE_ERR_DICTIONARY;
    case -1: case -2: return KFACE_ERR_WORKMEM;
    default: return KFACE_ERR_ARGUMENT;
  }
}

uint32_t GetFeatDictionary(void* blobPtr, FeatDictionary* out) {
  uint8_t* data = static_cast<uint8_t*>(blobPtr);
  if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + blob::kMagic) != kMagicFeat) return KFACE_ERR_DICTIONARY;
  const uint32_t format = LoadU32(data + blob::kFormat);
  if (format != kFormatRF01 && format != kFormatRF02) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + blob::kSize);
  if (size < 24 || size % 4 != 0 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;
  FeatDictionary d;
  const uint32_t rc = RelocateOnce(data, [&](bool, auto&& visit) { return References(data, &d, visit); });
  if (rc == 0) *out = d;
  return rc;
}

void buildIntegralImage(const uint8_t* image, int W, int H, uint8_t* t) {
  for (int y = 0; y < H; ++y) {
    int32_t row = 0;
    for (int x = 0; x < W; ++x) {
      row += image[size_t(y) * W + x];
      SetT(t, W, x, y, row + (y ? T(t, W, x, y - 1) : 0));
    }
  }
}

void buildTiltedIntegralImage(const uint8_t* I, int W, int H, uint8_t* t) {
  auto px = [&](int x, int y) { return int32_t(I[size_t(y) * W + x]); };
  for (int x = 0; x < W; ++x) SetT(t, W, x, 0, px(x, 0));
  for (int y = 1; y < H; ++y) {
    SetT(t, W, 0, y, px(0, y) + T(t, W, 1, y - 1) + px(0, y - 1));
    SetT(t, W, W - 1, y, px(W - 1, y) + T(t, W, W - 2, y - 1) + px(W - 1, y - 1));
    for (int x = 1; x <= W - 2; ++x) {
      int32_t v = T(t, W, x - 1, y - 1) + T(t, W, x + 1, y - 1) + px(x, y) + px(x, y - 1);
      if (y >= 2) v -= T(t, W, x, y - 2);
      SetT(t, W, x, y, v);
    }
  }
}

namespace {

inline int32_t UprightSum(const uint8_t* t, int W, int x, int y, int w, int h) {
  auto at = [&](int px, int py) { return px < 0 || py < 0 ? 0 : T(t, W, px, py); };
  return at(x + w - 1, y + h - 1) - at(x + w - 1, y - 1) - at(x - 1, y + h - 1) + at(x - 1, y - 1);
}

inline int32_t TiltedSum(const uint8_t* t, int W, int x, int y, int w, int h) {
  return T(t, W, x + w - h, y + w + h - 1) - T(t, W, x - h, y + h - 1) - T(t, W, x + w, y + w - 1) +
         (y == 0 ? 0 : T(t, W, x, y - 1));
}

// The sum of table entries (px + dx, py + dy) over every shift, entries with a negative
// coordinate counting 0 (the upright table's border, and the tilted rectangle's last
// read on the top row).
inline int64_t ShiftSum(const uint8_t* t, int W, int px, int py, int jx, int jy) {
  int64_t s = 0;
  if (jx == 1 && jy == 1 && px >= 1 && py >= 1) {  // the usual jitter, unrolled
    const size_t stride = 4 * size_t(W);
    const uint8_t* p = t + 4 * ((size_t(py) - 1) * size_t(W) + size_t(px) - 1);
    for (int row = 0; row < 3; ++row, p += stride) s += int64_t(LoadI32(p)) + LoadI32(p + 4) + LoadI32(p + 8);
    return s;
  }
  if (px - jx >= 0 && py - jy >= 0) {
    for (int dy = -jy; dy <= jy; ++dy) {
      const uint8_t* row = t + 4 * (size_t(py + dy) * size_t(W) + size_t(px - jx));
      for (int i = 0; i <= 2 * jx; ++i) s += LoadI32(row + 4 * i);
    }
    return s;
  }
  for (int dy = -jy; dy <= jy; ++dy) {
    for (int dx = -jx; dx <= jx; ++dx) {
      if (px + dx >= 0 && py + dy >= 0) s += T(t, W, px + dx, py + dy);
    }
  }
  return s;
}

// One rectangle summed over every shift: the four corner reads, each summed over the
// shifts first.
template <bool kTilted>
inline int64_t ShiftedRectSum(const uint8_t* t, int W, int x, int y, int w, int h, int jx, int jy) {
  if (kTilted) {
    return ShiftSum(t, W, x + w - h, y + w + h - 1, jx, jy) - ShiftSum(t, W, x - h, y + h - 1, jx, jy) -
           ShiftSum(t, W, x + w, y + w - 1, jx, jy) + ShiftSum(t, W, x, y - 1, jx, jy);
  }
  return ShiftSum(t, W, x + w - 1, y + h - 1, jx, jy) - ShiftSum(t, W, x + w - 1, y - 1, jx, jy) -
         ShiftSum(t, W, x - 1, y + h - 1, jx, jy) + ShiftSum(t, W, x - 1, y - 1, jx, jy);
}

// The jittered sum of one record. Its value is defined as float additions in a fixed
// order (shifts row by row, the main rectangle before the sub-rectangles), which do not
// commute exactly. The terms are integers: a rectangle's sum counts each pixel of a
// rectangle that lies inside the image once (the record check keeps every shifted
// rectangle inside), so it is never negative, and the magnitudes of all terms add up to
// the sum over the rectangles of |weight| times their shifted sums. When that stays
// below 2^24, every term and every partial sum of the float order is an integer a float
// holds exactly, and the float order gives exactly the integer sum, whatever the order
// it is taken in. Otherwise the float order is replayed. One instance per table kind,
// so that the sums inline.
template <bool kTilted>
float JitteredSum(const uint8_t* t, int W, const uint8_t* r, int jx, int jy) {
  const int k = r[0] & 15;
  const int32_t wi = int8_t(r[1]);
  auto irect = [&](int x, int y, int rw, int rh) {
    return int64_t(kTilted ? TiltedSum(t, W, x, y, rw, rh) : UprightSum(t, W, x, y, rw, rh));
  };
  int64_t exact = ShiftedRectSum<kTilted>(t, W, r[4], r[5], r[6], r[7], jx, jy);
  int64_t magnitude = exact;
  for (int j = 0; j < k; ++j) {
    const int64_t q = ShiftedRectSum<kTilted>(t, W, r[8 + j], r[10 + j], r[12 + j], r[14 + j], jx, jy);
    exact += wi * q;
    magnitude += (wi < 0 ? -wi : wi) * q;
  }
  if (magnitude < (int64_t(1) << 24)) return float(exact);
  const float w = float(wi);
  auto rect = [&](int x, int y, int rw, int rh) { return float(irect(x, y, rw, rh)); };
  float sum = 0.0f;
  for (int dy = -jy; dy <= jy; ++dy) {
    for (int dx = -jx; dx <= jx; ++dx) {
      sum += rect(r[4] + dx, r[5] + dy, r[6], r[7]);
      for (int j = 0; j < k; ++j) sum += w * rect(r[8 + j] + dx, r[10 + j] + dy, r[12 + j], r[14 + j]);
    }
  }
  return sum;
}

}  // namespace

int32_t rectSum(const uint8_t* t, int W, int x, int y, int w, int h) {
  return UprightSum(t, W, x, y, w, h);
}

int32_t tiltedRectSum(const uint8_t* t, int W, int x, int y, int w, int h) {
  return TiltedSum(t, W, x, y, w, h);
}

int8_t rectFeature(const uint8_t* t, int W, const uint8_t* r, int jx, int jy, bool tilted) {
  const float sum = tilted ? JitteredSum<true>(t, W, r, jx, jy) : JitteredSum<false>(t, W, r, jx, jy);
  const float v = sum / float(LoadU16(r + 2));
  if (v > 127.0f) return 127;
  if (v < -127.0f) return -127;
  return int8_t(int(v + 0.5f));
}

int64_t KFaceIdentifier::workingMemorySize(int width, int height, int stride,
                                           const FeatDictionary& d) {
  (void)width;
  const NormaliserParams& n = d.normaliser;
  const uint64_t nn = uint64_t(n.n), image = uint64_t(n.W1) * uint64_t(n.H1);
  const uint64_t S = n.kind == 1 ? 18 * nn : 4 * image + 14 * nn;
  const uint64_t pyramid = WarpScratchSize(stride, height);
  return int64_t(9 * uint64_t(d.W) * uint64_t(d.H) + RoundUp8(image) + (S > pyramid ? S : pyramid));
}

int KFaceIdentifier::setWorkingMemory(uint8_t* memory, int64_t size) {
  if (set_) return 0;
  memory_ = memory, size_ = size, set_ = true;
  return 1;
}

void KFaceIdentifier::clearWorkingMemory() {
  memory_ = nullptr, size_ = 0, set_ = false;
  scratch_ = image_ = integral_ = tilted_ = nullptr;
}

int KFaceIdentifier::extract(const uint8_t* image, int width, int height, int stride,
                             int8_t* feature, FacePoint eyeA, FacePoint eyeB, FacePoint nose,
                             FacePoint mouth, float angles[3]) {
  if (!set_ || !memory_ || !dict_) return -1;
  const FeatDictionary& d = *dict_;
  const NormaliserParams& n = d.normaliser;
  const uint64_t wh = uint64_t(d.W) * uint64_t(d.H);
  const uint64_t scratchBytes = uint64_t(workingMemorySize(width, height, stride, d)) - 9 * wh;
  if (size_ < 0 || wh + scratchBytes + 8 * wh > uint64_t(size_)) return -2;
  scratch_ = memory_;
  image_ = scratch_ + scratchBytes;
  integral_ = image_ + wh;
  tilted_ = integral_ + 4 * wh;
  uint32_t r;
  if (n.kind == 1) {
    r = frontaliseByPointModel(image_, d.W, d.H, d.W, image, width, height, stride, eyeA, eyeB,
                               nose, mouth, angles, n, scratch_, scratchBytes);
  } else if (n.kind == 2) {
    r = frontaliseByDepthMap(image_, d.W, d.H, d.W, image, width, height, stride, eyeA, eyeB,
                             nose, mouth, angles, n, scratch_, scratchBytes);
  } else {
    return -4;
  }
  if (r == KFACE_ERR_WORKMEM) return -2;
  if (r != 0) return -3;
  // The normalisers leave zero angles, so ranges holding 0 accept every face.
  if (angles[1] > d.pitchMax || angles[1] < d.pitchMin) return -6;
  if (angles[2] > d.yawMax || angles[2] < d.yawMin) return -6;
  computeFeatures(feature);
  return 0;
}

void KFaceIdentifier::computeFeatures(int8_t* feature) {
  const FeatDictionary& d = *dict_;
  buildIntegralImage(image_, d.W, d.H, integral_);
  buildTiltedIntegralImage(image_, d.W, d.H, tilted_);
  for (int b = 0; b < d.blocks; ++b) {
    for (int e = 0; e < d.per; ++e) {
      const int i = b * d.per + e;
      const uint8_t* r = d.blob + d.records + kRecordSize * uint32_t(i);
      const bool tilted = r[0] >= 16;
      feature[i] = rectFeature(tilted ? tilted_ : integral_, d.W, r, d.jx, d.jy, tilted);
    }
    removeBlockMean(feature + b * d.per, d.per);
  }
}

void KFaceIdentifier::removeBlockMean(int8_t* v, int per) {
  int sum = 0;
  for (int i = 0; i < per; ++i) sum += v[i];
  const int mean = sum / per;
  // Kept in 8 bits: the difference wraps (both sides of a comparison wrap alike).
  for (int i = 0; i < per; ++i) v[i] = int8_t(uint8_t(v[i] - mean));
}

float KFaceIdentifier::blockCosine(const int8_t* a, const int8_t* b, int n) {
  if (n < 1) return 0.0f;
  float ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < n; ++i) {
    ab += float(a[i]) * float(b[i]);
    aa += float(a[i]) * float(a[i]);
    bb += float(b[i]) * float(b[i]);
  }
  if (!(aa * bb > 0)) return 0.0f;
  return ab / std::sqrt(aa * bb);
}

float KFaceIdentifier::similarity(const int8_t* a, const int8_t* b) const {
  const FeatDictionary& d = *dict_;
  float s = d.bias;
  for (int j = 0; j < d.blocks; ++j) {
    const float c = blockCosine(a + j * d.per, b + j * d.per, d.per);
    if (LoadF32(d.blob + d.thresholds + 4 * uint32_t(j)) < c) s += LoadF32(d.blob + d.weights + 4 * uint32_t(j));
  }
  return s;
}

void KFaceIdentifier::averageInto(int8_t* dst, const int8_t* src, int length, int k) {
  for (int i = 0; i < length; ++i) dst[i] = int8_t((k * int(dst[i]) + src[i]) / (k + 1));
}

}  // namespace compactface

using namespace compactface;

extern "C" {

__attribute__((visibility("default"))) uint32_t _kFaceIdentifyGetDict(void* dict, void** body) {
  return DictionaryBody(dict, body, GetFeatDictionary);
}

__attribute__((visibility("default"))) int kFaceIdentifyGetWorkingMemorySize(int width, int height,
                                                                             int stride, void* dict) {
  return WorkingMemorySize(width, height, stride, dict, GetFeatDictionary, [&](const FeatDictionary& d) {
    return KFaceIdentifier::workingMemorySize(width, height, stride, d);
  });
}

__attribute__((visibility("default"))) uint32_t kFaceIdentifyGetFeature(
    const uint8_t* image, int width, int height, int stride, void* dict,
    const KFaceDetectionResult* face, const KFacePartPoint* parts, int partCount, int8_t* feature,
    void* work, int workSize) {
  return GetFeature<KFaceIdentifier>(GetFeatDictionary, image, width, height, stride, dict, face, parts,
                                     partCount, feature, work, workSize);
}

__attribute__((visibility("default"))) uint32_t kFaceIdentifySimilarity(
    const void* query, const void* gallery, int count, void* dict, float* bestScore,
    int* bestIndex, float* scores) {
  if (!ValidGalleryCall(query, gallery, count, bestScore, bestIndex)) return KFACE_ERR_ARGUMENT;
  FeatDictionary d;
  if (GetFeatDictionary(dict, &d) != 0) return KFACE_ERR_DICTIONARY;
  KFaceIdentifier id;
  id.setDictionary(&d);
  const int8_t* q = static_cast<const int8_t*>(query);
  const int8_t* g = static_cast<const int8_t*>(gallery);
  PickBest(
      count, [&](size_t i) { return id.similarity(q, g + size_t(kGalleryStride) * i) * d.scoreScale; },
      bestScore, bestIndex, scores);
  return 0;
}

}  // extern "C"
