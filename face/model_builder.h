// Assembles classifier trees at run time from node tables: hand-made test models,
// trees decoded by the fuzz target, models a trainer builds before emitting them.
// The engine itself only reads compiled-in trees. A built tree owns its arrays and
// learners and is freed with DestroyClassifierTree.
#pragma once

#include <cstring>
#include <new>
#include <vector>

#include "face/classifier_model.h"

// Collects the nodes of one classifier tree in a pending list and then turns that list into a
// ClassifierTree. Add copies the caller's node table into a new array and wraps it in a learner
// chosen by kind; AddMirrorOn builds a mirror-on learner from the table of a node that was added
// earlier. The index each call returns is the node's position in the pending list, and later calls
// pass it as parent or twin. Child lists are never declared: Build derives them from the parent
// links. The builder owns the pending learners until Build hands them to the tree and empties the
// list.
class TreeBuilder {
 public:
  TreeBuilder(int side, bool packed, int scoreScale, int defaultThreshold)
      : side_(side), packed_(packed), scoreScale_(scoreScale), defaultThreshold_(defaultThreshold) {}
  // Build nulls and clears every entry it hands over, so this loop deletes only learners that were
  // never built into a tree.
  ~TreeBuilder() {
    for (Pending& p : nodes_) delete p.learner;
  }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Adds a node with its own table; returns its index. margin is the node's entry
  // in its parent's margin list.
  template <class Node>
  int Add(int parent, int poseId, int kind, const std::vector<Node>& table, int margin = 0, bool restart = false,
          int bias = 0) {
    // At least one element is allocated, so an empty table still gives the learner a non-null
    // array while its count stays 0.
    Node* copy = new (std::nothrow) Node[table.size() ? table.size() : 1];
    if (copy == nullptr) return -1;
    // The copy is bytewise, so Node must be trivially copyable.
    if (!table.empty()) std::memcpy(static_cast<void*>(copy), table.data(), sizeof(Node) * table.size());
    WeakLearner* learner = MakeLearner(kind, copy, static_cast<int>(table.size()));
    // An unknown kind or a failed allocation frees the copy and returns -1 without pushing
    // anything, so the indices of later nodes do not shift.
    if (learner == nullptr) {
      delete[] copy;
      return -1;
    }
    return Push(parent, poseId, kind, learner, margin, restart, bias);
  }

  // Adds a mirror-on node (kind 12, 30 or 36) over the table of mirror-off node twin.
  int AddMirrorOn(int parent, int poseId, int kind, int twin, int margin = 0, bool restart = false, int bias = 0) {
    // twin must be an index that has already been returned. Its table is cast to the mirror node
    // type that matches kind, so the caller must pair kind 12 with an 11 node, 30 with 29, and 36
    // with 35.
    if (twin < 0 || twin >= static_cast<int>(nodes_.size())) return -1;
    const WeakLearner* t = nodes_[twin].learner;
    WeakLearner* learner = nullptr;
    if (kind == 12)
      learner = new (std::nothrow) MirrorOnLutWeakLearner(static_cast<const MirrorLutNode*>(t->nodes), t->count);
    else if (kind == 30)
      learner = new (std::nothrow) MirrorOnSignTableWeakLearner(static_cast<const MirrorSignTableNode*>(t->nodes), t->count);
    else if (kind == 36)
      learner = new (std::nothrow) MirrorOnGridWeakLearner(static_cast<const MirrorGridNode*>(t->nodes), t->count);
    // Any other kind leaves learner null, and the call returns -1.
    if (learner == nullptr) return -1;
    return Push(parent, poseId, kind, learner, margin, restart, bias);
  }

  // Moves everything into out (which then owns it). False when out of memory.
  bool Build(ClassifierTree* out) {
    const int n = static_cast<int>(nodes_.size());
    // The arrays are value-initialised and hold at least one element, so an empty builder still
    // yields non-null arrays in a tree with nodeCount 0.
    ClassifierTreeNode* nodes = new (std::nothrow) ClassifierTreeNode[n ? n : 1]();
    LearnerStage* stages = new (std::nothrow) LearnerStage[n ? n : 1]();
    if (nodes == nullptr || stages == nullptr) {
      delete[] nodes;
      delete[] stages;
      return false;
    }
    // The children of node i are every pending node whose parent is i, in the order they were
    // added. For example, Add(-1, ...) returns 0, then Add(0, ..., margin 5) returns 1 and Add(0,
    // ..., margin 7) returns 2; node 0 then gets children {1, 2} with margins {5, 7}. A parent of
    // -1 matches no node.
    for (int i = 0; i < n; ++i) {
      std::vector<int> children, margins;
      for (int k = 0; k < n; ++k)
        if (nodes_[k].parent == i) {
          children.push_back(k);
          margins.push_back(nodes_[k].margin);
        }
      int32_t* c = nullptr;
      int32_t* m = nullptr;
      if (!children.empty()) {
        // These allocations use plain new, which throws rather than returning null. Leaves keep
        // null child and margin arrays.
        c = new int32_t[children.size()];
        m = new int32_t[children.size()];
        for (size_t k = 0; k < children.size(); ++k) {
          c[k] = children[k];
          m[k] = margins[k];
        }
      }
      nodes[i] = ClassifierTreeNode{i, nodes_[i].pose, nodes_[i].parent, static_cast<int32_t>(children.size()), c, m,
                                    static_cast<uint8_t>(nodes_[i].restart ? 1 : 0)};
      // Every stage uses side_ for both window width and height, and takes its node count from the
      // learner.
      stages[i] = LearnerStage{nodes_[i].kind, side_, side_, nodes_[i].learner->count, nodes_[i].learner, nodes_[i].bias};
      // Nulling the pointer passes ownership to the tree, so the destructor cannot free a learner
      // the tree still uses.
      nodes_[i].learner = nullptr;
    }
    *out = ClassifierTree{n, nodes, stages, scoreScale_, defaultThreshold_, packed_ ? 1 : 0};
    nodes_.clear();
    return true;
  }

  // Maps the plain and mirror-off kinds to learner types and returns null for anything else,
  // including the mirror-on kinds 12, 30 and 36, which have to go through AddMirrorOn. The Node
  // type is not checked against kind; the table is reinterpreted as the kind's node type.
  template <class Node>
  static WeakLearner* MakeLearner(int kind, const Node* table, int count) {
    const void* t = table;
    switch (kind) {
      case 1: return new (std::nothrow) StepWeakLearner(static_cast<const StepNode*>(t), count, true);
      case 2: return new (std::nothrow) TwoStepWeakLearner(static_cast<const TwoStepNode*>(t), count, true);
      case 8: return new (std::nothrow) LutWeakLearner(static_cast<const LutNode*>(t), count, true);
      case 11: return new (std::nothrow) MirrorOffLutWeakLearner(static_cast<const MirrorLutNode*>(t), count, true);
      case 28: return new (std::nothrow) SignTableWeakLearner(static_cast<const SignTableNode*>(t), count, true);
      case 29:
        return new (std::nothrow) MirrorOffSignTableWeakLearner(static_cast<const MirrorSignTableNode*>(t), count, true);
      case 34: return new (std::nothrow) GridWeakLearner(static_cast<const GridNode*>(t), count, true);
      case 35: return new (std::nothrow) MirrorOffGridWeakLearner(static_cast<const MirrorGridNode*>(t), count, true);
      default: return nullptr;
    }
  }

 private:
  // One node waiting for Build. The learner is owned by the builder until then.
  struct Pending {
    int parent, pose, kind, margin, bias;
    bool restart;
    WeakLearner* learner;
  };
  int Push(int parent, int pose, int kind, WeakLearner* learner, int margin, bool restart, int bias) {
    nodes_.push_back(Pending{parent, pose, kind, margin, bias, restart, learner});
    return static_cast<int>(nodes_.size()) - 1;
  }

  int side_;
  bool packed_;
  int scoreScale_;
  int defaultThreshold_;
  std::vector<Pending> nodes_;
};
