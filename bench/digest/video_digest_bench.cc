// The video digest's speed: kdcCreateDigest (intake included) over about an hour of
// clips, and the similar-cut step over more and more cuts.
//
// The hour of clips is the kvmf set that tools/digestclips/make_clips.py writes with
// --set hour, found through VIDEO_DIGEST_CLIPS (its truth.json gives the dates); without
// it, sixty made-up one-minute videos stand in. scene_select_peer.py times ffmpeg's
// scene-change selection over the same clips for the comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "digest/digest_creator.h"
#include "digest/kdc_api.h"
#include "digest/tests/video_fixture.h"

namespace {

// One recorded clip as kdcAddVideoMetaFromMemory takes it: the whole kvmf bytes, the date passed
// beside them and the video name.
struct Clip {
  std::vector<uint8_t> bytes;
  uint32_t date;
  std::string video;
};

// Reads the clips named in truth.json under VIDEO_DIGEST_CLIPS when that is set; if it is unset,
// or every listed file is missing or empty, it builds sixty made-up one-minute clips instead.
std::vector<Clip> LoadClips() {
  std::vector<Clip> clips;
  const char* dir = std::getenv("VIDEO_DIGEST_CLIPS");
  if (dir != nullptr) {
    std::ifstream t(std::string(dir) + "/truth.json");
    std::stringstream s;
    s << t.rdbuf();
    const std::string truth = s.str();
    // Each match takes name, video and date from one truth.json entry, so the keys must come in
    // exactly this order with duration between video and date; an entry written any other way is
    // passed over.
    const std::regex entry("\"name\": \"([a-z0-9]+)\",\\s*\"video\": \"([^\"]+)\",\\s*\"duration\": [0-9.]+,\\s*\"date\": ([0-9]+)");
    for (auto it = std::sregex_iterator(truth.begin(), truth.end(), entry); it != std::sregex_iterator(); ++it) {
      std::ifstream f(std::string(dir) + "/" + (*it)[1].str() + "_v10.kvmf", std::ios::binary);
      Clip c;
      c.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      c.date = static_cast<uint32_t>(std::stoul((*it)[3].str()));
      c.video = (*it)[2].str();
      // A missing or empty file gives no bytes, and the clip is dropped rather than fed to intake.
      if (!c.bytes.empty()) clips.push_back(std::move(c));
    }
    if (!clips.empty()) return clips;
  }
  for (int i = 0; i < 60; ++i) {
    digest_test::VideoSpec s;
    s.SetSeconds(60);
    s.rate = 30000;
    s.scale = 1001;
    for (size_t k = 0; k < s.seconds.size(); ++k) {
      // Faces show in alternate ten-second stretches, seconds 0 to 9, 20 to 29 and 40 to 49:
      // second 15 gives 15 / 10 = 1, which is odd, so it gets no face.
      if ((k / 10) % 2 == 0) s.seconds[k].faces.push_back({300, 120, 90, 90});
      // The first colour's leading value differs by clip and by second, so clips do not look
      // alike: clip 1, second 2 gives (37 + 2) % 256 = 39. Landscape climbs from 0.0 to 0.18
      // within each ten seconds.
      s.seconds[k].palette = {{uint32_t((i * 37 + k) % 256), 128, 120, 60}, {200, 90, 140, 20}};
      s.seconds[k].landscape = static_cast<float>(k % 10) * 0.02f;
    }
    s.intervals[10] = {{5, 4}, {30, 3}};
    s.intervals[13] = {{45, 2}};
    s.intervals[5] = {{0, 10}, {20, 10}};
    s.intervals[1] = {{15, 1}};
    // Each clip's date is 300 more than the one before it.
    clips.push_back({digest_test::MakeVideoKvmf(s), 1718445600u + static_cast<uint32_t>(i) * 300u, "v.mp4"});
  }
  return clips;
}

void BM_CreateDigestHour(benchmark::State& state) {
  // Static, so the clips are read or built once, outside every timed iteration.
  static const std::vector<Clip> clips = LoadClips();
  FILE* sink = std::fopen("/dev/null", "w");
  FILE* saved = stdout;
  // Each iteration builds a new instance and adds every clip, so intake is timed along with the
  // digest itself.
  for (auto _ : state) {
    stdout = sink;  // the digest's timing lines
    kdcHandle h = nullptr;
    kdcCreateInstance(&h);
    kdcInitialize(h);
    kdcSetConfig(h, KDC_CONFIG_TOTAL_DURATION, 180000);
    for (const Clip& c : clips)
      kdcAddVideoMetaFromMemory(h, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.video.c_str(), c.date);
    kdcOutputXML out{};
    const int rc = kdcCreateDigest(h, &out);
    // Restored before the result check, so only the instance's own printing goes to the sink.
    stdout = saved;
    if (rc != 0) state.SkipWithError("kdcCreateDigest failed");
    kdcDestroyInstance(&h);
  }
  std::fclose(sink);
  state.counters["clips"] = static_cast<double>(clips.size());
}
BENCHMARK(BM_CreateDigestHour)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// remove_similar_cuts over n three-second cuts of one event that must lose half.
void BM_SimilarCuts(benchmark::State& state) {
  // The video has n * 4 frames, and each frame's dateTaken is its index.
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  kdc::DigestCreator c;
  c.Initialize();
  auto* v = new kdc::VideoInfo(nullptr);
  v->SetContentID("v");
  v->duration = static_cast<float>(n * 4);
  v->frameCount = n * 4;
  c.m_lstVideoInfo.push_back(v);
  for (uint32_t k = 0; k < v->frameCount; ++k) {
    auto* f = new kdc::FrameInfo(nullptr);
    f->dateTaken = k;
    // Scores run from 0.0 to 0.9 through (k * 7) % 10: frame 3 gives 21 % 10 / 10 = 0.1.
    f->score = static_cast<float>((k * 7) % 10) / 10.0f;
    _PmMetaSimilarity& s = f->meta.similarity;
    s.numColors = 4;
    for (uint32_t p = 0; p < 4; ++p) {
      // Lightness shifts by 13 a frame and by 50 a colour, so neighbouring frames have close but
      // unequal histograms: frame 1, colour 2 gives 13 + 100 = 113.
      s.colHist[p].color.l = static_cast<uint8_t>((k * 13 + p * 50) % 256);
      s.colHist[p].color.a = 128;
      s.colHist[p].color.b = static_cast<uint8_t>(100 + p * 10);
      s.colHist[p].count = 100 + p;
    }
    c.m_FrameInfoPtrArray.push_back(f);
  }
  // Called only once every frame is in m_FrameInfoPtrArray, and before the digest copies those
  // frames.
  c.index_video_frames();
  auto* d = new kdc::Digest();
  // The digest gets its own copy of each frame, made after indexing.
  for (uint32_t k = 0; k < v->frameCount; ++k) d->PushFrameInfo(new kdc::FrameInfo(*c.m_FrameInfoPtrArray[k]));
  c.digests.push_back(d);
  // One score per frame, all 0.5.
  std::vector<double> scores(v->frameCount, 0.5);
  for (auto _ : state) {
    // The cut list is rebuilt every iteration, since remove_similar_cuts works on it through a
    // pointer and the cuts must lose half.
    std::vector<tag_kdcCutInterval> cuts;
    for (uint32_t i = 0; i < n; ++i) cuts.push_back({i, 0, i * 4, 3, nullptr});
    // n three-second cuts come to n * 3000, so half of that is passed: 12000 for n = 8.
    c.remove_similar_cuts(&cuts, d, scores, n * 3000 / 2, 0);
    benchmark::DoNotOptimize(cuts.data());
  }
  // With Complexity() this lets the results be fitted against n; Range(8, 128) with multiplier 2
  // runs n = 8, 16, 32, 64 and 128.
  state.SetComplexityN(n);
}
BENCHMARK(BM_SimilarCuts)->RangeMultiplier(2)->Range(8, 128)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
