// Colour conversions of the similarity features and the saliency code.
//
// Integer inputs and outputs: R, G, B in 0..255; Y, U, V in 0..255 with U and V
// offset by 128; H in degrees 0..359 (-1 for no hue), S and V in 0..255; L in 0..99
// and a, b offset by 128 in 0..255.
#pragma once

// Integer HSV of one 8-bit RGB triple: *v = max; grey or black gives *s = 0 and
// *h = -1; otherwise *s = (max - min) * 255 / max and *h in 0..359 degrees, with
// integer divisions truncating toward zero and R tested before G.
void rgb2hsv(int r, int g, int b, int* h, int* s, int* v);

// Fixed-point BT.601 YUV (arithmetic shifts by 10 bits, U and V offset by 128).
void rgb2yuv(int r, int g, int b, int* y, int* u, int* v);
// The inverse fixed-point conversion; each channel limited to 0..255.
void yuv2rgb(int y, int u, int v, int* r, int* g, int* b);

// HSV to RGB in doubles: h in degrees, s and v in 0..1.
void fhsv2rgb(double h, double s, double v, double* r, double* g, double* b);

// CIE L*a*b* (D65) of a BT.709-encoded RGB triple. The 8-bit values are divided by
// 256 (not 255) before the inverse transfer; L is limited to 0..99, a and b are
// offset by 128 and limited to 0..255; each rounded half up.
void srgb2lab(int r, int g, int b, int* l, int* a, int* bb);
// As srgb2lab with the 8-bit values taken as linear light.
void rgb2lab(int r, int g, int b, int* l, int* a, int* bb);
// Inverse of srgb2lab: through XYZ and the BT.709 transfer, x 256, truncated,
// limited to 0..255.
void lab2srgb(int l, int a, int bb, int* r, int* g, int* b);
// Inverse of rgb2lab (no transfer function), rounded half up, limited to 0..255.
void lab2rgb(int l, int a, int bb, int* r, int* g, int* b);
