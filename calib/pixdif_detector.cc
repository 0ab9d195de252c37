/*
 * Finds windows accepted by a tree of pixel-difference learners in an 8-bit picture and reports
 * them as boxes normalised to the picture. A scan copies the picture, column strip by column
 * strip, into a skewed buffer (with three extra block-mean channels when the data is multi-scale),
 * runs EvalPixDifTree at each step and appends any leaf it reaches together with its score, label
 * and the angles derived from the label. The multi-layer scan repeats this over falling scales,
 * halving the picture into two ping-pong buffers; its results are then thinned by overlap, merged
 * or searched again locally, and filtered by each leaf's end threshold. Data must be attached or
 * loaded and AllocateMemory must succeed before any scan; CanScan turns every scan into a no-op
 * otherwise.
 */
#include "calib/pixdif_detector.h"

#include <cmath>
#include <cstring>

#include "face/ii_image.h"
#include "platform/alloc.h"

namespace kfacecore_VA {

namespace {

// Saturates a 64-bit sum into int32.
inline int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Tolerance used when comparing the running float scale with the current halving level.
constexpr float kScaleSlack = 0.0005f;

}  // namespace

// Resizes the whole source to the destination's size; always reports 0.
int AffineBilinear(KImageWriteInterface& destination, const KImageReadInterface& source) {
  IIScaleImage(destination.Pointer(), destination.Width(), destination.Height(), destination.HeightStep(),
               source.Pointer(), source.Width(), source.Height(), source.HeightStep());
  return 0;
}

// Fills an interleaved four-channel copy of the last n columns of an R-row window: byte 4c + k of
// row r holds channel k, where channel 0 is the pixel and channel k the mean of the 2^k by 2^k
// block starting at it. Blocks that would reach past row R or column W are left unwritten.
void MakeMultiScaleWindow(const unsigned char* source, int W, int R, int sourceStride, unsigned char* dst, int pitch,
                          int n) {
  auto at = [&](int c, int r, int k) -> unsigned char& {
    return dst[static_cast<std::ptrdiff_t>(r) * pitch + 4 * c + k];
  };
  for (int r = 0; r < R; ++r) {
    const unsigned char* row = source + static_cast<std::ptrdiff_t>(r) * sourceStride;
    for (int c = (W - n > 0 ? W - n : 0); c <= W - 1; ++c) at(c, r, 0) = row[c];
  }
  // Channel k averages four channel k - 1 entries 2^(k-1) apart: the 2^k block mean.
  for (int k = 1; k < 4; ++k) {
    const int half = 1 << (k - 1);
    const int block = 1 << k;
    const int last = W - block;
    // Only blocks touching the n new columns are recomputed. With W 20, n 2 and k 1, columns 17
    // and 18 are redone: the block at 17 covers 17 and 18, and column 18 is new.
    int from = W - (block - 1) - n;
    if (from < 0) from = 0;
    for (int r = 0; r + block <= R; ++r)
      for (int c = from; c <= last; ++c)
        at(c, r, k) = static_cast<unsigned char>(
            (at(c, r, k - 1) + at(c + half, r, k - 1) + at(c, r + half, k - 1) + at(c + half, r + half, k - 1)) >> 2);
  }
}

// ---------------------------------------------------------------------------

PixDifTreeDetector::~PixDifTreeDetector() {
  DeallocateMemory();
  ReleaseData();
}

void PixDifTreeDetector::ReleaseData() {
  // Only data loaded by this object is freed; attached data stays with its owner.
  if (ownsData && data != nullptr) {
    PixDifTreeData* owned = const_cast<PixDifTreeData*>(data);
    PixDifTreeData_Delete(owned);
    delete owned;
  }
  data = nullptr;
  ownsData = false;
}

void PixDifTreeDetector::AttachData(const PixDifTreeData* d) {
  ReleaseData();
  data = d;
  // Attached data is borrowed, and the end-threshold bias is reset to the data's default.
  endThresholdBias = d ? d->defaultBias : 0;
}

bool PixDifTreeDetector::LoadData(const char* path) {
  // The new data is filled before the old is released, so a failed load leaves the previous data
  // and bias in place.
  PixDifTreeData* loaded = platform::New<PixDifTreeData>();
  if (loaded == nullptr) return false;
  *loaded = PixDifTreeData{0, nullptr, nullptr, 0, 0, false};
  if (!PixDifTreeData_LoadFromFile(loaded, path)) {
    delete loaded;
    return false;
  }
  ReleaseData();
  data = loaded;
  ownsData = true;
  endThresholdBias = loaded->defaultBias;
  return true;
}

void PixDifTreeDetector::SetEndThresholdBias(float bias) {
  // The bias is scaled to score units and rounded by adding 0.5 and truncating: scale 100 and bias
  // 0.234 give 23.9, stored as 23. NaN gives 0, and values beyond int32 saturate.
  const float scale = data ? static_cast<float>(data->scoreScale) : 1.0f;
  const float v = 0.5f + bias * scale;
  endThresholdBias = (v == v) ? Clamp32(static_cast<int64_t>(v >= 2147483647.0f ? 2147483647.0f
                                                              : (v <= -2147483648.0f ? -2147483648.0f : v)))
                              : 0;
}

bool PixDifTreeDetector::AllocateMemory(int maxW, int maxH, int strip, int poolSize) {
  DeallocateMemory();
  if (maxW < 1 || maxH < 1 || strip < 1 || poolSize < 1) return false;
  const int64_t full = static_cast<int64_t>(maxW) * maxH;
  // Strip rows are laid out W elements apart, each starting at its column x, so the last window
  // ends below maxW + strip * (maxH - 1) elements when W <= strip; four bytes per element cover
  // the multi-scale channels. maxW 640, maxH 480 and strip 20 give 40880 bytes.
  const int64_t stripBytes = (static_cast<int64_t>(maxW) + static_cast<int64_t>(strip) * (maxH - 1)) * 4;
  if (full > (int64_t{1} << 30) || stripBytes > (int64_t{1} << 30)) return false;
  scaleBuffer = static_cast<unsigned char*>(platform::Malloc(static_cast<size_t>(full)));
  // Holds a half-width, half-height picture: a quarter of the full size, plus one byte.
  levelBuffer = static_cast<unsigned char*>(platform::Malloc(static_cast<size_t>(full / 4 + 1)));
  stripBuffer = static_cast<unsigned char*>(platform::Malloc(static_cast<size_t>(stripBytes)));
  resultPool = platform::New<KNodePool<FaceDetectionResult>>();
  if (resultPool != nullptr) {
    resultPool->count = 0;
    // Pool nodes start zeroed, and count is set only once they exist.
    resultPool->nodes = static_cast<KPooledNode<FaceDetectionResult>*>(
        platform::Calloc(static_cast<size_t>(poolSize), sizeof(KPooledNode<FaceDetectionResult>)));
    if (resultPool->nodes != nullptr) resultPool->count = poolSize;
  }
  // Any failed allocation frees everything, leaving the object with no buffers and stripWidth
  // still 0.
  if (scaleBuffer == nullptr || levelBuffer == nullptr || stripBuffer == nullptr || resultPool == nullptr ||
      resultPool->nodes == nullptr) {
    platform::Free(scaleBuffer);
    platform::Free(levelBuffer);
    platform::Free(stripBuffer);
    if (resultPool) platform::Free(resultPool->nodes);
    delete resultPool;
    scaleBuffer = levelBuffer = stripBuffer = nullptr;
    resultPool = nullptr;
    return false;
  }
  maxWidth = maxW;
  maxHeight = maxH;
  stripWidth = strip;
  return true;
}

void PixDifTreeDetector::DeallocateMemory() {
  // stripWidth is nonzero only after a successful allocation, so it marks whether there is
  // anything to free.
  if (stripWidth == 0) return;
  platform::Free(scaleBuffer);
  platform::Free(levelBuffer);
  platform::Free(stripBuffer);
  if (resultPool) platform::Free(resultPool->nodes);
  delete resultPool;
  scaleBuffer = levelBuffer = stripBuffer = nullptr;
  resultPool = nullptr;
  maxWidth = maxHeight = stripWidth = 0;
}

void PixDifTreeDetector::CreateEmptyResultHolder(FaceResultList& list) {
  // The list draws its nodes from the detector's shared pool, so it must be cleared before the
  // pool is freed.
  list.Clear();
  list.Init(resultPool);
}

// Window size comes from the root learner; with no data it is 0, which CanScan rejects.
int PixDifTreeDetector::WindowWidth() const { return data && data->nodeCount > 0 ? data->learners[0].windowWidth : 0; }
int PixDifTreeDetector::WindowHeight() const {
  return data && data->nodeCount > 0 ? data->learners[0].windowHeight : 0;
}

// ---------------------------------------------------------------------------
// One window

void PixDifTreeDetector::EvalPixDifTree(const unsigned char* window, int* score, int* label) const {
  *score = kPixDifReject;
  *label = -1;
  // The bound keeps every node index within the score and pending arrays.
  if (data == nullptr || data->nodeCount < 1 || data->nodeCount > kPixDifMaxNodes) return;
  const PixDifTreeNode* nodes = data->nodes;
  const PixDifTreeLearner* learners = data->learners;
  int32_t s[kPixDifMaxNodes + 1];
  // Unevaluated nodes hold the reject value, so the group test below skips them.
  for (int i = 0; i < data->nodeCount; ++i) s[i] = kPixDifReject;
  int pending[kPixDifMaxNodes];  // front = highest score, back = lowest
  int count = 0;
  s[0] = learners[0].learner->EvalPixDif(learners[0].stageCount, learners[0].finalOffset, window, 0);
  if (s[0] != kPixDifReject) pending[count++] = 0;
  // Nodes are taken from the back of pending, which holds the lowest score waiting; the first leaf
  // reached ends the search with its score and label.
  while (count > 0) {
    const int n = pending[--count];
    const PixDifTreeNode& node = nodes[n];
    if (node.childCount == 0) {
      *score = s[n];
      *label = node.label;
      return;
    }
    for (int i = 0; i < node.childCount; ++i) {
      const int c = node.children[i];
      const PixDifTreeLearner& l = learners[c];
      // A child continues from its parent's score unless it is marked to restart from 0.
      s[c] = l.learner->EvalPixDif(l.stageCount, l.finalOffset, window, nodes[c].restart ? 0 : s[n]);
    }
    for (int i = 0; i < node.childCount; ++i) {
      const int c = node.children[i];
      if (s[c] == kPixDifReject) continue;
      bool dropped = false;
      const int g = nodes[c].group;
      // A child is dropped when its score falls short of another scored child of its group node by
      // less than its margin: with margin 0, scores 10 and 12 drop the 10, while equal scores keep
      // both.
      if (g >= 0 && g < data->nodeCount) {
        const PixDifTreeNode& group = nodes[g];
        for (int j = 0; j < group.childCount && !dropped; ++j) {
          const int m = group.children[j];
          if (m == c || s[m] == kPixDifReject) continue;
          // In 64 bits: scores of opposite sign can lie further apart than int32 holds,
          // and a wrapped difference would drop the leader and keep the trailer.
          if (static_cast<int64_t>(s[c]) - s[m] < node.margins[i]) dropped = true;
        }
      }
      // Once pending is full, further surviving children are discarded.
      if (dropped || count >= kPixDifMaxNodes) continue;
      int at = 0;
      while (at < count && s[pending[at]] > s[c]) ++at;
      for (int k = count; k > at; --k) pending[k] = pending[k - 1];
      pending[at] = c;
      ++count;
    }
  }
}

void PixDifTreeDetector::EvalPixDifTreeVector(const unsigned char* window, int* score, int* label) {
  *score = kPixDifReject;
  *label = -1;
  if (data == nullptr || window == nullptr) return;
  const int W = WindowWidth(), H = WindowHeight();
  // Single-scale data evaluates the packed window directly; multi-scale data is first expanded to
  // four channels with pitch 4W, all W columns new.
  if (!data->multiScale) {
    EvalPixDifTree(window, score, label);
    return;
  }
  if (stripBuffer == nullptr || static_cast<int64_t>(W) * H * 4 >
                                    (static_cast<int64_t>(maxWidth) + static_cast<int64_t>(stripWidth) * (maxHeight - 1)) * 4)
    return;
  MakeMultiScaleWindow(window, W, H, W, stripBuffer, 4 * W, W);
  EvalPixDifTree(stripBuffer, score, label);
}

// ---------------------------------------------------------------------------
// Scanning

// The scan finds nothing in a picture beyond its buffers or with a window wider than
// the strip they were made for (the strip copy would write past them), or with a step
// below 1 (the window would never move on).
bool PixDifTreeDetector::CanScan(int width, int height, int stride) const {
  if (data == nullptr || data->nodeCount < 1 || stripBuffer == nullptr) return false;
  const int W = WindowWidth(), H = WindowHeight();
  return width >= 1 && height >= 1 && stride >= width && width <= maxWidth && height <= maxHeight && W >= 1 &&
         H >= 1 && W <= stripWidth && stepX >= 1 && stepY >= 1;
}

void PixDifTreeDetector::EvalPixDifTreeImage(const unsigned char* picture, int width, int height, int stride,
                                             FaceResultList& list) {
  if (picture == nullptr || !CanScan(width, height, stride)) return;
  // Columns advance left to right from 0, and only x 0 fills the whole strip: each later strip
  // call relies on the one a step earlier having left its columns in the buffer. The 64-bit x
  // keeps a large step from overflowing.
  const int W = WindowWidth();
  for (int64_t x = 0; x <= width - W; x += stepX)
    EvalPixDifTreeStripOfImage(picture, width, height, stride, list, static_cast<int>(x), x == 0, stripBuffer);
}

void PixDifTreeDetector::EvalPixDifTreeStripOfImage(const unsigned char* picture, int width, int height, int stride,
                                                    FaceResultList& list, int x, bool first, unsigned char* buffer) {
  if (picture == nullptr || buffer == nullptr || !CanScan(width, height, stride)) return;
  const int W = WindowWidth(), H = WindowHeight();
  if (x < 0 || x > width - W) return;
  // W 20 and stepX 4: the strip at x + 4 shares 16 columns with the strip at x at the same
  // addresses, so only the last 4 are copied; a step of W or more copies all W.
  const int n = first ? W : (stepX < W ? stepX : W);
  const int element = data->multiScale ? 4 : 1;
  // Row r of the strip starts at element x + r * W: the columns a step to the right
  // are already at their own addresses, only the last n columns are new.
  if (data->multiScale) {
    MakeMultiScaleWindow(picture + x, W, height, stride, buffer + static_cast<std::ptrdiff_t>(4) * x, 4 * W, n);
  } else {
    for (int r = 0; r < height; ++r)
      std::memcpy(buffer + x + static_cast<std::ptrdiff_t>(r) * W + (W - n),
                  picture + static_cast<std::ptrdiff_t>(r) * stride + x + (W - n), static_cast<size_t>(n));
  }
  float yaw, pitch, roll;
  for (int64_t y = 0; y <= height - H; y += stepY) {
    // Because rows are W elements apart, the window at row y is the contiguous W by H block
    // starting at element x + y * W.
    const unsigned char* window = buffer + (static_cast<std::ptrdiff_t>(x) + y * W) * element;
    int score, label;
    EvalPixDifTree(window, &score, &label);
    // A negative label means the tree rejected this window.
    if (label < 0) continue;
    Label2FaceAngle4HeadDirectionCalc(label, &yaw, &pitch, &roll);
    // Position and size are divided by the picture's size, so boxes from every scale share one
    // normalised frame.
    FaceDetectionResult r = {static_cast<float>(x) / static_cast<float>(width),
                             static_cast<float>(y) / static_cast<float>(height),
                             static_cast<float>(W) / static_cast<float>(width),
                             static_cast<float>(H) / static_cast<float>(height),
                             roll,
                             pitch,
                             yaw,
                             score,
                             label,
                             score,
                             1};
    list.Append(r);
  }
}

void PixDifTreeDetector::EvalPixDifTreeMultiLayerCore(const unsigned char* picture, int width, int height, int stride,
                                                      float start, float step, float minScale, FaceResultList& list) {
  if (picture == nullptr || !CanScan(width, height, stride)) return;
  // A non-finite start or a scale step outside (0, 1) scans nothing: the scale would
  // never fall below the smallest one and the level walk would not end.
  if (!std::isfinite(start) || !(step > 0.0f && step < 1.0f)) return;
  const int W = WindowWidth(), H = WindowHeight();
  // Scales above 1 are capped at 1; the picture is never enlarged.
  float s = start < 1.0f ? start : 1.0f;
  float level = 1.0f;
  const unsigned char* levelPicture = picture;
  int lw = width, lh = height, ls = stride;
  unsigned char* current = nullptr;  // buffer holding the level picture (null: the input)
  unsigned char* other = scaleBuffer;
  for (;;) {
    // Scanning ends once the scaled picture is smaller than the window or the scale falls below
    // minScale.
    const bool stop = static_cast<float>(width) * s < static_cast<float>(W) ||
                      static_cast<float>(height) * s < static_cast<float>(H) || s < minScale;
    if (stop) break;
    // A scale in (level / 2, level], within the slack, is taken from the current halving level: 1
    // scans the input, the level itself scans the level picture, anything else resizes from it.
    // Start 1 and step 0.8 scan 1, 0.8, 0.64 and 0.512; 0.4096 then forces a halving to level 0.5
    // and is resized from the half-size picture.
    if (level / 2.0f + kScaleSlack < s && s <= level + kScaleSlack) {
      if (s == 1.0f) {
        EvalPixDifTreeImage(picture, width, height, stride, list);
      } else if (std::fabs(s - level) <= kScaleSlack) {
        EvalPixDifTreeImage(levelPicture, lw, lh, ls, list);
      } else {
        const int rw = static_cast<int>(static_cast<float>(width) * s);
        const int rh = static_cast<int>(static_cast<float>(height) * s);
        KImageWrapRW dst(other, rw, rh, 0);
        // The last argument is the row padding, stride minus width; the buffers written here are
        // packed, so theirs is 0.
        KImageWrap src(levelPicture, lw, lh, ls - lw);
        AffineBilinear(dst, src);
        EvalPixDifTreeImage(other, rw, rh, rw, list);
      }
      s *= step;
    } else {
      const int nw = lw / 2, nh = lh / 2;
      // Halving to below one pixel ends the walk.
      if (nw < 1 || nh < 1) break;
      unsigned char* target;
      // The first halving writes levelBuffer; later ones swap between the two buffers, so a new
      // level is never written over the picture it is made from.
      if (current == nullptr) {
        target = levelBuffer;
        current = levelBuffer;
        other = scaleBuffer;
      } else {
        target = other;
        other = current;
        current = target;
      }
      KImageWrapRW dst(target, nw, nh, 0);
      KImageWrap src(levelPicture, lw, lh, ls - lw);
      AffineBilinear(dst, src);
      levelPicture = target;
      lw = nw;
      lh = nh;
      ls = nw;
      level /= 2.0f;
    }
  }
}

void PixDifTreeDetector::EvalPixDifTreeLocal(const unsigned char* picture, int width, int height, int stride,
                                             const FaceDetectionResult& r, FaceResultList& list) {
  if (picture == nullptr || !CanScan(width, height, stride)) return;
  // The box is grown by 1.3781211 of its size, half on each side, then clipped to the unit square.
  float x0 = r.x - 0.5f * 1.3781211f * r.width;
  if (x0 < 0.0f) x0 = 0.0f;
  float rw = 2.3781211f * r.width;
  if (x0 + rw > 1.0f) rw = 1.0f - x0;
  float y0 = r.y - 0.5f * 1.3781211f * r.height;
  if (y0 < 0.0f) y0 = 0.0f;
  float rh = 2.3781211f * r.height;
  if (y0 + rh > 1.0f) rh = 1.0f - y0;
  if (!(rw > 0.0f && rh > 0.0f && x0 < 1.0f && y0 < 1.0f)) return;
  const int px0 = static_cast<int>(width * static_cast<double>(x0) + 0.5);
  const int py0 = static_cast<int>(height * static_cast<double>(y0) + 0.5);
  int px1 = static_cast<int>(width * static_cast<double>(x0 + rw) + 0.5);
  int py1 = static_cast<int>(height * static_cast<double>(y0 + rh) + 0.5);
  if (px1 > width) px1 = width;
  if (py1 > height) py1 = height;
  if (px1 <= px0 || py1 <= py0) return;
  // s0 fits the window to the detection's pixel width, divided by the step, so scales s0, s0 *
  // 0.841 and s0 * 0.841 squared are scanned; the 0.999 keeps the last one above the minimum
  // despite rounding.
  const float s0 = static_cast<float>(WindowWidth()) / (static_cast<float>(width) * r.width) / 0.841f;
  const int savedX = stepX, savedY = stepY;
  // The local search visits every pixel position; the caller's steps are restored afterwards.
  stepX = stepY = 1;
  FaceResultList found;
  CreateEmptyResultHolder(found);
  EvalPixDifTreeMultiLayerCore(picture + static_cast<std::ptrdiff_t>(py0) * stride + px0, px1 - px0, py1 - py0, stride,
                               s0, 0.841f, s0 * 0.841f * 0.841f * 0.999f, found);
  stepX = savedX;
  stepY = savedY;
  for (auto* n = found.First(); n != found.End(); n = n->next) {
    FaceDetectionResult d = n->payload;
    // Results are normalised to the crop, so they are mapped back into the crop's place in the
    // whole picture.
    d.x = x0 + rw * d.x;
    d.y = y0 + rh * d.y;
    d.width = d.width * rw;
    d.height = d.height * rh;
    list.Append(d);
  }
  found.Clear();
}

void PixDifTreeDetector::EvalPixDifTreeMultiLayer(const unsigned char* picture, int width, int height, int stride,
                                                  float start, float step, float minScale, FaceResultList& list) {
  EvalPixDifTreeMultiLayerCore(picture, width, height, stride, start, step, minScale, list);
  // Without stabilisation overlaps are simply removed. Merge mode averages each survivor with the
  // raw detections around it. Local mode rescans around each survivor, merges what it finds into
  // it, and removes overlaps again, since merged boxes can move onto each other.
  switch (stabilizeMode) {
    case STABILIZE_NONE: RemoveOverlap(list); break;
    case STABILIZE_MERGE_RESULT: {
      FaceResultList raw;
      CreateEmptyResultHolder(raw);
      for (auto* n = list.First(); n != list.End(); n = n->next) raw.Append(n->payload);
      RemoveOverlap(list);
      MergeOverlap(list, raw, true);
      raw.Clear();
      break;
    }
    case STABILIZE_LOCAL_SEARCH_MERGE: {
      RemoveOverlap(list);
      FaceResultList local;
      CreateEmptyResultHolder(local);
      for (auto* n = list.First(); n != list.End(); n = n->next) {
        EvalPixDifTreeLocal(picture, width, height, stride, n->payload, local);
        MergeOverlap(n->payload, local, true);
        local.Clear();
      }
      RemoveOverlap(list);
      break;
    }
    default: break;
  }
  // Score filtering runs only when the root learner has a rejection threshold.
  if (data != nullptr && data->nodeCount > 0 && data->learners[0].learner->HaveRejectionThreshold())
    RemoveByScore(list);
}

// ---------------------------------------------------------------------------
// Results

int PixDifTreeDetector::Label2NodeID(int label) const {
  if (data == nullptr) return -1;
  // The id of the leaf carrying this label, or -1 when no leaf has it.
  for (int i = 0; i < data->nodeCount; ++i)
    if (data->nodes[i].childCount == 0 && data->nodes[i].label == label) return data->nodes[i].id;
  return -1;
}

int PixDifTreeDetector::GetEndThreshold(int nodeId) const {
  // INT32_MAX for an unknown node, so nothing can pass it.
  if (data == nullptr || nodeId < 0 || nodeId >= data->nodeCount) return INT32_MAX;
  const PixDifTreeLearner& l = data->learners[nodeId];
  if (l.stageCount < 1) return Clamp32(l.finalOffset);
  // The last stage's rejection threshold plus the final offset, saturated to int32.
  return Clamp32(static_cast<int64_t>(l.learner->GetRT(l.stageCount - 1)) + l.finalOffset);
}

void PixDifTreeDetector::RemoveByScore(FaceResultList& list) {
  for (auto* n = list.First(); n != list.End();) {
    const int id = Label2NodeID(n->payload.label);
    // Summed in 64 bits so the bias cannot wrap: threshold 100 and bias -20 drop every score below
    // 80.
    const bool drop = id < 0 || static_cast<int64_t>(n->payload.score) <
                                    static_cast<int64_t>(GetEndThreshold(id)) + endThresholdBias;
    n = drop ? list.Remove(n) : n->next;
  }
}

void PixDifTreeDetector::RemoveOverlap(FaceResultList& list) {
  // An exchange sort by falling score that swaps payloads while the nodes stay in place.
  for (auto* p = list.First(); p != list.End(); p = p->next) {
    for (auto* q = p->next; q != list.End(); q = q->next) {
      if (q->payload.score > p->payload.score) {
        const FaceDetectionResult t = p->payload;
        p->payload = q->payload;
        q->payload = t;
      }
    }
  }
  if (list.Empty()) return;
  // Greedy pass: an entry is dropped when it overlaps any kept, higher-scored entry before it; the
  // first entry always stays.
  for (auto* n = list.First()->next; n != list.End();) {
    bool drop = false;
    for (auto* e = list.First(); e != n && !drop; e = e->next) drop = CheckOverlap(e->payload, n->payload, 0.37f);
    n = drop ? list.Remove(n) : n->next;
  }
}

bool PixDifTreeDetector::CheckOverlap(const FaceDetectionResult& a, const FaceDetectionResult& b, float t) {
  const float left = a.x > b.x ? a.x : b.x;
  const float right = (a.x + a.width) < (b.x + b.width) ? (a.x + a.width) : (b.x + b.width);
  const float top = a.y > b.y ? a.y : b.y;
  const float bottom = (a.y + a.height) < (b.y + b.height) ? (a.y + a.height) : (b.y + b.height);
  // An empty intersection, or one that is NaN, is no overlap.
  if (!(right - left > 0.0f) || !(bottom - top > 0.0f)) return false;
  const float inter = (right - left) * (bottom - top);
  return inter / (a.width * a.height) > t || inter / (b.width * b.height) > t;
}

bool PixDifTreeDetector::CheckSimilarSize(const FaceDetectionResult& a, const FaceDetectionResult& b) {
  // Width ratio a / b within 0.5 to 1.5.
  return std::fabs(a.width / b.width - 1.0f) <= 0.5f;
}

void PixDifTreeDetector::MergeOverlap(FaceDetectionResult& r, FaceResultList& list, bool useSelf) {
  // Overlap tests use this copy of r's original box, not the running average.
  const FaceDetectionResult box = r;
  double v[7] = {0, 0, 0, 0, 0, 0, 0};
  int64_t count = 0, mean = 0;
  int32_t score = 0;
  if (useSelf) {
    const float self[7] = {r.x, r.y, r.width, r.height, r.roll, r.pitch, r.yaw};
    for (int i = 0; i < 7; ++i) v[i] = self[i];
    count = r.count;
    mean = r.meanScore;
    score = r.score;
  }
  for (auto* n = list.First(); n != list.End(); n = n->next) {
    const FaceDetectionResult& e = n->payload;
    if (!CheckOverlap(box, e, 0.4f) || !CheckSimilarSize(box, e)) continue;
    // Weights in 64 bits: a large mean score times a count passes int32.
    const int64_t wOld = count * mean;
    const int64_t wNew = static_cast<int64_t>(e.meanScore) * e.count;
    const int64_t total = wOld + wNew;
    const int64_t oldCount = count;
    count += e.count;
    mean = count != 0 ? total / count : 0;
    if (e.score > score) score = e.score;
    const float ev[7] = {e.x, e.y, e.width, e.height, e.roll, e.pitch, e.yaw};
    // Score weights serve only while neither is negative: a negative weight would
    // extrapolate the box beyond both (even to a negative size). Then, as when the
    // weights sum to 0, the detection counts weigh the boxes.
    const bool scoreWeights = total > 0 && wOld >= 0 && wNew >= 0;
    for (int i = 0; i < 7; ++i) {
      if (scoreWeights) {
        v[i] = (static_cast<double>(wNew) * ev[i] + static_cast<double>(wOld) * v[i]) / static_cast<double>(total);
      } else if (oldCount + e.count != 0) {
        // Score weights that cancel out: weigh by detection counts instead.
        v[i] = (static_cast<double>(e.count) * ev[i] + static_cast<double>(oldCount) * v[i]) /
               static_cast<double>(oldCount + e.count);
      }
    }
  }
  if (count >= 1) {
    r.x = static_cast<float>(v[0]);
    r.y = static_cast<float>(v[1]);
    r.width = static_cast<float>(v[2]);
    r.height = static_cast<float>(v[3]);
    r.roll = static_cast<float>(v[4]);
    r.pitch = static_cast<float>(v[5]);
    r.yaw = static_cast<float>(v[6]);
    r.count = Clamp32(count);
    r.meanScore = Clamp32(mean);
    r.score = score;
  } else {
    // No matches and no self: a count of 0 marks r for removal by the list version.
    r.count = 0;
  }
}

void PixDifTreeDetector::MergeOverlap(FaceResultList& list, FaceResultList& otherList, bool useSelf) {
  for (auto* n = list.First(); n != list.End(); n = n->next) MergeOverlap(n->payload, otherList, useSelf);
  // Drops entries left with a count below 1.
  for (auto* n = list.First(); n != list.End();) n = n->payload.count < 1 ? list.Remove(n) : n->next;
}

bool PixDifTreeDetector::IsExclusiveOverlap(const FaceDetectionResult& a, const FaceDetectionResult& b) {
  // True when e lies strictly outside the span from start to start + size, as the two factors then
  // have the same sign; all four edges of a must lie outside b's spans.
  auto outside = [](float e, float start, float size) { return (e - start) * (e - start - size) > 0.0f; };
  return outside(a.x, b.x, b.width) && outside(a.x + a.width, b.x, b.width) && outside(a.y, b.y, b.height) &&
         outside(a.y + a.height, b.y, b.height);
}

namespace {
bool InsideUnit(const FaceDetectionResult& d) {
  return d.x >= 0.0f && d.y >= 0.0f && d.x + d.width <= 1.0f && d.y + d.height <= 1.0f;
}
}  // namespace

bool PixDifTreeDetector::ExpandDetectionResult(const FaceDetectionResult& src, FaceDetectionResult& dst, float f) {
  // Scales the box by f about its centre: f 1.5, x 0.4 and width 0.2 give x 0.35 and width 0.3.
  // dst is always written; the result says whether it stays within the picture.
  dst = src;
  dst.x = src.x - (f - 1.0f) / 2.0f * src.width;
  dst.y = src.y - (f - 1.0f) / 2.0f * src.height;
  dst.width = src.width * f;
  dst.height = src.height * f;
  return InsideUnit(dst);
}

bool PixDifTreeDetector::ShiftDetectionResult(const FaceDetectionResult& src, FaceDetectionResult& dst, float fx,
                                              float fy) {
  dst = src;
  // Moves the box by fractions of its own size; as with expansion, dst is written even when it
  // leaves the picture.
  dst.x = src.x + fx * src.width;
  dst.y = src.y + fy * src.height;
  return InsideUnit(dst);
}

}  // namespace kfacecore_VA
