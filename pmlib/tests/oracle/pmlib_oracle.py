#!/usr/bin/python3
"""Outside oracles for the similarity and blur code; one interpreter per test.

  pmlib_oracle.py numeric DIR   Lab (numpy transcription, scikit-image), fft16
                                (numpy.fft), integer square roots (math.isqrt),
                                one Haar step (PyWavelets haar) and the CDF 9/7
                                lifting (PyWavelets bior4.4), from files in DIR.
  pmlib_oracle.py photos DIR    palettes against Pillow FASTOCTREE and OpenCV
                                kmeans, colour labels against a per-pixel numpy
                                labelling of scikit-image Lab.
  pmlib_oracle.py blur DIR      OpenCV motion-blurred copies of the photos and the
                                variance of OpenCV's Laplacian of every picture.

Each prints "key value" lines for the C++ side to check.
"""
import math
import os
import sys

import numpy as np


def say(key, value):
    print("%s %.9g" % (key, value))


# --------------------------------------------------------------------------
# numeric

def lab_transcription(rgb):
    """The palette conversion written out in numpy: /256, BT.709 transfer, D65."""
    v = rgb.astype(np.float64) / 256.0
    lin = np.where(v <= 0.018, v / 4.5, ((v + 0.099) / 1.099) ** (1.0 / 0.45))
    r, g, b = lin[:, 0], lin[:, 1], lin[:, 2]
    x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047
    y = 0.212671 * r + 0.71516 * g + 0.072169 * b
    z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883

    def f(t):
        return np.where(t > 0.008856, np.cbrt(t), 7.787 * t + 16.0 / 116.0)

    fx, fy, fz = f(x), f(y), f(z)
    L = np.clip(np.trunc(116.0 * fy - 16.0 + 0.5), 0, 99)
    a = np.clip(np.trunc(500.0 * (fx - fy) + 128.0 + 0.5), 0, 255)
    bb = np.clip(np.trunc(200.0 * (fy - fz) + 128.0 + 0.5), 0, 255)
    return np.stack([L, a, bb], axis=1).astype(np.int32)


def numeric(d):
    from skimage.color import rgb2lab
    import pywt

    ours = np.fromfile(os.path.join(d, "lab.bin"), dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    idx = np.arange(1 << 24, dtype=np.int64)
    mismatches = 0
    worst = 0
    step = 1 << 20
    for start in range(0, 1 << 24, step):
        i = idx[start:start + step]
        rgb = np.stack([(i >> 16) & 255, (i >> 8) & 255, i & 255], axis=1)
        ref = lab_transcription(rgb)
        diff = np.abs(ref - ours[start:start + step])
        mismatches += int(np.count_nonzero(diff.max(axis=1)))
        worst = max(worst, int(diff.max()))
    say("lab_transcription_mismatches", mismatches)
    say("lab_transcription_worst", worst)
    # scikit-image on every 3rd code of each channel (sRGB curve, /255, float Lab).
    codes = np.arange(0, 256, 3)
    r, g, b = np.meshgrid(codes, codes, codes, indexing="ij")
    rgb = np.stack([r.ravel(), g.ravel(), b.ravel()], axis=1)
    sk = rgb2lab(rgb.reshape(1, -1, 3).astype(np.float64) / 255.0).reshape(-1, 3)
    mine = ours[(rgb[:, 0] << 16) | (rgb[:, 1] << 8) | rgb[:, 2]].astype(np.float64)
    mine[:, 1:] -= 128.0
    keep = sk[:, 0] < 98.5  # our L stops at 99
    delta = np.abs(mine[keep] - sk[keep])
    say("lab_skimage_max_L", delta[:, 0].max())
    say("lab_skimage_max_a", delta[:, 1].max())
    say("lab_skimage_max_b", delta[:, 2].max())
    say("lab_skimage_mean", delta.mean())
    say("lab_skimage_p99", np.percentile(delta.max(axis=1), 99))

    data = np.fromfile(os.path.join(d, "fft.bin"), dtype=np.int32).reshape(-1, 25)
    x, got = data[:, :16], data[:, 16:]
    ref = np.abs(np.fft.fft(x.astype(np.float64), axis=1))[:, :9]
    # Each of the 16 products is truncated (< 1 each) and the twiddles are rounded
    # to 1/256 (<= 0.5 / 256 of each sample); the square root floors.
    bound = 16.0 + np.abs(x).sum(axis=1, keepdims=True) * (0.5 / 256.0) * math.sqrt(2.0) + 1.0
    excess = np.abs(got - ref) - bound
    say("fft_violations", int(np.count_nonzero(excess > 0)))
    say("fft_max_error", np.abs(got - ref).max())

    roots = np.fromfile(os.path.join(d, "isqrt.bin"), dtype=np.uint32).reshape(-1, 8).astype(np.int64)
    bad = 0
    for row in roots:
        n = int(row[0])
        r = math.isqrt(n)
        nearest = r if n - r * r <= r else r + 1
        floors = [int(row[1])] + [int(v) for v in row[3:]]
        bad += sum(1 for v in floors if v != r) + (int(row[2]) != nearest)
    say("isqrt_checked", len(roots))
    say("isqrt_bad", bad)

    with open(os.path.join(d, "haar.bin"), "rb") as f:
        w, h = np.frombuffer(f.read(8), dtype=np.int32)
        src = np.frombuffer(f.read(8 * w * h), dtype=np.float64).reshape(h, w)
        out = np.frombuffer(f.read(8 * w * h), dtype=np.float64).reshape(h, w)
    cA, (cH, cV, cD) = pywt.dwt2(src, "haar")
    hh, hw = h // 2, w // 2
    s = (0.707106781 * math.sqrt(2.0)) ** 2  # our step's constant against 1/sqrt(2), twice
    worst = 0.0
    for mine, ref in ((out[:hh, :hw], cA), (out[hh:, :hw], cH), (out[:hh, hw:], cV), (out[hh:, hw:], cD)):
        e = min(np.abs(mine - s * ref).max(), np.abs(mine + s * ref).max())
        worst = max(worst, e)
    say("haar_max_error", worst)

    cdf = np.fromfile(os.path.join(d, "cdf.bin"), dtype=np.float64).reshape(-1, 2, 64)
    low_ratio, high_ratio = [], []
    low_error, high_error = 0.0, 0.0
    for src, out in cdf:
        a, dd = pywt.dwt(src, "bior4.4", mode="periodization")
        # Interior coefficients only: the ends see different extensions.
        a, dd = a[6:-6], dd[6:-6]
        lo, hi = out[6:32 - 6], out[32 + 6:64 - 6]
        low_ratio.append(a / lo)
        high_ratio.append(dd / hi)
        # Error after the band scale, relative to the band's largest value.
        low_error = max(low_error, np.abs(lo * math.sqrt(2.0) - a).max() / np.abs(a).max())
        high_error = max(high_error, np.abs(hi * -math.sqrt(2.0) - dd).max() / np.abs(dd).max())
    say("cdf_low_scale", np.median(np.concatenate(low_ratio)))
    say("cdf_high_scale", np.median(np.concatenate(high_ratio)))
    say("cdf_low_spread", low_error)
    say("cdf_high_spread", high_error)


# --------------------------------------------------------------------------
# photos

ACHROMATIC = {"white": (5, 12, 100), "black": (30, 25, 0)}
CHROMATIC = {"red": (100, 25, 25, -35, 55), "yellow": (100, 75, 25, 75, 110),
             "green": (100, 15, 25, 110, 170), "blue": (100, 15, 25, 200, 300)}
LABELS = ["white", "black", "red", "yellow", "green", "blue"]


def label_pixels(L, a, b):
    """The six labelling modules applied per pixel, on integer Lab of our scale."""
    da, db = a - 127, b - 127
    out = {}
    for name, (lr, cr, lc) in ACHROMATIC.items():
        out[name] = cr * cr * (L - lc) ** 2 <= lr * lr * (cr * cr - da * da - db * db)
    for name, (lmax, lmin, cmin, h1, h2) in CHROMATIC.items():
        ok = (L <= lmax) & (L >= lmin) & (da * da + db * db >= cmin * cmin)
        for angle, s in ((h1, 1), (h2, -1)):
            t = angle % 360
            if t == 90:
                slope, sign = 255.0, -s
            elif t == 270:
                slope, sign = 255.0, s
            else:
                slope = math.tan(t * math.pi / 180.0)
                sign = -s if (t < 90 or t > 270) else s
            ok &= ~(sign * (db - da * slope) > 0)
        out[name] = ok
    return out


def delta_e_to_palette(lab_pixels, lab_palette):
    d = ((lab_pixels[:, None, :] - lab_palette[None, :, :]) ** 2).sum(axis=2)
    return np.sqrt(d.min(axis=1)).mean()


def photos(d):
    from PIL import Image
    from skimage.color import rgb2lab
    import cv2

    names = [n[:-4] for n in sorted(os.listdir(d)) if n.endswith(".ppm")]
    worst_label = 0.0
    worst_other = 0.0
    differences = []
    for name in names:
        img = np.asarray(Image.open(os.path.join(d, name + ".ppm")).convert("RGB"))
        lab = rgb2lab(img.astype(np.float64) / 255.0).reshape(-1, 3)
        # Our palette: L, a+128, b+128 bytes per line with a count.
        pal = np.loadtxt(os.path.join(d, name + ".palette"), ndmin=2)
        ours = pal[:, :3].copy()
        ours[:, 1:] -= 128.0
        say(name + "_ours_colours", len(pal))
        say(name + "_ours_delta_e", delta_e_to_palette(lab, ours))
        q = Image.fromarray(img).quantize(32, method=Image.Quantize.FASTOCTREE)
        p = np.array(q.getpalette()[:3 * 256], dtype=np.uint8).reshape(-1, 3)
        used = np.unique(np.asarray(q))
        pil = rgb2lab(p[used].reshape(1, -1, 3).astype(np.float64) / 255.0).reshape(-1, 3)
        say(name + "_pillow_delta_e", delta_e_to_palette(lab, pil))
        data = img.reshape(-1, 3).astype(np.float32)
        cv2.setRNGSeed(1)
        criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 20, 1.0)
        _, _, centres = cv2.kmeans(data, 32, None, criteria, 1, cv2.KMEANS_PP_CENTERS)
        km = rgb2lab(np.clip(centres, 0, 255).reshape(1, -1, 3) / 255.0).reshape(-1, 3)
        say(name + "_kmeans_delta_e", delta_e_to_palette(lab, km))
        # Per-pixel labels on scikit-image Lab brought to our integer scale.
        L = np.clip(np.floor(lab[:, 0] + 0.5), 0, 99).astype(np.int64)
        a = np.clip(np.floor(lab[:, 1] + 128.5), 0, 255).astype(np.int64)
        b = np.clip(np.floor(lab[:, 2] + 128.5), 0, 255).astype(np.int64)
        per_pixel = label_pixels(L, a, b)
        mine = np.loadtxt(os.path.join(d, name + ".labels"))
        for i, label in enumerate(LABELS):
            share = 100.0 * per_pixel[label].mean()
            say("%s_label_%s_numpy" % (name, label), share)
            difference = abs(share - mine[i])
            differences.append(difference)
            worst_label = max(worst_label, difference)
            if (name, label) != ("rocket", "black"):
                worst_other = max(worst_other, difference)
    say("label_mean_difference", float(np.mean(differences)))
    say("label_worst_difference_except_rocket_black", worst_other)
    say("label_worst_difference", worst_label)


# --------------------------------------------------------------------------
# blur

def blur(d):
    import cv2

    names = sorted(n[:-4] for n in os.listdir(d) if n.endswith(".pgm"))
    for name in names:
        if "_motion" in name:
            continue
        img = cv2.imread(os.path.join(d, name + ".pgm"), cv2.IMREAD_GRAYSCALE)
        if name.endswith("_s0"):
            for length in (1, 5, 9, 15, 25):
                k = np.zeros((length, length), np.float32)
                k[length // 2, :] = 1.0 / length
                out = cv2.filter2D(img, -1, k, borderType=cv2.BORDER_REFLECT)
                cv2.imwrite(os.path.join(d, "%s_motion%02d.pgm" % (name[:-3], length)), out)
    for name in sorted(n[:-4] for n in os.listdir(d) if n.endswith(".pgm")):
        img = cv2.imread(os.path.join(d, name + ".pgm"), cv2.IMREAD_GRAYSCALE)
        say(name + "_laplacian_var", cv2.Laplacian(img, cv2.CV_64F).var())


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    {"numeric": numeric, "photos": photos, "blur": blur}[argv[1]](argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
