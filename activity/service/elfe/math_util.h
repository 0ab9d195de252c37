// elfe::MathUtil: the statistics toolbox of the elfe numerics. Static functions for
// sums, means, spreads, moments, correlations, kernels, probabilities, random numbers,
// a corner response and small dense linear algebra.
//
// Strided arrays are (data, stride, count): elements data[i * stride]. Plain arrays are
// (data, n). Optional weights are indexed by element number, never by stride. Sums run
// in double unless a function says otherwise; empty input gives the value stated.
// Functions that need scratch allocate it with a check; a failed allocation gives the
// function's empty result.
#pragma once

#include <cstdint>

namespace elfe {

// A view of floats laid out in up to kMaxDims dimensions. Iteration visits
// first + sum_d counter[d] * stride[d], dimension 0 fastest, and ends when the last
// counter wraps or the next address lies beyond `last`. count is the divisor of means.
template <class T>
struct FVectorBufferAccess {
  static constexpr unsigned kMaxDims = 4;
  T* first = nullptr;
  T* last = nullptr;
  std::uint32_t count = 0;
  std::uint32_t dims = 0;
  std::int32_t stride[kMaxDims] = {};
  std::int32_t extent[kMaxDims] = {};
  std::int32_t counter[kMaxDims] = {};

  // Calls f(value) for every visited element; resets the counters first.
  template <class F>
  void forEach(F f) {
    for (unsigned d = 0; d < kMaxDims; ++d) counter[d] = 0;
    if (first == nullptr) return;
    const unsigned nd = dims < kMaxDims ? dims : kMaxDims;
    if (nd == 0) {
      f(*first);
      return;
    }
    for (;;) {
      std::int64_t off = 0;
      for (unsigned d = 0; d < nd; ++d) off += static_cast<std::int64_t>(counter[d]) * stride[d];
      T* p = first + off;
      if (p < first || p > last) return;
      f(*p);
      unsigned d = 0;
      for (; d < nd; ++d) {
        if (++counter[d] < extent[d]) break;
        counter[d] = 0;
      }
      if (d == nd) return;
    }
  }
};

class MathUtil {
 public:
  static void Add(float* data, unsigned n, float v);
  static void Add(float* data, unsigned n, double v);
  static unsigned CountGreater(const float* data, unsigned stride, unsigned count, float t);
  static unsigned CountSmaller(const float* data, unsigned stride, unsigned count, float t);
  static float Sum(const float* data, unsigned stride, unsigned count);
  static float Sum(FVectorBufferAccess<float>& v);
  static float RootMeanSquare(const float* data, unsigned stride, unsigned count);
  static float RootMeanSquare(FVectorBufferAccess<float>& v);
  static float MeanSquareError(const float* a, const float* b, unsigned n, const float* w);
  static void MaxMin(const float* data, unsigned stride, unsigned count, float& max, float& min);
  static void MaxMin(FVectorBufferAccess<float>& v, float& max, float& min);
  static float Max(const float* data, unsigned stride, unsigned count, unsigned& index);
  static float Min(const float* data, unsigned stride, unsigned count, unsigned& index);
  static float AbsAverage(const float* data, unsigned stride, unsigned count);
  static float AbsAverage(FVectorBufferAccess<float>& v);
  static double Average(const float* data, unsigned stride, unsigned count);
  static double Average(FVectorBufferAccess<float>& v);
  static double Average(const float* x, unsigned n, const float* w);
  static double Average(const double* x, unsigned n, const double* w);
  static double Variance(const float* data, unsigned stride, unsigned count, double mean, const float* w);
  static double Variance(FVectorBufferAccess<float>& v, double mean, const float* w);
  static double Variance(const float* x, unsigned n, double mean, const float* w);
  static double Variance(const double* x, unsigned n, double mean, const double* w);
  static double UnbiasedVariance(const float* data, unsigned stride, unsigned count, double mean);
  static double UnbiasedVariance(FVectorBufferAccess<float>& v, double mean);
  static double CoVariance(const float* a, float* b, unsigned stride, unsigned count, double meanA,
                           double meanB);
  static double CoVariance(const float* a, const float* b, unsigned n, double meanA, double meanB,
                           const float* w);
  static double StdDev(const float* data, unsigned stride, unsigned count, double mean);
  static double StdDev(FVectorBufferAccess<float>& v, double mean);
  static double PopulationStdDev(const float* data, unsigned stride, unsigned count, double mean);
  static float Correlation(const float* a, const float* b, unsigned n, const float* w);
  static float Pearson(const float* a, const float* b, unsigned n, const float* w);
  static float Pearson(const float* a, const float* b, unsigned n, double meanB, double varB, const float* w);
  static float PearsonWithoutEmptyValues(const float* a, const float* b, unsigned n);
  static float Entropy(const float* x, unsigned n, float alpha);
  static double Skewness(const float* data, unsigned stride, unsigned count, double mean, double sd);
  static double Skewness(FVectorBufferAccess<float>& v, double mean, double sd);
  static double Kurtosis(const float* data, unsigned stride, unsigned count, double mean, double sd);
  static double Kurtosis(FVectorBufferAccess<float>& v, double mean, double sd);
  static float ValueToProbability(float x, float mean1, float sd1, float mean2, float sd2);
  static float ValueToProbability_LS(float y, float, float, float, float);
  static void HarrisOperator(float* image, float* ix, float* iy, float* ixy, int* mask, int radius, float k,
                             int width, int height);
  static float Kernel_Gaussian(const float* a, const float* b, unsigned n, float gamma);
  static float Kernel_Gaussian(const float* a, const float* b, unsigned n, float s1, float s2);
  static float Kernel_Sigmoid(const float* a, const float* b, unsigned n, float gamma, float c);
  static float Kernel_Polynomial(const float* a, const float* b, unsigned n, float degree);
  static float Sigmoid(float x, float gain);
  static float SimpleGaussianRand();
  static float SimpleGaussianRand(float mean, float sd);
  static float EuclidDistance(float* a, float* b, unsigned n);
  static float IntegralDistribution(float mean1, float sd1, float mean2, float sd2, float range, int steps);
  static double ContributionRatio(const float* a, const float* b, unsigned n, float scale);
  static double DecomposeLU(int n, double** a, int* perm);
  static float InverseMatrix(int n, double** a, double** inv);
  static void LinearRegression(const double* data, int n, double* coef);
  static double CumulativeDistribution(double z);
  static double AndersonDarlingTest(const float* x, unsigned n);
};

}  // namespace elfe
