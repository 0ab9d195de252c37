// The vector kernels give the same words as the portable ones: forward and inverse, every
// order and scale factor, random inputs of many magnitudes, in place and out of place.
#include <gtest/gtest.h>

#include <cpu-features.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fft_test_support.h"
#include "omx_fft_kernels.h"
#include "omxdl_select.h"

namespace {

using fft_test::AlignedWords;
using fft_test::MakeSpec;

// Runs one transform under a forced processor and returns the N + 2 output words.
std::vector<int32_t> Transform(PlatformCpuForce cpu, bool inverse, bool in_place, int order, int sf,
                         const std::vector<int32_t>& input) {
  platform_cpuForce(cpu);
  omxdl_selectKernels();
  const size_t n = size_t{1} << order;
  auto spec = MakeSpec(order);
  AlignedWords src(n + 2), dst(n + 2);
  for (size_t i = 0; i < input.size(); ++i) src[i] = input[i];
  int32_t* out = in_place ? src.get() : dst.get();
  const OMXResult r = inverse ? omxSP_FFTInv_CCSToR_S32_Sfs(src.get(), out, spec.get(), sf)
                              : omxSP_FFTFwd_RToCCS_S32_Sfs(src.get(), out, spec.get(), sf);
  platform_cpuForce(PLATFORM_CPU_HOST);
  omxdl_selectKernels();
  EXPECT_EQ(r, OMX_Sts_NoErr);
  return std::vector<int32_t>(out, out + (inverse ? n : n + 2));
}

// Random words of one magnitude class: full scale (with the extremes), a few bits, or
// a handful of large values in silence (sharp block-exponent changes between stages).
std::vector<int32_t> RandomInput(std::mt19937& rng, size_t count, int kind) {
  std::vector<int32_t> v(count);
  std::uniform_int_distribution<int64_t> full(INT32_MIN, INT32_MAX);
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case 0: v[i] = static_cast<int32_t>(full(rng)); break;
      case 1: v[i] = static_cast<int32_t>(full(rng) >> 20); break;
      case 2: v[i] = (rng() % 16 == 0) ? static_cast<int32_t>(full(rng)) : 0; break;
      default: v[i] = (rng() & 1) ? INT32_MAX : INT32_MIN; break;
    }
  }
  return v;
}

TEST(FftVectorKernels, VectorAndPortableFormsGiveIdenticalWords) {
  platform_cpuForce(PLATFORM_CPU_ARM_NEON);
  ASSERT_EQ(omxdl_selectKernels(), 1);
  platform_cpuForce(PLATFORM_CPU_ARM_PORTABLE);
  ASSERT_EQ(omxdl_selectKernels(), 0);
  platform_cpuForce(PLATFORM_CPU_HOST);
  omxdl_selectKernels();

  std::mt19937 rng(20261214);
  for (int order = 1; order <= 12; ++order) {
    const size_t n = size_t{1} << order;
    for (int sf = 0; sf <= 32; ++sf) {
      for (int inverse = 0; inverse < 2; ++inverse) {
        const int kind = (order + sf + inverse) % 4;
        const std::vector<int32_t> input = RandomInput(rng, n + 2, kind);
        const bool in_place = sf % 3 == 0;
        const auto neon = Transform(PLATFORM_CPU_ARM_NEON, inverse, in_place, order, sf, input);
        const auto portable = Transform(PLATFORM_CPU_ARM_PORTABLE, inverse, in_place, order, sf, input);
        ASSERT_EQ(neon, portable) << "order " << order << " sf " << sf << " inverse " << inverse
                                  << " kind " << kind;
      }
    }
  }
}

// Every input magnitude class at the tremalo size, both directions, many seeds: the
// block-exponent shifts of the stages take every value the vector kernel handles.
TEST(FftVectorKernels, Order10AllMagnitudes) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 64; ++trial) {
    for (int inverse = 0; inverse < 2; ++inverse) {
      const std::vector<int32_t> input = RandomInput(rng, 1026, trial % 4);
      const auto neon = Transform(PLATFORM_CPU_ARM_NEON, inverse, false, 10, 0, input);
      const auto portable = Transform(PLATFORM_CPU_ARM_PORTABLE, inverse, false, 10, 0, input);
      ASSERT_EQ(neon, portable) << "trial " << trial << " inverse " << inverse;
    }
  }
}

}  // namespace
