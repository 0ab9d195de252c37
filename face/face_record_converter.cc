/*
 * Copies box, pose angles and score between the scanner's FaceCandidate and the public
 * KFace_areaInfo record, and moves the four located part points between the fixed-slot parts block
 * and a point list. It also offers box helpers: ordering by area, scaling about the centre and an
 * overlap test. Score conversion in either direction happens only when a scanner with a loaded
 * tree is passed; otherwise the target's score field is left as it was.
 */
#include "face/face_record_converter.h"

#include <algorithm>
#include <cstring>

#include "face/window_scanner.h"

void FaceRecordConverter::ClearArea(KFace_areaInfo& area) { std::memset(&area, 0, sizeof(area)); }

// Fields not assigned here, such as the record's index, keep whatever the caller put there.
void FaceRecordConverter::CandidateToArea(const FaceCandidate& c, KFace_areaInfo& area, const WindowScanner* scanner) {
  area.x = c.x;
  area.y = c.y;
  area.width = c.width;
  area.height = c.height;
  area.roll = c.poseAngles[0];
  area.pitch = c.poseAngles[1];
  area.yaw = c.poseAngles[2];
  area.ageMin = 0;
  area.ageMax = 0xFF;
  area.blurScore = -1.0f;
  for (double& a : area.attributes) a = -1.0;
  // A zero scoreScale leaves the score untouched rather than dividing by zero. Example: peakScore
  // 300 with scoreScale 100 gives score 3.0.
  if (scanner != nullptr && scanner->tree != nullptr && scanner->tree->scoreScale != 0)
    area.score = static_cast<float>(c.peakScore) / static_cast<float>(scanner->tree->scoreScale);
}

void FaceRecordConverter::AreaToCandidate(const KFace_areaInfo& area, FaceCandidate& c, const WindowScanner* scanner) {
  c.x = area.x;
  c.y = area.y;
  c.width = area.width;
  c.height = area.height;
  c.poseAngles[0] = area.roll;
  c.poseAngles[1] = area.pitch;
  c.poseAngles[2] = area.yaw;
  if (scanner != nullptr && scanner->tree != nullptr) {
    // The 0.5 rounds to nearest for positive values only, because the cast truncates toward zero.
    // Example: scale 100 and score 2.994 give 299.9, so 299; score -0.02 gives -1.5, so -1.
    const float v = 0.5f + static_cast<float>(scanner->tree->scoreScale) * area.score;
    // Out-of-range or NaN scores saturate instead of converting undefinedly.
    c.peakScore = !(v == v) ? 0 : v >= 2147483520.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : static_cast<int32_t>(v);
  }
}

void FaceRecordConverter::PartsToPoints(const KFace_faceParts& parts, FacePartPoint& rightEye, FacePartPoint& leftEye,
                                        FacePartPoint& nose, FacePartPoint& mouth) {
  // Slot order 0 right eye, 1 left eye, 2 nose, 3 mouth is the same order PointsToParts uses to
  // fill the block.
  FacePartPoint* out[4] = {&rightEye, &leftEye, &nose, &mouth};
  const int32_t ids[4] = {FACE_PART_RIGHT_EYE, FACE_PART_LEFT_EYE, FACE_PART_NOSE, FACE_PART_MOUTH};
  for (int i = 0; i < 4; ++i) {
    out[i]->id = ids[i];
    out[i]->x = parts.points[i][0];
    out[i]->y = parts.points[i][1];
  }
}

void FaceRecordConverter::PartsToPointList(const KFace_faceParts& parts, FacePartPointList& list) {
  const int32_t ids[4] = {FACE_PART_RIGHT_EYE, FACE_PART_LEFT_EYE, FACE_PART_NOSE, FACE_PART_MOUTH};
  for (int i = 0; i < 4; ++i) list.PushBack(FacePartPoint{ids[i], parts.points[i][0], parts.points[i][1], 0.0});
}

void FaceRecordConverter::PointsToParts(const FacePartPointList& list, KFace_faceParts& parts) {
  std::memset(&parts, 0, sizeof(parts));
  bool seen[4] = {false, false, false, false};
  // Points are visited in list order, so a later point with the same id overwrites an earlier
  // one's slot.
  for (int32_t n = list.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n)) {
    const FacePartPoint& p = FacePartPointList::At(n);
    int slot = -1;
    switch (p.id) {
      case FACE_PART_RIGHT_EYE: slot = 0; break;
      case FACE_PART_LEFT_EYE: slot = 1; break;
      case FACE_PART_NOSE: slot = 2; break;
      case FACE_PART_MOUTH: slot = 3; break;
      // This continue applies to the for loop, not the switch, so points of any other id are
      // skipped.
      default: continue;
    }
    parts.points[slot][0] = p.x;
    parts.points[slot][1] = p.y;
    seen[slot] = true;
  }
  // Eyes alone are enough for the middle status; a nose or mouth without both eyes gives none.
  parts.status = seen[0] && seen[1] && seen[2] && seen[3] ? KFACE_PARTS_ALL
                 : seen[0] && seen[1]                      ? KFACE_PARTS_EYES
                                                           : KFACE_PARTS_NONE;
}

int CompareAreaDescending(const KFace_areaInfo& a, const KFace_areaInfo& b) {
  // Equal areas give 0, so qsort may put them in either order.
  const float sa = a.width * a.height, sb = b.width * b.height;
  return sa > sb ? -1 : sa < sb ? 1 : 0;
}

int CompareAreaDescending(const void* a, const void* b) {
  return CompareAreaDescending(*static_cast<const KFace_areaInfo*>(a), *static_cast<const KFace_areaInfo*>(b));
}

template <class Box>
static void ScaleBox(Box& box, float k) {
  // The shift uses the width before it is scaled, which keeps the centre fixed. Example: x 10,
  // width 20, k 1.5 gives x 5 and width 30, so the centre stays at 20.
  box.x -= (k - 1.0f) * box.width / 2.0f;
  box.y -= (k - 1.0f) * box.height / 2.0f;
  box.width *= k;
  box.height *= k;
}

void ScaleAboutCentre(KFace_areaInfo& box, float k) { ScaleBox(box, k); }
void ScaleAboutCentre(FaceCandidate& box, float k) { ScaleBox(box, k); }

bool AreaOverlapsCandidate(const KFace_areaInfo& a, const FaceCandidate& c, float& overlap) {
  // For positive widths the product is positive only when c.x - a.x lies strictly between -c.width
  // and a.width, that is, when the x ranges overlap. The next line tests the y ranges the same
  // way.
  if (!((a.width - (c.x - a.x)) * (c.x - a.x + c.width) > 0.0f)) return false;
  if (!((a.height - (c.y - a.y)) * (c.y - a.y + c.height) > 0.0f)) return false;
  const float iw = std::min(a.x + a.width, c.x + c.width) - std::max(a.x, c.x);
  const float ih = std::min(a.y + a.height, c.y + c.height) - std::max(a.y, c.y);
  const float inter = iw * ih;
  // Example: two 10x10 boxes offset by 5 in x intersect in 50, so fa = fc = 0.5 > 0.37 and overlap
  // becomes 0.5.
  const float fa = inter / (a.width * a.height), fc = inter / (c.width * c.height);
  if (fa > 0.37f || fc > 0.37f) {
    overlap = std::min(fa, fc);
    return true;
  }
  return false;
}
