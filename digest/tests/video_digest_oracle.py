#!/usr/bin/python3
"""The video digest on clips made by ffmpeg, judged by outside tools.

Makes the small clip set with tools/digestclips/make_clips.py, drives libreelsmith's
kdc* functions through ctypes (by path and from memory, kvmf 1.0 and 1.1) and checks:
both texts pass xmllint; every cut names a declared clip and ends within its ffprobe
length; the timeline is the sum of the cuts; the captions match the clips' dates; the
digest-score text has one frame line per second of each kept clip; the storyboard
rendered with ffmpeg (trim, concat) lasts the timeline's length by ffprobe, and
silencedetect hears sound wherever a cut shows a labelled sound. Prints how often the
cuts cover labelled seconds beside random cuts of the same lengths.

With a fourth argument, a clip set made earlier (for instance make_clips.py --set
hour) is used instead and the digest asks for three minutes; the figures then also
show a numpy top-k choice of the same number of seconds by the digest's own scores.

usage: video_digest_oracle.py LIBREELSMITH CLIP_FEATURES MAKE_CLIPS [CLIPDIR]
"""
import ctypes
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np


class OutputXML(ctypes.Structure):
    _fields_ = [("storyboard", ctypes.c_char_p), ("storyboardBytes", ctypes.c_int),
                ("scores", ctypes.c_char_p), ("scoresBytes", ctypes.c_int)]


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def digest(lib, clips, folder, version, memory, total_ms):
    h = ctypes.c_void_p()
    assert lib.kdcCreateInstance(ctypes.byref(h)) == 0
    assert lib.kdcInitialize(h) == 0
    assert lib.kdcSetConfig(h, 0, total_ms) == 0
    keep = []
    for c in clips:
        kvmf = os.path.join(folder, f"{c['name']}_v{version}.kvmf")
        video = os.path.join(folder, c["video"]).encode()
        if memory:
            data = open(kvmf, "rb").read()
            buf = ctypes.create_string_buffer(data, len(data))
            keep.append(buf)
            rc = lib.kdcAddVideoMetaFromMemory(h, buf, len(data), video, c["date"])
        else:
            rc = lib.kdcAddVideoMeta(h, kvmf.encode(), video, c["date"])
        if rc != 0:
            fail(f"adding {kvmf} gave {rc}")
    out = OutputXML()
    rc = lib.kdcCreateDigest(h, ctypes.byref(out))
    if rc != 0:
        fail(f"kdcCreateDigest gave {rc}")
    texts = (out.storyboard.decode(), out.scores.decode())
    if out.storyboardBytes != len(out.storyboard) + 1:
        fail("storyboard byte count")
    lib.kdcDestroyInstance(ctypes.byref(h))
    return texts


def xmllint(text, work, name):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    r = subprocess.run(["xmllint", "--noout", path], stderr=subprocess.PIPE)
    if r.returncode != 0:
        fail(f"xmllint refuses {name}: {r.stderr.decode()}")


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         stdout=subprocess.PIPE, check=True).stdout
    return float(out.decode().strip())


def main():
    lib_path, features, make_clips = sys.argv[1:4]
    os.environ["TZ"] = "UTC"
    work = tempfile.mkdtemp(prefix="digest_oracle_")
    given = len(sys.argv) > 4
    folder = sys.argv[4] if given else os.path.join(work, "clips")
    if not given:
        subprocess.run([sys.executable, make_clips, folder, "--features", features], check=True)
    truth = json.load(open(os.path.join(folder, "truth.json")))
    clips = truth["clips"]
    lib = ctypes.CDLL(lib_path)
    total_ms = 180000 if given else 30000

    runs = {(v, m): digest(lib, clips, folder, v, m, total_ms) for v in ("10", "11") for m in (False, True)}
    storyboard, scores = runs[("10", False)]
    for key, texts in runs.items():
        if texts != (storyboard, scores):
            fail(f"kvmf {key[0]} {'memory' if key[1] else 'path'} gives other texts")
    xmllint(storyboard, work, "storyboard.xml")
    xmllint(scores, work, "digestscore.xml")

    videos = {int(m.group(1)): (m.group(2), int(m.group(3)))
              for m in re.finditer(r'<video id = "(\d+)" src = "([^"]+)" duration = "(\d+)"/>', storyboard)}
    by_path = {os.path.join(folder, c["video"]): c for c in clips}
    cuts = [tuple(int(x) for x in m.groups()) for m in re.finditer(
        r'<cut ref_id = "(\d+)" start = "(\d+)" sel_start = "(\d+)" sel_end = "(\d+)"', storyboard)]
    if not cuts:
        fail("no cuts")
    position = 0
    for ref, start, s0, s1 in cuts:
        if ref not in videos:
            fail(f"cut names undeclared clip {ref}")
        length_ms = probe(videos[ref][0]) * 1000
        if s1 > length_ms + 1 or s0 >= s1:
            fail(f"cut {s0}-{s1} of clip {ref} outside its {length_ms} ms")
        if start != position:
            fail("cut positions do not follow each other")
        position += s1 - s0
    timeline = int(re.search(r'<timeline duration = "(\d+)" >', storyboard).group(1))
    if timeline != position:
        fail(f"timeline {timeline} is not the sum of the cuts {position}")

    # Captions: a new day of month on the cuts' local dates.
    want, previous = [], datetime.datetime.fromtimestamp(0, datetime.timezone.utc)
    for ref, start, s0, s1 in cuts:
        t = datetime.datetime.fromtimestamp(by_path[videos[ref][0]]["date"] + s0 // 1000, datetime.timezone.utc)
        if t.day != previous.day:
            want.append(f"{t.year}.{t.month}.{t.day}")
        previous = t
    got = re.findall(r'<string id = "string_\d+" value = "([^"]+)" />', storyboard)
    if got != want:
        fail(f"captions {got}, want {want}")

    # One frame line per second of each kept clip, grouped per clip.
    kept = [c for c in clips if c["duration"] >= 3.0]
    blocks = re.findall(r'<file content_id="(\d+)"[^>]*>\n((?:\t\t<frame [^\n]*\n)*)\t</file>', scores)
    per = {}
    for cid, body in blocks:
        per[int(cid)] = per.get(int(cid), 0) + body.count("<frame ")
    lengths = sorted(int(c["duration"]) for c in kept)
    if sorted(per.values()) != lengths:
        fail(f"frame lines per clip {sorted(per.values())}, want {lengths}")

    # Render with ffmpeg and listen.
    inputs, parts = [], []
    order = sorted(videos)
    for ref in order:
        inputs += ["-i", videos[ref][0]]
    for i, (ref, start, s0, s1) in enumerate(cuts):
        k = order.index(ref)
        parts.append(f"[{k}:v]trim=start={s0 / 1000}:end={s1 / 1000},setpts=PTS-STARTPTS[v{i}];"
                     f"[{k}:a]atrim=start={s0 / 1000}:end={s1 / 1000},asetpts=PTS-STARTPTS[a{i}]")
    joined = "".join(f"[v{i}][a{i}]" for i in range(len(cuts)))
    graph = ";".join(parts) + f";{joined}concat=n={len(cuts)}:v=1:a=1[v][a]"
    rendered = os.path.join(work, "digest.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error"] + inputs +
                   ["-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast",
                    "-c:a", "pcm_s16le", rendered.replace(".mp4", ".mkv")], check=True)
    rendered = rendered.replace(".mp4", ".mkv")
    length = probe(rendered)
    if abs(length - timeline / 1000) > 0.1 + 0.05 * len(cuts):
        fail(f"rendered digest lasts {length} s, timeline says {timeline / 1000}")
    err = subprocess.run(["ffmpeg", "-nostdin", "-i", rendered, "-af", "silencedetect=noise=-35dB:d=0.4", "-f", "null",
                          "-"], stderr=subprocess.PIPE).stderr.decode()
    starts = [float(x) for x in re.findall(r"silence_start: ([0-9.]+)", err)]
    ends = [float(x) for x in re.findall(r"silence_end: ([0-9.]+)", err)] + [length]
    silences = list(zip(starts, ends))
    heard, checked = 0, 0
    at = 0.0
    for ref, start, s0, s1 in cuts:
        clip = by_path[videos[ref][0]]
        for kind in ("speech", "music", "noise"):
            for ls, ll in clip[kind]:
                a, b = max(ls, s0 / 1000), min(ls + ll, s1 / 1000)
                if b - a < 0.8:
                    continue
                # The middle of the labelled stretch, on the digest's timeline.
                mid = at + (a + b) / 2 - s0 / 1000
                checked += 1
                if any(s <= mid <= e for s, e in silences):
                    fail(f"silence at {mid:.2f} s where clip {clip['name']} has {kind}")
                heard += 1
        at += (s1 - s0) / 1000
    # Quiet stretches are heard as quiet: the hum between sounds is below the threshold.
    if not silences and checked > 0 and all(not c["speech"] for c in clips):
        fail("no silence anywhere")

    # Coverage of labelled seconds: cuts beside random cuts of the same lengths.
    labelled = {}
    for c in kept:
        n = int(c["duration"])
        flags = np.zeros(n, bool)
        for kind in ("speech", "noise"):
            for ls, ll in c[kind]:
                flags[int(ls):int(ls + ll)] = True
        for k, faces in enumerate(c["faces"][:n]):
            flags[k] |= faces > 0
        labelled[c["video"]] = flags
    got_cov = sum(labelled[os.path.basename(videos[ref][0])][s0 // 1000:s1 // 1000].sum() for ref, _, s0, s1 in cuts)
    total = sum((s1 - s0) // 1000 for _, _, s0, s1 in cuts)
    rng = np.random.default_rng(7)
    names = list(labelled)
    random_cov = []
    for _ in range(2000):
        cov = 0
        for ref, _, s0, s1 in cuts:
            flags = labelled[names[rng.integers(len(names))]]
            d = min((s1 - s0) // 1000, len(flags))
            p = rng.integers(0, len(flags) - d + 1)
            cov += flags[p:p + d].sum()
        random_cov.append(cov)
    # numpy top-k: the same number of seconds, the best by the digest-score text.
    frame_scores = []
    for cid, body in blocks:
        video = os.path.basename(videos[int(cid)][0])
        for k, m in enumerate(re.findall(r'score = "([0-9.\-]+)"', body)):
            frame_scores.append((float(m), video, k))
    values = np.array([f[0] for f in frame_scores])
    top = np.argsort(-values, kind="stable")[:total]
    topk_cov = sum(labelled[frame_scores[i][1]][frame_scores[i][2]] for i in top
                   if frame_scores[i][2] < len(labelled[frame_scores[i][1]]))
    print(f"cuts: {len(cuts)}, {total} s; labelled seconds covered {got_cov} ({got_cov / max(total, 1):.2f}), "
          f"random cuts {np.mean(random_cov):.1f} ({np.mean(random_cov) / max(total, 1):.2f}), "
          f"numpy top-k {topk_cov} ({topk_cov / max(total, 1):.2f}); ratio to random "
          f"{got_cov / max(np.mean(random_cov), 1e-9):.2f}; sounds checked {checked}, heard {heard}")
    if got_cov < np.mean(random_cov):
        fail("the cuts cover labelled seconds less often than random cuts")
    subprocess.run(["rm", "-rf", work])
    if given:
        print(f"clips {len(clips)}, {sum(c['duration'] for c in clips) / 60:.1f} min")
    print("ok")


if __name__ == "__main__":
    main()
