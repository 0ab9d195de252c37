/*
 * Checks and relocates a kFormatPDM2 dictionary blob holding a chain of pixel-comparison nodes,
 * then turns a face into a float feature and scores pairs of features. Extraction frontalises the
 * face into a W x H image. Each node then runs in table order and writes its integer outputs next
 * to the previous node's. The first `dimension` outputs, divided by the divisor, form the feature.
 * Similarity is the dictionary constant minus the Euclidean distance. The models follow offsets
 * that relocation stores in the blob, so GetLiteDictionary must succeed before setDictionary and
 * any evaluation.
 */
#include "compactface/identify_lite.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "compactface/bytes.h"
#include "compactface/dictionary.h"
#include "compactface/face_call.h"
#include "compactface/identify.h"

namespace compactface {
namespace {

using namespace liteblob;

// Compare records for kind 1 and band records otherwise; callers check that the kind is 1 or 2
// before asking.
uint32_t RecordSize(int32_t kind) {
  return kind == 1 ? KFaceLiteCompareNode::kRecordSize : KFaceLiteBandNode::kRecordSize;
}

// Checks the blob and reports each reference slot with the value relocation stores there.
template <class F>
bool References(uint8_t* data, LiteDictionary* d, F f) {
  const uint32_t size = LoadU32(data + blob::kSize);
  const uint32_t b = kBody;
  // The smallest blob holds the body fields up to kNodes plus the trailing size word.
  if (size % 4 != 0 || uint64_t(size) < uint64_t(b) + kNodes + 4) return false;
  const uint64_t end = size - 4;  // the trailing size word is not content
  const uint8_t* p = data + b;
  d->blob = data;
  d->body = b;
  d->W = p[kWidth], d->H = p[kHeight];
  const int kind = p[kKind];
  d->pitchMin = LoadF32(p + kPitchMin), d->pitchMax = LoadF32(p + kPitchMax);
  d->yawMin = LoadF32(p + kYawMin), d->yawMax = LoadF32(p + kYawMax);
  d->nodeCount = LoadI32(p + kNodeCount);
  d->windowWidth = LoadI32(p + kWindowWidth), d->windowHeight = LoadI32(p + kWindowHeight);
  d->divisor = LoadI32(p + kDivisor), d->dimension = LoadI32(p + kDimension);
  d->constant = LoadI32(p + kConstant);
  d->fourChannel = LoadU32(p + kFourChannel) != 0;
  const uint64_t pixels = uint64_t(d->W) * uint64_t(d->H);
  // Node sums are divided by the divisor; the first node gives the output count.
  if (pixels < 1 || kind < 1 || kind > 2 || d->divisor == 0 || d->nodeCount < 1) return false;
  const uint64_t nodes = uint64_t(b) + kNodes;
  // The node table has nodeCount 32-bit slots. The first node follows the table, and each later
  // node starts where the previous one's bias array ends, so cursor walks the nodes in order.
  uint64_t cursor = nodes + 4 * uint64_t(uint32_t(d->nodeCount));
  if (cursor > end) return false;
  d->nodes = uint32_t(nodes);
  int64_t outputs = 0;
  for (int32_t i = 0; i < d->nodeCount; ++i) {
    // A node is kNodeHeader bytes, then m records of its kind's size, then k int32 biases. For
    // example, with m = 3 the biases start at cursor + kNodeHeader + 3 * record size, and with k =
    // 2 the next node starts 8 bytes later.
    if (cursor + kNodeHeader > end) return false;
    const uint8_t* n = data + cursor;
    const int32_t nodeKind = LoadI32(n + kNodeKind), m = LoadI32(n + kNodeRecords);
    const int32_t k = LoadI32(n + kNodeOutputs);
    if (nodeKind < 1 || nodeKind > 2 || m < 0 || k < 0 || k > kLiteMaxNodeOutputs) return false;
    outputs += k;
    // The running total is bounded so that the fixed kLiteMaxOutputs arrays in extract and
    // evaluate hold every node's outputs.
    if (outputs > kLiteMaxOutputs) return false;
    const uint64_t records = cursor + kNodeHeader;
    const uint64_t bias = records + uint64_t(m) * RecordSize(nodeKind);
    const uint64_t next = bias + 4 * uint64_t(k);
    if (next > end) return false;
    // Both compared pixels lie inside the normalised image.
    for (int32_t j = 0; j < m; ++j) {
      const uint8_t* r = data + records + uint64_t(j) * RecordSize(nodeKind);
      if (LoadU16(r) >= pixels || LoadU16(r + 2) >= pixels) return false;
    }
    // Relocation stores the node's offset in table slot i, the class value of its kind, and the
    // offsets of its biases and records; the node accessors and KFaceLiteModel::evaluate read
    // these slots.
    f(uint32_t(nodes + 4 * uint64_t(i)), uint32_t(cursor));
    f(uint32_t(cursor + kNodeClass), nodeKind == 1 ? kLiteCompareClass : kLiteBandClass);
    f(uint32_t(cursor + kNodeBiasRef), uint32_t(bias));
    f(uint32_t(cursor + kNodeRecordsRef), uint32_t(records));
    cursor = next;
  }
  // A feature holds D floats of the node values, and fits one gallery record.
  if (d->dimension < 0 || d->dimension > outputs) return false;
  // The normaliser block starts right after the last node's biases.
  if (!ReadNormaliserBlock(data, cursor, end, kind, d->W, d->H, &d->normaliser)) return false;
  f(b + kNodesRef, uint32_t(nodes));
  f(b + kParamsRef, uint32_t(cursor));
  NormaliserBlockReferences(uint32_t(cursor), d->normaliser, data, f);
  return true;
}

}  // namespace

// On any failure the result is KFACE_ERR_DICTIONARY; out is written only when RelocateOnce returns
// 0.
uint32_t GetLiteDictionary(void* blobPtr, LiteDictionary* out) {
  uint8_t* data = static_cast<uint8_t*>(blobPtr);
  if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + blob::kMagic) != kMagicFeat) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + blob::kFormat) != kFormatPDM2) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + blob::kSize);
  if (size < 24 || size % 4 != 0 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;
  LiteDictionary d;
  const uint32_t rc = RelocateOnce(data, [&](bool, auto&& visit) { return References(data, &d, visit); });
  if (rc == 0) *out = d;
  return rc;
}

// The accessors read header words of the node at blob offset node_; bias() follows the slot that
// relocation filled.
int32_t KFaceLiteNode::records() const { return LoadI32(blob_ + node_ + kNodeRecords); }
int32_t KFaceLiteNode::outputs() const { return LoadI32(blob_ + node_ + kNodeOutputs); }
const uint8_t* KFaceLiteNode::bias() const { return blob_ + LoadU32(blob_ + node_ + kNodeBiasRef); }

// Bit j of the mask, least significant bit first within each byte, picks +delta or -delta for
// output j. For example, bits[0] = 0x05 with k = 3 adds delta to outputs 0 and 2 and subtracts it
// from output 1.
void KFaceLiteNode::vote(const uint8_t* bits, int16_t delta, int32_t* out) const {
  const int k = outputs();
  for (int j = 0; j < k; ++j) {
    const bool set = (bits[j >> 3] >> (j & 7)) & 1;
    // Wraps like the target's registers: a long record list cannot overflow.
    out[j] = WrapAdd(out[j], set ? int32_t(delta) : -int32_t(delta));
  }
}

const uint8_t* KFaceLiteCompareNode::element(int j) const {
  return blob_ + node_ + kNodeHeader + uint32_t(kRecordSize) * uint32_t(j);
}

const uint8_t* KFaceLiteBandNode::element(int j) const {
  return blob_ + node_ + kNodeHeader + uint32_t(kRecordSize) * uint32_t(j);
}

// Record layout: pixel indices at 0 and 2, vote delta at 4, threshold at 6, output mask from 8.
// Outputs start at the node's biases, and each record whose pixel difference is above the
// threshold votes.
void KFaceLiteCompareNode::evaluate(const uint8_t* image, int32_t* out) const {
  const int k = outputs(), m = records();
  for (int j = 0; j < k; ++j) out[j] = LoadI32(bias() + 4 * j);
  for (int i = 0; i < m; ++i) {
    const uint8_t* r = element(i);
    const int diff = int(image[LoadU16(r)]) - int(image[LoadU16(r + 2)]);
    if (diff > LoadI16(r + 6)) vote(r + 8, LoadI16(r + 4), out);
  }
}

// Band records keep two thresholds, at 8 and 10, and a mask from 12. A record votes when exactly
// one comparison holds, that is, when diff is above the smaller threshold and at most the larger,
// whichever order they are stored in. For example, with thresholds 5 and -3, diff 0 votes, while
// 10 and -3 do not.
void KFaceLiteBandNode::evaluate(const uint8_t* image, int32_t* out) const {
  const int k = outputs(), m = records();
  for (int j = 0; j < k; ++j) out[j] = LoadI32(bias() + 4 * j);
  for (int i = 0; i < m; ++i) {
    const uint8_t* r = element(i);
    const int diff = int(image[LoadU16(r)]) - int(image[LoadU16(r + 2)]);
    if ((diff > LoadI16(r + 8)) != (diff > LoadI16(r + 10))) vote(r + 12, LoadI16(r + 4), out);
  }
}

// References rejects a zero divisor, so this division is defined for a checked dictionary.
float KFaceLiteModel::toScore(int32_t raw) const { return float(raw) / float(d_->divisor); }

int32_t KFaceLiteModel::toRaw(float score) const {
  return SaturatingFloatToInt(float(d_->divisor) * score + 0.5f);
}

// A missing dictionary gives 0; otherwise the count comes from the first node, reached through the
// relocated node table.
int KFaceLiteModel::outputCount() const {
  return d_ ? LoadI32(d_->blob + LoadU32(d_->blob + d_->nodes) + kNodeOutputs) : 0;
}

// values must hold the outputs of all nodes together. Each node writes at the running offset,
// which grows by that node's output count.
void KFaceLiteModel::evaluate(const uint8_t* image, int32_t* values) const {
  int offset = 0;
  for (int32_t i = 0; i < d_->nodeCount; ++i) {
    const uint32_t node = LoadU32(d_->blob + d_->nodes + 4 * uint32_t(i));
    if (LoadI32(d_->blob + node + kNodeKind) == 1) {
      KFaceLiteCompareNode(d_->blob, node).evaluate(image, values + offset);
    } else {
      KFaceLiteBandNode(d_->blob, node).evaluate(image, values + offset);
    }
    offset += LoadI32(d_->blob + node + kNodeOutputs);
  }
}

// The score is the first output; the pose id is always 0.
void KFaceLiteModel::evaluate(const uint8_t* window, int32_t* score, int32_t* poseId) const {
  int32_t values[kLiteMaxOutputs] = {};
  evaluate(window, values);
  *score = values[0];
  *poseId = 0;
}

// The width is not used. The size is the W x H normalised image plus the normaliser's scratch.
int64_t KFaceIdentifierLite::workingMemorySize(int width, int height, int stride,
                                               const LiteDictionary& d) {
  (void)width;
  return int64_t(uint64_t(d.W) * uint64_t(d.H) + NormaliserScratchSize(d.normaliser, stride, height));
}

// A second call before clearWorkingMemory returns 0 and keeps the first buffer.
int KFaceIdentifierLite::setWorkingMemory(uint8_t* memory, int64_t size) {
  if (set_) return 0;
  memory_ = memory, size_ = size, set_ = true;
  return 1;
}

void KFaceIdentifierLite::clearWorkingMemory() {
  memory_ = scratch_ = image_ = nullptr, size_ = 0, set_ = false;
}

// The constant is cached as a float for similarity. A null dictionary gives -3 and leaves the
// previous one in place.
int KFaceIdentifierLite::setDictionary(const LiteDictionary* d) {
  if (!d) return -3;
  d_ = d;
  constant_ = float(d->constant);
  return 0;
}

int KFaceIdentifierLite::extract(const uint8_t* image, int width, int height, int stride,
                                 float* feature, FacePoint eyeA, FacePoint eyeB, FacePoint nose,
                                 FacePoint mouth, float angles[3]) {
  if (!set_ || !memory_ || !d_) return -1;
  const LiteDictionary& d = *d_;
  const NormaliserParams& n = d.normaliser;
  const uint64_t wh = uint64_t(d.W) * uint64_t(d.H);
  const uint64_t scratchBytes = NormaliserScratchSize(n, stride, height);
  // The memory is laid out as scratch first, then the W x H normalised image, which the
  // frontaliser writes with row stride W.
  if (size_ < 0 || wh + scratchBytes > uint64_t(size_)) return -2;
  scratch_ = memory_;
  image_ = scratch_ + scratchBytes;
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
  // Only the first `dimension` outputs become the feature. Each one is divided by the divisor and
  // stored bytewise, the same way similarity reads it back.
  int32_t values[kLiteMaxOutputs] = {};
  KFaceLiteModel::evaluate(image_, values);
  for (int j = 0; j < d.dimension; ++j) {
    const float v = float(values[j]) / float(d.divisor);
    std::memcpy(feature + j, &v, 4);
  }
  return 0;
}

// The result is the constant minus the Euclidean distance over `dimension` floats. For example,
// differences (3, 4) give the constant minus 5, and identical features give the constant.
float KFaceIdentifierLite::similarity(const uint8_t* a, const uint8_t* b) const {
  float sum = 0;
  for (int j = 0; j < d_->dimension; ++j) {
    const float e = LoadF32(a + 4 * j) - LoadF32(b + 4 * j);
    sum += e * e;
  }
  return constant_ - std::sqrt(sum);
}

}  // namespace compactface

using namespace compactface;

extern "C" {

__attribute__((visibility("default"))) uint32_t _kFaceIdentifyLiteGetDict(void* dict, void** body) {
  return DictionaryBody(dict, body, GetLiteDictionary);
}

__attribute__((visibility("default"))) int kFaceIdentifyLiteGetWorkingMemorySize(
    int width, int height, int stride, void* dict) {
  return WorkingMemorySize(width, height, stride, dict, GetLiteDictionary, [&](const LiteDictionary& d) {
    return KFaceIdentifierLite::workingMemorySize(width, height, stride, d);
  });
}

__attribute__((visibility("default"))) uint32_t kFaceIdentifyLiteGetFeature(
    const uint8_t* image, int width, int height, int stride, void* dict,
    const KFaceDetectionResult* face, const KFacePartPoint* parts, int partCount, float* feature,
    void* work, int workSize) {
  return GetFeature<KFaceIdentifierLite>(GetLiteDictionary, image, width, height, stride, dict, face, parts,
                                         partCount, feature, work, workSize);
}

__attribute__((visibility("default"))) uint32_t kFaceIdentifyLiteSimilarity(
    const void* query, const void* gallery, int count, void* dict, float* bestScore,
    int* bestIndex, float* scores) {
  if (!ValidGalleryCall(query, gallery, count, bestScore, bestIndex)) return KFACE_ERR_ARGUMENT;
  LiteDictionary d;
  if (GetLiteDictionary(dict, &d) != 0) return KFACE_ERR_DICTIONARY;
  KFaceIdentifierLite id;
  id.setDictionary(&d);
  const uint8_t* q = static_cast<const uint8_t*>(query);
  const uint8_t* g = static_cast<const uint8_t*>(gallery);
  // Gallery record i starts at i * kLiteGalleryStride bytes. Scores are passed on unscaled.
  PickBest(
      count, [&](size_t i) { return id.similarity(q, g + size_t(kLiteGalleryStride) * i); }, bestScore,
      bestIndex, scores);
  return 0;
}

}  // extern "C"
