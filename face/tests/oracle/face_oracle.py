#!/usr/bin/python3
"""Outside results for the face engine's oracle tests (OpenCV, scipy).

Usage: face_oracle.py DIR photos   writes DIR/<name>.rgb and DIR/<name>.size for two
                                   real photos (skimage's astronaut, matplotlib's
                                   grace_hopper)
       face_oracle.py DIR          runs every line of DIR/jobs.txt

Each job reads DIR/<name>.in (raw, rows packed) and writes DIR/<name>.out:
  gray   NAME W H                  cv2.cvtColor(RGB2GRAY) of an RGB image
  resize NAME W H DW DH linear|area
  warp   NAME W H DW DH M0..M5     warpAffine, inverse map, linear, border 127
  pack   NAME W H                  the four-channel block-mean form of a gray image
  euler  NAME N                    N float32 triples (a, b, c): R = Rx(-a) Rz(-c) Ry(b);
                                   writes float64 (z, y, x) of as_euler('ZYX') and R
"""
import sys

import cv2
import numpy as np


def read(path, h, w, c=1):
    a = np.fromfile(path, dtype=np.uint8)
    return a.reshape((h, w, c)) if c > 1 else a.reshape((h, w))


def photos(folder):
    from skimage import data
    images = {'astronaut': data.astronaut()}
    hopper = cv2.imread('/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg', cv2.IMREAD_COLOR)
    if hopper is not None:
        images['hopper'] = cv2.cvtColor(hopper, cv2.COLOR_BGR2RGB)
    for name, image in images.items():
        np.ascontiguousarray(image).tofile('%s/%s.rgb' % (folder, name))
        with open('%s/%s.size' % (folder, name), 'w') as f:
            f.write('%d %d\n' % (image.shape[1], image.shape[0]))


def main():
    folder = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == 'photos':
        photos(folder)
        return
    from scipy.spatial.transform import Rotation
    for line in open(folder + '/jobs.txt'):
        f = line.split()
        if not f:
            continue
        kind, name = f[0], f[1]
        src, out = '%s/%s.in' % (folder, name), '%s/%s.out' % (folder, name)
        if kind == 'gray':
            w, h = int(f[2]), int(f[3])
            cv2.cvtColor(read(src, h, w, 3), cv2.COLOR_RGB2GRAY).tofile(out)
        elif kind == 'resize':
            w, h, dw, dh = map(int, f[2:6])
            interp = cv2.INTER_LINEAR if f[6] == 'linear' else cv2.INTER_AREA
            cv2.resize(read(src, h, w), (dw, dh), interpolation=interp).tofile(out)
        elif kind == 'warp':
            w, h, dw, dh = map(int, f[2:6])
            m = np.array([float(v) for v in f[6:12]], dtype=np.float64).reshape(2, 3)
            cv2.warpAffine(read(src, h, w), m, (dw, dh), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                           borderMode=cv2.BORDER_CONSTANT, borderValue=127).tofile(out)
        elif kind == 'pack':
            # Four channels: the pixel, then means of 2x2 blocks of the previous
            # channel at offsets 1, 2 and 4 (block means of 2, 4 and 8 pixels, each
            # truncated), for every position whose block lies inside the image.
            w, h = int(f[2]), int(f[3])
            c0 = read(src, h, w).astype(np.int32)
            packed = np.zeros((h, w, 4), dtype=np.uint8)
            packed[:, :, 0] = c0
            prev = c0
            for level, off in ((1, 1), (2, 2), (3, 4)):
                cur = np.zeros_like(prev)
                cur[:h - off, :w - off] = (prev[:h - off, :w - off] + prev[:h - off, off:] +
                                           prev[off:, :w - off] + prev[off:, off:]) >> 2
                packed[:, :, level] = cur
                prev = cur
            packed.tofile(out)
        elif kind == 'euler':
            n = int(f[2])
            abc = np.fromfile(src, dtype=np.float32).reshape(n, 3).astype(np.float64)
            rows = []
            for a, b, c in abc:
                r = (Rotation.from_euler('x', -a) * Rotation.from_euler('z', -c) * Rotation.from_euler('y', b))
                rows.append(np.concatenate([r.as_euler('ZYX'), r.as_matrix().ravel()]))
            np.array(rows, dtype=np.float64).tofile(out)
        else:
            raise SystemExit('unknown job ' + kind)


if __name__ == '__main__':
    main()
