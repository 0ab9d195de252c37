// Feeds arbitrary bytes as a still held in memory (a MemFile named JPG, MPO or ZRF, by the
// first byte) to the still-file reader: the parse, every query, the screen-nail parse,
// and resized copies of both targets into a growing in-memory destination.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stillfile/fuzz/grow_file.h"
#include "stillfile/mslf_still.h"

namespace {

using MSL::UInt32;
using MSL::UInt8;
namespace Pub = MSL::PubStillCom;

void Queries(MSL::MSLF_WDStillR& r) {
  r.ParseStill();
  UInt32 n = 0;
  r.IsXqrFile(&n);
  for (UInt32 image = 0; image < 3; ++image) {
    MSL::PubExif::RotateDegree degree = 0;
    r.GetRotateInfo(image, &degree);
  }
  UInt32 size = 0;
  if (r.GetImageDataSize(1, &size) == MSL::EC_OK && size != 0 && size < (1u << 20)) {
    std::vector<UInt8> thumb(size);
    Pub::BufferArea out{thumb.data(), size};
    r.ReadThumbnail(&out);
  }
  for (UInt32 type = 0; type < 4; ++type) {
    r.GetImageDataSize(type, &size);
    r.IsImageExisting(type);
  }
  UInt32 w = 0, h = 0;
  r.GetPixelSize(0, &w, &h, true);
  r.GetPixelSize(0, &w, &h, false);
  r.GetPixelSize(1, &w, &h, false);
  r.GetPixelSize(2, &w, &h, false);
  r.ParseScreenNailInStill();
  r.IsImageExisting(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const UInt8 pick = data[0];
  static const char* const kExtensions[4] = {"JPG", "MPO", "ZRF", "JPG"};
  const char* extension = kExtensions[pick & 3];
  // A raw file parses with the limit below 256 KiB of work buffer.
  std::vector<UInt8> work((pick & 4) ? 0x40000 : 0x20000), chunk(0x8000);
  Pub::BufferArea workArea{work.data(), static_cast<UInt32>(work.size())};
  Pub::BufferArea chunkArea{chunk.data(), static_cast<UInt32>(chunk.size())};
  std::vector<UInt8> still(data + 1, data + size);
  {
    MSL::MSLA_Fs::MemFile file(extension, still.data(), still.size());
    MSL::MSLF_WDStillR r;
    r.SetConfig(&file, workArea);
    Queries(r);
  }
  for (auto target : {MSL::MSLF_WDStillRW::TARGET_THUMBNAIL, MSL::MSLF_WDStillRW::TARGET_SCREEN_NAIL}) {
    MSL::MSLA_Fs::MemFile file(extension, still.data(), still.size());
    stillfile_fuzz::GrowFile destination("DSC00002.JPG", {});
    MSL::MSLF_WDStillRW rw;
    rw.SetConfig(&file, workArea);
    rw.CreateResizedFile(target, &destination, nullptr, nullptr, chunkArea);
  }
  return 0;
}
