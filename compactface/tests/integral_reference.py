"""Reference summed-area tables and two-rectangle features for the identification tests.

usage: integral_reference.py IN.raw WIDTH HEIGHT OUT.txt
Writes OpenCV's integral3 sum and tilted tables (without their zero first row and
column), then one line per scikit-image type-2-x and type-2-y feature of the whole
image: the two rectangles (row, col, last row, last col each) and the feature value.
"""
import sys

import cv2
import numpy as np
from skimage.feature import haar_like_feature, haar_like_feature_coord
from skimage.transform import integral_image


def main():
    path, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    img = np.fromfile(path, dtype=np.uint8).reshape(h, w)
    s, _, t = cv2.integral3(img)
    lines = [" ".join(str(v) for v in s[1:, 1:].ravel()), " ".join(str(v) for v in t[1:, 1:].ravel())]
    ii = integral_image(img.astype(np.int64))
    for kind in ("type-2-x", "type-2-y"):
        coords, types = haar_like_feature_coord(w, h, kind)
        values = haar_like_feature(ii, 0, 0, w, h, feature_type=types, feature_coord=coords)
        for c, v in zip(coords, values):
            (a0, a1), (b0, b1) = c
            lines.append(f"{a0[0]} {a0[1]} {a1[0]} {a1[1]} {b0[0]} {b0[1]} {b1[0]} {b1[1]} {int(v)}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
