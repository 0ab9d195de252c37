// Feeds arbitrary bytes as a source JPEG head to a take-over head: parse, conversion,
// maker-note size decision and merge with a well-formed input block, face rescaling to
// a size chosen by the input, and MakeAppOne into a buffer of exactly the reported size.
// Every head written must parse back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "stillfile/msld_exif_rw.h"

namespace {
using namespace MSL;

// A public block of up to three entries that keeps the caller's guarantee: every value
// lies inside the block.
std::vector<UInt8> Block(const uint8_t* data, size_t size) {
  std::vector<UInt8> out;
  if (size < 1) return out;
  UInt32 n = data[0] % 4;
  out.resize(4 + 12 * n);
  MSLD_Base::SetUInt32(0, n, out.data());
  for (UInt32 i = 0; i < n; ++i) {
    UInt16 tag = static_cast<UInt16>(size > 2 + i ? data[1 + i] * 37 : i);
    UInt32 count = size > 5 + i ? data[4 + i] % 12 : 2;
    UInt8* e = out.data() + 4 + 12 * i;
    MSLD_Base::SetUInt16(0, tag, e);
    MSLD_Base::SetUInt16(0, 7, e + 2);
    MSLD_Base::SetUInt32(0, count, e + 4);
    if (count > 4) {
      MSLD_Base::SetUInt32(0, static_cast<UInt32>(out.size()), e + 8);
      out.insert(out.end(), count, static_cast<UInt8>(i));
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  std::vector<UInt8> source(data + 8, data + size);
  auto rw = std::make_unique<MSLD_ExifRW>();
  UInt8 dcf = 0;
  rw->AnaExifData(source.data(), static_cast<UInt32>(source.size()), true, &dcf);
  UInt32 w = 0, h = 0;
  rw->GetMainPixelSize(&w, &h);
  PubExif::ColorType colour = 0;
  rw->GetColorInfo(&colour);
  T_LTM date;
  rw->GetExifDateTime(&date);
  if (mode & 1) rw->InitRecMakerNote();
  if (mode & 2) rw->InitRecGpsIfd();
  rw->ConvertAppOneIfd();
  rw->InitRecIfds(true);
  rw->SetRecTime(date, date);
  rw->SetColorType(colour);
  if (mode & 4) {
    PubGps::GpsInfo gps;
    std::memset(gps.present, 1, sizeof(gps.present));
    std::memcpy(gps.mapDatum, data + 1, 7);
    gps.year = static_cast<UInt16>(data[2] * 40);
    rw->SetGpsInfo(true, gps);
  }
  PubStillCom::ExifSrcData src;
  std::memset(&src, 0xFF, sizeof(src));
  // Half the size keeps the aspect (faces rescaled); another size deletes them.
  src.ul_mainPixelXDimension = (mode & 8) ? w / 2 : w + data[3];
  src.ul_mainPixelYDimension = (mode & 8) ? h / 2 : h;
  std::vector<UInt8> block = Block(data + 1, 7);
  PubStillCom::ExifSrcInfoArea areas;
  areas.area[0] = {&src, sizeof(src)};
  if ((mode & 16) && block.size() > 15) areas.area[4] = {block.data(), static_cast<UInt32>(block.size())};
  PubStillCom::BufferArea main{source.data(), static_cast<UInt32>(source.size())};
  rw->SetExifData(&areas, &main, nullptr, false, true, nullptr, (mode & 32) != 0);
  UInt32 thumb = data[4] * 16u;
  UInt32 headSize = rw->GetAppOneSize(thumb, false, true, (mode & 32) != 0);
  if (headSize > (1u << 20)) return 0;
  std::vector<UInt8> head(headSize);
  if (rw->MakeAppOne(head.data(), thumb, data[5], (mode & 64) == 0, nullptr) != EC_OK) return 0;
  // The head, its thumbnail space and padding, then an end: it must parse back.
  head.resize(head.size() + thumb + data[5], 0);
  head.push_back(0xFF);
  head.push_back(0xD9);
  auto back = std::make_unique<MSLD_ExifR>();
  back->AnaExifData(head.data(), static_cast<UInt32>(head.size()), true, &dcf);
  if (!back->IsAnalysed()) __builtin_trap();
  return 0;
}
