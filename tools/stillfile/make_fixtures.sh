#!/usr/bin/env bash
# Regenerates the still-image fixtures in testdata/stillfile/ from Debian-shipped data:
#   photo.jpg   the rocket photo of python3-skimage, 320x213, with DCF Exif by exiftool
#   grey.jpg    the same photo as a one-component (greyscale) JPEG, with the same Exif
#   sound.wav   a 0.25 s 440 Hz tone made by sox (8 kHz, 16-bit, mono)
#   sound.m4a   a 0.5 s tone as AAC in MP4, made by ffmpeg
# photo_free.jpg (photo.jpg with the reserved APP3 free area, read by the Java tests) is
# written by the xqr_prepare_still tool of this folder when it has been built.
set -euo pipefail
out="$(cd "$(dirname "$0")/../.." && pwd)/testdata/stillfile"
src=/usr/lib/python3/dist-packages/skimage/data/rocket.jpg
mkdir -p "$out"
convert "$src" -resize 320x -strip -quality 85 "$out/photo.jpg"
convert "$src" -resize 320x -strip -colorspace Gray -type Grayscale -quality 85 "$out/grey.jpg"
for f in photo.jpg grey.jpg; do
  exiftool -q -overwrite_original \
    -Make=Plovane -Model="Test Camera" -Software="fixture" \
    -DateTimeOriginal="2024:05:06 07:08:09" -CreateDate="2024:05:06 07:08:09" \
    -ModifyDate="2024:05:06 07:08:09" -ExposureTime=1/125 -FNumber=2.8 -ISO=100 \
    -ExifVersion=0230 -FlashpixVersion=0100 -ColorSpace=sRGB -InteropIndex=R98 \
    -Orientation#=1 -XResolution=72 -YResolution=72 -ResolutionUnit=inches "$out/$f"
done
sox -n -r 8000 -b 16 -c 1 "$out/sound.wav" synth 0.25 sine 440
ffmpeg -v error -y -f lavfi -i "sine=frequency=660:duration=0.5:sample_rate=16000" \
  -c:a aac -b:a 32k -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$out/sound.m4a"
prepare="$(cd "$(dirname "$0")/../.." && pwd)/build/release/tools/stillfile/xqr_prepare_still"
if [ -x "$prepare" ]; then
  "$prepare" "$out/photo.jpg" "$out/photo_free.jpg"
fi
