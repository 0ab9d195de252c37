// The perm layout against FFTW's r2c (double) and kissfft's real transform (float),
// both scaled by 1/N, for every power of two from 2 to 1024.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <fftw3.h>
#include <kissfft/kiss_fftr.h>

#include "activity/service/elfe/fft_util.h"

namespace {

TEST(ElfeFftPeers, PermLayoutMatchesFftwAndKissfft) {
  // A fixed seed keeps the inputs the same on every run, so a failure can be reproduced.
  std::mt19937 rng(1024);
  std::uniform_real_distribution<float> d(-5.0f, 5.0f);
  for (int n = 2; n <= 1024; n *= 2) {
    std::vector<float> x(n), perm(n);
    for (float& v : x) v = d(rng);
    elfe::FFTUtil f(n, nullptr);
    ASSERT_EQ(0, f.RealToPerm(x.data(), perm.data(), nullptr));

    std::vector<double> in(x.begin(), x.end());
    std::vector<fftw_complex> out(n / 2 + 1);
    fftw_plan p = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);

    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    ASSERT_NE(nullptr, cfg);
    std::vector<kiss_fft_cpx> k(n / 2 + 1);
    kiss_fftr(cfg, x.data(), k.data());
    kiss_fftr_free(cfg);

    double peak = 0.0;
    // Each tolerance scales with the largest bin magnitude over N, so a larger spectrum is allowed
    // a proportionally larger absolute error.
    for (int b = 0; b <= n / 2; ++b) peak = std::fmax(peak, std::hypot(out[b][0], out[b][1]) / n);
    // Maps a perm index to its bin. Index 0 is bin 0 and index 1 is bin N/2. From index 2 on,
    // index i is bin i/2: its real part for even i and its imaginary part for odd i. For N = 8, i
    // = 1 gives bin 4 and i = 5 the imaginary part of bin 2.
    auto at = [&](int i) { return i == 1 ? n / 2 : i / 2; };
    for (int i = 0; i < n; ++i) {
      const int b = at(i);
      const bool im = i > 1 && (i & 1);
      const double fftw = (im ? out[b][1] : out[b][0]) / n;
      const double kiss = static_cast<double>(im ? k[b].i : k[b].r) / n;
      ASSERT_NEAR(fftw, perm[i], 2e-6 * peak) << "n " << n << " i " << i;
      // kissfft runs in float here, so its bound is wider than the one for FFTW's double result.
      ASSERT_NEAR(kiss, perm[i], 5e-6 * peak) << "n " << n << " i " << i;
    }
  }
}

}  // namespace
