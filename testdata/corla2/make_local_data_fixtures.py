"""Writes the local-data fixtures of the clustering tests field by field from the
layout (little-endian writer), independently of the library's own writer.

usage: /usr/bin/python3 make_local_data_fixtures.py  (run from the top of the tree)
"""
import struct


def header(total):
    h = bytearray(52)
    h[0] = 1  # little-endian writer
    h[1] = 1  # time-event data
    struct.pack_into("<I", h, 4, total)
    h[8:8 + 9] = b"corla-tec"
    h[20:20 + 15] = b"2.4.11303.11400"
    h[36:36 + 15] = b"2.2.11210.11200"
    return bytes(h)


def blob(clustering, localdata, layers, contents):
    params = bytes([clustering, localdata]) + struct.pack("<I", len(layers))
    for merge, split, clusters, leaves, threshold in layers:
        params += struct.pack("<IIIIf", merge, split, clusters, leaves, threshold)
    body = struct.pack("<I", len(contents)) + b"".join(struct.pack("<II", i, t) for i, t in contents)
    return header(52 + len(params) + len(body)) + params + body


corpus = "corla2/fuzz/corpus/corla2_local_data_fuzz/"
one = blob(1, 1, [(60, 3600, 0, 0, 2.5)], [(7, 1000), (9, 1500)])
assert len(one) == 98
for path in ("testdata/corla2/one_layer_two_contents.bin", corpus + "one_layer_two_contents"):
    open(path, "wb").write(one)
open(corpus + "two_layers_five_contents", "wb").write(
    blob(0, 0, [(0, 7200, 3, 5, 2.0), (0, 600, 0, 3, 1.5)],
         [(1, 100), (2, 105), (3, 9000), (4, 9010), (5, 20000)]))
open(corpus + "incremental_unsorted", "wb").write(
    blob(1, 0, [(10, 1000, 2, 4, 0.0)], [(9, 500), (8, 10), (7, 5000), (6, 20)]))
