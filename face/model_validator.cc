/*
 * Implements the model checks. ModelCheck keeps the message of the first failed rule, and each
 * validator returns false at that rule and true otherwise. ValidateClassifierTree checks the
 * tree-wide fields, then each node's links, then that every node is listed by its parent and
 * reaches the root, then each stage's learner, counts and offsets. The attribute-model and
 * part-search validators run ValidateClassifierTree on every embedded tree with mirror twins
 * required, then check their own ranges. The vector, calibration and shape validators check only
 * counts, pointers, ordering and window bounds.
 */
#include "face/model_validator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <typeinfo>

// Only the first failure is formatted, because ok is already false on later calls; vsnprintf
// truncates the message to the 192-byte buffer. Returning false lets callers write return
// check->Fail(...).
bool ModelCheck::Fail(const char* format, ...) {
  if (ok) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
  }
  ok = false;
  return false;
}

namespace {

// dynamic_cast also accepts a class derived from the named type. An unknown kind never matches.
bool LearnerMatchesKind(const WeakLearner* l, int32_t kind) {
  switch (kind) {
    case kLearnerStep: return dynamic_cast<const StepWeakLearner*>(l) != nullptr;
    case kLearnerTwoStep: return dynamic_cast<const TwoStepWeakLearner*>(l) != nullptr;
    case kLearnerLut: return dynamic_cast<const LutWeakLearner*>(l) != nullptr;
    case kLearnerMirrorOffLut: return dynamic_cast<const MirrorOffLutWeakLearner*>(l) != nullptr;
    case kLearnerMirrorOnLut: return dynamic_cast<const MirrorOnLutWeakLearner*>(l) != nullptr;
    case kLearnerSignTable: return dynamic_cast<const SignTableWeakLearner*>(l) != nullptr;
    case kLearnerMirrorOffSignTable: return dynamic_cast<const MirrorOffSignTableWeakLearner*>(l) != nullptr;
    case kLearnerMirrorOnSignTable: return dynamic_cast<const MirrorOnSignTableWeakLearner*>(l) != nullptr;
    case kLearnerGrid: return dynamic_cast<const GridWeakLearner*>(l) != nullptr;
    case kLearnerMirrorOffGrid: return dynamic_cast<const MirrorOffGridWeakLearner*>(l) != nullptr;
    case kLearnerMirrorOnGrid: return dynamic_cast<const MirrorOnGridWeakLearner*>(l) != nullptr;
    default: return false;
  }
}

// Unpacked offsets are pixel indices inside side by side. A packed offset is 4 times the pixel
// index plus the channel c, and channel c is readable only where both row and column are at most
// side - 2^c. For example, with side 24, offset 285 gives pixel 71 and channel 1, so row 2 and
// column 23; the reach is 22, so the offset is rejected.
bool OffsetReadable(uint16_t offset, int side, bool packed) {
  if (!packed) return offset < side * side;
  const int p = offset / 4, c = offset % 4;
  const int row = p / side, column = p % side;
  const int reach = side - (1 << c);
  return row < side && row <= reach && column <= reach;
}

uint16_t Mirror(uint16_t offset, int side, bool packed) {
  return packed ? MirrorPackedPixelIndex(offset, side) : MirrorPixelIndex(offset, side);
}

}  // namespace

bool ValidateClassifierTree(const ClassifierTree& tree, bool requireMirrorTwins, ModelCheck* check) {
  const int32_t n = tree.nodeCount;
  // The upper bound is the walk's fixed array size, kMaxTreeNodes.
  if (n < 1 || n > kMaxTreeNodes) return check->Fail("tree has %d nodes (1 to %d allowed)", n, kMaxTreeNodes);
  if (tree.nodes == nullptr || tree.stages == nullptr) return check->Fail("tree without node or stage array");
  if (tree.scoreScale <= 0) return check->Fail("score scale %d", tree.scoreScale);
  if (tree.packedFeatures != 0 && tree.packedFeatures != 1) return check->Fail("packed flag %d", tree.packedFeatures);
  const bool packed = tree.packedFeatures != 0;
  // Stage 0's width fixes the side for the whole tree; the stage loop then requires every stage to
  // match it. Reading stages[0] is in bounds because n is at least 1 and the array is non-null.
  const int side = tree.stages[0].windowWidth;
  const int bytesPerPixel = packed ? 4 : 1;
  // Offsets are 16-bit, so the window in bytes must fit in 65536. Packed side 128 gives 128 * 128
  // * 4 = 65536 and passes, while 129 fails. The 64-bit product cannot overflow.
  if (side < 1 || static_cast<int64_t>(side) * side * bytesPerPixel > 65536)
    return check->Fail("window side %d does not fit 16-bit offsets", side);

  for (int32_t i = 0; i < n; ++i) {
    const ClassifierTreeNode& node = tree.nodes[i];
    if (node.index != i) return check->Fail("node %d records index %d", i, node.index);
    if (i == 0 && node.parent != -1) return check->Fail("root names parent %d", node.parent);
    if (i > 0 && (node.parent < 0 || node.parent >= n || node.parent == i))
      return check->Fail("node %d names parent %d", i, node.parent);
    // A node can have at most n - 1 children, since neither itself nor the root may be one.
    if (node.childCount < 0 || node.childCount >= n) return check->Fail("node %d has %d children", i, node.childCount);
    if (node.childCount > 0 && (node.children == nullptr || node.childMargins == nullptr))
      return check->Fail("node %d has no child or margin array", i);
    if (node.restartScore > 1) return check->Fail("node %d restart flag %d", i, node.restartScore);
    for (int32_t k = 0; k < node.childCount; ++k) {
      const int32_t c = node.children[k];
      // c <= 0 rejects the root as a child.
      if (c <= 0 || c >= n) return check->Fail("node %d links child %d outside the tree", i, c);
      if (tree.nodes[c].parent != i) return check->Fail("node %d links child %d whose parent is %d", i, c, tree.nodes[c].parent);
      for (int32_t j = 0; j < k; ++j)
        if (node.children[j] == c) return check->Fail("node %d links child %d twice", i, c);
    }
    // Only leaves need a pose in range; the poses of inner nodes are not checked.
    if (node.childCount == 0 && (node.poseId < 1 || node.poseId > 75))
      return check->Fail("leaf %d names pose %d (1 to 75 allowed)", i, node.poseId);
  }
  // Every non-root node is listed by its parent, and following parents reaches the root.
  for (int32_t i = 1; i < n; ++i) {
    // The parent index was range-checked in the first loop, so this indexing stays inside the
    // array.
    const ClassifierTreeNode& parent = tree.nodes[tree.nodes[i].parent];
    bool listed = false;
    for (int32_t k = 0; k < parent.childCount; ++k) listed = listed || parent.children[k] == i;
    if (!listed) return check->Fail("node %d is not a child of its parent %d", i, tree.nodes[i].parent);
    // The walk stops after more than n steps. A cycle that does not pass through the root never
    // reaches 0, so p stays nonzero and is reported.
    int32_t p = i, steps = 0;
    while (p != 0 && steps <= n) {
      p = tree.nodes[p].parent;
      ++steps;
    }
    if (p != 0) return check->Fail("node %d is in a cycle", i);
  }

  for (int32_t i = 0; i < n; ++i) {
    const LearnerStage& stage = tree.stages[i];
    if (stage.learner == nullptr) return check->Fail("stage %d has no learner", i);
    if (!LearnerMatchesKind(stage.learner, stage.learnerKind))
      return check->Fail("stage %d learner is not of kind %d", i, stage.learnerKind);
    if (stage.windowWidth != side || stage.windowHeight != side)
      return check->Fail("stage %d window %dx%d differs from %dx%d", i, stage.windowWidth, stage.windowHeight, side, side);
    if (stage.nodeCount < 0 || stage.nodeCount != stage.learner->count)
      return check->Fail("stage %d counts %d nodes, its learner %d", i, stage.nodeCount, stage.learner->count);
    if (stage.nodeCount > 0 && stage.learner->nodes == nullptr) return check->Fail("stage %d has no node table", i);
    // The first offsets 16-bit fields of each node record are taken as its pixel offsets.
    // OffsetCountOfKind must not exceed the 12 values the buffer holds.
    const int offsets = OffsetCountOfKind(stage.learnerKind);
    const bool mirrorKind = stage.learnerKind == kLearnerMirrorOffLut || stage.learnerKind == kLearnerMirrorOnLut ||
                            stage.learnerKind == kLearnerMirrorOffSignTable ||
                            stage.learnerKind == kLearnerMirrorOnSignTable ||
                            stage.learnerKind == kLearnerMirrorOffGrid || stage.learnerKind == kLearnerMirrorOnGrid;
    for (int32_t k = 0; k < stage.nodeCount; ++k) {
      const uint8_t* bytes = static_cast<const uint8_t*>(stage.learner->node(k));
      uint16_t values[12];
      // memcpy reads the fields from a byte pointer without depending on their alignment.
      std::memcpy(values, bytes, sizeof(uint16_t) * offsets);
      for (int j = 0; j < offsets; ++j)
        if (!OffsetReadable(values[j], side, packed))
          return check->Fail("stage %d node %d reads offset %u outside the written window", i, k, values[j]);
      // Mirror kinds keep plain offsets in the first half and mirrored offsets in the second half.
      // With 4 offsets, values[2] must equal Mirror(values[0]) and values[3] must equal
      // Mirror(values[1]).
      if (requireMirrorTwins && mirrorKind) {
        const int half = offsets / 2;
        for (int j = 0; j < half; ++j)
          if (values[half + j] != Mirror(values[j], side, packed))
            return check->Fail("stage %d node %d: mirrored offset %u is not the mirror of %u", i, k, values[half + j],
                               values[j]);
      }
    }
  }
  return true;
}

bool ValidateCalibration(const ScoreCalibration& calibration, ModelCheck* check) {
  // An empty calibration is accepted without any point arrays.
  if (calibration.count == 0) return true;
  if (calibration.xs == nullptr || calibration.ys == nullptr) return check->Fail("calibration without points");
  // Inputs must rise strictly; an equal pair or a NaN fails because the comparison is false. The
  // ys values are not checked beyond being non-null.
  for (uint32_t i = 1; i < calibration.count; ++i)
    if (!(calibration.xs[i] > calibration.xs[i - 1])) return check->Fail("calibration inputs not increasing at %u", i);
  return true;
}

bool ValidateVectorModel(const VectorModel& model, ModelCheck* check) {
  if (model.stageCount < 0 || (model.stageCount > 0 && model.stages == nullptr))
    return check->Fail("vector model with %d stages", model.stageCount);
  int64_t total = 0;
  for (int32_t i = 0; i < model.stageCount; ++i) {
    const VectorStage& s = model.stages[i];
    if (s.outputCount < 0 || s.outputCount > 64)
      return check->Fail("vector stage %d has %d outputs (at most 64)", i, s.outputCount);
    if (s.nodeCount < 0 || s.learner == nullptr || (s.outputCount > 0 && s.initialValues == nullptr))
      return check->Fail("vector stage %d is incomplete", i);
    // Only a SignVectorWeakLearner is accepted as a vector stage's learner.
    const SignVectorWeakLearner* l = dynamic_cast<const SignVectorWeakLearner*>(s.learner);
    if (l == nullptr || (s.nodeCount > 0 && l->nodes == nullptr)) return check->Fail("vector stage %d learner", i);
    // Each node's a and b are pixel indices, compared against the window's pixel count, which is
    // capped at 65536.
    const int64_t pixels = static_cast<int64_t>(s.windowWidth) * s.windowHeight;
    if (s.windowWidth < 1 || s.windowHeight < 1 || pixels > 65536) return check->Fail("vector stage %d window", i);
    for (int32_t k = 0; k < s.nodeCount; ++k)
      if (l->nodes[k].a >= pixels || l->nodes[k].b >= pixels)
        return check->Fail("vector stage %d node %d reads outside the window", i, k);
    total += s.outputCount;
  }
  // The stage outputs must add up exactly to the model's declared total.
  if (total != model.totalOutputs) return check->Fail("vector model totals %d, stages give %lld", model.totalOutputs, static_cast<long long>(total));
  return true;
}

bool ValidateMultiViewModel(const MultiViewModel& model, ModelCheck* check) {
  if (model.viewCount < 1 || model.views == nullptr) return check->Fail("attribute model without views");
  for (int32_t v = 0; v < model.viewCount; ++v) {
    const AttributeViewModel& view = model.views[v];
    // Inner failures have already recorded their message, so this returns false without calling
    // Fail again.
    if (!ValidateClassifierTree(view.tree, true, check) || !ValidateCalibration(view.calibration, check)) return false;
    if (view.tree.stages[0].windowWidth != view.windowWidth) return check->Fail("view %d window differs from its tree", v);
    // View ranges must be strictly non-empty, and NaN bounds fail. Part entries below also accept
    // equal bounds.
    if (!(view.yawMin < view.yawMax) || !(view.pitchMin < view.pitchMax)) return check->Fail("view %d ranges", v);
  }
  return true;
}

bool ValidatePartSearchModel(const PartSearchModel& model, ModelCheck* check) {
  if (model.entryCount < 1 || model.entries == nullptr) return check->Fail("part search without entries");
  if (model.boundaryCount < 0 || (model.boundaryCount > 0 && model.boundaries == nullptr))
    return check->Fail("part search boundaries");
  for (int32_t i = 0; i < model.entryCount; ++i) {
    const PartDetectorEntry& e = model.entries[i];
    if (!ValidateClassifierTree(e.model, true, check)) return false;
    // Part ids must lie in 1 to 62.
    if (e.partId < 1 || e.partId > 62) return check->Fail("entry %d part id %d", i, e.partId);
    if (!(e.yawMin <= e.yawMax) || !(e.pitchMin <= e.pitchMax)) return check->Fail("entry %d ranges", i);
  }
  return true;
}

bool ValidateShapeModel(const APSDShapeModel& model, ModelCheck* check) {
  if (model.modeCount < 1 || model.pointCount < 1 || model.basis == nullptr || model.meanShape == nullptr ||
      model.eigenvalues == nullptr)
    return check->Fail("shape model incomplete");
  // Eigenvalues must not increase from one mode to the next, though equal neighbours pass. Only
  // the first modeCount values are read.
  for (int32_t i = 1; i < model.modeCount; ++i)
    if (model.eigenvalues[i] > model.eigenvalues[i - 1]) return check->Fail("eigenvalues not descending at %d", i);
  return true;
}
