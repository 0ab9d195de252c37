#include "calib/map_segment_index.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

struct Map {
  int w, h;
  std::vector<unsigned char> px;
  Map(int w_, int h_, unsigned char v = 0) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, v) {}
  unsigned char& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
};

// Mode 1 with fixed thresholds, no local refinement, MaxValue order.
ParamMem Plain(float low, float high, int adjacency = 8, int minArea = 0) {
  ParamMem p;
  p.SalRectThreshMode = 1;
  p.SalRectThreshLow = low;
  p.SalRectThreshHigh = high;
  p.SalRectLocalThreshFlag = 0;
  p.SalRectAdjacentMode = adjacency;
  p.SalRectMinArea = minArea;
  return p;
}

std::vector<tagVA_RECT> Rects(CMapSegmentIndex& s) {
  tagVA_RECT* r = nullptr;
  int n = -1;
  s.GetSegmentIndex(&r, &n);
  if (n < 1) {
    EXPECT_EQ(r, nullptr);
    return {};
  }
  return std::vector<tagVA_RECT>(r, r + n);
}

TEST(SegmentByteThreshold, RoundsUpAndStaysInsideAByte) {
  const struct {
    float t;
    int byte;
  } cases[] = {{0.0f, 0},  {0.32f, 82},  {0.48f, 123},       {0.4f, 102}, {1.0f, 255},
               {-0.5f, 0}, {1.0000001f, 255}, {3.0f, 255}, {NAN, 0},    {0.0039215f, 1}};
  for (const auto& c : cases) EXPECT_EQ(SegmentByteThreshold(c.t), c.byte) << c.t;
  // Tenths summed in float pass 1.0 at the last step (the mode-0 sweep): still 255.
  float t = 0.0f;
  for (int i = 0; i < 10; ++i) t += 0.1f;
  EXPECT_GT(t, 1.0f);
  EXPECT_EQ(SegmentByteThreshold(t), 255);
}

TEST(CMapSegmentIndex, ZeroMapInHistogramModeFormsOneRegionWithoutRectangle) {
  ParamMem p;  // mode 2, HistTop 0.12, HistTopBin 18
  CMapSegmentIndex s;
  ASSERT_EQ(s.Initialize(4, 3, 4, &p), 0);
  Map m(4, 3);
  ASSERT_EQ(s.Indexing(m.px.data(), 4, 3, 4), 0);
  EXPECT_EQ(s.histogram[0], 0);
  EXPECT_EQ(s.histogram[1], 12);
  EXPECT_EQ(s.threshold1, 0);
  EXPECT_EQ(s.threshold2, 248);
  EXPECT_EQ(s.labeling->labelCount, 1);
  EXPECT_TRUE(Rects(s).empty());
}

TEST(CMapSegmentIndex, HistogramBinsAndAutomaticThresholds) {
  ParamMem p;
  p.SalRectThreshMode = 3;
  p.SalRectHistTop = 0.25f;
  p.SalRectHistTop2 = 0.1f;
  CMapSegmentIndex s;
  ASSERT_EQ(s.Initialize(10, 10, 10, &p), 0);
  Map m(10, 10);
  for (int i = 0; i < 100; ++i) m.px[i] = static_cast<unsigned char>(i < 10 ? 255 : (i < 30 ? 200 : 1));
  ASSERT_EQ(s.Indexing(m.px.data(), 10, 10, 10), 0);
  // 255 and 1 fall in bins 99 and 0 (entries 100 and 1); 200 in bin 78 (entry 79).
  EXPECT_EQ(s.histogram[100], 10);
  EXPECT_EQ(s.histogram[79], 20);
  EXPECT_EQ(s.histogram[1], 70);
  // 25 pixels: reached at k = 21 (the 22 highest bins) -> ceil(0.76 * 255) = 194.
  EXPECT_EQ(s.threshold1, 194);
  // 10 pixels: reached at k = 0 -> ceil(0.97 * 255) = 248.
  EXPECT_EQ(s.threshold2, 248);
  const auto r = Rects(s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].x, 0);
  EXPECT_EQ(r[0].y, 0);
  EXPECT_EQ(r[0].width, 10);
  EXPECT_EQ(r[0].height, 3);
  // 25.5 pixels wanted counts as 25: the 25 brightest pixels reach it at k = 0.
  for (int i = 0; i < 100; ++i) m.px[i] = static_cast<unsigned char>(i < 25 ? 255 : 1);
  p.SalRectHistTop = 0.255f;
  ASSERT_EQ(s.Indexing(m.px.data(), 10, 10, 10), 0);
  EXPECT_EQ(s.threshold1, 248);
  // A share no bin reaches (more than every pixel) gives 248.
  p.SalRectHistTop2 = 2.0f;
  ASSERT_EQ(s.Indexing(m.px.data(), 10, 10, 10), 0);
  EXPECT_EQ(s.threshold2, 248);
}

TEST(CMapLabeling, AdjacencyUShapeAndBackground) {
  ParamMem p = Plain(0.5f, 0.5f);
  // Two pixels touching at a corner.
  Map corner(3, 3);
  corner.at(0, 0) = corner.at(1, 1) = 255;
  for (int adjacency : {4, 8, 0}) {  // any value but 8 means 4-adjacency
    p.SalRectAdjacentMode = adjacency;
    CMapLabeling l;
    ASSERT_EQ(l.Initialize(3, 3, 3, &p), 0);
    ASSERT_EQ(l.Labeling(corner.px.data(), 128, 3, 3, 3), 0);
    EXPECT_EQ(l.labelCount, adjacency == 8 ? 1 : 2);
    EXPECT_EQ(l.labels[4], adjacency == 8 ? 0 : 1);
    EXPECT_EQ(l.labels[1], -1);
  }
  // The last column has no up-right neighbour (the next buffer pixel starts the row).
  Map ends(3, 2);
  ends.at(0, 1) = ends.at(2, 1) = 255;
  {
    p.SalRectAdjacentMode = 8;
    CMapLabeling l;
    ASSERT_EQ(l.Initialize(3, 2, 3, &p), 0);
    ASSERT_EQ(l.Labeling(ends.px.data(), 128, 3, 2, 3), 0);
    EXPECT_EQ(l.labelCount, 2);
    EXPECT_EQ(l.labels[5], 1);
  }
  // A U whose arms get labels 0 and 1 until the bottom row joins them.
  Map u(5, 3);
  for (int y = 0; y < 3; ++y) u.at(0, y) = u.at(4, y) = 255;
  for (int x = 0; x < 5; ++x) u.at(x, 2) = 255;
  CMapLabeling l;
  p.SalRectAdjacentMode = 4;
  ASSERT_EQ(l.Initialize(5, 3, 5, &p), 0);
  ASSERT_EQ(l.Labeling(u.px.data(), 128, 5, 3, 5), 0);
  EXPECT_EQ(l.labelCount, 2);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(l.labels[i], u.px[i] ? 0 : -1) << i;

  CMapSegmentIndex s;
  ASSERT_EQ(s.Initialize(5, 3, 5, &p), 0);
  ASSERT_EQ(s.Indexing(u.px.data(), 5, 3, 5), 0);
  EXPECT_EQ(Rects(s).size(), 1u);  // label 1 has no pixels left
}

TEST(CMapSegmentIndex, MinimumAreaCountsPixelsAtTheHighThreshold) {
  for (int strong : {2, 3}) {
    ParamMem p = Plain(0.39f, 0.78f, 8, 2);  // bytes 100 and 199
    CMapSegmentIndex s;
    ASSERT_EQ(s.Initialize(6, 1, 6, &p), 0);
    Map m(6, 1, 150);
    for (int i = 0; i < strong; ++i) m.px[i] = 220;
    ASSERT_EQ(s.Indexing(m.px.data(), 6, 1, 6), 0);
    EXPECT_EQ(Rects(s).size(), strong == 3 ? 1u : 0u) << strong;
  }
}

TEST(CMapSegmentIndex, AtMost256RectanglesWithTheLargestKeys) {
  ParamMem p = Plain(0.01f, 0.01f, 4);
  const int w = 40, h = 30;  // 20 x 15 = 300 isolated pixels
  CMapSegmentIndex s;
  ASSERT_EQ(s.Initialize(w, h, w, &p), 0);
  Map m(w, h);
  int k = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) m.at(x, y) = static_cast<unsigned char>(10 + (k++ * 7) % 240);
  ASSERT_EQ(s.Indexing(m.px.data(), w, h, w), 0);
  const auto r = Rects(s);
  ASSERT_EQ(r.size(), 256u);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i - 1].val, r[i].val);
  // The 44 dropped values are the smallest ones.
  std::vector<int> values;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) values.push_back(m.at(x, y));
  std::sort(values.begin(), values.end());
  EXPECT_EQ(r.back().val, values[300 - 256]);
}

TEST(CMapSegmentIndex, SortKeysUseTrueSizesAndSums) {
  // A 20 x 20 block of 200 (sum 80000) beside a brighter 3 x 3 block of 250 with one
  // pixel of 150 (its minimum is below the large block's).
  Map m(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) m.at(x, y) = 200;
  for (int y = 0; y < 3; ++y)
    for (int x = 25; x < 28; ++x) m.at(x, y) = 250;
  m.at(26, 1) = 150;
  const struct {
    int mode;
    int firstX;
    int firstVal;
  } cases[] = {{0, 25, 250}, {1, 25, 2150 / 9}, {2, 0, 80000}, {3, 0, 400}};
  for (const auto& c : cases) {
    ParamMem p = Plain(0.5f, 0.5f);
    p.SalRectSortMode = c.mode;
    CMapSegmentIndex s;
    ASSERT_EQ(s.Initialize(30, 20, 30, &p), 0);
    ASSERT_EQ(s.Indexing(m.px.data(), 30, 20, 30), 0);
    const auto r = Rects(s);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x, c.firstX) << c.mode;
    EXPECT_EQ(r[0].val, c.firstVal) << c.mode;
    const tagSIProperty& big = s.properties[0].MinXPos == 0 ? s.properties[0] : s.properties[1];
    EXPECT_EQ(big.Size, 400u);
    EXPECT_EQ(big.SumOfValue, 80000u);
  }
}

TEST(CMapSegmentIndex, PositionFilterLocalRefinementAndBlockFilter) {
  // Two bright peaks joined by a mid-level bridge.
  Map m(12, 3, 0);
  for (int x = 0; x < 12; ++x) m.at(x, 1) = 120;
  m.at(1, 1) = m.at(2, 1) = 250;
  m.at(9, 1) = m.at(10, 1) = 240;
  {
    ParamMem p = Plain(0.39f, 0.9f);  // bytes 100 and 230
    CMapSegmentIndex s;
    ASSERT_EQ(s.Initialize(12, 3, 12, &p), 0);
    ASSERT_EQ(s.Indexing(m.px.data(), 12, 3, 12), 0);
    ASSERT_EQ(Rects(s).size(), 1u);
    EXPECT_EQ(Rects(s)[0].width, 12);
    // The local threshold (region max 250 > ceil(0.4 * 255)) is ceil(0.8 * 255) = 204:
    // the bridge drops out and the peaks become two rectangles.
    p.SalRectLocalThreshFlag = 1;
    p.SalRectLocalMaxThresh = 0.4f;
    p.SalRectLocalThreshHigh = 0.8f;
    ASSERT_EQ(s.Indexing(m.px.data(), 12, 3, 12), 0);
    const auto r = Rects(s);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x, 1);
    EXPECT_EQ(r[0].width, 2);
    EXPECT_EQ(r[1].x, 9);
    // Position filter: only a region whose box holds the point survives.
    p.SalRectLocalThreshFlag = 0;
    p.SalRectPosSpecifyFlag = 1;
    p.SalRectXPos = 11;
    p.SalRectYPos = 0;
    ASSERT_EQ(s.Indexing(m.px.data(), 12, 3, 12), 0);
    EXPECT_TRUE(Rects(s).empty());
    p.SalRectYPos = 1;
    ASSERT_EQ(s.Indexing(m.px.data(), 12, 3, 12), 0);
    EXPECT_EQ(Rects(s).size(), 1u);
  }
  {
    // 2 x 2 blocks: block means decide; the last column of blocks is 1 wide.
    ParamMem p = Plain(0.39f, 0.39f);
    p.SalRectAvgFilterStep = 2;
    CMapLabeling l;
    ASSERT_EQ(l.Initialize(5, 2, 5, &p), 0);
    Map b(5, 2);
    b.at(0, 0) = 255;  // block mean 63: background
    b.at(2, 0) = b.at(3, 0) = 255;  // block mean 127: foreground
    b.at(4, 1) = 200;  // 1 x 2 block mean 100: foreground, joined to the previous block
    ASSERT_EQ(l.Labeling(b.px.data(), 100, 5, 2, 5), 0);
    const int expected[10] = {-1, -1, 0, 0, 0, -1, -1, 0, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(l.labels[i], expected[i]) << i;
    EXPECT_EQ(l.Labeling(b.px.data(), 100, 1, 2, 5), kSegmentBadLabeling);  // narrower than a block
  }
}

// Values equal to a threshold reach it, a position on a box edge is inside, and
// the first histogram bin count that matches wins.
TEST(CMapSegmentIndex, ThresholdAndPositionEdges) {
  // Three pixels at exactly the high threshold (0.5: byte 128), more than MinArea 2.
  ParamMem p = Plain(0.5f, 0.5f, 8, 2);
  p.SalRectPosSpecifyFlag = 1;
  p.SalRectXPos = 2;
  p.SalRectYPos = 0;
  Map m(6, 1);
  m.at(2, 0) = m.at(3, 0) = m.at(4, 0) = 128;
  CMapSegmentIndex s;
  ASSERT_EQ(s.Initialize(6, 1, 6, &p), 0);
  ASSERT_EQ(s.Indexing(m.px.data(), 6, 1, 6), 0);
  EXPECT_EQ(Rects(s).size(), 1u);
  p.SalRectXPos = 4;
  ASSERT_EQ(s.Indexing(m.px.data(), 6, 1, 6), 0);
  EXPECT_EQ(Rects(s).size(), 1u);

  // A region whose maximum equals the local maximum threshold (0.4: 102) is split
  // with the high local threshold (0.33: 85), not the low one (0.08: 21).
  ParamMem q = Plain(0.1f, 0.1f);
  q.SalRectLocalThreshFlag = 1;
  Map ridge(5, 1);
  ridge.at(1, 0) = ridge.at(3, 0) = 102;
  ridge.at(2, 0) = 50;
  CMapSegmentIndex local;
  ASSERT_EQ(local.Initialize(5, 1, 5, &q), 0);
  ASSERT_EQ(local.Indexing(ridge.px.data(), 5, 1, 5), 0);
  EXPECT_EQ(Rects(local).size(), 2u);

  // Mode 2: the bin count 1 holds from k = 0 to 98; k = 0 gives 248.
  ParamMem h;
  h.SalRectHistTopBin = 1;
  Map two(10, 1, 1);
  two.at(0, 0) = 255;
  CMapSegmentIndex hist;
  ASSERT_EQ(hist.Initialize(10, 1, 10, &h), 0);
  ASSERT_EQ(hist.Indexing(two.px.data(), 10, 1, 10), 0);
  EXPECT_EQ(hist.threshold2, 248);
}

TEST(CMapSegmentIndex, ErrorsAndAllocationFailures) {
  ParamMem p = Plain(0.3f, 0.5f);
  CMapSegmentIndex s;
  EXPECT_EQ(s.Initialize(4, 4, 4, nullptr), kSegmentBadInit);
  EXPECT_EQ(s.Initialize(5, 4, 4, &p), kSegmentBadInit);
  Map m(5, 5);
  EXPECT_EQ(s.Indexing(m.px.data(), 4, 4, 4), kSegmentBadIndexing);  // not initialised
  EXPECT_EQ(s.Indexing(0.5f, m.px.data(), 4, 4, 4), kSegmentBadIndexing);
  ASSERT_EQ(s.Initialize(4, 4, 4, &p), 0);
  EXPECT_EQ(s.Indexing(m.px.data(), 5, 4, 5), kSegmentBadIndexing);
  EXPECT_EQ(s.Indexing(m.px.data(), 4, 5, 4), kSegmentBadIndexing);
  EXPECT_EQ(s.Indexing(m.px.data(), 4, 4, 3), kSegmentBadIndexing);
  EXPECT_EQ(s.Indexing(m.px.data(), 4, 4, 4), 0);
  for (long nth = 0; nth < 8; ++nth) {
    CMapSegmentIndex t;
    platform::ScopedAllocationFailure fail(nth);
    const int code = t.Initialize(4, 4, 4, &p);
    if (fail.Triggered()) {
      EXPECT_EQ(code, kSegmentBadInit) << nth;
      EXPECT_EQ(t.param, nullptr);
    }
  }
}

}  // namespace
