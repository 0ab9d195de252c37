// Plane scaler paths and the frame crop: worked cases, the area weights of each fast
// path from an independent formula, vector against portable kernels on whole planes,
// and the layouts of the encoder frame.
#include "livevideo/plane_scaler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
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

// Halving and doubling at their smallest: a 5 x 4 plane halves to 2 x 2 (5 / 2 = 2, the
// last column unused), a single sample doubles to four copies of it.
TEST_F(ScalerTest, HalvingOddWidthsAndDoublingOneSample) {
  const uint8_t plane[20] = {1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 10, 20, 30, 40, 99, 50, 60, 70, 80, 99};
  const uint8_t one[1] = {77};
  for (bool vec : {false, true}) {
    scaleEnableNeon = vec;
    Bytes half(4);
    scalePlane(plane, 5, 4, 5, half.data(), 2, 2, 2);
    EXPECT_EQ(half, (Bytes{(1 + 2 + 5 + 6) >> 2, (3 + 4 + 7 + 8) >> 2, (10 + 20 + 50 + 60) >> 2, (30 + 40 + 70 + 80) >> 2}));
    Bytes four(4);
    scalePlane(one, 1, 1, 1, four.data(), 2, 2, 2);
    EXPECT_EQ(four, (Bytes{77, 77, 77, 77}));
  }
}

// 2 x 2 doubled: even rows interpolate along the row, odd rows between two rows; the
// last column and the last row repeat. Semi-planar pairs do the same per channel.
TEST_F(ScalerTest, DoublingTwoRows) {
  const uint8_t plane[4] = {10, 21, 30, 42};
  const Bytes expected = {10, 15, 21, 21, 20, 25, 31, 31, 30, 36, 42, 42, 30, 36, 42, 42};
  const uint8_t pairs[8] = {10, 110, 21, 121, 30, 130, 42, 142};
  for (bool vec : {false, true}) {
    scaleEnableNeon = vec;
    Bytes out(16);
    scalePlane(plane, 2, 2, 2, out.data(), 4, 4, 4);
    EXPECT_EQ(out, expected) << vec;
    for (bool swap : {false, true}) {
      Bytes sp(32);
      scaleSPToSP(pairs, 2, 2, 4, sp.data(), 4, 4, 8, swap);
      for (int i = 0; i < 16; ++i) {
        const uint8_t first = expected[i], second = static_cast<uint8_t>(expected[i] + 100);
        EXPECT_EQ(sp[2 * i], swap ? second : first) << i;
        EXPECT_EQ(sp[2 * i + 1], swap ? first : second) << i;
      }
    }
  }
}

// Where the chroma goes for every pair of input layout and colour format, on the exact
// (halving) path and on the nearest-neighbour path: a frame with V 200 and U 50.
TEST_F(ScalerTest, ChromaRoutingOfEveryLayout) {
  const struct {
    int fourcc, colorFormat;
    bool pairs;        // one plane of pairs at aY, else U at aY and V at aY + aC
    uint8_t first;     // first byte of a pair
  } routes[] = {{0x3231564E, 21, true, 50},         {0x3231564E, 0x7F000100, true, 50},
                {0x3231564E, 0x5F000001, true, 200}, {0x3231564E, 19, false, 0},
                {0x3231564E, 0x7F420888, false, 0},  {kFourccYV12, 19, false, 0},
                {kFourccYV12, 0x5F000001, true, 200}, {kFourccYV12, 21, true, 50},
                {kFourccYV12, 0x7F420888, true, 50}};
  for (const auto& r : routes) {
    for (int outW : {320, 176}) {
      SCOPED_TRACE(std::to_string(r.fourcc) + " " + std::to_string(r.colorFormat) + " " + std::to_string(outW));
      const int outH = outW == 320 ? 240 : 144;
      CameraLayout c;
      ASSERT_TRUE(cameraLayout(640, 480, r.fourcc, &c));
      Bytes frame(c.bytes, 16);
      for (int64_t i = c.firstChroma; i < c.bytes; ++i) {
        const bool v = r.fourcc == kFourccYV12 ? i < c.secondChroma : (i - c.firstChroma) % 2 == 0;
        frame[i] = v ? 200 : 50;
      }
      EncoderLayout e;
      ASSERT_TRUE(encoderLayout(outW, outH, outW, outH, 0, r.colorFormat, &e));
      Bytes out(e.bytes, 0);
      cropScaleFrame(frame.data(), 640, 480, r.fourcc, out.data(), outW, outH, outW, outH, 0, r.colorFormat);
      const int ocw = outW / 2, och = outH / 2;
      const int64_t last = e.alignedY + (och - 1) * (r.pairs ? 2 : 1) * e.chromaStride + (ocw - 1) * (r.pairs ? 2 : 1);
      for (int64_t at : {e.alignedY, last}) {
        if (r.pairs) {
          EXPECT_EQ(out[at], r.first);
          EXPECT_EQ(out[at + 1], 250 - r.first);
        } else {
          EXPECT_EQ(out[at], 50);                  // U
          EXPECT_EQ(out[at + e.alignedC], 200);    // V
        }
      }
    }
  }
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
  ASSERT_TRUE(cameraLayout(640, 480, kFourccYV12, &c));  // 640 and 320 are multiples of 16 already
  EXPECT_EQ(c.yStride, 640);
  EXPECT_EQ(c.cStride, 320);
  EXPECT_EQ(c.bytes, 640 * 480 + 2 * 320 * 240);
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
  // Odd sizes round the chroma up: 641 x 481 NV21 has 321 pairs by 241 rows; a stride of
  // 175 and a slice of 131 give chroma planes of 88 x 66.
  ASSERT_TRUE(cameraLayout(641, 481, 0, &c));
  EXPECT_EQ(c.cStride, 642);
  EXPECT_EQ(c.bytes, 641 * 481 + 642 * 241);
  ASSERT_TRUE(encoderLayout(175, 131, 175, 131, 0, 19, &e));
  EXPECT_EQ(e.bytes, 175 * 131 + 2 * 88 * 66);
  ASSERT_TRUE(encoderLayout(175, 131, 175, 131, 2048, 19, &e));
  EXPECT_EQ(e.bytes, 12 * 2048 + 3 * 2048 + 88 * 66);
  ASSERT_TRUE(encoderLayout(175, 131, 175, 131, 2048, 0x5F000001, &e));
  EXPECT_EQ(e.bytes, 12 * 2048 + 2 * 88 * 66);
  // Sizes whose products pass 2^31 are worked out in 64 bits: a wrapped size would let a
  // short buffer through the size check.
  ASSERT_TRUE(cameraLayout(65536, 65536, 0, &c));
  EXPECT_EQ(c.bytes, int64_t{65536} * 65536 + int64_t{65536} * 32768);
  ASSERT_TRUE(encoderLayout(65536, 65536, 65536, 65536, 0, 21, &e));
  EXPECT_EQ(e.bytes, int64_t{65536} * 65536 + 2 * int64_t{32768} * 32768);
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

// Where each output sample comes from: one frame whose samples hold their own column
// and one whose samples hold their own row (mod 256; U is V + 128), cropped and
// scaled on the nearest-neighbour path. The rows give the source of the first and the
// last output sample of luma and of chroma (chroma in chroma samples).
TEST_F(ScalerTest, CropAndScaleMapEveryPlaneFromTheCentredCrop) {
  struct Case {
    int fourcc, w, h, outW, outH;
    int lumaX0, lumaY0, lumaX1, lumaY1, chromaX0, chromaY0, chromaX1, chromaY1;
  } cases[] = {
      // 640 * 144 / 176 = 523 = h: the width is cropped (to 639 columns), so output
      // column 175 reads source column 175 * ((639 << 16) / 176) >> 16 = 635.
      {0x3231564E, 640, 523, 176, 144, 0, 0, 635, 519, 0, 0, 316, 258},
      {kFourccYV12, 640, 523, 176, 144, 0, 0, 635, 519, 0, 0, 316, 258},
      // One row more: the height is cropped to 523 rows from row 0, all 640 columns.
      {0x3231564E, 640, 524, 176, 144, 0, 0, 636, 519, 0, 0, 316, 258},
      // One row less: 638 columns from column 1.
      {0x3231564E, 640, 522, 176, 144, 1, 0, 635, 518, 0, 0, 315, 257},
      // 586 columns from column 27: chroma from chroma column 13 (pair 13 of NV21).
      {0x3231564E, 641, 480, 176, 144, 27, 0, 609, 476, 13, 0, 302, 236},
      {kFourccYV12, 641, 480, 176, 144, 27, 0, 609, 476, 13, 0, 302, 236},
      // 198 rows from row 45: chroma from chroma row 22.
      {0x3231564E, 352, 288, 320, 180, 0, 45, 350, 241, 0, 22, 174, 119},
      {kFourccYV12, 352, 288, 320, 180, 0, 45, 350, 241, 0, 22, 174, 119},
      // Odd output sizes: 88 x 66 chroma samples; odd input sizes: 321 chroma columns.
      {0x3231564E, 640, 480, 175, 131, 0, 0, 636, 475, 0, 0, 316, 236},
      {kFourccYV12, 641, 481, 175, 131, 0, 1, 637, 476, 0, 0, 317, 236},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + (k.fourcc == kFourccYV12 ? " YV12" : " NV21"));
    const bool yv12 = k.fourcc == kFourccYV12;
    const int colorFormat = yv12 ? 19 : 0x5F000001;
    CameraLayout c;
    ASSERT_TRUE(cameraLayout(k.w, k.h, k.fourcc, &c));
    EncoderLayout e;
    ASSERT_TRUE(encoderLayout(k.outW, k.outH, k.outW, k.outH, 0, colorFormat, &e));
    const int ocw = (k.outW + 1) / 2, och = (k.outH + 1) / 2;
    for (bool byRow : {false, true}) {
      Bytes frame(c.bytes, 0);
      for (int y = 0; y < k.h; ++y)
        for (int x = 0; x < k.w; ++x) frame[y * c.yStride + x] = static_cast<uint8_t>(byRow ? y : x);
      for (int r = 0; r < (k.h + 1) / 2; ++r)
        for (int col = 0; col < (k.w + 1) / 2; ++col) {
          const uint8_t v = static_cast<uint8_t>(byRow ? r : col), u = static_cast<uint8_t>(v + 128);
          if (yv12) {
            frame[c.firstChroma + r * c.cStride + col] = v;
            frame[c.secondChroma + r * c.cStride + col] = u;
          } else {
            frame[c.firstChroma + r * c.cStride + 2 * col] = v;
            frame[c.firstChroma + r * c.cStride + 2 * col + 1] = u;
          }
        }
      Bytes out(e.bytes, 0);
      cropScaleFrame(frame.data(), k.w, k.h, k.fourcc, out.data(), k.outW, k.outH, k.outW, k.outH, 0, colorFormat);
      auto luma = [&](int x, int y) { return out[y * k.outW + x]; };
      // (V, U) of output chroma sample (x, y).
      auto chroma = [&](int x, int y) {
        if (yv12) return std::make_pair(out[e.alignedY + e.alignedC + y * e.chromaStride + x],
                                        out[e.alignedY + y * e.chromaStride + x]);
        return std::make_pair(out[e.alignedY + y * 2 * e.chromaStride + 2 * x],
                              out[e.alignedY + y * 2 * e.chromaStride + 2 * x + 1]);
      };
      const int l0 = byRow ? k.lumaY0 : k.lumaX0, l1 = byRow ? k.lumaY1 : k.lumaX1;
      const int c0 = byRow ? k.chromaY0 : k.chromaX0, c1 = byRow ? k.chromaY1 : k.chromaX1;
      EXPECT_EQ(luma(0, 0), l0 & 255) << (byRow ? "row" : "column");
      EXPECT_EQ(luma(k.outW - 1, k.outH - 1), l1 & 255) << (byRow ? "row" : "column");
      EXPECT_EQ(chroma(0, 0), std::make_pair(static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 + 128)))
          << (byRow ? "row" : "column");
      EXPECT_EQ(chroma(ocw - 1, och - 1), std::make_pair(static_cast<uint8_t>(c1), static_cast<uint8_t>(c1 + 128)))
          << (byRow ? "row" : "column");
    }
  }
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
