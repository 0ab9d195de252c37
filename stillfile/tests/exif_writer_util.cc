/*
 * Builds whole JPEG files from Exif heads written by MSLD_ExifRW so tests can check the writer's
 * output. WriteFreshHead fills a writer from a FreshHead, and WriteTakeOverHead parses an existing
 * file and rewrites its head. Both follow the same call order: set the record values, hand over
 * the source areas and main image with SetExifData, size the head with GetAppOneSize, then fill it
 * with MakeAppOne. Assemble then joins the head, the thumbnail, zero padding and a body cut by
 * JpegBody. Only when MakeAppOne returns EC_OK is the jpeg field filled; otherwise it stays empty.
 */
#include "stillfile/tests/exif_writer_util.h"

namespace stillfile_test {

using MSL::UInt32;
namespace Pub = MSL::PubStillCom;

// Skips the SOI and then every APPn segment (markers E0 to EF). Each segment's big-endian length
// counts its own two length bytes. For example, an APP0 at offset 2 with length 0x0010 moves p to
// 2 + 2 + 16 = 20. The loop stops at the first non-APP marker, or when fewer than four bytes
// remain.
Bytes JpegBody(const Bytes& jpeg) {
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] >= 0xE0 && jpeg[p + 1] <= 0xEF) {
    p += 2 + (size_t{jpeg[p + 2]} << 8 | jpeg[p + 3]);
  }
  return Bytes(jpeg.begin() + static_cast<long>(p), jpeg.end());
}

namespace {
// The caller must keep thumbBytes at or below thumbnail.size(). The padding is written as that
// many zero bytes between the thumbnail and the body.
void Assemble(Written& w, const Bytes& thumbnail, uint32_t thumbBytes, uint16_t padding, const Bytes& body) {
  w.jpeg = w.head;
  w.jpeg.insert(w.jpeg.end(), thumbnail.begin(), thumbnail.begin() + thumbBytes);
  w.jpeg.insert(w.jpeg.end(), padding, 0);
  w.jpeg.insert(w.jpeg.end(), body.begin(), body.end());
}
}  // namespace

Written WriteFreshHead(const FreshHead& f, const Bytes& body) {
  Written w;
  MSL::MSLD_ExifRW& rw = *w.writer;
  MSL::T_LTM date;
  date.year = 2024;
  date.month = 5;
  date.day = 6;
  date.hour = 7;
  date.minute = 8;
  date.second = 9;
  // The shot time copies the record time except for the second, so the two recorded times differ.
  MSL::T_LTM shot = date;
  shot.second = 1;
  rw.InitRecIfds(false);
  rw.SetRecTime(date, shot);
  rw.SetThmType(f.thumbType);
  MSL::PubGps::GpsInfo gps = f.gpsInfo;
  rw.SetGpsInfo(f.gps, gps);
  rw.SetColorType(f.colour);
  Pub::ExifSrcInfoArea areas;
  using A = Pub::ExifSrcInfoArea;
  areas.area[A::AREA_EXIF_SRC] = {const_cast<Pub::ExifSrcData*>(&f.src), sizeof(f.src)};
  // Text areas count the terminating NUL, so "ABC" gives length 4. An empty string gives a default
  // BufferArea, meaning the value is not given.
  auto text = [](const std::string& s) {
    return s.empty() ? Pub::BufferArea() : Pub::BufferArea{const_cast<char*>(s.c_str()), static_cast<UInt32>(s.size() + 1)};
  };
  auto bytes = [](const Bytes& b) {
    return b.empty() ? Pub::BufferArea() : Pub::BufferArea{const_cast<uint8_t*>(b.data()), static_cast<UInt32>(b.size())};
  };
  areas.area[A::AREA_MODEL] = text(f.model);
  areas.area[A::AREA_SOFTWARE] = text(f.software);
  areas.area[A::AREA_LENS_MODEL] = text(f.lensModel);
  areas.area[A::AREA_PRINT_IM] = bytes(f.printIm);
  areas.area[A::AREA_PUBLIC_MAKER_NOTE] = bytes(f.publicNote);
  areas.area[A::AREA_PRIVATE_MAKER_NOTE] = bytes(f.privateNote);
  Pub::BufferArea main{const_cast<uint8_t*>(body.data()), static_cast<UInt32>(body.size())};
  MSL::MSLD_ExifRW::AddScnInfo scn = f.scn;
  rw.SetExifData(&areas, &main, nullptr, false, false, &scn, false);
  // Only a JPEG thumbnail adds bytes after the head; any other thumbnail type sizes and assembles
  // with 0.
  const uint32_t thumbBytes = f.thumbType == MSL::MSLD_Base::THM_JPEG ? static_cast<uint32_t>(f.thumbnail.size()) : 0;
  w.headSize = rw.GetAppOneSize(thumbBytes, false, false, false);
  // A size of 1 MiB or more leaves the head empty rather than allocating it. The fixed fill byte
  // marks any bytes MakeAppOne leaves unwritten.
  w.head.assign(w.headSize < (1u << 20) ? w.headSize : 0, 0xAB);
  w.ec = rw.MakeAppOne(w.head.data(), thumbBytes, f.padding, false, &scn);
  if (w.ec == MSL::EC_OK) Assemble(w, f.thumbnail, thumbBytes, f.padding, body);
  return w;
}

Written WriteTakeOverHead(const Bytes& source, const TakeOver& t, const Bytes& body) {
  Written w;
  MSL::MSLD_ExifRW& rw = *w.writer;
  // The writer edits the parsed buffer (deleted maker-note entries, rescaled faces): it
  // keeps its own copy.
  Bytes& parsed = *w.parsed;
  // The parsed copy lives in Written's shared buffer, so it stays alive for as long as the writer
  // does.
  parsed = source;
  MSL::UInt8 dcf = 0;
  rw.AnaExifData(parsed.data(), static_cast<UInt32>(parsed.size()), true, &dcf);
  MSL::UInt8* thumb = nullptr;
  UInt32 thumbSize = 0;
  Bytes thumbnail;
  // If there is no readable thumbnail, the thumbnail stays empty and the head is sized and
  // assembled with 0 thumbnail bytes.
  if (rw.ReadThumbnail(&thumb, &thumbSize) == MSL::EC_OK) thumbnail.assign(thumb, thumb + thumbSize);
  MSL::T_LTM date, shot;
  rw.GetExifDateTime(&date);
  rw.GetExifDateTimeOrg(&shot);
  // The reader's queries read the parsed values: ask them before the conversion.
  MSL::PubExif::ColorType colour = 0;
  rw.GetColorInfo(&colour);
  rw.InitRecPimData();
  if (t.dropGps) rw.InitRecGpsIfd();
  rw.ConvertAppOneIfd();
  rw.InitRecIfds(true);
  rw.SetRecTime(date, shot);
  rw.SetColorType(colour);
  UInt32 sw = 0, sh = 0;
  rw.GetMainPixelSize(&sw, &sh);
  // src is held by Written, not by this stack frame, because the writer keeps pointing at it after
  // SetExifData.
  Pub::ExifSrcData& src = *w.src;
  std::memset(&src, 0xFF, sizeof(src));
  // A zero width or height falls back to the source's size. For example, t.width 0 with a
  // 4000-pixel source records 4000.
  src.ul_mainPixelXDimension = t.width != 0 ? t.width : sw;
  src.ul_mainPixelYDimension = t.height != 0 ? t.height : sh;
  Pub::ExifSrcInfoArea areas;
  using A = Pub::ExifSrcInfoArea;
  areas.area[A::AREA_EXIF_SRC] = {&src, sizeof(src)};
  if (!t.publicNote.empty()) {
    areas.area[A::AREA_PUBLIC_MAKER_NOTE] = {const_cast<uint8_t*>(t.publicNote.data()),
                                             static_cast<UInt32>(t.publicNote.size())};
  }
  if (!t.privateNote.empty()) {
    areas.area[A::AREA_PRIVATE_MAKER_NOTE] = {const_cast<uint8_t*>(t.privateNote.data()),
                                              static_cast<UInt32>(t.privateNote.size())};
  }
  Pub::BufferArea main{const_cast<uint8_t*>(body.data()), static_cast<UInt32>(body.size())};
  rw.SetExifData(&areas, &main, nullptr, false, true, nullptr, false);
  w.headSize = rw.GetAppOneSize(static_cast<UInt32>(thumbnail.size()), false, true, false);
  w.head.assign(w.headSize < (1u << 20) ? w.headSize : 0, 0xAB);
  // Take-over heads always get zero padding. The byte order follows TakeOver's sourceByteOrder
  // flag.
  w.ec = rw.MakeAppOne(w.head.data(), static_cast<UInt32>(thumbnail.size()), 0, t.sourceByteOrder, nullptr);
  if (w.ec == MSL::EC_OK) Assemble(w, thumbnail, static_cast<uint32_t>(thumbnail.size()), 0, body);
  return w;
}

}  // namespace stillfile_test
