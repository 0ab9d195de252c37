#!/usr/bin/python3
"""PmRepmExtract on a 4000 x 3000 photo beside what a user would write with OpenCV.

The OpenCV version: an area resize to 640 x 480 and to 80 x 60, the variance of the
Laplacian of the 640 x 480 grey picture (focus), and the share of dark pixels in an
L histogram of the 80 x 60 picture in Lab (exposure). Both run on the same photo
(scikit-image's astronaut scaled up to 4000 x 3000, written as photo4000.ppm).

Usage: repm_peer.py BUILD_DIR   (needs a release build with benchmarks)
Prints both times and the ratio (OpenCV time / ours; above 1 means we are faster).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from skimage import data


def main(build):
    work = tempfile.mkdtemp()
    photo = cv2.resize(data.astronaut(), (4000, 3000), interpolation=cv2.INTER_CUBIC)
    with open(os.path.join(work, "photo4000.ppm"), "wb") as f:
        f.write(b"P6\n4000 3000\n255\n" + photo.tobytes())
    cv2.setNumThreads(1)
    bgr = cv2.cvtColor(photo, cv2.COLOR_RGB2BGR)
    runs = []
    for _ in range(10):
        start = time.perf_counter()
        medium = cv2.resize(bgr, (640, 480), interpolation=cv2.INTER_AREA)
        small = cv2.resize(medium, (80, 60), interpolation=cv2.INTER_AREA)
        focus = cv2.Laplacian(cv2.cvtColor(medium, cv2.COLOR_BGR2GRAY), cv2.CV_64F).var()
        lab = cv2.cvtColor(small, cv2.COLOR_BGR2LAB)
        hist = cv2.calcHist([lab], [0], None, [256], [0, 256]).ravel()
        dark = hist[:77].sum() / hist.sum()
        runs.append(time.perf_counter() - start)
    opencv_ms = 1000 * float(np.median(runs))
    env = dict(os.environ, PMLIB_BENCH_DIR=work)
    out = subprocess.run([os.path.join(build, "bench/pmlib/pmlib_bench"), "--benchmark_filter=PmRepmExtract",
                          "--benchmark_format=json", "--benchmark_min_time=2"], env=env, check=True,
                         capture_output=True, text=True).stdout
    ours_ms = json.loads(out)["benchmarks"][0]["real_time"]
    print("PmRepmExtract 4000x3000: %.1f ms; OpenCV (area resizes, Laplacian variance, Lab L histogram): %.1f ms "
          "(focus %.1f, dark share %.3f); ratio OpenCV / ours %.2f" % (ours_ms, opencv_ms, focus, dark,
                                                                     opencv_ms / ours_ms))


if __name__ == "__main__":
    main(sys.argv[1])
