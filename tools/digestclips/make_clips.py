#!/usr/bin/python3
"""Clip-to-kvmf fixture maker for the video digest tests.

Builds short video clips with ffmpeg - slow pans over Debian-shipped pictures
(scikit-image's sample data) or ffmpeg's testsrc2 pattern - with a sound track made
by sox: espeak-ng speech, a tone melody for music and pink-noise bursts for cheering,
each placed at chosen seconds over a quiet hum. Then analyses every clip per second
and writes its kvmf analysis file with every box a digest reads, through the
independent kvmf writer (tools/kvmf/kvmf_write.py):

  faces      OpenCV's frontal-face Haar boxes on the frame at each second (0x800005),
             their count (0x800007), face intervals (5), two-face intervals (6),
             growing-face intervals (8), an empty smile box (9)
  cuts       ffmpeg's scdet scene changes as one-second intervals (1)
  image      palette, texture, edges, main colour, colour label and quality values of
             the 370 x 208 frame from the library's own extractors (clip_features)
  landscape  the share of the frame's palette in sky and foliage hues (0x801001)
  sound      the placed speech (10), music (14) and noise-burst (13) seconds as
             intervals; laughter (11) and applause (12) stay empty
  length     from ffprobe

Timelines run at a chosen rate and scale (positions = seconds x rate / scale). Each
clip is written as version 1.0 and as version 1.1 (with the tail offset box). Beside
the clips, truth.json records every clip's length, date, faces per second and the
seconds of each sound. Fixed seed; no network.

usage: make_clips.py OUTDIR --features PATH-TO-clip_features [--set small|hour]
                     [--size WxH] [--fps N] [--rate R] [--scale S]
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys

import cv2
import numpy as np
import skimage.data as data

HERE = os.path.dirname(os.path.abspath(__file__))
KVMF_WRITE = os.path.join(HERE, "..", "kvmf", "kvmf_write.py")
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
W, H = 640, 360          # clip frame size (--size changes it)
FPS = 15                 # clip frame rate (--fps changes it)
FW, FH = 370, 208        # analysis frame size
DAY = 86400
BASE_DATE = 1718445600   # 15 June 2024, 10:00 UTC

SMALL = [
    # name, seconds, date offset, picture, speech, music, noise
    ("beach", 24, 0, "astronaut", [(3, 4), (14, 3)], [], [(19, 2)]),
    ("lunch", 12, 2 * 3600, "coffee", [(2, 2)], [(6, 5)], []),
    ("clip2s", 2, 2 * 3600 + 600, "testsrc", [], [], []),
    ("party", 18, DAY + 3600, "chelsea", [(1, 3)], [(8, 6)], [(5, 2), (15, 2)]),
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def picture(name, out):
    img = getattr(data, name)()
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=-1)
    img = np.ascontiguousarray(img[:, :, :3])
    # Large enough to pan across a 640 x 360 window.
    scale = max(1.3 * W / img.shape[1], 1.3 * H / img.shape[0])
    img = cv2.resize(img, (int(img.shape[1] * scale), int(img.shape[0] * scale)), interpolation=cv2.INTER_CUBIC)
    cv2.imwrite(out, cv2.cvtColor(img, cv2.COLOR_RGB2BGR))
    return img.shape[1], img.shape[0]


def make_audio(path, seconds, speech, music, noise, rng, tmp):
    """Quiet hum plus the placed sounds; returns nothing, writes a 16 kHz mono WAV."""
    parts = []
    base = os.path.join(tmp, "hum.wav")
    run(["sox", "-n", "-r", "16000", "-c", "1", base, "synth", str(seconds), "sine", "50", "vol", "0.002"])
    for i, (start, length) in enumerate(speech):
        words = " ".join(rng.choice(["look", "at", "this", "wonderful", "day", "here", "we", "are", "again",
                                     "smile", "everyone", "hello", "there"]) for _ in range(6 * length))
        raw = os.path.join(tmp, f"speech{i}.wav")
        run(["espeak-ng", "-s", "170", "-w", raw, words])
        fitted = os.path.join(tmp, f"speech{i}_fit.wav")
        run(["sox", raw, "-r", "16000", "-c", "1", fitted, "trim", "0", str(length), "pad", str(start), "0"])
        parts.append(fitted)
    for i, (start, length) in enumerate(music):
        notes = []
        for k in range(length * 4):
            f = 220 * 2 ** (rng.choice([0, 2, 4, 5, 7, 9, 11, 12]) / 12)
            notes.append(os.path.join(tmp, f"note{i}_{k}.wav"))
            run(["sox", "-n", "-r", "16000", "-c", "1", notes[-1], "synth", "0.25", "triangle", f"{f:.2f}",
                 "vol", "0.4"])
        tune = os.path.join(tmp, f"music{i}.wav")
        run(["sox"] + notes + [tune])
        fitted = os.path.join(tmp, f"music{i}_fit.wav")
        run(["sox", tune, fitted, "pad", str(start), "0"])
        parts.append(fitted)
    for i, (start, length) in enumerate(noise):
        burst = os.path.join(tmp, f"noise{i}.wav")
        run(["sox", "-n", "-r", "16000", "-c", "1", burst, "synth", str(length), "pinknoise", "vol", "0.5",
             "pad", str(start), "0"])
        parts.append(burst)
    if parts:
        run(["sox", "-m", "-v", "1", base] + sum([["-v", "1", p] for p in parts], []) + [path, "trim", "0",
                                                                                         str(seconds)])
    else:
        run(["sox", base, path])


def make_video(path, seconds, source, audio, tmp):
    if source == "testsrc":
        vin = ["-f", "lavfi", "-i", f"testsrc2=size={W}x{H}:rate={FPS}:duration={seconds}"]
        vf = "format=yuv420p"
    else:
        png = os.path.join(tmp, "picture.png")
        pw, ph = picture(source, png)
        vin = ["-loop", "1", "-framerate", str(FPS), "-t", str(seconds), "-i", png]
        # A slow pan from the top-left towards the bottom-right corner.
        vf = (f"crop={W}:{H}:x='(iw-{W})*t/{max(seconds, 1)}':y='(ih-{H})*t/{max(seconds, 1)}',"
              "format=yuv420p")
    run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error"] + vin + ["-i", audio, "-vf", vf, "-r", str(FPS),
         "-c:v", "libx264", "-preset", "ultrafast", "-g", str(FPS), "-c:a", "aac", "-b:a", "64k", "-t", str(seconds),
         "-shortest", path])


def probe_duration(path):
    out = run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path]).stdout
    return float(out.decode().strip())


def frames_at_seconds(path, seconds, w, h):
    """The frame at each whole second, scaled to w x h, RGB."""
    out = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-vf", f"fps=1:round=down,scale={w}:{h}",
               "-frames:v", str(seconds), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]).stdout
    n = len(out) // (w * h * 3)
    return [np.frombuffer(out[i * w * h * 3:(i + 1) * w * h * 3], np.uint8).reshape(h, w, 3) for i in range(n)]


def scene_changes(path):
    err = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-vf", "scdet=threshold=8", "-f", "null", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE).stderr.decode(errors="replace")
    return sorted({float(m) for m in re.findall(r"lavfi\.scd\.time:\s*([0-9.]+)", err)})


def image_values(frames, tool):
    raw = b"".join(f.tobytes() for f in frames)
    out = run([tool, str(FW), str(FH)], input=raw).stdout.decode()
    values = []
    for line in out.strip().splitlines():
        fields = dict(part.strip().split(" ", 1) for part in line.split("|"))
        values.append({k: [float(x) for x in v.split()] for k, v in fields.items()})
    return values


def landscape_share(frame):
    """Share of sky-blue and foliage-green pixels: a crude landscape value."""
    hsv = cv2.cvtColor(frame, cv2.COLOR_RGB2HSV)
    h, s = hsv[:, :, 0], hsv[:, :, 1]
    sky = (h >= 90) & (h <= 130) & (s > 40)
    green = (h >= 35) & (h <= 85) & (s > 40)
    return float(np.mean(sky | green))


def be32(v):
    return int(v).to_bytes(4, "big")


def fbe(v):
    return np.float32(v).tobytes()[::-1] if sys.byteorder == "little" else np.float32(v).tobytes()


def describe(clip, rate, scale):
    """The clip's boxes as the kvmf writer's JSON description."""
    def pos(t):
        return int(t * rate / scale + 1e-9)

    tl = {"rate": rate, "scale": scale, "offset": 0, "start": 0, "end": 0xFFFFFFFF}
    boxes = [{"kind": "MAIN", "clsid": 0x40800000, "width": W, "height": H,
              "a": int(round(clip["duration"] * 1000)), "b": 1000, "c": 1}]
    ident = [1]

    def vec(clsid, vtype, size, per_second):
        elements = []
        for k, payloads in enumerate(per_second):
            for p in payloads:
                elements.append({"id": ident[0], "parent": 0, "position": pos(k),
                                 "payload": p.ljust(size - 12, b"\0").hex()})
                ident[0] += 1
        boxes.append(dict(tl, kind="GVEC", clsid=clsid, parent=0, vectorType=vtype, elementSize=size,
                          elements=elements))

    sec = clip["seconds"]
    vec(0x800005, 1, 20, [[b"".join(v.to_bytes(2, "big") for v in box) for box in s["faces"]] for s in sec])
    vec(0x800007, 6, 16, [[be32(len(s["faces"]))] for s in sec])
    vec(0x800013, 2, 13, [[bytes([min(255, int(s["quality"][1]))])] for s in sec])
    vec(0x800012, 2, 13, [[bytes([min(255, int(s["quality"][0]))])] for s in sec])
    vec(0x800011, 2, 18, [[bytes(int(x) for x in s["label"])] for s in sec])
    vec(0x801001, 7, 16, [[fbe(s["landscape"])] for s in sec])
    vec(0x80000B, 2, 15, [[bytes(int(x) for x in s["main"])] for s in sec])

    def palette(s):
        p = s["palette"]
        n = int(p[0])
        out = b""
        for i in range(n):
            l, a, b, count = p[1 + 4 * i:5 + 4 * i]
            out += bytes([int(l), int(a), int(b)]) + be32(count)
        return out.ljust(7 * 32, b"\0")

    vec(0x80000E, 3, 12 + 7 * 32, [[palette(s)] for s in sec])
    vec(0x80000F, 6, 12 + 64, [[b"".join(be32(v) for v in s["texture"])] for s in sec])
    vec(0x800010, 7, 12 + 324, [[b"".join(fbe(v) for v in s["edge"])] for s in sec])

    def intervals(clsid, spans):
        elements = []
        for start, length in spans:
            elements.append({"id": ident[0], "parent": 0, "start": pos(start),
                             "length": pos(start + length) - pos(start), "flags": 0})
            ident[0] += 1
        boxes.append(dict(tl, kind="GINT", clsid=clsid, parent=0, dataType=0x400, elements=elements))

    intervals(1, [(t, 1) for t in clip["scene_changes"]])
    intervals(5, clip["face_spans"])
    intervals(6, clip["two_face_spans"])
    intervals(8, clip["zoom_spans"])
    intervals(9, [])
    intervals(10, clip["speech"])
    intervals(11, [])
    intervals(12, [])
    intervals(13, clip["noise"])
    intervals(14, clip["music"])
    return boxes


def spans(flags):
    out, start = [], None
    for k, f in enumerate(flags + [False]):
        if f and start is None:
            start = k
        if not f and start is not None:
            out.append((start, k - start))
            start = None
    return out


def analyse(path, name, seconds, date, speech, music, noise, tool):
    duration = probe_duration(path)
    n = int(duration)
    small = frames_at_seconds(path, n, FW, FH)
    full = frames_at_seconds(path, n, W, H)
    values = image_values(small, tool)
    cascade = cv2.CascadeClassifier(CASCADE)
    sec = []
    for k in range(min(len(small), len(full), len(values))):
        gray = cv2.cvtColor(full[k], cv2.COLOR_RGB2GRAY)
        boxes = cascade.detectMultiScale(gray, 1.1, 5, minSize=(30, 30))
        faces = [[int(x), int(y), int(w), int(h)] for x, y, w, h in boxes][:10]
        v = values[k]
        sec.append({"faces": faces, "main": v["main"], "palette": v["palette"], "texture": v["texture"],
                    "edge": v["edge"], "label": v["label"], "quality": v["quality"],
                    "landscape": landscape_share(small[k])})
    areas = [max((f[2] * f[3] for f in s["faces"]), default=0) for s in sec]
    return {
        "name": name, "video": os.path.basename(path), "duration": duration, "date": date,
        "seconds": sec, "speech": speech, "music": music, "noise": noise,
        "scene_changes": [t for t in scene_changes(path) if t < duration - 1],
        "face_spans": spans([bool(s["faces"]) for s in sec]),
        "two_face_spans": spans([len(s["faces"]) >= 2 for s in sec]),
        "zoom_spans": spans([k > 0 and areas[k] > areas[k - 1] * 1.1 and areas[k - 1] > 0 for k in range(len(sec))]),
    }


def write_kvmf(clip, out_dir, rate, scale):
    boxes = describe(clip, rate, scale)
    for version in ("10", "11"):
        described = list(boxes)
        if version == "11":
            described = [{"kind": "VERS", "version": 0x0101, "extra": 0}] + described + [{"kind": "TOFS"}]
        desc = os.path.join(out_dir, f"{clip['name']}_v{version}.json")
        with open(desc, "w") as f:
            json.dump(described, f)
        run([sys.executable, KVMF_WRITE, desc, os.path.join(out_dir, f"{clip['name']}_v{version}.kvmf")])
        os.remove(desc)


def hour_set(rng):
    """About an hour of clips over two days: 60 clips of 30 to 90 seconds."""
    pictures = ["astronaut", "coffee", "chelsea", "rocket", "testsrc", "immunohistochemistry", "hubble_deep_field"]
    clips, at = [], 0
    for i in range(60):
        seconds = int(rng.integers(30, 91))
        speech = [(int(rng.integers(0, seconds - 5)), int(rng.integers(2, 5)))]
        music = [(int(rng.integers(0, seconds - 8)), 6)] if i % 3 == 0 else []
        noise = [(int(rng.integers(0, seconds - 3)), 2)] if i % 4 == 0 else []
        clips.append((f"hour{i:02d}", seconds, at, pictures[i % len(pictures)], speech, music, noise))
        at += seconds + int(rng.integers(60, 1800)) + (DAY if i == 30 else 0)
    return clips


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--set", choices=["small", "hour"], default="small")
    ap.add_argument("--features", required=True, help="path of the built clip_features tool")
    ap.add_argument("--rate", type=int, default=30000)
    ap.add_argument("--scale", type=int, default=1001)
    ap.add_argument("--size", default="640x360", help="clip frame size, WxH")
    ap.add_argument("--fps", type=int, default=15)
    ap.add_argument("--part", default="0/1", help="K/N: make only the clips whose index is K modulo N "
                    "(several processes share a set); truth.json is written once every clip has its record")
    args = ap.parse_args()
    part, parts = (int(x) for x in args.part.split("/"))
    global W, H, FPS
    W, H = (int(x) for x in args.size.split("x"))
    FPS = args.fps
    os.makedirs(args.outdir, exist_ok=True)
    seed = 20240615
    rng = np.random.default_rng(seed)
    clips = SMALL if args.set == "small" else hour_set(rng)
    truth = {"seed": seed, "rate": args.rate, "scale": args.scale, "clips": []}
    tmp = os.path.join(args.outdir, f"work{part}")
    os.makedirs(tmp, exist_ok=True)
    for index, (name, seconds, offset, source, speech, music, noise) in enumerate(clips):
        record = os.path.join(args.outdir, f"{name}.truth.json")
        if index % parts != part or os.path.exists(record):
            continue
        audio = os.path.join(tmp, "audio.wav")
        make_audio(audio, seconds, speech, music, noise, random.Random(seed + index), tmp)
        path = os.path.join(args.outdir, f"{name}.mp4")
        make_video(path, seconds, source, audio, tmp)
        clip = analyse(path, name, seconds, BASE_DATE + offset, speech, music, noise, args.features)
        write_kvmf(clip, args.outdir, args.rate, args.scale)
        with open(record, "w") as f:
            json.dump({k: clip[k] for k in ("name", "video", "duration", "date", "speech", "music", "noise",
                                            "scene_changes", "face_spans")} |
                      {"faces": [len(s["faces"]) for s in clip["seconds"]]}, f)
        for f in os.listdir(tmp):
            os.remove(os.path.join(tmp, f))
    os.rmdir(tmp)
    records = [os.path.join(args.outdir, f"{c[0]}.truth.json") for c in clips]
    if all(os.path.exists(r) for r in records):
        for r in records:
            truth["clips"].append(json.load(open(r)))
        for r in records:
            os.remove(r)
        with open(os.path.join(args.outdir, "truth.json"), "w") as f:
            json.dump(truth, f, indent=1)


if __name__ == "__main__":
    main()
