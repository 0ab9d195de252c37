// The detector's settings: configuration, dictionary choice, score offsets, layers
// and the start offsets of the window grid.
#include "face/face_detector.h"

#include <cmath>
#include <cstring>

#include "face/model_catalogue.h"
#include "platform/alloc.h"

namespace {

// Base score offset of a mode: dictionary 4 is shifted by half a score unit.
float BaseOffset(int mode) { return mode == 4 ? 0.5f : 0.0f; }

// (i32)(0.5 + scoreScale * offset) + defaultThreshold in 64 bits; false when the
// product is not finite or the sum leaves the 32-bit range.
bool ThresholdOf(const ClassifierTree& tree, float offset, int32_t* out) {
  // The product is formed in float, with 0.5 added so that the later truncation rounds positive
  // values to the nearest integer.
  const float v = 0.5f + static_cast<float>(tree.scoreScale) * offset;
  // The bounds are checked in double, so the test is exact. A value at or above 2^31, or at or
  // below -2^31 - 1, would make the int32 cast below undefined, since the cast truncates toward
  // zero.
  if (!std::isfinite(v) || static_cast<double>(v) >= 2147483648.0 || static_cast<double>(v) <= -2147483649.0) return false;
  // Example: scoreScale 100 and offset 0.5 give v = 50.5, which truncates to 50 and is added to
  // defaultThreshold. With offset -0.5 the value is -49.5, which truncates toward zero to -49.
  const int64_t sum = static_cast<int64_t>(static_cast<int32_t>(v)) + tree.defaultThreshold;
  if (sum > INT32_MAX || sum < INT32_MIN) return false;
  *out = static_cast<int32_t>(sum);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------
// StartControl

void StartControl::SetStep(uint32_t x, uint32_t y) {
  // Step 4 gives offsets 0 and 2 and step 3 gives 0, 1 and 2. Steps 0, 1 and 5 or more give div 1,
  // so their offset stays 0.
  auto divOf = [](uint32_t step) -> uint32_t { return step == 2 || step == 4 ? 2 : step == 3 ? 3 : 1; };
  stepX = x;
  stepY = y;
  // Resetting the counter makes new steps start from the origin (0, 0).
  counter = 0;
  divX = divOf(x);
  divY = divOf(y);
}

uint32_t StartControl::GetStartX() const {
  // With counter 1 this gives pattern entry 1, so the origin is (2, 2). The cycle repeats every
  // four detections.
  if (stepX == 4 && stepY == 4) return xPattern[counter % 4];
  // Example with stepX 3: counters 0, 1, 2, 3 give 3 / 3 * 0..2, that is 0, 1, 2, 0.
  return (stepX / divX) * (counter % divX);
}

uint32_t StartControl::GetStartY() const {
  if (stepX == 4 && stepY == 4) return yPattern[counter % 4];
  return (counter % divY) * (stepY / divY);
}

// The shift uses the unscaled size. Example with k 3, x 0.1 and width 0.2: x becomes 0.1 - 0.2 =
// -0.1 and width becomes 0.6. Then x is raised to 0, and the width stays 0.6 because 0 + 0.6 does
// not pass 1.
void ExpandRegion(FaceCandidate& c, float k) {
  c.x -= (k - 1.0f) * c.width / 2.0f;
  c.y -= (k - 1.0f) * c.height / 2.0f;
  c.width *= k;
  c.height *= k;
  if (c.x < 0) c.x = 0;
  if (c.x + c.width > 1) c.width = 1 - c.x;
  if (c.y < 0) c.y = 0;
  if (c.y + c.height > 1) c.height = 1 - c.y;
}

// ---------------------------------------------------------------------------------
// FaceDetector settings

FaceDetector::FaceDetector(FacePartsLocator* locator, FaceAttributeClassifier* classifier)
    : config(), layers(), partsLocator(locator), attributeClassifier(classifier) {
  // scoreOffset is a plain array outside the initialiser list, so it is zeroed here. Initialize
  // later gives it the base values.
  std::memset(scoreOffset, 0, sizeof(scoreOffset));
  // Steps 0 and 0 give div 1 on both axes, so every start offset is 0 until a configuration sets
  // the steps.
  startControl.SetStep(0, 0);
}

FaceDetector::~FaceDetector() {}

bool FaceDetector::Initialize() {
  // Every mode gets its base offset, and the stored offset word is zeroed. As a result, the delta
  // that SetConfig computes from the default configuration equals that configuration's own offset.
  for (int mode = 0; mode < 16; ++mode) scoreOffset[mode] = BaseOffset(mode);
  config.scoreOffset = 0.0f;
  // This mode is never a loaded one, so the first SelectDictionary always sees a change and loads
  // a tree.
  dictionaryMode = KFACE_D_MODE_MAX;
  SetConfig(KFace_DefaultEngineConfig());
  // The flag is set and true is returned whatever SetConfig returned.
  initialised = 1;
  return true;
}

bool FaceDetector::GetConfig(KFace_engineConfig& out) const {
  out = config;
  return true;
}

void FaceDetector::AddScoreOffset(int32_t mode, float delta) {
  // This only changes the stored offset. The scanner's threshold moves only when UpdateThreshold
  // runs for the active mode.
  if (mode >= 0 && mode < 16 && delta != 0.0f) scoreOffset[mode] += delta;
}

void FaceDetector::AddScoreOffsetAll(float delta) {
  if (delta == 0.0f) return;
  for (int mode = 0; mode < 16; ++mode) scoreOffset[mode] += delta;
}

void FaceDetector::UpdateThreshold(uint32_t mode) {
  if (mode >= 16 || scanner.tree == nullptr) return;
  int32_t threshold;
  if (ThresholdOf(*scanner.tree, scoreOffset[mode], &threshold)) {
    scanner.threshold = threshold;
  } else {
    // Only AddScoreOffset can get here (SetConfig refuses such offsets): saturate.
    const double v = 0.5 + static_cast<double>(scanner.tree->scoreScale) * scoreOffset[mode];
    // v == v is false only for NaN, which falls back to the tree's default threshold. Otherwise
    // the sign of v picks the saturated bound.
    scanner.threshold = !(v == v) ? scanner.tree->defaultThreshold : v > 0 ? INT32_MAX : INT32_MIN;
  }
}

bool FaceDetector::ThresholdsFit(float delta) const {
  // Every mode that has a dictionary is checked, not just the active one. This way a later switch
  // to any mode cannot meet a threshold out of range because of this delta.
  for (uint32_t mode = 0; mode < 16; ++mode) {
    const ClassifierTree* tree = DetectionDictionary(mode);
    int32_t threshold;
    if (tree != nullptr && !ThresholdOf(*tree, scoreOffset[mode] + delta, &threshold)) return false;
  }
  return true;
}

bool FaceDetector::SelectDictionary(KFace_DetectDictionaryMode mode) {
  const uint32_t wanted = mode < KFACE_D_MODE_MAX ? mode : KFACE_D_MODE_DEFAULT;
  bool loaded = true;
  // When the mode is unchanged, the tree is kept, but the threshold is still recomputed below
  // because the offsets may have moved. A failed load leaves the previous tree and mode in place.
  if (wanted != dictionaryMode) {
    const ClassifierTree* tree = DetectionDictionary(wanted);
    if (tree == nullptr) {
      loaded = false;
    } else {
      scanner.SetModel(tree);
      dictionaryMode = wanted;
    }
  }
  UpdateThreshold(dictionaryMode);
  return loaded;
}

bool FaceDetector::SetConfig(const KFace_engineConfig& in) {
  // Only the low byte of rotateStart is kept. A nonzero byte makes DetectSpatial advance the start
  // counter after each call.
  advanceStart = static_cast<uint8_t>(in.rotateStart & 0xFF);
  // This runs before any check, so even a refused configuration resets the start cycle.
  startControl.SetStep(in.stepX, in.stepY);

  // The offsets follow the stored word 1. A word that is not finite, or whose
  // threshold would leave 32 bits for some dictionary, is refused here; a refusal at
  // the dictionary or range checks below puts the old offsets back.
  if (!std::isfinite(in.scoreOffset)) return false;
  // The stored word is absolute, so each mode offset is base plus the current word. Example:
  // stored 0.2 and new 0.5 add 0.3 to every mode.
  const float delta = in.scoreOffset - config.scoreOffset;
  if (!std::isfinite(delta) || !ThresholdsFit(delta)) return false;
  float saved[16];
  std::memcpy(saved, scoreOffset, sizeof(saved));
  AddScoreOffsetAll(delta);
  auto refuse = [&]() {
    std::memcpy(scoreOffset, saved, sizeof(saved));
    UpdateThreshold(dictionaryMode);
    return false;
  };
  if (!SelectDictionary(in.dictionaryMode)) return refuse();
  // Written so that NaN fails.
  if (!(in.localScaleFactor >= 0.0f && in.localScaleFactor <= 1.0f) || !(in.regionExpansion >= 1.0f)) return refuse();
  localScale = in.localScaleFactor;
  localExpansion = in.regionExpansion;

  // The configuration is stored only after the dictionary and range checks. The refusals that
  // follow keep the new configuration and offsets.
  config = in;
  // Any merge mode other than 0 or 1 becomes 2.
  scanner.mergeMode = in.mergeMode == 0 || in.mergeMode == 1 ? static_cast<int32_t>(in.mergeMode) : 2;
  if (in.stepX == 0 || in.stepY == 0 || in.maxProcessArea == 0) return false;
  scanner.stepX = in.stepX > INT32_MAX ? INT32_MAX : static_cast<int32_t>(in.stepX);
  scanner.stepY = in.stepY > INT32_MAX ? INT32_MAX : static_cast<int32_t>(in.stepY);

  // 64-bit sizes: W + margin and margin + 3W / 4 wrap in 32 bits for large margins.
  const uint64_t w = static_cast<uint64_t>(std::sqrt(in.maxProcessArea * 4.0 / 3.0) + 0.5);
  const uint64_t width = w + in.border, height = static_cast<uint64_t>(in.border) + ((3 * w) >> 2);
  if (width > UINT32_MAX || height > UINT32_MAX) return false;
  if (!scanner.Reserve(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 20)) return false;
  // An accepted configuration drops the layers, so SetLayers has to follow SetConfig.
  layerCount = 0;
  return true;
}

bool FaceDetector::SetLayers(const KFace_engineConfigLayer* in, uint32_t count) {
  // A count of 0 keeps the present layers, even when the pointer is null.
  if (count == 0) return true;
  if (in == nullptr) return false;
  const uint32_t n = count < 3 ? count : 3;
  float previous = 1.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const KFace_engineConfigLayer& l = in[i];
    // Start scales must lie in [0, 1] and must not rise. For example, 1.0, 0.5, 0.5 passes, while
    // 0.5, 0.7 is refused.
    if (!(l.startScale >= 0.0f && l.startScale <= previous)) return false;  // NaN fails
    if (l.stepX == 0 || l.stepY == 0) return false;
    switch (l.dictionaryMode) {
      case 2: case 4: case 6: case 7: case 10: case 11: break;
      default: return false;
    }
    previous = l.startScale;
  }
  // Nothing is copied until every layer has passed, so a refusal leaves the earlier layers in
  // place.
  std::memcpy(layers, in, sizeof(KFace_engineConfigLayer) * n);
  layerCount = n;
  return true;
}

bool FaceDetector::GetLayers(KFace_engineConfigLayer** out, uint32_t* count) const {
  *count = layerCount;
  *out = nullptr;
  if (layerCount == 0) return true;
  KFace_engineConfigLayer* copy = platform::NewArray<KFace_engineConfigLayer>(layerCount);
  if (copy == nullptr) {
    *count = 0;
    return false;
  }
  std::memcpy(copy, layers, sizeof(KFace_engineConfigLayer) * layerCount);
  *out = copy;
  return true;
}

// This forwards to the scanner, which callers use to decide whether to apply the leaf thresholds.
bool FaceDetector::StageHasRejection() const { return scanner.StageHasRejection(); }
