// Owned arrays and mirrored histories of the activity library.
//
// Every buffer of the recogniser, its detectors and the resamplers is one of these
// templates. They are sized once, when their owner is set up, and never grow: the
// per-sample path allocates nothing. Sizing never throws; it reports failure by
// returning 0 and leaves the object empty. Copying is not used and is disabled.
//
// amFIFO<T> keeps a fixed-length history twice over (a first and a second half of
// one storage array), so that the N newest values always lie contiguous in memory,
// from first half + p (oldest) to second half + p - 1 (newest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/alloc.h"

namespace aml {

// An owned array: pointer, element count, owns flag.
template <class T>
class amMemory {
 public:
  amMemory() = default;
  ~amMemory() { free(); }
  amMemory(const amMemory&) = delete;
  amMemory& operator=(const amMemory&) = delete;

  // Releases the current array and allocates n elements. Elements of class type are
  // constructed empty; plain values are zeroed. Returns 1, or 0 (object empty) when
  // the allocation fails.
  int alloc(unsigned n) {
    free();
    if (n == 0) return 1;
    T* p = platform::NewArray<T>(n);
    if (p == nullptr) return 0;
    data_ = p;
    count_ = n;
    owns_ = 1;
    return 1;
  }

  void free() {
    if (owns_ && data_ != nullptr) delete[] data_;
    data_ = nullptr;
    count_ = 0;
    owns_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  unsigned size() const { return count_; }
  T& operator[](unsigned i) { return data_[i]; }
  const T& operator[](unsigned i) const { return data_[i]; }

  // Sets every element to value (plain element types only).
  void fill(const T& value) {
    for (unsigned i = 0; i < count_; ++i) data_[i] = value;
  }

 protected:
  T* data_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint8_t owns_ = 0;
};

// An owned array whose count is read as its size; the argument type of every sample
// interface of the library.
template <class T>
class amVector : public amMemory<T> {};

// A fixed-length history of the N newest values, stored twice (see the top of this
// file). Appends advance the write position p; a frozen history ignores appends.
template <class T>
class amFIFO : public amMemory<T> {
 public:
  amFIFO() = default;
  amFIFO(const amFIFO&) = delete;
  amFIFO& operator=(const amFIFO&) = delete;

  // Releases the old storage and allocates 2n values (not initialised: owners clear
  // them). Returns 1, or 0 on a failed allocation.
  int alloc(unsigned n) {
    length_ = 0;
    first_ = second_ = nullptr;
    pos_ = 0;
    frozen_ = 0;
    if (amMemory<T>::alloc(2u * n) == 0) return 0;
    length_ = n;
    first_ = this->data_;
    second_ = this->data_ + n;
    return 1;
  }

  void free() {
    amMemory<T>::free();
    length_ = 0;
    first_ = second_ = nullptr;
    pos_ = 0;
    frozen_ = 0;
  }

  void push(const T& x) {
    if (frozen_ || length_ == 0) return;
    first_[pos_] = x;
    second_[pos_] = x;
    if (++pos_ == length_) pos_ = 0;
  }

  // Every value of both halves := T(), position 0; the frozen flag stays.
  void clear() {
    for (unsigned i = 0; i < this->count_; ++i) this->data_[i] = T();
    pos_ = 0;
  }

  // Re-synchronises the two copies of the (n + 1)-th newest value after it was
  // changed through its window copy. On a frozen history the window copy is restored
  // from its twin instead.
  void sync(unsigned n) {
    if (length_ == 0 || n >= length_) return;
    long i = static_cast<long>(pos_) - 1 - static_cast<long>(n);
    T* window = i >= 0 ? &second_[i] : &first_[length_ + i];
    T* twin = i >= 0 ? &first_[i] : &second_[length_ + i];
    if (!frozen_)
      *twin = *window;
    else
      *window = *twin;
  }

  // The j-th newest value, j = 1 ... N (window copy; change it, then sync(j - 1)).
  T& newest(unsigned j) { return second_[static_cast<long>(pos_) - static_cast<long>(j)]; }
  const T& newest(unsigned j) const {
    return second_[static_cast<long>(pos_) - static_cast<long>(j)];
  }

  // The N newest values, oldest first, contiguous.
  T* window() { return first_ + pos_; }
  const T* window() const { return first_ + pos_; }

  unsigned length() const { return length_; }
  unsigned position() const { return pos_; }
  bool frozen() const { return frozen_ != 0; }
  void freeze() { frozen_ = 1; }
  void unfreeze() { frozen_ = 0; }

 private:
  std::uint32_t length_ = 0;
  T* first_ = nullptr;
  T* second_ = nullptr;
  std::uint32_t pos_ = 0;
  std::uint8_t frozen_ = 0;
};

}  // namespace aml
