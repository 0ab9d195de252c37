#!/usr/bin/env bash
# CPU seconds per second of 48 kHz stereo for hxv (fxrun hxv, modes 0, 1, 3) beside ffmpeg
# headphone fed the same responses (the front pair of mode 0, read back from the tables)
# and ffmpeg sofalizer on the KEMAR file the tables come from.
# Usage: bench/audiofx/compare_hxv.sh [build dir, default build/release] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-60}
fxrun=$build/tools/audiofx/fxrun
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -D -n -r 48000 -c 2 -b 16 "$tmp/in.wav" synth "$seconds" pluck C3 pluck E3 pluck G3 pluck C4 \
  tremolo 0.5 60 gain -n -3
/usr/bin/python3 - "$root" "$tmp" <<'PY'
import struct, sys
import numpy as np
sys.path.insert(0, sys.argv[1] + "/tools/audiofx")
sys.path.insert(0, sys.argv[1] + "/audiofx/tests")
import tremalo_slots
import re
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

cpu() {
  local t
  TIMEFORMAT="%U %S"
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  echo "$t" | awk -v s="$seconds" '{printf "%.5f", ($1 + $2) / s}'
}
printf "%-44s %s\n" "job (48 kHz stereo, ${seconds} s)" "CPU s per s of audio"
for mode in 0 1 3; do
  printf "%-44s %s\n" "hxv mode $mode (fxrun)" "$(cpu "$fxrun" hxv --mode $mode "$tmp/in.wav" "$tmp/o.wav")"
done
printf "%-44s %s\n" "ffmpeg headphone, 2048 taps, freq" "$(cpu ffmpeg -y -i "$tmp/in.wav" -i "$tmp/hrir0.wav" -i "$tmp/hrir1.wav" -filter_complex '[0:a][1:a][2:a]headphone=map=FL|FR' "$tmp/h.wav")"
printf "%-44s %s\n" "ffmpeg headphone, 2048 taps, time" "$(cpu ffmpeg -y -i "$tmp/in.wav" -i "$tmp/hrir0.wav" -i "$tmp/hrir1.wav" -filter_complex '[0:a][1:a][2:a]headphone=map=FL|FR:type=time' "$tmp/h.wav")"
if ffmpeg -hide_banner -filters 2>/dev/null | grep -q sofalizer; then
  printf "%-44s %s\n" "ffmpeg sofalizer (KEMAR)" "$(cpu ffmpeg -y -i "$tmp/in.wav" -af "sofalizer=sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa" "$tmp/s.wav")"
fi
printf "%-44s %s\n" "copy (sox, reading and writing alone)" "$(cpu sox "$tmp/in.wav" "$tmp/c.wav")"
