/*
 * Tests the integer numeric helpers. The isqrt family is checked against a corrected double root,
 * using edge values, both sides of perfect squares and random words. fft16 is checked bit for bit
 * against a direct 16-point transcription with the same rounded twiddles. The integer matrix
 * routines are checked for indexing, errors, transpose, scaling, multiplication and earth mover's
 * distance. The Haar wavelet is checked with one hand-worked step and exact round trips.
 */
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "pmlib/cbs_numeric.h"
#include "pmlib/similarity_features.h"

namespace {

using SqrtFn = uint32_t (*)(uint32_t);

TEST(IntegerSquareRoot, FloorVariantsAgreeOnEdgesAndRandomValues) {
  // All six take the floor of the root; isqrt1 rounds to the nearest integer and is checked
  // separately below.
  const SqrtFn floors[] = {isqrt, isqrt2, isqrt3, isqrt4, isqrt5, isqrt7};
  // 0xFFFE0001 and 4294836225 are both 65535 squared, so each pair sits on either side of the
  // largest 32-bit square.
  std::vector<uint32_t> values = {0, 1, 2, 3, 4, 15, 16, 17, 255, 256, 65535, 65536, 0xFFFE0000u, 0xFFFE0001u,
                                  4294836224u, 4294836225u, 0xFFFFFFFFu};
  // k runs up to 65512, whose square still fits in 32 bits, so k * k and k * k - 1 test both sides
  // of each square.
  for (uint32_t k = 1; k < 65536; k += 251) {
    values.push_back(k * k - 1);
    values.push_back(k * k);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) values.push_back(rng());
  for (uint32_t n : values) {
    // The double root can be off by one near large squares; the loops correct it in 64 bits, where
    // (expected + 1)^2 up to 2^32 cannot wrap.
    uint64_t expected = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (expected * expected > n) --expected;
    while ((expected + 1) * (expected + 1) <= n) ++expected;
    for (SqrtFn f : floors) ASSERT_EQ(f(n), expected) << n;
    const uint64_t nearest = isqrt1(n);
    // A nearest root r satisfies r^2 - r < n <= r^2 + r; for n = 3, r = 2 gives 2 < 3 <= 6. At n =
    // 0 the left side is 0 < 0, hence the exception.
    ASSERT_TRUE(nearest * nearest - nearest < n || n == 0) << n;
    ASSERT_LE(n, nearest * nearest + nearest) << n;
  }
  // 65536^2 is exactly 2^32, so the largest word must floor to 65535.
  EXPECT_EQ(isqrt(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(isqrt1(3), 2u);
  EXPECT_EQ(isqrt(3), 1u);
}

// The formula as written: 9 x 16 products with the rounded twiddles, each divided
// by 256 toward zero, and the floor root of the 32-bit squared magnitude.
void ReferenceFft16(int x[16]) {
  const double pi = std::acos(-1.0);
  int in[16];
  // The input is copied because x is overwritten bin by bin while every later bin still needs all
  // 16 samples.
  for (int n = 0; n < 16; ++n) in[n] = x[n];
  // Only bins 0 to 8 are computed, and x[9..15] keep their samples, as fft16 does.
  for (int k = 0; k <= 8; ++k) {
    int64_t re = 0, im = 0;
    for (int n = 0; n < 16; ++n) {
      const int j = (k * n) % 16;
      re += std::lround(256.0 * std::cos(2.0 * pi * j / 16.0)) * static_cast<int64_t>(in[n]) / 256;
      im += std::lround(256.0 * std::sin(2.0 * pi * j / 16.0)) * static_cast<int64_t>(in[n]) / 256;
    }
    // Squaring in uint32 wraps modulo 2^32, and a negative value cast to uint32 squares to the
    // same residue as its magnitude, so the sign of re and im does not matter.
    const uint32_t r = static_cast<uint32_t>(re), i = static_cast<uint32_t>(im);
    x[k] = static_cast<int>(isqrt(r * r + i * i));
  }
}

TEST(Fft16, MatchesTheDirectFormulaBitForBit) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 20000; ++trial) {
    int x[16], y[16];
    // Odd trials use unsigned bytes; even trials use signed samples in -2000..2000, which give
    // larger sums.
    const int range = trial % 2 ? 256 : 4001;
    for (int n = 0; n < 16; ++n) x[n] = y[n] = static_cast<int>(rng() % range) - (trial % 2 ? 0 : 2000);
    fft16(x);
    ReferenceFft16(y);
    for (int n = 0; n < 16; ++n) ASSERT_EQ(x[n], y[n]) << trial << " bin " << n;
  }
}

TEST(Fft16, ConstantAndPureTone) {
  int x[16];
  for (int& v : x) v = 100;
  fft16(x);
  // Every bin-0 twiddle is 256, so the sum is 16 * 100.
  EXPECT_EQ(x[0], 1600);
  // For each other bin the twiddle angles come in pairs j and j + 8, whose rounded values are
  // opposite, so a constant input cancels exactly.
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(x[k], 0) << k;
  for (int k = 9; k < 16; ++k) EXPECT_EQ(x[k], 100);
  // A cosine of period 4 puts its energy in bin 4 only (the 0/256 twiddles are exact).
  const int tone[4] = {100, 0, -100, 0};
  for (int n = 0; n < 16; ++n) x[n] = tone[n % 4];
  fft16(x);
  // In bin 4 the cosine twiddles at n % 4 = 0 and 2 are 256 and -256, giving 100 + 100 per period
  // and 800 over four periods; the sine twiddles only meet zero samples.
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(x[k], k == 4 ? 800 : 0) << k;
}

// Holds one matrix for a test's scope. matrix_init runs in the member initialiser before the
// constructor calls matrix_create, and the destructor calls matrix_free and then matrix_kill.
struct Matrix {
  _matrix_s* m = matrix_init();
  Matrix(int w, int h) { matrix_create(m, w, h); }
  ~Matrix() {
    matrix_free(m);
    matrix_kill(m);
  }
};

TEST(IntegerMatrix, CellsTransposeAndErrors) {
  Matrix a(3, 3);
  // get(2, 1) returning 5 shows the layout is row-major with the column first: 1 * 3 + 2.
  for (int i = 0; i < 9; ++i) a.m->cells[i] = i;
  EXPECT_EQ(matrix_get(a.m, 2, 1), 5);
  EXPECT_EQ(matrix_get(a.m, 3, 0), -1);
  EXPECT_EQ(matrix_set(a.m, -1, 0, 4), -1);
  EXPECT_EQ(matrix_sum(a.m), 36);
  EXPECT_EQ(matrix_max(a.m), 8);
  EXPECT_EQ(matrix_min(a.m), 0);
  ASSERT_EQ(matrix_transpose(a.m), 0);
  EXPECT_EQ(matrix_get(a.m, 1, 2), 5);
  matrix_scale(a.m, -128);
  EXPECT_EQ(matrix_get(a.m, 1, 2), -2);  // -640 / 256 truncates toward zero
  Matrix wide(4, 2);
  // Transpose refuses a non-square matrix.
  EXPECT_EQ(matrix_transpose(wide.m), -1);
  Matrix empty(0, 0);
  // With no cells, max and min return their starting extremes.
  EXPECT_EQ(matrix_max(empty.m), INT32_MIN);
  EXPECT_EQ(matrix_min(empty.m), INT32_MAX);
  Matrix product(3, 3), one(3, 3);
  // The zeroed matrix plus a unit diagonal is an identity, so the product must equal a cell for
  // cell.
  matrix_make_0(one.m);
  for (int i = 0; i < 3; ++i) matrix_set(one.m, i, i, 1);
  ASSERT_EQ(matrix_mul(product.m, a.m, one.m), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(product.m->cells[i], a.m->cells[i]);
  Matrix small(2, 2);
  // A 3 x 3 source does not fit into 2 x 2. A 2 x 2 window at (1, 1) fits inside 3 x 3, but at (2,
  // 2) it would run past the edge.
  EXPECT_EQ(matrix_insert(small.m, a.m, 0, 0), -1);
  EXPECT_EQ(matrix_extract(small.m, a.m, 1, 1), 0);
  EXPECT_EQ(small.m->cells[0], matrix_get(a.m, 1, 1));
  EXPECT_EQ(matrix_extract(small.m, a.m, 2, 2), -1);
}

TEST(IntegerMatrix, EarthMoversDistance) {
  Matrix a(8, 1), b(8, 1), c(8, 1), tall(8, 2), z1(8, 1), z2(8, 1);
  matrix_make_0(a.m);
  matrix_make_0(b.m);
  matrix_make_0(z1.m);
  matrix_make_0(z2.m);
  a.m->cells[1] = 10;
  b.m->cells[4] = 10;
  EXPECT_EQ(matrix_emd(a.m, a.m), 0);
  EXPECT_EQ(matrix_emd(a.m, tall.m), -1);
  // 10 units scaled by 256 / 256 move 3 bins.
  EXPECT_EQ(matrix_emd(a.m, b.m), 30);
  // Mass is scaled to the heavier histogram first: 5 units at bin 1 count as 10.
  matrix_make_0(c.m);
  c.m->cells[1] = 5;
  EXPECT_EQ(matrix_emd(c.m, b.m), 30);
  // Two empty histograms are at distance 0, while an empty one against real mass gives -1.
  EXPECT_EQ(matrix_emd(z1.m, z2.m), 0);
  EXPECT_EQ(matrix_emd(z1.m, b.m), -1);
  // The walk goes on while D is at most the remaining mass: {0, 0, 1, 1} against
  // {0, 0, 0, 3} (scale 384 / 256 truncates back to 1s), D = 1; radius 0 matches bin
  // 3 and leaves exactly 1 unit, so radius 1 still moves it: cost 1.
  Matrix d(4, 1), e(4, 1);
  matrix_make_0(d.m);
  matrix_make_0(e.m);
  d.m->cells[2] = 1;
  d.m->cells[3] = 1;
  e.m->cells[3] = 3;
  EXPECT_EQ(matrix_emd(d.m, e.m), 1);
}

// Pairs become scaled sums first and scaled differences after: (1, 3) gives 4 s and -2 s, and the
// unpaired 5 lands in the low half.
TEST(HaarWavelet, StepAndExactInverse) {
  double v[5] = {1, 3, 4, 8, 5};
  Haar::decompositionStep(v, 5, 1);
  // EXPECT_DOUBLE_EQ allows only a few ULPs, so this must be exactly the factor the step applies.
  const double s = 0.707106781;
  EXPECT_DOUBLE_EQ(v[0], 4 * s);
  EXPECT_DOUBLE_EQ(v[1], 12 * s);
  EXPECT_DOUBLE_EQ(v[2], 10 * s);  // odd tail: 2 * 5 * s
  EXPECT_DOUBLE_EQ(v[3], -2 * s);
  EXPECT_DOUBLE_EQ(v[4], -4 * s);
  Haar::reconstructionStep(v, 5, 1);
  const double original[5] = {1, 3, 4, 8, 5};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(v[i], original[i], 1e-12);

  std::mt19937 rng(3);
  // Odd and non-power-of-two sizes exercise the odd-tail path in both rows and columns.
  for (int w : {2, 7, 16}) {
    for (int h : {3, 8, 13}) {
      std::vector<double> data(w * h), copy;
      for (double& d : data) d = rng() % 256;
      copy = data;
      Haar haar;
      haar.setSize(w, h);
      haar.transformOnly(data.data());
      haar.reconstructOnly(data.data());
      for (int i = 0; i < w * h; ++i) ASSERT_NEAR(data[i], copy[i], 1e-9) << w << "x" << h << " at " << i;
    }
  }
  Haar haar;
  haar.setSize(640, 480);
  EXPECT_EQ(haar.levels(), 9);
  EXPECT_EQ(Haar::log_2(1), 0);
  std::vector<double> row = {5, 1, 4, 4, 9, 2, 7};
  const std::vector<double> before = row;
  // The whole-row transform on odd length 7 must also invert to within rounding.
  Haar::decomposition(row.data(), 7);
  Haar::reconstruction(row.data(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(row[i], before[i], 1e-12);
}

}  // namespace
