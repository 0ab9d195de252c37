// The post-steps that run other components of the engine on the detected faces: the
// parts locator, the attribute classifier and the blur scorer. Each returns whether
// its component ran and succeeded; a step that does not run, or fails, leaves the
// defaults of the face record (parts status 0, attributes -1, blur -1).
#include "face/face_attribute_classifier.h"
#include "face/face_blur_scorer.h"
#include "face/face_detector.h"
#include "face/face_parts_locator.h"

bool FaceDetector::LocatePartsStep(GrayImageBuffer& image, KFace_faceAreaArray& faces) {
  return partsLocator != nullptr && partsLocator->LocateParts(image, faces);
}

bool FaceDetector::ClassifyAttributesStep(GrayImageBuffer& image, KFace_faceAreaArray& faces) {
  return attributeClassifier != nullptr && attributeClassifier->ClassifyAttributes(image, faces, partsLocator);
}

bool FaceDetector::BlurStep(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride,
                            KFace_areaInfo& face) {
  return FaceBlurScorer::Score(pixels, width, height, KFACE_COLOR_GRAY, stride, face, 120);
}
