// YbrAnalyzePhoto on a 4000 x 3000 photo of ARGB words, with face detection, as the
// binding calls it (started and stopped around the call) and alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/glimmet/scene.h"
#include "photometa/ybr_api.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Writes a configuration with printf logging off to a fixed /tmp path and returns the path. If the
// file cannot be opened, the path is still returned.
std::string QuietConfig() {
  const std::string path = "/tmp/glimmet_bench_ybr.conf";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f != nullptr) {
    std::fputs("{Glimmet}\n[Log]\nUsePrintf=\"false\"\n", f);
    std::fclose(f);
  }
  return path;
}

void BM_YbrAnalyzePhoto(benchmark::State& state) {
  std::vector<uint32_t> pixels = BenchScene(kWidth, kHeight);
  // The stride is in bytes: 4000 ARGB words per row gives 16,000.
  const _ybr_image_t image = {nullptr, pixels.data(), kWidth, kHeight, kWidth * 4, YBR_PIXEL_ORDER_INT32_ARGB};
  const std::string config = QuietConfig();
  // A nonzero range(0) starts and stops the analyser inside every iteration, so start-up is timed.
  // With zero, the analyser starts once and only the analysis is timed.
  const bool bracket = state.range(0) != 0;
  if (!bracket) YbrInitializeGlimmet(config.c_str());
  for (auto _ : state) {
    if (bracket) YbrInitializeGlimmet(config.c_str());
    // The meta starts empty each iteration and is disposed after use, so results do not pile up
    // across iterations.
    _ybr_photo_meta_t meta = {0, nullptr};
    if (YbrAnalyzePhoto(&image, -1, nullptr, &meta) != 0) state.SkipWithError("analysis failed");
    benchmark::DoNotOptimize(meta.pMeta);
    YbrDisposePhotoMeta(&meta);
    if (bracket) YbrFinalizeGlimmet();
  }
  if (!bracket) YbrFinalizeGlimmet();
}
BENCHMARK(BM_YbrAnalyzePhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
