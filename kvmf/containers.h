// The reader's own small containers: a circular doubly linked list with a sentinel,
// an ordered map (red-black tree), owning pointers and a mutex guard. Allocation
// never throws; failures are result codes.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/alloc.h"

namespace kvmf {

// Circular doubly linked list whose sentinel is both the end marker and the anchor. When it is
// empty, begin() equals end(). Values are copied into nodes the list owns and frees in clear().
template <class T>
class List {
 public:
  struct Node {
    Node* prev;
    Node* next;
    T value;
  };
  // The sentinel points to itself, so insertion and removal never meet a null link.
  List() : sentinel_(), count_(0) { sentinel_.prev = sentinel_.next = &sentinel_; }
  ~List() { clear(); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Inserts before `pos`; 0, or 4 when the node cannot be allocated.
  uint32_t insertPrev(Node* pos, const T& value) {
    Node* n = platform::New<Node>();
    if (n == nullptr) return 4;
    n->value = value;
    n->prev = pos->prev;
    n->next = pos;
    pos->prev->next = n;
    pos->prev = n;
    ++count_;
    return 0;
  }
  // Inserting before the sentinel puts the value at the tail.
  uint32_t pushBack(const T& value) { return insertPrev(end(), value); }
  void clear() {
    Node* n = sentinel_.next;
    while (n != &sentinel_) {
      // The successor is saved before the node is freed.
      Node* next = n->next;
      delete n;
      n = next;
    }
    // Relinking the sentinel makes the list usable again after clear().
    sentinel_.prev = sentinel_.next = &sentinel_;
    count_ = 0;
  }
  Node* begin() { return sentinel_.next; }
  Node* end() { return &sentinel_; }
  const Node* begin() const { return sentinel_.next; }
  const Node* end() const { return &sentinel_; }
  uint32_t size() const { return count_; }

 private:
  Node sentinel_;  // only its links are used
  uint32_t count_;
};

// Two keys count as equal when neither is less than the other.
struct Less {
  template <class K>
  bool operator()(const K& a, const K& b) const { return a < b; }
};

// Ordered map with unique keys; insertion and lookup only.
template <class K, class V, class Cmp = Less>
class RedBlackTree {
 public:
  struct Node {
    Node* left;
    Node* right;
    Node* parent;
    int colour;  // 0 red, 1 black
    K key;
    V value;
  };

  // `nil_` is the shared black leaf for every empty child. The root's parent is nullptr, not
  // `nil_`.
  RedBlackTree() : count_(0) {
    nil_.left = nil_.right = nil_.parent = &nil_;
    nil_.colour = 1;
    root_ = &nil_;
  }
  ~RedBlackTree() { clear(); }
  RedBlackTree(const RedBlackTree&) = delete;
  RedBlackTree& operator=(const RedBlackTree&) = delete;

  // 1 when the key exists (nothing changed); 4 when no node can be allocated; else 0.
  uint32_t insert(const K& key, const V& value) {
    Node* parent = nullptr;
    Node* cur = root_;
    Cmp less;
    while (cur != &nil_) {
      // Equality is tested with two `less` calls. A duplicate returns before anything is
      // allocated, so the tree is unchanged.
      if (!less(key, cur->key) && !less(cur->key, key)) return 1;
      parent = cur;
      cur = less(key, cur->key) ? cur->left : cur->right;
    }
    Node* n = platform::New<Node>();
    if (n == nullptr) return 4;
    n->key = key;
    n->value = value;
    n->left = n->right = &nil_;
    n->parent = parent;
    n->colour = 0;
    if (parent == nullptr)
      root_ = n;
    else if (less(key, parent->key))
      parent->left = n;
    else
      parent->right = n;
    ++count_;
    // The new red node may sit under a red parent; insertFixUp restores the colour rules.
    insertFixUp(n);
    return 0;
  }

  V* find(const K& key) {
    Node* cur = root_;
    Cmp less;
    while (cur != &nil_) {
      if (less(key, cur->key))
        cur = cur->left;
      else if (less(cur->key, key))
        cur = cur->right;
      else
        return &cur->value;
    }
    return nullptr;
  }

  void clear() {
    clearChildren(root_);
    root_ = &nil_;
    count_ = 0;
  }
  uint32_t size() const { return count_; }

  // In-order iteration: First(), then Next() until it returns End().
  Node* First() {
    Node* n = root_;
    if (n == &nil_) return &nil_;
    while (n->left != &nil_) n = n->left;
    return n;
  }
  Node* End() { return &nil_; }
  // In-order successor. Without a right subtree it climbs until it leaves a left child. For the
  // tree 1, 2, 3 rooted at 2, Next(3) climbs to 2, finds no parent above it, and returns End().
  Node* Next(Node* n) {
    if (n->right != &nil_) {
      n = n->right;
      while (n->left != &nil_) n = n->left;
      return n;
    }
    Node* p = n->parent;
    while (p != nullptr && n == p->right) {
      n = p;
      p = p->parent;
    }
    return p == nullptr ? &nil_ : p;
  }

 private:
  // Recursion depth equals the tree height, which the colour rules keep logarithmic in the node
  // count.
  void clearChildren(Node* n) {
    if (n == &nil_) return;
    clearChildren(n->left);
    clearChildren(n->right);
    delete n;
  }
  void rotateLeft(Node* x) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left != &nil_) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == nullptr)
      root_ = y;
    else if (x == x->parent->left)
      x->parent->left = y;
    else
      x->parent->right = y;
    y->left = x;
    x->parent = y;
  }
  void rotateRight(Node* x) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right != &nil_) y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == nullptr)
      root_ = y;
    else if (x == x->parent->right)
      x->parent->right = y;
    else
      x->parent->left = y;
    y->right = x;
    x->parent = y;
  }
  void insertFixUp(Node* z) {
    // A red parent is never the root, because the root is kept black, so `gp` exists. A `nil_`
    // uncle counts as black.
    while (z->parent != nullptr && z->parent->colour == 0) {
      Node* gp = z->parent->parent;
      if (z->parent == gp->left) {
        Node* y = gp->right;
        // Red uncle: recolour and repeat two levels up.
        if (y->colour == 0) {
          z->parent->colour = 1;
          y->colour = 1;
          gp->colour = 0;
          z = gp;
        } else {
          // An inner child is rotated into the outer position so that one rotation at `gp`
          // finishes the case.
          if (z == z->parent->right) {
            z = z->parent;
            rotateLeft(z);
          }
          z->parent->colour = 1;
          gp->colour = 0;
          rotateRight(gp);
        }
      } else {
        Node* y = gp->left;
        if (y->colour == 0) {
          z->parent->colour = 1;
          y->colour = 1;
          gp->colour = 0;
          z = gp;
        } else {
          if (z == z->parent->left) {
            z = z->parent;
            rotateRight(z);
          }
          z->parent->colour = 1;
          gp->colour = 0;
          rotateLeft(gp);
        }
      }
    }
    // The root is always black.
    root_->colour = 1;
  }

  Node* root_;
  Node nil_;
  uint32_t count_;
};

// For a map from keys to owned lists: the list under `key`, added empty when there is
// none yet. 0, or 4 when out of memory (the map unchanged).
template <class K, class L, class Cmp>
uint32_t FindOrAddList(RedBlackTree<K, L*, Cmp>* map, const K& key, L** out) {
  // The tree frees only its nodes, never the lists its values point to.
  L** found = map->find(key);
  if (found != nullptr) {
    *out = *found;
    return 0;
  }
  L* fresh = platform::New<L>();
  if (fresh == nullptr) return 4;
  const uint32_t rc = map->insert(key, fresh);
  // Having missed in find(), insert can fail only for lack of memory. The fresh list is freed so
  // the map stays unchanged.
  if (rc != 0) {
    delete fresh;
    return rc;
  }
  *out = fresh;
  return 0;
}

struct DefaultDeleter {
  template <class T>
  void operator()(T* p) const { delete p; }
};

template <class T, class D = DefaultDeleter>
class ScopedPtr {
 public:
  explicit ScopedPtr(T* p = nullptr) : p_(p) {}
  ~ScopedPtr() { D()(p_); }
  ScopedPtr(const ScopedPtr&) = delete;
  ScopedPtr& operator=(const ScopedPtr&) = delete;
  // Resetting to the pointer already held does nothing, so the object is never freed while still
  // owned.
  void Reset(T* p = nullptr) {
    if (p == p_) return;
    T* old = p_;
    p_ = nullptr;
    D()(old);
    p_ = p;
  }
  // Ownership passes to the caller, and the destructor will not free the object.
  T* Release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_;
};

template <class T>
class ScopedArrayPtr {
 public:
  explicit ScopedArrayPtr(T* p = nullptr) : p_(p) {}
  ~ScopedArrayPtr() { delete[] p_; }
  ScopedArrayPtr(const ScopedArrayPtr&) = delete;
  ScopedArrayPtr& operator=(const ScopedArrayPtr&) = delete;
  void Reset(T* p = nullptr) {
    if (p == p_) return;
    delete[] p_;
    p_ = p;
  }
  T* Get() const { return p_; }
  // The index must be below the array's length; it is not checked.
  T& operator[](uint32_t i) const { return p_[i]; }

 private:
  T* p_;
};

namespace thread {

class LWLock {
 public:
  // Default attributes give a non-recursive mutex, so a thread must not lock it twice.
  LWLock() { pthread_mutex_init(&mutex_, nullptr); }
  ~LWLock() { pthread_mutex_destroy(&mutex_); }
  void Lock() { pthread_mutex_lock(&mutex_); }
  void Unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// The lock is held from construction to destruction, covering every return path of the enclosing
// scope.
class ScopedLock {
 public:
  explicit ScopedLock(LWLock& lock) : lock_(lock) { lock_.Lock(); }
  ~ScopedLock() { lock_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  LWLock& lock_;
};

}  // namespace thread
}  // namespace kvmf
