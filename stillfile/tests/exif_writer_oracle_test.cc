// Heads written by the Exif writer judged by outside tools: exiftool validates them and
// extracts the thumbnail, exiv2 lists the values, exiftool reads GPS and orientations
// back; take-over heads of real camera files keep every tag the writer does not replace.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "gtest/gtest.h"
#include "stillfile/msld_exif_rw.h"
#include "stillfile/tests/exif_writer_util.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::UInt32;
using MSL::UInt8;
namespace Gps = MSL::PubGps;

// Runs the command and returns only its standard output; the exit status is dropped, so a missing
// or failing tool shows up as a mismatch in the caller's text comparison.
std::string Shell(const std::string& command) {
  std::string out;
  RunCommand(command, &out);
  return out;
}

// Zero only when both tools are on the path; each test below checks it first and skips instead of
// failing.
bool HaveTools() {
  return RunCommand("command -v exiftool >/dev/null && command -v exiv2 >/dev/null") == 0;
}

// The photo is read once, on first call, and the same buffer is returned by reference to every
// test that uses it.
const Bytes& Photo() {
  static const Bytes photo = ReadFile(TestDataPath("photo.jpg"));
  return photo;
}

Bytes Thumbnail160() {
  std::string path = TempPath("thumb160.jpg");
  // The "!" makes the resize ignore the aspect ratio, so the thumbnail is exactly 160x120, the
  // size the reader treats as DCF.
  RunCommand("convert '" + TestDataPath("photo.jpg") + "' -resize 160x120! '" + path + "'");
  return ReadFile(path);
}

// exiv2 -pv rows as "Group.0xtag" -> value text.
std::map<std::string, std::string> Exiv2(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(Shell("exiv2 -pv '" + path + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string tag, group, name, type, count;
    // Rows with fewer than five leading tokens (tag, group, name, type, count) are skipped; the
    // rest of the row is the value, with leading spaces trimmed, so "0x010f Image Make Ascii 8 X"
    // becomes "Image.0x010f" -> "X". A repeated key keeps its last row.
    if (!(row >> tag >> group >> name >> type >> count)) continue;
    std::string value;
    std::getline(row, value);
    size_t i = value.find_first_not_of(' ');
    out[group + "." + tag] = i == std::string::npos ? "" : value.substr(i);
  }
  return out;
}

TEST(ExifWriterOracle, FreshHeadsValidateAndReadBack) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool or exiv2 missing";
  Bytes thumb = Thumbnail160();
  struct Case {
    const char* name;
    FreshHead f;
    std::map<std::string, std::string> expected;  // exiv2 values
  };
  // Every case sets a main pixel size of 320x214, matching the frame of the photo that "identify"
  // reports.
  std::vector<Case> cases(4);
  cases[0].name = "no values";
  cases[0].f.src.ul_mainPixelXDimension = 320;
  cases[0].f.src.ul_mainPixelYDimension = 214;
  // exiv2 trims the seven spaces of Make.
  cases[0].expected = {{"Image.0x010f", ""}, {"Image.0x011a", "350/1"}, {"Photo.0xa002", "320"},
                       {"Iop.0x0001", "R98"}, {"Thumbnail.0x0103", "6"}};
  Case& full = cases[1];
  full.name = "every value";
  MSL::PubStillCom::ExifSrcData& s = full.f.src;
  s.ul_Orientation = 6;
  s.ul_ExposureTime[0] = 1, s.ul_ExposureTime[1] = 125;
  s.ul_Fnumber[0] = 28, s.ul_Fnumber[1] = 10;
  s.ul_ExposureProg = 2;
  s.ul_PhotogrphicSensitivity = 200;
  s.ul_SensitivityType = 2;
  s.ul_StandardOutputSensitivity = 200;
  s.ul_RecommendedExposureIndex = 200;
  s.ul_ISOSpeed = 200;
  // A negative numerator is stored through the unsigned field as its two's-complement bits, and
  // exiv2 reads it back as the signed rational "-3/2".
  s.ul_BrightnessValue[0] = static_cast<UInt32>(-3), s.ul_BrightnessValue[1] = 2;
  s.ul_ExposureBias[0] = static_cast<UInt32>(-2), s.ul_ExposureBias[1] = 3;  // -1 would read as "not given"
  s.ul_MaxApeature[0] = 297, s.ul_MaxApeature[1] = 100;
  s.ul_MeterMode = 5;
  s.ul_LightSource = 0;
  s.ul_Flash = 16;
  s.ul_FocalLength[0] = 43, s.ul_FocalLength[1] = 10;
  s.ul_mainPixelXDimension = 320;
  s.ul_mainPixelYDimension = 214;
  s.ul_FileSource = 3;
  s.ul_SceneType = 1;
  s.ul_CustomRendered = 0;
  s.ul_ExposureMode = 0;
  s.ul_WhiteBalance = 0;
  s.ul_DigitalZoomRatio[0] = 1, s.ul_DigitalZoomRatio[1] = 1;
  s.ul_FocalLengthIn35mmFilm = 28;
  s.ul_SceneCaptureType = 0;
  s.ul_Contrast = 0;
  s.ul_Saturation = 0;
  s.ul_Sharpness = 0;
  s.ul_LensFocalLensthMin[0] = 43, s.ul_LensFocalLensthMin[1] = 10;
  s.ul_LensFocalLensthMax[0] = 43, s.ul_LensFocalLensthMax[1] = 10;
  s.ul_LensMaxApeatureMin[0] = 28, s.ul_LensMaxApeatureMin[1] = 10;
  s.ul_LensMaxApeatureMax[0] = 28, s.ul_LensMaxApeatureMax[1] = 10;
  full.f.model = "Test Camera";
  full.f.software = "writer 1.0";
  full.f.lensModel = "4.3 mm f/2.8";
  full.expected = {{"Image.0x0112", "6"},           {"Image.0x0110", "Test Camera"},
                   {"Image.0x010f", "KOVA"},        {"Image.0x0131", "writer 1.0"},
                   {"Photo.0x829a", "1/125"},       {"Photo.0x829d", "28/10"},
                   {"Photo.0x8827", "200"},         {"Photo.0x8833", "200"},
                   {"Photo.0x9203", "-3/2"},        {"Photo.0x9204", "-2/3"},
                   {"Photo.0x9209", "16"},          {"Photo.0x920a", "43/10"},
                   {"Photo.0xa300", "3"},           {"Photo.0xa301", "1"},
                   {"Photo.0xa405", "28"},          {"Photo.0xa432", "43/10 43/10 28/10 28/10"},
                   {"Photo.0xa434", "4.3 mm f/2.8"}, {"Thumbnail.0x0112", "6"}};
  cases[2].name = "optional colour space";
  // Colour 2 writes the optional colour space: ColorSpace 65535 with index R03, so the head also
  // carries Gamma, WhitePoint and YCbCrCoefficients.
  cases[2].f.colour = 2;
  cases[2].f.src.ul_mainPixelXDimension = 320;
  cases[2].f.src.ul_mainPixelYDimension = 214;
  cases[2].expected = {{"Photo.0xa001", "65535"}, {"Iop.0x0001", "R03"}, {"Photo.0xa500", "22/10"},
                       {"Image.0x013e", "313/1000 329/1000"}, {"Image.0x0211", "299/1000 587/1000 114/1000"}};
  cases[3].name = "GPS";
  cases[3].f.gps = true;
  cases[3].f.src.ul_mainPixelXDimension = 320;
  cases[3].f.src.ul_mainPixelYDimension = 214;
  using G = Gps::GpsInfo;
  Gps::GpsInfo& g = cases[3].f.gpsInfo;
  g.present[G::P_LATITUDE] = g.present[G::P_LONGITUDE] = g.present[G::P_ALTITUDE] = 1;
  g.present[G::P_TIME_STAMP] = g.present[G::P_DATE_STAMP] = g.present[G::P_IMG_DIRECTION] = 1;
  // 35°39'31.5" is 35 + 39/60 + 31.5/3600 = 35.65875, the latitude read back after the loop; the
  // longitude gives 139 + 44/60 + 6/3600 = 139.735, negated by reference 1 (W).
  g.latitude[0] = {35, 1}, g.latitude[1] = {39, 1}, g.latitude[2] = {315, 10};
  g.longitudeRef = 1;
  g.longitude[0] = {139, 1}, g.longitude[1] = {44, 1}, g.longitude[2] = {6, 1};
  g.altitude = {120, 1};
  g.timeStamp[0] = {10, 1}, g.timeStamp[1] = {20, 1}, g.timeStamp[2] = {30, 1};
  g.year = 2013, g.month = 5, g.day = 7;
  g.imgDirectionRef = 1;
  g.imgDirection = {9015, 100};
  cases[3].expected = {{"GPSInfo.0x0001", "N"},       {"GPSInfo.0x0002", "35/1 39/1 315/10"},
                       {"GPSInfo.0x0003", "W"},       {"GPSInfo.0x0000", "2 3 0 0"},
                       {"GPSInfo.0x001d", "2013:05:07"}, {"GPSInfo.0x0010", "M"},
                       {"GPSInfo.0x001e", "0"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.f.thumbnail = thumb;
    Written w = WriteFreshHead(c.f, JpegBody(Photo()));
    ASSERT_EQ(w.ec, EC_OK);
    // The case's index names the file, so the GPS case, fourth in the vector, is written to
    // "fresh_3.jpg", which the check after the loop reopens.
    std::string path = TempPath(std::string("fresh_") + std::to_string(&c - &cases[0]) + ".jpg");
    WriteFile(path, w.jpeg);
    // With -s3, exiftool's validation prints just "OK" when it finds neither a warning nor an
    // error.
    EXPECT_EQ(Shell("exiftool -validate -warning -error -a -s3 '" + path + "'"), "OK\n");
    auto values = Exiv2(path);
    for (const auto& [key, value] : c.expected) EXPECT_EQ(values[key], value) << key;
    // The extracted thumbnail must equal the input bytes exactly, so the writer has to embed it
    // unchanged.
    EXPECT_EQ(Shell("exiftool -b -ThumbnailImage '" + path + "'"), std::string(thumb.begin(), thumb.end()));
    EXPECT_EQ(Shell("identify -format '%w %h' '" + path + "'"), "320 214");
  }
  // This path depends on the GPS case staying at index 3 of the vector above.
  std::string gpsPath = TempPath("fresh_3.jpg");
  EXPECT_EQ(Shell("exiftool -n -s3 -GPSLatitude -GPSLongitude -GPSAltitude '" + gpsPath + "'"),
            "35.65875\n-139.735\n120\n");
}

// GPS written by exiftool reads back as exiftool reports it.
// A head whose APP1 length field is exactly 65,535 is a sound Exif segment: exiftool
// reads its thumbnail (the padding behind it counted in) and exiv2 its values.
TEST(ExifWriterOracle, HeadAtTheApp1Limit) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool or exiv2 missing";
  FreshHead f;
  f.src.ul_mainPixelXDimension = 320;
  f.src.ul_mainPixelYDimension = 214;
  f.thumbnail = Thumbnail160();
  // A first write without padding measures the head; the padding then fills the gap to 65,535,
  // assuming the APP1 grows by exactly the padding, which the second assertion checks.
  Written probe = WriteFreshHead(f, JpegBody(Photo()));
  ASSERT_EQ(probe.ec, EC_OK);
  // The APP1 length is big-endian in bytes 4 and 5, right after the two-byte SOI and the two-byte
  // marker.
  const uint32_t length = uint32_t{probe.head[4]} << 8 | probe.head[5];
  f.padding = static_cast<uint16_t>(0xFFFF - length);
  Written w = WriteFreshHead(f, JpegBody(Photo()));
  ASSERT_EQ(w.ec, EC_OK);
  ASSERT_EQ(uint32_t{w.jpeg[4]} << 8 | w.jpeg[5], 0xFFFFu);
  const std::string path = TempPath("app1_limit.jpg");
  WriteFile(path, w.jpeg);
  // The reported thumbnail length is the image plus the padding, so the padding lies inside the
  // thumbnail's byte count.
  EXPECT_EQ(Shell("exiftool -s3 -n -ThumbnailLength '" + path + "'"),
            std::to_string(f.thumbnail.size() + f.padding) + "\n");
  EXPECT_EQ(Exiv2(path)["Photo.0xa002"], "320");
  // The extracted bytes, padding included, still decode as a 160x120 image.
  EXPECT_EQ(Shell("exiftool -b -ThumbnailImage '" + path + "' | identify -format '%w %h' - 2>/dev/null"), "160 120");
}

TEST(ExifWriterOracle, ExiftoolGpsReadsBack) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool missing";
  std::string path = TempPath("gps_by_exiftool.jpg");
  WriteFile(path, Photo());
  // The "#" after GPSSpeedRef makes exiftool take "K" as the raw value; the command must exit with
  // zero.
  ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -GPSLatitude=48.8583 -GPSLatitudeRef=N "
                       "-GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35.5 -GPSAltitudeRef=0 "
                       "-GPSDateStamp=2020:02:03 -GPSSpeed=12.5 -GPSSpeedRef#=K -GPSMapDatum=WGS-84 '" + path + "'"),
            0);
  Bytes data = ReadFile(path);
  auto rw = std::make_unique<MSL::MSLD_ExifRW>();
  UInt8 dcf = 0;
  rw->AnaExifData(data.data(), static_cast<UInt32>(data.size()), true, &dcf);
  // The reader is used in this order: analyse the file, convert the APP1 IFDs, then ask for the
  // recorded GPS values.
  rw->ConvertAppOneIfd();
  bool any = false;
  Gps::GpsInfo g;
  rw->GetRecGpsInfo(&any, &g);
  ASSERT_TRUE(any);
  // Turns three degree, minute and second rationals into decimal degrees; a zero denominator would
  // make the sum infinite or NaN and fail the comparison.
  auto deg = [](const Gps::Pair* p) {
    return double(p[0].num) / p[0].den + double(p[1].num) / p[1].den / 60 + double(p[2].num) / p[2].den / 3600;
  };
  std::istringstream in(Shell("exiftool -n -s3 -GPSLatitude -GPSLongitude -GPSAltitude -GPSSpeed '" + path + "'"));
  double lat, lon, alt, speed;
  in >> lat >> lon >> alt >> speed;
  // Each rational is reduced to 16 bits by halving: a relative error of 2^-15 at most.
  EXPECT_NEAR(deg(g.latitude), lat, 1e-4);
  EXPECT_NEAR(deg(g.longitude), lon, 1e-4);
  // The relative tolerance of 1e-4 is above the 2^-15 (about 3.05e-5) bound of halving, so any
  // reduced rational still passes.
  EXPECT_NEAR(double(g.altitude.num) / g.altitude.den, alt, alt * 1e-4);
  EXPECT_NEAR(double(g.speed.num) / g.speed.den, speed, speed * 1e-4);
  EXPECT_EQ(g.year, 2020);
  EXPECT_EQ(g.day, 3);
  EXPECT_EQ(std::string(g.mapDatum), "WGS-84");
}

// Take-over heads of real camera files keep every primary tag except those the writer
// replaces or drops.
TEST(ExifWriterOracle, TakeOverKeepsTheSourceTags) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool missing";
  // Keys use exiftool's "Group:Tag" form, the same form the lambda below builds.
  const char* kReplaced[] = {"IFD0:Software", "IFD0:ModifyDate", "ExifIFD:CompressedBitsPerPixel",
                             "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight", "ExifIFD:MakerNoteUnknownText",
                             "ExifIFD:MakerNoteUnknownBinary"};
  for (const char* name : {"cam_text_defocus.jpg", "cam_licenseplate_motion.jpg", "cam_board.jpg",
                           "cam_leuvenA.jpg", "cam_ela_original.jpg", "dcf.jpg", "dcf_mm.jpg"}) {
    SCOPED_TRACE(name);
    const std::string source = TestDataPath(std::string("exif/") + name);
    Bytes data = ReadFile(source);
    Written w = WriteTakeOverHead(data, TakeOver{}, JpegBody(data));
    ASSERT_EQ(w.ec, EC_OK);
    std::string path = TempPath(std::string("takeover_") + name);
    WriteFile(path, w.jpeg);
    // Parses "-s -G1" lines such as "[IFD0] Make : value": the group is taken between the brackets
    // and the tag name after them, both trimmed, giving "IFD0:Make"; -n keeps values numeric, so
    // printing conventions do not affect the comparison.
    auto tags = [](const std::string& p) {
      std::map<std::string, std::string> out;
      std::istringstream in(Shell("exiftool -n -s -G1 -IFD0:all -ExifIFD:all -GPS:all -InteropIFD:all '" + p + "'"));
      std::string line;
      while (std::getline(in, line)) {
        size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(' ') + 1);
        key.erase(0, key.find('[') == 0 ? 0 : 0);
        std::string group = key.substr(1, key.find(']') - 1);
        std::string tag = key.substr(key.find(']') + 1);
        tag.erase(0, tag.find_first_not_of(' '));
        out[group + ":" + tag] = line.substr(colon + 3);
      }
      return out;
    };
    auto before = tags(source), after = tags(path);
    // Only tags of the source are checked, so tags the writer adds are allowed; a tag missing
    // afterwards reads as "" through operator[] and fails.
    for (const auto& [key, value] : before) {
      bool replaced = false;
      for (const char* r : kReplaced) replaced |= key == r;
      if (replaced) continue;
      EXPECT_EQ(after[key], value) << key;
    }
    // Warnings remain where the source had no thumbnail the writer could keep (a
    // zero-length thumbnail in the 1st IFD); errors never.
    EXPECT_EQ(Shell("exiftool -validate -warning -error -a -s '" + path + "' | grep -c '^Error '"), "0\n");
  }
}

// Every orientation turned by every angle: exiftool reads the table's result in both
// IFDs, and no other byte of the file changes.
TEST(ExifWriterOracle, ChangeRotationAngleOnARealFile) {
  if (!HaveTools()) GTEST_SKIP() << "exiftool missing";
  // Row r holds orientations[r]; column is the angle argument, 0 to 5. For example, orientation 1
  // by angle 0 becomes 6 and by angle 1 becomes 3.
  const UInt32 table[4][6] = {{6, 3, 8, 8, 3, 6}, {8, 1, 6, 6, 1, 8}, {3, 8, 1, 1, 8, 3}, {1, 6, 3, 3, 6, 1}};
  const int orientations[4] = {1, 3, 6, 8};
  for (int r = 0; r < 4; ++r) {
    std::string source = TempPath("rot_" + std::to_string(orientations[r]) + ".jpg");
    WriteFile(source, ReadFile(TestDataPath("exif/dcf.jpg")));
    ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -n -IFD0:Orientation=" + std::to_string(orientations[r]) +
                         " -IFD1:Orientation=" + std::to_string(orientations[r]) + " '" + source + "'"),
              0);
    // Each angle starts from a fresh reader and a fresh copy of the source bytes, so turns do not
    // accumulate.
    for (UInt32 angle = 0; angle < 6; ++angle) {
      Bytes data = ReadFile(source);
      auto rw = std::make_unique<MSL::MSLD_ExifRW>();
      UInt8 dcf = 0;
      rw->AnaExifData(data.data(), static_cast<UInt32>(data.size()), true, &dcf);
      // The change is made in the analysed buffer itself; the file written next is that same
      // buffer.
      ASSERT_EQ(rw->ChangeRotationAngle(angle), EC_OK);
      std::string out = TempPath("rot_out.jpg");
      WriteFile(out, data);
      std::string expected = std::to_string(table[r][angle]);
      EXPECT_EQ(Shell("exiftool -n -s3 -IFD0:Orientation -IFD1:Orientation '" + out + "'"),
                expected + "\n" + expected + "\n")
          << orientations[r] << " by " << angle;
      // "cmp -l" prints one line per differing byte: the values fit in one byte, so a changed
      // orientation alters exactly one byte in each of the two IFDs, and an unchanged one alters
      // none.
      EXPECT_EQ(Shell("cmp -l '" + source + "' '" + out + "' | wc -l"), table[r][angle] == UInt32(orientations[r]) ? "0\n" : "2\n");
    }
  }
}

}  // namespace
