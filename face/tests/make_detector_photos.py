"""Writes the face-free photos that the detector tests plant their targets on: three
pictures shipped with scikit-image (coffee, brick, rocket), turned gray with PIL and
shrunk, as binary PGM files.

usage: /usr/bin/python3 make_detector_photos.py OUTPUT_DIR
"""
import os
import sys

import skimage
from PIL import Image

PHOTOS = {"coffee.png": (200, 134), "brick.png": (160, 160), "rocket.jpg": (200, 134)}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    data = os.path.join(os.path.dirname(skimage.__file__), "data")
    for name, size in PHOTOS.items():
        image = Image.open(os.path.join(data, name)).convert("L").resize(size, Image.BILINEAR)
        stem = os.path.splitext(name)[0]
        with open(os.path.join(out, stem + ".pgm"), "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % size)
            f.write(image.tobytes())


if __name__ == "__main__":
    main()
