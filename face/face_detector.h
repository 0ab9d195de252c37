// The engine's face detector: the stored configuration and its checks, the choice of
// dictionary by mode with a score offset per mode, up to three scale layers, the
// start offsets of the window grid, and the four detection roads built on the
// embedded window scanner:
//
//   DetectFull      every face of the shrunk image, over the whole pyramid;
//   DetectLocal     given faces confirmed in the detection image;
//   DetectReferred  given faces confirmed in a caller's gray frame;
//   DetectSpatial   the pyramid with each level restricted to one area.
//
// Every road ends the same way: candidates become face records, the post-steps of
// configuration word 9 run (parts, pose from parts, attributes, blur), and the
// records are sorted by area, larger first. Every candidate list is emptied before a
// road returns, whatever failed on the way.
#pragma once

#include <cstdint>

#include "face/face_types.h"
#include "face/gray_image.h"
#include "face/kface_records.h"
#include "face/window_scanner.h"

class FacePartsLocator;
class FaceAttributeClassifier;

// Start offsets of the column grid. With steps 4 and 4 the origin cycles (0, 0),
// (2, 2), (2, 0), (0, 2); otherwise each axis cycles through step / div offsets,
// div being 2 for a step of 2 or 4, 3 for 3 and 1 for anything else.
struct StartControl {
  uint32_t stepX = 0;
  uint32_t stepY = 0;
  uint32_t counter = 0;  // detections since the steps were set
  uint32_t divX = 1;
  uint32_t divY = 1;
  uint32_t xPattern[4] = {0, 2, 2, 0};
  uint32_t yPattern[4] = {0, 2, 0, 2};

  void SetStep(uint32_t x, uint32_t y);
  uint32_t GetStartX() const;
  uint32_t GetStartY() const;
};

// Scales c by k about its centre, then clips it to the unit square from the top left:
// x and y rise to 0, width and height shrink to end at 1.
void ExpandRegion(FaceCandidate& c, float k);

class FaceDetector {
 public:
  FaceDetector(FacePartsLocator* partsLocator, FaceAttributeClassifier* attributeClassifier);
  virtual ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // ---- settings
  bool Initialize();
  bool Teardown() { return true; }
  bool SetConfig(const KFace_engineConfig& config);
  bool GetConfig(KFace_engineConfig& out) const;
  bool SetLayers(const KFace_engineConfigLayer* layers, uint32_t count);
  // *out is an array new of *count layers (null when there are none); the caller
  // frees it with delete[].
  bool GetLayers(KFace_engineConfigLayer** out, uint32_t* count) const;
  bool SelectDictionary(KFace_DetectDictionaryMode mode);
  void AddScoreOffset(int32_t mode, float delta);
  void AddScoreOffsetAll(float delta);
  void UpdateThreshold(uint32_t mode);

  // ---- the full-image road
  bool DetectFull(GrayImageBuffer* shrunk, GrayImageBuffer* gray, KFace_faceAreaArray* out);
  void Scan(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale, float factor,
            float minScale, FaceCandidateList& list);
  void ScanPyramid(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                   float factor, float minScale, FaceCandidateList& list);
  void ScanPyramidBordered(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                           float factor, float minScale, uint32_t border, FaceCandidateList& list);
  void ScanLayers(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float factor,
                  FaceCandidateList& list);
  void ScanLimited(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                   float factor, float minScale, FaceCandidateList& list);
  void ScanLimitedBordered(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                           float factor, float minScale, uint32_t border, FaceCandidateList& list);
  void RefineBordered(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const FaceCandidate& c,
                      FaceCandidateList& out);
  void ScanColumns(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, FaceCandidateList& list);
  void ScanColumnsFrom(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t startX,
                       int32_t startY, FaceCandidateList& list);

  // ---- the referred, local and spatial roads
  // False for null pixels, a stride (of either sign) shorter than the width, a given
  // array with a count but no records, or a given face with a non-finite value.
  bool DetectReferred(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride,
                      const KFace_faceAreaArray& given, KFace_faceAreaArray* out);
  bool DetectLocal(GrayImageBuffer* detection, GrayImageBuffer* gray, const KFace_faceAreaArray& given,
                   KFace_faceAreaArray* out);
  // Areas are {left, right, top, bottom} fractions, one per pyramid level from the
  // start scale down. False for a count without areas or a non-finite area value.
  bool DetectSpatial(GrayImageBuffer* detection, GrayImageBuffer* gray, const KFace_areaArray& areas,
                     KFace_faceAreaArray* out);
  void ScanAreas(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                 float factor, float minScale, const KFace_areaArray& areas, FaceCandidateList& list);
  void ScanPyramidAreas(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                        float factor, float minScale, const KFace_areaArray& areas, FaceCandidateList& list);
  void ScanPyramidAreasLargestFirst(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                    float startScale, float factor, float minScale, const KFace_areaArray& areas,
                                    FaceCandidateList& list);
  void SearchAround(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const FaceCandidate& c,
                    FaceCandidateList& out);
  void SearchAroundPadded(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                          const FaceCandidate& c, FaceCandidateList& out);

  // ---- state (public as the engine context and the tests read it)
  WindowScanner scanner;
  KFace_engineConfig config;
  KFace_engineConfigLayer layers[3];
  uint32_t layerCount = 0;
  uint32_t dictionaryMode = KFACE_D_MODE_MAX;
  float scoreOffset[16];
  uint8_t initialised = 0;
  uint8_t advanceStart = 0;
  StartControl startControl;
  FacePartsLocator* partsLocator;
  FaceAttributeClassifier* attributeClassifier;
  float localScale = 0.841f;
  float localExpansion = 2.3781211f;

 private:
  // Which level walk a scan takes, and what it does with each level.
  struct LevelWalk;
  void WalkSmallestFirst(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                         float factor, float minScale, LevelWalk& walk);
  void WalkLargestFirst(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, float startScale,
                        float factor, float minScale, LevelWalk& walk);
  // Scans w x h pixels cut from the image at region with unit steps, from startScale down to minScale, and adds
  // what it finds to out in image coordinates.
  void ScanRegionPatch(const uint8_t* patch, int32_t w, int32_t h, int32_t stride, float startScale,
                       float minScale, const FaceCandidate& region, FaceCandidateList& out);
  void ScanLevel(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, FaceCandidateList& list);
  void ScanLevelArea(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const float* area,
                     FaceCandidateList& list);
  void MergeByMode(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, bool bordered,
                   FaceCandidateList& list);
  void ConfirmGiven(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, bool referred,
                    const KFace_faceAreaArray& given, FaceCandidateList& list);
  bool CandidatesToOutput(const FaceCandidateList& list, const KFace_faceAreaArray* given, KFace_faceAreaArray* out);
  // The post-steps of word 9 and the sort by area, on one image.
  void Finish(GrayImageBuffer& image, KFace_faceAreaArray& out);
  bool StageHasRejection() const;
  bool ThresholdsFit(float delta) const;

  // The steps that run other components (parts locator, attribute classifier, blur
  // scorer); kept in face_detector_post_steps.cc.
  bool LocatePartsStep(GrayImageBuffer& image, KFace_faceAreaArray& faces);
  bool ClassifyAttributesStep(GrayImageBuffer& image, KFace_faceAreaArray& faces);
  bool BlurStep(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride, KFace_areaInfo& face);
};
