// The containers of the analysis and clustering code.
//
// ksmvector<T>: a growable array on raw malloc'd storage that grows by exactly eight
// elements at a time. Elements are copy-constructed into place, destroyed in place
// and moved bitwise when the storage is reallocated, so T must be trivially
// relocatable (every record and vector type of this code is).
//
// ksmlist<T>: a circular doubly linked list around a sentinel node; it keeps no
// count. Insert() links a new node in front of a position; a user removes a node by
// joining its neighbours and deleting it.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/alloc.h"

template <class T>
class ksmvector {
 public:
  ksmvector() : data_(nullptr), size_(0), capacity_(0) {}

  ksmvector(const ksmvector& other) : data_(nullptr), size_(0), capacity_(0) { CopyFrom(other); }

  ~ksmvector() { Clear(); }

  ksmvector& operator=(const ksmvector& other) {
    if (this == &other) return *this;
    Clear();
    CopyFrom(other);
    return *this;
  }

  // Appends a copy of v, growing the storage by eight elements when it is full.
  // When that growth fails the vector keeps its storage and elements and the
  // result is false.
  bool PushBack(const T& v) {
    if (size_ + 1 > capacity_) {
      // v may be one of our own elements: copy it before the storage moves.
      T copy(v);
      T* grown = Reallocate(capacity_ + kGrowth);
      // A failed realloc leaves the old storage and its elements in place: the caller
      // keeps everything it had, only the new element is missing.
      if (grown == nullptr) return false;
      data_ = grown;
      capacity_ += kGrowth;
      new (&data_[size_]) T(copy);
    } else {
      new (&data_[size_]) T(v);
    }
    ++size_;
    return true;
  }

  // Removes the last element; the vector must not be empty.
  void PopBack() {
    --size_;
    data_[size_].~T();
  }

  // Removes *pos, moving the later elements one place toward the front; returns pos.
  T* Erase(T* pos) {
    uint32_t index = static_cast<uint32_t>(pos - data_);
    pos->~T();
    if (index + 1 < size_) {
      std::memmove(static_cast<void*>(pos), static_cast<const void*>(pos + 1),
                   sizeof(T) * (size_ - index - 1));
    }
    --size_;
    return pos;
  }

  // Destroys every element and frees the storage.
  void Clear() {
    DestroyRange(0, size_);
    platform::Free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  // Makes the vector exactly n elements long (capacity n), filling new slots with
  // copies of fill. When the storage cannot be reallocated the vector is emptied
  // and the result is false.
  bool Resize(uint32_t n, const T& fill) {
    if (n < size_) {
      DestroyRange(n, size_);
      size_ = n;
    }
    if (n == 0) {
      Clear();
      return true;
    }
    // fill may live in our storage; keep a copy across the reallocation.
    T fill_copy(fill);
    T* resized = Reallocate(n);
    if (resized == nullptr) {
      Clear();
      return false;
    }
    data_ = resized;
    for (uint32_t i = size_; i < n; ++i) new (&data_[i]) T(fill_copy);
    size_ = n;
    capacity_ = n;
    return true;
  }

  T& operator[](uint32_t i) { return data_[i]; }
  const T& operator[](uint32_t i) const { return data_[i]; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  uint32_t Size() const { return size_; }
  uint32_t Capacity() const { return capacity_; }
  bool Empty() const { return size_ == 0; }

 private:
  static constexpr uint32_t kGrowth = 8;

  T* Reallocate(uint32_t count) {
    return static_cast<T*>(platform::Realloc(data_, sizeof(T) * static_cast<size_t>(count)));
  }

  void DestroyRange(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) data_[i].~T();
  }

  void CopyFrom(const ksmvector& other) {
    if (other.capacity_ == 0) return;
    T* storage = static_cast<T*>(platform::Malloc(sizeof(T) * static_cast<size_t>(other.capacity_)));
    if (storage == nullptr) return;
    data_ = storage;
    capacity_ = other.capacity_;
    for (uint32_t i = 0; i < other.size_; ++i) new (&data_[i]) T(other.data_[i]);
    size_ = other.size_;
  }

  T* data_;
  uint32_t size_;
  uint32_t capacity_;
};

template <class T>
class ksmlist {
 public:
  struct Link {
    Link* prev;
    Link* next;
  };
  struct Node : Link {
    explicit Node(const T& v) : Link{nullptr, nullptr}, value(v) {}
    T value;
  };

  class Iterator {
   public:
    explicit Iterator(Link* link = nullptr) : link_(link) {}
    T& operator*() const { return static_cast<Node*>(link_)->value; }
    T* operator->() const { return &static_cast<Node*>(link_)->value; }
    Iterator& operator++() {
      link_ = link_->next;
      return *this;
    }
    Iterator& operator--() {
      link_ = link_->prev;
      return *this;
    }
    bool operator==(const Iterator& o) const { return link_ == o.link_; }
    bool operator!=(const Iterator& o) const { return link_ != o.link_; }
    Link* link() const { return link_; }

   private:
    Link* link_;
  };

  ksmlist() : sentinel_{&sentinel_, &sentinel_} {}

  ~ksmlist() {
    Link* n = sentinel_.next;
    while (n != &sentinel_) {
      Link* next = n->next;
      delete static_cast<Node*>(n);
      n = next;
    }
  }

  ksmlist(const ksmlist&) = delete;
  ksmlist& operator=(const ksmlist&) = delete;

  Iterator begin() { return Iterator(sentinel_.next); }
  Iterator end() { return Iterator(&sentinel_); }
  bool Empty() const { return sentinel_.next == &sentinel_; }

  // Links a copy of value in front of pos; returns the new node, or pos when the
  // node could not be allocated.
  Iterator Insert(Iterator pos, const T& value) {
    Node* node = platform::New<Node>(value);
    if (node == nullptr) return pos;
    Link* at = pos.link();
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    return Iterator(node);
  }

  // Unlinks and deletes the node at pos (not the end); returns the next position.
  Iterator Remove(Iterator pos) {
    Link* node = pos.link();
    Link* next = node->next;
    node->prev->next = next;
    next->prev = node->prev;
    delete static_cast<Node*>(node);
    return Iterator(next);
  }

 private:
  Link sentinel_;
};
