// Doubly linked lists whose nodes come from one fixed array per element type,
// shared by every list of the process. A node is addressed by its index, so lists
// hold no pointers and, once the store is sized, taking a node never allocates.
//
// Taking a node is the only step under the store's lock (retried without limit);
// linking and unlinking touch only the caller's own list. Because a node is freed
// without the lock while another thread may be scanning the store for a free one,
// the link words are atomic: the free mark (prev = next = -2) is published with
// release order and read with acquire order, so the next owner sees every access the
// previous owner made. One list must be used by one thread at a time; different
// lists may share the store from any number of threads.
//
// The store grows by 32 nodes whenever it is full while the growth flag is set;
// ReserveNodes sizes it and clears the flag, after which it never moves again.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "foundation/ksm_mutex.h"
#include "platform/alloc.h"

namespace KFace {

template <class T>
struct PooledListNode {
  std::atomic<int32_t> prev;
  std::atomic<int32_t> next;
  T value;
};

}  // namespace KFace

static_assert(sizeof(std::atomic<int32_t>) == 4, "link words keep their size");

// The lock of one node store: a ksm_Mutex created with the store and destroyed with it.
class MTX {
 public:
  MTX() { created_ = mutex_.Create(); }
  virtual ~MTX() {
    if (created_) mutex_.Destroy();
  }
  // Retries without limit (each ksm_Mutex::Lock already retries ten times).
  void Lock() {
    if (!created_) return;
    while (!mutex_.Lock()) {
    }
  }
  void Unlock() {
    if (created_) mutex_.Unlock();
  }

 private:
  ksm_Mutex mutex_;
  bool created_ = false;
};

template <class T>
struct NodePool {
  KFace::PooledListNode<T>* nodes = nullptr;
  uint32_t count = 0;
  ~NodePool() {
    delete[] nodes;
    nodes = nullptr;
    count = 0;
  }
};

template <class T>
class PooledList {
  static_assert(std::is_trivially_copyable<T>::value, "pooled values are copied bytewise");

 public:
  typedef KFace::PooledListNode<T> Node;
  static constexpr int32_t kEnd = -1;
  static constexpr int32_t kFree = -2;
  static constexpr uint32_t kGrowth = 32;

  int32_t head = kEnd;
  int32_t tail = kEnd;

  PooledList() = default;
  PooledList(const PooledList&) = delete;
  PooledList& operator=(const PooledList&) = delete;

  // Takes a free node, stores value and links it before pos (kEnd appends). Returns
  // the node's index, or kEnd when no node could be had (the value is dropped).
  int32_t Insert(int32_t pos, const T& value) {
    // value may live in this very store (a node of another list): copy it before a
    // growth can move the array.
    const T copy = value;
    State& state = Shared();
    state.lock.Lock();
    int32_t found = FindFree(state.store);
    if (found < 0) {
      if (!state.growth || !Grow(state.store, state.store.count + kGrowth)) {
        state.lock.Unlock();
        return kEnd;
      }
      found = FindFree(state.store);
      if (found < 0) {
        state.lock.Unlock();
        return kEnd;
      }
    }
    Node& node = state.store.nodes[found];
    node.prev.store(kEnd, std::memory_order_relaxed);
    node.next.store(kEnd, std::memory_order_relaxed);
    state.lock.Unlock();
    node.value = copy;

    Node* nodes = state.store.nodes;
    if (pos == kEnd) {
      if (head == kEnd) {
        head = tail = found;
      } else {
        node.prev.store(tail, std::memory_order_relaxed);
        nodes[tail].next.store(found, std::memory_order_relaxed);
        tail = found;
      }
    } else {
      const int32_t before = nodes[pos].prev.load(std::memory_order_relaxed);
      node.prev.store(before, std::memory_order_relaxed);
      if (before == kEnd)
        head = found;
      else
        nodes[before].next.store(found, std::memory_order_relaxed);
      nodes[pos].prev.store(found, std::memory_order_relaxed);
      node.next.store(pos, std::memory_order_relaxed);
    }
    return found;
  }

  int32_t PushBack(const T& value) { return Insert(kEnd, value); }

  // Unlinks node n of this list and marks it free. Returns the node that followed it.
  int32_t Erase(int32_t n) {
    Node* nodes = Shared().store.nodes;
    const int32_t p = nodes[n].prev.load(std::memory_order_relaxed);
    const int32_t q = nodes[n].next.load(std::memory_order_relaxed);
    if (p == kEnd)
      head = q;
    else
      nodes[p].next.store(q, std::memory_order_relaxed);
    if (q == kEnd)
      tail = p;
    else
      nodes[q].prev.store(p, std::memory_order_relaxed);
    nodes[n].prev.store(kFree, std::memory_order_relaxed);
    nodes[n].next.store(kFree, std::memory_order_release);
    return q;
  }

  void Clear() {
    while (head != kEnd) Erase(head);
  }

  bool Empty() const { return head == kEnd; }
  int32_t Begin() const { return head; }
  static int32_t Next(int32_t n) { return Shared().store.nodes[n].next.load(std::memory_order_relaxed); }
  static int32_t Prev(int32_t n) { return Shared().store.nodes[n].prev.load(std::memory_order_relaxed); }
  static T& At(int32_t n) { return Shared().store.nodes[n].value; }
  int Count() const {
    int n = 0;
    for (int32_t i = head; i != kEnd; i = Next(i)) ++n;
    return n;
  }

  // Orders the list by descending peakScore (the candidate lists' exchange sort,
  // which is not stable).
  void reverse_sort() {
    for (int32_t i = head; i != kEnd; i = Next(i))
      for (int32_t j = Next(i); j != kEnd; j = Next(j))
        if (At(i).peakScore < At(j).peakScore) {
          const T tmp = At(i);
          At(i) = At(j);
          At(j) = tmp;
        }
  }

  // Sizes the store to at least n nodes (never shrinks) and ends growth.
  static void ReserveNodes(uint32_t n) {
    State& state = Shared();
    state.lock.Lock();
    if (state.store.count < n) Grow(state.store, n);
    state.growth = false;
    state.lock.Unlock();
  }

  // The shared store; created on first use (the engine's load-time initialisers touch
  // it so that it exists before any thread starts).
  static const NodePool<T>& Store() { return Shared().store; }
  static void EnsureCreated() { (void)Shared(); }

  // Test seams: restore the growth flag; a store that is dropped back to empty.
  static void SetGrowthForTesting(bool growth) {
    State& state = Shared();
    state.lock.Lock();
    state.growth = growth;
    state.lock.Unlock();
  }
  static uint32_t CountFreeForTesting() {
    State& state = Shared();
    state.lock.Lock();
    uint32_t n = 0;
    for (uint32_t i = 0; i < state.store.count; ++i)
      if (state.store.nodes[i].next.load(std::memory_order_acquire) == kFree &&
          state.store.nodes[i].prev.load(std::memory_order_relaxed) == kFree)
        ++n;
    state.lock.Unlock();
    return n;
  }

 private:
  struct State {
    NodePool<T> store;
    MTX lock;
    bool growth = true;
  };

  static State& Shared() {
    static State state;
    return state;
  }

  static int32_t FindFree(const NodePool<T>& store) {
    for (uint32_t i = 0; i < store.count; ++i) {
      if (store.nodes[i].next.load(std::memory_order_acquire) == kFree &&
          store.nodes[i].prev.load(std::memory_order_relaxed) == kFree)
        return static_cast<int32_t>(i);
    }
    return -1;
  }

  // Replaces the array by one of n nodes (all free, values zero) holding the old
  // nodes at the front. Keeps the old array when the allocation fails.
  static bool Grow(NodePool<T>& store, uint32_t n) {
    if (n > static_cast<uint32_t>(INT32_MAX)) return false;
    Node* fresh = platform::NewArray<Node>(n);
    if (fresh == nullptr) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (i < store.count) {
        fresh[i].prev.store(store.nodes[i].prev.load(std::memory_order_relaxed), std::memory_order_relaxed);
        fresh[i].next.store(store.nodes[i].next.load(std::memory_order_relaxed), std::memory_order_relaxed);
        fresh[i].value = store.nodes[i].value;
      } else {
        fresh[i].prev.store(kFree, std::memory_order_relaxed);
        fresh[i].next.store(kFree, std::memory_order_relaxed);
      }
    }
    delete[] store.nodes;
    store.nodes = fresh;
    store.count = n;
    return true;
  }
};
