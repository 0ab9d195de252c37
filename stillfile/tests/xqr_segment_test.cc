// The Xqr APP3 segment and sound block: status of a still's APP3, writing the segment
// into a free area and reading it back in either byte order, and the block split.
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "stillfile/msld_xqr.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::MSLD_XqrR;
using MSL::MSLD_XqrRW;
using MSL::UInt32;
using MSL::UInt8;
namespace Pub = MSL::PubStillCom;

Bytes FreeArea(size_t size = 4098) {
  Bytes a(size, 0);
  a[0] = 0xFF;
  a[1] = 0xE3;
  a[2] = static_cast<UInt8>((size - 2) >> 8);
  a[3] = static_cast<UInt8>(size - 2);
  return a;
}

Pub::SPTagSrcInfo FullMeta() {
  Pub::SPTagSrcInfo info;
  info.individualNum = 1;
  const UInt32 values[5] = {3000, 1, 500, 2, 7};
  for (int i = 0; i < 5; ++i) {
    info.pair[i].present = true;
    info.pair[i].value = values[i];
  }
  return info;
}

// Writes an Xqr segment for one entry into a free area of `size` bytes placed in a
// synthetic JPEG; the block is said to start at `blockOffset` with `blockSize` bytes.
Bytes JpegWithXqr(const Pub::SPTagSrcInfo& info, UInt32 type, UInt32 blockOffset, UInt32 blockSize,
                  size_t areaSize = 4098) {
  Bytes jpeg = SyntheticJpeg({Segment(0xE0, Text("JFIF\0\1\1")), FreeArea(areaSize)});
  MSLD_XqrRW w;
  EXPECT_EQ(w.AnaXqrData(jpeg.data(), jpeg.size(), true), MSL::EC_OK);
  EXPECT_EQ(w.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING);
  Pub::SPTagSrcInfo copy = info;
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&copy, sizeof(copy)};
  meta.spType = type;
  w.SetSpIndexData(meta);
  w.SetSpIndexValid(true);
  EXPECT_EQ(w.SetSpIndexOffset(w.GetAppThreeStOffset(), 0, blockOffset, blockSize), MSL::EC_OK);
  w.SetSpIndividualData(meta);
  EXPECT_EQ(w.MakeAppThreeForOW(jpeg.data() + w.GetAppThreeStOffset(), 0), MSL::EC_OK);
  return jpeg;
}

constexpr size_t kApp3At = 2 + 11;  // SOI + the APP0 of JpegWithXqr

TEST(XqrSegment, FreeAreaForeignAndMissingApp3) {
  MSLD_XqrR r;
  Bytes free = SyntheticJpeg({FreeArea()});
  ASSERT_EQ(r.AnaXqrData(free.data(), free.size(), true), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING);
  EXPECT_EQ(r.GetAppThreeStOffset(), 2u);
  EXPECT_EQ(r.GetAppThreeSize(), 4098u);

  Bytes dirty = free;
  dirty[2 + 100] = 1;
  ASSERT_EQ(r.AnaXqrData(dirty.data(), dirty.size(), true), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FOREIGN_APP3);

  // 4094 zero bytes make a free area, 4093 do not.
  for (size_t size : {size_t{0x0F00 + 2}, size_t{4097}}) {
    Bytes small = SyntheticJpeg({FreeArea(size)});
    ASSERT_EQ(r.AnaXqrData(small.data(), small.size(), true), MSL::EC_OK);
    EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FOREIGN_APP3) << size;
  }

  Bytes none = SyntheticJpeg({Segment(0xE1, Text("Exif\0\0"))});
  ASSERT_EQ(r.AnaXqrData(none.data(), none.size(), true), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_NONE);

  // Sizes 15 and 16.
  Bytes tiny = SyntheticJpeg({Segment(0xE3, Bytes(11, 1))});
  EXPECT_EQ(r.AnaXqrData(tiny.data(), tiny.size(), true), MSL::EC_OK);  // the analysis reports 0 ...
  UInt32 off, size;
  EXPECT_EQ(r.AnaXqrStructure(tiny.data(), tiny.size(), true, &off, &size), MSL::EC_FORMAT);  // ... its structure 7
  Bytes sixteen = SyntheticJpeg({Segment(0xE3, Bytes(12, 1))});
  EXPECT_EQ(r.AnaXqrStructure(sixteen.data(), sixteen.size(), true, &off, &size), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FOREIGN_APP3);

  // The largest segment a length field allows (65,537 bytes) is still a free area.
  Bytes largest = SyntheticJpeg({FreeArea(65537)});
  EXPECT_EQ(r.AnaXqrStructure(largest.data(), largest.size(), true, &off, &size), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING);
  EXPECT_EQ(size, 65537u);
}

TEST(XqrSegment, ForeignApp3BeforeXqrIsPassedOver) {
  Bytes withXqr = JpegWithXqr(FullMeta(), 5, 9000, 128);
  Bytes segment(withXqr.begin() + kApp3At, withXqr.begin() + kApp3At + 4098);
  Bytes foreign = Segment(0xE3, Text("META\0abcdefgh"));
  Bytes jpeg = SyntheticJpeg({foreign, segment, FreeArea()});
  MSLD_XqrR r;
  ASSERT_EQ(r.AnaXqrData(jpeg.data(), jpeg.size(), true), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_EXISTING);
  EXPECT_EQ(r.GetAppThreeStOffset(), 2 + foreign.size());
  // An Xqr segment ends the search even when a free area follows.
  Bytes xqrFirst = SyntheticJpeg({segment, FreeArea()});
  ASSERT_EQ(r.AnaXqrData(xqrFirst.data(), xqrFirst.size(), true), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_EXISTING);
  EXPECT_EQ(r.GetAppThreeStOffset(), 2u);
}

TEST(XqrSegment, WrittenSegmentLayoutAndReadBack) {
  Bytes jpeg = JpegWithXqr(FullMeta(), 0x00000051, 20000, 1028);
  const UInt8* s = jpeg.data() + kApp3At;
  EXPECT_EQ(s[2], 0x10);  // length field kept
  EXPECT_EQ(s[3], 0x00);
  EXPECT_EQ(std::memcmp(s + 4, "XQR\0II", 6), 0);
  EXPECT_EQ(MSL::MSLD_Base::GetUInt16(0, s + 10), 42);
  EXPECT_EQ(MSL::MSLD_Base::GetUInt32(0, s + 12), 8u);
  EXPECT_EQ(MSL::MSLD_Base::GetUInt16(0, s + 16), 3);  // SP Index IFD tags
  // Index IFD: 58 bytes; its next offset points at the Individual IFD.
  EXPECT_EQ(MSL::MSLD_Base::GetUInt32(0, s + 16 + 2 + 36), 8u + 58u);
  EXPECT_EQ(MSL::MSLD_Base::GetUInt16(0, s + 16 + 58), 7);  // Individual IFD tags
  EXPECT_TRUE(MSLD_XqrR::IsAllZero(s + 164, 4098 - 164));
  EXPECT_EQ(MSL::MSLD_Base::GetUInt32(0, s + 156), 7u);  // the last value written (0xB205)

  MSLD_XqrR r;
  ASSERT_EQ(r.AnaXqrData(jpeg.data(), jpeg.size(), true), MSL::EC_OK);
  ASSERT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_EXISTING);
  EXPECT_TRUE(r.IsHandleableVersion());
  MSL::UInt16 version = 0;
  r.GetXqrVersion(&version);
  EXPECT_EQ(version, 0x0100);
  UInt32 total = 0, matching = 0;
  r.GetXqrInfo(&total, &matching, 0x51);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(matching, 1u);
  r.GetXqrInfo(&total, &matching, 0x52);
  EXPECT_EQ(matching, 0u);
  UInt32 offset = 0, size = 0;
  ASSERT_EQ(r.GetImageOffset(1, &offset, &size), MSL::EC_OK);
  EXPECT_EQ(offset, 20000u);
  EXPECT_EQ(size, 1028u);
  EXPECT_EQ(r.GetImageOffset(2, &offset, &size), MSL::EC_ARGUMENT);
  {
    // A block that would end past 4 GiB.
    Bytes far = JpegWithXqr(FullMeta(), 0x51, 0xFFFFFF00u, 0x200);
    MSLD_XqrR rf;
    ASSERT_EQ(rf.AnaXqrData(far.data(), far.size(), true), MSL::EC_OK);
    EXPECT_EQ(rf.GetImageOffset(1, &offset, &size), MSL::EC_FILE_SYSTEM);
  }
  EXPECT_EQ(r.GetImageOffset(0, &offset, &size), MSL::EC_ARGUMENT);
  UInt32 h = 0, f = 0;
  ASSERT_EQ(r.GetSoundHeaderFooterSizeFromSpEntry(1, &h, &f), MSL::EC_OK);
  EXPECT_EQ(h, 16u);
  EXPECT_EQ(f, 12u);
  Pub::SPTagSrcInfo got;
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&got, sizeof(got)};
  ASSERT_EQ(r.GetSoundMeta(1, &meta), MSL::EC_OK);
  EXPECT_EQ(meta.spType, 0x51u);
  EXPECT_EQ(got.individualNum, 1u);
  Pub::SPTagSrcInfo want = FullMeta();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(got.pair[i].present);
    EXPECT_EQ(got.pair[i].value, want.pair[i].value);
  }
}

// Rewrites every number of a little-endian Xqr segment in big-endian order.
void ToBigEndian(UInt8* s) {
  UInt8* tiff = s + 8;
  tiff[0] = tiff[1] = 'M';
  auto swap16 = [](UInt8* p) { std::swap(p[0], p[1]); };
  auto swap32 = [](UInt8* p) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  };
  swap16(tiff + 2);
  swap32(tiff + 4);
  UInt32 ifd = 8;
  while (ifd != 0) {
    UInt32 n = MSL::MSLD_Base::GetUInt16(0, tiff + ifd);
    swap16(tiff + ifd);
    for (UInt32 i = 0; i < n; ++i) {
      UInt8* e = tiff + ifd + 2 + 12 * i;
      uint16_t tag = MSL::MSLD_Base::GetUInt16(0, e);
      uint16_t type = MSL::MSLD_Base::GetUInt16(0, e + 2);
      swap16(e);
      swap16(e + 2);
      swap32(e + 4);
      if (type == 4) swap32(e + 8);
      if (tag == 0xB002) {
        UInt8* entry = tiff + MSL::MSLD_Base::GetUInt32(0, e + 8);
        swap32(e + 8);
        swap32(entry);
        swap32(entry + 4);
        swap32(entry + 8);
        swap16(entry + 12);
        swap16(entry + 14);
      }
    }
    UInt8* next = tiff + ifd + 2 + 12 * n;
    UInt32 nextOffset = MSL::MSLD_Base::GetUInt32(0, next);
    swap32(next);
    ifd = nextOffset;
  }
}

TEST(XqrSegment, BigEndianSegmentReadsTheSame) {
  Bytes jpeg = JpegWithXqr(FullMeta(), 0x51, 20000, 1028);
  ToBigEndian(jpeg.data() + kApp3At);
  MSLD_XqrR r;
  ASSERT_EQ(r.AnaXqrData(jpeg.data(), jpeg.size(), true), MSL::EC_OK);
  ASSERT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_EXISTING);
  EXPECT_TRUE(r.IsBigEndian());
  UInt32 offset = 0, size = 0;
  ASSERT_EQ(r.GetImageOffset(1, &offset, &size), MSL::EC_OK);
  EXPECT_EQ(offset, 20000u);
  EXPECT_EQ(size, 1028u);
  EXPECT_EQ(r.GetSpType(1), 0x51u);
  Pub::SPTagSrcInfo got;
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&got, sizeof(got)};
  ASSERT_EQ(r.GetSoundMeta(1, &meta), MSL::EC_OK);
  EXPECT_EQ(got.pair[0].value, 3000u);
  EXPECT_EQ(got.pair[4].value, 7u);
}

TEST(XqrSegment, MalformedIndexAndIndividualIfds) {
  Bytes good = JpegWithXqr(FullMeta(), 1, 20000, 100);
  UInt8* tiff = good.data() + kApp3At + 8;
  // The 0xB002 entry is the third of the Index IFD; its count says 15 for one entry.
  {
    Bytes b = good;
    UInt8* count = b.data() + kApp3At + 8 + 8 + 2 + 24 + 4;
    ASSERT_EQ(MSL::MSLD_Base::GetUInt16(0, count - 4), 0xB002);
    MSL::MSLD_Base::SetUInt32(0, 15, count);
    MSLD_XqrR r;
    UInt32 off, size;
    EXPECT_EQ(r.AnaXqrStructure(b.data(), b.size(), true, &off, &size), MSL::EC_FORMAT);
  }
  // An Individual IFD offset of 4 drops the metadata, keeps the entries.
  {
    Bytes b = good;
    MSL::MSLD_Base::SetUInt32(0, 4, b.data() + kApp3At + 8 + 8 + 2 + 36);
    MSLD_XqrR r;
    ASSERT_EQ(r.AnaXqrData(b.data(), b.size(), true), MSL::EC_OK);
    EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_EXISTING);
    Pub::SPTagSrcInfo got;
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&got, sizeof(got)};
    ASSERT_EQ(r.GetSoundMeta(1, &meta), MSL::EC_OK);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(got.pair[i].present);
    UInt32 o, s;
    EXPECT_EQ(r.GetImageOffset(1, &o, &s), MSL::EC_OK);
  }
  // Byte order and first IFD offset.
  {
    Bytes b = good;
    b[kApp3At + 8] = 'X';
    MSLD_XqrR r;
    UInt32 off, size;
    EXPECT_EQ(r.AnaXqrStructure(b.data(), b.size(), true, &off, &size), MSL::EC_FORMAT);
    b = good;
    MSL::MSLD_Base::SetUInt32(0, 4094, b.data() + kApp3At + 12);
    EXPECT_EQ(r.AnaXqrStructure(b.data(), b.size(), true, &off, &size), MSL::EC_FORMAT);
  }
  // Versions: the first two characters decide.
  for (auto c : std::vector<std::pair<std::string, bool>>{{"0100", true}, {"0101", true}, {"0199", true},
                                                          {"0200", false}, {"1000", false}, {"0000", true}}) {
    Bytes b = good;
    // The version value of the Index IFD sits inline in its first entry.
    std::memcpy(b.data() + kApp3At + 8 + 8 + 2 + 8, c.first.data(), 4);
    MSLD_XqrR r;
    ASSERT_EQ(r.AnaXqrData(b.data(), b.size(), true), MSL::EC_OK);
    EXPECT_EQ(r.IsHandleableVersion(), c.second) << c.first;
  }
  // The version tag is read from 4 characters on: one of 3 is neither readable nor a version.
  for (UInt32 count : {3u, 4u}) {
    Bytes b = good;
    MSL::MSLD_Base::SetUInt32(0, count, b.data() + kApp3At + 8 + 8 + 2 + 4);
    MSLD_XqrR r;
    ASSERT_EQ(r.AnaXqrData(b.data(), b.size(), true), MSL::EC_OK);
    EXPECT_EQ(r.IsHandleableVersion(), count == 4) << count;
    MSL::UInt16 version = 0xFFFF;
    r.GetXqrVersion(&version);
    EXPECT_EQ(version, count == 4 ? 0x0100 : 0) << count;
  }
  (void)tiff;
}

// Both IFD offsets of the segment are taken from 8 to its TIFF length - 6 (4090 - 6 in
// the free area of 4098 bytes); the hook takes an identifier from a length of 10 on.
TEST(XqrSegment, IfdOffsetsAndIdentifierAtTheirBounds) {
  const Bytes good = JpegWithXqr(FullMeta(), 1, 20000, 100);
  const size_t firstAt = kApp3At + 8 + 4, nextAt = kApp3At + 8 + 8 + 2 + 36;
  ASSERT_EQ(MSL::MSLD_Base::GetUInt32(0, good.data() + firstAt), 8u);
  struct Row {
    size_t at;
    UInt32 offset;
    const char* line;  // printed when the offset is out of range
    bool out;
  } rows[] = {
      {firstAt, 7, "Err AnaMpfTags Not Find MP Index IFD", true},
      {firstAt, 4084, "Err AnaMpfTags Not Find MP Index IFD", false},
      {firstAt, 4085, "Err AnaMpfTags Not Find MP Index IFD", true},
      {nextAt, 7, "Err AnaXqrTags Sp Individual IFD size is wrong", true},
      {nextAt, 8, "Err AnaXqrTags Sp Individual IFD size is wrong", false},
      {nextAt, 4084, "Err AnaXqrTags Sp Individual IFD size is wrong", false},
      {nextAt, 4085, "Err AnaXqrTags Sp Individual IFD size is wrong", true},
  };
  for (const Row& row : rows) {
    Bytes b = good;
    MSL::MSLD_Base::SetUInt32(0, row.offset, b.data() + row.at);
    MSLD_XqrR r;
    const std::string lines = ErrorLines([&] { r.AnaXqrData(b.data(), static_cast<UInt32>(b.size()), true); });
    EXPECT_EQ(lines.find(row.line) != std::string::npos, row.out) << row.offset << "\n" << lines;
    EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_EXISTING);
  }

  // Entry numbers beyond the table are refused with 1, in every query and in the writer.
  {
    Bytes b = good;
    MSLD_XqrRW q;
    ASSERT_EQ(q.AnaXqrData(b.data(), static_cast<UInt32>(b.size()), true), MSL::EC_OK);
    UInt32 o = 0, sz = 0;
    EXPECT_EQ(q.GetImageOffset(1, &o, &sz), MSL::EC_OK);
    EXPECT_EQ(q.GetImageOffset(2, &o, &sz), MSL::EC_ARGUMENT);
    EXPECT_EQ(q.GetSoundHeaderFooterSizeFromSpEntry(2, &o, &sz), MSL::EC_ARGUMENT);
    Pub::SPTagSrcInfo got;
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&got, sizeof(got)};
    EXPECT_EQ(q.GetSoundMeta(2, &meta), MSL::EC_ARGUMENT);
    meta.sPTagSrcInfoArea.size = sizeof(got) - 1;
    EXPECT_EQ(q.GetSoundMeta(1, &meta), MSL::EC_ARGUMENT);
    Bytes block(100);
    Pub::SoundDataAreaWhole whole{block.data(), 100};
    Pub::SoundDataAreaDiv div;
    EXPECT_EQ(q.GetSoundDataBody(2, &whole, &div), MSL::EC_ARGUMENT);
    Pub::SPTagSrcInfo info = FullMeta();
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    q.SetSpIndexData(meta);
    EXPECT_EQ(q.SetSpIndexOffset(q.GetAppThreeStOffset(), 1, 20000, 100), MSL::EC_ARGUMENT);
    // A block shorter than the header's tag and length is not a sound block.
    Bytes nine(9, 0);
    std::memcpy(nine.data(), "SD_HEAD", 8);
    Pub::BufferArea short9{nine.data(), 9};
    EXPECT_EQ(q.GetSoundHeaderFooterSize(short9, &o, &sz), MSL::EC_FORMAT);
  }

  MSLD_XqrR r;
  EXPECT_FALSE(r.CheckIdentifierOfAPP3(9, "XQR"));
  EXPECT_TRUE(r.CheckIdentifierOfAPP3(10, "XQR"));
  EXPECT_FALSE(r.CheckIdentifierOfAPP3(10, "XQS"));
}

TEST(XqrSegment, SegmentMustHoldTheWrittenIfds) {
  // One entry with all five values needs 164 bytes.
  for (size_t size : {163u, 164u}) {
    Bytes jpeg = SyntheticJpeg({FreeArea(4098)});
    MSLD_XqrRW w;
    ASSERT_EQ(w.AnaXqrData(jpeg.data(), jpeg.size(), true), MSL::EC_OK);
    // Shrink the remembered APP3 by analysing a JPEG whose APP3 is `size` bytes of zero
    // that still counts as free (it is padded to the free-area rule by length only).
    Bytes small(size, 0);
    small[0] = 0xFF;
    small[1] = 0xE3;
    small[2] = static_cast<UInt8>((size - 2) >> 8);
    small[3] = static_cast<UInt8>(size - 2);
    Bytes j2 = SyntheticJpeg({small});
    w.AnaXqrData(j2.data(), j2.size(), true);
    ASSERT_EQ(w.GetAppThreeSize(), size);
    Pub::SPTagSrcInfo info = FullMeta();
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    w.SetSpIndexData(meta);
    w.SetSpIndexValid(true);
    w.SetSpIndividualData(meta);
    EXPECT_EQ(w.MakeAppThreeForOW(j2.data() + 2, 0), size == 164 ? MSL::EC_OK : MSL::EC_ARGUMENT);
  }
}

TEST(XqrSegment, WindowTooShortAsksForMoreAndWholeDataIsClipped) {
  Bytes jpeg = SyntheticJpeg({FreeArea()});
  MSLD_XqrR r;
  EXPECT_EQ(r.AnaXqrData(jpeg.data(), 1000, false), MSL::EC_SHORT_DATA);
  EXPECT_EQ(r.AnaXqrData(jpeg.data(), 3, false), MSL::EC_OK);  // too short to scan at all
  EXPECT_EQ(r.AnaXqrData(jpeg.data(), 4, false), MSL::EC_SHORT_DATA);  // the scan ran out before any APP3
  // Whole data that holds 10 bytes of the APP3: too small a segment.
  UInt32 off = 0, size = 0;
  EXPECT_EQ(r.AnaXqrStructure(jpeg.data(), 12, true, &off, &size), MSL::EC_FORMAT);
  // The same 1000 bytes as the whole data: the segment is taken as far as it goes
  // and is too short to be a free area.
  EXPECT_EQ(r.AnaXqrData(jpeg.data(), 1000, true), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FOREIGN_APP3);
  EXPECT_EQ(r.GetAppThreeSize(), 998u);
}

TEST(SoundBlock, LayoutAndSplit) {
  for (UInt32 n : {0u, 5u}) {
    Bytes block(16 + n + 12);
    MSLD_XqrRW::CreateSoundDataHeader(block.data());
    for (UInt32 i = 0; i < n; ++i) block[16 + i] = static_cast<UInt8>(i + 1);
    MSLD_XqrRW::CreateSoundDataFooter(block.data() + 16 + n, n);
    EXPECT_EQ(std::memcmp(block.data(), "SD_HEAD\0\0\x08\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(std::memcmp(block.data() + 16 + n, "SD_FOOT\0", 8), 0);
    EXPECT_EQ(MSL::MSLD_Base::GetUInt32(1, block.data() + 24 + n), n + 28);
    UInt32 h = 0, f = 0;
    EXPECT_EQ(MSLD_XqrRW::CalcSoundDataSizeForRec(n, &h, &f), n + 28);

    Bytes jpeg = JpegWithXqr(FullMeta(), 1, 9000, n + 28);
    MSLD_XqrR r;
    ASSERT_EQ(r.AnaXqrData(jpeg.data(), jpeg.size(), true), MSL::EC_OK);
    Pub::SoundDataAreaWhole whole{block.data(), static_cast<UInt32>(block.size())};
    Pub::SoundDataAreaDiv div;
    ASSERT_EQ(r.GetSoundDataBody(1, &whole, &div), MSL::EC_OK);
    EXPECT_EQ(div.header.size, 16u);
    EXPECT_EQ(div.body.size, n);
    EXPECT_EQ(div.body.virtTopAddr, block.data() + 16);
    EXPECT_EQ(div.footer.size, 12u);
    // The area must hold the whole entry.
    Pub::SoundDataAreaWhole shortArea{block.data(), static_cast<UInt32>(block.size() - 1)};
    EXPECT_EQ(r.GetSoundDataBody(1, &shortArea, &div), MSL::EC_FORMAT);
    Bytes badHead = block;
    badHead[0] = 'X';
    Pub::SoundDataAreaWhole bh{badHead.data(), static_cast<UInt32>(badHead.size())};
    EXPECT_EQ(r.GetSoundDataBody(1, &bh, &div), MSL::EC_FORMAT);
    EXPECT_EQ(r.GetSoundHeaderFooterSize(bh, &h, &f), MSL::EC_FORMAT);
    Bytes badFoot = block;
    badFoot[16 + n] = 'X';
    Pub::SoundDataAreaWhole bf{badFoot.data(), static_cast<UInt32>(badFoot.size())};
    EXPECT_EQ(r.GetSoundDataBody(1, &bf, &div), MSL::EC_FORMAT);
    // A header that claims more than the block holds.
    Bytes bigHeader = block;
    bigHeader[8] = 0xFF;
    Pub::SoundDataAreaWhole bg{bigHeader.data(), static_cast<UInt32>(bigHeader.size())};
    EXPECT_EQ(r.GetSoundDataBody(1, &bg, &div), MSL::EC_FORMAT);
    bool found = false;
    Pub::BufferArea tail{block.data() + 16 + n, 12};
    EXPECT_EQ(r.IsExistingSoundFooter(tail, &found), MSL::EC_OK);
    EXPECT_TRUE(found);
    Pub::BufferArea notTail{block.data(), 12};
    EXPECT_EQ(r.IsExistingSoundFooter(notTail, &found), MSL::EC_FORMAT);
    EXPECT_FALSE(found);
  }
}

TEST(XqrSegment, FreeAreaBuilderAndDelete) {
  EXPECT_EQ(MSLD_XqrRW::GetAppThreeSizeForRsv(), 4098u);
  Bytes area(4098, 0x55);
  ASSERT_EQ(MSLD_XqrRW::MakeAppThreeForRsv(area.data(), 0), MSL::EC_OK);
  EXPECT_EQ(area, FreeArea());
  Bytes jpeg = JpegWithXqr(FullMeta(), 1, 9000, 40);
  MSLD_XqrRW::DeleteAppThree(jpeg.data() + kApp3At, 4098);
  MSLD_XqrR r;
  ASSERT_EQ(r.AnaXqrData(jpeg.data(), jpeg.size(), true), MSL::EC_OK);
  EXPECT_EQ(r.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING);
}

}  // namespace
