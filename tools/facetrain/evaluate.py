"""Compares a trained detection dictionary with OpenCV's LBP and Haar frontal cascades
on composites of held-out faces pasted at known places, sizes (from 20 pixels) and rolls
onto face-free pictures, and on the held-out face crops themselves.

usage: /usr/bin/python3 evaluate.py LIBVISAGEN_SO BLOB DATA_DIR [--composites N] [--seed S]
                                   [--threshold T]  (T: the detection threshold, 0 to 1)
(DATA_DIR as prepare_data.py made it). Prints a table; exits non-zero only on errors.
"""
import ctypes
import glob
import os
import sys
import time

import cv2
import numpy as np

LBP = "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml"
HAAR = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"


class Result(ctypes.Structure):
    _fields_ = [(n, ctypes.c_float) for n in
                ("x", "y", "width", "height", "roll", "pitch", "yaw", "score")]


class Visagen:
    def __init__(self, lib_path, blob_path):
        self.lib = ctypes.CDLL(lib_path)
        self.lib.kFaceDetectionGetWorkingMemorySize.restype = ctypes.c_int
        self.lib.kFaceDetection.restype = ctypes.c_uint32
        self.lib.kFaceDetection.argtypes = [
            ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
            ctypes.c_float, ctypes.c_float, ctypes.c_float, ctypes.c_int, ctypes.c_int,
            ctypes.c_float, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p,
            ctypes.c_void_p, ctypes.c_int]
        data = open(blob_path, "rb").read()
        self.blob = (ctypes.c_uint32 * ((len(data) + 3) // 4))()
        ctypes.memmove(self.blob, data, len(data))

    threshold = 0.0

    def detect(self, grey):
        h, w = grey.shape
        grey = np.ascontiguousarray(grey)
        need = self.lib.kFaceDetectionGetWorkingMemorySize(w, h, w, ctypes.byref(self.blob))
        work = (ctypes.c_uint8 * need)()
        results = (Result * 16)()
        count = ctypes.c_uint32(0)
        rc = self.lib.kFaceDetection(grey.ctypes.data, w, h, w, ctypes.byref(self.blob), 1.0, 0.841,
                                     0.0, 2, 2, self.threshold, 0, results, 16, ctypes.byref(count),
                                     work, need)
        if rc != 0:
            raise RuntimeError(f"kFaceDetection returned {rc:#x}")
        return [(r.x * w, r.y * h, r.width * w, r.height * h) for r in results[:count.value]]


def matches(det, truth):
    """The detection's centre lies in the true face square and its size is within a
    factor of two: the detectors frame faces differently."""
    x, y, w, h = det
    tx, ty, ts = truth
    cx, cy = x + w / 2, y + h / 2
    return tx <= cx <= tx + ts and ty <= cy <= ty + ts and 0.5 <= w / ts <= 2.0


def paste(canvas, face, x, y, size, roll, rng):
    patch = cv2.resize(face, (size, size), interpolation=cv2.INTER_CUBIC)
    if roll:
        m = cv2.getRotationMatrix2D((size / 2, size / 2), roll, 1.0)
        patch = cv2.warpAffine(patch, m, (size, size), borderMode=cv2.BORDER_REPLICATE)
    # feather the square's edge into the background
    mask = np.ones((size, size), np.float32)
    edge = max(1, size // 10)
    mask = cv2.GaussianBlur(cv2.copyMakeBorder(mask[edge:-edge, edge:-edge], edge, edge, edge, edge,
                                               cv2.BORDER_CONSTANT, value=0), (0, 0), edge / 2)
    region = canvas[y:y + size, x:x + size].astype(np.float32)
    canvas[y:y + size, x:x + size] = (mask * patch + (1 - mask) * region).astype(np.uint8)


def main():
    lib, blob, data = sys.argv[1:4]
    n = int(sys.argv[sys.argv.index("--composites") + 1]) if "--composites" in sys.argv else 60
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
    threshold = float(sys.argv[sys.argv.index("--threshold") + 1]) if "--threshold" in sys.argv else 0.0
    rng = np.random.default_rng(seed)
    faces = [cv2.imread(p, cv2.IMREAD_GRAYSCALE) for p in sorted(glob.glob(os.path.join(data, "heldout", "*.pgm")))]
    backgrounds = [cv2.imread(p, cv2.IMREAD_GRAYSCALE)
                   for p in sorted(glob.glob(os.path.join(data, "negatives", "*.pgm")))]
    backgrounds = [b for b in backgrounds if b.shape[0] >= 200 and b.shape[1] >= 200]
    ours = Visagen(lib, blob)
    ours.threshold = threshold
    lbp, haar = cv2.CascadeClassifier(LBP), cv2.CascadeClassifier(HAAR)
    cv2.setNumThreads(1)
    detectors = {
        "visagen": ours.detect,
        "opencv lbp": lambda g: [tuple(r) for r in lbp.detectMultiScale(g, 1 / 0.841, 3, minSize=(20, 20))],
        "opencv haar": lambda g: [tuple(r) for r in haar.detectMultiScale(g, 1 / 0.841, 3, minSize=(20, 20))],
    }
    stats = {k: {"hits": {0: 0, 20: 0}, "faces": {0: 0, 20: 0}, "fp": 0, "time": 0.0} for k in detectors}
    for i in range(n):
        bg = backgrounds[i % len(backgrounds)]
        canvas = cv2.resize(bg, (320, 240), interpolation=cv2.INTER_AREA)
        truths = []
        for k in range(2):
            size = int(rng.integers(20, 90))
            roll = [0, 20, -20][int(rng.integers(0, 3))]
            x = int(rng.integers(0, 320 - size)) if k == 0 else int(rng.integers(0, 320 - size))
            y = int(rng.integers(0, 240 - size))
            if any(abs(x - tx) < size + ts and abs(y - ty) < size + ts for tx, ty, ts, _ in truths):
                continue
            paste(canvas, faces[int(rng.integers(0, len(faces)))], x, y, size, roll, rng)
            truths.append((x, y, size, abs(roll)))
        for name, detect in detectors.items():
            start = time.perf_counter()
            found = detect(canvas)
            stats[name]["time"] += time.perf_counter() - start
            used = set()
            for tx, ty, ts, roll in truths:
                stats[name]["faces"][roll] += 1
                hit = next((j for j, d in enumerate(found) if j not in used and matches(d, (tx, ty, ts))), None)
                if hit is not None:
                    used.add(hit)
                    stats[name]["hits"][roll] += 1
            stats[name]["fp"] += len(found) - len(used)
    print(f"{n} composites of 320x240 with {sum(stats['visagen']['faces'].values())} held-out faces "
          f"(20 to 89 pixels, roll 0 or +-20 degrees), seed {seed}, threshold {threshold}")
    print(f"{'detector':<12} {'recall upright':>15} {'recall rolled':>14} {'false pos/image':>16} {'ms/image':>9}")
    for name, s in stats.items():
        up = s["hits"][0] / max(1, s["faces"][0])
        ro = s["hits"][20] / max(1, s["faces"][20])
        print(f"{name:<12} {up:>15.2f} {ro:>14.2f} {s['fp'] / n:>16.2f} {1000 * s['time'] / n:>9.1f}")


if __name__ == "__main__":
    main()
