// Identification timing on the Grace Hopper test picture (256 x 300): one feature per
// face (kFaceIdentifyGetFeature, both normaliser kinds, and the light variant) and one
// query against a 10,000-entry gallery (kFaceIdentifySimilarity and the light variant).
// The dictionaries are laid out like a designed one: a 64 x 64 normalised face, 32
// blocks of 32 rectangle features with one pixel of jitter (1,024 bytes a vector), a
// 128 x 128 warp; the light one four nodes of 64 outputs and 256 comparisons each
// (D = 256). Rectangles and comparisons are random (fixed seed). The "trained" runs use
// the dictionaries that tools/facetrain/identify made (32 blocks of 32 rectangles with
// one pixel of jitter; four nodes of 64 comparisons; both with a 64 x 64 warp). The OpenCV side of the comparison
// (LBPH computing and predicting on the same face) is opencv_lbph_bench.py.
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/identify.h"
#include "compactface/identify_lite.h"
#include "compactface/kface.h"

namespace {

using namespace compactface;

constexpr int kSide = 64, kWarp = 128, kGallery = 10000;

struct Picture {
  int W = 0, H = 0;
  std::vector<uint8_t> px;
  // The face box OpenCV's Haar cascade finds, and parts placed in it as a frontal face.
  KFaceDetectionResult box{};
  KFacePartPoint parts[4];
  Picture() {
    std::ifstream f(std::string(TESTDATA_DIR) + "/compactface/grace_hopper_256x300.pgm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> W >> H >> maxval;
    f.get();
    px.resize(size_t(W) * H, 128);
    f.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
    box = {72.0f / W, 50.0f / H, 119.0f / W, 119.0f / H, 0, 0, 0, 100};
    const float x[4] = {0.31f, 0.69f, 0.5f, 0.5f}, y[4] = {0.42f, 0.42f, 0.62f, 0.8f};
    for (int i = 0; i < 4; ++i) parts[i] = {i + 1, x[i], y[i], 1};
  }
};

const Picture& Face() {
  static const Picture p;
  return p;
}

// A frontal head: depth rising towards the middle of the face grid.
float Depth(int x, int y) {
  const float u = (x + 0.5f) / kSide - 0.5f, v = (y + 0.5f) / kSide - 0.5f;
  return 30.0f * (u * u + 0.6f * v * v);
}

std::vector<uint8_t> FeatDictionary(int kind) {
  std::mt19937 rng(41);
  IdentifyModelDesc m;
  m.width = m.height = kSide, m.kind = kind;
  m.pitchMin = m.yawMin = -1, m.pitchMax = m.yawMax = 1;
  m.blocks = 32, m.per = 32, m.jitterX = m.jitterY = 1;
  for (int i = 0; i < m.blocks * m.per; ++i) {
    std::array<uint8_t, 16> r{};
    const bool tilted = i % 4 == 3;
    const int w = 2 + int(rng() % 10), h = 2 + int(rng() % 10);
    r[0] = uint8_t((tilted ? 16 : 0) | 1);
    r[1] = uint8_t(int8_t(-2));
    r[2] = uint8_t(w * h), r[3] = 0;
    if (tilted) {
      r[4] = uint8_t(h + 1 + rng() % (kSide - w - h - 2)), r[5] = uint8_t(1 + rng() % (kSide - w - h - 2));
    } else {
      r[4] = uint8_t(1 + rng() % (kSide - 2 * w - 2)), r[5] = uint8_t(1 + rng() % (kSide - h - 2));
    }
    r[6] = uint8_t(tilted ? w : 2 * w), r[7] = uint8_t(h);
    r[8] = r[4], r[10] = r[5], r[12] = uint8_t(tilted ? w / 2 + 1 : w), r[14] = uint8_t(h);
    m.records.push_back(r);
  }
  m.weights.assign(size_t(m.blocks), 1.0f);
  m.thresholds.assign(size_t(m.blocks), 0.3f);
  m.W1 = m.H1 = kWarp, m.W2 = m.H2 = kSide;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      m.X.push_back(x + 0.5f), m.Y.push_back(y + 0.5f), m.Z.push_back(Depth(x, y));
      m.depth.push_back(uint8_t(Depth(x, y) * 8));
    }
  }
  m.divisor = 8;
  return WriteIdentifyBlob(m);
}

std::vector<uint8_t> LiteDictionary() {
  std::mt19937 rng(42);
  IdentifyLiteModelDesc m;
  m.width = m.height = kSide, m.kind = 2;
  m.windowWidth = m.windowHeight = kSide;
  m.divisor = 16, m.dimension = 256, m.constant = 100;
  for (int n = 0; n < 4; ++n) {
    LiteNodeDesc node;
    node.kind = 1 + n % 2, node.outputs = 64;
    for (int i = 0; i < 256; ++i) {
      LiteRecordDesc r;
      r.a = uint16_t(rng() % (kSide * kSide)), r.b = uint16_t(rng() % (kSide * kSide));
      r.delta = int16_t(1 + rng() % 16), r.threshold = int16_t(int(rng() % 21) - 10);
      r.lo = int16_t(int(rng() % 41) - 20), r.hi = int16_t(r.lo + 10);
      r.votes = (uint64_t(rng()) << 32) | rng();
      node.records.push_back(r);
    }
    m.nodes.push_back(node);
  }
  m.W1 = m.H1 = kWarp, m.W2 = m.H2 = kSide;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) m.depth.push_back(uint8_t(Depth(x, y) * 8));
  m.divisorDepth = 8;
  return WriteIdentifyLiteBlob(m);
}

std::vector<uint8_t> Trained(const char* name) {
  std::ifstream f(std::string(SOURCE_DIR) + "/tools/facetrain/identify/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
std::vector<uint8_t> TrainedFeat() { return Trained("face_identify_rf.bin"); }
std::vector<uint8_t> TrainedLite() { return Trained("face_identify_lite.bin"); }
std::vector<uint8_t> RandomLite() { return LiteDictionary(); }
std::vector<uint8_t> RandomFeat() { return FeatDictionary(2); }

void BM_IdentifyGetFeature(benchmark::State& state) {
  const Picture& p = Face();
  std::vector<uint8_t> dict = state.range(0) == 0 ? TrainedFeat() : FeatDictionary(int(state.range(0)));
  const int need = kFaceIdentifyGetWorkingMemorySize(p.W, p.H, p.W, dict.data());
  if (need <= 0) return state.SkipWithError("dictionary refused");
  std::vector<uint8_t> work(static_cast<size_t>(need));
  std::vector<int8_t> feature(kGalleryStride);
  for (auto _ : state) {
    const uint32_t r = kFaceIdentifyGetFeature(p.px.data(), p.W, p.H, p.W, dict.data(), &p.box, p.parts,
                                               4, feature.data(), work.data(), need);
    if (r != 0) state.SkipWithError("feature failed");
    benchmark::DoNotOptimize(feature.data());
  }
}
// 1, 2: random rectangles over either normaliser kind; 0: the trained dictionary.
BENCHMARK(BM_IdentifyGetFeature)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_IdentifyLiteGetFeature(benchmark::State& state, std::vector<uint8_t> (*make)()) {
  const Picture& p = Face();
  std::vector<uint8_t> dict = make();
  const int need = kFaceIdentifyLiteGetWorkingMemorySize(p.W, p.H, p.W, dict.data());
  if (need <= 0) return state.SkipWithError("dictionary refused");
  std::vector<uint8_t> work(static_cast<size_t>(need));
  std::vector<float> feature(kLiteGalleryStride / 4);
  for (auto _ : state) {
    const uint32_t r = kFaceIdentifyLiteGetFeature(p.px.data(), p.W, p.H, p.W, dict.data(), &p.box,
                                                   p.parts, 4, feature.data(), work.data(), need);
    if (r != 0) state.SkipWithError("feature failed");
    benchmark::DoNotOptimize(feature.data());
  }
}
BENCHMARK_CAPTURE(BM_IdentifyLiteGetFeature, random, RandomLite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyLiteGetFeature, trained, TrainedLite)->Unit(benchmark::kMillisecond);

void BM_IdentifySimilarity(benchmark::State& state, std::vector<uint8_t> (*make)()) {
  std::vector<uint8_t> dict = make();
  std::mt19937 rng(7);
  std::vector<int8_t> gallery(size_t(kGallery) * kGalleryStride);
  for (auto& v : gallery) v = int8_t(rng() % 64) - 32;
  std::vector<int8_t> query(kGalleryStride);
  for (auto& v : query) v = int8_t(rng() % 64) - 32;
  std::vector<float> scores(kGallery);
  for (auto _ : state) {
    float best;
    int index;
    if (kFaceIdentifySimilarity(query.data(), gallery.data(), kGallery, dict.data(), &best, &index,
                            scores.data()) != 0) state.SkipWithError("similarity failed");
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK_CAPTURE(BM_IdentifySimilarity, random, RandomFeat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifySimilarity, trained, TrainedFeat)->Unit(benchmark::kMillisecond);

void BM_IdentifyLiteSimilarity(benchmark::State& state, std::vector<uint8_t> (*make)()) {
  std::vector<uint8_t> dict = make();
  std::mt19937 rng(8);
  std::vector<float> gallery(size_t(kGallery) * kLiteGalleryStride / 4);
  for (auto& v : gallery) v = float(rng() % 1000) / 100.0f;
  std::vector<float> query(kLiteGalleryStride / 4, 5.0f);
  std::vector<float> scores(kGallery);
  for (auto _ : state) {
    float best;
    int index;
    if (kFaceIdentifyLiteSimilarity(query.data(), gallery.data(), kGallery, dict.data(), &best, &index,
                                scores.data()) != 0) state.SkipWithError("similarity failed");
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK_CAPTURE(BM_IdentifyLiteSimilarity, random, RandomLite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdentifyLiteSimilarity, trained, TrainedLite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
