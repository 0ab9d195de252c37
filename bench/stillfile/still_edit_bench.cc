// In-place still edits on large files, beside their peers on the same bytes:
// - a rotation change in a 5 MB JPEG beside libexiv2 (open, set Exif.Image.Orientation,
//   writeMetadata), which rewrites the file;
// - the reserved APP3 insertion into a 5 MB JPEG and a 10 MB MPO beside `cp` of the
//   same file (the insertion moves the whole tail once, as a copy does).
// Goals: rotation ours/libexiv2 below 1; insertion ours/cp at most 1.
//
// The photo is a real JPEG made by ImageMagick from a Debian-shipped picture when
// `convert` is present, else testdata's photo, its scan data padded to 5 MB; its Exif
// head is the DCF fixture's. The MPO is that photo twice, named by an MPF APP2.
#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "stillfile/mslf_still.h"

namespace {

namespace Pub = MSL::PubStillCom;
using Bytes = std::vector<unsigned char>;

std::string g_dir, g_jpeg, g_mpo, g_work;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

void Le16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Le32(Bytes& b, unsigned v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

// The tables and scan of a JPEG: everything after SOI and its APP segments.
Bytes Body(const Bytes& jpeg) {
  std::size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] >= 0xE0 && jpeg[p + 1] <= 0xEF) {
    p += 2 + (std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3]);
  }
  return Bytes(jpeg.begin() + static_cast<long>(p), jpeg.end());
}

// An MPF APP2 of two entries in "II" order: the first image, and a second one at
// `secondOffset` from this segment's TIFF header.
Bytes MpfApp2(unsigned firstSize, unsigned secondSize, unsigned secondOffset) {
  Bytes tiff = {'I', 'I', 42, 0};
  Le32(tiff, 8);
  Le16(tiff, 3);
  const unsigned values = 8 + 2 + 3 * 12 + 4;
  Le16(tiff, 0xB000); Le16(tiff, 7); Le32(tiff, 4); tiff.insert(tiff.end(), {'0', '1', '0', '0'});
  Le16(tiff, 0xB001); Le16(tiff, 4); Le32(tiff, 1); Le32(tiff, 2);
  Le16(tiff, 0xB002); Le16(tiff, 7); Le32(tiff, 32); Le32(tiff, values);
  Le32(tiff, 0);
  Le32(tiff, 0x20030000u); Le32(tiff, firstSize); Le32(tiff, 0); Le32(tiff, 0);
  Le32(tiff, 0x00020002u); Le32(tiff, secondSize); Le32(tiff, secondOffset); Le32(tiff, 0);
  Bytes app2 = {0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0};
  Append(app2, tiff);
  app2[2] = static_cast<unsigned char>((app2.size() - 2) >> 8);
  app2[3] = static_cast<unsigned char>(app2.size() - 2);
  return app2;
}

void Setup() {
  char pattern[] = "/tmp/stillfile_edit_bench.XXXXXX";
  g_dir = mkdtemp(pattern);
  const std::string raw = g_dir + "/raw.jpg";
  const std::string cmd = "convert /usr/lib/python3/dist-packages/skimage/data/retina.jpg -resize 2000x2000 "
                          "-quality 100 '" + raw + "' 2>/dev/null";
  Bytes photo;
  if (std::system(cmd.c_str()) == 0) photo = ReadAll(raw);
  if (photo.size() < 1000) photo = ReadAll(std::string(TESTDATA_DIR) + "/stillfile/photo.jpg");
  Bytes dcf = ReadAll(std::string(TESTDATA_DIR) + "/stillfile/exif/dcf.jpg");
  const std::size_t app1 = 4 + (std::size_t{dcf[4]} << 8 | dcf[5]);
  Bytes head(dcf.begin(), dcf.begin() + static_cast<long>(app1));
  Bytes body = Body(photo);
  const std::size_t target = 5u * 1024 * 1024;
  if (head.size() + body.size() < target) {
    Bytes pad(target - head.size() - body.size(), 0x55);
    body.insert(body.end() - 2, pad.begin(), pad.end());
  }
  Bytes jpeg = head;
  Append(jpeg, body);
  g_jpeg = g_dir + "/DSC_0001.JPG";
  WriteAll(g_jpeg, jpeg);

  const Bytes probe = MpfApp2(0, 0, 0);
  const unsigned firstSize = static_cast<unsigned>(head.size() + probe.size() + body.size());
  const unsigned tiffAt = static_cast<unsigned>(head.size() + 8);
  Bytes mpo = head;
  Append(mpo, MpfApp2(firstSize, static_cast<unsigned>(jpeg.size()), firstSize - tiffAt));
  Append(mpo, body);
  Append(mpo, jpeg);
  g_mpo = g_dir + "/DSC_0002.MPO";
  WriteAll(g_mpo, mpo);
}

void Restore(const std::string& original, const std::string& copy) {
  std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
}

struct Engine {
  explicit Engine(const std::string& path) : file(path.c_str()), work(0x20000), chunk(0x100000) {
    Pub::BufferArea area{work.data(), static_cast<MSL::UInt32>(work.size())};
    rw.SetConfig(&file, area);
  }
  MSL::MSLA_Fs::GenFile file;
  Bytes work, chunk;
  MSL::MSLF_WDStillRW rw;
};

void BM_RotationOurs(benchmark::State& state) {
  const std::string path = g_dir + "/ROT_0001.JPG";
  Restore(g_jpeg, path);
  for (auto _ : state) {
    Engine e(path);
    if (e.rw.ChangeRotationAngle(0) != MSL::EC_OK) state.SkipWithError("rotation failed");
  }
}

void BM_RotationLibexiv2(benchmark::State& state) {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  const std::string path = g_dir + "/ROT_0002.JPG";
  Restore(g_jpeg, path);
  unsigned short orientation = 1;
  for (auto _ : state) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    orientation = orientation == 6 ? 1 : 6;
    image->exifData()["Exif.Image.Orientation"] = orientation;
    image->writeMetadata();
  }
}

template <const std::string* Source>
void BM_InsertOurs(benchmark::State& state) {
  const std::string path = g_dir + "/INS_" + std::filesystem::path(*Source).filename().string();
  for (auto _ : state) {
    state.PauseTiming();
    Restore(*Source, path);
    state.ResumeTiming();
    Engine e(path);
    Pub::BufferArea chunk{e.chunk.data(), static_cast<MSL::UInt32>(e.chunk.size())};
    if (e.rw.InsertReservedAppThreeMarker(chunk) != MSL::EC_OK) state.SkipWithError("insertion failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(*Source)));
}

template <const std::string* Source>
void BM_Cp(benchmark::State& state) {
  const std::string cmd = "cp '" + *Source + "' '" + g_dir + "/cp.bin'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(*Source)));
}

BENCHMARK(BM_RotationOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotationLibexiv2)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_InsertOurs, &g_jpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Cp, &g_jpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_InsertOurs, &g_mpo)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Cp, &g_mpo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Setup();
  std::printf("jpeg: %ju bytes, mpo: %ju bytes\n", static_cast<uintmax_t>(std::filesystem::file_size(g_jpeg)),
              static_cast<uintmax_t>(std::filesystem::file_size(g_mpo)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
