#include <cstring>
#include <string>
#include <vector>

#include "foundation/ksm_image.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

ksm_PackedUchar Colour(uint8_t a, uint8_t b = 0, uint8_t c = 0, uint8_t d = 0) { return {{a, b, c, d}}; }

// A grey image whose pixel (x, y) holds y * width + x (mod 256).
_ksm_Image* Numbered(int w, int h, _ksm_PixelOrder order = KSM_ORDER_GRAY) {
  _ksm_Image* image = KsiuCreate(w, h, order);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < image->bytesPerPixel; ++k)
        KsiuGetPointer(image, x, y)[k] = static_cast<uint8_t>((y * w + x) * 3 + k);
  return image;
}

TEST(KsiuCreate, SizeLimitsAndFill) {
  _ksm_Image* big = KsiuCreate(4000, 4000, KSM_ORDER_GRAY);
  ASSERT_NE(big, nullptr);
  KsiuDispose(&big);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(KsiuCreate(4001, 4000, KSM_ORDER_GRAY), nullptr);
  // Sides below 1 and products that wrap in 32 bits are refused.
  EXPECT_EQ(KsiuCreate(0, 10, KSM_ORDER_GRAY), nullptr);
  EXPECT_EQ(KsiuCreate(10, 0, KSM_ORDER_GRAY), nullptr);
  _ksm_Image* line = KsiuCreate(10, 1, KSM_ORDER_GRAY);
  EXPECT_NE(line, nullptr);
  KsiuDispose(&line);
  EXPECT_EQ(KsiuCreate(10, -1, KSM_ORDER_GRAY), nullptr);
  EXPECT_EQ(KsiuCreate(-4000, -4000, KSM_ORDER_GRAY), nullptr);
  EXPECT_EQ(KsiuCreate(65536, 65537, KSM_ORDER_GRAY), nullptr);
  // An order outside the table is never used as an index.
  EXPECT_EQ(KsiuCreate(4, 4, static_cast<_ksm_PixelOrder>(9)), nullptr);
  EXPECT_EQ(KsiuCreate(4, 4, static_cast<_ksm_PixelOrder>(-1)), nullptr);
  EXPECT_FALSE(KsiuIsValidOrder(-1));
  EXPECT_FALSE(KsiuIsValidOrder(KSM_ORDER_LAB + 1));
  EXPECT_EQ(KsiuBytesPerPixel(-1), 0);

  _ksm_Image* rgba = KsiuCreate(3, 2, KSM_ORDER_RGBA, Colour(1, 2, 3, 4));
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->stride, 12);
  EXPECT_EQ(rgba->bytesPerPixel, 4);
  EXPECT_EQ(rgba->ownsData, 1);
  ksm_PackedUchar p = KsiuGetPixel(rgba, 2, 1);
  EXPECT_EQ(std::memcmp(p.c, Colour(1, 2, 3, 4).c, 4), 0);
  KsiuDispose(&rgba);
  KsiuDispose(&rgba);  // harmless
  KsiuDispose(nullptr);
}

TEST(KsiuCreate, NoMemoryLeavesNothing) {
  for (int nth = 0; nth < 2; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    EXPECT_EQ(KsiuCreate(8, 8, KSM_ORDER_RGB), nullptr) << nth;
  }
}

TEST(KsiuCreate, AttachReplaceAndClone) {
  std::vector<uint8_t> pixels(5 * 4, 7);
  EXPECT_EQ(KsiuCreateAttatchData(nullptr, 4, 4, 4, KSM_ORDER_GRAY), nullptr);
  // A stride below width * bytes per pixel would make rows overlap.
  EXPECT_EQ(KsiuCreateAttatchData(pixels.data(), 2, 4, 5, KSM_ORDER_RGB), nullptr);
  EXPECT_EQ(KsiuCreateAttatchData(pixels.data(), 4, 4, 5, static_cast<_ksm_PixelOrder>(12)), nullptr);
  _ksm_Image* attached = KsiuCreateAttatchData(pixels.data(), 4, 4, 5, KSM_ORDER_GRAY);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->ownsData, 0);
  pixels[5 * 3 + 2] = 99;

  _ksm_Image* clone = KsiuCreateClone(attached);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->stride, 4);  // no padding in the clone
  EXPECT_EQ(KsiuGetPixel(clone, 2, 3).c[0], 99);

  std::vector<uint8_t> other(6 * 2 * 3, 1);
  EXPECT_EQ(KsiuReplaceAttatchedData(clone, other.data(), 6, 2, 18, KSM_ORDER_RGB), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuReplaceAttatchedData(attached, other.data(), 6, 2, 17, KSM_ORDER_RGB), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuReplaceAttatchedData(attached, other.data(), 6, 2, 18, static_cast<_ksm_PixelOrder>(9)),
            KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(attached->width, 4);
  EXPECT_EQ(KsiuReplaceAttatchedData(attached, other.data(), 6, 2, 18, KSM_ORDER_RGB), KSM_RESULT_OK);
  EXPECT_EQ(attached->bytesPerPixel, 3);
  EXPECT_EQ(attached->ownsData, 0);
  KsiuDispose(&attached);  // the caller's pixels stay
  EXPECT_EQ(pixels[17], 99);
  KsiuDispose(&clone);
}

// The pixel limit is one of owned images: the caller's pixels are attached (and
// re-attached) at any count, while an owning copy of them is still refused.
TEST(KsiuCreate, AttachHasNoPixelLimit) {
  struct Shape {
    int width, height;
  };
  const Shape shapes[] = {{4001, 4000}, {16000001, 1}, {1, 16000001}};
  std::vector<uint8_t> pixels(size_t{4001} * 4000, 3);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const size_t bytes = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    ASSERT_LE(bytes, pixels.size());
    pixels[bytes - 1] = 200;
    _ksm_Image* attached = KsiuCreateAttatchData(pixels.data(), s.width, s.height, s.width, KSM_ORDER_GRAY);
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(KsiuGetPixel(attached, s.width - 1, s.height - 1).c[0], 200);
    EXPECT_EQ(KsiuCreateClone(attached), nullptr);
    _ksm_Image* small = KsiuCreateAttatchData(pixels.data(), 4, 4, 4, KSM_ORDER_GRAY);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(KsiuReplaceAttatchedData(small, pixels.data(), s.width, s.height, s.width, KSM_ORDER_GRAY), KSM_RESULT_OK);
    EXPECT_EQ(small->height, s.height);
    KsiuDispose(&small);
    KsiuDispose(&attached);
    pixels[bytes - 1] = 3;
  }
}

TEST(KsiuCreate, AttachBottomUpRows) {
  // Rows stored bottom-up with 2 bytes of padding: the picture's top row is the
  // buffer's last row, and a negative stride walks up from it.
  const int w = 5, h = 4, stride = w * 3 + 2;
  _ksm_Image* numbered = Numbered(w, h, KSM_ORDER_RGB);
  std::vector<uint8_t> buffer(static_cast<size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    std::memcpy(&buffer[static_cast<size_t>(h - 1 - y) * stride], KsiuGetConstPointer(numbered, 0, y), w * 3);
  uint8_t* top = &buffer[static_cast<size_t>(h - 1) * stride];
  EXPECT_EQ(KsiuCreateAttatchData(top, w, h, -(w * 3 - 1), KSM_ORDER_RGB), nullptr);
  _ksm_Image* attached = KsiuCreateAttatchData(top, w, h, -stride, KSM_ORDER_RGB);
  ASSERT_NE(attached, nullptr);
  _ksm_Image* copy = KsiuCreate(w, h, KSM_ORDER_RGB);
  ASSERT_EQ(KsiuCopy(attached, copy), KSM_RESULT_OK);
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(std::memcmp(KsiuGetConstPointer(copy, 0, y), KsiuGetConstPointer(numbered, 0, y), w * 3), 0) << y;
  // SetPixel through a pointer accepts every pixel of the bottom-up rows, nothing past them.
  KsiuSetPixel(attached, KsiuGetPointer(attached, 4, 3), Colour(1, 2, 3));
  EXPECT_EQ(buffer[12], 1);
  KsiuSetPixel(attached, KsiuGetPointer(attached, 0, 0) + stride, Colour(9, 9, 9));
  EXPECT_EQ(buffer.size(), static_cast<size_t>(stride) * h);  // nothing written past the end (ASan)
  KsiuDispose(&copy);
  KsiuDispose(&attached);
  KsiuDispose(&numbered);
}

TEST(KsiuCreate, Crop) {
  _ksm_Image* src = Numbered(6, 4);
  _ksm_Image* crop = KsiuCreateCrop(src, {2, 1, 4, 3});  // ends at the right and bottom edges
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(KsiuGetPixel(crop, 0, 0).c[0], KsiuGetPixel(src, 2, 1).c[0]);
  EXPECT_EQ(KsiuGetPixel(crop, 3, 2).c[0], KsiuGetPixel(src, 5, 3).c[0]);
  KsiuDispose(&crop);
  // From the top-left corner, one pixel, and the whole image.
  for (const ksm_Rect& r : {ksm_Rect{0, 0, 1, 1}, ksm_Rect{0, 2, 1, 2}, ksm_Rect{3, 0, 1, 1}, ksm_Rect{0, 0, 6, 4}}) {
    _ksm_Image* part = KsiuCreateCrop(src, r);
    ASSERT_NE(part, nullptr) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    EXPECT_EQ(KsiuGetPixel(part, r.width - 1, r.height - 1).c[0],
              KsiuGetPixel(src, r.x + r.width - 1, r.y + r.height - 1).c[0]);
    KsiuDispose(&part);
  }
  const ksm_Rect refused[] = {{3, 1, 4, 3}, {2, 2, 4, 3}, {-1, 0, 2, 2}, {0, 0, -2, 2},
                              {2, 0, -1, 2}, {0, 0, 2, 0}, {1, 1, 0x7fffffff, 1}};
  for (const ksm_Rect& r : refused) EXPECT_EQ(KsiuCreateCrop(src, r), nullptr) << r.x << "," << r.width;
  KsiuDispose(&src);
}

TEST(KsiuPixels, SetPixelStaysInside) {
  _ksm_Image* image = KsiuCreate(3, 2, KSM_ORDER_RGB);
  const ksm_PackedUchar white = Colour(255, 255, 255);
  KsiuSetPixel(image, -1, 0, white);
  KsiuSetPixel(image, 3, 0, white);
  KsiuSetPixel(image, 0, 2, white);
  KsiuSetPixel(image, image->data + 18, white);  // one past the end
  KsiuSetPixel(image, image->data + 16, white);  // would write past the end
  for (int i = 0; i < 18; ++i) EXPECT_EQ(image->data[i], 0) << i;
  KsiuSetPixel(image, image->data + 15, white);
  EXPECT_EQ(KsiuGetPixel(image, 2, 1).c[2], 255);
  // The first pixel is inside, by place and by address.
  KsiuSetPixel(image, 0, 0, Colour(7, 7, 7));
  EXPECT_EQ(image->data[0], 7);
  KsiuSetPixel(image, image->data, Colour(8, 8, 8));
  EXPECT_EQ(image->data[0], 8);
  KsiuSetPixel(image, 0, 1, Colour(9, 9, 9));
  EXPECT_EQ(image->data[9], 9);
  EXPECT_EQ(KsiuClear(nullptr), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuGetPixel(image, 2, 1).c[3], 0);  // bytes past the pixel read as 0
  KsiuDispose(&image);
  // Clearing writes every pixel of every row and none of the row padding.
  std::vector<uint8_t> padded(2 * 8, 0xEE);
  _ksm_Image* view = KsiuCreateAttatchData(padded.data(), 2, 2, 8, KSM_ORDER_RGB);
  ASSERT_EQ(KsiuClear(view, Colour(1, 2, 3)), KSM_RESULT_OK);
  EXPECT_EQ(padded, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 0xEE, 0xEE, 1, 2, 3, 1, 2, 3, 0xEE, 0xEE}));
  ASSERT_EQ(KsiuClear(view), KSM_RESULT_OK);
  EXPECT_EQ(padded, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
  KsiuDispose(&view);
}

TEST(KsiuPixels, RgbOffsets) {
  struct Case {
    _ksm_PixelOrder order;
    int r, g, b, a;
  } cases[] = {{KSM_ORDER_GRAY, 0, 0, 0, 0},  {KSM_ORDER_RGB, 0, 1, 2, -1}, {KSM_ORDER_BGR, 2, 1, 0, -1},
               {KSM_ORDER_RGBA, 0, 1, 2, 3},  {KSM_ORDER_BGRA, 2, 1, 0, 3}, {KSM_ORDER_ARGB, 1, 2, 3, 0},
               {KSM_ORDER_ABGR, 3, 2, 1, 0},  {KSM_ORDER_YUV, 0, 0, 0, 0},  {static_cast<_ksm_PixelOrder>(40), 0, 0, 0, 0}};
  for (const Case& c : cases) {
    int r = 9, g = 9, b = 9, a = 9;
    KsiuGetRgbOffset(c.order, r, g, b, a);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(a, c.a);
  }
}

// Each transform checked pixel by pixel against its mapping, on a padded source.
TEST(KsiuTransforms, MappingsOnPaddedSource) {
  std::vector<uint8_t> pixels(23 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 1);
  _ksm_Image* src = KsiuCreateAttatchData(pixels.data(), 7, 4, 23, KSM_ORDER_RGB);
  ASSERT_NE(src, nullptr);
  struct Case {
    int (*fn)(const _ksm_Image*, _ksm_Image*);
    bool transposed;
    int (*mapX)(int x, int y, int w, int h);
    int (*mapY)(int x, int y, int w, int h);
  } cases[] = {
      {KsiuCopy, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int) { return y; }},
      {KsiuFlip, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int h) { return h - 1 - y; }},
      {KsiuFlop, false, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int) { return y; }},
      {KsiuRotate180, false, [](int x, int, int w, int) { return w - 1 - x; },
       [](int, int y, int, int h) { return h - 1 - y; }},
      {KsiuRotateLeft, true, [](int, int y, int, int) { return y; }, [](int x, int, int w, int) { return w - 1 - x; }},
      {KsiuRotateRight, true, [](int, int y, int, int h) { return h - 1 - y; }, [](int x, int, int, int) { return x; }},
  };
  for (const Case& c : cases) {
    _ksm_Image* dst = c.transposed ? KsiuCreate(4, 7, KSM_ORDER_RGB) : KsiuCreate(7, 4, KSM_ORDER_RGB);
    _ksm_Image* wrong = c.transposed ? KsiuCreate(7, 4, KSM_ORDER_RGB) : KsiuCreate(4, 7, KSM_ORDER_RGB);
    _ksm_Image* grey = c.transposed ? KsiuCreate(4, 7, KSM_ORDER_GRAY) : KsiuCreate(7, 4, KSM_ORDER_GRAY);
    EXPECT_EQ(c.fn(src, wrong), KSM_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(c.fn(src, grey), KSM_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(c.fn(src, src), KSM_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(c.fn(nullptr, dst), KSM_RESULT_BAD_ARGUMENT);
    ASSERT_EQ(c.fn(src, dst), KSM_RESULT_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 7; ++x) {
        const uint8_t* s = KsiuGetConstPointer(src, x, y);
        const uint8_t* d = KsiuGetConstPointer(dst, c.mapX(x, y, 7, 4), c.mapY(x, y, 7, 4));
        ASSERT_EQ(std::memcmp(s, d, 3), 0) << x << "," << y;
      }
    KsiuDispose(&dst);
    KsiuDispose(&wrong);
    KsiuDispose(&grey);
  }
  KsiuDispose(&src);
}

TEST(KsiuTransforms, FixedSine) {
  EXPECT_EQ(KsiuFixedSine(0), 0);
  EXPECT_EQ(KsiuFixedSine(1), 0);
  EXPECT_EQ(KsiuFixedSine(2), 1);
  EXPECT_EQ(KsiuFixedSine(1608), 1023);
  EXPECT_EQ(KsiuFixedSine(-1608), -1023);
  EXPECT_EQ(KsiuFixedSine(3216), 0);
  EXPECT_EQ(KsiuFixedSine(6433 + 100), KsiuFixedSine(100));
  EXPECT_EQ(KsiuFixedSine(-100), -KsiuFixedSine(100));
  // The quadrant boundaries, and the residue -3216 (= 3217 - 6433) that no reduction
  // brings into -3215 .. 3216: its sine is -T[0].
  EXPECT_EQ(KsiuFixedSine(1607), 1023);
  EXPECT_EQ(KsiuFixedSine(1609), 1023);
  EXPECT_EQ(KsiuFixedSine(-1609), -1023);
  EXPECT_EQ(KsiuFixedSine(3214), 1);
  EXPECT_EQ(KsiuFixedSine(-3214), -1);
  EXPECT_EQ(KsiuFixedSine(-3216), 0);
  EXPECT_EQ(KsiuFixedSine(3217), 0);
  EXPECT_EQ(KsiuFixedSine(-3217), 0);
  EXPECT_EQ(KsiuFixedSine(4824), -1023);  // the cosine of 3216
  EXPECT_EQ(KsiuFixedSine(-4824), 1023);
}

TEST(KsiuTransforms, RotateByZeroMagnifiesSlightly) {
  _ksm_Image* src = Numbered(9, 9);
  _ksm_Image* dst = KsiuCreate(11, 11, KSM_ORDER_GRAY, Colour(200));
  ASSERT_EQ(KsiuRotate(src, dst, 0.0f), KSM_RESULT_OK);
  // The centres map onto each other; pixels whose source falls outside keep their
  // previous content; a pixel 3 right of the centre samples 3 * 1023 / 1024 right.
  EXPECT_EQ(KsiuGetPixel(dst, 5, 5).c[0], KsiuGetPixel(src, 4, 4).c[0]);
  EXPECT_EQ(KsiuGetPixel(dst, 10, 5).c[0], 200);
  EXPECT_EQ(KsiuGetPixel(dst, 5, 10).c[0], 200);
  EXPECT_EQ(KsiuGetPixel(dst, 0, 5).c[0], 200);
  // src(6,4) = 126 and src(7,4) = 129; 3069/1024 = 2 + 1021/1024 past (4,4):
  // (126 * 3 + 129 * 1021) / 1024 = 128.99, truncated.
  EXPECT_EQ(KsiuGetPixel(dst, 8, 5).c[0], 128);
  _ksm_Image* rgb = KsiuCreate(9, 9, KSM_ORDER_RGB);
  EXPECT_EQ(KsiuRotate(src, rgb, 0.5f), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuRotate(src, src, 0.5f), KSM_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KsiuRotate(src, dst, __builtin_nanf("")), KSM_RESULT_BAD_ARGUMENT);
  KsiuDispose(&rgb);
  KsiuDispose(&src);
  KsiuDispose(&dst);
}

// A 5 x 5 source whose pixel (x, y) is 50 y + 10 x, turned into a 5 x 5 destination
// filled with 200. By pi/2 (q = -1608: sine -1023, cosine 0) the destination pixel
// right of the centre samples just below the source pixel above it; by 0.5 (q = -512:
// sine -490, cosine 898) the corners fall outside the source and keep 200.
TEST(KsiuTransforms, RotateByNonZeroAngles) {
  _ksm_Image* src = KsiuCreate(5, 5, KSM_ORDER_GRAY);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) KsiuGetPointer(src, x, y)[0] = static_cast<uint8_t>(50 * y + 10 * x);
  const struct {
    float angle;
    uint8_t expected[5][5];
  } rows[] = {
      {1.5707964f,
       {{199, 149, 100, 50, 0}, {209, 159, 110, 60, 10}, {219, 169, 120, 70, 20}, {229, 179, 129, 80, 30},
        {239, 189, 139, 90, 40}}},
      {-1.5707964f,
       {{40, 90, 139, 189, 239}, {30, 80, 129, 179, 229}, {20, 70, 120, 169, 219}, {10, 60, 110, 159, 209},
        {0, 50, 100, 149, 199}}},
      {0.5f,
       {{200, 37, 22, 200, 200}, {200, 86, 71, 56, 41}, {150, 135, 120, 104, 89}, {198, 183, 168, 153, 200},
        {200, 200, 217, 202, 200}}},
  };
  // Almost a half turn (q = -3214): the top-right destination pixel samples the source
  // at exactly x = 0, the first position inside.
  _ksm_Image* small = KsiuCreate(3, 3, KSM_ORDER_GRAY);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) KsiuGetPointer(small, x, y)[0] = static_cast<uint8_t>(50 * y + 10 * x);
  _ksm_Image* turned = KsiuCreate(3, 3, KSM_ORDER_GRAY, Colour(200));
  ASSERT_EQ(KsiuRotate(small, turned, 3.1387f), KSM_RESULT_OK);
  const uint8_t halfTurn[3][3] = {{200, 109, 99}, {70, 60, 49}, {200, 10, 0}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(KsiuGetPixel(turned, x, y).c[0], halfTurn[y][x]) << x << "," << y;
  KsiuDispose(&small);
  KsiuDispose(&turned);
  for (const auto& r : rows) {
    _ksm_Image* dst = KsiuCreate(5, 5, KSM_ORDER_GRAY, Colour(200));
    ASSERT_EQ(KsiuRotate(src, dst, r.angle), KSM_RESULT_OK);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(KsiuGetPixel(dst, x, y).c[0], r.expected[y][x]) << r.angle << " " << x << "," << y;
    KsiuDispose(&dst);
  }
  KsiuDispose(&src);
}

TEST(KsiuTransforms, RotateQuarterTurnOnLargeImage) {
  // Half-sides above 2047 pixels overflow 32-bit products; the result must still be
  // a quarter turn (within the interpolation of the fixed-point sine).
  _ksm_Image* src = KsiuCreate(4200, 8, KSM_ORDER_GRAY);
  for (int x = 0; x < 4200; ++x)
    for (int y = 0; y < 8; ++y) KsiuGetPointer(src, x, y)[0] = static_cast<uint8_t>(x < 2100 ? 10 : 250);
  _ksm_Image* dst = KsiuCreate(4200, 8, KSM_ORDER_GRAY, Colour(1));
  ASSERT_EQ(KsiuRotate(src, dst, 0.0f), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(dst, 100, 4).c[0], 10);
  EXPECT_EQ(KsiuGetPixel(dst, 4000, 4).c[0], 250);
  KsiuDispose(&src);
  KsiuDispose(&dst);
}

// A destination pixel whose source falls exactly on the last source column or row
// keeps its content: with angle 0 a 3 x 3 destination samples a 2 x 2 source at x = 1
// in its middle column and at y = 1 in its middle row, and inside at (0, 0). The
// source lies in a larger buffer, so a read past its last row would show.
TEST(KsiuTransforms, RotateSourceOnTheLastColumnOrRowIsOutside) {
  std::vector<uint8_t> bytes(2 * 3, 200);
  _ksm_Image* src = KsiuCreateAttatchData(bytes.data(), 2, 2, 2, KSM_ORDER_GRAY);
  _ksm_Image* dst = KsiuCreate(3, 3, KSM_ORDER_GRAY, Colour(77));
  ASSERT_EQ(KsiuRotate(src, dst, 0.0f), KSM_RESULT_OK);
  EXPECT_EQ(KsiuGetPixel(dst, 0, 0).c[0], 200);
  EXPECT_EQ(KsiuGetPixel(dst, 1, 0).c[0], 77);
  EXPECT_EQ(KsiuGetPixel(dst, 0, 1).c[0], 77);
  EXPECT_EQ(KsiuGetPixel(dst, 1, 1).c[0], 77);
  KsiuDispose(&src);
  KsiuDispose(&dst);
}

TEST(KsiuExifOrientation, TurnsAndMirrors) {
  // Upright 4x3 picture with a marked corner; orientation o stores it so that
  // applying o brings the mark back to (0, 0).
  for (int o = 1; o <= 8; ++o) {
    _ksm_Image* image = Numbered(4, 3);
    _ksm_Image* reference = KsiuCreateClone(image);
    ASSERT_EQ(KsiuAdjustToExifOrientation(image, o), KSM_RESULT_OK) << o;
    const bool transposed = o >= 5;
    ASSERT_EQ(image->width, transposed ? 3 : 4);
    ASSERT_EQ(image->height, transposed ? 4 : 3);
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        // Where the upright pixel (x, y) was stored for each orientation.
        int sx = x, sy = y;
        switch (o) {
          case 2: sx = 3 - x; break;
          case 3: sx = 3 - x; sy = 2 - y; break;
          case 4: sy = 2 - y; break;
          case 5: sx = y; sy = x; break;
          case 6: sx = y; sy = 2 - x; break;
          case 7: sx = 3 - y; sy = 2 - x; break;
          case 8: sx = 3 - y; sy = x; break;
        }
        ASSERT_EQ(KsiuGetPixel(image, x, y).c[0], KsiuGetPixel(reference, sx, sy).c[0]) << o << " " << x << "," << y;
      }
    KsiuDispose(&image);
    KsiuDispose(&reference);
  }
}

TEST(KsiuExifOrientation, RefusalsAndNoMemory) {
  _ksm_Image* image = Numbered(4, 3);
  _ksm_Image* before = image;
  EXPECT_EQ(KsiuAdjustToExifOrientation(image, 9), KSM_RESULT_OUT_OF_RANGE);
  EXPECT_EQ(KsiuAdjustToExifOrientation(image, 0), KSM_RESULT_OUT_OF_RANGE);
  EXPECT_EQ(image, before);
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(KsiuAdjustToExifOrientation(image, 6), KSM_RESULT_NO_MEMORY);
  }
  EXPECT_EQ(image, before);
  EXPECT_EQ(image->width, 4);
  // Orientation 5 whose second image cannot be made: turned, not mirrored.
  {
    platform::ScopedAllocationFailure fail(2);
    EXPECT_EQ(KsiuAdjustToExifOrientation(image, 5), KSM_RESULT_NO_MEMORY);
  }
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(KsiuGetPixel(image, 0, 3).c[0], 0);  // rotated left: (0, 0) went to (0, 3)
  KsiuDispose(&image);
}

}  // namespace
