#!/usr/bin/python3
"""The designed head model of the identification normalisers.

An analytic head in the units of the 169 x 169 face frame (x to the right, y down, z the
depth axis, smaller z nearer the camera; u, v relative to the eye midpoint at (84.5,
66.05)): an ellipsoid front surface through the eyes (u = +-30.5, v = 0, z = 0) and the
mouth (0, 68, -13), a nose ridge that reaches the nose tip (0, 34, -38), two brow bumps
and a chin. Outside the ellipse there is no face surface.

Written for a 64 x 64 grid (one point per grid pixel in raster order):
  head_points_64.f32  kind 1: X[n], Y[n], Z[n] little-endian floats, grid pixels; Z = 60
                      (>= 50) where there is no surface
  head_depth_64.u8    kind 2: n depth bytes, depth = byte / DIVISOR + OFFSET grid pixels;
                      255 where there is no surface
and manifest/head_model.json with the parameters and the files' SHA-256.

usage: head_model.py [output directory]   (default: this directory)
Deterministic: no random numbers are drawn.
"""
import hashlib
import json
import os
import sys

import numpy as np

FRAME = 169.0
EYE_MID = (84.5, 66.05)
GRID = 64
# Ellipsoid: semi-axes A (u), B (v) around v = V0, depth C, centre depth ZC; chosen so
# that the surface passes through the eyes at z = 0 and the mouth at z = -13.
A, B, V0 = 80.0, 105.0, 50.0
_SE = np.sqrt(1 - (30.5 / A) ** 2 - (V0 / B) ** 2)
_SM = np.sqrt(1 - ((68 - V0) / B) ** 2)
C = 13.0 / (_SM - _SE)
ZC = C * _SE
NOSE_TIP = (0.0, 34.0, -38.0)
NO_SURFACE_Z = 60.0
DIVISOR, OFFSET = 6.0, -16.0  # kind-2 depth bytes


def _ellipse(u, v):
    return 1 - (u / A) ** 2 - ((v - V0) / B) ** 2


def _base(u, v):
    return ZC - C * np.sqrt(np.maximum(_ellipse(u, v), 0))


def _nose_profile(v):
    """0 at the eye line, 1 at the nose tip, back to 0 ten units below it."""
    up = np.clip(v / NOSE_TIP[1], 0, 1) ** 1.5
    down = np.clip(1 - (v - NOSE_TIP[1]) / 10, 0, 1)
    return np.where(v <= NOSE_TIP[1], up, down)


_NOSE_DEPTH = NOSE_TIP[2] - float(_base(np.float64(0), np.float64(NOSE_TIP[1])))


def depth(u, v):
    """Surface depth (face-frame units) at (u, v); NaN off the face."""
    u = np.asarray(u, dtype=np.float64)
    v = np.asarray(v, dtype=np.float64)
    z = _base(u, v)
    z = z + _NOSE_DEPTH * np.exp(-u ** 2 / (2 * 5.0 ** 2)) * _nose_profile(v)
    for side in (-1, 1):  # brows, 12 units above the eyes
        z = z - 4.0 * np.exp(-((u - side * 30.0) ** 2 / (2 * 12.0 ** 2) + (v + 12) ** 2 / (2 * 4.0 ** 2)))
    z = z - 5.0 * np.exp(-(u ** 2 / (2 * 14.0 ** 2) + (v - 100) ** 2 / (2 * 8.0 ** 2)))  # chin
    return np.where(_ellipse(u, v) > 0.02, z, np.nan)


def grid_model(grid=GRID):
    """Kind-1 points and kind-2 bytes of the grid (raster order)."""
    gy, gx = np.mgrid[0:grid, 0:grid].astype(np.float64)
    k = FRAME / grid
    u = (gx + 0.5) * k - EYE_MID[0]
    v = (gy + 0.5) * k - EYE_MID[1]
    z = depth(u, v) / k  # grid pixels
    X = (gx + 0.5).ravel().astype(np.float32)
    Y = (gy + 0.5).ravel().astype(np.float32)
    Z = np.where(np.isnan(z), NO_SURFACE_Z, z).ravel().astype(np.float32)
    d = np.round((z - OFFSET) * DIVISOR)
    if np.nanmax(d) > 254 or np.nanmin(d) < 0:
        raise SystemExit("depth bytes out of range")
    D = np.where(np.isnan(z), 255, d).ravel().astype(np.uint8)
    return X, Y, Z, D


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    X, Y, Z, D = grid_model()
    points = np.concatenate([X, Y, Z]).astype("<f4").tobytes()
    files = {"head_points_64.f32": points, "head_depth_64.u8": D.tobytes()}
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    manifest = {
        "tool": "tools/facetrain/head/head_model.py",
        "inputs": "none (analytic head, no random numbers)",
        "grid": GRID,
        "frame_units": FRAME,
        "eye_midpoint": EYE_MID,
        "model_points": {"eyes": [[-30.5, 0, 0], [30.5, 0, 0]], "nose": list(NOSE_TIP), "mouth": [0, 68, -13]},
        "ellipsoid": {"A": A, "B": B, "V0": V0, "C": round(C, 6), "ZC": round(ZC, 6)},
        "kind1_no_surface_z": NO_SURFACE_Z,
        "kind2_divisor": DIVISOR,
        "kind2_offset": OFFSET,
        "surface_points": int(np.sum(D < 255)),
        "sha256": {name: hashlib.sha256(data).hexdigest() for name, data in files.items()},
    }
    os.makedirs(os.path.join(out, "manifest"), exist_ok=True)
    with open(os.path.join(out, "manifest", "head_model.json"), "w") as f:
        json.dump(manifest, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
