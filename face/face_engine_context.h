// The object behind a face engine handle: the handle's lock (the ksm_Mutex base), the
// four components (detector, parts locator, attribute classifier, vector maker), the
// configuration last handed to them, and the gray images made from a caller's input,
// either per call or kept for many calls as the cache buffer of one pixel pointer.
#pragma once

#include <cstdint>

#include "face/gray_image.h"
#include "face/kface_records.h"
#include "foundation/ksm_mutex.h"

class FaceDetector;
class FacePartsLocator;
class FaceAttributeClassifier;
class FaceVectorMaker;

// Node counts the engine's shared stores are sized to on initialisation.
enum : uint32_t {
  kFaceCandidateNodes = 8192,
  kAttributeResultNodes = 8192,
  kFacePartPointNodes = 16384,
};

class FaceEngineContext : public ksm_Mutex {
 public:
  FaceEngineContext();
  ~FaceEngineContext() override;
  FaceEngineContext(const FaceEngineContext&) = delete;
  FaceEngineContext& operator=(const FaceEngineContext&) = delete;

  // 0, or 7 when the mutex cannot be made, the detector or the vector maker is
  // missing, or a component's own initialisation fails.
  int Initialize();
  // 0, or 6 when the lock cannot be taken and force is false.
  int Teardown(bool force);
  bool GetConfig(KFace_engineConfig& out);
  bool SetConfig(const KFace_engineConfig& in);
  // 0 made fresh (release with ReleaseInput), 1 from the cache (do not release), -1
  // failure (a fresh attempt releases what it made; a held cache stays).
  int PrepareInput(const uint8_t* pixels, GrayImageBuffer** gray, GrayImageBuffer** shrunk, uint32_t width,
                   uint32_t height, KFace_InputColorMode mode, int32_t stride);
  void ReleaseInput();

  const uint8_t* cachedPixels = nullptr;
  GrayImageBuffer* gray = nullptr;
  GrayImageBuffer* shrunk = nullptr;
  KFace_engineConfig config;
  FaceDetector* detector = nullptr;
  FacePartsLocator* partsLocator = nullptr;
  FaceAttributeClassifier* attributeClassifier = nullptr;
  FaceVectorMaker* vectorMaker = nullptr;
};
