// YUV 4:2:0 (BT.601 studio range) to 32-bit colour pixels 0xFFRRGGBB, packed row after
// row (bytes B, G, R, 255 in memory), as Java's int ARGB pixels hold them.
//
// The portable row kernel computes in 32-bit integers with 8 fractional bits; the
// vector kernel keeps everything in 16-bit lanes with coefficients divided by four
// (6 fractional bits, rounding and saturating), so the two can differ by a few levels.
// scaleEnableNeon picks the kernel once per frame.
#pragma once

#include <cstdint>

namespace livevideo {

void convertI420ToRGBA(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                       int yStride, int cStride, uint8_t* dst);
// `vu` holds (V, U) pairs.
void convertNV21ToRGBA(const uint8_t* y, const uint8_t* vu, int width, int height, int yStride,
                       int cStride, uint8_t* dst);

}  // namespace livevideo
