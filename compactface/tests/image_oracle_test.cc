// The image helpers against OpenCV's resize and warpAffine (constant border 127). The
// two differ by the rounding of the Q10 steps; each pixel may differ by what that
// position error explains on this image's steepest gradient, plus two levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "compactface/face_geometry.h"
#include "compactface/image_helpers.h"

namespace compactface {
namespace {

// Grey image stored row by row with a stride equal to w, so pixel (x, y) sits at px[y * w + x] and
// px holds w * h bytes.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

// A smooth test picture: a few sinusoids.
Image Smooth(int w, int h) {
  // 128 plus at most 60 and at most 40 keeps every value between 28 and 228, so the uint8_t cast
  // never wraps.
  Image im{w, h, std::vector<uint8_t>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.px[size_t(y) * w + x] = uint8_t(std::lround(128 + 60 * std::sin(x / 9.0 + 0.3) * std::cos(y / 13.0) +
                                                     40 * std::sin((x + 2 * y) / 17.0)));
  return im;
}

// Returns the largest absolute step between a pixel and its right or lower neighbour. Multiplying
// it by a position error in pixels bounds how far an interpolated value can move, which is how the
// tests below turn sampling error into a value tolerance. It is 0 for an image smaller than 2 x 2.
double MaxGradient(const Image& im) {
  double g = 0;
  for (int y = 0; y + 1 < im.h; ++y)
    for (int x = 0; x + 1 < im.w; ++x) {
      const int p = im.px[size_t(y) * im.w + x];
      g = std::max({g, std::fabs(p - im.px[size_t(y) * im.w + x + 1]),
                    std::fabs(p - im.px[size_t(y + 1) * im.w + x])});
    }
  return g;
}

// The process id keeps parallel test processes from sharing the same temporary files.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "compactface_" + std::to_string(::getpid()) + "_" + name;
}

// Binary PGM: a P5 header with maxval 255, then one byte per pixel with no row padding.
void WritePgm(const std::string& path, const Image& im) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << im.w << " " << im.h << "\n255\n";
  f.write(reinterpret_cast<const char*>(im.px.data()), std::streamsize(im.px.size()));
}

// Neither magic nor maxval is checked. If the file is missing, w and h stay 0 and the image is
// empty, which the callers' ASSERT_EQ on the width catches.
Image ReadPgm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image im;
  f >> magic >> im.w >> im.h >> maxval;
  // Consumes the single whitespace byte after maxval; without it the pixel data would start one
  // byte early.
  f.get();
  im.px.resize(size_t(im.w) * im.h);
  f.read(reinterpret_cast<char*>(im.px.data()), std::streamsize(im.px.size()));
  return im;
}

// args starts with the operation word, and the file paths go right after it. For example "resize
// 134 101" becomes "... opencv_reference.py resize <in> <out> 134 101". args must contain a space.
// Both temporary files are removed once the result is read.
Image Reference(const std::string& args, const Image& src) {
  const std::string in = TempPath("in.pgm"), out = TempPath("out.pgm");
  WritePgm(in, src);
  const std::string cmd = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT +
                          "/compactface/tests/opencv_reference.py " + args.substr(0, args.find(' ')) +
                          " " + in + " " + out + args.substr(args.find(' '));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot return from a function that
  // returns a value.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Image r = ReadPgm(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return r;
}

TEST(ImageOracle, ResizeBilinearMatchesOpenCv) {
  const Image src = Smooth(160, 120);
  const double g = MaxGradient(src);
  // Four downscales by non-integral factors and one upscale.
  for (auto [dw, dh] : std::vector<std::pair<int, int>>{{134, 101}, {113, 84}, {80, 60}, {47, 35}, {200, 150}}) {
    SCOPED_TRACE(::testing::Message() << dw << "x" << dh);
    Image ours{dw, dh, std::vector<uint8_t>(size_t(dw) * dh)};
    resizeBilinear(ours.px.data(), dw, dh, dw, src.px.data(), src.w, src.h, src.w);
    std::ostringstream args;
    args << "resize " << dw << " " << dh;
    const Image ref = Reference(args.str(), src);
    ASSERT_EQ(ref.w, dw);
    // Q10 step, truncated: 160 * 1024 / 134 is 1222.69, stored as 1222. That lost fraction
    // accumulates with every output pixel.
    const int64_t stepX = int64_t(src.w) * 1024 / dw, stepY = int64_t(src.h) * 1024 / dh;
    int worst = 0;
    for (int y = 0; y < dh; ++y) {
      // Distance between the fixed-point sample centre and OpenCV's centre mapping (y + 0.5) *
      // srcH / dstH - 0.5. It is about (y + 0.5) times the truncated fraction over 1024. For dh =
      // 101 the step is 1216 instead of 1216.63, so row 100 is off by about 0.06 pixels.
      const double ey = std::fabs(((stepY >> 1) - 512 + y * stepY) / 1024.0 - ((y + 0.5) * src.h / dh - 0.5));
      for (int x = 0; x < dw; ++x) {
        const double ex = std::fabs(((stepX >> 1) - 512 + x * stepX) / 1024.0 - ((x + 0.5) * src.w / dw - 0.5));
        const int diff = std::abs(ours.px[size_t(y) * dw + x] - ref.px[size_t(y) * dw + x]);
        worst = std::max(worst, diff);
        // Two levels for rounding, plus the steepest gradient times the combined position error
        // along both axes.
        ASSERT_LE(diff, 2 + g * (ex + ey)) << x << "," << y;
      }
    }
    // Across the whole image, the worst difference must also stay within 3 levels.
    EXPECT_LE(worst, 3);
  }
}

TEST(ImageOracle, RotatedCropMatchesWarpAffine) {
  const Image src = Smooth(120, 100);
  const double g = MaxGradient(src);
  // Centre, extent and angle are in Q10, so angle / 1024 is in radians. 1608 is about 1.57 rad and
  // 3000 about 2.93 rad.
  struct Case { int dw, dh, cx, cy, rw, rh, angle; };
  const Case cases[] = {
      {24, 24, 60 * 1024, 50 * 1024, 40 * 1024, 40 * 1024, 0},
      {24, 24, 60 * 1024 + 300, 48 * 1024, 36 * 1024, 36 * 1024, 357},     // about 20 degrees
      {30, 20, 40 * 1024, 60 * 1024, 45 * 1024, 30 * 1024, -700},
      {32, 32, 10 * 1024, 12 * 1024, 48 * 1024, 48 * 1024, 1608},          // partly outside
      {16, 16, 110 * 1024, 90 * 1024, 64 * 1024, 64 * 1024, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "angle " << c.angle << " centre " << c.cx << "," << c.cy);
    Image ours{c.dw, c.dh, std::vector<uint8_t>(size_t(c.dw) * c.dh)};
    rotatedCrop(ours.px.data(), c.dw, c.dh, c.dw, src.px.data(), src.w, src.h, src.w, c.cx, c.cy,
                c.rw, c.rh, c.angle);
    std::ostringstream args;
    args.precision(10);
    // The reference gets the same values as reals. Ten digits of precision keep printing from
    // adding rounding of its own.
    args << "rotate " << c.dw << " " << c.dh << " " << c.cx / 1024.0 << " " << c.cy / 1024.0 << " "
         << c.rw / 1024.0 << " " << c.rh / 1024.0 << " " << c.angle / 1024.0;
    const Image ref = Reference(args.str(), src);
    ASSERT_EQ(ref.w, c.dw);
    const double th = c.angle / 1024.0, cs = std::cos(th), sn = std::sin(th);
    int compared = 0, outside = 0;
    for (int j = 0; j < c.dh; ++j) {
      for (int i = 0; i < c.dw; ++i) {
        // Offset of the destination pixel centre from the crop centre, in source pixels. With dw
        // 24 and rw 40, i = 0 gives 40 / 48 - 20 = -19.17.
        const double u = (i + 0.5) * c.rw / 1024.0 / c.dw - c.rw / 2048.0;
        const double v = (j + 0.5) * c.rh / 1024.0 / c.dh - c.rh / 2048.0;
        // The -0.5 moves from pixel-centre coordinates to index coordinates, in which pixel k is
        // centred at k.
        const double sx = c.cx / 1024.0 - 0.5 + cs * u - sn * v;
        const double sy = c.cy / 1024.0 - 0.5 + sn * u + cs * v;
        const int o = ours.px[size_t(j) * c.dw + i], r = ref.px[size_t(j) * c.dw + i];
        // Each bilinear sample reads columns floor(x) and floor(x) + 1. These lie wholly outside
        // the image once x < -1 or x >= w, and the extra half pixel absorbs position error.
        if (sx < -1.5 || sy < -1.5 || sx > src.w + 0.5 || sy > src.h + 0.5) {
          // well outside: both give the border value
          EXPECT_EQ(o, 127);
          EXPECT_EQ(r, 127);
          ++outside;
          continue;
        }
        // Here the sample mixes image pixels with the 127 border. A small position error then
        // moves the value by the jump to 127, not by g, so these pixels are skipped.
        if (sx < 1 || sy < 1 || sx > src.w - 3 || sy > src.h - 3) continue;  // border blend
        // Position error of the Q10 walk: truncated steps and table trigonometry.
        const double walk = (i + j + 2) * 2.0 / 1024.0 + (c.rw + c.rh) / 1024.0 * 2.0 / 1024.0;
        EXPECT_LE(std::abs(o - r), 2 + g * walk) << i << "," << j;
        ++compared;
      }
    }
    // Requires more than a third of the pixels to be actually checked, so skipping the border band
    // cannot let a case pass without comparisons. For 24 x 24 that is more than 192.
    EXPECT_GT(compared + outside, c.dw * c.dh / 3);
  }
}

// warpRegion halves first, then crops: the crop must match warpAffine on the halved image.
TEST(ImageOracle, WarpRegionMatchesWarpAffineAfterHalving) {
  const Image src = Smooth(200, 160);
  // Centre and extent are fractions of the image width and height, and the angle is in radians.
  struct Case { int dw, dh; float cx, cy, sx, sy, angle; };
  const Case cases[] = {
      {24, 24, 0.5f, 0.5f, 0.5f, 0.6f, 0.3f},
      {20, 16, 0.4f, 0.55f, 0.9f, 0.9f, -0.2f},
      {30, 30, 0.1f, 0.1f, 0.35f, 0.4f, 0.0f},  // reaches past the corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "centre " << c.cx << "," << c.cy << " angle " << c.angle);
    Image ours{c.dw, c.dh, std::vector<uint8_t>(size_t(c.dw) * c.dh)};
    std::vector<uint8_t> scratch(size_t(src.w) * src.h / 2);
    ASSERT_TRUE(warpRegion(ours.px.data(), c.dw, c.dh, c.dw, src.px.data(), src.w, src.h, src.w, c.cx, c.cy,
                           c.sx, c.sy, c.angle, scratch.data(), scratch.size()));
    Image level = src;
    int halvings = 0;
    // Halves while the crop width in pixels exceeds twice dw. Case 1: 0.5 * 200 * 0.5 = 50 > 24,
    // then 25 > 24, then 12.5, so two halvings and a 50 x 40 level. Case 3 stops after one
    // halving, at 17.5 < 30.
    while (float(c.dw) < 0.5f * float(level.w) * c.sx) {
      ++halvings;
      // Rounding up keeps an odd last column: a width of 25 halves to 13.
      Image half{(level.w + 1) / 2, (level.h + 1) / 2, {}};
      half.px.resize(size_t(half.w) * half.h);
      downsample(half.px.data(), half.w, half.h, half.w, level.px.data(), level.w, level.h, level.w);
      level = half;
    }
    EXPECT_GE(halvings, 1);
    std::ostringstream args;
    args.precision(10);
    const double rw = c.sx * level.w, rh = c.sy * level.h;
    args << "rotate " << c.dw << " " << c.dh << " " << c.cx * level.w << " " << c.cy * level.h << " " << rw
         << " " << rh << " " << -c.angle;
    const Image ref = Reference(args.str(), level);
    const double g = MaxGradient(level);
    const double cs = std::cos(-c.angle), sn = std::sin(-c.angle);
    int compared = 0;
    for (int j = 0; j < c.dh; ++j) {
      for (int i = 0; i < c.dw; ++i) {
        const double u = (i + 0.5) * rw / c.dw - rw / 2, v = (j + 0.5) * rh / c.dh - rh / 2;
        const double x = c.cx * level.w - 0.5 + cs * u - sn * v, y = c.cy * level.h - 0.5 + sn * u + cs * v;
        const int o = ours.px[size_t(j) * c.dw + i], r = ref.px[size_t(j) * c.dw + i];
        if (x < -1.5 || y < -1.5 || x > level.w + 0.5 || y > level.h + 0.5) {
          EXPECT_EQ(o, 127);
          EXPECT_EQ(r, 127);
          continue;
        }
        if (x < 1 || y < 1 || x > level.w - 3 || y > level.h - 3) continue;
        // Q10 truncation of centre, extent and angle, and the walk's truncated steps.
        const double walk = (i + j + 4) * 2.0 / 1024.0 + (rw + rh) * 2.0 / 1024.0;
        EXPECT_LE(std::abs(o - r), 2 + g * walk) << i << "," << j;
        ++compared;
      }
    }
    // Unlike the rotated-crop test, pixels outside the image do not count toward this quarter.
    EXPECT_GT(compared, c.dw * c.dh / 4);
  }
}

}  // namespace
}  // namespace compactface
