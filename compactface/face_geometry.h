// Face alignment geometry: oriented face squares from located points, the two head-pose
// fits, and the rotated crop that cuts an upright face image out of a grey image.
//
// All squares live in one canonical face frame, 169 x 169 units, in which the eyes lie on
// a level line 66.05 units below the top edge and 61 units apart, and the mouth 68 units
// below the eye line. Eye A is the eye on the image's left of an upright face, eye B the
// other; nose and mouth follow. Corners come in the order top-left, top-right,
// bottom-left, bottom-right as seen in the upright face. Geometry is single-precision
// float; the warps hand the pixel work to the Q10 helpers of image_helpers.h.
#pragma once

#include <cstdint>

namespace compactface {

struct FacePoint {
  float x = 0;
  float y = 0;
};

struct FaceSquare {
  FacePoint corners[4];  // top-left, top-right, bottom-left, bottom-right
  float width = 0;
  float height = 0;
  float angles[3] = {};  // roll, pitch, yaw (radians); pitch and yaw only from the pose fits
};

// Model points of estimateHeadPose (face-frame units; z is depth, the nose furthest out).
constexpr float kHeadModel[4][3] = {{-30.5f, 0, 0}, {30.5f, 0, 0}, {0, 34, -38}, {0, 68, -13}};

void faceSquareFromEyes(FacePoint eyeA, FacePoint eyeB, FaceSquare* out);
// The mouth sets the height of the box; an eye vector with |dx| < 1 is bent to dx = +-1.
void faceBoxFromEyesMouth(FacePoint eyeA, FacePoint eyeB, FacePoint mouth, FaceSquare* out);
// Points already turned so that the eyes lie level: eye A, eye B, nose, mouth.
void estimateHeadPose(const float u[4], const float t[4], float* pitch, float* yaw, float* scale);
void faceSquareFromPose(FacePoint eyeA, FacePoint eyeB, FacePoint nose, FacePoint mouth,
                        FaceSquare* out);
// angles receives the three raw rotation angles of the fit.
void estimateFullHeadPose(const float x[4], const float y[4], float angles[3], float* scale,
                          FacePoint* midpoint);
void faceSquareFromFullPose(FacePoint eyeA, FacePoint eyeB, FacePoint nose, FacePoint mouth,
                            FaceSquare* out, FacePoint* midpoint, float* scale);

// Bytes of halving scratch a warp of a source of this geometry may use: stride x height / 2.
inline uint64_t WarpScratchSize(int srcStride, int srcHeight) {
  return srcStride < 1 || srcHeight < 1 ? 0 : uint64_t(srcStride) * uint64_t(srcHeight) / 2;
}

// Cuts the region centred on (cx, cy), sx by sy large (fractions of the source width and
// height), turned by `angle` radians, into the W x H destination. While the destination
// is narrower than half the region the source is halved into `scratch` first; halving
// stops when the source is one pixel wide or the next half would not fit the
// scratchSize bytes. Samples outside the source read 127. Returns false, writing
// nothing, when a size is below 1 or a value would not convert to a Q10 integer.
bool warpRegion(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW, int srcH,
                int srcStride, float cx, float cy, float sx, float sy, float angle,
                uint8_t* scratch, uint64_t scratchSize);

// The square or box of the points, then warpRegion over it (scratch as for warpRegion).
bool warpFaceByEyes(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW,
                    int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB, uint8_t* scratch,
                    uint64_t scratchSize);
bool warpFaceByEyesMouth(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW,
                         int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB, FacePoint mouth,
                         uint8_t* scratch, uint64_t scratchSize);
// Also returns {roll, pitch, yaw} of the pose fit in angles.
bool warpFaceByPose(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW,
                    int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB, FacePoint nose,
                    FacePoint mouth, float angles[3], uint8_t* scratch, uint64_t scratchSize);

}  // namespace compactface
