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

#include "stillfile/msld_exif.h"
#include "stillfile/msld_mpf.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::vector<Bytes>& Fixtures() {
  static const std::vector<Bytes> files = [] {
    std::vector<Bytes> out;
    std::ifstream labels(std::string(TESTDATA_DIR) + "/stillfile/exif/labels.txt");
    std::string name;
    int dcf;
    while (labels >> name >> dcf) {
      std::ifstream f(std::string(TESTDATA_DIR) + "/stillfile/exif/" + name, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return files;
}

void BM_Ours(benchmark::State& state) {
  auto exif = std::make_unique<MSL::MSLD_ExifR>();
  auto mpf = std::make_unique<MSL::MSLD_MpfR>();
  for (auto _ : state) {
    for (const Bytes& b : Fixtures()) {
      MSL::UInt8 dcf = 0;
      exif->AnaExifData(b.data(), static_cast<MSL::UInt32>(b.size()), true, &dcf);
      MSL::UInt32 w, h;
      exif->GetMainPixelSize(&w, &h);
      MSL::UInt8* thumb;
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
      benchmark::DoNotOptimize(dcf + total + mpf->GetScreenNailOffset());
    }
  }
}
BENCHMARK(BM_Ours);

void BM_Libexif(benchmark::State& state) {
  for (auto _ : state) {
    for (const Bytes& b : Fixtures()) {
      ExifData* d = exif_data_new_from_data(b.data(), static_cast<unsigned int>(b.size()));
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

}  // namespace

BENCHMARK_MAIN();
