#!/usr/bin/env bash
# CPU seconds per second of 48 kHz 16-bit stereo through the whole chain (the controller in
# the shipped library, driven by fxhost in 960-frame buffers), beside ffmpeg graphs doing
# the same jobs on the same file:
#   headphones  normaliser, gorvel (six bands), hxv, tremalo, alc
#        vs     compand, six equalizer, headphone (hxv's shipped front responses), alimiter
#   speaker     normaliser, vantro, gorvel (six bands), alc
#        vs     compand, stereowiden, six equalizer, alimiter
# The share of a 20 ms block is the CPU per second of audio (both in the same unit).
# Usage: bench/audiofx/compare_chain.sh [build dir, default build/release] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-60}
fxhost=$build/tools/audiofx/fxhost
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -D -n -r 48000 -c 2 -b 16 "$tmp/in.wav" synth "$seconds" pluck C3 pluck E3 pluck G3 pluck C4 \
  tremolo 0.5 60 gain -n -3
# hxv's mode-0 front pair, read back from the tables, as ffmpeg headphone responses.
/usr/bin/python3 - "$root" "$tmp" <<'PY'
import re, struct, sys
import numpy as np
sys.path.insert(0, sys.argv[1] + "/tools/audiofx")
import tremalo_slots
text = open(sys.argv[1] + "/audiofx/hxv/hxv_tables.cc").read()
body = re.search(r"hxv_x_hrtf_48\[[A-Z_]+\] = \{(.*?)\};", text, re.S).group(1)
el = np.array([int(v) for v in body.replace("\n", " ").split(",") if v.strip()], dtype=np.int64)
for j in range(2):
    ears = []
    for e in range(2):
        r = el[(j * 2 + e) * 4096:(j * 2 + e + 1) * 4096]
        words = ((r[1::2] & 0xFFFF) << 16) | (r[0::2] & 0xFFFF)
        ears.append(tremalo_slots.slot_to_taps(words.astype(np.uint32)))
    data = np.stack(ears, axis=1).astype("<f4").tobytes()
    hdr = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + \
        struct.pack("<IHHIIHH", 16, 3, 2, 48000, 48000 * 8, 8, 32) + b"data" + struct.pack("<I", len(data))
    open("%s/hrir%d.wav" % (sys.argv[2], j), "wb").write(hdr + data)
PY
for device in 8 2; do
  cat > "$tmp/chain$device.txt" <<SCRIPT
0 init
0 setConfig 48000 3 1 $device 0 3
0 setUsbDirectStatus 0
0 setParameters 0 i16:8,-4,6,3,-5,7
0 setParameters 3 u16:2
0 setParameters 4 u16:1
0 setParameters 6 u16:1
0 setParameters 7 u16:1
0 setVolume 3000
SCRIPT
done

cpu() {  # user+system CPU seconds of a command, per second of audio
  local t
  TIMEFORMAT="%U %S"
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  echo "$t" | awk -v s="$seconds" '{printf "%.5f", ($1 + $2) / s}'
}
compand="compand=attacks=0.01:decays=0.2:points=-70/-70|-23/-30|-22/-22|0/-13.2:gain=12"
eq=""
for band in "60 0.45 8.5" "400 2.24 -4" "1006 1.33 6" "2530 1.26 3" "6362 0.84 -5" "16000 0.47 7"; do
  set -- $band
  eq="$eq,equalizer=f=$1:t=q:w=$2:g=$3"
done
limiter="alimiter=limit=0.141:attack=0.5:release=50"

ours_h=$(cpu "$fxhost" --buffer 960 "$tmp/chain8.txt" "$tmp/in.wav" "$tmp/o.wav" "$tmp/log")
peer_h=$(cpu ffmpeg -nostdin -loglevel error -y -i "$tmp/in.wav" -i "$tmp/hrir0.wav" -i "$tmp/hrir1.wav" \
  -filter_complex "[0:a]$compand$eq[e];[e][1:a][2:a]headphone=map=FL|FR,$limiter" "$tmp/p.wav")
ours_s=$(cpu "$fxhost" --buffer 960 "$tmp/chain2.txt" "$tmp/in.wav" "$tmp/o.wav" "$tmp/log")
peer_s=$(cpu ffmpeg -nostdin -loglevel error -y -i "$tmp/in.wav" -af "$compand,stereowiden$eq,$limiter" "$tmp/p.wav")
printf "0 init\n0 setConfig 48000 3 1 8 0 3\n" > "$tmp/off.txt"  # USB direct stays set: no effect runs
host=$(cpu "$fxhost" --buffer 960 "$tmp/off.txt" "$tmp/in.wav" "$tmp/o.wav" "$tmp/log")
copy=$(cpu sox "$tmp/in.wav" "$tmp/c.wav")

printf "%-46s %s\n" "job (48 kHz 16-bit stereo, ${seconds} s)" "CPU s per s of audio"
printf "%-46s %s\n" "chain on headphones (fxhost, 960-frame calls)" "$ours_h"
printf "%-46s %s\n" "ffmpeg compand, 6 equalizer, headphone, alimiter" "$peer_h"
printf "%-46s %s\n" "chain on the speaker (fxhost, 960-frame calls)" "$ours_s"
printf "%-46s %s\n" "ffmpeg compand, stereowiden, 6 equalizer, alimiter" "$peer_s"
printf "%-46s %s\n" "fxhost with every effect off (host overhead)" "$host"
printf "%-46s %s\n" "copy (sox, reading and writing alone)" "$copy"
awk -v a="$ours_h" -v b="$peer_h" -v c="$ours_s" -v d="$peer_s" -v h="$host" 'BEGIN {
  printf "ffmpeg / chain, whole runs:            headphones %.2f, speaker %.2f\n", b / a, d / c
  printf "ffmpeg / chain, host overhead removed: headphones %.2f, speaker %.2f\n", b / (a - h), d / (c - h)
  printf "share of a 20 ms block (chain alone):  headphones %.2f %%, speaker %.2f %%\n", 100 * (a - h), 100 * (c - h) }'
