// DetectFull per 640 x 480 gray frame (testdata/compactface/astronaut_640x480.pgm)
// with a dictionary in the shape of dictionary 4 (a root, three views, three rolls
// each, a leaf each; 64 Lut nodes a stage, packed windows) whose root rejects like a
// trained cascade. Node values are random (fixed seed); the root's reject thresholds
// are then set from windows of this frame so that each block of four nodes lets 65%
// of the windows that reached it through, about 11 node evaluations a window (the
// counter nodes_per_window gives the figure measured on the sampled windows); the
// views below it let half through each block, so next to nothing is reported.
// Default configuration: window 20 pixels (the minimum face), scale step 0.841,
// window steps 2, merge mode 2.
//
// OpenCV's LBP frontal cascade on the same frame with the same minimum face and scale
// step: /usr/bin/python3 bench/compactface/opencv_lbp_bench.py <this binary>.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/face/analysis_frame.h"
#include "face/face_detector.h"
#include "face/face_engine_api.h"
#include "face/model_builder.h"
#include "face/model_catalogue.h"
#include "face/window_scanner.h"

namespace {

constexpr int kW = face_bench::kFrameW, kH = face_bench::kFrameH, kSide = 20, kNodes = 64;

std::vector<uint8_t> LoadFrame() { return face_bench::LoadAnalysisFrame(); }

std::vector<LutNode> RandomTable(std::mt19937& rng) {
  std::vector<LutNode> t(kNodes);
  for (LutNode& n : t) {
    auto offset = [&]() {
      const int c = static_cast<int>(rng() % 4), reach = kSide - (1 << c);
      const int x = static_cast<int>(rng() % (reach + 1)), y = static_cast<int>(rng() % (reach + 1));
      return static_cast<uint16_t>((y * kSide + x) * 4 + c);
    };
    n.a = offset();
    n.b = offset();
    n.t1 = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
    n.t2 = static_cast<int16_t>(n.t1 + 5 + static_cast<int>(rng() % 30));
    n.s1 = static_cast<int16_t>(rng() % 16);
    n.s2 = static_cast<int16_t>(rng() % 16);
    n.rejectBelow = INT32_MIN;
  }
  return t;
}

// Packed windows at scale 1 and 0.5 of the frame, every 7th position.
std::vector<std::vector<uint8_t>> SampleWindows(const std::vector<uint8_t>& frame) {
  std::vector<std::vector<uint8_t>> windows;
  std::vector<uint8_t> half(static_cast<size_t>(kW / 2) * (kH / 2));
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x)
      half[static_cast<size_t>(y) * (kW / 2) + x] = static_cast<uint8_t>(
          (frame[(2 * y) * kW + 2 * x] + frame[(2 * y) * kW + 2 * x + 1] + frame[(2 * y + 1) * kW + 2 * x] +
           frame[(2 * y + 1) * kW + 2 * x + 1] + 2) / 4);
  auto take = [&](const uint8_t* image, int w, int h) {
    for (int y = 0; y + kSide <= h; y += 7)
      for (int x = 0; x + kSide <= w; x += 7) {
        std::vector<uint8_t> packed(kSide * kSide * 4);
        WindowScanner::BuildChannels(image + static_cast<size_t>(y) * w + x, kSide, kSide, w, packed.data(), 4 * kSide,
                                     kSide);
        windows.push_back(std::move(packed));
      }
  };
  take(frame.data(), kW, kH);
  take(half.data(), kW / 2, kH / 2);
  return windows;
}

// Sets block by block the threshold that lets `pass` of the surviving windows through;
// returns the mean node evaluations a window.
double Calibrate(std::vector<LutNode>& table, const std::vector<std::vector<uint8_t>>& windows, double pass) {
  std::vector<const uint8_t*> alive;
  for (const auto& w : windows) alive.push_back(w.data());
  double evaluations = 0;
  for (int block = 0; block < kNodes / 4 && !alive.empty(); ++block) {
    evaluations += 4.0 * alive.size();
    LutWeakLearner prefix(table.data(), 4 * (block + 1), false);
    std::vector<int> scores;
    for (const uint8_t* w : alive) scores.push_back(prefix.evaluate(0, w, 0));
    std::vector<int> sorted = scores;
    std::sort(sorted.begin(), sorted.end());
    const int threshold = sorted[static_cast<size_t>((1.0 - pass) * (sorted.size() - 1))];
    table[4 * block + 3].rejectBelow = threshold + 1;
    std::vector<const uint8_t*> next;
    for (size_t i = 0; i < alive.size(); ++i)
      if (scores[i] > threshold) next.push_back(alive[i]);
    alive.swap(next);
  }
  return evaluations / windows.size();
}

struct Dictionary {
  ClassifierTree tree{};
  double nodesPerWindow = 0;
  Dictionary() {
    std::mt19937 rng(4);
    const std::vector<uint8_t> frame = LoadFrame();
    std::vector<LutNode> root = RandomTable(rng);
    const std::vector<std::vector<uint8_t>> windows = SampleWindows(frame);
    nodesPerWindow = Calibrate(root, windows, 0.65);
    TreeBuilder b(kSide, true, 8192, 45056);
    const int r = b.Add(-1, 1, 8, root);
    for (int view = 1; view <= 3; ++view) {
      // The views score afresh and let half of the windows through each block, so a
      // face-free frame yields next to no faces, as a trained dictionary would.
      std::vector<LutNode> table = RandomTable(rng);
      Calibrate(table, windows, 0.5);
      const int v = b.Add(r, view, 8, table, 0, true);
      for (int roll = 0; roll < 3; ++roll) {
        const int pose = view + 15 * roll;
        const int n = b.Add(v, pose, 8, RandomTable(rng));
        b.Add(n, pose, 8, RandomTable(rng), 0, true);
      }
    }
    b.Build(&tree);
  }
  ~Dictionary() { DestroyClassifierTree(&tree); }
};

void BM_DetectFull640x480(benchmark::State& state) {
  static Dictionary dictionary;
  std::vector<uint8_t> frame = LoadFrame();
  ScopedModelOverride four("FaceDictionaryMode4", &dictionary.tree);
  FaceDetector detector(nullptr, nullptr);
  detector.Initialize();
  GrayImageBuffer image(frame.data(), kW, kH, kW);
  size_t faces = 0;
  for (auto _ : state) {
    KFace_faceAreaArray out{0, nullptr};
    detector.DetectFull(&image, &image, &out);
    faces += out.count;
    delete[] out.areas;
  }
  state.counters["nodes_per_window"] = dictionary.nodesPerWindow;
  state.counters["faces"] = static_cast<double>(faces) / std::max<size_t>(1, state.iterations());
}
BENCHMARK(BM_DetectFull640x480)->Unit(benchmark::kMillisecond);

// DIvuzAvoz_DetectFace on the same frame with the compiled-in dictionaries at the photo
// analysis's two settings: mode 4 (word 1 = 0.0, area 307,200: the frame as it is) and
// mode 7 (word 1 = 1.0, area 76,800: the frame halved). Peers on the same frame:
// OpenCV's LBP and Haar cascades through bench/compactface/opencv_lbp_bench.py, dlib's
// HOG through tools/facetrain/dlib_hog_detect.
void BM_DetectFaceCompiledIn(benchmark::State& state) {
  std::vector<uint8_t> frame = LoadFrame();
  DIvuzAvoz_Handle engine = nullptr;
  if (DIvuzAvoz_Initialize(&engine) != 0) {
    state.SkipWithError("initialise");
    return;
  }
  face_bench::SetAnalysisSetting(engine, static_cast<int>(state.range(0)), false);
  size_t faces = 0;
  for (auto _ : state) {
    KFace_faceAreaArray out{0, nullptr};
    DIvuzAvoz_DetectFace(frame.data(), kW, kH, KFACE_COLOR_GRAY, kW, &out, engine);
    faces += out.count;
    DIvuzAvoz_ReleaseArrayMadeByDetectFace(&out, engine);
  }
  DIvuzAvoz_Finalize(&engine);
  state.counters["faces"] = static_cast<double>(faces) / std::max<size_t>(1, state.iterations());
}
BENCHMARK(BM_DetectFaceCompiledIn)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
