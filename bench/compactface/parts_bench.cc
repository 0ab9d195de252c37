// Time per face of kFaceParts and kFaceAllParts on a 320 x 240 frame with the planted
// test dictionaries (64 x 64 face image, four single-stage part detectors of 48 Diff2
// elements, each scanning its own rectangle at window step 1), beside dlib's 68-point
// shape predictor on the same frame and face box when dlib and its model are present.
// The planted dictionaries are smaller than trained ones; the figures bound the
// locator's own cost (crop, scans, merging) rather than a shipped model's. The *Trained
// runs time the dictionaries of compactface/dictionaries on the Grace Hopper portrait
// (256 x 300) at the face box OpenCV's Haar cascade gives it, beside dlib's predictor on
// the same picture and box.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/kface.h"
#include "compactface/tests/planted_dictionaries.h"

#ifdef HAVE_DLIB
#include <dlib/image_processing.h>
#include <dlib/serialize.h>
#endif

namespace {

constexpr int kW = 320, kH = 240;

struct Fixture {
  std::vector<uint8_t> image = compactface_test::BackgroundImage(kW, kH);
  KFaceDetectionResult face{96.0f / kW, 56.0f / kH, 128.0f / kW, 128.0f / kH, 0, 0, 0, 0};
  Fixture() { compactface_test::RenderPlantedFace(image, kW, kH, 160, 120, 2, 0); }
};

void BM_kFaceParts(benchmark::State& state) {
  Fixture f;
  compactface_test::Blob dict(compactface::WritePartsBlob(compactface_test::PlantedPartsModel("PART")));
  const int need = kFacePartsGetWorkingMemorySize(kW, kH, kW, dict.dict());
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  KFacePartPoint parts[4];
  int count = 0;
  for (auto _ : state) {
    kFaceParts(f.image.data(), kW, kH, kW, dict.dict(), 1, 1, &f.face, parts, 4, &count, work.data(), need);
    benchmark::DoNotOptimize(parts);
  }
  state.counters["parts"] = count;
}
BENCHMARK(BM_kFaceParts);

void BM_kFaceAllParts(benchmark::State& state) {
  Fixture f;
  auto model = compactface_test::PlantedPartsModel("ALLP");
  for (int k = 0; k < 4; ++k) model.entries[k].type = k + 1;
  compactface_test::Blob dict(compactface::WritePartsBlob(model));
  const int need = kFaceAllPartsGetWorkingMemorySize(kW, kH, kW, dict.dict());
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  KFacePartPoint parts[55];
  int count = 0;
  for (auto _ : state) {
    kFaceAllParts(f.image.data(), kW, kH, kW, dict.dict(), nullptr, 1, 1, &f.face, parts, 55, &count,
                  work.data(), need);
    benchmark::DoNotOptimize(parts);
  }
  state.counters["parts"] = count;
}
BENCHMARK(BM_kFaceAllParts);

// The portrait and its Haar face box (testdata/compactface/grace_hopper_256x300.faces).
struct Portrait {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  KFaceDetectionResult face{72.0f / 256, 50.0f / 300, 119.0f / 256, 119.0f / 300, 0, 0, 0, 0};
  Portrait() {
    std::ifstream f(std::string(TESTDATA_DIR) + "/compactface/grace_hopper_256x300.pgm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> w >> h >> maxval;
    f.get();
    px.resize(size_t(w) * h);
    f.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
  }
};

std::vector<uint8_t> Dictionary(const char* name) {
  std::ifstream f(std::string(SOURCE_DIR) + "/compactface/dictionaries/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void BM_kFacePartsTrained(benchmark::State& state) {
  Portrait p;
  std::vector<uint8_t> blob = Dictionary("face_parts_data.bin");
  auto* dict = reinterpret_cast<kFaceDictionary*>(blob.data());
  const int need = kFacePartsGetWorkingMemorySize(p.w, p.h, p.w, dict);
  if (need <= 0 || p.px.empty()) {
    state.SkipWithError("no trained dictionary or portrait");
    return;
  }
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  KFacePartPoint parts[4];
  int count = 0;
  for (auto _ : state) {
    kFaceParts(p.px.data(), p.w, p.h, p.w, dict, 1, 1, &p.face, parts, 4, &count, work.data(), need);
    benchmark::DoNotOptimize(parts);
  }
  state.counters["parts"] = count;
}
BENCHMARK(BM_kFacePartsTrained);

void BM_kFaceAllPartsTrained(benchmark::State& state) {
  Portrait p;
  std::vector<uint8_t> blob = Dictionary("face_all_parts_data.bin");
  auto* dict = reinterpret_cast<kFaceDictionary*>(blob.data());
  const int need = kFaceAllPartsGetWorkingMemorySize(p.w, p.h, p.w, dict);
  if (need <= 0 || p.px.empty()) {
    state.SkipWithError("no trained dictionary or portrait");
    return;
  }
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  KFacePartPoint parts[55];
  int count = 0;
  for (auto _ : state) {
    kFaceAllParts(p.px.data(), p.w, p.h, p.w, dict, nullptr, 1, 1, &p.face, parts, 55, &count, work.data(), need);
    benchmark::DoNotOptimize(parts);
  }
  state.counters["parts"] = count;
}
BENCHMARK(BM_kFaceAllPartsTrained);

#ifdef HAVE_DLIB
void BM_Dlib68PointsPortrait(benchmark::State& state) {
  Portrait p;
  dlib::shape_predictor predictor;
  try {
    dlib::deserialize(DLIB_SHAPE_MODEL) >> predictor;
  } catch (...) {
    state.SkipWithError("no dlib shape model");
    return;
  }
  dlib::array2d<unsigned char> img(p.h, p.w);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) img[y][x] = p.px[size_t(y) * p.w + x];
  const dlib::rectangle box(72, 50, 72 + 118, 50 + 118);
  for (auto _ : state) {
    dlib::full_object_detection shape = predictor(img, box);
    benchmark::DoNotOptimize(shape);
  }
}
BENCHMARK(BM_Dlib68PointsPortrait);

void BM_Dlib68Points(benchmark::State& state) {
  Fixture f;
  dlib::shape_predictor predictor;
  try {
    dlib::deserialize(DLIB_SHAPE_MODEL) >> predictor;
  } catch (...) {
    state.SkipWithError("no dlib shape model");
    return;
  }
  dlib::array2d<unsigned char> img(kH, kW);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) img[y][x] = f.image[size_t(y) * kW + x];
  const dlib::rectangle box(96, 56, 96 + 127, 56 + 127);
  for (auto _ : state) {
    dlib::full_object_detection shape = predictor(img, box);
    benchmark::DoNotOptimize(shape);
  }
}
BENCHMARK(BM_Dlib68Points);
#endif

}  // namespace

BENCHMARK_MAIN();
