#!/usr/bin/python3
"""Writes a kvmf box file from a JSON description of its boxes.

Independent of the C++ reader and test writer: every box and element is laid out
here with the struct module from the file format alone, big-endian, and the face
data blocks are little-endian KFM entries (version 0x103) built here too.

Usage: kvmf_write.py description.json out.kvmf
"""
import json
import struct
import sys

BE = ">"


def box_header(total, fourcc, clsid, parent):
    return struct.pack(">I4sII", total, fourcc.encode(), clsid, parent)


def base(header_size, data_type, count, element_size):
    return struct.pack(">HHIII", header_size, 0x0100, data_type, count, element_size)


def timeline(b):
    return struct.pack(">IIiII", b.get("rate", 1), b.get("scale", 1), b["offset"], b["start"], b["end"])


def engine():
    return struct.pack(">IHI", 0x11111111, 0x2222, 0x33333333)


def kfm_entries(faces):
    """The entries of one little-endian KFM block of version 0x103 for these faces,
    for the subset of fields the test content uses (box, orientation, attribute
    scores, part points, label and feature bytes)."""
    label = any(f["label"] for f in faces)
    max_attr = max((len(f["attributes"]) for f in faces), default=0)
    max_parts = max((len(f.get("parts", [])) for f in faces), default=0)
    features = [bytes.fromhex(f["feature"]) for f in faces]
    max_data = max((len(x) for x in features), default=0) if label else 0
    flags1 = bytearray(16)
    flags2 = bytearray(16)
    if faces:
        flags1[0] = 0x02
        flags1[1] = 0x08 | (0x40 if label else 0)
        flags2[0] = (0x01 if max_attr else 0) | (0x02 if max_parts else 0) | (0x04 if max_data else 0)
    fixed = (8 + 1 + (16 if label else 0)) if faces else 0
    variable = ((max_attr + 1) * 2 if max_attr else 0) + (max_parts * 9 + 2 if max_parts else 0) + \
        (max_data + 4 if max_data else 0)
    entry_size = fixed + variable
    entries = []
    for f, feature in zip(faces, features):
        x, y, w, h = f["box"]
        e = struct.pack("<II", ((x << 16) | (y & 0xFFFFFFFF)) & 0xFFFFFFFF,
                        ((w << 16) | (h & 0xFFFFFFFF)) & 0xFFFFFFFF)
        e += bytes([f["orientation"]])
        if label:
            e += f["label"].encode().ljust(16, b"\0")[:16]
        if max_attr:
            e += struct.pack("<H", 2 + 2 * len(f["attributes"]))
            e += b"".join(bytes([a, s]) for a, s in f["attributes"])
        if max_parts:
            parts = f.get("parts", [])
            e += struct.pack("<H", 2 + 9 * len(parts))
            e += b"".join(struct.pack("<BII", i, x, y) for i, x, y in parts)
        if max_data:
            e += struct.pack("<I", 4 + len(feature)) + feature
        entries.append(e.ljust(entry_size, b"\0"))
    return entries, entry_size, fixed, bytes(flags1), bytes(flags2)


def write_box(b):
    kind = b["kind"]
    if kind == "raw":
        return bytes.fromhex(b["hex"])
    if kind == "VERS":
        return box_header(18 + b["extra"], "VERS", 0, 0) + struct.pack(">H", b["version"]) + bytes(b["extra"])
    if kind == "MAIN":
        data = base(60, 0, 0, 0) + struct.pack(">HHIIIQ", b["width"], b["height"], b["a"], b["b"], b["c"],
                                               0x0102030405060708) + bytes(range(20))
        return box_header(16 + len(data), "MAIN", b["clsid"], 0) + data
    if kind == "unknown":
        data = bytes((i * 7) & 0xFF for i in range(b["bytes"]))
        return struct.pack(">IIII", 16 + len(data), b["type"], b["clsid"], 0) + data
    elements = b["elements"]
    if kind == "FACE":
        entries, entry_size, fixed, flags1, flags2 = kfm_entries(elements)
        element_size = b["dataOffset"] + entry_size
        data = base(92, b["dataType"], len(elements), element_size) + timeline(b)
        data += b"KFP_4670810".ljust(16, b"\0") + struct.pack(">I", 0x44444444)
        data += struct.pack(">H", b["dataOffset"]) + flags1 + flags2 + struct.pack(">H", 12 + fixed)
        for f, entry in zip(elements, entries):
            data += struct.pack(">III", f["id"], f["parent"], f["position"])
            data += bytes(b["dataOffset"] - 12) + entry
        return box_header(16 + len(data), "FACE", b["clsid"], b["parent"]) + data
    if kind == "PERS":
        size = b["elementSize"]
        data = base(28, b["dataType"], len(elements), size) + engine() + struct.pack(">H", 0x5555)
        for p in elements:
            data += struct.pack(">II", p["id"], p["parent"]) + bytes.fromhex(p["bytes"])
            data += struct.pack(">I", p["value"]) + bytes(size - 140)
        return box_header(16 + len(data), "PERS", b["clsid"], b["parent"]) + data
    if kind == "GIMG":
        data = base(46, b["dataType"], len(elements), 0) + timeline(b) + engine()
        for im in elements:
            pixels = bytes.fromhex(im["data"])
            data += struct.pack(">IIIIIIB", im["id"], im["parent"], im["position"], im["value1"],
                                im["value2"], len(pixels), im["value3"]) + pixels
        return box_header(16 + len(data), "GIMG", b["clsid"], b["parent"]) + data
    if kind == "GINT":
        data = base(46, b["dataType"], len(elements), 17) + timeline(b) + engine()
        for iv in elements:
            data += struct.pack(">IIIIB", iv["id"], iv["parent"], iv["start"], iv["length"], iv["flags"])
        return box_header(16 + len(data), "GINT", b["clsid"], b["parent"]) + data
    if kind == "GVEC":
        size = b["elementSize"]
        data = base(46, b["vectorType"], len(elements), size) + timeline(b) + engine()
        for v in elements:
            data += struct.pack(">III", v["id"], v["parent"], v["position"])
            data += bytes.fromhex(v["payload"]).ljust(size - 12, b"\0")
        return box_header(16 + len(data), "GVEC", b["clsid"], b["parent"]) + data
    raise ValueError("unknown box kind " + kind)


def element_keys(b):
    """(id, parent, offset from the data start) of every stored element of a box."""
    kind = b["kind"]
    keys = []
    offset = 0
    if kind == "FACE":
        size = b["dataOffset"] + kfm_entries(b["elements"])[1]
    elif kind == "PERS":
        size = b["elementSize"]
    elif kind == "GINT":
        size = 17
    elif kind == "GVEC":
        size = b["elementSize"]
    for e in b["elements"]:
        keys.append((e["id"], e["parent"], offset))
        offset += 25 + len(bytes.fromhex(e["data"])) if kind == "GIMG" else size
    return keys


def leaf_index(info, kinds, relative, at):
    blocks = b""
    for kind in (1, 2, 4):
        if not kinds & kind:
            continue
        records = list(info["elements"])
        if kind == 1:
            records.sort(key=lambda r: r[0])  # stable: equal keys keep file order
        if kind == 2:
            records.sort(key=lambda r: r[1])
        blocks += base(16, kind, len(records), 12)
        for r in records:
            key = r[0] if kind == 1 else (r[1] if kind == 2 else 0)
            blocks += struct.pack(">III", key, r[2], 0xCAFEBABE)
    target = (info["offset"] - at) & 0xFFFFFFFFFFFFFFFF if relative else info["offset"]
    head = base(28, kinds, 0, 0) + struct.pack(">IQ", 1 if relative else 0, target)
    return box_header(44 + len(blocks), "LIND", 0, 0) + head + blocks


def root_index(infos, kinds):
    data = base(36, kinds, 0, 0) + struct.pack(">IIiII", 1, 1, 0, 0xFFFFFFFF, 0)
    if kinds & 1:
        data += base(16, 1, len(infos), 20)
        for i in infos:
            data += struct.pack(">IQQ", i["clsid"], i["offset"], i["leaf"])
    for kind, field in ((2, "start"), (4, "end")):
        if kinds & kind:
            data += base(16, kind, len(infos), 28)
            for i in sorted(infos, key=lambda i: i[field]):
                data += struct.pack(">IIIQQ", i[field], 0, i["clsid"], i["offset"], i["leaf"])
    return box_header(16 + len(data), "RIND", 0, 0) + data


def main(description, out):
    boxes = json.load(open(description))
    data = b""
    infos = []
    main_offset, rind_offset = 0, 0xFFFFFFFFFFFFFFFF
    for b in boxes:
        at = len(data)
        kind = b["kind"]
        if kind == "LIND":
            info = infos[b["box"]]
            info["leaf"] = at
            data += leaf_index(info, b["kinds"], b["relative"], at)
        elif kind == "RIND":
            rind_offset = at
            data += root_index(infos, b["kinds"])
        elif kind == "TOFS":
            data += box_header(48, "TOFS", 0, 0) + base(16, 0, 0, 0) + struct.pack(">QQ", main_offset, rind_offset)
        else:
            if kind == "MAIN":
                main_offset = at
            if kind in ("FACE", "PERS", "GIMG", "GINT", "GVEC"):
                infos.append({"clsid": b["clsid"], "offset": at, "start": b.get("start", 0),
                              "end": b.get("end", 0), "elements": element_keys(b),
                              "leaf": 0xFFFFFFFFFFFFFFFF})
            data += write_box(b)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
