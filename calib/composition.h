// Attention areas, their merging for framing, the composition energies and the
// framing search behind the CA* functions (calib/ca_api.h).
//
// Areas are integer rectangles in some pixel grid: the saliency map or working
// picture while detecting, the 40-pixel colour-statistics picture when they are
// stored, and a grid whose long side has 40 cells while framing.
#pragma once

#include <cstdint>

#include "calib/ca_records.h"
#include "foundation/ksm_image.h"

constexpr int kVAMaxAreas = 16;

// Face direction 0 to 8 of one face (0 frontal or unknown, 1 to 8 sectors of pi/4
// counter-clockwise from the right).
int CAFaceDirection(const CAFaceInfo& face);

// A fraction read back from a stored record: non-finite gives 0, the rest is
// limited to [-1, 2] so that the products with a picture side stay in int range.
float CASanitizeFraction(float f);

class VA {
 public:
  VA();
  virtual ~VA() {}

  int SetAttentionAreaArray(int gridW, int gridH, const _CAAttentionAreaArray* a);
  int CreateAttentionAreaArray(int W, int H, _CAAttentionAreaArray* out);
  void DebugPrint() const;

  // Moves the slots with width * height != 0 and val > 0 to the front, keeping
  // their order, and sets num to their count.
  void CountValid();
  void SwapSlots(int a, int b);

  int32_t num;
  int32_t x[kVAMaxAreas];
  int32_t y[kVAMaxAreas];
  int32_t width[kVAMaxAreas];
  int32_t height[kVAMaxAreas];
  int32_t val[kVAMaxAreas];
  uint8_t isFace[kVAMaxAreas];
  int32_t direction[kVAMaxAreas];
};

class VAArrange : public VA {
 public:
  VAArrange() = default;
  ~VAArrange() override {}

  void AdjustVa(const _ksm_Image* small, const _ksm_Image* map);
  int RectCombine(const _ksm_Image* small);
  void ReAdjustVa(const _ksm_Image* small);
  // HSV copy: byte 0 hue / 2 (0 to 179, 255 for grey), byte 1 saturation, byte 2 value.
  void CvtColor(const _ksm_Image* rgb, _ksm_Image* hsv);
  int saveImage(const _ksm_Image* rgb, const _ksm_Image* hsv);

  int gethueavg(const _ksm_Image* hsv, int i);
  int gethuemain(const _ksm_Image* hsv, int i);
  int gethue00main(const _ksm_Image* hsv, int i);
  int gethue01main(const _ksm_Image* hsv, int i);
  int gethue10main(const _ksm_Image* hsv, int i);
  int gethue11main(const _ksm_Image* hsv, int i);
  int getsat00avg(const _ksm_Image* hsv, int i);
  int getsat01avg(const _ksm_Image* hsv, int i);
  int getsat10avg(const _ksm_Image* hsv, int i);
  int getsat11avg(const _ksm_Image* hsv, int i);
  int getred00avg(const _ksm_Image* rgb, int i);
  int getred01avg(const _ksm_Image* rgb, int i);
  int getred10avg(const _ksm_Image* rgb, int i);
  int getred11avg(const _ksm_Image* rgb, int i);

  float fScaleX = 0.0f;
  float fScaleY = 0.0f;
};

class VAMarge : public VA {
 public:
  explicit VAMarge(const _CAParam* param);
  ~VAMarge() override {}

  void ReAdjust(int gridW, int gridH, unsigned int forceMain);
  void Marge(int gridW, int gridH);
  bool Counts(int i) const { return fWeight[i] >= 0.01f; }

  uint8_t bMainFrame = 0;
  uint8_t bMainPairCut = 0;
  uint8_t bMainPair = 0;
  uint8_t bFreeFrame = 0;
  uint8_t bWeighted = 1;
  float fGridDiag = 0.0f;
  int32_t iGridArea = 0;
  int32_t iBoxLeft = 0, iBoxTop = 0, iBoxRight = 0, iBoxBottom = 0;
  int32_t iBoxArea = 0;
  int32_t iMainIndex = 0;
  int32_t iSecondIndex = 1;
  int32_t iMainArea = 0;
  float fAspectLow = 0.33f;
  float fAspectHigh = 3.0f;
  float fAspectFactor = 0.0f;
  float fSizeFactor = 0.0f;
  float fSizeLow = 0.0f;
  float fSizeHigh = 0.015625f;
  float fMainRatio = 0.0f;
  float fSmallLow = 0.0625f;
  float fSmallHigh = 0.5f;
  float fSmallFactor = 0.0f;
  float fWeight[kVAMaxAreas] = {};
  float fAreaAspect[kVAMaxAreas] = {};
  float fSquareLow = 0.75f;
  float fSquareHigh = 1.33f;
  float fBoxRatioLow = 0.0625f;
  float fBoxRatioHigh = 0.5f;
  float fCutLow = 0.0f;
  float fCutHigh = 1.0f;
};

class FramingSearch;

struct CropRegion {
  CropRegion(const FramingSearch* fs, float aspect);
  int32_t x, y, width, height;
  float angle;
  double energy;
  float comp, cons, penCI, penMC;
  float scaleX, scaleY;
  float aspect;
};

struct SearchRegion {
  SearchRegion(const FramingSearch* fs, float scale);
  int32_t xMin, xMax, yMin, yMax, minW, maxW, minH, maxH;
  float scale;
};

struct ObjectFunction {
  explicit ObjectFunction(float consWeightMin) : fConsWeightMin(consWeightMin) {}
  float w0 = 1.0f, w1 = 1.0f, w2 = 1.0f, w3 = 1.0f;
  float fConsWeightMin;
  float fConsWeightMax = 1.0f;
};

namespace CA {
void SetFuncCoef(ObjectFunction* of, const VAMarge* va);
float CalcCompEnergy(FramingSearch* fs, VAMarge* va, CropRegion* crop);
float CalcConsEnergy(const FramingSearch* fs, const VAMarge* va, CropRegion* crop);
float CalcPenCIEnergy(const FramingSearch* fs, CropRegion* crop);
float CalcPenMCEnergy(const FramingSearch* fs, const VAMarge* va, CropRegion* crop);
// Writes the four terms into crop and returns the weighted objective (lower is better).
double Evaluate(FramingSearch* fs, VAMarge* va, CropRegion* crop, const ObjectFunction* of);
}  // namespace CA

namespace PSO {
struct position {
  int32_t size = 0;
  double x[10] = {};
  double f = 0.0;
  float comp = 0.0f, cons = 0.0f, penCI = 0.0f, penMC = 0.0f;
};
struct velocity {
  int32_t size = 0;
  double v[10] = {};
};
}  // namespace PSO

namespace Opt {
int Coarse2Fine(FramingSearch* fs, VAMarge* va, CropRegion* crop, SearchRegion sr, ObjectFunction* of);
// Particle swarm over x, y and size. Reseeds the process-wide lrand48 state and uses a
// process-wide evaluation counter: not for concurrent use.
int PSO(FramingSearch* fs, VAMarge* va, CropRegion* crop, SearchRegion sr, ObjectFunction* of);
void perf(FramingSearch* fs, int s, VAMarge* va, CropRegion* crop, ObjectFunction* of, PSO::position* p);
void CheckPoint(FramingSearch* fs, VAMarge* va, CropRegion* crop, ObjectFunction* of);
double alea(double a, double b);
int alea_integer(int a, int b);
}  // namespace Opt

class FramingSearch {
 public:
  FramingSearch(int width, int height, int gridW, int gridH)
      : iWidth(width), iHeight(height), iGridW(gridW), iGridH(gridH) {}
  virtual ~FramingSearch() {}

  int Search(const _CAParam* param, VAMarge* va, _CAResult* result);
  static float calculateMaximumRegionMin(int W, int H, float aspect);
  void correct(float aspect, _CAResult* r) const;

  int32_t iWidth, iHeight, iGridW, iGridH;
  uint8_t bFreeAspect = 0;
  uint8_t bFaceRule = 1;
  uint8_t bCoarse2Fine = 1;
};
