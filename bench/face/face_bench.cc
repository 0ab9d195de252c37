// IIScaleImage and GrayResampler::Resize from 4000x3000 and 1920x1080 gray photos to
// 640x480, beside libyuv's ScalePlane on the same bytes. OpenCV's figures come from
// opencv_face_timing.py on the same photos (made by make_face_bench_photos.py).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "face/gray_image.h"
#include "face/ii_image.h"
#include "libyuv/scale.h"

namespace {

// Returns the w x h gray photo, read once into a static map keyed by size; later calls for that
// size reuse it, and the returned reference stays valid because map elements never move.
const std::vector<uint8_t>& Photo(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> photos;
  auto it = photos.find({w, h});
  if (it != photos.end()) return it->second;
  const char* env = std::getenv("FACE_BENCH_DIR");
  const std::string dir = env != nullptr ? env : "/tmp";
  // For 4000 x 3000 the file is face_bench_4000x3000.gray, under FACE_BENCH_DIR or under /tmp when
  // that is unset.
  const std::string path = dir + "/face_bench_" + std::to_string(w) + "x" + std::to_string(h) + ".gray";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // A missing photo runs the generating script on the directory, given in single quotes, and the
    // file is then opened once more; a failing script aborts the run.
    const std::string command = std::string("/usr/bin/python3 ") + BENCH_PHOTO_SCRIPT + " '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    f = std::fopen(path.c_str(), "rb");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h);
  // A file that is still missing, or that holds fewer than w * h bytes, aborts the run instead of
  // timing a partly filled buffer.
  if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return photos[{w, h}] = std::move(bytes);
}

void BM_IIScaleImage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& src = Photo(w, h);
  std::vector<uint8_t> dst(640 * 480);
  for (auto _ : state) {
    // The target is always 640 x 480 with stride 640; the source stride is its width.
    IIScaleImage(dst.data(), 640, 480, 640, src.data(), w, h, w);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_IIScaleImage)->Args({4000, 3000})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_IIScaleImageReserved(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& src = Photo(w, h);
  std::vector<uint8_t> dst(640 * 480);
  // Reserves working memory for the source size before the loop and frees it after; apart from
  // these two calls this matches BM_IIScaleImage.
  IIReserveWorkingMemory(w, h, 1);
  for (auto _ : state) {
    IIScaleImage(dst.data(), 640, 480, 640, src.data(), w, h, w);
    benchmark::DoNotOptimize(dst.data());
  }
  IIFreeWorkingMemory();
}
BENCHMARK(BM_IIScaleImageReserved)->Args({4000, 3000})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_GrayResamplerResize(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& src = Photo(w, h);
  std::vector<uint8_t> dst(640 * 480);
  for (auto _ : state) {
    // A false return from Resize marks the run as skipped with this reason.
    if (!GrayResampler::Resize(dst.data(), 640, 480, 640, 1, src.data(), w, h, w)) state.SkipWithError("no memory");
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_GrayResamplerResize)->Args({4000, 3000})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_LibyuvScalePlane(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // The third argument picks the libyuv filter, so each size runs with both bilinear and box.
  const auto filter = static_cast<libyuv::FilterMode>(state.range(2));
  const std::vector<uint8_t>& src = Photo(w, h);
  std::vector<uint8_t> dst(640 * 480);
  for (auto _ : state) {
    libyuv::ScalePlane(src.data(), w, w, h, dst.data(), 640, 640, 480, filter);
    benchmark::DoNotOptimize(dst.data());
  }
  // The label shows which filter a result row used.
  state.SetLabel(filter == libyuv::kFilterBox ? "box" : "bilinear");
}
// Four runs: each photo size with each filter.
BENCHMARK(BM_LibyuvScalePlane)
    ->Args({4000, 3000, libyuv::kFilterBilinear})
    ->Args({4000, 3000, libyuv::kFilterBox})
    ->Args({1920, 1080, libyuv::kFilterBilinear})
    ->Args({1920, 1080, libyuv::kFilterBox})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
