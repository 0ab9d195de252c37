/*
 * Tests a Gabor filter bank that is configured through setters and then built by Init, which must
 * come last because every query and computation reads the kernels it builds. The tests check the
 * buffer layout that the jet, offset and pointer queries report, kernel values traced from their
 * formulas for several kernel types, and refusals on inconsistent or zero configuration, where
 * kernels stay null. They also check the jet variants that zero out or pack dimensions by bit
 * mask, the cases a frequency-domain filter refuses, and that spatial and frequency-domain
 * convolution give the same responses.
 */
#include "calib/gabor.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using kfacecore_VA::GaborFilter;

// Gives every frequency a square kernel by passing the same side list to rows and columns, and
// sets the angle count to the orientation count so Init can build consistent kernels.
void Configure(GaborFilter& g, int orientations, std::vector<float> freqs, std::vector<int32_t> sides,
               bool fdomain = false) {
  g.SetFDomain(fdomain);
  g.SetNumOfOrientations(orientations);
  g.SetOrientationsAuto(orientations);
  g.SetNumOfFrequencies(static_cast<int>(freqs.size()));
  g.SetFrequencies(freqs.data(), static_cast<int>(freqs.size()));
  g.SetRows(sides.data(), static_cast<int>(sides.size()));
  g.SetCols(sides.data(), static_cast<int>(sides.size()));
  g.Init();
}

TEST(Gabor, LayoutQueries) {
  GaborFilter g;
  Configure(g, 4, {1 / 7.0f, 0.2f}, {9, 5});
  // Jet dimension is orientations times frequencies: 4 x 2 = 8.
  EXPECT_EQ(g.GetDimOfJet(), 8);
  // One response plane of width x height per jet dimension: 10 x 6 x 8.
  EXPECT_EQ(g.GetGaborPowerBufferSize(10, 6), 10 * 6 * 8);
  // Kernels are stored frequency-major, each orientation holding a real and an imaginary plane of
  // side squared. Frequency 0 takes 4 x 2 x 81 values, then two orientations of frequency 1 take 2
  // x 2 x 25, which places frequency 1, orientation 2.
  EXPECT_EQ(g.GetMemoryOffset(1, 2), 4 * 2 * 81 + 2 * 2 * 25);
  EXPECT_EQ(g.GetGaborKernelBufferSize(), 4 * 2 * 81 + 4 * 2 * 25);
  EXPECT_EQ(g.GetMaxKernelRow(), 9);
  std::vector<float> responses(g.GetGaborPowerBufferSize(10, 6));
  float* base = responses.data();
  // Planes are ordered with the frequency outer and the orientation inner, so (1, 2) is plane 1 x
  // 4 + 2 = 6, and each plane holds 10 x 6 = 60 values.
  EXPECT_EQ(g.GetGaborPowerResponsePointer(10, 6, 1, 2, base), base + 6 * 60);
  // Part 1 (the imaginary plane) follows the 25-value real plane of the same kernel.
  EXPECT_EQ(g.GetGaborKernel(1, 2, 1), g.GetGaborKernel() + g.GetMemoryOffset(1, 2) + 25);
}

TEST(Gabor, EngineKernelValueAtItsOrigin) {
  GaborFilter g;
  g.SetNumOfOrientations(1);
  const float theta = 3.141592f / 2;
  g.SetOrientations(&theta, 1);
  g.SetNumOfFrequencies(1);
  const float v = 1 / 7.0f;
  g.SetFrequencies(&v, 1);
  const int32_t side = 9;
  g.SetRows(&side, 1);
  g.SetCols(&side, 1);
  g.Init();
  const float* real = g.GetGaborKernel(0, 0, 0);
  const float* imag = g.GetGaborKernel(0, 0, 1);
  ASSERT_NE(real, nullptr);
  // At row 3, column 3 of the 9 x 9 kernel, the real part is expected to equal v squared (1/49)
  // and the imaginary part zero.
  EXPECT_NEAR(real[3 * 9 + 3], v * v, 1e-6);
  EXPECT_NEAR(imag[3 * 9 + 3], 0.0f, 1e-7);
}

TEST(Gabor, InconsistentConfigurationLeavesKernelsUnset) {
  GaborFilter g;
  g.SetNumOfOrientations(4);
  // With four orientations but only two angles, Init is expected to build no kernels.
  g.SetOrientationsAuto(2);  // fewer angles than orientations
  const float v = 0.25f;
  const int32_t side = 8;
  g.SetNumOfFrequencies(1);
  g.SetFrequencies(&v, 1);
  g.SetRows(&side, 1);
  g.SetCols(&side, 1);
  g.Init();
  // Stderr is captured before the call because GetGaborKernel itself reports the missing kernels
  // there.
  testing::internal::CaptureStderr();
  EXPECT_EQ(g.GetGaborKernel(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR!! gabor_ == 0"), std::string::npos);

  GaborFilter zero;
  const int32_t none = 0;
  Configure(zero, 1, {0.25f}, {8});
  // Overriding the row side with 0 after a successful Configure makes the next Init build nothing.
  zero.SetRows(&none, 1);
  zero.Init();
  EXPECT_EQ(zero.pKernels, nullptr);

  GaborFilter unknown_type;
  // Kernel types 1 to 3 are exercised elsewhere; type 4 is expected to leave kernels unset.
  unknown_type.SetKernelType(4);
  Configure(unknown_type, 1, {0.25f}, {8});
  EXPECT_EQ(unknown_type.pKernels, nullptr);

  // Two frequencies with one frequency value, one row side or one column side.
  const float frequencies[2] = {0.25f, 0.125f};
  const int32_t sides[2] = {8, 8};
  // Each pass shortens exactly one of the three per-frequency arrays to a single entry while two
  // frequencies are declared.
  for (int shortArray = 0; shortArray < 3; ++shortArray) {
    GaborFilter g2;
    g2.SetNumOfOrientations(2);
    g2.SetOrientationsAuto(2);
    g2.SetNumOfFrequencies(2);
    g2.SetFrequencies(frequencies, shortArray == 0 ? 1 : 2);
    g2.SetRows(sides, shortArray == 1 ? 1 : 2);
    g2.SetCols(sides, shortArray == 2 ? 1 : 2);
    g2.Init();
    EXPECT_EQ(g2.pKernels, nullptr) << shortArray;
  }
}

TEST(Gabor, MaskedJets) {
  GaborFilter g;
  Configure(g, 4, {0.25f, 0.125f}, {8, 8});
  std::vector<unsigned char> picture(16 * 16);
  // A fixed ramp, (i x 29) mod 256, so the jet at the centre (8, 8) is reproducible.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>((i * 29) % 256);
  std::vector<float> full(8, -1), packed(8, -1), all(8, -1), all_nb(8, -1);
  g.ComputeGaborPowerJet(8, 8, 16, 16, picture.data(), full.data(), 0);
  // Mask 0x5 selects dimensions 0 and 2. This variant packs the selected values one after another
  // and leaves the rest of the output untouched.
  g.ComputeGaborPowerJetDimMask(8, 8, 16, 16, picture.data(), packed.data(), 0x5, 0, 0);
  // Both DimMaskAll variants write every dimension, with 0 in place of each unselected one.
  g.ComputeGaborPowerJetDimMaskAll(8, 8, 16, 16, picture.data(), all.data(), 0x5, 0);
  g.ComputeGaborPowerJetDimMaskAllNoHamidashi(8, 8, 16, 16, picture.data(), all_nb.data(), 0x5, 0);
  EXPECT_EQ(packed[0], full[0]);
  EXPECT_EQ(packed[1], full[2]);
  EXPECT_EQ(packed[2], -1);  // only two values written
  for (int d = 0; d < 8; ++d) {
    const float want = (d == 0 || d == 2) ? full[d] : 0.0f;
    EXPECT_EQ(all[d], want) << d;
    EXPECT_EQ(all_nb[d], want) << d;
  }
}

TEST(Gabor, MaskWordsEndAtDimension64) {
  // 13 orientations x 5 frequencies: 65 dimensions. Bit d of the low word selects
  // d < 32, bit d - 32 of the high word 32 <= d < 64; dimension 64 never.
  GaborFilter g;
  // Thirteen orientations and five frequencies give 65 dimensions, one more than the two 32-bit
  // mask words can address.
  Configure(g, 13, {0.35f, 0.3f, 0.25f, 0.2f, 0.18f}, {4, 4, 4, 4, 4});
  ASSERT_EQ(g.GetDimOfJet(), 65);
  std::vector<unsigned char> picture(16 * 16);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>((i * 29 + i / 16 * 7) % 256);
  std::vector<float> full(65, -1);
  g.ComputeGaborPowerJet(8, 8, 16, 16, picture.data(), full.data(), 0);
  // Each probed dimension must be non-zero in the full jet, or a masked-out 0 could not be told
  // apart from a selected value.
  for (int d : {0, 31, 32, 63, 64}) ASSERT_GT(full[d], 0.0f) << d;
  const struct {
    uint32_t low, high;
    std::vector<int> selected;
  } masks[] = {
      {1u, 0u, {0}},
      {0u, 1u, {32}},
      {0x80000000u, 0x80000000u, {31, 63}},
      {0x80000000u, 0u, {31}},  // the top bit of each word on its own
      {0u, 0x80000000u, {63}},
      {0xFFFFFFFFu, 0xFFFFFFFFu, {}},  // all of 0 ... 63
  };
  for (const auto& m : masks) {
    std::vector<float> all(65, -1);
    g.ComputeGaborPowerJetDimMaskAll(8, 8, 16, 16, picture.data(), all.data(), m.low, m.high);
    for (int d = 0; d < 65; ++d) {
      // An empty selection stands for both words full: dimensions 0 to 63 on and 64 off.
      bool on = m.selected.empty() ? d < 64 : false;
      for (int s : m.selected) on |= s == d;
      EXPECT_EQ(all[d], on ? full[d] : 0.0f) << std::hex << m.low << "/" << m.high << std::dec << " dimension " << d;
    }
  }
}

// The two Malsburg kernel types from their formulas (3.141592 and 6.283184 as
// written), at four elements of each of two frequencies, orientation pi / 4.
TEST(Gabor, MalsburgKernels) {
  const double pi = 3.141592;
  for (int type : {2, 3}) {
    GaborFilter g;
    g.SetKernelType(type);
    Configure(g, 4, {0.25f, 0.5f}, {8, 8});
    for (int f = 0; f < 2; ++f) {
      const double v = f == 0 ? 0.25 : 0.5;
      // Type 2 halves k by a square root of two per frequency (pi/2 for f = 0). Type 3 doubles it,
      // with 2 x 6.283184 / 64 for f = 0.
      const double k = type == 2 ? pi * std::pow(2.0, -(f + 2) / 2.0) : std::ldexp(1.0, f + 1) * 6.283184 * 0.015625;
      const double sigma = pi * v;
      const double constant =
          type == 2 ? std::exp(-sigma * sigma / 2) : k * std::exp(-sigma * sigma / 2) / (sigma * std::sqrt(pi));
      const double theta = pi / 4;
      // Orientation index 1 of the four automatic angles is expected to be pi/4.
      const float* real = g.GetGaborKernel(f, 1, 0);
      const float* imag = g.GetGaborKernel(f, 1, 1);
      ASSERT_NE(real, nullptr);
      // The origin and three off-centre points, including the corner (7, 7), where the Gaussian
      // envelope is smallest.
      for (const auto& ij : {std::pair<int, int>{3, 3}, {1, 5}, {6, 0}, {7, 7}}) {
        const double y = 3 - ij.first, x = 3 - ij.second;  // origin at row 3, column 3
        const double phi = k * (y * std::sin(theta) + x * std::cos(theta));
        const double a = k * k * std::cos(theta) * std::cos(theta) / (sigma * sigma) *
                         std::exp(-k * k * (x * x + y * y) / (2 * sigma * sigma));
        const int at = ij.first * 8 + ij.second;
        // The tolerance grows with the envelope magnitude, so large and tiny elements are both
        // checked at float precision.
        EXPECT_NEAR(real[at], (std::cos(phi) - constant) * a, 2e-6 * (1 + std::fabs(a))) << type << " f " << f << " " << at;
        EXPECT_NEAR(imag[at], (-std::sin(phi) - constant) * a, 2e-6 * (1 + std::fabs(a))) << type << " f " << f << " " << at;
      }
    }
  }
}

TEST(Gabor, FrequencyDomainRefusals) {
  GaborFilter g;
  // A single 8 x 8 kernel grid in the frequency domain, which phase output and float pictures
  // cannot use.
  Configure(g, 2, {0.25f}, {8}, true);
  std::vector<unsigned char> picture(64, 9);
  std::vector<float> out(128, -3.0f);
  testing::internal::CaptureStdout();
  g.GaborPhase(8, 8, picture.data(), out.data(), 0);
  g.ComputeGaborPhaseJet(4, 4, 8, 8, picture.data(), out.data(), 0);
  std::vector<float> fpicture(64, 1.0f);
  g.GaborPowerFloat(8, 8, fpicture.data(), out.data(), 0);
  g.GaborPhaseFloat(8, 8, fpicture.data(), out.data(), 0);
  std::vector<float> phase(128, -3.0f);
  g.GaborPowerPhaseFloat(8, 8, fpicture.data(), out.data(), phase.data(), 0);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("fdomain computation is not supported for phase information !"), std::string::npos);
  EXPECT_NE(said.find("fdomain computation is not supported for float pictures !"), std::string::npos);
  EXPECT_NE(said.find("FDomain not supported for Gabor Jets."), std::string::npos);
  // The refused phase call must not write its phase buffer.
  EXPECT_EQ(phase, std::vector<float>(128, -3.0f));
  // A picture larger than the kernel grid is refused.
  std::vector<unsigned char> big(16 * 16, 9);
  testing::internal::CaptureStderr();
  // A 16 x 16 picture does not fit the 8 x 8 grid, so out keeps its fill value.
  g.GaborPower(16, 16, big.data(), out.data(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::vector<float>(128, -3.0f));
  // Kernels of two sizes share no grid: nothing is computed.
  GaborFilter mixed;
  // Sides 8 and 16 leave no single transform size, so GaborPower writes nothing.
  Configure(mixed, 2, {0.25f, 0.125f}, {8, 16}, true);
  std::vector<float> both(256, -3.0f);
  testing::internal::CaptureStderr();
  mixed.GaborPower(8, 8, picture.data(), both.data(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(both, std::vector<float>(256, -3.0f));
}

// With kernels as large as the picture, the periodic spatial road computes the
// circular convolution that the frequency road computes through the transforms.
TEST(Gabor, SpatialAndFrequencyRoadsAgree) {
  const int n = 32;
  // A fixed seed keeps the random picture, and so the tolerance check, reproducible.
  std::mt19937 rng(3);
  std::vector<unsigned char> picture(n * n);
  for (auto& p : picture) p = static_cast<unsigned char>(rng() % 256);
  // All three kernel types must agree between the two convolution paths.
  for (int type = 1; type <= 3; ++type) {
    GaborFilter spatial, frequency;
    spatial.SetKernelType(type);
    frequency.SetKernelType(type);
    Configure(spatial, 4, {1 / 7.0f, 0.25f}, {n, n});
    Configure(frequency, 4, {1 / 7.0f, 0.25f}, {n, n}, true);
    std::vector<float> a(spatial.GetGaborPowerBufferSize(n, n)), b(a.size());
    std::vector<float> pa(a.size()), pb(a.size());
    spatial.GaborPowerPhase(n, n, picture.data(), a.data(), pa.data(), 2);
    frequency.GaborPowerPhase(n, n, picture.data(), b.data(), pb.data(), 2);
    float largest = 0;
    for (float v : a) largest = std::max(largest, v);
    for (size_t i = 0; i < a.size(); ++i) {
      // The tolerance is relative to the largest spatial response, plus a small floor for values
      // near zero.
      ASSERT_NEAR(a[i], b[i], 1e-4f * largest + 1e-3f) << "type " << type << " at " << i;
    }
  }
  // A 29 x 29 picture sits at row and column (32 - 29) / 2 = 1 of the grid, and its responses are
  // the window there of the responses of the padded grid itself.
  const int w = 29, at = (n - w) / 2;
  std::vector<unsigned char> small(w * w), padded(n * n, 0);
  for (int y = 0; y < w; ++y) {
    // The top-left 29 x 29 of the random picture goes both into small and into a zero grid at
    // offset 1.
    for (int x = 0; x < w; ++x) padded[(y + at) * n + x + at] = small[y * w + x] = picture[y * n + x];
  }
  GaborFilter frequency;
  Configure(frequency, 4, {1 / 7.0f, 0.25f}, {n, n}, true);
  std::vector<float> whole(frequency.GetGaborPowerBufferSize(n, n)), part(frequency.GetGaborPowerBufferSize(w, w));
  frequency.GaborPower(n, n, padded.data(), whole.data(), 0);
  frequency.GaborPower(w, w, small.data(), part.data(), 0);
  for (int d = 0; d < frequency.GetDimOfJet(); ++d) {
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < w; ++x) {
        // Exact equality is expected: the frequency path must place the smaller picture in a zero
        // grid at the same offset and return that window.
        ASSERT_EQ(part[(d * w + y) * w + x], whole[(d * n + y + at) * n + x + at]) << d << " " << x << " " << y;
      }
    }
  }
}

}  // namespace
