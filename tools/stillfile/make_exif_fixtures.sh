#!/usr/bin/env bash
# Regenerates the Exif and multi-picture fixtures in testdata/stillfile/exif/ and
# writes labels.txt: one line "<file> <expected DCF verdict: 0 DCF, 1 not>".
#   cam_*.jpg       real camera files from the examples of Debian's opencv-doc (five
#                   makers, "II" and "MM", with and without maker notes and thumbnails)
#   dcf*.jpg        the rocket photo of python3-skimage with Exif written by exiftool as a
#                   DCF file, and variants that break one rule each
#   pillow.mpo      a two-image MPO written by Pillow (JFIF, no Exif: not DCF)
#   cipa*.mpo       MPOs laid out by make_mpo.py after CIPA DC-007 ("MM" MPF)
# Needs: exiftool, ImageMagick, python3-pil, python3-skimage, opencv-doc.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(cd "$here/../.." && pwd)/testdata/stillfile/exif"
cv=/usr/share/doc/opencv-doc/examples/data
src=/usr/lib/python3/dist-packages/skimage/data/rocket.jpg
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/*.jpg "$out"/*.mpo "$out"/labels.txt
label() { echo "$1 $2" >> "$out/labels.txt"; }

for f in text_defocus licenseplate_motion board leuvenA ela_original; do
  cp "$cv/$f.jpg" "$out/cam_$f.jpg"
  label "cam_$f.jpg" 1
done

convert "$src" -resize 320x -strip -quality 85 "$tmp/main.jpg"
convert "$src" -resize 160x120! -strip -quality 80 "$tmp/thumb.jpg"
convert "$src" -resize 320x240! -strip -quality 80 "$tmp/thumb320.jpg"
convert "$src" -resize 160x120! -strip -colorspace Gray -type Grayscale -quality 80 "$tmp/thumbgrey.jpg"

# Every tag the DCF rule requires, in all five IFDs.
dcf_tags=(-Make=Plovane -Model="Test Camera" -Software="fixture" -Orientation#=1
  -XResolution=72 -YResolution=72 -ResolutionUnit=inches -YCbCrPositioning=Centered
  -ModifyDate="2024:05:06 07:08:09" -DateTimeOriginal="2024:05:06 07:08:10"
  -CreateDate="2024:05:06 07:08:11" -ExifVersion=0230 -FlashpixVersion=0100
  "-ComponentsConfiguration#=1 2 3 0" -ColorSpace=sRGB
  -InteropIndex=R98 -InteropVersion=0100
  -IFD1:Compression#=6 -IFD1:XResolution=72 -IFD1:YResolution=72 -IFD1:ResolutionUnit=inches)
write_dcf() {  # <output> <main image> <thumbnail or -> [extra exiftool arguments...]
  local dst=$1 main=$2 thumb=$3
  shift 3
  cp "$main" "$dst"
  local args=("${dcf_tags[@]}" -ExifImageWidth="$(identify -format %w "$main")"
    -ExifImageHeight="$(identify -format %h "$main")")
  [ "$thumb" != - ] && args+=("-ThumbnailImage<=$thumb")
  exiftool -q -overwrite_original -JFIF:all= "${args[@]}" "$@" "$dst"
  # exiftool keeps a JFIF APP0 when asked to delete it together with other writes.
  exiftool -q -overwrite_original -JFIF:all= "$dst"
}

write_dcf "$out/dcf.jpg" "$tmp/main.jpg" "$tmp/thumb.jpg" -ExifByteOrder=Little-endian; label dcf.jpg 0
write_dcf "$out/dcf_mm.jpg" "$tmp/main.jpg" "$tmp/thumb.jpg" -ExifByteOrder=Big-endian; label dcf_mm.jpg 0
write_dcf "$out/dcf_nothumb.jpg" "$tmp/main.jpg" -; label dcf_nothumb.jpg 1
write_dcf "$out/dcf_thumb320.jpg" "$tmp/main.jpg" "$tmp/thumb320.jpg"; label dcf_thumb320.jpg 1
write_dcf "$out/dcf_thumbgrey.jpg" "$tmp/main.jpg" "$tmp/thumbgrey.jpg"; label dcf_thumbgrey.jpg 0
write_dcf "$out/dcf_r03.jpg" "$tmp/main.jpg" "$tmp/thumb.jpg" -ColorSpace=Uncalibrated -InteropIndex=R03; label dcf_r03.jpg 1
write_dcf "$out/dcf_r03_full.jpg" "$tmp/main.jpg" "$tmp/thumb.jpg" -ColorSpace=Uncalibrated -InteropIndex=R03 \
  "-WhitePoint=0.3127 0.329" "-PrimaryChromaticities=0.64 0.33 0.21 0.71 0.15 0.06" \
  "-YCbCrCoefficients=0.299 0.587 0.114" -Gamma=2.2
label dcf_r03_full.jpg 0
write_dcf "$out/dcf_nomodel.jpg" "$tmp/main.jpg" "$tmp/thumb.jpg" -Model=; label dcf_nomodel.jpg 1
# JFIF APP0 before the Exif APP1: the APP1 no longer follows the SOI.
convert "$src" -resize 320x -strip -quality 85 "$out/dcf_app0.jpg"
exiftool -q -overwrite_original "${dcf_tags[@]}" -ExifImageWidth=320 -ExifImageHeight=213 \
  "-ThumbnailImage<=$tmp/thumb.jpg" "$out/dcf_app0.jpg"
label dcf_app0.jpg 1
convert "$src" -resize 320x -strip -interlace JPEG -quality 85 "$tmp/prog.jpg"
write_dcf "$out/dcf_progressive.jpg" "$tmp/prog.jpg" "$tmp/thumb.jpg"; label dcf_progressive.jpg 0
# Cut inside the thumbnail: the APP1 claims more bytes than the file holds.
head -c 3000 "$out/dcf.jpg" > "$out/dcf_truncated.jpg"; label dcf_truncated.jpg 1

# Multi-picture files.
/usr/bin/python3 - "$src" "$out/pillow.mpo" <<'EOF'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB").resize((320, 213))
other = im.transpose(Image.FLIP_LEFT_RIGHT)
im.save(sys.argv[2], format="MPO", save_all=True, append_images=[other], quality=85)
EOF
label pillow.mpo 1
/usr/bin/python3 "$here/make_mpo.py" "$src" "$out/cipa.mpo" "$out/dcf.jpg"; label cipa.mpo 0
/usr/bin/python3 "$here/make_mpo.py" "$src" "$out/cipa_nodcf.mpo" -; label cipa_nodcf.mpo 1
