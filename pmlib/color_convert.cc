#include "pmlib/color_convert.h"

#include <algorithm>

void rgb2hsv(int r, int g, int b, int* h, int* s, int* v) {
  const int max = std::max(r, std::max(g, b));
  const int min = std::min(r, std::min(g, b));
  *v = max;
  if (max == min || max == 0) {
    *s = 0;
    *h = -1;
    return;
  }
  const int range = max - min;
  *s = range * 255 / max;
  int hue;
  if (max == r) {
    hue = 60 * (g - b) / range;
  } else if (max == g) {
    hue = 60 * (b - r) / range + 120;
  } else {
    hue = 60 * (r - g) / range + 240;
  }
  if (hue < 0) hue += 360;
  *h = hue;
}
