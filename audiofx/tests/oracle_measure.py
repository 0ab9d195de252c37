"""Measurements of the effect blocks' outputs with numpy, for the oracle tests.

  times IN OUT STEP_UP STEP_DOWN MAKEUP UPPER SLOPE
      Envelope time constants of the normaliser from a level-step file: the per-sample
      gain out/in above the upper threshold gives the envelope level
      L = UPPER + (ln gain - ln MAKEUP) / SLOPE (nepers); the attack time comes from the
      rise after STEP_UP seconds and the release time from the fall after STEP_DOWN.
      Prints "attack_ms release_s".
  lag IN OUT
      Lag in frames (left channel) that maximises the cross-correlation. Prints it.
  snr OURS REF LAG SCALE
      SNR in dB of OURS (16-bit) against REF (float) delayed by LAG frames and scaled.
  gain IN OUT
      Least-squares gain from IN to OUT (calibrates a filter run with a unit impulse).
"""
import sys

import numpy as np


def read(path):
    """Samples of a WAV file (PCM 16/32 or float 32, plain or extensible) as float64 frames."""
    with open(path, "rb") as f:
        b = f.read()
    pos, fmt = 12, None
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], int.from_bytes(b[pos + 4:pos + 8], "little")
        body = b[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag = int.from_bytes(body[0:2], "little")
            if tag == 0xFFFE:
                tag = int.from_bytes(body[24:26], "little")
            fmt = (tag, int.from_bytes(body[2:4], "little"), int.from_bytes(body[4:8], "little"),
                   int.from_bytes(body[14:16], "little"))
        elif cid == b"data":
            tag, ch, rate, bits = fmt
            body = b[pos + 8:pos + 8 + min(size, len(b) - pos - 8)]
            if tag == 3:
                d = np.frombuffer(body[:len(body) // 4 * 4], dtype="<f4").astype(np.float64)
            elif bits == 16:
                d = np.frombuffer(body[:len(body) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0
            else:
                d = np.frombuffer(body[:len(body) // 4 * 4], dtype="<i4").astype(np.float64) / 2147483648.0
            return d[:len(d) // ch * ch].reshape(-1, ch), rate
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


read_any = read


def times(argv):
    x, rate = read(argv[0])
    y, _ = read(argv[1])
    up, down = float(argv[2]), float(argv[3])
    makeup, upper, slope = float(argv[4]), float(argv[5]), float(argv[6])
    xi, yi = x[:, 0], y[:, 0]
    t = np.arange(len(xi)) / rate
    ok = np.abs(xi) > 1e-3
    gain = np.full(len(xi), np.nan)
    gain[ok] = yi[ok] / xi[ok]
    level = upper + (np.log(np.clip(gain, 1e-9, None)) - np.log(makeup)) / slope
    env = np.exp(level)

    # Attack: env(t) = A - (A - e0) exp(-(t - up) / tau), A the loud peak.
    a = np.max(np.abs(xi[(t > up) & (t < down)]))
    e0 = np.nanmedian(env[(t > up - 0.5) & (t < up - 0.01)])
    sel = (t > up) & (t < up + 0.05) & ok
    frac = (a - env[sel]) / (a - e0)
    good = (frac > 0.05) & (frac < 0.9)
    slope_a = np.polyfit(t[sel][good] - up, np.log(frac[good]), 1)[0]
    attack_ms = -1000.0 / slope_a

    # Release: ln env falls by 1/tau per second while the input stays below it.
    sel = (t > down + 0.5) & (t < down + 4.5) & ok
    slope_r = np.polyfit(t[sel], np.log(env[sel]), 1)[0]
    print("%.3f %.3f" % (attack_ms, -1.0 / slope_r))


def lag(argv):
    x, _ = read(argv[0])
    y, _ = read(argv[1])
    n = min(len(x), len(y))
    a, b = x[:n, 0], y[:n, 0]
    size = 1 << int(np.ceil(np.log2(2 * n)))
    c = np.fft.irfft(np.fft.rfft(b, size) * np.conj(np.fft.rfft(a, size)), size)
    print(int(np.argmax(c[:n])))


def snr(argv):
    ours, _ = read_any(argv[0])
    ref, _ = read_any(argv[1])
    d, scale = int(argv[2]), float(argv[3])
    n = min(len(ours) - d, len(ref))
    o = ours[d:d + n]
    r = ref[:n] * scale
    err = o - r
    print("%.2f" % (10 * np.log10(np.sum(r ** 2) / np.sum(err ** 2))))


def gain(argv):
    x, _ = read(argv[0])
    y, _ = read(argv[1])
    n = min(len(x), len(y))
    a, b = x[:n].ravel(), y[:n].ravel()
    print("%.9f" % (np.dot(a, b) / np.dot(a, a)))


if __name__ == "__main__":
    {"times": times, "lag": lag, "snr": snr, "gain": gain}[sys.argv[1]](sys.argv[2:])
