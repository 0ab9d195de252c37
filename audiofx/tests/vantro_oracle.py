"""numpy/scipy measurements of the vantro block's outputs against the designer's model
(tools/audiofx/vantro_model.py with the committed tables, tools/audiofx/vantro_tables.json).

  response IN OUT SET KIND
      KIND mid (L = R) or side (L = -R): the block's measured responses (H1 over Welch
      segments) in third-octave bands, 40 Hz to 16 kHz, against the model of table set
      SET (e.g. up_48000). Prints "max_diff_db".
  targets IN OUT SET KIND
      The same measurement of a dry run (no ambience, no voicing) against the manifest's
      targets. Prints "max_deviation_db".
  transcribe IN OUT SET
      The model run on IN (outputs clipped like the block's output stage) against OUT.
      Prints "max_abs_lsb rms_lsb max_internal_stage".
"""
import json
import os
import sys

import numpy as np
from scipy.signal import csd, welch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "audiofx"))
import design_vantro as dv  # noqa: E402
import vantro_model as vm  # noqa: E402
sys.path.insert(0, HERE)
from oracle_measure import read  # noqa: E402


def tables(key):
    with open(os.path.join(HERE, "..", "..", "tools", "audiofx", "vantro_tables.json")) as f:
        return json.load(f)["tables"][key]


def measured(inp, out, kind, fs, nper=8192):
    x = inp[:, 0]
    res = {}
    for ch, name in ((0, "L"), (1, "R")):
        f, pxy = csd(x, out[:, ch], fs, nperseg=nper)
        _, pxx = welch(x, fs, nperseg=nper)
        res[f"{kind}.{name}"] = pxy / pxx
    return f, res


def model_bins(t, kind, f, fs, nper=8192):
    r = vm.responses(t, nper)
    return {k: v for k, v in r.items() if k.startswith(kind)}


def bands(f, h):
    c = vm.CENTRES[vm.CENTRES >= 40]
    return vm.third_octave_db(f, h, c), c


def main():
    cmd = sys.argv[1]
    inp, fs_in = read(sys.argv[2])
    out, _ = read(sys.argv[3])
    key = sys.argv[4]
    fs = int(key.split("_")[-1])
    t = tables(key)
    if cmd in ("response", "targets"):
        kind = sys.argv[5]
        if cmd == "targets":
            t = dv.dry(t)
        f, meas = measured(inp, out, kind, fs)
        model = model_bins(t, kind, f, fs)
        worst = 0.0
        for k in meas:
            mb, c = bands(f, meas[k])
            if cmd == "response":
                ref, _ = bands(f, model[k])
            else:
                sf = t["scalefac"]
                widen = json.load(open(os.path.join(HERE, "..", "..", "tools", "audiofx", "vantro_tables.json")))["widen_db"]
                # The dry mid level is the direct passband gain (with the trim): read it at 16 kHz.
                direct = json.loads(json.dumps(t))
                direct["scalefac"][26] = direct["scalefac"][27] = 0
                d = vm.responses(direct, 8192)[k]
                level = float(np.abs(d[int(16000 * 8192 / fs)]))
                ref = 20 * np.log10(level * (dv.side_target(c, widen["up" if key.startswith("up") else "base"])
                                             if kind == "side" else np.ones_like(c)))
            worst = max(worst, float(np.max(np.abs(mb - ref))))
        print(f"{worst:.3f}")
    else:
        n = len(inp)
        ol, or_, nodes = vm.run(t, inp[:, 0], inp[:, 1], keep=True)
        want = np.stack([ol, or_], 1) * 32768.0
        want = np.clip(np.floor(want), -32768, 32767)
        err = out[:n] * 32768.0 - want
        internal = max(float(np.max(np.abs(v))) for v in nodes.values())
        print(f"{np.max(np.abs(err)):.1f} {np.sqrt(np.mean(err ** 2)):.3f} {internal:.3f}")


if __name__ == "__main__":
    main()
