#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <vector>

#include "face/face_parts_locator.h"
#include "face/face_record_converter.h"
#include "face/model_catalogue.h"
#include "face/tests/drawn_face.h"
#include "face/tests/parts_test_models.h"
#include "face/tests/shape_test_model.h"
#include "platform/alloc.h"

namespace {

constexpr float kDeg = static_cast<float>(M_PI / 180);

using drawn_face::Picture;

std::vector<FacePartPoint> Drain(FacePartPointList& list) {
  std::vector<FacePartPoint> out;
  for (int32_t n = list.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n))
    out.push_back(FacePartPointList::At(n));
  list.Clear();
  return out;
}

const FacePartPoint* Find(const std::vector<FacePartPoint>& points, int id) {
  for (const FacePartPoint& p : points)
    if (p.id == id) return &p;
  return nullptr;
}

// ---------------------------------------------------------------------------------
// The scan of one search image.

// Blobs at pixels of a 64 x 56 search image, inside the anchor regions of both middle
// bins: right eye, left eye, nose, mouth.
const int kBlobs[4][2] = {{20, 17}, {43, 17}, {32, 30}, {32, 43}};
const int kIds[4] = {60, 61, 38, 62};

Picture SearchImage() {
  Picture p = drawn_face::Blank(64, 56);
  for (const auto& b : kBlobs) drawn_face::Disc(p, static_cast<float>(b[0]), static_cast<float>(b[1]), 2.5f);
  return p;
}

// Bin 1 ([-25.5, 3] degrees, entries 4 ... 7) answers one pixel left of a blob, bin 2
// ([-3, 25.5], entries 8 ... 11) one pixel right.
int BinShift(int entry) { return entry >= 4 && entry < 8 ? 1 : entry >= 8 && entry < 12 ? -1 : 0; }

TEST(LocalFaceSearchScan, YawChoosesTheBinsAndBlendsAcrossTheBoundary) {
  const parts_test::PlantedModel planted(
      FourPartsSearchModel,
      std::vector<PartDetectorEntry>(FourPartsSearchModel.entries, FourPartsSearchModel.entries + 16), BinShift,
      [](int) { return false; });
  LocalFaceSearch search;
  ASSERT_TRUE(search.Init(planted.Get()));
  const Picture image = SearchImage();
  struct Case {
    float yawDegrees;
    int expectedShift;  // pixels right of the blob; 99: no points
    float blend;        // weight of the bin-2 point
  };
  const float delta = FourPartsSearchModel.blendTolerance;
  const Case cases[] = {
      {0, 0, 0.5f},  // both middle bins, blended half and half
      {-1.5f, 0, ((-1.5f * kDeg) + delta) / delta * 0.5f},
      {10, 1, 1.0f},   // bin 2 only
      {-10, -1, 0.0f}, // bin 1 only
      {40, 99, 0},     // outside every bin
  };
  for (const Case& c : cases) {
    FacePartPointList out;
    search.Scan(image.pixels.data(), 64, 56, 64, out, c.yawDegrees * kDeg, 0.0f);
    const std::vector<FacePartPoint> points = Drain(out);
    if (c.expectedShift == 99) {
      EXPECT_TRUE(points.empty()) << c.yawDegrees;
      continue;
    }
    ASSERT_EQ(points.size(), 4u) << c.yawDegrees;  // each part once
    for (int i = 0; i < 4; ++i) {
      const FacePartPoint* p = Find(points, kIds[i]);
      ASSERT_NE(p, nullptr) << kIds[i];
      const PartDetectorEntry& e = FourPartsSearchModel.entries[i + 8];
      // The reported point is the window's anchor: blob pixel + 17 f - AnchorPixel(f).
      const float ax = 17 * e.anchorX - parts_test::AnchorPixel(e.anchorX);
      const float ay = 17 * e.anchorY - parts_test::AnchorPixel(e.anchorY);
      const float shift = c.blend * 1.0f + (1 - c.blend) * -1.0f;
      EXPECT_NEAR(p->x * 64, kBlobs[i][0] + ax + shift, 0.15f) << c.yawDegrees << " id " << kIds[i];
      // The mouth's detector misses its lower ring points (they leave the window), so
      // the windows it accepts, and their merged place, lean a little upwards.
      EXPECT_NEAR(p->y * 56, kBlobs[i][1] + ay, 0.35f) << c.yawDegrees << " id " << kIds[i];
      EXPECT_NEAR(p->score, 80.0 / 16384, 20.0 / 16384);
    }
  }
}

// Pitch ranges include their bounds (+-0.523598776): at yaw 10 degrees (bin 2 only)
// each part comes once at the bounds and not at all just beyond them.
TEST(LocalFaceSearchScan, PoseBoundsAreInclusive) {
  const parts_test::PlantedModel planted(
      FourPartsSearchModel,
      std::vector<PartDetectorEntry>(FourPartsSearchModel.entries, FourPartsSearchModel.entries + 16), BinShift,
      [](int) { return false; });
  LocalFaceSearch search;
  ASSERT_TRUE(search.Init(planted.Get()));
  const Picture image = SearchImage();
  const float bound = 0.523598776f;
  const struct {
    float pitch;
    size_t points;
  } cases[] = {{bound, 4}, {-bound, 4}, {std::nextafter(bound, 1.0f), 0}, {std::nextafter(-bound, -1.0f), 0}};
  for (const auto& c : cases) {
    FacePartPointList out;
    search.Scan(image.pixels.data(), 64, 56, 64, out, 10 * kDeg, c.pitch);
    EXPECT_EQ(Drain(out).size(), c.points) << c.pitch;
  }
  // So do yaw ranges: the outer bins end at +-0.610865238, where two of their parts
  // find a blob in their anchor regions; just beyond, no bin runs.
  const struct {
    float yaw;
    size_t points;
  } yaws[] = {{-0.610865238f, 2}, {0.610865238f, 2}, {std::nextafter(0.610865238f, 1.0f), 0},
              {std::nextafter(-0.610865238f, -1.0f), 0}};
  for (const auto& c : yaws) {
    FacePartPointList out;
    search.Scan(image.pixels.data(), 64, 56, 64, out, c.yaw, 0.0f);
    EXPECT_EQ(Drain(out).size(), c.points) << c.yaw;
  }
}

TEST(LocalFaceSearchScan, TinySearchImagesGiveNothing) {
  const parts_test::PlantedModel planted(FourPartsSearchModel);
  LocalFaceSearch search;
  ASSERT_TRUE(search.Init(planted.Get()));
  // Regions whose pixel views come out empty, or smaller than a window, are skipped.
  for (int side : {1, 2, 5, 16}) {
    std::vector<uint8_t> dark(side * side, 0);
    FacePartPointList out;
    search.Scan(dark.data(), side, side, side, out, 0.0f, 0.0f);
    EXPECT_TRUE(out.Empty()) << side;
    out.Clear();
  }
  LocalFaceSearch empty;
  FacePartPointList out;
  empty.Scan(nullptr, 64, 56, 64, out, 0.0f, 0.0f);  // no model: nothing
  EXPECT_TRUE(out.Empty());
  EXPECT_FALSE(empty.Init(nullptr));
}

TEST(LocalFaceSearchScan, RegionsAndAnchorsOfAnEntry) {
  LocalFaceSearch search;
  ASSERT_TRUE(search.Init(&FourPartsSearchModel));
  EXPECT_EQ(search.WindowWidth(), 64);
  EXPECT_EQ(search.WindowHeight(), 56);
  EXPECT_EQ(search.EntryCount(), 16);
  // Entry 9: the left eye of the third bin, anchor (0.5, 0.5); u = 17/64, v = 17/56.
  float x, y, w, h;
  search.EntrySearchRegion(9, &x, &y, &w, &h);
  const float u = 17.0f / 64, v = 17.0f / 56;
  EXPECT_FLOAT_EQ(x, 0.5929f - u * 0.5f);
  EXPECT_FLOAT_EQ(y, 0.2202f - v * 0.5f);
  EXPECT_FLOAT_EQ(w, 0.2738f + u);
  EXPECT_FLOAT_EQ(h, 0.2261f + v);
  // Entry 0 (right eye, first bin, anchor (0.103, 0.5)) starts left of and above the
  // image: clipped, its width and height shortened by what was cut.
  search.EntrySearchRegion(0, &x, &y, &w, &h);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_FLOAT_EQ(w, 0.2878f + u + (0.0273f - u * 0.103f));
  EXPECT_FLOAT_EQ(h, 0.3578f + v + (0.1509f - v * 0.5f));
  // Entry 10 (nose, third bin) reaches beyond the right edge: cut at 1.
  search.EntrySearchRegion(10, &x, &y, &w, &h);
  EXPECT_FLOAT_EQ(x + w, std::min(1.0f, 0.3821f - u * 0.5f + 0.3957f + u));
  // A window whose anchor leaves the anchor region is dropped, whatever its score.
  FaceCandidateList windows;
  windows.PushBack(FaceCandidate{0.2f, 0.2f, 0.3f, 0.3f, {0, 0, 0}, 900000, 1, 1, 1});  // anchor far right
  windows.PushBack(FaceCandidate{0.0f, 0.0f, 0.3f, 0.3f, {0, 0, 0}, 10, 1, 1, 1});
  // Entry 8 (right eye, anchor region x 0.2162 ... 0.509, y 0.2315 ... 0.436), in a
  // region (0.1, 0.15, 0.6, 0.5): the anchors are (0.28 + 0.09, 0.25 + 0.075) and (0.1 + 0.09, 0.15 + 0.075).
  search.DropOutsideAnchor(8, 0.1f, 0.15f, 0.6f, 0.5f, windows);
  ASSERT_EQ(windows.Count(), 1);
  EXPECT_EQ(FaceCandidateList::At(windows.Begin()).peakScore, 900000);
  windows.Clear();
  windows.PushBack(FaceCandidate{0.6f, 0.2f, 0.3f, 0.3f, {0, 0, 0}, 900000, 1, 1, 1});
  search.DropOutsideAnchor(8, 0.1f, 0.15f, 0.6f, 0.5f, windows);
  EXPECT_TRUE(windows.Empty());
  // Anchors exactly on an edge of the anchor region are outside it (zero-sized windows
  // over the whole image: the anchor is the window's corner).
  const PartDetectorEntry& e8 = FourPartsSearchModel.entries[8];
  const float midX = e8.anchorRegionX + e8.anchorRegionW / 2, midY = e8.anchorRegionY + e8.anchorRegionH / 2;
  const float edges[][2] = {{e8.anchorRegionX, midY},
                            {e8.anchorRegionX + e8.anchorRegionW, midY},
                            {midX, e8.anchorRegionY},
                            {midX, e8.anchorRegionY + e8.anchorRegionH},
                            {std::nextafter(e8.anchorRegionX, 1.0f), std::nextafter(e8.anchorRegionY, 1.0f)}};
  for (const auto& p : edges) {
    windows.PushBack(FaceCandidate{p[0], p[1], 0.0f, 0.0f, {0, 0, 0}, 5, 1, 1, 1});
    search.DropOutsideAnchor(8, 0.0f, 0.0f, 1.0f, 1.0f, windows);
    EXPECT_EQ(windows.Count(), &p == &edges[4] ? 1 : 0) << p[0] << ", " << p[1];
    windows.Clear();
  }
}

TEST(LocalFaceSearchScan, MergeDuplicatesBlendsNearPointsAndKeepsTheExpectedOfFarOnes) {
  LocalFaceSearch search;
  ASSERT_TRUE(search.Init(&FourPartsSearchModel));
  const float delta = FourPartsSearchModel.blendTolerance;
  struct Case {
    float yaw;
    FacePartPoint a, b;
    FacePartPoint expected;
  };
  // Expected places of the right eye at yaw 0: half the sum over the two middle bins.
  const float ex = (0.1333f + 0.2738f * 0.5f + 0.2162f + 0.2928f * 0.5f) / 2;
  const float ey = (0.2202f + 0.2261f * 0.5f + 0.2315f + 0.2045f * 0.5f) / 2;
  const float w = (0.02f + delta) / delta * 0.5f;
  // The expected place summed in the search's own order, for points at exactly equal
  // distances from it (0.125 across and 0.125 down).
  float sx = 0.0f, sy = 0.0f;
  for (int i = 0; i < FourPartsSearchModel.entryCount; ++i) {
    const PartDetectorEntry& e = FourPartsSearchModel.entries[i];
    if (e.partId != 60 || !(0.0f >= e.yawMin && 0.0f <= e.yawMax)) continue;
    sx += e.anchorRegionX + e.anchorRegionW * e.anchorX;
    sy += e.anchorRegionY + e.anchorRegionH * e.anchorY;
  }
  const float qx = sx / 2, qy = sy / 2, below = std::nextafter(0.08f, 0.0f);
  const Case cases[] = {
      {0.0f, {60, 0.30f, 0.30f, 1.0}, {60, 0.34f, 0.30f, 3.0}, {60, 0.32f, 0.30f, 2.0}},
      {0.02f, {60, 0.30f, 0.30f, 1.0}, {60, 0.34f, 0.30f, 3.0}, {60, 0.30f + w * 0.04f, 0.30f, 1.0 + w * 2.0}},
      // 0.1 apart: the one nearer the expected place wins outright.
      {0.0f, {60, ex + 0.1f, ey, 1.0}, {60, ex, ey, 3.0}, {60, ex, ey, 3.0}},
      {0.0f, {60, ex, ey, 1.0}, {60, ex - 0.1f, ey, 3.0}, {60, ex, ey, 1.0}},
      // Exactly 0.08 apart: not blended, the later one is nearer; just under 0.08: blended.
      {0.0f, {60, 0.0f, ey, 1.0}, {60, 0.08f, ey, 3.0}, {60, 0.08f, ey, 3.0}},
      {0.0f, {60, 0.0f, ey, 1.0}, {60, below, ey, 3.0}, {60, below / 2, ey, 2.0}},
      // Equally near the expected place, in either order: the later point wins.
      {0.0f, {60, qx + 0.125f, qy, 1.0}, {60, qx, qy - 0.125f, 3.0}, {60, qx, qy - 0.125f, 3.0}},
      {0.0f, {60, qx, qy - 0.125f, 1.0}, {60, qx + 0.125f, qy, 3.0}, {60, qx + 0.125f, qy, 3.0}},
  };
  for (const Case& c : cases) {
    FacePartPointList list;
    list.PushBack(c.a);
    list.PushBack(FacePartPoint{38, 0.5f, 0.5f, 9.0});
    list.PushBack(c.b);
    search.MergeDuplicates(list, c.yaw);
    const std::vector<FacePartPoint> points = Drain(list);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].id, 38);
    EXPECT_NEAR(points[1].x, c.expected.x, 1e-5);
    EXPECT_NEAR(points[1].y, c.expected.y, 1e-5);
    EXPECT_NEAR(points[1].score, c.expected.score, 1e-5);
  }
}

// ---------------------------------------------------------------------------------
// The four-parts locator on drawn faces.

// Canonical-square places of the four parts, in face-box fractions.
const float kCanonical[4][2] = {{53.5f / 169, 66.05f / 169},
                                {114.5f / 169, 66.05f / 169},
                                {84.0f / 169, 100.05f / 169},
                                {84.0f / 169, 134.05f / 169}};

struct DrawnFace {
  Picture picture;
  KFace_areaInfo area;
  float expected[4][2];  // face-box fractions
};

// A face box of `side` pixels at (bx, by), its parts turned by `degrees` about the
// box centre; the record carries roll = -degrees (the engine's roll undoes the turn).
DrawnFace Draw(int width, int height, float bx, float by, float side, float degrees, float yawDegrees = 0) {
  DrawnFace f{drawn_face::Blank(width, height), {}, {}};
  FaceRecordConverter::ClearArea(f.area);
  f.area.x = bx / width;
  f.area.y = by / height;
  f.area.width = side / width;
  f.area.height = side / height;
  f.area.roll = -degrees * kDeg;
  f.area.yaw = yawDegrees * kDeg;
  f.area.parts.status = KFACE_PARTS_NONE;
  const float a = degrees * kDeg, cx = bx + side / 2, cy = by + side / 2;
  for (int i = 0; i < 4; ++i) {
    const float px = bx + kCanonical[i][0] * side - cx, py = by + kCanonical[i][1] * side - cy;
    const float x = cx + std::cos(a) * px - std::sin(a) * py, y = cy + std::sin(a) * px + std::cos(a) * py;
    // Continuous place x covers pixel x - 0.5 at its centre.
    drawn_face::Disc(f.picture, x - 0.5f, y - 0.5f, 2.8f);
    f.expected[i][0] = (x - bx) / side;
    f.expected[i][1] = (y - by) / side;
  }
  return f;
}

class FourPartsLocator : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(locator_.SetEnabled(true)); }
  parts_test::PlantedModel planted_{FourPartsSearchModel};
  ScopedModelOverride override_{"FourPartsSearchModel", planted_.Get()};
  FacePartsLocator locator_;
};

TEST_F(FourPartsLocator, PointsLandWithinAPixelThroughRollsAndAtTheBorder) {
  struct Case {
    float bx, by, degrees;
  };
  const Case cases[] = {
      {120, 80, 0}, {120, 80, 20}, {120, 80, -20}, {121.3f, 79.6f, 10}, {120, 80, -7},
      {-8, 70, 0},   // box starts left of the image: the bordered copy
      {250, -6, 15}, // right and top edges
  };
  for (const Case& c : cases) {
    const float side = 72;
    DrawnFace f = Draw(320, 240, c.bx, c.by, side, c.degrees);
    GrayImageBuffer image(f.picture.pixels.data(), 320, 240, 320);
    FacePartPointList points;
    ASSERT_TRUE(locator_.LocateParts(image, f.area, points)) << c.degrees;
    const std::vector<FacePartPoint> got = Drain(points);
    ASSERT_EQ(f.area.parts.status, KFACE_PARTS_ALL) << c.bx << " " << c.degrees;
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].id, kIds[i]);
      EXPECT_NEAR(f.area.parts.points[i][0] * side, f.expected[i][0] * side, 1.0f) << c.bx << " " << c.degrees << " " << i;
      EXPECT_NEAR(f.area.parts.points[i][1] * side, f.expected[i][1] * side, 1.0f) << c.bx << " " << c.degrees << " " << i;
      EXPECT_EQ(got[i].x, f.area.parts.points[i][0]);
    }
  }
}

TEST_F(FourPartsLocator, SearchWithItsOwnBuffersScansTheCropUnresized) {
  // A 64-pixel box: the crop is about the size of the search image.
  DrawnFace f = Draw(320, 240, 100, 90, 64, 12);
  LocalFaceSearch& search = *locator_.FourPartsSearch();
  EXPECT_TRUE(search.PrepareBuffers(320, 240));
  FaceCandidate c{};
  FaceRecordConverter::AreaToCandidate(f.area, c);
  for (int pass = 0; pass < 2; ++pass) {  // the buffers are kept and reused
    FacePartPointList list;
    ASSERT_TRUE(search.Search(f.picture.pixels.data(), 320, 240, 320, c, list));
    const std::vector<FacePartPoint> got = Drain(list);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const FacePartPoint* p = Find(got, kIds[i]);
      ASSERT_NE(p, nullptr);
      EXPECT_NEAR(p->x * 64, f.expected[i][0] * 64, 1.0f) << i;
      EXPECT_NEAR(p->y * 64, f.expected[i][1] * 64, 1.0f) << i;
    }
  }
  search.ReleaseBuffers();
}

TEST_F(FourPartsLocator, FacesWithoutPointsKeepTheirRecord) {
  DrawnFace f = Draw(320, 240, 120, 80, 72, 0, 40);  // yaw 40: no bin
  f.area.parts.status = 7;
  f.area.parts.points[0][0] = 0.25f;
  GrayImageBuffer image(f.picture.pixels.data(), 320, 240, 320);
  KFace_faceAreaArray faces{1, &f.area};
  EXPECT_TRUE(locator_.LocateParts(image, faces));
  EXPECT_EQ(f.area.parts.status, 7);
  EXPECT_EQ(f.area.parts.points[0][0], 0.25f);
  // A face that is not finite or has no size fails before anything is cut.
  KFace_areaInfo bad[3] = {f.area, f.area, f.area};
  bad[0].x = NAN;
  bad[1].width = 0;
  bad[2].height = 1e12f;
  for (KFace_areaInfo& b : bad) {
    FacePartPointList points;
    EXPECT_FALSE(locator_.LocateParts(image, b, points));
    EXPECT_TRUE(points.Empty());
  }
  KFace_faceAreaArray empty{0, nullptr};
  EXPECT_TRUE(locator_.LocateParts(image, empty));
}

TEST(FourPartsLocatorStatus, MissingPartsSetTheStatusWithoutRepair) {
  struct Case {
    int silentId;
    int32_t status;
  };
  const Case cases[] = {{62, KFACE_PARTS_EYES}, {38, KFACE_PARTS_EYES}, {61, KFACE_PARTS_NONE}};
  for (const Case& c : cases) {
    const parts_test::PlantedModel planted(
        FourPartsSearchModel,
        std::vector<PartDetectorEntry>(FourPartsSearchModel.entries, FourPartsSearchModel.entries + 16),
        [](int) { return 0; }, [&](int i) { return FourPartsSearchModel.entries[i].partId == c.silentId; });
    ScopedModelOverride override("FourPartsSearchModel", planted.Get());
    FacePartsLocator locator;
    ASSERT_TRUE(locator.SetEnabled(true));
    DrawnFace f = Draw(320, 240, 120, 80, 72, 0);
    GrayImageBuffer image(f.picture.pixels.data(), 320, 240, 320);
    FacePartPointList points;
    ASSERT_TRUE(locator.LocateParts(image, f.area, points));
    EXPECT_EQ(f.area.parts.status, c.status) << c.silentId;
    // Without status 2 the list is the search's own: three points, no refill.
    EXPECT_EQ(points.Count(), 3);
    points.Clear();
  }
}

TEST(FacePartsLocatorLifecycle, EnablingDisablingAndRunningOutOfMemory) {
  FacePartsLocator locator;
  bool on = true;
  EXPECT_TRUE(locator.IsEnabled(&on));
  EXPECT_FALSE(on);
  Picture p = drawn_face::Blank(50, 50);
  GrayImageBuffer image(p.pixels.data(), 50, 50, 50);
  KFace_faceAreaArray none{0, nullptr};
  KFace_faceAllPartsArray allNone{0, nullptr};
  EXPECT_FALSE(locator.LocateParts(image, none));  // off
  EXPECT_FALSE(locator.LocateAllParts(image, none, allNone));
  ASSERT_TRUE(locator.SetEnabled(true));
  EXPECT_TRUE(locator.IsEnabled(&on));
  EXPECT_TRUE(on);
  EXPECT_TRUE(locator.LocateParts(image, none));
  EXPECT_TRUE(locator.LocateAllParts(image, none, allNone));
  EXPECT_TRUE(locator.SetEnabled(false));
  locator.IsEnabled(&on);
  EXPECT_FALSE(on);
  // Every allocation of SetEnabled may fail: the locator then stays off.
  for (long nth = 0; nth < 12; ++nth) {
    FacePartsLocator l;
    bool ok;
    {
      platform::ScopedAllocationFailure fail(nth);
      ok = l.SetEnabled(true);
    }
    l.IsEnabled(&on);
    EXPECT_EQ(on, ok) << nth;
  }
}

// ---------------------------------------------------------------------------------
// The repair rules.

struct RepairCase {
  const char* name;
  float e60[2], e61[2], nose[2], mouth[2];
  float rollDeg, pitchDeg, yawDeg, aDeg, b;
  bool changed;
  float want[4][2];
};

TEST(RepairParts, RulesAsATable) {
  const float c25 = std::cos(-25 * kDeg), s25 = std::sin(-25 * kDeg);
  const float e61x = 0.3f + 0.36f * c25, e61y = 0.4f + 0.36f * s25;  // eye line 25 degrees off the roll
  // Left eye turned about the right by (e - r) + yaw / 2 = 25 + 20 degrees.
  const float t = 45 * kDeg, vx = e61x - 0.3f, vy = e61y - 0.4f;
  const float turnedX = 0.3f + std::cos(t) * vx - std::sin(t) * vy, turnedY = 0.4f + std::cos(t) * vy + std::sin(t) * vx;
  // Right eye turned about the left by 25 - 20 degrees.
  const float t2 = 5 * kDeg;
  const float rightX = e61x + std::cos(t2) * (0.3f - e61x) - std::sin(t2) * (0.4f - e61y);
  const float rightY = e61y + std::cos(t2) * (0.4f - e61y) + std::sin(t2) * (0.3f - e61x);
  const RepairCase cases[] = {
      {"yaw 40: left eye turned about the right", {0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, 40, 0, 0,
       true, {{0.3f, 0.4f}, {turnedX, turnedY}, {0.5f, 0.6f}, {0.5f, 0.75f}}},
      {"yaw -40: right eye turned about the left", {0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, -40, 0,
       0, true, {{rightX, rightY}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}}},
      {"yaw 20: eyes kept", {0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, 20, 0, 0, false,
       {{0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}}},
      {"nose at eye height", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.43f}, {0.5f, 0.75f}, 0, 0, 0, 0, 0, true,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.575f}, {0.5f, 0.75f}}},
      {"pitch estimate 30", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, 0, 30, 0, true,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.575f}, {0.5f, 0.75f}}},
      {"nose on the mouth", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.72f}, {0.5f, 0.75f}, 0, 0, 0, 0, 0, true,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.575f}, {0.5f, 0.75f}}},
      {"nose off the nose-mouth line, pose disagrees", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.45f, 0.6f}, {0.5f, 0.75f}, 0, 0, 0,
       0, 0.5f, true, {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.575f}, {0.5f, 0.75f}}},
      {"nose off the line, pose agrees", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.45f, 0.6f}, {0.5f, 0.75f}, 0, 0, 0, 0, 0.2f,
       false, {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.45f, 0.6f}, {0.5f, 0.75f}}},
      {"high mouth on the nose: mirrored eyes", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.66f}, 0, 0, 0, 0, 0,
       true, {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.84f}}},
      {"mirror would reach 1: mouth kept", {0.3f, 0.2f}, {0.7f, 0.2f}, {0.5f, 0.62f}, {0.5f, 0.66f}, 0, 0, 0, 0, 0, true,
       {{0.3f, 0.2f}, {0.7f, 0.2f}, {0.5f, 0.62f}, {0.5f, 0.66f}}},
      {"mouth far below", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.55f}, {0.5f, 0.95f}, 0, 0, 0, 0, 0, true,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.55f}, {0.5f, 0.7f}}},
      {"pitch 35 and yaw 30: nothing", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.66f}, 0, 35, 30, 0, 0, false,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.66f}}},
      {"pitch 35, yaw 0: mouth only", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.43f}, {0.5f, 0.46f}, 0, 35, 0, 0, 0, true,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.43f}, {0.5f, 0.46f}}},
      {"yaw 30, pitch 0, nose fine: mouth not reached", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.66f}, 0, 0,
       30, 0, 0, false, {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.66f}}},
      // The bounds themselves. Eyes are turned only strictly between 30 and 50 degrees.
      {"yaw 30: eyes kept", {0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, 30, 0, 0, false,
       {{0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}}},
      {"yaw 50: eyes kept", {0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, 50, 0, 0, false,
       {{0.3f, 0.4f}, {e61x, e61y}, {0.5f, 0.6f}, {0.5f, 0.75f}}},
      // Pitch 30 is outside the nose repair: the nose at eye height stays, the mouth
      // far below it is mirrored instead.
      {"pitch 30: nose kept", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.43f}, {0.5f, 0.75f}, 0, 30, 0, 0, 0, true,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.43f}, {0.5f, 0.46f}}},
      // A mouth exactly 0.68 down does not start rule 1.
      {"mouth at 0.68: nose kept", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.43f}, {0.5f, 0.68f}, 0, 0, 0, 0, 0, false,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.43f}, {0.5f, 0.68f}}},
      // The pitch estimate must lie strictly between 25 and 54 degrees.
      {"pitch estimate 25", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, 0, 25, 0, false,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.75f}}},
      {"pitch estimate 54", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.75f}, 0, 0, 0, 54, 0, false,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.75f}}},
      // Rule 2 needs |yaw| below 26: at 26 the disagreeing pose moves nothing.
      {"yaw 26, pose disagrees: nose kept", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.45f, 0.6f}, {0.5f, 0.75f}, 0, 0, 26, 0,
       26 * kDeg + 0.5f, false, {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.45f, 0.6f}, {0.5f, 0.75f}}},
      // Yaw 26 ends the repair before the mouth: the high mouth on the nose stays.
      {"yaw 26: mouth not reached", {0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.66f}, 0, 0, 26, 0, 0, false,
       {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.62f}, {0.5f, 0.66f}}},
  };
  for (const RepairCase& c : cases) {
    KFace_areaInfo area;
    FaceRecordConverter::ClearArea(area);
    area.roll = c.rollDeg * kDeg;
    area.pitch = c.pitchDeg * kDeg;
    area.yaw = c.yawDeg * kDeg;
    const float* in[4] = {c.e60, c.e61, c.nose, c.mouth};
    for (int i = 0; i < 4; ++i) {
      area.parts.points[i][0] = in[i][0];
      area.parts.points[i][1] = in[i][1];
    }
    area.parts.status = KFACE_PARTS_ALL;
    EXPECT_EQ(FacePartsLocator::RepairParts(area, c.aDeg * kDeg, c.b), c.changed) << c.name;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(area.parts.points[i][0], c.want[i][0], 1e-5) << c.name << " point " << i;
      EXPECT_NEAR(area.parts.points[i][1], c.want[i][1], 1e-5) << c.name << " point " << i;
    }
  }
}

// The eye rule's |e| >= 10 degrees holds its bound: an eye line whose angle is exactly
// 10 degrees in single precision (found by walking the second eye's y over the float
// grid) is turned; the next y towards level is not.
TEST(RepairParts, EyeLineOfExactlyTenDegreesIsTurned) {
  const float bound = 10 * kDeg;
  auto angle = [](float x61, float y61) { return -std::atan2(y61 - 0.4f, x61 - 0.3f); };
  float x61 = 0, at = 0, flatter = 0;
  bool found = false;
  for (float x = 0.65f; x < 0.66f && !found; x = std::nextafter(x, 1.0f)) {
    float y = 0.4f - (x - 0.3f) * std::tan(bound);
    for (int k = 0; k < 64; ++k) y = std::nextafter(y, 1.0f);  // start below the bound
    for (int k = 0; k < 128 && !found; ++k, y = std::nextafter(y, 0.0f)) {
      if (angle(x, y) == bound) {
        x61 = x, at = y, found = true;
      }
    }
  }
  ASSERT_TRUE(found);
  flatter = at;
  while (angle(x61, flatter) >= bound) flatter = std::nextafter(flatter, 1.0f);
  for (const float y61 : {at, flatter}) {
    KFace_areaInfo area;
    FaceRecordConverter::ClearArea(area);
    area.roll = -15 * kDeg;  // 25 degrees off the eye line
    area.yaw = 40 * kDeg;
    const float in[4][2] = {{0.3f, 0.4f}, {x61, y61}, {0.5f, 0.6f}, {0.5f, 0.75f}};
    std::memcpy(area.parts.points, in, sizeof(in));
    area.parts.status = KFACE_PARTS_ALL;
    FacePartsLocator::RepairParts(area, 0, 0);
    const bool turned = area.parts.points[1][0] != x61 || area.parts.points[1][1] != y61;
    EXPECT_EQ(turned, y61 == at) << y61;
    EXPECT_EQ(area.parts.points[0][0], 0.3f);
    EXPECT_EQ(area.parts.points[0][1], 0.4f);
  }
}

// ---------------------------------------------------------------------------------
// The all-parts loop, with a one-bin 55-part search model over a grid of blobs.

class AllPartsLoop : public testing::Test {
 protected:
  static constexpr int kW = 320, kH = 240;
  void SetUp() override {
    for (int i = 0; i < shape_test::kN; ++i) {
      const int gx = 8 + (i % 8) * 10, gy = 10 + (i / 8) * 12;
      PartDetectorEntry e = AllPartsSearchModel.entries[0];
      e.partId = AllPartsProcess::PointIds[i];
      e.yawMin = -35 * kDeg;
      e.yawMax = 35 * kDeg;
      e.pitchMin = -30 * kDeg;
      e.pitchMax = 30 * kDeg;
      e.anchorRegionX = (gx + 0.5f - 4) / 87;
      e.anchorRegionY = (gy + 0.5f - 4) / 96;
      e.anchorRegionW = 8.0f / 87;
      e.anchorRegionH = 8.0f / 96;
      e.anchorX = e.anchorY = 0.5f;
      entries_.push_back(e);
      grid_[i][0] = gx + 0.5f;
      grid_[i][1] = gy + 0.5f;
    }
    planted_.reset(new parts_test::PlantedModel(AllPartsSearchModel, entries_, [](int) { return 0; },
                                                [](int) { return false; }));
    shape_test::Build(&frontal_, 6, 3);
    shape_test::Build(&profile_, 5, 4);
    allOverride_.reset(new ScopedModelOverride("AllPartsSearchModel", planted_->Get()));
    frontalOverride_.reset(new ScopedModelOverride("APSD_FRONTAL", &frontal_.descriptor));
    profileOverride_.reset(new ScopedModelOverride("APSD_PROFILE", &profile_.descriptor));
    ASSERT_TRUE(locator_.SetEnabled(true));
  }
  void TearDown() override {
    profileOverride_.reset();
    frontalOverride_.reset();
    allOverride_.reset();
  }

  // Draws the grid of a face box (bx, by, 64 x 64 pixels) into p: search pixel s sits
  // at frame origin + s * frame size / search size.
  void DrawGrid(Picture& p, float bx, float by) const {
    const float fx = bx - 0.178516f * 64, fy = by - 0.220391f * 64, fw = 1.357031f * 64, fh = 1.506391f * 64;
    for (const auto& g : grid_) drawn_face::Disc(p, fx + g[0] * fw / 87 - 0.5f, fy + g[1] * fh / 96 - 0.5f, 2.5f);
  }
  static KFace_areaInfo Face(float bx, float by, float yawDeg) {
    KFace_areaInfo a;
    FaceRecordConverter::ClearArea(a);
    a.x = bx / kW;
    a.y = by / kH;
    a.width = 64.0f / kW;
    a.height = 64.0f / kH;
    a.yaw = yawDeg * kDeg;
    a.parts.status = KFACE_PARTS_ALL;
    a.parts.points[2][0] = 0.123f;
    return a;
  }

  std::vector<PartDetectorEntry> entries_;
  float grid_[shape_test::kN][2];
  std::unique_ptr<parts_test::PlantedModel> planted_;
  shape_test::SyntheticModel frontal_, profile_;
  std::unique_ptr<ScopedModelOverride> allOverride_, frontalOverride_, profileOverride_;
  FacePartsLocator locator_;
};

TEST_F(AllPartsLoop, FitterByYawFailuresMarkedAndNoseCopied) {
  Picture p = drawn_face::Blank(kW, kH);
  DrawGrid(p, 40, 60);
  DrawGrid(p, 200, 60);
  GrayImageBuffer image(p.pixels.data(), kW, kH, kW);
  KFace_areaInfo faces[3] = {Face(40, 60, 20), Face(40, 60, 0), Face(200, 60, -30)};
  faces[1].x = NAN;  // its search fails; the next face is still done
  KFace_areaInfo before[3];
  std::memcpy(before, faces, sizeof(faces));
  std::vector<KFace_allPartsInfo> records(3);
  std::memset(records.data(), 0x5A, sizeof(KFace_allPartsInfo) * 3);
  KFace_faceAreaArray array{3, faces};
  KFace_faceAllPartsArray out{3, records.data()};
  ASSERT_TRUE(locator_.LocateAllParts(image, array, out));

  EXPECT_EQ(records[1].status, KFACE_ALL_PARTS_FAILED);
  for (const auto& pair : records[1].points) EXPECT_TRUE(pair[0] == 0 && pair[1] == 0);
  EXPECT_EQ(faces[1].parts.points[2][0], 0.123f);

  // What each fitter makes of the raw points of a face, for comparison.
  AllPartsProcess frontal, profile;
  ASSERT_TRUE(frontal.Init(frontal_.descriptor));
  ASSERT_TRUE(profile.Init(profile_.descriptor));
  auto fitted = [&](int face, const AllPartsProcess& fitter, bool mirrored) {
    FacePartPointList raw;
    FaceCandidate c{};
    FaceRecordConverter::AreaToCandidate(before[face], c);
    EXPECT_TRUE(locator_.SearchFace(image, c, raw, *locator_.AllPartsSearch()));
    EXPECT_GE(raw.Count(), 50);
    fitter.Fit(raw, mirrored);
    return Drain(raw);
  };
  struct Expect {
    int face;
    const AllPartsProcess* fitter;
    bool mirrored;
  };
  const Expect expects[] = {{0, &frontal, false}, {2, &profile, true}};
  for (const Expect& e : expects) {
    const std::vector<FacePartPoint> want = fitted(e.face, *e.fitter, e.mirrored);
    ASSERT_EQ(want.size(), static_cast<size_t>(shape_test::kN));
    const KFace_allPartsInfo& r = records[e.face];
    EXPECT_EQ(r.status, KFACE_ALL_PARTS_LOCATED);
    for (const FacePartPoint& w : want) {
      EXPECT_EQ(r.points[w.id - 1][0], w.x) << e.face << " id " << w.id;
      EXPECT_EQ(r.points[w.id - 1][1], w.y) << e.face << " id " << w.id;
    }
    // Ids outside the model (39, 40, 44, 45, 60 ... 62) stay 0.
    for (int id : {39, 40, 44, 45, 60, 61, 62}) EXPECT_EQ(r.points[id - 1][0], 0.0f);
    // The nose of a face with all four parts follows the fit.
    EXPECT_EQ(faces[e.face].parts.points[2][0], r.points[37][0]);
    EXPECT_EQ(faces[e.face].parts.points[2][1], r.points[37][1]);
    // The other fitter or mirroring would have given something else.
    const std::vector<FacePartPoint> other = fitted(e.face, e.fitter == &frontal ? profile : frontal, !e.mirrored);
    EXPECT_NE(other[10].x, r.points[other[10].id - 1][0]);
  }
}

}  // namespace
