"""Reference events for the time-event tests: scipy's single linkage of 1-D times,
cut at each given distance. Prints one line of cluster labels per cut.

usage: single_linkage_reference.py <times file, one per line> <cut> [<cut> ...]
"""
import sys

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage

times = np.loadtxt(sys.argv[1], dtype=np.float64, ndmin=1)
cuts = [float(c) for c in sys.argv[2:]]
if len(times) < 2:
    for _ in cuts:
        print(" ".join("1" for _ in times))
    sys.exit(0)
tree = linkage(times.reshape(-1, 1), method="single", metric="euclidean")
for cut in cuts:
    labels = fcluster(tree, t=cut, criterion="distance")
    print(" ".join(str(int(v)) for v in labels))
