// What the calls on one detected face (kFaceIdentify*, kFaceIdentifyLite*, kFaceAttribute,
// kFaceAgeRangeEstimate) share: their checks of the caller's arguments and the conversion
// of the caller's face and parts. Each call reports its faults in one order: the image,
// its plane and the caller's pointers (KFACE_ERR_ARGUMENT), the dictionary, the working
// memory, then the parts.
#ifndef COMPACTFACE_FACE_CALL_H_
#define COMPACTFACE_FACE_CALL_H_

#include <cstddef>
#include <cstdint>

#include "compactface/candidates.h"
#include "compactface/identify.h"
#include "compactface/kface.h"
#include "compactface/parts_locator.h"

namespace compactface {

// The _k*GetDict calls: the body of a dictionary the getter accepts (and relocates once);
// a null `body` refuses before the dictionary is looked at.
template <class Dictionary>
uint32_t DictionaryBody(void* dict, void** body, uint32_t (*getDictionary)(void*, Dictionary*)) {
  Dictionary d;
  if (!body || getDictionary(dict, &d) != 0) return KFACE_ERR_DICTIONARY;
  *body = d.blob + d.body;
  return 0;
}

// A plane of width x height bytes whose rows lie stride bytes apart.
inline bool ValidPlane(int width, int height, int stride) {
  return !(width > stride || width < 1 || height < 1 || stride < 1);
}

// The image, its plane, the face and the parts of a call on one face.
inline bool ValidFaceCall(const uint8_t* image, int width, int height, int stride,
                          const KFaceDetectionResult* face, const KFacePartPoint* parts) {
  return image && ValidPlane(width, height, stride) && face && parts;
}

// True when the caller's block is given and holds `need` bytes.
inline bool HoldsNeed(const void* work, int workSize, int64_t need) {
  return work && need <= INT32_MAX && workSize >= need;
}

// What a *GetWorkingMemorySize call reports: 0 for a bad plane, a refused dictionary or a
// need that does not fit a non-negative int; `need` maps the dictionary to its need.
template <class Dictionary, class Need>
int WorkingMemorySize(int width, int height, int stride, void* dict,
                      uint32_t (*getDictionary)(void*, Dictionary*), Need need) {
  if (!ValidPlane(width, height, stride)) return 0;
  Dictionary d;
  if (getDictionary(dict, &d) != 0) return 0;
  const int64_t n = need(d);
  return n < 0 || n > INT32_MAX ? 0 : int(n);
}

// kFaceIdentifyGetFeature and kFaceIdentifyLiteGetFeature over their identifier class.
// The identifier gets the need as its memory size, not workSize.
template <class Identifier, class Dictionary, class Feature>
uint32_t GetFeature(uint32_t (*getDictionary)(void*, Dictionary*), const uint8_t* image, int width,
                    int height, int stride, void* dict, const KFaceDetectionResult* face,
                    const KFacePartPoint* parts, int partCount, Feature* feature, void* work,
                    int workSize) {
  if (!ValidFaceCall(image, width, height, stride, face, parts) || !feature) return KFACE_ERR_ARGUMENT;
  Dictionary d;
  if (getDictionary(dict, &d) != 0) return KFACE_ERR_DICTIONARY;
  const int64_t need = Identifier::workingMemorySize(width, height, stride, d);
  if (!HoldsNeed(work, workSize, need)) return KFACE_ERR_WORKMEM;
  if (partCount < 1) return KFACE_ERR_PARTS;
  FacePoint pts[4];
  if (!PartImagePoints(*face, parts, partCount, width, height, pts)) return KFACE_ERR_PARTS;
  Identifier id;
  id.setDictionary(&d);  // cannot refuse a dictionary the getter accepted
  id.setWorkingMemory(static_cast<uint8_t*>(work), need);
  float angles[3];
  return ExtractionResult(
      id.extract(image, width, height, stride, feature, pts[0], pts[1], pts[2], pts[3], angles));
}

// The arguments of kFaceIdentifySimilarity and kFaceIdentifyLiteSimilarity.
inline bool ValidGalleryCall(const void* query, const void* gallery, int count, const float* bestScore,
                             const int* bestIndex) {
  return query && gallery && count != 0 && bestScore && bestIndex;
}

// Scores gallery entries 0 .. count - 1 with score(i), writing scores[i] when scores is
// given; the first score strictly above every earlier one (and above the lowest float)
// becomes *bestScore and *bestIndex, which stay untouched when none is (all NaN).
template <class Score>
void PickBest(int count, Score score, float* bestScore, int* bestIndex, float* scores) {
  float best = -3.4028235e38f;
  int index = -1;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    const float s = score(size_t(i));
    if (best < s) best = s, index = i, found = true;
    if (scores) scores[i] = s;
  }
  if (found) *bestScore = best, *bestIndex = index;
}

// The caller's face as a candidate (score 65535, weight 0, pose 0, count 1; only the first
// seven words of the record are read) and its four parts by type as eye A, eye B, nose and
// mouth. Other types are skipped and a later part of a type replaces an earlier one; false
// unless all four types occur.
bool FaceAndFourParts(const KFaceDetectionResult* face, const KFacePartPoint* parts,
                      KFaceCandidate* candidate, KFacePart part[4]);

}  // namespace compactface

#endif  // COMPACTFACE_FACE_CALL_H_
