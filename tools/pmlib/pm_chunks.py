#!/usr/bin/python3
"""An independent reader and writer of the SIML, REPM and CLBL photo-meta chunks.

Written from the byte layout alone (big-endian, struct) so that it can cross-check
the C++ code: a 16-byte header (tag, payload size, meta version major/minor,
engine version major/minor, engine build) followed by the payload.

SIML payload (660 bytes): width, height (u32); main colour (4 raw bytes: 0, L, a,
b); numColors (u32); 32 palette entries of 4 raw Lab bytes and a u32 count; the
vertical and the horizontal texture histograms (8 u32 each); 81 f32 edge values.
CLBL payload (16 bytes): white, black, red, yellow, green, blue (u8), 10 zero bytes.
REPM payload, meta version 2: six f32 scores, analysed width and height, finger count
(u32, at most 10); per finger its score (f32), area and point count (u32) and the
points (u16 x, u16 y); map width and height (u32) and the map bytes. Meta version 1
is 16 bytes (read only by the library).

Records are flat lists of integers in field order (f32 values as their bit
patterns), the same lists that the "fields" files hold:
  header: payload size, meta major, meta minor, engine major, engine minor, build
  SIML:   width, height, 4 main colour bytes, numColors, 32 x (4 bytes, count),
          8 vertical, 8 horizontal, 81 edge bit patterns
  CLBL:   the 16 payload bytes
  REPM:   6 score bit patterns, width, height, numFinger, per finger (score bits,
          area, numPoint, x0, y0, x1, y1, ...), mapWidth, mapHeight, map bytes
          (version 1: the 16 payload bytes)

Usage: pm_chunks.py check DIR [--generate N] [--seed S]
  Every DIR/NAME.siml, NAME.repm or NAME.clbl with a NAME.fields beside it is parsed and
  compared with the fields, then re-written as NAME.py.siml / NAME.py.clbl. With
  --generate, N random records of each kind are written as pyK.siml / .repm / .clbl with
  their .fields. Prints one line per problem and "ok" when there was none.
"""
import os
import random
import struct
import sys

HEADER = struct.Struct(">4sIBBBBI")
SIML_PAYLOAD = 660
CLBL_PAYLOAD = 16
SIML_VERSION = (2, 0, 1, 4, 0x13121700)
CLBL_VERSION = (1, 0, 1, 2, 0x13121700)
REPM_VERSION = (2, 0, 2, 5, 0x13121700)


def parse_header(buf, tag, majors):
    if len(buf) <= HEADER.size:
        raise ValueError("too short")
    t, size, mmaj, mmin, emaj, emin, build = HEADER.unpack_from(buf, 0)
    if t != tag:
        raise ValueError("tag %r" % t)
    if len(buf) - HEADER.size < size:
        raise ValueError("payload beyond the buffer")
    if mmaj not in majors:
        raise ValueError("meta major %d" % mmaj)
    return [size, mmaj, mmin, emaj, emin, build]


def parse_siml(buf):
    header = parse_header(buf, b"SIML", (1, 2))
    body = buf[HEADER.size:]
    if len(body) < SIML_PAYLOAD:
        raise ValueError("short payload")
    width, height = struct.unpack_from(">II", body, 0)
    fields = [width, height] + list(body[8:12])
    (num,) = struct.unpack_from(">I", body, 12)
    if num > 32:
        raise ValueError("numColors %d" % num)
    fields.append(num)
    pos = 16
    for _ in range(32):
        fields += list(body[pos:pos + 4])
        fields.append(struct.unpack_from(">I", body, pos + 4)[0])
        pos += 8
    fields += list(struct.unpack_from(">8I", body, 272))
    fields += list(struct.unpack_from(">8I", body, 304))
    fields += list(struct.unpack_from(">81I", body, 336))
    return header, fields


def write_siml(version, fields):
    out = bytearray(HEADER.pack(b"SIML", SIML_PAYLOAD, *version))
    out += struct.pack(">II", fields[0], fields[1])
    out += bytes(fields[2:6])
    out += struct.pack(">I", fields[6])
    pos = 7
    for _ in range(32):
        out += bytes(fields[pos:pos + 4])
        out += struct.pack(">I", fields[pos + 4])
        pos += 5
    out += struct.pack(">8I", *fields[pos:pos + 8])
    out += struct.pack(">8I", *fields[pos + 8:pos + 16])
    out += struct.pack(">81I", *fields[pos + 16:pos + 97])
    assert len(out) == HEADER.size + SIML_PAYLOAD
    return bytes(out)


def parse_clbl(buf):
    header = parse_header(buf, b"CLBL", (1,))
    body = buf[HEADER.size:]
    if len(body) < CLBL_PAYLOAD:
        raise ValueError("short payload")
    return header, list(body[:CLBL_PAYLOAD])


def write_clbl(version, fields):
    return HEADER.pack(b"CLBL", CLBL_PAYLOAD, *version) + bytes(fields)


def parse_repm(buf):
    header = parse_header(buf, b"REPM", (1, 2))
    body = buf[HEADER.size:HEADER.size + header[0]]
    if header[1] == 1:
        if len(body) < 16:
            raise ValueError("short payload")
        return header, list(body[:16])
    if len(body) < 36:
        raise ValueError("short payload")
    fields = list(struct.unpack_from(">6I", body, 0)) + list(struct.unpack_from(">3I", body, 24))
    count = fields[-1]
    if count > 10:
        raise ValueError("numFinger %d" % count)
    pos = 36
    for _ in range(count):
        if len(body) - pos < 12:
            raise ValueError("finger beyond the payload")
        score, area, points = struct.unpack_from(">3I", body, pos)
        pos += 12
        if len(body) - pos < 4 * points:
            raise ValueError("points beyond the payload")
        fields += [score, area, points] + list(struct.unpack_from(">%dH" % (2 * points), body, pos))
        pos += 4 * points
    if len(body) - pos < 8:
        raise ValueError("map size beyond the payload")
    mw, mh = struct.unpack_from(">2I", body, pos)
    pos += 8
    if len(body) - pos < mw * mh:
        raise ValueError("map beyond the payload")
    fields += [mw, mh] + list(body[pos:pos + mw * mh])
    return header, fields


def write_repm(version, fields):
    if version[0] == 1:
        return HEADER.pack(b"REPM", 16, *version) + bytes(fields)
    out = bytearray(struct.pack(">9I", *fields[:9]))
    pos = 9
    for _ in range(fields[8]):
        score, area, points = fields[pos:pos + 3]
        out += struct.pack(">3I", score, area, points)
        out += struct.pack(">%dH" % (2 * points), *fields[pos + 3:pos + 3 + 2 * points])
        pos += 3 + 2 * points
    mw, mh = fields[pos:pos + 2]
    out += struct.pack(">2I", mw, mh) + bytes(fields[pos + 2:pos + 2 + mw * mh])
    return HEADER.pack(b"REPM", len(out), *version) + bytes(out)


def random_repm(rng):
    bits = lambda v: struct.unpack(">I", struct.pack(">f", v))[0]
    fields = [bits(rng.choice([-1.0, rng.uniform(0, 1)])) for _ in range(6)]
    count = rng.randint(0, 10)
    fields += [rng.randint(1, 200), rng.randint(1, 200), count]
    for _ in range(count):
        points = rng.randint(0, 40)
        fields += [bits(rng.uniform(0, 1)), rng.randint(0, 40000), points]
        fields += [rng.randint(0, 65535) for _ in range(2 * points)]
    mw, mh = rng.choice([(0, 0), (rng.randint(1, 30), rng.randint(1, 30))])
    fields += [mw, mh] + [rng.randint(0, 255) for _ in range(mw * mh)]
    return fields


def random_siml(rng):
    num = rng.randint(1, 32)
    fields = [rng.randint(1, 4000), rng.randint(1, 4000), 0, rng.randint(0, 99), rng.randint(0, 255),
              rng.randint(0, 255), num]
    for i in range(32):
        if i < num:
            fields += [0, rng.randint(0, 99), rng.randint(0, 255), rng.randint(0, 255), rng.randint(1, 1 << 20)]
        else:
            fields += [0, 0, 0, 0, 0]
    fields += [rng.randint(0, 5000) for _ in range(16)]
    fields += [struct.unpack(">I", struct.pack(">f", rng.uniform(0, 1e5)))[0] for _ in range(81)]
    return fields


def random_clbl(rng):
    return [rng.randint(0, 100) for _ in range(6)] + [0] * 10


def check(directory, generate, seed):
    problems = []
    kinds = {".siml": (parse_siml, write_siml), ".clbl": (parse_clbl, write_clbl),
             ".repm": (parse_repm, write_repm)}
    for name in sorted(os.listdir(directory)):
        stem, ext = os.path.splitext(name)
        if ext not in kinds or stem.endswith(".py") or stem.startswith("py"):
            continue
        fields_path = os.path.join(directory, stem + ".fields")
        if not os.path.exists(fields_path):
            continue
        with open(os.path.join(directory, name), "rb") as f:
            buf = f.read()
        with open(fields_path) as f:
            expected = [int(v) for v in f.read().split()]
        parse, write = kinds[ext]
        try:
            header, fields = parse(buf)
        except ValueError as e:
            problems.append("%s: %s" % (name, e))
            continue
        if header + fields != expected:
            problems.append("%s: fields differ" % name)
        with open(os.path.join(directory, stem + ".py" + ext), "wb") as f:
            f.write(write(header[1:], fields))
    rng = random.Random(seed)
    for k in range(generate):
        for ext, make, write, version in ((".siml", random_siml, write_siml, SIML_VERSION),
                                          (".clbl", random_clbl, write_clbl, CLBL_VERSION),
                                          (".repm", random_repm, write_repm, REPM_VERSION)):
            fields = make(rng)
            chunk = write(version, fields)
            payload = len(chunk) - HEADER.size
            with open(os.path.join(directory, "py%d%s" % (k, ext)), "wb") as f:
                f.write(chunk)
            with open(os.path.join(directory, "py%d%s.fields" % (k, ext)), "w") as f:
                f.write(" ".join(str(v) for v in [payload, *version] + fields))
    for p in problems:
        print(p)
    if not problems:
        print("ok")
    return 1 if problems else 0


def main(argv):
    if len(argv) < 3 or argv[1] != "check":
        print(__doc__)
        return 2
    generate = 0
    seed = 1
    args = argv[3:]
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
