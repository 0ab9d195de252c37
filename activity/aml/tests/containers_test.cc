/*
 * Checks amFIFO, a history that keeps each value twice so that its newest entries can always be
 * read as one contiguous window, plus its freeze and sync rules, amVector's reallocation, and
 * amFilterIIR sizing. Allocation failures are forced with platform::ScopedAllocationFailure. Every
 * failed alloc must leave the object empty and usable.
 */
#include <gtest/gtest.h>

#include "activity/aml/am_containers.h"
#include "activity/aml/am_filter_iir.h"
#include "platform/alloc.h"

namespace aml {
namespace {

// With length 4 and six pushes, only 3 to 6 remain. newest(j) counts back from the last push, and
// window() lists the same four from oldest to newest.
TEST(AmFifo, NewestFirstAndContiguousWindow) {
  amFIFO<float> f;
  ASSERT_EQ(f.alloc(4), 1);
  f.clear();
  for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}) f.push(v);
  EXPECT_EQ(f.newest(1), 6.f);
  EXPECT_EQ(f.newest(2), 5.f);
  EXPECT_EQ(f.newest(3), 4.f);
  EXPECT_EQ(f.newest(4), 3.f);
  const float* w = f.window();
  EXPECT_EQ(w[0], 3.f);
  EXPECT_EQ(w[1], 4.f);
  EXPECT_EQ(w[2], 5.f);
  EXPECT_EQ(w[3], 6.f);
  EXPECT_EQ(f.size(), 8u);  // stored twice
}

// After push n the window holds n-4 to n, and cleared slots read 0. After n=2 it is {0,0,0,1,2};
// after n=23 it is {19,...,23}. Twenty-three pushes wrap the five positions several times.
TEST(AmFifo, WindowStaysContiguousAtEveryPosition) {
  amFIFO<float> f;
  ASSERT_EQ(f.alloc(5), 1);
  f.clear();
  for (int n = 1; n <= 23; ++n) {
    f.push(static_cast<float>(n));
    const float* w = f.window();
    for (int k = 0; k < 5; ++k) {
      const float expect = static_cast<float>(n - 4 + k);
      EXPECT_EQ(w[k], expect > 0 ? expect : 0.f) << "after " << n << " at " << k;
    }
  }
}

TEST(AmFifo, SyncCopiesWindowToTwinOrBackWhenFrozen) {
  amFIFO<float> f;
  ASSERT_EQ(f.alloc(4), 1);
  f.clear();
  for (float v : {1.f, 2.f, 3.f, 4.f, 5.f}) f.push(v);  // p = 1
  // Change the newest (window copy in the second half) and the third newest (whose
  // window copy lies in the first half since p < 3).
  f.newest(1) = 50.f;
  // The sync argument is the newest index minus one: newest(1) pairs with sync(0) and newest(3)
  // with sync(2).
  f.sync(0);
  f.newest(3) = 30.f;
  f.sync(2);
  // Both copies agree: walking the contiguous window shows the new values.
  EXPECT_EQ(f.window()[3], 50.f);
  EXPECT_EQ(f.window()[1], 30.f);
  // 50 and 30 survive the wrap only because both of their copies were updated.
  f.push(6.f);  // overwrites the oldest; others keep both copies
  EXPECT_EQ(f.newest(2), 50.f);
  EXPECT_EQ(f.newest(4), 30.f);

  // Once frozen, sync copies the twin back over the edited copy, so newest(1) reads 6 again.
  f.freeze();
  f.newest(1) = 99.f;
  f.sync(0);
  EXPECT_EQ(f.newest(1), 6.f);  // restored from its twin
}

// While frozen, pushes change neither position nor values. clear still zeroes both but does not
// lift the freeze.
TEST(AmFifo, FrozenIgnoresAppendsAndClearKeepsFrozen) {
  amFIFO<float> f;
  ASSERT_EQ(f.alloc(3), 1);
  f.clear();
  f.push(1.f);
  f.push(2.f);
  f.freeze();
  f.push(3.f);
  f.push(4.f);
  EXPECT_EQ(f.position(), 2u);
  EXPECT_EQ(f.newest(1), 2.f);
  f.clear();
  EXPECT_TRUE(f.frozen());
  EXPECT_EQ(f.position(), 0u);
  EXPECT_EQ(f.newest(1), 0.f);
}

// A failing re-alloc releases the old 10-element buffer rather than keeping it.
TEST(AmMemory, FailedAllocationLeavesObjectEmpty) {
  amVector<float> v;
  ASSERT_EQ(v.alloc(10), 1);
  {
    // Failure index 0 makes the first allocation inside this scope fail.
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(v.alloc(20), 0);
  }
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.data(), nullptr);

  amFIFO<float> f;
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(f.alloc(8), 0);
  }
  EXPECT_EQ(f.length(), 0u);
  f.push(1.f);  // harmless on an empty history
}

// Elements start empty. Shrinking to 2 destroys the three 16-long histories, and v[0] is a fresh,
// empty one.
TEST(AmMemory, VectorOfHistoriesReallocatesCleanly) {
  amVector<amFIFO<float> > v;
  ASSERT_EQ(v.alloc(3), 1);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(v[i].length(), 0u);  // constructed empty
    ASSERT_EQ(v[i].alloc(16), 1);
  }
  ASSERT_EQ(v.alloc(2), 1);  // old histories freed (checked by ASan)
  EXPECT_EQ(v[0].data(), nullptr);
}

TEST(AmFilterIir, IdentitySectionPassesInputThrough) {
  // Each section takes six coefficients (2 sections x 6 = 12), and {1,0,0,1,0,0} passes its input
  // unchanged.
  const float rows[] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
  amFilterIIR<float> f;
  ASSERT_EQ(f.alloc(2, rows, 12), 1);
  f.clear();
  for (float x : {0.f, 1.f, -3.5f, 1e6f, 7.25f}) EXPECT_EQ(f.filter(x), x);
}

// Counts the allocations of one successful alloc, then fails each one in turn.
TEST(AmFilterIir, EverySizingFailureReported) {
  const float rows[] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
  amFilterIIR<float> probe;
  long before = platform::AllocationsSoFar();
  ASSERT_EQ(probe.alloc(2, rows, 12), 1);
  const long used = platform::AllocationsSoFar() - before;
  ASSERT_GT(used, 0);
  for (long n = 0; n < used; ++n) {
    amFilterIIR<float> f;
    platform::ScopedAllocationFailure fail(n);
    EXPECT_EQ(f.alloc(2, rows, 12), 0) << "allocation " << n;
    EXPECT_EQ(f.sections(), 0u);
  }
  amFilterIIR<float> f;
  EXPECT_EQ(f.alloc(3, rows, 12), 0);  // too few coefficients
}

}  // namespace
}  // namespace aml
