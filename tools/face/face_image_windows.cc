// Runs the face-image feature engine's four-point warp, or the whole feature
// extraction, over a stack of face crops.
//
//   face_image_windows windows CROPS.u8 SIDE OUT.u8   64 x 64 warped windows, one per crop
//   face_image_windows vectors CROPS.u8 SIDE OUT.u8   per crop a status byte (1 when the
//                                                     features were made) and the 255
//                                                     feature bytes of the compiled-in
//                                                     dictionary
//
// CROPS.u8 holds SIDE x SIDE gray crops one after another, each the canonical face
// square: the eyes 61/169 of the side apart on a line 66.05/169 of it below the top, so
// the four points are placed from the square alone (the nose 34 and the mouth 68 units
// below the eyes' middle). Each crop is set into a picture three times its side, its
// edges repeated outwards, so that the warp finds the whole head inside the picture.
// A window whose warp fails is written as zeros (windows) or with status 0 (vectors).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "face/face_image_classifier.h"
#include "face/frontal_face_warp.h"
#include "face/gray_image.h"
#include "face/model_catalogue.h"

namespace {

constexpr int kWindow = 64;

struct FourPoints {
  float x[4], y[4];  // ids 60, 61, 38 and 62
};

FourPoints CanonicalPoints(int side, int offset) {
  const double unit = side / 169.0;
  const double eyeY = 66.05 * unit + offset;
  const double mid = 84.5 * unit + offset;
  FourPoints p;
  p.x[0] = static_cast<float>(mid - 30.5 * unit);
  p.y[0] = static_cast<float>(eyeY);
  p.x[1] = static_cast<float>(mid + 30.5 * unit);
  p.y[1] = static_cast<float>(eyeY);
  p.x[2] = static_cast<float>(mid);
  p.y[2] = static_cast<float>(eyeY + 34.0 * unit);
  p.x[3] = static_cast<float>(mid);
  p.y[3] = static_cast<float>(eyeY + 68.0 * unit);
  return p;
}

// The crop in the middle of a picture three sides wide, its edge pixels repeated.
void Bordered(const uint8_t* crop, int side, std::vector<uint8_t>* out) {
  const int big = 3 * side;
  out->resize(static_cast<size_t>(big) * big);
  for (int r = 0; r < big; ++r) {
    const int sr = r < side ? 0 : (r >= 2 * side ? side - 1 : r - side);
    for (int c = 0; c < big; ++c) {
      const int sc = c < side ? 0 : (c >= 2 * side ? side - 1 : c - side);
      (*out)[static_cast<size_t>(r) * big + c] = crop[sr * side + sc];
    }
  }
}

int Usage() {
  std::fprintf(stderr, "usage: face_image_windows windows|vectors CROPS.u8 SIDE OUT.u8\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Usage();
  const bool vectors = std::strcmp(argv[1], "vectors") == 0;
  if (!vectors && std::strcmp(argv[1], "windows") != 0) return Usage();
  const int side = std::atoi(argv[3]);
  if (side < 8 || side > 1024) return Usage();
  std::FILE* in = std::fopen(argv[2], "rb");
  if (in == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::vector<uint8_t> crops;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), in)) > 0) crops.insert(crops.end(), chunk, chunk + got);
  std::fclose(in);
  const size_t cropBytes = static_cast<size_t>(side) * side;
  if (crops.empty() || crops.size() % cropBytes != 0) {
    std::fprintf(stderr, "%s: not a whole number of %d x %d crops\n", argv[2], side, side);
    return 1;
  }
  const size_t count = crops.size() / cropBytes;
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  FaceImageFeatureEngine engine;
  engine.setModel(&FaceImageFeatureDictionary);
  const FourPoints p = CanonicalPoints(side, side);
  std::vector<uint8_t> picture;
  size_t failed = 0;
  for (size_t i = 0; i < count; ++i) {
    Bordered(crops.data() + i * cropBytes, side, &picture);
    if (vectors) {
      GrayImageBuffer image(picture.data(), 3 * side, 3 * side, 3 * side);
      uint8_t record[256] = {};
      float pose[3];
      const int result = engine.extractFourPoint(image, record + 1, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2],
                                                 p.x[3], p.y[3], pose);
      record[0] = result == 1 ? 1 : 0;
      if (result != 1) ++failed;
      std::fwrite(record, 1, sizeof(record), out);
    } else {
      uint8_t window[kWindow * kWindow] = {};
      float pose[3] = {0, 0, 0};
      if (FrontalizeFace(window, kWindow, kWindow, kWindow, pose, nullptr, nullptr, nullptr, picture.data(), 3 * side,
                         3 * side, 3 * side, 4, p.x, p.y, false, true) == 0) {
        std::memset(window, 0, sizeof(window));
        ++failed;
      }
      std::fwrite(window, 1, sizeof(window), out);
    }
  }
  std::fclose(out);
  std::fprintf(stderr, "%zu crops, %zu failed\n", count, failed);
  return 0;
}
