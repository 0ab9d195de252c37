// Face candidates, the allocation-free lists that hold them, and the operations that thin
// raw window hits into faces (overlap test, suppression, weighted merging).
//
// Candidate lists are the lists of face_list.h over the 40-byte candidate: 48-byte nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compactface/face_list.h"

namespace compactface {

struct KFaceCandidate {
  float x = 0;           // left edge, fraction of the image width
  float y = 0;           // top edge, fraction of the image height
  float width = 0;       // fraction of the image width
  float height = 0;      // fraction of the image height
  float rollAngle = 0;   // radians
  float pitchAngle = 0;  // radians
  float yawAngle = 0;    // radians
  int32_t score = 0;     // raw model score
  int32_t weight = 0;    // merge weight; the score for a fresh window
  uint16_t poseId = 0;   // pose code of the accepting leaf; 0 for caller regions
  uint16_t count = 0;    // number of windows merged into this candidate

  // Grows the box about its centre by (kx, ky) and clips it to the image.
  void enlarge(float k) { enlarge(k, k); }
  void enlarge(float kx, float ky);
};
static_assert(sizeof(KFaceCandidate) == 40, "candidate record is 40 bytes");

// Decodes a pose id (1..75) into yaw, pitch and roll in radians; other ids give zeros.
void poseAngles(int poseId, float* yaw, float* pitch, float* roll);
// Turns the model's (roll, pitch, yaw) into the reported angles; for a rotation about a
// single axis the result is (-roll, pitch, -yaw).
void convertAngles(float roll, float pitch, float yaw, float* rollAngle, float* pitchAngle,
                   float* yawAngle);

using KFaceListNode = KFaceListNodeT<KFaceCandidate>;
static_assert(sizeof(KFaceListNode) == 48, "candidate list node is 48 bytes");
constexpr int kListNodeSize = 48;
using KFaceListPool = KFaceListPoolT<KFaceCandidate>;
using KFaceList = KFaceListT<KFaceCandidate>;

// True when the boxes intersect and the intersection is more than t of either box.
bool overlaps(const KFaceCandidate& a, const KFaceCandidate& b, float t);
// |a.width / b.width - 1| <= 0.5 (not symmetric).
bool similarSize(const KFaceCandidate& a, const KFaceCandidate& b);
// Weighted mean of c with every member that overlaps it by more than t and has a
// similar size; see the .cc for the weights.
void mergeInto(KFaceCandidate* c, const KFaceList* members, bool ownValues, float t);
// mergeInto for every target; targets whose count ends at 0 are erased.
void mergeAll(KFaceList* targets, const KFaceList* members, bool ownValues, float t);
// Sorts by score and erases every candidate that overlaps a better one kept before it.
void suppress(KFaceList* list, float t);

}  // namespace compactface
