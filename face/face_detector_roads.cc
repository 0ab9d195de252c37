// The referred, local and spatial roads: given faces confirmed in their
// neighbourhood, the pyramid restricted to areas per level, and the finish that all
// roads share.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "face/face_detector.h"
#include "face/face_detector_internal.h"
#include "face/face_geometry.h"
#include "face/face_record_converter.h"
#include "platform/alloc.h"

using face_detector_internal::CopyList;
using face_detector_internal::OwnedList;
using face_detector_internal::PaddedPatch;
using face_detector_internal::PixelRect;

namespace {

bool Finite(float v) { return std::isfinite(v); }

// Non-finite values would keep the level walks from ending and reach integer
// conversions, so such given faces are refused before any scan.
bool GivenUsable(const KFace_faceAreaArray& given) {
  // A count of zero with null areas passes.
  if (given.count > 0 && given.areas == nullptr) return false;
  for (uint32_t i = 0; i < given.count; ++i) {
    const KFace_areaInfo& a = given.areas[i];
    if (!Finite(a.x) || !Finite(a.y) || !Finite(a.width) || !Finite(a.height) || !Finite(a.roll) ||
        !Finite(a.pitch) || !Finite(a.yaw))
      return false;
  }
  return true;
}

bool AreasUsable(const KFace_areaArray& areas) {
  if (areas.count > 0 && areas.areas == nullptr) return false;
  // The areas are read as flat floats, four per area. The product is 64-bit, so 4 * count cannot
  // wrap.
  const float* v = static_cast<const float*>(areas.areas);
  for (uint64_t i = 0; i < 4ull * areas.count; ++i)
    if (!Finite(v[i])) return false;
  return true;
}

// min(I / given area, I / candidate area), or -1 when the boxes do not overlap.
float MatchOf(const KFace_areaInfo& g, const FaceCandidate& c) {
  // Example: given (0, 0, 0.2, 0.2) and candidate (0.1, 0.1, 0.2, 0.2) overlap by 0.1 x 0.1 =
  // 0.01. Both areas are 0.04, so the match is 0.25. Boxes that only touch have a width of 0 and
  // give -1.
  const float iw = std::min(g.x + g.width, c.x + c.width) - std::max(g.x, c.x);
  const float ih = std::min(g.y + g.height, c.y + c.height) - std::max(g.y, c.y);
  const float ga = g.width * g.height, ca = c.width * c.height;
  if (!(iw > 0.0f && ih > 0.0f && ga > 0.0f && ca > 0.0f)) return -1.0f;
  const float inter = iw * ih;
  return std::min(inter / ga, inter / ca);
}

bool ViewOf(const GrayImageBuffer& image, const uint8_t** pixels, int32_t* w, int32_t* h, int32_t* stride) {
  // Sizes above INT32_MAX are refused so the casts below are exact. On failure, the callers skip
  // the scan and return true with no faces.
  if (!image.Valid() || image.Width() > INT32_MAX || image.Height() > INT32_MAX || image.Stride() > INT32_MAX)
    return false;
  *pixels = image.Data();
  *w = static_cast<int32_t>(image.Width());
  *h = static_cast<int32_t>(image.Height());
  *stride = static_cast<int32_t>(image.Stride());
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Neighbourhood searches

void FaceDetector::SearchAround(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride,
                                const FaceCandidate& reference, FaceCandidateList& out) {
  const FaceCandidate c = reference;
  if (pixels == nullptr || W < 1 || H < 1 || scanner.tree == nullptr) return;
  if (!(c.width > 0.0f) || !(c.height > 0.0f)) return;  // nothing divides by an empty box
  FaceCandidate r = c;
  // The box is widened by localExpansion and clipped to the unit square, so the pixel rectangle
  // only needs clamping.
  ExpandRegion(r, localExpansion);
  if (!(r.width > 0.0f) || !(r.height > 0.0f)) return;
  int32_t left, top, right, bottom;
  if (!PixelRect(r.x, r.y, r.width, r.height, W, H, &left, &top, &right, &bottom)) return;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, W);
  bottom = std::min(bottom, H);
  if (right <= left || bottom <= top) return;  // empty or outside the image
  // s0 is the scale at which the face width matches one window. Example: a window of 24 on a
  // 64-pixel face (W 640, width 0.1) gives s0 0.375. With localScale 0.841, the scan runs from
  // about 0.446 down to about 0.265, just under two factors below s0.
  const float s0 = static_cast<float>(scanner.WindowWidth()) / (W * c.width);
  // A localScale of 0, which SetConfig accepts, starts at scale 1 and gives a minimum of 0.
  const float start = localScale > 0.0f ? s0 / localScale : 1.0f;
  ScanRegionPatch(pixels + static_cast<int64_t>(top) * stride + left, right - left, bottom - top, stride, start,
                  s0 * localScale * localScale * 0.999f, r, out);
}

void FaceDetector::SearchAroundPadded(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride,
                                      const FaceCandidate& reference, FaceCandidateList& out) {
  const FaceCandidate c = reference;
  if (pixels == nullptr || W < 1 || H < 1 || scanner.tree == nullptr) return;
  if (!(c.width > 0.0f) || !(c.height > 0.0f)) return;
  FaceCandidate r = c;
  // Parts beyond the image are filled with zeros by PaddedPatch instead of being clipped away.
  ScaleAboutCentre(r, localExpansion);  // not clamped: it may reach beyond the image
  int32_t left, top, right, bottom;
  if (!PixelRect(r.x, r.y, r.width, r.height, W, H, &left, &top, &right, &bottom)) return;
  const int64_t w = static_cast<int64_t>(right) - left, h = static_cast<int64_t>(bottom) - top;
  // The size is computed in 64 bits and capped at the image limit before the copy is made.
  if (w < 1 || h < 1 || w * h > kMaxPatchPixels) return;
  std::unique_ptr<uint8_t[]> patch = PaddedPatch(pixels, W, H, stride, left, top, w, h);
  if (patch == nullptr) return;
  const float s0 = static_cast<float>(scanner.WindowWidth()) / (W * c.width);
  const float start = localScale > 0.0f ? s0 / localScale : 1.0f;
  // The copied patch packs its rows w bytes apart, so its stride is w.
  ScanRegionPatch(patch.get(), static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(w), start,
                  s0 * localScale * localScale * 0.999f, r, out);
}

// ---------------------------------------------------------------------------------
// Given faces

void FaceDetector::ConfirmGiven(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride, bool referred,
                                const KFace_faceAreaArray& given, FaceCandidateList& list) {
  for (uint32_t i = 0; i < given.count; ++i) {
    FaceCandidate c;
    std::memset(&c, 0, sizeof(c));
    // Each given face becomes a zeroed candidate at the end of the list. The loop below then
    // confirms or erases each one in turn.
    FaceRecordConverter::AreaToCandidate(given.areas[i], c);
    list.PushBack(c);
  }
  OwnedList near;
  for (int32_t n = list.Begin(); n != FaceCandidateList::kEnd;) {
    const FaceCandidate c = FaceCandidateList::At(n);
    if (!referred) {
      if (config.border != 0)
        SearchAroundPadded(pixels, W, H, stride, c, near);
      else
        SearchAround(pixels, W, H, stride, c, near);
    } else {
      // The neighbourhood of the face, cut out and searched as an image of its own.
      FaceCandidate r = c;
      // The referred road uses this fixed factor, not localExpansion, to cut the neighbourhood.
      ExpandRegion(r, 2.3781211f);
      int32_t left, top, right, bottom;
      if (r.width > 0.0f && r.height > 0.0f &&
          PixelRect(r.x, r.y, r.width, r.height, W, H, &left, &top, &right, &bottom)) {
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, W);
        bottom = std::min(bottom, H);
        if (right > left && bottom > top) {
          FaceCandidate inner = c;
          // These lines convert the face into fractions of the cut-out. Example: r (0.2, 0.2, 0.4,
          // 0.4) and c (0.3, 0.3, 0.1, 0.1) give (0.25, 0.25, 0.25, 0.25).
          inner.x = (c.x - r.x) / r.width;
          inner.y = (c.y - r.y) / r.height;
          inner.width = c.width / r.width;
          inner.height = c.height / r.height;
          OwnedList found;
          const uint8_t* sub = pixels + static_cast<int64_t>(top) * stride + left;
          if (config.border != 0)
            SearchAroundPadded(sub, right - left, bottom - top, stride, inner, found);
          else
            SearchAround(sub, right - left, bottom - top, stride, inner, found);
          for (int32_t f = found.Begin(); f != FaceCandidateList::kEnd; f = FaceCandidateList::Next(f)) {
            FaceCandidate d = FaceCandidateList::At(f);
            // This maps back to whole-image fractions, so 0.2 + 0.4 * 0.25 = 0.3.
            d.x = r.x + r.width * d.x;
            d.y = r.y + r.height * d.y;
            d.width *= r.width;
            d.height *= r.height;
            near.PushBack(d);
          }
        }
      }
    }
    // The detections near the face are merged into its node at 0.4. The face survives only when
    // the merge counts at least one and something was found, and then it takes the first finding's
    // pose.
    MergeDetections(FaceCandidateList::At(n), near, false, 0.4f);
    if (FaceCandidateList::At(n).count < 1 || near.Empty()) {
      n = list.Erase(n);
    } else {
      FaceCandidateList::At(n).poseId = FaceCandidateList::At(near.Begin()).poseId;
      n = FaceCandidateList::Next(n);
    }
    // The list is emptied for each face, so findings never carry over to the next one.
    near.Clear();
  }
  RemoveOverlaps(list);
  // Leaf thresholds run only after all faces are confirmed and overlaps are removed.
  if (StageHasRejection()) scanner.ApplyLeafThresholds(list);
}

bool FaceDetector::CandidatesToOutput(const FaceCandidateList& list, const KFace_faceAreaArray* given,
                                      KFace_faceAreaArray* out) {
  const int count = list.Count();
  // Callers pass a list that is not empty, so the array holds at least one record and the caller
  // takes ownership of it.
  KFace_areaInfo* areas = platform::NewArray<KFace_areaInfo>(static_cast<size_t>(count));
  if (areas == nullptr) return false;
  int i = 0;
  for (int32_t n = list.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n), ++i) {
    const FaceCandidate& c = FaceCandidateList::At(n);
    FaceRecordConverter::ClearArea(areas[i]);
    FaceRecordConverter::CandidateToArea(c, areas[i], &scanner);
    if (given != nullptr && given->count > 0) {
      uint32_t best = 0;
      // Only a match above 0 replaces the best. A candidate that overlaps no given face therefore
      // takes the index of the first given face.
      float bestMatch = 0.0f;
      for (uint32_t g = 0; g < given->count; ++g) {
        const float match = MatchOf(given->areas[g], c);
        if (match > bestMatch) {
          bestMatch = match;
          best = g;
        }
      }
      areas[i].index = given->areas[best].index;
    }
  }
  // out is overwritten without its earlier areas being freed.
  out->count = static_cast<uint32_t>(count);
  out->areas = areas;
  return true;
}

// ---------------------------------------------------------------------------------
// The roads

bool FaceDetector::DetectReferred(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride,
                                  const KFace_faceAreaArray& given, KFace_faceAreaArray* out) {
  // These limits make the int32 casts below exact.
  if (pixels == nullptr || out == nullptr || width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX)
    return false;
  // The post-steps wrap these pixels with this stride: a stride shorter than a row
  // (of either sign) would leave them without an image.
  if (std::llabs(static_cast<long long>(stride)) < static_cast<long long>(width)) return false;
  if (!GivenUsable(given)) return false;
  // Reselecting the dictionary recomputes the threshold from the current offsets.
  SelectDictionary(config.dictionaryMode);
  OwnedList list;
  ConfirmGiven(pixels, static_cast<int32_t>(width), static_cast<int32_t>(height), stride, true, given, list);
  // When nothing is confirmed, the call returns true and leaves out as the caller had it.
  if (list.Empty()) return true;
  if (!CandidatesToOutput(list, &given, out)) return false;
  // The caller's pixels are wrapped, not copied, for the post-steps.
  GrayImageBuffer image(pixels, static_cast<int32_t>(width), static_cast<int32_t>(height), stride);
  Finish(image, *out);
  return true;
}

bool FaceDetector::DetectLocal(GrayImageBuffer* detection, GrayImageBuffer* gray, const KFace_faceAreaArray& given,
                               KFace_faceAreaArray* out) {
  if (detection == nullptr || gray == nullptr || out == nullptr) return false;
  if (!GivenUsable(given)) return false;
  SelectDictionary(config.dictionaryMode);
  OwnedList list;
  const uint8_t* pixels;
  int32_t w, h, stride;
  if (ViewOf(*detection, &pixels, &w, &h, &stride)) ConfirmGiven(pixels, w, h, stride, false, given, list);
  if (list.Empty()) return true;
  if (!CandidatesToOutput(list, &given, out)) return false;
  // The post-steps run on the gray image, not the detection image. The records are fractions, so
  // they apply to both.
  Finish(*gray, *out);
  return true;
}

bool FaceDetector::DetectSpatial(GrayImageBuffer* detection, GrayImageBuffer* gray, const KFace_areaArray& areas,
                                 KFace_faceAreaArray* out) {
  if (detection == nullptr || gray == nullptr || out == nullptr) return false;
  if (!AreasUsable(areas)) return false;
  SelectDictionary(config.dictionaryMode);
  OwnedList list;
  const uint8_t* pixels;
  int32_t w, h, stride;
  // The pyramid runs from scale 1 down to 0 with factor 0.841.
  if (ViewOf(*detection, &pixels, &w, &h, &stride)) ScanAreas(pixels, w, h, stride, 1.0f, 0.841f, 0.0f, areas, list);
  // The counter advances even when nothing was scanned or found, so the next call uses the next
  // start offset.
  if (advanceStart) ++startControl.counter;
  if (list.Empty()) return true;
  if (!CandidatesToOutput(list, nullptr, out)) return false;
  Finish(*gray, *out);
  // Indices are set after the sort by area, so 0 is the largest face.
  for (uint32_t i = 0; i < out->count; ++i) out->areas[i].index = i;
  return true;
}

void FaceDetector::ScanAreas(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                             float factor, float minScale, const KFace_areaArray& areas, FaceCandidateList& list) {
  scanner.stepX = config.stepX > INT32_MAX ? INT32_MAX : static_cast<int32_t>(config.stepX);
  scanner.stepY = config.stepY > INT32_MAX ? INT32_MAX : static_cast<int32_t>(config.stepY);
  SelectDictionary(config.dictionaryMode);
  // A maxFaces of 0 means no cap, and every level is walked. Otherwise the walk goes largest first
  // and can stop early.
  if (config.maxFaces == 0)
    ScanPyramidAreas(pixels, width, height, stride, startScale, factor, minScale, areas, list);
  else
    ScanPyramidAreasLargestFirst(pixels, width, height, stride, startScale, factor, minScale, areas, list);
  MergeByMode(pixels, width, height, stride, config.border != 0, list);
  // The leaf thresholds are applied here only when no layers are set.
  if (layerCount == 0 && StageHasRejection()) scanner.ApplyLeafThresholds(list);
}

void FaceDetector::ScanPyramidAreas(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                    float startScale, float factor, float minScale, const KFace_areaArray& areas,
                                    FaceCandidateList& list) {
  LevelWalk walk;
  walk.target = &list;
  walk.areas = &areas;
  WalkSmallestFirst(pixels, width, height, stride, startScale, factor, minScale, walk);
}

void FaceDetector::ScanPyramidAreasLargestFirst(const uint8_t* pixels, int32_t width, int32_t height,
                                                int32_t stride, float startScale, float factor, float minScale,
                                                const KFace_areaArray& areas, FaceCandidateList& list) {
  const int64_t limit = config.maxFaces;
  LevelWalk walk;
  walk.target = &list;
  walk.areas = &areas;
  // After each level, the list is deduplicated against a copy and thresholded. Example with limit
  // 3: four faces after a level lose the last one and end the walk, while two faces let the walk
  // go on.
  walk.after = [&]() {
    // An empty list continues without the merge.
    if (list.Empty()) return true;
    OwnedList copy;
    CopyList(list, copy);
    RemoveOverlaps(list);
    MergeDetections(list, copy, false, 0.4f);
    scanner.ApplyLeafThresholds(list);
    if (list.Count() < limit) return true;
    while (list.Count() > limit) list.Erase(list.tail);
    return false;
  };
  WalkLargestFirst(pixels, width, height, stride, startScale, factor, minScale, walk);
}

// ---------------------------------------------------------------------------------
// The shared finish

void FaceDetector::Finish(GrayImageBuffer& image, KFace_faceAreaArray& out) {
  const uint32_t flags = config.extraMode;
  // An image that is not valid skips every post-step, but the records are still sorted.
  if (image.Valid()) {
    if (flags & KFACE_EXTRA_PARTS) {
      // The pose step below does not look at the locator's result. Instead it checks each face's
      // parts status.
      LocatePartsStep(image, out);
      if (flags & KFACE_EXTRA_POSE_FROM_PARTS) {
        for (uint32_t i = 0; i < out.count; ++i) {
          KFace_areaInfo& a = out.areas[i];
          if (a.parts.status != KFACE_PARTS_ALL) continue;
          float xs[4], ys[4];
          for (int k = 0; k < 4; ++k) {
            xs[k] = a.parts.points[k][0];
            ys[k] = a.parts.points[k][1];
          }
          float pitch, yaw, roll, scale;
          EstimatePoseFromParts(xs, ys, &pitch, &yaw, &roll, &scale);
          a.pitch = pitch;
          // Pitch is kept, while yaw and roll are negated.
          a.yaw = -yaw;
          a.roll = -roll;
        }
      }
    }
    if (flags & KFACE_EXTRA_ATTRIBUTES) ClassifyAttributesStep(image, out);
    if (flags & KFACE_EXTRA_BLUR)
      for (uint32_t i = 0; i < out.count; ++i)
        BlurStep(image.Data(), image.Width(), image.Height(), static_cast<int32_t>(image.Stride()), out.areas[i]);
  }
  // The sort is by area, larger first, which is why DetectSpatial numbers the faces only after
  // Finish.
  std::qsort(out.areas, out.count, sizeof(KFace_areaInfo), CompareAreaDescending);
}
