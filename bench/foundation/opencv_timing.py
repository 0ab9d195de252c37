#!/usr/bin/python3
"""Times OpenCV on the benchmark photo for comparison with foundation_bench:
resize 4000x3000 -> 640x480 (area and bilinear), RGB -> grey and RGB -> YCrCb.
Median of repeated runs, one thread and OpenCV's default thread count.

Usage: opencv_timing.py [PHOTO.rgb]   (made by make_bench_photo.py when missing)
"""
import os
import subprocess
import sys
import time

import cv2
import numpy as np

path = sys.argv[1] if len(sys.argv) > 1 else '/tmp/foundation_bench_photo.rgb'
if not os.path.exists(path):
    subprocess.check_call([sys.executable, os.path.join(os.path.dirname(__file__), 'make_bench_photo.py'), path])
photo = np.fromfile(path, dtype=np.uint8).reshape((3000, 4000, 3))


def median_ms(fn, repeats=15):
    fn()
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000.0)
    return sorted(times)[len(times) // 2]


cases = [
    ('resize area 640x480', lambda: cv2.resize(photo, (640, 480), interpolation=cv2.INTER_AREA)),
    ('resize linear 640x480', lambda: cv2.resize(photo, (640, 480), interpolation=cv2.INTER_LINEAR)),
    ('RGB -> grey', lambda: cv2.cvtColor(photo, cv2.COLOR_RGB2GRAY)),
    ('RGB -> YCrCb', lambda: cv2.cvtColor(photo, cv2.COLOR_RGB2YCrCb)),
]
default_threads = cv2.getNumThreads()
for threads in (1, default_threads):
    cv2.setNumThreads(threads)
    for name, fn in cases:
        print('opencv %-22s threads=%-2d %8.2f ms' % (name, threads, median_ms(fn)))
