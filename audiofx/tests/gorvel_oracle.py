"""Frequency responses of the gorvel block measured from noise, against the quantised
design and against sox's peaking equaliser, for the oracle tests.

The noise is periodic (a random-phase multisine with a flat spectrum, period PERIOD,
repeated): once the first period has filled the filters' memory, every later period of
the output is the circular convolution of the input with the filter, so the
cross-spectrum over the auto-spectrum, per bin and averaged over the periods, is the
response itself, without the leakage and fading of a windowed estimate.

  bands FXRUN RATE DIR
      Every band alone at every non-zero level: the response measured through
      `fxrun gorvel` (cross-spectrum over auto-spectrum) against the response of the
      table's words (within 0.2 dB wherever the design is above -40 dB) and against sox
      `equalizer` at the designer's centre and gain with width Q / sqrt(G) (two in cascade
      for band 0; within 0.3 dB). Prints "worst_design worst_sox" then one line per failure.
  mix FXRUN RATE DIR
      Six bands at once, a few level sets: measured against the designer's model of the
      parallel structure (1 + H0a)(1 + H0b) + H1 + ... + H5, within 0.2 dB where it is
      above -40 dB. Prints "worst" then one line per failure.
The 44.1 and 48 kHz runs use the 16-bit entry, 96 kHz the 32-bit entry (its only one).
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "audiofx"))
import design_gorvel as dg  # noqa: E402

PERIOD = 1 << 14
PERIODS = 2
DESIGN_DB, SOX_DB = 0.2, 0.3


def write_wav(path, x, rate, bits):
    """Stereo PCM WAV of float samples in [-1, 1), both channels equal."""
    scale = 32768 if bits == 16 else 2147483648
    v = np.clip(np.round(x * scale), -scale, scale - 1).astype("<i2" if bits == 16 else "<i4")
    data = np.repeat(v, 2).tobytes()
    block = 2 * bits // 8
    hdr = (b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " +
           (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little") +
           rate.to_bytes(4, "little") + (rate * block).to_bytes(4, "little") +
           block.to_bytes(2, "little") + bits.to_bytes(2, "little") + b"data" +
           len(data).to_bytes(4, "little"))
    with open(path, "wb") as f:
        f.write(hdr + data)


def read_left(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import oracle_measure
    x, _ = oracle_measure.read(path)
    return x[:, 0]


def measured(x, y, rate):
    """Bin frequencies and the response in dB, from every period after the first."""
    xs = np.fft.rfft(x[PERIOD:PERIOD * PERIODS].reshape(-1, PERIOD), axis=1)
    ys = np.fft.rfft(y[PERIOD:PERIOD * PERIODS].reshape(-1, PERIOD), axis=1)
    h = np.sum(ys * np.conj(xs), axis=0) / np.sum(np.abs(xs) ** 2, axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):  # the DC bin holds no signal
        return np.fft.rfftfreq(PERIOD, 1.0 / rate), 20 * np.log10(np.abs(h))


def setup(rate, d):
    bits = 32 if rate == 96000 else 16
    phases = np.random.default_rng(1234).uniform(0, 2 * np.pi, PERIOD // 2 + 1)
    spectrum = np.exp(1j * phases)
    spectrum[0] = spectrum[-1] = 0
    one = np.fft.irfft(spectrum, PERIOD)
    x = np.tile(one * (0.02 / np.std(one)), PERIODS)
    path = os.path.join(d, "noise_%d.wav" % rate)
    write_wav(path, x, rate, bits)
    return path, read_left(path)


def run_block(fxrun, levels, src, dst):
    subprocess.run([fxrun, "gorvel", "--row", "0", "--volume", "4096",
                    "--levels", ",".join(str(v) for v in levels), src, dst], check=True)


def band_model(rate, geq, iir, levels):
    """Complex response of the parallel structure at frequencies f, from the table words."""
    ri = dg.RATES.index(rate)

    def h(f):
        a = dg.response(dg.realised_geq(geq[ri][0][10 - levels[0]]), f, rate)
        b = dg.response(dg.realised_geq(geq[ri][1][10 - levels[0]]), f, rate)
        total = a * b
        for k in range(1, 6):
            total = total + dg.response(dg.realised_iir(iir[ri][k - 1][10 - levels[k]]), f, rate) - 1
        return total
    return h


def selected(f, rate):
    return (f >= 20) & (f <= 0.45 * rate)


def bands(argv):
    fxrun, rate, d = argv[0], int(argv[1]), argv[2]
    src, x = setup(rate, d)
    geq, iir, _ = dg.design()
    targets = [dg.BAND0_SECTIONS] + [(t,) for t in dg.IIR_BANDS]
    worst_design = worst_sox = 0.0
    failures = []
    out = os.path.join(d, "out.wav")
    sox_out = os.path.join(d, "sox.wav")
    for band in range(6):
        for level in [v for v in dg.LEVELS if v != 0]:
            levels = [0] * 6
            levels[band] = level
            run_block(fxrun, levels, src, out)
            f, got = measured(x, read_left(out), rate)
            sel = selected(f, rate)
            want = 20 * np.log10(np.abs(band_model(rate, geq, iir, levels)(f)))
            ok = sel & (want > -40)
            dev = np.max(np.abs(got[ok] - want[ok]))
            worst_design = max(worst_design, dev)
            if dev > DESIGN_DB:
                failures.append("design band %d level %+d: %.3f dB" % (band, level, dev))
            effects = []
            for f0, q, top in targets[band]:
                gain_db = top * abs(level) / 10
                width = q / np.sqrt(10 ** (gain_db / 20))
                effects += ["equalizer", "%.6f" % f0, "%.9fq" % width, "%.6f" % (gain_db if level > 0 else -gain_db)]
            subprocess.run(["sox", "-D", src, "-e", "floating-point", "-b", "32", sox_out] + effects, check=True)
            _, ref = measured(x, read_left(sox_out), rate)
            dev = np.max(np.abs(got[sel] - ref[sel]))
            worst_sox = max(worst_sox, dev)
            if dev > SOX_DB:
                i = np.argmax(np.abs(got - ref) * sel)
                failures.append("sox band %d level %+d: %.3f dB at %.0f Hz" % (band, level, dev, f[i]))
    print("%.4f %.4f" % (worst_design, worst_sox))
    for line in failures:
        print(line)


MIXES = ([10] * 6, [-10] * 6, [10, -10, 10, -10, 10, -10], [-10, 10, -10, 10, -10, 10],
         [3, -7, 5, 0, -2, 8], [10, 4, -3, 9, -8, 1])


def mix(argv):
    fxrun, rate, d = argv[0], int(argv[1]), argv[2]
    src, x = setup(rate, d)
    geq, iir, _ = dg.design()
    out = os.path.join(d, "out.wav")
    worst = 0.0
    failures = []
    for levels in MIXES:
        run_block(fxrun, levels, src, out)
        f, got = measured(x, read_left(out), rate)
        want = 20 * np.log10(np.abs(band_model(rate, geq, iir, levels)(f)))
        ok = selected(f, rate) & (want > -40)
        dev = np.max(np.abs(got[ok] - want[ok]))
        worst = max(worst, dev)
        if dev > DESIGN_DB:
            failures.append("levels %s: %.3f dB" % (levels, dev))
    print("%.4f" % worst)
    for line in failures:
        print(line)


if __name__ == "__main__":
    {"bands": bands, "mix": mix}[sys.argv[1]](sys.argv[2:])
