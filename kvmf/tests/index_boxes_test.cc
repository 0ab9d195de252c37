// Version 1.1 index boxes: every size, count and position read from TOFS, RIND and
// LIND is checked before use (11), leaf index lookups, the open rules, and the inner-index
// bounds of the element boxes.
#include <cstring>
#include <functional>

#include "kvmf/index_boxes.h"
#include "kvmf/tests/test_util.h"

namespace kvmftest {
namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
void Set32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (24 - 8 * i));
}
void Set64(std::vector<uint8_t>* b, size_t at, uint64_t v) {
  Set32(b, at, uint32_t(v >> 32));
  Set32(b, at + 4, uint32_t(v));
}

// Position of the nth box of a type, walking the boxes by their sizes.
size_t FindBox(const std::vector<uint8_t>& b, uint32_t type, int nth = 0) {
  for (size_t at = 0; at + 16 <= b.size(); at += Get32(b, at))
    if (Get32(b, at + 4) == type && nth-- == 0) return at;
  return ~size_t(0);
}

KvmfWriter Indexed(bool rind) {
  KvmfWriter w;
  w.Version(0x0101);
  WriteSample(&w);
  for (size_t b = 0; b < w.boxCount(); ++b) w.LeafIndex(b, 7);
  if (rind) w.RootIndex(1);
  w.TailOffset();
  return w;
}

uint32_t Open(const std::vector<uint8_t>& bytes, void** handle = nullptr) {
  void* h = nullptr;
  kvmfpCreateInstance(&h);
  const uint32_t rc = kvmfpOpenFromMemory(h, bytes.data(), uint32_t(bytes.size()));
  if (handle != nullptr)
    *handle = h;
  else
    kvmfpDestroyInstance(&h);
  return rc;
}

TEST(KvmfIndexBoxes, OpenRefusesBrokenIndexBoxes) {
  const std::vector<uint8_t> scanned = Indexed(false).bytes();
  const std::vector<uint8_t> indexed = Indexed(true).bytes();
  ASSERT_EQ(Open(scanned), 0u);
  ASSERT_EQ(Open(indexed), 0u);
  const size_t tofs = indexed.size() - 48;
  const size_t rind = FindBox(indexed, KVMF_BOX_RIND);
  const size_t lind = FindBox(scanned, KVMF_BOX_LIND);
  const size_t main = FindBox(indexed, KVMF_BOX_MAIN);
  struct Case {
    const char* name;
    bool useIndexed;
    std::function<void(std::vector<uint8_t>*)> mutate;
    uint32_t want;
  };
  const Case cases[] = {
      {"no TOFS at the end", false, [](std::vector<uint8_t>* b) { b->resize(b->size() - 1); }, 11},
      {"file below 48 bytes", false, [](std::vector<uint8_t>* b) { b->resize(40); }, 11},
      {"VERS below 18", false, [](std::vector<uint8_t>* b) { Set32(b, 0, 17); }, 11},
      {"TOFS below 48", false, [&](std::vector<uint8_t>* b) { Set32(b, b->size() - 48, 47); }, 11},
      {"RIND offset on MAIN", true, [&](std::vector<uint8_t>* b) { Set64(b, tofs + 40, main); }, 11},
      {"RIND offset past the end", true,
       [&](std::vector<uint8_t>* b) { Set64(b, tofs + 40, 1ull << 40); }, 11},
      {"RIND offset 0 (the VERS box)", true, [&](std::vector<uint8_t>* b) { Set64(b, tofs + 40, 0); }, 11},
      {"RIND offset on the TOFS", true, [&](std::vector<uint8_t>* b) { Set64(b, tofs + 40, tofs); }, 11},
      {"RIND below 52", true, [&](std::vector<uint8_t>* b) { Set32(b, rind, 51); }, 11},
      {"RIND with 15 bytes for its first index", true, [&](std::vector<uint8_t>* b) { Set32(b, rind, 52 + 15); }, 11},
      {"RIND with 16 bytes for its first index", true, [&](std::vector<uint8_t>* b) { Set32(b, rind, 52 + 16); }, 11},
      {"RIND index overruns", true,
       [&](std::vector<uint8_t>* b) { Set32(b, rind + 52 + 8, Get32(*b, rind + 52 + 8) + 1); }, 11},
      {"RIND index count huge", true,
       [&](std::vector<uint8_t>* b) { Set32(b, rind + 52 + 8, 0xFFFFFFFFu); }, 11},
      {"LIND below 44 in a scan", false, [&](std::vector<uint8_t>* b) { Set32(b, lind, 43); }, 11},
      {"box running into the TOFS", false,
       [&](std::vector<uint8_t>* b) { Set32(b, FindBox(*b, KVMF_BOX_GVEC), Get32(*b, FindBox(*b, KVMF_BOX_GVEC)) + 100); },
       11},
      // Only mode 1 makes the target relative.
      {"LIND target mode 2 is absolute", false, [&](std::vector<uint8_t>* b) { Set32(b, lind + 16 + 16, 2); }, 0},
      {"LIND target before its box", false,
       [&](std::vector<uint8_t>* b) { Set64(b, lind + 16 + 20, 1ull << 33); }, 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.useIndexed ? indexed : scanned;
    c.mutate(&bytes);
    EXPECT_EQ(Open(bytes), c.want) << c.name;
  }
}

TEST(KvmfIndexBoxes, QueriesRefuseBrokenLeafIndexes) {
  const std::vector<uint8_t> good = Indexed(true).bytes();
  // The first LIND indexes the first face box (3 faces, element size 12 + entry).
  const size_t lind = FindBox(good, KVMF_BOX_LIND);
  const size_t block1 = lind + 44;  // the by-ID block comes first
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> mutate;
    uint32_t want;
  };
  const Case cases[] = {
      {"block count overruns", [&](std::vector<uint8_t>* b) { Set32(b, block1 + 8, 1000); }, 11},
      {"block element size huge", [&](std::vector<uint8_t>* b) { Set32(b, block1 + 12, 0x80000000u); }, 11},
      {"element offset beyond the box", [&](std::vector<uint8_t>* b) { Set32(b, block1 + 16 + 4, 0x10000); }, 11},
      {"element offset inside an element", [&](std::vector<uint8_t>* b) { Set32(b, block1 + 16 + 4, 3); }, 11},
      {"element offset one past the last face",
       [&](std::vector<uint8_t>* b) { Set32(b, block1 + 16 + 4, 3 * Get32(*b, FindBox(*b, KVMF_BOX_FACE) + 28)); }, 11},
      // Records are read 12 bytes each whatever size the block states: a block whose
      // stated records fit but whose 12-byte records would not is refused.
      {"records of 4 bytes stated, 12 read",
       [&](std::vector<uint8_t>* b) {
         const uint32_t remaining = Get32(*b, lind) - 44 - 16;
         Set32(b, block1 + 8, remaining / 4);
         Set32(b, block1 + 12, 4);
       },
       11},
      {"duplicate IDs", [&](std::vector<uint8_t>* b) { Set32(b, block1 + 16 + 12, 1); }, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.mutate(&bytes);
    void* h = nullptr;
    ASSERT_EQ(Open(bytes, &h), 0u) << c.name;
    tag_kvmfTimelineElementHeader eh;
    EXPECT_EQ(kvmfpGetFaceByID(h, kFaceClsid, 1, &eh, nullptr, nullptr), c.want) << c.name;
    kvmfpDestroyInstance(&h);
  }
  // An indexed box of an unknown kind: a total of 16 loads and is the wrong type (9);
  // a total below its header is refused when the query reads it (11).
  for (const uint32_t total : {15u, 16u}) {
    std::vector<uint8_t> bytes = good;
    const size_t face = FindBox(bytes, KVMF_BOX_FACE);
    Set32(&bytes, face, total);
    Set32(&bytes, face + 4, 0x58545241);
    void* h = nullptr;
    ASSERT_EQ(Open(bytes, &h), 0u) << total;
    tag_kvmfTimelineElementHeader eh;
    EXPECT_EQ(kvmfpGetFaceByID(h, kFaceClsid, 1, &eh, nullptr, nullptr), total == 15 ? 11u : 9u) << total;
    kvmfpDestroyInstance(&h);
  }
  // A box that the root index names is read only when a query needs it; one whose
  // total runs a byte into the tail offset box is refused then.
  {
    std::vector<uint8_t> bytes = good;
    const size_t face = FindBox(bytes, KVMF_BOX_FACE);
    Set32(&bytes, face, uint32_t(bytes.size() - 48 - face + 1));
    void* h = nullptr;
    ASSERT_EQ(Open(bytes, &h), 0u);
    tag_kvmfTimelineElementHeader eh;
    EXPECT_EQ(kvmfpGetFaceByID(h, kFaceClsid, 1, &eh, nullptr, nullptr), 11u);
    kvmfpDestroyInstance(&h);
  }
  // A root-index record whose leaf index offset names the face box itself, not a
  // LIND: the by-parent query refuses it with 9.
  {
    std::vector<uint8_t> bytes = good;
    const size_t rind = FindBox(bytes, KVMF_BOX_RIND);
    const size_t record = rind + 52 + 16;  // the first CLSID record: the first face box
    ASSERT_EQ(Get32(bytes, record), kFaceClsid);
    Set64(&bytes, record + 12, FindBox(bytes, KVMF_BOX_FACE));
    void* h = nullptr;
    ASSERT_EQ(Open(bytes, &h), 0u);
    tag_kvmfTimelineElementHeader headers[4];
    uint32_t count = 4;
    EXPECT_EQ(kvmfpGetFaceByParentID(h, kFaceClsid, 1, headers, &count, nullptr, nullptr), 9u);
    kvmfpDestroyInstance(&h);
  }
  // An inner-index table shorter than its image box: the missing record is refused.
  KvmfWriter w;
  w.Version(0x0101);
  Image im;
  im.data = {1};
  w.ImageBox(7, 0, {}, {im, im, im});
  w.LeafIndex(0, 4);
  w.TailOffset();
  std::vector<uint8_t> bytes = w.bytes();
  const size_t table = FindBox(bytes, KVMF_BOX_LIND) + 44;
  Set32(&bytes, table + 8, 2);  // two records for three images
  void* h = nullptr;
  ASSERT_EQ(Open(bytes, &h), 0u);
  tag_kvmfImageElementHeader ih;
  uint32_t size = 8;
  uint8_t image[8];
  EXPECT_EQ(kvmfpGetImage(h, 7, 1, &ih, image, &size), 0u);
  EXPECT_EQ(kvmfpGetImage(h, 7, 2, &ih, image, &size), 11u);
  kvmfpDestroyInstance(&h);
}

TEST(KvmfIndexBoxes, LeafIndexRangeByKey) {
  // One LIND with a by-ID block whose keys are 3, 5, 5, 5, 9 and 0x80000000.
  std::vector<uint8_t> b;
  const uint32_t keys[] = {3, 5, 5, 5, 9, 0x80000000u};
  PutU32(&b, 44 + 16 + 12 * 6);
  PutU32(&b, KVMF_BOX_LIND);
  PutU32(&b, 0);
  PutU32(&b, 0);
  for (uint32_t v : {0x001C0101u, 1u, 0u, 0u, 0u, 0u, 0u}) PutU32(&b, v);
  for (uint32_t v : {0x00100100u, 1u, 6u, 12u}) PutU32(&b, v);
  for (uint32_t k : keys) {
    PutU32(&b, k);
    PutU32(&b, 0);
    PutU32(&b, 0);
  }
  kvmf::io::MemoryInputStream stream(b.data(), uint32_t(b.size()));
  kvmf::Logger log;
  kvmf::parser::LeafIndexBox* leaf = nullptr;
  ASSERT_EQ(kvmf::parser::LoadLeafIndexAt(&stream, 0, &leaf, &log, &log), 0u);
  int begin = -1, end = -1;
  EXPECT_EQ(leaf->GetInnerIndexRange(&stream, 1, 5, &begin, &end), 0u);
  EXPECT_EQ(begin, 1);
  EXPECT_EQ(end, 3);
  EXPECT_EQ(leaf->GetInnerIndexRange(&stream, 1, 4, &begin, &end), 16u);
  EXPECT_EQ(leaf->GetInnerIndexRange(&stream, 1, 10, &begin, &end), 16u);
  EXPECT_EQ(leaf->GetInnerIndexRange(&stream, 1, 0x80000001u, &begin, &end), 16u);  // past the last key
  EXPECT_EQ(leaf->GetInnerIndexRange(&stream, 1, 0x80000000u, &begin, &end), 0u);
  EXPECT_EQ(begin, 5);  // unsigned order: after 0x7FFFFFFF
  EXPECT_EQ(leaf->GetInnerIndexRange(&stream, 2, 5, &begin, &end), 10u);  // no such block
  tag_kvmfLIND_TargetOffset record;
  EXPECT_EQ(leaf->GetDataByInnerIndex(&stream, 1, 6, &record), 11u);
  EXPECT_EQ(leaf->GetDataByInnerIndex(&stream, 1, 4, &record), 0u);
  EXPECT_EQ(record.nKey, 9u);
  delete leaf;
}

// Inner indexes of every element box: the last one reads, one past
// it and a negative one give 3, for images with and without a leaf index by inner index.
TEST(KvmfIndexBoxes, InnerIndexBoundsOfEveryElementBox) {
  KvmfWriter w;
  w.Version(0x0101);
  Image a, b;
  a.id = 1, a.position = 3, a.data = {1, 2};
  b.id = 2, b.position = 7, b.data = {3};
  w.ImageBox(1, 0, {}, {a, b});
  w.LeafIndex(0, 4);
  w.IntervalBox(2, 0, {}, {{5, 0, 3, 2, 0}, {6, 0, 7, 2, 0}});
  Face f1, f2;
  f1.id = 8, f1.position = 3, f2.id = 9, f2.position = 7;
  w.FaceBox(3, 0, {}, {f1, f2});
  Person p1, p2;
  p1.id = 10, p2.id = 11;
  w.PersonBox(4, 0, {p1, p2});
  w.VectorBox(5, 0, {}, 6, 12, {{12, 0, 3, {}}, {13, 0, 7, {}}});
  const std::vector<uint8_t>& file = w.bytes();
  kvmf::io::MemoryInputStream stream(file.data(), uint32_t(file.size()));
  kvmf::Logger log;
  auto header = [&](uint32_t type) {
    tag_kvmfBoxHeader h{};
    uint8_t raw[16];
    EXPECT_EQ(stream.Seek(int64_t(FindBox(file, type)), SEEK_SET), 0u);
    EXPECT_EQ(stream.Read(raw, 16, 1), 0u);
    kvmf::parser::LoadBE(raw, &h);
    return h;
  };
  kvmf::parser::GenericImageBox images(&log, &log, header(KVMF_BOX_GIMG));
  ASSERT_EQ(images.Load(&stream), 0u);
  for (const uint64_t leaf : {kvmf::parser::kNoLeafIndex, uint64_t(FindBox(file, KVMF_BOX_LIND))}) {
    tag_kvmfImageElementHeader ih{};
    uint8_t pixels[4];
    uint32_t capacity = 4;
    kvmf::parser::GenericImageBox::Data d;
    d.pHeader = &ih, d.pImage = pixels, d.pImageDataBytes = &capacity;
    EXPECT_EQ(images.GetDataByInnerIndex(&stream, 1, &d, leaf), 0u) << leaf;
    EXPECT_EQ(ih.nElementID, 2u);
    capacity = 4;
    EXPECT_EQ(images.GetDataByInnerIndex(&stream, 2, &d, leaf), 3u) << leaf;
    EXPECT_EQ(images.GetDataByInnerIndex(&stream, -1, &d, leaf), 3u) << leaf;
  }
  // The last inner index (1) reads and fills `field` with `want`; 2 and -1 give 3.
  auto bounds = [&](auto& box, auto& data, const uint32_t& field, uint32_t want) {
    ASSERT_EQ(box.Load(&stream), 0u);
    EXPECT_EQ(box.GetDataByInnerIndex(&stream, 1, &data), 0u);
    EXPECT_EQ(field, want);
    EXPECT_EQ(box.GetDataByInnerIndex(&stream, 2, &data), 3u);
    EXPECT_EQ(box.GetDataByInnerIndex(&stream, -1, &data), 3u);
  };
  kvmf::parser::IntervalBox intervals(&log, &log, header(KVMF_BOX_GINT));
  tag_kvmfIntervalElement e{};
  kvmf::parser::IntervalBox::Data d;
  d.pInterval = &e;
  bounds(intervals, d, e.nElementID, 6u);
  kvmf::parser::FaceBox faces(&log, &log, header(KVMF_BOX_FACE));
  tag_kvmfTimelineElementHeader fh{};
  kvmf::parser::FaceBox::Data fd;
  fd.pHeader = &fh;
  bounds(faces, fd, fh.nElementID, 9u);
  kvmf::parser::PersonBox persons(&log, &log, header(KVMF_BOX_PERS));
  tag_kvmfPersonElementHeader ph{};
  kvmf::parser::PersonBox::Data pd;
  pd.pHeader = &ph;
  bounds(persons, pd, ph.nElementID, 11u);
  kvmf::parser::VectorBox vectors(&log, &log, header(KVMF_BOX_GVEC));
  tag_kvmfTimelineElementHeader vh{};
  kvmf::parser::VectorBox::Data vd;
  vd.pHeader = &vh;
  bounds(vectors, vd, vh.nSamplePosition, 7u);
}

// Two boxes of one CLSID whose start order (A, B) differs from their end order (B, A):
// the boxes are numbered in the order of the index the CLSID index comes from: stored,
// else built from the start-position index, else from the end-position index.
TEST(KvmfIndexBoxes, RootIndexOrdersBoxesByTheIndexItWasBuiltFrom) {
  const struct {
    uint32_t kinds;
    uint32_t first;  // element ID at element index 0
  } cases[] = {{1, 1}, {2, 1}, {4, 2}, {6, 1}, {7, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kinds);
    KvmfWriter w;
    w.Version(0x0101);
    Vector a, b;
    a.id = 1;
    b.id = 2;
    b.position = 10;
    w.VectorBox(7, 0, {0, 0, 100, 1, 1}, 6, 12, {a});
    w.VectorBox(7, 0, {0, 10, 50, 1, 1}, 6, 12, {b});
    w.RootIndex(c.kinds);
    w.TailOffset();
    void* h = nullptr;
    ASSERT_EQ(Open(w.bytes(), &h), 0u);
    tag_kvmfTimelineElementHeader eh;
    uint32_t n = 0;
    EXPECT_EQ(kvmfpGetNumOfElement(h, 7, &n), 0u);
    EXPECT_EQ(n, 2u);  // each box once
    ASSERT_EQ(kvmfpGetVector(h, 7, 0, &eh, nullptr, 0), 0u);
    EXPECT_EQ(eh.nElementID, c.first);
    ASSERT_EQ(kvmfpGetVector(h, 7, 1, &eh, nullptr, 0), 0u);
    EXPECT_EQ(eh.nElementID, 3 - c.first);
    kvmfpDestroyInstance(&h);
  }
}

TEST(KvmfIndexBoxes, VideoInfoComesFromTheTailOffsetBox) {
  void* h = nullptr;
  const KvmfWriter w = Indexed(true);  // the buffer stays alive while it is open
  ASSERT_EQ(Open(w.bytes(), &h), 0u);
  tag_kvmfVideoInfoHeader video;
  ASSERT_EQ(kvmfpGetVideoInfoHeader(h, &video), 0u);
  EXPECT_EQ(+video.nWidth, 1920);
  kvmfpDestroyInstance(&h);
  // A root-index CLSID (0x50) whose only box is the MAIN box is counted as a CLSID
  // but never comes back as an element box.
  std::vector<uint8_t> bytes = w.bytes();
  const size_t record = FindBox(bytes, KVMF_BOX_RIND) + 52 + 16;
  ASSERT_EQ(Get32(bytes, record), kFaceClsid);
  Set32(&bytes, record, 0x50);
  Set64(&bytes, record + 4, FindBox(bytes, KVMF_BOX_MAIN));
  Set32(&bytes, FindBox(bytes, KVMF_BOX_MAIN) + 24, 3);  // the MAIN header's element count
  ASSERT_EQ(Open(bytes, &h), 0u);
  ASSERT_EQ(kvmfpGetVideoInfoHeader(h, &video), 0u);
  EXPECT_EQ(video.base.nNumOfElement, 3u);
  uint32_t count = 0;
  EXPECT_EQ(kvmfpGetBoxCount(h, &count), 0u);
  EXPECT_EQ(count, 6u);
  count = 0;
  EXPECT_EQ(kvmfpGetBoxCLSID(h, 0, 0, nullptr, &count), 12u);
  EXPECT_EQ(count, 5u);
  uint32_t clsids[6] = {};
  count = 6;
  ASSERT_EQ(kvmfpGetBoxCLSID(h, 0, 0, clsids, &count), 0u);
  EXPECT_EQ(clsids[0], kFaceClsid);
  EXPECT_EQ(clsids[4], kPersonClsid);
  kvmfpDestroyInstance(&h);
}

}  // namespace
}  // namespace kvmftest
