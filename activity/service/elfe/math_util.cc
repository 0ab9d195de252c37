/*
 * Implements the MathUtil statistics as stateless routines over strided arrays, plain float or
 * double arrays and FVectorBufferAccess views; the only state carried between calls is the lrand48
 * generator used by the random draws. Composite results are built from the simpler ones:
 * Correlation and Pearson pass Average, Variance and CoVariance results into one shared correlate
 * step, StdDev builds on UnbiasedVariance, and AndersonDarlingTest uses Average, Variance and
 * CumulativeDistribution. The linear algebra chains the same way: LinearRegression builds an
 * augmented matrix and calls InverseMatrix, which runs DecomposeLU and then substitutes column by
 * column. Scratch comes from platform::Malloc and is released with platform::Free before the
 * function returns.
 */
#include "activity/service/elfe/math_util.h"

#include <cmath>
#include <cstdlib>

#include "platform/alloc.h"

namespace elfe {

namespace {
// Bound used by ValueToProbability: an input whose magnitude is not below it, infinity included,
// counts as out of range.
constexpr double kLargestFloat = 3.4028234663852886e38;
}  // namespace

// Adds v to each of the n elements in place; n = 0 leaves data untouched.
void MathUtil::Add(float* data, unsigned n, float v) {
  for (unsigned i = 0; i < n; ++i) data[i] += v;
}
// The double is narrowed to float once, so every element gets the same float increment.
void MathUtil::Add(float* data, unsigned n, double v) { Add(data, n, static_cast<float>(v)); }

// Counts elements strictly above t; a NaN element compares false and is never counted. The index
// counts elements, so the last one read is data[(count - 1) * stride].
unsigned MathUtil::CountGreater(const float* data, unsigned stride, unsigned count, float t) {
  unsigned c = 0;
  for (unsigned i = 0; i < count; ++i) c += data[i * stride] > t;
  return c;
}
unsigned MathUtil::CountSmaller(const float* data, unsigned stride, unsigned count, float t) {
  unsigned c = 0;
  for (unsigned i = 0; i < count; ++i) c += data[i * stride] < t;
  return c;
}

// The running sum is a float here, unlike the double sums of the other reductions.
float MathUtil::Sum(const float* data, unsigned stride, unsigned count) {
  float s = 0.0f;
  for (unsigned i = 0; i < count; ++i) s += data[i * stride];
  return s;
}
// Emptiness is judged by v.count, not by what forEach would visit: a view with count 0 sums to 0
// without iterating.
float MathUtil::Sum(FVectorBufferAccess<float>& v) {
  float s = 0.0f;
  if (v.count == 0) return 0.0f;
  v.forEach([&](float x) { s += x; });
  return s;
}

// Squares and sums in double, divides by count and takes the root only of a positive mean square.
// Example: {3, 4} gives sqrt(12.5), about 3.536.
float MathUtil::RootMeanSquare(const float* data, unsigned stride, unsigned count) {
  if (count == 0) return 0.0f;
  double s = 0.0;
  for (unsigned i = 0; i < count; ++i) s += static_cast<double>(data[i * stride]) * data[i * stride];
  const double ms = s / count;
  return static_cast<float>(ms > 0.0 ? std::sqrt(ms) : 0.0);
}
float MathUtil::RootMeanSquare(FVectorBufferAccess<float>& v) {
  if (v.count == 0) return 0.0f;
  double s = 0.0;
  v.forEach([&](float x) { s += static_cast<double>(x) * x; });
  const double ms = s / v.count;
  return static_cast<float>(ms > 0.0 ? std::sqrt(ms) : 0.0);
}

// Unweighted, the squared differences are averaged over n; weighted, over the sum of weights. With
// n <= 1, or a weight sum of 0 or less, the raw sum comes back undivided, so n = 1 gives w0 * (a0
// - b0)^2.
float MathUtil::MeanSquareError(const float* a, const float* b, unsigned n, const float* w) {
  double s = 0.0, sw = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const double d = a[i] - b[i];  // the difference in float
    if (w != nullptr) {
      s += w[i] * d * d;
      sw += w[i];
    } else {
      s += d * d;
    }
  }
  if (w == nullptr) return static_cast<float>(n > 1 ? s / n : s);
  return static_cast<float>(n > 1 && sw > 0.0 ? s / sw : s);
}

// Both outputs start at 0, which is what an empty input returns; otherwise the first element seeds
// both and later ones replace them only on strict comparison, so a NaN after the first never
// replaces them.
void MathUtil::MaxMin(const float* data, unsigned stride, unsigned count, float& max, float& min) {
  max = min = 0.0f;
  for (unsigned i = 0; i < count; ++i) {
    const float x = data[i * stride];
    if (i == 0 || x > max) max = x;
    if (i == 0 || x < min) min = x;
  }
}
// Same rule over a view: the first flag seeds max and min with the first visited value; count 0
// returns the zeros without iterating.
void MathUtil::MaxMin(FVectorBufferAccess<float>& v, float& max, float& min) {
  max = min = 0.0f;
  if (v.count == 0) return;
  bool first = true;
  v.forEach([&](float x) {
    if (first || x > max) max = x;
    if (first || x < min) min = x;
    first = false;
  });
}

// index is the element number of the first largest value (ties keep the earlier one), not its
// offset; multiply by stride to address it. Empty input gives 0 with index 0.
float MathUtil::Max(const float* data, unsigned stride, unsigned count, unsigned& index) {
  index = 0;
  if (count == 0) return 0.0f;
  float m = data[0];
  for (unsigned i = 1; i < count; ++i)
    if (data[i * stride] > m) m = data[i * stride], index = i;
  return m;
}
float MathUtil::Min(const float* data, unsigned stride, unsigned count, unsigned& index) {
  index = 0;
  if (count == 0) return 0.0f;
  float m = data[0];
  for (unsigned i = 1; i < count; ++i)
    if (data[i * stride] < m) m = data[i * stride], index = i;
  return m;
}

// Mean of absolute values with divisor count; {-2, 4} gives 3.
float MathUtil::AbsAverage(const float* data, unsigned stride, unsigned count) {
  if (count == 0) return 0.0f;
  double s = 0.0;
  for (unsigned i = 0; i < count; ++i) s += std::fabs(data[i * stride]);
  return static_cast<float>(s / count);
}
float MathUtil::AbsAverage(FVectorBufferAccess<float>& v) {
  if (v.count == 0) return 0.0f;
  double s = 0.0;
  v.forEach([&](float x) { s += std::fabs(x); });
  return static_cast<float>(s / v.count);
}

double MathUtil::Average(const float* data, unsigned stride, unsigned count) {
  if (count == 0) return 0.0;
  double s = 0.0;
  for (unsigned i = 0; i < count; ++i) s += data[i * stride];
  return s / count;
}
double MathUtil::Average(FVectorBufferAccess<float>& v) {
  if (v.count == 0) return 0.0;
  double s = 0.0;
  v.forEach([&](float x) { s += x; });
  return s / v.count;
}

// The divisor is n, or the weight sum when w is given; with n = 1, or a weight sum of 0 or less,
// the sum itself comes back, so x = {5}, w = {2} returns 10, not 5.
double MathUtil::Average(const float* x, unsigned n, const float* w) {
  double s = 0.0, sw = 0.0;
  if (w == nullptr) {
    for (unsigned i = 0; i < n; ++i) s += x[i];
    return n > 1 ? s / n : s;
  }
  for (unsigned i = 0; i < n; ++i) {
    s += x[i] * w[i];  // the product in single precision
    sw += w[i];
  }
  return n > 1 && sw > 0.0 ? s / sw : s;
}
double MathUtil::Average(const double* x, unsigned n, const double* w) {
  double s = 0.0, sw = 0.0;
  if (w == nullptr) {
    for (unsigned i = 0; i < n; ++i) s += x[i];
    return n > 1 ? s / n : s;
  }
  for (unsigned i = 0; i < n; ++i) {
    s += x[i] * w[i];
    sw += w[i];
  }
  return n > 1 && sw > 0.0 ? s / sw : s;
}

// The mean comes from the caller, so passing 0 gives the mean square about the origin; empty input
// gives 0.
double MathUtil::Variance(const float* data, unsigned stride, unsigned count, double mean, const float* w) {
  if (count == 0) return 0.0;
  double s = 0.0;
  for (unsigned i = 0; i < count; ++i) {
    const double d = data[i * stride] - mean;
    s += (w != nullptr ? w[i] : 1.0) * d * d;
  }
  return s / count;  // the divisor stays count with weights too
}
// Weights are indexed by visit order, counted by i, so w needs one entry per visited element; the
// divisor is v.count.
double MathUtil::Variance(FVectorBufferAccess<float>& v, double mean, const float* w) {
  if (v.count == 0) return 0.0;
  double s = 0.0;
  unsigned i = 0;
  v.forEach([&](float x) {
    const double d = x - mean;
    s += (w != nullptr ? w[i] : 1.0) * d * d;
    ++i;
  });
  return s / v.count;
}
// Follows the divisor rule of the plain Average: n, or the weight sum; n <= 1 or a weight sum of 0
// or less returns the raw sum. Example: {1, 3} about mean 2 gives 2 / 2 = 1.
double MathUtil::Variance(const float* x, unsigned n, double mean, const float* w) {
  double s = 0.0, sw = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const double d = x[i] - mean;
    if (w != nullptr) {
      s += w[i] * d * d;
      sw += w[i];
    } else {
      s += d * d;
    }
  }
  if (w == nullptr) return n > 1 ? s / n : s;
  return n > 1 && sw > 0.0 ? s / sw : s;
}
double MathUtil::Variance(const double* x, unsigned n, double mean, const double* w) {
  double s = 0.0, sw = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const double d = x[i] - mean;
    if (w != nullptr) {
      s += w[i] * d * d;
      sw += w[i];
    } else {
      s += d * d;
    }
  }
  if (w == nullptr) return n > 1 ? s / n : s;
  return n > 1 && sw > 0.0 ? s / sw : s;
}

// Divides by count - 1 only from two elements up; one element returns its single squared
// deviation, none returns 0. Example: {1, 3} about mean 2 gives 2 / 1 = 2.
double MathUtil::UnbiasedVariance(const float* data, unsigned stride, unsigned count, double mean) {
  double s = 0.0;
  for (unsigned i = 0; i < count; ++i) {
    const double d = data[i * stride] - mean;
    s += d * d;
  }
  return count >= 2 ? s / (count - 1) : s;
}
double MathUtil::UnbiasedVariance(FVectorBufferAccess<float>& v, double mean) {
  if (v.count == 0) return 0.0;
  double s = 0.0;
  v.forEach([&](float x) { s += (x - mean) * (x - mean); });
  return v.count >= 2 ? s / (v.count - 1) : s;
}

double MathUtil::CoVariance(const float* a, float* b, unsigned stride, unsigned count, double meanA,
                            double meanB) {
  if (count == 0) return 0.0;
  double s = 0.0;
  for (unsigned i = 0; i < count; ++i) s += (a[i * stride] - meanA) * (b[i * stride] - meanB);
  return s / count;
}
// Uses the same divisor rule as the plain-array Variance, so in Correlation and Pearson the
// variances and the covariance are scaled alike and the divisor cancels in the ratio.
double MathUtil::CoVariance(const float* a, const float* b, unsigned n, double meanA, double meanB,
                            const float* w) {
  double s = 0.0, sw = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const double p = (a[i] - meanA) * (b[i] - meanB);
    if (w != nullptr) {
      s += w[i] * p;
      sw += w[i];
    } else {
      s += p;
    }
  }
  if (w == nullptr) return n > 1 ? s / n : s;
  return n > 1 && sw > 0.0 ? s / sw : s;
}

// Sample standard deviation from UnbiasedVariance; a variance of 0 or less is returned as is
// instead of going through sqrt.
double MathUtil::StdDev(const float* data, unsigned stride, unsigned count, double mean) {
  const double v = UnbiasedVariance(data, stride, count, mean);
  return v > 0.0 ? std::sqrt(v) : v;
}
double MathUtil::StdDev(FVectorBufferAccess<float>& v, double mean) {
  const double var = UnbiasedVariance(v, mean);
  return var > 0.0 ? std::sqrt(var) : var;
}
double MathUtil::PopulationStdDev(const float* data, unsigned stride, unsigned count, double mean) {
  const double v = Variance(data, stride, count, mean, nullptr);
  return v > 0.0 ? std::sqrt(v) : v;
}

namespace {
// Normally divides the covariance by the product of the two standard deviations. If either
// variance is not positive, both magnitudes under 1e-8 (two constant inputs) give 1 and anything
// else gives 0.
float correlate(double va, double vb, double c) {
  if (va > 0.0 && vb > 0.0) return static_cast<float>(c / (std::sqrt(va) * std::sqrt(vb)));
  return std::fabs(va) < 1e-8 && std::fabs(vb) < 1e-8 ? 1.0f : 0.0f;
}
}  // namespace

// Uses mean 0 for both inputs, so it measures agreement about the origin: a = {1, 2}, b = {2, 4}
// gives va = 2.5, vb = 10, c = 5 and a result of 1.
float MathUtil::Correlation(const float* a, const float* b, unsigned n, const float* w) {
  return correlate(Variance(a, n, 0.0, w), Variance(b, n, 0.0, w), CoVariance(a, b, n, 0.0, 0.0, w));
}
// Centres each input on its own, possibly weighted, mean before correlating.
float MathUtil::Pearson(const float* a, const float* b, unsigned n, const float* w) {
  const double ma = Average(a, n, w), mb = Average(b, n, w);
  return correlate(Variance(a, n, ma, w), Variance(b, n, mb, w), CoVariance(a, b, n, ma, mb, w));
}
// Only a's mean and variance are computed here; meanB and varB enter the covariance and correlate
// exactly as the caller passes them.
float MathUtil::Pearson(const float* a, const float* b, unsigned n, double meanB, double varB, const float* w) {
  const double ma = Average(a, n, w);
  return correlate(Variance(a, n, ma, w), varB, CoVariance(a, b, n, ma, meanB, w));
}

// The first pass counts kept pairs so one allocation of 2k floats holds the kept a values in its
// first half and the matching b values in its second. No kept pair, or a failed allocation,
// returns 0.
float MathUtil::PearsonWithoutEmptyValues(const float* a, const float* b, unsigned n) {
  unsigned k = 0;
  for (unsigned i = 0; i < n; ++i) k += b[i] > -1000.0f;
  if (k == 0) return 0.0f;
  float* s = static_cast<float*>(platform::Malloc(sizeof(float) * 2u * k));
  if (s == nullptr) return 0.0f;
  unsigned j = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (!(b[i] > -1000.0f)) continue;  // a pair is empty when b <= -1000
    s[j] = a[i];
    s[k + j] = b[i];
    ++j;
  }
  const float r = Pearson(s, s + k, k, nullptr);
  platform::Free(s);
  return r;
}

// Positive entries are scaled to sum to alpha, and the remaining share 1 - alpha, split over the z
// entries that are zero or negative, becomes the logarithm's argument wherever p is not positive.
// Example: x = {1, 3}, alpha = 1 gives p = 0.25 and 0.75 and e about 0.562 in natural-log units.
float MathUtil::Entropy(const float* x, unsigned n, float alpha) {
  if (n == 0) return 0.0f;
  double total = 0.0;
  unsigned z = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (x[i] > 0.0f) total += x[i];
    else ++z;
  }
  const double f = total > 0.0 ? alpha / total : 0.0;
  const double r = z > 0 ? (1.0 - alpha) / z : 1.0 - alpha;
  double e = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const double p = f * x[i];
    const double q = p > 0.0 ? p : r;
    e -= p * std::log(q);
  }
  return static_cast<float>(e);
}

namespace {
// Standardises each deviation by sd, or leaves it unscaled when sd is not positive, and sums the
// cube when power is 3 and the fourth power for any other value.
double momentSum(const float* data, unsigned stride, unsigned count, double mean, double sd, int power) {
  const double s = sd > 0.0 ? 1.0 / sd : 1.0;
  double acc = 0.0;
  for (unsigned i = 0; i < count; ++i) {
    const double d = (data[i * stride] - mean) * s;
    acc += power == 3 ? d * d * d : d * d * d * d;
  }
  return acc;
}
double momentSum(FVectorBufferAccess<float>& v, double mean, double sd, int power) {
  const double s = sd > 0.0 ? 1.0 / sd : 1.0;
  double acc = 0.0;
  v.forEach([&](float x) {
    const double d = (x - mean) * s;
    acc += power == 3 ? d * d * d : d * d * d * d;
  });
  return acc;
}
}  // namespace

double MathUtil::Skewness(const float* data, unsigned stride, unsigned count, double mean, double sd) {
  return count == 0 ? 0.0 : momentSum(data, stride, count, mean, sd, 3) / count;
}
double MathUtil::Skewness(FVectorBufferAccess<float>& v, double mean, double sd) {
  return v.count == 0 ? 0.0 : momentSum(v, mean, sd, 3) / v.count;
}
// Excess form: the mean fourth power minus 3, so an empty input returns -3.
double MathUtil::Kurtosis(const float* data, unsigned stride, unsigned count, double mean, double sd) {
  if (count == 0) return -3.0;
  return static_cast<float>(momentSum(data, stride, count, mean, sd, 4) / count - 3.0);
}
double MathUtil::Kurtosis(FVectorBufferAccess<float>& v, double mean, double sd) {
  if (v.count == 0) return -3.0;
  return static_cast<float>(momentSum(v, mean, sd, 4) / v.count - 3.0);
}

// Compares two Gaussian shapes at x without their 1/sd factors: g = exp(-d^2 / (2 sd^2)) and the
// result is g1 / (g1 + g2). NaN or infinite x, a nonpositive sd, both shapes underflowing to 0, or
// a non-finite ratio give 0.5. Example: x = m1 with m2 far away gives g1 = 1, g2 near 0, a result
// near 1.
float MathUtil::ValueToProbability(float x, float m1, float s1, float m2, float s2) {
  if (std::isnan(x) || !(std::fabs(static_cast<double>(x)) < kLargestFloat) || s1 <= 0.0f || s2 <= 0.0f)
    return 0.5f;
  const float d1 = x - m1, d2 = x - m2;
  const float q1 = (s1 + s1) * s1, q2 = (s2 + s2) * s2;
  const double g1 = std::exp(-(static_cast<double>(d1) * d1) / q1);
  const double g2 = std::exp(-(static_cast<double>(d2) * d2) / q2);
  if (!(g1 + g2 > 0.0)) return 0.5f;
  const double p = g1 / (g1 + g2);
  if (std::isnan(p) || !(std::fabs(p) < kLargestFloat)) return 0.5f;
  return static_cast<float>(p);
}

// A logistic of 2y - 1 that ignores the four other parameters; y = 0.5 gives z = 0 and 0.5, and
// larger y moves toward 1. z is clamped to [-85, 85] before exp.
float MathUtil::ValueToProbability_LS(float y, float, float, float, float) {
  float z = -((y + y) - 1.0f);
  if (z < -85.0f) z = -85.0f;
  if (z > 85.0f) z = 85.0f;
  return static_cast<float>(1.0 / (std::exp(static_cast<double>(z)) + 1.0));
}

// Computes a corner response per pixel from backward differences and writes it over image; ix, iy
// and ixy are width * height scratch planes that end up holding the squared and cross derivatives.
void MathUtil::HarrisOperator(float* image, float* ix, float* iy, float* ixy, int* mask, int radius, float k,
                              int width, int height) {
  // Nothing is written for an empty image or a negative radius.
  if (width <= 0 || height <= 0 || radius < 0) return;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int i = y * width + x;
      // The left column has no left neighbour and the top row no upper one, so their difference in
      // that direction is 0.
      ix[i] = x == 0 ? 0.0f : image[i] - image[i - 1];
      iy[i] = y == 0 ? 0.0f : image[i] - image[i - width];
      // The cross product is formed here, before the next loop squares ix and iy in place; the
      // other order would multiply the squares.
      ixy[i] = iy[i] * ix[i];
    }
  for (int i = 0; i < width * height; ++i) {
    ix[i] *= ix[i];
    iy[i] *= iy[i];
  }
  // Sums the three products over the (2r + 1)^2 window, clipped at the borders. mask is a (radius
  // + 1) by (radius + 1) quarter table read at (|dy|, |dx|), so every window is symmetric, and a 0
  // entry drops that offset.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
      for (int dy = -radius; dy <= radius; ++dy) {
        if (y + dy < 0 || y + dy >= height) continue;
        for (int dx = -radius; dx <= radius; ++dx) {
          if (x + dx < 0 || x + dx >= width) continue;
          if (mask[std::abs(dy) * (radius + 1) + std::abs(dx)] == 0) continue;
          const int j = (y + dy) * width + x + dx;
          sxx += ix[j];
          syy += iy[j];
          sxy += ixy[j];
        }
      }
      const float tr = sxx + syy;
      // The response det - k * trace^2 can replace the pixel in place because the window sums read
      // only ix, iy and ixy, which were all filled from image in the first pass.
      image[y * width + x] = sxx * syy - sxy * sxy - k * (tr * tr);
    }
}

// Returns exp(-gamma * squared distance); identical vectors give 1.
float MathUtil::Kernel_Gaussian(const float* a, const float* b, unsigned n, float gamma) {
  double s = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    s += static_cast<double>(d) * d;
  }
  return static_cast<float>(std::exp(-gamma * s));
}
float MathUtil::Kernel_Gaussian(const float* a, const float* b, unsigned n, float s1, float s2) {
  double s = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    s += static_cast<double>(d) * d;
  }
  // The denominator is 2 * s1 * s2, which is 2 s^2 when s1 = s2 = s.
  const float den = (s1 + s1) * s2;
  return static_cast<float>(std::exp(-s / den));
}
// tanh of gamma times the dot product minus c; each product a[i] * b[i] is formed in float before
// it joins the double sum.
float MathUtil::Kernel_Sigmoid(const float* a, const float* b, unsigned n, float gamma, float c) {
  double s = 0.0;
  for (unsigned i = 0; i < n; ++i) s += a[i] * b[i];
  return static_cast<float>(std::tanh(gamma * s - c));
}
float MathUtil::Kernel_Polynomial(const float* a, const float* b, unsigned n, float degree) {
  double s = 0.0;
  for (unsigned i = 0; i < n; ++i) s += a[i] * b[i];
  return static_cast<float>(std::pow(s + 1.0, static_cast<double>(degree)));
}
float MathUtil::Sigmoid(float x, float gain) {
  const float p = x * gain;
  return static_cast<float>(1.0 / (std::exp(-static_cast<double>(p)) + 1.0));
}

// Adds twelve lrand48 draws scaled to [0, 1] and subtracts 6: each uniform has variance 1/12, so
// the sum has mean 0 and variance 1, an approximate standard normal confined to [-6, 6].
float MathUtil::SimpleGaussianRand() {
  double s = 0.0;
  for (int i = 0; i < 12; ++i) s += lrand48() / 2147483647.0;
  return static_cast<float>(s - 6.0);
}
// Box-Muller step: sqrt(-2 ln u1) * sin(2 pi u2) is a standard normal draw, then scaled by sd and
// shifted by mean; only the sine half is used, so each call takes at least two draws.
float MathUtil::SimpleGaussianRand(float mean, float sd) {
  double u1;
  do u1 = lrand48() / 2147483647.0;  // ln 0 is not a number: draw again
  while (u1 == 0.0);
  const double u2 = lrand48() / 2147483647.0;
  return static_cast<float>(mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::sin(u2 * 6.283185307179586));
}

// Returns the sum of squared differences with no square root taken, so a = {0, 0}, b = {3, 4}
// gives 25.
float MathUtil::EuclidDistance(float* a, float* b, unsigned n) {
  double s = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    s += d * d;  // the square in float
  }
  return static_cast<float>(s);
}

// Samples 2h + 1 points from m1 - range * s1 to m1 + range * s1 and returns the sum of min(g1, g2)
// over the sum of g1, with the unnormalised shapes of ValueToProbability: 1 for identical
// distributions, falling toward 0 as they separate. Example: steps = 4 or 5 gives h = 2 and five
// points spaced range * s1 / 2 apart.
float MathUtil::IntegralDistribution(float m1, float s1, float m2, float s2, float range, int steps) {
  const int h = steps / 2;
  if (steps < 2 || h < 1) return 0.0f;  // k / h needs h >= 1
  const float q1 = (s1 + s1) * s1, q2 = (s2 + s2) * s2;
  double total = 0.0, overlap = 0.0;
  for (int k = -h; k <= h; ++k) {
    const float t = m1 + static_cast<float>(k) / static_cast<float>(h) * range * s1;
    const float d1 = t - m1, d2 = t - m2;
    const float g1 = static_cast<float>(std::exp(-(static_cast<double>(d1) * d1) / q1));
    const float g2 = static_cast<float>(std::exp(-(static_cast<double>(d2) * d2) / q2));
    total += g1;
    overlap += g1 < g2 ? g1 : g2;
  }
  return static_cast<float>(total > 0.0 ? overlap / total : overlap);
}

// scale times the ratio of the population standard deviations of a and b times their Pearson
// correlation.
double MathUtil::ContributionRatio(const float* a, const float* b, unsigned n, float scale) {
  const double sa = std::sqrt(Variance(a, n, Average(a, n, nullptr), nullptr));
  const double sb = std::sqrt(Variance(b, n, Average(b, n, nullptr), nullptr));
  return scale * sa / sb * Pearson(a, b, n, nullptr);
}

// Factors a in place as LU with scaled partial pivoting: rows never move, perm[k] names the row
// holding pivot k, multipliers of the unit lower factor sit below the diagonal, and det is the
// product of pivots with a sign flip per swap. Example: [[1, 2], [3, 4]] has scales 1/2 and 1/4,
// picks row 1 (0.75 beats 0.5), and gives det = -1 * 3 * (2/3) = -2.
double MathUtil::DecomposeLU(int n, double** a, int* perm) {
  // n <= 0 returns 1 with nothing touched.
  if (n <= 0) return 1.0;
  double* scale = static_cast<double*>(platform::Malloc(sizeof(double) * n));
  if (scale == nullptr) return 0.0;
  double det = 1.0;
  for (int i = 0; i < n; ++i) {
    perm[i] = i;
    double m = 0.0;
    for (int j = 0; j < n; ++j) m = std::fmax(m, std::fabs(a[i][j]));
    // A row whose largest magnitude is under 1e-30, or NaN, makes the matrix singular: scratch is
    // freed and 0 returned with perm only partly filled.
    if (!(m >= 1e-30)) {
      platform::Free(scale);
      return 0.0;
    }
    scale[i] = 1.0 / m;
  }
  for (int k = 0; k < n; ++k) {
    int best = k;
    // Magnitudes are compared relative to each row's largest entry, so a row's overall scale does
    // not decide the pivot.
    double bestV = std::fabs(a[perm[k]][k]) * scale[perm[k]];
    for (int j = k + 1; j < n; ++j) {
      const double v = std::fabs(a[perm[j]][k]) * scale[perm[j]];
      if (v > bestV) best = j, bestV = v;
    }
    if (best != k) {
      const int t = perm[best];
      perm[best] = perm[k];
      perm[k] = t;
      det = -det;
    }
    const int r = perm[k];
    const double pivot = a[r][k];
    det *= pivot;
    // A near-zero pivot stops elimination after it has been multiplied into det, so det comes back
    // near zero; the last column has nothing below it to eliminate.
    if (std::fabs(pivot) < 1e-30 || k == n - 1) break;
    for (int j = k + 1; j < n; ++j) {
      double* row = a[perm[j]];
      row[k] /= pivot;
      for (int c = k + 1; c < n; ++c) row[c] -= row[k] * a[r][c];
    }
  }
  platform::Free(scale);
  return det;
}

// a is overwritten by its factors and the return is the determinant as a float; when |det| <=
// 1e-30 or n <= 0 the function returns before writing inv.
float MathUtil::InverseMatrix(int n, double** a, double** inv) {
  int* perm = static_cast<int*>(platform::Malloc(sizeof(int) * (n > 0 ? n : 1)));
  if (perm == nullptr) return 0.0f;
  const double det = DecomposeLU(n, a, perm);
  if (std::fabs(det) <= 1e-30 || n <= 0) {
    platform::Free(perm);
    return static_cast<float>(det);
  }
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < n; ++i) {
      // The right-hand side is the permuted unit column: row i starts at 1 when perm[i] is c.
      // Forward substitution with the unit lower factor needs no division; the back substitution
      // below divides by each pivot.
      double s = perm[i] == c ? 1.0 : 0.0;
      for (int j = 0; j < i; ++j) s -= a[perm[i]][j] * inv[j][c];
      inv[i][c] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
      double s = inv[i][c];
      for (int j = i + 1; j < n; ++j) s -= a[perm[i]][j] * inv[j][c];
      inv[i][c] = s / a[perm[i]][i];
    }
  }
  platform::Free(perm);
  return static_cast<float>(det);
}

// Reads n rows of n doubles plus a row of means: the top-left (n - 1) square is the system matrix,
// row n - 1 the right-hand side, and row n the input means followed by the output mean. coef
// receives the intercept, then n - 1 slopes.
void MathUtil::LinearRegression(const double* data, int n, double* coef) {
  if (n < 1) return;  // no row n to read the means from
  const int m = n - 1;
  const double* c = data + static_cast<long>(n) * n;
  // With n = 1 there are no slopes and the intercept is the output mean c[0].
  if (m == 0) {
    coef[0] = c[0];
    return;
  }
  double* block = static_cast<double*>(platform::Malloc(sizeof(double) * 2 * m * m));
  double** rows = static_cast<double**>(platform::Malloc(sizeof(double*) * 2 * m));
  if (block == nullptr || rows == nullptr) {
    platform::Free(block);
    platform::Free(rows);
    return;
  }
  for (int i = 0; i < m; ++i) {
    rows[i] = block + 2 * i * m;  // left half: A; right half: the inverse
    // Each row of the block is 2m wide, so rows + m is a row table for the right halves, which
    // InverseMatrix fills with the inverse while the left halves take the factors.
    rows[m + i] = rows[i] + m;
    for (int j = 0; j < m; ++j) {
      rows[i][j] = data[i * n + j];
      rows[m + i][j] = i == j ? 1.0 : 0.0;
    }
  }
  InverseMatrix(m, rows, rows + m);
  const double* b = data + static_cast<long>(m) * n;
  // The intercept is the output mean minus each input mean times its slope, so the fit passes
  // through the means. Example: m = 1, A = {2}, b = {4}, means {1, 5}: slope 2, intercept 5 - 1 *
  // 2 = 3.
  double intercept = c[m];
  for (int i = 0; i < m; ++i) {
    double s = 0.0;
    for (int j = 0; j < m; ++j) s += rows[m + i][j] * b[j];
    coef[1 + i] = s;
    intercept -= c[i] * s;
  }
  coef[0] = intercept;
  platform::Free(block);
  platform::Free(rows);
}

// z = 0 returns exactly 0.5, and the result is symmetric by construction: the value for -z is 1
// minus the value for z.
double MathUtil::CumulativeDistribution(double z) {
  if (z == 0.0) return 0.5;
  double y = z / 2.0;
  if (y < -6.0) return 0.0;
  if (y > 6.0) return 1.0;
  y = std::fabs(y);
  double x;
  // For y below 1, x is a polynomial in w = y^2, evaluated by Horner's rule and multiplied by 2y.
  if (y < 1.0) {
    const double w = y * y;
    x = ((((((((0.000124818987 * w - 0.001075204047) * w + 0.005198775019) * w - 0.019198292004) * w +
              0.059054035642) * w - 0.151968751364) * w + 0.319152932694) * w - 0.5319230073) * w +
         0.797884560593) * y * 2.0;
  } else if (y >= 3.0) {
    // The tail polynomial holds for y below 3 only (it grows as u^14 beyond); past
    // that the distribution is 1 (or 0) to within the approximation's error.
    x = 1.0;
  } else {
    static const double kTail[15] = {-4.5255659e-05,   0.00015252929,   -1.9538132e-05,  -0.000676904986,
                                     0.001390604284,   -0.00079462082,  -0.002034254874, 0.006549791214,
                                     -0.010557625006,  0.011630447319,  -0.009279453341, 0.005353579108,
                                     -0.002141268741,  0.000535310549,  0.999936657524};
    // Between 1 and 3 the tail polynomial is evaluated in u = y - 2 by Horner's rule, with
    // kTail[0] as the highest coefficient.
    const double u = y - 2.0;
    x = kTail[0];
    for (int i = 1; i < 15; ++i) x = x * u + kTail[i];
  }
  // Folds x back by sign: positive z gives (1 + x) / 2, negative z gives (1 - x) / 2.
  return z > 0.0 ? (1.0 + x) / 2.0 : (1.0 - x) / 2.0;
}

// Standardises with the population mean and standard deviation, sorts ascending into y, and forms
// A^2 = -n - (1/n) sum (2i + 1)(ln F(y_i) + ln(1 - F(y_{n-1-i}))) with 0-based i and F from
// CumulativeDistribution, then applies the factor 1 + 4/n - 25/n^2. Empty input or a failed
// allocation returns 0.
double MathUtil::AndersonDarlingTest(const float* x, unsigned n) {
  if (n == 0) return 0.0;
  double* y = static_cast<double*>(platform::Malloc(sizeof(double) * n));
  if (y == nullptr) return 0.0;
  const double mean = Average(x, n, nullptr);
  const double var = Variance(x, n, mean, nullptr);
  const double sd = var > 0.0 ? std::sqrt(var) : var;
  for (unsigned i = 0; i < n; ++i) {
    const double v = (x[i] - mean) / sd;
    unsigned j = i;
    // Insertion sort: each new value shifts larger predecessors right one place, so y[0..i] is
    // sorted after step i.
    for (; j > 0 && y[j - 1] > v; --j) y[j] = y[j - 1];
    y[j] = v;
  }
  double s = 0.0;
  for (unsigned i = 0; i < n; ++i)
    s += (2.0 * i + 1.0) * (std::log(CumulativeDistribution(y[i])) + std::log(1.0 - CumulativeDistribution(y[n - 1 - i])));
  platform::Free(y);
  const double a2 = -static_cast<double>(n) - s / n;
  const double dn = n;
  return static_cast<float>(a2 * (1.0 + 4.0 / dn - 25.0 / (dn * dn)));
}

}  // namespace elfe
