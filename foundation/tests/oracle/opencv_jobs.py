#!/usr/bin/python3
"""Runs OpenCV on raw images written by the foundation oracle tests.

Usage: opencv_jobs.py DIR            runs every line of DIR/jobs.txt
       opencv_jobs.py DIR astronaut  writes DIR/astronaut.rgb (512x512, RGB)

Each job reads DIR/<name>.in (raw, rows packed) and writes DIR/<name>.out:
  resize NAME W H C DW DH linear|area
  cvt    NAME W H C CODE             CODE is a cv2.COLOR_* name
  label  NAME W H                    4-connected labels as int32
  flood  NAME W H SX SY NEWVAL       grey image after a 4-connected exact flood fill
"""
import sys

import cv2
import numpy as np


def read(path, h, w, c, dtype=np.uint8):
    a = np.fromfile(path, dtype=dtype)
    return a.reshape((h, w, c)) if c > 1 else a.reshape((h, w))


def main():
    folder = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == 'astronaut':
        from skimage import data
        np.ascontiguousarray(data.astronaut()).tofile(folder + '/astronaut.rgb')
        return
    for line in open(folder + '/jobs.txt'):
        f = line.split()
        if not f:
            continue
        kind, name = f[0], f[1]
        src = folder + '/' + name + '.in'
        out = folder + '/' + name + '.out'
        if kind == 'resize':
            w, h, c, dw, dh = map(int, f[2:7])
            interp = cv2.INTER_LINEAR if f[7] == 'linear' else cv2.INTER_AREA
            cv2.resize(read(src, h, w, c), (dw, dh), interpolation=interp).tofile(out)
        elif kind == 'cvt':
            w, h, c = map(int, f[2:5])
            cv2.cvtColor(read(src, h, w, c), getattr(cv2, f[5])).tofile(out)
        elif kind == 'label':
            w, h = map(int, f[2:4])
            _, labels = cv2.connectedComponents(read(src, h, w, 1), connectivity=4, ltype=cv2.CV_32S)
            labels.astype(np.int32).tofile(out)
        elif kind == 'flood':
            w, h, sx, sy, value = map(int, f[2:7])
            image = read(src, h, w, 1).copy()
            cv2.floodFill(image, None, (sx, sy), value, 0, 0, 4)
            image.tofile(out)
        else:
            raise SystemExit('unknown job ' + kind)


if __name__ == '__main__':
    main()
