// The all-parts points, the shape dictionary and the shape fit, and kFaceAllParts on a
// planted all-parts dictionary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/kface.h"
#include "compactface/shape_fit.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;

// A mean shape: 55 points on a rough oval in face-box fractions.
std::vector<float> MeanShape() {
  std::vector<float> m(110);
  for (int i = 0; i < 55; ++i) {
    const double t = 2 * 3.14159265 * i / 55 + 0.03 * (i % 7);
    m[2 * i] = float(0.5 + 0.3 * std::cos(t) + 0.01 * (i % 3));
    m[2 * i + 1] = float(0.55 + 0.4 * std::sin(t) - 0.01 * (i % 5));
  }
  return m;
}

// K orthonormal modes built from smooth patterns (Gram-Schmidt in double), orthogonal
// to the similarity images of the mean (scale-rotation and both shifts), so that a
// similarity fit of a deformed shape to the mean does not see the deformation.
std::vector<float> Modes(int K) {
  std::vector<std::vector<double>> cols;
  const std::vector<float> mean = MeanShape();
  for (int g = 0; g < 4; ++g) {
    std::vector<double> v(110);
    for (int i = 0; i < 55; ++i) {
      const double x = mean[2 * i], y = mean[2 * i + 1];
      const double gx[4] = {x, -y, 1, 0}, gy[4] = {y, x, 0, 1};
      v[2 * i] = gx[g];
      v[2 * i + 1] = gy[g];
    }
    for (const auto& c : cols) {
      double d = 0;
      for (int r = 0; r < 110; ++r) d += v[r] * c[r];
      for (int r = 0; r < 110; ++r) v[r] -= d * c[r];
    }
    double n = 0;
    for (double x : v) n += x * x;
    for (double& x : v) x /= std::sqrt(n);
    cols.push_back(v);
  }
  for (int k = 0; k < K; ++k) {
    std::vector<double> v(110);
    for (int r = 0; r < 110; ++r) v[r] = std::sin(0.37 * (k + 1) * r + k) + (r % 2 ? 0.2 * k : 0);
    for (const auto& c : cols) {
      double d = 0;
      for (int r = 0; r < 110; ++r) d += v[r] * c[r];
      for (int r = 0; r < 110; ++r) v[r] -= d * c[r];
    }
    double n = 0;
    for (double x : v) n += x * x;
    for (double& x : v) x /= std::sqrt(n);
    cols.push_back(v);
  }
  std::vector<float> modes(size_t(110) * K);
  for (int r = 0; r < 110; ++r)
    for (int k = 0; k < K; ++k) modes[size_t(r) * K + k] = float(cols[4 + k][r]);
  return modes;
}

ShapeModelDesc Shape(int K, float limit) {
  ShapeModelDesc d;
  for (int k = 0; k < 4; ++k) {
    d.models[k].modeCount = K;
    d.models[k].modes = Modes(K);
    d.models[k].mean = MeanShape();
    d.models[k].limits.assign(30, limit);
  }
  return d;
}

std::vector<KFacePartPoint> Records(const std::vector<float>& shape, float a, float b, float tx, float ty) {
  std::vector<KFacePartPoint> r(60);
  for (int i = 0; i < 55; ++i) {
    const float x = shape[2 * i], y = shape[2 * i + 1];
    r[i] = {AllPartsCode(i), a * x - b * y + tx, b * x + a * y + ty, 0.5f};
  }
  return r;
}

TEST(AllPartsPoints, IndicesAndCodes) {
  struct Case {
    int type, index, code;
  } cases[] = {{1, 0, 100}, {38, 37, 137}, {39, -1, 0}, {40, -1, 0}, {41, 38, 140}, {43, 40, 142},
               {44, -1, 0}, {45, -1, 0}, {46, 41, 145}, {59, 54, 158}, {60, -1, 0}, {0, -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(AllPartsIndex(c.type), c.index) << c.type;
    if (c.index >= 0) {
      EXPECT_EQ(AllPartsCode(c.index), c.code) << c.type;
    }
  }
}

TEST(ShapeDictionary, SubModelByYawAndRefusals) {
  ShapeModelDesc d = Shape(0, 1);
  for (int k = 0; k < 4; ++k) d.models[k].modeCount = k + 1;
  for (const char* format : {"SHP1", "SHP2"}) {
    d.format = format;
    Blob blob(WriteShapeBlob(d));
    struct Case {
      float yaw;
      int model;
    } cases[] = {{-30, 0}, {-22.6f, 0}, {-22.5f, 1}, {-0.01f, 1}, {0, 2}, {22.5f, 2}, {22.6f, 3}, {NAN, 3}};
    for (const Case& c : cases) {
      ShapeModelView v;
      ASSERT_EQ(GetShapeDictionary(blob.dict(), c.yaw, &v), 0u);
      EXPECT_EQ(v.modeCount, c.model + 1) << c.yaw;
    }
  }
  ShapeModelView v;
  ShapeModelDesc most = Shape(0, 1);
  most.models[3].modeCount = 30;
  Blob thirty(WriteShapeBlob(most));
  ASSERT_EQ(GetShapeDictionary(thirty.dict(), 30, &v), 0u);  // the largest mode count
  EXPECT_EQ(v.modeCount, 30);
  ShapeModelDesc bad = Shape(0, 1);
  bad.models[3].modeCount = 31;
  Blob tooMany(WriteShapeBlob(bad));
  EXPECT_EQ(GetShapeDictionary(tooMany.dict(), 0, &v), KFACE_ERR_DICTIONARY);
  std::vector<uint8_t> shortBlob = WriteShapeBlob(Shape(0, 1));
  shortBlob.resize(shortBlob.size() - 8);
  const uint32_t size = uint32_t(shortBlob.size() + 4);
  for (int i = 0; i < 4; ++i) shortBlob.push_back(uint8_t(size >> (8 * i)));
  std::memcpy(&shortBlob[4], &size, 4);
  Blob cut(shortBlob);
  EXPECT_EQ(GetShapeDictionary(cut.dict(), 0, &v), KFACE_ERR_DICTIONARY);
}

TEST(ShapeFit, RecoversShapesWithinTheLimits) {
  const std::vector<float> mean = MeanShape();
  const std::vector<float> modes = Modes(3);
  struct Case {
    const char* what;
    float b0, b2;     // coefficients of modes 0 and 2 in the observed shape
    float limit;      // of every mode
    float want0, want2;  // the coefficients the fit should come back with
    int removed;      // records set empty before the fit
  } cases[] = {
      {"mean shape", 0, 0, 1, 0, 0, 0},
      {"two modes", 0.05f, -0.03f, 1, 0.05f, -0.03f, 0},
      {"clamped", 0.05f, -0.03f, 0.02f, 0.02f, -0.02f, 0},
      // With points missing the modes are no longer orthogonal to the similarity; the
      // mean shape still comes back whole.
      {"44 points", 0, 0, 1, 0, 0, 11},
  };
  for (const Case& c : cases) {
    ShapeModelDesc d = Shape(3, c.limit);
    Blob blob(WriteShapeBlob(d));
    ShapeModelView v;
    ASSERT_EQ(GetShapeDictionary(blob.dict(), 0, &v), 0u);
    std::vector<float> s(110), want(110);
    for (int r = 0; r < 110; ++r) {
      s[r] = mean[r] + modes[size_t(r) * 3] * c.b0 + modes[size_t(r) * 3 + 2] * c.b2;
      want[r] = mean[r] + modes[size_t(r) * 3] * c.want0 + modes[size_t(r) * 3 + 2] * c.want2;
    }
    std::vector<KFacePartPoint> rec = Records(s, 0.9f, 0.2f, 0.05f, -0.1f);
    const std::vector<KFacePartPoint> expect = Records(want, 0.9f, 0.2f, 0.05f, -0.1f);
    for (int i = 0; i < c.removed; ++i) rec[5 * i] = KFacePartPoint{0, 0, 0, 0};
    ASSERT_EQ(ShapeConstraint(rec.data(), v), 0u) << c.what;
    for (int i = 0; i < 55; ++i) {
      EXPECT_EQ(rec[i].type, AllPartsCode(i));
      EXPECT_EQ(rec[i].score, -1.0f);
      EXPECT_NEAR(rec[i].x, expect[i].x, 2e-4) << c.what << " " << i;
      EXPECT_NEAR(rec[i].y, expect[i].y, 2e-4) << c.what << " " << i;
    }
    EXPECT_EQ(rec[55].type, 0);
  }
}

TEST(ShapeFit, TooFewOrDegeneratePointsLeaveRecords) {
  const std::vector<float> mean = MeanShape();
  struct Case {
    const char* what;
    int K;
    int removed;
    bool collapse;     // every observed point equal
    bool zeroMode;     // mode 0 all zero: a zero pivot
  } cases[] = {
      {"43 points", 2, 12, false, false},
      {"one point repeated", 2, 0, true, false},
      // Without modes only the fits decide: the observations cannot be mapped onto the mean.
      {"one point repeated, no modes", 0, 0, true, false},
      {"zero pivot", 2, 0, false, true},
  };
  for (const Case& c : cases) {
    ShapeModelDesc d = Shape(c.K, 1);
    if (c.zeroMode) {
      for (int r = 0; r < 110; ++r) d.models[2].modes[size_t(r) * c.K] = 0;
    }
    Blob blob(WriteShapeBlob(d));
    ShapeModelView v;
    ASSERT_EQ(GetShapeDictionary(blob.dict(), 0, &v), 0u);
    std::vector<KFacePartPoint> rec = Records(mean, 1, 0, 0, 0);
    for (int i = 0; i < c.removed; ++i) rec[4 * i] = KFacePartPoint{0, 0, 0, 0};
    if (c.collapse) {
      for (int i = 0; i < 55; ++i) rec[i].x = rec[i].y = 0.5f;
    }
    const std::vector<KFacePartPoint> before = rec;
    EXPECT_EQ(ShapeConstraint(rec.data(), v), KFACE_ERR_PARTS) << c.what;
    EXPECT_EQ(0, std::memcmp(rec.data(), before.data(), rec.size() * sizeof rec[0])) << c.what;
  }

  // No modes: the mean shape mapped onto the observations.
  Blob none(WriteShapeBlob(Shape(0, 1)));
  ShapeModelView v;
  ASSERT_EQ(GetShapeDictionary(none.dict(), 0, &v), 0u);
  std::vector<float> bent = mean;
  bent[20] += 0.05f;
  std::vector<KFacePartPoint> rec = Records(bent, 1.1f, 0, 0.1f, 0);
  ASSERT_EQ(ShapeConstraint(rec.data(), v), 0u);
  float T[4], P[110];
  std::vector<float> obs(110);
  for (int i = 0; i < 55; ++i) {
    obs[2 * i] = 1.1f * bent[2 * i] + 0.1f;
    obs[2 * i + 1] = 1.1f * bent[2 * i + 1];
  }
  ASSERT_TRUE(fitSimilarity(obs.data(), mean.data(), 55, P, T));
  for (int i = 0; i < 55; ++i) EXPECT_NEAR(rec[i].x, P[2 * i], 1e-5);
}

// kFaceAllParts over the planted face: types 1 to 4 become records 0 to 3.
TEST(AllParts, LocatesIntoPointRecords) {
  const int W = 320, H = 240;
  auto model = compactface_test::PlantedPartsModel("ALLP");
  for (int k = 0; k < 4; ++k) model.entries[k].type = k + 1;
  Blob dict(WritePartsBlob(model));
  std::vector<uint8_t> image = compactface_test::BackgroundImage(W, H);
  compactface_test::RenderPlantedFace(image, W, H, 160, 120, 2, 0);
  const KFaceDetectionResult face{96.0f / W, 56.0f / H, 128.0f / W, 128.0f / H, 0, 0, 0, 0};
  const int need = kFaceAllPartsGetWorkingMemorySize(W, H, W, dict.dict());
  ASSERT_GT(need, 0);
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  std::vector<KFacePartPoint> parts(60, KFacePartPoint{7, 7, 7, 7});
  int count = -1;
  Blob shape(WriteShapeBlob(Shape(2, 1)));
  ASSERT_EQ(kFaceAllParts(image.data(), W, H, W, dict.dict(), shape.dict(), 1, 1, &face, parts.data(), 60,
                          &count, work.data(), need), 0u);
  EXPECT_EQ(count, 4);  // too few for the fit: the located points stay
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(parts[k].type, 100 + k);
    EXPECT_NEAR(parts[k].x, (compactface_test::kPlantedParts[k].x + 10) / 64.0f, 1.0f / 64);
  }
  for (int k = 4; k < 60; ++k) EXPECT_EQ(parts[k].type, 0) << k;

  // A point found by two entries (no reference yaw blends them) is written into its
  // record twice and counted once: the count never exceeds the records written.
  auto twice = model;
  twice.entries.push_back(twice.entries[0]);
  Blob twiceDict(WritePartsBlob(twice));
  const int needTwice = kFaceAllPartsGetWorkingMemorySize(W, H, W, twiceDict.dict());
  std::vector<uint32_t> workTwice(size_t(needTwice) / 4 + 1);
  ASSERT_EQ(kFaceAllParts(image.data(), W, H, W, twiceDict.dict(), nullptr, 1, 1, &face, parts.data(), 55,
                          &count, workTwice.data(), needTwice), 0u);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(parts[0].type, 100);
  EXPECT_EQ(parts[4].type, 0);

  // Errors: maxParts 54; a four-part blob has no all-parts size; one byte short; a bad
  // shape header after the records are written.
  EXPECT_EQ(kFaceAllParts(image.data(), W, H, W, dict.dict(), nullptr, 1, 1, &face, parts.data(), 54, &count,
                          work.data(), need), KFACE_ERR_ARGUMENT);
  Blob part(WritePartsBlob(compactface_test::PlantedPartsModel("PART")));
  EXPECT_EQ(kFaceAllPartsGetWorkingMemorySize(W, H, W, part.dict()), 0);
  EXPECT_EQ(kFaceAllParts(image.data(), W, H, W, dict.dict(), nullptr, 1, 1, &face, parts.data(), 55, &count,
                          work.data(), need - 1), KFACE_ERR_WORKMEM);
  std::vector<uint8_t> badShape = WriteShapeBlob(Shape(0, 1));
  std::memcpy(&badShape[8], "SHP3", 4);
  Blob bad(badShape);
  count = -1;
  std::fill(parts.begin(), parts.end(), KFacePartPoint{7, 7, 7, 7});
  EXPECT_EQ(kFaceAllParts(image.data(), W, H, W, dict.dict(), bad.dict(), 1, 1, &face, parts.data(), 55, &count,
                          work.data(), need), KFACE_ERR_DICTIONARY);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(parts[0].type, 100);
}

}  // namespace
}  // namespace compactface
