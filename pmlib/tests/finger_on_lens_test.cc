#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ksm_image.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"
#include "pmlib/fervl.h"
#include "pmlib/finger_on_lens.h"

namespace {

using FOL::Finger;
using FOL::RegionInfo;

// A label table from rows of characters: '.' background, digits labels.
struct Labels {
  int width = 0, height = 0, count = 0;
  ksmvector<int> table;
  explicit Labels(const std::vector<std::string>& rows) {
    height = static_cast<int>(rows.size());
    width = static_cast<int>(rows[0].size());
    table.Resize(static_cast<uint32_t>(width * height), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
        const int label = c == '.' ? 0 : c - '0';
        table[static_cast<uint32_t>(y * width + x)] = label;
        if (label > count) count = label;
      }
  }
};

// A w x h label table holding one filled rectangle of label 1.
Labels Block(int w, int h, int x0, int y0, int x1, int y1) {
  std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '1';
  return Labels(rows);
}

TEST(FingerOnLens, RegionRules) {
  struct Case {
    const char* name;
    Labels labels;
    bool kept;
  } cases[] = {
      {"49 pixels at the left edge", Block(40, 30, 0, 10, 6, 16), false},   // 7 x 7
      {"50 pixels at the left edge", Block(40, 30, 0, 10, 4, 19), true},    // 5 x 10
      {"more than 70 % of the image", Block(40, 30, 0, 0, 39, 21), false},  // touches three edges
      {"70 % exactly", Block(40, 30, 0, 0, 39, 20), true},                  // 840 = (int)(1200 x 0.7)
      {"wholly inside", Block(40, 30, 5, 5, 20, 20), false},
      {"band from left to right", Block(40, 30, 0, 10, 39, 15), false},
      {"band from top to bottom", Block(40, 30, 10, 0, 15, 29), false},
      {"touching all four edges", Block(40, 30, 0, 0, 39, 29), false},
      {"corner region", Block(40, 30, 30, 20, 39, 29), true},
      // 105 pixels need (int)(sqrt(105) x 0.7071) = 7 edge pixels: a comb that
      // touches the top edge with only 6 of them is dropped, one with 7 is kept.
      {"too few edge pixels", Labels({
           "..1.1.1.1.1.1.......",
           "..11111111111.......",
           "..11111111111.......",
           "..11111111111.......",
           "..11111111111.......",
           "..11111111111.......",
           "..11111111111.......",
           "..11111111111.......",
           "..11111111111.......",
           "..11111111111.......",
           "....................",
       }), false},
      {"enough edge pixels", Labels({
           "..1.1.1.1.1.1.1.....",
           "..1111111111111.....",
           "..1111111111111.....",
           "..1111111111111.....",
           "..1111111111111.....",
           "..1111111111111.....",
           "..1111111111111.....",
           "..1111111111111.....",
           "..1111111111111.....",
           "....................",
           "....................",
       }), true},
  };
  for (Case& c : cases) {
    ksmvector<RegionInfo> infos;
    const int kept = FOL::UpdateLabeledTable(c.labels.table, c.labels.count, c.labels.width, c.labels.height, infos);
    EXPECT_EQ(kept, c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(infos.Size(), c.kept ? 2u : 1u) << c.name;
    EXPECT_EQ(infos[0].pixels, 0);
    int labelled = 0;
    for (int v : c.labels.table) labelled += v != 0;
    EXPECT_EQ(labelled, c.kept ? infos[1].pixels : 0) << c.name;
  }
  // Two regions are renumbered in label order; a dropped one between them vanishes.
  ksmvector<RegionInfo> infos;
  Labels wide = Block(60, 40, 0, 0, 9, 9);
  wide.table[static_cast<uint32_t>(20 * 60 + 30)] = 2;  // an interior speck
  for (int y = 30; y < 40; ++y)
    for (int x = 50; x < 60; ++x) wide.table[static_cast<uint32_t>(y * 60 + x)] = 3;
  ASSERT_EQ(FOL::UpdateLabeledTable(wide.table, 3, 60, 40, infos), 2);
  EXPECT_EQ(wide.table[0], 1);
  EXPECT_EQ(wide.table[20 * 60 + 30], 0);
  EXPECT_EQ(wide.table[39 * 60 + 59], 2);
  EXPECT_EQ(infos[2].right, 10);
  EXPECT_EQ(infos[2].bottom, 10);
}

std::string Points(const ksmvector<ksm_Pos>& v) {
  std::string s;
  for (const ksm_Pos& p : v) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

TEST(FingerOnLens, TracingAndCorners) {
  // A 3 x 3 block at the left edge of a 6 x 5 image.
  Labels block = Block(6, 5, 0, 1, 2, 3);
  RegionInfo info{9, 3, 0, 0, 0, true, 1};
  ksmvector<ksm_Pos> contour;
  ASSERT_EQ(FOL::FindContourOfRegion(block.table, 6, 5, 1, info, contour), 0);
  // The left side is taken, so the top side's corners start the walks: A goes
  // counter-clockwise from (0, 0) down to (0, 1), B clockwise from (9, 0) round to
  // (0, 3); the trace runs clockwise on the screen.
  EXPECT_EQ(Points(contour), "(0,1)(1,1)(2,1)(2,2)(2,3)(1,3)(0,3)");

  struct CornerCase {
    std::vector<ksm_Pos> outline;
    const char* appended;
  } corners[] = {
      {{{0, 5}, {4, 4}, {6, 0}}, "(9,0)(9,7)(0,7)"},  // first on the left, last on the top edge
      {{{3, 0}, {4, 4}, {0, 5}}, "(0,0)"},            // left to top passes the top-left corner
      {{{9, 3}, {4, 4}, {2, 7}}, "(0,7)(0,0)(9,0)"},
      {{{0, 2}, {4, 4}, {0, 6}}, ""},                 // both on the left edge
      {{{0, 2}, {4, 4}, {5, 5}}, ""},                 // the last is on no edge
  };
  for (const CornerCase& c : corners) {
    ksmvector<ksm_Pos> outline;
    for (const ksm_Pos& p : c.outline) outline.PushBack(p);
    ASSERT_EQ(FOL::AppendCornerPointsOnEdge(10, 8, outline), 0);
    std::string appended;
    for (uint32_t i = 3; i < outline.Size(); ++i)
      appended += "(" + std::to_string(outline[i].x) + "," + std::to_string(outline[i].y) + ")";
    EXPECT_EQ(appended, c.appended);
  }

  // The area of a clockwise (on the screen) square is positive.
  ksmvector<ksm_Pos> square;
  for (ksm_Pos p : {ksm_Pos{0, 0}, ksm_Pos{4, 0}, ksm_Pos{4, 4}, ksm_Pos{0, 4}}) square.PushBack(p);
  EXPECT_EQ(FOL::CalcSurroundedArea(square), 16.0f);
  // A traced region comes out clockwise too.
  EXPECT_GT(FOL::CalcSurroundedArea(contour), 0.0f);

  const FOL::ImageBound bound{10, 8};
  EXPECT_EQ(Points([&] {
              ksmvector<ksm_Pos> v;
              for (ksm_Pos p : {ksm_Pos{9, 0}, ksm_Pos{9, 7}, ksm_Pos{0, 7}, ksm_Pos{0, 0}, ksm_Pos{4, 0}})
                v.PushBack(bound.NextPointOnImageEdgeClockwise(p));
              for (ksm_Pos p : {ksm_Pos{0, 0}, ksm_Pos{0, 7}, ksm_Pos{9, 7}, ksm_Pos{9, 0}})
                v.PushBack(bound.NextPointOnImageEdgeCounterClockwise(p));
              return v;
            }()),
            "(9,1)(8,7)(0,6)(1,0)(5,0)(0,1)(1,7)(9,6)(8,0)");
  EXPECT_TRUE(bound.IsRectInImage({0, 0, 10, 8}));
  EXPECT_FALSE(bound.IsRectInImage({1, 0, 10, 8}));
  EXPECT_TRUE(FOL::ImageBound::IsNeighbour8({3, 3}, {3, 3}));
  EXPECT_FALSE(FOL::ImageBound::IsNeighbour8({3, 3}, {5, 3}));
}

float ZeroEnergy(const ksm_Pos&, int, int, const ksmvector<ksm_Pos>&, void*) { return 0.0f; }
float InfiniteEnergy(const ksm_Pos&, int, int, const ksmvector<ksm_Pos>&, void*) { return 3.4028235e38f; }

// Points drift right along their row, up to two pixels a pass.
float Rightwards(const ksm_Pos& p, int, int, const ksmvector<ksm_Pos>&, void*) {
  return -static_cast<float>(p.x) + 100.0f * static_cast<float>(p.y > 5 ? p.y - 5 : 5 - p.y);
}

TEST(FingerOnLens, SnakeTruncationAndMoves) {
  // A stretch that leaves and comes back to within a pixel is cut out: (j - i) x 4 >
  // 5 x distance first holds for points 1 and 4.
  ksmvector<ksm_Pos> loop;
  for (ksm_Pos p : {ksm_Pos{0, 0}, ksm_Pos{4, 0}, ksm_Pos{8, 0}, ksm_Pos{8, 4}, ksm_Pos{5, 0}, ksm_Pos{12, 0},
                    ksm_Pos{16, 0}})
    loop.PushBack(p);
  FOL::Snakes snake;
  ASSERT_EQ(snake.Initialize(20, 20, loop, ZeroEnergy, nullptr), 0);
  EXPECT_EQ(snake.truncate(4, 5.0f), 2);
  EXPECT_EQ(Points(snake.Contour()), "(0,0)(4,0)(5,0)(12,0)(16,0)");
  snake.Truncate(4, 5.0f);
  EXPECT_EQ(snake.Contour().Size(), 5u);
  // Coinciding neighbours: the first qualifying pair is adjacent, nothing is cut.
  ksmvector<ksm_Pos> twice;
  for (ksm_Pos p : {ksm_Pos{1, 1}, ksm_Pos{1, 1}, ksm_Pos{9, 9}}) twice.PushBack(p);
  snake.Initialize(20, 20, twice, ZeroEnergy, nullptr);
  EXPECT_EQ(snake.truncate(4, 5.0f), 0);
  // With every candidate at the largest energy a point stays where it is; with equal
  // energies the first candidate (dy = -2, dx = -2) wins.
  snake.Initialize(20, 20, loop, InfiniteEnergy, nullptr);
  EXPECT_EQ(snake.findBetterPoint(2).x, 8);
  EXPECT_EQ(snake.updateContour(), 0);
  snake.Initialize(20, 20, loop, ZeroEnergy, nullptr);
  const ksm_Pos moved = snake.findBetterPoint(3);
  EXPECT_EQ(moved.x, 6);
  EXPECT_EQ(moved.y, 2);
  const ksm_Pos corner = snake.findBetterPoint(0);  // candidates outside the image are skipped
  EXPECT_EQ(corner.x, 0);
  EXPECT_EQ(corner.y, 0);
  // Passes go on while more than the minimum of points move, at most the given
  // number: two moving points stop after one pass when the minimum is 2, three run
  // all ten passes, and with a minimum of 1 two points run to the right edge.
  const struct {
    int points, passes, minimum, x;
  } drifts[] = {{2, 10, 2, 2}, {3, 10, 2, 20}, {3, 9, 2, 18}, {2, 20, 1, 39}};
  for (const auto& d : drifts) {
    ksmvector<ksm_Pos> row;
    for (int i = 0; i < d.points; ++i) row.PushBack(ksm_Pos{0, 5});
    snake.Initialize(40, 10, row, Rightwards, nullptr);
    snake.UpdateContour(d.passes, d.minimum);
    EXPECT_EQ(snake.Contour()[0].x, d.x) << d.points << " points, minimum " << d.minimum;
  }
}

// A finger-coloured shape from the left edge on a busy background.
_ksm_Image* BorderFinger(int w, int h) {
  _ksm_Image* image = KsiuCreate(w, h, KSM_ORDER_RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = KsiuGetPointer(image, x, y);
      const bool finger = (x < w / 3 && std::abs(y - h / 2) < h / 5) ||
                          std::hypot(x - w / 3, y - h / 2) < h / 5;
      if (finger) {
        p[0] = 200, p[1] = 140, p[2] = 120;
      } else {
        // Noise of high texture: no likely pixels.
        const int v = ((x * 7 + y * 13) % 5) * 50;
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(250 - v), p[2] = static_cast<uint8_t>(v / 2);
      }
    }
  return image;
}

// A soft capsule entering from the left edge, shaded darker toward its rim, over a
// busy dark-green background, as a defocused finger over the lens looks.
_ksm_Image* SoftFinger(int w, int h) {
  _ksm_Image* image = KsiuCreate(w, h, KSM_ORDER_RGB);
  const float radius = 14.0f * h / 60, length = 30.0f * w / 80, soft = 4.0f;
  const float colour[3] = {150, 100, 90};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float t = std::fmin(static_cast<float>(x), length);
      const float d = std::hypot(x - t, y - h * 0.5f);
      const float a = std::fmax(0.0f, std::fmin(1.0f, (radius - d) / soft + 0.5f));
      const float shade = 0.65f + 0.35f * std::sqrt(std::fmax(0.0f, 1 - d / radius));
      const int v = ((x * 3 + y * 5) % 7) * 36;
      const float background[3] = {20.0f + v / 2, 60.0f + v / 2, 30.0f + v / 3};
      uint8_t* p = KsiuGetPointer(image, x, y);
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::lround(background[k] * (1 - a) + colour[k] * shade * a));
    }
  return image;
}

TEST(FingerOnLens, DetectorTablesAndStatistics) {
  _ksm_Image* image = BorderFinger(80, 60);
  FOL::Detector detector;
  ksmvector<ksmvector<ksm_Pos> > outlines;
  ASSERT_EQ(detector.DetectInitialRegions(image, FOL::kFingerLiklihood, outlines), 0);
  ASSERT_EQ(detector.regionCount(), 1);
  ASSERT_EQ(outlines.Size(), 1u);
  // Inside the finger: smooth, likely; texture limited to 20 in the noise.
  const uint32_t inside = 30 * 80 + 10, noise = 5 * 80 + 70;
  EXPECT_EQ(detector.textureTable()[inside], 0.0f);
  EXPECT_EQ(detector.textureTable()[noise], 20.0f);
  const float rgbt[4] = {200, 140, 120, 0};
  EXPECT_EQ(detector.fingerTable()[inside],
            FOL::CalcFingerProbability_rc4800_RGBT_r1_step20_LINEAR_REGRESSION_GK_GEN(rgbt));
  EXPECT_GE(detector.fingerTable()[inside], 0.1f);
  EXPECT_LT(detector.fingerTable()[noise], 0.1f);
  EXPECT_EQ(detector.edgeTable()[0], 0.0f);  // outermost rows and columns
  // The outline starts and ends on the left edge.
  const ksmvector<ksm_Pos>& o = outlines[0];
  EXPECT_EQ(o[0].x, 0);
  EXPECT_EQ(o[o.Size() - 1].x, 0);
  ksmvector<ksm_Pos> adjusted;
  ASSERT_EQ(detector.AdjustContour(o, adjusted), 0);
  EXPECT_GE(adjusted.Size(), 3u);
  EXPECT_EQ(adjusted[0].x, 0);  // ends stay on the border
  Finger f;
  for (const ksm_Pos& p : adjusted) f.Append(p.x / 80.0f, p.y / 60.0f);
  FOL::Detector::FingerStats stats;
  ASSERT_EQ(detector.CalcFingerStats(f, stats), 0);
  EXPECT_NEAR(stats.meanRed, 200.0f, 25.0f);
  EXPECT_LT(stats.meanTexture, 13.0f);
  EXPECT_LT(stats.colorDeviation, 80.0f);
  // An outline that covers no pixel yields no statistics (the candidate is dropped).
  Finger empty;
  EXPECT_EQ(detector.CalcFingerStats(empty, stats), KSM_RESULT_NOTHING);
  // An outline lying wholly past the right edge (x = 1 is column 80) covers no pixel:
  // dropped, where its NaN statistics would pass both finger tests.
  Finger pastTheEdge;
  pastTheEdge.Append(1.0f, 0.1f);
  pastTheEdge.Append(1.0f, 0.5f);
  pastTheEdge.Append(1.0f, 0.9f);
  EXPECT_EQ(detector.CalcFingerStats(pastTheEdge, stats), KSM_RESULT_NOTHING);
  KsiuDispose(&image);
}

// A likelihood that is (red - 100) / 100.
float RedLikelihood(const float* rgbt) { return (rgbt[0] - 100.0f) / 100.0f; }

TEST(FingerOnLens, LikelihoodLimitsAndThreshold) {
  // The likelihood is limited to -0.25 ... 0.75; pixels at 0.1 or more are likely.
  const int reds[] = {74, 75, 76, 109, 110, 111, 174, 175, 176};
  const float limited[] = {-0.25f, -0.25f, -0.24f, 0.09f, 0.1f, 0.11f, 0.74f, 0.75f, 0.75f};
  _ksm_Image* image = KsiuCreate(9, 1, KSM_ORDER_RGB);
  for (int x = 0; x < 9; ++x) KsiuGetPointer(image, x, 0)[0] = static_cast<uint8_t>(reds[x]);
  ksmvector<float> texture, finger;
  ASSERT_EQ(FOL::CalcTextureTable(image, texture), 0);
  const FOL::FingerLiklihood red{RedLikelihood, 0.1f};
  ASSERT_EQ(FOL::CalcFingerTable(image, texture, red, finger), 0);
  for (int x = 0; x < 9; ++x) EXPECT_FLOAT_EQ(finger[static_cast<uint32_t>(x)], limited[x]) << reds[x];
  KsiuDispose(&image);
  // Exactly at the threshold a pixel is likely; one step below it is not.
  ksmvector<float> table;
  for (float v : {0.1f, std::nextafter(0.1f, 0.0f), 0.1f}) table.PushBack(v);
  ksmvector<int> labels;
  int count = 0;
  ASSERT_EQ(FOL::CalcLabeledFingerTable(table, 3, 1, 0.1f, labels, count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_NE(labels[0], 0);
  EXPECT_EQ(labels[1], 0);
  EXPECT_NE(labels[2], 0);
}

TEST(FingerOnLens, AcceptanceAndConfidence) {
  auto box = [](float x0, float y0, float x1, float y1, float score) {
    Finger f;
    f.Append(x0, y0);
    f.Append(x1, y0);
    f.Append(x1, y1);
    f.Append(x0, y1);
    f.score = score;
    return f;
  };
  const Finger a = box(0.0f, 0.0f, 0.5f, 0.5f, 0.7f);
  EXPECT_EQ(FOL::CalcFingerAcceptance(a, box(0.0f, 0.0f, 0.5f, 0.5f, 0.7f)), 0);  // equal scores keep the first
  EXPECT_EQ(FOL::CalcFingerAcceptance(a, box(0.0f, 0.0f, 0.5f, 0.5f, 0.9f)), 1);
  EXPECT_EQ(FOL::CalcFingerAcceptance(a, box(0.0f, 0.0f, 0.99f, 0.99f, 0.9f)), 1);  // covers all of a
  EXPECT_EQ(FOL::CalcFingerAcceptance(a, box(0.4f, 0.4f, 0.99f, 0.99f, 0.9f)), 2);
  EXPECT_EQ(FOL::CalcFingerAcceptance(a, Finger()), 2);
  // An overlap of exactly half of either mask decides; one column less does not.
  // a covers mask columns and rows 0 ... 7 (64 pixels); b rows 0 ... 7 from column
  // x to 15.
  const Finger a8 = box(0.0f, 0.0f, 7 / 16.0f, 7 / 16.0f, 0.7f);
  EXPECT_EQ(FOL::CalcFingerAcceptance(a8, box(4 / 16.0f, 0.0f, 15 / 16.0f, 7 / 16.0f, 0.9f)), 1);  // 32 of 64
  EXPECT_EQ(FOL::CalcFingerAcceptance(a8, box(5 / 16.0f, 0.0f, 15 / 16.0f, 7 / 16.0f, 0.9f)), 2);  // 24 of 64
  EXPECT_EQ(FOL::CalcFingerAcceptance(box(4 / 16.0f, 0.0f, 15 / 16.0f, 7 / 16.0f, 0.9f), a8), 0);  // 32 of b's 64
  EXPECT_EQ(FOL::CalcFingerAcceptance(box(5 / 16.0f, 0.0f, 15 / 16.0f, 7 / 16.0f, 0.7f), a8), 2);
  EXPECT_EQ(FOL::CalcFingerAcceptance(box(0.0f, 0.0f, 0.5f, 0.5f, 0.9f), a), 0);  // the better score stays

  // Candidates are kept up to a mean texture of 13 and a colour deviation of 80.
  const struct {
    float texture, colour;
    bool kept;
  } busy[] = {
      {12.99f, 79.99f, true},  {13.0f, 80.0f, true},   {13.01f, 0.0f, false},
      {0.0f, 80.01f, false},   {std::nextafter(13.0f, 14.0f), 80.0f, false},
      {13.0f, std::nextafter(80.0f, 81.0f), false},
  };
  for (const auto& b : busy) {
    FOL::Detector::FingerStats stats{150, 100, 90, b.colour, b.texture, 1};
    EXPECT_EQ(FOL::IsFingerLike(stats), b.kept) << b.texture << ", " << b.colour;
  }

  EXPECT_FLOAT_EQ(FOL::ConfidenceFromMeanScore(2.5f * 0.167f), 0.6f);
  EXPECT_FLOAT_EQ(FOL::ConfidenceFromMeanScore(2.5f), 1.0f);
  EXPECT_EQ(FOL::ConfidenceFromMeanScore(10.0f), 1.0f);
  EXPECT_EQ(FOL::ConfidenceFromMeanScore(-1.0f), 0.0f);
  EXPECT_EQ(FOL::ConfidenceFromMeanScore(-3.4028235e38f), 0.0f);
  EXPECT_FLOAT_EQ(FOL::ConfidenceFromMeanScore(0.25f), 0.1f * 3.5928147f);
}

// The confidence from the patches at the given corners, each with its pattern.
float PatchConfidence(const _ksm_Image* image, const std::vector<ksm_Pos>& corners,
                      const std::vector<FOL::FeRVLHandler::FingerPattern>& patterns) {
  FOL::FeRVLHandler handler;
  EXPECT_EQ(handler.Initialize(), 0);
  double sum = 0;
  for (size_t k = 0; k < corners.size(); ++k)
    sum += handler.EvalImagePatch(image, ksm_Rect{corners[k].x, corners[k].y, 10, 10}, patterns[k]);
  return FOL::ConfidenceFromMeanScore(corners.empty() ? 0.0f : static_cast<float>(sum / corners.size()));
}

TEST(FingerOnLens, PatchesAlongTheOutline) {
  using P = FOL::FeRVLHandler::FingerPattern;
  _ksm_Image* image = SoftFinger(80, 60);
  // One patch, at the middle point (31 / 80, 31 / 60: corner (26, 26)), whose
  // pattern follows the direction from the point before to the point after (y
  // upwards), one per sector of pi / 4; every pattern scores differently there.
  const struct {
    float dx, dy;  // on the screen
    P pattern;
  } directions[] = {
      {-0.1f, 0.0f, FOL::FeRVLHandler::kPattern4}, {-0.1f, 0.1f, FOL::FeRVLHandler::kPattern0},
      {0.0f, 0.1f, FOL::FeRVLHandler::kPattern6},  {0.1f, 0.1f, FOL::FeRVLHandler::kPattern2},
      {0.1f, 0.0f, FOL::FeRVLHandler::kPattern5},  {0.1f, -0.1f, FOL::FeRVLHandler::kPattern3},
      {0.0f, -0.1f, FOL::FeRVLHandler::kPattern7}, {-0.1f, -0.1f, FOL::FeRVLHandler::kPattern1},
      {-0.1f, 0.001f, FOL::FeRVLHandler::kPattern4},
  };
  std::vector<float> seen;
  for (const auto& d : directions) {
    Finger f;
    f.Append(31 / 80.0f - d.dx / 2, 31 / 60.0f - d.dy / 2);
    f.Append(31 / 80.0f, 31 / 60.0f);
    f.Append(31 / 80.0f + d.dx / 2, 31 / 60.0f + d.dy / 2);
    float confidence = -1.0f;
    ASSERT_EQ(FOL::CalcPatchConfidence(image, f, confidence), 0);
    EXPECT_EQ(confidence, PatchConfidence(image, {{26, 26}}, {d.pattern})) << d.dx << ", " << d.dy;
    seen.push_back(confidence);
  }
  std::sort(seen.begin(), seen.end() - 1);
  ASSERT_EQ(std::unique(seen.begin(), seen.end() - 1) - seen.begin(), 8);
  // Outlines of fewer than 14 points score every inner point; longer ones every
  // (n / 13 + 1)-th from point 1. The points run right along y = 0.5 (pattern 5)
  // over the capsule's tip, where the patches score differently.
  const struct {
    int n;
    std::vector<int> indices;
  } steps[] = {
      {13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {14, {1, 3, 5, 7, 9, 11}},
      {25, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}},
      {26, {1, 4, 7, 10, 13, 16, 19, 22}},
  };
  for (const auto& st : steps) {
    Finger f;
    for (int i = 0; i < st.n; ++i) f.Append((29.0f + 12.0f * i / (st.n - 1)) / 80.0f, 0.5f);
    std::vector<ksm_Pos> corners;
    for (int i : st.indices) corners.push_back(ksm_Pos{static_cast<int>(std::floor(29.0f + 12.0f * i / (st.n - 1) - 4.5f)), 25});
    float confidence = -1.0f;
    ASSERT_EQ(FOL::CalcPatchConfidence(image, f, confidence), 0);
    EXPECT_EQ(confidence, PatchConfidence(image, corners, std::vector<P>(corners.size(), FOL::FeRVLHandler::kPattern5)))
        << st.n;
    EXPECT_GT(confidence, 0.0f);
    EXPECT_LT(confidence, 1.0f);
  }
  // The patch's corner is rounded: on the picture mirrored, a middle point at
  // x = 75.3125 / 80 puts it at 70 (inside), 75.625 / 80 at 71 (past the right
  // edge: skipped, confidence 0).
  _ksm_Image* mirrored = KsiuCreate(80, 60, KSM_ORDER_RGB);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) std::memcpy(KsiuGetPointer(mirrored, 79 - x, y), KsiuGetPointer(image, x, y), 3);
  const float inside = PatchConfidence(mirrored, {{70, 26}}, {FOL::FeRVLHandler::kPattern6});
  ASSERT_GT(inside, 0.0f);
  for (float x : {75.3125f, 75.625f}) {
    Finger f;
    f.Append(x / 80, 28 / 60.0f);
    f.Append(x / 80, 31 / 60.0f);
    f.Append(x / 80, 34 / 60.0f);
    float confidence = -1.0f;
    ASSERT_EQ(FOL::CalcPatchConfidence(mirrored, f, confidence), 0);
    EXPECT_EQ(confidence, x < 75.5f ? inside : 0.0f) << x;
  }
  KsiuDispose(&mirrored);
  KsiuDispose(&image);
}

TEST(FingerOnLens, WholeDetector) {
  ksmvector<Finger> fingers;
  float score = -1.0f;
  _ksm_Image* small = KsiuCreate(9, 9, KSM_ORDER_RGB);
  EXPECT_EQ(FOL::CalcFingerScore(small, fingers, score), 0);
  EXPECT_EQ(fingers.Size(), 0u);
  EXPECT_EQ(score, 0.0f);
  KsiuDispose(&small);
  // Sides of 10 are analysed, sides below it are not: with the first allocation
  // failing, only an analysed picture runs out of memory.
  const struct {
    int width, height, result;
  } sides[] = {{10, 10, 4}, {9, 10, 0}, {10, 9, 0}, {80, 10, 4}};
  for (const auto& c : sides) {
    _ksm_Image* picture = KsiuCreate(c.width, c.height, KSM_ORDER_RGB);
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(FOL::CalcFingerScore(picture, fingers, score), c.result) << c.width << " x " << c.height;
    KsiuDispose(&picture);
  }
  // A flat grey picture: likely everywhere, one region touching all four edges, none kept.
  _ksm_Image* flat = KsiuCreate(80, 60, KSM_ORDER_BGR, ksm_PackedUchar{{128, 128, 128, 0}});
  EXPECT_EQ(FOL::CalcFingerScore(flat, fingers, score), 0);
  EXPECT_EQ(fingers.Size(), 0u);
  EXPECT_EQ(score, 0.0f);
  KsiuDispose(&flat);
  // A crafted finger over the lens is found with a confidence of at least 0.6.
  _ksm_Image* finger = SoftFinger(80, 60);
  ASSERT_EQ(FOL::CalcFingerScore(finger, fingers, score), 0);
  ASSERT_EQ(fingers.Size(), 1u);
  EXPECT_GE(score, 0.6f);
  EXPECT_EQ(fingers[0].score, score);
  EXPECT_EQ(fingers[0].points[0].x, 0.0f);  // the outline starts on the left edge
  EXPECT_GT(fingers[0].area, 0.0f);  // clockwise outline
  EXPECT_LT(fingers[0].area, 0.25f);  // at most the capsule
  KsiuDispose(&finger);
  // Every allocation of a run over a finger picture fails in turn: 4 and nothing
  // left, or (inside a patch classification) a sunk patch.
  _ksm_Image* image = SoftFinger(28, 21);
  for (long nth = 0;; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    const int rc = FOL::CalcFingerScore(image, fingers, score);
    if (!fail.Triggered()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    if (rc != 0) {
      EXPECT_EQ(rc, 4) << nth;
      EXPECT_EQ(fingers.Size(), 0u);
      EXPECT_EQ(score, 0.0f);
    }
  }
  KsiuDispose(&image);
}

}  // namespace
