#!/usr/bin/python3
"""Makes slide shows for the similar-image clustering: Debian-shipped pictures
(scikit-image, matplotlib) shown one after another at 1 frame per second, each slide
filmed by ffmpeg with a slight camera motion (a slow pan across the picture), with
exact repeats (a frame written again byte for byte) and near-identical repeats (the
frame again with a little sensor noise) mixed in.

usage: /usr/bin/python3 make_slideshows.py <out dir> [seed]

Writes into <out dir>:
  frames.rgb   every frame as packed RGB rows (WIDTH x HEIGHT x 3 bytes), no lossy
               coding anywhere between the pictures and these bytes;
  truth.txt    "width height frames", then one line per frame: "<slide> <kind>",
               kind = motion (a new camera position), exact (a byte-identical repeat of
               the frame before) or near (the frame before with noise of +-2);
  manifest.txt the pictures, the seed and the tool's settings.
The same seed gives the same bytes.
"""
import os
import random
import subprocess
import sys

import numpy as np

WIDTH, HEIGHT = 160, 120
PAN = 48  # pixels of pan over a slide: the picture is scaled to (WIDTH + PAN) wide

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
MATPLOTLIB = "/usr/share/matplotlib/mpl-data/sample_data"
PICTURES = [
    os.path.join(SKIMAGE, "astronaut.png"),
    os.path.join(SKIMAGE, "chelsea.png"),
    os.path.join(SKIMAGE, "coffee.png"),
    os.path.join(SKIMAGE, "rocket.jpg"),
    os.path.join(SKIMAGE, "motorcycle_left.png"),
    os.path.join(SKIMAGE, "retina.jpg"),
    os.path.join(SKIMAGE, "hubble_deep_field.jpg"),
    os.path.join(SKIMAGE, "ihc.png"),
    os.path.join(MATPLOTLIB, "grace_hopper.jpg"),
    os.path.join(SKIMAGE, "color.png"),
]


def film(picture, seconds):
    """`seconds` frames of a slow pan over the picture, by ffmpeg, as RGB arrays."""
    vf = ("scale=%d:%d,crop=%d:%d:x='min(%d,t*%d)':y='min(%d,t*2)',fps=1"
          % (WIDTH + PAN, HEIGHT + PAN * HEIGHT // WIDTH, WIDTH, HEIGHT, PAN, max(1, PAN // seconds), PAN // 2))
    cmd = ["ffmpeg", "-v", "error", "-loop", "1", "-framerate", "1", "-i", picture, "-vf", vf,
           "-frames:v", str(seconds), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
    raw = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    frames = np.frombuffer(raw, dtype=np.uint8).reshape(-1, HEIGHT, WIDTH, 3)
    if len(frames) != seconds:
        raise RuntimeError("ffmpeg gave %d frames of %s" % (len(frames), picture))
    return frames


def main():
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 2026
    rng = random.Random(seed)
    noise = np.random.default_rng(seed)
    os.makedirs(out, exist_ok=True)
    pictures = [p for p in PICTURES if os.path.exists(p)]
    frames, truth = [], []
    for slide, picture in enumerate(pictures):
        for frame in film(picture, rng.randint(3, 6)):
            frames.append(frame)
            truth.append((slide, "motion"))
            for _ in range(rng.choice([0, 0, 1, 2])):
                frames.append(frame.copy())
                truth.append((slide, "exact"))
            if rng.random() < 0.3:
                jitter = noise.integers(-2, 3, size=frame.shape)
                frames.append(np.clip(frame.astype(int) + jitter, 0, 255).astype(np.uint8))
                truth.append((slide, "near"))
    with open(os.path.join(out, "frames.rgb"), "wb") as f:
        for frame in frames:
            f.write(np.ascontiguousarray(frame).tobytes())
    with open(os.path.join(out, "truth.txt"), "w") as f:
        f.write("%d %d %d\n" % (WIDTH, HEIGHT, len(frames)))
        for slide, kind in truth:
            f.write("%d %s\n" % (slide, kind))
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("seed %d\nsize %dx%d, 1 fps, pan %d px per slide\n" % (seed, WIDTH, HEIGHT, PAN))
        for picture in pictures:
            f.write("picture %s\n" % picture)


if __name__ == "__main__":
    main()
