#!/usr/bin/python3
"""The peer photo-picking pipeline on the collection pickup_bench.cc builds: events
by scikit-learn agglomerative clustering of the shooting times (single linkage, cut
at a 30-minute gap), groups inside each event by OpenCV compareHist (Bhattacharyya,
neighbours below 0.3 join), the best photo of each group by score, the n / 10 best
groups' photos by date. Intake here is building the colour histograms from the same
one-colour features. Prints milliseconds per run for 1,000 and 5,000 photos."""
import time

import cv2
import numpy as np
from sklearn.cluster import AgglomerativeClustering


def collection(n):
    times, colours, scores = [], [], []
    for i in range(n):
        event, burst = i // 20, i // 4
        times.append(1000000 + event * 3600 + (i % 20) * 2)
        colours.append(((burst * 37) % 256, (burst * 91) % 256))
        scores.append(1.0 - 0.05 * (i % 4))
    return np.array(times, dtype=np.float64), colours, np.array(scores)


def intake(colours):
    hists = []
    for l, a in colours:
        img = np.zeros((8, 8, 3), np.uint8)
        img[:] = (l, a, 128)
        h = cv2.calcHist([img], [0, 1], None, [16, 16], [0, 256, 0, 256])
        hists.append(cv2.normalize(h, h).flatten())
    return hists


def pickup(times, hists, scores, n):
    model = AgglomerativeClustering(n_clusters=None, distance_threshold=1800, linkage="single")
    events = model.fit_predict(times.reshape(-1, 1))
    picks = []
    for e in np.unique(events):
        idx = np.where(events == e)[0]
        idx = idx[np.argsort(times[idx], kind="stable")]
        group = [idx[0]]
        for k in idx[1:]:
            if cv2.compareHist(hists[group[-1]], hists[k], cv2.HISTCMP_BHATTACHARYYA) < 0.3:
                group.append(k)
            else:
                picks.append(max(group, key=lambda j: scores[j]))
                group = [k]
        picks.append(max(group, key=lambda j: scores[j]))
    picks.sort(key=lambda j: -scores[j])
    chosen = sorted(picks[: n // 10], key=lambda j: times[j])
    return chosen


for n in (1000, 5000):
    times, colours, scores = collection(n)
    t0 = time.perf_counter()
    for _ in range(5):
        hists = intake(colours)
    t1 = time.perf_counter()
    for _ in range(5):
        pickup(times, hists, scores, n)
    t2 = time.perf_counter()
    print(f"peer intake/{n}: {(t1 - t0) / 5 * 1000:.2f} ms   peer pickup/{n}: {(t2 - t1) / 5 * 1000:.2f} ms")
