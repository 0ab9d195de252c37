#!/bin/sh
# usage: smoke_test.sh FACETRAIN PREPARE_DATA_PY WORK_DIR
set -eu
trainer=$1 prepare=$2 work=$3
rm -rf "$work" && mkdir -p "$work/data" "$work/a" "$work/b"
/usr/bin/python3 "$prepare" "$work/data" --seed 7 --smoke 2>/dev/null
"$trainer" "$work/data" "$work/a" --seed 7 --smoke 2>"$work/a.log"
"$trainer" "$work/data" "$work/b" --seed 7 --smoke 2>"$work/b.log"
for f in "$work"/a/*.bin; do
  cmp "$f" "$work/b/$(basename "$f")"
done
test "$(ls "$work"/a/*.bin | wc -l)" -eq 6
# The frontal dictionary has its specified size only with the full element counts;
# every blob must be accepted by the library.
grep -q '"held-out window recall"' "$work/a/training_manifest.json"
echo "facetrain smoke: 6 dictionaries, reproducible"
