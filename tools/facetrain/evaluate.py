"""Compares a trained detection dictionary with OpenCV's LBP and Haar frontal cascades
on composites of held-out faces pasted at known places, sizes (from 20 pixels) and rolls
onto face-free pictures, and on the held-out face crops themselves.

usage: /usr/bin/python3 evaluate.py LIBVISAGEN_SO BLOB DATA_DIR [--composites N] [--seed S]
                                   [--threshold T]  (T: the detection threshold, 0 to 1)
                                   [--engine ENGINE_DETECT [--roc] [--dictionaries]] [--dlib DLIB_HOG_DETECT]
(DATA_DIR as prepare_data.py made it). --engine adds the face engine at the photo
analysis's two settings (dictionary mode 7, word 1 = 1.0, area 76,800; mode 4, word 1 =
0.0, area 307,200; --roc adds mode 4 at word 1 = 1.0 to 6.0 and mode 7 at 2.0 to 7.0;
--dictionaries adds modes 2, 6, 10 and 11 at word 1 = 0.0, area 307,200), --dlib dlib's HOG detector; both read the composites as PGM files.
Prints a table: recall upright and rolled, false positives per image, time per image,
and the mean IoU of the matched boxes after a box map fitted per detector (each frames
a face its own way). With --figures FIGURES.json NAME it then holds the rows to the
figures of evaluation NAME (figures.py) and exits 1 when one misses them; otherwise it
exits non-zero only on errors.
"""
import ctypes
import glob
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures as figure_file  # noqa: E402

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


class External:
    """A detector program that reads PGM paths on standard input and prints, per
    picture, the count and x y width height of each face."""

    def __init__(self, argv):
        self.argv = argv

    def detect_all(self, paths):
        out = subprocess.run(self.argv, input="\n".join(paths) + "\n", capture_output=True, text=True,
                             check=True).stdout.splitlines()
        boxes = []
        for line in out:
            v = [float(t) for t in line.split()]
            boxes.append([tuple(v[1 + 4 * k:5 + 4 * k]) for k in range(int(v[0]))])
        return boxes


def box_map_iou(pairs):
    """Mean IoU of matched detections with their true squares after the box map
    (side k * w, centre shifted by (u, v) * w) fitted by medians over the pairs."""
    if not pairs:
        return float("nan")
    k = float(np.median([ts / d[2] for d, (tx, ty, ts) in pairs]))
    u = float(np.median([((tx + ts / 2) - (d[0] + d[2] / 2)) / d[2] for d, (tx, ty, ts) in pairs]))
    v = float(np.median([((ty + ts / 2) - (d[1] + d[3] / 2)) / d[2] for d, (tx, ty, ts) in pairs]))
    total = 0.0
    for d, (tx, ty, ts) in pairs:
        side = k * d[2]
        cx, cy = d[0] + d[2] / 2 + u * d[2], d[1] + d[3] / 2 + v * d[2]
        ix = max(0.0, min(cx + side / 2, tx + ts) - max(cx - side / 2, tx))
        iy = max(0.0, min(cy + side / 2, ty + ts) - max(cy - side / 2, ty))
        inter = ix * iy
        total += inter / (side * side + ts * ts - inter)
    return total / len(pairs)


def main():
    lib, blob, data = sys.argv[1:4]
    n = int(sys.argv[sys.argv.index("--composites") + 1]) if "--composites" in sys.argv else 60
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
    threshold = float(sys.argv[sys.argv.index("--threshold") + 1]) if "--threshold" in sys.argv else 0.0
    engine = sys.argv[sys.argv.index("--engine") + 1] if "--engine" in sys.argv else None
    dlib = sys.argv[sys.argv.index("--dlib") + 1] if "--dlib" in sys.argv else None
    rng = np.random.default_rng(seed)
    faces = [cv2.imread(p, cv2.IMREAD_GRAYSCALE) for p in sorted(glob.glob(os.path.join(data, "heldout", "*.pgm")))]
    backgrounds = [cv2.imread(p, cv2.IMREAD_GRAYSCALE)
                   for p in sorted(glob.glob(os.path.join(data, "negatives", "*.pgm")))]
    backgrounds = [b for b in backgrounds if b.shape[0] >= 200 and b.shape[1] >= 200]
    ours = Visagen(lib, blob)
    ours.threshold = threshold
    lbp, haar = cv2.CascadeClassifier(LBP), cv2.CascadeClassifier(HAAR)
    cv2.setNumThreads(1)
    composites = []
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
        composites.append((canvas, truths))

    def timed(detect):
        def run():
            found, spent = [], 0.0
            for canvas, _ in composites:
                start = time.perf_counter()
                found.append(detect(canvas))
                spent += time.perf_counter() - start
            return found, spent
        return run

    detectors = {
        "visagen": timed(ours.detect),
        "opencv lbp": timed(lambda g: [tuple(r) for r in lbp.detectMultiScale(g, 1 / 0.841, 3, minSize=(20, 20))]),
        "opencv haar": timed(lambda g: [tuple(r) for r in haar.detectMultiScale(g, 1 / 0.841, 3, minSize=(20, 20))]),
    }
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, (canvas, _) in enumerate(composites):
            paths.append(os.path.join(tmp, f"composite_{i:03d}.pgm"))
            cv2.imwrite(paths[-1], canvas)

        def external(argv):
            def run():
                start = time.perf_counter()
                found = External(argv).detect_all(paths)
                return found, time.perf_counter() - start
            return run
        if engine:
            detectors["engine 7"] = external([engine, "--mode", "7", "--word1", "1.0", "--area", "76800"])
            detectors["engine 4"] = external([engine, "--mode", "4", "--word1", "0.0", "--area", "307200"])
        if engine and "--dictionaries" in sys.argv:  # the other trained dictionaries' frontal views
            for mode in (2, 6, 10, 11):
                detectors[f"engine {mode}"] = external([engine, "--mode", str(mode), "--word1", "0.0", "--area", "307200"])
        if engine and "--roc" in sys.argv:  # mode 4 along its ROC, word 1 in units of 1.0
            for w in range(1, 7):
                detectors[f"engine 4 +{w}"] = external([engine, "--mode", "4", "--word1", f"{w}.0", "--area", "307200"])
            for w in range(2, 8):
                detectors[f"engine 7 +{w - 1}"] = external([engine, "--mode", "7", "--word1", f"{w}.0", "--area", "76800"])
        if dlib:
            detectors["dlib hog"] = external([dlib])
        results = {name: run() for name, run in detectors.items()}

    print(f"{n} composites of 320x240 with {sum(len(t) for _, t in composites)} held-out faces "
          f"(20 to 89 pixels, roll 0 or +-20 degrees), seed {seed}, threshold {threshold}")
    print(f"{'detector':<12} {'recall upright':>15} {'recall rolled':>14} {'false pos/image':>16} {'ms/image':>9}"
          f" {'IoU (mapped)':>13}")
    measured = {}
    for name, (found_all, spent) in results.items():
        hits, count, fp, pairs = {0: 0, 20: 0}, {0: 0, 20: 0}, 0, []
        for (canvas, truths), found in zip(composites, found_all):
            used = set()
            for tx, ty, ts, roll in truths:
                count[roll] += 1
                hit = next((j for j, d in enumerate(found) if j not in used and matches(d, (tx, ty, ts))), None)
                if hit is not None:
                    used.add(hit)
                    hits[roll] += 1
                    pairs.append((found[hit], (tx, ty, ts)))
            fp += len(found) - len(used)
        up = hits[0] / max(1, count[0])
        ro = hits[20] / max(1, count[20])
        print(f"{name:<12} {up:>15.2f} {ro:>14.2f} {fp / n:>16.2f} {1000 * spent / n:>9.1f} {box_map_iou(pairs):>13.2f}")
        measured[name] = (up, ro, fp / n)
    return figure_file.exit_status(sys.argv, measured, n, seed)


if __name__ == "__main__":
    sys.exit(main())
