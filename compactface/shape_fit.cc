/*
 * Checks a shape blob and fits its point-distribution model to a partly located set of all-parts
 * points. GetShapeDictionary validates the header and size and points a ShapeModelView at the
 * sub-model for the yaw. ShapeConstraint aligns the observed points and the model mean with two
 * similarity fits. It then solves least-squares mode coefficients through a Gauss-Jordan inverse
 * of their Gram matrix, clamps them to the limits and writes the whole rebuilt shape back in image
 * coordinates.
 */
#include "compactface/shape_fit.h"

#include <cmath>
#include <cstring>

#include "compactface/bytes.h"
#include "compactface/dictionary.h"
#include "compactface/parts_dictionary.h"

namespace compactface {
namespace {

constexpr uint32_t kFormatSHP1 = 0x31504853u;  // "SHP1"
constexpr uint32_t kFormatSHP2 = 0x32504853u;  // "SHP2"
constexpr int kCoords = 2 * kAllPartsPoints;
// Sub-model layout: the 3300-float mode area ends at 4 + 13200 = 13204, the 110-float mean ends at
// 13644, and the 30 limits end at 13764, which is one sub-model's size.
constexpr uint32_t kModesOffset = 4, kMeanOffset = 13204, kLimitsOffset = 13644;

}  // namespace

// Types 39, 40, 44 and 45 have no point; 41 maps to 38 and 46 maps to 41, which closes the gaps.
int AllPartsIndex(int32_t type) {
  if (type >= 1 && type <= 38) return type - 1;
  if (type >= 41 && type <= 43) return type - 3;
  if (type >= 46 && type <= 59) return type - 5;
  return -1;
}

// Inverts AllPartsIndex and adds 99: index 38 gives 140 (type 41) and index 41 gives 145 (type
// 46); the index is not range-checked.
int32_t AllPartsCode(int index) {
  if (index < 38) return index + 100;
  if (index < 41) return index + 102;
  return index + 104;
}

uint32_t GetShapeDictionary(kFaceDictionary* dictionary, float yaw, ShapeModelView* model) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(dictionary);
  if (!data) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + blob::kMagic) != kMagicAllp) return KFACE_ERR_DICTIONARY;
  const uint32_t format = LoadU32(data + blob::kFormat);
  if (format != kFormatSHP1 && format != kFormatSHP2) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + blob::kSize);
  // The last four bytes must repeat the size, so a blob cut short is refused.
  if (size < 24 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;
  const uint32_t body = format == kFormatSHP1 ? blob::kBodyPD31 : blob::kBodyPD32;
  if (uint64_t(body) + 4ull * kShapeModelBytes + 4 > size) return KFACE_ERR_DICTIONARY;
  // All four mode counts are checked, so whether a blob is accepted does not depend on the yaw
  // asked for.
  for (int k = 0; k < 4; ++k) {
    const int32_t K = LoadI32(data + body + uint32_t(kShapeModelBytes) * k);
    if (K < 0 || K > kShapeMaxModes) return KFACE_ERR_DICTIONARY;
  }
  // NaN fails every comparison and lands in sub-model 3.
  const int k = yaw < -22.5f ? 0 : yaw < 0 ? 1 : yaw <= 22.5f ? 2 : 3;
  const uint8_t* m = data + body + uint32_t(kShapeModelBytes) * k;
  model->modeCount = LoadI32(m);
  model->modes = m + kModesOffset;
  model->mean = m + kMeanOffset;
  model->limits = m + kLimitsOffset;
  return 0;
}

// Solves the normal equations of min sum |T(p) - q|^2 for T(x, y) = (a x - b y + tx, b x + a y +
// ty) from running sums of P, of Q, and of their dot and cross products.
bool fitSimilarity(const float* Q, const float* P, int n, float* Pmapped, float T[4]) {
  float N = 0, Sx = 0, Sy = 0, Px = 0, Py = 0, W = 0, C = 0, S = 0;
  for (int i = 0; i < n; ++i) {
    const float px = P[2 * i], py = P[2 * i + 1], qx = Q[2 * i], qy = Q[2 * i + 1];
    N += 1;
    Sx += qx;
    Sy += qy;
    Px += px;
    Py += py;
    W += px * px + py * py;
    C += qx * px + qy * py;
    S += qy * px - qx * py;
  }
  // D equals -N times the squared spread of P about its centroid, so it is zero when every point
  // coincides or when n is 0.
  const float D = Px * Px + Py * Py - N * W;
  // D squared in expanded form; k is 1 / D up to rounding.
  const float E = Px * Px * Px * Px + Py * Py * Py * Py + N * N * W * W + 2 * Px * Px * Py * Py -
                  2 * Px * Px * N * W - 2 * Py * Py * N * W;
  // Points that coincide (D = 0) have no similarity: no fit, rather than NaN.
  if (D == 0 || E == 0 || !std::isfinite(D) || !std::isfinite(E)) return false;
  const float k = D / E;
  float t[4];
  t[0] = (Px * Sx + Py * Sy - N * C) * k;
  t[1] = (Px * Sy - Py * Sx - N * S) * k;
  t[2] = (Px * C - Py * S - W * Sx) * k;
  t[3] = (Py * C + Px * S - W * Sy) * k;
  for (float v : t) {
    if (!std::isfinite(v)) return false;
  }
  // T is written only after all four terms are found finite, so a failed fit leaves it untouched.
  std::memcpy(T, t, sizeof t);
  applySimilarity(P, n, T, Pmapped);
  return true;
}

void applySimilarity(const float* P, int n, const float T[4], float* out) {
  for (int i = 0; i < n; ++i) {
    const float x = P[2 * i], y = P[2 * i + 1];
    out[2 * i] = T[0] * x - T[1] * y + T[2];
    out[2 * i + 1] = T[1] * x + T[0] * y + T[3];
  }
}

uint32_t ShapeConstraint(KFacePartPoint* records, const ShapeModelView& model) {
  const int K = model.modeCount;
  float o[kCoords], m[kCoords], y[kCoords];
  int present[kAllPartsPoints];
  int n = 0;
  // Absent points (type 0) are skipped, which packs the present ones into o with their mean points
  // in m; present[] keeps their original indices for the mode rows.
  for (int i = 0; i < kAllPartsPoints; ++i) {
    KFacePartPoint r;
    std::memcpy(&r, &records[i], sizeof r);
    if (r.type == 0) continue;
    present[n] = i;
    o[2 * n] = r.x;
    o[2 * n + 1] = r.y;
    m[2 * n] = LoadF32(model.mean + 8 * i);
    m[2 * n + 1] = LoadF32(model.mean + 8 * i + 4);
    ++n;
  }
  if (n < kShapeFitMinimumPoints) return KFACE_ERR_PARTS;
  float T1[4], T2[4], back[kCoords];
  // T1 takes the observed points into the model frame (y); T2 takes the model frame back onto the
  // image for the final shape.
  if (!fitSimilarity(m, o, n, y, T1) || !fitSimilarity(o, m, n, back, T2)) return KFACE_ERR_PARTS;

  auto mode = [&](int row, int k) { return LoadF32(model.modes + 4 * (uint32_t(row) * K + k)); };
  float b[kShapeMaxModes] = {};
  // With no modes, b stays zero and the result is the aligned mean shape.
  if (K > 0) {
    // Rows of P are the mode rows of the present points.
    static_assert(kShapeMaxModes * kShapeMaxModes <= 900, "Gram matrix on the stack");
    float G[kShapeMaxModes][kShapeMaxModes], Inv[kShapeMaxModes][kShapeMaxModes];
    for (int a = 0; a < K; ++a) {
      for (int c = 0; c < K; ++c) {
        float sum = 0;
        for (int j = 0; j < n; ++j) {
          for (int d = 0; d < 2; ++d) {
            const int row = 2 * present[j] + d;
            sum += mode(row, a) * mode(row, c);
          }
        }
        G[a][c] = sum;
        Inv[a][c] = a == c ? 1.0f : 0.0f;
      }
    }
    // Gauss-Jordan without pivoting; a zero or non-finite pivot ends the fit and leaves the
    // located records as they are, rather than NaN points reported as a fit.
    for (int p = 0; p < K; ++p) {
      const float pivot = G[p][p];
      if (pivot == 0 || !std::isfinite(pivot)) return KFACE_ERR_PARTS;
      for (int c = 0; c < K; ++c) {
        G[p][c] /= pivot;
        Inv[p][c] /= pivot;
      }
      for (int q = 0; q < K; ++q) {
        if (q == p) continue;
        const float f = G[q][p];
        for (int c = 0; c < K; ++c) {
          G[q][c] -= f * G[p][c];
          Inv[q][c] -= f * Inv[p][c];
        }
      }
    }
    // b = G^-1 P^T (y - m): H's rows are summed as they are formed.
    for (int k = 0; k < K; ++k) {
      float sum = 0;
      for (int j = 0; j < n; ++j) {
        for (int d = 0; d < 2; ++d) {
          const int r = 2 * j + d, row = 2 * present[j] + d;
          float h = 0;
          for (int c = 0; c < K; ++c) h += Inv[k][c] * mode(row, c);
          sum += h * (y[r] - m[r]);
        }
      }
      // Clamping leaves a NaN sum as it is, and the finite check below then rejects it.
      const float limit = LoadF32(model.limits + 4 * k);
      if (sum > limit) sum = limit;
      if (sum < -limit) sum = -limit;
      if (!std::isfinite(sum)) return KFACE_ERR_PARTS;
      b[k] = sum;
    }
  }
  float s[kCoords], mapped[kCoords];
  // All 110 coordinates are rebuilt, absent points included, so points missing from the input are
  // filled in from the model.
  for (int r = 0; r < kCoords; ++r) {
    float v = LoadF32(model.mean + 4 * r);
    for (int k = 0; k < K; ++k) v += mode(r, k) * b[k];
    s[r] = v;
  }
  applySimilarity(s, kAllPartsPoints, T2, mapped);
  for (int i = 0; i < kAllPartsPoints; ++i) {
    // Records are written only here, after every failure return, which is why a failed fit leaves
    // them as located.
    const KFacePartPoint r{AllPartsCode(i), mapped[2 * i], mapped[2 * i + 1], -1.0f};
    std::memcpy(&records[i], &r, sizeof r);
  }
  return 0;
}

}  // namespace compactface
