// The Exif and multi-picture readers and writer judged by outside tools on real and
// tool-written files (testdata/stillfile/exif, made by tools/stillfile/make_exif_fixtures.sh):
// exiv2 lists every tag's type, count and value; ImageMagick gives pixel sizes; exiftool
// extracts thumbnails and MP images and decodes MP entries; Pillow opens MP images.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "gtest/gtest.h"
#include "stillfile/msld_exif.h"
#include "stillfile/msld_mpf.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::MSLD_Base;
using MSL::MSLD_ExifBase;
using MSL::MSLD_ExifR;
using MSL::MSLD_MpfR;
using MSL::MSLD_MpfRW;
using MSL::UInt32;
using MSL::UInt8;
using MSL::UInt16;

// Resolves a name inside the exif fixture directory.
std::string Fixture(const std::string& name) { return TestDataPath("exif/" + name); }

// Reads whitespace-separated pairs of fixture name and expected DCF flag from labels.txt; reading
// stops at the first row that fails to parse.
std::vector<std::pair<std::string, int>> Labels() {
  std::vector<std::pair<std::string, int>> out;
  std::istringstream in(std::string(reinterpret_cast<const char*>(ReadFile(Fixture("labels.txt")).data()),
                                    ReadFile(Fixture("labels.txt")).size()));
  std::string name;
  int dcf;
  while (in >> name >> dcf) out.emplace_back(name, dcf);
  return out;
}

// Returns the command's standard output and ignores its exit status.
std::string Shell(const std::string& command) {
  std::string out;
  RunCommand(command, &out);
  return out;
}

// Strips trailing spaces and newlines but only leading spaces, enough to line up exiv2 and
// exiftool output with our formatted values.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Maps TIFF field type codes to the type names exiv2 prints; any other code gives "?", so a tag of
// that type never matches.
const char* TypeName(uint16_t type) {
  switch (type) {
    case 1: return "Byte";
    case 2: return "Ascii";
    case 3: return "Short";
    case 4: return "Long";
    case 5: return "Rational";
    case 7: return "Undefined";
    case 8: return "SShort";
    case 9: return "SLong";
    case 10: return "SRational";
    default: return "?";
  }
}

// A tag value in exiv2's plain form: numbers separated by spaces, rationals as n/d,
// undefined bytes in decimal, text without control characters.
std::string Format(const MSLD_Base::Ifd::Tag& t, UInt8 order) {
  std::ostringstream s;
  const UInt8* p = t.value.ptr;
  // ASCII text stops at the count or at the first NUL and drops control characters, the same
  // cleaning Exiv2Tags applies to exiv2's side.
  if (t.type == 2) {
    std::string text;
    for (UInt32 i = 0; i < t.count && p[i] != 0; ++i) {
      if (static_cast<unsigned char>(p[i]) >= 0x20) text += static_cast<char>(p[i]);
    }
    return Trim(text);
  }
  // Elements are read at their own stride: 2 bytes for Short, 4 for Long and 8 for a rational,
  // whose numerator comes before its denominator.
  for (UInt32 i = 0; i < t.count; ++i) {
    if (i) s << ' ';
    switch (t.type) {
      case 1: case 7: s << static_cast<int>(p[i]); break;
      case 3: s << MSLD_Base::GetUInt16(order, p + 2 * i); break;
      case 4: s << MSLD_Base::GetUInt32(order, p + 4 * i); break;
      case 5: s << MSLD_Base::GetUInt32(order, p + 8 * i) << '/' << MSLD_Base::GetUInt32(order, p + 8 * i + 4); break;
      // SRational halves are cast to signed so that negative values print as exiv2 shows them.
      case 10:
        s << static_cast<int32_t>(MSLD_Base::GetUInt32(order, p + 8 * i)) << '/'
          << static_cast<int32_t>(MSLD_Base::GetUInt32(order, p + 8 * i + 4));
        break;
      default: break;
    }
  }
  return s.str();
}

struct Exiv2Tag {
  std::string type;
  uint32_t count;
  std::string value;
};

// exiv2 -pv rows "0x010f Image  Make  Ascii  8  Plovane", keyed by group and tag.
std::map<std::pair<std::string, uint16_t>, Exiv2Tag> Exiv2Tags(const std::string& path) {
  std::map<std::pair<std::string, uint16_t>, Exiv2Tag> tags;
  std::istringstream in(Shell("exiv2 -pv '" + path + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string tag, group, name, type;
    uint32_t count = 0;
    // Rows without all five leading fields, such as warnings, are skipped.
    if (!(row >> tag >> group >> name >> type >> count)) continue;
    std::string value;
    // The rest of the row is the value; it is stripped of control characters and trimmed like
    // Format's output.
    std::getline(row, value);
    std::string clean;
    for (char c : value) {
      if (static_cast<unsigned char>(c) >= 0x20) clean += c;
    }
    // The tag column is hex text such as "0x010f"; emplace keeps the first row if a group and tag
    // pair repeats.
    tags.emplace(std::make_pair(group, static_cast<uint16_t>(std::stoul(tag, nullptr, 16))),
                 Exiv2Tag{type, count, Trim(clean)});
  }
  return tags;
}

// identify is the ImageMagick tool; the test skips if any of the three tools is not on the PATH.
bool HaveTools() {
  for (const char* tool : {"exiv2", "exiftool", "identify"}) {
    if (RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) return false;
  }
  return true;
}

TEST(ExifOracle, EveryFixtureAgreesWithExiv2ImageMagickAndExiftool) {
  if (!HaveTools()) GTEST_SKIP() << "exiv2, exiftool or ImageMagick missing";
  // The order of these group names follows the reader's IFD index, so GetIfd(i) is looked up under
  // kGroups[i].
  const char* kGroups[MSLD_ExifBase::IFD_NUM] = {"Image", "Photo", "GPSInfo", "Iop", "Thumbnail"};
  for (const auto& [name, dcfLabel] : Labels()) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name);
    Bytes data = ReadFile(path);
    auto reader = std::make_unique<MSLD_ExifR>();
    UInt8 dcf = 9;
    ASSERT_EQ(reader->AnaExifData(data.data(), static_cast<UInt32>(data.size()), true, &dcf), EC_OK);
    // The DCF flag from the analysis must match the label even for the truncated fixture, which
    // gets no further checks.
    EXPECT_EQ(dcf, dcfLabel);
    if (name == "dcf_truncated.jpg") continue;  // the tools refuse it

    // Every template tag: type, count and value as exiv2 lists them, both ways.
    auto tags = Exiv2Tags(path);
    size_t compared = 0;
    for (UInt32 i = 0; i < MSLD_ExifBase::IFD_NUM; ++i) {
      const MSLD_Base::Ifd& ifd = reader->GetIfd(i);
      for (UInt16 s = 0; s < ifd.count; ++s) {
        const MSLD_Base::Ifd::Tag& t = ifd.tags[s];
        auto it = tags.find({kGroups[i], t.tag});
        // A template tag with count 0 was absent from the file, so exiv2 must not list it either.
        if (t.count == 0) {
          EXPECT_TRUE(it == tags.end()) << kGroups[i] << " tag " << std::hex << t.tag << " missed";
          continue;
        }
        ASSERT_TRUE(it != tags.end()) << kGroups[i] << " tag " << std::hex << t.tag << " not listed by exiv2";
        EXPECT_EQ(TypeName(t.type), it->second.type) << std::hex << t.tag;
        EXPECT_EQ(t.count, it->second.count) << std::hex << t.tag;
        // MakerNote (0x927C) and undefined blobs over 64 bytes still have their type and count
        // checked, but their values are not compared.
        if (t.tag != 0x927C && !(t.type == 7 && t.count > 64)) {
          EXPECT_EQ(Format(t, reader->GetByteOrder()), it->second.value) << kGroups[i] << " " << std::hex << t.tag;
        }
        ++compared;
      }
    }
    // Only an analysed file must have more than five tags compared.
    if (reader->IsAnalysed()) {
      EXPECT_GT(compared, 5u);
    }

    // Main pixel size as ImageMagick decodes it (the Exif size where no SOF0 exists).
    UInt32 w = 0, h = 0;
    reader->GetMainPixelSize(&w, &h);
    // "[0]" makes identify report only the first image, the main one.
    EXPECT_EQ(std::to_string(w) + " " + std::to_string(h), Shell("identify -format '%w %h' '" + path + "[0]'"));

    // A kept thumbnail is byte-identical to exiftool's and 160x120.
    UInt8* thumb = nullptr;
    UInt32 size = 0;
    // The thumbnail is compared only when ReadThumbnail returns EC_OK.
    if (reader->ReadThumbnail(&thumb, &size) == EC_OK) {
      std::string theirs = Shell("exiftool -b -ThumbnailImage '" + path + "'");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(thumb), size), theirs);
      EXPECT_EQ(Shell("exiftool -b -ThumbnailImage '" + path + "' | identify -format '%w %h' -"), "160 120");
    }

    // Dates and orientation as exiftool reports them.
    auto text = [](const MSL::T_LTM& t) {
      if (t.year == 0) return std::string();
      char buf[32];
      std::snprintf(buf, sizeof(buf), "%04u:%02u:%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
      return std::string(buf);
    };
    // -f prints "-" for a missing tag, -s3 prints bare values one per line in the order asked, and
    // -n gives the orientation as a number.
    std::istringstream rows(Shell("exiftool -f -s3 -n -IFD0:ModifyDate -ExifIFD:DateTimeOriginal -IFD0:Orientation '" +
                                  path + "'"));
    std::string modify, original, orientation;
    std::getline(rows, modify);
    std::getline(rows, original);
    std::getline(rows, orientation);
    auto orNone = [](const std::string& s) { return s == "-" ? std::string() : s; };
    MSL::T_LTM t;
    reader->GetExifDateTime(&t);
    EXPECT_EQ(text(t), orNone(modify));
    reader->GetExifDateTimeOrg(&t);
    EXPECT_EQ(text(t), orNone(original));
    MSL::PubExif::RotateDegree expected = MSL::PubExif::ROTATE_UNKNOWN;
    // Orientation codes 1, 3, 6 and 8 are cast straight to RotateDegree; any other code is
    // expected as ROTATE_UNKNOWN.
    if (orientation == "1" || orientation == "3" || orientation == "6" || orientation == "8") {
      expected = static_cast<MSL::PubExif::RotateDegree>(std::stoi(orientation));
    }
    EXPECT_EQ(reader->GetRotateInfo(0), expected);
  }
}

struct ExifToolEntry {
  uint32_t flags = 0, format = 0, type = 0, length = 0, start = 0, dep1 = 0, dep2 = 0;
};

std::vector<ExifToolEntry> ExifToolEntries(const std::string& path) {
  // "Name : value" rows of every MPF tag; each entry begins with its MPImageFlags.
  std::istringstream in(Shell("exiftool -a -s -n -MPF:all '" + path + "'"));
  std::vector<ExifToolEntry> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    // Each MPImageFlags row starts a new entry; rows before the first one have no entry to fill
    // and are skipped.
    if (name == "MPImageFlags") out.push_back(ExifToolEntry{});
    if (out.empty()) continue;
    ExifToolEntry& e = out.back();
    uint32_t v = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (name == "MPImageFlags") e.flags = v;
    if (name == "MPImageFormat") e.format = v;
    if (name == "MPImageType") e.type = v;
    if (name == "MPImageLength") e.length = v;
    if (name == "MPImageStart") e.start = v;
    if (name == "DependentImage1EntryNumber") e.dep1 = v;
    if (name == "DependentImage2EntryNumber") e.dep2 = v;
  }
  return out;
}

// MP image k as exiftool extracts it; exiftool names the first large thumbnail
// PreviewImage instead of MPImage<k>.
std::string ExtractMpImage(const std::string& path, UInt32 k) {
  std::string bytes = Shell("exiftool -b -MPImage" + std::to_string(k) + " '" + path + "'");
  if (bytes.empty()) bytes = Shell("exiftool -b -PreviewImage '" + path + "'");
  return bytes;
}

// Offset of the end of the first MPF APP2, found with our own scan.
UInt32 App2End(MSLD_MpfR& reader, const Bytes& data) {
  // GetAppMarker returns 0 when it finds the segment; off plus size is the first byte after it.
  UInt32 off = 0, size = 0;
  EXPECT_EQ(reader.GetAppMarker(data.data(), static_cast<UInt32>(data.size()), &MSLD_Base::appTwoSegStatTbl, true,
                                true, &off, &size),
            0);
  return off + size;
}

TEST(MpfOracle, EntriesScreenNailAndImagesAgreeWithExiftoolAndPillow) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool missing";
  for (const char* name : {"pillow.mpo", "cipa.mpo", "cipa_nodcf.mpo"}) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name);
    Bytes data = ReadFile(path);
    auto mpf = std::make_unique<MSLD_MpfR>();
    ASSERT_EQ(mpf->AnaMpfData(data.data(), static_cast<UInt32>(data.size()), true, 1), EC_OK);
    std::vector<ExifToolEntry> theirs = ExifToolEntries(path);
    UInt32 total = 0, images = 0, rep = 0;
    mpf->GetImageInfo(&total, &images, &rep, 0);
    // Our entry count must match the number of entries exiftool lists.
    ASSERT_EQ(total, theirs.size());
    std::string pillowArgs;
    for (UInt32 i = 1; i <= total; ++i) {
      MSL::MpEntryData e;
      ASSERT_TRUE(mpf->GetEntry(i, &e));
      const ExifToolEntry& x = theirs[i - 1];
      // The attribute packs the flags into bits 27 to 31, the format into bits 24 to 26 and the
      // type into the low 24 bits; for example, 0x20030000 gives flags 4, format 0 and type
      // 0x030000.
      EXPECT_EQ(e.attribute >> 27, x.flags) << i;
      EXPECT_EQ((e.attribute >> 24) & 7, x.format) << i;
      EXPECT_EQ(e.attribute & 0xFFFFFF, x.type) << i;
      EXPECT_EQ(e.size, x.length) << i;
      EXPECT_EQ(e.dependent1, x.dep1) << i;
      EXPECT_EQ(e.dependent2, x.dep2) << i;
      UInt32 off = 0, size = 0;
      // Entry 1, the primary image, starts at 0 and takes its size from the entry; the other
      // entries take their offset from GetImageOffset, which must match exiftool's MPImageStart.
      if (i == 1) {
        EXPECT_EQ(x.start, 0u);
        size = e.size;
      } else {
        mpf->GetImageOffset(i, &off, &size);
        EXPECT_EQ(off, x.start) << i;
      }
      // Collects offset and size pairs for the Pillow script, which decodes each byte range on its
      // own.
      pillowArgs += " " + std::to_string(off) + " " + std::to_string(size);
    }
    // Pillow decodes every image at the position we report.
    std::string out = Shell("/usr/bin/python3 -c \"import io,sys\nfrom PIL import Image\nd=open(sys.argv[1],'rb').read()\n"
                          "a=list(map(int,sys.argv[2:]))\nfor o,s in zip(a[::2],a[1::2]):\n"
                          " im=Image.open(io.BytesIO(d[o:o+s])); im.load(); print('decoded', im.size[0])\" '" +
                          path + "'" + pillowArgs + " 2>&1");
    size_t decoded = 0;
    // Counts how many "decoded" lines the script printed, one per image that loaded.
    for (size_t p = out.find("decoded"); p != std::string::npos; p = out.find("decoded", p + 1)) ++decoded;
    EXPECT_EQ(decoded, total) << out;
    // The screen-nail's bytes are the MP image exiftool extracts for that entry.
    if (mpf->GetScreenNailSize() != 0) {
      UInt32 entry = 0;
      // Finds the entry, from 2 onward, whose offset equals the screen-nail's offset.
      for (UInt32 i = 2; i <= total; ++i) {
        UInt32 off = 0, size = 0;
        mpf->GetImageOffset(i, &off, &size);
        if (off == mpf->GetScreenNailOffset()) entry = i;
      }
      ASSERT_NE(entry, 0u);
      std::string theirsBytes = ExtractMpImage(path, entry);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()) + mpf->GetScreenNailOffset(),
                            mpf->GetScreenNailSize()),
                theirsBytes);
    }

    // Insert 4098 bytes (a reserved APP3) behind the APP2 and shift: exiftool extracts
    // the same second image from the edited file.
    UInt32 at = App2End(*mpf, data);
    // The shift must come before data is copied into edited, so that the copy carries the shifted
    // offsets; the file at path on disk keeps the old ones.
    mpf->ShiftImageOffsetInAppTwo(4098);  // edits the parsed bytes in place
    Bytes edited = data;
    Bytes app3 = Segment(0xE3, Bytes(4094, 0));
    edited.insert(edited.begin() + at, app3.begin(), app3.end());
    std::string editedPath = TempPath(std::string("shifted_") + name);
    WriteFile(editedPath, edited);
    std::string before = ExtractMpImage(path, 2);
    EXPECT_GT(before.size(), 1000u);
    EXPECT_EQ(ExtractMpImage(editedPath, 2), before);
  }
}

// A primary image with our 90-byte APP2 and a real screen-nail behind it: both tools see
// two images.
TEST(MpfOracle, WrittenSegmentWithScreenNailOpensInExiftoolAndPillow) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool missing";
  Bytes primary = ReadFile(Fixture("dcf.jpg"));
  Bytes screenNail = ReadFile(TestDataPath("photo.jpg"));
  auto w = std::make_unique<MSLD_MpfRW>();
  MSL::PubStillCom::StillInfo still;
  // The screen-nail size is set before SetMpIndexData so that the index gets a second entry.
  still.primary.screenNail.size = static_cast<UInt32>(screenNail.size());
  w->InitRecMpfIfds();
  w->SetMpIndexData(&still, MSLD_MpfRW::MPTYPE_PRIMARY);
  w->SetMpIndexValid(true);
  // After InitRecMpfIfds, SetMpIndexData and SetMpIndexValid, the APP2 needs 90 bytes.
  ASSERT_EQ(w->GetAppTwoSize(), 90u);
  // The APP2 goes right behind the Exif APP1.
  auto exif = std::make_unique<MSLD_ExifR>();
  UInt32 app1 = 0, app1Size = 0;
  ASSERT_EQ(exif->GetAppMarker(primary.data(), static_cast<UInt32>(primary.size()), &MSLD_Base::appOneSegStatTbl, true,
                               false, &app1, &app1Size),
            0);
  UInt32 at = app1 + app1Size;
  // Builds the file as the primary up to the end of APP1, then 90 zero bytes for the APP2, then
  // the rest of the primary, then the screen-nail; primarySize is taken before the screen-nail is
  // appended.
  Bytes file(primary.begin(), primary.begin() + at);
  file.resize(at + 90);
  file.insert(file.end(), primary.begin() + at, primary.end());
  UInt32 primarySize = static_cast<UInt32>(file.size());
  file.insert(file.end(), screenNail.begin(), screenNail.end());
  // Both offsets are given relative to the reserved APP2 at file.data() + at, and only then does
  // MakeAppTwo fill those 90 bytes.
  w->SetMpIndexOffset(file.data() + at, 0, file.data(), primarySize);
  w->SetMpIndexOffset(file.data() + at, 1, file.data() + primarySize, static_cast<UInt32>(screenNail.size()));
  ASSERT_EQ(w->MakeAppTwo(file.data() + at, 0), EC_OK);
  std::string path = TempPath("written.mpo");
  WriteFile(path, file);
  EXPECT_EQ(ExtractMpImage(path, 2), std::string(screenNail.begin(), screenNail.end()));
  // Pillow must see an MPO with two frames, the second of which is the 320x214 screen-nail.
  EXPECT_EQ(Trim(Shell("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
                     "print(im.format, im.n_frames)\nim.seek(1); im.load(); print(im.size)\" '" + path + "'")),
            "MPO 2\n(320, 214)");
}

}  // namespace
