"""Double-precision model of the vantro block's signal graph, shared by the designer
(design_vantro.py) and the oracle tests.

A table set is a dict with the Q29 integer words as the block loads them:
  fir0, fir1      64 taps each (plain, not scrambled)
  scalefac        37 words
  delays          [d0, d1, d2, d3, d4]
  eq              {"01": [[a1, a2, b0, b1, b2], ...], ..., "13": [...]}
  apd             six [feed-forward, feedback, length]
run() takes float input in sample units (full scale 1.0) and returns the two outputs
and, on request, every internal stage that the block narrows to 32 bits.
"""
import numpy as np
from scipy.signal import lfilter

Q29 = float(1 << 29)
Q27 = float(1 << 27)
# Cascades by equaliser: direct L/R, crosstalk L/R, mix L/R, ambience L/R, output L/R.
CASCADES = ["03", "04", "06", "07", "08", "09", "10", "11", "12", "13"]
SECTIONS = {"01": 1, "02": 1, "03": 2, "04": 2, "05": 2, "06": 4, "07": 4, "08": 2, "09": 2,
            "10": 3, "11": 3, "12": 2, "13": 2}


def biquad_ba(section):
    a1, a2, b0, b1, b2 = (w / Q29 for w in section)
    return [b0, b1, b2], [1.0, -a1, -a2]


def delay(x, d):
    if d <= 0:
        return x.copy()
    return np.concatenate([np.zeros(d), x[:-d]]) if d < len(x) else np.zeros_like(x)


def allpass(x, ff, fb, d):
    """w = x - c e, y = e + h w, e = w delayed by d; returns (y, w)."""
    a = np.zeros(d + 1)
    a[0], a[d] = 1.0, fb
    w = lfilter([1.0], a, x)
    return delay(w, d) + ff * w, w


class Stages:
    def __init__(self, keep):
        self.keep = keep
        self.nodes = {}

    def __call__(self, name, v):
        if self.keep:
            self.nodes[name] = v
        return v


def cascade(x, sections, tag, st):
    for i, s in enumerate(sections):
        b, a = biquad_ba(s)
        x = st(f"{tag}.{i}", lfilter(b, a, x))
    return x


def run(t, xl, xr, keep=False):
    s = [w / Q29 for w in t["scalefac"]]
    st = Stages(keep)
    L = st("in.L", s[0] * np.asarray(xl, float))
    R = st("in.R", s[1] * np.asarray(xr, float))
    AL = st("amb.L", s[28] * L)
    AR = st("amb.R", s[29] * R)
    AL = delay(cascade(AL, t["eq"]["10"], "eq10", st), t["delays"][3])
    AR = delay(cascade(AR, t["eq"]["11"], "eq11", st), t["delays"][4])
    XL = st("x.L", s[13] * st("xin.L", s[7] * L + s[9] * R))
    XR = st("x.R", s[14] * st("xin.R", s[8] * L + s[10] * R))
    XL, XR = st("mix1.L", s[15] * XL + s[18] * XR), st("mix1.R", s[17] * XL + s[16] * XR)
    XL = st("fir0", np.convolve(XL, np.asarray(t["fir0"]) / Q29)[:len(XL)])
    XR = st("fir1", np.convolve(XR, np.asarray(t["fir1"]) / Q29)[:len(XR)])
    XL, XR = st("mix2.L", s[19] * XL + s[22] * XR), st("mix2.R", s[21] * XL + s[20] * XR)
    XL = cascade(XL, t["eq"]["06"], "eq06", st)
    XR = cascade(XR, t["eq"]["07"], "eq07", st)
    for i in range(6):
        ff, fb, d = t["apd"][i]
        ff, fb, d = ff / Q29, fb / Q29, min(max(d, 4), 32)
        if i < 3:
            XL, w = allpass(XL, ff, fb, d)
            st(f"apd{i}.w", w), st(f"apd{i}.y", XL)
        else:
            XR, w = allpass(XR, ff, fb, d)
            st(f"apd{i}.w", w), st(f"apd{i}.y", XR)
    L = delay(cascade(L, t["eq"]["03"], "eq03", st), t["delays"][0])
    R = delay(cascade(R, t["eq"]["04"], "eq04", st), t["delays"][1])
    L = st("sum.L", s[23] * L + s[26] * XL)
    R = st("sum.R", s[24] * R + s[27] * XR)
    L = cascade(L, t["eq"]["08"], "eq08", st)
    R = cascade(R, t["eq"]["09"], "eq09", st)
    L = st("amb_add.L", L + s[33] * AL)
    R = st("amb_add.R", R + s[34] * AR)
    L = cascade(L, t["eq"]["12"], "eq12", st)
    R = cascade(R, t["eq"]["13"], "eq13", st)
    outl = t["scalefac"][35] / Q27 * L
    outr = t["scalefac"][36] / Q27 * R
    return (outl, outr, st.nodes) if keep else (outl, outr)


def impulse(n):
    x = np.zeros(n)
    x[0] = 1.0
    return x


def stage_peaks(t, n=16384):
    """Largest value each internal stage can reach for inputs bounded by full scale in both
    channels, whatever their spectrum: the sum of the l1 norms of its two impulse responses."""
    _, _, from_l = run(t, impulse(n), np.zeros(n), keep=True)
    _, _, from_r = run(t, np.zeros(n), impulse(n), keep=True)
    return {k: float(np.abs(from_l[k]).sum() + np.abs(from_r[k]).sum()) for k in from_l}


def responses(t, n=1 << 15):
    """Complex frequency responses (rfft bins of n points) of both outputs for mid
    (L = R = x) and side (L = x, R = -x) input."""
    x = impulse(n)
    ml, mr = run(t, x, x)
    sl, sr = run(t, x, -x)
    return {k: np.fft.rfft(v) for k, v in (("mid.L", ml), ("mid.R", mr), ("side.L", sl), ("side.R", sr))}


def third_octave_db(freqs, h, centres):
    """Power-averaged magnitude in dB over third-octave bands around `centres`."""
    out = []
    for c in centres:
        sel = (freqs >= c / 2 ** (1 / 6)) & (freqs < c * 2 ** (1 / 6))
        out.append(10 * np.log10(np.mean(np.abs(h[sel]) ** 2)))
    return np.array(out)


CENTRES = 1000.0 * 2.0 ** (np.arange(-16, 13) / 3.0)  # 25 Hz .. 16 kHz
