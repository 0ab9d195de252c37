"""Times OpenCV beside saliency_bench on the same 640 x 480 frame, on one thread:
StaticSaliencyFineGrained and StaticSaliencySpectralResidual against the saliency
engine (iInit plus iCreateSaliency), and the LBP frontal cascade (scale step 1 / 0.841,
minimum face 20 pixels, as bench/compactface/opencv_lbp_bench.py) against the engine's
own face detector. Prints the times and the ratios (above 1: ours is faster).

usage: /usr/bin/python3 compare_saliency.py <path to saliency_bench>
"""
import json
import os
import subprocess
import sys
import timeit

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = os.path.join(HERE, "..", "..", "testdata", "compactface", "astronaut_640x480.pgm")
LBP = "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml"


def ms(fn, runs=10):
    fn()
    return min(timeit.repeat(fn, number=runs, repeat=3)) / runs * 1000


def main():
    cv2.setNumThreads(1)
    grey = cv2.imread(FRAME, cv2.IMREAD_GRAYSCALE)
    colour = cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR)
    fine = cv2.saliency.StaticSaliencyFineGrained_create()
    spectral = cv2.saliency.StaticSaliencySpectralResidual_create()
    cascade = cv2.CascadeClassifier(LBP)
    peers = {
        "fine-grained saliency": ms(lambda: fine.computeSaliency(colour)),
        "spectral-residual saliency": ms(lambda: spectral.computeSaliency(colour)),
        "LBP cascade": ms(lambda: cascade.detectMultiScale(grey, 1 / 0.841, 3, minSize=(20, 20))),
    }
    for name, t in peers.items():
        print(f"opencv {name}: {t:.2f} ms")
    out = subprocess.run([sys.argv[1], "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    ours = {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}
    sal, det = ours["BM_SaliencyInitAndCreate"], ours["BM_PixDifDetector"]
    print(f"saliency engine: {sal:.2f} ms; {peers['fine-grained saliency'] / sal:.2f} x fine-grained, "
          f"{peers['spectral-residual saliency'] / sal:.2f} x spectral residual")
    print(f"own face detector: {det:.2f} ms; {peers['LBP cascade'] / det:.2f} x the LBP cascade")


if __name__ == "__main__":
    main()
