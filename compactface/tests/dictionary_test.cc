/*
 * Tests GetDetectionDictionary on blobs that WriteDetectionBlob builds from model descriptions,
 * using DetectionBlobOffsets to locate each part. A successful first call rewrites only reserved
 * words in place, sets the word at byte 16 to 1, and fills a DetectionDictionary view whose
 * references are 32-bit offsets from the blob start. Later calls, and calls on a copy at another
 * address, must read the same model and write nothing. The tests cover the byte layout, the
 * accepted bounds, corruptions that must be refused with the blob left unchanged, null, misaligned
 * and tampered blobs, and six threads racing on first use.
 */
#include "compactface/dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "compactface/bytes.h"
#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;
using compactface_test::PlantedRollModel;

// Hands the blob's dictionary pointer to the real entry point, so each test can compare return
// codes directly; 0 means success and KFACE_ERR_DICTIONARY means refusal.
uint32_t Get(Blob& b, DetectionDictionary* d) { return GetDetectionDictionary(b.dict(), d); }

TEST(Dictionary, RelocatesOnceAndReadsTheModel) {
  const DetectionModelDesc desc = PlantedRollModel();
  Blob blob(WriteDetectionBlob(desc));
  const BlobOffsets off = DetectionBlobOffsets(desc);
  // Copy taken before the first call, so the loop below can compare every word before and after
  // relocation.
  const std::vector<uint8_t> stored = blob.bytes();
  DetectionDictionary d;
  ASSERT_EQ(Get(blob, &d), 0u);
  // After the first successful call the word at byte 16 holds 1; the tampering test further down
  // shows that this flag alone, on a blob that was never relocated, is refused.
  EXPECT_EQ(LoadU32(blob.data() + 16), 1u);
  EXPECT_EQ(d.nodeCount, 3);
  EXPECT_EQ(d.windowWidth, 20);
  EXPECT_EQ(d.entries[0].childCount, 2);
  EXPECT_EQ(d.entries[1].parent, 0);
  EXPECT_EQ(d.nodes[1].kind, 35);
  EXPECT_EQ(d.nodes[2].elements, d.nodes[1].elements);  // r = -1 shares node 1's elements
  EXPECT_EQ(d.nodes[2].count, d.nodes[1].count);
  EXPECT_EQ(d.scoreTable.scoreToPercent(4.0f), 50.0f);
  // References are 32-bit offsets from the blob start.
  EXPECT_EQ(LoadU32(blob.data() + off.header + 12), off.entries);
  EXPECT_EQ(LoadU32(blob.data() + off.header + 16), off.nodeIndex);
  // The node index holds one word per node, so node 1's word sits 4 bytes in.
  EXPECT_EQ(LoadU32(blob.data() + off.nodeIndex + 4), off.nodes[1]);
  // Word 16 of a node is its element reference: node 1 points just past its own 20-byte header,
  // while node 2, which shares, points at the same place.
  EXPECT_EQ(LoadU32(blob.data() + off.nodes[1] + 16), off.nodes[1] + 20);
  EXPECT_EQ(LoadU32(blob.data() + off.nodes[2] + 16), off.nodes[1] + 20);
  EXPECT_EQ(LoadU32(blob.data() + off.body + 12), off.scores);
  EXPECT_EQ(LoadU32(blob.data() + off.entries + 16), off.childArrays);
  // Entry 0's words at 16 and 20 point into the child arrays: at their start and 8 bytes further,
  // which is the size of entry 0's two 4-byte child indices.
  EXPECT_EQ(LoadU32(blob.data() + off.entries + 20), off.childArrays + 8);
  // Only reserved words changed.
  const std::vector<uint8_t> relocated = blob.bytes();
  // Steps 4 bytes at a time because every field is a 32-bit word; any word that differs must
  // belong to the reserved set below.
  for (size_t i = 0; i < stored.size(); i += 4) {
    if (LoadU32(&stored[i]) == LoadU32(&relocated[i])) continue;
    const uint32_t o = uint32_t(i);
    // The reserved set is byte 16, four body words, two header words, words 16 and 20 of each
    // 28-byte entry, the whole node index, and the first word and word 16 of each node; the entry
    // at entries + 28, for example, owns entries + 44 and entries + 48.
    const bool reserved = o == 16 || o == off.body || o == off.body + 4 || o == off.body + 12 ||
                          o == off.body + 16 || o == off.header + 12 || o == off.header + 16 ||
                          (o >= off.entries && o < off.childArrays && ((o - off.entries) % 28 == 16 || (o - off.entries) % 28 == 20)) ||
                          (o >= off.nodeIndex && o < off.nodes[0]) || o == off.nodes[0] || o == off.nodes[1] ||
                          o == off.nodes[2] || o == off.nodes[0] + 16 || o == off.nodes[1] + 16 ||
                          o == off.nodes[2] + 16;
    EXPECT_TRUE(reserved) << "offset " << o;
  }
  // A second call writes nothing and finds the same model; so does a copy elsewhere.
  DetectionDictionary again;
  ASSERT_EQ(Get(blob, &again), 0u);
  // A blob that is already relocated must stay byte for byte the same on a second call.
  EXPECT_EQ(blob.bytes(), relocated);
  EXPECT_EQ(again.nodes[1].elements, d.nodes[1].elements);
  Blob copy(relocated);
  ASSERT_EQ(Get(copy, &again), 0u);
  // In the copy, node 2's elements resolve against the copy's own base, so the references are
  // applied relative to whatever address is passed in, not the address used the first time.
  EXPECT_EQ(again.nodes[2].elements, copy.data() + off.nodes[1] + 20);
}

// A full layout with worked offsets. The body is 20 bytes at 0x20, so the header follows at 0x34,
// and the 32-byte header puts the entries at 0x54. Three 28-byte entries (84 bytes) end at 0xA8.
// Each node is a 20-byte header plus 40 bytes per element, so 0xC4 + 20 + 195 × 40 = 0x1F50. The
// last node ends at 0x5844 + 20 + 521 × 40 = 0xA9C0.
TEST(Dictionary, WorkedExampleLayoutOfTheFrontalSize) {
  DetectionModelDesc m;
  m.version = "DV03";
  m.scoreScale = 34;
  m.defaultThreshold = 204;
  m.entries.resize(3);
  m.entries[0].children = {1};
  m.entries[1].children = {1 + 1};
  m.entries[2].poseId = 1;
  for (int count : {195, 364, 521}) {
    NodeDesc n;
    n.kind = 34;
    n.elements.resize(size_t(count));
    for (auto& e : n.elements) e.r = INT32_MIN;
    m.nodes.push_back(n);
  }
  m.scores = {-0.95f, 1.36f, 5.58f, 11.41f, 29.01f};
  m.percents = {0, 12, 86, 97, 100};
  const std::vector<uint8_t> bytes = WriteDetectionBlob(m);
  const BlobOffsets off = DetectionBlobOffsets(m);
  EXPECT_EQ(bytes.size(), 43500u);
  EXPECT_EQ(off.body, 0x20u);
  EXPECT_EQ(off.header, 0x34u);
  EXPECT_EQ(off.entries, 0x54u);
  EXPECT_EQ(off.childArrays, 0xA8u);
  EXPECT_EQ(off.nodeIndex, 0xB8u);
  EXPECT_EQ(off.nodes, (std::vector<uint32_t>{0xC4, 0x1F50, 0x5844}));
  // The score table's five scores and five percents take 40 bytes, ending at 0xA9E8; the final
  // word there holds the total size, 0xA9E8 + 4 = 43500.
  EXPECT_EQ(off.scores, 0xA9C0u);
  EXPECT_EQ(LoadU32(&bytes[0xA9E8]), 43500u);
  Blob blob(bytes);
  DetectionDictionary d;
  ASSERT_EQ(Get(blob, &d), 0u);
  // 5.58 is exactly one of the table's points, so it maps straight to its percent, 86.
  EXPECT_EQ(d.scoreTable.scoreToPercent(5.58f), 86.0f);
}

TEST(Dictionary, AcceptsKindsAtTheEdgesOfTheValidSet) {
  // Kind 12 is tried as a sharer of a kind-11 owner, and kind 25 as an ordinary owner in both node
  // slots; the refusal test rejects kinds 0, 13 and 37.
  for (int32_t kind : {12, 25}) {
    DetectionModelDesc m = PlantedRollModel();
    NodeDesc owner;
    owner.kind = kind == 12 ? 11 : 25;
    owner.elements.resize(2);
    for (auto& e : owner.elements) e.r = INT32_MIN;
    NodeDesc sharer;
    sharer.kind = kind == 12 ? 12 : 26;
    sharer.share = -1;
    if (kind == 12) {
      m.nodes[1] = owner;
      m.nodes[2] = sharer;
    } else {
      m.nodes[1] = owner;
      m.nodes[2] = owner;
    }
    Blob blob(WriteDetectionBlob(m));
    DetectionDictionary d;
    EXPECT_EQ(Get(blob, &d), 0u) << kind;
  }
}

// The largest tree (91 entries), a table of no score points and positions up to the last
// byte of a window (four bytes a pixel for multi-channel models) are accepted; one
// position further is refused.
TEST(Dictionary, AcceptsTheBoundsOfTheFormat) {
  DetectionDictionary d;
  DetectionModelDesc wide;
  wide.entries.resize(91);
  wide.nodes.resize(91);
  // Entry 0 is the root and the parent of every other entry, and entries 1 to 90 each carry their
  // own pose id, giving 91 entries and 90 children.
  for (int i = 0; i < 91; ++i) {
    wide.nodes[size_t(i)].kind = 1;
    wide.nodes[size_t(i)].elements.resize(1);
    if (i > 0) {
      wide.entries[0].children.push_back(i);
      wide.entries[size_t(i)].poseId = i;
    }
  }
  wide.scores = {0, 1};
  wide.percents = {0, 100};
  Blob widest(WriteDetectionBlob(wide));
  ASSERT_EQ(Get(widest, &d), 0u);
  EXPECT_EQ(d.nodeCount, 91);
  EXPECT_EQ(d.entries[0].childCount, 90);
  // One entry more than the search's per-entry arrays hold is refused.
  DetectionModelDesc wider = wide;
  wider.entries.resize(92);
  wider.nodes.resize(92);
  wider.nodes[91].kind = 1;
  wider.nodes[91].elements.resize(1);
  wider.entries[0].children.push_back(91);
  wider.entries[91].poseId = 91;
  Blob tooWide(WriteDetectionBlob(wider));
  const std::vector<uint8_t> before(tooWide.bytes());
  EXPECT_EQ(Get(tooWide, &d), KFACE_ERR_DICTIONARY);
  // A refused blob must not be partly relocated.
  EXPECT_EQ(tooWide.bytes(), before);

  DetectionModelDesc none = PlantedRollModel();
  none.scores.clear();
  none.percents.clear();
  Blob noTable(WriteDetectionBlob(none));
  ASSERT_EQ(Get(noTable, &d), 0u);
  // With no score points, scoreToPercent returns its input unchanged: 3.5 gives 3.5.
  EXPECT_EQ(d.scoreTable.scoreToPercent(3.5f), 3.5f);

  struct Case {
    uint32_t multiChannel;
    uint16_t position;
    uint32_t code;
  } cases[] = {{0, 399, 0}, {0, 400, KFACE_ERR_DICTIONARY}, {1, 1599, 0}, {1, 1600, KFACE_ERR_DICTIONARY}};
  for (const Case& c : cases) {
    DetectionModelDesc m = PlantedRollModel();
    m.multiChannel = c.multiChannel;
    // Moves one position of one element of node 1, so that only this value decides acceptance.
    m.nodes[1].elements[2].pos[6] = c.position;
    Blob blob(WriteDetectionBlob(m));
    EXPECT_EQ(Get(blob, &d), c.code) << c.multiChannel << " " << c.position;
  }
}

// Every corruption is refused with the dictionary error and leaves the blob unchanged.
TEST(Dictionary, RefusesCorruptBlobsAndLeavesThemUnchanged) {
  const DetectionModelDesc base = PlantedRollModel();
  const BlobOffsets off = DetectionBlobOffsets(base);
  struct Case {
    const char* what;
    std::function<void(DetectionModelDesc&)> desc;
    std::function<void(std::vector<uint8_t>&)> bytes;
  };
  // Overwrites one 32-bit word in native byte order; used by the cases that corrupt bytes after
  // writing.
  auto put = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  // Each case either edits the description before writing (desc) or edits the written bytes
  // (bytes), so the checks cover both values the writer would emit and layouts it never produces.
  const std::vector<Case> cases = {
      {"age family", nullptr, [&](auto& b) { std::memcpy(&b[0], "AGET", 4); }},
      {"format PD33", nullptr, [&](auto& b) { std::memcpy(&b[8], "PD33", 4); }},
      {"last word off by one", nullptr, [&](auto& b) { put(b, uint32_t(b.size() - 4), uint32_t(b.size() + 1)); }},
      {"size not a multiple of 4", nullptr, [&](auto& b) {
         // The original size N is a multiple of 4. Seven zero bytes are appended, s = N + 6 is
         // written both as the size word at byte 4 and as the last word at s − 4, and the eighth
         // byte is dropped. The two size fields then agree with the length, but N + 6 leaves a
         // remainder of 2 when divided by 4.
         b.push_back(0); b.push_back(0); b.push_back(0);
         b.push_back(0); b.push_back(0); b.push_back(0); b.push_back(0);
         const uint32_t s = uint32_t(b.size() - 1); put(b, 4, s); put(b, s - 4, s); b.pop_back(); }},
      {"node count 0", nullptr, [&](auto& b) { put(b, off.header, 0); }},
      {"node count 92", nullptr, [&](auto& b) { put(b, off.header, 92); }},
      {"window width 0", nullptr, [&](auto& b) { put(b, off.header + 4, 0); }},
      {"negative score count", nullptr, [&](auto& b) { put(b, off.body + 8, 0xFFFFFFFFu); }},
      {"score count past the end", nullptr, [&](auto& b) { put(b, off.body + 8, 4); }},
      {"kind 13", [](auto& m) { m.nodes[1].kind = 13; }, nullptr},
      {"kind 0", [](auto& m) { m.nodes[0].kind = 0; }, nullptr},
      {"kind 37", [](auto& m) { m.nodes[2].kind = 37; }, nullptr},
      {"position outside the window", [](auto& m) { m.nodes[1].elements[3].pos[5] = 400; }, nullptr},
      {"position outside in the root", [](auto& m) { m.nodes[0].elements[0].pos[0] = 65535; }, nullptr},
      {"child index out of range", [](auto& m) { m.entries[0].children = {1, 3}; }, nullptr},
      {"root as a child", [](auto& m) { m.entries[1].children = {0}; }, nullptr},
      {"repeated child", [](auto& m) { m.entries[0].children = {1, 1}; }, nullptr},
      {"child names another parent", [](auto& m) { m.entries[2].explicitParent = true; m.entries[2].parent = 1; }, nullptr},
      {"parent out of range", [](auto& m) { m.entries[1].explicitParent = true; m.entries[1].parent = 7; }, nullptr},
      {"node index out of range", [](auto& m) { m.entries[1].node = 3; }, nullptr},
      {"too many children", nullptr, [&](auto& b) { put(b, off.entries + 12, 3); }},
      {"sharing index 0", [](auto& m) { m.nodes[2].share = 0; }, nullptr},
      {"sharing index before the first node", [](auto& m) { m.nodes[2].share = -3; }, nullptr},
      {"sharing a node of another kind", [](auto& m) { m.nodes[2].share = -2; }, nullptr},
      {"sharing more elements than the owner has", [](auto& m) { m.nodes[2].shareCount = 100; }, nullptr},
      {"count 2^31 - 1", [](auto& m) { m.nodes[1].countOverride = 0x7FFFFFFF; }, nullptr},
      {"count past the blob", [](auto& m) { m.nodes[0].countOverride = 1000; }, nullptr},
      {"negative count", nullptr, [&](auto& b) { put(b, off.nodes[1] + 8, 0x80000000u); }},
  };
  // Every case starts again from the unmodified base model, so the corruptions never combine.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DetectionModelDesc m = base;
    if (c.desc) c.desc(m);
    std::vector<uint8_t> bytes = WriteDetectionBlob(m);
    if (c.bytes) c.bytes(bytes);
    Blob blob(bytes);
    // Snapshot taken after the Blob is built, so the comparison shows that the refusing call wrote
    // nothing.
    const std::vector<uint8_t> before = blob.bytes();
    DetectionDictionary d;
    EXPECT_EQ(Get(blob, &d), KFACE_ERR_DICTIONARY);
    EXPECT_EQ(blob.bytes(), before);
  }
}

TEST(Dictionary, RefusesNullMisalignedAndTamperedRelocatedBlobs) {
  DetectionDictionary d;
  EXPECT_EQ(GetDetectionDictionary(nullptr, &d), KFACE_ERR_DICTIONARY);
  const std::vector<uint8_t> bytes = WriteDetectionBlob(PlantedRollModel());
  std::vector<uint8_t> shifted(bytes.size() + 8);
  // A copy shifted by one byte is misaligned for 32-bit reads and must be refused, even though its
  // content is valid.
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  EXPECT_EQ(GetDetectionDictionary(reinterpret_cast<kFaceDictionary*>(shifted.data() + 1), &d),
            KFACE_ERR_DICTIONARY);

  const BlobOffsets off = DetectionBlobOffsets(PlantedRollModel());
  // Moves a relocated reference 4 bytes off its target: header, node index, a sharing node, an
  // entry and the body. Each one must fail the next call, which shows that an already relocated
  // blob is checked again rather than trusted from its flag.
  for (uint32_t word : {off.header + 12, off.nodeIndex + 4, off.nodes[2] + 16, off.entries + 16, off.body + 12}) {
    Blob blob(bytes);
    ASSERT_EQ(Get(blob, &d), 0u);
    StoreU32(blob.data() + word, LoadU32(blob.data() + word) + 4);
    EXPECT_EQ(Get(blob, &d), KFACE_ERR_DICTIONARY) << word;
  }
  // A blob that claims to be relocated but never was is refused too.
  Blob fake(bytes);
  StoreU32(fake.data() + 16, 1);
  EXPECT_EQ(Get(fake, &d), KFACE_ERR_DICTIONARY);
}

TEST(Dictionary, ConcurrentFirstUseRelocatesOnce) {
  const std::vector<uint8_t> bytes = WriteDetectionBlob(PlantedRollModel());
  Blob reference(bytes);
  DetectionDictionary d;
  ASSERT_EQ(Get(reference, &d), 0u);
  for (int round = 0; round < 20; ++round) {
    Blob shared(bytes);
    std::vector<std::thread> threads;
    // Starts every slot at 99, so a thread that never stored its result would show up in the
    // comparison.
    std::vector<uint32_t> results(6, 99);
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&shared, &results, t] {
        DetectionDictionary local;
        results[size_t(t)] = GetDetectionDictionary(shared.dict(), &local);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, std::vector<uint32_t>(6, 0u));
    // However the six first calls interleave, the bytes must equal those of a blob relocated by a
    // single call.
    EXPECT_EQ(shared.bytes(), reference.bytes());
  }
}

}  // namespace
}  // namespace compactface
