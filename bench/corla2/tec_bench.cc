// Clustering n time stamps (n = 10^4, 10^5, 10^6) into events and sub-events:
//   TecBatch        one CorlaDoClustering over all contents
//   TecIncremental  contents arrive in chunks of 1000, each followed by a clustering
//                   (incremental mode, only the open event kept)
//   SortAndSplit    baseline: sort by time, cut at the layer distances
// The data are gallery-like: bursts within sights within days within trips, given in
// time order for "sorted" and shuffled for "shuffled".
//
//   corla2_bench [--dump=<dir>] [benchmark flags]
// --dump writes each data set as text (one time per line) for scipy_single_linkage.py.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "corla2/corla.h"
#include "corla2/tec/corla_tec.h"

namespace {

// Layer gaps in seconds: 21,600 for events and 1,800 for sub-events. SortAndSplit cuts only where
// a gap is strictly greater than these.
constexpr uint32_t kEventGap = 6 * 3600;
constexpr uint32_t kSubEventGap = 1800;

// The generator is seeded with n, so each size gives the same data on every run. The shuffle draws
// from the same generator only after all times are made, so the shuffled set is a permutation of
// the sorted set of the same n. Gaps are 1 to 20 days between trips, 600 to 7,799 s between sights
// and 0 to 29 s between shots.
std::vector<uint32_t> MakeTimes(size_t n, bool shuffled) {
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<uint32_t> t;
  t.reserve(n);
  uint32_t now = 1500000000;
  while (t.size() < n) {
    now += 86400 * (1 + rng() % 20);  // next trip or day out
    int sights = 1 + static_cast<int>(rng() % 12);
    for (int s = 0; s < sights && t.size() < n; ++s) {
      now += 600 + rng() % 7200;
      int shots = 1 + static_cast<int>(rng() % 40);
      for (int k = 0; k < shots && t.size() < n; ++k) {
        now += rng() % 30;
        t.push_back(now);
      }
    }
  }
  if (shuffled) std::shuffle(t.begin(), t.end(), rng);
  return t;
}

// The cache slot is the decimal exponent of n, and the arrays are static, so each set is built
// once and the returned references stay valid. For example, 100,000 is divided by ten five times,
// giving slot 5. Seven slots per ordering cover 10^0 to 10^6.
const std::vector<uint32_t>& Data(size_t n, bool shuffled) {
  static std::vector<uint32_t> cache[2][7];
  int exp = 0;
  for (size_t m = n; m > 1; m /= 10) ++exp;
  std::vector<uint32_t>& v = cache[shuffled ? 1 : 0][exp];
  if (v.empty()) v = MakeTimes(n, shuffled);
  return v;
}

// Mode 0 serves the batch run and mode 1 the incremental run. The parameter object is disposed
// only after CorlaSetParam has taken it.
CorlaHandle* NewEngine(uint32_t clustering_mode) {
  CorlaHandle* h = CorlaTecCreate();
  CorlaInitialize(h);
  CorlaTecParam* p = CorlaTecParamCreate();
  _CorlaTecLayerParam layers[2] = {{0, kEventGap, 0.0f, 0, 0}, {0, kSubEventGap, 0.0f, 0, 0}};
  CorlaTecParamSetLayerParams(p, 2, layers);
  CorlaTecParamSetClusteringMode(p, clustering_mode);
  CorlaSetParam(h, p);
  CorlaTecParamDispose(&p);
  return h;
}

// Each content's id is its index in the times array, and it points at that array's element.
void Insert(CorlaHandle* h, const uint32_t* times, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    _CorlaContent c{static_cast<uint32_t>(i), &times[i]};
    CorlaInsertContent(h, &c, nullptr, nullptr);
  }
}

// state.range(1) picks the shuffled set. Engine creation, insertion, clustering and teardown are
// all timed. Only the counter walk is paused.
void TecBatch(benchmark::State& state) {
  const std::vector<uint32_t>& times = Data(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    CorlaHandle* h = NewEngine(0);
    CorlaPrepareInsert(h, static_cast<uint32_t>(times.size()));
    Insert(h, times.data(), 0, times.size());
    if (CorlaDoClustering(h, nullptr, nullptr) != 0) state.SkipWithError("clustering failed");
    const _CorlaCluster* root = CorlaGetClusterData(h);
    benchmark::DoNotOptimize(root);
    state.PauseTiming();
    uint32_t subs = 0;
    // Events are the root's children. Sub-events are the sum of each event's children.
    for (const _CorlaCluster* e = root->firstChild; e != nullptr; e = e->nextSibling) subs += e->numChildren;
    state.counters["events"] = root->numChildren;
    state.counters["subevents"] = subs;
    state.ResumeTiming();
    CorlaFinalize(h);
    CorlaTecDispose(&h);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}

// The incremental run always uses time-ordered data. For n = 10,000 it runs ten clusterings, each
// after 1,000 new contents. A final partial chunk would be capped by std::min.
void TecIncremental(benchmark::State& state) {
  const std::vector<uint32_t>& times = Data(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state) {
    CorlaHandle* h = NewEngine(1);
    for (size_t from = 0; from < times.size(); from += 1000) {
      Insert(h, times.data(), from, std::min(times.size(), from + 1000));
      if (CorlaDoClustering(h, nullptr, nullptr) != 0) state.SkipWithError("clustering failed");
      benchmark::DoNotOptimize(CorlaGetClusterData(h));
    }
    CorlaFinalize(h);
    CorlaTecDispose(&h);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}

// This is a single-pass baseline: sort by time carrying the original index, then split at the
// thresholds. Both start lists begin at 0, so each list's size is its group count.
void SortAndSplit(benchmark::State& state) {
  const std::vector<uint32_t>& times = Data(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    struct Item {
      uint32_t time, id;
    };
    std::vector<Item> items(times.size());
    for (size_t i = 0; i < times.size(); ++i) items[i] = {times[i], static_cast<uint32_t>(i)};
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.time < b.time; });
    std::vector<uint32_t> event_starts{0}, sub_starts{0};
    for (size_t i = 1; i < items.size(); ++i) {
      uint32_t gap = items[i].time - items[i - 1].time;
      if (gap > kEventGap) event_starts.push_back(static_cast<uint32_t>(i));
      if (gap > kSubEventGap) sub_starts.push_back(static_cast<uint32_t>(i));
    }
    benchmark::DoNotOptimize(event_starts.data());
    benchmark::DoNotOptimize(sub_starts.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}

// Each size is registered once sorted and once shuffled, which makes six argument pairs.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000}) {
    for (int64_t shuffled : {0, 1}) b->Args({n, shuffled});
  }
  b->ArgNames({"n", "shuffled"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(TecBatch)->Apply(Sizes);
BENCHMARK(SortAndSplit)->Apply(Sizes);
BENCHMARK(TecIncremental)->Arg(10000)->Arg(100000)->Arg(1000000)->ArgName("n")->Unit(benchmark::kMillisecond);

}  // namespace

// With --dump the program writes the three data sets and exits without running any benchmark. It
// returns 1 if a file cannot be opened.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      std::string dir = argv[i] + 7;
      for (size_t n : {10000, 100000, 1000000}) {
        std::string path = dir + "/times_" + std::to_string(n) + ".txt";
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) return 1;
        // The dumped times are the shuffled sets, taken from the same cache the benchmarks read.
        for (uint32_t t : Data(n, true)) std::fprintf(f, "%u\n", t);
        std::fclose(f);
      }
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
