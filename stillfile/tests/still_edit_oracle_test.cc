// Outside tools judge the in-place still edits: after the reserved APP3 insertion exiv2
// lists a 4098-byte APP3 right behind the leading APP segments, ImageMagick decodes the
// same pixels, exiftool reads the first MP image 4098 bytes larger and every later one
// 4098 bytes further on, byte for byte the same; after a rotation change exiftool reads
// the orientation of the table and only orientation bytes differ.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "gtest/gtest.h"
#include "stillfile/mslf_still.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::UInt32;
using MSL::MSLA_Fs::GenFile;
namespace Pub = MSL::PubStillCom;

std::string Pixels(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunCommand("convert '" + path + "[0]' -depth 8 rgb:- 2>/dev/null | md5sum", &out), 0);
  return out;
}

// exiftool's MP images: number -> {start, length}.
std::map<int, std::pair<long, long>> MpImages(const std::string& path) {
  std::string out;
  RunCommand("exiftool -a -n -s -G1 -MPF:MPImageStart -MPF:MPImageLength '" + path + "'", &out);
  std::map<int, std::pair<long, long>> images;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int n = 0;
    char tag[32] = {};
    long value = 0;
    if (std::sscanf(line.c_str(), "[MPImage%d] %31s : %ld", &n, tag, &value) != 3) continue;
    if (std::string(tag) == "MPImageStart") images[n].first = value;
    if (std::string(tag) == "MPImageLength") images[n].second = value;
  }
  return images;
}

// exiv2's structure rows: address -> "marker length".
std::map<long, std::string> Segments(const std::string& path) {
  std::string out;
  RunCommand("exiv2 -pS '" + path + "' 2>/dev/null", &out);
  std::map<long, std::string> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    long address = 0, length = 0;
    char marker[16] = {}, name[16] = {};
    int got = std::sscanf(line.c_str(), " %ld | %15s %15s | %ld", &address, marker, name, &length);
    if (got >= 3) rows[address] = std::string(name) + " " + std::to_string(got == 4 ? length : 0);
  }
  return rows;
}

struct Engine {
  explicit Engine(const std::string& path) : file(path.c_str()), work(0x20000), copy(0x100000) {
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    rw.SetConfig(&file, area);
  }
  MSL::ErrCd Insert() {
    Pub::BufferArea area{copy.data(), static_cast<UInt32>(copy.size())};
    return rw.InsertReservedAppThreeMarker(area);
  }
  GenFile file;
  Bytes work, copy;
  MSL::MSLF_WDStillRW rw;
};

TEST(StillEditOracle, InsertionIntoRealJpegsAndMpos) {
  struct Case {
    const char* fixture;
    const char* name;  // the extension decides the file kind
  } cases[] = {
      {"photo.jpg", "DSC_0001.JPG"},          {"grey.jpg", "DSC_0002.JPG"},
      {"exif/dcf_mm.jpg", "DSC_0003.JPG"},    {"exif/dcf_app0.jpg", "DSC_0004.JPG"},
      {"exif/cam_board.jpg", "DSC_0005.JPG"}, {"exif/dcf_progressive.jpg", "DSC_0006.JPG"},
      {"exif/pillow.mpo", "DSC_0007.MPO"},    {"exif/cipa.mpo", "DSC_0008.MPO"},
      {"exif/cipa_nodcf.mpo", "DSC_0009.MPO"}, {"exif/cipa_nodcf.mpo", "DSC_0010.JPG"},
  };
  for (const Case& c : cases) {
    const std::string source = TestDataPath(c.fixture);
    const std::string path = TempPath(c.name);
    ::chmod(path.c_str(), 0644);
    Bytes before = ReadFile(source);
    WriteFile(path, before);
    auto segmentsBefore = Segments(path);
    auto imagesBefore = MpImages(path);
    {
      Engine e(path);
      ASSERT_EQ(e.Insert(), MSL::EC_OK) << c.fixture;
    }
    Bytes after = ReadFile(path);
    ASSERT_EQ(after.size(), before.size() + 4098) << c.fixture;
    EXPECT_EQ(Pixels(path), Pixels(source)) << c.fixture;

    // The APP3 follows the last APP0..APP3 segment ahead of the tables (other segments
    // between them, such as APP13, stay in front); everything behind it moved by 4098.
    auto segmentsAfter = Segments(path);
    long position = 2;
    for (const auto& [address, row] : segmentsBefore) {
      if (row.rfind("APP0 ", 0) == 0 || row.rfind("APP1 ", 0) == 0 || row.rfind("APP2 ", 0) == 0 ||
          row.rfind("APP3 ", 0) == 0) {
        position = address + 2 + std::stol(row.substr(5));
      }
    }
    EXPECT_EQ(segmentsAfter[position], "APP3 4096") << c.fixture;
    for (const auto& [address, row] : segmentsBefore) {
      long moved = address >= position ? address + 4098 : address;
      EXPECT_EQ(segmentsAfter[moved], row) << c.fixture << " at " << address;
    }

    auto imagesAfter = MpImages(path);
    if (std::string(c.fixture).find(".mpo") != std::string::npos) {
      EXPECT_GE(imagesBefore.size(), 2u) << c.fixture;
    }
    ASSERT_EQ(imagesAfter.size(), imagesBefore.size()) << c.fixture;
    for (const auto& [n, image] : imagesBefore) {
      const auto& now = imagesAfter[n];
      if (n == 1) {
        EXPECT_EQ(now.second, image.second + 4098) << c.fixture;
        EXPECT_EQ(now.first, 0) << c.fixture;
        continue;
      }
      EXPECT_EQ(now.first, image.first + 4098) << c.fixture << " image " << n;
      EXPECT_EQ(now.second, image.second) << c.fixture << " image " << n;
      ASSERT_LE(static_cast<size_t>(now.first + now.second), after.size());
      EXPECT_TRUE(Bytes(before.begin() + image.first, before.begin() + image.first + image.second) ==
                  Bytes(after.begin() + now.first, after.begin() + now.first + now.second))
          << c.fixture << " image " << n;
    }
    // A second insertion changes nothing.
    {
      Engine e(path);
      EXPECT_EQ(e.Insert(), MSL::EC_OK) << c.fixture;
    }
    EXPECT_EQ(ReadFile(path), after) << c.fixture;
  }
}

// The orientation after a quarter turn clockwise, from the Exif meaning of the values
// 1 (upright), 6 (turned right), 3 (upside down), 8 (turned left).
int Clockwise(int o) { return o == 1 ? 6 : o == 6 ? 3 : o == 3 ? 8 : 1; }

TEST(StillEditOracle, RotationChangeReadsBackPerTheTurnAndTouchesOnlyOrientationBytes) {
  // 0 and 5 a quarter turn clockwise, 1 and 4 a half turn, 2 and 3 a quarter counter-clockwise.
  const int quarters[6] = {1, 2, 3, 3, 2, 1};
  int index = 0;
  std::vector<std::string> paths;
  std::vector<int> expected;
  std::vector<Bytes> before;
  for (const char* fixture : {"exif/dcf.jpg", "exif/dcf_mm.jpg"}) {
    for (int orientation : {1, 3, 6, 8}) {
      std::string base = TempPath("base.jpg");
      WriteFile(base, ReadFile(TestDataPath(fixture)));
      ASSERT_EQ(RunCommand("exiftool -q -n -overwrite_original -IFD0:Orientation=" + std::to_string(orientation) +
                           " '" + base + "'"),
                0);
      Bytes source = ReadFile(base);
      for (UInt32 angle = 0; angle < 6; ++angle) {
        char name[24];
        std::snprintf(name, sizeof(name), "ROT_%04d.JPG", ++index);
        std::string path = TempPath(name);
        ::chmod(path.c_str(), 0644);
        WriteFile(path, source);
        if (angle == 2) ::chmod(path.c_str(), 0444);  // read-only stays read-only
        {
          Engine e(path);
          ASSERT_EQ(e.rw.ChangeRotationAngle(angle), MSL::EC_OK) << fixture << " " << orientation << " " << angle;
        }
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, angle == 2 ? 0444u : 0644u);
        ::chmod(path.c_str(), 0644);
        int o = orientation;
        for (int q = 0; q < quarters[angle]; ++q) o = Clockwise(o);
        paths.push_back(path);
        expected.push_back(o);
        before.push_back(source);
      }
    }
  }
  std::string command = "exiftool -q -n -s3 -IFD0:Orientation";
  for (const std::string& p : paths) command += " '" + p + "'";
  std::string out;
  ASSERT_EQ(RunCommand(command, &out), 0);
  std::istringstream values(out);
  for (size_t i = 0; i < paths.size(); ++i) {
    int value = 0;
    ASSERT_TRUE(values >> value) << i;
    EXPECT_EQ(value, expected[i]) << paths[i];
    // Only the orientation values changed: one SHORT, at most its two bytes (and the
    // thumbnail's, when it carries one).
    Bytes now = ReadFile(paths[i]);
    ASSERT_EQ(now.size(), before[i].size());
    std::vector<size_t> changed;
    for (size_t b = 0; b < now.size(); ++b) {
      if (now[b] != before[i][b]) changed.push_back(b);
    }
    EXPECT_LE(changed.size(), 4u) << paths[i];
  }
  // An MPO is not turned.
  std::string mpo = TempPath("ROT_0001.MPO");
  Bytes source = ReadFile(TestDataPath("exif/cipa.mpo"));
  WriteFile(mpo, source);
  Engine e(mpo);
  EXPECT_EQ(e.rw.ChangeRotationAngle(0), MSL::EC_UNSUPPORTED);
  EXPECT_EQ(ReadFile(mpo), source);
}

// Stills whose thumbnail the Exif reader accepts (a non-DCF 320-wide one is dropped by
// design and covered by its own tests).
TEST(StillQueryOracle, ThumbnailAndMainSizeAgreeWithExiftoolAndIdentify) {
  for (const char* fixture : {"exif/dcf.jpg", "exif/dcf_mm.jpg", "exif/dcf_nothumb.jpg", "exif/dcf_thumbgrey.jpg",
                              "exif/cipa.mpo", "photo.jpg"}) {
    const std::string source = TestDataPath(fixture);
    std::string expected;
    RunCommand("exiftool -q -b -ThumbnailImage '" + source + "'", &expected);
    std::string size;
    ASSERT_EQ(RunCommand("identify -format '%w %h' '" + source + "[0]' 2>/dev/null", &size), 0);
    unsigned w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%u %u", &w, &h), 2);

    Bytes bytes = ReadFile(source);
    MSL::MSLA_Fs::MemFile file(std::string(source).find(".mpo") != std::string::npos ? "MPO" : "JPG", bytes.data(),
                               bytes.size());
    Bytes work(0x20000);
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    MSL::MSLF_WDStillR r;
    r.SetConfig(&file, area);
    ASSERT_EQ(r.ParseStill(), MSL::EC_OK) << fixture;
    EXPECT_EQ(r.IsImageExisting(1), !expected.empty()) << fixture;
    UInt32 length = 0;
    ASSERT_EQ(r.GetImageDataSize(1, &length), MSL::EC_OK);
    EXPECT_EQ(length, expected.size()) << fixture;
    UInt32 width = 0, height = 0;
    ASSERT_EQ(r.GetPixelSize(0, &width, &height, false), MSL::EC_OK);
    EXPECT_EQ(width, w) << fixture;
    EXPECT_EQ(height, h) << fixture;
    if (expected.empty()) continue;
    Bytes out(expected.size(), 0x5A);
    Pub::BufferArea shortArea{out.data(), static_cast<UInt32>(out.size() - 1)};
    EXPECT_EQ(r.ReadThumbnail(&shortArea), MSL::EC_ARGUMENT) << fixture;
    EXPECT_EQ(shortArea.size, out.size() - 1);
    EXPECT_EQ(out, Bytes(out.size(), 0x5A));
    Pub::BufferArea full{out.data(), static_cast<UInt32>(out.size())};
    ASSERT_EQ(r.ReadThumbnail(&full), MSL::EC_OK) << fixture;
    EXPECT_EQ(std::string(out.begin(), out.end()), expected) << fixture;
  }
}

}  // namespace

