#!/usr/bin/env python3
"""Do augmented copies of a face score above other faces with the compiled-in face-image
dictionary?

usage: /usr/bin/python3 image_dictionary_roc.py FACE_IMAGE_WINDOWS WORK_DIR [--check]

The faces are the 20 LFW faces that tools/facetrain/prepare_data.py holds out of
training (its seed, 20261214), cut into the canonical face square from their eyes as
prepare_data.py cuts the engine's crop (OpenCV's eye cascade, the median eyes where it
finds no pair). Each face's reference is its plain square; its copies are squares with
shifts, scale changes, rolls up to 5 degrees and the photometric changes of the
training set (gamma, contrast, blur, noise, JPEG), drawn from a fixed seed. The feature
vectors come from the engine itself (face_image_windows vectors: the four-point warp and
the dictionary), the similarity is the engine's, 200 - |a - b| / 2.

Genuine pairs: a reference and a copy of the same face; impostor pairs: a reference and
the copies of every other face. Prints the ROC (area, true-accept rates at false-accept
rates of 1, 5 and 10 %, equal-error rate). With --check it fails unless every vector is
made, the area is at least 0.95 and every face's median genuine similarity is above
the 90th percentile of its impostor similarities.
"""
import os
import subprocess
import sys

import cv2
import numpy as np
from skimage import data

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'facetrain'))
import prepare_data  # noqa: E402

SEED = 20261214  # prepare_data.py's: the same held-out faces
COPIES = 8
COPY_SEED = 20261218


def vectors(tool, crops, work, name):
    path = os.path.join(work, name + '.u8')
    out = os.path.join(work, name + '.vec')
    np.array(crops, dtype=np.uint8).tofile(path)
    subprocess.run([tool, 'vectors', path, '20', out], check=True, stdout=subprocess.DEVNULL)
    rec = np.fromfile(out, dtype=np.uint8).reshape(-1, 256)
    return rec[:, 0], rec[:, 1:].view(np.int8).astype(np.float64)


def similarity(a, b):
    return 200.0 - 0.5 * np.sqrt(((a[:, None, :] - b[None, :, :]) ** 2).sum(-1))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    check = '--check' in sys.argv
    os.makedirs(work, exist_ok=True)
    lfw = (data.lfw_subset() * 255).round().astype(np.uint8)
    held = sorted(int(i) for i in np.random.default_rng(SEED).permutation(100)[:20])
    eye_cascade = cv2.CascadeClassifier(prepare_data.EYES)
    eyes = {}
    for i in range(100):
        big = cv2.resize(lfw[i], (100, 100), interpolation=cv2.INTER_CUBIC)
        e = prepare_data.find_eyes(eye_cascade, big, 0, 0, 100, 100)
        if e is not None:
            eyes[i] = e
    median = tuple(tuple(float(v) for v in np.median([eyes[i][k] for i in sorted(eyes)], axis=0)) for k in (0, 1))
    rng = np.random.default_rng(COPY_SEED)
    refs, copies, owner = [], [], []
    for f, i in enumerate(held):
        big = cv2.copyMakeBorder(cv2.resize(lfw[i], (100, 100), interpolation=cv2.INTER_CUBIC), 30, 30, 30, 30,
                                 cv2.BORDER_REPLICATE)
        (lx, ly), (rx, ry) = eyes.get(i, median)
        cx, cy, side, roll = prepare_data.canonical_square((lx + 30, ly + 30), (rx + 30, ry + 30))
        refs.append(prepare_data.window(big, cx, cy, side, roll, rng, jitter=False))
        for _ in range(COPIES):
            w = prepare_data.window(big, cx, cy, side, roll + rng.uniform(-5, 5), rng)
            copies.append(prepare_data.photometric(w, rng))
            owner.append(f)
    ok_r, ref = vectors(tool, refs, work, 'references')
    ok_c, cop = vectors(tool, copies, work, 'copies')
    owner = np.array(owner)
    sim = similarity(ref, cop)  # references x copies
    genuine = np.concatenate([sim[f, owner == f] for f in range(len(held))])
    impostor = np.concatenate([sim[f, owner != f] for f in range(len(held))])
    greater = (genuine[:, None] > impostor[None, :]).mean() + 0.5 * (genuine[:, None] == impostor[None, :]).mean()
    print('faces %d, copies %d, vectors made %d of %d' % (len(held), COPIES, int(ok_r.sum() + ok_c.sum()),
                                                          len(ok_r) + len(ok_c)))
    print('genuine similarity: median %.1f (%.1f to %.1f); impostor: median %.1f (%.1f to %.1f)' % (
        np.median(genuine), genuine.min(), genuine.max(), np.median(impostor), impostor.min(), impostor.max()))
    print('ROC area %.4f' % greater)
    for far in (0.01, 0.05, 0.10):
        t = np.quantile(impostor, 1.0 - far)
        print('  false accepts %4.1f %%: threshold %7.1f, true accepts %.3f' % (100 * far, t, (genuine > t).mean()))
    ts = np.unique(np.concatenate([genuine, impostor]))
    frr = np.array([(genuine <= t).mean() for t in ts])
    far_ = np.array([(impostor > t).mean() for t in ts])
    k = int(np.argmin(np.abs(frr - far_)))
    print('  equal error rate %.3f at %.1f' % ((frr[k] + far_[k]) / 2, ts[k]))
    worst = []
    for f in range(len(held)):
        g = np.median(sim[f, owner == f])
        q = np.quantile(sim[f, owner != f], 0.9)
        worst.append(g - q)
    print('  per face: median genuine minus 90th impostor percentile, smallest %.1f' % min(worst))
    if check:
        assert ok_r.all() and ok_c.all(), 'a vector was not made'
        assert greater >= 0.95, 'ROC area %.4f below 0.95' % greater
        assert min(worst) > 0, 'a face whose copies do not score above other faces'


if __name__ == '__main__':
    main()
