// Gray conversion, II scaling, the resampler, both rotations and the pose-angle
// conventions against outside implementations: OpenCV and scipy (through
// /usr/bin/python3 and face_oracle.py) and libyuv's ScalePlane (linked).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "face/face_geometry.h"
#include "face/gray_image.h"
#include "face/ii_image.h"
#include "face/tests/scan_test_models.h"
#include "face/window_scanner.h"
#include "face/tests/oracle/oracle_files.h"
#include "gtest/gtest.h"
#include "libyuv/scale.h"

namespace {

std::string g_dir;

using face_oracle::ReadFile;
using face_oracle::WriteFile;
std::string Script() { return std::string(PROJECT_SOURCE_ROOT) + "/face/tests/oracle/face_oracle.py"; }

struct Photo {
  std::string name;
  int w, h;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> gray;  // ours, packed
};

class FaceOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the XXXXXX in place, so the buffer must be a writable array; the resulting
    // directory is shared by every test in the suite and is removed in TearDownTestSuite.
    char pattern[] = "/tmp/face_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_dir = pattern;
    // Running the script with the extra "photos" argument writes, for each name used below, a
    // name.size file holding width and height and a name.rgb file of packed RGB bytes.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Script() + " " + g_dir + " photos").c_str()), 0);
    for (const char* name : {"astronaut", "hopper"}) {
      Photo p;
      p.name = name;
      std::ifstream size(g_dir + "/" + name + ".size");
      // A photo whose size file cannot be read is skipped rather than failing, but the assertion
      // after the loop still needs at least one photo to have loaded.
      if (!(size >> p.w >> p.h)) continue;
      p.rgb = ReadFile(g_dir + "/" + name + ".rgb");
      ASSERT_EQ(p.rgb.size(), static_cast<size_t>(p.w) * p.h * 3);
      p.gray.resize(static_cast<size_t>(p.w) * p.h);
      // Our own gray conversion is stored alongside the RGB, so the later tests feed every
      // implementation the same gray input instead of each converting separately.
      ASSERT_TRUE(ImageConverter::ColourToGray(p.rgb.data(), p.gray.data(), p.w, p.h, KFACE_COLOR_RGB, p.w * 3));
      photos_->push_back(p);
    }
    ASSERT_GE(photos_->size(), 1u);
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + g_dir + "'").c_str());
    photos_->clear();
  }
  // jobs_ gathers the script's work for a single test, so it is emptied before each one.
  void SetUp() override { jobs_.clear(); }
  // Each job writes its input bytes to name.in and adds one command line; nothing runs until
  // RunJobs, and Result can only read name.out after that.
  void Job(const std::string& line, const std::string& name, const void* in, size_t size) {
    WriteFile(g_dir + "/" + name + ".in", in, size);
    jobs_ += line + "\n";
  }
  // The script, run without a mode argument, reads jobs.txt from the directory and writes a
  // name.out file for each job line.
  void RunJobs() {
    std::ofstream(g_dir + "/jobs.txt") << jobs_;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Script() + " " + g_dir).c_str()), 0);
  }
  static std::vector<uint8_t> Result(const std::string& name) { return ReadFile(g_dir + "/" + name + ".out"); }

  static std::vector<Photo>* photos_;
  std::string jobs_;
};
// Filled by SetUpTestSuite and cleared in TearDownTestSuite, so each test sees the photos that
// loaded.
std::vector<Photo>* FaceOracle::photos_ = new std::vector<Photo>();

struct Stats {
  int max = 0;
  double mean = 0;
};
// Differences are taken after int promotion of the bytes, so they range over 0 to 255. A size
// mismatch or empty input returns 1000 for both fields, which pushes every later tolerance check
// past its bound.
Stats Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Stats s;
  EXPECT_EQ(a.size(), b.size());
  if (a.size() != b.size() || a.empty()) return Stats{1000, 1000};
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(a[i] - b[i]);
    s.max = std::max(s.max, d);
    sum += d;
  }
  s.mean = sum / a.size();
  return s;
}

// The largest step between neighbouring source pixels around (x, y) (a 3 x 3 block).
int LocalGradient(const std::vector<uint8_t>& src, int w, int h, int x, int y) {
  // Each pixel of the 3 x 3 block, clipped to the image, is compared with its right and lower
  // neighbours, so the check reaches one column and one row past the block. For example, at (0, 0)
  // pixels up to x = 2 and y = 2 are touched.
  int g = 0;
  for (int j = std::max(0, y - 1); j <= std::min(h - 1, y + 1); ++j)
    for (int i = std::max(0, x - 1); i <= std::min(w - 1, x + 1); ++i) {
      const int v = src[static_cast<size_t>(j) * w + i];
      if (i + 1 < w) g = std::max(g, std::abs(v - src[static_cast<size_t>(j) * w + i + 1]));
      if (j + 1 < h) g = std::max(g, std::abs(v - src[static_cast<size_t>(j + 1) * w + i]));
    }
  return g;
}

// Pixels of a single bilinear pass whose difference the fixed point does not explain:
// the step is truncated to 1/1024 pixel, so sample positions drift from the exact
// (x + 0.5) * W / w - 0.5 by up to x / 1024 pixel, and weights and results truncate
// (up to 2 levels). The drift times the local gradient, plus 2, is allowed.
int UnexplainedPixels(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs,
                      const std::vector<uint8_t>& src, int w, int h, int dw, int dh, double extra) {
  // Worked example: w = 512, dw = 384 gives stepX = 524288 / 384 = 1365, with the remainder
  // dropped. At x = 0, ox = (682 - 512) / 1024 ≈ 0.166, against an exact ex ≈ 0.167. At x = 383,
  // ox ≈ 510.708 against ex ≈ 510.833, a drift of about 0.125 pixel.
  const int64_t stepX = (static_cast<int64_t>(w) * 1024) / dw, stepY = (static_cast<int64_t>(h) * 1024) / dh;
  int bad = 0;
  for (int y = 0; y < dh; ++y) {
    const double oy = ((stepY >> 1) - 512 + y * stepY) / 1024.0, ey = (y + 0.5) * h / dh - 0.5;
    for (int x = 0; x < dw; ++x) {
      const double ox = ((stepX >> 1) - 512 + x * stepX) / 1024.0, ex = (x + 0.5) * w / dw - 0.5;
      // The gradient is looked up around the exact source position, truncated and clamped into the
      // image, so both samples near the edges and upscales stay in range.
      const int sx = std::min(w - 1, std::max(0, static_cast<int>(ex))), sy = std::min(h - 1, std::max(0, static_cast<int>(ey)));
      // extra widens the drift for an oracle that has its own position error; the OpenCV
      // comparison passes 0.
      const double drift = std::fabs(ox - ex) + std::fabs(oy - ey) + extra;
      const double allowed = 2.0 + drift * LocalGradient(src, w, h, sx, sy);
      const size_t i = static_cast<size_t>(y) * dw + x;
      if (std::abs(ours[i] - theirs[i]) > allowed) ++bad;
    }
  }
  return bad;
}

// Every colour mode, with padded and negative strides, against cvtColor within 1.
TEST_F(FaceOracle, GrayMatchesCvtColor) {
  // One gray job per photo. Its result serves both as the cvtColor reference and as the input
  // bytes for the GRAY mode below.
  for (const Photo& p : *photos_) Job("gray " + p.name + " " + std::to_string(p.w) + " " + std::to_string(p.h), p.name, p.rgb.data(), p.rgb.size());
  RunJobs();
  for (const Photo& p : *photos_) {
    const std::vector<uint8_t> theirs = Result(p.name);
    for (KFace_InputColorMode mode : {KFACE_COLOR_RGB, KFACE_COLOR_BGR, KFACE_COLOR_ARGB, KFACE_COLOR_GRAY}) {
      const int bpp = BytesPerPixelOf(mode);
      for (int pad : {0, 13}) {
        for (bool upwards : {false, true}) {
          const int stride = p.w * bpp + pad;
          // Filling with 0xA5 puts a nonzero pattern in the 13 pad bytes, so a conversion that
          // reads padding as pixels would show a difference.
          std::vector<uint8_t> buf(static_cast<size_t>(stride) * p.h, 0xA5);
          for (int y = 0; y < p.h; ++y) {
            // With upwards set, image row y is stored at buffer row h - 1 - y. The call then
            // starts at the last buffer row and uses a negative stride to walk back up.
            uint8_t* row = &buf[static_cast<size_t>(upwards ? p.h - 1 - y : y) * stride];
            for (int x = 0; x < p.w; ++x) {
              const uint8_t* rgb = &p.rgb[(static_cast<size_t>(y) * p.w + x) * 3];
              uint8_t* o = row + x * bpp;
              switch (mode) {
                case KFACE_COLOR_RGB: o[0] = rgb[0]; o[1] = rgb[1]; o[2] = rgb[2]; break;
                case KFACE_COLOR_BGR: o[0] = rgb[2]; o[1] = rgb[1]; o[2] = rgb[0]; break;
                // The first ARGB byte is filled with a constant 0x11, so any part it played in the
                // gray value would move the result away from cvtColor's RGB-based output.
                case KFACE_COLOR_ARGB: o[0] = 0x11; o[1] = rgb[0]; o[2] = rgb[1]; o[3] = rgb[2]; break;
                default: o[0] = theirs[static_cast<size_t>(y) * p.w + x]; break;
              }
            }
          }
          const uint8_t* first = upwards ? &buf[static_cast<size_t>(p.h - 1) * stride] : buf.data();
          std::vector<uint8_t> ours(static_cast<size_t>(p.w) * p.h);
          ASSERT_TRUE(ImageConverter::ColourToGray(first, ours.data(), p.w, p.h, mode, upwards ? -stride : stride));
          const Stats s = Compare(ours, theirs);
          EXPECT_LE(s.max, 1) << p.name << " mode " << mode << " pad " << pad << " up " << upwards;
          // The shrunk form of MakeImages converts the same way.
          GrayImageBuffer* full = nullptr;
          ASSERT_TRUE(ImageConverter::MakeImages(first, &full, nullptr, p.w, p.h, 1, mode, upwards ? -stride : stride));
          EXPECT_EQ(std::memcmp(full->Data(), ours.data(), ours.size()), 0);
          delete full;
        }
      }
    }
  }
}

// Single passes against INTER_LINEAR and libyuv's bilinear ScalePlane; exact halvings
// against INTER_AREA and libyuv's box filter. Ours truncates where both round, and
// steps by a truncated 10-bit fixed-point increment, hence the small tolerances.
TEST_F(FaceOracle, ScalingMatchesOpenCvAndLibyuv) {
  struct Case {
    int dw, dh;
    const char* interp;
    int maxDiff;
    double meanDiff;
  };
  // The cases are kept per photo so the checks after RunJobs use the same sizes that were sent to
  // the script.
  std::map<std::string, std::vector<Case>> plan;
  for (const Photo& p : *photos_) {
    // Cases are an exact halving (area), two reductions by uneven factors, and an enlargement by
    // 37 x 11 pixels; the enlargement has the widest mean tolerance, 2.5.
    std::vector<Case> cases = {{p.w / 2, p.h / 2, "area", 1, 0.6},
                               {p.w * 3 / 4, p.h * 2 / 3, "linear", 3, 1.0},
                               {p.w * 5 / 9, p.h * 4 / 7, "linear", 3, 1.0},
                               {p.w + 37, p.h + 11, "linear", 3, 2.5}};
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string job = p.name + "_s" + std::to_string(i);
      Job("resize " + job + " " + std::to_string(p.w) + " " + std::to_string(p.h) + " " + std::to_string(cases[i].dw) +
              " " + std::to_string(cases[i].dh) + " " + cases[i].interp,
          job, p.gray.data(), p.gray.size());
    }
    plan[p.name] = cases;
  }
  RunJobs();
  for (const Photo& p : *photos_) {
    const std::vector<Case>& cases = plan[p.name];
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::vector<uint8_t> theirs = Result(p.name + "_s" + std::to_string(i));
      std::vector<uint8_t> ii(static_cast<size_t>(c.dw) * c.dh), rs(ii.size()), yuv(ii.size());
      IIScaleImage(ii.data(), c.dw, c.dh, c.dw, p.gray.data(), p.w, p.h, p.w);
      ASSERT_TRUE(GrayResampler::Resize(rs.data(), c.dw, c.dh, c.dw, 1, p.gray.data(), p.w, p.h, p.w));
      libyuv::ScalePlane(p.gray.data(), p.w, p.w, p.h, yuv.data(), c.dw, c.dw, c.dh,
                         std::string(c.interp) == "area" ? libyuv::kFilterBox : libyuv::kFilterBilinear);
      const Stats a = Compare(ii, theirs), y = Compare(ii, yuv);
      // In a single pass the two scalers must produce identical bytes, so every bound below
      // applies to both.
      EXPECT_EQ(ii, rs) << "one pass: the resampler and the II scaler agree";
      EXPECT_LE(a.mean, c.meanDiff) << p.name << " " << c.dw << "x" << c.dh;
      EXPECT_LE(y.mean, c.meanDiff) << p.name << " libyuv " << c.dw << "x" << c.dh;
      // For linear cases each pixel is bounded by UnexplainedPixels rather than one global
      // maximum, because the allowed error grows with position drift and local contrast.
      if (std::string(c.interp) == "linear") {
        EXPECT_EQ(UnexplainedPixels(ii, theirs, p.gray, p.w, p.h, c.dw, c.dh, 0.0), 0) << p.name << " " << c.dw << "x" << c.dh;
        // libyuv steps in 1/65536 pixel and weighs with 8 bits: a little more slack.
        EXPECT_EQ(UnexplainedPixels(ii, yuv, p.gray, p.w, p.h, c.dw, c.dh, 1.0 / 64), 0) << p.name << " libyuv " << c.dw << "x" << c.dh;
      } else {
        EXPECT_LE(a.max, c.maxDiff) << p.name << " " << c.dw << "x" << c.dh;
        EXPECT_LE(y.max, c.maxDiff) << p.name << " libyuv " << c.dw << "x" << c.dh;
      }
      if (std::string(c.interp) == "area") {
        // Truncated box means are never above the rounded ones.
        for (size_t k = 0; k < ii.size(); ++k) ASSERT_LE(ii[k], theirs[k]);
      }
    }
  }
}

// A reduction by more than two passes through halvings, close to area averaging.
TEST_F(FaceOracle, LargeReductionsApproachAreaAverage) {
  // Only the first loaded photo is used.
  const Photo& p = photos_->front();
  // Make a large picture by upscaling the photo 4x (smooth, with real edges).
  const int W = p.w * 4, H = p.h * 4;
  std::vector<uint8_t> big(static_cast<size_t>(W) * H);
  IIScaleImage(big.data(), W, H, W, p.gray.data(), p.w, p.h, p.w);
  // A 4x upscale reduced by 7 horizontally and 6 vertically, so the path goes through more than
  // two halvings before the last pass.
  const int dw = W / 7, dh = H / 6;
  Job("resize big " + std::to_string(W) + " " + std::to_string(H) + " " + std::to_string(dw) + " " + std::to_string(dh) + " area",
      "big", big.data(), big.size());
  RunJobs();
  const std::vector<uint8_t> theirs = Result("big");
  std::vector<uint8_t> ii(static_cast<size_t>(dw) * dh), rs(ii.size());
  IIScaleImage(ii.data(), dw, dh, dw, big.data(), W, H, W);
  ASSERT_TRUE(GrayResampler::Resize(rs.data(), dw, dh, dw, 1, big.data(), W, H, W));
  const Stats a = Compare(ii, theirs), b = Compare(rs, theirs);
  EXPECT_LE(a.mean, 2.5);
  EXPECT_LE(b.mean, 2.5);
  // Only the II scaler's maximum is bounded; for the resampler only the mean is checked.
  EXPECT_LE(a.max, 40);
}

// Both rotations against warpAffine with the same fixed-point sine and cosine, inside
// the sampled area; the border value 127 outside it. Also above 4096 pixels a side.
TEST_F(FaceOracle, RotationsMatchWarpAffine) {
  struct Case {
    std::string name;
    int w, h, dw, dh;
    std::vector<uint8_t> src;
    bool fixedFloor;  // GrayResampler's floor table
    int angle;        // 1/1024 radian
  };
  std::vector<Case> cases;
  const Photo& p = photos_->front();
  for (int angle : {0, 300, -700, 1608, 2500}) {
    // Names carry the running case count, so every job file stays distinct. "r" cases use
    // IIRotateImage with IICos and IISin; "f" cases use RotateBilinear and FixedSin.
    cases.push_back({"r" + std::to_string(cases.size()), p.w, p.h, p.w * 3 / 4, p.h + 20, p.gray, false, angle});
    cases.push_back({"f" + std::to_string(cases.size()), p.w, p.h, p.w - 30, p.h * 3 / 4, p.gray, true, angle});
  }
  // A long strip above 4096 pixels: 32-bit intermediates would overflow here.
  const int LW = 4300, LH = 60;
  std::vector<uint8_t> strip(static_cast<size_t>(LW) * LH);
  for (int y = 0; y < LH; ++y)
    for (int x = 0; x < LW; ++x) strip[static_cast<size_t>(y) * LW + x] = p.gray[(y % p.h) * p.w + (x % p.w)];
  cases.push_back({"long0", LW, LH, LW, LH, strip, false, 3216});
  cases.push_back({"long1", LW, LH, LW, LH, strip, true, 3216});
  cases.push_back({"long2", LW, LH, LW, LH, strip, false, 3});
  for (Case& c : cases) {
    int cs, sn;
    if (c.fixedFloor) {
      // The angle goes from 1/1024 radian to a float and back with its sign flipped. The same
      // float steps are repeated after RunJobs, so the matrix sent to the script and the positions
      // checked afterwards use the same cs and sn.
      const int t = static_cast<int>((c.angle / 1024.0f) * -1024.0f);
      sn = GrayResampler::FixedSin(t);
      cs = GrayResampler::FixedSin(t + 1608);
    } else {
      cs = IICos(c.angle);
      sn = IISin(c.angle);
    }
    const double C = cs / 1024.0, S = sn / 1024.0;
    // The translation sends the destination centre (dw / 2, dh / 2), with integer halves, onto the
    // source centre (w / 2, h / 2). Substituting it into C*x - S*y + tx returns exactly w / 2.
    const double tx = c.w / 2 - C * (c.dw / 2) + S * (c.dh / 2), ty = c.h / 2 - S * (c.dw / 2) - C * (c.dh / 2);
    char m[256];
    // Printing with %.17g lets the script read back the exact doubles. The six numbers are the
    // rows (C, -S, tx) and (S, C, ty) of the affine matrix.
    std::snprintf(m, sizeof(m), " %.17g %.17g %.17g %.17g %.17g %.17g", C, -S, tx, S, C, ty);
    Job("warp " + c.name + " " + std::to_string(c.w) + " " + std::to_string(c.h) + " " + std::to_string(c.dw) + " " +
            std::to_string(c.dh) + m,
        c.name, c.src.data(), c.src.size());
  }
  RunJobs();
  for (Case& c : cases) {
    std::vector<uint8_t> ours(static_cast<size_t>(c.dw) * c.dh);
    int cs, sn;
    if (c.fixedFloor) {
      GrayResampler::RotateBilinear(ours.data(), c.dw, c.dh, c.dw, 1, c.src.data(), c.w, c.h, c.w, 1, c.angle / 1024.0f);
      const int t = static_cast<int>((c.angle / 1024.0f) * -1024.0f);
      sn = GrayResampler::FixedSin(t);
      cs = GrayResampler::FixedSin(t + 1608);
    } else {
      IIRotateImage(ours.data(), c.dw, c.dh, c.dw, c.src.data(), c.w, c.h, c.w, c.angle);
      cs = IICos(c.angle);
      sn = IISin(c.angle);
    }
    const std::vector<uint8_t> theirs = Result(c.name);
    ASSERT_EQ(theirs.size(), ours.size()) << c.name;
    int inside = 0, worst = 0, outside = 0;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        // Positions are rebuilt in 1/1024 pixel with 64-bit products, each shifted down by 10
        // bits, following the same matrix as the warp job.
        const int64_t dx = static_cast<int64_t>(x - c.dw / 2) * 1024, dy = static_cast<int64_t>(y - c.dh / 2) * 1024;
        const int64_t sx = static_cast<int64_t>(c.w / 2) * 1024 - ((sn * dy) >> 10) + ((cs * dx) >> 10);
        const int64_t sy = static_cast<int64_t>(c.h / 2) * 1024 + ((cs * dy) >> 10) + ((sn * dx) >> 10);
        const size_t i = static_cast<size_t>(y) * c.dw + x;
        // Inside means at least one pixel from the left and top and two from the right and bottom,
        // so every bilinear neighbour is a real source pixel. Positions between this area and the
        // outside test below are not checked.
        if (sx >= 1024 && sx < (c.w - 2) * 1024LL && sy >= 1024 && sy < (c.h - 2) * 1024LL) {
          ++inside;
          // OpenCV rounds positions to 1/32 pixel: allow that drift times the gradient.
          const int g = LocalGradient(c.src, c.w, c.h, static_cast<int>(sx >> 10), static_cast<int>(sy >> 10));
          // worst is the difference minus a gradient allowance. For example, a local gradient of
          // 64 subtracts 2, so a difference of up to 4 still keeps worst within 2.
          worst = std::max(worst, std::abs(ours[i] - theirs[i]) - g / 32);
        } else if (sx < -1024 || sx > c.w * 1024LL || sy < -1024 || sy > c.h * 1024LL) {
          ++outside;
          EXPECT_EQ(ours[i], 127);
          EXPECT_EQ(theirs[i], 127);
        }
      }
    EXPECT_GT(inside, 0) << c.name;
    EXPECT_LE(worst, 2) << c.name;
  }
}

// The strip scan of a packed tree reports, at every position, what EvaluateTree says
// of the same window cut from numpy's block means of the whole photo.
TEST_F(FaceOracle, StripScanMatchesNumpyBlockMeans) {
  // The last loaded photo; it is the same photo as front() when only one loaded.
  const Photo& p = photos_->back();
  const int W = 160, H = 120;
  std::vector<uint8_t> small(W * H);
  IIScaleImage(small.data(), W, H, W, p.gray.data(), p.w, p.h, p.w);
  Job("pack packed " + std::to_string(W) + " " + std::to_string(H), "packed", small.data(), small.size());
  RunJobs();
  const std::vector<uint8_t> packed = Result("packed");
  // The pack job returns 4 bytes per pixel, which EvaluateTree reads as a side x side x 4 window.
  ASSERT_EQ(packed.size(), static_cast<size_t>(W) * H * 4);
  // A fixed seed makes the random trees, and so the expected hits, the same on every run.
  std::mt19937 rng(8);
  for (int side : {20, 13}) {
    ClassifierTree tree;
    ASSERT_TRUE(scan_test::RandomTree(rng, side, true, &tree));
    WindowScanner scanner;
    scanner.SetModel(&tree);
    // These steps must match the x += 3 and y += 2 loops below, or positions would be compared
    // that the scanner never visited.
    scanner.stepX = 3;
    scanner.stepY = 2;
    FaceCandidateList found;
    scanner.ScanColumns(small.data(), W, H, W, found);
    std::map<std::pair<int, int>, std::pair<int, int>> got;
    for (int32_t n = found.Begin(); n != -1; n = FaceCandidateList::Next(n)) {
      const FaceCandidate& c = FaceCandidateList::At(n);
      // Candidate positions are stored as fractions of the image size, so they are multiplied back
      // by W and H and rounded to recover the pixel corner used as the map key.
      got[std::make_pair(static_cast<int>(std::lround(c.x * W)), static_cast<int>(std::lround(c.y * H)))] =
          std::make_pair(c.peakScore, c.poseId);
    }
    found.Clear();
    int expected = 0;
    std::vector<uint8_t> window(static_cast<size_t>(side) * side * 4);
    for (int x = 0; x + side <= W; x += 3)
      for (int y = 0; y + side <= H; y += 2) {
        for (int r = 0; r < side; ++r)
          std::memcpy(&window[static_cast<size_t>(r) * side * 4], &packed[(static_cast<size_t>(y + r) * W + x) * 4], side * 4);
        int32_t score, pose;
        scanner.EvaluateTree(window.data(), &score, &pose);
        const auto key = std::make_pair(x, y);
        // A negative pose means no detection, so the scan must not report that position either.
        if (pose < 0) {
          EXPECT_EQ(got.count(key), 0u);
          continue;
        }
        ++expected;
        ASSERT_EQ(got.count(key), 1u) << x << "," << y;
        EXPECT_EQ(got[key], std::make_pair(static_cast<int>(score), static_cast<int>(pose)));
      }
    // The counts must match as well, so the scan cannot report positions that the loop never
    // reached.
    EXPECT_EQ(static_cast<int>(got.size()), expected);
    EXPECT_GT(expected, 0);
    DestroyClassifierTree(&tree);
  }
}

// ConvertPoseAngles and MatrixToEulerZYX against scipy's Rotation ('ZYX').
TEST_F(FaceOracle, PoseAnglesMatchScipy) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> angle(-1.4f, 1.4f);
  std::vector<float> abc;
  // 600 random angles, within ±1.4 radian, form 200 triples.
  for (int i = 0; i < 200; ++i)
    for (int k = 0; k < 3; ++k) abc.push_back(angle(rng));
  // The pose labels of the dictionaries, as the scanner converts them.
  for (int pose : {1, 2, 5, 16, 20, 31, 35, 75}) {
    float a1, a2, r;
    LabelPose(pose, &a1, &a2, &r);
    // Each label's angles are stored in the order r, a2, a1, the same order in which
    // ConvertPoseAngles receives its three inputs below.
    abc.insert(abc.end(), {r, a2, a1});
  }
  const int n = static_cast<int>(abc.size() / 3);
  Job("euler euler " + std::to_string(n), "euler", abc.data(), abc.size() * sizeof(float));
  RunJobs();
  const std::vector<uint8_t> raw = Result("euler");
  // For each triple the script returns 12 doubles: three angles, then a 3 x 3 rotation matrix in
  // row order.
  ASSERT_EQ(raw.size(), static_cast<size_t>(n) * 12 * sizeof(double));
  std::vector<double> theirs(static_cast<size_t>(n) * 12);
  std::memcpy(theirs.data(), raw.data(), raw.size());
  for (int i = 0; i < n; ++i) {
    const double* t = &theirs[static_cast<size_t>(i) * 12];
    float o0, o1, o2;
    ConvertPoseAngles(abc[3 * i], abc[3 * i + 1], abc[3 * i + 2], &o0, &o1, &o2);
    // Our outputs come back in the opposite order to scipy's, so o2 is checked against t[0] and o0
    // against t[2].
    EXPECT_NEAR(o2, t[0], 2e-5) << i;
    EXPECT_NEAR(o1, t[1], 2e-5) << i;
    EXPECT_NEAR(o0, t[2], 2e-5) << i;
    FixedMatrix<float, 9> r(3, 3);
    for (int k = 0; k < 9; ++k) r.data[k] = static_cast<float>(t[3 + k]);
    // Only the first and third angles are checked after the matrix round trip; o1 is not compared.
    MatrixToEulerZYX(r, &o0, &o1, &o2);
    EXPECT_NEAR(o2, t[0], 2e-5) << i;
    EXPECT_NEAR(o0, t[2], 2e-5) << i;
  }
}

}  // namespace
