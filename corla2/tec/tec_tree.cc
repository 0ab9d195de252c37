#include "corla2/tec/tec_tree.h"

#include <cmath>

#include "platform/alloc.h"

namespace {

// Post-order walk over parent links, without a stack (inner nodes always have two
// children). visit may delete the node it is given.
template <class F>
void PostOrder(CorlaTecNode* root, F&& visit) {
  if (root == nullptr) return;
  CorlaTecNode* node = root;
  for (;;) {
    while (node->left != nullptr) node = node->left;
    for (;;) {
      CorlaTecNode* up = node == root ? nullptr : node->parent;
      const bool from_left = up != nullptr && up->left == node;
      visit(node);
      if (up == nullptr) return;
      if (from_left) {
        node = up->right;
        break;
      }
      node = up;
    }
  }
}

// floor() of a non-negative double as u32, saturating.
uint32_t FloorU32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

CorlaTecLeaf* CorlaTecNode::getLeftMost() {
  CorlaTecNode* n = this;
  while (n->left != nullptr) n = n->left;
  return static_cast<CorlaTecLeaf*>(n);
}

CorlaTecLeaf* CorlaTecNode::getRightMost() {
  CorlaTecNode* n = this;
  while (n->right != nullptr) n = n->right;
  return static_cast<CorlaTecLeaf*>(n);
}

CorlaTecLeaf* CorlaTecLeaf::getNextLeaf() {
  CorlaTecNode* child = this;
  CorlaTecNode* up = parent;
  while (up != nullptr && up->right == child) {
    child = up;
    up = up->parent;
  }
  if (up == nullptr) return nullptr;
  return up->right->getLeftMost();
}

CorlaTecNodeItem::CorlaTecNodeItem(CorlaTecNode* l, CorlaTecNode* r, uint32_t g) : gap(g) {
  left = l;
  right = r;
  l->parent = this;
  r->parent = this;
  leafCount = l->leafCount + r->leafCount;
}

void CorlaTecNodeItem::calcTdSumSqsum() {
  uint64_t d = gap;
  sum = d + left->getSum() + right->getSum();
  sqsum = d * d + left->getSqsum() + right->getSqsum();
}

void CorlaTecNodeItem::calcStdDeviation() {
  score = 0.0f;
  const uint32_t n = leafCount;
  if (n <= 3) return;
  const uint64_t m = n - 2;  // gaps inside the two subtrees
  const uint64_t s = left->getSum() + right->getSum();
  const uint64_t q = left->getSqsum() + right->getSqsum();
  // Sample variance of the m gaps below this node.
  const double v = std::fabs((static_cast<double>(q) - static_cast<double>(s * s) / static_cast<double>(m)) /
                             static_cast<double>(n - 3));
  if (!(v > 0.0)) return;
  // Integer square root of a scaled-down variance, so that the root stays in 32 bits.
  uint32_t scaled;
  uint32_t factor;
  if (v > 4294967295e6) {
    scaled = FloorU32(v / 1e8);
    factor = 10000;
  } else if (v > 4294967295e4) {
    scaled = FloorU32(v / 1e6);
    factor = 1000;
  } else if (v > 4294967295e2) {
    scaled = FloorU32(v / 1e4);
    factor = 100;
  } else if (v > 4294967295.0) {
    scaled = FloorU32(v / 100);
    factor = 10;
  } else {
    scaled = FloorU32(v);
    factor = 1;
  }
  if (scaled == 0) return;
  const uint32_t sd = FloorU32(std::sqrt(static_cast<double>(scaled))) * factor;
  if (sd == 0) return;
  const uint64_t mean = s / m;
  score = static_cast<float>((static_cast<double>(gap) - static_cast<double>(mean)) / sd);
}

bool CorlaTecNodeItem::check_split_node(const _CorlaTecLayerParam& layer) const {
  if (layer.maximum_leaf_num != 0 && leafCount > layer.maximum_leaf_num) return true;
  if (layer.force_merge_td != 0 && gap < layer.force_merge_td) return false;
  if (layer.force_split_td != 0 && gap > layer.force_split_td) return true;
  return layer.threshold_sd != 0.0f && score > layer.threshold_sd;
}

bool CorlaTecBtree::reserveBtreeItemVec(uint64_t n) {
  return spine_gaps_.Reserve(n + 1) && spine_nodes_.Reserve(n + 1);
}

bool CorlaTecBtree::insertLeaf(CorlaTecLeaf* leaf) {
  const uint32_t t = leaf->time;
  leaf->parent = leaf->left = leaf->right = nullptr;
  leaf->leafCount = 1;
  if (root_ == nullptr) {
    root_ = leaf;
    last_leaf_ = leaf;
    leaf_total_ = 1;
    return true;
  }
  if (root_->isLeaf()) {
    CorlaTecNode* r = root_;
    const bool after = t >= r->time;
    CorlaTecNodeItem* top = after ? platform::New<CorlaTecNodeItem>(r, leaf, t - r->time)
                                  : platform::New<CorlaTecNodeItem>(leaf, r, r->time - t);
    if (top == nullptr) return false;
    if (after) last_leaf_ = leaf;
    root_ = top;
    spine_nodes_.Clear();
    spine_gaps_.Clear();
    spine_nodes_.PushBack(top);
    spine_gaps_.PushBack(top->gap);
    leaf_total_ = 2;
    return true;
  }
  if (t < last_leaf_->time) {
    delete leaf;
    return true;
  }
  const uint32_t b = t - last_leaf_->time;
  if (b >= spine_gaps_[0]) {
    CorlaTecNodeItem* top = platform::New<CorlaTecNodeItem>(root_, leaf, b);
    if (top == nullptr) return false;
    root_ = top;
    spine_nodes_.Clear();
    spine_gaps_.Clear();
    spine_nodes_.PushBack(top);
    spine_gaps_.PushBack(b);
  } else {
    // The lowest spine node whose gap is >= b: spine gaps are non-increasing.
    const uint32_t count = spine_gaps_.Size();
    uint32_t lo = 0, hi = count - 1;
    uint32_t at = count - 1;
    while (lo <= hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (mid == count - 1 || (spine_gaps_[mid + 1] < b && b <= spine_gaps_[mid])) {
        at = mid;
        break;
      }
      if (spine_gaps_[mid + 1] >= b) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    CorlaTecNode* host = spine_nodes_[at];
    CorlaTecNode* old_right = host->right;
    CorlaTecNodeItem* node = platform::New<CorlaTecNodeItem>(old_right, leaf, b);
    if (node == nullptr) return false;
    node->parent = host;
    host->right = node;
    spine_nodes_.Truncate(at + 1);
    spine_gaps_.Truncate(at + 1);
    spine_nodes_.PushBack(node);  // room reserved by reserveBtreeItemVec
    spine_gaps_.PushBack(b);
  }
  last_leaf_ = leaf;
  ++leaf_total_;
  return true;
}

void CorlaTecBtree::updateItem() {
  PostOrder(root_, [](CorlaTecNode* node) {
    if (node->isLeaf()) return;
    node->leafCount = node->left->leafCount + node->right->leafCount;
    node->calcTdSumSqsum();
    node->calcStdDeviation();
  });
}

void CorlaTecBtree::removeAll() {
  PostOrder(root_, [](CorlaTecNode* node) { delete node; });
  root_ = nullptr;
  last_leaf_ = nullptr;
  leaf_total_ = 0;
  spine_gaps_.Clear();
  spine_nodes_.Clear();
}
