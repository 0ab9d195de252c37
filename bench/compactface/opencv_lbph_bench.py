"""OpenCV's LBPH face recogniser (cv2.face) on the same face as compactface_identify_bench:
computing one face's histogram (train on that face) and predicting one face against a
gallery of 10,000 faces, on one thread.

usage: /usr/bin/python3 opencv_lbph_bench.py [compactface_identify_bench binary]
Needs python3-opencv (with the contrib face module). The gallery is 10,000 crops of the
test picture at shifted places, cut to the same 64 x 64 size as the identification
face. With the benchmark binary it prints the ratios (below 1: faster than LBPH).
Both sides are timed in CPU time of the process, so that a busy machine slows neither.
"""
import json
import os
import subprocess
import sys
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURE = os.path.join(HERE, "..", "..", "testdata", "compactface", "grace_hopper_256x300.pgm")
BOX = (72, 50, 119, 119)  # the face box the identification benchmark uses
SIDE = 64
GALLERY = 10000


def crop(image, dx=0, dy=0):
    x, y, w, h = BOX
    return cv2.resize(image[y + dy:y + dy + h, x + dx:x + dx + w], (SIDE, SIDE))


def per_call(fn, runs):
    fn()
    start = time.process_time()
    for _ in range(runs):
        fn()
    return (time.process_time() - start) / runs * 1000


def main():
    cv2.setNumThreads(1)
    image = cv2.imread(PICTURE, cv2.IMREAD_GRAYSCALE)
    face = crop(image)
    one = cv2.face.LBPHFaceRecognizer_create()
    compute_ms = per_call(lambda: one.train([face], np.array([0])), 1000)
    rng = np.random.default_rng(41)
    shifts = rng.integers(-40, 41, size=(GALLERY, 2))
    gallery = [crop(image, int(np.clip(dx, -72, 64)), int(np.clip(dy, -50, 130))) for dx, dy in shifts]
    model = cv2.face.LBPHFaceRecognizer_create()
    model.train(gallery, np.arange(GALLERY))
    predict_ms = per_call(lambda: model.predict(face), 5)
    print(f"opencv lbph: {compute_ms:.3f} ms computing one face, {predict_ms:.2f} ms predicting "
          f"against {GALLERY} faces")
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_format=json"], check=True,
                             capture_output=True, text=True).stdout
        for b in json.loads(out)["benchmarks"]:
            ms = b["cpu_time"]
            peer = predict_ms if "Similarity" in b["name"] else compute_ms
            print(f"{b['name']}: {ms:.3f} ms, {ms / peer:.3f} x LBPH's time")


if __name__ == "__main__":
    main()
