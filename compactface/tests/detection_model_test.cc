/*
 * Checks KFaceDetectionModel's tree search. Each test builds a DetectionModelDesc with Tree,
 * writes and loads it through GetDetectionDictionary, and evaluates a 400-byte window (20 by 20).
 * Constant and rejecting nodes make every node's score predictable, so the tests can pin down
 * which leaf the search ends on and which score it reports. Further checks cover restart flags,
 * sibling margins, lowest-pending-first expansion and the score conversions at scale 4.
 */
#include "compactface/detection_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "compactface/bytes.h"
#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;

// A node that evaluates to acc + value (kind 7 without elements: it never rejects and
// reports reject thresholds).
NodeDesc Constant(int32_t value) {
  NodeDesc n;
  n.kind = 7;
  n.bias = value;
  return n;
}

// A node that rejects every window.
NodeDesc Rejecting() {
  NodeDesc n;
  n.kind = 7;
  ElementDesc e;
  e.r = 1;  // the vote is 0 (d(0, 0) = 0 is not above 0), below r
  n.elements = {e};
  return n;
}

// scoreScale 4 makes toScore divide raw sums by 4. The score points map raw 0 to 0 percent and 1
// to 100 percent.
struct Tree {
  DetectionModelDesc desc;
  Tree() {
    desc.scoreScale = 4;
    desc.defaultThreshold = 3;
    desc.scores = {0, 1};
    desc.percents = {0, 100};
  }
  // Entry i is paired with node i in the order Add is called, so children name the indices of
  // later Add calls. restart defaults to 1.
  void Add(NodeDesc node, int32_t poseId, std::vector<int32_t> children = {},
           std::vector<int32_t> margins = {}, int32_t restart = 1) {
    EntryDesc e;
    e.poseId = poseId;
    e.children = std::move(children);
    e.margins = std::move(margins);
    e.restart = restart;
    desc.entries.push_back(e);
    desc.nodes.push_back(std::move(node));
  }
};

struct Evaluated {
  int32_t score, poseId;
};

// Evaluates an all-zero window. score and poseId start at 0, so an unwritten output would read as
// 0.
Evaluated Search(const Tree& t) {
  Blob blob(WriteDetectionBlob(t.desc));
  DetectionDictionary d;
  EXPECT_EQ(GetDetectionDictionary(blob.dict(), &d), 0u);
  KFaceDetectionModel model(&d);
  std::vector<uint8_t> window(400, 0);
  Evaluated r{0, 0};
  model.evaluate(window.data(), &r.score, &r.poseId);
  return r;
}

TEST(DetectionModel, RejectingRootAndRootLeaf) {
  Tree rejecting;
  rejecting.Add(Rejecting(), 0, {1});
  rejecting.Add(Constant(5), 1);
  const Evaluated r = Search(rejecting);
  // A rejecting root ends the search at once: its child is never scored, and the pose is -1.
  EXPECT_EQ(r.score, kRejected);
  EXPECT_EQ(r.poseId, -1);

  Tree leaf;
  leaf.Add(Constant(17), 3);
  const Evaluated l = Search(leaf);
  EXPECT_EQ(l.score, 17);
  EXPECT_EQ(l.poseId, 3);
}

TEST(DetectionModel, RestartDecidesWhetherTheSumCarriesOn) {
  Tree chain;
  chain.Add(Constant(100), 0, {1});
  chain.Add(Constant(10), 0, {2});
  chain.Add(Constant(1), 7);
  // With restart 1 each entry starts a new sum, so only the leaf's 1 remains. With restart 0 the
  // sums carry on: 100 + 10 + 1 = 111.
  EXPECT_EQ(Search(chain).score, 1);
  Tree carry;
  carry.Add(Constant(100), 0, {1});
  carry.Add(Constant(10), 0, {2}, {}, 0);
  carry.Add(Constant(1), 7, {}, {}, 0);
  EXPECT_EQ(Search(carry).score, 111);
}

TEST(DetectionModel, EqualChildrenBothPassAndTheFirstListedIsTaken) {
  Tree t;
  t.Add(Constant(0), 0, {1, 2}, {0, 0});
  t.Add(Constant(5), 11);
  t.Add(Constant(5), 12);
  // Both children score 5 with margin 0, so both pass, and the first one listed wins.
  EXPECT_EQ(Search(t).poseId, 11);
  Tree swapped;
  swapped.Add(Constant(0), 0, {2, 1}, {0, 0});
  swapped.Add(Constant(5), 11);
  swapped.Add(Constant(5), 12);
  EXPECT_EQ(Search(swapped).poseId, 12);
  // Margin 0 lets only the best through, even when the best's branch is deeper.
  Tree best;
  best.Add(Constant(0), 0, {1, 2}, {0, 0});
  best.Add(Constant(4), 11);
  best.Add(Constant(6), 0, {3});
  best.Add(Constant(9), 13);
  // Child 2 scores 6 against child 1's 4, so only child 2 passes margin 0, and its deeper leaf 13
  // is reached.
  EXPECT_EQ(Search(best).poseId, 13);
}

TEST(DetectionModel, SearchContinuesWithTheLowestPendingScore) {
  // Both children pass (margin -100); the lower-scoring one is expanded first and its
  // leaf ends the search although the other branch is still pending.
  Tree t;
  t.Add(Constant(0), 0, {1, 2}, {-100, -100});
  t.Add(Constant(50), 0, {3});
  t.Add(Constant(20), 0, {4});
  t.Add(Constant(1), 31);
  t.Add(Constant(2), 32);
  // Child 2 scores 20 against child 1's 50, so it is expanded first and its leaf, pose 32, ends
  // the search.
  EXPECT_EQ(Search(t).poseId, 32);
  // A rejected child is never expanded.
  Tree r;
  r.Add(Constant(0), 0, {1, 2}, {-100, -100});
  r.Add(Constant(50), 21);
  r.Add(Rejecting(), 22);
  EXPECT_EQ(Search(r).poseId, 21);
  // A negative child count is skipped like a dead end.
  Tree neg;
  neg.Add(Constant(0), 0, {1, 2}, {-100, -100});
  neg.Add(Constant(50), 41);
  neg.Add(Constant(10), 0);
  std::vector<uint8_t> bytes = WriteDetectionBlob(neg.desc);
  const BlobOffsets off = DetectionBlobOffsets(neg.desc);
  // Entries are 28 bytes each, and the child count sits 12 bytes in. Entry 2's count is set to -1.
  StoreI32(bytes.data() + off.entries + 2 * 28 + 12, -1);
  Blob blob(bytes);
  DetectionDictionary d;
  ASSERT_EQ(GetDetectionDictionary(blob.dict(), &d), 0u);
  KFaceDetectionModel model(&d);
  std::vector<uint8_t> window(400, 0);
  int32_t score, pose;
  model.evaluate(window.data(), &score, &pose);
  EXPECT_EQ(pose, 41);
}

TEST(DetectionModel, MarginsAgainstSiblings) {
  Tree t;
  t.Add(Constant(0), 0, {1, 2, 3}, {-95, -95, -95});
  t.Add(Constant(0), 1);
  t.Add(Constant(0), 2);
  t.Add(Constant(0), 3);
  Blob blob(WriteDetectionBlob(t.desc));
  DetectionDictionary d;
  ASSERT_EQ(GetDetectionDictionary(blob.dict(), &d), 0u);
  KFaceDetectionModel model(&d);
  // scores[i] is child i's score, with slot 0 unused. A child passes when it is within the margin
  // of the best passing sibling. 200 passes, 104 is 96 below and fails, and 105 is exactly 95
  // below and passes.
  int32_t scores[4] = {0, 200, 200 - 96, 200 - 95};
  EXPECT_TRUE(model.childPasses(1, -95, scores));
  EXPECT_FALSE(model.childPasses(2, -95, scores));
  EXPECT_TRUE(model.childPasses(3, -95, scores));
  scores[1] = kRejected;  // a rejected sibling does not count
  EXPECT_TRUE(model.childPasses(2, -95, scores));
  EXPECT_FALSE(model.childPasses(1, -95, scores));
  int32_t extreme[4] = {0, INT32_MAX, INT32_MIN + 1, 0};
  // INT32_MAX minus (INT32_MIN + 1) does not fit in 32 bits, yet child 2 is still judged as far
  // below.
  EXPECT_FALSE(model.childPasses(2, 0, extreme));  // no wrap-around in the difference
  EXPECT_TRUE(model.childPasses(1, 0, extreme));
}

TEST(DetectionModel, ScoreConversionsAndLeafThresholds) {
  Tree t;
  NodeDesc root = Constant(0);
  t.Add(root, 0, {1});
  NodeDesc leaf;
  leaf.kind = 34;
  ElementDesc e;
  e.r = -20;
  leaf.elements = {e, e};
  leaf.elements[1].r = -7;
  leaf.bias = 2;
  t.Add(leaf, 9);
  Blob blob(WriteDetectionBlob(t.desc));
  DetectionDictionary d;
  ASSERT_EQ(GetDetectionDictionary(blob.dict(), &d), 0u);
  KFaceDetectionModel model(&d);
  // At scale 4, raw 10 is score 2.5, and toRaw multiplies by 4 and adds 0.5 before truncating.
  EXPECT_EQ(model.toScore(10), 2.5f);
  EXPECT_EQ(model.toRaw(2.5f), 10);
  EXPECT_EQ(model.toRaw(-0.5f), -1);  // (int)(-2 + 0.5) truncates toward zero
  // -0.1 * 4 + 0.5 = 0.1, which truncates to 0.
  EXPECT_EQ(model.toRaw(-0.1f), 0);
  // Results beyond the int32 range saturate to INT32_MAX and INT32_MIN.
  EXPECT_EQ(model.toRaw(1e30f), INT32_MAX);
  EXPECT_EQ(model.toRaw(-1e30f), INT32_MIN);
  // The leaf's threshold -5 matches its larger element r, -7, plus the bias 2.
  EXPECT_EQ(model.leafThreshold(9), -5);
  // findLeafNode looks up the node by pose id. Pose 0 belongs to the root, which is not a leaf, so
  // it gives -1.
  EXPECT_EQ(model.findLeafNode(9), 1);
  EXPECT_EQ(model.findLeafNode(0), -1);
  EXPECT_EQ(model.defaultThreshold(), 3);
  EXPECT_TRUE(model.hasRejectThresholds());
  // A window width of 20 matches the 400-byte window used throughout.
  EXPECT_EQ(model.windowWidth(), 20);
  EXPECT_EQ(model.outputCount(), 1);
  EXPECT_FALSE(model.isMultiChannel());
}

TEST(DetectionModel, PlantedPatternAndItsMirrorImage) {
  Blob blob(WriteDetectionBlob(compactface_test::PlantedRollModel()));
  DetectionDictionary d;
  ASSERT_EQ(GetDetectionDictionary(blob.dict(), &d), 0u);
  KFaceDetectionModel model(&d);
  const int count = d.nodes[1].count;
  std::vector<uint8_t> window(400);
  for (bool mirrored : {false, true}) {
    for (int i = 0; i < 400; ++i) window[size_t(i)] = compactface_test::PatternPixel(i % 20, i / 20, mirrored);
    int32_t score, pose;
    model.evaluate(window.data(), &score, &pose);
    // Every element of node 1 votes 10 in either orientation. The drawn pattern and its mirror
    // image give different poses, 16 and 31.
    EXPECT_EQ(score, 10 * count);
    EXPECT_EQ(pose, mirrored ? 31 : 16);
  }
  // A uniform grey window matches neither pattern and is rejected, giving pose -1.
  std::fill(window.begin(), window.end(), 128);
  int32_t score, pose;
  model.evaluate(window.data(), &score, &pose);
  EXPECT_EQ(pose, -1);
}

}  // namespace
}  // namespace compactface
