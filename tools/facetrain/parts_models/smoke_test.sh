#!/bin/sh
# usage: smoke_test.sh PARTS_MODELS_PY PREPARE_DATA_PY WORK_DIR
# A small run on the part labels, twice: both blobs and the point file come out byte for
# byte the same; the committed files are the ones their manifest names.
set -eu
tool=$1 prepare=$2 work=$3
rm -rf "$work" && mkdir -p "$work/data" "$work/a" "$work/b"
/usr/bin/python3 "$prepare" "$work/data" --seed 20261214 --smoke 2>/dev/null
/usr/bin/python3 "$tool" "$work/a" --seed 7 --smoke --labels "$work/data/part_labels.json" >"$work/a.log"
/usr/bin/python3 "$tool" "$work/b" --seed 7 --smoke --labels "$work/data/part_labels.json" >"$work/b.log"
grep -q '"labelled training faces": [1-9]' "$work/a/manifest/parts_models.json"
for f in parts_checker_data.bin parts_shape_data.bin head_points_55.txt heldout_faces.txt manifest/parts_models.json; do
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
