// The saliency engine on a 640 x 480 photo (the astronaut frame of testdata, grey in
// all three colour planes) with the default parameters, and the engine's own face
// detector with its built-in dictionary on the same frame (scale step 0.841, steps 2).
// compare_saliency.py times OpenCV's static saliency and LBP cascade on that frame.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "calib/pixdif_detector.h"
#include "calib/visual_attention.h"

namespace {

struct Frame {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
};

const Frame& Astronaut() {
  static Frame f = [] {
    Frame frame;
    std::ifstream in(PROJECT_SOURCE_ROOT "/testdata/compactface/astronaut_640x480.pgm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> frame.w >> frame.h >> maxval;
    in.get();
    frame.px.resize(static_cast<size_t>(frame.w) * frame.h);
    in.read(reinterpret_cast<char*>(frame.px.data()), static_cast<std::streamsize>(frame.px.size()));
    return frame;
  }();
  return f;
}

void BM_SaliencyInitAndCreate(benchmark::State& state) {
  const Frame& f = Astronaut();
  MIPlane picture;
  picture.iInit(f.w, f.h, 4);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x) picture.pPlane[p]->Row(y)[x] = f.px[y * f.w + x];
  ParamMem params;
  for (auto _ : state) {
    VisualAttention va;
    va.iInit(&picture, &params);
    va.iCreateSaliency();
    ImagePlane* map = nullptr;
    va.iGetSaliencyMap(&map);
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_SaliencyInitAndCreate)->Unit(benchmark::kMillisecond);

void BM_PixDifDetector(benchmark::State& state) {
  const Frame& f = Astronaut();
  kfacecore_VA::PixDifTreeDetector detector;
  detector.AttachData(&kfacecore_VA::MV09_M2R_X5);
  detector.AllocateMemory(2048, 2048, 20, 1024);
  detector.SetEndThresholdBias(3.0f);
  detector.stepX = detector.stepY = 2;
  for (auto _ : state) {
    kfacecore_VA::FaceResultList list;
    detector.CreateEmptyResultHolder(list);
    detector.EvalPixDifTreeMultiLayer(f.px.data(), f.w, f.h, f.w, 1.0f, 0.841f, 0.0f, list);
    benchmark::DoNotOptimize(list.Size());
    list.Clear();
  }
}
BENCHMARK(BM_PixDifDetector)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
