#!/usr/bin/python3
"""Outside results for the parts, normalisation and blur oracle tests.

Usage: parts_oracle.py DIR photos   writes DIR/<name>.gray and DIR/<name>.size for two
                                    real portraits (skimage's astronaut, matplotlib's
                                    grace_hopper), gray by OpenCV
       parts_oracle.py DIR          runs every line of DIR/jobs.txt

Jobs (inputs DIR/<name>.in, outputs DIR/<name>.out):
  blur NAME N               the blur measure of an N x N patch, written independently
                            with numpy: the sheared band of (k-1)^2 pixels, mean and
                            variance over k*k, the four squared differences per cell
  series NAME W H X Y FW FH  ImageMagick -blur 0xS of the W x H gray picture for each
                            sigma of SIGMAS, the FW x FH face at (X, Y) cut from each
                            (NAME_<i>.face) and OpenCV's Laplacian variance per line
  warp NAME W H DW DH M0..M5 cv2.warpAffine (inverse map, linear, border 127)
  similarity NAME N         skimage SimilarityTransform.estimate(source, target) of N
                            points (target then source, float64 x, y): a, b, tx, ty
  pinv NAME R C             numpy.linalg.pinv of an R x C float64 matrix
  png NAME W H              the gray picture as NAME.png, to look at
"""
import subprocess
import sys

import cv2
import numpy as np

SIGMAS = [0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0]


def read(path, h, w):
    return np.fromfile(path, dtype=np.uint8).reshape((h, w))


def photos(folder):
    from skimage import data
    images = {'astronaut': cv2.cvtColor(data.astronaut(), cv2.COLOR_RGB2GRAY)}
    hopper = cv2.imread('/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg', cv2.IMREAD_GRAYSCALE)
    if hopper is not None:
        images['hopper'] = hopper
    for name, image in images.items():
        np.ascontiguousarray(image).tofile('%s/%s.gray' % (folder, name))
        with open('%s/%s.size' % (folder, name), 'w') as f:
            f.write('%d %d\n' % (image.shape[1], image.shape[0]))


def blur_measure(p):
    """The measure on an n x n patch; float32 where the engine uses single precision."""
    n = p.shape[0]
    m = int(np.float32(n) * np.float32(0.15))
    k = n - 2 * m
    flat = p.reshape(-1).astype(np.int64)
    pitch = n
    # Row i of the band starts at m + i * (pitch - 1): one column further left per row.
    starts = m + np.arange(k - 1) * (pitch - 1)
    band = flat[starts[:, None] + np.arange(k - 1)[None, :]]
    kk = np.float32(k * k)
    mean = np.float32(band.sum()) / kk
    dev = band.astype(np.float32) - mean
    v = np.float32(0)
    for q in (dev * dev).reshape(-1):  # the engine's order of additions
        v = np.float32(v + q)
    var = np.float32(v / kk)
    if var < np.float32(0.01):
        var = np.float32(0.01)
    a = flat[starts[:, None] + np.arange(0, k - 1)[None, :]]
    b = flat[starts[:, None] + np.arange(1, k)[None, :]]
    c = flat[starts[:, None] + pitch + np.arange(0, k - 1)[None, :]]
    d = flat[starts[:, None] + pitch + np.arange(1, k)[None, :]]
    g = int(((a - b) ** 2 + (a - c) ** 2 + (b - c) ** 2 + (a - d) ** 2).sum())
    x = np.float32(np.float32(g) / np.float32(var * kk))
    if x > np.float32(0.1):
        y = np.float32(50) + (x - np.float32(0.1)) / np.float32(0.4) * np.float32(50)
    else:
        y = x / np.float32(0.1) * np.float32(50)
    return float(min(y, np.float32(100)))


def main():
    folder = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == 'photos':
        photos(folder)
        return
    for line in open(folder + '/jobs.txt'):
        f = line.split()
        if not f:
            continue
        kind, name = f[0], f[1]
        src, out = '%s/%s.in' % (folder, name), '%s/%s.out' % (folder, name)
        if kind == 'blur':
            n = int(f[2])
            with open(out, 'w') as o:
                o.write('%.9g\n' % blur_measure(read(src, n, n)))
        elif kind == 'series':
            w, h, x, y, fw, fh = map(int, f[2:8])
            pgm = '%s/%s.pgm' % (folder, name)
            cv2.imwrite(pgm, read(src, h, w))
            lines = []
            for i, s in enumerate(SIGMAS):
                blurred = '%s/%s_%d.pgm' % (folder, name, i)
                subprocess.run(['convert', pgm, '-blur', '0x%g' % s, blurred], check=True)
                img = cv2.imread(blurred, cv2.IMREAD_GRAYSCALE)
                face = np.ascontiguousarray(img[y:y + fh, x:x + fw])
                face.tofile('%s/%s_%d.face' % (folder, name, i))
                lines.append('%.9g' % cv2.Laplacian(face, cv2.CV_64F).var())
            with open(out, 'w') as o:
                o.write('\n'.join(lines) + '\n')
        elif kind == 'warp':
            w, h, dw, dh = map(int, f[2:6])
            m = np.array([float(v) for v in f[6:12]], dtype=np.float64).reshape(2, 3)
            cv2.warpAffine(read(src, h, w), m, (dw, dh), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                           borderMode=cv2.BORDER_CONSTANT, borderValue=127).tofile(out)
        elif kind == 'similarity':
            from skimage.transform import SimilarityTransform
            n = int(f[2])
            v = np.fromfile(src, dtype=np.float64).reshape(2, n, 2)
            t = SimilarityTransform()
            t.estimate(v[1], v[0])
            p = t.params
            np.array([p[0, 0], p[1, 0], p[0, 2], p[1, 2]], dtype=np.float64).tofile(out)
        elif kind == 'pinv':
            r, c = int(f[2]), int(f[3])
            np.linalg.pinv(np.fromfile(src, dtype=np.float64).reshape(r, c)).astype(np.float64).tofile(out)
        elif kind == 'png':
            w, h = int(f[2]), int(f[3])
            cv2.imwrite('%s/%s.png' % (folder, name), read(src, h, w))
        else:
            raise SystemExit('unknown job ' + kind)


if __name__ == '__main__':
    main()
