// The detector's settings: configuration words and their checks, score offsets and
// thresholds, dictionary choice, layers, and the start offsets of the window grid.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "face/face_detector.h"
#include "face/model_catalogue.h"
#include "face/tests/detector_test_models.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// The NaN and infinity values feed the rows below that expect SetConfig or SetLayers to refuse a
// word that is not finite.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Rebuilds the threshold the detector should hold: the offset times the tree's scoreScale, plus
// 0.5, truncated to int32, plus the tree's defaultThreshold. For example, scoreScale 100, offset
// 0.5 and defaultThreshold -50 give (int)(50.5) - 50 = 0, the value the overridden-dictionary test
// expects.
int32_t ExpectedThreshold(const ClassifierTree& tree, float offset) {
  return static_cast<int32_t>(0.5f + static_cast<float>(tree.scoreScale) * offset) + tree.defaultThreshold;
}

// Before Initialize the detector holds mode 16, no layers and no tree. Initialize switches it to
// mode 4, loads that dictionary and puts 0.5 into mode 4's offset, so the threshold is expected
// from that 0.5.
TEST(FaceDetectorSettings, ConstructAndInitialize) {
  FaceDetector d(nullptr, nullptr);
  EXPECT_EQ(d.dictionaryMode, 16u);
  EXPECT_EQ(d.layerCount, 0u);
  EXPECT_EQ(d.initialised, 0);
  EXPECT_EQ(d.scanner.tree, nullptr);
  EXPECT_EQ(d.scanner.stepX, 2);
  EXPECT_EQ(d.scanner.mergeMode, 2);
  for (float o : d.scoreOffset) EXPECT_EQ(o, 0.0f);

  ASSERT_TRUE(d.Initialize());
  EXPECT_EQ(d.initialised, 1);
  EXPECT_EQ(d.dictionaryMode, 4u);
  EXPECT_EQ(d.scanner.tree, &FaceDictionaryMode4);
  EXPECT_EQ(d.scanner.threshold,
            static_cast<int32_t>(0.5f + 0.5f * FaceDictionaryMode4.scoreScale) + FaceDictionaryMode4.defaultThreshold);
  // Only mode 4 gains an offset from Initialize; the other fifteen stay at zero, and every later
  // table adds its word on top of this baseline.
  for (int m = 0; m < 16; ++m) EXPECT_EQ(d.scoreOffset[m], m == 4 ? 0.5f : 0.0f) << m;
  KFace_engineConfig c;
  ASSERT_TRUE(d.GetConfig(c));
  const KFace_engineConfig def = KFace_DefaultEngineConfig();
  // The comparison is byte for byte, so every word GetConfig returns must equal the default.
  EXPECT_EQ(std::memcmp(&c, &def, sizeof(c)), 0);
  // The scanner is sized for 640 x 480 with a 20-pixel window.
  EXPECT_GE(d.scanner.levelCapacity, 640u * 480u);
  // The smallest strip capacity accepted is (479 * 20 + 640) * 4 = 40,880.
  EXPECT_GE(d.scanner.stripCapacity, (479u * 20u + 640u) * 4u);
}

// One row per configuration: what SetConfig answers, and what it leaves behind.
TEST(FaceDetectorSettings, SetConfigTable) {
  // Each row gives a change to the default configuration and its expected outcome: SetConfig's
  // answer, whether the words read back are the new ones or those from before the call, the
  // dictionary mode left loaded, and the amount added to every initial offset.
  struct Row {
    const char* what;
    std::function<void(KFace_engineConfig&)> change;
    bool result;
    bool stored;          // the 14 words were stored
    uint32_t dictionary;  // loaded afterwards
    float offset;         // stored word 1 that the offsets follow afterwards
  };
  // The rows fall into three groups. In the first, SetConfig refuses and keeps nothing: word 1 not
  // finite or too large for a 32-bit threshold (5e4 fits, 3e5 does not), word 8 without a
  // dictionary, or words 11 and 12 out of range. In the second, it refuses but keeps the words:
  // zero step, zero area, or a margin too large. The rest are accepted, and word 8 = 99 falls back
  // to mode 4.
  const Row rows[] = {
      {"defaults", [](KFace_engineConfig&) {}, true, true, 4, 0.0f},
      {"word 1 = 1.0 raises every offset", [](KFace_engineConfig& c) { c.scoreOffset = 1.0f; }, true, true, 4, 1.0f},
      {"word 1 = -2.5", [](KFace_engineConfig& c) { c.scoreOffset = -2.5f; }, true, true, 4, -2.5f},
      {"word 1 = 5e4 still fits every dictionary", [](KFace_engineConfig& c) { c.scoreOffset = 5e4f; }, true, true, 4, 5e4f},
      {"word 1 NaN", [](KFace_engineConfig& c) { c.scoreOffset = kNaN; }, false, false, 4, 0.0f},
      {"word 1 infinite", [](KFace_engineConfig& c) { c.scoreOffset = -kInf; }, false, false, 4, 0.0f},
      {"word 1 threshold beyond 32 bits", [](KFace_engineConfig& c) { c.scoreOffset = 3e5f; }, false, false, 4, 0.0f},
      {"word 1 threshold far beyond", [](KFace_engineConfig& c) { c.scoreOffset = -1e30f; }, false, false, 4, 0.0f},
      {"word 8 = 5 has no dictionary", [](KFace_engineConfig& c) { c.dictionaryMode = 5; c.scoreOffset = 1.0f; },
       false, false, 4, 0.0f},
      {"word 8 = 7", [](KFace_engineConfig& c) { c.dictionaryMode = 7; }, true, true, 7, 0.0f},
      {"word 8 = 99 selects 4", [](KFace_engineConfig& c) { c.dictionaryMode = 99; }, true, true, 4, 0.0f},
      {"word 11 NaN", [](KFace_engineConfig& c) { c.localScaleFactor = kNaN; c.scoreOffset = 1.0f; }, false, false, 4,
       0.0f},
      {"word 11 above 1", [](KFace_engineConfig& c) { c.localScaleFactor = 1.01f; }, false, false, 4, 0.0f},
      {"word 11 below 0", [](KFace_engineConfig& c) { c.localScaleFactor = -0.01f; }, false, false, 4, 0.0f},
      {"word 11 = 0 and 12 = 1", [](KFace_engineConfig& c) { c.localScaleFactor = 0; c.regionExpansion = 1; }, true,
       true, 4, 0.0f},
      {"word 11 = 1", [](KFace_engineConfig& c) { c.localScaleFactor = 1.0f; }, true, true, 4, 0.0f},
      {"word 12 below 1 after a dictionary change",
       [](KFace_engineConfig& c) { c.regionExpansion = 0.99f; c.scoreOffset = 2.0f; c.dictionaryMode = 7; }, false,
       false, 7, 0.0f},
      {"word 12 NaN", [](KFace_engineConfig& c) { c.regionExpansion = kNaN; }, false, false, 4, 0.0f},
      {"word 2 = 0 keeps the words", [](KFace_engineConfig& c) { c.stepX = 0; c.scoreOffset = 1.0f; }, false, true, 4,
       1.0f},
      {"word 0 = 0 keeps the words", [](KFace_engineConfig& c) { c.maxProcessArea = 0; }, false, true, 4, 0.0f},
      {"margin wraps 32 bits", [](KFace_engineConfig& c) { c.border = 0xFFFFFFFFu; }, false, true, 4, 0.0f},
      {"margin beyond the buffer sizes", [](KFace_engineConfig& c) { c.border = 0x80000000u; }, false, true, 4, 0.0f},
  };
  // Each row starts from its own freshly initialised detector, so offsets or dictionaries from one
  // row cannot carry into the next.
  for (const Row& row : rows) {
    FaceDetector d(nullptr, nullptr);
    ASSERT_TRUE(d.Initialize());
    KFace_engineConfig before;
    d.GetConfig(before);
    KFace_engineConfig c = KFace_DefaultEngineConfig();
    c.rotateStart = 0x301;  // the low byte counts
    row.change(c);
    // The counter is made non-zero so the check below shows SetConfig resetting it to 0, even on a
    // refusal.
    d.startControl.counter = 5;
    EXPECT_EQ(d.SetConfig(c), row.result) << row.what;
    // Steps 1 and 2 happen whatever follows.
    EXPECT_EQ(d.advanceStart, 1) << row.what;
    EXPECT_EQ(d.startControl.counter, 0u) << row.what;
    KFace_engineConfig after;
    d.GetConfig(after);
    // The zero-step, zero-area and margin rows expect the new words kept even though SetConfig
    // returns false; the other refusals must read back exactly what was stored before.
    EXPECT_EQ(std::memcmp(&after, row.stored ? &c : &before, sizeof(after)), 0) << row.what;
    EXPECT_EQ(d.dictionaryMode, row.dictionary) << row.what;
    for (int m = 0; m < 16; ++m)
      EXPECT_EQ(d.scoreOffset[m], (m == 4 ? 0.5f : 0.0f) + row.offset) << row.what << " mode " << m;
    // The threshold is checked against whichever dictionary ends up selected. In the word-12 row
    // that is dictionary 7, though the offsets were restored.
    const ClassifierTree* tree = DetectionDictionary(d.dictionaryMode);
    EXPECT_EQ(d.scanner.threshold, ExpectedThreshold(*tree, d.scoreOffset[d.dictionaryMode])) << row.what;
  }
}

// Word 1 is added to the initial offsets rather than accumulated, so storing 1.0 twice leaves mode
// 4 at 1.5, not 2.5.
TEST(FaceDetectorSettings, OffsetsFollowTheStoredWordAndMergeModes) {
  FaceDetector d(nullptr, nullptr);
  ASSERT_TRUE(d.Initialize());
  KFace_engineConfig c = KFace_DefaultEngineConfig();
  c.scoreOffset = 1.0f;
  ASSERT_TRUE(d.SetConfig(c));
  ASSERT_TRUE(d.SetConfig(c));  // the same word again changes nothing
  EXPECT_EQ(d.scoreOffset[4], 1.5f);
  EXPECT_EQ(d.scoreOffset[2], 1.0f);
  // A refusal at the range check restores them.
  c.scoreOffset = 4.0f;
  // A localScaleFactor of 2.0 lies outside 0 to 1, so the refusal must leave mode 4 at 1.5 rather
  // than 0.5 + 4.0.
  c.localScaleFactor = 2.0f;
  EXPECT_FALSE(d.SetConfig(c));
  EXPECT_EQ(d.scoreOffset[4], 1.5f);
  EXPECT_EQ(d.scanner.threshold, ExpectedThreshold(FaceDictionaryMode4, 1.5f));

  const struct {
    uint32_t word, mode;
  } merges[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {0xFFFFFFFFu, 2}};
  for (const auto& m : merges) {
    c = KFace_DefaultEngineConfig();
    c.mergeMode = m.word;
    ASSERT_TRUE(d.SetConfig(c));
    EXPECT_EQ(d.scanner.mergeMode, static_cast<int32_t>(m.mode)) << m.word;
  }
  c = KFace_DefaultEngineConfig();
  c.stepX = 3;
  c.stepY = 5;
  ASSERT_TRUE(d.SetConfig(c));
  EXPECT_EQ(d.scanner.stepX, 3);
  EXPECT_EQ(d.scanner.stepY, 5);
  EXPECT_EQ(d.localScale, 0.841f);
  EXPECT_EQ(d.localExpansion, 2.3781211f);

  // AddScoreOffset touches one mode, a zero delta nothing; a threshold beyond 32 bits
  // saturates instead of converting undefinedly.
  d.AddScoreOffset(4, 0.25f);
  // The flags are captured before the two out-of-range calls, so those calls can be shown to leave
  // the flags alone as well as the offsets.
  const uint8_t initialised = d.initialised, advance = d.advanceStart;
  d.AddScoreOffset(16, 1.0f);  // no mode 16: nothing beyond the 16 offsets changes
  d.AddScoreOffset(-1, 1.0f);
  EXPECT_EQ(d.initialised, initialised);
  EXPECT_EQ(d.advanceStart, advance);
  // The 0.75 is Initialize's 0.5 plus the 0.25 just added; the earlier 1.0 is gone because the
  // last SetConfig stored the default word 1.
  EXPECT_EQ(d.scoreOffset[4], 0.75f);
  for (int mode = 0; mode < 16; ++mode)
    if (mode != 4) EXPECT_EQ(d.scoreOffset[mode], 0.0f) << mode;
  // 1e30 times mode 4's scoreScale lies far outside int32, so UpdateThreshold is expected to clamp
  // to INT32_MAX.
  d.AddScoreOffset(4, 1e30f);
  d.UpdateThreshold(4);
  EXPECT_EQ(d.scanner.threshold, INT32_MAX);
}

// An area of 1280 x 960 needs buffers larger than those sized for 640 x 480. With an allocation
// forced to fail, SetConfig returns false yet keeps the words, and the same call then succeeds. A
// margin whose sum only fits in 64 bits is refused.
TEST(FaceDetectorSettings, FailedReservationRefusesTheConfiguration) {
  FaceDetector d(nullptr, nullptr);
  ASSERT_TRUE(d.Initialize());
  KFace_engineConfig c = KFace_DefaultEngineConfig();
  c.maxProcessArea = 1280 * 960;  // the buffers must grow
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_FALSE(d.SetConfig(c));
  }
  KFace_engineConfig stored;
  d.GetConfig(stored);
  EXPECT_EQ(stored.maxProcessArea, 1280u * 960u);  // kept, as for any refusal after step 6
  EXPECT_TRUE(d.SetConfig(c));
  // 64-bit sizes: W + margin = 640 + (2^32 - 512) would wrap to 128 in 32 bits.
  c.maxProcessArea = 307200;
  c.border = 0xFFFFFE00u;
  EXPECT_FALSE(d.SetConfig(c));
}

// In these rows, scales must not increase from one layer to the next (equal is allowed) and must
// be finite and within 0 to 1. Steps must be above zero, and the mode must have a dictionary (2,
// 4, 6, 7, 10 and 11 are tried). A refused list stores nothing.
TEST(FaceDetectorSettings, SetLayersTable) {
  struct Row {
    const char* what;
    std::vector<KFace_engineConfigLayer> layers;
    uint32_t count;
    bool result;
    uint32_t stored;
  };
  // L fills the scale, steps and mode, and leaves the second field 0.
  auto L = [](float s, uint32_t sx, uint32_t sy, uint32_t mode) { return KFace_engineConfigLayer{s, 0, sx, sy, mode}; };
  // In the last row the fourth and fifth layers would fail the checks (zero steps, mode 5, NaN),
  // yet the call succeeds and keeps three layers, so only the first three are checked.
  const Row rows[] = {
      {"increasing", {L(0.8f, 2, 2, 4), L(0.9f, 2, 2, 4)}, 2, false, 0},
      {"decreasing", {L(0.9f, 2, 2, 4), L(0.5f, 4, 4, 7)}, 2, true, 2},
      {"equal scales", {L(0.5f, 2, 2, 4), L(0.5f, 2, 2, 2)}, 2, true, 2},
      {"above 1", {L(1.1f, 2, 2, 4)}, 1, false, 0},
      {"negative", {L(-0.1f, 2, 2, 4)}, 1, false, 0},
      {"scale 0", {L(0.0f, 2, 2, 4)}, 1, true, 1},
      {"mode 12", {L(1.0f, 2, 2, 12)}, 1, false, 0},
      {"mode 3", {L(1.0f, 2, 2, 3)}, 1, false, 0},
      {"NaN", {L(kNaN, 2, 2, 4)}, 1, false, 0},
      {"NaN second", {L(1.0f, 2, 2, 4), L(kNaN, 2, 2, 4)}, 2, false, 0},
      {"zero step", {L(1.0f, 0, 2, 4)}, 1, false, 0},
      {"mode 5", {L(1.0f, 2, 2, 5)}, 1, false, 0},
      {"mode 16", {L(1.0f, 2, 2, 16)}, 1, false, 0},
      {"every mode with a dictionary",
       {L(1.0f, 1, 1, 2), L(0.9f, 1, 1, 6), L(0.8f, 1, 1, 10)}, 3, true, 3},
      {"five given, three kept (the rest unchecked)",
       {L(1.0f, 1, 1, 11), L(0.9f, 1, 1, 4), L(0.8f, 1, 1, 7), L(0.9f, 0, 0, 5), L(kNaN, 0, 0, 0)}, 5, true, 3},
  };
  for (const Row& row : rows) {
    FaceDetector d(nullptr, nullptr);
    ASSERT_TRUE(d.Initialize());
    EXPECT_EQ(d.SetLayers(row.layers.data(), row.count), row.result) << row.what;
    EXPECT_EQ(d.layerCount, row.stored) << row.what;
    // The caller frees the returned copy with delete[]; count starts at 99 so a stored count of
    // zero shows it was overwritten.
    KFace_engineConfigLayer* copy = nullptr;
    uint32_t count = 99;
    EXPECT_TRUE(d.GetLayers(&copy, &count));
    ASSERT_EQ(count, row.stored);
    if (count > 0) {
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(std::memcmp(copy, row.layers.data(), sizeof(KFace_engineConfigLayer) * count), 0) << row.what;
    }
    delete[] copy;
  }
  FaceDetector d(nullptr, nullptr);
  ASSERT_TRUE(d.Initialize());
  const KFace_engineConfigLayer two[2] = {L(0.9f, 2, 2, 4), L(0.5f, 4, 4, 7)};
  ASSERT_TRUE(d.SetLayers(two, 2));
  // Count 0 returns true without reading the array, and the two layers stay; a null array with
  // count 1 is refused.
  EXPECT_TRUE(d.SetLayers(two, 0));  // count 0 changes nothing
  EXPECT_EQ(d.layerCount, 2u);
  EXPECT_FALSE(d.SetLayers(nullptr, 1));
  KFace_engineConfigLayer* copy = nullptr;
  uint32_t count = 0;
  {
    // When the copy cannot be allocated, GetLayers fails and leaves the outputs at null and 0.
    platform::ScopedAllocationFailure fail(0);
    EXPECT_FALSE(d.GetLayers(&copy, &count));
  }
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(count, 0u);
  // A full SetConfig clears the layer list, so layers must be set after the configuration.
  ASSERT_TRUE(d.SetConfig(KFace_DefaultEngineConfig()));  // a configuration discards them
  EXPECT_EQ(d.layerCount, 0u);
}

// For a 4 x 4 step, the start visits the four points of a 2-pixel lattice before repeating. For 2
// x 2 and 3 x 3 it moves along the diagonal one pixel per counter. A step of 1 in x keeps the
// start at 0, 0, and 6 x 3 moves only in y.
TEST(FaceDetectorSettings, StartControlCycles) {
  struct Row {
    uint32_t sx, sy;
    std::vector<std::pair<uint32_t, uint32_t>> starts;  // counters 0, 1, 2, ...
  };
  const Row rows[] = {
      {4, 4, {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}}},
      {2, 2, {{0, 0}, {1, 1}, {0, 0}}},
      {3, 3, {{0, 0}, {1, 1}, {2, 2}, {0, 0}}},
      {4, 2, {{0, 0}, {2, 1}, {0, 0}}},
      {1, 5, {{0, 0}, {0, 0}}},
      {6, 3, {{0, 0}, {0, 1}, {0, 2}}},
  };
  for (const Row& row : rows) {
    StartControl s;
    s.SetStep(row.sx, row.sy);
    for (size_t i = 0; i < row.starts.size(); ++i) {
      // The counter is set directly, so each expected start depends only on the counter value and
      // the steps.
      s.counter = static_cast<uint32_t>(i);
      EXPECT_EQ(s.GetStartX(), row.starts[i].first) << row.sx << "x" << row.sy << " counter " << i;
      EXPECT_EQ(s.GetStartY(), row.starts[i].second) << row.sx << "x" << row.sy << " counter " << i;
    }
  }
}

// The width and height are scaled about the box centre: a 0.2 x 0.1 box at 0.4, 0.4 with factor 2
// becomes 0.4 x 0.2 at 0.3, 0.35.
TEST(FaceDetectorSettings, ExpandRegionClipsFromTheTopLeft) {
  FaceCandidate c{};
  c.x = 0.4f;
  c.y = 0.4f;
  c.width = 0.2f;
  c.height = 0.1f;
  ExpandRegion(c, 2.0f);
  EXPECT_FLOAT_EQ(c.x, 0.3f);
  EXPECT_FLOAT_EQ(c.y, 0.35f);
  EXPECT_FLOAT_EQ(c.width, 0.4f);
  EXPECT_FLOAT_EQ(c.height, 0.2f);
  c = FaceCandidate{};
  c.x = -0.1f;
  c.y = 0.8f;
  c.width = 0.3f;
  c.height = 0.3f;
  // Centre x 0.05 and width 0.9 would start at -0.4, so the box is moved to 0 and keeps its width.
  // Centre y 0.95 and height 0.9 would span 0.5 to 1.4, so the bottom is cut at 1 and the height
  // becomes 0.5.
  ExpandRegion(c, 3.0f);
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_FLOAT_EQ(c.width, 0.9f);  // -0.4 + 0.9 at the left is cut to 0 but keeps its width
  EXPECT_FLOAT_EQ(c.y, 0.5f);
  EXPECT_FLOAT_EQ(c.height, 0.5f);
}

// The test dictionaries stand in through the model override; the detector takes the
// override's threshold formula as for a compiled-in one.
TEST(FaceDetectorSettings, OverriddenDictionaries) {
  // The test trees replace dictionaries 4 and 7 only while the overrides live, and are destroyed
  // after the overrides and the detector leave scope.
  ClassifierTree bar, disc;
  ASSERT_TRUE(detector_test::BarTree(&bar));
  ASSERT_TRUE(detector_test::DiscTree(&disc));
  {
    ScopedModelOverride four("FaceDictionaryMode4", &bar), seven("FaceDictionaryMode7", &disc);
    FaceDetector d(nullptr, nullptr);
    ASSERT_TRUE(d.Initialize());
    EXPECT_EQ(d.scanner.tree, &bar);
    EXPECT_EQ(d.scanner.threshold, 0);  // (i32)(0.5 + 0.5 * 100) - 50
    EXPECT_TRUE(d.SelectDictionary(7));
    EXPECT_EQ(d.scanner.tree, &disc);
    // Mode 3 has no dictionary and is refused, leaving mode 7; 200 falls back to mode 4, as word 8
    // = 99 does above.
    EXPECT_FALSE(d.SelectDictionary(3));
    EXPECT_EQ(d.dictionaryMode, 7u);
    EXPECT_TRUE(d.SelectDictionary(200));
    EXPECT_EQ(d.scanner.tree, &bar);
  }
  DestroyClassifierTree(&bar);
  DestroyClassifierTree(&disc);
}

}  // namespace
