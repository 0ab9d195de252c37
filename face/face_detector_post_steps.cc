// The post-steps that run other components of the engine on the detected faces: the
// parts locator, the attribute classifier and the blur scorer. Each returns whether
// its component ran and succeeded; a step that does not run leaves the defaults of
// the face record (parts status 0, attributes -1, blur -1).
//
// These components are not part of this module yet; until they are, every step
// reports false and leaves the records untouched.
#include "face/face_detector.h"

bool FaceDetector::LocatePartsStep(GrayImageBuffer& image, KFace_faceAreaArray& faces) {
  (void)image;
  (void)faces;
  return false;
}

bool FaceDetector::ClassifyAttributesStep(GrayImageBuffer& image, KFace_faceAreaArray& faces) {
  (void)image;
  (void)faces;
  return false;
}

bool FaceDetector::BlurStep(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride,
                            KFace_areaInfo& face) {
  (void)pixels;
  (void)width;
  (void)height;
  (void)stride;
  (void)face;
  return false;
}
