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

// The tries counted through the sleep seam (the thread that holds the lock lets it go
// from inside its own Lock call): let go during the ninth sleep, the tenth try takes
// it; during the tenth sleep, it comes too late, as it does for a holder that never
// lets go (ten tries, each followed by a sleep).
ksm_Mutex* g_held = nullptr;
int g_sleeps = 0, g_releaseAt = 0;
unsigned g_sleptMicroseconds = 0;
void CountingSleep(unsigned microseconds) {
  g_sleptMicroseconds = microseconds;
  if (++g_sleeps == g_releaseAt) g_held->Unlock();
}

TEST_F(ShortRetry, TenTriesEachFollowedByASleep) {
  EXPECT_EQ(previous_, 500000u) << "the production delay";
  for (int releaseAt : {9, 10, 11}) {
    SCOPED_TRACE(releaseAt);
    ksm_Mutex m;
    ASSERT_TRUE(m.Create());
    ASSERT_TRUE(m.Lock());
    g_held = &m;
    g_sleeps = 0;
    g_releaseAt = releaseAt;
    const ksm_MutexSleepFunction before = ksm_SetMutexRetrySleepForTesting(CountingSleep);
    const bool got = m.Lock();
    ksm_SetMutexRetrySleepForTesting(before);
    EXPECT_EQ(got, releaseAt == 9);
    EXPECT_EQ(g_sleeps, releaseAt == 9 ? 9 : 10);
    EXPECT_EQ(g_sleptMicroseconds, 2000u);
    if (releaseAt != 10) {
      EXPECT_TRUE(m.Unlock());
    }
    EXPECT_TRUE(m.Destroy());
  }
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
