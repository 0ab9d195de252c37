#!/usr/bin/python3
"""hxv's rate converters beside sox `rate -v`.

usage: hxv_rate_oracle.py DIR
DIR/tone1k.raw: a 1 kHz tone at 96 kHz (int32 stereo) and DIR/tone1k_rt.raw its round trip
through hxv's decimator and interpolator; DIR/tone10k_48.raw a 10 kHz tone at 48 kHz and
DIR/tone10k_up.raw its interpolation to 96 kHz. The same inputs go through sox (rate -v).
Prints: our round-trip residual (dB below the tone, after fitting the tone's amplitude and
phase), sox's; our image rejection at 38 kHz (dB), sox's.
"""
import os
import subprocess
import sys

import numpy as np

D = sys.argv[1]


def load(name):
    return np.fromfile(os.path.join(D, name), dtype="<i4").reshape(-1, 2)[:, 0].astype(np.float64)


def sox(src, src_rate, dst_rate, n_out):
    a = os.path.join(D, "sox_in.raw")
    b = os.path.join(D, "sox_out.raw")
    src = np.repeat(src[:, None], 2, axis=1).astype("<i4")
    src.tofile(a)
    subprocess.run(["sox", "-t", "raw", "-r", str(src_rate), "-e", "signed", "-b", "32", "-c", "2", a,
                    "-t", "raw", "-e", "signed", "-b", "32", b, "rate", "-v", str(dst_rate)],
                   check=True, stderr=subprocess.DEVNULL)
    return np.fromfile(b, dtype="<i4").reshape(-1, 2)[:n_out, 0].astype(np.float64)


def residual_db(y, freq, rate):
    n = np.arange(len(y))
    basis = np.stack([np.sin(2 * np.pi * freq * n / rate), np.cos(2 * np.pi * freq * n / rate)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, y, rcond=None)
    fit = basis @ coef
    return 10 * np.log10(np.sum((y - fit) ** 2) / np.sum(fit ** 2))


def image_db(y, freq, image, rate):
    w = np.hanning(len(y))
    s = np.abs(np.fft.rfft(y * w))
    f = np.fft.rfftfreq(len(y), 1 / rate)
    at = lambda v: s[np.argmin(np.abs(f - v))]
    return 20 * np.log10(at(freq) / max(at(image), 1e-9))


tone = load("tone1k.raw")
rt = load("tone1k_rt.raw")
skip = 4096
ours_rt = residual_db(rt[skip:], 1000, 96000)
sox_rt = residual_db(sox(sox(tone, 96000, 48000, len(tone) // 2), 48000, 96000, len(tone))[skip:-skip], 1000, 96000)
t10 = load("tone10k_48.raw")
up = load("tone10k_up.raw")
ours_img = image_db(up[skip:], 10000, 38000, 96000)
sox_img = image_db(sox(t10, 48000, 96000, len(up))[skip:-skip], 10000, 38000, 96000)
print("%.1f %.1f %.1f %.1f" % (ours_rt, sox_rt, ours_img, sox_img))
