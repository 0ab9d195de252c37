#!/usr/bin/python3
"""Renders a textured head on the frontal warp's depth mesh at a given pose.

Usage: mesh_render.py MESH.inc OUTDIR ROLL PITCH YAW   (angles in degrees)

An independent renderer of the mesh: orthographic, with a depth buffer over image
pixels. The surface between mesh points is interpolated bilinearly and splatted at a
sixth of a mesh step; the texture is a function of the face point (u, v), symmetric
in u. Writes:
  image.gray      W x H bytes (W, H in image.size)
  points.txt      x y of the right eye, left eye, nose and mouth (4 lines)
  frontal.f32     64 x 64 float32: the texture at each mesh point (0 without surface)
  visible.u8      64 x 64: 1 where the mesh point is seen in the render, 2 where it is
                  hidden by nearer surface, 0 without surface
The rotation is R = Rz(roll) Ry(yaw) Rx(pitch) acting on (u, v, z), z towards the
viewer negative; the four points are the head model's right eye (-30.5, 0, 0), left
eye (30.5, 0, 0), nose (0, 34, -38) and mouth (0, 68, -13) in units of 169 / 64 of a
mesh step, about the eye midpoint.
"""
import os
import re
import sys

import numpy as np

W, H = 320, 320
CENTRE = np.array([160.0, 140.0])
SCALE = 2.2          # image pixels per mesh step
SUB = 6              # splats per mesh step


def texture(u, v):
    return 128.0 + 55.0 * np.cos(u / 2.7) * np.cos(v / 3.9) + 1.2 * v


def rotation(roll, pitch, yaw):
    cr, sr = np.cos(roll), np.sin(roll)
    cp, sp = np.cos(pitch), np.sin(pitch)
    cy, sy = np.cos(yaw), np.sin(yaw)
    rz = np.array([[cr, -sr, 0], [sr, cr, 0], [0, 0, 1]])
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rx = np.array([[1, 0, 0], [0, cp, -sp], [0, sp, cp]])
    return rz @ ry @ rx


def main():
    mesh_path, out = sys.argv[1], sys.argv[2]
    roll, pitch, yaw = (np.radians(float(a)) for a in sys.argv[3:6])
    text = open(mesh_path).read()
    text = '\n'.join(l for l in text.splitlines() if not l.lstrip().startswith('//'))
    d = np.array([int(t) for t in re.findall(r'\d+', text)], dtype=np.int64).reshape(64, 64)
    surface = d != 255
    z = d * 0.125 - 8.0
    R = rotation(roll, pitch, yaw)

    # Dense samples inside every cell whose four corners carry surface.
    t = np.arange(SUB) / SUB
    ta, tb = np.meshgrid(t, t, indexing='ij')
    us, vs, zs = [], [], []
    for r in range(63):
        for c in range(63):
            if not (surface[r, c] and surface[r, c + 1] and surface[r + 1, c] and surface[r + 1, c + 1]):
                continue
            zz = (z[r, c] * (1 - ta) * (1 - tb) + z[r, c + 1] * (1 - ta) * tb + z[r + 1, c] * ta * (1 - tb)
                  + z[r + 1, c + 1] * ta * tb)
            us.append((c + tb - 31.5).ravel())
            vs.append((r + ta - 24.51302).ravel())
            zs.append(zz.ravel())
    P = np.stack([np.concatenate(us), np.concatenate(vs), np.concatenate(zs)])
    Q = R @ P
    x = CENTRE[0] + SCALE * Q[0]
    y = CENTRE[1] + SCALE * Q[1]
    depth = SCALE * Q[2]
    ix = np.round(x).astype(int)
    iy = np.round(y).astype(int)
    order = np.argsort(-depth)   # far first, near last wins
    img = np.zeros((H, W), dtype=np.float64)
    zbuf = np.full((H, W), np.inf)
    img[iy[order], ix[order]] = texture(P[0], P[1])[order]
    zbuf[iy[order], ix[order]] = depth[order]
    np.clip(np.round(img), 0, 255).astype(np.uint8).tofile(os.path.join(out, 'image.gray'))
    with open(os.path.join(out, 'image.size'), 'w') as f:
        f.write('%d %d\n' % (W, H))

    # Visibility of the mesh points themselves against the depth buffer.
    frontal = np.zeros((64, 64), dtype=np.float32)
    visible = np.zeros((64, 64), dtype=np.uint8)
    rr, cc = np.nonzero(surface)
    M = np.stack([cc - 31.5, rr - 24.51302, z[rr, cc]])
    QM = R @ M
    mx = np.round(CENTRE[0] + SCALE * QM[0]).astype(int)
    my = np.round(CENTRE[1] + SCALE * QM[1]).astype(int)
    md = SCALE * QM[2]
    seen = md <= zbuf[my, mx] + 0.5 * SCALE
    frontal[rr, cc] = texture(M[0], M[1])
    visible[rr, cc] = np.where(seen, 1, 2)
    frontal.tofile(os.path.join(out, 'frontal.f32'))
    visible.tofile(os.path.join(out, 'visible.u8'))

    model = np.array([[-30.5, 0, 0], [30.5, 0, 0], [0, 34, -38], [0, 68, -13]]).T * (64.0 / 169.0)
    pts = R @ model
    with open(os.path.join(out, 'points.txt'), 'w') as f:
        for k in range(4):
            f.write('%.4f %.4f\n' % (CENTRE[0] + SCALE * pts[0, k], CENTRE[1] + SCALE * pts[1, k]))


if __name__ == '__main__':
    main()
