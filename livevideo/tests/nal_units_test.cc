#include "livevideo/nal_units.h"

#include <gtest/gtest.h>

#include <vector>

namespace livevideo {
namespace {

using Bytes = std::vector<uint8_t>;

int Find(const Bytes& b, int from) { return findStartCode(b.data(), from, static_cast<int>(b.size())); }

TEST(FindStartCode, FindsThreeAndFourByteCodesAtEvenAndOddIndices) {
  struct Case {
    Bytes bytes;
    int from;
    int expected;
  } cases[] = {
      {{9, 9, 0, 0, 1, 5, 5, 5, 5, 5}, 0, 2},     // three-byte code at an even index
      {{9, 9, 9, 0, 0, 1, 5, 5, 5, 5}, 0, 3},     // three-byte code at an odd index
      {{9, 9, 0, 0, 0, 1, 5, 5, 5, 5}, 0, 2},     // four-byte code, even
      {{9, 9, 9, 0, 0, 0, 1, 5, 5, 5}, 0, 3},     // four-byte code, odd
      {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0, 10},    // none
      {{0, 0, 1, 9, 9, 9, 9, 0, 0, 1}, 2, 10},    // a code inside the last five bytes is not reached
      {{0, 0, 1, 9, 0, 0, 1, 9, 9, 9, 9}, 2, 4},  // skips the code before `from`
      {{9, 9, 0, 0, 0, 0, 1, 5, 5, 5}, 0, 3},     // zero, zero, then a four-byte code
      {{0, 0, 1, 9, 0, 0, 1, 9, 9, 9}, 2, 4},     // the last index examined (k + 1 < size - 4)
      {{0, 0, 1, 9, 9, 0, 0, 1, 9, 9}, 2, 5},     // found from index 4
      {{0, 0, 1, 9, 9, 0, 0, 1, 9, 9}, 3, 10},    // but not from 3: index 5 is past the last
  };
  for (const Case& c : cases) {
    int at = Find(c.bytes, c.from);
    EXPECT_EQ(at, c.expected);
  }
}

std::vector<NalUnit> Walk(const Bytes& b) {
  std::vector<NalUnit> units;
  forEachNalUnit(b.data(), static_cast<int>(b.size()), [&](const NalUnit& n) { units.push_back(n); });
  return units;
}

TEST(NalWalk, SplitsSpsPpsIdrAndDropsEmptyUnits) {
  Bytes au = {0, 0, 0, 1, 0x67, 1, 2, 3, 4,  // SPS
              0, 0, 1, 0x68, 7, 7,           // PPS
              0, 0, 0, 1, 0, 0, 1,           // an empty unit between two codes
              0x65, 8, 8, 8, 8, 8, 8};        // IDR slice
  std::vector<NalUnit> units = Walk(au);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].type, 7);
  EXPECT_EQ(units[0].start, 4);
  EXPECT_EQ(units[0].length, 5);
  EXPECT_EQ(units[1].type, 8);
  EXPECT_EQ(units[1].length, 3);
  EXPECT_EQ(units[2].type, 5);
  EXPECT_EQ(units[2].length, 7);
}

TEST(NalWalk, ShortPacketsHoldNoUnitAndMalformedCodesNeverGiveNegativeLengths) {
  EXPECT_TRUE(Walk({0, 0, 0, 1, 0x65}).empty());
  for (const Bytes& b : {Bytes{0, 0, 0, 0, 0, 1, 0x65, 1}, Bytes{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}}) {
    for (const NalUnit& n : Walk(b)) {
      EXPECT_GT(n.length, 0);
      EXPECT_LE(n.start + n.length, static_cast<int>(b.size()));
    }
  }
}

TEST(BeginsWithStartCode, AcceptsOnlyLeadingCodes) {
  Bytes three = {0, 0, 1, 9}, four = {0, 0, 0, 1}, none = {1, 0, 0, 1}, zeros = {0, 0, 0, 0};
  EXPECT_TRUE(beginsWithStartCode(three.data(), 4));
  EXPECT_TRUE(beginsWithStartCode(four.data(), 4));
  EXPECT_FALSE(beginsWithStartCode(none.data(), 4));
  EXPECT_FALSE(beginsWithStartCode(zeros.data(), 4));
  EXPECT_FALSE(beginsWithStartCode(nullptr, 0));
  EXPECT_FALSE(beginsWithStartCode(three.data(), 2));
}

}  // namespace
}  // namespace livevideo
