"""The prototype a user would write instead of the activity service: scipy's
resample_poly from 100 Hz to 16 Hz, and a scikit-learn random forest asked once per
16 Hz sample over features of the last two seconds. Prints CPU seconds and CPU per
input event for the trace written by stridelore_roads (same input).

    /usr/bin/python3 stridelore_prototype.py <trace-prefix>
"""
import sys
import time

import numpy as np
from scipy.signal import resample_poly
from sklearn.ensemble import RandomForestClassifier


def features(window):
    return np.concatenate([window.mean(axis=0), window.std(axis=0),
                           [np.sqrt((window[:, :3] ** 2).sum(axis=1)).std()]])


def main():
    prefix = sys.argv[1]
    data = np.loadtxt(prefix + ".csv", delimiter=",", skiprows=1)
    truth = [line.split() for line in open(prefix + ".truth") if line.startswith("episode")]
    events = len(data) * 2 + int((data[-1, 0] - data[0, 0]) * 10)  # acc, gyro, 10 Hz pressure
    channels = data[:, [1, 2, 3, 7]]

    # Training labels from the ground truth (not timed: a user trains once, offline).
    t16 = data[0, 0] + np.arange(int(len(data) * 16 / 100)) / 16.0
    names = sorted({e[1] for e in truth})
    labels = np.zeros(len(t16), dtype=int)
    for e in truth:
        labels[(t16 >= float(e[2])) & (t16 < float(e[3]))] = names.index(e[1])
    x16 = resample_poly(channels, 4, 25, axis=0)[: len(t16)]
    train = np.array([features(x16[max(0, i - 32): i + 1]) for i in range(0, len(x16), 16)])
    forest = RandomForestClassifier(n_estimators=20, max_depth=10, random_state=38, n_jobs=1)
    forest.fit(train, labels[::16][: len(train)])

    c0 = time.process_time()
    x16 = resample_poly(channels, 4, 25, axis=0)
    out = np.empty(len(x16), dtype=int)
    for i in range(len(x16)):
        out[i] = forest.predict(features(x16[max(0, i - 32): i + 1]).reshape(1, -1))[0]
    cpu = time.process_time() - c0
    print("prototype: %.1f s CPU for %d events, %.2f us per event (%d 16 Hz samples)"
          % (cpu, events, cpu / events * 1e6, len(x16)))


if __name__ == "__main__":
    main()
