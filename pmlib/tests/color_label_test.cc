/*
 * Tests colour labelling from several sides. PmClblExtract turns a palette of Lab colours with
 * pixel counts into six whole-number percentages, and the labelling modules judge single Lab
 * points. The serialise, parse, clone and dump calls carry a label record through a 32-byte chunk.
 * Palette and Labels let each extraction case read as one line of input and expected labels. The
 * return codes the tests expect are 0 for success, 2 for a null argument, 3 for a bad size, count
 * or output pointer that is already set, and 1 for a malformed chunk.
 */
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pmlib/color_convert.h"
#include "pmlib/pm_color_label.h"

namespace {

// Zeroing the whole struct first makes numColors start at 0 and leaves unused entries zero. Each
// entry is {L, a, b, count} and is stored with the first Lab field 0. The count is cast to
// uint32_t, so -1 becomes 0xFFFFFFFF, which the test below uses to push the total past 32 bits.
_PmMetaSimilarity Palette(std::initializer_list<std::array<int, 4>> entries) {
  _PmMetaSimilarity s;
  std::memset(&s, 0, sizeof(s));
  for (const auto& e : entries) {
    _ColHist& c = s.colHist[s.numColors++];
    c.color = _Lab{0, static_cast<uint8_t>(e[0]), static_cast<uint8_t>(e[1]), static_cast<uint8_t>(e[2])};
    c.count = static_cast<uint32_t>(e[3]);
  }
  return s;
}

// Extraction must succeed. The labels come back in the order white, black, red, yellow, green,
// blue, every reserved byte must be zero, and the record is disposed before returning.
std::array<int, 6> Labels(const _PmMetaSimilarity& s) {
  _PmMetaColorLabel* m = nullptr;
  EXPECT_EQ(PmClblExtract(&s, &m), 0);
  std::array<int, 6> out = {m->white, m->black, m->red, m->yellow, m->green, m->blue};
  for (uint8_t r : m->reserved) EXPECT_EQ(r, 0);
  PmClblDisposeMeta(&m);
  return out;
}

TEST(ColourLabels, ModuleBoundaries) {
  // A palette holding only L 99 at the neutral point 128, 128 labels all of its pixels white.
  EXPECT_EQ(Labels(Palette({{99, 128, 128, 10}})), (std::array<int, 6>{100, 0, 0, 0, 0, 0}));
  const ColorLabelingModuleAchromatic black(kBlackModuleParam);
  // The black module takes dark points near the neutral axis. At L 20 a point 26 units off along a
  // is outside, L 30 on the axis lies on the surface and counts as inside, and L 31 is outside.
  EXPECT_TRUE(black.JudgeColor(20, 127, 127));
  EXPECT_FALSE(black.JudgeColor(20, 127 + 26, 127));
  EXPECT_TRUE(black.JudgeColor(30, 127, 127));  // on the ellipsoid
  EXPECT_FALSE(black.JudgeColor(31, 127, 127));
  // A sector edge line is inside: hue 0 is the +a axis.
  const ColorLabelingModuleChromatic sector({100, 0, 0, 0, 45});
  EXPECT_TRUE(sector.JudgeColor(50, 127 + 30, 127));
  // One unit below the a axis is past the 0 degree edge. At a = 30, b = 29 lies under 45 degrees
  // and b = 31 lies over it.
  EXPECT_FALSE(sector.JudgeColor(50, 127 + 30, 126));
  EXPECT_TRUE(sector.JudgeColor(50, 127 + 30, 127 + 29));
  EXPECT_FALSE(sector.JudgeColor(50, 127 + 30, 127 + 31));  // past the 45 degree edge
  // A sector through 90 degrees uses the steep stand-in slope.
  const ColorLabelingModuleChromatic upper({100, 0, 0, 45, 135});
  // Straight along +b (90 degrees) is inside the 45 to 135 degree sector, while (40, 10), about 14
  // degrees, is outside.
  EXPECT_TRUE(upper.JudgeColor(50, 127, 127 + 40));
  EXPECT_FALSE(upper.JudgeColor(50, 127 + 40, 127 + 10));
  const ColorLabelingModuleChromatic red(kRedModuleParam);
  EXPECT_TRUE(red.JudgeColor(50, 127 + 60, 127 - 20));  // -18 degrees
  EXPECT_FALSE(red.JudgeColor(50, 127 + 60, 127 - 60));  // -45 degrees
  EXPECT_FALSE(red.JudgeColor(20, 127 + 60, 127));      // too dark
  EXPECT_FALSE(red.JudgeColor(50, 127 + 10, 127));      // too grey
  // Chroma of exactly chromaMin (25) and lightness of exactly lMin (25) or lMax (100) are in.
  EXPECT_TRUE(red.JudgeColor(50, 127 + 25, 127));
  // 24^2 + 7^2 = 625 = 25^2 puts the chroma exactly on the minimum, which counts as in; 24^2 + 6^2
  // = 612 falls below it.
  EXPECT_TRUE(red.JudgeColor(50, 127 + 24, 127 + 7));  // 24^2 + 7^2 = 25^2
  EXPECT_FALSE(red.JudgeColor(50, 127 + 24, 127 + 6));
  EXPECT_TRUE(red.JudgeColor(25, 127 + 60, 127));
  EXPECT_FALSE(red.JudgeColor(24, 127 + 60, 127));
  EXPECT_TRUE(red.JudgeColor(100, 127 + 60, 127));
  EXPECT_FALSE(red.JudgeColor(101, 127 + 60, 127));
  ColorLabeling judge;
  ColorHistogram empty;
  // An empty histogram gives the result 0.
  EXPECT_EQ(judge.JudgeImage(&empty), 0);
}

TEST(ColourLabels, FlatColoursGiveExactLabels) {
  struct Case {
    int r, g, b;
    std::array<int, 6> labels;
  } cases[] = {
      {255, 255, 255, {100, 0, 0, 0, 0, 0}}, {0, 0, 0, {0, 100, 0, 0, 0, 0}},
      {220, 30, 30, {0, 0, 100, 0, 0, 0}},   {240, 220, 40, {0, 0, 0, 100, 0, 0}},
      {40, 160, 40, {0, 0, 0, 0, 100, 0}},   {30, 60, 200, {0, 0, 0, 0, 0, 100}},
      {128, 128, 128, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Each case is a flat 32 x 32 RGB picture, so the stride passed below is 32 x 3 = 96 bytes.
    std::vector<uint8_t> px(32 * 32 * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
      px[i] = c.r;
      px[i + 1] = c.g;
      px[i + 2] = c.b;
    }
    _PmMetaSimilarity* s = nullptr;
    ASSERT_EQ(PmSimlExtract(px.data(), 32, 32, 96, 0, &s), 0);
    EXPECT_EQ(Labels(*s), c.labels) << c.r << "," << c.g << "," << c.b;
    PmSimlDisposeMeta(&s);
  }
  // Shares: 30 % white, 70 % green, truncated percentages.
  EXPECT_EQ(Labels(Palette({{99, 128, 128, 3}, {61, 74, 176, 7}})), (std::array<int, 6>{30, 0, 0, 0, 70, 0}));
  // 1 of 3 truncates to 33 and 2 of 3 to 66, so the labels need not add up to 100.
  EXPECT_EQ(Labels(Palette({{99, 128, 128, 1}, {61, 74, 176, 2}})), (std::array<int, 6>{33, 0, 0, 0, 66, 0}));
  // Counts summing past 32 bits still divide correctly.
  EXPECT_EQ(Labels(Palette({{99, 128, 128, -1}, {99, 128, 128, -1}, {61, 74, 176, -1}, {61, 74, 176, -1}})),
            (std::array<int, 6>{50, 0, 0, 0, 50, 0}));
  // An empty palette gives all zeros rather than dividing by a total of zero.
  EXPECT_EQ(Labels(Palette({})), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
}

TEST(ColourLabels, ExtractArguments) {
  _PmMetaSimilarity s = Palette({{50, 128, 128, 1}});
  _PmMetaColorLabel* m = nullptr;
  // A null source or a null output pointer gives 2.
  EXPECT_EQ(PmClblExtract(nullptr, &m), 2);
  EXPECT_EQ(PmClblExtract(&s, nullptr), 2);
  s.numColors = 33;
  // 33 colours are refused with 3, and 1 colour is accepted.
  EXPECT_EQ(PmClblExtract(&s, &m), 3);
  s.numColors = 1;
  ASSERT_EQ(PmClblExtract(&s, &m), 0);
  // Extracting into an output that already holds a record gives 3.
  EXPECT_EQ(PmClblExtract(&s, &m), 3);
  PmClblDisposeMeta(&m);
  // A second dispose is harmless and leaves the pointer null.
  PmClblDisposeMeta(&m);
  EXPECT_EQ(m, nullptr);
}

TEST(ColourLabels, ChunkRoundTripAndRefusals) {
  _PmMetaColorLabel label = {12, 34, 56, 78, 90, 100, {0}};
  _PmMetaVersion mv;
  _PmEngineVersion ev;
  ASSERT_EQ(PmClblGetVersion(&mv, &ev), 0);
  EXPECT_EQ(mv.major, 1);
  EXPECT_EQ(ev.minor, 2);
  uint32_t size = 0;
  ASSERT_EQ(PmClblGetSerializedSize(&size), 0);
  EXPECT_EQ(size, 32u);
  // Filling the buffer with 0xAA shows whether anything is written past the 32-byte chunk.
  std::vector<uint8_t> buf(40, 0xAA);
  EXPECT_EQ(PmClblSerialize(&mv, &ev, &label, buf.data(), 31), 3);
  ASSERT_EQ(PmClblSerialize(&mv, &ev, &label, buf.data(), 32), 0);
  // Expected chunk: the tag, 0, 0, 0, 16 in bytes 4 to 7 (matching the 16 bytes after the header),
  // four version bytes, four more header bytes, then the six labels and zero padding.
  const uint8_t expected[32] = {'C', 'L', 'B', 'L', 0, 0, 0, 16, 1, 0, 1, 2, 0x13, 0x12, 0x17, 0x00,
                                12,  34,  56,  78,  90, 100};
  EXPECT_EQ(std::memcmp(buf.data(), expected, 32), 0);
  EXPECT_EQ(buf[32], 0xAA);
  PmChunkHeader h;
  _PmMetaColorLabel* back = nullptr;
  ASSERT_EQ(PmClblParse(buf.data(), 32, &h, &back), 0);
  // The first 16 bytes of the record are compared: the six labels and the reserved bytes.
  EXPECT_EQ(std::memcmp(back, &label, 16), 0);
  // Parsing into an output that is already set gives 3, as cloning does below.
  EXPECT_EQ(PmClblParse(buf.data(), 32, &h, &back), 3);
  _PmMetaColorLabel* copy = nullptr;
  ASSERT_EQ(PmClblCloneMeta(back, &copy), 0);
  EXPECT_EQ(PmClblCloneMeta(back, &copy), 3);
  EXPECT_EQ(PmClblCloneMeta(nullptr, &copy), 2);
  PmClblDisposeMeta(&back);
  PmClblDisposeMeta(&copy);
  // A null buffer or a 16-byte size gives 3, while a 31-byte size is treated as malformed and
  // gives 1.
  EXPECT_EQ(PmClblParse(nullptr, 32, &h, &back), 3);
  EXPECT_EQ(PmClblParse(buf.data(), 16, &h, &back), 3);
  EXPECT_EQ(PmClblParse(buf.data(), 31, &h, &back), 1);
  std::vector<uint8_t> bad = buf;
  // A changed version byte, tag byte or length field each makes the chunk malformed, and the
  // output pointer is left null.
  bad[8] = 2;
  EXPECT_EQ(PmClblParse(bad.data(), 32, &h, &back), 1);
  bad = buf;
  bad[3] = 'X';
  EXPECT_EQ(PmClblParse(bad.data(), 32, &h, &back), 1);
  bad = buf;
  bad[4] = 0xFF;
  bad[5] = 0xFF;
  bad[6] = 0xFF;
  bad[7] = 0xFF;
  EXPECT_EQ(PmClblParse(bad.data(), 32, &h, &back), 1);
  EXPECT_EQ(back, nullptr);
  char* text = nullptr;
  size_t length = 0;
  // open_memstream gathers the dump text in memory so it can be compared as one string.
  FILE* f = open_memstream(&text, &length);
  PmClblDump(&label, f);
  std::fclose(f);
  EXPECT_EQ(std::string(text),
            "[PmMetaColorLabel]---------\nwhite  = 12\nblack  = 34\nred    = 56\nyellow = 78\ngreen  = 90\n"
            "blue   = 100\n-------------------------------\n\n");
  std::free(text);
}

}  // namespace
