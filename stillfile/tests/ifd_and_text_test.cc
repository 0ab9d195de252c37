// The TIFF IFD model (analysis, sizes, writing) and the date and text helpers.
#include <cstring>

#include "gtest/gtest.h"
#include "stillfile/msld_base.h"
#include "stillfile/tests/fixtures.h"

namespace {

using MSL::MSLD_Base;
using MSL::UInt32;
using MSL::UInt8;
using Ifd = MSLD_Base::Ifd;
using stillfile_test::Bytes;

// Appends a 12-byte entry in the given order.
void Entry(Bytes& b, UInt8 order, uint16_t tag, uint16_t type, UInt32 count, UInt32 value) {
  // One TIFF IFD entry: tag, type, count and the 4-byte value-or-offset field. Order 0 writes
  // little-endian and 1 big-endian, as the inline SHORT below shows.
  UInt8 e[12];
  MSLD_Base::SetUInt16(order, tag, e);
  MSLD_Base::SetUInt16(order, type, e + 2);
  MSLD_Base::SetUInt32(order, count, e + 4);
  MSLD_Base::SetUInt32(order, value, e + 8);
  b.insert(b.end(), e, e + 12);
}

TEST(IfdModel, AnalysisFillsTemplateSlotsAndDropsBadEntries) {
  // The whole case runs in both byte orders.
  for (UInt8 order : {0, 1}) {
    // Header (8 bytes), IFD at 8 with 4 entries, then the long values.
    Bytes b(8, 0);
    uint8_t n[2];
    MSLD_Base::SetUInt16(order, 4, n);
    b.insert(b.end(), n, n + 2);
    // An inline SHORT sits in the first two bytes of the value field. The 32-bit value is picked
    // so those bytes read 0x0040: 40 00 00 00 little-endian, 00 40 00 00 big-endian.
    Entry(b, order, 0x0100, 3, 1, order == 0 ? 0x0040 : 0x00400000);  // SHORT inline
    // Eight bytes of LONGs do not fit inline, so 4 is an offset, and it points into the header.
    Entry(b, order, 0x0101, 4, 2, 4);                                   // LONG x2 at offset 4: refused
    Entry(b, order, 0x0102, 2, 6, 62);                                  // ASCII at 62
    Entry(b, order, 0x0999, 4, 1, 5);                                   // not in the template
    uint8_t next[4];
    MSLD_Base::SetUInt32(order, 0x1234, next);
    b.insert(b.end(), next, next + 4);
    // 8 header + 2 count + 4 × 12 entries + 4 next = 62, so the string starts exactly at the ASCII
    // entry's offset.
    ASSERT_EQ(b.size(), 62u);
    for (char c : std::string("hello")) b.push_back(static_cast<UInt8>(c));
    b.push_back(0);
    // Only slots whose tag matches an entry are filled; entry 0x0999 has no slot and is skipped.
    Ifd::Tag slots[3];
    slots[0].tag = 0x0100;
    slots[1].tag = 0x0101;
    slots[2].tag = 0x0102;
    Ifd ifd;
    ifd.count = 3;
    ifd.tags = slots;
    MSLD_Base base;
    ASSERT_EQ(base.AnaTagStructure(b.data(), b.size(), 8, b.size() - 8, order, &ifd), MSL::EC_OK);
    EXPECT_EQ(slots[0].count, 1u);
    EXPECT_EQ(MSLD_Base::GetUInt16(order, slots[0].value.ptr), 0x40);
    EXPECT_EQ(slots[1].count, 0u);
    EXPECT_EQ(slots[2].count, 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(slots[2].value.ptr), "hello");
    EXPECT_EQ(ifd.next, 0x1234u);
    // A long value may start at offset 8, not before.
    for (MSL::UInt32 at : {7u, 8u}) {
      Bytes c = b;
      // 8 + 2 + 12 + 8 = 30 is the value field of the second entry, the LONG pair.
      MSLD_Base::SetUInt32(order, at, c.data() + 8 + 2 + 12 + 8);
      // Counts are cleared so that a slot filled by the earlier pass cannot pass for a fresh
      // result.
      for (Ifd::Tag& t : slots) t.count = 0;
      ASSERT_EQ(base.AnaTagStructure(c.data(), c.size(), 8, c.size() - 8, order, &ifd), MSL::EC_OK);
      EXPECT_EQ(slots[1].count, at == 8 ? 2u : 0u) << at;
    }
    // Two entries need 30 bytes of IFD.
    Bytes two(8, 0);
    MSLD_Base::SetUInt16(order, 2, n);
    two.insert(two.end(), n, n + 2);
    // Two entries need 2 + 2 × 12 + 4 = 30 bytes. An ifdSize of 29 is one short.
    two.resize(8 + 30, 0);
    EXPECT_EQ(base.AnaTagStructure(two.data(), two.size(), 8, 29, order, &ifd), MSL::EC_FORMAT);
    EXPECT_EQ(base.AnaTagStructure(two.data(), two.size(), 8, 30, order, &ifd), MSL::EC_OK);
    // An entry count past the data is refused even with a generous ifdSize.
    EXPECT_EQ(base.AnaTagStructure(two.data(), 20, 8, 1000, order, &ifd), MSL::EC_FORMAT);
    EXPECT_EQ(base.AnaTagStructure(two.data(), 9, 8, 1000, order, &ifd), MSL::EC_FORMAT);
  }
}

TEST(IfdModel, HugeCountsAreRefusedWithoutOverflow) {
  Bytes b(8, 0);
  b.push_back(1);
  b.push_back(0);
  // 2^30 RATIONALs × 8 bytes = 2^33 bytes, beyond 32 bits, so the slot stays empty.
  Entry(b, 0, 0x0200, 5, 0x40000000, 8);  // RATIONAL x 2^30: 8 GiB of values
  b.resize(b.size() + 4, 0);
  Ifd::Tag slot;
  slot.tag = 0x0200;
  Ifd ifd;
  ifd.count = 1;
  ifd.tags = &slot;
  MSLD_Base base;
  ASSERT_EQ(base.AnaTagStructure(b.data(), b.size(), 8, b.size() - 8, 0, &ifd), MSL::EC_OK);
  EXPECT_EQ(slot.count, 0u);
  UInt8 err = 0;
  // The 64-bit size is exact (0x200000000), while the 32-bit one saturates at 0xFFFFFFFF.
  EXPECT_EQ(MSLD_Base::GetTagValueSize64(5, 0x40000000, &err), UINT64_C(0x200000000));
  EXPECT_EQ(MSLD_Base::GetTagValueSize(5, 0x40000000, &err), 0xFFFFFFFFu);
  EXPECT_EQ(MSLD_Base::GetTagValueSize(11, 4, &err), 0u);
  EXPECT_EQ(err, 1);
  // One LONG fits inline and needs just the 12-byte entry. Two add 8 bytes of values: 20.
  EXPECT_EQ(MSLD_Base::GetTagSize(4, 1), 12u);
  EXPECT_EQ(MSLD_Base::GetTagSize(4, 2), 20u);
}

TEST(IfdModel, SizesAndWrittenBytes) {
  Ifd::Tag tags[3];
  tags[0].tag = 0x010F;
  tags[0].type = 2;
  tags[0].count = 5;
  tags[0].value.ptr = reinterpret_cast<const UInt8*>("Kova");
  Ifd ifd;
  ifd.count = 1;
  ifd.tags = tags;
  MSL::UInt16 sizes[2] = {0, 0};
  // The 5-byte string "Kova" plus NUL is stored as 6 bytes, padded to even.
  MSLD_Base::GetIfdsSize(&ifd, 1, sizes);
  EXPECT_EQ(sizes[0], 24);  // 2 + 12 + 4 + 6

  tags[1] = Ifd::Tag();
  tags[1].tag = 0x0112;
  tags[1].type = 3;
  tags[1].count = 1;
  MSLD_Base::SetUInt16(0, 6, tags[1].value.bytes);
  tags[2] = Ifd::Tag();
  tags[2].tag = 0x0111;  // StripOffsets absent still takes an entry
  Ifd three;
  three.count = 3;
  three.tags = tags;
  MSLD_Base::GetIfdsSize(&three, 1, sizes);
  EXPECT_EQ(sizes[0], 2 + 12 + 12 + 12 + 4 + 6);

  Ifd two;
  two.count = 2;
  two.tags = tags;
  // The 0xAA fill shows which bytes the writer touched, such as the zeroed pad byte and the zeroed
  // unused half of the SHORT.
  UInt8 buffer[64];
  std::memset(buffer, 0xAA, sizeof(buffer));
  UInt32 position = 10;
  MSL::UInt16 dataSize = 0;
  MSLD_Base base;
  ASSERT_EQ(base.MakeTagsData(&two, buffer, 8, &position, &dataSize), MSL::EC_OK);
  // Entries go from position 10 with no count field, and position moves past the two 12-byte
  // entries to 34. The values follow 4 bytes later, and dataSize 6 is the padded string.
  EXPECT_EQ(position, 34u);
  EXPECT_EQ(dataSize, 6);
  // Entry 0: ASCII 5 at P = 10 + 24 + 4 = 38, stored as 38 - base.
  EXPECT_EQ(MSLD_Base::GetUInt32(0, buffer + 18), 30u);
  EXPECT_EQ(std::memcmp(buffer + 38, "Kova\0\0", 6), 0);
  // Entry 1: SHORT 6 in the first two bytes, the other two zeroed.
  EXPECT_EQ(buffer[30], 6);
  EXPECT_EQ(buffer[31], 0);
  EXPECT_EQ(buffer[32], 0);
  EXPECT_EQ(buffer[33], 0);
}

TEST(TextHelpers, DatesAndNumbers) {
  MSL::T_LTM t;
  // The day is checked against 1 to 31, not against the month, so February 30 parses.
  EXPECT_TRUE(MSLD_Base::ChgDateTime("2013:02:30 10:20:30", &t));
  EXPECT_EQ(t.year, 2013);
  EXPECT_EQ(t.day, 30);
  EXPECT_EQ(t.second, 30);
  MSL::T_LTM untouched;
  untouched.year = 7;
  // A refused text leaves the output as it was.
  EXPECT_FALSE(MSLD_Base::ChgDateTime("2013:13:01 00:00:00", &untouched));
  EXPECT_EQ(untouched.year, 7);
  // '-' and 'T' are accepted in place of ':' and the space.
  EXPECT_TRUE(MSLD_Base::ChgDateTime("2013-01-01T00:00:00", &t));
  EXPECT_FALSE(MSLD_Base::ChgDateTime("2013:01:01", &t));  // short text is not read past its end
  MSL::T_LTM five;
  five.year = 5;
  five.month = 1;
  five.day = 1;
  char text[20];
  // The year is not zero-padded: year 5 prints as "5".
  MSLD_Base::CnvDateToStr(five, text);
  EXPECT_STREQ(text, "5:01:01 00:00:00");
  MSL::UInt16 y;
  UInt8 m, d;
  EXPECT_TRUE(MSLD_Base::ChgDateStamp("2024:02:29", &y, &m, &d));
  EXPECT_EQ(y, 2024);
  EXPECT_FALSE(MSLD_Base::ChgDateStamp("2024:00:29", &y, &m, &d));
  EXPECT_EQ(MSLD_Base::StrHexToUInt32("0100"), 0x0100u);
  // Parsing stops at the first non-hex character.
  EXPECT_EQ(MSLD_Base::StrHexToUInt32("12G"), 0x12u);
  // Beyond eight digits the leading ones are shifted out, keeping the low 32 bits.
  EXPECT_EQ(MSLD_Base::StrHexToUInt32("123456789a"), 0x3456789Au);
  // Twelve bytes hold the ten digits of 4294967295 plus the NUL.
  char dec[12];
  MSLD_Base::StrUInt32ToDec(4294967295u, dec);
  EXPECT_STREQ(dec, "4294967295");
  MSLD_Base::StrUInt32ToDec(0, dec);
  EXPECT_STREQ(dec, "0");
  EXPECT_EQ(MSLD_Base::StrChar2Int('f'), 15);
  EXPECT_EQ(MSLD_Base::StrChar2Int('g'), -1);
  EXPECT_EQ(MSLD_Base::StrToUpper('q'), 'Q');
  EXPECT_EQ(MSLD_Base::StrToUpper('1'), '1');
}

// Each field of a date-time or date stamp at its largest valid value and one past it.
TEST(TextHelpers, DateFieldBounds) {
  // Each row pairs a text with the expected result. The maxima 9999, 12, 31, 23, 59 and 59 pass;
  // one past any field fails, and month or day 0 fails too.
  struct Case {
    const char* text;
    bool ok;
  } times[] = {{"9999:12:31 23:59:59", true}, {"2024:13:31 23:59:59", false}, {"2024:12:32 23:59:59", false},
               {"2024:12:31 24:59:59", false}, {"2024:12:31 23:60:59", false}, {"2024:12:31 23:59:60", false},
               {"2024:00:31 23:59:59", false}, {"2024:12:00 23:59:59", false}};
  for (const Case& c : times) {
    MSL::T_LTM t;
    EXPECT_EQ(MSLD_Base::ChgDateTime(c.text, &t), c.ok) << c.text;
  }
  const Case stamps[] = {{"9999:12:31", true}, {"2024:13:31", false}, {"2024:12:32", false}, {"2024:12:00", false}};
  for (const Case& c : stamps) {
    MSL::UInt16 y;
    UInt8 m, d;
    EXPECT_EQ(MSLD_Base::ChgDateStamp(c.text, &y, &m, &d), c.ok) << c.text;
  }
}

}  // namespace
