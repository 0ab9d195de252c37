// The elfe numerics: the stated cases of the FFT object and the toolbox, and the
// guards for sizes and failed allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "activity/service/elfe/fft_util.h"
#include "activity/service/elfe/math_util.h"
#include "platform/alloc.h"

using elfe::ComplexNumber;
using elfe::FFTUtil;
using elfe::MathUtil;

namespace {

TEST(ElfeFft, SizesAndTable) {
  struct Case {
    unsigned asked, n, bits;
  } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 2, 1}, {3, 2, 1}, {100, 64, 6}, {128, 128, 7}, {1025, 1024, 10}};
  for (const Case& c : cases) {
    int err = 5;
    FFTUtil f(c.asked, &err);
    EXPECT_EQ(0, err);
    EXPECT_EQ(c.n, f.size()) << c.asked;
    EXPECT_EQ(c.bits, f.bits()) << c.asked;
    // entry k = e^(-i k pi / (2N)): entry N is -i, entry 2N is -1
    const ComplexNumber* t = f.table();
    ASSERT_NE(nullptr, t);
    EXPECT_DOUBLE_EQ(1.0, t[0].re);
    EXPECT_NEAR(-1.0, t[c.n].im, 1e-7);
    EXPECT_NEAR(-1.0, t[2 * c.n].re, 1e-7);
    EXPECT_NEAR(std::cos(3.0 * M_PI / 2.0 * (3.0 * c.n - 1) / (3.0 * c.n)), t[3 * c.n - 1].re, 1e-6);
  }
}

TEST(ElfeFft, StatedTransforms) {
  const unsigned n = 64;
  FFTUtil f(n, nullptr);
  std::vector<ComplexNumber> d(n, ComplexNumber{0, 0});
  d[0].re = 1;  // impulse: all ones
  f.DoFFT(d.data());
  for (const ComplexNumber& z : d) {
    EXPECT_NEAR(1.0, z.re, 1e-12);
    EXPECT_NEAR(0.0, z.im, 1e-12);
  }
  std::fill(d.begin(), d.end(), ComplexNumber{1, 0});  // constant: N at bin 0
  f.DoFFT(d.data());
  EXPECT_NEAR(n, d[0].re, 1e-9);
  for (unsigned k = 1; k < n; ++k) EXPECT_NEAR(0.0, std::hypot(d[k].re, d[k].im), 1e-9);
  std::vector<ComplexNumber> x(n);
  for (unsigned i = 0; i < n; ++i) x[i] = ComplexNumber{std::sin(i * 0.37), std::cos(i * 1.1)};
  d = x;  // DoIFFT(DoFFT(x)) = N x
  f.DoFFT(d.data());
  f.DoIFFT(d.data());
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_NEAR(n * x[i].re, d[i].re, 5e-5);  // single-precision angles: ~2e-7 relative
    EXPECT_NEAR(n * x[i].im, d[i].im, 5e-5);
  }

  std::vector<float> in(n, 2.5f), p(n);
  ASSERT_EQ(0, f.RealToPerm(in.data(), p.data(), nullptr));
  EXPECT_NEAR(2.5f, p[0], 1e-6f);
  for (unsigned i = 1; i < n; ++i) EXPECT_NEAR(0.0f, p[i], 1e-6f);
  std::vector<ComplexNumber> work(n + 1);
  for (unsigned j = 0; j < n; ++j) in[j] = static_cast<float>(std::cos(2 * M_PI * 3 * j / n));
  ASSERT_EQ(0, f.RealToPerm(in.data(), p.data(), work.data()));
  EXPECT_NEAR(0.5f, p[6], 1e-6f);
  EXPECT_NEAR(0.0f, p[7], 1e-6f);
}

// N < 2 has no room for X_{N/2}; a failed table or scratch transforms nothing.
TEST(ElfeFft, RefusalsLeaveOutputUntouched) {
  float in[2] = {1, 2}, out[2] = {-9, -9};
  for (unsigned asked : {0u, 1u}) {
    FFTUtil f(asked, nullptr);
    EXPECT_EQ(-1, f.RealToPerm(in, out, nullptr));
    EXPECT_EQ(-1, f.PermToReal(in, out, nullptr));
    EXPECT_EQ(-9, out[0]);
    EXPECT_EQ(-9, out[1]);
  }
  int err = 0;
  std::unique_ptr<FFTUtil> broken;
  {
    platform::ScopedAllocationFailure fail(0);
    broken.reset(new FFTUtil(8, &err));
  }
  EXPECT_EQ(-1, err);
  EXPECT_EQ(nullptr, broken->table());
  std::vector<float> x(8, 1.0f), y(8, -9.0f);
  std::vector<ComplexNumber> c(64, ComplexNumber{3, 4});
  EXPECT_EQ(-1, broken->RealToPerm(x.data(), y.data(), nullptr));
  EXPECT_EQ(-1, broken->PermToReal(x.data(), y.data(), nullptr));
  EXPECT_EQ(-1, broken->Do2DFFT(c.data()));
  EXPECT_EQ(-1, broken->Do2DIFFT_R(c.data()));
  broken->DoFFT(c.data());
  broken->DoIFFT(c.data());
  EXPECT_EQ(-9.0f, y[0]);
  EXPECT_EQ(3.0, c[0].re);
  FFTUtil f(8, nullptr);
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(-1, f.RealToPerm(x.data(), y.data(), nullptr));
    EXPECT_TRUE(fail.Triggered());
  }
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(-1, f.Do2DFFT(c.data()));
  }
  EXPECT_EQ(-9.0f, y[0]);
}

TEST(ElfeMath, StatedCases) {
  const float x3[] = {1, 2, 3}, w112[] = {1, 1, 2}, w0[] = {0, 0, 0};
  EXPECT_DOUBLE_EQ(2.0, MathUtil::Average(x3, 3, nullptr));
  EXPECT_DOUBLE_EQ(2.25, MathUtil::Average(x3, 3, w112));
  EXPECT_DOUBLE_EQ(0.0, MathUtil::Average(x3, 3, w0));
  EXPECT_DOUBLE_EQ(1.0, MathUtil::Average(x3, 1, nullptr));
  EXPECT_DOUBLE_EQ(1.5, MathUtil::Average(x3, 2, nullptr));  // n = 2 is divided too
  EXPECT_DOUBLE_EQ(5.0 / 3.0, MathUtil::Average(x3, 2, &w112[1]));
  EXPECT_DOUBLE_EQ(2.0, MathUtil::Average(x3, 1, &w112[2]));
  const float e[] = {1, 0, 1};
  EXPECT_NEAR(std::log(2.0), MathUtil::Entropy(e, 3, 0.5f), 1e-6);
  // Values <= 0 are counted in z; a negative one still adds -p ln((1 - alpha) / z).
  const float neg[] = {2, -1, 0, 2};
  EXPECT_NEAR(std::log(2.0) * 0.75, MathUtil::Entropy(neg, 4, 0.5f), 1e-6);
  const float c1[] = {4, 4, 4}, c2[] = {-1, -1, -1}, v[] = {1, 5, 2};
  EXPECT_EQ(1.0f, MathUtil::Pearson(c1, c2, 3, nullptr));
  EXPECT_EQ(0.0f, MathUtil::Pearson(c1, v, 3, nullptr));
  const float pa[] = {3, 8, 9}, pb[] = {-1000, -2000, 5}, pall[] = {-1000, -1001, -5000};
  EXPECT_EQ(1.0f, MathUtil::PearsonWithoutEmptyValues(pa, pb, 3));
  EXPECT_EQ(0.0f, MathUtil::PearsonWithoutEmptyValues(pa, pall, 3));
  {
    platform::ScopedAllocationFailure fail(0);
    const float pc[] = {1, 2, 4};
    EXPECT_EQ(0.0f, MathUtil::PearsonWithoutEmptyValues(pa, pc, 3));
  }
  unsigned i = 9;
  const float m[] = {3, 7, 7};
  EXPECT_EQ(7.0f, MathUtil::Max(m, 1, 3, i));
  EXPECT_EQ(1u, i);
  EXPECT_EQ(3.0f, MathUtil::Min(m, 1, 3, i));
  EXPECT_EQ(0u, i);
  // Equal smallest values: the first occurrence, also through a stride.
  const float lows[] = {7, 9, 3, 9, 3, 9};
  EXPECT_EQ(3.0f, MathUtil::Min(lows, 1, 6, i));
  EXPECT_EQ(2u, i);
  EXPECT_EQ(3.0f, MathUtil::Min(lows, 2, 3, i));
  EXPECT_EQ(1u, i);
  float a0[] = {0, 0}, b34[] = {3, 4};
  EXPECT_EQ(25.0f, MathUtil::EuclidDistance(a0, b34, 2));
  EXPECT_EQ(-3.0, MathUtil::Kurtosis(m, 1, 0, 0.0, 1.0));
  // Counts are strict: an element equal to the threshold is neither greater nor smaller.
  EXPECT_EQ(2u, MathUtil::CountGreater(m, 1, 3, 3.0f));
  EXPECT_EQ(0u, MathUtil::CountGreater(m, 1, 3, 7.0f));
  EXPECT_EQ(0u, MathUtil::CountSmaller(m, 1, 3, 3.0f));
  EXPECT_EQ(1u, MathUtil::CountSmaller(m, 1, 3, 7.0f));
  // One value: the unbiased variance is the plain sum, not divided by 0.
  EXPECT_EQ(4.0, MathUtil::UnbiasedVariance(m, 1, 1, 1.0));
  // Weights summing to 0 leave the weighted sum undivided: 1 x 1 - 1 x 4 + 0 x 9.
  const float z3[] = {0, 0, 0}, w1m1[] = {1, -1, 0};
  EXPECT_EQ(-3.0f, MathUtil::MeanSquareError(x3, z3, 3, w1m1));
  // A spread of 0 scales by 1: the cubes of 1, 2 and 3 about a mean of 0 average 12.
  EXPECT_EQ(12.0, MathUtil::Skewness(x3, 1, 3, 0.0, 0.0));
  EXPECT_EQ(0.5, MathUtil::CumulativeDistribution(0.0));
  EXPECT_NEAR(0.975, MathUtil::CumulativeDistribution(1.96), 1e-4);
  EXPECT_EQ(0.0, MathUtil::CumulativeDistribution(-13.0));
  EXPECT_EQ(1.0, MathUtil::CumulativeDistribution(13.0));
  // z = 2 (y = 1) takes the tail polynomial, whose value there differs from the inner one
  // (0.97724986822) in the ninth place.
  EXPECT_NEAR(0.9772498671905, MathUtil::CumulativeDistribution(2.0), 1e-12);
  EXPECT_NEAR(0.0227501328095, MathUtil::CumulativeDistribution(-2.0), 1e-12);
  for (double z : {6.5, 9.0, 12.0}) {  // beyond the tail polynomial's range
    EXPECT_EQ(1.0, MathUtil::CumulativeDistribution(z));
    EXPECT_EQ(0.0, MathUtil::CumulativeDistribution(-z));
  }
  EXPECT_NEAR(1.0f, MathUtil::IntegralDistribution(0, 1, 0, 1, 3, 10), 1e-6f);
  for (int steps : {-4, 0, 1}) EXPECT_EQ(0.0f, MathUtil::IntegralDistribution(0, 1, 0, 1, 3, steps));
  // ValueToProbability falls back to 0.5 for non-numbers, infinities and bad spreads
  EXPECT_EQ(0.5f, MathUtil::ValueToProbability(NAN, 0, 1, 1, 1));
  EXPECT_EQ(0.5f, MathUtil::ValueToProbability(INFINITY, 0, 1, 1, 1));
  EXPECT_EQ(0.5f, MathUtil::ValueToProbability(0.3f, 0, 0, 1, 1));
  EXPECT_EQ(0.5f, MathUtil::ValueToProbability(0.3f, 0, 1, 1, 0));
  EXPECT_EQ(0.5f, MathUtil::ValueToProbability(1e6f, 0, 1, 1, 1));  // both kernels vanish
  EXPECT_NEAR(1.0 / (1.0 + std::exp(-0.5)), MathUtil::ValueToProbability(0.0f, 0, 1, 1, 1), 1e-6);
  EXPECT_EQ(0.5f, MathUtil::ValueToProbability_LS(0.5f, 0, 0, 0, 0));
  EXPECT_NEAR(1.0f / (std::exp(-85.0f) + 1.0f), MathUtil::ValueToProbability_LS(1e9f, 0, 0, 0, 0), 1e-7);
}

TEST(ElfeMath, LinearAlgebraCasesAndGuards) {
  double r0[] = {0, 1}, r1[] = {1, 0};
  double* a[] = {r0, r1};
  int perm[2];
  EXPECT_EQ(-1.0, MathUtil::DecomposeLU(2, a, perm));
  EXPECT_EQ(1, perm[0]);
  EXPECT_EQ(0, perm[1]);
  double z0[] = {1, 2}, z1[] = {0, 0};
  double* z[] = {z0, z1};
  EXPECT_EQ(0.0, MathUtil::DecomposeLU(2, z, perm));
  // A pivot of exactly 1e-30 does not stop the elimination: the second pivot is 3 - 1 = 2.
  double q0[] = {1e-30, 1}, q1[] = {1e-30, 3};
  double* q[] = {q0, q1};
  EXPECT_EQ(1e-30 * 2.0, MathUtil::DecomposeLU(2, q, perm));
  EXPECT_EQ(1.0, q1[0]);
  EXPECT_EQ(2.0, q1[1]);
  double d0[] = {2, 0}, d1[] = {0, 4}, i0[] = {-1, -1}, i1[] = {-1, -1};
  double* dm[] = {d0, d1};
  double* im[] = {i0, i1};
  EXPECT_EQ(8.0f, MathUtil::InverseMatrix(2, dm, im));
  EXPECT_EQ(0.5, i0[0]);
  EXPECT_EQ(0.0, i0[1]);
  EXPECT_EQ(0.0, i1[0]);
  EXPECT_EQ(0.25, i1[1]);
  // A determinant of exactly 1e-30 counts as singular and leaves the inverse alone; twice that is inverted.
  for (const double v : {1e-30, 2e-30}) {
    double s0[] = {v}, t0[] = {-1};
    double* sm[] = {s0};
    double* tm[] = {t0};
    EXPECT_EQ(static_cast<float>(v), MathUtil::InverseMatrix(1, sm, tm)) << v;
    EXPECT_EQ(v == 1e-30 ? -1.0 : 1.0 / v, t0[0]) << v;
  }
  {  // a failed scratch gives the empty result and leaves the inverse alone
    double e0[] = {2, 0}, e1[] = {0, 4}, o0[] = {-1, -1}, o1[] = {-1, -1};
    double* em[] = {e0, e1};
    double* om[] = {o0, o1};
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(0.0f, MathUtil::InverseMatrix(2, em, om));
    EXPECT_EQ(-1.0, o0[0]);
  }
  double coef[3] = {-5, -5, -5};
  const double one[] = {4.0, 7.5};  // n = 1: coef[0] = data[1]
  MathUtil::LinearRegression(one, 1, coef);
  EXPECT_EQ(7.5, coef[0]);
  coef[0] = -5;
  MathUtil::LinearRegression(one, 0, coef);  // nothing to read: nothing written
  MathUtil::LinearRegression(one, -3, coef);
  EXPECT_EQ(-5.0, coef[0]);
  const double reg[] = {2, 3, 6, 0, 1, 5};  // var 2, cov 6 (slope 3), means 1 and 5
  {
    platform::ScopedAllocationFailure fail(0);
    MathUtil::LinearRegression(reg, 2, coef);
    EXPECT_EQ(-5.0, coef[0]);
  }
  MathUtil::LinearRegression(reg, 2, coef);
  EXPECT_DOUBLE_EQ(3.0, coef[1]);
  EXPECT_DOUBLE_EQ(2.0, coef[0]);
}

TEST(ElfeMath, GaussianRandomNeverTakesLogOfZero) {
  srand48(39);
  double s = 0.0, s2 = 0.0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const float v = MathUtil::SimpleGaussianRand(3.0f, 2.0f);
    ASSERT_TRUE(std::isfinite(v));
    s += v, s2 += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(3.0, s / n, 0.1);
  EXPECT_NEAR(4.0, s2 / n - (s / n) * (s / n), 0.2);
  const float g = MathUtil::SimpleGaussianRand();
  EXPECT_TRUE(g >= -6.0f && g <= 6.0f);
}

TEST(ElfeMath, HarrisCornerResponse) {
  // A bright square on black: the response peaks at its corner and vanishes on flat ground.
  const int w = 12, h = 12, r = 1;
  std::vector<float> img(w * h, 0.0f), ix(w * h), iy(w * h), ixy(w * h);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) img[y * w + x] = 1.0f;
  int mask[] = {1, 1, 1, 1};
  MathUtil::HarrisOperator(img.data(), ix.data(), iy.data(), ixy.data(), mask, r, 0.04f, w, h);
  EXPECT_EQ(0.0f, img[1 * w + 1]);
  float best = -1e9f;
  int bx = -1, by = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (img[y * w + x] > best) best = img[y * w + x], bx = x, by = y;
  EXPECT_GT(best, 0.0f);
  EXPECT_NEAR(4, bx, 1);
  EXPECT_NEAR(4, by, 1);
  // Along an edge (far from the corner) the response is negative: an edge, not a corner.
  EXPECT_LT(img[8 * w + 4], 0.0f);
}

}  // namespace
