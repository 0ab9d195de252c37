// Face candidates, the allocation-free lists that hold them, and the operations that thin
// raw window hits into faces (overlap test, suppression, weighted merging).
//
// List nodes come from a KFaceListPool whose nodes are carved from the caller's working
// memory. A node is 48 bytes on every host: two 32-bit links (node indices into the
// pool's store, kNil for "none") and the 40-byte candidate, so a block of a given size
// holds the same number of candidates on 32-bit ARM and on x86-64. Free nodes are taken
// from the head of the pool's free list and given back at its tail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace compactface {

struct KFaceCandidate {
  float x = 0;           // left edge, fraction of the image width
  float y = 0;           // top edge, fraction of the image height
  float width = 0;       // fraction of the image width
  float height = 0;      // fraction of the image height
  float rollAngle = 0;   // radians
  float pitchAngle = 0;  // radians
  float yawAngle = 0;    // radians
  int32_t score = 0;     // raw model score
  int32_t weight = 0;    // merge weight; the score for a fresh window
  uint16_t poseId = 0;   // pose code of the accepting leaf; 0 for caller regions
  uint16_t count = 0;    // number of windows merged into this candidate

  // Grows the box about its centre by (kx, ky) and clips it to the image.
  void enlarge(float k) { enlarge(k, k); }
  void enlarge(float kx, float ky);
};
static_assert(sizeof(KFaceCandidate) == 40, "candidate record is 40 bytes");

// Decodes a pose id (1..75) into yaw, pitch and roll in radians; other ids give zeros.
void poseAngles(int poseId, float* yaw, float* pitch, float* roll);
// Turns the model's (roll, pitch, yaw) into the reported angles; for a rotation about a
// single axis the result is (-roll, pitch, -yaw).
void convertAngles(float roll, float pitch, float yaw, float* rollAngle, float* pitchAngle,
                   float* yawAngle);

constexpr uint32_t kNil = 0xFFFFFFFFu;

struct KFaceListNode {
  uint32_t prev;
  uint32_t next;
  KFaceCandidate value;
};
static_assert(sizeof(KFaceListNode) == 48, "list node is 48 bytes");
constexpr int kListNodeSize = 48;

class KFaceListPool {
 public:
  KFaceListPool() = default;
  KFaceListPool(const KFaceListPool&) = delete;
  KFaceListPool& operator=(const KFaceListPool&) = delete;

  // Carves floor(bytes / 48) nodes from `store` (4-byte aligned) into the free list, in
  // address order. Replaces any earlier store; call it once, before any list is used.
  void Carve(uint8_t* store, size_t bytes);

  uint32_t Take();           // a free node, or kNil
  void Give(uint32_t node);  // back to the tail of the free list
  uint32_t FreeCount() const { return freeCount_; }
  uint32_t Capacity() const { return capacity_; }
  KFaceListNode& Node(uint32_t i) { return nodes_[i]; }
  const KFaceListNode& Node(uint32_t i) const { return nodes_[i]; }

 private:
  uint32_t freeFirst_ = kNil;
  uint32_t freeLast_ = kNil;
  KFaceListNode* nodes_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t freeCount_ = 0;
};

class KFaceList {
 public:
  explicit KFaceList(KFaceListPool* pool) : pool_(pool) {}
  // A new list on the same pool holding copies of the elements in order; elements that
  // find no free node are left out.
  KFaceList(const KFaceList& other);
  KFaceList& operator=(const KFaceList&) = delete;
  ~KFaceList() { clear(); }

  // Inserts a copy of c before `position` (kNil: at the end). Returns the new node, or
  // `position` unchanged when the pool has no free node.
  uint32_t insert(uint32_t position, const KFaceCandidate& c);
  uint32_t push_back(const KFaceCandidate& c) { return insert(kNil, c); }
  // Unlinks the node, gives it back to the pool and returns the node after it.
  uint32_t erase(uint32_t node);
  void clear();
  // Orders the elements by score, highest first (elements are exchanged, nodes stay).
  void reverse_sort();

  uint32_t first() const { return first_; }
  uint32_t next(uint32_t node) const { return pool_->Node(node).next; }
  KFaceCandidate& at(uint32_t node) { return pool_->Node(node).value; }
  const KFaceCandidate& at(uint32_t node) const { return pool_->Node(node).value; }
  size_t size() const;
  bool empty() const { return first_ == kNil; }
  KFaceListPool* pool() const { return pool_; }

 private:
  KFaceListPool* pool_;
  uint32_t first_ = kNil;
  uint32_t last_ = kNil;
};

// True when the boxes intersect and the intersection is more than t of either box.
bool overlaps(const KFaceCandidate& a, const KFaceCandidate& b, float t);
// |a.width / b.width - 1| <= 0.5 (not symmetric).
bool similarSize(const KFaceCandidate& a, const KFaceCandidate& b);
// Weighted mean of c with every member that overlaps it by more than t and has a
// similar size; see the .cc for the weights.
void mergeInto(KFaceCandidate* c, const KFaceList* members, bool ownValues, float t);
// mergeInto for every target; targets whose count ends at 0 are erased.
void mergeAll(KFaceList* targets, const KFaceList* members, bool ownValues, float t);
// Sorts by score and erases every candidate that overlaps a better one kept before it.
void suppress(KFaceList* list, float t);

}  // namespace compactface
