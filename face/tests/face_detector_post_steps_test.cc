// The post-steps of configuration word 9 on every road: parts, pose from parts,
// attributes with the age range, and blur, run through the parts locator, attribute
// classifier and blur scorer on a drawn face that a planted dictionary detects, with
// planted part detectors and fixed-answer attribute models standing in for the tables.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "face/face_attribute_classifier.h"
#include "face/face_blur_scorer.h"
#include "face/face_detector.h"
#include "face/face_geometry.h"
#include "face/face_parts_locator.h"
#include "face/face_record_converter.h"
#include "face/model_builder.h"
#include "face/model_catalogue.h"
#include "face/tests/drawn_face.h"
#include "face/tests/drawn_face_model.h"
#include "face/tests/parts_test_models.h"
#include "face/tests/scan_test_models.h"
#include "gtest/gtest.h"

namespace {

using drawn_face::DrawFace;
using drawn_face::DrawnFaceTree;
using drawn_face::kParts;

// A three-view attribute model (views by yaw: below -15, -15 to 15, above 15 degrees)
// whose views all answer `score` (their stage bias), on plain windows of `side`.
class FixedAttributeModel {
 public:
  FixedAttributeModel(int kind, int side, int warp, float score) {
    const float yaw[4] = {-0.785398f, -0.261799f, 0.261799f, 0.785398f};
    for (int v = 0; v < 3; ++v) {
      TreeBuilder b(side, false, 100, 0);
      b.Add(-1, 1, 1, std::vector<StepNode>{}, 0, false, static_cast<int>(std::lround(score * 100)));
      ClassifierTree tree{};
      ok_ = b.Build(&tree) && ok_;
      views_[v] = AttributeViewModel{kind, side, side, warp, yaw[v], yaw[v + 1], -0.436332f, 0.436332f, tree,
                                     ScoreCalibration()};
    }
    model_ = MultiViewModel{3, views_};
  }
  ~FixedAttributeModel() {
    for (AttributeViewModel& v : views_) DestroyClassifierTree(&v.tree);
  }
  const MultiViewModel* Get() const { return &model_; }
  bool ok() const { return ok_; }

 private:
  AttributeViewModel views_[3];
  MultiViewModel model_;
  bool ok_ = true;
};

const char* AttributeModelName(uint32_t flag) {
  for (int i = 0; i < AttributeModelCount(); ++i) {
    const char* name;
    uint32_t f;
    AttributeModelAt(i, &name, &f);
    if (f == flag) return name;
  }
  return "";
}

struct Faces {
  KFace_faceAreaArray array{0, nullptr};
  ~Faces() { delete[] array.areas; }
  void Reset() {
    delete[] array.areas;
    array = KFace_faceAreaArray{0, nullptr};
  }
};

class FaceDetectorPostSteps : public testing::Test {
 protected:
  void SetUp() override {
    // Attribute 0x20 answers 64; the six age classes answer 40, 40, 40, 70, 50, 50,
    // which votes for 30 to 39.
    attributes_.emplace_back(new FixedAttributeModel(20, 24, 1, 64));
    flags_.push_back(0x20);
    const float ages[6] = {40, 40, 40, 70, 50, 50};
    for (int k = 0; k < 6; ++k) {
      attributes_.emplace_back(new FixedAttributeModel(13 + k, 64, 2, ages[k]));
      flags_.push_back(0x20000u << k);
    }
    for (size_t i = 0; i < attributes_.size(); ++i) {
      ASSERT_TRUE(attributes_[i]->ok());
      overrides_.emplace_back(new ScopedModelOverride(AttributeModelName(flags_[i]), attributes_[i]->Get()));
    }
    ASSERT_TRUE(DrawnFaceTree(&tree_));
    dictionary_.reset(new ScopedModelOverride("FaceDictionaryMode4", &tree_));
    ASSERT_TRUE(locator_.SetEnabled(true));
    KFace_ExtraDetectionMode mode = KFACE_EXTRA_PHOTO_ANALYSIS;
    classifier_.SetMode(mode);
    detector_.reset(new FaceDetector(&locator_, &classifier_));
    ASSERT_TRUE(detector_->Initialize());
  }
  void TearDown() override {
    detector_.reset();
    dictionary_.reset();
    DestroyClassifierTree(&tree_);
    overrides_.clear();
    attributes_.clear();
  }
  void Configure(uint32_t extra) {
    KFace_engineConfig c = KFace_DefaultEngineConfig();
    c.stepX = c.stepY = 1;
    c.extraMode = extra;
    ASSERT_TRUE(detector_->SetConfig(c));
  }

  // Runs road 0 (full), 1 (referred), 2 (local) or 3 (spatial).
  bool Road(int road, drawn_face::Picture& p, const KFace_areaInfo& given, Faces& out) {
    out.Reset();
    GrayImageBuffer image(p.pixels.data(), p.width, p.height, p.width);
    KFace_areaInfo copy = given;
    const KFace_faceAreaArray givenArray{1, &copy};
    const KFace_areaArray none{0, nullptr};
    switch (road) {
      case 0: return detector_->DetectFull(&image, &image, &out.array);
      case 1: return detector_->DetectReferred(p.pixels.data(), p.width, p.height, p.width, givenArray, &out.array);
      case 2: return detector_->DetectLocal(&image, &image, givenArray, &out.array);
      default: return detector_->DetectSpatial(&image, &image, none, &out.array);
    }
  }

  std::vector<std::unique_ptr<FixedAttributeModel>> attributes_;
  std::vector<uint32_t> flags_;
  std::vector<std::unique_ptr<ScopedModelOverride>> overrides_;
  ClassifierTree tree_{};
  std::unique_ptr<ScopedModelOverride> dictionary_;
  parts_test::PlantedModel planted_{FourPartsSearchModel};
  ScopedModelOverride parts_{"FourPartsSearchModel", planted_.Get()};
  FacePartsLocator locator_;
  FaceAttributeClassifier classifier_;
  std::unique_ptr<FaceDetector> detector_;
};

const char* const kRoads[4] = {"full", "referred", "local", "spatial"};

TEST_F(FaceDetectorPostSteps, EveryRoadRunsEveryStep) {
  const float bx = 120, by = 80, side = 80;
  drawn_face::Picture p = DrawFace(320, 240, bx, by, side);
  // Softened (two 3 x 3 means) so that the blur score lies below its ceiling of 100.
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<uint8_t> src = p.pixels;
    for (int y = 1; y < 239; ++y)
      for (int x = 1; x < 319; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += src[(y + dy) * 320 + x + dx];
        p.pixels[y * 320 + x] = static_cast<uint8_t>(sum / 9);
      }
  }
  KFace_areaInfo given;
  FaceRecordConverter::ClearArea(given);
  given.x = (bx + 3) / 320;
  given.y = (by - 2) / 240;
  given.width = 76.0f / 320;
  given.height = 76.0f / 240;
  // The photo analysis's word has no bit 29: its poses stay those of the dictionary
  // labels. With bit 29 added they come from the parts.
  const uint32_t words[2] = {KFACE_EXTRA_PHOTO_ANALYSIS | KFACE_EXTRA_POSE_FROM_PARTS, KFACE_EXTRA_PHOTO_ANALYSIS};
  for (int run = 0; run < 8; ++run) {
    const int road = run % 4;
    const uint32_t extra = words[run / 4];
    Configure(extra);
    const bool pose = (extra & KFACE_EXTRA_POSE_FROM_PARTS) != 0;
    Faces faces;
    ASSERT_TRUE(Road(road, p, given, faces)) << kRoads[road];
    ASSERT_EQ(faces.array.count, 1u) << kRoads[road];
    const KFace_areaInfo& f = faces.array.areas[0];
    EXPECT_NEAR(f.x * 320, bx, 4) << kRoads[road];
    EXPECT_NEAR(f.y * 240, by, 4) << kRoads[road];
    EXPECT_NEAR(f.width * 320, side, 6) << kRoads[road];
    ASSERT_EQ(f.parts.status, KFACE_PARTS_ALL) << kRoads[road];
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(f.x * 320 + f.parts.points[i][0] * f.width * 320, bx + kParts[i][0] * side, 2.0) << kRoads[road];
      EXPECT_NEAR(f.y * 240 + f.parts.points[i][1] * f.height * 240, by + kParts[i][1] * side, 2.0) << kRoads[road];
    }
    // The pose comes from the four points: pitch, then yaw and roll negated.
    float xs[4], ys[4], pitch, yaw, roll, scale;
    for (int i = 0; i < 4; ++i) {
      xs[i] = f.parts.points[i][0];
      ys[i] = f.parts.points[i][1];
    }
    EstimatePoseFromParts(xs, ys, &pitch, &yaw, &roll, &scale);
    if (pose) {
      EXPECT_EQ(f.pitch, pitch) << kRoads[road];
      EXPECT_EQ(f.yaw, -yaw) << kRoads[road];
      EXPECT_EQ(f.roll, -roll) << kRoads[road];
      EXPECT_NE(f.yaw, 0.0f) << kRoads[road];
    } else {
      EXPECT_EQ(f.pitch, 0.0f) << kRoads[road];
      EXPECT_EQ(f.yaw, 0.0f) << kRoads[road];
      EXPECT_EQ(f.roll, 0.0f) << kRoads[road];
    }
    // The blur step measures the final box at size 120 on the gray image.
    KFace_areaInfo measured = f;
    ASSERT_TRUE(FaceBlurScorer::Score(p.pixels.data(), 320, 240, KFACE_COLOR_GRAY, 320, measured, 120));
    EXPECT_EQ(f.blurScore, measured.blurScore) << kRoads[road];
    EXPECT_GT(f.blurScore, 0.0f) << kRoads[road];
    EXPECT_LT(f.blurScore, 100.0f) << kRoads[road];
    // The classifier ran on the located face: attribute slot 0 and the age range.
    EXPECT_DOUBLE_EQ(f.attributes[0], 64.0) << kRoads[road];
    EXPECT_EQ(f.ageMin, 30) << kRoads[road];
    EXPECT_EQ(f.ageMax, 39) << kRoads[road];
  }
}

// Without bit 0 nothing is located and bit 29 alone changes no angle.
TEST_F(FaceDetectorPostSteps, PoseNeedsParts) {
  drawn_face::Picture p = DrawFace(320, 240, 120, 80, 80);
  KFace_areaInfo given;
  FaceRecordConverter::ClearArea(given);
  given.x = 120.0f / 320;
  given.y = 80.0f / 240;
  given.width = 80.0f / 320;
  given.height = 80.0f / 240;
  Configure(KFACE_EXTRA_POSE_FROM_PARTS);
  float label[3];
  {
    float a1, a2, rotation;
    LabelPose(1, &a1, &a2, &rotation);
    ConvertPoseAngles(rotation, a2, a1, &label[0], &label[1], &label[2]);
  }
  for (int road = 0; road < 4; ++road) {
    Faces faces;
    ASSERT_TRUE(Road(road, p, given, faces)) << kRoads[road];
    ASSERT_EQ(faces.array.count, 1u) << kRoads[road];
    const KFace_areaInfo& f = faces.array.areas[0];
    EXPECT_EQ(f.parts.status, 0) << kRoads[road];
    EXPECT_FLOAT_EQ(f.roll, label[0]) << kRoads[road];
    EXPECT_FLOAT_EQ(f.pitch, label[1]) << kRoads[road];
    EXPECT_FLOAT_EQ(f.yaw, label[2]) << kRoads[road];
    EXPECT_EQ(f.blurScore, -1.0f);
    EXPECT_EQ(f.attributes[0], -1.0);
    EXPECT_EQ(f.ageMin, 0);
    EXPECT_EQ(f.ageMax, 0xFF);
  }
}

}  // namespace
