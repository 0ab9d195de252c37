// Facial part location: the part detector, the part records and lists, and the locator
// that cuts a face out of the caller's image and runs a parts dictionary's entries on it.
//
// The locator works in a small upright face image (W0 x H0 of the dictionary) cut from
// the search box around the caller's face. Each entry whose yaw and pitch ranges hold
// the face scans its own rectangle of that image with a single-stage detector; the best
// window whose anchor falls strictly inside the entry's allowed box becomes a part.
// Parts of one type found by two entries are blended by how close the face's yaw lies
// to a reference yaw, and finally all positions are expressed as fractions of the
// caller's face box.
//
// Working memory of locate and locateAll, in this order (every node store starts on a
// 4-byte boundary of an aligned block):
//   workSize(W0, H0, W0, maxWindow, 4 bytes a pixel)  the part detector's pyramid and strip
//   the rest                                          candidate nodes, 48 bytes each
//   W0 x H0                                           the face image (stride W0)
//   (stride x height) / 2                             halving scratch of the face crop
// The candidate area is 3072 bytes (64 nodes) in a block of exactly the reported size.
#pragma once

#include <cstdint>

#include "compactface/candidates.h"
#include "compactface/detection_model.h"
#include "compactface/face_list.h"
#include "compactface/parts_dictionary.h"
#include "compactface/scan_detector.h"

#define KFACE_EXPORT __attribute__((visibility("default")))

namespace compactface {

// A located part. x and y are fractions of the face image while the locator works and
// fractions of the caller's face box in finished lists.
struct KFacePart {
  // Four-part models use 60 (eye A), 61 (eye B), 38 (nose) and 62 (mouth); all-parts
  // models the types 1 to 59.
  enum Type : int32_t {
    kNone = 0,
    kNose = 38,
    kEyeA = 60,
    kEyeB = 61,
    kMouth = 62,
  };
  Type type = kNone;
  float x = 0;
  float y = 0;
  float score = 0;
};
static_assert(sizeof(KFacePart) == 16, "part record is 16 bytes");

using KFacePartList = KFaceListT<KFacePart>;
using KFacePartPool = KFaceListPoolT<KFacePart>;
static_assert(sizeof(KFaceListNodeT<KFacePart>) == 24, "part list node is 24 bytes");
constexpr int kPartListBytes = 6144;  // 256 part nodes ahead of the locator's memory

// A window scanner whose post-processing keeps the best window merged with its
// neighbours (mode 3) or merges and thins all windows (mode 4).
class KFacePartDetector : public KFaceScanDetector {
 public:
  KFacePartDetector() { mode_ = 3; }
  void postProcess(KFaceList& list) override;
  // detect() on the w x h sub-image at (x, y); candidates are fractions of that rectangle.
  virtual int detectInRect(const uint8_t* pixels, int width, int height, int stride,
                           float startScale, float scaleStep, float minScale, int x, int y, int w,
                           int h, KFaceList& out);
};

class KFacePartsLocator {
 public:
  // Results of locate and locateAll besides the detector's own codes.
  enum : int {
    kOk = 0,
    kNoWorkMemory = -1,
    kWorkMemoryTooSmall = -2,
    kBadFace = -3,
    kBadNodeTable = -4,
    kNoModel = -5,
    kNoEntryApplies = -6,
  };

  // Stores the model and sets both scan steps of the detector to 1.
  void setDictionary(const KFacePartsModel* model);
  KFacePartDetector& detector() { return detector_; }

  // Bytes of memory locate needs for an image of this geometry (64-bit).
  static uint64_t workingMemorySize(int width, int height, int stride, const KFacePartsModel& model);
  bool setWorkingMemory(void* memory, uint64_t size);
  void clearWorkingMemory();

  // Finds the four parts (or all parts) of the face; the list receives them in box fractions.
  int locate(const uint8_t* pixels, int width, int height, int stride, const KFaceCandidate& face,
             KFacePartList& parts);
  // Every qualifying window of every applicable entry, entry i into lists[i mod L] with
  // L = E / (R + 1); each list sorted by score. The caller provides `listCount` lists.
  int locateAll(const uint8_t* pixels, int width, int height, int stride,
                const KFaceCandidate& face, KFacePartList* lists, int listCount);

  // The steps of locate, public for tests.
  KFaceCandidate searchBox(const KFaceCandidate& face) const;
  bool pickPart(const KFaceList& candidates, const KFacePartEntry& entry, KFacePart* part) const;
  void collectParts(const KFaceList& candidates, const KFacePartEntry& entry, KFacePartList& parts) const;
  bool snapYaw(float yaw, float* reference) const;
  float closerToExpected(const KFacePart& p, const KFacePart& q, float yaw) const;
  void blendDuplicates(KFacePartList& parts, float yaw) const;
  static void mapToFaceBox(int width, int height, const KFaceCandidate& face,
                           const KFaceCandidate& box, KFacePartList& parts);

 private:
  // Lays out the memory and cuts the face image; fills `pool` with the candidate nodes.
  int prepare(const uint8_t* pixels, int width, int height, int stride, const KFaceCandidate& box,
              KFaceListPool* pool);
  // Runs entry i on the face image into `candidates`; 0 or the detector's code.
  int runEntry(int i, int mode, KFaceList& candidates);

  const KFacePartsModel* model_ = nullptr;
  KFacePartDetector detector_;
  uint8_t* memory_ = nullptr;
  uint64_t memorySize_ = 0;
  uint64_t used_ = 0;
  bool memorySet_ = false;
  uint8_t* scratch_ = nullptr;
  uint8_t* faceImage_ = nullptr;
};

// Lookups over a finished part list (positions in fractions of the face box, or in
// image pixels for partImagePosition).
KFACE_EXPORT const KFacePart* findPart(const KFacePartList& list, KFacePart::Type type);
KFACE_EXPORT int partPosition(const KFacePartList& list, KFacePart::Type type, float* x, float* y);
KFACE_EXPORT int partPosition(const KFacePartList& list, const KFacePart::Type* types, int n, float* xs, float* ys);
KFACE_EXPORT int partImagePosition(int width, int height, const KFaceDetectionResult& face,
                      const KFacePartList& list, KFacePart::Type type, float* x, float* y);
KFACE_EXPORT int partImagePosition(int width, int height, const KFaceDetectionResult& face,
                      const KFacePartList& list, const KFacePart::Type* types, int n, float* xs,
                      float* ys);

}  // namespace compactface
