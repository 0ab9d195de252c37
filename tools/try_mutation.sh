#!/bin/sh
# Applies one textual change to a source file, rebuilds the module's tests,
# runs them, and restores the file. Prints CAUGHT or MISSED.
# Usage: tools/try_mutation.sh FILE LINE 'sed-expression' TARGET TEST_BINARY
# e.g.   tools/try_mutation.sh calib/va_maps.cc 263 's/127/128/' calib_tests calib/calib_tests
set -u
file=$1 line=$2 expr=$3 target=$4 binary=$5
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
cp "$file" "$file.orig"
sed -i "${line}${expr}" "$file"
if cmp -s "$file" "$file.orig"; then
  mv "$file.orig" "$file"; echo "NOCHANGE $file:$line"; exit 2
fi
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true TZ=UTC LC_ALL=C
if ! cmake --build --preset release --target "$target" >/dev/null 2>&1; then
  mv "$file.orig" "$file"; echo "NOBUILD $file:$line"; exit 2
fi
log=$(mktemp)
if "build/release/$binary" >"$log" 2>&1; then
  result=MISSED
else
  result="CAUGHT $(grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sed 's/^\[  FAILED  \] //; s/ .*//' | sort -u | tr '\n' ' ')"
fi
rm -f "$log"
mv "$file.orig" "$file"
touch "$file"
echo "$result $file:$line $expr"
