#!/usr/bin/python3
"""The effect controller driven through the host stand-in (fxhost, linked to the shipped
library), measured with outside tools: sox makes the signals and measures levels,
espeak-ng speaks, numpy reads the fade envelopes.

  fxhost_oracle.py <fxhost> <case> <work dir>
  cases: volume, limit, fade, restart, fadein32, two
"""
import math
import os
import subprocess
import sys
import wave

import numpy as np

FXHOST, CASE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)


def path(name):
    return os.path.join(WORK, CASE + "_" + name)


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(args), r.stdout, r.stderr))
    return r.stdout + r.stderr


def script(name, text):
    p = path(name)
    with open(p, "w") as f:
        f.write(text)
    return p


def fxhost(script_path, in_wav, out_wav, extra=()):
    log = out_wav + ".log"
    run([FXHOST, *extra, script_path, in_wav, out_wav, log])
    return open(log).read()


def read(wav_path):
    with wave.open(wav_path) as w:
        width, frames = w.getsampwidth(), w.getnframes()
        raw = w.readframes(frames)
    dtype = "<i2" if width == 2 else "<i4"
    return np.frombuffer(raw, dtype=dtype).astype(np.float64).reshape(-1, 2)


def sox_stat(wav_path, key, start=None, length=None):
    args = ["sox", wav_path, "-n"]
    if start is not None:
        args += ["trim", "%.6f" % start, "%.6f" % length]
    out = run(args + ["stats"])
    for line in out.splitlines():
        if line.startswith(key):
            return float(line.split()[len(key.split())])
    sys.exit("no %s in sox output:\n%s" % (key, out))


def opening(rate, fmt, device, volume, hxv=0, trhp=0, evk=0, vantro=0):
    return ("0 init\n0 setConfig %d 3 %d %d 0 3\n0 setUsbDirectStatus 0\n"
            "0 setParameters 0 i16:0,0,0,0,0,0\n0 setParameters 3 u16:%d\n0 setParameters 4 u16:%d\n"
            "0 setParameters 6 u16:%d\n0 setParameters 7 u16:%d\n0 setVolume %d\n"
            % (rate, fmt, device, hxv, trhp, evk, vantro, volume))


def check(ok, message):
    if not ok:
        sys.exit("FAIL: " + message)
    print("ok: " + message)


def speech():
    raw = path("speech_raw.wav")
    run(["espeak-ng", "-w", raw, "The effect chain follows the host volume in steps, "
         "while the limiter stays idle on this quiet voice. One two three four five six."])
    out = path("speech.wav")
    # 48 kHz stereo 16-bit, peaks at -20 dBFS, repeated to 8 seconds.
    run(["sox", "-D", raw, "-r", "48000", "-c", "2", "-b", "16", out, "norm", "-20", "repeat", "3", "trim", "0", "8"])
    return out


def case_volume():
    src = speech()
    # Remote submix: the limiter alone, gain row 0, so the level follows the volume word.
    steps = [4096, 2896, 2048, 1024, 512, 300]
    text = opening(48000, 1, 0x8000, 4095)
    seconds = 8.0 / len(steps)
    for k, v in enumerate(steps):
        text += "%d setVolume %d\n" % (int(k * seconds * 48000), v)
    out = path("out.wav")
    fxhost(script("script.txt", text), src, out, ["--buffer", "960"])
    for k, v in enumerate(steps):
        # Skip the first 0.2 s of each step (the gain glides), measure the rest.
        start, length = k * seconds + 0.2, seconds - 0.25
        gain = (sox_stat(out, "RMS lev dB", start + 0.0005, length) - sox_stat(src, "RMS lev dB", start, length))
        want = 20 * math.log10(v / 4096)
        check(abs(gain - want) < 0.1, "volume %d: level moved %.3f dB, want %.3f" % (v, gain, want))
    check(sox_stat(out, "Pk lev dB") < -19.0, "limiter idle (peak stays at the input's -20 dBFS or below)")


def case_limit():
    src = path("sine.wav")
    run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", src, "synth", "3", "sine", "1000", "vol", "0.99997"])
    for device, name in ((0x2, "speaker"), (0x8, "headphones")):
        out = path(name + ".wav")
        fxhost(script(name + ".txt", opening(48000, 1, device, 4095, hxv=2) + "0 setVolume 4096\n"), src, out)
        peak = sox_stat(out, "Pk lev dB", 0.5, 2.5)
        # At full volume the limit sits at full scale after the output gain: 0 dBFS.
        check(peak <= 0.0 and peak > -3.0, "%s: 0 dBFS sine at full volume peaks at %.2f dBFS" % (name, peak))
        x = read(out)[48000:]
        clipped = np.count_nonzero(np.abs(x) >= 32767)
        check(clipped < x.size // 1000, "%s: %d samples at full scale" % (name, clipped))


def gain_track(faded, plain):
    """Per-frame gain of `faded` against `plain` (left channel, where plain is large)."""
    a, b = faded[:, 0], plain[:, 0]
    g = np.full(a.shape, np.nan)
    big = np.abs(b) > 2000
    g[big] = a[big] / b[big]
    return g


SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_scripts")


def fade_runs(extra_changes):
    """The shared mode-fade script (the module's tests run it too), with more changes."""
    src = path("tone.wav")
    run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", src, "synth", "0.4", "sine", "997", "vol", "0.5"])
    text = open(os.path.join(SCRIPTS, "mode_fade.txt")).read()
    base = "".join(l + "\n" for l in text.splitlines() if "u16:3" not in l)
    plain_out, faded_out = path("plain.wav"), path("faded.wav")
    fxhost(script("plain.txt", base), src, plain_out)
    text += "".join("%d setParameters 3 u16:%d\n" % (at, mode) for at, mode in extra_changes)
    log = fxhost(script("faded.txt", text), src, faded_out)
    return gain_track(read(faded_out), read(plain_out)), log


def level(g, start, stop):
    seg = g[start:stop]
    seg = seg[~np.isnan(seg)]
    return float(np.median(seg)) if seg.size else float("nan")


def case_fade():
    g, _ = fade_runs([])
    valid = ~np.isnan(g)
    idx = np.nonzero(valid)[0]
    # Onset: first frame whose gain falls below 0.99; the zero run; the end of the rise.
    onset = idx[np.argmax(g[idx] < 0.99)]
    zero = idx[(idx > onset) & (np.abs(g[idx]) < 1e-9)]
    z0, z1 = int(zero[0]), int(zero[-1])
    rise_end = idx[(idx > z1) & (g[idx] > 0.99)][0]
    print("onset %d, zero %d..%d, rise ends %d" % (onset, z0, z1, rise_end))
    check(2780 <= z0 - onset <= 2880, "fade-out over %d frames (2880)" % (z0 - onset))
    # (frames near zero crossings carry no gain reading, so the run edges are a few frames loose)
    check(2870 <= z1 - z0 + 1 <= 2980, "%d frames at zero (2880)" % (z1 - z0 + 1))
    check(2780 <= rise_end - z1 <= 2900, "fade-in over %d frames (2880)" % (rise_end - z1))
    # Linear ramps: half way down and half way up the gain is one half.
    check(abs(level(g, onset + 1400, onset + 1480) - 0.5) < 0.03, "half gain half way down")
    check(abs(level(g, z1 + 1400, z1 + 1480) - 0.5) < 0.03, "half gain half way up")
    check(abs(level(g, rise_end + 100, rise_end + 2000) - 1.0) < 0.002, "unity after the fade")


def case_restart():
    # A second change 960 frames into the fade-out restarts it at unity; the frames
    # already done still count, so the restarted fade-out lasts 2880 - 960 frames.
    g, _ = fade_runs([(2880, 0)])
    idx = np.nonzero(~np.isnan(g))[0]
    onset = idx[np.argmax(g[idx] < 0.99)]
    before = level(g, onset + 900, onset + 955)
    after = level(g, onset + 965, onset + 1000)
    print("gain before the restart %.3f, after %.3f" % (before, after))
    check(before < 0.7, "fade-out under way before the second change")
    check(after > 0.97, "restarted at unity")
    zero = idx[(idx > onset + 960) & (np.abs(g[idx]) < 1e-9)]
    check(1800 <= zero[0] - (onset + 960) <= 1925, "restarted fade-out over %d frames (1920)" % (zero[0] - onset - 960))


def case_fadein32():
    src = path("tone32.wav")
    run(["sox", "-D", "-n", "-r", "96000", "-c", "2", "-b", "32", "-e", "signed-integer", src, "synth", "0.3", "sine", "997",
         "vol", "0.25"])
    out = path("out32.wav")
    log = fxhost(script("script.txt", opening(96000, 3, 0x8, 2048)), src, out, ["--buffer", "1024"])
    check("process -> 0" in log, "32-bit 96 kHz stream processes")
    x = read(out)[:, 0]
    # Envelope: peak per 256-frame window; a linear rise over 8 blocks of 1024 frames.
    win = 256
    env = np.array([np.max(np.abs(x[k:k + win])) for k in range(0, x.size - win, win)])
    steady = np.median(env[60:100])
    ends = np.nonzero(env >= 0.99 * steady)[0][0] * win
    print("steady %.0f, reaches it at frame %d" % (steady, ends))
    check(8192 - 2 * win <= ends <= 8192 + win, "eight-block fade-in (reaches full level at %d, 8192)" % ends)
    mid = env[(4096 - win // 2) // win]
    check(abs(mid / steady - 0.5) < 0.06, "half level half way (%.3f)" % (mid / steady))


def case_two():
    # Two controllers in one process fade at different times; each output must equal what
    # the same controller gives alone.
    src = path("tone.wav")
    run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", src, "synth", "0.4", "sine", "997", "vol", "0.5"])
    base = opening(48000, 1, 0x8, 2048)
    a = script("a.txt", base + "1920 setParameters 3 u16:3\n")
    b = script("b.txt", base + "3840 setParameters 3 u16:3\n")
    alone_a, alone_b = path("alone_a.wav"), path("alone_b.wav")
    fxhost(a, src, alone_a)
    fxhost(b, src, alone_b)
    both_a, both_b = path("both_a.wav"), path("both_b.wav")
    fxhost(a, src, both_a, ["--also", b, both_b])
    check(np.array_equal(read(both_a), read(alone_a)), "first controller unaffected by the second")
    check(np.array_equal(read(both_b), read(alone_b)), "second controller unaffected by the first")
    check(not np.array_equal(read(both_a), read(both_b)), "the two fades differ")


{"volume": case_volume, "limit": case_limit, "fade": case_fade, "restart": case_restart,
 "fadein32": case_fadein32, "two": case_two}[CASE]()
