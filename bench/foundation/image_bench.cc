// KsiuResize (4000x3000 -> 640x480) and KsiuConvertColorSpace (RGB -> YUV, RGB -> grey)
// on a photo, side by side with the nearest libyuv routines on the same bytes.
// The photo is made once by make_bench_photo.py (FOUNDATION_BENCH_PHOTO names it).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "cpu-features.h"
#include "foundation/ksm_color.h"
#include "foundation/ksm_color_kernels.h"
#include "libyuv.h"
#include "libyuv/scale_rgb.h"

namespace {

// The photo's fixed size. Photo() reads exactly kWidth * kHeight * 3 = 36,000,000 bytes of packed
// three-byte pixels with no row padding, so every stride below is kWidth * 3.
constexpr int kWidth = 4000, kHeight = 3000;

// The function-local static runs the lambda once per process, so every benchmark shares the same
// bytes and later calls touch no file.
const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> photo = [] {
    const char* env = std::getenv("FOUNDATION_BENCH_PHOTO");
    // FOUNDATION_BENCH_PHOTO, when set, replaces the default path.
    const std::string path = env != nullptr ? env : "/tmp/foundation_bench_photo.rgb";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      // If the photo is missing, the generator script is run with the path as its argument, then
      // the file is opened again. The single quotes keep a path with spaces as one shell word.
      const std::string command = std::string("/usr/bin/python3 ") + BENCH_PHOTO_SCRIPT + " '" + path + "'";
      // A failing script, a file still missing or a short read aborts the run rather than timing
      // on partial data.
      if (std::system(command.c_str()) != 0) std::abort();
      f = std::fopen(path.c_str(), "rb");
    }
    // The product is taken in size_t, so the buffer holds the whole 4000 x 3000 x 3 photo.
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 3);
    if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return bytes;
  }();
  return photo;
}

// Wraps the shared photo as an RGB image with stride kWidth * 3. The const_cast is there because
// the create call takes a non-const pointer. Every caller disposes the image when it is done.
_ksm_Image* PhotoImage() {
  return KsiuCreateAttatchData(const_cast<uint8_t*>(Photo().data()), kWidth, kHeight, kWidth * 3, KSM_ORDER_RGB);
}

// Source and destination are made once, outside the loop, so only the 4000 x 3000 to 640 x 480
// resize is timed. A result other than KSM_RESULT_OK marks the run as failed.
void BM_KsiuResize(benchmark::State& state) {
  _ksm_Image* src = PhotoImage();
  _ksm_Image* dst = KsiuCreate(640, 480, KSM_ORDER_RGB);
  for (auto _ : state) {
    if (KsiuResize(src, dst) != KSM_RESULT_OK) state.SkipWithError("resize failed");
    // DoNotOptimize keeps the compiler from dropping the resize as unused work.
    benchmark::DoNotOptimize(dst->data);
  }
  KsiuDispose(&src);
  KsiuDispose(&dst);
}
BENCHMARK(BM_KsiuResize)->Unit(benchmark::kMillisecond);

void BM_LibyuvRGBScale(benchmark::State& state) {
  std::vector<uint8_t> dst(640 * 480 * 3);
  // range(0) carries the libyuv FilterMode value registered below; the label then names the
  // filter, box or bilinear.
  const auto filter = static_cast<libyuv::FilterMode>(state.range(0));
  for (auto _ : state) {
    libyuv::RGBScale(Photo().data(), kWidth * 3, kWidth, kHeight, dst.data(), 640 * 3, 640, 480, filter);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetLabel(filter == libyuv::kFilterBox ? "box" : "bilinear");
}
BENCHMARK(BM_LibyuvRGBScale)->Arg(libyuv::kFilterBox)->Arg(libyuv::kFilterBilinear)->Unit(benchmark::kMillisecond);

void BM_KsiuRgbToYuv(benchmark::State& state) {
  _ksm_Image* src = PhotoImage();
  _ksm_Image* dst = KsiuCreate(kWidth, kHeight, KSM_ORDER_YUV);
  for (auto _ : state) {
    // The result of the conversion is not checked here, unlike the resize above.
    KsiuConvertColorSpace(src, dst);
    benchmark::DoNotOptimize(dst->data);
  }
  KsiuDispose(&src);
  KsiuDispose(&dst);
}
BENCHMARK(BM_KsiuRgbToYuv)->Unit(benchmark::kMillisecond);

// libyuv has no packed RGB -> packed YUV 4:4:4; the nearest are RAW (R, G, B bytes)
// -> ARGB -> planar I444 (two passes, same work per pixel) and RAW -> J420 (full
// range, chroma subsampled: less work than ours).
void BM_LibyuvRawToI444(benchmark::State& state) {
  // The ARGB intermediate takes 4 bytes per pixel. I444 has no subsampling, so y, u and v are each
  // a full 4000 x 3000 plane.
  std::vector<uint8_t> argb(static_cast<size_t>(kWidth) * kHeight * 4), y(kWidth * kHeight), u(kWidth * kHeight),
      v(kWidth * kHeight);
  for (auto _ : state) {
    // The time covers both passes, the RAW to ARGB repack and then the planar split.
    libyuv::RAWToARGB(Photo().data(), kWidth * 3, argb.data(), kWidth * 4, kWidth, kHeight);
    libyuv::ARGBToI444(argb.data(), kWidth * 4, y.data(), kWidth, u.data(), kWidth, v.data(), kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_LibyuvRawToI444)->Unit(benchmark::kMillisecond);

void BM_LibyuvRawToJ420(benchmark::State& state) {
  // J420 subsamples chroma 2 x 2, so u and v are each 2000 x 1500, with a row stride of kWidth /
  // 2.
  std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
  for (auto _ : state) {
    libyuv::RAWToJ420(Photo().data(), kWidth * 3, y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth,
                      kHeight);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_LibyuvRawToJ420)->Unit(benchmark::kMillisecond);

// Argument 0: the kernels this host picks; 1: the portable kernel (cpu-features
// forced to an ARM processor without NEON).
void BM_KsiuRgbToGrey(benchmark::State& state) {
  // Forcing the CPU type before SelectColorKernels makes the selection see that processor. The
  // returned flag says whether vector kernels were picked, and it feeds the label.
  platform_cpuForce(state.range(0) == 0 ? PLATFORM_CPU_HOST : PLATFORM_CPU_ARM_PORTABLE);
  const bool vector = ksm::SelectColorKernels();
  _ksm_Image* src = PhotoImage();
  _ksm_Image* dst = KsiuCreate(kWidth, kHeight, KSM_ORDER_GRAY);
  for (auto _ : state) {
    KsiuConvertColorSpace(src, dst);
    benchmark::DoNotOptimize(dst->data);
  }
  state.SetLabel(vector ? "NEON kernel" : "portable kernel");
  KsiuDispose(&src);
  KsiuDispose(&dst);
  // Restores the host CPU and selects the kernels again, so benchmarks that run after argument 1
  // do not inherit the portable kernel.
  platform_cpuForce(PLATFORM_CPU_HOST);
  ksm::SelectColorKernels();
}
BENCHMARK(BM_KsiuRgbToGrey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LibyuvRawToJ400(benchmark::State& state) {
  std::vector<uint8_t> y(kWidth * kHeight);
  for (auto _ : state) {
    // The grey counterpart: libyuv computes full-range luma only, from the same R, G, B bytes.
    libyuv::RAWToJ400(Photo().data(), kWidth * 3, y.data(), kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_LibyuvRawToJ400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
