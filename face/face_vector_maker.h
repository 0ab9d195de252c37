// Recognition vectors of detected faces: the 255 feature bytes of the face-image
// classifier with the pose they were made at, their similarity (200 - half the
// Euclidean distance of the signed bytes), weighted averages and face thumbnails.
//
// A vector's data buffer belongs to the caller and holds dimension 32-bit words; the
// maker reads and writes 255 bytes of it, so a vector of fewer than 64 words is
// refused. Only recognition mode 2 exists. No lock of its own: the handle's lock
// serialises it.
#pragma once

#include <cstdint>

#include "face/face_image_classifier.h"
#include "face/gray_image.h"
#include "face/kface_records.h"

class FacePartsLocator;

class FaceVectorMaker {
 public:
  explicit FaceVectorMaker(FacePartsLocator* locator);
  virtual ~FaceVectorMaker();
  FaceVectorMaker(const FaceVectorMaker&) = delete;
  FaceVectorMaker& operator=(const FaceVectorMaker&) = delete;

  void init();
  int getConfig(KFace_engineConfig& config) const;
  bool setConfig(const KFace_engineConfig& config);
  bool makeVector(const GrayImageBuffer& image, KFace_areaInfo& face, KFace_faceVectorData* out);
  bool makeVector(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode, int stride,
                  KFace_areaInfo& face, KFace_faceVectorData* out);
  // Vector i for face i (the counts are equal, checked by the caller). With thumbnails,
  // thumbnails[i] (skipped when null) receives a thumbSize x thumbSize crop of the face
  // box enlarged thumbSize / 80 times about its centre and turned by the face's roll.
  bool makeVectors(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode, int stride,
                   const GrayImageBuffer& image, const KFace_faceAreaArray* faces, KFace_faceVectorArray* out,
                   uint8_t** thumbnails, uint32_t thumbSize, int thumbStride);
  bool makeVectors(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode, int stride,
                   const KFace_faceAreaArray* faces, KFace_faceVectorArray* out, uint8_t** thumbnails,
                   uint32_t thumbSize, int thumbStride);
  bool compare(const KFace_faceVectorData& a, const KFace_faceVectorData& b, float& similarity);
  bool compareWithArray(const KFace_faceVectorData& a, const KFace_faceVectorArray& array, float& best);
  bool average(const KFace_faceVectorData& a, const KFace_faceVectorData& b, KFace_faceVectorData& out);
  void checkIdentCondition(int width, int height, const KFace_areaInfo& face, int& ok);

  bool enabled() const { return enabled_; }
  int32_t vectorMode() const { return vectorMode_; }
  FaceImageClassifier& classifier() { return classifier_; }
  // 32-bit words of a vector: ceil(featureSize / 4).
  uint32_t dimension() const;

 private:
  // Steps 2 to 4 of a vector: features of one face into out (dimension set by the caller).
  bool makeFeatures(const GrayImageBuffer& image, KFace_areaInfo& face, KFace_faceVectorData* out);

  FaceImageClassifier classifier_;
  bool enabled_ = false;
  int32_t vectorMode_ = 65535;
  FacePartsLocator* locator_;
};
