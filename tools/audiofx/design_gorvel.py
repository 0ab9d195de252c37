#!/usr/bin/python3
"""Designs the equaliser tables of the gorvel bass and clarity block and writes them to
audiofx/gorvel/gorvel_tables.cc, with a manifest of every record's target and realised
response (tools/audiofx/gorvel_design.md).

Run from anywhere: /usr/bin/python3 tools/audiofx/design_gorvel.py [--check]
  --check  designs the tables again and compares them with the committed files (exit 1
           on any difference) instead of writing them.
Deterministic: no random input, no data set; numpy from Debian.

The block's equaliser is six bands on one input X:
    out = (1 + H0a)(1 + H0b) X + (H1 + H2 + H3 + H4 + H5) X
where every H is a band-pass record  k (1 - z^-2) / (1 - b1 z^-1 - b2 z^-2), so a band
on its own is 1 + H, a peaking filter. Band 0 has two cascaded sections (Q30 records of
gorvel_geq_coef, k = 2g/32768), bands 1 to 5 one section each (Q14 records
{c0, c1, c2, c3, c4} = {k, 0, -k, b1, b2} x 16384 of gorvel_iir_coef).

Targets (analogue band-pass prototypes s/Q / (s^2 + s/Q + 1) at centre f0, made digital
by the bilinear transform pre-warped at f0, i.e. alpha = sin(w0) / (2Q)):
    band 0, section a   60 Hz, Q 0.8, +10.66 dB at level +10
    band 0, section b  120 Hz, Q 0.8,  +6.00 dB at level +10 (an octave higher: a broad
                       bass lift; no example fixes this section)
    band 1             400 Hz, Q 2,    +10 dB at level +10
    bands 2, 3, 4      on a log scale between bands 1 and 5 (400 * 40^(i/4) Hz: about
                       1006, 2530, 6362 Hz), Q interpolated on the same log scale
                       (2^(1 - i/4): 1.68, 1.41, 1.19), +10 dB at level +10
    band 5             16 kHz, Q 1,    +10 dB at level +10
The peak gain in dB is proportional to the level. A boost of linear peak gain G is
1 + (G - 1) BP:  k = (G - 1) alpha / (1 + alpha), b1 = 2 cos(w0) / (1 + alpha),
b2 = -(1 - alpha) / (1 + alpha). A cut is the exact inverse of the boost of the same size:
1 / (1 + H) = 1 + H' with k' = -k / (1 + k), b1' = b1 / (1 + k), b2' = (b2 + k) / (1 + k).
The level-0 record is all zero. The Q14 words and the Q30 b1, b2 are truncated toward zero,
which reproduces the four records given as examples at 44.1 kHz exactly; the Q15 g of the
band-0 records is rounded to nearest instead (its step is coarse next to the small k of a
60 Hz section at 96 kHz, and both rules give the examples' 210 and -207). Where truncated
Q14 words miss their target by more than 0.1 dB between 20 Hz and 0.45 fs (some of band 1
from 48 kHz up and of band 2 from 176.4 kHz up, where a step of b1 moves the centre by
several per cent), the words within 2 steps of them that miss it least are taken instead.

Rate sections: 44100, 48000, 88200, 96000, 176400, 192000 Hz (the block admits 44.1, 48
and 96 kHz; the others are designed from the same targets so the tables are complete).
Every word is asserted in range and every quantised section stable (poles inside the
unit circle).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import design_outputs  # noqa: E402

RATES = (44100, 48000, 88200, 96000, 176400, 192000)
REWORD_DB = 0.1  # Q14 words truncated unless they miss the target by more than this
LEVELS = tuple(range(10, -11, -1))  # record index r holds level 10 - r

# (centre Hz, Q of the band-pass, peak gain in dB at level +10)
BAND0_SECTIONS = ((60.0, 0.8, 10.66), (120.0, 0.8, 6.0))
IIR_BANDS = tuple((400.0 * 40.0 ** (i / 4.0), 2.0 ** (1.0 - i / 4.0), 10.0) for i in range(5))

# The example records the tables must reproduce (44.1 kHz).
EXAMPLES = {
    "geq a +10": (210, 1.98930, -0.98937),
    "geq a -10": (-207, 1.96412, -0.96419),
    "iir 1 +10": (497, 0, -497, 32255, -15923),
    "iir 5 +10": (9747, 0, -9747, -15461, -7368),
}


def boost(fs, f0, q, gain_db):
    """(k, b1, b2) of 1 + k (1 - z^-2) / (1 - b1 z^-1 - b2 z^-2) peaking at gain_db >= 0."""
    w0 = 2 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2 * q)
    g = 10 ** (gain_db / 20)
    return (g - 1) * alpha / (1 + alpha), 2 * np.cos(w0) / (1 + alpha), -(1 - alpha) / (1 + alpha)


def section(fs, target, level):
    """Unquantised (k, b1, b2) of a target at a level; zeros at level 0."""
    f0, q, top_db = target
    if level == 0:
        return 0.0, 0.0, 0.0
    k, b1, b2 = boost(fs, f0, q, top_db * abs(level) / 10)
    if level > 0:
        return k, b1, b2
    return -k / (1 + k), b1 / (1 + k), (b2 + k) / (1 + k)


def trunc(v, scale):
    return int(np.trunc(v * scale))


def geq_words(fs, target, level):
    k, b1, b2 = section(fs, target, level)
    # g is Q15 of k / 2 (the block doubles the scaled input once more).
    return int(np.floor(k / 2 * 32768 + 0.5)), trunc(b1, 1 << 30), trunc(b2, 1 << 30)


def miss_db(kb, fs, target, level):
    """Largest deviation in dB of a realised section from its target, 20 Hz to 0.45 fs."""
    f = np.geomspace(20, 0.45 * fs, 2000)
    want = np.abs(response(section(fs, target, level), f, fs))
    return float(np.max(np.abs(20 * np.log10(np.abs(response(kb, f, fs)) / want))))


def iir_words(fs, target, level):
    k, b1, b2 = section(fs, target, level)
    c0, c3, c4 = trunc(k, 16384), trunc(b1, 16384), trunc(b2, 16384)
    if level == 0 or miss_db((c0 / 16384, c3 / 16384, c4 / 16384), fs, target, level) <= REWORD_DB:
        return c0, 0, -c0, c3, c4
    # Low bands at high rates: a step of b1 moves the centre by several per cent, so the
    # truncated words can miss the target; take the neighbouring words that miss it least.
    best = None
    for d0 in range(-2, 3):
        for d3 in range(-2, 3):
            for d4 in range(-2, 3):
                w = (c0 + d0, c3 + d3, c4 + d4)
                miss = miss_db((w[0] / 16384, w[1] / 16384, w[2] / 16384), fs, target, level)
                if best is None or miss < best[0]:
                    best = (miss, w)
    c0, c3, c4 = best[1]
    return c0, 0, -c0, c3, c4


def realised_geq(words):
    g, b1, b2 = words
    return 2 * g / 32768, b1 / 2 ** 30, b2 / 2 ** 30


def realised_iir(words):
    return words[0] / 16384, words[3] / 16384, words[4] / 16384


def response(kb, f, fs):
    """Complex response of 1 + H at frequencies f."""
    k, b1, b2 = kb
    z1 = np.exp(-2j * np.pi * np.asarray(f) / fs)
    return 1 + k * (1 - z1 * z1) / (1 - b1 * z1 - b2 * z1 * z1)


def stable(kb):
    _, b1, b2 = kb
    return bool(np.all(np.abs(np.roots([1, -b1, -b2])) < 1))


def chsep():
    """Blend weights for separation -20 .. -83 dB (Q15); the last entry is 1."""
    return [int(np.floor(32768 * 10 ** ((-20 - i) / 20) + 0.5)) for i in range(63)] + [1]


def design():
    geq = [[[geq_words(fs, t, lv) for lv in LEVELS] for t in BAND0_SECTIONS] for fs in RATES]
    iir = [[[iir_words(fs, t, lv) for lv in LEVELS] for t in IIR_BANDS] for fs in RATES]
    for ri, fs in enumerate(RATES):
        for s in range(2):
            for li in range(21):
                g, b1, b2 = geq[ri][s][li]
                assert -32768 <= g <= 32767 and -(1 << 31) <= b1 < (1 << 31) and -(1 << 31) <= b2 < (1 << 31)
                assert LEVELS[li] == 0 or stable(realised_geq(geq[ri][s][li])), (fs, s, li)
        for b in range(5):
            for li in range(21):
                w = iir[ri][b][li]
                assert all(-32768 <= v <= 32767 for v in w), (fs, b, li, w)
                assert LEVELS[li] == 0 or stable(realised_iir(w)), (fs, b, li)
    a_plus, a_minus = geq[0][0][0], geq[0][0][20]
    for name, got in (("geq a +10", a_plus), ("geq a -10", a_minus)):
        want = EXAMPLES[name]
        assert got[0] == want[0] and round(got[1] / 2 ** 30, 5) == want[1] and \
            round(got[2] / 2 ** 30, 5) == want[2], (name, got)
    assert tuple(iir[0][0][0]) == EXAMPLES["iir 1 +10"], iir[0][0][0]
    assert tuple(iir[0][4][0]) == EXAMPLES["iir 5 +10"], iir[0][4][0]
    return geq, iir, chsep()


def emit_cc(geq, iir, sep):
    out = ["// Equaliser tables of the gorvel block, generated by tools/audiofx/design_gorvel.py",
           "// (targets and realised responses in tools/audiofx/gorvel_design.md). Do not edit.",
           '#include "audiofx/gorvel/gorvel_tables.h"', "",
           "extern \"C\" {", "",
           "// [rate section][band-0 section][10 - level] = {g (Q15), unused, b1 (Q30), b2 (Q30)}",
           "const gorvel_geq_record gorvel_geq_coef[6][2][21] = {"]
    for ri, fs in enumerate(RATES):
        out.append("    {  // %d Hz" % fs)
        for s in range(2):
            out.append("        {")
            for li in range(21):
                g, b1, b2 = geq[ri][s][li]
                out.append("            {%d, 0, %d, %d}," % (g, b1, b2))
            out.append("        },")
        out.append("    },")
    out += ["};", "",
            "// [rate section][band - 1][10 - level] = {c0, c1, c2, c3, c4} (Q14)",
            "const int16_t gorvel_iir_coef[6][5][21][5] = {"]
    for ri, fs in enumerate(RATES):
        out.append("    {  // %d Hz" % fs)
        for b in range(5):
            out.append("        {")
            for li in range(21):
                out.append("            {%s}," % ", ".join("%d" % v for v in iir[ri][b][li]))
            out.append("        },")
        out.append("    },")
    out += ["};", "",
            "// Blend weight (Q15) for separation levels -20 (index 0) down to -83 (index 63).",
            "const int16_t gorvel_chsep_coef[64] = {"]
    for i in range(0, 64, 8):
        out.append("    " + ", ".join("%d" % v for v in sep[i:i + 8]) + ",")
    out += ["};", "", "}  // extern \"C\"", ""]
    return "\n".join(out)


def peak(kb, fs):
    f = np.geomspace(10, fs * 0.4999, 6000)
    db = 20 * np.log10(np.abs(response(kb, f, fs)))
    i = int(np.argmax(np.abs(db)))
    return f[i], db[i]


def emit_manifest(geq, iir):
    out = ["# gorvel equaliser tables", "",
           "Generated by `/usr/bin/python3 tools/audiofx/design_gorvel.py` (numpy %s) into" % np.__version__,
           "`audiofx/gorvel/gorvel_tables.cc`; `--check` compares a fresh design with the committed",
           "files. Inputs are the targets in the script's docstring; no data set is used.", "",
           "Reproduced examples (44.1 kHz): band 0 section a at +10 {210, 1.98930, -0.98937} and",
           "at -10 {-207, 1.96412, -0.96419}; band 1 at +10 {497, 0, -497, 32255, -15923}; band 5",
           "at +10 {9747, 0, -9747, -15461, -7368}.", "",
           "Each row: the record's target (centre, Q and -3 dB bandwidth f0/Q of the band-pass,",
           "peak gain of the band on its own; a cut is the inverse of the boost of the same size)",
           "and the response of the table's words (largest deviation from 0 dB and where). Words",
           "are truncated toward zero except the band-0 g (rounded) and the Q14 records whose",
           "truncation missed the target by more than %.1f dB (the nearest-fitting words within two" % REWORD_DB,
           "steps; some of band 1 from 48 kHz up and of band 2 from 176.4 kHz up). Level-0 records",
           "are zero and not listed.", "",
           "| rate | band | level | centre Hz | Q | bandwidth Hz | target dB | realised dB | at Hz |",
           "|---|---|---|---|---|---|---|---|---|"]
    for ri, fs in enumerate(RATES):
        rows = [("0a", BAND0_SECTIONS[0], geq[ri][0], realised_geq),
                ("0b", BAND0_SECTIONS[1], geq[ri][1], realised_geq)]
        rows += [(str(b + 1), IIR_BANDS[b], iir[ri][b], realised_iir) for b in range(5)]
        for name, (f0, q, top), recs, realise in rows:
            for li, lv in enumerate(LEVELS):
                if lv == 0:
                    continue
                at, db = peak(realise(recs[li]), fs)
                out.append("| %d | %s | %+d | %.1f | %.3f | %.1f | %+.2f | %+.2f | %.0f |"
                           % (fs, name, lv, f0, q, f0 / q, top * lv / 10, db, at))
    out += ["", "Regenerate after changing a target: run the script, then commit both outputs."
            " The block's tests check the committed words against responses measured through the"
            " block and against sox `equalizer` at these centres and gains.", ""]
    return "\n".join(out)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    paths = (os.path.join(root, "audiofx", "gorvel", "gorvel_tables.cc"),
             os.path.join(root, "tools", "audiofx", "gorvel_design.md"))
    geq, iir, sep = design()
    texts = (emit_cc(geq, iir, sep), emit_manifest(geq, iir))
    return design_outputs.write_or_check(list(zip(paths, texts)))


if __name__ == "__main__":
    sys.exit(main())
