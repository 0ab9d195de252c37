// elfe::FFTUtil: a power-of-two complex FFT with its inverse, the packing of a real
// signal's spectrum into N floats (the perm layout) and back, and square 2-D forms.
//
// Perm layout of N real samples (N even), every value scaled by 1/N:
//   p[0] = Re X_0, p[1] = Re X_{N/2}, p[2k] = Re X_k, p[2k+1] = Im X_k (k = 1 .. N/2-1).
// The object is built for N = the largest power of two not above the requested size
// (N = 1 for sizes 0 and 1). A failed table leaves every operation inert: the
// transforms do nothing and the int operations return -1.
#pragma once

#include <cstdint>

namespace elfe {

struct ComplexNumber {
  double re;
  double im;
};

class FFTUtil {
 public:
  FFTUtil(unsigned n, int* err);
  virtual ~FFTUtil();
  FFTUtil(const FFTUtil&) = delete;
  FFTUtil& operator=(const FFTUtil&) = delete;

  unsigned size() const { return n_; }
  unsigned bits() const { return bits_; }
  const ComplexNumber* table() const { return table_; }

  // Forward, unnormalised, in place, natural order: X_k = sum_j x_j e^(-2 pi i jk/N).
  void DoFFT(ComplexNumber* data);
  // Unnormalised inverse: x_j = sum_k X_k e^(+2 pi i jk/N).
  void DoIFFT(ComplexNumber* data);
  // work: N + 1 complex numbers of caller scratch, or null to allocate. 0, or -1 for
  // N < 2, a failed table or a failed scratch allocation (out untouched).
  int RealToPerm(const float* in, float* out, ComplexNumber* work);
  int PermToReal(const float* in, float* out, ComplexNumber* work);
  // N x N complex arrays in row-major order; overall scale 1/N each way.
  int Do2DFFT(ComplexNumber* data);
  int Do2DIFFT(ComplexNumber* data);
  // Real images held in the re fields; two rows share one complex transform.
  int Do2DFFT_R(ComplexNumber* data);
  int Do2DIFFT_R(ComplexNumber* data);

  static void fft_(unsigned n, ComplexNumber* data, const ComplexNumber* table);

 private:
  int columns(ComplexNumber* data, bool inverse);

  std::uint32_t n_ = 1;
  std::uint32_t bits_ = 0;
  ComplexNumber* table_ = nullptr;  // 3N entries, entry k = e^(-i k pi / (2N))
};

}  // namespace elfe
