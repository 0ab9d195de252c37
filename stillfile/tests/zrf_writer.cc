/*
 * Builds a synthetic Zrf raw file in memory with TiffBuilder and returns its bytes together with
 * the payloads and offsets that tests check against. BuildZrf appends IFDs and data blocks in file
 * order. Pointers whose targets come later are written as 0 and filled through PatchLong once
 * those targets have offsets. ZrfOptions picks the byte order, sizes, entry counts and replacement
 * offsets, and DcfThumbnail supplies the default thumbnail.
 */
#include "stillfile/tests/zrf_writer.h"

#include "gtest/gtest.h"
#include "stillfile/msld_exif.h"
#include "stillfile/tests/tiff_builder.h"

namespace stillfile_test {

namespace {

// Extracts the thumbnail embedded in the test JPEG's Exif data. A failing ReadThumbnail records a
// test failure without stopping the build, and a null pointer yields an empty thumbnail.
Bytes DcfThumbnail() {
  Bytes jpeg = ReadFile(TestDataPath("exif/dcf.jpg"));
  MSL::MSLD_ExifR reader;
  MSL::UInt8 dcf = 1;
  reader.AnaExifData(jpeg.data(), static_cast<MSL::UInt32>(jpeg.size()), true, &dcf);
  MSL::UInt8* thumb = nullptr;
  MSL::UInt32 size = 0;
  EXPECT_EQ(reader.ReadThumbnail(&thumb, &size), MSL::EC_OK);
  return thumb == nullptr ? Bytes() : Bytes(thumb, thumb + size);
}

}  // namespace

ZrfFile BuildZrf(const ZrfOptions& o) {
  ZrfFile z;
  z.thumbnail = o.thumbnailJpeg.empty() ? DcfThumbnail() : o.thumbnailJpeg;
  z.screenNail = o.screenNailJpeg.empty() ? ReadFile(TestDataPath("photo.jpg")) : o.screenNailJpeg;
  TiffBuilder b(o.bigEndian);

  // 0th IFD, ascending; pointers patched below.
  std::vector<TiffEntry> ifd0 = {
      b.Long(0x00FE, 1),          b.Short(0x0103, 6),         b.Ascii(0x010F, "KOVA"),
      b.Ascii(0x0110, "Test Raw"), b.Short(0x0112, o.orientation), b.Rational(0x011A, 350, 1),
      b.Rational(0x011B, 350, 1), b.Short(0x0128, 2),         b.Ascii(0x0132, "2024:05:06 07:08:09")};
  // A single RawMain pointer gets a 0 placeholder that is patched once the raw IFD exists; any
  // other non-zero count writes a LONG array of 8s that is never patched.
  if (o.rawMainCount == 1) {
    ifd0.push_back(b.Long(0x014A, 0));
  } else if (o.rawMainCount != 0) {
    Bytes v;
    for (uint32_t i = 0; i < o.rawMainCount; ++i) v = Concat({v, b.U32(8)});
    ifd0.push_back({0x014A, 4, o.rawMainCount, v});
  }
  if (o.screenNail) {
    ifd0.push_back(b.Long(0x0201, 0));
    ifd0.push_back(b.Long(0x0202, 0));
  }
  ifd0.push_back(b.Long(0x8769, 0));
  // devInfoCount zero BYTEs; only a count of 4 fills the 4-byte value field, so only then is it
  // patched below as a pointer.
  if (o.devInfoCount != 0) ifd0.push_back({0xC634, 1, o.devInfoCount, Bytes(o.devInfoCount, 0)});
  const uint32_t at0 = b.AddIfd(ifd0);

  // The maker-note pairs, then the maker note that points at them (no identifier).
  const uint32_t validAt = b.AddBytes(Concat({b.U32(o.validHeight), b.U32(o.validWidth)}));
  const uint32_t scnAt = b.AddBytes(Concat({b.U32(o.scnHeight), b.U32(o.scnWidth)}));
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return Concat({b.U16(tag), b.U16(type), b.U32(count), b.U32(value)});
  };
  // A 2-byte count, three 12-byte entries and a 4-byte next pointer make 42 bytes. The SHORT 2 is
  // written as a LONG whose first two bytes in file order hold 2.
  Bytes makerNote = Concat({b.U16(3), entry(0x0001, 3, 1, o.bigEndian ? 0x00020000u : 2u),
                            entry(0xB02B, 4, 2, o.validPairOffset != 0 ? o.validPairOffset : validAt),
                            entry(0xB02C, 4, 2, scnAt), b.U32(0)});
  TiffEntry note = b.Undefined(0x927C, makerNote);
  // Other types round the note up to whole values: from 42 bytes, type 3 gives count 21, type 4
  // pads to 44 bytes with count 11, and type 5 pads to 48 with count 6.
  if (o.makerNoteType != 7) {
    const uint32_t unit = o.makerNoteType == 3 ? 2 : o.makerNoteType == 4 ? 4 : o.makerNoteType == 5 ? 8 : 1;
    makerNote.resize((makerNote.size() + unit - 1) / unit * unit);
    note = {0x927C, o.makerNoteType, static_cast<uint32_t>(makerNote.size() / unit), makerNote};
  }

  const uint32_t atExif = b.AddIfd({b.Undefined(0x9000, Text("0230")), b.Ascii(0x9003, "2024:05:06 07:08:10"),
                                    b.Ascii(0x9004, "2024:05:06 07:08:11"), b.Undefined(0x9101, Bytes{1, 2, 3, 0}),
                                    note, b.Undefined(0xA000, Text("0100")),
                                    b.Short(0xA001, 1), b.Long(0xA002, o.width), b.Long(0xA003, o.height),
                                    b.Long(0xA005, 0)});
  // Pointers are patched only once their target IFD has an offset.
  b.PatchLong(at0, 0x8769, atExif);
  const uint32_t atInterop = b.AddIfd({b.Ascii(0x0001, "R98"), b.Undefined(0x0002, Text("0100"))});
  b.PatchLong(atExif, 0xA005, atInterop);
  const uint32_t at1 = b.AddIfd({b.Short(0x0103, 6), b.Rational(0x011A, 72, 1), b.Rational(0x011B, 72, 1),
                                 b.Short(0x0128, 2), b.Long(0x0201, 0), b.Long(0x0202, 0)});
  b.SetNext(at0, at1);

  // Written whatever devInfoCount is, so it exists even when nothing points at it or a replaced
  // offset does.
  const uint32_t atDevInfo = b.AddIfd({b.Long(0x7200, 0x0100), b.Long(0x7201, 7), b.Short(0x7202, 1),
                                       b.Short(0x7220, 2), b.Undefined(0x7221, Text("KOVA-DEV")),
                                       b.Long(0x7240, 4000), b.Long(0x7241, 3000)});
  if (o.devInfoCount == 4) b.PatchLong(at0, 0xC634, o.devInfoOffset != 0 ? o.devInfoOffset : atDevInfo);

  // Two bytes per pixel: the default 64x48 gives 6144 bytes.
  const uint32_t rawBytes = o.width * o.height * 2;
  const uint32_t atRaw = b.AddIfd({b.Long(254, 0), b.Short(256, static_cast<uint16_t>(o.width)),
                                   b.Short(257, static_cast<uint16_t>(o.height)), b.Short(258, 16),
                                   b.Short(259, 1), b.Short(262, 32803), b.Long(273, 0), b.Short(277, 1),
                                   b.Short(278, static_cast<uint16_t>(o.height)), b.Long(279, rawBytes),
                                   b.Short(284, 1), {0x828D, 3, 2, Concat({b.U16(2), b.U16(2)})},
                                   {0x828E, 1, 4, Bytes{0, 1, 1, 2}}});
  if (o.rawMainCount == 1) b.PatchLong(at0, 0x014A, o.rawMainOffset != 0 ? o.rawMainOffset : atRaw);

  const uint32_t atThumb = b.AddBytes(z.thumbnail);
  b.PatchLong(at1, 0x0201, atThumb);
  b.PatchLong(at1, 0x0202, static_cast<uint32_t>(z.thumbnail.size()));
  // Measured before the screen-nail is appended, so it ends right after the thumbnail.
  z.headEnd = static_cast<uint32_t>(b.Tiff().size());
  if (o.screenNail) {
    z.screenNailOffset = b.AddBytes(z.screenNail);
    b.PatchLong(at0, 0x0201, z.screenNailOffset);
    b.PatchLong(at0, 0x0202, static_cast<uint32_t>(z.screenNail.size()));
  }
  Bytes raw(rawBytes);
  // 12-bit values (i*37) masked to 0x0FFF, each written in the file's byte order; byte offset 2
  // gives 74.
  for (uint32_t i = 0; i < rawBytes; i += 2) {
    uint16_t v = static_cast<uint16_t>((i * 37) & 0x0FFF);
    raw[i] = static_cast<uint8_t>(o.bigEndian ? v >> 8 : v);
    raw[i + 1] = static_cast<uint8_t>(o.bigEndian ? v : v >> 8);
  }
  z.rawOffset = b.AddBytes(raw);
  z.rawSize = rawBytes;
  b.PatchLong(atRaw, 273, z.rawOffset);
  z.bytes = b.Tiff();
  return z;
}

}  // namespace stillfile_test
