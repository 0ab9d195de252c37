/*
 * Produces a frontal face image from four located points, using one of two models held in
 * NormaliserParams. With kind 1, the face is warped upright into a W1 x H1 image and the per-cell
 * model points are turned by the fitted pitch and yaw. A z-buffer then picks the visible points,
 * which sample the warp at twice their grid coordinates, and occluded cells are filled once before
 * the grid is resized to the destination. With kind 2, the bounding box of the full-pose square is
 * cropped unrotated and a depth-byte map is rotated by all three angles into that crop. Each
 * visible cell samples the crop straight into the destination, and occluded cells are filled
 * repeatedly from their mirror. Both lay scratch out as warped image, then float arrays, then
 * status bytes, and zero angles on success.
 */
#include "compactface/frontalise.h"

#include <cmath>
#include <cstring>

#include "compactface/bytes.h"
#include "compactface/image_helpers.h"
#include "compactface/kface.h"

namespace compactface {
namespace {

// Float arrays live in byte buffers, with element i at byte 4*i; Put copies through memcpy, so the
// buffer needs no float alignment.
inline float Get(const uint8_t* a, int i) { return LoadF32(a + 4 * size_t(i)); }
inline void Put(uint8_t* a, int i, float v) { std::memcpy(a + 4 * size_t(i), &v, 4); }

// Rounds up to a multiple of eight, e.g. 13 to 16 and 16 to 16.
uint64_t RoundUp8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// Truncates v toward zero into *out when the result lies in 0 .. limit - 1. NaN and
// values far outside never reach the integer conversion.
bool TruncInside(float v, int limit, int* out) {
  // Example with limit 6: -0.7 truncates to 0 and is accepted, 5.9 gives 5, and 6.0 is refused.
  // NaN fails the comparison.
  if (!(v > -1.0f && v < float(limit))) return false;
  *out = int(v);
  return *out < limit;
}

bool FinitePoint(FacePoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Q10 bilinear sample at (fx, fy) >= 0 of a w x h image (stride w). A weight-0 neighbour
// past the last column or row is not read.
uint8_t SampleQ10(const uint8_t* img, int w, int h, float fx, float fy) {
  // Example: fx = 2.25 gives px = 2304, x0 = 2 and weight a = 256 of 1024. The four weights sum to
  // 2^20, hence the shift by 20. Callers must keep x0 below w and y0 below h.
  const int px = int(fx * 1024.0f), py = int(fy * 1024.0f);
  const int a = px & 1023, b = py & 1023;
  const int x0 = px >> 10, y0 = py >> 10;
  const int x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  const uint8_t* r0 = img + size_t(y0) * w;
  const uint8_t* r1 = img + size_t(y1) * w;
  const int64_t v = int64_t(1024 - a) * (1024 - b) * r0[x0] + int64_t(a) * (1024 - b) * r0[x1] +
                    int64_t(1024 - a) * b * r1[x0] + int64_t(a) * b * r1[x1];
  return uint8_t(v >> 20);
}

bool ValidSizes(const NormaliserParams& p) {
  if (p.W1 < 1 || p.H1 < 1 || p.W2 < 1 || p.H2 < 1 || p.n < 1) return false;
  if (uint64_t(p.W1) * uint64_t(p.H1) > (uint64_t(1) << 26)) return false;
  // n must equal the W2 x H2 grid, which ties point or depth byte i to grid cell i.
  return uint64_t(p.W2) * uint64_t(p.H2) == uint64_t(p.n) && p.n <= (1 << 24);
}

}  // namespace

bool ValidNormaliser(const NormaliserParams& p) {
  if (!ValidSizes(p)) return false;
  if (p.kind == 1) {
    if (!p.x || !p.y || !p.z) return false;
    // Visible points sample the warp at twice their coordinates, so the warp must be at least
    // twice the grid in each direction.
    if (uint64_t(p.W1) < 2 * uint64_t(p.W2) || uint64_t(p.H1) < 2 * uint64_t(p.H2)) return false;
    // The z-buffer and the filling read point i as grid pixel i: each point lies in its cell.
    for (int i = 0; i < p.n; ++i) {
      const float X = Get(p.x, i), Y = Get(p.y, i), Z = Get(p.z, i);
      if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z)) return false;
      int cx, cy;
      if (!TruncInside(X, p.W2, &cx) || !TruncInside(Y, p.H2, &cy)) return false;
      // Example with W2 = 4: point 5 must truncate to cell (1, 1).
      if (cx != i % p.W2 || cy != i / p.W2) return false;
    }
    return true;
  }
  if (p.kind == 2) {
    // The divisor scales every depth byte, so it must be non-zero.
    return p.depth && std::isfinite(p.divisor) && p.divisor != 0.0f && std::isfinite(p.offset);
  }
  return false;
}

uint64_t NormaliserScratchSize(const NormaliserParams& p, int srcStride, int srcHeight) {
  if (!ValidSizes(p)) return 0;
  const uint64_t n = uint64_t(p.n), image = uint64_t(p.W1) * uint64_t(p.H1);
  const uint64_t area = p.kind == 1 ? 18 * n : 4 * image + 14 * n;
  const uint64_t pyramid = WarpScratchSize(srcStride, srcHeight);
  // The halving pyramid is needed only during the warp and the model arrays only after it, so both
  // start right after the warped image and the larger of the two is reserved. Example: kind 1 with
  // W1 = H1 = 128 and W2 = H2 = 64 gives area 73728, while a 640 x 480 source gives a pyramid of
  // 153600; the total is 16384 + 153600.
  return RoundUp8(image) + (area > pyramid ? area : pyramid);
}

void rotateModelPoints(int W2, int H2, int n, const uint8_t* X, const uint8_t* Y,
                       const uint8_t* Z, const float angles[3], const float scales[3],
                       uint8_t* Xr, uint8_t* Yr, uint8_t* Zr) {
  // The eye midpoint's place in the grid, i.e. 84.5 and 66.05 of the 169-unit frame scaled to W2
  // and H2; the rotation pivots there. angles[0] is not read.
  const float cx = float(W2) * 84.5f / 169.0f, cy = float(H2) * 66.05f / 169.0f;
  const float sp = std::sin(angles[1]), cp = std::cos(angles[1]);
  const float sy = std::sin(angles[2]), cy2 = std::cos(angles[2]);
  for (int i = 0; i < n; ++i) {
    const float x = (Get(X, i) - cx) * scales[0], y = (Get(Y, i) - cy) * scales[1];
    const float z = Get(Z, i) * scales[2];
    Put(Xr, i, cy2 * x + sy * sp * y + sy * cp * z + cx);
    Put(Yr, i, cp * y - sp * z + cy);
    Put(Zr, i, -sy * x + cy2 * sp * y + cy2 * cp * z);
  }
}

void rotateDepthMap(int W2, int H2, int n, const uint8_t* depth, float divisor, float offset,
                    const float angles[3], float scale, float tx, float ty, uint8_t* Xr,
                    uint8_t* Yr, uint8_t* Zr) {
  const float c1 = std::cos(angles[0]), s1 = std::sin(angles[0]);
  const float c2 = std::cos(angles[1]), s2 = std::sin(angles[1]);
  const float c3 = std::cos(angles[2]), s3 = std::sin(angles[2]);
  const float R0[3] = {c1 * c3, -s1 * c2 + c1 * s3 * s2, s1 * s2 + c1 * s3 * c2};
  const float R1[3] = {s1 * c3, c1 * c2 + s1 * s3 * s2, -c1 * s2 + s1 * s3 * c2};
  const float R2[3] = {-s3, c3 * s2, c3 * c2};
  // The extra 0.5 measures offsets from pixel centres.
  const float cx = float(W2) * 84.5f / 169.0f - 0.5f, cy = float(H2) * 66.05f / 169.0f - 0.5f;
  for (int i = 0; i < n; ++i) {
    // Cells without surface are skipped, leaving their Xr and Yr unset; every later loop checks
    // the same byte before reading them.
    if (depth[i] == kNoSurfaceByte) continue;
    const float v[3] = {float(i % W2) - cx, float(i / W2) - cy, float(depth[i]) / divisor + offset};
    Put(Xr, i, (R0[0] * v[0] + R0[1] * v[1] + R0[2] * v[2]) * scale + tx);
    Put(Yr, i, (R1[0] * v[0] + R1[1] * v[1] + R1[2] * v[2]) * scale + ty);
    Put(Zr, i, (R2[0] * v[0] + R2[1] * v[1] + R2[2] * v[2]) * scale);
  }
}

// A single pass over interior cells that reads status but never changes it. An occluded cell takes
// the mean of sampled opposite neighbours, horizontal and vertical pairs, or else the pixel
// mirrored across the vertical centre; with W = 64, x = 10 mirrors to 53.
void fillOccludedOnce(uint8_t* image, int W, int H, int stride, const uint8_t* status) {
  for (int y = 1; y < H - 1; ++y) {
    for (int x = 1; x < W - 1; ++x) {
      const size_t s = size_t(y) * W + x;
      if (status[s] != kPointOccluded) continue;
      uint8_t* p = image + size_t(y) * stride + x;
      const bool h = status[s - 1] == kPointSampled && status[s + 1] == kPointSampled;
      const bool v = status[s - W] == kPointSampled && status[s + W] == kPointSampled;
      const int l = p[-1], r = p[1], u = p[-stride], d = p[stride];
      if (h && v) *p = uint8_t((l + r + u + d) >> 2);
      else if (h) *p = uint8_t((l + r) >> 1);
      else if (v) *p = uint8_t((u + d) >> 1);
      else *p = image[size_t(y) * stride + (W - 1 - x)];
    }
  }
}

// Cells filled in a pass are marked separately and become sources only in the next pass, so the
// order of the scan does not change what a pass computes. The loop ends after a pass that fills
// nothing.
void fillOccludedMirrored(uint8_t* image, int W, int H, int stride, uint8_t* status) {
  for (;;) {
    bool filled = false;
    for (int y = 1; y < H - 1; ++y) {
      for (int x = 1; x < W - 1; ++x) {
        const size_t s = size_t(y) * W + x;
        if (status[s] != kPointOccluded) continue;
        uint8_t* p = image + size_t(y) * stride + x;
        const int mx = W - 1 - x;
        if (status[size_t(y) * W + mx] != kPointSampled) {
          *p = 0;
          continue;
        }
        const int m = image[size_t(y) * stride + mx];
        int sum = 0, count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            const int qx = x + dx, qy = y + dy, qm = W - 1 - qx;
            if (status[size_t(qy) * W + qx] != kPointSampled) continue;
            if (status[size_t(qy) * W + qm] != kPointSampled) continue;
            // Adds the neighbour's difference from its own mirror to this cell's mirror value.
            // Example: m = 100 with a neighbour of 120 whose mirror is 110 gives 110.
            sum += image[size_t(qy) * stride + qx] + m - image[size_t(qy) * stride + qm];
            ++count;
          }
        }
        if (!count) {
          *p = 0;
          continue;
        }
        // The mirror's difference can leave the byte range; clamp rather than wrap.
        const int v = sum / count;
        *p = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        status[s] = kPointFilledThisPass;
        filled = true;
      }
    }
    if (!filled) return;
    for (size_t i = 0; i < size_t(W) * size_t(H); ++i) {
      if (status[i] == kPointFilledThisPass) status[i] = kPointSampled;
    }
  }
}

uint32_t frontaliseByPointModel(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src,
                                int srcW, int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB,
                                FacePoint nose, FacePoint mouth, float angles[3],
                                const NormaliserParams& p, uint8_t* scratch,
                                uint64_t scratchSize) {
  if (!dst || !src || !angles || !scratch || W < 1 || H < 1 || dstStride < W) {
    return KFACE_ERR_ARGUMENT;
  }
  if (!FinitePoint(eyeA) || !FinitePoint(eyeB) || !FinitePoint(nose) || !FinitePoint(mouth)) {
    return KFACE_ERR_ARGUMENT;
  }
  if (p.kind != 1 || !ValidSizes(p)) return KFACE_ERR_ARGUMENT;
  // The size check covers both the warp's pyramid and the arrays carved after it.
  if (scratchSize < NormaliserScratchSize(p, srcStride, srcH)) return KFACE_ERR_WORKMEM;
  const int n = p.n, W2 = p.W2, H2 = p.H2;
  const uint64_t warpedBytes = RoundUp8(uint64_t(p.W1) * uint64_t(p.H1));
  uint8_t* warped = scratch;
  if (!warpFaceByPose(warped, p.W1, p.H1, p.W1, src, srcW, srcH, srcStride, eyeA, eyeB, nose,
                      mouth, angles, scratch + warpedBytes, scratchSize - warpedBytes)) {
    return KFACE_ERR_ARGUMENT;
  }
  // rotateModelPoints does not read roll, so only the negated yaw and the pitch affect the model.
  angles[0] = -angles[0];
  angles[2] = -angles[2];
  uint8_t* Xr = scratch + warpedBytes;
  uint8_t* Yr = Xr + 4 * size_t(n);
  uint8_t* Zr = Yr + 4 * size_t(n);
  uint8_t* zbuf = Zr + 4 * size_t(n);
  uint8_t* grid = zbuf + 4 * size_t(n);
  uint8_t* status = grid + size_t(n);
  const float ones[3] = {1, 1, 1};
  rotateModelPoints(W2, H2, n, p.x, p.y, p.z, angles, ones, Xr, Yr, Zr);
  std::memset(grid, 0, size_t(n));
  std::memset(status, 0, size_t(n));
  // 1000 marks an empty cell; a smaller Z counts as nearer.
  for (int i = 0; i < n; ++i) Put(zbuf, i, 1000.0f);
  for (int i = 0; i < n; ++i) {
    // Written as a negation so that a NaN depth also counts as no surface.
    if (!(Get(p.z, i) < kNoSurfaceDepth)) continue;
    int x, y;
    if (!TruncInside(Get(Xr, i), W2, &x) || !TruncInside(Get(Yr, i), H2, &y)) continue;
    const int c = y * W2 + x;
    if (Get(Zr, i) < Get(zbuf, c)) Put(zbuf, c, Get(Zr, i));
  }
  for (int i = 0; i < n; ++i) {
    if (!(Get(p.z, i) < kNoSurfaceDepth)) {
      status[i] = kPointNoSurface;
      continue;
    }
    int x, y;
    if (!TruncInside(Get(Xr, i), W2, &x) || !TruncInside(Get(Yr, i), H2, &y)) {
      status[i] = kPointOutside;
      continue;
    }
    // Only points farther than their cell's nearest depth are occluded, so the point that set the
    // depth stays visible.
    if (Get(Zr, i) > Get(zbuf, y * W2 + x)) {
      status[i] = kPointOccluded;
      continue;
    }
    const float fx = Get(Xr, i) - 0.5f, fy = Get(Yr, i) - 0.5f;
    // Limits 2*fx to at most 2*W2 - 4, which is inside the warp when W1 >= 2*W2.
    if (!(fx >= 0 && fx <= float(W2 - 2) && fy >= 0 && fy <= float(H2 - 2))) {
      status[i] = kPointOutside;
      continue;
    }
    // The model lists one point per cell in raster order, so point i's cell is i.
    grid[i] = SampleQ10(warped, p.W1, p.H1, 2 * fx, 2 * fy);
  }
  // Cells that are outside or without surface keep the zero from the memset.
  fillOccludedOnce(grid, W2, H2, W2, status);
  resizeBilinear(dst, W, H, dstStride, grid, W2, H2, W2);
  angles[0] = angles[1] = angles[2] = 0;
  return 0;
}

uint32_t frontaliseByDepthMap(uint8_t* dst, int W, int H, int dstStride, const uint8_t* src,
                              int srcW, int srcH, int srcStride, FacePoint eyeA, FacePoint eyeB,
                              FacePoint nose, FacePoint mouth, float angles[3],
                              const NormaliserParams& p, uint8_t* scratch, uint64_t scratchSize) {
  if (!dst || !src || !angles || !scratch || dstStride < W || srcW < 1 || srcH < 1) {
    return KFACE_ERR_ARGUMENT;
  }
  if (!FinitePoint(eyeA) || !FinitePoint(eyeB) || !FinitePoint(nose) || !FinitePoint(mouth)) {
    return KFACE_ERR_ARGUMENT;
  }
  // Each depth byte writes its own destination pixel, so the destination must match the W2 x H2
  // grid.
  if (p.kind != 2 || !ValidSizes(p) || W != p.W2 || H != p.H2) return KFACE_ERR_ARGUMENT;
  if (scratchSize < NormaliserScratchSize(p, srcStride, srcH)) return KFACE_ERR_WORKMEM;
  FaceSquare sq;
  FacePoint mid;
  float poseScale;
  faceSquareFromFullPose(eyeA, eyeB, nose, mouth, &sq, &mid, &poseScale);
  float xmin = sq.corners[0].x, xmax = xmin, ymin = sq.corners[0].y, ymax = ymin;
  for (const FacePoint& c : sq.corners) {
    xmin = std::fmin(xmin, c.x), xmax = std::fmax(xmax, c.x);
    ymin = std::fmin(ymin, c.y), ymax = std::fmax(ymax, c.y);
  }
  const float boxW = xmax - xmin, boxH = ymax - ymin;
  // A degenerate square (coincident points) would divide by zero below.
  if (!(boxW > 0 && boxH > 0) || !std::isfinite(boxW) || !std::isfinite(boxH) ||
      !std::isfinite(poseScale) || !FinitePoint(mid) || !std::isfinite(sq.angles[0]) ||
      !std::isfinite(sq.angles[1]) || !std::isfinite(sq.angles[2])) {
    return KFACE_ERR_ARGUMENT;
  }
  const int n = p.n, W1 = p.W1, H1 = p.H1, W2 = p.W2;
  const uint64_t warpedBytes = RoundUp8(uint64_t(W1) * uint64_t(H1));
  uint8_t* warped = scratch;
  // Crops the axis-aligned bounding box without rotation; roll is applied later by rotateDepthMap
  // instead.
  if (!warpRegion(warped, W1, H1, W1, src, srcW, srcH, srcStride, (xmin + xmax) / 2 / srcW,
                  (ymin + ymax) / 2 / srcH, boxW / srcW, boxH / srcH, 0.0f,
                  scratch + warpedBytes, scratchSize - warpedBytes)) {
    return KFACE_ERR_ARGUMENT;
  }
  for (int i = 0; i < 3; ++i) angles[i] = sq.angles[i];
  const float kx = W1 / boxW, ky = H1 / boxH;
  const float scale = (kx + ky) / 2 * poseScale * 169.0f * 0.015625f;
  // kx and ky convert source pixels to crop pixels; tx and ty place the eye midpoint in the crop.
  const float tx = (mid.x - xmin) * kx, ty = (mid.y - ymin) * ky;
  uint8_t* Xr = scratch + warpedBytes;
  uint8_t* Yr = Xr + 4 * size_t(n);
  uint8_t* Zr = Yr + 4 * size_t(n);
  uint8_t* zbuf = Zr + 4 * size_t(n);
  uint8_t* status = zbuf + 4 * size_t(W1) * size_t(H1);
  for (int i = 0; i < n; ++i) Put(Zr, i, 1000.0f);
  rotateDepthMap(W2, p.H2, n, p.depth, p.divisor, p.offset, angles, scale, tx, ty, Xr, Yr, Zr);
  for (size_t i = 0; i < size_t(W1) * size_t(H1); ++i) Put(zbuf, int(i), 1000.0f);
  for (int i = 0; i < n; ++i) {
    if (p.depth[i] == kNoSurfaceByte) continue;
    int x, y;
    if (!TruncInside(Get(Xr, i), W1, &x) || !TruncInside(Get(Yr, i), H1, &y)) continue;
    const int c = y * W1 + x;
    if (Get(Zr, i) < Get(zbuf, c)) Put(zbuf, c, Get(Zr, i));
  }
  for (int i = 0; i < n; ++i) {
    uint8_t& o = dst[size_t(i / W2) * dstStride + i % W2];
    if (p.depth[i] == kNoSurfaceByte) {
      status[i] = kPointNoSurface;
      o = 0;
      continue;
    }
    const float fx = Get(Xr, i) - 0.5f, fy = Get(Yr, i) - 0.5f;
    if (!(fx >= 0 && fx <= float(W1 - 1) && fy >= 0 && fy <= float(H1 - 1))) {
      status[i] = kPointOutside;
      o = 0;
      continue;
    }
    int x = 0, y = 0;
    TruncInside(Get(Xr, i), W1, &x);
    TruncInside(Get(Yr, i), H1, &y);
    const float zb = Get(zbuf, y * W1 + x);
    // A point behind its cell's nearest depth still counts as visible when any in-range grid
    // neighbour is not behind that depth; only when all four are behind is it occluded.
    bool behind = zb < Get(Zr, i);
    const int nb[4] = {i - 1, i + 1, i - W2, i + W2};
    for (int k = 0; behind && k < 4; ++k) {
      if (nb[k] >= 0 && nb[k] < n && !(zb < Get(Zr, nb[k]))) behind = false;
    }
    if (behind) {
      status[i] = kPointOccluded;
      o = 0;
      continue;
    }
    status[i] = kPointSampled;
    // fx is at most W1 - 1 here, and SampleQ10 clamps the right and lower neighbours at the image
    // edge.
    o = SampleQ10(warped, W1, H1, fx, fy);
  }
  fillOccludedMirrored(dst, W2, p.H2, dstStride, status);
  angles[0] = angles[1] = angles[2] = 0;
  return 0;
}

}  // namespace compactface
