#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while (by hand, not in CI), with
# undefined behaviour and every sanitizer report halting, and merges what each run
# found into the target's seed corpus where it adds coverage.
#
# usage: tools/fuzz/run_long.sh [SECONDS_PER_TARGET] [PARALLEL] [BUILD_DIR]
# Prints one line per target: name, runs, inputs a second, result.
set -u
seconds=${1:-1200} parallel=${2:-4} build=${3:-build/fuzz}
root=$(git rev-parse --show-toplevel) || exit 2
cd "$root" || exit 2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# name, binary and seed corpus of every fuzz test, as CTest registers them
ctest --test-dir "$build" --show-only=json-v1 | /usr/bin/python3 -c '
import json, re, sys
for t in json.load(sys.stdin)["tests"]:
    if not t["name"].startswith("fuzz."): continue
    cmd = t["command"]
    corpus = re.findall(r"\x27([^\x27]*)\x27", cmd[-2])[-1]
    print(t["name"][5:], cmd[-1], corpus)
' > "$work/targets" || exit 2
run_one() {
  local name=$1 bin=$2 corpus=$3 dir=$work/$1
  mkdir -p "$dir/new" "$dir/artifacts"
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/new" "$corpus" >"$dir/log" 2>&1
  local rc=$? runs rate result=ok
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  if [ $rc -ne 0 ]; then
    result="FAILED (rc $rc): $(grep -m1 -E 'ERROR|runtime error|SUMMARY' "$dir/log" | cut -c1-160)"
    cp -r "$dir/artifacts" "$root/fuzz-artifacts-$name" 2>/dev/null
  else
    # keep only what adds edges to the seed corpus (hit counts aside, so it stays small)
    "$bin" -merge=1 -use_counters=0 -rss_limit_mb=2048 "$corpus" "$dir/new" >"$dir/merge.log" 2>&1 || result="ok (merge failed)"
  fi
  printf '%-36s runs %-9s exec/s %-6s %s\n' "$name" "${runs:-?}" "${rate:-?}" "$result"
}
export -f run_one
export work seconds root
xargs -P "$parallel" -L 1 bash -c 'run_one "$@"' _ < "$work/targets"
