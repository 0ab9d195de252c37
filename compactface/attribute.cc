/*
 * Checks and relocates attribute dictionaries, then runs their classifiers on one face.
 * GetAttributeDictionary validates the header and hands References to RelocateOnce, which uses it
 * both to check the blob and to learn every slot and the offset relocation stores there.
 * kFaceAttribute checks its arguments, takes a fresh dictionary view, splits the caller's block
 * into the 128-byte result-list pool and the classifier's memory, and calls classify. classify
 * walks the entries in order, cuts or reuses a face image for each, scores it when the face pose
 * fits the entry's range, and appends {code, percent}. The list is then copied out as public
 * numbers, up to maxResults. setWorkingMemory must come before classify.
 */
#include "compactface/attribute.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "compactface/bytes.h"
#include "compactface/classifier_block.h"
#include "compactface/detection_model.h"
#include "compactface/dictionary.h"
#include "compactface/face_call.h"
#include "compactface/image_helpers.h"
#include "compactface/identify.h"

namespace compactface {
namespace {

using namespace attrblob;

constexpr int32_t kLimit = 65535;  // face image sides

// Checks the blob and reports each reference slot with the value relocation stores there.
template <class F>
bool References(const uint8_t* data, bool relocated, AttributeDictionary* d, F f) {
  // The body offset depends on the format word. The size must be a word multiple and hold the
  // body's count and slot words plus the trailing size word: with body at b, the smallest size is
  // b + 12.
  const uint32_t size = LoadU32(data + blob::kSize);
  const uint32_t format = LoadU32(data + blob::kFormat);
  const uint32_t b = format == kFormatPD31 ? blob::kBodyPD31 : blob::kBodyPD32;
  if (size % 4 != 0 || uint64_t(size) < uint64_t(b) + 8 + 4) return false;
  const uint64_t end = size - 4;  // the trailing size word is not content
  d->body = b;
  d->version = LoadU32(data + blob::kVersion);
  d->count = LoadI32(data + b);
  d->entries = b + 8;
  d->maxArea = 0;
  // A negative count is walked as zero entries, but d->count keeps its value; classify later
  // answers -6 for any count of 0 or less.
  const int32_t m = d->count < 0 ? 0 : d->count;
  // The classifier blocks start right after the entry array and follow one another with no gap.
  uint64_t cursor = uint64_t(b) + 8 + uint64_t(kAttributeEntrySize) * uint64_t(m);
  if (cursor > end) return false;
  for (int32_t i = 0; i < m; ++i) {
    const uint32_t e = d->entries + uint32_t(kAttributeEntrySize) * uint32_t(i);
    const int32_t W = LoadI32(data + e + kWidth), H = LoadI32(data + e + kHeight);
    if (W < 1 || H < 1 || W > kLimit || H > kLimit) return false;
    // The largest W * H sizes the face-image and four-channel buffers in workingMemorySize and
    // classify.
    const uint64_t area = uint64_t(W) * uint64_t(H);
    if (area > d->maxArea) d->maxArea = area;
    // Node positions lie inside the classifier's W x H face image.
    ClassifierBlock c;
    // Tree form is off, so every stage entry must be childless, and node kinds are limited to the
    // set kKindsOneToSix names.
    if (!InspectClassifierBlock(data, end, cursor, W, H, kKindsOneToSix, false, relocated, &c)) {
      return false;
    }
    const uint64_t table = c.table.end;
    if (table + 12 > end) return false;
    const int32_t count = LoadI32(data + table);
    // A score table is 12 header bytes plus 8 bytes per count (a score and a percent). With count
    // 10, table + 92 must not pass end.
    if (count < 0 || table + 12 + 8ull * uint64_t(count) > end) return false;
    // Each slot is reported with its target: scores right after the table header, percents after
    // the scores, the model slot at the block start, and the table slot at the table itself.
    ClassifierBlockReferences(data, c, false, f);
    f(uint32_t(table + 4), uint32_t(table + 12));
    f(uint32_t(table + 8), uint32_t(table + 12 + 4ull * uint64_t(count)));
    f(e + kModelRef, c.block);
    f(e + kTableRef, uint32_t(table));
    // The next entry's block starts right after this table's percents.
    cursor = table + 12 + 8ull * uint64_t(count);
  }
  // The entry array slot is reported last and points just past the count and slot words.
  f(b + 4, b + 8);
  return true;
}

// Half-open: lo is accepted, hi is not.
bool InRange(float v, float lo, float hi) { return v >= lo && v < hi; }

}  // namespace

int32_t AttributeNumber(int32_t code) {
  // Any code not listed maps to 0.
  switch (code) {
    case 23: return 1;
    case 25: return 2;
    case 26: return 3;
    case 2: return 4;
    case 3: return 5;
    case 4: return 6;
    case 5: return 7;
    case 10: return 8;
    default: return 0;
  }
}

uint32_t GetAttributeDictionary(void* blobPtr, AttributeDictionary* out) {
  uint8_t* data = static_cast<uint8_t*>(blobPtr);
  if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + blob::kMagic) != kMagicAttr) return KFACE_ERR_DICTIONARY;
  const uint32_t format = LoadU32(data + blob::kFormat);
  if (format != kFormatPD31 && format != kFormatPD32) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + blob::kSize);
  // The size must be checked before the trailing word is read at size - 4; that word has to repeat
  // the size.
  if (size < 24 || size % 4 != 0 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;
  AttributeDictionary d;
  d.blob = data;
  // References fills d as it checks, and out is written only when RelocateOnce reports success, so
  // a failing blob leaves *out untouched.
  const uint32_t rc = RelocateOnce(
      data, [&](bool relocated, auto&& visit) { return References(data, relocated, &d, visit); });
  if (rc == 0) *out = d;
  return rc;
}

int64_t KFaceAttributeClassifier::workingMemorySize(int width, int height, int stride,
                                                    const AttributeDictionary& d) {
  (void)width;
  // Warp scratch plus 5 bytes per pixel of the largest face image: 1 for the grey face image and 4
  // for the four-channel image. A 64 x 64 largest image adds 20480 bytes.
  return int64_t(WarpScratchSize(stride, height) + 5 * d.maxArea);
}

int KFaceAttributeClassifier::setWorkingMemory(uint8_t* memory, int64_t size) {
  // A second call is ignored and returns 0; the first memory stays until clearWorkingMemory.
  if (set_) return 0;
  memory_ = memory, size_ = size, set_ = true;
  return 1;
}

void KFaceAttributeClassifier::clearWorkingMemory() {
  memory_ = scratch_ = faceImage_ = fourChannel_ = nullptr;
  size_ = 0, set_ = false;
}

int KFaceAttributeClassifier::classify(const uint8_t* image, int width, int height, int stride,
                                       const KFaceCandidate& face, const KFacePart parts[4],
                                       KFaceAttributeList* list) {
  if (!set_ || !memory_ || !dict_) return -1;
  const AttributeDictionary& d = *dict_;
  const uint64_t scratchBytes = WarpScratchSize(stride, height);
  // Memory is laid out as scratch, then the face image (maxArea bytes), then the four-channel
  // image (4 * maxArea bytes).
  if (size_ < 0 || scratchBytes + 5 * d.maxArea > uint64_t(size_)) return -2;
  scratch_ = memory_;
  faceImage_ = scratch_ + scratchBytes;
  fourChannel_ = faceImage_ + d.maxArea;
  FacePoint p[4];
  // Parts are fractions of the face box; they become pixel positions. For face x 0.25, width 0.5
  // and part x 0.4 on a 640-pixel image, the position is (0.2 + 0.25) * 640 = 288.
  for (int i = 0; i < 4; ++i) {
    p[i] = {(face.width * parts[i].x + face.x) * float(width),
            (face.height * parts[i].y + face.y) * float(height)};
  }
  if (d.count <= 0) return -6;
  const uint8_t* data = d.blob;
  // Normalisation 2 replaces these angles with the warp's own. The replacement carries over to
  // later entries that reuse the same image.
  float pitch = face.pitchAngle, yaw = face.yawAngle;
  int32_t lastNorm = 0, lastW = 0, lastH = 0;
  uint32_t lastMirror = 0;
  bool any = false;
  for (int32_t i = 0; i < d.count; ++i) {
    const uint8_t* e = data + d.entries + uint32_t(kAttributeEntrySize) * uint32_t(i);
    const int32_t W = LoadI32(e + kWidth), H = LoadI32(e + kHeight);
    const int32_t norm = LoadI32(e + kNormalisation);
    const uint32_t mirror = LoadU32(e + kMirror);
    // A run of entries with equal W, H and normalisation shares one cut. This holds even when the
    // earlier entry was skipped for pose, because the cut happens before the pose test.
    if (i > 0 && W == lastW && H == lastH && norm == lastNorm) {
      // The same face image: mirrored once more when only the mirror flag differs.
      if ((mirror != 0) != (lastMirror != 0)) mirrorRows(faceImage_, W, H, W);
    } else {
      bool cut;
      float angles[3];
      switch (norm) {
        case 0:
          cut = warpFaceByEyes(faceImage_, W, H, W, image, width, height, stride, p[0], p[1],
                               scratch_, scratchBytes);
          pitch = face.pitchAngle, yaw = face.yawAngle;
          break;
        case 1:
          cut = warpFaceByEyesMouth(faceImage_, W, H, W, image, width, height, stride, p[0], p[1],
                                    p[3], scratch_, scratchBytes);
          pitch = face.pitchAngle, yaw = face.yawAngle;
          break;
        case 2:
          cut = warpFaceByPose(faceImage_, W, H, W, image, width, height, stride, p[0], p[1], p[2],
                               p[3], angles, scratch_, scratchBytes);
          pitch = angles[1], yaw = angles[2];
          break;
        default:
          return -4;
      }
      if (!cut) return -3;
      // A fresh cut is unmirrored, so a mirror entry mirrors it once here.
      if (mirror) mirrorRows(faceImage_, W, H, W);
    }
    DetectionDictionary cd;
    ClassifierDictionary(data, LoadU32(e + kModelRef), &cd);
    const KFaceDetectionModel model(&cd);
    // The four-channel image is rebuilt for each entry. A reused face image may have been mirrored
    // since the last build.
    if (model.isMultiChannel()) model.buildFourChannelImage(faceImage_, W, H, W, fourChannel_, 4 * W);
    // The last-entry state is updated before the pose test, so a skipped entry still lets the next
    // entry reuse its cut.
    lastNorm = norm, lastW = W, lastH = H, lastMirror = mirror;
    if (!InRange(yaw, LoadF32(e + kYawMin), LoadF32(e + kYawMax)) ||
        !InRange(pitch, LoadF32(e + kPitchMin), LoadF32(e + kPitchMax))) {
      continue;
    }
    int32_t raw, pose;
    model.evaluate(model.isMultiChannel() ? fourChannel_ : faceImage_, &raw, &pose);
    // The table slots hold relocated offsets. The raw score goes to a model score, then to a
    // percent through the table.
    const uint8_t* table = data + LoadU32(e + kTableRef);
    const KFaceScoreTable scores = KFaceScoreTable::FromBytes(
        LoadI32(table), data + LoadU32(table + 4), data + LoadU32(table + 8));
    list->push_back({LoadI32(e + kCode), scores.scoreToPercent(model.toScore(raw))});
    any = true;
  }
  // -6 also covers a dictionary whose entries all miss the face's pose.
  return any ? 0 : -6;
}

}  // namespace compactface

using namespace compactface;

extern "C" {

__attribute__((visibility("default"))) uint32_t _kFaceAttribGetDict(void* dict, void** body) {
  return DictionaryBody(dict, body, GetAttributeDictionary);
}

__attribute__((visibility("default"))) int kFaceAttributeGetWorkingMemorySize(int width, int height,
                                                                              int stride, void* dict) {
  return WorkingMemorySize(width, height, stride, dict, GetAttributeDictionary, [&](const AttributeDictionary& d) {
    // The caller's block must also hold the 128-byte result pool that kFaceAttribute carves first.
    return KFaceAttributeClassifier::workingMemorySize(width, height, stride, d) + kAttributePoolBytes;
  });
}

__attribute__((visibility("default"))) uint32_t kFaceAttribute(
    const uint8_t* image, int width, int height, int stride, void* dict,
    const KFaceDetectionResult* face, const KFacePartPoint* parts, int partCount,
    KFaceAttributeResult* results, int maxResults, int* resultCount, void* work, int workSize) {
  if (!ValidFaceCall(image, width, height, stride, face, parts)) return KFACE_ERR_ARGUMENT;
  // Exactly four records: a complete set counted as 5 is refused.
  if (partCount != 4) return KFACE_ERR_PARTS;
  if (!results || !resultCount) return KFACE_ERR_ARGUMENT;
  AttributeDictionary d;
  if (GetAttributeDictionary(dict, &d) != 0) return KFACE_ERR_DICTIONARY;
  // The minimum result capacity depends on the dictionary version: at least 1 for J7 and at least
  // 8 for ALL3.
  if (maxResults <= 0 && d.version == kVersionJ7) return KFACE_ERR_ARGUMENT;
  if (maxResults <= 7 && d.version == kVersionAll3) return KFACE_ERR_ARGUMENT;
  const int64_t need =
      KFaceAttributeClassifier::workingMemorySize(width, height, stride, d) + kAttributePoolBytes;
  if (!HoldsNeed(work, workSize, need)) return KFACE_ERR_WORKMEM;
  KFaceCandidate c;
  KFacePart p[4];
  if (!FaceAndFourParts(face, parts, &c, p)) return KFACE_ERR_PARTS;
  // The result list's 8 nodes take the block's first 128 bytes; a block that does not
  // start on a word boundary keeps them on the stack instead (the caller never reads them).
  uint8_t* block = static_cast<uint8_t*>(work);
  alignas(4) uint8_t local[kAttributePoolBytes];
  uint8_t* store = reinterpret_cast<uintptr_t>(block) % 4 == 0 ? block : local;
  KFaceAttributePool pool;
  pool.Carve(store, kAttributePoolBytes);
  KFaceAttributeList list(&pool);
  KFaceAttributeClassifier classifier;
  classifier.setDictionary(&d);
  // The classifier's memory starts after the pool bytes even when the pool was moved to the stack.
  // Its size shrinks by the same amount, matching the need checked above.
  classifier.setWorkingMemory(block + kAttributePoolBytes, int64_t(workSize) - kAttributePoolBytes);
  // ExtractionResult maps classify's status codes to the public error codes.
  const uint32_t r = ExtractionResult(classifier.classify(image, width, height, stride, c, p, &list));
  if (r != 0) return r;
  int written = 0;
  // Results follow entry order and stop at maxResults; resultCount receives the number written.
  for (uint32_t n = list.first(); n != kNil && written < maxResults; n = list.next(n)) {
    const KFaceAttributeResult out{AttributeNumber(list.at(n).code), list.at(n).value};
    std::memcpy(&results[written], &out, sizeof out);
    ++written;
  }
  *resultCount = written;
  return 0;
}

}  // extern "C"
