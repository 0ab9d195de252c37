// One iteration processes one second of 48 kHz stereo, so the reported CPU time is the
// cost per second of audio. The FFT benchmarks time one 1024-point real forward transform.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fftr.h>
#include <omxSP.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "audiofx/alc/alc.h"
#include "audiofx/controller/kova_sw_effect.h"
#include "audiofx/gorvel/gorvel.h"
#include "audiofx/hxv/hxv.h"
#include "audiofx/normalizer/normalizer.h"
#include "audiofx/tremalo/tremalo.h"
#include "audiofx/vantro/vantro.h"
#include "audiofx/vantro/vantro_kernels.h"
#include <cpu-features.h>
#include "chain_settings.h"

namespace {

// The benchmarks treat kRate frames as one second of audio, so most loops run kRate / 960 = 50
// blocks of 960 frames.
constexpr int kRate = 48000;

// Owns a zeroed buffer aligned to 32 bytes. The size is rounded up to a multiple of 32, as
// std::aligned_alloc requires, so 1000 bytes becomes 1024. The whole rounded size is cleared,
// which means the init functions always receive zeroed work memory.
struct Aligned {
  explicit Aligned(size_t bytes) : p(std::aligned_alloc(32, (bytes + 31) / 32 * 32)) {
    std::memset(p, 0, (bytes + 31) / 32 * 32);
  }
  ~Aligned() { std::free(p); }
  void* p;
};

// Music-like test signal: a few partials with a slow level swing.
template <class T>
std::vector<T> Signal(int frames, double full) {
  // Samples are interleaved stereo, two per frame, so one second at kRate is 96000 values.
  std::vector<T> v(2 * frames);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The partials add up to at most 0.6 and the envelope swings between 0.2 and 1.0. Samples
    // therefore stay within ±0.6 * full: with full = 32767 the peak is about 19660, which fits
    // int16_t.
    const double s = (0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1330 * t) +
                      0.1 * std::sin(2 * M_PI * 5100 * t)) *
                     (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t));
    v[2 * i] = static_cast<T>(s * full);
    // The right channel is the negated left, so the two channels are in anti-phase.
    v[2 * i + 1] = static_cast<T>(-s * full);
  }
  return v;
}

void BM_Normalizer16(benchmark::State& state) {
  Aligned work(NORMALIZER_WORK_SIZE);
  normalizer_init(work.p, 960);
  normalizer_param p{kRate, 0};
  normalizer_set(work.p, &p);
  auto pcm = Signal<int16_t>(kRate, 32767);
  for (auto _ : state) {
    // Block b starts at 1920 * b samples, which is 960 frames times two channels. Processing is in
    // place, so each iteration works on the previous iteration's output.
    for (int b = 0; b < kRate / 960; ++b) normalizer_proc_16(work.p, pcm.data() + 1920 * b, pcm.data() + 1920 * b);
    // This keeps the compiler from discarding the processing, whose results are never read.
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_Normalizer16)->Unit(benchmark::kMicrosecond);

// kSixteen picks the int16 entry with 960-frame blocks; otherwise the int32 entry with 1024-frame
// blocks is used.
template <bool kSixteen>
void BM_Alc(benchmark::State& state) {
  Aligned work(static_cast<size_t>(alc_get_worksize()));
  const int block = kSixteen ? 960 : 1024;
  alc_init(work.p, block);
  alc_param p{};
  audiofx_tools::AlcParamForVolume(kRate, 4096, audiofx_tools::AlcRow::kHeadphone, &p);
  alc_set(work.p, &p);
  // With 1024-frame blocks, 48000 / 1024 = 46, so one extra block is added: 47 blocks = 48128
  // frames. The 16-bit path runs exactly 50 blocks = 48000 frames. The signal is sized blocks *
  // block so that the last block stays inside the buffer.
  const int blocks = kRate / block + (kSixteen ? 0 : 1);  // 1 s (the 32-bit path rounds up)
  if (kSixteen) {
    auto pcm = Signal<int16_t>(blocks * block, 32767);
    for (auto _ : state) {
      for (int b = 0; b < blocks; ++b) alc_proc_16(work.p, pcm.data() + 2 * block * b, pcm.data() + 2 * block * b);
      benchmark::DoNotOptimize(pcm.data());
    }
  } else {
    // Since |s| <= 0.6, the peak is about 1.29e9, inside the int32_t range.
    auto pcm = Signal<int32_t>(blocks * block, 2147483647.0);
    for (auto _ : state) {
      for (int b = 0; b < blocks; ++b) alc_proc(work.p, pcm.data() + 2 * block * b, pcm.data() + 2 * block * b);
      benchmark::DoNotOptimize(pcm.data());
    }
  }
}
// Name() gives the two template instances readable names in the report.
BENCHMARK(BM_Alc<true>)->Name("BM_Alc16")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Alc<false>)->Name("BM_Alc32")->Unit(benchmark::kMicrosecond);

void BM_Tremalo16(benchmark::State& state) {
  Aligned work(static_cast<size_t>(tremalo_get_worksize()));
  tremalo_init(work.p, 960);
  tremalo_param p{kRate, 0x7FFF, 0x7FFF, 0, 0};
  tremalo_set(work.p, &p);
  auto pcm = Signal<int16_t>(kRate, 32767);
  for (auto _ : state) {
    for (int b = 0; b < kRate / 960; ++b) tremalo_proc_16(work.p, pcm.data() + 1920 * b, pcm.data() + 1920 * b);
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_Tremalo16)->Unit(benchmark::kMicrosecond);

// All six bands active (boosts and cuts), the band limiters at the headphone full-volume
// record, and the separation blend on.
void BM_Gorvel16(benchmark::State& state) {
  Aligned work(GORVEL_WORK_SIZE);
  gorvel_init(work.p, 960);
  gorvel_param p{};
  audiofx_tools::GorvelParamForVolume(kRate, 4096, audiofx_tools::AlcRow::kHeadphone, false, &p);
  const int16_t levels[6] = {8, -4, 6, 3, -5, 7};
  std::copy(levels, levels + 6, p.bandLevel);
  p.separationLevel = -26;
  gorvel_set(work.p, &p);
  const auto in = Signal<int16_t>(kRate, 32767);
  // The output goes to a separate buffer, so every iteration sees the same input, unlike the
  // in-place benchmarks.
  std::vector<int16_t> out(in.size());
  for (auto _ : state) {
    for (int b = 0; b < kRate / 960; ++b) gorvel_proc_16(work.p, in.data() + 1920 * b, out.data() + 1920 * b);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Gorvel16)->Unit(benchmark::kMicrosecond);
// vantro as the controller runs it: up_param at 48 kHz, 320-frame calls; arg 1 forces the
// portable kernels, 0 leaves the host's choice.
void BM_Vantro16(benchmark::State& state) {
  // SelectKernels must run after platform_cpuForce so that the kernel choice follows the forced
  // CPU.
  if (state.range(0)) platform_cpuForce(PLATFORM_CPU_ARM_PORTABLE);
  audiofx::vantro::SelectKernels();
  vantro_state s{};
  vantro_typeII_init(kRate, 320, &s);
  // The parameters are taken from the second entry of up_param.
  vantro_typeII_update_param(&up_param[1], 316, &s);
  auto pcm = Signal<int16_t>(kRate, 32767);
  for (auto _ : state) {
    // 48000 / 320 = 150 calls per second of audio, each advancing 640 interleaved samples.
    for (int b = 0; b < kRate / 320; ++b) vantro_typeII_proc(pcm.data() + 640 * b, pcm.data() + 640 * b, 320, &s);
    benchmark::DoNotOptimize(pcm.data());
  }
  // Restoring the host CPU and selecting the kernels again keeps later benchmarks from running on
  // the portable kernels forced by arg 1.
  vantro_typeII_end(&s);
  platform_cpuForce(PLATFORM_CPU_HOST);
  audiofx::vantro::SelectKernels();
}
BENCHMARK(BM_Vantro16)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// hxv in a mode (0 front pair, 1 with reflections, 3 upmix to 5.1) on 960-frame blocks.
void BM_Hxv16(benchmark::State& state) {
  Aligned work(HXV_WORK_SIZE);
  hxv_init(work.p, 960);
  // The last field takes the mode from the benchmark argument: 0, 1 or 3.
  hxv_param p{kRate, 0x7FFF, 0x7FFF, 0, static_cast<int32_t>(state.range(0))};
  hxv_set(work.p, &p);
  // With full = 16000 the signal peaks near 9600.
  const auto in = Signal<int16_t>(kRate, 16000);
  std::vector<int16_t> out(in.size());
  for (auto _ : state) {
    for (int b = 0; b < kRate / 960; ++b) hxv_proc_16(work.p, in.data() + 1920 * b, out.data() + 1920 * b);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Hxv16)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// One second of 96 kHz stereo on the 32-bit entry (mode 3), so twice the samples.
void BM_Hxv32At96k(benchmark::State& state) {
  Aligned work(HXV_WORK_SIZE);
  hxv_init(work.p, 1024);
  hxv_param p{96000, 0x7FFF, 0x7FFF, 0, 3};
  hxv_set(work.p, &p);
  const auto in = Signal<int32_t>(96000, 1e9);
  // The output has 2048 spare samples, that is 1024 frames, beyond the input length.
  std::vector<int32_t> out(in.size() + 2048);
  for (auto _ : state) {
    // Only whole 1024-frame blocks are processed: 93 blocks = 95232 frames, and the last 768
    // frames of the input are left unprocessed.
    for (int b = 0; b + 1024 <= 96000; b += 1024) hxv_proc(work.p, in.data() + 2 * b, out.data() + 2 * b);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Hxv32At96k)->Unit(benchmark::kMicrosecond);

// The whole chain through the controller, one second of 48 kHz 16-bit stereo in 960-frame
// host buffers: headphones (normaliser, gorvel, hxv mode 1, tremalo slot 0, alc) and the
// speaker (normaliser, vantro, gorvel, alc; hxv passes through).
void BM_Chain16(benchmark::State& state) {
  // The device value comes from the argument: 0x8 or 0x2 as registered below.
  const unsigned device = static_cast<unsigned>(state.range(0));
  android::KovaSWEffect fx;
  fx.init();
  kova_effect_config config{kRate, 3, 1, static_cast<int32_t>(device), 0, 3};
  fx.setConfig(&config);
  fx.setUsbDirectStatus(false);
  int16_t bands[6] = {8, -4, 6, 3, -5, 7};
  uint16_t hxv_mode = 2, on = 1;
  fx.setParameters(PARAM_LMX_BAND_LEVEL, bands);
  fx.setParameters(PARAM_HXV_CUR_MODE, &hxv_mode);
  fx.setParameters(PARAM_TRHP_ON, &on);
  fx.setParameters(PARAM_EVK_ON, &on);
  fx.setParameters(PARAM_VANTRO_ON, &on);
  fx.setVolume(3000);
  const auto pcm = Signal<int16_t>(kRate, 32767);
  // One 960-frame block of output is reused for every block, since only the timing matters.
  std::vector<int16_t> out(1920);
  // Return codes are ORed across all blocks and iterations, so any nonzero return marks the run as
  // failed after the loop.
  int rc = 0;
  for (auto _ : state) {
    for (int b = 0; b < kRate / 960; ++b)
      rc |= fx.process(reinterpret_cast<const int*>(pcm.data() + 1920 * b), reinterpret_cast<int*>(out.data()), 960,
                       false);
    benchmark::DoNotOptimize(out.data());
  }
  if (rc != 0) state.SkipWithError("process failed");
  // Real-time share: CPU per second of audio, which is also the share of each 20 ms block.
  state.counters["share_of_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
// ArgNames labels the argument "device" in the report.
BENCHMARK(BM_Chain16)->Arg(0x8)->Arg(0x2)->ArgNames({"device"})->Unit(benchmark::kMicrosecond);

// The fixed seed gives every run and every FFT benchmark the same values in [-1, 1).
std::vector<float> RandomFloats(int n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

void BM_FftOmxS32Forward1024(benchmark::State& state) {
  OMX_INT size = 0;
  // Order 10 means 2^10 = 1024 points. The spec buffer size is queried before it is allocated and
  // initialised.
  omxSP_FFTGetBufSize_R_S32(10, &size);
  // The CCS output holds 513 complex bins, so 1026 int32 values.
  Aligned spec(static_cast<size_t>(size)), src(1024 * 4), dst(1026 * 4);
  omxSP_FFTInit_R_S32(spec.p, 10);
  auto f = RandomFloats(1024);
  auto* in = static_cast<int32_t*>(src.p);
  // Inputs are scaled to the range ±2^22.
  for (int i = 0; i < 1024; ++i) in[i] = static_cast<int32_t>(f[i] * (1 << 22));
  for (auto _ : state) {
    omxSP_FFTFwd_RToCCS_S32_Sfs(in, static_cast<int32_t*>(dst.p), spec.p, 0);
    benchmark::DoNotOptimize(dst.p);
  }
}
BENCHMARK(BM_FftOmxS32Forward1024);

void BM_FftOmxS32Inverse1024(benchmark::State& state) {
  OMX_INT size = 0;
  omxSP_FFTGetBufSize_R_S32(10, &size);
  Aligned spec(static_cast<size_t>(size)), src(1026 * 4), dst(1024 * 4);
  omxSP_FFTInit_R_S32(spec.p, 10);
  auto f = RandomFloats(1026);
  auto* in = static_cast<int32_t*>(src.p);
  // The inverse input is 1026 CCS values scaled to ±2^28.
  for (int i = 0; i < 1026; ++i) in[i] = static_cast<int32_t>(f[i] * (1 << 28));
  for (auto _ : state) {
    omxSP_FFTInv_CCSToR_S32_Sfs(in, static_cast<int32_t*>(dst.p), spec.p, 0);
    benchmark::DoNotOptimize(dst.p);
  }
}
BENCHMARK(BM_FftOmxS32Inverse1024);

void BM_FftKissFloatForward1024(benchmark::State& state) {
  // An inverse flag of 0 requests a forward transform. The null buffers let kissfft allocate the
  // config, which is freed after the loop.
  kiss_fftr_cfg cfg = kiss_fftr_alloc(1024, 0, nullptr, nullptr);
  auto in = RandomFloats(1024);
  // A 1024-point real transform yields N / 2 + 1 = 513 complex bins.
  std::vector<kiss_fft_cpx> out(513);
  for (auto _ : state) {
    kiss_fftr(cfg, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  kiss_fftr_free(cfg);
}
BENCHMARK(BM_FftKissFloatForward1024);

void BM_FftwFloatForward1024(benchmark::State& state) {
  float* in = fftwf_alloc_real(1024);
  fftwf_complex* out = fftwf_alloc_complex(513);
  // FFTW_MEASURE overwrites the arrays while planning, so the input is copied in only after the
  // plan is made.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(1024, in, out, FFTW_MEASURE);
  auto f = RandomFloats(1024);
  std::copy(f.begin(), f.end(), in);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_FftwFloatForward1024);

}  // namespace
