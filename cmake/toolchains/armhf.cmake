# 32-bit ARM hard-float (Debian armhf: ARMv7-A, Thumb-2, VFPv3-D16) with Debian's cross
# compiler. Test programs run under qemu-user with the cross root as their library root,
# so no binfmt registration is needed. The compiler's own defaults are the baseline;
# NEON is enabled only on the *_neon.cc files (cmake/ProjectHelpers.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The multiarch libraries that a module links (libcrypto) live in /usr/lib/arm-linux-gnueabihf
# with their headers in /usr/include; the compiler's own run-time lives in the cross root.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the target's libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

find_program(PROJECT_QEMU_ARM qemu-arm)
if(NOT PROJECT_QEMU_ARM)
  message(FATAL_ERROR "the armhf build runs its tests under qemu-arm (Debian package qemu-user)")
endif()
# The C library must be the cross root's own, beside its dynamic loader: the host's cache
# also lists the multiarch armhf libraries (the C library of a multiarch package may be
# newer than the cross root's loader), so the cross root comes first on the search path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_QEMU_ARM} -L /usr/arm-linux-gnueabihf
    -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
