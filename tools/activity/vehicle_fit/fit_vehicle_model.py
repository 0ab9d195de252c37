#!/usr/bin/python3
"""Fits a vehicle classifier model of the shipped form to labelled feature rows.

Usage: fit_vehicle_model.py <rows.txt> <model.txt> <manifest.txt> <seed>

Rows: label (0 no vehicle, 1 .. 4 ride kind), device-position code, 270 features
(vehicle_ride_features). The model: normalisation means and scales (1/std) of the
features (B = 256; the B = 128 tables stay 0 and 1), then per output a logistic regression
over Gaussian kernel columns (centres drawn from the training rows over small random
input sets, width = the median squared distance), linear, square and cube columns of
the most telling inputs. The classifier scores sigma(2 y - 1), so a logit t = w.phi + c
becomes terms w / 2 and bias (c + 1) / 2. Output 0 learns 'some vehicle', outputs 1 .. 4
their ride kind, output 5 'no vehicle'.

The rows come from synthetic rides: a model fitted here recognises the generator, not
vehicles. It is a test fixture for the recogniser's plumbing and is never shipped."""
import sys

import numpy as np
from sklearn.linear_model import LogisticRegression

rows_path, model_path, manifest_path, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = np.random.default_rng(seed)
data = np.loadtxt(rows_path)
labels, positions, feats = data[:, 0].astype(int), data[:, 1].astype(int), data[:, 2:]
mean = feats.mean(axis=0)
# A feature that hardly varies over the rows (a zero up to rounding) must not be blown
# up by its tiny spread: the spread is floored at 1e-3 + 1 % of the mean's size.
std = np.maximum(feats.std(axis=0), 1e-3 + 0.01 * np.abs(feats.mean(axis=0)))
scale = 1.0 / std
# The classifier sees normalised features in single precision, then the positions.
norm = ((feats.astype(np.float32) - mean.astype(np.float32)) * scale.astype(np.float32)).astype(np.float64)
pos_table = {0: [0.2] * 5, 1: [1, 0, 0, 0, 0], 4: [0, 1, 0, 0, 0], 3: [0, 0, 1, 0, 0], 2: [0, 0, 0, 1, 0],
             5: [0, 0, 0, 0, 1]}
X = np.hstack([norm, np.array([pos_table.get(p, [0] * 5) for p in positions])])
order = rng.permutation(len(X))
train, test = order[: len(X) * 3 // 4], order[len(X) * 3 // 4:]

targets = [labels > 0] + [labels == k for k in range(1, 5)] + [labels == 0]
lines = ["# Fitted by tools/activity/vehicle_fit/fit_vehicle_model.py on synthetic rides: a test",
         f"# fixture, never the shipped model (seed {seed}).", ""]
figures = []
informative = np.argsort(-np.abs(np.corrcoef(X[train, :270].T, labels[train])[-1, :270]))
for j, y in enumerate(targets):
    y = y.astype(int)
    kernels = []
    for _ in range(24):
        size = int(rng.integers(1, 4))
        inputs = rng.choice(informative[:80], size=size, replace=False)
        centre = X[rng.choice(train[y[train] == 1] if rng.random() < 0.7 else train), :][inputs]
        d2 = np.sum((X[train][:, inputs] - centre) ** 2, axis=1)
        width = max(float(np.median(d2)), 1e-3)
        kernels.append((inputs, centre, width))
    poly = informative[:4]

    def columns(M):
        cols = [np.exp(-np.sum((M[:, i] - c) ** 2, axis=1) / w) for i, c, w in kernels]
        for p in (1, 2, 3):
            cols += [np.clip(M[:, i], -20, 20) ** p for i in poly]
        return np.column_stack(cols)

    clf = LogisticRegression(C=1.0, max_iter=2000, class_weight="balanced", random_state=seed)
    clf.fit(columns(X[train]), y[train])
    acc = clf.score(columns(X[test]), y[test])
    figures.append(f"output {j}: held-out accuracy {acc:.3f} on {len(test)} rows ({int(y[test].sum())} positive)")
    w, c = clf.coef_[0], clf.intercept_[0]
    lines.append(f"bias {j} {(c + 1) / 2:.17g}")
    for (inputs, centre, width), a in zip(kernels, w[: len(kernels)]):
        lines.append(f"kernel {j} {a / 2:.17g} {width:.17g} " + " ".join(f"{i}:{v:.9g}" for i, v in zip(inputs, centre)))
    k = len(kernels)
    for p, name in ((1, "linear"), (2, "square"), (3, "cube")):
        for i in poly:
            lines.append(f"{name} {j} {w[k] / 2:.17g} {i}")
            k += 1
lines.append("")
for name, values in (("mean256", mean), ("scale256", scale), ("mean128", np.zeros(270)), ("scale128", np.ones(270))):
    lines.append(f"table {name}")
    for r in range(27):
        lines.append(" ".join(f"{v:.9g}" for v in values[10 * r: 10 * r + 10]))
open(model_path, "w").write("\n".join(lines) + "\n")
with open(manifest_path, "w") as f:
    f.write("Vehicle model fixture (synthetic rides; never shipped)\n")
    f.write(f"seed: {seed}\nrows: {len(X)} ({', '.join(f'label {k}: {int(np.sum(labels == k))}' for k in range(5))})\n")
    f.write("inputs: vehicle_ride_features <rows> 39 12 90 (12 rides of 90 s of each kind, 16 short no-vehicle traces per ride);"
            " make_fixture.sh reruns both steps\n")
    f.write("tool: tools/activity/vehicle_fit/fit_vehicle_model.py, scikit-learn LogisticRegression(C=1, balanced classes)\n")
    f.write("\n".join(figures) + "\n")
print("\n".join(figures))
