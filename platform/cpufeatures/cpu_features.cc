/*
 * Answers the processor queries either for the machine it runs on or, when a force mode is set, as
 * a fixed ARMv7 processor. The mode is read lazily from PLATFORM_CPU_FORCE on the first query and
 * cached in g_force. platform_cpuForce may overwrite the mode at any time, even with the host
 * mode, and after that the environment is no longer consulted.
 */
#include "cpu-features.h"

#include "arm_platform.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__arm__)
#include <sys/auxv.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

std::atomic<int> g_force{-1};  // -1: not yet read from the environment

PlatformCpuForce currentForce() {
  int f = g_force.load(std::memory_order_relaxed);
  if (f >= 0) return static_cast<PlatformCpuForce>(f);
  const char* env = std::getenv("PLATFORM_CPU_FORCE");
  int mode = PLATFORM_CPU_HOST;
  if (env != nullptr && std::strcmp(env, "neon") == 0) mode = PLATFORM_CPU_ARM_NEON;
  if (env != nullptr && std::strcmp(env, "portable") == 0) mode = PLATFORM_CPU_ARM_PORTABLE;
  // Only the first reader installs the environment's mode. A concurrent platform_cpuForce store or
  // a racing reader keeps its value, and the reload returns whichever won.
  int expected = -1;
  g_force.compare_exchange_strong(expected, mode);
  return static_cast<PlatformCpuForce>(g_force.load());
}

AndroidCpuFamily hostFamily() {
#if defined(__arm__)
  return ANDROID_CPU_FAMILY_ARM;
#elif defined(__aarch64__)
  return ANDROID_CPU_FAMILY_ARM64;
#elif defined(__x86_64__)
  return ANDROID_CPU_FAMILY_X86_64;
#elif defined(__i386__)
  return ANDROID_CPU_FAMILY_X86;
#else
  return ANDROID_CPU_FAMILY_UNKNOWN;
#endif
}

uint64_t hostFeatures() {
  uint64_t f = 0;
#if defined(__arm__)
  unsigned long hwcap = getauxval(AT_HWCAP);
  const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
  // AT_PLATFORM holds a name such as "v7l". A null pointer or a name of another form yields 0,
  // which leaves the ARMv7 bit unset.
  if (ArmArchitectureOfPlatform(platform) >= 7) f |= ANDROID_CPU_ARM_FEATURE_ARMv7;
  if (hwcap & (1ul << 13)) f |= ANDROID_CPU_ARM_FEATURE_VFPv3;  // HWCAP_VFPv3
  if (hwcap & (1ul << 12)) f |= ANDROID_CPU_ARM_FEATURE_NEON;   // HWCAP_NEON
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) f |= ANDROID_CPU_X86_FEATURE_SSSE3;
  if (__builtin_cpu_supports("popcnt")) f |= ANDROID_CPU_X86_FEATURE_POPCNT;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 1 reports MOVBE in bit 22 of ECX. If __get_cpuid says leaf 1 is unavailable, MOVBE stays
  // unset.
  if (__get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 22))) f |= ANDROID_CPU_X86_FEATURE_MOVBE;
#endif
  return f;
}

}  // namespace

extern "C" {

AndroidCpuFamily android_getCpuFamily(void) {
  // Every forced mode answers as the ARM family, even on an x86 host.
  return currentForce() == PLATFORM_CPU_HOST ? hostFamily() : ANDROID_CPU_FAMILY_ARM;
}

uint64_t android_getCpuFeatures(void) {
  switch (currentForce()) {
    case PLATFORM_CPU_ARM_NEON:
      return ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_VFPv3 | ANDROID_CPU_ARM_FEATURE_NEON;
    case PLATFORM_CPU_ARM_PORTABLE:
      return ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_VFPv3;
    default:
      return hostFeatures();
  }
}

int android_getCpuCount(void) {
  long n = sysconf(_SC_NPROCESSORS_CONF);
  // A failing or non-positive count from sysconf is reported as one processor.
  return n > 0 ? static_cast<int>(n) : 1;
}

void platform_cpuForce(PlatformCpuForce mode) { g_force.store(mode, std::memory_order_relaxed); }

}  // extern "C"
