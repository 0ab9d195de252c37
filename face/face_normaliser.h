// Face normalisation: cut a face out of an 8-bit gray image and resample it into a
// small fixed-size window, from its eye points, its eyes and mouth, or its four part
// points (right eye, left eye, nose, mouth in this order; the first two are the eyes).
//
// All routines share one canonical face square, 169 units wide and high, with the eyes
// 61 units apart on a horizontal line 66.05 units below its top: it reaches 53.5 / 61
// eye distances beyond each eye along the eye line, 66.05 / 61 above the line and
// 102.95 / 61 below it.
//
// A face is rotated upright by the fixed-point rotation about the centre of its
// bounding box (a bordered copy first when the box leaves the image) and then resized
// into the window. Every routine returns false, leaving dst untouched, for a point that
// is not finite, an empty box, a work area above kFaceMaxWorkPixels or no memory.
//
// Two optional shared work buffers may be prepared; a routine uses one only when it is
// large enough for the call. They are process-wide and unlocked; everything else is
// per call.
#pragma once

#include <cstdint>

// Where NormalizeFaceByPoints put the face: window = offset + scale * R(angle)(p - centre).
struct NormalizeTransform {
  float angle;
  float scale;
  float centreX;
  float centreY;
  float offsetX;
  float offsetY;
};

bool NormalizeFaceByEyes(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                         int srcHeight, int srcStride, float x1, float y1, float x2, float y2);
bool NormalizeFaceByEyesAndMouth(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src,
                                 int srcWidth, int srcHeight, int srcStride, float x1, float y1, float x2, float y2,
                                 float mouthX, float mouthY, float referenceRatio);
// pose receives (roll, pitch-like, yaw-like); ones receives 1, 1, 1; outX and outY the
// n points in dst.
bool NormalizeFaceByPoints(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, float pose[3], float ones[3],
                           float* outX, float* outY, const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                           int n, const float* xs, const float* ys, bool usePose, bool adjust);
bool NormalizeFaceByPointsUpright(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, float pose[3],
                                  float* scaleOut, float centreOut[2], float* outX, float* outY, const uint8_t* src,
                                  int srcWidth, int srcHeight, int srcStride, int n, const float* xs, const float* ys,
                                  bool usePose, bool adjust);

void FaceSquareFromEyes(const float* xs, const float* ys, float scale, float* x, float* y, float* w, float* h);
void FitModelScale(const float* xs, const float* ys, float roll, float pitch, float yaw, float* scale);
void EstimatePoseByProjection(const float* xs, const float* ys, float* a1, float* a2, float* a3, float* scale,
                              float centre[2]);
void MapPointsToWindow(const NormalizeTransform& transform, const float* xs, const float* ys, int n, float* outX,
                       float* outY);

bool PrepareNormalizeBuffer(int width, int height);
bool PreparePointsBuffer(int width, int height);
void ReleaseNormalizeBuffer();
void ReleasePointsBuffer();
// Sizes of the shared buffers (0 when none), for the tests.
uint32_t NormalizeBufferSize();
uint32_t PointsBufferSize();
