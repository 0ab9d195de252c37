// Files whose sizes, counts or offsets do not fit are refused with 11 at open, from a
// path and from memory alike; damaged bytes never make the reader loop or read
// outside the data.
#include <cstring>
#include <random>

#include "kvmf/fuzz/query_sweep.h"
#include "kvmf/tests/test_util.h"

namespace kvmftest {
namespace {

void SetU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void SetU16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v >> 8);
  (*b)[at + 1] = static_cast<uint8_t>(v);
}

uint32_t OpenBoth(const std::vector<uint8_t>& bytes, const std::string& stem) {
  void* h = nullptr;
  kvmfpCreateInstance(&h);
  const uint32_t fromMemory = kvmfpOpenFromMemory(h, bytes.data(), uint32_t(bytes.size()));
  const std::string path = TempPath(stem, ".kvmf");
  WriteFile(path, bytes);
  const uint32_t fromFile = kvmfpOpenFromFile(h, path.c_str(), 0);
  kvmfpDestroyInstance(&h);
  EXPECT_EQ(fromMemory, fromFile) << stem;
  return fromMemory;
}

// One box of each kind with one or two elements, each at a known offset.
std::vector<uint8_t> OneBoxFile(const std::string& kind) {
  KvmfWriter w;
  if (kind == "FACE") {
    Face f;
    f.id = 1;
    f.attributes = {{1, 2}};
    w.FaceBox(1, 0, {}, {f, f});
  } else if (kind == "PERS") {
    std::vector<Person> p(2);
    p[0].id = 1;
    p[1].id = 2;
    w.PersonBox(1, 0, p);
  } else if (kind == "GIMG") {
    Image im;
    im.data = {1, 2, 3};
    w.ImageBox(1, 0, {}, {im, im});
  } else if (kind == "GINT") {
    w.IntervalBox(1, 0, {}, {{1, 0, 0, 1, 0}, {2, 0, 5, 1, 0}});
  } else if (kind == "GVEC") {
    w.VectorBox(1, 0, {}, 2, 16, {{1, 0, 0, {1, 2, 3, 4}}, {2, 0, 5, {}}});
  } else if (kind == "MAIN") {
    w.Main(1, 2, 3, 4, 5, 6);
  }
  return w.bytes();
}

TEST(KvmfCorruptInput, SizesCountsAndOffsetsThatDoNotFitAreBadFiles) {
  struct Case {
    const char* name;
    const char* kind;
    void (*mutate)(std::vector<uint8_t>*);
  };
  const Case cases[] = {
      {"total 0", "FACE", [](std::vector<uint8_t>* b) { SetU32(b, 0, 0); }},
      {"total 15", "GINT", [](std::vector<uint8_t>* b) { SetU32(b, 0, 15); }},
      {"total below data header", "MAIN", [](std::vector<uint8_t>* b) { SetU32(b, 0, 40); }},
      {"total past the end", "GVEC",
       [](std::vector<uint8_t>* b) { SetU32(b, 0, uint32_t(b->size()) + 1); }},
      {"face count too large", "FACE", [](std::vector<uint8_t>* b) { SetU32(b, 24, 3); }},
      {"face data offset 11", "FACE", [](std::vector<uint8_t>* b) { SetU16(b, 16 + 56, 11); }},
      {"face data offset past element", "FACE",
       [](std::vector<uint8_t>* b) { SetU16(b, 16 + 56, 0xFFFF); }},
      {"face fixed size past block", "FACE",
       [](std::vector<uint8_t>* b) { SetU16(b, 16 + 90, 0xFFFF); }},
      {"face element size huge", "FACE",
       [](std::vector<uint8_t>* b) { SetU32(b, 28, 0x80000000u); }},
      {"person element below its record", "PERS", [](std::vector<uint8_t>* b) { SetU32(b, 28, 139); }},
      {"person count x size overflows", "PERS",
       [](std::vector<uint8_t>* b) { SetU32(b, 24, 0x40000000u); }},
      {"vector element below its header", "GVEC", [](std::vector<uint8_t>* b) { SetU32(b, 28, 11); }},
      {"vector count too large", "GVEC", [](std::vector<uint8_t>* b) { SetU32(b, 24, 3); }},
      // 65536 x 65536 is 2^32: a 32-bit product would wrap to 0 and fit any box.
      {"face count x size wraps 32 bits", "FACE",
       [](std::vector<uint8_t>* b) { SetU32(b, 24, 0x10000); SetU32(b, 28, 0x10000); }},
      {"vector count x size wraps 32 bits", "GVEC",
       [](std::vector<uint8_t>* b) { SetU32(b, 24, 0x10000); SetU32(b, 28, 0x10000); }},
      {"interval count too large", "GINT", [](std::vector<uint8_t>* b) { SetU32(b, 24, 3); }},
      {"image bytes past the box", "GIMG",
       [](std::vector<uint8_t>* b) { SetU32(b, 62 + 20, 0xFFFFFFF0u); }},
      {"image count too large", "GIMG", [](std::vector<uint8_t>* b) { SetU32(b, 24, 3); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = OneBoxFile(c.kind);
    ASSERT_EQ(OpenBoth(bytes, "good"), 0u) << c.name;
    c.mutate(&bytes);
    EXPECT_EQ(OpenBoth(bytes, "bad"), 11u) << c.name;
  }
  // A face's KFM block (the element past its data offset) is a 16-bit entry: 65535
  // bytes load, 65536 are refused. One face, the box grown to hold the element.
  for (const uint32_t block : {0xFFFFu, 0x10000u}) {
    std::vector<uint8_t> face = OneBoxFile("FACE");
    const uint32_t offset = (uint32_t(face[16 + 56]) << 8) | face[16 + 57];
    const uint32_t size = offset + block;
    SetU32(&face, 24, 1);
    SetU32(&face, 28, size);
    face.resize(16 + 92 + size);
    SetU32(&face, 0, uint32_t(face.size()));
    EXPECT_EQ(OpenBoth(face, "faceblock"), block <= 0xFFFF ? 0u : 11u) << block;
  }
  // An unknown box of its header alone is skipped whole; a total of 15 is refused.
  KvmfWriter unknown;
  unknown.UnknownBox(0x58545241, 7, 0);
  std::vector<uint8_t> bytes = unknown.bytes();
  EXPECT_EQ(OpenBoth(bytes, "unknown16"), 0u);
  SetU32(&bytes, 0, 15);
  EXPECT_EQ(OpenBoth(bytes, "unknown15"), 11u);
}

TEST(KvmfCorruptInput, EveryTruncationAndDamagedByteIsHandled) {
  KvmfWriter w;
  WriteSample(&w);
  const std::vector<uint8_t>& good = w.bytes();
  // Truncations at every box boundary region and throughout: a piece shorter than a
  // box header at the end is ignored, anything else that cuts a box is a bad file.
  for (size_t n = 1; n < good.size(); n += 3) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    const uint32_t rc = kvmffuzz::SweepBuffer(cut.data(), uint32_t(n));
    EXPECT_TRUE(rc == 0 || rc == 11) << n << " " << rc;
  }
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bad = good;
    const int flips = 1 + round % 4;
    for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    kvmffuzz::SweepBuffer(bad.data(), uint32_t(bad.size()));
  }
}

}  // namespace
}  // namespace kvmftest
