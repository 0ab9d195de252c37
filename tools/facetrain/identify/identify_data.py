#!/usr/bin/python3
"""Pictures for training and evaluating the identification dictionaries.

usage: /usr/bin/python3 identify_data.py OUT_DIR [--seed N] [--copies C] [--faces F]
                                         [--heldout-only | --train-only]

Faces: the 100 LFW face crops of scikit-image (python3-skimage) and the two portraits
that prepare_data.py uses (one photo per person), with the eyes placed as prepare_data.py
places them (OpenCV's eye cascade, the median eyes where it finds no plausible pair) and
the nose tip and mouth centre from the eyes through the face frame (nose 34, mouth 68
units below the eye line, the eyes 61 units apart). The 20 LFW faces prepare_data.py
holds out (same seed, same draw) are the evaluation set; the others train.

Each face is painted onto the designed head model (tools/facetrain/head) and rendered
orthographically with a z-buffer into a 128 x 128 picture: once frontal and untouched
(the "original"), and C times as an augmented copy: yaw up to +-30 degrees, pitch up to
+-10, a side light, then gamma, contrast, blur, noise and JPEG (prepare_data.py's
photometric changes), with the part points moved by about a pixel as a locator would.
The picture behind the head is the rest of the photo on a plane behind it.

Outputs: train.u8 / heldout.u8 (pictures, 16,384 bytes each) with train.txt /
heldout.txt, one line a picture: face index, 0 original or 1 copy, yaw and pitch
(degrees), the four part points (eye A, eye B, nose, mouth; picture pixels) and the face
box (x, y, width, height); data_manifest.json records the inputs and counts.
"""
import hashlib
import json
import math
import os
import sys

import cv2
import numpy as np
from skimage import data

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "head"))
import head_model  # noqa: E402
import prepare_data  # noqa: E402

SIZE = 128
SCALE = 0.6          # picture pixels per face-frame unit
EYE_MID = (64.0, 50.0)  # picture position of the eye midpoint
# eye A, eye B, nose tip, mouth centre in face-frame units relative to the eye midpoint
MODEL_POINTS = [(-30.5, 0.0, 0.0), (30.5, 0.0, 0.0), (0.0, 34.0, -38.0), (0.0, 68.0, -13.0)]
BACKGROUND_Z = 45.0  # the plane behind the head
STEP = 0.5
PREPARE_SEED = 20261214  # prepare_data.py's default: the same held-out faces


def surface():
    v, u = np.mgrid[-95:140:STEP, -120:120:STEP]
    z = head_model.depth(u, v)
    z = np.where(np.isnan(z), BACKGROUND_Z, z)
    return u, v, z


SURFACE = surface()


def rotate(x, y, z, yaw, pitch):
    cy, sy, cp, sp = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)
    return (cy * x + sy * sp * y + sy * cp * z, cp * y - sp * z, -sy * x + cy * sp * y + cy * cp * z)


def render(photo, eyes, yaw_deg, pitch_deg):
    """The photo painted on the head (eyes on the model's eyes) at this pose; the picture
    and the four part points."""
    (lx, ly), (rx, ry) = eyes
    s = math.hypot(rx - lx, ry - ly) / 61.0
    a = math.atan2(ry - ly, rx - lx)
    ca, sa = math.cos(a), math.sin(a)
    u, v, z = SURFACE
    mx, my = (lx + rx) / 2.0, (ly + ry) / 2.0
    sx = (mx + s * (ca * u - sa * v)).astype(np.float32)
    sy = (my + s * (sa * u + ca * v)).astype(np.float32)
    tex = cv2.remap(photo, sx, sy, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE).ravel()
    u, v, z = u.ravel(), v.ravel(), z.ravel()
    yaw, pitch = math.radians(yaw_deg), math.radians(pitch_deg)
    x, y, zr = rotate(u, v, z, yaw, pitch)
    px = np.floor(EYE_MID[0] + SCALE * x).astype(np.int64)
    py = np.floor(EYE_MID[1] + SCALE * y).astype(np.int64)
    inside = (px >= 0) & (px < SIZE) & (py >= 0) & (py < SIZE)
    px, py, zr, tex = px[inside], py[inside], zr[inside], tex[inside]
    picture = np.full((SIZE, SIZE), int(np.median(photo)), np.uint8)
    order = np.argsort(-zr, kind="stable")  # far first: the nearest sample is written last
    picture[py[order], px[order]] = tex[order]
    points = []
    for p in MODEL_POINTS:
        qx, qy, _ = rotate(p[0], p[1], p[2], yaw, pitch)
        points.append((EYE_MID[0] + SCALE * qx, EYE_MID[1] + SCALE * qy))
    return picture, points


def face_box():
    """The canonical face square of a frontal face at the render's place and scale."""
    side = 169.0 * SCALE
    cx, cy = EYE_MID[0], EYE_MID[1] + (84.5 - 66.05) * SCALE
    return (cx - side / 2, cy - side / 2, side, side)


def side_light(picture, rng):
    """Light from one side: a brightness ramp across the picture."""
    gain = rng.uniform(-0.45, 0.45)
    ramp = 1.0 + gain * (np.arange(SIZE, dtype=np.float32) - SIZE / 2) / (SIZE / 2)
    return np.clip(picture.astype(np.float32) * ramp[None, :], 0, 255).astype(np.uint8)


def faces(seed):
    """(index, photo, eyes) of the 100 LFW faces and the two portraits (indices 100, 101),
    and the held-out LFW indices."""
    rng = np.random.default_rng(seed)
    held = sorted(int(i) for i in rng.permutation(100)[:20])
    lfw = (data.lfw_subset() * 255).round().astype(np.uint8)
    eye_cascade = cv2.CascadeClassifier(prepare_data.EYES)
    bigs, found = [], {}
    for i in range(100):
        big = cv2.resize(lfw[i], (100, 100), interpolation=cv2.INTER_CUBIC)
        bigs.append(big)
        e = prepare_data.find_eyes(eye_cascade, big, 0, 0, 100, 100)
        if e is not None:
            found[i] = e
    median = tuple(tuple(float(v) for v in np.median([found[i][k] for i in sorted(found)], axis=0))
                   for k in (0, 1))
    out = []
    for i in range(100):
        big = cv2.copyMakeBorder(bigs[i], 30, 30, 30, 30, cv2.BORDER_REPLICATE)
        (lx, ly), (rx, ry) = found.get(i, median)
        out.append((i, big, ((lx + 30, ly + 30), (rx + 30, ry + 30))))
    haar = cv2.CascadeClassifier(prepare_data.HAAR)
    for k, (package, name) in enumerate(prepare_data.PORTRAITS):
        img = prepare_data.grey(prepare_data.source_path(package, name))
        x, y, w, h = max(haar.detectMultiScale(img, 1.1, 5, minSize=(40, 40)), key=lambda r: r[2])
        e = prepare_data.find_eyes(eye_cascade, img, x, y, w, h)
        if e is None:
            e = ((x + 0.3 * w, y + 0.38 * h), (x + 0.7 * w, y + 0.38 * h))
        out.append((100 + k, img, e))
    return out, held, len(found)


def write_set(out_dir, name, items, copies, rng):
    pictures, lines = [], []
    box = face_box()
    for index, photo, eyes in items:
        for c in range(copies + 1):
            if c == 0:
                yaw = pitch = 0.0
            else:
                yaw, pitch = float(rng.uniform(-30, 30)), float(rng.uniform(-10, 10))
            picture, points = render(photo, eyes, yaw, pitch)
            if c > 0:
                picture = prepare_data.photometric(side_light(picture, rng), rng)
                points = [(x + rng.normal(0, 0.8), y + rng.normal(0, 0.8)) for x, y in points]
            pictures.append(picture)
            fields = [str(index), "1" if c else "0", "%.3f" % yaw, "%.3f" % pitch]
            fields += ["%.3f %.3f" % p for p in points]
            fields += ["%.3f" % v for v in box]
            lines.append(" ".join(fields))
    np.array(pictures, dtype=np.uint8).tofile(os.path.join(out_dir, name + ".u8"))
    with open(os.path.join(out_dir, name + ".txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(pictures)


def main():
    out = sys.argv[1]
    arg = lambda flag, default: int(sys.argv[sys.argv.index(flag) + 1]) if flag in sys.argv else default
    seed = arg("--seed", 4101)
    copies = arg("--copies", 12)
    limit = arg("--faces", 0)
    heldout_only = "--heldout-only" in sys.argv
    os.makedirs(out, exist_ok=True)
    items, held, eyes_found = faces(PREPARE_SEED)
    train = [it for it in items if it[0] not in held]
    test = [it for it in items if it[0] in held]
    if limit:
        train = train[:limit]
    lfw_path = os.path.join(prepare_data.SKI, "lfw_subset.npy")
    manifest = {"seed": seed, "copies per face": copies, "held-out LFW faces": held,
                "lfw eyes found by the cascade": eyes_found,
                "sources": [{"package": "python3-skimage", "file": "lfw_subset.npy",
                             "sha256": prepare_data.sha256(lfw_path)}]
                + [{"package": p, "file": n, "sha256": prepare_data.sha256(prepare_data.source_path(p, n))}
                   for p, n in prepare_data.PORTRAITS],
                "head depth sha256": hashlib.sha256(open(os.path.join(HERE, "..", "head", "head_depth_64.u8"),
                                                         "rb").read()).hexdigest()}
    # Separate streams, so that the held-out pictures do not depend on the training set.
    if not heldout_only:
        manifest["train pictures"] = write_set(out, "train", train, copies, np.random.default_rng(seed))
        manifest["train faces"] = [it[0] for it in train]
    if "--train-only" not in sys.argv:
        manifest["heldout pictures"] = write_set(out, "heldout", test, copies, np.random.default_rng(seed + 1))
    with open(os.path.join(out, "data_manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
