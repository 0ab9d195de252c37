/*
 * Holds the contents as a binary time tree in which larger time gaps sit higher. Each inner node
 * joins two neighbouring runs and stores the gap between them. insertContent only appends at the
 * newest end. It keeps the right-edge path (the spine) with non-increasing gaps and hangs each new
 * leaf under the lowest spine node whose gap is at least the new one. Leaves and inner nodes live
 * in 16-byte-rounded slots inside 4096-slot blocks that removeAll frees at once.
 * reserveBtreeItemVec must come before inserting, and updateItem must run before counts, sums or
 * scores are read.
 */
#include "corla2/tec/tec_tree.h"

#include <cmath>
#include <new>

#include "platform/alloc.h"

namespace {

// Post-order walk over parent links, without a stack (inner nodes always have two
// children). visit may delete the node it is given.
template <class F>
void PostOrder(CorlaTecNode* root, F&& visit) {
  if (root == nullptr) return;
  // Goes down to the leftmost leaf, then climbs; coming up from a left child, it moves across to
  // the right sibling's subtree.
  CorlaTecNode* node = root;
  for (;;) {
    while (node->left != nullptr) node = node->left;
    for (;;) {
      // The parent is read before visit, because visit may delete node; the root's parent is never
      // followed.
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
  // Negative values and NaN both fail this test and give 0.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

CorlaTecNodeItem::CorlaTecNodeItem(CorlaTecNode* l, CorlaTecNode* r, uint32_t g) : gap(g) {
  left = l;
  right = r;
  l->parent = this;
  r->parent = this;
  leafCount = l->leafCount + r->leafCount;
}

void CorlaTecNodeItem::calcTdSumSqsum() {
  // 64-bit sums: squares of 32-bit gaps would overflow 32 bits.
  uint64_t d = gap;
  sum = d + left->getSum() + right->getSum();
  sqsum = d * d + left->getSqsum() + right->getSqsum();
}

void CorlaTecNodeItem::calcStdDeviation() {
  score = 0.0f;
  const uint32_t n = leafCount;
  // With n <= 3 there is at most one gap below and n - 3 would be 0, so the score stays 0.
  if (n <= 3) return;
  const uint64_t m = n - 2;  // gaps inside the two subtrees
  // Example: gaps below of 10, 20 and 30 (n = 5, m = 3) give s = 60, q = 1400, v = (1400 - 1200) /
  // 2 = 100, sd = 10 and mean 20, so a gap of 50 scores 3.0.
  const uint64_t s = left->getSum() + right->getSum();
  const uint64_t q = left->getSqsum() + right->getSqsum();
  // Sample variance of the m gaps below this node.
  const double v = std::fabs((static_cast<double>(q) - static_cast<double>(s * s) / static_cast<double>(m)) /
                             static_cast<double>(n - 3));
  if (!(v > 0.0)) return;
  // Integer square root of a scaled-down variance, so that the root stays in 32 bits.
  uint32_t scaled;
  uint32_t factor;
  // Dividing by 10^(2k) keeps scaled in 32 bits, and multiplying the root by 10^k restores the
  // scale, so sd is only approximate for large variances.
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
  // Negative when this gap is smaller than the mean gap below it.
  score = static_cast<float>((static_cast<double>(gap) - static_cast<double>(mean)) / sd);
}

bool CorlaTecNodeItem::check_split_node(const _CorlaTecLayerParam& layer) const {
  // Order matters: the leaf limit overrides a forced merge, and a forced merge overrides both the
  // split distance and the threshold. A zero field disables that check.
  if (layer.maximum_leaf_num != 0 && leafCount > layer.maximum_leaf_num) return true;
  if (layer.force_merge_td != 0 && gap < layer.force_merge_td) return false;
  if (layer.force_split_td != 0 && gap > layer.force_split_td) return true;
  return layer.threshold_sd != 0.0f && score > layer.threshold_sd;
}

namespace {

constexpr uint32_t kSlotsPerBlock = 4096;
// The largest node size is rounded up to 16; for example a size of 40 gives 48-byte slots.
constexpr size_t kSlotSize = ((sizeof(CorlaTecNodeItem) > sizeof(CorlaTecLeaf) ? sizeof(CorlaTecNodeItem)
                                                                                 : sizeof(CorlaTecLeaf)) +
                              15) / 16 * 16;

}  // namespace

bool CorlaTecBtree::reserveBtreeItemVec(uint64_t n) {
  // The spine can hold one node more than there are leaves.
  return leaves_.Reserve(n) && spine_gaps_.Reserve(n + 1) && spine_nodes_.Reserve(n + 1);
}

bool CorlaTecBtree::ensureSlots(uint32_t count) {
  // A new block is started when fewer slots than needed remain; the remainder of the old block
  // goes unused.
  if (slots_left_ >= count) return true;
  if (!blocks_.Reserve(static_cast<uint64_t>(blocks_.Size()) + 1)) return false;
  void* block = platform::Malloc(kSlotSize * kSlotsPerBlock);
  if (block == nullptr) return false;
  blocks_.PushBack(block);  // room reserved above
  slots_left_ = kSlotsPerBlock;
  return true;
}

void* CorlaTecBtree::takeSlot() {
  char* block = static_cast<char*>(blocks_[blocks_.Size() - 1]);
  // Slots are handed out from the block's start: slots_left_ = 4096 gives offset 0.
  return block + kSlotSize * (kSlotsPerBlock - slots_left_--);
}

bool CorlaTecBtree::insertContent(uint32_t id, uint32_t t) {
  // An older time is reported as success but not placed, so callers must hand contents over in
  // time order.
  if (root_ != nullptr && t < lastLeaf()->time && !root_->isLeaf()) return true;  // not placed
  // Checked here because the PushBack calls below rely on room that was reserved beforehand.
  if (!ensureSlots(2) || leaves_.Size() == leaves_.Capacity()) return false;
  CorlaTecLeaf* leaf = new (takeSlot()) CorlaTecLeaf(id, t);
  if (root_ == nullptr) {
    root_ = leaf;
    leaves_.PushBack(leaf);
    return true;
  }
  // With a single leaf, an older second content is still accepted: it goes left and becomes rank
  // 0.
  if (root_->isLeaf()) {
    CorlaTecNode* r = root_;
    CorlaTecNodeItem* top;
    if (t >= r->time) {
      top = new (takeSlot()) CorlaTecNodeItem(r, leaf, t - r->time);
      leaf->first = 1;
      leaves_.PushBack(leaf);
    } else {
      top = new (takeSlot()) CorlaTecNodeItem(leaf, r, r->time - t);
      r->first = 1;
      leaves_.PushBack(static_cast<CorlaTecLeaf*>(r));
      leaves_[0] = leaf;
    }
    root_ = top;
    spine_nodes_.Clear();
    spine_gaps_.Clear();
    spine_nodes_.PushBack(top);
    spine_gaps_.PushBack(top->gap);
    return true;
  }
  const uint32_t b = t - lastLeaf()->time;
  leaf->first = leaves_.Size();
  // A gap at least as large as the root's makes the whole tree the left child of a new root, and
  // the spine restarts.
  if (b >= spine_gaps_[0]) {
    CorlaTecNodeItem* top = new (takeSlot()) CorlaTecNodeItem(root_, leaf, b);
    root_ = top;
    spine_nodes_.Clear();
    spine_gaps_.Clear();
    spine_nodes_.PushBack(top);
    spine_gaps_.PushBack(b);
  } else {
    // The lowest spine node whose gap is >= b: spine gaps are non-increasing.
    const uint32_t count = spine_gaps_.Size();
    // Example: spine gaps [100, 40, 10] with b = 25 pick index 1 (40 >= 25 > 10).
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
    // The host's former right subtree becomes the new node's left child, which keeps the time
    // order.
    CorlaTecNodeItem* node = new (takeSlot()) CorlaTecNodeItem(host->right, leaf, b);
    node->parent = host;
    host->right = node;
    // Spine nodes below the host now lie in a left subtree and leave the spine; in the example the
    // spine becomes [100, 40, 25].
    spine_nodes_.Truncate(at + 1);
    spine_gaps_.Truncate(at + 1);
    spine_nodes_.PushBack(node);  // room reserved by reserveBtreeItemVec
    spine_gaps_.PushBack(b);
  }
  leaves_.PushBack(leaf);
  return true;
}

void CorlaTecBtree::updateItem() {
  PostOrder(root_, [](CorlaTecNode* node) {
    if (node->isLeaf()) return;
    // Insertion does not update the ancestors of the new leaf, so counts and first ranks are
    // recomputed here bottom-up.
    node->leafCount = node->left->leafCount + node->right->leafCount;
    node->first = node->left->first;
    node->calcTdSumSqsum();
    node->calcStdDeviation();
  });
}

void CorlaTecBtree::removeAll() {
  // the nodes hold nothing to release: their storage goes block by block
  for (void* block : blocks_) platform::Free(block);
  blocks_.Release();
  slots_left_ = 0;
  root_ = nullptr;
  leaves_.Release();
  spine_gaps_.Release();
  spine_nodes_.Release();
}
