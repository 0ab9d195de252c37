// dlib's 68-point shape predictor (libdlib-dev, libdlib-data) on PGM pictures named on
// standard input, one per line, optionally followed by a box "x y width height": an
// evaluation oracle of the part dictionaries and the face engine's part points, never a
// source of labels. The face box is dlib's own HOG detection after one pyramid_up (the
// largest), or, when it finds none, the given box ("given"), or else the middle of the
// picture (x 15 to 85 %, y 20 to 95 %, about where its detector puts LFW faces). Prints
// one line per picture: "hog", "given" or "middle", then the 68 points x y in the
// picture's pixels (pixel centres at integers), or "none" when the picture cannot be read.
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const char* model = argc > 1 ? argv[1] : "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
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
    std::istringstream fields(line);
    std::string path;
    double bx = 0, by = 0, bw = 0, bh = 0;
    fields >> path;
    const bool given = static_cast<bool>(fields >> bx >> by >> bw >> bh) && bw > 0 && bh > 0;
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(f >> magic >> w >> h >> maxval) || magic != "P5" || maxval != 255) {
      std::printf("none\n");
      continue;
    }
    f.get();
    dlib::array2d<unsigned char> img(h, w);
    for (int y = 0; y < h; ++y) f.read(reinterpret_cast<char*>(&img[y][0]), w);
    dlib::array2d<unsigned char> up;
    dlib::assign_image(up, img);
    dlib::pyramid_up(up);
    const auto faces = detector(up);
    dlib::rectangle box(long(0.15 * w), long(0.20 * h), long(0.85 * w), long(0.95 * h));
    const char* source = "middle";
    if (given) {
      box = dlib::rectangle(long(bx), long(by), long(bx + bw) - 1, long(by + bh) - 1);
      source = "given";
    }
    if (!faces.empty()) {
      dlib::rectangle best = faces[0];
      for (const auto& r : faces)
        if (r.area() > best.area()) best = r;
      box = dlib::rectangle(best.left() / 2, best.top() / 2, best.right() / 2, best.bottom() / 2);
      source = "hog";
    }
    const dlib::full_object_detection shape = predictor(img, box);
    std::printf("%s", source);
    for (unsigned i = 0; i < shape.num_parts(); ++i) std::printf(" %ld %ld", shape.part(i).x(), shape.part(i).y());
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
