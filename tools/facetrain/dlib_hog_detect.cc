// dlib's HOG frontal face detector (libdlib-dev) on PGM pictures named on standard
// input, one per line, after one pyramid_up (so that faces from about 40 pixels are
// found); prints one line per picture: the number of faces, then x y width height of
// each in the picture's pixels. An evaluation peer of evaluate_pd30.py.
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main() {
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  std::string path;
  while (std::getline(std::cin, path)) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(f >> magic >> w >> h >> maxval) || magic != "P5") {
      std::printf("0\n");
      continue;
    }
    f.get();
    dlib::array2d<unsigned char> img(h, w);
    for (int y = 0; y < h; ++y) f.read(reinterpret_cast<char*>(&img[y][0]), w);
    dlib::pyramid_up(img);
    const auto faces = detector(img);
    std::printf("%zu", faces.size());
    for (const auto& r : faces)
      std::printf(" %.1f %.1f %.1f %.1f", r.left() / 2.0, r.top() / 2.0, r.width() / 2.0, r.height() / 2.0);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
