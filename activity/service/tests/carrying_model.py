"""Model of the device-carrying detector in numpy float32, written from its rules.

Reads samples "time,x,y,z" (hex floats) and prints, per sample, the current state, the
looked-back states for delays 8 and 60 and the per-axis variances of the last
evaluation (hex floats).
"""
import math
import sys

import numpy as np

F = np.float32
HISTORY, WINDOW, THRESHOLD, MOVE = 60, 40, 0.0015, 3
W = WINDOW + 5


class Model:
    def __init__(self):
        self.state = 0
        self.last_push = None
        self.last_analysed = 0.0
        self.var = [F(0), F(0), F(0)]
        self.reset()

    def reset(self):
        self.skip = 80
        self.run = 0
        self.warm_seconds = 0
        self.warmed = False
        self.bins = []  # [second, count, sx, sy, sz], newest last
        self.history = []  # (second, state), newest last

    def push(self, t, x, y, z):
        if self.last_push is not None and t - self.last_push >= 0.5:
            self.reset()
        if self.skip > 0:
            self.skip -= 1
        else:
            self.analyse(t, x, y, z)
        self.last_push = t

    def analyse(self, t, x, y, z):
        s = math.trunc(t)
        newest = self.bins[-1][0] if self.bins else -1
        if s <= newest:
            b = self.bins[-1]
            b[1] += 1
            b[2] = F(b[2] + x); b[3] = F(b[3] + y); b[4] = F(b[4] + z)
            if not self.warmed:
                return
        else:
            self.bins.append([s, 1, F(x), F(y), F(z)])
            self.bins = self.bins[-W:]
            if not self.warmed:
                self.warm_seconds += 1
                if self.warm_seconds <= W:
                    return
                self.warmed = True
        lo = math.trunc(t - WINDOW)
        used = [b for b in reversed(self.bins) if lo <= b[0] <= s]
        means = [(F(b[2] / F(b[1])), F(b[3] / F(b[1])), F(b[4] / F(b[1]))) for b in used]
        avg = [F(0), F(0), F(0)]
        var = [F(0), F(0), F(0)]
        n = len(means)
        if n:
            for m in means:
                for a in range(3):
                    avg[a] = F(avg[a] + m[a])
            avg = [F(a / F(n)) for a in avg]
            for m in means:
                for a in range(3):
                    d = F(avg[a] - m[a])
                    var[a] = F(var[a] + F(d * d))
            var = [F(v / F(n)) for v in var]
        self.var = var
        if all(float(v) < THRESHOLD for v in var):
            self.run = 0
            self.state = 2
        else:
            self.run += 1
            if self.run > MOVE:
                self.state = 1
        if not self.history or s > self.history[-1][0]:
            self.history.append((s, self.state))
            self.history = self.history[-HISTORY:]
        self.last_analysed = t

    def result(self, delay):
        target = math.trunc(self.last_analysed - delay + 1.0)
        for s, st in reversed(self.history):
            if s <= target:
                return st
        return 0


def main():
    m = Model()
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            t, x, y, z = (float.fromhex(v) for v in line.strip().split(","))
            m.push(t, F(x), F(y), F(z))
            out.append("%d %d %d %s %s %s" % ((m.state, m.result(8), m.result(60)) +
                                              tuple(float(v).hex() for v in m.var)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
