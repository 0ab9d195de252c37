#!/usr/bin/python3
"""Times OpenCV's Laplacian variance (cv2.Laplacian to CV_64F, then cv2.meanStdDev) of the two faces
that face_parts_bench scores for blur, one thread. Median of repeated runs, in
microseconds.

Usage: opencv_parts_timing.py [DIR]   (portraits written by parts_oracle.py DIR photos)
"""
import os
import subprocess
import sys
import time

import cv2
import numpy as np

folder = sys.argv[1] if len(sys.argv) > 1 else '/tmp'
script = os.path.join(os.path.dirname(__file__), '..', '..', 'face', 'tests', 'oracle', 'parts_oracle.py')
if not os.path.exists(folder + '/astronaut.size'):
    subprocess.check_call([sys.executable, script, folder, 'photos'])
cv2.setNumThreads(1)
boxes = {'astronaut': (172, 62, 110, 118), 'hopper': (168, 120, 190, 200)}
for name, (x, y, w, h) in boxes.items():
    width, height = map(int, open('%s/%s.size' % (folder, name)).read().split())
    gray = np.fromfile('%s/%s.gray' % (folder, name), dtype=np.uint8).reshape(height, width)
    face = np.ascontiguousarray(gray[y:y + h, x:x + w])
    times = []
    for _ in range(2000):
        t = time.perf_counter()
        cv2.meanStdDev(cv2.Laplacian(face, cv2.CV_64F))[1][0, 0] ** 2
        times.append((time.perf_counter() - t) * 1e6)
    print('%s: Laplacian variance %.1f us (median of %d)' % (name, sorted(times)[len(times) // 2], len(times)))
