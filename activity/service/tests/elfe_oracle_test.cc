// The elfe numerics against numpy and scipy (elfe_oracle.py): the test writes inputs
// and our results, the script recomputes them independently and compares.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "activity/service/elfe/fft_util.h"
#include "activity/service/elfe/math_util.h"
#include "activity/service/tests/oracle_dump.h"

using elfe::ComplexNumber;
using elfe::FFTUtil;
using elfe::MathUtil;

namespace {

// Every call draws from the one shared generator. Adding or reordering a call shifts every input
// drawn after it.
std::vector<float> randomFloats(std::mt19937& rng, size_t n, float lo, float hi) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Interleaves re and im per element, so n complex values are dumped as 2n reals.
std::vector<double> flatten(const std::vector<ComplexNumber>& c) {
  std::vector<double> v;
  for (const ComplexNumber& z : c) v.push_back(z.re), v.push_back(z.im);
  return v;
}

// Perm layout against rfft / N, the complex transform against fft, for every power of
// two from 2 to 1024; the square 2-D forms against fft2 / N.
TEST(ElfeOracle, FftMatchesNumpy) {
  std::mt19937 rng(39);
  // Collects named arrays for the script that check runs at the end.
  OracleDump d("elfe_fft.txt");
  for (unsigned n = 2; n <= 1024; n *= 2) {
    // Starts nonzero so the assertion shows the constructor really writes 0.
    int err = 1;
    FFTUtil f(n, &err);
    ASSERT_EQ(0, err);
    const std::vector<float> x = randomFloats(rng, n, -3.0f, 3.0f);
    std::vector<float> perm(n), back(n);
    ASSERT_EQ(0, f.RealToPerm(x.data(), perm.data(), nullptr));
    // The round trip must give back x, so PermToReal undoes the 1/N scaling of RealToPerm.
    ASSERT_EQ(0, f.PermToReal(perm.data(), back.data(), nullptr));
    for (unsigned i = 0; i < n; ++i) ASSERT_NEAR(x[i], back[i], 1e-5f) << n << " " << i;
    d.put("perm_in", x);
    d.put("perm_out", perm);
    std::vector<ComplexNumber> c(n);
    const std::vector<float> im = randomFloats(rng, n, -1.0f, 1.0f);
    for (unsigned i = 0; i < n; ++i) c[i] = ComplexNumber{x[i], im[i]};
    d.put("cplx_in", flatten(c));
    f.DoFFT(c.data());
    d.put("cplx_out", flatten(c));
  }
  // Includes n = 1, a single-element 2-D transform.
  for (unsigned n : {1u, 2u, 4u, 8u, 16u, 32u}) {
    FFTUtil f(n, nullptr);
    std::vector<ComplexNumber> a(n * n), r(n * n);
    const std::vector<float> v = randomFloats(rng, 2 * n * n, -2.0f, 2.0f);
    // a takes consecutive pairs as complex values; r keeps the same real parts with zero imaginary
    // parts.
    for (unsigned i = 0; i < n * n; ++i) a[i] = ComplexNumber{v[2 * i], v[2 * i + 1]}, r[i] = ComplexNumber{v[2 * i], 0.0};
    d.put("fft2_in", flatten(a));
    // Do2DIFFT after Do2DFFT must restore a within 1e-6, so the 2-D pair round-trips without an
    // extra factor.
    std::vector<ComplexNumber> a0 = a;
    ASSERT_EQ(0, f.Do2DFFT(a.data()));
    d.put("fft2_out", flatten(a));
    ASSERT_EQ(0, f.Do2DIFFT(a.data()));
    for (unsigned i = 0; i < n * n; ++i) {
      ASSERT_NEAR(a0[i].re, a[i].re, 1e-6);
      ASSERT_NEAR(a0[i].im, a[i].im, 1e-6);
    }
    std::vector<ComplexNumber> r0 = r;
    // The dumped input is r0, with zero imaginary parts, so any effect of 12345 on the output
    // would show up as a mismatch.
    for (ComplexNumber& z : r) z.im = 12345.0;  // ignored by the real form
    ASSERT_EQ(0, f.Do2DFFT_R(r.data()));
    d.put("fft2r_in", flatten(r0));
    d.put("fft2r_out", flatten(r));
    ASSERT_EQ(0, f.Do2DIFFT_R(r.data()));
    for (unsigned i = 0; i < n * n; ++i) {
      ASSERT_NEAR(r0[i].re, r[i].re, 1e-6) << n << " " << i;
      // The inverse real form leaves the imaginary parts at zero.
      ASSERT_NEAR(0.0, r[i].im, 1e-12);
    }
  }
  EXPECT_EQ(0, d.check("activity/service/tests/elfe_oracle.py fft"));
}

// Moments, weighted forms, correlations, entropy, kernels, the normal distribution,
// Anderson-Darling, LU, inverse, regression and views.
TEST(ElfeOracle, MathUtilMatchesNumpyAndScipy) {
  std::mt19937 rng(3900);
  OracleDump d("elfe_math.txt");
  for (int round = 0; round < 6; ++round) {
    // The sizes are 5, 22, 39, 56, 73 and 90, covering both odd and even n.
    const unsigned n = 5 + 17 * round;
    const std::vector<float> a = randomFloats(rng, n, -4.0f, 6.0f);
    std::vector<float> b = randomFloats(rng, n, -2.0f, 2.0f);
    // Mixing in half of a makes b correlated with a, so covariance and correlation are clearly
    // nonzero.
    for (unsigned i = 0; i < n; ++i) b[i] += 0.5f * a[i];
    const std::vector<float> w = randomFloats(rng, n, 0.0f, 2.0f);
    d.put("a", a);
    d.put("b", b);
    d.put("w", w);
    // The stride form takes (data, stride, count); the two-argument-plus-pointer form takes (data,
    // count, weights), here with no weights.
    const double ma = MathUtil::Average(a.data(), 1, n), mb = MathUtil::Average(b.data(), n, nullptr);
    const double sd = MathUtil::StdDev(a.data(), 1, n, ma);
    // Strided forms over every other element.
    const unsigned h = n / 2;
    // The script receives only this flat list and identifies results by position. Inserting or
    // reordering an entry changes what every later position means.
    const std::vector<double> r = {
        ma,
        mb,
        MathUtil::Average(a.data(), n, w.data()),
        MathUtil::Variance(a.data(), 1, n, ma, nullptr),
        MathUtil::Variance(a.data(), 1, n, ma, w.data()),
        MathUtil::Variance(a.data(), n, ma, w.data()),
        MathUtil::UnbiasedVariance(a.data(), 1, n, ma),
        sd,
        MathUtil::PopulationStdDev(a.data(), 1, n, ma),
        MathUtil::CoVariance(a.data(), b.data(), n, ma, mb, nullptr),
        MathUtil::CoVariance(a.data(), b.data(), n, ma, mb, w.data()),
        MathUtil::Correlation(a.data(), b.data(), n, w.data()),
        MathUtil::Pearson(a.data(), b.data(), n, nullptr),
        MathUtil::Pearson(a.data(), b.data(), n, w.data()),
        MathUtil::Skewness(a.data(), 1, n, ma, sd),
        MathUtil::Kurtosis(a.data(), 1, n, ma, sd),
        MathUtil::RootMeanSquare(a.data(), 1, n),
        MathUtil::AbsAverage(a.data(), 1, n),
        MathUtil::MeanSquareError(a.data(), b.data(), n, w.data()),
        MathUtil::Entropy(a.data(), n, 0.7f),
        MathUtil::Kernel_Gaussian(a.data(), b.data(), n, 0.01f),
        MathUtil::Kernel_Gaussian(a.data(), b.data(), n, 3.0f, 5.0f),
        MathUtil::Kernel_Sigmoid(a.data(), b.data(), n, 0.01f, 0.3f),
        MathUtil::Kernel_Polynomial(a.data(), b.data(), n, 2.0f),
        MathUtil::EuclidDistance(const_cast<float*>(a.data()), b.data(), n),
        MathUtil::Average(a.data(), 2, h),
        MathUtil::Sum(a.data(), 2, h),
        MathUtil::AndersonDarlingTest(a.data(), n),
        MathUtil::ContributionRatio(a.data(), b.data(), n, 1.5f),
    };
    d.put("stats", r);
  }
  // The normal distribution over a grid.
  std::vector<double> z, phi;
  // The step of 0.0625 is exact in binary, so the grid hits 14 without drift and has 449 points.
  for (double v = -14.0; v <= 14.0; v += 0.0625) z.push_back(v), phi.push_back(MathUtil::CumulativeDistribution(v));
  d.put("z", z);
  d.put("phi", phi);
  // LU, inverse and regression on random systems.
  for (int n : {1, 2, 3, 5, 8}) {
    // inv is prefilled with -7, so an entry the inverse never writes stands out in the dump.
    std::vector<double> m(n * n), lu(n * n), inv(n * n, -7.0);
    std::normal_distribution<double> g(0.0, 1.0);
    for (double& v : m) v = g(rng);
    lu = m;
    std::vector<double*> rows(n), irows(n);
    for (int i = 0; i < n; ++i) rows[i] = &lu[i * n], irows[i] = &inv[i * n];
    std::vector<int> perm(n);
    // DecomposeLU rewrites the rows it is given, so it gets its own copy m2. m stays the untouched
    // input for the dump.
    std::vector<double> m2 = m;
    std::vector<double*> rows2(n);
    for (int i = 0; i < n; ++i) rows2[i] = &m2[i * n];
    const double det = MathUtil::DecomposeLU(n, rows2.data(), perm.data());
    const float fdet = MathUtil::InverseMatrix(n, rows.data(), irows.data());
    // InverseMatrix returns the determinant as a float, which must match DecomposeLU's double once
    // rounded.
    EXPECT_FLOAT_EQ(static_cast<float>(det), fdet);
    d.put("mat", m);
    d.put("det", det);
    d.put("inv", inv);
  }
  // Regression: covariance matrix of m regressors, their covariances with the response
  // and the means, against lstsq on the samples.
  for (int m : {1, 2, 4}) {
    const int rowsN = 200, n = m + 1;
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> X(rowsN * m), y(rowsN);
    for (int r = 0; r < rowsN; ++r) {
      double t = 0.7;
      // Regressor k is centred on k. The response is 0.7 plus (k + 1) x 0.5 times each regressor
      // plus small noise, so the true slopes are 0.5, 1.0, 1.5 and 2.0.
      for (int k = 0; k < m; ++k) X[r * m + k] = g(rng) + k, t += (k + 1) * 0.5 * X[r * m + k];
      y[r] = t + 0.1 * g(rng);
    }
    std::vector<double> mean(n, 0.0);
    for (int r = 0; r < rowsN; ++r) {
      for (int k = 0; k < m; ++k) mean[k] += X[r * m + k] / rowsN;
      mean[m] += y[r] / rowsN;
    }
    // The layout is (n + 1) rows of n. Rows 0..m-1 hold the regressor covariances in columns
    // 0..m-1. Row m holds each regressor's covariance with y, and row n holds the means. Column m
    // of the first m + 1 rows stays 0. For m = 1 this gives {var x, 0, cov xy, 0, mean x, mean y}.
    std::vector<double> data((n + 1) * n, 0.0);
    auto col = [&](int r, int k) { return k < m ? X[r * m + k] : y[r]; };
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        // Dividing by rowsN below makes these population covariances.
        for (int r = 0; r < rowsN; ++r) s += (col(r, i) - mean[i]) * (col(r, j) - mean[j]);
        // rows 0..m-1: A (columns 0..m-1); row m: b (A's last column holds cov with y)
        if (j < m) data[i * n + j] = s / rowsN;
        else data[m * n + i] = s / rowsN;
      }
    for (int k = 0; k < n; ++k) data[n * n + k] = mean[k];
    // coef is prefilled with -9, so any coefficient the regression leaves unwritten is visible in
    // the dump.
    std::vector<double> coef(n, -9.0);
    MathUtil::LinearRegression(data.data(), n, coef.data());
    d.put("reg_x", X);
    d.put("reg_y", y);
    d.put("reg_coef", coef);
  }
  // A view over a 3 x 4 block of a 5 x 6 array, columns fastest.
  std::vector<float> grid = randomFloats(rng, 30, -1.0f, 1.0f);
  elfe::FVectorBufferAccess<float> v;
  // Row-major 5 x 6: index 7 is row 1, column 1. last is index 22, row 3, column 4, the block's
  // final element.
  v.first = &grid[7];
  v.last = &grid[7 + 2 * 6 + 3];
  // count is 12, equal to extent[0] times extent[1].
  v.count = 12;
  v.dims = 2;
  v.stride[0] = 1, v.extent[0] = 4;
  v.stride[1] = 6, v.extent[1] = 3;
  const double vm = MathUtil::Average(v);
  float vmax, vmin;
  // MaxMin reports through its reference arguments.
  MathUtil::MaxMin(v, vmax, vmin);
  const double vsd = MathUtil::StdDev(v, vm);
  const std::vector<double> vr = {vm, MathUtil::Sum(v), MathUtil::RootMeanSquare(v), MathUtil::AbsAverage(v),
                                  MathUtil::Variance(v, vm, nullptr), MathUtil::UnbiasedVariance(v, vm), vsd,
                                  MathUtil::Skewness(v, vm, vsd), MathUtil::Kurtosis(v, vm, vsd), vmax, vmin};
  d.put("grid", grid);
  d.put("view", vr);
  // The "math" argument selects the script's checks for this dump.
  EXPECT_EQ(0, d.check("activity/service/tests/elfe_oracle.py math"));
}

}  // namespace
