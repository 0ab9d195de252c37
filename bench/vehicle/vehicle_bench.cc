// The vehicle recogniser per 16 Hz sample (PushData with features, then GetResult) with
// a synthetic term list of the trained model's full size (849 terms, its kernel-size
// histogram), and the 128-point real transform beside kissfft and FFTW.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "activity/service/elfe/fft_util.h"
#include "activity/service/vehicle_recognizer.h"
#ifdef HAVE_KISSFFT
#include <kissfft/kiss_fftr.h>
#endif
#ifdef HAVE_FFTW3
#include <fftw3.h>
#endif

namespace {

struct FullModel {
  std::vector<VehicleKernelTerm> kernels;
  std::vector<VehiclePolyTerm> polys;
  std::vector<float> tables;
  VehicleModel model{};
  FullModel() {
    // A fixed seed makes the synthetic model the same on every run, so timings compare across
    // builds.
    std::mt19937 rng(849);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> input(0, 274);
    // The kernel counts per output sum to 700 and the polynomial counts to 149, giving the 849
    // terms in all.
    const int perOutput[6] = {131, 138, 116, 127, 88, 100}, polyPer[6] = {41, 43, 16, 21, 9, 19};
    // The histogram also sums to 700, so `sizes` holds exactly one size per kernel term and `next`
    // never runs past its end.
    const int histogram[9] = {226, 170, 112, 83, 42, 47, 18, 1, 1};
    std::vector<int> sizes;
    // Appends histogram[s] copies of size s + 1: 226 ones, then 170 twos, up to a single nine.
    for (int s = 0; s < 9; ++s) sizes.insert(sizes.end(), histogram[s], s + 1);
    std::shuffle(sizes.begin(), sizes.end(), rng);
    size_t next = 0;
    for (int j = 0; j < 6; ++j) {
      model.bias[j] = -1.0 + j;
      for (int t = 0; t < perOutput[j]; ++t) {
        VehicleKernelTerm k{j, u(rng) - 0.5, 0.5 + 4 * u(rng), sizes[next++], {}, {}};
        // Each index stays inside 0 ... 274: for example input 270 at i = 2 gives (270 + 62) % 275
        // = 57.
        for (int i = 0; i < k.count; ++i) k.index[i] = (input(rng) + 31 * i) % 275, k.centre[i] = u(rng) - 0.5;
        kernels.push_back(k);
      }
      // The second field cycles 1, 2, 3 over each output's polynomial terms.
      for (int t = 0; t < polyPer[j]; ++t) polys.push_back({j, 1 + t % 3, input(rng), 0.1 * (u(rng) - 0.5)});
    }
    tables.assign(1080, 0.0f);
    // Of the 1080 values, 270 ... 539 and 810 ... 1079 are one and the rest zero.
    for (int i = 0; i < 270; ++i) tables[270 + i] = tables[810 + i] = 1.0f;
    // The model only points into these vectors, so they must not grow once set and the FullModel
    // must outlive every use of `model`.
    model.kernels = kernels.data();
    model.kernelCount = static_cast<unsigned>(kernels.size());
    model.polys = polys.data();
    model.polyCount = static_cast<unsigned>(polys.size());
    model.normalisation = tables.data();
  }
};

void BM_PushAndResult(benchmark::State& state) {
  // Static, so the model is built once and stays valid across repeated calls of this benchmark.
  static FullModel full;
  SetVehicleModelForTesting(&full.model);
  aml::amCore_VehicleRecognizerImpl r;
  r.Initialize();
  std::mt19937 rng(1);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<float> acc(3 * 4096);
  // Every third value, the z axis, carries 9.8 on top of the unit noise.
  for (size_t i = 0; i < acc.size(); ++i) acc[i] = n(rng) + (i % 3 == 2 ? 9.8f : 0.0f);
  float out[6];
  size_t i = 0;
  for (auto _ : state) {
    // Walks the 4096 samples in turn and wraps to the start, three floats per sample.
    r.PushData(&acc[3 * (i++ % 4096)], true);
    benchmark::DoNotOptimize(r.GetResult(out));
  }
  // Clears the test model so that later code does not use it.
  SetVehicleModelForTesting(nullptr);
}
BENCHMARK(BM_PushAndResult);

void BM_RealToPerm128(benchmark::State& state) {
  elfe::FFTUtil f(128, nullptr);
  std::vector<float> in(128), out(128);
  std::vector<elfe::ComplexNumber> work(129);
  for (int i = 0; i < 128; ++i) in[i] = std::sin(i * 0.3f);
  for (auto _ : state) {
    f.RealToPerm(in.data(), out.data(), work.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RealToPerm128);

#ifdef HAVE_KISSFFT
void BM_KissfftR128(benchmark::State& state) {
  kiss_fftr_cfg cfg = kiss_fftr_alloc(128, 0, nullptr, nullptr);
  std::vector<float> in(128);
  // A real transform of 128 points yields 65 complex bins.
  std::vector<kiss_fft_cpx> out(65);
  for (int i = 0; i < 128; ++i) in[i] = std::sin(i * 0.3f);
  for (auto _ : state) {
    kiss_fftr(cfg, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  kiss_fftr_free(cfg);
}
BENCHMARK(BM_KissfftR128);
#endif

#ifdef HAVE_FFTW3
void BM_FftwR2c128(benchmark::State& state) {
  double* in = fftw_alloc_real(128);
  fftw_complex* out = fftw_alloc_complex(65);
  fftw_plan p = fftw_plan_dft_r2c_1d(128, in, out, FFTW_MEASURE);
  // FFTW_MEASURE overwrites the arrays while planning, so the input is filled only after the plan
  // is made.
  for (int i = 0; i < 128; ++i) in[i] = std::sin(i * 0.3);
  for (auto _ : state) {
    fftw_execute(p);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_FftwR2c128);
#endif

}  // namespace
