#!/usr/bin/python3
"""Adjusted Rand index of the picker's events and similar groups on the made
collection, against its ground truth and against a peer pipeline: scikit-learn
agglomerative clustering of the shooting times (single linkage, cut at 30 minutes)
and, per event, OpenCV compareHist groups (Bhattacharyya below 0.3 between time
neighbours, 8x8x8 RGB histograms).
usage: collection_ari.py DIR OURS.csv MIN_EVENT_ARI MIN_GROUP_ARI
OURS.csv: index, event, group. Prints the four figures; exits 1 when ours against the
truth falls below the given minimums."""
import csv
import os
import sys

import cv2
import numpy as np
from sklearn.cluster import AgglomerativeClustering
from sklearn.metrics import adjusted_rand_score


def read_ppm(path):
    with open(path, "rb") as f:
        raw = f.read()
    parts = raw.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return np.frombuffer(parts[3], np.uint8).reshape(h, w, 3)


def main(folder, ours_path, min_event, min_group):
    truth = list(csv.DictReader(open(os.path.join(folder, "truth.csv"))))
    ours = {int(r["index"]): r for r in csv.DictReader(open(ours_path))}
    idx = [int(r["index"]) for r in truth]
    times = np.array([float(r["time"]) for r in truth])
    t_event = [int(r["event"]) for r in truth]
    t_group = [int(r["group"]) for r in truth]
    o_event = [int(ours[i]["event"]) for i in idx]
    o_group = [int(ours[i]["event"]) * 1000 + int(ours[i]["group"]) for i in idx]

    p_event = AgglomerativeClustering(n_clusters=None, distance_threshold=1800,
                                      linkage="single").fit_predict(times.reshape(-1, 1))
    hists = []
    for r in truth:
        img = read_ppm(os.path.join(folder, r["id"] + ".ppm"))
        h = cv2.calcHist([img], [0, 1, 2], None, [8, 8, 8], [0, 256] * 3)
        hists.append(cv2.normalize(h, h).flatten())
    p_group = [0] * len(idx)
    g = 0
    for e in np.unique(p_event):
        members = sorted(np.where(p_event == e)[0], key=lambda k: times[k])
        prev = None
        for k in members:
            if prev is None or cv2.compareHist(hists[prev], hists[k], cv2.HISTCMP_BHATTACHARYYA) >= 0.3:
                g += 1
            p_group[k] = g
            prev = k

    figures = {
        "events_vs_truth": adjusted_rand_score(t_event, o_event),
        "groups_vs_truth": adjusted_rand_score(t_group, o_group),
        "events_vs_peer": adjusted_rand_score(p_event, o_event),
        "groups_vs_peer": adjusted_rand_score(p_group, o_group),
        "peer_events_vs_truth": adjusted_rand_score(t_event, p_event),
        "peer_groups_vs_truth": adjusted_rand_score(t_group, p_group),
    }
    for k, v in figures.items():
        print(f"ARI {k}: {v:.3f}")
    ok = figures["events_vs_truth"] >= min_event and figures["groups_vs_truth"] >= min_group
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])))
