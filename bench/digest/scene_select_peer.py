#!/usr/bin/python3
"""ffmpeg's scene-change selection over the clips of a digest set, timed.

The peer of video_digest_bench's BM_CreateDigestHour: ffmpeg decodes every clip of the
set that tools/digestclips/make_clips.py wrote and keeps the frames whose scene score
passes 0.3 (select='gt(scene,0.3)'), one clip after another on one thread. Prints the
wall time; with --digest-ms (the benchmark's time per digest) also the ratio.

usage: scene_select_peer.py CLIPDIR [--digest-ms MS]
"""
import argparse
import json
import os
import subprocess
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("clipdir")
    ap.add_argument("--digest-ms", type=float)
    args = ap.parse_args()
    truth = json.load(open(os.path.join(args.clipdir, "truth.json")))
    total = sum(c["duration"] for c in truth["clips"])
    start = time.perf_counter()
    for c in truth["clips"]:
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i",
                        os.path.join(args.clipdir, c["video"]), "-an", "-vf", "select='gt(scene,0.3)'",
                        "-f", "null", "-"], check=True)
    elapsed = time.perf_counter() - start
    print(f"clips {len(truth['clips'])}, {total / 60:.1f} min of video; ffmpeg scene selection {elapsed:.2f} s")
    if args.digest_ms:
        print(f"digest {args.digest_ms / 1000:.3f} s; ratio digest / ffmpeg = {args.digest_ms / 1000 / elapsed:.4f}")


if __name__ == "__main__":
    main()
