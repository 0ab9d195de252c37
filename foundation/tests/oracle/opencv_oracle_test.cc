// Resize, colour conversion, labelling and flood fill against OpenCV (through
// /usr/bin/python3 and tests/oracle/opencv_jobs.py) on the astronaut photo and on
// random masks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/ksm_color.h"
#include "foundation/ksm_draw.h"
#include "foundation/ksm_analysis.h"
#include "foundation/tests/oracle/oracle_util.h"
#include "gtest/gtest.h"

namespace {

class OpenCvOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new oracle::ScratchDir();
    ASSERT_TRUE(oracle::Run("/usr/bin/python3 " + oracle::Script("opencv_jobs.py") + " " + dir_->path() + " astronaut"));
    const std::vector<uint8_t> pixels = oracle::ReadFile(*dir_ / "astronaut.rgb");
    ASSERT_EQ(pixels.size(), 512u * 512u * 3u);
    astronaut_ = KsiuCreateFromData(pixels.data(), 512, 512, 512 * 3, KSM_ORDER_RGB);
  }
  static void TearDownTestSuite() {
    KsiuDispose(&astronaut_);
    delete dir_;
  }
  void SetUp() override { jobs_.clear(); }

  // Queues a job whose input is the image's packed rows.
  void Job(const std::string& line, const std::string& name, const _ksm_Image* in) {
    std::vector<uint8_t> packed;
    for (int y = 0; y < in->height; ++y) {
      const uint8_t* row = KsiuGetConstPointer(in, 0, y);
      packed.insert(packed.end(), row, row + static_cast<size_t>(in->width) * in->bytesPerPixel);
    }
    oracle::WriteFile(*dir_ / (name + ".in"), packed.data(), packed.size());
    jobs_ += line + "\n";
  }
  void RunJobs() {
    std::ofstream(*dir_ / "jobs.txt") << jobs_;
    ASSERT_TRUE(oracle::Run("/usr/bin/python3 " + oracle::Script("opencv_jobs.py") + " " + dir_->path()));
  }
  static std::vector<uint8_t> Result(const std::string& name) { return oracle::ReadFile(*dir_ / (name + ".out")); }

  // Largest byte difference between our image and OpenCV's packed bytes, with the
  // channels of ours taken in the order given (for OpenCV's YCrCb).
  static int MaxDifference(const _ksm_Image* ours, const std::vector<uint8_t>& theirs, const int* channelMap = nullptr) {
    const int bpp = ours->bytesPerPixel;
    EXPECT_EQ(theirs.size(), static_cast<size_t>(ours->width) * ours->height * bpp);
    if (theirs.size() != static_cast<size_t>(ours->width) * ours->height * bpp) return 1000;
    int worst = 0;
    for (int y = 0; y < ours->height; ++y)
      for (int x = 0; x < ours->width; ++x)
        for (int c = 0; c < bpp; ++c) {
          const int mine = KsiuGetConstPointer(ours, x, y)[channelMap ? channelMap[c] : c];
          const int other = theirs[(static_cast<size_t>(y) * ours->width + x) * bpp + c];
          worst = std::max(worst, std::abs(mine - other));
        }
    return worst;
  }

  static oracle::ScratchDir* dir_;
  static _ksm_Image* astronaut_;
  std::string jobs_;
};

oracle::ScratchDir* OpenCvOracle::dir_ = nullptr;
_ksm_Image* OpenCvOracle::astronaut_ = nullptr;

_ksm_Image* RandomRgb(int w, int h, unsigned seed) {
  _ksm_Image* image = KsiuCreate(w, h, KSM_ORDER_RGB);
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h * 3; ++i) image->data[i] = static_cast<uint8_t>(rng());
  return image;
}

// Our colour arithmetic is 10-bit fixed point (0.2988, 0.5869, 0.1143 for Y; 0.564 and
// 0.713 of B - Y and R - Y for U and V, rounded by + 512 or + 511) where OpenCV uses
// 14-bit coefficients of 0.299, 0.587, 0.114 with round-to-nearest. Coefficient error
// times 255 stays below 0.2 of a level, so with the two rounding rules the results
// differ by at most one level. The way back uses 1441/1024 = 1.4072, 734/1024 = 0.7168,
// 354/1024 = 0.3457 and 1822/1024 = 1.7793 against OpenCV's 1.403, 0.714, 0.344 and
// 1.773: up to 0.0063 * 127 = 0.8 of a level from the coefficients, plus truncation
// (floor) against rounding: at most two levels.
TEST_F(OpenCvOracle, ColourConversionAgrees) {
  _ksm_Image* random = RandomRgb(256, 256, 11);
  const _ksm_Image* inputs[] = {astronaut_, random};
  const char* names[] = {"astro", "random"};
  std::vector<_ksm_Image*> owned;
  for (int i = 0; i < 2; ++i) {
    const _ksm_Image* rgb = inputs[i];
    const std::string n = names[i];
    const std::string size = std::to_string(rgb->width) + " " + std::to_string(rgb->height);
    Job("cvt " + n + "_grey " + size + " 3 COLOR_RGB2GRAY", n + "_grey", rgb);
    Job("cvt " + n + "_ycc " + size + " 3 COLOR_RGB2YCrCb", n + "_ycc", rgb);
    _ksm_Image* yuv = KsiuCreate(rgb->width, rgb->height, KSM_ORDER_YUV);
    ASSERT_EQ(KsiuConvertColorSpace(rgb, yuv), KSM_RESULT_OK);
    // The same Y, U, V bytes as OpenCV's Y, Cr, Cb for the way back.
    _ksm_Image* ycrcb = KsiuCreate(rgb->width, rgb->height, KSM_ORDER_YUV);
    for (int p = 0; p < rgb->width * rgb->height; ++p) {
      ycrcb->data[3 * p] = yuv->data[3 * p];
      ycrcb->data[3 * p + 1] = yuv->data[3 * p + 2];
      ycrcb->data[3 * p + 2] = yuv->data[3 * p + 1];
    }
    Job("cvt " + n + "_back " + size + " 3 COLOR_YCrCb2RGB", n + "_back", ycrcb);
    owned.push_back(yuv);
    owned.push_back(ycrcb);
  }
  RunJobs();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const _ksm_Image* rgb = inputs[i];
    const std::string n = names[i];
    _ksm_Image* grey = KsiuCreate(rgb->width, rgb->height, KSM_ORDER_GRAY);
    ASSERT_EQ(KsiuConvertColorSpace(rgb, grey), KSM_RESULT_OK);
    EXPECT_LE(MaxDifference(grey, Result(n + "_grey")), 1);
    const int toYCrCb[3] = {0, 2, 1};
    EXPECT_LE(MaxDifference(owned[2 * i], Result(n + "_ycc"), toYCrCb), 1);
    _ksm_Image* back = KsiuCreate(rgb->width, rgb->height, KSM_ORDER_RGB);
    ASSERT_EQ(KsiuConvertColorSpace(owned[2 * i], back), KSM_RESULT_OK);
    EXPECT_LE(MaxDifference(back, Result(n + "_back")), 2);
    KsiuDispose(&grey);
    KsiuDispose(&back);
  }
  for (_ksm_Image* image : owned) KsiuDispose(&image);
  KsiuDispose(&random);
}

// Sizes are chosen so that the 1/1024-pixel step is exact. For other ratios the step
// (side * 1024 / dstSide) is truncated, so sample positions drift by up to
// dstSide / 1024 of a pixel toward the far edge, and the weights are 10-bit against
// OpenCV's 11-bit: on sharp edges of a photo that is a difference of a dozen levels,
// not a rounding difference, so those ratios are not compared here. What remains for
// the exact ratios is the rounding. Enlarging 2x samples at quarter positions
// that both implementations weight exactly; we truncate (>> 20) where OpenCV rounds:
// one level. Our position clamp keeps 1/1024 of the second-last pixel in the last
// column and row, where OpenCV takes the last pixel alone: one more level there.
// Halving is the 2x2 mean, truncated here and rounded in OpenCV's area mode: one
// level; a 4x reduction truncates twice (pyramid) against one rounding: two levels.
TEST_F(OpenCvOracle, ResizeAgrees) {
  Job("resize up 512 512 3 1024 1024 linear", "up", astronaut_);
  Job("resize half 512 512 3 256 256 area", "half", astronaut_);
  Job("resize quarter 512 512 3 128 128 area", "quarter", astronaut_);
  RunJobs();

  _ksm_Image* up = KsiuCreate(1024, 1024, KSM_ORDER_RGB);
  ASSERT_EQ(KsiuResize(astronaut_, up), KSM_RESULT_OK);
  const std::vector<uint8_t> theirs = Result("up");
  int inner = 0, edge = 0;
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024; ++x)
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(KsiuGetConstPointer(up, x, y)[c] - theirs[(static_cast<size_t>(y) * 1024 + x) * 3 + c]);
        (x == 1023 || y == 1023 ? edge : inner) = std::max(x == 1023 || y == 1023 ? edge : inner, d);
      }
  EXPECT_LE(inner, 1);
  EXPECT_LE(edge, 2);

  _ksm_Image* half = KsiuCreate(256, 256, KSM_ORDER_RGB);
  ASSERT_EQ(KsiuResize(astronaut_, half), KSM_RESULT_OK);
  EXPECT_LE(MaxDifference(half, Result("half")), 1);
  _ksm_Image* quarter = KsiuCreate(128, 128, KSM_ORDER_RGB);
  ASSERT_EQ(KsiuResize(astronaut_, quarter), KSM_RESULT_OK);
  EXPECT_LE(MaxDifference(quarter, Result("quarter")), 2);
  for (_ksm_Image** p : {&up, &half, &quarter}) KsiuDispose(p);
}

// Same partition as connectedComponents with connectivity 4: a one-to-one map
// between our labels and OpenCV's, and the same count.
TEST_F(OpenCvOracle, LabellingGivesTheSamePartition) {
  struct Mask {
    int w, h;
    double density;
    unsigned seed;
  } masks[] = {{97, 61, 0.5, 1}, {200, 150, 0.6, 2}, {64, 64, 0.4, 3}, {300, 7, 0.55, 4}, {1, 50, 0.5, 5}};
  std::vector<_ksm_Image*> images;
  for (size_t i = 0; i < sizeof(masks) / sizeof(masks[0]); ++i) {
    const Mask& m = masks[i];
    _ksm_Image* mask = KsiuCreate(m.w, m.h, KSM_ORDER_GRAY);
    std::mt19937 rng(m.seed);
    std::bernoulli_distribution on(m.density);
    for (int p = 0; p < m.w * m.h; ++p) mask->data[p] = on(rng) ? static_cast<uint8_t>(1 + rng() % 255) : 0;
    Job("label mask" + std::to_string(i) + " " + std::to_string(m.w) + " " + std::to_string(m.h), "mask" + std::to_string(i),
        mask);
    images.push_back(mask);
  }
  RunJobs();
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("mask " + std::to_string(i));
    const _ksm_Image* mask = images[i];
    const size_t n = static_cast<size_t>(mask->width) * mask->height;
    std::vector<int> ours(n);
    int count = 0;
    ASSERT_EQ(KsiuLabeling(mask, ours.data(), count), KSM_RESULT_OK);
    const std::vector<uint8_t> raw = Result("mask" + std::to_string(i));
    ASSERT_EQ(raw.size(), n * 4);
    std::vector<int32_t> theirs(n);
    std::memcpy(theirs.data(), raw.data(), raw.size());
    std::map<int, int> forward, backward;
    int theirCount = 0;
    for (size_t p = 0; p < n; ++p) {
      theirCount = std::max(theirCount, theirs[p]);
      ASSERT_EQ(ours[p] == 0, theirs[p] == 0) << p;
      if (ours[p] == 0) continue;
      auto f = forward.emplace(ours[p], theirs[p]).first;
      auto b = backward.emplace(theirs[p], ours[p]).first;
      ASSERT_EQ(f->second, theirs[p]) << "one of our labels covers two of theirs at " << p;
      ASSERT_EQ(b->second, ours[p]) << "one of their labels covers two of ours at " << p;
    }
    EXPECT_EQ(count, theirCount);
    EXPECT_GT(count, 1);
  }
  for (_ksm_Image* image : images) KsiuDispose(&image);
}

// The same region as floodFill with 4-connectivity and zero tolerance.
TEST_F(OpenCvOracle, FloodFillPaintsTheSameRegion) {
  _ksm_Image* image = KsiuCreate(160, 120, KSM_ORDER_GRAY);
  std::mt19937 rng(9);
  for (int p = 0; p < 160 * 120; ++p) {
    const unsigned r = rng() % 100;
    image->data[p] = static_cast<uint8_t>(r < 62 ? 0 : (r < 90 ? 1 : 2));
  }
  const ksm_Pos seeds[] = {{0, 0}, {80, 60}, {159, 119}, {17, 101}, {140, 3}};
  std::vector<_ksm_Image*> ours;
  for (size_t i = 0; i < sizeof(seeds) / sizeof(seeds[0]); ++i) {
    const std::string name = "fill" + std::to_string(i);
    Job("flood " + name + " 160 120 " + std::to_string(seeds[i].x) + " " + std::to_string(seeds[i].y) + " 200", name,
        image);
    _ksm_Image* filled = KsiuCreateClone(image);
    KsiuFillRegion(filled, seeds[i], {{200, 0, 0, 0}});
    ours.push_back(filled);
  }
  RunJobs();
  int painted = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("seed " + std::to_string(i));
    EXPECT_EQ(MaxDifference(ours[i], Result("fill" + std::to_string(i))), 0);
    for (int p = 0; p < 160 * 120; ++p) painted += ours[i]->data[p] == 200;
    KsiuDispose(&ours[i]);
  }
  EXPECT_GT(painted, 1000);  // the regions are not trivial
  KsiuDispose(&image);
}

}  // namespace
