// Outside tools judge what the sound operations write: ImageMagick decodes the photo to
// the same pixels after every edit, exiftool reads the same Exif tags, exiv2 shows the
// APP3 segment behind the leading APP segments, and ffprobe accepts the extracted
// recording, which is byte-identical to the source.
#include <cstring>

#include "gtest/gtest.h"
#include "stillfile/mslf_sound.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::MSLF_WDSoundRW;
using MSL::UInt32;
using MSL::MSLA_Fs::GenFile;
using MSL::MSLA_Fs::MemFile;
namespace Pub = MSL::PubStillCom;

// Asks the shell with command -v whether the tool is on PATH; only the exit status matters, since
// all output is discarded.
bool HaveTool(const std::string& tool) { return RunCommand("command -v " + tool + " >/dev/null 2>&1") == 0; }

// Decodes the image to raw 8-bit RGB and hashes that stream, so two files compare equal when they
// decode to the same pixels even if their bytes differ; the result is md5sum's output line.
std::string Pixels(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunCommand("convert '" + path + "' -depth 8 rgb:- 2>/dev/null | md5sum", &out), 0);
  return out;
}

// Limits exiftool to the EXIF and JFIF groups, with short names, group labels and numeric values,
// so file-level facts such as size, which every edit changes, stay out of the comparison.
std::string ExifTags(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunCommand("exiftool -s -G1 -n -EXIF:all -JFIF:all '" + path + "'", &out), 0);
  return out;
}

// The "address | marker | length" rows of exiv2's structure listing.
std::string Structure(const std::string& path) {
  std::string out;
  // The exit status is not checked here; an empty listing makes the APP3 assertion below fail and
  // print what exiv2 gave.
  RunCommand("exiv2 -pS '" + path + "' 2>/dev/null", &out);
  return out;
}

// Members are built in declaration order, so the file and work buffer exist before SetConfig hands
// them to rw, and rw is destroyed before either of them.
struct Editor {
  explicit Editor(const std::string& path) : file(path.c_str()), work(0x20000) {
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    rw.SetConfig(&file, area);
  }
  GenFile file;
  Bytes work;
  MSLF_WDSoundRW rw;
};

class OracleRoad : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(OracleRoad, EditsLeaveThePhotoAndItsExifUntouched) {
  // All four tools are needed; one missing tool skips the whole test rather than part of it.
  for (const char* tool : {"convert", "exiftool", "exiv2", "ffprobe"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing (.ci/install installs it)";
  }
  const std::string photo = GetParam().first;
  const std::string soundName = GetParam().second;
  Bytes original = ReadFile(TestDataPath(photo));
  Bytes sound = ReadFile(TestDataPath(soundName));
  std::string first = TempPath("ORC_0001.JPG");
  std::string second = TempPath("ORC_0002.JPG");
  WriteFile(first, WithFreeArea(original));
  WriteFile(second, WithFreeArea(original));
  // Reference values come from the untouched fixture, so the first check also proves that adding
  // the free area changes neither pixels nor tags.
  const std::string pixels = Pixels(TestDataPath(photo));
  const std::string exif = ExifTags(TestDataPath(photo));
  ASSERT_FALSE(exif.empty());
  // Requiring a Make tag keeps the Exif comparison from passing on a fixture that carries almost
  // no Exif.
  EXPECT_NE(exif.find("Make"), std::string::npos);

  auto checkPhoto = [&](const std::string& path, const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Pixels(path), pixels);
    EXPECT_EQ(ExifTags(path), exif);
  };
  checkPhoto(first, "free area");

  Editor a(first);
  Pub::SPTagSrcInfo info;
  info.individualNum = 1;
  info.pair[0] = {true, 250};
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&info, sizeof(info)};
  meta.spType = 1;
  MemFile src("MP4", sound.data(), sound.size());
  ASSERT_EQ(a.rw.AddSoundDataToStillFile(meta, &src), MSL::EC_OK);
  checkPhoto(first, "after add");

  // exiv2 lists the APP3 (length 4096) right behind the leading APP0/APP1 segments.
  std::string structure = Structure(first);
  size_t app3 = structure.find("APP3");
  ASSERT_NE(app3, std::string::npos) << structure;
  size_t lineEnd = structure.find('\n', app3);
  // Cuts out the whole row holding APP3: the prefix ends at that row's newline, then everything up
  // to the previous newline is dropped; if APP3 is on the first row, rfind gives npos and npos + 1
  // wraps to 0, keeping the prefix whole.
  std::string app3Line = structure.substr(0, lineEnd);
  app3Line = app3Line.substr(app3Line.rfind('\n') + 1);
  EXPECT_NE(app3Line.find("4096"), std::string::npos) << app3Line;
  EXPECT_NE(app3Line.find("XQR"), std::string::npos) << app3Line;
  size_t dqt = structure.find("DQT");
  EXPECT_LT(app3, dqt);
  // Every APP segment before the APP3 (none after it).
  size_t afterApp3App = structure.find("APP", lineEnd);
  // An APP row past DQT is tolerated; only one between the APP3 and DQT fails.
  EXPECT_TRUE(afterApp3App == std::string::npos || afterApp3App > dqt) << structure;

  // The extracted file keeps the fixture's name and so its extension.
  std::string extracted = TempPath("extracted_" + soundName);
  GenFile out(extracted.c_str());
  ASSERT_EQ(a.rw.ExtractSoundFile(1, &out), MSL::EC_OK);
  EXPECT_EQ(ReadFile(extracted), sound);
  std::string probe;
  // A zero exit and a non-empty format name mean ffprobe recognised the container.
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + extracted + "'", &probe), 0);
  EXPECT_FALSE(probe.empty());

  GenFile dst(second.c_str());
  // second already has a free area, so the copy can land there; its photo is then checked like the
  // edited one.
  ASSERT_EQ(a.rw.SucceedSoundDataToAnotherFile(&dst), MSL::EC_OK);
  checkPhoto(second, "after copy");
  ASSERT_EQ(a.rw.DeleteSoundData(), MSL::EC_OK);
  checkPhoto(first, "after delete");
  // After the delete the APP3 segment still shows in the structure.
  EXPECT_NE(Structure(first).find("APP3"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stills, OracleRoad,
                         ::testing::Values(std::make_pair("photo.jpg", "sound.wav"),
                                           std::make_pair("grey.jpg", "sound.m4a")));

}  // namespace
