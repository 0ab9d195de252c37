// Frontalisation: a face cut out along its estimated pose is mapped onto a frontal grid
// through a face model carried in the identification dictionary. Kind 1 models the face
// as one 3-D point per grid pixel (raster order), kind 2 as a depth byte per grid pixel.
// Model points hidden behind the face (z-buffer) are filled from their neighbours and
// from the mirror side of the face.
//
// Model arrays are read through bytes.h (a dictionary may sit at any address), and the
// float areas of the scratch memory are accessed the same way, so neither needs alignment.
#pragma once

#include <cstdint>

#include "compactface/face_geometry.h"

namespace compactface {

// Status bytes of the model points while filling.
enum : uint8_t {
  kPointSampled = 0,
  kPointNoSurface = 1,
  kPointOccluded = 2,
  kPointOutside = 3,
  kPointFilledThisPass = 5,
};

// Kind-1 depth at or beyond which a model point has no face surface; kind-2 byte likewise.
constexpr float kNoSurfaceDepth = 50.0f;
constexpr uint8_t kNoSurfaceByte = 255;

struct NormaliserParams {
  int kind = 0;        // 1 point model, 2 depth map
  int W1 = 0, H1 = 0;  // warped face image
  int W2 = 0, H2 = 0;  // frontal grid
  int n = 0;           // model points / depth samples (W2 * H2)
  // Kind 1: X, Y, Z as n little-endian floats each. Kind 2: n depth bytes in `depth`.
  const uint8_t* x = nullptr;
  const uint8_t* y = nullptr;
  const uint8_t* z = nullptr;
  const uint8_t* depth = nullptr;
  float divisor = 1.0f, offset = 0.0f;  // kind 2: depth = byte / divisor + offset
};

// True when the parameters describe a model the normalisers can use safely: kind 1 or 2,
// n = W2 * H2 >= 1, kind 1 with finite coordinates, point i in grid cell i and a warped
// image at least twice the grid; kind 2 with a finite, non-zero divisor and finite offset.
// (For kind 2 the caller also checks that the grid is its identification image.)
bool ValidNormaliser(const NormaliserParams& p);

// Bytes of scratch a normaliser needs for a source image of this stride and height: the
// warped image rounded up to 8, then the larger of the model arrays (18n for kind 1,
// 4 * W1 * H1 + 14n for kind 2) and the halving pyramid (stride * height / 2).
uint64_t NormaliserScratchSize(const NormaliserParams& p, int srcStride, int srcHeight);

void rotateModelPoints(int W2, int H2, int n, const uint8_t* X, const uint8_t* Y,
                       const uint8_t* Z, const float angles[3], const float scales[3],
                       uint8_t* Xr, uint8_t* Yr, uint8_t* Zr);
void rotateDepthMap(int W2, int H2, int n, const uint8_t* depth, float divisor, float offset,
                    const float angles[3], float scale, float tx, float ty, uint8_t* Xr,
                    uint8_t* Yr, uint8_t* Zr);

// Status is indexed y * W + x; the image by its stride.
void fillOccludedOnce(uint8_t* image, int W, int H, int stride, const uint8_t* status);
void fillOccludedMirrored(uint8_t* image, int W, int H, int stride, uint8_t* status);

// Both return 0 or a KFACE_ERR_* code (argument: sizes, non-finite points, a degenerate
// face square; workmem: scratch smaller than NormaliserScratchSize). On success the angle
// array holds zeros. Kind 1 writes W x H into dst; kind 2 writes the W2 x H2 grid (W, H
// must equal it).
uint32_t frontaliseByPointModel(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src,
                                int srcW, int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB,
                                FacePoint nose, FacePoint mouth, float angles[3],
                                const NormaliserParams& params, uint8_t* scratch,
                                uint64_t scratchSize);
uint32_t frontaliseByDepthMap(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src,
                              int srcW, int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB,
                              FacePoint nose, FacePoint mouth, float angles[3],
                              const NormaliserParams& params, uint8_t* scratch,
                              uint64_t scratchSize);

}  // namespace compactface
