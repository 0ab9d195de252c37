/*
 * Implements the geometric helpers. The image warps hand their buffers to the II scaling and
 * rotation routines, while region copying, bilinear sampling and the median filter work directly
 * on 8-bit rows. The pose code builds 3x3 rotation matrices in zero-initialised FixedMatrix
 * values. Head pose estimation centres four image points on the midpoint of the first two. It then
 * fits the vertical offsets to the model's y and z with two-variable least squares to get pitch,
 * and uses that pitch to fit the horizontal offsets for yaw. The parts variant removes roll first.
 */
#include "face/face_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face/ii_image.h"

namespace {

// Indexed by view v = 0 ... 14 in LabelPose. Angles are in degrees, and the factor tables scale
// the radian value of the same index.
const float kViewAngle1[15] = {0, -47.5f, 47.5f, 0, 0, -47.5f, 47.5f, -47.5f, 47.5f, -77.5f, 77.5f, -77.5f, 77.5f, -77.5f, 77.5f};
const float kViewAngle2[15] = {0, 0, 0, -55, 55, -55, -55, 55, 55, 0, 0, -55, -55, 55, 55};
const float kViewFactor1[15] = {1, 0.763f, 0.763f, 1, 1, 0.763f, 0.763f, 0.763f, 0.763f, 1, 1, 1, 1, 1, 1};
const float kViewFactor2[15] = {1, 1, 1, 1.11f, 1.4545f, 1.11f, 1.11f, 1.4545f, 1.4545f, 1, 1, 1.11f, 1.11f, 1.4545f, 1.4545f};
// Indexed by rotation r = 0 ... 4, in degrees.
const float kRotationAngle[5] = {0, -20, 20, -40, 40};

// Indexed in the same point order as the xs and ys passed to EstimatePoseFromPoints.
const float kModelX[4] = {-30.5f, 30.5f, 0.0f, 0.0f};
const float kModelY[4] = {0.0f, 0.0f, 34.0f, 68.0f};
const float kModelZ[4] = {0.0f, 0.0f, -38.0f, -13.0f};

typedef FixedMatrix<float, 9> Matrix3;
typedef FixedMatrix<float, 12> Matrix12;

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 r(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += a(i, k) * b(k, j);
      r(i, j) = sum;
    }
  return r;
}

// Rx, Ry and Rz set only their nonzero entries and rely on FixedMatrix zeroing data, so every
// other entry is 0. Angles are in radians.
Matrix3 Rx(float t) {
  Matrix3 m(3, 3);
  const float c = std::cos(t), s = std::sin(t);
  m(0, 0) = 1;
  m(1, 1) = c;
  m(1, 2) = -s;
  m(2, 1) = s;
  m(2, 2) = c;
  return m;
}
Matrix3 Ry(float t) {
  Matrix3 m(3, 3);
  const float c = std::cos(t), s = std::sin(t);
  m(0, 0) = c;
  m(0, 2) = s;
  m(1, 1) = 1;
  m(2, 0) = -s;
  m(2, 2) = c;
  return m;
}
Matrix3 Rz(float t) {
  Matrix3 m(3, 3);
  const float c = std::cos(t), s = std::sin(t);
  m(0, 0) = c;
  m(0, 1) = -s;
  m(1, 0) = s;
  m(1, 1) = c;
  m(2, 2) = 1;
  return m;
}

// Least squares of v ~ p0 * a + p1 * b over the four points.
void Solve2(const float a[4], const float b[4], const float v[4], float* p0, float* p1) {
  // ata accumulates A^T A of the 4 x 2 matrix with columns a and b, and atv0/atv1 accumulate A^T
  // v. The normal equations are then solved with the explicit 2 x 2 inverse.
  Matrix12 ata(2, 2);
  float atv0 = 0, atv1 = 0;
  for (int i = 0; i < 4; ++i) {
    ata(0, 0) += a[i] * a[i];
    ata(0, 1) += a[i] * b[i];
    ata(1, 0) += b[i] * a[i];
    ata(1, 1) += b[i] * b[i];
    atv0 += a[i] * v[i];
    atv1 += b[i] * v[i];
  }
  const Matrix12 inv = Inverse2x2(ata);
  *p0 = inv(0, 0) * atv0 + inv(0, 1) * atv1;
  *p1 = inv(1, 0) * atv0 + inv(1, 1) * atv1;
}

}  // namespace

int ResizeView(ImageWriter& dst, const ImageReader& src) {
  IIScaleImage(dst.Data(), static_cast<int>(dst.Width()), static_cast<int>(dst.Height()), static_cast<int>(dst.Stride()),
               src.Data(), static_cast<int>(src.Width()), static_cast<int>(src.Height()), static_cast<int>(src.Stride()));
  return 0;
}

void RotateView(ImageWriter& dst, const ImageReader& src, double angle) {
  const double a = angle * 1024.0;
  // NaN compares unequal to itself and maps to 0, and values beyond the int range saturate.
  // Example: angle 0.5 gives 512 units.
  const int units = !(a == a) ? 0 : a >= 2147483647.0 ? INT32_MAX : a <= -2147483648.0 ? INT32_MIN : static_cast<int>(a);
  IIRotateImage(dst.Data(), static_cast<int>(dst.Width()), static_cast<int>(dst.Height()), static_cast<int>(dst.Stride()),
                src.Data(), static_cast<int>(src.Width()), static_cast<int>(src.Height()), static_cast<int>(src.Stride()),
                units);
}

void CopyRegionView(ImageWriter& dst, const ImageReader& src, int32_t x, int32_t y) {
  uint8_t* out = dst.Data();
  if (out == nullptr) return;
  const int64_t dw = dst.Width(), dh = dst.Height(), ds = dst.Stride();
  // The destination is zeroed first so pixels outside src stay 0. Only the first dw bytes of each
  // row are written, never the stride padding.
  for (int64_t r = 0; r < dh; ++r) std::memset(out + r * ds, 0, static_cast<size_t>(dw));
  if (src.Data() == nullptr) return;
  const int64_t sw = src.Width(), sh = src.Height();
  // x0, y0 is the clamped start in src, and n, m are the rows and columns of the overlap. Example:
  // dst 4 wide, x = -2, src 10 wide gives x0 = 0 and m = min(2, 10) - 0 = 2, copied into dst
  // columns 2 and 3.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t n = std::min<int64_t>(y + dh, sh) - y0;
  const int64_t m = std::min<int64_t>(x + dw, sw) - x0;
  if (n < 1 || m < 1) return;
  for (int64_t i = 0; i < n; ++i)
    std::memcpy(out + (y0 - y + i) * ds + (x0 - x), src.Data() + (y0 + i) * static_cast<int64_t>(src.Stride()) + x0,
                static_cast<size_t>(m));
}

uint8_t BilinearInterpolation(const uint8_t* p, int32_t stride, float x, float y) {
  // Truncation acts as floor for non-negative coordinates. Example: x = 2.25 gives i = 2 and fx =
  // 0.25, so the left neighbour weighs 0.75 and the right 0.25.
  const int i = static_cast<int>(x), j = static_cast<int>(y);
  const float fx = x - i, fy = y - j;
  const uint8_t* q = p + static_cast<int64_t>(j) * stride + i;
  const float a = q[0], b = q[1], c = q[stride], d = q[stride + 1];
  const float v = fx * (1 - fy) * b + (1 - fx) * (1 - fy) * a + fy * (1 - fx) * c + fx * fy * d;
  // v is a weighted mean of the four pixels, so it stays within 0 ... 255 and the conversion
  // truncates rather than rounds.
  return static_cast<uint8_t>(static_cast<unsigned>(v));
}

void RotatePoints(const float* xs, const float* ys, int32_t n, float angle, float cx, float cy, float tx, float ty,
                  float* outX, float* outY) {
  const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  for (int32_t i = 0; i < n; ++i) {
    const float dx = xs[i] - cx, dy = ys[i] - cy;
    // The offset from (cx, cy) is rotated by angle and then (tx, ty) is added. The centre is not
    // added back, so tx = cx, ty = cy rotates in place.
    outX[i] = c * dx - s * dy + tx;
    outY[i] = c * dy + s * dx + ty;
  }
}

void RotatePointsBack(const float* xs, const float* ys, int32_t n, float angle, float cx, float cy, float tx, float ty,
                      float* outX, float* outY) {
  // Uses the same centre and translation with the opposite angle, so it undoes RotatePoints
  // exactly when the translation equals the centre.
  RotatePoints(xs, ys, n, -angle, cx, cy, tx, ty, outX, outY);
}

void RotatePointBack(float x, float y, float angle, float cx, float cy, float tx, float ty, float* ox, float* oy) {
  RotatePoints(&x, &y, 1, -angle, cx, cy, tx, ty, ox, oy);
}

FixedMatrix<float, 12> Inverse2x2(const FixedMatrix<float, 12>& m) {
  // Any shape other than 2 x 2 yields the empty 0 x 0 matrix.
  if (m.rows != 2 || m.cols != 2) return FixedMatrix<float, 12>();
  const float a = m(0, 0), b = m(0, 1), c = m(1, 0), d = m(1, 1);
  const float det = a * d - b * c;
  FixedMatrix<float, 12> r(2, 2);
  r(0, 0) = d / det;
  r(0, 1) = -b / det;
  r(1, 0) = -c / det;
  r(1, 1) = a / det;
  return r;
}

void MatrixToEulerZYX(FixedMatrix<float, 9> r, float* o0, float* o1, float* o2) {
  if (r.rows != 3 || r.cols != 3) {
    *o0 = *o1 = *o2 = 0.0f;
    return;
  }
  // z comes from the first column. y is solved in the frame rotated back by z, and x comes from
  // the remaining block, so each angle reuses the ones before it.
  const double z = std::atan2(static_cast<double>(r(1, 0)), static_cast<double>(r(0, 0)));
  *o2 = static_cast<float>(z);
  const float c = std::cos(*o2), s = std::sin(*o2);
  *o1 = static_cast<float>(std::atan2(static_cast<double>(-r(2, 0)), static_cast<double>(c * r(0, 0) + s * r(1, 0))));
  *o0 = static_cast<float>(
      std::atan2(static_cast<double>(s * r(0, 2) - c * r(1, 2)), static_cast<double>(c * r(1, 1) - s * r(0, 1))));
}

void ConvertPoseAngles(float a, float b, float c, float* o0, float* o1, float* o2) {
  // Applied to a vector, Ry(b) acts first, then Rz(-c), then Rx(-a).
  const Matrix3 r = Multiply(Multiply(Rx(-a), Rz(-c)), Ry(b));
  MatrixToEulerZYX(r, o0, o1, o2);
}

void LabelPose(int32_t poseId, float* angle1, float* angle2, float* rotation) {
  if (poseId < 1 || poseId > 75) {
    *angle1 = *angle2 = *rotation = 0.0f;
    return;
  }
  // Example: poseId 17 gives v = 1 and r = 1, so angle1 = -47.5 degrees in radians times 0.763,
  // angle2 = 0, and rotation = -20 degrees in radians.
  const int v = (poseId - 1) % 15;
  const int r = static_cast<int>((poseId - 1) / 15.0);
  const float pi = 3.14159265358979f, deg = 180.0f;
  *angle1 = kViewAngle1[v] * pi / deg * kViewFactor1[v];
  *angle2 = kViewAngle2[v] * pi / deg * kViewFactor2[v];
  *rotation = kRotationAngle[r] * pi / deg * 1.0f;
}

void EstimatePoseFromPoints(const float xs[4], const float ys[4], float* pitch, float* yaw, float* scale) {
  // The origin is the midpoint of the first two points, which matches the model's first two
  // points, whose midpoint is its origin.
  const float mx = (xs[0] + xs[1]) / 2, my = (ys[0] + ys[1]) / 2;
  float cx[4], cy[4], negZ[4];
  for (int i = 0; i < 4; ++i) {
    cx[i] = xs[i] - mx;
    cy[i] = ys[i] - my;
    negZ[i] = -kModelZ[i];
  }
  float p0, p1;
  // Fits cy as p0 * Y + p1 * (-Z). (p0, p1) is a scaled cosine/sine pair, so its angle gives pitch
  // and its length a scale.
  Solve2(kModelY, negZ, cy, &p0, &p1);
  *pitch = static_cast<float>(std::atan2(static_cast<double>(p1), static_cast<double>(p0)));
  const float s1 = static_cast<float>(std::hypot(static_cast<double>(p1), static_cast<double>(p0)));
  const float c = std::cos(*pitch), s = std::sin(*pitch);
  float mixed[4];
  // Combines model z and y with the pitch just found, forming the second column of the horizontal
  // fit whose angle gives yaw.
  for (int i = 0; i < 4; ++i) mixed[i] = c * kModelZ[i] + s * kModelY[i];
  float q0, q1;
  Solve2(kModelX, mixed, cx, &q0, &q1);
  *yaw = static_cast<float>(std::atan2(static_cast<double>(q1), static_cast<double>(q0)));
  // The returned scale is the mean of the vertical and horizontal fit lengths.
  const float s2 = static_cast<float>(std::hypot(static_cast<double>(q1), static_cast<double>(q0)));
  *scale = (s1 + s2) / 2;
}

void EstimatePoseFromParts(const float xs[4], const float ys[4], float* pitch, float* yaw, float* roll, float* scale) {
  *roll = static_cast<float>(std::atan2(static_cast<double>(ys[1] - ys[0]), static_cast<double>(xs[1] - xs[0])));
  float rx[4], ry[4];
  // Rotating by -roll about the origin levels the first two points. The origin does not matter
  // because EstimatePoseFromPoints recentres the points.
  RotatePoints(xs, ys, 4, -*roll, 0, 0, 0, 0, rx, ry);
  EstimatePoseFromPoints(rx, ry, pitch, yaw, scale);
}

void MedianFilter3x3(GrayImageBuffer& image) {
  const uint32_t w = image.Width(), h = image.Height();
  // Images smaller than 3 x 3 are left unchanged, and the one-pixel border is never written.
  if (w < 3 || h < 3 || image.Data() == nullptr) return;
  for (uint32_t y = 0; y + 3 <= h; ++y)
    for (uint32_t x = 0; x + 3 <= w; ++x) {
      uint8_t v[9];
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) v[j * 3 + i] = *image.At(x + i, y + j);
      // The filter writes into the image it reads, so windows to the right and below see centres
      // that were already replaced.
      std::nth_element(v, v + 4, v + 9);
      *image.At(x + 1, y + 1) = v[4];
    }
}
