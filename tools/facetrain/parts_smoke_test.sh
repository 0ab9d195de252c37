#!/bin/sh
# usage: parts_smoke_test.sh PARTTRAIN PREPARE_DATA_PY WORK_DIR
# A small training of both part dictionaries, twice from the same data and seed: the
# blobs must be identical, and the trainer's own check through the library (kFaceParts
# on the training faces) must have located all four parts of at least one face.
set -eu
trainer=$1 prepare=$2 work=$3
rm -rf "$work" && mkdir -p "$work/data" "$work/a" "$work/b"
/usr/bin/python3 "$prepare" "$work/data" --seed 7 --smoke 2>/dev/null
test -s "$work/data/part_labels.txt"
grep -q '"part labels"' "$work/data/data_manifest.json"
"$trainer" "$work/data" "$work/a" --seed 7 --smoke 2>"$work/a.log"
"$trainer" "$work/data" "$work/b" --seed 7 --smoke 2>"$work/b.log"
for f in face_parts_data.bin face_all_parts_data.bin; do
  cmp "$work/a/$f" "$work/b/$f"
done
grep -q '"all four located": [1-9]' "$work/a/parts_training_manifest.json"
echo "facetrain parts smoke: PART and ALLP dictionaries, reproducible"
