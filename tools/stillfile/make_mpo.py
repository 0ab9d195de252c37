#!/usr/bin/python3
"""Writes a multi-picture file laid out after CIPA DC-007, big-endian ("MM") MPF.

usage: make_mpo.py <source picture> <output.mpo> <exif donor JPEG or ->

Images, in file order:
  1  primary (0x030000, representative, dependent parent) with dependents 2 and 3
  2  VGA-class large thumbnail (0x010001, dependent child)
  3  large thumbnail, the screen-nail (0x010002, dependent child)
  4  disparity image (0x020002)
  5  disparity image (0x020002)
The first image carries the donor's Exif APP1 (when one is given) right after its SOI,
then its MPF APP2 (MP Index IFD and MP Individual IFD); every later image has an MPF
APP2 with only its MP Individual IFD. Entry offsets count from the first APP2's TIFF
header.
"""
import io
import struct
import sys

from PIL import Image


def jpeg_bytes(im, quality=85):
    buf = io.BytesIO()
    im.save(buf, format="JPEG", quality=quality)
    return buf.getvalue()


def strip_app_segments(jpeg):
    """Returns the JPEG without its SOI and without APP0..APP15 segments."""
    assert jpeg[:2] == b"\xff\xd8"
    pos = 2
    while jpeg[pos] == 0xFF and 0xE0 <= jpeg[pos + 1] <= 0xEF:
        length = struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        pos += 2 + length
    return jpeg[pos:]


def exif_app1(donor):
    data = open(donor, "rb").read()
    pos = 2
    while data[pos] == 0xFF and 0xE0 <= data[pos + 1] <= 0xEF:
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if data[pos + 1] == 0xE1 and data[pos + 4:pos + 10] == b"Exif\0\0":
            return data[pos:pos + 2 + length]
        pos += 2 + length
    raise SystemExit("no Exif APP1 in " + donor)


def ifd(entries, next_offset, ifd_offset):
    """entries: (tag, type, count, value bytes). Long values follow the IFD."""
    head = struct.pack(">H", len(entries))
    values = b""
    value_base = ifd_offset + 2 + 12 * len(entries) + 4
    body = b""
    for tag, typ, count, value in entries:
        if len(value) <= 4:
            body += struct.pack(">HHI", tag, typ, count) + value.ljust(4, b"\0")
        else:
            body += struct.pack(">HHII", tag, typ, count, value_base + len(values))
            values += value + (b"\0" if len(value) % 2 else b"")
    return head + body + struct.pack(">I", next_offset) + values


def individual_entries(number):
    return [(0xB000, 7, 4, b"0100"), (0xB101, 4, 1, struct.pack(">I", number))]


def app2(payload):
    return b"\xff\xe2" + struct.pack(">H", 2 + len(payload)) + payload


def first_app2(table):
    index_entries = [(0xB000, 7, 4, b"0100"), (0xB001, 4, 1, struct.pack(">I", len(table))),
                     (0xB002, 7, 16 * len(table), b"".join(table))]
    index_size = len(ifd(index_entries, 0, 8))
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8)
    tiff += ifd(index_entries, 8 + index_size, 8)
    tiff += ifd(individual_entries(1), 0, 8 + index_size)
    return app2(b"MPF\0" + tiff)


def later_app2(number):
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + ifd(individual_entries(number), 0, 8)
    return app2(b"MPF\0" + tiff)


def entry(attribute, size, offset, dep1=0, dep2=0):
    return struct.pack(">IIIHH", attribute, size, offset, dep1, dep2)


def main():
    source, output, donor = sys.argv[1:4]
    base = Image.open(source).convert("RGB").resize((320, 213))
    pictures = [base, base.resize((160, 106)), base.resize((240, 160)),
                base.transpose(Image.FLIP_LEFT_RIGHT), base.rotate(2)]
    bodies = [strip_app_segments(jpeg_bytes(p)) for p in pictures]
    app1 = exif_app1(donor) if donor != "-" else b""
    later = [b"\xff\xd8" + later_app2(i + 1) + bodies[i] for i in range(1, len(bodies))]
    attributes = [0x80000000 | 0x20000000 | 0x030000, 0x40000000 | 0x010001, 0x40000000 | 0x010002,
                  0x020002, 0x020002]
    dependents = [(2, 3), (0, 0), (0, 0), (0, 0), (0, 0)]
    # The first image's size depends only on the table's length, not on its values.
    placeholder = [entry(0, 0, 0)] * len(pictures)
    first_size = 2 + len(app1) + len(first_app2(placeholder)) + len(bodies[0])
    app2_tiff = 2 + len(app1) + 8
    table, offset = [], first_size
    for i, attribute in enumerate(attributes):
        if i == 0:
            table.append(entry(attribute, first_size, 0, *dependents[0]))
        else:
            table.append(entry(attribute, len(later[i - 1]), offset - app2_tiff, *dependents[i]))
            offset += len(later[i - 1])
    first = b"\xff\xd8" + app1 + first_app2(table) + bodies[0]
    assert len(first) == first_size
    with open(output, "wb") as f:
        f.write(first + b"".join(later))


if __name__ == "__main__":
    main()
