#!/usr/bin/python3
"""Independent evaluator of the vehicle classifier from the model text format.
Usage: vehicle_model.py <model.txt> <records>; the records hold 'in', 'y' and 'out' lines
(hex floats) from vehicle_oracle_test.cc. Exit 1 on a mismatch."""
import math
import os
import sys

import numpy as np

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
path = sys.argv[1] if os.path.isabs(sys.argv[1]) else os.path.join(root, sys.argv[1])
bias, terms = {}, []
with open(path) as f:
    for line in f:
        p = line.split("#")[0].split()
        if not p or p[0] in ("table",) or not p[0].isalpha():
            continue
        if p[0] == "bias":
            bias[int(p[1])] = float(p[2])
        elif p[0] == "kernel":
            pairs = [q.split(":") for q in p[4:]]
            terms.append((int(p[1]), "k", float(p[2]), float(p[3]),
                          np.array([int(a) for a, _ in pairs]), np.array([float(c) for _, c in pairs])))
        else:
            terms.append((int(p[1]), {"linear": 1, "square": 2, "cube": 3}[p[0]], float(p[2]), int(p[3])))

recs = {}
with open(sys.argv[2]) as f:
    for line in f:
        p = line.split()
        recs.setdefault(p[0], []).append(np.array([float.fromhex(v) for v in p[1:]]))

failures = []
for x, y_got, out_got in zip(recs["in"], recs["y"], recs["out"]):
    y = np.array([bias[j] for j in range(6)])
    for t in terms:
        if t[1] == "k":
            _, _, a, w, idx, c = t
            y[t[0]] += a * math.exp(-np.sum((x[idx] - c) ** 2) / w)
        else:
            j, power, a, i = t
            y[j] += a * x[i] ** power
    out = []
    for v in y:
        s = np.float32(v)
        z = np.float32(-(np.float32(s + s) - np.float32(1)))
        with np.errstate(over="ignore"):
            out.append(np.float32(1.0 / (1.0 + np.exp(np.float64(z)))))
    if not np.allclose(y_got, y, rtol=1e-9, atol=1e-9):
        failures.append(f"raw sums: got {y_got} want {y}")
    if not np.allclose(out_got, out, rtol=0, atol=1e-6):
        failures.append(f"scores: got {out_got} want {out}")
for f in failures[:10]:
    print(f)
sys.exit(1 if failures else 0)
