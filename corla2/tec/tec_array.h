// The engine's working arrays (pending contents, spine, work lists). They hold up to
// millions of entries, so unlike ksmvector they grow geometrically, and a failed
// growth keeps what they hold. T must be trivially copyable.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/alloc.h"

namespace corla {

template <class T>
class TecArray {
  static_assert(std::is_trivially_copyable<T>::value, "TecArray holds plain records");

 public:
  TecArray() = default;
  ~TecArray() { platform::Free(data_); }
  TecArray(const TecArray&) = delete;
  TecArray& operator=(const TecArray&) = delete;

  // Room for at least n entries; false (nothing changed) when out of memory.
  bool Reserve(uint64_t n) {
    if (n <= capacity_) return true;
    if (n > 0xFFFFFFFFull) return false;
    T* grown = static_cast<T*>(platform::Realloc(data_, sizeof(T) * static_cast<size_t>(n)));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = static_cast<uint32_t>(n);
    return true;
  }
  bool PushBack(const T& v) {
    if (size_ == capacity_) {
      uint64_t want = capacity_ < 8 ? 8 : static_cast<uint64_t>(capacity_) * 2;
      if (!Reserve(want) && !Reserve(static_cast<uint64_t>(capacity_) + 1)) return false;
    }
    data_[size_++] = v;
    return true;
  }
  void Clear() { size_ = 0; }
  void Release() {
    platform::Free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  void Truncate(uint32_t n) {
    if (n < size_) size_ = n;
  }
  void Erase(uint32_t index) {
    std::memmove(static_cast<void*>(data_ + index), static_cast<const void*>(data_ + index + 1),
                 sizeof(T) * (size_ - index - 1));
    --size_;
  }
  // Exchanges contents with another array.
  void Swap(TecArray& other) {
    T* d = data_;
    uint32_t s = size_, c = capacity_;
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = d;
    other.size_ = s;
    other.capacity_ = c;
  }

  T& operator[](uint32_t i) { return data_[i]; }
  const T& operator[](uint32_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  uint32_t Size() const { return size_; }
  uint32_t Capacity() const { return capacity_; }
  bool Empty() const { return size_ == 0; }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace corla
