#!/bin/sh
# Ten minutes of 720p H.264 (30 fps, no B-frames, access-unit delimiters) and stereo
# AAC, muxed by our muxer (livevideo_mux_bench, pre-split packets) and by
# ffmpeg -c copy from a NUT file holding the same packets, plain and fragmented.
# Prints CPU seconds per GB of output and the non-media bytes of each file.
# Usage: bench/livevideo/compare_mux.sh [build dir]   (default build/release)
set -eu
build="${1:-build/release}"
work="${TMPDIR:-/tmp}/livevideo_mux_compare"
mkdir -p "$work"
ff="ffmpeg -hide_banner -loglevel error -y -nostdin"
if [ ! -s "$work/v.h264" ]; then
  $ff -f lavfi -i testsrc2=size=1280x720:rate=30 -t 600 -pix_fmt yuv420p -c:v libx264 \
    -preset ultrafast -threads 4 -bf 0 -g 60 -b:v 2M -x264-params aud=1 -f h264 "$work/v.h264"
  $ff -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 600 -ac 2 -c:a aac -b:a 128k \
    -f adts "$work/a.aac"
  $ff -r 30 -i "$work/v.h264" -i "$work/a.aac" -c copy -f nut "$work/in.nut"
fi
cpu() { # user+sys seconds of a command
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{print $1 + $2}' "$work/time"
}
size() { stat -c %s "$1"; }
samples() { ffprobe -v error -show_entries packet=size -of csv=p=0 "$1" | awk '{s+=$1} END {print s}'; }
for mode in plain fragmented; do
  if [ $mode = plain ]; then flags=""; filter=BM_MuxPlain; else flags="-movflags +frag_keyframe -frag_duration 1000000"; filter=BM_MuxFragmented; fi
  t=$(cpu $ff -i "$work/in.nut" -c copy $flags "$work/ff_$mode.mp4")
  s=$(size "$work/ff_$mode.mp4")
  m=$(samples "$work/ff_$mode.mp4")
  echo "ffmpeg $mode: cpu ${t}s, $(echo "$t $s" | awk '{printf "%.2f", $1 / ($2 / 1e9)}') s/GB, file $s bytes, overhead $((s - m)) bytes"
  LIVEVIDEO_BENCH_H264="$work/v.h264" LIVEVIDEO_BENCH_AAC="$work/a.aac" \
    "$build/bench/livevideo/livevideo_mux_bench" --benchmark_filter="$filter" \
    --benchmark_repetitions=1 --benchmark_format=console
done
