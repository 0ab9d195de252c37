// A vector kept in ascending order of its items (operator<), without duplicates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace android {

template <class T>
class SortedVector {
 public:
  std::size_t size() const { return items_.size(); }
  bool isEmpty() const { return items_.empty(); }
  const T& itemAt(std::size_t index) const { return items_[index]; }
  const T& operator[](std::size_t index) const { return items_[index]; }

  // Inserts `item` in order, or replaces an equal one; returns its index.
  std::size_t add(const T& item) {
    auto it = std::lower_bound(items_.begin(), items_.end(), item);
    if (it != items_.end() && !(item < *it)) {
      *it = item;
    } else {
      it = items_.insert(it, item);
    }
    return static_cast<std::size_t>(it - items_.begin());
  }

  // Index of an item equal to `item`, or -1.
  long indexOf(const T& item) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), item);
    if (it == items_.end() || item < *it) return -1;
    return static_cast<long>(it - items_.begin());
  }

  bool remove(const T& item) {
    long index = indexOf(item);
    if (index < 0) return false;
    items_.erase(items_.begin() + index);
    return true;
  }

  void clear() { items_.clear(); }

 private:
  std::vector<T> items_;
};

}  // namespace android
