#!/usr/bin/python3
"""Outside references for the similar-image tests.

  photos             writes photos shipped by Debian (scikit-image, matplotlib) and
                     shifted, brightened and cropped variants of them to stdout, each
                     as u32 width, u32 height (little-endian) and packed RGB rows.
  exact <palettes>   reads palettes ("width height count" then count lines
                     "L a b weight") and prints, for every pair i < j in order, the
                     exact transport work 1024 x W / larger area from cv2.EMD on the
                     area-balanced weights with the cost isqrt(8 x squared Lab step).
  mix <raw>          reads lines "c t e" of raw neighbour distances and prints the
                     normalised distances and the mixed distances of four layers,
                     computed with numpy (float64 normalisation, float32 mixing).
"""
import math
import os
import struct
import sys

import numpy as np

SIZE = (160, 120)


def photos():
    import skimage.data
    import skimage.io
    import skimage.transform

    names = ["astronaut", "chelsea", "coffee", "rocket", "motorcycle_left", "retina", "hubble_deep_field",
             "immunohistochemistry", "colorwheel"]
    pictures = []
    for name in names:
        loader = getattr(skimage.data, name, None)
        if loader is None:
            continue
        pictures.append(loader())
    mpl = "/usr/share/matplotlib/mpl-data/sample_data"
    for f in ["grace_hopper.jpg", "logo2.png"]:
        path = os.path.join(mpl, f)
        if os.path.exists(path):
            pictures.append(skimage.io.imread(path))
    out = sys.stdout.buffer
    for picture in pictures:
        rgb = picture[..., :3] if picture.ndim == 3 else np.stack([picture] * 3, axis=-1)
        small = skimage.transform.resize(rgb, (SIZE[1] + 16, SIZE[0] + 16), anti_aliasing=True,
                                         preserve_range=True).astype(np.uint8)
        variants = [
            small[8:8 + SIZE[1], 8:8 + SIZE[0]],                      # the photo
            small[0:SIZE[1], 16:16 + SIZE[0]],                        # camera moved
            np.clip(small[8:8 + SIZE[1], 8:8 + SIZE[0]].astype(int) + 25, 0, 255).astype(np.uint8),  # brighter
            small[4:4 + SIZE[1] // 2, 4:4 + SIZE[0] // 2],            # a smaller crop
        ]
        for v in variants:
            v = np.ascontiguousarray(v)
            out.write(struct.pack("<II", v.shape[1], v.shape[0]))
            out.write(v.tobytes())


def read_palettes(path):
    palettes = []
    with open(path) as f:
        lines = iter(f.read().split("\n"))
        for line in lines:
            if not line.strip():
                continue
            w, h, n = map(int, line.split())
            entries = [tuple(map(int, next(lines).split())) for _ in range(n)]
            palettes.append((w, h, entries))
    return palettes


def exact(path):
    import cv2

    palettes = read_palettes(path)
    for i in range(len(palettes)):
        for j in range(i + 1, len(palettes)):
            (w1, h1, e1), (w2, h2, e2) = palettes[i], palettes[j]
            a1, a2 = w1 * h1, w2 * h2
            wt1 = [e[3] for e in e1]
            wt2 = [e[3] for e in e2]
            if a1 < a2:
                wt1 = [int(x * (a2 / a1)) for x in wt1]
            elif a1 > a2:
                wt2 = [int(x * (a1 / a2)) for x in wt2]
            cost = np.array([[math.isqrt(8 * ((p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2))
                              for q in e2] for p in e1], dtype=np.float32)
            s1 = np.array(wt1, dtype=np.float32).reshape(-1, 1)
            s2 = np.array(wt2, dtype=np.float32).reshape(-1, 1)
            emd, _, flow = cv2.EMD(s1, s2, cv2.DIST_USER, cost)
            work = float(np.sum(flow.astype(np.float64) * cost.astype(np.float64)))
            print("%.3f" % (work * 1024.0 / max(a1, a2)))


LAYERS = [(0.4642, 0.2498, 0.2860), (0.2851, 0.2403, 0.4746), (0.4642, 0.2498, 0.2860), (0.3244, 0.2538, 0.4218)]


def to_u32(x):
    if not x > 0:
        return 0
    if x >= 4294967295.0:
        return 4294967295
    return int(x)


def mix(path):
    raw = np.loadtxt(path, dtype=np.float64, ndmin=2)
    means = np.array([76204.21618, 47524.35789, 2785.210533])
    spreads = np.array([37492.72154, 27100.10792, 854.0243751])
    normalised = (raw - means) / spreads * 10000 + 100000
    for row in normalised:
        n = [to_u32(x) for x in row]
        nf = np.array(n, dtype=np.float32)
        mixed = []
        for cw, tw, ew in LAYERS:
            s = np.float32(nf[0] * np.float32(cw))
            s = np.float32(s + np.float32(nf[1] * np.float32(tw)))
            s = np.float32(s + np.float32(nf[2] * np.float32(ew)))
            mixed.append(to_u32(float(s)))
        print(" ".join(str(v) for v in n + mixed))


if __name__ == "__main__":
    {"photos": lambda: photos(), "exact": lambda: exact(sys.argv[2]), "mix": lambda: mix(sys.argv[2])}[sys.argv[1]]()
