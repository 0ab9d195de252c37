#!/usr/bin/python3
"""ROC of the identification scores beside OpenCV's LBPH face recogniser (cv2.face) on
the same pairs.

usage: /usr/bin/python3 identify_roc.py DATA_DIR SCORES

DATA_DIR holds heldout.u8 and heldout.txt (identify_data.py). SCORES has one line per
(copy, original) pair: copy index, original index, then one score per method of ours,
higher meaning more alike, after a header line naming the methods. LBPH (radius 1, 8
neighbours, an 8 x 8 grid, its chi-square distance; the negated distance is its score)
sees each picture cut to 64 x 64 by the least-squares similarity that puts the four part
points on their frontal places, as a caller aligns faces for it. Prints, for every
method, the area under the ROC, the true-positive rate at false-positive rates of 1, 5,
10 and 20 %, the equal error rate and the share of copies whose own original scores
best.
"""
import sys

import cv2
import numpy as np

SIZE = 128
SIDE = 64
# eye A, eye B, nose tip, mouth in the 169-unit face frame (frontal view)
FRAME_POINTS = np.array([(54.0, 66.05), (115.0, 66.05), (84.5, 100.05), (84.5, 134.05)]) * SIDE / 169.0


def read_items(path):
    items = []
    for line in open(path):
        v = line.split()
        items.append((int(v[0]), v[1] == "1", np.array([float(x) for x in v[4:12]]).reshape(4, 2)))
    return items


def similarity(src, dst):
    """Least-squares x' = a x - b y + tx, y' = b x + a y + ty."""
    rows, rhs = [], []
    for (x, y), (u, v) in zip(src, dst):
        rows += [[x, -y, 1, 0], [y, x, 0, 1]]
        rhs += [u, v]
    a, b, tx, ty = np.linalg.lstsq(np.array(rows), np.array(rhs), rcond=None)[0]
    return np.array([[a, -b, tx], [b, a, ty]])


def roc(scores, same):
    order = np.argsort(-scores, kind="stable")
    s, y = scores[order], same[order]
    pos, neg = y.sum(), (~y).sum()
    tp, fp = np.cumsum(y), np.cumsum(~y)
    # only where the score changes
    last = np.r_[s[1:] != s[:-1], True]
    tpr = np.r_[0, tp[last] / pos]
    fpr = np.r_[0, fp[last] / neg]
    auc = float(np.trapz(tpr, fpr))
    at = {f: float(np.interp(f, fpr, tpr)) for f in (0.01, 0.05, 0.1, 0.2)}
    eer_i = int(np.argmin(np.abs((1 - tpr) - fpr)))
    return auc, at, float((1 - tpr[eer_i] + fpr[eer_i]) / 2)


def main():
    data, score_path = sys.argv[1], sys.argv[2]
    items = read_items(data + "/heldout.txt")
    pictures = np.fromfile(data + "/heldout.u8", np.uint8).reshape(-1, SIZE, SIZE)
    lines = open(score_path).read().split("\n")
    methods = lines[0].split()
    rows = np.array([[float(x) for x in l.split()] for l in lines[1:] if l.strip()])
    q, g = rows[:, 0].astype(int), rows[:, 1].astype(int)
    same = np.array([items[a][0] == items[b][0] for a, b in zip(q, g)])

    crops = [cv2.warpAffine(p, similarity(it[2], FRAME_POINTS), (SIDE, SIDE), flags=cv2.INTER_LINEAR,
                            borderMode=cv2.BORDER_REPLICATE) for p, it in zip(pictures, items)]
    lbph = cv2.face.LBPHFaceRecognizer_create(1, 8, 8, 8)
    lbph.train(crops, np.arange(len(crops)))
    hists = lbph.getHistograms()
    dist = np.array([cv2.compareHist(hists[a], hists[b], cv2.HISTCMP_CHISQR_ALT) for a, b in zip(q, g)])
    # LBPH's own prediction over the originals agrees with the distances used here
    originals = sorted(set(g.tolist()))
    gallery = cv2.face.LBPHFaceRecognizer_create(1, 8, 8, 8)
    gallery.train([crops[i] for i in originals], np.array(originals))
    for a in sorted(set(q.tolist()))[:5]:
        label, d = gallery.predict(crops[a])
        mine = min(originals, key=lambda b: cv2.compareHist(hists[a], hists[b], cv2.HISTCMP_CHISQR_ALT))
        assert label == mine, (a, label, mine)

    table = {m: rows[:, 2 + k] for k, m in enumerate(methods[2:])}
    table["opencv_lbph"] = -dist
    print("%-22s %6s %8s %8s %8s %8s %6s %7s" % ("method", "AUC", "TPR@1%", "TPR@5%", "TPR@10%",
                                               "TPR@20%", "EER", "rank-1"))
    for name, s in table.items():
        auc, at, eer = roc(s, same)
        hits = 0
        queries = sorted(set(q.tolist()))
        for a in queries:
            sel = q == a
            best = g[sel][int(np.argmax(s[sel]))]
            hits += items[best][0] == items[a][0]
        print("%-22s %6.4f %8.3f %8.3f %8.3f %8.3f %6.4f %7.3f" % (
            name, auc, at[0.01], at[0.05], at[0.1], at[0.2], eer, hits / len(queries)))
    print("%d same-face pairs, %d other-face pairs" % (same.sum(), (~same).sum()))


if __name__ == "__main__":
    main()
