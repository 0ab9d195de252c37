#!/usr/bin/python3
"""Independent KFM block decoder: prints the header and every face as key=value lines.

Written from the block layout alone (struct module), so that a misreading of the
layout is not shared with the C++ reader.
"""
import struct
import sys

FIXED = [  # (flag byte, bit, size, name)
    (0, 0x02, 8, "box"), (0, 0x08, 4, "auxWord"), (0, 0x10, 4, "flags"), (0, 0x20, 1, "auxByte"),
    (0, 0x40, 8, "points12"), (0, 0x80, 8, "points34"), (1, 0x01, 3, "codes"), (1, 0x02, 1, "class"),
    (1, 0x04, 16, "auxValues"), (1, 0x08, 1, "orientation"), (1, 0x10, 12, "angles"),
    (1, 0x20, 2, "attributes"), (1, 0x40, 16, "label"),
]


def main(path):
    data = open(path, "rb").read()
    e = ">" if data[0:2] == b"MM" else "<"
    header_size, version = struct.unpack_from(e + "HH", data, 2)
    picture, = struct.unpack_from(e + "I", data, 26)
    f1 = data[32:48]
    count, entry_size = struct.unpack_from(e + "HH", data, 48)
    f2 = data[76:92] if version >= 0x102 else bytes(16)
    print("version=%d headerSize=%d width=%d height=%d faces=%d entrySize=%d engine=%s" % (
        version, header_size, picture >> 16, picture & 0xFFFF, count, entry_size,
        data[52:68].split(b"\0")[0].decode()))
    for i in range(count):
        entry = data[header_size + i * entry_size: header_size + (i + 1) * entry_size]
        pos = 0
        out = []
        for byte, bit, size, name in FIXED:
            if not f1[byte] & bit:
                continue
            field = entry[pos:pos + size]
            if name == "box":
                a, b = struct.unpack(e + "II", field)
                out.append("box=%d,%d,%d,%d" % (a >> 16, a & 0xFFFF, b >> 16, b & 0xFFFF))
            elif name in ("points12", "points34"):
                vals = []
                for v in struct.unpack(e + "II", field):
                    vals += [-1, -1] if v == 0xFFFFFFFF else [v >> 16, v & 0xFFFF]
                out.append("%s=%s" % (name, ",".join(map(str, vals))))
            elif name == "codes":
                out.append("codes=%d,%d,%d" % ((field[0] >> 5) & 3, (field[1] >> 5) & 3,
                                              {0: 0, 0x10: 1, 0x20: 2, 0x40: 3}.get(field[2] & 0x70, 4)))
            elif name == "class":
                out.append("class=%d,%d" % (field[0] >> 7, field[0] & 0x0F))
            elif name == "auxValues":
                out.append("auxValues=%s" % ",".join("%d" % v for v in struct.unpack(e + "IIII", field)))
            elif name == "orientation":
                out.append("orientation=%d" % field[0])
            elif name == "angles":
                out.append("angles=%s" % ",".join("%08x" % v for v in struct.unpack(e + "III", field)))
            elif name == "attributes":
                out.append("ages=%d,%d" % (field[1], field[0]))
            elif name == "label":
                out.append("label=%s" % field.split(b"\0")[0].decode())
            pos += size
        if f2[0] & 0x01:
            n, = struct.unpack_from(e + "H", entry, pos)
            items = entry[pos + 2:pos + n]
            out.append("scores=%s" % ",".join("%d:%d" % (items[k], items[k + 1]) for k in range(0, len(items), 2)))
            pos += n
        if f2[0] & 0x02:
            n, = struct.unpack_from(e + "H", entry, pos)
            pts = []
            for k in range((n - 2) // 9):
                pid, x, y = struct.unpack_from(e + "Bff", entry, pos + 2 + 9 * k)
                pts.append("%d:%g:%g" % (pid, x, y))
            out.append("parts=%s" % ",".join(pts))
            pos += n
        if f2[0] & 0x04:
            n, = struct.unpack_from(e + "I", entry, pos)
            out.append("data=%s" % entry[pos + 4:pos + n].hex())
            pos += n
        print("face%d %s" % (i, " ".join(out)))


if __name__ == "__main__":
    main(sys.argv[1])
