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
# The face engine's dictionaries: twice, the same trees; the description they make is
# accepted by the emitter.
mkdir -p "$work/ea" "$work/eb"
"$trainer" --engine "$work/data" "$work/ea" --seed 7 --smoke 2>"$work/ea.log"
"$trainer" --engine "$work/data" "$work/eb" --seed 7 --smoke 2>"$work/eb.log"
cmp "$work/ea/engine_trees.json" "$work/eb/engine_trees.json"
cmp "$work/ea/four_parts_trees.json" "$work/eb/four_parts_trees.json"
# The four-parts detectors alone come out the same as in the whole run.
mkdir -p "$work/ec"
"$trainer" --engine "$work/data" "$work/ec" --seed 7 --smoke --four-parts-only 2>"$work/ec.log"
cmp "$work/ea/four_parts_trees.json" "$work/ec/four_parts_trees.json"
cmp "$work/ea/dictionary_trees.json" "$work/eb/dictionary_trees.json"
# Dictionaries 2, 6, 10 and 11 alone come out the same as in the whole run.
mkdir -p "$work/ed"
"$trainer" --engine "$work/data" "$work/ed" --seed 7 --smoke --dictionaries-only 2>"$work/ed.log"
cmp "$work/ea/dictionary_trees.json" "$work/ed/dictionary_trees.json"
grep -q '"FourPartsSearchModel"' "$work/ea/engine_manifest.json"
grep -q '"SV03_S2R2_BK20"' "$work/ea/engine_manifest.json"
tools=$(dirname "$prepare")
/usr/bin/python3 "$tools/engine_description.py" "$work/ea/engine_trees.json" "$work/ea/four_parts_trees.json" \
  "$work/ea/dictionary_trees.json" "$work/ea/description.json"
/usr/bin/python3 "$tools/../face/emit_models.py" --from-json "$work/ea/description.json" "$work/ea/tables.inc"
grep -q "FaceDictionaryMode4" "$work/ea/tables.inc"
grep -q "FourPartsSearchModel" "$work/ea/tables.inc"
grep -q "FaceDictionaryMode2" "$work/ea/tables.inc"
echo "facetrain smoke: 6 dictionaries, the engine's trees and its four-parts detectors, reproducible"
