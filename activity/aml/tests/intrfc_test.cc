// The library's interface as the activity service calls it: argument checks, the
// answers of a fresh object, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "activity/aml/am_intrfc.h"
#include "activity/aml/am_intrfc_impl.h"
#include "platform/alloc.h"

namespace aml {
namespace {

// Each test gets a fresh object from createIntrfc, which returns 0 on success. The fixture owns
// that object and deletes it in TearDown.
class AmIntrfc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(amIntrfc::createIntrfc(&lib_), 0); }
  void TearDown() override { delete lib_; }
  amIntrfc* lib_ = nullptr;
};

TEST_F(AmIntrfc, RangeChecksRefuseOutOfRangeAndNonFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    int rate, latency;
  } cases[] = {
      {16.f, 0, 0}, {17.f, 0, 0},  {15.f, 0, 0},  {17.01f, 3, 0}, {14.99f, 3, 0},
      {0.f, 3, 0},  {-0.001f, 3, 3}, {nan, 3, 3},  {inf, 3, 3},    {-inf, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib_->setSampRate(c.value), c.rate) << c.value;
    EXPECT_EQ(lib_->setRcgTimeWd(c.value), c.latency) << c.value;
  }
  int v = 0;
  EXPECT_EQ(lib_->getVersion(&v), 0);
  EXPECT_EQ(v, 1021622);
}

// Every pointer argument that is null gives 3, including the output pointer of createIntrfc
// itself.
TEST_F(AmIntrfc, NullPointersGive3) {
  const float a[3] = {0, 0, 9.8f};
  EXPECT_EQ(amIntrfc::createIntrfc(nullptr), 3);
  EXPECT_EQ(lib_->getVersion(nullptr), 3);
  EXPECT_EQ(lib_->setAlzMode(nullptr), 3);
  EXPECT_EQ(lib_->setAlzModeWd(nullptr), 3);
  EXPECT_EQ(lib_->pushSampData(nullptr, 1.0), 3);
  EXPECT_EQ(lib_->pushSampData(a, nullptr, 1.0), 3);
  EXPECT_EQ(lib_->pushSampData(nullptr, a, 1.0), 3);
  EXPECT_EQ(lib_->pushSampData(a, a, nullptr, 1.0), 3);
  EXPECT_EQ(lib_->pushSampData(a, nullptr, a, 1.0), 3);
  EXPECT_EQ(lib_->getRcgStat(nullptr), 3);
  EXPECT_EQ(lib_->getRcgStatWd(nullptr), 3);
  EXPECT_EQ(lib_->getSampTime(nullptr), 3);
  EXPECT_EQ(lib_->getWalkFreq(nullptr), 3);
  EXPECT_EQ(lib_->getWalkStep(nullptr), 3);
  EXPECT_EQ(lib_->dumpFeatVec(nullptr, 0), 3);
  EXPECT_EQ(lib_->getRcgConfidence(nullptr), 3);
  EXPECT_EQ(lib_->getRcgConfidenceWd(nullptr), 3);
  double t = -1;
  EXPECT_EQ(lib_->getSampTime(&t), 0);
  // Before any sample has been pushed, getSampTime reports 0.
  EXPECT_EQ(t, 0.0);  // nothing was pushed
}

TEST_F(AmIntrfc, FreshObjectAnswers) {
  _amRcgStat stat;
  for (int& s : stat.stat) s = 77;
  ASSERT_EQ(lib_->getRcgStat(&stat), 0);
  // On a fresh object every slot of getRcgStat reads 2.
  for (int s : stat.stat) EXPECT_EQ(s, 2);

  for (int& s : stat.stat) s = 77;
  ASSERT_EQ(lib_->getRcgStatWd(&stat), 0);
  // getRcgStatWd writes only the first 16 positions: 7 and 8 read 1 and the rest read 2. Positions
  // 16 to 20 keep the sentinel 77, which shows they are never touched.
  for (int p = 0; p < 16; ++p) EXPECT_EQ(stat.stat[p], p == 7 || p == 8 ? 1 : 2) << p;
  for (int p = 16; p < 21; ++p) EXPECT_EQ(stat.stat[p], 77) << p;

  float conf[21], confWd[16];
  ASSERT_EQ(lib_->getRcgConfidence(conf), 0);
  ASSERT_EQ(lib_->getRcgConfidenceWd(confWd), 0);
  for (float c : conf) EXPECT_EQ(c, -1.0f);
  for (float c : confWd) EXPECT_EQ(c, -1.0f);

  int steps = -1;
  float freq = -1;
  ASSERT_EQ(lib_->getWalkStep(&steps), 0);
  ASSERT_EQ(lib_->getWalkFreq(&freq), 0);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(freq, 0.0f);
}

// dumpFeatVec returns 0 for any index but writes only for indices 0 to 247. Index 3 reads 5 after
// one sample of (0, 3, 4), the magnitude of that vector.
TEST_F(AmIntrfc, FeatureDumpWritesOnlyKnownIndices) {
  const float a[3] = {0.f, 3.f, 4.f}, g[3] = {0, 0, 0}, p = 1000.f;
  ASSERT_EQ(lib_->setSampRate(16.f), 0);
  ASSERT_EQ(lib_->pushSampData(a, g, &p, 1.0), 0);
  struct Case {
    int index;
    bool written;
    float value;
  } cases[] = {{248, false, 0}, {-1, false, 0}, {1000, false, 0}, {3, true, 5.0f},
               {200, true, 0.0f}, {97, true, 0.0f}, {247, true, 0.0f}};
  for (const Case& c : cases) {
    float out = 123.f;
    ASSERT_EQ(lib_->dumpFeatVec(&out, c.index), 0);
    if (c.written)
      EXPECT_EQ(out, c.value) << c.index;
    else
      EXPECT_EQ(out, 123.f) << c.index;
  }
}

// A NaN in the acceleration or in the timestamp is refused with 3. The sample time stays at the
// last good sample, 10 + 159/16.
TEST_F(AmIntrfc, NonFiniteSampleIsRefusedAndTreatedAsAGap) {
  ASSERT_EQ(lib_->setSampRate(16.f), 0);
  const float g[3] = {0, 0, 0}, p = 1000.f;
  const float still[3] = {0.f, 0.f, 9.81f};
  const float bad[3] = {0.f, std::numeric_limits<float>::quiet_NaN(), 9.81f};
  for (int k = 0; k < 160; ++k) ASSERT_EQ(lib_->pushSampData(still, g, &p, 10.0 + k / 16.0), 0);
  EXPECT_EQ(lib_->pushSampData(bad, g, &p, 20.0), 3);
  EXPECT_EQ(lib_->pushSampData(still, g, &p, std::nan("")), 3);
  double t = 0;
  lib_->getSampTime(&t);
  EXPECT_DOUBLE_EQ(t, 10.0 + 159 / 16.0);
  // The next good sample restarts the recogniser: every slot reads unknown.
  ASSERT_EQ(lib_->pushSampData(still, g, &p, 21.0), 0);
  _amRcgStat stat;
  lib_->getRcgStat(&stat);
  for (int s : stat.stat) EXPECT_EQ(s, 2);
  float v = -1;
  lib_->dumpFeatVec(&v, 0);
  EXPECT_TRUE(std::isfinite(v));
}

// A negative timestamp is replaced by one derived from the sample count at the set rate, so the
// k-th push reads (k − 1)/16 s.
TEST_F(AmIntrfc, NegativeTimeStampsFollowTheSampleCount) {
  ASSERT_EQ(lib_->setSampRate(16.f), 0);
  const float a[3] = {0.f, 0.f, 9.81f}, g[3] = {0, 0, 0}, p = 1000.f;
  for (int k = 1; k <= 40; ++k) {
    ASSERT_EQ(lib_->pushSampData(a, g, &p, -1.0), 0);
    double t = -5;
    lib_->getSampTime(&t);
    EXPECT_DOUBLE_EQ(t, (k - 1) / 16.0);
  }
}

// The test first counts the allocations that one successful createIntrfc makes. It then creates a
// ScopedAllocationFailure for each index below that count. Every failing run must return 2 and
// overwrite the 0x1 sentinel with null. The check on 50 makes sure the count was actually taken.
TEST(AmIntrfcAlloc, EveryFailedAllocationGives2AndNull) {
  long used;
  {
    amIntrfc* probe = nullptr;
    const long before = platform::AllocationsSoFar();
    ASSERT_EQ(amIntrfc::createIntrfc(&probe), 0);
    used = platform::AllocationsSoFar() - before;
    delete probe;
  }
  ASSERT_GT(used, 50);
  for (long n = 0; n < used; ++n) {
    amIntrfc* lib = reinterpret_cast<amIntrfc*>(0x1);
    platform::ScopedAllocationFailure fail(n);
    EXPECT_EQ(amIntrfc::createIntrfc(&lib), 2) << "allocation " << n;
    EXPECT_EQ(lib, nullptr);
  }
}

}  // namespace
}  // namespace aml
