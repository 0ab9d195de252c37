#!/usr/bin/env python3
"""Designed tables of the face engine: the ones no training data can teach.

  design_tables.py --attributes DESC.json   rewrites the 17 attribute models of the
                                            description in place
  (emit_models.py --mesh writes head_depths() below as face/face_mesh_tables.inc)

Everything here is arithmetic on fixed constants: no randomness, no inputs beyond the
description it rewrites, so running it twice gives the same bytes.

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--attributes', action='store_true')
    parser.add_argument('description')
    args = parser.parse_args()
    with open(args.description) as f:
        text = f.read()
    desc = json.loads(text)
    if args.attributes:
        design_attributes(desc['attributeModels'])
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
