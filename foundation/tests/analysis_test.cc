#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/ksm_analysis.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// A grey mask from rows of text: '#' is 255, anything else 0.
_ksm_Image* Mask(const std::vector<std::string>& rows) {
  _ksm_Image* image = KsiuCreate(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), KSM_ORDER_GRAY);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      KsiuGetPointer(image, static_cast<int>(x), static_cast<int>(y))[0] = rows[y][x] == '#' ? 255 : 0;
  return image;
}

TEST(KsiuStatistics, MinMaxAverageVariance) {
  _ksm_Image* image = KsiuCreate(2, 2, KSM_ORDER_RGB);
  const uint8_t pixels[] = {0, 10, 200, 4, 10, 100, 8, 10, 0, 12, 10, 50};
  std::memcpy(image->data, pixels, sizeof(pixels));
  ksm_PackedUchar lo{{1, 1, 1, 77}}, hi{{1, 1, 1, 77}};
  ASSERT_EQ(KsiuGetMinMax(image, lo, hi), KSM_RESULT_OK);
  EXPECT_EQ(lo.c[0], 0);
  EXPECT_EQ(hi.c[0], 12);
  EXPECT_EQ(lo.c[2], 0);
  EXPECT_EQ(hi.c[2], 200);
  EXPECT_EQ(lo.c[3], 77);  // beyond bytesPerPixel: untouched
  ksm_PackedFloat avg{{0, 0, 0, 0}};
  ASSERT_EQ(KsiuCalcAverage(image, avg), KSM_RESULT_OK);
  EXPECT_FLOAT_EQ(avg.c[0], 6.0f);
  EXPECT_FLOAT_EQ(avg.c[1], 10.0f);
  EXPECT_FLOAT_EQ(avg.c[2], 87.5f);
  ksm_PackedFloat var{{9, 9, 9, 9}};
  ASSERT_EQ(KsiuCalcVariance(image, avg, var), KSM_RESULT_OK);
  EXPECT_FLOAT_EQ(var.c[0], 20.0f);
  EXPECT_FLOAT_EQ(var.c[1], 0.0f);
  EXPECT_FLOAT_EQ(var.c[3], 0.0f);
  EXPECT_EQ(KsiuGetMinMax(nullptr, lo, hi), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuCalcAverage(nullptr, avg), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuCalcVariance(nullptr, avg, var), KSM_RESULT_BAD_ARGUMENT);
  KsiuDispose(&image);
}

TEST(KsiuStatistics, AverageInTriangle) {
  _ksm_Image* image = KsiuCreate(10, 10, KSM_ORDER_GRAY);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) KsiuGetPointer(image, x, y)[0] = static_cast<uint8_t>(10 * y + x);
  // Right triangle (0,0) (8,0) (0,8): B = (8,0) lies right of AC (x = 0), so each row
  // spans from AC's x + 1 = 1 to the edge B-C.
  ksm_PackedFloat avg{{-1, -1, -1, -1}};
  KsiuCalcAvarageInTriangle(image, {0, 0}, {8, 0}, {0, 8}, avg);
  double sum = 0;
  int count = 0;
  for (int y = 0; y <= 8; ++y)
    for (int x = 1; x <= 8 - y; ++x) {
      sum += 10 * y + x;
      ++count;
    }
  EXPECT_FLOAT_EQ(avg.c[0], static_cast<float>(sum / count));
  EXPECT_EQ(avg.c[1], -1);

  // Three points on one row used to divide by zero; a degenerate triangle leaves avg alone.
  ksm_PackedFloat untouched{{-1, -1, -1, -1}};
  KsiuCalcAvarageInTriangle(image, {1, 4}, {7, 4}, {3, 4}, untouched);
  KsiuCalcAvarageInTriangle(image, {0, 0}, {2, 2}, {4, 4}, untouched);
  KsiuCalcAvarageInTriangle(nullptr, {0, 0}, {2, 5}, {4, 1}, untouched);
  EXPECT_EQ(untouched.c[0], -1);

  // Rows whose span crosses the border are skipped whole.
  ksm_PackedFloat out{{0, 0, 0, 0}};
  KsiuCalcAvarageInTriangle(image, {-5, 0}, {5, 0}, {5, 3}, out);
  // Row 0: AC x = -5 .. B: starts outside, skipped; rows 1, 2, 3 span from AC(y)+1.
  double s2 = 0;
  int c2 = 0;
  for (int y = 0; y <= 3; ++y) {
    const int left = static_cast<int>((3.0 * -5 - 0 * 5 + (5.0 + 5) * y) / 3.0) + 1;
    if (left < 0) continue;
    for (int x = left; x <= 5; ++x) {
      s2 += 10 * y + x;
      ++c2;
    }
  }
  ASSERT_GT(c2, 0);
  EXPECT_FLOAT_EQ(out.c[0], static_cast<float>(s2 / c2));

  // Spans ending on the last column count; spans ending one column further are skipped
  // (none is left: 0 / 0).
  ksm_PackedFloat edge{{0, 0, 0, 0}};
  KsiuCalcAvarageInTriangle(image, {0, 0}, {9, 0}, {9, 9}, edge);  // rows y: x = y + 1 .. 9
  double s3 = 0;
  int c3 = 0;
  for (int y = 0; y <= 8; ++y)
    for (int x = y + 1; x <= 9; ++x) {
      s3 += 10 * y + x;
      ++c3;
    }
  EXPECT_FLOAT_EQ(edge.c[0], static_cast<float>(s3 / c3));
  ksm_PackedFloat past{{0, 0, 0, 0}};
  KsiuCalcAvarageInTriangle(image, {0, 0}, {10, 0}, {10, 9}, past);  // every span ends at x = 10
  EXPECT_TRUE(std::isnan(past.c[0]));
  KsiuDispose(&image);
}

TEST(KsiuPointOperations, PerByteMappings) {
  _ksm_Image* argb = KsiuCreate(1, 1, KSM_ORDER_ARGB, {{10, 20, 30, 40}});
  ASSERT_EQ(KsiuNegative(argb, argb), KSM_RESULT_OK);  // in place
  const ksm_PackedUchar neg = KsiuGetPixel(argb, 0, 0);
  EXPECT_EQ(neg.c[0], 10);
  EXPECT_EQ(neg.c[1], 235);
  EXPECT_EQ(neg.c[3], 215);
  // The alpha byte is the last of RGBA and BGRA, the first of ARGB and ABGR; the
  // layouts without alpha invert every byte.
  const struct {
    _ksm_PixelOrder order;
    uint8_t out[4];
  } negatives[] = {{KSM_ORDER_RGBA, {245, 235, 225, 40}}, {KSM_ORDER_BGRA, {245, 235, 225, 40}},
                   {KSM_ORDER_ARGB, {10, 235, 225, 215}}, {KSM_ORDER_ABGR, {10, 235, 225, 215}},
                   {KSM_ORDER_RGB, {245, 235, 225, 0}},   {KSM_ORDER_YUV, {245, 235, 225, 0}},
                   {KSM_ORDER_GRAY, {245, 0, 0, 0}}};
  for (const auto& n : negatives) {
    _ksm_Image* one = KsiuCreate(1, 1, n.order, {{10, 20, 30, 40}});
    _ksm_Image* inverted = KsiuCreate(1, 1, n.order);
    ASSERT_EQ(KsiuNegative(one, inverted), KSM_RESULT_OK);
    EXPECT_EQ(std::memcmp(KsiuGetPixel(inverted, 0, 0).c, n.out, 4), 0) << n.order;
    ASSERT_EQ(KsiuGammaCompensation(one, inverted, 2.0), KSM_RESULT_OK);
    const int alpha = n.order >= KSM_ORDER_RGBA && n.order <= KSM_ORDER_BGRA ? 3
                      : n.order >= KSM_ORDER_ARGB && n.order <= KSM_ORDER_ABGR ? 0 : -1;
    if (alpha >= 0) {
      EXPECT_EQ(KsiuGetPixel(inverted, 0, 0).c[alpha], 10 * (alpha + 1)) << n.order;
    }
    KsiuDispose(&one);
    KsiuDispose(&inverted);
  }
  _ksm_Image* rgba = KsiuCreate(1, 1, KSM_ORDER_RGBA, {{64, 255, 0, 64}});
  _ksm_Image* out = KsiuCreate(1, 1, KSM_ORDER_RGBA);
  ASSERT_EQ(KsiuGammaCompensation(rgba, out, 2.0), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[0], 127);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[1], 255);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[3], 64);  // alpha copied
  ASSERT_EQ(KsiuGammaCompensation(rgba, out, 1.0), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[0], 64);
  ASSERT_EQ(KsiuGammaCompensation(rgba, out, std::nan("")), KSM_RESULT_OK);  // no undefined conversion
  ASSERT_EQ(KsiuOffsetImage(rgba, out, {{14, 0, 0, 0}}, {{1.5f, -1.0f, 1e30f, 2.0f}}), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[0], 75);   // (64 - 14) * 1.5
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[1], 0);    // negative: limited
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[2], 0);    // 0 * 1e30
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[3], 128);  // alpha is scaled too
  ASSERT_EQ(KsiuOffsetImage(rgba, out, {{13, 0, 0, 0}}, {{1.5f, 1.0f, 1.0f, 1.0f}}), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[0], 76);  // (64 - 13) * 1.5 = 76.5, truncated
  ASSERT_EQ(KsiuGainImage(rgba, out, {{3.99f, 0.5f, 7.0f, 1e30f}}), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[0], 255);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[1], 127);
  EXPECT_EQ(KsiuGetPixel(out, 0, 0).c[3], 255);
  EXPECT_EQ(KsiuNegative(argb, out), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuGainImage(nullptr, out, {{1, 1, 1, 1}}), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuThreshold(rgba, out, 3), KSM_RESULT_BAD_ARGUMENT);

  _ksm_Image* grey = KsiuCreate(256, 1, KSM_ORDER_GRAY);
  for (int i = 0; i < 256; ++i) grey->data[i] = static_cast<uint8_t>(i);
  _ksm_Image* bin = KsiuCreate(256, 1, KSM_ORDER_GRAY);
  ASSERT_EQ(KsiuThreshold(grey, bin, 0), KSM_RESULT_OK);
  EXPECT_EQ(bin->data[0], 255);
  ASSERT_EQ(KsiuThreshold(grey, bin, 255), KSM_RESULT_OK);
  EXPECT_EQ(bin->data[254], 0);
  EXPECT_EQ(bin->data[255], 255);
  ASSERT_EQ(KsiuBandThreshold(grey, bin, 10, 12), KSM_RESULT_OK);
  EXPECT_EQ(bin->data[9], 0);
  EXPECT_EQ(bin->data[10], 255);
  EXPECT_EQ(bin->data[12], 255);
  EXPECT_EQ(bin->data[13], 0);

  _ksm_Image* pseudo = KsiuCreate(256, 1, KSM_ORDER_BGRA);
  ASSERT_EQ(KsiuGrayToPseudoRgb(grey, pseudo), KSM_RESULT_OK);
  struct Entry {
    int i, r, g, b;
  } entries[] = {{0, 0, 0, 255},   {127, 0, 255, 3},   {128, 0, 255, 0}, {255, 255, 3, 0}, {64, 0, 255, 255},
                 {63, 0, 252, 255}, {191, 252, 255, 0}, {192, 255, 255, 0}};
  for (const Entry& e : entries) {
    const ksm_PackedUchar p = KsiuGetPixel(pseudo, e.i, 0);
    EXPECT_EQ(p.c[2], e.r) << e.i;
    EXPECT_EQ(p.c[1], e.g) << e.i;
    EXPECT_EQ(p.c[0], e.b) << e.i;
    EXPECT_EQ(p.c[3], 255);
  }
  EXPECT_EQ(KsiuGrayToPseudoRgb(grey, bin), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuGrayToPseudoRgb(pseudo, pseudo), KSM_RESULT_BAD_ARGUMENT);
  for (_ksm_Image** p : {&argb, &rgba, &out, &grey, &bin, &pseudo}) KsiuDispose(p);
}

TEST(KsiuLabeling, ShapesThatSplitAPassLabelOnce) {
  struct Case {
    std::vector<std::string> rows;
    int count;
  } cases[] = {
      // U: arms labelled 1 and 2 in the first pass, joined by the bottom row.
      {{"#..#", "#..#", "####"}, 1},
      // Corner contact is not 4-connected.
      {{"#.", ".#"}, 2},
      // A chain of joins in which a larger label is joined twice (2 -> 1, then 3 -> 2):
      // a table keeping one entry per label loses one of them.
      {{"#.#.#", "#.#.#", "#####"}, 1},
      {{"..#.#.#", "#.#.#.#", "#######"}, 1},
      // The join of 3 and 2 comes before either meets 1.
      {{"#...#.#", "#...###", "#######"}, 1},
      {{".....", "....."}, 0},
  };
  for (const Case& c : cases) {
    _ksm_Image* mask = Mask(c.rows);
    std::vector<int> labels(static_cast<size_t>(mask->width * mask->height), -1);
    int count = -1;
    ASSERT_EQ(KsiuLabeling(mask, labels.data(), count), KSM_RESULT_OK);
    EXPECT_EQ(count, c.count) << c.rows[0];
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_EQ(labels[i] == 0, mask->data[i] == 0);
      if (c.count == 1 && mask->data[i] != 0) {
        EXPECT_EQ(labels[i], 1);
      }
    }
    KsiuDispose(&mask);
  }
}

TEST(KsiuLabeling, ManyComponentsAndRefusals) {
  // 12,600 separate dots: more labels than a fixed 10,000-entry table holds.
  _ksm_Image* dots = KsiuCreate(280, 180, KSM_ORDER_GRAY);
  for (int y = 0; y < 180; y += 2)
    for (int x = 0; x < 280; x += 2) KsiuGetPointer(dots, x, y)[0] = 1;
  std::vector<int> labels(280 * 180);
  int count = 0;
  ASSERT_EQ(KsiuLabeling(dots, labels.data(), count), KSM_RESULT_OK);
  EXPECT_EQ(count, 140 * 90);
  EXPECT_EQ(labels[2], 2);  // raster order of first pixels
  EXPECT_EQ(labels[static_cast<size_t>(178 * 280 + 278)], 140 * 90);
  {
    platform::ScopedAllocationFailure fail(1);  // the table's first growth
    EXPECT_EQ(KsiuLabeling(dots, labels.data(), count), KSM_RESULT_NO_MEMORY);
  }
  _ksm_Image* rgb = KsiuCreate(2, 2, KSM_ORDER_RGB);
  EXPECT_EQ(KsiuLabeling(rgb, labels.data(), count), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuLabeling(dots, nullptr, count), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuLabeling(nullptr, labels.data(), count), KSM_RESULT_BAD_ARGUMENT);
  KsiuDispose(&rgb);
  KsiuDispose(&dots);
}

TEST(KsiuGetContour, TracesClockwise) {
  _ksm_Image* square = Mask({"###..", "###..", "###..", "....."});
  ksmvector<ksm_Pos> contour;
  ASSERT_TRUE(contour.PushBack({-7, -7}));  // not emptied first
  ASSERT_EQ(KsiuGetContour(square, contour), KSM_RESULT_OK);
  const ksm_Pos expected[] = {{-7, -7}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};
  ASSERT_EQ(contour.Size(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(contour[i].x, expected[i].x) << i;
    EXPECT_EQ(contour[i].y, expected[i].y) << i;
  }
  _ksm_Image* dot = Mask({"...", ".#.", "..."});
  ksmvector<ksm_Pos> none;
  ASSERT_EQ(KsiuGetContour(dot, none), KSM_RESULT_OK);
  EXPECT_EQ(none.Size(), 0u);
  _ksm_Image* empty = Mask({"...", "..."});
  ASSERT_EQ(KsiuGetContour(empty, none), KSM_RESULT_OK);
  EXPECT_EQ(none.Size(), 0u);
  // An H: after a diagonal move (odd direction) the search starts two directions back,
  // after a straight one one direction back, so the walk crosses the bar once each way.
  _ksm_Image* h = Mask({"#.#", "###", "#.#"});
  ksmvector<ksm_Pos> around;
  ASSERT_EQ(KsiuGetContour(h, around), KSM_RESULT_OK);
  const ksm_Pos hPath[] = {{1, 1}, {2, 0}, {2, 1}, {2, 2}, {1, 1}, {0, 2}, {0, 1}, {0, 0}};
  ASSERT_EQ(around.Size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(around[i].x, hPath[i].x) << i;
    EXPECT_EQ(around[i].y, hPath[i].y) << i;
  }
  KsiuDispose(&h);
  // A shape with a one-pixel bridge is walked across and back.
  _ksm_Image* dumbbell = Mask({"##...##", "#######", "##...##"});
  ksmvector<ksm_Pos> both;
  ASSERT_EQ(KsiuGetContour(dumbbell, both), KSM_RESULT_OK);
  EXPECT_EQ(both[both.Size() - 1].x, 0);
  EXPECT_EQ(both[both.Size() - 1].y, 0);
  bool reachedRight = false;
  for (const ksm_Pos& p : both) reachedRight |= p.x == 6;
  EXPECT_TRUE(reachedRight);
  {
    platform::ScopedAllocationFailure fail(0);
    ksmvector<ksm_Pos> failing;
    EXPECT_EQ(KsiuGetContour(square, failing), KSM_RESULT_NO_MEMORY);
  }
  _ksm_Image* rgb = KsiuCreate(2, 2, KSM_ORDER_RGB);
  EXPECT_EQ(KsiuGetContour(rgb, none), KSM_RESULT_BAD_ARGUMENT);
  for (_ksm_Image** p : {&square, &dot, &empty, &dumbbell, &rgb}) KsiuDispose(p);
}

}  // namespace
