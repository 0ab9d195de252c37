#include "compactface/frontalise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "compactface/kface.h"

namespace compactface {
namespace {

// A W x H image whose status grid is given as text: '.' sampled, 'o' occluded, 'n' no
// surface. Values come from a separate table.
struct Grid {
  int W, H;
  std::vector<uint8_t> img, status;
  Grid(int w, int h, const char* st, std::vector<uint8_t> values) : W(w), H(h), img(values) {
    for (int i = 0; i < w * h; ++i) {
      status.push_back(st[i] == '.' ? kPointSampled : st[i] == 'o' ? kPointOccluded : kPointNoSurface);
    }
  }
};

TEST(FillOccluded, OncePairsAndMirror) {
  struct Case {
    const char* status;
    std::vector<uint8_t> values;
    uint8_t want;  // centre pixel (1, 1) afterwards
  } cases[] = {
      // both pairs valid: (10 + 30 + 50 + 70) >> 2
      {"...."
       ".o.."
       "....",
       {0, 50, 0, 0, 10, 99, 30, 0, 0, 70, 0, 0}, 40},
      // both pairs, the sum 163 truncated: 40
      {"...."
       ".o.."
       "....",
       {0, 50, 0, 0, 10, 99, 33, 0, 0, 70, 0, 0}, 40},
      // horizontal pair only (upper neighbour not sampled): (10 + 31) >> 1
      {".n.."
       ".o.."
       "....",
       {0, 50, 0, 0, 10, 99, 31, 0, 0, 70, 0, 0}, 20},
      // vertical pair only: (50 + 71) >> 1
      {"...."
       "no.."
       "....",
       {0, 50, 0, 0, 10, 99, 30, 0, 0, 71, 0, 0}, 60},
      // neither: the mirror pixel (W - 1 - 1, 1) = (2, 1), whatever its status
      {".n.."
       "no.."
       "....",
       {0, 50, 0, 0, 10, 99, 33, 0, 0, 70, 0, 0}, 33},
  };
  for (const Case& c : cases) {
    Grid g(4, 3, c.status, c.values);
    fillOccludedOnce(g.img.data(), 4, 3, 4, g.status.data());
    EXPECT_EQ(g.img[5], c.want) << c.status;
  }
}

// Only columns 1 to W - 2 and rows 1 to H - 2 are filled: an occluded pixel on the last
// column keeps its value and status.
TEST(FillOccluded, BorderPixelsAreLeftAlone) {
  Grid g(5, 3,
         "....."
         "....o"
         ".....",
         std::vector<uint8_t>(15, 100));
  g.img[9] = 7;
  fillOccludedMirrored(g.img.data(), 5, 3, 5, g.status.data());
  EXPECT_EQ(g.img[9], 7);
  EXPECT_EQ(g.status[9], kPointOccluded);
  fillOccludedOnce(g.img.data(), 5, 3, 5, g.status.data());
  EXPECT_EQ(g.img[9], 7);
}

TEST(FillOccluded, MirroredPassesClampAndStop) {
  // 5 x 4 grid, mirror of column x is 4 - x. Pixel (1, 1) is occluded, its mirror (3, 1) is
  // sampled. Valid neighbour pairs q / q' give img[q] + img[m] - img[q'].
  {
    Grid g(5, 4,
           "....."
           ".o..."
           "....."
           ".....",
           std::vector<uint8_t>(20, 100));
    g.img[8] = 120;  // mirror m = (3, 1)
    g.img[0] = 90;   // neighbour (0, 0); its mirror (4, 0) stays 100
    fillOccludedMirrored(g.img.data(), 5, 4, 5, g.status.data());
    // neighbours: (0,0): 90+120-100 = 110; (1,0): 100+120-100 = 120 (mirror (3,0));
    // (2,0): 120; (0,1): 100+120-120 (mirror (4,1) is 100) -> 120; (2,1): 120; (0..2,2): 120 x3
    // sum = 110 + 7 * 120 = 950, / 8 = 118
    EXPECT_EQ(g.img[6], 118);
    EXPECT_EQ(g.status[6], kPointSampled);
  }
  {
    // A mirror darker than its surroundings pulls the fill below 0: clamped, not wrapped.
    Grid g(5, 3,
           "....."
           ".o..."
           ".....",
           std::vector<uint8_t>(15, 200));
    g.img[8] = 0;  // mirror
    for (int i : {0, 1, 2, 5, 7, 10, 11, 12}) g.img[i] = 0;
    fillOccludedMirrored(g.img.data(), 5, 3, 5, g.status.data());
    EXPECT_EQ(g.img[6], 0);
    // And above 255: bright neighbours whose mirrors are dark, a bright mirror.
    g = Grid(5, 3,
             "....."
             ".o..."
             ".....",
             std::vector<uint8_t>(15, 0));
    for (int i : {0, 1, 5, 10, 11}) g.img[i] = 200;
    g.img[8] = 255;
    // five terms 200 + 255 - 0, three terms 0 + 255 - 0: mean 380, stored as 255 (not 124)
    fillOccludedMirrored(g.img.data(), 5, 3, 5, g.status.data());
    EXPECT_EQ(g.img[6], 255);
  }
  {
    // Both (1, 1) and its mirror (3, 1) occluded: neither ever fills, both end as 0, and the
    // loop stops after the pass that fills nothing.
    Grid g(5, 3,
           "....."
           ".o.o."
           ".....",
           std::vector<uint8_t>(15, 90));
    fillOccludedMirrored(g.img.data(), 5, 3, 5, g.status.data());
    EXPECT_EQ(g.img[6], 0);
    EXPECT_EQ(g.img[8], 0);
    EXPECT_EQ(g.status[6], kPointOccluded);
  }
  {
    // (4, 2) fills in the first pass; the loop runs a second pass that fills nothing.
    Grid g(6, 4,
           "......"
           ".o...."
           "....o."
           "......",
           std::vector<uint8_t>(24, 80));
    fillOccludedMirrored(g.img.data(), 6, 4, 6, g.status.data());
    EXPECT_EQ(g.img[7], 80);
    EXPECT_EQ(g.img[16], 80);
    EXPECT_EQ(g.status[7], kPointSampled);
    EXPECT_EQ(g.status[16], kPointSampled);
  }
}

std::vector<uint8_t> Floats(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * 4 + 1);
  std::memcpy(b.data() + 1, v.data(), v.size() * 4);  // deliberately misaligned
  return b;
}

float F(const std::vector<uint8_t>& b, int i) {
  float v;
  std::memcpy(&v, b.data() + 1 + 4 * i, 4);
  return v;
}

TEST(Rotation, ModelPointsAndDepthMap) {
  const int W2 = 4, H2 = 2;
  std::vector<float> X, Y, Z;
  for (int i = 0; i < W2 * H2; ++i) X.push_back(i % W2 + 0.5f), Y.push_back(i / W2 + 0.5f), Z.push_back(i * 1.0f);
  auto bx = Floats(X), by = Floats(Y), bz = Floats(Z);
  std::vector<uint8_t> xr(8 * 4 + 1), yr(xr), zr(xr);
  const float cx = 4 * 84.5f / 169, cy = 2 * 66.05f / 169;
  struct Case {
    float pitch, yaw;
  } cases[] = {{0, 0}, {0, 1.5707964f}, {0.5f, 0}, {0.3f, -0.4f}};
  for (const Case& c : cases) {
    const float angles[3] = {9.0f, c.pitch, c.yaw}, scales[3] = {1, 2, 0.5f};
    rotateModelPoints(W2, H2, 8, bx.data() + 1, by.data() + 1, bz.data() + 1, angles, scales,
                      xr.data() + 1, yr.data() + 1, zr.data() + 1);
    for (int i = 0; i < 8; ++i) {
      // Independent form: rotate about x by pitch, then about y by yaw.
      const double x = X[i] - cx, y = (Y[i] - cy) * 2, z = Z[i] * 0.5;
      const double y1 = std::cos(c.pitch) * y - std::sin(c.pitch) * z;
      const double z1 = std::sin(c.pitch) * y + std::cos(c.pitch) * z;
      const double x2 = std::cos(c.yaw) * x + std::sin(c.yaw) * z1;
      const double z2 = -std::sin(c.yaw) * x + std::cos(c.yaw) * z1;
      EXPECT_NEAR(F(xr, i), x2 + cx, 1e-4);
      EXPECT_NEAR(F(yr, i), y1 + cy, 1e-4);
      EXPECT_NEAR(F(zr, i), z2, 1e-4);
    }
  }
  // Depth map: zero angles move the grid by the shift and scale the depth; 255 untouched.
  const uint8_t depth[8] = {0, 10, 20, 255, 40, 50, 60, 70};
  for (float& f : X) f = -7;
  auto sx = Floats(X), sy = sx, sz = sx;
  const float zero[3] = {0, 0, 0};
  rotateDepthMap(W2, H2, 8, depth, 10.0f, 1.0f, zero, 2.0f, 3.0f, 4.0f, sx.data() + 1,
                 sy.data() + 1, sz.data() + 1);
  const float dcx = cx - 0.5f, dcy = cy - 0.5f;
  for (int i = 0; i < 8; ++i) {
    if (depth[i] == 255) {
      EXPECT_EQ(F(sx, i), -7);
      EXPECT_EQ(F(sz, i), -7);
      continue;
    }
    EXPECT_NEAR(F(sx, i), (i % W2 - dcx) * 2 + 3, 1e-4);
    EXPECT_NEAR(F(sy, i), (i / W2 - dcy) * 2 + 4, 1e-4);
    EXPECT_NEAR(F(sz, i), (depth[i] / 10.0f + 1) * 2, 1e-4);
  }
  // Roll alone (angles[0]) turns the grid in the image plane.
  const float roll[3] = {1.5707964f, 0, 0};
  rotateDepthMap(W2, H2, 8, depth, 10.0f, 1.0f, roll, 1.0f, 0, 0, sx.data() + 1, sy.data() + 1,
                 sz.data() + 1);
  EXPECT_NEAR(F(sx, 0), -(0 - dcy), 1e-4);
  EXPECT_NEAR(F(sy, 0), 0 - dcx, 1e-4);
}

// A flat kind-1 model on a W2 x H2 grid: one point per cell centre, depth 0, with the
// cells listed in `noSurface` at depth 50 exactly.
struct PointModel {
  std::vector<uint8_t> x, y, z;
  NormaliserParams p;
  PointModel(int W2, int H2, std::vector<int> noSurface, int W1 = 0, int H1 = 0) {
    std::vector<float> X, Y, Z;
    for (int i = 0; i < W2 * H2; ++i) {
      X.push_back(i % W2 + 0.5f), Y.push_back(i / W2 + 0.5f), Z.push_back(0);
    }
    for (int i : noSurface) Z[i] = 50.0f;
    x = Floats(X), y = Floats(Y), z = Floats(Z);
    p.kind = 1, p.W1 = W1 ? W1 : 2 * W2, p.H1 = H1 ? H1 : 2 * H2, p.W2 = W2, p.H2 = H2;
    p.n = W2 * H2, p.x = x.data() + 1, p.y = y.data() + 1, p.z = z.data() + 1;
  }
};

// Frontal points of the pose head model at scale s around eye midpoint (mx, my).
void FrontalPoints(float mx, float my, float s, FacePoint pts[4]) {
  pts[0] = {mx - 30.5f * s, my}, pts[1] = {mx + 30.5f * s, my};
  pts[2] = {mx, my + 34 * s}, pts[3] = {mx, my + 68 * s};
}

TEST(Normaliser, ValidationTable) {
  PointModel ok(8, 8, {});
  EXPECT_TRUE(ValidNormaliser(ok.p));
  struct Case {
    const char* what;
    void (*mutate)(PointModel&);
  } cases[] = {
      {"n not W2*H2", [](PointModel& m) { m.p.n = 63; }},
      {"warp narrower than twice the grid", [](PointModel& m) { m.p.W1 = 15; }},
      {"warp lower than twice the grid", [](PointModel& m) { m.p.H1 = 15; }},
      {"point outside its cell", [](PointModel& m) { float v = 1.5f; std::memcpy(m.x.data() + 1, &v, 4); }},
      {"NaN depth", [](PointModel& m) { float v = NAN; std::memcpy(m.z.data() + 9, &v, 4); }},
      {"infinite row", [](PointModel& m) { float v = INFINITY; std::memcpy(m.y.data() + 5, &v, 4); }},
      {"kind 3", [](PointModel& m) { m.p.kind = 3; }},
      {"zero grid", [](PointModel& m) { m.p.W2 = 0; m.p.n = 0; }},
  };
  for (const Case& c : cases) {
    PointModel m(8, 8, {});
    c.mutate(m);
    EXPECT_FALSE(ValidNormaliser(m.p)) << c.what;
  }
  std::vector<uint8_t> depth(64, 9);
  NormaliserParams d;
  d.kind = 2, d.W1 = d.H1 = 16, d.W2 = d.H2 = 8, d.n = 64, d.depth = depth.data();
  EXPECT_TRUE(ValidNormaliser(d));
  d.divisor = 0;
  EXPECT_FALSE(ValidNormaliser(d));
  d.divisor = NAN;
  EXPECT_FALSE(ValidNormaliser(d));
  d.divisor = 1, d.offset = INFINITY;
  EXPECT_FALSE(ValidNormaliser(d));
}

TEST(Normaliser, PointModelFrontalFace) {
  // A horizontal ramp image seen frontally: the frontal grid reproduces the ramp, a
  // no-surface point (Z = 50 exactly) stays 0, and the angle array comes back zeroed.
  const int srcW = 200, srcH = 200;
  std::vector<uint8_t> src(srcW * srcH);
  for (int y = 0; y < srcH; ++y)
    for (int x = 0; x < srcW; ++x) src[y * srcW + x] = uint8_t(x);
  const int W2 = 13, H2 = 13;
  PointModel m(W2, H2, {3 * W2 + 4});
  ASSERT_TRUE(ValidNormaliser(m.p));
  FacePoint pts[4];
  FrontalPoints(100, 80, 1.0f, pts);
  std::vector<uint8_t> scratch(NormaliserScratchSize(m.p, srcW, srcH));
  std::vector<uint8_t> dst(W2 * H2, 77);
  float angles[3] = {5, 5, 5};
  ASSERT_EQ(frontaliseByPointModel(dst.data(), W2, H2, W2, src.data(), srcW, srcH, srcW, pts[0],
                                   pts[1], pts[2], pts[3], angles, m.p, scratch.data(),
                                   scratch.size()),
            0u);
  EXPECT_EQ(angles[0], 0);
  EXPECT_EQ(angles[1], 0);
  EXPECT_EQ(angles[2], 0);
  EXPECT_EQ(dst[3 * W2 + 4], 0);
  // Seen frontally every point keeps its place (X' = X): cell column and row c sample at
  // c, inside [0, W2 - 2] for c = 0 .. 11, both ends included; column and row 12 lie
  // outside and stay 0 (the same-size resize keeps every other pixel).
  for (int c = 0; c <= 11; ++c) {
    if (c == 3 || c == 4) continue;
    EXPECT_NE(dst[c * W2 + 0], 0) << "row " << c;
    EXPECT_NE(dst[c * W2 + 11], 0) << "row " << c;
    EXPECT_NE(dst[0 * W2 + c], 0) << "column " << c;
    EXPECT_NE(dst[11 * W2 + c], 0) << "column " << c;
  }
  for (int c = 0; c < W2; ++c) {
    EXPECT_EQ(dst[c * W2 + 12], 0) << "row " << c;
    EXPECT_EQ(dst[12 * W2 + c], 0) << "column " << c;
  }
  // The face square spans 169 px over 13 cells: cell x covers source columns
  // 15.5 + 13 x ... ; the ramp must rise by about 13 per cell across the interior.
  for (int y = 2; y < H2 - 2; ++y) {
    for (int x = 2; x < W2 - 3; ++x) {
      if (y == 3 && (x == 4 || x == 3)) continue;
      EXPECT_NEAR(dst[y * W2 + x + 1] - dst[y * W2 + x], 13, 2) << x << "," << y;
    }
  }
  // Errors: too little scratch, non-finite points, a mismatched kind.
  EXPECT_EQ(frontaliseByPointModel(dst.data(), W2, H2, W2, src.data(), srcW, srcH, srcW, pts[0],
                                   pts[1], pts[2], pts[3], angles, m.p, scratch.data(),
                                   scratch.size() - 1),
            KFACE_ERR_WORKMEM);
  FacePoint bad = {NAN, 1};
  EXPECT_EQ(frontaliseByPointModel(dst.data(), W2, H2, W2, src.data(), srcW, srcH, srcW, bad,
                                   pts[1], pts[2], pts[3], angles, m.p, scratch.data(),
                                   scratch.size()),
            KFACE_ERR_ARGUMENT);
}

struct DepthModel {
  std::vector<uint8_t> depth;
  NormaliserParams p;
  DepthModel(int W2, int H2, int W1, int H1, uint8_t fill) : depth(W2 * H2, fill) {
    p.kind = 2, p.W1 = W1, p.H1 = H1, p.W2 = W2, p.H2 = H2, p.n = W2 * H2;
    p.depth = depth.data(), p.divisor = 1, p.offset = 0;
  }
};

TEST(Normaliser, DepthMapFrontalFaceAndErrors) {
  const int srcW = 220, srcH = 220;
  std::vector<uint8_t> src(srcW * srcH);
  for (int y = 0; y < srcH; ++y)
    for (int x = 0; x < srcW; ++x) src[y * srcW + x] = uint8_t(y);
  const int W2 = 20, H2 = 20;
  DepthModel m(W2, H2, 40, 40, 10);
  m.depth[5 * W2 + 6] = 255;
  ASSERT_TRUE(ValidNormaliser(m.p));
  FacePoint pts[4];
  FrontalPoints(110, 90, 1.0f, pts);
  std::vector<uint8_t> scratch(NormaliserScratchSize(m.p, srcW, srcH) + 3);
  std::vector<uint8_t> dst(W2 * H2, 77);
  float angles[3] = {1, 1, 1};
  // A misaligned scratch block works the same.
  ASSERT_EQ(frontaliseByDepthMap(dst.data(), W2, H2, W2, src.data(), srcW, srcH, srcW, pts[0],
                                 pts[1], pts[2], pts[3], angles, m.p, scratch.data() + 3,
                                 scratch.size() - 3),
            0u);
  EXPECT_EQ(angles[0], 0);
  EXPECT_EQ(angles[2], 0);
  EXPECT_EQ(dst[5 * W2 + 6], 0);
  // A flat depth seen frontally: rows increase, columns stay constant where sampled.
  int rising = 0;
  for (int y = 2; y < H2 - 3; ++y) {
    for (int x = 2; x < W2 - 2; ++x) {
      if (y == 5 || y == 4) continue;
      rising += dst[(y + 1) * W2 + x] > dst[y * W2 + x];
      EXPECT_EQ(dst[y * W2 + x], dst[y * W2 + 2]) << x << "," << y;
    }
  }
  EXPECT_GT(rising, 0);
  // A flat depth hides nothing: a sample at its cell's nearest depth is sampled, so no
  // pixel of the interior but the no-surface one is left 0 (the image is never 0 there).
  for (int y = 2; y < H2 - 2; ++y) {
    for (int x = 2; x < W2 - 2; ++x) {
      if (y == 5 && x == 6) continue;
      EXPECT_NE(dst[y * W2 + x], 0) << x << "," << y;
    }
  }
  // Four equal points: a face square of side 0 is refused before any division.
  const FacePoint same = {50, 50};
  EXPECT_EQ(frontaliseByDepthMap(dst.data(), W2, H2, W2, src.data(), srcW, srcH, srcW, same,
                                 same, same, same, angles, m.p, scratch.data(), scratch.size()),
            KFACE_ERR_ARGUMENT);
  // Output size must be the grid.
  EXPECT_EQ(frontaliseByDepthMap(dst.data(), W2 - 1, H2, W2, src.data(), srcW, srcH, srcW, pts[0],
                                 pts[1], pts[2], pts[3], angles, m.p, scratch.data(),
                                 scratch.size()),
            KFACE_ERR_ARGUMENT);
  const FacePoint inf = {INFINITY, 0};
  EXPECT_EQ(frontaliseByDepthMap(dst.data(), W2, H2, W2, src.data(), srcW, srcH, srcW, pts[0],
                                 pts[1], inf, pts[3], angles, m.p, scratch.data(), scratch.size()),
            KFACE_ERR_ARGUMENT);
}

TEST(Normaliser, TinyWarpedImageStaysInBounds) {
  // Many samples share the cells of a 2 x 2 warped image; a sample behind its cell's
  // minimum is sampled anyway when an existing index neighbour is not behind it.
  const int srcW = 300, srcH = 300;
  std::vector<uint8_t> src(srcW * srcH, 150);
  DepthModel m(4, 4, 2, 2, 0);
  // Every sample lands in a 2 x 2 warped image: most share a z-buffer cell with a nearer one.
  for (int i = 0; i < 16; ++i) m.depth[i] = uint8_t(i * 10);
  FacePoint pts[4];
  FrontalPoints(150, 120, 1.0f, pts);
  std::vector<uint8_t> scratch(NormaliserScratchSize(m.p, srcW, srcH));
  std::vector<uint8_t> dst(16, 3);
  float angles[3];
  ASSERT_EQ(frontaliseByDepthMap(dst.data(), 4, 4, 4, src.data(), srcW, srcH, srcW, pts[0],
                                 pts[1], pts[2], pts[3], angles, m.p, scratch.data(),
                                 scratch.size()),
            0u);
  // Samples on the last column and row of the 2 x 2 image read no pixel past it (checked
  // under the address sanitiser); every value is the uniform 150 or an unfilled 0.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(dst[i] == 150 || dst[i] == 0) << i;
}

}  // namespace
}  // namespace compactface
