// The time tree of the time-event engine: the contents, in time order, are the leaves
// of a binary tree whose inner nodes each stand for the gap between two neighbouring
// contents, every inner node's gap being the largest of its subtree. The tree is thus
// the complete single-linkage hierarchy of the time line.
//
// New contents arrive at the right end. The right spine (root, root.right, ...) keeps
// non-increasing gaps, so a new gap b goes onto the spine right below the lowest node
// whose gap is >= b (a gap equal to a spine gap goes below it; one >= the root's gap
// makes a new root). All walks are iterative: a tree built from steadily growing gaps
// is as deep as it has contents.
//
// Nodes live in blocks owned by the tree and die together in removeAll(). The leaves
// are also listed in time order, and every node knows the rank of its first leaf, so
// the contents of any subtree are one run of that list.
#pragma once

#include <cstdint>

#include "corla2/tec/corla_tec.h"
#include "corla2/tec/tec_array.h"

class CorlaTecNode {
 public:
  virtual ~CorlaTecNode() {}
  virtual bool isLeaf() const = 0;
  virtual uint64_t getSum() const { return 0; }
  virtual uint64_t getSqsum() const { return 0; }
  virtual void calcStdDeviation() {}
  virtual void calcTdSumSqsum() {}
  // Whether this node's gap separates clusters at the given layer.
  virtual bool check_split_node(const _CorlaTecLayerParam&) const { return false; }
  // The gap this node stands for (0 for a leaf).
  virtual uint32_t diameter() const { return 0; }

  CorlaTecNode* parent = nullptr;
  CorlaTecNode* left = nullptr;
  CorlaTecNode* right = nullptr;
  uint32_t leafCount = 1;
  uint32_t time = 0;   // a leaf's content time
  uint32_t first = 0;  // time-order rank of the subtree's first leaf
};

class CorlaTecLeaf : public CorlaTecNode {
 public:
  CorlaTecLeaf(uint32_t contentId, uint32_t t) : id(contentId) { time = t; }
  bool isLeaf() const override { return true; }

  uint32_t id;
};

class CorlaTecNodeItem : public CorlaTecNode {
 public:
  // Joins two subtrees; gap is the time between the last content of l and the first
  // content of r.
  CorlaTecNodeItem(CorlaTecNode* l, CorlaTecNode* r, uint32_t gap);
  bool isLeaf() const override { return false; }
  uint64_t getSum() const override { return sum; }
  uint64_t getSqsum() const override { return sqsum; }
  void calcTdSumSqsum() override;
  void calcStdDeviation() override;
  bool check_split_node(const _CorlaTecLayerParam& layer) const override;
  uint32_t diameter() const override { return gap; }

  uint64_t sum = 0;    // the gaps of the inner nodes of this subtree, own gap included
  uint64_t sqsum = 0;  // their squares
  uint32_t gap;
  float score = 0.0f;  // standard deviations this gap lies above the mean gap below it
};

class CorlaTecBtree {
 public:
  CorlaTecBtree() = default;
  virtual ~CorlaTecBtree() { removeAll(); }
  CorlaTecBtree(const CorlaTecBtree&) = delete;
  CorlaTecBtree& operator=(const CorlaTecBtree&) = delete;

  // Room for n contents in all; false when out of memory.
  bool reserveBtreeItemVec(uint64_t n);
  // Places a content at the right end (see the header comment); needs the room of
  // reserveBtreeItemVec. A content older than the latest one is not placed (the
  // engine rebuilds the tree rather than pass one). False, with the tree unchanged,
  // when node memory runs out.
  bool insertContent(uint32_t id, uint32_t time);
  // Recomputes leaf counts, first ranks, gap sums and scores, children first.
  void updateItem();
  // The leaves in time order.
  CorlaTecLeaf* leafAt(uint32_t rank) const { return leaves_[rank]; }
  template <class F>
  void forEachLeaf(F&& visit) const {
    for (uint32_t i = 0; i < leaves_.Size(); ++i) visit(leaves_[i]);
  }
  // Deletes every node and empties the tree.
  void removeAll();

  CorlaTecNode* root() const { return root_; }
  CorlaTecLeaf* lastLeaf() const { return leaves_.Empty() ? nullptr : leaves_[leaves_.Size() - 1]; }
  uint32_t leafTotal() const { return leaves_.Size(); }

 private:
  // Node storage: makes sure `count` slots can be taken without failing.
  bool ensureSlots(uint32_t count);
  void* takeSlot();

  CorlaTecNode* root_ = nullptr;
  corla::TecArray<CorlaTecLeaf*> leaves_;
  corla::TecArray<uint32_t> spine_gaps_;
  corla::TecArray<CorlaTecNode*> spine_nodes_;
  corla::TecArray<void*> blocks_;
  uint32_t slots_left_ = 0;  // in the last block
};
