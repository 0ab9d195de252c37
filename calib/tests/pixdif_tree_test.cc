/*
 * Tests the dictionary layer: index mirroring in plain and multi-scale windows, label-to-angle
 * conversion, the stage learner's sums, rejection and clamping, tree evaluation with sibling
 * margins, and the loader's checks on dictionaries built with pd30test::Dictionary. Each test
 * turns a Dictionary into bytes and loads them with PixDifTreeData_LoadFromMemory, or from a
 * temporary file. Every successful load is freed with PixDifTreeData_Delete, and a detector
 * attached to that data is detached first. The built-in MV09_M2R_X5 is checked field by field
 * against its file in the source tree.
 */
#include "calib/pixdif_tree.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "calib/pixdif_detector.h"
#include "calib/tests/pd30_builder.h"
#include "gtest/gtest.h"

namespace {

using namespace kfacecore_VA;
using pd30test::Dictionary;
using pd30test::Entry;
using pd30test::Node;
using pd30test::Stage;

// Expected angles below are written in degrees and multiplied by this factor, because
// Label2FaceAngle and its head-direction variant return radians.
constexpr float kRad = 3.1415927f / 180.0f;

// The process id in the name keeps concurrent runs of the test binary from writing over each
// other's files.
std::string WriteTemp(const std::string& name, const std::vector<unsigned char>& bytes) {
  const std::string path = testing::TempDir() + "/pd30_" + std::to_string(getpid()) + "_" + name;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Reports only whether the bytes load. Successful loads are freed here; a failed load is not, and
// the truncation test checks that failure leaves nodes null.
bool Loads(const Dictionary& d) {
  const auto bytes = d.Bytes();
  PixDifTreeData data = {0, nullptr, nullptr, 0, 0, false};
  const bool ok = PixDifTreeData_LoadFromMemory(&data, bytes.data(), bytes.size());
  if (ok) PixDifTreeData_Delete(&data);
  return ok;
}

// MirrorIndex flips a flat index within a row of width 20: 25 is row 1, column 5, and maps to row
// 1, column 14, which is 34. MirrorIndexMS does the same for entries holding 4 channels, where
// channel k stands for a block of side 2^k. A block at column c lands at 20 - c - 2^k, so column 3
// with channel 2 goes to 20 - 3 - 4 = 13.
TEST(PixDifTree, MirroredIndices) {
  EXPECT_EQ(MirrorIndex(0, 20), 19);
  EXPECT_EQ(MirrorIndex(25, 20), 34);
  EXPECT_EQ(MirrorIndex(399, 20), 380);
  EXPECT_EQ(MirrorIndexMS(4 * (20 + 3) + 2, 20), 4 * (20 + 13) + 2);
  const struct {
    int c, k, mirrored;
  } cases[] = {{0, 0, 19}, {0, 1, 18}, {0, 2, 16}, {0, 3, 12}, {12, 3, 0}, {18, 1, 0}};
  // Checks the same rule on each case, for example c = 0, k = 3 giving 20 - 0 - 8 = 12, and c =
  // 18, k = 1 giving 0.
  for (const auto& t : cases) EXPECT_EQ(MirrorIndexMS(Entry(t.c, 5, t.k), 20), Entry(t.mirrored, 5, t.k)) << t.c;
  // Mirroring twice gives the entry back.
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c + (1 << k) <= 20; ++c) EXPECT_EQ(MirrorIndexMS(MirrorIndexMS(Entry(c, 7, k), 20), 20), Entry(c, 7, k));
}

// Label2FaceAngle gives the plain pose of each label. The head-direction variant keeps roll and
// 77.5-degree yaws. It scales 47.5-degree yaws by 0.763, positive pitch by 1.75 and negative pitch
// by 1.11.
TEST(PixDifTree, LabelsToAngles) {
  const struct {
    int label;
    float yaw, pitch, roll, ampYaw, ampPitch;
  } cases[] = {
      {1, 0, 0, 0, 0, 0},
      {33, -47.5f, 0, -20, -47.5f * 0.763f, 0},
      {16, 0, 0, 20, 0, 0},
      {2, 47.5f, 0, 0, 47.5f * 0.763f, 0},
      {5, 0, 55, 0, 0, 55 * 1.75f},
      {75, -77.5f, 55, -40, -77.5f, 55 * 1.75f},
      {46, 0, 0, 40, 0, 0},
      {49, 0, -55, 40, 0, -55 * 1.11f},
      // The rest of the pose table, one row each.
      {3, -47.5f, 0, 0, -47.5f * 0.763f, 0},
      {4, 0, -55, 0, 0, -55 * 1.11f},
      {6, 47.5f, -55, 0, 47.5f * 0.763f, -55 * 1.11f},
      {7, -47.5f, -55, 0, -47.5f * 0.763f, -55 * 1.11f},
      {8, 47.5f, 55, 0, 47.5f * 0.763f, 55 * 1.75f},
      {9, -47.5f, 55, 0, -47.5f * 0.763f, 55 * 1.75f},
      {10, 77.5f, 0, 0, 77.5f, 0},
      {11, -77.5f, 0, 0, -77.5f, 0},
      {12, 77.5f, -55, 0, 77.5f, -55 * 1.11f},
      {13, -77.5f, -55, 0, -77.5f, -55 * 1.11f},
      {14, 77.5f, 55, 0, 77.5f, 55 * 1.75f},
      {61, 0, 0, -40, 0, 0},
  };
  for (const auto& c : cases) {
    float y, p, r;
    Label2FaceAngle(c.label, &y, &p, &r);
    EXPECT_FLOAT_EQ(y, c.yaw * kRad) << c.label;
    EXPECT_FLOAT_EQ(p, c.pitch * kRad) << c.label;
    EXPECT_FLOAT_EQ(r, c.roll * kRad) << c.label;
    Label2FaceAngle4HeadDirectionCalc(c.label, &y, &p, &r);
    EXPECT_NEAR(y, c.ampYaw * kRad, 1e-6) << c.label;
    EXPECT_NEAR(p, c.ampPitch * kRad, 1e-6) << c.label;
    EXPECT_FLOAT_EQ(r, c.roll * kRad) << c.label;
  }
}

// With no stages the result is just the two start values added (7 + 40 = 47). Each stage adds its
// weights when the pixel difference exceeds each threshold, then rejects if the running sum falls
// below its rejection threshold.
TEST(PixDifTree, LearnerSumsRejectsAndClamps) {
  const PixDifStage stages[3] = {
      {0, 1, 10, 5, 0, 50, 0},        // d > 0: +10, d > 50: +5
      {1, 0, 100, 0, 0, 0, 16},       // d = w1 - w0, must keep 16
      {0, 0, 32767, 32767, -1, -1, INT32_MIN},
  };
  // The three stages live in the local array, so the learner must not outlive it.
  PixDifWL_2Th_Reject learner(stages, false);
  const unsigned char bright[2] = {200, 100};  // d0 = 100, d1 = -100
  EXPECT_EQ(learner.EvalPixDif(0, 7, bright, 40), 47);  // no stage reads the window
  EXPECT_EQ(learner.EvalPixDif(1, 7, bright, 0), 22);
  EXPECT_EQ(learner.EvalPixDif(2, 0, bright, 0), kPixDifReject);  // 15 < 16
  EXPECT_EQ(learner.EvalPixDif(2, 0, bright, 100), 115);
  // Differences equal to a threshold add nothing; a sum equal to the rejection threshold passes.
  const unsigned char edge[2] = {150, 100};  // d0 = 50
  // Here d0 = 50 equals the second threshold, so only the +10 counts. Stage 1's d = -50 adds
  // nothing.
  EXPECT_EQ(learner.EvalPixDif(1, 0, edge, 0), 10);
  // 10 + 6 = 16 is exactly stage 1's rejection threshold, so the sum passes rather than being
  // rejected.
  EXPECT_EQ(learner.EvalPixDif(2, 0, edge, 6), 16);
  const unsigned char level[2] = {100, 100};  // d0 = 0
  EXPECT_EQ(learner.EvalPixDif(1, 0, level, 0), 0);
  // 64-bit sums: a start near the top clamps instead of wrapping into REJECT.
  const unsigned char flat[2] = {0, 0};
  // Flat input adds 0 at stages 0 and 1. Stage 2 adds 32767 twice, since 0 > -1, which pushes
  // 2147483000 past INT32_MAX; the sum is clamped there.
  EXPECT_EQ(learner.EvalPixDif(3, 0, flat, 2147483000L), INT32_MAX);
  // Starting at INT32_MIN and adding -100 clamps to INT32_MIN + 1 rather than wrapping.
  EXPECT_EQ(learner.EvalPixDif(0, INT32_MIN, flat, -100), INT32_MIN + 1);
  EXPECT_TRUE(learner.HaveRejectionThreshold());
  // Stage indices are zero-based: 1 is the second stage, whose rejection threshold is 16.
  EXPECT_EQ(learner.GetRT(1), 16);
}

// Neutral stages make each child's score its final offset. The expected labels show A answering 2
// and B 3. A child stays only if no sibling leads it by more than the margin; with margin 200, a
// lead of 100 keeps neither, and a lead of 300 keeps A.
TEST(PixDifTree, TreeEvaluationKeepsSiblingsWithinTheirMargin) {
  // Root with two children whose scores come straight from their final offsets.
  auto make = [](int offA, int offB, int margin) {
    Dictionary d;
    d.multiScale = 0;
    Node root{0, 1, -1, {1, 2}, {margin, margin}, 0};
    root.stages = {pd30test::Neutral()};
    Node a{1, 2, 0, {}, {}, 1};
    a.stages = {pd30test::Neutral()};
    a.finalOffset = offA;
    Node b{2, 3, 0, {}, {}, 1};
    b.stages = {pd30test::Neutral()};
    b.finalOffset = offB;
    d.nodes = {root, a, b};
    return d.Bytes();
  };
  const struct {
    int offA, offB, margin, score, label;
  } cases[] = {
      {500, 500, 0, 500, 2},   // equal: both stay; B goes in front of A, A (the low end) is taken
      {400, 500, 0, 500, 3},   // A trails B: dropped
      {500, 400, 0, 500, 2},
      {500, 400, 200, kPixDifReject, -1},  // neither leads by 200
      {700, 400, 200, 700, 2},
      {2000000000, -2000000000, 0, 2000000000, 2},  // a difference of 4e9 in 64 bits, not wrapped
  };
  for (const auto& c : cases) {
    const auto bytes = make(c.offA, c.offB, c.margin);
    PixDifTreeData data = {0, nullptr, nullptr, 0, 0, false};
    ASSERT_TRUE(PixDifTreeData_LoadFromMemory(&data, bytes.data(), bytes.size()));
    PixDifTreeDetector detector;
    detector.AttachData(&data);
    // A zeroed 20 x 20 window; the neutral stages make its pixel values irrelevant.
    unsigned char window[400] = {};
    int score, label;
    detector.EvalPixDifTree(window, &score, &label);
    EXPECT_EQ(score, c.score) << c.offA << " " << c.offB;
    EXPECT_EQ(label, c.label) << c.offA << " " << c.offB;
    // Label2NodeID maps a leaf's label to its node index, here label 2 to node 1.
    EXPECT_EQ(detector.Label2NodeID(2), 1);
    EXPECT_EQ(detector.Label2NodeID(1), -1);  // the root is no leaf
    // Detaching before PixDifTreeData_Delete leaves the detector holding no pointer to the freed
    // tables.
    detector.AttachData(nullptr);
    PixDifTreeData_Delete(&data);
  }
  // A root that rejects gives REJECT and -1.
  Dictionary d = pd30test::AcceptAll(20, 20, 0);
  // A rejection threshold of INT32_MAX on the root's only stage fails any sum below it, so
  // evaluation stops at the root.
  d.nodes[0].stages[0].reject = INT32_MAX;
  const auto bytes = d.Bytes();
  PixDifTreeData data = {0, nullptr, nullptr, 0, 0, false};
  ASSERT_TRUE(PixDifTreeData_LoadFromMemory(&data, bytes.data(), bytes.size()));
  PixDifTreeDetector detector;
  detector.AttachData(&data);
  unsigned char window[400] = {};
  int score = 0, label = 0;
  detector.EvalPixDifTree(window, &score, &label);
  EXPECT_EQ(score, kPixDifReject);
  EXPECT_EQ(label, -1);
  EXPECT_EQ(detector.GetEndThreshold(0), INT32_MAX);  // INT32_MAX + 1000, clamped
  detector.AttachData(nullptr);
  PixDifTreeData_Delete(&data);
}

// PlantedPattern holds three nodes, and node 2, of type 12, reads node 1's stage table through a
// mirror.
TEST(PixDifTree, ReaderAcceptsAPlantedDictionaryAndMirrorsItsTables) {
  const auto bytes = pd30test::PlantedPattern().Bytes();
  PixDifTreeData data = {0, nullptr, nullptr, 0, 0, false};
  ASSERT_TRUE(PixDifTreeData_LoadFromMemory(&data, bytes.data(), bytes.size()));
  EXPECT_EQ(data.nodeCount, 3);
  EXPECT_TRUE(data.multiScale);
  EXPECT_EQ(data.learners[2].type, 12);
  const auto* off = static_cast<const PixDifMirrorStage*>(data.learners[1].learner->GetPPPointer(0));
  const auto* on = static_cast<const PixDifMirrorStage*>(data.learners[2].learner->GetPPPointer(0));
  EXPECT_EQ(off, on);  // the mirror-on learner reads the same table
  // Each stage stores the mirrored form of its index next to the index itself.
  EXPECT_EQ(off->mirrorIndex0, MirrorIndexMS(off->index0, 20));
  const uint16_t before = off->index0;
  // Rewrites the shared table in place, so one call changes the entries that both learners read.
  PixDifTreeData_MirrorPP(&data);
  EXPECT_EQ(off->index0, MirrorIndexMS(before, 20));
  PixDifTreeData_Delete(&data);

  // The file form, and the built-in file.
  PixDifTreeData fromFile = {0, nullptr, nullptr, 0, 0, false};
  // The path from WriteTemp stays valid for the whole call, because the temporary string lives
  // until the statement ends.
  ASSERT_TRUE(PixDifTreeData_LoadFromFile(&fromFile, WriteTemp("planted.pd30", bytes).c_str()));
  PixDifTreeData_Delete(&fromFile);
}

// Each case makes one change to a valid PlantedPattern, and the loader must refuse the result.
TEST(PixDifTree, ReaderRefusesEveryBrokenRule) {
  using Change = std::function<void(Dictionary&)>;
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"no nodes", [](Dictionary& d) { d.nodes.clear(); }},
      {"92 nodes claimed", [](Dictionary& d) { d.nodeCount = 92; }},
      {"score scale 0", [](Dictionary& d) { d.scoreScale = 0; }},
      {"id not its index", [](Dictionary& d) { d.nodes[1].id = 2; }},
      {"child out of range", [](Dictionary& d) { d.nodes[0].children[1] = 3; }},
      {"root as a child", [](Dictionary& d) { d.nodes[0].children[1] = 0; }},
      {"node twice", [](Dictionary& d) { d.nodes[0].children[1] = 1; }},
      {"unreachable node", [](Dictionary& d) { d.nodes[0].children = {1}; d.nodes[0].margins = {0}; }},
      {"a cycle below the root",
       [](Dictionary& d) {
         d.nodes[0].children = {1};
         d.nodes[1].children = {2};
         d.nodes[2].children = {1};
         d.nodes[0].margins = d.nodes[1].margins = d.nodes[2].margins = {0};
       }},
      {"group out of range", [](Dictionary& d) { d.nodes[2].group = 3; }},
      {"label 0", [](Dictionary& d) { d.nodes[1].label = 0; }},
      {"label 76", [](Dictionary& d) { d.nodes[2].label = 76; }},
      {"type 9", [](Dictionary& d) { d.nodes[0].type = 9; }},
      {"type-12 source later", [](Dictionary& d) { d.nodes[2].source = 3; }},
      {"type-12 source INT32_MIN", [](Dictionary& d) { d.nodes[2].source = INT32_MIN; }},
      {"type-12 source 0", [](Dictionary& d) { d.nodes[2].source = 0; }},
      {"type-12 source of type 8", [](Dictionary& d) { d.nodes[2].source = 1; }},
      {"type-12 source of type 8 with as many stages", [](Dictionary& d) { d.nodes[2].source = 1; d.nodes[2].stageCount = 1; }},
      {"type-12 source with fewer stages", [](Dictionary& d) { d.nodes[2].stageCount += 1; }},
      {"leaf without stages", [](Dictionary& d) { d.nodes[2].stageCount = 0; }},
      {"negative stage count", [](Dictionary& d) { d.nodes[0].stageCount = -2; d.nodes[0].stages.clear(); }},
      {"two window sizes", [](Dictionary& d) { d.nodes[2].width = 24; }},
      {"window of 65540 entries", [](Dictionary& d) { for (auto& n : d.nodes) n.width = n.height = 129; }},
      {"window sides near INT32_MAX", [](Dictionary& d) { for (auto& n : d.nodes) n.width = n.height = 0x7fffff00; }},
      {"block past the right edge", [](Dictionary& d) { d.nodes[1].stages[3].index0 = Entry(13, 0, 3); }},
      {"block past the bottom", [](Dictionary& d) { d.nodes[1].stages[3].index1 = Entry(0, 19, 1); }},
      {"index past the window", [](Dictionary& d) { d.nodes[1].stages[0].index0 = 1600; }},
      {"wrong signature", [](Dictionary& d) { d.signature = "PD31"; }},
  };
  // Checked first, so that each refusal below can only come from that case's change.
  ASSERT_TRUE(Loads(pd30test::PlantedPattern()));
  for (const auto& c : cases) {
    Dictionary d = pd30test::PlantedPattern();
    c.change(d);
    EXPECT_FALSE(Loads(d)) << c.what;
  }
  // A plain dictionary may use any pixel of its window.
  Dictionary plain = pd30test::AcceptAll(20, 20, 0);
  // In a plain 20 x 20 window, 399 is the last pixel index and 400 is one past the end.
  plain.nodes[0].stages[0].index0 = 399;
  EXPECT_TRUE(Loads(plain));
  plain.nodes[0].stages[0].index0 = 400;
  EXPECT_FALSE(Loads(plain));
  // More stages claimed than the file holds: refused, not read as zeros.
  Dictionary shortStages = pd30test::AcceptAll(20, 20, 0);
  shortStages.nodes[0].stageCount = 2;
  EXPECT_FALSE(Loads(shortStages));
  // Every truncation, and one byte too many.
  const auto bytes = pd30test::PlantedPattern().Bytes();
  // Every proper prefix of the file must fail and leave nodes null, so a partial load frees what
  // it had built.
  for (size_t n = 0; n < bytes.size(); ++n) {
    PixDifTreeData data = {0, nullptr, nullptr, 0, 0, false};
    ASSERT_FALSE(PixDifTreeData_LoadFromMemory(&data, bytes.data(), n)) << n;
    EXPECT_EQ(data.nodes, nullptr);
  }
  auto longer = bytes;
  // One trailing byte is also refused: the loader wants the input to end exactly where the
  // dictionary ends.
  longer.push_back(0);
  PixDifTreeData data = {0, nullptr, nullptr, 0, 0, false};
  EXPECT_FALSE(PixDifTreeData_LoadFromMemory(&data, longer.data(), longer.size()));
}

// A failed LoadData must leave the attached built-in data, the bias and ownsData as they were.
TEST(PixDifTree, FailedLoadsKeepTheDetectorsDictionary) {
  Dictionary wrong = pd30test::PlantedPattern();
  wrong.signature = "PD31";
  Dictionary broken = pd30test::PlantedPattern();
  broken.nodes[1].label = 99;
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {WriteTemp("pd31.pd30", wrong.Bytes()), "wrong dictionary version"},
      {WriteTemp("broken.pd30", broken.Bytes()), "failed"},
      {"/nonexistent/dictionary.pd30", "failed"},
  };
  for (const auto& c : cases) {
    PixDifTreeDetector detector;
    detector.AttachData(&MV09_M2R_X5);
    // The tests expect the bias stored as the value times 8192, rounded: 1.5 gives 12288.
    detector.SetEndThresholdBias(1.5f);
    // Stderr is captured so the message can be checked for the path and the reason for failing.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(detector.LoadData(c.path.c_str()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("PixDifTreeData::LoadFromFile(" + c.path + ") " + c.message), std::string::npos) << said;
    EXPECT_EQ(detector.data, &MV09_M2R_X5);
    EXPECT_EQ(detector.endThresholdBias, 12288);
    EXPECT_FALSE(detector.ownsData);
  }
  PixDifTreeDetector detector;
  // A successful load takes ownership of the data and resets the bias to 0.
  ASSERT_TRUE(detector.LoadData(WriteTemp("good.pd30", pd30test::PlantedPattern().Bytes()).c_str()));
  EXPECT_TRUE(detector.ownsData);
  EXPECT_EQ(detector.endThresholdBias, 0);
  detector.SetEndThresholdBias(0.1f);
  EXPECT_EQ(detector.endThresholdBias, 819);  // (int)(0.5 + 819.2)
  detector.SetEndThresholdBias(1.5f / 8192);
  EXPECT_EQ(detector.endThresholdBias, 2);  // (int)(0.5 + 1.5): half a unit rounds up
}

TEST(PixDifTree, BuiltInDictionaryMatchesItsFileAndShape) {
  const PixDifTreeData& b = MV09_M2R_X5;
  EXPECT_EQ(b.nodeCount, 22);
  EXPECT_EQ(b.scoreScale, 8192);
  EXPECT_EQ(b.defaultBias, 45056);
  EXPECT_TRUE(b.multiScale);
  PixDifTreeData file = {0, nullptr, nullptr, 0, 0, false};
  ASSERT_TRUE(PixDifTreeData_LoadFromFile(&file, PROJECT_SOURCE_ROOT "/calib/data/MV09_M2R_X5.pd30"));
  ASSERT_EQ(file.nodeCount, b.nodeCount);
  // Expected stage count of each of the 22 nodes, in node order.
  const int stages[22] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 1828, 1777, 1777, 1547, 1463, 1547, 1547, 1547, 1463};
  for (int i = 0; i < 22; ++i) {
    const PixDifTreeNode &n = b.nodes[i], &f = file.nodes[i];
    EXPECT_EQ(n.id, i);
    EXPECT_EQ(n.label, f.label) << i;
    EXPECT_EQ(n.group, f.group) << i;
    EXPECT_EQ(n.restart, f.restart) << i;
    ASSERT_EQ(n.childCount, f.childCount) << i;
    for (int c = 0; c < n.childCount; ++c) EXPECT_EQ(n.children[c], f.children[c]);
    const PixDifTreeLearner &l = b.learners[i], &g = file.learners[i];
    EXPECT_EQ(l.type, g.type) << i;
    EXPECT_EQ(l.stageCount, stages[i]) << i;
    EXPECT_EQ(g.stageCount, stages[i]) << i;
    EXPECT_EQ(l.finalOffset, g.finalOffset) << i;
    EXPECT_EQ(l.windowWidth, 20);
    EXPECT_EQ(l.windowHeight, 20);
    // Type 8 stages are plain PixDifStage records and the others mirror stages, so the raw bytes
    // compared depend on the type.
    const size_t size = l.type == 8 ? sizeof(PixDifStage) : sizeof(PixDifMirrorStage);
    for (int s = 0; s < l.stageCount; ++s)
      ASSERT_EQ(std::memcmp(l.learner->GetPPPointer(s), g.learner->GetPPPointer(s), size), 0) << i << " " << s;
  }
  // Mirror-on leaves read their sources' tables.
  const int mirrors[4][2] = {{15, 14}, {19, 16}, {20, 18}, {21, 17}};
  for (const auto& m : mirrors)
    EXPECT_EQ(b.learners[m[0]].learner->GetPPPointer(0), b.learners[m[1]].learner->GetPPPointer(0)) << m[0];
  PixDifTreeData_Delete(&file);
}

}  // namespace
