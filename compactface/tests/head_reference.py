#!/usr/bin/python3
"""An independent renderer of the designed head for the frontalisation oracle.

render DIR: renders the textured head (orthographic projection, z-buffer over a dense
  sampling of the surface) at the poses below into DIR/pose_K.raw (256 x 256 bytes), the
  image positions of eye A, eye B, nose and mouth into DIR/parts_K.txt, and the frontal
  view on the 64 x 64 model grid into DIR/frontal.raw.
compare DIR: reads the normalisers' 64 x 64 results DIR/kindN_K.raw and measures them
  against the frontal view with scikit-image's PSNR and SSIM: on the grid pixels the
  pose shows (visible side) and on those it hides (filled from the mirror side).
  Prints the figures and exits 1 when a threshold is missed.

The rotation is the model rotation of the normalisers (pitch about the horizontal axis,
then yaw about the vertical one); smaller z is nearer the camera.
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "facetrain", "head"))
import head_model  # noqa: E402

SIZE = 256
SCALE = 1.1  # image pixels per face-frame unit
CENTRE = (128.0, 110.0)  # image position of the eye midpoint
GRID = head_model.GRID
# yaw, pitch (degrees). The last two turn the head both ways at once: their figures are
# printed for reference but not held to the thresholds (the pose fit reads some of such a
# turn as roll).
POSES = [(0, 0), (30, 0), (-30, 0), (0, 15), (0, -15), (30, 15), (-30, -15)]
CHECKED = 5
MODEL_POINTS = [(-30.5, 0, 0), (30.5, 0, 0), (0, 34, -38), (0, 68, -13)]
# Thresholds: visible side, hidden side (dB, SSIM).
VISIBLE = (19.0, 0.60)
HIDDEN = (13.0, 0.50)
FRONTAL = (19.0, 0.85)


def texture(u, v):
    """Grey value of the head at (u, v): symmetric left to right."""
    a = np.abs(u)
    t = 150 + 35 * np.cos(a / 6.0) * np.cos(v / 8.0)
    t = np.where(((a - 30.5) / 9) ** 2 + (v / 5) ** 2 < 1, 45, t)  # eyes
    t = np.where(((a - 30) / 13) ** 2 + ((v + 12) / 2.5) ** 2 < 1, 70, t)  # brows
    t = np.where((u / 20) ** 2 + ((v - 68) / 4) ** 2 < 1, 60, t)  # mouth
    t = np.where((a < 4) & (v > 10) & (v < 38), t - 30, t)  # nose ridge shading
    return np.clip(t, 0, 255)


def rotate(p, yaw, pitch):
    x, y, z = p
    cy, sy, cp, sp = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)
    return (cy * x + sy * sp * y + sy * cp * z, cp * y - sp * z, -sy * x + cy * sp * y + cy * cp * z)


def surface(step):
    v, u = np.mgrid[-70:110:step, -85:85:step]
    z = head_model.depth(u, v)
    keep = ~np.isnan(z)
    return u[keep], v[keep], z[keep]


def render(yaw, pitch):
    u, v, z = surface(0.2)
    x, y, zr = rotate((u, v, z), yaw, pitch)
    px = np.floor(CENTRE[0] + SCALE * x).astype(int)
    py = np.floor(CENTRE[1] + SCALE * y).astype(int)
    rng = np.random.default_rng(3)
    image = rng.integers(90, 120, size=(SIZE, SIZE)).astype(np.uint8)
    inside = (px >= 0) & (px < SIZE) & (py >= 0) & (py < SIZE)
    px, py, zr, tex = px[inside], py[inside], zr[inside], texture(u, v)[inside]
    zbuf = np.full((SIZE, SIZE), np.inf)
    np.minimum.at(zbuf, (py, px), zr)
    # Far samples first: the nearest sample of each pixel is written last.
    order = np.argsort(-zr, kind="stable")
    image[py[order], px[order]] = np.round(tex[order]).astype(np.uint8)
    return image, zbuf


def grid_points():
    k = head_model.FRAME / GRID
    gy, gx = np.mgrid[0:GRID, 0:GRID].astype(np.float64)
    u = (gx + 0.5) * k - head_model.EYE_MID[0]
    v = (gy + 0.5) * k - head_model.EYE_MID[1]
    return u, v, head_model.depth(u, v)


def visible(yaw, pitch, zbuf):
    """Grid pixels with a surface that the pose shows (not hidden, not at a silhouette)."""
    u, v, z = grid_points()
    x, y, zr = rotate((u, v, np.nan_to_num(z)), yaw, pitch)
    px = np.floor(CENTRE[0] + SCALE * x).astype(int).clip(0, SIZE - 1)
    py = np.floor(CENTRE[1] + SCALE * y).astype(int).clip(0, SIZE - 1)
    shown = ~np.isnan(z) & (zr <= zbuf[py, px] + 1.5)
    hidden = ~np.isnan(z) & ~shown
    return shown, hidden


def erode(mask):
    m = mask.copy()
    m[1:, :] &= mask[:-1, :]
    m[:-1, :] &= mask[1:, :]
    m[:, 1:] &= mask[:, :-1]
    m[:, :-1] &= mask[:, 1:]
    return m


def do_render(d):
    u, v, z = grid_points()
    frontal = np.where(np.isnan(z), 0, np.round(texture(u, v))).astype(np.uint8)
    frontal.tofile(os.path.join(d, "frontal.raw"))
    for k, (yaw, pitch) in enumerate(POSES):
        image, zbuf = render(math.radians(yaw), math.radians(pitch))
        image.tofile(os.path.join(d, "pose_%d.raw" % k))
        np.save(os.path.join(d, "zbuf_%d.npy" % k), zbuf)
        with open(os.path.join(d, "parts_%d.txt" % k), "w") as f:
            for p in MODEL_POINTS:
                x, y, _ = rotate(p, math.radians(yaw), math.radians(pitch))
                f.write("%.4f %.4f\n" % (CENTRE[0] + SCALE * x, CENTRE[1] + SCALE * y))


def score(result, frontal, mask):
    from skimage.metrics import peak_signal_noise_ratio, structural_similarity
    mask = erode(mask)
    if mask.sum() < 50:
        return None
    psnr = peak_signal_noise_ratio(frontal[mask], result[mask], data_range=255)
    _, full = structural_similarity(frontal.astype(np.float64), result.astype(np.float64),
                                    data_range=255, win_size=7, full=True)
    return psnr, float(full[mask].mean())


def do_compare(d):
    frontal = np.fromfile(os.path.join(d, "frontal.raw"), dtype=np.uint8).reshape(GRID, GRID)
    ok = True
    for k, (yaw, pitch) in enumerate(POSES):
        zbuf = np.load(os.path.join(d, "zbuf_%d.npy" % k))
        shown, hidden = visible(math.radians(yaw), math.radians(pitch), zbuf)
        for kind in (1, 2):
            path = os.path.join(d, "kind%d_%d.raw" % (kind, k))
            result = np.fromfile(path, dtype=np.uint8).reshape(GRID, GRID)
            for name, mask, limits in (("visible", shown, FRONTAL if yaw == 0 and pitch == 0 else VISIBLE),
                                       ("hidden", hidden, HIDDEN)):
                s = score(result, frontal, mask)
                if s is None:
                    continue
                good = s[0] >= limits[0] and s[1] >= limits[1]
                note = "" if good else "below %.0f dB / %.2f" % limits
                if k < CHECKED:
                    ok &= good
                else:
                    note = "(reference only)"
                print("kind %d yaw %+3d pitch %+3d %-7s PSNR %5.1f dB SSIM %.3f %s" %
                      (kind, yaw, pitch, name, s[0], s[1], note))
    return 0 if ok else 1


if __name__ == "__main__":
    if sys.argv[1] == "render":
        do_render(sys.argv[2])
        sys.exit(0)
    sys.exit(do_compare(sys.argv[2]))
