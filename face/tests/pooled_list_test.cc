// Pooled lists over the shared node stores: linking, freeing, growth, sizing, and
// lists of one store used from several threads.
#include <thread>
#include <vector>

#include "face/face_types.h"
#include "foundation/ksm_mutex.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// A private element type, so the store starts empty in this process.
struct Item {
  int32_t value;
  int32_t pad;
  double d;
};
typedef PooledList<Item> ItemList;

TEST(PooledList, FirstInsertGrowsEmptyStoreAndLinks) {
  ItemList list;
  ASSERT_EQ(ItemList::Store().count, 0u);
  const int32_t a = list.Insert(ItemList::kEnd, Item{1, 0, 0});
  ASSERT_GE(a, 0);
  EXPECT_EQ(ItemList::Store().count, 32u);
  EXPECT_EQ(list.head, a);
  EXPECT_EQ(list.tail, a);
  EXPECT_EQ(ItemList::Prev(a), -1);
  EXPECT_EQ(ItemList::Next(a), -1);

  const int32_t b = list.Insert(list.head, Item{0, 0, 0});  // before the head
  EXPECT_EQ(list.head, b);
  EXPECT_EQ(ItemList::Next(b), a);
  EXPECT_EQ(ItemList::Prev(a), b);
  const int32_t c = list.Insert(a, Item{5, 0, 0});  // in the middle
  std::vector<int> order;
  for (int32_t n = list.Begin(); n != ItemList::kEnd; n = ItemList::Next(n)) order.push_back(ItemList::At(n).value);
  EXPECT_EQ(order, (std::vector<int>{0, 5, 1}));
  EXPECT_EQ(list.Count(), 3);

  list.Clear();
  EXPECT_TRUE(list.Empty());
  for (int32_t n : {a, b, c}) {
    EXPECT_EQ(ItemList::Prev(n), -2);
    EXPECT_EQ(ItemList::Next(n), -2);
  }
  EXPECT_EQ(ItemList::CountFreeForTesting(), 32u);
  // Freed nodes are taken again from the lowest index.
  EXPECT_EQ(list.PushBack(Item{7, 0, 0}), std::min(a, std::min(b, c)));
  list.Clear();
}

TEST(PooledList, EraseRelinksNeighbours) {
  ItemList list;
  int32_t ids[5];
  for (int i = 0; i < 5; ++i) ids[i] = list.PushBack(Item{i, 0, 0});
  list.Erase(ids[0]);
  list.Erase(ids[4]);
  list.Erase(ids[2]);
  EXPECT_EQ(list.head, ids[1]);
  EXPECT_EQ(list.tail, ids[3]);
  EXPECT_EQ(ItemList::Next(ids[1]), ids[3]);
  EXPECT_EQ(ItemList::Prev(ids[3]), ids[1]);
  list.Clear();
}

TEST(PooledList, FullStoreWithoutGrowthDropsValue) {
  struct Small {
    int32_t v;
  };
  typedef PooledList<Small> SmallList;
  SmallList::ReserveNodes(4);  // sizes and clears the growth flag
  EXPECT_EQ(SmallList::Store().count, 4u);
  SmallList list;
  for (int i = 0; i < 4; ++i) ASSERT_GE(list.PushBack(Small{i}), 0);
  const int32_t head = list.head, tail = list.tail;
  EXPECT_EQ(list.PushBack(Small{9}), -1);
  EXPECT_EQ(list.head, head);
  EXPECT_EQ(list.tail, tail);
  EXPECT_EQ(list.Count(), 4);
  // A smaller reservation keeps the store.
  SmallList::ReserveNodes(2);
  EXPECT_EQ(SmallList::Store().count, 4u);
  // Growth on: 32 more nodes.
  SmallList::SetGrowthForTesting(true);
  EXPECT_GE(list.PushBack(Small{9}), 4);
  EXPECT_EQ(SmallList::Store().count, 36u);
  list.Clear();
}

TEST(PooledList, FailedGrowthDropsValue) {
  struct Other {
    int32_t v;
  };
  PooledList<Other> list;
  PooledList<Other>::EnsureCreated();  // the store's lock exists before the failure
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(list.PushBack(Other{1}), -1);
  }
  EXPECT_TRUE(list.Empty());
  EXPECT_GE(list.PushBack(Other{1}), 0);
  list.Clear();
}

// Copying a node of the store into another list while the store grows: the value is
// taken before the array moves.
TEST(PooledList, InsertingAStoredValueWhileGrowing) {
  struct Grown {
    int32_t v[4];
  };
  typedef PooledList<Grown> GrownList;
  GrownList a, b;
  for (int i = 0; i < 32; ++i) a.PushBack(Grown{{i, i, i, i}});
  ASSERT_EQ(GrownList::Store().count, 32u);
  for (int32_t n = a.Begin(); n != -1; n = GrownList::Next(n)) ASSERT_GE(b.PushBack(GrownList::At(n)), 0);
  EXPECT_EQ(GrownList::Store().count, 64u);
  int i = 0;
  for (int32_t n = b.Begin(); n != -1; n = GrownList::Next(n), ++i) EXPECT_EQ(GrownList::At(n).v[3], i);
  a.Clear();
  b.Clear();
}

TEST(PooledList, ReverseSortByPeakScore) {
  FaceCandidateList list;
  for (int s : {3, 9, 1, 9, 5}) {
    FaceCandidate c{};
    c.peakScore = s;
    list.PushBack(c);
  }
  list.reverse_sort();
  std::vector<int> scores;
  for (int32_t n = list.Begin(); n != -1; n = FaceCandidateList::Next(n)) scores.push_back(FaceCandidateList::At(n).peakScore);
  EXPECT_EQ(scores, (std::vector<int>{9, 9, 5, 3, 1}));
  list.Clear();
}

// Threads each keep their own lists of one store: every value read back is the
// thread's own, and the store ends with every node free. Run under ThreadSanitizer
// by tools/face/tsan_check.sh.
TEST(PooledList, ThreadsWithOwnListsShareOneStore) {
  struct Shared {
    int32_t owner;
    int32_t serial;
  };
  typedef PooledList<Shared> SharedList;
  SharedList::ReserveNodes(256);
  const unsigned old_delay = ksm_SetMutexRetryDelayForTesting(50);
  std::vector<std::thread> threads;
  std::vector<int> errors(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &errors] {
      SharedList list;
      for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < 40; ++i)
          if (list.PushBack(Shared{t, i}) < 0) ++errors[t];
        int expected = 0;
        for (int32_t n = list.Begin(); n != -1;) {
          const Shared& s = SharedList::At(n);
          if (s.owner != t || s.serial != expected) ++errors[t];
          ++expected;
          n = (s.serial % 2 == 0) ? list.Erase(n) : SharedList::Next(n);
        }
        list.Clear();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ksm_SetMutexRetryDelayForTesting(old_delay);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(errors[t], 0) << t;
  EXPECT_EQ(SharedList::CountFreeForTesting(), 256u);
}

}  // namespace
