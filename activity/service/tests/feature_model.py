#!/usr/bin/python3
"""Independent numpy model of the acceleration features. Reads the records written by
feature_oracle_test.cc: 'cfg B mask', 'acc x y z' per sample, then 'feat t v0..v269' for
the samples whose features were kept, and compares (exit 1 on a mismatch)."""
import sys

import numpy as np

f32 = np.float32


def read(path):
    recs = {}
    with open(path) as f:
        for line in f:
            p = line.split()
            recs.setdefault(p[0], []).append([float.fromhex(v) for v in p[1:]])
    return recs


def model(acc, B, mask):
    bit0, mode, bit3, bit4, bit5, bit6 = mask % 2, (mask // 2) % 4, (mask // 8) % 2, (mask // 16) % 2, \
        (mask // 32) % 2, (mask // 64) % 2
    L1, L2, N = B // 4 - 1, B // 2 - 1, B // 2
    T = len(acc)
    # History before the first sample repeats the first sample.
    pad = np.vstack([np.repeat(acc[:1], L2, axis=0), acc])
    g = np.empty((T, 3))
    for t in range(T):
        win = pad[t + 1: t + 1 + L2]
        if bit0:
            g[t] = win.mean(axis=0)
        else:
            srt = np.sort(win, axis=0)
            m = L2 >> 1
            g[t] = srt[m - 3: m + 4].mean(axis=0)
    a = pad[L2 + np.arange(T) - L1]
    gn, an = np.linalg.norm(g, axis=1), np.linalg.norm(a, axis=1)
    ok = (gn > 0) & (an > 0)
    cos = np.where(ok, np.sum(g * a, axis=1) / np.where(ok, gn * an, 1), 0.0)[:, None]
    V = [cos * g, g * (1 - cos), cos * a, a][mode]
    H = a * (1 - cos) if bit3 else a - cos * g
    gvh = np.hstack([g, V, H])
    gpad = np.vstack([np.repeat(gvh[:1], L2, axis=0), gvh])
    vaj = np.empty((T, 9))
    for t in range(T):
        win = gpad[t + 1: t + 1 + L2]
        centre, before = gpad[t + L2 - 63 + (63 - L2 // 2)], gpad[t + L2 - 64 + (63 - L2 // 2)]
        for k in range(3):
            vaj[t, k] = np.linalg.norm(win[:, 3 * k: 3 * k + 3].mean(axis=0))
            vaj[t, 3 + k] = np.linalg.norm(centre[3 * k: 3 * k + 3])
            vaj[t, 6 + k] = np.linalg.norm(centre[3 * k: 3 * k + 3] - before[3 * k: 3 * k + 3])
    vpad = np.vstack([np.repeat(vaj[:1], N, axis=0), vaj])
    i = np.arange(N)
    w = 0.5 - 0.5 * np.cos(2 * (i + 1) * 3.1415926 / N)
    H2 = N // 2

    def features(t):
        X = vpad[t + 1: t + 1 + N]  # oldest first
        out = np.zeros(270)
        for c in range(9):
            x = X[:, c]
            spec = np.abs(np.fft.rfft((x - (x.mean() if bit6 else 0)) * w) / N)  # bins 0..N/2
            mags = spec[1:]  # bins 1 .. H
            blk = out[21 * c: 21 * c + 21]
            blk[17] = mags.std()
            blk[18] = np.sum(mags * (np.arange(1, H2 + 1) - bit6)) / mags.sum() if mags.sum() > 0 else 0
            blk[19], blk[20] = x.min(), x.max()
            blk[16] = x.mean() if bit6 else spec[0]
            if bit5:
                def band(lo, width):
                    return spec[lo: lo + width].mean()
                for e in range(4):
                    blk[e], blk[4 + e], blk[8 + e] = band(1 + e, 1), band(5 + 2 * e, 2), band(13 + 4 * e, 4)
                    blk[12 + e] = band(29 + 8 * e, 8) if N >= 128 else 0
            else:
                s = spec[bit6: bit6 + H2].copy()
                if not bit6:
                    s[0] = 0
                W = N // 32
                for e in range(16):
                    blk[e] = s[e * W: e * W + W].mean()
        iu = np.triu_indices(9)
        if bit4:
            P = np.sqrt((X.T ** 2) @ (X ** 2) / N)
            out[189:234] = P[iu]
            d = np.diag(P)
            with np.errstate(invalid="ignore", divide="ignore"):
                Q = P ** 2 / np.outer(d, d)
        else:
            Xc = X - X.mean(axis=0)
            P = Xc.T @ Xc / N
            out[189:234] = P[iu]
            d = np.sqrt(np.diag(P))
            with np.errstate(invalid="ignore", divide="ignore"):
                Q = P / np.outer(d, d)
        out[234:] = np.nan_to_num(Q[np.triu_indices(9, 1)])
        return out

    return features, gvh, vaj


r = read(sys.argv[1])
B, mask = (int(v) for v in r["cfg"][0])
acc = np.array(r["acc"], dtype=np.float64)
features, gvh, vaj = model(acc, B, mask)
failures = []
close = lambda got, want, rtol, atol: np.abs(got - want) <= rtol * np.abs(want) + atol
got_vaj = np.array(r["vaj"])
bad = ~close(got_vaj, vaj, 1e-4, 1e-4 * np.max(np.abs(vaj), axis=0) + 4e-6 * np.max(np.abs(acc)))
if bad.any():
    t, c = np.argwhere(bad)[0]
    failures.append(f"vaj sample {t} channel {c}: got {got_vaj[t, c]} want {vaj[t, c]}")
feats = r.get("feat", [])
times = [int(f[0]) for f in feats]
want = np.array([features(t) for t in times])
got = np.array([f[1:] for f in feats])
# Tolerances. Every value is compared to 1e-4 of its own size and of its largest value
# over the trace, plus the single-precision rounding R that the samples carry into every
# stage (about 4e-6 of the largest sample). A channel whose values stay below 1e-3 (a
# zero up to rounding, as H of the mean is on a still phone) takes part in no
# normalised pair, and a spectral centroid, whose error grows as R over the channel's
# spread, gets 20 R / spread of its size on top.
vpad = np.vstack([np.repeat(vaj[:1], B // 2, axis=0), vaj])
scale = np.max(np.abs(want), axis=0)
R = 4e-6 * np.max(np.abs(acc))
pairs = [(a, b) for a in range(9) for b in range(a, 9)]
for row, t in enumerate(times):
    X = vpad[t + 1: t + 1 + B // 2]
    big = np.max(np.abs(X), axis=0)
    noise = big < 1e-3
    atol = 1e-4 * scale + R
    for c in range(9):
        atol[21 * c + 18] += abs(want[row, 21 * c + 18]) * 20 * R / max(X[:, c].std(), 1e-30)
    for k, (a, b) in enumerate(pairs):
        atol[189 + k] += R * (big[a] + big[b])
    k = 0
    for a in range(9):
        for b in range(a + 1, 9):
            if noise[a] or noise[b]:
                atol[234 + k] = np.inf
            elif not (mask // 16) % 2:  # correlations: error R over the spreads
                sa, sb = X[:, a].std(), X[:, b].std()
                atol[234 + k] += 20 * R * (1 / max(sa, 1e-30) + 1 / max(sb, 1e-30))
            k += 1
    bad = ~close(got[row], want[row], 1e-4, atol)
    for i in np.nonzero(bad)[0][:5]:
        failures.append(f"features at sample {t} index {i}: got {got[row, i]!r} want {want[row, i]!r}")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
