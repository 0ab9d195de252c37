#include "face/face_shape_fit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/alloc.h"

const int32_t AllPartsProcess::PointIds[kPointCount] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                                        15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                                        29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 41, 42, 43, 46,
                                                        47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59};

namespace {

constexpr int kN = AllPartsProcess::kPointCount;

// 0-based ids in position order, and for each position the 0-based id of the part
// that mirrors onto it (left-right pairs of the face; 37, 38, 42, 48, 52, 55 and 58
// lie on the middle line and are their own mirror).
const int8_t kZeroBasedIds[kN] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                  19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                                  40, 41, 42, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58};
const int8_t kMirrorSourceIds[kN] = {1,  0,  11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  26, 25, 24, 31, 30, 29, 28,
                                     27, 34, 33, 32, 35, 14, 13, 12, 19, 18, 17, 16, 15, 22, 21, 20, 23, 36, 37,
                                     42, 41, 40, 49, 48, 47, 46, 45, 52, 51, 50, 55, 54, 53, 58, 57, 56};

int PositionOfId(int32_t id) {
  for (int i = 0; i < kN; ++i)
    if (AllPartsProcess::PointIds[i] == id) return i;
  return -1;
}

// Temporary double arrays of one fit, freed together.
struct FitScratch {
  double* x = nullptr;
  double* ms = nullptr;
  double* x1 = nullptr;
  double* shape = nullptr;
  double* mapped = nullptr;
  ~FitScratch() {
    delete[] x;
    delete[] ms;
    delete[] x1;
    delete[] shape;
    delete[] mapped;
  }
  bool Allocate(int m) {
    x = platform::NewArray<double>(2 * static_cast<size_t>(m));
    ms = platform::NewArray<double>(2 * static_cast<size_t>(m));
    x1 = platform::NewArray<double>(2 * static_cast<size_t>(m));
    shape = platform::NewArray<double>(2 * kN);
    mapped = platform::NewArray<double>(2 * kN);
    return x != nullptr && ms != nullptr && x1 != nullptr && shape != nullptr && mapped != nullptr;
  }
};

}  // namespace

AllPartsProcess::AllPartsProcess() : descriptor_{0, 0, nullptr, nullptr, nullptr, 0} {}

AllPartsProcess::~AllPartsProcess() {
  if (descriptor_.reserved != 0) {  // a run-time descriptor that owns its tables
    delete[] descriptor_.basis;
    delete[] descriptor_.meanShape;
    delete[] descriptor_.eigenvalues;
  }
}

int AllPartsProcess::getMirroredId(int index) {
  if (index > 111 || index < 0) {
    // Prints and answers "not found" but never ends the process: the fit runs inside
    // the caller's photo analysis, and its callers pass only indices below 110.
    std::printf("ERROR ! AllPartsProcess::getMirroredId()\n");
    return -1;
  }
  if (index >= 2 * kN) return 2 * kN + (index & 1);  // no position 55: "not found"
  const int id = kZeroBasedIds[index / 2];
  for (int p = 0; p < kN; ++p)
    if (kMirrorSourceIds[p] == id) return 2 * p + (index & 1);
  return 2 * kN + (index & 1);
}

bool AllPartsProcess::Init(const ShapeModelDescriptor& model) {
  const int k = model.modeCount;
  if (model.pointCount != kN || k < 1 || k > 2 * kN || model.basis == nullptr || model.meanShape == nullptr ||
      model.eigenvalues == nullptr)
    return false;
  if (!basis_.Resize(2 * kN, k) || !mirroredBasis_.Resize(2 * kN, k)) return false;
  for (int i = 0; i < 2 * kN; ++i) {
    for (int j = 0; j < k; ++j) basis_(i, j) = model.basis[i * k + j];
    mean_[i] = model.meanShape[i];
  }
  for (int i = 0; i < 2 * kN; ++i) {
    const int j = getMirroredId(i);
    const double sign = (i & 1) == 0 ? -1.0 : 1.0;
    for (int c = 0; c < k; ++c) mirroredBasis_(j, c) = sign * basis_(i, c);
    mirroredMean_[j] = sign * mean_[i];
  }
  for (int j = 0; j < k; ++j) eigenvalues_[j] = model.eigenvalues[j];
  descriptor_ = model;
  descriptor_.reserved = 0;  // the caller keeps its tables
  modeCount_ = k;
  pointCount_ = kN;
  return true;
}

int AllPartsProcess::CountModelPoints(const FacePartPointList& points) const {
  int m = 0;
  for (int32_t n = points.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n))
    if (PositionOfId(FacePartPointList::At(n).id) >= 0) ++m;
  return m;
}

void AllPartsProcess::RemoveModelPoints(FacePartPointList& points) {
  for (int32_t n = points.Begin(); n != FacePartPointList::kEnd;)
    n = PositionOfId(FacePartPointList::At(n).id) >= 0 ? points.Erase(n) : FacePartPointList::Next(n);
}

MatrixStatus AllPartsProcess::AlignSimilarity(const double* target, const double* source, int n, const double* weights,
                                              double params[4], double* mapped) {
  double sw = 0, syx = 0, syy = 0, sxx = 0, sxy = 0, syy2 = 0, sdot = 0, scross = 0;
  for (int i = 0; i < n; ++i) {
    const double w = weights != nullptr ? weights[i] : 1.0;
    const double xx = target[2 * i], xy = target[2 * i + 1], yx = source[2 * i], yy = source[2 * i + 1];
    sw += w;
    syx += w * yx;
    syy += w * yy;
    sxx += w * xx;
    sxy += w * xy;
    syy2 += w * (yx * yx + yy * yy);
    sdot += w * (xx * yx + xy * yy);
    scross += w * (xy * yx - xx * yy);
  }
  DenseMatrix system, inverse;
  if (!system.Resize(4, 4)) return MatrixStatus::kNoMemory;
  const double rows[4][4] = {{syx, -syy, sw, 0}, {syy, syx, 0, sw}, {syy2, 0, syx, syy}, {0, syy2, -syy, syx}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) system(i, j) = rows[i][j];
  const double rhs[4] = {sxx, sxy, sdot, scross};
  const MatrixStatus status = Inverse(system, &inverse);
  if (status != MatrixStatus::kOk) {
    for (int i = 0; i < 4; ++i) params[i] = 0.0;
    return status;
  }
  for (int i = 0; i < 4; ++i) {
    params[i] = 0.0;
    for (int j = 0; j < 4; ++j) params[i] += inverse(i, j) * rhs[j];
  }
  if (mapped != nullptr) ApplySimilarity(source, n, params, mapped);
  return MatrixStatus::kOk;
}

void AllPartsProcess::ApplySimilarity(const double* s, int n, const double p[4], double* out) {
  for (int i = 0; i < n; ++i) {
    const double x = s[2 * i], y = s[2 * i + 1];
    out[2 * i] = p[0] * x - p[1] * y + p[2];
    out[2 * i + 1] = p[0] * y + p[1] * x + p[3];
  }
}

void AllPartsProcess::Fit(FacePartPointList& points, bool mirrored) const {
  if (modeCount_ < 1) return;
  const int counted = CountModelPoints(points);
  if (static_cast<double>(counted) < 0.8 * kN) return;
  const DenseMatrix& basis = mirrored ? mirroredBasis_ : basis_;
  const double* mean = mirrored ? mirroredMean_ : mean_;
  const int k = modeCount_;

  // Observations: the first point of every model id, in model order.
  int position[kN];
  float px[kN], py[kN];
  int m = 0;
  for (int i = 0; i < kN; ++i) {
    for (int32_t n = points.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n)) {
      const FacePartPoint& p = FacePartPointList::At(n);
      if (p.id != PointIds[i]) continue;
      position[m] = i;
      px[m] = p.x;
      py[m] = p.y;
      ++m;
      break;
    }
  }
  FitScratch t;
  DenseMatrix phi, pinv;
  if (m < 1 || !t.Allocate(m) || !phi.Resize(2 * m, k)) return;
  for (int n = 0; n < m; ++n) {
    t.x[2 * n] = px[n];
    t.x[2 * n + 1] = py[n];
    for (int axis = 0; axis < 2; ++axis) {
      const int row = 2 * position[n] + axis;
      for (int c = 0; c < k; ++c) phi(2 * n + axis, c) = basis(row, c);
      t.ms[2 * n + axis] = mean[row];
    }
  }
  double toModel[4], toFace[4];
  // A singular system ends the fit with the point list unchanged, as too few points do:
  // a shape built from zero similarity parameters would put every point at the origin
  // and report it as located.
  if (AlignSimilarity(t.ms, t.x, m, nullptr, toModel, t.x1) != MatrixStatus::kOk) return;
  if (AlignSimilarity(t.x, t.ms, m, nullptr, toFace, nullptr) != MatrixStatus::kOk) return;
  if (PseudoInverse(phi, &pinv) != MatrixStatus::kOk) return;

  double b[2 * kN];
  for (int c = 0; c < k; ++c) {
    double v = 0.0;
    for (int j = 0; j < 2 * m; ++j) v += pinv(c, j) * (t.x1[j] - t.ms[j]);
    // Only the upper limit: a strongly negative mode weight is kept as found.
    const double limit = 3.0 * std::sqrt(eigenvalues_[c]);
    b[c] = v > limit ? limit : v;
  }
  for (int i = 0; i < 2 * kN; ++i) {
    double v = mean[i];
    for (int c = 0; c < k; ++c) v += basis(i, c) * b[c];
    t.shape[i] = v;
  }
  ApplySimilarity(t.shape, kN, toFace, t.mapped);
  // Append first into a side list, so that running out of nodes leaves the input.
  FacePartPointList fitted;
  for (int i = 0; i < kN; ++i) {
    if (fitted.PushBack(FacePartPoint{PointIds[i], static_cast<float>(t.mapped[2 * i]),
                                      static_cast<float>(t.mapped[2 * i + 1]), -1.0}) == FacePartPointList::kEnd) {
      fitted.Clear();
      return;
    }
  }
  RemoveModelPoints(points);
  // Each node is freed before its value is appended, so the move never needs a node
  // the store has not got.
  while (!fitted.Empty()) {
    const FacePartPoint p = FacePartPointList::At(fitted.Begin());
    fitted.Erase(fitted.Begin());
    points.PushBack(p);
  }
}
