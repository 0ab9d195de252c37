// Subject detection without faces on the 4000 x 3000 photo written by
// bench/foundation/make_bench_photo.py (path in CA_BENCH_PHOTO), and the framing
// search beside an exhaustive scan of every grid crop with the same energies.
// compare_composition.py times the OpenCV pipeline a user would write on that photo.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calib/ca_api.h"
#include "calib/composition.h"

namespace {

const std::vector<uint8_t>& Photo() {
  static std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v;
    const char* path = std::getenv("CA_BENCH_PHOTO");
    FILE* f = std::fopen(path ? path : "bench_photo.rgb", "rb");
    if (f == nullptr) return v;
    v.resize(4000u * 3000u * 3u);
    if (std::fread(v.data(), 1, v.size(), f) != v.size()) v.clear();
    std::fclose(f);
    return v;
  }();
  return px;
}

void BM_CADetectSubject(benchmark::State& state) {
  const auto& px = Photo();
  if (px.empty()) {
    state.SkipWithError("set CA_BENCH_PHOTO to the output of make_bench_photo.py");
    return;
  }
  for (auto _ : state) {
    _CAAttentionAreaArray out{};
    if (CADetectSubject(px.data(), 4000, 3000, 12000, CA_COLOR_RGB, nullptr, &out) != 0) {
      state.SkipWithError("CADetectSubject failed");
      break;
    }
    benchmark::DoNotOptimize(out.numAreas);
    CADisposeAttentionAreaArray(&out);
  }
}
BENCHMARK(BM_CADetectSubject)->Unit(benchmark::kMillisecond);

CAAttentionArea kAreas[3] = {{0.1f, 0.2f, 0.25f, 0.4f, {220}}, {0.55f, 0.3f, 0.2f, 0.25f, {150}},
                             {0.4f, 0.7f, 0.1f, 0.1f, {90}}};

void BM_CASearchFraming(benchmark::State& state) {
  _CAAttentionAreaArray arr{0, 3, kAreas};
  _CAParam p;
  p.aspect_ratio = 0.75f;
  for (auto _ : state) {
    _CAResult r;
    CASearchFraming(4000, 3000, &p, &arr, &r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CASearchFraming)->Unit(benchmark::kMicrosecond);

// Every grid crop of the requested aspect, every size and position.
void BM_ExhaustiveFraming(benchmark::State& state) {
  _CAAttentionAreaArray arr{0, 3, kAreas};
  _CAParam p;
  p.aspect_ratio = 0.75f;
  for (auto _ : state) {
    VAMarge va(&p);
    va.SetAttentionAreaArray(40, 30, &arr);
    va.ReAdjust(40, 30, static_cast<unsigned>(-1));
    va.Marge(40, 30);
    FramingSearch fs(4000, 3000, 40, 30);
    ObjectFunction of(p.cons_weight_min);
    CA::SetFuncCoef(&of, &va);
    CropRegion c(&fs, p.aspect_ratio);
    double best = 1e9;
    for (int w = 1; w <= 40; ++w) {
      c.width = w;
      c.height = static_cast<int>(w * p.aspect_ratio + 0.5f);
      if (c.height < 1 || c.height > 30) continue;
      for (c.y = 0; c.y + c.height <= 30; ++c.y)
        for (c.x = 0; c.x + c.width <= 40; ++c.x) best = std::min(best, CA::Evaluate(&fs, &va, &c, &of));
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_ExhaustiveFraming)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
