// Plane scalers and the camera-frame crop-and-scale of the live-video library.
//
// The scalers take exact-ratio fast paths (1/2, 1/4, 3/8, copy, 2x, 3/4) built on the
// row kernels and fall back to nearest-neighbour sampling with a 16.16 step for every
// other ratio. The switch scaleEnableNeon, read at every call, picks the vector or the
// portable row kernels. Semi-planar planes are rows of byte pairs: their widths count
// pairs, their strides bytes. Nothing here allocates or keeps state.
#pragma once

#include <atomic>
#include <cstdint>

namespace livevideo {

extern std::atomic<bool> scaleEnableNeon;

void scalePlane(const uint8_t* src, int srcW, int srcH, int srcStride, uint8_t* dst, int dstW,
                int dstH, int dstStride);
void scaleSPToSP(const uint8_t* src, int srcW, int srcH, int srcStride, uint8_t* dst, int dstW,
                 int dstH, int dstStride, bool swap);
// Output pairs (sample of A, sample of B); `srcStride` applies to both source planes.
void scalePlanesToSP(const uint8_t* srcA, const uint8_t* srcB, int srcW, int srcH, int srcStride,
                     uint8_t* dst, int dstW, int dstH, int dstStride);
// First byte of each pair to A, second to B; `dstStride` applies to both.
void scaleSPToPlanes(const uint8_t* src, int srcW, int srcH, int srcStride, uint8_t* dstA,
                     uint8_t* dstB, int dstW, int dstH, int dstStride);

// Camera and encoder frame layouts.
constexpr int kFourccYV12 = 0x32315659;  // any other fourcc is taken as NV21

struct CameraLayout {
  int64_t yStride, cStride, chromaRows, bytes;
  int64_t firstChroma, secondChroma;  // offsets of the chroma plane(s): YV12 V then U
};
// False when a size is not positive.
bool cameraLayout(int width, int height, int fourcc, CameraLayout* out);

struct EncoderLayout {
  int64_t ySize, alignedY, chromaStride, chromaSliceRows, cSize, alignedC, bytes;
  bool semiPlanar;
};
// False when a size is not positive or the plane geometry does not hold the picture
// (a stride below the width or a slice height below the height).
bool encoderLayout(int outW, int outH, int outStride, int outSliceHeight, int outAlignment,
                   int colorFormat, EncoderLayout* out);

// Crops the camera frame centred to the output's aspect ratio and scales it into the
// encoder layout. The caller has checked both buffers against the two layouts.
void cropScaleFrame(const uint8_t* frame, int width, int height, int fourcc, uint8_t* out,
                    int outW, int outH, int outStride, int outSliceHeight, int outAlignment,
                    int colorFormat);

}  // namespace livevideo
