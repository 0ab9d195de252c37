// Parts blobs: whole validation before relocation, reuse after it, and the blending of
// parts found twice.
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <functional>
#include <vector>

#include "compactface/bytes.h"
#include "compactface/dictionary_writer.h"
#include "compactface/parts_dictionary.h"
#include "compactface/parts_locator.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;
using compactface_test::PlantedPartsModel;

TEST(PartsDictionary, RefusedBlobsStayUnchanged) {
  struct Case {
    const char* what;
    std::function<void(PartsModelDesc&)> edit;
  } cases[] = {
      {"face width 0", [](PartsModelDesc& m) { m.faceWidth = 0; }},
      {"face height -1", [](PartsModelDesc& m) { m.faceHeight = -1; }},
      {"node count 0", [](PartsModelDesc& m) { m.entries[0].detector.entries.clear(); m.entries[0].detector.nodes.clear(); }},
      {"node count 92",
       [](PartsModelDesc& m) {
         auto& d = m.entries[2].detector;
         d.entries.assign(92, d.entries[0]);
         d.nodes.assign(92, d.nodes[0]);
       }},
      {"kind 7", [](PartsModelDesc& m) { m.entries[0].detector.nodes[0].kind = 7; }},
      {"kind 34", [](PartsModelDesc& m) { m.entries[3].detector.nodes[0].kind = 34; }},
      {"position outside the window", [](PartsModelDesc& m) { m.entries[0].detector.nodes[0].elements[3].pos[1] = 400; }},
      {"sharing node reads itself", [](PartsModelDesc& m) { m.entries[1].detector.nodes[1].share = 0; }},
      {"sharing node reads a later node", [](PartsModelDesc& m) { m.entries[1].detector.nodes[1].share = 1; }},
      {"sharing node without its first kind",
       [](PartsModelDesc& m) { m.entries[1].detector.nodes[0].kind = 8; }},
      {"stage entry with children", [](PartsModelDesc& m) { m.entries[0].detector.entries[0].children = {0}; }},
      {"stage node out of range", [](PartsModelDesc& m) { m.entries[0].detector.entries[0].node = 1; }},
      {"rectangle past the right edge", [](PartsModelDesc& m) { m.entries[1].rect[0] = 33; }},
      {"rectangle above the top", [](PartsModelDesc& m) { m.entries[0].rect[1] = -1; }},
      {"rectangle narrower than the window", [](PartsModelDesc& m) { m.entries[2].rect[2] = 19; }},
      {"window 0 high", [](PartsModelDesc& m) { m.entries[2].detector.windowHeight = 0; }},
      {"start scale 0", [](PartsModelDesc& m) { m.entries[0].startScale = 0; }},
      {"scale step NaN", [](PartsModelDesc& m) { m.entries[0].scaleStep = NAN; }},
  };
  for (const Case& c : cases) {
    PartsModelDesc m = PlantedPartsModel();
    c.edit(m);
    Blob blob(WritePartsBlob(m));
    const std::vector<uint8_t> before = blob.bytes();
    KFacePartsModel model;
    EXPECT_EQ(GetPartsDictionary(blob.dict(), &model), KFACE_ERR_DICTIONARY) << c.what;
    EXPECT_EQ(blob.bytes(), before) << c.what;
  }

  // Counts that pass the blob's end, checked in 64 bits; a wrong trailing size.
  struct Word {
    const char* what;
    uint32_t offset;  // from the body
    uint32_t value;
  } words[] = {{"entry count huge", 8, 0x7FFFFFFF}, {"entry count -1", 8, 0xFFFFFFFF},
               {"reference count huge", 32, 0x40000000}, {"reference count -1", 32, 0xFFFFFFFF}};
  for (const Word& w : words) {
    Blob blob(WritePartsBlob(PlantedPartsModel()));
    StoreU32(blob.data() + 32 + w.offset, w.value);
    const std::vector<uint8_t> before = blob.bytes();
    KFacePartsModel model;
    EXPECT_EQ(GetPartsDictionary(blob.dict(), &model), KFACE_ERR_DICTIONARY) << w.what;
    EXPECT_EQ(blob.bytes(), before) << w.what;
  }
  for (const char* tag : {"FACE", "PARX"}) {
    Blob blob(WritePartsBlob(PlantedPartsModel()));
    std::memcpy(blob.data(), tag, 4);
    KFacePartsModel model;
    EXPECT_EQ(GetPartsDictionary(blob.dict(), &model), KFACE_ERR_DICTIONARY) << tag;
  }
}

// The bounds a part detector may reach: 91 stage entries, a rectangle of exactly one
// window touching the face image's right and bottom edges, a start scale of 1; the
// largest window width (not height) sizes the working memory.
TEST(PartsDictionary, AcceptsTheBoundsOfAnEntry) {
  PartsModelDesc m = PlantedPartsModel();
  auto& d = m.entries[0].detector;
  d.entries.assign(91, d.entries[0]);
  d.nodes.assign(91, d.nodes[0]);
  m.entries[1].rect[0] = 44, m.entries[1].rect[1] = 44, m.entries[1].rect[2] = 20, m.entries[1].rect[3] = 20;
  m.entries[2].startScale = 1;
  m.entries[3].detector.windowHeight = 24;
  Blob blob(WritePartsBlob(m));
  KFacePartsModel model;
  ASSERT_EQ(GetPartsDictionary(blob.dict(), &model), 0u);
  EXPECT_EQ(model.maxWindow, 20);
}

TEST(PartsDictionary, RelocatesOnceAndChecksAgain) {
  for (const char* format : {"PD31", "PD32"}) {
    PartsModelDesc m = PlantedPartsModel();
    m.format = format;
    m.references = {-0.3f, 0.3f};
    Blob blob(WritePartsBlob(m));
    KFacePartsModel a, b;
    ASSERT_EQ(GetPartsDictionary(blob.dict(), &a), 0u) << format;
    EXPECT_EQ(LoadU32(blob.data() + 16), 1u);
    const std::vector<uint8_t> relocated = blob.bytes();
    ASSERT_EQ(GetPartsDictionary(blob.dict(), &b), 0u);
    EXPECT_EQ(blob.bytes(), relocated);
    EXPECT_EQ(b.entryCount, 4);
    EXPECT_EQ(b.maxWindow, 20);
    EXPECT_FLOAT_EQ(b.reference(1), 0.3f);
    EXPECT_EQ(b.entry(1).type, 61);
    EXPECT_EQ(b.entry(3).rectY, 40);
    DetectionDictionary d;
    b.entryDictionary(1, &d);
    EXPECT_EQ(d.nodeCount, 2);
    EXPECT_EQ(d.entries[0].node, 1);
    EXPECT_EQ(d.nodes[1].elements, d.nodes[0].elements);  // the sharing node reads node 0's

    // A relocated blob whose references were altered is refused.
    Blob tampered(relocated);
    const uint32_t body = std::string(format) == "PD31" ? 20 : 32;
    StoreU32(tampered.data() + body + 12, LoadU32(tampered.data() + body + 12) + 4);
    EXPECT_EQ(GetPartsDictionary(tampered.dict(), &b), KFACE_ERR_DICTIONARY);
  }
}

// A window becomes a part only when its anchor lies strictly inside the entry's allowed
// box. A 64 x 32 face image and the search rectangle (16, 8, 32, 20): a window at (0.5,
// 0.25) of the rectangle, half its size, anchored at (0.25, 0.75), puts the part at
// (0.625 x 0.5 + 0.25, 0.625 x 0.625 + 0.25) = (0.5625, 0.640625) of the face image.
TEST(PartsPick, AnchorStrictlyInsideTheAllowedBox) {
  PartsModelDesc m = PlantedPartsModel();
  m.faceHeight = 32;
  m.entries.resize(1);
  PartEntryDesc& e = m.entries[0];
  e.rect[0] = 16; e.rect[1] = 8; e.rect[2] = 32; e.rect[3] = 20;
  e.anchor[0] = 0.25f; e.anchor[1] = 0.75f;
  e.detector.scoreScale = 4;
  struct Case {
    const char* what;
    float allowed[4];
    bool found;
  } cases[] = {
      {"inside", {0.5f, 0.625f, 0.125f, 0.03125f}, true},
      {"on the left edge", {0.5625f, 0.625f, 0.125f, 0.03125f}, false},
      {"on the right edge", {0.5f, 0.625f, 0.0625f, 0.03125f}, false},
      {"on the top edge", {0.5f, 0.640625f, 0.125f, 0.03125f}, false},
      {"on the bottom edge", {0.5f, 0.625f, 0.125f, 0.015625f}, false},
  };
  KFaceCandidate in;
  in.x = 0.5f; in.y = 0.25f; in.width = 0.5f; in.height = 0.5f;
  in.score = 7;
  KFaceCandidate out = in;
  out.x = 0;
  std::vector<uint32_t> store(48 * 4 / 4), partStore(24 * 4 / 4);
  for (const Case& c : cases) {
    std::copy(c.allowed, c.allowed + 4, e.allowed);
    Blob blob(WritePartsBlob(m));
    KFacePartsModel model;
    ASSERT_EQ(GetPartsDictionary(blob.dict(), &model), 0u) << c.what;
    KFacePartsLocator locator;
    locator.setDictionary(&model);
    KFaceListPool pool;
    pool.Carve(reinterpret_cast<uint8_t*>(store.data()), 48 * 4);
    KFaceList candidates(&pool);
    candidates.push_back(out);  // the first window's anchor lies left of every box
    candidates.push_back(in);
    candidates.push_back(in);
    KFacePart part;
    ASSERT_EQ(locator.pickPart(candidates, model.entry(0), &part), c.found) << c.what;
    KFacePartPool partPool;
    partPool.Carve(reinterpret_cast<uint8_t*>(partStore.data()), 24 * 4);
    KFacePartList parts(&partPool);
    locator.collectParts(candidates, model.entry(0), parts);
    EXPECT_EQ(parts.size(), c.found ? 2u : 0u) << c.what;
    if (c.found) {
      EXPECT_EQ(part.type, KFacePart::kEyeA);
      EXPECT_EQ(part.x, 0.5625f);
      EXPECT_EQ(part.y, 0.640625f);
      EXPECT_EQ(part.score, 1.75f);  // raw score over the entry's score scale
    }
  }
}

// The expected position of a type averages (half the sum of) the expected points of the
// entries whose yaw range holds the yaw, both ends included; pitch plays no part.
TEST(PartsBlending, ExpectedPositionOfEntriesWhoseYawRangeHoldsTheYaw) {
  struct Case {
    const char* what;
    float yawMin, yawMax;  // of the second entry; the yaw is 0.3
    float closer;          // 0: the first part is nearer the expected point
  } cases[] = {
      {"range starting at the yaw", 0.3f, 1, 0},
      {"range ending at the yaw", -1, 0.3f, 0},
      {"range starting above the yaw", std::nextafter(0.3f, 1.0f), 1, 1},
      {"range ending below the yaw", -1, std::nextafter(0.3f, 0.0f), 1},
  };
  for (const Case& c : cases) {
    PartsModelDesc m = PlantedPartsModel();
    // Expected points (0.25, 0.25) and (0.75, 0.75): (0.5, 0.5) with both entries,
    // (0.125, 0.125) with the first alone.
    m.entries.resize(2);
    m.entries[1] = m.entries[0];
    for (float* a : {m.entries[0].allowed, m.entries[1].allowed}) {
      a[2] = a[3] = 0.5f;
    }
    m.entries[0].allowed[0] = m.entries[0].allowed[1] = 0;
    m.entries[1].allowed[0] = m.entries[1].allowed[1] = 0.5f;
    m.entries[1].yawMin = c.yawMin;
    m.entries[1].yawMax = c.yawMax;
    m.entries[1].pitchMin = m.entries[1].pitchMax = 3;
    Blob blob(WritePartsBlob(m));
    KFacePartsModel model;
    ASSERT_EQ(GetPartsDictionary(blob.dict(), &model), 0u);
    KFacePartsLocator locator;
    locator.setDictionary(&model);
    const KFacePart p{KFacePart::kEyeA, 0.45f, 0.45f, 1}, q{KFacePart::kEyeA, 0.2f, 0.2f, 1};
    EXPECT_EQ(locator.closerToExpected(p, q, 0.3f), c.closer) << c.what;
  }
}

// Blending of two parts of one type: the yaw lies 0.3 t above the reference 0.
TEST(PartsBlending, NearPartsMixFarPartsPickTheExpectedOne) {
  PartsModelDesc m = PlantedPartsModel();
  m.references = {0.0f};
  m.yawTolerance = 0.2f;
  // Two eye-A entries whose expected positions average to (0.25, 0.25).
  m.entries[0].allowed[0] = 0.0f; m.entries[0].allowed[1] = 0.0f;
  m.entries[0].allowed[2] = 0.5f; m.entries[0].allowed[3] = 0.5f;
  m.entries.push_back(m.entries[0]);
  Blob blob(WritePartsBlob(m));
  KFacePartsModel model;
  ASSERT_EQ(GetPartsDictionary(blob.dict(), &model), 0u);
  KFacePartsLocator locator;
  locator.setDictionary(&model);
  std::vector<uint32_t> store(64);
  KFacePartPool pool;
  pool.Carve(reinterpret_cast<uint8_t*>(store.data()), store.size() * 4);
  const float yaw = 0.3f * 0.2f;

  struct Case {
    KFacePart first, second;
    float x, y, score;
  } cases[] = {
      // 0.05 apart: 0.35 first + 0.65 second.
      {{KFacePart::kEyeA, 0.20f, 0.20f, 1.0f}, {KFacePart::kEyeA, 0.25f, 0.23f, 2.0f},
       0.35f * 0.20f + 0.65f * 0.25f, 0.35f * 0.20f + 0.65f * 0.23f, 0.35f + 1.3f},
      // Far apart, the first nearer the expected point: its values remain.
      {{KFacePart::kEyeA, 0.24f, 0.26f, 1.0f}, {KFacePart::kEyeA, 0.40f, 0.10f, 2.0f}, 0.24f, 0.26f, 1.0f},
      // Far apart, the second nearer.
      {{KFacePart::kEyeA, 0.05f, 0.05f, 1.0f}, {KFacePart::kEyeA, 0.26f, 0.25f, 2.0f}, 0.26f, 0.25f, 2.0f},
      // Exactly 0.08 apart is not near: the second, nearer the expected point, remains.
      {{KFacePart::kEyeA, 0.0f, 0.25f, 1.0f}, {KFacePart::kEyeA, 0.08f, 0.25f, 2.0f}, 0.08f, 0.25f, 2.0f},
      // A tie keeps the later one.
      {{KFacePart::kEyeA, 0.15f, 0.25f, 1.0f}, {KFacePart::kEyeA, 0.35f, 0.25f, 2.0f}, 0.35f, 0.25f, 2.0f},
  };
  for (const Case& c : cases) {
    KFacePartList list(&pool);
    list.push_back(c.first);
    list.push_back({KFacePart::kNose, 0.5f, 0.5f, 3.0f});
    list.push_back(c.second);
    locator.blendDuplicates(list, yaw);
    ASSERT_EQ(list.size(), 2u);
    const KFacePart* eye = findPart(list, KFacePart::kEyeA);
    ASSERT_NE(eye, nullptr);
    EXPECT_NEAR(eye->x, c.x, 1e-6);
    EXPECT_NEAR(eye->y, c.y, 1e-6);
    EXPECT_NEAR(eye->score, c.score, 1e-6);
    EXPECT_EQ(list.at(list.first()).type, KFacePart::kNose);

    // No reference within t of the yaw: both stay.
    KFacePartList apart(&pool);
    apart.push_back(c.first);
    apart.push_back(c.second);
    locator.blendDuplicates(apart, 0.5f);
    EXPECT_EQ(apart.size(), 2u);
  }
}

TEST(PartsLookups, PositionsInBoxAndImage) {
  std::vector<uint32_t> store(64);
  KFacePartPool pool;
  pool.Carve(reinterpret_cast<uint8_t*>(store.data()), store.size() * 4);
  KFacePartList list(&pool);
  list.push_back({KFacePart::kEyeB, 0.7f, 0.4f, 1});
  list.push_back({KFacePart::kMouth, 0.5f, 0.8f, 1});
  const KFacePart::Type types[3] = {KFacePart::kEyeA, KFacePart::kEyeB, KFacePart::kMouth};
  float xs[3] = {-1, -1, -1}, ys[3] = {-1, -1, -1};
  EXPECT_EQ(partPosition(list, types, 3, xs, ys), 2);
  EXPECT_EQ(xs[0], -1);
  EXPECT_FLOAT_EQ(xs[1], 0.7f);
  EXPECT_FLOAT_EQ(ys[2], 0.8f);
  const KFaceDetectionResult face{0.25f, 0.5f, 0.5f, 0.25f, 0, 0, 0, 0};
  float x, y;
  EXPECT_EQ(partImagePosition(200, 100, face, list, KFacePart::kEyeB, &x, &y), 1);
  EXPECT_FLOAT_EQ(x, (0.25f + 0.5f * 0.7f) * 200);
  EXPECT_FLOAT_EQ(y, (0.5f + 0.25f * 0.4f) * 100);
  EXPECT_EQ(partImagePosition(200, 100, face, list, KFacePart::kNose, &x, &y), 0);
  EXPECT_EQ(partImagePosition(200, 100, face, list, types, 3, xs, ys), 2);
  EXPECT_EQ(sizeof(KFaceListNodeT<KFacePart>) * 256, 6144u);
}

}  // namespace
}  // namespace compactface
