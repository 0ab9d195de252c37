// The saliency engine's lifecycle, input preparation, feature channels, face map,
// gradient map, rectangles and debug output.
#include "calib/visual_attention.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "calib/convolution.h"
#include "calib/gabor.h"
#include "calib/va_internal.h"
#include "face/ii_image.h"
#include "foundation/ksm_safe.h"

using va_internal::ByteOf;
using va_internal::DeletePlanes;
using va_internal::IntOf;
using va_internal::NewPlane;

namespace {

// Sizes handed to the face detector's AllocateMemory in iInitFaceDetector.
constexpr int kDetectorMaxSide = 2048;
constexpr int kDetectorStripWidth = 20;
constexpr int kDetectorPoolSize = 1024;

// Returns a plane of the given size and format, or nullptr when allocation or iInit fails; in that
// case the partly built object is deleted. The caller owns the result.
MIPlane* NewMIPlane(int w, int h, int format) {
  MIPlane* p = platform::New<MIPlane>();
  if (p == nullptr) return nullptr;
  if (p->iInit(w, h, format) != 0) {
    delete p;
    return nullptr;
  }
  return p;
}

// Row y of plane index plane. In format 4 (RGB) this code reads index 0 as G, 1 as B and 2 as R.
// In format 2, index 0 is Y, 1 is Cb and 2 is Cr.
const unsigned char* PlaneRow(const MIPlane* p, int plane, int y) {
  return p->pGetConstImagePlane(plane)->ConstRow(y);
}
unsigned char* PlaneRowW(MIPlane* p, int plane, int y) { return p->pGetImagePlane(plane)->Row(y); }

// Compares size only; callers check the formats themselves.
bool SameSize(const MIPlane* a, const MIPlane* b) {
  return a->iGetImgWidth() == b->iGetImgWidth() && a->iGetImgHeight() == b->iGetImgHeight();
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle

int VisualAttention::CheckRecord(const ParamVA* p) const {
  // What the buffers and loops rely on; a record outside it is refused up front.
  if (p->NumPyramid < 1 || p->NumCSMap < 1 || p->WeightNumCS < 1 || p->NumCSMap > p->WeightNumCS) return kVABadArgument;
  // The saliency level must be a pyramid level and not below the first centre level. iInitSailency
  // sizes its DoG buffers from level CSCenterLevelFrom.
  const int L = p->CSSaliencyMapLevel;
  if (L < 0 || L >= p->NumPyramid || L < p->CSCenterLevelFrom) return kVABadArgument;
  int used = 0;
  // Counts centre levels c and differences d until NumCSMap pairs are found, and every counted
  // pair needs c and c + d inside the pyramid. With NumPyramid 9, centres 2–4, differences 3–4 and
  // NumCSMap 6, the pairs reach at most 4 + 4 = 8, which passes. int64_t keeps c + d from
  // overflowing.
  for (int64_t c = p->CSCenterLevelFrom; c <= p->CSCenterLevelTo && used < p->NumCSMap; ++c) {
    for (int64_t d = p->CSDiffLevelFrom; d <= p->CSDiffLevelTo && used < p->NumCSMap; ++d, ++used) {
      if (c < 0 || c + d < 0 || c + d >= p->NumPyramid) return kVABadArgument;
    }
  }
  if (used < p->NumCSMap) return kVABadArgument;
  // The linear road writes into ppFeatureMap, which iInitSailency allocates only when
  // OutputFeatureMap is on. The learned road has float maps of its own.
  if (!p->WeightLearningFlag && !p->OutputFeatureMap) return kVABadArgument;
  // A size limit below 1 would halve the picture forever; a fixed size below 1 makes no
  // level to work on.
  if (!p->ImgFixFlag && p->ImgMaxSize < 1) return kVABadArgument;
  if (p->ImgFixFlag && (p->ImgFixWidth < 1 || p->ImgFixHeight < 1)) return kVABadArgument;
  if (p->FaceImgMaxSize < 1) return kVABadArgument;
  // The own detector's scale step must shrink the scan (else its level walk never ends)
  // and its window step must move (else no row or column ends).
  if (p->FaceDetectionCallFlag) {
    if (!(p->FaceScale > 0.0f && p->FaceScale < 1.0f) || p->FaceStep < 1) return kVABadArgument;
  }
  // The pyramid filter takes only 2 or 6 taps.
  if (p->PyramidNumTap != 2 && p->PyramidNumTap != 6) return kVABadPyramid;
  return 0;
}

// Builds every buffer for one picture under one record, in dependency order. Weights come first
// because iNumFeatureMap sizes later arrays, then level sizes for LevelW and LevelH. Next come the
// resized inputs and the face size, which iInitSailency needs. Then the optional detector and
// Gabor filter, the maps and the rectangle index. Any failure resets everything.
int VisualAttention::iInit(MIPlane* picture, const ParamVA* record) {
  if (picture == nullptr || record == nullptr) return kVABadArgument;
  // Drops whatever an earlier iInit built, while the old pParam still gives the counts needed for
  // freeing.
  vReset();
  int code = CheckRecord(record);
  if (code != 0) return code;
  // Stored only after the check, so a refused record never becomes pParam.
  pParam = record;
  code = iInitWeight();
  if (code == 0) code = iInitPyramidSize(picture->iGetImgWidth(), picture->iGetImgHeight());
  if (code == 0) code = iInitInputImg(picture);
  if (code == 0) code = iInitInputFaceSize(picture->iGetImgWidth(), picture->iGetImgHeight());
  if (code == 0 && pParam->FaceDetectionCallFlag) {
    code = iInitInputFaceImg(picture);
    if (code == 0) code = iInitFaceDetector();
  }
  if (code == 0 && pParam->FeatureOriGabor) code = iInitGaborFilter();
  if (code == 0) code = iInitSailency();
  if (code == 0 && pParam->SalRectFlag) code = iInitMapSegmentIndex();
  if (code != 0) {
    vReset();
    return code;
  }
  // A zero index is what iCreateSaliency accepts as not yet run.
  iFeatureIndex = 0;
  return 0;
}

// Frees in the reverse order of iInit. pParam is cleared last because vResetSailency reads
// NumPyramid and NumCSMap from it. iNumFeatureMap is left as it is, since vResetSailency and
// vResetWeight both rely on it.
void VisualAttention::vReset() {
  iFeatureIndex = 0;
  vResetMapSegmentIndex();
  vResetSailency();
  vResetGaborFilter();
  vResetFaceDetector();
  vResetInputFaceImg();
  vResetInputFaceSize();
  vResetInputImg();
  vResetPyramidSize();
  vResetWeight();
  pParam = nullptr;
}

void VisualAttention::vResetInputImg() {
  delete pInputRGB;
  delete pInputYCbCr;
  pInputRGB = pInputYCbCr = nullptr;
}

void VisualAttention::vResetInputFaceImg() {
  delete pFaceRGB;
  delete pFaceYCbCr;
  delete pFaceGray;
  delete[] pFaceInterleaved;
  pFaceRGB = pFaceYCbCr = nullptr;
  pFaceGray = nullptr;
  pFaceInterleaved = nullptr;
}

// Clearing the flag makes iInitInputFaceImg and iInitSailency refuse until the face size is worked
// out again.
void VisualAttention::vResetInputFaceSize() {
  iFaceWidth = iFaceHeight = 0;
  bFaceSizeReady = 0;
}

void VisualAttention::vResetFaceDetector() {
  delete pFaceDetector;
  pFaceDetector = nullptr;
}

void VisualAttention::vResetGaborFilter() {
  delete pGabor;
  pGabor = nullptr;
  delete[] pGaborPower;
  pGaborPower = nullptr;
}

void VisualAttention::vResetPyramidSize() {
  delete[] pLevelWidth;
  delete[] pLevelHeight;
  delete[] pLevelSize;
  pLevelWidth = pLevelHeight = pLevelSize = nullptr;
  // With the flag cleared, the input, Gabor, saliency and segment set-ups refuse to run.
  bPyramidSizeReady = 0;
}

// Must run while iNumFeatureMap still equals the number of ppCSWeight rows.
void VisualAttention::vResetWeight() {
  if (ppCSWeight != nullptr) {
    for (int f = 0; f < iNumFeatureMap; ++f) delete[] ppCSWeight[f];
    delete[] ppCSWeight;
  }
  ppCSWeight = nullptr;
  delete[] pFeatureWeight;
  pFeatureWeight = nullptr;
  fSaliencyWeight = 0.0f;
}

void VisualAttention::vResetMapSegmentIndex() {
  delete pSegmentIndex;
  pSegmentIndex = nullptr;
}

void VisualAttention::vResetSailency() {
  for (ImagePlane** p : {&pIntensity, &pIntensityY, &pColorRG, &pColorBY, &pColorCr, &pColorCb, &pOriGabor, &pOriEdge,
                         &pFaceMap, &pSaliencyMap, &pGradientMap, &pFeatureTemp, &pCSDiff}) {
    delete *p;
    *p = nullptr;
  }
  delete pSaliencyMapF;
  pSaliencyMapF = nullptr;
  // Plane counts come from the current record, so this must run before pParam is replaced or
  // cleared.
  const int nPyramid = pParam ? pParam->NumPyramid : 0;
  const int nCS = pParam ? pParam->NumCSMap : 0;
  DeletePlanes(ppFeatureMap, iNumFeatureMap);
  DeletePlanes(ppFeatureMapF, iNumFeatureMap);
  DeletePlanes(ppConspicuityMap, iNumConspicuity);
  DeletePlanes(ppConspicuityMapF, iNumConspicuity);
  DeletePlanes(ppPyramid, nPyramid);
  DeletePlanes(ppCSMap, nCS);
  if (pppCSMapStore != nullptr) {
    // Each feature map owns its own row of NumCSMap stored centre-surround maps.
    for (int f = 0; f < iNumFeatureMap; ++f) DeletePlanes(pppCSMapStore[f], nCS);
    delete[] pppCSMapStore;
    pppCSMapStore = nullptr;
  }
  delete[] ppFeatureRow;
  delete[] ppFeatureRowF;
  delete[] ppCSRow;
  ppFeatureRow = nullptr;
  ppFeatureRowF = nullptr;
  ppCSRow = nullptr;
  delete[] pOriEdgeConv;
  delete[] pPyramidTemp;
  delete[] pCSDiffBuffer;
  delete[] pBorderWeight;
  delete[] pGaussKernel;
  delete[] pDoGExc;
  delete[] pDoGInh;
  delete[] pFilterTemp;
  delete[] pFilterOffset;
  pOriEdgeConv = nullptr;
  pPyramidTemp = pCSDiffBuffer = nullptr;
  pBorderWeight = pGaussKernel = pDoGExc = pDoGInh = pFilterTemp = nullptr;
  pFilterOffset = nullptr;
  iKernelCapacity = 0;
  iNumConspicuity = 0;
}

// ---------------------------------------------------------------------------
// Inputs

int VisualAttention::iInitInputImg(MIPlane* picture) {
  // Dispatches on the picture's layout: 4 for RGB planes, 2 for YCbCr. Any other format is
  // refused.
  if (picture == nullptr) return kVABadArgument;
  switch (picture->iGetCrmFormat()) {
    case 4: return iInitInputRGBImg(picture);
    case 2: return iInitInputYCbCrImg(picture);
    default: return kVABadArgument;
  }
}

int VisualAttention::iInitInputRGBImg(MIPlane* picture) {
  // Needs the level sizes from iInitPyramidSize. The picture is resized to level 0, and a YCbCr
  // copy is made only for the luma or CrCb features.
  if (!bPyramidSizeReady || pParam == nullptr) return kVABadArgument;
  vResetInputImg();
  pInputRGB = NewMIPlane(LevelW(0), LevelH(0), 4);
  if (pInputRGB == nullptr) return kVABadArgument;
  int code = iResizeRGB(pInputRGB, picture);
  if (code == 0 && (pParam->FeatureIntensityY || pParam->FeatureColorCrCb)) {
    pInputYCbCr = NewMIPlane(LevelW(0), LevelH(0), 2);
    // A failure here leaves pInputRGB allocated; iInit's vReset frees it.
    if (pInputYCbCr == nullptr) return kVABadArgument;
    code = iRGB2YCbCr(pInputRGB, pInputYCbCr);
  }
  if (code == 0 && pParam->OutputDebugDump) {
    char name[256];
    sprintf_s(name, sizeof(name), "%s_resize_in.ppm", pParam->OutputBaseName);
    code = pInputRGB->iSavePPM(name);
    if (code == 0 && pInputYCbCr) {
      sprintf_s(name, sizeof(name), "%s_resize_in_ycbcr.ppm", pParam->OutputBaseName);
      code = pInputYCbCr->iSavePPM(name);
    }
  }
  return code;
}

int VisualAttention::iInitInputYCbCrImg(MIPlane* picture) {
  if (!bPyramidSizeReady || pParam == nullptr) return kVABadArgument;
  vResetInputImg();
  pInputYCbCr = NewMIPlane(LevelW(0), LevelH(0), 2);
  if (pInputYCbCr == nullptr) return kVABadArgument;
  int code = iResizeYCbCr(pInputYCbCr, picture);
  const bool orientation = pParam->FeatureOriGabor || pParam->FeatureOriEdge;
  // RGB is needed for mean intensity and RGB colour. It is also needed when orientation is on but
  // neither intensity feature is, because iCreateSaliency then derives pIntensity from RGB as the
  // orientation input.
  const bool needRGB = pParam->FeatureIntensity || pParam->FeatureColorRGB ||
                       (!pParam->FeatureIntensity && !pParam->FeatureIntensityY && orientation);
  if (code == 0 && needRGB) {
    pInputRGB = NewMIPlane(LevelW(0), LevelH(0), 4);
    if (pInputRGB == nullptr) return kVABadArgument;
    code = iYCbCr2RGB(pInputYCbCr, pInputRGB);
  }
  if (code == 0 && pParam->OutputDebugDump) {
    char name[256];
    sprintf_s(name, sizeof(name), "%s_resize_in_ycbcr.ppm", pParam->OutputBaseName);
    code = pInputYCbCr->iSavePPM(name);
    if (code == 0 && pInputRGB) {
      sprintf_s(name, sizeof(name), "%s_resize_in.ppm", pParam->OutputBaseName);
      code = pInputRGB->iSavePPM(name);
    }
  }
  return code;
}

// Halves both sides, rounding up, until the height fits. For example, 1000 × 3000 with a limit of
// 640 goes through 500 × 1500 and 250 × 750 to 125 × 375.
int VisualAttention::iInitInputFaceSize(int w, int h) {
  if (w < 1 || h < 1 || pParam == nullptr || pParam->FaceImgMaxSize < 1) return kVABadArgument;
  // Only the height is compared with the limit.
  while (h > pParam->FaceImgMaxSize) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  iFaceWidth = w;
  iFaceHeight = h;
  bFaceSizeReady = 1;
  return 0;
}

int VisualAttention::iInitInputFaceImg(MIPlane* picture) {
  if (!bFaceSizeReady || picture == nullptr) return kVABadArgument;
  switch (picture->iGetCrmFormat()) {
    case 4: return iInitInputFaceRGBImg(picture);
    case 2: return iInitInputFaceYCbCrImg(picture);
    default: return kVABadArgument;
  }
}

// Builds three face inputs from an RGB picture: a resized RGB copy, a grey plane for the built-in
// detector, and a packed R, G, B buffer of width × height × 3 bytes.
int VisualAttention::iInitInputFaceRGBImg(MIPlane* picture) {
  vResetInputFaceImg();
  pFaceRGB = NewMIPlane(iFaceWidth, iFaceHeight, 4);
  pFaceGray = NewPlane<ImagePlane>(iFaceWidth, iFaceHeight);
  pFaceInterleaved = platform::NewArray<unsigned char>(static_cast<size_t>(iFaceWidth) * iFaceHeight * 3);
  // Buffers from a failed call stay allocated until vReset.
  if (pFaceRGB == nullptr || pFaceGray == nullptr || pFaceInterleaved == nullptr) return kVABadArgument;
  int code = iResizeRGB(pFaceRGB, picture);
  if (code == 0) code = iRGB2Gray(pFaceRGB, pFaceGray);
  if (code == 0) code = iRGB2Interleav(pFaceRGB, pFaceInterleaved);
  if (code == 0 && pParam->OutputDebugDump) {
    char name[256];
    sprintf_s(name, sizeof(name), "%s_face_resize_in.ppm", pParam->OutputBaseName);
    code = pFaceRGB->iSavePPM(name);
    if (code == 0) code = DumpPitched(pFaceGray, "%s_face_resize_gray.pgm", pParam->OutputBaseName);
  }
  return code;
}

// Grey is copied straight from the resized Y plane rather than recomputed. RGB is derived only to
// fill the packed buffer.
int VisualAttention::iInitInputFaceYCbCrImg(MIPlane* picture) {
  vResetInputFaceImg();
  pFaceYCbCr = NewMIPlane(iFaceWidth, iFaceHeight, 2);
  pFaceRGB = NewMIPlane(iFaceWidth, iFaceHeight, 4);
  pFaceGray = NewPlane<ImagePlane>(iFaceWidth, iFaceHeight);
  pFaceInterleaved = platform::NewArray<unsigned char>(static_cast<size_t>(iFaceWidth) * iFaceHeight * 3);
  if (pFaceYCbCr == nullptr || pFaceRGB == nullptr || pFaceGray == nullptr || pFaceInterleaved == nullptr)
    return kVABadArgument;
  int code = iResizeYCbCr(pFaceYCbCr, picture);
  if (code == 0) {
    for (int y = 0; y < iFaceHeight; ++y)
      std::memcpy(pFaceGray->Row(y), PlaneRow(pFaceYCbCr, 0, y), static_cast<size_t>(iFaceWidth));
    code = iYCbCr2RGB(pFaceYCbCr, pFaceRGB);
  }
  if (code == 0) code = iRGB2Interleav(pFaceRGB, pFaceInterleaved);
  if (code == 0 && pParam->OutputDebugDump) {
    char name[256];
    sprintf_s(name, sizeof(name), "%s_face_resize_in_ycbcr.ppm", pParam->OutputBaseName);
    code = pFaceYCbCr->iSavePPM(name);
    if (code == 0) code = DumpPitched(pFaceGray, "%s_face_resize_gray.pgm", pParam->OutputBaseName);
  }
  return code;
}

// Builds the built-in detector. Its dictionary comes from a file when FaceLoadDataFlag is set,
// otherwise the built-in data is attached. Scan memory is sized by the constants above. Threshold
// bias, equal x and y steps and the stabilise mode come from the record.
int VisualAttention::iInitFaceDetector() {
  if (pParam == nullptr) return kVABadArgument;
  vResetFaceDetector();
  pFaceDetector = platform::New<kfacecore_VA::PixDifTreeDetector>();
  if (pFaceDetector == nullptr) return kVABadArgument;
  if (pParam->FaceLoadDataFlag) {
    // A detector without a dictionary must not scan: a failed load refuses the set-up.
    if (!pFaceDetector->LoadData(pParam->FaceDatafile)) return kVABadArgument;
  } else {
    pFaceDetector->AttachData(&kfacecore_VA::MV09_M2R_X5);
  }
  if (!pFaceDetector->AllocateMemory(kDetectorMaxSide, kDetectorMaxSide, kDetectorStripWidth, kDetectorPoolSize))
    return kVABadArgument;
  pFaceDetector->SetEndThresholdBias(pParam->FaceThresh);
  pFaceDetector->stepX = pParam->FaceStep;
  pFaceDetector->stepY = pParam->FaceStep;
  pFaceDetector->stabilizeMode = pParam->FaceStabilize;
  return 0;
}

// Configures one frequency, four orientations (π/2, 3π/4, π, 5π/4) and a 9 × 9 kernel. pGaborPower
// holds one level-0 plane per jet dimension; iCreateOriGabor fills all of them and iSetOriGabor
// reads one at a time.
int VisualAttention::iInitGaborFilter() {
  if (!bPyramidSizeReady || pParam == nullptr || iNumFeatureMap < 1) return kVABadArgument;
  vResetGaborFilter();
  pGabor = platform::New<kfacecore_VA::GaborFilter>();
  if (pGabor == nullptr) return kVABadArgument;
  const float frequency = 0.14285715f;
  const float pi = 3.14159265358979f;
  const float orientations[4] = {2.0f * pi / 4.0f, 3.0f * pi / 4.0f, 4.0f * pi / 4.0f, 5.0f * pi / 4.0f};
  const int32_t rows[1] = {9}, cols[1] = {9};
  pGabor->SetNumOfFrequencies(1);
  pGabor->SetFrequencies(&frequency, 1);
  pGabor->SetNumOfOrientations(4);
  pGabor->SetOrientations(orientations, 4);
  pGabor->SetRows(rows, 1);
  pGabor->SetCols(cols, 1);
  pGabor->SetKernelType(1);
  pGabor->SetFDomain(false);
  if (pParam->OutputDebugInfo) pGabor->PrintConfig();
  pGabor->Init();
  // A filter with no jet dimension is refused, because both the buffer size and iSetOriGabor
  // depend on it.
  if (pGabor->GetDimOfJet() < 1) return kVABadArgument;
  pGaborPower = platform::NewArray<float>(static_cast<size_t>(pLevelSize[0]) * pGabor->GetDimOfJet());
  return pGaborPower == nullptr ? kVABadArgument : 0;
}

// Allocates every map the record asks for, and needs the level sizes, the face size and the map
// count first. Each helper lambda does nothing once ok is false, so the first failed allocation
// stops the rest and the single vReset at the end frees what was made.
int VisualAttention::iInitSailency() {
  if (!bPyramidSizeReady || !bFaceSizeReady || pParam == nullptr || iNumFeatureMap < 1) return kVABadArgument;
  vResetSailency();
  const ParamVA* p = pParam;
  const int w0 = LevelW(0), h0 = LevelH(0), n0 = pLevelSize[0];
  const int L = p->CSSaliencyMapLevel, wL = LevelW(L), hL = LevelH(L);
  const int c0 = p->CSCenterLevelFrom, nc0 = pLevelSize[c0];
  bool ok = true;
  auto plane = [&](ImagePlane*& target, int w, int h) {
    if (!ok) return;
    target = NewPlane<ImagePlane>(w, h);
    ok = target != nullptr;
  };
  auto floats = [&](float*& target, int64_t n) {
    if (!ok) return;
    // Never asks for fewer than one float, so a zero size still gives a usable pointer.
    target = platform::NewArray<float>(static_cast<size_t>(n < 1 ? 1 : n));
    ok = target != nullptr;
  };
  auto planes = [&](auto**& target, int count, int w, int h) {
    using Plane = typename std::remove_pointer<typename std::remove_reference<decltype(*target)>::type>::type;
    if (!ok) return;
    target = platform::NewArray<Plane*>(static_cast<size_t>(count));
    ok = target != nullptr;
    for (int i = 0; ok && i < count; ++i) {
      target[i] = NewPlane<Plane>(w, h);
      ok = target[i] != nullptr;
    }
  };

  const bool orientation = p->FeatureOriGabor || p->FeatureOriEdge;
  // Mean intensity is also built as the orientation input when no intensity feature is on,
  // matching the choice in iCreateSaliency.
  if (p->FeatureIntensity || (!p->FeatureIntensityY && orientation)) plane(pIntensity, w0, h0);
  if (p->FeatureIntensityY) plane(pIntensityY, w0, h0);
  if (p->FeatureColorRGB) {
    plane(pColorRG, w0, h0);
    plane(pColorBY, w0, h0);
  }
  if (p->FeatureColorCrCb) {
    plane(pColorCr, w0, h0);
    plane(pColorCb, w0, h0);
  }
  if (p->FeatureOriGabor) plane(pOriGabor, w0, h0);
  if (p->FeatureOriEdge) {
    plane(pOriEdge, w0, h0);
    floats(pOriEdgeConv, n0);
  }
  if (p->FeatureFace) {
    plane(pFaceMap, iFaceWidth, iFaceHeight);
    // Zeroes the whole buffer, padding included, so a picture with no face gives an all-zero face
    // map; iCreateFace only ever raises values.
    if (ok) std::memset(pFaceMap->pBuffer, 0, static_cast<size_t>(pFaceMap->iStride) * pFaceMap->iBufHeight);
  }
  plane(pSaliencyMap, wL, hL);
  if (p->SalRectFlag && p->SalRectGradFlag) plane(pGradientMap, wL, hL);
  // Byte feature maps exist only when they are to be output. Otherwise a single level-L scratch
  // plane serves the learned face map.
  if (p->OutputFeatureMap) {
    planes(ppFeatureMap, iNumFeatureMap, wL, hL);
    if (ok) {
      ppFeatureRow = platform::NewArray<unsigned char*>(static_cast<size_t>(iNumFeatureMap));
      ok = ppFeatureRow != nullptr;
    }
  } else {
    plane(pFeatureTemp, wL, hL);
  }
  if (p->WeightLearningFlag) {
    planes(ppFeatureMapF, iNumFeatureMap, wL, hL);
    if (ok) {
      ppFeatureRowF = platform::NewArray<float*>(static_cast<size_t>(iNumFeatureMap));
      ok = ppFeatureRowF != nullptr;
    }
    if (ok) {
      pSaliencyMapF = NewPlane<ImagePlaneFloat>(wL, hL);
      ok = pSaliencyMapF != nullptr;
    }
  }
  if (p->OutputConspicuityMap) {
    // Records how many conspicuity planes vResetSailency must free, one per switched-on kind.
    iNumConspicuity = iNumFeatureKind;
    planes(ppConspicuityMap, iNumFeatureKind, wL, hL);
    if (p->WeightLearningFlag) planes(ppConspicuityMapF, iNumFeatureKind, wL, hL);
  }
  if (ok) {
    ppPyramid = platform::NewArray<ImagePlane*>(static_cast<size_t>(p->NumPyramid));
    ok = ppPyramid != nullptr;
    for (int i = 0; ok && i < p->NumPyramid; ++i) {
      ppPyramid[i] = NewPlane<ImagePlane>(LevelW(i), LevelH(i));
      ok = ppPyramid[i] != nullptr;
    }
  }
  if (ok) {
    pPyramidTemp = platform::NewArray<unsigned char>(static_cast<size_t>(n0));
    ok = pPyramidTemp != nullptr;
  }
  // NumCSMap level-L maps, reused by every channel in turn.
  planes(ppCSMap, p->NumCSMap, wL, hL);
  if (ok) {
    ppCSRow = platform::NewArray<unsigned char*>(static_cast<size_t>(p->NumCSMap));
    ok = ppCSRow != nullptr;
  }
  if (ok && p->OutputCSMap) {
    // With OutputCSMap, each feature map also gets its own array of NumCSMap maps.
    pppCSMapStore = platform::NewArray<ImagePlane**>(static_cast<size_t>(iNumFeatureMap));
    ok = pppCSMapStore != nullptr;
    for (int f = 0; ok && f < iNumFeatureMap; ++f) planes(pppCSMapStore[f], p->NumCSMap, wL, hL);
  }
  if (ok) {
    // pCSDiff is created without a size. pCSDiffBuffer holds a level-0 count of bytes and is also
    // borrowed by iCreateGradientSaliencyMap. The border weights take half the shorter level-0
    // side plus one.
    pCSDiff = platform::New<ImagePlane>();
    pCSDiffBuffer = platform::NewArray<unsigned char>(static_cast<size_t>(n0));
    const int shortSide = w0 < h0 ? w0 : h0;
    pBorderWeight = platform::NewArray<float>(static_cast<size_t>(shortSide / 2 + 1));
    ok = pCSDiff != nullptr && pCSDiffBuffer != nullptr && pBorderWeight != nullptr;
  }
  // The Gaussian kernel and the column offsets are sized for the widest radius any
  // normalised map (levels c0 and below) can take: a map with a short side of 3 or
  // less keeps the unbounded radius, which can pass max(width, height).
  int radius = 0;
  for (int level = c0; level < p->NumPyramid; ++level) {
    for (float factor : {0.02f, 0.25f}) {
      const int r = GaussRadius(LevelW(level), LevelH(level), factor);
      if (r > radius) radius = r;
    }
  }
  // A radius of 5, for example, gives 11 kernel taps and 11 column offsets.
  iKernelCapacity = 2 * radius + 1;
  floats(pGaussKernel, iKernelCapacity);
  // The DoG and filter buffers are sized for level CSCenterLevelFrom.
  floats(pDoGExc, nc0);
  floats(pDoGInh, nc0);
  floats(pFilterTemp, nc0);
  if (ok) {
    pFilterOffset = platform::NewArray<int32_t>(static_cast<size_t>(iKernelCapacity));
    ok = pFilterOffset != nullptr;
  }
  if (!ok) {
    vReset();
    return kVABadArgument;
  }
  return 0;
}

// Builds the rectangle index at level-L size with a pitch equal to the width. Only kSegmentBadInit
// resets here; any other non-zero code is returned as it is, and iInit then resets.
int VisualAttention::iInitMapSegmentIndex() {
  if (!bPyramidSizeReady || pParam == nullptr) return kVABadArgument;
  vResetMapSegmentIndex();
  const int L = pParam->CSSaliencyMapLevel;
  pSegmentIndex = platform::New<CMapSegmentIndex>();
  if (pSegmentIndex == nullptr) {
    vReset();
    return kVABadArgument;
  }
  const int code = pSegmentIndex->Initialize(LevelW(L), LevelH(L), LevelW(L), pParam);
  if (code == kSegmentBadInit) {
    vReset();
    return kVABadArgument;
  }
  return code;
}

// ---------------------------------------------------------------------------
// Colour conversions

int VisualAttention::iRGB2YCbCr(const MIPlane* src, MIPlane* dst) {
  // Needs an RGB source, a YCbCr destination and equal sizes; anything else gives
  // kVAColorMismatch.
  if (src == nullptr || dst == nullptr || src->iGetCrmFormat() != 4 || dst->iGetCrmFormat() != 2 || !SameSize(src, dst))
    return kVAColorMismatch;
  for (int y = 0; y < src->iGetImgHeight(); ++y) {
    const unsigned char *g = PlaneRow(src, 0, y), *b = PlaneRow(src, 1, y), *r = PlaneRow(src, 2, y);
    unsigned char *oy = PlaneRowW(dst, 0, y), *ocb = PlaneRowW(dst, 1, y), *ocr = PlaneRowW(dst, 2, y);
    for (int x = 0; x < src->iGetImgWidth(); ++x) {
      const int R = r[x], G = g[x], B = b[x];
      // BT.601 luma weights scaled by 1000, with integer division.
      oy[x] = static_cast<unsigned char>((299 * R + 587 * G + 114 * B) / 1000);
      // Chroma adds 128 to the truncated quotient and clamps only at the top, because the lowest
      // sums (−127500) still give 1. Pure blue (0, 0, 255) gives cb = 127500, so 255, and cr =
      // −20655, so 128 − 20 = 108.
      const int cb = -169 * R - 331 * G + 500 * B;
      const int cr = 500 * R - 419 * G - 81 * B;
      ocb[x] = cb >= 127000 ? 255 : static_cast<unsigned char>(128 + cb / 1000);
      ocr[x] = cr >= 127000 ? 255 : static_cast<unsigned char>(128 + cr / 1000);
    }
  }
  return 0;
}

// Inverse of iRGB2YCbCr in thousandths, with each channel clamped to 0..255. Neutral chroma
// returns the luma: Y 100 with Cb and Cr at 128 gives a = 279456 (R 100), bb = 100000 (G 100) and
// c = 326816 (B 100).
int VisualAttention::iYCbCr2RGB(const MIPlane* src, MIPlane* dst) {
  if (src == nullptr || dst == nullptr || src->iGetCrmFormat() != 2 || dst->iGetCrmFormat() != 4 || !SameSize(src, dst))
    return kVAColorMismatch;
  for (int y = 0; y < src->iGetImgHeight(); ++y) {
    const unsigned char *py = PlaneRow(src, 0, y), *pcb = PlaneRow(src, 1, y), *pcr = PlaneRow(src, 2, y);
    unsigned char *g = PlaneRowW(dst, 0, y), *b = PlaneRowW(dst, 1, y), *r = PlaneRowW(dst, 2, y);
    for (int x = 0; x < src->iGetImgWidth(); ++x) {
      const int Y = py[x], Cb = pcb[x], Cr = pcr[x];
      const int a = 1000 * Y + 1402 * Cr;
      // At a = 180455 the quotient would already be 0, so anything at or below gives R = 0.
      r[x] = a >= 434456 ? 255 : (a > 180455 ? static_cast<unsigned char>((a - 179456) / 1000) : 0);
      const int bb = 1000 * Y - 344 * Cb - 714 * Cr + 135424;
      g[x] = bb >= 255000 ? 255 : (bb < 1000 ? 0 : static_cast<unsigned char>(bb / 1000));
      const int c = 1000 * Y + 1772 * Cb;
      b[x] = c > 481815 ? 255 : (c > 227815 ? static_cast<unsigned char>((c - 226816) / 1000) : 0);
    }
  }
  return 0;
}

// Grey uses the same luma weights as iRGB2YCbCr; the destination must match the source size.
int VisualAttention::iRGB2Gray(const MIPlane* src, ImagePlane* dst) {
  if (src == nullptr || dst == nullptr || src->iGetCrmFormat() != 4 || dst->iWidth != src->iGetImgWidth() ||
      dst->iHeight != src->iGetImgHeight())
    return kVAColorMismatch;
  for (int y = 0; y < dst->iHeight; ++y) {
    const unsigned char *g = PlaneRow(src, 0, y), *b = PlaneRow(src, 1, y), *r = PlaneRow(src, 2, y);
    unsigned char* o = dst->Row(y);
    for (int x = 0; x < dst->iWidth; ++x) o[x] = static_cast<unsigned char>((299 * r[x] + 587 * g[x] + 114 * b[x]) / 1000);
  }
  return 0;
}

// Writes R, G, B triples row after row with no padding, so dst must hold width × height × 3 bytes.
// Only the format is checked.
int VisualAttention::iRGB2Interleav(const MIPlane* src, unsigned char* dst) {
  if (src == nullptr || dst == nullptr || src->iGetCrmFormat() != 4) return kVAColorMismatch;
  const int w = src->iGetImgWidth();
  for (int y = 0; y < src->iGetImgHeight(); ++y) {
    const unsigned char *g = PlaneRow(src, 0, y), *b = PlaneRow(src, 1, y), *r = PlaneRow(src, 2, y);
    unsigned char* o = dst + static_cast<std::ptrdiff_t>(y) * 3 * w;
    for (int x = 0; x < w; ++x) {
      o[3 * x] = r[x];
      o[3 * x + 1] = g[x];
      o[3 * x + 2] = b[x];
    }
  }
  return 0;
}

// Scales planes 0–2 of src into the same-numbered planes of dst with IIScaleImage, and accepts
// either format on each side. No colour conversion happens, so both sides need the same plane
// layout.
int VisualAttention::iResizeRGB(MIPlane* dst, const MIPlane* src) {
  if (dst == nullptr || src == nullptr) return kVAColorMismatch;
  const int fd = dst->iGetCrmFormat(), fs = src->iGetCrmFormat();
  if ((fd != 4 && fd != 2) || (fs != 4 && fs != 2)) return kVAColorMismatch;
  for (int i = 0; i < 3; ++i) {
    ImagePlane* d = dst->pGetImagePlane(i);
    const ImagePlane* s = src->pGetConstImagePlane(i);
    IIScaleImage(d->pPixel, d->iWidth, d->iHeight, d->iStride, s->pConstPixel, s->iWidth, s->iHeight, s->iStride);
  }
  return 0;
}

// Identical to iResizeRGB, because planes are only scaled by index.
int VisualAttention::iResizeYCbCr(MIPlane* dst, const MIPlane* src) { return iResizeRGB(dst, src); }

// ---------------------------------------------------------------------------
// Channels

int VisualAttention::iCreateIntensity() {
  // Writes the mean of R, G and B into the dense level-0 plane, whose pitch is the width; for
  // example, (30, 60, 90) gives 60.
  if (pInputRGB == nullptr || pIntensity == nullptr) return kVANoIntensityInput;
  const int w = LevelW(0);
  for (int y = 0; y < LevelH(0); ++y) {
    const unsigned char *g = PlaneRow(pInputRGB, 0, y), *b = PlaneRow(pInputRGB, 1, y), *r = PlaneRow(pInputRGB, 2, y);
    unsigned char* o = pIntensity->pPixel + static_cast<std::ptrdiff_t>(y) * w;
    for (int x = 0; x < w; ++x) o[x] = static_cast<unsigned char>((r[x] + g[x] + b[x]) / 3);
  }
  // Dump returns 0 when debug output is off, so the code reports only dump failures.
  return Dump(pIntensity, "%s_intensity_in.pgm", pParam->OutputBaseName);
}

int VisualAttention::iCreateIntensityY() {
  if (pInputYCbCr == nullptr || pIntensityY == nullptr) return kVANoIntensityInput;
  const int w = LevelW(0);
  for (int y = 0; y < LevelH(0); ++y)
    std::memcpy(pIntensityY->pPixel + static_cast<std::ptrdiff_t>(y) * w, PlaneRow(pInputYCbCr, 0, y),
                static_cast<size_t>(w));
  return Dump(pIntensityY, "%s_intensityY_in.pgm", pParam->OutputBaseName);
}

int VisualAttention::iCreateColorRGB() {
  if (pInputRGB == nullptr || pColorRG == nullptr || pColorBY == nullptr) return kVANoColorInput;
  const int w = LevelW(0);
  for (int y = 0; y < LevelH(0); ++y) {
    const unsigned char *g = PlaneRow(pInputRGB, 0, y), *b = PlaneRow(pInputRGB, 1, y), *r = PlaneRow(pInputRGB, 2, y);
    unsigned char* rg = pColorRG->pPixel + static_cast<std::ptrdiff_t>(y) * w;
    unsigned char* by = pColorBY->pPixel + static_cast<std::ptrdiff_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int R = r[x], G = g[x], B = b[x];
      const int m = R > G ? (R > B ? R : B) : (G > B ? G : B);
      // Pixels whose brightest channel is under 26 get the neutral 127 in both maps. This keeps
      // dark noise from turning into strong colour contrast after division by a small m.
      if (m < 26) {
        rg[x] = by[x] = 127;
        continue;
      }
      const float fm = static_cast<float>(m);
      // Both differences are no larger than m, so results stay within 0..255. R 200, G 100, B 50
      // gives m = 200, RG = 127.5 + 63.75 = 191.25 and BY = 127.5 − 31.875 = 95.625 before ByteOf.
      rg[x] = ByteOf(127.5f + 127.5f * static_cast<float>(R - G) / fm);
      by[x] = ByteOf(127.5f + 127.5f * static_cast<float>(B - (R < G ? R : G)) / fm);
    }
  }
  int code = Dump(pColorRG, "%s_color_rg_in.pgm", pParam->OutputBaseName);
  if (code == 0) code = Dump(pColorBY, "%s_color_by_in.pgm", pParam->OutputBaseName);
  if (code == 0) code = DumpPitched(pInputRGB->pGetImagePlane(2), "%s_color_r_in.pgm", pParam->OutputBaseName);
  if (code == 0) code = DumpPitched(pInputRGB->pGetImagePlane(0), "%s_color_g_in.pgm", pParam->OutputBaseName);
  if (code == 0) code = DumpPitched(pInputRGB->pGetImagePlane(1), "%s_color_b_in.pgm", pParam->OutputBaseName);
  return code;
}

int VisualAttention::iCreateColorCrCb() {
  if (pInputYCbCr == nullptr || pColorCr == nullptr || pColorCb == nullptr) return kVANoColorInput;
  const int w = LevelW(0);
  for (int y = 0; y < LevelH(0); ++y) {
    // Cr is plane 2 and Cb plane 1 of the YCbCr input.
    std::memcpy(pColorCr->pPixel + static_cast<std::ptrdiff_t>(y) * w, PlaneRow(pInputYCbCr, 2, y),
                static_cast<size_t>(w));
    std::memcpy(pColorCb->pPixel + static_cast<std::ptrdiff_t>(y) * w, PlaneRow(pInputYCbCr, 1, y),
                static_cast<size_t>(w));
  }
  int code = Dump(pColorCr, "%s_color_cr_in.pgm", pParam->OutputBaseName);
  if (code == 0) code = Dump(pColorCb, "%s_color_cb_in.pgm", pParam->OutputBaseName);
  return code;
}

int VisualAttention::iCreateOriGabor() {
  // Luma is the orientation input when that feature is on, otherwise mean intensity. All four
  // responses are computed at once and normalised together in one call, so their relative
  // strengths carry over to iSetOriGabor.
  const ImagePlane* input = pParam->FeatureIntensityY ? pIntensityY : pIntensity;
  if (pGabor == nullptr || pGaborPower == nullptr || input == nullptr) return kVANoOrientationInput;
  pGabor->GaborPower(LevelW(0), LevelH(0), input->pConstPixel, pGaborPower, pParam->ConvBndHandle);
  return iNormalizeLinearFloat(pGaborPower, pLevelSize[0] * pGabor->GetDimOfJet());
}

int VisualAttention::iSetOriGabor(int k) {
  if (pOriGabor == nullptr || pGaborPower == nullptr || k < 0 || k >= pGabor->GetDimOfJet())
    return kVANoOrientationInput;
  // Response k is plane k of pGaborPower, each one level-0 size.
  const float* response = pGaborPower + static_cast<std::ptrdiff_t>(k) * pLevelSize[0];
  for (int i = 0; i < pLevelSize[0]; ++i) pOriGabor->pPixel[i] = ByteOf(response[i]);
  return Dump(pOriGabor, "%s_origabor%d_in.pgm", pParam->OutputBaseName, k + 1);
}

int VisualAttention::iCreateOriEdge(int k) {
  int code = 0;
  // EdgeAlgo 1 picks the Sobel and Roberts kernels, and 2 the separable and diagonal set. The
  // result is normalised linearly before it is dumped.
  if (pParam->EdgeAlgo == 1)
    code = iCreateOriEdgeSobelRoberts(k);
  else if (pParam->EdgeAlgo == 2)
    code = iCreateOriEdgeGaborReduction(k);
  if (code != 0) return code;
  if (pOriEdge == nullptr) return kVANoOrientationInput;
  iNormalizeLinearChar(pOriEdge->pPixel, pLevelSize[0]);
  return Dump(pOriEdge, "%s_oriedge%d_in.pgm", pParam->OutputBaseName, k + 1);
}

int VisualAttention::iCreateOriEdgeSobelRoberts(int k) {
  const ImagePlane* input = pParam->FeatureIntensityY ? pIntensityY : pIntensity;
  if (input == nullptr || pOriEdge == nullptr || k < 0 || k > 3) return kVANoOrientationInput;
  static const float kSobel0[9] = {0.125f, 0.25f, 0.125f, 0, 0, 0, -0.125f, -0.25f, -0.125f};
  static const float kRoberts1[4] = {0, 0.5f, -0.5f, 0};
  static const float kSobel2[9] = {0.125f, 0, -0.125f, 0.25f, 0, -0.25f, 0.125f, 0, -0.125f};
  static const float kRoberts3[4] = {0.5f, 0, 0, -0.5f};
  const float* kernels[4] = {kSobel0, kRoberts1, kSobel2, kRoberts3};
  // Even k use 3 × 3 Sobel kernels and odd k 2 × 2 Roberts kernels, chosen through kernels[k] and
  // size.
  const int size = (k % 2 == 0) ? 3 : 2;
  kfacecore_VA::Conv2UCABS(LevelW(0), LevelH(0), input->pConstPixel, pOriEdge->pPixel, kernels[k], size, size,
                           pParam->ConvBndHandle, 1);
  return 0;
}

int VisualAttention::iCreateOriEdgeGaborReduction(int k) {
  const ImagePlane* input = pParam->FeatureIntensityY ? pIntensityY : pIntensity;
  if (input == nullptr || pOriEdge == nullptr || pOriEdgeConv == nullptr || k < 0 || k > 3)
    return kVANoOrientationInput;
  static const float kA[9] = {-0.0625f, -0.125f, -0.0625f, 0.125f, 0.25f, 0.125f, -0.0625f, -0.125f, -0.0625f};
  static const float kB[8] = {0.0625f, 0.1875f, 0.1875f, 0.0625f, 0.0625f, 0.1875f, 0.1875f, 0.0625f};
  static const float kDiag1[9] = {0, 0.125f, 0.25f, -0.125f, 0, 0.125f, -0.25f, -0.125f, 0};
  static const float kDiag3[9] = {0.25f, 0.125f, 0, 0.125f, 0, -0.125f, 0, -0.125f, -0.25f};
  const int W = LevelW(0), H = LevelH(0), rule = pParam->ConvBndHandle;
  // k 0 and 2 run two one-dimensional passes through the float buffer pOriEdgeConv, the second
  // with kA and kB swapped and their sizes swapped. k 1 and 3 use a single 3 × 3 diagonal kernel.
  switch (k) {
    case 0:
      kfacecore_VA::Conv2(W, H, input->pConstPixel, pOriEdgeConv, kA, 1, 9, rule, 1);
      kfacecore_VA::ConvF2UCABS(W, H, pOriEdgeConv, pOriEdge->pPixel, kB, 8, 1, rule, 1);
      break;
    case 1: kfacecore_VA::Conv2UCABS(W, H, input->pConstPixel, pOriEdge->pPixel, kDiag1, 3, 3, rule, 1); break;
    case 2:
      kfacecore_VA::Conv2(W, H, input->pConstPixel, pOriEdgeConv, kB, 1, 8, rule, 1);
      kfacecore_VA::ConvF2UCABS(W, H, pOriEdgeConv, pOriEdge->pPixel, kA, 9, 1, rule, 1);
      break;
    default: kfacecore_VA::Conv2UCABS(W, H, input->pConstPixel, pOriEdge->pPixel, kDiag3, 3, 3, rule, 1); break;
  }
  // Only the two-pass orientations have an intermediate float result to dump.
  if (k == 0 || k == 2) {
    const int code = DumpFloats(pOriEdgeConv, pLevelSize[0], "%s_oriedge%d_conv2", pParam->OutputBaseName, k + 1);
    if (code != 0) return code;
  }
  iNormalizeLinearChar(pOriEdge->pPixel, pLevelSize[0]);
  return 0;
}

// ---------------------------------------------------------------------------
// Faces

int VisualAttention::iCreateFace(kfacecore_VA::PixDifTreeDetector* detector, kfacecore_VA::FaceResultList* faces) {
  if (pFaceMap == nullptr || faces == nullptr) return kVABadArgument;
  // An empty result list leaves the face map unchanged and needs no detector.
  if (faces->Empty()) return 0;
  if (detector == nullptr || detector->data == nullptr || detector->data->scoreScale == 0) return kVABadArgument;
  const int W = pFaceMap->iWidth, H = pFaceMap->iHeight;
  const float scale = static_cast<float>(detector->data->scoreScale);
  for (auto* n = faces->First(); n != faces->End(); n = n->next) {
    const kfacecore_VA::FaceDetectionResult& r = n->payload;
    // Results are fractions of the face image and are scaled to pixels here. The rectangle is
    // clipped to the map, with ends summed in 64 bits so a large width cannot overflow.
    const int x0 = IntOf(static_cast<float>(W) * r.x);
    const int y0 = IntOf(static_cast<float>(H) * r.y);
    const int64_t rx1 = static_cast<int64_t>(x0) + IntOf(static_cast<float>(W) * r.width);
    const int64_t ry1 = static_cast<int64_t>(y0) + IntOf(static_cast<float>(H) * r.height);
    const int x1 = static_cast<int>(rx1 < W ? rx1 : W);
    const int y1 = static_cast<int>(ry1 < H ? ry1 : H);
    // Score divided by the detector's scoreScale and by FaceMaxScore, then scaled to 0..255. For
    // example, score 3000, scoreScale 1000 and FaceMaxScore 6 give 127.5. Values at or above 255
    // become 255, while NaN fails both tests and reaches ByteOf as it is.
    float value = static_cast<float>(r.score) / scale / pParam->FaceMaxScore * 255.0f;
    if (!(value < 255.0f) && value == value) value = 255.0f;
    const uint8_t v = ByteOf(value);
    for (int y = y0 < 0 ? 0 : y0; y < y1; ++y) {
      unsigned char* row = pFaceMap->Row(y);
      // Where faces overlap, the highest value is kept, not a sum.
      for (int x = x0 < 0 ? 0 : x0; x < x1; ++x)
        if (row[x] < v) row[x] = v;
    }
    // Printed for each face whether or not debug output is on.
    std::printf("Map X[%4d-%4d] Y[%4d-%4d] Score[%8.3f]\n", x0, x1, y0, y1, value);
  }
  return DumpPitched(pFaceMap, "%s_facemap_in.pgm", pParam->OutputBaseName);
}

int VisualAttention::iCreateFaceWithDetection() {
  // Runs the built-in detector on the grey face image, using FaceScale as the scale step. The
  // results go through iCreateFace and the list is emptied afterwards.
  if (pFaceDetector == nullptr || pFaceGray == nullptr) return kVABadArgument;
  kfacecore_VA::FaceResultList list;
  pFaceDetector->CreateEmptyResultHolder(list);
  pFaceDetector->EvalPixDifTreeMultiLayer(pFaceGray->pConstPixel, iFaceWidth, iFaceHeight, pFaceGray->iStride, 1.0f,
                                          pParam->FaceScale, 0.0f, list);
  // Debug listing in face-image pixels and degrees; the stabilise mode names cover values 0 to 2.
  if (pParam->OutputDebugInfo) {
    static const char* const kModes[3] = {"STABILIZE_NONE", "STABILIZE_MERGE_RESULT", "STABILIZE_LOCAL_SEARCH_MERGE"};
    const int mode = pParam->FaceStabilize;
    const float scale = static_cast<float>(pFaceDetector->data->scoreScale);
    std::printf("\nFace:\n");
    std::printf("# step %d, scale %f, thresh %f, %s\n", pParam->FaceStep, pParam->FaceScale,
                pFaceDetector->endThresholdBias / scale, (mode >= 0 && mode <= 2) ? kModes[mode] : "???");
    const float deg = 180.0f / 3.1415927f;
    for (auto* n = list.First(); n != list.End(); n = n->next) {
      const auto& r = n->payload;
      std::printf("%8.3f %8.3f %8.3f %8.3f  %lf %d  %3.0f %3.0f %3.0f\n", r.x * iFaceWidth, r.y * iFaceHeight,
                  r.width * iFaceWidth, r.height * iFaceHeight, static_cast<double>(r.score / scale), r.label,
                  r.roll * deg, r.pitch * deg, r.yaw * deg);
    }
  }
  const int code = iCreateFace(pFaceDetector, &list);
  list.Clear();
  return code;
}

int VisualAttention::iCreateFaceFeatureMap() {
  const int f = iFeatureIndex;
  // On the linear road, the face map is scaled to level L straight into the feature map, with no
  // pyramid, centre-surround or normalisation step. The caller advances the index.
  if (ppFeatureMap == nullptr || pFaceMap == nullptr || f >= iNumFeatureMap) return kVABadArgument;
  const int L = pParam->CSSaliencyMapLevel;
  IIScaleImage(ppFeatureMap[f]->pPixel, LevelW(L), LevelH(L), LevelW(L), pFaceMap->pPixel, pFaceMap->iWidth,
               pFaceMap->iHeight, pFaceMap->iStride);
  return Dump(ppFeatureMap[f], "%s_fmap%d.pgm", pParam->OutputBaseName, f + 1);
}

// ---------------------------------------------------------------------------
// The whole computation

int VisualAttention::MakeFeatureMapOf(const ImagePlane* channel) {
  // Takes one channel to its feature map: pyramid, then centre-surround maps in ppCSMap, then the
  // road's feature map at iFeatureIndex. The index advances only on success, so map numbers follow
  // the order of calls in iCreateSaliency, which matches KindsOf.
  int code = iCreatePyramid(channel);
  if (code == 0) code = iCreateCenterSurroud();
  if (code == 0) code = pParam->WeightLearningFlag ? iCreateLearningFeatureMap() : iCreateFeatureMap();
  if (code == 0) ++iFeatureIndex;
  return code;
}

int VisualAttention::iCreateSaliency(kfacecore_VA::PixDifTreeDetector* detector, kfacecore_VA::FaceResultList* faces) {
  // Runs once per iInit. Any earlier run, whether complete or failed after a first map, leaves
  // iFeatureIndex non-zero.
  if (pParam == nullptr || iFeatureIndex != 0) return kVAAlreadyRun;
  if (pSaliencyMap == nullptr) return kVABadArgument;
  const ParamVA* p = pParam;
  int code = 0;
  const bool orientation = p->FeatureOriGabor || p->FeatureOriEdge;
  if (p->FeatureIntensity) {
    code = iCreateIntensity();
    if (code == 0) code = MakeFeatureMapOf(pIntensity);
  } else if (!p->FeatureIntensityY && orientation) {
    code = iCreateIntensity();
  }
  if (code == 0 && p->FeatureIntensityY) {
    code = iCreateIntensityY();
    if (code == 0) code = MakeFeatureMapOf(pIntensityY);
  }
  if (code == 0 && p->FeatureColorRGB) {
    code = iCreateColorRGB();
    if (code == 0) code = MakeFeatureMapOf(pColorRG);
    if (code == 0) code = MakeFeatureMapOf(pColorBY);
  }
  if (code == 0 && p->FeatureColorCrCb) {
    code = iCreateColorCrCb();
    if (code == 0) code = MakeFeatureMapOf(pColorCr);
    if (code == 0) code = MakeFeatureMapOf(pColorCb);
  }
  if (code == 0 && p->FeatureOriGabor) {
    // The four Gabor responses are computed once, then made into four feature maps one orientation
    // at a time, reusing pOriGabor.
    code = iCreateOriGabor();
    for (int k = 0; code == 0 && k < 4; ++k) {
      code = iSetOriGabor(k);
      if (code == 0) code = MakeFeatureMapOf(pOriGabor);
    }
  }
  if (code == 0 && p->FeatureOriEdge) {
    for (int k = 0; code == 0 && k < 4; ++k) {
      code = iCreateOriEdge(k);
      if (code == 0) code = MakeFeatureMapOf(pOriEdge);
    }
  }
  if (code == 0 && p->FeatureFace) {
    // Results passed in by the caller take precedence over the built-in detector. With neither,
    // the zeroed face map from iInitSailency is used as it is.
    if (detector != nullptr && faces != nullptr)
      code = iCreateFace(detector, faces);
    else if (pFaceDetector != nullptr)
      code = iCreateFaceWithDetection();
    if (code == 0) code = p->WeightLearningFlag ? iCreateLearningFaceFeatureMap() : iCreateFaceFeatureMap();
    // The face feature map is not built through MakeFeatureMapOf, so the index advances here.
    if (code == 0) ++iFeatureIndex;
  }
  if (code == 0) code = p->WeightLearningFlag ? iCreateLearningSaliencyMap() : iCreateSaliencyMap();
  if (code == 0 && p->SalRectFlag && p->SalRectGradFlag) code = iCreateGradientSaliencyMap();
  return code;
}

// Gradient of the byte saliency map. Vertical and horizontal absolute differences are central and
// halved inside, but one-sided and not halved on the first and last row or column. A row of 10,
// 50, 90 gives 40 at the middle pixel. The two parts are summed, capped and normalised linearly.
int VisualAttention::iCreateGradientSaliencyMap() {
  if (pSaliencyMap == nullptr || pGradientMap == nullptr) return kVANoGradientMap;
  const int L = pParam->CSSaliencyMapLevel;
  const int W = LevelW(L), H = LevelH(L);
  // Each axis needs at least two samples to form a difference.
  if (W < 2 || H < 2) return kVANoGradientMap;
  const unsigned char* s = pSaliencyMap->pPixel;
  unsigned char* g = pGradientMap->pPixel;
  unsigned char* vertical = pCSDiffBuffer;  // level-0 sized scratch, free at this point
  auto S = [&](int y, int x) { return static_cast<int>(s[static_cast<std::ptrdiff_t>(y) * W + x]); };
  auto absd = [](int a, int b) { return a > b ? a - b : b - a; };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int v;
      if (y == 0)
        v = absd(S(1, x), S(0, x));
      else if (y == H - 1)
        v = absd(S(H - 1, x), S(H - 2, x));
      else
        v = absd(S(y + 1, x), S(y - 1, x)) >> 1;
      int h;
      if (x == 0)
        h = absd(S(y, 1), S(y, 0));
      else if (x == W - 1)
        h = absd(S(y, W - 1), S(y, W - 2));
      else
        h = absd(S(y, x + 1), S(y, x - 1)) >> 1;
      vertical[static_cast<std::ptrdiff_t>(y) * W + x] = static_cast<unsigned char>(v);
      g[static_cast<std::ptrdiff_t>(y) * W + x] = static_cast<unsigned char>(h);
    }
  }
  // The horizontal part is dumped as gradcolumn and the vertical part as gradline, before they are
  // combined.
  if (pParam->OutputDebugDump) {
    int code = Dump(pGradientMap, "%s_gradcolumn.pgm", pParam->OutputBaseName);
    ImagePlane line;
    if (code == 0 && line.iInit(W, H, vertical, W, H, 0, 0) == 0)
      code = Dump(&line, "%s_gradline.pgm", pParam->OutputBaseName);
    if (code != 0) return code;
  }
  // On the outermost rows and columns the two terms can pass 255: the sum saturates.
  for (int i = 0; i < W * H; ++i) {
    const int sum = g[i] + vertical[i];
    g[i] = static_cast<unsigned char>(sum > 255 ? 255 : sum);
  }
  iNormalizeLinearChar(g, W * H);
  return Dump(pGradientMap, "%s_gradsalmap.pgm", pParam->OutputBaseName);
}

// ---------------------------------------------------------------------------
// Outputs

int VisualAttention::iGetSaliencyMap(ImagePlane** out) {
  // The plane stays owned by the object and lives until vReset or the next iInit.
  if (pSaliencyMap == nullptr) return kVANoSaliencyMap;
  if (out) *out = pSaliencyMap;
  return 0;
}

int VisualAttention::iGetGradientSaliencyMap(ImagePlane** out) {
  if (pGradientMap == nullptr) return kVANoGradientMap;
  if (out) *out = pGradientMap;
  return 0;
}

int VisualAttention::iGetFeatureMap(ImagePlane*** out) {
  if (ppFeatureMap == nullptr) return kVANoFeatureMap;
  if (out) *out = ppFeatureMap;
  return 0;
}

int VisualAttention::iGetCSMap(ImagePlane**** out) {
  // One array of NumCSMap maps per feature map, present only with OutputCSMap.
  if (pppCSMapStore == nullptr) return kVANoCSMap;
  if (out) *out = pppCSMapStore;
  return 0;
}

// Segments the gradient map when SalRectGradFlag is on, otherwise the saliency map. A non-zero
// SalRectThreshMode uses the Indexing call without a threshold, and threshold is then ignored.
// rects gets nullptr when nothing was found.
int VisualAttention::iGetSaliencyRect(float threshold, int* count, tagVA_RECT** rects) {
  if (pSegmentIndex == nullptr) return kVANoSaliencyRect;
  if (!pParam->SalRectFlag) return 0;
  ImagePlane* map = pParam->SalRectGradFlag ? pGradientMap : pSaliencyMap;
  if (map == nullptr) return kVANoSaliencyRect;
  const int L = pParam->CSSaliencyMapLevel;
  const int W = LevelW(L), H = LevelH(L);
  const int code = pParam->SalRectThreshMode != 0 ? pSegmentIndex->Indexing(map->pPixel, W, H, W)
                                                   : pSegmentIndex->Indexing(threshold, map->pPixel, W, H, W);
  if (code != 0) return code;
  tagVA_RECT* found = nullptr;
  int n = 0;
  pSegmentIndex->GetSegmentIndex(&found, &n);
  if (count) *count = n;
  if (rects) *rects = n >= 1 ? found : nullptr;
  return 0;
}

int VisualAttention::iGetSaliencyRect(int* count, tagVA_RECT** rects) {
  // For the thresholdless modes only; in mode 0 a threshold must be passed to the other overload.
  if (pParam != nullptr && pParam->SalRectThreshMode == 0) return kVANoSaliencyRect;
  return iGetSaliencyRect(0.0f, count, rects);
}

// Writes a red-tinted overlay back into picture. Both picture and map are scaled to a working
// size, the map times weight is added to red, and all channels are divided by weight + 1. With
// weight 1, r becomes (r + m)/2 while g and b halve.
int VisualAttention::iCreateOverlayImg(MIPlane* picture, ImagePlane* map, float weight) {
  if (!bPyramidSizeReady || picture == nullptr || map == nullptr) return kVABadArgument;
  int w = picture->iGetImgWidth(), h = picture->iGetImgHeight();
  // Halves both sides, truncating, until neither exceeds 1024: 3000 × 2000 gives 1500 × 1000, then
  // 750 × 500.
  while (w > 1024 || h > 1024) {
    w /= 2;
    h /= 2;
  }
  if (w < 1 || h < 1) return kVABadArgument;
  MIPlane* work = NewMIPlane(w, h, 4);
  ImagePlane* scaled = NewPlane<ImagePlane>(w, h);
  int code = (work == nullptr || scaled == nullptr) ? kVABadArgument : 0;
  if (code == 0) code = iResizeRGB(work, picture);
  if (code == 0) {
    // The map's width is used as its pitch, so the map is read as dense.
    IIScaleImage(scaled->pPixel, w, h, w, map->pPixel, map->iWidth, map->iHeight, map->iWidth);
    const float div = weight + 1.0f;
    for (int y = 0; y < h; ++y) {
      unsigned char *g = PlaneRowW(work, 0, y), *b = PlaneRowW(work, 1, y), *r = PlaneRowW(work, 2, y);
      const unsigned char* m = scaled->pPixel + static_cast<std::ptrdiff_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        r[x] = ByteOf((static_cast<float>(r[x]) + static_cast<float>(m[x]) * weight) / div);
        g[x] = ByteOf(static_cast<float>(g[x]) / div);
        b[x] = ByteOf(static_cast<float>(b[x]) / div);
      }
    }
    code = iResizeRGB(picture, work);
  }
  // The working planes are freed on every path; deleting a null pointer does nothing.
  delete work;
  delete scaled;
  return code;
}

// ---------------------------------------------------------------------------
// Debug output

int VisualAttention::iDebugDump(const char* path, const float* data, int count, bool append) const {
  FILE* f = nullptr;
  // Append mode opens with r+b, which needs an existing file, and seeks to its end. Otherwise the
  // file is created or truncated even when nothing is written. The data is raw, with no header.
  if (path == nullptr || fopen_s(&f, path, append ? "r+b" : "wb") != 0 || f == nullptr) return kVADumpFile;
  if (append) std::fseek(f, 0, SEEK_END);
  if (count > 0 && data != nullptr) std::fwrite(data, sizeof(float), static_cast<size_t>(count), f);
  std::fclose(f);
  return 0;
}

int VisualAttention::iDebugDump(const char* path, const unsigned char* data, int count, bool append) const {
  FILE* f = nullptr;
  if (path == nullptr || fopen_s(&f, path, append ? "r+b" : "wb") != 0 || f == nullptr) return kVADumpFile;
  if (append) std::fseek(f, 0, SEEK_END);
  if (count > 0 && data != nullptr) std::fwrite(data, 1, static_cast<size_t>(count), f);
  std::fclose(f);
  return 0;
}

int VisualAttention::Dump(const ImagePlane* plane, const char* format, ...) const {
  // Does nothing and returns 0 unless debug dumps are on. Names longer than 255 characters are cut
  // by vsnprintf.
  if (pParam == nullptr || !pParam->OutputDebugDump || plane == nullptr) return 0;
  char name[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(name, sizeof(name), format, args);
  va_end(args);
  // Engine maps are dense: save them through a plane whose pitch is the width.
  ImagePlane dense;
  // Wraps pConstPixel in a view whose pitch is the width, so only planes packed that way come out
  // right. Planes with their own stride go through DumpPitched.
  const int code = dense.iInit(plane->iWidth, plane->iHeight, const_cast<unsigned char*>(plane->pConstPixel),
                               plane->iWidth, plane->iHeight, 0, 0);
  if (code != 0) return code;
  return dense.iSavePGM(name);
}

int VisualAttention::DumpPitched(const ImagePlane* plane, const char* format, ...) const {
  if (pParam == nullptr || !pParam->OutputDebugDump || plane == nullptr) return 0;
  char name[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(name, sizeof(name), format, args);
  va_end(args);
  // Saves with the plane's own stride; used for input and face planes, which are not packed to
  // their width.
  return plane->iSavePGM(name);
}

int VisualAttention::DumpFloats(const float* data, int count, const char* format, ...) const {
  if (pParam == nullptr || !pParam->OutputDebugDump) return 0;
  char name[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(name, sizeof(name), format, args);
  va_end(args);
  // Raw floats with no header, always overwriting the file.
  return iDebugDump(name, data, count, false);
}
