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
