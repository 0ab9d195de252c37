// Parsing every Exif/MPF fixture from memory and answering the still operations'
// questions (sizes, thumbnail, date, orientation, colour, DCF verdict, MP entries),
// beside libexif (exif_data_new_from_data) and libexiv2 (readMetadata on a memory image)
// on the same bytes.
#include <benchmark/benchmark.h>
#include <libexif/exif-data.h>

#include <exiv2/exiv2.hpp>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cstring>

#include "stillfile/msld_exif_rw.h"
#include "stillfile/msld_mpf.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::vector<Bytes>& Fixtures() {
  // labels.txt is read as name and number pairs. Each named fixture is loaded whole and the number
  // is dropped. The list is built once, and all three parsers go through the same bytes in the
  // same order.
  static const std::vector<Bytes> files = [] {
    std::vector<Bytes> out;
    std::ifstream labels(std::string(TESTDATA_DIR) + "/stillfile/exif/labels.txt");
    std::string name;
    int dcf;
    // Reading stops at the first pair that does not parse as a name and an integer.
    while (labels >> name >> dcf) {
      std::ifstream f(std::string(TESTDATA_DIR) + "/stillfile/exif/" + name, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return files;
}

void BM_Ours(benchmark::State& state) {
  // The same reader objects analyse every fixture in turn, across all iterations.
  auto exif = std::make_unique<MSL::MSLD_ExifR>();
  auto mpf = std::make_unique<MSL::MSLD_MpfR>();
  for (auto _ : state) {
    for (const Bytes& b : Fixtures()) {
      MSL::UInt8 dcf = 0;
      // The last argument receives the DCF verdict, which is summed into the final DoNotOptimize.
      exif->AnaExifData(b.data(), static_cast<MSL::UInt32>(b.size()), true, &dcf);
      MSL::UInt32 w, h;
      exif->GetMainPixelSize(&w, &h);
      MSL::UInt8* thumb;
      // w is reused to receive the thumbnail size.
      exif->ReadThumbnail(&thumb, &w);
      MSL::T_LTM t;
      MSL::UInt8 found;
      exif->GetMainRecTime(&found, &t);
      benchmark::DoNotOptimize(exif->GetRotateInfo(0));
      MSL::PubExif::ColorType colour;
      exif->GetColorInfo(&colour);
      mpf->AnaMpfData(b.data(), static_cast<MSL::UInt32>(b.size()), true, 1);
      MSL::UInt32 total, images, rep;
      mpf->GetImageInfo(&total, &images, &rep, 0);
      // Summing the answers into DoNotOptimize keeps the calls from being dropped as unused.
      benchmark::DoNotOptimize(dcf + total + mpf->GetScreenNailOffset());
    }
  }
}
BENCHMARK(BM_Ours);

void BM_Libexif(benchmark::State& state) {
  for (auto _ : state) {
    for (const Bytes& b : Fixtures()) {
      ExifData* d = exif_data_new_from_data(b.data(), static_cast<unsigned int>(b.size()));
      // A fixture libexif cannot parse gives null and is skipped.
      if (d != nullptr) {
        ExifEntry* e = exif_data_get_entry(d, EXIF_TAG_DATE_TIME_ORIGINAL);
        benchmark::DoNotOptimize(e);
        e = exif_data_get_entry(d, EXIF_TAG_ORIENTATION);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(d->size);
        exif_data_unref(d);
      }
    }
  }
}
BENCHMARK(BM_Libexif);

void BM_Libexiv2(benchmark::State& state) {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  for (auto _ : state) {
    for (const Bytes& b : Fixtures()) {
      // Exiv2 reports unreadable data by throwing. Catching it lets the loop go on to the next
      // fixture.
      try {
        auto image = Exiv2::ImageFactory::open(b.data(), static_cast<long>(b.size()));
        image->readMetadata();
        Exiv2::ExifData& data = image->exifData();
        auto it = data.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        benchmark::DoNotOptimize(it);
        benchmark::DoNotOptimize(image->pixelWidth());
      } catch (const std::exception&) {
      }
    }
  }
}
BENCHMARK(BM_Libexiv2);

// Writing: the same fresh head (shot values, texts, a 160x120 thumbnail) by our writer,
// and by libexif and libexiv2 serialising that head's content.
struct FreshSetup {
  MSL::PubStillCom::ExifSrcData src;
  Bytes thumbnail;
  std::string model = "Test Camera", software = "writer";
  FreshSetup() {
    // Every byte of the source record starts as 0xFF, except the fields set below.
    std::memset(&src, 0xFF, sizeof(src));
    src.ul_mainPixelXDimension = 4000;
    src.ul_mainPixelYDimension = 3000;
    // The rationals are numerator then denominator: 1/125 s exposure, f/2.8 from 28/10 and a focal
    // length of 43/10.
    src.ul_ExposureTime[0] = 1;
    src.ul_ExposureTime[1] = 125;
    src.ul_Fnumber[0] = 28;
    src.ul_Fnumber[1] = 10;
    src.ul_PhotogrphicSensitivity = 100;
    src.ul_Flash = 16;
    src.ul_FocalLength[0] = 43;
    src.ul_FocalLength[1] = 10;
    // The thumbnail is taken from the dcf.jpg fixture. If ReadThumbnail does not return EC_OK, the
    // thumbnail stays empty and only the head is written.
    std::ifstream f(std::string(TESTDATA_DIR) + "/stillfile/exif/dcf.jpg", std::ios::binary);
    Bytes dcf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto r = std::make_unique<MSL::MSLD_ExifR>();
    MSL::UInt8 status;
    r->AnaExifData(dcf.data(), static_cast<MSL::UInt32>(dcf.size()), true, &status);
    MSL::UInt8* t;
    MSL::UInt32 size;
    if (r->ReadThumbnail(&t, &size) == MSL::EC_OK) thumbnail.assign(t, t + size);
  }
  // Writes the whole APP1 (head and thumbnail) into out; returns its size.
  size_t Write(MSL::MSLD_ExifRW& w, Bytes& out) const {
    MSL::T_LTM time;
    time.year = 2024;
    time.month = 5;
    time.day = 6;
    // The order is: reset the IFDs, set the time and colour, give the source areas, ask for the
    // APP1 size, then make it.
    w.InitRecIfds(false);
    w.SetRecTime(time, time);
    w.SetColorType(0);
    MSL::PubStillCom::ExifSrcInfoArea areas;
    areas.area[0] = {const_cast<MSL::PubStillCom::ExifSrcData*>(&src), sizeof(src)};
    // The text areas count the terminating NUL, hence size() + 1.
    areas.area[1] = {const_cast<char*>(model.c_str()), static_cast<MSL::UInt32>(model.size() + 1)};
    areas.area[2] = {const_cast<char*>(software.c_str()), static_cast<MSL::UInt32>(software.size() + 1)};
    MSL::PubStillCom::BufferArea main{nullptr, 3000000};
    w.SetExifData(&areas, &main, nullptr, false, false, nullptr, false);
    // The head size is queried with the thumbnail size, out is resized to head plus thumbnail,
    // MakeAppOne fills the head and the thumbnail bytes are copied right after it.
    MSL::UInt32 head = w.GetAppOneSize(static_cast<MSL::UInt32>(thumbnail.size()), false, false, false);
    out.resize(head + thumbnail.size());
    w.MakeAppOne(out.data(), static_cast<MSL::UInt32>(thumbnail.size()), 0, false, nullptr);
    std::memcpy(out.data() + head, thumbnail.data(), thumbnail.size());
    return out.size();
  }
};

void BM_WriteOurs(benchmark::State& state) {
  FreshSetup setup;
  auto w = std::make_unique<MSL::MSLD_ExifRW>();
  Bytes out;
  // The setup and the writer are built once and out is reused. After the first iteration, resize
  // to the same size does not reallocate, so the loop times writing.
  for (auto _ : state) benchmark::DoNotOptimize(setup.Write(*w, out));
}
BENCHMARK(BM_WriteOurs);

void BM_WriteLibexif(benchmark::State& state) {
  FreshSetup setup;
  auto w = std::make_unique<MSL::MSLD_ExifRW>();
  Bytes head;
  setup.Write(*w, head);
  // libexif reads the APP1 from its "Exif" header on.
  ExifData* d = exif_data_new_from_data(head.data() + 6, static_cast<unsigned int>(head.size() - 6));
  for (auto _ : state) {
    unsigned char* buf = nullptr;
    unsigned int size = 0;
    // Each iteration serialises the parsed head into a fresh buffer, which is released with free.
    exif_data_save_data(d, &buf, &size);
    benchmark::DoNotOptimize(size);
    free(buf);
  }
  exif_data_unref(d);
}
BENCHMARK(BM_WriteLibexif);

void BM_WriteLibexiv2(benchmark::State& state) {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  FreshSetup setup;
  auto w = std::make_unique<MSL::MSLD_ExifRW>();
  Bytes head;
  setup.Write(*w, head);
  Exiv2::ExifData data;
  // The head is decoded once, outside the loop, so only the little-endian encode is timed.
  Exiv2::ExifParser::decode(data, head.data() + 12, static_cast<uint32_t>(head.size() - 12));
  for (auto _ : state) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    benchmark::DoNotOptimize(blob.size());
  }
}
BENCHMARK(BM_WriteLibexiv2);

}  // namespace

BENCHMARK_MAIN();
