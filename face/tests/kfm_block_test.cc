#include "face/kfm_block.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Three faces that together use every field; face 1 has no mouth points and fewer
// scores, face 2 has no arrays at all.
struct Sample {
  FaceRegion regions[3];
  _FaceMeta meta;
  Sample(uint16_t version) {
    for (FaceRegion& r : regions) FormatFaceRegion(&r);
    CreateFaceRegion(3, 2, 5, &regions[0]);
    CreateFaceRegion(1, 0, 0, &regions[1]);
    FaceRegion& a = regions[0];
    a.x = 10; a.y = 20; a.width = 30; a.height = 40;
    a.auxWord = 0xA1B2C3D4u;
    a.hasFlags = 1; a.kfmFlag1 = 1; a.kfmFlag2 = 0;
    a.auxByte = 7;
    a.rightEyeX = 11; a.rightEyeY = 12; a.leftEyeX = 13; a.leftEyeY = 14;
    a.rightMouthEndX = 15; a.rightMouthEndY = 16; a.leftMouthEndX = 17; a.leftMouthEndY = 18;
    a.kfmSettings.hasCodes = 1; a.kfmSettings.codeFlag1 = 1; a.kfmSettings.code1 = 5;
    a.kfmSettings.code2 = 2; a.kfmSettings.codeFlag3 = 1; a.kfmSettings.code3 = 7;
    a.hasClass = 1; a.classFlag = 1; a.classValue = 9;
    a.reservedBox[0] = 100; a.reservedBox[1] = static_cast<int32_t>(0x80000000u);
    a.orientation = 3;
    a.rotation1 = 0.5f; a.rotation2 = -0.25f; a.rotation3 = 1.0f;
    a.ageMin = 20; a.ageMax = 30;
    a.attributes[0] = {1, 200}; a.attributes[1] = {2, 100}; a.attributes[2] = {3, 50};
    a.parts[0] = {60, 0.25f, 0.5f}; a.parts[1] = {61, 0.75f, 0.5f};
    std::strcpy(a.featureType, "vec1");
    for (int i = 0; i < 5; ++i) a.feature[i] = static_cast<uint8_t>(0xF0 + i);
    FaceRegion& b = regions[1];
    b.x = 300; b.y = 200; b.width = 64; b.height = 65;
    b.rightEyeX = 1; b.rightEyeY = 2; b.leftEyeX = 3; b.leftEyeY = 4;
    b.attributes[0] = {9, 9};
    regions[2].x = 1;
    std::memset(&meta, 0, sizeof(meta));
    std::strcpy(meta.engineId, "KFP_4670810");
    std::strcpy(meta.dateTime, "2026:12:14 18:00:00");
    meta.value = 1.5f;
    meta.version = version;
    meta.width = 640;
    meta.height = 480;
    meta.faceCount = 3;
    meta.regionCount = 3;
    meta.regions = regions;
  }
  ~Sample() {
    FaceRegionArray arrays{3, nullptr};
    for (FaceRegion& r : regions) {
      delete[] r.parts; delete[] r.attributes; delete[] r.feature;
    }
    (void)arrays;
  }
};

std::vector<uint8_t> Serialize(const _FaceMeta& meta, uint16_t order) {
  uint32_t size = 0;
  EXPECT_EQ(KFM_GetKfmBufferSize(meta.regions, meta.regionCount, meta.version, &size), 0);
  std::vector<uint8_t> out(size);
  uint32_t written = 0;
  EXPECT_EQ(KFM_SerializeKfm(order, out.data(), size, &meta, &written), 0);
  EXPECT_EQ(written, size);
  return out;
}

// Reads a block the way a reader must: header, largest counts, records, entries.
struct Parsed {
  int rc = -1;
  _KfmHeaderInfo info;
  _FaceMeta meta;
  std::vector<FaceRegion> regions;
  ~Parsed() {
    for (FaceRegion& r : regions) {
      delete[] r.parts; delete[] r.attributes; delete[] r.feature;
    }
  }
};

void Parse(const uint8_t* block, uint32_t size, Parsed* p) {
  std::memset(&p->meta, 0, sizeof(p->meta));
  p->rc = KFM_GetKfmHeader(KFM_ORDER_LITTLE_ENDIAN, block, size, &p->info);
  if (p->rc != 0) return;
  const uint8_t* entries = block + p->info.headerSize;
  const uint32_t left = size - p->info.headerSize;
  uint16_t ms = 0, mp = 0, md = 0;
  if (p->info.faceCount != 0) {
    p->rc = KFM_GetKfmSize(p->info.orderWord, p->info.entrySize, p->info.fixedSize,
                           p->info.faceCount, p->info.entryFlags, 16, p->info.variableFlags, 16,
                           entries, left, &ms, &mp, &md);
    if (p->rc != 0) return;
  }
  p->regions.resize(p->info.faceCount);
  for (FaceRegion& r : p->regions) CreateFaceRegion(ms, mp, md, &r);
  p->meta.regionCount = p->info.faceCount;
  p->meta.regions = p->regions.data();
  p->rc = KFM_ParseKfm(&p->info, entries, left, &p->meta);
}

// The same lines the Python decoder prints, from parsed records.
std::string Describe(const _KfmHeaderInfo& info, const std::vector<FaceRegion>& regions) {
  std::ostringstream s;
  s << "version=" << info.version << " headerSize=" << info.headerSize << " width=" << info.width
    << " height=" << info.height << " faces=" << info.faceCount << " entrySize=" << info.entrySize
    << " engine=" << std::string(info.engineId, strnlen(info.engineId, 16)) << "\n";
  char buf[64];
  for (size_t i = 0; i < regions.size(); ++i) {
    const FaceRegion& r = regions[i];
    const uint8_t* f1 = info.entryFlags;
    s << "face" << i;
    if (f1[0] & 0x02) s << " box=" << r.x << "," << r.y << "," << r.width << "," << r.height;
    if (f1[0] & 0x40)
      s << " points12=" << r.rightEyeX << "," << r.rightEyeY << "," << r.leftEyeX << "," << r.leftEyeY;
    if (f1[0] & 0x80)
      s << " points34=" << r.rightMouthEndX << "," << r.rightMouthEndY << "," << r.leftMouthEndX
        << "," << r.leftMouthEndY;
    if (f1[1] & 0x01)
      s << " codes=" << r.kfmSettings.code1 << "," << r.kfmSettings.code2 << "," << r.kfmSettings.code3;
    if (f1[1] & 0x02) s << " class=" << int(r.classFlag) << "," << int(r.classValue);
    if (f1[1] & 0x04)
      s << " auxValues=" << uint32_t(r.reservedBox[0]) << "," << uint32_t(r.reservedBox[1]) << ","
        << uint32_t(r.reservedBox[2]) << "," << uint32_t(r.reservedBox[3]);
    if (f1[1] & 0x08) s << " orientation=" << int(r.orientation);
    if (f1[1] & 0x10) {
      std::snprintf(buf, sizeof buf, " angles=%08x,%08x,%08x", Bits(r.rotation3), Bits(r.rotation2),
                    Bits(r.rotation1));
      s << buf;
    }
    if (f1[1] & 0x20) s << " ages=" << int(r.ageMin) << "," << int(r.ageMax);
    if (f1[1] & 0x40) s << " label=" << std::string(r.featureType, strnlen(r.featureType, 16));
    const uint8_t f2 = info.variableFlags[0];
    // Trailing zero items are the reader's padding of a shorter list; the writer wrote
    // exactly the record's own items, which is what the Python side sees.
    if (f2 & 0x01) {
      s << " scores=";
      for (uint32_t k = 0; k < r.attributeCount; ++k) {
        if (r.attributes[k].id == 0 && r.attributes[k].score == 0) break;
        s << (k ? "," : "") << int(r.attributes[k].id) << ":" << int(r.attributes[k].score);
      }
    }
    if (f2 & 0x02) {
      s << " parts=";
      for (uint32_t k = 0; k < r.partCount; ++k) {
        if (r.parts[k].id == 0) break;
        std::snprintf(buf, sizeof buf, "%s%d:%g:%g", k ? "," : "", r.parts[k].id,
                      double(r.parts[k].x), double(r.parts[k].y));
        s << buf;
      }
    }
    if (f2 & 0x04) {
      s << " data=";
      uint32_t used = r.featureSize;  // trailing zeros are the reader's padding
      while (used > 0 && r.feature[used - 1] == 0) --used;
      for (uint32_t k = 0; k < used; ++k) {
        std::snprintf(buf, sizeof buf, "%02x", r.feature[k]);
        s << buf;
      }
    }
    s << "\n";
  }
  return s.str();
}

struct Case {
  uint16_t version;
  uint16_t order;
};
const Case kCases[] = {{0x100, 0x4D4D}, {0x100, 0x4949}, {0x101, 0x4D4D}, {0x101, 0x4949},
                       {0x102, 0x4D4D}, {0x102, 0x4949}, {0x103, 0x4D4D}, {0x103, 0x4949}};

TEST(KfmBlock, RoundTripsEveryVersionInBothByteOrders) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.order);
    Sample s(c.version);
    const std::vector<uint8_t> block = Serialize(s.meta, c.order);
    Parsed p;
    Parse(block.data(), static_cast<uint32_t>(block.size()), &p);
    ASSERT_EQ(+p.rc, 0);
    EXPECT_EQ(+p.info.orderWord, c.order);
    EXPECT_EQ(+p.info.headerSize, c.version >= 0x102 ? 94 : 72);
    EXPECT_EQ(+p.meta.width, 640);
    EXPECT_EQ(+p.meta.height, 480);
    EXPECT_STREQ(p.meta.engineId, "KFP_4670810");
    EXPECT_STREQ(p.meta.dateTime, "2026:12:14 18:00:00");
    EXPECT_EQ(+p.meta.faceCount, 3);
    const FaceRegion& a = p.regions[0];
    const FaceRegion& b = p.regions[1];
    EXPECT_EQ(+a.x, 10); EXPECT_EQ(+a.y, 20); EXPECT_EQ(+a.width, 30); EXPECT_EQ(+a.height, 40);
    EXPECT_EQ(+b.x, 300); EXPECT_EQ(+b.height, 65);
    EXPECT_EQ(+a.auxWord, 0xA1B2C3D4u);
    EXPECT_EQ(+a.hasFlags, 1); EXPECT_EQ(+a.kfmFlag1, 1); EXPECT_EQ(+a.kfmFlag2, 0);
    EXPECT_EQ(+b.hasFlags, 1);  // the flag byte is present for every face once one has it
    EXPECT_EQ(+a.auxByte, 7);
    if (c.version >= 0x101) {
      EXPECT_EQ(+a.rightEyeX, 11); EXPECT_EQ(+a.leftEyeY, 14);
      EXPECT_EQ(+a.leftMouthEndX, 17); EXPECT_EQ(+a.leftMouthEndY, 18);
      EXPECT_EQ(+b.rightMouthEndX, -1);  // written as all ones, read back as -1
      EXPECT_EQ(+b.leftEyeX, 3);
      EXPECT_EQ(+a.kfmSettings.code1, 3u);  // 5 is written as 0x60
      EXPECT_EQ(+a.kfmSettings.code2, 2u);
      EXPECT_EQ(+a.kfmSettings.code3, 4u);  // 7 is written as 0x70
      EXPECT_EQ(+a.kfmSettings.codeFlag1, 1); EXPECT_EQ(+a.kfmSettings.codeFlag3, 1);
      EXPECT_EQ(+a.kfmSettings.hasCodes, 0);  // left as the record had it
      EXPECT_EQ(+a.hasClass, 1); EXPECT_EQ(+a.classFlag, 1); EXPECT_EQ(+a.classValue, 9);
    } else {
      EXPECT_EQ(+a.rightEyeX, -1);
      EXPECT_EQ(+a.hasClass, 0);
    }
    if (c.version >= 0x102) {
      EXPECT_EQ(+a.reservedBox[0], 100);
      EXPECT_EQ(+a.reservedBox[1], 0);  // 0x80000000 is written as 0
      EXPECT_EQ(+a.reservedBox[2], -1);
      EXPECT_EQ(+a.orientation, 3);
      EXPECT_EQ(Bits(a.rotation1), Bits(0.5f));
      EXPECT_EQ(Bits(a.rotation2), Bits(-0.25f));
      EXPECT_EQ(Bits(a.rotation3), Bits(1.0f));
      EXPECT_EQ(+a.ageMin, 20); EXPECT_EQ(+a.ageMax, 30);
      EXPECT_EQ(+p.meta.value, 1.5f);
      ASSERT_GE(+a.attributeCount, 3u);
      EXPECT_EQ(+a.attributes[2].id, 3); EXPECT_EQ(+a.attributes[2].score, 50);
      EXPECT_EQ(+b.attributes[0].id, 9); EXPECT_EQ(+b.attributes[1].id, 0);  // zero-filled rest
      ASSERT_GE(+a.partCount, 2u);
      EXPECT_EQ(+a.parts[1].id, 61); EXPECT_EQ(+a.parts[1].x, 0.75f);
    } else {
      EXPECT_EQ(+a.ageMin, 255);
      EXPECT_EQ(+a.orientation, 0);
    }
    if (c.version >= 0x103) {
      EXPECT_STREQ(a.featureType, "vec1");
      ASSERT_EQ(+a.featureSize, 5u);
      EXPECT_EQ(+a.feature[4], 0xF4);
      EXPECT_EQ(+b.feature[0], 0);
    } else {
      EXPECT_EQ(+a.featureType[0], 0);
    }
  }
}

TEST(KfmBlock, GoldenBytes) {
  // An empty 0x103 block is exactly the 94-byte header with zero flags and sizes.
  _FaceMeta empty;
  std::memset(&empty, 0, sizeof(empty));
  empty.version = 0x103;
  uint8_t buf[94];
  uint32_t written = 0;
  ASSERT_EQ(KFM_SerializeKfm(0x4D4D, buf, sizeof buf, &empty, &written), 0);
  EXPECT_EQ(written, 94u);
  EXPECT_EQ(+buf[0], 'M'); EXPECT_EQ(+buf[3], 94); EXPECT_EQ(+buf[4], 0x01); EXPECT_EQ(+buf[5], 0x03);
  for (int i = 32; i < 52; ++i) EXPECT_EQ(buf[i], 0) << i;
  _KfmHeaderInfo info;
  ASSERT_EQ(KFM_GetKfmHeader(0x4D4D, buf, 94, &info), 0);
  EXPECT_EQ(+info.faceCount, 0);
  // An empty 0x100 block is 72 bytes and reads back from exactly 72 bytes.
  empty.version = 0x100;
  ASSERT_EQ(KFM_SerializeKfm(0x4949, buf, 72, &empty, &written), 0);
  EXPECT_EQ(written, 72u);
  EXPECT_EQ(KFM_GetKfmHeader(0x4949, buf, 72, &info), 0);
  // Box (10, 20, 30, 40) big-endian.
  FaceRegion r;
  FormatFaceRegion(&r);
  r.x = 10; r.y = 20; r.width = 30; r.height = 40;
  _FaceMeta one = empty;
  one.version = 0x100;
  one.faceCount = one.regionCount = 1;
  one.regions = &r;
  uint8_t block[80];
  ASSERT_EQ(KFM_SerializeKfm(0x4D4D, block, sizeof block, &one, &written), 0);
  ASSERT_EQ(written, 80u);
  const uint8_t box[] = {0x00, 0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00, 0x28};
  EXPECT_EQ(std::memcmp(block + 72, box, 8), 0);
  // One byte short of the block: refused, nothing written past it.
  EXPECT_EQ(KFM_SerializeKfm(0x4D4D, block, 79, &one, &written), 1);
}

TEST(KfmBlock, VariablePartReservesTheLargestCounts) {
  FaceRegion r[2];
  CreateFaceRegion(3, 0, 0, &r[0]);
  CreateFaceRegion(1, 0, 0, &r[1]);
  r[1].attributes[0] = {5, 6};
  uint16_t fixed, variable, ms, mp, md;
  uint8_t f1[16], f2[16];
  ASSERT_EQ(KFM_GetKfmBlockInfo(r, 2, 0x102, f1, 16, f2, 16, &ms, &mp, &md), 0);
  EXPECT_EQ(ms, 3);
  ASSERT_EQ(KFM_GetKfmBlockSize(f1, 16, f2, 16, ms, mp, md, &fixed, &variable), 0);
  EXPECT_EQ(variable, 8);
  EXPECT_EQ(fixed, 9);  // box and orientation
  _FaceMeta meta;
  std::memset(&meta, 0, sizeof meta);
  meta.version = 0x102;
  meta.faceCount = meta.regionCount = 2;
  meta.regions = r;
  const std::vector<uint8_t> block = Serialize(meta, 0x4D4D);
  ASSERT_EQ(block.size(), 94u + 2 * 17);
  const uint8_t* second = block.data() + 94 + 17;
  EXPECT_EQ(+second[9], 0); EXPECT_EQ(+second[10], 4);  // L = 4
  EXPECT_EQ(+second[11], 5); EXPECT_EQ(+second[12], 6);
  for (int i = 13; i < 17; ++i) EXPECT_EQ(second[i], 0);  // padding at the entry end
  for (FaceRegion& x : r) delete[] x.attributes;
  uint8_t small[1];
  EXPECT_EQ(KFM_GetKfmBlockInfo(r, 2, 0x102, small, 1, f2, 16, &ms, &mp, &md), 1);
  EXPECT_EQ(KFM_GetKfmBlockInfo(r, 0, 0x102, f1, 16, f2, 16, &ms, &mp, &md), 16);
  EXPECT_EQ(KFM_GetKfmBlockInfo(nullptr, 1, 0x102, f1, 16, f2, 16, &ms, &mp, &md), 2);
  uint16_t hs;
  EXPECT_EQ(KFM_GetKfmHeaderSize(0x104, &hs), 3);
  EXPECT_EQ(KFM_GetKfmHeaderSize(0x101, &hs), 0);
  EXPECT_EQ(hs, 72);
  EXPECT_EQ(GetKfmEntrySize(1, 1, 0x80), 0u);
  EXPECT_EQ(GetKfmEntrySize(2, 0, 0x02), 0u);
}

TEST(KfmBlock, TooSmallRecordArraysGiveFour) {
  Sample s(0x103);
  const std::vector<uint8_t> block = Serialize(s.meta, 0x4949);
  _KfmHeaderInfo info;
  ASSERT_EQ(KFM_GetKfmHeader(0x4949, block.data(), uint32_t(block.size()), &info), 0);
  FaceRegion r[3];
  for (FaceRegion& x : r) CreateFaceRegion(2, 2, 5, &x);  // one score short for face 0
  EXPECT_EQ(KFM_ParseKfmData(info.orderWord, info.entrySize, 3, info.entryFlags, 16,
                             info.variableFlags, 16, block.data() + 94,
                             uint32_t(block.size() - 94), r),
            4);
  FaceRegionArray arr{3, nullptr};
  for (FaceRegion& x : r) { delete[] x.parts; delete[] x.attributes; delete[] x.feature; }
  (void)arr;
}

TEST(KfmBlock, CorruptBlocksAreRefusedWithoutReadingOutside) {
  Sample s(0x103);
  std::vector<uint8_t> good = Serialize(s.meta, 0x4D4D);
  // Every truncation: never a read past the (exactly sized) copy.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    Parsed p;
    Parse(cut.empty() ? reinterpret_cast<const uint8_t*>("") : cut.data(), uint32_t(n), &p);
    EXPECT_NE(+p.rc, 0) << n;
  }
  struct Mutation {
    size_t offset;
    uint8_t value;
    int want;
  };
  const size_t entry = 94;
  const size_t fixedEnd = entry + 8 + 4 + 4 + 1 + 8 + 8 + 3 + 1 + 16 + 1 + 12 + 2 + 16;
  const Mutation mutations[] = {
      {3, 72, 1},             // header size of the wrong version
      {93, 0xFF, 1},          // fixed size beyond the entry
      {fixedEnd, 0xFF, 1},    // score block length beyond the entry
      {fixedEnd + 1, 1, 1},   // score block length below its own field
  };
  for (const Mutation& m : mutations) {
    std::vector<uint8_t> bad = good;
    bad[m.offset] = m.value;
    Parsed p;
    Parse(bad.data(), uint32_t(bad.size()), &p);
    EXPECT_EQ(+p.rc, m.want) << m.offset;
  }
  // A face count whose entries run past the buffer.
  std::vector<uint8_t> bad = good;
  bad[49] = 4;
  Parsed p;
  Parse(bad.data(), uint32_t(bad.size()), &p);
  EXPECT_EQ(+p.rc, 1);
}

// Each limit at its own check, called directly, so that a later check on the same
// road cannot hide a missing one.
TEST(KfmBlock, SixteenBitLengthsHeaderSizeAndFixedPartAreCheckedWhereRead) {
  uint8_t f1[16], f2[16];
  uint16_t ms, mp, md, fixed, variable;
  // Score and point block lengths are 16-bit fields: L = (scores + 1) x 2, parts x 9 + 2.
  const struct {
    const char* name;
    uint32_t attributes, parts;
    int want;
  } counts[] = {
      {"32766 scores fit their length field", 32766, 0, 0},
      {"32767 scores do not", 32767, 0, 1},
      {"7281 parts fit their length field", 0, 7281, 0},
      {"7282 parts do not", 0, 7282, 1},
  };
  for (const auto& c : counts) {
    FaceRegion r;
    ASSERT_EQ(CreateFaceRegion(c.attributes, c.parts, 0, &r), 0) << c.name;
    EXPECT_EQ(KFM_GetKfmBlockInfo(&r, 1, 0x102, f1, 16, f2, 16, &ms, &mp, &md), c.want) << c.name;
    if (c.want == 0) EXPECT_EQ(uint32_t(ms) + mp, c.attributes + c.parts) << c.name;
    delete[] r.attributes;
    delete[] r.parts;
  }
  // The entry size is a 16-bit field: box and orientation (9) and 32762 scores make
  // 65535 bytes; one score more is refused instead of wrapping.
  FaceRegion one;
  ASSERT_EQ(CreateFaceRegion(1, 0, 0, &one), 0);
  ASSERT_EQ(KFM_GetKfmBlockInfo(&one, 1, 0x102, f1, 16, f2, 16, &ms, &mp, &md), 0);
  delete[] one.attributes;
  ASSERT_EQ(KFM_GetKfmBlockSize(f1, 16, f2, 16, 32762, 0, 0, &fixed, &variable), 0);
  EXPECT_EQ(fixed + variable, 0xFFFF);
  EXPECT_EQ(KFM_GetKfmBlockSize(f1, 16, f2, 16, 32763, 0, 0, &fixed, &variable), 1);

  // A header whose size is not its version's is refused by the header read itself.
  Sample s(0x102);
  std::vector<uint8_t> block = Serialize(s.meta, 0x4D4D);
  _KfmHeaderInfo info;
  ASSERT_EQ(KFM_GetKfmHeader(0x4D4D, block.data(), uint32_t(block.size()), &info), 0);
  block[3] = 72;  // the short header's size on a long-header version
  EXPECT_EQ(KFM_GetKfmHeader(0x4D4D, block.data(), uint32_t(block.size()), &info), 1);

  // A fixed part longer than the entry is refused before the variable part is looked
  // for past it (here a well-formed scores block lies just past the stated entry).
  uint8_t entries[16] = {};
  const uint8_t onlyScores[16] = {0x01};  // the first variable flag: a scores block
  entries[9] = 0;
  entries[10] = 2;  // an empty scores block (L = 2) right after a 9-byte fixed part
  uint16_t a, b, c;
  EXPECT_EQ(KFM_GetKfmSize(0x4D4D, 11, 9, 1, f1, 16, onlyScores, 16, entries, 11, &a, &b, &c), 0);
  EXPECT_EQ(KFM_GetKfmSize(0x4D4D, 8, 9, 1, f1, 16, onlyScores, 16, entries, 8, &a, &b, &c), 1);
}

TEST(KfmBlock, HeaderIsReadInItsOwnByteOrder) {
  Sample s(0x102);
  const std::vector<uint8_t> block = Serialize(s.meta, 0x4D4D);
  _KfmHeaderInfo info;
  ASSERT_EQ(KFM_GetKfmHeader(0x4949, block.data(), uint32_t(block.size()), &info), 0);
  EXPECT_EQ(+info.orderWord, 0x4D4D);
  EXPECT_EQ(+info.version, 0x102);
  EXPECT_EQ(+info.width, 640);
  EXPECT_EQ(+info.faceCount, 3);
}

TEST(KfmBlock, PythonDecoderAgreesOnEveryVersionAndOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.order);
    Sample s(c.version);
    const std::vector<uint8_t> block = Serialize(s.meta, c.order);
    const std::string path = testing::TempDir() + "kfm_block." + std::to_string(getpid()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    const std::string cmd =
        "/usr/bin/python3 " PROJECT_SOURCE_ROOT "/face/tests/kfm_decode.py " + path;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string python;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) python += buf;
    ASSERT_EQ(pclose(pipe), 0);
    Parsed p;
    Parse(block.data(), uint32_t(block.size()), &p);
    ASSERT_EQ(+p.rc, 0);
    EXPECT_EQ(Describe(p.info, p.regions), python);
  }
}

// One face written alone: its entry starts right after the header.
std::vector<uint8_t> OneFace(const FaceRegion& r, uint16_t version, uint16_t order) {
  _FaceMeta meta;
  std::memset(&meta, 0, sizeof meta);
  meta.version = version;
  meta.faceCount = meta.regionCount = 1;
  meta.regions = const_cast<FaceRegion*>(&r);
  return Serialize(meta, order);
}

TEST(KfmBlock, FieldCodesAndBoundsBothWays) {
  // Code and class values: the bytes written and the values read back.
  const struct {
    uint32_t code1, code2, code3;
    uint8_t classValue;
    uint8_t bytes[4];
    uint32_t back1, back2, back3;
    uint8_t backClass;
  } rows[] = {
      {0, 1, 0, 11, {0x00, 0x20, 0x00, 0x0B}, 0, 1, 0, 11},
      {2, 3, 1, 12, {0x40, 0x60, 0x10, 0x0C}, 2, 3, 1, 0},  // class 12 and above read as 0
      {5, 0, 2, 0, {0x60, 0x00, 0x20, 0x00}, 3, 0, 2, 0},
      {1, 2, 3, 0x1F, {0x20, 0x40, 0x40, 0x0F}, 1, 2, 3, 0},  // only the low four bits are written
      {0, 0, 4, 5, {0x00, 0x00, 0x70, 0x05}, 0, 0, 4, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.code1 << " " << row.code2 << " " << row.code3 << " "
                                    << int(row.classValue));
    FaceRegion r;
    FormatFaceRegion(&r);
    r.kfmSettings.hasCodes = 1;
    r.kfmSettings.code1 = row.code1;
    r.kfmSettings.code2 = row.code2;
    r.kfmSettings.code3 = row.code3;
    r.hasClass = 1;
    r.classValue = row.classValue;
    const std::vector<uint8_t> block = OneFace(r, 0x101, 0x4D4D);
    ASSERT_EQ(block.size(), 72u + 8 + 3 + 1);
    EXPECT_EQ(std::memcmp(block.data() + 80, row.bytes, 4), 0);
    Parsed p;
    Parse(block.data(), uint32_t(block.size()), &p);
    ASSERT_EQ(+p.rc, 0);
    EXPECT_EQ(+p.regions[0].kfmSettings.code1, row.back1);
    EXPECT_EQ(+p.regions[0].kfmSettings.code2, row.back2);
    EXPECT_EQ(+p.regions[0].kfmSettings.code3, row.back3);
    EXPECT_EQ(+p.regions[0].classValue, +row.backClass);
  }
  // Code 3 bit patterns that are none of the four written ones read as 4.
  for (uint8_t pattern : {0x30, 0x50, 0x60}) {
    FaceRegion r;
    FormatFaceRegion(&r);
    r.kfmSettings.hasCodes = 1;
    std::vector<uint8_t> block = OneFace(r, 0x101, 0x4D4D);
    block[82] = pattern;
    Parsed p;
    Parse(block.data(), uint32_t(block.size()), &p);
    ASSERT_EQ(+p.rc, 0);
    EXPECT_EQ(+p.regions[0].kfmSettings.code3, 4u) << int(pattern);
  }
}

TEST(KfmBlock, AbsentPointsAnglesAndByteOrderWord) {
  // Point 3 absent, point 4 present: both packed values are written with all bits set.
  FaceRegion r;
  FormatFaceRegion(&r);
  r.leftMouthEndX = 5;
  r.leftMouthEndY = 6;
  std::vector<uint8_t> block = OneFace(r, 0x101, 0x4D4D);
  ASSERT_EQ(block.size(), 72u + 8 + 8);
  for (size_t i = 80; i < 88; ++i) EXPECT_EQ(+block[i], 0xFF) << i;
  Parsed p;
  Parse(block.data(), uint32_t(block.size()), &p);
  ASSERT_EQ(+p.rc, 0);
  EXPECT_EQ(+p.regions[0].leftMouthEndX, -1);
  EXPECT_EQ(+p.regions[0].leftMouthEndY, -1);

  // An angle whose bits are 0x80000000 (-0.0) is written as 0.
  FormatFaceRegion(&r);
  r.rotation1 = 0.5f;
  r.rotation2 = -0.0f;
  r.rotation3 = -0.0f;
  block = OneFace(r, 0x102, 0x4D4D);
  Parsed q;
  Parse(block.data(), uint32_t(block.size()), &q);
  ASSERT_EQ(+q.rc, 0);
  EXPECT_EQ(Bits(q.regions[0].rotation1), Bits(0.5f));
  EXPECT_EQ(Bits(q.regions[0].rotation2), 0u);
  EXPECT_EQ(Bits(q.regions[0].rotation3), 0u);

  // Any order word other than "MM" writes little-endian.
  FormatFaceRegion(&r);
  r.x = 10;
  r.y = 20;
  for (uint16_t order : {uint16_t(0x4949), uint16_t(0x0000), uint16_t(0x4D49)}) {
    block = OneFace(r, 0x100, order);
    const uint8_t little[] = {0x14, 0x00, 0x0A, 0x00};
    EXPECT_EQ(std::memcmp(block.data() + 72, little, 4), 0) << order;
  }
}

TEST(KfmBlock, HeaderKeepsOnlyTheFlagsOfItsVersion) {
  // Undefined-for-the-version flag bits set by hand in a face-free header.
  const struct {
    uint16_t version;
    uint8_t byte0, byte1, variable;
    uint8_t want0, want1, wantVariable;
  } rows[] = {
      {0x100, 0xFF, 0xFF, 0, 0x3A, 0x03, 0},
      {0x101, 0xFF, 0xFF, 0, 0xFF, 0x03, 0},
      {0x102, 0xFF, 0x7F, 0x07, 0xFF, 0x7F, 0x07},
  };
  for (const auto& row : rows) {
    _FaceMeta meta;
    std::memset(&meta, 0, sizeof meta);
    meta.version = row.version;
    std::vector<uint8_t> block = Serialize(meta, 0x4949);
    block[32] = row.byte0;
    block[33] = row.byte1;
    if (row.version >= 0x102) block[76] = row.variable;
    _KfmHeaderInfo info;
    ASSERT_EQ(KFM_GetKfmHeader(0x4949, block.data(), uint32_t(block.size()), &info), 0);
    EXPECT_EQ(+info.entryFlags[0], +row.want0) << row.version;
    EXPECT_EQ(+info.entryFlags[1], +row.want1) << row.version;
    EXPECT_EQ(+info.variableFlags[0], +row.wantVariable) << row.version;
  }
  // The buffer size's header part: 1 below the first version, 94 above 0x101.
  const struct {
    uint16_t version;
    uint32_t size;
  } sizes[] = {{0xFF, 1}, {0x100, 72}, {0x101, 72}, {0x102, 94}, {0x104, 94}};
  for (const auto& s : sizes) {
    uint32_t size = 0;
    EXPECT_EQ(KFM_GetKfmBufferSize(nullptr, 0, s.version, &size), 0);
    EXPECT_EQ(size, s.size) << s.version;
  }
}

TEST(KfmBlock, ShorterListsClearTheRestOfTheRecord) {
  // Face 0 has three scores and five data bytes, face 1 one score and no data.
  FaceRegion r[2];
  CreateFaceRegion(3, 0, 5, &r[0]);
  CreateFaceRegion(1, 0, 0, &r[1]);
  for (uint32_t k = 0; k < 3; ++k) r[0].attributes[k] = {uint8_t(k + 1), uint8_t(k + 10)};
  r[1].attributes[0] = {7, 8};
  std::strcpy(r[0].featureType, "a");
  for (int i = 0; i < 5; ++i) r[0].feature[i] = uint8_t(i + 1);
  _FaceMeta meta;
  std::memset(&meta, 0, sizeof meta);
  meta.version = 0x103;
  meta.faceCount = meta.regionCount = 2;
  meta.regions = r;
  const std::vector<uint8_t> block = Serialize(meta, 0x4D4D);
  _KfmHeaderInfo info;
  ASSERT_EQ(KFM_GetKfmHeader(0x4D4D, block.data(), uint32_t(block.size()), &info), 0);
  // Records that still hold an earlier face's values.
  FaceRegion back[2];
  for (FaceRegion& x : back) {
    CreateFaceRegion(3, 0, 5, &x);
    std::memset(x.attributes, 0xAA, 3 * sizeof(FaceRegionAttribute));
    std::memset(x.feature, 0xAA, 5);
  }
  ASSERT_EQ(KFM_ParseKfmData(info.orderWord, info.entrySize, 2, info.entryFlags, 16,
                             info.variableFlags, 16, block.data() + 94,
                             uint32_t(block.size() - 94), back),
            0);
  EXPECT_EQ(+back[0].attributes[2].id, 3);
  EXPECT_EQ(+back[0].feature[4], 5);
  EXPECT_EQ(+back[1].attributes[0].id, 7);
  for (uint32_t k = 1; k < 3; ++k) {
    EXPECT_EQ(+back[1].attributes[k].id, 0) << k;
    EXPECT_EQ(+back[1].attributes[k].score, 0) << k;
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(+back[1].feature[i], 0) << i;  // data block of length 4
  for (FaceRegion* x : {&r[0], &r[1], &back[0], &back[1]}) {
    delete[] x->parts; delete[] x->attributes; delete[] x->feature;
  }
}

}  // namespace
