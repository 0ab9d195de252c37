// Colour-space conversion between the nine pixel layouts, and resampling.
//
// The grey and YUV conversions are integer fixed point in 1/1024 with arithmetic
// shifts (rounding toward minus infinity); the Lab conversions use doubles, with no
// gamma curve in either direction. Resizing averages 2x2 blocks for exact halvings
// and otherwise samples bilinearly in 1/1024 pixel with pixel centres aligned; large
// reductions go through a halving pyramid so that every source pixel contributes.
#pragma once

#include "foundation/ksm_image.h"

// Per-pixel conversions (channel values 0..255; Lab: L 0..99, a and b offset by 128).
void KsiuRgb2Gray(int r, int g, int b, int& gray);
void KsiuGray2Rgb(int gray, int& r, int& g, int& b);
void KsiuRgb2Yuv(int r, int g, int b, int& y, int& u, int& v);
void KsiuYuv2Rgb(int y, int u, int v, int& r, int& g, int& b);
void KsiuRgb2Lab(int r, int g, int b, int& l, int& a, int& bb);
void KsiuLab2Rgb(int l, int a, int b, int& r, int& g, int& bb);

// Converts every pixel of src into dst's layout. 3 for null or identical images,
// different sizes or an unknown destination order; 12 for an unknown source order
// (an RGB-family dst is then already filled with 255); 13 for the pairs that have no
// conversion (Lab from or to grey and YUV); 0 otherwise.
int KsiuConvertColorSpace(const _ksm_Image* src, _ksm_Image* dst);

// Resamples src into dst's size. 3 for null or identical images, different orders,
// or a side below 1; 4 when a work buffer cannot be allocated; 0 otherwise.
int KsiuResize(const _ksm_Image* src, _ksm_Image* dst);
