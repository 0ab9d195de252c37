"""Independent checks of the saliency groundwork against ImageMagick, netpbm,
numpy, OpenCV and scikit-image. Each subcommand exits non-zero on a mismatch."""
import subprocess
import sys

import numpy as np


class Mismatch(Exception):
    pass


def fail(message):
    raise Mismatch(message)


def astronaut(out_raw, out_png, out_green_png):
    from PIL import Image
    from skimage import data
    rgb = data.astronaut()
    rgb.tofile(out_raw)
    Image.fromarray(rgb).save(out_png)
    Image.fromarray(rgb[:, :, 1]).save(out_green_png)
    print(rgb.shape[1], rgb.shape[0])


def compare_files(ours, reference):
    """ImageMagick must see no differing pixel, and netpbm must read our header."""
    result = subprocess.run(["/usr/bin/compare", "-metric", "AE", ours, reference, "null:"],
                            capture_output=True, text=True)
    if result.stderr.strip() != "0":
        fail(f"compare {ours} {reference}: {result.stderr.strip()}")
    info = subprocess.run(["pamfile", ours], capture_output=True, text=True, check=True).stdout
    kind = "PPM raw" if ours.endswith(".ppm") else "PGM raw"
    if kind not in info or "maxval 255" not in info:
        fail(f"pamfile {ours}: {info}")


def load(path, dtype, shape):
    return np.fromfile(path, dtype=dtype).reshape(shape)


def fft(kind, w, h, inp, out):
    w, h = int(w), int(h)
    if kind == "padded":
        pw, ph = int(inp.split(":")[1]), int(inp.split(":")[2])
        pic = load(inp.split(":")[0], np.uint8, (ph, pw)).astype(np.float64)
        grid = np.zeros((h, w))
        top, left = (h - ph) // 2, (w - pw) // 2
        grid[top:top + ph, left:left + pw] = pic
        ref = np.fft.fft2(grid)
    else:
        data = load(inp, np.float32, (2, h, w)).astype(np.float64)
        z = data[0] + 1j * data[1]
        ref = {"fft2": np.fft.fft2, "ifft2": np.fft.ifft2}[kind](z)
    got = load(out, np.float32, (2, h, w)).astype(np.float64)
    got = got[0] + 1j * got[1]
    # A radix-2 transform in single precision: each of the log2(W * H) stages adds a
    # rounding of about one unit in the last place of the largest magnitude, and the
    # twiddles come from a recurrence whose error grows with the line length; allow
    # 5e-7 per stage plus 2e-9 per element of the longer line.
    scale = max(np.abs(ref).max(), 1e-30)
    bound = (5e-7 * (np.log2(w * h) + 1) + 2e-9 * max(w, h)) * scale
    err = np.abs(got - ref).max()
    if err > bound:
        fail(f"{kind} {w}x{h}: max error {err:.3g} > {bound:.3g}")
    print(f"{kind} {w}x{h}: max error {err:.3g} (bound {bound:.3g})")


def shift(w, h, inp, out):
    w, h = int(w), int(h)
    got = load(out, np.float32, (h, w))
    ref = np.fft.fftshift(load(inp, np.float32, (h, w)))
    if not np.array_equal(got, ref):
        fail("fftshift differs from numpy")


def index_map(idx, size, rule):
    """Source index of each padded coordinate: one reflection or wrap, then clamped."""
    out = idx.copy()
    outside = (idx < 0) | (idx >= size)
    if rule == 1:
        out = np.where(idx < 0, -idx - 1, np.where(idx >= size, 2 * size - 1 - idx, idx))
    elif rule == 2:
        out = np.where(idx < 0, idx + size, np.where(idx >= size, idx - size, idx))
    return np.clip(out, 0, size - 1), outside


def conv(w, h, kc, kr, rule, step, pic_path, kernel_path, out_path, kind):
    import cv2
    w, h, kc, kr, rule, step = map(int, (w, h, kc, kr, rule, step))
    pic = load(pic_path, np.float32 if kind.endswith("float") else np.uint8, (h, w)).astype(np.float32)
    kernel = load(kernel_path, np.float32, (kr, kc))
    ax, ay = (kc - 1) // 2, (kr - 1) // 2
    xs = np.arange(-ax, w + kc - 1 - ax)
    ys = np.arange(-ay, h + kr - 1 - ay)
    mx, out_x = index_map(xs, w, rule)
    my, out_y = index_map(ys, h, rule)
    padded = pic[np.ix_(my, mx)]
    if rule == 0:
        padded[out_y, :] = 0
        padded[:, out_x] = 0
    # Correlation over the padded picture; only the fully inside positions are kept.
    full = cv2.filter2D(padded, cv2.CV_32F, kernel, anchor=(0, 0), borderType=cv2.BORDER_CONSTANT)
    ref = full[:h, :w].astype(np.float64)
    if kind in ("abs8", "abs8float"):
        ref = np.minimum(np.floor(np.abs(ref)), 255)
    if step != -1:
        flat = ref.reshape(-1)
        for i in range(flat.size):
            y, x = divmod(i, w)
            if not (x % step == 0 and y % step == 0):
                flat[i] = flat[i - 1]
    dtype = np.uint8 if kind in ("abs8", "abs8float") else np.float32
    got = load(out_path, dtype, (h, w)).astype(np.float64)
    tolerance = 1 if dtype == np.uint8 else 1e-4 * max(1.0, np.abs(ref).max())
    err = np.abs(got - ref).max()
    if err > tolerance:
        bad = np.argwhere(np.abs(got - ref) > tolerance)[0]
        fail(f"conv {kind} {w}x{h} k{kc}x{kr} rule {rule} step {step}: error {err} at {bad}")


def separable(w, h, n, pic_path, kx_path, ky_path, out_path):
    import cv2
    w, h, n = int(w), int(h), int(n)
    pic = load(pic_path, np.uint8, (h, w)).astype(np.float32)
    kx = np.fromfile(kx_path, np.float32)
    ky = np.fromfile(ky_path, np.float32)
    r = (n - 1) // 2
    ref = cv2.sepFilter2D(pic, cv2.CV_32F, kx, ky, anchor=(r, r), borderType=cv2.BORDER_CONSTANT)
    got = load(out_path, np.float32, (h, w))
    err = np.abs(got - ref).max()
    if err > 1e-3 * max(1.0, np.abs(ref).max()):
        fail(f"separable {w}x{h} n{n}: error {err}")


def gabor(v, theta, real_path, imag_path):
    import cv2
    v, theta = float(v), float(theta)
    real = np.fromfile(real_path, np.float32).reshape(9, 9)
    imag = np.fromfile(imag_path, np.float32).reshape(9, 9)
    sigma = lam = 1.0 / v
    # OpenCV centres an 11 x 11 kernel at (5, 5); ours has its origin at (3, 3).
    cos_k = cv2.getGaborKernel((11, 11), sigma, theta, lam, 1.0, 0.0, cv2.CV_64F)[2:11, 2:11]
    sin_k = cv2.getGaborKernel((11, 11), sigma, theta, lam, 1.0, np.pi / 2, cv2.CV_64F)[2:11, 2:11]
    for name, ours, ref in (("real", real, v * v * cos_k), ("imaginary", imag, v * v * sin_k)):
        err = np.abs(ours - ref).max()
        if err > 2e-6:
            fail(f"gabor {name} theta {theta}: error {err}")


def hsv(path):
    from skimage.color import rgb2hsv
    ours = np.fromfile(path, np.int16).reshape(-1, 3).astype(np.int64)
    everything = np.arange(1 << 24, dtype=np.uint32)
    chunk = 1 << 21
    for start in range(0, 1 << 24, chunk):
        c = everything[start:start + chunk]
        rgb = np.stack([(c >> 16) & 255, (c >> 8) & 255, c & 255], axis=1).astype(np.uint8)
        ref = rgb2hsv(rgb.reshape(-1, 1, 3)).reshape(-1, 3)
        o = ours[start:start + chunk]
        if not np.array_equal(o[:, 2], rgb.max(axis=1)):
            fail("value differs")
        if np.abs(o[:, 1] - ref[:, 1] * 255).max() > 1:
            fail("saturation differs by more than its truncation")
        grey = ref[:, 1] == 0
        if not np.all(o[grey, 0] == -1):
            fail("grey colours must have no hue")
        dh = np.abs(o[~grey, 0] - ref[~grey, 0] * 360)
        dh = np.minimum(dh, 360 - dh)
        if dh.max() > 1:
            i = np.argmax(dh)
            fail(f"hue differs by {dh.max()} for {rgb[~grey][i]}")
    print("rgb2hsv agrees over all 2^24 colours")


COMMANDS = {"astronaut": astronaut, "compare": compare_files, "fft": fft, "shift": shift,
            "conv": conv, "separable": separable, "gabor": gabor, "hsv": hsv}


def run(words):
    try:
        COMMANDS[words[0]](*words[1:])
        return True
    except Mismatch as mismatch:
        print(f"{' '.join(words)}: {mismatch}")
        return False


if __name__ == "__main__":
    if sys.argv[1] == "batch":
        # One command per line, all checked before the verdict.
        with open(sys.argv[2]) as manifest:
            results = [run(line.split()) for line in manifest if line.strip()]
        ok = all(results)
        print(f"{sum(results)} of {len(results)} checks passed")
    else:
        ok = run(sys.argv[1:])
    sys.exit(0 if ok else 1)
