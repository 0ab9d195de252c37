#!/usr/bin/python3
"""Trains the two built-in FeRVL dictionaries from labelled 10 x 10 patches.

Input: the records that `finger_patches patches` writes (dictionary u8, label u8,
picture u32, candidate u32, 300 RGB bytes). Per dictionary (0 diagonal, 1 axis):

  1. the nine 5 x 5 sub-patches of each patch (step 2), as the library cuts them
     (red plane row by row, then green, then blue), each normalised as the library
     does: minus its mean, divided by sqrt(sample variance + 10);
  2. ZCA whitening: mean, covariance, W = U diag(1 / sqrt(lambda + 0.1)) U^T;
  3. k-means with K = 200 on the whitened sub-patches (scikit-learn, fixed seed);
  4. triangle encoding max(mean distance - distance, 0) and quadrant pooling into
     800 values; standardisation (mean, standard deviation + 0.01);
  5. a balanced logistic regression (class 0 = finger is the positive side), whose
     weights become class 0's and their negatives class 1's.

Values that the built-in dictionaries must hold (the first three whitening-mean
entries, the class-0 bias weight, the first feature-mean entry) are pinned, and the
rest fitted around them: the whitening uses the pinned mean, and the change of the
bias and of the first feature mean is absorbed into the feature mean of the
strongest other feature, so that every score stays what the fit gives.

Usage: fervl_train.py PATCHES.bin OUT.cc [--seed S] [--shift T]
T (default 0) is added to every patch score (through the same absorption) to trade
recall for fewer false fingers. Prints the figures of the fit.
"""
import sys

import numpy as np
from sklearn.cluster import KMeans
from sklearn.linear_model import LogisticRegression

import fervl_tables

K = 200


def load(path):
    raw = np.fromfile(path, dtype=np.uint8)
    rec = raw.reshape(-1, 310)
    dictionary = rec[:, 0]
    label = rec[:, 1]
    candidate = rec[:, 6:10].copy().view("<u4").ravel()
    pixels = rec[:, 10:].reshape(-1, 10, 10, 3).astype(np.float64)
    return dictionary, label, candidate, pixels


def sub_patches(pixels):
    """N x 9 x 75, normalised, in the library's order (patch (px, py) row by row)."""
    out = []
    for py in range(3):
        for px in range(3):
            p = pixels[:, 2 * py:2 * py + 5, 2 * px:2 * px + 5, :]  # N x 5 x 5 x 3
            v = p.transpose(0, 3, 1, 2).reshape(len(pixels), 75)
            m = v.mean(axis=1, keepdims=True)
            var = ((v - m) ** 2).sum(axis=1, keepdims=True) / 74.0 + 10.0
            out.append((v - m) / np.sqrt(var))
    return np.stack(out, axis=1)


def features(sub, mean, whiten, centroids):
    n = sub.shape[0]
    x = (sub.reshape(-1, 75) - mean) @ whiten.T
    xx = (x * x).sum(axis=1, keepdims=True)
    cc = (centroids * centroids).sum(axis=1)[None, :]
    d = np.sqrt(np.maximum(xx - 2 * x @ centroids.T + cc, 0)).reshape(n, 9, K)
    a = np.maximum(d.mean(axis=2, keepdims=True) - d, 0)
    f = np.zeros((n, 4 * K))
    for py in range(3):
        for px in range(3):
            block = (0 if px < 2 else 1) + (0 if py < 2 else 2)
            f[:, block * K:(block + 1) * K] += a[:, py * 3 + px]
    return f


def train(name, pixels, labels, seed, shift):
    pins = fervl_tables.PINNED[name]
    sub = sub_patches(pixels)
    flat = sub.reshape(-1, 75)
    mean = flat.mean(axis=0)
    mean[:3] = pins["whitening_mean"]
    cov = np.cov((flat - mean).T, bias=True)
    lam, u = np.linalg.eigh(cov)
    whiten = u @ np.diag(1.0 / np.sqrt(np.maximum(lam, 0) + 0.1)) @ u.T
    x = (flat - mean) @ whiten.T
    rng = np.random.RandomState(seed)
    sample = x[rng.choice(len(x), min(len(x), 60000), replace=False)]
    km = KMeans(n_clusters=K, n_init=1, random_state=seed, max_iter=100).fit(sample)
    centroids = km.cluster_centers_
    f = features(sub, mean, whiten, centroids)
    fmean = f.mean(axis=0)
    fscale = f.std(axis=0) + 0.01
    z = (f - fmean) / fscale
    y = labels.astype(int)  # 1 = finger
    clf = LogisticRegression(C=0.05, class_weight="balanced", max_iter=3000).fit(z, y)
    w = clf.coef_[0].copy()
    b = float(clf.intercept_[0]) + shift
    # Pin the bias and the first feature mean; absorb both changes elsewhere.
    delta = (pins["bias"] - b) - w[0] * (pins["feature_mean0"] - fmean[0]) / fscale[0]
    strength = np.abs(w) / fscale
    strength[0] = 0
    j = int(np.argmax(strength))
    fmean = fmean.copy()
    fmean[j] += delta * fscale[j] / w[j]
    fmean[0] = pins["feature_mean0"]
    weights = np.zeros((2, 4 * K + 1))
    weights[0, :4 * K] = w
    weights[0, 4 * K] = pins["bias"]
    weights[1] = -weights[0]
    d = dict(centroids=centroids, weights=weights, whitening_mean=mean, whitening=whiten, feature_mean=fmean,
             feature_scale=fscale)
    scores = ((f - fmean) / fscale) @ w + pins["bias"]
    return d, scores


def main(argv):
    patches, out = argv[1], argv[2]
    seed, shift = 25, 0.0
    args = argv[3:]
    while args:
        if args[0] == "--seed":
            seed = int(args[1])
        elif args[0] == "--shift":
            shift = float(args[1])
        args = args[2:]
    dictionary, label, candidate, pixels = load(patches)
    result = []
    all_scores = np.zeros(len(label))
    for index, name in ((0, "DIAG"), (1, "HALF")):
        pick = dictionary == index
        d, scores = train(name, pixels[pick], label[pick], seed, shift)
        all_scores[pick] = scores
        acc = ((scores > 0) == (label[pick] == 1)).mean()
        print("%s: %d patches (%d finger), training accuracy %.3f" % (name, pick.sum(), label[pick].sum(), acc))
        result.append((name, d))
    # Candidate level: the detector keeps a candidate whose mean patch score is above 0.
    ids = np.unique(candidate)
    kept_true = kept_false = total_true = 0
    for c in ids:
        pick = candidate == c
        is_finger = label[pick][0] == 1
        kept = all_scores[pick].mean() > 0
        total_true += is_finger
        kept_true += kept and is_finger
        kept_false += kept and not is_finger
    print("training candidates: %d (%d finger); kept %d finger, %d other" % (len(ids), total_true, kept_true,
                                                                              kept_false))
    fervl_tables.emit(out, result, ["Trained by tools/pmlib/train_fervl.sh on synthetic fingers; see "
                                    "tools/pmlib/fervl_manifest.txt (seed %d, shift %g)." % (seed, shift)])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
