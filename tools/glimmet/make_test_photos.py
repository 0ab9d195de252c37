#!/usr/bin/python3
"""Writes the gallery photos of the analyser's Java tests as ARGB words, with the
faces OpenCV's frontal cascade finds in them.

For each of scikit-image's astronaut and coffee and matplotlib's Grace Hopper:
  NAME.argb   big-endian int32 width, height, then width x height ARGB words
              (A = 0xFF), row by row
  NAME.faces  one line per face: x y width height as fractions of the photo's
              width and height (haarcascade_frontalface_default, scale 1.1,
              5 neighbours, faces of at least 40 pixels), largest first

Usage: make_test_photos.py OUT_DIR
"""
import os
import struct
import sys

import cv2
import matplotlib.cbook
import numpy as np
import skimage.data

CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"


def photos():
    with matplotlib.cbook.get_sample_data("grace_hopper.jpg") as f:
        hopper = cv2.cvtColor(cv2.imdecode(np.frombuffer(f.read(), np.uint8), cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
    return [("astronaut", skimage.data.astronaut()), ("coffee", skimage.data.coffee()), ("grace_hopper", hopper)]


def faces(rgb):
    cascade = cv2.CascadeClassifier(CASCADE)
    gray = cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)
    found = cascade.detectMultiScale(gray, scaleFactor=1.1, minNeighbors=5, minSize=(40, 40))
    h, w = gray.shape
    boxes = sorted((tuple(int(v) for v in b) for b in found), key=lambda b: -b[2] * b[3])
    return [(x / w, y / h, bw / w, bh / h) for x, y, bw, bh in boxes]


def main(out):
    os.makedirs(out, exist_ok=True)
    for name, rgb in photos():
        h, w, _ = rgb.shape
        argb = (0xFF << 24) | (rgb[:, :, 0].astype(np.uint32) << 16) | (rgb[:, :, 1].astype(np.uint32) << 8) | rgb[:, :, 2]
        with open(os.path.join(out, name + ".argb"), "wb") as f:
            f.write(struct.pack(">ii", w, h))
            f.write(argb.astype(">u4").tobytes())
        with open(os.path.join(out, name + ".faces"), "w") as f:
            for box in faces(rgb):
                f.write("%.6f %.6f %.6f %.6f\n" % box)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
