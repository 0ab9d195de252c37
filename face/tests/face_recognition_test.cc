// The frontal warp's mesh and fills, the face-image features, the identity registry
// and the face vectors.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "face/face_geometry.h"
#include "face/face_image_classifier.h"
#include "face/face_normaliser.h"
#include "face/face_vector_maker.h"
#include "face/frontal_face_warp.h"
#include "face/model_catalogue.h"
#include "platform/alloc.h"

namespace {

// ---------------------------------------------------------------------------------
// Mesh and fills

TEST(FaceMesh, HeadMeetsTheTableFacts) {
  EXPECT_EQ(meshdef_width * meshdef_height, meshdef_num_points);
  int empty = 0;
  int nearest = 255;
  for (int i = 0; i < 4096; ++i) {
    const int r = i / 64, c = i % 64;
    if (meshdef_z[i] == 255) ++empty;
    if (meshdef_z[i] < nearest) nearest = meshdef_z[i];
    ASSERT_EQ(meshdef_z[i], meshdef_z[r * 64 + 63 - c]) << "row " << r << " column " << c;
  }
  EXPECT_EQ(empty, 1102);
  EXPECT_EQ(nearest, 6);
  for (int i = 0; i < 4096; ++i) {
    EXPECT_EQ(meshdef_z[i] == 6, i == 36 * 64 + 31 || i == 36 * 64 + 32) << i;
  }
  for (int r = 28; r <= 36; ++r) {  // the middle rows span columns 6 to 57
    EXPECT_EQ(meshdef_z[r * 64 + 5], 255);
    EXPECT_NE(meshdef_z[r * 64 + 6], 255);
    EXPECT_NE(meshdef_z[r * 64 + 57], 255);
    EXPECT_EQ(meshdef_z[r * 64 + 58], 255);
  }
}

// The designed head has a face's relief: depth z = byte / 8 - 8 in mesh columns.
TEST(FaceMesh, DesignedHeadHasAFacesRelief) {
  auto z = [](int r, int c) { return meshdef_z[r * 64 + c] / meshdef_scale_z + meshdef_shift_z; };
  const float tip = z(36, 31);
  EXPECT_FLOAT_EQ(tip, -7.25f);
  // The nose stands 2 to 4 cm (7 to 15 columns) in front of the cheeks beside it.
  EXPECT_GT(z(36, 20) - tip, 7.0f);
  EXPECT_LT(z(36, 20) - tip, 15.0f);
  // From the nose outwards along the tip's row the face only recedes.
  for (int c = 31; c > 6; --c) EXPECT_LE(z(36, c), z(36, c - 1)) << c;
  // The rim of the middle rows lies far behind the tip.
  EXPECT_GT(z(31, 6) - tip, 20.0f);
  // The eyes sit in sockets: behind the brow above them and the bridge beside them.
  EXPECT_GT(z(23, 20), z(18, 20));
  EXPECT_GT(z(23, 20), z(23, 31));
  // Down the middle column: bridge, tip, the lip's hollow under the nose, lips, chin.
  EXPECT_LT(z(36, 31), z(30, 31));
  EXPECT_LT(z(30, 31), z(20, 31));
  EXPECT_GT(z(44, 31), z(49, 31));
  EXPECT_GT(z(44, 31), z(36, 31));
}

TEST(FaceMesh, ProjectionPlacesTheNoseTipAndLeavesEmptyPoints) {
  const float angles[3] = {0.0f, 0.0f, 0.0f};
  const float scale = 2.0f;
  const float centre[2] = {40.0f, 30.0f};
  std::vector<float> x(4096, -7.0f), y(4096, -7.0f), z(4096, -7.0f);
  ProjectFaceMesh(angles, &scale, centre, x.data(), y.data(), z.data());
  const int tip = 36 * 64 + 31;
  EXPECT_FLOAT_EQ(x[tip], 40.0f + 2.0f * (31 - 31.5f));
  EXPECT_FLOAT_EQ(y[tip], 30.0f + 2.0f * (36 - 24.51302f));
  EXPECT_FLOAT_EQ(z[tip], 2.0f * (6 * 0.125f - 8.0f));
  EXPECT_EQ(x[0], -7.0f);  // no surface at the corner
  // A quarter turn of yaw takes depth into x: x = centre + s * z, z = -s * u.
  const float yaw[3] = {0.0f, 0.0f, static_cast<float>(M_PI / 2)};
  ProjectFaceMesh(yaw, &scale, centre, x.data(), y.data(), z.data());
  EXPECT_NEAR(x[tip], 40.0f + 2.0f * (6 * 0.125f - 8.0f), 1e-4);
  EXPECT_NEAR(z[tip], -2.0f * (31 - 31.5f), 1e-4);
}

// One fill case on a small picture: mask rows of 'v' visible (0), 'h' occluded (2),
// '.' ignored (1).
struct FillCase {
  const char* name;
  int width, height;
  const char* mask;
  std::vector<uint8_t> pixels;
  std::vector<std::pair<int, int>> expect;  // (index, value)
};

std::vector<uint8_t> MaskOf(const char* text) {
  std::vector<uint8_t> m;
  for (const char* p = text; *p; ++p) m.push_back(*p == 'v' ? 0 : (*p == 'h' ? 2 : 1));
  return m;
}

TEST(FillOccludedPixels, Cases) {
  const FillCase cases[] = {
      // (1,1) mirrors to column 5 - 2 - 1 = 2; neighbours left/right... estimates from
      // the visible pairs: P(n) + P(mirror) - P(mirrored n).
      {"flat picture fills flat", 5, 3, "vvvvv" "vhvvv" "vvvvv", std::vector<uint8_t>(15, 90), {{6, 90}}},
      {"hidden mirror leaves zero", 5, 3, "vvvvv" "vhhvv" "vvvvv",
       {9, 9, 9, 9, 9, 9, 77, 77, 9, 9, 9, 9, 9, 9, 9}, {{6, 0}, {7, 0}}},
      // The one estimate is 250 + 250 - 240 = 260: clamped to 255, not wrapped to 4.
      {"estimate clamps at 255", 5, 3, "....." "vhvv." ".....",
       {0, 0, 0, 0, 0, 250, 0, 250, 240, 0, 0, 0, 0, 0, 0}, {{6, 255}}},
      {"estimate clamps at 0", 5, 3, "....." "vhvv." ".....",
       {0, 0, 0, 0, 0, 0, 99, 0, 40, 0, 0, 0, 0, 0, 0}, {{6, 0}}},
      // Column 0 has no left neighbour: only the estimates inside the row count.
      {"column zero", 5, 3, "vvvvv" "hvvvv" "vvvvv", std::vector<uint8_t>(15, 50), {{5, 50}}},
      // Columns run to width - 3: a hidden pixel in column width - 2 is not visited.
      {"column width - 2", 5, 3, "vvvvv" "vvvhv" "vvvvv",
       {50, 50, 50, 50, 50, 50, 50, 50, 7, 50, 50, 50, 50, 50, 50}, {{8, 7}}},
  };
  for (const FillCase& c : cases) {
    std::vector<uint8_t> mask = MaskOf(c.mask);
    std::vector<uint8_t> pixels = c.pixels;
    ASSERT_EQ(mask.size(), pixels.size()) << c.name;
    FillOccludedPixels(pixels.data(), c.width, c.height, c.width, mask.data());
    for (auto [index, value] : c.expect) EXPECT_EQ(pixels[index], value) << c.name << " at " << index;
  }
}

TEST(FillOccludedPixels, PixelsFilledInAPassServeFromTheNextPass) {
  // Row 1 of a 7-wide picture: columns 0 and 1 hidden, the rest a ramp. Column 1 fills
  // first (its neighbour column 2 is visible); column 0 has no visible pair in the
  // first pass (its right neighbour is still hidden) and fills in the second.
  const int w = 7, h = 3;
  std::vector<uint8_t> p(w * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p[r * w + c] = static_cast<uint8_t>(10 * c + r);
  std::vector<uint8_t> mask(w * h, 0);
  mask[w + 0] = mask[w + 1] = 2;
  // A hidden rim above and below column 0, so column 0 has no diagonal pair either.
  mask[0] = mask[1] = mask[2 * w] = mask[2 * w + 1] = 1;
  FillOccludedPixels(p.data(), w, h, w, mask.data());
  // Column 1 (mirror 4): neighbour (1,2) = 21, mirror 41, mirrored neighbour (1,3) = 31.
  EXPECT_EQ(p[w + 1], 21 + 41 - 31);
  // Column 0 (mirror 5): right neighbour now 31, mirror 51, mirrored neighbour (1,4) = 41.
  EXPECT_EQ(p[w + 0], 31 + 51 - 41);
  EXPECT_EQ(mask[w + 0], 0);
}

TEST(FillOccludedPixels, SimpleAndMirrorFills) {
  const int w = 6, h = 3;
  std::vector<uint8_t> p(w * h);
  for (int i = 0; i < w * h; ++i) p[i] = static_cast<uint8_t>(i * 3);
  std::vector<uint8_t> mask(w * h, 0);
  mask[w + 2] = 2;
  std::vector<uint8_t> simple = p;
  FillOccludedSimple(simple.data(), w, h, w, mask.data());
  EXPECT_EQ(simple[w + 2], (p[w + 1] + p[w + 3] + p[2] + p[2 * w + 2]) >> 2);
  std::vector<uint8_t> mirrored = p;
  MirrorOccludedPixels(mirrored.data(), w, h, w, mask.data());
  EXPECT_EQ(mirrored[w + 2], p[w + 3]);
  mask[w + 3] = 2;  // left and right of (1,2) no longer both visible: above and below
  simple = p;
  FillOccludedSimple(simple.data(), w, h, w, mask.data());
  EXPECT_EQ(simple[w + 2], (p[2] + p[2 * w + 2]) >> 1);
}

// A textured picture with four part points of a frontal face about (cx, cy), eyes
// `eyes` pixels apart, the remaining points placed as the head model has them.
struct FacePicture {
  int w = 240, h = 240;
  std::vector<uint8_t> pixels;
  float xs[4], ys[4];
  FacePicture(float cx, float cy, float eyes, float yaw = 0.0f) : pixels(w * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels[y * w + x] = static_cast<uint8_t>(128 + 60 * std::sin(x * 0.21) * std::cos(y * 0.17));
    const float model[4][3] = {{-30.5f, 0, 0}, {30.5f, 0, 0}, {0, 34, -38}, {0, 68, -13}};
    const float s = eyes / 61.0f;
    for (int k = 0; k < 4; ++k) {
      xs[k] = cx + s * (model[k][0] * std::cos(yaw) + model[k][2] * std::sin(yaw));
      ys[k] = cy + s * model[k][1];
    }
  }
};

TEST(FrontalizeFace, DirectAndResizedOutputsAndFailure) {
  FacePicture face(120, 100, 40);
  std::vector<uint8_t> direct(64 * 70, 0xAB);  // stride 70: the padding stays
  float pose[3] = {5, 5, 5};
  float poseScale[3] = {0, 0, 0};
  ASSERT_EQ(FrontalizeFace(direct.data(), 64, 64, 70, pose, poseScale, nullptr, nullptr, face.pixels.data(), face.w,
                           face.h, face.w, 4, face.xs, face.ys, false, true),
            1);
  EXPECT_EQ(direct[64], 0xAB);
  EXPECT_NEAR(pose[0], 0.0f, 0.01f);
  EXPECT_NEAR(pose[2], 0.0f, 0.01f);
  EXPECT_EQ(poseScale[0], 1.0f);
  EXPECT_EQ(direct[0], 0);                      // no surface at the corner
  EXPECT_NE(direct[36 * 70 + 31], 0);           // the nose tip is sampled
  std::vector<uint8_t> packed(64 * 64);
  for (int r = 0; r < 64; ++r) std::memcpy(&packed[r * 64], &direct[r * 70], 64);
  // Any other size is the 64 x 64 result resized.
  std::vector<uint8_t> small(32 * 32), expected(32 * 32);
  ASSERT_EQ(FrontalizeFace(small.data(), 32, 32, 32, nullptr, nullptr, nullptr, nullptr, face.pixels.data(), face.w,
                           face.h, face.w, 4, face.xs, face.ys, false, true),
            1);
  GrayImageViewRW to(expected.data(), 32, 32, 0);
  GrayImageView from(packed.data(), 64, 64, 0);
  ResizeView(to, from);
  EXPECT_EQ(small, expected);
  // A point that is not a number: 0, nothing written.
  std::vector<uint8_t> untouched(64 * 64, 7);
  float xs[4] = {NAN, face.xs[1], face.xs[2], face.xs[3]};
  float keep[3] = {3, 3, 3};
  EXPECT_EQ(FrontalizeFace(untouched.data(), 64, 64, 64, keep, nullptr, nullptr, nullptr, face.pixels.data(), face.w,
                           face.h, face.w, 4, xs, face.ys, false, true),
            0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(64 * 64, 7));
  EXPECT_EQ(keep[0], 3.0f);
}

TEST(FrontalizeFace, NoMemoryIsAFailedCut) {
  FacePicture face(120, 100, 40);
  std::vector<uint8_t> out(64 * 64, 9);
  platform::ScopedAllocationFailure fail(0);
  EXPECT_EQ(FrontalizeFace(out.data(), 64, 64, 64, nullptr, nullptr, nullptr, nullptr, face.pixels.data(), face.w,
                           face.h, face.w, 4, face.xs, face.ys, false, true),
            0);
  EXPECT_EQ(out, std::vector<uint8_t>(64 * 64, 9));
}

TEST(FrontalizeFace, MeshPointAtExactly88IsOutsideAsTheSampleReadsTheNextRowOrColumn) {
  // Eyes 36 pixels apart, the mesh placed at a given pitch or yaw: the listed mesh points
  // land at exactly Y - 0.5 = 88 or X - 0.5 = 88 in the 89 x 89 patch. The bilinear
  // sample there would read patch row or column 89, past the patch, so they are left out
  // (0); their neighbours one step inside are sampled.
  struct Case {
    const char* name;
    float pose[3];
    int points[2];
    int inside;  // step from a point to its sampled neighbour
  };
  const Case cases[] = {
      {"Y - 0.5 = 88 at pitch -0.1762518", {0.0f, -0.1762518f, 0.0f}, {62 * 64 + 20, 62 * 64 + 43}, -64},
      {"X - 0.5 = 88 at yaw 0.569619", {0.0f, 0.0f, 0.569619f}, {23 * 64 + 57, 23 * 64 + 57}, -1},
  };
  FacePicture face(120, 100, 36);
  for (const Case& c : cases) {
    float placed[3] = {c.pose[0], c.pose[1], c.pose[2]}, scale = 0.0f, centre[2], px[4], py[4];
    std::vector<uint8_t> patch(89 * 89);
    ASSERT_TRUE(NormalizeFaceByPointsUpright(patch.data(), 89, 89, 89, placed, &scale, centre, px, py,
                                             face.pixels.data(), face.w, face.h, face.w, 4, face.xs, face.ys, true,
                                             false));
    std::vector<float> X(4096), Y(4096), Z(4096, 1000.0f);
    ProjectFaceMesh(placed, &scale, centre, X.data(), Y.data(), Z.data());
    for (int i : c.points) {
      ASSERT_NE(meshdef_z[i], 255) << c.name;
      ASSERT_EQ(std::fmax(X[i] - 0.5f, Y[i] - 0.5f), 88.0f) << c.name;
      ASSERT_GE(std::fmin(X[i] - 0.5f, Y[i] - 0.5f), 0.0f) << c.name;
    }
    std::vector<uint8_t> out(64 * 64, 9);
    float pose[3] = {c.pose[0], c.pose[1], c.pose[2]};
    ASSERT_EQ(FrontalizeFace(out.data(), 64, 64, 64, pose, nullptr, nullptr, nullptr, face.pixels.data(), face.w,
                             face.h, face.w, 4, face.xs, face.ys, true, false),
              1)
        << c.name;
    for (int i : c.points) {
      EXPECT_EQ(out[i], 0) << c.name << " at " << i;
      EXPECT_NE(out[i + c.inside], 0) << c.name << " at " << i + c.inside;
    }
  }
}

// ---------------------------------------------------------------------------------
// Features

TEST(FaceFeatures, Quantisation) {
  const struct {
    int32_t v;
    int8_t byte;
  } cases[] = {{8191, 0},          {8192, 1},    {-1, -1},         {-8192, -1},       {-8193, -2},
               {-1048576, -128},   {-1048577, -128}, {1048575, 127}, {1048576, 127},  {INT32_MAX, 127},
               {INT32_MIN, -128}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(QuantiseFeature(c.v), c.byte) << c.v;
}

TEST(FaceFeatures, EngineConstantsAndSimilarity) {
  FaceImageFeatureEngine engine;
  engine.setModel(&FaceImageFeatureDictionary);
  EXPECT_EQ(engine.featureSize(), 255u);
  EXPECT_EQ(engine.minEyeFaceSize(), 32u);
  EXPECT_EQ(engine.alignmentType(), 8);
  EXPECT_STREQ(engine.dictionaryName(), "FI_ECOC_M255_SA1_C1.PM1");
  EXPECT_EQ(engine.sameFaceThreshold(), 10.0f);
  float p0, p1, y0, y1;
  engine.poseRange(&p0, &p1, &y0, &y1);
  EXPECT_EQ(p0, -0.7853982f);
  EXPECT_EQ(y1, 0.7853982f);

  int8_t a[256], b[256];
  for (int i = 0; i < 256; ++i) a[i] = static_cast<int8_t>(i * 37 % 200 - 100);
  EXPECT_FLOAT_EQ(engine.compare(a, 0, a, 0, -1), 200.0f);
  for (int i = 0; i < 256; ++i) b[i] = static_cast<int8_t>(a[i] + 2);
  EXPECT_NEAR(engine.compare(a, 0, b, 0, -1), 200.0f - std::sqrt(255.0f), 1e-4);
  for (int i = 0; i < 256; ++i) {
    a[i] = -128;
    b[i] = 127;
  }
  EXPECT_NEAR(engine.compare(a, 0, b, 0, -1), 200.0 - 0.5 * 255 * std::sqrt(255.0), 1e-2);

  // Running mean with truncation toward zero.
  int8_t mean[255], sample[255];
  std::memset(mean, 0, sizeof(mean));
  for (int i = 0; i < 255; ++i) sample[i] = static_cast<int8_t>(i % 2 ? -7 : 7);
  engine.accumulate(mean, sample, 0);
  EXPECT_EQ(mean[0], 7);
  EXPECT_EQ(mean[1], -7);
  engine.accumulate(mean, sample, 1);
  EXPECT_EQ(mean[1], -7);
  std::memset(sample, 0, sizeof(sample));
  engine.accumulate(mean, sample, 2);  // (0 + 2 * 7) / 3 = 4; (0 - 14) / 3 = -4
  EXPECT_EQ(mean[0], 4);
  EXPECT_EQ(mean[1], -4);
}

TEST(FaceFeatures, TurnedFaceIsRefusedWithItsPose) {
  FaceImageFeatureEngine engine;
  engine.setModel(&FaceImageFeatureDictionary);
  FacePicture turned(120, 100, 50, 0.75f);  // the linear estimate reports well above 0.785
  GrayImageBuffer image(turned.pixels.data(), turned.w, turned.h, turned.w);
  uint8_t out[255];
  float pose[3] = {0, 0, 0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine.extractFourPoint(image, out, turned.xs[0], turned.ys[0], turned.xs[1], turned.ys[1], turned.xs[2],
                                    turned.ys[2], turned.xs[3], turned.ys[3], pose),
            FI_HEAD_POSE_INVALID);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error head pose invalid\n");
  EXPECT_GT(pose[2], 0.7853982f);

  FacePicture frontal(120, 100, 50);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine.extractFourPoint(image, out, frontal.xs[0], frontal.ys[0], frontal.xs[1], frontal.ys[1],
                                    frontal.xs[2], frontal.ys[2], frontal.xs[3], frontal.ys[3], pose),
            FI_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NEAR(pose[2], 0.0f, 0.01f);
}

// An engine answering with fixed features (byte i = base + i) and a chosen pose.
class FixedEngine : public FaceImageFeatureEngine {
 public:
  explicit FixedEngine(int8_t* base) : base_(base) { setModel(&FaceImageFeatureDictionary); }
  int extractFourPoint(const GrayImageBuffer&, void* out, float, float, float, float, float, float, float, float,
                       float* pose) override {
    ++calls;
    for (int i = 0; i < 255; ++i) static_cast<int8_t*>(out)[i] = *base_;
    if (pose) pose[0] = pose[1] = pose[2] = 0.1f;
    return FI_OK;
  }
  int calls = 0;

 private:
  int8_t* base_;
};

// A face box over the whole 100 x 100 picture and its part list.
struct PartsFixture {
  GrayImageBuffer image{100, 100};
  FaceCandidate face{};
  FacePartPointList parts;
  PartsFixture(float eyeGap, bool withMouth = true) {
    face.width = face.height = 1.0f;
    const float mid = 0.5f, half = eyeGap / 200.0f;
    parts.PushBack({FACE_PART_RIGHT_EYE, mid - half, 0.4f, 0});
    parts.PushBack({FACE_PART_LEFT_EYE, mid + half, 0.4f, 0});
    parts.PushBack({FACE_PART_NOSE, mid, 0.55f, 0});
    if (withMouth) parts.PushBack({FACE_PART_MOUTH, mid, 0.7f, 0});
  }
  ~PartsFixture() { parts.Clear(); }
};

TEST(FaceImageClassifier, PointsAndSizeGates) {
  int8_t base = 5;
  FaceImageClassifier classifier;
  FixedEngine* engine = new FixedEngine(&base);
  classifier.setEngine(engine);
  EXPECT_EQ(classifier.sameFaceThreshold, 10.0f);
  EXPECT_NEAR(FaceImageClassifier::faceSizeFromEyes(0, 0, 20, 0), 55.4098f, 1e-3);
  uint8_t out[255];
  float pose[3];
  const struct {
    const char* name;
    float gap;
    bool mouth;
    int result;
  } cases[] = {{"no mouth", 20, false, FI_POINTS_MISSING},
               {"eyes 20 apart", 20, true, FI_OK},
               {"eyes 10 apart", 10, true, FI_FACE_TOO_SMALL}};
  for (const auto& c : cases) {
    PartsFixture f(c.gap, c.mouth);
    EXPECT_EQ(classifier.extractFeatures(f.image, f.face, f.parts, out, pose), c.result) << c.name;
  }
  // A point exactly on the picture's left or top edge (pixel 0) is present; one just
  // outside is missing.
  const struct {
    float x, y;
    int result;
  } edges[] = {{0.0f, 0.7f, FI_OK},
               {0.5f, 0.0f, FI_OK},
               {-0.001f, 0.7f, FI_POINTS_MISSING},
               {0.5f, -0.001f, FI_POINTS_MISSING}};
  for (const auto& e : edges) {
    PartsFixture f(20, false);
    f.parts.PushBack({FACE_PART_MOUTH, e.x, e.y, 0});
    EXPECT_EQ(classifier.extractFeatures(f.image, f.face, f.parts, out, pose), e.result) << e.x << ", " << e.y;
  }
  classifier.minFaceSize = 60;  // the caller's minimum wins when larger
  PartsFixture f(20);
  EXPECT_EQ(classifier.extractFeatures(f.image, f.face, f.parts, out, pose), FI_FACE_TOO_SMALL);
  // Eyes 61 pixels apart (30.5 and 91.5 of 122) make a face of exactly 169: a minimum
  // of 169 passes, 170 does not.
  {
    GrayImageBuffer wide(122, 122);
    FaceCandidate box{};
    box.width = box.height = 1.0f;
    FacePartPointList points;
    points.PushBack({FACE_PART_RIGHT_EYE, 0.25f, 0.4f, 0});
    points.PushBack({FACE_PART_LEFT_EYE, 0.75f, 0.4f, 0});
    points.PushBack({FACE_PART_NOSE, 0.5f, 0.55f, 0});
    points.PushBack({FACE_PART_MOUTH, 0.5f, 0.7f, 0});
    classifier.minFaceSize = 169;
    EXPECT_EQ(classifier.extractFeatures(wide, box, points, out, pose), FI_OK);
    classifier.minFaceSize = 170;
    EXPECT_EQ(classifier.extractFeatures(wide, box, points, out, pose), FI_FACE_TOO_SMALL);
    points.Clear();
  }
  // The pose range includes its bounds, +-0.7853982 for pitch and yaw.
  const float q = 0.7853982f, beyond = std::nextafter(q, 1.0f);
  EXPECT_TRUE(classifier.poseAllowed(q, 0.0f));
  EXPECT_TRUE(classifier.poseAllowed(-q, 0.0f));
  EXPECT_TRUE(classifier.poseAllowed(0.0f, q));
  EXPECT_TRUE(classifier.poseAllowed(0.0f, -q));
  EXPECT_FALSE(classifier.poseAllowed(beyond, 0.0f));
  EXPECT_FALSE(classifier.poseAllowed(0.0f, -beyond));
  EXPECT_FALSE(classifier.poseAllowed(0.0f, beyond));
  EXPECT_FALSE(classifier.poseAllowed(-beyond, 0.0f));
}

TEST(FaceImageClassifier, Registry) {
  int8_t base = 10;
  FaceImageClassifier classifier;
  classifier.setEngine(new FixedEngine(&base));
  PartsFixture f(30);
  EXPECT_EQ(classifier.addIdentity("anna", 0), 0);
  EXPECT_EQ(classifier.addIdentity(nullptr), 1);
  EXPECT_STREQ(classifier.recordAt(1)->name, "face_1");
  EXPECT_EQ(classifier.enroll(f.image, f.face, f.parts, 7), FI_NOT_REGISTERED);
  EXPECT_EQ(classifier.enroll(f.image, f.face, f.parts, 0), FI_OK);
  base = 40;
  EXPECT_EQ(classifier.enroll(f.image, f.face, f.parts, 0), FI_OK);  // record full: a new "anna"
  ASSERT_EQ(classifier.recordCount(), 3);
  EXPECT_STREQ(classifier.recordAt(2)->name, "anna");
  EXPECT_EQ(classifier.recordAt(2)->id, 2);
  EXPECT_EQ(classifier.recordAt(0)->faceCount, 1);
  EXPECT_EQ(classifier.recordAt(2)->faceCount, 1);
  EXPECT_EQ(static_cast<int8_t>(classifier.recordAt(2)->features[0]), 40);
  EXPECT_EQ(classifier.findIdentity("anna", false), 0);
  EXPECT_EQ(classifier.findIdentity("anna", true), -1);  // both full
  EXPECT_EQ(classifier.findIdentity("face_1", true), 1);

  // identify with no room for results still ranks the registry: the second "anna"
  // (40, identical) first, the first (10) next, the empty record (0) last.
  FaceIdentityRecord results[3];
  EXPECT_EQ(classifier.identify(f.image, f.face, f.parts, 0, results), FI_OK);
  EXPECT_EQ(classifier.recordAt(0)->id, 2);
  EXPECT_EQ(classifier.recordAt(1)->id, 0);
  EXPECT_EQ(classifier.recordAt(2)->id, 1);
  EXPECT_EQ(results[0].id, -1);  // untouched
  EXPECT_EQ(classifier.identify(f.image, f.face, f.parts, 3, results), FI_OK);
  EXPECT_EQ(results[0].id, 2);
  EXPECT_FLOAT_EQ(results[0].score, 200.0f);
  EXPECT_EQ(results[1].id, -1);  // 200 - 15 * sqrt(255) is below the threshold
  EXPECT_STREQ(results[1].name, "unknown");

  testing::internal::CaptureStdout();
  classifier.dump();
  const std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_NE(dump.find("dict: FI_ECOC_M255_SA1_C1.PM1\nmode: 8\n"), std::string::npos);
  EXPECT_NE(dump.find("FaceID = 2, # of faces =   1, name[anna], pitchID[0], yawID[0]\n"), std::string::npos);

  EXPECT_TRUE(classifier.removeIdentity("anna"));
  EXPECT_FALSE(classifier.removeIdentity("anna"));
  EXPECT_EQ(classifier.recordCount(), 1);
  EXPECT_FALSE(classifier.removeIdentity(5));
  EXPECT_EQ(classifier.clearIdentities(), 1);
  EXPECT_EQ(classifier.recordCount(), 0);

  // Copies are deep; names keep at most 49 characters.
  FaceIdentityRecord a(4);
  a.features[0] = 9;
  a.setName(std::string(80, 'x').c_str());
  FaceIdentityRecord b(a);
  b.features[0] = 1;
  EXPECT_EQ(a.features[0], 9);
  EXPECT_EQ(std::strlen(b.name), 49u);
}

// A similarity equal to the same-face threshold is not the same face, yet it is not
// below the threshold either, so identify keeps the record's name and id; records of
// equal similarity keep their order.
TEST(FaceImageClassifier, ThresholdMetExactlyAndEqualScores) {
  int8_t base = 10;
  FaceImageClassifier classifier;
  classifier.setEngine(new FixedEngine(&base));
  PartsFixture f(30);
  const struct {
    float threshold;
    uint32_t verdict;
  } rows[] = {{199.99f, 1}, {200.0f, 2}, {200.01f, 2}};
  for (const auto& r : rows) {
    classifier.sameFaceThreshold = r.threshold;
    uint32_t verdict = 0, ra = 9, rb = 9;
    float similarity = 0.0f;
    classifier.compareFaces(f.image, f.face, f.parts, f.image, f.face, f.parts, &verdict, &similarity, &ra, &rb);
    EXPECT_EQ(similarity, 200.0f);
    EXPECT_EQ(verdict, r.verdict) << r.threshold;
  }
  // Two records holding the same features, listed in either order.
  for (int first : {3, 4}) {
    classifier.clearIdentities();
    const int second = 7 - first;
    classifier.addIdentity(first == 3 ? "three" : "four", first);
    classifier.addIdentity(second == 3 ? "three" : "four", second);
    ASSERT_EQ(classifier.enroll(f.image, f.face, f.parts, first), FI_OK);
    ASSERT_EQ(classifier.enroll(f.image, f.face, f.parts, second), FI_OK);
    classifier.sameFaceThreshold = 200.0f;
    FaceIdentityRecord results[2];
    ASSERT_EQ(classifier.identify(f.image, f.face, f.parts, 2, results), FI_OK);
    EXPECT_EQ(results[0].id, first);
    EXPECT_EQ(results[1].id, second);
    EXPECT_STREQ(results[0].name, first == 3 ? "three" : "four");
    EXPECT_EQ(results[0].score, 200.0f);
    classifier.sameFaceThreshold = std::nextafter(200.0f, 300.0f);
    ASSERT_EQ(classifier.identify(f.image, f.face, f.parts, 1, results), FI_OK);
    EXPECT_EQ(results[0].id, -1);
    EXPECT_STREQ(results[0].name, "unknown");
  }
}

// ---------------------------------------------------------------------------------
// Vectors

TEST(FaceVectorMaker, ConfigurationWord) {
  FaceVectorMaker maker(nullptr);
  KFace_engineConfig config{};
  config.recognitionModel = 3;
  EXPECT_FALSE(maker.setConfig(config));
  EXPECT_FALSE(maker.enabled());
  config.recognitionModel = 65535;  // the current mode again: still off
  EXPECT_TRUE(maker.setConfig(config));
  EXPECT_FALSE(maker.enabled());
  config.recognitionModel = 2;
  EXPECT_TRUE(maker.setConfig(config));
  EXPECT_TRUE(maker.enabled());
  FIBase* first = maker.classifier().engine();
  EXPECT_TRUE(maker.setConfig(config));
  EXPECT_EQ(maker.classifier().engine(), first);
  KFace_engineConfig back{};
  EXPECT_EQ(maker.getConfig(back), 1);
  EXPECT_EQ(back.recognitionModel, 2u);
  EXPECT_EQ(maker.dimension(), 64u);
}

struct Vector {
  std::vector<uint8_t> bytes;
  KFace_faceVectorData data{};
  Vector(int8_t fill, uint32_t weight, uint32_t words = 64) : bytes(words * 4, static_cast<uint8_t>(fill)) {
    data.dimension = words;
    data.weight = weight;
    data.data = bytes.data();
  }
};

TEST(FaceVectorMaker, CompareAndAverage) {
  FaceVectorMaker maker(nullptr);
  maker.init();
  ASSERT_TRUE(maker.enabled());
  Vector a(-3, 1), b(4, 2), out(0, 0);
  ASSERT_TRUE(maker.average(a.data, b.data, out.data));
  EXPECT_EQ(static_cast<int8_t>(out.bytes[0]), 1);  // (-3 + 8) / 3
  EXPECT_EQ(static_cast<int8_t>(out.bytes[255]), 1);
  EXPECT_EQ(out.data.weight, 3u);
  Vector zero1(5, 0), zero2(6, 0);
  EXPECT_FALSE(maker.average(zero1.data, zero2.data, out.data));
  Vector huge1(5, 0xFFFFFFFFu), huge2(6, 1);
  EXPECT_FALSE(maker.average(huge1.data, huge2.data, out.data));
  Vector big1(127, 0x80000000u), big2(-128, 0x7FFFFFFFu);  // products beyond 32 bits
  ASSERT_TRUE(maker.average(big1.data, big2.data, out.data));
  EXPECT_EQ(static_cast<int8_t>(out.bytes[0]), 0);  // (127 * 2^31 - 128 * (2^31 - 1)) / (2^32 - 1) = 0
  Vector shortDim(1, 1, 63);
  EXPECT_FALSE(maker.average(a.data, shortDim.data, out.data));

  float s = 0;
  ASSERT_TRUE(maker.compare(a.data, a.data, s));
  EXPECT_EQ(s, 200.0f);
  EXPECT_FALSE(maker.compare(a.data, shortDim.data, s));  // 255 bytes are read
  KFace_faceVectorData none = a.data;
  none.data = nullptr;
  EXPECT_FALSE(maker.compare(a.data, none, s));

  // The second vector has no data: the comparison stops there and the first one's
  // similarity stands, though the third is identical.
  KFace_faceVectorData two[3] = {b.data, none, a.data};
  KFace_faceVectorArray array{3, two};
  float best = 0;
  ASSERT_TRUE(maker.compareWithArray(a.data, array, best));
  EXPECT_NEAR(best, 200.0f - 0.5f * 7 * std::sqrt(255.0f), 1e-3);
  // The best of the comparisons, not the last.
  KFace_faceVectorData sameFirst[2] = {a.data, b.data};
  KFace_faceVectorArray sameFirstArray{2, sameFirst};
  ASSERT_TRUE(maker.compareWithArray(a.data, sameFirstArray, best));
  EXPECT_EQ(best, 200.0f);
  KFace_faceVectorArray empty{0, two};
  EXPECT_FALSE(maker.compareWithArray(a.data, empty, best));
}

TEST(FaceVectorMaker, IdentConditionNeedsAllParts) {
  FaceVectorMaker maker(nullptr);
  maker.init();
  KFace_areaInfo face{};
  face.width = face.height = 0.5f;
  face.x = face.y = 0.25f;
  const float pts[4][2] = {{0.32f, 0.4f}, {0.68f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.78f}};
  std::memcpy(face.parts.points, pts, sizeof(pts));
  int ok = 7;
  face.parts.status = 1;
  maker.checkIdentCondition(400, 400, face, ok);
  EXPECT_EQ(ok, 0);
  face.parts.status = 2;
  maker.checkIdentCondition(400, 400, face, ok);
  EXPECT_EQ(ok, 1);
  maker.classifier().minFaceSize = 1000;  // eyes 72 px apart: size 199
  maker.checkIdentCondition(400, 400, face, ok);
  EXPECT_EQ(ok, 0);
  // The whole part of the size (199.48) against the minimum: 199 passes, 200 does not.
  maker.classifier().minFaceSize = 199;
  maker.checkIdentCondition(400, 400, face, ok);
  EXPECT_EQ(ok, 1);
  maker.classifier().minFaceSize = 200;
  maker.checkIdentCondition(400, 400, face, ok);
  EXPECT_EQ(ok, 0);
  maker.classifier().minFaceSize = 32;
  // Nose and mouth moved over a grid: ok exactly when |pitch| <= 22.5 degrees and
  // |yaw| <= 60 degrees as the pose estimator sees the (level) points; the grid holds
  // poses just inside and just outside both limits.
  bool nearInside[2] = {false, false}, nearOutside[2] = {false, false};
  for (int i = 0; i <= 80; ++i) {
    for (int j = 0; j <= 60; ++j) {
      const float dx = -0.4f + 0.01f * i, dy = -0.15f + 0.01f * j;
      const float moved[4][2] = {{0.32f, 0.4f}, {0.68f, 0.4f}, {0.5f + dx, 0.6f + dy}, {0.5f + dx, 0.78f + dy}};
      std::memcpy(face.parts.points, moved, sizeof(moved));
      float xs[4], ys[4], pitch = 0, yaw = 0, scale = 0;
      for (int k = 0; k < 4; ++k) {
        xs[k] = moved[k][0];
        ys[k] = moved[k][1];
      }
      EstimatePoseFromPoints(xs, ys, &pitch, &yaw, &scale);
      const float p = std::fabs(pitch), y = std::fabs(yaw);
      maker.checkIdentCondition(400, 400, face, ok);
      EXPECT_EQ(ok, p <= 0.3925f && y <= 1.0467f ? 1 : 0) << "pitch " << pitch << " yaw " << yaw;
      // The same points turned by 0.5 radians: the roll of the eyes is taken out first.
      float turned[4][2];
      for (int k = 0; k < 4; ++k) {
        turned[k][0] = std::cos(0.5f) * moved[k][0] - std::sin(0.5f) * moved[k][1];
        turned[k][1] = std::sin(0.5f) * moved[k][0] + std::cos(0.5f) * moved[k][1];
      }
      std::memcpy(face.parts.points, turned, sizeof(turned));
      int turnedOk = 7;
      maker.checkIdentCondition(400, 400, face, turnedOk);
      if (std::fabs(p - 0.3925f) > 1e-3f && std::fabs(y - 1.0467f) > 1e-3f) {
        EXPECT_EQ(turnedOk, ok) << "pitch " << pitch << " yaw " << yaw;
      }
      if (y <= 1.0467f) nearInside[0] |= p <= 0.3925f && p > 0.3725f, nearOutside[0] |= p > 0.3925f && p < 0.4125f;
      if (p <= 0.3925f) nearInside[1] |= y <= 1.0467f && y > 1.0267f, nearOutside[1] |= y > 1.0467f && y < 1.0667f;
    }
  }
  EXPECT_TRUE(nearInside[0] && nearOutside[0] && nearInside[1] && nearOutside[1])
      << nearInside[0] << nearOutside[0] << nearInside[1] << nearOutside[1];
  // A pitch of exactly 0.3925 and a yaw of exactly 1.0467 are accepted. For mouths a
  // little lower each time, the nose and mouth are moved down (or sideways) to where the
  // estimate crosses the limit, until one of the two floats at the crossing gives the
  // limit itself.
  for (int angle = 0; angle < 2; ++angle) {
    const float limit = angle == 0 ? 0.3925f : 1.0467f;
    float pose[2] = {0, 0};
    auto at = [&](float mouth, float shift) {
      const float dx = angle == 1 ? shift : 0.0f, dy = angle == 0 ? shift : 0.0f;
      const float moved[4][2] = {{0.32f, 0.4f}, {0.68f, 0.4f}, {0.5f + dx, 0.6f + dy}, {0.5f + dx, mouth + dy}};
      std::memcpy(face.parts.points, moved, sizeof(moved));
      float xs[4], ys[4], scale = 0;
      for (int k = 0; k < 4; ++k) xs[k] = moved[k][0], ys[k] = moved[k][1];
      EstimatePoseFromPoints(xs, ys, &pose[0], &pose[1], &scale);
      return std::fabs(pose[angle]);
    };
    bool atLimit = false;
    for (int m = 0; m < 400 && !atLimit; ++m) {
      const float mouth = 0.78f + 0.0005f * m;
      float in = 0.0f, out = 0.4f;
      if (!(at(mouth, in) < limit && at(mouth, out) > limit)) continue;
      while (std::nextafter(in, out) != out) {
        const float mid = (in + out) / 2;
        (at(mouth, mid) > limit ? out : in) = mid;
      }
      atLimit = at(mouth, in) == limit;
    }
    ASSERT_TRUE(atLimit) << limit;
    maker.checkIdentCondition(400, 400, face, ok);
    EXPECT_EQ(ok, 1) << "pitch " << pose[0] << " yaw " << pose[1];
  }
}

}  // namespace

namespace {

// Thumbnails: a bottom-up colour input gives a bottom-up thumbnail, and 160 pixels
// cover twice the face box about its centre.
TEST(FaceVectorMaker, Thumbnails) {
  FaceVectorMaker maker(nullptr);
  maker.init();
  const int w = 200, h = 160;
  std::vector<uint8_t> rgb(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[(y * w + x) * 3 + c] = static_cast<uint8_t>((x * 3 + y * 5 + c * 60) & 0xFF);
  // The same picture stored bottom-up: row 0 of the picture is the last row in memory.
  std::vector<uint8_t> flipped(rgb.size());
  for (int y = 0; y < h; ++y) std::memcpy(&flipped[(h - 1 - y) * w * 3], &rgb[y * w * 3], w * 3);
  KFace_areaInfo face;
  std::memset(&face, 0, sizeof(face));
  face.x = 0.3f;
  face.y = 0.25f;
  face.width = 0.4f;
  face.height = 0.5f;
  const float pts[4][2] = {{0.32f, 0.38f}, {0.68f, 0.38f}, {0.5f, 0.58f}, {0.5f, 0.76f}};
  std::memcpy(face.parts.points, pts, sizeof(pts));
  face.parts.status = KFACE_PARTS_ALL;
  KFace_faceAreaArray faces{1, &face};
  const uint32_t size = 40;
  const int thumbStride = size * 3 + 4;
  std::vector<uint8_t> down(size * thumbStride, 0), up(size * thumbStride, 0);
  uint8_t* downPtr[1] = {down.data()};
  uint8_t* upPtr[1] = {up.data()};
  uint8_t bytes[2][256];
  KFace_faceVectorData v[2] = {{{0, 0, 0}, 64, 0, bytes[0]}, {{0, 0, 0}, 64, 0, bytes[1]}};
  KFace_faceVectorArray outDown{1, &v[0]}, outUp{1, &v[1]};
  ASSERT_TRUE(maker.makeVectors(rgb.data(), w, h, KFACE_COLOR_RGB, w * 3, &faces, &outDown, downPtr, size,
                                thumbStride));
  ASSERT_EQ(v[0].weight, 1u);
  ASSERT_TRUE(maker.makeVectors(flipped.data() + (h - 1) * w * 3, w, h, KFACE_COLOR_RGB, -w * 3, &faces, &outUp, upPtr,
                                size, thumbStride));
  EXPECT_EQ(std::memcmp(bytes[0], bytes[1], 255), 0);
  for (uint32_t r = 0; r < size; ++r) {
    ASSERT_EQ(std::memcmp(&down[r * thumbStride], &up[(size - 1 - r) * thumbStride], size * 3), 0) << "row " << r;
  }
  EXPECT_EQ(down[thumbStride - 1], 0);  // the padding is not written

  // 160 pixels: f = 2, the crop is the box doubled about its centre.
  GrayImageBuffer gray(w, h);
  ASSERT_TRUE(ImageConverter::ColourToGray(rgb.data(), gray.Data(), w, h, KFACE_COLOR_RGB, w * 3));
  std::vector<uint8_t> big(160 * 160), expected(160 * 160);
  uint8_t* bigPtr[1] = {big.data()};
  ASSERT_TRUE(maker.makeVectors(gray.Data(), w, h, KFACE_COLOR_GRAY, w, gray, &faces, &outDown, bigPtr, 160, 0));
  GrayImageViewRW to(expected.data(), 160, 160, 0);
  ASSERT_TRUE(ImageConverter::CropRotateResize(&gray, &to, 0.1f, 0.0f, 0.8f, 1.0f, 0.0f));
  EXPECT_EQ(big, expected);
}

}  // namespace
