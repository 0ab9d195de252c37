// One recognition vector per face (DIvuzAvoz_MakeFaceVector: the frontal warp and the
// 255 features; the work does not depend on the table values) beside the alignment a
// dlib user would assemble for the same face: the 68-point shape predictor and
// extract_image_chip of the aligned 150 x 150 chip. Same portraits and boxes as the
// parts benchmark (FACE_BENCH_DIR, made by parts_oracle.py).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>

#include "benchmark/benchmark.h"
#include "face/face_engine_api.h"

namespace {

// The parts benchmark's portrait plus four points in image pixels.
struct Portrait {
  int w = 0, h = 0;
  std::vector<uint8_t> gray;
  int box[4];
  float xs[4], ys[4];  // right eye, left eye, nose, mouth placed by hand
};

const std::vector<Portrait>& Portraits() {
  static std::vector<Portrait> portraits;
  if (!portraits.empty()) return portraits;
  const char* env = std::getenv("FACE_BENCH_DIR");
  const std::string dir = env != nullptr ? env : "/tmp";
  // Each entry leaves size 0, filled later from the .size file, then gives the box as x, y, width
  // and height, then the four x values and the four y values.
  const Portrait known[] = {
      {0, 0, {}, {172, 62, 110, 118}, {204, 245.5f, 225, 223}, {101, 103, 130, 144}},
      {0, 0, {}, {168, 120, 190, 200}, {220, 305, 262, 262}, {187, 185, 245, 277}},
  };
  const char* names[] = {"astronaut", "hopper"};
  for (int k = 0; k < 2; ++k) {
    const std::string base = dir + "/" + names[k];
    std::ifstream size(base + ".size");
    // Missing photos are written by the oracle script; a failing script, an unreadable size or a
    // byte count other than w * h aborts.
    if (!size) {
      const std::string command = std::string("/usr/bin/python3 ") + PARTS_ORACLE_SCRIPT + " '" + dir + "' photos";
      if (std::system(command.c_str()) != 0) std::abort();
      size.open(base + ".size");
    }
    Portrait p = known[k];
    if (!(size >> p.w >> p.h)) std::abort();
    std::ifstream in(base + ".gray", std::ios::binary);
    p.gray.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (p.gray.size() != static_cast<size_t>(p.w) * p.h) std::abort();
    portraits.push_back(std::move(p));
  }
  return portraits;
}

// Builds the box in image fractions and the points relative to the box: the astronaut's right eye
// is (204 - 172) / 110 ≈ 0.29 across and (101 - 62) / 118 ≈ 0.33 down.
KFace_areaInfo Face(const Portrait& p) {
  KFace_areaInfo a;
  // Zeroed first, so every field not set below starts at 0.
  std::memset(&a, 0, sizeof(a));
  a.x = static_cast<float>(p.box[0]) / p.w;
  a.y = static_cast<float>(p.box[1]) / p.h;
  a.width = static_cast<float>(p.box[2]) / p.w;
  a.height = static_cast<float>(p.box[3]) / p.h;
  for (int i = 0; i < 4; ++i) {
    a.parts.points[i][0] = (p.xs[i] - p.box[0]) / p.box[2];
    a.parts.points[i][1] = (p.ys[i] - p.box[1]) / p.box[3];
  }
  // All four points are filled above, so the status marks them all.
  a.parts.status = KFACE_PARTS_ALL;
  a.ageMax = 0xFF;
  return a;
}

void BM_MakeFaceVector(benchmark::State& state) {
  const Portrait& p = Portraits()[static_cast<size_t>(state.range(0))];
  DIvuzAvoz_Handle engine = nullptr;
  if (DIvuzAvoz_Initialize(&engine) != 0) std::abort();
  // A 256-byte output buffer handed to each call through v.
  uint8_t data[256];
  for (auto _ : state) {
    // A fresh face each iteration, so no call's changes carry into the next.
    KFace_areaInfo face = Face(p);
    KFace_faceVectorData v{{0, 0, 0}, 0, 0, data};
    // A non-zero return marks the run skipped and leaves the loop at once.
    if (DIvuzAvoz_MakeFaceVector(p.gray.data(), p.w, p.h, KFACE_COLOR_GRAY, p.w, &face, &v, engine) != 0) {
      state.SkipWithError("no vector");
      break;
    }
    benchmark::DoNotOptimize(data);
  }
  DIvuzAvoz_Finalize(&engine);
}
BENCHMARK(BM_MakeFaceVector)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DlibShapeAndChip(benchmark::State& state) {
  const Portrait& p = Portraits()[static_cast<size_t>(state.range(0))];
  // Read once on first use; both portraits share it.
  static dlib::shape_predictor predictor;
  static bool loaded = false;
  if (!loaded) {
    dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> predictor;
    loaded = true;
  }
  dlib::array2d<unsigned char> image(p.h, p.w);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) image[y][x] = p.gray[static_cast<size_t>(y) * p.w + x];
  // dlib rectangles include their right and bottom edges, hence the -1 on both.
  const dlib::rectangle box(p.box[0], p.box[1], p.box[0] + p.box[2] - 1, p.box[1] + p.box[3] - 1);
  dlib::array2d<unsigned char> chip;
  for (auto _ : state) {
    dlib::full_object_detection shape = predictor(image, box);
    // The chip details come from the 68 points and give a 150 x 150 aligned chip, written into the
    // one buffer reused across iterations.
    dlib::extract_image_chip(image, dlib::get_face_chip_details(shape, 150), chip);
    benchmark::DoNotOptimize(chip[0][0]);
  }
}
BENCHMARK(BM_DlibShapeAndChip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
