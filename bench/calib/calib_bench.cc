// The saliency engine's filters on its working size (320 x 240): the edge
// convolutions and the Gabor power maps, and the 256 x 256 transform beside kissfft
// and FFTW. compare_opencv.py times OpenCV on the same work.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>
#include <kiss_fftnd.h>

#include <random>
#include <vector>

#include "calib/convolution.h"
#include "calib/fourier.h"
#include "calib/gabor.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kRule = 3;  // replicate, the engine's default boundary rule

// The fixed seed makes the random 320 x 240 byte picture identical on every run.
std::vector<unsigned char> Picture() {
  std::mt19937 rng(1);
  std::vector<unsigned char> p(kW * kH);
  for (auto& v : p) v = static_cast<unsigned char>(rng() % 256);
  return p;
}

// The taps sum to zero, so flat regions give zero response. kA also sums to zero, while the two
// halves of kB each sum to 0.5, giving unit gain overall.
const float kSobel[9] = {0.125f, 0.25f, 0.125f, 0, 0, 0, -0.125f, -0.25f, -0.125f};
const float kA[9] = {-0.0625f, -0.125f, -0.0625f, 0.125f, 0.25f, 0.125f, -0.0625f, -0.125f, -0.0625f};
const float kB[8] = {0.0625f, 0.1875f, 0.1875f, 0.0625f, 0.0625f, 0.1875f, 0.1875f, 0.0625f};

void BM_EdgeSobel3x3(benchmark::State& state) {
  auto in = Picture();
  std::vector<unsigned char> out(kW * kH);
  for (auto _ : state) {
    kfacecore_VA::Conv2UCABS(kW, kH, in.data(), out.data(), kSobel, 3, 3, kRule, 1);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EdgeSobel3x3);

// Orientation 1 of the reduction filter: 9 x 1 float pass, then 1 x 8 absolute pass.
void BM_EdgeReduction(benchmark::State& state) {
  auto in = Picture();
  std::vector<float> temp(kW * kH);
  std::vector<unsigned char> out(kW * kH);
  for (auto _ : state) {
    // The first pass writes floats, so negative responses survive until the absolute pass turns
    // them into bytes.
    kfacecore_VA::Conv2(kW, kH, in.data(), temp.data(), kA, 1, 9, kRule, 1);
    kfacecore_VA::ConvF2UCABS(kW, kH, temp.data(), out.data(), kB, 8, 1, kRule, 1);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EdgeReduction);

// The engine's bank: 1/7 cycle per pixel, 4 orientations, 9 x 9 kernels.
void BM_GaborPower(benchmark::State& state) {
  auto in = Picture();
  kfacecore_VA::GaborFilter g;
  g.SetNumOfOrientations(4);
  // The four angles run from 90 to 225 degrees in 45-degree steps.
  const float angles[4] = {2 * 3.141592f / 4, 3 * 3.141592f / 4, 4 * 3.141592f / 4, 5 * 3.141592f / 4};
  g.SetOrientations(angles, 4);
  g.SetNumOfFrequencies(1);
  const float v = 0.14285715f;
  g.SetFrequencies(&v, 1);
  const int32_t side = 9;
  g.SetRows(&side, 1);
  g.SetCols(&side, 1);
  // Init runs after all the setters. The output size is only queried after Init.
  g.Init();
  std::vector<float> out(g.GetGaborPowerBufferSize(kW, kH));
  for (auto _ : state) {
    g.GaborPower(kW, kH, in.data(), out.data(), kRule);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GaborPower);

constexpr int kN = 256;

// A second fixed seed fills the 256 x 256 grid with values in [-1, 1).
std::vector<float> Grid() {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> g(kN * kN);
  for (auto& v : g) v = u(rng);
  return g;
}

void BM_Fft256(benchmark::State& state) {
  const auto source = Grid();
  std::vector<float> re(source), im(kN * kN);
  for (auto _ : state) {
    // fft2 works in place, so the real part is reset and the imaginary part zeroed each iteration.
    // The kissfft and FFTW loops also refill their input, so all three timings include the refill.
    re = source;
    std::fill(im.begin(), im.end(), 0.0f);
    kfacecore_VA::FOURIER::fft2(kN, kN, re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
  }
}
BENCHMARK(BM_Fft256);

void BM_Fft256_Kissfft(benchmark::State& state) {
  const auto source = Grid();
  const int dims[2] = {kN, kN};
  // The last three arguments request a forward transform with a config allocated by kissfft, freed
  // after the loop.
  kiss_fftnd_cfg cfg = kiss_fftnd_alloc(dims, 2, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> in(kN * kN), out(kN * kN);
  for (auto _ : state) {
    for (int i = 0; i < kN * kN; ++i) in[i] = {source[i], 0.0f};
    kiss_fftnd(cfg, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  kiss_fft_free(cfg);
}
BENCHMARK(BM_Fft256_Kissfft);

void BM_Fft256_Fftw(benchmark::State& state) {
  const auto source = Grid();
  fftwf_complex* data = fftwf_alloc_complex(kN * kN);
  // The plan is in place and FFTW_MEASURE clobbers the data during planning; filling the data
  // inside the loop keeps each transform's input correct.
  fftwf_plan plan = fftwf_plan_dft_2d(kN, kN, data, data, FFTW_FORWARD, FFTW_MEASURE);
  for (auto _ : state) {
    for (int i = 0; i < kN * kN; ++i) {
      data[i][0] = source[i];
      data[i][1] = 0.0f;
    }
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(data);
}
BENCHMARK(BM_Fft256_Fftw);

}  // namespace

// BENCHMARK_MAIN supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
