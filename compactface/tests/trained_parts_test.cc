// The trained part dictionaries committed under compactface/dictionaries, on the Grace
// Hopper portrait at the face boxes OpenCV's cascades give it: accepted whole, and the
// parts they find form a face (eyes side by side above the nose, the mouth below it).
#include <gtest/gtest.h>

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
