"""Measures the face engine's four part points against dlib's 68-point landmarks on the
evaluation faces (the held-out LFW crops of prepare_data.py, cut as the engine's
training crop is: 100 x 100 with a 30-pixel border).

usage: /usr/bin/python3 check_parts.py ENGINE_DETECT DLIB_LANDMARKS DATA_DIR [--goal G]

The engine runs as the photo analysis does (dictionary mode 4, word 1 = 0.0, the steps
of word 9 = 0x107E01F1); for each face it finds with all four points (parts status 2),
the distances of the right eye, left eye, nose tip and mouth centre from dlib's (means
of points 36-41 and 42-47, point 30, mean of 48-67) are divided by dlib's eye distance.
Prints the medians per point and over all points; exits 1 when the median of a point
exceeds G (default 0.15) or fewer than half the faces get four points.
"""
import glob
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

NAMES = ["right eye", "left eye", "nose tip", "mouth centre"]


def main():
    engine, landmarks, data = sys.argv[1:4]
    goal = float(sys.argv[sys.argv.index("--goal") + 1]) if "--goal" in sys.argv else 0.15
    crops = sorted(glob.glob(os.path.join(data, "heldout", "lfw_*.pgm")))
    if not crops:
        sys.exit("check_parts: no evaluation faces in %s" % data)
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for c in crops:
            img = cv2.imread(c, cv2.IMREAD_GRAYSCALE)
            big = cv2.resize(img, (100, 100), interpolation=cv2.INTER_CUBIC)
            big = cv2.copyMakeBorder(big, 30, 30, 30, 30, cv2.BORDER_REPLICATE)
            p = os.path.join(tmp, os.path.basename(c))
            cv2.imwrite(p, big)
            paths.append(p)
        ours = subprocess.run([engine, "--mode", "4", "--word1", "0.0", "--area", str(160 * 160), "--parts"],
                              input="\n".join(paths) + "\n", capture_output=True, text=True, check=True)
        theirs = subprocess.run([landmarks], input="".join("%s 30 30 100 100\n" % p for p in paths),
                                capture_output=True, text=True, check=True)
    errors = [[] for _ in range(4)]
    found = with_parts = 0
    for line, ref in zip(ours.stdout.splitlines(), theirs.stdout.splitlines()):
        v = line.split()
        count = int(v[0])
        r = ref.split()
        if count == 0 or r[0] == "none":
            continue
        found += 1
        # dlib's pixel centres are whole numbers; ours span k to k + 1
        marks = np.array([float(t) for t in r[1:137]]).reshape(68, 2) + 0.5
        ref_pts = np.array([marks[36:42].mean(0), marks[42:48].mean(0), marks[30], marks[48:68].mean(0)])
        eye = np.linalg.norm(ref_pts[1] - ref_pts[0])
        # the face nearest the crop's centre
        faces = [v[1 + 13 * k:1 + 13 * (k + 1)] for k in range(count)]
        face = min(faces, key=lambda f: abs(float(f[0]) + float(f[2]) / 2 - 80) + abs(float(f[1]) + float(f[3]) / 2 - 80))
        if int(face[4]) != 2:
            continue
        with_parts += 1
        pts = np.array([float(t) for t in face[5:13]]).reshape(4, 2)
        for k in range(4):
            errors[k].append(np.linalg.norm(pts[k] - ref_pts[k]) / eye)
    print("evaluation faces %d, found %d, with four points %d" % (len(crops), found, with_parts))
    for k in range(4):
        if errors[k]:
            print("  %-12s median %.3f, mean %.3f eye distances" % (NAMES[k], np.median(errors[k]), np.mean(errors[k])))
    every = [e for part in errors for e in part]
    overall = float(np.median(every)) if every else float("inf")
    print("median over all points %.3f eye distances (goal %.2f)" % (overall, goal))
    if with_parts * 2 < len(crops) or any(not e or np.median(e) > goal for e in errors):
        sys.exit(1)


if __name__ == "__main__":
    main()
