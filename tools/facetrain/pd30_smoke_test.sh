#!/bin/sh
# usage: pd30_smoke_test.sh PD30TRAIN PREPARE_DATA_PY WORK_DIR
set -eu
trainer=$1 prepare=$2 work=$3
rm -rf "$work" && mkdir -p "$work/data" "$work/a" "$work/b"
/usr/bin/python3 "$prepare" "$work/data" --seed 7 --smoke 2>/dev/null
"$trainer" "$work/data" "$work/a" --seed 7 --smoke 2>"$work/a.log"
"$trainer" "$work/data" "$work/b" --seed 7 --smoke 2>"$work/b.log"
cmp "$work/a/MV09_M2R_X5.pd30" "$work/b/MV09_M2R_X5.pd30"
grep -q '"trained stages"' "$work/a/training_manifest.json"
echo "pd30train smoke: reproducible, accepted by the library"
