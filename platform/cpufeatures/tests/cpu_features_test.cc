/*
 * Checks the processor queries against the architecture of the build itself, the fixed answers of
 * the force switch, and the AT_PLATFORM name parser over good and malformed names. The fixture
 * resets the switch to the host mode after each test, so a forced mode cannot carry into a later
 * test.
 */
#include "cpu-features.h"

#include "arm_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class CpuFeatures : public ::testing::Test {
 protected:
  void TearDown() override { platform_cpuForce(PLATFORM_CPU_HOST); }
};

TEST_F(CpuFeatures, AnswersForTheHost) {
  // Set explicitly so that a PLATFORM_CPU_FORCE value in the environment cannot make this test
  // answer as a forced ARM processor.
  platform_cpuForce(PLATFORM_CPU_HOST);
#if defined(__x86_64__)
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_X86_64);
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_X86_FEATURE_SSSE3, 0u);  // every x86-64 we build on
#elif defined(__arm__)
  // Every processor the cross build's tests run on (qemu's cortex-a9 and its default,
  // an ARMv8 core in 32-bit state) is an ARMv7 one with VFPv3 and NEON.
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  EXPECT_EQ(android_getCpuFeatures() &
                (ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_VFPv3 | ANDROID_CPU_ARM_FEATURE_NEON),
            uint64_t{ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_VFPv3 | ANDROID_CPU_ARM_FEATURE_NEON});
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
  // Portable mode differs from the NEON mode only in the NEON bit; the family and the ARMv7 bit
  // stay the same.
  EXPECT_EQ(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON, 0u);
  EXPECT_NE(android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_ARMv7, 0u);
}

TEST(ArmPlatformName, VersionSevenAndLaterCountAsArmV7) {
  // "v7" lacks the l or b suffix, "v7lx" has text after it and "vl" has no digits, so each gives
  // 0. "v10l" shows that versions with several digits parse.
  const struct {
    const char* name;
    int version;
  } cases[] = {
      {"v5l", 5}, {"v6l", 6}, {"v7l", 7}, {"v8l", 8}, {"v7b", 7}, {"v10l", 10},
      {"aarch64", 0}, {"v7", 0}, {"v7lx", 0}, {"vl", 0}, {"", 0}, {nullptr, 0}, {"x86_64", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArmArchitectureOfPlatform(c.name), c.version) << (c.name ? c.name : "(null)");
  }
}

}  // namespace
