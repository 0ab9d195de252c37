// 2-D correlation of a kernel with a picture, at one point or over a whole picture.
//
// Pictures are dense row-major arrays (pitch = width) of bytes or floats. A kernel of
// krows x kcols floats is anchored at column (kcols - 1) / 2 and row (krows - 1) / 2
// and is not mirrored: out(x, y) = sum_i sum_j k[i * kcols + j] *
// p(x - (kcols - 1) / 2 + j, y - (krows - 1) / 2 + i).
//
// Boundary rules outside the picture: 0 zeros, 1 mirror (-x - 1, 2W - 1 - x),
// 2 periodic (x + W, x - W), 3 replicate; any other rule reads 0. Rules 1 and 2 make
// one reflection or wrap and then clamp into the picture, so kernels larger than the
// picture stay inside it.
//
// Whole-picture functions visit positions row by row; with a step s >= 1 only
// positions whose x and y are multiples of s are computed, the others repeat the
// position before them in the output; step -1 computes all; other steps compute nothing.
#pragma once

#include <cstdint>

namespace kfacecore_VA {

float BoundaryHandler(int x, int y, int W, int H, const unsigned char* picture, int rule);
float BoundaryHandler(int x, int y, int W, int H, const float* picture, int rule);
// Frame index t only: rule 0 gives 0 outside [0, T), rule 3 clamps t.
float TemporalBoundaryHandler(int x, int y, int W, int H, int t, int T, const unsigned char* volume,
                              int rule);

float convolve(int x, int y, int W, int H, const unsigned char* picture, const float* kernel,
               int kcols, int krows, int rule);
float convolve(int x, int y, int W, int H, const float* picture, const float* kernel, int kcols,
               int krows, int rule);
// Only the taps inside the picture are summed.
float convolveZeroPad(int x, int y, int W, int H, const unsigned char* picture, const float* kernel,
                      int kcols, int krows);
float convolveZeroPad(int x, int y, int W, int H, const float* picture, const float* kernel,
                      int kcols, int krows);
// No bounds checks: the caller keeps the whole window inside the picture.
float convolveNoHamidashi(int x, int y, int W, int H, const unsigned char* picture,
                          const float* kernel, int kcols, int krows);
float convolveNoHamidashi(int x, int y, int W, int H, const float* picture, const float* kernel,
                          int kcols, int krows);
// sum_i ky[i] * sum_j kx[j] * p(x - r + j, y - r + i), r = (n - 1) / 2, taps inside only.
float convolveXYSeparable(int x, int y, int W, int H, const unsigned char* picture,
                          const float* kx, const float* ky, int n);
// sum_i k[i] * frame (t - n / 2 + i) at (x, y).
float conv_temporal(int x, int y, int W, int H, const unsigned char* volume, int T, int t,
                    const float* kernel, int n, int rule);

void Conv2(int W, int H, const unsigned char* in, float* out, const float* kernel, int kcols,
           int krows, int rule, int step);
// Saturating 8-bit results: truncation toward zero, 0 below 0, 255 above 255.
void Conv2C(int W, int H, const unsigned char* in, unsigned char* out, const float* kernel,
            int kcols, int krows, int rule, int step);
void Conv2UCABS(int W, int H, const unsigned char* in, unsigned char* out, const float* kernel,
                int kcols, int krows, int rule, int step);
void ConvF2UCABS(int W, int H, const float* in, unsigned char* out, const float* kernel, int kcols,
                 int krows, int rule, int step);

// Power sqrt(re^2 + im^2) and phase atan2(im, re) of a complex kernel's response.
void ConvComplexPower(int W, int H, const unsigned char* in, float* out, const float* real,
                      const float* imag, int kcols, int krows, int rule, int step);
void ConvComplexPowerFloat(int W, int H, const float* in, float* out, const float* real,
                           const float* imag, int kcols, int krows, int rule, int step);
void ConvComplexPhase(int W, int H, const unsigned char* in, float* out, const float* real,
                      const float* imag, int kcols, int krows, int rule, int step);
void ConvComplexPhaseFloat(int W, int H, const float* in, float* out, const float* real,
                           const float* imag, int kcols, int krows, int rule, int step);
void ConvComplexPowerPhase(int W, int H, const unsigned char* in, float* power, float* phase,
                           const float* real, const float* imag, int kcols, int krows, int rule,
                           int step);
void ConvComplexPowerPhaseFloat(int W, int H, const float* in, float* power, float* phase,
                                const float* real, const float* imag, int kcols, int krows,
                                int rule, int step);

// 1-D filters along rows (r = (n - 1) / 2, taps outside the row dropped) and columns.
void ApplyXDirectionalFilter(int n, const float* kernel, int W, int H, const unsigned char* in,
                             float* out);
void ApplyXDirectionalFilter(int n, const float* kernel, int W, int H, const int32_t* in,
                             float* out);
void ApplyXDirectionalFilter(int n, const float* kernel, int W, int H, const float* in, float* out);
void ApplyYDirectionalFilter(int n, const float* kernel, int W, int H, const float* in, float* out);
// X pass with kx into a temporary float picture, then Y pass with ky.
void ApplySeparableFilter(int n, const float* kx, const float* ky, int W, int H,
                          const unsigned char* in, float* out);
void ApplySeparableFilter(int n, const float* kx, const float* ky, int W, int H, const int32_t* in,
                          float* out);
void ApplySeparableFilter(int n, const float* kx, const float* ky, int W, int H, const float* in,
                          float* out);

}  // namespace kfacecore_VA
