"""Turns a "PD30" dictionary file into the constant tables of the built-in dictionary
(calib/mv09_m2r_x5_tables.inc), and writes the untrained dictionary of the built-in
shape when asked to.

usage: /usr/bin/python3 pd30_export.py tables IN.pd30 OUT.inc
       /usr/bin/python3 pd30_export.py check IN.pd30 TABLES.inc   (exit 1 when TABLES.inc
                                                                  differs from the export)
       /usr/bin/python3 pd30_export.py neutral OUT.pd30

The built-in shape: 22 nodes, 20 x 20 four-channel windows, score scale 8192, bias
45056; the root and the yaw branches (1-3), the roll branches (4-12) with 64 stages
each, the leaves 13-21 (restarting from 0) with long chains; leaves 15, 19, 20 and 21
read the mirrored tables of 14, 16, 18 and 17. The untrained dictionary rejects every
window at its root.
"""
import struct
import sys

BLOCK = (1, 2, 4, 8)
REJECT = -2**31

# node: (label, group, children, restart, type, stages, mirror source node or None)
SHAPE = [
    (1, -1, [1, 2, 3], 0, 8, 64, None),
    (1, 0, [4, 5, 6], 0, 8, 64, None),
    (2, 0, [7, 8, 9], 0, 8, 64, None),
    (3, 0, [10, 11, 12], 0, 8, 64, None),
    (1, 1, [13], 0, 8, 64, None),
    (16, 1, [14], 0, 8, 64, None),
    (31, 1, [15], 0, 8, 64, None),
    (2, 2, [16], 0, 8, 64, None),
    (17, 2, [17], 0, 8, 64, None),
    (32, 2, [18], 0, 8, 64, None),
    (3, 3, [19], 0, 8, 64, None),
    (18, 3, [20], 0, 8, 64, None),
    (33, 3, [21], 0, 8, 64, None),
    (1, 4, [], 1, 8, 1828, None),
    (16, 5, [], 1, 11, 1777, None),
    (31, 6, [], 1, 12, 1777, 14),
    (2, 7, [], 1, 11, 1547, None),
    (17, 8, [], 1, 11, 1463, None),
    (32, 9, [], 1, 11, 1547, None),
    (3, 10, [], 1, 12, 1547, 16),
    (18, 11, [], 1, 12, 1547, 18),
    (33, 12, [], 1, 12, 1463, 17),
]


def mirror_ms(index, width):
    k, p = index % 4, index // 4
    r, c = p // width, p % width
    return (4 * (r * width + width - c - BLOCK[k]) + k) & 0xFFFF


def read_pd30(path):
    data = open(path, "rb").read()
    assert data[:4] == b"PD30", "not a PD30 file"
    pos = 4

    def i32():
        nonlocal pos
        v = struct.unpack_from("<i", data, pos)[0]
        pos += 4
        return v

    n, scale, bias, ms = i32(), i32(), i32(), i32()
    nodes = []
    for _ in range(n):
        nid, label, group, k = i32(), i32(), i32(), i32()
        children = [i32() for _ in range(k)]
        margins = [i32() for _ in range(k)]
        nodes.append((nid, label, group, children, margins, i32()))
    learners = []
    for _ in range(n):
        typ, h, w, s, final = i32(), i32(), i32(), i32(), i32()
        if typ == 12:
            learners.append(dict(type=typ, h=h, w=w, stages=s, final=final, source=i32()))
            continue
        idx = struct.unpack_from("<%dH" % (2 * s), data, pos); pos += 4 * s
        gain = struct.unpack_from("<%dh" % (2 * s), data, pos); pos += 4 * s
        th = struct.unpack_from("<%dh" % (2 * s), data, pos); pos += 4 * s
        rej = struct.unpack_from("<%di" % s, data, pos); pos += 4 * s
        learners.append(dict(type=typ, h=h, w=w, stages=s, final=final, idx=idx, gain=gain, th=th, rej=rej))
    assert pos == len(data), "trailing bytes"
    return dict(scale=scale, bias=bias, ms=ms, nodes=nodes, learners=learners)


def write_pd30(path, scale, bias, nodes, learners):
    out = bytearray(b"PD30")
    out += struct.pack("<4i", len(nodes), scale, bias, 1)
    for i, (label, group, children, restart) in enumerate(nodes):
        out += struct.pack("<4i", i, label, group, len(children))
        out += struct.pack("<%di" % len(children), *children)
        out += struct.pack("<%di" % len(children), *([0] * len(children)))
        out += struct.pack("<i", restart)
    for l in learners:
        out += struct.pack("<5i", l["type"], 20, 20, l["stages"], l["final"])
        if l["type"] == 12:
            out += struct.pack("<i", l["source"])
            continue
        s = l["stages"]
        out += struct.pack("<%dH" % (2 * s), *l["idx"])
        out += struct.pack("<%dh" % (2 * s), *l["gain"])
        out += struct.pack("<%dh" % (2 * s), *l["th"])
        out += struct.pack("<%di" % s, *l["rej"])
    open(path, "wb").write(bytes(out))


def rejecting_learner(typ, stages):
    """Stages that reject every window at the first one and are neutral after it."""
    rej = [2**31 - 1] + [REJECT] * (stages - 1)
    return dict(type=typ, stages=stages, final=0, idx=[0] * (2 * stages), gain=[0] * (2 * stages),
                th=[0] * (2 * stages), rej=rej)


def neutral(path):
    nodes = [(label, group, children, restart) for label, group, children, restart, _, _, _ in SHAPE]
    learners = []
    for label, group, children, restart, typ, stages, src in SHAPE:
        if typ == 12:
            learners.append(dict(type=12, stages=stages, final=0, source=src + 1))
        else:
            learners.append(rejecting_learner(typ, stages))
    write_pd30(path, 8192, 45056, nodes, learners)


def tables_text(src):
    d = read_pd30(src)
    assert len(d["nodes"]) == len(SHAPE) and d["ms"] != 0 and d["scale"] == 8192 and d["bias"] == 45056
    lines = ["// Generated by tools/facetrain/pd30_export.py from %s; do not edit." % src.split("/")[-1],
             "// Stage tables of the built-in dictionary, one array per node that owns one."]
    finals = []
    for i, (node, l, shape) in enumerate(zip(d["nodes"], d["learners"], SHAPE)):
        label, group, children, restart, typ, stages, msrc = shape
        assert node[1] == label and node[2] == group and node[3] == children and l["type"] == typ
        assert l["stages"] == stages, "node %d has %d stages, the shape wants %d" % (i, l["stages"], stages)
        finals.append(l["final"])
        if typ == 12:
            assert l["source"] == msrc + 1
            continue
        s = l["stages"]
        kind = "PixDifStage" if typ == 8 else "PixDifMirrorStage"
        lines.append("static const kfacecore_VA::%s kNode%dStages[%d] = {" % (kind, i, s))
        for k in range(s):
            a, b = l["idx"][2 * k], l["idx"][2 * k + 1]
            g = "%d, %d, %d, %d, %d" % (l["gain"][2 * k], l["gain"][2 * k + 1], l["th"][2 * k], l["th"][2 * k + 1],
                                        l["rej"][k])
            if l["rej"][k] == REJECT:
                g = "%d, %d, %d, %d, INT32_MIN" % (l["gain"][2 * k], l["gain"][2 * k + 1], l["th"][2 * k],
                                                   l["th"][2 * k + 1])
            if typ == 8:
                lines.append("    {%d, %d, %s}," % (a, b, g))
            else:
                lines.append("    {%d, %d, %d, %d, %s}," % (a, b, mirror_ms(a, 20), mirror_ms(b, 20), g))
        lines.append("};")
    lines.append("static const int32_t kFinalOffsets[22] = {%s};" % ", ".join(str(f) for f in finals))
    return "\n".join(lines) + "\n"


def main():
    if sys.argv[1] == "neutral":
        neutral(sys.argv[2])
    elif sys.argv[1] == "check":
        with open(sys.argv[3]) as f:
            same = f.read() == tables_text(sys.argv[2])
        print("reproducible" if same else "differs from a fresh export: " + sys.argv[3])
        return 0 if same else 1
    else:
        with open(sys.argv[3], "w") as f:
            f.write(tables_text(sys.argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
