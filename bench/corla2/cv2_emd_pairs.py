"""Times cv2.EMD on the palette pairs that corla2_idc_bench's Emd/Cemd/Scemd use
(same generator, area-balanced weights, cost isqrt(8 x squared Lab step) as a
DIST_USER cost matrix), and prints microseconds per pair.

usage: /usr/bin/python3 cv2_emd_pairs.py
"""
import math
import time

import cv2
import numpy as np

PAIRS = 64


class Lcg:
    def __init__(self, seed):
        self.x = seed

    def next(self, bound):
        self.x = (1103515245 * self.x + 12345) & 0x7FFFFFFF
        return (self.x >> 8) % bound


def palette(rng):
    left = 160 * 120
    entries = []
    for k in range(32):
        l, a, b = rng.next(100), 64 + rng.next(128), 64 + rng.next(128)
        w = left if k == 31 else min(left, 1 + rng.next(1200))
        left -= w
        entries.append((l, a, b, w))
    return entries


def problem(p, q):
    cost = np.array([[math.isqrt(8 * ((x[0] - y[0]) ** 2 + (x[1] - y[1]) ** 2 + (x[2] - y[2]) ** 2)) for y in q]
                     for x in p], dtype=np.float32)
    s1 = np.array([x[3] for x in p], dtype=np.float32).reshape(-1, 1)
    s2 = np.array([y[3] for y in q], dtype=np.float32).reshape(-1, 1)
    return s1, s2, cost


rng = Lcg(2026)
palettes = [palette(rng) for _ in range(2 * PAIRS)]
problems = [problem(palettes[2 * k], palettes[2 * k + 1]) for k in range(PAIRS)]
best = None
for _ in range(5):
    start = time.perf_counter()
    for s1, s2, cost in problems:
        cv2.EMD(s1, s2, cv2.DIST_USER, cost)
    elapsed = (time.perf_counter() - start) / PAIRS
    best = elapsed if best is None else min(best, elapsed)
print("cv2.EMD: %.1f us per pair (32 x 32 colours, best of 5 passes over %d pairs)" % (best * 1e6, PAIRS))
