#!/bin/sh
# The photo road for 5,000 photos from Java beside the C API and the peer pipeline.
# Usage: java_ratio.sh BUILD_DIR   (a release build with java_photo_fixture, digest_photo_road_c,
# the bench's Java classes and libreelsmith). The goal: Java time / C time <= 1.1.
set -e
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/digest/java_photo_fixture" synthetic "$dir" 5000 500 >/dev/null
# CPU time of the calling thread on both sides: the machine may be shared.
c_ms=$(DIGEST_PHOTO_FIXTURE="$dir" "$build/bench/digest/digest_photo_road_c" --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_PhotoRoadC/ { print $4 / 1 }')
java_line=$(java -Djava.library.path="$build/lib" -cp "$build/bench/digest/java_bench" PhotoRoadBench "$dir" 15 |
  grep "java photo road")
java_ms=$(echo "$java_line" | sed -n 's/.*cpu \([0-9.]*\) ms.*/\1/p')
echo "C API photo road/5000: cpu $c_ms ms"
echo "$java_line"
awk -v j="$java_ms" -v c="$c_ms" 'BEGIN { printf "Java / C (cpu): %.3f (goal <= 1.1)\n", j / c }'
/usr/bin/python3 "$here/peer_pipeline.py" 2>/dev/null | grep "/5000"
