/*
 * Checks how the face attribute classifier turns a mode word into ordered stages, how it reacts to
 * failed allocations, and how it fills value slots, the age range and blur scores on faces.
 * HandModel builds three-view models (views split by yaw) whose views answer fixed scores, and the
 * Classify fixture plants them under the catalogue name found for each flag, holding each
 * ScopedModelOverride in overrides_. Scene draws a frontal face whose record already carries four
 * located parts in box fractions, so ClassifyFace can run without a locator. The last group runs
 * the compiled-in models and expects 50 from every view.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "face/face_attribute_classifier.h"
#include "face/face_parts_locator.h"
#include "face/face_record_converter.h"
#include "face/model_builder.h"
#include "face/model_catalogue.h"
#include "face/tests/drawn_face.h"
#include "face/tests/parts_test_models.h"
#include "platform/alloc.h"

namespace {

// Scene stores yaw in radians, so 30 degrees becomes about 0.5236, above the 0.261799 bound
// between view 1 and view 2.
constexpr float kDeg = static_cast<float>(M_PI / 180);

// A three-view attribute model whose views answer with fixed scores (their stage
// biases), plus optional pixel nodes, on plain windows of `side`.
class HandModel {
 public:
  // Each view has one stage with no pixel nodes unless given; its bias is the score times 100,
  // rounded, so 42.5 becomes 4250, and with the builder's 100 as third argument the tests read it
  // back as 42.5 through the empty calibration.
  HandModel(int kind, int side, int warp, const float scores[3], const std::vector<StepNode>& nodes = {}) {
    // Yaw bounds are plus or minus 45 and 15 degrees in radians; view v covers yaw[v] to yaw[v +
    // 1], and every view covers pitch within 25 degrees either way.
    const float yaw[4] = {-0.785398f, -0.261799f, 0.261799f, 0.785398f};
    for (int v = 0; v < 3; ++v) {
      TreeBuilder b(side, false, 100, 0);
      b.Add(-1, 1, 1, nodes, 0, false, static_cast<int>(std::lround(scores[v] * 100)));
      ClassifierTree tree{};
      // Build is called before ok_ is read, so every view's tree is built even after an earlier
      // failure.
      ok_ = b.Build(&tree) && ok_;
      views_[v] = AttributeViewModel{kind, side, side, warp, yaw[v], yaw[v + 1], -0.436332f, 0.436332f, tree,
                                     ScoreCalibration()};
    }
    // model_ points into this object's own views_ array, so a copied HandModel would point at the
    // original's views.
    model_ = MultiViewModel{3, views_};
  }
  ~HandModel() {
    for (AttributeViewModel& v : views_) DestroyClassifierTree(&v.tree);
  }
  const MultiViewModel* Get() const { return &model_; }
  bool ok() const { return ok_; }

 private:
  AttributeViewModel views_[3];
  MultiViewModel model_;
  bool ok_ = true;
};

// A drawn frontal face in a 100-pixel box at (70, 60), its parts at the places of the
// canonical face square.
struct Scene {
  drawn_face::Picture picture = drawn_face::Blank(240, 200);
  KFace_areaInfo face;
  // The defaults give a frontal face with all four parts located.
  Scene(float yawDegrees = 0, int status = KFACE_PARTS_ALL) {
    // kParts fractions scaled to a 100-pixel box at (70, 60); the first eye lands at about
    // (101.66, 99.08).
    const float pts[4][2] = {{70 + 100 * 53.5f / 169, 60 + 100 * 66.05f / 169},
                             {70 + 100 * 114.5f / 169, 60 + 100 * 66.05f / 169},
                             {70 + 100 * 84.0f / 169, 60 + 100 * 100.05f / 169},
                             {70 + 100 * 84.0f / 169, 60 + 100 * 134.05f / 169}};
    // Discs are shifted by half a pixel, as DrawFace does.
    for (const auto& p : pts) drawn_face::Disc(picture, p[0] - 0.5f, p[1] - 0.5f, 3);
    FaceRecordConverter::ClearArea(face);
    // The box is stored as fractions of the 240 x 200 image, so a square face has width 100/240
    // but height 100/200.
    face.x = 70.0f / 240;
    face.y = 60.0f / 200;
    face.width = 100.0f / 240;
    face.height = 100.0f / 200;
    face.yaw = yawDegrees * kDeg;
    face.ageMin = 0;
    // ageMin 0 with ageMax 0xFF is the unknown age that later tests expect when no age vote is
    // made.
    face.ageMax = 0xFF;
    // Slots start at -1 so each test can tell which slots the classifier wrote.
    for (double& a : face.attributes) a = -1.0;
    for (int i = 0; i < 4; ++i) {
      // Parts are relative to the box in box units: the first eye is (0.3166, 0.3908).
      face.parts.points[i][0] = (pts[i][0] - 70) / 100;
      face.parts.points[i][1] = (pts[i][1] - 60) / 100;
    }
    face.parts.status = status;
  }
  // The buffer views the picture's own pixels with stride 240, so the Scene must outlive the
  // image.
  GrayImageBuffer Image() const { return GrayImageBuffer(picture.pixels.data(), 240, 200, 240); }
};

TEST(AttributeSetMode, AcceptedWordsAndStages) {
  struct Case {
    uint32_t mode;
    bool result;
    uint32_t word;        // the classifier's mode word
    uint32_t callerWord;  // the caller's word afterwards
    uint32_t stages;
  };
  // 0x30 lacks bit 0, so SetMode fails and leaves the caller's word; 0x2011 drops bit 13 from the
  // classifier's word only; 0xFFFFFFFF is cut to 0x307FDFF1 in both words, giving 17 stages.
  const Case cases[] = {
      {0x31, true, 0x31, 0x31, 1},
      {0x30, false, 0, 0x30, 0},                     // bit 0 missing
      {0x10000000, true, 0x10000000, 0x10000000, 0}, // blur only
      {0, true, 0, 0, 0},
      {0x2011, true, 0x1, 0x2011, 0},                // bit 13 has no attribute
      {0x20000001, true, 0x20000001, 0x20000001, 0},
      {0x20000011, true, 0x20000001, 0x20000011, 0},
      {0x107E01F1, true, 0x107E01F1, 0x107E01F1, 10},  // what the photo analysis sets
      {0xFFFFFFFF, true, 0x307FDFF1, 0x307FDFF1, 17},
  };
  for (const Case& c : cases) {
    FaceAttributeClassifier classifier;
    KFace_ExtraDetectionMode mode = c.mode;
    EXPECT_EQ(classifier.SetMode(mode), c.result) << std::hex << c.mode;
    // 1234 is pre-filled so the check proves GetMode wrote the word.
    KFace_ExtraDetectionMode word = 1234;
    EXPECT_TRUE(classifier.GetMode(&word));
    EXPECT_EQ(word, c.word) << std::hex << c.mode;
    EXPECT_EQ(mode, c.callerWord) << std::hex << c.mode;
    EXPECT_EQ(classifier.StageCount(), c.stages) << std::hex << c.mode;
  }
  // Stages come in table order, not bit order.
  FaceAttributeClassifier classifier;
  // Four attribute masks, each with bits 0 and 4 set, given together in one word.
  KFace_ExtraDetectionMode mode = 0x1011 | 0x20011 | 0x31 | 0x811;
  ASSERT_TRUE(classifier.SetMode(mode));
  // 0x1011 comes last although bit 12 is lower than bit 17 of 0x20011.
  const uint32_t order[] = {0x31, 0x811, 0x20011, 0x1011};
  ASSERT_EQ(classifier.StageCount(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(classifier.Stages()[i].mask, order[i]);
}

TEST(AttributeSetMode, NoMemoryTurnsClassificationOff) {
  // Each count from 0 to 29 is handed to the failure scope in turn; whenever SetMode reports
  // failure, the caller's word, the reported word and the stage count must all be zero.
  for (long nth = 0; nth < 30; ++nth) {
    FaceAttributeClassifier classifier;
    KFace_ExtraDetectionMode mode = KFACE_EXTRA_PHOTO_ANALYSIS;
    bool ok;
    {
      // The scope closes before GetMode, so only SetMode runs under the failure setting.
      platform::ScopedAllocationFailure fail(nth);
      ok = classifier.SetMode(mode);
    }
    KFace_ExtraDetectionMode word;
    classifier.GetMode(&word);
    if (!ok) {
      EXPECT_EQ(mode, 0u) << nth;
      EXPECT_EQ(word, 0u) << nth;
      EXPECT_EQ(classifier.StageCount(), 0u);
    } else {
      EXPECT_EQ(word, KFACE_EXTRA_PHOTO_ANALYSIS) << nth;
    }
  }
}

class Classify : public testing::Test {
 protected:
  // Value attributes 0x20 (slot 0, 24 x 24 eyes-and-mouth here), 0x40 (slot 1) and
  // 0x400 (slot 5, eyes only); each view a fixed score.
  void Use(uint32_t flag, const HandModel& model) {
    overrides_.emplace_back(new ScopedModelOverride(ModelName(flag), model.Get()));
  }
  // Scans the catalogue for the entry whose flag matches and returns its name; an unmatched flag
  // gives "".
  static const char* ModelName(uint32_t flag) {
    for (int i = 0; i < AttributeModelCount(); ++i) {
      const char* name;
      uint32_t f;
      AttributeModelAt(i, &name, &f);
      if (f == flag) return name;
    }
    return "";
  }
  std::vector<std::unique_ptr<ScopedModelOverride>> overrides_;
};

TEST_F(Classify, ValuesClampingAndViewChoiceByPose) {
  // Per-view scores for slots 0, 1 and 5; 150 and -20 are outside 0 to 100 to show clamping.
  const float s20[3] = {10, 150, 30}, s40[3] = {-5, -20, 70}, s400[3] = {1, 42.5f, 3};
  HandModel m20(20, 24, 1, s20), m40(2, 24, 1, s40), m400(23, 32, 0, s400);
  ASSERT_TRUE(m20.ok() && m40.ok() && m400.ok());
  Use(0x20, m20);
  Use(0x40, m40);
  Use(0x400, m400);
  FaceAttributeClassifier classifier;
  // Each value mask is its attribute flag plus 0x11: 0x20, 0x40 and 0x400.
  KFace_ExtraDetectionMode mode = 0x31 | 0x51 | 0x411;
  ASSERT_TRUE(classifier.SetMode(mode));
  struct Case {
    float yaw;
    double slot0, slot1, slot5;
  };
  // 60 degrees is about 1.047 radians, above every view's upper bound 0.785398, so no view
  // applies, the slots keep -1 and ClassifyFace still returns true.
  const Case cases[] = {
      {0, 100, 0, 42.5},   // view 1; 150 clamped to 100, -20 to 0
      {-30, 10, 0, 1},     // view 0
      {30, 30, 70, 3},     // view 2
      {60, -1, -1, -1},    // no view: values kept
  };
  for (const Case& c : cases) {
    Scene scene(c.yaw);
    GrayImageBuffer image = scene.Image();
    ASSERT_TRUE(classifier.ClassifyFace(image, scene.face)) << c.yaw;
    EXPECT_DOUBLE_EQ(scene.face.attributes[0], c.slot0) << c.yaw;
    EXPECT_DOUBLE_EQ(scene.face.attributes[1], c.slot1) << c.yaw;
    EXPECT_DOUBLE_EQ(scene.face.attributes[5], c.slot5) << c.yaw;
    EXPECT_EQ(scene.face.ageMin, 0);
    EXPECT_EQ(scene.face.ageMax, 0xFF);
    // Slots whose flags are not in the mode stay -1.
    for (int s : {2, 3, 4, 6, 7, 8, 9, 10}) EXPECT_EQ(scene.face.attributes[s], -1.0);
  }
  // A view holds its lower yaw bound and not its upper one.
  const struct {
    float yaw;  // radians, exactly a view bound
    double slot0;
  } bounds[] = {{-0.785398f, 10}, {-0.261799f, 100}, {0.261799f, 30}, {0.785398f, -1}};
  // Each yaw is exactly a bound: -0.785398 falls in view 0 (10), -0.261799 in view 1 (150 clamped
  // to 100), 0.261799 in view 2 (30), and 0.785398 in none (-1).
  for (const auto& b : bounds) {
    Scene scene(0);
    scene.face.yaw = b.yaw;
    GrayImageBuffer image = scene.Image();
    ASSERT_TRUE(classifier.ClassifyFace(image, scene.face)) << b.yaw;
    EXPECT_DOUBLE_EQ(scene.face.attributes[0], b.slot0) << b.yaw;
  }
}

TEST_F(Classify, ScoresFollowTheNormalisedPixels) {
  // Ten nodes: a pixel near the mouth (row 18) brighter than one on the forehead
  // (row 5) by more than 30 adds 10.
  std::vector<StepNode> nodes;
  // Node indices are row times 24 plus column in the normalised window; with the scale of 100,
  // each node's 1000 counts 10, so all ten passing give 100 and none give 0.
  for (int x = 2; x < 22; x += 2)
    nodes.push_back(StepNode{static_cast<uint16_t>(18 * 24 + x), static_cast<uint16_t>(5 * 24 + x), 1000, 30});
  const float zero[3] = {0, 0, 0};
  HandModel model(20, 24, 1, zero, nodes);
  Use(0x20, model);
  FaceAttributeClassifier classifier;
  KFace_ExtraDetectionMode mode = 0x31;
  ASSERT_TRUE(classifier.SetMode(mode));
  for (bool lowerBright : {true, false}) {
    Scene scene;
    // Only light pixels are recoloured; the dark discs stay, and one side of image row 92 turns
    // 220 while the other turns 60, as lowerBright chooses.
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 240; ++x)
        if (scene.picture.pixels[y * 240 + x] > 100)
          scene.picture.pixels[y * 240 + x] = (y > 92) == lowerBright ? 220 : 60;
    GrayImageBuffer image = scene.Image();
    ASSERT_TRUE(classifier.ClassifyFace(image, scene.face));
    EXPECT_EQ(scene.face.attributes[0], lowerBright ? 100.0 : 0.0);
  }
}

TEST_F(Classify, AgeVotesAndTies) {
  struct Case {
    const char* name;
    float scores[6];
    uint8_t ageMin, ageMax;
  };
  const Case cases[] = {
      {"all 50", {50, 50, 50, 50, 50, 50}, 0, 0xFF},
      {"all above 50", {80, 70, 90, 60, 75, 55}, 0, 9},
      {"all below 50", {40, 40, 40, 40, 40, 40}, 60, 0xFF},
      {"tie of 10-19 and 20-29 widens", {40, 50, 70, 50, 50, 50}, 10, 29},
      {"tie with 0-9 keeps the later class", {50, 70, 50, 50, 50, 50}, 10, 19},
      {"tie of 50-59 and 60+", {40, 40, 40, 40, 40, 50}, 60, 0xFF},
      {"30-39", {40, 40, 40, 70, 50, 50}, 30, 39},
      // The last classifier alone above 50: all six classes tie (20 each after c6 is
      // added to every one of them), 0-9 then read as unset.
      {"six-way tie", {50, 50, 50, 50, 50, 70}, 10, 59},
      // A small tie of 50-59's c6 share: 60 or over, however small the maximum.
      {"60+ by a quarter", {50, 50, 50, 50, 50, 49.75f}, 60, 0xFF},
  };
  // The six age classifiers, from 0-9 up to 60 and over, sit on bits 17 to 22.
  const uint32_t flags[6] = {0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<HandModel>> models;
    // Clears the previous case's overrides before that case's models are destroyed at the end of
    // the loop body.
    overrides_.clear();
    for (int k = 0; k < 6; ++k) {
      const float s[3] = {c.scores[k], c.scores[k], c.scores[k]};
      // Every view gets the same score, so the face's yaw cannot change the vote.
      models.emplace_back(new HandModel(13 + k, 64, 2, s));
      Use(flags[k], *models.back());
    }
    FaceAttributeClassifier classifier;
    // The six age bits together with bits 0 and 4.
    KFace_ExtraDetectionMode mode = 0x7E0011;
    ASSERT_TRUE(classifier.SetMode(mode));
    Scene scene;
    // A prior 33 to 44 range shows the age is rewritten on every face, to 0 and 0xFF when no class
    // wins.
    scene.face.ageMin = 33;
    scene.face.ageMax = 44;
    GrayImageBuffer image = scene.Image();
    ASSERT_TRUE(classifier.ClassifyFace(image, scene.face)) << c.name;
    EXPECT_EQ(scene.face.ageMin, c.ageMin) << c.name;
    EXPECT_EQ(scene.face.ageMax, c.ageMax) << c.name;
    overrides_.clear();
  }
}

TEST_F(Classify, FacesWithoutFourPartsAreLeftAlone) {
  const float s[3] = {20, 20, 20};
  HandModel m20(20, 24, 1, s);
  Use(0x20, m20);
  FaceAttributeClassifier classifier;
  KFace_ExtraDetectionMode mode = 0x31;
  ASSERT_TRUE(classifier.SetMode(mode));
  // The first face has only its eyes located; the second keeps all four parts.
  Scene first(0, KFACE_PARTS_EYES), second;
  first.face.ageMin = 7;
  first.face.ageMax = 8;
  KFace_areaInfo faces[2] = {first.face, second.face};
  KFace_faceAreaArray array{2, faces};
  GrayImageBuffer image = first.Image();
  // False because one face lacks its parts, yet the second face is still classified and the first
  // is left untouched.
  EXPECT_FALSE(classifier.ClassifyAttributes(image, array, nullptr));
  EXPECT_EQ(faces[0].attributes[0], -1.0);
  EXPECT_EQ(faces[0].ageMin, 7);
  EXPECT_EQ(faces[0].ageMax, 8);
  EXPECT_EQ(faces[1].attributes[0], 20.0);  // still classified
  // A face whose parts were never located is located first.
  const parts_test::PlantedModel planted(FourPartsSearchModel);
  ScopedModelOverride parts("FourPartsSearchModel", planted.Get());
  FacePartsLocator locator;
  ASSERT_TRUE(locator.SetEnabled(true));
  KFace_areaInfo fresh = second.face;
  // Zeroed parts have status 0, which marks a face never located.
  std::memset(&fresh.parts, 0, sizeof(fresh.parts));
  fresh.attributes[0] = -1.0;
  KFace_faceAreaArray one{1, &fresh};
  // With no locator passed, the face cannot be located, so it fails and keeps its slot.
  EXPECT_FALSE(classifier.ClassifyAttributes(image, one, nullptr));  // no locator to ask
  EXPECT_EQ(fresh.attributes[0], -1.0);
  EXPECT_TRUE(classifier.ClassifyAttributes(image, one, &locator));
  EXPECT_EQ(fresh.parts.status, KFACE_PARTS_ALL);
  EXPECT_EQ(fresh.attributes[0], 20.0);
  // Parts are zeroed again so the blur-only check can show that the locator was not run.
  std::memset(&fresh.parts, 0, sizeof(fresh.parts));
  // Blur only, or nothing: nothing to do.
  KFace_ExtraDetectionMode blur = KFACE_EXTRA_BLUR;
  ASSERT_TRUE(classifier.SetMode(blur));
  EXPECT_TRUE(classifier.ClassifyAttributes(image, one, &locator));
  EXPECT_EQ(fresh.parts.status, 0);
}

TEST(AttributeBlurPass, ScoresEveryFaceUntilOneLeavesTheImage) {
  Scene scene;
  KFace_areaInfo faces[3] = {scene.face, scene.face, scene.face};
  // x of -0.1 puts this box left of the image.
  faces[1].x = -0.1f;  // from a bordered scan
  for (KFace_areaInfo& f : faces) f.blurScore = 5.0f;
  KFace_faceAreaArray array{3, faces};
  FaceAttributeClassifier classifier;
  KFace_ExtraDetectionMode mode = 0x31;
  ASSERT_TRUE(classifier.SetMode(mode));
  // Without bit 28 (0x10000000) ScoreBlur returns true and leaves every score as it was.
  EXPECT_TRUE(classifier.ScoreBlur(scene.picture.pixels.data(), 240, 200, KFACE_COLOR_GRAY, 240, array, nullptr));
  EXPECT_EQ(faces[0].blurScore, 5.0f);  // bit 28 clear: nothing done
  mode = 0x10000031;
  ASSERT_TRUE(classifier.SetMode(mode));
  // The first face is scored, the second is set to -1 and the call returns false, and the third
  // keeps 5 because the pass stops at the second.
  EXPECT_FALSE(classifier.ScoreBlur(scene.picture.pixels.data(), 240, 200, KFACE_COLOR_GRAY, 240, array, nullptr));
  EXPECT_GE(faces[0].blurScore, 0.0f);
  EXPECT_EQ(faces[1].blurScore, -1.0f);
  EXPECT_EQ(faces[2].blurScore, 5.0f);  // not reached
}

}  // namespace

namespace {

// The compiled-in attribute models are designed, not trained: every view adds a
// constant, so every window and every face reports the middle of the scale.
TEST(DesignedAttributeModels, EveryViewReportsFiftyOnAnyWindow) {
  // Two windows of different content, flat 128 and a mixed byte pattern, show that the score does
  // not depend on the pixels.
  std::vector<uint8_t> flat(80 * 80 * 4, 128), ramp(80 * 80 * 4);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>((i * 37) ^ (i >> 5));
  // Seventeen models, the same count as the masks in the photo-face test below.
  ASSERT_EQ(AttributeModelCount(), 17);
  for (int m = 0; m < AttributeModelCount(); ++m) {
    const char* name;
    uint32_t flag;
    const MultiViewModel* model = AttributeModelAt(m, &name, &flag);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->viewCount, 3) << name;
    for (int v = 0; v < 3; ++v) {
      const AttributeViewModel& view = model->views[v];
      WindowScanner scanner;
      ASSERT_TRUE(scanner.Reserve(view.windowWidth, view.windowHeight, view.windowWidth));
      scanner.SetModel(&view.tree);
      for (const std::vector<uint8_t>* window : {&flat, &ramp}) {
        int32_t score = 0, pose = 0;
        scanner.EvaluateWindow(window->data(), &score, &pose);
        // A fixed curve meets 50 between two whole scores; the nearest lies within
        // half a score step (at most 0.0003 on these curves).
        EXPECT_NEAR(view.calibration.map(static_cast<float>(score) / static_cast<float>(view.tree.scoreScale)), 50.0f,
                    1e-3)
            << name << " view " << v;
      }
      scanner.SetModel(nullptr);
    }
  }
}

TEST(DesignedAttributeModels, FixedCurvePointsAndBiasesAreKept) {
  struct Curve {
    uint32_t flag;
    int view;
    std::vector<float> xs, ys;
  };
  const Curve curves[] = {
      {0x40, 0, {-25.6f, -20, -14.4f, -8.8f, -3.3f, 2.3f, 7.9f, 13.5f, 19.1f, 24.6f}, {5, 10, 22, 32, 53, 79, 80, 90, 90, 95}},
      {0x80, 1, {-24.45f, -3.663f, 1.588f, 6.446f, 20.51f}, {0, 1, 66, 96, 100}},
  };
  for (const Curve& c : curves) {
    const ScoreCalibration& cal = AttributeModelForFlag(c.flag)->views[c.view].calibration;
    ASSERT_EQ(cal.count, c.xs.size());
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_EQ(cal.xs[i], c.xs[i]) << c.flag;
      EXPECT_EQ(cal.ys[i], c.ys[i]) << c.flag;
    }
  }
  struct Biases {
    uint32_t flag;
    int32_t bias[3];
  };
  // The two flags carry the same three biases in opposite view order, and neither has calibration
  // points.
  const Biases biases[] = {{0x800, {144645, 101203, 30324}}, {0x400, {30324, 101203, 144645}}};
  for (const Biases& b : biases)
    for (int v = 0; v < 3; ++v) {
      const MultiViewModel* model = AttributeModelForFlag(b.flag);
      EXPECT_EQ(model->views[v].tree.stages[0].bias, b.bias[v]) << b.flag << " view " << v;
      EXPECT_EQ(model->views[v].calibration.count, 0u);
    }
}

TEST(DesignedAttributeModels, PhotoFacesGetFiftyAndAnUnknownAge) {
  FaceAttributeClassifier classifier;
  KFace_ExtraDetectionMode mode = 0;
  // Every attribute flag with bits 0 and 4, OR-ed into one mode word.
  for (uint32_t mask : {0x31u, 0x51u, 0x91u, 0x111u, 0x211u, 0x411u, 0x811u, 0x20011u, 0x40011u, 0x80011u, 0x100011u,
                        0x200011u, 0x400011u, 0x1011u, 0x4011u, 0x8011u, 0x10011u})
    mode |= mask;
  ASSERT_TRUE(classifier.SetMode(mode));
  // The three yaws fall in views 0, 1 and 2 in turn.
  for (float yaw : {-30.0f, 0.0f, 30.0f}) {
    Scene scene(yaw);
    GrayImageBuffer image = scene.Image();
    ASSERT_TRUE(classifier.ClassifyFace(image, scene.face)) << yaw;
    // Slots 0 to 10 all hold about 50; since every age class also answers 50, no class wins and
    // the age stays unknown.
    for (int s = 0; s < 11; ++s) EXPECT_NEAR(scene.face.attributes[s], 50.0, 1e-3) << "slot " << s << " yaw " << yaw;
    EXPECT_EQ(scene.face.ageMin, 0);
    EXPECT_EQ(scene.face.ageMax, 0xFF);
  }
}

}  // namespace
