#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ksm_draw.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

const ksm_PackedUchar kInk{{255, 0, 0, 0}};
const ksm_PackedUchar kFill{{128, 0, 0, 0}};

using Points = std::set<std::pair<int, int>>;

// The pixels of a grey image that hold value v.
Points PixelsOf(const _ksm_Image* image, uint8_t v) {
  Points out;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      if (KsiuGetPixel(image, x, y).c[0] == v) out.insert({x, y});
  return out;
}

// Parses a picture drawn in text: '#' ink, '+' fill, '.' nothing.
std::string Picture(const _ksm_Image* image) {
  std::string s;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const int v = KsiuGetPixel(image, x, y).c[0];
      s += v == 255 ? '#' : v == 128 ? '+' : '.';
    }
    s += '\n';
  }
  return s;
}

class Canvas : public ::testing::Test {
 protected:
  void SetUp() override { image_ = KsiuCreate(12, 10, KSM_ORDER_GRAY); }
  void TearDown() override { KsiuDispose(&image_); }
  _ksm_Image* image_ = nullptr;
};

using KsiuDraw = Canvas;

TEST_F(KsiuDraw, LinesAndDots) {
  KsiuDrawLine(image_, {0, 0}, {4, 2}, kInk);
  EXPECT_EQ(PixelsOf(image_, 255), (Points{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
  KsiuClear(image_);
  KsiuDrawLine(image_, {3, 3}, {3, 3}, kInk);
  KsiuDrawDot(image_, {-1, 0}, kInk);
  KsiuDrawDot(image_, {12, 0}, kInk);
  EXPECT_EQ(PixelsOf(image_, 255), (Points{{3, 3}}));
  // A line crossing the image is clipped, never wrapped into the next row.
  KsiuClear(image_);
  KsiuDrawLine(image_, {-5, 2}, {20, 2}, kInk);
  EXPECT_EQ(PixelsOf(image_, 255).size(), 12u);
  KsiuDrawLine(nullptr, {0, 0}, {1, 1}, kInk);
  // Just past the last column or row: the bytes behind the picture stay as they were.
  std::vector<uint8_t> bytes(12 * 11, 0);
  _ksm_Image* view = KsiuCreateAttatchData(bytes.data(), 12, 10, 12, KSM_ORDER_GRAY);
  for (const ksm_Pos p : {ksm_Pos{0, 10}, ksm_Pos{12, 9}, ksm_Pos{11, 10}}) KsiuDrawDot(view, p, kInk);
  KsiuDrawCircle(view, {5, 9}, 1, kInk, false, kFill);    // its bottom point on the row below
  KsiuDrawCircle(view, {14, 10}, 2, kInk, false, kFill);  // its left point one column right
  KsiuDrawDot(view, {11, 9}, kInk);
  EXPECT_EQ(bytes[12 * 10 - 1], 255);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(bytes[12 * 10 + x], 0) << x;
  KsiuDispose(&view);
}

TEST_F(KsiuDraw, RectangleWidthsAndFill) {
  KsiuDrawRectangle(image_, {2, 2, 6, 5}, kInk, true, kFill, 1);
  EXPECT_EQ(Picture(image_),
            "............\n"
            "............\n"
            "..######....\n"
            "..#++++#....\n"
            "..#++++#....\n"
            "..#++++#....\n"
            "..######....\n"
            "............\n"
            "............\n"
            "............\n");
  KsiuClear(image_);
  KsiuDrawRectangle(image_, {3, 3, 6, 5}, kInk, false, kFill, 3);  // one inside, one outside
  EXPECT_EQ(Picture(image_),
            "............\n"
            "............\n"
            "..########..\n"
            "..########..\n"
            "..########..\n"
            "..###..###..\n"
            "..########..\n"
            "..########..\n"
            "..########..\n"
            "............\n");
  KsiuClear(image_);
  KsiuDrawRectangle(image_, {3, 3, 6, 5}, kInk, false, kFill, 2);  // the extra line inside
  EXPECT_EQ(Picture(image_),
            "............\n"
            "............\n"
            "............\n"
            "...######...\n"
            "...######...\n"
            "...##..##...\n"
            "...######...\n"
            "...######...\n"
            "............\n"
            "............\n");
  KsiuClear(image_);
  KsiuDrawRectangle(image_, {1, 1, 4, 2}, kInk, true, kFill, 2);  // height 2: no fill rows
  EXPECT_TRUE(PixelsOf(image_, 128).empty());
  EXPECT_EQ(PixelsOf(image_, 255).size(), 8u);
  // A huge rectangle only touches the image where it crosses it.
  KsiuClear(image_);
  KsiuDrawRectangle(image_, {-2000000000, -5, 2100000000, 2000000000}, kInk, true, kFill, 1);
  // Its outline lies wholly outside; its fill covers every pixel.
  EXPECT_TRUE(PixelsOf(image_, 255).empty());
  EXPECT_EQ(PixelsOf(image_, 128).size(), 120u);
  KsiuClear(image_);
  KsiuDrawLine(image_, {-2147483647 - 1, -2147483647 - 1}, {2147483647, 2147483647}, kInk);
  EXPECT_EQ(PixelsOf(image_, 255), (Points{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
                                           {9, 9}}));
  // Slope one half from far outside: the same rounding as a short line through the
  // origin, so the steps are carried exactly across four billion columns.
  KsiuClear(image_);
  KsiuDrawLine(image_, {-2147483647 - 1, -1073741824}, {2147483646, 1073741823}, kInk);
  Points half;
  for (int x = 0; x < 12; ++x) half.insert({x, (x + 1) / 2});
  EXPECT_EQ(PixelsOf(image_, 255), half);
}

TEST_F(KsiuDraw, CirclesAndEllipses) {
  KsiuDrawCircle(image_, {5, 5}, 0, kInk, false, kFill);
  EXPECT_EQ(PixelsOf(image_, 255), (Points{{5, 5}}));
  KsiuClear(image_);
  KsiuDrawCircle(image_, {5, 5}, 1, kInk, false, kFill);  // d reaches 0 at y = 1: x stays 1
  EXPECT_EQ(PixelsOf(image_, 255), (Points{{4, 4}, {5, 4}, {6, 4}, {4, 5}, {6, 5}, {4, 6}, {5, 6}, {6, 6}}));
  KsiuClear(image_);
  KsiuDrawCircle(image_, {5, 5}, -1, kInk, true, kFill);
  EXPECT_TRUE(PixelsOf(image_, 255).empty());
  KsiuDrawCircle(image_, {5, 4}, 3, kInk, true, kFill);
  EXPECT_EQ(Picture(image_),
            "............\n"
            "....###.....\n"
            "...#+++#....\n"
            "..#+++++#...\n"
            "..#+++++#...\n"
            "..#+++++#...\n"
            "...#+++#....\n"
            "....###.....\n"
            "............\n"
            "............\n");

  _ksm_Image* big = KsiuCreate(40, 40, KSM_ORDER_GRAY);
  KsiuDrawEllipse(big, {20, 20}, 5, 5, kInk, false, kFill);
  Points quadrant;
  for (const auto& p : PixelsOf(big, 255))
    if (p.first >= 20 && p.second >= 20) quadrant.insert({p.first - 20, p.second - 20});
  EXPECT_EQ(quadrant, (Points{{5, 0}, {5, 1}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {1, 5}}));
  EXPECT_EQ(KsiuGetPixel(big, 20, 25).c[0], 0);
  KsiuClear(big);
  KsiuDrawEllipse(big, {20, 20}, 3, 8, kInk, false, kFill);
  int topRow = 99;
  for (const auto& p : PixelsOf(big, 255)) topRow = std::min(topRow, p.second);
  EXPECT_EQ(topRow, 13);  // the walk ends at (1, 7)
  KsiuClear(big);
  KsiuDrawEllipse(big, {0, 0}, 5, 5, kInk, false, kFill);  // a centre on the first column and row is drawn
  EXPECT_EQ(PixelsOf(big, 255), quadrant);
  KsiuClear(big);
  KsiuDrawEllipse(big, {-1, 20}, 3, 3, kInk, true, kFill);
  KsiuDrawEllipse(big, {20, -1}, 3, 3, kInk, true, kFill);
  KsiuDrawEllipse(big, {20, 20}, 0, 3, kInk, true, kFill);
  // Radii whose decision terms overflow 32 bits draw nothing rather than garbage.
  KsiuDrawEllipse(big, {20, 20}, 100000, 100000, kInk, true, kFill);
  EXPECT_TRUE(PixelsOf(big, 255).empty());
  // Large but accepted radii are computed in 64 bits: the visible arc is the outline.
  KsiuDrawEllipse(big, {20, 20000}, 30000, 19990, kInk, false, kFill);
  EXPECT_FALSE(PixelsOf(big, 255).empty());
  for (const auto& p : PixelsOf(big, 255)) EXPECT_LE(p.second, 12);
  KsiuDispose(&big);
}

TEST_F(KsiuDraw, Triangles) {
  KsiuDrawTriangle(image_, {1, 3}, {8, 3}, {4, 3}, kInk, false, kFill);  // one row: a span even unfilled
  EXPECT_EQ(PixelsOf(image_, 255).size(), 8u);
  KsiuClear(image_);
  KsiuDrawTriangle(image_, {2, 9}, {2, -4}, {2, 1}, kInk, true, kFill);  // one column, clipped
  EXPECT_EQ(PixelsOf(image_, 255).size(), 10u);
  KsiuClear(image_);
  KsiuDrawTriangle(image_, {0, 0}, {4, 4}, {8, 8}, kInk, true, kFill);  // collinear: the line A-C only
  EXPECT_EQ(PixelsOf(image_, 255).size(), 9u);
  EXPECT_TRUE(PixelsOf(image_, 128).empty());
  KsiuClear(image_);
  KsiuDrawTriangle(image_, {1, 1}, {9, 1}, {1, 8}, kInk, true, kFill);
  // Every fill pixel lies strictly inside the outline; every inner pixel is filled or ink.
  for (const auto& p : PixelsOf(image_, 128)) {
    EXPECT_GT(p.first, 1);
    EXPECT_GT(p.second, 1);
    EXPECT_LT(p.first + p.second * 8.0 / 7.0, 9 + 1 + 1e-9);
  }
  EXPECT_TRUE(PixelsOf(image_, 0).count({2, 2}) == 0);
  EXPECT_FALSE(PixelsOf(image_, 128).empty());
  // Each row's span runs from the left edge's x + 1 to the right edge's x: the short
  // edges (A-B, B-C) on the left when B lies left of A-C, else on the right.
  KsiuClear(image_);
  KsiuDrawTriangle(image_, {8, 8}, {3, 1}, {0, 6}, kInk, true, kFill);  // B = (0, 6) left of A-C
  EXPECT_EQ(Picture(image_),
            "............\n"
            "...#........\n"
            "..#+#.......\n"
            "..#+#.......\n"
            ".#+++#......\n"
            ".#++++#.....\n"
            "##+++++#....\n"
            "..####+#....\n"
            "......###...\n"
            "............\n");
  KsiuClear(image_);
  KsiuDrawTriangle(image_, {0, 1}, {3, 9}, {6, 2}, kInk, true, kFill);  // B = (6, 2) right of A-C
  EXPECT_EQ(Picture(image_),
            "............\n"
            "###.........\n"
            "#++####.....\n"
            ".#++++#.....\n"
            ".#+++#......\n"
            ".#+++#......\n"
            "..#+#.......\n"
            "..#+#.......\n"
            "...#........\n"
            "...#........\n");
}

// A, B, C as the comparisons order them, ties decided by >=.
void OrderByRow(const ksm_Pos& p0, const ksm_Pos& p1, const ksm_Pos& p2, ksm_Pos* o) {
  if (p0.y >= p1.y) {
    if (p0.y < p2.y) {
      o[0] = p1, o[1] = p0, o[2] = p2;
    } else {
      o[2] = p0;
      if (p1.y >= p2.y) o[0] = p2, o[1] = p1; else o[0] = p1, o[1] = p2;
    }
  } else {
    if (p1.y < p2.y) {
      o[0] = p0, o[1] = p1, o[2] = p2;
    } else {
      o[2] = p1;
      if (p0.y >= p2.y) o[0] = p2, o[1] = p0; else o[0] = p0, o[1] = p2;
    }
  }
}

TEST_F(KsiuDraw, TriangleSidesRunInTheOrderOfTheirCorners) {
  // Lines are not symmetric (a half step rounds up in the direction of travel), so the
  // corners' order shows in the outline: A-B, B-C, C-A. Equal rows, every argument order.
  const ksm_Pos triples[][3] = {{{0, 0}, {4, 0}, {2, 1}},  // A and B share the top row
                                {{0, 3}, {4, 3}, {2, 2}},  // B and C share the bottom row
                                {{1, 1}, {7, 4}, {3, 4}},
                                {{2, 1}, {8, 1}, {4, 4}}};
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& t : triples) {
    for (const auto& k : orders) {
      const ksm_Pos p0 = t[k[0]], p1 = t[k[1]], p2 = t[k[2]];
      ksm_Pos o[3];
      OrderByRow(p0, p1, p2, o);
      KsiuClear(image_);
      KsiuDrawLine(image_, o[0], o[1], kInk);
      KsiuDrawLine(image_, o[1], o[2], kInk);
      KsiuDrawLine(image_, o[2], o[0], kInk);
      const Points expected = PixelsOf(image_, 255);
      KsiuClear(image_);
      KsiuDrawTriangle(image_, p0, p1, p2, kInk, false, kFill);
      EXPECT_EQ(PixelsOf(image_, 255), expected) << p0.x << "," << p0.y << " " << p1.x << "," << p1.y << " " << p2.x
                                                 << "," << p2.y;
    }
  }
}

TEST_F(KsiuDraw, TextPlacementAndGlyphs) {
  _ksm_Image* page = KsiuCreate(40, 20, KSM_ORDER_GRAY);
  KsiuDrawString(page, {20, 10}, static_cast<_ksm_Alignment>(KSM_ALIGN_HCENTER | KSM_ALIGN_VCENTER), "HIT", kInk);
  // 3 characters are 17 pixels wide: the text starts 8 left and 4 above the point.
  int minX = 99, minY = 99, maxX = -1;
  for (const auto& p : PixelsOf(page, 255)) {
    minX = std::min(minX, p.first);
    minY = std::min(minY, p.second);
    maxX = std::max(maxX, p.first);
  }
  Points expected;
  const char* text = "HIT";
  for (int i = 0; i < 3; ++i) {
    const uint8_t* g = KsiuGlyph5x8(text[i]);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 5; ++c)
        if (g[r * 5 + c]) expected.insert({12 + 6 * i + c, 6 + r});
  }
  EXPECT_EQ(PixelsOf(page, 255), expected);
  // Right and bottom: the text ends one column left of the point and starts 8 rows above.
  KsiuClear(page);
  KsiuDrawString(page, {30, 15}, static_cast<_ksm_Alignment>(KSM_ALIGN_RIGHT | KSM_ALIGN_BOTTOM), "HIT", kInk);
  Points shifted;
  for (const auto& p : expected) shifted.insert({p.first + 1, p.second + 1});
  EXPECT_EQ(PixelsOf(page, 255), shifted);
  // A box may touch the top-left corner; one that reaches the last row is not drawn.
  KsiuClear(page);
  KsiuDrawString(page, {0, 0}, KSM_ALIGN_TOP_LEFT, "H", kInk);
  Points h;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 5; ++c)
      if (KsiuGlyph5x8('H')[r * 5 + c]) h.insert({c, r});
  EXPECT_EQ(PixelsOf(page, 255), h);
  KsiuClear(page);
  KsiuDrawString(page, {34, 12}, KSM_ALIGN_TOP_LEFT, "A", kInk);
  EXPECT_TRUE(PixelsOf(page, 255).empty());
  KsiuClear(page);
  KsiuDrawString(page, {40, 20}, static_cast<_ksm_Alignment>(KSM_ALIGN_RIGHT | KSM_ALIGN_BOTTOM), "A", kInk);
  EXPECT_TRUE(PixelsOf(page, 255).empty());  // the box reaches the last column: not drawn
  KsiuDrawString(page, {34, 11}, KSM_ALIGN_TOP_LEFT, "A", kInk);
  EXPECT_FALSE(PixelsOf(page, 255).empty());
  KsiuClear(page);
  KsiuDrawString(page, {35, 11}, KSM_ALIGN_TOP_LEFT, "A", kInk);  // rows fit, the last column is reached
  EXPECT_TRUE(PixelsOf(page, 255).empty());
  KsiuClear(page);
  KsiuDrawString(page, {0, 0}, KSM_ALIGN_TOP_LEFT, "\x7f\x01 ", kInk);  // outside 32..126 and blank
  KsiuDrawString(page, {0, 0}, KSM_ALIGN_TOP_LEFT, nullptr, kInk);
  EXPECT_TRUE(PixelsOf(page, 255).empty());
  // Every printable glyph has ink except the blank, and stays inside its 5x8 box.
  for (int c = 33; c <= 126; ++c) {
    int ink = 0;
    for (int i = 0; i < 40; ++i) ink += KsiuGlyph5x8(c)[i];
    EXPECT_GT(ink, 0) << c;
  }
  EXPECT_EQ(KsiuGlyph5x8(31), nullptr);
  EXPECT_EQ(KsiuGlyph5x8(127), nullptr);
  KsiuDispose(&page);
}

TEST_F(KsiuDraw, FillRegion) {
  // A white square in black, with a diagonal gap at its corner that must not leak.
  _ksm_Image* image = KsiuCreate(8, 8, KSM_ORDER_RGB, {{0, 0, 0, 0}});
  for (int y = 2; y <= 5; ++y)
    for (int x = 2; x <= 5; ++x) KsiuSetPixel(image, x, y, {{255, 255, 255, 0}});
  KsiuSetPixel(image, 6, 6, {{255, 255, 255, 0}});
  KsiuSetPixel(image, 4, 4, {{255, 255, 254, 0}});  // differs in one byte: not part of the region
  KsiuFillRegion(image, {3, 3}, {{10, 20, 30, 99}});
  int filled = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const ksm_PackedUchar p = KsiuGetPixel(image, x, y);
      if (p.c[0] == 10) {
        ++filled;
        EXPECT_TRUE(x >= 2 && x <= 5 && y >= 2 && y <= 5);
        EXPECT_EQ(p.c[3], 0);
      }
    }
  EXPECT_EQ(filled, 15);
  EXPECT_EQ(KsiuGetPixel(image, 6, 6).c[0], 255);
  KsiuFillRegion(image, {3, 3}, {{10, 20, 30, 0}});  // seed already has the fill colour
  KsiuFillRegion(image, {-1, 3}, {{1, 1, 1, 0}});
  KsiuFillRegion(image, {8, 0}, {{1, 1, 1, 0}});
  EXPECT_EQ(KsiuGetPixel(image, 0, 0).c[0], 0);
  // The black surround from a seed on the top row: spans widen to the first and the
  // last column; the white square, its corner pixel and (6, 6) keep their colours.
  KsiuFillRegion(image, {3, 0}, {{5, 5, 5, 0}});
  int surround = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) surround += KsiuGetPixel(image, x, y).c[0] == 5;
  EXPECT_EQ(surround, 64 - 16 - 1);
  EXPECT_EQ(KsiuGetPixel(image, 0, 0).c[0], 5);
  EXPECT_EQ(KsiuGetPixel(image, 0, 7).c[0], 5);
  EXPECT_EQ(KsiuGetPixel(image, 7, 7).c[0], 5);
  // Spans that cannot be queued are dropped; the fill ends and nothing leaks.
  {
    platform::ScopedAllocationFailure fail(1);
    KsiuFillRegion(image, {0, 0}, {{1, 1, 1, 0}});
  }
  EXPECT_EQ(KsiuGetPixel(image, 4, 4).c[2], 254);
  KsiuDispose(&image);
}

}  // namespace
