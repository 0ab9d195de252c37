// Events of every layer against scipy's single linkage cut at the layer's distance.
// With force_merge_td = force_split_td = d a layer splits exactly at gaps above d,
// which is what a single-linkage cut at distance d does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corla2/tests/tec_test_util.h"
#include "gtest/gtest.h"

namespace {

using corla_test::Groups;
using corla_test::Layer;
using corla_test::TecEngine;
using Partition = std::set<std::set<uint32_t>>;

// Writes the times one per line to a temporary file, runs the Python reference on it with every
// cut distance, and parses its output: one line per cut, in the order given, each holding one
// integer label per item. Items sharing a label form one group; the label values themselves are
// ignored.
std::vector<Partition> Reference(const std::vector<uint32_t>& times, const std::vector<uint32_t>& cuts) {
  char path[] = "/tmp/corla_times_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  for (uint32_t t : times) std::fprintf(f, "%u\n", t);
  std::fclose(f);
  std::string cmd = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT +
                    "/corla2/tests/single_linkage_reference.py " + path;
  for (uint32_t c : cuts) cmd += " " + std::to_string(c);
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(0, pclose(p)) << cmd;
  unlink(path);

  std::vector<Partition> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream labels(line);
    std::map<int, std::set<uint32_t>> by_label;
    int label;
    // An item's id is its position in times, the same ids Ours inserts, so the two partitions
    // compare directly.
    for (uint32_t i = 0; labels >> label; ++i) by_label[label].insert(i);
    Partition part;
    for (auto& kv : by_label) part.insert(kv.second);
    result.push_back(part);
  }
  return result;
}

// Builds one layer per cut with force merge and force split both at the cut and threshold 0,
// inserts each time with its index as id, and reads back each layer's groups as a partition.
std::vector<Partition> Ours(const std::vector<uint32_t>& times, const std::vector<uint32_t>& cuts, bool shuffle) {
  std::vector<_CorlaTecLayerParam> layers;
  for (uint32_t c : cuts) layers.push_back(Layer(c, c, 0));
  TecEngine e;
  EXPECT_EQ(0, e.SetLayers(layers));
  std::vector<std::pair<uint32_t, uint32_t>> items;
  for (uint32_t i = 0; i < times.size(); ++i) items.push_back({i, times[i]});
  // A fixed seed makes the shuffled insertion order reproducible; the test expects the same
  // partitions either way.
  if (shuffle) std::shuffle(items.begin(), items.end(), std::mt19937(99));
  EXPECT_EQ(0, e.InsertWithIds(items));
  EXPECT_EQ(0, e.Cluster()) << e.LastError();
  std::vector<Partition> result;
  // Depth d takes the groups under each node d levels below the root, so result[d - 1] belongs to
  // cuts[d - 1].
  for (size_t depth = 1; depth <= cuts.size(); ++depth) {
    std::vector<std::vector<uint32_t>> groups;
    Groups(CorlaGetClusterData(e.handle()), static_cast<int>(depth), groups);
    Partition part;
    for (auto& g : groups) part.insert(std::set<uint32_t>(g.begin(), g.end()));
    result.push_back(part);
  }
  return result;
}

// Time sets of the kinds a gallery sees, from a fixed seed.
std::vector<uint32_t> MakeTimes(const std::string& kind, std::mt19937& rng) {
  std::vector<uint32_t> t;
  const uint32_t start = 1700000000;
  // Inclusive of both ends: uniform(0, 4) yields 0 to 4.
  auto uniform = [&rng](uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(rng() % (hi - lo + 1)); };
  if (kind == "random") {
    for (int i = 0; i < 600; ++i) t.push_back(start + uniform(0, 7 * 86400));
  } else if (kind == "bursts") {
    uint32_t now = start;
    for (int b = 0; b < 40; ++b) {
      // Bursts start 120 to 20000 seconds apart while shots inside one are at most 4 seconds
      // apart, so none of the cuts, all 60 or more, ever splits a burst.
      now += uniform(120, 20000);
      int shots = static_cast<int>(uniform(1, 30));
      for (int s = 0; s < shots; ++s) {
        now += uniform(0, 4);
        t.push_back(now);
      }
    }
  } else if (kind == "days") {
    for (int day = 0; day < 30; ++day) {
      int photos = static_cast<int>(uniform(0, 25));
      for (int k = 0; k < photos; ++k) t.push_back(start + day * 86400 + uniform(8 * 3600, 22 * 3600));
    }
  } else if (kind == "trips") {
    uint32_t now = start;
    for (int trip = 0; trip < 6; ++trip) {
      now += uniform(10, 60) * 86400;
      int days = static_cast<int>(uniform(1, 7));
      for (int d = 0; d < days; ++d) {
        uint32_t moment = now + d * 86400 + 9 * 3600;
        int sights = static_cast<int>(uniform(1, 6));
        for (int s = 0; s < sights; ++s) {
          moment += uniform(1800, 10000);
          int shots = static_cast<int>(uniform(1, 12));
          for (int k = 0; k < shots; ++k) t.push_back(moment + uniform(0, 600));
        }
      }
    }
    std::shuffle(t.begin(), t.end(), rng);  // the gallery's order, not time order
  }
  return t;
}

TEST(CorlaTecOracle, LayersAgreeWithSingleLinkageCuts) {
  // Fixed seed for reproducible data; the generator is shared, so each kind's times depend on the
  // draws of the kinds before it.
  std::mt19937 rng(20261214);
  // Coarsest to finest, matching the layer order Ours builds.
  const std::vector<uint32_t> cuts = {6 * 3600, 1800, 60};
  for (const char* kind : {"random", "bursts", "days", "trips"}) {
    std::vector<uint32_t> times = MakeTimes(kind, rng);
    // Guards against a draw too small to exercise the layers.
    ASSERT_GT(times.size(), 50u) << kind;
    std::vector<Partition> ref = Reference(times, cuts);
    ASSERT_EQ(cuts.size(), ref.size()) << kind;
    for (bool shuffle : {false, true}) {
      std::vector<Partition> ours = Ours(times, cuts, shuffle);
      for (size_t layer = 0; layer < cuts.size(); ++layer) {
        EXPECT_EQ(ref[layer].size(), ours[layer].size()) << kind << " layer " << layer;
        EXPECT_TRUE(ref[layer] == ours[layer]) << kind << " layer " << layer << " shuffled " << shuffle;
      }
    }
  }
}

}  // namespace
