#!/bin/sh
# Regenerates the built-in FeRVL dictionaries (pmlib/fervl_dictionaries.cc) and
# their figures. Needs a release build (for finger_patches) and Debian's
# python3-numpy, python3-scipy, python3-skimage, python3-sklearn and
# python-matplotlib-data. CI never runs this.
#
#   tools/pmlib/train_fervl.sh [WORK_DIR] [BUILD_DIR]
#
# Steps: synthetic finger pictures (make_fingers.py, seed 25), patches of the
# training pictures (finger_patches patches), the fit (fervl_train.py, seed 25;
# single-threaded so that the same seed gives the same tables), a rebuild, and the
# figures on the evaluation pictures (finger_patches evaluate).
# To train from labelled real photos instead, write them in make_fingers.py's
# layout (NNNNN.ppm, mask NNNNN.pgm, list.txt) and start at the second step.
set -e
WORK=${1:-/tmp/fervl_work}
BUILD=${2:-build/release}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
mkdir -p "$WORK"
/usr/bin/python3 "$ROOT/tools/pmlib/make_fingers.py" "$WORK/pictures" --train 2400 --eval 600 --seed 25 > "$WORK/sources.txt"
"$BUILD/tools/pmlib/finger_patches" patches "$WORK/pictures" "$WORK/patches.bin" > "$WORK/patches.txt"
(cd "$ROOT/tools/pmlib" && /usr/bin/python3 fervl_train.py "$WORK/patches.bin" "$ROOT/pmlib/fervl_dictionaries.cc" \
  --seed 25 > "$WORK/train.txt")
cmake --build "$BUILD" --target finger_patches
"$BUILD/tools/pmlib/finger_patches" evaluate "$WORK/pictures" > "$WORK/evaluate.txt"
cat "$WORK/sources.txt" "$WORK/patches.txt" "$WORK/train.txt" "$WORK/evaluate.txt"
