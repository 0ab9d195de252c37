// The face-parts locator: the four points (right eye 60, left eye 61, nose 38, mouth
// 62) of every face, repaired by pose rules and written into the face's parts block,
// and the 55-point all-parts shape of a face, fitted by the shape models.
//
// The members exist only while parts locating is on; SetEnabled makes and unmakes
// them. Every operation runs on the full-size gray image of the engine.
#pragma once

#include <cstdint>

#include "face/face_local_search.h"
#include "face/face_shape_fit.h"
#include "face/face_types.h"
#include "face/gray_image.h"
#include "face/kface_records.h"

// One face of the all-parts result: pair i holds part id i + 1 in face-box fractions
// (0, 0 when not found); status 3 when located, -1 when the search failed.
struct KFace_allPartsInfo {
  float points[62][2];
  int32_t status;
};
static_assert(sizeof(KFace_allPartsInfo) == 62 * 8 + 4, "all-parts record");

enum : int32_t { KFACE_ALL_PARTS_LOCATED = 3, KFACE_ALL_PARTS_FAILED = -1 };

class FacePartsLocator {
 public:
  FacePartsLocator() = default;
  virtual ~FacePartsLocator();
  FacePartsLocator(const FacePartsLocator&) = delete;
  FacePartsLocator& operator=(const FacePartsLocator&) = delete;

  bool SetEnabled(bool on);
  bool IsEnabled(bool* out) const;

  bool LocateParts(const GrayImageBuffer& image, KFace_faceAreaArray& faces);
  bool LocateParts(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode, int stride,
                   KFace_faceAreaArray& faces);
  bool LocateParts(const GrayImageBuffer& image, KFace_areaInfo& face, FacePartPointList& points);
  bool LocatePartsWith(const GrayImageBuffer& image, KFace_areaInfo& face, LocalFaceSearch& search);
  bool LocateAllParts(const GrayImageBuffer& image, KFace_faceAreaArray& faces, KFace_faceAllPartsArray& out);

  // Crop, resize to the search image, scan and map back (temporary buffers). False
  // for a face that is not finite or whose crop is empty or above the pixel cap, and
  // when memory runs out; true when the scan ran, even without points.
  bool SearchFace(const GrayImageBuffer& image, FaceCandidate face, FacePartPointList& out, LocalFaceSearch& search);

  // Pose rules on the four points of a face with parts status 2; a and b are the
  // pitch and negated yaw of the four-point estimate. True when a point changed.
  static bool RepairParts(KFace_areaInfo& area, float a, float b);
  static void RotatePoint(float px, float py, float t, float cx, float cy, float ox, float oy, float* x, float* y);

  LocalFaceSearch* FourPartsSearch() { return fourParts_; }
  LocalFaceSearch* AllPartsSearch() { return allParts_; }

 private:
  bool SingleFace(const GrayImageBuffer& image, KFace_areaInfo& face, FacePartPointList& points,
                  LocalFaceSearch& search);
  void DestroyMembers();

  LocalFaceSearch* fourParts_ = nullptr;
  LocalFaceSearch* allParts_ = nullptr;
  AllPartsProcess* frontal_ = nullptr;
  AllPartsProcess* profile_ = nullptr;
};
