"""Reference computations for the activity library's oracle tests.

usage: oracle.py <command> <folder>
  sosfilt   for every coef<N>.f32 (rows g,a1,a2,b0,b1,b2) with x<N>.f32
            -> y<N>.f64 (scipy.signal.sosfilt)
  fft       re.f32 + im.f32                            -> re.f64, im.f64 (numpy.fft.fft)
  autocorr  x.f32 (N values)                           -> r.f64 (circular, / N^2 as the
            library scales it: r[k] = (1/N) sum x[n] x[(n+k) mod N])
"""
import sys

import numpy as np


def load(folder, name):
    return np.fromfile(f"{folder}/{name}", dtype="<f4").astype(np.float64)


def save(folder, name, values):
    np.asarray(values, dtype="<f8").tofile(f"{folder}/{name}")


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "sosfilt":
        import glob
        import os

        from scipy.signal import sosfilt
        for path in sorted(glob.glob(f"{folder}/coef*.f32")):
            n = os.path.basename(path)[4:-4]
            rows = load(folder, f"coef{n}.f32").reshape(-1, 6)
            g, a1, a2, b0, b1, b2 = rows.T
            # A section with input gain g is the biquad with numerator g*(b0, b1, b2).
            sos = np.column_stack([g * b0, g * b1, g * b2, np.ones_like(g), a1, a2])
            save(folder, f"y{n}.f64", sosfilt(sos, load(folder, f"x{n}.f32")))
    elif command == "fft":
        spectrum = np.fft.fft(load(folder, "re.f32") + 1j * load(folder, "im.f32"))
        save(folder, "re.f64", spectrum.real)
        save(folder, "im.f64", spectrum.imag)
    elif command == "autocorr":
        x = load(folder, "x.f32")
        n = len(x)
        r = np.array([np.dot(x, np.roll(x, -k)) for k in range(n)]) / n
        save(folder, "r.f64", r)
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
