#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face/face_geometry.h"
#include "face/face_normaliser.h"
#include "face/tests/drawn_face.h"
#include "platform/alloc.h"

namespace {

using drawn_face::Picture;

// A picture whose every pixel tells its place.
Picture Coded(int w, int h) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x * 7 + y * 13) & 255);
  return p;
}

TEST(NormalizeFaceByEyes, SixtyOnePixelEyesGiveTheCanonicalSquare) {
  const Picture src = Coded(400, 400);
  std::vector<uint8_t> dst(169 * 169, 1);
  ASSERT_TRUE(NormalizeFaceByEyes(dst.data(), 169, 169, 169, src.pixels.data(), 400, 400, 400, 150, 200, 211, 200));
  // The box is (97, 134) 168 x 169; unturned and unscaled, so the window is the box
  // itself (less the last row and column, outside the bilinear reach), and the eye
  // line (row 200) is window row 66.
  for (int y = 0; y < 168; ++y)
    for (int x = 0; x < 167; ++x) ASSERT_EQ(dst[y * 169 + x], src.At(97 + x, 134 + y)) << x << "," << y;
  for (int x = 0; x < 167; ++x) EXPECT_EQ(dst[66 * 169 + x], src.At(97 + x, 200));
}

// Eyes drawn on a tilted line come out level at the canonical places.
TEST(NormalizeFaceByEyes, TiltedEyesComeOutUpright) {
  for (float degrees : {-35.0f, -10.0f, 0.0f, 20.0f, 40.0f}) {
    const float a = degrees * static_cast<float>(M_PI) / 180, d = 80;
    Picture src = drawn_face::Blank(400, 400);
    const float x1 = 170, y1 = 190, x2 = x1 + d * std::cos(a), y2 = y1 + d * std::sin(a);
    drawn_face::Disc(src, x1, y1, 5);
    drawn_face::Disc(src, x2, y2, 5);
    std::vector<uint8_t> dst(169 * 169);
    ASSERT_TRUE(NormalizeFaceByEyes(dst.data(), 169, 169, 169, src.pixels.data(), 400, 400, 400, x1, y1, x2, y2));
    float cx, cy;
    ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 169, 169, 169, 53.5f, 66, 12, &cx, &cy)) << degrees;
    EXPECT_NEAR(cx, 53.5f, 1.5f) << degrees;
    EXPECT_NEAR(cy, 66.05f, 1.5f) << degrees;
    ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 169, 169, 169, 114.5f, 66, 12, &cx, &cy)) << degrees;
    EXPECT_NEAR(cx, 114.5f, 1.5f) << degrees;
    EXPECT_NEAR(cy, 66.05f, 1.5f) << degrees;
  }
}

TEST(NormalizeFaceByEyes, FaceAtTheCornerIsCutWithABorderedCopy) {
  Picture inner = drawn_face::Blank(300, 300);
  drawn_face::Disc(inner, 150, 150, 4);
  drawn_face::Disc(inner, 211, 150, 4);
  drawn_face::Disc(inner, 180, 210, 6);
  // The same picture moved up and left by (115, 130): the face box leaves it.
  Picture corner{185, 170, std::vector<uint8_t>(185 * 170)};
  for (int y = 0; y < 170; ++y)
    for (int x = 0; x < 185; ++x) corner.pixels[y * 185 + x] = inner.At(x + 115, y + 130);
  std::vector<uint8_t> a(169 * 169), b(169 * 169);
  ASSERT_TRUE(NormalizeFaceByEyes(a.data(), 169, 169, 169, inner.pixels.data(), 300, 300, 300, 150, 150, 211, 150));
  ASSERT_TRUE(NormalizeFaceByEyes(b.data(), 169, 169, 169, corner.pixels.data(), 185, 170, 185, 35, 20, 96, 20));
  // Box edges round as trunc(v + 0.5): the corner box's top, -46.05, becomes -45, one
  // row lower than the inner box's 83.95 -> 84 would suggest. So corner row r shows
  // inner row r + 1; rows above the picture and the 18 columns left of it hold the
  // bordered copy's zeros.
  for (int y = 0; y < 167; ++y)
    for (int x = 0; x < 167; ++x) {
      if (y >= 45 && x >= 18) {
        ASSERT_EQ(b[y * 169 + x], a[(y + 1) * 169 + x]) << x << "," << y;
      } else {
        ASSERT_EQ(b[y * 169 + x], 0) << x << "," << y;
      }
    }
}

TEST(NormalizeFaceByEyes, NearlyVerticalEyesUseAOnePixelOffset) {
  // dx = 0.4: the geometry takes dx' = 1, the angle the true offset.
  Picture src = drawn_face::Blank(300, 300);
  drawn_face::Disc(src, 150, 100, 4);  // the right eye above the left: turned 90 degrees
  drawn_face::Disc(src, 150.4f, 161, 4);
  std::vector<uint8_t> dst(169 * 169);
  ASSERT_TRUE(NormalizeFaceByEyes(dst.data(), 169, 169, 169, src.pixels.data(), 300, 300, 300, 150, 100, 150.4f, 161));
  float cx, cy;
  ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 169, 169, 169, 53.5f, 66, 10, &cx, &cy));
  EXPECT_NEAR(cx, 53.5f, 1.5f);
  EXPECT_NEAR(cy, 66.0f, 1.5f);
}

TEST(NormalizeFaceByEyes, EyesExactlyAboveEachOtherTakeAPositiveOffset) {
  // dx = 0 takes dx' = +1, as any offset just right of 0 does; one just left of 0 takes
  // -1, which puts the box's top at 45.01 instead of 45.62: it starts a row higher. The
  // three angles land on the same turn.
  const Picture src = Coded(300, 300);
  const float right = std::nextafter(150.0f, 200.0f), left = std::nextafter(150.0f, 100.0f);
  std::vector<uint8_t> zero(169 * 169), plus(169 * 169), minus(169 * 169);
  ASSERT_TRUE(
      NormalizeFaceByEyes(zero.data(), 169, 169, 169, src.pixels.data(), 300, 300, 300, 150, 100.2f, 150, 161.2f));
  ASSERT_TRUE(
      NormalizeFaceByEyes(plus.data(), 169, 169, 169, src.pixels.data(), 300, 300, 300, 150, 100.2f, right, 161.2f));
  ASSERT_TRUE(
      NormalizeFaceByEyes(minus.data(), 169, 169, 169, src.pixels.data(), 300, 300, 300, 150, 100.2f, left, 161.2f));
  EXPECT_EQ(zero, plus);
  EXPECT_NE(zero, minus);
}

TEST(NormalizeFaceByEyesAndMouth, TheMouthSetsTheHeight) {
  Picture src = drawn_face::Blank(400, 400);
  drawn_face::Disc(src, 150, 150, 4);
  drawn_face::Disc(src, 211, 150, 4);
  drawn_face::Disc(src, 180.5f, 218, 5);  // the canonical 68 below the eyes: h = 1
  std::vector<uint8_t> dst(169 * 169);
  ASSERT_TRUE(NormalizeFaceByEyesAndMouth(dst.data(), 169, 169, 169, src.pixels.data(), 400, 400, 400, 150, 150, 211,
                                          150, 180.5f, 218, 68.0f));
  float cx, cy;
  ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 169, 169, 169, 84, 134, 12, &cx, &cy));
  EXPECT_NEAR(cx, 84.0f, 1.5f);
  EXPECT_NEAR(cy, 134.0f, 1.5f);  // 66.05 + 68
  // A mouth twice as far doubles the height cut, so in the window eyes and mouth keep
  // their rows.
  Picture far = drawn_face::Blank(400, 400);
  drawn_face::Disc(far, 150, 150, 4);
  drawn_face::Disc(far, 211, 150, 4);
  drawn_face::Disc(far, 180.5f, 286, 5);
  ASSERT_TRUE(NormalizeFaceByEyesAndMouth(dst.data(), 169, 169, 169, far.pixels.data(), 400, 400, 400, 150, 150, 211,
                                          150, 180.5f, 286, 68.0f));
  ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 169, 169, 169, 84, 134, 12, &cx, &cy));
  EXPECT_NEAR(cy, 134.0f, 1.5f);
  ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 169, 169, 169, 53.5f, 66, 8, &cx, &cy));
  EXPECT_NEAR(cy, 66.05f, 1.5f);
  // A mouth on the eye line, or just off it, gives the least factor 0.3: both the same.
  std::vector<uint8_t> on(169 * 50), near(169 * 50);
  ASSERT_TRUE(NormalizeFaceByEyesAndMouth(on.data(), 169, 50, 169, src.pixels.data(), 400, 400, 400, 150, 150, 211, 150,
                                          180, 150, 68.0f));
  ASSERT_TRUE(NormalizeFaceByEyesAndMouth(near.data(), 169, 50, 169, src.pixels.data(), 400, 400, 400, 150, 150, 211,
                                          150, 180, 151, 68.0f));
  EXPECT_EQ(on, near);
  // A mouth 17 below the eyes (h = 17 / 68 = 0.25) is raised to 0.3 as well.
  std::vector<uint8_t> quarter(169 * 50);
  ASSERT_TRUE(NormalizeFaceByEyesAndMouth(quarter.data(), 169, 50, 169, src.pixels.data(), 400, 400, 400, 150, 150,
                                          211, 150, 180, 167, 68.0f));
  EXPECT_EQ(on, quarter);
  ASSERT_TRUE(drawn_face::DarkCentroid(on.data(), 169, 50, 169, 53.5f, 20, 8, &cx, &cy));
  EXPECT_NEAR(cy, 50 * 66.05f / 169, 1.5f);
  // A mouth 34.2 below level eyes gives h = 0.50294 and a turned height of 84.997,
  // truncated to 84: into an 84-row window the cut (rows 117 ... 201) is copied as it
  // is, row r of a picture whose rows hold their number showing 117 + r.
  Picture rows = drawn_face::Blank(400, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) rows.pixels[static_cast<size_t>(y) * 400 + x] = static_cast<uint8_t>(y);
  std::vector<uint8_t> cut(169 * 84);
  ASSERT_TRUE(NormalizeFaceByEyesAndMouth(cut.data(), 169, 84, 169, rows.pixels.data(), 400, 400, 400, 150, 150, 211,
                                          150, 180.5f, 184.2f, 68.0f));
  for (int y = 0; y < 84; ++y)
    for (int x = 0; x < 167; ++x) ASSERT_EQ(cut[y * 169 + x], 117 + y) << x << "," << y;
}

TEST(NormalizeFaceByPoints, WindowPointsFollowTheDrawnParts) {
  for (float degrees : {-25.0f, 0.0f, 15.0f}) {
    const float a = degrees * static_cast<float>(M_PI) / 180, s = 1.4f;
    // The frontal head model (eyes 61 apart, nose 34 and mouth 68 below) turned and scaled.
    const float mx[4] = {-30.5f, 30.5f, 0, 0}, my[4] = {0, 0, 34, 68};
    float xs[4], ys[4];
    Picture src = drawn_face::Blank(400, 400);
    for (int i = 0; i < 4; ++i) {
      xs[i] = 200 + s * (std::cos(a) * mx[i] - std::sin(a) * my[i]);
      ys[i] = 160 + s * (std::sin(a) * mx[i] + std::cos(a) * my[i]);
      drawn_face::Disc(src, xs[i], ys[i], 4);
    }
    std::vector<uint8_t> dst(64 * 64);
    float pose[3], ones[3], outX[4], outY[4];
    ASSERT_TRUE(NormalizeFaceByPoints(dst.data(), 64, 64, 64, pose, ones, outX, outY, src.pixels.data(), 400, 400, 400,
                                      4, xs, ys, false, false));
    EXPECT_NEAR(pose[0], a, 1e-3);
    EXPECT_NEAR(pose[1], 0.0f, 0.02f);
    EXPECT_NEAR(pose[2], 0.0f, 0.02f);
    EXPECT_EQ(ones[2], 1.0f);
    // The eyes land level, 61/169 of the window apart; every point is drawn where the
    // routine says it is.
    EXPECT_NEAR(outY[0], outY[1], 0.6f);
    EXPECT_NEAR(outX[1] - outX[0], 64 * 61.0f / 169, 0.8f);
    for (int i = 0; i < 4; ++i) {
      float cx, cy;
      ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 64, 64, 64, outX[i], outY[i], 3, &cx, &cy)) << i;
      EXPECT_NEAR(cx, outX[i], 1.0f) << degrees << " point " << i;
      EXPECT_NEAR(cy, outY[i], 1.0f) << degrees << " point " << i;
    }
  }
}

TEST(NormalizeFaceByPoints, AdjustScalesTheEstimatedAngles) {
  Picture src = drawn_face::Blank(300, 300);
  // A face turned a little: nose and mouth off the middle.
  const float xs[4] = {120, 180, 158, 155}, ys[4] = {120, 118, 160, 190};
  float rx[4], ry[4];
  const float roll = std::atan2(ys[1] - ys[0], xs[1] - xs[0]);
  RotatePoints(xs, ys, 4, -roll, 0, 0, 0, 0, rx, ry);
  float pitch, yaw, scale;
  EstimatePoseFromPoints(rx, ry, &pitch, &yaw, &scale);
  std::vector<uint8_t> dst(64 * 64);
  float plain[3], adjusted[3], ones[3], outX[4], outY[4];
  ASSERT_TRUE(NormalizeFaceByPoints(dst.data(), 64, 64, 64, plain, ones, outX, outY, src.pixels.data(), 300, 300, 300,
                                    4, xs, ys, false, false));
  ASSERT_TRUE(NormalizeFaceByPoints(dst.data(), 64, 64, 64, adjusted, ones, outX, outY, src.pixels.data(), 300, 300,
                                    300, 4, xs, ys, false, true));
  EXPECT_FLOAT_EQ(plain[0], roll);
  EXPECT_FLOAT_EQ(plain[1], pitch);
  EXPECT_FLOAT_EQ(plain[2], yaw);
  EXPECT_FLOAT_EQ(adjusted[1], pitch * 1.3324f);
  EXPECT_FLOAT_EQ(adjusted[2], yaw * 1.0643f);
  EXPECT_NE(yaw, 0.0f);
}

TEST(NormalizePoseAndScale, EstimatesOfTheHeadModel) {
  const float mx[4] = {-30.5f, 30.5f, 0, 0}, my[4] = {0, 0, 34, 68};
  const float a = 0.3f, s = 2.0f;
  float xs[4], ys[4];
  for (int i = 0; i < 4; ++i) {
    xs[i] = 50 + s * (std::cos(a) * mx[i] - std::sin(a) * my[i]);
    ys[i] = 70 + s * (std::sin(a) * mx[i] + std::cos(a) * my[i]);
  }
  float scale;
  FitModelScale(xs, ys, a, 0, 0, &scale);
  EXPECT_NEAR(scale, s, 1e-4);
  float a1, a2, a3, centre[2];
  EstimatePoseByProjection(xs, ys, &a1, &a2, &a3, &scale, centre);
  EXPECT_NEAR(a1, a, 1e-5);  // the eye line
  EXPECT_FLOAT_EQ(centre[0], (xs[0] + xs[1]) / 2);
  float x, y, w, h;
  const float ex[2] = {100, 161}, ey[2] = {80, 80};
  FaceSquareFromEyes(ex, ey, 1.0f, &x, &y, &w, &h);
  EXPECT_FLOAT_EQ(w, 169.0f);
  EXPECT_FLOAT_EQ(x, 130.5f - 84.5f);
  EXPECT_NEAR(y, 80 - 66.05f, 1e-4);
}

TEST(NormalizeFaceByPointsUpright, PointsMapIntoTheUnturnedWindow) {
  Picture src = drawn_face::Blank(300, 300);
  const float xs[4] = {120, 181, 150.5f, 150.5f}, ys[4] = {130, 130, 164, 198};
  for (int i = 0; i < 4; ++i) drawn_face::Disc(src, xs[i], ys[i], 4);
  std::vector<uint8_t> dst(80 * 80, 0);
  float pose[3] = {0, 0, 0}, scale, centre[2], outX[4], outY[4];
  ASSERT_TRUE(NormalizeFaceByPointsUpright(dst.data(), 80, 80, 80, pose, &scale, centre, outX, outY, src.pixels.data(),
                                           300, 300, 300, 4, xs, ys, false, false));
  EXPECT_NEAR(pose[0], 0.0f, 1e-5);
  for (int i = 0; i < 4; ++i) {
    float cx, cy;
    ASSERT_TRUE(drawn_face::DarkCentroid(dst.data(), 80, 80, 80, outX[i], outY[i], 3, &cx, &cy)) << i;
    EXPECT_NEAR(cx, outX[i], 1.0f) << i;
    EXPECT_NEAR(cy, outY[i], 1.0f) << i;
  }
  EXPECT_NEAR(centre[0], (outX[0] + outX[1]) / 2, 1e-3);
  // The scale output is the mean of the two window factors times s x 169 / 64, the
  // factors showing in the mapped points; adjusting multiplies a2 by 1.305 and a3 by
  // 1.0617.
  float a1, a2, a3, s, c[2];
  EstimatePoseByProjection(xs, ys, &a1, &a2, &a3, &s, c);
  const float fx = (outX[1] - outX[0]) / (xs[1] - xs[0]), fy = (outY[3] - outY[0]) / (ys[3] - ys[0]);
  EXPECT_NEAR(scale, (fx + fy) / 2 * s * 169 / 64, 1e-4 * scale);
  // A turned face (nose and mouth off the middle) for the adjusted angles.
  const float tx[4] = {120, 180, 158, 155}, ty[4] = {120, 118, 160, 190};
  EstimatePoseByProjection(tx, ty, &a1, &a2, &a3, &s, c);
  ASSERT_NE(a2, 0.0f);
  ASSERT_NE(a3, 0.0f);
  float adjusted[3];
  ASSERT_TRUE(NormalizeFaceByPointsUpright(dst.data(), 80, 80, 80, adjusted, &scale, centre, outX, outY,
                                           src.pixels.data(), 300, 300, 300, 4, tx, ty, false, true));
  EXPECT_FLOAT_EQ(adjusted[0], a1);
  EXPECT_FLOAT_EQ(adjusted[1], a2 * 1.305f);
  EXPECT_FLOAT_EQ(adjusted[2], a3 * 1.0617f);
}

TEST(NormalizeRefusals, BadPointsAndOversizedAreasFailBeforeWriting) {
  const Picture src = Coded(100, 100);
  std::vector<uint8_t> dst(24 * 24, 77);
  const float nan = NAN, inf = INFINITY;
  EXPECT_FALSE(NormalizeFaceByEyes(dst.data(), 24, 24, 24, src.pixels.data(), 100, 100, 100, nan, 10, 50, 10));
  EXPECT_FALSE(NormalizeFaceByEyes(dst.data(), 24, 24, 24, src.pixels.data(), 100, 100, 100, 10, 10, inf, 10));
  EXPECT_FALSE(NormalizeFaceByEyes(dst.data(), 24, 24, 24, src.pixels.data(), 100, 100, 100, 0, 0, 3e7f, 0));
  EXPECT_FALSE(NormalizeFaceByEyes(dst.data(), 24, 24, 24, nullptr, 100, 100, 100, 10, 10, 50, 10));
  EXPECT_FALSE(NormalizeFaceByEyes(dst.data(), 24, 24, 20, src.pixels.data(), 100, 100, 100, 10, 10, 50, 10));
  // The mouth factor has no upper bound of its own: a far mouth is refused.
  EXPECT_FALSE(NormalizeFaceByEyesAndMouth(dst.data(), 24, 24, 24, src.pixels.data(), 100, 100, 100, 40, 40, 50, 40,
                                           45, 1e7f, 68.0f));
  EXPECT_FALSE(NormalizeFaceByEyesAndMouth(dst.data(), 24, 24, 24, src.pixels.data(), 100, 100, 100, 40, 40, 50, 40,
                                           45, nan, 68.0f));
  float pose[3], ones[3], outX[4], outY[4];
  const float xs[4] = {10, 50, 30, nan}, ys[4] = {10, 10, 30, 50};
  EXPECT_FALSE(NormalizeFaceByPoints(dst.data(), 24, 24, 24, pose, ones, outX, outY, src.pixels.data(), 100, 100, 100,
                                     4, xs, ys, false, true));
  const float same[4] = {10, 10, 10, 10};
  EXPECT_FALSE(NormalizeFaceByPoints(dst.data(), 24, 24, 24, pose, ones, outX, outY, src.pixels.data(), 100, 100, 100,
                                     4, same, same, false, true));
  for (uint8_t v : dst) ASSERT_EQ(v, 77);
  // No memory for the work area (the call's first allocation): false, nothing written.
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_FALSE(NormalizeFaceByEyes(dst.data(), 24, 24, 24, src.pixels.data(), 100, 100, 100, 30, 40, 60, 40));
    EXPECT_TRUE(fail.Triggered());
  }
  for (uint8_t v : dst) ASSERT_EQ(v, 77);
}

TEST(NormalizeBuffers, SharedBuffersAreSizedAndUsedOnlyWhenLargeEnough) {
  EXPECT_TRUE(PrepareNormalizeBuffer(100, 60));
  EXPECT_EQ(NormalizeBufferSize(), 11700u);  // 60^2 + 90^2
  EXPECT_TRUE(PrepareNormalizeBuffer(10, 10));  // smaller need: kept
  EXPECT_EQ(NormalizeBufferSize(), 11700u);
  Picture src = drawn_face::Blank(400, 400);
  drawn_face::Disc(src, 100, 150, 4);
  drawn_face::Disc(src, 300, 160, 4);
  // A 200-pixel eye distance needs a 554-pixel square: far more than the buffer.
  std::vector<uint8_t> with(48 * 48), without(48 * 48);
  ASSERT_TRUE(NormalizeFaceByEyes(with.data(), 48, 48, 48, src.pixels.data(), 400, 400, 400, 100, 150, 300, 160));
  ReleaseNormalizeBuffer();
  EXPECT_EQ(NormalizeBufferSize(), 0u);
  ASSERT_TRUE(NormalizeFaceByEyes(without.data(), 48, 48, 48, src.pixels.data(), 400, 400, 400, 100, 150, 300, 160));
  EXPECT_EQ(with, without);
  EXPECT_TRUE(PreparePointsBuffer(40, 50));
  EXPECT_EQ(PointsBufferSize(), 1600u + 3600u);
  ReleasePointsBuffer();
  EXPECT_FALSE(PreparePointsBuffer(0, 5));
}

}  // namespace
