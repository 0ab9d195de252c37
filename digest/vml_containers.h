// vml containers: a reference-counted memory block (ManagedMemory), a vector over it
// whose copies share the block (vmVector), a matrix of doubles held as one contiguous
// block with per-row vector views (vmMatrix), and the labelled time interval
// (tag_vmLabel). Single-threaded. Allocation failures show as a false result only.
//
// Re-allocating with an unchanged size keeps the old contents: callers that need
// zeros fill explicitly.
#pragma once

#include <cstdint>
#include <new>

#include "platform/alloc.h"

namespace vml {

struct tag_vmLabel {
  double start;  // seconds
  double end;    // seconds
  char text[256];
  double time;
  double value;
};

template <class T>
struct ManagedMemory {
  T* data = nullptr;
  uint32_t length = 0;
  uint32_t references = 0;
  uint8_t owned = 0;
  uint8_t array = 0;

  // Refuses n whose byte count could pass 2^32 - 1.
  bool construct_NM(uint32_t n) {
    if (n != 0 && 4294967295u / n <= sizeof(T)) return false;
    T* p = platform::NewArray<T>(n);
    if (p == nullptr) return false;
    data = p;
    length = n;
    references = 1;
    owned = 1;
    array = 1;
    return true;
  }
  // Drops one reference; the last one frees the storage (when owned) and the header.
  void release() {
    if (references == 0) return;
    if (--references == 0) {
      if (owned != 0) {
        if (array != 0) delete[] data;
        else platform::Free(data);
      }
      data = nullptr;
      length = 0;
      owned = 0;
      delete this;
    }
  }
};

template <class T>
class vmVector {
 public:
  vmVector() = default;
  vmVector(const vmVector& o) : header_(o.header_) {
    if (header_ != nullptr) ++header_->references;
  }
  vmVector& operator=(const vmVector& o) {
    if (this == &o || header_ == o.header_) return *this;
    deallocate();
    header_ = o.header_;
    if (header_ != nullptr) ++header_->references;
    return *this;
  }
  ~vmVector() { deallocate(); }

  uint32_t length() const { return header_ != nullptr ? header_->length : 0; }
  bool allocate_NM(uint32_t n) {
    if (header_ != nullptr && header_->length == n && header_->data != nullptr) return true;
    deallocate();
    header_ = platform::New<ManagedMemory<T>>();
    if (header_ == nullptr) return false;
    header_->references = 1;
    if (!header_->construct_NM(n)) {
      deallocate();
      return false;
    }
    return true;
  }
  // A view over caller storage: not owned, not freed.
  bool construct_NM(T* p, uint32_t n) {
    deallocate();
    header_ = platform::New<ManagedMemory<T>>();
    if (header_ == nullptr) return false;
    header_->data = p;
    header_->length = n;
    header_->references = 1;
    return true;
  }
  void deallocate() {
    if (header_ != nullptr) {
      // A header that never reached construct_NM holds one reference and no data.
      if (header_->references == 0) delete header_;
      else header_->release();
    }
    header_ = nullptr;
  }
  T& operator[](uint32_t i) { return header_->data[i]; }
  const T& operator[](uint32_t i) const { return header_->data[i]; }
  T* data() const { return header_ != nullptr ? header_->data : nullptr; }
  uint32_t references() const { return header_ != nullptr ? header_->references : 0; }

 private:
  ManagedMemory<T>* header_ = nullptr;
};

// rows x cols doubles in one block, row r at r x cols.
class vmMatrix {
 public:
  vmMatrix() = default;
  vmMatrix(const vmMatrix&) = delete;
  vmMatrix& operator=(const vmMatrix&) = delete;
  ~vmMatrix() { release(); }

  bool allocate_NM(uint32_t rows, uint32_t cols) {
    if (rowViews_ != nullptr && rows_ == rows && cols_ == cols) return true;
    release();
    const uint64_t total = static_cast<uint64_t>(rows) * cols;
    if (total > 0xFFFFFFFFull || !block_.allocate_NM(static_cast<uint32_t>(total))) return false;
    rowViews_ = platform::NewArray<vmVector<double>>(rows);
    if (rowViews_ == nullptr && rows != 0) {
      block_.deallocate();
      return false;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      if (!rowViews_[r].construct_NM(block_.data() + static_cast<uint64_t>(r) * cols, cols)) {
        release();
        return false;
      }
    }
    rows_ = rows;
    cols_ = cols;
    return true;
  }
  vmMatrix& operator=(const double& v) {
    for (uint32_t i = 0; i < block_.length(); ++i) block_[i] = v;
    return *this;
  }
  uint32_t rows() const { return rows_; }
  uint32_t cols() const { return cols_; }
  vmVector<double>& operator[](uint32_t r) { return rowViews_[r]; }
  double* block() const { return block_.data(); }

 private:
  void release() {
    delete[] rowViews_;  // views first, then the block
    rowViews_ = nullptr;
    rows_ = cols_ = 0;
    block_.deallocate();
  }
  vmVector<double> block_;
  vmVector<double>* rowViews_ = nullptr;
  uint32_t rows_ = 0;
  uint32_t cols_ = 0;
};

}  // namespace vml
