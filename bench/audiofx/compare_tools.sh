#!/usr/bin/env bash
# CPU seconds per second of 48 kHz stereo for each block run file to file by fxrun, beside
# the sox or ffmpeg filter that does the same job on the same file:
#   normaliser  vs  sox compand (a compressor/expander with similar times and curve)
#   alc         vs  ffmpeg alimiter
#   tremalo     vs  ffmpeg afir with the same 2560 taps
#   gorvel      vs  sox with six equalizer effects and ffmpeg anequalizer with six bands
#               per channel (all six bands active, levels 8 -4 6 3 -5 7)
# Usage: bench/audiofx/compare_tools.sh [build dir, default build/release] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-60}
fxrun=$build/tools/audiofx/fxrun
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -D -n -r 48000 -c 2 -b 16 "$tmp/in.wav" synth "$seconds" pluck C3 pluck E3 pluck G3 pluck C4 \
  tremolo 0.5 60 gain -n -3
# The slot-0 filter as a stereo float impulse response for afir.
/usr/bin/python3 - "$root" "$tmp/ir.wav" <<'PY'
import struct, sys
import numpy as np
sys.path.insert(0, sys.argv[1] + "/tools/audiofx")
import make_tremalo_block, tremalo_slots
taps = tremalo_slots.slot_to_taps(make_tremalo_block.builtin_slot(48000, 0))
data = np.repeat(taps.astype("<f4"), 2).tobytes()
hdr = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + \
    struct.pack("<IHHIIHH", 16, 3, 2, 48000, 48000 * 8, 8, 32) + b"data" + struct.pack("<I", len(data))
open(sys.argv[2], "wb").write(hdr + data)
PY

cpu() {  # user+system CPU seconds of a command, per second of audio
  local t
  TIMEFORMAT="%U %S"
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  echo "$t" | awk -v s="$seconds" '{printf "%.5f", ($1 + $2) / s}'
}

printf "%-34s %s\n" "job (48 kHz stereo, ${seconds} s)" "CPU s per s of audio"
printf "%-34s %s\n" "normalizer (fxrun, 16-bit)" "$(cpu "$fxrun" normalizer "$tmp/in.wav" "$tmp/o.wav")"
printf "%-34s %s\n" "sox compand" "$(cpu sox "$tmp/in.wav" "$tmp/o2.wav" compand 0.01,8 -70,-70,-23,-30,-22,-22,0,-13.2 12)"
printf "%-34s %s\n" "alc (fxrun, 16-bit)" "$(cpu "$fxrun" alc "$tmp/in.wav" "$tmp/o.wav")"
printf "%-34s %s\n" "ffmpeg alimiter" "$(cpu ffmpeg -nostdin -loglevel error -y -i "$tmp/in.wav" -af alimiter=limit=0.141:attack=0.5:release=50 "$tmp/o3.wav")"
printf "%-34s %s\n" "tremalo (fxrun, mode 0)" "$(cpu "$fxrun" tremalo "$tmp/in.wav" "$tmp/o.wav")"
printf "%-34s %s\n" "ffmpeg afir (same taps)" "$(cpu ffmpeg -nostdin -loglevel error -y -i "$tmp/in.wav" -i "$tmp/ir.wav" -filter_complex "[0:a][1:a]afir=gtype=none" "$tmp/o4.wav")"
printf "%-34s %s\n" "copy only (fxrun tremalo mode 4)" "$(cpu "$fxrun" tremalo --mode 4 "$tmp/in.wav" "$tmp/o.wav")"
eq="equalizer 60 0.45q 8.5 equalizer 400 2.24q -4 equalizer 1006 1.33q 6 equalizer 2530 1.26q 3 equalizer 6362 0.84q -5 equalizer 16000 0.47q 7"
aneq=""
for band in "60 75 8.5" "400 200 -4" "1006 598 6" "2530 1789 3" "6362 5350 -5" "16000 16000 7"; do
  set -- $band
  for ch in 0 1; do aneq="$aneq${aneq:+|}c$ch f=$1 w=$2 g=$3 t=0"; done
done
printf "%-34s %s\n" "gorvel (fxrun, six bands)" "$(cpu "$fxrun" gorvel --levels 8,-4,6,3,-5,7 "$tmp/in.wav" "$tmp/o.wav")"
# shellcheck disable=SC2086
printf "%-34s %s\n" "sox, six equalizer effects" "$(cpu sox "$tmp/in.wav" "$tmp/o5.wav" $eq)"
printf "%-34s %s\n" "copy only (sox)" "$(cpu sox "$tmp/in.wav" "$tmp/o7.wav")"
printf "%-34s %s\n" "ffmpeg anequalizer (six bands)" "$(cpu ffmpeg -nostdin -loglevel error -y -i "$tmp/in.wav" -af "anequalizer=$aneq" "$tmp/o6.wav")"
