#!/usr/bin/python3
"""Folds age ranges into an 81-bin distribution with numpy, in float32 as the library
computes, and compares every step with the library's bins and peak ages.

Usage: age_reference.py ranges.txt library.txt
ranges.txt: one line per range, "byte0 byte1" (the caller form: either order).
library.txt: one line per range, "count age bin0 ... bin80" after folding it in.
Exits 0 when every step matches."""
import sys

import numpy as np

FACTORS = [(10, 1.010101), (20, 0.8084074), (30, 1.216545), (40, 1.519757),
           (50, 0.8090615), (60, 0.9363296)]


def factor(centre):
    for upper, f in FACTORS:
        if centre < upper:
            return np.float32(f)
    return np.float32(1.074114)


def main():
    ranges = [tuple(int(v) for v in line.split()) for line in open(sys.argv[1]) if line.strip()]
    rows = [line.split() for line in open(sys.argv[2]) if line.strip()]
    if len(ranges) != len(rows):
        print('step count differs', len(ranges), len(rows))
        return 1
    bins = np.zeros(81, dtype=np.float32)
    count = 0
    ages = np.arange(81, dtype=np.float32)
    for step, ((a, b), row) in enumerate(zip(ranges, rows)):
        centre = np.float32((a + b) * 0.5)
        width = np.float32(abs(a - b)) * factor(centre)
        sigma = np.float32(width / np.float32(2))
        if sigma != 0:
            x = ages - centre
            g = np.exp(-(x * x) / (np.float32(2) * sigma * sigma)) / (sigma * np.float32(2.5066283))
            k = np.float32(count)
            bins = ((k * bins + g) / (k + np.float32(1))).astype(np.float32)
            count += 1
        peak = bins.max()
        age = int(np.argmax(bins)) if peak > 0 else 0
        got_count, got_age = int(row[0]), int(row[1])
        got = np.array([float(v) for v in row[2:]], dtype=np.float32)
        if got_count != count or got_age != age:
            print('step', step, 'count/age', got_count, got_age, 'want', count, age)
            return 1
        if not np.allclose(got, bins, rtol=2e-5, atol=1e-9):
            i = int(np.argmax(np.abs(got - bins)))
            print('step', step, 'bin', i, got[i], 'want', bins[i])
            return 1
    print('matched', len(ranges), 'steps')
    return 0


if __name__ == '__main__':
    sys.exit(main())
