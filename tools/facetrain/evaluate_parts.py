"""The part dictionaries on the held-out LFW faces beside dlib's 68-point predictor.

usage: /usr/bin/python3 evaluate_parts.py PARTS_LOCATE DLIB_LANDMARKS DICT_DIR DATA_DIR
       [--limit L] [--checker CHECKER_BLOB]

DATA_DIR is a directory of prepare_data.py (its held-out faces, faces/lfw_NNN.pgm, are
the 100 x 100 enlargements of the 25 x 25 crops); DICT_DIR holds face_parts_data.bin and
face_all_parts_data.bin. parts_locate runs kFaceParts and kFaceAllParts at the face box
that covers each picture; dlib_landmarks runs dlib's predictor (libdlib-data) at its own
HOG box. dlib's points are the oracle, never labels: eye A the mean of points 36-41
(the eye on the picture's left), eye B of 42-47, nose tip 30, mouth centre the mean of
48-67. Errors are in dlib's eye distances. Prints the table of the closing note, writes
parts_eval.json and parts_eval.png (ours in colour, dlib's as white crosses) into
DATA_DIR, and fails when the median error of kFaceParts over the four parts exceeds
LIMIT (default 0.15). With a checker dictionary the table gains kFacePartsEx.
"""
import json
import os
import subprocess
import sys

import cv2
import numpy as np

NAMES = ["eye A", "eye B", "nose", "mouth"]
COLOURS = [(0, 0, 255), (0, 200, 0), (255, 80, 0), (0, 220, 255)]
# all-parts point indices of the eye centres, nose tip and mouth centre (part_labels.py)
ALL_FOUR = [33, 34, 37, 51]


def run(tool, args, paths):
    out = subprocess.run([tool] + args, input="\n".join(paths) + "\n", capture_output=True, text=True, check=True)
    return out.stdout.strip().split("\n")


def dlib_four(points):
    p = np.asarray(points, dtype=np.float64).reshape(68, 2) + 0.5  # pixel centres to edges
    return np.array([p[36:42].mean(0), p[42:48].mean(0), p[30], p[48:68].mean(0)])


def main():
    locate, dlib_tool, dicts, data = sys.argv[1:5]
    limit = float(sys.argv[sys.argv.index("--limit") + 1]) if "--limit" in sys.argv else 0.15
    with open(os.path.join(data, "data_manifest.json")) as f:
        manifest = json.load(f)
    with open(os.path.join(data, "part_labels.json")) as f:
        labels = json.load(f)["faces"]
    held = manifest["heldout"]
    paths = [os.path.join(data, "faces", f"lfw_{i:03d}.pgm") for i in held]
    blobs = [os.path.join(dicts, "face_parts_data.bin"), os.path.join(dicts, "face_all_parts_data.bin")]
    if "--checker" in sys.argv:
        blobs.append(sys.argv[sys.argv.index("--checker") + 1])
    ours = run(locate, blobs, paths)
    theirs = run(dlib_tool, [], paths)
    rows, tiles = [], []
    errors = {"kFaceParts": [[] for _ in range(4)], "kFaceAllParts": [[] for _ in range(4)],
              "cascade labels": [[] for _ in range(4)]}
    if "--checker" in sys.argv:
        errors["kFacePartsEx"] = [[] for _ in range(4)]
    boxes = {"hog": 0, "middle": 0}
    for i, path, line, ref in zip(held, paths, ours, theirs):
        ref = ref.split()
        boxes[ref[0]] += 1
        d = dlib_four([float(v) for v in ref[1:]])
        ed = float(np.hypot(*(d[1] - d[0])))
        v = line.split()
        code = int(v[0])
        four = {}
        if code == 0:
            for k in range(4):
                t, x, y = int(v[1 + 3 * k]), float(v[2 + 3 * k]), float(v[3 + 3 * k])
                if 1 <= t <= 4:
                    four[t - 1] = (x, y)
        allp = {}
        if len(v) > 13 and int(v[13]) == 0:
            for k in range(55):
                t, x, y = int(v[14 + 3 * k]), float(v[15 + 3 * k]), float(v[16 + 3 * k])
                if t:
                    allp[k] = (x, y)
        best = {}
        at = 14 + 3 * 55
        if len(v) > at and int(v[at]) == 0:
            for k in range(4):
                t, x, y = int(v[at + 1 + 3 * k]), float(v[at + 2 + 3 * k]), float(v[at + 3 + 3 * k])
                if 1 <= t <= 4:
                    best[t - 1] = (x, y)
        for k in range(4):
            if k in best:
                errors["kFacePartsEx"][k].append(float(np.hypot(*(np.array(best[k]) - d[k]))) / ed)
            if k in four:
                errors["kFaceParts"][k].append(float(np.hypot(*(np.array(four[k]) - d[k]))) / ed)
            if ALL_FOUR[k] in allp:
                errors["kFaceAllParts"][k].append(float(np.hypot(*(np.array(allp[ALL_FOUR[k]]) - d[k]))) / ed)
            errors["cascade labels"][k].append(float(np.hypot(*(np.array(labels[i]["four"][k]) - d[k]))) / ed)
        rows.append({"face": i, "dlib box": ref[0], "found": sorted(four), "all points found": len(allp)})
        img = cv2.cvtColor(cv2.resize(cv2.imread(path, cv2.IMREAD_GRAYSCALE), (300, 300),
                                      interpolation=cv2.INTER_CUBIC), cv2.COLOR_GRAY2BGR)
        for (x, y) in allp.values():
            cv2.circle(img, (int(round(x * 3)), int(round(y * 3))), 2, (255, 255, 0), -1)
        for k, (x, y) in four.items():
            cv2.circle(img, (int(round(x * 3)), int(round(y * 3))), 5, COLOURS[k], -1)
        for (x, y) in d:
            cv2.drawMarker(img, (int(round(x * 3)), int(round(y * 3))), (255, 255, 255), cv2.MARKER_CROSS, 12, 2)
        cv2.putText(img, str(i), (4, 22), cv2.FONT_HERSHEY_SIMPLEX, 0.7, (255, 255, 255), 2)
        tiles.append(img)
    while len(tiles) % 5:
        tiles.append(np.zeros_like(tiles[0]))
    cv2.imwrite(os.path.join(data, "parts_eval.png"),
                np.vstack([np.hstack(tiles[k:k + 5]) for k in range(0, len(tiles), 5)]))
    summary = {"faces": len(held), "dlib boxes": boxes, "rows": rows, "median error (eye distances)": {}}
    print(f"{len(held)} held-out LFW faces, dlib boxes: {boxes['hog']} from its HOG detector, "
          f"{boxes['middle']} the picture's middle")
    print(f"{'':16}" + "".join(f"{n:>9}" for n in NAMES) + f"{'pooled':>9}{'found':>7}")
    for who, errs in errors.items():
        med = [float(np.median(e)) if e else float("nan") for e in errs]
        pooled = [x for e in errs for x in e] or [float("nan")]
        summary["median error (eye distances)"][who] = dict(zip(NAMES, med), pooled=float(np.median(pooled)),
                                                             found=len(pooled))
        print(f"{who:16}" + "".join(f"{m:9.3f}" for m in med) + f"{float(np.median(pooled)):9.3f}{len(pooled):7d}")
    with open(os.path.join(data, "parts_eval.json"), "w") as f:
        json.dump(summary, f, indent=1, sort_keys=True)
    pooled = [x for e in errors["kFaceParts"] for x in e]
    if len(pooled) < 3 * len(held) or float(np.median(pooled)) > limit:
        print(f"FAIL: kFaceParts found {len(pooled)} of {4 * len(held)} parts, median "
              f"{float(np.median(pooled)) if pooled else float('nan'):.3f} (limit {limit})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
