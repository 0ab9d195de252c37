#!/usr/bin/python3
"""Times OpenCV's resize of the gray benchmark photos to 640x480 (INTER_LINEAR and
INTER_AREA), one thread and OpenCV's default thread count, for comparison with
face_bench. Median of repeated runs, in milliseconds.

Usage: opencv_face_timing.py [DIR]   (photos made by make_face_bench_photos.py)
"""
import os
import subprocess
import sys
import time

import cv2
import numpy as np

folder = sys.argv[1] if len(sys.argv) > 1 else '/tmp'
sizes = ((4000, 3000), (1920, 1080))
if not all(os.path.exists('%s/face_bench_%dx%d.gray' % (folder, w, h)) for w, h in sizes):
    subprocess.check_call([sys.executable, os.path.join(os.path.dirname(__file__), 'make_face_bench_photos.py'), folder])


def median_ms(fn, repeats=25):
    fn()
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000.0)
    return sorted(times)[len(times) // 2]


default_threads = cv2.getNumThreads()
for threads in (1, default_threads):
    cv2.setNumThreads(threads)
    for w, h in sizes:
        photo = np.fromfile('%s/face_bench_%dx%d.gray' % (folder, w, h), dtype=np.uint8).reshape((h, w))
        for name, interp in (('linear', cv2.INTER_LINEAR), ('area', cv2.INTER_AREA)):
            ms = median_ms(lambda: cv2.resize(photo, (640, 480), interpolation=interp))
            print('opencv %-6s %dx%d -> 640x480, %d thread(s): %.3f ms' % (name, w, h, threads, ms))
