#!/usr/bin/python3
"""Photo-collection maker for the photo picker's tests: Debian-shipped pictures
(scikit-image's sample data), bursts of near-duplicates made with OpenCV (small
shifts, crops, exposure, blur, JPEG re-encoding), failed shots (heavy blur,
near-black) and shooting times forming events (bursts seconds apart, events hours and
days apart). Writes photo_NNN.ppm (RGB, 160 x 120) and truth.csv beside them:
index, id, time, event, group, failed, faces. Failed shots are groups of their own.
faces lists OpenCV's frontal-face boxes ("x y w h", ';' between boxes) found on the
full-size source picture and scaled to 160 x 120; a burst shares its source's boxes,
failed shots have none.
Fixed seed; usage: make_collection.py OUTDIR"""
import csv
import os
import sys

import cv2
import numpy as np
import skimage.data as data

SOURCES = ["astronaut", "coffee", "chelsea", "rocket", "immunohistochemistry", "hubble_deep_field", "retina",
           "colorwheel"]
W, H = 160, 120


CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"


def base(name):
    img = getattr(data, name)()
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=-1)
    img = img[:, :, :3]
    gray = cv2.cvtColor(np.ascontiguousarray(img), cv2.COLOR_RGB2GRAY)
    boxes = cv2.CascadeClassifier(CASCADE).detectMultiScale(gray, 1.1, 5, minSize=(40, 40))
    sx, sy = W / img.shape[1], H / img.shape[0]
    faces = ";".join(f"{int(x * sx)} {int(y * sy)} {max(1, int(w * sx))} {max(1, int(h * sy))}"
                     for x, y, w, h in boxes)
    return cv2.resize(img, (W, H), interpolation=cv2.INTER_AREA), faces


def variant(img, rng):
    """A near-duplicate: small shift and crop, exposure change, slight blur, JPEG."""
    dx, dy = rng.integers(-4, 5, size=2)
    m = np.float32([[1, 0, dx], [0, 1, dy]])
    out = cv2.warpAffine(img, m, (W, H), borderMode=cv2.BORDER_REFLECT)
    c = int(rng.integers(0, 6))
    out = cv2.resize(out[c:H - c, c:W - c], (W, H))
    out = np.clip(out.astype(np.float32) * rng.uniform(0.92, 1.08), 0, 255).astype(np.uint8)
    if rng.random() < 0.5:
        out = cv2.GaussianBlur(out, (3, 3), 0)
    ok, enc = cv2.imencode(".jpg", cv2.cvtColor(out, cv2.COLOR_RGB2BGR), [cv2.IMWRITE_JPEG_QUALITY, 80])
    return cv2.cvtColor(cv2.imdecode(enc, cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)


def main(outdir):
    rng = np.random.default_rng(28)
    os.makedirs(outdir, exist_ok=True)
    rows = []
    group = 0
    t0 = 1_700_000_000
    # Four events (hours and days apart), two bursts each of two source pictures.
    plan = [(0, [0, 1]), (3 * 3600, [2, 3]), (26 * 3600, [4, 5]), (75 * 3600, [6, 7])]
    for event, (offset, sources) in enumerate(plan):
        t = t0 + offset
        for k, s in enumerate(sources):
            img, faces = base(SOURCES[s])
            shots = [img] + [variant(img, rng) for _ in range(int(rng.integers(2, 4)))]
            for shot in shots:
                rows.append((shot, t, event, group, 0, faces))
                t += 2
            group += 1
            if k == 0:  # a failed shot after the first burst: heavy blur or near-black
                if event % 2 == 0:
                    bad = cv2.GaussianBlur(img, (0, 0), 12)
                else:
                    bad = (img.astype(np.float32) * 0.02).astype(np.uint8)
                rows.append((bad, t, event, group, 1, ""))
                group += 1
                t += 2
            t += 600  # ten minutes between the bursts of one event
    with open(os.path.join(outdir, "truth.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["index", "id", "time", "event", "group", "failed", "faces"])
        for i, (img, t, e, g, bad, faces) in enumerate(rows):
            name = f"photo_{i:03d}"
            with open(os.path.join(outdir, name + ".ppm"), "wb") as p:
                p.write(b"P6\n%d %d\n255\n" % (W, H))
                p.write(np.ascontiguousarray(img, dtype=np.uint8).tobytes())
            w.writerow([i, name, t, e, g, bad, faces])


if __name__ == "__main__":
    main(sys.argv[1])
