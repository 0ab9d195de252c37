/*
 * Tests ksmvector and ksmlist. For the vector it covers growth in steps of eight, failed
 * allocation, pushing the vector's own element while its storage moves, and resize, erase,
 * assignment and copy. For the list it covers insertion before an iterator, removal and failed
 * insertion. Tracked counts its live objects, so a test can check that every element it built was
 * destroyed.
 */
#include <string>

#include "foundation/ksm_base.h"
#include "foundation/ksm_containers.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// Counts live instances so tests see every construction matched by a destruction.
struct Tracked {
  // Shared by all tests that use Tracked, so each such test must bring it back to 0.
  static int live;
  int value;
  explicit Tracked(int v = 0) : value(v) { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  // Assignment creates no object, so it leaves live unchanged.
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};
int Tracked::live = 0;

// Capacity goes from 0 to 8 on the first push and from 8 to 16 on the ninth.
TEST(KsmVector, GrowsByEightElements) {
  ksmvector<ksm_Pos> v;
  EXPECT_EQ(v.Capacity(), 0u);
  ASSERT_TRUE(v.PushBack({1, 2}));
  EXPECT_EQ(v.Capacity(), 8u);
  for (int i = 1; i < 8; ++i) ASSERT_TRUE(v.PushBack({i, i}));
  EXPECT_EQ(v.Capacity(), 8u);
  ASSERT_TRUE(v.PushBack({9, 9}));
  EXPECT_EQ(v.Capacity(), 16u);
  EXPECT_EQ(v.Size(), 9u);
  EXPECT_EQ(v[0].y, 2);
  EXPECT_EQ(v[8].x, 9);
}

TEST(KsmVector, FailedGrowthKeepsElements) {
  ksmvector<Tracked> v;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(v.PushBack(Tracked(i)));
  {
    platform::ScopedAllocationFailure no_memory(0);
    // The failed push returns false and leaves size, capacity and elements untouched. The
    // temporary Tracked(99) is still destroyed.
    EXPECT_FALSE(v.PushBack(Tracked(99)));
  }
  ASSERT_EQ(v.Size(), 8u);
  EXPECT_EQ(v.Capacity(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i].value, i);
  // Clear destroys all eight elements, so live returns to 0.
  v.Clear();
  EXPECT_EQ(Tracked::live, 0);
}

TEST(KsmVector, PushingOwnElementAcrossGrowth) {
  ksmvector<ksmvector<ksm_Pos>> outer;
  ksmvector<ksm_Pos> inner;
  inner.PushBack({7, 8});
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(outer.PushBack(inner));
  // The ninth push copies an element of the vector itself while its storage moves.
  ASSERT_TRUE(outer.PushBack(outer[3]));
  ASSERT_EQ(outer.Size(), 9u);
  ASSERT_EQ(outer[8].Size(), 1u);
  EXPECT_EQ(outer[8][0].x, 7);
  // The first element, too: the storage it lay in is given back while the copy is made.
  ksmvector<ksmvector<ksm_Pos>> first;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(first.PushBack(inner));
  ASSERT_TRUE(first.PushBack(first[0]));
  ASSERT_EQ(first[8].Size(), 1u);
  EXPECT_EQ(first[8][0].x, 7);
}

TEST(KsmVector, ResizeEraseAssign) {
  {
    ksmvector<Tracked> v;
    v.PushBack(Tracked(1));
    v.PushBack(Tracked(2));
    v.PushBack(Tracked(3));
    // Growing from 3 to 5 makes the capacity exactly 5, not a multiple of eight.
    ASSERT_TRUE(v.Resize(5, Tracked(9)));
    EXPECT_EQ(v.Size(), 5u);
    EXPECT_EQ(v.Capacity(), 5u);
    EXPECT_EQ(v[4].value, 9);
    // Erase returns a pointer to the slot that now holds the next element. Capacity stays 5.
    EXPECT_EQ(v.Erase(&v[1]), &v[1]);
    ASSERT_EQ(v.Size(), 4u);
    EXPECT_EQ(v.Capacity(), 5u);
    EXPECT_EQ(v[1].value, 3);
    // Four elements are left. The temporaries passed to PushBack and Resize are already destroyed.
    EXPECT_EQ(Tracked::live, 4);

    ksmvector<Tracked> copy;
    copy = v;
    // Self-assignment must leave the contents intact.
    copy = copy;
    EXPECT_EQ(copy.Size(), 4u);
    EXPECT_EQ(copy[3].value, 9);
    EXPECT_EQ(copy.Capacity(), 5u);  // the source's capacity, not its size
    ksmvector<Tracked> constructed(copy);
    EXPECT_EQ(constructed[0].value, 1);
    EXPECT_EQ(constructed.Size(), 4u);
    EXPECT_EQ(constructed.Capacity(), 5u);

    // Shrinking with Resize also shrinks the capacity to the new size.
    ASSERT_TRUE(v.Resize(2, Tracked(0)));
    EXPECT_EQ(v.Capacity(), 2u);
    ASSERT_TRUE(v.Resize(0, Tracked(0)));
    EXPECT_TRUE(v.Empty());
    copy.PopBack();
    EXPECT_EQ(copy.Size(), 3u);

    {
      platform::ScopedAllocationFailure no_memory(0);
      EXPECT_FALSE(copy.Resize(10, Tracked(1)));
    }
    // A failed Resize leaves the vector empty, unlike a failed PushBack.
    EXPECT_EQ(copy.Size(), 0u);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(KsmList, InsertAndRemove) {
  ksmlist<int> list;
  EXPECT_TRUE(list.Empty());
  // Insert places the value before the given iterator and returns an iterator to it. Inserting
  // before end() appends.
  auto first = list.Insert(list.end(), 1);
  EXPECT_EQ(list.begin(), first);
  EXPECT_EQ(*list.begin(), 1);
  auto it = list.end();
  --it;
  EXPECT_EQ(it, first);
  list.Insert(list.end(), 3);
  // Inserts 2 before the second node, which holds 3.
  list.Insert(++list.begin(), 2);
  std::string order;
  for (auto i = list.begin(); i != list.end(); ++i) order += std::to_string(*i);
  EXPECT_EQ(order, "123");
  list.Remove(list.begin());
  EXPECT_EQ(*list.begin(), 2);
  {
    platform::ScopedAllocationFailure no_memory(0);
    // A failed Insert returns end() and leaves the list as it was.
    EXPECT_EQ(list.Insert(list.end(), 4), list.end());
  }
}

}  // namespace
