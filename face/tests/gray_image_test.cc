// Gray images, conversion from caller pixels and the fixed-point resampler.
#include <cstring>
#include <random>
#include <vector>

#include "face/face_geometry.h"
#include "face/gray_image.h"
#include "face/ii_image.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::vector<uint8_t> p(n);
  std::mt19937 rng(seed);
  for (uint8_t& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

TEST(ColourToGray, KnownValuesInEveryMode) {
  struct Case {
    uint8_t r, g, b, gray;
  } cases[] = {{255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    const uint8_t rgb[3] = {c.r, c.g, c.b}, bgr[3] = {c.b, c.g, c.r}, argb[4] = {9, c.r, c.g, c.b};
    uint8_t out = 1;
    ASSERT_TRUE(ImageConverter::ColourToGray(rgb, &out, 1, 1, KFACE_COLOR_RGB, 3));
    EXPECT_EQ(out, c.gray);
    ASSERT_TRUE(ImageConverter::ColourToGray(bgr, &out, 1, 1, KFACE_COLOR_BGR, 3));
    EXPECT_EQ(out, c.gray);
    ASSERT_TRUE(ImageConverter::ColourToGray(argb, &out, 1, 1, KFACE_COLOR_ARGB, 4));
    EXPECT_EQ(out, c.gray);
  }
}

TEST(ColourToGray, RefusedArguments) {
  const uint8_t px[64] = {};
  uint8_t out[16];
  EXPECT_FALSE(ImageConverter::ColourToGray(px, out, 4, 2, KFACE_COLOR_RGB, 0));
  EXPECT_FALSE(ImageConverter::ColourToGray(px, out, 4, 2, 4, 16));
  EXPECT_FALSE(ImageConverter::ColourToGray(px, out, 4, 2, KFACE_COLOR_RGB, 11));  // stride shorter than a row
  EXPECT_TRUE(ImageConverter::ColourToGray(px, out, 4, 0, KFACE_COLOR_RGB, 12));   // zero height succeeds
}

// Padded rows: the bytes per pixel come from the mode, not from stride / width.
TEST(RectToGray, PaddedRowsAndRectangle) {
  const int w = 10, h = 6, stride = 10 * 4 + 7;
  const std::vector<uint8_t> px = Random(static_cast<size_t>(stride) * h, 2);
  GrayImageBuffer out(4, 3);
  ASSERT_TRUE(ImageConverter::RectToGray(px.data(), &out, w, h, 5, 2, 4, 3, KFACE_COLOR_ARGB, stride));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = &px[(2 + y) * stride + (5 + x) * 4];
      EXPECT_EQ(*out.At(x, y), (306 * p[1] + 601 * p[2] + 117 * p[3]) >> 10);
    }
  EXPECT_FALSE(ImageConverter::RectToGray(px.data(), &out, w, h, 7, 2, 4, 3, KFACE_COLOR_ARGB, stride));
  EXPECT_FALSE(ImageConverter::RectToGray(px.data(), &out, w, h, 0, 4, 4, 3, KFACE_COLOR_ARGB, stride));
  EXPECT_FALSE(ImageConverter::RectToGray(px.data(), &out, w, h, 0, 0, 4, 3, KFACE_COLOR_ARGB, 0));
}

TEST(GrayImageBuffer, SubImagesShareTheBlock) {
  const std::vector<uint8_t> px = Random(40 * 30, 3);
  GrayImageBuffer outer(px.data(), 40, 30, 40);
  ASSERT_TRUE(outer.Valid());
  {
    GrayImageBuffer inner(outer, 5, 4, 20, 15);
    GrayImageBuffer innermost(inner, 3, 2, 10, 8);
    GrayImageBuffer direct(outer, 8, 6, 10, 8);
    EXPECT_EQ(outer.ReferenceCountForTesting(), 4u);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 10; ++x) ASSERT_EQ(innermost.At(x, y), direct.At(x, y));
    EXPECT_EQ(innermost.Skip(), 30u);
    EXPECT_EQ(innermost.Stride(), 40u);
    EXPECT_EQ(*direct.At(0, 0), px[6 * 40 + 8]);
    GrayImageBuffer outside(outer, 35, 0, 10, 5);  // not inside: empty
    EXPECT_FALSE(outside.Valid());
  }
  EXPECT_EQ(outer.ReferenceCountForTesting(), 1u);
}

TEST(GrayImageBuffer, FailedBlockGivesEmptyImage) {
  platform::ScopedAllocationFailure fail(0);
  GrayImageBuffer image(100, 100);
  EXPECT_FALSE(image.Valid());
  EXPECT_EQ(image.Data(), nullptr);
  EXPECT_EQ(image.Width(), 0u);
}

TEST(ImageShape, N2PAndFillBorder) {
  GrayImageBuffer image(100, 100);
  int x, y, w, h;
  image.N2P(0.5f, 0.5f, 0.25f, 0.25f, &x, &y, &w, &h);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(w, 25);
  EXPECT_EQ(h, 25);

  // Each end rounds to the nearest pixel, x and width against the width, y and height
  // against the height: 2.6 -> 3, 6.6 -> 7, 8.1 -> 8, 15.1 -> 15.
  GrayImageBuffer tall(10, 20);
  tall.N2P(0.26f, 0.33f, 0.5f, 0.4f, &x, &y, &w, &h);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 8);
  // The bounds of a box turned by 0 round the same way: 1.6 .. 4.6 by 2.6 .. 6.6.
  int x0, y0, w0, h0;
  ImageConverter::RotatedBounds(1.6f, 2.6f, 3.0f, 4.0f, 0.0f, x0, y0, w0, h0);
  EXPECT_EQ(x0, 2);
  EXPECT_EQ(y0, 3);
  EXPECT_EQ(w0, 3);
  EXPECT_EQ(h0, 4);

  // A border of half the height (or width) covers the whole image.
  for (const auto& size : {std::pair<uint32_t, uint32_t>{8, 4}, {4, 8}}) {
    std::vector<uint8_t> all(32, 1);
    GrayImageViewRW v(all.data(), size.first, size.second, 0);
    FillBorder(v, 2, 9);
    for (uint8_t b : all) EXPECT_EQ(b, 9) << size.first << " x " << size.second;
  }
  std::vector<uint8_t> px(8 * 6, 1);
  GrayImageViewRW view(px.data(), 8, 6, 0);
  FillBorder(view, 4, 9);  // 2m > height: nothing
  for (uint8_t v : px) EXPECT_EQ(v, 1);
  FillBorder(view, 2, 9);
  for (int yy = 0; yy < 6; ++yy)
    for (int xx = 0; xx < 8; ++xx) {
      const bool border = yy < 2 || yy >= 4 || xx < 2 || xx >= 6;
      EXPECT_EQ(px[yy * 8 + xx], border ? 9 : 1);
    }
}

TEST(MakeShrunk, SizesAndCopy) {
  const std::vector<uint8_t> px = Random(640 * 480, 4);
  GrayImageBuffer src(px.data(), 640, 480, 640);
  GrayImageBuffer* out = nullptr;
  ASSERT_TRUE(ImageConverter::MakeShrunk(src, &out, 307200));
  EXPECT_EQ(out->Width(), 640u);
  EXPECT_EQ(std::memcmp(out->Data(), px.data(), px.size()), 0);
  delete out;
  ASSERT_TRUE(ImageConverter::MakeShrunk(src, &out, 76800));
  EXPECT_EQ(out->Width(), 320u);
  EXPECT_EQ(out->Height(), 240u);
  delete out;
  // A long strip keeps sides of at least 1.
  const std::vector<uint8_t> strip = Random(5000 * 2, 5);
  GrayImageBuffer long_strip(strip.data(), 5000, 2, 5000);
  ASSERT_TRUE(ImageConverter::MakeShrunk(long_strip, &out, 100));
  EXPECT_GE(out->Width(), 1u);
  EXPECT_EQ(out->Height(), 1u);
  delete out;
  EXPECT_FALSE(ImageConverter::MakeShrunk(src, &out, 0));
  EXPECT_EQ(out, nullptr);
  // An area equal to the limit is copied (the shrink formula would give 1 x 6 for
  // 1 x 7); one pixel more than the limit shrinks it, to 1 x 6 for a limit of 6.
  const std::vector<uint8_t> narrow_px = Random(7, 13);
  GrayImageBuffer narrow(narrow_px.data(), 1, 7, 1);
  ASSERT_TRUE(ImageConverter::MakeShrunk(narrow, &out, 7));
  EXPECT_EQ(out->Width(), 1u);
  EXPECT_EQ(out->Height(), 7u);
  EXPECT_EQ(std::memcmp(out->Data(), narrow_px.data(), 7), 0);
  delete out;
  ASSERT_TRUE(ImageConverter::MakeShrunk(narrow, &out, 6));
  EXPECT_EQ(out->Width(), 1u);
  EXPECT_EQ(out->Height(), 6u);
  delete out;
}

TEST(MakeImages, FailuresLeaveNothing) {
  const std::vector<uint8_t> px = Random(64 * 48 * 3, 6);
  GrayImageBuffer* gray = reinterpret_cast<GrayImageBuffer*>(1);
  GrayImageBuffer* shrunk = nullptr;
  EXPECT_FALSE(ImageConverter::MakeImages(px.data(), &gray, &shrunk, 64, 48, 0, KFACE_COLOR_RGB, 192));
  EXPECT_EQ(gray, nullptr);
  EXPECT_FALSE(ImageConverter::MakeImages(px.data(), &gray, &shrunk, 64, 48, 1000, 7, 192));
  EXPECT_FALSE(ImageConverter::MakeImages(px.data(), &gray, &shrunk, 64, 48, 1000, KFACE_COLOR_RGB, 100));
  {
    platform::ScopedAllocationFailure fail(3);  // inside the shrunk image
    EXPECT_FALSE(ImageConverter::MakeImages(px.data(), &gray, &shrunk, 64, 48, 1000, KFACE_COLOR_RGB, 192));
    EXPECT_EQ(gray, nullptr);
  }
  ASSERT_TRUE(ImageConverter::MakeImages(px.data(), &gray, &shrunk, 64, 48, 1000, KFACE_COLOR_RGB, 192));
  EXPECT_EQ(gray->Width(), 64u);
  EXPECT_EQ(shrunk->Width() * shrunk->Height() <= 1000u, true);
  delete gray;
  delete shrunk;
}

TEST(MakeSizedGray, ResizesOrCopies) {
  const std::vector<uint8_t> px = Random(80 * 60 * 3, 7);
  GrayImageBuffer out(40, 30), full(80, 60);
  ASSERT_TRUE(ImageConverter::MakeSizedGray(px.data(), &out, &full, 80, 60, 40, 30, KFACE_COLOR_BGR, 240));
  GrayImageBuffer expect(40, 30);
  ResizeView(expect, full);
  EXPECT_EQ(std::memcmp(out.Data(), expect.Data(), 1200), 0);
  GrayImageBuffer same(80, 60);
  ASSERT_TRUE(ImageConverter::MakeSizedGray(px.data(), &same, nullptr, 80, 60, 80, 60, KFACE_COLOR_BGR, 240));
  EXPECT_EQ(std::memcmp(same.Data(), full.Data(), 4800), 0);
  EXPECT_FALSE(ImageConverter::MakeSizedGray(px.data(), &same, nullptr, 80, 60, 40, 30, KFACE_COLOR_BGR, 240));
}

TEST(GrayResampler, FixedSinUsesFloorTable) {
  EXPECT_EQ(GrayResampler::FixedSin(0), 0);
  EXPECT_EQ(GrayResampler::FixedSin(804), 723);  // floor(723.9...)
  EXPECT_EQ(GrayResampler::FixedSin(-804), -723);
  EXPECT_EQ(GrayResampler::FixedSin(1608), 1023);
  EXPECT_EQ(GrayResampler::FixedSin(3216), 0);
  EXPECT_EQ(GrayResampler::FixedSin(3216 + 6433), 0);
}

TEST(GrayResampler, ResizePathsAndChannels) {
  // Exact halving is the 2 x 2 mean in every channel.
  const std::vector<uint8_t> src = Random(16 * 8 * 3, 8);
  std::vector<uint8_t> dst(8 * 4 * 3);
  ASSERT_TRUE(GrayResampler::Resize(dst.data(), 8, 4, 24, 3, src.data(), 16, 8, 48));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      for (int k = 0; k < 3; ++k) {
        const int i = 2 * y * 48 + 2 * x * 3 + k;
        ASSERT_EQ(dst[y * 24 + x * 3 + k], (src[i] + src[i + 3] + src[i + 48] + src[i + 51]) >> 2);
      }
  // A reduction by more than two halves through the intermediate sizes.
  const std::vector<uint8_t> big = Random(100 * 100, 9);
  std::vector<uint8_t> a(50 * 50), b(25 * 25), c(13 * 13), expect(12 * 12), got(12 * 12);
  GrayResampler::Halve(a.data(), 50, 50, 50, 1, big.data(), 100, 100, 100);
  GrayResampler::Halve(b.data(), 25, 25, 25, 1, a.data(), 50, 50, 50);
  GrayResampler::Halve(c.data(), 13, 13, 13, 1, b.data(), 25, 25, 25);  // 25 is odd: bilinear
  GrayResampler::Halve(expect.data(), 12, 12, 12, 1, c.data(), 13, 13, 13);
  ASSERT_TRUE(GrayResampler::Resize(got.data(), 12, 12, 12, 1, big.data(), 100, 100, 100));
  EXPECT_EQ(got, expect);
  // A destination larger in either direction alone is one bilinear pass, never halved.
  const std::vector<uint8_t> tall = Random(40 * 40, 10);
  for (const auto& size : {std::vector<int>{12, 5, 10, 40}, std::vector<int>{5, 12, 40, 10}}) {
    std::vector<uint8_t> one(60), pass(60);
    IIScaleImageStep(one.data(), size[0], size[1], size[0], tall.data(), size[2], size[3], size[2]);
    ASSERT_TRUE(GrayResampler::Resize(pass.data(), size[0], size[1], size[0], 1, tall.data(), size[2], size[3], size[2]));
    EXPECT_EQ(pass, one) << size[0] << " x " << size[1];
  }
  // One-pixel source.
  const uint8_t one = 200;
  std::vector<uint8_t> wide(7 * 3);
  ASSERT_TRUE(GrayResampler::Resize(wide.data(), 7, 3, 7, 1, &one, 1, 1, 1));
  for (uint8_t v : wide) EXPECT_EQ(v, 200);
  EXPECT_FALSE(GrayResampler::Resize(wide.data(), 0, 3, 7, 1, &one, 1, 1, 1));
}

TEST(GrayResampler, BilinearEdges) {
  // Upscaling 0, 100 to four samples: steps of 512 from 256 - 512, clamped to
  // 0 ... 2048 - 1025: fractions 0, 256, 768 and 1023 of the step to 100.
  const uint8_t two[4] = {0, 100, 0, 100};  // two rows
  uint8_t four[8];
  GrayResampler::ResizeBilinear(four, 4, 2, 4, 1, two, 2, 2, 2);
  const uint8_t want[4] = {0, 25, 75, 99};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(four[i], want[i]) << i;
    EXPECT_EQ(four[4 + i], want[i]) << i;
  }
  // From 0 to 255 the fractions show in the result: 63 (256), 191 (768), 254 (1023).
  const uint8_t full[4] = {0, 255, 0, 255};
  GrayResampler::ResizeBilinear(four, 4, 2, 4, 1, full, 2, 2, 2);
  const uint8_t fullWant[4] = {0, 63, 191, 254};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(four[i], fullWant[i]) << i;
  // 0, 255, 0 to five samples along a row and down a column: steps of 614 from
  // 307 - 512, so 0, 101, 254, 102, 0.
  const uint8_t peak[6] = {0, 255, 0, 0, 255, 0};
  uint8_t five[10];
  GrayResampler::ResizeBilinear(five, 5, 2, 5, 1, peak, 3, 2, 3);
  const uint8_t fiveWant[5] = {0, 101, 254, 102, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i], fiveWant[i]) << i;
  const uint8_t column[6] = {0, 0, 255, 255, 0, 0};
  GrayResampler::ResizeBilinear(five, 2, 5, 2, 1, column, 2, 3, 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[2 * i + 1], fiveWant[i]) << i;
  // The same in three channels (the colour path), the channels apart.
  const uint8_t rgb[12] = {0, 100, 200, 100, 0, 200, 0, 100, 200, 100, 0, 200};
  uint8_t rgb4[24];
  GrayResampler::ResizeBilinear(rgb4, 4, 2, 12, 3, rgb, 2, 2, 6);
  const uint8_t rgbWant[12] = {0, 100, 200, 25, 75, 200, 75, 25, 200, 99, 0, 200};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(rgb4[i], rgbWant[i]) << i;
    EXPECT_EQ(rgb4[12 + i], rgbWant[i]) << i;
  }
  // Destination pixels whose source lies outside the picture read 127.
  std::vector<uint8_t> small(4 * 4, 10), large(8 * 8, 0);
  GrayResampler::RotateBilinear(large.data(), 8, 8, 8, 1, small.data(), 4, 4, 4, 1, 0.0f);
  EXPECT_EQ(large[0], 127);
  EXPECT_EQ(large[63], 127);
  EXPECT_EQ(large[4 * 8 + 4], 10);
}

TEST(GrayResampler, RotateZeroCopiesInterior) {
  const std::vector<uint8_t> src = Random(12 * 10 * 4, 10);
  std::vector<uint8_t> dst(src.size());
  GrayResampler::RotateBilinear(dst.data(), 12, 10, 48, 4, src.data(), 12, 10, 48, 4, 0.0f);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x)
      for (int k = 0; k < 4; ++k) {
        // cos is 1023/1024 in the floor table, so only the centre maps exactly.
        if (x == 6 && y == 5) {
          EXPECT_EQ(dst[y * 48 + x * 4 + k], src[y * 48 + x * 4 + k]);
        }
      }
}

TEST(CropRotateResize, ImageFormMatchesManualSteps) {
  const std::vector<uint8_t> px = Random(120 * 90, 11);
  GrayImageBuffer src(px.data(), 120, 90, 120);
  GrayImageBuffer dst(24, 24);
  ASSERT_TRUE(ImageConverter::CropRotateResize(&src, &dst, 0.3f, 0.3f, 0.3f, 0.4f, 0.2f));
  int x0, y0, w0, h0;
  ImageConverter::RotatedBounds(120 * 0.3f, 90 * 0.3f, 120 * 0.3f, 90 * 0.4f, 0.2f, x0, y0, w0, h0);
  GrayImageBuffer region(src, x0, y0, w0, h0);
  GrayImageBuffer patch(36, 36);
  RotateView(patch, region, -0.2);
  GrayImageBuffer expect(24, 24);
  ResizeView(expect, patch);
  EXPECT_EQ(std::memcmp(dst.Data(), expect.Data(), 24 * 24), 0);
  // The patch is (int)(120 x 0.305 + 0.5) = 37 by (int)(90 x 0.406 + 0.5) = 37.
  ASSERT_TRUE(ImageConverter::CropRotateResize(&src, &dst, 0.3f, 0.3f, 0.305f, 0.406f, 0.2f));
  ImageConverter::RotatedBounds(120 * 0.3f, 90 * 0.3f, 120 * 0.305f, 90 * 0.406f, 0.2f, x0, y0, w0, h0);
  GrayImageBuffer region37(src, x0, y0, w0, h0);
  GrayImageBuffer patch37(37, 37);
  RotateView(patch37, region37, -0.2);
  ResizeView(expect, patch37);
  EXPECT_EQ(std::memcmp(dst.Data(), expect.Data(), 24 * 24), 0);
  // The raw form: the bounds cropped, turned by the angle into the 37 x 37 patch,
  // resized.
  std::vector<uint8_t> raw(24 * 24), bounds(static_cast<size_t>(w0) * h0), turned(37 * 37), want(24 * 24);
  ASSERT_TRUE(ImageConverter::CropRotateResize(px.data(), 120, 90, 120, raw.data(), 24, 24, 24, 0.3f, 0.3f, 0.305f,
                                               0.406f, 0.2f, KFACE_COLOR_GRAY));
  ImageConverter::CropRect(px.data(), 120, 90, 120, bounds.data(), w0, h0, w0, x0, y0, KFACE_COLOR_GRAY);
  GrayResampler::RotateBilinear(turned.data(), 37, 37, 37, 1, bounds.data(), w0, h0, w0, 1, 0.2f);
  GrayResampler::Resize(want.data(), 24, 24, 24, 1, turned.data(), 37, 37, 37);
  EXPECT_EQ(raw, want);
  // A box leaving the image is padded with zeros, not read outside.
  ASSERT_TRUE(ImageConverter::CropRotateResize(&src, &dst, 0.9f, -0.2f, 0.5f, 0.5f, 0.7f));
  // Raw form with colour pixels and a padded stride.
  const std::vector<uint8_t> colour = Random(50 * 200 + 30, 12);
  std::vector<uint8_t> out(16 * 16 * 4);
  EXPECT_TRUE(ImageConverter::CropRotateResize(colour.data(), 50, 50, 200, out.data(), 16, 16, 64, -0.1f, 0.2f, 0.8f,
                                               0.9f, 1.0f, KFACE_COLOR_ARGB));
  EXPECT_FALSE(ImageConverter::CropRotateResize(colour.data(), 50, 50, 150, out.data(), 16, 16, 64, 0, 0, 1, 1, 0,
                                                KFACE_COLOR_ARGB));
}

TEST(ContrastGammaAndStandardise, Behaviour) {
  // A dark centre leaves the image alone.
  std::vector<uint8_t> dark(30 * 30, 20);
  GrayImageViewRW dv(dark.data(), 30, 30, 0);
  ImageConverter::ContrastGamma(dv, 0.8f, 1.2f);
  for (uint8_t v : dark) EXPECT_EQ(v, 20);
  // A ramp is stretched to 0 ... 255 through the gamma table (gamma 1: identity-ish).
  std::vector<uint8_t> ramp(30 * 30);
  for (int i = 0; i < 900; ++i) ramp[i] = static_cast<uint8_t>(80 + (i % 30) * 2);
  GrayImageViewRW rv(ramp.data(), 30, 30, 0);
  ImageConverter::ContrastGamma(rv, 1.0f, 1.0f);
  EXPECT_EQ(ramp[0], 0);
  EXPECT_EQ(ramp[29], 255);
  EXPECT_EQ(ramp[1], 8);  // q = 2 * 255 / 58 = 8, below 127: (8 / 127) * 127 truncated
  // The centre third must average at least 60 and span at most 140: a centre of 60
  // with darker and brighter surroundings is stretched (60 becomes 60 x 255 / 200 =
  // 76); one of 59 is left alone; a centre of 50 and 190 (span 140) is stretched, one
  // of 50 and 191 is not.
  const struct {
    uint8_t a, b;  // the centre alternates a and b
    bool changed;
  } centres[] = {{60, 60, true}, {59, 59, false}, {50, 190, true}, {50, 191, false}};
  for (const auto& c : centres) {
    std::vector<uint8_t> img(30 * 30);
    for (int i = 0; i < 900; ++i) {
      const int x = i % 30, yy = i / 30;
      const bool centre = x >= 10 && x < 20 && yy >= 10 && yy < 20;
      img[i] = centre ? (i % 2 ? c.b : c.a) : (x < 5 ? 0 : 200);
    }
    const std::vector<uint8_t> before = img;
    GrayImageViewRW cv(img.data(), 30, 30, 0);
    ImageConverter::ContrastGamma(cv, 1.0f, 1.0f);
    EXPECT_EQ(img != before, c.changed) << int(c.a) << "/" << int(c.b);
    if (c.changed && c.a == 60) EXPECT_EQ(img[15 * 30 + 15], 76);
  }
  // Standardise: a flat image is left alone, a two-level one becomes mean +- scale.
  std::vector<uint8_t> two(100);
  for (int i = 0; i < 100; ++i) two[i] = i % 2 ? 110 : 90;
  GrayImageViewRW tv(two.data(), 10, 10, 0);
  ImageConverter::Standardise(tv, 128, 40);
  EXPECT_EQ(two[0], 88);
  EXPECT_EQ(two[1], 168);
}

}  // namespace
