// PmSimlExtract on a 160 x 120 RGB copy, CalcBlurScorer on a 640 x 480 grey
// picture and PmRepmExtract on a 4000 x 3000 photo. The pictures come from $PMLIB_BENCH_DIR (photo160.ppm, photo640.pgm, as
// compare_peers.py writes them) when set, else from a synthetic pattern.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pmlib/blur_scorer.h"
#include "pmlib/pm_meta.h"
#include "pmlib/pm_representative.h"

namespace {

std::vector<uint8_t> LoadPnm(const char* name, int width, int height, int channels) {
  // The returned buffer always holds width * height * channels bytes, whether it was filled from a
  // file or from the pattern.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  const char* dir = std::getenv("PMLIB_BENCH_DIR");
  if (dir != nullptr) {
    std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
    std::string magic, w, h, maxval;
    in >> magic >> w >> h >> maxval;
    // Consumes the single whitespace byte between maxval and the pixel data.
    in.get();
    // If the header failed to read, `in` is false and the short-circuit keeps stoi from running. A
    // size mismatch falls through to the pattern.
    if (in && std::stoi(w) == width && std::stoi(h) == height) {
      in.read(reinterpret_cast<char*>(pixels.data()), pixels.size());
      if (in) return pixels;
    }
  }
  // The fallback pattern is a diagonal gradient offset by 50 per channel, plus 0 to 31 of noise
  // from a fixed-seed linear congruential step, so it is the same on every run.
  uint32_t state = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // x and y come from the pixel index i / channels, so all channels of a pixel share one
    // position.
    const size_t x = (i / channels) % width, y = (i / channels) / width;
    pixels[i] = static_cast<uint8_t>((x * 3 + y * 2 + (i % channels) * 50) / 2 + ((state >> 16) & 31));
  }
  return pixels;
}

void BM_PmSimlExtract160x120(benchmark::State& state) {
  const std::vector<uint8_t> rgb = LoadPnm("photo160.ppm", 160, 120, 3);
  for (auto _ : state) {
    _PmMetaSimilarity* meta = nullptr;
    if (PmSimlExtract(rgb.data(), 160, 120, 160 * 3, 0, &meta) != 0) state.SkipWithError("extract failed");
    benchmark::DoNotOptimize(meta);
    // The meta is disposed in every iteration, so the allocation is part of the timed work.
    PmSimlDisposeMeta(&meta);
  }
}
BENCHMARK(BM_PmSimlExtract160x120)->Unit(benchmark::kMillisecond);

void BM_CalcBlurScorer640x480(benchmark::State& state) {
  std::vector<uint8_t> gray = LoadPnm("photo640.pgm", 640, 480, 1);
  // The grey buffer is wrapped once as a 640 x 480 image with stride 640. Each iteration makes its
  // own score map and disposes it.
  _ksm_Image* image = KsiuCreateAttatchData(gray.data(), 640, 480, 640, KSM_ORDER_GRAY);
  for (auto _ : state) {
    _ksm_Image* map = nullptr;
    BlurScores scores;
    if (CalcBlurScorer(image, &map, &scores) != 0) state.SkipWithError("scorer failed");
    benchmark::DoNotOptimize(scores);
    KsiuDispose(&map);
  }
  KsiuDispose(&image);
}
BENCHMARK(BM_CalcBlurScorer640x480)->Unit(benchmark::kMillisecond);

// The representative meta of a 4000 x 3000 photo ($PMLIB_BENCH_DIR/photo4000.ppm
// when present): scaling, finger detection, blur and exposure.
void BM_PmRepmExtract4000x3000(benchmark::State& state) {
  const std::vector<uint8_t> rgb = LoadPnm("photo4000.ppm", 4000, 3000, 3);
  _PmMetaSimilarity* similarity = nullptr;
  // The similarity meta is computed once, outside the loop, and handed to every representative
  // extraction, so only PmRepmExtract is timed.
  if (PmSimlExtract(rgb.data(), 4000, 3000, 4000 * 3, 0, &similarity) != 0) state.SkipWithError("similarity failed");
  for (auto _ : state) {
    _PmMetaRepresentative* meta = nullptr;
    if (PmRepmExtract(rgb.data(), 4000, 3000, 4000 * 3, 0, similarity, &meta) != 0) state.SkipWithError("extract failed");
    benchmark::DoNotOptimize(meta);
    PmRepmDisposeMeta(&meta);
  }
  PmSimlDisposeMeta(&similarity);
}
BENCHMARK(BM_PmRepmExtract4000x3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
