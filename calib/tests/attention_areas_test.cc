#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib/composition.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

struct Img {
  _ksm_Image* im;
  Img(int w, int h, _ksm_PixelOrder order = KSM_ORDER_RGB) : im(KsiuCreate(w, h, order)) { KsiuClear(im); }
  ~Img() { KsiuDispose(&im); }
  void Fill(int x0, int y0, int x1, int y1, int r, int g, int b) {
    int ro, go, bo, ao;
    KsiuGetRgbOffset(im->order, ro, go, bo, ao);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = KsiuGetPointer(im, x, y);
        p[ro] = static_cast<uint8_t>(r);
        p[go] = static_cast<uint8_t>(g);
        p[bo] = static_cast<uint8_t>(b);
      }
  }
};

void SetArea(VA& va, int i, int x, int y, int w, int h, int val, int face = 0, int dir = 0) {
  va.x[i] = x;
  va.y[i] = y;
  va.width[i] = w;
  va.height[i] = h;
  va.val[i] = val;
  va.isFace[i] = static_cast<uint8_t>(face);
  va.direction[i] = dir;
}

TEST(FaceDirection, SectorsAndMendedWrap) {
  const float nan = std::nanf("");
  const struct {
    float roll, pitch, yaw;
    int want;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 0, 0.5f * kPi, 1},               // yaw-only profile: a' exactly 0 follows the sector rule
      {0, 0, -0.5f * kPi, 5},              // yaw-only profile the other way: the float nearest -pi
      {0.3f, -0.01f * kPi, -0.5f * kPi, 5},  // wraps past pi into the back sector
      {0, -0.05f * kPi, 0.5f * kPi, 1},
      {0, -0.5f * kPi, 0, 3},
      {0, 0.5f * kPi, 0, 7},
      {0, 0, 0.05f * kPi, 1},              // r = 0.1 above 1/18, a' exactly 0: not frontal
      {0.01f, 0, 0.05f * kPi, 1},          // a' just above 0
      {-0.01f, 0, 0.05f * kPi, 1},         // a' just below 0
      {nan, 0, 0.5f * kPi, 0},
      {0, nan, 0, 0},
      {0, 0, nan, 0},
      {0, -0.5f * kPi, 0.5f * kPi, 2},     // 45 degrees up-right
      {0, -0.5f * kPi, -0.5f * kPi, 4},
      {0, 0.5f * kPi, -0.5f * kPi, 6},
      {0, 0.5f * kPi, 0.5f * kPi, 8},
      {0, 0, 0.02f * kPi, 0},              // r = 0.04 <= 1/18: frontal
  };
  for (const auto& c : cases) {
    CAFaceInfo f{0, 0, 0, 0, c.roll, c.pitch, c.yaw};
    EXPECT_EQ(CAFaceDirection(f), c.want) << c.roll << " " << c.pitch << " " << c.yaw;
  }
  // r exactly 1/18 in single precision is frontal; the next pitch up (r one step
  // above 1/18, a' slightly below 0) is direction 1.
  const double half_pi = 3.14159265358979323846 / 2;
  const float yaw = static_cast<float>(half_pi / 18 * 0.999);
  const double x = static_cast<float>(yaw / half_pi);
  auto r_of = [&](float pitch) { return static_cast<float>(std::hypot(x, pitch / half_pi)); };
  const double bound = 1.0f / 18.0f;
  const float at = static_cast<float>(std::sqrt(bound * bound - x * x) * half_pi);
  ASSERT_EQ(r_of(at), 1.0f / 18.0f);
  float above = at;
  while (r_of(above) <= 1.0f / 18.0f) above = std::nextafterf(above, 1.0f);
  EXPECT_EQ(CAFaceDirection(CAFaceInfo{0, 0, 0, 0, 0, at, yaw}), 0);
  EXPECT_EQ(CAFaceDirection(CAFaceInfo{0, 0, 0, 0, 0, above, yaw}), 1);
}

TEST(VA, RecordRoundTripAndCounting) {
  VA va;
  SetArea(va, 0, 4, 6, 10, 8, 200);
  SetArea(va, 1, 20, 0, 20, 30, 90);
  va.num = 2;
  _CAAttentionAreaArray out{};
  ASSERT_EQ(va.CreateAttentionAreaArray(40, 30, &out), 0);
  ASSERT_EQ(out.numAreas, 2u);
  EXPECT_EQ(out.isFace, 0u);
  EXPECT_FLOAT_EQ(out.pAreas[0].nx, 0.1f);
  EXPECT_FLOAT_EQ(out.pAreas[0].ny, 0.2f);
  EXPECT_EQ(out.pAreas[1].val.saliency, 90u);
  VA back;
  ASSERT_EQ(back.SetAttentionAreaArray(40, 30, &out), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.x[i], va.x[i]);
    EXPECT_EQ(back.y[i], va.y[i]);
    EXPECT_EQ(back.width[i], va.width[i]);
    EXPECT_EQ(back.height[i], va.height[i]);
    EXPECT_EQ(back.val[i], va.val[i]);
  }
  delete[] out.pAreas;

  // Empty set: an empty allocation, count 0.
  VA none;
  _CAAttentionAreaArray empty{};
  ASSERT_EQ(none.CreateAttentionAreaArray(40, 30, &empty), 0);
  EXPECT_EQ(empty.numAreas, 0u);
  EXPECT_NE(empty.pAreas, nullptr);
  delete[] empty.pAreas;

  {
    platform::ScopedAllocationFailure no_memory(0);
    testing::internal::CaptureStderr();
    _CAAttentionAreaArray failed{};
    EXPECT_EQ(va.CreateAttentionAreaArray(40, 30, &failed), 4);
    EXPECT_EQ(failed.pAreas, nullptr);
    EXPECT_EQ(failed.numAreas, 2u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CreateAttentionAreaArray(") , std::string::npos);
  }
}

TEST(VA, StoredFractionsAreSanitised) {
  CAAttentionArea a[2] = {{std::nanf(""), 1e9f, -1e9f, INFINITY, {7}}, {0.25f, 0.5f, 0.5f, 0.25f, {3}}};
  _CAAttentionAreaArray arr{1, 2, a};
  VA va;
  va.SetAttentionAreaArray(40, 30, &arr);
  EXPECT_EQ(va.x[0], 0);
  EXPECT_EQ(va.y[0], 60);     // 2 * 30
  EXPECT_EQ(va.width[0], -39);  // (int)(0.5 - 40)
  EXPECT_EQ(va.height[0], 0);
  EXPECT_EQ(va.direction[0], 7);
  EXPECT_EQ(va.val[1], 255);
  EXPECT_EQ(va.x[1], 10);
}

TEST(VAArrange, ValidSlotsMoveToTheFrontBeforeProcessing) {
  // A tiny face (width 0 on the map) before a real one must not hide the real one.
  VAArrange va;
  SetArea(va, 0, 5, 5, 0, 4, 255, 1, 1);
  SetArea(va, 1, 100, 80, 40, 40, 255, 1, 3);
  Img small(40, 30);
  Img map(400, 300, KSM_ORDER_GRAY);
  va.AdjustVa(small.im, map.im);
  ASSERT_EQ(va.num, 1);
  // Enlarged 1.5 times about the centre: (90, 70, 60, 60) on the map, then scaled by 0.1.
  EXPECT_EQ(va.x[0], 9);
  EXPECT_EQ(va.y[0], 7);
  EXPECT_EQ(va.width[0], 6);
  EXPECT_EQ(va.height[0], 6);
  EXPECT_EQ(va.direction[0], 3);
  EXPECT_FLOAT_EQ(va.fScaleX, 0.1f);
}

TEST(VAArrange, FaceEnlargingClipsAtTheMapAndOnePixelAreaLandsAtTheEdge) {
  const struct {
    int x, y, w, h;
    int ex, ey, ew, eh;
  } cases[] = {
      {0, 0, 40, 40, 0, 0, 5, 5},         // x' = -10: w' = 50, scaled 0.1
      {380, 280, 40, 40, 37, 27, 3, 3},   // clipped at 400 x 300
  };
  for (const auto& c : cases) {
    VAArrange va;
    SetArea(va, 0, c.x, c.y, c.w, c.h, 255, 1);
    Img small(40, 30);
    Img map(400, 300, KSM_ORDER_GRAY);
    va.AdjustVa(small.im, map.im);
    EXPECT_EQ(va.x[0], c.ex);
    EXPECT_EQ(va.y[0], c.ey);
    EXPECT_EQ(va.width[0], c.ew);
    EXPECT_EQ(va.height[0], c.eh);
  }
  // A one-pixel saliency area in the last column of an 80 x 20 map onto 40 x 10.
  VAArrange va;
  SetArea(va, 0, 79, 5, 1, 1, 100);
  Img small(40, 10);
  Img map(80, 20, KSM_ORDER_GRAY);
  va.AdjustVa(small.im, map.im);
  EXPECT_EQ(va.x[0], 40);
  EXPECT_EQ(va.width[0], 0);
}

TEST(VAArrange, ReAdjustSortsByValueStablyAndClips) {
  VAArrange va;
  SetArea(va, 0, 0, 0, 5, 5, 50);
  SetArea(va, 1, 30, 20, 20, 20, 200);
  SetArea(va, 2, 1, 1, 2, 2, 50);
  SetArea(va, 3, 1, 1, 0, 2, 250);  // not counted: width 0, and must not sort ahead
  Img small(40, 30);
  va.ReAdjustVa(small.im);
  EXPECT_EQ(va.num, 3);
  EXPECT_EQ(va.val[0], 200);
  EXPECT_EQ(va.width[0], 10);
  EXPECT_EQ(va.height[0], 10);
  EXPECT_EQ(va.x[1], 0);  // equal values keep their order
  EXPECT_EQ(va.x[2], 1);
}

TEST(VAArrange, HueStatisticsStoreHalfDegreesSoBlueAndMagentaKeepTheirMainHues) {
  // Blue (240 degrees) and magenta (300) are stored as half degrees; grey as 255.
  Img rgb(20, 10);
  rgb.Fill(0, 0, 10, 10, 0, 0, 255);
  rgb.Fill(10, 0, 20, 10, 255, 0, 255);
  rgb.Fill(10, 5, 20, 10, 128, 128, 128);
  Img hsv(20, 10);
  VAArrange va;
  va.CvtColor(rgb.im, hsv.im);
  SetArea(va, 0, 0, 0, 10, 10, 100);
  SetArea(va, 1, 10, 0, 10, 10, 100);
  SetArea(va, 2, 10, 5, 10, 5, 100);
  EXPECT_EQ(va.gethuemain(hsv.im, 0), 120);
  EXPECT_EQ(va.gethuemain(hsv.im, 1), 150);
  EXPECT_EQ(va.gethue00main(hsv.im, 1), 150);
  EXPECT_EQ(va.gethue10main(hsv.im, 1), 179);  // all grey
  EXPECT_EQ(va.gethuemain(hsv.im, 2), 179);
  EXPECT_EQ(va.gethue00main(hsv.im, 2), 179);
  EXPECT_EQ(va.getsat00avg(hsv.im, 0), 255);
  EXPECT_EQ(va.getsat10avg(hsv.im, 1), 0);
  EXPECT_EQ(va.getred01avg(rgb.im, 1), 255);
  EXPECT_EQ(va.getred11avg(rgb.im, 1), 128);
  // Half of the right area is magenta (150), half grey (255).
  EXPECT_EQ(va.gethueavg(hsv.im, 1), (150 * 50 + 255 * 50) / 100);
  // Equal counts of blue and magenta: the tie goes to the higher bin. In the 4 x 4
  // picture of alternating columns every quadrant ties as well.
  SetArea(va, 3, 5, 0, 10, 5, 100);
  EXPECT_EQ(va.gethuemain(hsv.im, 3), 150);
  Img stripes(4, 4);
  stripes.Fill(0, 0, 4, 4, 255, 0, 255);
  stripes.Fill(0, 0, 1, 4, 0, 0, 255);
  stripes.Fill(2, 0, 3, 4, 0, 0, 255);
  Img stripesHsv(4, 4);
  va.CvtColor(stripes.im, stripesHsv.im);
  SetArea(va, 4, 0, 0, 4, 4, 100);
  EXPECT_EQ(va.gethuemain(stripesHsv.im, 4), 150);
  EXPECT_EQ(va.gethue00main(stripesHsv.im, 4), 150);
  EXPECT_EQ(va.gethue01main(stripesHsv.im, 4), 150);
  EXPECT_EQ(va.gethue10main(stripesHsv.im, 4), 150);
  EXPECT_EQ(va.gethue11main(stripesHsv.im, 4), 150);

  // The hue byte is half the hue, so every hue has a bin of the main hue: two pixels of
  // the colour and one magenta (150).
  const struct {
    int r, g, b, byte, main;
    const char* label;
  } bytes[] = {
      {0, 255, 251, 89, 89, "179 degrees"},
      {0, 255, 255, 90, 90, "180 degrees: a blue-green keeps its bin"},
      {0, 0, 255, 120, 120, "blue, 240 degrees, keeps its bin"},
      {64, 0, 255, 127, 127, "255 degrees: not the grey byte"},
      {68, 0, 255, 128, 128, "256 degrees: not laid onto red"},
      {255, 0, 5, 179, 179, "359 degrees: the last bin"},
      {128, 128, 128, 255, 150, "grey: no bin"},
  };
  for (const auto& c : bytes) {
    SCOPED_TRACE(c.label);
    Img three(3, 1);
    three.Fill(0, 0, 2, 1, c.r, c.g, c.b);
    three.Fill(2, 0, 3, 1, 255, 0, 255);
    Img threeHsv(3, 1);
    va.CvtColor(three.im, threeHsv.im);
    SetArea(va, 5, 0, 0, 3, 1, 100);
    EXPECT_EQ(KsiuGetConstPointer(threeHsv.im, 0, 0)[0], c.byte);
    EXPECT_EQ(va.gethuemain(threeHsv.im, 5), c.main);
  }
}

// A dark grey 40 x 30 picture with a left patch (columns 10 to 15) and a right patch
// (columns 16 to 23) on rows 10 to 19, coloured as given; area 0 lies over the left patch
// and area 1 (columns 14 to 23) reaches over both. Stores the two areas' main hues, then
// runs RectCombine.
void CombineTwoPatches(VAArrange& va, const int (&left)[3], const int (&right)[3], int (&mains)[2]) {
  Img small(40, 30);
  small.Fill(0, 0, 40, 30, 40, 40, 40);
  small.Fill(10, 10, 16, 20, left[0], left[1], left[2]);
  small.Fill(16, 10, 24, 20, right[0], right[1], right[2]);
  SetArea(va, 0, 10, 10, 6, 10, 100);
  SetArea(va, 1, 14, 10, 10, 10, 200);
  va.num = 2;
  Img hsv(40, 30);
  va.CvtColor(small.im, hsv.im);
  mains[0] = va.gethuemain(hsv.im, 0);
  mains[1] = va.gethuemain(hsv.im, 1);
  ASSERT_EQ(va.RectCombine(small.im), 0);
}

// A magenta area (300 degrees, byte 150) beside an orange one (44 degrees, byte 22)
// keeps apart; a second orange of the same hue merges. Saturation 153 and red 150 keep
// the growing out of it.
TEST(VAArrange, MagentaAreaBesideAnOrangeOneStaysApart) {
  const struct {
    int r, g, b, main;
    bool merged;
    const char* label;
  } rights[] = {
      {150, 60, 150, 150, false, "magenta beside orange"},
      {150, 126, 60, 22, true, "orange beside orange"},
  };
  for (const auto& c : rights) {
    SCOPED_TRACE(c.label);
    VAArrange va;
    int mains[2];
    ASSERT_NO_FATAL_FAILURE(CombineTwoPatches(va, {150, 126, 60}, {c.r, c.g, c.b}, mains));
    EXPECT_EQ(mains[0], 22);
    EXPECT_EQ(mains[1], c.main);
    EXPECT_EQ(va.val[0], c.merged ? 0 : 100);
    EXPECT_EQ(va.x[1], c.merged ? 10 : 14);
    EXPECT_EQ(va.width[1], c.merged ? 14 : 10);
  }
}

TEST(VAArrange, RectCombineMergesSameHueNeighbours) {
  Img small(40, 30);
  small.Fill(0, 0, 40, 30, 40, 40, 40);
  // One blue object, saturation 153: below the growing threshold, so only merging acts.
  small.Fill(10, 10, 24, 20, 60, 60, 150);
  VAArrange va;
  SetArea(va, 0, 10, 10, 6, 10, 100);
  SetArea(va, 1, 14, 10, 10, 10, 200);
  SetArea(va, 2, 0, 0, 0, 0, 0);
  va.num = 2;
  ASSERT_EQ(va.RectCombine(small.im), 0);
  EXPECT_EQ(va.val[0], 0);
  EXPECT_EQ(va.x[1], 10);
  EXPECT_EQ(va.width[1], 14);
  EXPECT_EQ(va.val[1], (200 * 100 + 100 * 60) / 160);
  va.ReAdjustVa(small.im);
  EXPECT_EQ(va.num, 1);

  // Two areas without pixels keep b's value.
  VAArrange zero;
  SetArea(zero, 0, 5, 5, 0, 3, 80);
  SetArea(zero, 1, 5, 5, 0, 3, 90);
  zero.num = 2;
  ASSERT_EQ(zero.RectCombine(small.im), 0);
  EXPECT_EQ(zero.val[0], 0);
  EXPECT_EQ(zero.val[1], 90);

  platform::ScopedAllocationFailure no_memory(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(va.RectCombine(small.im), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RectCombine("), std::string::npos);
}

TEST(VAArrange, RegionGrowingFollowsASaturatedObjectButNotRowZero) {
  Img small(40, 30);
  small.Fill(0, 0, 40, 30, 90, 90, 90);
  small.Fill(0, 0, 20, 15, 250, 10, 10);  // a red object in the top-left corner
  VAArrange va;
  SetArea(va, 0, 8, 8, 6, 4, 100);
  va.num = 1;
  ASSERT_EQ(va.RectCombine(small.im), 0);
  EXPECT_EQ(va.y[0], 0);
  EXPECT_EQ(va.x[0], 0);
  EXPECT_GE(va.x[0] + va.width[0], 14);
  EXPECT_LE(va.y[0] + va.height[0], 30);
}

// An area that reaches past the picture tests pixels outside it: those never match and
// are not read. Each area is a saturated red block with grey edges inside the picture,
// so nothing inside it grows; the columns at the picture's left are red as well, which a
// column past the right edge read as the next row's start would match.
TEST(VAArrange, RectCombineNeverMatchesOrReadsAPixelOutsideTheSmallPicture) {
  const struct {
    int x, y, w, h;
    const char* label;
  } areas[] = {
      {25, 10, 20, 10, "five columns past the right edge"},
      {10, 22, 10, 10, "two rows below the bottom edge"},
  };
  for (const auto& a : areas) {
    SCOPED_TRACE(a.label);
    Img small(40, 30);
    small.Fill(0, 0, 40, 30, 128, 128, 128);
    small.Fill(0, 0, 10, 30, 250, 10, 10);
    small.Fill(a.x, a.y, std::min(a.x + a.w, 40), std::min(a.y + a.h, 30), 128, 128, 128);
    small.Fill(a.x + 1, a.y + 1, std::min(a.x + a.w - 1, 40), std::min(a.y + a.h - 1, 30), 250, 10, 10);
    VAArrange va;
    SetArea(va, 0, a.x, a.y, a.w, a.h, 100);
    va.num = 1;
    ASSERT_EQ(va.RectCombine(small.im), 0);
    EXPECT_EQ(va.x[0], a.x);
    EXPECT_EQ(va.y[0], a.y);
    EXPECT_EQ(va.width[0], a.w);
    EXPECT_EQ(va.height[0], a.h);
  }
}

// Growing needs the quadrant's measure at 180 or more and a pixel hue within 5 of the
// quadrant's main hue. A red object (measure: the red average) of red 180 or 179 with
// a band above whose hue byte is 5 or 6 (hue 10 or 12 degrees): the area at rows
// 12..19 grows into the band only for hue byte 5, and not at all at red 179.
TEST(VAArrange, RegionGrowingAtItsMeasureAndHueBounds) {
  const struct {
    int red, band_green, top;
  } cases[] = {{180, 36, 11}, {180, 30, 8}, {179, 30, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.red * 1000 + c.band_green);
    Img small(40, 30);
    small.Fill(0, 0, 40, 30, 0, 0, 255);
    small.Fill(12, 9, 29, 21, c.red, 0, 0);
    small.Fill(12, 9, 29, 12, c.red, c.band_green, 0);
    VAArrange va;
    SetArea(va, 0, 16, 12, 6, 8, 100);
    va.num = 1;
    ASSERT_EQ(va.RectCombine(small.im), 0);
    EXPECT_EQ(va.y[0], c.top);
    if (c.red == 179) {
      EXPECT_EQ(va.x[0], 16);
      EXPECT_EQ(va.width[0], 6);
      EXPECT_EQ(va.height[0], 8);
    }
  }
  // Equal centre-to-rest ratios of saturation and red choose the saturation: on a
  // uniform 40 x 32 picture (centre exactly a quarter) both ratios are 1. Saturation
  // 127 with red 200 does not grow; saturation 255 with red 100 does.
  for (int red : {200, 100}) {
    Img flat(40, 32);
    flat.Fill(0, 0, 40, 32, red, red == 200 ? 100 : 0, red == 200 ? 100 : 0);
    VAArrange va;
    SetArea(va, 0, 16, 12, 6, 8, 100);
    va.num = 1;
    ASSERT_EQ(va.RectCombine(flat.im), 0);
    EXPECT_EQ(va.y[0], red == 200 ? 12 : 0) << red;
  }
}

// Areas merge when their main hues differ by at most 5: hue bytes 20 and 25 merge,
// 20 and 26 do not (saturation 153 and red 150 keep the growing out of it).
TEST(VAArrange, MergingHueDifferenceBound) {
  for (int green : {135, 138}) {
    VAArrange va;
    int mains[2];
    ASSERT_NO_FATAL_FAILURE(CombineTwoPatches(va, {150, 120, 60}, {150, green, 60}, mains));
    EXPECT_EQ(mains[0], 20);
    EXPECT_EQ(mains[1], green == 135 ? 25 : 26);
    EXPECT_EQ(va.val[0], green == 135 ? 0 : 100) << green;
    EXPECT_EQ(va.width[1], green == 135 ? 14 : 10) << green;
  }
  // Same hue, centres 5 apart and both diagonals 10: merged at d = L / 2, not at 6.
  for (int dx : {5, 6}) {
    Img small(40, 30);
    small.Fill(0, 0, 40, 30, 40, 40, 40);
    small.Fill(10, 10, 22, 18, 150, 120, 60);
    VAArrange va;
    SetArea(va, 0, 10, 10, 6, 8, 100);
    SetArea(va, 1, 10 + dx, 10, 6, 8, 200);
    va.num = 2;
    ASSERT_EQ(va.RectCombine(small.im), 0);
    EXPECT_EQ(va.val[0], dx == 5 ? 0 : 100) << dx;
  }
}

_CAParam Mode(int m) {
  _CAParam p;
  p.mode = m;
  return p;
}

TEST(VAMarge, FlagsWeightsAndFactors) {
  const struct {
    int mode;
    uint8_t frame, cut, pair, free_;
  } flags[] = {{0, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {2, 1, 1, 1, 0}, {3, 0, 0, 0, 1}, {4, 0, 0, 0, 0}, {9, 0, 0, 0, 0}};
  for (const auto& f : flags) {
    _CAParam p = Mode(f.mode);
    VAMarge m(&p);
    EXPECT_EQ(m.bMainFrame, f.frame);
    EXPECT_EQ(m.bMainPairCut, f.cut);
    EXPECT_EQ(m.bMainPair, f.pair);
    EXPECT_EQ(m.bFreeFrame, f.free_);
  }
  // One face filling the grid.
  _CAParam p = Mode(4);
  VAMarge full(&p);
  SetArea(full, 0, 0, 0, 40, 30, 255, 1);
  full.num = 1;
  full.ReAdjust(40, 30, static_cast<unsigned>(-1));
  full.Marge(40, 30);
  EXPECT_FLOAT_EQ(full.fWeight[0], 1.0f);
  EXPECT_FLOAT_EQ(full.fGridDiag, 50.0f);
  EXPECT_FLOAT_EQ(full.fMainRatio, 1.0f);
  EXPECT_FLOAT_EQ(full.fSmallFactor, 0.0f);
  EXPECT_FLOAT_EQ(full.fSizeFactor, 1.0f);

  // Weights: a far corner area gets position factor 0.1; a small one its size share.
  VAMarge w(&p);
  SetArea(w, 0, 0, 0, 2, 2, 255);     // centre (1, 1): d = sqrt(19^2 + 14^2) > 17.5
  SetArea(w, 1, 19, 14, 2, 2, 127);   // centred, 4 of 18.75 cells
  SetArea(w, 2, 10, 5, 20, 20, 51);
  w.num = 3;
  w.ReAdjust(40, 30, static_cast<unsigned>(-1));
  // Sorted by weight: area 2 (0.2 * fP * 1), area 1 (127/255 * 1 * 4/18.75), area 0.
  EXPECT_EQ(w.val[0], 51);
  EXPECT_EQ(w.val[1], 127);
  EXPECT_NEAR(w.fWeight[1], 127.0f / 255 * 4 / 18.75f, 1e-6);
  EXPECT_NEAR(w.fWeight[2], 1.0f * 0.1f * 4 / 18.75f, 1e-6);
  // Value 254 counts as 254 / 255, 255 as 1; a centre 5 cells from the grid centre
  // gives fP = 1 - 5 / (0.35 x 50). Equal weights keep their order.
  VAMarge v(&p);
  SetArea(v, 0, 10, 5, 20, 20, 254);  // centred
  SetArea(v, 1, 5, 5, 20, 20, 255);   // 5 cells left
  SetArea(v, 2, 25, 5, 10, 20, 200);  // 10 cells right: fP 1 - 10 / 17.5
  SetArea(v, 3, 5, 5, 10, 20, 200);   // 10 cells left, the same weight
  v.num = 4;
  v.ReAdjust(40, 30, static_cast<unsigned>(-1));
  EXPECT_NEAR(v.fWeight[0], 254.0f / 255, 1e-6);
  EXPECT_NEAR(v.fWeight[1], 1.0f - 5.0f / 17.5f, 1e-6);
  EXPECT_NEAR(v.fWeight[2], 200.0f / 255 * (1.0f - 10.0f / 17.5f), 1e-6);
  EXPECT_EQ(v.x[2], 25);
  EXPECT_EQ(v.x[3], 5);
  // Forcing the third one lifts it to count.
  VAMarge forced(&p);
  SetArea(forced, 0, 10, 5, 20, 20, 200);
  SetArea(forced, 1, 12, 8, 10, 10, 150);
  SetArea(forced, 2, 0, 0, 1, 1, 1);
  forced.num = 3;
  forced.ReAdjust(40, 30, 2);
  EXPECT_EQ(forced.iMainIndex, 2);
  EXPECT_FLOAT_EQ(forced.fWeight[2], 0.01f);
  EXPECT_TRUE(forced.Counts(2));
}

TEST(VAMarge, AspectFactorKneesAndBoxes) {
  const struct {
    int w, h;
    float want;
  } aspects[] = {{30, 10, 0.0f}, {299, 100, 1.0f}, {33, 100, 1.0f}, {9, 30, 0.3f / 0.33f}, {40, 12, 0.0f}};
  for (const auto& a : aspects) {
    _CAParam p = Mode(0);
    VAMarge m(&p);
    SetArea(m, 0, 0, 0, a.w, a.h, 255);
    m.num = 1;
    m.ReAdjust(400, 300, static_cast<unsigned>(-1));
    m.Marge(400, 300);
    EXPECT_NEAR(m.fAspectFactor, a.want, 1e-5) << a.w << "x" << a.h;
  }
  // Mode 4 without counting areas: the box is (gridW, gridH, 0, 0).
  _CAParam p = Mode(4);
  VAMarge none(&p);
  SetArea(none, 0, 0, 0, 1, 1, 0);
  none.num = 1;
  none.ReAdjust(40, 30, static_cast<unsigned>(-1));
  none.Marge(40, 30);
  EXPECT_EQ(none.iBoxLeft, 40);
  EXPECT_EQ(none.iBoxBottom, 0);
  EXPECT_EQ(none.iBoxArea, 40 * 30);
  EXPECT_FLOAT_EQ(none.fMainRatio, 1.0f);
  // Mode 1: union of main and second.
  _CAParam p1 = Mode(1);
  VAMarge pair(&p1);
  SetArea(pair, 0, 10, 10, 10, 10, 255);
  SetArea(pair, 1, 25, 5, 5, 5, 255);
  pair.num = 2;
  pair.ReAdjust(40, 30, static_cast<unsigned>(-1));
  pair.Marge(40, 30);
  EXPECT_EQ(pair.iBoxLeft, 10);
  EXPECT_EQ(pair.iBoxTop, 5);
  EXPECT_EQ(pair.iBoxRight, 30);
  EXPECT_EQ(pair.iBoxBottom, 20);
  EXPECT_EQ(pair.iMainArea, 100);
  EXPECT_FLOAT_EQ(pair.fMainRatio, 100.0f / 1200);
  EXPECT_NEAR(pair.fSmallFactor, (0.5f - 100.0f / 1200) / 0.4375f, 1e-6);
}

struct Scene {
  FramingSearch fs{400, 300, 40, 30};
  _CAParam p;
  VAMarge va;
  explicit Scene(int mode) : p(Mode(mode)), va(&p) {}
  void Prepare() {
    va.ReAdjust(40, 30, static_cast<unsigned>(-1));
    va.Marge(40, 30);
  }
};

TEST(Energies, WorkedCases) {
  Scene s(4);
  SetArea(s.va, 0, 0, 0, 40, 30, 255);
  s.va.num = 1;
  s.Prepare();
  CropRegion whole(&s.fs, 0.75f);
  EXPECT_FLOAT_EQ(CA::CalcConsEnergy(&s.fs, &s.va, &whole), s.va.fAspectFactor * s.va.fSizeFactor);
  EXPECT_FLOAT_EQ(CA::CalcPenCIEnergy(&s.fs, &whole), 0.0f);
  whole.x = 1;
  whole.width = 400;
  EXPECT_FLOAT_EQ(CA::CalcPenCIEnergy(&s.fs, &whole), 1.0f);

  // Box ratios 0.25 and 0.75 give fA 0 and 0.5; contained main area gives fC 0.
  Scene m(4);
  SetArea(m.va, 0, 10, 10, 10, 10, 255);
  m.va.num = 1;
  m.Prepare();
  ASSERT_EQ(m.va.iBoxArea, 100);
  CropRegion c(&m.fs, 1.0f);
  c.x = 5, c.y = 5, c.width = 20, c.height = 20;
  EXPECT_NEAR(CA::CalcPenMCEnergy(&m.fs, &m.va, &c), 0.0f, 1e-6);
  c.width = 10, c.height = 40;  // r = 100 / 400 = 0.25
  c.x = 10, c.y = 0;
  EXPECT_NEAR(CA::CalcPenMCEnergy(&m.fs, &m.va, &c), 0.0f, 1e-6);
  c.x = 9, c.y = 9, c.width = 12, c.height = 11;  // r = 100 / 132, main area inside
  float r = 100.0f / 132;
  EXPECT_NEAR(CA::CalcPenMCEnergy(&m.fs, &m.va, &c), ((r - 0.5f) / 0.5f) * m.va.fSmallFactor, 1e-6);
  // Edge touching: the crop right of the box has no overlap and cuts the main area whole.
  c.x = 20, c.y = 10, c.width = 10, c.height = 10;
  EXPECT_NEAR(CA::CalcPenMCEnergy(&m.fs, &m.va, &c), 1.0f * m.va.fSmallFactor, 1e-6);

  // A saliency area centred on P4 of the crop: Comp 1 in mode 4.
  Scene p4(4);
  SetArea(p4.va, 0, 18, 18, 4, 4, 200);  // centre (20, 20)
  p4.va.num = 1;
  p4.Prepare();
  CropRegion k(&p4.fs, 1.0f);
  k.x = 2, k.y = 2, k.width = 27, k.height = 27;  // P4 = (2 + 18, (int)(11 + 9)) = (20, 20)
  EXPECT_FLOAT_EQ(CA::CalcCompEnergy(&p4.fs, &p4.va, &k), 1.0f);

  // Mode 0 with a main area that does not count gives 0.
  Scene m0(0);
  SetArea(m0.va, 0, 0, 0, 1, 1, 1);
  m0.va.num = 1;
  m0.Prepare();
  EXPECT_FLOAT_EQ(CA::CalcCompEnergy(&m0.fs, &m0.va, &k), 0.0f);
}

// A main face centred on one third point of the crop scores Comp 1 (mode 0) exactly
// when its direction chooses that point.
TEST(Energies, FaceDirectionChoosesThirdPoints) {
  // Crop (0, 0, 30, 30): P1 (10, 10), P2 (20, 10), P3 (10, 20), P4 (20, 20); a 4 x 4
  // face at (p - 2) is centred on p.
  const int points[4][2] = {{10, 10}, {20, 10}, {10, 20}, {20, 20}};
  const struct {
    int direction;
    unsigned onPoints;  // bit k: centred on P(k + 1) gives Comp 1
  } cases[] = {{0, 0x3}, {1, 0x1}, {2, 0x4}, {3, 0xC}, {4, 0x8},
               {5, 0x2}, {6, 0x2}, {7, 0x3}, {8, 0x1}, {9, 0x3}};
  for (const auto& c : cases) {
    for (int k = 0; k < 4; ++k) {
      Scene s(0);
      SetArea(s.va, 0, points[k][0] - 2, points[k][1] - 2, 4, 4, 255, 1, c.direction);
      s.va.num = 1;
      s.Prepare();
      ASSERT_TRUE(s.va.Counts(0));
      CropRegion crop(&s.fs, 1.0f);
      crop.width = crop.height = 30;
      const float comp = CA::CalcCompEnergy(&s.fs, &s.va, &crop);
      if (c.onPoints >> k & 1) {
        EXPECT_EQ(comp, 1.0f) << "direction " << c.direction << " on P" << k + 1;
      } else {
        EXPECT_LT(comp, 0.9f) << "direction " << c.direction << " on P" << k + 1;
      }
    }
  }
}

// Cons = (ov + w h) / (box area + grid area) x eB^2 x eG^2 x aspect and size factors,
// on a crop whose centre is off both the box centre and the grid centre.
TEST(Energies, ConsSquaresBothCentreFactors) {
  Scene s(4);
  SetArea(s.va, 0, 10, 10, 10, 10, 255);
  s.va.num = 1;
  s.Prepare();
  ASSERT_EQ(s.va.iBoxArea, 100);
  CropRegion c(&s.fs, 1.0f);
  c.x = 0, c.y = 0, c.width = 20, c.height = 20;  // centre (10, 10); box centre (15, 15), grid (20, 15)
  const double D = std::sqrt(800.0), dB = std::sqrt(50.0), dG = std::sqrt(125.0);
  const double want = (100.0 + 400.0) / (100.0 + 1200.0) * std::exp(-2 * dB / D) * std::exp(-2 * dG / D) *
                      s.va.fAspectFactor * s.va.fSizeFactor;
  ASSERT_GT(want, 0.0);
  EXPECT_NEAR(CA::CalcConsEnergy(&s.fs, &s.va, &c), want, 1e-6 * want);
}

TEST(Energies, FuncCoefAndObjective) {
  const struct {
    float ratio, w1;
    float consWeightMin = 0.1f;
  } cases[] = {{0.0f, 0.1f},     {0.0625f, 0.1f}, {0.28125f, 0.55f}, {0.5f, 1.0f},
               {2.0f, 1.0f},     {0.0f, 1.0f, 1.5f},  // never above the maximum weight 1.0
               {0.28125f, 1.0f, 1.5f}};
  for (const auto& c : cases) {
    _CAParam p;
    VAMarge va(&p);
    va.fMainRatio = c.ratio;
    ObjectFunction of(c.consWeightMin);
    CA::SetFuncCoef(&of, &va);
    EXPECT_NEAR(of.w1, c.w1, 1e-6) << c.ratio;
    EXPECT_NEAR(of.w0, 2.0f - c.w1, 1e-6);
  }
}

TEST(FramingSearch, MaximumRegionAndCorrect) {
  EXPECT_FLOAT_EQ(FramingSearch::calculateMaximumRegionMin(640, 480, 1.0f), 0.75f);
  EXPECT_FLOAT_EQ(FramingSearch::calculateMaximumRegionMin(480, 640, 1.0f), 0.75f);
  EXPECT_FLOAT_EQ(FramingSearch::calculateMaximumRegionMin(400, 400, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(FramingSearch::calculateMaximumRegionMin(400, 400, 2.0f), 0.5f);

  const struct {
    int W, H;
    float aspect;
    _CAResult in, want;
  } cases[] = {
      {400, 400, 1.0f, {0.25f, 0.4f, 0.5f, 0.25f}, {0.25f, 0.275f, 0.5f, 0.5f}},
      {400, 400, 1.0f, {0.25f, 0.9f, 0.5f, 0.25f}, {0.3875f, 0.775f, 0.225f, 0.225f}},  // clamped, then narrowed
      {400, 400, 1.0f, {0.2f, 0.2f, 0.2f, 0.6f}, {0.0f, 0.2f, 0.6f, 0.6f}},        // too tall: widened
      {800, 400, 0.5f, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    FramingSearch fs(c.W, c.H, 40, 40);
    _CAResult r = c.in;
    fs.correct(c.aspect, &r);
    EXPECT_NEAR(r.nx, c.want.nx, 1e-6);
    EXPECT_NEAR(r.ny, c.want.ny, 1e-6);
    EXPECT_NEAR(r.nw, c.want.nw, 1e-6);
    EXPECT_NEAR(r.nh, c.want.nh, 1e-6);
  }
}

}  // namespace
