"""OpenCV's LBP frontal cascade on the same 640 x 480 frame as compactface_bench, at the
same minimum face size (20 pixels) and scale step (1 / 0.841), on one thread.

usage: /usr/bin/python3 opencv_lbp_bench.py [compactface_bench binary]
Needs python3-opencv and opencv-data. With the benchmark binary it prints the ratio.
"""
import json
import os
import subprocess
import sys
import time

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = os.path.join(HERE, "..", "..", "testdata", "compactface", "astronaut_640x480.pgm")
CASCADES = {
    "lbp": "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml",
    "haar": "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
}


def time_cascade(path, frame, runs=30):
    cascade = cv2.CascadeClassifier(path)
    cascade.detectMultiScale(frame, 1 / 0.841, 3, minSize=(20, 20))
    start = time.perf_counter()
    for _ in range(runs):
        cascade.detectMultiScale(frame, 1 / 0.841, 3, minSize=(20, 20))
    return (time.perf_counter() - start) / runs * 1000


def main():
    cv2.setNumThreads(1)
    frame = cv2.imread(FRAME, cv2.IMREAD_GRAYSCALE)
    results = {name: time_cascade(path, frame) for name, path in CASCADES.items()}
    for name, ms in results.items():
        print(f"opencv {name} cascade: {ms:.2f} ms per frame")
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_format=json"], check=True,
                             capture_output=True, text=True).stdout
        for b in json.loads(out)["benchmarks"]:
            ms = b["real_time"]
            print(f"{b['name']}: {ms:.2f} ms per frame, {results['lbp'] / ms:.2f} x the speed of the LBP cascade")


if __name__ == "__main__":
    main()
