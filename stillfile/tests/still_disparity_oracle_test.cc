// An MPO whose representative image is a disparity image other than the first: the
// queries answer for that image's own head, as exiftool and ImageMagick read the image
// extracted from the file; the edits still work on the first image.
#include <cstdio>

#include "gtest/gtest.h"
#include "stillfile/mslf_still.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::UInt32;
namespace Pub = MSL::PubStillCom;

std::string Output(const std::string& command) {
  std::string out;
  RunCommand(command, &out);
  return out;
}

// Moves the representative flag of the first image's MP entry table from entry `from`
// to entry `to` (1-based).
void MoveRepresentative(Bytes& mpo, int from, int to) {
  size_t app2 = 0;
  for (size_t i = 0; i + 8 < mpo.size(); ++i) {
    if (mpo[i] == 0xFF && mpo[i + 1] == 0xE2 && mpo[i + 4] == 'M' && mpo[i + 5] == 'P' && mpo[i + 6] == 'F') {
      app2 = i;
      break;
    }
  }
  ASSERT_NE(app2, 0u);
  const size_t tiff = app2 + 8;
  const bool big = mpo[tiff] == 'M';
  auto u16 = [&](size_t p) { return big ? mpo[p] << 8 | mpo[p + 1] : mpo[p + 1] << 8 | mpo[p]; };
  auto u32 = [&](size_t p) {
    return big ? uint32_t(u16(p)) << 16 | uint32_t(u16(p + 2)) : uint32_t(u16(p + 2)) << 16 | uint32_t(u16(p));
  };
  const size_t ifd = tiff + u32(tiff + 4);
  size_t table = 0;
  for (int e = 0; e < u16(ifd); ++e) {
    const size_t entry = ifd + 2 + 12 * e;
    if (u16(entry) == 0xB002) table = tiff + u32(entry + 8);
  }
  ASSERT_NE(table, 0u);
  // The flag is bit 29 of the attribute word: byte 0 bit 5 big-endian, byte 3 little.
  const size_t flagByte = big ? 0 : 3;
  mpo[table + 16 * (from - 1) + flagByte] &= ~0x20;
  mpo[table + 16 * (to - 1) + flagByte] |= 0x20;
}

TEST(StillDisparityOracle, QueriesAnswerForTheRepresentativeDisparityImage) {
  const std::string source = TestDataPath("exif/cipa.mpo");
  ASSERT_EQ(Output("exiftool -s3 -MPImage4:MPImageType '" + source + "'"), "Multi-frame Disparity\n");
  const std::string extracted = TempPath("image4.jpg");
  RunCommand("exiftool -b -MPImage4 '" + source + "' > '" + extracted + "'");
  unsigned w = 0, h = 0;
  ASSERT_EQ(std::sscanf(Output("identify -format '%w %h' '" + extracted + "'").c_str(), "%u %u", &w, &h), 2);
  const bool thumbnail = !Output("exiftool -b -ThumbnailImage '" + extracted + "'").empty();

  Bytes mpo = ReadFile(source);
  MoveRepresentative(mpo, 1, 4);
  const std::string patched = TempPath("DSC_0401.MPO");
  WriteFile(patched, mpo);
  ASSERT_EQ(Output("exiftool -s3 -MPImage1:MPImageFlags -MPImage4:MPImageFlags '" + patched + "'"),
            "Dependent parent image\nRepresentative image\n");
  Bytes work(0x20000);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  MSL::MSLA_Fs::MemFile file("MPO", mpo.data(), mpo.size());
  MSL::MSLF_WDStillR r;
  r.SetConfig(&file, area);
  ASSERT_EQ(r.ParseStill(), EC_OK);
  UInt32 width = 0, height = 0;
  ASSERT_EQ(r.GetPixelSize(0, &width, &height, false), EC_OK);
  EXPECT_EQ(width, w);
  EXPECT_EQ(height, h);
  EXPECT_EQ(r.IsImageExisting(1), thumbnail);

  // Unchanged, the representative is the primary image: the first image answers.
  Bytes original = ReadFile(source);
  MSL::MSLA_Fs::MemFile first("MPO", original.data(), original.size());
  MSL::MSLF_WDStillR q;
  q.SetConfig(&first, area);
  ASSERT_EQ(q.GetPixelSize(0, &width, &height, false), EC_OK);
  EXPECT_EQ(std::to_string(width) + " " + std::to_string(height),
            Output("identify -format '%w %h' '" + source + "[0]'"));
  EXPECT_TRUE(q.IsImageExisting(1));
}

}  // namespace
