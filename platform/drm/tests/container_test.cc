// The container header: what is written reads back, and every malformed header is
// refused with its reason; the CTR keystream can start at any payload byte.
#include <gtest/gtest.h>

#include <cstring>

#include "container.h"
#include "drm_test_support.h"

namespace drm_standin {
namespace {

// Fills every header field with known values and builds the header under a fixed key. The plain
// length 0x123456789a needs more than 32 bits.
std::vector<uint8_t> SampleHeader(ContainerHeader* header) {
  header->mimeType = "audio/x-wav";
  header->contentId = "urn:content:42";
  for (std::size_t i = 0; i < kIvSize; ++i) header->iv[i] = static_cast<uint8_t>(0xa0 + i);
  header->plainLength = 0x123456789aULL;
  const uint8_t key[kKeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return BuildContainerHeader(header, key);
}

TEST(ContainerHeader, WrittenHeaderReadsBackWithItsKey) {
  ContainerHeader written;
  const std::vector<uint8_t> bytes = SampleHeader(&written);
  // 8 fixed bytes, 11 bytes of MIME type, 14 bytes of content id, a 16-byte IV, an 8-byte plain
  // length and a 32-byte key check.
  ASSERT_EQ(bytes.size(), 8 + 11 + 14 + 16 + 8 + 32u);
  // Byte 4 is the version 1, byte 5 the MIME length 11, byte 6 the content id length 14, and byte
  // 7 a reserved 0. The offsets in the malformed cases test these bytes.
  EXPECT_EQ(0, std::memcmp(bytes.data(), "KPCF\x01\x0b\x0e\x00", 8));
  // Plain length, big-endian, right before the key check.
  EXPECT_EQ(0, std::memcmp(&bytes[8 + 11 + 14 + 16], "\x00\x00\x00\x12\x34\x56\x78\x9a", 8));

  ContainerHeader read;
  ASSERT_EQ(ParseResult::kOk, ParseContainerHeader(bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read.mimeType, "audio/x-wav");
  EXPECT_EQ(read.contentId, "urn:content:42");
  EXPECT_EQ(0, std::memcmp(read.iv, written.iv, kIvSize));
  EXPECT_EQ(read.plainLength, 0x123456789aULL);
  // The payload starts right after the header.
  EXPECT_EQ(read.payloadOffset, bytes.size());

  const uint8_t key[kKeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t wrong[kKeySize];
  std::memcpy(wrong, key, kKeySize);
  // Flips one bit of the last key byte.
  wrong[15] ^= 1;
  EXPECT_TRUE(KeyMatches(bytes.data(), read, key));
  EXPECT_FALSE(KeyMatches(bytes.data(), read, wrong));
  // The check covers the header: a changed IV no longer matches the key.
  std::vector<uint8_t> altered = bytes;
  // Offset 33 is the first IV byte. The header still parses, but the key check no longer matches.
  altered[8 + 11 + 14] ^= 1;
  ContainerHeader alteredHeader;
  ASSERT_EQ(ParseResult::kOk, ParseContainerHeader(altered.data(), altered.size(), &alteredHeader));
  EXPECT_FALSE(KeyMatches(altered.data(), alteredHeader, key));
}

// Each case copies the good header, changes at most one byte and hands the parser `size` bytes.
// Offset 9 is inside the MIME type (it starts at 8) and offset 20 inside the content id (it starts
// at 19).
TEST(ContainerHeader, MalformedHeadersAreRefused) {
  ContainerHeader header;
  const std::vector<uint8_t> good = SampleHeader(&header);
  struct Case {
    const char* name;
    std::size_t offset;
    int value;          // byte written at offset; -1 keeps the bytes
    std::size_t size;   // bytes handed to the parser
    ParseResult expected;
  } cases[] = {
      {"empty", 0, -1, 0, ParseResult::kTruncated},
      {"fixed part only", 0, -1, 8, ParseResult::kTruncated},
      {"one byte short", 0, -1, good.size() - 1, ParseResult::kTruncated},
      {"magic", 0, 'J', good.size(), ParseResult::kForeign},
      {"version 0", 4, 0, good.size(), ParseResult::kBadVersion},
      {"version 2", 4, 2, good.size(), ParseResult::kBadVersion},
      {"empty MIME type", 5, 0, good.size(), ParseResult::kBadField},
      {"empty content id", 6, 0, good.size(), ParseResult::kBadField},
      {"reserved byte", 7, 1, good.size(), ParseResult::kBadField},
      {"MIME length past the data", 5, 255, good.size(), ParseResult::kTruncated},
      {"control byte in MIME type", 9, '\n', good.size(), ParseResult::kBadField},
      {"NUL in MIME type", 9, 0, good.size(), ParseResult::kBadField},
      {"high byte in content id", 20, 0xc3, good.size(), ParseResult::kBadField},
      {"space in content id", 20, ' ', good.size(), ParseResult::kBadField},
      {"plain length past 2^63", 8 + 11 + 14 + 16, 0x80, good.size(), ParseResult::kBadField},
      {"plain length filling 2^63", 8 + 11 + 14 + 16, 0x7f, good.size(), ParseResult::kBadField},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    if (c.value >= 0) bytes[c.offset] = static_cast<uint8_t>(c.value);
    // This case also sets the 7 low bytes to 0xff, giving 2^63-1. The test expects that length to
    // be refused too, not only 2^63 and above.
    if (c.name == std::string("plain length filling 2^63")) {
      std::memset(&bytes[c.offset + 1], 0xff, 7);
    }
    ContainerHeader out;
    out.contentId = "untouched";
    EXPECT_EQ(c.expected, ParseContainerHeader(bytes.data(), c.size, &out)) << c.name;
    // On any failure the parser must leave the output header as it was.
    EXPECT_EQ(out.contentId, "untouched") << c.name;
  }
}

// In order: an empty MIME type, an empty id, a MIME type longer than a length byte can hold, an id
// with a space, and a MIME type with non-ASCII bytes. For each, building must give no bytes.
TEST(ContainerHeader, TextsTheFormatCannotHoldAreNotWritten) {
  const uint8_t key[kKeySize] = {};
  for (const auto& texts : std::vector<std::pair<std::string, std::string>>{
           {"", "id"}, {"image/png", ""}, {std::string(256, 'a'), "id"}, {"image/png", "an id"},
           {"image/\xc3\xa9", "id"}}) {
    ContainerHeader header;
    header.mimeType = texts.first;
    header.contentId = texts.second;
    EXPECT_TRUE(BuildContainerHeader(&header, key).empty()) << texts.first << "|" << texts.second;
  }
}

// The counter for a payload position is the IV plus position/16, as a big-endian 128-bit number.
// Carries cross byte and 64-bit boundaries, and a carry out of the top bit wraps to zero. For
// example, position 2^64-1 gives block 0x0fffffffffffffff, and adding 1 gives 0x1000000000000000.
TEST(CounterBlock, AddsTheBlockIndexAsA128BitNumber) {
  struct Case {
    const char* iv;        // hex
    uint64_t position;
    const char* expected;  // hex
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", 15, "000102030405060708090a0b0c0d0e0f"},
      {"000102030405060708090a0b0c0d0e0f", 16, "000102030405060708090a0b0c0d0e10"},
      {"000000000000000000000000000000ff", 16, "00000000000000000000000000000100"},
      {"0000000000000000ffffffffffffffff", 16, "00000000000000010000000000000000"},
      {"ffffffffffffffffffffffffffffffff", 16, "00000000000000000000000000000000"},
      {"00000000000000000000000000000001", 0xffffffffffffffffULL, "00000000000000001000000000000000"},
      {"00000000000000000000000000000000", 0x100000000ULL, "00000000000000000000000010000000"},
  };
  for (const Case& c : cases) {
    uint8_t iv[kIvSize], out[kIvSize];
    ASSERT_TRUE(HexDecode(c.iv, iv, kIvSize));
    CounterBlockAt(iv, c.position, out);
    EXPECT_EQ(HexEncode(out, kIvSize), c.expected) << c.iv << " + " << c.position;
  }
}

TEST(CtrTransform, AnyStartGivesTheSameBytesAsOneRun) {
  const auto plain = drm_test::RandomBytes(1000, 7);
  const uint8_t key[kKeySize] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  uint8_t iv[kIvSize];
  // The low byte 0xe0 reaches 0x100 after 32 blocks, that is at byte 512, so ranges such as {511,
  // 489} cross the wrap.
  ASSERT_TRUE(HexDecode("ffffffffffffffffffffffffffffffe0", iv, kIvSize));  // wraps inside the run
  std::vector<uint8_t> whole = plain;
  ASSERT_TRUE(CtrTransform(key, iv, 0, whole.data(), whole.size()));
  EXPECT_NE(whole, plain);
  // The ranges have unaligned starts and lengths, include the last byte, and include an empty
  // range.
  for (auto range : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 1}, {1, 15}, {15, 2}, {16, 16}, {17, 500}, {511, 489}, {999, 1}, {3, 0}}) {
    std::vector<uint8_t> part(plain.begin() + range.first, plain.begin() + range.first + range.second);
    ASSERT_TRUE(CtrTransform(key, iv, range.first, part.data(), part.size()));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + range.first))
        << range.first << "+" << range.second;
    // Applied twice, the transform gives the plain bytes back.
    ASSERT_TRUE(CtrTransform(key, iv, range.first, part.data(), part.size()));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), plain.begin() + range.first));
  }
}

// Decoding needs exactly two hex digits per output byte, in either case. Short, odd, long, spaced,
// signed or non-hex input is refused.
TEST(Hex, DecodesOnlyExactHex) {
  uint8_t out[2] = {};
  EXPECT_TRUE(HexDecode("aB09", out, 2));
  EXPECT_EQ(out[0], 0xab);
  EXPECT_EQ(out[1], 0x09);
  for (const char* bad : {"", "ab", "ab0", "ab090", "zz09", "ab 9", "-1ab"}) {
    EXPECT_FALSE(HexDecode(bad, out, 2)) << bad;
  }
}

}  // namespace
}  // namespace drm_standin
