/*
 * Checks injected allocation failure: ScopedAllocationFailure(n) fails only the allocation at
 * index n, counting from 0, so Malloc gives null once and New gives null without throwing.
 * Allocation works again once the scope ends.
 */
#include "platform/alloc.h"

#include "gtest/gtest.h"

namespace {

TEST(PlatformAlloc, ChosenAllocationFailsOnce) {
  platform::ScopedAllocationFailure failure(1);
  void* first = platform::Malloc(16);
  void* second = platform::Malloc(16);
  void* third = platform::Malloc(16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_TRUE(failure.Triggered());
  platform::Free(first);
  platform::Free(third);
}

TEST(PlatformAlloc, NewReturnsNullInsteadOfThrowing) {
  {
    platform::ScopedAllocationFailure failure(0);
    EXPECT_EQ(platform::New<int>(5), nullptr);
  }
  int* value = platform::New<int>(5);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 5);
  delete value;
}

}  // namespace
