// II scaling and rotation: the sine table, the pass sequence of large reductions,
// the working buffer, and the guarded edges (empty sides, one-pixel sources).
#include <cstring>
#include <random>
#include <vector>

#include "face/ii_image.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

std::vector<uint8_t> Random(int w, int h, unsigned seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  for (uint8_t& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

TEST(IISin, TableValues) {
  EXPECT_EQ(IISin(1608), 1024);
  EXPECT_EQ(IISin(0), 0);
  EXPECT_EQ(IISin(-1608), -1024);
  EXPECT_EQ(IICos(0), 1024);
  EXPECT_EQ(IISin(3216 + 6433), IISin(3216));
  EXPECT_EQ(IISin(3216), 0);
  EXPECT_EQ(IISin(-3216), 0);
  EXPECT_EQ(IISin(3217), 0);  // the same angle as -3216
  EXPECT_EQ(IISin(804), 724);  // round(1024 sin(0.785...))
  EXPECT_EQ(IISin(-804), -724);
  EXPECT_EQ(IISin(2412), IISin(804));
  // Near a half turn neighbouring entries differ: both branches read the same one.
  EXPECT_NE(IISin(3000), IISin(3001));
  EXPECT_EQ(IISin(-3000), -IISin(3000));
  // No index leaves the table anywhere on the circle, also at the int extremes.
  for (int a = -20000; a <= 20000; ++a) {
    const int s = IISin(a);
    ASSERT_TRUE(s >= -1024 && s <= 1024) << a;
  }
  EXPECT_LE(IISin(INT32_MAX), 1024);
  EXPECT_LE(IICos(INT32_MAX), 1024);
  EXPECT_LE(IICos(INT32_MIN), 1024);
}

TEST(IIScaleImage, ExactHalvingAveragesBlocks) {
  const std::vector<uint8_t> src = Random(640, 480, 1);
  std::vector<uint8_t> dst(320 * 240);
  IIScaleImage(dst.data(), 320, 240, 320, src.data(), 640, 480, 640);
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 5) {
      const int sum = src[2 * y * 640 + 2 * x] + src[2 * y * 640 + 2 * x + 1] + src[(2 * y + 1) * 640 + 2 * x] +
                      src[(2 * y + 1) * 640 + 2 * x + 1];
      ASSERT_EQ(dst[y * 320 + x], sum >> 2);
    }
}

// The reductions pass through the documented intermediate sizes exactly.
TEST(IIScaleImage, PassSequences) {
  struct Case {
    int sw, sh, dw, dh;
    std::vector<std::pair<int, int>> passes;
  } cases[] = {
      {640, 480, 100, 100, {{320, 240}, {160, 120}}},
      {100, 1000, 100, 100, {{100, 500}, {100, 250}, {100, 125}}},
      {1001, 37, 50, 30, {{501, 30}, {251, 30}, {126, 30}, {63, 30}}},
      {9, 9, 1, 1, {{5, 5}, {3, 3}, {2, 2}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> src = Random(c.sw, c.sh, 7);
    std::vector<uint8_t> expect = src;
    int w = c.sw, h = c.sh;
    for (const auto& p : c.passes) {
      std::vector<uint8_t> next(static_cast<size_t>(p.first) * p.second);
      IIScaleImageStep(next.data(), p.first, p.second, p.first, expect.data(), w, h, w);
      expect.swap(next);
      w = p.first;
      h = p.second;
    }
    std::vector<uint8_t> last(static_cast<size_t>(c.dw) * c.dh);
    IIScaleImageStep(last.data(), c.dw, c.dh, c.dw, expect.data(), w, h, w);
    std::vector<uint8_t> got(static_cast<size_t>(c.dw) * c.dh + 16, 0xEE);
    IIScaleImage(got.data(), c.dw, c.dh, c.dw, src.data(), c.sw, c.sh, c.sw);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), got.begin())) << c.sw << "x" << c.sh;
    EXPECT_EQ(got[last.size()], 0xEE);

    // The same through a reserved working buffer, and with one too small to use.
    ASSERT_EQ(IIReserveWorkingMemory(c.sw, c.sh, 1), 1);
    std::vector<uint8_t> shared(last.size());
    IIScaleImage(shared.data(), c.dw, c.dh, c.dw, src.data(), c.sw, c.sh, c.sw);
    EXPECT_EQ(shared, last);
    IIFreeWorkingMemory();
    ASSERT_EQ(IIReserveWorkingMemory(2, 2, 1), 1);
    IIScaleImage(shared.data(), c.dw, c.dh, c.dw, src.data(), c.sw, c.sh, c.sw);
    EXPECT_EQ(shared, last);
    IIFreeWorkingMemory();
  }
}

TEST(IIScaleImage, NoMemoryWritesNothing) {
  const std::vector<uint8_t> src = Random(640, 480, 2);
  std::vector<uint8_t> dst(100 * 100, 0x5A);
  {
    platform::ScopedAllocationFailure fail(0);
    IIScaleImage(dst.data(), 100, 100, 100, src.data(), 640, 480, 640);
  }
  for (uint8_t v : dst) ASSERT_EQ(v, 0x5A);
}

TEST(IIScaleImage, BilinearStepKernel) {
  // 2 x 1 onto 4 x 1: step 512, positions -256, 256, 768, 1280 clamp to 0, 256, 768, 1023.
  const uint8_t src[2] = {0, 200};
  uint8_t dst[4];
  IIScaleImageStep(dst, 4, 1, 4, src, 2, 1, 2);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], (256 * 200 * 1024) >> 20);
  EXPECT_EQ(dst[2], (768 * 200 * 1024) >> 20);
  EXPECT_EQ(dst[3], (1023 * 200 * 1024) >> 20);
}

TEST(IIScaleImage, DegenerateSizesLeaveDestinationAlone) {
  const std::vector<uint8_t> src = Random(50, 40, 3);
  std::vector<uint8_t> dst(64, 0xAB);
  const std::vector<uint8_t> untouched = dst;
  IIScaleImage(dst.data(), 0, 10, 8, src.data(), 50, 40, 50);
  IIScaleImage(dst.data(), 8, 0, 8, src.data(), 50, 40, 50);
  IIScaleImage(dst.data(), 8, 8, 8, src.data(), 0, 40, 50);
  IIScaleImage(dst.data(), 8, 8, 4, src.data(), 50, 40, 50);  // stride shorter than a row
  IIScaleImage(dst.data(), -3, 8, 8, src.data(), 50, 40, 50);
  IIRotateImage(dst.data(), 8, 8, 8, src.data(), 0, 0, 50, 100);
  EXPECT_EQ(dst, untouched);
}

TEST(IIScaleImage, OnePixelSourceSamplesItsPixel) {
  const uint8_t one = 77;
  std::vector<uint8_t> dst(30 * 20, 0);
  IIScaleImage(dst.data(), 30, 20, 30, &one, 1, 1, 1);
  for (uint8_t v : dst) ASSERT_EQ(v, 77);
  // A one-pixel-high strip keeps its columns.
  const uint8_t row[3] = {10, 20, 30};
  std::vector<uint8_t> tall(3 * 5);
  IIScaleImage(tall.data(), 3, 5, 3, row, 3, 1, 3);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(tall[y * 3 + 1], 20);
}

TEST(IIScaleImage, NegativeStrideReadsRowsUpwards) {
  const std::vector<uint8_t> src = Random(64, 48, 11);
  std::vector<uint8_t> flipped(src.size());
  for (int y = 0; y < 48; ++y) std::memcpy(&flipped[(47 - y) * 64], &src[y * 64], 64);
  std::vector<uint8_t> a(20 * 15), b(20 * 15);
  IIScaleImage(a.data(), 20, 15, 20, src.data(), 64, 48, 64);
  IIScaleImage(b.data(), 20, 15, 20, &flipped[47 * 64], 64, 48, -64);
  EXPECT_EQ(a, b);
}

TEST(IIRotateImage, AngleZeroCopiesAllButLastRowAndColumn) {
  const std::vector<uint8_t> src = Random(33, 21, 5);
  std::vector<uint8_t> dst(33 * 21);
  IIRotateImage(dst.data(), 33, 21, 33, src.data(), 33, 21, 33, 0);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x) {
      if (x == 32 || y == 20)
        ASSERT_EQ(dst[y * 33 + x], 127);
      else
        ASSERT_EQ(dst[y * 33 + x], src[y * 33 + x]);
    }
}

TEST(IIRotateImage, HalfTurnOfLargePictureHasNoOverflow) {
  // Half-sides of 2048 and more overflow 32-bit products of the fixed-point formula.
  const int w = 4100, h = 3;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) src[y * w + x] = static_cast<uint8_t>(x * 7 + y);
  std::vector<uint8_t> dst(src.size());
  IIRotateImage(dst.data(), w, h, w, src.data(), w, h, w, 3216);  // half a turn
  // cos(pi) = -1024 exactly, sin = 0: pixel (x, 1) samples (w - x, 1) for x >= 1 (inside).
  for (int x = 2; x < w - 1; ++x) ASSERT_EQ(dst[w + x], src[w + (w - x)]) << x;
}

TEST(IIWorkingMemory, ReserveKeepAndFree) {
  EXPECT_EQ(IIReserveWorkingMemory(640, 480, 1), 1);
  EXPECT_EQ(IIGetCurrentWorkingMemorySize(), 96000u);
  EXPECT_NE(_ms_buf, nullptr);
  EXPECT_EQ(IIReserveWorkingMemory(640, 480, 1), 1);  // equal size: allocated again
  EXPECT_EQ(IIReserveWorkingMemory(320, 240, 1), 2);  // smaller: kept
  EXPECT_EQ(IIGetCurrentWorkingMemorySize(), 96000u);
  IIFreeWorkingMemory();
  EXPECT_EQ(_ms_buf, nullptr);
  EXPECT_EQ(IIGetCurrentWorkingMemorySize(), 0u);
  // Odd sides round up at each halving: 9 x 5 gives 5 x 3 and 3 x 2, twice.
  EXPECT_EQ(IIReserveWorkingMemory(9, 5, 2), 1);
  EXPECT_EQ(IIGetCurrentWorkingMemorySize(), 2u * (5 * 3 + 3 * 2));
  IIFreeWorkingMemory();
}

}  // namespace
