// The trained part dictionaries committed under compactface/dictionaries, on the Grace
// Hopper portrait at the face boxes OpenCV's cascades give it: accepted whole, and the
// parts they find form a face (eyes side by side above the nose, the mouth below it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compactface/kface.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct Grey {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

Grey ReadPgm(const std::string& path) {
  Grey g;
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> g.w >> g.h >> maxval;
  f.get();
  g.px.resize(size_t(g.w) * g.h);
  f.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
  return g;
}

class TrainedParts : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = std::string(PROJECT_SOURCE_ROOT) + "/compactface/dictionaries/";
    part_ = ReadFile(dir + "face_parts_data.bin");
    all_ = ReadFile(dir + "face_all_parts_data.bin");
    image_ = ReadPgm(std::string(TESTDATA_DIR) + "/compactface/grace_hopper_256x300.pgm");
    ASSERT_FALSE(part_.empty());
    ASSERT_FALSE(all_.empty());
    ASSERT_EQ(image_.w, 256);
  }
  kFaceDictionary* part() { return reinterpret_cast<kFaceDictionary*>(part_.data()); }
  kFaceDictionary* all() { return reinterpret_cast<kFaceDictionary*>(all_.data()); }
  KFaceDetectionResult Box(float x, float y, float side) const {
    return {x / image_.w, y / image_.h, side / image_.w, side / image_.h, 0, 0, 0, 0};
  }

  std::vector<uint8_t> part_, all_;
  Grey image_;
};

TEST_F(TrainedParts, FindFourPartsInPlaceAtBothCascadeBoxes) {
  struct Case {
    const char* cascade;
    float x, y, side;
  } cases[] = {{"haar", 72, 50, 119}, {"lbp", 82, 57, 102}};
  const int need = kFacePartsGetWorkingMemorySize(image_.w, image_.h, image_.w, part());
  ASSERT_GT(need, 0);
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  float first[4][2] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cascade);
    const KFaceDetectionResult face = Box(c.x, c.y, c.side);
    KFacePartPoint parts[4];
    int count = 0;
    ASSERT_EQ(kFaceParts(image_.px.data(), image_.w, image_.h, image_.w, part(), 1, 1, &face, parts, 4, &count,
                         work.data(), need),
              0u);
    ASSERT_EQ(count, 4);
    float p[4][2];
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(parts[k].type, k + 1);
      p[k][0] = c.x + parts[k].x * c.side;
      p[k][1] = c.y + parts[k].y * c.side;
    }
    const float eyes = std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]);
    EXPECT_LT(p[0][0], p[1][0]);
    EXPECT_GT(eyes, 0.25f * c.side);
    EXPECT_LT(eyes, 0.6f * c.side);
    EXPECT_LT(std::fabs(p[1][1] - p[0][1]), 0.3f * eyes);  // the portrait is upright
    EXPECT_GT(p[2][1], std::max(p[0][1], p[1][1]));
    EXPECT_GT(p[3][1], p[2][1]);
    EXPECT_GT(p[2][0], p[0][0]);
    EXPECT_LT(p[2][0], p[1][0]);
    // Both boxes frame the same face: the parts agree within a fifth of the eye distance.
    if (c.cascade[0] == 'l') {
      for (int k = 0; k < 4; ++k) EXPECT_LT(std::hypot(p[k][0] - first[k][0], p[k][1] - first[k][1]), 0.2f * eyes) << k;
    }
    std::copy(&p[0][0], &p[0][0] + 8, &first[0][0]);
  }
}

// The portrait turned about the face centre by `roll` (radians): the face's x axis
// becomes (cos, -sin) in the picture, as the face record's rollAngle describes it.
// Bilinear; outside the picture grey 127.
Grey Rolled(const Grey& g, float cx, float cy, float roll) {
  Grey r = g;
  const float c = std::cos(roll), s = std::sin(roll);
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) {
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      const float sx = cx + c * dx - s * dy - 0.5f, sy = cy + s * dx + c * dy - 0.5f;
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      const float fx = sx - x0, fy = sy - y0;
      auto at = [&](int xx, int yy) -> float {
        return xx < 0 || yy < 0 || xx >= g.w || yy >= g.h ? 127.0f : float(g.px[size_t(yy) * g.w + xx]);
      };
      const float v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                      fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
      r.px[size_t(y) * g.w + x] = uint8_t(std::lround(std::min(255.0f, std::max(0.0f, v))));
    }
  }
  return r;
}

TEST_F(TrainedParts, FollowTheFaceThroughRolls) {
  // The Haar box and its centre; a rolled face keeps the box (the roll is the record's).
  const float bx = 72, by = 50, side = 119, cx = bx + side / 2, cy = by + side / 2;
  const int need = kFacePartsGetWorkingMemorySize(image_.w, image_.h, image_.w, part());
  ASSERT_GT(need, 0);
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  auto locate = [&](const Grey& g, float roll, float p[4][2]) {
    KFaceDetectionResult face = Box(bx, by, side);
    face.rollAngle = roll;
    KFacePartPoint parts[4];
    int count = 0;
    ASSERT_EQ(kFaceParts(g.px.data(), g.w, g.h, g.w, part(), 1, 1, &face, parts, 4, &count, work.data(), need), 0u);
    ASSERT_EQ(count, 4);
    // back into the upright portrait
    const float c = std::cos(roll), s = std::sin(roll);
    for (int k = 0; k < 4; ++k) {
      const float dx = bx + parts[k].x * side - cx, dy = by + parts[k].y * side - cy;
      p[k][0] = cx + c * dx - s * dy;
      p[k][1] = cy + s * dx + c * dy;
    }
  };
  float upright[4][2];
  locate(image_, 0, upright);
  const float eyes = std::hypot(upright[1][0] - upright[0][0], upright[1][1] - upright[0][1]);
  // Resampling moves the pixels a little, and a demonstration-grade detector may take a
  // neighbouring feature now and then: most parts stay within a few pixels, none leaves
  // for another part.
  std::vector<float> moved;
  for (float degrees : {-20.0f, -10.0f, 10.0f, 20.0f}) {
    SCOPED_TRACE(degrees);
    const float roll = degrees * 3.14159265f / 180;
    float p[4][2];
    locate(Rolled(image_, cx, cy, roll), roll, p);
    for (int k = 0; k < 4; ++k) {
      moved.push_back(std::hypot(p[k][0] - upright[k][0], p[k][1] - upright[k][1]) / eyes);
      EXPECT_LT(moved.back(), 0.3f) << k;
    }
  }
  std::sort(moved.begin(), moved.end());
  EXPECT_LT(moved[moved.size() / 2], 0.05f);
}

TEST_F(TrainedParts, AllPartsEyeCentresMeetTheFourPartEyes) {
  const KFaceDetectionResult face = Box(72, 50, 119);
  const int need4 = kFacePartsGetWorkingMemorySize(image_.w, image_.h, image_.w, part());
  const int need = kFaceAllPartsGetWorkingMemorySize(image_.w, image_.h, image_.w, all());
  ASSERT_GT(need4, 0);
  ASSERT_GT(need, 0);
  std::vector<uint32_t> work4(size_t(need4) / 4 + 1), work(size_t(need) / 4 + 1);
  KFacePartPoint four[4], points[55];
  int count4 = 0, count = 0;
  ASSERT_EQ(kFaceParts(image_.px.data(), image_.w, image_.h, image_.w, part(), 1, 1, &face, four, 4, &count4,
                       work4.data(), need4),
            0u);
  ASSERT_EQ(kFaceAllParts(image_.px.data(), image_.w, image_.h, image_.w, all(), nullptr, 1, 1, &face, points, 55,
                          &count, work.data(), need),
            0u);
  EXPECT_GE(count, 44);  // enough for a shape fit
  // Point indices 33 and 34 are the eye centres (codes 133 and 134). The all-parts
  // detectors are the weaker ones (80 elements on 12 x 12 windows, trained on projected
  // head-model points): within 0.4 eye distances.
  const float eyes = std::hypot(four[1].x - four[0].x, four[1].y - four[0].y);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(points[33 + k].type, 133 + k);
    EXPECT_LT(std::hypot(points[33 + k].x - four[k].x, points[33 + k].y - four[k].y), 0.4f * eyes) << k;
  }
}

}  // namespace
