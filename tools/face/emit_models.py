#!/usr/bin/python3
"""Writes the face engine's compiled-in models as C++ constant tables.

Usage:
  emit_models.py --neutral OUT.inc            the neutral catalogue (every rejecting
                                              stage rejects every window)
  emit_models.py --neutral --dump-json F.json the same catalogue as a model description
  emit_models.py --mesh OUT.inc                the frontal warp's depth mesh (meshdef_z)
  emit_models.py --from-json F.json OUT.inc   a catalogue description (for instance
                                              from the trainer) as tables

A model description is JSON: {"trees": [...], "attributeModels": [...],
"partSearchModels": [...], "vectorModels": [...], "shapeModels": [...]}. A tree is
{"name", "scoreScale", "defaultThreshold", "packed", "side", "nodes": [{"pose",
"parent", "margin", "restart", "kind", "bias", "table"}]}, where "margin" is the
node's margin in its parent's child list and "table" is {"nodes": [[field, ...],
...]} (fields in record order, pad bytes left out), {"fill": [field, ...], "count": n}
or {"twin": node index} for a mirror-on stage over a mirror-off twin's table.
Output is deterministic: the same description gives the same bytes.
"""
import argparse
import importlib.util
import json
import math
import os
import sys

INT32_MAX = 2147483647
PI = math.pi

NODE_TYPE = {1: 'StepNode', 2: 'TwoStepNode', 8: 'LutNode', 11: 'MirrorLutNode', 12: 'MirrorLutNode',
             28: 'SignTableNode', 29: 'MirrorSignTableNode', 30: 'MirrorSignTableNode', 34: 'GridNode',
             35: 'MirrorGridNode', 36: 'MirrorGridNode'}
LEARNER_CLASS = {1: 'StepWeakLearner', 2: 'TwoStepWeakLearner', 8: 'LutWeakLearner',
                 11: 'MirrorOffLutWeakLearner', 12: 'MirrorOnLutWeakLearner', 28: 'SignTableWeakLearner',
                 29: 'MirrorOffSignTableWeakLearner', 30: 'MirrorOnSignTableWeakLearner', 34: 'GridWeakLearner',
                 35: 'MirrorOffGridWeakLearner', 36: 'MirrorOnGridWeakLearner'}
MIRROR_ON = {12, 30, 36}


def mirror_packed(offset, side):
    p, c = offset // 4, offset % 4
    row, column = p // side, p % side
    return ((row * side - (1 << c) + side - column) * 4 + c) & 0xFFFF


def mirror_plain(offset, side):
    return (offset // side) * side + (side - 1 - offset % side)


def mirror(offset, side, packed):
    return mirror_packed(offset, side) if packed else mirror_plain(offset, side)


# ----------------------------------------------------------------------------------
# C++ initialisers of one node, from its fields in record order (pads left out).

def node_init(kind, f):
    if kind in (1, 2, 8):
        return '{%s}' % ', '.join(str(v) for v in f)
    if kind in (11, 12):
        return '{%s}' % ', '.join(str(v) for v in f)
    if kind == 28:  # pairs(6) t(3) signTable score reject
        p, t, sign, score, rej = f[0:6], f[6:9], f[9], f[10], f[11]
        return '{{{%d, %d}, {%d, %d}, {%d, %d}}, {%d, %d, %d}, %d, 0, %d, {0, 0}, %d}' % (*p, *t, sign, score, rej)
    if kind in (29, 30):
        p, m, t, sign, score, rej = f[0:6], f[6:12], f[12:15], f[15], f[16], f[17]
        return ('{{{%d, %d}, {%d, %d}, {%d, %d}}, {{%d, %d}, {%d, %d}, {%d, %d}}, {%d, %d, %d}, %d, 0, %d, {0, 0}, %d}'
                % (*p, *m, *t, sign, score, rej))
    if kind == 34:  # pairs(4) thresholds(4) grid(9) reject
        p, t, g, rej = f[0:4], f[4:8], f[8:17], f[17]
        return '{{{%d, %d}, {%d, %d}}, %d, %d, %d, %d, {%s}, {0, 0}, %d}' % (*p, *t, ', '.join(map(str, g)), rej)
    if kind in (35, 36):
        p, m, t, g, rej = f[0:4], f[4:8], f[8:12], f[12:21], f[21]
        return ('{{{%d, %d}, {%d, %d}}, {{%d, %d}, {%d, %d}}, %d, %d, %d, %d, {%s}, {0, 0}, %d}'
                % (*p, *m, *t, ', '.join(map(str, g)), rej))
    raise SystemExit('unknown learner kind %d' % kind)


def vector_node_init(f):
    return '{%d, %d, %d, %d, {%s}}' % (f[0], f[1], f[2], f[3], ', '.join(str(v) for v in f[4:12]))


def table_definition(out, name, ctype, table, init):
    if 'fill' in table:
        out.append('static constexpr std::array<%s, %d> %s = FilledTable<%s, %d>(%s%s);'
                   % (ctype, table['count'], name, ctype, table['count'], ctype, init(table['fill'])))
    else:
        rows = table['nodes']
        out.append('static constexpr std::array<%s, %d> %s = {{' % (ctype, len(rows), name))
        for r in rows:
            out.append('    %s,' % init(r))
        out.append('}};')


def table_count(table):
    return table['count'] if 'fill' in table else len(table['nodes'])


def flt(v):
    text = '%.9g' % v
    if not any(c in text for c in '.en'):
        text += '.0'
    return text + 'f'


def cname(name):
    return ''.join(c if c.isalnum() else '_' for c in name)


def emit_tree(out, tree, symbol, storage):
    """Emits the tables, learners, nodes and stages of one tree; returns the tree
    initialiser text {n, nodes, stages, scale, threshold, packed}."""
    nodes = tree['nodes']
    side = tree['side']
    base = cname(symbol)
    counts = []
    for i, n in enumerate(nodes):
        kind = n['kind']
        t = n['table']
        if 'twin' in t:
            twin = nodes[t['twin']]
            counts.append(table_count(twin['table']))
            out.append('static %s kLearner_%s_%d(kTable_%s_%d.data(), %d);'
                       % (LEARNER_CLASS[kind], base, i, base, t['twin'], counts[-1]))
        else:
            table_definition(out, 'kTable_%s_%d' % (base, i), NODE_TYPE[kind], t, lambda f, k=kind: node_init(k, f))
            counts.append(table_count(t))
            extra = '' if kind in MIRROR_ON else ', false'
            out.append('static %s kLearner_%s_%d(kTable_%s_%d.data(), %d%s);'
                       % (LEARNER_CLASS[kind], base, i, base, i, counts[-1], extra))
    children = [[] for _ in nodes]
    for i, n in enumerate(nodes):
        if n['parent'] >= 0:
            children[n['parent']].append(i)
    for i, c in enumerate(children):
        if c:
            out.append('static const int32_t kChildren_%s_%d[] = {%s};' % (base, i, ', '.join(map(str, c))))
            out.append('static const int32_t kMargins_%s_%d[] = {%s};'
                       % (base, i, ', '.join(str(nodes[k].get('margin', 0)) for k in c)))
    out.append('static const ClassifierTreeNode kNodes_%s[] = {' % base)
    for i, n in enumerate(nodes):
        c = children[i]
        arrays = ('kChildren_%s_%d, kMargins_%s_%d' % (base, i, base, i)) if c else 'nullptr, nullptr'
        out.append('    {%d, %d, %d, %d, %s, %d},' % (i, n['pose'], n['parent'], len(c), arrays, 1 if n.get('restart') else 0))
    out.append('};')
    out.append('static const LearnerStage kStages_%s[] = {' % base)
    for i, n in enumerate(nodes):
        out.append('    {%d, %d, %d, %d, &kLearner_%s_%d, %d},' % (n['kind'], side, side, counts[i], base, i, n.get('bias', 0)))
    out.append('};')
    return '{%d, kNodes_%s, kStages_%s, %d, %d, %d}' % (len(nodes), base, base, tree['scoreScale'],
                                                        tree['defaultThreshold'], 1 if tree['packed'] else 0)


def emit(desc):
    out = ['// Generated by tools/face/emit_models.py; do not edit. Regenerate with',
           '//   tools/face/emit_models.py %s' % desc.get('generatedBy', '--neutral face/model_catalogue_tables.inc'),
           '// Included once, by face/model_catalogue.cc.', '']
    tree_names = []
    for tree in desc['trees']:
        out.append('// %s' % tree['name'])
        init = emit_tree(out, tree, tree['name'], 'extern')
        out.append('const ClassifierTree %s = %s;' % (tree['name'], init))
        out.append('')
        tree_names.append(tree['name'])
    out.append('static const NamedTree kNamedTrees[] = {')
    for n in tree_names:
        out.append('    {"%s", &%s},' % (n, n))
    out.append('};')
    out.append('')

    for model in desc['attributeModels']:
        name = model['name']
        view_inits = []
        for v, view in enumerate(model['views']):
            sym = '%s_view%d' % (name, v)
            out.append('// %s' % sym)
            tree_init = emit_tree(out, view['tree'], sym, 'static')
            cal = view['calibration']
            if cal:
                out.append('static const float kCalX_%s[] = {%s};' % (sym, ', '.join(flt(x) for x in cal[0])))
                out.append('static const float kCalY_%s[] = {%s};' % (sym, ', '.join(flt(y) for y in cal[1])))
                cal_init = 'ScoreCalibration(%d, kCalX_%s, kCalY_%s)' % (len(cal[0]), sym, sym)
            else:
                cal_init = 'ScoreCalibration()'
            view_inits.append('    {%d, %d, %d, %d, %s, %s, %s, %s, %s, %s},'
                              % (view['kind'], view['window'], view['window'], view['warpMethod'], flt(view['yaw'][0]),
                                 flt(view['yaw'][1]), flt(view['pitch'][0]), flt(view['pitch'][1]), tree_init, cal_init))
        out.append('static AttributeViewModel kViews_%s[] = {' % name)
        out.extend(view_inits)
        out.append('};')
        out.append('MultiViewModel %s = {%d, kViews_%s};' % (name, len(model['views']), name))
        out.append('')
    out.append('static const NamedAttributeModel kNamedAttributeModels[] = {')
    for model in desc['attributeModels']:
        out.append('    {"%s", %d, &%s},' % (model['name'], model['flag'], model['name']))
    out.append('};')
    out.append('')

    for model in desc['partSearchModels']:
        name = model['name']
        entry_inits = []
        for i, e in enumerate(model['entries']):
            sym = '%s_%d' % (name, i)
            tree_init = emit_tree(out, e['tree'], sym, 'static')
            entry_inits.append('    {%d, %s, %s, %s, 1.0f, 0.0f, 1.0f, 3, %s},' % (
                e['partId'], ', '.join(flt(v) for v in e['yaw'] + e['pitch']),
                ', '.join(flt(v) for v in e['region']), ', '.join(flt(v) for v in e['anchor']), tree_init))
        out.append('static PartDetectorEntry kEntries_%s[] = {' % name)
        out.extend(entry_inits)
        out.append('};')
        out.append('static const float kBoundaries_%s[] = {%s};' % (name, ', '.join(flt(b) for b in model['boundaries'])))
        out.append('PartSearchModel %s = {%d, %d, %d, kEntries_%s, %s, %s, %s, %s, %d, kBoundaries_%s, %s};' % (
            name, model['window'][0], model['window'][1], len(model['entries']), name,
            *(flt(v) for v in list(model['frameOffset']) + list(model['frameScale'])), len(model['boundaries']), name,
            flt(model['blendTolerance'])))
        out.append('')

    for model in desc['vectorModels']:
        name = model['name']
        stage_inits = []
        for i, s in enumerate(model['stages']):
            sym = '%s_%d' % (name, i)
            table_definition(out, 'kVectorTable_%s' % sym, 'SignVectorNode', s['table'], vector_node_init)
            out.append('static SignVectorWeakLearner kVectorLearner_%s(kVectorTable_%s.data(), false);' % (sym, sym))
            out.append('static const int32_t kInitial_%s[] = {%s};' % (sym, ', '.join(map(str, s['initial']))))
            stage_inits.append('    {%d, %d, %d, %d, %d, &kVectorLearner_%s, kInitial_%s},' % (
                s['kind'], s['window'], s['window'], table_count(s['table']), len(s['initial']), sym, sym))
        out.append('static VectorStage kVectorStages_%s[] = {' % name)
        out.extend(stage_inits)
        out.append('};')
        total = sum(len(s['initial']) for s in model['stages'])
        out.append('const VectorModel %s = {kVectorStages_%s, "%s", %d, 0, %d, %d};' % (
            name, name, model['modelName'], model['scale'], len(model['stages']), total))
        out.append('')

    for model in desc['shapeModels']:
        name = model['name']
        for key in ('basis', 'meanShape', 'eigenvalues'):
            values = model[key]
            out.append('static const float k%s_%s[] = {' % (key, name))
            for i in range(0, len(values), 8):
                out.append('    %s,' % ', '.join(flt(v) for v in values[i:i + 8]))
            out.append('};')
        out.append('const APSDShapeModel %s = {%d, %d, kbasis_%s, kmeanShape_%s, keigenvalues_%s, 0};' % (
            name, model['modeCount'], model['pointCount'], name, name, name))
        out.append('')
    return '\n'.join(out) + '\n'


# ----------------------------------------------------------------------------------
# The neutral catalogue: every fact of the model records, with tables whose rejecting
# stages reject every window and whose scoring stages score 0.

def neutral_fields(kind, side, packed):
    m = mirror(0, side, packed)
    return {
        1: [0, 0, 0, 0],
        2: [0, 0, 0, 0, 0, 0],
        8: [0, 0, 0, 0, 0, 0, INT32_MAX],
        11: [0, 0, m, m, 0, 0, 0, 0, INT32_MAX],
        28: [0] * 6 + [0, 0, 0, 0, 0, INT32_MAX],
        29: [0] * 6 + [m] * 6 + [0, 0, 0, 0, 0, INT32_MAX],
        34: [0] * 4 + [0] * 4 + [0] * 9 + [INT32_MAX],
        35: [0] * 4 + [m] * 4 + [0] * 4 + [0] * 9 + [INT32_MAX],
    }[kind]


class TreeSpec:
    def __init__(self, name, scale, threshold, packed, side=20):
        self.tree = {'name': name, 'scoreScale': scale, 'defaultThreshold': threshold, 'packed': packed,
                     'side': side, 'nodes': []}

    def node(self, parent, pose, kind, count=None, twin=None, margin=0, restart=False, bias=0):
        t = self.tree
        if twin is not None:
            table = {'twin': twin}
        else:
            table = {'fill': neutral_fields(kind, t['side'], t['packed']), 'count': count}
        t['nodes'].append({'pose': pose, 'parent': parent, 'kind': kind, 'table': table, 'margin': margin,
                           'restart': restart, 'bias': bias})
        return len(t['nodes']) - 1


def neutral_dictionaries():
    trees = []
    t = TreeSpec('FaceDictionaryMode2', 8192, 16384, True)
    t.node(-1, 1, 8, 1567, bias=-119883)
    trees.append(t.tree)

    t = TreeSpec('FaceDictionaryMode4', 8192, 45056, True)
    t.node(-1, 1, 8, 64)
    for pose in (1, 2, 3):
        t.node(0, pose, 8, 64)
    for parent, poses in ((1, (1, 16, 31)), (2, (2, 17, 32)), (3, (3, 18, 33))):
        for pose in poses:
            t.node(parent, pose, 8, 64)
    t.node(4, 1, 8, 1828, restart=True)              # 13
    t.node(5, 16, 11, 1777, restart=True)            # 14 table A
    t.node(6, 31, 12, twin=14, restart=True)         # 15
    t.node(7, 2, 11, 1547, restart=True)             # 16 table B
    t.node(8, 17, 11, 1463, restart=True)            # 17 table C
    t.node(9, 32, 11, 1547, restart=True)            # 18 table D
    t.node(10, 3, 12, twin=16, restart=True)         # 19
    t.node(11, 18, 12, twin=18, restart=True)        # 20
    t.node(12, 33, 12, twin=17, restart=True)        # 21
    trees.append(t.tree)

    t = TreeSpec('FaceDictionaryMode6', 8192, 65536, True)
    t.node(-1, 1, 8, 64)
    for pose in (1, 16, 31):
        t.node(0, pose, 8, 64)
    t.node(1, 1, 8, 2048)
    t.node(2, 16, 11, 2048)
    t.node(3, 31, 12, twin=5)
    trees.append(t.tree)

    t = TreeSpec('FaceDictionaryMode7', 32768, 131072, True)
    t.node(-1, 1, 28, 16)                                   # 0
    t.node(0, 1, 28, 16, margin=-47349)                     # 1
    t.node(1, 1, 28, 16, margin=-18552)                     # 2
    t.node(1, 2, 29, 16)                                    # 3
    t.node(1, 3, 30, twin=3)                                # 4
    t.node(2, 1, 28, 16)                                    # 5
    t.node(2, 4, 28, 16)                                    # 6
    t.node(2, 5, 28, 16, margin=-7524)                      # 7
    t.node(3, 2, 29, 398, restart=True)                     # 8
    t.node(4, 3, 30, twin=8, restart=True)                  # 9
    t.node(5, 1, 28, 400, restart=True)                     # 10
    t.node(6, 4, 28, 116, restart=True)                     # 11
    t.node(7, 5, 28, 165, restart=True)                     # 12
    t.node(0, 16, 29, 16, margin=-40538)                    # 13
    t.node(13, 16, 29, 16, margin=-30102)                   # 14
    t.node(13, 17, 29, 16)                                  # 15
    t.node(13, 18, 29, 16)                                  # 16
    t.node(14, 16, 29, 16)                                  # 17
    t.node(14, 19, 29, 16)                                  # 18
    t.node(14, 20, 29, 16, margin=-16428)                   # 19
    t.node(15, 17, 29, 351, restart=True)                   # 20
    t.node(16, 18, 29, 365, restart=True)                   # 21
    t.node(17, 16, 29, 400, restart=True)                   # 22
    t.node(18, 19, 29, 121, restart=True)                   # 23
    t.node(19, 20, 29, 145, restart=True)                   # 24
    t.node(0, 31, 30, twin=13, margin=-43815)               # 25
    t.node(25, 31, 30, twin=14, margin=-30102)              # 26
    t.node(25, 32, 30, twin=16)                             # 27 (mirror of pose 18)
    t.node(25, 33, 30, twin=15)                             # 28 (mirror of pose 17)
    t.node(26, 31, 30, twin=17)                             # 29
    t.node(26, 34, 30, twin=18)                             # 30
    t.node(26, 35, 30, twin=19, margin=-16428)              # 31
    t.node(27, 32, 30, twin=21, restart=True)               # 32
    t.node(28, 33, 30, twin=20, restart=True)               # 33
    t.node(29, 31, 30, twin=22, restart=True)               # 34
    t.node(30, 34, 30, twin=23, restart=True)               # 35
    t.node(31, 35, 30, twin=24, restart=True)               # 36
    trees.append(t.tree)

    t = TreeSpec('SV01_S2R2_DV3', 34, 204, False)
    t.node(-1, 1, 34, 195, restart=True)
    t.node(0, 1, 34, 364, restart=True)
    t.node(1, 1, 34, 521, restart=True)
    trees.append(t.tree)

    t = TreeSpec('SV03_S2R2_BK20', 8192, 57344, False)
    t.node(-1, 1, 34, 16)
    t.node(0, 1, 34, 16, margin=-13622)
    t.node(0, 16, 34, 16, margin=-17884)
    t.node(0, 31, 34, 16, margin=-21652)
    t.node(1, 1, 34, 783, restart=True)
    t.node(2, 16, 35, 787, restart=True)
    t.node(3, 31, 36, twin=5, restart=True)
    trees.append(t.tree)
    return trees


# name, flag, window, warp, kind, nodes, scales, calibration point counts
ATTRIBUTE_MODELS = [
    ('AttributeModel20', 0x20, 64, 1, 1, 1024, (8192, 8192, 8192), None),
    ('AttributeModel2', 0x40, 24, 1, 2, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel4', 0x80, 24, 1, 2, 1024, (16384, 20799, 16384), (10, 5, 10)),
    ('AttributeModel3', 0x100, 24, 1, 2, 1024, (16384, 24994, 16384), (10, 5, 10)),
    ('AttributeModel5', 0x200, 24, 1, 2, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel23', 0x400, 80, 0, 1, 768, (2048, 2048, 4096), None),
    ('AttributeModel22', 0x800, 80, 0, 1, 768, (4096, 2048, 2048), None),
    ('AttributeModel10', 0x1000, 24, 1, 2, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel6', 0x4000, 24, 1, 2, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel7', 0x8000, 24, 1, 2, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel8', 0x10000, 24, 1, 2, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel13', 0x20000, 64, 2, 1, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel14', 0x40000, 64, 2, 1, 1024, (16384,) * 3, (10, 10, 10)),
    ('AttributeModel15', 0x80000, 64, 2, 1, 1024, (32768,) * 3, (10, 10, 10)),
    ('AttributeModel16', 0x100000, 64, 2, 1, 1024, (8192,) * 3, (10, 10, 10)),
    ('AttributeModel17', 0x200000, 64, 2, 1, 1024, (8192,) * 3, (10, 10, 10)),
    ('AttributeModel18', 0x400000, 64, 2, 1, 1024, (4096,) * 3, (10, 10, 10)),
]

VIEW_YAW = [(-0.785398, -0.261799), (-0.261799, 0.261799), (0.261799, 0.785398)]
VIEW_PITCH = (-0.436332, 0.436332)
QUOTED_CALIBRATION = {
    ('AttributeModel2', 0): ([-25.6, -20, -14.4, -8.8, -3.3, 2.3, 7.9, 13.5, 19.1, 24.6],
                             [5, 10, 22, 32, 53, 79, 80, 90, 90, 95]),
    ('AttributeModel4', 1): ([-24.45, -3.663, 1.588, 6.446, 20.51], [0, 1, 66, 96, 100]),
}
VIEW_BIASES = {'AttributeModel22': (144645, 101203, 30324), 'AttributeModel23': (30324, 101203, 144645)}


def neutral_calibration(points):
    xs = [-25.0 + 50.0 * i / (points - 1) for i in range(points)]
    ys = [100.0 * i / (points - 1) for i in range(points)]
    return [xs, ys]


def neutral_view_fields(kind, side, mirrored):
    m = mirror_packed(0, side) if mirrored else 0
    return [m, m, 0, 0] if kind == 1 else [m, m, 0, 0, 0, 0]


def neutral_attribute_models():
    models = []
    for name, flag, window, warp, kind, count, scales, points in ATTRIBUTE_MODELS:
        kind_number = int(name[len('AttributeModel'):])
        views = []
        biases = VIEW_BIASES.get(name, (0, 0, 0))
        for v in range(3):
            # View 2 is the left-right mirror of view 0 (for models 22 and 23, of the
            # other model's view 0; with neutral tables that is the same table).
            fields = neutral_view_fields(kind, window, v == 2)
            tree = {'name': '%s_view%d' % (name, v), 'scoreScale': scales[v], 'defaultThreshold': 0, 'packed': True,
                    'side': window, 'nodes': [{'pose': 1, 'parent': -1, 'kind': kind, 'bias': biases[v],
                                               'table': {'fill': fields, 'count': count}}]}
            if points is None:
                cal = None
            else:
                cal = QUOTED_CALIBRATION.get((name, v)) or neutral_calibration(points[v])
            views.append({'kind': kind_number, 'window': window, 'warpMethod': warp, 'yaw': list(VIEW_YAW[v]),
                          'pitch': list(VIEW_PITCH), 'tree': tree, 'calibration': cal})
        models.append({'name': name, 'flag': flag, 'views': views})
    return models


def rad(deg):
    return deg * PI / 180.0


YAW_BINS = [(-35, -19.5), (-25.5, 3), (-3, 25.5), (19.5, 35)]
FOUR_PART_IDS = [60, 61, 38, 62]
FOUR_PART_REGIONS = [
    [(0.0273, 0.1509, 0.2878, 0.3578), (0.3171, 0.1929, 0.3208, 0.2749), (0.0463, 0.3679, 0.3527, 0.3976),
     (0.1463, 0.6257, 0.2908, 0.3703)],
    [(0.1333, 0.2202, 0.2738, 0.2261), (0.4910, 0.2315, 0.2928, 0.2045), (0.2222, 0.3554, 0.3957, 0.4044),
     (0.2782, 0.6166, 0.3268, 0.3283)],
    [(0.2162, 0.2315, 0.2928, 0.2045), (0.5929, 0.2202, 0.2738, 0.2261), (0.3821, 0.3554, 0.3957, 0.4044),
     (0.3951, 0.6166, 0.3268, 0.3283)],
    [(0.3621, 0.1929, 0.3208, 0.2749), (0.6849, 0.1509, 0.2878, 0.3578), (0.6009, 0.3679, 0.3527, 0.3976),
     (0.5630, 0.6257, 0.2908, 0.3703)],
]
FOUR_PART_ANCHORS = [
    [(0.103, 0.5), (0.5, 0.5), (0.174, 0.5), (0.5, 0.987)],
    [(0.5, 0.5), (0.5, 0.5), (0.5, 0.5), (0.5, 0.821)],
    [(0.5, 0.5), (0.5, 0.5), (0.5, 0.5), (0.5, 0.821)],
    [(0.5, 0.5), (0.897, 0.5), (0.826, 0.5), (0.5, 0.987)],
]
ALL_PART_IDS = list(range(1, 39)) + [41, 42, 43] + list(range(46, 60))
ALL_PART_FIRST_BIN = {1: ((0.0674, 0.0242, 0.3861, 0.2928), (0.221, 0.137)),
                      2: ((0.4374, 0.0003, 0.2815, 0.3127), (0.5, 0.0)),
                      3: ((0.5951, 0.0945, 0.3264, 0.2775), (0.599, 0.5)),
                      38: ((0.1728, 0.4410, 0.2645, 0.2038), (0.5, 0.5))}


def part_tree(name, index, bias):
    count = 96 + 32 * ((index * 7) % 30)  # 96 ... 1024, multiples of 32
    return {'name': name, 'scoreScale': 16384, 'defaultThreshold': 0, 'packed': True, 'side': 17,
            'nodes': [{'pose': 1, 'parent': -1, 'kind': 8, 'bias': bias,
                       'table': {'fill': neutral_fields(8, 17, True), 'count': count}}]}


def neutral_part_models():
    models = []
    four = []
    for b, (lo, hi) in enumerate(YAW_BINS):
        for p, pid in enumerate(FOUR_PART_IDS):
            i = len(four)
            four.append({'partId': pid, 'yaw': [rad(lo), rad(hi)], 'pitch': [rad(-30), rad(30)],
                         'region': list(FOUR_PART_REGIONS[b][p]), 'anchor': list(FOUR_PART_ANCHORS[b][p]),
                         'tree': part_tree('FourParts%d' % i, i, -236725 if i == 0 else -100000 - 1000 * i)})
    boundaries = [rad(-22.5), 0.0, rad(22.5)]
    models.append({'name': 'FourPartsSearchModel', 'window': (64, 56), 'entries': four,
                   'frameOffset': (-0.000359, 0.120187), 'frameScale': (1.000719, 0.880266),
                   'boundaries': boundaries, 'blendTolerance': 0.05236})
    every = []
    for b, (lo, hi) in enumerate(YAW_BINS):
        for pid in ALL_PART_IDS:
            i = len(every)
            region, anchor = (0.0, 0.0, 1.0, 1.0), (0.5, 0.5)
            if b == 0 and pid in ALL_PART_FIRST_BIN:
                region, anchor = ALL_PART_FIRST_BIN[pid]
            every.append({'partId': pid, 'yaw': [rad(lo), rad(hi)], 'pitch': [rad(-30), rad(30)],
                          'region': list(region), 'anchor': list(anchor),
                          'tree': part_tree('AllParts%d' % i, i + 16, -100000 - 1000 * i)})
    models.append({'name': 'AllPartsSearchModel', 'window': (87, 96), 'entries': every,
                   'frameOffset': (-0.178516, -0.220391), 'frameScale': (1.357031, 1.506391),
                   'boundaries': boundaries, 'blendTolerance': 0.05236})
    return models


def neutral_vector_models():
    stages = [{'kind': 1, 'window': 64, 'table': {'fill': [0] * 12, 'count': 1024}, 'initial': [0] * 51}
              for _ in range(5)]
    return [{'name': 'FaceImageFeatureDictionary', 'modelName': 'FI_ECOC_M255_SA1_C1.PM1', 'scale': 16384,
             'stages': stages}]


def neutral_shape(name, modes, first_point, eigen_head, eigen_last):
    points = 55
    basis = [0.0] * (2 * points * modes)  # one row of `modes` values per coordinate
    for m in range(modes):  # unit vectors: mode m moves coordinate m
        basis[m * modes + m] = 1.0
    mean = [0.0] * (2 * points)
    mean[0], mean[1] = first_point
    eig = list(eigen_head)
    rest = modes - len(eig) - 1
    start = eig[-1]
    for i in range(1, rest + 1):  # geometric steps down to the last value
        eig.append(start * (eigen_last / start) ** (i / (rest + 1)))
    eig.append(eigen_last)
    return {'name': name, 'modeCount': modes, 'pointCount': points, 'basis': basis, 'meanShape': mean,
            'eigenvalues': eig}


def mesh_depths():
    """The designed head of tools/face/design_tables.py."""
    spec = importlib.util.spec_from_file_location(
        'design_tables', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'design_tables.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.head_depths()


def emit_mesh():
    z = mesh_depths()
    lines = ['// Generated by tools/face/emit_models.py --mesh: the designed depth mesh of the',
             '// frontal warp (row-major, 255 = no surface). Do not edit.']
    for r in range(64):
        lines.append('    ' + ', '.join('%d' % v for v in z[r * 64:(r + 1) * 64]) + ',')
    return '\n'.join(lines) + '\n'


def neutral_catalogue():
    return {
        'trees': neutral_dictionaries(),
        'attributeModels': neutral_attribute_models(),
        'partSearchModels': neutral_part_models(),
        'vectorModels': neutral_vector_models(),
        'shapeModels': [neutral_shape('APSD_FRONTAL', 30, (-28.467, -60.152), (499.5, 205.4, 129.6), 1.789),
                        neutral_shape('APSD_PROFILE', 27, (0.0, 0.0), (747.98, 411.97, 222.27), 2.960)],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--neutral', action='store_true')
    parser.add_argument('--mesh', action='store_true')
    parser.add_argument('--from-json')
    parser.add_argument('--dump-json')
    parser.add_argument('out', nargs='?')
    args = parser.parse_args()
    if args.mesh:
        with open(args.out, 'w') as f:
            f.write(emit_mesh())
        return
    if args.neutral:
        desc = neutral_catalogue()
        desc['generatedBy'] = '--neutral face/model_catalogue_tables.inc'
    elif args.from_json:
        with open(args.from_json) as f:
            desc = json.load(f)
        desc['generatedBy'] = '--from-json %s face/model_catalogue_tables.inc' % args.from_json
    else:
        parser.error('--neutral or --from-json')
    if args.dump_json:
        with open(args.dump_json, 'w') as f:
            json.dump(desc, f)
    if args.out:
        text = emit(desc)
        with open(args.out, 'w') as f:
            f.write(text)


if __name__ == '__main__':
    main()
