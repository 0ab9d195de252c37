#!/bin/sh
# ThreadSanitizer check of the photo picker: builds the digest tests with
# -fsanitize=thread in a separate build folder and runs the test in which two handles
# add and pick photos in scoring mode 2 (random scores from the shared, locked
# generator) on two threads. Built with clang: gcc's target clones in foundation
# resolve before the ThreadSanitizer runtime starts. Run by hand:
#   tools/digest/tsan_check.sh [build-dir]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/tsan-digest}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DPROJECT_JAVA_TESTS=OFF -DPROJECT_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target digest_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/digest/digest_tests" --gtest_filter='DigestPicker.TwoHandlesOnTwoThreads' --gtest_repeat=5
