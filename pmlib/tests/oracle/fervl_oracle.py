#!/usr/bin/python3
"""numpy transcription of the FeRVL classification, step by step.

Reads DIR/dict.bin (centroids K x 75, weights 2 x 4K+1, whitening mean 75,
whitening 75 x 75, feature mean 4K, feature scale 4K; doubles, K = 200) and for
each DIR/imgN.rgb (the 10 x 10 scaled RGB image) the C++ steps in imgN.steps
(patches 9 x 75, whitened 9 x 75, distances 9 x K, 4K feature, normalised 4K + 1,
2 scores). Prints "ok" or the first step that differs beyond 1e-9 relative.
"""
import glob
import os
import sys

import numpy as np

K, D = 200, 75


def main(directory):
    raw = np.fromfile(os.path.join(directory, "dict.bin"), dtype="<f8")
    sizes = [K * D, 2 * (4 * K + 1), D, D * D, 4 * K, 4 * K]
    parts = np.split(raw, np.cumsum(sizes)[:-1])
    centroids = parts[0].reshape(K, D)
    weights = parts[1].reshape(2, 4 * K + 1)
    wmean, wmat, fmean, fscale = parts[2], parts[3].reshape(D, D), parts[4], parts[5]
    problems = []
    for path in sorted(glob.glob(os.path.join(directory, "img*.rgb"))):
        img = np.fromfile(path, dtype=np.uint8).reshape(10, 10, 3).astype(np.float64)
        steps = np.fromfile(path[:-4] + ".steps", dtype="<f8")
        patches = []
        for py in range(3):
            for px in range(3):
                v = img[2 * py:2 * py + 5, 2 * px:2 * px + 5, :].transpose(2, 0, 1).reshape(D)
                m = v.mean()
                var = ((v - m) ** 2).sum() / (D - 1) + 10.0
                patches.append((v - m) / np.sqrt(var))
        patches = np.array(patches)
        whitened = (patches - wmean) @ wmat.T
        xx = (whitened ** 2).sum(axis=1)[:, None]
        cc = (centroids ** 2).sum(axis=1)[None, :]
        dist = np.sqrt(np.maximum(xx - 2 * whitened @ centroids.T + cc, 0))
        act = np.maximum(dist.mean(axis=1, keepdims=True) - dist, 0)
        feature = np.zeros(4 * K)
        for py in range(3):
            for px in range(3):
                block = (0 if px < 2 else 1) + (0 if py < 2 else 2)
                feature[block * K:(block + 1) * K] += act[py * 3 + px]
        normalised = np.append((feature - fmean) / fscale, 1.0)
        scores = weights @ normalised
        ours = [patches.ravel(), whitened.ravel(), dist.ravel(), feature, normalised, scores]
        theirs = np.split(steps, np.cumsum([o.size for o in ours])[:-1])
        for name, a, b in zip(["patches", "whitened", "distances", "feature", "normalised", "scores"], ours, theirs):
            scale = np.maximum(np.abs(a), 1e-6)
            if a.shape != b.shape or np.max(np.abs(a - b) / scale) > 1e-9:
                problems.append("%s: %s differs" % (os.path.basename(path), name))
                break
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
