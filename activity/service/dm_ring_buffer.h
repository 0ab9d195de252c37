// A fixed-capacity ring of plain values (32-bit counts, sums and steps; 64-bit whole
// seconds) over mirrored storage: every value is
// written at the write position of both halves of a 2N-element block, so the newest N
// elements always lie contiguous just before (second half + position) and can be
// scanned backwards without wrapping.
#pragma once

#include <cstdint>

#include "platform/alloc.h"

template <class T>
class DMRingBuffer {
 public:
  DMRingBuffer() = default;
  ~DMRingBuffer() { release(); }
  DMRingBuffer(const DMRingBuffer&) = delete;
  DMRingBuffer& operator=(const DMRingBuffer&) = delete;

  // Frees owned storage and allocates 2 * capacity elements (zeroed). False when the
  // allocation fails or capacity is 0; the buffer is then empty.
  bool init(std::uint32_t capacity) {
    release();
    if (capacity == 0 || capacity > 0x0FFFFFFFu) return false;
    storage_ = static_cast<T*>(platform::Calloc(2u * capacity, sizeof(T)));
    if (storage_ == nullptr) return false;
    owned_ = true;
    storageLength_ = 2u * capacity;
    capacity_ = capacity;
    first_ = storage_;
    second_ = storage_ + capacity;
    position_ = 0;
    return true;
  }

  void release() {
    if (owned_) platform::Free(storage_);
    storage_ = first_ = second_ = nullptr;
    owned_ = false;
    storageLength_ = capacity_ = position_ = 0;
  }

  bool ready() const { return storage_ != nullptr; }
  std::uint32_t capacity() const { return capacity_; }

  void push(T value) {
    if (storage_ == nullptr) return;
    first_[position_] = value;
    second_[position_] = value;
    if (++position_ == capacity_) position_ = 0;
  }

  // The k-th newest element (k = 0 newest, k < capacity).
  T newest(std::uint32_t k = 0) const { return second_[static_cast<std::int64_t>(position_) - 1 - k]; }
  // Adds to the newest element (the current bin), in both halves.
  void addToNewest(T value) {
    if (storage_ == nullptr) return;
    const std::uint32_t w = position_ == 0 ? capacity_ - 1 : position_ - 1;
    first_[w] += value;
    second_[w] += value;
  }
  // The value pushed capacity - 1 pushes before the newest one.
  T oldest() const { return newest(capacity_ - 1); }

  void fill(T value) {
    for (std::uint32_t i = 0; i < storageLength_; ++i) storage_[i] = value;
    position_ = 0;
  }

 private:
  T* storage_ = nullptr;
  std::uint32_t storageLength_ = 0;
  bool owned_ = false;
  std::uint32_t capacity_ = 0;
  T* first_ = nullptr;
  T* second_ = nullptr;
  std::uint32_t position_ = 0;
};
