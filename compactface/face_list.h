// Allocation-free doubly linked lists over nodes carved from the caller's working memory.
//
// A node is two 32-bit links (node indices into the pool's store, kNil for "none")
// followed by the payload, so a block of a given size holds the same number of nodes on
// 32-bit ARM and on x86-64: 48 bytes for a face candidate, 24 for a facial part. Free
// nodes are taken from the head of the pool's free list and given back at its tail.
// Insertions into a list whose pool is exhausted are dropped silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace compactface {

constexpr uint32_t kNil = 0xFFFFFFFFu;

template <class T>
struct KFaceListNodeT {
  uint32_t prev;
  uint32_t next;
  T value;
};

template <class T>
class KFaceListPoolT {
 public:
  using Node = KFaceListNodeT<T>;
  static constexpr size_t kNodeSize = sizeof(Node);

  KFaceListPoolT() = default;
  KFaceListPoolT(const KFaceListPoolT&) = delete;
  KFaceListPoolT& operator=(const KFaceListPoolT&) = delete;

  // Carves floor(bytes / node size) nodes from `store` (4-byte aligned) into the free
  // list, in address order. Replaces any earlier store; call it before any list is used.
  void Carve(uint8_t* store, size_t bytes) {
    size_t count = bytes / kNodeSize;
    if (count > 0xFFFFFFF0u) count = 0xFFFFFFF0u;
    nodes_ = reinterpret_cast<Node*>(store);
    capacity_ = static_cast<uint32_t>(count);
    freeFirst_ = freeLast_ = kNil;
    freeCount_ = 0;
    for (uint32_t i = 0; i < capacity_; ++i) {
      new (&nodes_[i]) Node{kNil, kNil, T()};
      Give(i);
    }
  }

  uint32_t Take() {  // a free node, or kNil
    const uint32_t n = freeFirst_;
    if (n == kNil) return kNil;
    freeFirst_ = nodes_[n].next;
    if (freeFirst_ == kNil) freeLast_ = kNil; else nodes_[freeFirst_].prev = kNil;
    nodes_[n].prev = nodes_[n].next = kNil;
    --freeCount_;
    return n;
  }
  void Give(uint32_t n) {  // back to the tail of the free list
    nodes_[n].next = kNil;
    nodes_[n].prev = freeLast_;
    if (freeLast_ == kNil) freeFirst_ = n; else nodes_[freeLast_].next = n;
    freeLast_ = n;
    ++freeCount_;
  }
  uint32_t FreeCount() const { return freeCount_; }
  uint32_t Capacity() const { return capacity_; }
  Node& NodeAt(uint32_t i) { return nodes_[i]; }
  const Node& NodeAt(uint32_t i) const { return nodes_[i]; }

 private:
  uint32_t freeFirst_ = kNil;
  uint32_t freeLast_ = kNil;
  Node* nodes_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t freeCount_ = 0;
};

template <class T>
class KFaceListT {
 public:
  using Pool = KFaceListPoolT<T>;

  explicit KFaceListT(Pool* pool) : pool_(pool) {}
  // A new list on the same pool holding copies of the elements in order; elements that
  // find no free node are left out.
  KFaceListT(const KFaceListT& other) : pool_(other.pool_) {
    for (uint32_t n = other.first_; n != kNil; n = other.next(n)) push_back(other.at(n));
  }
  KFaceListT& operator=(const KFaceListT&) = delete;
  ~KFaceListT() { clear(); }

  // Inserts a copy of v before `position` (kNil: at the end). Returns the new node, or
  // `position` unchanged when the pool has no free node.
  uint32_t insert(uint32_t position, const T& v) {
    const uint32_t n = pool_->Take();
    if (n == kNil) return position;
    auto& node = pool_->NodeAt(n);
    node.value = v;
    const uint32_t before = position == kNil ? last_ : pool_->NodeAt(position).prev;
    node.prev = before;
    node.next = position;
    if (before == kNil) first_ = n; else pool_->NodeAt(before).next = n;
    if (position == kNil) last_ = n; else pool_->NodeAt(position).prev = n;
    return n;
  }
  uint32_t push_back(const T& v) { return insert(kNil, v); }
  // Unlinks the node, gives it back to the pool and returns the node after it.
  uint32_t erase(uint32_t n) {
    auto& node = pool_->NodeAt(n);
    const uint32_t prev = node.prev, next = node.next;
    if (prev == kNil) first_ = next; else pool_->NodeAt(prev).next = next;
    if (next == kNil) last_ = prev; else pool_->NodeAt(next).prev = prev;
    pool_->Give(n);
    return next;
  }
  void clear() {
    while (first_ != kNil) erase(first_);
  }
  // Orders the elements by score, highest first, by exchanging payloads (nodes stay).
  void reverse_sort() {
    for (uint32_t i = first_; i != kNil; i = next(i)) {
      for (uint32_t j = next(i); j != kNil; j = next(j)) {
        if (at(i).score < at(j).score) std::swap(at(i), at(j));
      }
    }
  }

  uint32_t first() const { return first_; }
  uint32_t next(uint32_t node) const { return pool_->NodeAt(node).next; }
  T& at(uint32_t node) { return pool_->NodeAt(node).value; }
  const T& at(uint32_t node) const { return pool_->NodeAt(node).value; }
  size_t size() const {
    size_t n = 0;
    for (uint32_t i = first_; i != kNil; i = next(i)) ++n;
    return n;
  }
  bool empty() const { return first_ == kNil; }
  Pool* pool() const { return pool_; }

 private:
  Pool* pool_;
  uint32_t first_ = kNil;
  uint32_t last_ = kNil;
};

}  // namespace compactface
