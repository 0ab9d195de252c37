// The frontal face warp: a face seen at any pose becomes a frontal 64 x 64 gray image.
//
// The face is cut by its four part points (right eye, left eye, nose, mouth) into an
// 89 x 89 patch, a depth mesh of a head is placed on the patch at the estimated pose,
// the mesh points the pose leaves visible are sampled and the hidden ones are filled
// from the mirrored side of the face.
//
// Mesh point (row r, column c) stands for the face point (c - 31.5, r - 24.51302, z)
// with z = byte * 0.125 - 8 (smaller z is nearer the viewer); a byte of 255 has no
// surface. The table is symmetric about column 31.5.
#pragma once

#include <cstdint>

extern const int32_t meshdef_width;
extern const int32_t meshdef_height;
extern const int32_t meshdef_num_points;
extern const float meshdef_scale_z;
extern const float meshdef_shift_z;
extern const uint8_t meshdef_z[4096];

// Rotates by Rz(angles[0]) Ry(angles[2]) Rx(angles[1]), scales and moves to centre the
// mesh points with surface into X, Y, Z (4096 entries each, index 64 r + c); the other
// entries are left as they are.
void ProjectFaceMesh(const float angles[3], const float* scale, const float centre[2], float* X, float* Y, float* Z);

// Writes the frontal face into dst (written directly when 64 x 64, else resized from
// the 64 x 64 result). pose receives the roll, pitch and yaw the mesh was placed at
// (with usePose, pose also gives the starting pose); poseScale receives 1, 1, 1 (the
// output is at the mesh's own scale); outX and outY receive the four points in the
// patch. Returns 0, leaving every output untouched, when the face cannot be cut out.
int32_t FrontalizeFace(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, float* pose,
                       float* poseScale, float* outX, float* outY, const uint8_t* src, int32_t srcWidth,
                       int32_t srcHeight, int32_t srcStride, int32_t pointCount, const float xs[4], const float ys[4],
                       bool usePose, bool flag);

// Mask bytes, one per pixel with rows width bytes apart: 0 visible, 2 occluded, any
// other value ignored. Column c mirrors to column width - 2 - c.
//
// Repeated passes: an occluded pixel whose mirror is visible takes the mean of the
// estimates "neighbour + mirror - mirrored neighbour" over the eight directions whose
// two pixels are visible (clamped to 0 ... 255), or 0 without any; a pixel filled in a
// pass serves as a neighbour from the next pass on. Neighbours outside the row count
// as not visible. The mask is changed (filled pixels become 0).
void FillOccludedPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t* mask);
// One pass: the four-neighbour mean, the left-right or above-below mean, or the mirror.
void FillOccludedSimple(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const uint8_t* mask);
// Every occluded pixel takes the pixel at width - 1 - c of its row.
void MirrorOccludedPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const uint8_t* mask);
