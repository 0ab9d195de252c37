/*
 * Tests the byte-order writers. The fixed LE/BE helpers must lay out the expected bytes, and the
 * dispatching writers must round-trip every width in both orders. Orders that are none or unknown
 * must write nothing and return 0.
 */
#include <cstdint>
#include <cstring>

#include "foundation/ksm_base.h"
#include "gtest/gtest.h"

namespace {

TEST(ByteOrder, BigAndLittleEndianLayouts) {
  const uint32_t value = 0x11223344u;
  uint8_t be[4], le[4];
  EXPECT_EQ(ksm_Write32BE(be, &value), 4u);
  EXPECT_EQ(ksm_Write32LE(le, &value), 4u);
  const uint8_t want_be[] = {0x11, 0x22, 0x33, 0x44};
  // On this little-endian host the LE copy keeps memory order, low byte first, while BE puts the
  // most significant byte 0x11 first.
  const uint8_t want_le[] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(be, want_be, 4));
  EXPECT_EQ(0, std::memcmp(le, want_le, 4));
}

TEST(ByteOrder, DispatchRoundTripsEveryWidth) {
  const uint16_t v16 = 0xA1B2;
  const uint32_t v32 = 0xA1B2C3D4u;
  const uint64_t v64 = 0x0102030405060708ull;
  for (auto order : {KSM_ENDIAN_LITTLE, KSM_ENDIAN_BIG}) {
    uint8_t buf[8];
    uint16_t r16 = 0;
    uint32_t r32 = 0;
    uint64_t r64 = 0;
    EXPECT_EQ(ksm_Write16(buf, &v16, order), 2u);
    // Reading back with the same order undoes the write, since reversing twice restores the bytes.
    EXPECT_EQ(ksm_Write16(&r16, buf, order), 2u);
    EXPECT_EQ(r16, v16);
    EXPECT_EQ(ksm_Write32(buf, &v32, order), 4u);
    EXPECT_EQ(ksm_Write32(&r32, buf, order), 4u);
    EXPECT_EQ(r32, v32);
    EXPECT_EQ(ksm_Write64(buf, &v64, order), 8u);
    // Byte 0 tells the orders apart: big-endian puts the most significant byte 0x01 first,
    // little-endian the least significant 0x08.
    EXPECT_EQ(buf[0], order == KSM_ENDIAN_BIG ? 0x01 : 0x08);
    EXPECT_EQ(ksm_Write64(&r64, buf, order), 8u);
    EXPECT_EQ(r64, v64);
  }
  uint8_t b = 0, src = 0x5A;
  EXPECT_EQ(ksm_Write8(&b, &src), 1u);
  EXPECT_EQ(b, 0x5A);
}

// Every helper, and the dispatching three in each order, on a source whose bytes all
// differ: a little-endian copy keeps the byte order, a big-endian one reverses it, and
// nothing is written past the width.
TEST(ByteOrder, EveryHelperAndOrderLaysOutItsBytes) {
  const uint64_t value = 0x0102030405060708ull;
  uint8_t source[8];
  std::memcpy(source, &value, 8);
  using Copy = unsigned (*)(void*, const void*);
  const struct {
    Copy copy;
    unsigned width;
    bool big;
  } helpers[] = {{ksm_Write16LE, 2, false}, {ksm_Write16BE, 2, true}, {ksm_Write32LE, 4, false},
                 {ksm_Write32BE, 4, true},  {ksm_Write64LE, 8, false}, {ksm_Write64BE, 8, true}};
  using Dispatch = unsigned (*)(void*, const void*, _ksm_WriteEndianType);
  const Dispatch dispatchers[] = {ksm_Write16, ksm_Write32, ksm_Write64};
  for (const auto& h : helpers) {
    uint8_t want[9];
    // Both buffers are one byte wider than the widest value and pre-filled with 0xEE, so a byte
    // written past the width breaks the memcmp.
    std::memset(want, 0xEE, sizeof want);
    for (unsigned i = 0; i < h.width; ++i) want[i] = h.big ? source[h.width - 1 - i] : source[i];
    uint8_t out[9];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(h.copy(out, source), h.width);
    EXPECT_EQ(std::memcmp(out, want, sizeof out), 0) << h.width << (h.big ? " BE" : " LE");
    // Width 2, 4 or 8 selects dispatcher 0, 1 or 2.
    const Dispatch dispatch = dispatchers[h.width == 2 ? 0 : h.width == 4 ? 1 : 2];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(dispatch(out, source, h.big ? KSM_ENDIAN_BIG : KSM_ENDIAN_LITTLE), h.width);
    EXPECT_EQ(std::memcmp(out, want, sizeof out), 0) << h.width << (h.big ? " order 1" : " order 0");
  }
}

TEST(ByteOrder, NoneAndUnknownOrdersCopyNothing) {
  const uint32_t value = 0x11223344u;
  uint32_t dst = 0xDEADBEEFu;
  EXPECT_EQ(ksm_Write32(&dst, &value, KSM_ENDIAN_NONE), 0u);
  // 3 and -1 lie outside the three enum values; the range check rejects them before the table is
  // indexed.
  EXPECT_EQ(ksm_Write16(&dst, &value, static_cast<_ksm_WriteEndianType>(3)), 0u);
  EXPECT_EQ(ksm_Write64(&dst, &value, static_cast<_ksm_WriteEndianType>(-1)), 0u);
  // No copier ran, so dst still holds its starting pattern.
  EXPECT_EQ(dst, 0xDEADBEEFu);
}

}  // namespace
