// Attribute classification: every classifier of an attribute dictionary whose head-pose
// range holds the face scores one face image cut out with the classifier's own
// normalisation, and contributes {attribute number, percent}.
//
// Attribute dictionary: the common header ("ATTR", size, "PD31"/"PD32", version,
// relocated flag; body at 20 or 32). Body: int32 m, the entry array slot, m entries of
// 48 bytes {internal code, W, H, normalisation, yaw range, pitch range, mirror flag, a
// word not read, model slot, score table slot}, then m classifier blocks in entry order
// (see classifier_block.h; every stage entry childless), each followed by its score
// table {count, scores slot, percents slot, count scores, count percents}. Slots hold
// 32-bit offsets from the blob start once relocated.
#pragma once

#include <cstdint>

#include "compactface/candidates.h"
#include "compactface/face_geometry.h"
#include "compactface/face_list.h"
#include "compactface/kface.h"
#include "compactface/parts_locator.h"

extern "C" {
// One result: the public attribute number (1 to 8, 0 for codes without one) and the
// classifier's percent score.
typedef struct KFaceAttributeResult {
  int32_t number;
  float value;
} KFaceAttributeResult;

int kFaceAttributeGetWorkingMemorySize(int width, int height, int stride, void* dict);
uint32_t kFaceAttribute(const uint8_t* image, int width, int height, int stride, void* dict,
                        const KFaceDetectionResult* face, const KFacePartPoint* parts,
                        int partCount, KFaceAttributeResult* results, int maxResults,
                        int* resultCount, void* work, int workSize);
uint32_t _kFaceAttribGetDict(void* dict, void** body);
}

namespace compactface {

constexpr uint32_t kMagicAttr = 0x52545441u;     // "ATTR"
constexpr uint32_t kVersionJ7 = 0x2020374Au;     // "J7  "
constexpr uint32_t kVersionAll3 = 0x334C4C41u;   // "ALL3"
constexpr int kAttributeEntrySize = 48;
constexpr int kAttributePoolBytes = 128;  // 8 list nodes of 16 bytes

namespace attrblob {
// relative to an entry
constexpr uint32_t kCode = 0, kWidth = 4, kHeight = 8, kNormalisation = 12, kYawMin = 16,
                   kYawMax = 20, kPitchMin = 24, kPitchMax = 28, kMirror = 32, kModelRef = 40,
                   kTableRef = 44;
}  // namespace attrblob

// The payload of the result list.
struct KFaceAttributeValue {
  int32_t code = 0;
  float value = 0;
};
using KFaceAttributeList = KFaceListT<KFaceAttributeValue>;
using KFaceAttributePool = KFaceListPoolT<KFaceAttributeValue>;
static_assert(sizeof(KFaceListNodeT<KFaceAttributeValue>) == 16, "attribute list node is 16 bytes");

// A checked attribute dictionary.
struct AttributeDictionary {
  uint8_t* blob = nullptr;
  uint32_t body = 0;
  uint32_t version = 0;
  int32_t count = 0;        // m
  uint32_t entries = 0;     // offset of entry 0
  uint64_t maxArea = 0;     // largest W * H
};

// Checks the blob whole and relocates it on first use; 0 or KFACE_ERR_DICTIONARY with
// the blob unchanged.
uint32_t GetAttributeDictionary(void* blob, AttributeDictionary* out);

// The public number of an internal attribute code.
int32_t AttributeNumber(int32_t code);

class KFaceAttributeClassifier {
 public:
  static int64_t workingMemorySize(int width, int height, int stride, const AttributeDictionary& d);
  int setWorkingMemory(uint8_t* memory, int64_t size);
  void clearWorkingMemory();
  void setDictionary(const AttributeDictionary* d) { dict_ = d; }
  // Parts in the order eye A, eye B, nose, mouth. 0, -1 no memory, -2 too little, -3 a
  // face the warps cannot cut, -4 unknown normalisation, -6 no classifier applied.
  int classify(const uint8_t* image, int width, int height, int stride,
               const KFaceCandidate& face, const KFacePart parts[4], KFaceAttributeList* list);

 private:
  const AttributeDictionary* dict_ = nullptr;
  uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  bool set_ = false;
  uint8_t* scratch_ = nullptr;
  uint8_t* faceImage_ = nullptr;
  uint8_t* fourChannel_ = nullptr;
};

}  // namespace compactface
