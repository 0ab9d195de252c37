// Numeric helpers of the similarity features: the error hook, an integer matrix with
// a one-dimensional earth mover's distance, a 16-point DFT magnitude routine, integer
// square roots and a Haar wavelet.
//
// The matrix functions return 0 on success and -1 on failure (after reporting the
// failure through cbs_error), unless stated otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

// Error hook of the similarity code: receives the source file, line and a message
// and does nothing. The callers see only their return values.
void cbs_error(const char* file, int line, const char* format, ...);

#define CBS_ERROR(...) cbs_error(__FILE__, __LINE__, __VA_ARGS__)

struct _image_s;

// Integer matrix; cell (x, y) is cells[x + width * y].
struct _matrix_s {
  int32_t height;
  int32_t width;
  int32_t* cells;
};

_matrix_s* matrix_init();  // header with no cells; null when memory runs out
int matrix_create(_matrix_s* m, int width, int height);
int matrix_free(_matrix_s* m);  // frees the cells, sets the size to 0
int matrix_kill(_matrix_s* m);  // frees the header; 0
int matrix_get(const _matrix_s* m, int x, int y);  // the cell, or -1 out of range
int matrix_set(_matrix_s* m, int x, int y, int value);
int matrix_make_0(_matrix_s* m);
int matrix_sum(const _matrix_s* m);  // 32-bit sum (wraps like the cells' type)
int matrix_max(const _matrix_s* m);  // INT32_MIN for a matrix without cells
int matrix_min(const _matrix_s* m);  // INT32_MAX for a matrix without cells
int matrix_add_const(_matrix_s* m, int c);
int matrix_scale(_matrix_s* m, int f);  // cell = cell * f / 256, truncated
int matrix_mul(_matrix_s* out, const _matrix_s* a, const _matrix_s* b);
int matrix_mul_el_by_el(_matrix_s* out, const _matrix_s* a, const _matrix_s* b);
int matrix_insert(_matrix_s* dst, const _matrix_s* src, int x, int y);
int matrix_extract(_matrix_s* dst, const _matrix_s* src, int x, int y);
int matrix_copy(_matrix_s* dst, const _matrix_s* src);
int matrix_transpose(_matrix_s* m);  // square matrices only
int matrix_print(FILE* file, const _matrix_s* m);
// Cell (i, j) = luminance (306R + 601G + 117B + 512) >> 10 of image pixel
// (x + i, y + j), 0 outside the image.
int matrix_crop_image_y(_matrix_s* m, const _image_s* image, int x, int y);
int matrix_dft_hor(_matrix_s* m);  // fft16 on every row of 16 cells
// Earth mover's distance between two one-row histograms of equal width, after
// scaling the lighter one to the heavier one's mass. -1 for other shapes; 0 when
// both sums are 0 and -1 when only one is. The cost is limited to INT32_MAX.
int matrix_emd(const _matrix_s* a, const _matrix_s* b);

// Magnitudes of the 16-point DFT bins 0..8 into x[0..8] (x[9..15] unchanged).
// Each product with the 8-bit twiddle table is divided by 256 (toward zero) before
// summing. Returns 0.
int fft16(int x[16]);

// Integer square roots: all give floor(sqrt(n)) except isqrt1, which gives the
// nearest integer (n = k * (k - 1) rounds down).
uint32_t isqrt(uint32_t n);
uint32_t isqrt1(uint32_t n);
uint32_t isqrt2(uint32_t n);
uint32_t isqrt3(uint32_t n);
uint32_t isqrt4(uint32_t n);
uint32_t isqrt5(uint32_t n);
uint32_t isqrt7(uint32_t n);

// Haar wavelet over row-major doubles. The two-dimensional non-standard
// decomposition first replaces sample 0 by the mean of all samples, then halves the
// low-pass block (rows, then columns) while both sides are at least 2.
class Haar {
 public:
  void setSize(int width, int height);
  void transformOnly(double* data) const;
  // Inverse of transformOnly over the same size.
  void reconstructOnly(double* data) const;
  static int log_2(int n);

  // One step over n samples spaced stride apart: the ceil(n / 2) low values, then
  // the floor(n / 2) high values. An odd last sample becomes low value 2v / sqrt(2).
  static void decompositionStep(double* v, int n, int stride);
  static void reconstructionStep(double* v, int n, int stride);
  static void decompositionStepRow(double* data, int row, int n, int width);
  static void decompositionStepColumn(double* data, int column, int n, int width);
  static void reconstructionStepRow(double* data, int row, int n, int width);
  static void reconstructionStepColumn(double* data, int column, int n, int width);
  static void decomposition2DNS(double* data, int w, int h);
  static void reconstruction2DNS(double* data, int w, int h);
  // One-dimensional multi-level decomposition of n samples (low part halved per
  // level while at least 2 long) and its inverse.
  static void decomposition(double* v, int n);
  static void reconstruction(double* v, int n);

  int width() const { return width_; }
  int height() const { return rows_; }
  int levels() const { return levels_; }

 private:
  int width_ = 0;
  int size_ = 0;
  int levels_ = 0;
  int columns_ = 0;
  int rows_ = 0;
};
