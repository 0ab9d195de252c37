// Small dense matrices of double for the all-parts shape fit: row-major storage from
// the non-throwing allocator, products, transposes, an LU factorisation with partial
// pivoting, and the inverse and pseudo-inverse built on it.
//
// Nothing here throws. A matrix whose storage could not be had is empty (0 x 0) and
// every operation that meets one reports kNoMemory. Sizes stay small (at most 110
// rows and 30 columns in the fit), so the plain triple loops are fast enough.
#pragma once

#include <cstdint>

class DenseMatrix {
 public:
  DenseMatrix() = default;
  ~DenseMatrix();
  DenseMatrix(const DenseMatrix&) = delete;
  DenseMatrix& operator=(const DenseMatrix&) = delete;
  DenseMatrix(DenseMatrix&& other) noexcept;
  DenseMatrix& operator=(DenseMatrix&& other) noexcept;

  // Zero-filled rows x cols; a size that does not change keeps the storage (and
  // zeroes it). False, and an empty matrix, when the storage cannot be had.
  bool Resize(int rows, int cols);
  bool CopyFrom(const DenseMatrix& other);
  void Release();

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  bool Empty() const { return data_ == nullptr; }
  double& operator()(int r, int c) { return data_[static_cast<int64_t>(r) * cols_ + c]; }
  double operator()(int r, int c) const { return data_[static_cast<int64_t>(r) * cols_ + c]; }
  double* Row(int r) { return data_ + static_cast<int64_t>(r) * cols_; }
  const double* Row(int r) const { return data_ + static_cast<int64_t>(r) * cols_; }

 private:
  double* data_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
};

enum class MatrixStatus { kOk, kSingular, kNoMemory, kBadShape };

// out = a * b.
MatrixStatus Multiply(const DenseMatrix& a, const DenseMatrix& b, DenseMatrix* out);
// out = a^T.
MatrixStatus Transpose(const DenseMatrix& a, DenseMatrix* out);
// Factorises the square matrix a in place (L below the diagonal with unit diagonal,
// U on and above it); pivots[i] is the row swapped into row i. kSingular when a
// pivot is exactly zero.
MatrixStatus LUFactor(DenseMatrix& a, int* pivots);
// Solves (LU) x = b in place of b with the factors and pivots of LUFactor.
MatrixStatus LUSolve(const DenseMatrix& lu, const int* pivots, double* b);
// The inverse of a square matrix, one LU solve per unit vector. A zero pivot prints
// "Matrix::Inverse: LU_factor() failed." on standard output and leaves out the zero
// matrix with kSingular.
MatrixStatus Inverse(const DenseMatrix& a, DenseMatrix* out);
// a^T (a a^T)^-1 for wide a, a^-1 for square a, (a^T a)^-1 a^T for tall a.
MatrixStatus PseudoInverse(const DenseMatrix& a, DenseMatrix* out);
