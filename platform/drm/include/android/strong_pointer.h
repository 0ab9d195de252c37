// Intrusive reference counting as the DRM client hands out its objects: a RefBase
// keeps its own count and deletes itself when the last sp<> lets go.
#pragma once

#include <atomic>
#include <cstddef>

namespace android {

class RefBase {
 public:
  void incStrong() const { count_.fetch_add(1, std::memory_order_relaxed); }
  void decStrong() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int getStrongCount() const { return count_.load(std::memory_order_relaxed); }

 protected:
  RefBase() = default;
  virtual ~RefBase() = default;

 private:
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;
  mutable std::atomic<int> count_{0};
};

// Strong pointer: holds one count on its object for as long as it points to it.
template <class T>
class sp {
 public:
  sp() = default;
  sp(std::nullptr_t) {}
  sp(T* object) : object_(object) { acquire(); }
  sp(const sp& other) : object_(other.object_) { acquire(); }
  sp(sp&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  ~sp() { release(); }

  sp& operator=(const sp& other) {
    if (other.object_ != nullptr) other.object_->incStrong();
    release();
    object_ = other.object_;
    return *this;
  }
  sp& operator=(sp&& other) noexcept {
    if (this != &other) {
      release();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  sp& operator=(T* object) { return *this = sp(object); }

  void clear() {
    release();
    object_ = nullptr;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return object_ != nullptr; }
  friend bool operator==(std::nullptr_t, const sp& pointer) { return pointer.object_ == nullptr; }
  friend bool operator!=(std::nullptr_t, const sp& pointer) { return pointer.object_ != nullptr; }

 private:
  void acquire() {
    if (object_ != nullptr) object_->incStrong();
  }
  void release() {
    if (object_ != nullptr) object_->decStrong();
  }
  T* object_ = nullptr;
};

}  // namespace android
