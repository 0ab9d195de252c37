// Synthetic Zrf raw files judged by outside readers: tiffdump lists the TIFF structure
// (0th and 1st IFDs, and the RawMain and DevInfo IFDs at their offsets) and exiftool the
// Exif, thumbnail and screen-nail; the raw reader and the still queries must find the
// same values. ImageMagick reads the thumbnail and screen-nail sizes.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "gtest/gtest.h"
#include "stillfile/mslf_still.h"
#include "stillfile/msld_zrf.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/zrf_writer.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::UInt32;
namespace Pub = MSL::PubStillCom;

// tiffdump's rows of the directory at `offset` (0: the first): tag -> first value.
std::map<unsigned, unsigned long> TiffDump(const std::string& path, UInt32 offset) {
  std::string out;
  std::string command = "tiffdump " + (offset != 0 ? "-o " + std::to_string(offset) + " " : std::string()) + "'" +
                        path + "'";
  EXPECT_EQ(RunCommand(command, &out), 0) << command;
  std::map<unsigned, unsigned long> rows;
  std::istringstream lines(out);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (line.rfind("Directory ", 0) == 0) {
      if (!first) break;  // only the first directory listed
      first = false;
      continue;
    }
    // "Name (273) LONG (4) 1<19832>" or "29184 (0x7200) LONG (4) 1<256>"
    unsigned tag = 0;
    size_t open = line.find(" (");
    if (open == std::string::npos) continue;
    const std::string tagText = line.substr(open + 2);
    if (std::sscanf(tagText.c_str(), "0x%x)", &tag) != 1 && std::sscanf(tagText.c_str(), "%u)", &tag) != 1) continue;
    size_t lt = line.find('<');
    if (lt == std::string::npos) continue;
    const std::string value = line.substr(lt + 1);
    unsigned long v = 0;
    if (std::sscanf(value.c_str(), "0x%lx", &v) != 1) std::sscanf(value.c_str(), "%lu", &v);
    rows[tag] = v;
  }
  return rows;
}

std::map<std::string, std::string> ExifTool(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunCommand("exiftool -a -n -s -s -s -f -G0 -p '$IFD0:Orientation|$ExifImageWidth|$ExifImageHeight|"
                       "$OtherImageStart|$OtherImageLength|$ThumbnailOffset|$ThumbnailLength' '" + path + "'",
                       &out),
            0);
  std::map<std::string, std::string> m;
  const char* names[] = {"Orientation", "Width", "Height", "ScnStart", "ScnLength", "ThumbOffset", "ThumbLength"};
  std::istringstream fields(out.substr(0, out.find('\n')));
  std::string field;
  for (const char* name : names) {
    std::getline(fields, field, '|');
    m[name] = field;
  }
  return m;
}

std::string Identify(const std::string& command) {
  std::string out;
  RunCommand(command + " | identify -format '%wx%h' - 2>/dev/null", &out);
  return out;
}

TEST(ZrfOracle, ReaderAndQueriesAgreeWithTiffdumpExiftoolAndImageMagick) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    ZrfOptions o;
    o.bigEndian = big;
    o.orientation = 8;
    ZrfFile z = BuildZrf(o);
    const std::string path = TempPath(big ? "KOVA0011.ZRF" : "KOVA0012.ZRF");
    ::chmod(path.c_str(), 0644);
    WriteFile(path, z.bytes);

    MSL::MSLD_ZrfR reader;
    Bytes data = z.bytes;
    MSL::UInt8 dcf = 9;
    ASSERT_EQ(reader.AnaRawData(data.data(), static_cast<UInt32>(data.size()), false, &dcf, false), EC_OK);
    EXPECT_EQ(dcf, 0);

    auto ifd0 = TiffDump(path, 0);
    UInt32 offset = 0, size = 0;
    reader.GetMainDataInfo(&offset, &size);
    ASSERT_NE(ifd0.count(330), 0u);
    auto rawMain = TiffDump(path, static_cast<UInt32>(ifd0[330]));
    EXPECT_EQ(offset, rawMain[273]);
    EXPECT_EQ(size, rawMain[279]);
    EXPECT_EQ(reader.GetScreenNailOffset(), ifd0[513]);
    EXPECT_EQ(reader.GetScreenNailSize(), ifd0[514]);
    EXPECT_EQ(reader.GetRotateInfo(0), ifd0[274]);
    // The DevInfo IFD as tiffdump reads it where the 0xC634 bytes point (its first entry
    // is 0x7200, 10 bytes before that entry's value field).
    const auto& dev = reader.GetDevInfoIfd();
    ASSERT_NE(dev.tags[0].count, 0u);
    auto devInfo = TiffDump(path, static_cast<UInt32>(dev.tags[0].value.ptr - 10 - data.data()));
    EXPECT_EQ(devInfo[0x7200], MSL::MSLD_Base::GetUInt32(big, dev.tags[0].value.ptr));
    EXPECT_EQ(devInfo[0x7241], MSL::MSLD_Base::GetUInt32(big, dev.tags[6].value.ptr));
    EXPECT_EQ(devInfo[0x7241], 3000u);

    // The still queries, from the file.
    MSL::MSLA_Fs::GenFile file(path.c_str());
    Bytes work(0x40000);
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    MSL::MSLF_WDStillR still;
    still.SetConfig(&file, area);
    auto tool = ExifTool(path);
    UInt32 w = 0, h = 0;
    ASSERT_EQ(still.GetPixelSize(0, &w, &h, false), EC_OK);
    EXPECT_EQ(std::to_string(w), tool["Width"]);
    EXPECT_EQ(std::to_string(h), tool["Height"]);
    ASSERT_EQ(still.GetImageDataSize(2, &size), EC_OK);
    EXPECT_EQ(std::to_string(size), tool["ScnLength"]);
    ASSERT_EQ(still.GetImageDataSize(1, &size), EC_OK);
    EXPECT_EQ(std::to_string(size), tool["ThumbLength"]);
    MSL::PubExif::RotateDegree degree = 0;
    ASSERT_EQ(still.GetRotateInfo(0, &degree), EC_OK);
    EXPECT_EQ(std::to_string(degree), tool["Orientation"]);

    // The thumbnail bytes are exiftool's; its and the screen-nail's pixel sizes ImageMagick's.
    Bytes thumb(size);
    Pub::BufferArea out{thumb.data(), size};
    ASSERT_EQ(still.ReadThumbnail(&out), EC_OK);
    std::string extracted;
    RunCommand("exiftool -b -ThumbnailImage '" + path + "' | md5sum", &extracted);
    const std::string ours = TempPath("thumb.jpg");
    WriteFile(ours, thumb);
    std::string mine;
    RunCommand("md5sum < '" + ours + "'", &mine);
    EXPECT_EQ(mine, extracted);
    ASSERT_EQ(still.GetPixelSize(1, &w, &h, false), EC_OK);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), Identify("exiftool -b -ThumbnailImage '" + path + "'"));
    ASSERT_EQ(still.GetPixelSize(2, &w, &h, false), EC_OK);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), Identify("exiftool -b -OtherImage '" + path + "'"));
  }
}

// Each angle on each orientation: exiftool reads the orientation of the table back, and
// only the orientation value's bytes differ.
TEST(ZrfOracle, RotationOfARawHeadReadsBackWithExiftool) {
  struct Case {
    uint16_t from;
    UInt32 angle;
    int expected;
  } cases[] = {{1, 0, 6}, {6, 5, 3}, {3, 4, 1}, {8, 1, 6}, {1, 2, 8}, {6, 3, 1}};
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.from) + " turned " + std::to_string(c.angle) + (big ? " MM" : " II"));
      ZrfOptions o;
      o.bigEndian = big;
      o.orientation = c.from;
      ZrfFile z = BuildZrf(o);
      const std::string path = TempPath("KOVA0013.ZRF");
      ::chmod(path.c_str(), 0644);
      WriteFile(path, z.bytes);
      {
        MSL::MSLA_Fs::GenFile file(path.c_str());
        Bytes work(0x40000);
        Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
        MSL::MSLF_WDStillRW rw;
        rw.SetConfig(&file, area);
        ASSERT_EQ(rw.ChangeRotationAngle(c.angle), EC_OK);
      }
      EXPECT_EQ(ExifTool(path)["Orientation"], std::to_string(c.expected));
      // cmp -l lists 1-based offsets: only the 0th IFD's orientation value (entry 4, its
      // value field at 8 + 2 + 4 * 12 + 8) may differ.
      const std::string original = TempPath("KOVA0013.orig");
      WriteFile(original, z.bytes);
      std::string listing;
      RunCommand("cmp -l '" + original + "' '" + path + "'", &listing);
      std::istringstream rows(listing);
      long at = 0;
      int changed = 0;
      while (rows >> at) {
        std::string a, b;
        rows >> a >> b;
        EXPECT_TRUE(at == 67 || at == 68) << at;
        ++changed;
      }
      EXPECT_EQ(changed > 0, c.expected != c.from);
      EXPECT_EQ(TiffDump(path, 0)[274], static_cast<unsigned long>(c.expected));
    }
  }
}

}  // namespace
