// Colour transport per pair of 32-colour palettes, and similar-image clustering:
//   Emd, Cemd, Scemd   one distance between two palettes of 32 colours (area-balanced,
//                      as the record distances give them); the same palettes and costs
//                      are timed with cv2.EMD by cv2_emd_pairs.py
//   IdcClustering      CorlaDoClustering over n photo records (n = 10^3, 10^4) with the
//                      digest's two layers
// Palettes come from a small linear congruential generator shared with the script.
#include <algorithm>
#include <cstring>
#include <vector>

#include "benchmark/benchmark.h"
#include "corla2/corla.h"
#include "corla2/idc/cemd.h"
#include "corla2/idc/corla_idc.h"

namespace {

// x <- (1103515245 x + 12345) mod 2^31, as cv2_emd_pairs.py draws them.
struct Lcg {
  uint32_t x;
  uint32_t Next(uint32_t bound) {
    x = (1103515245u * x + 12345u) & 0x7FFFFFFFu;
    return (x >> 8) % bound;
  }
};

constexpr int kPairs = 64;

// Palette k: 160 x 120 pixels, 32 colours; weights sum to the area.
_cemd_s MakePalette(Lcg& rng) {
  _cemd_s h;
  cemd_init(&h);
  h.width = 160;
  h.height = 120;
  uint32_t left = 160 * 120;
  for (int k = 0; k < 32; ++k) {
    const uint32_t l = rng.Next(100), a = 64 + rng.Next(128), b = 64 + rng.Next(128);
    const uint32_t w = k == 31 ? left : std::min(left, 1 + rng.Next(1200));
    left -= w;
    h.entries[k].color = l << 16 | a << 8 | b;
    h.entries[k].count = w;
  }
  return h;
}

std::vector<_cemd_s> Palettes() {
  Lcg rng{2026};
  std::vector<_cemd_s> p;
  for (int k = 0; k < 2 * kPairs; ++k) p.push_back(MakePalette(rng));
  return p;
}

template <int32_t (*Fn)(const _cemd_s*, const _cemd_s*)>
void Distance(benchmark::State& state) {
  const std::vector<_cemd_s> p = Palettes();
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Fn(&p[2 * k], &p[2 * k + 1]));
    k = (k + 1) % kPairs;
  }
  state.SetItemsProcessed(state.iterations());
}

void Emd(benchmark::State& state) { Distance<cemd_distance_emd>(state); }
void Cemd(benchmark::State& state) { Distance<cemd_distance_cemd>(state); }
void Scemd(benchmark::State& state) { Distance<cemd_distance_scemd>(state); }

void IdcClustering(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Lcg rng{7};
  std::vector<_PmMetaSimilarity> records(n);
  for (size_t k = 0; k < n; ++k) {
    _PmMetaSimilarity& m = records[k];
    std::memset(&m, 0, sizeof m);
    const _cemd_s h = MakePalette(rng);
    m.width = 160;
    m.height = 120;
    m.numColors = 32;
    for (int c = 0; c < 32; ++c) {
      const uint32_t v = h.entries[c].color;
      m.colHist[c].color = _Lab{0, static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
      m.colHist[c].count = h.entries[c].count;
    }
    for (int b = 0; b < 8; ++b) {
      m.verHist[b] = 1 + rng.Next(100);
      m.horHist[b] = 1 + rng.Next(100);
    }
    for (float& e : m.edge.value) e = static_cast<float>(1 + rng.Next(1000)) / 100.0f;
  }
  std::vector<_CorlaContent> contents(n);
  for (size_t k = 0; k < n; ++k) contents[k] = _CorlaContent{static_cast<uint32_t>(k), &records[k]};
  const _CorlaIdcSimParam layers[2] = {{0.4642f, 0.2498f, 0.2860f, 89000}, {0.3244f, 0.2538f, 0.4218f, 85541}};
  CorlaHandle* handle = CorlaIdcCreate();
  CorlaInitialize(handle);
  CorlaIdcParam* param = CorlaIdcParamCreate();
  CorlaIdcParamSetConfig(param, 2, 0, layers, 0, nullptr);
  CorlaSetParam(handle, param);
  CorlaIdcParamDispose(&param);
  for (const _CorlaContent& c : contents) CorlaInsertContent(handle, &c, nullptr, nullptr);
  for (auto _ : state) {
    if (CorlaDoClustering(handle, nullptr, nullptr) != 0) state.SkipWithError("clustering failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  CorlaFinalize(handle);
  CorlaIdcDispose(&handle);
}

}  // namespace

BENCHMARK(Emd);
BENCHMARK(Cemd);
BENCHMARK(Scemd);
BENCHMARK(IdcClustering)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
