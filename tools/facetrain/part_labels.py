"""Part labels of the face-parts trainer, made from cascades and the designed head model.

usage: /usr/bin/python3 part_labels.py DATA_DIR [--seed N]
       (prepare_data.py calls label_faces itself; run alone it rewrites the labels of an
       existing data directory for the same seed)

Four points per face, licence-clean:
  eye A, eye B   OpenCV's eye cascade (opencv-data), through prepare_data.find_eyes, the
                 same placement as the face engine's crop, tried on enlargements of 100 to
                 200 pixels until a plausible pair appears;
  mouth centre   the centre of OpenCV's smile cascade detection closest to where the face
                 geometry expects the mouth (68/61 eye distances below the eye midpoint,
                 at right angles to the eye line), used only within 0.35 eye distances of
                 that place; otherwise the expected place itself;
  nose tip       face geometry: half way from the eye midpoint to the mouth (the nose tip
                 of the head model lies 34 of the 68 units down).
Faces without a plausible eye pair take the median eyes of the others and are marked
"eyes": "median".

55 all-parts points per face: the designed layout below, on the head model's surface
(tools/facetrain/head/head_model.py gives each point its depth), projected with the
scaled-orthographic pose that fits the four points best. Approximate: the pose comes
from four cascade-grade points and the layout from a designed head, not from faces.

Faces: the 100 LFW face crops of prepare_data.py (the held-out ones marked). Coordinates:
the 100 x 100 cubic enlargement of each 25 x 25 crop (the frame the cascades and the
trainers work in), continuous, pixel i covering [i, i + 1). Outputs in DATA_DIR: part_labels.json, part_labels.txt (one face a
line: image, held-out flag, accepted flag, the 4 points, the 55 points), labels_four.png and
labels_all.png (contact sheets for a developer's check: eye A red, eye B green, nose
blue, mouth yellow; all-parts points in cyan). No random numbers are drawn; the seed
only picks the held-out faces.
"""
import json
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "head"))
import head_model  # noqa: E402

SMILE = "/usr/share/opencv4/haarcascades/haarcascade_smile.xml"
EYE_ENLARGEMENTS = (100, 125, 150, 175, 200)
# LFW faces whose four points a developer rejected on labels_four.png (seed 20261214):
# an eye on an ear or the hair (3, 83, 89), median eyes far from the eyes (4, 29, 47),
# an eye or mouth on the wrong feature (9, 30, 68, 75, 97). Rejected faces keep their
# labels in the files, marked, and the trainers leave them out.
REJECTED = {3, 4, 9, 29, 30, 47, 68, 75, 83, 89, 97}

# Head-model points of the four-part functions (face-frame units, eye midpoint origin).
FOUR_MODEL = np.array([[-30.5, 0, 0], [30.5, 0, 0], [0, 34, -38], [0, 68, -13]], dtype=np.float64)


def _all_parts_layout():
    """(u, v) of the 55 all-parts points, relative to the eye midpoint in face-frame
    units (eyes at u = -+30.5, mouth 68 below), in point-index order, and the part type
    of each index (1 to 38, 41 to 43, 46 to 59)."""
    pts = []
    for t in np.linspace(0, np.pi, 11):  # 0-10 contour, image left to right over the chin
        pts.append((-66 * np.cos(t), 20 + 90 * np.sin(t)))
    for side in (-1, 1):  # 11-15 left brow, 16-20 right brow, outer to inner
        for k, u in enumerate((52, 43, 33, 23, 14)):
            pts.append((side * u, -15 - 5 * np.sin(np.pi * k / 4.0)))
    for side in (-1, 1):  # 21-26 left eye, 27-32 right eye: outer, upper 2, inner, lower 2
        for du, dv in ((11.5, 0), (4, -5), (-4, -5), (-11.5, 0), (-4, 4), (4, 4)):
            pts.append((side * (30.5 + du), dv))
    pts += [(-30.5, 0.0), (30.5, 0.0)]  # 33, 34 eye centres
    pts += [(0, 8), (0, 20), (0, 34), (-12, 38), (12, 38), (-17, 32), (17, 32), (0, 42)]  # 35-42 nose
    pts += [(-25, 68), (-12, 61), (0, 62), (12, 61), (25, 68), (12, 76), (0, 78), (-12, 76),
            (0, 68), (0, 65), (0, 71), (0, 90)]  # 43-54 mouth, its centre, inner lips, chin dip
    types = list(range(1, 39)) + [41, 42, 43] + list(range(46, 60))
    assert len(pts) == 55 and len(types) == 55
    return np.array(pts, dtype=np.float64), types


ALL_UV, ALL_TYPES = _all_parts_layout()
ALL_MODEL = np.column_stack([ALL_UV, head_model.depth(ALL_UV[:, 0], ALL_UV[:, 1])])
assert not np.isnan(ALL_MODEL).any()


def fit_pose(points2d):
    """Scaled-orthographic pose (s, R 3 x 3, t) that maps FOUR_MODEL best onto the four
    image points: an affine camera by least squares, then the nearest scaled rotation."""
    X = FOUR_MODEL - FOUR_MODEL.mean(axis=0)
    x = np.asarray(points2d, dtype=np.float64)
    xc = x - x.mean(axis=0)
    A = np.linalg.lstsq(X, xc, rcond=None)[0].T  # 2 x 3
    U, S, Vt = np.linalg.svd(A, full_matrices=False)
    s = float(S.mean())
    r12 = U @ Vt
    R = np.vstack([r12, np.cross(r12[0], r12[1])])
    t = x.mean(axis=0) - s * (R[:2] @ FOUR_MODEL.mean(axis=0))
    return s, R, t


def project_all(four):
    s, R, t = fit_pose(four)
    return (s * (R[:2] @ ALL_MODEL.T)).T + t


def four_points(eye_a, eye_b, mouth_found):
    """Nose and mouth from the eyes and a smile detection (or None)."""
    (lx, ly), (rx, ry) = eye_a, eye_b
    d = float(np.hypot(rx - lx, ry - ly))
    mid = np.array([(lx + rx) / 2.0, (ly + ry) / 2.0])
    down = np.array([-(ry - ly), rx - lx]) / d  # at right angles to the eye line, downwards
    expected = mid + down * d * 68.0 / 61.0
    mouth, source = expected, "geometry"
    if mouth_found is not None and np.hypot(*(np.asarray(mouth_found) - expected)) <= 0.35 * d:
        mouth, source = np.asarray(mouth_found, dtype=np.float64), "smile cascade"
    nose = (mid + mouth) / 2.0
    return [tuple(eye_a), tuple(eye_b), tuple(nose), tuple(mouth)], source


def find_mouth(smile, img, eye_a, eye_b):
    """The smile detection nearest the expected mouth, its centre, or None."""
    (lx, ly), (rx, ry) = eye_a, eye_b
    d = float(np.hypot(rx - lx, ry - ly))
    ex = (lx + rx) / 2.0 - (ry - ly) * 68.0 / 61.0
    ey = (ly + ry) / 2.0 + (rx - lx) * 68.0 / 61.0
    x0, y0 = int(max(0, ex - 1.2 * d)), int(max(0, ey - 0.7 * d))
    x1, y1 = int(min(img.shape[1], ex + 1.2 * d)), int(min(img.shape[0], ey + 0.7 * d))
    roi = img[y0:y1, x0:x1]
    if roi.shape[0] < 12 or roi.shape[1] < 24:
        return None
    found = smile.detectMultiScale(roi, 1.05, 3, minSize=(max(12, int(0.5 * d)), max(6, int(0.25 * d))))
    if len(found) == 0:
        return None
    centres = [(x0 + x + w / 2.0, y0 + y + h / 2.0) for x, y, w, h in found]
    return min(centres, key=lambda c: (np.hypot(c[0] - ex, c[1] - ey), c))


def label_faces(lfw, out, manifest, find_eyes, eye_cascade):
    """Labels the 100 LFW faces into OUT and records them in the manifest."""
    smile = cv2.CascadeClassifier(SMILE)
    held = set(manifest["heldout"])
    bigs, eyes = {}, {}
    for i in range(100):
        bigs[i] = cv2.resize(lfw[i], (100, 100), interpolation=cv2.INTER_CUBIC)
        # the cascade misses many eyes of the 25-pixel crops at one enlargement; larger
        # ones find most of the rest (first pair found wins, scaled back to 100 x 100)
        for side in EYE_ENLARGEMENTS:
            big = bigs[i] if side == 100 else cv2.resize(lfw[i], (side, side), interpolation=cv2.INTER_CUBIC)
            e = find_eyes(eye_cascade, big, 0, 0, side, side)
            if e is not None:
                eyes[i] = tuple((x * 100.0 / side, y * 100.0 / side) for x, y in e)
                break
    median = tuple(tuple(float(v) for v in np.median([eyes[i][k] for i in sorted(eyes)], axis=0))
                   for k in (0, 1))
    records = []
    for i in range(100):
        e = eyes.get(i, median)
        four, source = four_points(e[0], e[1], find_mouth(smile, bigs[i], *e))
        records.append({"image": f"lfw_subset.npy[{i}]", "frame": "100 x 100 cubic enlargement",
                        "heldout": i in held, "eyes": "cascade" if i in eyes else "median",
                        "checked": "rejected" if i in REJECTED else "accepted",
                        "mouth": source, "four": four, "all": project_all(four).tolist(), "_img": bigs[i]})
    for r in records:
        r["four"] = [[round(float(v), 3) for v in p] for p in r["four"]]
        r["all"] = [[round(float(v), 3) for v in p] for p in r["all"]]
    with open(os.path.join(out, "part_labels.json"), "w") as f:
        json.dump({"all_types": ALL_TYPES, "all_model": np.round(ALL_MODEL, 3).tolist(),
                   "faces": [{k: v for k, v in r.items() if k != "_img"} for r in records]},
                  f, indent=1, sort_keys=True)
    with open(os.path.join(out, "part_labels.txt"), "w") as f:
        f.write("# image heldout accepted eyeA.x eyeA.y eyeB.x eyeB.y nose.x nose.y mouth.x mouth.y, then 55 x y\n")
        for r in records:
            nums = [v for p in r["four"] + r["all"] for v in p]
            f.write(r["image"].replace(" ", "_") + f" {int(r['heldout'])} {int(r['checked'] == 'accepted')} " + " ".join(f"{v:.3f}" for v in nums) + "\n")
    contact_sheet(records, os.path.join(out, "labels_four.png"), False)
    contact_sheet(records, os.path.join(out, "labels_all.png"), True)
    manifest["part labels"] = {
        "files": ["part_labels.json", "part_labels.txt", "labels_four.png", "labels_all.png"],
        "faces": len(records), "lfw eyes from cascade": len(eyes),
        "rejected on the contact sheet": sorted(REJECTED),
        "accepted training faces": sum(r["checked"] == "accepted" and not r["heldout"] for r in records),
        "mouths from smile cascade": sum(r["mouth"] == "smile cascade" for r in records),
        "median eyes (100 x 100 crop)": median,
        "sources": {"eyes": "haarcascade_eye.xml (opencv-data)", "mouth": "haarcascade_smile.xml (opencv-data)",
                    "nose": "face geometry", "55 points": "head model projected (approximate)"}}
    return records


COLOURS = [(0, 0, 255), (0, 200, 0), (255, 80, 0), (0, 220, 255)]


def contact_sheet(records, path, all_parts):
    """Faces at 3 x (300 x 300), ten a row, each with its index."""
    tiles = []
    for r in records:
        t = cv2.cvtColor(cv2.resize(r["_img"], (300, 300), interpolation=cv2.INTER_CUBIC), cv2.COLOR_GRAY2BGR)
        pts = r["all"] if all_parts else r["four"]
        for k, (x, y) in enumerate(pts):
            c = (255, 255, 0) if all_parts else COLOURS[k]
            cv2.circle(t, (int(round(x * 3)), int(round(y * 3))), 3 if all_parts else 5, c, -1)
        label = r["image"].split("[")[-1].rstrip("]") + (" H" if r["heldout"] else "") + \
            ("" if r["eyes"] == "cascade" else " m") + (" X" if r["checked"] == "rejected" else "") + (" s" if r["mouth"] == "smile cascade" else "")
        cv2.putText(t, label, (4, 22), cv2.FONT_HERSHEY_SIMPLEX, 0.7, (255, 255, 255), 2)
        tiles.append(cv2.resize(t, (150, 150), interpolation=cv2.INTER_AREA))
    while len(tiles) % 10:
        tiles.append(np.zeros_like(tiles[0]))
    rows = [np.hstack(tiles[k:k + 10]) for k in range(0, len(tiles), 10)]
    cv2.imwrite(path, np.vstack(rows))


def main():
    from skimage import data
    import prepare_data
    out = sys.argv[1]
    with open(os.path.join(out, "data_manifest.json")) as f:
        manifest = json.load(f)
    if "--seed" in sys.argv and int(sys.argv[sys.argv.index("--seed") + 1]) != manifest["seed"]:
        raise SystemExit("the data directory was made with another seed")
    lfw = (data.lfw_subset() * 255).round().astype(np.uint8)
    label_faces(lfw, out, manifest, prepare_data.find_eyes, cv2.CascadeClassifier(prepare_data.EYES))
    with open(os.path.join(out, "data_manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
