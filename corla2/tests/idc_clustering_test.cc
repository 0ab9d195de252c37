// The similar-image engine through the Corla* interface.
#include <cstring>
#include <string>
#include <vector>

#include "corla2/corla.h"
#include "corla2/idc/corla_idc.h"
#include "corla2/tests/idc_test_util.h"
#include "corla2/tests/tec_test_util.h"
#include "foundation/ksm_random.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

using corla_test::Shape;
using idc_test::Contents;
using idc_test::OneColour;

// Layers that look at the colour only: the mixed distance is the normalised CEMD,
// 79674 for equal colours and growing with the L step between neighbours (one colour
// each: step 5 -> 83498, 10 -> 87322, 80 -> 141350, 165 -> 206948).
const _CorlaIdcSimParam kColourOnly[2] = {{1, 0, 0, 200000}, {1, 0, 0, 100000}};

struct Engine {
  Engine() {
    handle = CorlaIdcCreate();
    EXPECT_NE(nullptr, handle);
    EXPECT_EQ(0, CorlaInitialize(handle));
  }
  ~Engine() { CorlaIdcDispose(&handle); }

  int32_t Configure(uint32_t layers, uint32_t grouping, const _CorlaIdcSimParam* sim, uint32_t selecting,
                    const _CorlaIdcRepParam* rep = nullptr) {
    CorlaIdcParam* p = CorlaIdcParamCreate();
    int32_t rc = CorlaIdcParamSetConfig(p, layers, grouping, sim, selecting, rep);
    // CorlaSetParam is skipped when CorlaIdcParamSetConfig fails, so the caller gets the first
    // nonzero code. The param object is disposed on both paths; the engine keeps its own copy, as
    // ContentsAndUnsupportedCalls checks, so p can go at once.
    if (rc == 0) rc = CorlaSetParam(handle, p);
    CorlaIdcParamDispose(&p);
    return rc;
  }
  // Inserts each content in order. If an insert fails, its code is returned and no clustering is
  // run. Otherwise the result is the code of CorlaDoClustering, with the progress callback and its
  // user pointer passed through.
  int32_t Cluster(const std::vector<_CorlaContent>& contents, CorlaProgressFn fn = nullptr, void* user = nullptr) {
    for (const _CorlaContent& c : contents) {
      int32_t rc = CorlaInsertContent(handle, &c, nullptr, nullptr);
      if (rc != 0) return rc;
    }
    return CorlaDoClustering(handle, fn, user);
  }
  // The expected strings in these tests use one bracket pair per level. Root, layer-0 clusters and
  // layer-1 clusters wrap the leaf content ids.
  std::string Tree() { return Shape(CorlaGetClusterData(handle)); }
  std::string LastError() {
    const CorlaErrorRecord* e = CorlaGetLastError(handle);
    // An empty string stands for "no error recorded yet".
    return e == nullptr ? "" : e->message;
  }
  // The error messages, newest first.
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    // Walks the previous links until null, so the oldest message comes last.
    for (const CorlaErrorRecord* e = CorlaGetLastError(handle); e != nullptr; e = e->previous) out.push_back(e->message);
    return out;
  }

  // The engine is created and initialised in the constructor and disposed in the destructor. A
  // test body that leaves through a failed ASSERT still releases it.
  CorlaHandle* handle;
};

// Builds one single-colour record per lightness value, in the given order. Neighbour distances
// then depend only on the L steps between consecutive values.
std::vector<_PmMetaSimilarity> Steps(std::initializer_list<int> lightness) {
  std::vector<_PmMetaSimilarity> records;
  for (int l : lightness) records.push_back(OneColour(static_cast<uint8_t>(l)));
  return records;
}

// Library info must be readable in three states: right after creation, after initialise and after
// finalise. The loop leaves the engine finalised, and clustering in that state returns 9.
TEST(IdcClustering, LibInfoInEveryState) {
  CorlaHandle* h = CorlaIdcCreate();
  for (int state = 0; state < 3; ++state) {
    const CorlaLibInfo* info = CorlaGetLibInfo(h);
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("corla-idc", info->libraryName);
    EXPECT_STREQ("2.3.11308.11300", info->libraryVersion);
    EXPECT_STREQ("2.2.11210.11200", info->frameworkVersion);
    if (state == 0) {
      EXPECT_EQ(0, CorlaInitialize(h));
    } else if (state == 1) {
      EXPECT_EQ(0, CorlaFinalize(h));
    }
  }
  EXPECT_EQ(9, CorlaDoClustering(h, nullptr, nullptr));
  CorlaIdcDispose(&h);
  // Dispose must also null the caller's pointer.
  EXPECT_EQ(nullptr, h);
}

TEST(IdcClustering, TreesOfTheWorkedCases) {
  const auto single = Steps({50});
  const auto twins = Steps({50, 50});
  const auto mixed = Steps({0, 0, 80, 85, 250});
  // With grouping mode 1 the fourth field is a group count per layer. five has L steps 10, 40, 5,
  // 85, so two layer-0 groups cut at 85. Three layer-1 groups also cut at 40, giving (0 1) (2 3)
  // (4).
  const _CorlaIdcSimParam groups23[2] = {{1, 0, 0, 2}, {1, 0, 0, 3}};
  // A layer-1 count of 10 for five contents cuts every neighbour pair, so each content in the
  // first layer-0 group stands alone.
  const _CorlaIdcSimParam groups2all[2] = {{1, 0, 0, 2}, {1, 0, 0, 10}};
  const auto five = Steps({10, 20, 60, 65, 150});  // L steps 10, 40, 5, 85
  const auto burst = Steps({70, 70, 70});
  // The digest's layers: raw distances 0 mix to 76856 and 75199, below 89000 and 85541.
  const _CorlaIdcSimParam digest[2] = {{0.4642f, 0.2498f, 0.2860f, 89000}, {0.3244f, 0.2538f, 0.4218f, 85541}};
  // The default weights with thresholds equal to the mixed distances: a distance must
  // be below its threshold, so the twins split at both layers.
  const _CorlaIdcSimParam atThreshold[2] = {{0.4642f, 0.2498f, 0.2860f, 76856}, {0.2851f, 0.2403f, 0.4746f, 74512}};
  const _CorlaIdcSimParam aboveThreshold[2] = {{0.4642f, 0.2498f, 0.2860f, 76857}, {0.2851f, 0.2403f, 0.4746f, 74513}};
  struct Case {
    const char* name;
    const std::vector<_PmMetaSimilarity>* records;
    const _CorlaIdcSimParam* sim;  // null: the defaults
    uint32_t grouping;
    const char* tree;
    std::vector<uint32_t> layer0_ids;  // typical ids of the layer-0 clusters
  } cases[] = {
      {"one content", &single, nullptr, 0, "(((0)))", {0}},
      // Raw distances all 0: mixed 76856 and 74512, below 90853 and 85126.
      {"identical neighbours", &twins, nullptr, 0, "(((0 1)))", {0}},
      {"distances equal to the thresholds", &twins, atThreshold, 0, "(((0)) ((1)))", {0, 1}},
      {"distances one below the thresholds", &twins, aboveThreshold, 0, "(((0 1)))", {0}},
      {"a burst with the digest's layers", &burst, digest, 0, "(((0 1 2)))", {0}},
      {"similarity thresholds", &mixed, kColourOnly, 0, "(((0 1) (2 3)) ((4)))", {0, 4}},
      {"group numbers {2, 3}", &five, groups23, 1, "(((0 1) (2 3)) ((4)))", {0, 4}},
      {"more groups than pairs", &five, groups2all, 1, "(((0) (1) (2) (3)) ((4)))", {0, 4}},
  };
  // Worked trace for "similarity thresholds": mixed has L steps 0, 80, 5, 165, giving distances
  // 79674, 141350, 83498, 206948. Only the last reaches 200000, so {4} splits off at layer 0.
  // Under 100000, layer 1 also splits at 141350, giving (0 1) (2 3).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    // Cases without sim params keep the engine's defaults; their grouping field is then not
    // applied at all.
    if (c.sim != nullptr) {
      ASSERT_EQ(0, e.Configure(2, c.grouping, c.sim, 0));
    }
    ASSERT_EQ(0, e.Cluster(Contents(*c.records)));
    EXPECT_EQ(c.tree, e.Tree());
    const _CorlaCluster* root = CorlaGetClusterData(e.handle);
    // Every case here expects the root's typical id to be 0, the same as its first layer-0
    // cluster.
    EXPECT_EQ(0u, root->contentId);
    std::vector<uint32_t> ids;
    for (const _CorlaCluster* g = root->firstChild; g != nullptr; g = g->nextSibling) ids.push_back(g->contentId);
    EXPECT_EQ(c.layer0_ids, ids);
    // Leaves carry the caller's record pointers.
    const _CorlaCluster* first = CorlaClusterUtilGetFirstLeaf(const_cast<_CorlaCluster*>(root));
    EXPECT_EQ(static_cast<const void*>(&(*c.records)[0]), first->data);
  }
}

// Progress records every reported value. The callback returns 0 when the value equals stop_at,
// otherwise go_on. The default stop_at of -1 never matches, since the reported values run from 0
// to 100.
struct Progress {
  std::vector<float> seen;
  float stop_at = -1;
  int go_on = 1;  // any nonzero value lets the clustering go on
  static int Callback(float p, void* user) {
    auto* self = static_cast<Progress*>(user);
    self->seen.push_back(p);
    return p == self->stop_at ? 0 : self->go_on;
  }
};

TEST(IdcClustering, ProgressAndCancellation) {
  const auto records = Steps({0, 0, 80, 85, 250});
  // Both 1 and -1 must let the run finish with the same report: two 0s, the engine's 10 to 90,
  // then 100, then the framework's final 1.
  for (int go_on : {1, -1}) {
    Engine e;
    Progress progress;
    progress.go_on = go_on;
    ASSERT_EQ(0, e.Cluster(Contents(records), Progress::Callback, &progress));
    EXPECT_EQ((std::vector<float>{0, 0, 10, 30, 50, 70, 90, 100, 1}), progress.seen);
  }
  // Cancels at each intermediate value. The run returns 15 and the engine still reports one step
  // more (stop + 10) before the framework's 1. The tree from the earlier successful run is dropped
  // as well.
  for (float stop : {10.0f, 30.0f, 50.0f, 70.0f, 90.0f}) {
    SCOPED_TRACE(stop);
    Engine e;
    const auto contents = Contents(records);
    ASSERT_EQ(0, e.Cluster(contents));  // a tree from an earlier run
    Progress progress;
    progress.stop_at = stop;
    EXPECT_EQ(15, CorlaDoClustering(e.handle, Progress::Callback, &progress));
    // Needs at least the stop value, the step after it and the final 1.
    ASSERT_GE(progress.seen.size(), 3u);
    EXPECT_EQ(stop + 10, progress.seen[progress.seen.size() - 2]);
    EXPECT_EQ(1.0f, progress.seen.back());
    EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle));
    // The contents and parameters stay: the next run succeeds.
    EXPECT_EQ(0, CorlaDoClustering(e.handle, nullptr, nullptr));
  }
  {
    // Stopped at the engine's own first 0: nothing more is reported but the
    // framework's 1.
    Engine e;
    Progress progress;
    progress.stop_at = 0;
    EXPECT_EQ(15, e.Cluster(Contents(records), Progress::Callback, &progress));
    EXPECT_EQ((std::vector<float>{0, 0, 1}), progress.seen);
    EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle));
  }
}

// Each case sets the clustering, grouping and selecting modes and inserts its records, if any. It
// then checks the code, the newest error messages and how far progress got. For example, a failing
// distance stops after 20, while an unknown grouping mode still reaches 40.
TEST(IdcClustering, Failures) {
  const auto records = Steps({0, 0, 80, 85, 250});
  const _CorlaIdcSimParam groups6[2] = {{1, 0, 0, 6}, {1, 0, 0, 6}};
  const _CorlaIdcRepParam rep[2] = {{{0.4f, 0.1f, 1.0f}}, {{0.4f, 0.1f, 1.0f}}};
  auto broken = records;
  // A record with no colours makes the colour-family distances return the failure value, as the
  // distance tests show. With the CEMD-only layers of kColourOnly, this surfaces as a
  // CalcSimilarity error.
  broken[3].numColors = 0;
  struct Case {
    const char* name;
    uint32_t clustering, grouping, selecting;
    const _CorlaIdcSimParam* sim;
    const std::vector<_PmMetaSimilarity>* records;
    int32_t rc;
    std::vector<std::string> errors;  // newest first
    std::vector<float> progress;
  } cases[] = {
      {"no contents", 0, 0, 0, kColourOnly, nullptr, 1,
       {"doClustering() failed.\n", "initializeClutering() failed.\n", "no contents.\n"}, {0, 0, 10, 1}},
      {"sequential mode", 1, 0, 0, kColourOnly, &records, 13,
       {"doClustering() failed.\n", "initializeClutering() failed.\n", "not implement sequential mode\n"}, {0, 0, 10, 1}},
      {"group number above contents", 0, 1, 0, groups6, &records, 3,
       {"doClustering() failed.\n", "initializeClutering() failed.\n", "CheckSimParams() failed.\n"}, {0, 0, 10, 1}},
      {"a distance fails", 0, 0, 0, kColourOnly, &broken, 1,
       {"doClustering() failed.\n", "CalcLayerDistances() failed.\n", "CalcSimilarity() failed\n"}, {0, 0, 10, 20, 1}},
      {"unknown grouping mode", 0, 5, 0, kColourOnly, &records, 12,
       {"doClustering() failed.\n"}, {0, 0, 10, 30, 40, 1}},
      {"unknown selecting mode", 0, 0, 4, kColourOnly, &records, 12,
       {"doClustering() failed.\n", "selectTypicalContentAll() failed.\n"}, {0, 0, 10, 30, 50, 70, 80, 1}},
      {"image-based selection", 0, 0, 2, kColourOnly, &records, 13,
       {"doClustering() failed.\n", "selectTypicalContentAll() failed.\n"}, {0, 0, 10, 30, 50, 70, 80, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    CorlaIdcParam* p = CorlaIdcParamCreate();
    // SetConfig accepts the unknown grouping and selecting modes. They are rejected only during
    // clustering, which the later progress values of those cases show.
    ASSERT_EQ(0, CorlaIdcParamSetConfig(p, 2, c.grouping, c.sim, c.selecting, rep));
    // Set apart from SetConfig; mode 1 is the sequential mode that fails with 13.
    CorlaIdcParamSetClusteringMode(p, c.clustering);
    ASSERT_EQ(0, CorlaSetParam(e.handle, p));
    CorlaIdcParamDispose(&p);
    std::vector<_CorlaContent> contents;
    if (c.records != nullptr) contents = Contents(*c.records);
    for (const auto& content : contents) ASSERT_EQ(0, CorlaInsertContent(e.handle, &content, nullptr, nullptr));
    Progress progress;
    EXPECT_EQ(c.rc, CorlaDoClustering(e.handle, Progress::Callback, &progress));
    std::vector<std::string> errors = e.Errors();
    // Only the newest messages are compared, as many as the case lists; older ones are cut off.
    errors.resize(std::min(errors.size(), c.errors.size()));
    EXPECT_EQ(c.errors, errors);
    EXPECT_EQ(c.progress, progress.seen);
    // Every failing run leaves no cluster tree behind.
    EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle));
  }
  // Image-based selection with one layer: its clusters stand at depth 1, below the root.
  Engine one;
  ASSERT_EQ(0, one.Configure(1, 0, kColourOnly, 2, rep));
  EXPECT_EQ(13, one.Cluster(Contents(records)));
  EXPECT_EQ(nullptr, CorlaGetClusterData(one.handle));
}

TEST(IdcClustering, ContentsAndUnsupportedCalls) {
  Engine e;
  // The unsupported calls fail with 13 (prepare insert) and 12 (serialize, parse), while the local
  // data size reads 0.
  EXPECT_EQ(13, CorlaPrepareInsert(e.handle, 5));
  EXPECT_EQ("prepareInsert() failed.\n", e.LastError());
  EXPECT_EQ(0u, CorlaGetLocalDataSize(e.handle));
  uint8_t buffer[64] = {};
  EXPECT_EQ(12, CorlaSerializeLocalData(e.handle, buffer, sizeof buffer));
  EXPECT_EQ(12, CorlaParseLocalData(e.handle, buffer, sizeof buffer));

  const _CorlaContent no_data{7, nullptr};
  // A content with null data is refused at insert time with 3, not later at clustering.
  EXPECT_EQ(3, CorlaInsertContent(e.handle, &no_data, nullptr, nullptr));
  EXPECT_EQ("insertContent() failed.\n", e.LastError());

  // Removal takes the first content with the id; an unknown id is not an error.
  const auto records = Steps({0, 200, 0, 200});
  // Id 1 appears twice. L alternates between 0 and 200, so every neighbour step is 200. That is
  // beyond the step 165 that already gives 206948, above the 200000 threshold, so each content
  // gets its own layer-0 cluster.
  std::vector<_CorlaContent> contents = {{1, &records[0]}, {2, &records[1]}, {1, &records[2]}, {3, &records[3]}};
  ASSERT_EQ(0, e.Configure(2, 0, kColourOnly, 0));
  ASSERT_EQ(0, e.Cluster(contents));
  EXPECT_EQ("(((1)) ((2)) ((1)) ((3)))", e.Tree());
  // Removes only the content at position 0, leaving 2, 1, 3 for the next run. The unknown id 42
  // still returns 0.
  EXPECT_EQ(0, CorlaRemoveContent(e.handle, 1));
  EXPECT_EQ(0, CorlaRemoveContent(e.handle, 42));
  ASSERT_EQ(0, CorlaDoClustering(e.handle, nullptr, nullptr));
  EXPECT_EQ("(((2)) ((1)) ((3)))", e.Tree());
  EXPECT_EQ(0, CorlaRemoveAllContents(e.handle));
  // With no contents left, clustering fails with 1, the same code as the "no contents" failure
  // case.
  EXPECT_EQ(1, CorlaDoClustering(e.handle, nullptr, nullptr));

  // The engine keeps its own copy of the parameters.
  CorlaIdcParam* p = CorlaIdcParamCreate();
  // A fresh param object holds the defaults. After it is disposed, the engine's copy still reports
  // 2 layers.
  ASSERT_EQ(0, CorlaSetParam(e.handle, p));
  EXPECT_NE(static_cast<void*>(p), CorlaGetParam(e.handle));
  CorlaIdcParamDispose(&p);
  EXPECT_EQ(2u, CorlaIdcParamGetNumLayer(static_cast<CorlaIdcParam*>(CorlaGetParam(e.handle))));
}

// The typical ids of every inner cluster, level by level from the root.
void TypicalIds(const _CorlaCluster* node, std::vector<uint32_t>& out) {
  // Leaves add nothing. Each inner node adds its id before its children's subtrees, taken left to
  // right. The run comparison below depends on this order.
  if (node->firstChild == nullptr) return;
  out.push_back(node->contentId);
  // A typical id is one of the cluster's own leaves.
  bool inside = false;
  std::vector<uint32_t> leaves;
  corla_test::Collect(node, leaves);
  for (uint32_t id : leaves) inside = inside || id == node->contentId;
  EXPECT_TRUE(inside);
  for (const _CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) TypicalIds(c, out);
}

// Selecting mode 1 picks typical children at random. The same seed must give the same ids, and at
// least one of seeds 1 to 5 must give different ids.
TEST(IdcClustering, RandomChildRepeatsUnderAFixedSeed) {
  std::vector<_PmMetaSimilarity> records;
  // The lightness values form five bands of twelve records, based at 0, 45, 90, 135 and 180.
  // Within a band they cycle through offsets 0, 3, 6; for example, k = 13 gives 3 + 45 = 48.
  for (int k = 0; k < 60; ++k) records.push_back(OneColour(static_cast<uint8_t>((k % 3) * 3 + (k / 12) * 45)));
  const auto contents = Contents(records);
  // Seeds the wrapper directly before clustering, so every draw comes from this run alone.
  auto run = [&](long seed) {
    Engine e;
    EXPECT_EQ(0, e.Configure(2, 0, kColourOnly, 1));
    ksm_srand48(seed);
    EXPECT_EQ(0, e.Cluster(contents));
    std::vector<uint32_t> ids;
    TypicalIds(CorlaGetClusterData(e.handle), ids);
    return ids;
  };
  const std::vector<uint32_t> first = run(2026);
  EXPECT_EQ(first, run(2026));
  bool differs = false;
  for (long seed = 1; seed < 6 && !differs; ++seed) differs = run(seed) != first;
  EXPECT_TRUE(differs);
  // Each cluster takes the child at lrand48() modulo its number of children (0 = the
  // first), drawn level by level from the deepest inner one, each level left to right.
  {
    Engine e;
    ASSERT_EQ(0, e.Configure(2, 0, kColourOnly, 1));
    ksm_srand48(2026);
    ASSERT_EQ(0, e.Cluster(contents));
    // Reseeding the standard generator with the same seed replays the engine's draws. This relies
    // on the wrapper sharing lrand48's sequence, which the last block checks.
    srand48(2026);
    const _CorlaCluster* root = CorlaGetClusterData(e.handle);
    size_t checked = 0;
    // Depth 2 reaches the clusters whose children are leaves, then depth 1, then the root itself,
    // matching the order of the draws.
    for (int depth = 2; depth >= 0; --depth) {
      std::vector<const _CorlaCluster*> level = {root};
      for (int d = 0; d < depth; ++d) {
        std::vector<const _CorlaCluster*> below;
        for (const _CorlaCluster* n : level) {
          for (const _CorlaCluster* c = n->firstChild; c != nullptr; c = c->nextSibling) below.push_back(c);
        }
        level = below;
      }
      for (const _CorlaCluster* n : level) {
        const long position = lrand48() % static_cast<long>(n->numChildren);
        const _CorlaCluster* child = n->firstChild;
        for (long k = 0; k < position; ++k) child = child->nextSibling;
        EXPECT_EQ(child, n->typicalChild) << depth;
        ++checked;
      }
    }
    EXPECT_GT(checked, 1u);  // more than the root
  }
  // The wrapper draws lrand48's own sequence.
  ksm_srand48(99);
  const long a = ksm_lrand48(), b = ksm_lrand48();
  srand48(99);
  EXPECT_EQ(a, lrand48());
  EXPECT_EQ(b, lrand48());
}

TEST(IdcClustering, EveryAllocationFailureIsReported) {
  const auto records = Steps({0, 0, 80, 85, 250, 250, 10});
  const auto contents = Contents(records);
  const _CorlaIdcSimParam groups[2] = {{1, 0, 0, 2}, {1, 0, 0, 4}};
  for (uint32_t grouping = 0; grouping < 2; ++grouping) {
    Engine e;
    ASSERT_EQ(0, e.Configure(2, grouping, grouping == 0 ? kColourOnly : groups, 0));
    for (const auto& c : contents) ASSERT_EQ(0, CorlaInsertContent(e.handle, &c, nullptr, nullptr));
    // The reference tree comes from a run with no forced failure.
    ASSERT_EQ(0, CorlaDoClustering(e.handle, nullptr, nullptr));
    const std::string want = e.Tree();
    bool triggered = true;
    // The loop stops at the first nth whose run never triggers the forced failure, and that run
    // must match the reference. A triggered run that still returns 0 is not checked. Any other
    // triggered run must return 4 and leave no tree.
    for (long nth = 0; triggered; ++nth) {
      platform::ScopedAllocationFailure fail(nth);
      int32_t rc = CorlaDoClustering(e.handle, nullptr, nullptr);
      triggered = fail.Triggered();
      if (!triggered) {
        EXPECT_EQ(0, rc);
        EXPECT_EQ(want, e.Tree());
      } else if (rc != 0) {
        EXPECT_EQ(4, rc) << nth;
        EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle));
      }
    }
  }
}

// Disposing right after clustering, without finalize, must null the pointer. Forced failures at
// nth 0 and 1 both make create return null.
TEST(IdcClustering, DisposeWithoutFinalise) {
  const auto records = Steps({0, 0, 80});
  CorlaHandle* h = CorlaIdcCreate();
  ASSERT_EQ(0, CorlaInitialize(h));
  const auto contents = Contents(records);
  for (const auto& c : contents) ASSERT_EQ(0, CorlaInsertContent(h, &c, nullptr, nullptr));
  ASSERT_EQ(0, CorlaDoClustering(h, nullptr, nullptr));
  CorlaIdcDispose(&h);  // the sanitizer build sees nothing left behind
  EXPECT_EQ(nullptr, h);
  for (long nth = 0; nth < 2; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    EXPECT_EQ(nullptr, CorlaIdcCreate());
  }
}

}  // namespace
