"""Times scipy's single linkage, cut at the event and sub-event distances, and a numpy
sort-and-split of the same cuts, on the data sets that `corla2_bench --dump=<dir>`
writes.

usage: /usr/bin/python3 scipy_single_linkage.py <dir> [max n]

scipy's linkage works on the condensed distance matrix (n (n - 1) / 2 doubles), so it
is run only up to `max n` (default 20000); larger sizes are reported as skipped.
"""
import sys
import time

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage

folder = sys.argv[1]
max_n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
def best_of(runs, work):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best, result


def sort_and_split(times):
    order = np.argsort(times, kind="stable")
    gaps = np.diff(times[order])
    return np.flatnonzero(gaps > 6 * 3600), np.flatnonzero(gaps > 1800)


for n in (10000, 100000, 1000000):
    data = np.loadtxt(f"{folder}/times_{n}.txt", dtype=np.float64)
    took, (events, subs) = best_of(5, lambda: sort_and_split(data))
    print(f"n={n}: numpy sort-and-split {took * 1000:.1f} ms, {len(events) + 1} events, {len(subs) + 1} sub-events")
    if n > max_n:
        print(f"n={n}: scipy single linkage skipped ({n * (n - 1) // 2 * 8 / 1e9:.0f} GB distance matrix)")
        continue
    times = np.loadtxt(f"{folder}/times_{n}.txt", dtype=np.float64).reshape(-1, 1)
    best = None
    for _ in range(3):
        start = time.perf_counter()
        tree = linkage(times, method="single")
        events = fcluster(tree, t=6 * 3600, criterion="distance")
        subs = fcluster(tree, t=1800, criterion="distance")
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    print(f"n={n}: scipy single linkage {best * 1000:.1f} ms, {events.max()} events, {subs.max()} sub-events")
