// The detection model: a tree of boosted stages that judges one scan window.
//
// KFaceWindowModel is the interface the scanner talks to. KFaceDetectionModel implements
// it over a checked detection dictionary: the root stage (entry 0) looks for any face,
// its children specialise in poses, and each leaf names one pose. The search evaluates
// the children of an entry, keeps those that are alive and within their margin of the
// best sibling, and always continues with the pending entry of the lowest score; the
// first leaf it takes ends the search.
#pragma once

#include <cstdint>

#include "compactface/dictionary.h"

namespace compactface {

class KFaceWindowModel {
 public:
  virtual ~KFaceWindowModel() = default;
  virtual float toScore(int32_t raw) const = 0;
  virtual int32_t toRaw(float score) const = 0;
  virtual int windowWidth() const = 0;
  virtual int windowHeight() const = 0;
  virtual int outputCount() const = 0;
  virtual bool isMultiChannel() const = 0;
  virtual bool hasRejectThresholds() const = 0;
  virtual int32_t leafThreshold(int poseId) const = 0;
  virtual int32_t defaultThreshold() const = 0;
  // Stores the raw score and the pose id, or kRejected and -1.
  virtual void evaluate(const uint8_t* window, int32_t* score, int32_t* poseId) const = 0;

  // The four-bytes-a-pixel image that multi-channel classifiers read (dstStride = 4 W):
  // byte 0 the pixel, bytes 1 to 3 the 2x2 means of the byte before at offsets 1, 2
  // and 4; bytes whose neighbourhood leaves the image are not written.
  void buildFourChannelImage(const uint8_t* src, int W, int H, int srcStride, uint8_t* dst,
                             int dstStride) const;
};

class KFaceDetectionModel : public KFaceWindowModel {
 public:
  explicit KFaceDetectionModel(const DetectionDictionary* dictionary) : d_(dictionary) {}

  float toScore(int32_t raw) const override;
  int32_t toRaw(float score) const override;
  int windowWidth() const override { return d_->windowWidth; }
  int windowHeight() const override { return d_->windowHeight; }
  int outputCount() const override { return 1; }
  bool isMultiChannel() const override { return d_->multiChannel; }
  bool hasRejectThresholds() const override { return d_->nodes[0].HasRejectThresholds(); }
  int32_t leafThreshold(int poseId) const override;
  int32_t defaultThreshold() const override { return d_->defaultThreshold; }
  void evaluate(const uint8_t* window, int32_t* score, int32_t* poseId) const override;

  // The node index of the first leaf entry with this pose id, or -1.
  int findLeafNode(int poseId) const;
  // True when child c is alive and no live sibling beats it by `margin` or more.
  bool childPasses(int c, int32_t margin, const int32_t* scores) const;

 private:
  const DetectionDictionary* d_;
};

// Converts a float to int32 after checking it: NaN gives 0, values beyond the range
// saturate. Truncates toward zero.
int32_t SaturatingFloatToInt(double v);

}  // namespace compactface
