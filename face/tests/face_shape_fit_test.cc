#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "face/face_linear_algebra.h"
#include "face/face_shape_fit.h"
#include "face/model_catalogue.h"
#include "face/tests/shape_test_model.h"
#include "platform/alloc.h"

namespace {

using shape_test::kN;

void Fill(DenseMatrix& m, int r, int c, std::mt19937& rng) {
  ASSERT_TRUE(m.Resize(r, c));
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) m(i, j) = u(rng);
}

TEST(DenseLinearAlgebra, InverseTimesMatrixIsIdentity) {
  std::mt19937 rng(7);
  for (int n : {1, 4, 30}) {
    DenseMatrix a, inv, product;
    Fill(a, n, n, rng);
    ASSERT_EQ(Inverse(a, &inv), MatrixStatus::kOk);
    ASSERT_EQ(Multiply(a, inv, &product), MatrixStatus::kOk);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-9) << n;
  }
}

TEST(DenseLinearAlgebra, PseudoInverseOfTallAndWideMatrices) {
  std::mt19937 rng(11);
  DenseMatrix tall, pinv, product;
  Fill(tall, 110, 30, rng);
  ASSERT_EQ(PseudoInverse(tall, &pinv), MatrixStatus::kOk);
  ASSERT_EQ(pinv.Rows(), 30);
  ASSERT_EQ(pinv.Cols(), 110);
  ASSERT_EQ(Multiply(pinv, tall, &product), MatrixStatus::kOk);
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-9);
  DenseMatrix wide, wpinv, wproduct;
  Fill(wide, 5, 12, rng);
  ASSERT_EQ(PseudoInverse(wide, &wpinv), MatrixStatus::kOk);
  ASSERT_EQ(Multiply(wide, wpinv, &wproduct), MatrixStatus::kOk);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(wproduct(i, j), i == j ? 1.0 : 0.0, 1e-9);
}

TEST(DenseLinearAlgebra, SingularMatrixGivesZeroInverseAndMessage) {
  DenseMatrix a, inv;
  ASSERT_TRUE(a.Resize(3, 3));
  a(0, 0) = 1;
  a(0, 1) = 2;
  a(1, 0) = 2;
  a(1, 1) = 4;  // rank 1, and row 2 zero
  testing::internal::CaptureStdout();
  EXPECT_EQ(Inverse(a, &inv), MatrixStatus::kSingular);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix::Inverse: LU_factor() failed.\n");
  ASSERT_EQ(inv.Rows(), 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(inv(i, j), 0.0);
}

TEST(DenseLinearAlgebra, NoMemoryIsReportedNotThrown) {
  DenseMatrix a, inv;
  ASSERT_TRUE(a.Resize(4, 4));
  for (int i = 0; i < 4; ++i) a(i, i) = 2;
  for (long nth = 0; nth < 4; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    const MatrixStatus s = Inverse(a, &inv);
    EXPECT_TRUE(s == MatrixStatus::kNoMemory || s == MatrixStatus::kOk) << nth;
  }
}

TEST(AllPartsMirror, LookupsOfTheMirrorTables) {
  EXPECT_EQ(AllPartsProcess::getMirroredId(0), 2);   // id 1 x -> id 2 x
  EXPECT_EQ(AllPartsProcess::getMirroredId(5), 23);  // id 3 y -> id 12 y
  // Ids on the middle line map to themselves; every mapping is an involution.
  const int self[] = {37, 38, 42, 48, 52, 55, 58};
  for (int id : self) {
    int p = 0;
    while (AllPartsProcess::PointIds[p] != id) ++p;
    EXPECT_EQ(AllPartsProcess::getMirroredId(2 * p), 2 * p) << id;
  }
  for (int i = 0; i < 2 * kN; ++i) {
    const int j = AllPartsProcess::getMirroredId(i);
    ASSERT_GE(j, 0);
    ASSERT_LT(j, 2 * kN);
    EXPECT_EQ(j & 1, i & 1);
    EXPECT_EQ(AllPartsProcess::getMirroredId(j), i);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(AllPartsProcess::getMirroredId(112), -1);  // the process goes on
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR ! AllPartsProcess::getMirroredId()\n");
}

class ShapeFit : public testing::Test {
 protected:
  void SetUp() override {
    shape_test::Build(&model_, 6, 3);
    ASSERT_TRUE(fitter_.Init(model_.descriptor));
  }
  void TearDown() override { list_.Clear(); }

  // Puts the points of a face-box shape with the model ids whose positions are in
  // `keep` (all when empty).
  void Put(const std::vector<double>& face, int count) {
    for (int i = 0; i < count; ++i)
      list_.PushBack(FacePartPoint{AllPartsProcess::PointIds[i], static_cast<float>(face[2 * i]),
                                   static_cast<float>(face[2 * i + 1]), 0.5});
  }
  std::vector<FacePartPoint> Points() const {
    std::vector<FacePartPoint> out;
    for (int32_t n = list_.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n))
      out.push_back(FacePartPointList::At(n));
    return out;
  }

  shape_test::SyntheticModel model_;
  AllPartsProcess fitter_;
  FacePartPointList list_;
};

TEST_F(ShapeFit, MirroredTablesNegateX) {
  for (int i = 0; i < 2 * kN; ++i) {
    const int j = AllPartsProcess::getMirroredId(i);
    EXPECT_EQ(fitter_.MirroredMean()[j], (i % 2 == 0 ? -1 : 1) * fitter_.Mean()[i]);
    for (int c = 0; c < model_.k; ++c)
      EXPECT_EQ(fitter_.MirroredBasis()(j, c), (i % 2 == 0 ? -1 : 1) * fitter_.Basis()(i, c));
  }
}

TEST_F(ShapeFit, FortyThreePointsStayFortyFourAreReplaced) {
  std::vector<double> face;
  shape_test::ToFace(shape_test::Shape(model_, std::vector<double>(6, 0.0)), 0.1, 0.004, 0.5, 0.45, &face);
  Put(face, 43);
  fitter_.Fit(list_, false);
  std::vector<FacePartPoint> got = Points();
  ASSERT_EQ(got.size(), 43u);
  for (const FacePartPoint& p : got) EXPECT_EQ(p.score, 0.5);

  list_.Clear();
  list_.PushBack(FacePartPoint{39, 0.1f, 0.2f, 7.0});
  Put(face, 44);
  list_.PushBack(FacePartPoint{60, 0.3f, 0.4f, 8.0});
  fitter_.Fit(list_, false);
  got = Points();
  ASSERT_EQ(got.size(), 57u);
  // Other ids stay in front in their order; then all 55 model ids, score -1.
  EXPECT_EQ(got[0].id, 39);
  EXPECT_EQ(got[1].id, 60);
  for (int i = 0; i < kN; ++i) {
    EXPECT_EQ(got[2 + i].id, AllPartsProcess::PointIds[i]);
    EXPECT_EQ(got[2 + i].score, -1.0);
    // The eleven missing points are filled in from the model.
    EXPECT_NEAR(got[2 + i].x, face[2 * i], 1e-4) << i;
    EXPECT_NEAR(got[2 + i].y, face[2 * i + 1], 1e-4) << i;
  }
}

// With every point present and modes orthogonal to the mean's similarity motions, the
// fit of T(mean + basis b) is T(mean + basis b') with b' = a b, a = |m|^2 / |m + basis b|^2
// (the model-frame alignment shrinks the shape by a), b' limited from above.
TEST_F(ShapeFit, ModeWeightsAreRecoveredAndLimitedFromAboveOnly) {
  const double sigma[6] = {10, std::sqrt(50.0), std::sqrt(100.0 / 3), 5, std::sqrt(20.0), std::sqrt(100.0 / 6)};
  const std::vector<std::vector<double>> cases = {
      {2 * sigma[0], -1.5 * sigma[1], 1 * sigma[2], 0, -2.5 * sigma[4], 0.5 * sigma[5]},
      {10 * sigma[0], -10 * sigma[1], 0, 0, 0, 0},  // far above and far below
  };
  double m2 = 0;
  for (float v : model_.mean) m2 += static_cast<double>(v) * v;
  for (const std::vector<double>& b : cases) {
    list_.Clear();
    const std::vector<double> shape = shape_test::Shape(model_, b);
    double s2 = 0;
    for (double v : shape) s2 += v * v;
    const double a = m2 / s2;
    std::vector<double> expected_b(6);
    for (int j = 0; j < 6; ++j) expected_b[j] = std::min(a * b[j], 3 * sigma[j]);
    std::vector<double> face, expected;
    shape_test::ToFace(shape, -0.2, 0.004, 0.5, 0.45, &face);
    shape_test::ToFace(shape_test::Shape(model_, expected_b), -0.2, 0.004, 0.5, 0.45, &expected);
    Put(face, kN);
    fitter_.Fit(list_, false);
    const std::vector<FacePartPoint> got = Points();
    ASSERT_EQ(got.size(), static_cast<size_t>(kN));
    for (int i = 0; i < kN; ++i) {
      EXPECT_NEAR(got[i].x, expected[2 * i], 2e-6) << i;
      EXPECT_NEAR(got[i].y, expected[2 * i + 1], 2e-6) << i;
    }
  }
}

TEST_F(ShapeFit, NoisySubsetsRecoverTheShape) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.001);
  for (int trial = 0; trial < 10; ++trial) {
    list_.Clear();
    std::vector<double> b(6);
    std::uniform_real_distribution<double> u(-2.5, 2.5);
    for (int j = 0; j < 6; ++j) b[j] = u(rng) * std::sqrt(model_.eigenvalues[j]);
    std::vector<double> face, meanFace;
    shape_test::ToFace(shape_test::Shape(model_, b), 0.3 * u(rng), 0.004, 0.5, 0.5, &face);
    shape_test::ToFace(shape_test::Shape(model_, std::vector<double>(6, 0.0)), 0, 0.004, 0.5, 0.5, &meanFace);
    // 44 or more points, some dropped at random, with noise.
    std::vector<int> order(kN);
    for (int i = 0; i < kN; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const int kept = 44 + trial % 12;
    std::vector<bool> keep(kN, false);
    for (int i = 0; i < kept; ++i) keep[order[i]] = true;
    for (int i = 0; i < kN; ++i)
      if (keep[i])
        list_.PushBack(FacePartPoint{AllPartsProcess::PointIds[i], static_cast<float>(face[2 * i] + noise(rng)),
                                     static_cast<float>(face[2 * i + 1] + noise(rng)), 0.0});
    fitter_.Fit(list_, false);
    const std::vector<FacePartPoint> got = Points();
    ASSERT_EQ(got.size(), static_cast<size_t>(kN));
    double fitError = 0, deformation = 0;
    for (int i = 0; i < kN; ++i) {
      fitError = std::max(fitError, std::hypot(got[i].x - face[2 * i], got[i].y - face[2 * i + 1]));
      deformation = std::max(deformation, std::hypot(meanFace[2 * i] - face[2 * i], meanFace[2 * i + 1] - face[2 * i + 1]));
    }
    // Within a few noise widths everywhere, the missing points included.
    EXPECT_LT(fitError, 0.006) << trial;
    EXPECT_LT(fitError, 0.3 * deformation) << trial;
  }
}

TEST_F(ShapeFit, MirroredFitIsTheMirrorImage) {
  std::vector<double> b = {15, -8, 4, 0, 3, -2};
  std::vector<double> face;
  shape_test::ToFace(shape_test::Shape(model_, b), 0.15, 0.004, 0.45, 0.5, &face);
  // The face fitted plainly, with points 3 and 20 missing.
  for (int i = 0; i < kN; ++i)
    if (i != 3 && i != 20)
      list_.PushBack(FacePartPoint{AllPartsProcess::PointIds[i], static_cast<float>(face[2 * i]),
                                   static_cast<float>(face[2 * i + 1]), 0.0});
  fitter_.Fit(list_, false);
  const std::vector<FacePartPoint> plain = Points();
  // The mirror image (x -> 1 - x, each point under its mirror partner's id), fitted
  // with the mirrored model.
  FacePartPointList mirrored;
  for (int i = 0; i < kN; ++i) {
    if (i == 3 || i == 20) continue;
    const int j = AllPartsProcess::getMirroredId(2 * i) / 2;
    mirrored.PushBack(FacePartPoint{AllPartsProcess::PointIds[j], static_cast<float>(1.0 - face[2 * i]),
                                    static_cast<float>(face[2 * i + 1]), 0.0});
  }
  fitter_.Fit(mirrored, true);
  std::vector<FacePartPoint> flipped;
  for (int32_t n = mirrored.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n))
    flipped.push_back(FacePartPointList::At(n));
  mirrored.Clear();
  ASSERT_EQ(plain.size(), static_cast<size_t>(kN));
  ASSERT_EQ(flipped.size(), static_cast<size_t>(kN));
  for (int i = 0; i < kN; ++i) {
    const int j = AllPartsProcess::getMirroredId(2 * i) / 2;
    EXPECT_NEAR(flipped[j].x, 1.0 - plain[i].x, 1e-5) << i;
    EXPECT_NEAR(flipped[j].y, plain[i].y, 1e-5) << i;
  }
}

TEST_F(ShapeFit, DegeneratePointsLeaveTheListUnchanged) {
  // All points on one spot: the similarity system is singular. NaN: likewise.
  for (float value : {0.0f, NAN}) {
    list_.Clear();
    for (int i = 0; i < kN; ++i) list_.PushBack(FacePartPoint{AllPartsProcess::PointIds[i], value, value, 0.25});
    testing::internal::CaptureStdout();
    fitter_.Fit(list_, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Matrix::Inverse: LU_factor() failed."), std::string::npos);
    const std::vector<FacePartPoint> got = Points();
    ASSERT_EQ(got.size(), static_cast<size_t>(kN));
    for (const FacePartPoint& p : got) EXPECT_EQ(p.score, 0.25);
  }
}

TEST_F(ShapeFit, AlignSimilarityRecoversAKnownTransform) {
  std::vector<double> source(2 * kN), target(2 * kN);
  for (int i = 0; i < 2 * kN; ++i) source[i] = model_.mean[i];
  const double p[4] = {0.7, -0.3, 12.0, -4.0};
  AllPartsProcess::ApplySimilarity(source.data(), kN, p, target.data());
  double got[4];
  std::vector<double> mapped(2 * kN);
  ASSERT_EQ(AllPartsProcess::AlignSimilarity(target.data(), source.data(), kN, nullptr, got, mapped.data()),
            MatrixStatus::kOk);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], p[i], 1e-9);
  for (int i = 0; i < 2 * kN; ++i) EXPECT_NEAR(mapped[i], target[i], 1e-9);
}

TEST(AllPartsInit, RefusesDescriptorsItCannotUse) {
  AllPartsProcess fitter;
  float table[4] = {0, 0, 0, 0};
  EXPECT_FALSE(fitter.Init(ShapeModelDescriptor{3, 54, table, table, table, 0}));
  EXPECT_FALSE(fitter.Init(ShapeModelDescriptor{0, 55, table, table, table, 0}));
  EXPECT_FALSE(fitter.Init(ShapeModelDescriptor{3, 55, nullptr, table, table, 0}));
  // The compiled-in frontal and profile models expand.
  EXPECT_TRUE(fitter.Init(APSD_FRONTAL));
  EXPECT_EQ(fitter.ModeCount(), 30);
  AllPartsProcess profile;
  EXPECT_TRUE(profile.Init(APSD_PROFILE));
  EXPECT_EQ(profile.ModeCount(), 27);
  AllPartsProcess empty;
  FacePartPointList list;
  empty.Fit(list, false);  // an uninitialised fitter leaves the list alone
  EXPECT_TRUE(list.Empty());
}

// The compiled-in shape models: one row of modeCount values per coordinate, columns
// orthonormal and free of the mean's similarity motions, eigenvalues descending with
// the quoted first and last ones, means meeting their extents; the frontal mean is
// mirror-symmetric about x = -5 and its modes span a mirror-invariant space.
struct CompiledShape {
  const ShapeModelDescriptor* model;
  int modes;
  double xmin, xmax, ymin, ymax;
  std::vector<double> eigen;  // quoted first three, then the last
};

TEST(CompiledShapeModels, MeetTheirFacts) {
  const CompiledShape cases[] = {
      {&APSD_FRONTAL, 30, -55, 45, -60.152, 56, {499.54, 205.35, 129.57, 1.789}},
      {&APSD_PROFILE, 27, -71, 29, -63, 60, {747.98, 411.97, 222.27, 2.960}},
  };
  for (const CompiledShape& c : cases) {
    const ShapeModelDescriptor& m = *c.model;
    ASSERT_EQ(m.modeCount, c.modes);
    ASSERT_EQ(m.pointCount, kN);
    const int k = m.modeCount;
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    for (int i = 0; i < kN; ++i) {
      xmin = std::min(xmin, static_cast<double>(m.meanShape[2 * i]));
      xmax = std::max(xmax, static_cast<double>(m.meanShape[2 * i]));
      ymin = std::min(ymin, static_cast<double>(m.meanShape[2 * i + 1]));
      ymax = std::max(ymax, static_cast<double>(m.meanShape[2 * i + 1]));
    }
    EXPECT_NEAR(xmin, c.xmin, 1e-3);
    EXPECT_NEAR(xmax, c.xmax, 1e-3);
    EXPECT_NEAR(ymin, c.ymin, 1e-3);
    EXPECT_NEAR(ymax, c.ymax, 1e-3);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.eigenvalues[j], c.eigen[j], 1e-3);
    EXPECT_NEAR(m.eigenvalues[k - 1], c.eigen[3], 1e-4);
    for (int j = 1; j < k; ++j) EXPECT_LT(m.eigenvalues[j], m.eigenvalues[j - 1]) << j;
    // Orthonormal columns, each orthogonal to the mean, its quarter turn and the shifts.
    std::vector<std::vector<double>> motions(4, std::vector<double>(2 * kN, 0.0));
    for (int i = 0; i < kN; ++i) {
      motions[0][2 * i] = m.meanShape[2 * i];
      motions[0][2 * i + 1] = m.meanShape[2 * i + 1];
      motions[1][2 * i] = -m.meanShape[2 * i + 1];
      motions[1][2 * i + 1] = m.meanShape[2 * i];
      motions[2][2 * i] = 1;
      motions[3][2 * i + 1] = 1;
    }
    for (int a = 0; a < k; ++a) {
      for (int b = a; b < k; ++b) {
        double dot = 0;
        for (int r = 0; r < 2 * kN; ++r) dot += static_cast<double>(m.basis[r * k + a]) * m.basis[r * k + b];
        EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-5) << a << " " << b;
      }
      for (const std::vector<double>& v : motions) {
        double dot = 0, norm = 0;
        for (int r = 0; r < 2 * kN; ++r) {
          dot += m.basis[r * k + a] * v[r];
          norm += v[r] * v[r];
        }
        EXPECT_NEAR(dot / std::sqrt(norm), 0.0, 1e-5) << a;
      }
    }
  }
  EXPECT_FLOAT_EQ(APSD_FRONTAL.meanShape[0], -28.467f);
  EXPECT_FLOAT_EQ(APSD_FRONTAL.meanShape[1], -60.152f);
  const ShapeModelDescriptor& f = APSD_FRONTAL;
  const int k = f.modeCount;
  for (int i = 0; i < 2 * kN; ++i) {
    const int j = AllPartsProcess::getMirroredId(i);
    EXPECT_NEAR(f.meanShape[j], i % 2 == 0 ? -10.0 - f.meanShape[i] : f.meanShape[i], 1e-4) << i;
  }
  // The profile mean is a face turned towards +x, the side the fit uses it unmirrored
  // (yaw of 22.5 degrees and more): the nose tip lies right of the pupils' middle, and
  // the pupils are nearer together, for the face's height, than in the frontal mean.
  {
    const float* p = APSD_PROFILE.meanShape;
    const int nose = 37, left = 23, right = 35, top = 0, chin = 53;  // ids 38, 24, 36, 1, 58
    EXPECT_GT(p[2 * nose], 0.5 * (p[2 * left] + p[2 * right]) + 5.0);
    const double turned = (p[2 * right] - p[2 * left]) / (p[2 * chin + 1] - p[2 * top + 1]);
    const double ahead = (f.meanShape[2 * right] - f.meanShape[2 * left]) /
                         (f.meanShape[2 * chin + 1] - f.meanShape[2 * top + 1]);
    EXPECT_LT(turned, 0.95 * ahead);
  }
  // Each mirrored mode lies in the span of the modes.
  for (int a = 0; a < k; ++a) {
    std::vector<double> mirrored(2 * kN);
    for (int i = 0; i < 2 * kN; ++i)
      mirrored[AllPartsProcess::getMirroredId(i)] = (i % 2 == 0 ? -1.0 : 1.0) * f.basis[i * k + a];
    double inside = 0;
    for (int b = 0; b < k; ++b) {
      double dot = 0;
      for (int r = 0; r < 2 * kN; ++r) dot += f.basis[r * k + b] * mirrored[r];
      inside += dot * dot;
    }
    EXPECT_NEAR(inside, 1.0, 1e-4) << a;
  }
}

// A shape made from a compiled-in model, turned, scaled and moved into a face box,
// fits back to itself (the model-frame alignment shrinks the mode weights by
// a = |m - c|^2 / (|m - c|^2 + |B b|^2), c the mean's centroid); the mirror image of
// that shape fits the mirrored model to the mirror image.
TEST(CompiledShapeModels, FitterReconstructsShapesOfTheModel) {
  for (const ShapeModelDescriptor* model : {&APSD_FRONTAL, &APSD_PROFILE}) {
    AllPartsProcess fitter;
    ASSERT_TRUE(fitter.Init(*model));
    const int k = model->modeCount;
    std::vector<double> b(k, 0.0);
    const double weights[5] = {1.5, -1.0, 0.8, -0.5, 1.2};
    for (int j = 0; j < 5; ++j) b[j] = weights[j] * std::sqrt(model->eigenvalues[j]);
    b[k - 1] = 2.0 * std::sqrt(model->eigenvalues[k - 1]);
    double cx = 0, cy = 0;
    for (int i = 0; i < kN; ++i) {
      cx += model->meanShape[2 * i] / kN;
      cy += model->meanShape[2 * i + 1] / kN;
    }
    double m2 = 0, d2 = 0;
    std::vector<double> shape(2 * kN), expected_shape(2 * kN);
    for (int r = 0; r < 2 * kN; ++r) {
      double d = 0;
      for (int j = 0; j < k; ++j) d += static_cast<double>(model->basis[r * k + j]) * b[j];
      const double centred = model->meanShape[r] - (r % 2 == 0 ? cx : cy);
      m2 += centred * centred;
      d2 += d * d;
      shape[r] = model->meanShape[r] + d;
    }
    const double a = m2 / (m2 + d2);
    for (int r = 0; r < 2 * kN; ++r) expected_shape[r] = model->meanShape[r] + a * (shape[r] - model->meanShape[r]);
    for (bool mirrored : {false, true}) {
      std::vector<double> in = shape, want = expected_shape;
      if (mirrored) {
        for (int i = 0; i < 2 * kN; ++i) {
          in[AllPartsProcess::getMirroredId(i)] = (i % 2 == 0 ? -1.0 : 1.0) * shape[i];
          want[AllPartsProcess::getMirroredId(i)] = (i % 2 == 0 ? -1.0 : 1.0) * expected_shape[i];
        }
      }
      std::vector<double> face, expected;
      shape_test::ToFace(in, 0.15, 0.004, 0.5, 0.45, &face);
      shape_test::ToFace(want, 0.15, 0.004, 0.5, 0.45, &expected);
      FacePartPointList list;
      for (int i = 0; i < kN; ++i)
        list.PushBack(FacePartPoint{AllPartsProcess::PointIds[i], static_cast<float>(face[2 * i]),
                                    static_cast<float>(face[2 * i + 1]), 0.5});
      fitter.Fit(list, mirrored);
      int i = 0;
      for (int32_t n = list.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n), ++i) {
        const FacePartPoint& p = FacePartPointList::At(n);
        ASSERT_LT(i, kN);
        EXPECT_EQ(p.id, AllPartsProcess::PointIds[i]);
        EXPECT_NEAR(p.x, expected[2 * i], 2e-5) << model->modeCount << " " << mirrored << " " << i;
        EXPECT_NEAR(p.y, expected[2 * i + 1], 2e-5) << model->modeCount << " " << mirrored << " " << i;
        // and within a hundredth of the eye distance (61 units) of the shape given
        EXPECT_NEAR(p.x, face[2 * i], 0.01 * 61 * 0.004);
        EXPECT_NEAR(p.y, face[2 * i + 1], 0.01 * 61 * 0.004);
      }
      EXPECT_EQ(i, kN);
      list.Clear();
    }
  }
}

}  // namespace
