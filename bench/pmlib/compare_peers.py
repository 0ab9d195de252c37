#!/usr/bin/python3
"""Times the peer pipelines on the same pixels as pmlib_bench and prints ratios.

  compare_peers.py PATH/TO/pmlib_bench [PHOTO]

Writes photo160.ppm (160 x 120 RGB) and photo640.pgm (640 x 480 grey) from PHOTO
(default: scikit-image's astronaut) into a temporary folder, runs pmlib_bench on
them, and times:
  - similarity: Pillow quantize(32, FASTOCTREE) plus numpy texture histograms
    (16-point FFT of the 16-pixel lines of each 16 x 16 block) and Haar wavelet
    edge sums (PyWavelets wavedec2 'haar', level 3, 3 x 3 regions);
  - blur: PyWavelets wavedec2('bior4.4', level=3) with numpy log energies, and
    OpenCV's variance of the Laplacian.
"""
import json
import os
import subprocess
import sys
import tempfile
import timeit

import cv2
import numpy as np
import pywt
from PIL import Image


def texture_numpy(gray):
    h, w = gray.shape
    blocks = gray[: h // 16 * 16, : w // 16 * 16].reshape(h // 16, 16, w // 16, 16).swapaxes(1, 2)
    hor = np.abs(np.fft.fft(blocks, axis=3))[..., 1:9].argmax(axis=3)
    ver = np.abs(np.fft.fft(blocks, axis=2))[:, :, 1:9, :].argmax(axis=2)
    return np.bincount(hor.ravel(), minlength=8), np.bincount(ver.ravel(), minlength=8)


def edges_numpy(gray):
    coeffs = pywt.wavedec2(gray, "haar", level=3)
    out = []
    for detail in coeffs[1:]:
        for band in detail:
            h, w = band.shape
            cells = np.abs(band[: h // 3 * 3, : w // 3 * 3]).reshape(3, h // 3, 3, w // 3).sum(axis=(1, 3))
            out.append(cells.ravel())
    return np.concatenate(out)


def similarity_peer(rgb):
    q = Image.fromarray(rgb).quantize(32, method=Image.Quantize.FASTOCTREE)
    gray = rgb.astype(np.float64) @ np.array([0.299, 0.587, 0.114])
    return q, texture_numpy(gray), edges_numpy(gray)


def blur_pywt(gray):
    coeffs = pywt.wavedec2(gray.astype(np.float64), "bior4.4", level=3)
    return [np.log1p(np.mean(np.square(band))) for detail in coeffs[1:] for band in detail]


def blur_opencv(gray):
    return cv2.Laplacian(gray, cv2.CV_64F).var()


def best_ms(fn, *args):
    timer = timeit.Timer(lambda: fn(*args))
    n, _ = timer.autorange()
    return min(timer.repeat(5, n)) / n * 1000.0


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    photo = argv[2] if len(argv) > 2 else "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
    img = Image.open(photo).convert("RGB")
    with tempfile.TemporaryDirectory() as d:
        small = img.resize((160, 120), Image.BILINEAR)
        small.save(os.path.join(d, "photo160.ppm"))
        big = img.resize((640, 480), Image.BILINEAR).convert("L")
        big.save(os.path.join(d, "photo640.pgm"))
        rgb = np.asarray(small)
        gray = np.asarray(big)
        env = dict(os.environ, PMLIB_BENCH_DIR=d)
        out = subprocess.run([argv[1], "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"],
                             env=env, check=True, capture_output=True, text=True).stdout
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            ours[b["run_name"]] = b["real_time"]
    extract = ours["BM_PmSimlExtract160x120"]
    blur = ours["BM_CalcBlurScorer640x480"]
    peer_sim = best_ms(similarity_peer, rgb)
    peer_pywt = best_ms(blur_pywt, gray)
    peer_cv = best_ms(blur_opencv, gray)
    print("PmSimlExtract 160x120:          %8.3f ms" % extract)
    print("Pillow FASTOCTREE + numpy:      %8.3f ms  (ours is %.2fx faster)" % (peer_sim, peer_sim / extract))
    print("CalcBlurScorer 640x480:         %8.3f ms" % blur)
    print("PyWavelets bior4.4 + numpy:     %8.3f ms  (ours is %.2fx faster)" % (peer_pywt, peer_pywt / blur))
    print("OpenCV Laplacian variance:      %8.3f ms  (ours takes %.1fx as long)" % (peer_cv, blur / peer_cv))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
