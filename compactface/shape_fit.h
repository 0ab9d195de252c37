// All-parts points and the shape fit that makes a located set of them complete.
//
// The all-parts dictionary's part types 1 to 59 map to 55 point indices (types 1 to 38,
// 41 to 43 and 46 to 59); a point's result code is its type plus 99.
//
// Shape blob: magic "ALLP", format "SHP1" (body at 20) or "SHP2" (body at 32); the body
// is four sub-models of 13764 bytes, chosen by the face's yaw (below -22.5, up to 0,
// up to 22.5 inclusive, above; the bounds are compared with the face record's value as
// it stands). A sub-model: i32 modeCount K (0 to 30), the 110 x K mode matrix (row 2i
// the x and row 2i + 1 the y of point i, row stride K) packed at the start of a
// 3300-float area, the 110-float mean shape, and 30 coefficient limits. The blob holds no
// references and is only read.
#pragma once

#include <cstdint>

#include "compactface/kface.h"

namespace compactface {

constexpr int kAllPartsPoints = 55;
constexpr int kShapeModelBytes = 13764;
constexpr int kShapeMaxModes = 30;
constexpr int kAllPartsListBytes = 2640;  // 110 part nodes of 24 bytes
constexpr int kShapeFitMinimumPoints = 44;

// Point index of an all-parts type, or -1.
int AllPartsIndex(int32_t type);
// Result code of point index i (type + 99).
int32_t AllPartsCode(int index);

struct ShapeModelView {
  int32_t modeCount = 0;
  const uint8_t* modes = nullptr;   // 110 x modeCount floats, little-endian
  const uint8_t* mean = nullptr;    // 110 floats
  const uint8_t* limits = nullptr;  // 30 floats
};

// Checks the blob and picks the sub-model for the yaw; KFACE_ERR_DICTIONARY on a bad
// header, a size that does not hold four sub-models, or a mode count outside 0 to 30.
uint32_t GetShapeDictionary(kFaceDictionary* blob, float yaw, ShapeModelView* model);

// Least-squares similarity T = (a, b, tx, ty) taking the n points P onto Q (x, y
// pairs), and T(P) into Pmapped. False, writing nothing, when the points are degenerate
// (all equal) or the sums are not finite.
bool fitSimilarity(const float* Q, const float* P, int n, float* Pmapped, float T[4]);
void applySimilarity(const float* P, int n, const float T[4], float* Pmapped);

// Replaces records 0 to 54 by the fitted shape (codes 100 to 158, score -1). Returns
// KFACE_ERR_PARTS, leaving the records unchanged, when fewer than 44 are present or the
// fit is degenerate (a similarity without a solution, a zero or non-finite pivot).
uint32_t ShapeConstraint(KFacePartPoint* records, const ShapeModelView& model);

}  // namespace compactface
