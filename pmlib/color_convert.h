// Integer colour conversions of the similarity features and the saliency code.
#pragma once

// Integer HSV of one 8-bit RGB triple: *v = max; grey or black gives *s = 0 and
// *h = -1; otherwise *s = (max - min) * 255 / max and *h in 0..359 degrees, with
// integer divisions truncating toward zero and R tested before G.
void rgb2hsv(int r, int g, int b, int* h, int* s, int* v);
