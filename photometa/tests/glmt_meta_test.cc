/*
 * Checks that the GLMT analysis record is written to and read from a blob as expected: the record
 * sizes, round trips, where each section sits, the status, function and message for each spoiled
 * record or blob, failing allocations and the dump text. Meta holds a zero-filled _GlmtMeta and
 * disposes it when the scope ends, so failed parses and records changed by a test are still
 * released. Serialize asks for the size first and then writes into a buffer of exactly that size.
 * LayoutOf works out the section offsets from the section size functions, so the reader cases can
 * change single bytes at known places in a known good blob.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "photometa/glmt_meta.h"
#include "photometa/glmt_sections.h"
#include "photometa/tests/glmt_fixture.h"
#include "platform/alloc.h"

namespace {

// With 4-byte pointers (the 32-bit ARM target) the analysis record is 884 bytes, the size
// that readers of the in-memory record rely on; on 64-bit hosts its pointers and the
// padding they bring make it 920.
static_assert(sizeof(void*) != 4 || sizeof(_GlmtMeta) == 884, "the analysis record is 884 bytes with 4-byte pointers");
static_assert(sizeof(void*) != 8 || sizeof(_GlmtMeta) == 920, "the analysis record is 920 bytes with 8-byte pointers");
static_assert(sizeof(void*) != 4 || offsetof(_GlmtMeta, attentionAreas) == 872, "attention areas close the record");

using glmt_test::Differences;
using glmt_test::MakeMeta;

// Zero-filling first lets the destructor dispose a record that a failed parse left empty; the
// dispose test below shows that disposing an all-zero record reports status 0.
struct Meta {
  _GlmtMeta m;
  Meta() { std::memset(&m, 0, sizeof(m)); }
  ~Meta() { GlmtDisposeMeta(&m); }
};

// Any failure is recorded but the test is not stopped. A failed size query leaves size at 0, so
// the vector is empty and the write is refused for bufSize == 0; callers check for an empty blob
// before using it.
std::vector<uint8_t> Serialize(const _GlmtMeta& m) {
  uint32_t size = 0;
  const GlmtResult r = GlmtGetSerializedSize(&m, &size);
  EXPECT_EQ(r.status, 0u) << (r.message ? r.message : "");
  std::vector<uint8_t> blob(size);
  const GlmtResult w = GlmtSerializeMeta(&m, size, blob.data());
  EXPECT_EQ(w.status, 0u) << (w.message ? w.message : "");
  return blob;
}

// Used to check that a failing writer cleared its output buffer and a failing reader cleared its
// record.
bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Writes v big-endian, most significant byte first; for example, 32 becomes 00 00 00 20. The
// reader cases use it to patch the total size at offset 4 and the pair count at face + 4.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

// Section offsets of a blob written from m.
struct Layout {
  // Byte offsets in the blob: the face section, the Pm section, the attention-area (CA) section
  // and the total length including the footer.
  uint32_t face, pm, ca, total;
};
// A 28-byte header comes first, with "GLMT" at 0 and the total size at 4. The three sections
// follow in a fixed order, and a 4-byte footer closes the blob. Because the offsets come from the
// section size functions, they match the writer only while those functions agree with it; the
// round-trip test checks the total against a real blob.
Layout LayoutOf(const _GlmtMeta& m) {
  Layout l;
  l.face = 28;
  l.pm = l.face + GlmtKFaceGetSerializedSize(m.faceMeta);
  l.ca = l.pm + GlmtPmLibGetSerializedSize(m.similarity, m.representative, m.colorLabel);
  l.total = l.ca + static_cast<uint32_t>(GlmtCALibGetSerializedSize(m.attentionAreas)) + 4;
  return l;
}

TEST(GlmtMeta, FullMetaRoundTripsFieldForField) {
  Meta source;
  // 32 faces, 10 fingers and 32 attention areas, the largest shape used here.
  MakeMeta(&source.m, 32, 10, 32);
  const std::vector<uint8_t> blob = Serialize(source.m);
  ASSERT_FALSE(blob.empty());
  // The blob starts with "GLMT" and ends with the same four letters reversed.
  EXPECT_EQ(std::memcmp(blob.data(), "GLMT", 4), 0);
  EXPECT_EQ(std::memcmp(blob.data() + blob.size() - 4, "TMLG", 4), 0);
  EXPECT_EQ(LayoutOf(source.m).total, blob.size());
  Meta parsed;
  const GlmtResult r = GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &parsed.m);
  ASSERT_EQ(r.status, 0u) << r.function << ": " << r.message;
  EXPECT_EQ(Differences(source.m, parsed.m), "");
  // Written again, the parsed record gives the same bytes.
  EXPECT_EQ(Serialize(parsed.m), blob);
  std::printf("full meta blob: %zu bytes\n", blob.size());

  // Face areas: the direction keeps its sign through its low byte? No: it is read
  // back as an unsigned byte, so only 0 ... 255 cross unchanged.
  Meta faces;
  // One face, no fingers, nine areas marked as face areas.
  MakeMeta(&faces.m, 1, 0, 9, true);
  const std::vector<uint8_t> faceBlob = Serialize(faces.m);
  Meta back;
  ASSERT_EQ(GlmtParseMeta(static_cast<uint32_t>(faceBlob.size()), faceBlob.data(), &back.m).status, 0u);
  EXPECT_EQ(Differences(faces.m, back.m), "");
}

TEST(GlmtMeta, EmptyMetaAndLargerBuffers) {
  // No faces, no areas and default Pm records: 28 + 8 + K + P + 22 + 4 bytes.
  Meta empty;
  // The versions are set by hand because the reader rejects a meta version outside 6 to 8, and a
  // zero-filled record would carry version 0.
  empty.m.version = *GlmtGetVersion();
  PmSimlGetVersion(&empty.m.simlMetaVersion, &empty.m.simlEngineVersion);
  PmRepmGetVersion(&empty.m.repmMetaVersion, &empty.m.repmEngineVersion);
  PmClblGetVersion(&empty.m.clblMetaVersion, &empty.m.clblEngineVersion);
  uint32_t kfm = 0;
  // Size of a KFM block that holds no faces. The face section is 8 bytes (subject and pair count),
  // then 8 bytes per score pair, then this block.
  ASSERT_EQ(KFM_GetKfmBufferSize(nullptr, 0, 0x103, &kfm), 0);
  uint32_t siml = 0, repm = 0, clbl = 0;
  PmSimlGetSerializedSize(&siml);
  PmRepmGetSerializedSize(&empty.m.representative, &repm);
  PmClblGetSerializedSize(&clbl);
  uint32_t size = 0;
  ASSERT_EQ(GlmtGetSerializedSize(&empty.m, &size).status, 0u);
  // With no areas the CA section is its bare 22-byte head (22 + 17 n in general).
  EXPECT_EQ(size, 28 + 8 + kfm + siml + repm + clbl + 22 + 4);
  EXPECT_EQ(repm, 16u + 44u);

  // Into a larger buffer: T bytes, the footer at T - 4, zeros after; parsing with the
  // larger size succeeds.
  std::vector<uint8_t> big(size + 100, 0xAA);
  const GlmtResult w = GlmtSerializeMeta(&empty.m, static_cast<uint32_t>(big.size()), big.data());
  ASSERT_EQ(w.status, 0u) << w.function << ": " << w.message;
  EXPECT_EQ(std::memcmp(big.data() + size - 4, "TMLG", 4), 0);
  EXPECT_TRUE(AllZero(big.data() + size, 100));
  Meta parsed;
  // Parsing uses the total from the header, not bufSize, so the footer is found at size - 4 even
  // with 100 spare bytes after it.
  ASSERT_EQ(GlmtParseMeta(static_cast<uint32_t>(big.size()), big.data(), &parsed.m).status, 0u);
  EXPECT_EQ(Differences(empty.m, parsed.m), "");

  // Dispose twice is harmless and leaves all zero.
  Meta full;
  MakeMeta(&full.m, 3, 2, 2);
  EXPECT_EQ(GlmtDisposeMeta(&full.m).status, 0u);
  EXPECT_EQ(GlmtDisposeMeta(&full.m).status, 0u);
  EXPECT_TRUE(AllZero(&full.m, sizeof(full.m)));
}

TEST(GlmtMeta, MetaVersionsSixToEightReadAlikeOthersKeepOnlyTheVersion) {
  Meta source;
  MakeMeta(&source.m, 2, 1, 1);
  // 5 and 9 sit just outside the accepted range 6 to 8 on either side.
  for (int v : {5, 6, 7, 8, 9}) {
    source.m.version.metaVersion = static_cast<uint8_t>(v);
    const std::vector<uint8_t> blob = Serialize(source.m);
    Meta parsed;
    const GlmtResult r = GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &parsed.m);
    if (v >= 6 && v <= 8) {
      EXPECT_EQ(r.status, 0u) << v;
      EXPECT_EQ(Differences(source.m, parsed.m), "") << v;
    } else {
      // Status 4 is used only for a bad meta version. The reader keeps the version block it read
      // and clears everything else.
      EXPECT_EQ(r.status, 4u) << v;
      EXPECT_STREQ(r.message, "invalid meta version");
      EXPECT_EQ(parsed.m.version.metaVersion, v);
      EXPECT_EQ(parsed.m.version.build, 0x13121700u);
      // The version is cleared on a copy so the rest of the record can be checked as all zero.
      _GlmtMeta rest = parsed.m;
      std::memset(&rest.version, 0, sizeof(rest.version));
      EXPECT_TRUE(AllZero(&rest, sizeof(rest))) << v;
    }
  }
}

// One writer failure: spoil breaks a record built by MakeMeta, and the last three fields are the
// GlmtResult expected from GlmtSerializeMeta.
struct WriteCase {
  const char* name;
  std::function<void(_GlmtMeta&)> spoil;
  uint32_t status;
  const char* function;
  const char* message;
};

TEST(GlmtMeta, WriterStatusesAndMessages) {
  const WriteCase cases[] = {
      {"regions missing", [](_GlmtMeta& m) {
         // The release works on a temporary array, and the pointer it leaves is written back,
         // while the record's regionCount stays as it was.
         FaceRegionArray array{m.faceMeta.regionCount, m.faceMeta.regions};
         ReleaseFaceRegionArray(&array);
         m.faceMeta.regions = array.regions;
       },
       3, "GlmtGetSerializedSize", "GlmtKFaceGetSerializedSize() failed"},
      {"eleven fingers", [](_GlmtMeta& m) { m.representative.numFinger = 11; }, 3, "GlmtGetSerializedSize",
       "GlmtPmLibGetSerializedSize() failed"},
      {"areas past 32 bits", [](_GlmtMeta& m) { m.attentionAreas.numAreas = 0xFFFFFFFFu; }, 3,
       "GlmtGetSerializedSize", "GlmtCALibGetSerializedSize() failed"},
      {"pairs differ from faces", [](_GlmtMeta& m) { m.faceScores.count = 1; }, 3, "GlmtKFaceSerialize",
       "faceScores.count != regionCount"},
      {"face count differs", [](_GlmtMeta& m) { m.faceMeta.faceCount = 1; }, 3, "GlmtKFaceSerialize",
       "KFM_SerializeKfm() failed"},
      {"version-1 representative", [](_GlmtMeta& m) { m.repmMetaVersion.major = 1; }, 3, "GlmtPmLibSerialize",
       "PmRempSerialize() failed"},
      {"representative major 3", [](_GlmtMeta& m) { m.repmMetaVersion.major = 3; }, 3, "GlmtPmLibSerialize",
       "PmRempSerialize() failed"},
      {"256 areas", [](_GlmtMeta& m) {
         // 256 zero-filled areas, one more than the writer accepts.
         delete[] m.attentionAreas.pAreas;
         m.attentionAreas.pAreas = new CAAttentionArea[256]();
         m.attentionAreas.numAreas = 256;
       },
       3, "GlmtCALibSerialize", "areaArray.numAreas > 255"},
      {"saliency 256", [](_GlmtMeta& m) { m.attentionAreas.pAreas[1].val.saliency = 256; }, 3, "GlmtCALibSerialize",
       "pArea->val.saliency > 255"},
      {"direction 256", [](_GlmtMeta& m) {
         // The direction is checked only for face areas, so isFace must be set for the bound to
         // apply.
         m.attentionAreas.isFace = 1;
         m.attentionAreas.pAreas[0].val.direction = 256;
       },
       3, "GlmtCALibSerialize", "pArea->val.direction > 255"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Meta meta;
    // 2 faces, 2 fingers and 3 areas, the same shape for each case, before the case spoils it.
    MakeMeta(&meta.m, 2, 2, 3);
    c.spoil(meta.m);
    // 200000 bytes is more than any of these records needs, so each failure comes from the spoiled
    // field and not from buffer size.
    std::vector<uint8_t> buf(200000, 0x55);
    const GlmtResult r = GlmtSerializeMeta(&meta.m, static_cast<uint32_t>(buf.size()), buf.data());
    EXPECT_EQ(r.status, c.status);
    EXPECT_STREQ(r.function, c.function);
    EXPECT_STREQ(r.message, c.message);
    // On failure the writer zeroes all bufSize bytes it was given, not only the part it had
    // written.
    EXPECT_TRUE(AllZero(buf.data(), buf.size()));
    // Starting at 1 shows that a failed size query resets the size to 0.
    uint32_t size = 1;
    if (std::strcmp(c.function, "GlmtGetSerializedSize") == 0) {
      EXPECT_EQ(GlmtGetSerializedSize(&meta.m, &size).status, 3u);
      EXPECT_EQ(size, 0u);
    }
    // Leave the record disposable.
    if (meta.m.attentionAreas.numAreas == 0xFFFFFFFFu) meta.m.attentionAreas.numAreas = 0;
    if (meta.m.representative.numFinger == 11) meta.m.representative.numFinger = 2;
  }

  // The bounds themselves are written and read back: 255 areas, a saliency or a
  // direction of 255.
  for (bool isFace : {false, true}) {
    SCOPED_TRACE(isFace ? "face areas" : "salient areas");
    Meta edge;
    // 1 face, no fingers and 255 areas, the largest count a single byte can hold.
    MakeMeta(&edge.m, 1, 0, 255, isFace);
    if (isFace) {
      edge.m.attentionAreas.pAreas[3].val.direction = 255;
    } else {
      edge.m.attentionAreas.pAreas[3].val.saliency = 255;
    }
    const std::vector<uint8_t> blob = Serialize(edge.m);
    ASSERT_FALSE(blob.empty());
    Meta back;
    ASSERT_EQ(GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &back.m).status, 0u);
    ASSERT_EQ(back.m.attentionAreas.numAreas, 255u);
    // The saliency is cast so that both branches have the same type for the comparison.
    EXPECT_EQ(isFace ? back.m.attentionAreas.pAreas[3].val.direction
                     : static_cast<int32_t>(back.m.attentionAreas.pAreas[3].val.saliency),
              255);
  }
  // Any non-zero isFace is written as 1.
  {
    Meta two;
    MakeMeta(&two.m, 1, 0, 2, true);
    two.m.attentionAreas.isFace = 2;
    const std::vector<uint8_t> blob = Serialize(two.m);
    ASSERT_FALSE(blob.empty());
    // In the CA section, bytes 0 to 15 hold the version text, byte 16 holds isFace and byte 17 the
    // area count.
    EXPECT_EQ(blob[LayoutOf(two.m).ca + 16], 1);
  }

  Meta meta;
  MakeMeta(&meta.m, 2, 2, 3);
  uint32_t size = 0;
  ASSERT_EQ(GlmtGetSerializedSize(&meta.m, &size).status, 0u);
  std::vector<uint8_t> buf(size, 0x55);
  // One byte short: status 3, the given size - 1 bytes are zeroed, and the last byte still holds
  // the 0x55 filler.
  GlmtResult r = GlmtSerializeMeta(&meta.m, size - 1, buf.data());
  EXPECT_EQ(r.status, 3u);
  EXPECT_STREQ(r.message, "bufSize < totalSize");
  EXPECT_TRUE(AllZero(buf.data(), size - 1));
  EXPECT_EQ(buf[size - 1], 0x55);  // nothing written past bufSize

  const char* const kArg = "pMeta == NULL || bufSize == 0 || pBuf == NULL";
  EXPECT_STREQ(GlmtSerializeMeta(nullptr, size, buf.data()).message, kArg);
  EXPECT_STREQ(GlmtSerializeMeta(&meta.m, 0, buf.data()).message, kArg);
  // A missing argument gives status 1 with the combined message shown above.
  EXPECT_EQ(GlmtSerializeMeta(&meta.m, size, nullptr).status, 1u);
  EXPECT_STREQ(GlmtGetSerializedSize(nullptr, &size).message, "pMeta == NULL || pSizeOut == NULL");
  EXPECT_EQ(GlmtGetSerializedSize(&meta.m, nullptr).status, 1u);
  EXPECT_STREQ(GlmtDisposeMeta(nullptr).message, "pMeta == NULL");
  EXPECT_STREQ(GlmtDumpMeta(nullptr).message, "pMeta == NULL");

  // Section writers given too little room.
  uint32_t wrote = 0;
  // Each section writer has its own status for too little room: 2 here, 1 for the Pm and CA
  // writers below.
  r = GlmtKFaceSerialize(meta.m.faceMeta, meta.m.subject, meta.m.faceScores, buf.data(), 3, wrote);
  EXPECT_EQ(r.status, 2u);
  EXPECT_STREQ(r.message, "Buffer size is not correctly allocated.");
  r = GlmtPmLibSerialize(meta.m.simlEngineVersion, meta.m.simlMetaVersion, meta.m.similarity,
                         meta.m.repmEngineVersion, meta.m.repmMetaVersion, meta.m.representative,
                         meta.m.clblEngineVersion, meta.m.clblMetaVersion, meta.m.colorLabel, buf.data(), 700, wrote);
  EXPECT_EQ(r.status, 1u);
  EXPECT_STREQ(r.message, "bufSize < simlSize + repmSize + clblSize");
  // With exactly the size the Pm size function reports, the Pm writer succeeds and reports writing
  // that many bytes.
  const uint32_t pmSize = GlmtPmLibGetSerializedSize(meta.m.similarity, meta.m.representative, meta.m.colorLabel);
  r = GlmtPmLibSerialize(meta.m.simlEngineVersion, meta.m.simlMetaVersion, meta.m.similarity,
                         meta.m.repmEngineVersion, meta.m.repmMetaVersion, meta.m.representative,
                         meta.m.clblEngineVersion, meta.m.clblMetaVersion, meta.m.colorLabel, buf.data(), pmSize, wrote);
  EXPECT_EQ(r.status, 0u) << r.message;
  EXPECT_EQ(wrote, pmSize);
  // Room for the score pairs but none for the face block.
  r = GlmtKFaceSerialize(meta.m.faceMeta, meta.m.subject, meta.m.faceScores, buf.data(), 8 + 8 * 2, wrote);
  EXPECT_EQ(r.status, 3u);
  EXPECT_STREQ(r.message, "KFM_SerializeKfm() failed");
  r = GlmtCALibSerialize(meta.m.attentionAreas, meta.m.caVersion, 1, 1, nullptr, 100, wrote);
  EXPECT_STREQ(r.message, "pBuf == NULL");
  // Three areas need 22 + 17 × 3 = 73 bytes; 72 is refused.
  r = GlmtCALibSerialize(meta.m.attentionAreas, meta.m.caVersion, 1, 1, buf.data(), 22 + 17 * 3 - 1, wrote);
  EXPECT_EQ(r.status, 1u);
  EXPECT_STREQ(r.message, "pBuf < serializedSize");
}

// One reader failure: spoil changes a copy of a good blob, using the layout of the record it was
// written from.
struct ReadCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&, const Layout&)> spoil;
  uint32_t status;
  const char* function;
  const char* message;
};

TEST(GlmtMeta, ReaderStatusesAndMessages) {
  Meta source;
  MakeMeta(&source.m, 2, 2, 3);
  const std::vector<uint8_t> good = Serialize(source.m);
  const Layout l = LayoutOf(source.m);
  // KFM header of the face section (after subject, n and two pairs).
  const uint32_t kfm = l.face + 8 + 16;
  const ReadCase cases[] = {
      {"short", [](std::vector<uint8_t>& b, const Layout&) { b.resize(31); }, 3, "GlmtParseMeta",
       "getSerializedHeaderFooterSize() > bufSize"},
      // 32 bytes hold the header and the footer: the face section is what is missing.
      {"header and footer only", [](std::vector<uint8_t>& b, const Layout&) {
         // 28 header bytes plus the 4-byte footer, with the total patched to 32, make a blob whose
         // header and footer pass but whose face section is empty.
         b.resize(28);
         b.insert(b.end(), {'T', 'M', 'L', 'G'});
         PutU32(b, 4, 32);
       },
       3, "GlmtKFaceParse", "Read buffer size is too small."},
      {"start", [](std::vector<uint8_t>& b, const Layout&) { b[0] = 'g'; }, 3, "GlmtParseMeta",
       "invalid signature at the begining"},
      {"end", [](std::vector<uint8_t>& b, const Layout&) { b[b.size() - 1] = 'g'; }, 3, "GlmtParseMeta",
       "invalid signature at the end"},
      {"total beyond", [](std::vector<uint8_t>& b, const Layout&) { PutU32(b, 4, static_cast<uint32_t>(b.size()) + 1); },
       3, "GlmtParseMeta", "bufSize < totalSize"},
      {"total below 32", [](std::vector<uint8_t>& b, const Layout&) { PutU32(b, 4, 31); }, 3, "GlmtParseMeta",
       "totalSize < getSerializedHeaderFooterSize()"},
      {"pairs beyond", [](std::vector<uint8_t>& b, const Layout& l) { PutU32(b, l.face + 4, 0x20000000u); }, 3,
       "GlmtKFaceParse", "Read buffer size is too small."},
      {"pairs not faces", [](std::vector<uint8_t>& b, const Layout& l) {
         // One pair fewer, the KFM block moved up by 8 bytes.
         PutU32(b, l.face + 4, 1);
         // The second pair is removed, and 8 zero bytes go in before the footer, so the length and
         // the header's total stay as they were.
         b.erase(b.begin() + l.face + 16, b.begin() + l.face + 24);
         b.insert(b.end() - 4, 8, 0);
       },
       3, "GlmtKFaceParse", "faceScores.count != regionCount"},
      {"kfm header", [kfm](std::vector<uint8_t>& b, const Layout&) { b[kfm + 3] = 90; }, 3, "GlmtKFaceParse",
       "KFM_GetKfmHeader() failed"},
      {"kfm entries", [kfm](std::vector<uint8_t>& b, const Layout&) { b[kfm + 50] = 0xFF; }, 3, "GlmtKFaceParse",
       "KFM_GetKfmSize() failed"},
      {"kfm entry flags", [kfm](std::vector<uint8_t>& b, const Layout&) { b[kfm + 32] = 0; }, 3, "GlmtKFaceParse",
       "KFM_ParseKfmData() failed"},
      {"siml tag", [](std::vector<uint8_t>& b, const Layout& l) { b[l.pm] = 'X'; }, 3, "GlmtPmLibParse",
       "PmSimlParse() failed"},
      {"repm tag", [](std::vector<uint8_t>& b, const Layout& l) { b[l.pm + 676] = 'X'; }, 3, "GlmtPmLibParse",
       "PmRepmParse() failed"},
      {"clbl tag", [](std::vector<uint8_t>& b, const Layout& l) { b[l.ca - 32] = 'X'; }, 3, "GlmtPmLibParse",
       "PmClblParse() failed"},
      {"ca head cut", [](std::vector<uint8_t>& b, const Layout& l) {
         // Only bytes 0 to 16 of the CA section are kept, five short of its 22-byte head; the
         // total is patched to match so only the CA reader objects.
         b.resize(l.ca + 17);
         b.insert(b.end(), {'T', 'M', 'L', 'G'});
         PutU32(b, 4, static_cast<uint32_t>(b.size()));
       },
       1, "GlmtCALibParse", "bufSize < GlmtCALibGetSerializedSizeMax(0)"},
      {"areas beyond", [](std::vector<uint8_t>& b, const Layout& l) { b[l.ca + 17] = 200; }, 1, "GlmtCALibParse",
       "bufSize < GlmtCALibGetSerializedSizeMax(areaArray.numAreas)"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> blob = good;
    c.spoil(blob, l);
    Meta parsed;
    // The version is filled with 0x77 so the check below shows that a failing parse clears the
    // version too, unlike the bad-version case.
    std::memset(&parsed.m, 0x77, sizeof(parsed.m.version));
    const GlmtResult r = GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &parsed.m);
    EXPECT_EQ(r.status, c.status);
    EXPECT_STREQ(r.function, c.function);
    EXPECT_STREQ(r.message, c.message);
    EXPECT_TRUE(AllZero(&parsed.m, sizeof(parsed.m)));
  }
  // The CA reader on its own.
  _CAAttentionAreaArray areas;
  _CALibVersion version;
  uint16_t w, h;
  uint32_t read;
  GlmtResult r = GlmtCALibParse(nullptr, 30, areas, version, w, h, read);
  EXPECT_STREQ(r.message, "pBuf == NULL");
  // 21 bytes are one short of the CA head that even zero areas need.
  r = GlmtCALibParse(good.data() + l.ca, 21, areas, version, w, h, read);
  EXPECT_EQ(r.status, 1u);
  EXPECT_STREQ(r.message, "bufSize < GlmtCALibGetSerializedSizeMax(0)");
  // Exactly 22 + 17 n bytes are enough; one byte less is not.
  std::vector<uint8_t> ca(good.begin() + l.ca, good.begin() + l.ca + 22 + 17 * 3);
  // Byte 17 of the CA section is the area count written for the 3 areas.
  ASSERT_EQ(ca[17], 3);
  r = GlmtCALibParse(ca.data(), 22 + 17 * 3 - 1, areas, version, w, h, read);
  EXPECT_STREQ(r.message, "bufSize < GlmtCALibGetSerializedSizeMax(areaArray.numAreas)");
  r = GlmtCALibParse(ca.data(), 22 + 17 * 3, areas, version, w, h, read);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(read, 22u + 17 * 3);
  GlmtCALibDisposeMeta(areas);
  // With the count set to 0, the 22-byte head alone parses, and 22 bytes are read.
  ca[17] = 0;
  r = GlmtCALibParse(ca.data(), 22, areas, version, w, h, read);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(read, 22u);
  GlmtCALibDisposeMeta(areas);
  r = GlmtKFaceParse(good.data() + l.face, 3, source.m.faceMeta, source.m.subject, source.m.faceScores, read);
  EXPECT_STREQ(r.message, "Read buffer size is too small.");

  Meta untouched;
  EXPECT_STREQ(GlmtParseMeta(static_cast<uint32_t>(good.size()), good.data(), nullptr).message, "pMeta == NULL");
  EXPECT_STREQ(GlmtParseMeta(0, good.data(), &untouched.m).message, "bufSize == 0 || pBuf == NULL");
  EXPECT_STREQ(GlmtParseMeta(10, nullptr, &untouched.m).message, "bufSize == 0 || pBuf == NULL");
}

TEST(GlmtMeta, EveryAllocationOfParseAndSerializeFailsCleanly) {
  Meta source;
  MakeMeta(&source.m, 3, 3, 3);
  const std::vector<uint8_t> blob = Serialize(source.m);
  int failures = 0;
  // ScopedAllocationFailure(nth) makes the nth allocation fail. The loop moves the failure one
  // allocation later each time and ends on the first run where the parse made fewer than nth + 1
  // allocations.
  for (long nth = 0;; ++nth) {
    Meta parsed;
    platform::ScopedAllocationFailure fail(nth);
    const GlmtResult r = GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &parsed.m);
    if (!fail.Triggered()) {
      EXPECT_EQ(r.status, 0u);
      EXPECT_EQ(Differences(source.m, parsed.m), "");
      break;
    }
    ++failures;
    SCOPED_TRACE(nth);
    const std::string function = r.function;
    // The Pm chunk readers report their own failure under GlmtPmLibParse with status 3; all other
    // sections report status 2 with the allocation message.
    if (function == "GlmtPmLibParse") {
      EXPECT_EQ(r.status, 3u);  // a chunk reader's own failure is reported as processing
    } else {
      EXPECT_EQ(r.status, 2u);
      EXPECT_STREQ(r.message, "GLMT_NEW failed");
    }
    // Whichever allocation failed, the record is left all zero, so the destructor's dispose has
    // nothing to free.
    EXPECT_TRUE(AllZero(&parsed.m, sizeof(parsed.m)));
  }
  EXPECT_GT(failures, 0);
  // The writer allocates nothing it could fail on: every nth run succeeds.
  for (long nth = 0; nth < 4; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    std::vector<uint8_t> out(blob.size());
    const GlmtResult r = GlmtSerializeMeta(&source.m, static_cast<uint32_t>(out.size()), out.data());
    if (fail.Triggered()) {
      EXPECT_NE(r.status, 0u);
    } else {
      EXPECT_EQ(out, blob);
    }
  }
}

TEST(GlmtMeta, DumpPrintsEveryPart) {
  Meta meta;
  MakeMeta(&meta.m, 2, 1, 1, true);
  // The record really has 2 faces; lowering the pair count shows that only one pair is printed.
  meta.m.faceScores.count = 1;  // the second face has no pair: none is printed for it
  testing::internal::CaptureStdout();
  EXPECT_EQ(GlmtDumpMeta(&meta.m).status, 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  // The pair count is put back before the record is disposed.
  meta.m.faceScores.count = 2;
  for (const char* text : {"\n*** GlmtKFaceDump() ***\n", "subject : 65538\n", "faceNum : 2\n", "cnt  : 1\n",
                           "face area : x=17, y=23, w=51, h=61\n", "left  eye : x=40, y=32\n",
                           "right eye : x=20, y=32\n", "left  mouth end : x=35, y=60\n",
                           "right mouth end : x=25, y=60\n", "orientation : 1\n",
                           "rotation : 0.125000 -0.500000 1.000000\n", "age : min=21, max=31\n",
                           "attribute : id=4, score=7\n", "feature : size=8 type=vec8\n",
                           "\n*** GlmtPmLibDump() ***\n", "[PmMetaSimilarity]", "[PmMetaRepresentative]---------\n",
                           "\t numFinger       = 1\n", "[PmMetaColorLabel]", "\n*** GlmtCALibDump() ***\n",
                           "isFace = true\n", "numAreas = 1\n", "\t nw = 0.100000\n", "\t direction = 0\n"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
  size_t pairs = 0;
  // Each printed pair has one "blurScore: " line, so counting them counts the pairs.
  for (size_t at = out.find("blurScore: "); at != std::string::npos; at = out.find("blurScore: ", at + 1)) ++pairs;
  EXPECT_EQ(pairs, 1u);
}

}  // namespace
