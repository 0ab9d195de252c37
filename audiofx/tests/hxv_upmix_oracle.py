#!/usr/bin/python3
"""A numpy float32 transcription of hxv's matrix upmix, written from its description
(not from the C++), compared with the block's output.

usage: hxv_upmix_oracle.py DIR   (DIR holds case_N_in.raw, case_N_out.raw and
case_N.txt = rate index; raw files are little-endian int32, 2 and 6 channels)
Prints the largest difference of any output word in units of 2^-31 and the share of
words that are identical.
"""
import glob
import math
import sys

import numpy as np

f = np.float32
ROWS = {
    0: dict(rate=44100, delay=440, p=[1.959707, -0.9605029, -1.9601049, 0.9800525, 0.9800525],
            q=[1.4594531, -0.4750095, 0, -0.2624952, 0.2624952],
            r=[1.9838811, -0.98401, 6.44e-05, 3.22e-05, 3.22e-05],
            s=[0.0075301, 0.9924699], t=[0.0001296, 0.9998704], u=[0.0150035, 0.9849966]),
    1: dict(rate=48000, delay=480, p=[1.96298, -0.963653, -1.9633166, 0.9816583, 0.9816583],
            q=[1.4961691, -0.5095255, 0, -0.2452373, 0.2452373],
            r=[1.9851905, -0.9852995, 5.44e-05, 2.72e-05, 2.72e-05],
            s=[0.0069204, 0.9930796], t=[0.000119, 0.999881], u=[0.0137929, 0.9862071]),
}
M = [[0.7071068, 0, 0.5, 0.5, 0, 0.7071068, 0.7071068, -0.7071068],
     [0.2928932, 0, -0.5, 0, 0, 0, -0.7071068, 0.2071068],
     [0, 0, 0, 0.5, 0, -0.2928932, 0.2071068, -0.7071068],
     [-0.3535534, -0.3535534, 0.2071068, 0.2071068, -0.3535534, -0.3535534, -0.2071068, 0.2071068],
     [0.3535534, -0.3535534, 0, 0, -0.3535534, 0.3535534, 0, 0]]
M = [[f(v) for v in row] for row in M]


class Biquad:
    def __init__(self, k):
        self.k = [f(v) for v in k]
        self.x1 = self.x2 = self.y1 = self.y2 = f(0)

    def __call__(self, x):
        k = self.k
        y = k[0] * self.y1 + k[1] * self.y2 + k[2] * self.x1 + k[3] * self.x2 + k[4] * x
        self.x2, self.x1, self.y2, self.y1 = self.x1, x, self.y1, y
        return y


def q31(v):
    s = np.float32(v) * f(2147483648.0)
    if s != s:
        return 0
    if s >= f(2147483648.0):
        return 2147483647
    if s <= f(-2147483648.0):
        return -2147483648
    return int(s)


def upmix(rate_index, frames):
    row = ROWS[rate_index]
    S, T, U = ([f(v) for v in row[k]] for k in "stu")
    P = [Biquad(row["p"]), Biquad(row["p"])]
    Q = [Biquad(row["q"]), Biquad(row["q"])]
    LF = Biquad(row["r"])
    t = f(math.tan(314.15927 / row["rate"]))  # float32 of the shelf's tangent
    t = np.tan(f(314.15927) / f(row["rate"]))
    c = f(1.3335215) * t
    d = f(1.0) / ((f(1.0) + c) * (f(1.0) + c))
    shelf_k = [f(2.0) * d * (f(1.0) - f(1.7782794) * t * t), -d * (f(1.0) - c) * (f(1.0) - c),
               f(2.0) * d * (t * t - f(1.0)), d * (f(1.0) - t) * (f(1.0) - t), d * (f(1.0) + t) * (f(1.0) + t)]
    shelf = [Biquad(shelf_k), Biquad(shelf_k)]
    ring = [f(0)] * 4096
    ring_len = 2 * row["delay"]
    w = 0
    m = list(M[0])
    g = [f(0)] * 5
    env_t = [f(0)] * 4
    env_1 = [f(0)] * 3
    fast = [f(0)] * 5
    slow = [f(0)] * 5
    e = f(0.00039763513)
    half = f(0.70710677)
    scale = f(4.656612873077393e-10)
    out = np.zeros((len(frames), 6), dtype=np.int64)
    for base in range(0, len(frames), 8):
        # before
        x, lr, cs = slow[0], fast[0], fast[1]
        n = np.sqrt(lr * lr + cs * cs)
        if x >= f(0.6):
            el, er = f(1.2500001) * x - f(0.25000012), f(1.0)
        elif x >= f(0):
            el, er = f(0.8333333) * x, f(1.6666666) * x
        elif x >= f(-0.6):
            el, er = f(-1.6666666) * x, f(-0.8333333) * x
        else:
            el, er = f(1.0), f(-1.2500001) * x - f(0.25000012)
        l = f(1) - el * n
        h = f(1) - er * n
        g[0] = f(0.2) * l
        g[1] = f(0.2) * h
        p = f(1) / (f(2) - abs(slow[2]))
        if slow[2] > 0:
            p = f(1) - p
        g[2] = f(1.4) * p * l
        q = f(1) / (f(2) - abs(slow[3]))
        if slow[3] > 0:
            q = f(1) - q
        g[3] = f(1.4) * q * h
        g4 = f(1)
        if cs < 0 and (abs(lr) > f(0.5) or abs(cs) > f(0.5)):
            if cs < f(-0.8):
                g4 = f(0)
            elif cs < f(-0.65):
                g4 = f(4.733332) * cs + f(3.0766659) + f(0.71)
            elif cs < f(-0.5):
                g4 = f(1.9333338) * cs + f(0.9666669) + f(1)
        g[4] = g4
        for quad in (0, 4):
            idx = range(base + quad, base + quad + 4)
            L = [f(frames[i, 0]) * scale * half for i in idx]
            R = [f(frames[i, 1]) * scale * half for i in idx]
            A = [m[0] * L[i] + m[1] * R[i] for i in range(4)]
            D = [m[2] * L[i] + m[3] * R[i] for i in range(4)]
            B = [m[4] * L[i] + m[5] * R[i] for i in range(4)]
            C = [m[6] * L[i] + m[7] * R[i] for i in range(4)]
            lf = [LF(f(0.15) * (L[i] + R[i])) for i in range(4)]
            for i, fr in enumerate(idx):
                out[fr] = [q31(A[i] * g[4]), q31(B[i] * g[4]), q31(ring[w + 2 * i] * f(2.5)),
                           q31(ring[w + 2 * i + 1] * f(2.5)), q31(D[i]), q31(lf[i])]
            for i in range(4):
                ring[w + 2 * i] = C[i] * g[0] + A[i] * g[2]
                ring[w + 2 * i + 1] = C[i] * g[1] - B[i] * g[3]
            start = w
            w += 8
            if w >= ring_len:
                w = 0
            for i in range(4):
                ring[start + 2 * i] = shelf[0](ring[start + 2 * i])
                ring[start + 2 * i + 1] = shelf[1](ring[start + 2 * i + 1])
            for i in range(4):
                env_1 = [S[1] * env_1[0] + S[0] * abs(A[i]), S[1] * env_1[1] + S[0] * abs(B[i]),
                         S[1] * env_1[2] + S[0] * abs(C[i])]
                lp = Q[0](P[0](L[i]))
                rp = Q[1](P[1](R[i]))
                u = [abs(lp), abs(rp), abs((lp + rp) * half), abs((lp - rp) * half)]
                env_t = [S[1] * env_t[k] + S[0] * u[k] for k in range(4)]
        # after
        tt, o = env_t, env_1
        r = [(tt[0] - tt[1]) / (max(tt[0], tt[1]) + e), (tt[2] - tt[3]) / (max(tt[2], tt[3]) + e),
             (o[0] - o[2]) / (max(o[0], o[2]) + e), (o[1] - o[2]) / (max(o[1], o[2]) + e),
             (o[0] - o[1]) / (max(o[0], o[1]) + e)]
        slow = [T[1] * slow[k] + T[0] * r[k] for k in range(5)]
        front = abs(r[0]) > f(0.495) or abs(r[1]) > f(0.495)
        sides = abs(r[2]) > f(0.495) or abs(r[3]) > f(0.495)
        bal = abs(r[4]) > f(0.495)
        raw = [front, front, sides, sides, bal]
        fast = [U[1] * fast[k] + U[0] * (r[k] if raw[k] else slow[k]) for k in range(5)]
        lr, cs = fast[0], fast[1]
        m1 = M[1] if lr >= 0 else M[2]
        m2 = M[3] if cs >= 0 else M[4]
        m = [M[0][k] + lr * m1[k] + cs * m2[k] for k in range(8)]
    return out


def main():
    worst = 0
    same = total = 0
    np.seterr(all="ignore")
    for txt in sorted(glob.glob(sys.argv[1] + "/case_*.txt")):
        stem = txt[:-4]
        rate_index = int(open(txt).read())
        frames = np.fromfile(stem + "_in.raw", dtype="<i4").reshape(-1, 2)
        ours = np.fromfile(stem + "_out.raw", dtype="<i4").reshape(-1, 6).astype(np.int64)
        ref = upmix(rate_index, frames)
        diff = np.abs(ours - ref)
        worst = max(worst, int(diff.max()))
        same += int(np.sum(diff == 0))
        total += diff.size
    print(worst, same / total)


if __name__ == "__main__":
    main()
