// YUV to RGBA: the portable kernel's worked values, and the vector kernel against a
// scalar model of its own 16-bit arithmetic (the two forms differ by design).
#include "livevideo/yuv_to_rgba.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "livevideo/plane_scaler.h"
#include "livevideo/row_kernels.h"

namespace livevideo {
namespace {

using Bytes = std::vector<uint8_t>;

int Sat16(int v) { return std::min(32767, std::max(-32768, v)); }
uint8_t SatShift6(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, (v + 32) >> 6))); }

// The vector arithmetic: C' = 74 (Y - 16), coefficients / 4, every sum in a saturating
// signed 16-bit lane, then a rounding, saturating shift by 6.
void VectorModel(int y, int u, int v, uint8_t* out) {
  int c = 74 * (y - 16), d = u - 128, e = v - 128;
  out[0] = SatShift6(Sat16(c + 129 * d));
  out[1] = SatShift6(Sat16(c - (25 * d + 52 * e)));
  out[2] = SatShift6(Sat16(c + 102 * e));
  out[3] = 255;
}

Bytes Pixel(void (*row)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*), int y, int u, int v) {
  uint8_t ys[2] = {static_cast<uint8_t>(y), static_cast<uint8_t>(y)};
  uint8_t us[1] = {static_cast<uint8_t>(u)}, vs[1] = {static_cast<uint8_t>(v)};
  Bytes out(8);
  row(ys, us, vs, 2, out.data());
  return Bytes(out.begin(), out.begin() + 4);
}

TEST(YuvToRgba, WorkedValues) {
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 16, 128, 128), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(Pixel(convertI420ToRGBARowNeon, 16, 128, 128), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 235, 128, 128), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(convertI420ToRGBARowNeon, 235, 128, 128), (Bytes{253, 253, 253, 255}));
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 81, 90, 240), (Bytes{0, 0, 255, 255}));  // B, G, R
  // Colours inside the range, where each weight and the rounding term show.
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 107, 172, 164), (Bytes{195, 59, 163, 255}));
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 108, 190, 206), (Bytes{232, 20, 232, 255}));
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 51, 174, 174), (Bytes{133, 0, 114, 255}));
  // Sums that land exactly on a multiple of 256: only the rounding term of 128 lifts them.
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 80, 128, 128), (Bytes{75, 75, 75, 255}));  // 298 * 64 + 128
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 16, 160, 128), (Bytes{65, 0, 0, 255}));    // 516 * 32 + 128
  EXPECT_EQ(Pixel(convertI420ToRGBARow, 16, 128, 120), (Bytes{0, 7, 0, 255}));     // -208 * -8 + 128
  // NV21: the first byte of each pair is V.
  uint8_t y[2] = {81, 81}, vu[2] = {240, 90};
  uint8_t out[8];
  convertNV21ToRGBARow(y, vu, 2, out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 255, 255}));
  // Bright luma with high U overflows the vector form's blue sum: it saturates to 255.
  EXPECT_EQ(Pixel(convertI420ToRGBARowNeon, 255, 255, 128)[0], 255);
}

TEST(YuvToRgba, VectorKernelFollowsItsArithmeticExactlyOnBlocksAndTails) {
  std::mt19937 rng(3);
  for (int width : {1, 2, 15, 16, 17, 33, 64, 70}) {
    int cw = (width + 1) / 2;
    Bytes y(width), u(cw), v(cw), vu(2 * cw);
    for (uint8_t& b : y) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : u) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    for (int i = 0; i < cw; ++i) vu[2 * i] = v[i], vu[2 * i + 1] = u[i];
    Bytes a(4 * width + 1, 0xA5), b(4 * width + 1, 0xA5), expected(4 * width + 1, 0xA5);
    convertI420ToRGBARowNeon(y.data(), u.data(), v.data(), width, a.data());
    convertNV21ToRGBARowNeon(y.data(), vu.data(), width, b.data());
    for (int x = 0; x < width; ++x) VectorModel(y[x], u[x / 2], v[x / 2], &expected[4 * x]);
    EXPECT_EQ(a, expected) << width;
    EXPECT_EQ(b, expected) << width;
    // The portable form stays within a few levels of it.
    Bytes p(4 * width);
    convertI420ToRGBARow(y.data(), u.data(), v.data(), width, p.data());
    for (int i = 0; i < 4 * width; ++i) EXPECT_LE(std::abs(p[i] - expected[i]), 4) << i;
  }
}

TEST(YuvToRgba, FramesShareChromaOverTwoByTwoPixelsAndPackRows) {
  // 4 x 2 frame with wide strides: the output has no gaps between rows.
  Bytes y = {16, 235, 16, 235, 99, 99, 99, 99, 235, 16, 235, 16};
  Bytes u = {128, 128, 77, 77, 77, 77}, v = {128, 128, 77, 77, 77, 77};
  for (bool vec : {false, true}) {
    scaleEnableNeon = vec;
    Bytes out(4 * 4 * 2);
    convertI420ToRGBA(y.data(), u.data(), v.data(), 4, 2, 8, 4, out.data());
    EXPECT_EQ(out[0], 0);                        // (0, 0) black
    EXPECT_GE(out[4], 253);                      // (1, 0) white
    EXPECT_GE(out[16 + 0], 253);                 // (0, 1): row 1 starts at word 4
    EXPECT_EQ(out[16 + 4], 0);
  }
  scaleEnableNeon = false;
}

}  // namespace
}  // namespace livevideo
