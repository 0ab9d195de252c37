"""Photos and faces for the subject-detection oracle test.

  subject_oracle.py photos DIR   writes DIR/<name>.ppm for scikit-image's astronaut,
                                 coffee, chelsea, rocket and matplotlib's grace_hopper,
                                 and DIR/<name>.faces: one line per face found by
                                 OpenCV's frontal Haar cascade, "nx ny nw nh" fractions.
  subject_oracle.py draw PPM AREAS PNG
                                 draws the areas ("nx ny nw nh value" per line) on the
                                 photo for review.
"""
import sys

import cv2
import numpy as np

CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"


def photos(out):
    import matplotlib.cbook as cbook
    import matplotlib.image as mimage
    from skimage import data

    pics = {n: getattr(data, n)() for n in ("astronaut", "coffee", "chelsea", "rocket")}
    hopper = mimage.imread(cbook.get_sample_data("grace_hopper.jpg"))
    pics["grace_hopper"] = np.asarray(hopper)[:, :, :3]
    cascade = cv2.CascadeClassifier(CASCADE)
    for name, rgb in pics.items():
        rgb = np.ascontiguousarray(rgb.astype(np.uint8))
        h, w = rgb.shape[:2]
        with open(f"{out}/{name}.ppm", "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            f.write(rgb.tobytes())
        grey = cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)
        faces = cascade.detectMultiScale(grey, 1.1, 5, minSize=(30, 30))
        with open(f"{out}/{name}.faces", "w") as f:
            for (x, y, fw, fh) in faces:
                f.write(f"{x / w} {y / h} {fw / w} {fh / h}\n")


def draw(ppm, areas, png):
    img = cv2.imread(ppm)
    h, w = img.shape[:2]
    for line in open(areas):
        nx, ny, nw, nh, v = (float(t) for t in line.split())
        p0 = (int(nx * w), int(ny * h))
        p1 = (int((nx + nw) * w), int((ny + nh) * h))
        cv2.rectangle(img, p0, p1, (0, 0, 255), 2)
        cv2.putText(img, str(int(v)), (p0[0] + 3, p0[1] + 14), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 255, 255), 1)
    cv2.imwrite(png, img)


if __name__ == "__main__":
    if sys.argv[1] == "photos":
        photos(sys.argv[2])
    else:
        draw(sys.argv[2], sys.argv[3], sys.argv[4])
