/*
 * Tests for the similarity metadata API. PmSimlExtract reads a pixel buffer in one of five channel
 * orders and stores a heap-allocated _PmMetaSimilarity; that record is then serialized behind a
 * 16-byte header, parsed back, cloned, dumped or disposed. Meta owns the pointer and disposes it
 * when it goes out of scope. Results are compared with memcmp on the whole struct. The return
 * codes checked are 2 for a null argument, 3 for a bad size or an output pointer that is already
 * set, 4 for failed allocation, 13 for an unknown order and 1 for a refused chunk.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/alloc.h"
#include "pmlib/color_convert.h"
#include "pmlib/pm_meta.h"

namespace {

// Packed 3-byte pixels with no row padding. Red ramps with x, green mixes in the seed, and blue is
// an 8 x 8 checkerboard of 220 and 40, so the palette gets several colours.
std::vector<uint8_t> Rgb(int w, int h, int seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>((x * 5 + seed) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 3 + x * seed) & 0xFF);
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) ? 220 : 40);
    }
  return px;
}

// The destructor passes &p, so a test can dispose or refill m.p itself and the destructor still
// ends cleanly.
struct Meta {
  _PmMetaSimilarity* p = nullptr;
  ~Meta() { PmSimlDisposeMeta(&p); }
};

TEST(SimilarityMeta, VersionsAndSizes) {
  _PmMetaVersion mv;
  _PmEngineVersion ev;
  EXPECT_EQ(PmSimlGetVersion(nullptr, &ev), 2);
  ASSERT_EQ(PmSimlGetVersion(&mv, &ev), 0);
  EXPECT_EQ(mv.major, 2);
  EXPECT_EQ(mv.minor, 0);
  EXPECT_EQ(ev.major, 1);
  EXPECT_EQ(ev.minor, 4);
  EXPECT_EQ(ev.build, 0x13121700u);
  uint32_t size = 0;
  EXPECT_EQ(PmSimlGetSerializedSize(nullptr), 2);
  ASSERT_EQ(PmSimlGetSerializedSize(&size), 0);
  // 676 is the 16-byte chunk header plus the 660-byte payload checked in the round-trip test.
  EXPECT_EQ(size, 676u);
}

TEST(SimilarityMeta, SingleColourImage) {
  std::vector<uint8_t> px(30 * 20 * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = 10;
    px[i + 1] = 140;
    px[i + 2] = 200;
  }
  Meta m;
  ASSERT_EQ(PmSimlExtract(px.data(), 30, 20, 90, 0, &m.p), 0);
  EXPECT_EQ(m.p->width, 30u);
  EXPECT_EQ(m.p->height, 20u);
  EXPECT_EQ(m.p->numColors, 1u);
  EXPECT_EQ(m.p->colHist[0].count, 600u);
  // The main colour's 4 bytes, including the zero reserved byte, match the only palette entry.
  EXPECT_EQ(std::memcmp(&m.p->mainColor, &m.p->colHist[0].color, 4), 0);
  int l, a, b;
  srgb2lab(10, 140, 200, &l, &a, &b);
  EXPECT_EQ(m.p->mainColor.reserved, 0);
  EXPECT_EQ(m.p->mainColor.l, l);
  EXPECT_EQ(m.p->mainColor.a, a);
  EXPECT_EQ(m.p->mainColor.b, b);
}

// The palette keeps colours of at least width x height / 2000 + 1 pixels: on 2000
// pixels one odd pixel merges into the background, two stay a colour of their own.
TEST(SimilarityMeta, PaletteMinimumIsOneTwoThousandthPlusOne) {
  // 50 x 40 = 2000 pixels, so the minimum is 2000 / 2000 + 1 = 2.
  for (int odd : {1, 2}) {
    std::vector<uint8_t> px(50 * 40 * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
      const bool stray = i / 3 < static_cast<size_t>(odd);
      px[i] = stray ? 250 : 10;
      px[i + 1] = stray ? 20 : 140;
      px[i + 2] = stray ? 20 : 200;
    }
    Meta m;
    ASSERT_EQ(PmSimlExtract(px.data(), 50, 40, 150, 0, &m.p), 0);
    SCOPED_TRACE(odd);
    if (odd == 1) {
      ASSERT_EQ(m.p->numColors, 1u);
      EXPECT_EQ(m.p->colHist[0].count, 2000u);
    } else {
      ASSERT_EQ(m.p->numColors, 2u);
      EXPECT_EQ(m.p->colHist[0].count + m.p->colHist[1].count, 2000u);
      EXPECT_EQ(std::min(m.p->colHist[0].count, m.p->colHist[1].count), 2u);
    }
  }
}

TEST(SimilarityMeta, ColourOrdersAndNegativeStride) {
  const int w = 40, h = 24;
  const std::vector<uint8_t> rgb = Rgb(w, h, 3);
  Meta reference;
  ASSERT_EQ(PmSimlExtract(rgb.data(), w, h, w * 3, 0, &reference.p), 0);
  // Each row is bytes per pixel followed by the byte offsets of R, G and B. The row index is the
  // order argument, so order 4 has an unused leading byte.
  const int layouts[5][4] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}};
  for (int order = 0; order < 5; ++order) {
    const int bpp = layouts[order][0];
    // The extra 5 bytes make the stride no multiple of bpp, and the 0xEE filler must not reach the
    // result.
    const int stride = w * bpp + 5;  // padded rows
    // Stored bottom-up: the last row first; read with a negative stride.
    std::vector<uint8_t> buf(static_cast<size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          buf[static_cast<size_t>(h - 1 - y) * stride + x * bpp + layouts[order][1 + c]] = rgb[(y * w + x) * 3 + c];
    Meta m;
    // Starts at the last stored row, which holds image row 0. The negative stride steps back
    // toward the buffer start.
    ASSERT_EQ(PmSimlExtract(buf.data() + static_cast<size_t>(h - 1) * stride, w, h, -stride, order, &m.p), 0);
    EXPECT_EQ(std::memcmp(m.p, reference.p, sizeof(_PmMetaSimilarity)), 0) << order;
  }
}

TEST(SimilarityMeta, ExtractArguments) {
  const std::vector<uint8_t> rgb = Rgb(16, 16, 1);
  Meta m;
  EXPECT_EQ(PmSimlExtract(nullptr, 16, 16, 48, 0, &m.p), 2);
  EXPECT_EQ(PmSimlExtract(rgb.data(), 16, 16, 48, 0, nullptr), 2);
  EXPECT_EQ(PmSimlExtract(rgb.data(), 0, 16, 48, 0, &m.p), 3);
  // 47 is one short of 16 x 3. The negative stride is refused by the same size check.
  EXPECT_EQ(PmSimlExtract(rgb.data(), 16, 16, 47, 0, &m.p), 3);
  EXPECT_EQ(PmSimlExtract(rgb.data(), 16, 16, -47, 0, &m.p), 3);
  // Orders run 0 to 4, so 5 is unknown.
  EXPECT_EQ(PmSimlExtract(rgb.data(), 16, 16, 48, 5, &m.p), 13);
  // A row of 0x55555556 RGB pixels is 0x100000002 bytes, longer than a stride of 48:
  // refused (width times bytes per pixel is taken in 64 bits, not wrapped to 2).
  EXPECT_EQ(PmSimlExtract(rgb.data(), 0x55555556u, 1, 48, 0, &m.p), 3);
  // |INT32_MIN| is taken in 64 bits; one row never steps by the stride.
  EXPECT_EQ(PmSimlExtract(rgb.data(), 16, 1, INT32_MIN, 0, &m.p), 0);
  // Disposing leaves m.p null: the extract at 664 must find an empty output, or it would return 3
  // as the call at 668 does.
  PmSimlDisposeMeta(&m.p);
  PmSimlDisposeMeta(&m.p);
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(PmSimlExtract(rgb.data(), 16, 16, 48, 0, &m.p), 4);
    EXPECT_EQ(m.p, nullptr);
  }
  ASSERT_EQ(PmSimlExtract(rgb.data(), 16, 16, 48, 0, &m.p), 0);
  EXPECT_EQ(PmSimlExtract(rgb.data(), 16, 16, 48, 0, &m.p), 3);
}

TEST(SimilarityMeta, SerializeParseRoundTripAndLayout) {
  const std::vector<uint8_t> rgb = Rgb(48, 32, 5);
  Meta m;
  ASSERT_EQ(PmSimlExtract(rgb.data(), 48, 32, 48 * 3, 0, &m.p), 0);
  _PmMetaVersion mv;
  _PmEngineVersion ev;
  PmSimlGetVersion(&mv, &ev);
  std::vector<uint8_t> buf(700, 0);
  // One byte short of 676.
  EXPECT_EQ(PmSimlSerialize(&mv, &ev, m.p, buf.data(), 675), 3);
  EXPECT_EQ(PmSimlSerialize(nullptr, &ev, m.p, buf.data(), 700), 2);
  ASSERT_EQ(PmSimlSerialize(&mv, &ev, m.p, buf.data(), 676), 0);
  // The header holds the magic "SIML", the payload size 0x294 = 660 as big-endian 32 bits,
  // metadata version 2.0, engine version 1.4 and the build number's bytes, most significant first.
  const uint8_t head[16] = {'S', 'I', 'M', 'L', 0, 0, 2, 0x94, 2, 0, 1, 4, 0x13, 0x12, 0x17, 0x00};
  EXPECT_EQ(std::memcmp(buf.data(), head, 16), 0);
  EXPECT_EQ(buf[16 + 3], 48);  // width, big-endian
  EXPECT_EQ(buf[16 + 8], 0);   // main colour's byte 0
  PmChunkHeader header;
  Meta back;
  ASSERT_EQ(PmSimlParse(buf.data(), 676, &header, &back.p), 0);
  EXPECT_EQ(std::memcmp(back.p, m.p, sizeof(_PmMetaSimilarity)), 0);
  EXPECT_EQ(header.payloadSize, 660u);
  Meta clone;
  ASSERT_EQ(PmSimlCloneMeta(m.p, &clone.p), 0);
  EXPECT_EQ(std::memcmp(clone.p, m.p, sizeof(_PmMetaSimilarity)), 0);
  EXPECT_EQ(PmSimlCloneMeta(m.p, &clone.p), 2);
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  PmSimlDump(m.p, f);
  std::fclose(f);
  // rfind with position 0 checks that the dump starts with this text.
  EXPECT_EQ(std::string(text).rfind("[PmMetaSimilarity]-------------\nwidth x height        = 48 x 32\n", 0), 0u);
  std::free(text);
}

TEST(SimilarityMeta, ParseRefusals) {
  _PmMetaSimilarity zero;
  std::memset(&zero, 0, sizeof(zero));
  zero.numColors = 1;
  _PmMetaVersion mv{2, 0};
  _PmEngineVersion ev{1, 4, 0x13121700};
  std::vector<uint8_t> good(800, 0);
  ASSERT_EQ(PmSimlSerialize(&mv, &ev, &zero, good.data(), 800), 0);
  // The buffer is taken by value, so each case changes its own copy. The check ties success to a
  // filled output pointer.
  auto parse = [](std::vector<uint8_t> b, uint32_t size) {
    PmChunkHeader h;
    _PmMetaSimilarity* p = nullptr;
    const int r = PmSimlParse(b.data(), size, &h, &p);
    EXPECT_EQ(r == 0, p != nullptr);
    PmSimlDisposeMeta(&p);
    return r;
  };
  EXPECT_EQ(parse(good, 16), 3);
  EXPECT_EQ(parse(good, 676), 0);
  // 675 < 16 + 660.
  EXPECT_EQ(parse(good, 675), 1);
  std::vector<uint8_t> b = good;
  b[6] = 0x03;  // payload 0x394 = 916 > 800 - 16
  EXPECT_EQ(parse(b, 800), 1);
  b = good;
  // 0x2A0 = 672. A payload longer than 660 that still fits the buffer is accepted.
  b[7] = 0xA0;  // payload 672: more than 660 but within the buffer
  EXPECT_EQ(parse(b, 800), 0);
  b = good;
  b[4] = 0xFF;
  b[5] = 0xFF;
  b[6] = 0xFF;
  // 16 + 0xFFFFFFF8 is 8 in 32 bits, which would pass a size check done without the wrap.
  b[7] = 0xF8;  // 16 + payload wraps in 32 bits
  EXPECT_EQ(parse(b, 800), 1);
  b = good;
  // Bytes 8 and 9 are the metadata version. Major 1 with another minor parses, while major 3 and
  // major 0 are refused.
  b[8] = 1;
  b[9] = 7;
  EXPECT_EQ(parse(b, 676), 0);
  b[8] = 3;
  b[9] = 0;
  EXPECT_EQ(parse(b, 676), 1);
  b[8] = 0;
  EXPECT_EQ(parse(b, 676), 1);
  b = good;
  b[0] = 'X';
  EXPECT_EQ(parse(b, 676), 1);
  b = good;
  // Payload byte 15 is the low byte of the big-endian numColors. The palette holds 32 entries.
  b[16 + 15] = 33;  // numColors above the palette
  EXPECT_EQ(parse(b, 676), 1);
  b[16 + 15] = 32;
  EXPECT_EQ(parse(b, 676), 0);
  PmChunkHeader h;
  _PmMetaSimilarity* p = nullptr;
  EXPECT_EQ(PmSimlParse(nullptr, 676, &h, &p), 2);
  EXPECT_EQ(PmSimlParse(good.data(), 676, nullptr, &p), 2);
  EXPECT_EQ(PmSimlParse(good.data(), 676, &h, nullptr), 2);
  // The output must start null, even when it points at a valid record.
  p = &zero;
  EXPECT_EQ(PmSimlParse(good.data(), 676, &h, &p), 3);
}

}  // namespace
