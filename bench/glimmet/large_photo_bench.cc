// YbrAnalyzePhoto on large photos (12, 48 and 108 megapixels), as RGB bytes and as
// ARGB words: the time of one analysis with face detection, and the heap it needs
// beyond the caller's pixels at its peak ("peak_MiB"). The heap is measured by
// counting every malloc, calloc, realloc and aligned allocation of this process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/glimmet/scene.h"
#include "photometa/ybr_api.h"

extern "C" {
// glibc's own allocator entry points. The replacements below forward to these, so they never call
// back into themselves.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

// Counts bytes by usable block size, not by requested size. g_heapNow is the current total.
// g_heapPeak is the highest total since the benchmark last reset it.
std::atomic<int64_t> g_heapNow{0};
std::atomic<int64_t> g_heapPeak{0};

// fetch_add returns the old total, so adding the size again gives the new one. The
// compare-exchange loop raises the peak only while the new total exceeds it. On failure it reloads
// the peak and checks again. Example: now 100 and peak 80 stores 100; a racing thread that already
// stored 120 ends the loop.
void Count(void* p) {
  if (p == nullptr) return;
  const int64_t now = g_heapNow.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_heapPeak.load();
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
  }
}

void Uncount(void* p) {
  // A null pointer is ignored, matching free(nullptr).
  if (p != nullptr) g_heapNow.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
// Defining these at global scope routes every allocation in the process through the counters, the
// analyser library's included.
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Count(p);
  return p;
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Count(p);
  return p;
}
void* realloc(void* ptr, size_t size) {
  // The old block is uncounted first, because realloc may move or release it. A successful result
  // is then counted at its new size.
  Uncount(ptr);
  void* p = __libc_realloc(ptr, size);
  if (p != nullptr) {
    Count(p);
  } else if (ptr != nullptr && size != 0) {
    Count(ptr);  // the old block stays
  }
  return p;
}
void free(void* ptr) {
  Uncount(ptr);
  __libc_free(ptr);
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Count(p);
  return p;
}
// Both aligned entry points go through memalign, so each block is counted once.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

namespace {

// A configuration that keeps the analyser quiet, in a directory of its own.
struct QuietConfig {
  std::string dir, path;
  // mkdtemp gives a unique directory for each run. If it fails, dir and path stay empty and
  // nothing is written.
  QuietConfig() {
    char name[] = "/tmp/glimmet_large_bench.XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir = name;
    path = dir + "/ybr.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f != nullptr) {
      std::fputs("{Glimmet}\n[Log]\nUsePrintf=\"false\"\n", f);
      std::fclose(f);
    }
  }
  // The file goes first, because rmdir removes only an empty directory.
  ~QuietConfig() {
    if (!path.empty()) std::remove(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

// Photo sides by megapixels, 4:3.
void Sides(int64_t megapixels, int* w, int* h) {
  // Any value other than 12 or 48 falls to 12000 x 9000, which is the 108 megapixel case.
  switch (megapixels) {
    case 12: *w = 4000, *h = 3000; break;
    case 48: *w = 8000, *h = 6000; break;
    default: *w = 12000, *h = 9000; break;
  }
}

// range(0): megapixels; range(1): 1 RGB bytes, 7 ARGB words.
void BM_AnalyzeLargePhoto(benchmark::State& state) {
  int w = 0, h = 0;
  Sides(state.range(0), &w, &h);
  const int order = static_cast<int>(state.range(1));
  std::vector<uint32_t> words = BenchScene(w, h);
  std::vector<uint8_t> bytes;
  _ybr_image_t image = {nullptr, words.data(), w, h, w * 4, YBR_PIXEL_ORDER_INT32_ARGB};
  // For RGB bytes, each ARGB word is split into red (bits 16 to 23), green (bits 8 to 15) and blue
  // (low byte), and alpha is dropped. Example: 0xFF281ED2 gives 0x28, 0x1E, 0xD2.
  if (order == 1) {
    bytes.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < words.size(); ++i) {
      bytes[3 * i] = static_cast<uint8_t>(words[i] >> 16);
      bytes[3 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
      bytes[3 * i + 2] = static_cast<uint8_t>(words[i]);
    }
    // Swapping with an empty vector releases the words' buffer, which clear() would keep. Only the
    // byte copy stays on the heap, and words.size() becomes 0 for the photo_MiB counter.
    std::vector<uint32_t>().swap(words);
    image = {bytes.data(), nullptr, w, h, w * 3, 1};
  }
  QuietConfig config;
  if (YbrInitializeGlimmet(config.path.c_str()) != 0) {
    state.SkipWithError("the analyser did not start");
    return;
  }
  int64_t peakBeyond = 0;
  for (auto _ : state) {
    // The peak is reset to the current total before each analysis, so the peak minus before counts
    // only what the analysis adds beyond the pixels already held. The largest value over all
    // iterations is kept.
    const int64_t before = g_heapNow.load();
    g_heapPeak.store(before);
    _ybr_photo_meta_t meta = {0, nullptr};
    if (YbrAnalyzePhoto(&image, -1, nullptr, &meta) != 0) state.SkipWithError("analysis failed");
    benchmark::DoNotOptimize(meta.pMeta);
    YbrDisposePhotoMeta(&meta);
    peakBeyond = std::max(peakBeyond, g_heapPeak.load() - before);
  }
  YbrFinalizeGlimmet();
  state.counters["peak_MiB"] = static_cast<double>(peakBeyond) / (1024.0 * 1024.0);
  // The photo size in MiB: 3 bytes per pixel for RGB, 4 for ARGB words.
  state.counters["photo_MiB"] =
      static_cast<double>(order == 1 ? bytes.size() : words.size() * 4) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AnalyzeLargePhoto)
    ->ArgNames({"MP", "order"})
    ->ArgsProduct({{12, 48, 108}, {1, 7}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
