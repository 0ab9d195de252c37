// The multi-picture reader on synthetic APP2 segments and the writer's segment, read
// back by our own reader (outside tools check both in the oracle tests).
#include <cstring>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "stillfile/msld_mpf.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/tiff_builder.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::EC_SHORT_DATA;
using MSL::MSLD_MpfR;
using MSL::MSLD_MpfRW;
using MSL::UInt32;
namespace Pub = MSL::PubStillCom;

struct Entry {
  uint32_t attribute, size, offset;
  uint16_t dep1, dep2;
};

Bytes EntryTable(const TiffBuilder& b, const std::vector<Entry>& entries) {
  Bytes t;
  for (const Entry& e : entries) {
    Bytes one = Concat({b.U32(e.attribute), b.U32(e.size), b.U32(e.offset), b.U16(e.dep1), b.U16(e.dep2)});
    t.insert(t.end(), one.begin(), one.end());
  }
  return t;
}

// An MPF APP2 of a first image: MP Index IFD (NumberOfImages may differ from the table).
Bytes MpfApp2(bool big, const std::vector<Entry>& entries, uint32_t numberOfImages, uint32_t individualNum = 1) {
  TiffBuilder b(big);
  uint32_t index = b.AddIfd({b.Undefined(0xB000, Text("0100")), b.Long(0xB001, numberOfImages),
                             b.Undefined(0xB002, EntryTable(b, entries))});
  uint32_t individual = b.AddIfd({b.Long(0xB101, individualNum), b.Long(0xB201, 3)});
  b.SetNext(index, individual);
  return Segment(0xE2, Concat({Text("MPF\0"), b.Tiff()}));
}

struct Parsed {
  std::unique_ptr<MSLD_MpfRW> mpf = std::make_unique<MSLD_MpfRW>();
  Bytes data;
  MSL::ErrCd ec = 0;
};

Parsed Parse(Bytes data, bool whole = true, UInt32 image = 1) {
  Parsed p;
  p.data = std::move(data);
  p.ec = p.mpf->AnaMpfData(p.data.data(), static_cast<UInt32>(p.data.size()), whole, image);
  return p;
}

const std::vector<Entry> kStereo = {
    {0xA0030000u, 5000, 0, 2, 3},  // primary: dependents 2 (VGA) and 3 (large)
    {0x40010001u, 300, 4992, 0, 0},
    {0x40010002u, 700, 5292, 0, 0},
    {0x00020002u, 900, 5992, 0, 0},
    {0x00020002u, 900, 6892, 0, 0},
};

TEST(MpfReader, EntryTableAndScreenNailInEitherByteOrder) {
  for (bool big : {false, true}) {
    Bytes jpeg = SyntheticJpeg({MpfApp2(big, kStereo, 5)});
    Parsed p = Parse(jpeg);
    ASSERT_EQ(p.ec, EC_OK);
    EXPECT_EQ(p.mpf->IsBigEndian(), big);
    UInt32 total = 0, images = 0, rep = 0;
    p.mpf->GetImageInfo(&total, &images, &rep, 0);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(images, 3u);
    EXPECT_EQ(rep, 1u);
    // The APP2 sits right behind SOI: its TIFF header is at 2 + 8.
    EXPECT_EQ(p.mpf->GetScreenNailOffset(), 10u + 5292);  // the 0x010002 dependent, not the VGA one
    EXPECT_EQ(p.mpf->GetScreenNailSize(), 700u);
    UInt32 off = 0, size = 0;
    p.mpf->GetMainDataInfo(&off, &size);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(size, 5000u);
    p.mpf->GetImageOffset(4, &off, &size);
    EXPECT_EQ(off, 10u + 5992);
    EXPECT_EQ(size, 900u);
    p.mpf->GetImageOffset(1, &off, &size);  // the first image has no offset of its own
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(size, 0u);
    UInt32 number = 0, pan = 0;
    bool panPresent = false;
    EXPECT_TRUE(p.mpf->GetMpIndividualInfo(&number, &panPresent, &pan));
    EXPECT_EQ(number, 1u);
    EXPECT_TRUE(panPresent);
    EXPECT_EQ(pan, 3u);

    // With both dependents large thumbnails the first one named is the screen-nail.
    std::vector<Entry> twoLarge = kStereo;
    twoLarge[1].attribute = 0x40010002u;
    Parsed q = Parse(SyntheticJpeg({MpfApp2(big, twoLarge, 5)}));
    EXPECT_EQ(q.mpf->GetScreenNailOffset(), 10u + 4992);
    EXPECT_EQ(q.mpf->GetScreenNailSize(), 300u);
  }
}

TEST(MpfReader, QueriesByType) {
  Parsed p = Parse(SyntheticJpeg({MpfApp2(false, kStereo, 5)}));
  struct Case {
    UInt32 n, type, index;
  };
  // Dependents never qualify; type 0 matches every other entry; n = 0 asks for the
  // representative when it qualifies.
  for (const Case& c : std::vector<Case>{{0, 0, 1}, {1, 0, 1}, {2, 0, 4}, {3, 0, 5}, {4, 0, 1},
                                         {1, 0x020002, 4}, {2, 0x020002, 5}, {0, 0x020002, 4},
                                         {1, 0x010002, 1}}) {
    EXPECT_EQ(p.mpf->GetImageIndex(c.n, c.type), c.index) << c.n << " " << std::hex << c.type;
  }
  UInt32 total = 0, images = 0, rep = 0;
  p.mpf->GetImageInfo(&total, &images, &rep, 0x020002);
  EXPECT_EQ(images, 2u);
  EXPECT_EQ(rep, 4u);
  UInt32 type = 0;
  bool dependent = false;
  p.mpf->GetMainMpType(1, &type, &dependent);
  EXPECT_EQ(type, 0x030000u);
  EXPECT_TRUE(dependent);
  p.mpf->GetMainMpType(2, &type, &dependent);
  EXPECT_EQ(type, 0x020002u);
  EXPECT_FALSE(dependent);
  p.mpf->GetMainMpType(3, &type, &dependent);  // the last entry of the table
  EXPECT_EQ(type, 0x020002u);
  // Two entries are enough for a table search; one entry always gives 1.
  Parsed two = Parse(SyntheticJpeg({MpfApp2(false, {{0x20030000u, 5000, 0, 0, 0}, {0x00020002u, 900, 4992, 0, 0}}, 2)}));
  EXPECT_EQ(two.mpf->GetImageIndex(2, 0), 2u);
  // A table of two entries is decoded: both count as images, the first is the representative.
  two.mpf->GetImageInfo(&total, &images, &rep, 0);
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(images, 2u);
  EXPECT_EQ(rep, 1u);
  EXPECT_EQ(two.mpf->GetImageIndex(1, 0x020002), 2u);
  Parsed one = Parse(SyntheticJpeg({MpfApp2(false, {{0x20020002u, 5000, 0, 0, 0}}, 1)}));
  EXPECT_EQ(one.mpf->GetImageIndex(2, 0), 1u);
}

TEST(MpfReader, EntryNumbersOutsideTheTableNameNothing) {
  std::vector<Entry> entries = {{0xA0030000u, 5000, 0, 9, 3}, {0x00020002u, 900, 4992, 0, 0},
                                {0x40010002u, 700, 5892, 0, 0}};
  Parsed p = Parse(SyntheticJpeg({MpfApp2(false, entries, 3)}));
  EXPECT_EQ(p.mpf->GetScreenNailOffset(), 10u + 5892);  // dependent 9 skipped, 3 taken
  UInt32 off = 1, size = 1;
  p.mpf->GetImageOffset(7, &off, &size);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(size, 0u);
  // A one-entry table has no dependents, whatever it names.
  Parsed single = Parse(SyntheticJpeg({MpfApp2(false, {{0x40010002u, 5000, 0, 1, 1}}, 1)}));
  EXPECT_EQ(single.mpf->GetScreenNailOffset(), 0u);
  // A later image whose number is beyond the table: no main data.
  Bytes again = p.data;
  EXPECT_EQ(p.mpf->AnaMpfData(again.data(), static_cast<UInt32>(again.size()), true, 8), EC_OK);
  p.mpf->GetMainDataInfo(&off, &size);
  EXPECT_EQ(size, 0u);
}

// A position (the table's base offset 10 + an entry's offset) past 32 bits cannot lie in
// a still: the entry counts as absent, as image and as screen-nail. 0xFFFFFFFF is kept.
TEST(MpfReader, PositionsPast32BitsCountAsAbsent) {
  for (uint32_t offset : {0xFFFFFFF5u, 0xFFFFFFF6u}) {
    const bool kept = offset == 0xFFFFFFF5u;
    Parsed p = Parse(SyntheticJpeg({MpfApp2(false, {{0xA0030000u, 5000, 0, 2, 0}, {0x40010002u, 700, offset, 0, 0}}, 2)}));
    UInt32 off = 1, size = 1;
    p.mpf->GetImageOffset(2, &off, &size);
    EXPECT_EQ(off, kept ? 0xFFFFFFFFu : 0u) << offset;
    EXPECT_EQ(size, kept ? 700u : 0u) << offset;
    EXPECT_EQ(p.mpf->GetScreenNailOffset(), kept ? 0xFFFFFFFFu : 0u) << offset;
    EXPECT_EQ(p.mpf->GetScreenNailSize(), kept ? 700u : 0u) << offset;
    // The same entry as a later image's own data.
    Bytes again = p.data;
    ASSERT_EQ(p.mpf->AnaMpfData(again.data(), static_cast<UInt32>(again.size()), true, 2), EC_OK);
    p.mpf->GetMainDataInfo(&off, &size);
    EXPECT_EQ(off, kept ? 0xFFFFFFFFu : 0u) << offset;
    EXPECT_EQ(size, kept ? 700u : 0u) << offset;
  }
}

TEST(MpfReader, BrokenSegmentsLeaveAPlainJpeg) {
  Bytes badOrder = MpfApp2(false, kStereo, 5);
  badOrder[8] = 'X';
  TiffBuilder b(false);
  Bytes lowIndex = MpfApp2(false, kStereo, 5);
  lowIndex[12] = 4;  // first IFD offset 4
  // NumberOfImages whose 16-fold product wraps in 32 bits: the table is unknown.
  Bytes wrap = MpfApp2(false, kStereo, 0x10000001u);
  struct Case {
    const char* name;
    Bytes app2;
  };
  for (const Case& c : std::vector<Case>{{"15-byte segment", Segment(0xE2, Text("MPF\0II*\0\x08\0\0"))},
                                         {"byte order", badOrder},
                                         {"index offset 4", lowIndex},
                                         {"count wraps", wrap}}) {
    Parsed p = Parse(SyntheticJpeg({c.app2}));
    EXPECT_EQ(p.ec, EC_OK) << c.name;
    UInt32 total = 9, images = 9, rep = 9;
    p.mpf->GetImageInfo(&total, &images, &rep, 0);
    EXPECT_EQ(total, 0u) << c.name;
    EXPECT_EQ(images, 1u) << c.name;
    EXPECT_EQ(p.mpf->GetScreenNailOffset(), 0u) << c.name;
  }
}

// Bounds whose two sides differ only in what is reported: a segment of 15 bytes is too
// small and one of 16 is analysed; both IFD offsets are taken from 8 to the TIFF length
// - 6. The APP2 hook takes an identifier from a length of 10 on.
TEST(MpfReader, SegmentSizeAndIfdOffsetsAtTheirBounds) {
  const Bytes app2 = MpfApp2(false, kStereo, 5);
  const UInt32 length = static_cast<UInt32>(app2.size() - 8);  // the TIFF structure
  const size_t firstAt = 8 + 4;
  const size_t nextAt = 8 + 8 + 2 + 3 * 12;
  struct Row {
    const char* name;
    Bytes app2;
    const char* line;
    bool printed;
  };
  auto with = [&](size_t at, UInt32 value) {
    Bytes b = app2;
    MSL::MSLD_Base::SetUInt32(0, value, b.data() + at);
    return b;
  };
  const char* kIndex = "Err AnaMpfTags Not Find MP Index IFD";
  const char* kIndividual = "Err AnaMpfTags Mp Individual IFD size is wrong";
  const char* kSmall = "Err AnaMpfTags Size is too small!";
  const Row rows[] = {
      {"15-byte segment", Segment(0xE2, Text("MPF\0II*\0\x08\0\0")), kSmall, true},
      {"16-byte segment", Segment(0xE2, Text("MPF\0II*\0\x08\0\0\0")), kSmall, false},
      {"index at 7", with(firstAt, 7), kIndex, true},
      {"index at length - 6", with(firstAt, length - 6), kIndex, false},
      {"index at length - 5", with(firstAt, length - 5), kIndex, true},
      {"individual at 7", with(nextAt, 7), kIndividual, true},
      {"individual at 8", with(nextAt, 8), kIndividual, false},
      {"individual at length - 6", with(nextAt, length - 6), kIndividual, false},
      {"individual at length - 5", with(nextAt, length - 5), kIndividual, true},
  };
  ASSERT_EQ(MSL::MSLD_Base::GetUInt32(0, app2.data() + nextAt), 8u + 2 + 36 + 4 + 80);
  for (const Row& row : rows) {
    Bytes jpeg = SyntheticJpeg({row.app2});
    MSLD_MpfR r;
    const std::string lines =
        ErrorLines([&] { r.AnaMpfData(jpeg.data(), static_cast<UInt32>(jpeg.size()), true, 1); });
    EXPECT_EQ(lines.find(row.line) != std::string::npos, row.printed) << row.name << "\n" << lines;
  }
  MSLD_MpfR r;
  EXPECT_FALSE(r.CheckIdentifierOfAPP2(9, "MPF"));
  EXPECT_TRUE(r.CheckIdentifierOfAPP2(10, "MPF"));
  EXPECT_FALSE(r.CheckIdentifierOfAPP2(10, "MPG"));
}

TEST(MpfReader, ShortWindow) {
  Bytes jpeg = SyntheticJpeg({MpfApp2(false, kStereo, 5)});
  // A window that ends with the segment holds it; one byte less does not.
  const size_t end = 2 + MpfApp2(false, kStereo, 5).size();
  Parsed exact = Parse(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(end)), false);
  EXPECT_EQ(exact.ec, EC_OK);
  EXPECT_EQ(exact.mpf->GetScreenNailSize(), 700u);
  EXPECT_EQ(Parse(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(end) - 1), false).ec, EC_SHORT_DATA);
  Bytes cut(jpeg.begin(), jpeg.begin() + 60);
  EXPECT_EQ(Parse(cut, false).ec, EC_SHORT_DATA);
  Parsed whole = Parse(cut, true);
  EXPECT_EQ(whole.ec, EC_OK);  // the table lies beyond the cut: nothing known
  UInt32 total = 9;
  whole.mpf->GetImageInfo(&total, nullptr, nullptr, 0);
  EXPECT_EQ(total, 0u);
}

// The kept table survives a later parse into the same buffer; the shift edits both.
TEST(MpfReader, ShiftKeepsTableAndParsedBytesTogether) {
  Bytes jpeg = SyntheticJpeg({MpfApp2(true, kStereo, 5)});
  Parsed p = Parse(jpeg);
  p.mpf->ShiftImageOffsetInAppTwo(4098);
  Parsed again = Parse(p.data);
  UInt32 off = 0, size = 0;
  again.mpf->GetMainDataInfo(&off, &size);
  EXPECT_EQ(size, 5000u + 4098);
  again.mpf->GetImageOffset(3, &off, &size);
  EXPECT_EQ(off, 10u + 5292 + 4098);
  EXPECT_EQ(size, 700u);

  Bytes one = SyntheticJpeg({MpfApp2(false, {{0x20030000u, 5000, 0, 0, 0}}, 1)});
  Parsed single = Parse(one);
  Bytes before = single.data;
  single.mpf->ShiftImageOffsetInAppTwo(10);
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != single.data[i];
  EXPECT_EQ(changed, 1u);  // the low byte of entry 1's size only
}

TEST(MpfWriter, PrimaryWithScreenNailIs90BytesAndReadsBack) {
  auto w = std::make_unique<MSLD_MpfRW>();
  Pub::StillInfo still;
  still.primary.screenNail.fileOffset = 123;
  still.primary.screenNail.size = 777;
  w->InitRecMpfIfds();
  w->SetMpIndexData(&still, MSLD_MpfRW::MPTYPE_PRIMARY);
  w->SetMpIndexValid(true);
  EXPECT_EQ(w->GetAppTwoSize(), 90u);
  // SOI, the segment with 6 bytes of padding, then a small image.
  Bytes plain = SyntheticJpeg({});
  Bytes jpeg = Concat({Bytes{0xFF, 0xD8}, Bytes(96, 0), Bytes(plain.begin() + 2, plain.end())});
  w->SetMpIndexOffset(jpeg.data() + 2, 1, jpeg.data() + 500, 777);
  // The first image's entry takes a size, never an offset.
  w->SetMpIndexOffset(jpeg.data() + 2, 0, jpeg.data() + 300, 4321);
  ASSERT_EQ(w->MakeAppTwo(jpeg.data() + 2, 6), EC_OK);
  Parsed p = Parse(jpeg);
  MSL::MpEntryData e1, e2;
  ASSERT_TRUE(p.mpf->GetEntry(1, &e1));
  ASSERT_TRUE(p.mpf->GetEntry(2, &e2));
  EXPECT_EQ(e1.attribute, 0xA0030000u);
  EXPECT_EQ(e1.size, 4321u);
  EXPECT_EQ(e1.offset, 0u);
  EXPECT_EQ(e1.dependent1, 2);
  EXPECT_EQ(e2.attribute, 0x40010002u);
  EXPECT_EQ(e2.size, 777u);
  EXPECT_EQ(e2.offset, 500u - 2 - 8);
  EXPECT_EQ(p.mpf->GetScreenNailOffset(), 500u);
  EXPECT_EQ(jpeg[2 + 3], 90 - 2 + 6);  // length field counts the padding
}

TEST(MpfWriter, IndividualIfdAndMultiImageTable) {
  auto w = std::make_unique<MSLD_MpfRW>();
  Pub::MpfSrcData src;
  src.individualNum = 2;
  src.baseViewpointNum = 1;
  src.convergenceAnglePresent = true;
  src.convergenceAngleNum = -3;
  src.convergenceAngleDen = 2;
  Pub::JpgInfoArea images[3];
  images[1].screenNail.size = 50;
  images[0].src.area[Pub::ExifSrcInfoArea::AREA_MPF_SRC] = {&src, sizeof(src)};
  Pub::StillInfo still;
  still.imageCount = 3;
  still.representativeNum = 2;
  still.images = images;
  w->InitRecMpfIfds();
  w->SetMpIndexData(&still, 0x020002);
  w->SetMpIndexValid(true);
  w->SetMpIndividualData(&images[0]);
  EXPECT_EQ(w->GetWriteEntryCount(), 4u);
  Bytes seg(w->GetAppTwoSize());
  ASSERT_EQ(w->MakeAppTwo(seg.data(), 0), EC_OK);
  Bytes plain = SyntheticJpeg({});
  Parsed p = Parse(Concat({Bytes{0xFF, 0xD8}, seg, Bytes(plain.begin() + 2, plain.end())}));
  UInt32 total = 0, count = 0, rep = 0;
  p.mpf->GetImageInfo(&total, &count, &rep, 0);
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(rep, 2u);  // entries: image 1, image 2, its screen-nail, image 3
  Pub::MpfSrcData back;
  ASSERT_TRUE(p.mpf->GetMpfSrcData(&back));
  EXPECT_EQ(back.individualNum, 2u);
  EXPECT_TRUE(back.convergenceAnglePresent);
  EXPECT_EQ(back.convergenceAngleNum, -3);
  EXPECT_FALSE(back.viewpointDistancePresent);
}

// Images are added while the next free entry index is at most 28: 29 plain images, or
// 15 images with their screen-nails (30 entries), of 40.
TEST(MpfWriter, EntryTableStopsPastIndex28) {
  for (bool screenNails : {false, true}) {
    std::vector<Pub::JpgInfoArea> images(40);
    for (auto& image : images) image.screenNail.size = screenNails ? 50 : 0;
    Pub::StillInfo still;
    still.imageCount = 40;
    still.representativeNum = 1;
    still.images = images.data();
    auto w = std::make_unique<MSLD_MpfRW>();
    w->InitRecMpfIfds();
    w->SetMpIndexData(&still, 0x020002);
    w->SetMpIndexValid(true);
    EXPECT_EQ(w->GetWriteEntryCount(), screenNails ? 30u : 29u);
    Bytes seg(w->GetAppTwoSize());
    ASSERT_EQ(w->MakeAppTwo(seg.data(), 0), EC_OK);
    Bytes plain = SyntheticJpeg({});
    Parsed p = Parse(Concat({Bytes{0xFF, 0xD8}, seg, Bytes(plain.begin() + 2, plain.end())}));
    UInt32 total = 0, count = 0, rep = 0;
    p.mpf->GetImageInfo(&total, &count, &rep, 0);
    EXPECT_EQ(total, screenNails ? 30u : 29u);
    EXPECT_EQ(count, screenNails ? 15u : 29u);
  }
}

}  // namespace
