/*
 * Builds the four components behind a handle, configures them and turns caller pixels into the
 * gray images they work on. The constructor gives the parts locator and attribute classifier to
 * the detector and the parts locator to the vector maker; Initialize then checks each component
 * and sizes the shared pooled lists. GetConfig and SetConfig merge extra-mode bits across the
 * components. PrepareInput makes gray and optionally shrunk images, reusing them while
 * cachedPixels is set, and ReleaseInput frees them.
 */
#include "face/face_engine_context.h"

#include <cstring>

#include "face/face_attribute_classifier.h"
#include "face/face_detector.h"
#include "face/face_parts_locator.h"
#include "face/face_types.h"
#include "face/face_vector_maker.h"
#include "platform/alloc.h"

namespace {
constexpr uint32_t kPartsBit = 0x1u;
constexpr uint32_t kKeptBits = 0x30000001u;  // parts, blur and pose-from-parts
}  // namespace

FaceEngineContext::FaceEngineContext() {
  std::memset(&config, 0, sizeof(config));
  partsLocator = platform::New<FacePartsLocator>();
  if (partsLocator != nullptr) attributeClassifier = platform::New<FaceAttributeClassifier>();
  if (partsLocator != nullptr && attributeClassifier != nullptr) {
    detector = platform::New<FaceDetector>(partsLocator, attributeClassifier);
  }
  if (detector != nullptr) vectorMaker = platform::New<FaceVectorMaker>(partsLocator);
  // The detector and vector maker exist together or not at all, so Initialize returns 7 for either
  // gap; the parts locator and classifier may remain.
  if (detector == nullptr || vectorMaker == nullptr) {
    delete detector;
    delete vectorMaker;
    detector = nullptr;
    vectorMaker = nullptr;
  }
}

// The vector maker and detector go first, since they were given the parts locator and classifier.
FaceEngineContext::~FaceEngineContext() {
  delete vectorMaker;
  vectorMaker = nullptr;
  delete detector;
  detector = nullptr;
  delete attributeClassifier;
  attributeClassifier = nullptr;
  delete partsLocator;
  partsLocator = nullptr;
  ReleaseInput();
}

int FaceEngineContext::Initialize() {
  if (!Create()) return 7;
  if (detector == nullptr || !detector->Initialize()) return 7;
  // The stored config starts as the detector's own.
  detector->GetConfig(config);
  PooledList<FaceCandidate>::ReserveNodes(kFaceCandidateNodes);
  PooledList<AttributeResult>::ReserveNodes(kAttributeResultNodes);
  PooledList<FacePartPoint>::ReserveNodes(kFacePartPointNodes);
  if (vectorMaker == nullptr) return 7;
  vectorMaker->init();
  if (!vectorMaker->enabled()) return 7;
  return 0;
}

// With force, the detector is torn down and Destroy runs even though the lock was not taken.
int FaceEngineContext::Teardown(bool force) {
  const bool locked = Lock();
  if (!locked && !force) return 6;
  if (detector != nullptr) detector->Teardown();
  if (locked) Unlock();
  Destroy();
  return 0;
}

bool FaceEngineContext::GetConfig(KFace_engineConfig& out) {
  bool ok = detector != nullptr ? detector->GetConfig(out) : false;
  // The blur bit is saved from the detector's result before later components overwrite extraMode.
  const uint32_t blur = out.extraMode & KFACE_EXTRA_BLUR;
  // When a vector maker exists, its result alone decides ok.
  if (vectorMaker != nullptr) ok = vectorMaker->getConfig(out) == 1;
  if (attributeClassifier != nullptr) {
    KFace_ExtraDetectionMode mode = 0;
    attributeClassifier->GetMode(&mode);
    out.extraMode = mode;
  }
  bool partsOn = false;
  if (partsLocator != nullptr) partsLocator->IsEnabled(&partsOn);
  // With parts on, the result is the classifier's mode without its blur bit, plus bit 0 and the
  // detector's blur bit; with parts off, only the detector's blur bit survives.
  if (partsOn) {
    out.extraMode = (out.extraMode & ~KFACE_EXTRA_BLUR) | kPartsBit | blur;
  } else {
    out.extraMode = blur;
  }
  return ok;
}

bool FaceEngineContext::SetConfig(const KFace_engineConfig& in) {
  config = in;
  KFace_engineConfig work = in;
  bool ok = true;
  if (partsLocator != nullptr) ok = partsLocator->SetEnabled((in.extraMode & kPartsBit) != 0) && ok;
  if (attributeClassifier != nullptr) ok = attributeClassifier->SetMode(work.extraMode) && ok;
  // Only kKeptBits of the caller's mode are kept, ORed with work.extraMode as it stands after
  // SetMode.
  config.extraMode = (in.extraMode & kKeptBits) | work.extraMode;
  if (detector != nullptr) ok = detector->SetConfig(config) && ok;
  if (vectorMaker != nullptr) ok = vectorMaker->setConfig(work) && ok;
  return ok;
}

int FaceEngineContext::PrepareInput(const uint8_t* pixels, GrayImageBuffer** grayOut, GrayImageBuffer** shrunkOut,
                                    uint32_t width, uint32_t height, KFace_InputColorMode mode, int32_t stride) {
  // Without a cache, fresh images are required and a null pixel pointer fails.
  if (cachedPixels == nullptr) {
    if (pixels == nullptr) return -1;
    cachedPixels = pixels;
    bool made;
    if (shrunkOut != nullptr) {
      made = ImageConverter::MakeImages(pixels, &gray, &shrunk, width, height, config.maxProcessArea, mode, stride);
    } else {
      made = ImageConverter::MakeImages(pixels, &gray, nullptr, width, height, config.maxProcessArea, mode, stride);
    }
    if (!made || gray == nullptr || (shrunkOut != nullptr && shrunk == nullptr)) {
      ReleaseInput();
      return -1;
    }
    *grayOut = gray;
    if (shrunkOut != nullptr) *shrunkOut = shrunk;
    return 0;
  }
  // A null pointer reuses the cache; any other pointer than the cached one fails.
  if (pixels != nullptr && pixels != cachedPixels) return -1;
  // A shrunk image is made from the cached gray only when first asked for, and it then stays with
  // the cache.
  if (shrunkOut != nullptr && shrunk == nullptr) {
    if (!ImageConverter::MakeShrunk(*gray, &shrunk, config.maxProcessArea) || shrunk == nullptr) return -1;
  }
  *grayOut = gray;
  if (shrunkOut != nullptr) *shrunkOut = shrunk;
  return 1;
}

void FaceEngineContext::ReleaseInput() {
  delete shrunk;
  shrunk = nullptr;
  delete gray;
  gray = nullptr;
  cachedPixels = nullptr;
}
