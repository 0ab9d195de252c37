// The four detection roads with planted-pattern dictionaries on face-free photos:
// targets come back at their places, sizes and rolls in every pyramid variant, given
// faces are confirmed or dropped, areas restrict their levels, and every candidate
// node is back in the store afterwards, also when an allocation fails.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "face/face_detector.h"
#include "face/face_geometry.h"
#include "face/face_record_converter.h"
#include "face/model_builder.h"
#include "face/model_catalogue.h"
#include "face/tests/detector_test_models.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

using detector_test::Photo;
using detector_test::Plant;
using detector_test::Shape;

struct Target {
  Shape shape;
  int x, y, size;
  double roll;
};

Photo LoadPhoto(const char* name) {
  Photo p = detector_test::LoadPgm(std::string(FACE_DETECTOR_PHOTOS) + "/" + name + ".pgm");
  EXPECT_GT(p.width, 0) << name;
  return p;
}

bool AllNodesFree() {
  return FaceCandidateList::CountFreeForTesting() == FaceCandidateList::Store().count;
}

float RollOf(double degrees) {
  const int pose = degrees == 0 ? 1 : degrees < 0 ? 16 : 31;
  float a1, a2, rotation, o0, o1, o2;
  LabelPose(pose, &a1, &a2, &rotation);
  ConvertPoseAngles(rotation, a2, a1, &o0, &o1, &o2);
  return o0;
}

// Owns the output array of a road.
struct Faces {
  KFace_faceAreaArray array{0, nullptr};
  ~Faces() { delete[] array.areas; }
  void Reset() {
    delete[] array.areas;
    array = KFace_faceAreaArray{0, nullptr};
  }
  uint32_t size() const { return array.count; }
  const KFace_areaInfo& operator[](uint32_t i) const { return array.areas[i]; }
};

class FaceDetectorRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(detector_test::BarTree(&bar_));
    ASSERT_TRUE(detector_test::DiscTree(&disc_));
    four_.reset(new ScopedModelOverride("FaceDictionaryMode4", &bar_));
    seven_.reset(new ScopedModelOverride("FaceDictionaryMode7", &disc_));
    detector_.reset(new FaceDetector(nullptr, nullptr));
    ASSERT_TRUE(detector_->Initialize());
  }
  void TearDown() override {
    detector_.reset();
    four_.reset();
    seven_.reset();
    DestroyClassifierTree(&bar_);
    DestroyClassifierTree(&disc_);
    EXPECT_TRUE(AllNodesFree());
  }

  void Configure(const std::function<void(KFace_engineConfig&)>& change) {
    KFace_engineConfig c = KFace_DefaultEngineConfig();
    change(c);
    ASSERT_TRUE(detector_->SetConfig(c));
  }

  bool Full(Photo& p, Faces& out) {
    out.Reset();
    GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
    return detector_->DetectFull(&image, &image, &out.array);
  }

  // Each target matched by exactly one face within `tolerance` pixels plus
  // `relative` of its size (place and size) and with the roll of its label.
  void ExpectTargets(const Photo& p, const Faces& faces, const std::vector<Target>& targets, double pixels,
                     const char* what, double relative = 0.1, bool positionIndex = true) {
    std::string got;
    for (uint32_t i = 0; i < faces.size(); ++i)
      got += " (" + std::to_string(faces[i].x * p.width) + ", " + std::to_string(faces[i].y * p.height) + ", " +
             std::to_string(faces[i].width * p.width) + ")";
    ASSERT_EQ(faces.size(), targets.size()) << what << got;
    SCOPED_TRACE(got);
    std::vector<bool> used(faces.size(), false);
    for (const Target& t : targets) {
      const double tolerance = pixels + relative * t.size;
      int found = -1;
      for (uint32_t i = 0; i < faces.size(); ++i) {
        const KFace_areaInfo& f = faces[i];
        const double cx = (f.x + f.width / 2) * p.width, cy = (f.y + f.height / 2) * p.height;
        if (!used[i] && std::fabs(cx - (t.x + t.size / 2.0)) <= tolerance &&
            std::fabs(cy - (t.y + t.size / 2.0)) <= tolerance)
          found = static_cast<int>(i);
      }
      ASSERT_GE(found, 0) << what << ": target at " << t.x << ", " << t.y;
      used[found] = true;
      const KFace_areaInfo& f = faces[found];
      EXPECT_NEAR(f.x * p.width, t.x, tolerance) << what;
      EXPECT_NEAR(f.y * p.height, t.y, tolerance) << what;
      EXPECT_NEAR(f.width * p.width, t.size, tolerance) << what;
      EXPECT_NEAR(f.height * p.height, t.size, tolerance) << what;
      if (t.shape == Shape::kBar) {
        EXPECT_NEAR(f.roll, RollOf(t.roll), 1e-4) << what;
      }
    }
    for (uint32_t i = 0; i < faces.size(); ++i) {
      if (positionIndex) {
        EXPECT_EQ(faces[i].index, i) << what;
      }
      if (i > 0) {
        EXPECT_GE(faces[i - 1].width * faces[i - 1].height, faces[i].width * faces[i].height) << what;
      }
    }
  }

  ClassifierTree bar_{}, disc_{};
  std::unique_ptr<ScopedModelOverride> four_, seven_;
  std::unique_ptr<FaceDetector> detector_;
};

const std::vector<Target> kBars = {
    {Shape::kBar, 20, 30, 20, 0}, {Shape::kBar, 70, 20, 34, -20}, {Shape::kBar, 100, 70, 48, 20},
    {Shape::kBar, 40, 80, 28, 20}};

TEST_F(FaceDetectorRoads, FullFindsEveryTargetOnEachPhoto) {
  for (const char* name : {"coffee", "brick", "rocket"}) {
    Photo p = LoadPhoto(name);
    Faces none;
    ASSERT_TRUE(Full(p, none));
    EXPECT_EQ(none.size(), 0u) << name << " holds no target";
    for (const Target& t : kBars) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
    Faces faces;
    ASSERT_TRUE(Full(p, faces));
    ExpectTargets(p, faces, kBars, 1.5, name);
  }
}

// Merge modes 0 and 1 keep the scan grid's boxes; mode 2 refines each face at step 1
// and lands within a pixel of the planted box (targets on pyramid levels).
TEST_F(FaceDetectorRoads, FullMergeModes) {
  const std::vector<Target> onLevels = {
      {Shape::kBar, 10, 10, 20, 0}, {Shape::kBar, 50, 14, 40, -20}, {Shape::kBar, 120, 70, 28, 20},
      {Shape::kBar, 30, 80, 24, 0}};
  Photo p = LoadPhoto("rocket");
  for (const Target& t : onLevels) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  for (uint32_t mode : {0u, 1u, 2u}) {
    Configure([&](KFace_engineConfig& c) { c.mergeMode = mode; });
    Faces faces;
    ASSERT_TRUE(Full(p, faces));
    const std::string what = "merge mode " + std::to_string(mode);
    if (mode == 2) {
      ExpectTargets(p, faces, onLevels, 1.0, what.c_str(), 0.0);
    } else {
      ExpectTargets(p, faces, onLevels, 2.0, what.c_str());
    }
  }
}

// With a margin the pyramid runs on zero-bordered levels: a target cut by the left
// edge comes back with x < 0 and its full width, which the plain pyramid misses.
TEST_F(FaceDetectorRoads, FullBorderedFindsTargetsCutByTheEdge) {
  Photo p = LoadPhoto("coffee");
  const std::vector<Target> cut = {{Shape::kBar, -3, 40, 24, 0}, {Shape::kBar, 140, 90, 30, 0}};
  for (const Target& t : cut) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  Faces plain;
  ASSERT_TRUE(Full(p, plain));
  ExpectTargets(p, plain, {cut[1]}, 1.5, "no margin");
  for (uint32_t mode : {0u, 2u}) {
    Configure([&](KFace_engineConfig& c) {
      c.border = 8;
      c.mergeMode = mode;
    });
    Faces bordered;
    ASSERT_TRUE(Full(p, bordered));
    ExpectTargets(p, bordered, cut, 1.5, mode == 0 ? "margin 8, mode 0" : "margin 8, mode 2");
    for (uint32_t i = 0; i < bordered.size(); ++i) {
      if (bordered[i].x * p.width < 50) {
        EXPECT_LT(bordered[i].x, 0.0f);
      }
    }
  }
  // A target cut by each of the four edges.
  Photo q = LoadPhoto("brick");
  const std::vector<Target> edges = {{Shape::kBar, 60, -3, 24, 0}, {Shape::kBar, 139, 60, 24, 0},
                                     {Shape::kBar, 40, 139, 24, 0}, {Shape::kBar, -3, 90, 24, 0}};
  for (const Target& t : edges) Plant(q, t.shape, t.x, t.y, t.size, t.roll);
  Configure([&](KFace_engineConfig& c) { c.border = 6; });
  Faces faces;
  ASSERT_TRUE(Full(q, faces));
  ExpectTargets(q, faces, edges, 1.5, "four edges");
}

// Layers switch dictionaries at 0.5: bars (dictionary 4) are found only above that
// scale, discs (dictionary 7) only below; dictionary 7 stays loaded.
TEST_F(FaceDetectorRoads, FullLayersSwitchDictionaries) {
  Photo p = LoadPhoto("coffee");
  const Target smallBar{Shape::kBar, 10, 10, 24, 0}, largeBar{Shape::kBar, 120, 10, 64, 0};
  const Target smallDisc{Shape::kDisc, 50, 10, 24, 0}, largeDisc{Shape::kDisc, 30, 50, 64, 0};
  for (const Target& t : {smallBar, largeBar, smallDisc, largeDisc}) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  const KFace_engineConfigLayer layers[2] = {{1.0f, 0, 2, 2, 4}, {0.5f, 0, 4, 4, 7}};
  ASSERT_TRUE(detector_->SetLayers(layers, 2));
  Faces faces;
  ASSERT_TRUE(Full(p, faces));
  ExpectTargets(p, faces, {smallBar, largeDisc}, 1.5, "layers");
  EXPECT_EQ(detector_->dictionaryMode, 7u);
  EXPECT_EQ(detector_->scanner.tree, &disc_);
  EXPECT_EQ(detector_->scanner.stepX, 4);
  // Without layers both bars.
  ASSERT_TRUE(detector_->SetConfig(KFace_DefaultEngineConfig()));
  ASSERT_TRUE(Full(p, faces));
  ExpectTargets(p, faces, {largeBar, smallBar}, 1.5, "no layers");
}

// A face limit walks the levels from the largest faces and stops at the first level
// that reaches it; with and without a margin.
TEST_F(FaceDetectorRoads, FullLimitedStopsAtTheLargest) {
  Photo p = LoadPhoto("rocket");
  for (const Target& t : kBars) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  for (uint32_t border : {0u, 5u}) {
    Configure([&](KFace_engineConfig& c) {
      c.maxFaces = 1;
      c.border = border;
    });
    Faces faces;
    ASSERT_TRUE(Full(p, faces));
    ExpectTargets(p, faces, {kBars[2]}, 1.5, border ? "limit 1, margin" : "limit 1");
    Configure([&](KFace_engineConfig& c) {
      c.maxFaces = 2;
      c.border = border;
    });
    ASSERT_TRUE(Full(p, faces));
    ExpectTargets(p, faces, {kBars[2], kBars[1]}, 1.5, "limit 2");
    Configure([&](KFace_engineConfig& c) {
      c.maxFaces = 10;
      c.border = border;
    });
    ASSERT_TRUE(Full(p, faces));
    ExpectTargets(p, faces, kBars, 1.5, "limit 10");
  }
}

// With word 13 and steps 4 and 4, successive detections scan from (0, 0), (2, 2),
// (2, 0), (0, 2): a window accepted only where it starts on a lone bright pixel shows
// the grid origin.
TEST_F(FaceDetectorRoads, FullStartOffsetsCycle) {
  TreeBuilder b(detector_test::kSide, true, detector_test::kScoreScale, -detector_test::kScoreScale / 2);
  std::vector<LutNode> spot = {scan_test::Test(scan_test::Packed(0, 0, 0, 20), scan_test::Packed(1, 0, 0, 20), 100, 5),
                               scan_test::Test(scan_test::Packed(0, 0, 0, 20), scan_test::Packed(0, 1, 0, 20), 100, 5)};
  scan_test::RequireAll(spot, 5);
  b.Add(-1, 1, 8, spot);
  ClassifierTree tree;
  ASSERT_TRUE(b.Build(&tree));
  {
    ScopedModelOverride two("FaceDictionaryMode2", &tree);
    FaceDetector d(nullptr, nullptr);
    ASSERT_TRUE(d.Initialize());
    KFace_engineConfig c = KFace_DefaultEngineConfig();
    c.stepX = c.stepY = 4;
    c.rotateStart = 1;
    c.mergeMode = 0;
    c.dictionaryMode = 2;
    ASSERT_TRUE(d.SetConfig(c));
    Photo p;
    p.width = 48;
    p.height = 48;
    p.pixels.assign(48 * 48, 0);
    const int spots[4][2] = {{8, 8}, {14, 18}, {22, 12}, {4, 26}};  // origins (0,0) (2,2) (2,0) (0,2)
    for (const auto& s : spots) p.at(s[0], s[1]) = 255;
    for (int round = 0; round < 8; ++round) {
      GrayImageBuffer image(p.pixels.data(), 48, 48, 48);
      Faces faces;
      ASSERT_TRUE(d.DetectFull(&image, &image, &faces.array));
      int atScaleOne = 0;
      for (uint32_t i = 0; i < faces.size(); ++i) {
        if (std::lround(faces[i].width * 48) != 20) continue;
        ++atScaleOne;
        EXPECT_EQ(std::lround(faces[i].x * 48), spots[round % 4][0]) << round;
        EXPECT_EQ(std::lround(faces[i].y * 48), spots[round % 4][1]) << round;
      }
      EXPECT_EQ(atScaleOne, 1) << round;
      EXPECT_EQ(d.startControl.counter, static_cast<uint32_t>(round + 1));
    }
  }
  DestroyClassifierTree(&tree);
}

TEST_F(FaceDetectorRoads, FullEdgeCases) {
  Faces faces;
  GrayImageBuffer tiny(19, 40);
  std::memset(tiny.Data(), 0, 19 * 40);
  EXPECT_TRUE(detector_->DetectFull(&tiny, &tiny, &faces.array));
  EXPECT_EQ(faces.size(), 0u);
  EXPECT_FALSE(detector_->DetectFull(nullptr, &tiny, &faces.array));
  EXPECT_FALSE(detector_->DetectFull(&tiny, &tiny, nullptr));
  // Without bit 0 the parts status stays 0 and the pose keeps the label's angles even
  // with bit 29; no post-step runs on a record.
  Photo p = LoadPhoto("coffee");
  for (const Target& t : kBars) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  Configure([&](KFace_engineConfig& c) { c.extraMode = KFACE_EXTRA_POSE_FROM_PARTS | KFACE_EXTRA_BLUR; });
  ASSERT_TRUE(Full(p, faces));
  ExpectTargets(p, faces, kBars, 1.5, "bit 29 without bit 0");
  for (uint32_t i = 0; i < faces.size(); ++i) {
    EXPECT_EQ(faces[i].parts.status, 0);
    EXPECT_EQ(faces[i].ageMin, 0);
    EXPECT_EQ(faces[i].ageMax, 0xFF);
    EXPECT_EQ(faces[i].attributes[0], -1.0);
    EXPECT_FLOAT_EQ(faces[i].score, faces[i].score);
    EXPECT_GT(faces[i].score, 0.0f);
  }
  // The area array cannot be had: failure, and no node is kept.
  bool failedOnce = false;
  for (long n = 0; n < 400 && !failedOnce; ++n) {
    faces.Reset();
    GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
    platform::ScopedAllocationFailure fail(n);
    const bool ok = detector_->DetectFull(&image, &image, &faces.array);
    if (!ok) {
      failedOnce = true;
      EXPECT_EQ(faces.size(), 0u);
    }
    EXPECT_TRUE(AllNodesFree()) << n;
  }
  EXPECT_TRUE(failedOnce);
}

KFace_areaInfo Given(const Photo& p, double x, double y, double size, uint32_t index) {
  KFace_areaInfo a;
  std::memset(&a, 0, sizeof(a));
  a.x = static_cast<float>(x / p.width);
  a.y = static_cast<float>(y / p.height);
  a.width = static_cast<float>(size / p.width);
  a.height = static_cast<float>(size / p.height);
  a.index = index;
  return a;
}

class FaceDetectorGiven : public FaceDetectorRoads {
 protected:
  // Runs the referred road (or the local one) on p for the given faces.
  bool Confirm(bool referred, Photo& p, std::vector<KFace_areaInfo> given, Faces& out) {
    out.Reset();
    KFace_faceAreaArray array{static_cast<uint32_t>(given.size()), given.empty() ? nullptr : given.data()};
    if (referred) return detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width, array, &out.array);
    GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
    return detector_->DetectLocal(&image, &image, array, &out.array);
  }
};

// Given faces near targets come back refined, with their own index; one with
// nothing near is dropped.
TEST_F(FaceDetectorGiven, ConfirmsNearTargetsAndDropsTheRest) {
  Photo p = LoadPhoto("coffee");
  const std::vector<Target> targets = {{Shape::kBar, 20, 30, 24, 0}, {Shape::kBar, 100, 60, 34, -20}};
  for (const Target& t : targets) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  const std::vector<KFace_areaInfo> given = {Given(p, 150, 10, 24, 11), Given(p, 22, 28, 26, 7),
                                             Given(p, 97, 63, 30, 9)};
  for (bool referred : {true, false}) {
    const char* what = referred ? "referred" : "local";
    Faces faces;
    ASSERT_TRUE(Confirm(referred, p, given, faces)) << what;
    ExpectTargets(p, faces, {targets[1], targets[0]}, 1.5, what, 0.1, false);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].index, 9u) << what;  // the larger one first
    EXPECT_EQ(faces[1].index, 7u) << what;
    EXPECT_NEAR(faces[0].roll, RollOf(-20), 1e-4);
    // The same face given twice: both confirm it, one record stays, and of the two
    // equal matches the first given face lends its index.
    for (const auto& order : {std::make_pair(7u, 9u), std::make_pair(9u, 7u)}) {
      ASSERT_TRUE(Confirm(referred, p, {Given(p, 22, 28, 26, order.first), Given(p, 22, 28, 26, order.second)}, faces));
      ASSERT_EQ(faces.size(), 1u) << what;
      EXPECT_EQ(faces[0].index, order.first) << what;
    }
    // The neighbourhood is searched from one scale step (0.841) above the given size
    // down to two below it: a box from about 0.7 to 1.4 times the face confirms it
    // (the detector's own tolerance widens the steps), one well beyond does not; the
    // same with the zero-padded neighbourhood (margin set).
    const struct {
      double boxToFace;
      bool confirmed;
    } sizes[] = {{0.6, false}, {0.75, true}, {0.841, true}, {1 / 0.841, true}, {1.3, true}, {1.6, false}};
    for (uint32_t border : {0u, 8u}) {
      Configure([&](KFace_engineConfig& config) { config.border = border; });
      for (const auto& s : sizes) {
        const double size = 24 * s.boxToFace;
        ASSERT_TRUE(Confirm(referred, p, {Given(p, 32 - size / 2, 42 - size / 2, size, 5)}, faces));
        if (s.confirmed) {
          ExpectTargets(p, faces, {targets[0]}, 1.5, what, 0.1, false);
        } else {
          EXPECT_EQ(faces.size(), 0u) << what << " " << s.boxToFace << " margin " << border;
        }
      }
    }
    Configure([](KFace_engineConfig&) {});
    // A given box shifted from the face by half its size (and a quarter down) still
    // has the face in its neighbourhood and overlaps it enough to be confirmed; by
    // 0.6 of its size it no longer overlaps enough.
    for (const auto& shift : {std::make_pair(0.35, true), std::make_pair(0.5, true), std::make_pair(0.6, false)}) {
      ASSERT_TRUE(Confirm(referred, p, {Given(p, 20 + shift.first * 24, 30 + shift.first * 12, 24, 5)}, faces));
      EXPECT_EQ(faces.size(), shift.second ? 1u : 0u) << what << " shifted by " << shift.first;
    }
    // Nothing near any given face: success with no record.
    ASSERT_TRUE(Confirm(referred, p, {Given(p, 150, 10, 24, 1), Given(p, 60, 100, 20, 2)}, faces)) << what;
    EXPECT_EQ(faces.size(), 0u);
    EXPECT_EQ(faces.array.areas, nullptr);
    ASSERT_TRUE(Confirm(referred, p, {}, faces));
    EXPECT_EQ(faces.size(), 0u);
  }
}

// A target cut by the left edge: the clamped neighbourhood cannot hold its window,
// the zero-padded one (margin set) finds it again with x < 0.
TEST_F(FaceDetectorGiven, MarginFindsTargetsCutByTheEdge) {
  Photo p = LoadPhoto("brick");
  const Target cut{Shape::kBar, -3, 60, 24, 0};
  Plant(p, cut.shape, cut.x, cut.y, cut.size, cut.roll);
  for (bool referred : {true, false}) {
    const char* what = referred ? "referred" : "local";
    Faces faces;
    ASSERT_TRUE(Confirm(referred, p, {Given(p, -3, 60, 24, 4)}, faces));
    EXPECT_EQ(faces.size(), 0u) << what << ", clamped";
    Configure([](KFace_engineConfig& c) { c.border = 8; });
    ASSERT_TRUE(Confirm(referred, p, {Given(p, -3, 60, 24, 4)}, faces));
    ExpectTargets(p, faces, {cut}, 1.5, what, 0.1, false);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_LT(faces[0].x, 0.0f) << what;
    EXPECT_EQ(faces[0].index, 4u) << what;
    Configure([](KFace_engineConfig&) {});
  }
}

TEST_F(FaceDetectorGiven, RefusesBadInputAndSurvivesOddBoxes) {
  Photo p = LoadPhoto("rocket");
  Plant(p, Shape::kBar, 40, 40, 24, 0);
  Faces faces;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  KFace_areaInfo ok = Given(p, 40, 40, 24, 3);
  KFace_faceAreaArray one{1, &ok};
  // Strides shorter than a row, of either sign, are refused.
  EXPECT_FALSE(detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width - 1, one, &faces.array));
  EXPECT_FALSE(detector_->DetectReferred(p.pixels.data() + (p.height - 1) * p.width, p.width, p.height, -(p.width - 1),
                                         one, &faces.array));
  EXPECT_FALSE(detector_->DetectReferred(nullptr, p.width, p.height, p.width, one, &faces.array));
  // A negative stride of a full row reads the rows bottom up.
  std::vector<uint8_t> flipped(p.pixels.size());
  for (int y = 0; y < p.height; ++y)
    std::memcpy(&flipped[static_cast<size_t>(p.height - 1 - y) * p.width], &p.pixels[static_cast<size_t>(y) * p.width],
                p.width);
  ASSERT_TRUE(detector_->DetectReferred(flipped.data() + static_cast<size_t>(p.height - 1) * p.width, p.width, p.height,
                                        -p.width, one, &faces.array));
  ExpectTargets(p, faces, {{Shape::kBar, 40, 40, 24, 0}}, 1.5, "negative stride", 0.1, false);
  EXPECT_EQ(faces[0].index, 3u);
  faces.Reset();
  // Non-finite given values and a count without records are refused before any scan.
  for (int field = 0; field < 7; ++field) {
    KFace_areaInfo bad = ok;
    float* values[7] = {&bad.x, &bad.y, &bad.width, &bad.height, &bad.roll, &bad.pitch, &bad.yaw};
    *values[field] = field % 2 ? nan : std::numeric_limits<float>::infinity();
    KFace_faceAreaArray badArray{1, &bad};
    EXPECT_FALSE(detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width, badArray, &faces.array));
    GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
    EXPECT_FALSE(detector_->DetectLocal(&image, &image, badArray, &faces.array)) << field;
  }
  KFace_faceAreaArray missing{2, nullptr};
  EXPECT_FALSE(detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width, missing, &faces.array));
  GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
  EXPECT_FALSE(detector_->DetectLocal(&image, &image, missing, &faces.array));
  EXPECT_FALSE(detector_->DetectLocal(nullptr, &image, one, &faces.array));
  EXPECT_FALSE(detector_->DetectLocal(&image, nullptr, one, &faces.array));
  // Empty, negative, far-away and huge boxes find nothing, with and without margin.
  const float odd[][4] = {{0.2f, 0.2f, 0.0f, 0.1f},   {0.2f, 0.2f, -0.1f, 0.1f}, {5.0f, 5.0f, 0.1f, 0.1f},
                          {-3.0f, 0.2f, 0.1f, 0.1f},  {1e9f, 1e9f, 1e9f, 1e9f},  {-1e9f, -1e9f, 2e9f, 2e9f},
                          {-2e38f, 0.0f, 3e38f, 1.0f}, {0.3f, 0.3f, 1e-30f, 1e-30f}};
  for (uint32_t border : {0u, 8u}) {
    Configure([&](KFace_engineConfig& c) { c.border = border; });
    for (const auto& box : odd) {
      KFace_areaInfo a = ok;
      a.x = box[0];
      a.y = box[1];
      a.width = box[2];
      a.height = box[3];
      KFace_faceAreaArray arr{1, &a};
      ASSERT_TRUE(detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width, arr, &faces.array));
      EXPECT_EQ(faces.size(), 0u) << box[0] << " " << box[2];
      ASSERT_TRUE(detector_->DetectLocal(&image, &image, arr, &faces.array));
      EXPECT_EQ(faces.size(), 0u) << box[0] << " " << box[2];
    }
  }
}

// The pixel rectangle of a box near the int range saturates instead of wrapping.
TEST(FaceDetectorPixels, N2PSaturatesHugeBoxes) {
  std::vector<uint8_t> pixels(100 * 50);
  GrayImageView view(pixels.data(), 100, 50, 0);
  int x, y, w, h;
  view.N2P(-2.1e7f, -4.2e7f, 4.2e7f, 8.4e7f, &x, &y, &w, &h);
  EXPECT_EQ(x, -2100000000 + 0);
  EXPECT_EQ(w, INT32_MAX);
  EXPECT_EQ(h, INT32_MAX);
  view.N2P(2.1e7f, 4.2e7f, -4.2e7f, -8.4e7f, &x, &y, &w, &h);
  EXPECT_EQ(w, INT32_MIN);
  view.N2P(0.1f, 0.2f, 0.5f, 0.5f, &x, &y, &w, &h);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 10);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 25);
}

// A detector whose mode-4 dictionary is a 20 x 20 tree that accepts every window.
class AcceptAllDetector : public ::testing::Test {
 protected:
  void SetUp() override {
    TreeBuilder b(20, false, 100, 0);
    ASSERT_GE(b.Add(-1, 1, 1, std::vector<StepNode>{}, 0, false, 100), 0);
    ASSERT_TRUE(b.Build(&tree_));
    built_ = true;
    four_ = std::make_unique<ScopedModelOverride>("FaceDictionaryMode4", &tree_);
    detector_ = std::make_unique<FaceDetector>(nullptr, nullptr);
    ASSERT_TRUE(detector_->Initialize());
  }
  void TearDown() override {
    detector_.reset();
    four_.reset();
    if (built_) DestroyClassifierTree(&tree_);
  }

  ClassifierTree tree_{};
  bool built_ = false;
  std::unique_ptr<ScopedModelOverride> four_;
  std::unique_ptr<FaceDetector> detector_;
};

// The bordered refinement around a 20-pixel candidate at (80, 48) of 200 x 160, with
// a dictionary that accepts every 20 x 20 window: the region is the candidate grown
// 2.3781211 times about its centre (pixels 66 ... 113 by 34 ... 81, 48 x 48), scanned
// from scale 1.0 (s0 = 1 / 0.841 is above 1) down to the limit s0 x 0.841^2 x 0.999:
// the levels 1.0 and 0.841 (48 and 40 pixels wide), every window with steps of 1.
TEST_F(AcceptAllDetector, RefineBorderedRegionAndScales) {
  FaceDetector& d = *detector_;
  std::vector<uint8_t> pixels(200 * 160, 90);
  const FaceCandidate c{0.4f, 0.3f, 0.1f, 0.125f, {0, 0, 0}, 100, 1, 100, 1};
  FaceCandidateList out;
  d.RefineBordered(pixels.data(), 200, 160, 200, c, out);
  EXPECT_EQ(out.Count(), 29 * 29 + 21 * 21);
  ASSERT_FALSE(out.Empty());
  FaceCandidate e = c;
  ScaleAboutCentre(e, 2.3781211f);
  const FaceCandidate& first = FaceCandidateList::At(out.Begin());
  EXPECT_FLOAT_EQ(first.x, e.x);
  EXPECT_FLOAT_EQ(first.y, e.y);
  EXPECT_FLOAT_EQ(first.width, e.width * 20 / 48);
  EXPECT_FLOAT_EQ(first.height, e.height * 20 / 48);
  EXPECT_EQ(d.scanner.stepX, 2);  // restored
  out.Clear();
}

// With a tree that accepts every window: an area exactly as wide or as high as the
// window at its level is not scanned, one pixel more is; a bordered level maps y by
// the picture's height; the largest-first walk takes a level exactly the window's width.
TEST_F(AcceptAllDetector, LevelBoundsWithAnAcceptAllTree) {
  FaceDetector& d = *detector_;
  std::vector<uint8_t> pixels(160 * 160, 90);
  const struct {
    float area[4];
    int32_t windows;
  } rows[] = {
      {{0.25f, 0.375f, 0.0f, 1.0f}, 0},    // 20 pixels wide
      {{0.25f, 0.38125f, 0.0f, 1.0f}, 71},  // 21 wide: one column of 71 windows
      {{0.0f, 1.0f, 0.25f, 0.375f}, 0},    // 20 high
      {{0.0f, 1.0f, 0.25f, 0.38125f}, 71},  // 21 high: one row of 71 windows
  };
  for (const auto& row : rows) {
    KFace_areaArray areas{1, const_cast<float*>(row.area)};
    FaceCandidateList out;
    d.ScanPyramidAreas(pixels.data(), 160, 160, 160, 1.0f, 0.841f, 0.9f, areas, out);
    EXPECT_EQ(out.Count(), row.windows) << row.area[1] << " " << row.area[3];
    out.Clear();
  }
  // Margin 4 around 40 x 30: the first window starts 4 pixels above and left of the picture.
  FaceCandidateList bordered;
  d.ScanPyramidBordered(pixels.data(), 40, 30, 40, 1.0f, 0.841f, 0.9f, 4, bordered);
  EXPECT_EQ(bordered.Count(), 15 * 10);
  ASSERT_FALSE(bordered.Empty());
  const FaceCandidate& first = FaceCandidateList::At(bordered.Begin());
  EXPECT_FLOAT_EQ(first.x, -4.0f / 40);
  EXPECT_FLOAT_EQ(first.y, -4.0f / 30);
  EXPECT_FLOAT_EQ(first.width, 20.0f / 40);
  EXPECT_FLOAT_EQ(first.height, 20.0f / 30);
  bordered.Clear();
  KFace_engineConfig c = KFace_DefaultEngineConfig();
  c.maxFaces = 1;
  c.scoreOffset = -0.5f;  // threshold 0: every window passes its leaf threshold
  ASSERT_TRUE(d.SetConfig(c));
  for (int32_t width : {19, 20}) {
    FaceCandidateList limited;
    d.ScanLimited(pixels.data(), width, 30, 160, 1.0f, 0.841f, 0.0f, limited);
    ASSERT_EQ(limited.Count(), width == 20 ? 1 : 0) << width;
    if (width == 20) EXPECT_FLOAT_EQ(FaceCandidateList::At(limited.Begin()).width, 1.0f);
    limited.Clear();
  }
}

class FaceDetectorSpatial : public FaceDetectorRoads {
 protected:
  bool Spatial(Photo& p, std::vector<float> areas, Faces& out) {
    out.Reset();
    KFace_areaArray array{static_cast<uint32_t>(areas.size() / 4), areas.empty() ? nullptr : areas.data()};
    GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
    return detector_->DetectSpatial(&image, &image, array, &out.array);
  }
};

// A and B are found only at level 0 (20 pixels), C only at level 4 (40 pixels).
const Target kA{Shape::kBar, 10, 10, 20, 0}, kB{Shape::kBar, 150, 100, 20, 0}, kC{Shape::kBar, 70, 50, 40, 0};

TEST_F(FaceDetectorSpatial, AreasRestrictTheirLevels) {
  Photo p = LoadPhoto("coffee");
  for (const Target& t : {kA, kB, kC}) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  struct Row {
    const char* what;
    std::vector<float> areas;
    std::vector<Target> expect;
  } rows[] = {
      {"no areas: every level whole", {}, {kC, kA, kB}},
      {"level 0 around A", {0.0f, 0.4f, 0.0f, 0.4f}, {kC, kA}},
      {"level 0 too narrow for the window", {0.0f, 0.05f, 0.0f, 0.5f}, {kC}},
      {"level 0 too low for the window", {0.0f, 1.0f, 0.6f, 0.7f}, {kC}},
      {"left above right adds nothing", {0.9f, 0.1f, 0.0f, 1.0f}, {kC}},
      {"huge finite area is the whole level", {-1e30f, 1e30f, -1e30f, 1e30f}, {kC, kA, kB}},
      {"level 4 away from C", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0.6f, 1.0f, 0.0f, 1.0f}, {kA, kB}},
      {"level 4 around C", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0.3f, 0.7f, 0.3f, 0.9f}, {kC, kA, kB}},
  };
  for (uint32_t mode : {0u, 1u, 2u}) {
    Configure([&](KFace_engineConfig& c) { c.mergeMode = mode; });
    for (const Row& row : rows) {
      Faces faces;
      ASSERT_TRUE(Spatial(p, row.areas, faces)) << row.what;
      ExpectTargets(p, faces, row.expect, 2.0, (std::string(row.what) + ", mode " + std::to_string(mode)).c_str());
    }
  }
  // Without areas the spatial road finds what the full one finds.
  Faces full, spatial;
  ASSERT_TRUE(Full(p, full));
  ASSERT_TRUE(Spatial(p, {}, spatial));
  ASSERT_EQ(full.size(), spatial.size());
  for (uint32_t i = 0; i < full.size(); ++i) EXPECT_EQ(std::memcmp(&full[i], &spatial[i], sizeof(KFace_areaInfo)), 0);
}

TEST_F(FaceDetectorSpatial, FaceLimitWalksLargestFirst) {
  Photo p = LoadPhoto("brick");
  const Target a{Shape::kBar, 10, 10, 20, 0}, b{Shape::kBar, 120, 100, 20, 0}, c{Shape::kBar, 60, 50, 40, 20};
  for (const Target& t : {a, b, c}) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  Configure([](KFace_engineConfig& k) { k.maxFaces = 1; });
  Faces faces;
  ASSERT_TRUE(Spatial(p, {}, faces));
  ExpectTargets(p, faces, {c}, 2.0, "limit 1");
  // With C's level restricted away, the walk goes on to level 0 and stops there.
  std::vector<float> areas(20, 0.0f);
  for (int level = 0; level < 5; ++level) {
    areas[4 * level + 1] = 1.0f;
    areas[4 * level + 3] = 1.0f;
  }
  areas[16] = 0.8f;  // level 4 holds only the right fifth
  ASSERT_TRUE(Spatial(p, areas, faces));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_NEAR(faces[0].width * p.width, 20, 2.5);
  EXPECT_EQ(faces[0].index, 0u);
  Configure([](KFace_engineConfig& k) { k.maxFaces = 5; });
  ASSERT_TRUE(Spatial(p, {}, faces));
  ExpectTargets(p, faces, {c, a, b}, 2.0, "limit 5");
}

TEST_F(FaceDetectorSpatial, RefusalsAndStartOffsets) {
  Photo p = LoadPhoto("rocket");
  Faces faces;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(Spatial(p, {0, 1, nan, 1}, faces));
  EXPECT_FALSE(Spatial(p, {0, 1, 0, 1, 0, std::numeric_limits<float>::infinity(), 0, 1}, faces));
  GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
  KFace_areaArray missing{3, nullptr};
  EXPECT_FALSE(detector_->DetectSpatial(&image, &image, missing, &faces.array));
  KFace_areaArray none{0, nullptr};
  EXPECT_FALSE(detector_->DetectSpatial(nullptr, &image, none, &faces.array));
  EXPECT_FALSE(detector_->DetectSpatial(&image, nullptr, none, &faces.array));
  Configure([](KFace_engineConfig& c) {
    c.rotateStart = 1;
    c.stepX = c.stepY = 4;
  });
  for (uint32_t round = 1; round <= 3; ++round) {
    EXPECT_TRUE(detector_->DetectSpatial(&image, &image, none, &faces.array));
    EXPECT_EQ(detector_->startControl.counter, round);
  }
}

// Every road leaves the store as it found it, whichever allocation fails.
TEST_F(FaceDetectorRoads, NodesReturnUnderAllocationFailure) {
  Photo p = LoadPhoto("coffee");
  for (const Target& t : kBars) Plant(p, t.shape, t.x, t.y, t.size, t.roll);
  std::vector<KFace_areaInfo> given = {Given(p, 22, 28, 20, 1), Given(p, 72, 22, 34, 2), Given(p, 150, 5, 20, 3)};
  const KFace_faceAreaArray givenArray{3, given.data()};
  std::vector<float> areas = {0, 0.5f, 0, 0.5f, 0.2f, 1, 0, 1};
  const KFace_areaArray areaArray{2, areas.data()};
  for (uint32_t variant = 0; variant < 4; ++variant) {
    Configure([&](KFace_engineConfig& c) {
      c.border = variant & 1 ? 6 : 0;
      c.maxFaces = variant & 2 ? 2 : 0;
      c.mergeMode = variant == 3 ? 1 : 2;
    });
    for (int road = 0; road < 4; ++road) {
      long allocations = 0;
      {
        const long before = platform::AllocationsSoFar();
        GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
        Faces faces;
        switch (road) {
          case 0: detector_->DetectFull(&image, &image, &faces.array); break;
          case 1: detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width, givenArray, &faces.array); break;
          case 2: detector_->DetectLocal(&image, &image, givenArray, &faces.array); break;
          default: detector_->DetectSpatial(&image, &image, areaArray, &faces.array); break;
        }
        allocations = platform::AllocationsSoFar() - before;
      }
      for (long n = 0; n <= allocations; ++n) {
        GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
        Faces faces;
        {
          platform::ScopedAllocationFailure fail(n);
          switch (road) {
            case 0: detector_->DetectFull(&image, &image, &faces.array); break;
            case 1: detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width, givenArray, &faces.array); break;
            case 2: detector_->DetectLocal(&image, &image, givenArray, &faces.array); break;
            default: detector_->DetectSpatial(&image, &image, areaArray, &faces.array); break;
          }
        }
        ASSERT_TRUE(AllNodesFree()) << "road " << road << " variant " << variant << " failing allocation " << n;
      }
    }
  }
}

}  // namespace
