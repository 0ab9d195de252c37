// Opening an hour of video metadata and answering by-ID, nearest and between queries,
// beside a plain memory-mapped scan of the raw records (the least any reader pays
// without an index).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvmf/kvmf_api.h"
#include "kvmf/tests/kvmf_writer.h"

namespace {

using namespace kvmftest;

// Class IDs of the four box kinds MakeFile writes and the queries below ask for.
constexpr uint32_t kFaces = 0x100, kImages = 0x200, kIntervals = 0x300, kVectors = 0x400;

// Sample positions in milliseconds; one box per CLSID and minute; per second 10
// faces, 10 vectors, 5 intervals and 5 images.
// layout 0: version 1.0; 1: version 1.1 with a leaf index after every box and a root
// index at the end.
std::vector<uint8_t> MakeFile(int seconds, int layout = 0) {
  KvmfWriter w;
  // 0x0101 selects the version 1.1 layout with indexes. Layout 0 keeps the writer's default
  // version.
  if (layout == 1) w.Version(0x0101);
  w.Main(KVMF_CLSID_MAIN, 1920, 1080, seconds * 1000, 1000, 1);
  // One counter numbers every element of every kind, so IDs are unique across boxes. Each second
  // uses 30 IDs: 10 faces, 10 vectors, 5 intervals and 5 images.
  uint32_t id = 1;
  for (int minute = 0; minute * 60 < seconds; ++minute) {
    // The last minute may be partial. For seconds = 90, minute 0 covers 0 to 60 and minute 1
    // covers 60 to 90.
    const int first = minute * 60, last = std::min(seconds, first + 60);
    std::vector<Face> faces;
    std::vector<Vector> vectors;
    std::vector<Interval> intervals;
    std::vector<Image> images;
    for (int s = first; s < last; ++s) {
      for (int k = 0; k < 10; ++k) {
        Face f;
        f.id = id++;
        f.parent = 0;
        // Faces fall every 100 ms, so every face position is a multiple of 100.
        f.position = uint32_t(s * 1000 + k * 100);
        f.x = k;
        f.attributes = {{1, 2}, {3, 4}};
        faces.push_back(f);
        Vector v;
        v.id = id++;
        // Each vector points at the face just pushed and shares its position.
        v.parent = faces.back().id;
        v.position = f.position;
        v.payload.resize(64, uint8_t(7));
        vectors.push_back(v);
      }
      for (int k = 0; k < 5; ++k) {
        intervals.push_back({id++, 0, uint32_t(s * 1000 + k * 200), 150, 0});
        Image im;
        im.id = id++;
        // Intervals and images fall every 200 ms within the second.
        im.position = uint32_t(s * 1000 + k * 200);
        im.data.resize(16, uint8_t(7));
        images.push_back(im);
      }
    }
    // The timeline of each box spans its minute in milliseconds.
    const Timeline t{0, uint32_t(first * 1000), uint32_t(last * 1000)};
    w.FaceBox(kFaces, 0, t, faces);
    w.VectorBox(kVectors, kFaces, t, 2, 76, vectors);
    w.IntervalBox(kIntervals, 0, t, intervals);
    w.ImageBox(kImages, 0, t, images);
    if (layout == 1)
      for (size_t b = w.boxCount() - 4; b < w.boxCount(); ++b) w.LeafIndex(b, 7);
  }
  if (layout == 1) {
    w.RootIndex(1);
    w.TailOffset();
  }
  return w.bytes();
}

const std::vector<uint8_t>& HourFile() {
  // The hour file is built once, with 36,000 faces, and shared by the benchmarks that use the
  // hour.
  static const std::vector<uint8_t> file = MakeFile(3600);
  return file;
}

struct Opened {
  // Creates an instance and opens the hour file from memory; the destructor destroys the instance.
  // The open result is not checked.
  Opened() {
    kvmfpCreateInstance(&h);
    kvmfpOpenFromMemory(h, HourFile().data(), uint32_t(HourFile().size()));
  }
  ~Opened() { kvmfpDestroyInstance(&h); }
  void* h = nullptr;
};

void BM_OpenHourFromMemory(benchmark::State& state) {
  void* h = nullptr;
  kvmfpCreateInstance(&h);
  for (auto _ : state) {
    // Each iteration times one full open of the file and its close on the same instance. The MB
    // counter reports the file size.
    if (kvmfpOpenFromMemory(h, HourFile().data(), uint32_t(HourFile().size())) != 0)
      state.SkipWithError("open failed");
    kvmfpClose(h);
  }
  kvmfpDestroyInstance(&h);
  state.counters["MB"] = HourFile().size() / 1e6;
}
BENCHMARK(BM_OpenHourFromMemory)->Unit(benchmark::kMillisecond);

void BM_FaceByIdMiddle(benchmark::State& state) {
  Opened o;
  tag_kvmfTimelineElementHeader h;
  uint32_t id = 0;
  // 18000 is half of the hour's 36,000 faces, which gives an ID from the middle of the file.
  kvmfpGetFace(o.h, kFaces, 18000, &h, nullptr, nullptr);
  id = h.nElementID;
  for (auto _ : state) benchmark::DoNotOptimize(kvmfpGetFaceByID(o.h, kFaces, id, &h, nullptr, nullptr));
}
BENCHMARK(BM_FaceByIdMiddle)->Unit(benchmark::kMillisecond);

void BM_FaceNearest(benchmark::State& state) {
  Opened o;
  tag_kvmfTimelineElementHeader h;
  uint32_t position = 123;
  for (auto _ : state) {
    // A linear congruential step gives pseudo-random positions in [0, 3,600,000) ms. OR-ing with 1
    // makes the position odd, so it never lands exactly on a face, which sits on a multiple of
    // 100.
    position = (position * 1103515245u + 12345u) % 3600000u;
    benchmark::DoNotOptimize(kvmfpGetNearestFace(o.h, kFaces, position | 1, &h, nullptr, nullptr));
  }
}
BENCHMARK(BM_FaceNearest)->Unit(benchmark::kMicrosecond);

void BM_FaceBetweenOneSecond(benchmark::State& state) {
  Opened o;
  std::vector<tag_kvmfTimelineElementHeader> h(16);
  uint32_t position = 123;
  for (auto _ : state) {
    // The bound 3,599,000 keeps position + 999 inside the hour. A one-second window holds 10
    // faces, which fits the 16 headers.
    position = (position * 1103515245u + 12345u) % 3599000u;
    // count is reset to the buffer's 16 entries before every call.
    uint32_t count = 16;
    benchmark::DoNotOptimize(
        kvmfpGetFaceBetween(o.h, kFaces, position, position + 999, h.data(), &count, nullptr, nullptr));
  }
}
BENCHMARK(BM_FaceBetweenOneSecond)->Unit(benchmark::kMicrosecond);

void BM_IntervalByIdMiddle(benchmark::State& state) {
  Opened o;
  tag_kvmfIntervalElement e;
  // 9000 is half of the hour's 18,000 intervals.
  kvmfpGetInterval(o.h, kIntervals, 9000, &e);
  const uint32_t id = e.nElementID;
  for (auto _ : state) benchmark::DoNotOptimize(kvmfpGetIntervalByID(o.h, kIntervals, id, &e));
}
BENCHMARK(BM_IntervalByIdMiddle)->Unit(benchmark::kMillisecond);

// Baseline: the file memory-mapped, boxes walked by their sizes and the raw element
// records of the face boxes compared by ID, with no parsing at all.
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void BM_BaselineMmapScanById(benchmark::State& state) {
  const std::string path = "/tmp/kvmf_bench_hour.kvmf";
  // The hour file is written to disk and mapped read-only. The library is opened as well, only to
  // find the same middle face ID the by-ID benchmark uses.
  WriteFile(path, HourFile());
  const int fd = open(path.c_str(), O_RDONLY);
  const size_t size = HourFile().size();
  const uint8_t* map = static_cast<const uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  Opened o;
  tag_kvmfTimelineElementHeader h;
  kvmfpGetFace(o.h, kFaces, 18000, &h, nullptr, nullptr);
  const uint32_t id = h.nElementID;
  for (auto _ : state) {
    const uint8_t* found = nullptr;
    // Each box begins with its big-endian total size, which is the step to the next box. The at +
    // 16 bound keeps the 16-byte header inside the map.
    for (size_t at = 0; at + 16 <= size && !found;) {
      const uint32_t total = BE32(map + at);
      // A face box is recognised by its type word at offset 4 and its class ID at offset 8.
      if (BE32(map + at + 4) == 0x46414345 && BE32(map + at + 8) == kFaces) {
        // The element count and element size sit at fixed offsets after the header, and records
        // start 92 bytes past it. The first word of each record is compared with the ID.
        const uint32_t count = BE32(map + at + 16 + 8), elementSize = BE32(map + at + 16 + 12);
        const uint8_t* e = map + at + 16 + 92;
        for (uint32_t i = 0; i < count; ++i, e += elementSize)
          if (BE32(e) == id) {
            found = e;
            break;
          }
      }
      at += total;
    }
    benchmark::DoNotOptimize(found);
  }
  munmap(const_cast<uint8_t*>(map), size);
  close(fd);
}
BENCHMARK(BM_BaselineMmapScanById)->Unit(benchmark::kMillisecond);

}  // namespace

// Open time and a by-ID lookup as the file grows from one minute to three hours, for
// version 1.0 (every box read at open, IDs found by scanning) and version 1.1 with leaf
// and root indexes (only the tail and the root index read at open).
const std::vector<uint8_t>& FileOf(int minutes, int layout) {
  // Files are cached by layout and by length, from 0 to 180 minutes. Each one is built on its
  // first request and reused after that.
  static std::vector<uint8_t> files[2][181];
  std::vector<uint8_t>& f = files[layout][minutes];
  if (f.empty()) f = MakeFile(minutes * 60, layout);
  return f;
}

void BM_OpenByLength(benchmark::State& state) {
  const int minutes = int(state.range(0)), layout = int(state.range(1));
  const std::vector<uint8_t>& file = FileOf(minutes, layout);
  void* h = nullptr;
  kvmfpCreateInstance(&h);
  for (auto _ : state) {
    if (kvmfpOpenFromMemory(h, file.data(), uint32_t(file.size())) != 0) state.SkipWithError("open");
    kvmfpClose(h);
  }
  kvmfpDestroyInstance(&h);
  state.counters["MB"] = file.size() / 1e6;
}

void BM_FaceByIdByLength(benchmark::State& state) {
  const int minutes = int(state.range(0)), layout = int(state.range(1));
  const std::vector<uint8_t>& file = FileOf(minutes, layout);
  void* h = nullptr;
  kvmfpCreateInstance(&h);
  kvmfpOpenFromMemory(h, file.data(), uint32_t(file.size()));
  uint32_t count = 0;
  kvmfpGetNumOfElement(h, kFaces, &count);
  tag_kvmfTimelineElementHeader eh;
  // count / 2 picks the middle face, whatever the file length.
  kvmfpGetFace(h, kFaces, count / 2, &eh, nullptr, nullptr);
  const uint32_t id = eh.nElementID;
  for (auto _ : state)
    if (kvmfpGetFaceByID(h, kFaces, id, &eh, nullptr, nullptr) != 0) state.SkipWithError("by id");
  kvmfpDestroyInstance(&h);
}

void Lengths(benchmark::internal::Benchmark* b) {
  // Registers eight pairs: 1, 10, 60 and 180 minutes, each for layout 0 and layout 1, with the
  // second argument shown as v11.
  for (int layout : {0, 1})
    for (int minutes : {1, 10, 60, 180}) b->Args({minutes, layout});
  b->ArgNames({"minutes", "v11"});
}
BENCHMARK(BM_OpenByLength)->Apply(Lengths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FaceByIdByLength)->Apply(Lengths)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
