#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "face/face_blur_scorer.h"
#include "face/face_geometry.h"
#include "face/face_record_converter.h"

namespace {

KFace_areaInfo Face(float x, float y, float w, float h) {
  KFace_areaInfo face;
  FaceRecordConverter::ClearArea(face);
  face.x = x;
  face.y = y;
  face.width = w;
  face.height = h;
  face.blurScore = 12.0f;
  return face;
}

TEST(FaceBlurScore, CalibrationHasTwoLinearSegments) {
  const float cases[][2] = {{0.0f, 0.0f}, {0.05f, 25.0f}, {0.1f, 50.0f}, {0.3f, 75.0f}, {0.5f, 100.0f}, {2.0f, 100.0f}};
  for (const auto& c : cases) EXPECT_NEAR(FaceBlurScorer::calculateScore(c[0]), c[1], 1e-4f) << c[0];
}

// The score of a 120 x 120 patch (no resampling) by the measure's definition: the
// sheared band of 83 rows of 83 pixels from column 18, row i starting at 18 + 119 i;
// mean and variance over k x k = 84 x 84; the variance at least 0.01.
float BandScore(const std::vector<uint8_t>& p) {
  const int n = 120, m = 18, k = 84;
  double sum = 0;
  for (int i = 0; i <= k - 2; ++i)
    for (int j = 0; j <= k - 2; ++j) sum += p[m + i * (n - 1) + j];
  const float mean = static_cast<float>(sum) / (k * k);
  float v = 0;
  for (int i = 0; i <= k - 2; ++i)
    for (int j = 0; j <= k - 2; ++j) {
      const float q = p[m + i * (n - 1) + j] - mean;
      v += q * q;
    }
  float variance = v / (k * k);
  if (variance < 0.01f) variance = 0.01f;
  int64_t g = 0;
  for (int i = 0; i <= k - 2; ++i) {
    const int row = m + i * (n - 1);
    for (int j = 1; j <= k - 1; ++j) {
      const int a = p[row + j - 1], b = p[row + j], c = p[row + j - 1 + n], d = p[row + j + n];
      g += (a - b) * (a - b) + (a - c) * (a - c) + (b - c) * (b - c) + (a - d) * (a - d);
    }
  }
  return FaceBlurScorer::calculateScore(static_cast<float>(g) / (variance * k * k));
}

TEST(FaceBlurScore, ShearedBandMeasure) {
  // Slow waves in both directions.
  std::vector<uint8_t> waves(120 * 120);
  for (int i = 0; i < 120 * 120; ++i)
    waves[i] = static_cast<uint8_t>(120 + 60 * std::sin((i % 120) / 9.0) + 50 * std::cos((i / 120) / 7.0));
  // One pixel of 1 in a black band: the variance (about 1 / 7056) is raised to 0.01
  // before it divides the gradient energy. (Over a flat band of v the variance is
  // not 0: the mean divides by k x k, not by the 83 x 83 pixels summed.)
  std::vector<uint8_t> speck(120 * 120, 0);
  speck[18 + 40 * 119 + 30] = 1;
  // A smooth ramp along x.
  std::vector<uint8_t> ramp(120 * 120);
  for (int i = 0; i < 120 * 120; ++i) ramp[i] = static_cast<uint8_t>(20 + (i % 120));
  for (const auto* p : {&waves, &speck, &ramp}) {
    float score = -5.0f;
    ASSERT_TRUE(FaceBlurScorer::GetBlurScoreNormalized(GrayImageBuffer(p->data(), 120, 120, 120), 120, &score));
    EXPECT_NEAR(score, BandScore(*p), 1e-3f * (1 + BandScore(*p)));
    EXPECT_GT(score, 0.0f);
    EXPECT_LT(score, 100.0f);
  }
}

TEST(FaceBlurScore, UniformPatchScoresZero) {
  std::vector<uint8_t> flat(50 * 40, 90);
  GrayImageBuffer patch(flat.data(), 50, 40, 50);
  float score = -5.0f;
  ASSERT_TRUE(FaceBlurScorer::GetBlurScoreNormalized(patch, 120, &score));
  EXPECT_EQ(score, 0.0f);
  float energy = -5.0f;
  ASSERT_TRUE(FaceBlurScorer::GradientEnergy(patch, 120, energy));
  EXPECT_EQ(energy, 0.0f);
}

TEST(FaceBlurScore, FinerDetailScoresHigher) {
  // Vertical waves: the shorter the period, the larger the gradient energy relative to
  // the same variance. Period 4 saturates at 100.
  float previous = -1.0f;
  for (int period : {80, 40, 20, 4}) {
    std::vector<uint8_t> wave(120 * 120);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x)
        wave[y * 120 + x] = static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * x / period));
    float score = 0;
    ASSERT_TRUE(FaceBlurScorer::GetBlurScoreNormalized(GrayImageBuffer(wave.data(), 120, 120, 120), 120, &score));
    EXPECT_GT(score, previous) << period;
    EXPECT_GT(score, 0.0f);
    previous = score;
  }
  EXPECT_EQ(previous, 100.0f);
}

TEST(FaceBlurScore, NothingToMeasureFails) {
  std::vector<uint8_t> pixels(16, 3);
  GrayImageBuffer patch(pixels.data(), 4, 4, 4);
  float score = 7.0f;
  EXPECT_FALSE(FaceBlurScorer::GetBlurScoreNormalized(patch, 0, &score));
  EXPECT_EQ(score, 7.0f);
  // n = 1: m = 0, k = 1, an empty band: uniform, score 0.
  EXPECT_TRUE(FaceBlurScorer::GetBlurScoreNormalized(patch, 1, &score));
  EXPECT_EQ(score, 0.0f);
}

TEST(FaceBlurScore, FaceBoxesAtTheEdgesOfTheImage) {
  std::mt19937 rng(2);
  std::vector<uint8_t> rgb(200 * 100 * 3);
  for (uint8_t& v : rgb) v = static_cast<uint8_t>(rng() & 255);
  struct Case {
    KFace_areaInfo face;
    bool ok;
    bool scored;
  };
  const Case cases[] = {
      {Face(0.25f, 0.25f, 0.5f, 0.5f), true, true},
      {Face(0.25f, 0.25f, 0.004f, 0.5f), true, false},  // 0.8 pixels wide: empty, blur stays -1
      {Face(-0.05f, 0.25f, 0.3f, 0.3f), false, false},  // from a bordered scan: left of the image
      {Face(0.25f, -0.01f, 0.3f, 0.3f), false, false},
      // Less than a pixel left of the image (-0.4): refused, not truncated to column 0.
      {Face(-0.002f, 0.25f, 0.3f, 0.3f), false, false},
      {Face(0.8f, 0.25f, 0.3f, 0.3f), false, false},    // beyond the right edge
      {Face(NAN, 0.25f, 0.3f, 0.3f), false, false},
      {Face(0.1f, 0.1f, INFINITY, 0.3f), false, false},
      {Face(0.1f, 0.1f, -0.3f, 0.3f), false, false},
      {Face(1e30f, 0.1f, 0.3f, 0.3f), false, false},
      // Boxes that end exactly at the right or bottom edge are inside; one pixel more
      // is not (200 x 0.75 = 150 from 50; 100 x 0.5 = 50 from 50).
      {Face(0.25f, 0.25f, 0.75f, 0.5f), true, true},
      {Face(0.25f, 0.5f, 0.5f, 0.5f), true, true},
      {Face(0.25f, 0.25f, 0.755f, 0.5f), false, false},
      {Face(0.25f, 0.5f, 0.5f, 0.51f), false, false},
  };
  for (const Case& c : cases) {
    KFace_areaInfo face = c.face;
    EXPECT_EQ(FaceBlurScorer::Score(rgb.data(), 200, 100, KFACE_COLOR_RGB, 600, face, 120), c.ok) << c.face.x;
    if (c.scored)
      EXPECT_GT(face.blurScore, 50.0f);
    else
      EXPECT_EQ(face.blurScore, -1.0f) << c.face.x;
  }
}

TEST(FaceBlurScore, ImageGradientEnergyUsesStraightRows) {
  // Columns alternate 0 and 10: every cell has (a-b)^2 = (b-c)^2 = (a-d)^2 = 100, a = c.
  std::vector<uint8_t> stripes(6 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) stripes[y * 6 + x] = x % 2 ? 10 : 0;
  KFace_areaInfo face = Face(0, 0, 1, 1);
  EXPECT_EQ(FaceBlurScorer::ImageGradientEnergy(stripes.data(), 6, 4, KFACE_COLOR_GRAY, 6, face), 0);
  EXPECT_FLOAT_EQ(face.blurScore, 300.0f);
  face.blurScore = 5.0f;
  EXPECT_EQ(FaceBlurScorer::ImageGradientEnergy(stripes.data(), 1, 4, KFACE_COLOR_GRAY, 6, face), 0);
  EXPECT_EQ(face.blurScore, 5.0f);
  EXPECT_EQ(FaceBlurScorer::ImageGradientEnergy(stripes.data(), 6, 1, KFACE_COLOR_GRAY, 6, face), 0);
  EXPECT_EQ(face.blurScore, 5.0f);
  // Two columns or two rows make one row of cells.
  EXPECT_EQ(FaceBlurScorer::ImageGradientEnergy(stripes.data(), 2, 4, KFACE_COLOR_GRAY, 6, face), 0);
  EXPECT_FLOAT_EQ(face.blurScore, 300.0f);
  face.blurScore = 5.0f;
  EXPECT_EQ(FaceBlurScorer::ImageGradientEnergy(stripes.data(), 6, 2, KFACE_COLOR_GRAY, 6, face), 0);
  EXPECT_FLOAT_EQ(face.blurScore, 300.0f);
}

}  // namespace
