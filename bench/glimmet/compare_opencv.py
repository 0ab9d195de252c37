#!/usr/bin/python3
"""Times, on the benchmark photo (scene.h), what a user would assemble with OpenCV
(one thread) for the analyser's work: the LBP frontal face cascade, a resize to
640 x 480, a k-means palette of 32 colours on a 160 x 120 copy, the Laplacian
variance as a blur score and the fine-grained static saliency map; then runs
glimmet_bench and GlimmetBench and prints the ratios and the JNI share.

Usage: compare_opencv.py BUILD_DIR
"""
import json
import os
import re
import subprocess
import sys
import timeit

import cv2
import numpy as np

W, H = 4000, 3000


def scene():
    y, x = np.mgrid[0:H, 0:W].astype(np.int64)
    t = (x * 7 + y * 13) % 23
    r = 40 + x * 160 // W + t
    g = 30 + y * 180 // H + t
    b = 210 - x * 90 // W - y * 60 // H + t
    disc = (x - W // 3) ** 2 + (y - H // 2) ** 2 < (H // 6) ** 2
    r, g, b = (np.where(disc, 30 + t, c) for c in (r, g, b))
    return np.dstack([b, g, r]).astype(np.uint8)  # BGR, as OpenCV keeps it


def main(build):
    cv2.setNumThreads(1)
    photo = scene()
    cascade = cv2.CascadeClassifier("/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml")
    saliency = cv2.saliency.StaticSaliencyFineGrained_create()

    def assembled():
        small = cv2.resize(photo, (640, 480), interpolation=cv2.INTER_AREA)
        gray = cv2.cvtColor(small, cv2.COLOR_BGR2GRAY)
        cascade.detectMultiScale(gray, 1.1, 3, minSize=(20, 20))
        tiny = cv2.resize(small, (160, 120), interpolation=cv2.INTER_AREA).reshape(-1, 3).astype(np.float32)
        cv2.kmeans(tiny, 32, None, (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 10, 1.0), 1,
                   cv2.KMEANS_PP_CENTERS)
        cv2.Laplacian(gray, cv2.CV_64F).var()
        saliency.computeSaliency(small)

    cv2.setRNGSeed(1)
    runs = 10
    peer = min(timeit.repeat(assembled, number=1, repeat=runs)) * 1e3

    bench = os.path.join(build, "bench", "glimmet", "glimmet_bench")
    out = json.loads(subprocess.run([bench, "--benchmark_format=json"], capture_output=True, text=True,
                                    check=True).stdout)
    c = {b["name"]: b["real_time"] for b in out["benchmarks"]}
    alone, bracket = c["BM_YbrAnalyzePhoto/0/min_time:3.000"], c["BM_YbrAnalyzePhoto/1/min_time:3.000"]
    java = subprocess.run(["java", "-Djava.library.path=" + os.path.join(build, "lib"), "-cp",
                           os.path.join(build, "bench", "glimmet", "classes"), "GlimmetBench"],
                          capture_output=True, text=True, check=True).stdout
    jbest = float(re.search(r"best ([0-9.]+) ms", java).group(1))
    print("OpenCV assembly (1 thread), best of %d: %.1f ms" % (runs, peer))
    print("YbrAnalyzePhoto from C: %.1f ms (started once), %.1f ms (started and stopped per call)" % (alone, bracket))
    print(java.strip())
    # The binding's own cost is what the Java call takes beyond the C call (the
    # machine's noise can make it come out below zero).
    print("ratio C/OpenCV %.2f, Java/OpenCV %.2f, Java beyond C %.1f ms (%.1f %% of the Java call)" % (
        bracket / peer, jbest / peer, jbest - bracket, 100.0 * (jbest - bracket) / jbest))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
