// The Exif reader on synthetic heads built field by field: the analysis steps and their
// failure paths, the DCF rule, dates, orientation and the maker-note lookup.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "stillfile/msld_exif.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/tiff_builder.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::EC_SHORT_DATA;
using MSL::MSLD_ExifR;
using MSL::UInt32;
using MSL::UInt8;
using MSL::Char;
namespace PubExif = MSL::PubExif;

struct HeadOptions {
  bool bigEndian = false;
  uint16_t thumbWidth = 160, thumbHeight = 120;
  bool thumbnail = true;
  std::string interopIndex = "R98";
  uint32_t interopCount = 0;  // 0: the text's length with its NUL
  uint16_t colorSpace = 1;
  bool withModel = true;
  bool withFirstIfd = true;
  std::string dateTime = "2024:05:06 07:08:09";
  uint16_t orientation0th = 1;
  uint16_t orientation1st = 0;  // 0: absent
  Bytes makerNote;              // empty: none
  uint16_t makerNoteType = 7;   // BYTE (1) or UNDEFINED (7): a byte count either way
  Bytes exifVersion = Text("0230");
};

// A complete DCF head: every required tag of the five IFDs and a thumbnail.
Bytes BuildApp1(const HeadOptions& o) {
  TiffBuilder b(o.bigEndian);
  std::vector<TiffEntry> ifd0 = {b.Ascii(0x010F, "Plovane"), b.Short(0x0112, o.orientation0th),
                                 b.Rational(0x011A, 72, 1), b.Rational(0x011B, 72, 1), b.Short(0x0128, 2),
                                 b.Ascii(0x0132, o.dateTime), b.Short(0x0213, 1), b.Long(0x8769, 0)};
  if (o.withModel) ifd0.insert(ifd0.begin() + 1, b.Ascii(0x0110, "Test Camera"));
  uint32_t at0 = b.AddIfd(ifd0);
  std::vector<TiffEntry> exif = {b.Undefined(0x9000, o.exifVersion), b.Ascii(0x9003, "2024:05:06 07:08:10"),
                                 b.Ascii(0x9004, "2024:05:06 07:08:11"), b.Undefined(0x9101, Bytes{1, 2, 3, 0}),
                                 b.Undefined(0xA000, Text("0100")), b.Short(0xA001, o.colorSpace),
                                 b.Long(0xA002, 64), b.Long(0xA003, 48), b.Long(0xA005, 0)};
  if (!o.makerNote.empty()) {
    exif.insert(exif.begin() + 4, {0x927C, o.makerNoteType, static_cast<uint32_t>(o.makerNote.size()), o.makerNote});
  }
  uint32_t atExif = b.AddIfd(exif);
  b.PatchLong(at0, 0x8769, atExif);
  TiffEntry index = b.Ascii(0x0001, o.interopIndex);
  if (o.interopCount != 0) index.count = o.interopCount;
  uint32_t atInterop = b.AddIfd({index, b.Undefined(0x0002, Text("0100"))});
  b.PatchLong(atExif, 0xA005, atInterop);
  if (o.withFirstIfd) {
    Bytes thumb = SyntheticJpeg({}, o.thumbWidth, o.thumbHeight);
    std::vector<TiffEntry> ifd1 = {b.Short(0x0103, 6), b.Rational(0x011A, 72, 1), b.Rational(0x011B, 72, 1),
                                   b.Short(0x0128, 2), b.Long(0x0201, 0), b.Long(0x0202, 0)};
    if (o.orientation1st != 0) ifd1.push_back(b.Short(0x0112, o.orientation1st));
    uint32_t at1 = b.AddIfd(ifd1);
    b.SetNext(at0, at1);
    if (o.thumbnail) {
      uint32_t atThumb = b.AddBytes(thumb);
      b.PatchLong(at1, 0x0201, atThumb);
      b.PatchLong(at1, 0x0202, static_cast<uint32_t>(thumb.size()));
    }
  }
  return b.ExifApp1();
}

Bytes BuildJpeg(const HeadOptions& o) { return SyntheticJpeg({BuildApp1(o)}, 64, 48); }

struct Analysed {
  std::unique_ptr<MSLD_ExifR> reader = std::make_unique<MSLD_ExifR>();
  Bytes data;
  UInt8 dcf = 9;
  MSL::ErrCd ec = 0;
};

Analysed Analyse(Bytes data, bool whole = true) {
  Analysed a;
  a.data = std::move(data);
  a.ec = a.reader->AnaExifData(a.data.data(), static_cast<UInt32>(a.data.size()), whole, &a.dcf);
  return a;
}

TEST(ExifReader, CompleteHeadIsDcfInEitherByteOrder) {
  for (bool big : {false, true}) {
    HeadOptions o;
    o.bigEndian = big;
    Analysed a = Analyse(BuildJpeg(o));
    EXPECT_EQ(a.ec, EC_OK);
    EXPECT_EQ(a.dcf, 0) << "big-endian " << big;
    EXPECT_TRUE(a.reader->IsAnalysed());
    EXPECT_EQ(a.reader->GetByteOrder(), big ? 1 : 0);
    UInt32 w = 0, h = 0;
    a.reader->GetThumPixelSize(&w, &h);
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 120u);
    a.reader->GetMainPixelSize(&w, &h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    UInt8* thumb = nullptr;
    UInt32 size = 0;
    EXPECT_EQ(a.reader->ReadThumbnail(&thumb, &size), EC_OK);
    EXPECT_EQ(Bytes(thumb, thumb + size), SyntheticJpeg({}, 160, 120));
    PubExif::ColorType colour = 9;
    a.reader->GetColorInfo(&colour);
    EXPECT_EQ(colour, PubExif::COLOR_STANDARD);
  }
}

// Each row breaks one rule of the DCF verdict.
TEST(ExifReader, DcfVerdictTable) {
  struct Case {
    const char* name;
    HeadOptions o;
    int dcf;
    bool thumbKept;
  };
  std::vector<Case> cases;
  {
    Case c{"320x240 thumbnail", {}, 1, false};
    c.o.thumbWidth = 320;
    c.o.thumbHeight = 240;
    cases.push_back(c);
  }
  {
    Case c{"no thumbnail", {}, 1, false};
    c.o.thumbnail = false;
    cases.push_back(c);
  }
  {
    Case c{"no 1st IFD", {}, 1, false};
    c.o.withFirstIfd = false;
    cases.push_back(c);
  }
  {
    Case c{"interoperability index THM", {}, 1, true};
    c.o.interopIndex = "THM";
    cases.push_back(c);
  }
  {
    // "R98" and its NUL under a count of 3.
    Case c{"interoperability index of count 3", {}, 1, true};
    c.o.interopCount = 3;
    cases.push_back(c);
  }
  {
    Case c{"Model missing", {}, 1, true};
    c.o.withModel = false;
    cases.push_back(c);
  }
  {
    // Uncalibrated with R03: the 0th IFD then needs WhitePoint and the rest, absent here.
    Case c{"R03 without its colour tags", {}, 1, true};
    c.o.colorSpace = 0xFFFF;
    c.o.interopIndex = "R03";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    Analysed a = Analyse(BuildJpeg(c.o));
    EXPECT_EQ(a.dcf, c.dcf) << c.name;
    UInt8* thumb = nullptr;
    UInt32 size = 0;
    EXPECT_EQ(a.reader->ReadThumbnail(&thumb, &size) == EC_OK, c.thumbKept) << c.name;
  }
  HeadOptions r03;
  r03.colorSpace = 0xFFFF;
  r03.interopIndex = "R03";
  PubExif::ColorType colour = 9;
  Analyse(BuildJpeg(r03)).reader->GetColorInfo(&colour);
  EXPECT_EQ(colour, PubExif::COLOR_OPTION);
}

TEST(ExifReader, App1NotBehindSoiIsNotDcf) {
  Bytes app0 = Segment(0xE0, Text("JFIF\0\1\1\0\0\1\0\1\0\0"));
  Analysed a = Analyse(SyntheticJpeg({app0, BuildApp1({})}, 64, 48));
  EXPECT_TRUE(a.reader->IsAnalysed());
  EXPECT_TRUE(a.reader->IsThumbnailNotDcf());
  EXPECT_EQ(a.dcf, 1);
}

TEST(ExifReader, HeadsWithoutUsableExif) {
  struct Case {
    const char* name;
    Bytes jpeg;
  };
  Bytes tiny = Segment(0xE1, Text("Exif\0\0MM\0\x2a\0\0\0"));  // size 17
  Bytes badOrder = BuildApp1({});
  badOrder[10] = 'I';
  badOrder[11] = 'M';
  std::vector<Case> cases = {
      {"no APP1", SyntheticJpeg({}, 64, 48)},
      {"APP1 of size 17", SyntheticJpeg({tiny}, 64, 48)},
      {"byte order IM", SyntheticJpeg({badOrder}, 64, 48)},
  };
  // Size 17 is too small; 18 is analysed (and finds no 0th IFD in its 8 TIFF bytes).
  Bytes eighteen = Segment(0xE1, Text("Exif\0\0MM\0\x2a\0\0\0\x08"));
  cases.push_back({"APP1 of size 18", SyntheticJpeg({eighteen}, 64, 48)});
  for (const Bytes& app1 : {tiny, eighteen}) {
    Bytes jpeg = SyntheticJpeg({app1}, 64, 48);
    const std::string lines = ErrorLines([&] { Analyse(jpeg); });
    EXPECT_EQ(lines.find("Err AnaExifTags Size is too small!") != std::string::npos, app1.size() == 17) << lines;
    EXPECT_EQ(lines.find("Err AnaExifTags Not Find 0th IFD") != std::string::npos, app1.size() == 18) << lines;
  }
  // The TIFF analysis itself reports 7 for an unknown byte order and a 0th IFD out of
  // range; a head without pixel-size tags has no main pixel size (7).
  {
    MSLD_ExifR r;
    const Bytes im = Text("IM\0\x2a\0\0\0\x08\0\0\0\0\0\0");
    EXPECT_EQ(r.AnaExifTags(im.data(), static_cast<UInt32>(im.size())), MSL::EC_FORMAT);
    const Bytes far = Text("II\x2a\0\x09\0\0\0\0\0\0\0\0\0");  // 0th IFD at 9 of 14 bytes
    EXPECT_EQ(r.AnaExifTags(far.data(), static_cast<UInt32>(far.size())), MSL::EC_FORMAT);
    const Bytes near = Text("II\x2a\0\x08\0\0\0\0\0\0\0\0\0");  // at 8, the last place
    EXPECT_EQ(r.AnaExifTags(near.data(), static_cast<UInt32>(near.size())), EC_OK);
    EXPECT_EQ(r.GetMainPixel(), MSL::EC_FORMAT);
    const Bytes soiOnly = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0, 0};
    EXPECT_EQ(r.AnaScreenNailData(soiOnly.data(), static_cast<UInt32>(soiOnly.size())), MSL::EC_FORMAT);
  }
  for (const Case& c : cases) {
    Analysed a = Analyse(c.jpeg);
    EXPECT_EQ(a.ec, EC_OK) << c.name;
    EXPECT_FALSE(a.reader->IsAnalysed()) << c.name;
    EXPECT_EQ(a.dcf, 1) << c.name;
    UInt32 w = 0, h = 0;
    a.reader->GetMainPixelSize(&w, &h);
    EXPECT_EQ(w, 64u) << c.name;
    Char version[4];
    EXPECT_EQ(a.reader->GetExifVersion(version), -1) << c.name;
  }
}

// The colour verdict reads ColorSpace only as one SHORT and the interoperability index
// only as four ASCII bytes.
TEST(ExifReader, ColourVerdictNeedsExactCounts) {
  struct Case {
    const char* name;
    std::vector<TiffEntry> exif;
    std::string interop;
    PubExif::ColorType colour;
  };
  TiffBuilder t(false);
  const TiffEntry version = t.Undefined(0x9000, Text("0230"));
  const std::vector<Case> cases = {
      {"uncalibrated, R03", {version, t.Short(0xA001, 0xFFFF)}, "R03", PubExif::COLOR_OPTION},
      {"ColorSpace of two SHORTs", {version, {0xA001, 3, 2, Concat({t.U16(0xFFFF), t.U16(0xFFFF)})}}, "R03",
       PubExif::COLOR_UNDETERMINED},
      {"index of five bytes", {version, t.Short(0xA001, 0xFFFF)}, "R03 ", PubExif::COLOR_UNDETERMINED},
  };
  for (const Case& c : cases) {
    TiffBuilder b(false);
    uint32_t at0 = b.AddIfd({b.Long(0x8769, 0)});
    std::vector<TiffEntry> exif = c.exif;
    exif.push_back(b.Long(0xA005, 0));
    uint32_t atExif = b.AddIfd(exif);
    b.PatchLong(at0, 0x8769, atExif);
    b.PatchLong(atExif, 0xA005, b.AddIfd({b.Ascii(0x0001, c.interop)}));
    PubExif::ColorType colour = 9;
    Analyse(SyntheticJpeg({b.ExifApp1()})).reader->GetColorInfo(&colour);
    EXPECT_EQ(colour, c.colour) << c.name;
  }
}

// An IFD may be the structure's last six bytes (no entries, the next-IFD word).
TEST(ExifReader, IfdInTheLastSixBytes) {
  TiffBuilder b(false);
  const Bytes tiff = b.Tiff();  // header only: the 0th IFD offset follows
  Bytes withIfd = Concat({Bytes(tiff.begin(), tiff.begin() + 4), b.U32(10), Bytes(2, 0), b.U16(0), b.U32(0)});
  Analysed a = Analyse(SyntheticJpeg({Segment(0xE1, Concat({Text("Exif\0\0"), withIfd}))}));
  EXPECT_TRUE(a.reader->IsAnalysed());
  withIfd.pop_back();  // now one byte short
  Analysed s = Analyse(SyntheticJpeg({Segment(0xE1, Concat({Text("Exif\0\0"), withIfd}))}));
  EXPECT_FALSE(s.reader->IsAnalysed());
}

// ExifVersion needs four bytes: a count of 3 is refused, and sRGB alone then leaves the
// colour undetermined.
TEST(ExifReader, ExifVersionOfThreeBytesIsRefused) {
  for (const Bytes& version : {Text("023"), Text("0230")}) {
    HeadOptions o;
    o.exifVersion = version;
    Analysed a = Analyse(BuildJpeg(o));
    Char got[4];
    EXPECT_EQ(a.reader->GetExifVersion(got), version.size() == 4 ? 0 : -1);
    PubExif::ColorType colour = 9;
    a.reader->GetColorInfo(&colour);
    EXPECT_EQ(colour, version.size() == 4 ? PubExif::COLOR_STANDARD : PubExif::COLOR_UNDETERMINED);
  }
}

TEST(ExifReader, SkipsApp1WithOtherIdentifier) {
  Bytes xmp = Segment(0xE1, Text("http://ns.adobe.com/xap/1.0/\0<x/>"));
  Analysed a = Analyse(SyntheticJpeg({xmp, BuildApp1({})}, 64, 48));
  EXPECT_TRUE(a.reader->IsAnalysed());
  Char version[4];
  ASSERT_EQ(a.reader->GetExifVersion(version), 0);
  EXPECT_EQ(std::string(version, 4), "0230");
}

TEST(ExifReader, ShortWindowAsksForWholeDataThenReadsAsFarAsItGoes) {
  Bytes jpeg = BuildJpeg({});
  // Cut 10 bytes into the thumbnail, which is the last thing of the APP1.
  size_t thumb = 2;
  while (!(jpeg[thumb] == 0xFF && jpeg[thumb + 1] == 0xD8)) ++thumb;
  Bytes cut(jpeg.begin(), jpeg.begin() + thumb + 10);
  Analysed partial = Analyse(cut, false);
  EXPECT_EQ(partial.ec, EC_SHORT_DATA);
  // A window that ends with the APP1 (and its thumbnail) holds it all.
  const size_t app1End = 4 + (size_t{jpeg[4]} << 8 | jpeg[5]);
  Analysed exact = Analyse(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(app1End)), false);
  EXPECT_EQ(exact.ec, EC_OK);
  UInt8* exactThumb = nullptr;
  UInt32 exactSize = 0;
  EXPECT_EQ(exact.reader->ReadThumbnail(&exactThumb, &exactSize), EC_OK);
  EXPECT_EQ(exact.dcf, 0);
  EXPECT_EQ(Analyse(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(app1End) - 1), false).ec, EC_SHORT_DATA);
  // With wholeData the same bytes are analysed: the IFDs are whole, the thumbnail not.
  Analysed whole = Analyse(cut, true);
  EXPECT_EQ(whole.ec, EC_OK);
  EXPECT_TRUE(whole.reader->IsAnalysed());
  EXPECT_EQ(whole.reader->GetAnaAppLength(), cut.size());
  Char version[4];
  EXPECT_EQ(whole.reader->GetExifVersion(version), 0);
  UInt8* kept = nullptr;
  UInt32 size = 0;
  EXPECT_NE(whole.reader->ReadThumbnail(&kept, &size), EC_OK);
  EXPECT_EQ(whole.dcf, 1);
}

TEST(ExifReader, DatesAndOrientation) {
  HeadOptions o;
  o.dateTime = "                   ";
  o.orientation0th = 6;
  Analysed a = Analyse(BuildJpeg(o));
  UInt8 found = 0;
  MSL::T_LTM t;
  a.reader->GetMainRecTime(&found, &t);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(t.second, 11);  // DateTimeDigitized, since DateTime is blank
  a.reader->GetExifDateTimeOrg(&t);
  EXPECT_EQ(t.second, 10);
  a.reader->GetExifDateTime(&t);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(a.reader->GetRotateInfo(1), 6);  // no 1st IFD orientation: the 0th's
  EXPECT_EQ(a.reader->GetRotateInfo(0), 6);
  EXPECT_EQ(a.reader->GetRotateInfo(3), PubExif::ROTATE_UNKNOWN);

  o.orientation0th = 2;  // mirrored
  o.orientation1st = 8;
  Analysed b = Analyse(BuildJpeg(o));
  EXPECT_EQ(b.reader->GetRotateInfo(0), PubExif::ROTATE_UNKNOWN);
  EXPECT_EQ(b.reader->GetRotateInfo(1), 8);
}

Bytes MakerNote(const char* id, uint16_t entries, bool big, size_t claimedEntries = 0) {
  TiffBuilder b(big);
  Bytes note(id, id + 12);
  Bytes n = b.U16(claimedEntries != 0 ? static_cast<uint16_t>(claimedEntries) : entries);
  note.insert(note.end(), n.begin(), n.end());
  for (uint16_t i = 0; i < entries; ++i) {
    Bytes e = Concat({b.U16(static_cast<uint16_t>(0x1000 + i)), b.U16(4), b.U32(1), b.U32(100 + i)});
    note.insert(note.end(), e.begin(), e.end());
  }
  return note;
}

TEST(ExifReader, MakerNoteLookup) {
  HeadOptions o;
  o.makerNote = MakerNote("KOVA MOBILE", 3, false);
  Analysed a = Analyse(BuildJpeg(o));
  UInt32 count = 0, value = 0;
  ASSERT_TRUE(a.reader->GetMakerNoteTag(0x1002, 4, &count, &value));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(value, 102u);
  EXPECT_FALSE(a.reader->GetMakerNoteTag(0x1002, 3, &count, &value));
  EXPECT_EQ(std::string(a.reader->GetMakerNoteId()), "KOVA MOBILE");

  o.makerNote = MakerNote("OTHER MAKER", 3, false);
  EXPECT_FALSE(Analyse(BuildJpeg(o)).reader->GetMakerNoteTag(0x1000, 4, &count, &value));

  // A maker note is UNDEFINED; the same bytes as BYTE count as no maker note.
  o.makerNote = MakerNote("KOVA MOBILE", 3, false);
  o.makerNoteType = 1;
  UInt32 index = 0;
  EXPECT_FALSE(Analyse(BuildJpeg(o)).reader->GetMakerNoteTagIndex(&index));
  EXPECT_FALSE(Analyse(BuildJpeg(o)).reader->GetMakerNoteTag(0x1002, 4, &count, &value));
  o.makerNoteType = 7;

  o.bigEndian = true;
  o.makerNote = MakerNote("KOVA CAM \0\0", 3, true, 300);
  UInt32 slot = 0;
  EXPECT_FALSE(Analyse(BuildJpeg(o)).reader->GetMakerNoteTagIndex(&slot));
  o.makerNote = MakerNote("KOVA CAM \0\0", 3, true, 256);
  EXPECT_FALSE(Analyse(BuildJpeg(o)).reader->GetMakerNoteTagIndex(&slot));
  o.makerNote = MakerNote("KOVA CAM \0\0", 3, true, 255);
  EXPECT_TRUE(Analyse(BuildJpeg(o)).reader->GetMakerNoteTagIndex(&slot));
}

// An entry count that reaches past the APP1 stops the walk before any byte outside it
// is read (the buffer below ends with the APP1).
TEST(ExifReader, MakerNoteEntriesPastTheHeadAreNotRead) {
  HeadOptions o;
  o.withFirstIfd = false;
  o.makerNote = MakerNote("KOVA DSC \0\0", 2, false, 200);
  Bytes app1 = BuildApp1(o);
  Bytes data = Concat({Bytes{0xFF, 0xD8}, app1});
  Analysed a = Analyse(data);
  ASSERT_TRUE(a.reader->IsAnalysed());
  UInt32 count = 0, value = 0;
  EXPECT_TRUE(a.reader->GetMakerNoteTag(0x1001, 4, &count, &value));
  EXPECT_FALSE(a.reader->GetMakerNoteTag(0x7777, 4, &count, &value));

  // Bytes behind the APP1 that hold such an entry on the note's grid are not read either.
  const std::string id = "KOVA DSC ";
  const size_t note = static_cast<size_t>(std::search(data.begin(), data.end(), id.begin(), id.end()) - data.begin());
  ASSERT_LT(note, data.size());
  const size_t first = note + 14, entries = (data.size() - first + 11) / 12;
  TiffBuilder b(false);
  Bytes behind = Concat({data, Bytes(first + 12 * entries - data.size(), 0),
                         b.U16(0x7777), b.U16(4), b.U32(1), b.U32(5)});
  Analysed c = Analyse(behind);
  ASSERT_TRUE(c.reader->IsAnalysed());
  EXPECT_TRUE(c.reader->GetMakerNoteTag(0x1001, 4, &count, &value));
  EXPECT_FALSE(c.reader->GetMakerNoteTag(0x7777, 4, &count, &value));
}

TEST(ExifReader, GreyscaleThumbnailReportsItsSize) {
  // A one-component thumbnail has a real frame header: its size counts, so a 160x120
  // one is kept and another size is not.
  for (uint16_t w : {160, 200}) {
    TiffBuilder b(false);
    HeadOptions o;
    o.thumbWidth = w;
    Bytes jpeg = BuildJpeg(o);
    // Rewrite the thumbnail as one component: find its SOF0 (the second one in the file).
    size_t sof = 0;
    int seen = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0 && ++seen == 1) {
        sof = i;
        break;
      }
    }
    ASSERT_NE(sof, 0u);
    jpeg[sof + 9] = 1;  // Nf
    Analysed a = Analyse(jpeg);
    UInt32 tw = 0, th = 0;
    a.reader->GetThumPixelSize(&tw, &th);
    EXPECT_EQ(tw, w);
    UInt8* thumb = nullptr;
    UInt32 size = 0;
    EXPECT_EQ(a.reader->ReadThumbnail(&thumb, &size) == EC_OK, w == 160);
  }
}

TEST(ExifReader, ScreenNailData) {
  auto reader = std::make_unique<MSLD_ExifR>();
  Bytes scn = SyntheticJpeg({BuildApp1({})}, 1920, 1080);
  ASSERT_EQ(reader->AnaScreenNailData(scn.data(), static_cast<UInt32>(scn.size())), EC_OK);
  UInt32 w = 0, h = 0;
  reader->GetScnPixelSize(&w, &h);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
  Bytes none = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_NE(reader->AnaScreenNailData(none.data(), 4), EC_OK);
  reader->GetScnPixelSize(&w, &h);
  EXPECT_EQ(w, 0u);
}

}  // namespace
