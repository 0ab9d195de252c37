// Adding, reading and deleting a recording in a 5 MB photo, timed beside a plain copy of
// the same file (what an editor that rewrites the whole photo would at least cost).
// An in-place edit writes only the recording and one 4 KiB segment.
//
// The photo is a real JPEG made by ImageMagick from a Debian-shipped picture when
// `convert` is present, else a synthetic JPEG head followed by 5 MB of scan data.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "stillfile/mslf_sound.h"

namespace {

namespace Pub = MSL::PubStillCom;
using Bytes = std::vector<unsigned char>;

std::string g_dir;
std::string g_photo;  // prepared 5 MB photo with the free area
std::size_t g_photoSize = 0;
Bytes g_sound(256 * 1024);

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes WithFreeArea(Bytes jpeg) {
  MSL::MSLD_Base base;
  MSL::UInt32 pos = 0;
  base.SearchInsertAppPos(jpeg.data(), static_cast<MSL::UInt32>(jpeg.size()), 3, &pos);
  if (pos == 0) pos = 2;
  Bytes area(MSL::MSLD_XqrRW::GetAppThreeSizeForRsv());
  MSL::MSLD_XqrRW::MakeAppThreeForRsv(area.data(), 0);
  jpeg.insert(jpeg.begin() + pos, area.begin(), area.end());
  return jpeg;
}

void Setup() {
  char pattern[] = "/tmp/stillfile_bench.XXXXXX";
  g_dir = mkdtemp(pattern);
  std::string raw = g_dir + "/raw.jpg";
  std::string cmd = "convert /usr/lib/python3/dist-packages/skimage/data/retina.jpg -resize 2000x2000 "
                    "-quality 100 '" + raw + "' 2>/dev/null";
  Bytes jpeg;
  if (std::system(cmd.c_str()) == 0) jpeg = ReadAll(raw);
  if (jpeg.size() < 1000) {
    jpeg = ReadAll(std::string(TESTDATA_DIR) + "/stillfile/photo.jpg");
  }
  // Pad the scan data to 5 MB with bytes that are not markers, before EOI.
  const std::size_t target = 5u * 1024 * 1024;
  if (jpeg.size() < target) {
    Bytes pad(target - jpeg.size(), 0x55);
    jpeg.insert(jpeg.end() - 2, pad.begin(), pad.end());
  }
  Bytes prepared = WithFreeArea(jpeg);
  g_photo = g_dir + "/DSC_0001.JPG";
  WriteAll(g_photo, prepared);
  g_photoSize = prepared.size();
  for (std::size_t i = 0; i < g_sound.size(); ++i) g_sound[i] = static_cast<unsigned char>(i * 7);
}

struct Editor {
  Editor() : file(g_photo.c_str()), work(0x20000) {
    Pub::BufferArea a{work.data(), static_cast<MSL::UInt32>(work.size())};
    rw.SetConfig(&file, a);
  }
  MSL::MSLA_Fs::GenFile file;
  Bytes work;
  MSL::MSLF_WDSoundRW rw;
};

MSL::ErrCd Add(Editor& e) {
  Pub::SPTagSrcInfo t;
  t.individualNum = 1;
  t.pair[0] = {true, 3000};
  Pub::SoundMetaArea m;
  m.sPTagSrcInfoArea = {&t, sizeof(t)};
  m.spType = 1;
  MSL::MSLA_Fs::MemFile src("MP4", g_sound.data(), g_sound.size());
  return e.rw.AddSoundDataToStillFile(m, &src);
}

// Back to the prepared photo: delete, then cut the zeroed block off the end.
void Restore(Editor& e) {
  MSL::UInt32 count = 0;
  if (e.rw.IsXqrFile(&count)) e.rw.DeleteSoundData();
  ::truncate(g_photo.c_str(), static_cast<off_t>(g_photoSize));
}

void BM_CopyPhoto(benchmark::State& state) {
  std::string dst = g_dir + "/copy.jpg";
  for (auto _ : state) {
    std::filesystem::copy_file(g_photo, dst, std::filesystem::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_photoSize));
}

void BM_CpCommand(benchmark::State& state) {
  std::string cmd = "cp '" + g_photo + "' '" + g_dir + "/cp.jpg'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
}

void BM_AddRecording(benchmark::State& state) {
  Editor e;
  for (auto _ : state) {
    if (Add(e) != MSL::EC_OK) state.SkipWithError("add failed");
    state.PauseTiming();
    Restore(e);
    state.ResumeTiming();
  }
}

void BM_ReadRecording(benchmark::State& state) {
  Editor e;
  Add(e);
  Bytes block(g_sound.size() + 28);
  for (auto _ : state) {
    Editor reader;  // a fresh open: parses the head, then reads the block
    Pub::SoundDataAreaWhole whole{block.data(), static_cast<MSL::UInt32>(block.size())};
    Pub::SoundDataAreaDiv div;
    if (reader.rw.ReadSoundData(1, &whole, &div) != MSL::EC_OK) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(div.body.virtTopAddr);
  }
  Restore(e);
}

void BM_DeleteRecording(benchmark::State& state) {
  Editor e;
  for (auto _ : state) {
    state.PauseTiming();
    Restore(e);
    Add(e);
    state.ResumeTiming();
    if (e.rw.DeleteSoundData() != MSL::EC_OK) state.SkipWithError("delete failed");
  }
  Restore(e);
}

void BM_AddReadDelete(benchmark::State& state) {
  Editor e;
  Bytes block(g_sound.size() + 28);
  for (auto _ : state) {
    if (Add(e) != MSL::EC_OK) state.SkipWithError("add failed");
    Pub::SoundDataAreaWhole whole{block.data(), static_cast<MSL::UInt32>(block.size())};
    Pub::SoundDataAreaDiv div;
    if (e.rw.ReadSoundData(1, &whole, &div) != MSL::EC_OK) state.SkipWithError("read failed");
    if (e.rw.DeleteSoundData() != MSL::EC_OK) state.SkipWithError("delete failed");
    state.PauseTiming();
    ::truncate(g_photo.c_str(), static_cast<off_t>(g_photoSize));
    state.ResumeTiming();
  }
}

BENCHMARK(BM_CopyPhoto)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddReadDelete)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Setup();
  std::printf("photo: %zu bytes, recording: %zu bytes\n", g_photoSize, g_sound.size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
