/*
 * Builds one attribute stage per requested attribute and runs them on faces whose parts are
 * located. SetMode matches the extra detection word against the row table and creates and
 * initialises a stage for each row whose full mask is present, in table order; it must run before
 * classification, and Reset frees the stages. ClassifyAttributes converts colour input to gray,
 * locates parts when any face lacks them, then ClassifyFace runs every stage and either stores the
 * clamped score in a value slot or adds it to the age votes that choose the age range.
 */
#include "face/face_attribute_classifier.h"

#include <cstring>
#include <new>

#include "face/face_blur_scorer.h"
#include "face/face_normaliser.h"
#include "face/face_parts_locator.h"
#include "face/face_record_converter.h"
#include "face/model_catalogue.h"
#include "platform/alloc.h"

namespace {

// Where a stage's score goes: a value slot of the face record, or an age vote.
struct AttributeRow {
  // Every mask in the table includes the bits 0x11; a row is taken only when all its bits are
  // present, and its model is looked up without those two bits.
  uint32_t mask;
  int8_t valueSlot;  // -1 for an age classifier
  int8_t ageClass;   // -1 for a value attribute
};

// In stage order.
const AttributeRow kRows[] = {
    {0x31, 0, -1},      {0x51, 1, -1},      {0x91, 2, -1},      {0x111, 3, -1},     {0x211, 4, -1},
    {0x411, 5, -1},     {0x811, 6, -1},     {0x20011, -1, 0},   {0x40011, -1, 1},   {0x80011, -1, 2},
    {0x100011, -1, 3},  {0x200011, -1, 4},  {0x400011, -1, 5},  {0x1011, 7, -1},    {0x4011, 8, -1},
    {0x8011, 9, -1},    {0x10011, 10, -1},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Linear search; null for a mask not in the table, which ClassifyFace skips.
const AttributeRow* RowOf(uint32_t mask) {
  for (const AttributeRow& row : kRows)
    if (row.mask == mask) return &row;
  return nullptr;
}

constexpr uint32_t kClassify = KFACE_EXTRA_PARTS;
// SetMode counts this only when both bits are present, not just one.
constexpr uint32_t kPoseFromParts = KFACE_EXTRA_POSE_FROM_PARTS | KFACE_EXTRA_PARTS;
constexpr uint32_t kBlur = KFACE_EXTRA_BLUR;

}  // namespace

// ---------------------------------------------------------------------------------

AttributeStage::~AttributeStage() { delete[] window_; }

// Sizes one shared window by the largest width and the largest height over all views, which may
// come from different views: 24 x 24 and 32 x 16 give 32 x 24 = 768 bytes. The buffer is
// reallocated only when it must grow.
bool AttributeStage::Init(const MultiViewModel* model) {
  model_ = model;
  if (model == nullptr || model->viewCount < 0 || (model->viewCount > 0 && model->views == nullptr)) return false;
  int32_t w = 0, h = 0;
  for (int32_t i = 0; i < model->viewCount; ++i) {
    if (model->views[i].windowWidth > w) w = model->views[i].windowWidth;
    if (model->views[i].windowHeight > h) h = model->views[i].windowHeight;
  }
  // The 4000 cap keeps the product within 16,000,000, so it fits the 32-bit capacity.
  if (w > 4000 || h > 4000) return false;
  const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (need > windowCapacity_ || window_ == nullptr) {
    delete[] window_;
    // An empty model still gets one byte so window_ is non-null, which Run checks; its recorded
    // capacity stays 0.
    window_ = platform::NewArray<uint8_t>(static_cast<size_t>(need ? need : 1));
    windowCapacity_ = window_ != nullptr ? static_cast<uint32_t>(need) : 0;
    if (window_ == nullptr) return false;
  }
  return scanner_.Reserve(static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w));
}

void AttributeStage::Run(const uint8_t* pixels, int width, int height, int stride, const FaceCandidate& face,
                         const FacePartPoint& rightEye, const FacePartPoint& leftEye, const FacePartPoint& nose,
                         const FacePartPoint& mouth, AttributeResultList* out) {
  if (model_ == nullptr || window_ == nullptr || out == nullptr) return;
  const FacePartPoint* points[4] = {&rightEye, &leftEye, &nose, &mouth};
  float xs[4], ys[4];
  for (int i = 0; i < 4; ++i) {
    // Part points are fractions of the face box and the box is in fractions of the image: face.x
    // 0.25, face.width 0.5, point x 0.3 and an image 640 wide give (0.25 + 0.15) * 640 = 256
    // pixels.
    xs[i] = (face.x + points[i]->x * face.width) * static_cast<float>(width);
    ys[i] = (face.y + points[i]->y * face.height) * static_cast<float>(height);
  }
  const AttributeViewModel* previous = nullptr;
  bool warped = false;
  float pitch = 0, yaw = 0;  // the view is chosen by these two; the roll is not needed
  for (int32_t v = 0; v < model_->viewCount; ++v) {
    const AttributeViewModel& view = model_->views[v];
    const int w = view.windowWidth, h = view.windowHeight;
    if (w < 1 || h < 1) continue;
    // Consecutive views of one window size and warp share the normalised window.
    const bool reuse = previous != nullptr && previous->windowWidth == w && previous->windowHeight == h &&
                       previous->warpMethod == view.warpMethod;
    if (!reuse) {
      pitch = face.poseAngles[1];
      yaw = face.poseAngles[2];
      switch (view.warpMethod) {
        case 0:
          warped = NormalizeFaceByEyes(window_, w, h, w, pixels, width, height, stride, xs[0], ys[0], xs[1], ys[1]);
          break;
        case 1:
          warped = NormalizeFaceByEyesAndMouth(window_, w, h, w, pixels, width, height, stride, xs[0], ys[0], xs[1],
                                               ys[1], xs[3], ys[3], 68.0f);
          break;
        case 2: {
          float pose[3] = {0, 0, 0}, ones[3], outX[4], outY[4];
          warped = NormalizeFaceByPoints(window_, w, h, w, pose, ones, outX, outY, pixels, width, height, stride, 4, xs,
                                         ys, false, true);
          // The four-point routine's pose reads as roll -pose[0], pitch pose[1], yaw -pose[2].
          pitch = pose[1];
          yaw = -pose[2];
          break;
        }
        default: warped = false; break;
      }
      // Set even when the warp failed, so consecutive matching views reuse the failure and are
      // skipped as well.
      previous = &view;
    }
    // A window that could not be normalised holds nothing to classify.
    if (!warped) continue;
    // Bounds are half-open; the pose is the face's own angles or, for warp method 2, the
    // four-point estimate.
    if (!(yaw >= view.yawMin && yaw < view.yawMax && pitch >= view.pitchMin && pitch < view.pitchMax)) continue;
    const ClassifierTree& tree = view.tree;
    // The tree reads a window of its own stage size with rows of that width.
    if (tree.nodeCount < 1 || tree.stages == nullptr || tree.stages[0].windowWidth != w ||
        tree.stages[0].windowHeight != h)
      continue;
    scanner_.SetModel(&tree);
    int32_t score, poseId;
    scanner_.EvaluateWindow(window_, &score, &poseId);
    const float scale = tree.scoreScale != 0 ? static_cast<float>(tree.scoreScale) : 1.0f;
    const float calibrated = view.calibration.map(static_cast<float>(score) / scale);
    // Windows that failed were skipped above, so warpResult here is always 1.
    out->PushBack(AttributeResult{view.attributeKind, static_cast<double>(calibrated), warped ? 1 : 0});
  }
  // The scanner keeps no tree pointer between runs.
  scanner_.SetModel(nullptr);
}

// ---------------------------------------------------------------------------------

FaceAttributeClassifier::~FaceAttributeClassifier() { Reset(); }

// Called by the destructor, at the start of SetMode and on every SetMode failure; leaves no stages
// and mode 0.
void FaceAttributeClassifier::Reset() {
  if (stages_ != nullptr)
    for (uint32_t i = 0; i < count_; ++i) delete stages_[i].stage;
  delete[] stages_;
  stages_ = nullptr;
  count_ = 0;
  mode_ = 0;
}

bool FaceAttributeClassifier::GetMode(KFace_ExtraDetectionMode* out) const {
  if (out != nullptr) *out = mode_;
  return true;
}

// mode is in and out: on success it becomes the word of bits acted on, on failure 0, and with no
// accepted row it is left as given. The bits of rows 0x31 and 0x51 give two stages in that order;
// 0x20 alone matches no row because 0x11 is missing.
bool FaceAttributeClassifier::SetMode(KFace_ExtraDetectionMode& mode) {
  Reset();
  if (mode == 0) return true;
  uint32_t word = 0;
  if (mode & kClassify) word |= kClassify;
  if ((mode & kPoseFromParts) == kPoseFromParts) word |= kPoseFromParts;
  uint32_t accepted = 0;
  for (const AttributeRow& row : kRows)
    if ((mode & row.mask) == row.mask) {
      word |= row.mask;
      ++accepted;
    }
  if (mode & kBlur) word |= kBlur;
  // With no attribute rows no stages exist; the word is still kept, and the call succeeds only if
  // the blur or KFACE_EXTRA_PARTS bit is set.
  if (accepted == 0) {
    mode_ = word;
    return (mode & kBlur) != 0 || (mode & kClassify) != 0;
  }
  auto fail = [&]() {
    Reset();
    mode = 0;
    return false;
  };
  stages_ = platform::NewArray<StageEntry>(accepted);
  if (stages_ == nullptr) return fail();
  count_ = accepted;  // zero-filled entries: Reset deletes only what exists
  for (uint32_t i = 0; i < accepted; ++i) {
    stages_[i].stage = platform::New<AttributeStage>();
    if (stages_[i].stage == nullptr) return fail();
  }
  uint32_t next = 0;
  for (int r = 0; r < kRowCount; ++r) {
    // Same test as the count above, so next reaches exactly accepted and stages_ follows table
    // order.
    if ((word & kRows[r].mask) != kRows[r].mask || (mode & kRows[r].mask) != kRows[r].mask) continue;
    const MultiViewModel* model = AttributeModelForFlag(kRows[r].mask & ~0x11u);
    if (!stages_[next].stage->Init(model)) return fail();
    stages_[next].mask = kRows[r].mask;
    ++next;
  }
  mode_ = word;
  mode = word;
  return true;
}

bool FaceAttributeClassifier::ScoreBlur(const uint8_t* pixels, uint32_t width, uint32_t height,
                                        KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray& faces,
                                        FacePartsLocator* /*locator*/) {
  // Succeeds without work when blur is off or there are no faces; stops at the first face that
  // fails, each resized to 120 x 120 for measuring.
  if ((mode_ & kBlur) == 0 || faces.count == 0) return true;
  if (faces.areas == nullptr) return false;
  for (uint32_t i = 0; i < faces.count; ++i)
    if (!FaceBlurScorer::Score(pixels, width, height, mode, stride, faces.areas[i], 120)) return false;
  return true;
}

bool FaceAttributeClassifier::ClassifyAttributes(const GrayImageBuffer& image, KFace_faceAreaArray& faces,
                                                 FacePartsLocator* locator) {
  // Blur alone has no stage to run.
  if (mode_ == 0 || mode_ == kBlur || faces.count == 0) return true;
  if (faces.areas == nullptr) return false;
  bool result = true;
  bool unlocated = false;
  for (uint32_t i = 0; i < faces.count; ++i) unlocated = unlocated || faces.areas[i].parts.status == 0;
  // If any face lacks parts the locator runs over all faces; a missing or failing locator makes
  // the result false, yet each face is still tried, and ClassifyFace refuses faces without all
  // parts.
  if (unlocated) result = locator != nullptr && locator->LocateParts(image, faces);
  for (uint32_t i = 0; i < faces.count; ++i)
    if (!ClassifyFace(image, faces.areas[i])) result = false;
  return result;
}

bool FaceAttributeClassifier::ClassifyAttributes(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                 KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray& faces,
                                                 FacePartsLocator* locator) {
  // The gray buffer takes int32 sides, and 16,000,000 pixels is the area cap.
  if (pixels == nullptr || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      static_cast<uint64_t>(width) * height > 16000000u)
    return false;
  GrayImageBuffer gray(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (!gray.Valid() || !ImageConverter::ColourToGray(pixels, gray.Data(), width, height, mode, stride)) return false;
  return ClassifyAttributes(gray, faces, locator);
}

bool FaceAttributeClassifier::ClassifyFace(const GrayImageBuffer& image, KFace_areaInfo& face) {
  if (face.parts.status != KFACE_PARTS_ALL) return false;
  if (image.Data() == nullptr) return false;
  FaceCandidate candidate{};
  FaceRecordConverter::AreaToCandidate(face, candidate);
  FacePartPoint points[4];
  FaceRecordConverter::PartsToPoints(face.parts, points[0], points[1], points[2], points[3]);
  // The range stays 0 ... 255 unless some vote ends positive, as when no age stage is set.
  face.ageMax = 0xFF;
  face.ageMin = 0;
  double votes[7] = {0, 0, 0, 0, 0, 0, 0};
  AttributeResultList results;
  for (uint32_t i = 0; i < count_; ++i) {
    results.Clear();
    stages_[i].stage->Run(image.Data(), static_cast<int>(image.Width()), static_cast<int>(image.Height()),
                          static_cast<int>(image.Stride()), candidate, points[0], points[1], points[2], points[3],
                          &results);
    if (results.Empty()) continue;  // the slot keeps what it held
    // Only a stage's first result is used; NaN and negatives clamp to 0.
    double v = AttributeResultList::At(results.Begin()).score;
    v = !(v > 0.0) ? 0.0 : v > 100.0 ? 100.0 : v;
    const AttributeRow* row = RowOf(stages_[i].mask);
    if (row == nullptr) continue;
    if (row->valueSlot >= 0) {
      face.attributes[row->valueSlot] = v;
    } else {
      const double s = v - 50.0;
      // Age row c with score v adds 2(v - 50) to classes 0 ... c and subtracts v - 50 from class
      // 6, whose total is then added to classes 0 ... 5. A single row c = 2 at v = 80 leaves
      // classes 0 ... 2 at 30 and the rest at -30: the tie gives 0 ... 9, then 10 ... 19, then
      // widens to 10 ... 29.
      for (int c = 0; c <= row->ageClass; ++c) votes[c] += 2 * s;
      votes[6] -= s;
    }
  }
  for (int c = 0; c < 6; ++c) votes[c] += votes[6];
  double m = 0.0;
  for (double v : votes)
    if (v > m) m = v;
  if (m > 0.0) {
    // Equal maxima widen the range upwards; ageMin 0 reads as "not yet set", so a
    // tie that includes class 0 keeps only the later class's lower bound.
    for (int j = 0; j < 6; ++j) {
      if (votes[j] != m) continue;
      if (face.ageMin == 0) {
        face.ageMin = static_cast<uint8_t>(10 * j);
        face.ageMax = static_cast<uint8_t>(10 * j + 9);
      } else {
        face.ageMax = static_cast<uint8_t>(10 * j + 9);
      }
    }
    // Class 6 at the maximum overrides the range with 60 and up.
    if (votes[6] == m) {
      face.ageMin = 60;
      face.ageMax = 0xFF;
    }
  }
  results.Clear();
  return true;
}
