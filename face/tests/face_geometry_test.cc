// Warps between views, sampling, point rotation and the pose estimates.
#include <cmath>
#include <random>
#include <vector>

#include "face/face_geometry.h"
#include "gtest/gtest.h"

namespace {

TEST(CopyRegionView, NegativeOffsetPadsTopLeft) {
  std::vector<uint8_t> src(10 * 8);
  for (int i = 0; i < 80; ++i) src[i] = static_cast<uint8_t>(i + 1);
  GrayImageView view(src.data(), 10, 8, 0);
  std::vector<uint8_t> out(6 * 5, 0xEE);
  GrayImageViewRW dst(out.data(), 6, 5, 0);
  CopyRegionView(dst, view, -2, -1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const int sx = x - 2, sy = y - 1;
      EXPECT_EQ(out[y * 6 + x], (sx < 0 || sy < 0) ? 0 : src[sy * 10 + sx]) << x << "," << y;
    }
  CopyRegionView(dst, view, 50, 50);  // misses the source: all zero
  for (uint8_t v : out) EXPECT_EQ(v, 0);
  CopyRegionView(dst, view, 7, 6);  // leaves at the bottom right: 3 columns, 2 rows of the source
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(out[y * 6 + x], (x < 3 && y < 2) ? src[(6 + y) * 10 + 7 + x] : 0) << x << "," << y;
}

TEST(BilinearInterpolation, IntegerAndHalfway) {
  const uint8_t p[6] = {10, 20, 30, 40, 50, 60};
  EXPECT_EQ(BilinearInterpolation(p, 3, 1.0f, 0.0f), 20);
  EXPECT_EQ(BilinearInterpolation(p, 3, 0.5f, 0.5f), 30);
}

TEST(RotatePoints, QuarterTurnAndBack) {
  const float xs[2] = {1, 0}, ys[2] = {0, 1};
  float ox[2], oy[2];
  RotatePoints(xs, ys, 2, static_cast<float>(M_PI / 2), 0, 0, 10, 20, ox, oy);
  EXPECT_NEAR(ox[0], 10, 1e-6);
  EXPECT_NEAR(oy[0], 21, 1e-6);
  EXPECT_NEAR(ox[1], 9, 1e-6);
  float bx, by;
  RotatePointBack(ox[0] - 10, oy[0] - 20, static_cast<float>(M_PI / 2), 0, 0, 0, 0, &bx, &by);
  EXPECT_NEAR(bx, 1, 1e-6);
  EXPECT_NEAR(by, 0, 1e-6);
}

TEST(Inverse2x2, InverseAndWrongShape) {
  FixedMatrix<float, 12> m(2, 2);
  m(0, 0) = 4;
  m(0, 1) = 7;
  m(1, 0) = 2;
  m(1, 1) = 6;
  const FixedMatrix<float, 12> r = Inverse2x2(m);
  EXPECT_NEAR(r(0, 0), 0.6f, 1e-6);
  EXPECT_NEAR(r(0, 1), -0.7f, 1e-6);
  EXPECT_EQ(Inverse2x2(FixedMatrix<float, 12>(3, 2)).rows, 0);
}

TEST(ConvertPoseAngles, ZeroAndLabels) {
  float a, b, c;
  ConvertPoseAngles(0, 0, 0, &a, &b, &c);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(c, 0.0f);
  float v1, v2, r;
  LabelPose(1, &v1, &v2, &r);
  EXPECT_EQ(v1, 0.0f);
  LabelPose(17, &v1, &v2, &r);  // view 1, rotation 1
  EXPECT_NEAR(v1, -47.5 * M_PI / 180 * 0.763, 1e-6);
  EXPECT_NEAR(r, -20 * M_PI / 180, 1e-6);
  LabelPose(5, &v1, &v2, &r);  // view 4
  EXPECT_NEAR(v2, 55 * M_PI / 180 * 1.4545, 1e-5);
  LabelPose(0, &v1, &v2, &r);
  EXPECT_EQ(v1, 0.0f);
  LabelPose(76, &v1, &v2, &r);
  EXPECT_EQ(r, 0.0f);
}

// Every view label: view (L - 1) mod 15 and rotation (L - 1) / 15 from the table of
// view angles, their factors and the rotations 0, -20, 20, -40, 40 degrees.
TEST(LabelPose, EveryLabelOfTheTable) {
  const double angle1[15] = {0, -47.5, 47.5, 0, 0, -47.5, 47.5, -47.5, 47.5, -77.5, 77.5, -77.5, 77.5, -77.5, 77.5};
  const double angle2[15] = {0, 0, 0, -55, 55, -55, -55, 55, 55, 0, 0, -55, -55, 55, 55};
  const double factor1[15] = {1, 0.763, 0.763, 1, 1, 0.763, 0.763, 0.763, 0.763, 1, 1, 1, 1, 1, 1};
  const double factor2[15] = {1, 1, 1, 1.11, 1.4545, 1.11, 1.11, 1.4545, 1.4545, 1, 1, 1.11, 1.11, 1.4545, 1.4545};
  const double rotation[5] = {0, -20, 20, -40, 40};
  for (int L = 1; L <= 75; ++L) {
    const int v = (L - 1) % 15, r = (L - 1) / 15;
    float a1, a2, rot;
    LabelPose(L, &a1, &a2, &rot);
    EXPECT_NEAR(a1, angle1[v] * M_PI / 180 * factor1[v], 1e-5) << L;
    EXPECT_NEAR(a2, angle2[v] * M_PI / 180 * factor2[v], 1e-5) << L;
    EXPECT_NEAR(rot, rotation[r] * M_PI / 180, 1e-5) << L;
  }
}

// R = Rx(-a) Rz(-c) Ry(b) read back as Z-Y-X Euler angles: one angle at a time comes
// back as -a, b and -c.
TEST(ConvertPoseAngles, OneAngleAtATime) {
  const struct {
    float a, b, c, o0, o1, o2;
  } cases[] = {
      {0.3f, 0, 0, -0.3f, 0, 0},
      {0, 0.4f, 0, 0, 0.4f, 0},
      {0, 0, 0.5f, 0, 0, -0.5f},
      {0, 0, -0.7f, 0, 0, 0.7f},
  };
  for (const auto& c : cases) {
    float o0, o1, o2;
    ConvertPoseAngles(c.a, c.b, c.c, &o0, &o1, &o2);
    EXPECT_NEAR(o0, c.o0, 1e-6) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(o1, c.o1, 1e-6) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(o2, c.o2, 1e-6) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(EstimatePoseFromParts, FrontalModelFace) {
  const float xs[4] = {100 - 30.5f, 100 + 30.5f, 100, 100}, ys[4] = {50, 50, 84, 118};
  float pitch, yaw, roll, scale;
  EstimatePoseFromParts(xs, ys, &pitch, &yaw, &roll, &scale);
  EXPECT_NEAR(roll, 0, 1e-6);
  EXPECT_NEAR(pitch, 0, 1e-3);
  EXPECT_NEAR(yaw, 0, 1e-3);
  EXPECT_NEAR(scale, 1, 1e-3);
}

// The head model turned by known pitch and yaw (x' = X cos yaw + (Y sin pitch +
// Z cos pitch) sin yaw, y' = Y cos pitch - Z sin pitch), scaled, rolled in the image
// and moved: the estimate recovers all four.
TEST(EstimatePoseFromParts, RecoversProjectedModel) {
  const float X[4] = {-30.5f, 30.5f, 0, 0}, Y[4] = {0, 0, 34, 68}, Z[4] = {0, 0, -38, -13};
  for (float pitch : {-0.4f, 0.0f, 0.3f})
    for (float yaw : {-0.6f, 0.0f, 0.5f})
      for (float roll : {-0.5f, 0.0f, 0.25f})
        for (float scale : {0.5f, 1.0f, 2.5f}) {
          float xs[4], ys[4];
          for (int i = 0; i < 4; ++i) {
            const float zp = Y[i] * std::sin(pitch) + Z[i] * std::cos(pitch);
            const float px = scale * (X[i] * std::cos(yaw) + zp * std::sin(yaw));
            const float py = scale * (Y[i] * std::cos(pitch) - Z[i] * std::sin(pitch));
            xs[i] = 300 + px * std::cos(roll) - py * std::sin(roll);
            ys[i] = 200 + px * std::sin(roll) + py * std::cos(roll);
          }
          float p, y, r, s;
          EstimatePoseFromParts(xs, ys, &p, &y, &r, &s);
          EXPECT_NEAR(r, roll, 1e-4);
          EXPECT_NEAR(p, pitch, 2e-3) << pitch << " " << yaw;
          EXPECT_NEAR(y, yaw, 2e-3) << pitch << " " << yaw;
          EXPECT_NEAR(s, scale, 1e-3 * scale);
        }
}

TEST(MedianFilter3x3, RemovesSpeck) {
  GrayImageBuffer image(5, 5);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 5; ++x) *image.At(x, y) = 10;
  *image.At(2, 2) = 255;
  MedianFilter3x3(image);
  EXPECT_EQ(*image.At(2, 2), 10);
  // The last block row and column are filtered too: specks at (3, 2) in 5 x 4.
  GrayImageBuffer low(5, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 5; ++x) *low.At(x, y) = 10;
  *low.At(3, 2) = 255;
  MedianFilter3x3(low);
  EXPECT_EQ(*low.At(3, 2), 10);
}

}  // namespace
