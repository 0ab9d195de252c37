// The composition function API used by the photo analysis.
//
//   CADetectSubject   one packed picture (and optionally the faces already found)
//                     -> at most 16 attention areas normalised to the picture;
//   CASearchFraming   those areas -> the best crop for an aspect ratio and a
//                     magnification limit, normalised to the picture;
//   CAGetDefaultParam, CADisposeAttentionAreaArray, CAGetLibVersion.
//
// Results: 0 success, 1 visual attention failed, 2 image step failed, 3 invalid
// argument, 4 out of memory, 11 debug file could not be opened, 12 framing result
// out of range. Every failure prints one line on stderr. Everything runs on the
// caller's thread and nothing survives between calls.
#pragma once

#include <cstdint>

#include "calib/ca_records.h"
#include "calib/param_va.h"
#include "foundation/ksm_image.h"

class MIPlane;
class VA;
class VAArrange;

extern "C" {
_CALibVersion CAGetLibVersion();
int32_t CADisposeAttentionAreaArray(_CAAttentionAreaArray* pAttentionAreaArray);
int32_t CAGetDefaultParam(_CAParam* pParam);
// width, height: the pixel size of the picture the areas were detected on.
int32_t CASearchFraming(uint32_t width, uint32_t height, const _CAParam* pParam,
                        const _CAAttentionAreaArray* pAttentionAreaArray, _CAResult* pResult);
// pBuf: height rows rowstride bytes apart (negative: bottom-up rows, pBuf the top
// row). The output array must be empty; release it with CADisposeAttentionAreaArray.
int32_t CADetectSubject(const uint8_t* pBuf, uint32_t width, uint32_t height, int32_t rowstride,
                        _CAColorOrder colorOrder, const _CAFaceInfoArray* pFaceInfoArray,
                        _CAAttentionAreaArray* pAttentionAreaArray);
}

// The detect-subject driver, one per CADetectSubject call.
class CAinterface {
 public:
  CAinterface() = default;
  virtual ~CAinterface();

  _ksm_Image* CreateShrinkImage(const _ksm_Image* image, int maxSide);
  MIPlane* CreateMIPlane(const _ksm_Image* image);
  void DisposeMIPlane(MIPlane** plane);
  int Detect(const MIPlane* plane, const _CAFaceInfoArray* faces, VA* va);
  int Do_VA(const MIPlane& plane, ParamIO param, VA* va);
  int ArrangeVa(const _ksm_Image* small, VAArrange* va);

  ParamMem param;
  _ksm_Image* pSaliencyImg = nullptr;
  uint8_t bUseFaceInfo = 1;
  uint8_t bDebugOutput = 0;
  const char* pOutputDir = "./out";
  uint8_t bRectCombine = 1;
};
