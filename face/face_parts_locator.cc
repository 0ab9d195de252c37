/*
 * Finds face part points for face areas found elsewhere and writes them into the caller's records.
 * SetEnabled builds two local searches and two shape-model fitters, all or nothing, and the class
 * owns them. Every locating call fails while the four-part search is absent, and LocateAllParts
 * needs the other three as well. For the four points, each area becomes a candidate and SearchFace
 * crops and scans the gray image. SingleFace then fills the area's parts block and, when all four
 * parts are present, re-estimates pitch and yaw and applies RepairParts.
 */
#include "face/face_parts_locator.h"

#include <cmath>
#include <cstring>

#include "face/face_geometry.h"
#include "face/face_record_converter.h"
#include "face/model_catalogue.h"
#include "platform/alloc.h"

namespace {

constexpr float kDegree = 0.017453292519943295f;
constexpr float kPi = 3.14159265358979f;

float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

float Distance(const float* a, const float* b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

}  // namespace

FacePartsLocator::~FacePartsLocator() { DestroyMembers(); }

// Deleting null is harmless, so this serves after a partial SetEnabled as well as in the
// destructor. The pointers are reset so that a later SetEnabled rebuilds everything.
void FacePartsLocator::DestroyMembers() {
  delete frontal_;
  delete profile_;
  delete allParts_;
  delete fourParts_;
  frontal_ = profile_ = nullptr;
  allParts_ = fourParts_ = nullptr;
}

// Creates the members in a fixed order and stops at the first failure, then destroys all four,
// including any from earlier calls, so the locator is either fully on or fully off. Members
// already built are kept, so enabling again does no work.
bool FacePartsLocator::SetEnabled(bool on) {
  if (!on) {
    DestroyMembers();
    return true;
  }
  bool ok = true;
  if (fourParts_ == nullptr) {
    fourParts_ = platform::New<LocalFaceSearch>();
    ok = fourParts_ != nullptr && fourParts_->Init(FindPartSearchModel("FourPartsSearchModel"));
  }
  if (ok && allParts_ == nullptr) {
    allParts_ = platform::New<LocalFaceSearch>();
    ok = allParts_ != nullptr && allParts_->Init(FindPartSearchModel("AllPartsSearchModel"));
  }
  if (ok && frontal_ == nullptr) {
    frontal_ = platform::New<AllPartsProcess>();
    const ShapeModelDescriptor* model = FindShapeModel("APSD_FRONTAL");
    // A missing shape model fails the enable without calling Init.
    ok = frontal_ != nullptr && model != nullptr && frontal_->Init(*model);
  }
  if (ok && profile_ == nullptr) {
    profile_ = platform::New<AllPartsProcess>();
    const ShapeModelDescriptor* model = FindShapeModel("APSD_PROFILE");
    ok = profile_ != nullptr && model != nullptr && profile_->Init(*model);
  }
  if (!ok) DestroyMembers();
  return ok;
}

// Only the four-part search is tested, which SetEnabled builds or drops together with the rest;
// the call itself always succeeds.
bool FacePartsLocator::IsEnabled(bool* out) const {
  if (out != nullptr) *out = fourParts_ != nullptr;
  return true;
}

// Turns (px, py) by t about (cx, cy) and places the result relative to (ox, oy). With t = 90
// degrees, (1, 0) about the origin becomes (ox, oy + 1).
void FacePartsLocator::RotatePoint(float px, float py, float t, float cx, float cy, float ox, float oy, float* x,
                                   float* y) {
  const float c = std::cos(t), s = std::sin(t);
  *x = c * (px - cx) - s * (py - cy) + ox;
  *y = c * (py - cy) + s * (px - cx) + oy;
}

bool FacePartsLocator::SearchFace(const GrayImageBuffer& image, FaceCandidate face, FacePartPointList& out,
                                  LocalFaceSearch& search) {
  if (image.Data() == nullptr) return false;
  // The scan's temporary buffers are freed here whatever the result, so nothing carries over
  // between faces.
  FaceSearchBase::Buffers temporary;
  const bool ok = search.CropAndScan(image.Data(), static_cast<int>(image.Width()), static_cast<int>(image.Height()),
                                     static_cast<int>(image.Stride()), face, out, temporary, true);
  temporary.Free();
  return ok;
}

bool FacePartsLocator::SingleFace(const GrayImageBuffer& image, KFace_areaInfo& face, FacePartPointList& points,
                                  LocalFaceSearch& search) {
  FaceCandidate candidate{};
  FaceRecordConverter::AreaToCandidate(face, candidate);
  const bool found = SearchFace(image, candidate, points, search);
  // A failed scan, or one that found no points, leaves the parts block as it was; an empty result
  // still returns true.
  if (!found || points.Empty()) return found;
  FaceRecordConverter::PointsToParts(points, face.parts);
  // With all four parts found, the points are derolled by the face's roll, the pose is
  // re-estimated, and RepairParts gets pitch and negated yaw. The list is then rebuilt from the
  // repaired parts so that the caller's list and the parts block agree.
  if (face.parts.status == KFACE_PARTS_ALL) {
    float xs[4], ys[4], rx[4], ry[4];
    for (int i = 0; i < 4; ++i) {
      xs[i] = face.parts.points[i][0];
      ys[i] = face.parts.points[i][1];
    }
    RotatePoints(xs, ys, 4, face.roll, 0.0f, 0.0f, 0.0f, 0.0f, rx, ry);
    float pitch, yaw, scale;
    EstimatePoseFromPoints(rx, ry, &pitch, &yaw, &scale);
    RepairParts(face, pitch, -yaw);
    points.Clear();
    FaceRecordConverter::PartsToPointList(face.parts, points);
  }
  return found;
}

bool FacePartsLocator::LocateParts(const GrayImageBuffer& image, KFace_faceAreaArray& faces) {
  if (fourParts_ == nullptr) return false;
  // An empty array succeeds before its pointer is checked. A failing face stops the loop, and
  // faces before it stay updated.
  if (faces.count == 0) return true;
  if (faces.areas == nullptr) return false;
  for (uint32_t i = 0; i < faces.count; ++i) {
    FacePartPointList points;
    const bool ok = SingleFace(image, faces.areas[i], points, *fourParts_);
    points.Clear();
    if (!ok) return false;
  }
  return true;
}

bool FacePartsLocator::LocateParts(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                                   int stride, KFace_faceAreaArray& faces) {
  // The sizes are checked before the gray copy is allocated, and the product is taken in 64 bits.
  if (pixels == nullptr || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      static_cast<uint64_t>(width) * height > kFaceMaxWorkPixels)
    return false;
  GrayImageBuffer gray(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (!gray.Valid() || !ImageConverter::ColourToGray(pixels, gray.Data(), width, height, mode, stride)) return false;
  return LocateParts(gray, faces);
}

bool FacePartsLocator::LocateParts(const GrayImageBuffer& image, KFace_areaInfo& face, FacePartPointList& points) {
  if (fourParts_ == nullptr) return false;
  return SingleFace(image, face, points, *fourParts_);
}

// Uses the caller's search instead of a member one, so it works while the locator is disabled.
bool FacePartsLocator::LocatePartsWith(const GrayImageBuffer& image, KFace_areaInfo& face, LocalFaceSearch& search) {
  FacePartPointList points;
  const bool ok = SingleFace(image, face, points, search);
  points.Clear();
  return ok;
}

// Works in face-box fractions, as the 0.68 threshold and the clamps to 0..1 show. An eye rule runs
// first, then at most one nose rule, then the mouth rule, and the area's pitch and yaw decide
// which of these are reached.
bool FacePartsLocator::RepairParts(KFace_areaInfo& area, float a, float b) {
  float(&p)[4][2] = area.parts.points;
  float* e60 = p[0];
  float* e61 = p[1];
  float* nose = p[2];
  float* mouth = p[3];
  const float r = area.roll, pitch = area.pitch, yaw = area.yaw;
  // The eye midpoint is taken before the eye rule, so the nose and mouth rules use the midpoint of
  // the unrepaired eyes.
  const float ex = (e60[0] + e61[0]) / 2, ey = (e60[1] + e61[1]) / 2;
  bool flags[4] = {false, false, false, false};
  auto result = [&]() { return flags[0] || flags[1] || flags[2] || flags[3]; };

  // Eyes: on a face turned 30 to 50 degrees an eye line far off the roll is turned
  // about the nearer eye.
  const float e = -std::atan2(e61[1] - e60[1], e61[0] - e60[0]);
  // Example: with roll 0, an eye-line angle e of 25 degrees and yaw -40 degrees, all tests pass
  // and t = 25 - 20 = 5 degrees. Since yaw <= 0, eye 60 turns about eye 61.
  if (std::fabs(r - e) >= 20 * kDegree && std::fabs(e) >= 10 * kDegree && std::fabs(yaw) > 30 * kDegree &&
      std::fabs(yaw) < 50 * kDegree) {
    const float t = (e - r) + yaw / 2;
    float x, y;
    if (yaw <= 0) {
      RotatePoint(e60[0], e60[1], t, e61[0], e61[1], e61[0], e61[1], &x, &y);
      e60[0] = Clamp01(x);
      e60[1] = Clamp01(y);
      flags[0] = true;
    } else {
      RotatePoint(e61[0], e61[1], t, e60[0], e60[1], e60[0], e60[1], &x, &y);
      e61[0] = Clamp01(x);
      e61[1] = Clamp01(y);
      flags[1] = true;
    }
  }
  // d, alpha and beta are measured after the eye rule.
  const float d = Distance(mouth, nose);
  const float alpha = std::atan2(e61[1] - e60[1], e61[0] - e60[0]);
  const float beta = std::atan2(nose[1] - mouth[1], nose[0] - mouth[0]);
  // The nose moves halfway between the eye midpoint and the mouth.
  auto moveNose = [&]() {
    nose[0] = (ex + mouth[0]) / 2;
    nose[1] = (ey + mouth[1]) / 2;
    flags[2] = true;
  };

  // With pitch under 30 degrees both nose rules may run, and only yaw under 26 degrees goes on to
  // the mouth. With larger pitch the mouth rule runs only when yaw is under 26 degrees.
  if (std::fabs(pitch) < 30 * kDegree) {
    // This rule is skipped once an eye has moved. It fires for a low mouth together with any of: a
    // nose level with the eyes, a pitch between 25 and 54 degrees, or a nose within 0.06 of the
    // mouth.
    if (!flags[0] && !flags[1] && mouth[1] > 0.68f &&
        (std::fabs(ey - nose[1]) < 0.06f || (a > 25 * kDegree && a < 54 * kDegree) || d < 0.06f)) {
      moveNose();
      return result();
    }
    // alpha - beta compares the eye line's angle with the direction from mouth to nose, in
    // radians.
    if (std::fabs(yaw) < 26 * kDegree && std::fabs(yaw - b) > 0.33f && alpha - beta > 1.85f) {
      moveNose();
      return result();
    }
    if (std::fabs(yaw) >= 26 * kDegree) return result();
  } else if (!(std::fabs(yaw) < 26 * kDegree)) {
    return result();
  }

  // Mouth: a mouth far from or on top of the nose becomes the eye midpoint mirrored
  // through the nose, when that stays inside the box.
  const float m = std::fmin(Distance(e60, nose), Distance(e61, nose));
  // Mirroring example: an eye midpoint of (0.5, 0.4) and a nose at (0.5, 0.55) put the mouth at
  // (0.5, 0.7). A mirror point at 1 or beyond in either coordinate leaves the mouth where it is.
  if ((d - m > 0.08f && (mouth[1] > 0.9f || d > 0.3f)) || d < 0.06f) {
    flags[3] = true;
    const float mx = 2 * nose[0] - ex, my = 2 * nose[1] - ey;
    if (mx < 1 && my < 1) {
      mouth[0] = mx;
      mouth[1] = my;
    }
  }
  return result();
}

bool FacePartsLocator::LocateAllParts(const GrayImageBuffer& image, KFace_faceAreaArray& faces,
                                      KFace_faceAllPartsArray& out) {
  // All three all-parts members are needed, and out must hold a record for every face.
  if (allParts_ == nullptr || frontal_ == nullptr || profile_ == nullptr) return false;
  if (faces.count == 0) return true;
  if (faces.areas == nullptr || out.parts == nullptr || out.count < faces.count) return false;
  for (uint32_t i = 0; i < faces.count; ++i) {
    KFace_areaInfo& face = faces.areas[i];
    KFace_allPartsInfo& record = out.parts[i];
    // Zeroing first leaves parts that are not found at (0, 0); a failed search only marks its
    // record and the loop moves on.
    std::memset(&record, 0, sizeof(record));
    FaceCandidate candidate{};
    FaceRecordConverter::AreaToCandidate(face, candidate);
    FacePartPointList points;
    if (!SearchFace(image, candidate, points, *allParts_)) {
      record.status = KFACE_ALL_PARTS_FAILED;
      points.Clear();
      continue;
    }
    // A yaw under pi / 8 (22.5 degrees) either way picks the frontal model, and the sign of yaw
    // goes to Fit as its second argument.
    const bool frontal = std::fabs(face.yaw) < kPi / 8;
    (frontal ? frontal_ : profile_)->Fit(points, face.yaw < 0);
    for (int32_t n = points.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n)) {
      const FacePartPoint& p = FacePartPointList::At(n);
      // Ids outside 1..62 are dropped; id k fills pair k - 1.
      if (p.id >= 1 && p.id <= 62) {
        record.points[p.id - 1][0] = p.x;
        record.points[p.id - 1][1] = p.y;
      }
    }
    const float* fittedNose = record.points[FACE_PART_NOSE - 1];
    // A fitted nose with a zero coordinate counts as not found, so the four-part nose is replaced
    // only by a real fit and only when all four parts exist.
    if (face.parts.status == KFACE_PARTS_ALL && fittedNose[0] != 0.0f && fittedNose[1] != 0.0f) {
      face.parts.points[2][0] = fittedNose[0];
      face.parts.points[2][1] = fittedNose[1];
    }
    record.status = KFACE_ALL_PARTS_LOCATED;
    points.Clear();
  }
  return true;
}
