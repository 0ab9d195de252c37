"""Builds the training and evaluation data of the face-detection trainer from pictures
that Debian packages ship, and records what it used.

usage: /usr/bin/python3 prepare_data.py OUT_DIR [--seed N] [--smoke]

Faces: the 100 face crops of scikit-image's LFW subset (python3-skimage) and the faces
of two portraits (scikit-image's astronaut, matplotlib's Grace Hopper photo,
python-matplotlib-data), located once with OpenCV's Haar frontal cascade (opencv-data).
Every fifth LFW face is held out of training (chosen by the seed) for evaluation.
Each training face is re-cropped to the 20 x 20 window (the canonical face square) and
augmented: mirror, small shifts and scale changes, gamma, contrast, blur, noise and JPEG;
upright faces get rolls within +-8 degrees, the rolled set rolls of -20 +- 6 degrees (its
mirror images cover +20).
Non-faces: pictures of scikit-image and matplotlib that show no human face, written as
PGM files that the trainer scans (its hard negatives come from its own detector), plus
the 100 non-face crops of the LFW subset.

The face engine's crop: the canonical face square placed from the eyes (169 units wide
with the eyes 61 units apart on a line 66.05 units below its top), the eyes found with
OpenCV's eye cascade on each LFW crop (the median eyes where it finds no plausible pair)
and inside the Haar box of each portrait; the same augmentation, rolls measured from the
eye line.

Outputs in OUT_DIR: upright.u8 and rolled.u8 (training windows, 400 bytes each),
engine_upright.u8 and engine_rolled.u8 (the engine's crop, 400 bytes each),
heldout/*.pgm (held-out face crops), negatives/*.pgm, data_manifest.json, and the part
labels of part_labels.py (part_labels.json, part_labels.txt, two contact sheets).

For the four-parts detectors of the face engine: parts/*.pgm, the accepted training
faces as whole pictures (the LFW crops with the engine crop's 30-pixel border; the two
portraits when the cascade found their eyes), and parts/labels.txt, one face a line:
the picture, then x y of the right eye (on the picture's left), left eye, nose tip and
mouth centre in the picture's pixels, placed by part_labels.py's rules.
"""
import hashlib
import json
import os
import sys

import cv2
import numpy as np
import skimage
from skimage import data

import part_labels

HAAR = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
EYES = "/usr/share/opencv4/haarcascades/haarcascade_eye.xml"
MPL = "/usr/share/matplotlib/mpl-data/sample_data"
SKI = os.path.join(os.path.dirname(skimage.__file__), "data")

# Face-free pictures: (package, file). camera.png is not one: it shows a person.
NEGATIVE_PICTURES = [
    ("python3-skimage", "brick.png"),
    ("python3-skimage", "chelsea.png"), ("python3-skimage", "coffee.png"),
    ("python3-skimage", "coins.png"), ("python3-skimage", "grass.png"),
    ("python3-skimage", "gravel.png"), ("python3-skimage", "horse.png"),
    ("python3-skimage", "hubble_deep_field.jpg"), ("python3-skimage", "moon.png"),
    ("python3-skimage", "motorcycle_left.png"), ("python3-skimage", "page.png"),
    ("python3-skimage", "rocket.jpg"), ("python3-skimage", "text.png"),
    ("python3-skimage", "color.png"), ("python3-skimage", "ihc.png"),
    ("python3-skimage", "logo.png"), ("python3-skimage", "microaneurysms.png"),
    ("python3-skimage", "cell.png"), ("python3-skimage", "clock_motion.png"),
    ("python-matplotlib-data", "Minduka_Present_Blue_Pack.png"),
    ("python-matplotlib-data", "logo2.png"),
]
PORTRAITS = [("python3-skimage", "astronaut.png"), ("python-matplotlib-data", "grace_hopper.jpg")]


def source_path(package, name):
    return os.path.join(SKI if package == "python3-skimage" else MPL, name)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def grey(path):
    img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if img is None:
        return None
    if img.dtype != np.uint8:
        img = cv2.normalize(img, None, 0, 255, cv2.NORM_MINMAX).astype(np.uint8)
    if img.ndim == 3:
        img = cv2.cvtColor(img[:, :, :3], cv2.COLOR_BGR2GRAY)
    return img


def window(img, cx, cy, side, angle_deg, rng, jitter=True):
    """Cuts the face square centred at (cx, cy) with the given side, rolled by angle_deg,
    into a 20 x 20 window, with small random shifts and scale changes."""
    if jitter:
        side *= np.exp(rng.uniform(-0.08, 0.08))
        cx += rng.uniform(-0.05, 0.05) * side
        cy += rng.uniform(-0.05, 0.05) * side
    scale = 20.0 / side
    m = cv2.getRotationMatrix2D((cx, cy), angle_deg, scale)
    m[0, 2] += 10 - cx
    m[1, 2] += 10 - cy
    return cv2.warpAffine(img, m, (20, 20), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def find_eyes(eye_cascade, img, x0, y0, w, h):
    """The two eye centres (left, right in the picture) inside a face box: the largest
    two detections in its upper 60 % that lie side by side, or None."""
    roi = img[int(y0):int(y0 + h), int(x0):int(x0 + w)]
    found = eye_cascade.detectMultiScale(roi, 1.05, 3, minSize=(max(8, int(w * 0.12)),) * 2,
                                         maxSize=(int(w * 0.4),) * 2)
    found = [e for e in found if e[1] + e[3] / 2 < 0.6 * h]
    if len(found) < 2:
        return None
    found = sorted(found, key=lambda e: (-int(e[2]), int(e[0]), int(e[1])))[:2]
    (lx, ly), (rx, ry) = sorted((x + ew / 2.0, y + eh / 2.0) for x, y, ew, eh in found)
    d = np.hypot(rx - lx, ry - ly)
    if not (0.25 * w <= d <= 0.5 * w) or abs(ry - ly) > 0.25 * d:
        return None
    return (x0 + lx, y0 + ly), (x0 + rx, y0 + ry)


def portrait_faces(eye_cascade):
    """(package, name, path, grey picture, Haar box, eyes, eyes found by the cascade) of
    each portrait; eyes the cascade misses sit at the Haar box's usual eye places."""
    haar = cv2.CascadeClassifier(HAAR)
    result = []
    for package, name in PORTRAITS:
        path = source_path(package, name)
        img = grey(path)
        x, y, w, h = max(haar.detectMultiScale(img, 1.1, 5, minSize=(40, 40)), key=lambda r: r[2])
        e = find_eyes(eye_cascade, img, x, y, w, h)
        found = e is not None
        if not found:
            e = ((x + 0.3 * w, y + 0.38 * h), (x + 0.7 * w, y + 0.38 * h))
        result.append((package, name, path, img, (x, y, w, h), e, found))
    return result


def canonical_square(left, right):
    """Centre, side and roll (degrees, of the eye line) of the canonical face square."""
    (lx, ly), (rx, ry) = left, right
    d = float(np.hypot(rx - lx, ry - ly))
    side = d * 169.0 / 61.0
    angle = float(np.degrees(np.arctan2(ry - ly, rx - lx)))
    # the square's centre lies (84.5 - 66.05) / 169 of the side below the eye midpoint,
    # along the face's own vertical
    down = (84.5 - 66.05) / 169.0 * side
    a = np.radians(angle)
    cx = (lx + rx) / 2.0 - np.sin(a) * down
    cy = (ly + ry) / 2.0 + np.cos(a) * down
    return cx, cy, side, angle


def photometric(w, rng):
    w = w.astype(np.float32)
    if rng.random() < 0.5:
        w = 255 * (w / 255) ** rng.uniform(0.6, 1.6)
    if rng.random() < 0.5:
        w = (w - w.mean()) * rng.uniform(0.6, 1.3) + w.mean() + rng.uniform(-25, 25)
    if rng.random() < 0.3:
        w = cv2.GaussianBlur(w, (3, 3), rng.uniform(0.3, 0.9))
    if rng.random() < 0.4:
        w = w + rng.normal(0, rng.uniform(1, 6), w.shape)
    w = np.clip(w, 0, 255).astype(np.uint8)
    if rng.random() < 0.3:
        ok, enc = cv2.imencode(".jpg", w, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(30, 90))])
        w = cv2.imdecode(enc, cv2.IMREAD_GRAYSCALE)
    return w


def write_part_pictures(out, records, portraits, smoke, manifest):
    """parts/*.pgm and parts/labels.txt: the accepted training faces and their four
    points, in the pictures the four-parts trainer cuts its search images from."""
    os.makedirs(os.path.join(out, "parts"), exist_ok=True)
    rows = []
    for i, r in enumerate(records):
        if r["heldout"] or r["checked"] != "accepted":
            continue
        name = f"lfw_{i:03d}.pgm"
        cv2.imwrite(os.path.join(out, "parts", name), cv2.copyMakeBorder(r["_img"], 30, 30, 30, 30,
                                                                        cv2.BORDER_REPLICATE))
        rows.append((name, [(x + 30, y + 30) for x, y in r["four"]]))
    smile = cv2.CascadeClassifier(part_labels.SMILE)
    for name, img, e in portraits:
        four, _ = part_labels.four_points(e[0], e[1], part_labels.find_mouth(smile, img, *e))
        cv2.imwrite(os.path.join(out, "parts", name), img)
        rows.append((name, four))
    if smoke:
        rows = rows[:6]
    with open(os.path.join(out, "parts", "labels.txt"), "w") as f:
        for name, points in rows:
            f.write(name + "".join(" %.3f %.3f" % (float(x), float(y)) for x, y in points) + "\n")
    manifest["four-parts pictures"] = {"faces": len(rows), "pictures": [name for name, _ in rows]}


def main():
    out = sys.argv[1]
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 20261214
    smoke = "--smoke" in sys.argv
    rng = np.random.default_rng(seed)
    os.makedirs(os.path.join(out, "heldout"), exist_ok=True)
    os.makedirs(os.path.join(out, "negatives"), exist_ok=True)
    manifest = {"seed": seed, "sources": [], "heldout": []}

    lfw = (data.lfw_subset() * 255).round().astype(np.uint8)
    lfw_path = os.path.join(SKI, "lfw_subset.npy")
    manifest["sources"].append({"package": "python3-skimage", "file": "lfw_subset.npy",
                                "sha256": sha256(lfw_path), "use": "faces 0-99, non-faces 100-199"})
    order = rng.permutation(100)
    held = sorted(int(i) for i in order[:20])
    manifest["heldout"] = held
    faces = []  # (image, cx, cy, side)
    engine_faces = []  # (image, cx, cy, side, roll of the eye line)
    eye_cascade = cv2.CascadeClassifier(EYES)
    lfw_eyes = {}
    for i in range(100):
        big = cv2.resize(lfw[i], (100, 100), interpolation=cv2.INTER_CUBIC)
        e = find_eyes(eye_cascade, big, 0, 0, 100, 100)
        if e is not None:
            lfw_eyes[i] = e
    median_eyes = tuple(tuple(float(v) for v in np.median([lfw_eyes[i][k] for i in sorted(lfw_eyes)], axis=0))
                        for k in (0, 1))
    manifest["engine crop"] = {"lfw eyes found": len(lfw_eyes), "median eyes (100 x 100 crop)": median_eyes}
    for i in range(100):
        big = cv2.resize(lfw[i], (100, 100), interpolation=cv2.INTER_CUBIC)
        big = cv2.copyMakeBorder(big, 30, 30, 30, 30, cv2.BORDER_REPLICATE)
        if i in held:
            cv2.imwrite(os.path.join(out, "heldout", f"lfw_{i:03d}.pgm"), lfw[i])
            continue
        # the LFW crop spans about the face square, eyes a little high
        faces.append((big, 80.0, 84.0, 104.0))
        (lx, ly), (rx, ry) = lfw_eyes.get(i, median_eyes)
        engine_faces.append((big,) + canonical_square((lx + 30, ly + 30), (rx + 30, ry + 30)))
    portrait_parts = []  # (picture name, picture, eyes) of the portraits with cascade eyes
    for package, name, path, img, (x, y, w, h), e, found in portrait_faces(eye_cascade):
        manifest["sources"].append({"package": package, "file": name, "sha256": sha256(path),
                                    "use": f"face at {int(x)},{int(y)} size {int(w)} (Haar)"})
        for _ in range(8):  # weigh the two real portraits like several LFW faces
            faces.append((img, x + w / 2.0, y + h * 0.52, w * 1.05))
        manifest["engine crop"][name] = [[round(float(v), 1) for v in p] for p in e]
        if found:
            portrait_parts.append((os.path.splitext(name)[0] + ".pgm", img, e))
        for _ in range(8):
            engine_faces.append((img,) + canonical_square(*e))

    per_face = 6 if smoke else 60
    if smoke:
        faces = faces[:10]
        engine_faces = engine_faces[:10]
    upright, rolled = [], []
    for img, cx, cy, side in faces:
        for k in range(per_face):
            mirror = k % 2 == 1
            src, x = (cv2.flip(img, 1), img.shape[1] - 1 - cx) if mirror else (img, cx)
            upright.append(photometric(window(src, x, cy, side, rng.uniform(-8, 8), rng), rng))
            rolled.append(photometric(window(src, x, cy, side, -20 + rng.uniform(-6, 6), rng), rng))
    np.array(upright, dtype=np.uint8).tofile(os.path.join(out, "upright.u8"))
    np.array(rolled, dtype=np.uint8).tofile(os.path.join(out, "rolled.u8"))
    # The engine's crop, from its own random stream so that the windows above stay as
    # they were for the same seed.
    erng = np.random.default_rng(seed + 1)
    engine_upright, engine_rolled = [], []
    for img, cx, cy, side, roll in engine_faces:
        for k in range(per_face):
            mirror = k % 2 == 1
            src, x, r = (cv2.flip(img, 1), img.shape[1] - 1 - cx, -roll) if mirror else (img, cx, roll)
            engine_upright.append(photometric(window(src, x, cy, side, r + erng.uniform(-8, 8), erng), erng))
            engine_rolled.append(photometric(window(src, x, cy, side, r - 20 + erng.uniform(-6, 6), erng), erng))
    np.array(engine_upright, dtype=np.uint8).tofile(os.path.join(out, "engine_upright.u8"))
    np.array(engine_rolled, dtype=np.uint8).tofile(os.path.join(out, "engine_rolled.u8"))

    pictures = NEGATIVE_PICTURES[:4] if smoke else NEGATIVE_PICTURES
    for package, name in pictures:
        path = source_path(package, name)
        img = grey(path)
        if img is None:
            continue
        manifest["sources"].append({"package": package, "file": name, "sha256": sha256(path),
                                    "use": "non-face windows"})
        if smoke:
            img = cv2.resize(img, (img.shape[1] // 3, img.shape[0] // 3), interpolation=cv2.INTER_AREA)
        cv2.imwrite(os.path.join(out, "negatives", os.path.splitext(name)[0] + ".pgm"), img)
    # the LFW non-face crops, tiled into one picture
    tiles = lfw[100:200].reshape(10, 10, 25, 25).transpose(0, 2, 1, 3).reshape(250, 250)
    cv2.imwrite(os.path.join(out, "negatives", "lfw_nonfaces.pgm"), cv2.resize(tiles, (500, 500)))
    # synthesised face-free textures: smooth noise at several scales, stripes and blobs
    for k in range(2 if smoke else 8):
        size = 128 if smoke else 384
        base = rng.normal(0, 1, (size // (4 << (k % 4)) + 1,) * 2).astype(np.float32)
        tex = cv2.resize(base, (size, size), interpolation=cv2.INTER_CUBIC)
        yy, xx = np.mgrid[0:size, 0:size]
        tex += 0.7 * np.sin(xx / rng.uniform(3, 30) + yy / rng.uniform(3, 60))
        tex = cv2.normalize(tex, None, 0, 255, cv2.NORM_MINMAX).astype(np.uint8)
        cv2.imwrite(os.path.join(out, "negatives", f"synthetic_{k}.pgm"), tex)
    manifest["sources"].append({"package": "(synthesised)", "file": "synthetic_*.pgm",
                                "use": "non-face textures made by this tool from the seed"})
    manifest["counts"] = {"upright": len(upright), "rolled": len(rolled),
                          "engine upright": len(engine_upright), "engine rolled": len(engine_rolled),
                          "training faces": len(faces), "heldout": len(held)}
    # Part labels of the face-parts trainer (no random numbers; see part_labels.py).
    records = part_labels.label_faces(lfw, out, manifest, find_eyes, eye_cascade)
    write_part_pictures(out, records, portrait_parts, smoke, manifest)
    with open(os.path.join(out, "data_manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
