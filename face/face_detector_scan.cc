// The full-image road: the pyramid variants (plain, bordered, layered, limited), the
// merge modes, the bordered refinement around one candidate, and the two level walks
// that the spatial road shares.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "face/face_detector.h"
#include "face/face_detector_internal.h"
#include "face/face_geometry.h"
#include "face/face_record_converter.h"
#include "face/ii_image.h"
#include "platform/alloc.h"

using face_detector_internal::CopyList;
using face_detector_internal::OwnedList;
using face_detector_internal::PaddedPatch;
using face_detector_internal::PixelRect;

namespace face_detector_internal {

// Appends every candidate of from to the end of to in list order. to is not cleared first, so a
// caller that wants only from's entries must pass an empty or cleared list.
void CopyList(const FaceCandidateList& from, FaceCandidateList& to) {
  for (int32_t n = from.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n))
    to.PushBack(FaceCandidateList::At(n));
}

bool ToPixel(float v, int32_t* out) {
  // Coordinates beyond 2^30 pixels come only from absurd boxes; they add nothing.
  if (!(v >= -1073741824.0f && v <= 1073741824.0f)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Converts a normalized box to pixel edges by scaling with the image size and adding 0.5 to round.
// For example, x 0.1 and w 0.25 on W 640 give left 64 and right 224. The && stops at the first
// edge out of range, so the remaining outputs stay unwritten when it returns false.
bool PixelRect(float x, float y, float w, float h, int32_t W, int32_t H, int32_t* left, int32_t* top, int32_t* right,
               int32_t* bottom) {
  return ToPixel(W * x + 0.5f, left) && ToPixel(H * y + 0.5f, top) && ToPixel(W * (x + w) + 0.5f, right) &&
         ToPixel(H * (y + h) + 0.5f, bottom);
}

// Cuts the w x h patch with top-left (left, top) out of the image, rows w bytes apart. Only the
// overlap with the image is copied and the rest stays 0. With left -5, w 20 and W 10, each row
// copies 10 bytes to patch column 5. Returns null when the allocation fails.
std::unique_ptr<uint8_t[]> PaddedPatch(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride, int32_t left,
                                       int32_t top, int64_t w, int64_t h) {
  std::unique_ptr<uint8_t[]> patch(platform::NewArray<uint8_t>(static_cast<size_t>(w * h)));  // zeroed
  if (patch == nullptr) return patch;
  const int64_t right = left + w, bottom = top + h;
  const int32_t ix0 = std::max(left, 0), ix1 = static_cast<int32_t>(std::min<int64_t>(right, W)),
                iy0 = std::max(top, 0), iy1 = static_cast<int32_t>(std::min<int64_t>(bottom, H));
  // The ix1 > ix0 test skips every row when the patch lies wholly left or right of the image, so
  // memcpy is never given a negative length.
  for (int32_t y = iy0; y < iy1 && ix1 > ix0; ++y)
    std::memcpy(patch.get() + (y - top) * w + (ix0 - left), pixels + static_cast<int64_t>(y) * stride + ix0,
                static_cast<size_t>(ix1 - ix0));
  return patch;
}

}  // namespace face_detector_internal

namespace {

// What a scan hands to the column loops: w x h pixels, rows stride bytes apart.
struct View {
  const uint8_t* data = nullptr;
  // For a bordered level, w and h include both borders, so they are the picture size plus 2m.
  int32_t w = 0, h = 0, stride = 0;
};

// The octave chain of a pyramid in the scanner's two work buffers. Slot -1 is the
// input, the first halving writes slot 0 and each further one the other slot; a level
// is made in the slot that does not hold the octave. With a border m every picture
// lies at (m, m) of a picture 2m wider and higher whose border is 0, rows w + 2m
// bytes apart.
class Octaves {
 public:
  // Starts at the input itself, as slot -1 with no halvings. No work buffer is requested until
  // Halve or Level needs one.
  Octaves(WindowScanner& scanner, uint32_t m, const uint8_t* input, int32_t W, int32_t H, int32_t stride)
      : scanner_(scanner), m_(m), input_(input), W_(W), H_(H), inputStride_(stride) {
    Reset();
  }

  // Points the chain back at the input. The buffers keep their bytes but are no longer referred
  // to, so deeper octaves must be halved again from the input.
  void Reset() {
    current_ = input_;
    cw_ = W_;
    ch_ = H_;
    cs_ = inputStride_;
    slot_ = -1;
    halvings_ = 0;
  }

  int32_t Width() const { return cw_; }
  int halvings() const { return halvings_; }

  // Makes the next octave at half size rounded up (641 becomes 321) in the slot that does not hold
  // the current octave, because IIScaleImage reads the current octave while it writes. The first
  // halving from the input goes to slot 0. On a failed Place it returns false and the chain is
  // left as it was.
  bool Halve() {
    const int target = slot_ == 0 ? 1 : 0;
    const int32_t nw = (cw_ + 1) / 2, nh = (ch_ + 1) / 2;
    uint8_t* interior = Place(target, nw, nh);
    if (interior == nullptr) return false;
    IIScaleImage(interior, nw, nh, nw + static_cast<int32_t>(2 * m_), current_, cw_, ch_, cs_);
    current_ = interior;
    cw_ = nw;
    ch_ = nh;
    cs_ = nw + static_cast<int32_t>(2 * m_);
    slot_ = target;
    ++halvings_;
    return true;
  }

  // The chain from the input down k halvings.
  bool Rebuild(int k) {
    Reset();
    for (int i = 0; i < k; ++i)
      if (!Halve()) return false;
    return true;
  }

  // The level of lw x lh: the octave itself when useOctave, else the octave resized.
  // False when the level's buffer is missing (the level is skipped).
  bool Level(bool useOctave, int32_t lw, int32_t lh, View* out) {
    if (useOctave) {
      lw = cw_;
      lh = ch_;
    }
    if (lw < 1 || lh < 1) return false;
    // Without a border the octave, the input included, is handed out in place with no copy.
    if (m_ == 0 && useOctave) {
      *out = View{current_, cw_, ch_, cs_};
      return true;
    }
    // A halved octave already sits inside its zeroed border, so the view only widens back out to
    // the bordered picture. The input (slot -1) has no border and falls through to be copied.
    if (m_ > 0 && useOctave && slot_ >= 0) {
      const int64_t pitch = cs_;
      *out = View{current_ - m_ * pitch - m_, cw_ + static_cast<int32_t>(2 * m_), ch_ + static_cast<int32_t>(2 * m_),
                  cs_};
      return true;
    }
    // Anything else is built in the other slot, either the octave copied into a border or the
    // octave resized to lw x lh. While slot_ is -1 this is slot 0, which the next Halve
    // overwrites, so the view must be scanned before halving again.
    const int target = slot_ == 0 ? 1 : 0;
    uint8_t* interior = Place(target, lw, lh);
    if (interior == nullptr) return false;
    const int32_t pitch = lw + static_cast<int32_t>(2 * m_);
    if (useOctave)
      IICopyImage(interior, lw, lh, pitch, current_, cs_, 1);
    else
      IIScaleImage(interior, lw, lh, pitch, current_, cw_, ch_, cs_);
    *out = View{interior - static_cast<int64_t>(m_) * pitch - m_, pitch, lh + static_cast<int32_t>(2 * m_), pitch};
    return true;
  }

 private:
  // The interior of a w x h picture (bordered) in work buffer `slot`, border zeroed;
  // null when the buffer cannot be had or does not fit the scanner's 32-bit sizes.
  uint8_t* Place(int slot, int32_t w, int32_t h) {
    // Both borders are included, so 100 x 80 with m 10 needs 120 x 100 = 12000 bytes.
    const uint64_t bw = static_cast<uint64_t>(w) + 2ull * m_, bh = static_cast<uint64_t>(h) + 2ull * m_;
    if (bw > INT32_MAX || bh > INT32_MAX) return nullptr;
    uint8_t* buffer = scanner_.WorkBuffer(slot, bw * bh);
    if (buffer == nullptr) return nullptr;
    if (m_ > 0) {
      GrayImageViewRW whole(buffer, static_cast<uint32_t>(bw), static_cast<uint32_t>(bh), 0);
      FillBorder(whole, m_, 0);
    }
    // The interior begins m rows and m bytes into the buffer.
    return buffer + m_ * bw + m_;
  }

  WindowScanner& scanner_;
  // Border width in pixels. It is held as 64-bit so that the size and offset products do not
  // overflow 32-bit arithmetic.
  const uint64_t m_;
  const uint8_t* input_;
  const int32_t W_, H_, inputStride_;
  // First interior pixel of the current octave, either the input or a pointer into a work buffer.
  const uint8_t* current_ = nullptr;
  int32_t cw_ = 0, ch_ = 0, cs_ = 0;
  // The slot holding the current octave, or -1 while the octave is the input.
  int slot_ = -1;
  int halvings_ = 0;
};

// True when s lies in (base/2, base], widened by 0.0005 to absorb drift from repeated float
// multiplication. With base 1, 0.841 is inside, but 0.5 is not, so it first makes the walk halve
// to base 0.5, where it then is the octave itself.
bool InOctave(float s, float base) { return s > base / 2 + 0.0005f && s <= base + 0.0005f; }

}  // namespace

// ---------------------------------------------------------------------------------
// Column scans

void FaceDetector::ScanColumns(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                               FaceCandidateList& list) {
  scanner.ScanColumns(pixels, width, height, stride, list);
}

void FaceDetector::ScanColumnsFrom(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                   int32_t startX, int32_t startY, FaceCandidateList& list) {
  scanner.ScanColumnsFrom(pixels, width, height, stride, startX, startY, list);
}

// With advanceStart set, column scanning begins at startControl's current start offsets rather
// than at the level's corner.
void FaceDetector::ScanLevel(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                             FaceCandidateList& list) {
  if (advanceStart)
    ScanColumnsFrom(pixels, width, height, stride, static_cast<int32_t>(startControl.GetStartX()),
                    static_cast<int32_t>(startControl.GetStartY()), list);
  else
    ScanColumns(pixels, width, height, stride, list);
}

// Scans only the part of a level inside a normalized area given as left, right, top, bottom in
// area[0..3], with left/top clamped up to 0 and right/bottom down to 1. Hits come back normalized
// to the sub-rectangle and are mapped to the whole level. With left 0.25 and width 0.5, a hit at x
// 0.5 lands at 0.5. The level is skipped when the area is not larger than the window.
void FaceDetector::ScanLevelArea(const uint8_t* pixels, int32_t lw, int32_t lh, int32_t stride, const float* area,
                                 FaceCandidateList& list) {
  const int32_t w = scanner.WindowWidth(), h = scanner.WindowHeight();
  const float x0 = std::max(area[0], 0.0f), y0 = std::max(area[2], 0.0f);
  const float aw = std::min(area[1], 1.0f) - x0, ah = std::min(area[3], 1.0f) - y0;
  if (!(aw * lw > w && ah * lh > h)) return;  // too small for the window at this level
  GrayImageView level(pixels, static_cast<uint32_t>(lw), static_cast<uint32_t>(lh), 0);
  int32_t x, y, rw, rh;
  level.N2P(x0, y0, aw, ah, &x, &y, &rw, &rh);
  if (x < 0 || y < 0 || x >= lw || y >= lh) return;
  // Clipping keeps the sub-rectangle from reading past the right or bottom edge. The int64
  // subtraction keeps lw - x from overflowing.
  rw = static_cast<int32_t>(std::min<int64_t>(rw, static_cast<int64_t>(lw) - x));
  rh = static_cast<int32_t>(std::min<int64_t>(rh, static_cast<int64_t>(lh) - y));
  if (rw < w || rh < h) return;
  OwnedList found;
  // The level's stride is kept, so the sub-rectangle's rows are read in place without a copy.
  ScanLevel(pixels + static_cast<int64_t>(y) * stride + x, rw, rh, stride, found);
  for (int32_t n = found.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n)) {
    FaceCandidate c = FaceCandidateList::At(n);
    c.x = x0 + aw * c.x;
    c.y = y0 + ah * c.y;
    c.width *= aw;
    c.height *= ah;
    list.PushBack(c);
  }
}

// ---------------------------------------------------------------------------------
// Level walks

namespace {

// Candidates of a bordered level back to the input: the level is 2m wider and higher
// than the input scaled by s.
void MapFromBordered(FaceCandidateList& from, FaceCandidateList& to, uint32_t m, int32_t W, int32_t H, float s) {
  // a and b are the border as a fraction of the unbordered level, so a normalized x on the
  // bordered level maps to x(1+2a) - a. With W 100, s 1 and m 10, a is 0.1, and x 0.1 (pixel 12 of
  // 120) becomes 0.02 (pixel 2 of 100).
  const float a = static_cast<float>(m) / (W * s), b = static_cast<float>(m) / (H * s);
  for (int32_t n = from.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n)) {
    FaceCandidate c = FaceCandidateList::At(n);
    c.x = (1 + 2 * a) * c.x - a;
    c.y = (1 + 2 * b) * c.y - b;
    c.width *= 1 + 2 * a;
    c.height *= 1 + 2 * b;
    to.PushBack(c);
  }
  // Empties from so the same scratch list can take the next level's hits.
  from.Clear();
}

// Rejects null pixels, empty images, non-positive start scales and strides shorter than a row. A
// negative stride passes when its magnitude covers a row.
bool Scannable(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride, float startScale) {
  return pixels != nullptr && W >= 1 && H >= 1 && startScale > 0.0f && std::llabs(static_cast<long long>(stride)) >= W;
}

}  // namespace

// Walks scales from the start downward by factor, so the full-size level (the smallest faces) is
// scanned first. Each step calls before(s), which may change the window, then stops once the level
// is smaller than the window or below minScale. A scale outside the current octave halves the
// octave and retries the same s. index counts every level reached, scanned or skipped, and selects
// walk.areas[index] while there are areas. after returning false stops the walk, and a factor
// outside (0, 1) scans one level.
void FaceDetector::WalkSmallestFirst(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride, float startScale,
                                     float factor, float minScale, LevelWalk& walk) {
  if (!Scannable(pixels, W, H, stride, startScale)) return;
  const uint64_t m = walk.border;
  // Both slots are requested up front at the size of the full bordered picture. Place still checks
  // each later request itself.
  if (m > 0) {
    const uint64_t size = (W + 2 * m) * (H + 2 * m);
    scanner.WorkBuffer(0, size);
    scanner.WorkBuffer(1, size);
  } else {
    scanner.WorkBuffer(0, static_cast<uint64_t>(W) * H);
    scanner.WorkBuffer(1, walk.areas != nullptr ? (W + 1ull) * (H + 1ull) / 4 : static_cast<uint64_t>(W) * H / 4);
  }
  Octaves octaves(scanner, walk.border, pixels, W, H, stride);
  const bool shrinking = factor > 0.0f && factor < 1.0f;
  float s = std::min(startScale, 1.0f), base = 1.0f;
  int32_t index = 0;
  OwnedList bordered;
  for (;;) {
    if (walk.before) walk.before(s);
    // The window is read after before, because a layer change in before can select another
    // dictionary.
    const int32_t w = scanner.WindowWidth(), h = scanner.WindowHeight();
    if (w < 1 || h < 1 || s * W < w || s * H < h || s < minScale) return;
    if (!InOctave(s, base)) {
      if (!octaves.Halve()) return;
      base /= 2;
      continue;
    }
    View level;
    // Within 0.0005 of the octave's scale the octave itself is the level, so no resize is made.
    const bool useOctave = std::fabs(s - base) <= 0.0005f;
    if (octaves.Level(useOctave, static_cast<int32_t>(W * s), static_cast<int32_t>(H * s), &level)) {
      // Bordered hits are normalized to the bordered level, so they go to a scratch list and are
      // mapped to input coordinates before reaching the target.
      FaceCandidateList& into = m > 0 ? bordered : *walk.target;
      const uint32_t count = walk.areas != nullptr ? walk.areas->count : 0;
      if (static_cast<uint32_t>(index) < count)
        ScanLevelArea(level.data, level.w, level.h, level.stride,
                      static_cast<const float*>(walk.areas->areas) + 4 * static_cast<uint64_t>(index), into);
      else
        ScanLevel(level.data, level.w, level.h, level.stride, into);
      if (m > 0) MapFromBordered(bordered, *walk.target, walk.border, W, H, s);
    }
    ++index;
    if (walk.after && !walk.after()) return;
    if (!shrinking) return;
    s *= factor;
  }
}

// Finds the levels of a downward walk, then scans them from the smallest scale up, so the largest
// faces come first and after can stop early. A dry walk counts the levels and records the smallest
// scale and its octave depth. The chain is built to that depth, and each larger level uses the
// deepest octave at least as wide as it, rebuilding from the input when the depth changes. index
// runs down from levels-1, so each level gets the areas entry of the downward order. before is
// never called.
void FaceDetector::WalkLargestFirst(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride, float startScale,
                                    float factor, float minScale, LevelWalk& walk) {
  if (!Scannable(pixels, W, H, stride, startScale)) return;
  const int32_t w = scanner.WindowWidth(), h = scanner.WindowHeight();
  if (w < 1 || h < 1) return;
  const bool shrinking = factor > 0.0f && factor < 1.0f;
  // Walk down without scanning: the number of levels, the smallest scale and the
  // halvings down to its octave.
  float s = std::min(startScale, 1.0f), base = 1.0f, smallest = 0.0f;
  int32_t levels = 0;
  int halvings = 0, smallestHalvings = 0;
  for (;;) {
    if (s * W < w || s * H < h || s < minScale) break;
    if (InOctave(s, base)) {
      ++levels;
      smallest = s;
      smallestHalvings = halvings;
      if (!shrinking) break;
      s *= factor;
    } else {
      ++halvings;
      base /= 2;
    }
  }
  // No level fits the window, so nothing is requested or scanned.
  if (levels == 0) return;

  const uint64_t m = walk.border;
  if (m > 0) {
    const uint64_t size = (W + 2 * m) * (H + 2 * m);
    scanner.WorkBuffer(0, size);
    scanner.WorkBuffer(1, size);
  } else {
    scanner.WorkBuffer(0, static_cast<uint64_t>(W) * H);
    scanner.WorkBuffer(1, (W + 1ull) * (H + 1ull) / 4);
  }
  Octaves octaves(scanner, walk.border, pixels, W, H, stride);
  if (!octaves.Rebuild(smallestHalvings)) return;
  // Width after k halvings, each rounding up. For example, 640 becomes 320 and then 160 for k 2.
  auto widthAfter = [W](int k) {
    int32_t v = W;
    for (int i = 0; i < k; ++i) v = (v + 1) / 2;
    return v;
  };
  OwnedList bordered;
  int32_t index = levels - 1;
  for (s = smallest; s < 1.01f;) {
    // Level sizes are rounded here so that the equality test against an octave width can match
    // exactly.
    const int32_t lw = static_cast<int32_t>(W * s + 0.5f), lh = static_cast<int32_t>(H * s + 0.5f);
    // The smallest octave at least as wide as the level; the input once s > 0.5.
    int k = octaves.halvings();
    // Above half scale the search starts from the input.
    if (s > 0.5f) k = 0;
    while (k > 0 && widthAfter(k) < lw) --k;
    if (k != octaves.halvings() && !octaves.Rebuild(k)) return;
    View level;
    // The octave serves as the level directly only when its width equals the level's width.
    if (octaves.Level(octaves.Width() == lw, lw, lh, &level)) {
      FaceCandidateList& into = m > 0 ? bordered : *walk.target;
      const uint32_t count = walk.areas != nullptr ? walk.areas->count : 0;
      if (index >= 0 && static_cast<uint32_t>(index) < count)
        ScanLevelArea(level.data, level.w, level.h, level.stride,
                      static_cast<const float*>(walk.areas->areas) + 4 * static_cast<uint64_t>(index), into);
      else
        ScanLevel(level.data, level.w, level.h, level.stride, into);
      if (m > 0) MapFromBordered(bordered, *walk.target, walk.border, W, H, s);
    }
    if (walk.after && !walk.after()) return;
    if (!shrinking) return;
    // The scale grows each step, so the loop ends once it passes the full-size level.
    s /= factor;
    --index;
  }
}

// ---------------------------------------------------------------------------------
// Pyramid variants

void FaceDetector::ScanPyramid(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                               float startScale, float factor, float minScale, FaceCandidateList& list) {
  // A plain walk with no border, areas or callbacks. Hits go straight into list.
  LevelWalk walk;
  walk.target = &list;
  WalkSmallestFirst(pixels, width, height, stride, startScale, factor, minScale, walk);
}

// The same walk on bordered levels. Hits are mapped back to input coordinates before reaching
// list.
void FaceDetector::ScanPyramidBordered(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                       float startScale, float factor, float minScale, uint32_t border,
                                       FaceCandidateList& list) {
  LevelWalk walk;
  walk.target = &list;
  walk.border = border;
  WalkSmallestFirst(pixels, width, height, stride, startScale, factor, minScale, walk);
}

// Each layer applies from its startScale downward. before enters every layer whose startScale is
// at or above the current s, closing the previous layer first, then sets that layer's clamped
// steps and its dictionary. The walk starts at layers[0]'s scale with no minimum, so the first
// layer is entered at the first level. Hits collect in current and reach list only when their
// layer closes.
void FaceDetector::ScanLayers(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float factor,
                              FaceCandidateList& list) {
  if (layerCount == 0) return;
  OwnedList current;
  uint32_t entered = 0;
  // A layer's candidates are thresholded with its own dictionary before the next
  // layer loads another one.
  auto close = [&]() {
    if (StageHasRejection()) scanner.ApplyLeafThresholds(current);
    CopyList(current, list);
    current.Clear();
  };
  LevelWalk walk;
  walk.target = &current;
  walk.before = [&](float s) {
    while (entered < layerCount && layers[entered].startScale + 0.00001f >= s) {
      if (entered > 0) close();
      const KFace_engineConfigLayer& layer = layers[entered];
      scanner.stepX = layer.stepX > INT32_MAX ? INT32_MAX : static_cast<int32_t>(layer.stepX);
      scanner.stepY = layer.stepY > INT32_MAX ? INT32_MAX : static_cast<int32_t>(layer.stepY);
      SelectDictionary(layer.dictionaryMode);
      ++entered;
    }
  };
  WalkSmallestFirst(pixels, width, height, stride, layers[0].startScale, factor, 0.0f, walk);
  // The last layer entered is closed here. If the walk never ran, entered stays 0 and there is
  // nothing to close.
  if (entered > 0) close();
}

void FaceDetector::ScanLimited(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                               float startScale, float factor, float minScale, FaceCandidateList& list) {
  ScanLimitedBordered(pixels, width, height, stride, startScale, factor, minScale, 0, list);
}

// Scans the largest faces first and, after every level, reworks the whole accumulated list.
// Overlaps are removed, the survivors are merged with a copy of the list taken before the removal,
// and leaf thresholds are applied. While fewer than maxFaces remain the walk continues. Once the
// limit is reached the list is cut to exactly maxFaces and the walk stops, so no smaller levels
// are scanned.
void FaceDetector::ScanLimitedBordered(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                       float startScale, float factor, float minScale, uint32_t border,
                                       FaceCandidateList& list) {
  const int64_t limit = config.maxFaces;
  LevelWalk walk;
  walk.target = &list;
  walk.border = border;
  walk.after = [&]() {
    if (list.Empty()) return true;
    OwnedList copy;
    CopyList(list, copy);
    RemoveOverlaps(list);
    MergeDetections(list, copy, false, 0.4f);
    scanner.ApplyLeafThresholds(list);
    if (list.Count() < limit) return true;
    while (list.Count() > limit) list.Erase(list.tail);  // the lowest peakScore
    return false;
  };
  WalkLargestFirst(pixels, width, height, stride, startScale, factor, minScale, walk);
}

// ---------------------------------------------------------------------------------
// Merging and refinement

void FaceDetector::RefineBordered(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride,
                                  const FaceCandidate& reference, FaceCandidateList& out) {
  const FaceCandidate c = reference;  // the reference may be a node a growing store moves
  if (pixels == nullptr || W < 1 || H < 1 || scanner.tree == nullptr) return;
  if (!(c.width > 0.0f) || !(c.height > 0.0f)) return;
  FaceCandidate e = c;
  ScaleAboutCentre(e, 2.3781211f);
  int32_t x0, y0, x1, y1;
  if (!PixelRect(e.x, e.y, e.width, e.height, W, H, &x0, &y0, &x1, &y1)) return;
  const int64_t w = static_cast<int64_t>(x1) - x0, h = static_cast<int64_t>(y1) - y0;
  // Empty patches and those over kMaxPatchPixels are skipped, leaving out unchanged.
  if (w < 1 || h < 1 || w * h > kMaxPatchPixels) return;
  std::unique_ptr<uint8_t[]> patch = PaddedPatch(pixels, W, H, stride, x0, y0, w, h);
  if (patch == nullptr) return;
  const float s0 = static_cast<float>(scanner.WindowWidth()) / (W * c.width) / 0.841f;
  ScanRegionPatch(patch.get(), static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(w), s0,
                  s0 * 0.841f * 0.841f * 0.999f, e, out);
}

void FaceDetector::ScanRegionPatch(const uint8_t* patch, int32_t w, int32_t h, int32_t stride, float startScale,
                                   float minScale, const FaceCandidate& region, FaceCandidateList& out) {
  const FaceCandidate r = region;
  const int32_t savedX = scanner.stepX, savedY = scanner.stepY;
  scanner.stepX = scanner.stepY = 1;
  OwnedList found;
  scanner.ScanPyramid(patch, w, h, stride, startScale, 0.841f, minScale, found);
  scanner.stepX = savedX;
  scanner.stepY = savedY;
  for (int32_t n = found.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n)) {
    FaceCandidate f = FaceCandidateList::At(n);
    f.x = r.x + r.width * f.x;
    f.y = r.y + r.height * f.y;
    f.width *= r.width;
    f.height *= r.height;
    out.PushBack(f);
  }
}

void FaceDetector::MergeByMode(const uint8_t* pixels, int32_t W, int32_t H, int32_t stride, bool bordered,
                               FaceCandidateList& list) {
  // Mode 0 only removes overlaps. Mode 1 also merges the survivors with a copy of the list taken
  // before removal. Mode 2 rescans around each survivor, merges the hits into it, drops those
  // whose count ends below 1, then removes overlaps again. Any other mode leaves the list as
  // scanned.
  switch (scanner.mergeMode) {
    case 0:
      RemoveOverlaps(list);
      break;
    case 1: {
      OwnedList copy;
      CopyList(list, copy);
      RemoveOverlaps(list);
      MergeDetections(list, copy, true, 0.4f);
      break;
    }
    case 2: {
      RemoveOverlaps(list);
      OwnedList local;
      for (int32_t n = list.Begin(); n != FaceCandidateList::kEnd;) {
        const FaceCandidate c = FaceCandidateList::At(n);
        if (bordered)
          RefineBordered(pixels, W, H, stride, c, local);
        else
          scanner.ScanAround(pixels, W, H, stride, c, local);
        // The node is read again through At(n) because c is a copy. local is cleared afterwards so
        // each candidate merges only its own hits.
        MergeDetections(FaceCandidateList::At(n), local, true, 0.4f);
        local.Clear();
        // Erase hands back the following node, so the loop neither skips nor revisits a candidate.
        n = FaceCandidateList::At(n).count < 1 ? list.Erase(n) : FaceCandidateList::Next(n);
      }
      RemoveOverlaps(list);
      break;
    }
    default:
      break;
  }
}

// Without a face limit, a layered setup takes precedence. Otherwise the single configuration's
// steps and dictionary are set and one pyramid is run. With a limit, the largest-first walk runs
// under the steps and dictionary already in place. Every route then merges by mode. Leaf
// thresholds are applied here only without layers, because ScanLayers applies them layer by layer.
void FaceDetector::Scan(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                        float factor, float minScale, FaceCandidateList& list) {
  const uint32_t m = config.border;
  if (config.maxFaces == 0) {
    if (layerCount > 0) {
      ScanLayers(pixels, width, height, stride, factor, list);
    } else {
      scanner.stepX = config.stepX > INT32_MAX ? INT32_MAX : static_cast<int32_t>(config.stepX);
      scanner.stepY = config.stepY > INT32_MAX ? INT32_MAX : static_cast<int32_t>(config.stepY);
      SelectDictionary(config.dictionaryMode);
      if (m > 0)
        ScanPyramidBordered(pixels, width, height, stride, startScale, factor, minScale, m, list);
      else
        ScanPyramid(pixels, width, height, stride, startScale, factor, minScale, list);
    }
  } else if (m > 0) {
    ScanLimitedBordered(pixels, width, height, stride, startScale, factor, minScale, m, list);
  } else {
    ScanLimited(pixels, width, height, stride, startScale, factor, minScale, list);
  }
  MergeByMode(pixels, width, height, stride, m > 0, list);
  if (layerCount == 0 && StageHasRejection()) scanner.ApplyLeafThresholds(list);
}

// ---------------------------------------------------------------------------------
// The road

bool FaceDetector::DetectFull(GrayImageBuffer* shrunk, GrayImageBuffer* gray, KFace_faceAreaArray* out) {
  // Scans the shrunk image from full size down by 0.841 with no minimum. An invalid or oversized
  // image skips the scan but still advances the start counter and returns true with out as it was.
  // Non-empty results are converted, then finished against the gray image when there is one or
  // sorted descending otherwise, and finally numbered 0..count-1 in their final order.
  if (shrunk == nullptr || out == nullptr) return false;
  SelectDictionary(config.dictionaryMode);
  OwnedList list;
  if (shrunk->Valid() && shrunk->Width() <= INT32_MAX && shrunk->Height() <= INT32_MAX &&
      shrunk->Stride() <= INT32_MAX) {
    const GrayImageBuffer& image = *shrunk;
    Scan(image.Data(), static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height()),
         static_cast<int32_t>(image.Stride()), 1.0f, 0.841f, 0.0f, list);
  }
  if (advanceStart) ++startControl.counter;
  if (list.Empty()) return true;
  if (!CandidatesToOutput(list, nullptr, out)) return false;
  if (gray != nullptr) {
    Finish(*gray, *out);
  } else {
    std::qsort(out->areas, out->count, sizeof(KFace_areaInfo), CompareAreaDescending);
  }
  for (uint32_t i = 0; i < out->count; ++i) out->areas[i].index = i;
  return true;
}
