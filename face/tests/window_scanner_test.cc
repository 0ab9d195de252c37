// The window scanner: the tree walk, the strip scan against windows cut out and
// packed independently, the scale pyramid, planted patterns, and the merge rules.
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <random>
#include <tuple>
#include <vector>

#include "face/face_geometry.h"
#include "face/ii_image.h"
#include "face/model_catalogue.h"
#include "face/tests/scan_test_models.h"
#include "face/window_scanner.h"
#include "foundation/ksm_mutex.h"
#include "gtest/gtest.h"

namespace {

using scan_test::Test;

std::vector<FaceCandidate> Items(const FaceCandidateList& list) {
  std::vector<FaceCandidate> v;
  for (int32_t n = list.Begin(); n != -1; n = FaceCandidateList::Next(n)) v.push_back(FaceCandidateList::At(n));
  return v;
}

FaceCandidate Box(float x, float y, float w, float h, int score, int count = 1) {
  FaceCandidate c{};
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.peakScore = c.meanScore = score;
  c.count = count;
  c.poseId = 1;
  return c;
}

// A kind-8 table whose score does not depend on the window: n nodes adding `each`
// (d = 0 > -1), rejected when the sum stays below `need`.
std::vector<LutNode> Constant(int n, int each, int need) {
  std::vector<LutNode> t(n, LutNode{0, 0, static_cast<int16_t>(each), 0, -1, 0, INT32_MIN});
  t.back().rejectBelow = need;
  if (n >= 4) t[3].rejectBelow = need;
  return t;
}

// Builds the tree and walks it over a 16-byte window of zeros; score and pose stay
// at -2 when the tree cannot be built.
void WalkZeroWindow(TreeBuilder& b, int32_t* score, int32_t* pose) {
  *score = *pose = -2;
  ClassifierTree tree;
  ASSERT_TRUE(b.Build(&tree));
  WindowScanner scanner;
  scanner.SetModel(&tree);
  const std::vector<uint8_t> window(16, 0);
  scanner.EvaluateTree(window.data(), score, pose);
  DestroyClassifierTree(&tree);
}

// The walk takes the lowest-scoring pending node, applies margins against every
// non-rejected sibling, restarts children that ask for it.
TEST(EvaluateTree, WalkTable) {
  struct Case {
    const char* what;
    int a, b;        // child scores (before the parent's, unless restarted)
    int marginA, marginB;
    bool restartA;
    bool rejectA;
    int pose, score;
  } cases[] = {
      {"only the higher passes zero margins", 100, 50, 0, 0, false, false, 2, 110},
      {"both pass: the lower one is walked first", 100, 50, -100, -100, false, false, 3, 60},
      {"rejected sibling does not count", 100, 50, 0, 0, false, true, 3, 60},
      {"restart scores the child alone", 100, 50, 0, 0, true, false, 2, 100},
      {"margin keeps the higher one out", 100, 90, 20, -100, false, false, 3, 100},
      {"a margin met exactly passes", 100, 90, 0, -10, false, false, 3, 100},
      {"equal scores both pass: the first listed is walked", 100, 100, 0, 0, false, false, 2, 110},
  };
  for (const Case& c : cases) {
    TreeBuilder b(4, false, 100, 0);
    b.Add(-1, 1, 8, Constant(1, 10, INT32_MIN));
    b.Add(0, 2, 8, Constant(2, c.a / 2, c.rejectA ? INT32_MAX : INT32_MIN), c.marginA, c.restartA);
    b.Add(0, 3, 8, Constant(2, c.b / 2, INT32_MIN), c.marginB);
    int32_t score, pose;
    WalkZeroWindow(b, &score, &pose);
    EXPECT_EQ(pose, c.pose) << c.what;
    EXPECT_EQ(score, c.score) << c.what;
  }
  // Three children of 50, 100 and 50 that all pass: the second 50 goes in front of the
  // first (behind the 100), so the first listed is walked.
  {
    TreeBuilder b(4, false, 100, 0);
    b.Add(-1, 1, 8, Constant(1, 10, INT32_MIN));
    b.Add(0, 2, 8, Constant(2, 25, INT32_MIN), -100);
    b.Add(0, 3, 8, Constant(2, 50, INT32_MIN), -100);
    b.Add(0, 4, 8, Constant(2, 25, INT32_MIN), -100);
    int32_t score, pose;
    WalkZeroWindow(b, &score, &pose);
    EXPECT_EQ(pose, 2);
    EXPECT_EQ(score, 60);
  }
  // A rejected root gives pose -1.
  TreeBuilder b(4, false, 100, 0);
  b.Add(-1, 1, 8, Constant(4, 1, 5));
  int32_t score, pose;
  WalkZeroWindow(b, &score, &pose);
  EXPECT_EQ(pose, -1);
  EXPECT_EQ(score, kRejectedScore);
}

// Mode 10 scores every stage of its chain from 0: the result is the last stage alone.
TEST(EvaluateTree, RestartingChain) {
  TreeBuilder b(4, false, 34, 0);
  b.Add(-1, 1, 8, Constant(1, 7, INT32_MIN), 0, true, 1000);
  b.Add(0, 1, 8, Constant(1, 11, INT32_MIN), 0, true, 2000);
  b.Add(1, 1, 8, Constant(1, 13, INT32_MIN), 0, true, 5);
  int32_t score, pose;
  WalkZeroWindow(b, &score, &pose);
  EXPECT_EQ(score, 18);
}

// Packs a plain side x side window cut from the image by the block-mean definition.
std::vector<uint8_t> PackIndependently(const uint8_t* img, int stride, int x0, int y0, int side) {
  std::vector<uint8_t> out(side * side * 4, 0);
  auto at = [&](int x, int y, int c) -> uint8_t& { return out[(y * side + x) * 4 + c]; };
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) at(x, y, 0) = img[(y0 + y) * stride + x0 + x];
  for (int c = 1; c < 4; ++c) {
    const int half = 1 << (c - 1);
    for (int y = 0; y + 2 * half <= side; ++y)
      for (int x = 0; x + 2 * half <= side; ++x)
        at(x, y, c) = static_cast<uint8_t>(
            (at(x, y, c - 1) + at(x + half, y, c - 1) + at(x, y + half, c - 1) + at(x + half, y + half, c - 1)) >> 2);
  }
  return out;
}

// At every position of every step, the strip scan reports what EvaluateTree says of
// the same window cut out and packed on its own.
TEST(ScanColumns, MatchesIndependentWindows) {
  std::mt19937 rng(21);
  for (bool packed : {true, false}) {
    for (auto steps : {std::make_pair(1, 1), std::make_pair(2, 3), std::make_pair(11, 2)}) {
      const int side = 9, W = 37, H = 29, stride = 41;
      std::vector<uint8_t> img(stride * H);
      for (uint8_t& v : img) v = static_cast<uint8_t>(rng());
      ClassifierTree tree;
      ASSERT_TRUE(scan_test::RandomTree(rng, side, packed, &tree));
      ModelCheck check;
      ASSERT_TRUE(ValidateClassifierTree(tree, true, &check)) << check.message;
      WindowScanner scanner;
      scanner.SetModel(&tree);
      scanner.stepX = steps.first;
      scanner.stepY = steps.second;
      FaceCandidateList found;
      scanner.ScanColumns(img.data(), W, H, stride, found);
      std::map<std::pair<int, int>, std::pair<int, int>> got;
      for (const FaceCandidate& c : Items(found))
        got[{static_cast<int>(std::lround(c.x * W)), static_cast<int>(std::lround(c.y * H))}] = {c.peakScore, c.poseId};
      found.Clear();
      int expected = 0;
      for (int x = 0; x <= W - side; x += steps.first)
        for (int y = 0; y <= H - side; y += steps.second) {
          int32_t score, pose;
          if (packed) {
            const std::vector<uint8_t> w = PackIndependently(img.data(), stride, x, y, side);
            scanner.EvaluateTree(w.data(), &score, &pose);
          } else {
            std::vector<uint8_t> w(side * side);
            for (int r = 0; r < side; ++r) std::memcpy(&w[r * side], &img[(y + r) * stride + x], side);
            scanner.EvaluateTree(w.data(), &score, &pose);
          }
          if (pose < 0) {
            EXPECT_EQ(got.count(std::make_pair(x, y)), 0u);
            continue;
          }
          ++expected;
          const std::pair<int, int> key(x, y);
          ASSERT_EQ(got.count(key), 1u) << x << "," << y;
          EXPECT_EQ(got[key].first, score);
          EXPECT_EQ(got[key].second, pose);
        }
      EXPECT_EQ(static_cast<int>(got.size()), expected);
      EXPECT_GT(expected, 0);
      DestroyClassifierTree(&tree);
    }
  }
}

// The pyramid scans the documented levels: each level is the octave image resized,
// octaves are halvings, and scale 1 scans the input with its own stride.
TEST(ScanPyramid, LevelsMatchIndependentScans) {
  std::mt19937 rng(5);
  const int side = 8, W = 60, H = 44, stride = 64;
  std::vector<uint8_t> img(stride * H);
  for (uint8_t& v : img) v = static_cast<uint8_t>(rng());
  ClassifierTree tree;
  ASSERT_TRUE(scan_test::RandomTree(rng, side, true, &tree));
  WindowScanner scanner;
  scanner.SetModel(&tree);
  FaceCandidateList all;
  scanner.ScanPyramid(img.data(), W, H, stride, 1.7f /* treated as 1 */, 0.7f, 0.0f, all);

  // Independent replay: octave images by halving, levels resized from their octave.
  std::vector<uint8_t> octave(img);
  int ow = W, oh = H, os = stride;
  float base = 1.0f, s = 1.0f;
  std::vector<FaceCandidate> expect;
  for (;;) {
    if (s > base / 2 + 0.0005f && s <= base + 0.0005f) {
      if (s * W < side || s * H < side) break;
      std::vector<uint8_t> level;
      int lw = ow, lh = oh, ls = os;
      if (std::fabs(s - base) <= 0.0005f) {
        level = octave;
      } else {
        lw = static_cast<int>(W * s);
        lh = static_cast<int>(H * s);
        ls = lw;
        level.resize(lw * lh);
        IIScaleImage(level.data(), lw, lh, lw, octave.data(), ow, oh, os);
      }
      WindowScanner single;
      single.SetModel(&tree);
      FaceCandidateList part;
      single.ScanColumns(level.data(), lw, lh, ls, part);
      for (const FaceCandidate& c : Items(part)) expect.push_back(c);
      part.Clear();
      s *= 0.7f;
    } else {
      const int nw = (ow + 1) / 2, nh = (oh + 1) / 2;
      std::vector<uint8_t> next(nw * nh);
      IIScaleImage(next.data(), nw, nh, nw, octave.data(), ow, oh, os);
      octave.swap(next);
      ow = nw;
      oh = nh;
      os = nw;
      base /= 2;
    }
  }
  const std::vector<FaceCandidate> got = Items(all);
  ASSERT_EQ(got.size(), expect.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(std::memcmp(&got[i], &expect[i], sizeof(FaceCandidate)), 0) << i;
  all.Clear();
  DestroyClassifierTree(&tree);
}

// Planted patterns are found at their places, sizes and tilts.
TEST(WindowScanner, FindsPlantedDiscsAndBars) {
  const int W = 200, H = 150;
  std::vector<uint8_t> img(W * H, 200);
  auto disc = [&](int cx, int cy, double r) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) img[y * W + x] = 30;
  };
  disc(50, 60, 6.0);    // found at scale 1 (20-pixel window)
  disc(140, 90, 12.0);  // found with a window of 34 to 48 pixels
  ClassifierTree tree;
  ASSERT_TRUE(scan_test::DiscTree(&tree));
  WindowScanner scanner;
  scanner.SetModel(&tree);
  scanner.mergeMode = 0;
  scanner.stepX = scanner.stepY = 1;
  FaceCandidateList found;
  scanner.Detect(img.data(), W, H, W, 1.0f, 0.841f, 0.0f, found);
  std::vector<FaceCandidate> faces = Items(found);
  found.Clear();
  ASSERT_EQ(faces.size(), 2u);
  SortByX(found);
  for (const FaceCandidate& f : faces) {
    const float cx = (f.x + f.width / 2) * W, cy = (f.y + f.height / 2) * H, size = f.width * W;
    const bool small = cx < 100;
    EXPECT_NEAR(cx, small ? 50.5 : 140.5, 2.5) << size;
    EXPECT_NEAR(cy, small ? 60.5 : 90.5, 2.5);
    EXPECT_NEAR(size, small ? 20 : 41, small ? 0.5 : 7.5);
  }
  DestroyClassifierTree(&tree);

  // Bars tilted by 0, -20 and +20 degrees come back with poses 1, 16, 31 and the
  // roll of their label.
  for (double tilt : {0.0, -20.0, 20.0}) {
    std::vector<uint8_t> bars(80 * 60, 220);
    const double a = tilt * M_PI / 180;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const double dx = x - 39.5, dy = y - 29.5;
        const double along = dx * std::cos(a) + dy * std::sin(a), across = -dx * std::sin(a) + dy * std::cos(a);
        if (std::fabs(across) <= 1.5 && std::fabs(along) <= 8.5) bars[y * 80 + x] = 20;
      }
    ASSERT_TRUE(scan_test::BarTree(&tree));
    scanner.SetModel(&tree);
    scanner.stepX = scanner.stepY = 1;
    scanner.mergeMode = 0;
    scanner.Detect(bars.data(), 80, 60, 80, 1.0f, 0.5f, 0.9f, found);
    faces = Items(found);
    found.Clear();
    ASSERT_EQ(faces.size(), 1u) << tilt;
    const int expectPose = tilt == 0 ? 1 : tilt < 0 ? 16 : 31;
    EXPECT_EQ(faces[0].poseId, expectPose);
    EXPECT_NEAR((faces[0].x + faces[0].width / 2) * 80, 40, 2.5);
    EXPECT_NEAR((faces[0].y + faces[0].height / 2) * 60, 30, 2.5);
    float v1, v2, rot, o0, o1, o2;
    LabelPose(expectPose, &v1, &v2, &rot);
    ConvertPoseAngles(rot, v2, v1, &o0, &o1, &o2);
    EXPECT_FLOAT_EQ(faces[0].poseAngles[0], o0);
    EXPECT_NEAR(std::fabs(faces[0].poseAngles[0]), std::fabs(tilt) * M_PI / 180, 1e-5);
    DestroyClassifierTree(&tree);
  }
}

// A mirrored tree scores a left-right flipped window as the original tree scores the
// original window, in packed and plain form (mirror-on stages included).
TEST(MirrorClassifierTree, MirroredTreeScoresFlippedWindows) {
  for (bool packed : {true, false}) {
    const int side = 12;
    std::mt19937 a(77), b(77);
    ClassifierTree original, mirrored;
    ASSERT_TRUE(scan_test::RandomTree(a, side, packed, &original));
    ASSERT_TRUE(scan_test::RandomTree(b, side, packed, &mirrored));
    MirrorClassifierTree(&mirrored);
    ModelCheck check;
    ASSERT_TRUE(ValidateClassifierTree(mirrored, true, &check)) << check.message;
    WindowScanner one, two;
    one.SetModel(&original);
    two.SetModel(&mirrored);
    std::mt19937 rng(3);
    int accepted = 0;
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<uint8_t> window(side * side), flipped(side * side);
      for (uint8_t& v : window) v = static_cast<uint8_t>(rng());
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) flipped[y * side + (side - 1 - x)] = window[y * side + x];
      int32_t s1, p1, s2, p2;
      one.EvaluateWindow(window.data(), &s1, &p1);
      two.EvaluateWindow(flipped.data(), &s2, &p2);
      ASSERT_EQ(s1, s2) << trial;
      ASSERT_EQ(p1, p2) << trial;
      accepted += p1 >= 0;
    }
    EXPECT_GT(accepted, 10);
    DestroyClassifierTree(&original);
    DestroyClassifierTree(&mirrored);
  }
}

TEST(WindowScanner, ImageSmallerThanWindowWritesNothing) {
  ClassifierTree tree;
  ASSERT_TRUE(scan_test::DiscTree(&tree));
  WindowScanner scanner;
  scanner.SetModel(&tree);
  std::vector<uint8_t> img(19 * 40, 0);
  FaceCandidateList found;
  scanner.Detect(img.data(), 19, 40, 19, 1.0f, 0.8f, 0.0f, found);
  scanner.Detect(img.data(), 40, 19, 40, 1.0f, 0.8f, 0.0f, found);
  EXPECT_TRUE(found.Empty());
  EXPECT_EQ(scanner.stripCapacity, 0u);
  EXPECT_EQ(scanner.levelBuffer, nullptr);
  // Steps below 1 and a scale factor of 1 end instead of looping.
  std::vector<uint8_t> big(64 * 64, 0);
  scanner.stepX = 0;
  scanner.ScanPyramid(big.data(), 64, 64, 64, 1.0f, 0.9f, 0.0f, found);
  scanner.stepX = 2;
  scanner.ScanPyramid(big.data(), 64, 64, 64, 1.0f, 1.0f, 0.0f, found);
  scanner.ScanPyramid(big.data(), 64, 64, 64, NAN, 0.5f, 0.0f, found);
  EXPECT_TRUE(found.Empty());
  DestroyClassifierTree(&tree);
}

// A border candidate is re-scanned inside the clamped region at three scales.
TEST(WindowScanner, ScanAroundClampsAndScansThreeScales) {
  TreeBuilder b(10, false, 100, 0);
  b.Add(-1, 1, 8, Constant(1, 1, INT32_MIN));  // accepts every window
  ClassifierTree tree;
  ASSERT_TRUE(b.Build(&tree));
  WindowScanner scanner;
  scanner.SetModel(&tree);
  scanner.stepX = scanner.stepY = 5;
  std::vector<uint8_t> img(100 * 80, 0);
  FaceCandidateList around;
  const FaceCandidate ref = Box(0.0f, 0.0f, 0.1f, 0.125f, 1);  // a 10 x 10 box at the corner
  scanner.ScanAround(img.data(), 100, 80, 100, ref, around);
  EXPECT_EQ(scanner.stepX, 5);
  std::map<int, int> widths;
  for (const FaceCandidate& c : Items(around)) {
    EXPECT_GE(c.x, 0.0f);
    EXPECT_GE(c.y, 0.0f);
    EXPECT_LE(c.x + c.width, 0.2379f);  // the region is 2.378 boxes wide from 0
    widths[static_cast<int>(std::lround(c.width * 1000))]++;
  }
  around.Clear();
  EXPECT_EQ(widths.size(), 3u);
  DestroyClassifierTree(&tree);
}

TEST(MergeDetections, Rules) {
  // includeSelf false and no overlap: count 0, other fields unchanged.
  FaceCandidateList list;
  list.PushBack(Box(0.6f, 0.6f, 0.2f, 0.2f, 50));
  FaceCandidate lone = Box(0.1f, 0.1f, 0.2f, 0.2f, 70);
  MergeDetections(lone, list, false, 0.4f);
  EXPECT_EQ(lone.count, 0);
  EXPECT_EQ(lone.x, 0.1f);
  EXPECT_EQ(lone.peakScore, 70);
  list.Clear();

  // Weighted mean of two: weights count x meanScore.
  list.PushBack(Box(0.2f, 0.1f, 0.2f, 0.2f, 300, 1));
  FaceCandidate c = Box(0.1f, 0.1f, 0.2f, 0.2f, 100, 1);
  MergeDetections(c, list, true, 0.4f);
  EXPECT_EQ(c.count, 2);
  EXPECT_NEAR(c.x, (300 * 0.2f + 100 * 0.1f) / 400, 1e-6);
  EXPECT_EQ(c.meanScore, 200);
  EXPECT_EQ(c.peakScore, 300);
  list.Clear();

  // Large counts and scores do not overflow the weights.
  list.PushBack(Box(0.1f, 0.1f, 0.2f, 0.2f, 2000000000, 1000));
  FaceCandidate heavy = Box(0.1f, 0.1f, 0.2f, 0.2f, 2000000000, 1000);
  MergeDetections(heavy, list, true, 0.4f);
  EXPECT_EQ(heavy.count, 2000);
  EXPECT_EQ(heavy.meanScore, 2000000000);
  EXPECT_FLOAT_EQ(heavy.x, 0.1f);
  list.Clear();

  // Very different widths fully overlapping: not merged, but thinned.
  list.PushBack(Box(0.1f, 0.1f, 0.5f, 0.5f, 10));
  FaceCandidate small = Box(0.2f, 0.2f, 0.1f, 0.1f, 20);
  MergeDetections(small, list, false, 0.4f);
  EXPECT_EQ(small.count, 0);
  list.PushBack(Box(0.2f, 0.2f, 0.1f, 0.1f, 20));
  RemoveOverlaps(list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(FaceCandidateList::At(list.Begin()).peakScore, 20);
  list.Clear();

  // Overlap is strictly more than t of either box: exactly t is no overlap.
  const struct {
    FaceCandidate a, b;
    float t;
    bool overlaps;
  } overlaps[] = {
      {Box(0.0f, 0.0f, 0.5f, 0.5f, 1), Box(0.25f, 0.0f, 0.5f, 0.5f, 1), 0.5f, false},
      {Box(0.0f, 0.0f, 0.5f, 0.5f, 1), Box(0.25f, 0.0f, 0.5f, 0.5f, 1), 0.49f, true},
      {Box(0.0f, 0.0f, 0.5f, 0.5f, 1), Box(0.0f, 0.25f, 0.5f, 0.5f, 1), 0.5f, false},
      {Box(0.0f, 0.0f, 0.5f, 0.5f, 1), Box(0.0f, 0.25f, 0.5f, 0.5f, 1), 0.49f, true},
      {Box(0.0f, 0.0f, 0.5f, 0.5f, 1), Box(0.5f, 0.0f, 0.5f, 0.5f, 1), 0.0f, false},  // edges touch
      // Against the smaller box: a quarter of the large one, all of the small one.
      {Box(0.0f, 0.0f, 0.5f, 0.5f, 1), Box(0.0f, 0.0f, 0.25f, 0.25f, 1), 0.5f, true},
      {Box(0.0f, 0.0f, 0.25f, 0.25f, 1), Box(0.0f, 0.0f, 0.5f, 0.5f, 1), 0.5f, true},
  };
  for (const auto& o : overlaps)
    EXPECT_EQ(Overlaps(o.a, o.b, o.t), o.overlaps) << o.b.x << " " << o.b.y << " " << o.b.width << " " << o.t;

  // Equal best scores: the earlier candidate stays.
  list.PushBack(Box(0.0f, 0.0f, 0.5f, 0.5f, 40));
  list.PushBack(Box(0.1f, 0.0f, 0.5f, 0.5f, 40));
  RemoveOverlaps(list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(FaceCandidateList::At(list.Begin()).x, 0.0f);
  list.Clear();

  // The smaller box 40 % inside the larger: the lower-scored one goes.
  list.PushBack(Box(0.0f, 0.0f, 0.5f, 0.5f, 90));
  list.PushBack(Box(0.4f, 0.0f, 0.25f, 0.25f, 80));
  RemoveOverlaps(list);
  EXPECT_EQ(list.Count(), 1);
  list.Clear();
}

TEST(Detect, MergeModes) {
  TreeBuilder b(10, false, 100, 0);
  b.Add(-1, 1, 8, Constant(1, 1, INT32_MIN));
  ClassifierTree tree;
  ASSERT_TRUE(b.Build(&tree));
  WindowScanner scanner;
  scanner.SetModel(&tree);
  scanner.stepX = scanner.stepY = 4;
  std::vector<uint8_t> img(40 * 30, 0);
  FaceCandidateList raw;
  scanner.ScanPyramid(img.data(), 40, 30, 40, 1.0f, 0.8f, 0.0f, raw);
  const int rawCount = raw.Count();
  raw.Clear();
  ASSERT_GT(rawCount, 3);

  scanner.mergeMode = 3;  // every raw candidate stays; only the best is updated
  FaceCandidateList three;
  scanner.Detect(img.data(), 40, 30, 40, 1.0f, 0.8f, 0.0f, three);
  EXPECT_EQ(three.Count(), rawCount);
  int merged = 0;
  for (const FaceCandidate& c : Items(three)) merged += c.count > 1;
  EXPECT_EQ(merged, 1);
  EXPECT_GT(FaceCandidateList::At(three.Begin()).count, 1);  // every score is equal: the first is merged
  three.Clear();

  scanner.mergeMode = 0;
  FaceCandidateList zero;
  scanner.Detect(img.data(), 40, 30, 40, 1.0f, 0.8f, 0.0f, zero);
  std::vector<FaceCandidate> kept = Items(zero);
  for (size_t i = 0; i < kept.size(); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlaps(kept[i], kept[j], 0.37f));
  zero.Clear();

  for (int mode : {1, 2}) {
    scanner.mergeMode = mode;
    FaceCandidateList merged_list;
    scanner.Detect(img.data(), 40, 30, 40, 1.0f, 0.8f, 0.0f, merged_list);
    EXPECT_GT(merged_list.Count(), 0) << mode;
    for (const FaceCandidate& c : Items(merged_list)) EXPECT_GE(c.count, 1) << mode;
    merged_list.Clear();
  }
  DestroyClassifierTree(&tree);
}

TEST(Detect, LeafThresholds) {
  // Leaf threshold = finalThreshold + bias + scanner threshold.
  TreeBuilder b(10, false, 100, 0);
  std::vector<LutNode> t = Constant(4, 5, 20);
  b.Add(-1, 1, 8, t, 0, false, 7);  // scores 27, threshold 20 + 7
  ClassifierTree tree;
  ASSERT_TRUE(b.Build(&tree));
  WindowScanner scanner;
  scanner.SetModel(&tree);
  EXPECT_EQ(scanner.LeafIndexOf(1), 0);
  EXPECT_EQ(scanner.LeafIndexOf(2), -1);
  EXPECT_EQ(scanner.LeafThreshold(0), 27);
  std::vector<uint8_t> img(10 * 10, 0);
  FaceCandidateList found;
  scanner.Detect(img.data(), 10, 10, 10, 1.0f, 0.5f, 0.0f, found);
  EXPECT_EQ(found.Count(), 1);
  found.Clear();
  scanner.threshold = 1;
  scanner.Detect(img.data(), 10, 10, 10, 1.0f, 0.5f, 0.0f, found);
  EXPECT_EQ(found.Count(), 0);
  DestroyClassifierTree(&tree);
  // Every compiled-in dictionary is trained; the engine API's tests find faces with each.
}

// Scanners on several threads share one read-only tree and the candidate store, each
// with its own lists; every thread sees the same detections. Run under
// ThreadSanitizer by tools/face/tsan_check.sh.
TEST(WindowScannerThreads, ScannersShareModelAndStore) {
  ClassifierTree tree;
  ASSERT_TRUE(scan_test::DiscTree(&tree));
  const int W = 120, H = 90;
  std::vector<uint8_t> img(W * H, 200);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if ((x - 40) * (x - 40) + (y - 45) * (y - 45) <= 36) img[y * W + x] = 30;
  // As the engine's initialisation does: size the store once, so it never moves while
  // threads read it.
  FaceCandidateList::ReserveNodes(8192);
  const unsigned old_delay = ksm_SetMutexRetryDelayForTesting(50);
  std::vector<int> counts(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      WindowScanner scanner;
      scanner.SetModel(&tree);
      scanner.stepX = scanner.stepY = 1;
      scanner.mergeMode = 2;
      for (int round = 0; round < 3; ++round) {
        FaceCandidateList found;
        scanner.Detect(img.data(), W, H, W, 1.0f, 0.841f, 0.0f, found);
        counts[t] = found.Count();
        found.Clear();
      }
    });
  for (std::thread& th : threads) th.join();
  ksm_SetMutexRetryDelayForTesting(old_delay);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(counts[t], 1) << t;
  DestroyClassifierTree(&tree);
}

TEST(CandidateHelpers, CopiesAndSorts) {
  const FaceCandidate c = Box(0.4f, 0.4f, 0.2f, 0.2f, 1);
  FaceCandidate d;
  EXPECT_TRUE(ExpandedCopy(c, d, 2.0f));
  EXPECT_FLOAT_EQ(d.x, 0.3f);
  EXPECT_FLOAT_EQ(d.width, 0.4f);
  EXPECT_TRUE(ExpandedCopy(c, d, 5.0f));  // exactly the unit square
  EXPECT_FALSE(ExpandedCopy(c, d, 6.0f));
  EXPECT_TRUE(ShiftedCopy(c, d, 1.0f, -1.0f));
  EXPECT_FLOAT_EQ(d.x, 0.6f);
  EXPECT_FALSE(ShiftedCopy(c, d, 2.5f, 0.0f));
  EXPECT_TRUE(EdgesOutside(Box(0.0f, 0.0f, 1.0f, 1.0f, 1), c));
  EXPECT_FALSE(EdgesOutside(c, c));
  EXPECT_TRUE(WidthsSimilar(c, Box(0, 0, 0.4f, 0.1f, 1)));
  EXPECT_FALSE(WidthsSimilar(c, Box(0, 0, 0.13f, 0.1f, 1)));

  FaceCandidateList list;
  const float xs[] = {0.5f, 0.1f, 0.5f, 0.3f}, ys[] = {0.4f, 0.9f, 0.2f, 0.1f};
  for (int i = 0; i < 4; ++i) list.PushBack(Box(xs[i], ys[i], 0.1f, 0.1f, i));
  SortByPosition(list);
  const std::vector<FaceCandidate> sorted = Items(list);
  EXPECT_EQ(sorted[0].peakScore, 1);
  EXPECT_EQ(sorted[1].peakScore, 3);
  EXPECT_EQ(sorted[2].peakScore, 2);  // equal x: ascending y
  EXPECT_EQ(sorted[3].peakScore, 0);
  list.Clear();
}

}  // namespace
