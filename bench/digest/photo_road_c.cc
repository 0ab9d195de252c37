// The digest app's photo road through the C API, on the collection that
// java_photo_fixture writes (DIGEST_PHOTO_FIXTURE names its directory): create,
// initialise, seed, add every photo, pick up n / 10, destroy. PhotoRoadBench.java times
// the same sequence through the Java natives; java_ratio.sh runs both and the peer.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "digest/kdp_api.h"

namespace {

// Each row of photos.tsv is tab-separated: id, date in milliseconds, width, height, rating, and
// the record's file name.
struct Photo {
  std::string id;
  long long dateMs;
  uint32_t width, height;
  uint16_t rating;
  std::vector<uint8_t> record;
};

// The collection is loaded once by the static initialiser. It stays empty when
// DIGEST_PHOTO_FIXTURE is unset, and the benchmark turns that into a skip.
const std::vector<Photo>& Photos() {
  static std::vector<Photo> photos = [] {
    std::vector<Photo> out;
    const char* dir = std::getenv("DIGEST_PHOTO_FIXTURE");
    if (dir == nullptr) return out;
    std::ifstream list(std::string(dir) + "/photos.tsv");
    std::string line;
    while (std::getline(list, line)) {
      std::stringstream row(line);
      Photo p;
      std::string date, w, h, rating, file;
      std::getline(row, p.id, '\t');
      std::getline(row, date, '\t');
      std::getline(row, w, '\t');
      std::getline(row, h, '\t');
      std::getline(row, rating, '\t');
      std::getline(row, file, '\t');
      p.dateMs = std::stoll(date);
      p.width = static_cast<uint32_t>(std::stoul(w));
      p.height = static_cast<uint32_t>(std::stoul(h));
      p.rating = static_cast<uint16_t>(std::stoul(rating));
      // The record file name is relative to the fixture directory. Its whole contents become the
      // record bytes.
      std::ifstream f(std::string(dir) + "/" + file, std::ios::binary);
      p.record.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      out.push_back(std::move(p));
    }
    return out;
  }();
  return photos;
}

void BM_PhotoRoadC(benchmark::State& state) {
  const std::vector<Photo>& photos = Photos();
  if (photos.empty()) {
    state.SkipWithError("set DIGEST_PHOTO_FIXTURE to a java_photo_fixture directory");
    return;
  }
  // During each iteration, stdout points at /dev/null so the pickup's printing stays out of the
  // report. It is restored after every iteration. If /dev/null cannot be opened, nothing is
  // redirected.
  FILE* saved = stdout;
  FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    if (sink != nullptr) stdout = sink;  // the pickup's timing lines
    kdpHandle h = nullptr;
    kdpCreateInstance(&h);
    kdpInitialize(h);
    kdpSetConfig(h, 0x10000600, 7);
    for (const Photo& p : photos)
      kdpAddPhotoMeta(h, p.record.data(), static_cast<uint32_t>(p.record.size()), p.id.c_str(),
                      static_cast<uint32_t>(p.dateMs / 1000), p.width, p.height, p.rating);
    kdpPickupInfo info{};
    // The pickup asks for a tenth of the collection, rounded down: 1,234 photos ask for 123.
    kdpPickupPhoto(h, static_cast<uint32_t>(photos.size() / 10), &info);
    kdpFinalize(h);
    kdpDestroyInstance(&h);
    stdout = saved;
  }
  if (sink != nullptr) std::fclose(sink);
  state.counters["photos"] = static_cast<double>(photos.size());
}

// The two-second minimum time gives at least two seconds of repeated whole roads.
BENCHMARK(BM_PhotoRoadC)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
