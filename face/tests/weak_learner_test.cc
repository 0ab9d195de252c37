// Every learner kind against hand-computed sums; mirror-on learners score flipped
// windows as their twins score the originals.
#include <random>
#include <vector>

#include "face/classifier_model.h"
#include "face/weak_learner.h"
#include "gtest/gtest.h"

namespace {

// A 4 x 4 plain window with known bytes: w[i] = 10 * i.
std::vector<uint8_t> Ramp() {
  std::vector<uint8_t> w(16);
  for (int i = 0; i < 16; ++i) w[i] = static_cast<uint8_t>(10 * i);
  return w;
}

TEST(StepWeakLearner, SumsPassingNodes) {
  const std::vector<uint8_t> w = Ramp();
  // d(5, 2) = 30, d(2, 5) = -30, d(7, 7) = 0.
  const StepNode nodes[] = {{5, 2, 100, 29}, {5, 2, 1000, 30}, {2, 5, -7, -31}, {7, 7, 3, -1}};
  StepWeakLearner l(nodes, 4, false);
  EXPECT_EQ(l.evaluate(5, w.data(), 1), 1 + 100 - 7 + 3 + 5);
  EXPECT_EQ(l.hasRejection(), 0);
  EXPECT_EQ(l.finalThreshold(), 0);
  StepWeakLearner empty(nodes, 0, false);
  EXPECT_EQ(empty.evaluate(5, w.data(), 11), 16);
}

TEST(TwoStepWeakLearner, BothSteps) {
  const std::vector<uint8_t> w = Ramp();
  const TwoStepNode nodes[] = {{5, 2, 10, 20, 29, 30}, {2, 5, -1, -2, -40, -30}};
  TwoStepWeakLearner l(nodes, 2, false);
  // node 0: d = 30 > 29 adds 10, not > 30; node 1: d = -30 > -40 adds -1, not > -30.
  EXPECT_EQ(l.evaluate(0, w.data(), 0), 9);
  EXPECT_EQ(l.finalThreshold(), 0);
}

TEST(LutWeakLearner, BlocksAndShortTail) {
  const std::vector<uint8_t> w = Ramp();
  // Every node adds 10 (d = 30 > 0). Block thresholds on the fourth node.
  std::vector<LutNode> nodes(6, LutNode{5, 2, 10, 0, 0, 100, 0});
  nodes[0].rejectBelow = 1000;  // not read: inside a block
  nodes[3].rejectBelow = 40;
  LutWeakLearner l(nodes.data(), 6, false);
  EXPECT_EQ(l.evaluate(7, w.data(), 0), 67);
  // Rejected after the first block though later nodes would lift it.
  nodes[3].rejectBelow = 41;
  nodes[4].s1 = 1000;
  EXPECT_EQ(l.evaluate(7, w.data(), 0), kRejectedScore);
  nodes[3].rejectBelow = 0;
  // The short tail of two nodes is tested against the last node's threshold.
  nodes[5].rejectBelow = 1051;
  EXPECT_EQ(l.evaluate(7, w.data(), 0), kRejectedScore);
  nodes[5].rejectBelow = 1050;
  EXPECT_EQ(l.evaluate(7, w.data(), 0), 1057);
  EXPECT_EQ(l.finalThreshold(), 1050);
  EXPECT_EQ(l.hasRejection(), 1);
  // Fewer than four nodes: one short block.
  LutWeakLearner three(nodes.data() + 3, 2, false);
  EXPECT_EQ(three.evaluate(0, w.data(), 0), 1010);
}

TEST(SignTableWeakLearner, CodesAndRejection) {
  const std::vector<uint8_t> w = Ramp();
  SignTableNode n{};
  // d0 = w[5]-w[2] = 30 > 0 -> 4; d1 = w[2]-w[5] = -30 > 0 no; d2 = 30 > 29 -> 1: code 5.
  n.pairs[0][0] = 5; n.pairs[0][1] = 2;
  n.pairs[1][0] = 2; n.pairs[1][1] = 5;
  n.pairs[2][0] = 5; n.pairs[2][1] = 2;
  n.t[0] = 0; n.t[1] = 0; n.t[2] = 29;
  n.score = 50;
  n.signTable = 1 << 5;
  n.rejectBelow = -1000;
  SignTableWeakLearner l(&n, 1, false);
  EXPECT_EQ(l.evaluate(3, w.data(), 10), 63);
  n.signTable = 0;  // every bit 0: subtract
  EXPECT_EQ(l.evaluate(3, w.data(), 10), -37);
  // Code 0 selects bit 0.
  n.t[0] = 30; n.t[2] = 30;
  n.signTable = 1;
  EXPECT_EQ(l.evaluate(0, w.data(), 0), 50);
  n.rejectBelow = 51;
  EXPECT_EQ(l.evaluate(0, w.data(), 0), kRejectedScore);
  n.rejectBelow = 50;  // a sum equal to the bound is kept
  EXPECT_EQ(l.evaluate(0, w.data(), 0), 50);
}

TEST(GridWeakLearner, StrictThresholds) {
  const std::vector<uint8_t> w = Ramp();
  GridNode n{};
  n.pairs[0][0] = 5; n.pairs[0][1] = 2;  // d0 = 30
  n.pairs[1][0] = 2; n.pairs[1][1] = 5;  // d1 = -30
  n.t0a = 0; n.t0b = 30;   // i = 1 (30 is not > 30)
  n.t1a = -40; n.t1b = -31;  // j = 2
  for (int k = 0; k < 9; ++k) n.grid[k] = static_cast<int16_t>(100 * k);
  n.rejectBelow = INT32_MIN;
  GridWeakLearner l(&n, 1, false);
  EXPECT_EQ(l.evaluate(1, w.data(), 0), 501);
  n.rejectBelow = 501;
  EXPECT_EQ(l.evaluate(1, w.data(), 0), kRejectedScore);
  n.rejectBelow = 500;  // a sum equal to the bound is kept
  EXPECT_EQ(l.evaluate(1, w.data(), 0), 501);
  // d1 equal to t1a does not pass it either: j = 1.
  n.rejectBelow = INT32_MIN;
  n.t1a = -30;
  EXPECT_EQ(l.evaluate(1, w.data(), 0), 401);
  // d0 equal to t0a and d1 equal to t1b: i = 0, j = 1.
  n.t0a = 30; n.t0b = 40;
  n.t1a = -40; n.t1b = -30;
  EXPECT_EQ(l.evaluate(1, w.data(), 0), 101);
}

TEST(SignVectorWeakLearner, OutputsAndEdges) {
  const std::vector<uint8_t> w = Ramp();
  SignVectorNode nodes[2] = {};
  nodes[0] = SignVectorNode{5, 2, 3, 0, {0x05, 0, 0, 0, 0, 0, 0, 0x80}};  // passes
  nodes[1] = SignVectorNode{2, 5, 100, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};  // fails
  SignVectorWeakLearner l(nodes, false);
  std::vector<int> init(64, 10), out(64, -1);
  l.evaluate(2, 64, init.data(), w.data(), out.data());
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[2], 13);
  EXPECT_EQ(out[63], 13);
  EXPECT_EQ(out[62], 7);
  // A difference equal to the threshold does not pass: d = 30, threshold 30.
  SignVectorNode equal{5, 2, 3, 30, {0xFF, 0, 0, 0, 0, 0, 0, 0}};
  SignVectorWeakLearner at(&equal, false);
  std::vector<int> same(8, -1);
  at.evaluate(1, 8, init.data(), w.data(), same.data());
  EXPECT_EQ(same, std::vector<int>(8, 10));
  std::vector<int> untouched(4, -1);
  l.evaluate(2, 0, init.data(), w.data(), untouched.data());
  EXPECT_EQ(untouched[0], -1);
  l.evaluate(0, 4, init.data(), w.data(), untouched.data());
  EXPECT_EQ(untouched[3], 10);
}

TEST(FeatureEvaluator, ConcatenatesStages) {
  const std::vector<uint8_t> w = Ramp();
  SignVectorNode node{5, 2, 1, 0, {0xFF, 0, 0, 0, 0, 0, 0, 0}};
  SignVectorWeakLearner l(&node, false);
  const int32_t i0[2] = {1, 2}, i1[3] = {5, 6, 7};
  VectorStage stages[2] = {{1, 4, 4, 1, 2, &l, i0}, {1, 4, 4, 0, 3, &l, i1}};
  VectorModel model{stages, "m", 16384, 0, 2, 5};
  FeatureEvaluator e;
  e.setModel(&model);
  int out[5];
  e.evaluate(w.data(), out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 5);
  EXPECT_EQ(out[4], 7);
}

// Packed 6 x 6 window: mirror-on learners read the mirrored pairs, so a table whose
// mirrored pairs are the reflection of its plain pairs scores a flipped window as the
// mirror-off twin scores the original.
TEST(MirrorLearners, MirrorOnScoresFlippedWindowAsTwin) {
  const int side = 6;
  std::mt19937 rng(4);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> win(side * side * 4), flipped(win.size());
    for (uint8_t& v : win) v = static_cast<uint8_t>(rng());
    // Flip by cells: channel c at column x goes to side - x - 2^c (where written).
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        for (int c = 0; c < 4; ++c) {
          const uint16_t off = static_cast<uint16_t>((y * side + x) * 4 + c);
          const int w = 1 << c;
          if (x + w <= side) flipped[MirrorPackedPixelIndex(off, side)] = win[off];
        }
    auto offset = [&]() {
      const int c = static_cast<int>(rng() % 3), reach = side - (1 << c);
      return static_cast<uint16_t>(((rng() % (reach + 1)) * side + rng() % (reach + 1)) * 4 + c);
    };
    auto m = [&](uint16_t o) { return MirrorPackedPixelIndex(o, side); };
    std::vector<MirrorLutNode> lut(5);
    for (MirrorLutNode& n : lut) {
      n.a = offset(); n.b = offset(); n.ma = m(n.a); n.mb = m(n.b);
      n.s1 = static_cast<int16_t>(rng() % 200 - 100); n.s2 = static_cast<int16_t>(rng() % 200 - 100);
      n.t1 = static_cast<int16_t>(rng() % 100 - 50); n.t2 = static_cast<int16_t>(rng() % 100 - 50);
      n.rejectBelow = -100000;
    }
    MirrorOffLutWeakLearner off(lut.data(), 5, false);
    MirrorOnLutWeakLearner on(lut.data(), 5);
    EXPECT_EQ(on.evaluate(7, flipped.data(), 3), off.evaluate(7, win.data(), 3));

    std::vector<MirrorSignTableNode> sign(3);
    for (MirrorSignTableNode& n : sign) {
      for (int k = 0; k < 3; ++k) {
        n.pairs[k][0] = offset(); n.pairs[k][1] = offset();
        n.mirrored[k][0] = m(n.pairs[k][0]); n.mirrored[k][1] = m(n.pairs[k][1]);
        n.t[k] = static_cast<int16_t>(rng() % 60 - 30);
      }
      n.signTable = static_cast<uint8_t>(rng());
      n.score = static_cast<int16_t>(rng() % 500);
      n.rejectBelow = -100000;
    }
    MirrorOffSignTableWeakLearner soff(sign.data(), 3, false);
    MirrorOnSignTableWeakLearner son(sign.data(), 3);
    EXPECT_EQ(son.evaluate(0, flipped.data(), 0), soff.evaluate(0, win.data(), 0));

    std::vector<MirrorGridNode> grid(3);
    for (MirrorGridNode& n : grid) {
      for (int k = 0; k < 2; ++k) {
        n.pairs[k][0] = offset(); n.pairs[k][1] = offset();
        n.mirrored[k][0] = m(n.pairs[k][0]); n.mirrored[k][1] = m(n.pairs[k][1]);
      }
      n.t0a = -20; n.t0b = 20; n.t1a = -10; n.t1b = 30;
      for (int16_t& g : n.grid) g = static_cast<int16_t>(rng() % 1000 - 500);
      n.rejectBelow = -100000;
    }
    MirrorOffGridWeakLearner goff(grid.data(), 3, false);
    MirrorOnGridWeakLearner gon(grid.data(), 3);
    EXPECT_EQ(gon.evaluate(0, flipped.data(), 0), goff.evaluate(0, win.data(), 0));
  }
}

}  // namespace
