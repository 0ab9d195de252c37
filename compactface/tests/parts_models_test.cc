// The shipped checker and shape dictionaries (tools/facetrain/parts_models) on faces of
// the designed head model: the checker's density is normalised, true part sets pass and
// exchanged or shifted ones fail; the shape fit keeps a projected head within a small
// error and completes a partly located one.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/face_geometry.h"
#include "compactface/kface.h"
#include "compactface/parts_checker.h"
#include "compactface/shape_fit.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;

constexpr double kPi = 3.14159265358979;
constexpr double kDeg = kPi / 180;
const std::string kDir = std::string(PROJECT_SOURCE_ROOT) + "/tools/facetrain/parts_models/";

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct P3 {
  double u, v, z;
};

// The 55 points on the designed head, face-frame units around the eye midpoint.
std::vector<P3> HeadPoints() {
  std::vector<P3> p;
  std::ifstream f(kDir + "head_points_55.txt");
  P3 q;
  while (f >> q.u >> q.v >> q.z) p.push_back(q);
  return p;
}

// A head turned as a face record describes it (radians; a positive yaw turns the nose
// to the image's right, a positive roll turns the face anticlockwise as seen), projected
// orthographically into the canonical face square of side 169 units: fractions of that box.
struct Pose {
  double roll, pitch, yaw;
};
void Project(const std::vector<P3>& pts, const Pose& pose, std::vector<double>& xy) {
  const double r = -pose.roll, p = pose.pitch, y = -pose.yaw;
  auto one = [&](const P3& q, double* out) {
    const double y1 = q.v * std::cos(p) - q.z * std::sin(p);
    const double z1 = q.v * std::sin(p) + q.z * std::cos(p);
    const double x2 = q.u * std::cos(y) + z1 * std::sin(y);
    out[0] = x2 * std::cos(r) - y1 * std::sin(r);
    out[1] = x2 * std::sin(r) + y1 * std::cos(r);
  };
  double centre[2];
  one({0, 84.5 - 66.05, 0}, centre);
  xy.resize(2 * pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    one(pts[i], &xy[2 * i]);
    xy[2 * i] = (xy[2 * i] - centre[0]) / 169 + 0.5;
    xy[2 * i + 1] = (xy[2 * i + 1] - centre[1]) / 169 + 0.5;
  }
}

const std::vector<P3> kFour = {{-30.5, 0, 0}, {30.5, 0, 0}, {0, 34, -38}, {0, 68, -13}};

class ShippedChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> bytes = ReadFile(kDir + "parts_checker_data.bin");
    ASSERT_GT(bytes.size(), 24u);
    blob_ = std::make_unique<Blob>(bytes);
    ASSERT_EQ(GetPartsCheckerDictionary(blob_->dict(), &model_), 0u);
  }
  // kFacePartsResultCheck on four points (codes 1 to 4 in this order).
  bool Check(const std::vector<double>& xy, const Pose& pose, float* score) {
    KFaceDetectionResult face{0.2f, 0.2f, 0.5f, 0.5f, float(pose.roll), float(pose.pitch), float(pose.yaw), 100};
    KFacePartPoint parts[4];
    for (int i = 0; i < 4; ++i) parts[i] = {i + 1, float(xy[2 * i]), float(xy[2 * i + 1]), 1};
    uint8_t accepted = 9;
    EXPECT_EQ(kFacePartsResultCheck(&face, parts, 4, blob_->dict(), &accepted, score), 0u);
    return accepted == 1;
  }
  std::unique_ptr<Blob> blob_;
  KFacePartsCheckerModel model_;
};

// Its components are Gaussians whose weights, recovered from the constants, sum to one:
// logLikelihood is the mixture's log density.
TEST_F(ShippedChecker, ConstantsMakeATrueDensity) {
  ASSERT_GE(model_.componentCount, 1);
  ASSERT_LE(model_.componentCount, 5);
  ASSERT_EQ(model_.dimension, 9);
  const uint8_t* base = blob_->data();
  double total = 0;
  for (int k = 0; k < model_.componentCount; ++k) {
    double a[9][9];
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) {
        float f;
        std::memcpy(&f, base + model_.precisions + 4 * (81 * k + 9 * i + j), 4);
        a[i][j] = f;
      }
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < i; ++j) EXPECT_NEAR(a[i][j], a[j][i], 1e-6 * (std::fabs(a[i][j]) + 1));
    // log det by Cholesky: the precision must be positive definite.
    double logdet = 0;
    for (int j = 0; j < 9; ++j) {
      double d = a[j][j];
      for (int m = 0; m < j; ++m) d -= a[j][m] * a[j][m];
      ASSERT_GT(d, 0) << "component " << k;
      a[j][j] = std::sqrt(d);
      logdet += 2 * std::log(a[j][j]);
      for (int i = j + 1; i < 9; ++i) {
        double s = a[i][j];
        for (int m = 0; m < j; ++m) s -= a[i][m] * a[j][m];
        a[i][j] = s / a[j][j];
      }
    }
    float c;
    std::memcpy(&c, base + model_.constants + 4 * k, 4);
    total += std::exp(c + 4.5 * std::log(2 * kPi) - 0.5 * logdet);
  }
  EXPECT_NEAR(total, 1.0, 1e-5);
}

// Noise-free head-model faces over the poses the checker was made for: the true sets
// pass, sets with the eyes or the nose and mouth exchanged fail, and sets with one part
// moved by 0.2 of the box mostly fail. The rates are printed.
TEST_F(ShippedChecker, TrueSetsPassExchangedAndShiftedOnesFail) {
  int n = 0, truePass = 0, trueAbove11 = 0, eyes = 0, noseMouth = 0, shifted = 0, shiftedN = 0;
  for (int roll = -20; roll <= 20; roll += 10)
    for (int pitch = -15; pitch <= 15; pitch += 5)
      for (int yaw = -35; yaw <= 35; yaw += 5) {
        const Pose pose{roll * kDeg, pitch * kDeg, yaw * kDeg};
        std::vector<double> xy;
        Project(kFour, pose, xy);
        float score = 0;
        ++n;
        truePass += Check(xy, pose, &score);
        trueAbove11 += score > 11.0f;
        std::vector<double> e = {xy[2], xy[3], xy[0], xy[1], xy[4], xy[5], xy[6], xy[7]};
        eyes += Check(e, pose, &score);
        std::vector<double> nm = {xy[0], xy[1], xy[2], xy[3], xy[6], xy[7], xy[4], xy[5]};
        noseMouth += Check(nm, pose, &score);
        for (int part = 0; part < 4; ++part)
          for (int dir = 0; dir < 4; ++dir) {
            std::vector<double> s = xy;
            s[2 * part] += 0.2 * std::cos(dir * kPi / 2 + 0.4);
            s[2 * part + 1] += 0.2 * std::sin(dir * kPi / 2 + 0.4);
            shifted += Check(s, pose, &score);
            ++shiftedN;
          }
      }
  std::printf("checker on %d head-model faces: true %.3f (%.3f above 11), eyes exchanged %.3f, "
              "nose and mouth exchanged %.3f, one part moved 0.2 box %.3f\n",
              n, double(truePass) / n, double(trueAbove11) / n, double(eyes) / n, double(noseMouth) / n,
              double(shifted) / shiftedN);
  EXPECT_GE(truePass, 0.97 * n);
  EXPECT_GE(trueAbove11, 0.8 * n);
  EXPECT_LE(eyes, 0.02 * n);
  EXPECT_LE(noseMouth, 0.02 * n);
  EXPECT_LE(shifted, 0.15 * shiftedN);
}

// The faces above are turned the way the face record and the library's pose fit count
// the angles: the fit of their four points finds roll, pitch and yaw of the same signs.
TEST(ShippedModels, HeadsTurnAsThePoseFitCountsAngles) {
  for (const Pose& pose : {Pose{0.2, 0.15, 0.35}, Pose{-0.3, -0.2, -0.4}}) {
    std::vector<double> xy;
    Project(kFour, pose, xy);
    FacePoint p[4];
    for (int i = 0; i < 4; ++i) p[i] = {float(400 * xy[2 * i]), float(400 * xy[2 * i + 1])};
    FaceSquare s;
    faceSquareFromPose(p[0], p[1], p[2], p[3], &s);
    EXPECT_NEAR(s.angles[0], pose.roll, 1e-3);
    EXPECT_NEAR(s.angles[1], pose.pitch, 0.02);
    EXPECT_NEAR(s.angles[2], pose.yaw, 0.02);
  }
}

// The held-out labelled faces (LFW faces the checker did not see, as parts_models.py
// wrote them): the true sets pass, exchanged ones fail, and sets with one part moved by
// 0.2 of the box mostly fail at 11.0. The rates are printed.
TEST_F(ShippedChecker, HeldOutLabelledFaces) {
  std::ifstream f(kDir + "heldout_faces.txt");
  std::vector<std::vector<double>> faces;
  for (std::vector<double> v(11); f >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7] >> v[8] >> v[9] >> v[10];)
    faces.push_back(v);
  ASSERT_GE(faces.size(), 10u);
  int n = 0, truePass = 0, trueAbove11 = 0, exchanged = 0, shifted = 0, shifted11 = 0, shiftedN = 0;
  for (const std::vector<double>& v : faces) {
    const Pose pose{v[0], v[1], v[2]};
    const std::vector<double> xy(v.begin() + 3, v.end());
    float score = 0;
    ++n;
    truePass += Check(xy, pose, &score);
    trueAbove11 += score > 11.0f;
    exchanged += Check({xy[2], xy[3], xy[0], xy[1], xy[4], xy[5], xy[6], xy[7]}, pose, &score);
    exchanged += Check({xy[0], xy[1], xy[2], xy[3], xy[6], xy[7], xy[4], xy[5]}, pose, &score);
    for (int part = 0; part < 4; ++part)
      for (int dir = 0; dir < 8; ++dir) {
        std::vector<double> s = xy;
        s[2 * part] += 0.2 * std::cos(dir * kPi / 4);
        s[2 * part + 1] += 0.2 * std::sin(dir * kPi / 4);
        shifted += Check(s, pose, &score);
        shifted11 += score > 11.0f;
        ++shiftedN;
      }
  }
  std::printf("checker on %d held-out labelled faces: true %.3f (%.3f above 11), exchanged %.3f, "
              "one part moved 0.2 box %.3f (%.3f above 11)\n",
              n, double(truePass) / n, double(trueAbove11) / n, double(exchanged) / (2 * n),
              double(shifted) / shiftedN, double(shifted11) / shiftedN);
  EXPECT_GE(truePass, 0.9 * n);
  EXPECT_GE(trueAbove11, 0.9 * n);
  EXPECT_EQ(exchanged, 0);
  EXPECT_LE(shifted11, 0.08 * shiftedN);
}

// The combination search with the shipped checker at the 11.0 of the four-part search:
// behind stronger false detections (each eye detector on the other eye, the nose
// detector on the mouth and the mouth detector on the nose, each part moved by 0.2 of
// the box its own way) it still picks the true parts.
TEST_F(ShippedChecker, SearchFindsTheTruePartsBehindStrongerFalseOnes) {
  const KFacePart::Type types[4] = {KFacePart::kEyeA, KFacePart::kEyeB, KFacePart::kNose, KFacePart::kMouth};
  const int other[4] = {1, 0, 3, 2};
  for (const Pose& pose : {Pose{0, 0, 0}, Pose{0.2, -0.1, 0.3}, Pose{-0.15, 0.15, -0.45}}) {
    std::vector<double> xy;
    Project(kFour, pose, xy);
    KFaceCandidate face;
    face.width = face.height = 0.5f;
    face.rollAngle = float(pose.roll);
    face.pitchAngle = float(pose.pitch);
    face.yawAngle = float(pose.yaw);
    std::vector<uint32_t> store(6144 / 4);
    KFacePartPool pool;
    pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 6144);
    KFacePartList lists[4] = {KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool)};
    for (int k = 0; k < 4; ++k) {
      const int o = other[k];
      lists[k].push_back(KFacePart{types[k], float(xy[2 * o]), float(xy[2 * o + 1]), 0.9f});
      // each list's part moved its own way: a common shift would leave the feature as it is
      lists[k].push_back(KFacePart{types[k], float(xy[2 * k] + 0.2 * std::cos(k * kPi / 2)),
                                   float(xy[2 * k + 1] + 0.2 * std::sin(k * kPi / 2)), 0.8f});
      lists[k].push_back(KFacePart{types[k], float(xy[2 * k]), float(xy[2 * k + 1]), 0.7f});
    }
    KFacePartsChecker checker;
    checker.setDictionary(&model_);
    checker.setThreshold(11.0f);
    KFacePart out[4];
    ASSERT_TRUE(searchPartCombination(checker, face, lists, out)) << pose.yaw;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(out[k].type, types[k]);
      EXPECT_FLOAT_EQ(out[k].x, float(xy[2 * k])) << pose.yaw << " " << k;
      EXPECT_FLOAT_EQ(out[k].y, float(xy[2 * k + 1])) << pose.yaw << " " << k;
    }
  }
}

// A face and its mirror image score alike with the shipped model too.
TEST_F(ShippedChecker, MirrorImagesScoreAlike) {
  for (const Pose& pose : {Pose{0.1, 0.05, 0.3}, Pose{-0.2, -0.1, 0.05}}) {
    std::vector<double> xy;
    Project(kFour, pose, xy);
    std::vector<double> m = {1 - xy[2], xy[3], 1 - xy[0], xy[1], 1 - xy[4], xy[5], 1 - xy[6], xy[7]};
    float a = 0, b = 0;
    Check(xy, pose, &a);
    Check(m, Pose{-pose.roll, pose.pitch, -pose.yaw}, &b);
    EXPECT_NEAR(a, b, 1e-3f * std::fabs(a) + 1e-4f);
  }
}

class ShippedShape : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> bytes = ReadFile(kDir + "parts_shape_data.bin");
    ASSERT_GT(bytes.size(), 24u);
    blob_ = std::make_unique<Blob>(bytes);
    head_ = HeadPoints();
    ASSERT_EQ(head_.size(), 55u);
  }
  // Records of a projected head (all 55 present, or all but `missing`), fitted.
  std::vector<KFacePartPoint> Fit(const std::vector<double>& xy, const Pose& pose, const std::vector<int>& missing = {}) {
    std::vector<KFacePartPoint> r(55);
    for (int i = 0; i < 55; ++i) r[i] = {AllPartsCode(i), float(xy[2 * i]), float(xy[2 * i + 1]), 0.5f};
    for (int i : missing) r[i] = {0, 0, 0, 0};
    ShapeModelView view;
    EXPECT_EQ(GetShapeDictionary(blob_->dict(), float(pose.yaw), &view), 0u);
    EXPECT_EQ(ShapeConstraint(r.data(), view), 0u);
    return r;
  }
  static double MaxError(const std::vector<KFacePartPoint>& r, const std::vector<double>& xy) {
    double e = 0;
    for (int i = 0; i < 55; ++i) e = std::max(e, std::hypot(r[i].x - xy[2 * i], r[i].y - xy[2 * i + 1]));
    return e;
  }
  std::unique_ptr<Blob> blob_;
  std::vector<P3> head_;
};

// The designed head, also with its features moved a little (a head the model did not
// see), over yaws of both signs, pitch and roll: the fit stays within 0.012 of the box
// (2 face-frame units) of every point, and fills in eleven points left out.
TEST_F(ShippedShape, FitKeepsProjectedHeads) {
  struct Case {
    double roll, pitch, yaw;
    double eyeScale, mouthShift;
  } cases[] = {{0, 0, 0, 1, 0},      {0, 0, 20, 1, 0},     {0, 0, -20, 1, 0},    {10, 10, 35, 1, 0},
               {-15, -10, -40, 1, 0}, {0, 5, 10, 1.04, 3},  {20, -5, -15, 0.96, -2}, {-5, 15, 30, 1.03, 2}};
  const std::vector<int> missing = {0, 5, 10, 12, 19, 22, 30, 34, 39, 45, 53};
  for (const Case& c : cases) {
    std::vector<P3> head = head_;
    for (int i = 21; i < 35; ++i) head[i].u *= c.eyeScale;  // eye contours and centres
    for (int i = 43; i < 54; ++i) head[i].v += c.mouthShift;  // the mouth
    const Pose pose{c.roll * kDeg, c.pitch * kDeg, c.yaw * kDeg};
    std::vector<double> xy;
    Project(head, pose, xy);
    const double full = MaxError(Fit(xy, pose), xy);
    const double partial = MaxError(Fit(xy, pose, missing), xy);
    std::printf("shape fit roll %g pitch %g yaw %g: largest error %.4f of the box, %.4f with 44 points\n",
                c.roll, c.pitch, c.yaw, full, partial);
    EXPECT_LT(full, 0.012) << c.roll << " " << c.pitch << " " << c.yaw;
    EXPECT_LT(partial, 0.02) << c.roll << " " << c.pitch << " " << c.yaw;
  }
}

// kFaceAllParts end to end: an all-parts dictionary whose 55 detectors accept their one
// window, each placed (to the face image's pixel) at a projected head point, locates the
// head; with the shipped shape model all 55 records come back fitted, within 0.01 of the
// box of the exact projection (the placement itself rounds by up to 0.005).
TEST_F(ShippedShape, AllPartsFitsALocatedHead) {
  const int W = 400, H = 400, W0 = 200;
  const float box[4] = {-0.2f, -0.2f, 1.4f, 1.4f};
  ElementDesc always;  // a pixel against itself: 0 > -1 gives both votes
  always.w[0] = always.w[1] = 5;
  always.t[0] = always.t[1] = -1;
  always.r = INT32_MIN;
  Blob shape(ReadFile(kDir + "parts_shape_data.bin"));
  const std::vector<uint8_t> image(size_t(W) * H, 128);
  struct Case {
    double roll, pitch, yaw;
  } cases[] = {{0, 0, 0}, {8, 5, 25}, {-10, -8, -30}, {0, 12, -12}};
  for (const Case& c : cases) {
    const Pose pose{c.roll * kDeg, c.pitch * kDeg, c.yaw * kDeg};
    std::vector<double> xy;
    Project(head_, pose, xy);
    PartsModelDesc m;
    m.magic = "ALLP";
    m.faceWidth = m.faceHeight = W0;
    for (int k = 0; k < 4; ++k) m.box[k] = box[k];
    for (int i = 0; i < 55; ++i) {
      PartEntryDesc e;
      e.type = i < 38 ? i + 1 : i < 41 ? i + 3 : i + 5;
      ASSERT_EQ(AllPartsIndex(e.type), i);
      e.rect[0] = int(std::lround((xy[2 * i] - box[0]) / box[2] * W0 - 2));
      e.rect[1] = int(std::lround((xy[2 * i + 1] - box[1]) / box[3] * W0 - 2));
      e.rect[2] = e.rect[3] = 4;
      e.detector.windowWidth = e.detector.windowHeight = 4;
      EntryDesc stage;
      stage.poseId = 1;
      NodeDesc node;
      node.kind = 8;
      node.elements = {always};
      e.detector.entries = {stage};
      e.detector.nodes = {node};
      m.entries.push_back(e);
    }
    Blob dict(WritePartsBlob(m));
    const KFaceDetectionResult face{0.25f, 0.25f, 0.5f, 0.5f, 0, float(pose.pitch), float(pose.yaw), 0};
    const int need = kFaceAllPartsGetWorkingMemorySize(W, H, W, dict.dict());
    ASSERT_GT(need, 0);
    std::vector<uint32_t> work(size_t(need) / 4 + 1);
    std::vector<KFacePartPoint> located(55), fitted(55);
    int count = 0;
    ASSERT_EQ(kFaceAllParts(image.data(), W, H, W, dict.dict(), nullptr, 1, 1, &face, located.data(), 55, &count,
                            work.data(), need), 0u);
    ASSERT_EQ(count, 55);
    ASSERT_EQ(kFaceAllParts(image.data(), W, H, W, dict.dict(), shape.dict(), 1, 1, &face, fitted.data(), 55,
                            &count, work.data(), need), 0u);
    EXPECT_EQ(count, 55);
    const double placed = MaxError(located, xy), error = MaxError(fitted, xy);
    std::printf("kFaceAllParts roll %g pitch %g yaw %g: located within %.4f, fitted within %.4f of the box\n",
                c.roll, c.pitch, c.yaw, placed, error);
    EXPECT_LT(placed, 0.005);
    EXPECT_LT(error, 0.01) << c.roll << " " << c.pitch << " " << c.yaw;
    for (int i = 0; i < 55; ++i) {
      EXPECT_EQ(fitted[i].type, AllPartsCode(i));
      EXPECT_EQ(fitted[i].score, -1.0f);
    }
  }
}

// Noisy located points come back nearer the true head than they went in.
TEST_F(ShippedShape, FitPullsNoisyPointsTowardsTheHead) {
  const Pose pose{5 * kDeg, -5 * kDeg, 15 * kDeg};
  std::vector<double> xy;
  Project(head_, pose, xy);
  std::vector<double> noisy = xy;
  uint32_t s = 12345;
  auto gauss = [&s] {  // sum of uniforms, standard deviation 1
    double t = 0;
    for (int i = 0; i < 12; ++i) {
      s = s * 1664525u + 1013904223u;
      t += (s >> 8) / double(1 << 24);
    }
    return t - 6;
  };
  for (double& v : noisy) v += 0.015 * gauss();
  const std::vector<KFacePartPoint> r = Fit(noisy, pose);
  double in = 0, out = 0;
  for (int i = 0; i < 55; ++i) {
    in += std::hypot(noisy[2 * i] - xy[2 * i], noisy[2 * i + 1] - xy[2 * i + 1]);
    out += std::hypot(r[i].x - xy[2 * i], r[i].y - xy[2 * i + 1]);
  }
  std::printf("noisy points: mean error %.4f in, %.4f after the fit\n", in / 55, out / 55);
  EXPECT_LT(out, 0.6 * in);
}

}  // namespace
}  // namespace compactface
