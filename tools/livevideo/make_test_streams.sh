#!/bin/sh
# Makes the small H.264 and AAC streams that the live-video tests feed to the muxer.
# H.264: testsrc2 through libx264 (baseline, main, high), one access-unit delimiter per
# access unit, no B-frames (the muxer stores decoding order = presentation order),
# a key frame every 30 frames. AAC-LC: a sine in ADTS form (the tests strip the
# headers and build the AudioSpecificConfig from them).
set -eu
out="${1:-$(dirname "$0")/../../testdata/livevideo}"
mkdir -p "$out"
ff="ffmpeg -hide_banner -loglevel error -y -bitexact"
for profile in baseline main high; do
  $ff -f lavfi -i testsrc2=size=192x108:rate=30 -t 2 -pix_fmt yuv420p \
    -c:v libx264 -profile:v $profile -preset veryfast -bf 0 -g 30 -keyint_min 30 \
    -sc_threshold 0 -x264-params aud=1 -f h264 "$out/video_$profile.h264"
done
for variant in 44100:1 44100:2 48000:1 48000:2; do
  rate=${variant%:*}; ch=${variant#*:}
  $ff -f lavfi -i "sine=frequency=440:sample_rate=$rate" -t 2 -ac $ch \
    -c:a aac -b:a 64k -f adts "$out/audio_${rate}_$ch.aac"
done
