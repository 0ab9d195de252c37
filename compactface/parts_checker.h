// The parts checker: a Gaussian mixture over a nine-value feature of four part points
// and the head angles, and the search for a plausible combination of located parts.
//
// Checker blob: magic "PART", format "CHK1" (body at 20) or "CHK2" (body at 32). Body:
//   0 componentCount K (1 to 5), 4 dimension d (9), 8 means, 12 precisions,
//   16 constants (three reserved words that receive references), 20 threshold,
//   24 K means of d floats, then K precision matrices of d x d floats (row-major),
//   then K constants c_k = log w_k - (d/2) log 2 pi + 1/2 log det P_k,
// so that logLikelihood is the mixture's log density. The blob is checked whole before
// the reserved words are written; references are offsets from the blob start.
//
// Feature of a face and eye A, eye B, nose C, mouth D (fractions of the face box): with
// origin O = eye A and other eye E = eye B (O = B, E = A when the face's yaw is below
// 0): E - O, C - O, D - O, then roll, pitch and yaw over pi; for a yaw below 0 the
// horizontal values, roll and yaw are negated, so a face and its mirror image agree.
#pragma once

#include <cstdint>

#include "compactface/candidates.h"
#include "compactface/kface.h"
#include "compactface/parts_locator.h"

namespace compactface {

constexpr uint32_t kFormatCHK1 = 0x314B4843u;  // "CHK1"
constexpr uint32_t kFormatCHK2 = 0x324B4843u;  // "CHK2"
constexpr int kCheckerDimension = 9;
constexpr int kCheckerMaxComponents = 5;
constexpr int kCombinationFailureLimit = 150;

struct KFacePartsCheckerModel {
  const uint8_t* blob = nullptr;
  int32_t componentCount = 0;
  int32_t dimension = 0;
  float threshold = 0;
  uint32_t means = 0, precisions = 0, constants = 0;  // offsets from the blob start
};

// Checks and relocates; 0 with the model, or KFACE_ERR_DICTIONARY leaving the blob unchanged.
uint32_t GetPartsCheckerDictionary(kFaceDictionary* blob, KFacePartsCheckerModel* model);

class KFacePartsChecker {
 public:
  void setDictionary(const KFacePartsCheckerModel* model) {
    model_ = model;
    threshold_ = model->threshold;
  }
  void setThreshold(float t) { threshold_ = t; }
  float logLikelihood(const float* feature) const;
  static void feature(const KFaceCandidate& face, const KFacePart& a, const KFacePart& b,
                      const KFacePart& c, const KFacePart& d, float out[9]);
  // Stores the log-likelihood when score is not null; true when it is above the threshold.
  bool check(const KFaceCandidate& face, const KFacePart& a, const KFacePart& b,
             const KFacePart& c, const KFacePart& d, float* score) const;

 private:
  const KFacePartsCheckerModel* model_ = nullptr;
  float threshold_ = 0;
};

// Slot of a part type in a combination: eye A 0, eye B 1, nose 2, mouth 3, others 0.
int CombinationSlot(int32_t type);

// Best-first search over the four score-sorted lists for a combination the checker
// accepts; gives up when a pass ends with more than 150 rejected combinations.
bool searchPartCombination(const KFacePartsChecker& checker, const KFaceCandidate& face,
                           const KFacePartList lists[4], KFacePart out[4]);

}  // namespace compactface
