"""Reference resampling with OpenCV for the image helper tests.

usage: opencv_reference.py resize IN.pgm OUT.pgm WIDTH HEIGHT
       opencv_reference.py rotate IN.pgm OUT.pgm WIDTH HEIGHT CX CY REGION_W REGION_H ANGLE
(CX, CY: centre in pixels with pixel centres at integer + 0.5; ANGLE in radians)
"""
import math
import sys

import cv2
import numpy as np


def main():
    mode, src_path, out_path = sys.argv[1:4]
    src = cv2.imread(src_path, cv2.IMREAD_UNCHANGED)
    w, h = int(sys.argv[4]), int(sys.argv[5])
    if mode == "resize":
        out = cv2.resize(src, (w, h), interpolation=cv2.INTER_LINEAR)
    else:
        cx, cy, rw, rh, angle = (float(v) for v in sys.argv[6:11])
        c, s = math.cos(angle), math.sin(angle)
        ux, vy = rw / w, rh / h
        # destination pixel (i, j) samples centre + R(angle) * (u, v), with u, v measured
        # from the region centre to the destination pixel's centre, in index coordinates
        tx = (cx - 0.5) + c * (0.5 * ux - rw / 2) - s * (0.5 * vy - rh / 2)
        ty = (cy - 0.5) + s * (0.5 * ux - rw / 2) + c * (0.5 * vy - rh / 2)
        m = np.array([[c * ux, -s * vy, tx], [s * ux, c * vy, ty]], dtype=np.float64)
        out = cv2.warpAffine(src, m, (w, h), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                             borderMode=cv2.BORDER_CONSTANT, borderValue=127)
    cv2.imwrite(out_path, out)


if __name__ == "__main__":
    main()
