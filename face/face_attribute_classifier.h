// Attribute classification of faces whose four part points are known. The extra
// detection word chooses the attributes; each gets one AttributeStage that normalises
// the face into its model's window (by eyes, eyes and mouth, or four points), evaluates
// the view that matches the pose with the window scanner and calibrates the score.
//
// Eleven attributes give 0 ... 100 in the face's value slots; six cumulative age
// classifiers vote for an age range; the blur pass scores every face's sharpness.
#pragma once

#include <cstdint>

#include "face/classifier_model.h"
#include "face/face_types.h"
#include "face/gray_image.h"
#include "face/kface_records.h"
#include "face/pooled_list.h"
#include "face/window_scanner.h"

class FacePartsLocator;

struct AttributeResult {
  int32_t attributeKind;
  double score;
  int32_t warpResult;
};
typedef PooledList<AttributeResult> AttributeResultList;

class AttributeStageBase {
 public:
  virtual ~AttributeStageBase() {}
  virtual void Run(const uint8_t* pixels, int width, int height, int stride, const FaceCandidate& face,
                   const FacePartPoint& rightEye, const FacePartPoint& leftEye, const FacePartPoint& nose,
                   const FacePartPoint& mouth, AttributeResultList* out) = 0;
};

class AttributeStage : public AttributeStageBase {
 public:
  AttributeStage() = default;
  ~AttributeStage() override;
  AttributeStage(const AttributeStage&) = delete;
  AttributeStage& operator=(const AttributeStage&) = delete;

  bool Init(const MultiViewModel* model);
  void Run(const uint8_t* pixels, int width, int height, int stride, const FaceCandidate& face,
           const FacePartPoint& rightEye, const FacePartPoint& leftEye, const FacePartPoint& nose,
           const FacePartPoint& mouth, AttributeResultList* out) override;

 private:
  const MultiViewModel* model_ = nullptr;
  WindowScanner scanner_;
  uint8_t* window_ = nullptr;
  uint32_t windowCapacity_ = 0;
};

class FaceAttributeClassifier {
 public:
  struct StageEntry {
    AttributeStage* stage;
    uint32_t mask;
  };

  FaceAttributeClassifier() = default;
  virtual ~FaceAttributeClassifier();
  FaceAttributeClassifier(const FaceAttributeClassifier&) = delete;
  FaceAttributeClassifier& operator=(const FaceAttributeClassifier&) = delete;

  bool SetMode(KFace_ExtraDetectionMode& mode);
  bool GetMode(KFace_ExtraDetectionMode* out) const;
  void Reset();
  bool ScoreBlur(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode, int32_t stride,
                 KFace_faceAreaArray& faces, FacePartsLocator* locator);
  bool ClassifyAttributes(const GrayImageBuffer& image, KFace_faceAreaArray& faces, FacePartsLocator* locator);
  bool ClassifyAttributes(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                          int32_t stride, KFace_faceAreaArray& faces, FacePartsLocator* locator);
  bool ClassifyFace(const GrayImageBuffer& image, KFace_areaInfo& face);

  uint32_t StageCount() const { return count_; }
  const StageEntry* Stages() const { return stages_; }

 private:
  StageEntry* stages_ = nullptr;
  uint32_t count_ = 0;
  uint32_t mode_ = 0;
};
