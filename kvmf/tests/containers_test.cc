/*
 * Exercises the reader's containers. The tests check that List keeps insertion order and survives
 * a failed allocation. They also check that RedBlackTree refuses duplicate keys, keeps the first
 * value and iterates in ascending key order over random keys. Finally, they check that ScopedPtr
 * deletes only when the held pointer changes.
 */
#include "kvmf/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kvmf {
namespace {

TEST(KvmfContainers, ListAppendsInsertsAndClears) {
  List<int> list;
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list.pushBack(1), 0u);
  EXPECT_EQ(list.pushBack(3), 0u);
  // Inserting before the node holding 3 places 2 between 1 and 3.
  EXPECT_EQ(list.insertPrev(list.begin()->next, 2), 0u);
  std::vector<int> seen;
  for (auto* n = list.begin(); n != list.end(); n = n->next) seen.push_back(n->value);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.size(), 3u);
  {
    platform::ScopedAllocationFailure fail(0);
    // A failed pushBack returns 4 and leaves the size at 3.
    EXPECT_EQ(list.pushBack(4), 4u);
  }
  EXPECT_EQ(list.size(), 3u);
  list.clear();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.begin(), list.end());
}

TEST(KvmfContainers, TreeKeepsKeysUniqueAndIteratesInOrder) {
  RedBlackTree<uint32_t, int> tree;
  EXPECT_EQ(tree.First(), tree.End());
  std::vector<uint32_t> keys(500);
  // The fixed seed makes the 500 keys repeatable; any repeats must be refused.
  std::mt19937 rng(7);
  for (auto& k : keys) k = rng() % 100000;
  std::vector<uint32_t> unique;
  for (uint32_t k : keys) {
    const bool fresh = tree.find(k) == nullptr;
    EXPECT_EQ(tree.insert(k, static_cast<int>(k * 2)), fresh ? 0u : 1u);
    if (fresh) unique.push_back(k);
  }
  std::sort(unique.begin(), unique.end());
  std::vector<uint32_t> seen;
  for (auto* n = tree.First(); n != tree.End(); n = tree.Next(n)) {
    seen.push_back(n->key);
    EXPECT_EQ(n->value, static_cast<int>(n->key * 2));
  }
  EXPECT_EQ(seen, unique);
  EXPECT_EQ(tree.size(), unique.size());
  EXPECT_EQ(tree.insert(unique[0], -1), 1u);
  EXPECT_EQ(*tree.find(unique[0]), static_cast<int>(unique[0] * 2));
  // Every generated key is below 100000, so 100001 is never found.
  EXPECT_EQ(tree.find(100001), nullptr);
}

// A static counter tracks how many instances are alive.
struct Counted {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(KvmfContainers, ScopedPtrResetWithTheHeldPointerDoesNothing) {
  {
    ScopedPtr<Counted> p(new Counted);
    // Resetting to the pointer already held must not delete it, so one instance is alive.
    // Resetting to a new pointer deletes the old one, so the count stays at 1.
    p.Reset(p.Get());
    EXPECT_EQ(Counted::alive, 1);
    p.Reset(new Counted);
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace kvmf
