/*
 * Implements the scan-window helpers and the detection model's tree search over a checked
 * DetectionDictionary. evaluate scores the root. It then repeatedly takes the lowest-scored
 * pending entry, scores all of that entry's children, filters them with childPasses against their
 * siblings, and inserts the survivors into a list kept in descending score order. The first leaf
 * taken ends the search. findLeafNode and leafThreshold read the same entries without searching.
 */
#include "compactface/detection_model.h"

#include <cmath>

#include "compactface/bytes.h"

namespace compactface {

int32_t SaturatingFloatToInt(double v) {
  // NaN is tested first because every comparison with it is false and it would otherwise reach the
  // cast. The bounds are compared in double, so 3e9 saturates instead of overflowing the
  // conversion.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void KFaceWindowModel::buildFourChannelImage(const uint8_t* src, int W, int H, int srcStride,
                                             uint8_t* dst, int dstStride) const {
  auto at = [&](int x, int y, int k) -> uint8_t& { return dst[int64_t(y) * dstStride + 4 * x + k]; };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) at(x, y, 0) = src[int64_t(y) * srcStride + x];
  }
  // Byte k reads byte k - 1 at offset o = 2^(k-1), and only where that byte was written,
  // so its range shrinks by 2o - 1 pixels: W - 1, W - 3, W - 7.
  for (int k = 1; k < 4; ++k) {
    const int o = 1 << (k - 1);
    for (int y = 0; y < H - (2 * o - 1); ++y) {
      for (int x = 0; x < W - (2 * o - 1); ++x) {
        at(x, y, k) = uint8_t((at(x, y, k - 1) + at(x + o, y, k - 1) + at(x, y + o, k - 1) +
                               at(x + o, y + o, k - 1)) >> 2);
      }
    }
  }
}

float KFaceDetectionModel::toScore(int32_t raw) const {
  return float(raw) / float(d_->scoreScale);
}

int32_t KFaceDetectionModel::toRaw(float score) const {
  // Adding 0.5 before truncation rounds non-negative products to nearest (scale 256, score 0.01:
  // 2.56 + 0.5 gives 3) but moves negative ones up (-2.56 + 0.5 gives -2).
  return SaturatingFloatToInt(float(d_->scoreScale) * score + 0.5f);
}

int KFaceDetectionModel::findLeafNode(int poseId) const {
  for (int e = 0; e < d_->nodeCount; ++e) {
    if (d_->entries[e].childCount == 0 && d_->entries[e].poseId == poseId) return d_->entries[e].node;
  }
  return -1;
}

int32_t KFaceDetectionModel::leafThreshold(int poseId) const {
  const int node = findLeafNode(poseId);
  // A pose id with no leaf yields 0.
  return node < 0 ? 0 : d_->nodes[node].FinalThreshold();
}

bool KFaceDetectionModel::childPasses(int c, int32_t margin, const int32_t* scores) const {
  const int32_t s = scores[c];
  if (s == kRejected) return false;
  const StageEntry& parent = d_->entries[d_->entries[c].parent];
  for (int i = 0; i < parent.childCount; ++i) {
    const int32_t j = LoadI32(parent.children + 4 * i);
    if (j == c || scores[j] == kRejected) continue;
    // The difference is taken in 64 bits so extreme scores cannot overflow. With margin -10, s =
    // 90 against a sibling at 100 gives -10, which is not below -10, so c passes.
    if (int64_t(s) - scores[j] < margin) return false;
  }
  return true;
}

void KFaceDetectionModel::evaluate(const uint8_t* window, int32_t* score, int32_t* poseId) const {
  int32_t scores[kMaxStageEntries];
  int32_t pending[kMaxStageEntries];
  int pendingCount = 0;
  // The root starts from an accumulator of 0. A rejected root leaves the list empty, and the call
  // reports kRejected and -1.
  scores[0] = d_->nodes[d_->entries[0].node].Evaluate(window, 0);
  if (scores[0] != kRejected) pending[pendingCount++] = 0;
  while (pendingCount > 0) {
    const int e = pending[--pendingCount];
    const StageEntry& entry = d_->entries[e];
    if (entry.childCount == 0) {
      *score = scores[e];
      *poseId = entry.poseId;
      return;
    }
    if (entry.childCount < 0) continue;
    // Every child is scored before any is filtered, because childPasses reads the scores of all
    // siblings.
    for (int i = 0; i < entry.childCount; ++i) {
      const int32_t c = LoadI32(entry.children + 4 * i);
      // A restart child evaluates from 0 instead of continuing its parent's score.
      const int32_t acc = d_->entries[c].restart ? 0 : scores[e];
      scores[c] = d_->nodes[d_->entries[c].node].Evaluate(window, acc);
    }
    for (int i = 0; i < entry.childCount; ++i) {
      const int32_t c = LoadI32(entry.children + 4 * i);
      if (!childPasses(c, LoadI32(entry.margins + 4 * i), scores)) continue;
      // Keep the list from the highest to the lowest score; a new entry goes in front
      // of the first one whose score is less than or equal to its own.
      int at = 0;
      while (at < pendingCount && scores[pending[at]] > scores[c]) ++at;
      for (int k = pendingCount; k > at; --k) pending[k] = pending[k - 1];
      pending[at] = c;
      ++pendingCount;
    }
  }
  *score = kRejected;
  *poseId = -1;
}

}  // namespace compactface
