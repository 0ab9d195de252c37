// Feeds arbitrary bytes as a JPEG head to the Exif reader (both window modes) and asks
// every query, the maker-note lookup included; the same bytes go to the screen-nail
// analysis.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stillfile/msld_exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace MSL;
  if (size > (1u << 24)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::vector<UInt8> bytes(data, data + size);
  auto reader = std::make_unique<MSLD_ExifR>();
  for (bool whole : {false, true}) {
    UInt8 dcf = 0;
    reader->AnaExifData(bytes.data(), static_cast<UInt32>(size), whole, &dcf);
    UInt32 a = 0, b = 0;
    reader->GetMainPixelSize(&a, &b);
    reader->GetThumPixelSize(&a, &b);
    UInt8* thumb = nullptr;
    if (reader->ReadThumbnail(&thumb, &a) == EC_OK && a > 0) {
      volatile UInt8 sink = thumb[0] ^ thumb[a - 1];
      (void)sink;
    }
    T_LTM t;
    UInt8 found = 0;
    reader->GetMainRecTime(&found, &t);
    reader->GetExifDateTime(&t);
    reader->GetExifDateTimeDig(&t);
    reader->GetExifDateTimeOrg(&t);
    Char text[4];
    reader->GetExifVersion(text);
    reader->GetExifInteroperability(text);
    UInt16 space = 0;
    reader->GetExifColorSpace(&space);
    PubExif::ColorType colour = 0;
    reader->GetColorInfo(&colour);
    reader->IsCompleteRequiredTag();
    reader->GetDcfStat(&dcf);
    reader->GetMainPixel();
    reader->GetThumPt(&a, &b);
    UInt32 slot = 0;
    if (reader->GetMakerNoteTagIndex(&slot)) {
      for (UInt16 tag : {0x0001, 0x0010, 0x2001}) {
        for (UInt16 type : {3, 4, 7}) reader->GetMakerNoteTag(slot, tag, type, &a, &b);
      }
    }
    reader->GetMakerNoteTag(0x0001, 4, &a, &b);
    reader->GetMakerNoteTag(slot + 1, 0x0001, 4, &a, &b);
    for (UInt32 i = 0; i < 6; ++i) {
      PubExif::RotateDegree d = 0;
      reader->GetOrientationTag(i, &d);
      reader->GetRotateInfo(i);
    }
  }
  reader->AnaScreenNailData(bytes.data(), static_cast<UInt32>(size));
  return 0;
}
