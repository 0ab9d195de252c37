/*
 * Checks amAutoCorr and amFFT on inputs whose results can be worked out by hand: a constant block,
 * an impulse, a unit DC bin, a forward-then-inverse round trip, and the size check in alloc. Each
 * object is allocated to the block length before it is used, and alloc returns 1 on success and 0
 * on refusal.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "activity/aml/am_fft.h"

namespace aml {
namespace {

TEST(AmAutoCorr, ConstantBlockGivesTriangle) {
  amAutoCorr<float> ac;
  ASSERT_EQ(ac.alloc(256), 1);
  amVector<float> x, r;
  ASSERT_EQ(x.alloc(256), 1);
  ASSERT_EQ(r.alloc(256), 1);
  x.fill(0.f);
  const float c = 1.5f;
  for (int n = 0; n < 48; ++n) x[n] = c;
  ac.calc(x, r);
  // Lag 0 sums 48 products of c·c, and the result is divided by the block length: 48·c²/256 =
  // 0.1875·c². In general lag k overlaps 48 − k samples, so r[k] = (48 − k)·c²/256. From lag 48
  // there is no overlap, and the checks stop at lag 208.
  EXPECT_NEAR(r[0], 0.1875f * c * c, 1e-5f);
  for (int k = 0; k < 48; ++k) EXPECT_NEAR(r[k], (48 - k) * c * c / 256.f, 1e-5f) << k;
  for (int k = 48; k <= 208; ++k) EXPECT_NEAR(r[k], 0.f, 1e-5f) << k;
}

TEST(AmAutoCorr, ImpulseGivesDelta) {
  amAutoCorr<float> ac;
  ASSERT_EQ(ac.alloc(256), 1);
  amVector<float> x, r;
  ASSERT_EQ(x.alloc(256), 1);
  ASSERT_EQ(r.alloc(256), 1);
  x.fill(0.f);
  x[0] = 1.f;
  ac.calc(x, r);
  // An impulse gives 1 at lag 0 before scaling, so r[0] = 1/256. This confirms the 1/N factor on
  // its own.
  EXPECT_FLOAT_EQ(r[0], 1.f / 256.f);
  for (int k = 1; k < 256; ++k) EXPECT_NEAR(r[k], 0.f, 1e-9f);
}

TEST(AmFft, InverseOfUnitDcIsFlat) {
  amFFT<float> fft;
  ASSERT_EQ(fft.alloc(64), 1);
  amVector<float> re, im, outRe, outIm;
  ASSERT_TRUE(re.alloc(64) && im.alloc(64) && outRe.alloc(64) && outIm.alloc(64));
  re.fill(0.f);
  im.fill(0.f);
  re[0] = 1.f;
  fft.bwd(re, im, outRe, outIm);
  for (int k = 0; k < 64; ++k) {
    // A unit DC bin inverts to N equal samples of 1/N, so bwd applies the 1/64 factor. Together
    // with fwd, which leaves the scale unchanged, this brings the round trip back to the input.
    EXPECT_FLOAT_EQ(outRe[k], 1.f / 64.f);
    EXPECT_EQ(outIm[k], 0.f);
  }
}

TEST(AmFft, ForwardThenInverseRoundTrips) {
  amFFT<float> fft;
  ASSERT_EQ(fft.alloc(256), 1);
  amVector<float> re, im, outRe, outIm, x;
  ASSERT_TRUE(re.alloc(256) && im.alloc(256) && outRe.alloc(256) && outIm.alloc(256));
  for (int k = 0; k < 256; ++k) {
    re[k] = std::sin(0.37f * k) + 0.1f * (k % 7);
    im[k] = std::cos(0.11f * k);
  }
  ASSERT_EQ(x.alloc(256), 1);
  // fwd overwrites re and im in place through their raw pointers, so the input is copied first for
  // the comparison. bwd writes into separate output vectors.
  for (int k = 0; k < 256; ++k) x[k] = re[k];
  amVector<float> im0;
  ASSERT_EQ(im0.alloc(256), 1);
  for (int k = 0; k < 256; ++k) im0[k] = im[k];
  fft.fwd(re.data(), im.data());
  fft.bwd(re, im, outRe, outIm);
  for (int k = 0; k < 256; ++k) {
    EXPECT_NEAR(outRe[k], x[k], 2e-5f);
    EXPECT_NEAR(outIm[k], im0[k], 2e-5f);
  }
}

TEST(AmFft, RefusesSizesThatAreNotPowersOfTwo) {
  amFFT<float> fft;
  // Zero, one and 48 are refused. Two is the smallest size accepted.
  EXPECT_EQ(fft.alloc(0), 0);
  EXPECT_EQ(fft.alloc(1), 0);
  EXPECT_EQ(fft.alloc(48), 0);
  EXPECT_EQ(fft.alloc(2), 1);
}

}  // namespace
}  // namespace aml
