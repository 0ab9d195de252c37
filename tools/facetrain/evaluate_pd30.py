"""Compares the saliency engine's face dictionary (a PD30 file, run by pd30detect as
the engine runs it) with OpenCV's LBP and Haar frontal cascades on composites of the
held-out faces pasted at known places, sizes (from 20 pixels) and rolls (0, +-20
degrees) onto face-free pictures. A detection counts when its box and the pasted face
square overlap with IoU >= 0.5.

usage: /usr/bin/python3 evaluate_pd30.py PD30DETECT DICTIONARY.pd30 DATA_DIR [--composites N] [--seed S]
                                        [--dlib DLIB_HOG_DETECT]
                                        [--figures FIGURES.json NAME]
(--dlib adds dlib's HOG frontal detector, run by dlib_hog_detect.)
(DATA_DIR as prepare_data.py made it). Prints a table. With --figures it then holds the
rows to the figures of evaluation NAME (figures.py) and exits 1 when one misses them;
otherwise it exits non-zero only on errors.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from evaluate import HAAR, LBP, paste  # noqa: E402
import figures as figure_file  # noqa: E402


def iou(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    ix = max(0.0, min(ax + aw, bx + bw) - max(ax, bx))
    iy = max(0.0, min(ay + ah, by + bh) - max(ay, by))
    inter = ix * iy
    union = aw * ah + bw * bh - inter
    return inter / union if union > 0 else 0.0


def main():
    work = tempfile.mkdtemp()
    try:
        return evaluate(work)
    finally:
        shutil.rmtree(work)


def evaluate(work):
    tool, dictionary, data = sys.argv[1:4]
    n = int(sys.argv[sys.argv.index("--composites") + 1]) if "--composites" in sys.argv else 60
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
    rng = np.random.default_rng(seed)
    faces = [cv2.imread(p, cv2.IMREAD_GRAYSCALE) for p in sorted(glob.glob(os.path.join(data, "heldout", "*.pgm")))]
    backgrounds = [cv2.imread(p, cv2.IMREAD_GRAYSCALE)
                   for p in sorted(glob.glob(os.path.join(data, "negatives", "*.pgm")))]
    backgrounds = [b for b in backgrounds if b.shape[0] >= 200 and b.shape[1] >= 200]
    composites = []
    for i in range(n):
        canvas = cv2.resize(backgrounds[i % len(backgrounds)], (320, 240), interpolation=cv2.INTER_AREA)
        truths = []
        for _ in range(2):
            size = int(rng.integers(20, 90))
            roll = [0, 20, -20][int(rng.integers(0, 3))]
            x, y = int(rng.integers(0, 320 - size)), int(rng.integers(0, 240 - size))
            if any(abs(x - tx) < size + ts and abs(y - ty) < size + ts for tx, ty, ts, _ in truths):
                continue
            paste(canvas, faces[int(rng.integers(0, len(faces)))], x, y, size, roll, rng)
            truths.append((x, y, size, abs(roll)))
        path = os.path.join(work, f"c{i:03d}.pgm")
        cv2.imwrite(path, canvas)
        composites.append((path, canvas, truths))
    def run(command, fields):
        start = time.perf_counter()
        out = subprocess.run(command, input="\n".join(p for p, _, _ in composites) + "\n",
                             capture_output=True, text=True, check=True).stdout.split("\n")
        boxes = []
        for line in out[:n]:
            v = line.split()
            boxes.append([tuple(float(t) for t in v[1 + fields * k:5 + fields * k]) for k in range(int(v[0]))])
        return boxes, time.perf_counter() - start

    ours, ours_time = run([tool, dictionary], 6)
    cv2.setNumThreads(1)
    lbp, haar = cv2.CascadeClassifier(LBP), cv2.CascadeClassifier(HAAR)
    detectors = {
        "pd30 (ours)": lambda i, g: ours[i],
        "opencv lbp": lambda i, g: [tuple(r) for r in lbp.detectMultiScale(g, 1 / 0.841, 3, minSize=(20, 20))],
        "opencv haar": lambda i, g: [tuple(r) for r in haar.detectMultiScale(g, 1 / 0.841, 3, minSize=(20, 20))],
    }
    external = {"pd30 (ours)": ours_time}
    if "--dlib" in sys.argv:
        hog, external["dlib hog"] = run([sys.argv[sys.argv.index("--dlib") + 1]], 4)
        detectors["dlib hog"] = lambda i, g: hog[i]
    stats = {k: {"hits": {0: 0, 20: 0}, "faces": {0: 0, 20: 0}, "fp": 0, "time": 0.0} for k in detectors}
    for k, t in external.items():
        stats[k]["time"] = t
    for i, (_, canvas, truths) in enumerate(composites):
        for name, detect in detectors.items():
            start = time.perf_counter()
            found = detect(i, canvas)
            if name not in external:
                stats[name]["time"] += time.perf_counter() - start
            used = set()
            for tx, ty, ts, roll in truths:
                stats[name]["faces"][roll] += 1
                hit = next((j for j, d in enumerate(found) if j not in used and iou(d, (tx, ty, ts, ts)) >= 0.5), None)
                if hit is not None:
                    used.add(hit)
                    stats[name]["hits"][roll] += 1
            stats[name]["fp"] += len(found) - len(used)
    print(f"{n} composites of 320x240 with {sum(stats['opencv lbp']['faces'].values())} held-out faces "
          f"(20 to 89 pixels, roll 0 or +-20 degrees), seed {seed}, IoU >= 0.5")
    print(f"{'detector':<12} {'recall upright':>15} {'recall rolled':>14} {'false pos/image':>16} {'ms/image':>9}")
    measured = {}
    for name, s in stats.items():
        up = s["hits"][0] / max(1, s["faces"][0])
        ro = s["hits"][20] / max(1, s["faces"][20])
        print(f"{name:<12} {up:>15.2f} {ro:>14.2f} {s['fp'] / n:>16.2f} {1000 * s['time'] / n:>9.1f}")
        measured[name] = (up, ro, s["fp"] / n)
    return figure_file.exit_status(sys.argv, measured, n, seed)


if __name__ == "__main__":
    sys.exit(main())
