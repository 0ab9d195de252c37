/*
 * Finds face candidates by sliding a classifier tree's window over an image pyramid, then thins
 * and merges the hits. Detect runs ScanPyramid, which shrinks the image level by level and calls
 * ScanColumns on each level. ScanColumnsFrom fills the shared skewed strip one column of windows
 * at a time through ScanColumn, which hands each window to EvaluateTree and turns accepted windows
 * into candidates with coordinates as fractions 0..1 of the image. Detect then combines the hits
 * according to mergeMode, possibly rescanning around each survivor with ScanAround, and drops hits
 * below their leaf threshold. The scanner owns its three work buffers and reuses them across
 * calls.
 */
#include "face/window_scanner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "face/face_geometry.h"
#include "face/ii_image.h"
#include "face/model_validator.h"
#include "platform/alloc.h"

namespace {

// Grows a working buffer; a request not larger than the capacity reuses it. On
// failure the buffer is null and the capacity 0.
bool GrowBuffer(uint8_t*& buffer, uint32_t& capacity, uint64_t size) {
  // A buffer that already holds size bytes is kept with its contents; growing discards the old
  // contents rather than copying them, so callers must refill a buffer after it grows.
  if (size <= capacity && buffer != nullptr) return true;
  delete[] buffer;
  buffer = nullptr;
  capacity = 0;
  if (size > UINT32_MAX || platform::AllocationShouldFail()) return false;
  // A zero-size request still gets one byte, so success always yields a non-null buffer; the
  // recorded capacity stays 0, so the next request of 0 reuses it.
  buffer = new (std::nothrow) uint8_t[size ? size : 1];
  if (buffer == nullptr) return false;
  capacity = static_cast<uint32_t>(size);
  return true;
}

// Sorts ascending by key by swapping candidate values between neighbouring nodes, so the list's
// node order is untouched; equal keys are never swapped, which keeps the sort stable, and passes
// repeat until one makes no exchange.
template <class Key>
void BubbleSort(FaceCandidateList& list, Key key) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int32_t n = list.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n)) {
      const int32_t m = FaceCandidateList::Next(n);
      if (m == FaceCandidateList::kEnd) break;
      if (key(FaceCandidateList::At(n)) > key(FaceCandidateList::At(m))) {
        std::swap(FaceCandidateList::At(n), FaceCandidateList::At(m));
        exchanged = true;
      }
    }
  }
}

// True when the box lies wholly within the unit square of normalised image coordinates; an edge
// exactly on 0 or 1 counts as inside.
bool Inside(const FaceCandidate& c) { return c.x >= 0 && c.x + c.width <= 1 && c.y >= 0 && c.y + c.height <= 1; }

}  // namespace

// The tree is destroyed only when ownsTree is set; SetModel clears it.
WindowScanner::~WindowScanner() {
  if (ownsTree && tree != nullptr) DestroyClassifierTree(const_cast<ClassifierTree*>(tree));
  FreeBuffers();
}

// Destroys a previously owned tree unless the same tree is being set again, takes the new model
// without ownership and resets threshold to the model's default, or to 0 for a null model.
void WindowScanner::SetModel(const ClassifierTree* model) {
  if (ownsTree && tree != nullptr && tree != model) DestroyClassifierTree(const_cast<ClassifierTree*>(tree));
  tree = model;
  ownsTree = 0;
  threshold = model != nullptr ? model->defaultThreshold : 0;
}

// Pre-sizes the three work buffers for images up to maxWidth by maxHeight, using the strip formula
// of ScanColumnsFrom with 4 bytes per position: 320x240 with a 24-wide window gives (239*24+320)*4
// = 24224 bytes. Evaluation stops at the first buffer that fails, and later buffers are left
// untouched.
bool WindowScanner::Reserve(uint32_t maxWidth, uint32_t maxHeight, uint32_t windowWidth) {
  const uint64_t area = static_cast<uint64_t>(maxWidth) * maxHeight;
  const uint64_t strip = ((maxHeight > 0 ? maxHeight - 1ull : 0ull) * windowWidth + maxWidth) * 4ull;
  return GrowBuffer(levelBuffer, levelCapacity, area) && GrowBuffer(quarterBuffer, quarterCapacity, area / 4) &&
         GrowBuffer(stripBuffer, stripCapacity, strip);
}

void WindowScanner::SetRelativeThreshold(float fraction) {
  if (tree == nullptr) return;
  // Adding 0.5 and truncating rounds positive values to the nearest integer: fraction 0.25 with
  // scoreScale 100 gives v 25.5 and threshold 25.
  const float v = 0.5f + fraction * static_cast<float>(tree->scoreScale);
  // NaN maps to 0, and values outside the int32 range are clamped before conversion; 2147483520 is
  // the largest float below 2^31, so the cast never sees an out-of-range value.
  threshold = !(v == v) ? 0 : v >= 2147483520.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : static_cast<int32_t>(v);
}

// Leaves every capacity at 0, so the next scan allocates its buffers afresh.
void WindowScanner::FreeBuffers() {
  delete[] levelBuffer;
  delete[] quarterBuffer;
  delete[] stripBuffer;
  levelBuffer = quarterBuffer = stripBuffer = nullptr;
  levelCapacity = quarterCapacity = stripCapacity = 0;
}

int WindowScanner::WindowWidth() const { return tree != nullptr && tree->nodeCount > 0 ? tree->stages[0].windowWidth : 0; }
int WindowScanner::WindowHeight() const {
  return tree != nullptr && tree->nodeCount > 0 ? tree->stages[0].windowHeight : 0;
}

// Any value of which other than 0 or 1 selects the strip buffer.
uint8_t* WindowScanner::WorkBuffer(int which, uint64_t size) {
  uint8_t*& buffer = which == 0 ? levelBuffer : which == 1 ? quarterBuffer : stripBuffer;
  uint32_t& capacity = which == 0 ? levelCapacity : which == 1 ? quarterCapacity : stripCapacity;
  return GrowBuffer(buffer, capacity, size) ? buffer : nullptr;
}
// The first stage's learner alone decides whether Detect applies leaf thresholds.
bool WindowScanner::StageHasRejection() const {
  return tree != nullptr && tree->nodeCount > 0 && tree->stages[0].learner->hasRejection() != 0;
}

// Walks the tree best-first. Stage k scores node k, all children of a node are evaluated before
// any is accepted so that each can be compared with its siblings, and the walk returns at the
// first leaf taken from pending. A walk that runs out of pending nodes before reaching a leaf
// keeps the rejected result set above.
void WindowScanner::EvaluateTree(const uint8_t* window, int32_t* score, int32_t* poseId) const {
  *score = kRejectedScore;
  *poseId = -1;
  // Trees larger than the fixed scratch arrays are refused rather than walked.
  if (tree == nullptr || tree->nodeCount < 1 || tree->nodeCount > kMaxTreeNodes) return;
  int32_t scores[kMaxTreeNodes];
  int32_t pending[kMaxTreeNodes];
  int pendingCount = 0;
  const LearnerStage* stages = tree->stages;
  // The root starts from 0, and its rejection ends the walk at once.
  scores[0] = stages[0].learner->evaluate(stages[0].bias, window, 0);
  if (scores[0] == kRejectedScore) return;
  pending[pendingCount++] = 0;
  while (pendingCount > 0) {
    const int32_t n = pending[--pendingCount];  // the last entry: the lowest score
    const ClassifierTreeNode& node = tree->nodes[n];
    // A node with no children is a leaf, and its score and poseId are the result.
    if (node.childCount <= 0) {
      *score = scores[n];
      *poseId = node.poseId;
      return;
    }
    for (int32_t i = 0; i < node.childCount; ++i) {
      const int32_t k = node.children[i];
      // Child indices outside 1..nodeCount-1 are skipped here and in the acceptance loop, so
      // scores[k] is only read for children that were evaluated.
      if (k <= 0 || k >= tree->nodeCount) continue;
      // A child flagged restartScore starts its learner from 0; otherwise it continues from the
      // parent's score.
      const int start = tree->nodes[k].restartScore ? 0 : scores[n];
      scores[k] = stages[k].learner->evaluate(stages[k].bias, window, start);
    }
    // A child is accepted only if its score beats every other non-rejected sibling by at least its
    // own margin. For example, sibling scores 50 and 40 with margins of 5 accept only the first
    // (50-40 = 10, 40-50 = -10). The difference is taken in 64 bits so extreme scores cannot
    // overflow.
    for (int32_t i = 0; i < node.childCount; ++i) {
      const int32_t k = node.children[i];
      if (k <= 0 || k >= tree->nodeCount || scores[k] == kRejectedScore) continue;
      bool accepted = true;
      for (int32_t j = 0; j < node.childCount && accepted; ++j) {
        const int32_t other = node.children[j];
        if (j == i || other <= 0 || other >= tree->nodeCount || scores[other] == kRejectedScore) continue;
        accepted = static_cast<int64_t>(scores[k]) - scores[other] >= node.childMargins[i];
      }
      // Accepted children are dropped once pending is full.
      if (!accepted || pendingCount >= kMaxTreeNodes) continue;
      int position;
      // Insertion keeps pending in non-increasing score order: a child goes before the first entry
      // whose score is not above its own, or at the end. A child that ties existing entries lands
      // ahead of them and so is popped after them.
      if (pendingCount == 0 || scores[pending[0]] <= scores[k]) {
        position = 0;
      } else {
        position = pendingCount;
        for (int p = 1; p < pendingCount; ++p)
          if (scores[pending[p]] <= scores[k]) {
            position = p;
            break;
          }
      }
      std::memmove(pending + position + 1, pending + position, sizeof(int32_t) * (pendingCount - position));
      pending[position] = k;
      ++pendingCount;
    }
  }
}

// Fills the last n of w columns of channel 0, over all h rows, then recomputes the block means
// only where they can change. Level L at column c reads level L-1 at c and c+reach, so an 8x8
// block at c reaches column c+7, and any block touching a new column starts at or after w-edge-n.
// The last edge rows and columns of each level, whose block would pass the bottom or right edge,
// are left unwritten.
void WindowScanner::BuildChannels(const uint8_t* src, int w, int h, int srcStride, uint8_t* dst, int dstStride,
                                  int n) {
  auto at = [&](int r, int c) { return dst + static_cast<int64_t>(r) * dstStride + 4 * c; };
  for (int r = 0; r < h; ++r) {
    const uint8_t* in = src + static_cast<int64_t>(r) * srcStride;
    for (int c = std::max(w - n, 0); c < w; ++c) at(r, c)[0] = in[c];
  }
  for (int level = 1, reach = 1; level < 4; ++level, reach *= 2) {
    const int edge = 2 * reach - 1;  // 1, 3, 7
    for (int r = 0; r < h - edge; ++r)
      for (int c = std::max(w - edge - n, 0); c < w - edge; ++c)
        at(r, c)[level] = static_cast<uint8_t>((at(r, c)[level - 1] + at(r, c + reach)[level - 1] +
                                                at(r + reach, c)[level - 1] + at(r + reach, c + reach)[level - 1]) >> 2);
  }
}

// Brings the strip up to date for the column of windows at x, then evaluates every window in that
// column from row startY downward by stepY. With strip rows w positions apart, window (x, y) is
// the contiguous block starting at position y*w + x, which is the pointer passed to EvaluateTree.
// The fresh columns overwrite positions that only columns left of x occupied. Unless first is set,
// the strip is expected to hold the column at x - stepX from the previous call.
void WindowScanner::ScanColumn(const uint8_t* image, int W, int H, int stride, FaceCandidateList& out, int x,
                               bool first, uint8_t* strip, int startY) {
  const int w = WindowWidth(), h = WindowHeight();
  const bool packed = tree->packedFeatures != 0;
  const int b = packed ? 4 : 1;
  const int fresh = first ? w : std::min(stepX, w);  // a step wider than the window brings w new columns
  if (packed) {
    BuildChannels(image + x, w, H, stride, strip + 4 * static_cast<int64_t>(x), 4 * w, fresh);
  } else {
    for (int r = 0; r < H; ++r)
      std::memcpy(strip + static_cast<int64_t>(r) * w + x + (w - fresh),
                  image + static_cast<int64_t>(r) * stride + x + (w - fresh), static_cast<size_t>(fresh));
  }
  // y runs in 64 bits so y += stepY cannot overflow, and a negative startY is treated as 0.
  for (int64_t y = startY < 0 ? 0 : startY; y <= static_cast<int64_t>(H) - h; y += stepY) {
    int32_t score, poseId;
    EvaluateTree(strip + b * (static_cast<int64_t>(w) * y + x), &score, &poseId);
    // Rejected windows (poseId -1) produce no candidate.
    if (poseId < 0) continue;
    FaceCandidate c;
    // Coordinates are fractions of the scanned image, so hits from different pyramid levels
    // compare directly: x 40 of W 320 with w 24 gives x 0.125 and width 0.075.
    c.x = static_cast<float>(x) / W;
    c.y = static_cast<float>(y) / H;
    c.width = static_cast<float>(w) / W;
    c.height = static_cast<float>(h) / H;
    float a1, a2, rotation;
    LabelPose(poseId, &a1, &a2, &rotation);
    ConvertPoseAngles(rotation, a2, a1, &c.poseAngles[0], &c.poseAngles[1], &c.poseAngles[2]);
    c.peakScore = score;
    c.poseId = poseId;
    // A new hit counts once, with its score as both mean and peak; these are the weights
    // MergeDetections starts from.
    c.meanScore = score;
    c.count = 1;
    out.PushBack(c);
  }
}

void WindowScanner::ScanColumns(const uint8_t* image, int W, int H, int stride, FaceCandidateList& out) {
  ScanColumnsFrom(image, W, H, stride, 0, 0, out);
}

void WindowScanner::ScanColumnsFrom(const uint8_t* image, int W, int H, int stride, int startX, int startY,
                                    FaceCandidateList& out) {
  // Steps below 1 would never advance, so they scan nothing.
  if (tree == nullptr || image == nullptr || stepX < 1 || stepY < 1) return;
  const int w = WindowWidth(), h = WindowHeight();
  // The image must hold at least one window; the stride may be negative but may not be shorter
  // than a row.
  if (W < w || H < h || w < 1 || h < 1 || std::llabs(static_cast<long long>(stride)) < W) return;
  // Always sized for 4-byte positions, which is enough for packed and plain trees alike; the
  // largest position used is (H-1)*w + W-1.
  const uint64_t size = (static_cast<uint64_t>(w) * (H - 1) + W) * 4;
  if (!GrowBuffer(stripBuffer, stripCapacity, size)) return;
  const int64_t x0 = startX < 0 ? 0 : startX;
  // Only the first column, x0, fills the whole strip; each later column adds at most stepX new
  // columns.
  for (int64_t x = x0; x <= static_cast<int64_t>(W) - w; x += stepX)
    ScanColumn(image, W, H, stride, out, static_cast<int>(x), x == x0, stripBuffer, startY);
}

// Scans the scales startScale (capped at 1), then startScale*scaleFactor and so on, until stop()
// holds. current is the input after the halvings so far, and base is its scale. Each level is
// resized from the smallest halved copy still larger than half of it, so a resize never shrinks by
// more than half. Halvings and levels alternate between the level and quarter buffers, so a resize
// never writes into its own source.
void WindowScanner::ScanPyramid(const uint8_t* image, int W, int H, int stride, float startScale, float scaleFactor,
                                float minScale, FaceCandidateList& out) {
  if (tree == nullptr || image == nullptr || W < 1 || H < 1 || !(startScale > 0.0f)) return;
  if (std::llabs(static_cast<long long>(stride)) < W) return;
  const int w = WindowWidth(), h = WindowHeight();
  if (W < w || H < h) return;
  const uint64_t area = static_cast<uint64_t>(W) * H;
  // These two growths only pre-size the buffers; slotBuffer grows them again when a level or
  // halving needs more room.
  GrowBuffer(levelBuffer, levelCapacity, area);
  GrowBuffer(quarterBuffer, quarterCapacity, area / 4);
  const bool shrinking = scaleFactor > 0.0f && scaleFactor < 1.0f;

  float s = std::min(startScale, 1.0f);
  float base = 1.0f;
  const uint8_t* current = image;
  int cw = W, ch = H, cs = stride;
  int currentSlot = -1;  // -1: the input, 0: level buffer, 1: quarter buffer
  bool firstHalving = true;
  // Stops once a level would be smaller than the window or s drops below minScale; with W 320 and
  // w 24 that happens once s falls below 0.075.
  auto stop = [&]() { return s * W < w || s * H < h || s < minScale; };
  auto slotBuffer = [&](int slot, uint64_t size) -> uint8_t* {
    uint8_t*& buffer = slot == 0 ? levelBuffer : quarterBuffer;
    uint32_t& capacity = slot == 0 ? levelCapacity : quarterCapacity;
    return GrowBuffer(buffer, capacity, size) ? buffer : nullptr;
  };
  for (;;) {
    // The 0.0005 slack absorbs float drift from repeated multiplication. Trace with startScale 1
    // and factor 0.841: s 1 scans the input, and 0.841, 0.707 and 0.595 are resized from the
    // input. 0.500246 is not above 0.5005, so the input is halved into the level buffer and base
    // becomes 0.5. That level is then scanned straight from the halved copy because it lies within
    // 0.0005 of base.
    if (s > base / 2 + 0.0005f && s <= base + 0.0005f) {
      if (stop()) return;
      if (s == 1.0f) {
        ScanColumns(image, W, H, stride, out);
      } else if (std::fabs(s - base) <= 0.0005f) {
        ScanColumns(current, cw, ch, cs, out);
      } else {
        // Level size comes from the input size, not from the current copy, so rounding from
        // repeated halving does not accumulate.
        const int lw = static_cast<int>(W * s), lh = static_cast<int>(H * s);
        // The level goes into the slot that does not hold current; while current is still the
        // input (-1), that is slot 0.
        const int freeSlot = currentSlot == 0 ? 1 : 0;
        uint8_t* level = slotBuffer(freeSlot, static_cast<uint64_t>(lw) * lh);
        if (level != nullptr && lw >= 1 && lh >= 1) {  // a level without its buffer is skipped
          IIScaleImage(level, lw, lh, lw, current, cw, ch, cs);
          ScanColumns(level, lw, lh, lw, out);
        }
      }
      // With scaleFactor outside (0, 1), only this one level is scanned.
      if (!shrinking) return;
      s *= scaleFactor;
    } else {
      if (stop()) return;
      // Halving rounds up, so an odd dimension keeps its last pixel: 321 becomes 161.
      const int nw = (cw + 1) / 2, nh = (ch + 1) / 2;
      // The first halving reads the input and writes slot 0; later halvings alternate slots, so
      // the source slot is never the target.
      const int target = firstHalving ? 0 : (currentSlot == 0 ? 1 : 0);
      uint8_t* next = slotBuffer(target, static_cast<uint64_t>(nw) * nh);
      // Without room for the halved copy, no smaller level can be built, so the scan ends.
      if (next == nullptr) return;
      IIScaleImage(next, nw, nh, nw, current, cw, ch, cs);
      current = next;
      cw = nw;
      ch = nh;
      cs = nw;
      currentSlot = target;
      firstHalving = false;
      base /= 2;
    }
  }
}

// Rescans densely, with steps of 1 that are restored afterwards, a region about 2.38 times the
// reference box and centred on it. It covers up to four scales around the scale that maps the
// reference width onto the window, and appends the hits in whole-image coordinates.
void WindowScanner::ScanAround(const uint8_t* image, int W, int H, int stride, const FaceCandidate& reference,
                               FaceCandidateList& out) {
  const FaceCandidate c = reference;  // the reference may be a node that a growing store moves
  if (tree == nullptr || image == nullptr || W < 1 || H < 1 || !(c.width > 0.0f) || !(c.height > 0.0f)) return;
  // x0 sits 0.689 widths left of the box and the region is 2.378 widths wide, so the box stays
  // centred: a box at x 0.4 with width 0.1 gives x0 0.3311 and region centre 0.45, the box's own
  // centre.
  float x0 = c.x - 0.5f * 1.3781211f * c.width, y0 = c.y - 0.5f * 1.3781211f * c.height;
  float rw = 2.3781211f * c.width, rh = 2.3781211f * c.height;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x0 + rw > 1) rw = 1 - x0;
  if (y0 + rh > 1) rh = 1 - y0;
  if (!(rw > 0.0f) || !(rh > 0.0f)) return;
  // Edges round to the nearest pixel, and right and bottom are capped at the image size.
  const int left = static_cast<int>(W * x0 + 0.5f), top = static_cast<int>(H * y0 + 0.5f);
  const int right = std::min(W, static_cast<int>(W * (x0 + rw) + 0.5f));
  const int bottom = std::min(H, static_cast<int>(H * (y0 + rh) + 0.5f));
  if (right <= left || bottom <= top) return;
  const int32_t savedX = stepX, savedY = stepY;
  stepX = stepY = 1;
  FaceCandidateList found;
  // s0 maps the reference's pixel width onto the window width. A width of 0.1 in a 320-pixel image
  // is 32 pixels, so a 24-wide window gives s0 0.75, and the scales run 0.892, 0.75, 0.631 and
  // 0.530, with ScanPyramid capping the first at 1. minScale sits 0.1% under the fourth scale so
  // that float drift cannot drop it.
  const float s0 = static_cast<float>(WindowWidth()) / (W * c.width);
  ScanPyramid(image + static_cast<int64_t>(top) * stride + left, right - left, bottom - top, stride, s0 / 0.841f,
              0.841f, s0 * 0.841f * 0.841f * 0.999f, found);
  stepX = savedX;
  stepY = savedY;
  // Hits are fractions of the subregion; scaling by rw and rh and offsetting by x0 and y0 maps
  // them back to the whole image.
  for (int32_t n = found.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n)) {
    FaceCandidate f = FaceCandidateList::At(n);
    f.x = x0 + rw * f.x;
    f.y = y0 + rh * f.y;
    f.width *= rw;
    f.height *= rh;
    out.PushBack(f);
  }
  found.Clear();
}

// Plain trees read the window in place. Packed trees first have all four channels built into the
// strip buffer with every column fresh, and they report a rejection if that buffer cannot grow.
void WindowScanner::EvaluateWindow(const uint8_t* window, int32_t* score, int32_t* poseId) {
  *score = kRejectedScore;
  *poseId = -1;
  if (tree == nullptr || window == nullptr) return;
  if (!tree->packedFeatures) {
    EvaluateTree(window, score, poseId);
    return;
  }
  const int w = WindowWidth(), h = WindowHeight();
  if (!GrowBuffer(stripBuffer, stripCapacity, static_cast<uint64_t>(w) * h * 4)) return;
  BuildChannels(window, w, h, w, stripBuffer, 4 * w, w);
  EvaluateTree(stripBuffer, score, poseId);
}

// Returns the index field of the first childless node carrying this poseId, which LeafThreshold
// uses as a stage index; returns -1 when no node matches.
int32_t WindowScanner::LeafIndexOf(int32_t poseId) const {
  if (tree == nullptr) return -1;
  for (int32_t i = 0; i < tree->nodeCount; ++i)
    if (tree->nodes[i].childCount == 0 && tree->nodes[i].poseId == poseId) return tree->nodes[i].index;
  return -1;
}

// The sum is taken in 64 bits so that the learner threshold plus the bias cannot overflow.
int64_t WindowScanner::LeafThreshold(int32_t i) const {
  return static_cast<int64_t>(tree->stages[i].learner->finalThreshold()) + tree->stages[i].bias;
}

// Erases a candidate whose poseId matches no leaf, or whose peak score is below the leaf's
// threshold plus the scanner's threshold. Erase returns the next node, so the walk continues from
// there.
void WindowScanner::ApplyLeafThresholds(FaceCandidateList& list) const {
  if (tree == nullptr) return;
  for (int32_t n = list.Begin(); n != FaceCandidateList::kEnd;) {
    const FaceCandidate& c = FaceCandidateList::At(n);
    const int32_t leaf = LeafIndexOf(c.poseId);
    const bool below = leaf < 0 || c.peakScore < LeafThreshold(leaf) + threshold;
    n = below ? list.Erase(n) : FaceCandidateList::Next(n);
  }
}

void WindowScanner::Detect(const uint8_t* image, int W, int H, int stride, float startScale, float scaleFactor,
                           float minScale, FaceCandidateList& out) {
  if (tree == nullptr) return;
  ScanPyramid(image, W, H, stride, startScale, scaleFactor, minScale, out);
  FaceCandidateList temporary;
  switch (mergeMode) {
    // Each survivor of the first thinning is rescanned and merged with its own rescan hits, so its
    // box and scores become weighted averages; the second RemoveOverlaps drops survivors that now
    // overlap.
    case 2:
      RemoveOverlaps(out);
      for (int32_t n = out.Begin(); n != FaceCandidateList::kEnd;) {
        // ScanAround copies the candidate before any list grows, and At(n) is looked up again for
        // the merge afterwards.
        ScanAround(image, W, H, stride, FaceCandidateList::At(n), temporary);
        MergeDetections(FaceCandidateList::At(n), temporary, true, 0.4f);
        temporary.Clear();
        n = FaceCandidateList::At(n).count < 1 ? out.Erase(n) : FaceCandidateList::Next(n);
      }
      RemoveOverlaps(out);
      break;
    case 1:
      // Raw hits are copied first because RemoveOverlaps erases from out; the survivors then merge
      // with every raw hit, their own copies included.
      for (int32_t n = out.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n))
        temporary.PushBack(FaceCandidateList::At(n));
      RemoveOverlaps(out);
      MergeDetections(out, temporary, true, 0.4f);
      temporary.Clear();
      break;
    case 3: {
      // On ties the earliest candidate is kept, since only a strictly higher peak replaces best.
      // Only that candidate is merged, and the others stay in out unchanged.
      int32_t best = FaceCandidateList::kEnd;
      for (int32_t n = out.Begin(); n != FaceCandidateList::kEnd; n = FaceCandidateList::Next(n)) {
        temporary.PushBack(FaceCandidateList::At(n));
        if (best == FaceCandidateList::kEnd || FaceCandidateList::At(n).peakScore > FaceCandidateList::At(best).peakScore)
          best = n;
      }
      if (best != FaceCandidateList::kEnd) MergeDetections(FaceCandidateList::At(best), temporary, true, 0.744f);
      temporary.Clear();
      break;
    }
    default:
      RemoveOverlaps(out);
      break;
  }
  // Leaf thresholds apply only when the first stage has a rejection learner.
  if (StageHasRejection()) ApplyLeafThresholds(out);
}

// ---------------------------------------------------------------------------------
// Free functions over candidates.

bool ExpandedCopy(const FaceCandidate& src, FaceCandidate& dst, float k) {
  // Scales the box by k about its centre and reports whether the result stays inside the image;
  // dst is written either way. x 0.2, width 0.2 and k 1.5 give x 0.15 and width 0.3.
  dst = src;
  dst.x -= (k - 1) * src.width / 2;
  dst.y -= (k - 1) * src.height / 2;
  dst.width *= k;
  dst.height *= k;
  return Inside(dst);
}

// Moves the box by dx widths and dy heights; dst is written even when the moved box falls outside.
bool ShiftedCopy(const FaceCandidate& src, FaceCandidate& dst, float dx, float dy) {
  dst = src;
  dst.x += dx * src.width;
  dst.y += dy * src.height;
  return Inside(dst);
}

bool Overlaps(const FaceCandidate& a, const FaceCandidate& b, float t) {
  // With d = b.x - a.x, the product (a.width - d)(b.width + d) > 0 holds when -b.width < d <
  // a.width for positive sizes, that is, when the x spans overlap. Example: a at (0, 0) and b at
  // (0.1, 0), both 0.2 square, intersect in 0.02, which is half of each box.
  if (!((a.width - (b.x - a.x)) * (b.width + (b.x - a.x)) > 0)) return false;
  if (!((a.height - (b.y - a.y)) * (b.height + (b.y - a.y)) > 0)) return false;
  const float inter = (std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x)) *
                      (std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
  return inter / (a.width * a.height) > t || inter / (b.width * b.height) > t;
}

// The ratio a/b must lie in [0.5, 1.5], which is not symmetric: widths 0.31 and 0.2 fail (1.55),
// while 0.2 and 0.31 pass (0.645).
bool WidthsSimilar(const FaceCandidate& a, const FaceCandidate& b) { return std::fabs(a.width / b.width - 1.0f) <= 0.5f; }

bool EdgesOutside(const FaceCandidate& a, const FaceCandidate& b) {
  // A test is true when v lies strictly outside [start, start + size], so a's left and right edges
  // must both miss b's x span, and its top and bottom edges must both miss b's y span.
  auto out = [](float v, float start, float size) { return (v - start) * (v - start - size) > 0; };
  return out(a.x, b.x, b.width) && out(a.x + a.width, b.x, b.width) && out(a.y, b.y, b.height) &&
         out(a.y + a.height, b.y, b.height);
}

// Overlap and width tests use the candidate's box as passed in, not the running merge. Each side
// is weighted by count times mean score, with the mean at least 1. Self count 1 mean 40 and a
// neighbour with count 1 mean 60 give x = (60*xn + 40*xc)/100, count 2 and mean 50. With
// includeSelf false the first match is taken whole, and no match leaves count 0 with the other
// fields unchanged.
void MergeDetections(FaceCandidate& c, const FaceCandidateList& list, bool includeSelf, float t) {
  const FaceCandidate entry = c;
  int64_t count = includeSelf ? c.count : 0;
  int64_t mean = includeSelf ? c.meanScore : 0;
  int32_t peak = includeSelf ? c.peakScore : 0;
  float values[7] = {0, 0, 0, 0, 0, 0, 0};
  if (includeSelf) {
    const float v[7] = {c.x, c.y, c.width, c.height, c.poseAngles[0], c.poseAngles[1], c.poseAngles[2]};
    std::memcpy(values, v, sizeof(values));
  }
  for (int32_t i = list.Begin(); i != FaceCandidateList::kEnd; i = FaceCandidateList::Next(i)) {
    const FaceCandidate& n = FaceCandidateList::At(i);
    if (!Overlaps(entry, n, t) || !WidthsSimilar(entry, n)) continue;
    // 64-bit weights: a count times a score overflows 32 bits.
    const int64_t wc = count * std::max<int64_t>(mean, 1);
    const int64_t wn = static_cast<int64_t>(n.count) * std::max<int64_t>(n.meanScore, 1);
    const int64_t total = wc + wn;
    const int64_t newCount = count + n.count;
    if (total <= 0 || newCount <= 0) continue;  // nothing to weigh
    const float nv[7] = {n.x, n.y, n.width, n.height, n.poseAngles[0], n.poseAngles[1], n.poseAngles[2]};
    for (int k = 0; k < 7; ++k)
      values[k] = (static_cast<float>(wn) * nv[k] + static_cast<float>(wc) * values[k]) / static_cast<float>(total);
    count = newCount;
    mean = total / newCount;
    peak = std::max(peak, n.peakScore);
  }
  // count is clamped into int32; the box, angles and scores change only when something was
  // counted.
  c.count = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  if (count > 0) {
    c.x = values[0];
    c.y = values[1];
    c.width = values[2];
    c.height = values[3];
    c.poseAngles[0] = values[4];
    c.poseAngles[1] = values[5];
    c.poseAngles[2] = values[6];
    c.meanScore = static_cast<int32_t>(std::min<int64_t>(mean, INT32_MAX));
    c.peakScore = peak;
  }
}

// A member left with count below 1, such as one with no match when includeSelf is false, is
// erased; overlaps among the merged members are then removed.
void MergeDetections(FaceCandidateList& list, const FaceCandidateList& other, bool includeSelf, float t) {
  for (int32_t n = list.Begin(); n != FaceCandidateList::kEnd;) {
    MergeDetections(FaceCandidateList::At(n), other, includeSelf, t);
    n = FaceCandidateList::At(n).count < 1 ? list.Erase(n) : FaceCandidateList::Next(n);
  }
  RemoveOverlaps(list);
}

// Keeps a candidate only if it overlaps no earlier kept candidate by more than 0.37, so earlier
// candidates in reverse_sort order win; erased candidates no longer block later ones.
void RemoveOverlaps(FaceCandidateList& list) {
  list.reverse_sort();
  for (int32_t n = list.Begin(); n != FaceCandidateList::kEnd;) {
    bool covered = false;
    for (int32_t e = list.Begin(); e != n && !covered; e = FaceCandidateList::Next(e))
      covered = Overlaps(FaceCandidateList::At(n), FaceCandidateList::At(e), 0.37f);
    n = covered ? list.Erase(n) : FaceCandidateList::Next(n);
  }
}

void SortByX(FaceCandidateList& list) { BubbleSort(list, [](const FaceCandidate& c) { return c.x; }); }
void SortByY(FaceCandidateList& list) { BubbleSort(list, [](const FaceCandidate& c) { return c.y; }); }
void SortByWidth(FaceCandidateList& list) { BubbleSort(list, [](const FaceCandidate& c) { return c.width; }); }
void SortByHeight(FaceCandidateList& list) { BubbleSort(list, [](const FaceCandidate& c) { return c.height; }); }
// The bubble sort is stable, so sorting by y and then by x orders the list by x, with ties broken
// by y.
void SortByPosition(FaceCandidateList& list) {
  SortByY(list);
  SortByX(list);
}
