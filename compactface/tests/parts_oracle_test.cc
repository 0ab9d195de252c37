// The checker's log-likelihood against scikit-learn, fitSimilarity against scikit-image
// and the head-pose fits beside OpenCV's solvePnP (python3 oracles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/face_geometry.h"
#include "compactface/parts_checker.h"
#include "compactface/shape_fit.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

std::vector<double> Reference(const std::string& args) {
  const std::string cmd = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT +
                          "/compactface/tests/parts_reference.py " + args;
  std::vector<double> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  double v;
  while (std::fscanf(p, "%lf", &v) == 1) out.push_back(v);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

// The shipped checker (tools/facetrain/parts_models) read back by scikit-learn, on
// samples of its own mixture and on wider points.
TEST(PartsOracle, ShippedCheckerMatchesScikitLearn) {
  const std::string path = std::string(PROJECT_SOURCE_ROOT) + "/tools/facetrain/parts_models/parts_checker_data.bin";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(1 << 16);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  compactface_test::Blob blob(bytes);
  KFacePartsCheckerModel model;
  ASSERT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), 0u);
  KFacePartsChecker checker;
  checker.setDictionary(&model);
  const std::vector<double> r = Reference("gmmblob " + path + " 3");
  ASSERT_GT(r.size(), 10u);
  const int n = int(r[0]);
  ASSERT_EQ(r.size(), size_t(1 + 10 * n));
  double worst = 0;
  for (int t = 0; t < n; ++t) {
    float x[9];
    for (int j = 0; j < 9; ++j) x[j] = float(r[1 + 10 * t + j]);
    const double want = r[1 + 10 * t + 9], got = checker.logLikelihood(x);
    worst = std::max(worst, std::fabs(got - want) / std::max(1.0, std::fabs(want)));
    // Precisions of some thousands against differences of a few hundredths: the
    // single-precision quadratic form keeps about 1e-5 of the result.
    EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << t;
  }
  std::printf("shipped checker: largest relative difference from score_samples %.2g\n", worst);
}

TEST(PartsOracle, LogLikelihoodMatchesScikitLearn) {
  for (int seed : {1, 2}) {
    const std::vector<double> r = Reference("gmm " + std::to_string(seed));
    ASSERT_GT(r.size(), 10u);
    size_t i = 0;
    const int K = int(r[i++]);
    CheckerModelDesc d;
    for (int k = 0; k < K; ++k) {
      ++i;  // the weight is folded into the constant
      d.means.emplace_back(r.begin() + long(i), r.begin() + long(i + 9));
      i += 9;
      d.precisions.emplace_back(r.begin() + long(i), r.begin() + long(i + 81));
      i += 81;
      d.constants.push_back(float(r[i++]));
    }
    compactface_test::Blob blob(WriteCheckerBlob(d));
    KFacePartsCheckerModel model;
    ASSERT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), 0u);
    KFacePartsChecker checker;
    checker.setDictionary(&model);
    const int n = int(r[i++]);
    for (int t = 0; t < n; ++t) {
      float x[9];
      for (float& v : x) v = float(r[i++]);
      const double want = r[i++];
      // Single-precision sums of terms up to a few hundred: 1e-5 relative.
      EXPECT_NEAR(checker.logLikelihood(x), want, 1e-5 * std::max(1.0, std::fabs(want))) << seed << " " << t;
    }
  }
}

TEST(PartsOracle, FitSimilarityMatchesScikitImage) {
  for (int seed : {3, 4, 5}) {
    const std::vector<double> r = Reference("similarity " + std::to_string(seed));
    ASSERT_GT(r.size(), 5u);
    const int n = int(r[0]);
    std::vector<float> P(2 * size_t(n)), Q(2 * size_t(n)), mapped(2 * size_t(n));
    for (int k = 0; k < 2 * n; ++k) {
      P[k] = float(r[1 + k]);
      Q[k] = float(r[1 + 2 * n + k]);
    }
    float T[4];
    ASSERT_TRUE(fitSimilarity(Q.data(), P.data(), n, mapped.data(), T));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(T[k], r[1 + 4 * n + k], 2e-4) << seed << " " << k;
  }
}

TEST(PartsOracle, PoseFitsTrackSolvePnp) {
  const double deg = 3.14159265358979 / 180;
  struct Case {
    double pitch, yaw;
  } cases[] = {{0, 0}, {-15, 5}, {5, 25}, {12, -20}, {-8, -30}};
  for (const Case& c : cases) {
    char args[64];
    std::snprintf(args, sizeof args, "pose %.9f %.9f", c.pitch * deg, c.yaw * deg);
    const std::vector<double> r = Reference(args);
    ASSERT_EQ(r.size(), 10u);
    FacePoint p[4];
    for (int k = 0; k < 4; ++k) p[k] = {float(r[2 * k]), float(r[2 * k + 1])};
    FaceSquare s;
    faceSquareFromPose(p[0], p[1], p[2], p[3], &s);
    // The levelled fit returns pitch as is and yaw negated; solvePnP recovers the truth.
    EXPECT_NEAR(s.angles[1], c.pitch * deg, 0.02) << c.pitch << " " << c.yaw;
    EXPECT_NEAR(-s.angles[2], c.yaw * deg, 0.02) << c.pitch << " " << c.yaw;
    EXPECT_NEAR(s.angles[1], r[8], 0.02);
    EXPECT_NEAR(-s.angles[2], r[9], 0.02);
    // The full fit follows the yaw in sign and within half its size (its linear model
    // overshoots turned heads).
    FaceSquare f;
    FacePoint mid;
    float scale;
    faceSquareFromFullPose(p[0], p[1], p[2], p[3], &f, &mid, &scale);
    if (std::fabs(r[9]) > 0.1) {
      EXPECT_EQ(f.angles[2] > 0, r[9] > 0) << c.yaw;
    }
    EXPECT_NEAR(std::fabs(f.angles[2]), std::fabs(r[9]), 0.5 * std::fabs(r[9]) + 3 * deg) << c.yaw;
    EXPECT_NEAR(scale, 2.0, 0.3);
  }
}

}  // namespace
}  // namespace compactface
