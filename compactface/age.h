// Age range estimation: classifier trees, descended from the root by comparing node
// scores with two margins, give the age range stored for the entry where the descent
// stops; the last classifier whose head-pose range holds the face decides. Successive
// ranges of one person fold into an 81-bin age distribution.
//
// Age dictionary: the common header ("AGET", size, "PD31"/"PD32", version, relocated
// flag; body at 20 or 32). Body: int32 m, the entry array slot, m entries of 36 bytes
// {normalisation, yaw range, pitch range, mirror flag, a word not read, tree slot, table
// slot}, then the blocks of the plain (non-mirror) entries in entry order: a classifier
// block (classifier_block.h, tree form, node kinds 1 and 2) followed by two age bytes per
// tree entry; the next block starts right after them, on any byte. A mirror entry names
// an earlier plain entry in its two slots and takes that entry's tree and table at
// relocation. Slots hold 32-bit offsets from the blob start once relocated.
#pragma once

#include <cstdint>

#include "compactface/candidates.h"
#include "compactface/detection_model.h"
#include "compactface/face_geometry.h"
#include "compactface/kface.h"
#include "compactface/parts_locator.h"

extern "C" {
// An age distribution: bin i for age i, and the number of ranges folded in (start at 0).
typedef struct KFaceAgeDistrData {
  float bins[81];
  int32_t count;
} KFaceAgeDistrData;

int kFaceAgeGetWorkingMemorySize(int width, int height, int stride, void* dict);
// result receives {upper, lower} of the age range.
uint32_t kFaceAgeRangeEstimate(const uint8_t* image, int width, int height, int stride, void* dict,
                               const KFaceDetectionResult* face, const KFacePartPoint* parts,
                               int partCount, uint8_t result[2], void* work, int workSize);
uint32_t kFaceAgeRangeIntegrate(const uint8_t range[2], KFaceAgeDistrData* distr, int* age);
uint32_t _kFaceAgeGetDict(void* dict, void** body);
}

namespace compactface {

constexpr uint32_t kMagicAget = 0x54454741u;  // "AGET"
constexpr int kAgeEntrySize = 36;
constexpr int kAgeBins = 81;

namespace agetblob {
// relative to an entry
constexpr uint32_t kNormalisation = 0, kYawMin = 4, kYawMax = 8, kPitchMin = 12, kPitchMax = 16,
                   kMirror = 20, kTreeRef = 28, kTableRef = 32;
}  // namespace agetblob

struct AgeDictionary {
  uint8_t* blob = nullptr;
  uint32_t body = 0;
  int32_t count = 0;     // m
  uint32_t entries = 0;  // offset of entry 0
  uint64_t maxWindowArea = 0;
};

// Checks the blob whole and relocates it on first use; 0 or KFACE_ERR_DICTIONARY with
// the blob unchanged.
uint32_t GetAgeDictionary(void* blob, AgeDictionary* out);

// A tree of a checked, relocated block (the model object at `block`).
class KFaceAgeTreeModel : public KFaceWindowModel {
 public:
  KFaceAgeTreeModel(const uint8_t* blob, uint32_t block);
  float toScore(int32_t raw) const override;
  int32_t toRaw(float score) const override;
  int windowWidth() const override { return d_.windowWidth; }
  int windowHeight() const override { return d_.windowHeight; }
  int outputCount() const override { return 1; }
  bool isMultiChannel() const override { return d_.multiChannel; }
  bool hasRejectThresholds() const override { return d_.nodes[0].HasRejectThresholds(); }
  int32_t leafThreshold(int) const override { return -1; }
  int32_t defaultThreshold() const override { return d_.defaultThreshold; }
  // Descends from entry 0: a score above the second margin goes to the first child, below
  // the first margin to the second; between them (ends included) the descent stops.
  // Stores the last score and the entry reached.
  void evaluate(const uint8_t* window, int32_t* score, int32_t* entry) const override;

 private:
  DetectionDictionary d_;
};

class KFaceAgeEstimator {
 public:
  static uint64_t maxWindowArea(const AgeDictionary& d) { return d.maxWindowArea; }
  static int64_t workingMemorySize(int width, int height, int stride, const AgeDictionary& d);
  int setWorkingMemory(uint8_t* memory, int64_t size);
  void clearWorkingMemory();
  void setDictionary(const AgeDictionary* d) { dict_ = d; }
  // Parts in the order eye A, eye B, nose, mouth. result receives {table[2e],
  // table[2e + 1]}. 0, -1 no memory, -2 too little, -3 a face the warps cannot cut,
  // -4 unknown normalisation, -6 no classifier applied.
  int estimate(const uint8_t* image, int width, int height, int stride, const KFaceCandidate& face,
               const KFacePart parts[4], uint8_t result[2]);

 private:
  const AgeDictionary* dict_ = nullptr;
  uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  bool set_ = false;
  uint8_t* scratch_ = nullptr;
  uint8_t* faceImage_ = nullptr;
  uint8_t* fourChannel_ = nullptr;
};

// Adds the normal density of (mean, width / 2) to the distribution as one more range.
void addAgeGaussian(float mean, float width, KFaceAgeDistrData* distr);
// The lowest age holding the largest positive value (0 when none is positive).
void peakAge(const KFaceAgeDistrData* distr, int* age, float* height);

}  // namespace compactface
