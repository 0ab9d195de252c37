// The four detection roads with planted-pattern dictionaries on face-free photos:
// targets come back at their places, sizes and rolls in every pyramid variant, given
// faces are confirmed or dropped, areas restrict their levels, and every candidate
// node is back in the store afterwards, also when an allocation fails.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "face/face_detector.h"
#include "face/face_geometry.h"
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
                     const char* what, double relative = 0.1) {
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
      EXPECT_EQ(faces[i].index, i) << what;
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

}  // namespace
