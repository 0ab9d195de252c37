// A bank of complex Gabor kernels, one per (frequency, orientation), applied to a
// whole picture (power and phase maps, spatially or through the frequency domain) or
// at one point (a jet: the responses of every kernel).
//
// Kernel layout: frequencies in order, orientations within a frequency; each kernel
// is a real plane of R_f x C_f floats followed by an imaginary plane. Whole-picture
// response (f, o) is the W x H plane (f * O + o) * W * H floats into the output.
#pragma once

#include <cstdint>

namespace kfacecore_VA {

class GaborFilter {
 public:
  GaborFilter() = default;
  ~GaborFilter();
  GaborFilter(const GaborFilter&) = delete;
  GaborFilter& operator=(const GaborFilter&) = delete;

  // Configuration. The array setters copy `count` values; the count setters only
  // store the count, which Init checks against the arrays.
  void SetFDomain(bool on) { bFDomain = on; }
  bool GetFDomain() const { return bFDomain; }
  void SetKernelType(int type) { iKernelType = type; }
  void SetNumOfOrientations(int n) { iNumOfOrientations = n; }
  void SetNumOfFrequencies(int n) { iNumOfFrequencies = n; }
  void SetSkip(int step) { iSkip = step; }
  void SetBoundaryHandler(int rule) { iBoundaryHandler = rule; }
  void SetRows(const int32_t* rows, int count);
  void SetCols(const int32_t* cols, int count);
  void SetFrequencies(const float* values, int count);
  void SetOrientations(const float* angles, int count);
  // Angles k * pi / n, k = 0 .. n - 1.
  void SetOrientationsAuto(int n);
  // Spatial, 8 orientations, 5 frequencies half an octave apart around 0.25, type 1, 24 x 24.
  void DefaultConfig();
  void PrintConfig() const;
  // Makes the kernels; leaves them unset when the configuration is inconsistent.
  void Init();

  int GetDimOfJet() const { return iDimOfJet; }
  int GetNumOfOrientations() const { return iNumOfOrientations; }
  int GetNumOfFrequencies() const { return iNumOfFrequencies; }
  int GetBoundaryHandler() const { return iBoundaryHandler; }
  int GetKernelRows(int f) const { return pKernelRows[f]; }
  int GetKernelCols(int f) const { return pKernelCols[f]; }
  int GetMaxKernelRow() const;
  int GetMaxKernelCol() const;
  int64_t GetGaborKernelBufferSize() const;
  int64_t GetGaborPowerBufferSize(int W, int H) const;
  int64_t GetMemoryOffset(int f, int o) const;
  float* GetGaborPowerResponsePointer(int W, int H, int f, int o, float* base) const;
  float* GetGaborKernel() const;
  float* GetGaborKernel(int f) const;
  float* GetGaborKernel(int f, int o) const;
  float* GetGaborKernel(int f, int o, int part) const;

  // Whole-picture responses; `out` holds GetGaborPowerBufferSize(W, H) floats.
  void GaborPower(int W, int H, const unsigned char* picture, float* out, int rule);
  void GaborPhase(int W, int H, const unsigned char* picture, float* out, int rule);
  void GaborPowerPhase(int W, int H, const unsigned char* picture, float* power, float* phase,
                       int rule);
  void GaborPowerFloat(int W, int H, const float* picture, float* out, int rule);
  void GaborPhaseFloat(int W, int H, const float* picture, float* out, int rule);
  void GaborPowerPhaseFloat(int W, int H, const float* picture, float* power, float* phase,
                            int rule);

  // Jets at (x, y). The masked forms select dimension d = f * O + o by bit d of
  // (maskLow, maskHigh); dimensions from 64 on are never selected.
  void ComputeGaborPowerJet(int x, int y, int W, int H, const unsigned char* picture, float* jet,
                            int rule);
  void ComputeGaborPhaseJet(int x, int y, int W, int H, const unsigned char* picture, float* jet,
                            int rule);
  void ComputeGaborPowerJetFloat(int x, int y, int W, int H, const float* picture, float* jet,
                                 int rule);
  void ComputeGaborPowerJetNoHamidashi(int x, int y, int W, int H, const unsigned char* picture,
                                       float* jet);
  void ComputeGaborPowerJetDimMask(int x, int y, int W, int H, const unsigned char* picture,
                                   float* jet, uint32_t maskLow, uint32_t maskHigh, int rule);
  void ComputeGaborPowerJetDimMask(int x, int y, int W, int H, const float* picture, float* jet,
                                   uint32_t maskLow, uint32_t maskHigh, int rule);
  void ComputeGaborPowerJetDimMaskNoHamidashi(int x, int y, int W, int H,
                                              const unsigned char* picture, float* jet,
                                              uint32_t maskLow, uint32_t maskHigh);
  void ComputeGaborPowerJetDimMaskNoHamidashi(int x, int y, int W, int H, const float* picture,
                                              float* jet, uint32_t maskLow, uint32_t maskHigh);
  void ComputeGaborPowerJetDimMaskAll(int x, int y, int W, int H, const unsigned char* picture,
                                      float* jet, uint32_t maskLow, uint32_t maskHigh);
  void ComputeGaborPowerJetDimMaskAllNoHamidashi(int x, int y, int W, int H,
                                                 const unsigned char* picture, float* jet,
                                                 uint32_t maskLow, uint32_t maskHigh);

  // Kernel making.
  void MakeGaborKernels();
  void MakeSpatialGaborKernel(float* kernels, int f, int o);
  void MakeSpatialGaborKernelMalsburg(float* kernels, int f, int o);
  void MakeSpatialGaborKernelMalsburg2(float* kernels, int f, int o);
  void MakeFrequentialGaborKernel(float* kernels, int f);
  // Product of a picture spectrum with kernel (f, o)'s spectrum, inverse transform,
  // and the power (and phase) of the W x H window in the middle of the grid.
  void ConvPowerFDomain(int W, int H, const float* re, const float* im, float* out, int f, int o);
  void ConvPowerPhaseFDomain(int W, int H, const float* re, const float* im, float* power,
                             float* phase, int f, int o);

  bool bFDomain = false;
  int32_t iKernelType = 1;
  int32_t iNumOfOrientations = 0;
  float* pOrientations = nullptr;
  int32_t iNumOfFrequencies = 0;
  float* pFrequencies = nullptr;
  int32_t* pKernelRows = nullptr;
  int32_t* pKernelCols = nullptr;
  float* pKernels = nullptr;
  int32_t iDimOfJet = 0;
  int32_t iSkip = 1;
  int32_t iBoundaryHandler = 0;

 private:
  enum class JetRoad { kRule, kNoBounds, kZeroPad };
  template <class Pixel>
  void PowerJet(int x, int y, int W, int H, const Pixel* picture, float* jet, int rule,
                JetRoad road, bool masked, bool write_all, uint32_t low, uint32_t high,
                bool phase);
  template <class Pixel>
  void WholeSpatial(int W, int H, const Pixel* picture, float* power, float* phase, int rule);
  bool FrequencyRoadFits(int W, int H) const;
  void WholeFrequency(int W, int H, const unsigned char* picture, float* power, float* phase);

  int orientationCount_ = 0;
  int frequencyCount_ = 0;
  int rowsCount_ = 0;
  int colsCount_ = 0;
};

}  // namespace kfacecore_VA
