// Frame conversion against outside implementations, on a real picture shipped by
// Debian (python3-skimage's coffee.png) converted by ffmpeg: the box paths against
// OpenCV INTER_AREA and libyuv's box scaler, the general path against OpenCV
// INTER_NEAREST, and YUV to RGBA against libyuv's I420ToARGB / NV21ToARGB.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "livevideo/plane_scaler.h"
#include "livevideo/tests/test_streams.h"
#include "livevideo/yuv_to_rgba.h"

namespace livevideo {
namespace {

using livevideo_test::Bytes;
using livevideo_test::ReadFile;
using livevideo_test::Run;
using livevideo_test::TempDir;
using livevideo_test::WriteFile;

const char kPicture[] = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

// The picture as planar 4:2:0 (I420) of the given size, made by ffmpeg.
Bytes PictureI420(const TempDir& dir, int w, int h) {
  std::string out = dir.Path("picture.yuv");
  int status = 0;
  Run("ffmpeg -nostdin -v error -y -i " + std::string(kPicture) + " -vf scale=" + std::to_string(w) + ":" +
          std::to_string(h) + " -pix_fmt yuv420p -f rawvideo " + out,
      &status);
  EXPECT_EQ(status, 0);
  return ReadFile(out);
}

// OpenCV resize of a grey plane.
Bytes OpenCvResize(const TempDir& dir, const Bytes& plane, int w, int h, int dw, int dh, const char* mode) {
  WriteFile(dir.Path("in.raw"), plane);
  std::string script =
      "import numpy as np, cv2, sys\n"
      "a = np.fromfile(sys.argv[1], np.uint8).reshape(int(sys.argv[3]), int(sys.argv[2]))\n"
      "r = cv2.resize(a, (int(sys.argv[4]), int(sys.argv[5])), interpolation=getattr(cv2, sys.argv[6]))\n"
      "r.tofile(sys.argv[7])\n";
  WriteFile(dir.Path("resize.py"), Bytes(script.begin(), script.end()));
  int status = 0;
  Run("/usr/bin/python3 " + dir.Path("resize.py") + " " + dir.Path("in.raw") + " " + std::to_string(w) + " " +
          std::to_string(h) + " " + std::to_string(dw) + " " + std::to_string(dh) + " " + mode + " " +
          dir.Path("out.raw"),
      &status);
  EXPECT_EQ(status, 0);
  return ReadFile(dir.Path("out.raw"));
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

class FrameOracle : public ::testing::Test {
 protected:
  void TearDown() override { scaleEnableNeon = false; }
  TempDir dir;
};

TEST_F(FrameOracle, BoxRatiosMatchAreaAveragingWithinTruncation) {
  const int w = 640, h = 480;
  Bytes y = PictureI420(dir, w, h);
  y.resize(w * h);
  struct Ratio {
    int dw, dh;
  } ratios[] = {{320, 240}, {160, 120}, {240, 180}, {480, 360}};
  for (Ratio r : ratios) {
    Bytes cv = OpenCvResize(dir, y, w, h, r.dw, r.dh, "INTER_AREA");
    for (bool vec : {false, true}) {
      scaleEnableNeon = vec;
      Bytes ours(r.dw * r.dh);
      scalePlane(y.data(), w, h, w, ours.data(), r.dw, r.dh, r.dw);
      // Ours truncates the exact area average, OpenCV rounds it.
      EXPECT_LE(MaxDifference(ours, cv), 1) << r.dw << "x" << r.dh;
    }
  }
  // libyuv's box filter for the halving ratio rounds the same average.
  Bytes ours(320 * 240), yuv(320 * 240);
  scalePlane(y.data(), w, h, w, ours.data(), 320, 240, 320);
  libyuv::ScalePlane(y.data(), w, w, h, yuv.data(), 320, 320, 240, libyuv::kFilterBox);
  EXPECT_LE(MaxDifference(ours, yuv), 1);
}

TEST_F(FrameOracle, GeneralPathIsNearestNeighbour) {
  const int w = 640, h = 480;
  Bytes y = PictureI420(dir, w, h);
  y.resize(w * h);
  Bytes cv = OpenCvResize(dir, y, w, h, 176, 144, "INTER_NEAREST");
  Bytes ours(176 * 144);
  scalePlane(y.data(), w, h, w, ours.data(), 176, 144, 176);
  // Both sample source row y * 480 / 144 and column x * 640 / 176, rounded down. The
  // truncated 16.16 step lands one column short where x * 640 / 176 is a whole
  // number (x = 11, 22, ...): there ours holds the column before OpenCV's.
  size_t differing = 0;
  for (int yy = 0; yy < 144; ++yy) {
    for (int x = 0; x < 176; ++x) {
      size_t i = static_cast<size_t>(yy) * 176 + x;
      if (ours[i] == cv[i]) continue;
      ++differing;
      int row = yy * h / 144;
      ASSERT_EQ(x * w % 176, 0) << x;
      EXPECT_EQ(ours[i], y[row * w + x * w / 176 - 1]) << x << "," << yy;
    }
  }
  EXPECT_LT(differing, ours.size() / 10);
}

TEST_F(FrameOracle, YuvToRgbaMatchesLibyuvWithinTwoLevels) {
  const int w = 641, h = 481;  // odd sizes: a chroma sample for the last column and row
  Bytes i420 = PictureI420(dir, w, h);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* y = i420.data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + cw * ch;
  Bytes vu(2 * cw * ch);
  for (int i = 0; i < cw * ch; ++i) vu[2 * i] = v[i], vu[2 * i + 1] = u[i];

  Bytes reference(4 * w * h), referenceNv21(4 * w * h);
  libyuv::I420ToARGB(y, w, u, cw, v, cw, reference.data(), 4 * w, w, h);
  libyuv::NV21ToARGB(y, w, vu.data(), 2 * cw, referenceNv21.data(), 4 * w, w, h);
  for (bool vec : {false, true}) {
    scaleEnableNeon = vec;
    Bytes a(4 * w * h), b(4 * w * h);
    convertI420ToRGBA(y, u, v, w, h, w, cw, a.data());
    convertNV21ToRGBA(y, vu.data(), w, h, w, 2 * cw, b.data());
    // The portable form's 8-bit coefficients stay within two levels of libyuv; the
    // vector form's 6-bit coefficients (74/64 for 1.164 and so on) add one more.
    int tolerance = vec ? 3 : 2;
    EXPECT_LE(MaxDifference(a, reference), tolerance) << (vec ? "vector" : "portable");
    EXPECT_LE(MaxDifference(b, referenceNv21), tolerance) << (vec ? "vector" : "portable");
  }
}

}  // namespace
}  // namespace livevideo
