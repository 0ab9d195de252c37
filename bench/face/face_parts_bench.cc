// Four-point location per face, with part detectors of the catalogue's node counts
// that reject no window (the worst case: every window of every search region is
// accepted and merged), beside dlib's 68-point shape predictor on the same faces and
// boxes; and the blur score per face (OpenCV's Laplacian variance on the same faces
// comes from opencv_parts_timing.py). The faces are two real portraits written by
// face/tests/oracle/parts_oracle.py.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#include <dlib/array2d.h>

#include "benchmark/benchmark.h"
#include "face/face_blur_scorer.h"
#include "face/face_parts_locator.h"
#include "face/model_builder.h"
#include "face/model_catalogue.h"

namespace {

// A loaded portrait: width, height, exactly w * h gray bytes, and the face box as x, y, width and
// height in pixels.
struct Portrait {
  int w = 0, h = 0;
  std::vector<uint8_t> gray;
  int box[4];
};

// The face boxes of the oracle tests.
const std::vector<Portrait>& Portraits() {
  // Filled on the first call and reused by every benchmark after it.
  static std::vector<Portrait> portraits;
  if (!portraits.empty()) return portraits;
  const char* env = std::getenv("FACE_BENCH_DIR");
  const std::string dir = env != nullptr ? env : "/tmp";
  const struct {
    const char* name;
    int box[4];
  } known[] = {{"astronaut", {172, 62, 110, 118}}, {"hopper", {168, 120, 190, 200}}};
  for (const auto& k : known) {
    const std::string base = dir + "/" + k.name;
    std::ifstream size(base + ".size");
    // A missing .size file means the photos have not been written yet, so the oracle script runs
    // with the directory and photos, and the file is opened again.
    if (!size) {
      const std::string command = std::string("/usr/bin/python3 ") + PARTS_ORACLE_SCRIPT + " '" + dir + "' photos";
      if (std::system(command.c_str()) != 0) std::abort();
      size.open(base + ".size");
    }
    Portrait p;
    // Each portrait needs a readable size and exactly w * h gray bytes; anything else aborts
    // before timing starts.
    if (!(size >> p.w >> p.h)) std::abort();
    std::ifstream in(base + ".gray", std::ios::binary);
    p.gray.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (p.gray.size() != static_cast<size_t>(p.w) * p.h) std::abort();
    for (int i = 0; i < 4; ++i) p.box[i] = k.box[i];
    portraits.push_back(std::move(p));
  }
  return portraits;
}

// Turns the box into fractions of the image: a box 110 wide on a 440-wide image gives a width of
// 0.25.
KFace_areaInfo Area(const Portrait& p) {
  KFace_areaInfo a{};
  a.x = static_cast<float>(p.box[0]) / p.w;
  a.y = static_cast<float>(p.box[1]) / p.h;
  a.width = static_cast<float>(p.box[2]) / p.w;
  a.height = static_cast<float>(p.box[3]) / p.h;
  a.ageMax = 0xFF;
  return a;
}

// The four-parts model with trees of the catalogue's node counts whose nodes never
// reject: random pixel pairs of the packed 17 x 17 window.
class WorstCaseModel {
 public:
  // Copies the catalogue's entries so their trees can be replaced without touching
  // FourPartsSearchModel itself.
  WorstCaseModel() : entries_(FourPartsSearchModel.entries, FourPartsSearchModel.entries + FourPartsSearchModel.entryCount) {
    std::mt19937 rng(17);
    for (PartDetectorEntry& e : entries_) {
      // Each new tree keeps the node count of its catalogue stage 0, so the evaluation work
      // matches the real model.
      const int count = e.model.stages[0].nodeCount;
      std::vector<LutNode> nodes(static_cast<size_t>(count));
      for (LutNode& n : nodes) {
        auto offset = [&]() {
          // Offsets into the packed 17 x 17 window. Channel c is 0 to 3, and the position range
          // shrinks by 2^c: c = 2 gives reach 13, so x and y lie in 0..13 and the index is (y * 17
          // + x) * 4 + c.
          const int c = static_cast<int>(rng() % 4), reach = 17 - (1 << c);
          return static_cast<uint16_t>(((rng() % (reach + 1)) * 17 + rng() % (reach + 1)) * 4 + c);
        };
        // rejectBelow is INT32_MIN, so no score falls below it and no window is rejected.
        n = LutNode{offset(), offset(), static_cast<int16_t>(rng() % 64), static_cast<int16_t>(-(rng() % 64)),
                    static_cast<int16_t>(rng() % 40 - 20), static_cast<int16_t>(rng() % 40 + 20), INT32_MIN};
      }
      TreeBuilder b(17, true, 16384, 0);
      // A single root stage that keeps the catalogue stage's bias.
      b.Add(-1, 1, 8, nodes, 0, false, e.model.stages[0].bias);
      // A failed build aborts rather than benchmark a half-made model.
      if (!b.Build(&e.model)) std::abort();
    }
    model_ = FourPartsSearchModel;
    // model_ is the catalogue model with its entries pointed at the rebuilt copies; entries_ must
    // not be resized after this, or the pointer goes stale.
    model_.entries = entries_.data();
  }
  ~WorstCaseModel() {
    // Frees only the rebuilt trees; the catalogue's own trees were never replaced.
    for (PartDetectorEntry& e : entries_) DestroyClassifierTree(&e.model);
  }
  const PartSearchModel* Get() const { return &model_; }

 private:
  std::vector<PartDetectorEntry> entries_;
  PartSearchModel model_;
};

void BM_FourPointLocation(benchmark::State& state) {
  const Portrait& p = Portraits()[static_cast<size_t>(state.range(0))];
  // Built on first use and kept for later runs; the override below puts it in place under the
  // catalogue name while this function runs.
  static WorstCaseModel worst;
  ScopedModelOverride override("FourPartsSearchModel", worst.Get());
  FacePartsLocator locator;
  if (!locator.SetEnabled(true)) std::abort();
  GrayImageBuffer image(p.gray.data(), p.w, p.h, p.w);
  FacePartPointList points;
  for (auto _ : state) {
    // A fresh face each iteration, because LocateParts writes into it and into points; clearing
    // points keeps the list from growing across iterations.
    KFace_areaInfo face = Area(p);
    locator.LocateParts(image, face, points);
    benchmark::DoNotOptimize(face.parts);
    points.Clear();
  }
}
BENCHMARK(BM_FourPointLocation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Dlib68PointShapePredictor(benchmark::State& state) {
  const Portrait& p = Portraits()[static_cast<size_t>(state.range(0))];
  // Loaded on first use and shared by both portraits.
  static dlib::shape_predictor predictor;
  static bool loaded = false;
  if (!loaded) {
    dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> predictor;
    loaded = true;
  }
  dlib::array2d<unsigned char> image(p.h, p.w);
  // The gray bytes are copied into dlib's array outside the timed loop.
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) image[y][x] = p.gray[static_cast<size_t>(y) * p.w + x];
  // dlib rectangles include their right and bottom edges, hence the -1: box 172, 62, 110, 118
  // gives right 281 and bottom 179.
  const dlib::rectangle box(p.box[0], p.box[1], p.box[0] + p.box[2] - 1, p.box[1] + p.box[3] - 1);
  for (auto _ : state) {
    dlib::full_object_detection shape = predictor(image, box);
    benchmark::DoNotOptimize(shape.part(0));
  }
}
BENCHMARK(BM_Dlib68PointShapePredictor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BlurScore(benchmark::State& state) {
  const Portrait& p = Portraits()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    KFace_areaInfo face = Area(p);
    // The result is read from face.blurScore so the call cannot be optimised away.
    FaceBlurScorer::Score(p.gray.data(), p.w, p.h, KFACE_COLOR_GRAY, p.w, face, 120);
    benchmark::DoNotOptimize(face.blurScore);
  }
}
BENCHMARK(BM_BlurScore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
