// The Exif writer, read back by our own reader: fresh heads, the APP1 limit, the
// thumbnail forms, take-over heads, orientation changes, GPS and the maker note.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/log_capture.h"
#include "stillfile/msla_print.h"
#include "stillfile/msld_exif_rw.h"
#include "stillfile/tests/exif_writer_util.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/tiff_builder.h"

namespace {

using namespace stillfile_test;
using MSL::EC_ARGUMENT;
using MSL::EC_OK;
using MSL::MSLD_Base;
using MSL::MSLD_ExifBase;
using MSL::MSLD_ExifR;
using MSL::MSLD_ExifRW;
using MSL::UInt16;
using MSL::UInt32;
using MSL::UInt8;
namespace Pub = MSL::PubStillCom;
namespace Gps = MSL::PubGps;

const Bytes& Body() {
  static const Bytes body = JpegBody(SyntheticJpeg({}, 640, 480));
  return body;
}

struct Read {
  std::unique_ptr<MSLD_ExifR> r = std::make_unique<MSLD_ExifR>();
  Bytes data;
  UInt8 dcf = 9;
};
Read ReadBack(const Bytes& jpeg) {
  Read out;
  out.data = jpeg;
  out.r->AnaExifData(out.data.data(), static_cast<UInt32>(out.data.size()), true, &out.dcf);
  return out;
}

const MSLD_Base::Ifd::Tag* Slot(const MSLD_ExifR& r, UInt32 ifd, UInt16 tag) {
  const MSLD_Base::Ifd& d = r.GetIfd(ifd);
  for (UInt16 s = 0; s < d.count; ++s) {
    if (d.tags[s].tag == tag && d.tags[s].count != 0) return &d.tags[s];
  }
  return nullptr;
}

std::vector<UInt16> Present(const MSLD_ExifR& r, UInt32 ifd) {
  std::vector<UInt16> tags;
  const MSLD_Base::Ifd& d = r.GetIfd(ifd);
  for (UInt16 s = 0; s < d.count; ++s) {
    if (d.tags[s].count != 0) tags.push_back(d.tags[s].tag);
  }
  return tags;
}

UInt32 Number(const MSLD_ExifR& r, UInt32 ifd, UInt16 tag) {
  const MSLD_Base::Ifd::Tag* t = Slot(r, ifd, tag);
  if (t == nullptr) return 0xDEADBEEF;
  return t->type == 3 ? MSLD_Base::GetUInt16(r.GetByteOrder(), t->value.ptr)
                      : MSLD_Base::GetUInt32(r.GetByteOrder(), t->value.ptr);
}

std::string Ascii(const MSLD_ExifR& r, UInt32 ifd, UInt16 tag) {
  const MSLD_Base::Ifd::Tag* t = Slot(r, ifd, tag);
  return t == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(t->value.ptr));
}

TEST(ExifWriter, MinimalFreshHead) {
  FreshHead f;
  f.src.ul_mainPixelXDimension = 640;
  f.src.ul_mainPixelYDimension = 480;
  f.thumbnail = Bytes(4000, 0x55);
  f.padding = 6;
  Written w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  EXPECT_EQ(w.headSize + 4000 + 6 + Body().size(), w.jpeg.size());
  Read r = ReadBack(w.jpeg);
  EXPECT_EQ(r.r->GetByteOrder(), 0);
  EXPECT_EQ(Present(*r.r, MSLD_ExifBase::IFD_0TH),
            (std::vector<UInt16>{0x010E, 0x010F, 0x0110, 0x011A, 0x011B, 0x0128, 0x0132, 0x0213, 0x8769}));
  EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_0TH, 0x010F), "       ");
  EXPECT_EQ(Present(*r.r, MSLD_ExifBase::IFD_EXIF),
            (std::vector<UInt16>{0x9000, 0x9003, 0x9004, 0x9101, 0x9102, 0x9286, 0xA000, 0xA001, 0xA002, 0xA003,
                                 0xA005}));
  EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_EXIF, 0xA002), 640u);
  EXPECT_EQ(Present(*r.r, MSLD_ExifBase::IFD_INTEROP), (std::vector<UInt16>{0x0001, 0x0002}));
  EXPECT_EQ(Present(*r.r, MSLD_ExifBase::IFD_1ST),
            (std::vector<UInt16>{0x0103, 0x010E, 0x011A, 0x011B, 0x0128, 0x0132, 0x0201, 0x0202, 0x0213}));
  EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_1ST, 0x0202), 4006u);
  EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_1ST, 0x0201) + 12, w.headSize);  // thumbnail right behind
  EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_0TH, 0x0132), "2024:05:06 07:08:09");
  EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_EXIF, 0x9003), "2024:05:06 07:08:01");
}

// Converting a parsed head for writing leaves out a maker note that is not UNDEFINED
// instead of writing its converted values over the slot's pointer; an UNDEFINED one and
// other numeric tags stay.
TEST(ExifWriter, ConversionLeavesOutAMakerNoteOfAnotherType) {
  for (uint16_t type : {4, 5, 7}) {
    TiffBuilder b(true);
    const Bytes note = Text("KOVA DSC \0\0\0\0\1\0\0\0\0");
    const uint32_t unit = type == 4 ? 4 : type == 5 ? 8 : 1;
    uint32_t at0 = b.AddIfd({b.Ascii(0x010F, "Maker"), b.Long(0x8769, 0)});
    uint32_t atExif = b.AddIfd({{0x927C, type, static_cast<uint32_t>(note.size() / unit), note},
                                b.Long(0xA002, 640)});
    b.PatchLong(at0, 0x8769, atExif);
    Bytes source = SyntheticJpeg({b.ExifApp1()});
    MSLD_ExifRW w;
    UInt8 dcf = 1;
    ASSERT_EQ(w.AnaExifData(source.data(), static_cast<UInt32>(source.size()), true, &dcf), EC_OK);
    ASSERT_NE(Slot(w, MSLD_ExifBase::IFD_EXIF, 0x927C), nullptr) << type;
    w.ConvertAppOneIfd();
    const MSLD_Base::Ifd::Tag* t = Slot(w, MSLD_ExifBase::IFD_EXIF, 0x927C);
    EXPECT_EQ(t != nullptr, type == 7) << type;
    if (t != nullptr) EXPECT_EQ(t->value.ptr, source.data() + 12 + (atExif + 2 + 2 * 12 + 4));
    const MSLD_Base::Ifd::Tag* width = Slot(w, MSLD_ExifBase::IFD_EXIF, 0xA002);
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(MSLD_Base::GetUInt32(0, width->value.bytes), 640u);
  }
}

// The bounds of a fresh head: bits per pixel rounded half up, a PrintIM block taken
// above 21 bytes, a maker-note block used above 15 bytes.
TEST(ExifWriter, FreshHeadBounds) {
  struct Case {
    const char* name;
    size_t mainBytes, printIm, publicNote;
    UInt32 bitsPerPixel;
    bool printImWritten;
    UInt32 makerNote;  // count, 0: none
  } cases[] = {
      {"1.5 bits per pixel", 1875, 0, 0, 2, false, 0},  // 1875 * 8 / 10000
      {"1.4 bits per pixel", 1750, 0, 0, 1, false, 0},
      // 54,000,000 * 80 passes 32 bits: the products are 64-bit.
      {"54 MB main image", 54000000, 0, 0, 43200, false, 0},
      {"PrintIM of 21 bytes", 1875, 21, 0, 2, false, 0},
      {"PrintIM of 22 bytes", 1875, 22, 0, 2, true, 0},
      {"maker-note block of 15 bytes", 1875, 0, 15, 2, false, 0},
      {"maker-note block of 16 bytes", 1875, 0, 16, 2, false, 26},
  };
  for (const Case& c : cases) {
    FreshHead f;
    f.src.ul_mainPixelXDimension = 100;
    f.src.ul_mainPixelYDimension = 100;
    if (c.printIm != 0) {
      f.printIm = Bytes(c.printIm, 1);
      std::memcpy(f.printIm.data(), "PrintIM", 8);
    }
    if (c.publicNote != 0) f.publicNote = Bytes(c.publicNote, 0);  // no entries
    Written w = WriteFreshHead(f, Bytes(c.mainBytes, 0x33));
    ASSERT_EQ(w.ec, EC_OK) << c.name;
    Read r = ReadBack(w.jpeg);
    EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_EXIF, 0x9102), c.bitsPerPixel) << c.name;
    EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_0TH, 0xC4A5) != nullptr, c.printImWritten) << c.name;
    const MSLD_Base::Ifd::Tag* note = Slot(*r.r, MSLD_ExifBase::IFD_EXIF, 0x927C);
    EXPECT_EQ(note != nullptr ? note->count : 0u, c.makerNote) << c.name;
  }
}

// A parsed numeric tag of 768 value bytes is taken over; one of more has no written form
// and is left out.
TEST(ExifWriter, TakeOverKeepsNumericTagsUpTo768Bytes) {
  for (uint32_t count : {384u, 385u}) {
    TiffBuilder b(false);
    Bytes curve;
    for (uint32_t i = 0; i < count; ++i) curve = Concat({curve, b.U16(static_cast<uint16_t>(i))});
    uint32_t at0 = b.AddIfd({b.Ascii(0x010F, "Maker"), {0x012D, 3, count, curve}, b.Long(0x8769, 0)});
    b.PatchLong(at0, 0x8769, b.AddIfd({b.Undefined(0x9000, Text("0230"))}));
    Bytes source = SyntheticJpeg({b.ExifApp1()});
    Written w = WriteTakeOverHead(source, TakeOver{}, JpegBody(source));
    ASSERT_EQ(w.ec, EC_OK);
    Read r = ReadBack(w.jpeg);
    const MSLD_Base::Ifd::Tag* t = Slot(*r.r, MSLD_ExifBase::IFD_0TH, 0x012D);
    ASSERT_EQ(t != nullptr, count == 384u) << count;
    if (t != nullptr) EXPECT_EQ(MSLD_Base::GetUInt16(0, t->value.ptr + 2 * 383), 383u);
  }
}

// A pixel size of 0xFFFFFFFF is "not given", like every other shot value: no
// PixelXDimension or PixelYDimension of 4294967295, and the bits per pixel fall back to 2.
TEST(ExifWriter, PixelSizeNotGivenIsNotWritten) {
  FreshHead f;
  f.thumbnail = Bytes(4000, 0x55);
  Written w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  Read r = ReadBack(w.jpeg);
  EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_EXIF, 0xA002), nullptr);
  EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_EXIF, 0xA003), nullptr);
  EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_EXIF, 0x9102), 2u);
}

TEST(ExifWriter, FreshHeadsWithA160x120ThumbnailAreDcf) {
  for (MSL::PubExif::ColorType colour : {0u, 2u}) {
    FreshHead f;
    f.src.ul_mainPixelXDimension = 640;
    f.src.ul_mainPixelYDimension = 480;
    f.src.ul_PhotogrphicSensitivity = colour == 0 ? 65536 : 100000;  // both written as 65535
    f.model = "Test Camera";
    f.software = "writer";
    f.colour = colour;
    f.thumbnail = SyntheticJpeg({}, 160, 120);
    Written w = WriteFreshHead(f, Body());
    ASSERT_EQ(w.ec, EC_OK);
    Read r = ReadBack(w.jpeg);
    EXPECT_EQ(r.dcf, 0) << "colour " << colour;
    EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_EXIF, 0x8827), 65535u);
    EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_0TH, 0x0110), "Test Camera");
    EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_0TH, 0x010F), "KOVA");
    EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_INTEROP, 0x0001), colour == 2 ? "R03" : "R98");
    EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_EXIF, 0xA001), colour == 2 ? 0xFFFFu : 1u);
    EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_EXIF, 0xA500) != nullptr, colour == 2);
    EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_0TH, 0x013E) != nullptr, colour == 2);
  }
}

TEST(ExifWriter, DcfThumbnailFileHasNoFirstIfd) {
  FreshHead f;
  f.thumbType = MSLD_Base::THM_DCF_FILE;
  f.thumbnail = SyntheticJpeg({}, 160, 120);
  Written w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  Read r = ReadBack(w.jpeg);
  EXPECT_TRUE(Present(*r.r, MSLD_ExifBase::IFD_1ST).empty());
  EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_INTEROP, 0x0001), "THM");
}

// The APP1 length field may reach 65,535 exactly; one byte more is refused.
TEST(ExifWriter, App1LengthLimitIsInclusive) {
  FreshHead f;
  f.thumbnail = Bytes(1000, 2);
  Written probe = WriteFreshHead(f, Body());
  ASSERT_EQ(probe.ec, EC_OK);
  const uint32_t length = uint32_t{probe.head[4]} << 8 | probe.head[5];
  f.thumbnail.assign(1000 + 0xFFFF - length, 2);
  Written at = WriteFreshHead(f, Body());
  ASSERT_EQ(at.ec, EC_OK);
  EXPECT_EQ(uint32_t{at.head[4]} << 8 | at.head[5], 0xFFFFu);
  EXPECT_EQ(Number(*ReadBack(at.jpeg).r, MSLD_ExifBase::IFD_1ST, 0x0202), f.thumbnail.size());
  f.thumbnail.push_back(2);
  EXPECT_EQ(WriteFreshHead(f, Body()).ec, EC_ARGUMENT);
}

// Heads past the APP1 limit are refused before a byte is written.
TEST(ExifWriter, OversizedHeadsAreRefusedUntouched) {
  struct Case {
    const char* name;
    FreshHead f;
  };
  std::vector<Case> cases(2);
  cases[0].name = "64 KiB PrintIM";
  cases[0].f.printIm = Bytes(65536, 1);
  std::memcpy(cases[0].f.printIm.data(), "PrintIM", 8);
  cases[1].name = "thumbnail past the limit";
  cases[1].f.thumbnail = Bytes(65000, 2);
  for (Case& c : cases) {
    Written w = WriteFreshHead(c.f, Body());
    EXPECT_EQ(w.ec, EC_ARGUMENT) << c.name;
    EXPECT_EQ(std::count(w.head.begin(), w.head.end(), 0xAB), static_cast<long>(w.head.size())) << c.name;
  }
}

TEST(ExifWriter, GpsRoundTripAndItsTexts) {
  FreshHead f;
  f.gps = true;
  Gps::GpsInfo& g = f.gpsInfo;
  using G = Gps::GpsInfo;
  g.present[G::P_LATITUDE] = g.present[G::P_LONGITUDE] = g.present[G::P_ALTITUDE] = 1;
  g.present[G::P_DATE_STAMP] = g.present[G::P_TIME_STAMP] = g.present[G::P_SPEED] = 1;
  g.present[G::P_MAP_DATUM] = g.present[G::P_STATUS] = 1;
  g.latitude[0] = {35, 1};
  g.latitude[1] = {39, 1};
  g.latitude[2] = {315, 10};
  g.longitudeRef = 1;
  g.longitude[0] = {139, 1};
  g.longitude[1] = {44, 1};
  g.longitude[2] = {0, 1};
  g.altitudeRef = 1;
  g.altitude = {12, 1};
  g.year = 2013;
  g.month = 5;
  g.day = 7;
  g.timeStamp[0] = {10, 1};
  g.timeStamp[1] = {20, 1};
  g.timeStamp[2] = {30, 1};
  g.speedRef = 5;
  g.speed = {3, 2};
  g.status = 1;
  std::strcpy(g.mapDatum, "WGS-84");
  g.present[G::P_MEASURE_MODE] = g.present[G::P_DOP] = g.present[G::P_TRACK] = g.present[G::P_IMG_DIRECTION] = 1;
  g.measureMode = 1;
  g.dop = {25, 10};
  g.trackRef = 0;
  g.track = {90, 1};
  g.imgDirectionRef = 1;
  g.imgDirection = {181, 2};
  Written w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  auto rw = std::make_unique<MSLD_ExifRW>();
  Bytes data = w.jpeg;
  UInt8 dcf = 0;
  rw->AnaExifData(data.data(), static_cast<UInt32>(data.size()), true, &dcf);
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x0C), "N");  // speed reference 5
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x1D), "2013:05:07");
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x0A), "3");
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x0E), "T");
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x10), "M");
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x09), "V");
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x01), "N");
  EXPECT_EQ(Ascii(*rw, MSLD_ExifBase::IFD_GPS, 0x03), "W");
  rw->ConvertAppOneIfd();
  bool any = false;
  Gps::GpsInfo back;
  rw->GetRecGpsInfo(&any, &back);
  ASSERT_TRUE(any);
  EXPECT_TRUE(back.present[G::P_LATITUDE]);
  EXPECT_EQ(back.latitudeRef, 0u);
  EXPECT_EQ(back.latitude[2].num, 315);
  EXPECT_EQ(back.latitude[2].den, 10);
  EXPECT_EQ(back.longitudeRef, 1u);
  EXPECT_EQ(back.altitudeRef, 1u);
  EXPECT_EQ(back.year, 2013);
  EXPECT_EQ(back.day, 7);
  EXPECT_EQ(back.speedRef, 2u);
  EXPECT_EQ(std::string(back.mapDatum), "WGS-84");
  EXPECT_EQ(back.status, 1u);
  EXPECT_TRUE(back.present[G::P_VERSION]);
  EXPECT_EQ(back.measureMode, 1u);
  EXPECT_EQ(back.dop.num, 25);
  EXPECT_EQ(back.dop.den, 10);
  EXPECT_TRUE(back.present[G::P_TRACK]);
  EXPECT_EQ(back.trackRef, 0u);
  EXPECT_EQ(back.track.num, 90);
  EXPECT_TRUE(back.present[G::P_IMG_DIRECTION]);
  EXPECT_EQ(back.imgDirectionRef, 1u);
  EXPECT_EQ(back.imgDirection.num, 181);
  EXPECT_EQ(back.imgDirection.den, 2);

  struct Rational {
    UInt32 num, den;
    bool ok;
    UInt16 n, d;
  };
  for (const Rational& c : std::vector<Rational>{{100000, 3, true, 50000, 1}, {70000, 1, false, 0, 0},
                                                 {5, 0, false, 0, 0}, {65535, 65535, true, 65535, 65535},
                                                 // 65536 is halved, 65535 kept.
                                                 {65536, 2, true, 32768, 1}, {65536, 1, false, 0, 0},
                                                 {2, 65536, true, 1, 32768}, {65535, 1, true, 65535, 1}}) {
    UInt16 n = 0, d = 0;
    EXPECT_EQ(MSLD_ExifRW::AdjustRationalValue(c.num, c.den, &n, &d), c.ok) << c.num << "/" << c.den;
    if (c.ok) {
      EXPECT_EQ(n, c.n);
      EXPECT_EQ(d, c.d);
    }
  }
}

TEST(ExifWriter, GpsDateStampOutOfRangeAndEmptyGps) {
  FreshHead f;
  f.gps = true;
  f.gpsInfo.present[Gps::GpsInfo::P_DATE_STAMP] = 1;
  f.gpsInfo.year = 2013;
  f.gpsInfo.month = 13;
  f.gpsInfo.day = 1;
  Read r = ReadBack(WriteFreshHead(f, Body()).jpeg);
  EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_GPS, 0x1D), "9999:99:99");
  EXPECT_EQ(Present(*r.r, MSLD_ExifBase::IFD_GPS), (std::vector<UInt16>{0x00, 0x1D, 0x1E}));
  f.gpsInfo.year = 987;
  f.gpsInfo.month = 5;
  f.gpsInfo.day = 7;
  EXPECT_EQ(Ascii(*ReadBack(WriteFreshHead(f, Body()).jpeg).r, MSLD_ExifBase::IFD_GPS, 0x1D), "987:05:07");
  // Year 9999, month 12 and day 31 are the last ones written.
  struct Date {
    uint16_t year;
    uint8_t month, day;
    const char* text;
  } dates[] = {{9999, 12, 31, "9999:12:31"}, {10000, 12, 31, "9999:99:99"}, {9999, 12, 32, "9999:99:99"}};
  for (const Date& d : dates) {
    f.gpsInfo.year = d.year;
    f.gpsInfo.month = d.month;
    f.gpsInfo.day = d.day;
    EXPECT_EQ(Ascii(*ReadBack(WriteFreshHead(f, Body()).jpeg).r, MSLD_ExifBase::IFD_GPS, 0x1D), d.text) << d.text;
  }
  // A map datum is read back with an ASCII count of 1 to 9.
  f.gpsInfo.present[Gps::GpsInfo::P_DATE_STAMP] = 0;
  f.gpsInfo.present[Gps::GpsInfo::P_MAP_DATUM] = 1;
  for (const char* datum : {"", "ABCDEFGH", "ABCDEFGHI"}) {
    std::strcpy(f.gpsInfo.mapDatum, datum);
    auto rw = std::make_unique<MSLD_ExifRW>();
    Bytes data = WriteFreshHead(f, Body()).jpeg;
    UInt8 dcf = 0;
    rw->AnaExifData(data.data(), static_cast<UInt32>(data.size()), true, &dcf);
    rw->ConvertAppOneIfd();
    bool any = false;
    Gps::GpsInfo back;
    rw->GetRecGpsInfo(&any, &back);
    const bool taken = std::strlen(datum) + 1 <= 9;
    EXPECT_EQ(back.present[Gps::GpsInfo::P_MAP_DATUM], taken ? 1 : 0) << datum;
    EXPECT_EQ(std::string(back.mapDatum), taken ? datum : "") << datum;
  }
  f.gpsInfo.present[Gps::GpsInfo::P_MAP_DATUM] = 0;
  f.gpsInfo.present[Gps::GpsInfo::P_DATE_STAMP] = 0;
  Read empty = ReadBack(WriteFreshHead(f, Body()).jpeg);
  EXPECT_EQ(Present(*empty.r, MSLD_ExifBase::IFD_GPS), (std::vector<UInt16>{0x00, 0x1E}));
}

// The map datum's text is taken within its 12 bytes: an unterminated datum is written as
// its first 11 characters and a NUL, never read past the record.
TEST(ExifWriter, MapDatumIsTakenWithinItsTwelveBytes) {
  struct Row {
    const char* label;
    const char* datum;  // the 12 bytes, as far as given
    const char* written;
  } rows[] = {{"11 characters", "ABCDEFGHIJK", "ABCDEFGHIJK"},
              {"12 characters, unterminated", "ABCDEFGHIJKL", "ABCDEFGHIJK"}};
  for (const Row& row : rows) {
    FreshHead f;
    f.gps = true;
    f.gpsInfo.present[Gps::GpsInfo::P_MAP_DATUM] = 1;
    std::memcpy(f.gpsInfo.mapDatum, row.datum, std::strlen(row.datum));
    Written w = WriteFreshHead(f, Body());
    ASSERT_EQ(w.ec, EC_OK) << row.label;
    Read r = ReadBack(w.jpeg);
    const MSLD_Base::Ifd::Tag* t = Slot(*r.r, MSLD_ExifBase::IFD_GPS, 0x12);
    ASSERT_NE(t, nullptr) << row.label;
    EXPECT_EQ(t->count, std::strlen(row.written) + 1) << row.label;
    EXPECT_EQ(Ascii(*r.r, MSLD_ExifBase::IFD_GPS, 0x12), row.written) << row.label;
  }
}

TEST(ExifWriter, ConvertAngleTable) {
  const UInt16 table[4][6] = {{6, 3, 8, 8, 3, 6}, {8, 1, 6, 6, 1, 8}, {3, 8, 1, 1, 8, 3}, {1, 6, 3, 3, 6, 1}};
  const UInt16 rows[4] = {1, 3, 6, 8};
  for (int r = 0; r < 4; ++r) {
    for (UInt32 a = 0; a < 6; ++a) {
      UInt16 out = 0;
      MSLD_ExifRW::ConvertAngle(a, rows[r], &out);
      EXPECT_EQ(out, table[r][a]);
    }
  }
  for (UInt16 mirrored : {0, 2, 4, 5, 7, 9}) {
    UInt16 out = 0;
    MSLD_ExifRW::ConvertAngle(0, mirrored, &out);
    EXPECT_EQ(out, 0xFFFF);
  }
}

// Only the orientation bytes change, in both IFDs.
TEST(ExifWriter, ChangeRotationAngleEditsTheOrientationInPlace) {
  for (bool big : {false, true}) {
    TiffBuilder b(big);
    uint32_t at0 = b.AddIfd({b.Short(0x0112, 1), b.Long(0x8769, 0)});
    uint32_t atExif = b.AddIfd({b.Undefined(0x9000, Text("0230"))});
    b.PatchLong(at0, 0x8769, atExif);
    uint32_t at1 = b.AddIfd({b.Short(0x0112, 1)});
    b.SetNext(at0, at1);
    Bytes jpeg = SyntheticJpeg({b.ExifApp1()});
    auto rw = std::make_unique<MSLD_ExifRW>();
    Bytes data = jpeg;
    UInt8 dcf = 0;
    rw->AnaExifData(data.data(), static_cast<UInt32>(data.size()), true, &dcf);
    ASSERT_EQ(rw->ChangeRotationAngle(0), EC_OK);
    size_t changed = 0;
    for (size_t i = 0; i < data.size(); ++i) changed += data[i] != jpeg[i];
    EXPECT_EQ(changed, 2u);
    Read r = ReadBack(data);
    EXPECT_EQ(r.r->GetRotateInfo(0), 6);
    EXPECT_EQ(r.r->GetRotateInfo(1), 6);
  }
}

// Input maker-note block: UInt32 n, entries, value area (offsets from the block start).
struct In {
  UInt16 tag;
  Bytes value;
  UInt16 type = 7;  // UNDEFINED: count = bytes; SHORT and LONG: count = values
};
Bytes InputBlock(const std::vector<In>& entries) {
  TiffBuilder le(false);
  Bytes head = le.U32(static_cast<uint32_t>(entries.size()));
  Bytes values;
  uint32_t valueStart = 4 + 12 * static_cast<uint32_t>(entries.size());
  for (const In& in : entries) {
    const Bytes& value = in.value;
    const uint32_t unit = in.type == 3 ? 2 : in.type == 4 ? 4 : 1;
    uint32_t count = static_cast<uint32_t>(value.size() / unit);
    Bytes e = Concat({le.U16(in.tag), le.U16(in.type), le.U32(count)});
    if (value.size() <= 4) {
      Bytes v = value;
      v.resize(4, 0);
      e = Concat({e, v});
    } else {
      e = Concat({e, le.U32(valueStart + static_cast<uint32_t>(values.size()))});
      values.insert(values.end(), value.begin(), value.end());
    }
    head.insert(head.end(), e.begin(), e.end());
  }
  return Concat({head, values});
}

// The tags of a written maker note, in order (as our reader sees the written head).
std::vector<UInt16> NoteTags(const Bytes& jpeg, std::string* id = nullptr) {
  Read r = ReadBack(jpeg);
  const MSLD_Base::Ifd::Tag* t = Slot(*r.r, MSLD_ExifBase::IFD_EXIF, 0x927C);
  std::vector<UInt16> tags;
  if (t == nullptr) return tags;
  if (id != nullptr) *id = std::string(reinterpret_cast<const char*>(t->value.ptr), 12);
  UInt8 o = r.r->GetByteOrder();
  UInt16 n = MSLD_Base::GetUInt16(o, t->value.ptr + 12);
  for (UInt16 i = 0; i < n; ++i) tags.push_back(MSLD_Base::GetUInt16(o, t->value.ptr + 14 + 12 * i));
  return tags;
}

TEST(ExifWriter, NewMakerNoteFromPublicBlock) {
  FreshHead f;
  f.publicNote = InputBlock({{0x0001, Bytes{}}, {0x0003, Bytes{}}, {0x0010, Bytes{}}});
  ASSERT_EQ(f.publicNote.size(), 40u);
  Written w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  Read r = ReadBack(w.jpeg);
  EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_EXIF, 0x927C)->count, 50u);
  std::string id;
  EXPECT_EQ(NoteTags(w.jpeg, &id), (std::vector<UInt16>{0x0001, 0x0003, 0x0010}));
  EXPECT_EQ(id, std::string("KOVA DSC \0\0\0", 12));

  f.scn.enable = true;
  f.scn.insertPosition = 1;
  f.scn.size = 64;
  Written s = WriteFreshHead(f, Body());
  ASSERT_EQ(s.ec, EC_OK);
  EXPECT_EQ(Slot(*ReadBack(s.jpeg).r, MSLD_ExifBase::IFD_EXIF, 0x927C)->count, 62u);
  EXPECT_EQ(NoteTags(s.jpeg), (std::vector<UInt16>{0x0001, 0x2001, 0x0003, 0x0010}));

  // A long value keeps its bytes at the moved offset.
  FreshHead v;
  v.publicNote = InputBlock({{0x0001, Text("hello, maker")}});
  v.privateNote = InputBlock({{0x9001, Text("private value")}});
  Written wv = WriteFreshHead(v, Body());
  ASSERT_EQ(wv.ec, EC_OK);
  Read rv = ReadBack(wv.jpeg);
  UInt32 count = 0, offset = 0;
  ASSERT_TRUE(rv.r->GetMakerNoteTag(0x9001, 7, &count, &offset));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rv.data.data()) + 12 + offset, count), "private value");
  ASSERT_TRUE(rv.r->GetMakerNoteTag(0x0001, 7, &count, &offset));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rv.data.data()) + 12 + offset, count), "hello, maker");
}

// The entries of a written maker note as our reader sees them: {tag, type, count, value field}.
std::vector<std::array<UInt32, 4>> NoteEntries(const Bytes& jpeg) {
  Read r = ReadBack(jpeg);
  const MSLD_Base::Ifd::Tag* t = Slot(*r.r, MSLD_ExifBase::IFD_EXIF, 0x927C);
  std::vector<std::array<UInt32, 4>> out;
  if (t == nullptr) return out;
  UInt8 o = r.r->GetByteOrder();
  UInt16 n = MSLD_Base::GetUInt16(o, t->value.ptr + 12);
  for (UInt16 i = 0; i < n; ++i) {
    const UInt8* e = t->value.ptr + 14 + 12 * i;
    out.push_back({MSLD_Base::GetUInt16(o, e), MSLD_Base::GetUInt16(o, e + 2), MSLD_Base::GetUInt32(o, e + 4),
                   MSLD_Base::GetUInt32(o, e + 8)});
  }
  return out;
}

// A new maker note at its bounds: a block is used from 16 bytes on and must hold its
// entries; a value of 4 bytes stays in its entry, a longer one moves to the value area;
// a public 0x2001 longer than 4 bytes is written with count 0; the screen-nail entry
// asked for behind the last public entry goes last.
TEST(ExifWriter, NewMakerNoteAtItsBounds) {
  const Bytes one = InputBlock({{0x0001, Text("abcd")}});
  ASSERT_EQ(one.size(), 16u);
  const Bytes cut(one.begin(), one.end() - 1);
  const Bytes two = InputBlock({{0x9001, Bytes{1}}, {0x9002, Bytes{2}}});
  const Bytes twoCut(two.begin(), two.end() - 1);
  struct Case {
    const char* name;
    Bytes publicNote, privateNote;
    MSL::ErrCd ec;
    std::vector<UInt16> tags;
  } cases[] = {
      {"public 16 bytes", one, {}, EC_OK, {0x0001}},
      {"public 15 bytes", cut, {}, EC_OK, {}},
      {"private 16 bytes", {}, one, EC_OK, {0x0001}},
      {"private 15 bytes", {}, cut, EC_OK, {}},
      {"public 15 bytes, private 16", cut, one, EC_OK, {0x0001}},
      {"public 16 bytes, private 15", one, cut, EC_OK, {0x0001}},
      {"private entries fit", {}, two, EC_OK, {0x9001, 0x9002}},
      {"private entries one byte short", {}, twoCut, EC_ARGUMENT, {}},
  };
  for (const Case& c : cases) {
    FreshHead f;
    f.publicNote = c.publicNote;
    f.privateNote = c.privateNote;
    Written w = WriteFreshHead(f, Body());
    ASSERT_EQ(w.ec, c.ec) << c.name;
    if (c.ec != EC_OK) continue;
    EXPECT_EQ(NoteTags(w.jpeg), c.tags) << c.name;
    EXPECT_EQ(Slot(*ReadBack(w.jpeg).r, MSLD_ExifBase::IFD_EXIF, 0x927C) != nullptr, !c.tags.empty()) << c.name;
  }

  FreshHead f;
  f.publicNote = InputBlock({{0x0001, Text("abcd")}, {0x0002, Text("hello")}, {0x2001, Text("wxyz")}});
  Written w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  Read r = ReadBack(w.jpeg);
  UInt32 count = 0, value = 0;
  ASSERT_TRUE(r.r->GetMakerNoteTag(0x0001, 7, &count, &value));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(value, 0x64636261u);  // "abcd", little-endian
  ASSERT_TRUE(r.r->GetMakerNoteTag(0x0002, 7, &count, &value));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data()) + 12 + value, count), "hello");
  ASSERT_TRUE(r.r->GetMakerNoteTag(0x2001, 7, &count, &value));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(value, 0x7A797877u);  // "wxyz"

  f.publicNote = InputBlock({{0x0001, Bytes{}}, {0x2001, Text("hello")}});
  w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  EXPECT_EQ(NoteEntries(w.jpeg)[1], (std::array<UInt32, 4>{0x2001, 7, 0, 0}));

  // The screen-nail entry behind the last of three public entries, or further.
  for (UInt32 position : {3u, 9u}) {
    FreshHead g;
    g.publicNote = InputBlock({{0x0001, Bytes{}}, {0x0003, Bytes{}}, {0x0010, Bytes{}}});
    g.scn.enable = true;
    g.scn.insertPosition = position;
    g.scn.size = 64;
    Written s = WriteFreshHead(g, Body());
    ASSERT_EQ(s.ec, EC_OK);
    EXPECT_EQ(NoteTags(s.jpeg), (std::vector<UInt16>{0x0001, 0x0003, 0x0010, 0x2001})) << position;
  }
}

// The screen-nail entry goes, when no position is asked for, before the last public
// entry whose tag is above 0x2001.
TEST(ExifWriter, ScreenNailEntryFindsItsPlace) {
  FreshHead f;
  f.publicNote = InputBlock({{0x0001, Bytes{}}, {0x3000, Bytes{}}, {0x4000, Bytes{}}, {0x0010, Bytes{}}});
  f.scn.enable = true;
  f.scn.size = 64;
  Written w = WriteFreshHead(f, Body());
  ASSERT_EQ(w.ec, EC_OK);
  EXPECT_EQ(NoteTags(w.jpeg), (std::vector<UInt16>{0x0001, 0x3000, 0x2001, 0x4000, 0x0010}));
}

// The first 164 bytes of a screen-nail area are its own head: an area shorter than that
// counts as none (its size would wrap), so a raw head's 0x0202 is 2 as without one.
TEST(ExifWriter, ScreenNailAreaUnder164BytesCountsAsNone) {
  struct Row {
    const char* label;
    UInt32 size;
    UInt32 length;  // 0th IFD 0x0202 of the raw head
  } rows[] = {{"no area", 0, 2}, {"163 bytes: none", 163, 2}, {"164 bytes: empty", 164, 2},
              {"165 bytes: one byte", 165, 3}};
  Bytes bytes(200, 0x5A);
  for (const Row& row : rows) {
    MSLD_ExifRW writer;
    writer.InitRecIfds(false);
    Pub::ExifSrcData src;
    std::memset(&src, 0xFF, sizeof(src));
    Pub::ExifSrcInfoArea areas;
    areas.area[Pub::ExifSrcInfoArea::AREA_EXIF_SRC] = {&src, sizeof(src)};
    Pub::BufferArea screenNail{bytes.data(), row.size};
    writer.SetExifData(&areas, nullptr, row.size != 0 ? &screenNail : nullptr, true, false, nullptr, false);
    const MSLD_Base::Ifd::Tag* t = Slot(writer, MSLD_ExifBase::IFD_0TH, 0x0202);
    ASSERT_NE(t, nullptr) << row.label;
    EXPECT_EQ(t->type, 4) << row.label;
    EXPECT_EQ(MSLD_Base::GetUInt32(0, t->value.bytes), row.length) << row.label;
  }
}

// A source with a "KOVA DSC " maker note (0x0003, 0x0009, 0x0102 = 6, 0x1003, 0x2001 and
// a face block) built in either byte order.
Bytes FaceBlock(bool big, uint16_t width, uint16_t height) {
  TiffBuilder b(big);
  Bytes block(52 + 16, 0);
  block[0] = block[1] = big ? 'M' : 'I';
  auto put16 = [&](size_t at, uint16_t v) {
    Bytes x = b.U16(v);
    std::copy(x.begin(), x.end(), block.begin() + static_cast<long>(at));
  };
  auto put32 = [&](size_t at, uint32_t v) {
    Bytes x = b.U32(v);
    std::copy(x.begin(), x.end(), block.begin() + static_cast<long>(at));
  };
  put16(2, 52);      // header size
  put16(4, 0x0101);  // version
  put32(26, uint32_t{width} << 16 | height);
  block[32] = 0x02;  // record flags: plain records
  put16(48, 2);      // faces
  put16(50, 8);      // stride
  put32(52, uint32_t{100} << 16 | 60);  // face 1 at (100, 60)
  put32(56, uint32_t{40} << 16 | 40);   // size 40 x 40
  put32(60, uint32_t{300} << 16 | 200);
  put32(64, uint32_t{20} << 16 | 30);
  return block;
}

// One entry of a source maker note; a value longer than 4 bytes follows the entries.
struct NoteEntry {
  uint16_t tag, type;
  uint32_t count;
  Bytes value;  // in the note's byte order
};

// A source whose Exif IFD holds a "KOVA DSC " maker note of the given entries.
Bytes SourceWithNote(bool big, uint16_t width, uint16_t height, const std::vector<NoteEntry>& entries) {
  TiffBuilder b(big);
  uint32_t at0 = b.AddIfd({b.Ascii(0x010F, "KOVA"), b.Ascii(0x0132, "2024:01:02 03:04:05"), b.Long(0x8769, 0)});
  // The Exif IFD comes next; its four entries leave the maker note as the first long
  // value, right behind the IFD, so the note's own value offsets are known in advance.
  uint32_t atExif = static_cast<uint32_t>(b.Tiff().size() + (b.Tiff().size() & 1));
  uint32_t noteAt = atExif + 2 + 12 * 4 + 4;
  const uint16_t n = static_cast<uint16_t>(entries.size());
  Bytes note = Concat({Text("KOVA DSC \0\0\0"), b.U16(n)});
  Bytes values;
  for (const NoteEntry& e : entries) {
    Bytes field = e.value;
    if (field.size() > 4) {
      field = b.U32(noteAt + 14 + 12 * n + static_cast<uint32_t>(values.size()));
      values.insert(values.end(), e.value.begin(), e.value.end());
    }
    field.resize(4, 0);
    note = Concat({note, b.U16(e.tag), b.U16(e.type), b.U32(e.count), field});
  }
  note = Concat({note, values});
  uint32_t got = b.AddIfd({b.Undefined(0x9000, Text("0230")), b.Undefined(0x927C, note), b.Long(0xA002, width),
                           b.Long(0xA003, height)});
  EXPECT_EQ(got, atExif);
  b.PatchLong(at0, 0x8769, atExif);
  return SyntheticJpeg({b.ExifApp1()}, width, height);
}

Bytes SourceWithMakerNote(bool big, uint16_t width, uint16_t height, uint32_t value0102 = 6) {
  TiffBuilder b(big);
  Bytes face = FaceBlock(big, width, height);
  return SourceWithNote(big, width, height,
                        {{0x0003, 3, 1, b.U16(7)},
                         {0x0009, 3, 1, b.U16(9)},
                         {0x0102, 4, 1, b.U32(value0102)},
                         {0x1003, 4, 1, b.U32(11)},
                         {0x2001, 4, 1, b.U32(12)},
                         {0x3000, 7, static_cast<uint32_t>(face.size()), face}});
}

struct FaceRecord {
  uint32_t x, y, w, h;
};
std::vector<FaceRecord> Faces(const Bytes& jpeg, uint32_t* size) {
  Read r = ReadBack(jpeg);
  UInt32 count = 0, offset = 0;
  std::vector<FaceRecord> out;
  if (!r.r->GetMakerNoteTag(0x3000, 7, &count, &offset)) return out;
  const UInt8* b = r.data.data() + 12 + offset;
  UInt8 o = b[0] == 'I' ? 0 : 1;
  *size = MSLD_Base::GetUInt32(o, b + 26);
  for (int i = 0; i < MSLD_Base::GetUInt16(o, b + 48); ++i) {
    UInt32 p = MSLD_Base::GetUInt32(o, b + 52 + 8 * i), s = MSLD_Base::GetUInt32(o, b + 56 + 8 * i);
    out.push_back({p >> 16, p & 0xFFFF, s >> 16, s & 0xFFFF});
  }
  return out;
}

TEST(ExifWriter, TakeOverMakerNoteDeletionsAndFaces) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    Bytes source = SourceWithMakerNote(big, 640, 480);
    ASSERT_EQ(NoteTags(source), (std::vector<UInt16>{0x0003, 0x0009, 0x0102, 0x1003, 0x2001, 0x3000}));

    Written same = WriteTakeOverHead(source, TakeOver{}, JpegBody(source));
    ASSERT_EQ(same.ec, EC_OK);
    EXPECT_EQ(ReadBack(same.jpeg).r->GetByteOrder(), big ? 1 : 0);
    EXPECT_EQ(NoteTags(same.jpeg), (std::vector<UInt16>{0x0003, 0x0009, 0x0000, 0x1003, 0x0000, 0x3000}));

    TakeOver half;
    half.width = 320;
    half.height = 240;
    Written h = WriteTakeOverHead(source, half, JpegBody(source));
    ASSERT_EQ(h.ec, EC_OK);
    EXPECT_EQ(NoteTags(h.jpeg), (std::vector<UInt16>{0x0003, 0x0009, 0x0000, 0x0000, 0x0000, 0x3000}));
    uint32_t size = 0;
    std::vector<FaceRecord> faces = Faces(h.jpeg, &size);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(size, (320u << 16) | 240u);
    EXPECT_EQ(faces[0].x, 50u);
    EXPECT_EQ(faces[0].y, 30u);
    EXPECT_EQ(faces[0].w, 20u);
    EXPECT_EQ(faces[1].x, 150u);
    EXPECT_EQ(faces[1].h, 15u);

    TakeOver wide;
    wide.width = 320;
    wide.height = 200;
    Written d = WriteTakeOverHead(source, wide, JpegBody(source));
    ASSERT_EQ(d.ec, EC_OK);
    EXPECT_EQ(NoteTags(d.jpeg).back(), 0x0000);  // the face block cannot be rescaled: deleted
  }
}

// Face coordinates are rescaled with 64-bit products: a coordinate of 60000 taken to a
// recorded width of 128000 passes 32 bits before the division (the packed fields keep
// their low 16 bits).
TEST(ExifWriter, FaceRescalingMultipliesIn64Bits) {
  Bytes source = SourceWithMakerNote(false, 640, 480);
  const Bytes face1 = {0x3C, 0x00, 0x64, 0x00};  // (100, 60), little-endian
  auto at = std::search(source.begin(), source.end(), face1.begin(), face1.end());
  ASSERT_NE(at, source.end());
  const Bytes moved = {0x90, 0x01, 0x60, 0xEA};  // (60000, 400)
  std::copy(moved.begin(), moved.end(), at);
  TakeOver large;
  large.width = 128000;
  large.height = 96000;
  Written w = WriteTakeOverHead(source, large, JpegBody(source));
  ASSERT_EQ(w.ec, EC_OK);
  uint32_t size = 0;
  std::vector<FaceRecord> faces = Faces(w.jpeg, &size);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].x, (60000ull * 128000 / 640) & 0xFFFF);
  EXPECT_EQ(faces[0].y, (400ull * 96000 / 480) & 0xFFFF);
}

// A face block laid out by its flags. Every coordinate item holds numbers of its face
// scaled by w / W and h / H, so that (w, h) = (W, H) gives the source's block and a smaller
// pair the block a resized head must hold; bytes outside the items are 0xEE.
struct FaceLayout {
  const char* name;
  bool kept;
  uint16_t version = 0x0101;
  uint8_t flags0 = 0x02, flags1 = 0, flags2 = 0;  // record flags bytes 0 and 1, second-list byte 0
  uint16_t header = 52, faces = 2, stride = 8;
  uint32_t size = 0;       // block bytes; 0: what the records need
  uint32_t imageSize = 0;  // 0: W x H
};

Bytes FaceOf(bool big, const FaceLayout& s, uint32_t w, uint32_t h, uint32_t W = 640, uint32_t H = 480) {
  TiffBuilder b(big), be(true);
  const bool v102 = s.version == 0x0102;
  const uint32_t second = v102 ? uint32_t{s.faces} * s.stride : 0;
  Bytes block(s.size != 0 ? s.size : s.header + uint32_t{s.faces} * s.stride + second, 0xEE);
  auto put = [&](size_t at, const Bytes& x) {
    if (at + x.size() <= block.size()) std::copy(x.begin(), x.end(), block.begin() + static_cast<long>(at));
  };
  block[0] = block[1] = big ? 'M' : 'I';
  put(2, b.U16(s.header));
  put(4, b.U16(s.version));
  put(26, b.U32(s.imageSize != 0 && w == W ? s.imageSize : (w << 16 | h)));
  put(32, Bytes{s.flags0, s.flags1});
  put(48, b.U16(s.faces));
  put(50, b.U16(s.stride));
  if (v102) {
    put(76, Bytes{s.flags2});
    put(92, b.U16(static_cast<uint16_t>(second)));
  }
  auto packed = [&](size_t at, uint32_t x, uint32_t y) { put(at, b.U32((w * x / W) << 16 | (h * y / H))); };
  auto floats = [&](size_t at, uint32_t x, uint32_t y) {
    put(at, be.U32(static_cast<uint32_t>(static_cast<float>(w) * static_cast<float>(x) / static_cast<float>(W))));
    put(at + 4, be.U32(static_cast<uint32_t>(static_cast<float>(h) * static_cast<float>(y) / static_cast<float>(H))));
  };
  for (uint32_t i = 0; i < s.faces; ++i) {
    const size_t rec = s.header + size_t{i} * s.stride;
    const uint32_t v = 101 + 100 * i;
    packed(rec, v, v + 20);
    packed(rec + 4, 41 + i, 43 + i);
    size_t p = (s.flags0 & 0x08) ? 12 : 8;
    if (s.flags0 & 0x10) p += 4;
    if (s.flags0 & 0x20) p += 1;
    for (uint8_t bit : {0x40, 0x80}) {
      if (!(s.flags0 & bit)) continue;
      packed(rec + p, v + bit / 16, v + bit / 8);
      packed(rec + p + 4, v + bit / 4, v + bit / 2);
      p += 8;
    }
    if (s.flags1 & 1) p += 3;
    if (s.flags1 & 2) p += 1;
    if (s.flags1 & 4) {
      floats(rec + p, v + 11, v + 13);
      floats(rec + p + 8, v + 15, v + 17);
    }
    if (!v102) continue;
    const size_t rec2 = s.header + second + size_t{i} * s.stride;
    size_t q = 0;
    if (s.flags2 & 1) {
      put(rec2, b.U16(7));  // 2 + (7 - 2 rounded down to even) bytes
      q = 6;
    }
    if (s.flags2 & 2) {
      put(rec2 + q, b.U16(2 + 9 * 2));  // two points of 9 bytes, 3 bytes after the length
      floats(rec2 + q + 3, v + 21, v + 23);
      floats(rec2 + q + 12, v + 25, v + 27);
    }
  }
  return block;
}

// The face-block rules of a resized take-over head (640 x 480 to 403 x 300, so that x and y
// scale apart, with the aspect just within 1 %): the version,
// the flags, the record items each flag adds, the second record list of version 0x0102,
// and the block sizes the fields need. A block that cannot be rescaled is deleted.
TEST(ExifWriter, FaceBlockVersionsFlagsAndItems) {
  const FaceLayout cases[] = {
      {"plain records", true},
      {"byte 0 bits 3 and 6, byte 1 bits 0 and 2", true, 0x0101, 0x4A, 0x05, 0, 52, 2, 40},
      {"byte 0 bits 4, 5 and 7, byte 1 bits 1 and 2", true, 0x0101, 0xB2, 0x06, 0, 52, 2, 40},
      {"every item", true, 0x0101, 0xFA, 0x07, 0, 52, 2, 56},
      {"version 0x0100", true, 0x0100},
      {"version 0x0102, second list with both items", true, 0x0102, 0x02, 0x08, 0x03, 96, 2, 40},
      {"version 0x0102, second list with points only", true, 0x0102, 0x02, 0x08, 0x02, 96, 2, 40},
      {"version 0x0102 without byte 1 bit 3", false, 0x0102, 0x02, 0x00, 0x03, 96, 2, 40},
      {"version 0x0103", false, 0x0103, 0x02, 0x08, 0x00, 96},
      {"byte 0 bit 0 set", false, 0x0101, 0x03},
      {"byte 0 bit 1 clear", false, 0x0101, 0x00},
      {"byte 0 bit 2 set", false, 0x0101, 0x06},
      {"no faces", true, 0x0101, 0x02, 0, 0, 52, 0, 8},
      {"no faces, 52 bytes", true, 0x0101, 0x02, 0, 0, 52, 0, 8, 52},
      {"no faces, 51 bytes", false, 0x0101, 0x02, 0, 0, 52, 0, 8, 51},
      {"version 0x0102, no faces, 94 bytes", true, 0x0102, 0x02, 0x08, 0, 94, 0, 8, 94},
      {"version 0x0102, no faces, 93 bytes", false, 0x0102, 0x02, 0x08, 0, 94, 0, 8, 93},
      {"record size 0", false, 0x0101, 0x02, 0, 0, 52, 2, 0, 68},
      {"a record past the block", false, 0x0101, 0x02, 0, 0, 52, 3, 8, 75},
      {"image size of another picture", false, 0x0101, 0x02, 0, 0, 52, 2, 8, 0, 641u << 16 | 480},
  };
  for (bool big : {false, true}) {
    for (const FaceLayout& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II"));
      const Bytes face = FaceOf(big, c, 640, 480);
      Bytes source = SourceWithNote(big, 640, 480, {{0x3000, 7, static_cast<uint32_t>(face.size()), face}});
      TakeOver resized;
      resized.width = 403;
      resized.height = 300;
      Written w = WriteTakeOverHead(source, resized, JpegBody(source));
      ASSERT_EQ(w.ec, EC_OK);
      ASSERT_EQ(NoteTags(w.jpeg), std::vector<UInt16>{static_cast<UInt16>(c.kept ? 0x3000 : 0x0000)});
      if (!c.kept) continue;
      Read r = ReadBack(w.jpeg);
      UInt32 count = 0, offset = 0;
      ASSERT_TRUE(r.r->GetMakerNoteTag(0x3000, 7, &count, &offset));
      const UInt8* written = r.data.data() + 12 + offset;
      // Written blocks of version 0x01xx also take the head's DateTime.
      Bytes expected = FaceOf(big, c, 403, 300);
      const MSLD_Base::Ifd::Tag* date = Slot(*r.r, MSLD_ExifBase::IFD_0TH, 0x0132);
      ASSERT_NE(date, nullptr);
      std::copy(date->value.ptr, date->value.ptr + 20, expected.begin() + 6);
      EXPECT_EQ(Bytes(written, written + count), expected);
    }
  }
}

// The decisions of a take-over head at their bounds: 0x0102 is deleted for the values 0
// and 6 only; the face block is rescaled while the aspect differs by at most 1 % of the
// new height; XResolution 72/1 is written for a new size of at most 160 x 160.
TEST(ExifWriter, TakeOverBounds) {
  struct Case {
    const char* name;
    uint32_t value0102, width, height;
    std::vector<UInt16> tags;
    bool resolution72;
  } cases[] = {
      {"0x0102 = 0", 0, 0, 0, {0x0003, 0x0009, 0x0000, 0x1003, 0x0000, 0x3000}, false},
      {"0x0102 = 3", 3, 0, 0, {0x0003, 0x0009, 0x0102, 0x1003, 0x0000, 0x3000}, false},
      {"0x0102 = 8", 8, 0, 0, {0x0003, 0x0009, 0x0102, 0x1003, 0x0000, 0x3000}, false},
      {"aspect off by 1 %", 6, 403, 300, {0x0003, 0x0009, 0x0000, 0x0000, 0x0000, 0x3000}, false},
      {"aspect off by more", 6, 404, 300, {0x0003, 0x0009, 0x0000, 0x0000, 0x0000, 0x0000}, false},
      {"160 x 120", 6, 160, 120, {0x0003, 0x0009, 0x0000, 0x0000, 0x0000, 0x3000}, true},
      {"161 x 121", 6, 161, 121, {0x0003, 0x0009, 0x0000, 0x0000, 0x0000, 0x3000}, false},
      {"120 x 160", 6, 120, 160, {0x0003, 0x0009, 0x0000, 0x0000, 0x0000, 0x0000}, true},
      {"120 x 161", 6, 120, 161, {0x0003, 0x0009, 0x0000, 0x0000, 0x0000, 0x0000}, false},
  };
  for (const Case& c : cases) {
    Bytes source = SourceWithMakerNote(false, 640, 480, c.value0102);
    TakeOver t;
    t.width = c.width;
    t.height = c.height;
    Written w = WriteTakeOverHead(source, t, JpegBody(source));
    ASSERT_EQ(w.ec, EC_OK) << c.name;
    EXPECT_EQ(NoteTags(w.jpeg), c.tags) << c.name;
    Read r = ReadBack(w.jpeg);
    EXPECT_EQ(Number(*r.r, MSLD_ExifBase::IFD_0TH, 0x011A), c.resolution72 ? 72u : 0xDEADBEEF) << c.name;
  }
}

TEST(ExifWriter, MergeOrderAndReplacement) {
  Bytes source = SourceWithMakerNote(false, 640, 480);
  TakeOver t;
  // 0x0005 falls between the source's 0x0003 and 0x0009; a 0x0009 of another type is
  // written beside the source's, one of the same type replaces it.
  t.publicNote = InputBlock({{0x0005, Bytes{1}}, {0x0009, Bytes{2}}});
  Written w = WriteTakeOverHead(source, t, JpegBody(source));
  ASSERT_EQ(w.ec, EC_OK);
  EXPECT_EQ(NoteTags(w.jpeg), (std::vector<UInt16>{0x0003, 0x0005, 0x0009, 0x0009, 0x0000, 0x1003, 0x0000, 0x3000}));
  t.publicNote = InputBlock({{0x0005, Bytes{1}}, {0x0009, Bytes{99, 0}, 3}});
  Written r = WriteTakeOverHead(source, t, JpegBody(source));
  ASSERT_EQ(r.ec, EC_OK);
  EXPECT_EQ(NoteTags(r.jpeg), (std::vector<UInt16>{0x0003, 0x0005, 0x0009, 0x0000, 0x1003, 0x0000, 0x3000}));
  Read back = ReadBack(r.jpeg);
  UInt32 count = 0, value = 0;
  ASSERT_TRUE(back.r->GetMakerNoteTag(0x0009, 3, &count, &value));
  EXPECT_EQ(value & 0xFFFF, 99u);
}

// A merged face block of at least 26 bytes that begins "II" or "MM" with version high
// byte 1 takes the head's DateTime at bytes 6 to 25; any other keeps its bytes.
TEST(ExifWriter, MergedFaceBlockTakesTheDateTime) {
  Bytes source = SourceWithMakerNote(false, 640, 480);
  struct Case {
    const char* name;
    size_t size;
    char order;
    uint16_t version;
    bool dated;
  } cases[] = {
      {"26 bytes", 26, 'I', 0x0101, true},    {"25 bytes", 25, 'I', 0x0101, false},
      {"27 bytes, MM", 27, 'M', 0x01FF, true}, {"version 0x0201", 26, 'I', 0x0201, false},
      {"version 0x00FF", 26, 'I', 0x00FF, false}, {"order IM", 26, 'X', 0x0101, false},
  };
  for (const Case& c : cases) {
    Bytes face(c.size, 'z');
    face[0] = c.order == 'X' ? 'I' : c.order;
    face[1] = c.order == 'X' ? 'M' : c.order;
    const bool big = c.order == 'M';
    face[4] = static_cast<UInt8>(big ? c.version >> 8 : c.version);
    face[5] = static_cast<UInt8>(big ? c.version : c.version >> 8);
    TakeOver t;
    t.publicNote = InputBlock({{0x3000, face}});
    Written w = WriteTakeOverHead(source, t, JpegBody(source));
    ASSERT_EQ(w.ec, EC_OK) << c.name;
    Read r = ReadBack(w.jpeg);
    UInt32 count = 0, offset = 0;
    ASSERT_TRUE(r.r->GetMakerNoteTag(0x3000, 7, &count, &offset)) << c.name;
    ASSERT_EQ(count, c.size) << c.name;
    const MSLD_Base::Ifd::Tag* date = Slot(*r.r, MSLD_ExifBase::IFD_0TH, 0x0132);
    ASSERT_NE(date, nullptr);
    ASSERT_EQ(date->count, 20u);
    Bytes expected = face;
    if (c.dated) std::copy(date->value.ptr, date->value.ptr + 20, expected.begin() + 6);
    const UInt8* written = r.data.data() + 12 + offset;
    EXPECT_EQ(Bytes(written, written + count), expected) << c.name;
  }
}

// Each tag range of the merge at both of its ends: a block entry of the range that holds
// the source's tag, with the same type, replaces the source's entry. 0x8000 to 0x8FFF
// belong to no range: the source's entry stays, and a private entry of that range follows
// the source's entries (one of the same tag and type is counted out and dropped).
TEST(ExifWriter, MergeRangesAtTheirEnds) {
  TiffBuilder le(false);
  const bool kPublic = true, kPrivate = false;
  struct Case {
    uint16_t tag;
    bool isPublic;
    bool replaced;
  } cases[] = {
      {0x0000, kPublic, true},   {0x07FF, kPublic, true},   {0x0800, kPublic, true},   {0x7FFF, kPublic, true},
      {0x8000, kPrivate, false}, {0x8FFF, kPrivate, false}, {0x9000, kPrivate, true},  {0x9FFF, kPrivate, true},
      {0xA000, kPrivate, true},  {0xAFFF, kPrivate, true},  {0xB000, kPublic, true},   {0xB03F, kPublic, true},
      {0xB040, kPrivate, true},  {0xBFFF, kPrivate, true},  {0xC000, kPrivate, true},  {0xFFFF, kPrivate, true},
  };
  for (const Case& c : cases) {
    Bytes source = SourceWithNote(false, 640, 480, {{c.tag, 4, 1, le.U32(5)}});
    TakeOver t;
    (c.isPublic ? t.publicNote : t.privateNote) = InputBlock({{c.tag, le.U32(77), 4}});
    Written w = WriteTakeOverHead(source, t, JpegBody(source));
    ASSERT_EQ(w.ec, EC_OK) << std::hex << c.tag;
    EXPECT_EQ(NoteTags(w.jpeg), std::vector<UInt16>{c.tag}) << std::hex << c.tag;
    UInt32 count = 0, value = 0;
    ASSERT_TRUE(ReadBack(w.jpeg).r->GetMakerNoteTag(c.tag, 4, &count, &value)) << std::hex << c.tag;
    EXPECT_EQ(value, c.replaced ? 77u : 5u) << std::hex << c.tag;
  }
  Bytes source = SourceWithNote(false, 640, 480, {{0x8000, 4, 1, le.U32(5)}, {0x8001, 4, 1, le.U32(6)}});
  TakeOver t;
  t.privateNote = InputBlock({{0x8000, le.U16(3), 3}});
  Written w = WriteTakeOverHead(source, t, JpegBody(source));
  ASSERT_EQ(w.ec, EC_OK);
  EXPECT_EQ(NoteTags(w.jpeg), (std::vector<UInt16>{0x8000, 0x8001, 0x8000}));
}

TEST(ExifWriter, TakeOverIntoAnotherByteOrderWithBlocksFails) {
  Bytes source = SourceWithMakerNote(true, 640, 480);
  TakeOver t;
  t.sourceByteOrder = false;
  t.publicNote = InputBlock({{0x0005, Bytes{1}}});
  EXPECT_EQ(WriteTakeOverHead(source, t, JpegBody(source)).ec, EC_ARGUMENT);
}

}  // namespace

namespace {

// A source whose GPS IFD cannot be read: the head carries no GPS pointer. A source near
// the APP1 limit plus a new maker note passes it: refused, nothing written.
TEST(ExifWriter, TakeOverEdgeSources) {
  // A GPS pointer whose IFD does not parse is cleared, not carried into the new head.
  TiffBuilder b(false);
  uint32_t at0 = b.AddIfd({b.Ascii(0x010F, "Maker"), b.Long(0x8769, 0), b.Long(0x8825, 0x7FFFFFF0)});
  uint32_t atExif = b.AddIfd({b.Undefined(0x9000, Text("0230"))});
  b.PatchLong(at0, 0x8769, atExif);
  Bytes source = SyntheticJpeg({b.ExifApp1()});
  Written w = WriteTakeOverHead(source, TakeOver{}, JpegBody(source));
  ASSERT_EQ(w.ec, EC_OK);
  Read r = ReadBack(w.jpeg);
  EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_0TH, 0x8825), nullptr);
  EXPECT_NE(Slot(*r.r, MSLD_ExifBase::IFD_0TH, 0x8769), nullptr);

  TiffBuilder big(true);
  uint32_t b0 = big.AddIfd({big.Ascii(0x010F, "Maker"), big.Long(0x8769, 0)});
  uint32_t bExif = big.AddIfd({big.Undefined(0x9000, Text("0230")), big.Undefined(0x9286, Bytes(65300, 'c'))});
  big.PatchLong(b0, 0x8769, bExif);
  uint32_t b1 = big.AddIfd({big.Long(0x0201, 0), big.Long(0x0202, 0)});
  big.SetNext(b0, b1);
  Bytes nearLimit = SyntheticJpeg({big.ExifApp1()});
  ASSERT_LT(nearLimit.size(), 65536u + 200);
  TakeOver withNote;  // a new maker note of 410 bytes tips it over
  withNote.publicNote = InputBlock({{0x0001, Bytes(392, 'n')}});
  Written refused = WriteTakeOverHead(nearLimit, withNote, JpegBody(nearLimit));
  EXPECT_EQ(refused.ec, EC_ARGUMENT);
  EXPECT_EQ(std::count(refused.head.begin(), refused.head.end(), 0xAB), static_cast<long>(refused.head.size()));
}

// A take-over head sets only the pointers its layout writes: the source's old Exif and
// GPS offsets in its 1st IFD are cleared, not carried into the new head.
TEST(ExifWriter, TakeOverClearsTheFirstIfdsOldPointers) {
  TiffBuilder b(false);
  uint32_t at0 = b.AddIfd({b.Ascii(0x010F, "Maker"), b.Long(0x8769, 0)});
  b.PatchLong(at0, 0x8769, b.AddIfd({b.Undefined(0x9000, Text("0230"))}));
  uint32_t at1 = b.AddIfd({b.Long(0x0201, 0), b.Long(0x0202, 0), b.Long(0x8769, 0x1234), b.Long(0x8825, 0x5678)});
  b.SetNext(at0, at1);
  Bytes source = SyntheticJpeg({b.ExifApp1()});
  Read parsed = ReadBack(source);
  ASSERT_NE(Slot(*parsed.r, MSLD_ExifBase::IFD_1ST, 0x8769), nullptr);
  ASSERT_NE(Slot(*parsed.r, MSLD_ExifBase::IFD_1ST, 0x8825), nullptr);
  Written w = WriteTakeOverHead(source, TakeOver{}, JpegBody(source));
  ASSERT_EQ(w.ec, EC_OK);
  EXPECT_EQ(Slot(*w.writer, MSLD_ExifBase::IFD_1ST, 0x8769), nullptr);
  EXPECT_EQ(Slot(*w.writer, MSLD_ExifBase::IFD_1ST, 0x8825), nullptr);
  Read r = ReadBack(w.jpeg);
  EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_1ST, 0x8769), nullptr);
  EXPECT_EQ(Slot(*r.r, MSLD_ExifBase::IFD_1ST, 0x8825), nullptr);
}

// SetExifData dumps the shot values at level 1: a heading, then one line per field in
// record order, a pair as numerator/denominator.
TEST(ExifWriter, ShotValuesAreDumpedOneLinePerField) {
  setenv("CFG_MSLA_PRINT_LEVEL", "1", 1);
  MSL::MSLA_Print::ResetForTest();
  const std::pair<const char*, int> fields[] = {
      {"ul_Orientation", 1}, {"ul_ExposureTime", 2}, {"ul_Fnumber", 2}, {"ul_ExposureProg", 1},
      {"ul_PhotogrphicSensitivity", 1}, {"ul_SensitivityType", 1}, {"ul_StandardOutputSensitivity", 1},
      {"ul_RecommendedExposureIndex", 1}, {"ul_ISOSpeed", 1}, {"ul_BrightnessValue", 2}, {"ul_ExposureBias", 2},
      {"ul_MaxApeature", 2}, {"ul_MeterMode", 1}, {"ul_LightSource", 1}, {"ul_Flash", 1}, {"ul_FocalLength", 2},
      {"ul_ColorSpace", 1}, {"ul_mainPixelXDimension", 1}, {"ul_mainPixelYDimension", 1},
      {"ul_SNPixelXDimension", 1}, {"ul_SNPixelYDimension", 1}, {"ul_FileSource", 1}, {"ul_SceneType", 1},
      {"ul_CustomRendered", 1}, {"ul_ExposureMode", 1}, {"ul_WhiteBalance", 1}, {"ul_DigitalZoomRatio", 2},
      {"ul_FocalLengthIn35mmFilm", 1}, {"ul_SceneCaptureType", 1}, {"ul_Contrast", 1}, {"ul_Saturation", 1},
      {"ul_Sharpness", 1}, {"ul_LensFocalLensthMin", 2}, {"ul_LensFocalLensthMax", 2},
      {"ul_LensMaxApeatureMin", 2}, {"ul_LensMaxApeatureMax", 2}};
  Pub::ExifSrcData src;
  UInt32 words[47];
  for (UInt32 i = 0; i < 47; ++i) words[i] = 0xA0000000u + i;
  std::memcpy(&src, words, sizeof(src));
  Pub::ExifSrcInfoArea areas;
  areas.area[Pub::ExifSrcInfoArea::AREA_EXIF_SRC] = {&src, sizeof(src)};
  std::vector<std::string> lines;
  {
    platform::LogCapture capture;
    MSLD_ExifRW writer;
    writer.SetExifData(&areas, nullptr, nullptr, false, false, nullptr, false);
    for (const auto& line : capture.Lines()) lines.push_back(line.text);
  }
  unsetenv("CFG_MSLA_PRINT_LEVEL");
  MSL::MSLA_Print::ResetForTest();
  size_t at = 0;
  while (at < lines.size() && lines[at].find("===Disp Exif Data====\r\n") == std::string::npos) ++at;
  ASSERT_LT(at, lines.size());
  UInt32 word = 0;
  for (const auto& field : fields) {
    ++at;
    ASSERT_LT(at, lines.size());
    char value[32];
    if (field.second == 1) {
      std::snprintf(value, sizeof(value), "[0x%08X]", words[word]);
    } else {
      std::snprintf(value, sizeof(value), "[0x%08X/0x%08X]", words[word], words[word + 1]);
    }
    word += static_cast<UInt32>(field.second);
    const std::string text = lines[at];
    EXPECT_EQ(text.substr(text.find("]: ") + 3), std::string(field.first) + " = " + value + "\r\n");
  }
  EXPECT_EQ(word, 47u);
}

}  // namespace
