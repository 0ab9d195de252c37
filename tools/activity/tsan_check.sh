#!/bin/sh
# ThreadSanitizer check of the activity service: builds its tests with
# -fsanitize=thread in a separate build folder and runs the threaded ones (a 200 Hz
# replay on three sensor threads, both roads with the hub in stamp order, start-stop
# pairs, the sensor hub's own replays). Run by hand:
#   tools/activity/tsan_check.sh [build-dir]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/tsan-activity}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DPROJECT_JAVA_TESTS=OFF -DPROJECT_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target activity_service_tests platform_sensors_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/activity/service/activity_service_tests" --gtest_filter='Roads.*:SensorService.*:FrontEnd.ErrorsAndRoadsExcludeEachOther'
TSAN_OPTIONS="halt_on_error=1" "$build/platform/sensors/platform_sensors_tests"
