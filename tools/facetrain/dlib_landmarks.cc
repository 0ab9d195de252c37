// dlib's 68-point shape predictor (libdlib-dev, libdlib-data) on PGM pictures, an
// oracle of the four-parts check: reads lines "PATH x y width height" on standard
// input (the box is used when dlib's HOG detector finds no face) and prints one line
// per picture: 1 and the four points (right eye = mean of points 36-41, left eye =
// mean of 42-47, nose tip = point 30, mouth centre = mean of 48-67; x y in the
// picture's pixels, pixel k spanning k to k + 1), or 0 when the picture is unreadable.
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const std::string model =
      argc > 1 ? argv[1] : "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
  dlib::shape_predictor predictor;
  try {
    dlib::deserialize(model) >> predictor;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dlib_landmarks: %s\n", e.what());
    return 1;
  }
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string path;
    double bx = 0, by = 0, bw = 0, bh = 0;
    in >> path >> bx >> by >> bw >> bh;
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(f >> magic >> w >> h >> maxval) || magic != "P5" || w <= 0 || h <= 0) {
      std::printf("0\n");
      continue;
    }
    f.get();
    dlib::array2d<unsigned char> img(h, w);
    for (int y = 0; y < h; ++y) f.read(reinterpret_cast<char*>(&img[y][0]), w);
    auto faces = detector(img);
    dlib::rectangle box(long(bx), long(by), long(bx + bw) - 1, long(by + bh) - 1);
    for (const auto& r : faces)
      if (r.area() > box.area() || faces.size() == 1) box = r;
    const dlib::full_object_detection shape = predictor(img, box);
    auto mean = [&](int from, int to, double* x, double* y) {
      *x = *y = 0;
      for (int k = from; k <= to; ++k) {
        *x += shape.part(k).x();
        *y += shape.part(k).y();
      }
      *x = *x / (to - from + 1) + 0.5;
      *y = *y / (to - from + 1) + 0.5;
    };
    double p[4][2];
    mean(36, 41, &p[0][0], &p[0][1]);
    mean(42, 47, &p[1][0], &p[1][1]);
    mean(30, 30, &p[2][0], &p[2][1]);
    mean(48, 67, &p[3][0], &p[3][1]);
    std::printf("1");
    for (const auto& q : p) std::printf(" %.2f %.2f", q[0], q[1]);
    std::printf(" %d\n", faces.empty() ? 0 : 1);
    std::fflush(stdout);
  }
  return 0;
}
