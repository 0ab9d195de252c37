/*
 * Builds an oriented face square from two, three or four located points in the canonical 169-unit
 * face frame, then cuts that square out of a grey image. The eyes-only and eyes-plus-mouth
 * builders share Corners, which moves each eye sideways along the eye vector and up or down along
 * its perpendicular. The pose builders fit pitch, yaw and scale and lay a square around the eye
 * midpoint. The warp entry points refuse non-finite points, build the square and pass it through
 * WarpSquare to warpRegion. warpRegion converts every value to Q10, halves the source into scratch
 * and calls rotatedCrop.
 */
#include "compactface/face_geometry.h"

#include <cmath>

#include "compactface/image_helpers.h"

namespace compactface {
namespace {

// Distances of the eyes-only square in eye distances: 53.5, 66.05 and 102.95 over 61.
constexpr float kSide = 0.8770492f;
constexpr float kUp = 1.0827869f;
constexpr float kDown = 1.6877049f;

// top-left, top-right, bottom-left, bottom-right from the eye vector and the up/down
// multiples of its perpendicular (dy, -dx), which points to the top of the face.
void Corners(FacePoint a, FacePoint b, float dx, float dy, float up, float down, FaceSquare* out) {
  const float px = dy, py = -dx;
  // Worked example: eyes a = (100, 100) and b = (161, 100) give dx = 61, dy = 0 and perpendicular
  // (0, -61). That makes corners[0] = (46.5, 33.95) and corners[3] = (214.5, 202.95). The up and
  // down multiples scale a perpendicular whose length equals the eye distance.
  out->corners[0] = {a.x - kSide * dx + up * px, a.y - kSide * dy + up * py};
  out->corners[1] = {b.x + kSide * dx + up * px, b.y + kSide * dy + up * py};
  out->corners[2] = {a.x - kSide * dx - down * px, a.y - kSide * dy - down * py};
  out->corners[3] = {b.x + kSide * dx - down * px, b.y + kSide * dy - down * py};
}

// An eye vector nearly vertical is bent to a horizontal step of one pixel, keeping its
// direction (0 counts as positive).
float BentDx(float dx) {
  // Keeps the slope dy / dx in faceBoxFromEyesMouth finite: 0.3 becomes 1, -0.3 becomes -1, and
  // any |dx| >= 1 passes unchanged. The bent value also feeds the corners and the roll.
  if (dx > -1 && dx < 1) return dx < 0 ? -1.0f : 1.0f;
  return dx;
}

// A float that becomes a Q10 integer: finite and inside int32 after scaling.
bool ToQ10(float v, int* out) {
  // Scaling in double keeps a large float from overflowing before the range test, and NaN or
  // infinity fails isfinite. The cast truncates toward zero, so 1.5 gives 1536 and -0.0004 gives
  // 0.
  const double q = double(v) * 1024.0;
  if (!std::isfinite(q) || q >= 2147483647.0 || q <= -2147483648.0) return false;
  *out = static_cast<int>(q);
  return true;
}

bool Finite(FacePoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool WarpSquare(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW, int srcH,
                int srcStride, const FaceSquare& sq, uint8_t* scratch, uint64_t scratchSize) {
  // Only the corner centroid, width, height and roll reach warpRegion, each as a fraction of the
  // source size. A source size below 1 makes these fractions non-finite, but warpRegion rejects
  // such sizes before converting anything.
  const float cx = (sq.corners[0].x + sq.corners[1].x + sq.corners[2].x + sq.corners[3].x) / 4;
  const float cy = (sq.corners[0].y + sq.corners[1].y + sq.corners[2].y + sq.corners[3].y) / 4;
  return warpRegion(dst, W, H, dstStride, src, srcW, srcH, srcStride, cx / float(srcW),
                    cy / float(srcH), sq.width / float(srcW), sq.height / float(srcH), sq.angles[0],
                    scratch, scratchSize);
}

}  // namespace

void faceSquareFromEyes(FacePoint a, FacePoint b, FaceSquare* out) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  Corners(a, b, dx, dy, kUp, kDown, out);
  // 61 frame units become d pixels, so eyes 61 apart give a 169-pixel square and eyes 122 apart a
  // 338-pixel one.
  out->width = out->height = d * 169.0f / 61.0f;
  out->angles[0] = -std::atan2(dy, dx);
  out->angles[1] = out->angles[2] = 0;
}

void faceBoxFromEyesMouth(FacePoint a, FacePoint b, FacePoint m, FaceSquare* out) {
  const float dx = BentDx(b.x - a.x), dy = b.y - a.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  const float k = dy / dx;
  // Perpendicular distance from the mouth to the eye line through eye B, using intercept form y =
  // kx + c: the gap between the two intercepts divided by sqrt(k*k + 1).
  const float dist = std::fabs((m.y - k * m.x) - (b.y - k * b.x)) / std::sqrt(k * k + 1);
  // r compares the eye-to-mouth distance with the 68 units it should span at this eye distance.
  // For example, eyes (100,100) and (161,100) with mouth (130,168) give k = 0, dist = 68 and r =
  // 1, which reproduces the eyes-only corners.
  const float r = dist / (d * 68.0f / 61.0f);
  Corners(a, b, dx, dy, r * 66.05f / 61.0f, r * 102.95f / 61.0f, out);
  out->width = d * 169.0f / 61.0f;
  // Height follows the mouth, so the box is a rectangle whenever r differs from 1.
  out->height = dist * 169.0f / 68.0f;
  out->angles[0] = -std::atan2(dy, dx);
  out->angles[1] = out->angles[2] = 0;
}

void estimateHeadPose(const float u[4], const float t[4], float* pitch, float* yaw, float* scale) {
  const float mx = (u[0] + u[1]) / 2, my = (t[0] + t[1]) / 2;
  float a[4];
  for (int i = 0; i < 4; ++i) a[i] = u[i] - mx;
  const float b3 = t[2] - my, b4 = t[3] - my;
  // Inverse of the nose and mouth rows (34, -38) and (68, -13) of the model.
  const float p = -0.0060690944f * b3 + 0.01774043f * b4;
  const float q = -0.031746034f * b3 + 0.015873017f * b4;
  *pitch = -std::atan2(q, p);
  const float s = std::sin(*pitch), c = std::cos(*pitch);
  // Depth of each model point after pitching it; the eyes have y = z = 0 and stay at zero.
  const float z[4] = {0, 0, 34 * s - 38 * c, 68 * s - 13 * c};
  const float X[4] = {-30.5f, 30.5f, 0, 0};
  float sxz = 0, szz = 0;
  for (int i = 0; i < 4; ++i) {
    sxz += X[i] * z[i];
    szz += z[i] * z[i];
  }
  // Least-squares fit u = P*X + Q*z over the four points. 1860.5 is the sum of X squared (2 x 30.5
  // squared), D is the determinant of the 2 x 2 normal matrix, and A, B, C are the entries of its
  // inverse.
  const float D = 1860.5f * szz - sxz * sxz;
  const float A = 1860.5f / D, B = sxz / D, C = szz / D;
  float P = 0, Q = 0;
  for (int i = 0; i < 4; ++i) {
    P += a[i] * (C * X[i] - B * z[i]);
    Q += a[i] * (A * z[i] - B * X[i]);
  }
  *yaw = std::atan2(Q, P);
  *scale = (std::sqrt(p * p + q * q) + std::sqrt(P * P + Q * Q)) / 2;
}

void faceSquareFromPose(FacePoint a, FacePoint b, FacePoint n, FacePoint m, FaceSquare* out) {
  const float dx = BentDx(b.x - a.x), dy = b.y - a.y;
  const float theta = std::atan2(dy, dx);
  const float c = std::cos(theta), s = std::sin(theta);
  const FacePoint pts[4] = {a, b, n, m};
  float u[4], t[4];
  for (int i = 0; i < 4; ++i) {
    // Rotates every point by -theta about the image origin so the eyes lie level. The square is
    // built in this frame and turned back by theta at the end.
    u[i] = s * pts[i].y + c * pts[i].x;
    t[i] = c * pts[i].y - s * pts[i].x;
  }
  float pitch, yaw, scale;
  estimateHeadPose(u, t, &pitch, &yaw, &scale);
  // 84.5 is half the 169-unit side, which centres the eye midpoint horizontally and places it
  // 66.05 scaled units below the top edge.
  const float left = (u[0] + u[1]) / 2 - 84.5f * scale;
  const float top = (t[0] + t[1]) / 2 - 66.05f * scale;
  const float side = 169.0f * scale;
  const float X[4] = {left, left + side, left, left + side};
  const float Y[4] = {top, top, top + side, top + side};
  for (int i = 0; i < 4; ++i) out->corners[i] = {c * X[i] - s * Y[i], s * X[i] + c * Y[i]};
  out->width = out->height = side;
  out->angles[0] = -theta;
  out->angles[1] = pitch;
  out->angles[2] = -yaw;
}

void estimateFullHeadPose(const float x[4], const float y[4], float angles[3], float* scale,
                          FacePoint* midpoint) {
  const float mx = (x[0] + x[1]) / 2, my = (y[0] + y[1]) / 2;
  float ex[4], ey[4];
  for (int i = 0; i < 4; ++i) {
    ex[i] = x[i] - mx;
    ey[i] = y[i] - my;
  }
  const float k = 0.016393604f;
  const float r11 = k * (ex[1] - ex[0]);
  const float r12 = -0.0067330846f * ex[2] + 0.01901672f * ex[3];
  const float r13 = -0.04453113f * ex[2] + 0.021565545f * ex[3];
  const float r21 = k * (ey[1] - ey[0]);
  const float r22 = -0.0067330846f * ey[2] + 0.01901672f * ey[3];
  const float r23 = -0.04453113f * ey[2] + 0.021565545f * ey[3];
  const float t1 = std::atan2(r21, r11);
  const float s1 = std::sin(t1), c1 = std::cos(t1);
  const float t2 = std::atan2(s1 * r13 - c1 * r23, c1 * r22 - s1 * r12);
  const float t3 = std::atan2((r12 + r22) * std::sin(t2) + (r13 + r23) * std::cos(t2), r11 + r21);
  angles[0] = t1;
  angles[1] = t2;
  angles[2] = t3;
  *scale = std::sqrt((r11 * r11 + r21 * r21 + r12 * r12 + r22 * r22 + r13 * r13 + r23 * r23) / 2);
  *midpoint = {mx, my};
}

void faceSquareFromFullPose(FacePoint a, FacePoint b, FacePoint n, FacePoint m, FaceSquare* out,
                            FacePoint* midpoint, float* scale) {
  const float x[4] = {a.x, b.x, n.x, m.x}, y[4] = {a.y, b.y, n.y, m.y};
  float t[3];
  estimateFullHeadPose(x, y, t, scale, midpoint);
  const float left = midpoint->x - 84.5f * *scale;
  const float top = midpoint->y - 66.05f * *scale;
  const float side = 169.0f * *scale;
  // The corners are turned by t[0] about the square's own centre rather than the image origin. The
  // square centre lies below the eye midpoint, so a non-zero roll moves the eyes within the
  // square.
  const float cxs = left + side / 2, cys = top + side / 2;
  const float c = std::cos(t[0]), s = std::sin(t[0]);
  const float X[4] = {left, left + side, left, left + side};
  const float Y[4] = {top, top, top + side, top + side};
  for (int i = 0; i < 4; ++i) {
    out->corners[i] = {c * (X[i] - cxs) - s * (Y[i] - cys) + cxs,
                       s * (X[i] - cxs) + c * (Y[i] - cys) + cys};
  }
  out->width = out->height = side;
  // The fit underestimates pitch and yaw of the four-point model; these gains undo it.
  out->angles[0] = t[0];
  out->angles[1] = 1.305f * t[1];
  out->angles[2] = 1.0617f * t[2];
}

bool warpRegion(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW, int srcH,
                int srcStride, float cx, float cy, float sx, float sy, float angle,
                uint8_t* scratch, uint64_t scratchSize) {
  if (!dst || !src || W < 1 || H < 1 || dstStride < W || srcW < 1 || srcH < 1 || srcStride < srcW) {
    return false;
  }
  int qcx, qcy, qsx, qsy, qangle;
  // Every value is converted for the caller's image first, so that a refusal writes
  // nothing; halving only shrinks them.
  if (!ToQ10(cx * float(srcW), &qcx) || !ToQ10(cy * float(srcH), &qcy) ||
      !ToQ10(sx * float(srcW), &qsx) || !ToQ10(sy * float(srcH), &qsy) || !ToQ10(-angle, &qangle)) {
    return false;
  }
  int w = srcW, h = srcH, stride = srcStride;
  uint64_t used = 0;
  // Halving stops at a one-pixel-wide source, and before the scratch would overflow.
  while (float(W) < 0.5f * float(w) * sx && w > 1) {
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    // Each level is packed at stride hw right after the previous one in scratch; sizes round up,
    // so 5 x 3 becomes 3 x 2.
    const uint64_t bytes = uint64_t(hw) * uint64_t(hh);
    if (!scratch || used + bytes > scratchSize) break;
    downsample(scratch + used, hw, hh, hw, src, w, h, stride);
    src = scratch + used;
    used += bytes;
    w = hw;
    h = hh;
    stride = hw;
  }
  // Centre and size are reconverted for the final level; qangle is kept as it is, since halving
  // does not rotate.
  ToQ10(cx * float(w), &qcx);
  ToQ10(cy * float(h), &qcy);
  ToQ10(sx * float(w), &qsx);
  ToQ10(sy * float(h), &qsy);
  rotatedCrop(dst, W, H, dstStride, src, w, h, stride, qcx, qcy, qsx, qsy, qangle);
  return true;
}

bool warpFaceByEyes(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW,
                    int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB, uint8_t* scratch,
                    uint64_t scratchSize) {
  if (!Finite(eyeA) || !Finite(eyeB)) return false;
  FaceSquare sq;
  faceSquareFromEyes(eyeA, eyeB, &sq);
  return WarpSquare(dst, W, H, dstStride, src, srcW, srcH, srcStride, sq, scratch, scratchSize);
}

bool warpFaceByEyesMouth(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW,
                         int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB, FacePoint mouth,
                         uint8_t* scratch, uint64_t scratchSize) {
  if (!Finite(eyeA) || !Finite(eyeB) || !Finite(mouth)) return false;
  FaceSquare sq;
  faceBoxFromEyesMouth(eyeA, eyeB, mouth, &sq);
  return WarpSquare(dst, W, H, dstStride, src, srcW, srcH, srcStride, sq, scratch, scratchSize);
}

bool warpFaceByPose(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src, int srcW,
                    int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB, FacePoint nose,
                    FacePoint mouth, float angles[3], uint8_t* scratch, uint64_t scratchSize) {
  if (!Finite(eyeA) || !Finite(eyeB) || !Finite(nose) || !Finite(mouth)) return false;
  FaceSquare sq;
  faceSquareFromPose(eyeA, eyeB, nose, mouth, &sq);
  if (!WarpSquare(dst, W, H, dstStride, src, srcW, srcH, srcStride, sq, scratch, scratchSize)) {
    return false;
  }
  // Angles are written only after a successful warp, so a refusal leaves the caller's array
  // untouched.
  for (int i = 0; i < 3; ++i) angles[i] = sq.angles[i];
  return true;
}

}  // namespace compactface
