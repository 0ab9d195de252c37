#!/bin/bash
# Applies one change to a source file, rebuilds a test target of the release preset,
# runs it, restores the file and rebuilds the target. Prints RED when a test fails (the
# change is caught) and SURVIVED when every test passes.
#
# usage: tools/mutation_check.sh FILE OLD NEW TARGET [GTEST_FILTER]
#   FILE    source file, relative to the checkout
#   OLD     exact text to replace; it must occur exactly once in FILE
#   NEW     replacement text
#   TARGET  test executable target (e.g. corla2_idc_tests)
set -u
if [ $# -lt 4 ]; then
  sed -n '2,10p' "$0"
  exit 2
fi
root=$(git rev-parse --show-toplevel) || exit 2
cd "$root" || exit 2
file=$1 old=$2 new=$3 target=$4 filter=${5:-*}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true TZ=UTC LC_ALL=C
scratch=$(mktemp -d) || exit 2
# Restore the source and rebuild the target, so no mutant stays built in the tree.
trap 'cp "$scratch/original" "$file" 2>/dev/null; ninja -C build/release "$target" >/dev/null 2>&1; rm -rf "$scratch"' EXIT
cp "$file" "$scratch/original" || exit 2
/usr/bin/python3 - "$file" "$old" "$new" <<'PY' || exit 2
import sys
path, old, new = sys.argv[1:4]
text = open(path).read()
if text.count(old) != 1:
    sys.exit("the text occurs %d times in %s" % (text.count(old), path))
open(path, "w").write(text.replace(old, new))
PY
if ! ninja -C build/release "$target" >"$scratch/build.log" 2>&1; then
  echo "BUILD FAILED: $file"
  tail -20 "$scratch/build.log"
  exit 1
fi
exe=$(find build/release -type f -name "$target" | head -1)
if "$exe" --gtest_filter="$filter" >"$scratch/run.log" 2>&1; then
  echo "SURVIVED: $file"
else
  echo "RED: $file ($(grep -m3 '^\[  FAILED  \] [A-Za-z]' "$scratch/run.log" | sed 's/^\[  FAILED  \] //; s/ (.*//' | tr '\n' ' '))"
fi
