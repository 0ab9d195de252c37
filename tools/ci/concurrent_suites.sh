#!/usr/bin/env bash
# Runs the release suite from two build trees at once and fails unless both pass: tests
# that shared a fixed temporary path, or wrote into the source tree, break each other here.
# The first tree is build/release (the release preset's), the second build/release-twin;
# both are configured and built first (the compile cache makes the second cheap).
#   tools/ci/concurrent_suites.sh [extra ctest arguments, e.g. -L unit]
set -euo pipefail
cd "$(dirname "$0")/../.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
export TZ=UTC LC_ALL=C
trees=(build/release build/release-twin)
for tree in "${trees[@]}"; do
  cmake --preset release -B "$tree" >/dev/null
  cmake --build "$tree"
done
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for i in 0 1; do
  ctest --test-dir "${trees[$i]}" --output-on-failure --no-tests=error -j4 --timeout 600 "$@" \
    > "$logs/suite$i.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1; do
  if wait "${pids[$i]}"; then
    echo "${trees[$i]}: $(grep -E 'tests passed' "$logs/suite$i.log")"
  else
    status=1
    echo "${trees[$i]}: FAILED"
    sed -n '/tests passed\|The following tests FAILED/,$p' "$logs/suite$i.log"
  fi
done
exit $status
