#!/usr/bin/python3
"""An independent reader and writer of GLMT analysis blobs.

Written from the byte layout alone (struct, big-endian), so that it can cross-check
the C++ code:

  "GLMT", total size T (u32), version (4 x u8, build u32), config (dictionary mode
  u32, face value f32, face area u32); face section: subject (u32), n (u32), n x
  (detection score, blur score) f32 pairs, a KFM block whose face count is n; Pm
  section: SIML, REPM and CLBL chunks (read and written by pm_chunks.py); CA
  section: version (16 bytes), isFace (u8), n (u8), width, height (u16), n x (four
  f32, one value byte); "TMLG" ending at T.

The KFM block is decoded by face/tests/kfm_decode.py. The reader accepts meta
versions 6 to 8 and refuses anything that does not fit.

Usage:
  glmt_blob.py describe FILE
      prints one "key value" line per field (see describe()).
  glmt_blob.py check DIR [--generate N] [--seed S]
      every DIR/NAME.glmt is parsed, described into NAME.desc and written again
      from the parsed fields as NAME.py.glmt; with --generate, N random blobs are
      written as pyK.glmt with their pyK.desc. Prints one line per problem and "ok".
"""
import contextlib
import io
import os
import random
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "face", "tests"))
import kfm_decode  # noqa: E402
import pm_chunks  # noqa: E402

HEAD = struct.Struct(">4sIBBBBIIII")  # 28 bytes


def f32bits(v):
    return struct.unpack(">I", struct.pack(">f", v))[0]


def decode_kfm(block):
    with tempfile.NamedTemporaryFile(suffix=".kfm", delete=False) as f:
        f.write(block)
        path = f.name
    try:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            kfm_decode.main(path)
        return out.getvalue().splitlines()
    finally:
        os.unlink(path)


def parse(buf):
    if len(buf) < 32:
        raise ValueError("shorter than 32 bytes")
    sig, total, major, minor, meta, flags, build, mode, value, area = HEAD.unpack_from(buf, 0)
    if sig != b"GLMT":
        raise ValueError("signature")
    if total > len(buf) or total < 32:
        raise ValueError("total size %d" % total)
    if buf[total - 4:total] != b"TMLG":
        raise ValueError("end signature")
    if meta not in (6, 7, 8):
        raise ValueError("meta version %d" % meta)
    d = dict(version=[major, minor, meta, flags, build], config=[mode, value, area])
    pos = 28
    subject, n = struct.unpack_from(">II", buf, pos)
    pos += 8
    if len(buf) - pos < 8 * n:
        raise ValueError("score pairs beyond the blob")
    d["subject"] = subject
    d["pairs"] = [list(struct.unpack_from(">II", buf, pos + 8 * i)) for i in range(n)]
    pos += 8 * n
    if len(buf) - pos < 94:
        raise ValueError("KFM header beyond the blob")
    header_size, = struct.unpack_from(">H", buf, pos + 2)
    count, entry = struct.unpack_from(">HH", buf, pos + 48)
    if count != n:
        raise ValueError("%d pairs for %d faces" % (n, count))
    kfm_size = header_size + count * entry
    if len(buf) - pos < kfm_size:
        raise ValueError("KFM entries beyond the blob")
    d["kfm"] = bytes(buf[pos:pos + kfm_size])
    pos += kfm_size
    for tag, reader in (("siml", pm_chunks.parse_siml), ("repm", pm_chunks.parse_repm),
                        ("clbl", pm_chunks.parse_clbl)):
        header, fields = reader(bytes(buf[pos:]))
        d[tag] = (header, fields)
        pos += 16 + header[0]
    if len(buf) - pos < 22:
        raise ValueError("CA head beyond the blob")
    version = bytes(buf[pos:pos + 16])
    is_face, n_areas = buf[pos + 16], buf[pos + 17]
    width, height = struct.unpack_from(">HH", buf, pos + 18)
    pos += 22
    if len(buf) - pos < 17 * n_areas:
        raise ValueError("areas beyond the blob")
    areas = []
    for i in range(n_areas):
        areas.append(list(struct.unpack_from(">IIII", buf, pos)) + [buf[pos + 16]])
        pos += 17
    d["ca"] = dict(version=version, isFace=is_face, width=width, height=height, areas=areas)
    return d


def write(d):
    body = bytearray()
    body += struct.pack(">II", d["subject"], len(d["pairs"]))
    for det, blur in d["pairs"]:
        body += struct.pack(">II", det, blur)
    body += d["kfm"]
    body += pm_chunks.write_siml(d["siml"][0][1:], d["siml"][1])
    body += pm_chunks.write_repm(d["repm"][0][1:], d["repm"][1])
    body += pm_chunks.write_clbl(d["clbl"][0][1:], d["clbl"][1])
    ca = d["ca"]
    body += ca["version"] + bytes([1 if ca["isFace"] else 0, len(ca["areas"])])
    body += struct.pack(">HH", ca["width"], ca["height"])
    for a in ca["areas"]:
        body += struct.pack(">IIIIB", *a)
    total = 28 + len(body) + 4
    head = HEAD.pack(b"GLMT", total, *d["version"][:4], d["version"][4], *d["config"])
    return head + bytes(body) + b"TMLG"


def describe(d):
    lines = ["version %s" % " ".join(map(str, d["version"])),
             "config %s" % " ".join(map(str, d["config"])),
             "subject %d" % d["subject"], "pairs %d" % len(d["pairs"])]
    lines += ["pair %d %d %d" % (i, p[0], p[1]) for i, p in enumerate(d["pairs"])]
    lines += ["kfm " + line for line in decode_kfm(d["kfm"])]
    for tag in ("siml", "repm", "clbl"):
        header, fields = d[tag]
        lines.append("%s %s" % (tag, " ".join(map(str, header + fields))))
    ca = d["ca"]
    lines.append("ca %s %d %d %d %d" % (ca["version"].hex(), ca["isFace"], len(ca["areas"]), ca["width"],
                                         ca["height"]))
    lines += ["area %d %s" % (i, " ".join(map(str, a))) for i, a in enumerate(ca["areas"])]
    return lines


def kfm_block(rng, faces):
    """A version 0x103 block whose entries hold the box, the orientation and the angles
    (a block without faces has no flags and entries of 0 bytes)."""
    entry = 8 + 1 + 12 if faces else 0
    out = bytearray(b"MM")
    out += struct.pack(">HH", 94, 0x103)
    out += b"2026:12:14 23:00:00\0"
    out += struct.pack(">IH", (rng.randint(1, 8000) << 16) | rng.randint(1, 8000), 0)
    f1 = bytearray(16)
    if faces:
        f1[0], f1[1] = 0x02, 0x08 | 0x10
    out += f1 + struct.pack(">HH", len(faces), entry)
    out += b"DIvuzAvoz".ljust(16, b"\0") + struct.pack(">I", 0)
    out += struct.pack(">f", rng.uniform(0, 2)) + bytes(16) + struct.pack(">H", entry)
    assert len(out) == 94
    for x, y, w, h, orientation, angles in faces:
        out += struct.pack(">IIB", (x << 16) | y, (w << 16) | h, orientation)
        out += struct.pack(">III", *angles)
    return bytes(out)


def random_blob(rng):
    n = rng.randint(0, 6)
    faces = [(rng.randint(0, 4000), rng.randint(0, 3000), rng.randint(1, 900), rng.randint(1, 900),
              rng.randint(0, 3), [f32bits(rng.uniform(0, 3)) for _ in range(3)]) for _ in range(n)]
    d = dict(version=[1, 5, rng.randint(6, 8), 0, 0x13121700],
             config=[rng.randint(0, 15), f32bits(rng.uniform(-1, 1)), rng.randint(1, 1 << 22)],
             subject=rng.choice([0x10001, 0x10002, 1, 2]),
             pairs=[[f32bits(rng.uniform(0, 1)), f32bits(rng.uniform(0, 1))] for _ in range(n)],
             kfm=kfm_block(rng, faces))
    siml = pm_chunks.random_siml(rng)
    d["siml"] = ([pm_chunks.SIML_PAYLOAD] + list(pm_chunks.SIML_VERSION), siml)
    repm = pm_chunks.random_repm(rng)
    chunk = pm_chunks.write_repm(pm_chunks.REPM_VERSION, repm)
    d["repm"] = ([len(chunk) - 16] + list(pm_chunks.REPM_VERSION), repm)
    d["clbl"] = ([pm_chunks.CLBL_PAYLOAD] + list(pm_chunks.CLBL_VERSION), pm_chunks.random_clbl(rng))
    is_face = rng.randint(0, 1)
    areas = [[f32bits(rng.uniform(0, 1)) for _ in range(4)] + [rng.randint(0, 8 if is_face else 255)]
             for _ in range(rng.randint(0, 20))]
    d["ca"] = dict(version=b"1.2.2.1217".ljust(16, b"\0"), isFace=is_face, width=rng.randint(1, 2000),
                   height=rng.randint(1, 2000), areas=areas)
    return d


def check(directory, generate, seed):
    problems = []
    for name in sorted(os.listdir(directory)):
        stem, ext = os.path.splitext(name)
        if ext != ".glmt" or stem.endswith(".py") or stem.startswith("py"):
            continue
        with open(os.path.join(directory, name), "rb") as f:
            buf = f.read()
        try:
            d = parse(buf)
        except ValueError as e:
            problems.append("%s: %s" % (name, e))
            continue
        with open(os.path.join(directory, stem + ".desc"), "w") as f:
            f.write("\n".join(describe(d)) + "\n")
        with open(os.path.join(directory, stem + ".py.glmt"), "wb") as f:
            f.write(write(d))
    rng = random.Random(seed)
    for k in range(generate):
        d = random_blob(rng)
        blob = write(d)
        if describe(parse(blob)) != describe(d):
            problems.append("py%d: does not read back" % k)
        with open(os.path.join(directory, "py%d.glmt" % k), "wb") as f:
            f.write(blob)
        with open(os.path.join(directory, "py%d.desc" % k), "w") as f:
            f.write("\n".join(describe(d)) + "\n")
    for p in problems:
        print(p)
    if not problems:
        print("ok")
    return 1 if problems else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "describe":
        with open(argv[2], "rb") as f:
            print("\n".join(describe(parse(f.read()))))
        return 0
    if len(argv) < 3 or argv[1] != "check":
        print(__doc__)
        return 2
    generate, seed, args = 0, 1, argv[3:]
    while args:
        if args[0] == "--generate":
            generate = int(args[1])
        elif args[0] == "--seed":
            seed = int(args[1])
        else:
            print("unknown option " + args[0])
            return 2
        args = args[2:]
    return check(argv[2], generate, seed)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
