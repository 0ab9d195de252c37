/*
 * Checks fft1 against hand-worked short lines, and fft2 against a direct DFT in double precision
 * with ifft2 as its inverse. The padded fft2 is checked for where it places a byte picture in its
 * grid, and fftshift and fft2power on small grids. Rejected sizes and a failed allocation must
 * leave the data untouched. The row-then-column 2-D transform must equal fft1 on each line, bit
 * for bit.
 */
#include "calib/fourier.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

using namespace kfacecore_VA::FOURIER;

TEST(Fourier, SmallLinesByHand) {
  float re1[1] = {5}, im1[1] = {-2};
  // A length of 1 is unchanged by either direction.
  fft1(re1, im1, 1, 0, 0);
  fft1(re1, im1, 1, 0, 1);
  EXPECT_EQ(re1[0], 5);
  EXPECT_EQ(im1[0], -2);

  float re2[2] = {1, 0}, im2[2] = {0, 0};
  // An impulse transforms to all ones; the inverse brings back 1 and 0, so it divides by the
  // length.
  fft1(re2, im2, 2, 1, 0);
  EXPECT_FLOAT_EQ(re2[0], 1);
  EXPECT_FLOAT_EQ(re2[1], 1);
  fft1(re2, im2, 2, 1, 1);
  EXPECT_FLOAT_EQ(re2[0], 1);
  EXPECT_NEAR(re2[1], 0, 1e-7);

  float re4[4] = {1, 2, 3, 4}, im4[4] = {0, 0, 0, 0};
  fft1(re4, im4, 4, 2, 0);
  // The forward sign is negative: bin 1 is 1 - 2i - 3 + 4i = -2 + 2i.
  const float want_re[4] = {10, -2, -2, -2}, want_im[4] = {0, 2, 0, -2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(re4[i], want_re[i], 1e-5);
    EXPECT_NEAR(im4[i], want_im[i], 1e-5);
  }
}

TEST(Fourier, BadLengthsLeaveDataUnchanged) {
  float re[6] = {1, 2, 3, 4, 5, 6}, im[6] = {0};
  testing::internal::CaptureStderr();
  // fft1 answers 1 for a length that is not a power of two and for a log2n that does not match it.
  // fft2 and ifft2 answer 0 on rejection and 1 on success.
  EXPECT_EQ(fft1(re, im, 6, 2, 0), 1);
  EXPECT_EQ(fft1(re, im, 4, 31, 0), 1);
  EXPECT_EQ(fft2(6, 1, re, im), 0);
  EXPECT_EQ(ifft2(2, 3, re, im), 0);
  // A width of 0 is rejected too.
  EXPECT_EQ(fft2(0, 1, re, im), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR! in fft1! length should be power of 2!"), std::string::npos);
  // log2n below 0 is refused even for the length 1 that its power would give.
  testing::internal::CaptureStderr();
  fft1(re, im, 1, -1, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR! in fft1! length should be power of 2!"),
            std::string::npos);
  EXPECT_NE(err.find("fft:: Error! fftw(FFT kernel size) should be power of 2!"), std::string::npos);
  EXPECT_NE(err.find("fft:: Error! ifft2::height(FFT kernel size) should be power of 2!"),
            std::string::npos);
  // Sizes below 1: the padded transform refuses an empty picture, power and shift
  // touch nothing (and ask for no scratch memory).
  const unsigned char picture[4] = {1, 2, 3, 4};
  EXPECT_EQ(fft2(0, 2, picture, 2, 2, re, im), 0);
  EXPECT_EQ(fft2(2, 0, picture, 2, 2, re, im), 0);
  float power[6] = {7, 7, 7, 7, 7, 7};
  fft2power(-1, 1, re, im, power);
  fft2power(1, -1, re, im, power);
  for (float v : power) EXPECT_EQ(v, 7.0f);
  testing::internal::CaptureStderr();
  fftshift(-1, 1, re);
  fftshift(1, -1, re, im);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // None of the rejected calls wrote into re: it still holds 1 to 6.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(re[i], i + 1);
  // 0 has no exponent of two and gets -1.
  EXPECT_EQ(computeExponentOfTwo(0), -1);
  EXPECT_EQ(computeExponentOfTwo(1), 0);
  EXPECT_EQ(computeExponentOfTwo(1024), 10);
}

TEST(Fourier, TwoDimensionalMatchesDirectDftAndInverts) {
  const int W = 4, H = 2;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> re(W * H), im(W * H);
  for (auto& v : re) v = u(rng);
  for (auto& v : im) v = u(rng);
  std::vector<float> re0 = re, im0 = im;
  ASSERT_EQ(fft2(W, H, re.data(), im.data()), 1);
  for (int ky = 0; ky < H; ++ky) {
    for (int kx = 0; kx < W; ++kx) {
      // Each output bin sums every input times e to the minus 2 pi i (kx x / W + ky y / H).
      std::complex<double> sum = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          sum += std::complex<double>(re0[y * W + x], im0[y * W + x]) *
                 std::polar(1.0, -2 * M_PI * (double(kx * x) / W + double(ky * y) / H));
      EXPECT_NEAR(re[ky * W + kx], sum.real(), 1e-5);
      EXPECT_NEAR(im[ky * W + kx], sum.imag(), 1e-5);
    }
  }
  // ifft2 includes the division by W x H, so the round trip returns the input.
  ASSERT_EQ(ifft2(W, H, re.data(), im.data()), 1);
  for (int i = 0; i < W * H; ++i) {
    EXPECT_NEAR(re[i], re0[i], 1e-6);
    EXPECT_NEAR(im[i], im0[i], 1e-6);
  }
  {
    // With an allocation made to fail, fft2 returns 0 and names its imaginary-part buffer on
    // stderr.
    platform::ScopedAllocationFailure no_memory(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fft2(W, H, re.data(), im.data()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("FFT fft2()::new imag_buffer"),
              std::string::npos);
  }
  // The failed call left the restored input as it was.
  for (int i = 0; i < W * H; ++i) EXPECT_NEAR(re[i], re0[i], 1e-6);
}

TEST(Fourier, PaddedPictureIsCentred) {
  const unsigned char picture[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // The grids start at 9, so the checks below show that every cell was written, with the padding
  // as zero.
  std::vector<float> re(64, 9.0f), im(64, 9.0f);
  ASSERT_EQ(fft2(3, 3, picture, 8, 8, re.data(), im.data()), 1);
  // Undo the transform: the grid holds ones at columns and rows 2..4 only.
  ASSERT_EQ(ifft2(8, 8, re.data(), im.data()), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float want = (x >= 2 && x <= 4 && y >= 2 && y <= 4) ? 1.0f : 0.0f;
      EXPECT_NEAR(re[y * 8 + x], want, 1e-5) << x << "," << y;
      EXPECT_NEAR(im[y * 8 + x], 0.0f, 1e-5);
    }
  // A 3 x 2 picture in an 8 x 4 grid starts at column (8 - 3) / 2 = 2 and row
  // (4 - 2) / 2 = 1; a picture exactly as large as its grid fills it.
  const struct {
    int w, h, fw, fh, left, top;
  } places[] = {{3, 2, 8, 4, 2, 1}, {2, 3, 4, 8, 1, 2}, {4, 4, 4, 4, 0, 0}};
  const std::vector<unsigned char> ones(16, 1);
  for (const auto& p : places) {
    std::vector<float> gr(static_cast<size_t>(p.fw * p.fh), 9.0f), gi(gr.size(), 9.0f);
    ASSERT_EQ(fft2(p.w, p.h, ones.data(), p.fw, p.fh, gr.data(), gi.data()), 1) << p.w << " x " << p.h;
    ASSERT_EQ(ifft2(p.fw, p.fh, gr.data(), gi.data()), 1);
    for (int y = 0; y < p.fh; ++y)
      for (int x = 0; x < p.fw; ++x) {
        const bool in = x >= p.left && x < p.left + p.w && y >= p.top && y < p.top + p.h;
        EXPECT_NEAR(gr[y * p.fw + x], in ? 1.0f : 0.0f, 1e-5) << p.w << " x " << p.h << " at " << x << "," << y;
      }
  }
  std::vector<float> keep = re;
  testing::internal::CaptureStderr();
  // A picture 9 wide does not fit the 8-wide grid, so fft2 answers 0 and re keeps its values.
  EXPECT_EQ(fft2(9, 3, picture, 8, 8, re.data(), im.data()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(re, keep);
}

TEST(Fourier, ShiftAndPower) {
  std::vector<float> grid(16);
  for (int i = 0; i < 16; ++i) grid[i] = static_cast<float>(i);
  std::vector<float> shifted = grid;
  // The shift swaps opposite quadrants: value 0 at (0,0) moves to (2,2), and 15 at (3,3) moves to
  // (1,1).
  fftshift(4, 4, shifted.data());
  EXPECT_EQ(shifted[2 * 4 + 2], 0.0f);
  EXPECT_EQ(shifted[1 * 4 + 1], 15.0f);
  std::vector<float> im = grid;
  // On even sizes a second shift undoes the first; this overload shifts im alongside.
  fftshift(4, 4, shifted.data(), im.data());
  EXPECT_EQ(shifted, grid);
  float re1 = 3, im1 = 4, out = 0;
  // The power is re squared plus im squared, 9 + 16, not its square root.
  fft2power(1, 1, &re1, &im1, &out);
  EXPECT_EQ(out, 25.0f);
}

}  // namespace

namespace {

// The 2-D transforms run four lines side by side; every line must come out exactly
// as the one-line transform gives it.
TEST(Fourier, GridLinesEqualOneLineTransformsBitForBit) {
  const int W = 16, H = 8;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-10, 10);
  std::vector<float> re(W * H), im(W * H);
  for (auto& v : re) v = u(rng);
  for (auto& v : im) v = u(rng);
  for (int inverse = 0; inverse < 2; ++inverse) {
    std::vector<float> gre = re, gim = im;
    // Both directions are compared: pass 0 runs fft2, and pass 1 runs ifft2 with fft1 in inverse
    // mode.
    ASSERT_EQ(inverse ? ifft2(W, H, gre.data(), gim.data()) : fft2(W, H, gre.data(), gim.data()), 1);
    // The same by hand: rows, then columns, with fft1.
    std::vector<float> hre = re, him = im;
    for (int y = 0; y < H; ++y) fft1(&hre[y * W], &him[y * W], W, 4, inverse);
    std::vector<float> cre(W * H), cim(W * H);
    // Transpose1 lays column x out as H contiguous values at x * H so fft1 can run down it;
    // Transpose2 puts the results back in row order.
    Transpose1(W, H, hre.data(), cre.data());
    Transpose1(W, H, him.data(), cim.data());
    for (int x = 0; x < W; ++x) fft1(&cre[x * H], &cim[x * H], H, 3, inverse);
    Transpose2(W, H, cre.data(), hre.data());
    Transpose2(W, H, cim.data(), him.data());
    // This is exact equality: the batched 2-D code must reproduce fft1's arithmetic for every
    // line.
    EXPECT_EQ(gre, hre);
    EXPECT_EQ(gim, him);
  }
}

}  // namespace
