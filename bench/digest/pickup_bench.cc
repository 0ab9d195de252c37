// Intake (kdpAddPhotoMeta of every blob) and pickup (kdpPickupPhoto of n / 10) of a
// synthetic collection: events of 20 photos an hour apart, bursts of 4 near-identical
// shots two seconds apart inside them, one colour per burst. peer_pipeline.py builds
// the same collection and times the peer on it.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "digest/kdp_api.h"
#include "digest/tests/digest_fixture.h"

namespace {

struct Collection {
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<uint32_t> times;
  std::vector<std::string> ids;
};

Collection Make(int n) {
  Collection c;
  for (int i = 0; i < n; ++i) {
    const int event = i / 20, burst = i / 4;
    digest_test::Photo p;
    p.l = static_cast<uint8_t>((burst * 37) % 256);
    p.a = static_cast<uint8_t>((burst * 91) % 256);
    p.outOfFocus = 0.05f * static_cast<float>(i % 4);
    c.blobs.push_back(digest_test::Blob(p));
    c.times.push_back(static_cast<uint32_t>(1000000 + event * 3600 + (i % 20) * 2));
    c.ids.push_back("IMG_" + std::to_string(i));
  }
  return c;
}

const Collection& Get(int n) {
  static Collection c1000 = Make(1000), c5000 = Make(5000);
  return n == 1000 ? c1000 : c5000;
}

void AddAll(kdpHandle h, const Collection& c) {
  for (size_t i = 0; i < c.blobs.size(); ++i)
    kdpAddPhotoMeta(h, c.blobs[i].data(), static_cast<uint32_t>(c.blobs[i].size()), c.ids[i].c_str(), c.times[i],
                    640, 480, 0);
}

void BM_Intake(benchmark::State& state) {
  const Collection& c = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kdpHandle h = nullptr;
    kdpCreateInstance(&h);
    kdpInitialize(h);
    AddAll(h, c);
    state.PauseTiming();
    kdpDestroyInstance(&h);
    state.ResumeTiming();
  }
}

void BM_Pickup(benchmark::State& state) {
  const Collection& c = Get(static_cast<int>(state.range(0)));
  FILE* saved = stdout;
  FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    state.PauseTiming();
    kdpHandle h = nullptr;
    kdpCreateInstance(&h);
    kdpInitialize(h);
    AddAll(h, c);
    if (sink != nullptr) stdout = sink;  // the pickup's timing lines
    state.ResumeTiming();
    kdpPickupInfo info{};
    kdpPickupPhoto(h, static_cast<uint32_t>(state.range(0) / 10), &info);
    state.PauseTiming();
    stdout = saved;
    kdpDestroyInstance(&h);
    state.ResumeTiming();
  }
  if (sink != nullptr) std::fclose(sink);
}

BENCHMARK(BM_Intake)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pickup)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
