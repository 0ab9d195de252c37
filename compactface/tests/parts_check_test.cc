// The parts checker, the combination search, kFacePartsResultCheck and
// kFaceEstimatePoseRegion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "compactface/bytes.h"
#include "compactface/dictionary_writer.h"
#include "compactface/face_geometry.h"
#include "compactface/kface.h"
#include "compactface/parts_checker.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;

constexpr double kLog2Pi = 1.8378770664093453;

// One isotropic Gaussian around `mean` with standard deviation sigma.
CheckerModelDesc Isotropic(const float mean[9], float sigma, float threshold, const char* format = "CHK1") {
  CheckerModelDesc m;
  m.format = format;
  m.threshold = threshold;
  m.means = {std::vector<float>(mean, mean + 9)};
  std::vector<float> p(81, 0.0f);
  for (int i = 0; i < 9; ++i) p[i * 9 + i] = 1.0f / (sigma * sigma);
  m.precisions = {p};
  m.constants = {float(-4.5 * kLog2Pi + 0.5 * 9 * std::log(1.0 / (double(sigma) * sigma)))};
  return m;
}

KFaceCandidate Face(float roll, float pitch, float yaw) {
  KFaceCandidate f;
  f.width = f.height = 0.5f;
  f.rollAngle = roll;
  f.pitchAngle = pitch;
  f.yawAngle = yaw;
  return f;
}

const KFacePart kA{KFacePart::kEyeA, 0.3f, 0.35f, 1}, kB{KFacePart::kEyeB, 0.7f, 0.36f, 1},
    kC{KFacePart::kNose, 0.5f, 0.55f, 1}, kD{KFacePart::kMouth, 0.51f, 0.75f, 1};

TEST(PartsChecker, LogDensityAndMirrorSymmetry) {
  float mean[9];
  KFacePartsChecker::feature(Face(0.1f, 0.05f, 0.2f), kA, kB, kC, kD, mean);
  Blob blob(WriteCheckerBlob(Isotropic(mean, 0.05f, 0)));
  KFacePartsCheckerModel model;
  ASSERT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), 0u);
  KFacePartsChecker checker;
  checker.setDictionary(&model);
  // At the mean the density is the normalisation alone; one sigma off along one axis
  // loses a half.
  const double peak = -4.5 * kLog2Pi - 9 * std::log(0.05);
  EXPECT_NEAR(checker.logLikelihood(mean), peak, 1e-4);
  float off[9];
  std::memcpy(off, mean, sizeof off);
  off[3] += 0.05f;
  EXPECT_NEAR(checker.logLikelihood(off), peak - 0.5, 1e-3);

  // A face turned left and its mirror image turned right give one feature.
  const KFaceCandidate left = Face(0.1f, 0.05f, -0.2f), right = Face(-0.1f, 0.05f, 0.2f);
  auto mirror = [](KFacePart p) { p.x = 1 - p.x; return p; };
  float sl, sr;
  checker.check(left, kA, kB, kC, kD, &sl);
  checker.check(right, mirror(kB), mirror(kA), mirror(kC), mirror(kD), &sr);
  EXPECT_NEAR(sl, sr, 1e-4);
}

// The feature relative to eye A, or for a yaw below 0 (not at 0) relative to eye B with
// the horizontal values, roll and yaw negated.
TEST(PartsChecker, FeatureOriginAndSigns) {
  const float pi = 3.14159265f;
  float f[9];
  KFacePartsChecker::feature(Face(0.1f, 0.05f, 0), kA, kB, kC, kD, f);
  const float atZero[9] = {kB.x - kA.x, kB.y - kA.y, kC.x - kA.x, kC.y - kA.y, kD.x - kA.x, kD.y - kA.y,
                           0.1f / pi, 0.05f / pi, 0};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(f[i], atZero[i]) << i;
  KFacePartsChecker::feature(Face(0.1f, 0.05f, -0.2f), kA, kB, kC, kD, f);
  const float turned[9] = {-(kA.x - kB.x), kA.y - kB.y, -(kC.x - kB.x), kC.y - kB.y, -(kD.x - kB.x), kD.y - kB.y,
                           -0.1f / pi, 0.05f / pi, 0.2f / pi};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(f[i], turned[i]) << i;
}

// With zero precision matrices every feature sits at the components' peaks: the log
// likelihood is log(sum of exp(c_k)), formed around the largest c_k so that large
// constants do not overflow; without a model it is -1.
TEST(PartsChecker, LogSumOfComponentsAndThreshold) {
  CheckerModelDesc m;
  m.means = {std::vector<float>(9, 0), std::vector<float>(9, 0)};
  m.precisions = {std::vector<float>(81, 0), std::vector<float>(81, 0)};
  m.constants = {200, 200};
  m.threshold = 200.5f;
  Blob blob(WriteCheckerBlob(m));
  KFacePartsCheckerModel model;
  ASSERT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), 0u);
  KFacePartsChecker checker;
  const float x[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(checker.logLikelihood(x), -1.0f);
  checker.setDictionary(&model);
  EXPECT_FLOAT_EQ(checker.logLikelihood(x), 200 + std::log(2.0f));
  // Nor do very negative ones underflow.
  CheckerModelDesc low = m;
  low.constants = {-200, -200};
  Blob lowBlob(WriteCheckerBlob(low));
  KFacePartsCheckerModel lowModel;
  ASSERT_EQ(GetPartsCheckerDictionary(lowBlob.dict(), &lowModel), 0u);
  KFacePartsChecker lowChecker;
  lowChecker.setDictionary(&lowModel);
  EXPECT_FLOAT_EQ(lowChecker.logLikelihood(x), -200 + std::log(2.0f));
  // Accepted only above the threshold.
  float score;
  EXPECT_TRUE(checker.check(Face(0, 0, 0), kA, kB, kC, kD, &score));
  checker.setThreshold(score);
  EXPECT_FALSE(checker.check(Face(0, 0, 0), kA, kB, kC, kD, nullptr));
  checker.setThreshold(std::nextafter(score, 0.0f));
  EXPECT_TRUE(checker.check(Face(0, 0, 0), kA, kB, kC, kD, nullptr));
}

TEST(PartsChecker, RefusedBlobs) {
  float mean[9] = {};
  struct Case {
    const char* what;
    int K, d;
    int truncate;
  } cases[] = {{"no components", 0, 9, 0}, {"six components", 6, 9, 0}, {"dimension 8", 1, 8, 0},
               {"arrays cut short", 1, 9, 8}};
  for (const Case& c : cases) {
    CheckerModelDesc m = Isotropic(mean, 1, 0);
    m.dimension = c.d;
    m.means.resize(size_t(c.K), m.means[0]);
    m.precisions.resize(size_t(c.K), m.precisions[0]);
    m.constants.resize(size_t(c.K), 0);
    std::vector<uint8_t> bytes = WriteCheckerBlob(m);
    if (c.truncate) {
      bytes.resize(bytes.size() - 4 - size_t(c.truncate));
      const uint32_t size = uint32_t(bytes.size() + 4);
      bytes.insert(bytes.end(), {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
      std::memcpy(&bytes[4], &size, 4);
    }
    Blob blob(bytes);
    const std::vector<uint8_t> before = blob.bytes();
    KFacePartsCheckerModel model;
    EXPECT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), KFACE_ERR_DICTIONARY) << c.what;
    EXPECT_EQ(blob.bytes(), before) << c.what;
  }
}

// Lists of eight parts each, scores 1.0, 0.9, ...; the checker accepts only the
// combination at one depth of every list.
struct SearchCase {
  int depth;   // index of the accepted part in every list
  int length;  // parts per list
  bool found;
};

// Moves list k's part of depth i in its own direction (the feature is relative to one
// eye, so a common shift would not change it).
void Shift(KFacePart* p, int k, int i) {
  const float step = 0.03f * i;
  if (k == 0) p->x += step;
  if (k == 1) p->y += step;
  if (k == 2) p->x -= step;
  if (k == 3) p->y -= step;
}

TEST(PartsCombination, BestFirstWithinTheFailureLimit) {
  const SearchCase cases[] = {
      {0, 1, true}, {0, 8, true}, {1, 8, true}, {2, 8, true}, {7, 8, false}, {5, 8, false},
  };
  const KFaceCandidate face = Face(0, 0, 0);
  const KFacePart base[4] = {kA, kB, kC, kD};
  for (const SearchCase& c : cases) {
    std::vector<uint32_t> store(6144 / 4);
    KFacePartPool pool;
    pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 6144);
    KFacePartList lists[4] = {KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool)};
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < c.length; ++i) {
        KFacePart p = base[k];
        Shift(&p, k, i);  // every depth changes the feature
        p.score = 1.0f - 0.1f * i - 0.01f * k;
        lists[k].push_back(p);
      }
    }
    KFacePart target[4];
    for (int k = 0; k < 4; ++k) {
      target[k] = base[k];
      Shift(&target[k], k, c.depth);
    }
    float mean[9];
    KFacePartsChecker::feature(face, target[0], target[1], target[2], target[3], mean);
    const CheckerModelDesc desc = Isotropic(mean, 0.005f, 0);
    Blob blob(WriteCheckerBlob(desc));
    KFacePartsCheckerModel model;
    ASSERT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), 0u);
    KFacePartsChecker checker;
    checker.setDictionary(&model);
    float peak;
    checker.check(face, target[0], target[1], target[2], target[3], &peak);
    checker.setThreshold(peak - 1);
    KFacePart out[4];
    EXPECT_EQ(searchPartCombination(checker, face, lists, out), c.found) << c.depth;
    if (c.found) {
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[k].x, target[k].x) << c.depth << " " << k;
    }
    // An empty list ends the search at once.
    lists[2].clear();
    EXPECT_FALSE(searchPartCombination(checker, face, lists, out));
  }
}

// The part opened next is the one that loses the least score against its list's best; on
// equal losses the lower list goes first. The checker accepts two combinations, each with
// one list's second part, so the combination returned tells which part was opened first.
TEST(PartsCombination, SmallestDropOpensFirstAndEqualDropsTheLowerList) {
  struct Case {
    const char* what;
    std::vector<float> scores[4];  // per list, best first
    int accepted[2][4];            // depths of the two accepted combinations
    int expected[4];               // depths of the combination returned
  } cases[] = {
      {"equal drops of lists 0 and 1", {{1, 0.5f}, {1, 0.5f}, {1}, {1}}, {{1, 0, 0, 0}, {0, 1, 0, 0}}, {1, 0, 0, 0}},
      {"equal drops, mixture order swapped", {{1, 0.5f}, {1, 0.5f}, {1}, {1}}, {{0, 1, 0, 0}, {1, 0, 0, 0}}, {1, 0, 0, 0}},
      {"equal drops of lists 2 and 3", {{1}, {1}, {0.8f, 0.3f}, {0.8f, 0.3f}}, {{0, 0, 0, 1}, {0, 0, 1, 0}}, {0, 0, 1, 0}},
      {"list 1 drops less", {{1, 0.4f}, {1, 0.5f}, {1}, {1}}, {{1, 0, 0, 0}, {0, 1, 0, 0}}, {0, 1, 0, 0}},
      {"list 3 drops less", {{1}, {1}, {0.8f, 0.3f}, {0.8f, 0.35f}}, {{0, 0, 1, 0}, {0, 0, 0, 1}}, {0, 0, 0, 1}},
  };
  const KFaceCandidate face = Face(0, 0, 0);
  const KFacePart base[4] = {kA, kB, kC, kD};
  auto part = [&](int k, int depth) {
    KFacePart p = base[k];
    Shift(&p, k, depth);
    return p;
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> store(6144 / 4);
    KFacePartPool pool;
    pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 6144);
    KFacePartList lists[4] = {KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool)};
    for (int k = 0; k < 4; ++k) {
      for (size_t i = 0; i < c.scores[k].size(); ++i) {
        KFacePart p = part(k, int(i));
        p.score = c.scores[k][i];
        lists[k].push_back(p);
      }
    }
    CheckerModelDesc desc;
    for (const auto& depths : c.accepted) {
      float mean[9];
      KFacePartsChecker::feature(face, part(0, depths[0]), part(1, depths[1]), part(2, depths[2]),
                                 part(3, depths[3]), mean);
      const CheckerModelDesc one = Isotropic(mean, 0.005f, 0);
      desc.means.push_back(one.means[0]);
      desc.precisions.push_back(one.precisions[0]);
      desc.constants.push_back(one.constants[0] - float(std::log(2.0)));
    }
    Blob blob(WriteCheckerBlob(desc));
    KFacePartsCheckerModel model;
    ASSERT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), 0u) << c.what;
    KFacePartsChecker checker;
    checker.setDictionary(&model);
    // Both accepted combinations lie at a peak of the mixture; the best parts lie six
    // deviations off each and are rejected.
    const double peak = -4.5 * kLog2Pi - 9 * std::log(0.005) - std::log(2.0);
    checker.setThreshold(float(peak - 1));
    KFacePart out[4];
    ASSERT_TRUE(searchPartCombination(checker, face, lists, out)) << c.what;
    for (int k = 0; k < 4; ++k) {
      const KFacePart want = part(k, c.expected[k]);
      EXPECT_EQ(out[k].x, want.x) << c.what << " " << k;
      EXPECT_EQ(out[k].y, want.y) << c.what << " " << k;
      EXPECT_EQ(out[k].score, c.scores[k][size_t(c.expected[k])]) << c.what << " " << k;
    }
  }
}

// The search gives up when a pass ends with more than 150 rejected combinations, tested
// between passes only. Lists 1 and 2 hold one part; list 0 opens one part per pass
// (one check each) before list 3's second part, whose drop is larger.
TEST(PartsCombination, FailureLimitOf150BetweenPasses) {
  struct Case {
    const char* what;
    int list0;      // parts in list 0 (scores 1 - 0.001 i)
    int list3;      // parts in list 3 (scores 1, 0.5)
    int target[4];  // depths of the accepted combination
    bool found;
  } cases[] = {
      {"150 failures before the pass that finds it", 152, 1, {151, 0, 0, 0}, true},
      {"151 failures end the search", 153, 1, {152, 0, 0, 0}, false},
      {"a pass runs on past 150 failures", 150, 2, {149, 0, 0, 1}, true},
  };
  const KFaceCandidate face = Face(0, 0, 0);
  const KFacePart base[4] = {kA, kB, kC, kD};
  auto part = [&](int k, int depth) {
    KFacePart p = base[k];
    Shift(&p, k, depth);
    return p;
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> store(6144 / 4);
    KFacePartPool pool;
    pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 6144);
    KFacePartList lists[4] = {KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool)};
    const int sizes[4] = {c.list0, 1, 1, c.list3};
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < sizes[k]; ++i) {
        KFacePart p = part(k, i);
        p.score = k == 0 ? 1 - 0.001f * i : 1 - 0.5f * i;
        lists[k].push_back(p);
      }
      ASSERT_EQ(lists[k].size(), size_t(sizes[k])) << c.what;
    }
    float mean[9];
    KFacePartsChecker::feature(face, part(0, c.target[0]), part(1, c.target[1]), part(2, c.target[2]),
                               part(3, c.target[3]), mean);
    Blob blob(WriteCheckerBlob(Isotropic(mean, 0.005f, 0)));
    KFacePartsCheckerModel model;
    ASSERT_EQ(GetPartsCheckerDictionary(blob.dict(), &model), 0u);
    KFacePartsChecker checker;
    checker.setDictionary(&model);
    checker.setThreshold(float(-4.5 * kLog2Pi - 9 * std::log(0.005) - 1));
    KFacePart out[4];
    ASSERT_EQ(searchPartCombination(checker, face, lists, out), c.found) << c.what;
    if (c.found) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k].x, part(k, c.target[k]).x) << c.what << " " << k;
    }
  }
}

TEST(PartsResultCheck, CodesCountsAndArguments) {
  const KFaceDetectionResult face{0.2f, 0.2f, 0.5f, 0.5f, 0, 0, 0.1f, 0};
  const KFacePartPoint inOrder[4] = {{1, kA.x, kA.y, 1}, {2, kB.x, kB.y, 1}, {3, kC.x, kC.y, 1}, {4, kD.x, kD.y, 1}};
  float mean[9];
  KFaceCandidate c = Face(0, 0, 0.1f);
  KFacePartsChecker::feature(c, kA, kB, kC, kD, mean);
  Blob blob(WriteCheckerBlob(Isotropic(mean, 0.05f, 5, "CHK2")));
  uint8_t accepted = 9;
  float score = 0;
  EXPECT_EQ(kFacePartsResultCheck(nullptr, nullptr, 5, blob.dict(), nullptr, nullptr), KFACE_ERR_PARTS);
  EXPECT_EQ(kFacePartsResultCheck(&face, inOrder, 4, blob.dict(), nullptr, &score), KFACE_ERR_ARGUMENT);
  ASSERT_EQ(kFacePartsResultCheck(&face, inOrder, 4, blob.dict(), &accepted, &score), 0u);
  EXPECT_EQ(accepted, 1);
  const float inOrderScore = score;
  const KFacePartPoint reversed[4] = {inOrder[3], inOrder[2], inOrder[1], inOrder[0]};
  ASSERT_EQ(kFacePartsResultCheck(&face, reversed, 4, blob.dict(), &accepted, &score), 0u);
  EXPECT_EQ(score, inOrderScore);
  const KFacePartPoint twice[4] = {inOrder[0], inOrder[0], inOrder[1], inOrder[2]};
  EXPECT_EQ(kFacePartsResultCheck(&face, twice, 4, blob.dict(), &accepted, &score), KFACE_ERR_PARTS);
  KFacePartPoint nan[4] = {inOrder[0], inOrder[1], inOrder[2], inOrder[3]};
  nan[2].y = NAN;
  EXPECT_EQ(kFacePartsResultCheck(&face, nan, 4, blob.dict(), &accepted, &score), KFACE_ERR_ARGUMENT);
  const KFaceDetectionResult flat{0.2f, 0.2f, 0.5f, 0, 0, 0, 0, 0};
  EXPECT_EQ(kFacePartsResultCheck(&flat, inOrder, 4, blob.dict(), &accepted, &score), KFACE_ERR_ARGUMENT);
  // The dictionary's own threshold: a flat model scores its constant everywhere, accepted
  // only above the threshold.
  for (float threshold : {5.0f, std::nextafter(5.0f, 0.0f)}) {
    CheckerModelDesc flat;
    flat.threshold = threshold;
    flat.means = {std::vector<float>(9, 0)};
    flat.precisions = {std::vector<float>(81, 0)};
    flat.constants = {5};
    Blob flatBlob(WriteCheckerBlob(flat));
    ASSERT_EQ(kFacePartsResultCheck(&face, inOrder, 4, flatBlob.dict(), &accepted, &score), 0u);
    EXPECT_EQ(score, 5.0f);
    EXPECT_EQ(accepted, threshold == 5.0f ? 0 : 1) << threshold;
  }
  // A shifted mouth lies far outside the model.
  KFacePartPoint shifted[4] = {inOrder[0], inOrder[1], inOrder[2], inOrder[3]};
  shifted[3].y -= 0.3f;
  ASSERT_EQ(kFacePartsResultCheck(&face, shifted, 4, blob.dict(), &accepted, &score), 0u);
  EXPECT_EQ(accepted, 0) << score << " vs " << inOrderScore;
}

TEST(PoseRegion, SquareAnglesAndErrors) {
  const float face[4] = {0.25f, 0.2f, 0.5f, 0.5f};
  const int W = 400, H = 300;
  // Eyes level, 61 model units apart at 2 pixels per unit, nose and mouth on the model.
  auto rec = [&](int code, float px, float py) {
    return KFacePartPoint{code, (px / W - face[0]) / face[2], (py / H - face[1]) / face[3], 1};
  };
  const KFacePartPoint p[5] = {rec(1, 169.5f, 100), rec(2, 291.5f, 100), rec(3, 230.5f, 168),
                               rec(4, 230.5f, 236), {7, 0, 0, 0}};
  float pose[3], region[8];
  ASSERT_EQ(kFaceEstimatePoseRegion(W, H, face, p, 4, pose, region), 0u);
  EXPECT_NEAR(pose[0], 0, 1e-6);
  EXPECT_NEAR(pose[1], 0, 1e-4);
  EXPECT_NEAR(pose[2], 0, 1e-4);
  EXPECT_NEAR(region[0], region[3], 1e-6);  // top-left and bottom-left x
  EXPECT_NEAR(region[1], region[2], 1e-6);  // top-right and bottom-right x
  EXPECT_NEAR(region[4], region[5], 1e-6);  // top-left and top-right y
  EXPECT_NEAR(region[0] * W, 230.5f - 169, 1e-3);
  EXPECT_NEAR(region[4] * H, 100 - 132.1f, 1e-3);
  EXPECT_NEAR(region[6] * H, 100 - 132.1f + 338, 1e-3);

  // Reverse order and a trailing record beyond partCount change nothing.
  const KFacePartPoint r[5] = {p[3], p[2], p[1], p[0], {1, 9, 9, 9}};
  float pose2[3], region2[8];
  ASSERT_EQ(kFaceEstimatePoseRegion(W, H, face, r, 4, pose2, region2), 0u);
  EXPECT_EQ(0, std::memcmp(region, region2, sizeof region));

  struct Bad {
    const char* what;
    int width;
    const float* box;
    int count;
    bool nullRegion;
    uint32_t code;
  } bad[] = {
      {"count 0", W, face, 0, false, KFACE_ERR_PARTS},
      {"count 0, no region", W, face, 0, true, KFACE_ERR_ARGUMENT},
      {"width 0", 0, face, 4, false, KFACE_ERR_ARGUMENT},
      {"codes 1, 2, 3, 7", W, face, 3, false, KFACE_ERR_PARTS},
  };
  for (const Bad& b : bad) {
    float q[3] = {5, 5, 5}, g[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    const KFacePartPoint withSeven[4] = {p[0], p[1], p[2], p[4]};
    const KFacePartPoint* records = b.count == 3 ? withSeven : p;
    EXPECT_EQ(kFaceEstimatePoseRegion(b.width, H, b.box, records, b.count == 3 ? 4 : b.count, q,
                                      b.nullRegion ? nullptr : g), b.code) << b.what;
    EXPECT_EQ(q[0], 5) << b.what;
    EXPECT_EQ(g[0], 5) << b.what;
  }
  const float flat[4] = {0.25f, 0.2f, 0.5f, 0};
  const float nanBox[4] = {0.25f, NAN, 0.5f, 0.5f};
  EXPECT_EQ(kFaceEstimatePoseRegion(W, H, flat, p, 4, pose, region), KFACE_ERR_ARGUMENT);
  EXPECT_EQ(kFaceEstimatePoseRegion(W, H, nanBox, p, 4, pose, region), KFACE_ERR_ARGUMENT);
  // A part point that is not finite is refused at its argument, not turned into a region.
  for (const float v : {NAN, INFINITY}) {
    KFacePartPoint odd[4] = {p[0], p[1], p[2], p[3]};
    odd[2].y = v;
    float q[3] = {5, 5, 5}, g[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(kFaceEstimatePoseRegion(W, H, face, odd, 4, q, g), KFACE_ERR_ARGUMENT) << v;
    EXPECT_EQ(g[0], 5) << v;
  }
}

}  // namespace
}  // namespace compactface
