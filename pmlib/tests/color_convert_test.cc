#include "pmlib/color_convert.h"

#include <algorithm>
#include <cstdlib>

#include "gtest/gtest.h"

namespace {

TEST(Rgb2Hsv, HandComputedCases) {
  struct Case {
    int r, g, b, h, s, v;
  } cases[] = {
      {0, 0, 0, -1, 0, 0},        {128, 128, 128, -1, 0, 128}, {255, 0, 0, 0, 255, 255},
      {0, 255, 0, 120, 255, 255}, {0, 0, 255, 240, 255, 255},  // 60 * (0 - 1) / 255 truncates to 0, so no 360 is added.
      {255, 0, 1, 0, 255, 255},
      {255, 255, 0, 60, 255, 255}, {10, 20, 30, 210, 170, 30},
  };
  for (const Case& c : cases) {
    int h = 0, s = 0, v = 0;
    rgb2hsv(c.r, c.g, c.b, &h, &s, &v);
    EXPECT_EQ(h, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(v, c.v);
  }
}

}  // namespace

namespace {

TEST(ColourConvert, YuvFixedPointCases) {
  int y, u, v;
  rgb2yuv(0, 0, 0, &y, &u, &v);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  rgb2yuv(255, 255, 255, &y, &u, &v);
  EXPECT_EQ(y, 255);  // (1024 * 255 + 512) >> 10
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  int r, g, b;
  yuv2rgb(255, 255, 255, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(b, 255);
  // Round trip of mid-range colours stays within two units.
  for (int c = 16; c < 240; c += 37) {
    rgb2yuv(c, 255 - c, c / 2, &y, &u, &v);
    yuv2rgb(y, u, v, &r, &g, &b);
    EXPECT_NEAR(r, c, 2);
    EXPECT_NEAR(g, 255 - c, 2);
    EXPECT_NEAR(b, c / 2, 2);
  }
}

TEST(ColourConvert, HsvDoubleSectors) {
  double r, g, b;
  fhsv2rgb(0.0, 0.0, 0.25, &r, &g, &b);
  EXPECT_EQ(r, 0.25);
  EXPECT_EQ(b, 0.25);
  fhsv2rgb(120.0, 1.0, 1.0, &r, &g, &b);
  EXPECT_DOUBLE_EQ(r, 0.0);
  EXPECT_DOUBLE_EQ(g, 1.0);
  EXPECT_DOUBLE_EQ(b, 0.0);
  fhsv2rgb(300.0, 1.0, 1.0, &r, &g, &b);  // sector 5
  EXPECT_DOUBLE_EQ(r, 1.0);
  EXPECT_DOUBLE_EQ(g, 0.0);
  EXPECT_DOUBLE_EQ(b, 1.0);
  fhsv2rgb(360.0, 1.0, 1.0, &r, &g, &b);  // sector 6 falls to the last case
  EXPECT_DOUBLE_EQ(r, 1.0);
  EXPECT_DOUBLE_EQ(g, 0.0);
}

TEST(ColourConvert, LabLimitsAndInverse) {
  int l, a, bb;
  srgb2lab(255, 255, 255, &l, &a, &bb);
  EXPECT_EQ(l, 99);
  EXPECT_NEAR(a, 128, 1);
  EXPECT_NEAR(bb, 128, 1);
  srgb2lab(0, 0, 0, &l, &a, &bb);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(a, 128);
  EXPECT_EQ(bb, 128);
  // lab2srgb undoes srgb2lab within the quantisation of Lab to whole units: over all
  // 2^24 colours below the L limit the worst channel error is 16 (saturated
  // blue-greens, where one Lab unit spans many codes) and 99.9 % stay within 6 (99 % on this grid, which holds more extremes).
  int worst = 0;
  int within6 = 0, total = 0;
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 5) {
        srgb2lab(r, g, b, &l, &a, &bb);
        if (l == 99) continue;  // the limit at 99 loses the brightest colours
        int r2, g2, b2;
        lab2srgb(l, a, bb, &r2, &g2, &b2);
        const int e = std::max({std::abs(r2 - r), std::abs(g2 - g), std::abs(b2 - b)});
        worst = std::max(worst, e);
        within6 += e <= 6;
        ++total;
      }
    }
  }
  EXPECT_LE(worst, 16);
  EXPECT_GE(within6 * 100, total * 99);
  // The linear forms invert each other the same way.
  rgb2lab(128, 64, 32, &l, &a, &bb);
  int r2, g2, b2;
  lab2rgb(l, a, bb, &r2, &g2, &b2);
  EXPECT_NEAR(r2, 128, 4);
  EXPECT_NEAR(g2, 64, 4);
  EXPECT_NEAR(b2, 32, 4);
}

}  // namespace
