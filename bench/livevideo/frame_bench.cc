// 1920 x 1080 NV21 camera frames scaled by 1/2 and 3/4 and converted to RGBA: our
// vector kernels (NEON through SIMDe on this host) and portable kernels beside libyuv
// on the same frames. Compare the vector rows with the libyuv rows.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <random>
#include <vector>

#include "livevideo/plane_scaler.h"
#include "livevideo/yuv_to_rgba.h"

namespace {

// A full HD NV21 frame is a kW x kH luma plane followed by interleaved VU at half height. That
// totals kW * kH * 3 / 2 = 3,110,400 bytes.
constexpr int kW = 1920, kH = 1080;

const std::vector<uint8_t>& Frame() {
  // The frame is built once on the heap and held through a static pointer, so every benchmark
  // reads the same bytes.
  static std::vector<uint8_t>* frame = [] {
    auto* f = new std::vector<uint8_t>(kW * kH * 3 / 2);
    std::mt19937 rng(1);
    // A smooth picture with some noise, like a camera frame.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) (*f)[y * kW + x] = static_cast<uint8_t>((x + y) / 12 + (rng() & 15));
    // Chroma bytes lie between 100 and 163.
    for (size_t i = kW * kH; i < f->size(); ++i) (*f)[i] = static_cast<uint8_t>(100 + (rng() & 63));
    return f;
  }();
  return *frame;
}

void OursScale(benchmark::State& state, int dw, int dh, bool vec) {
  const std::vector<uint8_t>& f = Frame();
  // The output holds dw x dh luma plus half that again for chroma, with 2 * dw spare bytes at the
  // end.
  std::vector<uint8_t> out(dw * dh * 3 / 2 + 2 * dw);
  // scaleEnableNeon is a global switch and keeps its value after the run, so each of our
  // benchmarks sets it before timing.
  livevideo::scaleEnableNeon = vec;
  for (auto _ : state) {
    livevideo::scalePlane(f.data(), kW, kH, kW, out.data(), dw, dh, dw);
    // Chroma starts right after luma: kW / 2 x kH / 2 VU pairs with a row stride of kW bytes,
    // scaled to dw / 2 x dh / 2 pairs with stride dw.
    livevideo::scaleSPToSP(f.data() + kW * kH, kW / 2, kH / 2, kW, out.data() + dw * dh, dw / 2, dh / 2, dw, false);
    benchmark::DoNotOptimize(out.data());
  }
  // Items count frames, so the items-per-second rate is frames per second.
  state.SetItemsProcessed(state.iterations());
}

void LibyuvScale(benchmark::State& state, int dw, int dh) {
  const std::vector<uint8_t>& f = Frame();
  std::vector<uint8_t> out(dw * dh * 3 / 2 + 2 * dw);
  for (auto _ : state) {
    // The libyuv counterpart, with a box filter for both planes. libyuv takes the stride before
    // the width, so the argument order differs from ours.
    libyuv::ScalePlane(f.data(), kW, kW, kH, out.data(), dw, dw, dh, libyuv::kFilterBox);
    libyuv::UVScale(f.data() + kW * kH, kW, kW / 2, kH / 2, out.data() + dw * dh, dw, dw / 2, dh / 2,
                    libyuv::kFilterBox);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void OursToRgba(benchmark::State& state, bool vec) {
  const std::vector<uint8_t>& f = Frame();
  std::vector<uint8_t> out(4 * kW * kH);
  livevideo::scaleEnableNeon = vec;
  for (auto _ : state) {
    // Converts the whole frame to 4 bytes per pixel, with the luma and chroma strides both kW.
    livevideo::convertNV21ToRGBA(f.data(), f.data() + kW * kH, kW, kH, kW, kW, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void LibyuvToRgba(benchmark::State& state) {
  const std::vector<uint8_t>& f = Frame();
  std::vector<uint8_t> out(4 * kW * kH);
  for (auto _ : state) {
    // The same frame through libyuv, with an output stride of 4 * kW.
    libyuv::NV21ToARGB(f.data(), kW, f.data() + kW * kH, kW, out.data(), 4 * kW, kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// 960 x 540 is the half scale and 1440 x 810 the three-quarter scale. Each size runs as vector,
// portable and libyuv.
BENCHMARK_CAPTURE(OursScale, half_vector, 960, 540, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursScale, half_portable, 960, 540, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LibyuvScale, half, 960, 540)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursScale, three_quarters_vector, 1440, 810, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursScale, three_quarters_portable, 1440, 810, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LibyuvScale, three_quarters, 1440, 810)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursToRgba, vector, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OursToRgba, portable, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibyuvToRgba)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
