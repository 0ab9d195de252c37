#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ksm_color.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

_ksm_Image* Random(int w, int h, _ksm_PixelOrder order, unsigned seed) {
  _ksm_Image* image = KsiuCreate(w, h, order);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * image->bytesPerPixel; ++i) KsiuGetPointer(image, 0, y)[i] = static_cast<uint8_t>(rng());
  return image;
}

bool SamePixels(const _ksm_Image* a, const _ksm_Image* b) {
  if (a->width != b->width || a->height != b->height || a->bytesPerPixel != b->bytesPerPixel) return false;
  for (int y = 0; y < a->height; ++y)
    if (std::memcmp(KsiuGetConstPointer(a, 0, y), KsiuGetConstPointer(b, 0, y),
                    static_cast<size_t>(a->width * a->bytesPerPixel)) != 0)
      return false;
  return true;
}

TEST(KsiuPixelConversions, KnownValues) {
  int g = -1;
  KsiuRgb2Gray(255, 255, 255, g);
  EXPECT_EQ(g, 255);
  KsiuRgb2Gray(0, 0, 0, g);
  EXPECT_EQ(g, 0);
  int y, u, v, r, b;
  KsiuRgb2Yuv(255, 255, 255, y, u, v);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  KsiuYuv2Rgb(255, 128, 128, r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  KsiuYuv2Rgb(0, 255, 255, r, g, b);  // clamped
  EXPECT_EQ(r, 178);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 225);
  // Each weight on its own channel, the rounding terms and the shifts of negative sums
  // (toward minus infinity: -13576 >> 10 is -14, -51016 >> 10 is -50).
  const struct {
    int r, g, b, y, u, v;
  } yuvs[] = {{255, 0, 0, 76, 85, 255}, {0, 255, 0, 150, 43, 21}, {0, 0, 255, 29, 255, 107}, {0, 0, 0, 0, 128, 128}};
  for (const auto& c : yuvs) {
    KsiuRgb2Gray(c.r, c.g, c.b, g);
    EXPECT_EQ(g, c.y) << c.r << "," << c.g << "," << c.b;
    KsiuRgb2Yuv(c.r, c.g, c.b, y, u, v);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(u, c.u);
    EXPECT_EQ(v, c.v);
  }
  KsiuRgb2Gray(2, 0, 0, g);  // 612 + 512 reaches 1024
  EXPECT_EQ(g, 1);
  KsiuYuv2Rgb(128, 100, 160, r, g, b);
  EXPECT_EQ(r, 173);
  EXPECT_EQ(g, 114);
  EXPECT_EQ(b, 78);
  KsiuYuv2Rgb(0, 0, 0, r, g, b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 136);
  EXPECT_EQ(b, 0);

  struct Lab {
    int r, g, b, l, a, bb;
  } labs[] = {{255, 255, 255, 99, 128, 128}, {0, 0, 0, 0, 128, 128}, {255, 0, 0, 53, 208, 195},
              // dark colours on either side of the cube root's threshold, and rounding by + 0.5
              {0, 1, 11, 5, 142, 98},          {0, 3, 5, 9, 122, 118}, {10, 40, 90, 45, 126, 96},
              {60, 120, 200, 72, 124, 100}};
  for (const Lab& c : labs) {
    int l, a, bb;
    KsiuRgb2Lab(c.r, c.g, c.b, l, a, bb);
    EXPECT_EQ(l, c.l);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(bb, c.bb);
  }
  KsiuLab2Rgb(99, 128, 128, r, g, b);
  EXPECT_EQ(r, 249);  // L is at most 99, so white does not come back as 255
  EXPECT_EQ(r, g);
  // Far outside the gamut every channel is limited, never wrapped.
  for (int l : {0, 255})
    for (int a : {0, 255})
      for (int bb : {0, 255}) {
        KsiuLab2Rgb(l, a, bb, r, g, b);
        EXPECT_TRUE(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255);
      }
  KsiuLab2Rgb(255, 255, 0, r, g, b);
  EXPECT_EQ(r, 255);
  KsiuLab2Rgb(45, 81, 186, r, g, b);  // fz below the cube's threshold; b counts against fy
  EXPECT_EQ(r, 4);
  EXPECT_EQ(g, 51);
  EXPECT_EQ(b, 0);
}

TEST(KsiuPixelConversions, YuvRoundTripIsClose) {
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const int r0 = rng() & 255, g0 = rng() & 255, b0 = rng() & 255;
    int y, u, v, r, g, b;
    KsiuRgb2Yuv(r0, g0, b0, y, u, v);
    ASSERT_TRUE(y >= 0 && y <= 255 && u >= 0 && u <= 255 && v >= 0 && v <= 255);
    KsiuYuv2Rgb(y, u, v, r, g, b);
    ASSERT_LE(std::abs(r - r0), 3);
    ASSERT_LE(std::abs(g - g0), 3);
    ASSERT_LE(std::abs(b - b0), 3);
  }
}

TEST(KsiuConvertColorSpace, LayoutPairs) {
  _ksm_Image* bgra = KsiuCreate(2, 2, KSM_ORDER_BGRA, {{10, 20, 30, 40}});
  _ksm_Image* rgb = KsiuCreate(2, 2, KSM_ORDER_RGB);
  _ksm_Image* argb = KsiuCreate(2, 2, KSM_ORDER_ARGB);
  _ksm_Image* rgba = KsiuCreate(2, 2, KSM_ORDER_RGBA);
  ASSERT_EQ(KsiuConvertColorSpace(bgra, rgb), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(rgb, 1, 1).c[0], 30);
  EXPECT_EQ(KsiuGetPixel(rgb, 1, 1).c[2], 10);
  ASSERT_EQ(KsiuConvertColorSpace(rgb, argb), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(argb, 0, 0).c[0], 255);  // alpha not in the source: opaque
  EXPECT_EQ(KsiuGetPixel(argb, 0, 0).c[1], 30);
  ASSERT_EQ(KsiuConvertColorSpace(bgra, rgba), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(rgba, 0, 0).c[3], 40);  // alpha copied between alpha layouts

  _ksm_Image* yuv = KsiuCreate(2, 2, KSM_ORDER_YUV, {{77, 1, 2, 0}});
  _ksm_Image* grey = KsiuCreate(2, 2, KSM_ORDER_GRAY);
  _ksm_Image* lab = KsiuCreate(2, 2, KSM_ORDER_LAB);
  ASSERT_EQ(KsiuConvertColorSpace(yuv, grey), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(grey, 1, 0).c[0], 77);
  ASSERT_EQ(KsiuConvertColorSpace(grey, yuv), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(yuv, 0, 1).c[1], 128);
  EXPECT_EQ(KsiuConvertColorSpace(grey, lab), KSM_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(KsiuConvertColorSpace(lab, yuv), KSM_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(KsiuConvertColorSpace(yuv, lab), KSM_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(KsiuConvertColorSpace(lab, grey), KSM_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(KsiuGetPixel(yuv, 0, 1).c[0], 77);  // refused pairs leave dst as it was
  ASSERT_EQ(KsiuConvertColorSpace(rgb, lab), KSM_RESULT_OK);
  ASSERT_EQ(KsiuConvertColorSpace(lab, argb), KSM_RESULT_OK);

  // Argument checks and orders outside the table.
  _ksm_Image* small = KsiuCreate(1, 2, KSM_ORDER_RGB);
  EXPECT_EQ(KsiuConvertColorSpace(rgb, small), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuConvertColorSpace(rgb, rgb), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuConvertColorSpace(nullptr, rgb), KSM_RESULT_BAD_ARGUMENT);
  yuv->order = static_cast<_ksm_PixelOrder>(9);
  EXPECT_EQ(KsiuConvertColorSpace(yuv, rgb), KSM_RESULT_OUT_OF_RANGE);
  EXPECT_EQ(KsiuGetPixel(rgb, 0, 0).c[0], 255);  // filled before the source was checked
  EXPECT_EQ(KsiuConvertColorSpace(yuv, grey), KSM_RESULT_OUT_OF_RANGE);
  EXPECT_EQ(KsiuConvertColorSpace(rgb, yuv), KSM_RESULT_BAD_ARGUMENT);
  yuv->order = KSM_ORDER_YUV;
  for (_ksm_Image** p : {&bgra, &rgb, &argb, &rgba, &yuv, &grey, &lab, &small}) KsiuDispose(p);
}

// Whole-image conversion gives each pixel what the per-pixel conversions give, with
// the channels at their layout's offsets: one pixel from each source layout into each
// destination layout of a supported pair.
TEST(KsiuConvertColorSpace, EveryPairAgreesWithThePixelConversions) {
  const uint8_t grey = 77;
  // The R, G, B (or Y, U, V / L, a, b / grey) values a source pixel stands for.
  struct Pixel {
    int order;
    int a, b, c;
  };
  const Pixel sources[] = {{KSM_ORDER_GRAY, grey, grey, grey}, {KSM_ORDER_RGB, 200, 100, 50}, {KSM_ORDER_BGR, 200, 100, 50},
                           {KSM_ORDER_RGBA, 200, 100, 50},     {KSM_ORDER_BGRA, 200, 100, 50}, {KSM_ORDER_ARGB, 200, 100, 50},
                           {KSM_ORDER_ABGR, 200, 100, 50},     {KSM_ORDER_YUV, 90, 60, 200},  {KSM_ORDER_LAB, 60, 150, 90}};
  for (const Pixel& from : sources) {
    _ksm_Image* src = KsiuCreate(1, 1, static_cast<_ksm_PixelOrder>(from.order));
    int r, g, b, a;
    KsiuGetRgbOffset(static_cast<_ksm_PixelOrder>(from.order), r, g, b, a);
    uint8_t* p = src->data;
    if (from.order >= KSM_ORDER_RGB && from.order <= KSM_ORDER_ABGR) {
      p[r] = static_cast<uint8_t>(from.a), p[g] = static_cast<uint8_t>(from.b), p[b] = static_cast<uint8_t>(from.c);
      if (a >= 0) p[a] = 33;
    } else {
      for (int k = 0; k < src->bytesPerPixel; ++k) p[k] = static_cast<uint8_t>(k == 0 ? from.a : k == 1 ? from.b : from.c);
    }
    // The colour as R, G, B, and as each other layout's values.
    int R = from.a, G = from.b, B = from.c;
    if (from.order == KSM_ORDER_YUV) KsiuYuv2Rgb(from.a, from.b, from.c, R, G, B);
    if (from.order == KSM_ORDER_LAB) KsiuLab2Rgb(from.a, from.b, from.c, R, G, B);
    for (int to = KSM_ORDER_GRAY; to <= KSM_ORDER_LAB; ++to) {
      SCOPED_TRACE(std::to_string(from.order) + " -> " + std::to_string(to));
      _ksm_Image* dst = KsiuCreate(1, 1, static_cast<_ksm_PixelOrder>(to), {{1, 2, 3, 4}});
      const int result = KsiuConvertColorSpace(src, dst);
      const bool unsupported = (from.order == KSM_ORDER_LAB && (to == KSM_ORDER_GRAY || to == KSM_ORDER_YUV)) ||
                               (to == KSM_ORDER_LAB && (from.order == KSM_ORDER_GRAY || from.order == KSM_ORDER_YUV));
      if (unsupported) {
        EXPECT_EQ(result, KSM_RESULT_NOT_SUPPORTED);
        KsiuDispose(&dst);
        continue;
      }
      ASSERT_EQ(result, KSM_RESULT_OK);
      const uint8_t* d = dst->data;
      if (to == KSM_ORDER_GRAY) {
        int want = from.a;
        if (from.order != KSM_ORDER_GRAY && from.order != KSM_ORDER_YUV) KsiuRgb2Gray(R, G, B, want);
        EXPECT_EQ(d[0], want);
      } else if (to == KSM_ORDER_YUV || to == KSM_ORDER_LAB) {
        int w0 = from.a, w1 = from.b, w2 = from.c;
        if (from.order == KSM_ORDER_GRAY) w1 = w2 = 128;
        if (from.order >= KSM_ORDER_RGB && from.order <= KSM_ORDER_ABGR) {
          if (to == KSM_ORDER_YUV) KsiuRgb2Yuv(R, G, B, w0, w1, w2);
          if (to == KSM_ORDER_LAB) KsiuRgb2Lab(R, G, B, w0, w1, w2);
        }
        EXPECT_EQ(d[0], w0);
        EXPECT_EQ(d[1], w1);
        EXPECT_EQ(d[2], w2);
      } else {
        int dr, dg, db, da;
        KsiuGetRgbOffset(static_cast<_ksm_PixelOrder>(to), dr, dg, db, da);
        EXPECT_EQ(d[dr], R);
        EXPECT_EQ(d[dg], G);
        EXPECT_EQ(d[db], B);
        // Alpha is copied between two layouts that have one, else 255.
        if (da >= 0) {
          EXPECT_EQ(d[da], a >= 0 && from.order >= KSM_ORDER_RGBA && from.order <= KSM_ORDER_ABGR ? 33 : 255);
        }
      }
      KsiuDispose(&dst);
    }
    KsiuDispose(&src);
  }
}

// The row kernels out of the RGB family at the top of the rounding: pure red and pure
// blue put 262143 = 256 * 1024 - 1 before the shift of V and of U.
TEST(KsiuConvertColorSpace, WholeRowsOfEveryRgbLayoutToGreyAndYuv) {
  for (int order = KSM_ORDER_RGB; order <= KSM_ORDER_ABGR; ++order) {
    SCOPED_TRACE(order);
    _ksm_Image* src = KsiuCreate(3, 1, static_cast<_ksm_PixelOrder>(order));
    int r, g, b, a;
    KsiuGetRgbOffset(static_cast<_ksm_PixelOrder>(order), r, g, b, a);
    const int colours[3][3] = {{255, 0, 0}, {0, 0, 255}, {2, 0, 0}};
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = KsiuGetPointer(src, x, 0);
      p[r] = static_cast<uint8_t>(colours[x][0]), p[g] = static_cast<uint8_t>(colours[x][1]);
      p[b] = static_cast<uint8_t>(colours[x][2]);
    }
    _ksm_Image* yuv = KsiuCreate(3, 1, KSM_ORDER_YUV);
    _ksm_Image* grey = KsiuCreate(3, 1, KSM_ORDER_GRAY);
    ASSERT_EQ(KsiuConvertColorSpace(src, yuv), KSM_RESULT_OK);
    ASSERT_EQ(KsiuConvertColorSpace(src, grey), KSM_RESULT_OK);
    const uint8_t wantYuv[9] = {76, 85, 255, 29, 255, 107, 1, 128, 129}, wantGrey[3] = {76, 29, 1};
    EXPECT_EQ(std::memcmp(yuv->data, wantYuv, 9), 0);
    EXPECT_EQ(std::memcmp(grey->data, wantGrey, 3), 0);
    for (_ksm_Image** p : {&src, &yuv, &grey}) KsiuDispose(p);
  }
}

TEST(KsiuConvertColorSpace, RowsWithPaddingAndEveryRgbLayout) {
  _ksm_Image* rgb = Random(5, 3, KSM_ORDER_RGB, 1);
  for (int order = KSM_ORDER_RGB; order <= KSM_ORDER_ABGR; ++order) {
    std::vector<uint8_t> storage(static_cast<size_t>(3 * (5 * 4 + 3)), 0xEE);
    const int bpp = KsiuBytesPerPixel(order);
    _ksm_Image* other = KsiuCreateAttatchData(storage.data(), 5, 3, 5 * bpp + 3, static_cast<_ksm_PixelOrder>(order));
    ASSERT_EQ(KsiuConvertColorSpace(rgb, other), KSM_RESULT_OK);
    for (int y = 0; y < 3; ++y)  // padding untouched
      for (int i = 5 * bpp; i < 5 * bpp + 3; ++i) EXPECT_EQ(storage[static_cast<size_t>(y * (5 * bpp + 3) + i)], 0xEE);
    _ksm_Image* back = KsiuCreate(5, 3, KSM_ORDER_RGB);
    ASSERT_EQ(KsiuConvertColorSpace(other, back), KSM_RESULT_OK);
    EXPECT_TRUE(SamePixels(rgb, back)) << order;
    _ksm_Image* grey1 = KsiuCreate(5, 3, KSM_ORDER_GRAY);
    _ksm_Image* grey2 = KsiuCreate(5, 3, KSM_ORDER_GRAY);
    ASSERT_EQ(KsiuConvertColorSpace(rgb, grey1), KSM_RESULT_OK);
    ASSERT_EQ(KsiuConvertColorSpace(other, grey2), KSM_RESULT_OK);
    EXPECT_TRUE(SamePixels(grey1, grey2)) << order;
    for (_ksm_Image** p : {&other, &back, &grey1, &grey2}) KsiuDispose(p);
  }
  KsiuDispose(&rgb);
}

TEST(KsiuResize, RefusalsAndZeroSides) {
  _ksm_Image* src = Random(8, 8, KSM_ORDER_GRAY, 2);
  _ksm_Image* rgb = KsiuCreate(4, 4, KSM_ORDER_RGB);
  std::vector<uint8_t> pixels(64, 9);
  _ksm_Image* attached = KsiuCreateAttatchData(pixels.data(), 4, 4, 4, KSM_ORDER_GRAY);
  EXPECT_EQ(KsiuResize(src, rgb), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuResize(src, src), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuResize(nullptr, attached), KSM_RESULT_BAD_ARGUMENT);
  // A destination side of 0 used to loop forever in the pyramid; it is refused.
  for (int w : {0, -3}) {
    attached->width = w;
    EXPECT_EQ(KsiuResize(src, attached), KSM_RESULT_BAD_ARGUMENT);
    attached->width = 4;
    attached->height = w;
    EXPECT_EQ(KsiuResize(src, attached), KSM_RESULT_BAD_ARGUMENT);
    attached->height = 4;
  }
  EXPECT_EQ(pixels[0], 9);
  for (_ksm_Image** p : {&src, &rgb, &attached}) KsiuDispose(p);
}

TEST(KsiuResize, KnownSamples) {
  // 2x1 -> 4x1: positions -256, 256, 768, 1280 clamp to 0, 256, 768, 1023.
  _ksm_Image* src = KsiuCreate(2, 1, KSM_ORDER_GRAY);
  src->data[1] = 255;
  _ksm_Image* wide = KsiuCreate(4, 1, KSM_ORDER_GRAY);
  ASSERT_EQ(KsiuResize(src, wide), KSM_RESULT_OK);
  const uint8_t expected[] = {0, 63, 191, 254};
  EXPECT_EQ(std::memcmp(wide->data, expected, 4), 0);

  // Exact halving is the truncated 2x2 mean.
  _ksm_Image* block = KsiuCreate(4, 2, KSM_ORDER_GRAY);
  const uint8_t pixels[] = {1, 2, 10, 10, 3, 5, 10, 11};
  std::memcpy(block->data, pixels, 8);
  _ksm_Image* half = KsiuCreate(2, 1, KSM_ORDER_GRAY);
  ASSERT_EQ(KsiuResize(block, half), KSM_RESULT_OK);
  EXPECT_EQ(half->data[0], 2);   // 11 / 4
  EXPECT_EQ(half->data[1], 10);  // 41 / 4

  // Positions 341 - 512 (clamped to 0), 511 and 1193 (clamped to 1023) in each
  // direction: 2x2 -> 2x3 down the rows and 2x2 -> 3x2 along them.
  _ksm_Image* square = KsiuCreate(2, 2, KSM_ORDER_GRAY);
  _ksm_Image* taller = KsiuCreate(2, 3, KSM_ORDER_GRAY);
  _ksm_Image* wider = KsiuCreate(3, 2, KSM_ORDER_GRAY);
  const uint8_t rows[] = {0, 0, 128, 128}, columns[] = {0, 128, 0, 128};
  std::memcpy(square->data, rows, 4);
  ASSERT_EQ(KsiuResize(square, taller), KSM_RESULT_OK);
  const uint8_t down[] = {0, 0, 63, 63, 127, 127};
  EXPECT_EQ(std::memcmp(taller->data, down, 6), 0);
  std::memcpy(square->data, columns, 4);
  ASSERT_EQ(KsiuResize(square, wider), KSM_RESULT_OK);
  const uint8_t along[] = {0, 63, 127, 0, 63, 127};
  EXPECT_EQ(std::memcmp(wider->data, along, 6), 0);
  for (_ksm_Image** p : {&square, &taller, &wider}) KsiuDispose(p);

  // A one-pixel source samples its single column.
  _ksm_Image* column = KsiuCreate(1, 3, KSM_ORDER_GRAY, {{77, 0, 0, 0}});
  _ksm_Image* grown = KsiuCreate(5, 9, KSM_ORDER_GRAY);
  ASSERT_EQ(KsiuResize(column, grown), KSM_RESULT_OK);
  EXPECT_EQ(grown->data[4 * 5 + 4], 77);
  for (_ksm_Image** p : {&src, &wide, &block, &half, &column, &grown}) KsiuDispose(p);
}

TEST(KsiuResize, PyramidMatchesItsStages) {
  // Each pyramid against the same steps taken one call at a time: 800x600 -> 200x150
  // halves once (400x300 is exactly twice the target: the halving stops there) and takes
  // the exact 2x2 mean; 641x480 -> 320x240 goes through 321x240 (sides rounded up);
  // 750x1000 -> 75x100 halves 375 to 188, then 94.
  const struct {
    int w, h;
    std::vector<std::pair<int, int>> stages;
  } pyramids[] = {{800, 600, {{400, 300}, {200, 150}}},
                  {641, 480, {{321, 240}, {320, 240}}},
                  {750, 1000, {{375, 500}, {188, 250}, {94, 125}, {75, 100}}}};
  for (const auto& py : pyramids) {
    SCOPED_TRACE(std::to_string(py.w) + "x" + std::to_string(py.h));
    _ksm_Image* src = Random(py.w, py.h, KSM_ORDER_GRAY, 7);
    _ksm_Image* direct = KsiuCreate(py.stages.back().first, py.stages.back().second, KSM_ORDER_GRAY);
    ASSERT_EQ(KsiuResize(src, direct), KSM_RESULT_OK);
    _ksm_Image* current = src;
    for (const auto& stage : py.stages) {
      _ksm_Image* next = KsiuCreate(stage.first, stage.second, KSM_ORDER_GRAY);
      ASSERT_EQ(KsiuResize(current, next), KSM_RESULT_OK);
      KsiuDispose(&current);
      current = next;
    }
    EXPECT_TRUE(SamePixels(direct, current));
    KsiuDispose(&direct);
    KsiuDispose(&current);
  }
  // 1000x750 -> 100x75 halves through 500x375, 250x188, 125x94, then one bilinear pass.
  _ksm_Image* src = Random(1000, 750, KSM_ORDER_RGB, 4);
  _ksm_Image* direct = KsiuCreate(100, 75, KSM_ORDER_RGB);
  ASSERT_EQ(KsiuResize(src, direct), KSM_RESULT_OK);
  _ksm_Image* current = KsiuCreateClone(src);
  const int stages[][2] = {{500, 375}, {250, 188}, {125, 94}, {100, 75}};
  for (const auto& s : stages) {
    _ksm_Image* next = KsiuCreate(s[0], s[1], KSM_ORDER_RGB);
    ASSERT_EQ(KsiuResize(current, next), KSM_RESULT_OK);
    KsiuDispose(&current);
    current = next;
  }
  EXPECT_TRUE(SamePixels(direct, current));
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(KsiuResize(src, direct), KSM_RESULT_NO_MEMORY);
  }
  {
    platform::ScopedAllocationFailure fail(1);
    EXPECT_EQ(KsiuResize(src, direct), KSM_RESULT_NO_MEMORY);
  }
  for (_ksm_Image** p : {&src, &direct, &current}) KsiuDispose(p);

  // One side kept and the other more than halved also takes the pyramid (and its work
  // buffers); one side kept and the other at most halved, or grown, takes one pass.
  const struct {
    int sw, sh, dw, dh, failed;
  } shapes[] = {{8, 40, 8, 10, KSM_RESULT_NO_MEMORY}, {40, 8, 10, 8, KSM_RESULT_NO_MEMORY},
                {8, 40, 8, 20, KSM_RESULT_OK}, {8, 10, 8, 40, KSM_RESULT_OK}};
  for (const auto& c : shapes) {
    _ksm_Image* from = Random(c.sw, c.sh, KSM_ORDER_GRAY, 5);
    _ksm_Image* to = KsiuCreate(c.dw, c.dh, KSM_ORDER_GRAY);
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(KsiuResize(from, to), c.failed) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    KsiuDispose(&from);
    KsiuDispose(&to);
  }
}

TEST(KsiuResize, MixedDirectionsGoThroughAnIntermediate) {
  _ksm_Image* src = Random(100, 50, KSM_ORDER_GRAY, 5);
  _ksm_Image* dst = KsiuCreate(50, 100, KSM_ORDER_GRAY);
  ASSERT_EQ(KsiuResize(src, dst), KSM_RESULT_OK);
  // Width first: 100x50 -> 50x50 -> 50x100.
  _ksm_Image* middle = KsiuCreate(50, 50, KSM_ORDER_GRAY);
  _ksm_Image* expected = KsiuCreate(50, 100, KSM_ORDER_GRAY);
  ASSERT_EQ(KsiuResize(src, middle), KSM_RESULT_OK);
  ASSERT_EQ(KsiuResize(middle, expected), KSM_RESULT_OK);
  EXPECT_TRUE(SamePixels(dst, expected));
  {
    // An intermediate that cannot be made fails the first call as a missing image does.
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(KsiuResize(src, dst), KSM_RESULT_BAD_ARGUMENT);
  }
  {
    // The intermediate made, the second call's pyramid buffer missing: that call's 4.
    _ksm_Image* big = Random(400, 50, KSM_ORDER_GRAY, 7);
    _ksm_Image* narrow = KsiuCreate(50, 100, KSM_ORDER_GRAY);
    platform::ScopedAllocationFailure fail(2);
    EXPECT_EQ(KsiuResize(big, narrow), KSM_RESULT_NO_MEMORY);
    KsiuDispose(&big);
    KsiuDispose(&narrow);
  }
  // Growing the width while shrinking the height changes the height first:
  // 50x100 -> 50x50 -> 100x50.
  _ksm_Image* tall = Random(50, 100, KSM_ORDER_GRAY, 6);
  _ksm_Image* wide = KsiuCreate(100, 50, KSM_ORDER_GRAY);
  _ksm_Image* square = KsiuCreate(50, 50, KSM_ORDER_GRAY);
  _ksm_Image* viaSquare = KsiuCreate(100, 50, KSM_ORDER_GRAY);
  ASSERT_EQ(KsiuResize(tall, wide), KSM_RESULT_OK);
  ASSERT_EQ(KsiuResize(tall, square), KSM_RESULT_OK);
  ASSERT_EQ(KsiuResize(square, viaSquare), KSM_RESULT_OK);
  EXPECT_TRUE(SamePixels(wide, viaSquare));
  for (_ksm_Image** p : {&src, &dst, &middle, &expected, &tall, &wide, &square, &viaSquare}) KsiuDispose(p);
}

}  // namespace
