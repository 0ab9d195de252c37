/*
 * Checks the attribute classifier end to end. Each test describes a model as an
 * AttributeModelDesc, writes it with WriteAttributeBlob and runs kFaceAttribute on a planted cue
 * face through Classify, then reads the status, the written count and each result's number and
 * value. Other tests alter descriptions or raw blob bytes and check two things:
 * _kFaceAttribGetDict refuses them, and the buffer is left byte for byte as it was. The argument
 * table fixes which check wins when several inputs are wrong at once.
 */
#include "compactface/attribute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/face_geometry.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::kCueSide;
using CueFace = compactface_test::PlantedCueFace;

// The defaults give internal code 23 (public number 1) at weight 10, with no mirroring,
// normalisation 0 and one channel.
AttributeEntryDesc CueEntry(int32_t code = 23, int weight = 10, uint32_t mirror = 0,
                            int32_t norm = 0, bool fourChannel = false) {
  return compactface_test::PlantedAttributeEntry(code, weight, mirror, norm, fourChannel);
}

// Holds one call's outcome. Results are prefilled with {-1, -1} and count with -1, so a test can
// tell which slots the call actually wrote.
struct Call {
  uint32_t status;
  std::vector<KFaceAttributeResult> results;
  int count;
};

// Sizes working memory for the face, then classifies once. The results pointer allows 16 slots
// whatever maxResults says. A null parts pointer means the face's own planted parts. workOffset
// moves the block start that many bytes into a larger buffer, while the size passed stays exactly
// need.
Call Classify(std::vector<uint8_t>& dict, const CueFace& f, int maxResults = 8,
         const KFacePartPoint* parts = nullptr, int partCount = 4, int workOffset = 0) {
  const int need = kFaceAttributeGetWorkingMemorySize(f.W, f.H, f.W, dict.data());
  // need is 0 when sizing refuses the input (a stride below the width does), so at least one byte
  // is allocated to keep data() usable.
  std::vector<uint8_t> work(size_t(need > 0 ? need : 1) + workOffset);
  Call c;
  c.results.assign(16, KFaceAttributeResult{-1, -1});
  c.count = -1;
  c.status = kFaceAttribute(f.img.data(), f.W, f.H, f.W, dict.data(), &f.box, parts ? parts : f.parts,
                            partCount, c.results.data(), maxResults, &c.count,
                            work.data() + workOffset, need);
  return c;
}

TEST(Attribute, MirrorReuseScoresAndNumbers) {
  AttributeModelDesc m;
  // Same size and normalisation throughout: one warp, then the image is mirrored
  // whenever the flag changes from one entry to the next.
  m.entries = {CueEntry(23, 10, 0), CueEntry(25, 10, 1), CueEntry(10, 10, 1), CueEntry(7, 5, 0),
               CueEntry(2, 10, 0, 1)};
  auto dict = WriteAttributeBlob(m);
  const CueFace f;
  const Call c = Classify(dict, f);
  ASSERT_EQ(c.status, 0u);
  ASSERT_EQ(c.count, 5);
  // Codes 23, 25, 10, 7 and 2 report numbers 1, 2, 8, 0 and 4. Code 7 is outside the table and
  // reports 0. Both mirrored entries score 0 on the cue face. Halving the weight to 5 halves the
  // value from 100 to 50. Normalisation 1 gives the same 100 as normalisation 0.
  const KFaceAttributeResult want[5] = {{1, 100}, {2, 0}, {8, 0}, {0, 50}, {4, 100}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.results[i].number, want[i].number) << i;
    EXPECT_FLOAT_EQ(c.results[i].value, want[i].value) << i;
  }
  EXPECT_EQ(c.results[5].number, -1);  // nothing written past the count
  // Without the cue nothing votes.
  const Call plain = Classify(dict, CueFace(false));
  ASSERT_EQ(plain.status, 0u);
  EXPECT_FLOAT_EQ(plain.results[0].value, 0);
  // The pose-square normalisation and the four-channel image give the same answers, and
  // the block may start on an odd address.
  AttributeModelDesc m2;
  m2.format = "PD31";
  m2.entries = {CueEntry(3, 10, 0, 2), CueEntry(4, 10, 0, 0, true), CueEntry(5, 10, 1, 0, true)};
  auto dict2 = WriteAttributeBlob(m2);
  // workOffset 1 starts the working block one byte into its buffer.
  const Call c2 = Classify(dict2, f, 8, nullptr, 4, 1);
  ASSERT_EQ(c2.status, 0u);
  ASSERT_EQ(c2.count, 3);
  // Code 3 under normalisation 2 reports number 5 and the full 100. The unmirrored four-channel
  // entry also gets 100, and the mirrored one 0, as in the single-channel case.
  EXPECT_EQ(c2.results[0].number, 5);
  EXPECT_FLOAT_EQ(c2.results[0].value, 100);
  EXPECT_FLOAT_EQ(c2.results[1].value, 100);
  EXPECT_FLOAT_EQ(c2.results[2].value, 0);
  // A classifier without score points reports its score itself (the cue scores 10).
  AttributeModelDesc bare;
  bare.entries = {CueEntry()};
  bare.entries[0].classifier.scores.clear();
  bare.entries[0].classifier.percents.clear();
  auto bareDict = WriteAttributeBlob(bare);
  const Call raw = Classify(bareDict, f);
  ASSERT_EQ(raw.status, 0u);
  // With both score tables cleared the value comes out as 1.0, not a percentage.
  EXPECT_FLOAT_EQ(raw.results[0].value, 1.0f);
  // These two checks belong to the PD31 call above: codes 4 and 5 report numbers 6 and 7.
  EXPECT_EQ(c2.results[1].number, 6);
  EXPECT_EQ(c2.results[2].number, 7);
  // Every internal code of the table and its public number.
  AttributeModelDesc codes;
  // Numbers follow the table order, so 23 becomes 1 and 10 becomes 8.
  const int32_t internal[8] = {23, 25, 26, 2, 3, 4, 5, 10};
  for (int32_t code : internal) codes.entries.push_back(CueEntry(code));
  auto codesDict = WriteAttributeBlob(codes);
  const Call all = Classify(codesDict, f);
  ASSERT_EQ(all.status, 0u);
  ASSERT_EQ(all.count, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(all.results[size_t(i)].number, i + 1) << internal[i];
}

// The pose square's own pitch and yaw decide for normalisation 2: a nose 2 pixels below
// the head model's place pitches the fitted head, which stays unturned (yaw 0).
TEST(Attribute, PoseSquareUsesTheFittedPitchAndYaw) {
  CueFace f;
  // Parts are relative to the box, so 2 pixels is 2 divided by the box height in pixels
  // (box.height * H).
  f.parts[2].y += 2.0f / (f.box.height * float(f.H));
  FacePoint p[4];
  for (int i = 0; i < 4; ++i) {
    // Pixel position = (box offset + box size * relative part) * image size, for each axis.
    p[i] = {(f.box.width * f.parts[i].x + f.box.x) * float(f.W), (f.box.height * f.parts[i].y + f.box.y) * float(f.H)};
  }
  FaceSquare sq;
  faceSquareFromPose(p[0], p[1], p[2], p[3], &sq);
  const float pitch = sq.angles[1];
  // The pitch must be clearly nonzero, or the narrow range below would not show that the fitted
  // pitch is what matters.
  ASSERT_GT(std::fabs(pitch), 0.05f);
  ASSERT_LT(std::fabs(sq.angles[2]), 0.005f);
  AttributeModelDesc m;
  AttributeEntryDesc e = CueEntry(23, 10, 0, 2);
  // Each range is ±0.01 around the fitted square's angles, with yaw taken from angles[2].
  e.yawMin = -0.01f, e.yawMax = 0.01f, e.pitchMin = pitch - 0.01f, e.pitchMax = pitch + 0.01f;
  m.entries = {e};
  auto dict = WriteAttributeBlob(m);
  const Call c = Classify(dict, f);
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(c.count, 1);
  // The record's own angles are not used for this normalisation.
  f.box.pitchAngle = 1.5f, f.box.yawAngle = -1.5f;
  EXPECT_EQ(Classify(dict, f).status, 0u);
}

TEST(Attribute, PoseRangesPoolAndVersionRules) {
  CueFace f;
  // Normalisation 0 entries are matched against these record angles.
  f.box.yawAngle = 0.3f, f.box.pitchAngle = -0.1f;
  struct Case {
    const char* what;
    std::vector<float> range;  // yaw min, max, pitch min, max
    bool applies;
  } ranges[] = {
      {"holds the face", {0.2f, 0.4f, -0.2f, 0.0f}, true},
      {"yaw maximum excluded", {0.2f, 0.3f, -0.2f, 0.0f}, false},
      {"yaw minimum included", {0.3f, 0.4f, -0.2f, 0.0f}, true},
      {"pitch outside", {0.2f, 0.4f, 0.0f, 0.2f}, false},
  };
  // The minimum is included and the maximum excluded. Yaw 0.3 fits [0.3, 0.4) but not [0.2, 0.3),
  // and pitch -0.1 misses [0, 0.2).
  for (const Case& r : ranges) {
    AttributeModelDesc m;
    AttributeEntryDesc e = CueEntry();
    e.yawMin = r.range[0], e.yawMax = r.range[1], e.pitchMin = r.range[2], e.pitchMax = r.range[3];
    m.entries = {e};
    auto dict = WriteAttributeBlob(m);
    const Call c = Classify(dict, f);
    // The only entry does not apply, so the whole call fails with KFACE_ERR_POSE and writes
    // neither results nor count.
    EXPECT_EQ(c.status, r.applies ? 0u : KFACE_ERR_POSE) << r.what;
    if (!r.applies) {
      EXPECT_EQ(c.count, -1) << r.what;  // nothing written
      EXPECT_EQ(c.results[0].number, -1) << r.what;
    }
  }
  // Ten applicable classifiers: the pool of eight keeps the first eight.
  AttributeModelDesc ten;
  // Entries 0 to 7 use code 23 (number 1) and entries 8 and 9 use code 25. Eight results all
  // numbered 1 show that the first eight are kept, even though 16 slots are allowed.
  for (int i = 0; i < 10; ++i) ten.entries.push_back(CueEntry(i < 8 ? 23 : 25));
  auto tenDict = WriteAttributeBlob(ten);
  Call c = Classify(tenDict, f, 16);
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(c.count, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.results[i].number, 1);
  // maxResults limits what is written; with version rules on top.
  AttributeModelDesc five;
  for (int i = 0; i < 5; ++i) five.entries.push_back(CueEntry());
  struct Version {
    const char* version;
    int maxResults;
    uint32_t status;
    int count;
  } versions[] = {
      {"TEST", 3, 0, 3}, {"TEST", 0, 0, 0}, {"TEST", -2, 0, 0}, {"J7  ", 0, KFACE_ERR_ARGUMENT, -1},
      {"J7  ", 1, 0, 1}, {"ALL3", 7, KFACE_ERR_ARGUMENT, -1}, {"ALL3", 8, 0, 5},
  };
  // TEST caps the written count at maxResults and writes 0 for zero or negative values. J7 rejects
  // 0 but accepts 1, writing one result. ALL3 rejects room for 7 and writes all five results when
  // given 8.
  for (const Version& v : versions) {
    five.version = v.version;
    auto dict = WriteAttributeBlob(five);
    const Call r = Classify(dict, f, v.maxResults);
    EXPECT_EQ(r.status, v.status) << v.version << " " << v.maxResults;
    EXPECT_EQ(r.count, v.count) << v.version << " " << v.maxResults;
  }
}

TEST(Attribute, ArgumentsPartsAndMemory) {
  AttributeModelDesc m;
  m.entries = {CueEntry(), CueEntry(26, 10, 0, 3)};
  auto bad = WriteAttributeBlob(m);
  const CueFace f;
  // Normalisation 3 is only refused once classification reads the dictionary.
  EXPECT_EQ(Classify(bad, f).status, KFACE_ERR_DICTIONARY);  // normalisation 3
  m.entries.pop_back();
  auto dict = WriteAttributeBlob(m);
  const int need = kFaceAttributeGetWorkingMemorySize(f.W, f.H, f.W, dict.data());
  // This is the size needed for one entry whose face image side is kCueSide.
  EXPECT_EQ(need, 160 * 160 / 2 + 5 * kCueSide * kCueSide + 128);
  EXPECT_EQ(kFaceAttributeGetWorkingMemorySize(f.W, f.H, f.W - 1, dict.data()), 0);
  // The fourth slot repeats the third part, so one part kind appears twice.
  KFacePartPoint twoNoses[4] = {f.parts[0], f.parts[1], f.parts[2], f.parts[2]};
  EXPECT_EQ(Classify(dict, f, 8, twoNoses).status, KFACE_ERR_PARTS);
  EXPECT_EQ(Classify(dict, f, 8, nullptr, 3).status, KFACE_ERR_PARTS);
  EXPECT_EQ(Classify(dict, f, 8, nullptr, 5).status, KFACE_ERR_PARTS);  // exactly four
  std::vector<uint8_t> work(need);
  KFaceAttributeResult results[8];
  int count = -1;
  std::vector<uint8_t> notDict(64, 0);
  AttributeModelDesc all3Model = m;
  all3Model.version = "ALL3";
  auto all3 = WriteAttributeBlob(all3Model);
  // Taken in pairs, the cases imply this check order: null parts, then part count, then null
  // results, then dictionary, then result room, then working memory, then duplicate part kinds.
  struct Case {
    const char* what;
    const uint8_t* image;
    int stride;
    const KFacePartPoint* parts;
    int partCount;
    KFaceAttributeResult* results;
    int* count;
    int workSize;
    uint32_t want;
    // The null default stands for the written dict, and maxResults defaults to the pool size of
    // eight.
    uint8_t* dictionary = nullptr;  // null: dict
    int maxResults = 8;
  } cases[] = {
      {"null image", nullptr, f.W, f.parts, 4, results, &count, need, KFACE_ERR_ARGUMENT},
      // Two faults at once: the earlier check decides.
      {"parts before the part count", f.img.data(), f.W, nullptr, 3, results, &count, need, KFACE_ERR_ARGUMENT},
      {"results before the dictionary", f.img.data(), f.W, f.parts, 4, nullptr, &count, need, KFACE_ERR_ARGUMENT,
       notDict.data()},
      {"dictionary before the result room", f.img.data(), f.W, f.parts, 4, results, &count, need,
       KFACE_ERR_DICTIONARY, notDict.data(), 0},
      {"result room of ALL3", f.img.data(), f.W, f.parts, 4, results, &count, need, KFACE_ERR_ARGUMENT, all3.data(), 7},
      {"result room before memory", f.img.data(), f.W, f.parts, 4, results, &count, need - 1, KFACE_ERR_ARGUMENT,
       all3.data(), 7},
      {"memory before the part types", f.img.data(), f.W, twoNoses, 4, results, &count, need - 1, KFACE_ERR_WORKMEM},
      {"stride below width", f.img.data(), f.W - 1, f.parts, 4, results, &count, need, KFACE_ERR_ARGUMENT},
      {"null parts", f.img.data(), f.W, nullptr, 4, results, &count, need, KFACE_ERR_ARGUMENT},
      {"part count before results", f.img.data(), f.W, f.parts, 2, nullptr, &count, need, KFACE_ERR_PARTS},
      {"null results", f.img.data(), f.W, f.parts, 4, nullptr, &count, need, KFACE_ERR_ARGUMENT},
      {"null count", f.img.data(), f.W, f.parts, 4, results, nullptr, need, KFACE_ERR_ARGUMENT},
      {"too little memory", f.img.data(), f.W, f.parts, 4, results, &count, need - 1, KFACE_ERR_WORKMEM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kFaceAttribute(c.image, f.W, f.H, c.stride, c.dictionary ? c.dictionary : dict.data(), &f.box, c.parts,
                             c.partCount, c.results, c.maxResults, c.count, work.data(), c.workSize),
              c.want)
        << c.what;
  }
  // A zero-filled 64-byte buffer with otherwise valid arguments is refused as a dictionary.
  EXPECT_EQ(kFaceAttribute(f.img.data(), f.W, f.H, f.W, notDict.data(), &f.box, f.parts, 4, results,
                           8, &count, work.data(), need),
            KFACE_ERR_DICTIONARY);
  // Parts that are not numbers cannot be cut out.
  KFacePartPoint nan[4] = {f.parts[0], f.parts[1], f.parts[2], f.parts[3]};
  // A NaN coordinate is reported as an argument fault, not a parts fault.
  nan[1].x = NAN;
  EXPECT_EQ(Classify(dict, f, 8, nan).status, KFACE_ERR_ARGUMENT);
}

TEST(AttributeDictionary, RelocationAndRefusals) {
  AttributeModelDesc good;
  good.entries = {CueEntry(), CueEntry(25, 10, 1)};
  auto blob = WriteAttributeBlob(good);
  void* body = nullptr;
  // The body returned starts 32 bytes past the blob start.
  ASSERT_EQ(_kFaceAttribGetDict(blob.data(), &body), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(body), blob.data() + 32);
  uint32_t word;
  // These reads show offsets counted from the blob start. The entry table begins at byte 40 and
  // entries are 48 bytes each.
  std::memcpy(&word, blob.data() + 32 + 4, 4);
  EXPECT_EQ(word, 40u);
  std::memcpy(&word, blob.data() + 40 + 40, 4);  // entry 0's model slot: the first block
  // Entry 0's model slot points just past both entries, at 40 + 2 * 48 = 136.
  EXPECT_EQ(word, 40u + 2 * 48);
  auto again = blob;
  ASSERT_EQ(_kFaceAttribGetDict(again.data(), &body), 0u);
  // A second read of the same bytes leaves them unchanged.
  EXPECT_EQ(again, blob);
  auto moved = blob;
  // XOR with 4 moves the stored offset by 4 bytes, and the reader refuses it.
  moved[40 + 48 + 44] ^= 4;  // entry 1's score table slot
  EXPECT_EQ(_kFaceAttribGetDict(moved.data(), &body), KFACE_ERR_DICTIONARY);

  struct Case {
    const char* what;
    void (*mutate)(AttributeModelDesc&);
  } cases[] = {
      {"position past the face image", [](AttributeModelDesc& m) { m.entries[1].classifier.nodes[0].elements[0].pos[0] = kCueSide * kCueSide; }},
      {"position inside the window but not the image", [](AttributeModelDesc& m) {
         m.entries[0].width = 10;
         m.entries[0].classifier.nodes[0].elements[0].pos[0] = 150;
       }},
      {"a stage entry with children", [](AttributeModelDesc& m) {
         m.entries[0].classifier.entries.push_back(EntryDesc());
         m.entries[0].classifier.nodes.push_back(m.entries[0].classifier.nodes[0]);
         m.entries[0].classifier.entries[0].children = {1};
       }},
      {"node kind 7", [](AttributeModelDesc& m) { m.entries[1].classifier.nodes[0].kind = 7; }},
      {"face image width 0", [](AttributeModelDesc& m) { m.entries[0].width = 0; }},
      {"no nodes", [](AttributeModelDesc& m) { m.entries[0].classifier.nodes.clear(); m.entries[0].classifier.entries.clear(); }},
      {"score count past the end", [](AttributeModelDesc& m) { m.entries[1].classifier.scores.clear(); }},
      {"stage node out of range", [](AttributeModelDesc& m) { m.entries[0].classifier.entries[0].node = 1; }},
  };
  // Every mutation must be refused without any byte of the blob changing.
  for (const Case& c : cases) {
    AttributeModelDesc m = good;
    c.mutate(m);
    auto b = WriteAttributeBlob(m);
    if (std::string(c.what) == "score count past the end") {
      const uint32_t count = 1000;  // the last table claims more than the blob holds
      // The last table's count field sits 16 bytes before the end of the blob.
      std::memcpy(b.data() + b.size() - 4 - 12, &count, 4);
    }
    const auto before = b;
    EXPECT_EQ(_kFaceAttribGetDict(b.data(), &body), KFACE_ERR_DICTIONARY) << c.what;
    EXPECT_EQ(b, before) << c.what;
  }
  // An entry count beyond the blob, and truncations.
  auto many = WriteAttributeBlob(good);
  const int32_t huge = 0x7FFFFFFF;
  // The entry count at the start of the body claims far more entries than the blob holds.
  std::memcpy(many.data() + 32, &huge, 4);
  EXPECT_EQ(_kFaceAttribGetDict(many.data(), &body), KFACE_ERR_DICTIONARY);
  // The cuts fall in the header (24), inside the entries (100) and just short of the end.
  for (size_t cut : {size_t(24), size_t(100), blob.size() - 8}) {
    auto t = WriteAttributeBlob(good);
    t.resize(cut);
    const uint32_t size = uint32_t(cut);
    // The size is rewritten both at offset 4 and in the last four bytes, so only the missing
    // content is wrong.
    std::memcpy(t.data() + 4, &size, 4);
    std::memcpy(t.data() + cut - 4, &size, 4);
    const auto before = t;
    EXPECT_EQ(_kFaceAttribGetDict(t.data(), &body), KFACE_ERR_DICTIONARY) << cut;
    EXPECT_EQ(t, before) << cut;
  }
  // No entries: a valid dictionary that applies to no face.
  AttributeModelDesc none;
  auto empty = WriteAttributeBlob(none);
  // A dictionary with no entries loads, but no entry applies, so the call reports KFACE_ERR_POSE.
  EXPECT_EQ(Classify(empty, CueFace()).status, KFACE_ERR_POSE);
}

}  // namespace
}  // namespace compactface
