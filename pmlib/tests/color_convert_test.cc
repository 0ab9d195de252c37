#include "pmlib/color_convert.h"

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
