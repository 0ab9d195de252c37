"""Times the subject detection and the framing search beside their peers, on one
thread: CADetectSubject without faces on the 4000 x 3000 benchmark photo against the
pipeline a user would write with OpenCV (resize to 640, StaticSaliencyFineGrained,
Otsu threshold, connectedComponentsWithStats), and CASearchFraming against the
exhaustive scan of every grid crop. Prints the times and the ratios (above 1: ours is
faster).

usage: /usr/bin/python3 compare_composition.py <path to composition_bench>
"""
import json
import os
import subprocess
import sys
import tempfile
import timeit

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_PHOTO = os.path.join(HERE, "..", "foundation", "make_bench_photo.py")


def ms(fn, runs=5):
    fn()
    return min(timeit.repeat(fn, number=runs, repeat=3)) / runs * 1000


def main():
    cv2.setNumThreads(1)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "photo.rgb")
        subprocess.run(["/usr/bin/python3", MAKE_PHOTO, path], check=True)
        rgb = np.fromfile(path, dtype=np.uint8).reshape(3000, 4000, 3)
        bgr = np.ascontiguousarray(rgb[:, :, ::-1])
        fine = cv2.saliency.StaticSaliencyFineGrained_create()

        def pipeline():
            small = cv2.resize(bgr, (640, 480), interpolation=cv2.INTER_AREA)
            _, sal = fine.computeSaliency(small)
            sal = np.clip(sal * (255.0 if sal.max() <= 1.0 else 1.0), 0, 255).astype(np.uint8)
            _, mask = cv2.threshold(sal, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
            return cv2.connectedComponentsWithStats(mask)

        peer = ms(pipeline)
        env = dict(os.environ, CA_BENCH_PHOTO=path)
        out = subprocess.run([sys.argv[1], "--benchmark_format=json"], check=True, capture_output=True,
                             text=True, env=env).stdout
    ours = {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}
    detect = ours["BM_CADetectSubject"]
    search, exhaustive = ours["BM_CASearchFraming"], ours["BM_ExhaustiveFraming"]
    print(f"opencv pipeline: {peer:.2f} ms; CADetectSubject: {detect:.2f} ms; ratio {peer / detect:.2f}")
    print(f"CASearchFraming: {search:.1f} us; exhaustive: {exhaustive:.1f} us; ratio {exhaustive / search:.2f}")


if __name__ == "__main__":
    main()
