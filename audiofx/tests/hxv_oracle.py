#!/usr/bin/python3
"""hxv's shipped responses against ffmpeg's `headphone` filter, and the KEMAR delay.

The responses are read back from the committed tables (inverse DFT of the records, as
tremalo_slots.slot_to_taps does) and handed to ffmpeg as one stereo file per source;
speech from espeak-ng and sox-made noise run through `fxrun hxv` in modes 0 and 9 and
through `headphone`; after removing the block's 512-frame latency and one least-squares
gain, the difference must be at least 60 dB below the signal. A left-only impulse in
mode 9 at 44.1 kHz shows the interaural delay of the measured 30-degree response. Stereo
pink noise in every mode is as loud as the bypass less 2 dB within 1 dB (ebur128).

usage: hxv_oracle.py FXRUN TABLES_CC TOOLS_DIR WORKDIR
"""
import os
import re
import subprocess
import sys

import numpy as np

FXRUN, TABLES, TOOLS, WORK = sys.argv[1:5]
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tremalo_slots  # noqa: E402
from oracle_measure import read  # noqa: E402


def table(name):
    text = open(TABLES).read()
    body = re.search(r"%s\[[A-Z_]+\] = \{(.*?)\};" % name, text, re.S).group(1)
    return np.array([int(v) for v in body.replace("\n", " ").split(",") if v.strip()], dtype=np.int64)


def taps(elements, record):
    el = elements[record * 4096:(record + 1) * 4096]
    el = np.pad(el, (0, max(0, 4096 - len(el))))
    words = ((el[1::2] & 0xFFFF) << 16) | (el[0::2] & 0xFFFF)
    return tremalo_slots.slot_to_taps(words.astype(np.uint32))


def write_wav(path, frames, rate, bits=16):
    frames = np.asarray(frames)
    if bits == 16:
        data = np.clip(np.round(frames), -32768, 32767).astype("<i2").tobytes()
    else:
        data = frames.astype("<f4").tobytes()
    ch = frames.shape[1]
    tag = 1 if bits == 16 else 3
    hdr = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    hdr += tag.to_bytes(2, "little") + ch.to_bytes(2, "little") + rate.to_bytes(4, "little")
    hdr += (rate * ch * bits // 8).to_bytes(4, "little") + (ch * bits // 8).to_bytes(2, "little") + bits.to_bytes(2, "little")
    hdr += b"data" + len(data).to_bytes(4, "little")
    open(path, "wb").write(hdr + data)


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def signals(rate):
    out = []
    speech = os.path.join(WORK, "speech_raw.wav")
    run(["espeak-ng", "-w", speech, "Headphones place the music in a room in front of the listener."])
    s = os.path.join(WORK, "speech_%d.wav" % rate)
    run(["sox", speech, "-b", "16", "-r", str(rate), s, "remix", "1", "1", "gain", "-n", "-6"])
    out.append(s)
    n = os.path.join(WORK, "noise_%d.wav" % rate)
    run(["sox", "-n", "-b", "16", "-r", str(rate), "-c", "2", n, "synth", "2", "pinknoise", "gain", "-n", "-10"])
    out.append(n)
    return out


def check_snr(rate, tag, mode, elements, section_base):
    # Sources 0 and 1, ears 0 and 1: record (((section x 4 + j) x 2 + ear) x 4).
    h = {(j, e): taps(elements, (section_base + j * 2 + e)) for j in range(2) for e in range(2)}
    hr = []
    for j in range(2):
        p = os.path.join(WORK, "hrir_%s_%d.wav" % (tag, j))
        write_wav(p, np.stack([h[(j, 0)], h[(j, 1)]], axis=1), rate, 32)
        hr.append(p)
    worst = 1e9
    for sig in signals(rate):
        ours = os.path.join(WORK, "ours.wav")
        ref = os.path.join(WORK, "ref.wav")
        run([FXRUN, "hxv", "--mode", str(mode), sig, ours])
        run(["ffmpeg", "-y", "-i", sig, "-i", hr[0], "-i", hr[1], "-filter_complex",
             "[0:a][1:a][2:a]headphone=map=FL|FR:type=time", "-c:a", "pcm_f32le", ref])
        a = read(ours)[0][512:]
        b = read(ref)[0][:len(a)]
        n = min(len(a), len(b))
        a, b = a[:n], b[:n]
        g = np.sum(a * b) / np.sum(b * b)
        err = a - g * b
        snr = 10 * np.log10(np.sum(a * a) / np.sum(err * err))
        print("%s mode %d %s: SNR %.1f dB" % (tag, mode, os.path.basename(sig), snr))
        worst = min(worst, snr)
    return worst


def main():
    ok = True
    x48 = table("hxv_x_hrtf_48")
    z48 = table("hxv_z_hrtf_48")
    z44 = table("hxv_z_hrtf_44")
    ok &= check_snr(48000, "x48", 0, x48, 0) >= 60
    ok &= check_snr(48000, "z48", 9, z48, 0) >= 60
    # Interaural delay: a left-only impulse, mode 9, 44.1 kHz: the right ear's onset
    # trails the left's by the delay of the response the table holds, within a sample.
    imp = np.zeros((4096, 2))
    imp[100, 0] = 16000
    p = os.path.join(WORK, "imp.wav")
    o = os.path.join(WORK, "imp_out.wav")
    write_wav(p, imp, 44100)
    run([FXRUN, "hxv", "--mode", "9", p, o])
    y = read(o)[0]
    onset = lambda v: int(np.argmax(np.abs(v) > 0.1 * np.max(np.abs(v))))
    itd_out = onset(y[:, 1]) - onset(y[:, 0])
    itd_table = onset(taps(z44, 1)) - onset(taps(z44, 0))
    print("interaural delay: output %d, table %d samples" % (itd_out, itd_table))
    ok &= abs(itd_out - itd_table) <= 1 and 8 <= itd_table <= 16
    # Loudness: stereo pink noise through every mode is the bypass's loudness less 2 dB,
    # within 1 dB (ffmpeg ebur128).
    for rate in (44100, 48000):
        pink = os.path.join(WORK, "pink_%d.wav" % rate)
        run(["sox", "-R", "-n", "-b", "16", "-r", str(rate), "-c", "2", pink, "synth", "8", "pinknoise",
             "pinknoise", "gain", "-n", "-14"])
        level = {}
        for mode in (4, 0, 1, 3, 9):
            o = os.path.join(WORK, "pink_out.wav")
            run([FXRUN, "hxv", "--mode", str(mode), pink, o])
            text = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", o, "-af", "ebur128", "-f", "null", "-"],
                                  capture_output=True, text=True).stderr
            level[mode] = float(re.findall(r" I:\s+(-?[0-9.]+) LUFS", text)[-1])
        for mode in (0, 1, 3, 9):
            d = level[mode] - (level[4] - 2)
            print("%d Hz mode %d: %.1f LUFS, bypass %.1f LUFS, off target by %.2f dB" % (rate, mode, level[mode], level[4], d))
            ok &= abs(d) <= 1.0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
