/*
 * Checks the light identification dictionary end to end. Descriptions based on the planted model
 * are written with WriteIdentifyLiteBlob, loaded with GetLiteDictionary or
 * _kFaceIdentifyLiteGetDict, and evaluated through KFaceIdentifierLite or the exported feature and
 * similarity functions. Loading relocates the blob in place, so helpers take blobs by non-const
 * reference and tests compare the bytes before and after. The node tests pin how compare and band
 * records add signed votes to outputs. The dictionary test pins the accepted layout and each
 * refusal, and each refusal must leave the blob unchanged. The API tests pin the working-memory
 * formula, the order of argument checks, pose ranges, rounding and the distance-based score.
 */
#include "compactface/identify_lite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

// Record for a kind-1 node. As the node tests show, it fires when pixel a minus pixel b is
// strictly above threshold. Firing adds delta to each output whose bit in votes is set and
// subtracts delta from each other output; a record that does not fire adds nothing.
LiteRecordDesc Compare(uint16_t a, uint16_t b, int16_t delta, int16_t threshold, uint64_t votes) {
  LiteRecordDesc r;
  r.a = a, r.b = b, r.delta = delta, r.threshold = threshold, r.votes = votes;
  return r;
}

// Record for a kind-2 node. It fires when lo < difference <= hi, and giving lo and hi in either
// order describes the same band. Votes work as they do for Compare.
LiteRecordDesc Band(uint16_t a, uint16_t b, int16_t delta, int16_t lo, int16_t hi, uint64_t votes) {
  LiteRecordDesc r;
  r.a = a, r.b = b, r.delta = delta, r.lo = lo, r.hi = hi, r.votes = votes;
  return r;
}

// The planted model has five outputs in all, divisor 4 and score constant 100, over a 16 × 16
// normalised image. The cases below depend on these numbers.
IdentifyLiteModelDesc SmallLite() { return compactface_test::PlantedLiteModel(); }

// Node values of a relocated dictionary on an image.
std::vector<int32_t> Values(std::vector<uint8_t>& blob, const std::vector<uint8_t>& image) {
  // The blob is taken by non-const reference because loading relocates it in place. Loading an
  // already relocated blob again leaves its bytes unchanged, so this helper can be called
  // repeatedly on the same blob.
  LiteDictionary d;
  EXPECT_EQ(GetLiteDictionary(blob.data(), &d), 0u);
  KFaceIdentifierLite id;
  EXPECT_EQ(id.setDictionary(&d), 0);
  // The buffer is sized for the largest output count, but only the first 8 values are returned.
  // That is enough for every node set that is passed in here.
  int32_t v[kLiteMaxOutputs] = {};
  id.evaluate(image.data(), v);
  return std::vector<int32_t>(v, v + 8);
}

TEST(LiteNodes, CompareAndBandVotes) {
  // One record per node comparing pixel 0 with pixel 1; difference d = image[0] - 100.
  IdentifyLiteModelDesc m = SmallLite();
  // The planted nodes are replaced by three one-record nodes: a compare node with threshold 5, a
  // band node (10, 20] and the same band written with lo and hi swapped.
  LiteNodeDesc c, up, down;
  c.kind = 1, c.outputs = 1, c.records = {Compare(0, 1, 1, 5, 1)};
  up.kind = 2, up.outputs = 1, up.records = {Band(0, 1, 1, 10, 20, 1)};
  down.kind = 2, down.outputs = 1, down.records = {Band(0, 1, 1, 20, 10, 1)};
  // The dimension must equal the total of the node outputs, which is three here. A dimension above
  // that total is refused.
  m.nodes = {c, up, down};
  m.dimension = 3;
  auto blob = WriteIdentifyLiteBlob(m);
  // Pixel 1 stays 100, so each record's difference is image[0] - 100, which equals d.
  std::vector<uint8_t> image(256, 100);
  // The range crosses every edge: d = 5 gives 0 and d = 6 gives 1 for the compare node, and for
  // the bands d = 10 gives 0, d = 11 and d = 20 give 1, and d = 21 gives 0.
  for (int d = -30; d <= 30; ++d) {
    image[0] = uint8_t(100 + d);
    const auto v = Values(blob, image);
    EXPECT_EQ(v[0], d > 5 ? 1 : 0) << d;  // strictly above the threshold
    EXPECT_EQ(v[1], d >= 11 && d <= 20 ? 1 : 0) << d;
    EXPECT_EQ(v[2], d >= 11 && d <= 20 ? 1 : 0) << d;  // lo and hi swapped: the same band
  }
}

TEST(LiteNodes, VoteBitsBiasAndRunningOffset) {
  auto blob = WriteIdentifyLiteBlob(SmallLite());
  std::vector<uint8_t> image(256, 0);
  // Record 0 (0 vs 17) votes when image[0] > image[17]; record 1 (34 vs 200) when
  // image[34] - image[200] > -10; the band record (5 vs 250) when -50 < diff <= 50.
  image[0] = 9;
  // With image[0] = 9 and every other pixel 0, record 0 fires (9 > 0), record 1 fires (0 > -10)
  // and the band record fires (0 lies in (-50, 50]). Every vote below is therefore counted.
  const auto v = Values(blob, image);
  // Compare node: bias {1, -2, 3}; record 0 bits 101: +5, -5, +5; record 1 bits 010: -3, +3, -3.
  EXPECT_EQ(v[0], 1 + 5 - 3);
  EXPECT_EQ(v[1], -2 - 5 + 3);
  EXPECT_EQ(v[2], 3 + 5 - 3);
  // Band node written after the compare node's 3 values: bias {10, 20}, bits 01: +7, -7.
  EXPECT_EQ(v[3], 17);
  EXPECT_EQ(v[4], 13);
  // Vote bit j is bit j % 8 of byte j / 8: output 9 of a 12-output node reads byte 1 bit 1.
  IdentifyLiteModelDesc m = SmallLite();
  LiteNodeDesc wide;
  // A difference of two bytes is never below -255, so threshold -300 makes this record fire on any
  // image. Only bit 9 is set, and delta is 2.
  wide.kind = 1, wide.outputs = 12, wide.records = {Compare(0, 1, 2, -300, uint64_t(1) << 9)};
  m.nodes = {wide};
  m.dimension = 12;
  auto w = WriteIdentifyLiteBlob(m);
  LiteDictionary d;
  ASSERT_EQ(GetLiteDictionary(w.data(), &d), 0u);
  KFaceIdentifierLite id;
  id.setDictionary(&d);
  int32_t out[kLiteMaxOutputs];
  id.evaluate(image.data(), out);
  // Output 9 gets +2 and the other eleven get -2, which shows that this node adds no bias of its
  // own.
  for (int j = 0; j < 12; ++j) EXPECT_EQ(out[j], j == 9 ? 2 : -2) << j;
  EXPECT_EQ(id.outputCount(), 12);
}

TEST(LiteDictionary, RelocationAndRefusals) {
  auto good = WriteIdentifyLiteBlob(SmallLite());
  void* body = nullptr;
  // The body begins 32 bytes in, just past the header.
  ASSERT_EQ(_kFaceIdentifyLiteGetDict(good.data(), &body), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(body), good.data() + 32);
  uint32_t word;
  // After relocation the stored offsets count from the start of the blob, not from the body: the
  // slot at body + 56 is byte 88.
  std::memcpy(&word, good.data() + 32 + 32, 4);
  EXPECT_EQ(word, 32u + 56u);  // the node array slot
  std::memcpy(&word, good.data() + 32 + 56, 4);
  EXPECT_EQ(word, 32u + 56u + 8u);  // the first node follows the two array words
  // A second load of a relocated blob must leave it byte for byte the same.
  auto again = good;
  ASSERT_EQ(_kFaceIdentifyLiteGetDict(again.data(), &body), 0u);
  EXPECT_EQ(again, good);
  // A full-feature blob is not a light one, and the reverse.
  auto rf = WriteIdentifyLiteBlob(SmallLite());
  // Bytes 8 to 11 hold the kind tag. Putting the full dictionary's tag there makes the light
  // loader refuse the blob.
  std::memcpy(rf.data() + 8, "RF01", 4);
  EXPECT_EQ(_kFaceIdentifyLiteGetDict(rf.data(), &body), KFACE_ERR_DICTIONARY);

  // Each case applies a single change to the planted model. Each must be refused, must leave the
  // blob unchanged, and must make the working-memory query return 0.
  struct Case {
    const char* what;
    void (*mutate)(IdentifyLiteModelDesc&);
  } cases[] = {
      {"node kind 3", [](IdentifyLiteModelDesc& m) { m.nodes[1].kind = 3; }},
      {"node kind 0", [](IdentifyLiteModelDesc& m) { m.nodes[0].kind = 0; }},
      {"65 outputs in one node", [](IdentifyLiteModelDesc& m) { m.nodes[0].outputs = 65; }},
      {"257 outputs together", [](IdentifyLiteModelDesc& m) {
         // Four nodes of 64 outputs plus one node of 1 makes 257 outputs, one more than the 256
         // that are accepted below.
         m.nodes.assign(4, m.nodes[0]);
         for (auto& n : m.nodes) n.outputs = 64;
         m.nodes.push_back(m.nodes[0]);
         m.nodes.back().outputs = 1;
       }},
      {"dimension above the outputs", [](IdentifyLiteModelDesc& m) { m.dimension = 6; }},
      {"negative dimension", [](IdentifyLiteModelDesc& m) { m.dimension = -1; }},
      {"pixel a outside the image", [](IdentifyLiteModelDesc& m) { m.nodes[0].records[1].a = 256; }},
      {"pixel b outside the image", [](IdentifyLiteModelDesc& m) { m.nodes[1].records[0].b = 300; }},
      {"divisor 0", [](IdentifyLiteModelDesc& m) { m.divisor = 0; }},
      {"no nodes", [](IdentifyLiteModelDesc& m) { m.nodes.clear(); m.dimension = 0; }},
      {"normaliser kind 3", [](IdentifyLiteModelDesc& m) { m.kind = 3; }},
      {"depth grid not the image", [](IdentifyLiteModelDesc& m) { m.W2 = 8; m.H2 = 32; }},
      {"point model with a warp under twice the grid", [](IdentifyLiteModelDesc& m) {
         // Points at the centres of a 16 × 16 grid, with W1 = 31, just under twice the grid. The
         // same point model with the planted W1 is accepted below.
         m.kind = 1; m.W1 = 31;
         for (int i = 0; i < 256; ++i) m.X.push_back(i % 16 + 0.5f), m.Y.push_back(i / 16 + 0.5f), m.Z.push_back(0);
       }},
  };
  for (const Case& c : cases) {
    IdentifyLiteModelDesc m = SmallLite();
    c.mutate(m);
    auto blob = WriteIdentifyLiteBlob(m);
    const auto before = blob;
    // An ASSERT is used here so the loop stops at the first change that is wrongly accepted.
    ASSERT_EQ(_kFaceIdentifyLiteGetDict(blob.data(), &body), KFACE_ERR_DICTIONARY) << c.what;
    EXPECT_EQ(blob, before) << c.what;
    // A working-memory size of 0 is how a refused dictionary shows through this call.
    EXPECT_EQ(kFaceIdentifyLiteGetWorkingMemorySize(64, 64, 64, blob.data()), 0) << c.what;
  }
  // A node count that claims more nodes than the blob holds, and truncations.
  auto many = WriteIdentifyLiteBlob(SmallLite());
  // The node count sits at body offset 20. A count of 0x7FFFFFFF cannot fit in the blob and must
  // be refused.
  const uint32_t huge = 0x7FFFFFFF;
  std::memcpy(many.data() + 32 + 20, &huge, 4);
  EXPECT_EQ(_kFaceIdentifyLiteGetDict(many.data(), &body), KFACE_ERR_DICTIONARY);
  // The cuts fall inside the header (24), exactly at the node array slot (88), and 8 bytes short
  // of the whole blob.
  for (size_t cut : {size_t(24), size_t(88), good.size() - 8}) {
    auto t = WriteIdentifyLiteBlob(SmallLite());
    t.resize(cut);
    // The cut length is written both at byte 4 and into the last word, so the stored sizes agree
    // with the shorter blob. The refusal must therefore come from what is missing, not from a size
    // mismatch.
    const uint32_t size = uint32_t(cut);
    std::memcpy(t.data() + 4, &size, 4);
    std::memcpy(t.data() + cut - 4, &size, 4);
    const auto before = t;
    EXPECT_EQ(_kFaceIdentifyLiteGetDict(t.data(), &body), KFACE_ERR_DICTIONARY) << cut;
    EXPECT_EQ(t, before);
  }
  // A relocated blob whose bias slot was moved is refused.
  auto moved = good;
  // XOR with 4 moves the bias offset stored 16 bytes into the first node by 4 bytes, so it no
  // longer points where the loader requires.
  moved[32 + 56 + 8 + 16] ^= 4;
  EXPECT_EQ(_kFaceIdentifyLiteGetDict(moved.data(), &body), KFACE_ERR_DICTIONARY);
  // 64 outputs in one node and 256 in all are accepted.
  IdentifyLiteModelDesc most = SmallLite();
  // Four nodes of 64 give exactly 256 outputs. Each node gets 64 bias entries to match its output
  // count.
  most.nodes.assign(4, most.nodes[0]);
  for (auto& n : most.nodes) {
    n.outputs = 64;
    n.bias.assign(64, 1);
  }
  auto mostBlob = WriteIdentifyLiteBlob(most);
  EXPECT_EQ(_kFaceIdentifyLiteGetDict(mostBlob.data(), &body), 0u);
  // A point model that is well formed is accepted.
  IdentifyLiteModelDesc pm = SmallLite();
  pm.kind = 1;
  for (int i = 0; i < 256; ++i) pm.X.push_back(i % 16 + 0.5f), pm.Y.push_back(i / 16 + 0.5f), pm.Z.push_back(0);
  auto pb = WriteIdentifyLiteBlob(pm);
  EXPECT_EQ(_kFaceIdentifyLiteGetDict(pb.data(), &body), 0u);
}

struct Face {
  std::vector<uint8_t> img;
  int W = 160, H = 160;
  KFaceDetectionResult box{0.25f, 0.25f, 0.5f, 0.5f, 0, 0, 0, 100};
  KFacePartPoint parts[4];
  explicit Face(uint32_t seed) : img(160 * 160) {
    std::mt19937 rng(seed);
    // The pixel values lie in 0 .. 199.
    for (auto& v : img) v = uint8_t(rng() % 200);
    const float mx = 80, my = 64, s = 0.5f;
    const float px[4] = {mx - 30.5f * s, mx + 30.5f * s, mx, mx};
    const float py[4] = {my, my, my + 34 * s, my + 68 * s};
    for (int i = 0; i < 4; ++i) parts[i] = {i + 1, (px[i] / W - box.x) / box.width, (py[i] / H - box.y) / box.height, 1};
  }
};

TEST(LiteApi, FeatureIsTheNodeValuesOverTheDivisor) {
  auto dict = WriteIdentifyLiteBlob(SmallLite());
  Face f(5);
  // Here the formula gives 256 + 1024 + max(4096 + 3584, 12800) = 14080.
  const int need = kFaceIdentifyLiteGetWorkingMemorySize(f.W, f.H, f.W, dict.data());
  // W H + round8(W1 H1) + max(4 W1 H1 + 14 n, stride * height / 2)
  EXPECT_EQ(need, 256 + 1024 + std::max(4 * 1024 + 14 * 256, 160 * 160 / 2));
  // One spare byte lets the block start at the odd address work + 1.
  std::vector<uint8_t> work(need + 1);
  float feat[5];
  // A block at an odd address works the same.
  ASSERT_EQ(kFaceIdentifyLiteGetFeature(f.img.data(), f.W, f.H, f.W, dict.data(), &f.box, f.parts,
                                        4, feat, work.data() + 1, need),
            0u);
  // The normalised image sits after the scratch, at the end of the block.
  const std::vector<uint8_t> normalised(work.begin() + 1 + need - 256, work.begin() + 1 + need);
  // The last 256 bytes of the block hold the 16 × 16 normalised image. Evaluating the dictionary
  // on them must reproduce the feature.
  const auto v = Values(dict, normalised);
  // With divisor 4, a node value of 6 becomes the feature value 1.5.
  for (int j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(feat[j], float(v[j]) / 4.0f) << j;
  float again[5];
  // The same call on the block at an even address must give the same bytes.
  ASSERT_EQ(kFaceIdentifyLiteGetFeature(f.img.data(), f.W, f.H, f.W, dict.data(), &f.box, f.parts,
                                        4, again, work.data(), need),
            0u);
  EXPECT_EQ(0, std::memcmp(feat, again, sizeof feat));

  // Types 1 to 3 are present and type 4 is replaced by a type 5.
  KFacePartPoint three[4] = {f.parts[0], f.parts[1], f.parts[2], {5, 0.5f, 0.5f, 1}};
  struct Case {
    const char* what;
    const uint8_t* image;
    int stride;
    const KFacePartPoint* parts;
    int count;
    bool feature;
    void* work;
    int workSize;
    uint32_t want;
    // When this is set, a zeroed 64-byte buffer is passed in place of the dictionary. The cases
    // show the check order: arguments, then dictionary, then memory, then parts.
    bool notDict = false;
  } cases[] = {
      {"null image", nullptr, f.W, f.parts, 4, true, work.data(), need, KFACE_ERR_ARGUMENT},
      // Two faults at once: the earlier check decides.
      {"feature before the dictionary", f.img.data(), f.W, f.parts, 4, false, work.data(), need, KFACE_ERR_ARGUMENT,
       true},
      {"dictionary before memory", f.img.data(), f.W, f.parts, 4, true, nullptr, need, KFACE_ERR_DICTIONARY, true},
      {"memory before the part count", f.img.data(), f.W, f.parts, 0, true, nullptr, need, KFACE_ERR_WORKMEM},
      {"memory before the part types", f.img.data(), f.W, three, 4, true, work.data(), need - 1, KFACE_ERR_WORKMEM},
      {"width over stride", f.img.data(), f.W - 1, f.parts, 4, true, work.data(), need, KFACE_ERR_ARGUMENT},
      {"null parts", f.img.data(), f.W, nullptr, 4, true, work.data(), need, KFACE_ERR_ARGUMENT},
      {"null feature", f.img.data(), f.W, f.parts, 4, false, work.data(), need, KFACE_ERR_ARGUMENT},
      {"null memory", f.img.data(), f.W, f.parts, 4, true, nullptr, need, KFACE_ERR_WORKMEM},
      {"too little memory", f.img.data(), f.W, f.parts, 4, true, work.data(), need - 1, KFACE_ERR_WORKMEM},
      {"no parts", f.img.data(), f.W, f.parts, 0, true, work.data(), need, KFACE_ERR_PARTS},
      {"three types and a type 5", f.img.data(), f.W, three, 4, true, work.data(), need, KFACE_ERR_PARTS},
  };
  // Every failing call must leave the output untouched, which is why it is pre-filled with 7.
  for (const Case& c : cases) {
    float out[5] = {7, 7, 7, 7, 7};
    std::vector<uint8_t> notDict(64, 0);
    EXPECT_EQ(kFaceIdentifyLiteGetFeature(c.image, f.W, f.H, c.stride, c.notDict ? notDict.data() : dict.data(),
                                          &f.box, c.parts, c.count, c.feature ? out : nullptr, c.work, c.workSize),
              c.want)
        << c.what;
    EXPECT_EQ(out[0], 7) << c.what;
  }
  // The normalised pose is {0, 0, 0}: ranges holding 0 at their ends accept it.
  const float tiny = std::numeric_limits<float>::denorm_min();
  // denorm_min shifts one end of a range by the smallest float step, so that it just excludes 0.
  struct Range {
    const char* what;
    float pitchMin, pitchMax, yawMin, yawMax;
    uint32_t want;
  } ranges[] = {
      {"both ranges exactly 0", 0, 0, 0, 0, 0u},
      {"pitch minimum above 0", 0.1f, 1, -1, 1, KFACE_ERR_POSE},
      {"pitch maximum below 0", -1, -tiny, -1, 1, KFACE_ERR_POSE},
      {"yaw minimum above 0", -1, 1, tiny, 1, KFACE_ERR_POSE},
      {"yaw maximum below 0", -1, 1, -1, -tiny, KFACE_ERR_POSE},
  };
  // Each range is written into its own blob. Only the range that is exactly 0 is accepted.
  for (const Range& r : ranges) {
    IdentifyLiteModelDesc m = SmallLite();
    m.pitchMin = r.pitchMin, m.pitchMax = r.pitchMax, m.yawMin = r.yawMin, m.yawMax = r.yawMax;
    auto picky = WriteIdentifyLiteBlob(m);
    float out[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(kFaceIdentifyLiteGetFeature(f.img.data(), f.W, f.H, f.W, picky.data(), &f.box, f.parts,
                                          4, out, work.data(), need),
              r.want) << r.what;
    if (r.want) {
      EXPECT_EQ(out[0], 7) << r.what;
    }
  }
  // The need on a small image, and the largest one an int holds.
  EXPECT_EQ(kFaceIdentifyLiteGetWorkingMemorySize(1, 2, 2, dict.data()), 256 + 1024 + 4 * 1024 + 14 * 256);
  // With stride INT32_MAX - 1280 and height 2, stride × height / 2 is INT32_MAX - 1280, and adding
  // the 1280 gives exactly INT32_MAX. One more byte of stride goes past int, and the function
  // returns 0.
  EXPECT_EQ(kFaceIdentifyLiteGetWorkingMemorySize(1, 2, INT32_MAX - 1280, dict.data()), INT32_MAX);
  EXPECT_EQ(kFaceIdentifyLiteGetWorkingMemorySize(1, 2, INT32_MAX - 1279, dict.data()), 0);
  // toRaw rounds half up: trunc(divisor x score + 0.5).
  LiteDictionary ld;
  // toRaw multiplies by the divisor and rounds half up, and toScore divides by it.
  ASSERT_EQ(GetLiteDictionary(dict.data(), &ld), 0u);
  KFaceIdentifierLite model;
  ASSERT_EQ(model.setDictionary(&ld), 0);
  // 1.125 × 4 = 4.5, plus 0.5 is 5.0, which truncates to 5. toScore(6) is 6 / 4 = 1.5.
  EXPECT_EQ(model.toRaw(1.125f), 5);  // 4.5 + 0.5
  EXPECT_EQ(model.toRaw(1.0f), 4);
  EXPECT_EQ(model.toScore(6), 1.5f);
}

TEST(LiteApi, SimilarityDistanceTiesAndNaN) {
  auto dict = WriteIdentifyLiteBlob(SmallLite());  // D = 5, C = 100
  // One spare byte lets the gallery start at an odd address.
  std::vector<uint8_t> gallery(4 * kLiteGalleryStride + 1, 0);
  const float q[5] = {1, 2, 3, 4, 5};
  auto put = [&](int i, std::array<float, 5> v) { std::memcpy(&gallery[1 + i * kLiteGalleryStride], v.data(), 20); };
  put(0, {1, 2, 3, 4, 8});  // distance 3
  put(1, {1, 2, 3, 4, 5});  // identical: exactly C
  put(2, {1, 2, 3, 4, 5});  // a tie with entry 1
  put(3, {4, 6, 3, 4, 5});  // distance 5
  float best = 0, scores[4];
  int index = -9;
  // The gallery may sit at any address: features are read as unaligned floats.
  ASSERT_EQ(kFaceIdentifyLiteSimilarity(q, gallery.data() + 1, 4, dict.data(), &best, &index, scores), 0u);
  EXPECT_EQ(scores[1], 100.0f);
  EXPECT_FLOAT_EQ(scores[0], 97.0f);
  EXPECT_FLOAT_EQ(scores[3], 95.0f);
  // Each score is 100 minus the Euclidean distance to the query: entry 3 differs by 3 and 4, so
  // sqrt(25) = 5 and the score is 95.
  EXPECT_EQ(scores[2], scores[1]);
  // On a tie the lower index is kept.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(best, 100.0f);
  // All NaN: untouched outputs; negative count: nothing compared; argument errors.
  const float nanq[5] = {NAN, 0, 0, 0, 0};
  // A NaN in the query makes every score NaN, so no entry becomes best. The call still returns 0
  // and leaves best and index as they were.
  best = 7, index = 7;
  EXPECT_EQ(kFaceIdentifyLiteSimilarity(nanq, gallery.data() + 1, 4, dict.data(), &best, &index, scores), 0u);
  EXPECT_EQ(best, 7);
  EXPECT_EQ(index, 7);
  // A negative count returns success with nothing compared, while a count of 0 is an argument
  // error. A null scores pointer is allowed.
  EXPECT_EQ(kFaceIdentifyLiteSimilarity(q, gallery.data(), -1, dict.data(), &best, &index, nullptr), 0u);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(kFaceIdentifyLiteSimilarity(q, gallery.data(), 0, dict.data(), &best, &index, nullptr), KFACE_ERR_ARGUMENT);
  EXPECT_EQ(kFaceIdentifyLiteSimilarity(nullptr, gallery.data(), 1, dict.data(), &best, &index, nullptr), KFACE_ERR_ARGUMENT);
  // A null index pointer is an argument error.
  EXPECT_EQ(kFaceIdentifyLiteSimilarity(q, gallery.data(), 1, dict.data(), &best, nullptr, nullptr), KFACE_ERR_ARGUMENT);
  auto full = WriteIdentifyBlob(IdentifyModelDesc());
  // A full dictionary is refused as the wrong kind, but with a count of 0 the argument check comes
  // first.
  EXPECT_EQ(kFaceIdentifyLiteSimilarity(q, gallery.data(), 1, full.data(), &best, &index, nullptr), KFACE_ERR_DICTIONARY);
  EXPECT_EQ(kFaceIdentifyLiteSimilarity(q, gallery.data(), 0, full.data(), &best, &index, nullptr), KFACE_ERR_ARGUMENT);
}

}  // namespace
}  // namespace compactface
