"""Plots a generated motion trace (accelerometer, gyroscope, pressure) with its
ground-truth episodes shaded.  usage: plot_trace.py <prefix> <out.png>"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def main():
    prefix, out = sys.argv[1], sys.argv[2]
    d = np.genfromtxt(prefix + ".csv", delimiter=",", names=True)
    episodes = []
    with open(prefix + ".truth") as f:
        for line in f:
            w = line.split()
            if w and w[0] == "episode":
                episodes.append((w[1], float(w[2]), float(w[3]), int(w[4])))
    fig, ax = plt.subplots(4, 1, figsize=(12, 9), sharex=True)
    t = d["t"]
    for k in ("ax", "ay", "az"):
        ax[0].plot(t, d[k], lw=0.6, label=k)
    mag = np.sqrt(d["ax"] ** 2 + d["ay"] ** 2 + d["az"] ** 2)
    ax[1].plot(t, mag, lw=0.6, color="k", label="|a|")
    for k in ("gx", "gy", "gz"):
        ax[2].plot(t, d[k], lw=0.6, label=k)
    ax[3].plot(t, d["p"], lw=0.8, color="m", label="pressure")
    for name, s, e, n in episodes:
        for a in ax:
            a.axvspan(s, e, alpha=0.08, color="b")
        ax[0].text(s, ax[0].get_ylim()[1], f"{name} {n or ''}", fontsize=7, va="top")
    units = ["m/s²", "m/s²", "rad/s", "hPa"]
    for a, u in zip(ax, units):
        a.set_ylabel(u)
        a.legend(loc="upper right", fontsize=7)
    ax[3].set_xlabel("t (s)")
    fig.tight_layout()
    fig.savefig(out, dpi=90)


if __name__ == "__main__":
    main()
