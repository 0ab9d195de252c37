// Non-throwing allocation used by the libraries, with one test seam: a test can make
// a chosen allocation fail, to reach every "no memory" result of an API.
//
// Production code calls platform::Malloc/Calloc/Realloc/Free and platform::New /
// platform::NewArray (which return null instead of throwing). Tests use
// ScopedAllocationFailure(n): the n-th allocation from then on (0 = the next one)
// returns null, once; AllocationsSoFar() tells how many a call made.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace platform {

// True when the test seam says this allocation must fail. Counts the allocation.
bool AllocationShouldFail();

void* Malloc(std::size_t size);
void* Calloc(std::size_t count, std::size_t size);
void* Realloc(void* ptr, std::size_t size);
void Free(void* ptr);

template <class T, class... Args>
T* New(Args&&... args) {
  if (AllocationShouldFail()) return nullptr;
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

template <class T>
T* NewArray(std::size_t count) {
  if (AllocationShouldFail()) return nullptr;
  return new (std::nothrow) T[count]();
}

// Test seam.
long AllocationsSoFar();
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(long nth);
  ~ScopedAllocationFailure();
  bool Triggered() const;
};

}  // namespace platform
