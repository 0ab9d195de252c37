// Conversions between candidates, face records and part-point lists.
#include <cstring>

#include "face/face_record_converter.h"
#include "face/model_catalogue.h"
#include "face/window_scanner.h"
#include "gtest/gtest.h"

namespace {

// One candidate is converted to an area without a scanner, then with one, and then back. With this
// scanner's model the area score is peakScore / 8192, so 16384 gives 2.0.
TEST(FaceRecordConverter, CandidateAndArea) {
  FaceCandidate c{0.1f, 0.2f, 0.3f, 0.4f, {0.5f, 0.6f, 0.7f}, 16384, 1, 1, 1};
  KFace_areaInfo a;
  FaceRecordConverter::ClearArea(a);
  a.score = 9.0f;
  a.index = 3;
  FaceRecordConverter::CandidateToArea(c, a);
  EXPECT_EQ(a.score, 9.0f);  // without a scanner the score stays
  EXPECT_EQ(a.index, 3u);
  EXPECT_EQ(a.roll, 0.5f);
  EXPECT_EQ(a.yaw, 0.7f);
  // Blur, attributes and age range are expected to hold their cleared values after conversion: -1,
  // and the full span from 0 to 0xFF.
  EXPECT_EQ(a.blurScore, -1.0f);
  for (double v : a.attributes) EXPECT_EQ(v, -1.0);
  EXPECT_EQ(a.ageMin, 0);
  EXPECT_EQ(a.ageMax, 0xFF);
  WindowScanner scanner;
  scanner.SetModel(&FaceDictionaryMode4);
  FaceRecordConverter::CandidateToArea(c, a, &scanner);
  EXPECT_EQ(a.score, 2.0f);
  FaceCandidate back{};
  a.score = 1.25f;
  // Back-conversion multiplies by 8192 and adds 0.5 before truncating: 1.25 gives 10240.
  FaceRecordConverter::AreaToCandidate(a, back, &scanner);
  EXPECT_EQ(back.peakScore, 10240);
  EXPECT_EQ(back.height, 0.4f);
  a.score = 10240.75f / 8192;  // 10240.75 + 0.5 truncates to 10241
  FaceRecordConverter::AreaToCandidate(a, back, &scanner);
  EXPECT_EQ(back.peakScore, 10241);
}

TEST(FaceRecordConverter, PointsAndParts) {
  KFace_faceParts parts{};
  for (int i = 0; i < 4; ++i) {
    parts.points[i][0] = 0.1f * (i + 1);
    parts.points[i][1] = 0.2f * (i + 1);
  }
  FacePartPointList list;
  // Slot 0 of the parts becomes id 60, and (see PartsToPoints below) slot 2 becomes id 38.
  FaceRecordConverter::PartsToPointList(parts, list);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(FacePartPointList::At(list.Begin()).id, 60);
  KFace_faceParts back;
  FaceRecordConverter::PointsToParts(list, back);
  // All four points present give status 2, and the round trip keeps every coordinate bit for bit,
  // as memcmp checks.
  EXPECT_EQ(back.status, 2);
  EXPECT_EQ(std::memcmp(back.points, parts.points, sizeof(parts.points)), 0);
  list.Clear();

  // Eyes only: status 1, nose and mouth zero; a later duplicate wins; other ids skipped.
  list.PushBack(FacePartPoint{61, 0.9f, 0.9f, 0});
  // Ids 60 and 61 fill slots 0 and 1; id 7 matches no slot.
  list.PushBack(FacePartPoint{60, 0.1f, 0.1f, 0});
  list.PushBack(FacePartPoint{7, 0.5f, 0.5f, 0});
  list.PushBack(FacePartPoint{61, 0.3f, 0.4f, 0});
  FaceRecordConverter::PointsToParts(list, back);
  EXPECT_EQ(back.status, 1);
  EXPECT_EQ(back.points[1][0], 0.3f);
  EXPECT_EQ(back.points[2][0], 0.0f);
  list.Clear();
  list.PushBack(FacePartPoint{38, 0.5f, 0.5f, 0});
  FaceRecordConverter::PointsToParts(list, back);
  // A lone point with id 38 gives status -1.
  EXPECT_EQ(back.status, -1);
  list.Clear();
  // One eye is not enough for status 1, either eye.
  for (int32_t eye : {60, 61}) {
    list.PushBack(FacePartPoint{eye, 0.5f, 0.5f, 0});
    list.PushBack(FacePartPoint{38, 0.5f, 0.6f, 0});
    list.PushBack(FacePartPoint{62, 0.5f, 0.8f, 0});
    FaceRecordConverter::PointsToParts(list, back);
    EXPECT_EQ(back.status, -1) << eye;
    list.Clear();
  }

  FacePartPoint p[4];
  FaceRecordConverter::PartsToPoints(parts, p[0], p[1], p[2], p[3]);
  EXPECT_EQ(p[2].id, 38);
  EXPECT_EQ(p[3].x, parts.points[3][0]);
}

// The larger area sorts first: 0.25 against 0.0625 compares negative.
TEST(BoxOperations, CompareScaleOverlap) {
  KFace_areaInfo a{}, b{};
  a.width = a.height = 0.5f;
  b.width = b.height = 0.25f;
  EXPECT_LT(CompareAreaDescending(a, b), 0);
  EXPECT_GT(CompareAreaDescending(b, a), 0);
  EXPECT_EQ(CompareAreaDescending(a, a), 0);
  KFace_areaInfo s = b;
  s.x = s.y = 0.5f;
  // The centre 0.625 stays fixed while the width doubles to 0.5, so x becomes 0.625 - 0.25 =
  // 0.375.
  ScaleAboutCentre(s, 2.0f);
  EXPECT_FLOAT_EQ(s.x, 0.375f);
  EXPECT_FLOAT_EQ(s.width, 0.5f);
  // Boxes that only touch: false, overlap untouched.
  const FaceCandidate touching{0.5f, 0.0f, 0.5f, 0.5f, {0, 0, 0}, 0, 1, 0, 1};
  // The value -7 is a sentinel that shows whether the call wrote the overlap.
  float overlap = -7.0f;
  EXPECT_FALSE(AreaOverlapsCandidate(a, touching, overlap));
  EXPECT_EQ(overlap, -7.0f);
  const FaceCandidate inside{0.1f, 0.1f, 0.2f, 0.2f, {0, 0, 0}, 0, 1, 0, 1};
  EXPECT_TRUE(AreaOverlapsCandidate(a, inside, overlap));
  // Overlap is the intersection divided by the area box's own size: 0.2 x 0.2 = 0.04 over 0.25
  // gives 0.16.
  EXPECT_FLOAT_EQ(overlap, 0.16f);
  // Overlaps of exactly 0.37 of both boxes do not count; 0.38 does, 0.36 does not.
  KFace_areaInfo unit{};
  unit.width = unit.height = 1.0f;
  const struct {
    float x;
    bool overlaps;
  } shifts[] = {{0.62f, true}, {0.63f, false}, {0.64f, false}};
  // Each shift x leaves an intersection of 1 - x with the unit box. For example, 0.62 leaves 0.38,
  // which is then reported as the overlap.
  for (const auto& sh : shifts) {
    const FaceCandidate c{sh.x, 0.0f, 1.0f, 1.0f, {0, 0, 0}, 0, 1, 0, 1};
    overlap = -7.0f;
    EXPECT_EQ(AreaOverlapsCandidate(unit, c, overlap), sh.overlaps) << sh.x;
    EXPECT_EQ(overlap, sh.overlaps ? 1.0f - sh.x : -7.0f) << sh.x;
  }
  // Exactly 0.37 of the candidate and 0.185 of a box twice as tall: no overlap.
  KFace_areaInfo tall = unit;
  tall.height = 2.0f;
  const FaceCandidate edge{0.63f, 0.0f, 1.0f, 1.0f, {0, 0, 0}, 0, 1, 0, 1};
  overlap = -7.0f;
  EXPECT_FALSE(AreaOverlapsCandidate(tall, edge, overlap));
  EXPECT_EQ(overlap, -7.0f);
}

}  // namespace
