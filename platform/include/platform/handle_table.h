// Maps the 32-bit handles that a Java `int` field can hold to native objects, so
// that no native address is ever truncated into an int. Handle 0 is never issued.
// Thread-safe; the table does not own the objects.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform {

template <class T>
class HandleTable {
 public:
  // Returns a new non-zero handle for `object`, or 0 when `object` is null.
  int32_t Add(T* object) {
    if (object == nullptr) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    do {
      next_ = (next_ == INT32_MAX) ? 1 : next_ + 1;
    } while (objects_.count(next_) != 0);
    objects_[next_] = object;
    return next_;
  }

  // The object of `handle`, or null when the handle is unknown.
  T* Get(int32_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Forgets `handle` and returns its object (null when unknown).
  T* Remove(int32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    T* object = it->second;
    objects_.erase(it);
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<int32_t, T*> objects_;
  int32_t next_ = 0;
};

}  // namespace platform
