/*
 * Finds facial parts for one face. The search box around the face is warped into a W0 x H0 face
 * image held in the caller's working memory. Each dictionary entry whose yaw and pitch ranges hold
 * the box's angles then scans its own rectangle of that image with a KFacePartDetector. Windows
 * whose anchor lands strictly inside the entry's allowed box become parts: locate keeps the first
 * qualifying window per entry, blends same-type duplicates by yaw and maps the parts to face-box
 * fractions, while locateAll keeps every qualifying window, spread over several lists.
 * setDictionary and setWorkingMemory must both come before either call.
 */
#include "compactface/parts_locator.h"

#include <cmath>

#include "compactface/face_geometry.h"

namespace compactface {

// Overlap threshold for merging neighbouring windows in modes 3 and 4.
constexpr float kPartMergeOverlap = 0.744f;
// Overlap above which mode 4 suppresses a window after merging.
constexpr float kPartSuppressOverlap = 0.95f;
// Two same-type parts nearer than this, in face-image fractions, are blended by the yaw weight;
// farther apart, the one nearer the expected position is taken whole.
constexpr float kBlendDistance = 0.08f;
// Bytes reserved for candidate nodes in workingMemorySize; prepare requires only the other three
// areas and gives whatever lies between them to the candidate pool.
constexpr uint64_t kCandidateBytes = 3072;

// Modes 3 and 4 are part-detection modes; any other mode falls back to the scanner's own
// suppression and merging.
void KFacePartDetector::postProcess(KFaceList& list) {
  if (mode_ == 3) {
    // An empty list has no first node to merge into.
    if (list.empty()) return;
    // Only the best window absorbs its neighbours; the others stay as found.
    KFaceList copy(list);
    // The copy, taken before sorting, holds every window as a merge source; after reverse_sort the
    // first node is the one mergeInto updates.
    list.reverse_sort();
    mergeInto(&list.at(list.first()), &copy, true, kPartMergeOverlap);
    if (image_->hasRejectThresholds()) finalFilter(list);
    return;
  }
  if (mode_ == 4) {
    if (list.empty()) return;
    KFaceList copy(list);
    list.reverse_sort();
    // Every window merges its neighbours from the unsorted copy, then windows overlapping above
    // 0.95 are thinned.
    mergeAll(&list, &copy, true, kPartMergeOverlap);
    suppress(&list, kPartSuppressOverlap);
    if (image_->hasRejectThresholds()) finalFilter(list);
    return;
  }
  KFaceScanDetector::postProcess(list);
}

// Only the pixel pointer moves to (x, y) and the parent stride is kept, so rows still step through
// the full image. No clipping is done here, so the rectangle must lie inside the image.
int KFacePartDetector::detectInRect(const uint8_t* pixels, int /*width*/, int /*height*/,
                                    int stride, float startScale, float scaleStep, float minScale,
                                    int x, int y, int w, int h, KFaceList& out) {
  // The 64-bit offset keeps y * stride from overflowing int.
  return detect(pixels + int64_t(y) * stride + x, w, h, stride, startScale, scaleStep, minScale, out);
}

// The model is held by pointer and must outlive the locator; steps of 1 make every window position
// in the small face image count.
void KFacePartsLocator::setDictionary(const KFacePartsModel* model) {
  model_ = model;
  detector_.setStep(1, 1);
}

// Sums the detector's pyramid and four-byte strip (stride W0, widest window), the face image, the
// candidate area and the warp scratch. Example: W0 = H0 = 32 and maxWindow 16 give 1024 +
// Align16(4 * (31 * 16 + 32)) = 3136 for the detector, plus 1024 for the face and 3072 for
// candidates, 7232 bytes before the scratch.
uint64_t KFacePartsLocator::workingMemorySize(int /*width*/, int height, int stride,
                                              const KFacePartsModel& m) {
  const uint64_t face = uint64_t(m.faceWidth) * uint64_t(m.faceHeight);
  return KFaceScanDetector::workSize(m.faceWidth, m.faceHeight, m.faceWidth, m.maxWindow, true) +
         face + kCandidateBytes + WarpScratchSize(stride, height);
}

// A second block is refused while a non-null one is set, so call clearWorkingMemory first. The
// size is checked only later, in prepare.
bool KFacePartsLocator::setWorkingMemory(void* memory, uint64_t size) {
  if (memorySet_ && memory_ != nullptr) return false;
  memory_ = static_cast<uint8_t*>(memory);
  memorySize_ = size;
  memorySet_ = true;
  return true;
}

// Only forgets the block; the caller still owns it.
void KFacePartsLocator::clearWorkingMemory() {
  memory_ = nullptr;
  memorySize_ = 0;
  memorySet_ = false;
}

// The model's box is in fractions of the face box, and the result is in image fractions. Example:
// face x 0.2 and width 0.4 with boxX -0.25 and boxWidth 1.5 give x 0.1 and width 0.6. The angles
// come from the face unchanged, which EntryApplies and the warp rely on.
KFaceCandidate KFacePartsLocator::searchBox(const KFaceCandidate& face) const {
  KFaceCandidate box = face;
  box.x = face.x + model_->boxX * face.width;
  box.y = face.y + model_->boxY * face.height;
  box.width = face.width * model_->boxWidth;
  box.height = face.height * model_->boxHeight;
  return box;
}

// The detector area sits at the start of the block and the halving scratch at its very end, with
// the face image just below it. All slack between the detector area and the face image goes to the
// candidate pool.
int KFacePartsLocator::prepare(const uint8_t* pixels, int width, int height, int stride,
                               const KFaceCandidate& box, KFaceListPool* pool) {
  const KFacePartsModel& m = *model_;
  const uint64_t detectorBytes =
      KFaceScanDetector::workSize(m.faceWidth, m.faceHeight, m.faceWidth, m.maxWindow, true);
  const uint64_t half = WarpScratchSize(stride, height);
  const uint64_t face = uint64_t(m.faceWidth) * uint64_t(m.faceHeight);
  if (!memorySet_ || memory_ == nullptr) return kNoWorkMemory;
  used_ = detectorBytes + half + face;
  // The detector's size must also fit the int that setWorkMemory takes.
  if (used_ > memorySize_ || detectorBytes > uint64_t(INT32_MAX)) return kWorkMemoryTooSmall;
  // The detector refuses a new block while one is set, so it is reset on every call.
  detector_.resetWorkMemory();
  detector_.setWorkMemory(memory_, int(detectorBytes));
  scratch_ = memory_ + (memorySize_ - half);
  faceImage_ = scratch_ - face;
  // The crop is centred on the box and turned by its roll angle; a failed warp gives kBadFace.
  if (!warpRegion(faceImage_, m.faceWidth, m.faceHeight, m.faceWidth, pixels, width, height, stride,
                  box.x + 0.5f * box.width, box.y + 0.5f * box.height, box.width, box.height,
                  box.rollAngle, scratch_, half)) {
    return kBadFace;
  }
  uint8_t* start = memory_ + detectorBytes;
  // Node stores start on a 4-byte boundary; if aligning moves past the face image, the pool gets
  // no bytes.
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(start) % 4;
  if (misalign) start += 4 - misalign;
  pool->Carve(start, start < faceImage_ ? size_t(faceImage_ - start) : 0);
  return kOk;
}

// Builds a stack-local detection view of entry i and points the detector at it. The pointer is
// dropped before returning, so the detector never keeps the image after it goes out of scope.
int KFacePartsLocator::runEntry(int i, int mode, KFaceList& candidates) {
  const KFacePartEntry e = model_->entry(i);
  DetectionDictionary d;
  model_->entryDictionary(i, &d);
  // Node counts outside 1..kMaxStageEntries are refused before the detector uses the table.
  if (d.nodeCount < 1 || d.nodeCount > kMaxStageEntries) return kBadNodeTable;
  KFaceDetectionModel image(&d);
  detector_.setImage(&image);
  detector_.setMode(mode);
  // The face image has stride W0; the entry's rectangle and scales are in face-image pixels.
  const int r = detector_.detectInRect(faceImage_, model_->faceWidth, model_->faceHeight,
                                       model_->faceWidth, e.startScale, e.scaleStep, e.minScale,
                                       e.rectX, e.rectY, e.rectWidth, e.rectHeight, candidates);
  detector_.setImage(nullptr);
  return r;
}

namespace {

// The ranges are inclusive; the box's angles are the face's, copied by searchBox.
bool EntryApplies(const KFacePartEntry& e, const KFaceCandidate& box) {
  return !(e.yawMin > box.yawAngle || e.yawMax < box.yawAngle || e.pitchMin > box.pitchAngle ||
           e.pitchMax < box.pitchAngle);
}

// The part of a candidate when its anchor lies strictly inside the allowed box.
bool Qualifies(const KFaceCandidate& c, const KFacePartEntry& e, int W0, int H0, KFacePart* part) {
  // Candidate positions are fractions of the entry's rectangle; sx, sy, ox and oy turn them into
  // fractions of the face image. Example: W0 64, rectX 16, rectWidth 32, candidate x 0.25, width
  // 0.25 and anchorX 0.5 give (0.25 + 0.125) * 0.5 + 0.25 = 0.4375. `part` is written only when
  // both tests pass.
  const float sx = float(e.rectWidth) / float(W0), sy = float(e.rectHeight) / float(H0);
  const float ox = float(e.rectX) / float(W0), oy = float(e.rectY) / float(H0);
  const float px = (c.x + e.anchorX * c.width) * sx + ox;
  if (!(e.allowedX < px && px < e.allowedX + e.allowedWidth)) return false;
  const float py = (c.y + e.anchorY * c.height) * sy + oy;
  if (!(e.allowedY < py && py < e.allowedY + e.allowedHeight)) return false;
  part->type = static_cast<KFacePart::Type>(e.type);
  part->x = px;
  part->y = py;
  // Raw window scores are divided by the entry's scoreScale.
  part->score = float(c.score) / float(e.scoreScale);
  return true;
}

}  // namespace

// Returns the first qualifying window in list order, which postProcess has sorted; `part` stays
// untouched when none qualifies.
bool KFacePartsLocator::pickPart(const KFaceList& candidates, const KFacePartEntry& e,
                                 KFacePart* part) const {
  for (uint32_t n = candidates.first(); n != kNil; n = candidates.next(n)) {
    if (Qualifies(candidates.at(n), e, model_->faceWidth, model_->faceHeight, part)) return true;
  }
  return false;
}

// Appends every qualifying window, in candidate order, to the list.
void KFacePartsLocator::collectParts(const KFaceList& candidates, const KFacePartEntry& e,
                                     KFacePartList& parts) const {
  KFacePart part;
  for (uint32_t n = candidates.first(); n != kNil; n = candidates.next(n)) {
    if (Qualifies(candidates.at(n), e, model_->faceWidth, model_->faceHeight, &part)) parts.push_back(part);
  }
}

// Returns the first reference whose closed band of plus or minus yawTolerance holds the yaw, so an
// earlier reference wins where bands overlap. Example: references -30, 0 and 30 with tolerance 10
// snap yaw 8 to 0 and snap yaw 15 to none.
bool KFacePartsLocator::snapYaw(float yaw, float* reference) const {
  const float t = model_->yawTolerance;
  for (int i = 0; i < model_->referenceCount; ++i) {
    const float v = model_->reference(i);
    if (v - t <= yaw && v + t >= yaw) {
      *reference = v;
      return true;
    }
  }
  return false;
}

// Returns 0 when p lies nearer the expected position of its type and 1 otherwise, ties included;
// blendDuplicates uses the result as q's weight.
float KFacePartsLocator::closerToExpected(const KFacePart& p, const KFacePart& q, float yaw) const {
  float ex = 0, ey = 0;
  // Each entry of p's type whose yaw range holds the yaw contributes its anchor placed in its
  // allowed box; halving the sum gives the mean when exactly two entries match.
  for (int i = 0; i < model_->entryCount; ++i) {
    const KFacePartEntry e = model_->entry(i);
    if (e.type != p.type || !(e.yawMin <= yaw && yaw <= e.yawMax)) continue;
    ex += e.allowedX + e.allowedWidth * e.anchorX;
    ey += e.allowedY + e.allowedHeight * e.anchorY;
  }
  ex *= 0.5f;
  ey *= 0.5f;
  const float dp = std::hypot(p.x - ex, p.y - ey), dq = std::hypot(q.x - ex, q.y - ey);
  return dp < dq ? 0.0f : 1.0f;
}

void KFacePartsLocator::blendDuplicates(KFacePartList& parts, float yaw) const {
  float v;
  // Without a snapped reference, duplicates stay as found.
  if (!snapYaw(yaw, &v)) return;
  const float t = model_->yawTolerance;
  // 0 at v - t, 0.5 at the reference, 1 at v + t: the later entry's part gains weight
  // as the yaw moves up through the band.
  const float w0 = 0.5f * ((yaw - v) + t) / t;
  // Each part is paired with the next later part of the same type; the later one receives the
  // blend and the earlier is erased. With three parts of one type, the first folds into the
  // second, which then folds into the third. Example of w0: reference 0, tolerance 10 and yaw 5
  // give 0.5 * 15 / 10 = 0.75.
  uint32_t p = parts.first();
  while (p != kNil) {
    uint32_t q = parts.next(p);
    while (q != kNil && parts.at(q).type != parts.at(p).type) q = parts.next(q);
    if (q == kNil) {
      p = parts.next(p);
      continue;
    }
    KFacePart& a = parts.at(p);
    KFacePart& b = parts.at(q);
    const float d = std::hypot(a.x - b.x, a.y - b.y);
    // w is the weight of the later part b: w0 when the two are close, otherwise 0 or 1 so that one
    // part is taken whole.
    const float w = d < kBlendDistance ? w0 : closerToExpected(a, b, yaw);
    b.x = (1 - w) * a.x + w * b.x;
    b.y = (1 - w) * a.y + w * b.y;
    b.score = (1 - w) * a.score + w * b.score;
    // erase returns the following node, so the scan continues after p.
    p = parts.erase(p);
  }
}

// Scales face-image fractions to the search box's pixel size about its centre, turns them by the
// box's roll and moves them to the box centre in image pixels. They are then expressed relative to
// the face box. Example: a part at (0.5, 0.5) lands on the box centre whatever the roll.
void KFacePartsLocator::mapToFaceBox(int width, int height, const KFaceCandidate& face,
                                     const KFaceCandidate& box, KFacePartList& parts) {
  const float rw = float(width) * box.width, rh = float(height) * box.height;
  const float c = std::cos(box.rollAngle), s = std::sin(box.rollAngle);
  const float cx = float(width) * box.x + rw / 2, cy = float(height) * box.y + rh / 2;
  for (uint32_t n = parts.first(); n != kNil; n = parts.next(n)) {
    KFacePart& p = parts.at(n);
    const float u = rw * p.x - rw / 2, v = rh * p.y - rh / 2;
    const float X = (c * u + s * v + cx) / float(width);
    const float Y = (-s * u + c * v + cy) / float(height);
    p.x = (X - face.x) / face.width;
    p.y = (Y - face.y) / face.height;
  }
}

// The caller's list is not cleared first: on success, earlier records stay and are blended and
// mapped with the new ones, and on failure the list is emptied.
int KFacePartsLocator::locate(const uint8_t* pixels, int width, int height, int stride,
                              const KFaceCandidate& face, KFacePartList& parts) {
  if (!model_) return kNoModel;
  const KFaceCandidate box = searchBox(face);
  // The pool is local, so candidate nodes exist only during this call; clearing after each entry
  // returns them for the next.
  KFaceListPool pool;
  int r = prepare(pixels, width, height, stride, box, &pool);
  if (r != kOk) return r;
  KFaceList candidates(&pool);
  bool applied = false;
  for (int i = 0; i < model_->entryCount; ++i) {
    const KFacePartEntry e = model_->entry(i);
    if (!EntryApplies(e, box)) continue;
    applied = true;
    r = runEntry(i, 3, candidates);
    if (r != 0) {
      candidates.clear();
      parts.clear();
      return r;
    }
    KFacePart part;
    if (pickPart(candidates, e, &part)) parts.push_back(part);
    candidates.clear();
  }
  // No qualifying window still returns kOk; kNoEntryApplies means no entry's ranges held the
  // face's angles.
  if (!applied) {
    parts.clear();
    return kNoEntryApplies;
  }
  blendDuplicates(parts, box.yawAngle);
  mapToFaceBox(width, height, face, box, parts);
  return kOk;
}

// Mode 4 keeps every qualifying window. Example: 12 entries and 2 references give 4 lists, and
// entry 5 feeds lists[1]. Only the first L lists are sorted and mapped; on failure all listCount
// lists are cleared.
int KFacePartsLocator::locateAll(const uint8_t* pixels, int width, int height, int stride,
                                 const KFaceCandidate& face, KFacePartList* lists, int listCount) {
  if (!model_) return kNoModel;
  const KFaceCandidate box = searchBox(face);
  KFaceListPool pool;
  int r = prepare(pixels, width, height, stride, box, &pool);
  if (r != kOk) return r;
  // Entry i feeds list i mod L: an L of 0 or above the lists given is refused here too.
  const int slots = model_->entryCount / (model_->referenceCount + 1);
  // The mismatch is reported with the same code as a bad node table.
  if (slots < 1 || slots > listCount) return kBadNodeTable;
  KFaceList candidates(&pool);
  bool applied = false;
  for (int i = 0; i < model_->entryCount; ++i) {
    const KFacePartEntry e = model_->entry(i);
    if (!EntryApplies(e, box)) continue;
    applied = true;
    r = runEntry(i, 4, candidates);
    if (r != 0) {
      candidates.clear();
      for (int k = 0; k < listCount; ++k) lists[k].clear();
      return r;
    }
    collectParts(candidates, e, lists[i % slots]);
    candidates.clear();
  }
  if (!applied) {
    for (int k = 0; k < listCount; ++k) lists[k].clear();
    return kNoEntryApplies;
  }
  for (int k = 0; k < slots; ++k) {
    lists[k].reverse_sort();
    mapToFaceBox(width, height, face, box, lists[k]);
  }
  return kOk;
}

// Returns the first record of the type in list order; the pointer holds while that node stays in
// the list.
const KFacePart* findPart(const KFacePartList& list, KFacePart::Type type) {
  for (uint32_t n = list.first(); n != kNil; n = list.next(n)) {
    if (list.at(n).type == type) return &list.at(n);
  }
  return nullptr;
}

// Returns 1 and writes face-box fractions, or returns 0 leaving x and y untouched.
int partPosition(const KFacePartList& list, KFacePart::Type type, float* x, float* y) {
  const KFacePart* p = findPart(list, type);
  if (!p) return 0;
  *x = p->x;
  *y = p->y;
  return 1;
}

// Returns how many of the n types were found; the slots of missing types keep their previous
// values.
int partPosition(const KFacePartList& list, const KFacePart::Type* types, int n, float* xs, float* ys) {
  int found = 0;
  for (int i = 0; i < n; ++i) found += partPosition(list, types[i], &xs[i], &ys[i]);
  return found;
}

// Turns face-box fractions into pixels through the face box in image fractions. Example: face x
// 0.25, width 0.5, part x 0.5 and image width 640 give (0.25 + 0.25) * 640 = 320.
int partImagePosition(int width, int height, const KFaceDetectionResult& face,
                      const KFacePartList& list, KFacePart::Type type, float* x, float* y) {
  const KFacePart* p = findPart(list, type);
  if (!p) return 0;
  *x = (face.x + face.width * p->x) * float(width);
  *y = (face.y + face.height * p->y) * float(height);
  return 1;
}

int partImagePosition(int width, int height, const KFaceDetectionResult& face,
                      const KFacePartList& list, const KFacePart::Type* types, int n, float* xs,
                      float* ys) {
  int found = 0;
  for (int i = 0; i < n; ++i) found += partImagePosition(width, height, face, list, types[i], &xs[i], &ys[i]);
  return found;
}

}  // namespace compactface
