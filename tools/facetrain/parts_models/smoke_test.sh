#!/bin/sh
# usage: smoke_test.sh PARTS_MODELS_PY WORK_DIR
# A small run, twice: both blobs and the point file come out byte for byte the same;
# the committed files are the ones their manifest names.
set -eu
tool=$1 work=$2
rm -rf "$work" && mkdir -p "$work/a" "$work/b"
/usr/bin/python3 "$tool" "$work/a" --seed 7 --smoke >"$work/a.log"
/usr/bin/python3 "$tool" "$work/b" --seed 7 --smoke >"$work/b.log"
for f in parts_checker_data.bin parts_shape_data.bin head_points_55.txt manifest/parts_models.json; do
  cmp "$work/a/$f" "$work/b/$f"
done
test "$(head -c 4 "$work/a/parts_checker_data.bin")" = PART
test "$(head -c 4 "$work/a/parts_shape_data.bin")" = ALLP
dir=$(dirname "$tool")
/usr/bin/python3 - "$dir" <<'PY'
import hashlib, json, os, sys
d = sys.argv[1]
m = json.load(open(os.path.join(d, "manifest", "parts_models.json")))
for name, digest in m["sha256"].items():
    assert hashlib.sha256(open(os.path.join(d, name), "rb").read()).hexdigest() == digest, name
PY
echo "parts models smoke: checker and shape model reproducible, committed files match their manifest"
