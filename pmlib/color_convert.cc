/*
 * Converts single colour samples between RGB and the HSV, YUV and L*a*b* forms declared in the
 * header, using fixed-point integers for YUV and doubles for HSV-to-RGB and Lab. The Lab paths
 * share the anonymous-namespace helpers: RGB is taken to linear light (through the BT.709 transfer
 * for the srgb variants), mapped to XYZ, divided by the D65 white point and passed through the CIE
 * f function, and the inverses run the same chain backwards. The functions keep no state and write
 * results only through their pointer arguments.
 */
#include "pmlib/color_convert.h"

#include <algorithm>
#include <cmath>

void rgb2hsv(int r, int g, int b, int* h, int* s, int* v) {
  const int max = std::max(r, std::max(g, b));
  const int min = std::min(r, std::min(g, b));
  *v = max;
  // Grey (max == min) would divide by a zero range below and black (max == 0) by a zero max, so
  // both return before any division, with no hue.
  if (max == min || max == 0) {
    *s = 0;
    *h = -1;
    return;
  }
  const int range = max - min;
  *s = range * 255 / max;
  int hue;
  // The first matching channel picks the sector, so ties go to R, then G; for example (255, 128,
  // 0) gives range 255, s 255 and hue 60 * 128 / 255 = 30.
  if (max == r) {
    hue = 60 * (g - b) / range;
  } else if (max == g) {
    hue = 60 * (b - r) / range + 120;
  } else {
    hue = 60 * (r - g) / range + 240;
  }
  // Only the R sector can go negative: (255, 0, 128) gives 60 * -128 / 255 = -30, which becomes
  // 330.
  if (hue < 0) hue += 360;
  *h = hue;
}

namespace {

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Truncation toward zero after +0.5, limited to [lo, hi]; NaN gives lo.
int RoundLimit(double v, int lo, int hi) {
  // Example: 98.7 becomes 99.2, which is at or above hi 99 and returns 99; -0.3 becomes 0.2, which
  // is not above lo 0 and returns 0.
  v += 0.5;
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

int TruncLimit(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

double Bt709ToLinear(double v) {
  return v <= 0.018 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
}

double LinearToBt709(double v) {
  return v > 0.018 ? 1.099 * std::pow(v, 0.45) - 0.099 : 4.5 * v;
}

double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

// The switch point 0.206893 is close to LabF(0.008856), so each branch undoes the matching branch
// of LabF.
double LabFInverse(double f) { return f > 0.206893 ? f * f * f : (f - 16.0 / 116.0) / 7.787; }

// x, y, z are the tristimulus values relative to the white point.
void LabFromRelativeXyz(double x, double y, double z, int* l, int* a, int* b) {
  const double fx = LabF(x);
  const double fy = LabF(y);
  const double fz = LabF(z);
  *l = RoundLimit(116.0 * fy - 16.0, 0, 99);
  *a = RoundLimit(500.0 * (fx - fy) + 128.0, 0, 255);
  *b = RoundLimit(200.0 * (fy - fz) + 128.0, 0, 255);
}

void RelativeXyzFromLab(int l, int a, int b, double* x, double* y, double* z) {
  const double fy = (l + 16) / 116.0;
  const double fx = fy + (a - 128) / 500.0;
  const double fz = fy - (b - 128) / 200.0;
  *x = LabFInverse(fx);
  *y = LabFInverse(fy);
  *z = LabFInverse(fz);
}

void LinearRgbFromXyz(double x, double y, double z, double* r, double* g, double* b) {
  *r = 3.240479 * x - 1.53715 * y - 0.498535 * z;
  *g = -0.969256 * x + 1.875992 * y + 0.041556 * z;
  *b = 0.055648 * x - 0.204043 * y + 1.057311 * z;
}

}  // namespace

void rgb2yuv(int r, int g, int b, int* y, int* u, int* v) {
  // Right shifts of negative values are arithmetic on every compiler we target.
  *y = (306 * r + 601 * g + 117 * b + 512) >> 10;
  *u = (-173 * r - 340 * g + 512 * b + 131583) >> 10;
  *v = (512 * r - 429 * g - 83 * b + 131583) >> 10;
}

void yuv2rgb(int y, int u, int v, int* r, int* g, int* b) {
  *r = Clamp255(y + ((1441 * v - 184448) >> 10));
  *g = Clamp255(y + ((354 * (128 - u) - 734 * v + 93952) >> 10));
  *b = Clamp255(y + ((1822 * u - 233216) >> 10));
}

void fhsv2rgb(double h, double s, double v, double* r, double* g, double* b) {
  if (s == 0.0) {
    *r = *g = *b = v;
    return;
  }
  const double sector = std::floor(h / 60.0);
  const double f = h / 60.0 - sector;
  const double p = v * (1.0 - s);
  const double q = v * (1.0 - s * f);
  const double t = v * (1.0 - s * (1.0 - f));
  // An h of 360 or more, or a negative h, gives a sector outside 0..5 and takes the last case,
  // with f still computed from the unlimited sector.
  const int i = (sector >= 0.0 && sector <= 5.0) ? static_cast<int>(sector) : 5;
  switch (i) {
    case 0: *r = v; *g = t; *b = p; break;
    case 1: *r = q; *g = v; *b = p; break;
    case 2: *r = p; *g = v; *b = t; break;
    case 3: *r = p; *g = q; *b = v; break;
    case 4: *r = t; *g = p; *b = v; break;
    default: *r = v; *g = p; *b = q; break;
  }
}

void srgb2lab(int r, int g, int b, int* l, int* a, int* bb) {
  const double lr = Bt709ToLinear(r / 256.0);
  const double lg = Bt709ToLinear(g / 256.0);
  const double lb = Bt709ToLinear(b / 256.0);
  const double x = 0.412453 * lr + 0.35758 * lg + 0.180423 * lb;
  const double y = 0.212671 * lr + 0.71516 * lg + 0.072169 * lb;
  const double z = 0.019334 * lr + 0.119193 * lg + 0.950227 * lb;
  // Dividing X and Z by the D65 white values puts the tristimulus values relative to that white
  // before LabF.
  LabFromRelativeXyz(x / 0.95047, y, z / 1.08883, l, a, bb);
}

void rgb2lab(int r, int g, int b, int* l, int* a, int* bb) {
  const double x = 0.412453 * r + 0.35758 * g + 0.180423 * b;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
  // 243.32032 and 278.74048 are 256 times 0.95047 and 1.08883, so linear 0..255 inputs are scaled
  // into the same relative range that srgb2lab produces.
  LabFromRelativeXyz(x / 243.32032, y / 256.0, z / 278.74048, l, a, bb);
}

void lab2srgb(int l, int a, int bb, int* r, int* g, int* b) {
  double x, y, z;
  RelativeXyzFromLab(l, a, bb, &x, &y, &z);
  double lr, lg, lb;
  LinearRgbFromXyz(x * 0.95047, y, z * 1.08883, &lr, &lg, &lb);
  *r = TruncLimit(LinearToBt709(lr) * 256.0, 0, 255);
  *g = TruncLimit(LinearToBt709(lg) * 256.0, 0, 255);
  *b = TruncLimit(LinearToBt709(lb) * 256.0, 0, 255);
}

void lab2rgb(int l, int a, int bb, int* r, int* g, int* b) {
  double x, y, z;
  RelativeXyzFromLab(l, a, bb, &x, &y, &z);
  double lr, lg, lb;
  // The same products undo the scaling of rgb2lab, giving linear values on the 0..255 scale
  // directly.
  LinearRgbFromXyz(243.32032 * x, 256.0 * y, 278.74048 * z, &lr, &lg, &lb);
  *r = RoundLimit(lr, 0, 255);
  *g = RoundLimit(lg, 0, 255);
  *b = RoundLimit(lb, 0, 255);
}
