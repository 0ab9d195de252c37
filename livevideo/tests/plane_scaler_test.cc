// Plane scaler paths and the frame crop: worked cases, the area weights of each fast
// path from an independent formula, vector against portable kernels on whole planes,
// and the layouts of the encoder frame.
#include "livevideo/plane_scaler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace livevideo {
namespace {

using Bytes = std::vector<uint8_t>;

class ScalerTest : public ::testing::Test {
 protected:
  void TearDown() override { scaleEnableNeon = false; }
};

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Area weights of output index k along one axis for the exact ratios: the input
// cells the output covers, each weighted by the part covered (in units of 1/den).
struct Tap {
  int index, weight;
};
std::vector<Tap> AreaTaps(int k, int num, int den) {
  // Output k covers [k * den / num, (k + 1) * den / num) of the input, scaled by num.
  std::vector<Tap> taps;
  int begin = k * den, end = (k + 1) * den;  // in units of 1/num input samples
  for (int i = begin / num; i * num < end; ++i) {
    int lo = std::max(begin, i * num), hi = std::min(end, (i + 1) * num);
    if (hi > lo) taps.push_back({i, hi - lo});
  }
  return taps;
}

// Reference of the box paths: the exact area average, truncated.
Bytes AreaReference(const Bytes& src, int w, int h, int num, int den) {
  int dw = num * w / den, dh = num * h / den;
  Bytes out(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      int64_t sum = 0, total = 0;
      for (Tap ty : AreaTaps(y, num, den))
        for (Tap tx : AreaTaps(x, num, den)) {
          sum += int64_t{ty.weight} * tx.weight * src[ty.index * w + tx.index];
          total += int64_t{ty.weight} * tx.weight;
        }
      out[y * dw + x] = static_cast<uint8_t>(sum / total);
    }
  }
  return out;
}

TEST_F(ScalerTest, BoxPathsAreTheTruncatedAreaAverage) {
  struct Ratio {
    int num, den;
  } ratios[] = {{1, 2}, {1, 4}, {3, 8}, {3, 4}};
  Bytes src = Random(64 * 48, 1);
  for (Ratio r : ratios) {
    int dw = r.num * 64 / r.den, dh = r.num * 48 / r.den;
    Bytes expected = AreaReference(src, 64, 48, r.num, r.den);
    for (bool vec : {false, true}) {
      scaleEnableNeon = vec;
      Bytes out(static_cast<size_t>(dw) * dh);
      scalePlane(src.data(), 64, 48, 64, out.data(), dw, dh, dw);
      EXPECT_EQ(out, expected) << r.num << "/" << r.den << (vec ? " vector" : "");
    }
  }
}

TEST_F(ScalerTest, VectorAndPortableScalersAgreeOnWholePlanes) {
  struct Size {
    int w, h, dw, dh;
  } sizes[] = {{640, 480, 320, 240}, {640, 480, 160, 120}, {640, 480, 240, 180}, {640, 480, 480, 360},
               {100, 50, 200, 100},  {37, 21, 18, 10},     {37, 21, 27, 15},    {641, 481, 176, 144},
               {33, 17, 33, 17},     {50, 40, 150, 7}};
  for (Size s : sizes) {
    int stride = s.w * 2 + 6;
    Bytes src = Random(static_cast<size_t>(stride) * s.h, s.w);
    for (bool swap : {false, true}) {
      Bytes a(2 * s.dw * s.dh + 7, 1), b(2 * s.dw * s.dh + 7, 1), c(s.dw * s.dh + 3, 2), d(s.dw * s.dh + 3, 2);
      scaleEnableNeon = false;
      scaleSPToSP(src.data(), s.w, s.h, stride, a.data(), s.dw, s.dh, 2 * s.dw, swap);
      scalePlane(src.data(), s.w, s.h, stride, c.data(), s.dw, s.dh, s.dw);
      scaleEnableNeon = true;
      scaleSPToSP(src.data(), s.w, s.h, stride, b.data(), s.dw, s.dh, 2 * s.dw, swap);
      scalePlane(src.data(), s.w, s.h, stride, d.data(), s.dw, s.dh, s.dw);
      EXPECT_EQ(a, b) << s.w << "x" << s.h << " -> " << s.dw << "x" << s.dh;
      EXPECT_EQ(c, d) << s.w << "x" << s.h << " -> " << s.dw << "x" << s.dh;
    }
  }
}

TEST_F(ScalerTest, DoublingAndCopies) {
  const uint8_t two[2] = {10, 21};
  uint8_t out[8];
  for (bool vec : {false, true}) {
    scaleEnableNeon = vec;
    scalePlane(two, 2, 1, 2, out, 4, 2, 4);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{10, 15, 21, 21, 10, 15, 21, 21}));
  }
  Bytes sp = {1, 2, 3, 4, 5, 6};
  Bytes copy(6), swapped(6);
  scaleSPToSP(sp.data(), 3, 1, 6, copy.data(), 3, 1, 6, false);
  scaleSPToSP(sp.data(), 3, 1, 6, swapped.data(), 3, 1, 6, true);
  EXPECT_EQ(copy, sp);
  EXPECT_EQ(swapped, (Bytes{2, 1, 4, 3, 6, 5}));
}

TEST_F(ScalerTest, ThreeRowGroupsFillTheLastRowsOrWriteNothingWhenTooShort) {
  Bytes src = Random(64 * 16, 4);
  // 16 rows at 3/8 give 6 rows (whole groups); 12 rows at 3/4 give 9; a 3/4 of 10 rows
  // gives 7: two groups and one repeated row.
  Bytes out(48 * 7, 0xEE);
  scalePlane(src.data(), 64, 10, 64, out.data(), 48, 7, 48);
  EXPECT_TRUE(std::equal(out.begin() + 48 * 6, out.end(), out.begin() + 48 * 5));
  Bytes tiny(24 * 2, 0xEE);
  scalePlane(src.data(), 64, 5, 64, tiny.data(), 24, 1, 24);  // 3/8 with one row: nothing
  EXPECT_EQ(tiny, Bytes(24 * 2, 0xEE));
}

TEST_F(ScalerTest, NearestNeighbourUsesTheSixteenSixteenStep) {
  Bytes src(640 * 2);
  for (int i = 0; i < 640; ++i) src[i] = src[640 + i] = static_cast<uint8_t>(i * 7);
  Bytes out(176);
  scalePlane(src.data(), 640, 2, 640, out.data(), 176, 1, 176);
  int64_t step = (int64_t{640} << 16) / 176;
  for (int x = 0; x < 176; ++x) EXPECT_EQ(out[x], src[(x * step) >> 16]) << x;
}

TEST_F(ScalerTest, LayoutsOfCameraAndEncoderFrames) {
  CameraLayout c;
  ASSERT_TRUE(cameraLayout(641, 480, kFourccYV12, &c));
  EXPECT_EQ(c.bytes, 656 * 480 + 2 * 336 * 240);
  ASSERT_TRUE(cameraLayout(640, 480, 0x3231564E, &c));
  EXPECT_EQ(c.bytes, 640 * 480 + 2 * 320 * 240);
  EXPECT_FALSE(cameraLayout(0, 480, 0, &c));
  EXPECT_FALSE(cameraLayout(640, -1, 0, &c));
  EncoderLayout e;
  ASSERT_TRUE(encoderLayout(320, 240, 320, 240, 2048, 21, &e));
  EXPECT_EQ(e.bytes, 38 * 2048 + 2 * 160 * 120);
  ASSERT_TRUE(encoderLayout(320, 240, 320, 240, 2048, 19, &e));
  EXPECT_EQ(e.bytes, 38 * 2048 + 10 * 2048 + 160 * 120);
  EXPECT_FALSE(encoderLayout(320, 240, 300, 240, 0, 19, &e));  // stride below the width
  EXPECT_FALSE(encoderLayout(320, 240, 320, 200, 0, 19, &e));  // slice below the height
  EXPECT_FALSE(encoderLayout(0, 240, 320, 240, 0, 19, &e));
}

// A frame whose luma encodes the source row (value = row / 2 + 8 * (column >= half))
// shows where the crop starts.
TEST_F(ScalerTest, CropIsCentredAndChromaIsRouted) {
  const int w = 640, h = 480;
  CameraLayout c;
  ASSERT_TRUE(cameraLayout(w, h, kFourccYV12, &c));
  Bytes frame(c.bytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[y * c.yStride + x] = static_cast<uint8_t>(y / 2);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      frame[c.firstChroma + y * c.cStride + x] = 200;   // V
      frame[c.secondChroma + y * c.cStride + x] = 50;   // U
    }
  // 640 x 480 to 320 x 180: crop height 360 from row 60, then halving.
  EncoderLayout e;
  ASSERT_TRUE(encoderLayout(320, 180, 320, 180, 0, 19, &e));
  Bytes out(e.bytes, 0);
  cropScaleFrame(frame.data(), w, h, kFourccYV12, out.data(), 320, 180, 320, 180, 0, 19);
  EXPECT_EQ(out[0], 30);                 // rows 60, 61
  EXPECT_EQ(out[179 * 320], (418 / 2 + 419 / 2) / 2);
  EXPECT_EQ(out[e.alignedY], 50);        // U plane first for format 19
  EXPECT_EQ(out[e.alignedY + e.alignedC], 200);
  // Semi-planar formats: 21 gets (U, V) pairs, 0x5F000001 gets (V, U).
  ASSERT_TRUE(encoderLayout(320, 180, 320, 180, 0, 21, &e));
  cropScaleFrame(frame.data(), w, h, kFourccYV12, out.data(), 320, 180, 320, 180, 0, 21);
  EXPECT_EQ(out[e.alignedY], 50);
  EXPECT_EQ(out[e.alignedY + 1], 200);
  cropScaleFrame(frame.data(), w, h, kFourccYV12, out.data(), 320, 180, 320, 180, 0, 0x5F000001);
  EXPECT_EQ(out[e.alignedY], 200);
  EXPECT_EQ(out[e.alignedY + 1], 50);
}

TEST_F(ScalerTest, CropWorkedCaseOf352x288) {
  // 352 x 288 to 320 x 180: crop height 198 from row 45; chroma from chroma row 22.
  const int w = 352, h = 288;
  CameraLayout c;
  ASSERT_TRUE(cameraLayout(w, h, 0, &c));  // NV21
  Bytes frame(c.bytes, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[y * w + x] = static_cast<uint8_t>(y);
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < w; x += 2) frame[c.firstChroma + y * c.cStride + x] = static_cast<uint8_t>(y);
  EncoderLayout e;
  ASSERT_TRUE(encoderLayout(320, 180, 320, 180, 0, 0x5F000001, &e));
  Bytes out(e.bytes, 0);
  cropScaleFrame(frame.data(), w, h, 0, out.data(), 320, 180, 320, 180, 0, 0x5F000001);
  EXPECT_EQ(out[0], 45);                 // nearest: row 45 + 0
  EXPECT_EQ(out[e.alignedY], 22);        // first V of chroma row 22
}

}  // namespace
}  // namespace livevideo
