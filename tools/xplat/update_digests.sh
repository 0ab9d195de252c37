#!/usr/bin/env bash
# Rewrites tools/xplat/digests.txt from an x86-64 release build (after a deliberate
# change of a library's output); the armhf builds then check their results against it.
set -euo pipefail
cd "$(dirname "$0")/../.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true TZ=UTC LC_ALL=C
cmake --preset release >/dev/null
cmake --build build/release --target xplat_digest
build/release/tools/xplat/xplat_digest --write tools/xplat/digests.txt
cat tools/xplat/digests.txt
