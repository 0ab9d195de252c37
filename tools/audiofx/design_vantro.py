#!/usr/bin/python3
"""Designs the vantro widener's tables and writes them, with a manifest.

    /usr/bin/python3 tools/audiofx/design_vantro.py [--check] [repo root]

Writes audiofx/vantro/vantro_tables.cc (the C tables), tools/audiofx/vantro_tables.json
(the same words, plain, for the oracle tests) and tools/audiofx/vantro_design.md (the
targets and the figures the design reaches). Deterministic: no random numbers, no
outside data; rerunning gives the same bytes. --check designs everything again and
compares the three outputs with the committed files (exit 1 on any difference) instead
of writing them. The four table sets are designed in parallel processes; the fits cost
about two and a half minutes of processor time in all.

Design (per rate and set; see the manifest for the figures):
- Direct paths: equalisers 03 and 04 are a second-order 7 kHz high-pass (Q 0.707; at
  48 kHz the set's given section, kept word for word) taken twice.
- Crosstalk: the input matrix feeds FIR 0 the mid -(L+R)/4 and FIR 1 the side
  1.1056 (R-L)/4. Both FIRs (64 taps) are fitted by iterated least squares on the
  magnitude, with the direct path, the mixes, the all-pass diffusers and the return gains
  in the model: mid input must sum flat (direct + crosstalk), side input must rise by the
  widening gain below the 7 kHz crossover and stay flat above it.
- Ambience: equalisers 10 and 11 are a 300 Hz high-pass, a 5 kHz low-pass and a gain
  that keeps the path the stated margin below the direct sound.
- Voicing: equalisers 12 and 13 are a 150 Hz high-pass (Q 0.707) and a +2 dB bell at
  3.5 kHz (Q 1.0), the same on both sides.
- Equalisers 06 to 09 are identity sections (stages kept for tuning); 01, 02, 05 are not
  loaded by the block and hold identity sections.
- Scale factors and all-pass tables are the fixed values every set shares.
- FIR words are stored scrambled: word i = tap ^ (i * KEY_MULTIPLIER + KEY_ADDEND)
  modulo 2^32 (the block's vantro_fir_key).
"""
import json
import multiprocessing
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import design_outputs  # noqa: E402
import vantro_model as vm  # noqa: E402

KEY_MULTIPLIER = 0x9E3779B1
KEY_ADDEND = 0x7F4A7C15
TAPS = 64
CROSSOVER = 7000.0
# Widening gain of the side below the crossover (dB): up_param, then vantro_param (milder).
WIDEN_DB = {"up": 6.0, "base": 3.0}
AMBIENCE_MARGIN_DB = 12.0
VOICING = [("hp", 150.0, 0.7071, 0.0), ("peak", 3500.0, 1.0, 2.0)]
MONO_TOLERANCE_DB = 2.0  # third-octave bands, 40 Hz to 16 kHz
SIDE_TOLERANCE_DB = 1.5  # third-octave bands, against the side target
HEADROOM = 0.9
REGULARISE = 0.05  # keeps the taps small where the fit is free
EXAMPLE_HP_48K = [0.77993, -0.28117, 0.51528, -1.03055, 0.51528]


def q29(x):
    v = int(round(x * (1 << 29)))
    assert -(1 << 31) <= v < (1 << 31), x
    return v


def rbj(kind, f, q, gain_db, fs):
    w = 2 * np.pi * f / fs
    cw, al = np.cos(w), np.sin(w) / (2 * q)
    if kind == "hp":
        b, a = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2], [1 + al, -2 * cw, 1 - al]
    elif kind == "lp":
        b, a = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2], [1 + al, -2 * cw, 1 - al]
    else:
        A = 10 ** (gain_db / 40)
        b, a = [1 + al * A, -2 * cw, 1 - al * A], [1 + al / A, -2 * cw, 1 - al / A]
    b = [v / a[0] for v in b]
    return [-a[1] / a[0], -a[2] / a[0]] + b  # {a1, a2, b0, b1, b2}, feedback added


def section(words):
    return [q29(v) for v in words]


IDENTITY = [0, 0, 1 << 29, 0, 0]


def scalefac():
    s = [0.0] * 37
    s[0] = s[1] = 0.25
    s[7], s[9], s[8], s[10] = -1.0528, 0.0528, 0.0528, -1.0528
    s[13] = s[14] = 1.0
    s[15], s[18], s[17], s[16] = 1, 1, 1, -1
    s[19], s[22], s[21], s[20] = 1, 1, 1, -1
    s[23] = s[24] = 1.3410
    s[26] = s[27] = 2.0
    s[28] = s[29] = 1.0451
    s[33] = s[34] = 2.0
    s[35] = s[36] = 0.5
    return [q29(v) for v in s]


APD = [[q29(0.5), q29(0.5), d] for d in (17, 8, 5, 17, 8, 5)]


def base_tables(fs, trim=1.0):
    hp = section(EXAMPLE_HP_48K) if fs == 48000 else section(rbj("hp", CROSSOVER, 0.7071, 0, fs))
    sf = scalefac()
    direct = sf[23] / 2 ** 29 * sf[0] / 2 ** 29 * trim
    amb_gain = direct * 10 ** (-AMBIENCE_MARGIN_DB / 20) / (sf[28] / 2 ** 29 * sf[0] / 2 ** 29 * sf[33] / 2 ** 29)
    ambience = [section(rbj("hp", 300.0, 0.7071, 0, fs)), section(rbj("lp", 5000.0, 0.7071, 0, fs)),
                section([0, 0, amb_gain, 0, 0])]
    voicing = [section(rbj(k, f, q, g, fs)) for k, f, q, g in VOICING]
    eq = {k: [IDENTITY] * n for k, n in vm.SECTIONS.items()}
    # The given section twice: a fourth-order (Linkwitz-Riley) high-pass narrows the band
    # where direct and crosstalk overlap, and with it the ripple that the unequal direct
    # delays (17 and 26) leave there.
    # The second one carries the headroom trim.
    hp_words = [w / 2 ** 29 for w in hp]
    trimmed = section(hp_words[:2] + [v * trim for v in hp_words[2:]])
    eq["03"] = eq["04"] = [hp, trimmed]
    eq["10"] = eq["11"] = ambience
    eq["12"] = eq["13"] = voicing
    return {"fir0": [0] * TAPS, "fir1": [0] * TAPS, "scalefac": sf, "delays": [17, 26, 0, 327, 327],
            "eq": eq, "apd": APD}


def dry(t):
    """The tables without ambience and voicing: what the FIRs are fitted against."""
    d = json.loads(json.dumps(t))
    d["eq"]["10"] = d["eq"]["11"] = [[0, 0, 0, 0, 0]] * 3
    d["eq"]["12"] = d["eq"]["13"] = [IDENTITY] * 2
    return d


def side_target(f, widen_db):
    g = 10 ** (widen_db / 20)
    return np.sqrt(1 + (g * g - 1) / (1 + (f / CROSSOVER) ** 4))


def fit_fir(t, which, fs, target_mag, sign, n=1 << 14, iterations=60):
    """Taps of FIR `which` so that |output| follows target_mag for input (1, sign)."""
    freqs = np.fft.rfftfreq(n, 1 / fs)
    band = (freqs >= 20) & (freqs <= 20000)
    x = vm.impulse(n)

    def out(taps):
        u = json.loads(json.dumps(t))
        u[which] = taps
        left, right = vm.run(u, x, sign * x)
        return np.fft.rfft(left)[band], np.fft.rfft(right)[band]

    zero = [0] * TAPS
    p_l, p_r = out(zero)
    unit = [0] * TAPS
    unit[0] = 1 << 29
    q_l, q_r = out(unit)
    q_l, q_r = q_l - p_l, q_r - p_r
    w = 2 * np.pi * freqs[band] / fs
    E = np.exp(-1j * np.outer(w, np.arange(TAPS)))
    A = np.vstack([q_l[:, None] * E, q_r[:, None] * E])
    P = np.concatenate([p_l, p_r])
    T = np.concatenate([target_mag(freqs[band])] * 2)
    # Weight each band by 1/f (equal weight per octave).
    wt = np.concatenate([1 / np.sqrt(freqs[band])] * 2)
    # Start: the low band alone, in phase with the target at DC.
    h = np.sinc(2 * CROSSOVER / fs * (np.arange(TAPS) - 8)) * np.hamming(2 * TAPS)[TAPS:] * 2 * CROSSOVER / fs
    h *= T[0] / np.abs(A[0] @ h)
    for _ in range(iterations):
        phase = np.exp(1j * np.angle(P + A @ h))
        rhs = T * phase - P
        M = np.vstack([(A * wt[:, None]).real, (A * wt[:, None]).imag, REGULARISE * np.eye(TAPS)])
        y = np.concatenate([(rhs * wt).real, (rhs * wt).imag, np.zeros(TAPS)])
        h = np.linalg.lstsq(M, y, rcond=None)[0]
    return [q29(v) for v in h]


def design(fs, widen_db, trim=1.0):
    t = base_tables(fs, trim)
    d = dry(t)
    sf = t["scalefac"]
    # The direct path's passband gain, output stage included.
    level = sf[23] / 2 ** 29 * sf[0] / 2 ** 29 * sf[35] / 2 ** 27 * trim
    d["fir0"] = fit_fir(d, "fir0", fs, lambda f: np.full_like(f, level), 1.0)
    d["fir1"] = fit_fir(d, "fir1", fs, lambda f: level * side_target(f, widen_db), -1.0)
    t["fir0"], t["fir1"] = d["fir0"], d["fir1"]
    return t, d, level


def check(t, d, level, fs, widen_db):
    """Figures of one table set; raises when a target is missed."""
    out_gain = 1.0  # level holds it
    n = 1 << 15
    freqs = np.fft.rfftfreq(n, 1 / fs)
    band = (freqs >= 40) & (freqs <= 18000)
    r = vm.responses(d, n)
    c = vm.CENTRES[vm.CENTRES >= 40]
    mono = max(np.max(np.abs(vm.third_octave_db(freqs, r[k], c) - 20 * np.log10(level)))
               for k in ("mid.L", "mid.R"))
    tgt = 20 * np.log10(level * side_target(c, widen_db))
    side = max(np.max(np.abs(vm.third_octave_db(freqs, r[k], c) - tgt)) for k in ("side.L", "side.R"))
    # Ambience alone (no direct, no crosstalk) against the dry mid response.
    a = json.loads(json.dumps(t))
    a["eq"]["12"] = a["eq"]["13"] = [IDENTITY] * 2
    a["scalefac"][23] = a["scalefac"][24] = a["scalefac"][26] = a["scalefac"][27] = 0
    ra = vm.responses(a, n)
    margin = min(np.min(20 * np.log10(np.abs(r[k][band]) / np.maximum(np.abs(ra[k][band]), 1e-12)))
                 for k in ("mid.L", "mid.R"))
    peaks = vm.stage_peaks(t)
    worst = max(peaks, key=peaks.get)
    figures = {"mono_dev_db": float(mono), "side_dev_db": float(side), "ambience_margin_db": float(margin),
               "worst_stage": worst, "worst_stage_peak": peaks[worst]}
    assert mono <= MONO_TOLERANCE_DB, figures
    assert side <= SIDE_TOLERANCE_DB, figures
    assert margin >= AMBIENCE_MARGIN_DB - 1.0, figures
    assert peaks[worst] < 1.0, figures
    return figures


def c_array(name, words):
    body = ",\n".join("    " + ", ".join(f"{w}" for w in words[i:i + 6]) for i in range(0, len(words), 6))
    return f"const int32_t {name}[{len(words)}] = {{\n{body}}};\n"


def scramble(taps):
    out = []
    for i, v in enumerate(taps):
        s = (v & 0xFFFFFFFF) ^ ((i * KEY_MULTIPLIER + KEY_ADDEND) & 0xFFFFFFFF)
        out.append(s - (1 << 32) if s >= 1 << 31 else s)
    return out


def emit_c(sets):
    lines = ["// Generated by tools/audiofx/design_vantro.py; do not edit (see vantro_design.md).",
             "// FIR words are stored scrambled: word i = tap ^ vantro_fir_key(i).",
             '#include "audiofx/vantro/vantro.h"', "", "namespace {", ""]
    records = {}
    for prefix, fs, t in sets:
        name = lambda s: f"{prefix}{s}"  # noqa: E731
        lines.append(c_array(name(f"coef_fir_{fs}_00"), scramble(t["fir0"])))
        lines.append(c_array(name(f"coef_fir_{fs}_01"), scramble(t["fir1"])))
        lines.append(c_array(name(f"scalefac_{fs}"), t["scalefac"]))
        for k in sorted(t["eq"]):
            lines.append(c_array(name(f"coef_eq_{fs}_{k}"), [w for s in t["eq"][k] for w in s]))
        lines.append(c_array(name(f"coef_apd_{fs}"), [w for s in t["apd"] for w in s]))
        eqs = ", ".join(name(f"coef_eq_{fs}_{k}") for k in sorted(t["eq"]))
        d = t["delays"]
        records.setdefault(prefix, []).append(
            f"    {{{name(f'coef_fir_{fs}_00')}, {name(f'coef_fir_{fs}_01')}, {name(f'scalefac_{fs}')}, "
            f"{d[0]}, {d[1]}, {d[2]}, {d[3]}, {d[4]},\n     {{{eqs}}},\n     {name(f'coef_apd_{fs}')}}}")
    lines += ["}  // namespace", ""]
    for prefix, table in (("", "vantro_param"), ("up_", "up_param")):
        lines.append(f"const struct vantro_param {table}[2] = {{\n" + ",\n".join(records[prefix]) + "};\n")
    return "\n".join(lines)


def design_set(job):
    """One table set: a first design at full level, then the whole set trimmed so that
    its loudest internal stage ends at HEADROOM of full scale."""
    prefix, key, fs = job
    t, d, level = design(fs, WIDEN_DB[key])
    trim = HEADROOM / max(vm.stage_peaks(t).values())
    t, d, level = design(fs, WIDEN_DB[key], trim)
    return prefix, fs, t, trim, check(t, d, level, fs, WIDEN_DB[key])


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    jobs = [(prefix, key, fs) for prefix, key in (("", "base"), ("up_", "up")) for fs in (44100, 48000)]
    with multiprocessing.Pool(len(jobs)) as pool:
        results = pool.map(design_set, jobs)
    sets, plain, figures, trims = [], {}, {}, {}
    for prefix, fs, t, trim, fig in results:
        trims[f"{prefix}{fs}"] = trim
        figures[f"{prefix}{fs}"] = fig
        sets.append((prefix, fs, t))
        plain[f"{prefix}{fs}"] = t
    tables_json = json.dumps({"widen_db": WIDEN_DB, "crossover": CROSSOVER, "ambience_margin_db": AMBIENCE_MARGIN_DB,
                              "tables": plain}, indent=0, sort_keys=True) + "\n"
    rows = "\n".join(
        f"| {k} | {20 * np.log10(trims[k]):.1f} | {v['mono_dev_db']:.2f} | {v['side_dev_db']:.2f} | {v['ambience_margin_db']:.1f} | "
        f"{v['worst_stage']} {v['worst_stage_peak']:.3f} |" for k, v in figures.items())
    outputs = ((os.path.join(root, "audiofx/vantro/vantro_tables.cc"), emit_c(sets)),
               (os.path.join(root, "tools/audiofx/vantro_tables.json"), tables_json),
               (os.path.join(root, "tools/audiofx/vantro_design.md"), MANIFEST.format(rows=rows, **globals())))
    status = design_outputs.write_or_check(outputs)
    if "--check" not in sys.argv[1:]:
        print(rows)
    return status


MANIFEST = """# vantro widener tables: design manifest

Generated by `/usr/bin/python3 tools/audiofx/design_vantro.py` (numpy, scipy; no random
numbers, no outside data). Outputs: `audiofx/vantro/vantro_tables.cc`,
`tools/audiofx/vantro_tables.json` (the same words, plain), this file. The model of the
signal graph is `tools/audiofx/vantro_model.py`, which the oracle tests share.

These are designed to targets, not tuned on a phone's loudspeakers.

## Fixed inputs (every set)

- Scale factors: inputs 0.25; matrix -1.0528, 0.0528, 0.0528, -1.0528; mixes (1, 1, 1, -1)
  twice; direct 1.3410; crosstalk return 2.0; ambience send 1.0451, return 2.0; output 0.5
  (Q27, so x2.0). The matrix and first mix feed FIR 0 the mid -(L+R)/4 and FIR 1 the side
  1.1056 (R-L)/4.
- All-pass diffusers: six sections, lengths 17, 8, 5, 17, 8, 5, both gains 0.5.
- Delays: direct 17 and 26 samples, ambience 327 and 327.
- FIR storage: word i = tap XOR (i * 0x{KEY_MULTIPLIER:08X} + 0x{KEY_ADDEND:08X}) mod 2^32.

## Targets

- Crossover {CROSSOVER:.0f} Hz. Direct paths (equalisers 03, 04): second-order high-pass at the
  crossover, Q 0.707, twice (fourth order); at 48 kHz the given section (a1 0.77993,
  a2 -0.28117, b0 0.51528, b1 -1.03055, b2 0.51528) word for word in both places.
- Mono (L = R): direct + crosstalk (no ambience, no voicing) flat at the direct path's
  passband gain (1.341 x 0.25 x 2 = -3.47 dB, lowered by the set's headroom trim) within +-{MONO_TOLERANCE_DB} dB in third-octave
  bands (power averages) from 40 Hz to 16 kHz, both outputs. Single frequencies near the
  crossover deviate more (down to about -8 dB at 9 kHz on the left): the direct delays
  differ (17 and 26 samples) and one FIR serves both sides.
- Side (L = -R): below the crossover raised by the widening gain, flat above:
  |T(f)| = level x sqrt(1 + (g^2 - 1) / (1 + (f / fc)^4)), within +-{SIDE_TOLERANCE_DB} dB in third-octave bands, 40 Hz to 16 kHz.
  Widening gain g: `up_param` {WIDEN_DB[up]} dB; `vantro_param` {WIDEN_DB[base]} dB (the milder variant).
- Ambience (equalisers 10, 11: 300 Hz high-pass, 5 kHz low-pass, gain): at least
  {AMBIENCE_MARGIN_DB} dB below the dry mono response at every frequency (1 dB allowance in the check).
- Voicing (equalisers 12, 13): 150 Hz high-pass Q 0.707, then +2 dB bell at 3.5 kHz Q 1.0.
- Headroom: for full-scale input of any spectrum in both channels, no internal stage
  (every biquad section, FIR, mix, all-pass state and output, sum) reaches full scale:
  the sum of the l1 norms of its impulse responses from L and R stays below 1.0. Each set
  is designed once at full level and then again with the direct trim (second section of
  equalisers 03 and 04, and the FIR targets) that brings its loudest stage to {HEADROOM} of
  full scale. That bound holds for the most adversarial signal, so typical programme sits
  well below it; the output stage (x2.0, saturating) may clip.
- Equalisers 06 to 09 and the unloaded 01, 02, 05: identity sections.
- FIRs: 64 taps each, iterated least squares on the magnitude (phase taken from the
  current fit, 60 rounds, Tikhonov weight {REGULARISE}), weight 1/f, 20 Hz to 20 kHz, both
  outputs stacked. The fit leaves the phase free: below the crossover the widened sound
  comes out with inverted polarity against the input (the matrix hands FIR 0 -(L+R)),
  and the phase turns through the crossover band.

## Figures reached (model, quantised tables)

| set | trim dB | mono max deviation dB | side max deviation dB | ambience margin dB | worst internal stage, peak |
|---|---|---|---|---|---|
{rows}

Regenerate from better data (measured speaker responses, listening tests) by changing the
targets above and rerunning the tool; the block takes any tables of this shape.
"""

if __name__ == "__main__":
    sys.exit(main())
