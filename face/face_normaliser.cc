/*
 * Cuts a face out of an 8-bit gray image and resamples it into a caller's window. The two eye
 * routines and NormalizeFaceByPoints build the four corners of a face square, either from the eyes
 * or from a scale fitted to four points. They take the rounded bounding box of those corners and
 * hand it to CutRotateResize, which turns the box upright in a work area and then resizes it into
 * dst. NormalizeFaceByPointsUpright only cuts the box and resizes it. Work areas come from one of
 * two process-wide SharedBuffer objects when these are prepared and large enough, and otherwise
 * from a block made for the call.
 */
#include "face/face_normaliser.h"

#include <cmath>
#include <cstring>

#include "face/face_geometry.h"
#include "face/face_local_search.h"
#include "platform/alloc.h"

namespace {

// Canonical face square: 169 units, eyes 61 apart, eye line 66.05 below the top.
constexpr float kBeyondEye = 0.8770492f;   // 53.5 / 61
constexpr float kAboveEyes = 1.0827869f;   // 66.05 / 61
constexpr float kBelowEyes = 1.6877049f;   // 102.95 / 61
constexpr float kEyeLineDepth = 0.39082843f;  // 66.05 / 169

// One model point for each of the first four input points, used by FitModelScale. The first two
// sit at x = ±30.5, y = 0, so they are 61 apart, the canonical eye distance.
const float kHeadX[4] = {-30.5f, 30.5f, 0.0f, 0.0f};
const float kHeadY[4] = {0.0f, 0.0f, 34.0f, 68.0f};
const float kHeadZ[4] = {0.0f, 0.0f, -38.0f, -13.0f};

// The linear pose estimate's projection of the four centred points.
const float kProjection[3][4] = {
    {-0.0163936f, 0.0163936f, 0.0f, 0.0f},
    {0.0f, 0.0f, -0.00673308f, 0.0190167f},
    {0.0f, 0.0f, -0.0445311f, 0.0215655f},
};

// Float coordinates beyond this are refused before they become ints.
constexpr float kCoordinateLimit = 1.0e8f;

// A process-wide block reused across calls; size 0 means there is no block. It grows only in
// PrepareShared and is freed by the Release functions or at static destruction.
struct SharedBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ~SharedBuffer() {
    delete[] data;
    data = nullptr;
    size = 0;
  }
};

SharedBuffer g_normalizeBuffer;  // the eye routines
SharedBuffer g_pointsBuffer;     // the four-point routine

// Sizes the buffer for a width x height source. With m the smaller side it needs m*m + (1.5m)^2
// bytes, so 640 x 480 needs 480*480 + 720*720 = 748800. A block that is already big enough is
// kept, so the buffer never shrinks here.
bool PrepareShared(SharedBuffer& buffer, int width, int height) {
  const int64_t m = width < height ? width : height;
  // A zero or negative side gives a need of 0, which leaves the buffer as it is and reports
  // whether one exists.
  const int64_t mm = m > 0 ? m : 0;
  const int64_t half = mm * 15 / 10;
  const uint64_t need = static_cast<uint64_t>(mm * mm + half * half);
  if (need > buffer.size) {
    // The old block is dropped before the size test and the allocation. A request above UINT32_MAX
    // or a failed allocation therefore leaves no shared buffer at all (size 0).
    delete[] buffer.data;
    buffer.data = nullptr;
    buffer.size = 0;
    if (need > UINT32_MAX) return false;
    buffer.data = platform::NewArray<uint8_t>(static_cast<size_t>(need));
    if (buffer.data != nullptr) buffer.size = static_cast<uint32_t>(need);
  }
  return buffer.data != nullptr;
}

// Adds one half and truncates toward zero, so 2.5 gives 3 and -0.7 gives 0.
int Round(float v) { return static_cast<int>(v + 0.5f); }

// Rejects NaN, infinities and magnitudes of 1e8 or more, so later float-to-int conversions stay in
// range.
bool Finite(float v) { return std::isfinite(v) && std::fabs(v) < kCoordinateLimit; }

// A work area: the shared buffer when it is prepared and large enough, else a block
// of its own (freed by the destructor).
class WorkArea {
 public:
  // When the shared block cannot hold the request, a block of its own is made only up to twice the
  // pixel cap; otherwise Data() stays null and the caller fails. A request of zero still allocates
  // one byte.
  WorkArea(SharedBuffer& shared, uint64_t need) {
    if (shared.size != 0 && shared.data != nullptr && need <= shared.size) {
      data_ = shared.data;
    } else if (need <= 2 * kFaceMaxWorkPixels) {
      owned_ = platform::NewArray<uint8_t>(static_cast<size_t>(need ? need : 1));
      data_ = owned_;
    }
  }
  // Only an owned block is freed; a shared block stays with its SharedBuffer.
  ~WorkArea() { delete[] owned_; }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  uint8_t* Data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  uint8_t* owned_ = nullptr;
};

// Requiring stride >= width keeps stride minus width, which is passed to the views, from going
// negative.
bool ValidPicture(const uint8_t* p, int w, int h, int stride) { return p != nullptr && w >= 1 && h >= 1 && stride >= w; }

struct Box {
  int left, top, width, height;
};

// Rounded axis-aligned bounding box of n corners; false when a corner is not finite or
// the box is empty or above the pixel cap.
bool BoundingBox(const float* xs, const float* ys, int n, Box* box) {
  // Starting from corner 0 lets a single pass find the extremes; a corner that is not finite fails
  // before any rounding.
  float x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
  for (int i = 0; i < n; ++i) {
    if (!Finite(xs[i]) || !Finite(ys[i])) return false;
    x0 = std::fmin(x0, xs[i]);
    x1 = std::fmax(x1, xs[i]);
    y0 = std::fmin(y0, ys[i]);
    y1 = std::fmax(y1, ys[i]);
  }
  box->left = Round(x0);
  box->top = Round(y0);
  // Width and height are rounded from the float spans, not from the rounded edges: corners at x
  // 10.2 and 30.9 give left 10 and width Round(20.7) = 21.
  box->width = Round(x1 - x0);
  box->height = Round(y1 - y0);
  return box->width >= 1 && box->height >= 1 &&
         static_cast<uint64_t>(box->width) * static_cast<uint64_t>(box->height) <= kFaceMaxWorkPixels;
}

// The bounds are strict, so a box that touches the last row or column counts as outside and goes
// through the bordered copy.
bool InsideSource(const Box& b, int srcWidth, int srcHeight) {
  return b.left >= 0 && b.top >= 0 && static_cast<int64_t>(b.left) + b.width < srcWidth &&
         static_cast<int64_t>(b.top) + b.height < srcHeight;
}

// Turns the box of the source by angle (about its centre) into an outW x outH picture,
// through a bordered copy when the box leaves the source, then resizes that into dst.
bool CutRotateResize(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                     int srcHeight, int srcStride, const Box& box, double angle, int outW, int outH,
                     SharedBuffer& shared) {
  // Sizes are checked before anything is allocated: an empty area or one above the work
  // cap fails the normalisation (false), and the work area is allocated without throwing.
  if (outW < 1 || outH < 1) return false;
  // The rotated picture sits at the start of the work area. A box that leaves the source adds its
  // own width x height bytes after it for the copy: a 169 x 169 output with a 168 x 169 box
  // outside needs 28561 + 28392 = 56953 bytes. Each part is at most kFaceMaxWorkPixels, so the
  // need never exceeds the WorkArea fallback limit.
  const uint64_t rotated = static_cast<uint64_t>(outW) * static_cast<uint64_t>(outH);
  if (rotated > kFaceMaxWorkPixels) return false;
  const bool inside = InsideSource(box, srcWidth, srcHeight);
  const uint64_t need = rotated + (inside ? 0 : static_cast<uint64_t>(box.width) * static_cast<uint64_t>(box.height));
  WorkArea work(shared, need);
  if (work.Data() == nullptr) return false;
  // Views in the work area are tightly packed, so 0 is passed as their last argument.
  GrayImageViewRW turned(work.Data(), static_cast<uint32_t>(outW), static_cast<uint32_t>(outH), 0);
  if (inside) {
    // The region starts at the box's top-left pixel in src and keeps the source's row step through
    // stride minus box width.
    const GrayImageView region(src + static_cast<int64_t>(box.top) * srcStride + box.left,
                               static_cast<uint32_t>(box.width), static_cast<uint32_t>(box.height),
                               static_cast<uint32_t>(srcStride - box.width));
    RotateView(turned, region, angle);
  } else {
    const GrayImageView whole(src, static_cast<uint32_t>(srcWidth), static_cast<uint32_t>(srcHeight),
                              static_cast<uint32_t>(srcStride - srcWidth));
    // The box-sized copy is placed right after the rotated area and filled from the whole source
    // at the box offset.
    GrayImageViewRW copy(work.Data() + rotated, static_cast<uint32_t>(box.width), static_cast<uint32_t>(box.height), 0);
    CopyRegionView(copy, whole, box.left, box.top);
    RotateView(turned, copy, angle);
  }
  GrayImageViewRW out(dst, static_cast<uint32_t>(dstWidth), static_cast<uint32_t>(dstHeight),
                      static_cast<uint32_t>(dstStride - dstWidth));
  // ResizeView scales the upright picture to the full dst size, whatever its aspect.
  ResizeView(out, turned);
  return true;
}

// The eye routines' corners: a and b are the eyes moved 53.5 / 61 eye distances out
// along the eye line, then up and down by `up` and `down` eye distances.
void EyeCorners(float x1, float y1, float x2, float y2, float dxf, float dy, float up, float down, float cx[4],
                float cy[4]) {
  // Point a lies beyond the first eye and point b beyond the second, both on the eye line.
  const float ax = x1 - kBeyondEye * dxf, ay = y1 - kBeyondEye * dy;
  const float bx = x2 + kBeyondEye * dxf, by = y2 + kBeyondEye * dy;
  // (dy, -dx') points above the eye line.
  cx[0] = ax + up * dy;
  cy[0] = ay - up * dxf;
  cx[1] = ax - down * dy;
  cy[1] = ay + down * dxf;
  cx[2] = bx + up * dy;
  cy[2] = by - up * dxf;
  cx[3] = bx - down * dy;
  cy[3] = by + down * dxf;
}

// dx' of the eye routines: a horizontal eye offset below one pixel counts as one.
float ForcedDx(float dx) { return dx > -1.0f && dx < 1.0f ? (dx < 0.0f ? -1.0f : 1.0f) : dx; }

}  // namespace

// Each shared buffer serves one family of routines: the normalize buffer serves the eye routines
// and the points buffer serves NormalizeFaceByPoints. NormalizeFaceByPointsUpright uses neither.
bool PrepareNormalizeBuffer(int width, int height) { return PrepareShared(g_normalizeBuffer, width, height); }
bool PreparePointsBuffer(int width, int height) { return PrepareShared(g_pointsBuffer, width, height); }
// Frees the block as the destructor does; routines then use blocks made per call until the buffer
// is prepared again.
void ReleaseNormalizeBuffer() {
  delete[] g_normalizeBuffer.data;
  g_normalizeBuffer.data = nullptr;
  g_normalizeBuffer.size = 0;
}
void ReleasePointsBuffer() {
  delete[] g_pointsBuffer.data;
  g_pointsBuffer.data = nullptr;
  g_pointsBuffer.size = 0;
}
uint32_t NormalizeBufferSize() { return g_normalizeBuffer.size; }
uint32_t PointsBufferSize() { return g_pointsBuffer.size; }

bool NormalizeFaceByEyes(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                         int srcHeight, int srcStride, float x1, float y1, float x2, float y2) {
  if (!ValidPicture(dst, dstWidth, dstHeight, dstStride) || !ValidPicture(src, srcWidth, srcHeight, srcStride))
    return false;
  if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return false;
  // dx' replaces dx only in the distance and the corners, so a dx of 0.3 becomes 1 and -0.2
  // becomes -1, keeping d at least one pixel. The rotation angle below still uses the true dx.
  const float dx = x2 - x1, dy = y2 - y1, dxf = ForcedDx(dx);
  const float d = std::sqrt(dxf * dxf + dy * dy);
  float cx[4], cy[4];
  // Eyes at (100, 100) and (161, 100) give dx' = 61 and dy = 0, with corners at x 46.5 and 214.5
  // and y 33.95 and 202.95. The box is then 168 x 169 at (47, 34).
  EyeCorners(x1, y1, x2, y2, dxf, dy, kAboveEyes, kBelowEyes, cx, cy);
  Box box;
  if (!BoundingBox(cx, cy, 4, &box)) return false;
  // The output side is d * 169 / 61, which is 169 for eyes 61 apart. A side whose rounding reaches
  // 4000, or a NaN side, fails.
  const float sideF = d * 169.0f / 61.0f;
  if (!(sideF + 0.5f < 4000.0f)) return false;
  const int side = Round(sideF);
  const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
  return CutRotateResize(dst, dstWidth, dstHeight, dstStride, src, srcWidth, srcHeight, srcStride, box, angle, side,
                         side, g_normalizeBuffer);
}

// The square's height is scaled by h, the mouth's distance from the eye line measured against r /
// 61 eye distances, while its width stays d * 169 / 61.
bool NormalizeFaceByEyesAndMouth(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src,
                                 int srcWidth, int srcHeight, int srcStride, float x1, float y1, float x2, float y2,
                                 float mx, float my, float r) {
  if (!ValidPicture(dst, dstWidth, dstHeight, dstStride) || !ValidPicture(src, srcWidth, srcHeight, srcStride))
    return false;
  if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2) || !Finite(mx) || !Finite(my) || !Finite(r) ||
      !(r > 0.0f))
    return false;
  const float dx = x2 - x1, dy = y2 - y1, dxf = ForcedDx(dx);
  const float d = std::sqrt(dxf * dxf + dy * dy);
  // The mouth's distance from the eye line, in canonical eye-to-mouth distances.
  const float distance = std::fabs((mx - x2) * dy - (my - y2) * dxf) / d;
  // With d = 61 and r = 40, a mouth 60 pixels off the line gives h = 60 / 40 = 1.5. An h below
  // 0.3, or a NaN h, is raised to 0.3.
  float h = distance / (d * r / 61.0f);
  if (!(h >= 0.3f)) h = 0.3f;
  // This check after the clamp rejects a huge h that comes from a tiny r.
  if (!Finite(h)) return false;
  float cx[4], cy[4];
  // The reach above and below the eye line both scale with h, so the box grows up and down
  // together.
  EyeCorners(x1, y1, x2, y2, dxf, dy, 66.05f * h / 61.0f, 102.95f * h / 61.0f, cx, cy);
  Box box;
  if (!BoundingBox(cx, cy, 4, &box)) return false;
  const float wF = d * 169.0f / 61.0f, hF = d * 169.0f / 61.0f * h;
  // Truncations here, where the eye routine rounds.
  if (!(wF < 16000000.0f) || !(hF < 16000000.0f)) return false;
  // The casts truncate, so a wF of 168.9 gives 168; a size below 1 fails in CutRotateResize.
  const int outW = static_cast<int>(wF), outH = static_cast<int>(hF);
  const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
  return CutRotateResize(dst, dstWidth, dstHeight, dstStride, src, srcWidth, srcHeight, srcStride, box, angle, outW,
                         outH, g_normalizeBuffer);
}

void FaceSquareFromEyes(const float* xs, const float* ys, float scale, float* x, float* y, float* w, float* h) {
  const float side = 169.0f * scale;
  *x = (xs[0] + xs[1]) / 2.0f - side / 2.0f;
  *y = (ys[0] + ys[1]) / 2.0f - kEyeLineDepth * side;
  *w = side;
  *h = side;
}

// Fits a least-squares scale. The four model points are turned by the given angles and only the
// first two rows are kept. These are compared with the points centred on the eye midpoint, and
// scale = sum(q . p) / sum(p . p) minimises the squared misfit.
void FitModelScale(const float* xs, const float* ys, float roll, float pitch, float yaw, float* scale) {
  const float cz = std::cos(roll), sz = std::sin(roll), cy = std::cos(yaw), sy = std::sin(yaw), cx = std::cos(pitch),
              sx = std::sin(pitch);
  // Rows 0 and 1 of Rz(roll) Ry(yaw) Rx(pitch).
  const float r00 = cz * cy, r01 = cz * sy * sx - sz * cx, r02 = cz * sy * cx + sz * sx;
  const float r10 = sz * cy, r11 = sz * sy * sx + cz * cx, r12 = sz * sy * cx - cz * sx;
  // Points are centred on the eye midpoint, not on their mean, to match the model, whose first two
  // points sit symmetrically about x = 0 at y = 0.
  const float mx = (xs[0] + xs[1]) / 2.0f, my = (ys[0] + ys[1]) / 2.0f;
  float num = 0.0f, den = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float p0 = r00 * kHeadX[i] + r01 * kHeadY[i] + r02 * kHeadZ[i];
    const float p1 = r10 * kHeadX[i] + r11 * kHeadY[i] + r12 * kHeadZ[i];
    num += (xs[i] - mx) * p0 + (ys[i] - my) * p1;
    den += p0 * p0 + p1 * p1;
  }
  *scale = num / den;
}

// Centres the first four points on the eye midpoint and applies the fixed 3 x 4 projection to the
// x and y coordinates separately. It then reads three angles and a scale from the two resulting
// 3-vectors; the scale is the square root of half their summed squares.
void EstimatePoseByProjection(const float* xs, const float* ys, float* a1, float* a2, float* a3, float* scale,
                              float centre[2]) {
  centre[0] = (xs[0] + xs[1]) / 2.0f;
  centre[1] = (ys[0] + ys[1]) / 2.0f;
  float mx[3] = {0, 0, 0}, my[3] = {0, 0, 0};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) {
      mx[r] += kProjection[r][i] * (xs[i] - centre[0]);
      my[r] += kProjection[r][i] * (ys[i] - centre[1]);
    }
  *a1 = std::atan2(my[0], mx[0]);
  // a2 depends on a1 and a3 depends on a2, so these steps must keep their order.
  const float c1 = std::cos(*a1), s1 = std::sin(*a1);
  *a2 = std::atan2(s1 * mx[2] - c1 * my[2], c1 * my[1] - s1 * mx[1]);
  *a3 = std::atan2((mx[2] + my[2]) * std::cos(*a2) + (mx[1] + my[1]) * std::sin(*a2), mx[0] + my[0]);
  *scale = std::sqrt((mx[0] * mx[0] + mx[1] * mx[1] + mx[2] * mx[2] + my[0] * my[0] + my[1] * my[1] + my[2] * my[2]) /
                     2.0f);
}

// Each point is turned about the transform's centre through RotatePoints with zero offsets, then
// scaled and moved to the window offset.
void MapPointsToWindow(const NormalizeTransform& t, const float* xs, const float* ys, int n, float* outX,
                       float* outY) {
  for (int i = 0; i < n; ++i) {
    float rx, ry;
    RotatePoints(xs + i, ys + i, 1, t.angle, t.centreX, t.centreY, 0.0f, 0.0f, &rx, &ry);
    outX[i] = t.offsetX + t.scale * rx;
    outY[i] = t.offsetY + t.scale * ry;
  }
}

bool NormalizeFaceByPoints(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, float pose[3], float ones[3],
                           float* outX, float* outY, const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                           int n, const float* xs, const float* ys, bool usePose, bool adjust) {
  if (!ValidPicture(dst, dstWidth, dstHeight, dstStride) || !ValidPicture(src, srcWidth, srcHeight, srcStride))
    return false;
  // Only the first four points feed the pose and the square; all n points are mapped at the end.
  if (n < 4 || pose == nullptr || ones == nullptr || outX == nullptr || outY == nullptr || xs == nullptr ||
      ys == nullptr)
    return false;
  for (int i = 0; i < n; ++i)
    if (!Finite(xs[i]) || !Finite(ys[i])) return false;
  // Roll is the angle of the line from point 0 to point 1, the eyes.
  const float roll = std::atan2(ys[1] - ys[0], xs[1] - xs[0]);
  // From here on outX and outY hold the derolled points as scratch, so they change even when the
  // call later fails.
  RotatePoints(xs, ys, n, -roll, 0.0f, 0.0f, 0.0f, 0.0f, outX, outY);
  float p1, p2, s;
  // Without usePose the pose is estimated from the derolled points. With it, pose[1] and pose[2]
  // are taken as given and only the scale is refitted, at zero roll because the points are already
  // derolled.
  if (!usePose) {
    EstimatePoseFromPoints(outX, outY, &p1, &p2, &s);
  } else {
    p1 = pose[1];
    p2 = pose[2];
    FitModelScale(outX, outY, 0.0f, p1, p2, &s);
  }
  // The adjust factors scale only the reported angles; the square below depends on s alone.
  if (adjust) {
    p2 *= 1.0643f;
    p1 *= 1.3324f;
  }
  float x, y, side, sideH;
  FaceSquareFromEyes(outX, outY, s, &x, &y, &side, &sideH);
  // ones is set before the size checks, so it holds 1, 1, 1 even when the call fails.
  ones[0] = ones[1] = ones[2] = 1.0f;
  const float sx[4] = {x, x + side, x, x + side}, sy[4] = {y, y, y + side, y + side};
  float cx[4], cy[4];
  // The square's corners are built in the derolled frame and turned back by roll into source
  // coordinates before the box is taken.
  RotatePoints(sx, sy, 4, roll, 0.0f, 0.0f, 0.0f, 0.0f, cx, cy);
  Box box;
  // side + 0.5 >= 1 makes Round(side) at least 1, and side < 4000 caps the output.
  if (!Finite(side) || !(side + 0.5f >= 1.0f) || !(side < 4000.0f) || !BoundingBox(cx, cy, 4, &box)) return false;
  const int sideW = Round(side);
  if (!CutRotateResize(dst, dstWidth, dstHeight, dstStride, src, srcWidth, srcHeight, srcStride, box, roll, sideW,
                       sideW, g_pointsBuffer))
    return false;
  // The transform lives in this call only, so that engine handles share nothing.
  const NormalizeTransform t{-roll, static_cast<float>(dstWidth) / static_cast<float>(sideW),
                             static_cast<float>(box.left + box.width / 2), static_cast<float>(box.top + box.height / 2),
                             static_cast<float>(dstWidth) / 2.0f, static_cast<float>(dstHeight) / 2.0f};
  // Mapping starts from the original xs and ys, not the scratch values, and the box centre uses
  // integer halving (a 21-wide box centres at left + 10). For roll 0, dstWidth 64 and sideW 128, a
  // point 10 pixels right of that centre lands 5 pixels right of the window centre.
  MapPointsToWindow(t, xs, ys, n, outX, outY);
  // pose is written only after the cut succeeds.
  pose[0] = roll;
  pose[1] = p1;
  pose[2] = p2;
  return true;
}

// Cuts the bounding box of the turned face square without turning the pixels, and resizes it with
// its aspect kept into the top-left area of dst. Pose, scale, centre and points are reported in
// that area's pixels.
bool NormalizeFaceByPointsUpright(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, float pose[3],
                                  float* scaleOut, float centreOut[2], float* outX, float* outY, const uint8_t* src,
                                  int srcWidth, int srcHeight, int srcStride, int n, const float* xs, const float* ys,
                                  bool usePose, bool adjust) {
  if (!ValidPicture(dst, dstWidth, dstHeight, dstStride) || !ValidPicture(src, srcWidth, srcHeight, srcStride))
    return false;
  if (n < 4 || pose == nullptr || scaleOut == nullptr || centreOut == nullptr || outX == nullptr || outY == nullptr ||
      xs == nullptr || ys == nullptr)
    return false;
  for (int i = 0; i < n; ++i)
    if (!Finite(xs[i]) || !Finite(ys[i])) return false;
  float a1, a2, a3, s, centre[2];
  // The estimate always runs, so the scale s and the centre come from the points even when usePose
  // replaces the angles.
  EstimatePoseByProjection(xs, ys, &a1, &a2, &a3, &s, centre);
  if (usePose) {
    a1 = pose[0];
    a2 = pose[1];
    a3 = pose[2];
  }
  if (adjust) {
    a3 *= 1.0617f;
    a2 *= 1.305f;
  }
  float x, y, side, sideH;
  FaceSquareFromEyes(xs, ys, s, &x, &y, &side, &sideH);
  const float sx[4] = {x, x + side, x, x + side}, sy[4] = {y, y, y + side, y + side};
  float cx[4], cy[4];
  // The square is turned by a1 about its own centre, so the box grows with the angle but stays
  // centred on the square.
  RotatePoints(sx, sy, 4, a1, x + side / 2.0f, y + side / 2.0f, x + side / 2.0f, y + side / 2.0f, cx, cy);
  Box box;
  if (!BoundingBox(cx, cy, 4, &box)) return false;
  // Uses the same strict bounds as InsideSource.
  const bool outside = box.left < 0 || static_cast<int64_t>(box.left) + box.width >= srcWidth || box.top < 0 ||
                       static_cast<int64_t>(box.top) + box.height >= srcHeight;
  // One factor for both axes keeps the aspect: a 200 x 150 box going into 100 x 100 gives f = 0.5
  // and a 100 x 75 area, and the rest of dst is not written.
  const float f = std::fmin(static_cast<float>(dstWidth) / static_cast<float>(box.width),
                            static_cast<float>(dstHeight) / static_cast<float>(box.height));
  int areaW = Round(f * static_cast<float>(box.width)), areaH = Round(f * static_cast<float>(box.height));
  // Rounding can overshoot by one, so the area is clipped to dst.
  if (areaW > dstWidth) areaW = dstWidth;
  if (areaH > dstHeight) areaH = dstHeight;
  if (areaW < 1 || areaH < 1) return false;
  GrayImageViewRW area(dst, static_cast<uint32_t>(areaW), static_cast<uint32_t>(areaH),
                       static_cast<uint32_t>(dstStride - areaW));
  if (outside) {
    // This is a per-call buffer, not the shared points buffer; BoundingBox keeps its size within
    // the pixel cap.
    GrayImageBuffer copy(box.width, box.height);
    if (!copy.Valid()) return false;
    const GrayImageView whole(src, static_cast<uint32_t>(srcWidth), static_cast<uint32_t>(srcHeight),
                              static_cast<uint32_t>(srcStride - srcWidth));
    CopyRegionView(copy, whole, box.left, box.top);
    ResizeView(area, copy);
  } else {
    const GrayImageView region(src + static_cast<int64_t>(box.top) * srcStride + box.left,
                               static_cast<uint32_t>(box.width), static_cast<uint32_t>(box.height),
                               static_cast<uint32_t>(srcStride - box.width));
    ResizeView(area, region);
  }
  // fx and fy are recomputed from the rounded area so that the reported points match the pixels
  // written.
  const float fx = static_cast<float>(areaW) / static_cast<float>(box.width);
  const float fy = static_cast<float>(areaH) / static_cast<float>(box.height);
  pose[0] = a1;
  pose[1] = a2;
  pose[2] = a3;
  *scaleOut = (fx + fy) / 2.0f * s * 169.0f / 64.0f;
  centreOut[0] = (centre[0] - static_cast<float>(box.left)) * fx;
  centreOut[1] = (centre[1] - static_cast<float>(box.top)) * fy;
  for (int i = 0; i < n; ++i) {
    outX[i] = (xs[i] - static_cast<float>(box.left)) * fx;
    outY[i] = (ys[i] - static_cast<float>(box.top)) * fy;
  }
  return true;
}
