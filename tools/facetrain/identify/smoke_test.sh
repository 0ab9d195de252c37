#!/bin/sh
# usage: smoke_test.sh IDENTIFY_TRAIN IDENTIFY_DATA_PY HEAD_DEPTH WORK_DIR
# A small set rendered once and trained on twice: the trainer works, the library accepts
# both dictionaries (the trainer checks), and the two runs write the same bytes.
set -eu
trainer=$1 data=$2 depth=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
/usr/bin/python3 "$data" "$work/data" --seed 7 --faces 8 --copies 3 --train-only 2>/dev/null
"$trainer" "$work/data" "$depth" "$work/a" --seed 7 --smoke 2>"$work/a.log"
"$trainer" "$work/data" "$depth" "$work/b" --seed 7 --smoke 2>"$work/b.log"
for f in face_identify_rf.bin face_identify_lite.bin training_manifest.json; do
  cmp "$work/a/$f" "$work/b/$f"
done
echo "identify_train smoke: both dictionaries, reproducible"
