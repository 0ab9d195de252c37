"""CPU per 16 Hz sample of a scikit-learn random forest on 4 s window features, the
model a user would reach for beside the library's stairs, sit, turn, lift and
general-motion detectors (aml_bench BM_FiveDetectorsAndRules16Hz).

usage: /usr/bin/python3 forest_compare.py
The forest (100 trees, fixed seed) is trained on 4 s windows of synthetic 16 Hz
acceleration, rate and pressure (still, walking, climbing, lift, turning), separate
from the windows it then predicts; one prediction per sample is timed, one window at a
time as a live stream needs it.
"""
import time

import numpy as np
from sklearn.ensemble import RandomForestClassifier

RATE = 16
WIN = 4 * RATE


def window(kind, rng):
    t = np.arange(WIN) / RATE
    acc = rng.normal(0, 0.05, (WIN, 3))
    acc[:, 2] += 9.80665
    gyro = rng.normal(0, 0.01, (WIN, 3))
    p = 1013 + rng.normal(0, 0.01, WIN)
    if kind in (1, 2):
        acc[:, 2] += 2.5 * np.sin(2 * np.pi * 1.8 * t + rng.uniform(0, 6))
    if kind == 2:
        p -= 0.1 * t / 4
    if kind == 3:
        acc[:, 2] += 0.8 * (t < 2)
        p -= 0.3 * t / 4
    if kind == 4:
        gyro[:, 2] += 1.2
    return acc, gyro, p


def features(acc, gyro, p):
    m = np.linalg.norm(acc, axis=1)
    f = [m.mean(), m.var(), p[-1] - p[0], gyro[:, 2].mean(), gyro[:, 2].var()]
    f += list(acc.mean(axis=0)) + list(acc.var(axis=0))
    f += list(np.abs(np.fft.rfft(m - m.mean()))[:8])
    return np.array(f)


def data(n, seed):
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 5, n)
    x = np.array([features(*window(k, rng)) for k in y])
    return x, y


def main():
    x, y = data(3000, 1)
    forest = RandomForestClassifier(n_estimators=100, random_state=0).fit(x, y)
    xt, yt = data(500, 2)
    print(f"held-out accuracy {forest.score(xt, yt):.3f}")
    rng = np.random.default_rng(3)
    n = 300
    start = time.process_time()
    for _ in range(n):
        acc, gyro, p = window(int(rng.integers(0, 5)), rng)
        forest.predict(features(acc, gyro, p)[None, :])
    cpu = (time.process_time() - start) / n
    print(f"forest: {cpu * 1e6:.0f} us CPU per 16 Hz sample (features + predict)")


if __name__ == "__main__":
    main()
