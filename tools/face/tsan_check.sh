#!/bin/sh
# ThreadSanitizer check of the face engine's shared node stores: builds the engine
# tests with -fsanitize=thread in a separate build folder and runs the threaded
# tests (threads using their own lists of one store; scanners on several threads
# sharing one tree; two engine handles on two threads). Run by hand:
#   tools/face/tsan_check.sh [build-dir]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/tsan-face}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DPROJECT_JAVA_TESTS=OFF -DPROJECT_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target face_engine_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/face/face_engine_tests" --gtest_filter='PooledList.*'
TSAN_OPTIONS="halt_on_error=1" \
  "$build/face/face_engine_tests" --gtest_filter='PooledList.ThreadsWithOwnListsShareOneStore:WindowScannerThreads.*' --gtest_repeat=5
# Two engine handles driven on two threads through the function API.
cmake --build "$build" -j4 --target face_engine_api_tests
TSAN_OPTIONS="halt_on_error=1" \
  "$build/face/face_engine_api_tests" --gtest_filter='FaceEngineApi.TwoHandlesOnTwoThreads:FaceEngineApi.BadArgumentsAreRefusedBeforeTheLock' --gtest_repeat=3
