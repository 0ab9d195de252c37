#!/bin/sh
# Makes a 1 GiB container (random plain bytes, a fresh store) and runs the Java
# harness on it. Usage: run_bench.sh [BUILD_DIR] [MiB]   (default build/release, 1024)
set -eu
build=$(cd "${1:-build/release}" && pwd)
mib=${2:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DRM_STANDIN_STORE="$work/store"
mkdir -p "$DRM_STANDIN_STORE"
head -c $((mib * 1048576)) /dev/urandom > "$work/plain.bin"
key=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
iv=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$key" > "$work/key.hex"
out=$("$build/tools/drm/drm_package" --id bench --mime application/octet-stream --key-file "$work/key.hex" \
  --iv "$iv" --grant 1:1 "$work/plain.bin" "$work/bench.kpcf")
rm "$work/plain.bin"
offset=$(printf '%s\n' "$out" | sed -n 's/.*payload_offset=\([0-9]*\).*/\1/p')
java -Djava.library.path="$build/lib" -cp "$build/bench/veilflowjb/classes" \
  com.kovamobile.veilflow.VeilflowBench "$work/bench.kpcf" "$offset" "$key" "$iv" 3
