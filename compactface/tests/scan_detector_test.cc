#include "compactface/scan_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/parts_locator.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;

struct Planted {
  Blob blob;
  DetectionDictionary dict;
  KFaceDetectionModel model{&dict};
  explicit Planted(const DetectionModelDesc& desc = compactface_test::PlantedRollModel())
      : blob(WriteDetectionBlob(desc)) {
    EXPECT_EQ(GetDetectionDictionary(blob.dict(), &dict), 0u);
  }
};

// Records the size of every scanned level (and where its pixels lie) instead of scanning it.
class RecordingScanner : public KFaceScanDetector {
 public:
  std::vector<std::pair<int, int>> levels;
  std::vector<std::ptrdiff_t> offsets;  // from the start of the working memory
  void scanLevel(const uint8_t* pixels, int width, int height, int, KFaceList&) override {
    levels.emplace_back(width, height);
    offsets.push_back(pixels - workMemory_);
  }
};

TEST(ScanDetector, ScheduleOfA640By480Image) {
  Planted p;
  RecordingScanner scanner;
  scanner.setImage(&p.model);
  const uint64_t need = KFaceScanDetector::workSize(640, 480, 640, 20, false);
  std::vector<uint8_t> work(need);
  scanner.setWorkMemory(work.data(), int(need));
  std::vector<uint8_t> image(640 * 480, 128);
  KFaceListPool pool;
  KFaceList out(&pool);
  ASSERT_EQ(scanner.scanPyramid(image.data(), 640, 480, 640, 1.0f, 0.841f, 0.0f, out), 0);
  const std::vector<std::pair<int, int>> expected = {
      {640, 480}, {538, 403}, {452, 339}, {380, 285},  // the image and resamples of it
      {320, 240}, {269, 201}, {226, 169}, {190, 142},  // the halved level, resamples of it
      {160, 120}, {134, 101}, {113, 84},  {95, 71},
      {80, 60},   {67, 50},   {56, 42},   {47, 35},
      {40, 30},   {33, 25},   {28, 21},
  };
  EXPECT_EQ(scanner.levels, expected);
}

TEST(ScanDetector, StartScaleAboveOneAndScaleLimits) {
  Planted p;
  RecordingScanner scanner;
  scanner.setImage(&p.model);
  std::vector<uint8_t> work(KFaceScanDetector::workSize(100, 30, 100, 20, false));
  scanner.setWorkMemory(work.data(), int(work.size()));
  std::vector<uint8_t> image(100 * 30, 128);
  KFaceListPool pool;
  KFaceList out(&pool);
  ASSERT_EQ(scanner.scanPyramid(image.data(), 100, 30, 100, 1.7f, 0.841f, 0.0f, out), 0);
  // Starts at scale 1; ends when the height falls below the window although the width fits.
  EXPECT_EQ(scanner.levels, (std::vector<std::pair<int, int>>{{100, 30}, {84, 25}, {70, 21}}));
  scanner.levels.clear();
  ASSERT_EQ(scanner.scanPyramid(image.data(), 100, 30, 100, 1.0f, 0.841f, 0.8f, out), 0);
  EXPECT_EQ(scanner.levels.size(), 2u);  // 0.707 is below minScale
  scanner.levels.clear();
  ASSERT_EQ(scanner.scanPyramid(image.data(), 100, 30, 100, 1.0f, 0.0f, 0.0f, out), 0);
  EXPECT_EQ(scanner.levels.size(), 1u);  // a step of 0 scans only the first scale
  scanner.levels.clear();
  ASSERT_EQ(scanner.scanPyramid(image.data(), 100, 30, 100, 1.0f, 1.0f, 0.0f, out), 0);
  EXPECT_GT(scanner.levels.size(), 3u);  // a step of 1 terminates
}

// Each bound of the scale loop at its exact value (window 20 x 20, a step of 0 scans one
// scale only).
TEST(ScanDetector, ScaleBoundsAtTheirExactValues) {
  Planted p;
  struct Case {
    const char* what;
    int width, height;
    float start, minScale;
    std::vector<std::pair<int, int>> levels;
  } cases[] = {
      {"resampled height equal to the window", 100, 25, 0.8f, 0, {{80, 20}}},
      {"resampled width equal to the window", 25, 100, 0.8f, 0, {{20, 80}}},
      {"scale equal to minScale", 100, 30, 0.8f, 0.8f, {{80, 24}}},
      {"scale just below minScale", 100, 30, 0.8f, std::nextafter(0.8f, 1.0f), {}},
      {"within 0.0005 of the level: the level itself", 100, 30, 0.9996f, 0, {{100, 30}}},
      {"0.0006 from the level: resampled", 100, 30, 0.9994f, 0, {{99, 29}}},
      {"odd sides halve to (side + 1) / 2", 101, 41, 0.5f, 0, {{51, 21}}},
      // 0.88f x 25 is 21.9999998 in double precision (22 in float).
      {"products in double precision, truncated", 25, 100, 0.88f, 0, {{21, 87}}},
  };
  for (const Case& c : cases) {
    RecordingScanner scanner;
    scanner.setImage(&p.model);
    std::vector<uint8_t> work(KFaceScanDetector::workSize(c.width, c.height, c.width, 20, false));
    scanner.setWorkMemory(work.data(), int(work.size()));
    std::vector<uint8_t> image(size_t(c.width) * c.height, 128);
    KFaceListPool pool;
    KFaceList out(&pool);
    ASSERT_EQ(scanner.scanPyramid(image.data(), c.width, c.height, c.width, c.start, 0.0f, c.minScale, out), 0);
    EXPECT_EQ(scanner.levels, c.levels) << c.what;
  }
  // A level is halved first when either side would fall to its half or below: at 0.53 a
  // 100 x 41 image halves (21 rows are at most (41 + 1) / 2) although 52 columns are more
  // than 50, and the resample follows the 50 x 21 halved level in the working memory.
  // Likewise at 0.525 a 41 x 100 image: 21 columns equal (41 + 1) / 2, 52 rows exceed 50.
  struct Halving {
    int width, height;
    float start;
    std::pair<int, int> level;
    std::ptrdiff_t offset;
  } halvings[] = {{100, 41, 0.53f, {52, 21}, 50 * 21}, {41, 100, 0.525f, {21, 52}, 21 * 50}};
  for (const Halving& h : halvings) {
    RecordingScanner scanner;
    scanner.setImage(&p.model);
    std::vector<uint8_t> work(KFaceScanDetector::workSize(h.width, h.height, h.width, 20, false));
    scanner.setWorkMemory(work.data(), int(work.size()));
    std::vector<uint8_t> image(size_t(h.width) * h.height, 128);
    KFaceListPool pool;
    KFaceList out(&pool);
    ASSERT_EQ(scanner.scanPyramid(image.data(), h.width, h.height, h.width, h.start, 0.0f, 0, out), 0);
    EXPECT_EQ(scanner.levels, (std::vector<std::pair<int, int>>{h.level})) << h.width;
    EXPECT_EQ(scanner.offsets, (std::vector<std::ptrdiff_t>{h.offset})) << h.width;
  }
}

TEST(ScanDetector, WorkMemoryChecks) {
  Planted p;
  KFaceScanDetector scanner;
  scanner.setImage(&p.model);
  std::vector<uint8_t> image(64 * 48, 128);
  KFaceListPool pool;
  KFaceList out(&pool);
  EXPECT_EQ(scanner.scanPyramid(image.data(), 64, 48, 64, 1, 0.841f, 0, out), -1);
  const uint64_t need = KFaceScanDetector::workSize(64, 48, 64, 20, false);
  EXPECT_EQ(need, 64u * 48 + ((47u * 20 + 64 + 15) / 16) * 16);
  EXPECT_EQ(KFaceScanDetector::workSize(64, 48, 64, 20, true), 64u * 48 + 4u * (47 * 20 + 64));
  std::vector<uint8_t> work(need);
  // A null block holds nothing: another one is taken after it.
  ASSERT_TRUE(scanner.setWorkMemory(nullptr, 0));
  ASSERT_TRUE(scanner.setWorkMemory(work.data(), int(need) - 1));
  EXPECT_FALSE(scanner.setWorkMemory(work.data(), int(need)));  // one block per detector
  EXPECT_EQ(scanner.scanPyramid(image.data(), 64, 48, 64, 1, 0.841f, 0, out), -2);
  scanner.resetWorkMemory();
  ASSERT_TRUE(scanner.setWorkMemory(work.data(), int(need)));
  EXPECT_EQ(scanner.scanPyramid(image.data(), 64, 48, 64, 1, 0.841f, 0, out), 0);
  // Sizes near the 32-bit limit are computed in 64 bits.
  EXPECT_GT(KFaceScanDetector::workSize(65535, 65535, 65535, 20, true), uint64_t(INT32_MAX));
}

TEST(ScanDetector, WindowsFoundAtEveryColumnPositionAndStep) {
  Planted p;
  const int w = 57, h = 33;  // the last column position is 37
  for (int step : {1, 2, 3, 7, 25}) {
    for (int x : {0, 19, 37}) {
      if (x % step) continue;
      SCOPED_TRACE(::testing::Message() << "step " << step << " x " << x);
      std::vector<uint8_t> image = compactface_test::BackgroundImage(w, h);
      compactface_test::PlantPattern(image, w, x, 7, 20, false);
      KFaceScanDetector scanner;
      scanner.setImage(&p.model);
      scanner.setStep(step, 1);
      std::vector<uint8_t> work(KFaceScanDetector::workSize(w, h, w, 20, false));
      scanner.setWorkMemory(work.data(), int(work.size()));
      std::vector<uint32_t> store(48 * 64 / 4);
      KFaceListPool pool;
      pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 48 * 64);
      KFaceList out(&pool);
      ASSERT_EQ(scanner.scanPyramid(image.data(), w, h, w, 1, 0.0f, 0, out), 0);
      bool exact = false;
      for (uint32_t n = out.first(); n != kNil; n = out.next(n)) {
        const KFaceCandidate& c = out.at(n);
        if (c.x == float(x) / w && c.y == 7.0f / h) {
          exact = true;
          EXPECT_EQ(c.score, 10 * p.dict.nodes[1].count);
          EXPECT_EQ(c.weight, c.score);
          EXPECT_EQ(c.poseId, 16);
          EXPECT_EQ(c.count, 1);
          EXPECT_FLOAT_EQ(c.width, 20.0f / w);
          EXPECT_NEAR(c.rollAngle, 20.0f * 3.14159265f / 180, 1e-5);
        }
      }
      EXPECT_TRUE(exact);
    }
  }
}

// A window 20 wide and 24 high (the Diff model accepts every window): windows from
// x = 0 to width - 20 and y = 0 to height - 24, boxes of 20 / width by 24 / height.
TEST(ScanDetector, WindowTakesItsOwnWidthAndHeight) {
  DetectionModelDesc tall = compactface_test::PlantedDiffModel();
  tall.windowHeight = 24;
  Planted p(tall);
  const int w = 30, h = 33;
  KFaceScanDetector scanner;
  scanner.setImage(&p.model);
  scanner.setStep(1, 1);
  std::vector<uint8_t> work(KFaceScanDetector::workSize(w, h, w, 20, false));
  scanner.setWorkMemory(work.data(), int(work.size()));
  std::vector<uint8_t> image = compactface_test::BackgroundImage(w, h);
  std::vector<uint32_t> store(48 * 128 / 4);
  KFaceListPool pool;
  pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 48 * 128);
  KFaceList out(&pool);
  ASSERT_EQ(scanner.scanPyramid(image.data(), w, h, w, 1, 0.0f, 0, out), 0);
  ASSERT_EQ(out.size(), 11u * 10u);
  float lastX = 0, lastY = 0;
  for (uint32_t n = out.first(); n != kNil; n = out.next(n)) {
    const KFaceCandidate& c = out.at(n);
    EXPECT_EQ(c.width, 20.0f / w);
    EXPECT_EQ(c.height, 24.0f / h);
    lastX = std::max(lastX, c.x);
    lastY = std::max(lastY, c.y);
  }
  EXPECT_EQ(lastX, 10.0f / w);
  EXPECT_EQ(lastY, 9.0f / h);
}

TEST(ScanDetector, FourChannelStripLayout) {
  const int winW = 12, h = 9, stride = 20;
  std::vector<uint8_t> src(stride * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 % 251);
  std::vector<uint8_t> dst(4 * winW * h, 0xEE);
  KFaceScanDetector::buildFourChannelImage(src.data(), winW, h, stride, dst.data(), 4 * winW, winW);
  auto ch = [&](int c, int r, int k) { return int(dst[r * 4 * winW + 4 * c + k]); };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < winW; ++c) EXPECT_EQ(ch(c, r, 0), src[r * stride + c]);
  EXPECT_EQ(ch(3, 2, 1), (ch(3, 2, 0) + ch(4, 2, 0) + ch(3, 3, 0) + ch(4, 3, 0)) >> 2);
  EXPECT_EQ(ch(1, 4, 2), (ch(1, 4, 1) + ch(3, 4, 1) + ch(1, 6, 1) + ch(3, 6, 1)) >> 2);
  EXPECT_EQ(ch(4, 1, 3), (ch(4, 1, 2) + ch(8, 1, 2) + ch(4, 5, 2) + ch(8, 5, 2)) >> 2);
  EXPECT_EQ(ch(winW - 1, 0, 1), 0xEE);  // outside the ranges: untouched
  EXPECT_EQ(ch(0, h - 1, 3), 0xEE);

  // Channel 3 needs eight rows: a strip of exactly 8 fills its row 0, one of 7 leaves it.
  for (const int rows : {7, 8}) {
    SCOPED_TRACE(rows);
    std::vector<uint8_t> d(4 * winW * rows, 0xEE);
    KFaceScanDetector::buildFourChannelImage(src.data(), winW, rows, stride, d.data(), 4 * winW,
                                             winW);
    auto at = [&](int c, int r, int k) { return int(d[r * 4 * winW + 4 * c + k]); };
    auto mean = [&](int c) { return (at(c, 0, 2) + at(c + 4, 0, 2) + at(c, 4, 2) + at(c + 4, 4, 2)) >> 2; };
    EXPECT_EQ(at(0, 0, 3), rows < 8 ? 0xEE : mean(0));
    EXPECT_EQ(at(winW - 8, 0, 3), rows < 8 ? 0xEE : mean(winW - 8));
  }
}

// A detector whose scans find a scripted list of windows (call i finds script[i]) and
// record what they were asked to scan, so that the post-processing of each mode can be
// run on boxes with known overlaps. The Diff model has no reject thresholds: no final
// filter runs.
template <class Base>
class Scripted : public Base {
 public:
  struct Call {
    std::ptrdiff_t offset;
    int width, height, stride;
    float startScale, scaleStep, minScale;
    int stepX, stepY;
  };
  std::vector<std::vector<KFaceCandidate>> script;
  std::vector<Call> calls;
  const uint8_t* base = nullptr;

  int scanPyramid(const uint8_t* pixels, int width, int height, int stride, float startScale,
                  float scaleStep, float minScale, KFaceList& out) override {
    calls.push_back({pixels - base, width, height, stride, startScale, scaleStep, minScale,
                     this->stepX_, this->stepY_});
    if (calls.size() <= script.size()) {
      for (const KFaceCandidate& c : script[calls.size() - 1]) out.push_back(c);
    }
    return 0;
  }
  int stepX() const { return this->stepX_; }
  int stepY() const { return this->stepY_; }
};

KFaceCandidate Box(float x, float y, float w, float h, int32_t score) {
  KFaceCandidate c;
  c.x = x; c.y = y; c.width = w; c.height = h;
  c.score = c.weight = score;
  c.count = 1;
  return c;
}

// Runs `detector`'s detect on a 400 x 300 image (stride 410) and returns what it keeps.
template <class Detector>
std::vector<KFaceCandidate> RunScripted(Detector& detector, const Planted& p) {
  static std::vector<uint8_t> image(410 * 300, 128);
  static std::vector<uint32_t> store(48 * 64 / 4);
  detector.setImage(&p.model);
  detector.base = image.data();
  KFaceListPool pool;
  pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 48 * 64);
  KFaceList out(&pool);
  EXPECT_EQ(detector.detect(image.data(), 400, 300, 410, 1, 0.841f, 0, out), 0);
  std::vector<KFaceCandidate> kept;
  for (uint32_t n = out.first(); n != kNil; n = out.next(n)) kept.push_back(out.at(n));
  return kept;
}

// What a kept candidate must be: its box, raw score, merge weight and window count.
struct Kept {
  float x, y;
  int32_t score, weight;
  uint16_t count;
};

void ExpectKept(const std::vector<KFaceCandidate>& got, const std::vector<Kept>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].x, want[i].x) << what << " #" << i;
    EXPECT_FLOAT_EQ(got[i].y, want[i].y) << what << " #" << i;
    EXPECT_EQ(got[i].score, want[i].score) << what << " #" << i;
    EXPECT_EQ(got[i].weight, want[i].weight) << what << " #" << i;
    EXPECT_EQ(got[i].count, want[i].count) << what << " #" << i;
  }
}

// Boxes of the image's size side by side: A at x = 0 and B at x = d overlap by 1 - d of
// either; at x = 0.5 and y = d by 0.5 (1 - d). The rows sit just below, at and just above
// the suppression threshold 0.37 and the merge threshold 0.4.
struct PostCase {
  const char* what;
  int mode;
  std::vector<KFaceCandidate> raw;
  std::vector<Kept> kept;
};

TEST(PostProcess, SuppressionAbove037AndMergingAbove04) {
  Planted p(compactface_test::PlantedDiffModel());
  const PostCase cases[] = {
      {"mode 1, overlap 0.365", 1, {Box(0, 0, 1, 1, 5), Box(0.635f, 0, 1, 1, 9)},
       {{0.635f, 0, 9, 9, 1}, {0, 0, 5, 5, 1}}},
      {"mode 1, overlap exactly 0.37", 1, {Box(0, 0, 1, 1, 9), Box(1 - 0.37f, 0, 1, 1, 5)},
       {{0, 0, 9, 9, 1}, {1 - 0.37f, 0, 5, 5, 1}}},
      {"mode 1, overlap 0.375", 1, {Box(0, 0, 1, 1, 5), Box(0.625f, 0, 1, 1, 9)}, {{0.625f, 0, 9, 9, 1}}},
      {"mode 1, equal scores: the first stays", 1, {Box(0, 0, 1, 1, 7), Box(0.625f, 0, 1, 1, 7)},
       {{0, 0, 7, 7, 1}}},
      {"mode 1, equal scores the other way round", 1, {Box(0.625f, 0, 1, 1, 7), Box(0, 0, 1, 1, 7)},
       {{0.625f, 0, 7, 7, 1}}},
      // Mode 2: the suppressed B still takes part in the merge (a copy made before the
      // suppression); A counts itself twice (own values and as a member).
      {"mode 2, overlap exactly 0.4", 2, {Box(0, 0, 1, 1, 9), Box(0.5f, 1 - 0.8f, 1, 1, 5)}, {{0, 0, 9, 9, 2}}},
      {"mode 2, overlap 0.395", 2, {Box(0, 0, 1, 1, 9), Box(0.5f, 0.21f, 1, 1, 5)}, {{0, 0, 9, 9, 2}}},
      {"mode 2, overlap 0.405", 2, {Box(0, 0, 1, 1, 9), Box(0.5f, 0.19f, 1, 1, 5)},
       {{5 * 0.5f / 23, 5 * 0.19f / 23, 9, 23 / 3, 3}}},
      // A and C (0.36) both survive the first suppression; D (0.45 of A, 0.91 of C) is
      // merged into both, which brings C within 0.5 of A: the second suppression drops it.
      {"mode 2, merged boxes suppressed again", 2,
       {Box(0, 0, 1, 1, 9), Box(0.64f, 0, 1, 1, 8), Box(0.55f, 0, 1, 1, 5)},
       {{5 * 0.55f / 23, 0, 9, 23 / 3, 3}}},
  };
  for (const PostCase& c : cases) {
    Scripted<KFaceScanDetector> detector;
    detector.setMode(c.mode);
    detector.script = {c.raw};
    ExpectKept(RunScripted(detector, p), c.kept, c.what);
  }
}

TEST(PostProcess, RefinementRescansEnlargedRegionsAndMergesAbove04) {
  Planted p(compactface_test::PlantedDiffModel());
  {
    SCOPED_TRACE("regions, scales and steps of the rescans");
    Scripted<KFaceDetector> detector;
    detector.setStep(3, 4);
    // The second candidate's enlarged box is clipped at the right and bottom edges.
    detector.script = {{Box(0.92f, 0.9f, 0.08f, 0.1f, 5), Box(0.25f, 0.2f, 0.1f, 0.1f, 9)}};
    const std::vector<KFaceCandidate> kept = RunScripted(detector, p);
    ASSERT_EQ(detector.calls.size(), 3u);
    // Enlarged by 2.3781211 about the centre: (72.44, 39.33) to (167.56, 110.67) pixels,
    // rounded; scales 20 / 40 / 0.841 down to that times 0.841 * 0.841 * 0.999.
    const auto& a = detector.calls[1];
    EXPECT_EQ(a.offset, 39 * 410 + 72);
    EXPECT_EQ(a.width, 96);
    EXPECT_EQ(a.height, 72);
    EXPECT_EQ(a.stride, 410);
    EXPECT_FLOAT_EQ(a.startScale, 0.59453028f);
    EXPECT_FLOAT_EQ(a.scaleStep, 0.841f);
    EXPECT_FLOAT_EQ(a.minScale, 0.42007950f);
    EXPECT_EQ(a.stepX, 1);
    EXPECT_EQ(a.stepY, 1);
    // From (345.95, 249.33) to the image's corner.
    const auto& b = detector.calls[2];
    EXPECT_EQ(b.offset, 249 * 410 + 346);
    EXPECT_EQ(b.width, 54);
    EXPECT_EQ(b.height, 51);
    EXPECT_FLOAT_EQ(b.startScale, 20.0f / 32 / 0.841f);
    EXPECT_EQ(detector.stepX(), 3);  // restored after the rescans
    EXPECT_EQ(detector.stepY(), 4);
    ExpectKept(kept, {{0.25f, 0.2f, 9, 9, 1}, {0.92f, 0.9f, 5, 5, 1}}, "nothing found again");
  }
  // A box of the image's size grows past every edge, so its region is the whole image
  // and the rescans' fractions are the image's.
  struct Case {
    const char* what;
    std::vector<KFaceCandidate> raw;
    std::vector<std::vector<KFaceCandidate>> rescans;
    size_t calls;
    std::vector<Kept> kept;
  } cases[] = {
      {"rescan overlapping exactly 0.4", {Box(0, 0, 1, 1, 9)}, {{Box(0.5f, 1 - 0.8f, 1, 1, 5)}}, 2,
       {{0, 0, 9, 9, 1}}},
      {"rescan overlapping 0.395", {Box(0, 0, 1, 1, 9)}, {{Box(0.5f, 0.21f, 1, 1, 5)}}, 2, {{0, 0, 9, 9, 1}}},
      {"rescan overlapping 0.405", {Box(0, 0, 1, 1, 9)}, {{Box(0.5f, 0.19f, 1, 1, 5)}}, 2,
       {{5 * 0.5f / 14, 5 * 0.19f / 14, 9, 7, 2}}},
      {"raw boxes overlapping 0.375: one rescan", {Box(0, 0, 1, 1, 9), Box(0.625f, 0, 1, 1, 5)}, {}, 2,
       {{0, 0, 9, 9, 1}}},
      {"raw boxes overlapping 0.365: two rescans", {Box(0, 0, 1, 1, 9), Box(0.635f, 0, 1, 1, 5)}, {}, 3,
       {{0, 0, 9, 9, 1}, {0.635f, 0, 5, 5, 1}}},
      // C's rescan pulls it to within 0.53 of A; the last suppression drops it.
      {"merged box suppressed again", {Box(0, 0, 1, 1, 9), Box(0.64f, 0, 1, 1, 8)},
       {{}, {Box(0.3f, 0, 1, 1, 8)}}, 3, {{0, 0, 9, 9, 1}}},
  };
  for (const Case& c : cases) {
    Scripted<KFaceDetector> detector;
    detector.script = {c.raw};
    for (const auto& r : c.rescans) detector.script.push_back(r);
    const std::vector<KFaceCandidate> kept = RunScripted(detector, p);
    EXPECT_EQ(detector.calls.size(), c.calls) << c.what;
    ExpectKept(kept, c.kept, c.what);
  }
}

// The part detector keeps its best window merged with its neighbours above 0.744 (mode
// 3), or merges every window and thins them above 0.95 (mode 4).
TEST(PostProcess, PartDetectorMergesAbove0744AndThinsAbove095) {
  Planted p(compactface_test::PlantedDiffModel());
  const PostCase cases[] = {
      // Sorted B, C, A; B merges A (0.75) and itself, not C (0.65); the others stay.
      {"mode 3, overlap 0.75", 3, {Box(0, 0, 1, 1, 5), Box(0.25f, 0, 1, 1, 9), Box(0.6f, 0, 1, 1, 7)},
       {{4.5f / 23, 0, 9, 23 / 3, 3}, {0.6f, 0, 7, 7, 1}, {0, 0, 5, 5, 1}}},
      {"mode 3, overlap exactly 0.744", 3, {Box(0, 0, 1, 1, 5), Box(1 - 0.744f, 0, 1, 1, 9)},
       {{1 - 0.744f, 0, 9, 9, 2}, {0, 0, 5, 5, 1}}},
      {"mode 3, overlap 0.74", 3, {Box(0, 0, 1, 1, 5), Box(0.26f, 0, 1, 1, 9)},
       {{0.26f, 0, 9, 9, 2}, {0, 0, 5, 5, 1}}},
      // Mode 4: A and B merge each other and still overlap by 0.92 only.
      {"mode 4, overlap 0.75", 4, {Box(0, 0, 1, 1, 9), Box(0.25f, 0, 1, 1, 5)},
       {{1.25f / 23, 0, 9, 23 / 3, 3}, {2.5f / 19, 0, 9, 19 / 3, 3}}},  // B takes the best score
      // A box 0.4 wide does not merge with one 1 wide, and its overlap is a share of its
      // own area.
      {"mode 4, narrow box 0.96 inside", 4, {Box(0, 0, 1, 1, 9), Box(0.616f, 0, 0.4f, 1, 5)}, {{0, 0, 9, 9, 2}}},
      {"mode 4, narrow box exactly 0.95 inside", 4, {Box(0, 0, 1, 1, 9), Box(0.62f, 0, 0.4f, 1, 5)},
       {{0, 0, 9, 9, 2}, {0.62f, 0, 5, 5, 2}}},
      {"mode 4, narrow box 0.94 inside", 4, {Box(0, 0, 1, 1, 9), Box(0.624f, 0, 0.4f, 1, 5)},
       {{0, 0, 9, 9, 2}, {0.624f, 0, 5, 5, 2}}},
  };
  for (const PostCase& c : cases) {
    Scripted<KFacePartDetector> detector;
    detector.setMode(c.mode);
    detector.script = {c.raw};
    ExpectKept(RunScripted(detector, p), c.kept, c.what);
  }
}

}  // namespace
}  // namespace compactface
