// Score calibration, mirror indices, tree mirroring and destruction, the compiled-in
// catalogue's fixed facts, and the validator's refusals.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "face/classifier_model.h"
#include "face/model_builder.h"
#include "face/model_catalogue.h"
#include "face/model_validator.h"
#include "gtest/gtest.h"

namespace {

// The two points bracket the range: inputs below -25.6 give 5 and above -20.0 give 10, and between
// them the value is interpolated, so -22.8, halfway along the 5.6-wide span, gives 7.5. A default
// calibration returns its input, and a one-point calibration returns its single y for any input.
TEST(ScoreCalibration, MapTable) {
  const float xs[] = {-25.6f, -20.0f}, ys[] = {5.0f, 10.0f};
  const ScoreCalibration c(2, xs, ys);
  EXPECT_EQ(c.map(-30.0f), 5.0f);
  EXPECT_NEAR(c.map(-22.8f), 7.5f, 1e-5);
  EXPECT_EQ(c.map(100.0f), 10.0f);
  EXPECT_EQ(ScoreCalibration().map(3.25f), 3.25f);
  const ScoreCalibration one(1, xs, ys);
  EXPECT_EQ(one.map(-100.0f), 5.0f);
  EXPECT_EQ(one.map(100.0f), 5.0f);
}

TEST(ScoreCalibration, CopiesShareOrOwn) {
  const float xs[] = {0.0f, 1.0f}, ys[] = {0.0f, 100.0f};
  {
    ScoreCalibration borrowed(2, xs, ys);
    // Copying a calibration built over caller arrays keeps the same pointers and leaves owns
    // false, so the copy's destructor has nothing to free.
    ScoreCalibration copy(borrowed);
    EXPECT_EQ(copy.xs, xs);
    EXPECT_FALSE(copy.owns);
  }  // destroying the copy frees nothing (the arrays are static)
  // Owning copies xs and ys into arrays of its own, and assigning it to another calibration gives
  // a second private copy, not a shared one. With points (0, 0) and (1, 100), 0.5 maps to 50.
  ScoreCalibration owning = ScoreCalibration::Owning(2, xs, ys);
  ASSERT_TRUE(owning.owns);
  EXPECT_NE(owning.xs, xs);
  ScoreCalibration second;
  second = owning;
  EXPECT_TRUE(second.owns);
  EXPECT_NE(second.xs, owning.xs);
  EXPECT_EQ(second.map(0.5f), 50.0f);
}

TEST(MirrorIndex, PlainAndPacked) {
  // In a 20-wide window, column c becomes column 19 - c and the row is kept: index 41 is row 2,
  // column 1, which maps to row 2, column 18, index 58.
  EXPECT_EQ(MirrorPixelIndex(0, 20), 19);
  EXPECT_EQ(MirrorPixelIndex(19, 20), 0);
  EXPECT_EQ(MirrorPixelIndex(41, 20), 58);
  // Channel 3 at column 0 of a 17-wide window mirrors to column 9.
  const uint16_t m = MirrorPackedPixelIndex(static_cast<uint16_t>((2 * 17 + 0) * 4 + 3), 17);
  EXPECT_EQ(m % 4, 3);
  EXPECT_EQ((m / 4) % 17, 9);
  EXPECT_EQ((m / 4) / 17, 2);
  // Mirroring twice returns the original index; here the index is cell 5, channel 1.
  EXPECT_EQ(MirrorPackedPixelIndex(MirrorPackedPixelIndex(4 * 5 + 1, 17), 17), 4 * 5 + 1);
}

// Every pair of every node is mirrored, and a table shared by two stages only once.
TEST(MirrorClassifierTree, EveryPairOnce) {
  // The first argument is the window side, 6 here, so column c mirrors to 5 - c. Pair k is (row 0,
  // column k) against (row 1, column k).
  TreeBuilder b(6, false, 100, 0);
  SignTableNode s{};
  for (int k = 0; k < 3; ++k) {
    s.pairs[k][0] = static_cast<uint16_t>(k);
    s.pairs[k][1] = static_cast<uint16_t>(6 + k);
  }
  b.Add(-1, 1, 28, std::vector<SignTableNode>{s});
  MirrorLutNode n{1, 7, 4, 10, 0, 0, 0, 0, 0};
  // Add returns the new node's index, and AddMirrorOn uses it to make the pose-31 stage read the
  // table of the pose-16 stage.
  const int twin = b.Add(0, 16, 11, std::vector<MirrorLutNode>{n});
  b.AddMirrorOn(0, 31, 12, twin);
  ClassifierTree tree;
  ASSERT_TRUE(b.Build(&tree));
  // The pose-16 node stores pair (1, 7) together with its mirror (4, 10); mirroring swaps the two
  // pairs. Column 1 of a 6-wide window mirrors to column 4, and index 7 (row 1, column 1) mirrors
  // to 10.
  MirrorClassifierTree(&tree);
  const SignTableNode* ms = static_cast<const SignTableNode*>(tree.stages[0].learner->nodes);
  EXPECT_EQ(ms->pairs[0][0], 5);
  EXPECT_EQ(ms->pairs[2][1], 6 + 3);  // offset 8 (row 1, column 2) -> column 3
  const MirrorLutNode* ml = static_cast<const MirrorLutNode*>(tree.stages[1].learner->nodes);
  EXPECT_EQ(ml->a, 4);
  EXPECT_EQ(ml->b, 10);
  // If the table shared by stages 1 and 2 were mirrored for each stage, the second swap would
  // bring back (1, 7). These checks therefore show that it was mirrored once.
  EXPECT_EQ(ml->ma, 1);  // the mirrored pair is mirrored back
  EXPECT_EQ(ml->mb, 7);
  // After destruction the tree's node pointer is null.
  DestroyClassifierTree(&tree);
  EXPECT_EQ(tree.nodes, nullptr);
}

// The catalogue holds the fixed facts of every dictionary.
TEST(Catalogue, DictionaryFacts) {
  // Each row holds one dictionary's mode, name, node count, score scale, default threshold and
  // packed flag, plus the pose ids of its childless nodes in node order.
  struct Fact {
    uint32_t mode;
    const char* name;
    int nodes, scale, threshold, packed;
    std::vector<int> leafPoses;
  } facts[] = {
      {2, "FaceDictionaryMode2", 1, 8192, 16384, 1, {1}},
      {4, "FaceDictionaryMode4", 22, 8192, 45056, 1, {1, 16, 31, 2, 17, 32, 3, 18, 33}},
      {6, "FaceDictionaryMode6", 7, 8192, 65536, 1, {1, 16, 31}},
      {7, "FaceDictionaryMode7", 37, 32768, 131072, 1, {2, 3, 1, 4, 5, 17, 18, 16, 19, 20, 32, 33, 31, 34, 35}},
      {10, "SV01_S2R2_DV3", 3, 34, 204, 0, {1}},
      {11, "SV03_S2R2_BK20", 7, 8192, 57344, 0, {1, 16, 31}},
  };
  for (const Fact& f : facts) {
    // Looking a dictionary up by mode or by name must give the same compiled-in object.
    const ClassifierTree* t = DetectionDictionary(f.mode);
    ASSERT_NE(t, nullptr) << f.name;
    EXPECT_EQ(t, FindClassifierTree(f.name));
    EXPECT_EQ(t->nodeCount, f.nodes) << f.name;
    EXPECT_EQ(t->scoreScale, f.scale);
    EXPECT_EQ(t->defaultThreshold, f.threshold);
    EXPECT_EQ(t->packedFeatures, f.packed);
    std::vector<int> leaves;
    for (int i = 0; i < t->nodeCount; ++i)
      if (t->nodes[i].childCount == 0) leaves.push_back(t->nodes[i].poseId);
    EXPECT_EQ(leaves, f.leafPoses) << f.name;
    ModelCheck check;
    // Every compiled-in dictionary must pass validation with the mirror check enabled (the second
    // argument is true).
    EXPECT_TRUE(ValidateClassifierTree(*t, true, &check)) << f.name << ": " << check.message;
    EXPECT_EQ(t->stages[0].windowWidth, 20);
  }
  // Modes 16 and 1000 fall back to dictionary 4, while the listed small modes that have no
  // dictionary return null.
  EXPECT_EQ(DetectionDictionary(16), &FaceDictionaryMode4);
  EXPECT_EQ(DetectionDictionary(1000), &FaceDictionaryMode4);
  for (uint32_t none : {0u, 1u, 3u, 5u, 8u, 9u, 12u, 15u}) EXPECT_EQ(DetectionDictionary(none), nullptr) << none;

  // Selected facts of the shapes: counts, kinds, margins, restarts, biases.
  EXPECT_EQ(FaceDictionaryMode2.stages[0].nodeCount, 1567);
  EXPECT_EQ(FaceDictionaryMode2.stages[0].bias, -119883);
  // Nodes 13 to 21 of dictionary 4 are its nine leaves, with poses 1, 16, 31, 2, 17, 32, 3, 18,
  // 33. Stage i is read with node i, and every one of these leaves has restartScore 1.
  const int mode4Counts[9] = {1828, 1777, 1777, 1547, 1463, 1547, 1547, 1547, 1463};
  const int mode4Kinds[9] = {8, 11, 12, 11, 11, 11, 12, 12, 12};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(FaceDictionaryMode4.stages[13 + i].nodeCount, mode4Counts[i]) << i;
    EXPECT_EQ(FaceDictionaryMode4.stages[13 + i].learnerKind, mode4Kinds[i]) << i;
    EXPECT_EQ(FaceDictionaryMode4.nodes[13 + i].restartScore, 1);
  }
  // Mirror-on stages share the table of the twin of the mirrored pose.
  EXPECT_EQ(FaceDictionaryMode4.stages[15].learner->nodes, FaceDictionaryMode4.stages[14].learner->nodes);
  // Stage 19 (pose 3) reads the table of stage 16 (pose 2). Stage 20 (pose 18) reads stage 18
  // (pose 32), and stage 21 (pose 33) reads stage 17 (pose 17).
  EXPECT_EQ(FaceDictionaryMode4.stages[19].learner->nodes, FaceDictionaryMode4.stages[16].learner->nodes);
  EXPECT_EQ(FaceDictionaryMode4.stages[20].learner->nodes, FaceDictionaryMode4.stages[18].learner->nodes);
  EXPECT_EQ(FaceDictionaryMode4.stages[21].learner->nodes, FaceDictionaryMode4.stages[17].learner->nodes);
  EXPECT_EQ(FaceDictionaryMode6.nodes[4].restartScore, 0);
  // The root of dictionary 7 has three children, and each child has its own negative margin.
  const ClassifierTreeNode& root7 = FaceDictionaryMode7.nodes[0];
  ASSERT_EQ(root7.childCount, 3);
  EXPECT_EQ(root7.childMargins[0], -47349);
  EXPECT_EQ(root7.childMargins[1], -40538);
  EXPECT_EQ(root7.childMargins[2], -43815);
  EXPECT_EQ(FaceDictionaryMode7.nodes[2].childMargins[2], -7524);
  EXPECT_EQ(FaceDictionaryMode7.nodes[26].childMargins[2], -16428);
  EXPECT_EQ(FaceDictionaryMode7.stages[27].learner->nodes, FaceDictionaryMode7.stages[16].learner->nodes);
  EXPECT_EQ(FaceDictionaryMode7.stages[33].learner->nodes, FaceDictionaryMode7.stages[20].learner->nodes);
  // These are the node counts of the stages at node indices 8 to 12 and 20 to 24 of dictionary 7.
  const int leaves7[10] = {398, 398, 400, 116, 165, 351, 365, 400, 121, 145};
  const int leafNodes7[10] = {8, 9, 10, 11, 12, 20, 21, 22, 23, 24};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(FaceDictionaryMode7.stages[leafNodes7[i]].nodeCount, leaves7[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SV01_S2R2_DV3.nodes[i].restartScore, 1);
  EXPECT_EQ(SV03_S2R2_BK20.nodes[0].childMargins[2], -21652);
}

// There are 17 attribute models, and each one can be found both by position and by its flag.
TEST(Catalogue, AttributePartVectorAndShapeModels) {
  ASSERT_EQ(AttributeModelCount(), 17);
  for (int i = 0; i < AttributeModelCount(); ++i) {
    const char* name;
    uint32_t flag;
    const MultiViewModel* m = AttributeModelAt(i, &name, &flag);
    EXPECT_EQ(AttributeModelForFlag(flag), m);
    ModelCheck check;
    EXPECT_TRUE(ValidateMultiViewModel(*m, &check)) << name << ": " << check.message;
    EXPECT_EQ(m->viewCount, 3);
    // The part of each model's name from character 14 onward is the decimal attributeKind of its
    // first view.
    EXPECT_EQ(std::to_string(m->views[0].attributeKind), std::string(name).substr(14));
  }
  // The first view of the model with flag 0x40 has 10 calibration points and maps -22.8 to 7.5,
  // the same value as in the two-point table above.
  const MultiViewModel* m2 = AttributeModelForFlag(0x40);
  EXPECT_EQ(m2->views[0].calibration.count, 10u);
  EXPECT_NEAR(m2->views[0].calibration.map(-22.8f), 7.5f, 1e-4);
  const MultiViewModel* m4 = AttributeModelForFlag(0x80);
  EXPECT_EQ(m4->views[1].tree.scoreScale, 20799);
  EXPECT_EQ(m4->views[1].calibration.count, 5u);
  // The input 20.51 maps to 100, the top of this 5-point calibration.
  EXPECT_EQ(m4->views[1].calibration.map(20.51f), 100.0f);
  EXPECT_EQ(AttributeModelForFlag(0x20)->views[0].calibration.count, 0u);
  EXPECT_EQ(AttributeModel22.views[0].tree.stages[0].bias, 144645);
  EXPECT_EQ(AttributeModel23.views[2].tree.stages[0].bias, 144645);
  EXPECT_EQ(AttributeModel23.views[0].windowWidth, 80);

  ModelCheck check;
  EXPECT_TRUE(ValidatePartSearchModel(FourPartsSearchModel, &check)) << check.message;
  EXPECT_TRUE(ValidatePartSearchModel(AllPartsSearchModel, &check)) << check.message;
  EXPECT_EQ(FourPartsSearchModel.entryCount, 16);
  EXPECT_EQ(AllPartsSearchModel.entryCount, 220);
  EXPECT_EQ(FourPartsSearchModel.entries[0].model.stages[0].bias, -236725);
  EXPECT_EQ(FourPartsSearchModel.entries[3].partId, 62);
  EXPECT_EQ(AllPartsSearchModel.entries[54].partId, 59);
  // Every all-parts detector has between 96 and 1024 nodes in steps of 32, and more than ten
  // different sizes occur.
  std::set<int> counts;
  for (int i = 0; i < AllPartsSearchModel.entryCount; ++i) {
    const int n = AllPartsSearchModel.entries[i].model.stages[0].nodeCount;
    EXPECT_TRUE(n >= 96 && n <= 1024 && n % 32 == 0);
    counts.insert(n);
  }
  EXPECT_GT(counts.size(), 10u);

  EXPECT_TRUE(ValidateVectorModel(FaceImageFeatureDictionary, &check)) << check.message;
  EXPECT_EQ(FaceImageFeatureDictionary.totalOutputs, 255);
  EXPECT_STREQ(FaceImageFeatureDictionary.name, "FI_ECOC_M255_SA1_C1.PM1");
  EXPECT_TRUE(ValidateShapeModel(APSD_FRONTAL, &check)) << check.message;
  EXPECT_TRUE(ValidateShapeModel(APSD_PROFILE, &check)) << check.message;
  EXPECT_EQ(APSD_FRONTAL.modeCount, 30);
  EXPECT_EQ(APSD_PROFILE.modeCount, 27);
  EXPECT_FLOAT_EQ(APSD_FRONTAL.meanShape[0], -28.467f);
  EXPECT_FLOAT_EQ(APSD_FRONTAL.eigenvalues[29], 1.789f);
}

// The all-parts anchors: the four quoted rows of the first bin as they stand; every
// other entry a region inside the search image with the window centred on the point;
// the last two bins the mirror images of the first two (the pairs of the shape fit);
// and the frontal shape model's mean, placed as the canonical square places a face from
// its pupils (ids 24 and 36), inside the regions of both middle bins, which a face at
// yaw 0 runs.
TEST(Catalogue, AllPartsAnchors) {
  // The 220 entries are 4 yaw bins of 55 parts each. Entry bin * 55 + i is part ids[i], and ids
  // 39, 40, 44 and 45 are absent.
  const PartSearchModel& m = AllPartsSearchModel;
  ASSERT_EQ(m.entryCount, 220);
  constexpr int kN = 55;
  const int ids[kN] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                       20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                       41, 42, 43, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59};
  const int pairs[][2] = {{1, 2},   {3, 12},  {4, 11},  {5, 10},  {6, 9},   {7, 8},   {13, 27}, {14, 26},
                          {15, 25}, {16, 32}, {17, 31}, {18, 30}, {19, 29}, {20, 28}, {21, 35}, {22, 34},
                          {23, 33}, {24, 36}, {41, 43}, {46, 50}, {47, 49}, {51, 53}, {54, 56}, {57, 59}};
  // This gives the index of id in ids, or -1 when id is absent.
  auto position = [&](int id) {
    for (int i = 0; i < kN; ++i)
      if (ids[i] == id) return i;
    return -1;
  };
  // This gives the left-right partner of id. An id in no pair, such as 38, is its own partner.
  auto partner = [&](int id) {
    for (const auto& p : pairs) {
      if (p[0] == id) return p[1];
      if (p[1] == id) return p[0];
    }
    return id;
  };
  struct Quoted {
    int id;
    float region[4], anchor[2];
  };
  const Quoted quoted[] = {{1, {0.0674f, 0.0242f, 0.3861f, 0.2928f}, {0.221f, 0.137f}},
                           {2, {0.4374f, 0.0003f, 0.2815f, 0.3127f}, {0.5f, 0.0f}},
                           {3, {0.5951f, 0.0945f, 0.3264f, 0.2775f}, {0.599f, 0.5f}},
                           {38, {0.1728f, 0.4410f, 0.2645f, 0.2038f}, {0.5f, 0.5f}}};
  // quotedRows holds only bin-0 rows. quotedEntries also holds their bin-3 mirror entries, which
  // the mirror check below skips.
  std::set<int> quotedRows, quotedEntries;
  for (const Quoted& q : quoted) {
    const PartDetectorEntry& e = m.entries[position(q.id)];
    quotedRows.insert(position(q.id));
    quotedEntries.insert(position(q.id));
    quotedEntries.insert(3 * kN + position(partner(q.id)));  // their mirror images are designed
    EXPECT_EQ(e.partId, q.id);
    EXPECT_FLOAT_EQ(e.anchorRegionX, q.region[0]);
    EXPECT_FLOAT_EQ(e.anchorRegionY, q.region[1]);
    EXPECT_FLOAT_EQ(e.anchorRegionW, q.region[2]);
    EXPECT_FLOAT_EQ(e.anchorRegionH, q.region[3]);
    EXPECT_FLOAT_EQ(e.anchorX, q.anchor[0]);
    EXPECT_FLOAT_EQ(e.anchorY, q.anchor[1]);
  }
  for (int i = 0; i < m.entryCount; ++i) {
    const PartDetectorEntry& e = m.entries[i];
    // The part ids repeat the same 55-id order in every bin.
    EXPECT_EQ(e.partId, ids[i % kN]) << i;
    // Every region lies in the unit square, up to a 1e-4 tolerance, and each side is between 0.05
    // and 0.45.
    EXPECT_TRUE(e.anchorRegionX >= 0 && e.anchorRegionY >= 0 && e.anchorRegionW > 0.05f &&
                e.anchorRegionH > 0.05f && e.anchorRegionX + e.anchorRegionW <= 1.0001f &&
                e.anchorRegionY + e.anchorRegionH <= 1.0001f && e.anchorRegionW <= 0.45f &&
                e.anchorRegionH <= 0.45f)
        << i;
    // Only the quoted rows have anchors off the centre (0.5, 0.5).
    if (quotedRows.count(i) == 0) {
      EXPECT_EQ(e.anchorX, 0.5f) << i;
      EXPECT_EQ(e.anchorY, 0.5f) << i;
    }
  }
  for (int bin = 0; bin < 2; ++bin) {
    for (int i = 0; i < kN; ++i) {
      const PartDetectorEntry& a = m.entries[bin * kN + i];
      // Bin b mirrors into bin 3 - b (0 with 3, 1 with 2) at the partner's position.
      const int mirror = (3 - bin) * kN + position(partner(ids[i]));
      if (quotedEntries.count(bin * kN + i) != 0 || quotedEntries.count(mirror) != 0) continue;
      const PartDetectorEntry& b = m.entries[mirror];
      // The reflected left edge is 1 - x - w. For example, x = 0.1 and w = 0.3 give 0.6, while the
      // width and the vertical extent stay the same.
      EXPECT_NEAR(b.anchorRegionX, 1.0f - a.anchorRegionX - a.anchorRegionW, 2e-4) << bin << " " << ids[i];
      EXPECT_NEAR(b.anchorRegionW, a.anchorRegionW, 2e-4) << bin << " " << ids[i];
      EXPECT_NEAR(b.anchorRegionY, a.anchorRegionY, 2e-4) << bin << " " << ids[i];
      EXPECT_NEAR(b.anchorRegionH, a.anchorRegionH, 2e-4) << bin << " " << ids[i];
    }
  }
  // A face turned towards +x carries its nose along: the region's centre moves right
  // from bin to bin.
  for (int bin = 1; bin < 4; ++bin) {
    // The region of part 38 is compared between neighbouring bins, using its horizontal centre x +
    // w / 2.
    const PartDetectorEntry& a = m.entries[(bin - 1) * kN + position(38)];
    const PartDetectorEntry& b = m.entries[bin * kN + position(38)];
    EXPECT_LT(a.anchorRegionX + 0.5f * a.anchorRegionW, b.anchorRegionX + 0.5f * b.anchorRegionW) << bin;
  }
  const float* mean = APSD_FRONTAL.meanShape;
  const int p24 = position(24), p36 = position(36);
  // The pupils are parts 24 and 36. cx is their midpoint, and eyeY is the height of pupil 24.
  const double cx = 0.5 * (mean[2 * p24] + mean[2 * p36]), eyeY = mean[2 * p24 + 1];
  // The square's side is the pupil distance times 169 / 61, so the pupils end up 61 / 169 of the
  // side apart: u is about 0.3195 and 0.6805.
  const double side = (mean[2 * p36] - mean[2 * p24]) * 169.0 / 61.0;
  for (int i = 0; i < kN; ++i) {
    const double u = 0.5 + (mean[2 * i] - cx) / side;
    // The eye line sits 66.05 / 169, about 0.391, of the side down from the square's top.
    const double v = 66.05 / 169.0 + (mean[2 * i + 1] - eyeY) / side;
    // The square's coordinates are converted to search-image coordinates with the model's frame
    // offset and scale. Each part must then fall strictly inside its region in bins 1 and 2.
    const double x = (u - m.frameOffsetX) / m.frameScaleW, y = (v - m.frameOffsetY) / m.frameScaleH;
    for (int bin = 1; bin <= 2; ++bin) {
      const PartDetectorEntry& e = m.entries[bin * kN + i];
      EXPECT_TRUE(x > e.anchorRegionX && x < e.anchorRegionX + e.anchorRegionW && y > e.anchorRegionY &&
                  y < e.anchorRegionY + e.anchorRegionH)
          << ids[i] << " in bin " << bin;
    }
  }
}

TEST(Catalogue, OverrideSeam) {
  // This is one root stage of kind 8 with four zero nodes in a 20-wide packed window.
  TreeBuilder b(20, true, 8192, 0);
  b.Add(-1, 1, 8, std::vector<LutNode>(4, LutNode{0, 0, 0, 0, 0, 0, 0}));
  ClassifierTree tree;
  ASSERT_TRUE(b.Build(&tree));
  {
    ScopedModelOverride use("FaceDictionaryMode4", &tree);
    EXPECT_EQ(DetectionDictionary(4), &tree);
    // Mode 99 falls back to dictionary 4, so it also sees the override. Once the override leaves
    // scope, the compiled-in dictionary is returned again.
    EXPECT_EQ(DetectionDictionary(99), &tree);
  }
  EXPECT_EQ(DetectionDictionary(4), &FaceDictionaryMode4);
  DestroyClassifierTree(&tree);
}

// A small valid tree that each case breaks in one place.
struct Planted {
  // tree points into these vectors, so a Planted is used where it was built. Copying one would
  // leave the copy's tree pointing at the source's storage.
  std::vector<ClassifierTreeNode> nodes;
  std::vector<LearnerStage> stages;
  std::vector<int32_t> children{1, 2}, margins{0, 0};
  std::vector<LutNode> table;
  LutWeakLearner learner;
  ClassifierTree tree;
  // table is declared before learner, so it is already filled when learner takes table.data() and
  // its 4 nodes.
  Planted() : table(4, LutNode{0, 4, 0, 0, 0, 0, 0}), learner(table.data(), 4, false) {
    // The root has children 1 and 2, with poses 1 and 16, and both hang from the root.
    nodes = {{0, 1, -1, 2, children.data(), margins.data(), 0}, {1, 1, 0, 0, nullptr, nullptr, 0},
             {2, 16, 0, 0, nullptr, nullptr, 1}};
    // All three stages share the one learner: kind 8, a 20 x 20 window and 4 nodes.
    stages.assign(3, LearnerStage{8, 20, 20, 4, &learner, 0});
    // The tree has 3 nodes, score scale 8192, default threshold 0 and packed features.
    tree = ClassifierTree{3, nodes.data(), stages.data(), 8192, 0, 1};
  }
};

TEST(ModelValidator, RefusesPlantedFaults) {
  {
    Planted p;
    ModelCheck check;
    EXPECT_TRUE(ValidateClassifierTree(p.tree, true, &check)) << check.message;
  }
  // Each case changes one field of a valid Planted: a child index, a parent, a pose (0 and 76 are
  // refused), an offset of 1600 (= 20 * 20 * 4, one past the window), a channel-3 cell at column
  // 13 or a channel-1 cell in row 19, a stage's count, kind or window, a node count of 92, or a
  // missing learner.
  struct Case {
    const char* what;
    void (*plant)(Planted&);
  } cases[] = {
      {"child outside", [](Planted& p) { p.children[1] = 3; }},
      {"self cycle", [](Planted& p) { p.children[1] = 0; }},
      {"wrong parent", [](Planted& p) { p.nodes[2].parent = 1; }},
      {"duplicate child", [](Planted& p) { p.children[1] = 1; }},
      {"pose 0", [](Planted& p) { p.nodes[1].poseId = 0; }},
      {"pose 76", [](Planted& p) { p.nodes[2].poseId = 76; }},
      {"offset outside window", [](Planted& p) { p.table[2].b = 20 * 20 * 4; }},
      {"stale channel cell", [](Planted& p) { p.table[1].a = static_cast<uint16_t>((0 * 20 + 13) * 4 + 3); }},
      {"stale channel row", [](Planted& p) { p.table[1].a = static_cast<uint16_t>((19 * 20 + 0) * 4 + 1); }},
      {"count mismatch", [](Planted& p) { p.stages[1].nodeCount = 5; }},
      {"kind mismatch", [](Planted& p) { p.stages[0].learnerKind = 34; }},
      {"window mismatch", [](Planted& p) { p.stages[2].windowWidth = 24; }},
      {"too many nodes", [](Planted& p) { p.tree.nodeCount = 92; }},
      {"no learner", [](Planted& p) { p.stages[1].learner = nullptr; }},
  };
  // Each case gets a fresh Planted, so faults never add up across cases.
  for (const Case& c : cases) {
    Planted p;
    c.plant(p);
    ModelCheck check;
    EXPECT_FALSE(ValidateClassifierTree(p.tree, true, &check)) << c.what;
    // A refusal must also leave a non-empty message.
    EXPECT_NE(check.message[0], 0) << c.what;
  }
  // The last readable cell of channel 3 is accepted.
  Planted edge;
  // Row 12, column 12 of channel 3 is accepted, while row 0, column 13 of channel 3 is refused
  // above.
  edge.table[0].a = static_cast<uint16_t>((12 * 20 + 12) * 4 + 3);
  ModelCheck check;
  EXPECT_TRUE(ValidateClassifierTree(edge.tree, true, &check)) << check.message;

  // Mirror twins must mirror; sign-vector stages stay within 64 outputs.
  MirrorLutNode bad{0, 0, 5, 5, 0, 0, 0, 0, 0};
  // The stored mirror (5, 5) does not match the pair (0, 0), whose column 0 mirrors to column 19.
  MirrorOffLutWeakLearner off(&bad, 1, false);
  ClassifierTreeNode one{0, 1, -1, 0, nullptr, nullptr, 0};
  LearnerStage st{11, 20, 20, 1, &off, 0};
  ClassifierTree t{1, &one, &st, 1, 0, 1};
  EXPECT_FALSE(ValidateClassifierTree(t, true, &check));
  // With the second argument false the mismatch passes. Assigning a fresh ModelCheck clears any
  // earlier message.
  EXPECT_TRUE(ValidateClassifierTree(t, false, &(check = ModelCheck())));
  SignVectorNode vn{};
  SignVectorWeakLearner vl(&vn, false);
  // There are 65 initial values, one for each output of the single vector stage.
  std::vector<int32_t> init(65, 0);
  VectorStage vs{1, 8, 8, 1, 65, &vl, init.data()};
  VectorModel vm{&vs, "v", 1, 0, 1, 65};
  EXPECT_FALSE(ValidateVectorModel(vm, &(check = ModelCheck())));
  // 64 outputs, with the stage and the model total agreeing, are accepted; 65 are refused.
  vs.outputCount = 64;
  vm.totalOutputs = 64;
  EXPECT_TRUE(ValidateVectorModel(vm, &(check = ModelCheck()))) << check.message;
}

}  // namespace
