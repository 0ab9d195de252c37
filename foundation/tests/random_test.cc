// The locked lrand48 wrapper: lrand48's own sequence, and no torn state when two
// threads draw at once.
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/ksm_random.h"
#include "gtest/gtest.h"

namespace {

TEST(KsmRandom, SequenceOfLrand48) {
  srand48(12345);
  std::vector<long> plain(100);
  for (long& v : plain) v = lrand48();
  ksm_srand48(12345);
  for (long v : plain) ASSERT_EQ(v, ksm_lrand48());
}

TEST(KsmRandom, ConcurrentDrawsShareOneSequence) {
  constexpr int kPerThread = 20000;
  srand48(77);
  std::vector<long> expected(2 * kPerThread);
  for (long& v : expected) v = lrand48();
  ksm_srand48(77);
  std::vector<long> a(kPerThread), b(kPerThread);
  std::thread ta([&] {
    for (long& v : a) v = ksm_lrand48();
  });
  std::thread tb([&] {
    for (long& v : b) v = ksm_lrand48();
  });
  ta.join();
  tb.join();
  // Together the two threads drew exactly the first 2 x kPerThread values.
  std::vector<long> drawn = a;
  drawn.insert(drawn.end(), b.begin(), b.end());
  std::sort(drawn.begin(), drawn.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, drawn);
}

}  // namespace
