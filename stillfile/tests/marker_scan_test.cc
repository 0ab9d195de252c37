// JPEG marker scans: main data, frame size, APPn search with identifier hooks, the
// insert position of a new APP segment and EOI from the end.
#include "gtest/gtest.h"
#include "stillfile/msld_base.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::MSLD_Base;
using MSL::UInt32;
using MSL::UInt8;

// A base whose APP2 hook accepts only the identifier "MPF".
class Mpf : public MSLD_Base {
 public:
  bool CheckIdentifierOfAPP2(MSL::UInt16 length, const MSL::Char* ident) override {
    return length >= 6 && std::string(ident, 3) == "MPF";
  }
};

TEST(MarkerScan, GetAppMarkerFindsSegmentsAndReportsWhereItStopped) {
  Bytes app0 = Segment(0xE0, Text("JFIF\0\1\1"));
  Bytes app1 = Segment(0xE1, Text("Exif\0\0abcdefgh"));
  Bytes app2 = Segment(0xE2, Text("MPF\0xxxx"));
  Bytes jpeg = SyntheticJpeg({app0, app1, app2});
  MSLD_Base base;
  UInt32 off = 1, size = 1;
  ASSERT_EQ(base.GetAppMarker(jpeg.data(), jpeg.size(), &MSLD_Base::appTwoSegStatTbl, true, false, &off, &size), 0);
  EXPECT_EQ(off, 2 + app0.size() + app1.size());
  EXPECT_EQ(size, app2.size());
  ASSERT_EQ(base.GetAppMarker(jpeg.data(), jpeg.size(), &MSLD_Base::appZeroSegStatTbl, true, false, &off, &size), 0);
  EXPECT_EQ(off, 2u);
  // No APP3 before DQT: the scan reaches the main data.
  EXPECT_EQ(base.GetAppMarker(jpeg.data(), jpeg.size(), &MSLD_Base::appThreeSegStatTbl, true, false, &off, &size), 1);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(size, 0u);
  // The window ends inside APP1.
  EXPECT_EQ(base.GetAppMarker(jpeg.data(), 2 + app0.size() + 6, &MSLD_Base::appTwoSegStatTbl, true, false, &off, &size),
            2);
  // Bad arguments and a bad start of data.
  EXPECT_EQ(base.GetAppMarker(jpeg.data(), 3, &MSLD_Base::appOneSegStatTbl, false, false, &off, &size), -1);
  Bytes noSoi = jpeg;
  noSoi[1] = 0xD9;
  EXPECT_EQ(base.GetAppMarker(noSoi.data(), noSoi.size(), &MSLD_Base::appOneSegStatTbl, true, false, &off, &size), -1);
  noSoi[0] = 0x00;
  EXPECT_EQ(base.GetAppMarker(noSoi.data(), noSoi.size(), &MSLD_Base::appOneSegStatTbl, true, false, &off, &size), -1);
}

TEST(MarkerScan, IdentifierHookSkipsForeignSegmentsAndFillBytesAreAccepted) {
  Bytes foreign = Segment(0xE2, Text("ICC_PROFILE\0"));
  Bytes mpf = Segment(0xE2, Text("MPF\0yyyy"));
  Bytes jpeg = SyntheticJpeg({foreign, mpf});
  // Fill bytes before the first APP2 marker.
  jpeg.insert(jpeg.begin() + 2, {0xFF, 0xFF});
  Mpf reader;
  UInt32 off = 0, size = 0;
  ASSERT_EQ(reader.GetAppMarker(jpeg.data(), jpeg.size(), &MSLD_Base::appTwoSegStatTbl, true, true, &off, &size), 0);
  EXPECT_EQ(off, 4 + foreign.size());
  EXPECT_EQ(size, mpf.size());
  // Without the hook the first APP2 is found, at the FF that carries its marker.
  ASSERT_EQ(reader.GetAppMarker(jpeg.data(), jpeg.size(), &MSLD_Base::appTwoSegStatTbl, true, false, &off, &size), 0);
  EXPECT_EQ(off, 4u);
}

TEST(MarkerScan, HookNeverSeesMoreThanTheWindow) {
  // An APP2 that claims 0x1000 bytes but is cut after its identifier: the hook gets the
  // bytes present, answers false, and the skip runs past the window.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE2, 0x10, 0x00, 'M', 'P'};
  Mpf reader;
  UInt32 off = 0, size = 0;
  EXPECT_EQ(reader.GetAppMarker(jpeg.data(), jpeg.size(), &MSLD_Base::appTwoSegStatTbl, true, true, &off, &size), 2);
}

TEST(MarkerScan, FrameSizeOfColourAndGreyscaleFrames) {
  MSLD_Base base;
  for (int components : {3, 1}) {
    Bytes jpeg = SyntheticJpeg({}, 320, 214, components);
    MSLD_Base::SizeInfo size;
    MSL::UInt32 sampling = 0;
    ASSERT_EQ(base.AnaSof(0, jpeg.data(), 0, jpeg.size(), &size, &sampling), MSL::EC_OK) << components;
    EXPECT_EQ(size.width, 320u);
    EXPECT_EQ(size.height, 214u);
    EXPECT_EQ(sampling, 3u);
    UInt8* main = nullptr;
    UInt32 w = 0, h = 0;
    ASSERT_EQ(base.ParseJpegImage(jpeg.data(), jpeg.size(), &main, &w, &h), MSL::EC_OK);
    EXPECT_EQ(main, jpeg.data() + 2);  // DQT right behind SOI
    EXPECT_EQ(w, 320u);
  }
  // A frame header whose length disagrees with its component count is refused.
  Bytes bad = SyntheticJpeg({}, 8, 8, 3);
  size_t sof = 2 + 69;  // SOI + DQT
  ASSERT_EQ(bad[sof + 1], 0xC0);
  bad[sof + 3] = 11;  // Lf of one component, Nf 3
  MSLD_Base::SizeInfo size;
  EXPECT_EQ(base.AnaSof(0, bad.data(), 0, bad.size(), &size, nullptr), MSL::EC_FORMAT);
  // The window ends inside the frame header; one that ends with its component count holds it.
  Bytes jpeg = SyntheticJpeg({}, 8, 8, 3);
  EXPECT_EQ(base.AnaSof(0, jpeg.data(), 0, sof + 7, &size, nullptr), MSL::EC_FORMAT);
  EXPECT_EQ(base.AnaSof(0, jpeg.data(), 0, sof + 9, &size, nullptr), MSL::EC_FORMAT);
  size = MSLD_Base::SizeInfo();
  EXPECT_EQ(base.AnaSof(0, jpeg.data(), 0, sof + 10, &size, nullptr), MSL::EC_OK);
  EXPECT_EQ(size.width, 8u);
  UInt8* main = nullptr;
  UInt32 w, h;
  EXPECT_EQ(base.ParseJpegImage(nullptr, 5, &main, &w, &h), MSL::EC_ARGUMENT);
  Bytes noMain = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0};
  EXPECT_EQ(base.ParseJpegImage(noMain.data(), noMain.size(), &main, &w, &h), MSL::EC_FORMAT);
  Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0, 0, 0xFF, 0xD9};  // tables, no SOF0
  EXPECT_EQ(base.ParseJpegImage(noFrame.data(), noFrame.size(), &main, &w, &h), MSL::EC_FORMAT);
}

TEST(MarkerScan, FrameSizeOfRealFixtures) {
  MSLD_Base base;
  for (const char* name : {"photo.jpg", "grey.jpg"}) {
    Bytes jpeg = ReadFile(TestDataPath(name));
    UInt8* main = nullptr;
    UInt32 w = 0, h = 0;
    ASSERT_EQ(base.ParseJpegImage(jpeg.data(), jpeg.size(), &main, &w, &h), MSL::EC_OK) << name;
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 214u);
  }
}

TEST(MarkerScan, InsertPositionFollowsTheLeadingAppSegments) {
  Bytes app0 = Segment(0xE0, Text("JFIF\0\1\1"));
  Bytes app1 = Segment(0xE1, Text("Exif\0\0abcd"));
  Bytes com = Segment(0xFE, Text("comment"));
  Bytes app2 = Segment(0xE2, Text("MPF\0"));
  MSLD_Base base;
  UInt32 pos = 99;
  Bytes jpeg = SyntheticJpeg({app0, app1, com, app2});
  ASSERT_EQ(base.SearchInsertAppPos(jpeg.data(), jpeg.size(), 3, &pos), MSL::EC_OK);
  EXPECT_EQ(pos, 2 + app0.size() + app1.size() + com.size() + app2.size());
  ASSERT_EQ(base.SearchInsertAppPos(jpeg.data(), jpeg.size(), 1, &pos), MSL::EC_OK);
  EXPECT_EQ(pos, 2 + app0.size() + app1.size());
  ASSERT_EQ(base.SearchInsertAppPos(jpeg.data(), jpeg.size(), 0, &pos), MSL::EC_OK);
  EXPECT_EQ(pos, 2 + app0.size());
  // APP15 is passed over; an empty APP0 (length 2) right before the tables counts.
  Bytes app15 = Segment(0xEF, Text("x"));
  Bytes empty = Segment(0xE0, Bytes{});
  jpeg = SyntheticJpeg({app15, app1, empty});
  ASSERT_EQ(base.SearchInsertAppPos(jpeg.data(), jpeg.size(), 3, &pos), MSL::EC_OK);
  EXPECT_EQ(pos, 2 + app15.size() + app1.size() + empty.size());
  Bytes bare = SyntheticJpeg({});
  ASSERT_EQ(base.SearchInsertAppPos(bare.data(), bare.size(), 3, &pos), MSL::EC_OK);
  EXPECT_EQ(pos, 0u);
  Bytes headOnly = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0};
  EXPECT_EQ(base.SearchInsertAppPos(headOnly.data(), headOnly.size(), 3, &pos), MSL::EC_FORMAT);
}

TEST(MarkerScan, EoiFromTheEnd) {
  MSLD_Base base;
  Bytes data = {1, 2, 0xFF, 0xD9, 7, 7, 7};
  UInt32 back = 99;
  EXPECT_TRUE(base.FindEOI(data.data(), data.size(), 10, &back));
  EXPECT_EQ(back, 3u);
  EXPECT_FALSE(base.FindEOI(data.data(), data.size(), 4, &back));  // looks at the last 3 positions only
  EXPECT_TRUE(base.FindEOI(data.data(), data.size(), 5, &back));
  EXPECT_FALSE(base.FindEOI(data.data(), data.size(), 1, &back));
  Bytes tiny = {0xD9};
  EXPECT_FALSE(base.FindEOI(tiny.data(), tiny.size(), 10, &back));
  // A range of 2 looks at the last two bytes; two bytes of data are enough.
  Bytes eoi = {0xFF, 0xD9};
  back = 99;
  EXPECT_TRUE(base.FindEOI(eoi.data(), eoi.size(), 2, &back));
  EXPECT_EQ(back, 0u);
  EXPECT_TRUE(base.FindEOI(eoi.data(), eoi.size(), 10, &back));
}

TEST(MarkerScan, SegmentSyntaxTable) {
  int count = 0;
  for (int m = 0; m < 256; ++m) count += MSLD_Base::GetSegSyntax(static_cast<UInt8>(m)) ? 1 : 0;
  EXPECT_EQ(count, 38);
  EXPECT_FALSE(MSLD_Base::GetSegSyntax(0xC8));
  EXPECT_FALSE(MSLD_Base::GetSegSyntax(0xD8));
  EXPECT_EQ(MSLD_Base::GetSegStat(&MSLD_Base::mainDataSegStatTbl, 0xC0), MSLD_Base::SS_FOUND);
  EXPECT_EQ(MSLD_Base::GetSegStat(&MSLD_Base::mainDataSegStatTbl, 0xE3), MSLD_Base::SS_NONE);
}

}  // namespace
