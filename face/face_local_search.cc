/*
 * Runs a bank of part detectors inside one face: CropAndScan cuts the face's search frame out of
 * the picture, turns it upright by its roll, scans it, and maps each found point back into
 * fractions of the face box. FaceSearchBase holds the crop and copy buffers, and Search lends them
 * to CropAndScan and takes back whatever Grow leaves. LocalFaceSearch supplies the frame, window
 * size and Scan from a PartSearchModel it does not own; Init must succeed first, as it builds one
 * WindowScanner per entry. Scan keeps at most one point per pose-matching entry, then merges
 * points of one part.
 */
#include "face/face_local_search.h"

#include <cmath>
#include <cstring>
#include <new>

#include "face/face_geometry.h"
#include "platform/alloc.h"

namespace {

// Grows a buffer to size bytes (kept when large enough); false, null and 0 when no
// memory.
bool Grow(uint8_t*& buffer, uint32_t& capacity, uint64_t size) {
  // Contents are not kept when the buffer grows. A 0-byte request still allocates one byte but
  // records capacity 0, so the next 0-byte request reuses it.
  if (buffer != nullptr && size <= capacity) return true;
  delete[] buffer;
  buffer = nullptr;
  capacity = 0;
  // Capacity is a 32-bit count, so larger sizes fail with the buffer already released.
  if (size > UINT32_MAX) return false;
  buffer = platform::NewArray<uint8_t>(static_cast<size_t>(size ? size : 1));
  if (buffer == nullptr) return false;
  capacity = static_cast<uint32_t>(size);
  return true;
}


bool Finite(float v) { return std::isfinite(v); }

}  // namespace

FaceSearchBase::~FaceSearchBase() { ReleaseBuffers(); }

bool FaceSearchBase::PrepareBuffers(int width, int height) {
  // For 640 x 480, m is 480: the rotation buffer gets 230400 bytes, and c = 720 gives 518400 for
  // the copy.
  const int64_t m0 = width < height ? width : height;
  const int64_t m = m0 > 0 ? m0 : 0;
  const int64_t c = m * 15 / 10;
  return Grow(rotationBuffer_, rotationCapacity_, static_cast<uint64_t>(m * m)) &&
         Grow(copyBuffer_, copyCapacity_, static_cast<uint64_t>(c * c));
}

void FaceSearchBase::ReleaseBuffers() {
  delete[] rotationBuffer_;
  delete[] copyBuffer_;
  rotationBuffer_ = copyBuffer_ = nullptr;
  rotationCapacity_ = copyCapacity_ = 0;
}

void FaceSearchBase::Buffers::Free() {
  delete[] crop;
  delete[] copy;
  delete[] window;
  crop = copy = window = nullptr;
  cropCapacity = copyCapacity = windowCapacity = 0;
}

bool FaceSearchBase::Search(const uint8_t* pixels, int width, int height, int stride, const FaceCandidate& face,
                            FacePartPointList& out) {
  // Lends the member buffers; Grow may replace them, so the pointers are written back after the
  // call whether it succeeds or not. The window buffer stays null, as the crop itself is scanned.
  Buffers own;
  own.crop = rotationBuffer_;
  own.cropCapacity = rotationCapacity_;
  own.copy = copyBuffer_;
  own.copyCapacity = copyCapacity_;
  const bool ok = CropAndScan(pixels, width, height, stride, face, out, own, false);
  rotationBuffer_ = own.crop;
  rotationCapacity_ = own.cropCapacity;
  copyBuffer_ = own.copy;
  copyCapacity_ = own.copyCapacity;
  return ok;
}

bool FaceSearchBase::CropAndScan(const uint8_t* pixels, int W, int H, int stride, const FaceCandidate& face,
                                 FacePartPointList& out, Buffers& buffers, bool resizeToWindow) {
  if (pixels == nullptr || W < 1 || H < 1 || stride < W) return false;
  const FaceCandidate box = face;  // the face may be a node of a store that grows
  FaceCandidate frame;
  ToSearchFrame(box, &frame);
  const float r = frame.poseAngles[0];
  const float values[] = {box.x, box.y, box.width, box.height, frame.x, frame.y, frame.width, frame.height, r,
                          frame.poseAngles[1], frame.poseAngles[2]};
  // Any NaN or infinite coordinate or angle refuses the face before the float-to-int steps below.
  for (float v : values)
    if (!Finite(v)) return false;
  // The box width and height divide the mapped points at the end, so neither may be zero.
  if (!(box.width != 0.0f) || !(box.height != 0.0f)) return false;
  const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
  // Crop size, checked before it becomes an integer.
  const float cwF = frame.width * Wf + 0.5f, chF = frame.height * Hf + 0.5f;
  // The negated tests also reject NaN; the upper bound keeps the cast below in int range. For
  // width 0.25 of a 640-pixel picture, cwF is 160.5 and cw is 160.
  if (!(cwF >= 1.0f) || !(chF >= 1.0f) || !(cwF < 16000001.0f) || !(chF < 16000001.0f)) return false;
  const int cw = static_cast<int>(cwF), ch = static_cast<int>(chF);
  if (static_cast<uint64_t>(cw) * static_cast<uint64_t>(ch) > kFaceMaxWorkPixels) return false;

  // Axis-aligned bounds of the frame turned by its roll, in normalised units.
  const float sr = std::fabs(std::sin(r)), cr = std::fabs(std::cos(r));
  // For a roll of 90 degrees sr is 1 and cr is 0, so the pixel width of the bounds is the frame's
  // pixel height; the bounds share the frame's centre.
  const float bw = (frame.height * Hf * sr + frame.width * Wf * cr) / Wf;
  const float bh = (frame.height * Hf * cr + frame.width * Wf * sr) / Hf;
  const float bx = frame.x + frame.width / 2 - bw / 2, by = frame.y + frame.height / 2 - bh / 2;
  const float limits[] = {bx * Wf, by * Hf, (bx + bw) * Wf, (by + bh) * Hf};
  // Keeps the bounds, in pixels, far inside int range before N2P turns them into integers.
  for (float v : limits)
    if (!(std::fabs(v) < 1.0e9f)) return false;
  int px, py, pw, ph;
  GrayImageView whole(pixels, static_cast<uint32_t>(W), static_cast<uint32_t>(H), static_cast<uint32_t>(stride - W));
  whole.N2P(bx, by, bw, bh, &px, &py, &pw, &ph);
  if (pw < 1 || ph < 1 || static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph) > kFaceMaxWorkPixels) return false;

  if (!Grow(buffers.crop, buffers.cropCapacity, static_cast<uint64_t>(cw) * ch)) return false;
  GrayImageViewRW crop(buffers.crop, static_cast<uint32_t>(cw), static_cast<uint32_t>(ch), 0);
  // Strict limits send a region touching the right or bottom edge down the copy path, as well as
  // one starting left of or above the picture.
  const bool inside = px >= 0 && static_cast<int64_t>(px) + pw < W && py >= 0 && static_cast<int64_t>(py) + ph < H;
  if (inside) {
    const GrayImageView region(pixels + static_cast<int64_t>(py) * stride + px, static_cast<uint32_t>(pw),
                               static_cast<uint32_t>(ph), static_cast<uint32_t>(stride - pw));
    // Turning by -r undoes the roll, so the scanned crop is upright.
    RotateView(crop, region, -r);
  } else {
    // The copy is sized to the bounds and CopyRegionView fills it from the whole picture at px,
    // py.
    if (!Grow(buffers.copy, buffers.copyCapacity, static_cast<uint64_t>(pw) * ph)) return false;
    GrayImageViewRW copy(buffers.copy, static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), 0);
    CopyRegionView(copy, whole, px, py);
    RotateView(crop, copy, -r);
  }

  FacePartPointList found;
  if (resizeToWindow) {
    // The window buffer is needed only here; with resizing off it is never grown.
    const int ww = WindowWidth(), wh = WindowHeight();
    if (ww < 1 || wh < 1) return false;
    if (!Grow(buffers.window, buffers.windowCapacity, static_cast<uint64_t>(ww) * wh)) return false;
    GrayImageViewRW window(buffers.window, static_cast<uint32_t>(ww), static_cast<uint32_t>(wh), 0);
    ResizeView(window, crop);
    Scan(buffers.window, ww, wh, ww, found, frame.poseAngles[2], frame.poseAngles[1]);
  } else {
    Scan(buffers.crop, cw, ch, cw, found, frame.poseAngles[2], frame.poseAngles[1]);
  }

  // Back to the face box: about the crop centre, turned by -r, onto the bounds centre.
  // Integer halves, as the rotation kernel centres its pictures.
  const float c = std::cos(-r), s = std::sin(-r);
  // Points are taken from the front, so out receives them in scan order.
  while (!found.Empty()) {
    FacePartPoint p = FacePartPointList::At(found.Begin());
    found.Erase(found.Begin());
    const float X = p.x * cw - static_cast<float>(cw / 2), Y = p.y * ch - static_cast<float>(ch / 2);
    const float ix = c * X - s * Y + static_cast<float>(pw / 2) + static_cast<float>(px);
    const float iy = c * Y + s * X + static_cast<float>(ph / 2) + static_cast<float>(py);
    // With ix 320 in a 640-pixel picture, ix / Wf is 0.5; a box at x 0.4 with width 0.2 puts the
    // point at 0.5 of the box.
    p.x = (ix / Wf - box.x) / box.width;
    p.y = (iy / Hf - box.y) / box.height;
    out.PushBack(p);
  }
  return true;
}

// ---------------------------------------------------------------------------------

LocalFaceSearch::~LocalFaceSearch() { Release(); }

void LocalFaceSearch::Release() {
  delete[] scanners_;
  scanners_ = nullptr;
  scannerCount_ = 0;
  delete[] workBuffer_;
  workBuffer_ = nullptr;
  workCapacity_ = 0;
  model_ = nullptr;  // never owned
  ownsModel_ = 0;
}

bool LocalFaceSearch::Init(const PartSearchModel* model) {
  Release();
  // A model failing any check leaves the object released, with no model.
  if (model == nullptr || model->windowWidth < 1 || model->windowHeight < 1 || model->windowWidth > 4000 ||
      model->windowHeight > 4000 || model->entryCount < 0 || (model->entryCount > 0 && model->entries == nullptr))
    return false;
  const int n = model->entryCount;
  int maxWindow = 0;
  // The largest first-stage window height across entries is what every scanner reserves for.
  for (int i = 0; i < n; ++i) {
    const ClassifierTree& t = model->entries[i].model;
    if (t.nodeCount < 1 || t.stages == nullptr) return false;
    if (t.stages[0].windowHeight > maxWindow) maxWindow = t.stages[0].windowHeight;
  }
  if (n > 0) {
    if (platform::AllocationShouldFail()) return false;
    scanners_ = new (std::nothrow) WindowScanner[n];
    if (scanners_ == nullptr) return false;
  }
  // With zero entries no scanners exist, yet Init succeeds and Scan runs no entry.
  scannerCount_ = static_cast<uint32_t>(n);
  model_ = model;
  for (int i = 0; i < n; ++i) {
    WindowScanner& scanner = scanners_[i];
    if (!scanner.Reserve(static_cast<uint32_t>(model->windowWidth), static_cast<uint32_t>(model->windowHeight),
                         static_cast<uint32_t>(maxWindow))) {
      // A failure at any scanner frees every scanner and clears the model, so no half-built state
      // survives.
      Release();
      return false;
    }
    scanner.SetModel(&model->entries[i].model);
    scanner.stepX = 1;
    scanner.stepY = 1;
    scanner.mergeMode = model->entries[i].scanMode;
  }
  if (!Grow(workBuffer_, workCapacity_, static_cast<uint64_t>(model->windowWidth) * model->windowHeight)) {
    Release();
    return false;
  }
  return true;
}

void LocalFaceSearch::ToSearchFrame(const FaceCandidate& face, FaceCandidate* frame) const {
  *frame = face;
  // Without a model the frame is the face itself.
  if (model_ == nullptr) return;
  // Offsets and scales are in face-size units: a face at x 0.3, width 0.2 with offset -0.1 gives
  // frame x 0.28.
  frame->x = face.x + model_->frameOffsetX * face.width;
  frame->y = face.y + model_->frameOffsetY * face.height;
  frame->width = face.width * model_->frameScaleW;
  frame->height = face.height * model_->frameScaleH;
}

void LocalFaceSearch::EntrySearchRegion(int entry, float* x, float* y, float* w, float* h) const {
  const PartDetectorEntry& e = model_->entries[entry];
  // Widens the anchor region by one detector window in search-image fractions and shifts it back
  // by the anchor's place in the window, so a window whose anchor lands anywhere in the region
  // fits. With a 24-pixel stage, a 100-pixel search image and scale 1, u is 0.24, and anchorX 0.5
  // moves x left by 0.12.
  const float s = e.windowScale;
  const LearnerStage& stage = e.model.stages[0];
  const float u = static_cast<float>(stage.windowHeight) / (static_cast<float>(model_->windowWidth) * s);
  const float v = static_cast<float>(stage.windowWidth) / (static_cast<float>(model_->windowHeight) * s);
  *x = e.anchorRegionX - u * e.anchorX;
  *y = e.anchorRegionY - v * e.anchorY;
  *w = e.anchorRegionW + u;
  *h = e.anchorRegionH + v;
  // Clipping to 0 ... 1 trims the size by what was cut, so the region stays inside the search
  // image.
  if (*x < 0) {
    *w += *x;
    *x = 0;
  }
  if (*x + *w > 1) *w = 1 - *x;
  if (*y < 0) {
    *h += *y;
    *y = 0;
  }
  if (*y + *h > 1) *h = 1 - *y;
}

int32_t LocalFaceSearch::ChooseBest(const FaceCandidateList& windows) {
  int32_t best = FaceCandidateList::kEnd;
  // Strict > keeps the first of equal scores; an empty list gives kEnd.
  for (int32_t n = windows.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n))
    if (best == FaceCandidateList::kEnd || FaceCandidateList::At(n).peakScore > FaceCandidateList::At(best).peakScore)
      best = n;
  return best;
}

void LocalFaceSearch::DropOutsideAnchor(int entry, float rx, float ry, float rw, float rh,
                                        FaceCandidateList& windows) const {
  const PartDetectorEntry& e = model_->entries[entry];
  for (int32_t n = windows.Begin(); n != FaceCandidateList::kEnd;) {
    const FaceCandidate& c = FaceCandidateList::At(n);
    // Maps the window's anchor from scan-region fractions to search-image fractions, the units of
    // the anchor region.
    const float ax = rx + (c.x + c.width * e.anchorX) * rw, ay = ry + (c.y + c.height * e.anchorY) * rh;
    const bool inside = ax > e.anchorRegionX && ax < e.anchorRegionX + e.anchorRegionW && ay > e.anchorRegionY &&
                        ay < e.anchorRegionY + e.anchorRegionH;
    // Bounds are strict, so an anchor exactly on the region edge is erased; Erase hands back the
    // next node.
    n = inside ? FaceCandidateList::Next(n) : windows.Erase(n);
  }
}

void LocalFaceSearch::Scan(const uint8_t* pixels, int width, int height, int stride, FacePartPointList& out, float yaw,
                           float pitch) {
  if (model_ == nullptr || pixels == nullptr || width < 1 || height < 1 || stride < width) return;
  FaceCandidateList windows;
  for (int i = 0; i < model_->entryCount && static_cast<uint32_t>(i) < scannerCount_; ++i) {
    const PartDetectorEntry& e = model_->entries[i];
    // Bounds are inclusive; a NaN yaw or pitch fails every entry.
    if (!(yaw >= e.yawMin && yaw <= e.yawMax && pitch >= e.pitchMin && pitch <= e.pitchMax)) continue;
    float x, y, w, h;
    EntrySearchRegion(i, &x, &y, &w, &h);
    // Adding 0.9999 before truncating rounds the start up and the end down, keeping the pixel view
    // inside the region: x 0.1 of 64 pixels starts at 7, and x + w of 0.5 ends at 32.
    const float fx0 = 0.9999f + x * width, fx1 = width * (x + w), fy0 = 0.9999f + y * height, fy1 = height * (y + h);
    if (!(fx0 >= 0.0f) || !(fy0 >= 0.0f) || !(fx1 <= width + 1.0f) || !(fy1 <= height + 1.0f)) continue;
    const int x0 = static_cast<int>(fx0), x1 = static_cast<int>(fx1), y0 = static_cast<int>(fy0),
              y1 = static_cast<int>(fy1);
    // A region whose pixel view comes out empty (or inverted) has nothing to scan.
    if (x1 - x0 < 1 || y1 - y0 < 1 || x1 > width || y1 > height) continue;
    // The region is snapped to the pixel view actually scanned, so the anchor mapping matches the
    // detector's coordinates.
    x = static_cast<float>(x0) / width;
    w = static_cast<float>(x1 - x0) / width;
    y = static_cast<float>(y0) / height;
    h = static_cast<float>(y1 - y0) / height;
    scanners_[i].Detect(pixels + static_cast<int64_t>(y0) * stride + x0, x1 - x0, y1 - y0, stride, e.scanSetting1,
                        e.scanSetting2, e.windowScale, windows);
    DropOutsideAnchor(i, x, y, w, h, windows);
    const int32_t best = ChooseBest(windows);
    if (best != FaceCandidateList::kEnd) {
      const FaceCandidate c = FaceCandidateList::At(best);
      const double scale = e.model.scoreScale != 0 ? e.model.scoreScale : 1;
      out.PushBack(FacePartPoint{e.partId, x + (c.x + c.width * e.anchorX) * w, y + (c.y + c.height * e.anchorY) * h,
                                 c.peakScore / scale});
    }
    // Clearing makes each entry give at most one point from its own detections.
    windows.Clear();
  }
  MergeDuplicates(out, yaw);
}

bool LocalFaceSearch::NearerToExpected(const FacePartPoint& a, const FacePartPoint& b, float yaw) const {
  float sx = 0.0f, sy = 0.0f;
  for (int i = 0; i < model_->entryCount; ++i) {
    const PartDetectorEntry& e = model_->entries[i];
    if (e.partId != a.id || !(yaw >= e.yawMin && yaw <= e.yawMax)) continue;
    // Sums the expected anchor point of each entry for a's part in this yaw range; halving the sum
    // gives their mean when two entries match.
    sx += e.anchorRegionX + e.anchorRegionW * e.anchorX;
    sy += e.anchorRegionY + e.anchorRegionH * e.anchorY;
  }
  const float ex = sx / 2, ey = sy / 2;
  const float da = (a.x - ex) * (a.x - ex) + (a.y - ey) * (a.y - ey);
  const float db = (b.x - ex) * (b.x - ex) + (b.y - ey) * (b.y - ey);
  return db <= da;
}

void LocalFaceSearch::MergeDuplicates(FacePartPointList& points, float yaw) const {
  if (model_ == nullptr) return;
  const float delta = model_->blendTolerance;
  // For each point a, the first later point with the same id absorbs it and a is erased, so three
  // points of one part fold forward into the last.
  for (int32_t a = points.Begin(); a != FacePartPointList::kEnd;) {
    const int32_t next = FacePartPointList::Next(a);
    int32_t b = next;
    while (b != FacePartPointList::kEnd && FacePartPointList::At(b).id != FacePartPointList::At(a).id)
      b = FacePartPointList::Next(b);
    if (b == FacePartPointList::kEnd) {
      a = next;
      continue;
    }
    float t = 0.0f;
    // t is the first boundary within delta of yaw, else 0.
    for (int i = 0; i < model_->boundaryCount && model_->boundaries != nullptr; ++i)
      if (std::fabs(yaw - model_->boundaries[i]) <= delta) {
        t = model_->boundaries[i];
        break;
      }
    // a is copied before its node is erased.
    const FacePartPoint pa = FacePartPointList::At(a);
    FacePartPoint& pb = FacePartPointList::At(b);
    const float dx = pb.x - pa.x, dy = pb.y - pa.y;
    float w;
    // Points closer than 0.08 blend by yaw: delta 10, boundary 30 and yaw 35 give w = (5 + 10) /
    // 10 * 0.5 = 0.75. Farther apart, w of 1 keeps b whole and 0 replaces it by a.
    if (std::sqrt(dx * dx + dy * dy) < 0.08f)
      w = delta > 0.0f ? ((yaw - t) + delta) / delta * 0.5f : 0.5f;  // 0 ... 1 across the overlap
    else
      w = NearerToExpected(pa, pb, yaw) ? 1.0f : 0.0f;
    pb.x = w * pb.x + (1 - w) * pa.x;
    pb.y = w * pb.y + (1 - w) * pa.y;
    pb.score = w * pb.score + (1 - w) * pa.score;
    points.Erase(a);
    // next was taken before the erase, so the walk continues from the node after a.
    a = next;
  }
}
