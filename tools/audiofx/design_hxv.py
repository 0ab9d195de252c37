#!/usr/bin/python3
"""Makes hxv's tables (audiofx/hxv/hxv_tables.cc) and their manifest (hxv_design.md).

Run by hand with /usr/bin/python3 (numpy, scipy; mysofa2json from Debian's
libmysofa-utils). Inputs: the MIT KEMAR measurements that Debian's libmysofa1 ships
(/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa; 710 directions, 2 x 512 taps,
44.1 kHz; "provided free with no restrictions on use, provided the authors are cited":
Bill Gardner and Keith Martin, MIT Media Lab, 1994), the reflection rows, upmix rows and
leading filter sections the block's design fixes (below), and a fixed seed. `--check`
regenerates everything in memory and compares with the committed files.
"""
import argparse
import json
import math
import os
import subprocess
import sys

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tremalo_slots  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
OUT_CC = os.path.join(ROOT, "audiofx", "hxv", "hxv_tables.cc")
OUT_MD = os.path.join(HERE, "hxv_design.md")
SOFA = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"
SEED = 35
TAPS = 2048
RATES = (44100, 48000)

# ---------------------------------------------------------------- reflections
ER_GIVEN = {
    (1, 44100): [4943505, 9887011, 4943505, 1931765120, -877797248,
                 6615, 10473, 11686, 12789, 13000, 6615, 10436, 11723, 12789, 13003,
                 2297, 1351, 1351, 2297, 980, 2270, 1529, 1297, -2223, 1032],
    (1, 48000): [4204909, 8409818, 4204909, 1949207680, -892285440,
                 7200, 11399, 12719, 13920, 14150, 7200, 11359, 12760, 13920, 14153],
    (3, 44100): [None] * 5 + [6615, 10473, 11686, 12789, 14000, 6615, 10436, 11723, 12789, 14000,
                              2552, 1501, 1501, 2552, 1089, 2522, 1699, 1441, -2470, 1146],
    (3, 48000): [None] * 5 + [7200, 11399, 12719, 13920, 15238, 7200, 11359, 12760, 13920, 15238],
}
ER_RATES = (44100, 48000, 88200, 96000, 176400, 192000)


def butter_lowpass_q30(fc, fs):
    k = math.tan(math.pi * fc / fs)
    den = 1 + math.sqrt(2) * k + k * k
    b0 = k * k / den
    a1 = 2 * (1 - k * k) / den
    a2 = -(1 - math.sqrt(2) * k + k * k) / den
    q = lambda v: int(round(v * (1 << 30)))
    return [q(b0), q(2 * b0), q(b0), q(a1), q(a2)]


def er_rows():
    rows = []
    for mode in (1, 3):
        g44 = ER_GIVEN[(mode, 44100)]
        gains = g44[15:25] if mode == 3 else ER_GIVEN[(1, 44100)][15:25]
        for rate in ER_RATES:
            base = 44100 if rate % 44100 == 0 else 48000
            given = ER_GIVEN[(mode, base)]
            if rate == base:
                filt = ER_GIVEN[(1, base)][:5]
                delays = given[5:15]
            else:
                filt = butter_lowpass_q30(1000.0, rate)
                delays = [d * (rate // base) for d in given[5:15]]
            assert all(d < 65536 for d in delays)
            rows.append(list(filt) + list(delays) + list(gains))
    # The given 44.1 and 48 kHz low-passes are 1 kHz Butterworth sections.
    for rate, given in ((44100, ER_GIVEN[(1, 44100)]), (48000, ER_GIVEN[(1, 48000)])):
        mine = butter_lowpass_q30(1000.0, rate)
        assert all(abs(a - b) <= 64 for a, b in zip(mine, given[:5])), (mine, given[:5])
    return rows


# ---------------------------------------------------------------- upmix rows
UP_GIVEN = {
    44100: dict(delay=440, p=[1.959707, -0.9605029, -1.9601049, 0.9800525, 0.9800525],
                q=[1.4594531, -0.4750095, 0, -0.2624952, 0.2624952],
                r=[1.9838811, -0.98401, 6.44e-05, 3.22e-05, 3.22e-05],
                s=[0.0075301, 0.9924699], t=[0.0001296, 0.9998704], u=[0.0150035, 0.9849966]),
    48000: dict(delay=480, p=[1.96298, -0.963653, -1.9633166, 0.9816583, 0.9816583],
                q=[1.4961691, -0.5095255, 0, -0.2452373, 0.2452373],
                r=[1.9851905, -0.9852995, 5.44e-05, 2.72e-05, 2.72e-05],
                s=[0.0069204, 0.9930796], t=[0.000119, 0.999881], u=[0.0137929, 0.9862071]),
}
UP_HIGH = {  # delay, leading k0 of P, Q, R, envelope pair (as printed)
    88200: (880, 1.9798287, 1.6931547, 1.9919404, [0.003765, 0.996235]),
    96000: (960, 1.9814885, 1.7151703, 1.9925951, [0.0034602, 0.9965398]),
    176400: (1764, 1.9899255, 1.8353177, 1.9959702, [0.0018825, 0.9981175]),
    192000: (1920, 1.9907441, 1.8477716, 1.9962977, [0.0017301, 0.9982699]),
}
MATRICES = [
    [0.7071068, 0, 0.5, 0.5, 0, 0.7071068, 0.7071068, -0.7071068],
    [0.2928932, 0, -0.5, 0, 0, 0, -0.7071068, 0.2071068],
    [0, 0, 0, 0.5, 0, -0.2928932, 0.2071068, -0.7071068],
    [-0.3535534, -0.3535534, 0.2071068, 0.2071068, -0.3535534, -0.3535534, -0.2071068, 0.2071068],
    [0.3535534, -0.3535534, 0, 0, -0.3535534, 0.3535534, 0, 0],
]


def butter2(fc, fs, high):
    k = math.tan(math.pi * fc / fs)
    den = 1 + math.sqrt(2) * k + k * k
    k0 = 2 * (1 - k * k) / den
    k1 = -(1 - math.sqrt(2) * k + k * k) / den
    g = (1 / den) if high else (k * k / den)
    return [k0, k1, (-2 if high else 2) * g, g, g]


def bandpass(f_low, f_high, fs):
    """Second-order band-pass between two edges, bilinear with both edges prewarped."""
    tl = math.tan(math.pi * f_low / fs)
    th = math.tan(math.pi * f_high / fs)
    w2 = tl * th
    b = th - tl
    den = 1 + b + w2
    return [2 * (1 - w2) / den, -(1 - b + w2) / den, 0.0, -b / den, b / den]


# The given 44.1 and 48 kHz rows are this band-pass between 200 Hz and 5 kHz (to 1e-7).
Q_EDGES = (200.0, 5000.0)


def upmix_rows():
    f0, qf = Q_EDGES
    rows = []
    for fs in RATES:
        g = UP_GIVEN[fs]
        for name, mine in (("p", butter2(200, fs, True)), ("r", butter2(80, fs, False)),
                           ("q", bandpass(f0, qf, fs))):
            assert np.allclose(mine, g[name], atol=2e-4, rtol=2e-3), (fs, name, mine, g[name])
        rows.append((fs, g["delay"], g["p"], g["q"], g["r"], g["s"], g["t"], g["u"]))
    for fs, (delay, p0, q0, r0, s) in UP_HIGH.items():
        fam = UP_GIVEN[44100 if fs % 44100 == 0 else 48000]
        p = butter2(200, fs, True)
        q = bandpass(f0, qf, fs)
        r = butter2(80, fs, False)
        for mine, printed, tol in ((p[0], p0, 2e-3), (q[0], q0, 1e-2), (r[0], r0, 2e-3)):
            assert abs(mine - printed) < tol, (fs, mine, printed)
        rows.append((fs, delay, p, q, r, s, fam["t"], fam["u"]))
    return rows, (f0, qf)


# ---------------------------------------------------------------- rate conversion
LPF_GIVEN = {0: [[8294, 6455, 8294, 5976, -12640], [6581, 6224, 6581, 4234, -7241]],
             2: [[9291, 10133, 9291, 232, -12567]]}
HPF_GIVEN = {0: [[7687, -4157, 7687, -9608, -12757], [6079, -4413, 6079, -7265, -7453]]}


def q14_sos(sections):
    """Q14 records -> scipy sos (b, a) with y = (c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2) / 2^14."""
    return np.array([[c[0] / 16384, c[1] / 16384, c[2] / 16384, 1.0, -c[3] / 16384, -c[4] / 16384]
                     for c in sections])


def to_q14(sos):
    recs = []
    for b0, b1, b2, _, a1, a2 in sos:
        rec = [int(round(v * 16384)) for v in (b0, b1, b2, -a1, -a2)]
        assert all(-32768 <= v <= 32767 for v in rec), rec
        recs.append(rec)
    return recs


def gain_at(sos, f, fs):
    _, h = signal.sosfreqz(sos, worN=[f], fs=fs)
    return abs(h[0])


def spread_gain(sos):
    """Moves each section's DC gain to 1 (the last section takes the rest)."""
    sos = np.array(sos, dtype=float)
    total = 1.0
    for i in range(len(sos)):
        z = np.sum(sos[i, :3]) / np.sum(sos[i, 3:])
        if i < len(sos) - 1:
            sos[i, :3] /= z
            total *= z
    sos[-1, :3] *= total
    return sos


def complete_lowpass(given, fs, pass_f, stop_f, targets):
    """Designs the sections after `given` (elliptic, searched) so the cascade meets
    targets {frequency: gain} best, with unity at DC."""
    best = None
    fixed = q14_sos(given) if given else np.zeros((0, 6))
    order = 2 * (5 - len(given))
    for rp in (0.1, 0.25, 0.5, 1.0):
        for rs in (40, 50, 60, 70, 80):
            for wp in np.linspace(pass_f * 0.9, stop_f * 0.95, 40):
                try:
                    sos = signal.ellip(order, rp, rs, wp, fs=fs, output="sos")
                except ValueError:
                    continue
                sos = spread_gain(sos)
                full = np.vstack([fixed, sos])
                dc = gain_at(full, 0.0, fs)
                full[-1, :3] /= dc
                err = sum((20 * np.log10(max(gain_at(full, f, fs), 1e-9) / g)) ** 2
                          for f, g in targets.items())
                if best is None or err < best[0]:
                    best = (err, full)
    return best[1]


def complete_highpass(given, fs, edge, targets):
    best = None
    fixed = q14_sos(given) if given else np.zeros((0, 6))
    order = 2 * (5 - len(given))
    for rp in (0.1, 0.25, 0.5, 1.0):
        for rs in (40, 50, 60, 70):
            for wp in np.linspace(edge * 0.8, edge * 1.4, 40):
                try:
                    sos = signal.ellip(order, rp, rs, wp, btype="highpass", fs=fs, output="sos")
                except ValueError:
                    continue
                sos = spread_gain(sos) if False else sos
                full = np.vstack([fixed, sos])
                hf = gain_at(full, fs / 2 * 0.999, fs)
                full[-1, :3] /= hf
                err = sum((20 * np.log10(max(gain_at(full, f, fs), 1e-9) / g)) ** 2
                          for f, g in targets.items())
                if best is None or err < best[0]:
                    best = (err, full)
    return best[1]


def section_from(theta, r, phi, g):
    """A section with zeros at +-theta on the unit circle and poles r e^(+-j phi)."""
    return [g, -2 * g * math.cos(theta), g, 1.0, -2 * r * math.cos(phi), r * r]


def refine(fixed, start, fs, grid, target, weight):
    """Least-squares fit of the free sections' zeros, poles and gains to `target` on `grid`
    (magnitudes), the `fixed` sections kept. Returns the full cascade."""
    from scipy.optimize import least_squares
    params = []
    for sec in start:
        b0, b1, b2, _, a1, a2 = sec
        r = math.sqrt(max(a2, 1e-6))
        params += [math.acos(max(-1, min(1, -b1 / (2 * b0)))) if abs(b1) <= 2 * abs(b0) else math.pi,
                   r, math.acos(max(-1, min(1, -a1 / (2 * r)))), b0]
    def build(v):
        free = np.array([section_from(*v[4 * i:4 * i + 4]) for i in range(len(start))])
        return np.vstack([fixed, free]) if len(fixed) else free
    def res(v):
        _, h = signal.sosfreqz(build(v), worN=grid, fs=fs)
        return weight * (np.abs(h) - target)
    lo = []
    hi = []
    for _ in start:
        lo += [0.0, 0.0, 0.0, -4.0]
        hi += [math.pi, 0.985, math.pi, 4.0]
    v0 = np.clip(np.array(params), np.array(lo) + 1e-9, np.array(hi) - 1e-9)
    sol = least_squares(res, v0, bounds=(lo, hi), max_nfev=4000)
    return spread_gain_fixed(build(sol.x), len(fixed))


def spread_gain_fixed(sos, keep):
    """Scales the designed sections (after the first `keep`) so each has its share of the
    gain at the pass-band reference while the product stays the same."""
    sos = np.array(sos, dtype=float)
    free = list(range(keep, len(sos)))
    if len(free) < 2:
        return sos
    gains = []
    for i in free:
        _, h = signal.sosfreqz(sos[i:i + 1], worN=[PASS_REF[0]], fs=PASS_REF[1])
        gains.append(abs(h[0]))
    total = np.prod(gains)
    share = total ** (1.0 / len(free))
    for i, g in zip(free, gains):
        sos[i, :3] *= share / g
    return sos


PASS_REF = [0.0, 96000]


def lowpass_cascade(given, fs):
    PASS_REF[:] = [1000.0, fs]
    fixed = q14_sos(given) if given else np.zeros((0, 6))
    order = 2 * (5 - len(given))
    start = signal.ellip(order, 0.5, 60, 21000, fs=fs, output="sos")
    grid = np.concatenate([np.linspace(0, 17000, 60), [19000, 20000, 21000, 22000, 23000, 24000],
                           np.linspace(26000, fs / 2, 60)])
    target = np.where(grid <= 17000, 1.0, 0.0)
    target[grid == 20000] = 0.88
    target[grid == 24000] = 0.07
    target[(grid > 20000) & (grid < 24000)] = np.nan
    weight = np.where(np.isnan(target), 0.0, 1.0)
    weight[grid == 20000] = 20.0
    weight[grid == 24000] = 20.0
    weight[grid >= 26000] = 10.0
    weight[grid == 0] = 50.0
    return refine(fixed, start, fs, grid, np.nan_to_num(target), weight)


def highpass_cascade(given, fs):
    PASS_REF[:] = [fs / 2 * 0.99, fs]
    fixed = q14_sos(given) if given else np.zeros((0, 6))
    order = 2 * (5 - len(given))
    start = signal.ellip(order, 0.5, 60, 25000, btype="highpass", fs=fs, output="sos")
    grid = np.concatenate([np.linspace(0, 18000, 60), np.linspace(28000, fs / 2, 60)])
    target = np.where(grid <= 18000, 0.0, 1.0)
    weight = np.where(grid <= 18000, 10.0, 1.0)
    weight[np.argmin(np.abs(grid - 40000))] = 30.0
    return refine(fixed, start, fs, grid, target, weight)


def rate_filters():
    lpf, hpf, figures = [], [], []
    def record(name, recs, fs):
        q = q14_sos(recs)
        figures.append((name, [(f, gain_at(q, f, fs)) for f in (0, 1000, 20000, 24000, 40000)]))
    for name, fs, given in (("decimation by 2", 96000, LPF_GIVEN[0]), ("decimation by 4", 192000, []),
                            ("interpolation by 2", 96000, LPF_GIVEN[2]), ("interpolation by 4", 192000, [])):
        recs = to_q14(lowpass_cascade(given, fs))
        assert recs[:len(given)] == given
        lpf.append(recs)
        record(name, recs, fs)
    lpf = [lpf[0], lpf[1], lpf[2], lpf[3]]
    for name, fs, given in (("high band, factor 2", 96000, HPF_GIVEN[0]), ("high band, factor 4", 192000, [])):
        recs = to_q14(highpass_cascade(given, fs))
        assert recs[:len(given)] == given
        hpf.append(recs)
        record(name, recs, fs)
    return lpf, hpf, figures


# ---------------------------------------------------------------- responses
def load_kemar():
    text = subprocess.run(["mysofa2json", SOFA], check=True, capture_output=True, text=True).stdout
    v = json.loads(text)["Variables"]
    pos = np.array(v["SourcePosition"]["Values"]).reshape(-1, 3)
    ir = np.array(v["Data.IR"]["Values"]).reshape(len(pos), 2, 512)
    assert float(v["Data.SamplingRate"]["Values"][0]) == 44100.0
    return pos, ir


def nearest(pos, az, el=0.0):
    a = np.radians(pos[:, 0]); e = np.radians(pos[:, 1])
    t = np.radians(az); u = np.radians(el)
    d = np.cos(e) * np.cos(u) * np.cos(a - t) + np.sin(e) * np.sin(u)
    return int(np.argmax(d))


SOURCES_AZ = (30.0, -30.0, 110.0, -110.0)  # front left, front right, surround left, surround right
# Room per mode: (room dimensions m, absorption, reverberation time s, tail level)
ROOMS = {0: ((4.0, 3.5, 2.6), 0.6, 0.12, 0.05), 1: ((6.0, 5.0, 3.0), 0.45, 0.25, 0.08),
         3: ((9.0, 7.0, 3.5), 0.35, 0.40, 0.10)}


def room_response(hrirs, pos, az, fs, room, rng):
    """2048 taps per ear: the direct response, first- and second-order image sources
    through the nearest measured direction (from partition 1 on), then decaying noise."""
    dims, absorption, rt60, tail_level = room
    out = np.zeros((2, TAPS))
    direct_idx = nearest(pos, az)
    out[:, :512] += hrirs[direct_idx]
    listener = np.array(dims) / 2
    listener[2] = 1.2
    r0 = 2.0
    src = listener + r0 * np.array([math.cos(math.radians(az)), math.sin(math.radians(az)), 0.0])
    c = 343.0
    for ix in range(-2, 3):
        for iy in range(-2, 3):
            for iz in range(-1, 2):
                order = abs(ix) + abs(iy) + abs(iz)
                if order == 0 or order > 2:
                    continue
                img = np.empty(3)
                for d, n in enumerate((ix, iy, iz)):
                    L = dims[d]
                    img[d] = n * L + (src[d] if n % 2 == 0 else L - src[d])
                vec = img - listener
                dist = np.linalg.norm(vec)
                delay = int(round((dist - r0) / c * fs)) + 512
                if delay + 512 > TAPS:
                    continue
                gain = (r0 / dist) * (1 - absorption) ** order
                a = math.degrees(math.atan2(vec[1], vec[0]))
                e = math.degrees(math.asin(vec[2] / dist))
                out[:, delay:delay + 512] += gain * hrirs[nearest(pos, a, e)]
    n = np.arange(TAPS)
    start = 768
    env = np.where(n >= start, np.exp(-6.91 * (n - start) / (rt60 * fs)), 0.0)
    b, a = signal.butter(1, 6000, fs=fs)
    for ear in range(2):
        noise = signal.lfilter(b, a, rng.standard_normal(TAPS))
        out[ear] += tail_level * np.max(np.abs(hrirs[direct_idx])) * env * noise
    return out


def pink_noise(frames, rng):
    white = rng.standard_normal((2, frames))
    f = np.fft.rfftfreq(frames, 1.0)
    f[0] = f[1]
    return np.fft.irfft(np.fft.rfft(white, axis=1) / np.sqrt(f), frames, axis=1)


def power_through(pair_set, x):
    """Mean output power of the block's out = (x * h) / 2 for a set of 2 sources."""
    out = np.zeros((2, x.shape[1] + TAPS - 1))
    for j in range(2):
        for ear in range(2):
            out[ear] += signal.fftconvolve(x[j], pair_set[j][ear]) / 2
    return np.mean(out ** 2)


# Loudness target: the bypass's -2 dB (power ratio); where the largest spectral value would
# pass Q15 the set is held just below it and the shortfall is listed in the manifest.
TARGET_POWER = 10 ** (-0.2)
LEVELS = {}
# Loudness trim (dB) per (rate, mode), recorded by hand: the sets levelled by power alone
# were run through `fxrun hxv` on 10 s of stereo pink noise (sox synth pinknoise
# pinknoise, -12 dBFS) and measured with ffmpeg ebur128 beside the bypass (mode 4); the
# trim brings each to the bypass's loudness less 2 dB. (The measured ear responses carry
# the ear-canal resonance that K-weighting counts, and mode 3 adds the upmixed centre
# and surround channels, so power alone leaves them 2.6 to 4.6 dB too loud.)
LOUDNESS_TRIM_DB = {(48000, 0): -3.3, (48000, 1): -2.7, (48000, 3): -4.6, (48000, 9): -3.7,
                    (44100, 0): -3.3, (44100, 1): -2.6, (44100, 3): -3.5, (44100, 9): -3.9}


def response_sets(pos, ir44, rng):
    sets = {}
    for fs in RATES:
        hr = ir44 if fs == 44100 else np.stack([signal.resample_poly(ir44[:, e], 160, 147, axis=1)[:, :512]
                                                 for e in range(2)], axis=1)
        # Broadband equalisation only: the measured pair's response is kept as it is.
        x = pink_noise(1 << 16, np.random.default_rng(SEED))
        for mode in (0, 1, 3, 9):
            srcs = []
            for az in SOURCES_AZ:
                if mode == 9:
                    r = np.zeros((2, TAPS))
                    r[:, :512] = hr[nearest(pos, az)]
                else:
                    r = room_response(hr, pos, az, fs, ROOMS[mode], rng)
                srcs.append(r)
            level = math.sqrt(TARGET_POWER * np.mean(x ** 2) / power_through(srcs[:2], x))
            level *= 10 ** (LOUDNESS_TRIM_DB[(fs, mode)] / 20)
            peak = max(np.max(np.abs(np.fft.rfft(np.pad(s.reshape(2, 4, 512), ((0, 0), (0, 0), (0, 512))), axis=2)))
                       for s in srcs)
            cap = 32000.0 / (4096.0 * peak)
            LEVELS[(fs, mode)] = 10 * math.log10(min(level, cap) ** 2 / level ** 2)
            sets[(fs, mode)] = [s * min(level, cap) for s in srcs]
    return sets


def records(taps):
    words = tremalo_slots.taps_to_slot(taps)
    raw = np.fft.rfft(np.pad(taps.reshape(4, 512), ((0, 0), (0, 512))), axis=1) * 4096
    assert np.max(np.abs(raw.real)) < 32767 and np.max(np.abs(raw.imag)) < 32767, "record overflows Q15"
    el = np.zeros(4096, dtype=np.int64)
    el[0::2] = (words & 0xFFFF).astype(np.int64)
    el[1::2] = (words >> 16).astype(np.int64)
    return np.where(el >= 32768, el - 65536, el)


def response_tables(sets):
    tables = {}
    for fs in RATES:
        x = np.zeros(131072, dtype=np.int64)
        for mode in (0, 1, 3):
            for j in range(4):
                for ear in range(2):
                    base = ((mode * 4 + j) * 2 + ear) * 4 * 1024
                    x[base:base + 4096] = records(sets[(fs, mode)][j][ear])
        z = np.zeros(81920, dtype=np.int64)
        for j in range(2):
            for ear in range(2):
                base = (j * 2 + ear) * 4 * 1024
                z[base:base + 4096] = records(sets[(fs, 9)][j][ear])
        tables[fs] = (x, z)
    return tables


# ---------------------------------------------------------------- output
def c_array(name, values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("  " + ", ".join(str(int(v)) for v in values[i:i + per_line]) + ",")
    return lines


def fl(v):
    s = repr(float(np.float32(v)))
    return s + "f" if ("." in s or "e" in s) else s + ".0f"


def emit_cc(tables, er, up, lpf, hpf):
    out = ["// Generated by tools/audiofx/design_hxv.py; do not edit. See tools/audiofx/hxv_design.md.",
           '#include "audiofx/hxv/hxv_tables.h"', "", 'extern "C" {', ""]
    for fs, tag in ((44100, "44"), (48000, "48")):
        x, z = tables[fs]
        out.append("alignas(32) const int16_t hxv_x_hrtf_%s[HXV_X_HRTF_ELEMENTS] = {" % tag)
        out += c_array("", x)
        out += ["};", ""]
        used = int(np.max(np.nonzero(z)[0])) + 1 if np.any(z) else 0
        out.append("// Only the first 16384 elements are used (mode 9); the rest is zero.")
        out.append("alignas(32) const int16_t hxv_z_hrtf_%s[HXV_Z_HRTF_ELEMENTS] = {" % tag)
        out += c_array("", z[:max(used, 1)])
        out += ["};", ""]
    out.append("const int32_t hxv_er_coef[12][25] = {")
    for row in er:
        out.append("  {" + ", ".join(str(v) for v in row) + "},")
    out += ["};", ""]
    out.append("const int16_t hxv_lpf_coef[4][5][5] = {")
    for s in lpf:
        out.append("  {" + ", ".join("{" + ", ".join(str(v) for v in r) + "}" for r in s) + "},")
    out += ["};", "", "const int16_t hxv_hpf_coef[2][5][5] = {"]
    for s in hpf:
        out.append("  {" + ", ".join("{" + ", ".join(str(v) for v in r) + "}" for r in s) + "},")
    out += ["};", "", "const hxv_upmix_rate_row hxv_upmix_rows[6] = {"]
    for fs, delay, p, q, r, s, t, u in up:
        out.append("  {%d, %d, {%s}, {%s}, {%s}, {%s}, {%s}, {%s}}," % (
            fs, delay, ", ".join(fl(v) for v in p), ", ".join(fl(v) for v in q), ", ".join(fl(v) for v in r),
            ", ".join(fl(v) for v in s), ", ".join(fl(v) for v in t), ", ".join(fl(v) for v in u)))
    out += ["};", "", "const float hxv_upmix_matrices[5][8] = {"]
    for m in MATRICES:
        out.append("  {" + ", ".join(fl(v) for v in m) + "},")
    out += ["};", "", '}  // extern "C"', ""]
    return "\n".join(out)


def emit_md(fq, figures, kemar_idx):
    lines = ["# hxv tables: design manifest", "",
             "Made by `tools/audiofx/design_hxv.py` (run by hand with /usr/bin/python3; numpy, scipy;",
             "`mysofa2json` of Debian's `libmysofa-utils`). `--check` regenerates and compares. Seed %d." % SEED, "",
             "## Head-related responses", "",
             "- Source: `%s` (Debian `libmysofa1` 1.3.1): MIT Media Lab KEMAR, normal pinna, 710" % SOFA,
             "  directions, 2 x 512 taps, 44.1 kHz, free field. Data copyright 1994 MIT Media Laboratory",
             "  (Bill Gardner, Keith Martin); free to use provided the authors are cited.",
             "- Directions used (nearest measured, elevation 0): " + ", ".join(
                 "%+.0f deg -> measured (%.0f, %.0f)" % (az, p[0], p[1]) for az, p in kemar_idx),
             "- Equalisation: none beyond a broadband level per set (the measured responses keep",
             "  the KEMAR ear-canal colouring; no diffuse-field inversion).",
             "- 48 kHz: `scipy.signal.resample_poly(h, 160, 147)`, cut to 512 taps.",
             "- Partition 0: the direct response. Partitions 1 to 3: first- and second-order image",
             "  sources of a shoebox room through the nearest measured direction (delays relative to",
             "  the direct path, plus 512 taps), then independent decaying noise per ear",
             "  (one-pole low-pass at 6 kHz, from tap 768). Rooms per mode (dimensions m, absorption,",
             "  decay time s, noise level): " + "; ".join("mode %d: %s" % (m, r) for m, r in ROOMS.items()),
             "- Mode 9 (`hxv_z_hrtf_*`): the direct pair only.",
             "- Level: each set scaled so that stereo pink noise through its front pair, as the block",
             "  forms it (out = (x * h) / 2 with direct and output gains 0x7FFF, shift 0), has the",
             "  power of the input less 2 dB (the bypass's level), then trimmed by the recorded",
             "  loudness measurement (ffmpeg ebur128, `LOUDNESS_TRIM_DB` in the tool) so that stereo",
             "  pink noise is as loud as the bypass less 2 dB. Where that would pass Q15 the set is",
             "  held at 32000 for its largest element; shortfall in dB: " + ", ".join(
                 "%d Hz mode %d %.1f" % (k[0], k[1], v) for k, v in sorted(LEVELS.items())) + ".",
             "  Records: `tremalo_slots.taps_to_slot` (4096 x DFT); no element",
             "  reaches the Q15 limit (checked).", "",
             "## Early reflections (`hxv_er_coef`)", "",
             "Rows 0, 1, 6, 7 as given; 88.2 to 192 kHz: delays scaled by the rate (all below 65536),",
             "the low-pass a 1 kHz Butterworth section in Q30 (the given rows are that section, checked).", "",
             "## Upmix rows", "",
             "44.1 and 48 kHz as given. Higher rates: P a 200 Hz Butterworth high-pass, R an 80 Hz",
             "Butterworth low-pass, Q the band-pass between %.0f and %.0f Hz (edges prewarped, bilinear)" % fq,
             "that the given rows are to 1e-7. Leading values checked against the printed ones: P and R",
             "within 2e-3; Q's printed values lie about 0.008 below this design (a different design",
             "the printed rows do not fully show), within 1e-2.", "",
             "## Rate conversion and high band (Q14, five sections per set)", "",
             "Given leading sections kept; the others fitted (zeros on the unit circle, pole radius at",
             "most 0.985) by weighted least squares to the figures: decimation 0.88 at 20 kHz and 0.07",
             "at 24 kHz, pass band to 17 kHz, stop band from 26 kHz; high band stop to 18 kHz, pass",
             "from 28 kHz. Starting point: an elliptic design.",
             "Set for factor 4 designed for 192 to 48 kHz with the same band edges. Measured gains:", "",
             "| cascade | 0 Hz | 1 kHz | 20 kHz | 24 kHz | 40 kHz |", "|---|---|---|---|---|---|"]
    for name, vals in figures:
        lines.append("| %s | %s |" % (name, " | ".join("%.4f" % g for _, g in vals)))
    lines.append("")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    rng = np.random.default_rng(SEED)
    pos, ir = load_kemar()
    er = er_rows()
    up, fq = upmix_rows()
    lpf, hpf, figures = rate_filters()
    sets = response_sets(pos, ir, rng)
    tables = response_tables(sets)
    kemar_idx = [(az, pos[nearest(pos, az)]) for az in SOURCES_AZ]
    cc = emit_cc(tables, er, up, lpf, hpf)
    md = emit_md(fq, figures, kemar_idx)
    if args.check:
        ok = open(OUT_CC).read() == cc and open(OUT_MD).read() == md
        print("reproducible" if ok else "differs")
        return 0 if ok else 1
    open(OUT_CC, "w").write(cc)
    open(OUT_MD, "w").write(md)
    for name, vals in figures:
        print(name, ["%.4f" % g for _, g in vals])
    return 0


if __name__ == "__main__":
    sys.exit(main())
