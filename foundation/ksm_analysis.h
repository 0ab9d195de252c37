// Image statistics, point operations, connected-component labelling and contour
// tracing. Channels are handled byte by byte in the image's byte order. Functions
// that take src and dst need both, with the same width, height and order (they may be
// the same record: the image is then changed in place). Results: 0, or 3 for a bad
// argument; the labelling and the contour also return 4 when memory runs out.
#pragma once

#include "foundation/ksm_containers.h"
#include "foundation/ksm_image.h"

// Per byte position below bytesPerPixel: min starts at 255 and max at 0.
int KsiuGetMinMax(const _ksm_Image* image, ksm_PackedUchar& min, ksm_PackedUchar& max);
// Adds every pixel's bytes to avg (pass zeros) and divides by width * height.
int KsiuCalcAverage(const _ksm_Image* image, ksm_PackedFloat& avg);
// Mean squared deviation from mean per byte position; entries from bytesPerPixel on are 0.
int KsiuCalcVariance(const _ksm_Image* image, const ksm_PackedFloat& mean, ksm_PackedFloat& var);
// Mean of the pixels inside a triangle, counting only the rows whose span lies wholly
// inside the image (0/0 when there are none). A triangle without height or area
// leaves avg untouched.
void KsiuCalcAvarageInTriangle(const _ksm_Image* image, const ksm_Pos& p0, const ksm_Pos& p1, const ksm_Pos& p2,
                               ksm_PackedFloat& avg);

// dst = (v - offset) * gain, truncated toward zero and limited to 0..255.
int KsiuOffsetImage(const _ksm_Image* src, _ksm_Image* dst, const ksm_PackedUchar& offset,
                    const ksm_PackedFloat& gain);
// dst = v * gain, truncated toward zero and limited to 0..255.
int KsiuGainImage(const _ksm_Image* src, _ksm_Image* dst, const ksm_PackedFloat& gain);
// dst = 255 - v; the alpha byte of the four-byte RGB layouts is copied.
int KsiuNegative(const _ksm_Image* src, _ksm_Image* dst);
// dst = 255 * (v / 255)^(1 / gamma), truncated; the alpha byte is copied.
int KsiuGammaCompensation(const _ksm_Image* src, _ksm_Image* dst, double gamma);
// Grey only: 0 below t, else 255.
int KsiuThreshold(const _ksm_Image* src, _ksm_Image* dst, uint8_t t);
// Grey only: 255 inside low..high, else 0.
int KsiuBandThreshold(const _ksm_Image* src, _ksm_Image* dst, uint8_t low, uint8_t high);
// Grey to an RGB-family image through a blue-cyan-green-yellow-red palette.
int KsiuGrayToPseudoRgb(const _ksm_Image* src, _ksm_Image* dst);

// 4-connected components of a grey mask (non-zero is foreground): labels receives
// width * height values, 0 for background and 1..count numbered in the raster order
// of each component's first pixel. Every component gets exactly one label.
int KsiuLabeling(const _ksm_Image* mask, int* labels, int& count);
// Appends the clockwise 8-connected outer contour of the first foreground shape in
// raster order, ending with its start pixel.
int KsiuGetContour(const _ksm_Image* mask, ksmvector<ksm_Pos>& contour);
