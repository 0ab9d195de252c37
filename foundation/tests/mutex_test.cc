#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ksm_mutex.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

using Clock = std::chrono::steady_clock;

class ShortRetry : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = ksm_SetMutexRetryDelayForTesting(2000); }
  void TearDown() override { ksm_SetMutexRetryDelayForTesting(previous_); }
  unsigned previous_ = 0;
};

TEST_F(ShortRetry, UncreatedMutexRefusesEverythingAtOnce) {
  ksm_SetMutexRetryDelayForTesting(500000);
  ksm_Mutex m;
  auto start = Clock::now();
  EXPECT_FALSE(m.Lock());
  EXPECT_FALSE(m.Unlock());
  EXPECT_FALSE(m.Destroy());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(ShortRetry, FailedCreateLeavesNoMutex) {
  ksm_Mutex a;
  ksm_FailNextMutexCreateForTesting();
  EXPECT_FALSE(a.Create());
  EXPECT_FALSE(a.Lock());
  EXPECT_FALSE(a.Destroy());

  ksm_Mutex b;
  {
    platform::ScopedAllocationFailure no_memory(0);
    EXPECT_FALSE(b.Create());
  }
  EXPECT_FALSE(b.Unlock());
}

TEST_F(ShortRetry, LockUnlockDestroyTwice) {
  ksm_Mutex m;
  ASSERT_TRUE(m.Create());
  EXPECT_TRUE(m.Lock());
  EXPECT_TRUE(m.Unlock());
  EXPECT_TRUE(m.Destroy());
  EXPECT_FALSE(m.Destroy());
}

TEST_F(ShortRetry, NotRecursiveAndGivesUpAfterTenTries) {
  ksm_Mutex m;
  ASSERT_TRUE(m.Create());
  ASSERT_TRUE(m.Lock());
  auto start = Clock::now();
  EXPECT_FALSE(m.Lock());
  // Ten tries with a 2 ms sleep after each.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_TRUE(m.Unlock());
  EXPECT_TRUE(m.Destroy());
}

TEST_F(ShortRetry, WaitsForAHolderThatLetsGoInTime) {
  ksm_SetMutexRetryDelayForTesting(20000);
  ksm_Mutex m;
  ASSERT_TRUE(m.Create());
  ASSERT_TRUE(m.Lock());
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m.Unlock();
  });
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = m.Lock(); });
  waiter.join();
  holder.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(m.Unlock());
  EXPECT_TRUE(m.Destroy());
}

// The production timing: a holder that keeps the lock past five seconds makes
// another caller fail after ten tries 500 ms apart.
TEST(MutexProductionTiming, GivesUpAfterAboutFiveSeconds) {
  ksm_Mutex m;
  ASSERT_TRUE(m.Create());
  ASSERT_TRUE(m.Lock());
  bool got = true;
  auto start = Clock::now();
  std::thread waiter([&] { got = m.Lock(); });
  waiter.join();
  auto waited = Clock::now() - start;
  EXPECT_FALSE(got);
  EXPECT_GE(waited, std::chrono::milliseconds(5000));
  EXPECT_LT(waited, std::chrono::milliseconds(8000));
  EXPECT_TRUE(m.Unlock());
  EXPECT_TRUE(m.Destroy());
}

}  // namespace
