"""Outside checks of the saliency engine and its rectangles, with OpenCV and SciPy.

usage:
  saliency_oracle.py segments MANIFEST
      Each manifest line: PGM T1 T2 MIN_AREA CONNECTIVITY OUT. The map is cut at T1
      with cv2.threshold, its components found with cv2.connectedComponentsWithStats;
      a component is kept when its maximum reaches T2 and more than MIN_AREA of its
      pixels do. OUT gets one "x y w h" line per kept component, sorted.
  saliency_oracle.py photos DIR
      Writes DIR/<name>.ppm for the photos astronaut, coffee, chelsea (scikit-image)
      and grace_hopper (matplotlib).
  saliency_oracle.py spearman DIR
      For every DIR/<name>.ppm with our map DIR/<name>_ours.pgm: OpenCV's
      StaticSaliencyFineGrained map of the photo, reduced to our map's size (area
      mean), and the Spearman correlation of the two; prints "<name> <rho>" lines.
"""
import os
import sys

import cv2
import numpy as np


def segments(manifest):
    for line in open(manifest):
        pgm, t1, t2, min_area, conn, out = line.split()
        t1, t2, min_area, conn = int(t1), int(t2), int(min_area), int(conn)
        m = cv2.imread(pgm, cv2.IMREAD_GRAYSCALE)
        _, mask = cv2.threshold(m, t1 - 1, 255, cv2.THRESH_BINARY) if t1 > 0 else (None, np.full_like(m, 255))
        n, labels, stats, _ = cv2.connectedComponentsWithStats((mask > 0).astype(np.uint8), connectivity=conn)
        rects = []
        for k in range(1, n):
            values = m[labels == k]
            if values.max() >= t2 and int((values >= t2).sum()) > min_area:
                x, y, w, h = stats[k, :4]
                rects.append((int(x), int(y), int(w), int(h)))
        with open(out, "w") as f:
            for r in sorted(rects):
                f.write("%d %d %d %d\n" % r)


def photos(directory):
    from skimage import data
    os.makedirs(directory, exist_ok=True)
    pictures = {"astronaut": data.astronaut(), "coffee": data.coffee(), "chelsea": data.chelsea()}
    hopper = cv2.imread("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", cv2.IMREAD_COLOR)
    pictures["grace_hopper"] = cv2.cvtColor(hopper, cv2.COLOR_BGR2RGB)
    for name, rgb in pictures.items():
        cv2.imwrite(os.path.join(directory, name + ".ppm"), cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR))


def spearman(directory):
    from scipy.stats import spearmanr
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".ppm"):
            continue
        stem = name[:-4]
        ours = cv2.imread(os.path.join(directory, stem + "_ours.pgm"), cv2.IMREAD_GRAYSCALE)
        if ours is None:
            continue
        photo = cv2.imread(os.path.join(directory, name), cv2.IMREAD_COLOR)
        ok, ref = cv2.saliency.StaticSaliencyFineGrained_create().computeSaliency(photo)
        assert ok
        ref = cv2.resize(ref.astype(np.float32), (ours.shape[1], ours.shape[0]), interpolation=cv2.INTER_AREA)
        rho = spearmanr(ours.ravel(), ref.ravel()).correlation
        print("%s %.4f" % (stem, rho))


if __name__ == "__main__":
    {"segments": segments, "photos": photos, "spearman": spearman}[sys.argv[1]](sys.argv[2])
