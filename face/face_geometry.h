// Small geometric tools of the face engine: warps between gray views, bilinear
// sampling, point rotation, pose-angle conventions, the head pose from four facial
// points and the angles of a dictionary view label.
//
// The pose model places the right eye, left eye, nose and mouth at (-30.5, 0, 0),
// (30.5, 0, 0), (0, 34, -38) and (0, 68, -13) (x right, y down, z towards the viewer
// negative). A view label L (1 or more) names view (L - 1) mod 15 and rotation
// (L - 1) / 15.
#pragma once

#include <cstdint>

#include "face/gray_image.h"

// A small dense row-major matrix with room for N elements; 0 x 0 means no result.
template <class T, int N>
struct FixedMatrix {
  T data[N];
  int32_t rows;
  int32_t cols;
  FixedMatrix() : data(), rows(0), cols(0) {}
  FixedMatrix(int32_t r, int32_t c) : data(), rows(r * c <= N ? r : 0), cols(r * c <= N ? c : 0) {}
  T& operator()(int r, int c) { return data[r * cols + c]; }
  const T& operator()(int r, int c) const { return data[r * cols + c]; }
};

// IIScaleImage from src to dst. Returns 0.
int ResizeView(ImageWriter& dst, const ImageReader& src);
// IIRotateImage with the angle passed as (int)(angle * 1024).
void RotateView(ImageWriter& dst, const ImageReader& src, double angle);
// The dst-sized region of src whose top-left corner is (x, y), zero outside src.
void CopyRegionView(ImageWriter& dst, const ImageReader& src, int32_t x, int32_t y);
// The caller keeps (x + 1, y + 1) inside the picture.
uint8_t BilinearInterpolation(const uint8_t* pixels, int32_t stride, float x, float y);
void RotatePoints(const float* xs, const float* ys, int32_t n, float angle, float cx, float cy, float tx, float ty,
                  float* outX, float* outY);
void RotatePointsBack(const float* xs, const float* ys, int32_t n, float angle, float cx, float cy, float tx, float ty,
                      float* outX, float* outY);
void RotatePointBack(float x, float y, float angle, float cx, float cy, float tx, float ty, float* ox, float* oy);
FixedMatrix<float, 12> Inverse2x2(const FixedMatrix<float, 12>& m);
// Angles of R = Rz(o2) Ry(o1) Rx(o0).
void MatrixToEulerZYX(FixedMatrix<float, 9> r, float* o0, float* o1, float* o2);
// R = Rx(-a) Rz(-c) Ry(b), returned as MatrixToEulerZYX(R).
void ConvertPoseAngles(float a, float b, float c, float* o0, float* o1, float* o2);
// The two view angles and the rotation of a view label, in radians. Labels outside
// 1 ... 75 give three zero angles.
void LabelPose(int32_t poseId, float* angle1, float* angle2, float* rotation);
void EstimatePoseFromPoints(const float xs[4], const float ys[4], float* pitch, float* yaw, float* scale);
void EstimatePoseFromParts(const float xs[4], const float ys[4], float* pitch, float* yaw, float* roll, float* scale);
void MedianFilter3x3(GrayImageBuffer& image);
