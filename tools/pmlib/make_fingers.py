#!/usr/bin/python3
"""Synthetic finger-over-lens photos for training and evaluating the FeRVL dictionaries.

Debian ships no photo with a finger over the lens, so fingers are synthesised: a
capsule (a thick line segment with round ends) of varied width and angle enters the
picture from one edge, is defocused (Gaussian blur), shaded darker toward its rim
and its entry edge, and is laid over a 4:3 crop of one of the colour photos that
scikit-image and matplotlib ship. Finger colours are drawn from those that the
detector's fixed probability model marks likely (p >= 0.1 for a smooth patch),
since nothing else becomes a candidate. Half of the pictures get a finger; the
mask (alpha >= 0.5) is written beside each picture.

Whole photos are kept apart: the training pictures come from one set of photos,
the evaluation pictures from another.

Usage: make_fingers.py OUT_DIR [--train N] [--eval N] [--seed S]
Writes OUT_DIR/NNNNN.ppm, NNNNN.pgm (mask) and OUT_DIR/list.txt lines
"name split finger" (split train/eval, finger 0/1), and prints the sources with
their sha256.
"""
import hashlib
import os
import sys

import numpy as np
import skimage
from skimage import io, transform
from scipy import ndimage

SKI = os.path.join(os.path.dirname(skimage.__file__), "data")
MPL = "/usr/share/matplotlib/mpl-data/sample_data"
TRAIN_PHOTOS = [(SKI, "astronaut.png"), (SKI, "chelsea.png"), (SKI, "coffee.png"), (SKI, "motorcycle_left.png"),
                (SKI, "hubble_deep_field.jpg"), (SKI, "ihc.png"), (SKI, "retina.jpg")]
EVAL_PHOTOS = [(SKI, "rocket.jpg"), (MPL, "grace_hopper.jpg"), (SKI, "motorcycle_right.png")]
WIDTH, HEIGHT = 320, 240


def probability(r, g, b, t):
    """The detector's fixed finger likelihood (the same seven Gaussian terms)."""
    s = 0.096845
    s += -0.132141 * np.exp(-11904.761904761905 * (g - 51.901126) ** 2)
    s += -0.204944 * np.exp(-5.56192055007202e-05 * (t - 14.209118) ** 2)
    s += 0.305422 * np.exp(-0.009031199642877467 * t * t)
    s += -0.263602 * np.exp(-0.0004722303002724437 * (t * t + r * r))
    s += 0.370642 * np.exp(-5.3718628422261016e-05 * ((b + 36.550803) ** 2 + g * g))
    s += 0.184849 * np.exp(-0.00016785395554792045 * (b - 114.0) ** 2)
    s += -0.276746 * np.exp(-0.00011785740402115271 * (r - 41.0) ** 2)
    return s


def likely_colours():
    r, g, b = np.meshgrid(np.arange(0, 256, 4), np.arange(0, 256, 4), np.arange(0, 256, 4), indexing="ij")
    keep = probability(r, g, b, 1.0) >= 0.1
    return np.stack([r[keep], g[keep], b[keep]], axis=1).astype(np.float64)


def load(path):
    a = io.imread(path)
    if a.ndim == 3 and a.shape[2] == 4:
        a = a[:, :, :3]
    return a.astype(np.float64)


def crop(rng, photo):
    h, w = photo.shape[:2]
    side = rng.uniform(0.5, 1.0)
    cw = int(min(w, h * 4 / 3) * side)
    ch = int(cw * 3 / 4)
    x = rng.randint(0, w - cw + 1)
    y = rng.randint(0, h - ch + 1)
    part = photo[y:y + ch, x:x + cw]
    if rng.rand() < 0.5:
        part = part[:, ::-1]
    return transform.resize(part, (HEIGHT, WIDTH, 3), order=1, mode="edge", anti_aliasing=True, preserve_range=True)


def finger(rng, colours):
    """Alpha and colour planes of one synthetic finger."""
    edge = rng.randint(4)
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    radius = rng.uniform(0.08, 0.22) * HEIGHT
    length = rng.uniform(0.25, 0.7) * (WIDTH if edge in (0, 2) else HEIGHT)
    angle = rng.uniform(-np.pi / 4, np.pi / 4)
    # Entry point on the edge and the inward direction.
    if edge == 0:    # left
        p0, d = np.array([-radius, rng.uniform(0.1, 0.9) * HEIGHT]), np.array([np.cos(angle), np.sin(angle)])
    elif edge == 1:  # top
        p0, d = np.array([rng.uniform(0.1, 0.9) * WIDTH, -radius]), np.array([np.sin(angle), np.cos(angle)])
    elif edge == 2:  # right
        p0, d = np.array([WIDTH + radius, rng.uniform(0.1, 0.9) * HEIGHT]), np.array([-np.cos(angle), np.sin(angle)])
    else:            # bottom
        p0, d = np.array([rng.uniform(0.1, 0.9) * WIDTH, HEIGHT + radius]), np.array([np.sin(angle), -np.cos(angle)])
    p1 = p0 + d * (length + radius)
    v = p1 - p0
    t = np.clip(((xx - p0[0]) * v[0] + (yy - p0[1]) * v[1]) / (v @ v), 0, 1)
    dist = np.hypot(xx - (p0[0] + t * v[0]), yy - (p0[1] + t * v[1]))
    alpha = np.clip((radius - dist) / 2.0 + 0.5, 0, 1)
    sigma = rng.uniform(2.0, 8.0)
    alpha = ndimage.gaussian_filter(alpha, sigma)
    base = colours[rng.randint(len(colours))]
    # Darker toward the rim and toward the edge it enters from; a faint gradient.
    rim = np.clip(1.0 - dist / max(radius, 1.0), 0, 1) ** 0.5
    along = t
    shade = (0.65 + 0.35 * rim) * (0.8 + 0.2 * along) * rng.uniform(0.85, 1.15)
    colour = np.clip(base[None, None, :] * shade[:, :, None], 0, 255)
    colour = ndimage.gaussian_filter(colour, (sigma, sigma, 0))
    return alpha, colour


def write_ppm(path, image):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (image.shape[1], image.shape[0]))
        f.write(np.clip(np.rint(image), 0, 255).astype(np.uint8).tobytes())


def write_pgm(path, mask):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (mask.shape[1], mask.shape[0]))
        f.write(mask.astype(np.uint8).tobytes())


def main(argv):
    out = argv[1]
    opts = dict(train=2400, eval=600, seed=25)
    args = argv[2:]
    while args:
        opts[args[0].lstrip("-")] = int(args[1])
        args = args[2:]
    os.makedirs(out, exist_ok=True)
    rng = np.random.RandomState(opts["seed"])
    colours = likely_colours()
    photos = {}
    for directory, name in TRAIN_PHOTOS + EVAL_PHOTOS:
        path = os.path.join(directory, name)
        with open(path, "rb") as f:
            print("source %s sha256 %s" % (name, hashlib.sha256(f.read()).hexdigest()))
        photos[name] = load(path)
    lines = []
    k = 0
    for split, count, sources in (("train", opts["train"], TRAIN_PHOTOS), ("eval", opts["eval"], EVAL_PHOTOS)):
        for i in range(count):
            name = sources[rng.randint(len(sources))][1]
            image = crop(rng, photos[name])
            has = i % 2
            mask = np.zeros((HEIGHT, WIDTH), np.uint8)
            if has:
                alpha, colour = finger(rng, colours)
                image = image * (1 - alpha[:, :, None]) + colour * alpha[:, :, None]
                mask = np.where(alpha >= 0.5, 255, 0).astype(np.uint8)
            stem = "%05d" % k
            write_ppm(os.path.join(out, stem + ".ppm"), image)
            write_pgm(os.path.join(out, stem + ".pgm"), mask)
            lines.append("%s %s %d" % (stem, split, has))
            k += 1
    with open(os.path.join(out, "list.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("pictures %d (train %d, eval %d)" % (k, opts["train"], opts["eval"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
