// Helpers shared by the detector's source files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "face/face_detector.h"
#include "face/face_types.h"
#include "foundation/ksm_image.h"

namespace face_detector_internal {

// A candidate list that returns its nodes to the store however its scope ends.
struct OwnedList : FaceCandidateList {
  ~OwnedList() { Clear(); }
};

void CopyList(const FaceCandidateList& from, FaceCandidateList& to);

// (int32)v for v within 2^30 of zero; false otherwise (NaN included).
bool ToPixel(float v, int32_t* out);

// The pixel rectangle of a normalised box in a W x H image, each edge rounded as
// (int)(v + 0.5); false when an edge lies absurdly far out.
bool PixelRect(float x, float y, float w, float h, int32_t W, int32_t H, int32_t* left, int32_t* top, int32_t* right,
               int32_t* bottom);

// A w x h copy of the pixels from (left, top), zero where it reaches beyond the
// W x H image; null when the allocation fails.
std::unique_ptr<uint8_t[]> PaddedPatch(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride, int32_t left,
                                       int32_t top, int64_t w, int64_t h);

}  // namespace face_detector_internal

// The largest zero-padded patch a neighbourhood search makes (the image cap).
constexpr int64_t kMaxPatchPixels = kKsiuMaxPixels;

// How a level walk scans: where candidates go, the border of the levels, the areas
// that restrict levels 0, 1, ..., and what runs around each level.
struct FaceDetector::LevelWalk {
  FaceCandidateList* target = nullptr;
  uint32_t border = 0;
  const KFace_areaArray* areas = nullptr;
  std::function<void(float)> before;  // before the stop tests of each step (layers)
  std::function<bool()> after;        // after each level; false ends the walk
};
