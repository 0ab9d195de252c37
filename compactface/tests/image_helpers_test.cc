#include "compactface/image_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace compactface {
namespace {

std::vector<uint8_t> Ramp(int w, int h, uint32_t seed = 7) {
  std::vector<uint8_t> v(size_t(w) * h);
  uint32_t s = seed;
  for (auto& p : v) {
    s = s * 1103515245u + 12345u;
    p = uint8_t(s >> 23);
  }
  return v;
}

TEST(Trigonometry, TableAndSpecialAngles) {
  EXPECT_EQ(kFaceSinTable[0], 0);
  EXPECT_EQ(kFaceSinTable[1608], 1024);
  for (int i = 0; i < kFaceSinTableSize; i += 97) {
    EXPECT_EQ(kFaceSinTable[i], int(std::lround(1024 * std::sin(i / 1024.0)))) << i;
  }
  EXPECT_EQ(sinQ10(1608), 1024);
  EXPECT_EQ(sinQ10(-1608), -1024);
  EXPECT_EQ(sinQ10(6433), sinQ10(0));
  EXPECT_EQ(sinQ10(0), 0);
  EXPECT_EQ(cosQ10(0), 1024);
  EXPECT_EQ(sinQ10(3216), kFaceSinTable[0]);
  // Either side of the quarter turn reads the table from its end.
  EXPECT_EQ(sinQ10(1607), kFaceSinTable[1607]);
  EXPECT_EQ(sinQ10(1609), kFaceSinTable[1607]);
  EXPECT_EQ(sinQ10(-1609), -kFaceSinTable[1607]);
  EXPECT_EQ(sinQ10(1700), kFaceSinTable[3216 - 1700]);
  EXPECT_EQ(sinQ10(-1700), -kFaceSinTable[3216 - 1700]);
  // Near a half turn neighbouring entries differ, so an index one off shows.
  EXPECT_EQ(sinQ10(3000), kFaceSinTable[216]);
  EXPECT_EQ(sinQ10(-3000), -kFaceSinTable[216]);
  EXPECT_NE(kFaceSinTable[215], kFaceSinTable[216]);
  EXPECT_NE(kFaceSinTable[217], kFaceSinTable[216]);
  // Far-away angles stay inside the table.
  for (int a : {INT32_MIN, INT32_MIN + 1, -3216, 3217, INT32_MAX}) {
    EXPECT_LE(std::abs(sinQ10(a)), 1024) << a;
    EXPECT_LE(std::abs(cosQ10(a)), 1024) << a;
  }
  for (int a = -7000; a < 7000; a += 131) {
    EXPECT_NEAR(sinQ10(a), 1024 * std::sin(a / 1024.0), 2.5) << a;
    EXPECT_NEAR(cosQ10(a), 1024 * std::cos(a / 1024.0), 2.5) << a;
  }
}

TEST(Resize, SameSizeCopiesExceptTheClampedLastColumnAndRow) {
  const int w = 9, h = 7;
  const auto src = Ramp(w, h);
  std::vector<uint8_t> dst(size_t(w) * h);
  resizeBilinear(dst.data(), w, h, w, src.data(), w, h, w);
  for (int r = 0; r < h - 1; ++r) {
    for (int c = 0; c < w - 1; ++c) EXPECT_EQ(dst[r * w + c], src[r * w + c]) << c << "," << r;
    EXPECT_EQ(dst[r * w + w - 1], (src[r * w + w - 2] + 1023 * src[r * w + w - 1]) >> 10) << r;
  }
  for (int c = 0; c < w - 1; ++c) {
    EXPECT_EQ(dst[(h - 1) * w + c], (src[(h - 2) * w + c] + 1023 * src[(h - 1) * w + c]) >> 10) << c;
  }
}

TEST(Resize, HalvingByBilinearEqualsBoxAndDownsampleChooses) {
  const auto src = Ramp(4, 4);
  uint8_t a[4], b[4], c[4];
  resizeBilinear(a, 2, 2, 2, src.data(), 4, 4, 4);
  halveBox(b, 2, 2, 2, src.data(), 4);
  downsample(c, 2, 2, 2, src.data(), 4, 4, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a[i], b[i]);
    EXPECT_EQ(c[i], b[i]);
    const int r = i / 2, col = i % 2;
    EXPECT_EQ(b[i], (src[2 * r * 4 + 2 * col] + src[2 * r * 4 + 2 * col + 1] +
                     src[(2 * r + 1) * 4 + 2 * col] + src[(2 * r + 1) * 4 + 2 * col + 1]) >> 2);
  }
  // An odd source is resampled, not boxed: a 5 x 5 source into 3 x 3.
  const auto odd = Ramp(5, 5);
  uint8_t d1[9], d2[9];
  downsample(d1, 3, 3, 3, odd.data(), 5, 5, 5);
  resizeBilinear(d2, 3, 3, 3, odd.data(), 5, 5, 5);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d1[i], d2[i]);
  // Halving in one direction only is no box halving either: 4 x 5 into 2 x 3.
  const auto tall = Ramp(4, 5);
  uint8_t e1[6], e2[6], e3[4];
  downsample(e1, 2, 3, 2, tall.data(), 4, 5, 4);
  resizeBilinear(e2, 2, 3, 2, tall.data(), 4, 5, 4);
  halveBox(e3, 2, 2, 2, tall.data(), 4);  // the box of the first four rows
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e1[i], e2[i]) << i;
  EXPECT_NE(0, std::memcmp(e1, e3, 4));
}

TEST(Resize, OneRowOrColumnSourceStaysInside) {
  // Sources of a single row or column: the clamp bound is negative; only that row or
  // column is read (ASan would catch anything else).
  std::vector<uint8_t> row = {10, 20, 30, 40, 50};
  std::vector<uint8_t> dst(3 * 4);
  resizeBilinear(dst.data(), 3, 4, 3, row.data(), 5, 1, 5);
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[r * 3 + c], dst[c]);
  std::vector<uint8_t> column = {1, 2, 3};
  resizeBilinear(dst.data(), 4, 2, 4, column.data(), 1, 3, 1);
  for (int r = 0; r < 2; ++r)
    for (int c = 1; c < 4; ++c) EXPECT_EQ(dst[r * 4 + c], dst[r * 4]);
}

TEST(Resize, ByHalvingUsesTheWorkBufferOrWritesNothing) {
  const auto src = Ramp(64, 48);
  std::vector<uint8_t> work(32 * 24 + 16 * 12);
  std::vector<uint8_t> viaHalving(10 * 7, 0), expected(10 * 7);
  resizeByHalving(viaHalving.data(), 10, 7, 10, src.data(), 64, 48, 64, work.data(), int(work.size()));
  std::vector<uint8_t> h1(32 * 24), h2(16 * 12);
  halveBox(h1.data(), 32, 24, 32, src.data(), 64);
  halveBox(h2.data(), 16, 12, 16, h1.data(), 32);
  resizeBilinear(expected.data(), 10, 7, 10, h2.data(), 16, 12, 16);
  EXPECT_EQ(viaHalving, expected);
  // A source exactly twice as wide (and not twice as high) is not halved; one more than
  // twice as wide in either direction is.
  std::vector<uint8_t> direct(32 * 25), bilinear(32 * 25);
  resizeByHalving(direct.data(), 32, 25, 32, src.data(), 64, 48, 64, work.data(), int(work.size()));
  resizeBilinear(bilinear.data(), 32, 25, 32, src.data(), 64, 48, 64);
  EXPECT_EQ(direct, bilinear);
  std::vector<uint8_t> narrow(10 * 40), narrowWant(10 * 40);
  resizeByHalving(narrow.data(), 10, 40, 10, src.data(), 64, 48, 64, work.data(), int(work.size()));
  resizeBilinear(narrowWant.data(), 10, 40, 10, h2.data(), 16, 12, 16);
  EXPECT_EQ(narrow, narrowWant);
  std::vector<uint8_t> untouched(10 * 7, 99);
  resizeByHalving(untouched.data(), 10, 7, 10, src.data(), 64, 48, 64, work.data(), 32 * 24);
  EXPECT_EQ(untouched, std::vector<uint8_t>(10 * 7, 99));
}

TEST(Mirror, TwiceRestoresAndSingleColumnStays) {
  auto img = Ramp(7, 3);
  const auto orig = img;
  mirrorRows(img.data(), 7, 3, 7);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 7; ++c) EXPECT_EQ(img[r * 7 + c], orig[r * 7 + 6 - c]);
  mirrorRows(img.data(), 7, 3, 7);
  EXPECT_EQ(img, orig);
  auto col = Ramp(1, 4);
  const auto col0 = col;
  mirrorRows(col.data(), 1, 4, 1);
  EXPECT_EQ(col, col0);
}

TEST(RotatedCrop, IdentityQuarterTurnAndOutside) {
  const int w = 16, h = 12;
  const auto src = Ramp(w, h);
  // Angle 0, one source pixel per destination pixel, centre on the corner (8, 6).
  std::vector<uint8_t> dst(6 * 4);
  rotatedCrop(dst.data(), 6, 4, 6, src.data(), w, h, w, 8 * 1024, 6 * 1024, 6 * 1024, 4 * 1024, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(dst[r * 6 + c], src[(4 + r) * w + 5 + c]) << c << "," << r;
  // A quarter turn of a square region.
  std::vector<uint8_t> q(4 * 4);
  rotatedCrop(q.data(), 4, 4, 4, src.data(), w, h, w, 8 * 1024, 6 * 1024, 4 * 1024, 4 * 1024, 1608);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(q[r * 4 + c], src[(4 + c) * w + 9 - r]) << c << "," << r;
  // A region hanging over the left edge is 127 there.
  std::vector<uint8_t> edge(6 * 4);
  rotatedCrop(edge.data(), 6, 4, 6, src.data(), w, h, w, 1 * 1024, 6 * 1024, 6 * 1024, 4 * 1024, 0);
  EXPECT_EQ(edge[0], 127);
  EXPECT_EQ(edge[1], 127);
  EXPECT_EQ(edge[2], src[4 * w + 0]);  // column 0 is inside
  EXPECT_EQ(edge[3], src[4 * w + 1]);
  // Columns up to w - 2 and rows up to h - 2 are inside (their right and lower neighbours
  // weigh 0); the last column and row are not.
  std::vector<uint8_t> far(6 * 4);
  rotatedCrop(far.data(), 6, 4, 6, src.data(), w, h, w, 12 * 1024, 12 * 1024, 6 * 1024, 4 * 1024, 0);
  EXPECT_EQ(far[4], src[10 * w + 13]);
  EXPECT_EQ(far[5], src[10 * w + 14]);
  EXPECT_EQ(far[6 + 4], 127);  // row 11
  std::vector<uint8_t> right(6 * 4);
  rotatedCrop(right.data(), 6, 4, 6, src.data(), w, h, w, 13 * 1024, 8 * 1024, 6 * 1024, 4 * 1024, 0);
  EXPECT_EQ(right[4], src[6 * w + 14]);
  EXPECT_EQ(right[5], 127);  // column 15
  // Huge regions and angles neither overflow nor read outside.
  rotatedCrop(edge.data(), 6, 4, 6, src.data(), w, h, w, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX);
}

}  // namespace
}  // namespace compactface
