/*
 * Tests age-range estimation and distribution folding against planted dictionaries with known
 * outcomes. They cover the tree descent, which entry answers for a pose or a mirror, the order of
 * argument checks, dictionary relocation and its refusals, and how kFaceAgeRangeIntegrate widens,
 * weights and averages ranges. For a cue tree, the two result bytes are 10e + 29 and 10e + 20 for
 * the entry e the descent ends on.
 */
#include "compactface/age.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::kCueSide;
using CueFace = compactface_test::PlantedCueFace;

// Forwards to the planted tree: lo and hi are the root's margins, norm is the normalisation (3 is
// refused below), and multi 1 selects the four-channel image.
AgeEntryDesc CueTree(int32_t lo, int32_t hi, int32_t norm = 2, uint32_t multi = 0) {
  return compactface_test::PlantedAgeTree(lo, hi, norm, multi);
}

// Sizes the memory from the dictionary and passes exactly that size, with the block shifted by
// offset bytes to test unaligned memory; the face's own four parts are used unless others are
// given.
uint32_t Estimate(std::vector<uint8_t>& dict, const CueFace& f, uint8_t out[2], int offset = 0,
                  const KFacePartPoint* parts = nullptr) {
  const int need = kFaceAgeGetWorkingMemorySize(f.W, f.H, f.W, dict.data());
  // Allocates at least one byte, so the buffer is non-empty even when the size query returns 0 or
  // less.
  std::vector<uint8_t> work(size_t(need > 0 ? need : 1) + offset);
  return kFaceAgeRangeEstimate(f.img.data(), f.W, f.H, f.W, dict.data(), &f.box, parts ? parts : f.parts,
                               4, out, work.data() + offset, need);
}

TEST(AgeEstimate, DescentMarginsAndCallerForm) {
  struct Case {
    int32_t lo, hi;
    bool cue;
    int entry;
  } cases[] = {
      {3, 5, true, 3},    // 10 > 5: first child, whose constant 7 > 5 goes on to entry 3
      {3, 5, false, 2},   // 0 < 3: second child
      {10, 20, true, 0},  // equal to the lower margin: stop at the root
      {0, 10, true, 0},   // equal to the upper margin: stop
      {0, 10, false, 0},  // 0 equal to the lower margin
      {11, 20, true, 2},
  };
  for (const Case& c : cases) {
    // The result must not depend on the normalisation, 0 to 2.
    for (int norm = 0; norm < 3; ++norm) {
      AgeModelDesc m;
      m.entries = {CueTree(c.lo, c.hi, norm)};
      auto dict = WriteAgeBlob(m);
      uint8_t out[2] = {0, 0};
      ASSERT_EQ(Estimate(dict, CueFace(c.cue), out), 0u) << c.lo << " " << c.hi << " norm " << norm;
      // The caller's form holds table[2e + 1] first.
      EXPECT_EQ(out[0], 10 * c.entry + 29) << c.lo << " " << c.hi << " " << c.cue << " norm " << norm;
      EXPECT_EQ(out[1], 10 * c.entry + 20) << c.lo << " " << c.hi << " " << c.cue << " norm " << norm;
    }
  }
  // The four-channel image, with the block at an odd address.
  AgeModelDesc m;
  m.entries = {CueTree(3, 5, 0, 1)};
  auto dict = WriteAgeBlob(m);
  uint8_t out[2] = {0, 0};
  // Offset 1 puts the working block at an odd address; 59 is entry 3, as for the cue face with
  // margins 3 and 5 above.
  ASSERT_EQ(Estimate(dict, CueFace(), out, 1), 0u);
  EXPECT_EQ(out[0], 59);
}

TEST(AgeEstimate, LastEntryWinsMirrorsAndPose) {
  // Two trees of three entries (odd: the second block starts two bytes past a word).
  AgeEntryDesc small = CueTree(3, 5, 0);
  // Cutting the tree to three entries and clearing entry 1's children makes entry 1 a leaf, so the
  // small tree ends there with 10 * 1 + 29 = 39 and 30.
  small.tree.entries.resize(3);
  small.tree.nodes.resize(3);
  small.tree.entries[1].children.clear();
  small.table.resize(6);
  AgeEntryDesc other = small;
  // Distinct values show which entry's table answered: {4, 3} is table[3] then table[2], entry 1
  // of this table.
  other.table = {1, 2, 3, 4, 5, 6};
  AgeEntryDesc mirror;
  // The mirror entry reuses entry 0's tree and table on the mirrored image, with a yaw and pitch
  // range of -1 to 1 of its own; its answer {49, 40} is entry 2.
  mirror.mirror = 1, mirror.shares = 0, mirror.normalisation = 0;
  mirror.yawMin = mirror.pitchMin = -1, mirror.yawMax = mirror.pitchMax = 1;
  AgeEntryDesc outside = small;
  // A yaw range of 1 to 2 leaves out the frontal cue face.
  outside.yawMin = 1, outside.yawMax = 2;
  // The cue face is frontal (yaw and pitch 0): ranges include their minimum only.
  AgeEntryDesc fromZero = small, toZero = small, pitchFromZero = small, pitchToZero = small;
  fromZero.yawMin = 0, toZero.yawMax = 0, pitchFromZero.pitchMin = 0, pitchToZero.pitchMax = 0;
  struct Case {
    const char* what;
    std::vector<AgeEntryDesc> entries;
    uint32_t status;
    uint8_t want[2];
  } cases[] = {
      {"one tree", {small}, 0, {39, 30}},
      {"the later of two", {small, other}, 0, {4, 3}},
      {"a mirror entry sees the mirror image", {small, mirror}, 0, {49, 40}},
      {"a mirror of an entry outside its range", {outside, mirror}, 0, {49, 40}},
      {"later entries outside their range", {small, outside}, 0, {39, 30}},
      {"no entry holds the pose", {outside}, KFACE_ERR_POSE, {7, 7}},
      {"yaw minimum included", {fromZero}, 0, {39, 30}},
      {"yaw maximum excluded", {toZero}, KFACE_ERR_POSE, {7, 7}},
      {"pitch minimum included", {pitchFromZero}, 0, {39, 30}},
      {"pitch maximum excluded", {pitchToZero}, KFACE_ERR_POSE, {7, 7}},
      {"no entries", {}, KFACE_ERR_POSE, {7, 7}},
  };
  // Both header formats are run through the same cases.
  for (const char* format : {"PD31", "PD32"}) {
    for (const Case& c : cases) {
      AgeModelDesc m;
      m.format = format;
      m.entries = c.entries;
      auto dict = WriteAgeBlob(m);
      // The result is seeded with 7, so a refusal can be seen to leave it untouched.
      uint8_t out[2] = {7, 7};
      EXPECT_EQ(Estimate(dict, CueFace(), out), c.status) << c.what << " " << format;
      EXPECT_EQ(out[0], c.want[0]) << c.what << " " << format;
      EXPECT_EQ(out[1], c.want[1]) << c.what << " " << format;
    }
  }
}

TEST(AgeEstimate, ArgumentsAndMemory) {
  AgeModelDesc m;
  AgeEntryDesc wide = CueTree(3, 5);
  wide.tree.windowWidth = 24, wide.tree.windowHeight = 30;
  m.entries = {CueTree(3, 5), wide};
  auto dict = WriteAgeBlob(m);
  const CueFace f;
  const int need = kFaceAgeGetWorkingMemorySize(f.W, f.H, f.W, dict.data());
  // 160 * 160 / 2 = 12800, plus 5 * 24 * 30 = 3600 from the wider entry's 24 x 30 window.
  EXPECT_EQ(need, 160 * 160 / 2 + 5 * 24 * 30);
  // Width 0 yields a size of 0 rather than an error.
  EXPECT_EQ(kFaceAgeGetWorkingMemorySize(0, f.H, f.W, dict.data()), 0);
  std::vector<uint8_t> work(need);
  uint8_t out[2] = {7, 7};
  // The nose is taken twice and the fourth part is dropped: four records, but not the four kinds
  // needed.
  KFacePartPoint twoNoses[4] = {f.parts[0], f.parts[1], f.parts[2], f.parts[2]};
  KFacePartPoint nan[4] = {f.parts[0], f.parts[1], f.parts[2], f.parts[3]};
  // A coordinate that is not a number is refused as an argument rather than as parts.
  nan[2].y = NAN;
  struct Case {
    const char* what;
    const uint8_t* image;
    int height;
    const KFacePartPoint* parts;
    int count;
    uint8_t* result;
    int workSize;
    uint32_t want;
    // notDict swaps in 64 zero bytes, which the cases expect to be refused as a dictionary.
    bool notDict = false;
  } cases[] = {
      {"null image", nullptr, f.H, f.parts, 4, out, need, KFACE_ERR_ARGUMENT},
      // Two faults at once: the earlier check decides.
      {"parts before the part count", f.img.data(), f.H, nullptr, 3, out, need, KFACE_ERR_ARGUMENT},
      {"result before the dictionary", f.img.data(), f.H, f.parts, 4, nullptr, need, KFACE_ERR_ARGUMENT, true},
      {"dictionary before memory", f.img.data(), f.H, f.parts, 4, out, need - 1, KFACE_ERR_DICTIONARY, true},
      {"memory before the part types", f.img.data(), f.H, twoNoses, 4, out, need - 1, KFACE_ERR_WORKMEM},
      {"height 0", f.img.data(), 0, f.parts, 4, out, need, KFACE_ERR_ARGUMENT},
      {"null parts", f.img.data(), f.H, nullptr, 4, out, need, KFACE_ERR_ARGUMENT},
      {"five parts", f.img.data(), f.H, f.parts, 5, out, need, KFACE_ERR_PARTS},
      {"part count before result", f.img.data(), f.H, f.parts, 3, nullptr, need, KFACE_ERR_PARTS},
      {"null result", f.img.data(), f.H, f.parts, 4, nullptr, need, KFACE_ERR_ARGUMENT},
      {"too little memory", f.img.data(), f.H, f.parts, 4, out, need - 1, KFACE_ERR_WORKMEM},
      {"nose twice, no mouth", f.img.data(), f.H, twoNoses, 4, out, need, KFACE_ERR_PARTS},
      {"a part that is not a number", f.img.data(), f.H, nan, 4, out, need, KFACE_ERR_ARGUMENT},
  };
  // Read together, the two-fault rows fix the check order: the part pointer before the part count,
  // the count before the result pointer, the result pointer before the dictionary, the dictionary
  // before working memory, and memory before the part types.
  for (const Case& c : cases) {
    std::vector<uint8_t> notDict(64, 0);
    EXPECT_EQ(kFaceAgeRangeEstimate(c.image, f.W, c.height, f.W, c.notDict ? notDict.data() : dict.data(), &f.box,
                                    c.parts, c.count, c.result, work.data(), c.workSize),
              c.want)
        << c.what;
    // No failing call may write the result.
    EXPECT_EQ(out[0], 7) << c.what;
  }
  AgeModelDesc bad;
  bad.entries = {CueTree(3, 5, 3)};
  auto badDict = WriteAgeBlob(bad);
  EXPECT_EQ(Estimate(badDict, f, out), KFACE_ERR_DICTIONARY);  // normalisation 3
}

TEST(AgeDictionary, RelocationAndRefusals) {
  AgeModelDesc good;
  AgeEntryDesc mirror;
  mirror.mirror = 1, mirror.shares = 0;
  good.entries = {CueTree(3, 5), mirror, CueTree(1, 2)};
  auto blob = WriteAgeBlob(good);
  void* body = nullptr;
  // The body starts 32 bytes in; the 36-byte entries follow at 40, with their tree and table slots
  // at 28 and 32 within each entry.
  ASSERT_EQ(_kFaceAgeGetDict(blob.data(), &body), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(body), blob.data() + 32);
  uint32_t tree0, table0, tree1, table1;
  std::memcpy(&tree0, blob.data() + 40 + 28, 4);
  std::memcpy(&table0, blob.data() + 40 + 32, 4);
  std::memcpy(&tree1, blob.data() + 40 + 36 + 28, 4);
  std::memcpy(&table1, blob.data() + 40 + 36 + 32, 4);
  EXPECT_EQ(tree0, 40u + 3 * 36);  // the first block follows the entries
  EXPECT_EQ(tree1, tree0);         // the mirror entry shares entry 0's tree and table
  EXPECT_EQ(table1, table0);
  // A second call on the relocated blob changes nothing, so the slots hold offsets into the blob,
  // such as 148, and relocation can be repeated.
  auto again = blob;
  ASSERT_EQ(_kFaceAgeGetDict(again.data(), &body), 0u);
  EXPECT_EQ(again, blob);
  auto moved = blob;
  moved[40 + 36 + 32] ^= 4;  // a mirror slot that names no plain entry's table
  EXPECT_EQ(_kFaceAgeGetDict(moved.data(), &body), KFACE_ERR_DICTIONARY);

  struct Case {
    const char* what;
    void (*mutate)(AgeModelDesc&);
  } cases[] = {
      {"a cycle back to the root", [](AgeModelDesc& m) { m.entries[0].tree.entries[1].children = {3, 0}; }},
      {"a cycle through two entries", [](AgeModelDesc& m) {
         m.entries[2].tree.entries[3].children = {4, 1};
       }},
      {"an entry with one child", [](AgeModelDesc& m) { m.entries[0].tree.entries[1].children = {3}; }},
      {"a child outside the tree", [](AgeModelDesc& m) { m.entries[0].tree.entries[0].children = {1, 5}; }},
      {"a negative child", [](AgeModelDesc& m) { m.entries[2].tree.entries[0].children = {-1, 2}; }},
      {"a mirror entry naming a later entry", [](AgeModelDesc& m) { m.entries[1].shares = 2; }},
      {"a mirror entry naming itself", [](AgeModelDesc& m) { m.entries[1].shares = 1; }},
      {"a mirror entry naming a mirror entry", [](AgeModelDesc& m) {
         m.entries[2] = m.entries[1];
         m.entries[2].shares = 1;
       }},
      {"a mirror entry first", [](AgeModelDesc& m) { m.entries[0] = m.entries[1]; }},
      {"node kind 3", [](AgeModelDesc& m) { m.entries[2].tree.nodes[1].kind = 3; }},
      {"node kind 7", [](AgeModelDesc& m) { m.entries[0].tree.nodes[0].kind = 7; }},
      {"position outside the window", [](AgeModelDesc& m) { m.entries[0].tree.nodes[0].elements[0].pos[1] = kCueSide * kCueSide; }},
      {"window width 0", [](AgeModelDesc& m) { m.entries[2].tree.windowWidth = 0; }},
  };
  // Every refusal must leave the blob byte for byte as written, so a bad dictionary is never half
  // relocated.
  for (const Case& c : cases) {
    AgeModelDesc m = good;
    c.mutate(m);
    auto b = WriteAgeBlob(m);
    const auto before = b;
    EXPECT_EQ(_kFaceAgeGetDict(b.data(), &body), KFACE_ERR_DICTIONARY) << c.what;
    EXPECT_EQ(b, before) << c.what;
  }
  // The last table cut short, an entry count beyond the blob, and truncations.
  for (size_t cut : {size_t(24), size_t(120), blob.size() - 8}) {
    auto t = WriteAgeBlob(good);
    t.resize(cut);
    const uint32_t size = uint32_t(cut);
    // The size is rewritten at the head and in the trailer, so only the content is short, not the
    // framing.
    std::memcpy(t.data() + 4, &size, 4);
    std::memcpy(t.data() + cut - 4, &size, 4);
    const auto before = t;
    EXPECT_EQ(_kFaceAgeGetDict(t.data(), &body), KFACE_ERR_DICTIONARY) << cut;
    EXPECT_EQ(t, before) << cut;
  }
  // An entry count of INT32_MAX at the start of the body must be refused rather than walked.
  auto many = WriteAgeBlob(good);
  const int32_t huge = 0x7FFFFFFF;
  std::memcpy(many.data() + 32, &huge, 4);
  EXPECT_EQ(_kFaceAgeGetDict(many.data(), &body), KFACE_ERR_DICTIONARY);
}

// The density of a normal distribution at its centre, for a range of this width.
float PeakHeight(float width) {
  // sigma is half the width, and 1 / (sigma * sqrt(2 pi)) is the normal peak.
  const float sigma = width / 2;
  return 1.0f / (sigma * 2.5066283f);
}

TEST(AgeIntegrate, WidthsFactorsAndCounts) {
  KFaceAgeDistrData d;
  // Leftover values in the bins with count 0 check that the first range overwrites them rather
  // than adding to them.
  for (int i = 0; i < 81; ++i) d.bins[i] = float(i % 7) * 3.5f;  // whatever it held before
  d.count = 0;
  int age = -1;
  const uint8_t range[2] = {29, 20};
  ASSERT_EQ(kFaceAgeRangeIntegrate(range, &d, &age), 0u);
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(age, 24);  // 24 and 25 lie equally near 24.5: the lower age wins
  EXPECT_EQ(d.bins[24], d.bins[25]);
  // The width of 9 is widened by the factor of the band that holds centre 24.5, which the
  // centre-20 row below shares; sigma is half of that.
  const float sigma = 9 * 1.216545f / 2;
  for (int i = 0; i < 81; ++i) {
    // Bin i holds the normal density at i around the centre (29 + 20) / 2 = 24.5.
    const float x = float(i) - 24.5f;
    EXPECT_NEAR(d.bins[i], std::exp(-x * x / (2 * sigma * sigma)) / (sigma * 2.5066283f), 1e-6f) << i;
  }
  // A reversed pair is the same range.
  KFaceAgeDistrData r{};
  const uint8_t reversed[2] = {20, 29};
  ASSERT_EQ(kFaceAgeRangeIntegrate(reversed, &r, &age), 0u);
  for (int i = 0; i < 81; ++i) {
    EXPECT_EQ(r.bins[i], d.bins[i]) << i;
    EXPECT_GE(r.bins[i], 0.0f) << i;
  }
  // The factor follows the centre: boundaries belong to the band above them.
  struct Factor {
    uint8_t a, b;
    int centre;
    float factor;
  } factors[] = {
      {5, 15, 10, 0.8084074f}, {55, 65, 60, 1.074114f}, {0, 18, 9, 1.010101f},
      {40, 58, 49, 0.8090615f}, {50, 70, 60, 1.074114f}, {30, 50, 40, 0.8090615f},
      {15, 25, 20, 1.216545f}, {25, 35, 30, 1.519757f}, {45, 55, 50, 0.9363296f},
  };
  // Centres 9 and 10, 49 and 50, and 50 and 60 each fall in different bands, which places the
  // boundaries; bins[centre] is then the peak for the widened width.
  for (const Factor& f : factors) {
    KFaceAgeDistrData one{};
    const uint8_t pair[2] = {f.a, f.b};
    ASSERT_EQ(kFaceAgeRangeIntegrate(pair, &one, &age), 0u);
    EXPECT_EQ(age, f.centre);
    EXPECT_NEAR(one.bins[f.centre], PeakHeight(float(f.b - f.a) * f.factor), 1e-6f) << int(f.a);
  }
  // Equal bytes: nothing changes, the current peak is still reported.
  KFaceAgeDistrData same = d;
  // Equal bytes carry no range: the distribution, count included, is unchanged, and the age is
  // still the earlier peak, 24.
  const uint8_t point[2] = {40, 40};
  age = -1;
  ASSERT_EQ(kFaceAgeRangeIntegrate(point, &same, &age), 0u);
  EXPECT_EQ(0, std::memcmp(&same, &d, sizeof d));
  EXPECT_EQ(age, 24);
  // The count stops at INT32_MAX; a negative count counts as none.
  KFaceAgeDistrData full = d;
  // A full count does not wrap to a negative value.
  full.count = INT32_MAX;
  ASSERT_EQ(kFaceAgeRangeIntegrate(range, &full, &age), 0u);
  EXPECT_EQ(full.count, INT32_MAX);
  KFaceAgeDistrData negative = d;
  for (float& v : negative.bins) v = 1000;
  // A negative count is treated as none: the 1000s are replaced entirely, the bins match d bit for
  // bit, and the count becomes 1.
  negative.count = -5;
  ASSERT_EQ(kFaceAgeRangeIntegrate(range, &negative, &age), 0u);
  EXPECT_EQ(negative.count, 1);
  EXPECT_EQ(0, std::memcmp(negative.bins, d.bins, sizeof d.bins));
  // A second range is averaged with the first.
  KFaceAgeDistrData two = d;
  const uint8_t later[2] = {60, 50};
  // With one earlier range, the new range gets equal weight, so each bin is the mean of the two
  // single-range bins.
  ASSERT_EQ(kFaceAgeRangeIntegrate(later, &two, &age), 0u);
  EXPECT_EQ(two.count, 2);
  KFaceAgeDistrData alone{};
  ASSERT_EQ(kFaceAgeRangeIntegrate(later, &alone, &age), 0u);
  for (int i = 0; i < 81; ++i) EXPECT_NEAR(two.bins[i], (d.bins[i] + alone.bins[i]) / 2, 1e-6f) << i;
  // Nothing positive: age 0. Null pointers are argument errors and leave the age alone.
  KFaceAgeDistrData zero{};
  age = 9;
  // All-zero bins have no positive peak, so the reported age is 0.
  ASSERT_EQ(kFaceAgeRangeIntegrate(point, &zero, &age), 0u);
  EXPECT_EQ(age, 0);
  age = 9;
  // Each null pointer is refused before anything is written: age stays 9 and the count stays 0.
  EXPECT_EQ(kFaceAgeRangeIntegrate(nullptr, &zero, &age), KFACE_ERR_ARGUMENT);
  EXPECT_EQ(kFaceAgeRangeIntegrate(range, nullptr, &age), KFACE_ERR_ARGUMENT);
  EXPECT_EQ(kFaceAgeRangeIntegrate(range, &zero, nullptr), KFACE_ERR_ARGUMENT);
  EXPECT_EQ(age, 9);
  EXPECT_EQ(zero.count, 0);
}

}  // namespace
}  // namespace compactface
