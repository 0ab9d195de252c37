// Conversions between the scanner's candidates, the public face record and lists of
// located part points, and the box operations the detection roads use.
#pragma once

#include "face/face_types.h"
#include "face/kface_records.h"

class WindowScanner;

class FaceRecordConverter {
 public:
  // Every field 0.
  static void ClearArea(KFace_areaInfo& area);
  // Box and angles; age range 0..0xFF, blur -1, attributes -1; with a scanner the
  // score becomes peakScore / the loaded tree's scoreScale. Other fields are kept.
  static void CandidateToArea(const FaceCandidate& c, KFace_areaInfo& area, const WindowScanner* scanner);
  static void CandidateToArea(const FaceCandidate& c, KFace_areaInfo& area) { CandidateToArea(c, area, nullptr); }
  // Box and angles back; with a scanner peakScore = (int)(0.5 + scoreScale * score).
  static void AreaToCandidate(const KFace_areaInfo& area, FaceCandidate& c, const WindowScanner* scanner);
  static void AreaToCandidate(const KFace_areaInfo& area, FaceCandidate& c) { AreaToCandidate(area, c, nullptr); }
  static void PartsToPoints(const KFace_faceParts& parts, FacePartPoint& rightEye, FacePartPoint& leftEye,
                            FacePartPoint& nose, FacePartPoint& mouth);
  // Appends ids 60, 61, 38, 62 with score 0.
  static void PartsToPointList(const KFace_faceParts& parts, FacePartPointList& list);
  // Clears the block, copies points 60, 61, 38, 62 (a later point of the same id
  // wins) and sets the status: 2 all four, 1 both eyes, else -1.
  static void PointsToParts(const FacePartPointList& list, KFace_faceParts& parts);
};

// Orders by box area, larger first (qsort convention: negative when a comes first).
int CompareAreaDescending(const KFace_areaInfo& a, const KFace_areaInfo& b);
int CompareAreaDescending(const void* a, const void* b);
void ScaleAboutCentre(KFace_areaInfo& box, float k);
void ScaleAboutCentre(FaceCandidate& box, float k);
// True when the intersection covers more than 0.37 of either box; overlap is then
// the smaller of the two fractions (untouched otherwise).
bool AreaOverlapsCandidate(const KFace_areaInfo& a, const FaceCandidate& c, float& overlap);
