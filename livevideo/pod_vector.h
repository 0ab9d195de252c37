// A growable array of plain records that never throws: growth doubles the storage
// through the platform allocator, and a failed growth is reported by push_back
// returning false (the vector is left as it was).
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/alloc.h"

namespace livevideo {

template <class T>
class PodVector {
  static_assert(std::is_trivially_copyable<T>::value, "PodVector holds plain records");

 public:
  PodVector() = default;
  ~PodVector() { platform::Free(data_); }
  PodVector(const PodVector&) = delete;
  PodVector& operator=(const PodVector&) = delete;

  // Makes room for one more element without adding it.
  bool reserveOne() {
    if (size_ == capacity_) {
      size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
      void* p = platform::Realloc(data_, grown * sizeof(T));
      if (p == nullptr) return false;
      data_ = static_cast<T*>(p);
      capacity_ = grown;
    }
    return true;
  }
  bool push_back(const T& value) {
    if (!reserveOne()) return false;
    data_[size_++] = value;
    return true;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace livevideo
