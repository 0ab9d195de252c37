// The fixed-point real FFT against a double-precision DFT: random and structured
// signals at small, medium and full-scale amplitude, saturation, and the inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fft_test_support.h"

namespace {

using fft_test::AlignedWords;
using fft_test::MakeSpec;

// Describes one test input for MakeSignal: a label, a random amplitude, and which kind of signal
// to build.
struct Signal {
  const char* name;
  int64_t amplitude;  // random amplitude, or 0 for the structured signals below
  int kind;           // 0 random, 1 full-scale sine, 2 impulse, 3 full-scale alternating
};

std::vector<int32_t> MakeSignal(const Signal& s, size_t n, uint32_t seed) {
  std::vector<int32_t> x(n);
  switch (s.kind) {
    case 0:
      return fft_test::RandomWords(n, s.amplitude, seed);
    case 1:
      for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<int32_t>(std::lround(2147483647.0 * std::sin(2 * M_PI * 3.0 * i / n)));
      return x;
    case 2:
      // An impulse of magnitude 2^31 gives that magnitude in every bin, right at the int32 limit
      // when sf is 0. For n = 2 it lands at index 0.
      x[n / 3] = INT32_MIN;
      return x;
    default:
      // All the energy falls in the Nyquist bin, with magnitude near N·2^31, so sf 0 saturates
      // there.
      for (size_t i = 0; i < n; ++i) x[i] = (i & 1) ? INT32_MIN : INT32_MAX;
      return x;
  }
}

// Only the worst error and its index are reported, so a failing call prints one line instead of
// one per word.
void ExpectClose(const std::vector<double>& ref, const int32_t* out, size_t count,
                 const std::string& what) {
  const double tol = fft_test::Tolerance(ref);
  double worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < count; ++i) {
    // Outputs that saturated are compared against the reference clamped to the int32 range.
    const double err = std::fabs(out[i] - fft_test::Saturate(ref[i]));
    if (err > worst) {
      worst = err;
      worst_at = i;
    }
  }
  EXPECT_LE(worst, tol) << what << " at " << worst_at << ": got " << out[worst_at] << " want "
                        << ref[worst_at];
}

TEST(FftReference, ForwardMatchesDoubleDftForEveryOrder) {
  const Signal signals[] = {{"small random", 100, 0},
                            {"medium random", 1 << 20, 0},
                            {"full-scale random", int64_t{1} << 31, 0},
                            {"full-scale sine", 0, 1},
                            {"impulse", 0, 2},
                            {"alternating", 0, 3}};
  for (int order = 1; order <= 12; ++order) {
    const size_t n = size_t{1} << order;
    auto spec = MakeSpec(order);
    ASSERT_NE(spec, nullptr);
    for (const Signal& s : signals) {
      const auto x = MakeSignal(s, n, 1000 + order);
      // Scale factor 0 lets loud inputs saturate; `order` never saturates.
      for (int sf : {0, order}) {
        // Fresh buffers for each sf, so the second call never sees output left by the first.
        AlignedWords src(n), dst(n + 2);
        std::copy(x.begin(), x.end(), src.get());
        ASSERT_EQ(omxSP_FFTFwd_RToCCS_S32_Sfs(src.get(), dst.get(), spec.get(), sf), OMX_Sts_NoErr);
        ExpectClose(fft_test::ReferenceForward(x, sf), dst.get(), n + 2,
                    std::string(s.name) + " order " + std::to_string(order) + " sf " +
                        std::to_string(sf));
        // The imaginary parts of bins 0 and N/2 of a real signal are exactly zero.
        EXPECT_EQ(dst.get()[1], 0) << s.name << " order " << order;
        EXPECT_EQ(dst.get()[n + 1], 0) << s.name << " order " << order;
      }
    }
  }
}

TEST(FftReference, InverseMatchesDoubleDftForEveryOrder) {
  for (int order = 1; order <= 12; ++order) {
    const size_t n = size_t{1} << order;
    auto spec = MakeSpec(order);
    ASSERT_NE(spec, nullptr);
    for (int64_t amplitude : {int64_t{1000}, int64_t{1} << 24, int64_t{1} << 31}) {
      auto ccs = fft_test::RandomWords(n + 2, amplitude, 77 + order);
      // ReferenceInverse reads only ccs[0] and ccs[n] for DC and Nyquist. Zeroing their imaginary
      // words keeps the source equal to what the reference uses.
      ccs[1] = 0;
      ccs[n + 1] = 0;
      AlignedWords src(n + 2), dst(n);
      std::copy(ccs.begin(), ccs.end(), src.get());
      // src is reused for both scale factors, which relies on the out-of-place inverse leaving its
      // source unchanged.
      for (int sf : {0, 3}) {
        ASSERT_EQ(omxSP_FFTInv_CCSToR_S32_Sfs(src.get(), dst.get(), spec.get(), sf), OMX_Sts_NoErr);
        ExpectClose(fft_test::ReferenceInverse(ccs, sf), dst.get(), n,
                    "inverse order " + std::to_string(order));
      }
    }
  }
}

TEST(FftReference, InverseIgnoresImaginaryPartsOfDcAndNyquist) {
  const int order = 6;
  const size_t n = 64;
  auto spec = MakeSpec(order);
  auto ccs = fft_test::RandomWords(n + 2, 1 << 20, 5);
  AlignedWords a(n + 2), b(n + 2), out_a(n), out_b(n);
  std::copy(ccs.begin(), ccs.end(), a.get());
  std::copy(ccs.begin(), ccs.end(), b.get());
  a[1] = 0;
  a[n + 1] = 0;
  // Arbitrary non-zero values in the DC and Nyquist imaginary words, which the next line requires
  // to have no effect.
  b[1] = 123456;
  b[n + 1] = -98765;
  ASSERT_EQ(omxSP_FFTInv_CCSToR_S32_Sfs(a.get(), out_a.get(), spec.get(), 0), OMX_Sts_NoErr);
  ASSERT_EQ(omxSP_FFTInv_CCSToR_S32_Sfs(b.get(), out_b.get(), spec.get(), 0), OMX_Sts_NoErr);
  // The outputs must match exactly, not within tolerance: the two words must not be read at all.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(out_a[i], out_b[i]) << i;
}

TEST(FftReference, RoundTripRecoversTheSignal) {
  // Forward without scaling, inverse with 1/N: tremalo's use of the kit.
  const int order = 10;
  const size_t n = 1024;
  auto spec = MakeSpec(order);
  auto x = fft_test::RandomWords(n, 1 << 22, 9);
  AlignedWords src(n), spectrum(n + 2), back(n);
  std::copy(x.begin(), x.end(), src.get());
  ASSERT_EQ(omxSP_FFTFwd_RToCCS_S32_Sfs(src.get(), spectrum.get(), spec.get(), 0), OMX_Sts_NoErr);
  ASSERT_EQ(omxSP_FFTInv_CCSToR_S32_Sfs(spectrum.get(), back.get(), spec.get(), 0), OMX_Sts_NoErr);
  // Two transforms each round their output, so a difference of up to 2 is allowed.
  for (size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 2) << i;
}

}  // namespace
