// The architecture version in the kernel's AT_PLATFORM name of a 32-bit ARM processor:
// "v5l", "v6l", "v7l", "v8l" (a 32-bit process on an ARMv8 core), big-endian forms end
// in "b". Returns 0 for a name of another form. Every version from 7 on runs ARMv7 code.
#ifndef PLATFORM_CPUFEATURES_ARM_PLATFORM_H_
#define PLATFORM_CPUFEATURES_ARM_PLATFORM_H_

inline int ArmArchitectureOfPlatform(const char* name) {
  if (name == nullptr || name[0] != 'v' || name[1] < '0' || name[1] > '9') return 0;
  int version = 0;
  const char* p = name + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    version = version * 10 + (*p - '0');
    if (version > 1000) return 0;
  }
  return (*p == 'l' || *p == 'b') && p[1] == '\0' ? version : 0;
}

#endif  // PLATFORM_CPUFEATURES_ARM_PLATFORM_H_
