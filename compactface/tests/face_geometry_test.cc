#include "compactface/face_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compactface/detection_model.h"
#include "compactface/image_helpers.h"

namespace compactface {
namespace {

constexpr float kDeg = 3.14159265f / 180.0f;

// The four model points turned by pitch (about x), then yaw (about y), projected
// orthographically at `scale`, turned in the image by `roll` and moved to (ox, oy).
void ProjectHeadModel(float pitch, float yaw, float roll, float scale, float ox, float oy,
                      FacePoint out[4]) {
  for (int i = 0; i < 4; ++i) {
    const float X = kHeadModel[i][0], Y = kHeadModel[i][1], Z = kHeadModel[i][2];
    const float y1 = Y * std::cos(pitch) - Z * std::sin(pitch);
    const float z1 = Y * std::sin(pitch) + Z * std::cos(pitch);
    const float x2 = X * std::cos(yaw) + z1 * std::sin(yaw);
    const float u = scale * x2, v = scale * y1;
    out[i] = {ox + u * std::cos(roll) - v * std::sin(roll), oy + u * std::sin(roll) + v * std::cos(roll)};
  }
}

void ExpectCorners(const FaceSquare& s, std::initializer_list<FacePoint> want, float tol) {
  int i = 0;
  for (const FacePoint& p : want) {
    EXPECT_NEAR(s.corners[i].x, p.x, tol) << "corner " << i;
    EXPECT_NEAR(s.corners[i].y, p.y, tol) << "corner " << i;
    ++i;
  }
}

TEST(FaceSquares, LevelEyesGiveTheCanonicalFrame) {
  FaceSquare eyes, box, pose;
  faceSquareFromEyes({100, 100}, {161, 100}, &eyes);
  ExpectCorners(eyes, {{46.5f, 33.95f}, {214.5f, 33.95f}, {46.5f, 202.95f}, {214.5f, 202.95f}}, 1e-3f);
  EXPECT_NEAR(eyes.width, 169, 1e-3);
  EXPECT_NEAR(eyes.height, 169, 1e-3);
  EXPECT_EQ(eyes.angles[0], 0);

  // The mouth at its canonical place gives the same box.
  faceBoxFromEyesMouth({100, 100}, {161, 100}, {130.5f, 168}, &box);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(box.corners[i].x, eyes.corners[i].x, 1e-3);
    EXPECT_NEAR(box.corners[i].y, eyes.corners[i].y, 1e-3);
  }
  EXPECT_NEAR(box.height, 169, 1e-3);

  // The frontal model at scale 1: the pose square centres the eye midpoint (84.5 units).
  faceSquareFromPose({100, 100}, {161, 100}, {130.5f, 134}, {130.5f, 168}, &pose);
  ExpectCorners(pose, {{46, 33.95f}, {215, 33.95f}, {46, 202.95f}, {215, 202.95f}}, 1e-3f);
  EXPECT_NEAR(pose.angles[1], 0, 1e-5);
  EXPECT_NEAR(pose.angles[2], 0, 1e-5);
}

TEST(FaceSquares, TurnedEyesTurnTheSquare) {
  // Eye B straight below eye A: the face's top points to the image's right.
  FaceSquare s;
  faceSquareFromEyes({100, 100}, {100, 161}, &s);
  ExpectCorners(s, {{166.05f, 46.5f}, {166.05f, 214.5f}, {-2.95f, 46.5f}, {-2.95f, 214.5f}}, 1e-3f);
  EXPECT_NEAR(s.angles[0], -90 * kDeg, 1e-5);
  // Equal eyes give a square of side 0.
  faceSquareFromEyes({5, 5}, {5, 5}, &s);
  EXPECT_EQ(s.width, 0);
}

TEST(FaceSquares, NearlyVerticalEyeVectorIsBent) {
  struct Case {
    float dx;
    float bent;
  } cases[] = {{0, 1}, {0.5f, 1}, {-0.5f, -1}, {-0.999f, -1}, {-1, -1}, {2, 2}};
  for (const Case& c : cases) {
    FaceSquare box, pose;
    faceBoxFromEyesMouth({50, 50}, {50 + c.dx, 111}, {0, 80}, &box);
    faceSquareFromPose({50, 50}, {50 + c.dx, 111}, {20, 80}, {0, 80}, &pose);
    EXPECT_NEAR(box.angles[0], -std::atan2(61.0f, c.bent), 1e-6) << c.dx;
    EXPECT_NEAR(pose.angles[0], -std::atan2(61.0f, c.bent), 1e-6) << c.dx;
    EXPECT_NEAR(box.width, std::sqrt(61.0f * 61 + c.bent * c.bent) * 169 / 61, 1e-3) << c.dx;
  }
}

TEST(HeadPose, FitsRecoverProjectedHeadModel) {
  struct Case {
    float pitch, yaw, roll, scale;
  } cases[] = {{0, 0, 0, 1},      {10, 0, 0, 2},     {-15, 0, 0, 1.5f}, {0, 20, 0, 1},
               {0, -30, 0, 0.7f}, {12, -18, 0, 3},   {-8, 25, 20, 1.2f}, {5, 10, -20, 2.5f}};
  for (const Case& c : cases) {
    FacePoint p[4];
    ProjectHeadModel(c.pitch * kDeg, c.yaw * kDeg, c.roll * kDeg, c.scale, 320, 240, p);
    // The levelled fit sees the points turned back by the roll.
    if (c.roll == 0) {
      const float u[4] = {p[0].x, p[1].x, p[2].x, p[3].x}, t[4] = {p[0].y, p[1].y, p[2].y, p[3].y};
      float pitch, yaw, scale;
      estimateHeadPose(u, t, &pitch, &yaw, &scale);
      EXPECT_NEAR(pitch, c.pitch * kDeg, 2e-4) << c.pitch << " " << c.yaw;
      EXPECT_NEAR(yaw, c.yaw * kDeg, 2e-4) << c.pitch << " " << c.yaw;
    }
    FaceSquare s;
    faceSquareFromPose(p[0], p[1], p[2], p[3], &s);
    EXPECT_NEAR(s.width, 169 * c.scale, 0.35f * 169 * c.scale * (1 - std::cos(c.yaw * kDeg)) + 1e-2f)
        << c.pitch << " " << c.yaw;
    EXPECT_NEAR(s.angles[0], -c.roll * kDeg, 1e-4);
    EXPECT_NEAR(s.angles[1], c.pitch * kDeg, 2e-3) << c.pitch << " " << c.yaw << " " << c.roll;
    EXPECT_NEAR(s.angles[2], -c.yaw * kDeg, 2e-3) << c.pitch << " " << c.yaw << " " << c.roll;

    // The full fit follows the roll exactly and pitch and yaw in sign and rough size.
    FaceSquare f;
    FacePoint mid;
    float scale;
    faceSquareFromFullPose(p[0], p[1], p[2], p[3], &f, &mid, &scale);
    EXPECT_NEAR(f.angles[0], c.roll * kDeg, 0.02f + 0.3f * std::fabs(c.yaw * kDeg) * std::fabs(c.pitch * kDeg));
    EXPECT_NEAR(mid.x, (p[0].x + p[1].x) / 2, 1e-3);
    EXPECT_NEAR(scale, c.scale, 0.12f * c.scale);
    EXPECT_NEAR(f.width, 169 * scale, 1e-2 * scale);
  }
}

// The pose fits' numbers on a face that fits no head exactly (values of the formulas
// in double precision).
TEST(HeadPose, FitValuesOfAnUnevenFace) {
  // Nose and mouth twice as far below the eyes as the model's: the vertical fit gives
  // scale 2, the horizontal one 1, and the square takes their mean.
  FaceSquare tall;
  faceSquareFromPose({100, 100}, {161, 100}, {130.5f, 168}, {130.5f, 236}, &tall);
  EXPECT_NEAR(tall.width, 169 * 1.5f, 1e-3);
  ExpectCorners(tall, {{3.75f, 0.925f}, {257.25f, 0.925f}, {3.75f, 254.425f}, {257.25f, 254.425f}}, 1e-3f);
  EXPECT_NEAR(tall.angles[1], 0, 1e-6);
  EXPECT_NEAR(tall.angles[2], 0, 1e-6);

  FaceSquare full;
  FacePoint mid;
  float scale;
  faceSquareFromFullPose({100, 100}, {161, 104}, {133, 140}, {128, 170}, &full, &mid, &scale);
  EXPECT_NEAR(scale, 1.039873f, 2e-6);
  EXPECT_NEAR(full.width, 175.7385f, 2e-4);
  EXPECT_NEAR(full.angles[0], 0.06548002f, 1e-6);
  EXPECT_NEAR(full.angles[1], 0.2655313f, 1e-6);
  EXPECT_NEAR(full.angles[2], -0.1837695f, 1e-6);
  EXPECT_EQ(mid.x, 130.5f);
  EXPECT_EQ(mid.y, 102.0f);
  ExpectCorners(full, {{48.5686f, 27.7552f}, {223.93f, 39.2543f}, {37.0695f, 203.117f}, {212.431f, 214.616f}}, 2e-3f);
}

std::vector<uint8_t> Texture(int w, int h) {
  std::vector<uint8_t> v(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[size_t(y) * w + x] = uint8_t((x * 7 + y * 13 + (x * y) % 29) & 255);
  return v;
}

TEST(WarpRegion, WideDestinationDoesNoHalving) {
  const int w = 64, h = 48;
  const auto src = Texture(w, h);
  std::vector<uint8_t> scratch(w * h / 2, 0xEE), out(32 * 24), direct(32 * 24);
  // W = 32 is half the region's width: no halving, the scratch stays untouched.
  ASSERT_TRUE(warpRegion(out.data(), 32, 24, 32, src.data(), w, h, w, 0.5f, 0.5f, 1, 1, 0.1f,
                         scratch.data(), scratch.size()));
  rotatedCrop(direct.data(), 32, 24, 32, src.data(), w, h, w, int(0.5f * w * 1024),
              int(0.5f * h * 1024), w * 1024, h * 1024, int(-0.1f * 1024));
  EXPECT_EQ(out, direct);
  for (uint8_t b : scratch) ASSERT_EQ(b, 0xEE);
}

TEST(WarpRegion, HalvesUntilTheStepIsAtMostTwoPixels) {
  const int w = 64, h = 48;
  const auto src = Texture(w, h);
  std::vector<uint8_t> scratch(w * h / 2), out(8 * 6), want(8 * 6), half(32 * 24), quarter(16 * 12);
  ASSERT_TRUE(warpRegion(out.data(), 8, 6, 8, src.data(), w, h, w, 0.5f, 0.5f, 1, 1, 0,
                         scratch.data(), scratch.size()));
  halveBox(half.data(), 32, 24, 32, src.data(), w);
  halveBox(quarter.data(), 16, 12, 16, half.data(), 32);
  rotatedCrop(want.data(), 8, 6, 8, quarter.data(), 16, 12, 16, 8 * 1024, 6 * 1024, 16 * 1024,
              12 * 1024, 0);
  EXPECT_EQ(out, want);
}

TEST(WarpRegion, ScratchLimitAndOddSizes) {
  // Odd sizes halve to the rounded-up size bilinearly; a scratch that holds only the
  // first half stops there instead of writing past it.
  const int w = 63, h = 47;
  const auto src = Texture(w, h);
  std::vector<uint8_t> scratch(32 * 24 + 3, 0), out(8 * 6), want(8 * 6), half(32 * 24);
  scratch.back() = 0xAB;
  ASSERT_TRUE(warpRegion(out.data(), 8, 6, 8, src.data(), w, h, w, 0.5f, 0.5f, 1, 1, 0,
                         scratch.data(), 32 * 24));
  EXPECT_EQ(scratch.back(), 0xAB);
  downsample(half.data(), 32, 24, 32, src.data(), w, h, w);
  rotatedCrop(want.data(), 8, 6, 8, half.data(), 32, 24, 32, int(0.5f * 32 * 1024),
              int(0.5f * 24 * 1024), 32 * 1024, 24 * 1024, 0);
  EXPECT_EQ(out, want);

  // A one-pixel-wide source is never halved further: the scratch is not written, where
  // halving the height alone would go on until the scratch runs out.
  const uint8_t column[4] = {10, 20, 30, 40};
  uint8_t one[1] = {0};
  std::vector<uint8_t> big(64, 0xAB);
  ASSERT_TRUE(warpRegion(one, 1, 1, 1, column, 1, 4, 1, 0.5f, 0.5f, 8, 8, 0, big.data(), big.size()));
  EXPECT_EQ(big, std::vector<uint8_t>(64, 0xAB));
}

TEST(WarpRegion, OutsideSamplesAndRefusedValues) {
  const int w = 40, h = 40;
  const auto src = Texture(w, h);
  std::vector<uint8_t> scratch(w * h / 2), out(20 * 20, 0);
  // A region centred on the top-left corner: its top-left quarter lies outside.
  ASSERT_TRUE(warpRegion(out.data(), 20, 20, 20, src.data(), w, h, w, 0, 0, 0.5f, 0.5f, 0,
                         scratch.data(), scratch.size()));
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[5 * 20 + 5], 127);
  EXPECT_NE(out[15 * 20 + 15], 127);

  const float inf = INFINITY, nan = NAN;
  const float bad[][5] = {{nan, 0.5f, 1, 1, 0}, {0.5f, inf, 1, 1, 0}, {0.5f, 0.5f, 1e30f, 1, 0},
                          {0.5f, 0.5f, 1, -inf, 0}, {0.5f, 0.5f, 1, 1, nan}, {0.5f, 0.5f, 1, 1, 3e6f}};
  for (const auto& b : bad) {
    std::vector<uint8_t> dst(20 * 20, 0x55);
    EXPECT_FALSE(warpRegion(dst.data(), 20, 20, 20, src.data(), w, h, w, b[0], b[1], b[2], b[3], b[4],
                            scratch.data(), scratch.size()));
    for (uint8_t v : dst) ASSERT_EQ(v, 0x55);
  }
  const FacePoint nanPoint{nan, 1};
  std::vector<uint8_t> dst(20 * 20, 0x55);
  float angles[3];
  EXPECT_FALSE(warpFaceByEyes(dst.data(), 20, 20, 20, src.data(), w, h, w, nanPoint, {30, 10},
                              scratch.data(), scratch.size()));
  EXPECT_FALSE(warpFaceByPose(dst.data(), 20, 20, 20, src.data(), w, h, w, {10, 10}, {30, 10}, {20, inf},
                              {20, 30}, angles, scratch.data(), scratch.size()));
  for (uint8_t v : dst) ASSERT_EQ(v, 0x55);
}

TEST(WarpRegion, FaceWarpsCutTheirSquare) {
  const int w = 200, h = 200;
  const auto src = Texture(w, h);
  std::vector<uint8_t> scratch(w * h / 2), a(40 * 40), b(40 * 40), c(40 * 40);
  // Eyes 61 pixels apart, mouth and nose at the model's places: all three warps cut the
  // same 169-pixel square (the pose square lies half a pixel to the left).
  ASSERT_TRUE(warpFaceByEyes(a.data(), 40, 40, 40, src.data(), w, h, w, {70, 80}, {131, 80},
                             scratch.data(), scratch.size()));
  ASSERT_TRUE(warpFaceByEyesMouth(b.data(), 40, 40, 40, src.data(), w, h, w, {70, 80}, {131, 80},
                                  {100.5f, 148}, scratch.data(), scratch.size()));
  EXPECT_EQ(a, b);
  float angles[3] = {9, 9, 9};
  ASSERT_TRUE(warpFaceByPose(c.data(), 40, 40, 40, src.data(), w, h, w, {70, 80}, {131, 80},
                             {100.5f, 114}, {100.5f, 148}, angles, scratch.data(), scratch.size()));
  EXPECT_NEAR(angles[0], 0, 1e-6);
  EXPECT_NEAR(angles[1], 0, 1e-5);
  EXPECT_NEAR(angles[2], 0, 1e-5);
  int differing = 0;
  for (size_t i = 0; i < a.size(); ++i) differing += std::abs(a[i] - c[i]) > 16;
  EXPECT_LT(differing, 40);
}

class NoModel : public KFaceWindowModel {
 public:
  float toScore(int32_t) const override { return 0; }
  int32_t toRaw(float) const override { return 0; }
  int windowWidth() const override { return 0; }
  int windowHeight() const override { return 0; }
  int outputCount() const override { return 0; }
  bool isMultiChannel() const override { return true; }
  bool hasRejectThresholds() const override { return false; }
  int32_t leafThreshold(int) const override { return 0; }
  int32_t defaultThreshold() const override { return 0; }
  void evaluate(const uint8_t*, int32_t*, int32_t*) const override {}
};

TEST(FourChannelImage, MeansAndUnwrittenMargins) {
  NoModel model;
  for (int W : {7, 12}) {
    const int H = 10;
    const auto src = Texture(W, H);
    std::vector<uint8_t> dst(size_t(4) * W * H, 0xCD);
    model.buildFourChannelImage(src.data(), W, H, W, dst.data(), 4 * W);
    auto at = [&](int x, int y, int k) { return dst[size_t(y) * 4 * W + 4 * x + k]; };
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        EXPECT_EQ(at(x, y, 0), src[size_t(y) * W + x]);
        for (int k = 1; k < 4; ++k) {
          const int margin = (1 << k) - 1;
          if (x < W - margin && y < H - margin) {
            const int o = 1 << (k - 1);
            EXPECT_EQ(at(x, y, k), (at(x, y, k - 1) + at(x + o, y, k - 1) + at(x, y + o, k - 1) +
                                    at(x + o, y + o, k - 1)) >> 2);
          } else {
            EXPECT_EQ(at(x, y, k), 0xCD) << W << " " << x << " " << y << " " << k;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace compactface
