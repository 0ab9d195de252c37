// The saliency engine: turns one colour picture into an 8-bit saliency map.
//
// The picture is split into feature channels (intensity, luma, colour opponency,
// orientation, faces); each channel is reduced into a pyramid, centre-surround
// difference maps between a fine and a coarse level are normalised (linear rescale,
// then a difference-of-Gaussians inhibition), and the difference maps are combined
// into feature maps, conspicuity maps and the saliency map, either by weighted means
// (linear road) or by a small tanh network (learned road, the default). From the
// saliency map come a gradient map and, through CMapSegmentIndex, salient rectangles.
//
// Use: iInit (picture in chroma format 4 = G, B, R or 2 = Y, Cb, Cr, and a checked
// ParamVA that must outlive the object), then iCreateSaliency once, then the getters.
// Every setting comes from the record, which the engine never writes.
//
// Feature maps are numbered in kind order (intensity 1, luma 1, RGB 2, CrCb 2, Gabor 4,
// edge 4, face 1); a kind that is off takes no numbers. Every map the engine makes is a
// dense width x height array at its plane's pixel pointer. Level L is
// CSSaliencyMapLevel, level c0 CSCenterLevelFrom (0-based).
//
// Results are 0 or one of the codes below; plane, segmentation and detector codes
// pass through unchanged. Nothing is thrown.
#pragma once

#include <cstdint>

#include "calib/image_plane.h"
#include "calib/map_segment_index.h"
#include "calib/param_va.h"
#include "calib/pixdif_detector.h"

namespace kfacecore_VA {
class GaborFilter;
}

constexpr int kVABadArgument = 0x3001000;
constexpr int kVAAlreadyRun = 0x3001001;
constexpr int kVANoIntensityInput = 0x3002000;
constexpr int kVANoColorInput = 0x3002001;
constexpr int kVANoOrientationInput = 0x3002002;
constexpr int kVABadPyramid = 0x3003000;
constexpr int kVANoCSMap = 0x3003001;
constexpr int kVANoFeatureMap = 0x3003002;
constexpr int kVANoConspicuityMap = 0x3003003;
constexpr int kVANoSaliencyMap = 0x3003004;
constexpr int kVANoGradientMap = 0x3003005;
constexpr int kVAPlaneSizeMismatch = 0x3004000;
constexpr int kVAColorMismatch = 0x3005000;
constexpr int kVADumpFile = 0x3006000;
constexpr int kVANoSaliencyRect = 0x3007001;

// The squashing function's sampled table: entry i is G(-2 + i / 128) for the default
// sigmoid settings (-2, 2, 128), six decimals.
extern const float kSigmoidTable[513];

// x quantised to steps of 1/n (positive values to the nearest step, negative ones
// toward zero); x itself when n is 0.
float fApproximate(float x, int n);
// x clamped into [lo, hi] when both are non-zero, then quantised.
float fApproximateRange(float x, int n, float lo, float hi);

class VisualAttention {
 public:
  VisualAttention() = default;
  ~VisualAttention() { vReset(); }
  VisualAttention(const VisualAttention&) = delete;
  VisualAttention& operator=(const VisualAttention&) = delete;

  int iInit(MIPlane* picture, const ParamVA* record);
  // Runs everything once. With a detector and a face list the face map is painted from
  // the list; otherwise the engine's own detector runs when FaceDetectionCallFlag made it.
  int iCreateSaliency(kfacecore_VA::PixDifTreeDetector* detector, kfacecore_VA::FaceResultList* faces);
  int iCreateSaliency() { return iCreateSaliency(nullptr, nullptr); }

  int iGetSaliencyMap(ImagePlane** out);
  int iGetGradientSaliencyMap(ImagePlane** out);
  int iGetFeatureMap(ImagePlane*** out);
  int iGetCSMap(ImagePlane**** out);
  int iGetConspicuityMap(ImagePlane*** out);
  // Rectangles of the gradient (SalRectGradFlag) or saliency map; the array belongs to
  // the rectangle finder until its next search.
  int iGetSaliencyRect(float threshold, int* count, tagVA_RECT** rects);
  int iGetSaliencyRect(int* count, tagVA_RECT** rects);

  // Colour conversions (integer arithmetic, equal sizes).
  int iRGB2YCbCr(const MIPlane* src, MIPlane* dst);
  int iYCbCr2RGB(const MIPlane* src, MIPlane* dst);
  int iRGB2Gray(const MIPlane* src, ImagePlane* dst);
  int iRGB2Interleav(const MIPlane* src, unsigned char* dst);
  int iResizeRGB(MIPlane* dst, const MIPlane* src);
  int iResizeYCbCr(MIPlane* dst, const MIPlane* src);
  int iCreateOverlayImg(MIPlane* picture, ImagePlane* map, float weight);
  int iDebugDump(const char* path, const float* data, int count, bool append) const;
  int iDebugDump(const char* path, const unsigned char* data, int count, bool append) const;

  // Pyramid, centre-surround maps and normalisation.
  int iInitPyramidSize(int w, int h);
  int iCreatePyramid(const ImagePlane* plane);
  int iResizePyramidImage(unsigned char* dst, int dstW, int dstH, const unsigned char* src, int srcW, int srcH);
  int iResizePyramidX2tap(unsigned char* dst, int dstW, const unsigned char* src, int srcW, int srcH);
  int iResizePyramidY2tap(unsigned char* dst, int dstH, const unsigned char* src, int srcW, int srcH);
  int iResizePyramidX6tap(unsigned char* dst, int dstW, const unsigned char* src, int srcW, int srcH);
  int iResizePyramidY6tap(unsigned char* dst, int dstH, const unsigned char* src, int srcW, int srcH);
  int iCreateCenterSurroud();
  int iCSDiffImg(int c, int s);
  int iCSAttenuateBorder(int c, int s, int border);
  int iNormalizeMap(ImagePlane* plane);
  int iNormalizeLinear(ImagePlane* plane);
  int iNormalizeLinearChar(unsigned char* data, int count);
  int iNormalizeLinearFloat(float* data, int count);
  int iNormalizeDoG(ImagePlane* plane);
  int iNormalizeDoGReduction(ImagePlane* plane);
  int iConvGaussianFilter(ImagePlane* plane, float* out, float factor, float gain);
  int iGaussian1D(float* kernel, float sigma, float gain, int radius);
  int iApplyFilterX(int taps, const float* kernel, int width, int height, const unsigned char* in, float* out);
  int iApplyFilterY(int taps, const float* kernel, int width, int height, const float* in, float* out);
  int iConvertFloat2UC(ImagePlaneFloat* src, ImagePlane* dst, int rescale);
  int iConvertUC2Float(ImagePlane* src, ImagePlaneFloat* dst, int rescale);

  // Weights and combination of maps.
  int iInitWeight();
  int iCreateFeatureMap();
  int iCreateConspicuityMap();
  int iCreateSaliencyMap();
  int iCreateLearningFeatureMap();
  int iCreateLearningFaceFeatureMap();
  int iCreateLearningConspicuityMap();
  int iCreateLearningSaliencyMap();
  // G(x): the squashing function of a learned node under the record's sigmoid settings.
  float fSigmoid(float x) const;

  // Steps of iInit and iCreateSaliency.
  int iInitInputImg(MIPlane* picture);
  int iInitInputRGBImg(MIPlane* picture);
  int iInitInputYCbCrImg(MIPlane* picture);
  int iInitInputFaceSize(int w, int h);
  int iInitInputFaceImg(MIPlane* picture);
  int iInitInputFaceRGBImg(MIPlane* picture);
  int iInitInputFaceYCbCrImg(MIPlane* picture);
  int iInitFaceDetector();
  int iInitGaborFilter();
  int iInitSailency();
  int iInitMapSegmentIndex();
  int iCreateIntensity();
  int iCreateIntensityY();
  int iCreateColorRGB();
  int iCreateColorCrCb();
  int iCreateOriGabor();
  int iSetOriGabor(int k);
  int iCreateOriEdge(int k);
  int iCreateOriEdgeSobelRoberts(int k);
  int iCreateOriEdgeGaborReduction(int k);
  int iCreateFace(kfacecore_VA::PixDifTreeDetector* detector, kfacecore_VA::FaceResultList* faces);
  int iCreateFaceWithDetection();
  int iCreateFaceFeatureMap();
  int iCreateGradientSaliencyMap();
  void vReset();
  void vResetInputImg();
  void vResetInputFaceImg();
  void vResetInputFaceSize();
  void vResetFaceDetector();
  void vResetGaborFilter();
  void vResetSailency();
  void vResetPyramidSize();
  void vResetWeight();
  void vResetMapSegmentIndex();

  const ParamVA* pParam = nullptr;
  MIPlane* pInputRGB = nullptr;
  MIPlane* pInputYCbCr = nullptr;
  MIPlane* pFaceRGB = nullptr;
  MIPlane* pFaceYCbCr = nullptr;
  unsigned char* pFaceInterleaved = nullptr;
  ImagePlane* pFaceGray = nullptr;
  int32_t iFaceWidth = 0;
  int32_t iFaceHeight = 0;
  int32_t bFaceSizeReady = 0;
  kfacecore_VA::PixDifTreeDetector* pFaceDetector = nullptr;
  kfacecore_VA::GaborFilter* pGabor = nullptr;
  float* pGaborPower = nullptr;
  float** ppCSWeight = nullptr;
  float* pFeatureWeight = nullptr;
  float fSaliencyWeight = 0.0f;
  int32_t iNumFeatureMap = 0;
  int32_t iNumFeatureKind = 0;
  ImagePlane* pIntensity = nullptr;
  ImagePlane* pIntensityY = nullptr;
  ImagePlane* pColorRG = nullptr;
  ImagePlane* pColorBY = nullptr;
  ImagePlane* pColorCr = nullptr;
  ImagePlane* pColorCb = nullptr;
  ImagePlane* pOriGabor = nullptr;
  ImagePlane* pOriEdge = nullptr;
  float* pOriEdgeConv = nullptr;
  ImagePlane* pFaceMap = nullptr;
  ImagePlane** ppFeatureMap = nullptr;
  unsigned char** ppFeatureRow = nullptr;
  ImagePlane** ppConspicuityMap = nullptr;
  ImagePlane* pSaliencyMap = nullptr;
  ImagePlane* pGradientMap = nullptr;
  ImagePlane* pFeatureTemp = nullptr;
  ImagePlaneFloat** ppFeatureMapF = nullptr;
  float** ppFeatureRowF = nullptr;
  ImagePlaneFloat** ppConspicuityMapF = nullptr;
  ImagePlaneFloat* pSaliencyMapF = nullptr;
  ImagePlane** ppPyramid = nullptr;
  unsigned char* pPyramidTemp = nullptr;
  int32_t* pLevelWidth = nullptr;
  int32_t* pLevelHeight = nullptr;
  int32_t* pLevelSize = nullptr;
  int32_t bPyramidSizeReady = 0;
  ImagePlane** ppCSMap = nullptr;
  ImagePlane*** pppCSMapStore = nullptr;
  unsigned char** ppCSRow = nullptr;
  ImagePlane* pCSDiff = nullptr;
  unsigned char* pCSDiffBuffer = nullptr;
  float* pBorderWeight = nullptr;
  float* pGaussKernel = nullptr;
  float* pDoGExc = nullptr;
  float* pDoGInh = nullptr;
  float* pFilterTemp = nullptr;
  int32_t* pFilterOffset = nullptr;
  int32_t iFeatureIndex = 0;
  CMapSegmentIndex* pSegmentIndex = nullptr;

 private:
  int CheckRecord(const ParamVA* record) const;
  int MakeFeatureMapOf(const ImagePlane* channel);
  int Dump(const ImagePlane* plane, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // A plane read through its own pitch (inputs, face pictures, face map).
  int DumpPitched(const ImagePlane* plane, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  int DumpFloats(const float* data, int count, const char* format, ...) const
      __attribute__((format(printf, 4, 5)));
  int GaussRadius(int w, int h, float factor) const;
  int LevelW(int level) const { return pLevelWidth[level]; }
  int LevelH(int level) const { return pLevelHeight[level]; }
  int iKindOfMap(int map) const;
  int32_t iKernelCapacity = 0;  // floats of pGaussKernel and int32s of pFilterOffset
  int32_t iNumConspicuity = 0;  // kinds with a conspicuity plane
};
