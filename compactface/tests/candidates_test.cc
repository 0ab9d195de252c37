#include "compactface/candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace compactface {
namespace {

KFaceCandidate Box(float x, float y, float w, float h, int32_t score = 0) {
  KFaceCandidate c;
  c.x = x; c.y = y; c.width = w; c.height = h;
  c.score = c.weight = score;
  c.count = 1;
  return c;
}

struct PoolFixture : ::testing::Test {
  PoolFixture() : store(48 * 8 / 4) { pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 48 * 8); }
  std::vector<uint32_t> store;
  KFaceListPool pool;

  std::vector<int32_t> Scores(const KFaceList& l) {
    std::vector<int32_t> s;
    for (uint32_t n = l.first(); n != kNil; n = l.next(n)) s.push_back(l.at(n).score);
    return s;
  }
};

TEST_F(PoolFixture, InsertEraseCopyAndExhaustion) {
  EXPECT_EQ(pool.Capacity(), 8u);
  {
    KFaceList a(&pool);
    for (int i = 0; i < 5; ++i) a.push_back(Box(0, 0, 0.1f, 0.1f, i));
    const uint32_t mid = a.next(a.next(a.first()));
    a.insert(mid, Box(0, 0, 0.1f, 0.1f, 42));
    EXPECT_EQ(Scores(a), (std::vector<int32_t>{0, 1, 42, 2, 3, 4}));
    a.erase(a.first());
    EXPECT_EQ(Scores(a), (std::vector<int32_t>{1, 42, 2, 3, 4}));
    KFaceList b(a);  // only three free nodes are left: the copy keeps the first three
    EXPECT_EQ(Scores(b), (std::vector<int32_t>{1, 42, 2}));
    EXPECT_EQ(pool.FreeCount(), 0u);
    const uint32_t last = b.first();
    EXPECT_EQ(b.insert(last, Box(0, 0, 1, 1, 7)), last);  // full pool: nothing inserted
    EXPECT_EQ(b.size(), 3u);
  }
  EXPECT_EQ(pool.FreeCount(), 8u);  // every node is back
}

TEST_F(PoolFixture, FreeNodesCirculateFirstInFirstOut) {
  KFaceList a(&pool);
  const uint32_t n0 = a.push_back(Box(0, 0, 1, 1));
  EXPECT_EQ(n0, 0u);
  a.erase(n0);  // goes to the tail of the free list
  EXPECT_EQ(a.push_back(Box(0, 0, 1, 1)), 1u);
}

TEST(Candidates, EnlargeClipsAtTheEdges) {
  KFaceCandidate c = Box(0.9f, 0.4f, 0.2f, 0.2f);
  c.enlarge(2.0f);
  EXPECT_FLOAT_EQ(c.x, 0.8f);
  EXPECT_FLOAT_EQ(c.width, 0.2f);
  EXPECT_FLOAT_EQ(c.y, 0.3f);
  EXPECT_FLOAT_EQ(c.height, 0.4f);
  KFaceCandidate d = Box(0.05f, 0.0f, 0.2f, 0.1f);
  d.enlarge(2.0f, 3.0f);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_FLOAT_EQ(d.width, 0.4f);  // pushed against the left edge, keeps its size
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_FLOAT_EQ(d.height, 0.3f);
  // At the bottom edge the height is clipped by the top, not by the left.
  KFaceCandidate e = Box(0.3f, 0.9f, 0.2f, 0.2f);
  e.enlarge(2.0f);
  EXPECT_FLOAT_EQ(e.x, 0.2f);
  EXPECT_FLOAT_EQ(e.width, 0.4f);
  EXPECT_FLOAT_EQ(e.y, 0.8f);
  EXPECT_FLOAT_EQ(e.height, 0.2f);
}

TEST(Candidates, PoseDecoding) {
  const float deg = 3.14159274f / 180.0f;
  float yaw, pitch, roll;
  poseAngles(17, &yaw, &pitch, &roll);
  EXPECT_FLOAT_EQ(yaw, -47.5f * deg * 0.763f);
  EXPECT_EQ(pitch, 0.0f);
  EXPECT_FLOAT_EQ(roll, -20.0f * deg);
  poseAngles(1, &yaw, &pitch, &roll);
  EXPECT_EQ(yaw + pitch + roll, 0.0f);
  poseAngles(5, &yaw, &pitch, &roll);
  EXPECT_FLOAT_EQ(pitch, 55.0f * deg * 1.4545f);
  poseAngles(75, &yaw, &pitch, &roll);
  EXPECT_FLOAT_EQ(roll, 40.0f * deg);
  EXPECT_FLOAT_EQ(yaw, 77.5f * deg);
  for (int bad : {0, -3, 76, 65535}) {
    poseAngles(bad, &yaw, &pitch, &roll);
    EXPECT_EQ(yaw + pitch + roll, 0.0f) << bad;
  }
}

// Every row of the pose tables: pose id r + 1 + 15 q decodes to the yaw and pitch of row r
// times their factors and the roll of q.
TEST(Candidates, PoseTables) {
  const float deg = 3.14159274f / 180.0f;
  const float angles[15][2] = {{0, 0},       {-47.5f, 0},   {47.5f, 0},   {0, -55},      {0, 55},
                               {-47.5f, -55}, {47.5f, -55}, {-47.5f, 55}, {47.5f, 55},   {-77.5f, 0},
                               {77.5f, 0},   {-77.5f, -55}, {77.5f, -55}, {-77.5f, 55},  {77.5f, 55}};
  const float amp[15][2] = {{1, 1},          {0.763f, 1},       {0.763f, 1},       {1, 1.11f},
                            {1, 1.4545f},    {0.763f, 1.11f},   {0.763f, 1.11f},   {0.763f, 1.4545f},
                            {0.763f, 1.4545f}, {1, 1},          {1, 1},            {1, 1.11f},
                            {1, 1.11f},      {1, 1.4545f},      {1, 1.4545f}};
  const float roll[5] = {0, -20, 20, -40, 40};
  for (int q = 0; q < 5; ++q) {
    for (int r = 0; r < 15; ++r) {
      float yaw, pitch, rl;
      poseAngles(1 + r + 15 * q, &yaw, &pitch, &rl);
      EXPECT_FLOAT_EQ(yaw, angles[r][0] * deg * amp[r][0]) << r << " " << q;
      EXPECT_FLOAT_EQ(pitch, angles[r][1] * deg * amp[r][1]) << r << " " << q;
      EXPECT_FLOAT_EQ(rl, roll[q] * deg) << r << " " << q;
    }
  }
}

TEST(Candidates, ConvertAnglesOfSingleAxisRotations) {
  float r, p, y;
  convertAngles(0.3f, 0, 0, &r, &p, &y);
  EXPECT_NEAR(r, -0.3f, 1e-6); EXPECT_NEAR(p, 0, 1e-6); EXPECT_NEAR(y, 0, 1e-6);
  convertAngles(0, 0.4f, 0, &r, &p, &y);
  EXPECT_NEAR(r, 0, 1e-6); EXPECT_NEAR(p, 0.4f, 1e-6); EXPECT_NEAR(y, 0, 1e-6);
  convertAngles(0, 0, -0.7f, &r, &p, &y);
  EXPECT_NEAR(r, 0, 1e-6); EXPECT_NEAR(p, 0, 1e-6); EXPECT_NEAR(y, 0.7f, 1e-6);
}

TEST(Candidates, OverlapAndSimilarSize) {
  // Touching along an edge is no overlap; identical boxes overlap below 1 only.
  EXPECT_FALSE(overlaps(Box(0, 0, 0.5f, 0.5f), Box(0.5f, 0, 0.5f, 0.5f), 0));
  EXPECT_TRUE(overlaps(Box(0, 0, 0.5f, 0.5f), Box(0, 0, 0.5f, 0.5f), 0.999f));
  EXPECT_FALSE(overlaps(Box(0, 0, 0.5f, 0.5f), Box(0, 0, 0.5f, 0.5f), 1.0f));
  // A small box inside a large one: ratio 1 to the small area.
  EXPECT_TRUE(overlaps(Box(0, 0, 1, 1), Box(0.4f, 0.4f, 0.1f, 0.1f), 0.99f));
  // Half-overlapping equal boxes: 0.5 of each.
  EXPECT_TRUE(overlaps(Box(0, 0, 0.4f, 0.4f), Box(0.2f, 0, 0.4f, 0.4f), 0.4f));
  EXPECT_FALSE(overlaps(Box(0, 0, 0.4f, 0.4f), Box(0.2f, 0, 0.4f, 0.4f), 0.5f));
  EXPECT_TRUE(similarSize(Box(0, 0, 0.5f, 1), Box(0, 0, 1, 1)));
  EXPECT_TRUE(similarSize(Box(0, 0, 1.5f, 1), Box(0, 0, 1, 1)));
  EXPECT_FALSE(similarSize(Box(0, 0, 0.49f, 1), Box(0, 0, 1, 1)));
  EXPECT_FALSE(similarSize(Box(0, 0, 2, 1), Box(0, 0, 1, 1)));  // not symmetric:
  EXPECT_TRUE(similarSize(Box(0, 0, 1, 1), Box(0, 0, 2, 1)));
}

TEST_F(PoolFixture, SuppressKeepsTheBestOfOverlappingBoxes) {
  KFaceList l(&pool);
  l.push_back(Box(0.0f, 0, 0.3f, 0.3f, 5));
  l.push_back(Box(0.1f, 0, 0.3f, 0.3f, 9));
  l.push_back(Box(0.2f, 0, 0.3f, 0.3f, 7));
  l.push_back(Box(0.7f, 0.7f, 0.2f, 0.2f, 1));
  suppress(&l, 0.37f);
  EXPECT_EQ(Scores(l), (std::vector<int32_t>{9, 1}));
  EXPECT_EQ(pool.FreeCount(), 6u);
}

TEST_F(PoolFixture, MergeWeightsAndCounts) {
  KFaceCandidate c = Box(0.2f, 0.2f, 0.2f, 0.2f, 10);
  KFaceList members(&pool);
  KFaceCandidate p = Box(0.3f, 0.2f, 0.2f, 0.2f, 0);
  members.push_back(p);
  mergeInto(&c, &members, true, 0.4f);
  // Weights 10 and max(0, 1) = 1: the mean leans to c.
  EXPECT_FLOAT_EQ(c.x, (10.0f * 0.2f + 1.0f * 0.3f) / 11.0f);
  EXPECT_EQ(c.weight, 5);
  EXPECT_EQ(c.count, 2);
  EXPECT_EQ(c.score, 10);

  // The other way round: a target of weight 0 counts as 1 against the member's 10.
  KFaceCandidate light = Box(0.2f, 0.2f, 0.2f, 0.2f, 0);
  KFaceList heavier(&pool);
  heavier.push_back(Box(0.3f, 0.2f, 0.2f, 0.2f, 10));
  mergeInto(&light, &heavier, true, 0.4f);
  EXPECT_FLOAT_EQ(light.x, (1.0f * 0.2f + 10.0f * 0.3f) / 11.0f);
  EXPECT_EQ(light.weight, 5);
  EXPECT_EQ(light.count, 2);
  EXPECT_EQ(light.score, 10);

  // Sizes are compared as the target's width over the member's: a member half as wide
  // as the target is too small, one twice as wide is similar enough.
  KFaceCandidate wide = Box(0.2f, 0.2f, 0.4f, 0.4f, 3);
  KFaceList narrow(&pool);
  narrow.push_back(Box(0.2f, 0.2f, 0.2f, 0.2f, 3));
  mergeInto(&wide, &narrow, true, 0.4f);
  EXPECT_EQ(wide.count, 1);
  KFaceCandidate small = Box(0.2f, 0.2f, 0.2f, 0.2f, 3);
  KFaceList large(&pool);
  large.push_back(Box(0.2f, 0.2f, 0.4f, 0.4f, 3));
  mergeInto(&small, &large, true, 0.4f);
  EXPECT_EQ(small.count, 2);
  EXPECT_FLOAT_EQ(small.width, 0.3f);

  // No qualifying member (too far, or too different in size): unchanged.
  KFaceCandidate d = Box(0.2f, 0.2f, 0.2f, 0.2f, 3);
  KFaceList others(&pool);
  others.push_back(Box(0.7f, 0.7f, 0.2f, 0.2f, 50));
  others.push_back(Box(0.2f, 0.2f, 0.45f, 0.45f, 50));
  const KFaceCandidate before = d;
  mergeInto(&d, &others, true, 0.4f);
  EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);
  // Without own values and with no member, the count drops to 0.
  mergeInto(&d, &others, false, 0.4f);
  EXPECT_EQ(d.count, 0);
  // Large weights do not overflow.
  KFaceCandidate big = Box(0.2f, 0.2f, 0.2f, 0.2f, INT32_MAX);
  big.count = 60000;
  KFaceList heavy(&pool);
  KFaceCandidate h = big;
  heavy.push_back(h);
  mergeInto(&big, &heavy, true, 0.4f);
  EXPECT_EQ(big.weight, INT32_MAX);
  EXPECT_EQ(big.count, uint16_t((60000 * 2) % 65536));
}

TEST_F(PoolFixture, MergeAllErasesEmptiedTargets) {
  KFaceList targets(&pool), members(&pool);
  targets.push_back(Box(0.1f, 0.1f, 0.2f, 0.2f, 4));
  targets.push_back(Box(0.6f, 0.6f, 0.2f, 0.2f, 6));
  members.push_back(Box(0.12f, 0.1f, 0.2f, 0.2f, 8));
  mergeAll(&targets, &members, false, 0.4f);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets.at(targets.first()).score, 8);
  EXPECT_FLOAT_EQ(targets.at(targets.first()).x, 0.12f);
}

}  // namespace
}  // namespace compactface
