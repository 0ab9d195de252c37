/*
 * Helpers for classifier models: a piecewise-linear score calibration that either borrows or owns
 * its point arrays, teardown of trees built at run time, and left-right mirroring of the pixel
 * offsets in a tree's weak-learner tables. Copying an owning calibration allocates fresh arrays,
 * copying a borrowing one shares the source's pointers, and only owning instances free anything.
 */
#include "face/classifier_model.h"

#include <cstring>

#include "platform/alloc.h"

// Leaves the object empty and borrowing, so a later Release or the destructor frees nothing twice.
void ScoreCalibration::Release() {
  if (owns) {
    delete[] xs;
    delete[] ys;
  }
  xs = ys = nullptr;
  count = 0;
  owns = false;
}

// Expects this object to hold nothing; when either allocation fails the result is empty rather
// than half-copied.
void ScoreCalibration::CopyFrom(const ScoreCalibration& other) {
  if (!other.owns) {
    count = other.count;
    xs = other.xs;
    ys = other.ys;
    owns = false;
    return;
  }
  float* nx = platform::NewArray<float>(other.count);
  float* ny = platform::NewArray<float>(other.count);
  if (nx == nullptr || ny == nullptr) {
    delete[] nx;
    delete[] ny;
    count = 0;
    xs = ys = nullptr;
    owns = false;
    return;
  }
  std::memcpy(nx, other.xs, sizeof(float) * other.count);
  std::memcpy(ny, other.ys, sizeof(float) * other.count);
  count = other.count;
  xs = nx;
  ys = ny;
  owns = true;
}

ScoreCalibration::ScoreCalibration(const ScoreCalibration& other) : count(0), xs(nullptr), ys(nullptr), owns(false) {
  CopyFrom(other);
}

ScoreCalibration& ScoreCalibration::operator=(const ScoreCalibration& other) {
  if (this != &other) {
    Release();
    CopyFrom(other);
  }
  return *this;
}

ScoreCalibration::~ScoreCalibration() { Release(); }

ScoreCalibration ScoreCalibration::Owning(uint32_t count, const float* xs, const float* ys) {
  // Setting owns on a borrowing view only routes the copy through the allocating path; it is
  // cleared before borrowed is destroyed so the caller's arrays are not freed.
  ScoreCalibration borrowed(count, xs, ys);
  borrowed.owns = true;  // makes the copy below allocate
  ScoreCalibration copy(borrowed);
  borrowed.owns = false;
  return copy;
}

// Clamps below the first point and above the last, and interpolates in the first segment whose
// right end reaches x: with xs {0, 10} and ys {0, 100}, x = 5 gives 50, x = -3 gives 0 and x = 20
// gives 100. Without points x passes unchanged.
float ScoreCalibration::map(float x) const {
  if (count == 0 || xs == nullptr || ys == nullptr) return x;
  if (x <= xs[0]) return ys[0];
  for (uint32_t i = 1; i < count; ++i)
    if (x <= xs[i]) return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
  return ys[count - 1];
}

void DestroyClassifierTree(ClassifierTree* tree) {
  if (tree == nullptr) return;
  if (tree->nodes != nullptr) {
    for (int32_t i = 0; i < tree->nodeCount; ++i) {
      delete[] tree->nodes[i].children;
      delete[] tree->nodes[i].childMargins;
    }
    delete[] tree->nodes;
    tree->nodes = nullptr;
  }
  if (tree->stages != nullptr) {
    for (int32_t i = 0; i < tree->nodeCount; ++i) delete tree->stages[i].learner;
    delete[] tree->stages;
    tree->stages = nullptr;
  }
  tree->nodeCount = 0;
}

// Side 4, offset 5: row 1, column 1, giving 4 + 2 = 6.
uint16_t MirrorPixelIndex(uint16_t offset, int side) {
  if (side < 1) return offset;
  const int row = offset / side, column = offset % side;
  return static_cast<uint16_t>(row * side + (side - 1 - column));
}

// An offset is a pixel index times four plus a channel c whose block is 2^c wide; side 4, offset 9
// is pixel 2, channel 1, width 2, and maps to pixel 0, so offset 1.
uint16_t MirrorPackedPixelIndex(uint16_t offset, int side) {
  if (side < 1) return offset;
  const int p = offset / 4, c = offset % 4;
  const int row = p / side, column = p % side;
  const int w = 1 << c;
  return static_cast<uint16_t>((row * side - w + side - column) * 4 + c);
}

void MirrorClassifierTree(ClassifierTree* tree) {
  if (tree == nullptr || tree->stages == nullptr || tree->nodeCount < 1) return;
  const int side = tree->stages[0].windowWidth;
  // Mirror-on stages share their twin's table: mirror each table once.
  const void* done[128];
  int doneCount = 0;
  for (int32_t s = 0; s < tree->nodeCount; ++s) {
    const LearnerStage& stage = tree->stages[s];
    WeakLearner* learner = stage.learner;
    const int offsets = OffsetCountOfKind(stage.learnerKind);
    if (learner == nullptr || offsets == 0 || learner->count < 1) continue;
    bool seen = false;
    for (int i = 0; i < doneCount; ++i) seen = seen || done[i] == learner->nodes;
    if (seen) continue;
    if (doneCount < 128) done[doneCount++] = learner->nodes;
    // Only nodes counted by both the stage and its table are rewritten; each node's leading
    // offsets 16-bit values are the pixel offsets.
    const int32_t count = stage.nodeCount < learner->count ? stage.nodeCount : learner->count;
    for (int32_t n = 0; n < count; ++n) {
      uint8_t* bytes = static_cast<uint8_t*>(learner->node(n));  // packed records: copy bytewise
      for (int k = 0; k < offsets; ++k) {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * k, sizeof(v));
        v = tree->packedFeatures ? MirrorPackedPixelIndex(v, side) : MirrorPixelIndex(v, side);
        std::memcpy(bytes + 2 * k, &v, sizeof(v));
      }
    }
  }
}
