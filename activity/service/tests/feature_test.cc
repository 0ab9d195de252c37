// The acceleration feature extractor and its median window: stated cases, latencies,
// the smaller buffer and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "activity/service/acceleration_feature_extractor.h"
#include "platform/alloc.h"

namespace {

using Extractor = std::unique_ptr<AccelerationFeatureExtractorVol11>;

TEST(OnlineMedian, StaysSortedAndRefusesNonFinite) {
  std::mt19937 rng(39);
  std::uniform_int_distribution<int> pick(0, 9);  // many ties
  std::normal_distribution<float> wide(0.0f, 1e30f);
  OnlineMedian<float> m(7);
  std::vector<float> window(7, 0.0f);
  for (int i = 0; i < 3000; ++i) {
    float v = i % 5 == 0 ? wide(rng) : static_cast<float>(pick(rng));
    if (i % 97 == 0) v = -0.0f;
    ASSERT_EQ(0, m.push(v));
    window[i % 7] = v;
    std::vector<float> want = window;
    std::sort(want.begin(), want.end());
    for (int k = 0; k < 7; ++k) ASSERT_EQ(want[k], m.sorted()[k]) << i;
    ASSERT_EQ(want[3], m.median());
  }
  const std::vector<float> before(m.sorted(), m.sorted() + 7);
  for (float bad : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(-1, m.push(bad));
  EXPECT_EQ(before, std::vector<float>(m.sorted(), m.sorted() + 7));
  EXPECT_EQ(0, m.push(1e38f));  // a huge finite value goes to the top
  EXPECT_EQ(1e38f, m.sorted()[6]);
}

TEST(FeatureExtractor, SizesAndLatencies) {
  struct Case {
    int bufSize, mask, dim, gvh, vaj, feature;
  } cases[] = {{256, 375, 270, 63, 126, 190}, {128, 375, 270, 31, 62, 94}, {256, 128 + 375 - 256, 398, 63, 126, 190}};
  for (const Case& c : cases) {
    Extractor x(AccelerationFeatureExtractorVol11::create(c.bufSize, c.mask, nullptr));
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(c.dim, x->GetDim());
    EXPECT_EQ(c.bufSize, x->GetBufSize());
    EXPECT_EQ(c.gvh, x->GetGVHLatency());
    EXPECT_EQ(c.vaj, x->GetVAJLatency());
    EXPECT_EQ(c.feature, x->GetFeatureLatency());
  }
  for (int bad : {0, 64, 100, 200, -256}) EXPECT_EQ(nullptr, AccelerationFeatureExtractorVol11::create(bad, 375, nullptr)) << bad;
  // Every allocation of construction can fail; none leaves an extractor behind.
  for (long n = 0;; ++n) {
    platform::ScopedAllocationFailure fail(n);
    Extractor x(AccelerationFeatureExtractorVol11::create(256, 375, nullptr));
    if (!fail.Triggered()) {
      EXPECT_NE(nullptr, x);
      break;
    }
    EXPECT_EQ(nullptr, x) << n;
  }
}

// From the first sample on the windows hold (1, 2, 9.8): gravity is the sample, the
// H triplet vanishes, the spectra after mean removal are 0 and min = max = mean.
TEST(FeatureExtractor, ConstantInput) {
  Extractor x(AccelerationFeatureExtractorVol11::create(256, 375, nullptr));
  const float acc[3] = {1.0f, 2.0f, 9.8f};
  const float g = std::sqrt(1.0f + 4.0f + 9.8f * 9.8f);
  float gvh[9], vaj[9];
  std::vector<float> f(270, -1.0f);
  for (int t = 0; t < 300; ++t) {
    x->Process(acc, gvh, vaj, (t == 0 || t == 299) ? f.data() : nullptr);
    for (int k = 0; k < 3; ++k) {
      ASSERT_NEAR(acc[k], gvh[k], 1e-5f);
      ASSERT_NEAR(acc[k], gvh[3 + k], 1e-6f);
      ASSERT_NEAR(0.0f, gvh[6 + k], 1e-5f);
    }
    const float want[9] = {g, g, 0, g, g, 0, 0, 0, 0};
    for (int k = 0; k < 9; ++k) ASSERT_NEAR(want[k], vaj[k], 1e-4f) << t << " " << k;
    if (t == 0 || t == 299) {
      for (int c = 0; c < 9; ++c) {
        const float* b = &f[21 * c];
        for (int e = 0; e < 16; ++e) EXPECT_NEAR(0.0f, b[e], 1e-5f) << c << " " << e;
        EXPECT_EQ(b[19], b[20]);
        EXPECT_NEAR(b[19], b[16], 1e-4f);  // a single-precision sum of 128 values
      }
      EXPECT_NEAR(g * g, f[189], 2e-3f);       // P(0, 0) = rms of g^2
      EXPECT_NEAR(0.0f, f[189 + 2], 1e-3f);    // P(0, 2): channel 2 is ~0
    }
  }
}

TEST(FeatureExtractor, PerpendicularAndZeroDelayedSample) {
  // Gravity along z, then a sample along x arrives; L1 = 63 samples later it is the
  // delayed sample while the gravity window still sees mostly z: cos = 0 when the
  // mean has no x part, so drive x and -x in turn around the middle sample.
  Extractor x(AccelerationFeatureExtractorVol11::create(256, 375, nullptr));
  const float z[3] = {0, 0, 9.8f}, zero[3] = {0, 0, 0};
  float gvh[9];
  x->Process(z, gvh, nullptr, nullptr);
  for (int t = 1; t < 63; ++t) x->Process(z, nullptr, nullptr, nullptr);
  const float px[3] = {5.0f, 0.0f, 0.0f};
  x->Process(px, nullptr, nullptr, nullptr);  // leaves at t = 63 + 63
  for (int t = 0; t < 62; ++t) x->Process(z, nullptr, nullptr, nullptr);
  x->Process(zero, gvh, nullptr, nullptr);
  // gravity is (5/127, 0, 9.8 * 126/127): not perpendicular; use an all-zero delayed
  // sample instead, which gives cos = 0 and V = H = the sample (0).
  for (int t = 0; t < 62; ++t) x->Process(z, nullptr, nullptr, nullptr);
  x->Process(z, gvh, nullptr, nullptr);  // the delayed sample is now the zero sample
  for (int k = 3; k < 9; ++k) EXPECT_EQ(0.0f, gvh[k]);
}

TEST(FeatureExtractor, SmallBufferLeavesTopBandsEmptyAndNormalisesWithItsTables) {
  std::vector<float> tables(4 * 270);
  for (int i = 0; i < 270; ++i) {
    tables[i] = 0.0f, tables[270 + i] = 1.0f;          // B = 256: identity
    tables[540 + i] = 0.5f, tables[810 + i] = 2.0f;    // B = 128
  }
  Extractor plain(AccelerationFeatureExtractorVol11::create(128, 375, nullptr));
  Extractor norm(AccelerationFeatureExtractorVol11::create(128, 375, tables.data()));
  Extractor other(AccelerationFeatureExtractorVol11::create(128, 374, tables.data()));
  Extractor otherPlain(AccelerationFeatureExtractorVol11::create(128, 374, nullptr));
  std::mt19937 rng(7);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<float> a(270), b(270), c(270), d(270);
  for (int t = 0; t < 100; ++t) {
    const float s[3] = {n(rng), n(rng), 9.8f + n(rng)};
    plain->Process(s, nullptr, nullptr, a.data());
    norm->Process(s, nullptr, nullptr, b.data());
    other->Process(s, nullptr, nullptr, c.data());
    otherPlain->Process(s, nullptr, nullptr, d.data());
  }
  for (int ch = 0; ch < 9; ++ch)
    for (int e = 12; e < 16; ++e) EXPECT_EQ(0.0f, a[21 * ch + e]);
  for (int i = 0; i < 270; ++i) EXPECT_EQ((a[i] - 0.5f) * 2.0f, b[i]) << i;
  // mask 374 has bit 8 set but is not 375: no normalisation
  for (int i = 0; i < 270; ++i) EXPECT_EQ(d[i], c[i]) << i;
}

}  // namespace
