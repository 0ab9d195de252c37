// The head of a resized copy as CreateJpgHead builds it: where it lies in the reserve,
// the 512-byte rounding, the MPF APP2 only for thumbnail type 0, the free area at its
// end when asked, and what it refuses before writing a byte.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "gtest/gtest.h"
#include "stillfile/mslf_still.h"
#include "stillfile/tests/exif_writer_util.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/tiff_builder.h"
#include "stillfile/tests/zrf_writer.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::UInt32;
using MSL::UInt8;
namespace Pub = MSL::PubStillCom;

struct HeadCase {
  MSL::MSLD_Base::ThmType thmType;
  bool app3;
};

struct Builder {
  explicit Builder(const Bytes& source, const char* extension)
      : bytes(source), file(extension, bytes.data(), bytes.size()), work(0x40000) {
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    rw.SetConfig(&file, area);
  }
  // A still of `reserveSize` reserve bytes (filled with 0xA5), a 1000-byte main image
  // and the parsed still's thumbnail.
  // `extra` bytes are added behind the thumbnail.
  MSL::ErrCd Build(const HeadCase& c, UInt32 reserveSize, bool rewriteTop = false, UInt32 topSize = 0,
                   UInt32 extra = 0) {
    EXPECT_EQ(rw.ParseStill(), EC_OK);
    UInt32 size = 0;
    rw.GetImageDataSize(1, &size);
    thumbnail.assign(size, 0);
    Pub::BufferArea out{thumbnail.data(), size};
    EXPECT_EQ(rw.ReadThumbnail(&out), EC_OK);
    thumbnail.resize(size + extra, 0x77);
    size += extra;
    reserve.assign(reserveSize, 0xA5);
    main.assign(1000, 0x11);
    std::memset(&src, 0xFF, sizeof(src));
    src.ul_mainPixelXDimension = 160;
    src.ul_mainPixelYDimension = 120;
    still = Pub::StillInfo();
    still.primary.mainReserve = {reserve.data(), reserveSize};
    still.primary.mainImage.virtTopAddr = main.data();
    still.primary.mainImage.size = static_cast<UInt32>(main.size());
    still.primary.thumbnail = {thumbnail.data(), size};
    still.primary.src.area[Pub::ExifSrcInfoArea::AREA_EXIF_SRC] = {&src, sizeof(src)};
    MSL::MSLD_ExifRW::AddScnInfo scn;
    return rw.CreateJpgHead(&still, c.thmType, false, false, false, true, false, &scn, c.app3, rewriteTop, topSize,
                            &head, &headSize);
  }
  Bytes bytes;
  MSL::MSLA_Fs::MemFile file;
  Bytes work, thumbnail, reserve, main;
  Pub::ExifSrcData src;
  Pub::StillInfo still;
  UInt8* head = nullptr;
  UInt32 headSize = 0;
  MSL::MSLF_WDStillRW rw;
};

TEST(StillResize, HeadEndsTheReserveOnA512ByteBoundary) {
  Bytes freeArea(4098);
  MSL::MSLD_XqrRW::MakeAppThreeForRsv(freeArea.data(), 0);
  ZrfFile z = BuildZrf();
  for (const auto& source : {std::make_pair(ReadFile(TestDataPath("exif/dcf.jpg")), "JPG"),
                             std::make_pair(z.bytes, "ZRF")}) {
    for (HeadCase c : {HeadCase{MSL::MSLD_Base::THM_JPEG, false}, HeadCase{MSL::MSLD_Base::THM_JPEG, true},
                       HeadCase{MSL::MSLD_Base::THM_DCF_FILE, false}, HeadCase{MSL::MSLD_Base::THM_DCF_FILE, true}}) {
      SCOPED_TRACE(std::string(source.second) + " type " + std::to_string(c.thmType) + (c.app3 ? " app3" : ""));
      Builder b(source.first, source.second);
      ASSERT_EQ(b.Build(c, 0x20000), EC_OK);
      ASSERT_EQ(b.headSize % 512, 0u);
      ASSERT_EQ(b.head, b.reserve.data() + b.reserve.size() - b.headSize);
      EXPECT_EQ(Bytes(b.reserve.begin(), b.reserve.end() - b.headSize), Bytes(b.reserve.size() - b.headSize, 0xA5));
      const Bytes head(b.head, b.head + b.headSize);
      ASSERT_EQ(Bytes(head.begin(), head.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
      // The APP1 holds the thumbnail (type 0) and, with no APP2, the padding.
      const size_t app1End = 4 + (size_t{head[4]} << 8 | head[5]);
      if (c.thmType == MSL::MSLD_Base::THM_JPEG) {
        ASSERT_LT(app1End + 8, head.size());
        EXPECT_EQ(Bytes(head.begin() + static_cast<long>(app1End), head.begin() + static_cast<long>(app1End) + 8),
                  (Bytes{0xFF, 0xE2, head[app1End + 2], head[app1End + 3], 'M', 'P', 'F', 0}));
        const size_t app2End = app1End + 2 + (size_t{head[app1End + 2]} << 8 | head[app1End + 3]);
        EXPECT_EQ(app2End, head.size() - (c.app3 ? 4098 : 0));
        EXPECT_EQ(std::search(head.begin(), head.end(), b.thumbnail.begin(), b.thumbnail.end()) - head.begin(),
                  static_cast<long>(app1End - b.thumbnail.size()));
      } else {
        EXPECT_EQ(app1End, head.size() - (c.app3 ? 4098 : 0));
      }
      if (c.app3) {
        EXPECT_EQ(Bytes(head.end() - 4098, head.end()), freeArea);
      }
    }
  }
}

// The padding is (-total) mod 512: none when SOI, APP1 (with the thumbnail) and the
// unpadded APP2 add up to a multiple of 512, and 511 bytes, counted in the APP2's length,
// when they are one byte over. One MP entry and no Individual IFD make an APP2 of 74 bytes.
TEST(StillResize, PaddingIsNoneOnAMultipleOf512And511OneByteOver) {
  const Bytes jpeg = ReadFile(TestDataPath("exif/dcf.jpg"));
  const HeadCase c{MSL::MSLD_Base::THM_JPEG, false};
  auto parts = [](const Builder& b) { return 2 + 2 + (UInt32{b.head[4]} << 8 | b.head[5]) + 74; };
  Builder first(jpeg, "JPG");
  ASSERT_EQ(first.Build(c, 0x20000), EC_OK);
  const UInt32 toMultiple = (512 - parts(first) % 512) % 512;
  for (UInt32 over : {0u, 1u}) {
    Builder b(jpeg, "JPG");
    ASSERT_EQ(b.Build(c, 0x20000, false, 0, toMultiple + over), EC_OK);
    const UInt32 total = parts(b);
    ASSERT_EQ(total % 512, over);
    const UInt32 padding = over == 0 ? 0 : 511;
    EXPECT_EQ(b.headSize, total + padding) << over;
    const size_t app2 = total - 74;
    ASSERT_EQ(Bytes(b.head + app2, b.head + app2 + 2), (Bytes{0xFF, 0xE2}));
    EXPECT_EQ(UInt32{b.head[app2 + 2]} << 8 | b.head[app2 + 3], 72 + padding) << over;
  }
}

TEST(StillResize, RefusalsWriteNothing) {
  const Bytes jpeg = ReadFile(TestDataPath("exif/dcf.jpg"));
  Builder fits(jpeg, "JPG");
  ASSERT_EQ(fits.Build({MSL::MSLD_Base::THM_JPEG, false}, 0x20000), EC_OK);
  const UInt32 needed = fits.headSize;
  Builder small(jpeg, "JPG");
  EXPECT_EQ(small.Build({MSL::MSLD_Base::THM_JPEG, false}, needed - 1), MSL::EC_ARGUMENT);
  EXPECT_EQ(small.reserve, Bytes(needed - 1, 0xA5));
  EXPECT_EQ(small.head, nullptr);
  Builder exact(jpeg, "JPG");
  EXPECT_EQ(exact.Build({MSL::MSLD_Base::THM_JPEG, false}, needed), EC_OK);
  EXPECT_EQ(exact.head, exact.reserve.data());
  // The thumbnail's first bytes are rewritten as SOI (2 bytes); any other size is refused.
  Builder top(jpeg, "JPG");
  EXPECT_EQ(top.Build({MSL::MSLD_Base::THM_JPEG, false}, 0x20000, true, 2), EC_OK);
  Builder wrongTop(jpeg, "JPG");
  EXPECT_EQ(wrongTop.Build({MSL::MSLD_Base::THM_JPEG, false}, 0x20000, true, 3), MSL::EC_SIZE_MISMATCH);
}

// A DCF JPEG larger than 32 KiB whose Exif IFD holds a "KOVA DSC " maker note of one
// entry, written as `type` (its bytes padded to whole values of that type).
Bytes DcfJpegWithMakerNote(bool big, uint16_t type, const Bytes& body = Bytes()) {
  TiffBuilder b(big);
  Bytes note = Concat({Text("KOVA DSC \0\0\0"), b.U16(1), b.U16(0x0001), b.U16(3), b.U32(1), b.U16(2), b.U16(0),
                       b.U32(0)});
  const uint32_t unit = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1;
  note.resize((note.size() + unit - 1) / unit * unit);
  const uint32_t at0 = b.AddIfd({b.Ascii(0x010F, "KOVA"), b.Ascii(0x0110, "Test Camera"), b.Rational(0x011A, 72, 1),
                                 b.Rational(0x011B, 72, 1), b.Short(0x0128, 2), b.Ascii(0x0132, "2024:05:06 07:08:09"),
                                 b.Short(0x0213, 1), b.Long(0x8769, 0)});
  const uint32_t atExif = b.AddIfd(
      {b.Undefined(0x9000, Text("0230")), b.Ascii(0x9003, "2024:05:06 07:08:10"),
       b.Ascii(0x9004, "2024:05:06 07:08:11"), b.Undefined(0x9101, Bytes{1, 2, 3, 0}),
       {0x927C, type, static_cast<uint32_t>(note.size() / unit), note}, b.Undefined(0xA000, Text("0100")),
       b.Short(0xA001, 1), b.Long(0xA002, 64), b.Long(0xA003, 48), b.Long(0xA005, 0)});
  b.PatchLong(at0, 0x8769, atExif);
  const uint32_t atInterop = b.AddIfd({b.Ascii(0x0001, "R98"), b.Undefined(0x0002, Text("0100"))});
  b.PatchLong(atExif, 0xA005, atInterop);
  const uint32_t at1 = b.AddIfd({b.Short(0x0103, 6), b.Rational(0x011A, 72, 1), b.Rational(0x011B, 72, 1),
                                 b.Short(0x0128, 2), b.Long(0x0201, 0), b.Long(0x0202, 0)});
  b.SetNext(at0, at1);
  const Bytes thumbnail = SyntheticJpeg({}, 160, 120);
  b.PatchLong(at1, 0x0201, b.AddBytes(thumbnail));
  b.PatchLong(at1, 0x0202, static_cast<uint32_t>(thumbnail.size()));
  return Concat({Bytes{0xFF, 0xD8}, b.ExifApp1(),
                 body.empty() ? JpegBody(ReadFile(TestDataPath("exif/cam_board.jpg"))) : body});
}

MSL::ErrCd ResizeThumbnail(Bytes bytes, const char* extension, Bytes* copy) {
  MSL::MSLA_Fs::MemFile file(extension, bytes.data(), bytes.size());
  const std::string path = TempPath("RESIZED.JPG");
  ::unlink(path.c_str());
  MSL::MSLA_Fs::GenFile destination(path.c_str());
  Bytes work(0x40000), chunk(0x10000);
  Pub::BufferArea workArea{work.data(), static_cast<UInt32>(work.size())};
  Pub::BufferArea chunkArea{chunk.data(), static_cast<UInt32>(chunk.size())};
  MSL::MSLF_WDStillRW rw;
  rw.SetConfig(&file, workArea);
  MSL::ErrCd ec = rw.CreateResizedFile(MSL::MSLF_WDStillRW::TARGET_THUMBNAIL, &destination, nullptr, nullptr,
                                       chunkArea);
  if (copy != nullptr) *copy = ::access(path.c_str(), F_OK) == 0 ? ReadFile(path) : Bytes();
  return ec;
}

// A maker note is UNDEFINED; under any other type its converted values overlay the slot's
// pointer. Such a note is left out of a resized copy and never read through that pointer
// (the JPEG's UNDEFINED note, the control, is carried over).
TEST(StillResize, MakerNoteOfAnotherTypeIsLeftOutOfACopy) {
  for (bool big : {false, true}) {
    for (uint16_t type : {1, 2, 3, 4, 5, 7}) {
      ZrfOptions zrf;
      zrf.bigEndian = big;
      zrf.makerNoteType = type;
      for (const auto& source : {std::make_pair(DcfJpegWithMakerNote(big, type), "JPG"),
                                 std::make_pair(BuildZrf(zrf).bytes, "ZRF")}) {
        SCOPED_TRACE(std::string(source.second) + (big ? " MM" : " II") + " type " + std::to_string(type));
        Bytes copy;
        ASSERT_EQ(ResizeThumbnail(source.first, source.second, &copy), EC_OK);
        MSL::MSLD_ExifR reader;
        UInt8 dcf = 1;
        ASSERT_EQ(reader.AnaExifData(copy.data(), static_cast<UInt32>(copy.size()), true, &dcf), EC_OK);
        ASSERT_TRUE(reader.IsAnalysed());
        UInt32 slot = 0;
        // The raw file's note points at values outside its own bytes, so it is never kept.
        EXPECT_EQ(reader.GetMakerNoteTagIndex(&slot), type == 7 && std::string(source.second) == "JPG");
      }
    }
  }
}

// A JPEG of 0x7FFF bytes or less (no MP main size) has no room for the EOI search and is
// refused; one of 0x8000 bytes is copied.
TEST(StillResize, JpegOf0x7FFFBytesIsRefused) {
  const Bytes body = JpegBody(ReadFile(TestDataPath("photo.jpg")));
  const size_t bare = DcfJpegWithMakerNote(false, 7, body).size();
  for (size_t size : {size_t{0x7FFF}, size_t{0x8000}}) {
    ASSERT_LT(bare + 4, size);
    const Bytes com = Segment(0xFE, Bytes(size - bare - 4, 'c'));
    const Bytes jpeg = DcfJpegWithMakerNote(false, 7, Concat({com, body}));
    ASSERT_EQ(jpeg.size(), size);
    Bytes copy;
    EXPECT_EQ(ResizeThumbnail(jpeg, "JPG", &copy), size == 0x7FFF ? MSL::EC_FORMAT : EC_OK) << size;
  }
}

// A still whose main image has no tables, or whose last 32 KiB hold no EOI, is refused
// with 7; one that reads shorter than its size, with 8.
TEST(StillResize, ImageStartEndAndShortReadsAreRefusedWithTheirCodes) {
  const Bytes body = JpegBody(ReadFile(TestDataPath("photo.jpg")));
  const Bytes sos = Concat({Segment(0xDA, Bytes{1, 1, 0, 0, 63, 0}), Bytes{0x12, 0x34, 0xFF, 0xD9}});
  Bytes copy;
  EXPECT_EQ(ResizeThumbnail(DcfJpegWithMakerNote(false, 7, sos), "JPG", &copy), MSL::EC_FORMAT);  // no DQT
  EXPECT_TRUE(copy.empty());
  Bytes noEoi(body.begin(), body.end() - 2);
  const Bytes longComment = Segment(0xFE, Bytes(0x8000, 'c'));
  EXPECT_EQ(ResizeThumbnail(DcfJpegWithMakerNote(false, 7, Concat({noEoi, longComment})), "JPG", &copy),
            MSL::EC_FORMAT);
  EXPECT_TRUE(copy.empty());
  // A file that says it is 100 bytes longer than it is: the EOI search reads short.
  const Bytes jpeg = DcfJpegWithMakerNote(false, 7, Concat({longComment, body}));
  const std::string source = TempPath("LONG0001.JPG");
  WriteFile(source, jpeg);
  MSL::MSLA_Fs::GenFile file(source.c_str());
  FaultyFile longer(&file);
  longer.extraStatSize = 100;
  const std::string path = TempPath("RESIZED.JPG");
  ::unlink(path.c_str());
  MSL::MSLA_Fs::GenFile destination(path.c_str());
  Bytes work(0x40000), chunk(0x10000);
  Pub::BufferArea workArea{work.data(), static_cast<UInt32>(work.size())};
  Pub::BufferArea chunkArea{chunk.data(), static_cast<UInt32>(chunk.size())};
  MSL::MSLF_WDStillRW rw;
  rw.SetConfig(&longer, workArea);
  EXPECT_EQ(rw.CreateResizedFile(MSL::MSLF_WDStillRW::TARGET_THUMBNAIL, &destination, nullptr, nullptr, chunkArea),
            MSL::EC_SIZE_MISMATCH);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

// The bytes behind the last EOI are taken off the image's size only while some image
// bytes stay: an image whose only EOI ends right before its tables is refused with 8.
TEST(StillResize, ImageEndingBeforeItsTablesIsRefused) {
  Bytes body = JpegBody(ReadFile(TestDataPath("photo.jpg")));
  ASSERT_EQ(Bytes(body.end() - 2, body.end()), (Bytes{0xFF, 0xD9}));
  body.resize(body.size() - 2);
  const size_t bare = DcfJpegWithMakerNote(false, 7, body).size();
  Bytes comment(0x8000 - bare, 'c');
  comment[comment.size() - 2] = 0xFF;
  comment[comment.size() - 1] = 0xD9;
  const Bytes jpeg = DcfJpegWithMakerNote(false, 7, Concat({Segment(0xFE, comment), body}));
  ASSERT_GT(jpeg.size(), 0x8000u);
  Bytes copy;
  EXPECT_EQ(ResizeThumbnail(jpeg, "JPG", &copy), MSL::EC_SIZE_MISMATCH);
  EXPECT_TRUE(copy.empty());
}

}  // namespace
