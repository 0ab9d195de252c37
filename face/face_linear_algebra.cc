/*
 * Keeps small dense double matrices in one row-major array and builds products, transposes, an LU
 * factorisation with partial pivoting, and inverses on it. Each operation checks shapes and
 * aliasing first, sizes its output through Resize, which hands back zeroed storage, and reports
 * failure through MatrixStatus instead of throwing. Inverse factors a copy of its input with
 * LUFactor and runs LUSolve once per unit vector. PseudoInverse composes Transpose, Multiply and
 * Inverse.
 */
#include "face/face_linear_algebra.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/alloc.h"

DenseMatrix::~DenseMatrix() { Release(); }

// Takes the storage and leaves other empty, so other's destructor deletes nothing.
DenseMatrix::DenseMatrix(DenseMatrix&& other) noexcept : data_(other.data_), rows_(other.rows_), cols_(other.cols_) {
  other.data_ = nullptr;
  other.rows_ = other.cols_ = 0;
}

DenseMatrix& DenseMatrix::operator=(DenseMatrix&& other) noexcept {
  if (this != &other) {
    // The old storage is freed before the swap, so other ends empty rather than holding it.
    Release();
    std::swap(data_, other.data_);
    std::swap(rows_, other.rows_);
    std::swap(cols_, other.cols_);
  }
  return *this;
}

void DenseMatrix::Release() {
  delete[] data_;
  data_ = nullptr;
  rows_ = cols_ = 0;
}

bool DenseMatrix::Resize(int rows, int cols) {
  // Caps a matrix at 2^24 elements; the product is formed in 64 bits so large dimensions cannot
  // wrap before the check.
  if (rows < 1 || cols < 1 || static_cast<int64_t>(rows) * cols > (1 << 24)) {
    Release();
    return false;
  }
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // The same element count reuses the array under the new shape, so going from 2 x 6 to 3 x 4
  // keeps the 12 doubles and only zeroes them.
  if (data_ != nullptr && static_cast<int64_t>(rows_) * cols_ == static_cast<int64_t>(n)) {
    rows_ = rows;
    cols_ = cols;
    std::memset(data_, 0, n * sizeof(double));
    return true;
  }
  Release();
  data_ = platform::NewArray<double>(n);
  if (data_ == nullptr) return false;
  rows_ = rows;
  cols_ = cols;
  return true;
}

bool DenseMatrix::CopyFrom(const DenseMatrix& other) {
  if (other.Empty()) {
    Release();
    return true;
  }
  // After Resize the sizes equal other's, so the copy fills the whole array.
  if (!Resize(other.rows_, other.cols_)) return false;
  std::memcpy(data_, other.data_, sizeof(double) * static_cast<size_t>(rows_) * static_cast<size_t>(cols_));
  return true;
}

MatrixStatus Multiply(const DenseMatrix& a, const DenseMatrix& b, DenseMatrix* out) {
  // out may not be an input, since Resize would zero it before it is read.
  if (a.Empty() || b.Empty() || a.Cols() != b.Rows() || out == &a || out == &b) return MatrixStatus::kBadShape;
  if (!out->Resize(a.Rows(), b.Cols())) return MatrixStatus::kNoMemory;
  for (int i = 0; i < a.Rows(); ++i) {
    double* o = out->Row(i);
    const double* ar = a.Row(i);
    for (int k = 0; k < a.Cols(); ++k) {
      const double v = ar[k];
      const double* br = b.Row(k);
      // Adds row k of b scaled by a(i,k); the sums rely on Resize having zeroed out.
      for (int j = 0; j < b.Cols(); ++j) o[j] += v * br[j];
    }
  }
  return MatrixStatus::kOk;
}

MatrixStatus Transpose(const DenseMatrix& a, DenseMatrix* out) {
  if (a.Empty() || out == &a) return MatrixStatus::kBadShape;
  if (!out->Resize(a.Cols(), a.Rows())) return MatrixStatus::kNoMemory;
  for (int i = 0; i < a.Rows(); ++i)
    for (int j = 0; j < a.Cols(); ++j) (*out)(j, i) = a(i, j);
  return MatrixStatus::kOk;
}

MatrixStatus LUFactor(DenseMatrix& a, int* pivots) {
  const int n = a.Rows();
  if (a.Empty() || a.Cols() != n) return MatrixStatus::kBadShape;
  for (int j = 0; j < n; ++j) {
    int p = j;
    // Partial pivoting: for the values [1, -3, 2] on and below the diagonal, row j+1 with |-3|
    // becomes the pivot.
    double best = std::fabs(a(j, j));
    for (int i = j + 1; i < n; ++i)
      if (std::fabs(a(i, j)) > best) {
        best = std::fabs(a(i, j));
        p = i;
      }
    // The pivot is recorded before the singular check, so on failure pivots holds the rows chosen
    // up to column j.
    pivots[j] = p;
    // A NaN column is as unusable as a zero one.
    if (!(best > 0.0) || !std::isfinite(best)) return MatrixStatus::kSingular;
    if (p != j)
      for (int k = 0; k < n; ++k) std::swap(a(p, k), a(j, k));
    const double d = a(j, j);
    for (int i = j + 1; i < n; ++i) {
      // Multipliers are stored below the diagonal in place of the entries they eliminate, forming
      // L with an implied unit diagonal.
      const double f = a(i, j) / d;
      a(i, j) = f;
      if (f != 0.0)
        for (int k = j + 1; k < n; ++k) a(i, k) -= f * a(j, k);
    }
  }
  return MatrixStatus::kOk;
}

MatrixStatus LUSolve(const DenseMatrix& lu, const int* pivots, double* b) {
  const int n = lu.Rows();
  if (lu.Empty() || lu.Cols() != n) return MatrixStatus::kBadShape;
  // Replays the swaps in the order LUFactor made them.
  for (int i = 0; i < n; ++i)
    if (pivots[i] != i) std::swap(b[i], b[pivots[i]]);
  // Forward substitution with L; its unit diagonal means no division.
  for (int i = 1; i < n; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= lu(i, k) * b[k];
    b[i] = s;
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int k = i + 1; k < n; ++k) s -= lu(i, k) * b[k];
    if (lu(i, i) == 0.0) return MatrixStatus::kSingular;
    b[i] = s / lu(i, i);
  }
  return MatrixStatus::kOk;
}

MatrixStatus Inverse(const DenseMatrix& a, DenseMatrix* out) {
  const int n = a.Rows();
  if (a.Empty() || a.Cols() != n || out == &a) return MatrixStatus::kBadShape;
  if (!out->Resize(n, n)) return MatrixStatus::kNoMemory;
  DenseMatrix lu;
  int* pivots = platform::NewArray<int>(static_cast<size_t>(n));
  double* column = platform::NewArray<double>(static_cast<size_t>(n));
  MatrixStatus status = MatrixStatus::kOk;
  // All three are checked together so the deletes below run on every path.
  if (pivots == nullptr || column == nullptr || !lu.CopyFrom(a)) status = MatrixStatus::kNoMemory;
  if (status == MatrixStatus::kOk) {
    status = LUFactor(lu, pivots);
    if (status == MatrixStatus::kSingular) std::printf("Matrix::Inverse: LU_factor() failed.\n");
  }
  for (int j = 0; status == MatrixStatus::kOk && j < n; ++j) {
    for (int i = 0; i < n; ++i) column[i] = i == j ? 1.0 : 0.0;
    status = LUSolve(lu, pivots, column);
    if (status != MatrixStatus::kOk) {
      std::printf("Matrix::Inverse: LU_solve() failed.\n");
      break;
    }
    for (int i = 0; i < n; ++i) (*out)(i, j) = column[i];
  }
  delete[] pivots;
  delete[] column;
  // Resize at the same size keeps the storage and zeroes it, discarding any columns already
  // written.
  if (status == MatrixStatus::kSingular) out->Resize(n, n);  // the zero matrix
  return status;
}

MatrixStatus PseudoInverse(const DenseMatrix& a, DenseMatrix* out) {
  if (a.Empty() || out == &a) return MatrixStatus::kBadShape;
  const int r = a.Rows(), c = a.Cols();
  if (r == c) return Inverse(a, out);
  DenseMatrix t, product, inverse;
  MatrixStatus s = Transpose(a, &t);
  if (s != MatrixStatus::kOk) return s;
  // Wide: a a^T is r x r, so a 2 x 3 input inverts a 2 x 2 product and returns a 3 x 2 result.
  if (r < c) {
    if ((s = Multiply(a, t, &product)) != MatrixStatus::kOk) return s;
    if ((s = Inverse(product, &inverse)) != MatrixStatus::kOk) return s;
    return Multiply(t, inverse, out);
  }
  // Tall: a^T a is c x c, the smaller square.
  if ((s = Multiply(t, a, &product)) != MatrixStatus::kOk) return s;
  if ((s = Inverse(product, &inverse)) != MatrixStatus::kOk) return s;
  return Multiply(inverse, t, out);
}
