// Time of kFaceDetection per 640 x 480 grey frame, with a dictionary laid out like the
// shipped frontal one (43,500 bytes: a chain of three kind-34 stages of 195, 364 and 521
// Lut elements). Node values are random; the reject thresholds are then set from the
// windows the scanner sees in this frame so that the stages reject like a trained
// cascade: 70% of the windows pass each of the first six elements, 98.5% each further
// element of the first stage and 99.56% each element of the later stages (about 10
// element evaluations per window; the counter elements_per_window gives the figure). Minimum face 20 pixels, scale step 0.841, window step 2, as the face
// binding calls it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/image_helpers.h"
#include "compactface/kface.h"
#include "compactface/node_kinds.h"

namespace {

using namespace compactface;

constexpr int kW = 640, kH = 480;

std::vector<uint8_t> LoadFrame() {
  std::ifstream f(std::string(TESTDATA_DIR) + "/compactface/astronaut_640x480.pgm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  std::vector<uint8_t> px(size_t(kW) * kH, 128);
  if (w == kW && h == kH) f.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
  return px;
}

// 20 x 20 windows as the scanner sees them: every scale of the schedule, window step 2
// (every third window kept, to bound the calibration time).
std::vector<std::vector<uint8_t>> SampleWindows(const std::vector<uint8_t>& frame) {
  std::vector<std::vector<uint8_t>> windows;
  int kept = 0;
  for (float s = 1.0f; s * kH >= 20; s *= 0.841f) {
    const int w = int(double(s) * kW), h = int(double(s) * kH);
    std::vector<uint8_t> level(size_t(w) * h);
    resizeBilinear(level.data(), w, h, w, frame.data(), kW, kH, kW);
    for (int y = 0; y + 20 <= h; y += 2)
      for (int x = 0; x + 20 <= w; x += 2) {
        if (kept++ % 3) continue;
        std::vector<uint8_t> win(400);
        for (int r = 0; r < 20; ++r) std::copy_n(&level[size_t(y + r) * w + x], 20, &win[size_t(r) * 20]);
        windows.push_back(std::move(win));
      }
  }
  return windows;
}

// Random Lut elements. The thresholds straddle 0, so a flat patch lands in the middle
// cell of every table; that cell holds the lowest vote, so that textureless windows are
// rejected at once, as by any trained face stage.
NodeDesc RandomStage(std::mt19937& rng, int count) {
  NodeDesc n;
  n.kind = 34;
  std::uniform_int_distribution<int> pos(0, 399), low(-40, -5), high(5, 40), val(-19, 20);
  for (int i = 0; i < count; ++i) {
    ElementDesc e;
    for (int k = 0; k < 4; ++k) e.pos[k] = uint16_t(pos(rng));
    e.t[0] = int16_t(low(rng)); e.t[1] = int16_t(high(rng));
    e.t[2] = int16_t(low(rng)); e.t[3] = int16_t(high(rng));
    for (auto& t : e.table) t = int16_t(val(rng));
    e.table[4] = -20;
    n.elements.push_back(e);
  }
  return n;
}

// Sets each element's reject threshold so that the given share of the surviving windows
// passes it; windows carry their running sums from stage to stage (restart 0).
// Adds to *evaluated the number of element evaluations the stage costs the sample.
void Calibrate(NodeDesc& n, std::vector<std::vector<uint8_t>*>& alive, std::vector<int32_t>& sums,
               double firstKeep, int firstCount, double restKeep, double* evaluated) {
  for (size_t i = 0; i < n.elements.size(); ++i) {
    *evaluated += double(alive.size());
    const std::vector<uint8_t> bytes = EncodeElements(31, {n.elements[i]});
    NodeRef one{31, 1, 0, bytes.data()};
    std::vector<int32_t> next;
    for (size_t k = 0; k < alive.size(); ++k) next.push_back(one.Evaluate(alive[k]->data(), sums[k]));
    const double keep = int(i) < firstCount ? firstKeep : restKeep;
    std::vector<int32_t> sorted = next;
    std::sort(sorted.begin(), sorted.end());
    const size_t cut = std::min(sorted.size() - 1, size_t((1.0 - keep) * sorted.size()));
    const int32_t r = sorted.empty() ? INT32_MIN : sorted[cut];
    n.elements[i].r = r;
    std::vector<std::vector<uint8_t>*> a2;
    std::vector<int32_t> s2;
    for (size_t k = 0; k < alive.size(); ++k)
      if (next[k] >= r) { a2.push_back(alive[k]); s2.push_back(next[k]); }
    if (a2.size() < 8) {  // keep a few windows so that later thresholds stay meaningful
      for (size_t i2 = i + 1; i2 < n.elements.size(); ++i2) n.elements[i2].r = INT32_MIN;
      alive = a2;
      sums = s2;
      return;
    }
    alive.swap(a2);
    sums.swap(s2);
  }
}

std::vector<uint8_t> FrontalSizedDictionary(const std::vector<uint8_t>& frame, double* perWindow) {
  std::mt19937 rng(20261214);
  DetectionModelDesc m;
  m.version = "BNCH";
  m.scoreScale = 34;
  m.defaultThreshold = 0;
  m.entries.resize(3);
  m.entries[0].children = {1};
  m.entries[1].children = {2};
  m.entries[2].poseId = 1;
  for (auto& e : m.entries) e.restart = 0;
  std::vector<std::vector<uint8_t>> windows = SampleWindows(frame);
  std::vector<std::vector<uint8_t>*> alive;
  for (auto& w : windows) alive.push_back(&w);
  std::vector<int32_t> sums(alive.size(), 0);
  const int counts[3] = {195, 364, 521};
  double evaluated = 0;
  const double windowCount = double(alive.size());
  for (int s = 0; s < 3; ++s) {
    NodeDesc n = RandomStage(rng, counts[s]);
    if (s == 0) Calibrate(n, alive, sums, 0.7, 6, 0.985, &evaluated);
    else Calibrate(n, alive, sums, 1.0, 0, 0.9956, &evaluated);
    m.nodes.push_back(n);
  }
  *perWindow = evaluated / windowCount;
  m.scores = {-0.95f, 1.36f, 5.58f, 11.41f, 29.01f};
  m.percents = {0, 12, 86, 97, 100};
  return WriteDetectionBlob(m);
}

void BM_kFaceDetection640x480(benchmark::State& state) {
  const std::vector<uint8_t> frame = LoadFrame();
  double perWindow = 0;
  std::vector<uint8_t> bytes = FrontalSizedDictionary(frame, &perWindow);
  std::vector<uint32_t> blob((bytes.size() + 3) / 4);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(blob.data()));
  auto* dict = reinterpret_cast<kFaceDictionary*>(blob.data());
  const int need = kFaceDetectionGetWorkingMemorySize(kW, kH, kW, dict);
  std::vector<uint8_t> work(static_cast<size_t>(need));
  KFaceDetectionResult results[16];
  uint32_t count = 0;
  const uint32_t mode = uint32_t(state.range(0));
  for (auto _ : state) {
    const uint32_t rc = kFaceDetection(frame.data(), kW, kH, kW, dict, 1.0f, 0.841f, 0.0f, 2, 2, 0.0f,
                                       mode, results, 16, &count, work.data(), need);
    if (rc != 0) state.SkipWithError("detection failed");
    benchmark::DoNotOptimize(count);
  }
  state.counters["faces"] = count;
  state.counters["bytes"] = double(bytes.size());
  state.counters["elements_per_window"] = perWindow;
}
BENCHMARK(BM_kFaceDetection640x480)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same frame with the trained roll-and-yaw dictionary that the face binding ships,
// called as the binding calls it (mode 0 here, threshold 0).
void BM_RollYawDictionary640x480(benchmark::State& state) {
  const std::vector<uint8_t> frame = LoadFrame();
  std::ifstream f(std::string(SOURCE_DIR) + "/bindings/visagen_jni/dictionaries/face_detect_roll_yaw_data.bin",
                  std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> blob((bytes.size() + 3) / 4);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(blob.data()));
  auto* dict = reinterpret_cast<kFaceDictionary*>(blob.data());
  const int need = kFaceDetectionGetWorkingMemorySize(kW, kH, kW, dict);
  if (need <= 0) {
    state.SkipWithError("no dictionary");
    return;
  }
  std::vector<uint8_t> work(static_cast<size_t>(need));
  KFaceDetectionResult results[16];
  uint32_t count = 0;
  for (auto _ : state) {
    kFaceDetection(frame.data(), kW, kH, kW, dict, 1.0f, 0.841f, 0.0f, 2, 2, 0.0f, 0, results, 16,
                   &count, work.data(), need);
    benchmark::DoNotOptimize(count);
  }
  state.counters["faces"] = count;
}
BENCHMARK(BM_RollYawDictionary640x480)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
