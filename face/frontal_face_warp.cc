/*
 * Turns a face seen at any pose into a frontal 64 x 64 gray image. FrontalizeFace cuts an 89 x 89
 * patch with NormalizeFaceByPointsUpright and places the depth mesh on it with ProjectFaceMesh. It
 * then records the nearest mesh depth per patch pixel, samples each mesh point that lands inside
 * the patch and is not hidden, and lets FillOccludedPixels fill the hidden points from the
 * mirrored half. The result goes straight into dst or is resized into it. Every per-call buffer
 * lives in one WarpWork block that is allocated and freed within the call; FillOccludedSimple and
 * MirrorOccludedPixels take the same mask values but are not called here.
 */
#include "face/frontal_face_warp.h"

#include <cmath>
#include <cstring>

#include "face/face_geometry.h"
#include "face/face_normaliser.h"
#include "face/gray_image.h"
#include "platform/alloc.h"

const int32_t meshdef_width = 64;
const int32_t meshdef_height = 64;
const int32_t meshdef_num_points = 4096;
const float meshdef_scale_z = 8.0f;
const float meshdef_shift_z = -8.0f;
// A byte of 255 marks a grid point without surface (kNoSurface below); each other byte b gives
// depth b / meshdef_scale_z + meshdef_shift_z, so 0 gives -8 and 64 gives 0.
const uint8_t meshdef_z[4096] = {
#include "face/face_mesh_tables.inc"
};

namespace {

// Side of the square patch the face is cut into, and also its row stride, since the patch is
// packed.
constexpr int kPatch = 89;
constexpr int kMesh = 64;
constexpr int kPoints = kMesh * kMesh;
constexpr uint8_t kNoSurface = 255;
// Starting depth for the depth buffer and for mesh Z. Points without surface are never projected,
// so they keep this value and count as far behind in the hidden test.
constexpr float kFar = 1000.0f;

// kFilled is used only inside FillOccludedPixels, to mark pixels filled in the current pass.
enum MaskValue : uint8_t { kVisible = 0, kNoFace = 1, kHidden = 2, kOutside = 3, kFilled = 5 };

// Everything one call works on, in one block.
struct WarpWork {
  // Zeroed at the start of each call; WarpWork comes from platform::Malloc, and only patch, z,
  // depth and mask are set in full before use.
  uint8_t patch[kPatch * kPatch];
  float x[kPoints];
  float y[kPoints];
  float z[kPoints];
  float depth[kPatch * kPatch];
  // One byte per mesh point with rows 64 apart, using MaskValue values; FillOccludedPixels reads
  // and rewrites it.
  uint8_t mask[kPoints];
  // Used only when dst is not 64 x 64; the result is resized from here into dst.
  uint8_t out[kPoints];
};

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Patch pixel of a mesh point, or -1 when the point is not finite or falls outside.
int PatchIndex(float x, float y) {
  // The negated test also rejects NaN. Values in (-1, 0) pass and truncate to 0, so x = -0.5 maps
  // to column 0.
  if (!(x > -1.0f && x < kPatch && y > -1.0f && y < kPatch)) return -1;
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  if (ix < 0 || iy < 0 || ix >= kPatch || iy >= kPatch) return -1;
  return iy * kPatch + ix;
}

}  // namespace

// Each mesh point with surface becomes (u, v, w) = (col - 31.5, row - 24.51302, depth) and is
// rotated by R, multiplied by *scale and moved by centre in X and Y only; Z stays centred on the
// mesh. For example, with all angles 0, scale 2 and centre (44, 44), the point at row 24, col 31
// with byte 64 gives X = 43, Y = 42.97396, Z = 0.
void ProjectFaceMesh(const float angles[3], const float* scale, const float centre[2], float* X, float* Y, float* Z) {
  // The sines and cosines are taken in double and stored as floats; the product is
  // R = Rz(roll) Ry(yaw) Rx(pitch).
  const float c0 = static_cast<float>(std::cos(static_cast<double>(angles[0])));
  const float s0 = static_cast<float>(std::sin(static_cast<double>(angles[0])));
  const float c1 = static_cast<float>(std::cos(static_cast<double>(angles[1])));
  const float s1 = static_cast<float>(std::sin(static_cast<double>(angles[1])));
  const float c2 = static_cast<float>(std::cos(static_cast<double>(angles[2])));
  const float s2 = static_cast<float>(std::sin(static_cast<double>(angles[2])));
  // Ry(yaw) Rx(pitch).
  const float a[3][3] = {{c2, s2 * s1, s2 * c1}, {0.0f, c1, -s1}, {-s2, c2 * s1, c2 * c1}};
  float r[3][3];
  for (int j = 0; j < 3; ++j) {
    // Left-multiplies by Rz(angles[0]), which mixes only the first two rows; the third row passes
    // through unchanged.
    r[0][j] = c0 * a[0][j] - s0 * a[1][j];
    r[1][j] = s0 * a[0][j] + c0 * a[1][j];
    r[2][j] = a[2][j];
  }
  const float s = *scale;
  for (int row = 0; row < kMesh; ++row) {
    for (int col = 0; col < kMesh; ++col) {
      const int i = row * kMesh + col;
      const uint8_t d = meshdef_z[i];
      // Entries without surface are left as the caller set them. FrontalizeFace presets Z to kFar,
      // and X and Y are never read for these points.
      if (d == kNoSurface) continue;
      const float u = static_cast<float>(col) - 31.5f;
      const float v = static_cast<float>(row) - 24.51302f;
      const float w = static_cast<float>(d) / meshdef_scale_z + meshdef_shift_z;
      X[i] = centre[0] + s * (r[0][0] * u + r[0][1] * v + r[0][2] * w);
      Y[i] = centre[1] + s * (r[1][0] * u + r[1][1] * v + r[1][2] * w);
      Z[i] = s * (r[2][0] * u + r[2][1] * v + r[2][2] * w);
    }
  }
}

int32_t FrontalizeFace(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, float* pose,
                       float* poseScale, float* outX, float* outY, const uint8_t* src, int32_t srcWidth,
                       int32_t srcHeight, int32_t srcStride, int32_t pointCount, const float xs[4], const float ys[4],
                       bool usePose, bool flag) {
  // pose, poseScale, outX and outY may be null; they are then simply not written.
  if (dst == nullptr || dstWidth <= 0 || dstHeight <= 0 || dstStride < dstWidth || src == nullptr || xs == nullptr ||
      ys == nullptr) {
    return 0;
  }
  WarpWork* work = static_cast<WarpWork*>(platform::Malloc(sizeof(WarpWork)));
  if (work == nullptr) return 0;
  std::memset(work->patch, 0, sizeof(work->patch));

  float placed[3] = {0.0f, 0.0f, 0.0f};
  if (usePose && pose != nullptr) std::memcpy(placed, pose, sizeof(placed));
  float scale = 0.0f;
  float centre[2] = {0.0f, 0.0f};
  float px[4];
  float py[4];
  (void)pointCount;  // the extraction always takes the four points
  // Whatever this call leaves in placed, scale and centre is what the mesh is placed with below.
  // When usePose is off, placed starts at zero.
  const bool cut = NormalizeFaceByPointsUpright(work->patch, kPatch, kPatch, kPatch, placed, &scale, centre, px, py,
                                                src, srcWidth, srcHeight, srcStride, 4, xs, ys, usePose, flag);
  // Any non-finite scale, centre or angle ends the call with 0 before anything is projected or
  // written.
  if (!cut || !std::isfinite(scale) || !std::isfinite(centre[0]) || !std::isfinite(centre[1]) ||
      !std::isfinite(placed[0]) || !std::isfinite(placed[1]) || !std::isfinite(placed[2])) {
    platform::Free(work);
    return 0;
  }

  for (int i = 0; i < kPoints; ++i) work->z[i] = kFar;
  ProjectFaceMesh(placed, &scale, centre, work->x, work->y, work->z);

  // When dst is exactly 64 x 64, pixels are written in place with dstStride and no resize takes
  // place.
  const bool direct = dstWidth == kMesh && dstHeight == kMesh;
  uint8_t* out = direct ? dst : work->out;
  const int outStride = direct ? dstStride : kMesh;
  // Clears only the 64 pixel columns of each row, so any padding bytes of dst between rows stay
  // untouched.
  for (int row = 0; row < kMesh; ++row) std::memset(out + row * outStride, 0, kMesh);

  for (int i = 0; i < kPatch * kPatch; ++i) work->depth[i] = kFar;
  // Z-buffer over patch pixels: each patch pixel keeps the smallest Z, which is the nearest, of
  // all mesh points that fall in it.
  for (int i = 0; i < kPoints; ++i) {
    if (meshdef_z[i] == kNoSurface) continue;
    const int p = PatchIndex(work->x[i], work->y[i]);
    if (p >= 0 && work->z[i] < work->depth[p]) work->depth[p] = work->z[i];
  }

  std::memset(work->mask, 0, sizeof(work->mask));
  for (int i = 0; i < kPoints; ++i) {
    const int row = i / kMesh;
    const int col = i % kMesh;
    uint8_t& pixel = out[row * outStride + col];
    if (meshdef_z[i] == kNoSurface) {
      work->mask[i] = kNoFace;
      pixel = 0;
      continue;
    }
    const float sx = work->x[i] - 0.5f;
    const float sy = work->y[i] - 0.5f;
    // Visible only below 88 both ways: the bilinear sample also reads the next row and
    // column, so a point at 88 would read row or column 89, past the 89 x 89 patch.
    if (!(sx >= 0.0f && sx < kPatch - 1 && sy >= 0.0f && sy < kPatch - 1)) {
      work->mask[i] = kOutside;
      pixel = 0;
      continue;
    }
    const float zb = work->depth[PatchIndex(work->x[i], work->y[i])];
    const float* z = work->z;
    // A point is hidden only if it and each of its in-grid four neighbours lie behind the nearest
    // depth at its patch pixel. A point that set that depth itself has z equal to zb and stays
    // visible. Neighbours without surface hold kFar and count as behind.
    const bool hidden = z[i] > zb && (col == 0 || z[i - 1] > zb) && (col == kMesh - 1 || z[i + 1] > zb) &&
                        (row == 0 || z[i - kMesh] > zb) && (row == kMesh - 1 || z[i + kMesh] > zb);
    if (hidden) {
      work->mask[i] = kHidden;
      pixel = 0;
      continue;
    }
    pixel = BilinearInterpolation(work->patch, kPatch, sx, sy);
  }

  // Hands back the pose the mesh was placed at, not zeros: the identity classifier gates
  // on it and the face vector keeps it.
  if (pose != nullptr) std::memcpy(pose, placed, sizeof(placed));
  if (poseScale != nullptr) poseScale[0] = poseScale[1] = poseScale[2] = 1.0f;
  if (outX != nullptr) std::memcpy(outX, px, sizeof(px));
  if (outY != nullptr) std::memcpy(outY, py, sizeof(py));

  // The mask row stride is 64 while the pixel stride is outStride. The fill needs the kHidden,
  // kVisible and other values set in the loop above.
  FillOccludedPixels(out, kMesh, kMesh, outStride, work->mask);
  if (!direct) {
    // The last argument is the gap in bytes after each row, which is not negative because
    // dstStride >= dstWidth was checked on entry.
    GrayImageViewRW to(dst, static_cast<uint32_t>(dstWidth), static_cast<uint32_t>(dstHeight),
                       static_cast<uint32_t>(dstStride - dstWidth));
    GrayImageView from(work->out, kMesh, kMesh, 0);
    ResizeView(to, from);
  }
  platform::Free(work);
  return 1;
}

void FillOccludedPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t* mask) {
  // Only rows 1 to height - 2 and columns 0 to width - 3 are ever examined, so the border rows and
  // the last two columns are never changed.
  if (pixels == nullptr || mask == nullptr || width < 3 || height < 3) return;
  static const int kDirections[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  auto maskAt = [&](int r, int c) { return mask[static_cast<size_t>(r) * width + c]; };
  auto pixelAt = [&](int r, int c) -> uint8_t& { return pixels[static_cast<ptrdiff_t>(r) * stride + c]; };
  for (;;) {
    bool filled = false;
    for (int r = 1; r <= height - 2; ++r) {
      for (int c = 0; c <= width - 3; ++c) {
        if (maskAt(r, c) != kHidden) continue;
        // The mirror of column c is width - 2 - c. With width 64, column 0 mirrors to 62 and
        // column 31 mirrors to itself; a hidden pixel that mirrors to itself never has a visible
        // mirror and gets 0.
        const int m = width - 2 - c;
        if (maskAt(r, m) != kVisible) {
          pixelAt(r, c) = 0;
          continue;
        }
        int sum = 0;
        int count = 0;
        for (const auto& d : kDirections) {
          const int nc = c + d[0];
          const int nr = r + d[1];
          const int mc = m - d[0];
          // mc = m - d[0] stays in 0 to width - 1, because m lies in 1 to width - 2, and nr stays
          // in the image because r excludes the border rows.
          if (nc < 0) continue;  // the mirror column never leaves the row; the pixel's may
          // Pixels filled in this pass are marked kFilled, not kVisible, so within a pass only
          // pixels visible at its start feed estimates and the scan order does not matter.
          if (maskAt(nr, nc) != kVisible || maskAt(nr, mc) != kVisible) continue;
          // Carries the mirrored side's local change across. For example, a neighbour of 100, a
          // mirror of 120 and a mirrored neighbour of 110 give an estimate of 100 + 120 - 110 =
          // 110.
          sum += pixelAt(nr, nc) + pixelAt(r, m) - pixelAt(nr, mc);
          ++count;
        }
        if (count > 0) {
          // Clamped to 0..255: keeping the low 8 bits would turn an estimate of 260 into 4.
          pixelAt(r, c) = static_cast<uint8_t>(Clamp255(sum / count));
          mask[static_cast<size_t>(r) * width + c] = kFilled;
          filled = true;
        } else {
          pixelAt(r, c) = 0;
        }
      }
    }
    // Each further pass follows one that turned at least one kHidden pixel into kVisible, so the
    // loop ends after at most the count of hidden pixels plus one passes. Pixels still hidden are
    // revisited every pass and hold 0 until they can be filled.
    if (!filled) return;
    for (int32_t i = 0; i < width * height; ++i) {
      if (mask[i] == kFilled) mask[i] = kVisible;
    }
  }
}

void FillOccludedSimple(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const uint8_t* mask) {
  if (pixels == nullptr || mask == nullptr || width < 3 || height < 3) return;
  // Columns left of 0 count as not visible. The other indices stay in range because of the loop
  // bounds.
  auto visible = [&](int r, int c) { return c >= 0 && mask[static_cast<size_t>(r) * width + c] == kVisible; };
  auto pixelAt = [&](int r, int c) -> uint8_t& { return pixels[static_cast<ptrdiff_t>(r) * stride + c]; };
  for (int r = 1; r <= height - 2; ++r) {
    for (int c = 0; c <= width - 3; ++c) {
      if (mask[static_cast<size_t>(r) * width + c] != kHidden) continue;
      const bool left = visible(r, c - 1);
      const bool right = visible(r, c + 1);
      const bool up = visible(r - 1, c);
      const bool down = visible(r + 1, c);
      if (left && right && up && down) {
        // The sum is at most 4 * 255 = 1020, and shifting by 2 takes the floor of the mean, so the
        // result fits a byte. Filled pixels stay kHidden in the const mask, so they are never used
        // as neighbours.
        pixelAt(r, c) = static_cast<uint8_t>(
            (pixelAt(r, c - 1) + pixelAt(r, c + 1) + pixelAt(r - 1, c) + pixelAt(r + 1, c)) >> 2);
      } else if (left && right) {
        pixelAt(r, c) = static_cast<uint8_t>((pixelAt(r, c - 1) + pixelAt(r, c + 1)) >> 1);
      } else if (up && down) {
        pixelAt(r, c) = static_cast<uint8_t>((pixelAt(r - 1, c) + pixelAt(r + 1, c)) >> 1);
      } else {
        // The mirror column width - 2 - c is copied whether or not it is visible.
        pixelAt(r, c) = pixelAt(r, width - 2 - c);
      }
    }
  }
}

void MirrorOccludedPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const uint8_t* mask) {
  if (pixels == nullptr || mask == nullptr || width <= 0 || height <= 0) return;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = pixels + static_cast<ptrdiff_t>(r) * stride;
    for (int c = 0; c < width; ++c) {
      // The scan runs left to right. When both c and width - 1 - c are hidden, the left pixel
      // takes the right one's value and the right pixel then takes that same value back, so both
      // end up equal to the old right value.
      if (mask[static_cast<size_t>(r) * width + c] == kHidden) row[c] = row[width - 1 - c];
    }
  }
}
