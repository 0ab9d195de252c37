// Time-event clustering through the C interface: hand-worked cases, the layer rules,
// incremental mode, out-of-order input and failure paths.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <set>

#include "corla2/corla.h"
#include "corla2/tec/corla_tec.h"
#include "corla2/tests/tec_test_util.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

using corla_test::Groups;
using corla_test::Layer;
using corla_test::TecEngine;

TEST(CorlaTecParams, DefaultsAndSetters) {
  CorlaTecParam* p = CorlaTecParamCreate();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, CorlaTecParamGetClusteringMode(p));
  EXPECT_EQ(1u, CorlaTecParamGetLocalDataMode(p));
  EXPECT_EQ(1u, CorlaTecParamGetSortingMode(p));
  EXPECT_EQ(0u, CorlaTecParamGetNumOfLayers(p));
  EXPECT_EQ(nullptr, CorlaTecParamGetLayerParam(p, 0));
  EXPECT_EQ(0, CorlaTecParamSetClusteringMode(p, 7));
  EXPECT_EQ(7u, CorlaTecParamGetClusteringMode(p));
  EXPECT_EQ(3, CorlaTecParamSetClusteringMode(nullptr, 1));
  EXPECT_EQ(3, CorlaTecParamSetLocalDataMode(nullptr, 1));
  EXPECT_EQ(3, CorlaTecParamSetSortingMode(nullptr, 1));
  _CorlaTecLayerParam two[] = {Layer(10, 100, 2.0f, 5, 3), Layer(5, 50, 1.0f)};
  EXPECT_EQ(3, CorlaTecParamSetLayerParams(p, 0, two));
  EXPECT_EQ(3, CorlaTecParamSetLayerParams(p, 2, nullptr));
  EXPECT_EQ(3, CorlaTecParamSetLayerParams(nullptr, 2, two));
  EXPECT_EQ(0, CorlaTecParamSetLayerParams(p, 2, two));
  ASSERT_EQ(2u, CorlaTecParamGetNumOfLayers(p));
  EXPECT_EQ(3u, CorlaTecParamGetLayerParam(p, 0)->maximum_cluster_num);
  EXPECT_EQ(50u, CorlaTecParamGetLayerParam(p, 1)->force_split_td);
  EXPECT_EQ(nullptr, CorlaTecParamGetLayerParam(p, 2));
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(4, CorlaTecParamSetLayerParams(p, 2, two));
  }
  EXPECT_EQ(2u, CorlaTecParamGetNumOfLayers(p));
  CorlaTecParamDispose(&p);
  EXPECT_EQ(nullptr, p);
  CorlaTecParamDispose(&p);
  CorlaTecParamDispose(nullptr);
}

TEST(CorlaTecParams, InvalidLayersAreRefusedAndCleared) {
  const _CorlaTecLayerParam base = Layer(10, 100, 2.0f, 0, 0);
  struct Case {
    const char* what;
    std::vector<_CorlaTecLayerParam> layers;
    int32_t rc;
  } cases[] = {
      {"merge above split", {Layer(101, 100, 0)}, 3},
      {"cluster limit 1", {Layer(0, 0, 0, 0, 1)}, 3},
      {"leaf limit 1", {Layer(0, 0, 0, 1, 0)}, 3},
      {"negative threshold", {Layer(0, 0, -0.5f)}, 3},
      {"deeper threshold larger", {base, Layer(10, 100, 2.5f)}, 3},
      {"deeper merge larger", {base, Layer(11, 100, 2.0f)}, 3},
      {"deeper split larger", {base, Layer(10, 101, 2.0f)}, 3},
      {"equal layers", {base, base}, 0},
      {"finer layers", {base, Layer(0, 10, 1.0f, 2, 2)}, 0},
  };
  for (const Case& c : cases) {
    CorlaTecParam* p = CorlaTecParamCreate();
    _CorlaTecLayerParam old = base;
    ASSERT_EQ(0, CorlaTecParamSetLayerParams(p, 1, &old));
    EXPECT_EQ(c.rc, CorlaTecParamSetLayerParams(p, static_cast<uint32_t>(c.layers.size()), c.layers.data()))
        << c.what;
    EXPECT_EQ(c.rc == 0 ? c.layers.size() : 0u, CorlaTecParamGetNumOfLayers(p)) << c.what;
    CorlaTecParamDispose(&p);
  }
}

TEST(CorlaTecEngine, LibInfoEmptyEngineAndAContentWithoutATimeIsRefused) {
  TecEngine e;
  const CorlaLibInfo* info = CorlaGetLibInfo(e.handle());
  EXPECT_STREQ("corla-tec", info->libraryName);
  EXPECT_STREQ("2.4.11303.11400", info->libraryVersion);
  EXPECT_STREQ("2.2.11210.11200", info->frameworkVersion);
  EXPECT_EQ(16, e.Cluster());
  EXPECT_TRUE(e.Logged("no contents\n"));
  EXPECT_EQ(3, CorlaInsertContent(e.handle(), nullptr, nullptr, nullptr));
  _CorlaContent no_time{1, nullptr};
  EXPECT_EQ(3, CorlaInsertContent(e.handle(), &no_time, nullptr, nullptr));
  // contents but no layers
  e.Insert({5, 6});
  EXPECT_EQ(3, e.Cluster());
  EXPECT_EQ("doClustering() failed.\n", e.LastError());
  EXPECT_TRUE(e.Logged("CorlTecParam GetNumOfLayers() failed\n"));
  EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle()));
  EXPECT_NE(nullptr, CorlaGetParam(e.handle()));
}

struct HandWorked {
  const char* what;
  std::vector<_CorlaTecLayerParam> layers;
  std::vector<uint32_t> times;
  std::string expected;
};

class CorlaTecHandWorked : public ::testing::TestWithParam<HandWorked> {};

TEST_P(CorlaTecHandWorked, Batch) {
  const HandWorked& c = GetParam();
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers(c.layers));
  ASSERT_EQ(0, e.Insert(c.times));
  ASSERT_EQ(0, e.Cluster()) << e.LastError();
  EXPECT_EQ(c.expected, e.Result());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorlaTecHandWorked,
    ::testing::Values(
        // gaps 10,10,10,10 below the 980 gap: no variance, no score, no split
        HandWorked{"flat gaps", {Layer(0, 0, 2.6f)}, {0, 10, 20, 1000, 1010, 1020}, "((0 1 2 3 4 5))"},
        HandWorked{"force split", {Layer(0, 500, 2.6f)}, {0, 10, 20, 1000, 1010, 1020}, "((0 1 2) (3 4 5))"},
        HandWorked{"force merge beats split", {Layer(1000, 1000, 0)}, {0, 10, 20, 1000, 1010, 1020},
                   "((0 1 2 3 4 5))"},
        // root gap 940 over gaps 20,20,10,10: sd 5, mean 15, score 185; next 20 over
        // 20,10,10 scores (20 - 13) / 5 = 1.4
        HandWorked{"score splits", {Layer(0, 0, 2.6f)}, {0, 10, 30, 40, 60, 1000}, "((0 1 2 3 4) (5))"},
        HandWorked{"lower threshold", {Layer(0, 0, 1.0f)}, {0, 10, 30, 40, 60, 1000}, "((0 1 2 3) (4) (5))"},
        HandWorked{"one content", {Layer(0, 10, 0), Layer(0, 5, 0)}, {42}, "(((0)))"},
        HandWorked{"two contents stay together", {Layer(0, 0, 0.5f)}, {0, 100}, "((0 1))"},
        HandWorked{"two contents split", {Layer(0, 50, 0.5f)}, {0, 100}, "((0) (1))"},
        // gaps 1000, 500, 2500, 100: merge 100, then 500, then 1000
        HandWorked{"cluster limit", {Layer(0, 50, 0, 0, 2)}, {0, 1000, 1500, 4000, 4100}, "((0 1 2) (3 4))"},
        HandWorked{"burst chunks", {Layer(0, 0, 0, 3, 0)}, {0, 5, 10, 15, 20, 25, 30}, "((0 1 2) (3 4 5) (6))"},
        HandWorked{"leaf limit splits wide gaps", {Layer(0, 0, 0, 2, 0)}, {0, 100, 200, 300}, "((0 1) (2) (3))"},
        HandWorked{"burst chunks only on the last layer",
                   {Layer(0, 0, 0, 3, 0), Layer(0, 0, 0, 3, 0)},
                   {0, 5, 10, 15, 20, 25, 30},
                   "(((0 1 2)) ((3)) ((4)) ((5)) ((6)))"},
        // the sub-event limit holds for every event, not only the first
        HandWorked{"subevent limit in every event",
                   {Layer(0, 5000, 0), Layer(0, 50, 0, 0, 2)},
                   {0, 100, 200, 300, 10000, 10100, 10200, 10300},
                   "(((0 1 2) (3)) ((4 5 6) (7)))"},
        HandWorked{"equal times", {Layer(0, 0, 1.0f)}, {7, 7, 7, 7, 7}, "((0 1 2 3 4))"},
        // Bounds and order of the split rules.
        HandWorked{"score equal to the threshold stays", {Layer(0, 0, 185.0f)}, {0, 10, 30, 40, 60, 1000},
                   "((0 1 2 3 4 5))"},
        HandWorked{"gap equal to force merge may split", {Layer(940, 1000, 2.6f)}, {0, 10, 30, 40, 60, 1000},
                   "((0 1 2 3 4) (5))"},
        HandWorked{"leaf limit before force merge", {Layer(1000, 1000, 0, 2, 0)}, {0, 100, 200, 300},
                   "((0 1) (2) (3))"},
        HandWorked{"a burst of 59 seconds is chunked", {Layer(0, 0, 0, 3, 0)}, {0, 59, 60, 61}, "((0 1 2) (3))"},
        HandWorked{"a gap of 60 seconds is no burst", {Layer(0, 0, 0, 3, 0)}, {0, 60, 61, 62}, "((0) (1 2 3))"},
        HandWorked{"merged up to the leaf limit", {Layer(0, 50, 0, 3, 2)}, {0, 1000, 1500, 4000, 4100},
                   "((0 1 2) (3 4))"},
        // Every layer with a cluster limit is applied, top down: the three events become
        // two, and the six sub-events of the merged event then become two.
        HandWorked{"a later layer limit still applies after an earlier one merged",
                   {Layer(0, 5000, 0, 0, 2), Layer(0, 50, 0, 0, 2)},
                   {0, 100, 200, 10000, 10100, 10200, 30000},
                   "(((0 1 2) (3 4 5)) ((6)))"},
        // Two events of two sub-events each: a third layer limit holds below every
        // sub-event, the cousins in the second event too.
        HandWorked{"a third layer limit holds in every subevent of every event",
                   {Layer(0, 5000, 0), Layer(0, 500, 0), Layer(0, 50, 0, 0, 2)},
                   {0, 100, 200, 1000, 1100, 1200, 10000, 10100, 10200, 11000, 11100, 11200},
                   "((((0 1) (2)) ((3 4) (5))) (((6 7) (8)) ((9 10) (11))))"},
        // Limits on the second and the third layer at once: each event's nearest two
        // sub-events merge, and then every sub-event, merged or not, keeps two groups.
        HandWorked{"second and third layer limits hold in every cluster of their depth",
                   {Layer(0, 5000, 0), Layer(0, 500, 0, 0, 2), Layer(0, 50, 0, 0, 2)},
                   {0, 100, 200, 1000, 1100, 1200, 3000, 3100, 3200,
                    20000, 20100, 20200, 21000, 21100, 21200, 23000, 23100, 23200},
                   "((((0 1 2) (3 4 5)) ((6 7) (8))) (((9 10 11) (12 13 14)) ((15 16) (17))))"},
        // gaps 200, 100, 100: the second 100 goes below the first, so the leaf limit
        // cuts 0 | 200 | 300 400
        HandWorked{"a gap equal to a spine gap goes below it", {Layer(0, 0, 0, 2, 0)}, {0, 200, 300, 400},
                   "((0) (1) (2 3))"}),
    [](const ::testing::TestParamInfo<HandWorked>& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// The root's score at each scale of the spread: five contents with gaps a, a, c, d
// leave the root (gap d) the only node with a score; six with gaps 0, 18, 37779,
// 138741, d give a variance of exactly 4294967295. The scores were worked out from
// the gaps in Python, in double as the formulas state; a threshold equal to the score
// keeps the contents together, one just below it splits the last content off.
TEST(CorlaTecEngine, RootScoreAtEveryScaleOfTheSpread) {
  struct Case {
    const char* what;
    std::vector<uint32_t> times;
    float score;
  } cases[] = {
      {"variance below 2^32 (mean 338, not 338.33)", {0, 7, 14, 1015, 91015}, 156.47818f},
      {"variance over 2^32 - 1: tenths", {0, 5, 10, 200011, 9200011}, 77.3716431f},
      {"variance over 100 x (2^32 - 1): hundredths", {0, 4, 8, 2000008, 92000008}, 77.3716736f},
      {"variance over 10^4 x (2^32 - 1): thousandths", {0, 2, 4, 20000005, 920000005}, 77.364975f},
      {"variance over 10^6 x (2^32 - 1): ten-thousandths", {0, 1, 2, 200000002, 3200000002u}, 25.4034233f},
      {"variance of exactly 2^32 - 1 takes the plain root", {0, 0, 18, 37797, 176538, 300176538}, 4577.0332f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string all = "(", head = "(";
    for (size_t i = 0; i < c.times.size(); ++i) {
      const std::string id = std::to_string(i);
      all += (i == 0 ? "" : " ") + id;
      if (i + 1 < c.times.size()) head += (i == 0 ? "" : " ") + id;
    }
    for (bool at_score : {true, false}) {
      TecEngine e;
      ASSERT_EQ(0, e.SetLayers({Layer(0, 0, at_score ? c.score : std::nextafter(c.score, 0.0f))}));
      e.Insert(c.times);
      ASSERT_EQ(0, e.Cluster());
      EXPECT_EQ(at_score ? "(" + all + "))" : "(" + head + ") (" + std::to_string(c.times.size() - 1) + "))",
                e.Result());
    }
  }
}

TEST(CorlaTecEngine, MergedClusterAboveLeafLimitFails) {
  struct Case {
    const char* what;
    std::vector<_CorlaTecLayerParam> layers;
    std::vector<uint32_t> times;
  } cases[] = {
      {"leaves merged", {Layer(0, 50, 0, 2, 2)}, {0, 100, 200, 300, 400}},
      // events of four contents in two sub-events: merging two gives four sub-events
      // (within the limit of 4) but eight contents
      {"a merged event counts the contents of its sub-events",
       {Layer(0, 500, 0, 4, 2), Layer(0, 100, 0)},
       {0, 10, 200, 210, 1000, 1010, 1200, 1210, 3000, 3010, 3200, 3210}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TecEngine e;
    ASSERT_EQ(0, e.SetLayers(c.layers));
    e.Insert(c.times);
    EXPECT_EQ(1, e.Cluster());
    EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle()));
    EXPECT_TRUE(e.Logged("check binded cluster by maximum_leaf_num\n"));
  }
}

TEST(CorlaTecEngine, LeavesCarryTheirTimes) {
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}));
  e.InsertWithIds({{10, 5000}, {11, 100}, {12, 4900}});
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ("((11) (12 10))", e.Result());
  const _CorlaCluster* leaf = CorlaClusterUtilGetLastLeaf(CorlaGetClusterData(e.handle()));
  EXPECT_EQ(5000u, *static_cast<const uint32_t*>(leaf->data));
  EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle())->data);
}

TEST(CorlaTecEngine, LaterContentsJoinTheTree) {
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}));
  e.Insert({0, 10});
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ("((0 1))", e.Result());
  e.Insert({2000, 2010}, 2);
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ("((0 1) (2 3))", e.Result());
  // nothing new: the same tree is cut again
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ("((0 1) (2 3))", e.Result());
}

TEST(CorlaTecEngine, OlderContentsAreNotDropped) {
  // later calls bring contents older than the newest placed one, and sorting is off
  for (uint32_t sorting : {0u, 1u}) {
    TecEngine e;
    ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}, 0, 1, sorting));
    e.InsertWithIds({{1, 5000}, {2, 5010}});
    ASSERT_EQ(0, e.Cluster());
    e.InsertWithIds({{3, 20}, {4, 0}, {5, 5020}, {6, 10}});
    ASSERT_EQ(0, e.Cluster());
    EXPECT_EQ("((4 6 3) (1 2 5))", e.Result()) << sorting;
  }
}

using IdTimes = std::vector<std::pair<uint32_t, uint32_t>>;

std::vector<std::set<uint32_t>> AsSets(const std::vector<std::vector<uint32_t>>& groups) {
  std::vector<std::set<uint32_t>> sets;
  for (const auto& g : groups) sets.emplace_back(g.begin(), g.end());
  return sets;
}

TEST(CorlaTecEngine, ShuffledInputGivesTheSortedEvents) {
  std::mt19937 rng(1234);
  std::vector<uint32_t> times;
  uint32_t t = 1600000000;
  for (int i = 0; i < 300; ++i) {
    t += (rng() % 4 == 0) ? 3600 + rng() % 100000 : rng() % 300;
    times.push_back(t);
  }
  const std::vector<_CorlaTecLayerParam> layers = {Layer(0, 7200, 2.0f), Layer(0, 600, 1.5f)};
  TecEngine sorted;
  ASSERT_EQ(0, sorted.SetLayers(layers));
  sorted.Insert(times);
  ASSERT_EQ(0, sorted.Cluster());
  std::vector<std::vector<uint32_t>> events, subs;
  Groups(CorlaGetClusterData(sorted.handle()), 1, events);
  Groups(CorlaGetClusterData(sorted.handle()), 2, subs);
  ASSERT_GT(events.size(), 3u);

  std::vector<std::pair<uint32_t, uint32_t>> shuffled;
  for (uint32_t i = 0; i < times.size(); ++i) shuffled.push_back({i, times[i]});
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (uint32_t sorting : {0u, 1u}) {
    TecEngine e;
    ASSERT_EQ(0, e.SetLayers(layers, 0, 1, sorting));
    // in three calls, each with contents older than earlier ones
    size_t third = shuffled.size() / 3;
    e.InsertWithIds(IdTimes(shuffled.begin(), shuffled.begin() + third));
    ASSERT_EQ(0, e.Cluster());
    e.InsertWithIds(IdTimes(shuffled.begin() + third, shuffled.begin() + 2 * third));
    ASSERT_EQ(0, e.Cluster());
    e.InsertWithIds(IdTimes(shuffled.begin() + 2 * third, shuffled.end()));
    ASSERT_EQ(0, e.Cluster());
    std::vector<std::vector<uint32_t>> got_events, got_subs;
    Groups(CorlaGetClusterData(e.handle()), 1, got_events);
    Groups(CorlaGetClusterData(e.handle()), 2, got_subs);
    EXPECT_EQ(AsSets(events), AsSets(got_events)) << sorting;
    EXPECT_EQ(AsSets(subs), AsSets(got_subs)) << sorting;
  }
}

TEST(CorlaTecEngine, IncrementalWithholdsTheOpenEvent) {
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}, /*clustering=*/1, /*localdata=*/1));
  e.Insert({0, 10, 20, 1000, 1010});
  ASSERT_EQ(0, e.Cluster());
  const _CorlaCluster* root = CorlaGetClusterData(e.handle());
  EXPECT_EQ("((0 1 2))", corla_test::Shape(root));
  // the reported leaves keep valid times although the time tree was rebuilt
  EXPECT_EQ(20u, *static_cast<const uint32_t*>(CorlaClusterUtilGetLastLeaf(
                     const_cast<_CorlaCluster*>(root))->data));
  // the local data holds exactly the open event
  std::vector<uint8_t> blob = e.LocalData();
  ASSERT_EQ(52u + 26u + 4u + 16u, blob.size());
  uint32_t n, id0, t1;
  std::memcpy(&n, &blob[78], 4);
  std::memcpy(&id0, &blob[82], 4);
  std::memcpy(&t1, &blob[94], 4);
  EXPECT_EQ(2u, n);
  EXPECT_EQ(3u, id0);
  EXPECT_EQ(1010u, t1);

  e.Insert({1020, 5000}, 5);
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ("((3 4 5))", e.Result());
  // only the open event so far: no result
  TecEngine single;
  ASSERT_EQ(0, single.SetLayers({Layer(0, 500, 0)}, 1, 1));
  single.Insert({0, 10});
  ASSERT_EQ(0, single.Cluster());
  EXPECT_EQ(nullptr, CorlaGetClusterData(single.handle()));
}

TEST(CorlaTecEngine, IncrementalKeepingAllContentsReportsClosedEventsAgain) {
  // only local-data mode 1 forgets the closed events
  for (uint32_t localdata : {0u, 2u}) {
    SCOPED_TRACE(localdata);
    TecEngine e;
    ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}, 1, localdata));
    e.Insert({0, 10, 1000});
    ASSERT_EQ(0, e.Cluster());
    EXPECT_EQ("((0 1))", e.Result());
    e.Insert({2000}, 3);
    ASSERT_EQ(0, e.Cluster());
    EXPECT_EQ("((0 1) (2))", e.Result());
    EXPECT_EQ(52u + 26u + 4u + 8u * 4u, e.LocalData().size());
  }
}

TEST(CorlaTecEngine, OtherClusteringModesOnlyTakeContentsIn) {
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}, 2));
  e.Insert({0, 10, 1000});
  EXPECT_EQ(0, e.Cluster());
  EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle()));
  EXPECT_EQ(52u + 26u + 4u + 8u * 3u, CorlaGetLocalDataSize(e.handle()));
}

TEST(CorlaTecEngine, PendingContentsCanBeRemoved) {
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}));
  EXPECT_EQ(0, CorlaPrepareInsert(e.handle(), 100));
  e.Insert({0, 10, 20, 30});
  EXPECT_EQ(0, CorlaRemoveContent(e.handle(), 2));
  EXPECT_EQ(16, CorlaRemoveContent(e.handle(), 2));
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ("((0 1 3))", e.Result());
  // placed contents cannot be removed
  EXPECT_EQ(16, CorlaRemoveContent(e.handle(), 0));
  e.Insert({40}, 9);
  EXPECT_EQ(0, CorlaRemoveAllContents(e.handle()));
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ("((0 1 3))", e.Result());
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(4, CorlaPrepareInsert(e.handle(), 1u << 30));
  }
}

TEST(CorlaTecEngine, FinalizeForgetsEverythingAndDisposeFinalises) {
  CorlaHandle* h = CorlaTecCreate();
  ASSERT_EQ(0, CorlaInitialize(h));
  uint32_t t = 5;
  _CorlaContent c{1, &t};
  ASSERT_EQ(0, CorlaInsertContent(h, &c, nullptr, nullptr));
  ASSERT_EQ(0, CorlaFinalize(h));
  ASSERT_EQ(0, CorlaInitialize(h));
  EXPECT_EQ(16, CorlaDoClustering(h, nullptr, nullptr));
  ASSERT_EQ(0, CorlaInsertContent(h, &c, nullptr, nullptr));
  // disposing an initialised engine releases what it holds (checked by the leak checker)
  CorlaTecDispose(&h);
  EXPECT_EQ(nullptr, h);
  CorlaTecDispose(&h);
  CorlaTecDispose(nullptr);
}

TEST(CorlaTecEngine, CreateReportsNoMemory) {
  for (long nth = 0; nth < 2; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    EXPECT_EQ(nullptr, CorlaTecCreate());
  }
}

// Every allocation of a clustering may fail: the result is 4, and clustering again
// gives the full result, so no content was lost on the way.
TEST(CorlaTecEngine, NoMemoryAnywhereLosesNoContent) {
  const std::vector<uint32_t> times = {0, 5, 10, 15, 20, 25, 30, 1000, 1100, 5000, 5010, 5030, 9000};
  const std::vector<_CorlaTecLayerParam> layers = {Layer(0, 3000, 0, 0, 2), Layer(0, 50, 0, 3, 0)};
  std::string expected;
  {
    TecEngine ref;
    ASSERT_EQ(0, ref.SetLayers(layers));
    ref.Insert(times);
    ASSERT_EQ(0, ref.Cluster());
    expected = ref.Result();
  }
  for (long nth = 0;; ++nth) {
    TecEngine e;
    ASSERT_EQ(0, e.SetLayers(layers));
    // half placed by an earlier clustering, half pending, some older than the tree
    e.Insert({times.begin() + 6, times.end()}, 6);
    ASSERT_EQ(0, e.Cluster());
    e.Insert({times.begin(), times.begin() + 6}, 0);
    int32_t rc;
    bool triggered;
    {
      platform::ScopedAllocationFailure fail(nth);
      rc = e.Cluster();
      triggered = fail.Triggered();
    }
    if (!triggered) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(expected, e.Result());
      break;
    }
    EXPECT_TRUE(rc == 0 || rc == 4) << nth << " " << rc;
    if (rc == 4) {
      EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle()));
    }
    ASSERT_EQ(0, e.Cluster()) << nth;
    EXPECT_EQ(expected, e.Result()) << nth;
  }
}

TEST(CorlaTecEngine, IncrementalSurvivesNoMemory) {
  for (long nth = 0;; ++nth) {
    TecEngine e;
    ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}, 1, 1));
    e.Insert({0, 10, 20, 1000, 1010, 3000});
    bool triggered;
    int32_t rc;
    {
      platform::ScopedAllocationFailure fail(nth);
      rc = e.Cluster();
      triggered = fail.Triggered();
    }
    EXPECT_TRUE(rc == 0 || rc == 4) << nth;
    if (!triggered) {
      EXPECT_EQ("((0 1 2) (3 4))", e.Result());
      break;
    }
  }
}

TEST(CorlaTecEngine, DeepTreesNeedNoRecursion) {
  // steadily growing gaps make a tree as deep as it has contents
  std::vector<uint32_t> times;
  uint32_t t = 0;
  for (uint32_t i = 0; i < 100000; ++i) {
    t += i;
    times.push_back(t);
  }
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(0, 1000000, 2.0f), Layer(0, 50000, 1.0f)}));
  ASSERT_EQ(0, CorlaPrepareInsert(e.handle(), 100000));
  e.Insert(times);
  ASSERT_EQ(0, e.Cluster());
  std::vector<std::vector<uint32_t>> events;
  Groups(CorlaGetClusterData(e.handle()), 1, events);
  // every gap above 1,000,000 s splits: contents from index 1,000,001 on stand alone,
  // which is none here; so all gaps below it keep one event
  size_t total = 0;
  for (const auto& ev : events) total += ev.size();
  EXPECT_EQ(times.size(), total);
}

}  // namespace
