// Resized copies judged by outside tools: the copy's main image decodes (ImageMagick) to
// the pixels of the source's thumbnail or screen-nail, exiftool validates it no worse than
// its source and reads the source's tags and a one-entry MPF APP2 that Pillow accepts,
// and its head ends on a 512-byte boundary. Sources: a DCF JPEG, a DCF JPEG whose MPF
// APP2 names a large-thumbnail screen-nail, and Zrf raw files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "gtest/gtest.h"
#include "stillfile/mslf_sound.h"
#include "stillfile/mslf_still.h"
#include "stillfile/tests/exif_writer_util.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/tiff_builder.h"
#include "stillfile/tests/zrf_writer.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::UInt32;
namespace Pub = MSL::PubStillCom;
using RW = MSL::MSLF_WDStillRW;

std::string Output(const std::string& command) {
  std::string out;
  RunCommand(command, &out);
  return out;
}

std::string Pixels(const std::string& command) {
  return Output(command + " | convert - -depth 8 rgb:- 2>/dev/null | md5sum");
}

// One exiftool run: -validate's "errors warnings minor" counts, then the kept tags and
// the MPF image count and first length ("-" when absent).
std::vector<std::string> ExifFacts(const std::string& path) {
  std::istringstream in(Output("exiftool -q -f -n -s -s -s -validate -Make -Model -DateTimeOriginal -CreateDate "
                               "-ExifVersion -NumberOfImages -MPImageLength '" + path + "'"));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  lines.resize(8);
  return lines;
}

// SOI and the leading APP1 of a JPEG.
Bytes HeadApp1(const Bytes& jpeg) {
  size_t length = size_t{jpeg[4]} << 8 | jpeg[5];
  return Bytes(jpeg.begin(), jpeg.begin() + 4 + static_cast<long>(length));
}

// A DCF JPEG larger than 32 KiB: dcf.jpg's Exif head before a real photograph's tables
// and scan.
Bytes BigDcfJpeg() {
  return Concat({HeadApp1(ReadFile(TestDataPath("exif/dcf.jpg"))),
                 JpegBody(ReadFile(TestDataPath("exif/cam_board.jpg")))});
}

// The same with a screen-nail behind it, named by an MPF APP2 behind the APP1: entry 1
// the primary image (dependent parent of 2), entry 2 a large thumbnail.
Bytes BigDcfJpegWithScreenNail(const Bytes& screenNail) {
  Bytes app1 = HeadApp1(ReadFile(TestDataPath("exif/dcf.jpg")));
  Bytes body = JpegBody(ReadFile(TestDataPath("exif/cam_board.jpg")));
  TiffBuilder b(false);
  auto entries = [&](uint32_t firstSize, uint32_t scnOffset) {
    return Concat({b.U32(0xA0030000u), b.U32(firstSize), b.U32(0), b.U16(2), b.U16(0), b.U32(0x40010002u),
                   b.U32(static_cast<uint32_t>(screenNail.size())), b.U32(scnOffset), b.U16(0), b.U16(0)});
  };
  b.AddIfd({b.Undefined(0xB000, Text("0100")), b.Long(0xB001, 2), b.Undefined(0xB002, entries(0, 0))});
  Bytes app2 = Segment(0xE2, Concat({Text("MPF\0"), b.Tiff()}));
  const uint32_t firstSize = static_cast<uint32_t>(app1.size() + app2.size() + body.size());
  const uint32_t tiffAt = static_cast<uint32_t>(app1.size() + 8);
  TiffBuilder c(false);
  c.AddIfd({c.Undefined(0xB000, Text("0100")), c.Long(0xB001, 2),
            c.Undefined(0xB002, entries(firstSize, firstSize - tiffAt))});
  app2 = Segment(0xE2, Concat({Text("MPF\0"), c.Tiff()}));
  return Concat({app1, app2, body, screenNail});
}

struct Copy {
  MSL::ErrCd ec = 0;
  Bytes bytes;
  std::string path;
};

// `chunkSize`: the work buffer handed to CreateResizedFile, which also bounds the
// screen-nail's read.
Copy Resize(const std::string& sourcePath, RW::CreateResizedFileTargetSize target, const std::string& name,
            size_t chunkSize = 0x10000) {
  Copy c;
  c.path = TempPath(name);
  ::unlink(c.path.c_str());
  MSL::MSLA_Fs::GenFile source(sourcePath.c_str()), destination(c.path.c_str());
  Bytes work(0x40000), chunk(chunkSize);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  Pub::BufferArea chunkArea{chunk.data(), static_cast<UInt32>(chunk.size())};
  RW rw;
  rw.SetConfig(&source, area);
  c.ec = rw.CreateResizedFile(target, &destination, nullptr, nullptr, chunkArea);
  if (::access(c.path.c_str(), F_OK) == 0) c.bytes = ReadFile(c.path);
  return c;
}

void ExpectGoodCopy(const Copy& c, const std::string& source, const std::string& extractTarget, size_t mainBytes) {
  ASSERT_EQ(c.ec, EC_OK);
  ASSERT_GT(c.bytes.size(), mainBytes);
  // The head is everything before the main image's bytes, which end the file.
  EXPECT_EQ((c.bytes.size() - mainBytes) % 512, 0u);
  EXPECT_EQ(Pixels("cat '" + c.path + "'"), Pixels(extractTarget));
  const std::vector<std::string> copy = ExifFacts(c.path), original = ExifFacts(source);
  int copyCounts[3] = {}, sourceCounts[3] = {};
  std::sscanf(copy[0].c_str(), "%d %d %d", &copyCounts[0], &copyCounts[1], &copyCounts[2]);
  std::sscanf(original[0].c_str(), "%d %d %d", &sourceCounts[0], &sourceCounts[1], &sourceCounts[2]);
  EXPECT_LE(copyCounts[0], sourceCounts[0]) << Output("exiftool -validate -warning -a '" + c.path + "'");
  EXPECT_LE(copyCounts[1], sourceCounts[1]) << Output("exiftool -validate -warning -a '" + c.path + "'");
  for (size_t i = 1; i <= 5; ++i) EXPECT_EQ(copy[i], original[i]) << "tag " << i;
  EXPECT_EQ(copy[6], "1");
  EXPECT_EQ(copy[7], std::to_string(c.bytes.size()));
  // Pillow decodes it as a JPEG whose MPF names one image.
  EXPECT_EQ(Output("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                "print(im.format, im._getmp()[0xB001])\" '" + c.path + "' 2>&1"),
            "JPEG 1\n");
}

TEST(StillResizeOracle, ThumbnailAndScreenNailCopiesOfJpegs) {
  const std::string plain = TempPath("DSC_0101.JPG");
  WriteFile(plain, BigDcfJpeg());
  {
    Copy c = Resize(plain, RW::TARGET_THUMBNAIL, "THM_0101.JPG");
    std::string thumb = Output("exiftool -b -ThumbnailImage '" + plain + "' | wc -c");
    ExpectGoodCopy(c, plain, "exiftool -b -ThumbnailImage '" + plain + "'", std::stoul(thumb) - 2);
  }
  // Without a screen-nail the screen-nail target gives 7 and no file.
  Copy none = Resize(plain, RW::TARGET_SCREEN_NAIL, "SCN_0101.JPG");
  EXPECT_EQ(none.ec, MSL::EC_FORMAT);
  EXPECT_TRUE(none.bytes.empty());

  Bytes screenNail = ReadFile(TestDataPath("photo.jpg"));
  const std::string withScn = TempPath("DSC_0102.JPG");
  WriteFile(withScn, BigDcfJpegWithScreenNail(screenNail));
  ASSERT_EQ(Output("exiftool -s -s -s -n -MPImageLength '" + withScn + "' | tail -1"),
            std::to_string(screenNail.size()) + "\n");
  Copy scn = Resize(withScn, RW::TARGET_SCREEN_NAIL, "SCN_0102.JPG");
  // The screen-nail's main data: its bytes from its first table on.
  MSL::MSLD_Base base;
  UInt32 tables = 0;
  ASSERT_EQ(base.FindMainData(screenNail.data(), 0, static_cast<UInt32>(screenNail.size()), &tables), EC_OK);
  ExpectGoodCopy(scn, withScn, "cat '" + TestDataPath("photo.jpg") + "'", screenNail.size() - tables);
  Copy thumb = Resize(withScn, RW::TARGET_THUMBNAIL, "THM_0102.JPG");
  EXPECT_EQ(thumb.ec, EC_OK);
}

// The screen-nail is located in its first 0x11000 bytes. COM segments behind its SOI
// push the tables out so that its SOF0 header (marker, Lf, P, Y, X, Nf) ends exactly at
// that bound: the copy's main image is the screen-nail's. One byte more and the
// screen-nail is not found: 7 and no file. The work buffer (0x20000) is not the limit.
TEST(StillResizeOracle, ScreenNailIsLocatedWithinItsFirst0x11000Bytes) {
  const Bytes photo = ReadFile(TestDataPath("photo.jpg"));
  const Bytes body = JpegBody(photo);
  const Bytes sof0{0xFF, 0xC0};
  const size_t headerEnd = static_cast<size_t>(std::search(body.begin(), body.end(), sof0.begin(), sof0.end()) -
                                               body.begin()) + 10;
  ASSERT_LT(headerEnd, body.size());
  for (size_t end : {size_t{0x11000}, size_t{0x11001}}) {
    SCOPED_TRACE(end);
    // SOI, then COM segments of `padding` bytes in all, then the tables and the scan.
    size_t padding = end - 2 - headerEnd;
    Bytes screenNail{0xFF, 0xD8};
    while (padding != 0) {
      const size_t segment = padding > 0x10001 ? 0x10001 : padding;
      const Bytes com = Segment(0xFE, Bytes(segment - 4, 'c'));
      screenNail.insert(screenNail.end(), com.begin(), com.end());
      padding -= segment;
    }
    const size_t tables = screenNail.size();
    screenNail.insert(screenNail.end(), body.begin(), body.end());
    ASSERT_GT(screenNail.size(), end);
    const std::string path = TempPath("DSC_0103.JPG");
    WriteFile(path, BigDcfJpegWithScreenNail(screenNail));
    Copy scn;
    const std::string lines =
        ErrorLines([&] { scn = Resize(path, RW::TARGET_SCREEN_NAIL, "SCN_0103.JPG", 0x20000); });
    if (end == 0x11000) {
      EXPECT_EQ(lines.find("Err"), std::string::npos) << lines;
      ExpectGoodCopy(scn, path, "cat '" + TestDataPath("photo.jpg") + "'", screenNail.size() - tables);
      ASSERT_GT(scn.bytes.size(), body.size());
      EXPECT_TRUE(std::equal(body.begin(), body.end(), scn.bytes.end() - static_cast<long>(body.size())));
    } else {
      EXPECT_EQ(scn.ec, MSL::EC_FORMAT);
      EXPECT_TRUE(scn.bytes.empty());
      // The frame header is cut: the screen-nail is dropped, then the copy refused for lack of one.
      const size_t parse = lines.find("Err ParseJpegImage ec = [0x00000007]\r\n");
      ASSERT_NE(parse, std::string::npos) << lines;
      EXPECT_NE(lines.find("Err Scn not existing, ec = [0x00000007]\r\n", parse), std::string::npos) << lines;
    }
  }
}

TEST(StillResizeOracle, CopiesOfZrfFiles) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    ZrfOptions o;
    o.bigEndian = big;
    ZrfFile z = BuildZrf(o);
    const std::string path = TempPath(big ? "KOVA0101.ZRF" : "KOVA0102.ZRF");
    WriteFile(path, z.bytes);
    Copy thumb = Resize(path, RW::TARGET_THUMBNAIL, "THM_Z.JPG");
    ExpectGoodCopy(thumb, path, "exiftool -b -ThumbnailImage '" + path + "'", z.thumbnail.size() - 2);
    MSL::MSLD_Base base;
    UInt32 tables = 0;
    ASSERT_EQ(base.FindMainData(z.screenNail.data(), 0, static_cast<UInt32>(z.screenNail.size()), &tables), EC_OK);
    Copy scn = Resize(path, RW::TARGET_SCREEN_NAIL, "SCN_Z.JPG");
    ExpectGoodCopy(scn, path, "exiftool -b -OtherImage '" + path + "'", z.screenNail.size() - tables);
  }
}

// A screen-nail copy of a sound photo carries the free area at its head's end, ready for
// the sound to be carried over; a thumbnail copy does not.
TEST(StillResizeOracle, ScreenNailCopyOfASoundPhotoKeepsTheFreeArea) {
  Bytes screenNail = ReadFile(TestDataPath("photo.jpg"));
  const std::string path = TempPath("DSC_0301.JPG");
  WriteFile(path, BigDcfJpegWithScreenNail(screenNail));
  {
    MSL::MSLA_Fs::GenFile file(path.c_str());
    Bytes work(0x20000), copy(0x10000);
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    Pub::BufferArea copyArea{copy.data(), static_cast<UInt32>(copy.size())};
    RW rw;
    rw.SetConfig(&file, area);
    ASSERT_EQ(rw.InsertReservedAppThreeMarker(copyArea), EC_OK);
  }
  {
    MSL::MSLA_Fs::GenFile file(path.c_str());
    Bytes work(0x20000);
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    MSL::MSLF_WDSoundRW sound;
    sound.SetConfig(&file, area);
    Bytes recording = ReadFile(TestDataPath("sound.m4a"));
    Pub::SPTagSrcInfo info;
    info.individualNum = 1;
    info.pair[0] = {true, 250};
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    meta.spType = 0x4D503441;
    MSL::MSLA_Fs::MemFile src("MP4", recording.data(), recording.size());
    ASSERT_EQ(sound.AddSoundDataToStillFile(meta, &src), EC_OK);
  }
  Bytes area(4098);
  MSL::MSLD_XqrRW::MakeAppThreeForRsv(area.data(), 0);
  MSL::MSLD_Base base;
  UInt32 tables = 0;
  ASSERT_EQ(base.FindMainData(screenNail.data(), 0, static_cast<UInt32>(screenNail.size()), &tables), EC_OK);
  Copy scn = Resize(path, RW::TARGET_SCREEN_NAIL, "SCN_0301.JPG");
  ExpectGoodCopy(scn, path, "cat '" + TestDataPath("photo.jpg") + "'", screenNail.size() - tables);
  const size_t head = scn.bytes.size() - (screenNail.size() - tables);
  ASSERT_GE(head, area.size());
  EXPECT_EQ(Bytes(scn.bytes.begin() + static_cast<long>(head - area.size()), scn.bytes.begin() + static_cast<long>(head)),
            area);
  Copy thumb = Resize(path, RW::TARGET_THUMBNAIL, "THM_0301.JPG");
  ASSERT_EQ(thumb.ec, EC_OK);
  EXPECT_EQ(Output("exiv2 -pS '" + thumb.path + "' 2>/dev/null | grep -c APP3"), "0\n");
}

TEST(StillResizeOracle, RefusalsLeaveNoFile) {
  struct Case {
    const char* fixture;
    const char* name;
    MSL::ErrCd expected;
  } cases[] = {
      {"exif/dcf_nothumb.jpg", "DSC_0201.JPG", MSL::EC_FORMAT},  // no thumbnail: not DCF
      {"exif/cipa.mpo", "DSC_0202.MPO", MSL::EC_UNSUPPORTED},
      {"exif/dcf.jpg", "DSC_0203.JPG", MSL::EC_FORMAT},  // its image ends within 32 KiB
  };
  for (const Case& c : cases) {
    const std::string path = TempPath(c.name);
    WriteFile(path, ReadFile(TestDataPath(c.fixture)));
    Copy copy = Resize(path, RW::TARGET_THUMBNAIL, std::string("OUT_") + c.name);
    EXPECT_EQ(copy.ec, c.expected) << c.fixture;
    EXPECT_TRUE(copy.bytes.empty()) << c.fixture;
  }
}

}  // namespace
