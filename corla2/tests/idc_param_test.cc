// CorlaIdcParam: defaults, the checks of SetConfig, and copies.
#include <cmath>
#include <limits>

#include "corla2/idc/corla_idc.h"
#include "corla2/idc/idc_param.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// Everything a param object shows through its getters except the clustering mode. It is used to
// prove that a refused or failed call left the object as it was.
struct Snapshot {
  uint32_t grouping, selecting, layers;
  std::vector<float> weights;
  std::vector<uint32_t> thresholds;
  bool has_rep;
};

// The weights of all layers are flattened three per layer. This reads `layers` entries from the
// sim array returned by the getter.
Snapshot Take(const CorlaIdcParam* p) {
  Snapshot s{CorlaIdcParamGetGroupingMode(p), CorlaIdcParamGetSelectingMode(p), CorlaIdcParamGetNumLayer(p), {}, {},
             CorlaIdcParamGetRepParams(p) != nullptr};
  const _CorlaIdcSimParam* sim = CorlaIdcParamGetSimParams(p);
  for (uint32_t l = 0; l < s.layers; ++l) {
    s.weights.insert(s.weights.end(), {sim[l].color_weight, sim[l].texture_weight, sim[l].edge_weight});
    s.thresholds.push_back(sim[l].threshold);
  }
  return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
  return a.grouping == b.grouping && a.selecting == b.selecting && a.layers == b.layers && a.weights == b.weights &&
         a.thresholds == b.thresholds && a.has_rep == b.has_rep;
}

// A fresh object has two layers with fixed weights and thresholds, and no representative weights.
// Dispose sets the caller's pointer to null.
TEST(IdcParam, Defaults) {
  CorlaIdcParam* p = CorlaIdcParamCreate();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, CorlaIdcParamGetClusteringMode(p));
  EXPECT_EQ(0u, CorlaIdcParamGetGroupingMode(p));
  EXPECT_EQ(0u, CorlaIdcParamGetSelectingMode(p));
  ASSERT_EQ(2u, CorlaIdcParamGetNumLayer(p));
  EXPECT_EQ(nullptr, CorlaIdcParamGetRepParams(p));
  const _CorlaIdcSimParam* sim = CorlaIdcParamGetSimParams(p);
  EXPECT_EQ(0.4642f, sim[0].color_weight);
  EXPECT_EQ(0.2498f, sim[0].texture_weight);
  EXPECT_EQ(0.2860f, sim[0].edge_weight);
  EXPECT_EQ(90853u, sim[0].threshold);
  EXPECT_EQ(0.2851f, sim[1].color_weight);
  EXPECT_EQ(0.2403f, sim[1].texture_weight);
  EXPECT_EQ(0.4746f, sim[1].edge_weight);
  EXPECT_EQ(85126u, sim[1].threshold);
  EXPECT_EQ(0, CorlaIdcParamSetClusteringMode(p, 1));
  EXPECT_EQ(1u, CorlaIdcParamGetClusteringMode(p));
  CorlaIdcParamDispose(&p);
  EXPECT_EQ(nullptr, p);
}

// Each case must be refused with 3 and leave the snapshot unchanged. The cases cover: a zero layer
// count, a null layer array, negative, NaN or infinite weights, and weights summing to 0. In
// grouping mode 1 they also cover a threshold of 0 and thresholds that shrink from one layer to
// the next. In selecting mode 2 they cover missing, negative or zero-sum representative weights.
TEST(IdcParam, SetConfigRefusalsLeaveTheObjectUnchanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const _CorlaIdcRepParam rep_ok[2] = {{{0.4f, 0.1f, 1.0f}}, {{0.4f, 0.1f, 1.0f}}};
  struct Case {
    const char* name;
    uint32_t layers, grouping;
    std::vector<_CorlaIdcSimParam> sim;
    uint32_t selecting;
    std::vector<_CorlaIdcRepParam> rep;
    bool null_sim;
  } cases[] = {
      {"no layers", 0, 0, {{1, 1, 1, 5}}, 0, {}, false},
      {"null layers", 1, 0, {}, 0, {}, true},
      {"negative weight", 2, 0, {{1, 1, 1, 5}, {1, -0.1f, 1, 5}}, 0, {}, false},
      {"negative colour weight", 1, 0, {{-0.1f, 1, 1, 5}}, 0, {}, false},
      {"negative edge weight", 1, 0, {{1, 1, -0.1f, 5}}, 0, {}, false},
      {"weights sum 0", 1, 0, {{0, 0, 0, 5}}, 0, {}, false},
      {"NaN weight", 1, 0, {{nan, 1, 1, 5}}, 0, {}, false},
      {"infinite weight", 1, 0, {{1, inf, 1, 5}}, 0, {}, false},
      {"group number 0", 2, 1, {{1, 1, 1, 0}, {1, 1, 1, 3}}, 0, {}, false},
      {"group numbers shrinking", 2, 1, {{1, 1, 1, 3}, {1, 1, 1, 2}}, 0, {}, false},
      {"image selection without rep", 1, 0, {{1, 1, 1, 5}}, 2, {}, false},
      {"negative rep", 1, 0, {{1, 1, 1, 5}}, 2, {{{0.4f, -1, 1}}}, false},
      {"rep sum 0", 2, 0, {{1, 1, 1, 5}, {1, 1, 1, 5}}, 2, {rep_ok[0], {{0, 0, 0}}}, false},
  };
  CorlaIdcParam* p = CorlaIdcParamCreate();
  const Snapshot before = Take(p);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty `rep` vector is passed as a null pointer, which is what the "image selection
    // without rep" case relies on.
    EXPECT_EQ(3, CorlaIdcParamSetConfig(p, c.layers, c.grouping, c.null_sim ? nullptr : c.sim.data(), c.selecting,
                                        c.rep.empty() ? nullptr : c.rep.data()));
    EXPECT_TRUE(Same(before, Take(p)));
  }
  // Grouping mode 0 does not look at thresholds; other mode values are stored and
  // refused only by the clustering.
  const _CorlaIdcSimParam free_thresholds[2] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
  // Thresholds of 0 pass in grouping mode 0, and the unknown modes 7 and 9 are stored as given.
  EXPECT_EQ(0, CorlaIdcParamSetConfig(p, 2, 7, free_thresholds, 9, nullptr));
  EXPECT_EQ(7u, CorlaIdcParamGetGroupingMode(p));
  EXPECT_EQ(9u, CorlaIdcParamGetSelectingMode(p));
  CorlaIdcParamDispose(&p);
}

TEST(IdcParam, SetConfigCopiesAndOutOfMemory) {
  CorlaIdcParam* p = CorlaIdcParamCreate();
  _CorlaIdcSimParam sim[3] = {{0.5f, 0.25f, 0.25f, 2}, {1, 0, 0, 3}, {0, 0, 1, 3}};
  _CorlaIdcRepParam rep[3] = {{{0.4f, 0.1f, 1.0f}}, {{1, 0, 0}}, {{0, 0, 1}}};
  const Snapshot before = Take(p);
  // Failing the first or the second allocation must give 4, set off the failure and leave the
  // earlier configuration untouched. So nothing is replaced before both copies exist.
  for (long nth = 0; nth < 2; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    EXPECT_EQ(4, CorlaIdcParamSetConfig(p, 3, 1, sim, 2, rep));
    EXPECT_TRUE(fail.Triggered());
    EXPECT_TRUE(Same(before, Take(p)));
  }
  ASSERT_EQ(0, CorlaIdcParamSetConfig(p, 3, 1, sim, 2, rep));
  // Changing the caller's arrays after the call must not reach the stored values.
  sim[0].threshold = 99;  // the object holds its own copies
  rep[0].weight[0] = 7;
  EXPECT_EQ(2u, CorlaIdcParamGetSimParams(p)[0].threshold);
  EXPECT_EQ(0.4f, CorlaIdcParamGetRepParams(p)[0].weight[0]);
  EXPECT_EQ(3u, CorlaIdcParamGetNumLayer(p));

  // CopyParam: owned copies of the layers, representative weights only in mode 2.
  CorlaIdcParam* q = CorlaIdcParamCreate();
  ASSERT_EQ(0, q->CopyParam(*p));
  EXPECT_TRUE(Same(Take(p), Take(q)));
  // The copy has its own layer storage, not the source's array.
  EXPECT_NE(CorlaIdcParamGetSimParams(p), CorlaIdcParamGetSimParams(q));
  EXPECT_EQ(3, q->CheckSimParams(1));
  EXPECT_EQ(0, q->CheckSimParams(2));
  // `p` is reconfigured with one layer, selecting mode 0 and no representative weights. Copying it
  // must drop the representative weights `q` held before.
  ASSERT_EQ(0, CorlaIdcParamSetConfig(p, 1, 0, sim, 0, nullptr));
  ASSERT_EQ(0, q->CopyParam(*p));
  EXPECT_EQ(nullptr, CorlaIdcParamGetRepParams(q));
  EXPECT_EQ(0, q->CheckSimParams(0));  // grouping mode 0 checks nothing
  {
    // A copy whose first allocation fails returns 4 and leaves `q` as it was.
    platform::ScopedAllocationFailure fail(0);
    const Snapshot kept = Take(q);
    EXPECT_EQ(4, q->CopyParam(*p));
    EXPECT_TRUE(Same(kept, Take(q)));
  }
  CorlaIdcParamDispose(&q);
  CorlaIdcParamDispose(&p);
}

}  // namespace
