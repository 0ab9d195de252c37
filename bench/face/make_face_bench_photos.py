#!/usr/bin/python3
"""Makes the gray benchmark photos of face_bench: skimage's astronaut enlarged with
cubic interpolation to 4000x3000 and 1920x1080, written as raw 8-bit planes.

Usage: make_face_bench_photos.py DIR   writes DIR/face_bench_4000x3000.gray and
                                       DIR/face_bench_1920x1080.gray
"""
import sys

import cv2
import numpy as np
from skimage import data

folder = sys.argv[1]
gray = cv2.cvtColor(data.astronaut(), cv2.COLOR_RGB2GRAY)
for w, h in ((4000, 3000), (1920, 1080)):
    np.ascontiguousarray(cv2.resize(gray, (w, h), interpolation=cv2.INTER_CUBIC)).tofile(
        '%s/face_bench_%dx%d.gray' % (folder, w, h))
