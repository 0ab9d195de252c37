// tremalo gives the same samples with the vector kernels (its multiply-accumulate and the
// FFT's stages) as with the portable ones: built-in and extreme coefficient slots,
// quiet, loud and clipping input, every gain setting that shifts the output.
#include <gtest/gtest.h>

#include <cpu-features.h>
#include <omxdl_select.h>

#include <cstdint>
#include <random>
#include <vector>

#include "audiofx/tremalo/tremalo_kernels.h"
#include "block_test_support.h"
#include "tremalo_test_support.h"

namespace {

struct Config {
  const char* what;
  int rate, mode, block;
  int16_t input_gain, output_gain, shift_adj;
  const std::vector<int32_t>* slot;  // loaded into the mode's slot when set
  double level;                      // input peak relative to full scale
};

std::vector<int16_t> Process(PlatformCpuForce cpu, const Config& s, const std::vector<int16_t>& in) {
  platform_cpuForce(cpu);
  omxdl_selectKernels();
  audiofx::tremalo::SelectKernels();
  audiofx_test::WorkArea work(static_cast<size_t>(tremalo_get_worksize()));
  std::vector<int16_t> out;
  if (tremalo_init(work.get(), s.block) == 0) {
    bool ok = true;
    if (s.slot != nullptr) {
      const auto b = tremalo_test::MakeBlock(s.slot->data(), 2048, 3);
      ok = tremalo_update_coef(work.get(), static_cast<unsigned>(s.mode), s.rate, b.data(), b.size()) == 0;
    }
    tremalo_param p{s.rate, s.input_gain, s.output_gain, s.shift_adj, s.mode};
    if (ok && tremalo_set(work.get(), &p) == 0) out = tremalo_test::RunBlocks(work.get(), in, s.block);
  }
  platform_cpuForce(PLATFORM_CPU_HOST);
  omxdl_selectKernels();
  audiofx::tremalo::SelectKernels();
  return out;
}

// The multiply-accumulate kernels alone, word for word: random words, the extremes
// (products whose rounded sums leave 32 bits, accumulators at both limits) and words
// whose low 16 product bits sit at the rounding boundary.
TEST(TremaloVectorKernels, MultiplyAccumulateMatchesPortableWordForWord) {
  std::mt19937 rng(99);
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 0x7FFF, 0x8000, INT32_MAX - 1, INT32_MAX};
  const uint32_t coef_extremes[] = {0x80008000u, 0x7FFF7FFFu, 0x80007FFFu, 0x7FFF8000u, 0x00010001u,
                                    0xFFFFFFFFu, 0x00000000u, 0x40000000u};
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int32_t> coef(512), x(1026), acc(1026);
    for (int k = 0; k < 512; ++k)
      coef[k] = static_cast<int32_t>(trial % 2 ? coef_extremes[rng() % 8] : rng());
    for (auto& v : x) v = (trial % 3 == 0) ? extremes[rng() % 9] : static_cast<int32_t>(rng());
    for (auto& v : acc) v = (trial % 4 == 0) ? extremes[rng() % 9] : static_cast<int32_t>(rng()) >> (rng() % 32);
    if (trial % 5 == 0)  // products landing exactly on the rounding boundary
      for (int k = 0; k < 512; ++k) {
        coef[k] = 0x00010000;  // cr = 1, ci = 0: the product is x itself
        x[2 * k] = static_cast<int32_t>((rng() & ~0xFFFFu) | 0x7FFF | (rng() & 0x8000));
      }
    auto want = acc, got = acc;
    const int begin = 1 + trial % 7, end = begin + 4 * (static_cast<int>(rng() % 127));
    audiofx::tremalo::ConvolveBins(want.data(), coef.data(), x.data(), begin, end);
    audiofx::tremalo::ConvolveBinsNeon(got.data(), coef.data(), x.data(), begin, end);
    ASSERT_EQ(got, want) << "trial " << trial;
  }
}

TEST(TremaloVectorKernels, VectorAndPortableFormsGiveIdenticalSamples) {
  std::mt19937 rng(1214);
  std::vector<int32_t> random_slot(2048), extreme_slot(2048);
  for (auto& w : random_slot) w = static_cast<int32_t>(rng());
  for (size_t i = 0; i < extreme_slot.size(); ++i)
    extreme_slot[i] = static_cast<int32_t>((i & 1) ? 0x80008000u : 0x7FFF7FFFu);
  const Config setups[] = {
      {"built-in 48 kHz slot 0", 48000, 0, 960, 0x7FFF, 0x7FFF, 0, nullptr, 0.5},
      {"built-in 48 kHz slot 1, quiet", 48000, 1, 512, 0x7FFF, 0x7FFF, 0, nullptr, 0.001},
      {"built-in 44.1 kHz slot 2", 44100, 2, 512, 0x4000, 0x7FFF, 3, nullptr, 1.0},
      {"built-in 44.1 kHz slot 3", 44100, 3, 512, 0x7FFF, 0x2000, -2, nullptr, 0.9},
      {"random coefficients", 48000, 1, 960, 0x7FFF, 0x7FFF, 0, &random_slot, 1.0},
      {"extreme coefficients, clipping", 48000, 3, 512, 0x7FFF, 0x7FFF, 6, &extreme_slot, 1.0},
      {"extreme coefficients, quiet", 48000, 2, 960, -0x8000, 0x7FFF, 20, &extreme_slot, 0.01},
  };
  for (const Config& s : setups) {
    // Noise with occasional full-scale clicks, 12 blocks.
    std::vector<int16_t> in(static_cast<size_t>(2 * s.block * 12));
    std::uniform_real_distribution<double> noise(-s.level, s.level);
    for (auto& v : in) v = static_cast<int16_t>(noise(rng) * 32767.0);
    for (size_t i = 0; i < in.size(); i += 997) in[i] = (i & 2) ? INT16_MIN : INT16_MAX;
    const auto neon = Process(PLATFORM_CPU_ARM_NEON, s, in);
    const auto portable = Process(PLATFORM_CPU_ARM_PORTABLE, s, in);
    ASSERT_FALSE(portable.empty()) << s.what;
    EXPECT_EQ(neon, portable) << s.what;
  }
}

}  // namespace
