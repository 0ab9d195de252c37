/*
 * Scores an 8-bit window with tables of pixel-difference tests, and also builds multi-output
 * feature vectors from it. Each scalar learner's evaluate walks its node table and adds node
 * scores to a wrapping 32-bit sum that starts at start. Kinds with rejection return kRejectedScore
 * once the sum drops below a checked rejectBelow; otherwise the result is the sum plus bias.
 * Mirror-on learners run the same templates as their mirror-off twins but read the second offset
 * set of the shared records. FeatureEvaluator runs a VectorModel's stages in order and packs their
 * outputs one after another.
 */
#include "face/weak_learner.h"

namespace {

// 32-bit sums wrap as the target's adds do (no undefined overflow on wild tables).
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Pixels are 0..255, so d lies in -255..255 before it is compared with a sign-extended int16
// threshold.
inline int32_t Diff(const uint8_t* w, uint16_t a, uint16_t b) { return static_cast<int32_t>(w[a]) - w[b]; }

template <class Node, bool kMirrored>
struct LutPair {
  // The primary template reads a and b; only MirrorLutNode with kMirrored true swaps to ma and mb,
  // so the mirror-off kind reads a and b of the same record.
  static int32_t Of(const uint8_t* w, const Node& n) { return Diff(w, n.a, n.b); }
};
template <>
struct LutPair<MirrorLutNode, true> {
  static int32_t Of(const uint8_t* w, const MirrorLutNode& n) { return Diff(w, n.ma, n.mb); }
};

template <class Node>
int32_t LutSum(const Node& n, int32_t d) {
  // Two strict thresholds give up to three levels: with t1=-10, t2=20, s1=3, s2=5, d=-10 gives 0,
  // d=0 gives 3 and d=25 gives 8.
  return (d > n.t1 ? n.s1 : 0) + (d > n.t2 ? n.s2 : 0);
}

// Blocks of four with one rejection test after each block; the short last block of a
// table whose count is not a multiple of four is tested after its last node.
template <class Node, bool kMirrored>
int EvaluateLut(const Node* nodes, int32_t count, int bias, const uint8_t* w, int start) {
  int32_t acc = start;
  int32_t i = 0;
  // The loop runs only while a full block of four remains: with count=10, blocks start at 0 and 4,
  // i stops at 8, and nodes 8 and 9 form the tail.
  for (; i + 3 < count; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const Node& n = nodes[i + k];
      const int32_t d = LutPair<Node, kMirrored>::Of(w, n);
      acc = Add(acc, LutSum(n, d));
    }
    // Only the fourth node of a block supplies rejectBelow; the other three nodes' rejectBelow
    // fields are never read.
    if (acc < nodes[i + 3].rejectBelow) return kRejectedScore;
  }
  if (i < count) {
    for (int32_t k = i; k < count; ++k) {
      const Node& n = nodes[k];
      const int32_t d = LutPair<Node, kMirrored>::Of(w, n);
      acc = Add(acc, LutSum(n, d));
    }
    if (acc < nodes[count - 1].rejectBelow) return kRejectedScore;
  }
  // Bias is added only after every rejection test has passed.
  return Add(acc, bias);
}

template <class Node>
int EvaluateSignTable(const Node* nodes, int32_t count, int bias, const uint8_t* w, int start,
                      const uint16_t (Node::*pairs)[3][2]) {
  int32_t acc = start;
  for (int32_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    const uint16_t(&p)[3][2] = n.*pairs;
    // The three comparisons form a 3-bit code with the first pair as the high bit: true, false,
    // true gives 5.
    const int code = 4 * (Diff(w, p[0][0], p[0][1]) > n.t[0]) + 2 * (Diff(w, p[1][0], p[1][1]) > n.t[1]) +
                     (Diff(w, p[2][0], p[2][1]) > n.t[2]);
    // Bit code of signTable chooses the sign: set adds score, clear subtracts it.
    acc = ((n.signTable >> code) & 1) ? Add(acc, n.score) : Add(acc, -static_cast<int32_t>(n.score));
    if (acc < n.rejectBelow) return kRejectedScore;
  }
  return Add(acc, bias);
}

template <class Node>
int EvaluateGrid(const Node* nodes, int32_t count, int bias, const uint8_t* w, int start,
                 const uint16_t (Node::*pairs)[2][2]) {
  int32_t acc = start;
  for (int32_t i = 0; i < count; ++i) {
    const Node& n = nodes[i];
    const uint16_t(&p)[2][2] = n.*pairs;
    const int32_t d0 = Diff(w, p[0][0], p[0][1]), d1 = Diff(w, p[1][0], p[1][1]);
    // gi and gj each count the thresholds exceeded (0..2) and index a row-major 3x3 grid: d0 above
    // both and d1 above neither gives grid[6].
    const int gi = (d0 > n.t0a) + (d0 > n.t0b), gj = (d1 > n.t1a) + (d1 > n.t1b);
    acc = Add(acc, n.grid[3 * gi + gj]);
    if (acc < n.rejectBelow) return kRejectedScore;
  }
  return Add(acc, bias);
}

}  // namespace

// These sizes match the header's static_asserts, so a kind code can be turned into a record
// stride.
int NodeSizeOfKind(int32_t kind) {
  switch (kind) {
    case kLearnerStep: return 8;
    case kLearnerTwoStep: return 12;
    case kLearnerLut: return 16;
    case kLearnerMirrorOffLut:
    case kLearnerMirrorOnLut: return 20;
    case kLearnerSignTable: return 28;
    case kLearnerMirrorOffSignTable:
    case kLearnerMirrorOnSignTable: return 40;
    case kLearnerGrid: return 40;
    case kLearnerMirrorOffGrid:
    case kLearnerMirrorOnGrid: return 48;
    default: return 0;
  }
}

// Mirrored kinds count both offset sets, e.g. 12 for sign tables: two sets of three pairs.
int OffsetCountOfKind(int32_t kind) {
  switch (kind) {
    case kLearnerStep:
    case kLearnerTwoStep:
    case kLearnerLut: return 2;
    case kLearnerMirrorOffLut:
    case kLearnerMirrorOnLut: return 4;
    case kLearnerSignTable: return 6;
    case kLearnerMirrorOffSignTable:
    case kLearnerMirrorOnSignTable: return 12;
    case kLearnerGrid: return 4;
    case kLearnerMirrorOffGrid:
    case kLearnerMirrorOnGrid: return 8;
    default: return 0;
  }
}

// Kind 1.
int StepWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  // Kind 1 never rejects, and a node adds its score only when d strictly exceeds its threshold.
  const StepNode* n = table();
  int32_t acc = start;
  for (int32_t i = 0; i < count; ++i)
    if (Diff(w, n[i].a, n[i].b) > n[i].threshold) acc = Add(acc, n[i].score);
  return Add(acc, bias);
}

// Kind 2.
int TwoStepWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  const TwoStepNode* n = table();
  int32_t acc = start;
  for (int32_t i = 0; i < count; ++i) acc = Add(acc, LutSum(n[i], Diff(w, n[i].a, n[i].b)));
  return Add(acc, bias);
}

// Kinds 8, 11, 12.
int LutWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateLut<LutNode, false>(table(), count, bias, w, start);
}
int MirrorOffLutWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateLut<MirrorLutNode, false>(table(), count, bias, w, start);
}
int MirrorOnLutWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateLut<MirrorLutNode, true>(table(), count, bias, w, start);
}

// Kinds 28, 29, 30.
int SignTableWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateSignTable(table(), count, bias, w, start, &SignTableNode::pairs);
}
int MirrorOffSignTableWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateSignTable(table(), count, bias, w, start, &MirrorSignTableNode::pairs);
}
int MirrorOnSignTableWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateSignTable(table(), count, bias, w, start, &MirrorSignTableNode::mirrored);
}

// Kinds 34, 35, 36.
int GridWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateGrid(table(), count, bias, w, start, &GridNode::pairs);
}
int MirrorOffGridWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateGrid(table(), count, bias, w, start, &MirrorGridNode::pairs);
}
int MirrorOnGridWeakLearner::evaluate(int bias, const uint8_t* w, int start) const {
  return EvaluateGrid(table(), count, bias, w, start, &MirrorGridNode::mirrored);
}

// Vector learners.
SignVectorWeakLearner::~SignVectorWeakLearner() {
  if (ownsNodes) delete[] nodes;
}
void* SignVectorWeakLearner::node(int i) { return const_cast<SignVectorNode*>(nodes + i); }
void SignVectorWeakLearner::evaluate(int nodeCount, int outCount, const int* initial, const uint8_t* w,
                                     int* out) const {
  // Outputs are seeded from initial before any node runs.
  for (int j = 0; j < outCount; ++j) out[j] = initial[j];
  // One node's sign bits drive at most 64 outputs; the validator refuses wider stages.
  const int driven = outCount > 64 ? 64 : outCount;
  for (int i = 0; i < nodeCount; ++i) {
    const SignVectorNode& n = nodes[i];
    // A node whose test fails leaves every output unchanged.
    if (!(Diff(w, n.a, n.b) > n.threshold)) continue;
    for (int j = 0; j < driven; ++j)
      out[j] = ((n.signBits[j / 8] >> (j % 8)) & 1) ? Add(out[j], n.step) : Add(out[j], -static_cast<int32_t>(n.step));
  }
}

void DestroyVectorModel(VectorModel* model) {
  // A null model is accepted and ignored.
  if (model == nullptr) return;
  if (model->stages != nullptr) {
    for (int32_t i = 0; i < model->stageCount; ++i) {
      delete[] model->stages[i].initialValues;
      delete model->stages[i].learner;
    }
    delete[] model->stages;
  }
  delete[] model->name;
  delete model;
}

FeatureEvaluator::~FeatureEvaluator() {
  if (ownsModel) DestroyVectorModel(const_cast<VectorModel*>(model));
}

void FeatureEvaluator::setModel(const VectorModel* m) {
  // Any model this evaluator owned is freed first, and the new model is never owned, so its caller
  // must free it.
  if (ownsModel) DestroyVectorModel(const_cast<VectorModel*>(model));
  model = m;
  ownsModel = false;
}

void FeatureEvaluator::evaluate(const uint8_t* window, int* out) const {
  // With no model or no stages, out is left untouched.
  if (model == nullptr || model->stages == nullptr) return;
  for (int32_t i = 0; i < model->stageCount; ++i) {
    const VectorStage& s = model->stages[i];
    s.learner->evaluate(s.nodeCount, s.outputCount, s.initialValues, window, out);
    // Advancing out packs the stages contiguously, so out must hold the sum of all stages'
    // outputCount.
    out += s.outputCount;
  }
}
