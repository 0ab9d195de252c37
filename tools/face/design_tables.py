#!/usr/bin/env python3
"""Designed tables of the face engine: the ones no training data can teach.

  design_tables.py --attributes DESC.json   rewrites the 17 attribute models of the
                                            description in place
  design_tables.py --shapes DESC.json       rewrites APSD_FRONTAL and APSD_PROFILE
  design_tables.py --anchors DESC.json      rewrites the 216 unquoted all-parts anchors
  design_tables.py --image-dictionary WINDOWS.u8 DESC.json
                                            rewrites the face-image dictionary from the
                                            warped windows of the training faces
                                            (tools/face/face_image_windows)
  (the flags combine; each step replaces what it designs, so reruns change nothing)
  (emit_models.py --mesh writes head_depths() below as face/face_mesh_tables.inc)

Everything here is arithmetic on fixed constants and seeded draws (numpy's PCG64 from
SHAPE_SEED and IMAGE_SEED, BLAS on one thread, shape values rounded before they are
stored): no inputs beyond the description it rewrites and, for the face-image
dictionary, the warped training windows, so running it twice gives the same bytes.

Shape models. A designed face of the 55 all-parts points with a depth per point
(FACE_LEFT, FACE_MIDDLE and their mirror images) is the frontal mean, moved to x = -5 so
that it spans -55 to 45 and -60.152 to 56 with its first point at (-28.467, -60.152);
the profile mean is that face turned 30 degrees (nose towards +x, the side the fit uses
unmirrored) and stretched onto -71 to 29 and -63 to 60. 1500 seeded changes of each
(yaw, pitch, mouth opening, smile, face width, eye distance, brows, lids, nose and chin
length, 0.7 units of point noise; the frontal set also holds each change's mirror image)
are aligned to the mean by a similarity; the modes are the leading eigenvectors of
their covariance with the mean's similarity motions projected out, one row per
coordinate as the fitter reads them. The eigenvalues are the quoted first three and
last, the others following the measured spectrum between them on a log scale.

Attribute models. Nothing labels attributes, so every view of every model reports 50
(the middle of the 0-100 scale) for every window. Each view's tree adds a constant:
   - a view with a calibration curve whose points are fixed (view 0 of AttributeModel2,
     view 1 of AttributeModel4) keeps those points; its stage bias is the whole
     score whose normalised value the curve maps nearest to 50 in single precision,
     as ScoreCalibration::map computes it (within 0.0003: one score step moves the
     curve by less than 0.0006);
   - the other calibrated views get a designed curve through (0, 50), y = 50 + 2x on
     -25..25, and a zero bias; view 2 of AttributeModel2 mirrors view 0 and so shares
     its curve and bias;
   - the three uncalibrated models report score / scoreScale: AttributeModel20 carries
     50 * scoreScale in its bias, and AttributeModel22 and 23 keep their fixed stage
     biases, their nodes (each d = 0 > -1, always true) adding what is missing.
"""
import argparse
import importlib.util
import json
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def _emitter():
    spec = importlib.util.spec_from_file_location('emit_models', os.path.join(HERE, 'emit_models.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def calibration_map(x, xs, ys):
    """ScoreCalibration::map in single precision (each operation rounded to float)."""
    xs = [f32(v) for v in xs]
    ys = [f32(v) for v in ys]
    if x <= xs[0]:
        return ys[0]
    for i in range(1, len(xs)):
        if x <= xs[i]:
            dy = f32(ys[i] - ys[i - 1])
            dx = f32(x - xs[i - 1])
            w = f32(xs[i] - xs[i - 1])
            return f32(ys[i - 1] + f32(f32(dy * dx) / w))
    return ys[-1]


def score_for_fifty(xs, ys, scale):
    """The whole score whose normalised value the curve maps nearest to 50.0f."""
    target = None
    for i in range(1, len(xs)):
        if ys[i - 1] <= 50 <= ys[i] and ys[i] != ys[i - 1]:
            target = xs[i - 1] + (xs[i] - xs[i - 1]) * (50 - ys[i - 1]) / (ys[i] - ys[i - 1])
            break
    if target is None:
        raise SystemExit('design_tables: curve never reaches 50')
    centre = int(round(target * scale))
    best = None
    for step in range(0, 4096):
        for s in (centre - step, centre + step):
            v = calibration_map(f32(f32(float(s)) / f32(float(scale))), xs, ys)
            if v == 50.0:
                return s
            if best is None or abs(v - 50.0) < best[0]:
                best = (abs(v - 50.0), s)
    return best[1]


def designed_curve(points):
    half = points // 2
    xs = [-25.0 * (half - i) / half for i in range(half)] + [0.0]
    right = points - 1 - half
    xs += [25.0 * j / right for j in range(1, right + 1)]
    ys = [50.0 + 2.0 * x for x in xs]
    return [xs, ys]


def constant_nodes(total, count, offset):
    q, r = divmod(total, count)
    return [[offset, offset, q + 1 if i < r else q, -1] for i in range(count)]


def design_attributes(models):
    em = _emitter()
    quoted = em.QUOTED_CALIBRATION
    by_name = {m['name']: m for m in models}
    for name, _flag, window, _warp, kind, count, scales, points in em.ATTRIBUTE_MODELS:
        model = by_name[name]
        biases = list(em.VIEW_BIASES.get(name, (0, 0, 0)))
        for v, view in enumerate(model['views']):
            tree = view['tree']
            node = tree['nodes'][0]
            offset = em.mirror_packed(0, window) if v == 2 else 0
            if points is None:
                if name in em.VIEW_BIASES:
                    node['bias'] = biases[v]
                    node['table'] = {'nodes': constant_nodes(50 * scales[v] - biases[v], count, offset)}
                else:
                    node['bias'] = 50 * scales[v]
                    node['table'] = {'fill': em.neutral_view_fields(kind, window, v == 2), 'count': count}
                view['calibration'] = None
                continue
            node['table'] = {'fill': em.neutral_view_fields(kind, window, v == 2), 'count': count}
            curve = quoted.get((name, v))
            if curve is None and v == 2 and (name, 0) in quoted:
                curve = quoted[(name, 0)]  # the mirror view shares view 0's curve and bias
            if curve is None:
                view['calibration'] = designed_curve(points[v])
                node['bias'] = 0
            else:
                view['calibration'] = [list(curve[0]), list(curve[1])]
                node['bias'] = score_for_fifty(curve[0], curve[1], scales[v])


def head_depths():
    """The frontal warp's depth mesh: an analytic head, 64 x 64, row-major.

    The surface is the 2994 points (1102 bytes of 255 left) nearest the centre by the
    elliptic distance (u / 26)^2 + ((r - 31) / 44)^2, taken in mirror pairs, so the
    middle rows span columns 6 to 57. Depth, in mesh columns (about 2.7 mm each for a
    14 cm face), is a sum of symmetric terms in u = c - 31.5:
      an ellipsoid (semi-axes 27.5 across, 45.5 down, 28 deep) centred on row 31;
      a nose ridge from the brow (row 18, 1.5 high) to the tip (row 36, 7 high),
        widening from 1.6 to 3.2, with its underside back at the lip by row 40;
      eye sockets 2.5 deep at row 23, columns 20 and 43 (u = -11.5, 11.5);
      a brow (1.2, row 18), lips (1.5, row 49) and chin (1.0, row 57) standing out.
    Bytes are 6 + 8 (z - z_tip): the tip, row 36, columns 31 and 32, is byte 6 and
    the only nearest point; the far rim stays below 254.
    """
    w = h = 64
    keys = []
    for r in range(h):
        for c in range(w):
            u = abs(c - 31.5)
            keys.append((round((u / 26.0) ** 2 + ((r - 31.0) / 44.0) ** 2, 9), r, u, c))
    keys.sort()
    surface = set(k[3] + 64 * k[1] for k in keys[:4096 - 1102])
    depth = {}
    for i in sorted(surface):
        r, c = divmod(i, w)
        u = c - 31.5
        e = max(0.0, 1.0 - (u / 27.5) ** 2 - ((r - 31.0) / 45.5) ** 2)
        z = 28.0 * (1.0 - math.sqrt(e))
        if 18 <= r <= 36:
            t = (r - 18) / 18.0
            height, sigma = 1.5 + 5.5 * t ** 1.5, 1.6 + 1.6 * t
        elif 36 < r <= 40:
            t = (40 - r) / 4.0
            height, sigma = 7.0 * t, 4.2 - 1.0 * t
        else:
            height, sigma = 0.0, 1.0
        z -= height * math.exp(-0.5 * (u / sigma) ** 2)
        for side in (-11.5, 11.5):
            z += 2.5 * math.exp(-0.5 * (((u - side) / 4.0) ** 2 + ((r - 23.0) / 3.0) ** 2))
        z -= 1.2 * math.exp(-0.5 * ((r - 18.0) / 2.0) ** 2) * math.exp(-0.5 * (u / 14.0) ** 2)
        z -= 1.5 * math.exp(-0.5 * ((u / 6.0) ** 2 + ((r - 49.0) / 2.5) ** 2))
        z -= 1.0 * math.exp(-0.5 * ((u / 5.0) ** 2 + ((r - 57.0) / 2.0) ** 2))
        depth[i] = round(z, 9)
    tip = depth[36 * 64 + 31]
    mesh = [255] * (w * h)
    for i, z in depth.items():
        mesh[i] = 6 + int(round((z - tip) * 8.0))
    if min(mesh[i] for i in depth if i not in (36 * 64 + 31, 36 * 64 + 32)) <= 6 or max(mesh[i] for i in depth) > 254:
        raise SystemExit('design_tables: the head leaves the byte range or has a second nearest point')
    return mesh


# ----------------------------------------------------------------------------------
# Shape models (APSD_FRONTAL, APSD_PROFILE).
#
# A designed face of the 55 all-parts points, in model units (61/43 units of the canonical
# face square: the pupils 43 apart on the line y = -18, the nose tip 24 and the mouth 48
# below it, the hairline 42 above it), with a depth for each point so that it can be
# turned. x grows to the right of the picture, y downwards, z towards the viewer. Points
# of the left half of the picture are listed with their depth; the right half is their
# mirror image (the pairs of the all-parts fit), and the points of the middle line are
# their own mirror.
FACE_LEFT = {
    # the hairline's left corner; the first point of the model
    1: (-23.467, -60.152, 10.0),
    # the left contour, from the chin side up to the temple (12 mirrors 3 at the temple)
    8: (-22.0, 47.0, 14.0), 9: (-38.0, 33.0, 8.0), 10: (-45.0, 18.0, 3.0), 11: (-49.0, -5.0, 0.0),
    12: (-50.0, -30.0, 0.0),
    # left brow, outer to inner
    13: (-36.0, -28.0, 10.0), 14: (-24.0, -32.0, 15.0), 15: (-10.0, -29.0, 17.0),
    # left eye: outer corner, upper lid outer and inner, inner corner, lower lid
    16: (-31.0, -18.0, 8.0), 17: (-25.0, -21.0, 12.0), 18: (-18.0, -21.0, 13.0), 19: (-12.0, -17.5, 13.0),
    20: (-21.5, -15.5, 12.0),
    # left side of the nose: beside the bridge, the flank, the wing
    21: (-5.0, -8.0, 20.0), 22: (-7.0, 2.0, 21.0), 23: (-10.0, 8.0, 18.0),
    # left pupil
    24: (-21.5, -18.0, 13.0),
    # left nostril, left mouth corner and upper lip, lip line, lower lip, chin
    41: (-5.0, 11.0, 25.0), 46: (-14.0, 30.0, 17.0), 47: (-6.0, 26.0, 23.0), 51: (-6.0, 30.0, 22.0),
    54: (-7.0, 35.0, 21.0), 57: (-10.0, 50.0, 19.0),
}
FACE_MIDDLE = {37: (0.0, -20.0, 18.0), 38: (0.0, 6.0, 32.0), 42: (0.0, 12.0, 26.0), 48: (0.0, 27.0, 24.0),
               52: (0.0, 30.0, 23.0), 55: (0.0, 37.0, 23.0), 58: (0.0, 56.0, 20.0)}
HEAD_AXIS_DEPTH = 30.0  # the head turns about a vertical axis this far behind the temples
MIRROR_PAIRS = [(1, 2), (3, 12), (4, 11), (5, 10), (6, 9), (7, 8), (13, 27), (14, 26), (15, 25), (16, 32),
                (17, 31), (18, 30), (19, 29), (20, 28), (21, 35), (22, 34), (23, 33), (24, 36), (41, 43),
                (46, 50), (47, 49), (51, 53), (54, 56), (57, 59)]
SHAPE_IDS = list(range(1, 39)) + [41, 42, 43] + list(range(46, 60))
FRONTAL_AXIS = -5.0  # x of the frontal mean's middle line: it spans -55 to 45
SHAPE_SEED = 20261216


def face_points():
    """The designed face as {id: (x, y, z)}, symmetric about x = 0."""
    pts = dict(FACE_LEFT)
    pts.update(FACE_MIDDLE)
    for a, b in MIRROR_PAIRS:
        left, right = (a, b) if a in FACE_LEFT else (b, a)
        x, y, z = FACE_LEFT[left]
        pts[right] = (-x, y, z)
    if sorted(pts) != SHAPE_IDS:
        raise SystemExit('design_tables: the designed face lacks points')
    return pts


def mirror_permutation():
    """For each coordinate, the same axis of its mirror partner's point."""
    partner = {i: i for i in SHAPE_IDS}
    for a, b in MIRROR_PAIRS:
        partner[a], partner[b] = b, a
    pos = {pid: i for i, pid in enumerate(SHAPE_IDS)}
    perm = []
    for pid in SHAPE_IDS:
        j = pos[partner[pid]]
        perm += [2 * j, 2 * j + 1]
    return perm


def _np():
    os.environ.setdefault('OPENBLAS_NUM_THREADS', '1')
    os.environ.setdefault('OMP_NUM_THREADS', '1')
    import numpy
    return numpy


def posed_shape(np, pts, yaw, pitch, changes):
    """Projects the face, changed by the named amounts, at a yaw and pitch (radians).

    Positive yaw turns the nose towards +x. The head turns and nods about its middle,
    HEAD_AXIS_DEPTH behind the temples; the axis stays where it was."""
    out = np.zeros(2 * len(SHAPE_IDS))
    cy, sy, cp, sp = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)
    for i, pid in enumerate(SHAPE_IDS):
        x, y, z = pts[pid]
        side = -1.0 if x < 0 else (1.0 if x > 0 else 0.0)
        # mouth opening: the lower lip, chin and jaw drop
        drop = {54: 1.0, 55: 1.0, 56: 1.0, 57: 1.0, 58: 1.0, 59: 1.0, 7: 0.7, 8: 0.7, 6: 0.35, 9: 0.35,
                51: 0.5, 52: 0.5, 53: 0.5}.get(pid, 0.0)
        y += changes['mouth'] * drop
        # smile: the mouth corners go out and up
        if pid in (46, 50):
            x += side * changes['smile']
            y -= 0.6 * changes['smile']
        # face width: the contour and the cheeks' points
        if pid in range(3, 13):
            x *= 1.0 + changes['width']
        # eye distance
        if pid in range(16, 21) or pid in range(28, 33) or pid in (24, 36):
            x += side * changes['eyes']
        # brows up or down, eyes open or closed
        if pid in (13, 14, 15, 25, 26, 27, 1, 2):
            y -= changes['brow'] * (1.0 if pid not in (1, 2) else 0.4)
        if pid in (17, 18, 30, 31):
            y -= changes['lids']
        if pid in (20, 28):
            y += 0.5 * changes['lids']
        # nose length
        if pid in (38, 41, 42, 43, 23, 33):
            y += changes['nose']
        # chin length
        if pid in (57, 58, 59, 7, 8):
            y += changes['chin']
        z += HEAD_AXIS_DEPTH
        x1 = x * cy + z * sy
        z1 = -x * sy + z * cy
        y1 = y * cp - z1 * sp
        out[2 * i] = x1 - HEAD_AXIS_DEPTH * sy
        out[2 * i + 1] = y1 + HEAD_AXIS_DEPTH * cy * sp
    return out


def similarity_basis(np, mean):
    n = len(mean) // 2
    m = mean.reshape(n, 2)
    vs = [mean.copy(), np.stack([-m[:, 1], m[:, 0]], 1).reshape(-1),
          np.tile([1.0, 0.0], n), np.tile([0.0, 1.0], n)]
    q, _ = np.linalg.qr(np.stack(vs, 1))
    return q


def align_to(np, target, shape):
    """The shape moved by the least-squares similarity onto the target."""
    t = target.reshape(-1, 2)
    s = shape.reshape(-1, 2)
    tc, sc = t.mean(0), s.mean(0)
    t0, s0 = t - tc, s - sc
    den = (s0 ** 2).sum()
    a = (t0 * s0).sum() / den
    b = (t0[:, 1] * s0[:, 0] - t0[:, 0] * s0[:, 1]).sum() / den
    x = a * s0[:, 0] - b * s0[:, 1] + tc[0]
    y = a * s0[:, 1] + b * s0[:, 0] + tc[1]
    return np.stack([x, y], 1).reshape(-1)


def extents_map(shape, xr, yr):
    """(scale, offset) per axis that make the shape span xr and yr exactly."""
    out = []
    for axis, (lo, hi) in enumerate((xr, yr)):
        v = shape[axis::2]
        k = (hi - lo) / (v.max() - v.min())
        out.append((k, lo - v.min() * k))
    return out


def apply_map(shape, m):
    s = shape.copy()
    for axis, (k, c) in enumerate(m):
        s[axis::2] = shape[axis::2] * k + c
    return s


def design_shape(np, name, modes, mean, sampler, samples, head, last, mirrored_too):
    rng = np.random.default_rng(SHAPE_SEED + modes)
    perm = mirror_permutation()
    rows = []
    for _ in range(samples):
        shape = align_to(np, mean, sampler(rng))
        rows.append(shape - mean)
        if mirrored_too:  # the frontal set holds every change and its mirror image
            flipped = shape.copy()
            flipped[0::2] = 2 * FRONTAL_AXIS - shape[0::2]
            out = np.empty_like(flipped)
            out[perm] = flipped
            rows.append(align_to(np, mean, out) - mean)
    d = np.array(rows)
    q = similarity_basis(np, mean)
    proj = np.eye(len(mean)) - q @ q.T  # no mode moves the mean by a similarity
    cov = proj @ (d.T @ d / len(d)) @ proj
    cov = (cov + cov.T) / 2
    w, v = np.linalg.eigh(cov)
    order = np.argsort(-w)[:modes]
    w, v = w[order], v[:, order]
    for j in range(modes):  # a fixed sign: the largest component is positive
        k = int(np.argmax(np.abs(v[:, j])))
        if v[k, j] < 0:
            v[:, j] = -v[:, j]
    # eigenvalues: the quoted head and last; between them the measured spectrum's shape
    lw = np.log(w)
    eig = list(head)
    lo, hi = lw[len(head) - 1], lw[-1]
    for j in range(len(head), modes - 1):
        t = (lw[j] - lo) / (hi - lo)
        eig.append(math.exp(math.log(head[-1]) + t * (math.log(last) - math.log(head[-1]))))
    eig.append(last)
    basis = [round(float(v[r, j]), 7) for r in range(len(mean)) for j in range(modes)]  # one row per coordinate
    return {'name': name, 'modeCount': modes, 'pointCount': len(SHAPE_IDS), 'basis': basis,
            'meanShape': [round(float(x), 4) for x in mean], 'eigenvalues': [round(e, 4) for e in eig]}


def design_shapes(desc):
    np = _np()
    pts = face_points()
    none = {k: 0.0 for k in ('mouth', 'smile', 'width', 'eyes', 'brow', 'lids', 'nose', 'chin')}

    def changes(rng):
        return {'mouth': rng.normal(0, 3.0), 'smile': rng.normal(0, 1.8), 'width': rng.normal(0, 0.05),
                'eyes': rng.normal(0, 1.0), 'brow': rng.normal(0, 1.4), 'lids': rng.normal(0, 0.7),
                'nose': rng.normal(0, 1.0), 'chin': rng.normal(0, 1.4)}

    def noisy(rng, shape):
        return shape + rng.normal(0, 0.7, shape.shape)  # where a found point lands

    # frontal: the face as it is, x moved to its middle line at -5
    frontal_map = [(1.0, FRONTAL_AXIS), (1.0, 0.0)]
    frontal_mean = apply_map(posed_shape(np, pts, 0.0, 0.0, none), frontal_map)
    frontal = design_shape(
        np, 'APSD_FRONTAL', 30, frontal_mean,
        lambda rng: noisy(rng, apply_map(posed_shape(np, pts, math.radians(rng.uniform(-22.5, 22.5)),
                                                     math.radians(rng.uniform(-12, 12)), changes(rng)), frontal_map)),
        1500, (499.54, 205.35, 129.57), 1.789, True)
    # profile: the face turned by 30 degrees (nose towards +x), stretched onto its extents
    turned = posed_shape(np, pts, math.radians(30.0), 0.0, none)
    profile_map = extents_map(turned, (-71.0, 29.0), (-63.0, 60.0))
    profile_mean = apply_map(turned, profile_map)
    profile = design_shape(
        np, 'APSD_PROFILE', 27, profile_mean,
        lambda rng: noisy(rng, apply_map(posed_shape(np, pts, math.radians(rng.uniform(22.5, 40.0)),
                                                     math.radians(rng.uniform(-12, 12)), changes(rng)), profile_map)),
        1500, (747.98, 411.97, 222.27), 2.960, False)
    desc['shapeModels'] = [frontal, profile]


# ----------------------------------------------------------------------------------
# All-parts anchors: where each of the 55 points may lie in the 87 x 96 search image,
# per yaw bin, from the designed face. The face box is the canonical square placed on
# the pupils (ids 24 and 36, 43 model units apart on y = -18: the square's side is
# 43 * 169 / 61 model units, the eye line 66.05 / 169 of it below the top, the head's
# middle at its middle). A point's region is the box around where the turned face puts
# it for yaws across its bin (nine steps) and pitches of -15, 0 and 15 degrees, widened
# by ANCHOR_MARGIN box sides on every side for where detection boxes fall, then clipped
# to the search image; the detector window is centred on the point (anchor 0.5, 0.5).
# The four quoted rows of the first bin keep their values.
ANCHOR_MARGIN = 0.1
PUPIL_LINE = -18.0
BOX_SIDE = 43.0 * 169.0 / 61.0


def design_anchors(desc):
    np = _np()
    em = _emitter()
    pts = face_points()
    none = {k: 0.0 for k in ('mouth', 'smile', 'width', 'eyes', 'brow', 'lids', 'nose', 'chin')}
    model = next(m for m in desc['partSearchModels'] if m['name'] == 'AllPartsSearchModel')
    (ox, oy), (sw, sh) = model['frameOffset'], model['frameScale']
    per_bin = []
    for lo, hi in em.YAW_BINS:
        xs, ys = [], []
        for k in range(9):
            yaw = math.radians(lo + (hi - lo) * k / 8.0)
            for pitch in (-15.0, 0.0, 15.0):
                shape = posed_shape(np, pts, yaw, math.radians(pitch), none)
                u = 0.5 + shape[0::2] / BOX_SIDE
                v = 66.05 / 169.0 + (shape[1::2] - PUPIL_LINE) / BOX_SIDE
                xs.append((u - ox) / sw)
                ys.append((v - oy) / sh)
        xs, ys = np.array(xs), np.array(ys)
        mx, my = ANCHOR_MARGIN / sw, ANCHOR_MARGIN / sh
        regions = {}
        for i, pid in enumerate(SHAPE_IDS):
            x0 = max(0.0, float(xs[:, i].min()) - mx)
            x1 = min(1.0, float(xs[:, i].max()) + mx)
            y0 = max(0.0, float(ys[:, i].min()) - my)
            y1 = min(1.0, float(ys[:, i].max()) + my)
            regions[pid] = [round(x0, 4), round(y0, 4), round(x1 - x0, 4), round(y1 - y0, 4)]
        per_bin.append(regions)
    for i, entry in enumerate(model['entries']):
        b, pid = divmod(i, len(SHAPE_IDS))
        pid = SHAPE_IDS[pid]
        if entry['partId'] != pid:
            raise SystemExit('design_tables: all-parts entries out of order')
        if b == 0 and pid in em.ALL_PART_FIRST_BIN:
            region, anchor = em.ALL_PART_FIRST_BIN[pid]
            entry['region'], entry['anchor'] = list(region), list(anchor)
        else:
            entry['region'], entry['anchor'] = per_bin[b][pid], [0.5, 0.5]


# ----------------------------------------------------------------------------------
# The face-image dictionary (FaceImageFeatureDictionary, "FI_ECOC_M255_SA1_C1.PM1"):
# five stages of 1024 pixel-pair nodes driving 51 outputs each, designed without
# labels from the warped windows of the training faces (no identity data exists, so
# it measures appearance, not identity).
#   - Pairs: seeded draws of two surface pixels of the depth mesh, the second at a
#     stage's distance from the first (stage s: 2 to 4, 3 to 6, 5 to 9, 8 to 14, 12 to
#     20 pixels), kept when some threshold splits the training windows within 40 to 60 %.
#   - Thresholds: the one whose split (d > t) is nearest to half of the windows.
#   - Signs: seeded +-1, then, output by output, greedy flips that lower the summed
#     squared covariances with the stage's other outputs (covariances from
#     whole-number counts; the flip gains in double precision, BLAS on one thread).
#   - Steps and initial values: one step per stage giving each output a spread of
#     IMAGE_SPREAD feature bytes (8192 each), initial values centring the outputs.
IMAGE_SEED = 20261217
IMAGE_SPREAD = 24.0
IMAGE_STAGE_DISTANCES = [(2, 4), (3, 6), (5, 9), (8, 14), (12, 20)]


def draw_pairs(np, rng, windows, surface, near, far, count):
    side = 64
    n = len(windows)
    flat = windows.reshape(n, -1).astype(np.int32)
    cells = np.flatnonzero(surface)
    pairs, thresholds, fired = [], [], []
    while len(pairs) < count:
        a = int(cells[rng.integers(len(cells))])
        dist = rng.uniform(near, far)
        angle = rng.uniform(0.0, 2.0 * math.pi)
        r = a // side + int(round(dist * math.sin(angle)))
        c = a % side + int(round(dist * math.cos(angle)))
        if not (0 <= r < side and 0 <= c < side) or not surface[r * side + c]:
            continue
        b = r * side + c
        d = flat[:, a] - flat[:, b]
        values = np.sort(d)
        best = None
        for t in (int(values[n // 2]) - 1, int(values[n // 2])):
            k = int((d > t).sum())
            if best is None or abs(2 * k - n) < abs(2 * best[1] - n):
                best = (t, k)
        if not (0.4 * n <= best[1] <= 0.6 * n) or not -32768 <= best[0] <= 32767:
            continue
        pairs.append((a, b))
        thresholds.append(best[0])
        fired.append(d > best[0])
    return pairs, thresholds, np.array(fired, dtype=np.float64).T  # windows x nodes


def decorrelate(np, rng, fired, outputs, passes):
    """Signs of the nodes (nodes x outputs) whose outputs are least correlated with each
    other. (Decorrelating the stages from each other as well was tried: it lowered the
    held-out ROC area from 0.97 to 0.91, so each stage is decorrelated on its own.)"""
    n, nodes = fired.shape
    counts = fired.sum(0)
    # n^2 times the covariances of the fired flags (whole numbers)
    cov = n * (fired.T @ fired) - np.outer(counts, counts)
    signs = np.where(rng.integers(0, 2, (nodes, outputs)) == 1, 1.0, -1.0)
    m = cov @ signs
    g = signs.T @ m
    others = np.ones(outputs, dtype=bool)
    for _ in range(passes):
        for j in range(outputs):
            others[:] = True
            others[j] = False
            for _ in range(64):
                # the change of sum_k (g_jk)^2, k != j, when sign n of output j flips
                mk = m[:, others]
                delta = -4.0 * signs[:, j] * (mk @ g[j, others]) + 4.0 * (mk * mk).sum(1)
                best = int(np.argmin(delta))
                if delta[best] >= 0:
                    break
                signs[best, j] = -signs[best, j]
                m[:, j] += 2.0 * signs[best, j] * cov[:, best]
                row = signs[:, j] @ m
                g[j, :] = row
                g[:, j] = row
    return signs, g


def design_image_dictionary(desc, windows_path):
    np = _np()
    windows = np.fromfile(windows_path, dtype=np.uint8).reshape(-1, 64, 64)
    n = len(windows)
    surface = np.array([v != 255 for v in head_depths()])
    rng = np.random.default_rng(IMAGE_SEED)
    model = next(m for m in desc['vectorModels'] if m['name'] == 'FaceImageFeatureDictionary')
    for stage, (near, far) in zip(model['stages'], IMAGE_STAGE_DISTANCES):
        nodes = stage['table']['count'] if 'count' in stage['table'] else len(stage['table']['nodes'])
        outputs = len(stage['initial'])
        pairs, thresholds, fired = draw_pairs(np, rng, windows, surface, near, far, nodes)
        signs, g = decorrelate(np, rng, fired, outputs, 2)
        # spread: g_jj / n^2 is the variance of output j in steps squared
        sd = math.sqrt(float(np.mean(np.diag(g))) / float(n) ** 2)
        step = int(round(IMAGE_SPREAD * 8192.0 / sd))
        if not 0 < step <= 32767:
            raise SystemExit('design_tables: image dictionary step out of range')
        mean_fired = fired.mean(0)
        initial = []
        for j in range(outputs):
            # centre the output; the quantiser floors, so aim half a byte up
            initial.append(int(round(4096.0 - step * float(signs[:, j] @ mean_fired))))
        rows = []
        for (a, b), t, sj in zip(pairs, thresholds, signs):
            bits = [0] * 8
            for j in range(outputs):
                if sj[j] > 0:
                    bits[j // 8] |= 1 << (j % 8)
            rows.append([a, b, step, t] + bits)
        stage['table'] = {'nodes': rows}
        stage['initial'] = initial


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--attributes', action='store_true')
    parser.add_argument('--shapes', action='store_true')
    parser.add_argument('--anchors', action='store_true')
    parser.add_argument('--image-dictionary', metavar='WINDOWS.u8')
    parser.add_argument('description')
    args = parser.parse_args()
    with open(args.description) as f:
        text = f.read()
    desc = json.loads(text)
    if args.attributes:
        design_attributes(desc['attributeModels'])
    if args.shapes:
        design_shapes(desc)
    if args.anchors:
        design_anchors(desc)
    if args.image_dictionary:
        design_image_dictionary(desc, args.image_dictionary)
    # The layout of tools/facetrain/engine_description.py: one entry a line.
    lines = ['{']
    keys = list(desc)
    for i, key in enumerate(keys):
        lines.append(' "%s": [' % key)
        items = desc[key]
        for j, item in enumerate(items):
            lines.append('  ' + json.dumps(item, sort_keys=True, separators=(',', ':')) +
                         (',' if j + 1 < len(items) else ''))
        lines.append(' ]' + (',' if i + 1 < len(keys) else ''))
    lines.append('}')
    with open(args.description, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
