// DCF names and the parse preparation of the file layer.
#include "gtest/gtest.h"
#include "stillfile/mslf_base.h"

namespace {

using MSL::MSLF_Base;
using MSL::MSLF_WDBase;
using MSL::UInt8;

// ChkFilePath returns the file number of a DCF path and -1 otherwise, and sets the category and
// kind it finds.
TEST(DcfNames, FullPathsDirectoriesAndFiles) {
  MSLF_Base b;
  UInt8 category = 9, kind = 9;
  EXPECT_EQ(b.ChkFilePath("/storage/DCIM/100ANDRO/DSC_0001.JPG", &category, &kind), 1);
  EXPECT_EQ(category, 0);
  EXPECT_EQ(kind, 0);
  // A file number of 0000 and a directory number of 099 are both refused.
  EXPECT_EQ(b.ChkFilePath("/storage/DCIM/100ANDRO/DSC_0000.JPG", &category, &kind), -1);
  EXPECT_EQ(b.ChkFilePath("/storage/DCIM/099ANDRO/DSC_0001.JPG", &category, &kind), -1);
  // A lowercase "dcim" and a lowercase extension are accepted, and 9999 is returned as the file
  // number.
  EXPECT_EQ(b.ChkFilePath("/storage/dcim/999ANDRO/ABCD9999.zrf", &category, &kind), 9999);
  EXPECT_EQ(kind, 4);
  // Backslash separators and a path without a leading root also parse.
  EXPECT_EQ(b.ChkFilePath("DCIM\\123ABCDE\\ABCD0042.MPO", &category, &kind), 42);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(category, 1);
  EXPECT_EQ(b.ChkFilePath("/storage/PICS/100ANDRO/DSC_0001.JPG", &category, &kind), -1);
  EXPECT_EQ(b.ChkFilePath("", &category, &kind), -1);
  // Letters of both cases and digits at the ends of their ranges, and '_'.
  EXPECT_EQ(b.ChkDcfDirName("109AZaz_"), 109);
  EXPECT_EQ(b.ChkDcfFileName("Zaz_0909.JPG", &category, &kind), 909);
  EXPECT_EQ(b.ChkDcfFileName("A9Z00100.JPG", &category, &kind), 100);
  // The directory name fails on a hyphen, on a four-digit number and on a letter among the digits.
  EXPECT_EQ(b.ChkDcfDirName("100AND-O"), -1);
  EXPECT_EQ(b.ChkDcfDirName("1000ANDRO"), -1);
  EXPECT_EQ(b.ChkDcfDirName("1A0ANDRO"), -1);
  EXPECT_EQ(b.ChkDcfFileName("DSC_0001JPG.", &category, &kind), -1);
  EXPECT_EQ(b.ChkDcfFileName("DSC_00A1.JPG", &category, &kind), -1);
  EXPECT_EQ(b.ChkDcfFileName("DSC_0001.THM", &category, &kind), 1);
  EXPECT_EQ(category, 2);
  EXPECT_EQ(b.ChkRootDirName(1, "misc"), 0);
  EXPECT_EQ(b.ChkRootDirName(2, "DCIM"), -1);
  // With buffers of 8, 9 and 17 chars, ParseFilePath keeps at most 7, 8 and 16 characters, as the
  // long path below shows.
  char root[8], dir[9], file[17];
  // The last component becomes the file and the one before it the directory; with no third
  // component, the root is left empty.
  MSLF_Base::ParseFilePath("a/b", root, dir, file);
  EXPECT_STREQ(file, "b");
  EXPECT_STREQ(dir, "a");
  EXPECT_STREQ(root, "");
  // "VERYLONGROOT" is cut to 7 characters ("VERYLON"), "VERYLONGDIRNAME" to 8 ("VERYLONG"), and
  // the file to its 16-character stem; the ".JPEG" is dropped.
  MSLF_Base::ParseFilePath("/x/VERYLONGROOT/VERYLONGDIRNAME/VERYLONGFILENAME.JPEG", root, dir, file);
  EXPECT_STREQ(root, "VERYLON");
  EXPECT_STREQ(dir, "VERYLONG");
  EXPECT_STREQ(file, "VERYLONGFILENAME");
}

TEST(DcfNames, ExtensionsOfNames) {
  MSLF_Base b;
  UInt8 category = 9, kind = 9;
  EXPECT_TRUE(b.ChkFilePathExtension("clip.mpo", &category, &kind));
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(category, 1);
  // Only a three-letter extension after a dot counts, in any case; ".jpeg" and a bare "JPG" are
  // refused.
  EXPECT_FALSE(b.ChkFilePathExtension("photo.jpeg", &category, &kind));
  EXPECT_FALSE(b.ChkFilePathExtension("JPG", &category, &kind));
  EXPECT_TRUE(b.ChkFilePathExtension(".JPG", &category, &kind));  // four characters are enough
  EXPECT_TRUE(b.ChkFilePathExtension("x.Jpg", &category, &kind));
  EXPECT_EQ(category, 0);
}

// PrepareForParse checks the offered buffer size against a minimum that depends on the file kind
// and the flags, and returns in parse the size it will use.
TEST(ParsePreparation, BufferSizesAndRawFiles) {
  MSLF_WDBase b;
  UInt8 bytes[4];
  MSL::MSLA_Fs::MemFile jpg("JPG", bytes, 4), raw("ZRF", bytes, 4), odd("XYZ", bytes, 4);
  UInt8 kind = 9;
  MSL::UInt32 parse = 9;
  bool small = true;
  // 131072 (0x20000) is the least buffer accepted here, since 131071 fails; 600000 is accepted but
  // the parse size is capped at 524288 (0x80000).
  EXPECT_EQ(b.PrepareForParse(&jpg, 131072, true, false, false, &kind, &parse, &small), MSL::EC_OK);
  EXPECT_EQ(parse, 131072u);
  EXPECT_EQ(b.PrepareForParse(&jpg, 131071, true, false, false, &kind, &parse, &small), MSL::EC_ARGUMENT);
  EXPECT_EQ(b.PrepareForParse(&jpg, 600000, true, false, false, &kind, &parse, &small), MSL::EC_OK);
  EXPECT_EQ(parse, 524288u);
  // With the last flag set, the minimum for a JPG drops to 0x11000, so 0x10FFF is one byte short.
  EXPECT_EQ(b.PrepareForParse(&jpg, 0x11000, true, false, true, &kind, &parse, &small), MSL::EC_OK);
  EXPECT_EQ(parse, 0x11000u);
  EXPECT_EQ(b.PrepareForParse(&jpg, 0x10FFF, true, false, true, &kind, &parse, &small), MSL::EC_ARGUMENT);
  // A raw file needs 0x40000 bytes unless a smaller buffer is allowed.
  EXPECT_EQ(b.PrepareForParse(&raw, 0x40000, true, false, false, &kind, &parse, &small), MSL::EC_OK);
  EXPECT_FALSE(small);
  EXPECT_EQ(parse, 0x40000u);
  EXPECT_EQ(b.PrepareForParse(&raw, 0x3FFFF, true, false, false, &kind, &parse, &small), MSL::EC_ARGUMENT);
  EXPECT_EQ(b.PrepareForParse(&raw, 0x40000, true, false, true, &kind, &parse, &small), MSL::EC_OK);
  EXPECT_EQ(parse, 0x40000u);  // the raw minimum
  // With the fourth argument set, a raw file is accepted with 131072 bytes and small reports it;
  // without that flag, the same size fails.
  EXPECT_EQ(b.PrepareForParse(&raw, 131072, true, true, false, &kind, &parse, &small), MSL::EC_OK);
  EXPECT_TRUE(small);
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(b.PrepareForParse(&raw, 131072, true, false, false, &kind, &parse, &small), MSL::EC_ARGUMENT);
  // An unknown extension is not refused; it is prepared as kind 0.
  EXPECT_EQ(b.PrepareForParse(&odd, 131072, true, false, false, &kind, &parse, &small), MSL::EC_OK);
  EXPECT_EQ(kind, 0);
  // A made-up path is not a DCF path.
  EXPECT_EQ(b.PrepareForParse(&jpg, 131072, false, false, false, &kind, &parse, &small), MSL::EC_ARGUMENT);
  EXPECT_EQ(MSLF_WDBase::GetVersionOfMSL(), 0x0102);
}

}  // namespace
