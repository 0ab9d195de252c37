// Radix-2 complex FFT of a fixed power-of-two size, and the autocorrelation of a real
// sequence through it (power spectrum, then inverse transform). Single precision.
//
// The tables are built once by alloc(); a transform allocates nothing. The forward
// transform is decimation in frequency with a bit-reversal reorder at the end; the
// inverse uses the conjugate twiddles and scales by 1/N. The angle of twiddle k is
// computed in single precision as (6.2831855f / N) * k, so that every target builds
// the same tables.
#pragma once

#include <cmath>

#include "activity/aml/am_containers.h"

namespace aml {

template <class T>
class amFFT;

template <>
class amFFT<float> {
 public:
  amFFT() = default;
  amFFT(const amFFT&) = delete;
  amFFT& operator=(const amFFT&) = delete;

  // n must be a power of two, at least 2. Returns 1, or 0 for a bad size or a failed
  // allocation (object empty).
  int alloc(unsigned n) {
    free();
    if (n < 2 || (n & (n - 1)) != 0) return 0;
    if (!cos_.alloc(n / 2) || !nsin_.alloc(n / 2) || !bitrev_.alloc(n)) {
      free();
      return 0;
    }
    size_ = n;
    const float step = 6.2831855f / static_cast<float>(n);
    for (unsigned k = 0; k < n / 2; ++k) {
      const float angle = step * static_cast<float>(k);
      cos_[k] = std::cos(angle);
      nsin_[k] = -std::sin(angle);
    }
    unsigned bits = 0;
    while ((1u << bits) < n) ++bits;
    for (unsigned i = 0; i < n; ++i) {
      unsigned r = 0;
      for (unsigned b = 0; b < bits; ++b)
        if (i & (1u << b)) r |= 1u << (bits - 1 - b);
      bitrev_[i] = r;
    }
    return 1;
  }

  void free() {
    size_ = 0;
    cos_.free();
    nsin_.free();
    bitrev_.free();
  }

  unsigned size() const { return size_; }

  // Forward DFT in place: X[k] = sum x[n] e^(-2 pi i k n / N). Both arrays hold N.
  void fwd(float* re, float* im) const { transform(re, im, false); }

  // Inverse DFT: outRe + i outIm := (1/N) sum (re[k] + i im[k]) e^(+2 pi i k m / N).
  // The inputs are first copied into the outputs (as many values as each output
  // holds, at most N), then transformed in place.
  void bwd(const amVector<float>& re, const amVector<float>& im, amVector<float>& outRe,
           amVector<float>& outIm) const {
    if (size_ == 0 || outRe.size() < size_ || outIm.size() < size_) return;
    for (unsigned k = 0; k < size_; ++k) {
      outRe[k] = k < re.size() ? re[k] : 0.0f;
      outIm[k] = k < im.size() ? im[k] : 0.0f;
    }
    transform(outRe.data(), outIm.data(), true);
    const float scale = 1.0f / static_cast<float>(size_);
    for (unsigned k = 0; k < size_; ++k) {
      outRe[k] = outRe[k] * scale;
      outIm[k] = outIm[k] * scale;
    }
  }

 private:
  void transform(float* re, float* im, bool inverse) const {
    const unsigned n = size_;
    unsigned h = n / 2, s = 1;
    while (s < n) {
      for (unsigned b = 0; b < n; b += 2 * h) {
        for (unsigned i = 0; i < h; ++i) {
          const unsigned a = b + i, z = b + i + h;
          const float p = re[a], q = im[a], u = re[z], w = im[z];
          re[a] = p + u;
          im[a] = q + w;
          const float dr = p - u, di = q - w;
          const float c = cos_[i * s], ns = nsin_[i * s];
          if (!inverse) {
            re[z] = dr * c - di * ns;
            im[z] = di * c + dr * ns;
          } else {
            re[z] = dr * c + di * ns;
            im[z] = di * c - dr * ns;
          }
        }
      }
      h /= 2;
      s *= 2;
    }
    for (unsigned i = 0; i < n; ++i) {
      const unsigned j = bitrev_[i];
      if (j > i) {
        float t = re[i];
        re[i] = re[j];
        re[j] = t;
        t = im[i];
        im[i] = im[j];
        im[j] = t;
      }
    }
  }

  unsigned size_ = 0;
  amVector<float> cos_;
  amVector<float> nsin_;
  amVector<unsigned> bitrev_;
};

template <class T>
class amAutoCorr;

// r[k] = (1/N) * sum_n x[n] * x[(n + k) mod N]. With x zero beyond its first M
// values and N >= 2M, r[k] for k < M is the linear autocorrelation divided by N.
template <>
class amAutoCorr<float> {
 public:
  amAutoCorr() = default;
  amAutoCorr(const amAutoCorr&) = delete;
  amAutoCorr& operator=(const amAutoCorr&) = delete;

  int alloc(unsigned n) {
    free();
    if (!fft_.alloc(n) || !zeroSrc_.alloc(n) || !workRe_.alloc(n) || !workIm_.alloc(n) ||
        !power_.alloc(n) || !zeroIm_.alloc(n) || !outIm_.alloc(n)) {
      free();
      return 0;
    }
    size_ = n;
    zeroSrc_.fill(0.0f);
    zeroIm_.fill(0.0f);
    return 1;
  }

  void free() {
    size_ = 0;
    fft_.free();
    zeroSrc_.free();
    workRe_.free();
    workIm_.free();
    power_.free();
    zeroIm_.free();
    outIm_.free();
  }

  unsigned size() const { return size_; }

  // x supplies N values (missing ones read as 0); r must hold N values.
  void calc(const amVector<float>& x, amVector<float>& r) {
    if (size_ == 0 || r.size() < size_) return;
    for (unsigned k = 0; k < size_; ++k) {
      workRe_[k] = k < x.size() ? x[k] : 0.0f;
      workIm_[k] = zeroSrc_[k];
    }
    fft_.fwd(workRe_.data(), workIm_.data());
    for (unsigned k = 0; k < size_; ++k) {
      const float i2 = workIm_[k] * workIm_[k];
      const float r2 = workRe_[k] * workRe_[k];
      power_[k] = i2 + r2;
    }
    fft_.bwd(power_, zeroIm_, r, outIm_);
    const float scale = 1.0f / static_cast<float>(size_);
    for (unsigned k = 0; k < size_; ++k) r[k] = r[k] * scale;
  }

  const amFFT<float>& fft() const { return fft_; }

 private:
  unsigned size_ = 0;
  amFFT<float> fft_;
  amVector<float> zeroSrc_;
  amVector<float> workRe_;
  amVector<float> workIm_;
  amVector<float> power_;
  amVector<float> zeroIm_;
  amVector<float> outIm_;
};

}  // namespace aml
