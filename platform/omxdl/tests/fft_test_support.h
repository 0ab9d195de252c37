// Helpers shared by the FFT tests: aligned buffers, a double-precision DFT reference and
// the error bound that omxSP.h documents.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "omxSP.h"

namespace fft_test {

// Memory from std::aligned_alloc must be returned with std::free, not delete, so both buffer
// owners use this deleter.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A 32-byte-aligned int32 buffer.
class AlignedWords {
 public:
  explicit AlignedWords(size_t count)
      : count_(count),
        data_(static_cast<int32_t*>(std::aligned_alloc(32, ((count * 4 + 31) / 32) * 32))) {
    // aligned_alloc leaves the contents indeterminate, so the words are zeroed. Spare words past
    // the data then start at 0.
    for (size_t i = 0; i < count; ++i) data_.get()[i] = 0;
  }
  int32_t* get() { return data_.get(); }
  int32_t& operator[](size_t i) { return data_.get()[i]; }
  size_t size() const { return count_; }

 private:
  size_t count_;
  std::unique_ptr<int32_t, FreeDeleter> data_;
};

// Returns null when GetBufSize or Init rejects the order, which lets the tests ASSERT_NE against
// nullptr.
inline std::unique_ptr<unsigned char, FreeDeleter> MakeSpec(int order) {
  OMX_INT size = 0;
  if (omxSP_FFTGetBufSize_R_S32(order, &size) != OMX_Sts_NoErr) return nullptr;
  std::unique_ptr<unsigned char, FreeDeleter> spec(
      static_cast<unsigned char*>(std::aligned_alloc(32, ((size + 31) / 32) * 32)));
  if (omxSP_FFTInit_R_S32(spec.get(), order) != OMX_Sts_NoErr) return nullptr;
  return spec;
}

// Exact forward transform of real input, CCS order (N + 2 values), scaled by 2^-sf.
inline std::vector<double> ReferenceForward(const std::vector<int32_t>& x, int sf) {
  const size_t n = x.size();
  std::vector<double> cs(n), sn(n);
  for (size_t i = 0; i < n; ++i) {
    // Tables with one entry per angle step. Index (k·t) mod n uses the period of the twiddles, so
    // each term comes from a table entry rather than from the cosine of a large angle.
    cs[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / n);
    sn[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / n);
  }
  std::vector<double> out(n + 2);
  // Only bins 0 to N/2 are computed, stored as re, im pairs. That gives the N + 2 values of the
  // CCS layout.
  for (size_t k = 0; k <= n / 2; ++k) {
    long double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      const size_t idx = (k * t) % n;
      re += static_cast<long double>(x[t]) * cs[idx];
      im -= static_cast<long double>(x[t]) * sn[idx];
    }
    out[2 * k] = static_cast<double>(re) / std::ldexp(1.0, sf);
    out[2 * k + 1] = static_cast<double>(im) / std::ldexp(1.0, sf);
  }
  return out;
}

// Exact inverse (with 1/N) of a CCS spectrum of a 2^order-point signal, scaled by 2^-sf.
inline std::vector<double> ReferenceInverse(const std::vector<int32_t>& ccs, int sf) {
  const size_t n = ccs.size() - 2;
  std::vector<double> cs(n), sn(n);
  for (size_t i = 0; i < n; ++i) {
    cs[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / n);
    sn[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / n);
  }
  std::vector<double> out(n);
  for (size_t t = 0; t < n; ++t) {
    // DC and Nyquist are counted once, using their real parts only. The Nyquist term alternates in
    // sign because e^{iπt} = (−1)^t.
    long double acc = static_cast<long double>(ccs[0]) +
                      ((t & 1) ? -1.0L : 1.0L) * static_cast<long double>(ccs[n]);
    for (size_t k = 1; k < n / 2; ++k) {
      const size_t idx = (k * t) % n;
      // Bins 1 to N/2 − 1 are doubled to stand in for their conjugate mirrors. The real part of
      // X·e^{iθ} is re·cos θ − im·sin θ.
      acc += 2.0L * (static_cast<long double>(ccs[2 * k]) * cs[idx] -
                     static_cast<long double>(ccs[2 * k + 1]) * sn[idx]);
    }
    // The 1/N of the inverse is applied first, then 2^−sf.
    out[t] = static_cast<double>(acc) / n / std::ldexp(1.0, sf);
  }
  return out;
}

inline double Saturate(double v) {
  // Clamps to the int32 range, as a saturating fixed-point output would be.
  if (v > 2147483647.0) return 2147483647.0;
  if (v < -2147483648.0) return -2147483648.0;
  return v;
}

// Largest |actual - reference| allowed: 2^-26 of the largest exact magnitude, plus the
// final rounding.
inline double Tolerance(const std::vector<double>& reference) {
  double peak = 0;
  for (double v : reference) peak = std::max(peak, std::fabs(v));
  // For example, a peak of 2^31 allows an error of 2^5 + 1 = 33.
  return std::ldexp(peak, -26) + 1.0;
}

inline std::vector<int32_t> RandomWords(size_t n, int64_t amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  // Values lie in [−amplitude, amplitude − 1]. With amplitude 2^31 that is exactly the int32
  // range, so the cast loses nothing.
  std::uniform_int_distribution<int64_t> dist(-amplitude, amplitude - 1);
  std::vector<int32_t> v(n);
  for (auto& x : v) x = static_cast<int32_t>(dist(rng));
  return v;
}

}  // namespace fft_test
