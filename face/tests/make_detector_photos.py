"""Writes the face-free photos that the detector tests plant their targets on: three
pictures shipped with scikit-image (coffee, brick, rocket), turned gray with PIL and
shrunk, as binary PGM files; and two portraits that the trained dictionary is tested
on (scikit-image's astronaut, matplotlib's Grace Hopper photo).

usage: /usr/bin/python3 make_detector_photos.py OUTPUT_DIR
"""
import os
import sys

import skimage
from PIL import Image

PHOTOS = {"coffee.png": (200, 134), "brick.png": (160, 160), "rocket.jpg": (200, 134)}
PORTRAITS = {"astronaut.png": (256, 256)}
MPL_PORTRAITS = {"grace_hopper.jpg": (256, 300)}
MPL = "/usr/share/matplotlib/mpl-data/sample_data"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    data = os.path.join(os.path.dirname(skimage.__file__), "data")
    sources = [(os.path.join(data, n), s) for n, s in list(PHOTOS.items()) + list(PORTRAITS.items())]
    sources += [(os.path.join(MPL, n), s) for n, s in MPL_PORTRAITS.items()]
    for path, size in sources:
        name = os.path.basename(path)
        image = Image.open(path).convert("L").resize(size, Image.BILINEAR)
        stem = os.path.splitext(name)[0]
        with open(os.path.join(out, stem + ".pgm"), "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % size)
            f.write(image.tobytes())


if __name__ == "__main__":
    main()
