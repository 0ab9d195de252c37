#include "calib/pixdif_detector.h"

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "calib/tests/pd30_builder.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

using namespace kfacecore_VA;

// A dictionary loaded from test bytes, freed at the end of the scope.
struct Loaded {
  PixDifTreeData data = {0, nullptr, nullptr, 0, 0, false};
  explicit Loaded(const pd30test::Dictionary& d) {
    const auto bytes = d.Bytes();
    EXPECT_TRUE(PixDifTreeData_LoadFromMemory(&data, bytes.data(), bytes.size()));
  }
  ~Loaded() { PixDifTreeData_Delete(&data); }
};

std::vector<FaceDetectionResult> All(const FaceResultList& list) {
  std::vector<FaceDetectionResult> out;
  for (const auto* n = list.First(); n != list.End(); n = n->next) out.push_back(n->payload);
  return out;
}

FaceDetectionResult Box(float x, float y, float w, float h, int score = 0, int count = 1) {
  return {x, y, w, h, 0, 0, 0, score, 1, score, count};
}

TEST(MakeMultiScaleWindow, StripUpdatesMatchAFullBuild) {
  std::mt19937 rng(7);
  const int W = 20, R = 31, stride = 57;
  std::vector<unsigned char> picture(static_cast<size_t>(stride) * R);
  for (auto& v : picture) v = static_cast<unsigned char>(rng());
  // Channel values against the block means they stand for.
  std::vector<unsigned char> full(4 * W * R);
  MakeMultiScaleWindow(picture.data(), W, R, stride, full.data(), 4 * W, W);
  for (int k = 0; k < 4; ++k) {
    const int b = 1 << k;
    for (int r = 0; r + b <= R; ++r)
      for (int c = 0; c + b <= W; ++c) {
        // Nested truncating means: recompute them the same way from the pixels.
        std::function<int(int, int, int)> mean = [&](int cc, int rr, int kk) -> int {
          if (kk == 0) return picture[rr * stride + cc];
          const int h = 1 << (kk - 1);
          return (mean(cc, rr, kk - 1) + mean(cc + h, rr, kk - 1) + mean(cc, rr + h, kk - 1) +
                  mean(cc + h, rr + h, kk - 1)) >> 2;
        };
        ASSERT_EQ(full[r * 4 * W + 4 * c + k], mean(c, r, k)) << c << "," << r << "," << k;
      }
  }
  // Strips built step by step, as the scanner does, hold the same window entries.
  for (int step : {1, 2, 3, 7}) {
    std::vector<unsigned char> strip((stride + W * (R - 1)) * 4, 0);
    for (int x = 0; x + W <= stride; x += step) {
      MakeMultiScaleWindow(picture.data() + x, W, R, stride, strip.data() + 4 * x, 4 * W, x == 0 ? W : step);
      std::vector<unsigned char> fresh(4 * W * R);
      MakeMultiScaleWindow(picture.data() + x, W, R, stride, fresh.data(), 4 * W, W);
      for (int k = 0; k < 4; ++k) {
        const int b = 1 << k;
        for (int r = 0; r + b <= R; ++r)
          for (int c = 0; c + b <= W; ++c)
            ASSERT_EQ(strip[4 * (x + r * W + c) + k], fresh[4 * (r * W + c) + k]) << step << " " << x;
      }
    }
  }
}

// A noise picture with the planted pattern (pd30_builder.h) at three places: the
// pattern at (40, 30), its mirror image at (140, 20), the pattern twice as large at
// (100, 80).
std::vector<unsigned char> PlantedScene(int W, int H) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> noise(70, 150);
  std::vector<unsigned char> p(static_cast<size_t>(W) * H);
  for (auto& v : p) v = static_cast<unsigned char>(noise(rng));
  auto plant = [&](int x0, int y0, int scale, bool mirrored) {
    for (int y = 0; y < 20 * scale; ++y)
      for (int x = 0; x < 20 * scale; ++x) {
        const int px = mirrored ? 20 * scale - 1 - x : x;
        const bool bright = px < 10 * scale && y < 10 * scale;
        p[(y0 + y) * W + x0 + x] = bright ? (y < 2 * scale ? 120 : 220) : 30;
      }
  };
  plant(40, 30, 1, false);
  plant(140, 20, 1, true);
  plant(100, 80, 2, false);
  return p;
}

TEST(PixDifTreeDetector, FindsPlantedPatternsInEveryStabiliseMode) {
  const int W = 200, H = 150;
  const auto scene = PlantedScene(W, H);
  Loaded dictionary(pd30test::PlantedPattern());
  const struct {
    int x, y, size, label;
  } planted[] = {{40, 30, 20, 1}, {140, 20, 20, 16}, {100, 80, 40, 1}};
  for (int mode : {STABILIZE_NONE, STABILIZE_MERGE_RESULT, STABILIZE_LOCAL_SEARCH_MERGE}) {
    PixDifTreeDetector detector;
    detector.AttachData(&dictionary.data);
    ASSERT_TRUE(detector.AllocateMemory(W, H, 20, 256));
    detector.stabilizeMode = mode;
    FaceResultList list;
    detector.CreateEmptyResultHolder(list);
    detector.EvalPixDifTreeMultiLayer(scene.data(), W, H, W, 1.0f, 0.841f, 0.0f, list);
    const auto found = All(list);
    EXPECT_EQ(found.size(), 3u) << mode;
    for (const auto& p : planted) {
      bool hit = false;
      for (const auto& f : found) {
        // Merging pulls in detections of neighbouring places and scales.
        const float slack = 1.0f + 0.1f * p.size;
        if (std::fabs(f.x * W - p.x) <= slack && std::fabs(f.y * H - p.y) <= slack &&
            std::fabs(f.width * W - p.size) <= 0.2f * p.size && f.label == p.label)
          hit = true;
      }
      EXPECT_TRUE(hit) << "mode " << mode << " pattern at " << p.x << "," << p.y;
    }
    for (const auto& f : found) {
      float yaw, pitch, roll;
      Label2FaceAngle4HeadDirectionCalc(f.label, &yaw, &pitch, &roll);
      EXPECT_FLOAT_EQ(f.roll, roll);
      EXPECT_GE(f.count, mode == STABILIZE_NONE ? 1 : 1);
    }
    list.Clear();
  }
}

TEST(PixDifTreeDetector, ScanSchedules) {
  Loaded all(pd30test::AcceptAll());
  PixDifTreeDetector detector;
  detector.AttachData(&all.data);
  ASSERT_TRUE(detector.AllocateMemory(200, 200, 20, 4096));
  std::vector<unsigned char> picture(200 * 200, 100);
  FaceResultList list;
  detector.CreateEmptyResultHolder(list);

  // 20 x 30 with steps 2: x = 0 only, y = 0, 2, ..., 10, and no smaller scale.
  detector.EvalPixDifTreeMultiLayerCore(picture.data(), 20, 30, 20, 1.0f, 0.841f, 0.0f, list);
  auto found = All(list);
  ASSERT_EQ(found.size(), 6u);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_FLOAT_EQ(found[i].x, 0.0f);
    EXPECT_FLOAT_EQ(found[i].y * 30, 2.0f * i);
    EXPECT_FLOAT_EQ(found[i].width, 1.0f);
    EXPECT_EQ(found[i].count, 1);
    EXPECT_EQ(found[i].meanScore, 1000);
  }
  list.Clear();

  // The smallest scale itself is scanned.
  detector.EvalPixDifTreeMultiLayerCore(picture.data(), 20, 30, 20, 1.0f, 0.841f, 1.0f, list);
  EXPECT_EQ(list.Size(), 6);
  list.Clear();

  // 200 x 200 from 1.2 (taken as 1.0) down by 0.841: one picture size per scale.
  detector.stepX = detector.stepY = 30;
  detector.EvalPixDifTreeMultiLayerCore(picture.data(), 200, 200, 200, 1.2f, 0.841f, 0.0f, list);
  std::set<int> sizes;
  for (const auto& f : All(list)) sizes.insert(static_cast<int>(std::lround(20.0f / f.width)));
  const std::set<int> expected = {200, 168, 141, 118, 100, 84, 70, 59, 50, 42, 35, 29, 25, 21};
  EXPECT_EQ(sizes, expected);
  list.Clear();

  // What the scan refuses: it finds nothing.
  const struct {
    const char* what;
    int w, h, stride, stepX;
    float start, step;
  } refused[] = {
      {"wider than the buffers", 201, 20, 201, 2, 1.0f, 0.8f},
      {"taller than the buffers", 20, 201, 20, 2, 1.0f, 0.8f},
      {"stride below width", 40, 20, 30, 2, 1.0f, 0.8f},
      {"step 0", 40, 40, 40, 0, 1.0f, 0.8f},
      {"scale step 1", 40, 40, 40, 2, 1.0f, 1.0f},
      {"scale step 0", 40, 40, 40, 2, 1.0f, 0.0f},
      {"scale step NaN", 40, 40, 40, 2, 1.0f, NAN},
      {"start NaN", 40, 40, 40, 2, NAN, 0.8f},
      {"start infinite", 40, 40, 40, 2, INFINITY, 0.8f},
  };
  for (const auto& r : refused) {
    detector.stepX = detector.stepY = r.stepX;
    detector.EvalPixDifTreeMultiLayer(picture.data(), r.w, r.h, r.stride, r.start, r.step, 0.0f, list);
    EXPECT_TRUE(list.Empty()) << r.what;
    list.Clear();
  }
  // A row step of 0 on its own.
  detector.stepX = 2;
  detector.stepY = 0;
  detector.EvalPixDifTreeMultiLayer(picture.data(), 40, 40, 40, 1.0f, 0.8f, 0.0f, list);
  EXPECT_TRUE(list.Empty()) << "row step 0";
  list.Clear();
  // A window wider than the strip the buffers were made for.
  Loaded wide(pd30test::AcceptAll(24, 20, 0));
  detector.AttachData(&wide.data);
  detector.stepX = detector.stepY = 2;
  detector.EvalPixDifTreeMultiLayer(picture.data(), 100, 100, 100, 1.0f, 0.8f, 0.0f, list);
  EXPECT_TRUE(list.Empty());
}

// Local re-detection around (0.7, 0.4, 0.2, 0.2) in a 100 x 100 picture: the
// region starts 0.5 * 1.3781211 sizes before the box and is 2.3781211 sizes long,
// cut at the right edge: pixels 56 .. 99 by 26 .. 73. The start scale
// 20 / (100 * 0.2) / 0.841 counts as 1.0; 0.841 follows and 0.707 is below the
// smallest scale. Every window is scanned with steps of 1, which are restored.
TEST(PixDifTreeDetector, LocalRedetectionRegionAndScales) {
  Loaded all(pd30test::AcceptAll());
  PixDifTreeDetector detector;
  detector.AttachData(&all.data);
  ASSERT_TRUE(detector.AllocateMemory(100, 100, 20, 4096));  // the scan and its copy share the pool
  std::vector<unsigned char> picture(100 * 100, 100);
  FaceResultList list;
  detector.CreateEmptyResultHolder(list);
  const FaceDetectionResult around = Box(0.7f, 0.4f, 0.2f, 0.2f, 5000);
  detector.EvalPixDifTreeLocal(picture.data(), 100, 100, 100, around, list);
  EXPECT_EQ(detector.stepX, 2);
  EXPECT_EQ(detector.stepY, 2);
  const auto found = All(list);
  // Scale 1: 44 x 48 pixels, 25 x 29 windows; scale 0.841: 37 x 40 pixels, 18 x 21 windows.
  EXPECT_EQ(found.size(), 25u * 29 + 18 * 21);
  ASSERT_FALSE(found.empty());
  const float x0 = 0.7f - 0.5f * 1.3781211f * 0.2f, rw = 1.0f - x0;
  const float y0 = 0.4f - 0.5f * 1.3781211f * 0.2f, rh = 2.3781211f * 0.2f;
  EXPECT_NEAR(found[0].x, x0, 1e-6);
  EXPECT_NEAR(found[0].y, y0, 1e-6);
  EXPECT_NEAR(found[0].width, 20.0f / 44 * rw, 1e-6);
  EXPECT_NEAR(found[0].height, 20.0f / 48 * rh, 1e-6);
  list.Clear();
  // The region's ends are rounded to the nearest pixel: around (0.705, 0.405) it
  // starts at 56.72 -> 57 and 27.22 -> 27 and ends at 100 and 74.78 -> 74 (43 x 47
  // pixels); around (0.3, 0.3) it runs from 16.22 -> 16 to 63.78 -> 64 on both axes.
  const struct {
    float x, y;
    int w, h;
  } regions[] = {{0.705f, 0.405f, 43, 47}, {0.3f, 0.3f, 48, 48}};
  for (const auto& g : regions) {
    const float gx0 = g.x - 0.5f * 1.3781211f * 0.2f, gy0 = g.y - 0.5f * 1.3781211f * 0.2f;
    const float grw = gx0 + 2.3781211f * 0.2f > 1.0f ? 1.0f - gx0 : 2.3781211f * 0.2f;
    const float grh = 2.3781211f * 0.2f;
    detector.EvalPixDifTreeLocal(picture.data(), 100, 100, 100, Box(g.x, g.y, 0.2f, 0.2f, 5000), list);
    const auto at = All(list);
    ASSERT_FALSE(at.empty());
    EXPECT_NEAR(at[0].x, gx0, 1e-6) << g.x;
    EXPECT_NEAR(at[0].y, gy0, 1e-6) << g.x;
    EXPECT_NEAR(at[0].width, 20.0f / g.w * grw, 1e-6) << g.x;
    EXPECT_NEAR(at[0].height, 20.0f / g.h * grh, 1e-6) << g.x;
    list.Clear();
  }
}

// Stabilise mode 0 removes overlaps: of six overlapping windows of equal score
// (20 x 30, steps 2) the first stays; an unknown mode keeps all six.
TEST(PixDifTreeDetector, ModeZeroRemovesOverlaps) {
  Loaded all(pd30test::AcceptAll());
  const struct {
    int mode;
    size_t kept;
  } modes[] = {{STABILIZE_NONE, 1}, {7, 6}};
  for (const auto& m : modes) {
    PixDifTreeDetector detector;
    detector.AttachData(&all.data);
    ASSERT_TRUE(detector.AllocateMemory(20, 30, 20, 64));
    detector.stabilizeMode = m.mode;
    std::vector<unsigned char> picture(20 * 30, 100);
    FaceResultList list;
    detector.CreateEmptyResultHolder(list);
    detector.EvalPixDifTreeMultiLayer(picture.data(), 20, 30, 20, 1.0f, 0.841f, 0.0f, list);
    const auto found = All(list);
    EXPECT_EQ(found.size(), m.kept) << m.mode;
    if (!found.empty()) {
      EXPECT_FLOAT_EQ(found[0].y, 0.0f) << m.mode;
    }
    list.Clear();
  }
}

TEST(PixDifTreeDetector, FullPoolDropsDetectionsAndCompletes) {
  Loaded all(pd30test::AcceptAll());
  PixDifTreeDetector detector;
  detector.AttachData(&all.data);
  ASSERT_TRUE(detector.AllocateMemory(64, 64, 20, 4));
  std::vector<unsigned char> picture(64 * 64, 50);
  FaceResultList list;
  detector.CreateEmptyResultHolder(list);
  detector.EvalPixDifTreeMultiLayerCore(picture.data(), 64, 64, 64, 1.0f, 0.841f, 0.0f, list);
  EXPECT_EQ(list.Size(), 4);
  FaceResultList other;
  detector.CreateEmptyResultHolder(other);
  EXPECT_FALSE(other.Append(Box(0, 0, 0.1f, 0.1f)));
  list.Clear();
  EXPECT_TRUE(other.Append(Box(0, 0, 0.1f, 0.1f)));
  other.Clear();
}

TEST(PixDifTreeDetector, OverlapRemovalAndMerging) {
  PixDifTreeDetector detector;
  ASSERT_TRUE(detector.AllocateMemory(32, 32, 20, 16));
  FaceResultList list;
  detector.CreateEmptyResultHolder(list);
  // 40 % of the smaller box overlaps: only the 900 remains, whatever the order.
  list.Append(Box(0.0f, 0.0f, 0.5f, 0.5f, 800));
  list.Append(Box(0.3f, 0.0f, 0.5f, 0.5f, 900));
  list.Append(Box(0.0f, 0.6f, 0.2f, 0.2f, 100));  // elsewhere: kept
  detector.RemoveOverlap(list);
  auto kept = All(list);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].score, 900);
  EXPECT_EQ(kept[1].score, 100);
  list.Clear();

  // (count 1, mean 100, x 0.2) with (count 1, mean 300, x 0.24): count 2, mean 200, x 0.23.
  FaceDetectionResult r = Box(0.2f, 0.2f, 0.3f, 0.3f, 100);
  list.Append(Box(0.24f, 0.2f, 0.3f, 0.3f, 300));
  list.Append(Box(0.2f, 0.2f, 0.15f, 0.15f, 5000));  // half as wide: never merged
  detector.MergeOverlap(r, list, true);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.meanScore, 200);
  EXPECT_EQ(r.score, 300);
  EXPECT_NEAR(r.x, 0.23f, 1e-6);
  list.Clear();

  // Weights that sum to 0 fall back to counts: no NaN box.
  r = Box(0.2f, 0.2f, 0.3f, 0.3f, 0);
  list.Append(Box(0.26f, 0.2f, 0.3f, 0.3f, 0));
  detector.MergeOverlap(r, list, true);
  EXPECT_EQ(r.count, 2);
  EXPECT_NEAR(r.x, 0.23f, 1e-6);
  FaceDetectionResult z = Box(0.2f, 0.2f, 0.3f, 0.3f, 0);
  detector.MergeOverlap(z, list, false);
  EXPECT_EQ(z.count, 1);
  EXPECT_NEAR(z.x, 0.26f, 1e-6);
  list.Clear();

  // A negative mean score would extrapolate the box: counts weigh it instead.
  r = Box(0.2f, 0.2f, 0.3f, 0.3f, -1000);
  list.Append(Box(0.26f, 0.2f, 0.3f, 0.3f, 1100));
  detector.MergeOverlap(r, list, true);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.meanScore, 50);
  EXPECT_NEAR(r.x, 0.23f, 1e-6);
  EXPECT_NEAR(r.width, 0.3f, 1e-6);
  list.Clear();

  // Large scores: 64-bit weights.
  r = Box(0.2f, 0.2f, 0.3f, 0.3f, 2000000000);
  list.Append(Box(0.24f, 0.2f, 0.3f, 0.3f, 2000000000));
  detector.MergeOverlap(r, list, true);
  EXPECT_EQ(r.meanScore, 2000000000);
  EXPECT_NEAR(r.x, 0.22f, 1e-6);
  list.Clear();

  // List form: nothing merged and useSelf off leaves count 0, and the node goes.
  FaceResultList other;
  detector.CreateEmptyResultHolder(other);
  list.Append(Box(0.0f, 0.0f, 0.2f, 0.2f, 10));
  list.Append(Box(0.5f, 0.5f, 0.2f, 0.2f, 10));
  other.Append(Box(0.01f, 0.0f, 0.2f, 0.2f, 30));
  detector.MergeOverlap(list, other, false);
  kept = All(list);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].meanScore, 30);
  list.Clear();
  other.Clear();
}

// Overlap is a strict excess of a fraction; removal and merging use different
// fractions; the size test is inclusive; equal scores keep their order.
TEST(PixDifTreeDetector, OverlapBoundsAndTies) {
  // Half of each box overlaps: not more than one half.
  EXPECT_FALSE(PixDifTreeDetector::CheckOverlap(Box(0, 0, 0.5f, 0.5f), Box(0.25f, 0, 0.5f, 0.5f), 0.5f));
  EXPECT_TRUE(PixDifTreeDetector::CheckOverlap(Box(0, 0, 0.5f, 0.5f), Box(0.25f, 0, 0.5f, 0.5f), 0.49f));
  // Either box's share counts: a small box inside a large one.
  EXPECT_TRUE(PixDifTreeDetector::CheckOverlap(Box(0, 0, 1.0f, 1.0f), Box(0.25f, 0.25f, 0.25f, 0.25f), 0.5f));
  // An edge on the other box's edge is not outside it; a box touching 0 or 1 is inside.
  EXPECT_FALSE(PixDifTreeDetector::IsExclusiveOverlap(Box(0, 0, 1, 1), Box(0, 0.4f, 0.2f, 0.2f)));
  FaceDetectionResult moved;
  EXPECT_TRUE(PixDifTreeDetector::ShiftDetectionResult(Box(0.4f, 0.25f, 0.2f, 0.25f), moved, -2.0f, 2.0f));
  EXPECT_EQ(moved.x, 0.0f);
  EXPECT_EQ(moved.y + moved.height, 1.0f);
  EXPECT_TRUE(PixDifTreeDetector::ShiftDetectionResult(Box(0.25f, 0.25f, 0.25f, 0.25f), moved, 2.0f, -1.0f));
  EXPECT_EQ(moved.x + moved.width, 1.0f);
  // Width ratios 1.5 and 0.5 are still similar.
  EXPECT_TRUE(PixDifTreeDetector::CheckSimilarSize(Box(0, 0, 0.75f, 0.75f), Box(0, 0, 0.5f, 0.5f)));
  EXPECT_TRUE(PixDifTreeDetector::CheckSimilarSize(Box(0, 0, 0.25f, 0.25f), Box(0, 0, 0.5f, 0.5f)));

  PixDifTreeDetector detector;
  ASSERT_TRUE(detector.AllocateMemory(32, 32, 20, 16));
  FaceResultList list;
  detector.CreateEmptyResultHolder(list);
  // 38 % overlap: above the removal fraction (0.37), below the merging one (0.4).
  list.Append(Box(0.0f, 0.0f, 0.5f, 0.5f, 900));
  list.Append(Box(0.31f, 0.0f, 0.5f, 0.5f, 800));
  detector.RemoveOverlap(list);
  EXPECT_EQ(list.Size(), 1);
  list.Clear();
  FaceDetectionResult r = Box(0.0f, 0.0f, 0.5f, 0.5f, 900);
  list.Append(Box(0.31f, 0.0f, 0.5f, 0.5f, 800));
  detector.MergeOverlap(r, list, true);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.meanScore, 900);
  list.Clear();
  // Equal scores: the first of two overlapping detections stays.
  list.Append(Box(0.0f, 0.0f, 0.5f, 0.5f, 700));
  list.Append(Box(0.1f, 0.0f, 0.5f, 0.5f, 700));
  detector.RemoveOverlap(list);
  const auto kept = All(list);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].x, 0.0f);
  list.Clear();
}

TEST(PixDifTreeDetector, MergeModeMergesALoneDetectionWithItsOwnCopy) {
  const int W = 200, H = 150;
  auto scene = PlantedScene(W, H);
  Loaded dictionary(pd30test::PlantedPattern());
  PixDifTreeDetector detector;
  detector.AttachData(&dictionary.data);
  ASSERT_TRUE(detector.AllocateMemory(W, H, 20, 256));
  detector.stabilizeMode = STABILIZE_MERGE_RESULT;
  FaceResultList list;
  detector.CreateEmptyResultHolder(list);
  detector.EvalPixDifTreeMultiLayer(scene.data(), W, H, W, 1.0f, 0.9f, 0.99f, list);  // scale 1 only
  const auto found = All(list);
  ASSERT_EQ(found.size(), 2u);
  for (const auto& f : found) {
    EXPECT_EQ(f.count, 2);
    EXPECT_EQ(f.meanScore, f.score);
    EXPECT_FLOAT_EQ(f.width, 0.1f);
  }
  list.Clear();
}

TEST(PixDifTreeDetector, BoxHelpersAndEndThresholds) {
  FaceDetectionResult out;
  EXPECT_TRUE(PixDifTreeDetector::ExpandDetectionResult(Box(0.4f, 0.4f, 0.2f, 0.2f), out, 2.0f));
  EXPECT_FLOAT_EQ(out.x, 0.3f);
  EXPECT_FLOAT_EQ(out.width, 0.4f);
  EXPECT_FALSE(PixDifTreeDetector::ExpandDetectionResult(Box(0.05f, 0.4f, 0.2f, 0.2f), out, 2.0f));
  EXPECT_TRUE(PixDifTreeDetector::ShiftDetectionResult(Box(0.4f, 0.4f, 0.2f, 0.2f), out, 1.0f, -0.5f));
  EXPECT_FLOAT_EQ(out.x, 0.6f);
  EXPECT_FLOAT_EQ(out.y, 0.3f);
  EXPECT_FALSE(PixDifTreeDetector::ShiftDetectionResult(Box(0.4f, 0.4f, 0.2f, 0.2f), out, 2.5f, 0.0f));
  EXPECT_TRUE(PixDifTreeDetector::IsExclusiveOverlap(Box(0.0f, 0.0f, 1.0f, 1.0f), Box(0.4f, 0.4f, 0.2f, 0.2f)));
  EXPECT_FALSE(PixDifTreeDetector::IsExclusiveOverlap(Box(0.5f, 0.0f, 1.0f, 1.0f), Box(0.4f, 0.4f, 0.2f, 0.2f)));
  EXPECT_TRUE(PixDifTreeDetector::CheckSimilarSize(Box(0, 0, 0.3f, 0.3f), Box(0, 0, 0.2f, 0.2f)));
  EXPECT_FALSE(PixDifTreeDetector::CheckSimilarSize(Box(0, 0, 0.4f, 0.4f), Box(0, 0, 0.2f, 0.2f)));
  EXPECT_FALSE(PixDifTreeDetector::CheckOverlap(Box(0, 0, 0.2f, 0.2f), Box(0.2f, 0, 0.2f, 0.2f), 0.0f));

  Loaded dictionary(pd30test::PlantedPattern());
  PixDifTreeDetector detector;
  detector.AttachData(&dictionary.data);
  EXPECT_EQ(detector.Label2NodeID(16), 2);
  EXPECT_EQ(detector.GetEndThreshold(1), 4250);
  EXPECT_EQ(detector.GetEndThreshold(2), 4250);
  ASSERT_TRUE(detector.AllocateMemory(40, 40, 20, 8));
  FaceResultList list;
  detector.CreateEmptyResultHolder(list);
  list.Append(Box(0, 0, 0.5f, 0.5f, 4249));
  list.Append(Box(0, 0, 0.5f, 0.5f, 4250));
  detector.RemoveByScore(list);
  EXPECT_EQ(list.Size(), 1);
  list.Clear();
  detector.endThresholdBias = 1;
  list.Append(Box(0, 0, 0.5f, 0.5f, 4250));
  detector.RemoveByScore(list);
  EXPECT_TRUE(list.Empty());
}

TEST(PixDifTreeDetector, AllocationFailuresLeaveNoBuffers) {
  for (long nth = 0; nth < 6; ++nth) {
    PixDifTreeDetector detector;
    platform::ScopedAllocationFailure fail(nth);
    const bool ok = detector.AllocateMemory(64, 64, 20, 8);
    if (!fail.Triggered()) continue;
    EXPECT_FALSE(ok);
    EXPECT_EQ(detector.stripWidth, 0);
    EXPECT_EQ(detector.scaleBuffer, nullptr);
    EXPECT_EQ(detector.resultPool, nullptr);
  }
  PixDifTreeDetector detector;
  EXPECT_FALSE(detector.AllocateMemory(0, 64, 20, 8));
  EXPECT_FALSE(detector.AllocateMemory(64, 64, 20, 0));
}

}  // namespace
