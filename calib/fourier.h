// Complex discrete Fourier transforms of power-of-two length on split complex data
// (separate real and imaginary float arrays), single precision.
//
// The forward transform is X[k] = sum_t x[t] e^(-2 pi i t k / n), unscaled; the
// inverse divides by n. Grids are row-major, W wide and H high; the 2-D transforms
// check W and H separately, so they may differ. A refused size leaves data unchanged.
#pragma once

#include <cstdint>

namespace kfacecore_VA {
namespace FOURIER {

// In place; inverse when `inverse` is 1. Returns 1 (a bad length is reported and the
// line left unchanged).
int32_t fft1(float* re, float* im, int32_t n, int32_t log2n, int32_t inverse);
// In place over a W x H grid: 1 on success, 0 for a size that is not a power of two
// or a failed scratch allocation.
int32_t fft2(int32_t W, int32_t H, float* re, float* im);
int32_t ifft2(int32_t W, int32_t H, float* re, float* im);
// Spectrum of a W x H byte picture centred in an FW x FH zero grid.
int32_t fft2(int32_t W, int32_t H, const unsigned char* picture, int32_t FW, int32_t FH, float* re,
             float* im);
// out[i] = re[i]^2 + im[i]^2.
void fft2power(int32_t W, int32_t H, const float* re, const float* im, float* out);
// Quadrant swap moving the zero frequency to (H/2, W/2).
void fftshift(int32_t W, int32_t H, float* data);
void fftshift(int32_t W, int32_t H, float* re, float* im);
// Halvings that bring n to 1; -1 for n < 1.
int32_t computeExponentOfTwo(int32_t n);
// Column-order copy (column x becomes the H values from x * H) and its inverse.
void Transpose1(int32_t W, int32_t H, const float* src, float* dst);
void Transpose2(int32_t W, int32_t H, const float* src, float* dst);

}  // namespace FOURIER
}  // namespace kfacecore_VA
