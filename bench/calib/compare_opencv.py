"""Times OpenCV (one thread) on the work of calib_bench and prints the ratios.

Usage: compare_opencv.py <path to calib_bench>"""
import json
import subprocess
import sys
import timeit

import cv2
import numpy as np

W, H = 320, 240
cv2.setNumThreads(1)
rng = np.random.default_rng(1)
picture = rng.integers(0, 256, (H, W), dtype=np.uint8)
sobel = np.array([[0.125, 0.25, 0.125], [0, 0, 0], [-0.125, -0.25, -0.125]], np.float32)
a = np.array([-0.0625, -0.125, -0.0625, 0.125, 0.25, 0.125, -0.0625, -0.125, -0.0625], np.float32)
b = np.array([0.0625, 0.1875, 0.1875, 0.0625, 0.0625, 0.1875, 0.1875, 0.0625], np.float32)
v = 1 / 7
gabor = [(cv2.getGaborKernel((9, 9), 1 / v, k * np.pi / 4, 1 / v, 1.0, 0).astype(np.float32) * v * v,
          cv2.getGaborKernel((9, 9), 1 / v, k * np.pi / 4, 1 / v, 1.0, np.pi / 2).astype(np.float32) * v * v)
         for k in (2, 3, 4, 5)]


def sobel_abs():
    cv2.convertScaleAbs(cv2.filter2D(picture, cv2.CV_32F, sobel, borderType=cv2.BORDER_REPLICATE))


def reduction():
    t = cv2.filter2D(picture, cv2.CV_32F, a.reshape(9, 1), borderType=cv2.BORDER_REPLICATE)
    cv2.convertScaleAbs(cv2.filter2D(t, cv2.CV_32F, b.reshape(1, 8), borderType=cv2.BORDER_REPLICATE))


def gabor_power():
    f = picture.astype(np.float32)
    for re_k, im_k in gabor:
        re = cv2.filter2D(f, cv2.CV_32F, re_k, borderType=cv2.BORDER_REPLICATE)
        im = cv2.filter2D(f, cv2.CV_32F, im_k, borderType=cv2.BORDER_REPLICATE)
        cv2.magnitude(re, im)


def seconds(fn):
    runs = 50
    return min(timeit.repeat(fn, number=runs, repeat=5)) / runs


ours = json.loads(subprocess.run([sys.argv[1], "--benchmark_format=json"], capture_output=True,
                                 text=True, check=True).stdout)
ns = {b["name"]: b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]] for b in ours["benchmarks"]}
for name, fn in (("BM_EdgeSobel3x3", sobel_abs), ("BM_EdgeReduction", reduction), ("BM_GaborPower", gabor_power)):
    cv = seconds(fn) * 1e9
    print(f"{name}: ours {ns[name] / 1e6:.3f} ms, OpenCV {cv / 1e6:.3f} ms, ours/OpenCV {ns[name] / cv:.2f}")
for peer in ("BM_Fft256_Kissfft", "BM_Fft256_Fftw"):
    print(f"BM_Fft256: ours {ns['BM_Fft256'] / 1e6:.3f} ms, {peer[10:]} {ns[peer] / 1e6:.3f} ms, "
          f"ratio {ns['BM_Fft256'] / ns[peer]:.2f}")
