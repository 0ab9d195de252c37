"""Reads the face driver's PNG with PIL and checks that it shows a face: a black cross
(the driver's part marks, value 0) within 3 pixels of each given point, and white box
edges (value 255) above and below the points spanning their columns.

usage: /usr/bin/python3 driver_png_check.py PNG X Y [X Y ...]
"""
import sys

from PIL import Image


def main():
    im = Image.open(sys.argv[1])
    im.load()
    assert im.mode == "L", im.mode
    w, h = im.size
    px = im.load()
    pts = [(float(sys.argv[i]), float(sys.argv[i + 1])) for i in range(2, len(sys.argv), 2)]
    for x, y in pts:
        marks = [(u, v) for u in range(int(x) - 3, int(x) + 4) for v in range(int(y) - 3, int(y) + 4)
                 if 0 <= u < w and 0 <= v < h and px[u, v] == 0]
        assert len(marks) >= 3, "no part mark near %.1f, %.1f" % (x, y)
    x0, x1 = int(min(p[0] for p in pts)), int(max(p[0] for p in pts)) + 1
    y0, y1 = int(min(p[1] for p in pts)), int(max(p[1] for p in pts)) + 1

    def edge(rows):
        return any(all(px[u, v] == 255 for u in range(x0, x1)) for v in rows)
    assert edge(range(0, y0)), "no box edge above the points"
    assert edge(range(y1, h)), "no box edge below the points"
    print("driver PNG: box and %d part marks on the face" % len(pts))


if __name__ == "__main__":
    main()
