// Integer image routines of the face library: 2x2 halving, Q10 bilinear resizing,
// mirroring, and a rotated, scaled crop with Q10 sine and cosine.
//
// An image is a pointer to its top-left byte, a width, a height and a stride in bytes.
// Fixed-point values are Q10 (1024 = 1.0); angles are in 1/1024 radian, so a full turn
// is 6433 units. Pixel loops are integer only: weights multiply to Q20 and the result is
// shifted down by 20, truncating.
#pragma once

#include <cstdint>

namespace compactface {

constexpr int kFaceSinTableSize = 1609;
extern const int16_t kFaceSinTable[kFaceSinTableSize];

int sinQ10(int angle);
int cosQ10(int angle);

// dst(c, r) = mean of the 2x2 source block at (2c, 2r), truncated.
void halveBox(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcStride);

// Bilinear resampling with pixel centres aligned (Q10 steps, edges clamped so that both
// mixed columns and rows stay inside the source).
void resizeBilinear(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src,
                    int srcW, int srcH, int srcStride);

// halveBox when the destination is exactly half the source, else resizeBilinear.
void downsample(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
                int srcH, int srcStride);

// Halves repeatedly into `work` while the source is more than twice the destination,
// then resamples bilinearly. Writes nothing when `work` is too small.
void resizeByHalving(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src,
                     int srcW, int srcH, int srcStride, uint8_t* work, int workSize);

// Mirrors every row left to right in place.
void mirrorRows(uint8_t* image, int width, int height, int stride);

// Samples a regionW x regionH rectangle (Q10 source pixels) centred on (cx, cy) (Q10,
// pixel centres at integer + 0.5) and turned by `angle` into dst; samples whose 2x2
// neighbourhood leaves the source are 127.
void rotatedCrop(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
                 int srcH, int srcStride, int cx, int cy, int regionW, int regionH, int angle);

}  // namespace compactface
