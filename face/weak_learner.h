// Weak learners: tables of pixel-difference tests evaluated on an 8-bit window.
//
// A node addresses the window by 16-bit byte offsets; d = window[a] - window[b] is
// compared (strictly, signed) with sign-extended 16-bit thresholds, and signed 16-bit
// scores are added to a 32-bit running sum that starts at `start`. A non-rejected
// window returns sum + bias; the bias takes no part in the rejection tests. A
// rejected window returns kRejectedScore. Node records are packed little-endian.
//
// Lut kinds (8, 11, 12) test for rejection once per block of four nodes, against the
// fourth node's rejectBelow. A table whose node count is not a multiple of four ends
// with a short block, tested after its last node against that node's rejectBelow, so
// every node is read and finalThreshold() names a threshold that was really applied.
#pragma once

#include <cstdint>

constexpr int32_t kRejectedScore = INT32_MIN;

#pragma pack(push, 1)
struct StepNode {  // kind 1
  uint16_t a, b;
  int16_t score;
  int16_t threshold;
};
struct TwoStepNode {  // kind 2
  uint16_t a, b;
  int16_t s1, s2, t1, t2;
};
struct LutNode {  // kind 8
  uint16_t a, b;
  int16_t s1, s2, t1, t2;
  int32_t rejectBelow;
};
struct MirrorLutNode {  // kinds 11, 12
  uint16_t a, b;
  uint16_t ma, mb;
  int16_t s1, s2, t1, t2;
  int32_t rejectBelow;
};
struct SignTableNode {  // kind 28
  uint16_t pairs[3][2];
  int16_t t[3];
  uint8_t signTable;
  uint8_t pad0;
  int16_t score;
  uint8_t pad1[2];
  int32_t rejectBelow;
};
struct MirrorSignTableNode {  // kinds 29, 30
  uint16_t pairs[3][2];
  uint16_t mirrored[3][2];
  int16_t t[3];
  uint8_t signTable;
  uint8_t pad0;
  int16_t score;
  uint8_t pad1[2];
  int32_t rejectBelow;
};
struct GridNode {  // kind 34
  uint16_t pairs[2][2];
  int16_t t0a, t0b, t1a, t1b;
  int16_t grid[9];
  uint8_t pad[2];
  int32_t rejectBelow;
};
struct MirrorGridNode {  // kinds 35, 36
  uint16_t pairs[2][2];
  uint16_t mirrored[2][2];
  int16_t t0a, t0b, t1a, t1b;
  int16_t grid[9];
  uint8_t pad[2];
  int32_t rejectBelow;
};
struct SignVectorNode {
  uint16_t a, b;
  int16_t step;
  int16_t threshold;
  uint8_t signBits[8];  // output j: bit (j % 8) of byte j / 8
};
#pragma pack(pop)

static_assert(sizeof(StepNode) == 8, "kind 1 node");
static_assert(sizeof(TwoStepNode) == 12, "kind 2 node");
static_assert(sizeof(LutNode) == 16, "kind 8 node");
static_assert(sizeof(MirrorLutNode) == 20, "kinds 11, 12 node");
static_assert(sizeof(SignTableNode) == 28, "kind 28 node");
static_assert(sizeof(MirrorSignTableNode) == 40, "kinds 29, 30 node");
static_assert(sizeof(GridNode) == 40, "kind 34 node");
static_assert(sizeof(MirrorGridNode) == 48, "kinds 35, 36 node");
static_assert(sizeof(SignVectorNode) == 16, "sign vector node");

// Learner kind codes as a model's stage records them.
enum : int32_t {
  kLearnerStep = 1,
  kLearnerTwoStep = 2,
  kLearnerLut = 8,
  kLearnerMirrorOffLut = 11,
  kLearnerMirrorOnLut = 12,
  kLearnerSignTable = 28,
  kLearnerMirrorOffSignTable = 29,
  kLearnerMirrorOnSignTable = 30,
  kLearnerGrid = 34,
  kLearnerMirrorOffGrid = 35,
  kLearnerMirrorOnGrid = 36,
};

// Node record size of a kind; 0 for an unknown kind.
int NodeSizeOfKind(int32_t kind);
// Number of u16 byte offsets at the front of a node of this kind.
int OffsetCountOfKind(int32_t kind);

class WeakLearner {
 public:
  WeakLearner(const void* nodes, int32_t count, bool ownsNodes) : nodes(nodes), count(count), ownsNodes(ownsNodes) {}
  virtual ~WeakLearner() {}
  virtual int evaluate(int bias, const uint8_t* window, int start) const = 0;
  // Writable so that the mirroring utility can rewrite a run-time table in place.
  virtual void* node(int i) = 0;
  virtual int hasRejection() const = 0;
  virtual int finalThreshold() const = 0;

  const void* nodes;
  int32_t count;
  bool ownsNodes;
};

// A learner over a table of Node records: frees the table when it owns it, hands out
// its nodes, and (with kRejects) reports the last node's rejection threshold.
template <class Node, bool kRejects>
class TableWeakLearner : public WeakLearner {
 public:
  TableWeakLearner(const Node* table, int32_t count, bool owns) : WeakLearner(table, count, owns) {}
  ~TableWeakLearner() override {
    if (ownsNodes) delete[] table();
  }
  void* node(int i) override { return const_cast<Node*>(table() + i); }
  int hasRejection() const override { return kRejects ? 1 : 0; }
  int finalThreshold() const override {
    if constexpr (kRejects) {
      return count > 0 ? table()[count - 1].rejectBelow : 0;
    } else {
      return 0;
    }
  }

 protected:
  const Node* table() const { return static_cast<const Node*>(nodes); }
};

class StepWeakLearner : public TableWeakLearner<StepNode, false> {
 public:
  using TableWeakLearner::TableWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class TwoStepWeakLearner : public TableWeakLearner<TwoStepNode, false> {
 public:
  using TableWeakLearner::TableWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class LutWeakLearner : public TableWeakLearner<LutNode, true> {
 public:
  using TableWeakLearner::TableWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class MirrorLutWeakLearner : public TableWeakLearner<MirrorLutNode, true> {
 public:
  using TableWeakLearner::TableWeakLearner;
};

class MirrorOffLutWeakLearner : public MirrorLutWeakLearner {
 public:
  using MirrorLutWeakLearner::MirrorLutWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

// Shares the table of its mirror-off twin and never frees it.
class MirrorOnLutWeakLearner : public MirrorLutWeakLearner {
 public:
  MirrorOnLutWeakLearner(const MirrorLutNode* table, int32_t count) : MirrorLutWeakLearner(table, count, false) {}
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class SignTableWeakLearner : public TableWeakLearner<SignTableNode, true> {
 public:
  using TableWeakLearner::TableWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class MirrorSignTableWeakLearner : public TableWeakLearner<MirrorSignTableNode, true> {
 public:
  using TableWeakLearner::TableWeakLearner;
};

class MirrorOffSignTableWeakLearner : public MirrorSignTableWeakLearner {
 public:
  using MirrorSignTableWeakLearner::MirrorSignTableWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class MirrorOnSignTableWeakLearner : public MirrorSignTableWeakLearner {
 public:
  MirrorOnSignTableWeakLearner(const MirrorSignTableNode* table, int32_t count)
      : MirrorSignTableWeakLearner(table, count, false) {}
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class GridWeakLearner : public TableWeakLearner<GridNode, true> {
 public:
  using TableWeakLearner::TableWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class MirrorGridWeakLearner : public TableWeakLearner<MirrorGridNode, true> {
 public:
  using TableWeakLearner::TableWeakLearner;
};

class MirrorOffGridWeakLearner : public MirrorGridWeakLearner {
 public:
  using MirrorGridWeakLearner::MirrorGridWeakLearner;
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

class MirrorOnGridWeakLearner : public MirrorGridWeakLearner {
 public:
  MirrorOnGridWeakLearner(const MirrorGridNode* table, int32_t count) : MirrorGridWeakLearner(table, count, false) {}
  int evaluate(int bias, const uint8_t* window, int start) const override;
};

// Multi-output learners: a whole vector of integer outputs at once.
class VectorWeakLearner {
 public:
  virtual ~VectorWeakLearner() {}
  virtual void evaluate(int nodeCount, int outCount, const int* initial, const uint8_t* window, int* out) const = 0;
  virtual void* node(int i) = 0;
  virtual int hasRejection() const { return 0; }
  virtual int value(int) const { return 0; }
};

// At most 64 outputs per node.
class SignVectorWeakLearner : public VectorWeakLearner {
 public:
  SignVectorWeakLearner(const SignVectorNode* table, bool owns) : nodes(table), ownsNodes(owns) {}
  ~SignVectorWeakLearner() override;
  void evaluate(int nodeCount, int outCount, const int* initial, const uint8_t* window, int* out) const override;
  void* node(int i) override;

  const SignVectorNode* nodes;
  bool ownsNodes;
};

struct VectorStage {
  int32_t kind;
  int32_t windowHeight;
  int32_t windowWidth;
  int32_t nodeCount;
  int32_t outputCount;
  VectorWeakLearner* learner;
  const int32_t* initialValues;
};

struct VectorModel {
  VectorStage* stages;
  const char* name;
  int32_t scale;
  int32_t reserved;
  int32_t stageCount;
  int32_t totalOutputs;
};

// Frees an owned (run-time) vector model: initial values, learners, stages, name.
void DestroyVectorModel(VectorModel* model);

class FeatureEvaluator {
 public:
  FeatureEvaluator() : model(nullptr), ownsModel(false) {}
  ~FeatureEvaluator();
  FeatureEvaluator(const FeatureEvaluator&) = delete;
  FeatureEvaluator& operator=(const FeatureEvaluator&) = delete;
  void setModel(const VectorModel* m);
  // Writes totalOutputs values: the stages' outputs one after another.
  void evaluate(const uint8_t* window, int* out) const;

  const VectorModel* model;
  bool ownsModel;
};
