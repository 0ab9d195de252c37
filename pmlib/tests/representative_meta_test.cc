#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/ksm_color.h"
#include "foundation/ksm_image.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"
#include "pmlib/pm_representative.h"

namespace {

// The scores, sizes and finger count (the fields before the first pointer).
constexpr size_t kScalarBytes = offsetof(_PmMetaRepresentative, numFinger) + sizeof(uint32_t);

struct Repm {
  _PmMetaRepresentative* p = nullptr;
  ~Repm() { PmRepmDisposeMeta(&p); }
};

// A record on the heap with n fingers of 3 + i points and a w x h map.
_PmMetaRepresentative* MakeRecord(uint32_t fingers, uint32_t w, uint32_t h) {
  auto* m = new _PmMetaRepresentative{0.25f, 0.5f, 0.75f, 1.0f, -1.0f, 0.0f, 80, 60, fingers, nullptr, w, h, nullptr};
  if (fingers) m->fingers = new PmFinger[fingers];
  for (uint32_t i = 0; i < fingers; ++i) {
    m->fingers[i] = {0.5f + 0.05f * i, 1000 + i, 3 + i, new PmPoint[3 + i]};
    for (uint32_t k = 0; k < 3 + i; ++k) m->fingers[i].points[k] = {static_cast<uint16_t>(k * 300), static_cast<uint16_t>(65535 - k)};
  }
  if (w != 0 && h != 0) {
    m->blurMap = new uint8_t[w * h];
    for (uint32_t i = 0; i < w * h; ++i) m->blurMap[i] = static_cast<uint8_t>(i * 13);
  }
  return m;
}

std::vector<uint8_t> Chunk(const _PmMetaRepresentative* m) {
  uint32_t size = 0;
  EXPECT_EQ(PmRepmGetSerializedSize(m, &size), 0);
  std::vector<uint8_t> buf(size);
  _PmMetaVersion mv;
  _PmEngineVersion ev;
  PmRepmGetVersion(&mv, &ev);
  EXPECT_EQ(PmRepmSerialize(&mv, &ev, m, buf.data(), size), 0);
  return buf;
}

void ExpectSame(const _PmMetaRepresentative& a, const _PmMetaRepresentative& b) {
  EXPECT_EQ(std::memcmp(&a, &b, kScalarBytes), 0);
  ASSERT_EQ(a.numFinger, b.numFinger);
  for (uint32_t i = 0; i < a.numFinger; ++i) {
    EXPECT_EQ(a.fingers[i].detectionScore, b.fingers[i].detectionScore);
    EXPECT_EQ(a.fingers[i].area, b.fingers[i].area);
    ASSERT_EQ(a.fingers[i].numPoint, b.fingers[i].numPoint);
    EXPECT_EQ(std::memcmp(a.fingers[i].points, b.fingers[i].points, 4 * a.fingers[i].numPoint), 0);
  }
  ASSERT_EQ(a.mapWidth * a.mapHeight, b.mapWidth * b.mapHeight);
  if (a.mapWidth * a.mapHeight != 0) {
    EXPECT_EQ(std::memcmp(a.blurMap, b.blurMap, a.mapWidth * a.mapHeight), 0);
  }
}

TEST(RepresentativeMeta, ChunkRoundTripsAndClones) {
  for (uint32_t fingers : {0u, 1u, 10u}) {
    SCOPED_TRACE(fingers);
    _PmMetaRepresentative* source = MakeRecord(fingers, fingers ? 20 : 0, fingers ? 15 : 0);
    const std::vector<uint8_t> chunk = Chunk(source);
    uint64_t points = 0;
    for (uint32_t i = 0; i < fingers; ++i) points += 3 + i;
    ASSERT_EQ(chunk.size(), 16 + (fingers + 1) * 12 + 4 * points + (fingers ? 300 : 0) + 32);
    EXPECT_EQ(std::memcmp(chunk.data(), "REPM", 4), 0);
    EXPECT_EQ(chunk[8], 2);   // meta 2.0
    EXPECT_EQ(chunk[10], 2);  // engine 2.5
    EXPECT_EQ(chunk[11], 5);
    Repm parsed;
    PmChunkHeader header;
    ASSERT_EQ(PmRepmParse(chunk.data(), static_cast<uint32_t>(chunk.size()), &header, &parsed.p), 0);
    ExpectSame(*source, *parsed.p);
    Repm clone;
    ASSERT_EQ(PmRepmCloneMeta(parsed.p, &clone.p), 0);
    ExpectSame(*source, *clone.p);
    EXPECT_EQ(PmRepmCloneMeta(parsed.p, &clone.p), 3);  // the output must be null
    PmRepmDisposeMeta(&source);
    EXPECT_EQ(source, nullptr);
  }
  PmRepmDisposeMeta(nullptr);
}

TEST(RepresentativeMeta, SizesAreCheckedIn64Bits) {
  // Eleven fingers, or a chunk past 2^32 - 1 bytes, cannot be sized, written or cloned.
  _PmMetaRepresentative eleven{};
  eleven.numFinger = 11;
  _PmMetaRepresentative huge{};
  huge.mapWidth = 65536;
  huge.mapHeight = 65536;  // 2^32 map bytes; nothing is allocated before the check
  _PmMetaRepresentative justBelow{};
  justBelow.mapWidth = 0xFFFFFFFFu - 16 - 44;
  justBelow.mapHeight = 1;
  // 2^30 outline points are 2^32 bytes: the point sum is taken in 64 bits.
  PmFinger manyPoints{};
  manyPoints.numPoint = 0x40000000u;
  _PmMetaRepresentative longOutline{};
  longOutline.numFinger = 1;
  longOutline.fingers = &manyPoints;
  uint32_t size = 0;
  std::vector<uint8_t> buf(64);
  _PmMetaVersion mv{2, 0};
  _PmEngineVersion ev{2, 5, kPmEngineBuild};
  for (const _PmMetaRepresentative* m : {&eleven, &huge, &longOutline}) {
    EXPECT_EQ(PmRepmGetSerializedSize(m, &size), 3);
    EXPECT_EQ(PmRepmSerialize(&mv, &ev, m, buf.data(), 64), 3);
    _PmMetaRepresentative* out = nullptr;
    EXPECT_EQ(PmRepmCloneMeta(m, &out), 3);
    EXPECT_EQ(out, nullptr);
  }
  ASSERT_EQ(PmRepmGetSerializedSize(&justBelow, &size), 0);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  EXPECT_EQ(PmRepmSerialize(&mv, &ev, &justBelow, buf.data(), 64), 3);  // buffer too small
  EXPECT_EQ(PmRepmGetSerializedSize(nullptr, &size), 2);
  EXPECT_EQ(PmRepmGetSerializedSize(&eleven, nullptr), 2);
  _PmMetaVersion bad{3, 0};
  EXPECT_EQ(PmRepmSerialize(&bad, &ev, &eleven, buf.data(), 64), 13);
  EXPECT_EQ(PmRepmSerialize(nullptr, &ev, &eleven, buf.data(), 64), 2);
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(RepresentativeMeta, VersionOneIsReadButNeverWritten) {
  std::vector<uint8_t> chunk = {'R', 'E', 'P', 'M', 0, 0, 0, 16, 1, 0, 1, 0, 0x13, 0x12, 0x17, 0};
  std::vector<uint8_t> payload(16, 0x42);
  payload[0] = 255;
  payload[1] = 255;
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  Repm r;
  PmChunkHeader header;
  ASSERT_EQ(PmRepmParse(chunk.data(), 32, &header, &r.p), 0);
  EXPECT_EQ(header.metaVersion.major, 1);
  EXPECT_EQ(r.p->colorVariation, 1.0f);
  EXPECT_EQ(r.p->outOfFocus, 0.0f);
  for (float v : {r.p->badExposure, r.p->fingerOnLens, r.p->cameraShake, r.p->motionBlur}) EXPECT_EQ(v, -1.0f);
  EXPECT_EQ(r.p->numFinger, 0u);
  EXPECT_EQ(r.p->blurMap, nullptr);
  std::vector<uint8_t> out(64, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PmRepmSerialize(&header.metaVersion, &header.engineVersion, r.p, out.data(), 64), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Write method is not supported in this meta version\n");
  EXPECT_EQ(PmRepmSerialize(&header.metaVersion, &header.engineVersion, r.p, out.data(), 31), 3);
  PmMetaRepresentativeLegacyHandler legacy(r.p);
  testing::internal::CaptureStderr();
  legacy.Dump(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Dump method is not supported in this meta version\n");
  // A version-1 payload shorter than 16 bytes is refused.
  chunk[7] = 15;
  Repm shortOne;
  EXPECT_EQ(PmRepmParse(chunk.data(), 32, &header, &shortOne.p), 1);
}

struct ParseCase {
  const char* name;
  void (*spoil)(std::vector<uint8_t>&);
  int expected;
};

TEST(RepresentativeMeta, ParserRefusesBadChunks) {
  _PmMetaRepresentative* source = MakeRecord(2, 4, 3);
  const std::vector<uint8_t> good = Chunk(source);
  PmRepmDisposeMeta(&source);
  // Chunk offsets: 48 numFinger, 52 finger 0 (numPoint at 60), map sizes 12 and 8
  // bytes before the end.
  const ParseCase cases[] = {
      {"16 bytes", [](std::vector<uint8_t>& b) { b.resize(16); }, 3},
      {"tag", [](std::vector<uint8_t>& b) { b[3] = 'X'; }, 1},
      {"payload beyond", [](std::vector<uint8_t>& b) { PutU32(b, 4, static_cast<uint32_t>(b.size()) - 15); }, 1},
      {"major 3", [](std::vector<uint8_t>& b) { b[8] = 3; }, 1},
      {"eleven fingers", [](std::vector<uint8_t>& b) { PutU32(b, 16 + 32, 11); }, 1},
      {"points beyond", [](std::vector<uint8_t>& b) { PutU32(b, 60, 0x40000000u); }, 1},
      {"map beyond", [](std::vector<uint8_t>& b) { PutU32(b, b.size() - 12 - 4, 0xFFFF); }, 1},
      {"payload shorter than the record", [](std::vector<uint8_t>& b) { PutU32(b, 4, static_cast<uint32_t>(b.size()) - 17); }, 1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    c.spoil(b);
    Repm r;
    PmChunkHeader header;
    EXPECT_EQ(PmRepmParse(b.data(), static_cast<uint32_t>(b.size()), &header, &r.p), c.expected);
    EXPECT_EQ(r.p, nullptr);
  }
  PmChunkHeader header;
  Repm r;
  EXPECT_EQ(PmRepmParse(nullptr, 100, &header, &r.p), 2);
  EXPECT_EQ(PmRepmParse(good.data(), static_cast<uint32_t>(good.size()), nullptr, &r.p), 2);
  EXPECT_EQ(PmRepmParse(good.data(), static_cast<uint32_t>(good.size()), &header, nullptr), 2);
  _PmMetaRepresentative placeholder{};
  r.p = &placeholder;
  EXPECT_EQ(PmRepmParse(good.data(), static_cast<uint32_t>(good.size()), &header, &r.p), 2);
  r.p = nullptr;

  // Every allocation of the parser fails in turn with 4, leaving nothing.
  for (long nth = 0;; ++nth) {
    Repm out;
    platform::ScopedAllocationFailure fail(nth);
    const int rc = PmRepmParse(good.data(), static_cast<uint32_t>(good.size()), &header, &out.p);
    if (!fail.Triggered()) {
      EXPECT_EQ(rc, 0);
      EXPECT_GT(nth, 3);
      break;
    }
    EXPECT_EQ(rc, 4) << nth;
    EXPECT_EQ(out.p, nullptr);
  }
}

TEST(RepresentativeMeta, DumpText) {
  _PmMetaRepresentative* m = MakeRecord(1, 2, 1);
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  PmRepmDump(m, f);
  std::fclose(f);
  EXPECT_EQ(std::string(text),
            "[PmMetaRepresentative]---------\n# scores\n\t color variation = 0.250\n\t bad exposure    = 0.500\n"
            "\t finger on lens  = 0.750\n\t out of focus    = 1.000\n\t camera shake    = -1.000\n"
            "\t motion blur     = 0.000\n\n# finger\n\t analyzedWidth   = 80\n\t analyzedHeight  = 60\n"
            "\t numFinger       = 1\n\t detection score = 0.500\n\t area            = 1000\n"
            "\t numPoint        = 3\n\t (0,65535), (300,65534), (600,65533), \n\n# blurMap\n"
            "\t mapWidth        = 2\n\t mapHeight       = 1\n\t 0 13 \n\n-------------------------------\n\n");
  std::free(text);
  PmRepmDisposeMeta(&m);
}

_PmMetaSimilarity Palette(std::initializer_list<_ColHist> entries, uint32_t w = 100, uint32_t h = 100) {
  _PmMetaSimilarity s{};
  s.width = w;
  s.height = h;
  for (const _ColHist& e : entries) s.colHist[s.numColors++] = e;
  return s;
}

TEST(RepresentativeMeta, BadExposureAndColourVariation) {
  _ksm_Image* image = KsiuCreate(4, 4, KSM_ORDER_RGB);
  const _ColHist black{{0, 5, 128, 128}, 10000}, white{{0, 95, 128, 128}, 10000};
  // J is the share of near-black palette pixels (the black module {30, 25, 0}).
  struct Case {
    _PmMetaSimilarity palette;
    float outOfFocus;
    float expected;
  } cases[] = {
      {Palette({black}), 0.0f, 0.5f},                                   // J = 100: e = 1
      {Palette({white}), 0.0f, 0.0f},                                   // J = 0
      {Palette({white}), 0.6f, 0.5f * 0.36f},                           // only the focus term
      {Palette({{{0, 5, 128, 128}, 36}, {{0, 95, 128, 128}, 64}}), 0.0f, 0.5f * (0.5f * 36 / 37) * (0.5f * 36 / 37)},
      {Palette({{{0, 5, 128, 128}, 37}, {{0, 95, 128, 128}, 63}}), 0.0f, 0.5f * 0.25f},  // J = 37: e = 0.5
  };
  for (const Case& c : cases) {
    float result = -5.0f;
    ASSERT_EQ(CalcBadExposure(image, &c.palette, c.outOfFocus, &result), 0);
    EXPECT_FLOAT_EQ(result, c.expected);
  }
  float result;
  // A record claiming 33 colours is refused (the palette has 32 entries).
  _PmMetaSimilarity tooMany = Palette({black});
  tooMany.numColors = 33;
  EXPECT_EQ(CalcBadExposure(image, &tooMany, 0.0f, &result), 3);
  EXPECT_EQ(CalcBadExposure(nullptr, &cases[0].palette, 0.0f, &result), 3);
  EXPECT_EQ(CalcBadExposure(image, nullptr, 0.0f, &result), 3);
  KsiuDispose(&image);

  EXPECT_EQ(PmRepmColorVariation(Palette({black})), 0.0f);
  // Two colours a = (L 10, a 128, b 128) and (L 10, a 131, b 132): d = 5; S = 5 x 30 x 70
  // / 100 = 105; 10 S / N = 10.5; / 255.
  const _PmMetaSimilarity two = Palette({{{0, 10, 128, 128}, 30}, {{0, 10, 131, 132}, 70}}, 10, 10);
  EXPECT_FLOAT_EQ(PmRepmColorVariation(two), static_cast<float>(10.5 / 255.0));
  // L differences count 0.7: 10 apart in L is 7.
  const _PmMetaSimilarity light = Palette({{{0, 10, 128, 128}, 50}, {{0, 20, 128, 128}, 50}}, 10, 10);
  EXPECT_FLOAT_EQ(PmRepmColorVariation(light), static_cast<float>(10.0 * 7 * 25 / 100 / 255));
  // Limited to 255 before the division.
  const _PmMetaSimilarity wide = Palette({{{0, 0, 0, 0}, 50}, {{0, 99, 255, 255}, 50}}, 10, 10);
  EXPECT_FLOAT_EQ(PmRepmColorVariation(wide), 1.0f);
}

TEST(RepresentativeMeta, ElevenFingersAreStoredAsTen) {
  ksmvector<FOL::Finger> fingers;
  for (int i = 0; i < 11; ++i) {
    FOL::Finger f;
    f.score = 0.1f * i;
    f.area = 0.25f;
    f.Append(0.0f, 0.5f);
    f.Append(0.5f + 0.01f * i, 0.5f);
    f.Append(0.999f, 0.999f);
    ASSERT_TRUE(fingers.PushBack(f));
  }
  _PmMetaRepresentative meta{};
  ASSERT_EQ(PmRepmStoreFingers(fingers, 80, 60, &meta), 0);
  EXPECT_EQ(meta.numFinger, 10u);
  EXPECT_EQ(meta.analyzedWidth, 80u);
  EXPECT_FLOAT_EQ(meta.fingers[9].detectionScore, 0.9f);
  EXPECT_EQ(meta.fingers[9].area, 1200u);  // 80 x 0.25 x 60
  EXPECT_EQ(meta.fingers[9].points[1].x, 47);  // (0.59 x 80) = 47.2, truncated
  EXPECT_EQ(meta.fingers[9].points[2].x, 79);
  EXPECT_EQ(meta.fingers[9].points[2].y, 59);
  _PmMetaRepresentative* owned = new _PmMetaRepresentative(meta);
  PmRepmDisposeMeta(&owned);
}

// A 4000 x 3000 photo: smooth colour ramps with a sharp grid, so that the blur
// scorer has detail; rows may be stored bottom-up.
std::vector<uint8_t> Photo(int w, int h, int bpp) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * bpp];
      const bool line = (x / 40 + y / 40) % 2 == 0;
      q[0] = static_cast<uint8_t>(x * 255 / w);
      q[1] = static_cast<uint8_t>(line ? 200 : 40);
      q[2] = static_cast<uint8_t>(y * 255 / h);
      if (bpp == 4) q[3] = 255;
    }
  return p;
}

TEST(RepresentativeMeta, ExtractFromALargePhoto) {
  const int w = 4000, h = 3000;
  const std::vector<uint8_t> photo = Photo(w, h, 3);
  // A palette made by hand (the similarity extraction of so large a photo is slow
  // under the sanitizers and adds nothing here).
  _PmMetaSimilarity* similarity = new _PmMetaSimilarity{};
  similarity->width = w;
  similarity->height = h;
  similarity->numColors = 3;
  similarity->colHist[0] = {{0, 20, 128, 128}, 6000000};
  similarity->colHist[1] = {{0, 70, 150, 100}, 4000000};
  similarity->colHist[2] = {{0, 90, 110, 160}, 2000000};
  Repm r;
  ASSERT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, 0, similarity, &r.p), 0);
  EXPECT_EQ(r.p->analyzedWidth, 80u);
  EXPECT_EQ(r.p->analyzedHeight, 60u);
  EXPECT_EQ(r.p->mapWidth, 20u);  // the scorer's 79 x 59 map, a quarter
  EXPECT_EQ(r.p->mapHeight, 15u);
  ASSERT_NE(r.p->blurMap, nullptr);
  for (float v : {r.p->colorVariation, r.p->badExposure, r.p->fingerOnLens, r.p->outOfFocus, r.p->cameraShake}) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_EQ(r.p->motionBlur, 0.0f);
  EXPECT_EQ(r.p->colorVariation, PmRepmColorVariation(*similarity));

  // Argument checks.
  Repm none;
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, 5, similarity, &none.p), 3);
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, -1, similarity, &none.p), 3);
  EXPECT_EQ(PmRepmExtract(nullptr, w, h, w * 3, 0, similarity, &none.p), 2);
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, 0, nullptr, &none.p), 2);
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, 0, similarity, nullptr), 2);
  EXPECT_EQ(PmRepmExtract(photo.data(), 0, h, w * 3, 0, similarity, &none.p), 3);
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3 - 1, 0, similarity, &none.p), 3);
  // A row of 0x55555556 RGB pixels is 0x100000002 bytes (64 bits), not 2.
  EXPECT_EQ(PmRepmExtract(photo.data(), 0x55555556u, 1, 48, 0, similarity, &none.p), 3);
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, 2, similarity, &none.p), 3);  // 4 bytes a pixel
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, 0, similarity, &r.p), 3);     // output not null
  similarity->numColors = 33;
  EXPECT_EQ(PmRepmExtract(photo.data(), w, h, w * 3, 0, similarity, &none.p), 3);
  EXPECT_EQ(none.p, nullptr);
  PmSimlDisposeMeta(&similarity);
}

// A record claiming 33 colours is refused before the photo is touched: the colour
// variation and the exposure judge index the 32 palette entries by that count. With
// every allocation failing, the refusal still answers 3 (a check made later, after the
// photo was attached, would answer 4).
TEST(RepresentativeMeta, ExtractRefusesAPaletteOfMoreThanThirtyTwoColoursFirst) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> rgb = Photo(w, h, 3);
  _PmMetaSimilarity similarity = Palette({{{0, 20, 128, 128}, 3072}});
  similarity.width = w;
  similarity.height = h;
  for (uint32_t colours : {32u, 33u}) {
    similarity.numColors = colours;
    Repm r;
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(PmRepmExtract(rgb.data(), w, h, w * 3, 0, &similarity, &r.p), colours == 32 ? 4 : 3) << colours;
    EXPECT_EQ(r.p, nullptr);
  }
}

// A score outside 0 ... 1 gives 12, and so does NaN: a palette record of 0 x 0
// pixels makes the colour variation 0 / 0.
TEST(RepresentativeMeta, ExtractRefusesANaNScoreWith12) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> rgb = Photo(w, h, 3);
  _PmMetaSimilarity similarity = Palette({{{0, 20, 128, 128}, 3072}}, 0, 0);
  EXPECT_TRUE(std::isnan(PmRepmColorVariation(similarity)));
  Repm r;
  EXPECT_EQ(PmRepmExtract(rgb.data(), w, h, w * 3, 0, &similarity, &r.p), 12);
  EXPECT_EQ(r.p, nullptr);
}

TEST(RepresentativeMeta, ExtractOrdersAndFailures) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> rgb = Photo(w, h, 3);
  _PmMetaSimilarity* similarity = nullptr;
  ASSERT_EQ(PmSimlExtract(rgb.data(), w, h, w * 3, 0, &similarity), 0);
  Repm reference;
  ASSERT_EQ(PmRepmExtract(rgb.data(), w, h, w * 3, 0, similarity, &reference.p), 0);
  // The same pixels in each of the other four orders give the same record.
  const int layouts[5][4] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}};
  for (int order = 1; order < 5; ++order) {
    const int bpp = layouts[order][0];
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * bpp, 0x99);
    for (int i = 0; i < w * h; ++i)
      for (int c = 0; c < 3; ++c) pixels[static_cast<size_t>(i) * bpp + layouts[order][1 + c]] = rgb[i * 3 + c];
    Repm r;
    ASSERT_EQ(PmRepmExtract(pixels.data(), w, h, w * bpp, order, similarity, &r.p), 0) << order;
    EXPECT_EQ(std::memcmp(reference.p, r.p, kScalarBytes), 0) << order;
  }
  // The same picture stored bottom-up with a negative stride gives the same record.
  std::vector<uint8_t> flipped(rgb.size());
  for (int y = 0; y < h; ++y)
    std::memcpy(&flipped[static_cast<size_t>(h - 1 - y) * w * 3], &rgb[static_cast<size_t>(y) * w * 3], w * 3);
  Repm up;
  ASSERT_EQ(PmRepmExtract(&flipped[static_cast<size_t>(h - 1) * w * 3], w, h, -w * 3, 0, similarity, &up.p), 0);
  EXPECT_EQ(std::memcmp(reference.p, up.p, kScalarBytes), 0);
  ASSERT_EQ(reference.p->mapWidth * reference.p->mapHeight, up.p->mapWidth * up.p->mapHeight);
  EXPECT_EQ(std::memcmp(reference.p->blurMap, up.p->blurMap, up.p->mapWidth * up.p->mapHeight), 0);

  // Every allocation fails in turn: 4 and nothing left (under ASan, nothing leaked).
  // The picture is busy noise, so the detector finds no candidate and the run stays
  // short; the candidate paths' failures are the detector tests' business.
  std::vector<uint8_t> noise(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 7919) % 251);
  int failures = 0;
  for (long nth = 0;; ++nth) {
    Repm r;
    platform::ScopedAllocationFailure fail(nth);
    const int rc = PmRepmExtract(noise.data(), w, h, w * 3, 0, similarity, &r.p);
    if (!fail.Triggered()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    ++failures;
    if (rc == 0) {
      // The blur scorer carries on without its map when the map cannot be made.
      ASSERT_NE(r.p, nullptr);
      EXPECT_EQ(r.p->blurMap, nullptr) << nth;
      EXPECT_EQ(r.p->mapWidth, 0u);
      continue;
    }
    EXPECT_EQ(rc, 4) << nth;
    EXPECT_EQ(r.p, nullptr);
  }
  EXPECT_GT(failures, 10);
  PmSimlDisposeMeta(&similarity);
}

}  // namespace
