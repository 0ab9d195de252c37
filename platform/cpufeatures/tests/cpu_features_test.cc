#include "cpu-features.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class CpuFeatures : public ::testing::Test {
 protected:
  void TearDown() override { platform_cpuForce(PLATFORM_CPU_HOST); }
};

TEST_F(CpuFeatures, AnswersForTheHost) {
  platform_cpuForce(PLATFORM_CPU_HOST);
#if defined(__x86_64__)
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_X86_64);
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_X86_FEATURE_SSSE3, 0u);  // every x86-64 we build on
#elif defined(__arm__)
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
#endif
  EXPECT_EQ(android_getCpuCount(), sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_GE(android_getCpuCount(), 1);
}

TEST_F(CpuFeatures, TestSwitchAnswersAsAnArmProcessor) {
  platform_cpuForce(PLATFORM_CPU_ARM_NEON);
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  EXPECT_EQ(android_getCpuFeatures(),
            uint64_t{ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_VFPv3 | ANDROID_CPU_ARM_FEATURE_NEON});
  platform_cpuForce(PLATFORM_CPU_ARM_PORTABLE);
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  EXPECT_EQ(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON, 0u);
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_ARMv7, 0u);
}

}  // namespace
