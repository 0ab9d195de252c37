#include "compactface/scan_detector.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;

struct Planted {
  Blob blob{WriteDetectionBlob(compactface_test::PlantedRollModel())};
  DetectionDictionary dict;
  KFaceDetectionModel model{&dict};
  Planted() { EXPECT_EQ(GetDetectionDictionary(blob.dict(), &dict), 0u); }
};

// Records the size of every scanned level instead of scanning it.
class RecordingScanner : public KFaceScanDetector {
 public:
  std::vector<std::pair<int, int>> levels;
  void scanLevel(const uint8_t*, int width, int height, int, KFaceList&) override {
    levels.emplace_back(width, height);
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
}

}  // namespace
}  // namespace compactface
