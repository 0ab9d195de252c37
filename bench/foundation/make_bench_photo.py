#!/usr/bin/python3
"""Writes the benchmark photo: scikit-image's astronaut, enlarged with bicubic
interpolation to 4000x3000 (a 4:3 crop of it), as packed RGB bytes.

Usage: make_bench_photo.py OUTPUT.rgb
"""
import sys

import cv2
import numpy as np
from skimage import data

photo = data.astronaut()[64:448, :]  # 512x384, 4:3
big = cv2.resize(photo, (4000, 3000), interpolation=cv2.INTER_CUBIC)
np.ascontiguousarray(big).tofile(sys.argv[1])
