#!/usr/bin/env python3
"""Designed tables of the face engine: the ones no training data can teach.

  design_tables.py --attributes DESC.json   rewrites the 17 attribute models of the
                                            description in place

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
