// Muxes pre-split H.264 access units and AAC frames into a plain or a fragmented MP4,
// the way the app hands them over. The streams are the test streams, or the files
// named by LIVEVIDEO_BENCH_H264 / LIVEVIDEO_BENCH_AAC (compare_mux.sh makes
// ten-minute ones and runs ffmpeg -c copy on the same packets for comparison).
// Reports bytes of media per second and, as counters, the output size and the
// bytes that are not media (the file-size overhead).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "livevideo/mp4_muxer.h"
#include "livevideo/tests/test_streams.h"
#include "platform/log_capture.h"

namespace {

using livevideo_test::AacStream;
using livevideo_test::Bytes;

struct Streams {
  std::vector<Bytes> video;
  AacStream audio;
  int64_t mediaBytes = 0;
};

const Streams& LoadStreams() {
  static Streams* s = [] {
    auto* streams = new Streams;
    const char* h264 = std::getenv("LIVEVIDEO_BENCH_H264");
    const char* aac = std::getenv("LIVEVIDEO_BENCH_AAC");
    streams->video = livevideo_test::SplitAccessUnits(
        livevideo_test::ReadFile(h264 ? h264 : livevideo_test::TestdataPath("video_high.h264")));
    streams->audio = livevideo_test::ReadAdts(aac ? aac : livevideo_test::TestdataPath("audio_48000_2.aac"));
    for (const Bytes& u : streams->video) streams->mediaBytes += static_cast<int64_t>(u.size());
    for (const Bytes& f : streams->audio.frames) streams->mediaBytes += static_cast<int64_t>(f.size());
    return streams;
  }();
  return *s;
}

void Mux(benchmark::State& state, int fragmentMs) {
  const Streams& s = LoadStreams();
  platform::LogCapture quiet;
  std::string path = std::string("/tmp/livevideo_mux_bench_") + std::to_string(fragmentMs) + ".mp4";
  int64_t fileSize = 0, payload = 0;
  for (auto _ : state) {
    Mp4Muxer m;
    m.setFragmentDuration(fragmentMs);
    m.setChunkDuration(500);
    m.addVideoTrack(1280, 720, 0);
    m.addAudioTrack(s.audio.sampleRate, s.audio.channels);
    m.start(path.c_str());
    Bytes config = livevideo_test::ParameterSets(s.video[0]);
    m.setVideoExtradata(config.data(), static_cast<int>(config.size()));
    m.setAudioExtradata(s.audio.config.data(), static_cast<int>(s.audio.config.size()));
    size_t v = 0, a = 0;
    while (v < s.video.size() || a < s.audio.frames.size()) {
      int64_t tv = v < s.video.size() ? static_cast<int64_t>(v) * 1000 / 30 : INT64_MAX;
      int64_t ta = a < s.audio.frames.size()
                       ? static_cast<int64_t>(a) * 1024000 / s.audio.sampleRate
                       : INT64_MAX;
      if (tv <= ta) {
        m.writeVideoPacket(s.video[v].data(), static_cast<int>(s.video[v].size()), tv);
        ++v;
      } else {
        m.writeAudioPacket(s.audio.frames[a].data(), static_cast<int>(s.audio.frames[a].size()), ta);
        ++a;
      }
    }
    m.finalize();
    payload = m.getTotalPayloadSize();
    fileSize = m.getCurFileSize();
  }
  state.SetBytesProcessed(state.iterations() * s.mediaBytes);
  state.counters["file_bytes"] = static_cast<double>(fileSize);
  state.counters["sample_bytes"] = static_cast<double>(payload);
  state.counters["overhead_bytes"] = static_cast<double>(fileSize - payload);
  std::remove(path.c_str());
}

void BM_MuxPlain(benchmark::State& state) { Mux(state, 0); }
void BM_MuxFragmented(benchmark::State& state) { Mux(state, 1000); }

BENCHMARK(BM_MuxPlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MuxFragmented)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
