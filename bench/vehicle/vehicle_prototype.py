#!/usr/bin/python3
"""The vehicle recogniser as a numpy prototype, the peer of vehicle_bench's
BM_PushAndResult: per 16 Hz sample, gravity split, magnitudes and the 270 features over
the windows (rfft / N with the Hann weights, bands, pair values), then 849 terms of the
full-size synthetic list. Prints the CPU seconds per sample.
Usage: vehicle_prototype.py [samples]"""
import sys
import time

import numpy as np

rng = np.random.default_rng(849)
hist = np.repeat(np.arange(1, 10), [226, 170, 112, 83, 42, 47, 18, 1, 1])
rng.shuffle(hist)
kernels = [(rng.choice(275, size=s, replace=False), rng.random(s) - 0.5, 0.5 + 4 * rng.random(), rng.random() - 0.5,
            j) for s, j in zip(hist, np.repeat(np.arange(6), [131, 138, 116, 127, 88, 100]))]
polys = [(int(rng.integers(275)), 1 + t % 3, 0.1 * (rng.random() - 0.5), j)
         for j, n in enumerate([41, 43, 16, 21, 9, 19]) for t in range(n)]
L1, L2, N = 63, 127, 128
w = 0.5 - 0.5 * np.cos(2 * (np.arange(N) + 1) * 3.1415926 / N)
bands = [(b, 1) for b in range(1, 5)] + [(5 + 2 * e, 2) for e in range(4)] + [(13 + 4 * e, 4) for e in range(4)] + \
        [(29 + 8 * e, 8) for e in range(4)]
iu, iu1 = np.triu_indices(9), np.triu_indices(9, 1)


def step(raw, gvh, vaj, pos_inputs):
    g = raw[-L2:].mean(axis=0)
    a = raw[-1 - L1]
    gn, an = np.linalg.norm(g), np.linalg.norm(a)
    cos = g @ a / (gn * an) if gn > 0 and an > 0 else 0.0
    gvh = np.vstack([gvh[1:], np.concatenate([g, a, a - cos * g])])
    rec = np.empty(9)
    for k in range(3):
        rec[k] = np.linalg.norm(gvh[:, 3 * k: 3 * k + 3].mean(axis=0))
        rec[3 + k] = np.linalg.norm(gvh[63, 3 * k: 3 * k + 3])
        rec[6 + k] = np.linalg.norm(gvh[63, 3 * k: 3 * k + 3] - gvh[62, 3 * k: 3 * k + 3])
    vaj = np.vstack([vaj[1:], rec])
    f = np.zeros(275)
    spec = np.abs(np.fft.rfft((vaj - vaj.mean(axis=0)) * w[:, None], axis=0) / N)[1:]  # bins 1 .. 64
    for c in range(9):
        s = spec[:, c]
        blk = f[21 * c: 21 * c + 21]
        for e, (lo, width) in enumerate(bands):
            blk[e] = s[lo - 1: lo - 1 + width].mean()
        blk[16], blk[17] = vaj[:, c].mean(), s.std()
        blk[18] = np.sum(s * np.arange(H := 64)) / s.sum() if s.sum() > 0 else 0
        blk[19], blk[20] = vaj[:, c].min(), vaj[:, c].max()
    P = np.sqrt((vaj ** 2).T @ (vaj ** 2) / N)
    f[189:234] = P[iu]
    d = np.diag(P)
    f[234:270] = (P ** 2 / np.outer(d, d))[iu1]
    f[270:] = pos_inputs
    y = np.array([-1.0, 0, 1, 2, 3, 4])
    for idx, c, width, a_, j in kernels:
        y[j] += a_ * np.exp(-np.sum((f[idx] - c) ** 2) / width)
    for i, p, a_, j in polys:
        y[j] += a_ * f[i] ** p
    return gvh, vaj, 1 / (1 + np.exp(-(2 * y - 1)))


np.seterr(all="ignore")  # degenerate windows divide by zero as the C++ code guards
samples = int(sys.argv[1]) if len(sys.argv) > 1 else 400
raw = rng.normal(size=(samples + L2, 3)) + [0, 0, 9.8]
gvh, vaj = np.zeros((L2, 9)), np.zeros((N, 9))
start = time.process_time()
for t in range(samples):
    gvh, vaj, out = step(raw[t: t + L2 + 1], gvh, vaj, np.full(5, 0.2))
cpu = (time.process_time() - start) / samples
print(f"numpy prototype: {cpu * 1e6:.0f} us CPU per sample ({samples} samples)")
