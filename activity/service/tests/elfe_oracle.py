#!/usr/bin/python3
"""Independent numpy/scipy model of the elfe numerics. Reads the records written by
elfe_oracle_test.cc (key followed by hex floats) and checks them; exits 1 on a mismatch."""
import sys

import numpy as np
from scipy import special

f32 = np.float32
failures = []


def read(path):
    recs = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            recs.setdefault(parts[0], []).append(np.array([float.fromhex(v) for v in parts[1:]]))
    return recs


def close(name, got, want, rtol, atol=0.0):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    if got.shape != want.shape or not np.allclose(got, want, rtol=rtol, atol=atol):
        err = np.max(np.abs(got - want)) if got.shape == want.shape else "shape"
        failures.append(f"{name}: max error {err}\n got {got[:8]}\n want {want[:8]}")


def spectral(name, got, want, tol=2e-6):
    """Error relative to the largest magnitude of the spectrum."""
    scale = max(np.max(np.abs(want)), 1e-30)
    err = np.max(np.abs(got - want)) / scale
    if err > tol:
        failures.append(f"{name}: relative error {err}")


def cplx(v):
    return v[0::2] + 1j * v[1::2]


def check_fft(r):
    for x, p in zip(r["perm_in"], r["perm_out"]):
        n = len(x)
        X = np.fft.rfft(x) / n
        want = np.empty(n)
        want[0::2] = X.real[: n // 2]
        want[1::2] = X.imag[: n // 2]
        want[1] = X.real[n // 2]
        spectral(f"perm {n}", p, want)
    for i, o in zip(r["cplx_in"], r["cplx_out"]):
        spectral(f"fft {len(i) // 2}", cplx(o), np.fft.fft(cplx(i)))
    for key in ("fft2", "fft2r"):
        for i, o in zip(r[key + "_in"], r[key + "_out"]):
            z = cplx(i)
            n = int(round(np.sqrt(len(z))))
            a = z.reshape(n, n)
            if key == "fft2r":
                a = a.real
            spectral(f"{key} {n}", cplx(o).reshape(n, n), np.fft.fft2(a) / n)


def entropy(x, alpha):
    x = x.astype(f32)
    pos = x[x > 0]
    total = pos.astype(float).sum()
    z = np.count_nonzero(~(x > 0))
    f = alpha / total if total > 0 else 0.0
    r = (1 - alpha) / z if z > 0 else 1 - alpha
    p = f * x.astype(float)
    q = np.where(p > 0, p, r)
    return -np.sum(p * np.log(q))


def anderson_darling(x):
    n = len(x)
    y = np.sort((x - x.mean()) / x.std())  # population spread
    phi = special.ndtr(y)
    i = np.arange(n)
    s = np.sum((2 * i + 1) * (np.log(phi) + np.log(1 - phi[::-1])))
    return (-n - s / n) * (1 + 4 / n - 25 / n**2)


def check_math(r):
    for a, b, w, got in zip(r["a"], r["b"], r["w"], r["stats"]):
        n = len(a)
        ma, mb = a.mean(), b.mean()
        sd = a.std(ddof=1)
        sw = w.sum()
        wa = np.sum((a.astype(f32) * w.astype(f32)).astype(float)) / sw
        wma, wmb = np.average(a, weights=w), np.average(b, weights=w)
        wpear = np.average((a - wma) * (b - wmb), weights=w) / np.sqrt(
            np.average((a - wma) ** 2, weights=w) * np.average((b - wmb) ** 2, weights=w))
        unc = np.average(a * b, weights=w) / np.sqrt(np.average(a * a, weights=w) * np.average(b * b, weights=w))
        d2 = np.sum((a - b) ** 2)
        h = n // 2
        want = [
            ma, mb, wa, a.var(), np.sum(w * (a - ma) ** 2) / n, np.sum(w * (a - ma) ** 2) / sw,
            a.var(ddof=1), sd, a.std(), np.mean((a - ma) * (b - mb)),
            np.sum(w * (a - ma) * (b - mb)) / sw, unc, np.corrcoef(a, b)[0, 1], wpear,
            np.mean(((a - ma) / sd) ** 3), np.mean(((a - ma) / sd) ** 4) - 3, np.sqrt(np.mean(a * a)),
            np.mean(np.abs(a)), np.sum(w * (a - b) ** 2) / sw, entropy(a, 0.7), np.exp(-0.01 * d2),
            np.exp(-d2 / 30.0), np.tanh(0.01 * np.dot(a, b) - 0.3), (np.dot(a, b) + 1) ** 2, d2,
            a[0::2][:h].mean(), a[0::2][:h].sum(), anderson_darling(a),
            1.5 * a.std() / b.std() * np.corrcoef(a, b)[0, 1],
        ]
        close(f"stats n={n}", got, want, rtol=2e-5, atol=1e-6)
    # ACM 209 is good to about 1e-9 absolute
    close("normal distribution", r["phi"][0], special.ndtr(r["z"][0]), rtol=0, atol=5e-9)
    for m, det, inv in zip(r["mat"], r["det"], r["inv"]):
        n = int(round(np.sqrt(len(m))))
        M = m.reshape(n, n)
        close(f"det {n}", det, [np.linalg.det(M)], rtol=1e-9)
        close(f"inverse {n}", inv, np.linalg.inv(M).ravel(), rtol=1e-8, atol=1e-10)
    for X, y, coef in zip(r["reg_x"], r["reg_y"], r["reg_coef"]):
        m = len(coef) - 1
        A = np.column_stack([np.ones(len(y)), X.reshape(len(y), m)])
        close(f"regression {m}", coef, np.linalg.lstsq(A, y, rcond=None)[0], rtol=1e-8, atol=1e-10)
    g = r["grid"][0].reshape(5, 6)[1:4, 1:5].ravel().astype(f32)
    m = g.astype(float).mean()
    sd = g.std(ddof=1)
    want = [m, g.sum(), np.sqrt(np.mean(g.astype(float) ** 2)), np.abs(g).mean(), g.var(), g.var(ddof=1), sd,
            np.mean(((g - m) / sd) ** 3), np.mean(((g - m) / sd) ** 4) - 3, g.max(), g.min()]
    close("view", r["view"][0], want, rtol=2e-5, atol=1e-6)


r = read(sys.argv[2])
{"fft": check_fft, "math": check_math}[sys.argv[1]](r)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
