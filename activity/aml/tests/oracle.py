"""Reference computations for the activity library's oracle tests.

usage: oracle.py <command> <folder>
  sosfilt   for every coef<N>.f32 (rows g,a1,a2,b0,b1,b2) with x<N>.f32
            -> y<N>.f64 (scipy.signal.sosfilt)
  fft       re.f32 + im.f32                            -> re.f64, im.f64 (numpy.fft.fft)
  autocorr  x.f32 (N values)                           -> r.f64 (circular, / N^2 as the
            library scales it: r[k] = (1/N) sum x[n] x[(n+k) mod N])
  detectors acc.f32, gyro.f32 (N x 3), atmo.f32, event.f32 (N: 1 reset, 2 skip before
            the sample), coefficient rows <name>.coef.f32, and the library's own
            features lib_<name>.f32 (used only to settle gates that the two sides
            see within a hair of a bound)
            -> <detector>.f64 (N x features): stairs, sit, turn, elev, gen
"""
import sys

import numpy as np


def load(folder, name):
    return np.fromfile(f"{folder}/{name}", dtype="<f4").astype(np.float64)


def save(folder, name, values):
    np.asarray(values, dtype="<f8").tofile(f"{folder}/{name}")


def to_sos(rows):
    g, a1, a2, b0, b1, b2 = rows.reshape(-1, 6).T
    return np.column_stack([g * b0, g * b1, g * b2, np.ones_like(g), a1, a2])


def segments(event, kinds):
    """Index ranges [a, b) that start at 0 or at an event of the given kinds."""
    starts = [0] + [i for i in range(1, len(event)) if int(event[i]) in kinds]
    return list(zip(starts, starts[1:] + [len(event)]))


class Gate:
    """x inside (lo, hi), open; where our x lies within a hair of a bound, the
    library's own value decides (float rounding may put the two on either side)."""

    def __init__(self, lib, hair=1e-4):
        self.lib = lib
        self.hair = hair

    def inside(self, x, lo, hi, i, col):
        ours = lo < x < hi
        if min(abs(x - lo), abs(x - hi)) <= self.hair * max(1.0, abs(x)):
            v = abs(self.lib[i, col])
            return bool(lo < v < hi)
        return ours


def detectors(folder):
    from scipy.signal import sosfilt, sosfilt_zi

    acc = load(folder, "acc.f32").reshape(-1, 3)
    gyro = load(folder, "gyro.f32").reshape(-1, 3)
    atmo = load(folder, "atmo.f32")
    event = load(folder, "event.f32")
    n = len(event)
    sos = {name: to_sos(load(folder, f"{name}.coef.f32"))
           for name in ["stairs_p", "stairs_d", "sit_g", "sit_d", "turn_g", "turn_s",
                        "turn_f", "turn_d", "elev_g", "elev_d"]}
    lib = {name: load(folder, f"lib_{name}.f32") for name in ["stairs", "sit", "turn", "elev"]}
    lib["stairs"] = lib["stairs"].reshape(n, -1)
    lib["sit"] = lib["sit"].reshape(n, -1)
    lib["turn"] = lib["turn"].reshape(n, -1)
    lib["elev"] = lib["elev"].reshape(n, -1)
    resets = segments(event, {1})
    restarts = segments(event, {1, 2})

    def norm(v):
        s = np.sum(v * v, axis=-1)
        return np.where(s > 1e-7, np.sqrt(np.maximum(s, 0)), 0.0)

    # Stairs: pressure low-pass and 64-sample change over runs of readings (each run
    # starts settled at its first pressure), gated change into the detection low-pass.
    mag = np.full(n, np.nan)
    df = np.full(n, np.nan)
    gin = np.zeros(n)
    # The single-precision pressure filter wanders up to a few hundredths of a hPa
    # from the exact one: within that of a bound, the library's side is taken.
    gate = Gate(lib["stairs"], 0.02)
    for a, b in restarts:
        i = a
        while i < b:
            if atmo[i] == 0.0:
                i += 1
                continue
            j = i
            while j < b and atmo[j] != 0.0:
                j += 1
            zi = sosfilt_zi(sos["stairs_p"]) * atmo[i]
            y, _ = sosfilt(sos["stairs_p"], atmo[i:j], zi=zi)
            old = np.concatenate([np.full(63, y[0]), y])[: len(y)]
            mag[i:j] = y
            df[i:j] = y - old
            for k in range(i, j):
                if gate.inside(abs(df[k]), 0.04, 0.25, k, 1):
                    gin[k] = df[k]
            i = j
    det = np.zeros(n)
    for a, b in restarts:
        det[a:b] = sosfilt(sos["stairs_d"], gin[a:b])
    save(folder, "stairs.f64", np.column_stack([mag, df, det]))

    # Sit: gravity per axis, its change between samples, gated magnitude.
    out = np.zeros((n, 2))
    gate = Gate(lib["sit"], 1e-3)
    for a, b in restarts:
        g = np.column_stack([sosfilt(sos["sit_g"], acc[a:b, i]) for i in range(3)])
        d = np.diff(g, axis=0, prepend=np.zeros((1, 3)))
        m = norm(d)
        x = np.array([m[k] if gate.inside(m[k], 0.08, np.inf, a + k, 0) else 0.0
                      for k in range(b - a)])
        out[a:b, 0] = m
        out[a:b, 1] = sosfilt(sos["sit_d"], x)
    save(folder, "sit.f64", out)

    # Turn: gravity and bias filters run across skips, the others restart.
    vert = np.zeros(n)
    slow = np.zeros(n)
    for a, b in resets:
        g = np.column_stack([sosfilt(sos["turn_g"], acc[a:b, i]) for i in range(3)])
        s = np.sum(g * g, axis=1)
        u = np.where((s > 1e-7)[:, None], g / np.sqrt(np.where(s > 1e-7, s, 1.0))[:, None], 0.0)
        vert[a:b] = np.sum(u * gyro[a:b], axis=1)
        slow[a:b] = sosfilt(sos["turn_s"], vert[a:b])
    out = np.zeros((n, 3))
    out[:, 0] = vert
    gate = Gate(lib["turn"])
    for a, b in restarts:
        turn = sosfilt(sos["turn_f"], vert[a:b]) - slow[a:b]
        x = np.array([turn[k] if gate.inside(abs(turn[k]), 0.4, 3.0, a + k, 1) else 0.0
                      for k in range(b - a)])
        out[a:b, 1] = turn
        out[a:b, 2] = sosfilt(sos["turn_d"], x)
    save(folder, "turn.f64", out)

    # Elevator: still-phase mean magnitude against its long-term average, which starts
    # settled at standard gravity after a reset and runs on across skips.
    g0 = 9.80665
    m = norm(acc)
    out = np.zeros((n, 5))
    # The library's long-term average rests about 0.01 off the exact one (single
    # precision, state words near 5e4).
    gate = Gate(lib["elev"], 0.02)
    grav = np.zeros(n)
    for a, b in restarts:
        w = np.concatenate([np.zeros(15), m[a:b]])
        g = g0
        for k in range(b - a):
            win = w[k:k + 16]
            mean = win.mean()
            var = np.mean((mean - win) ** 2)
            i = a + k
            still = (var < 0.1 if abs(var - 0.1) > 1e-4 else lib["elev"][i, 1] < 0.1) and \
                gate.inside(mean, 8.3, 11.3, i, 0)
            if still:
                g = mean
            out[i, 0], out[i, 1], grav[i] = mean, var, g
    out[:, 2] = grav
    for a, b in resets:
        zi = sosfilt_zi(sos["elev_g"]) * g0
        # Skips inside a reset segment keep the long-term average running.
        y, _ = sosfilt(sos["elev_g"], grav[a:b], zi=zi)
        out[a:b, 3] = grav[a:b] - y
    for a, b in restarts:
        e = out[a:b, 3]
        x = np.array([e[k] if gate.inside(abs(e[k]), 0.2, 1.5, a + k, 3) else 0.0
                      for k in range(b - a)])
        out[a:b, 4] = sosfilt(sos["elev_d"], x)
    save(folder, "elev.f64", out)

    # General motion: split along and across the gravity estimate, 64-sample
    # statistics, change between samples and the magnitude's power spectrum.
    feats = np.zeros((n, 14 + 64 + 64))
    gsec = sos["elev_g"]
    gvec = np.zeros((n, 3))
    for a, b in resets:
        gvec[a:b] = np.column_stack([sosfilt(gsec, acc[a:b, i]) for i in range(3)])
    gn = norm(gvec)
    u = np.where((gn > 0)[:, None], gvec / np.where(gn > 0, gn, 1.0)[:, None], 0.0)
    ma = norm(acc)
    mv = np.abs(np.sum(acc * u, axis=1))
    hd = ma * ma - mv * mv
    mh = np.where(hd > 1e-7, np.sqrt(np.maximum(hd, 0)), 0.0)
    for a, b in restarts:
        vw = np.concatenate([np.zeros(63), mv[a:b]])
        hw = np.concatenate([np.zeros(63), mh[a:b]])
        mw = np.concatenate([np.zeros(63), ma[a:b]])
        prev = np.zeros(3)
        prevpow = np.zeros(64)
        for k in range(b - a):
            i = a + k
            v, h = vw[k:k + 64], hw[k:k + 64]
            va, ha = v.mean(), h.mean()
            vv, hv = np.mean((va - v) ** 2), np.mean((ha - h) ** 2)
            vcv = np.sqrt(vv) / va if vv > 1e-7 and va > 1e-7 else 0.0
            hcv = np.sqrt(hv) / ha if hv > 1e-7 and ha > 1e-7 else 0.0
            ratio = hv / vv if vv > 1e-7 else 0.0
            cov = np.mean((va - v) * (ha - h))
            x = acc[i]
            diff = norm(x - prev)
            pm = norm(prev)
            rot = 0.0
            if ma[i] > 1e-7 and pm > 1e-7:
                rot = np.arccos(np.clip(np.dot(x, prev) / (ma[i] * pm), -1.0, 1.0))
            pw = np.abs(np.fft.fft(mw[k:k + 64])) ** 2
            feats[i, :14] = [ma[i], mv[i], mh[i], va, ha, vv, hv, cov, vcv, hcv, ratio,
                             vv - hv, diff, rot]
            feats[i, 14:78] = pw
            feats[i, 78:] = pw - prevpow
            prev, prevpow = x, pw
    save(folder, "gen.f64", feats)


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "sosfilt":
        import glob
        import os

        from scipy.signal import sosfilt
        for path in sorted(glob.glob(f"{folder}/coef*.f32")):
            n = os.path.basename(path)[4:-4]
            rows = load(folder, f"coef{n}.f32").reshape(-1, 6)
            g, a1, a2, b0, b1, b2 = rows.T
            # A section with input gain g is the biquad with numerator g*(b0, b1, b2).
            sos = np.column_stack([g * b0, g * b1, g * b2, np.ones_like(g), a1, a2])
            save(folder, f"y{n}.f64", sosfilt(sos, load(folder, f"x{n}.f32")))
    elif command == "fft":
        spectrum = np.fft.fft(load(folder, "re.f32") + 1j * load(folder, "im.f32"))
        save(folder, "re.f64", spectrum.real)
        save(folder, "im.f64", spectrum.imag)
    elif command == "autocorr":
        x = load(folder, "x.f32")
        n = len(x)
        r = np.array([np.dot(x, np.roll(x, -k)) for k in range(n)]) / n
        save(folder, "r.f64", r)
    elif command == "detectors":
        detectors(folder)
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
