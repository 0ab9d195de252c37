/*
 * Routes every allocation through Malloc, Calloc and Realloc so each call is numbered from zero. A
 * live ScopedAllocationFailure picks one of those numbers, and that call returns null.
 */
#include "platform/alloc.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_fail_at{-1};
std::atomic<bool> g_triggered{false};
}  // namespace

bool AllocationShouldFail() {
  long index = g_allocations.fetch_add(1, std::memory_order_relaxed);
  long fail_at = g_fail_at.load(std::memory_order_relaxed);
  if (fail_at >= 0 && index == fail_at) {
    g_triggered.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void* Malloc(std::size_t size) {
  if (AllocationShouldFail()) return nullptr;
  // A zero-byte request asks for one byte, so a null result from these functions only ever means a
  // failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* Calloc(std::size_t count, std::size_t size) {
  if (AllocationShouldFail()) return nullptr;
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

void* Realloc(void* ptr, std::size_t size) {
  if (AllocationShouldFail()) return nullptr;
  // When the hook fires, std::realloc is never called, so the caller's old block stays valid and
  // still belongs to the caller.
  return std::realloc(ptr, size == 0 ? 1 : size);
}

void Free(void* ptr) { std::free(ptr); }

long AllocationsSoFar() { return g_allocations.load(std::memory_order_relaxed); }

// nth counts from the next call: 0 fails the very next allocation, while 2 lets two succeed and
// fails the third. Only an exact index match fires, so the scope fails one call at most.
ScopedAllocationFailure::ScopedAllocationFailure(long nth) {
  g_triggered.store(false);
  g_fail_at.store(g_allocations.load() + nth);
}

ScopedAllocationFailure::~ScopedAllocationFailure() { g_fail_at.store(-1); }

bool ScopedAllocationFailure::Triggered() const { return g_triggered.load(); }

}  // namespace platform
