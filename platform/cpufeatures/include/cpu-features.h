// Stand-in for the platform's cpu-features module: the processor family, its feature
// bits and the processor count of the machine we run on. An ARM host reads its
// hardware capabilities; an x86 host reports its x86 family and x86 feature bits.
//
// Test switch: platform_cpuForce() makes every query answer as a chosen processor
// until it is reset; the environment variable PLATFORM_CPU_FORCE=neon|portable does
// the same for a whole process ("neon": ARMv7 with NEON, "portable": ARMv7 without).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  ANDROID_CPU_FAMILY_UNKNOWN = 0,
  ANDROID_CPU_FAMILY_ARM = 1,
  ANDROID_CPU_FAMILY_X86 = 2,
  ANDROID_CPU_FAMILY_MIPS = 3,
  ANDROID_CPU_FAMILY_ARM64 = 4,
  ANDROID_CPU_FAMILY_X86_64 = 5,
  ANDROID_CPU_FAMILY_MIPS64 = 6,
} AndroidCpuFamily;

// Feature bits of the ARM family.
enum {
  ANDROID_CPU_ARM_FEATURE_ARMv7 = 1 << 0,
  ANDROID_CPU_ARM_FEATURE_VFPv3 = 1 << 1,
  ANDROID_CPU_ARM_FEATURE_NEON = 1 << 2,
};

// Feature bits of the x86 families.
enum {
  ANDROID_CPU_X86_FEATURE_SSSE3 = 1 << 0,
  ANDROID_CPU_X86_FEATURE_POPCNT = 1 << 1,
  ANDROID_CPU_X86_FEATURE_MOVBE = 1 << 2,
};

AndroidCpuFamily android_getCpuFamily(void);
uint64_t android_getCpuFeatures(void);
int android_getCpuCount(void);

// Test switch. PLATFORM_CPU_HOST answers for the real machine.
typedef enum {
  PLATFORM_CPU_HOST = 0,
  PLATFORM_CPU_ARM_NEON = 1,      // ARM family, ARMv7 + VFPv3 + NEON
  PLATFORM_CPU_ARM_PORTABLE = 2,  // ARM family, ARMv7 + VFPv3, no NEON
} PlatformCpuForce;
void platform_cpuForce(PlatformCpuForce mode);

#ifdef __cplusplus
}
#endif
