/*
 * Builds a bank of Gabor kernels, one per frequency and orientation, and convolves pictures with
 * them. It yields power and phase responses over a whole picture, or a jet of values at one point.
 * The setters copy orientations, frequencies and kernel sides into owned buffers; Init must
 * follow, and it lays every kernel into one buffer, frequency by frequency, each orientation
 * holding its real half and then its imaginary half. With bFDomain set, the kernels are stored as
 * 2-D spectra, and only whole-picture power or power-and-phase of byte pictures is computed, by
 * multiplying spectra. Response buffers hold one W*H plane per frequency and orientation,
 * frequency-major.
 */
#include "calib/gabor.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "calib/convolution.h"
#include "calib/fourier.h"
#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

namespace kfacecore_VA {

namespace {

// Truncated pi, used by the orientation spacing and the Malsburg kernel formulas.
constexpr float kPi = 3.141592f;

// Frees whatever was stored first, so the target ends null with count 0 on null input, a count
// below 1, or allocation failure. Only allocation failure returns false; empty input counts as
// success.
template <class T>
bool CopyArray(T** target, int* stored_count, const T* values, int count) {
  platform::Free(*target);
  *target = nullptr;
  *stored_count = 0;
  if (values == nullptr || count < 1) return true;
  T* copy = static_cast<T*>(platform::Malloc(sizeof(T) * static_cast<size_t>(count)));
  if (copy == nullptr) return false;
  std::memcpy(copy, values, sizeof(T) * static_cast<size_t>(count));
  *target = copy;
  *stored_count = count;
  return true;
}

// Coordinates of kernel element (i, j): spatial kernels have their origin at row
// R/2 - 1, column C/2 - 1 with axes pointing up and left; frequency-domain kernels
// have it at (0, 0) with negative coordinates wrapped to the far end.
void KernelCoordinate(bool fdomain, int R, int C, int i, int j, float* x, float* y) {
  // With R = 24, frequency rows 0 to 11 map to y = 0 to 11 and row 12 to -12. Spatial row 0 maps
  // to y = 11 and row 23 to -12.
  if (fdomain) {
    *y = static_cast<float>(i <= R / 2 - 1 ? i : i - R);
    *x = static_cast<float>(j <= C / 2 - 1 ? j : j - C);
  } else {
    *y = static_cast<float>((R / 2 - 1) - i);
    *x = static_cast<float>((C / 2 - 1) - j);
  }
}

// Power and/or phase of one kernel over a byte or float picture.
void ComplexResponse(int W, int H, const unsigned char* in, float* power, float* phase,
                     const float* real, const float* imag, int kcols, int krows, int rule,
                     int step) {
  // Picks the convolution routine by which outputs are non-null; with both null nothing is
  // computed.
  if (power && phase) {
    ConvComplexPowerPhase(W, H, in, power, phase, real, imag, kcols, krows, rule, step);
  } else if (power) {
    ConvComplexPower(W, H, in, power, real, imag, kcols, krows, rule, step);
  } else if (phase) {
    ConvComplexPhase(W, H, in, phase, real, imag, kcols, krows, rule, step);
  }
}

void ComplexResponse(int W, int H, const float* in, float* power, float* phase, const float* real,
                     const float* imag, int kcols, int krows, int rule, int step) {
  if (power && phase) {
    ConvComplexPowerPhaseFloat(W, H, in, power, phase, real, imag, kcols, krows, rule, step);
  } else if (power) {
    ConvComplexPowerFloat(W, H, in, power, real, imag, kcols, krows, rule, step);
  } else if (phase) {
    ConvComplexPhaseFloat(W, H, in, phase, real, imag, kcols, krows, rule, step);
  }
}

// Tests bit d of a 64-bit mask split into low (dimensions 0 to 31) and high (32 to 63); d = 35
// reads bit 3 of high. Dimensions 64 and up are never selected.
bool Selected(int d, uint32_t low, uint32_t high) {
  if (d < 32) return (low >> d) & 1u;
  if (d < 64) return (high >> (d - 32)) & 1u;
  return false;
}

}  // namespace

// Frees all five owned arrays; Free is handed null for any array never set.
GaborFilter::~GaborFilter() {
  platform::Free(pOrientations);
  platform::Free(pFrequencies);
  platform::Free(pKernelRows);
  platform::Free(pKernelCols);
  platform::Free(pKernels);
}

// The stored count kept beside each array lets later loops stop at the shorter of the configured
// count and the stored length.
void GaborFilter::SetRows(const int32_t* rows, int count) {
  CopyArray(&pKernelRows, &rowsCount_, rows, count);
}

void GaborFilter::SetCols(const int32_t* cols, int count) {
  CopyArray(&pKernelCols, &colsCount_, cols, count);
}

void GaborFilter::SetFrequencies(const float* values, int count) {
  if (!CopyArray(&pFrequencies, &frequencyCount_, values, count)) {
    printf_s("new :: frequency Allocation Error!! GaborFilter()\n");
  }
}

void GaborFilter::SetOrientations(const float* angles, int count) {
  if (!CopyArray(&pOrientations, &orientationCount_, angles, count)) {
    printf_s("new :: orientation Allocation Error!! GaborFilter()\n");
  }
}

// Spreads n angles evenly over half a turn: n = 8 gives k * pi / 8 for k = 0 to 7. On allocation
// failure no orientations remain stored.
void GaborFilter::SetOrientationsAuto(int n) {
  platform::Free(pOrientations);
  pOrientations = nullptr;
  orientationCount_ = 0;
  if (n < 1) return;
  pOrientations = static_cast<float*>(platform::Malloc(sizeof(float) * static_cast<size_t>(n)));
  if (pOrientations == nullptr) {
    printf_s("new :: orientation Allocation Error!! GaborFilter()\n");
    return;
  }
  for (int k = 0; k < n; ++k) pOrientations[k] = static_cast<float>(k) * kPi / static_cast<float>(n);
  orientationCount_ = n;
}

// Sets spatial kernels of type 1, with 8 orientations and 5 frequencies, each kernel 24x24. Init
// must still be called to build the kernels.
void GaborFilter::DefaultConfig() {
  bFDomain = false;
  iKernelType = 1;
  SetNumOfOrientations(8);
  SetOrientationsAuto(8);
  static const float kFrequencies[5] = {0.3536f, 0.2973f, 0.25f, 0.2102f, 0.1768f};
  static const int32_t kSides[5] = {24, 24, 24, 24, 24};
  SetNumOfFrequencies(5);
  if (!CopyArray(&pFrequencies, &frequencyCount_, kFrequencies, 5)) {
    printf_s("new :: sigma Allocation Error!! GaborFilter()\n");
  }
  SetRows(kSides, 5);
  SetCols(kSides, 5);
}

// Every loop is bounded by the stored lengths too, so printing never reads past an array shorter
// than its configured count.
void GaborFilter::PrintConfig() const {
  printf_s("######### Gabor Filter Config ##################\n");
  printf_s(bFDomain ? "Frequency Domain Gabor Kernel.\n" : "Spatial Domain Gabor Kernel.\n");
  printf_s("num of orientations = %d\n", iNumOfOrientations);
  printf_s("       orientation  : \n");
  for (int o = 0; o < iNumOfOrientations && o < orientationCount_; ++o) {
    printf_s("   %f\n", static_cast<double>(pOrientations[o]));
  }
  printf_s("num of frequencies       = %d", iNumOfFrequencies);
  for (int f = 0; f < iNumOfFrequencies && f < frequencyCount_ && f < rowsCount_ && f < colsCount_;
       ++f) {
    printf_s("   %f (%dx%d)\n", static_cast<double>(pFrequencies[f]), pKernelRows[f], pKernelCols[f]);
  }
  printf_s("#####################################################\n");
}

// Call after configuring: the default gives a jet dimension of 8 * 5 = 40. MakeGaborKernels leaves
// the kernels null if the configuration is inconsistent.
void GaborFilter::Init() {
  iDimOfJet = iNumOfOrientations * iNumOfFrequencies;
  MakeGaborKernels();
}

int GaborFilter::GetMaxKernelRow() const {
  int best = 0;
  for (int f = 0; f < iNumOfFrequencies && f < rowsCount_; ++f) {
    if (pKernelRows[f] > best) best = pKernelRows[f];
  }
  return best;
}

int GaborFilter::GetMaxKernelCol() const {
  int best = 0;
  for (int f = 0; f < iNumOfFrequencies && f < colsCount_; ++f) {
    if (pKernelCols[f] > best) best = pKernelCols[f];
  }
  return best;
}

// Each kernel takes 2 * R * C floats for its real and imaginary halves; the default is 5 * 8 * 2 *
// 24 * 24 = 46080 floats.
int64_t GaborFilter::GetGaborKernelBufferSize() const {
  int64_t total = 0;
  for (int f = 0; f < iNumOfFrequencies && f < rowsCount_ && f < colsCount_; ++f) {
    total += static_cast<int64_t>(iNumOfOrientations) * 2 * pKernelRows[f] * pKernelCols[f];
  }
  return total;
}

int64_t GaborFilter::GetGaborPowerBufferSize(int W, int H) const {
  return static_cast<int64_t>(W) * H * iNumOfOrientations * iNumOfFrequencies;
}

// Adds the full blocks of the earlier frequencies, then o kernels inside block f. With the
// defaults, f = 1 and o = 2 give 8*2*576 + 2*2*576 = 11520. f is not range-checked here.
int64_t GaborFilter::GetMemoryOffset(int f, int o) const {
  int64_t offset = 0;
  for (int i = 0; i < f; ++i) {
    offset += static_cast<int64_t>(iNumOfOrientations) * 2 * pKernelRows[i] * pKernelCols[i];
  }
  return offset + static_cast<int64_t>(o) * 2 * pKernelRows[f] * pKernelCols[f];
}

// Plane (f, o) starts at (f * orientations + o) * W * H; with 8 orientations, f = 1 and o = 2 is
// plane 10.
float* GaborFilter::GetGaborPowerResponsePointer(int W, int H, int f, int o, float* base) const {
  return base + (static_cast<int64_t>(f) * iNumOfOrientations + o) * W * H;
}

// Returns null, with a message on stderr, while no kernels are built; the indexed overloads pass
// that null on.
float* GaborFilter::GetGaborKernel() const {
  if (pKernels == nullptr) {
    fprintf_s(stderr, "ERROR!! gabor_ == 0\n");
    fprintf_s(stderr, "Maybe gabor.cfg??\n");
  }
  return pKernels;
}

float* GaborFilter::GetGaborKernel(int f) const { return GetGaborKernel(f, 0); }

float* GaborFilter::GetGaborKernel(int f, int o) const {
  float* all = GetGaborKernel();
  return all == nullptr ? nullptr : all + GetMemoryOffset(f, o);
}

// Part 1 selects the imaginary half, which follows the R*C real values; any other part gives the
// real half.
float* GaborFilter::GetGaborKernel(int f, int o, int part) const {
  float* kernel = GetGaborKernel(f, o);
  if (kernel == nullptr) return nullptr;
  return part == 1 ? kernel + static_cast<int64_t>(pKernelRows[f]) * pKernelCols[f] : kernel;
}

// Builds one kernel of type 1. The phase grows with position along the orientation theta; the real
// part is its cosine and the imaginary part its negated sine, both weighted by a Gaussian envelope
// that shrinks as the frequency rises. Positions come from KernelCoordinate, so with bFDomain the
// values are laid out wrapped, ready for the transform.
void GaborFilter::MakeSpatialGaborKernel(float* kernels, int f, int o) {
  const int R = pKernelRows[f], C = pKernelCols[f];
  float* real = kernels + GetMemoryOffset(f, o);
  float* imag = real + static_cast<int64_t>(R) * C;
  const float v = pFrequencies[f];
  const double theta = static_cast<double>(pOrientations[o]);
  const float st = static_cast<float>(std::sin(theta));
  const float ct = static_cast<float>(std::cos(theta));
  const float omega = 6.283184f * v;
  const float omega2 = omega * omega;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) {
      float x, y;
      KernelCoordinate(bFDomain, R, C, i, j, &x, &y);
      // along is the coordinate in direction theta and u the one across it; both share one
      // divisor, so the envelope is round.
      const float along = y * st + x * ct;
      const float phi = omega * along;
      const float u = y * ct - x * st;
      const float w = -along;
      const float envelope = static_cast<float>(
          std::exp(static_cast<double>(-(omega2 / 2.0f) * (u * u / 39.4784f + w * w / 39.4784f))));
      const float a = (omega2 / 39.4784f) * envelope;
      real[i * C + j] = a * static_cast<float>(std::cos(static_cast<double>(phi)));
      imag[i * C + j] = -a * static_cast<float>(std::sin(static_cast<double>(phi)));
    }
  }
}

namespace {

// Wave number and envelope width shared by the two Malsburg kernel types.
struct MalsburgTerms {
  float k, sigma;
};

// ct*ct + st*st is 1, so the envelope is exp(-k^2 r^2 / (2 sigma^2)). constant is subtracted from
// both the cosine and the negated sine before weighting.
void MakeMalsburg(float* real, float* imag, int R, int C, const MalsburgTerms& t, double theta,
                  float constant, bool fdomain) {
  const float st = static_cast<float>(std::sin(theta));
  const float ct = static_cast<float>(std::cos(theta));
  const float k2 = t.k * t.k;
  const float s2 = t.sigma * t.sigma;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) {
      float x, y;
      KernelCoordinate(fdomain, R, C, i, j, &x, &y);
      const float phi = t.k * (y * st + x * ct);
      const float e = static_cast<float>(
          std::exp(static_cast<double>(-k2 * (x * x + y * y) * (ct * ct + st * st) / (2.0f * s2))));
      const float a = (k2 * ct * ct / s2) * e;
      real[i * C + j] = (static_cast<float>(std::cos(static_cast<double>(phi))) - constant) * a;
      imag[i * C + j] = (-static_cast<float>(std::sin(static_cast<double>(phi))) - constant) * a;
    }
  }
}

}  // namespace

// The wave number halves every two frequency steps: f = 0 gives pi/2 and f = 2 gives pi/4. sigma
// is pi times the stored frequency.
void GaborFilter::MakeSpatialGaborKernelMalsburg(float* kernels, int f, int o) {
  const int R = pKernelRows[f], C = pKernelCols[f];
  float* real = kernels + GetMemoryOffset(f, o);
  MalsburgTerms t;
  t.k = kPi * static_cast<float>(std::pow(2.0, -(f + 2) / 2.0));
  t.sigma = kPi * pFrequencies[f];
  const float constant = static_cast<float>(std::exp(static_cast<double>(-t.sigma * t.sigma / 2.0f)));
  MakeMalsburg(real, real + static_cast<int64_t>(R) * C, R, C, t,
               static_cast<double>(pOrientations[o]), constant, bFDomain);
}

// The wave number doubles per frequency step: f = 0 gives 2 * 6.283184 * 0.015625, about 0.196.
// constant is scaled by k over sigma times the square root of pi.
void GaborFilter::MakeSpatialGaborKernelMalsburg2(float* kernels, int f, int o) {
  const int R = pKernelRows[f], C = pKernelCols[f];
  float* real = kernels + GetMemoryOffset(f, o);
  MalsburgTerms t;
  t.k = static_cast<float>(std::ldexp(1.0, f + 1)) * 6.283184f * 0.015625f;
  t.sigma = kPi * pFrequencies[f];
  const float constant =
      t.k * static_cast<float>(std::exp(static_cast<double>(-t.sigma * t.sigma / 2.0f))) /
      (t.sigma * static_cast<float>(std::sqrt(static_cast<double>(kPi))));
  MakeMalsburg(real, real + static_cast<int64_t>(R) * C, R, C, t,
               static_cast<double>(pOrientations[o]), constant, bFDomain);
}

// Transforms each orientation's kernel in place, with its real and imaginary halves as one complex
// array; it runs only after every orientation of f is written.
void GaborFilter::MakeFrequentialGaborKernel(float* kernels, int f) {
  const int R = pKernelRows[f], C = pKernelCols[f];
  for (int o = 0; o < iNumOfOrientations; ++o) {
    float* real = kernels + GetMemoryOffset(f, o);
    FOURIER::fft2(C, R, real, real + static_cast<int64_t>(R) * C);
  }
}

// The old kernels are freed first, so failed validation or allocation leaves pKernels null, and
// every response and jet call then returns without work. iKernelType 1 to 3 selects the formula.
void GaborFilter::MakeGaborKernels() {
  platform::Free(pKernels);
  pKernels = nullptr;
  // Everything the kernel formulas and the layout read must be present: a count beyond
  // its array, or a side below 1, leaves the kernels unset rather than reading past the
  // arrays or laying out empty kernels.
  if (iNumOfOrientations < 1 || iNumOfFrequencies < 1 || iNumOfOrientations > orientationCount_ ||
      iNumOfFrequencies > frequencyCount_ || iNumOfFrequencies > rowsCount_ ||
      iNumOfFrequencies > colsCount_ || iKernelType < 1 || iKernelType > 3) {
    return;
  }
  for (int f = 0; f < iNumOfFrequencies; ++f) {
    if (pKernelRows[f] < 1 || pKernelCols[f] < 1) return;
  }
  const int64_t size = GetGaborKernelBufferSize();
  float* kernels = static_cast<float*>(platform::Malloc(sizeof(float) * static_cast<size_t>(size)));
  if (kernels == nullptr) return;
  for (int f = 0; f < iNumOfFrequencies; ++f) {
    for (int o = 0; o < iNumOfOrientations; ++o) {
      switch (iKernelType) {
        case 1: MakeSpatialGaborKernel(kernels, f, o); break;
        case 2: MakeSpatialGaborKernelMalsburg(kernels, f, o); break;
        default: MakeSpatialGaborKernelMalsburg2(kernels, f, o); break;
      }
    }
    // The spectra replace the spatial values of frequency f in the same buffer.
    if (bFDomain) MakeFrequentialGaborKernel(kernels, f);
  }
  pKernels = kernels;
}

// Byte pictures are converted to floats once and the float version does the work. If that buffer
// cannot be allocated, it falls through to the byte convolution routines. Each (f, o) writes its
// own plane, stepping by iSkip.
template <class Pixel>
void GaborFilter::WholeSpatial(int W, int H, const Pixel* picture, float* power, float* phase,
                               int rule) {
  if (pKernels == nullptr || picture == nullptr || W < 1 || H < 1) return;
  if (std::is_same<Pixel, unsigned char>::value) {
    // Every kernel reads every pixel many times: convert the bytes once. Bytes are
    // exact in float, so the responses are the same.
    const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
    float* floats = static_cast<float*>(platform::Malloc(count * sizeof(float)));
    if (floats != nullptr) {
      for (size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(picture[i]);
      WholeSpatial(W, H, static_cast<const float*>(floats), power, phase, rule);
      platform::Free(floats);
      return;
    }
  }
  for (int f = 0; f < iNumOfFrequencies; ++f) {
    for (int o = 0; o < iNumOfOrientations; ++o) {
      const float* real = GetGaborKernel(f, o, 0);
      const float* imag = GetGaborKernel(f, o, 1);
      float* p = power ? GetGaborPowerResponsePointer(W, H, f, o, power) : nullptr;
      float* q = phase ? GetGaborPowerResponsePointer(W, H, f, o, phase) : nullptr;
      ComplexResponse(W, H, picture, p, q, real, imag, pKernelCols[f], pKernelRows[f], rule, iSkip);
    }
  }
}

// A 100x80 picture needs every kernel to be 128x128, or larger with a power-of-two side; the 24x24
// default fails.
bool GaborFilter::FrequencyRoadFits(int W, int H) const {
  // One square power-of-two grid for every kernel, large enough for the picture: the
  // spectra are multiplied element by element, so a kernel of another size would be
  // read against a spectrum it does not match, past its end.
  const int n = pKernelRows[0];
  if (n < W || n < H || FOURIER::computeExponentOfTwo(n) < 0 ||
      (1 << FOURIER::computeExponentOfTwo(n)) != n) {
    return false;
  }
  for (int f = 0; f < iNumOfFrequencies; ++f) {
    if (pKernelRows[f] != n || pKernelCols[f] != n) return false;
  }
  return true;
}

// Multiplies the picture spectrum by the kernel spectrum, inverts the result, and copies the W x H
// window centred in the n x n grid. With n = 128, W = 100 and H = 80, the window starts at row 24,
// column 14. re and im must be n x n spectra. If allocation or the inverse fails, the outputs are
// left as they were.
void GaborFilter::ConvPowerPhaseFDomain(int W, int H, const float* re, const float* im,
                                        float* power, float* phase, int f, int o) {
  const int n = pKernelRows[f];
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  const float* kr = GetGaborKernel(f, o, 0);
  const float* ki = GetGaborKernel(f, o, 1);
  if (kr == nullptr) return;
  float* pr = static_cast<float*>(platform::Malloc(count * sizeof(float)));
  float* pi = static_cast<float*>(platform::Malloc(count * sizeof(float)));
  if (pr != nullptr && pi != nullptr) {
    for (size_t i = 0; i < count; ++i) {
      pr[i] = re[i] * kr[i] - im[i] * ki[i];
      pi[i] = re[i] * ki[i] + im[i] * kr[i];
    }
    if (FOURIER::ifft2(n, n, pr, pi)) {
      const int top = (n - H) / 2, left = (n - W) / 2;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const size_t s = static_cast<size_t>(top + y) * n + (left + x);
          const size_t d = static_cast<size_t>(y) * W + x;
          if (power) power[d] = static_cast<float>(std::sqrt(static_cast<double>(pr[s] * pr[s] + pi[s] * pi[s])));
          if (phase) phase[d] = static_cast<float>(std::atan2(static_cast<double>(pi[s]), static_cast<double>(pr[s])));
        }
      }
    }
  }
  platform::Free(pr);
  platform::Free(pi);
}

void GaborFilter::ConvPowerFDomain(int W, int H, const float* re, const float* im, float* out,
                                   int f, int o) {
  ConvPowerPhaseFDomain(W, H, re, im, out, nullptr, f, o);
}

// The picture is transformed once into an n x n spectrum, which is then reused for every kernel.
void GaborFilter::WholeFrequency(int W, int H, const unsigned char* picture, float* power,
                                 float* phase) {
  if (pKernels == nullptr || picture == nullptr || W < 1 || H < 1) return;
  if (!FrequencyRoadFits(W, H)) {
    fprintf_s(stderr, "fdomain computation needs one square power-of-two kernel size that holds the picture !\n");
    return;
  }
  const int n = pKernelRows[0];
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  float* re = static_cast<float*>(platform::Malloc(count * sizeof(float)));
  float* im = static_cast<float*>(platform::Malloc(count * sizeof(float)));
  if (re != nullptr && im != nullptr && FOURIER::fft2(W, H, picture, n, n, re, im)) {
    for (int f = 0; f < iNumOfFrequencies; ++f) {
      for (int o = 0; o < iNumOfOrientations; ++o) {
        ConvPowerPhaseFDomain(W, H, re, im,
                              power ? GetGaborPowerResponsePointer(W, H, f, o, power) : nullptr,
                              phase ? GetGaborPowerResponsePointer(W, H, f, o, phase) : nullptr, f,
                              o);
      }
    }
  }
  platform::Free(re);
  platform::Free(im);
}

// out must hold GetGaborPowerBufferSize(W, H) floats.
void GaborFilter::GaborPower(int W, int H, const unsigned char* picture, float* out, int rule) {
  if (out == nullptr) return;
  if (bFDomain) {
    WholeFrequency(W, H, picture, out, nullptr);
  } else {
    WholeSpatial(W, H, picture, out, nullptr, rule);
  }
}

void GaborFilter::GaborPhase(int W, int H, const unsigned char* picture, float* out, int rule) {
  // The frequency road has no phase: it says so and computes nothing, rather than
  // reading the stored spectra as spatial kernels.
  if (bFDomain) {
    printf_s("fdomain computation is not supported for phase information !\n");
    return;
  }
  if (out != nullptr) WholeSpatial(W, H, picture, nullptr, out, rule);
}

// Both outputs are required; if either is null, nothing is computed.
void GaborFilter::GaborPowerPhase(int W, int H, const unsigned char* picture, float* power,
                                  float* phase, int rule) {
  if (power == nullptr || phase == nullptr) return;
  if (bFDomain) {
    WholeFrequency(W, H, picture, power, phase);
  } else {
    WholeSpatial(W, H, picture, power, phase, rule);
  }
}

// The float pictures have no frequency-domain road: spectra are not spatial kernels.
void GaborFilter::GaborPowerFloat(int W, int H, const float* picture, float* out, int rule) {
  if (bFDomain) {
    printf_s("fdomain computation is not supported for float pictures !\n");
    return;
  }
  if (out != nullptr) WholeSpatial(W, H, picture, out, nullptr, rule);
}

void GaborFilter::GaborPhaseFloat(int W, int H, const float* picture, float* out, int rule) {
  if (bFDomain) {
    printf_s("fdomain computation is not supported for phase information !\n");
    return;
  }
  if (out != nullptr) WholeSpatial(W, H, picture, nullptr, out, rule);
}

void GaborFilter::GaborPowerPhaseFloat(int W, int H, const float* picture, float* power,
                                       float* phase, int rule) {
  if (bFDomain) {
    printf_s("fdomain computation is not supported for phase information !\n");
    return;
  }
  if (power != nullptr && phase != nullptr) WholeSpatial(W, H, picture, power, phase, rule);
}

// Writes one value per (f, o), frequency-major. With a mask, unselected dimensions are skipped, or
// written as zero when write_all is set. Mask low = 5 without write_all writes 2 values, for
// dimensions 0 and 2; with write_all it writes the full length.
template <class Pixel>
void GaborFilter::PowerJet(int x, int y, int W, int H, const Pixel* picture, float* jet, int rule,
                           JetRoad road, bool masked, bool write_all, uint32_t low, uint32_t high,
                           bool phase) {
  // Jets are spatial sums; the stored spectra are not spatial kernels.
  if (bFDomain) {
    printf_s("FDomain not supported for Gabor Jets.\n");
    return;
  }
  if (pKernels == nullptr || picture == nullptr || jet == nullptr) return;
  int written = 0;
  for (int f = 0; f < iNumOfFrequencies; ++f) {
    const int C = pKernelCols[f], R = pKernelRows[f];
    for (int o = 0; o < iNumOfOrientations; ++o) {
      const int d = f * iNumOfOrientations + o;
      if (masked && !Selected(d, low, high)) {
        if (write_all) jet[written++] = 0.0f;
        continue;
      }
      const float* real = GetGaborKernel(f, o, 0);
      const float* imag = GetGaborKernel(f, o, 1);
      float re, im;
      // kNoBounds and kZeroPad ignore rule; only the default road passes it to convolve.
      switch (road) {
        case JetRoad::kNoBounds:
          re = convolveNoHamidashi(x, y, W, H, picture, real, C, R);
          im = convolveNoHamidashi(x, y, W, H, picture, imag, C, R);
          break;
        case JetRoad::kZeroPad:
          re = convolveZeroPad(x, y, W, H, picture, real, C, R);
          im = convolveZeroPad(x, y, W, H, picture, imag, C, R);
          break;
        default:
          re = convolve(x, y, W, H, picture, real, C, R, rule);
          im = convolve(x, y, W, H, picture, imag, C, R, rule);
          break;
      }
      // The phase is atan2 of the two sums; the power is their magnitude.
      jet[written++] = phase ? static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)))
                             : static_cast<float>(std::sqrt(static_cast<double>(re * re + im * im)));
    }
  }
}

// Each wrapper fixes the road, the mask and power or phase. The NoHamidashi and All variants pass
// rule 0, which their roads do not read.
void GaborFilter::ComputeGaborPowerJet(int x, int y, int W, int H, const unsigned char* picture,
                                       float* jet, int rule) {
  PowerJet(x, y, W, H, picture, jet, rule, JetRoad::kRule, false, false, 0, 0, false);
}
void GaborFilter::ComputeGaborPhaseJet(int x, int y, int W, int H, const unsigned char* picture,
                                       float* jet, int rule) {
  PowerJet(x, y, W, H, picture, jet, rule, JetRoad::kRule, false, false, 0, 0, true);
}
void GaborFilter::ComputeGaborPowerJetFloat(int x, int y, int W, int H, const float* picture,
                                            float* jet, int rule) {
  PowerJet(x, y, W, H, picture, jet, rule, JetRoad::kRule, false, false, 0, 0, false);
}
void GaborFilter::ComputeGaborPowerJetNoHamidashi(int x, int y, int W, int H,
                                                  const unsigned char* picture, float* jet) {
  PowerJet(x, y, W, H, picture, jet, 0, JetRoad::kNoBounds, false, false, 0, 0, false);
}
void GaborFilter::ComputeGaborPowerJetDimMask(int x, int y, int W, int H,
                                              const unsigned char* picture, float* jet,
                                              uint32_t maskLow, uint32_t maskHigh, int rule) {
  PowerJet(x, y, W, H, picture, jet, rule, JetRoad::kRule, true, false, maskLow, maskHigh, false);
}
void GaborFilter::ComputeGaborPowerJetDimMask(int x, int y, int W, int H, const float* picture,
                                              float* jet, uint32_t maskLow, uint32_t maskHigh,
                                              int rule) {
  PowerJet(x, y, W, H, picture, jet, rule, JetRoad::kRule, true, false, maskLow, maskHigh, false);
}
void GaborFilter::ComputeGaborPowerJetDimMaskNoHamidashi(int x, int y, int W, int H,
                                                         const unsigned char* picture, float* jet,
                                                         uint32_t maskLow, uint32_t maskHigh) {
  PowerJet(x, y, W, H, picture, jet, 0, JetRoad::kNoBounds, true, false, maskLow, maskHigh, false);
}
void GaborFilter::ComputeGaborPowerJetDimMaskNoHamidashi(int x, int y, int W, int H,
                                                         const float* picture, float* jet,
                                                         uint32_t maskLow, uint32_t maskHigh) {
  PowerJet(x, y, W, H, picture, jet, 0, JetRoad::kNoBounds, true, false, maskLow, maskHigh, false);
}
// The zero-padding road with write_all set always fills iNumOfOrientations * iNumOfFrequencies
// values.
void GaborFilter::ComputeGaborPowerJetDimMaskAll(int x, int y, int W, int H,
                                                 const unsigned char* picture, float* jet,
                                                 uint32_t maskLow, uint32_t maskHigh) {
  PowerJet(x, y, W, H, picture, jet, 0, JetRoad::kZeroPad, true, true, maskLow, maskHigh, false);
}
void GaborFilter::ComputeGaborPowerJetDimMaskAllNoHamidashi(int x, int y, int W, int H,
                                                            const unsigned char* picture,
                                                            float* jet, uint32_t maskLow,
                                                            uint32_t maskHigh) {
  PowerJet(x, y, W, H, picture, jet, 0, JetRoad::kNoBounds, true, true, maskLow, maskHigh, false);
}

}  // namespace kfacecore_VA
