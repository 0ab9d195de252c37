/*
 * Integer matrix helpers with bounds-checked access, plus a mass-moving distance between two
 * one-row matrices, a 16-point fixed-point DFT magnitude, several integer square roots and a Haar
 * wavelet on doubles. matrix_init allocates a _matrix_s, matrix_create its cells, matrix_free
 * releases the cells and matrix_kill the struct, used in that order. Cells are stored row by row,
 * with cell (x, y) at x + width * y. Errors go through CBS_ERROR, and the matrix functions that
 * can fail return -1.
 */
#include "pmlib/cbs_numeric.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "pmlib/similarity_features.h"

// Ignores the file, line and message, so error reports produce no output.
void cbs_error(const char* file, int line, const char* format, ...) {
  (void)file;
  (void)line;
  (void)format;
}

// ---------------------------------------------------------------------------
// Integer matrix

namespace {

// A matrix with zero width or height, or without cells, counts as empty for the read and
// arithmetic functions.
bool HasCells(const _matrix_s* m) {
  return m != nullptr && m->cells != nullptr && m->width > 0 && m->height > 0;
}

// The 64-bit product keeps width * height from overflowing.
int64_t CellCount(const _matrix_s* m) {
  return static_cast<int64_t>(m->width) * m->height;
}

bool SameSize(const _matrix_s* a, const _matrix_s* b) {
  return a->width == b->width && a->height == b->height;
}

}  // namespace

_matrix_s* matrix_init() {
  // Returns an empty matrix; matrix_create must follow before any cell is accessed.
  _matrix_s* m = static_cast<_matrix_s*>(platform::Malloc(sizeof(_matrix_s)));
  if (m == nullptr) {
    CBS_ERROR("matrix_init: Out of memory");
    return nullptr;
  }
  m->width = 0;
  m->height = 0;
  m->cells = nullptr;
  return m;
}

int matrix_create(_matrix_s* m, int width, int height) {
  // Negative sizes fail, reported with the out-of-memory text; zero sizes succeed.
  if (m == nullptr || width < 0 || height < 0) {
    CBS_ERROR("matrix_create: Out of memory");
    return -1;
  }
  const int64_t count = static_cast<int64_t>(width) * height;
  // At least one cell is allocated, so a 0 by n matrix still gets a non-null block, though
  // HasCells treats it as empty.
  int32_t* cells = static_cast<int32_t*>(platform::Malloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(int32_t)));
  if (cells == nullptr) {
    CBS_ERROR("matrix_create: Out of memory");
    return -1;
  }
  m->width = width;
  m->height = height;
  m->cells = cells;
  return 0;
}

// Releases only the cells and leaves the struct reusable; matrix_kill releases the struct.
int matrix_free(_matrix_s* m) {
  if (m == nullptr) return -1;
  platform::Free(m->cells);
  m->cells = nullptr;
  m->width = 0;
  m->height = 0;
  return 0;
}

// Frees only the struct, so matrix_free must come first or the cells stay allocated.
int matrix_kill(_matrix_s* m) {
  platform::Free(m);
  return 0;
}

// Out-of-range coordinates or an empty matrix give -1 together with a report.
int matrix_get(const _matrix_s* m, int x, int y) {
  if (!HasCells(m) || x < 0 || y < 0 || x >= m->width || y >= m->height) {
    CBS_ERROR("matrix_get: invalid row / column");
    return -1;
  }
  return m->cells[x + static_cast<int64_t>(m->width) * y];
}

int matrix_set(_matrix_s* m, int x, int y, int value) {
  if (!HasCells(m) || x < 0 || y < 0 || x >= m->width || y >= m->height) {
    CBS_ERROR("matrix_set: invalid row / column");
    return -1;
  }
  m->cells[x + static_cast<int64_t>(m->width) * y] = value;
  return 0;
}

// A null matrix fails; an empty one succeeds untouched.
int matrix_make_0(_matrix_s* m) {
  if (m == nullptr) return -1;
  if (HasCells(m)) std::memset(m->cells, 0, static_cast<size_t>(CellCount(m)) * sizeof(int32_t));
  return 0;
}

int matrix_sum(const _matrix_s* m) {
  if (!HasCells(m)) return 0;
  // Summed as unsigned, so overflow wraps modulo 2^32 instead of being undefined; the total is
  // read back as int32.
  uint32_t sum = 0;
  for (int64_t i = 0; i < CellCount(m); ++i) sum += static_cast<uint32_t>(m->cells[i]);
  return static_cast<int32_t>(sum);
}

int matrix_max(const _matrix_s* m) {
  // An empty matrix gives INT32_MIN, and matrix_min gives INT32_MAX.
  int32_t best = INT32_MIN;
  if (!HasCells(m)) return best;
  for (int64_t i = 0; i < CellCount(m); ++i) best = m->cells[i] > best ? m->cells[i] : best;
  return best;
}

int matrix_min(const _matrix_s* m) {
  int32_t best = INT32_MAX;
  if (!HasCells(m)) return best;
  for (int64_t i = 0; i < CellCount(m); ++i) best = m->cells[i] < best ? m->cells[i] : best;
  return best;
}

int matrix_add_const(_matrix_s* m, int c) {
  if (m == nullptr) return -1;
  if (!HasCells(m)) return 0;
  for (int64_t i = 0; i < CellCount(m); ++i) {
    // Added as unsigned, so overflow wraps modulo 2^32.
    m->cells[i] = static_cast<int32_t>(static_cast<uint32_t>(m->cells[i]) + static_cast<uint32_t>(c));
  }
  return 0;
}

int matrix_scale(_matrix_s* m, int f) {
  if (m == nullptr) return -1;
  if (!HasCells(m)) return 0;
  for (int64_t i = 0; i < CellCount(m); ++i) {
    // f is a fixed-point factor in units of 1/256: 512 doubles and 128 halves. The 64-bit product
    // cannot overflow, and division truncates toward zero, so -3 with f = 128 gives -384 / 256 =
    // -1.
    m->cells[i] = static_cast<int32_t>(static_cast<int64_t>(m->cells[i]) * f / 256);
  }
  return 0;
}

// out must be a separate a->height by b->width matrix. It is written while a and b are still being
// read, so aliasing is refused.
int matrix_mul(_matrix_s* out, const _matrix_s* a, const _matrix_s* b) {
  if (!HasCells(out) || !HasCells(a) || !HasCells(b) || a->width != b->height ||
      out->height != a->height || out->width != b->width || out == a || out == b) {
    CBS_ERROR("matrix_mul: Matrix sizes do no not match");
    return -1;
  }
  for (int y = 0; y < a->height; ++y) {
    for (int x = 0; x < b->width; ++x) {
      // The dot product is accumulated unsigned and wraps modulo 2^32.
      uint32_t sum = 0;
      for (int k = 0; k < a->width; ++k) {
        sum += static_cast<uint32_t>(a->cells[k + static_cast<int64_t>(a->width) * y]) *
               static_cast<uint32_t>(b->cells[x + static_cast<int64_t>(b->width) * k]);
      }
      out->cells[x + static_cast<int64_t>(out->width) * y] = static_cast<int32_t>(sum);
    }
  }
  return 0;
}

int matrix_mul_el_by_el(_matrix_s* out, const _matrix_s* a, const _matrix_s* b) {
  if (!HasCells(out) || !HasCells(a) || !HasCells(b) || !SameSize(a, b) || !SameSize(out, a)) {
    CBS_ERROR("mul_el_by_el: Matrix sizes do no not match");
    return -1;
  }
  for (int64_t i = 0; i < CellCount(a); ++i) {
    // Products wrap modulo 2^32, as in matrix_mul.
    out->cells[i] = static_cast<int32_t>(static_cast<uint32_t>(a->cells[i]) * static_cast<uint32_t>(b->cells[i]));
  }
  return 0;
}

// Copies all of src into dst at (x, y). src must fit entirely, checked in 64 bits so that x +
// width cannot overflow.
int matrix_insert(_matrix_s* dst, const _matrix_s* src, int x, int y) {
  if (!HasCells(dst) || !HasCells(src) || x < 0 || y < 0 ||
      static_cast<int64_t>(x) + src->width > dst->width ||
      static_cast<int64_t>(y) + src->height > dst->height) {
    CBS_ERROR("Insert");
    return -1;
  }
  for (int j = 0; j < src->height; ++j) {
    for (int i = 0; i < src->width; ++i) {
      dst->cells[(x + i) + static_cast<int64_t>(dst->width) * (y + j)] =
          src->cells[i + static_cast<int64_t>(src->width) * j];
    }
  }
  return 0;
}

// Fills all of dst from the dst-sized window of src at (x, y).
int matrix_extract(_matrix_s* dst, const _matrix_s* src, int x, int y) {
  if (!HasCells(dst) || !HasCells(src) || x < 0 || y < 0 ||
      static_cast<int64_t>(x) + dst->width > src->width ||
      static_cast<int64_t>(y) + dst->height > src->height) {
    CBS_ERROR("matrix_extract: Invalid row / column");
    return -1;
  }
  for (int j = 0; j < dst->height; ++j) {
    for (int i = 0; i < dst->width; ++i) {
      dst->cells[i + static_cast<int64_t>(dst->width) * j] =
          src->cells[(x + i) + static_cast<int64_t>(src->width) * (y + j)];
    }
  }
  return 0;
}

// Sizes must match; an empty src copies nothing and succeeds.
int matrix_copy(_matrix_s* dst, const _matrix_s* src) {
  if (dst == nullptr || src == nullptr || !SameSize(dst, src)) {
    CBS_ERROR("matrix_copy: Invalid row / column");
    return -1;
  }
  if (HasCells(src)) {
    if (dst->cells == nullptr) return -1;
    std::memcpy(dst->cells, src->cells, static_cast<size_t>(CellCount(src)) * sizeof(int32_t));
  }
  return 0;
}

int matrix_transpose(_matrix_s* m) {
  // Only square matrices are accepted. Each pair above the diagonal is swapped once with its
  // mirror.
  if (m == nullptr || m->width != m->height) {
    CBS_ERROR("matrix_transpose: Not finished yet");
    return -1;
  }
  if (!HasCells(m)) return 0;
  const int n = m->width;
  for (int y = 0; y < n; ++y) {
    for (int x = y + 1; x < n; ++x) {
      int32_t& p = m->cells[x + static_cast<int64_t>(n) * y];
      int32_t& q = m->cells[y + static_cast<int64_t>(n) * x];
      const int32_t t = p;
      p = q;
      q = t;
    }
  }
  return 0;
}

// Prints each row on its own line after a leading blank line; a matrix without cells prints only
// the blank line.
int matrix_print(FILE* file, const _matrix_s* m) {
  if (file == nullptr || m == nullptr) return -1;
  std::fprintf(file, "\n");
  for (int y = 0; y < m->height && m->cells != nullptr; ++y) {
    for (int x = 0; x < m->width; ++x) std::fprintf(file, "  %d", m->cells[x + static_cast<int64_t>(m->width) * y]);
    std::fprintf(file, "\n");
  }
  return 0;
}

// Fills m with grey values from the image window at (x, y). Each cell is (306 r + 601 g + 117 b +
// 512) >> 10, whose weights sum to 1024, so the +512 rounds to nearest; 255, 255, 255 gives 255.
int matrix_crop_image_y(_matrix_s* m, const _image_s* image, int x, int y) {
  if (!HasCells(m) || image == nullptr) {
    CBS_ERROR("matrix_crop_image_y: invalid argument");
    return -1;
  }
  // When the window lies wholly inside the image, pixels are read directly as four bytes each,
  // with the first three weighted as r, g and b.
  if (image->data != nullptr && x >= 0 && y >= 0 && static_cast<int64_t>(x) + m->width <= image->width &&
      static_cast<int64_t>(y) + m->height <= image->height) {
    for (int j = 0; j < m->height; ++j) {
      const uint8_t* p = image->data + ((static_cast<size_t>(y) + j) * image->width + static_cast<size_t>(x)) * 4;
      int32_t* row = m->cells + static_cast<int64_t>(m->width) * j;
      for (int i = 0; i < m->width; ++i, p += 4) row[i] = (306 * p[0] + 601 * p[1] + 117 * p[2] + 512) >> 10;
    }
    return 0;
  }
  // Otherwise each cell goes through image_pget, and a cell whose call returns nonzero becomes 0.
  for (int j = 0; j < m->height; ++j) {
    for (int i = 0; i < m->width; ++i) {
      int r, g, b;
      int value = 0;
      if (image_pget(image, x + i, y + j, &r, &g, &b) == 0) value = (306 * r + 601 * g + 117 * b + 512) >> 10;
      m->cells[i + static_cast<int64_t>(m->width) * j] = value;
    }
  }
  return 0;
}

// Replaces each 16-cell row in place with fft16's output.
int matrix_dft_hor(_matrix_s* m) {
  if (!HasCells(m) || m->width != 16) {
    CBS_ERROR("matrix_dft_hor: rows must have 16 cells");
    return -1;
  }
  for (int y = 0; y < m->height; ++y) fft16(m->cells + static_cast<int64_t>(16) * y);
  return 0;
}

// Greedy distance between two one-row matrices of mass. The lighter side is scaled up to the
// heavier side's total, then mass is matched at growing distance r, each unit moved k cells
// costing k. Both all-zero gives 0, only one all-zero gives -1, and the cost is limited to
// INT32_MAX.
int matrix_emd(const _matrix_s* a, const _matrix_s* b) {
  if (a == nullptr || b == nullptr || a->height != 1 || b->height != 1) {
    CBS_ERROR("matrix_emd: Matrices must be column vectors");
    return -1;
  }
  if (a->width != b->width || a->width <= 0 || a->cells == nullptr || b->cells == nullptr) {
    CBS_ERROR("matrix_emd: Matrices must have same dimension");
    return -1;
  }
  const int n = a->width;
  // Copies in 64 bits: the scale factor and the moved mass can exceed 32 bits.
  int64_t* first = static_cast<int64_t*>(platform::Malloc(sizeof(int64_t) * 2 * static_cast<size_t>(n)));
  if (first == nullptr) {
    CBS_ERROR("matrix_emd: Out of memory");
    return -1;
  }
  int64_t* second = first + n;
  int64_t sa = 0, sb = 0;
  for (int i = 0; i < n; ++i) {
    first[i] = a->cells[i];
    second[i] = b->cells[i];
    sa += first[i];
    sb += second[i];
  }
  if (sa == 0 || sb == 0) {
    platform::Free(first);
    return (sa == 0 && sb == 0) ? 0 : -1;
  }
  // The scaling follows matrix_scale: cell * f / 256 with f = (S_heavy << 8) / S_light.
  if (sa < sb) {
    // Example: sa = 3 and sb = 6 give f = 512, so each first[i] doubles and the totals match.
    // Truncation can leave the totals unequal, which d records.
    const int64_t f = (sb * 256) / sa;
    for (int i = 0; i < n; ++i) first[i] = first[i] * f / 256;
  } else {
    const int64_t f = (sa * 256) / sb;
    for (int i = 0; i < n; ++i) second[i] = second[i] * f / 256;
  }
  int64_t suma = 0, sumb = 0;
  for (int i = 0; i < n; ++i) {
    suma += first[i];
    sumb += second[i];
  }
  // d is mass that can never be matched after scaling.
  const int64_t d = suma > sumb ? suma - sumb : sumb - suma;
  int64_t cost = 0;
  for (int r = 0;; ++r) {
    for (int i = 0; i < n; ++i) {
      // For each i, radius r revisits every distance up to r. At k = 0 both branches touch
      // second[i], and the second finds nothing left to take.
      for (int k = 0; k <= r; ++k) {
        if (i - k >= 0) {
          const int64_t q = first[i] < second[i - k] ? first[i] : second[i - k];
          first[i] -= q;
          second[i - k] -= q;
          cost += q * k;
        }
        if (i + k < n) {
          const int64_t q = first[i] < second[i + k] ? first[i] : second[i + k];
          first[i] -= q;
          second[i + k] -= q;
          cost += q * k;
        }
      }
    }
    int64_t mass = 0;
    for (int i = 0; i < n; ++i) mass += first[i];
    // Stops after radius n - 1, or once the unmatched mass on the first side falls below d.
    if (!(d <= mass && r + 1 < n)) break;
  }
  platform::Free(first);
  if (cost > INT32_MAX) return INT32_MAX;
  return static_cast<int>(cost);
}

// ---------------------------------------------------------------------------
// 16-point DFT

namespace {

// The twiddles round(256 cos(2 pi j / 16)) and round(256 sin(2 pi j / 16)) take
// the magnitudes round(256 cos(m pi / 8)) for m = 0..4 (256, 237, 181, 98, 0). Each
// twiddle is kept as the index m of its magnitude and a sign, so that a transform
// needs 3 x 16 products instead of 288.
constexpr int CosineIndex(int j) {
  // Example: j = 6 gives m = 6, folded to 8 - 6 = 2, the magnitude 181 of cos(pi / 4); j = 10 also
  // gives index 2.
  const int m = j & 7;
  return m <= 4 ? m : 8 - m;
}
constexpr int CosineSign(int j) {
  j &= 15;
  // The cosine's sign is +1 for j in 0..3 and 13..15, -1 for 5..11, and 0 at 4 and 12, where the
  // cosine vanishes.
  return (j == 4 || j == 12) ? 0 : ((j < 4 || j > 12) ? 1 : -1);
}
// sin(2 pi j / 16) = cos(2 pi (j - 4) / 16).
constexpr int SineIndex(int j) { return CosineIndex((j - 4) & 15); }
constexpr int SineSign(int j) { return CosineSign((j - 4) & 15); }

struct Fft16Magnitudes {
  int value[5];
  Fft16Magnitudes() {
    // A function-local static, built on the first call from cos(m pi / 8) rounded to the nearest
    // integer.
    const double pi = std::acos(-1.0);
    for (int m = 0; m < 5; ++m) value[m] = static_cast<int>(std::lround(256.0 * std::cos(m * pi / 8.0)));
  }
};

const Fft16Magnitudes& Magnitudes() {
  static const Fft16Magnitudes table;
  return table;
}

// floor(sqrt(n)) for a 32-bit n: the double square root is correctly rounded and
// sqrt(k * k - 1) stays more than 2^-17 below k, so truncation is exact.
inline uint32_t FloorSqrt(uint32_t n) { return static_cast<uint32_t>(std::sqrt(static_cast<double>(n))); }

// T is wide enough for 256 * x and the sum of 16 such quotients.
template <typename T>
void Fft16Magnitude(int x[16], const int* magnitude) {
  // products[n][m] = magnitude[m] * x[n] / 256, truncated toward zero; a negative
  // twiddle gives the negated product, as truncation is symmetric. Samples n and
  // 16 - n meet the same cosine and opposite sines, so they are paired first.
  T products[16][5];
  for (int n = 0; n < 16; ++n) {
    // Only four magnitudes need products: index 4 is cos(pi / 2), whose magnitude rounds to 0.
    for (int m = 0; m < 4; ++m) products[n][m] = static_cast<T>(magnitude[m]) * x[n] / 256;
    products[n][4] = 0;
  }
  T sums[8][5], differences[8][5];
  // Samples 0 and 8 have no partner and are handled directly in the output loop.
  for (int n = 1; n < 8; ++n) {
    for (int m = 0; m < 5; ++m) {
      sums[n][m] = products[n][m] + products[16 - n][m];
      differences[n][m] = products[n][m] - products[16 - n][m];
    }
  }
#pragma GCC unroll 9
  // Only bins 0 through 8 are computed, written into x[0..8]; for real input, bins 9..15 have the
  // same magnitudes as 7..1. Every product is taken before this loop, so writing into x does not
  // disturb later bins.
  for (int k = 0; k <= 8; ++k) {
    // Sample 8's angle is k * pi, so its sine is 0 and it adds only to re, with sign +1 for even k
    // and -1 for odd k.
    const int j8 = (k * 8) & 15;
    T re = products[0][0] + CosineSign(j8) * products[8][CosineIndex(j8)];
    T im = 0;
#pragma GCC unroll 7
    for (int n = 1; n < 8; ++n) {
      const int j = (k * n) & 15;
      re += CosineSign(j) * sums[n][CosineIndex(j)];
      // im uses the sine's sign as it stands, and the magnitude does not depend on that
      // convention.
      im += SineSign(j) * differences[n][SineIndex(j)];
    }
    // The magnitude's square is taken in 32 bits, as the fixed-point original does.
    const uint32_t re32 = static_cast<uint32_t>(re);
    const uint32_t im32 = static_cast<uint32_t>(im);
    x[k] = static_cast<int>(FloorSqrt(re32 * re32 + im32 * im32));
  }
}

}  // namespace

int fft16(int x[16]) {
  const int* magnitude = Magnitudes().value;
  bool small = true;
  // With every |x| below 2^22, 256 * x stays below 2^30 and the sum of 16 quotients below 2^26, so
  // 32-bit arithmetic is exact; larger inputs use 64 bits.
  for (int n = 0; n < 16; ++n) small &= (x[n] < (1 << 22)) & (x[n] > -(1 << 22));
  if (small) {
    Fft16Magnitude<int32_t>(x, magnitude);
  } else {
    Fft16Magnitude<int64_t>(x, magnitude);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Integer square roots

// One result bit: subtract the trial value when it fits (branch-free).
#define ISQRT_BIT_STEP(s)                                   \
  do {                                                      \
    const uint32_t trial = root + (1u << (s));              \
    const uint32_t take = 0u - static_cast<uint32_t>(n >= trial); \
    n -= trial & take;                                      \
    root = (root >> 1) + ((1u << (s)) & take);              \
  } while (0)

// floor(sqrt(n)) by the bit-pair method, trying bit values from 2^30 down to 1 in steps of four,
// with root shifted so that it ends as the root. Example n = 10: steps 30 to 4 take nothing. Step
// 2 takes 4, leaving n = 6 and root 4, and step 0 takes 5, leaving root 2 + 1 = 3.
uint32_t isqrt(uint32_t n) {
  uint32_t root = 0;
  ISQRT_BIT_STEP(30); ISQRT_BIT_STEP(28); ISQRT_BIT_STEP(26); ISQRT_BIT_STEP(24);
  ISQRT_BIT_STEP(22); ISQRT_BIT_STEP(20); ISQRT_BIT_STEP(18); ISQRT_BIT_STEP(16);
  ISQRT_BIT_STEP(14); ISQRT_BIT_STEP(12); ISQRT_BIT_STEP(10); ISQRT_BIT_STEP(8);
  ISQRT_BIT_STEP(6); ISQRT_BIT_STEP(4); ISQRT_BIT_STEP(2); ISQRT_BIT_STEP(0);
  return root;
}

// Newton's iteration from 1000 with the quotient rounded up, stopping at a fixed point, a two-step
// cycle or after 100 rounds. The result is then moved to the integer nearest sqrt(n), not the
// floor: n = 12 gives 3 and n = 13 gives 4.
uint32_t isqrt1(uint32_t n) {
  uint32_t x = 1000;
  uint32_t previous = 0;
  uint32_t before = 0;
  for (int i = 0; i < 100; ++i) {
    const uint32_t next = (x + 1 + n / x) / 2;
    if (next == x || next == before) break;  // fixed point or a two-cycle
    before = previous = x;
    // A zero guess would divide by zero on the next round, so it is raised to 1.
    x = next == 0 ? 1 : next;
  }
  (void)previous;
  // Settle on the nearest root: k*k - k < n <= k*k + k.
  uint64_t k = x;
  while (k > 0 && k * k - k >= n) --k;
  while (k * k + k < n) ++k;
  return static_cast<uint32_t>(k);
}

namespace {

// value[i] = floor(16 sqrt(i)), at most 255 so it fits a byte; the table is built once on first
// use.
struct SqrtSeedTable {
  uint8_t value[256];
  SqrtSeedTable() {
    // floor(16 * sqrt(i)) = floor(sqrt(256 * i)).
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = 0;
      while ((r + 1) * (r + 1) <= 256 * i) ++r;
      value[i] = static_cast<uint8_t>(r);
    }
  }
};

const SqrtSeedTable& SqrtSeeds() {
  static const SqrtSeedTable table;
  return table;
}

}  // namespace

// floor(sqrt(n)) from a table seed and two Newton steps, then corrected to be exact. Any n at or
// above 65535^2 gives 65535, the floor for every such 32-bit value.
uint32_t isqrt2(uint32_t n) {
  if (n >= 65535u * 65535u) return 65535;
  const SqrtSeedTable& t = SqrtSeeds();
  // Below 256, value[n] >> 4 is floor(sqrt(n)): n = 200 gives value 226 and root 14.
  if (n < 256) return t.value[n] >> 4;
  // shift grows in steps of two, so n >> shift lands in 64..255 and shift / 2 is whole.
  int shift = 0;
  while ((n >> shift) >= 256) shift += 2;
  // sqrt(n) ~ 16 sqrt(n >> shift) * 2^(shift / 2) / 16; one above to start from above.
  uint64_t x = ((static_cast<uint64_t>(t.value[n >> shift]) + 1) << (shift / 2)) >> 4;
  if (x == 0) x = 1;
  // Example n = 1000: shift 2 gives seed value[250] = 252, and x = (253 << 1) >> 4 = 31. Newton
  // keeps x at 31 because 1000 / 31 = 32, and 31 stands since 961 <= 1000 < 1024. The loops below
  // fix any remaining error in either direction.
  x = (x + n / x) / 2;
  x = (x + n / x) / 2;
  while (x * x > n) --x;
  while ((x + 1) * (x + 1) <= n) ++x;
  return static_cast<uint32_t>(x);
}

uint32_t isqrt3(uint32_t n) {
  // Sets result bits from the top, keeping the square of the partial root.
  uint32_t root = 0;
  uint64_t square = 0;
  // Setting bit b adds root * 2^(b+1) + 4^b to the square, since (root + 2^b)^2 = root^2 + 2 root
  // 2^b + 4^b. The candidate is held in 64 bits because it can pass 2^32.
  for (int b = 15; b >= 0; --b) {
    const uint64_t candidate = square + (static_cast<uint64_t>(root) << (b + 1)) + (1ull << (2 * b));
    if (candidate <= n) {
      square = candidate;
      root |= 1u << b;
    }
  }
  return root;
}

// The same bit-pair method as isqrt, written as a loop with an explicit branch.
uint32_t isqrt4(uint32_t n) {
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  for (int i = 0; i < 16; ++i) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// One step of isqrt3's loop for a fixed bit b.
#define ISQRT_SQUARE_STEP(b)                                            \
  do {                                                                  \
    const uint64_t c = square + (static_cast<uint64_t>(root) << ((b) + 1)) + (1ull << (2 * (b))); \
    if (c <= n) {                                                       \
      square = c;                                                       \
      root |= 1u << (b);                                                \
    }                                                                   \
  } while (0)

// isqrt3 unrolled through ISQRT_SQUARE_STEP, from bit 15 down to bit 0.
uint32_t isqrt5(uint32_t n) {
  uint32_t root = 0;
  uint64_t square = 0;
  ISQRT_SQUARE_STEP(15); ISQRT_SQUARE_STEP(14); ISQRT_SQUARE_STEP(13); ISQRT_SQUARE_STEP(12);
  ISQRT_SQUARE_STEP(11); ISQRT_SQUARE_STEP(10); ISQRT_SQUARE_STEP(9); ISQRT_SQUARE_STEP(8);
  ISQRT_SQUARE_STEP(7); ISQRT_SQUARE_STEP(6); ISQRT_SQUARE_STEP(5); ISQRT_SQUARE_STEP(4);
  ISQRT_SQUARE_STEP(3); ISQRT_SQUARE_STEP(2); ISQRT_SQUARE_STEP(1); ISQRT_SQUARE_STEP(0);
  return root;
}

uint32_t isqrt7(uint32_t n) {
  // Digit-by-digit on the 2-bit groups of n, from the top.
  uint32_t remainder = 0;
  uint32_t root = 0;
  for (int i = 0; i < 16; ++i) {
    remainder = (remainder << 2) | (n >> 30);
    n <<= 2;
    // trial is 4 root + 1, the amount the square grows by if the next root bit is 1; it is
    // compared before root takes its new bit.
    const uint32_t trial = (root << 2) | 1u;
    root <<= 1;
    if (remainder >= trial) {
      remainder -= trial;
      root |= 1u;
    }
  }
  return root;
}

// ---------------------------------------------------------------------------
// Haar wavelet

namespace {
// Roughly 1 / sqrt(2), so that a step keeps each pair's energy: ((a + b)^2 + (a - b)^2) / 2 = a^2
// + b^2.
constexpr double kHaarScale = 0.707106781;
}

// Records the size for transformOnly and reconstructOnly, which must come after it. levels_ is
// floor(log2(width)), which is 0 for widths below 2.
void Haar::setSize(int width, int height) {
  width_ = width;
  size_ = width * height;
  levels_ = log_2(width);
  columns_ = width;
  rows_ = height;
}

// Example: 20 halves to 10, 5, 2 and 1, giving 4 = floor(log2 20).
int Haar::log_2(int n) {
  int count = 0;
  while (n > 1) {
    n /= 2;
    ++count;
  }
  return count;
}

// One level on n samples spaced by stride. Pair i gives the low value (a + b) * scale at i and the
// high value (a - b) * scale at lows + i. With odd n the lone last sample is scaled by 2 * scale
// into the middle slot. So n = 5 puts lows at 0 and 1, the lone sample at 2, and highs at 3 and 4.
void Haar::decompositionStep(double* v, int n, int stride) {
  if (n < 2) return;
  double local[512];
  // Up to 512 samples use the stack buffer, and a failed allocation leaves v unchanged.
  double* tmp = n <= 512 ? local : static_cast<double*>(platform::Malloc(sizeof(double) * static_cast<size_t>(n)));
  if (tmp == nullptr) return;
  const int half = n / 2;
  const int lows = (n + 1) / 2;
  for (int i = 0; i < half; ++i) {
    const double a = v[static_cast<int64_t>(2 * i) * stride];
    const double b = v[static_cast<int64_t>(2 * i + 1) * stride];
    tmp[i] = (a + b) * kHaarScale;
    tmp[lows + i] = (a - b) * kHaarScale;
  }
  if (n & 1) tmp[half] = 2.0 * v[static_cast<int64_t>(n - 1) * stride] * kHaarScale;
  for (int i = 0; i < n; ++i) v[static_cast<int64_t>(i) * stride] = tmp[i];
  if (tmp != local) platform::Free(tmp);
}

// Undoes decompositionStep: (low + high) / (2 * scale) recovers a, (low - high) / (2 * scale)
// recovers b, and the odd sample is recovered the same way. The buffer is always allocated, and a
// failed allocation leaves v unchanged.
void Haar::reconstructionStep(double* v, int n, int stride) {
  if (n < 2) return;
  double* tmp = static_cast<double*>(platform::Malloc(sizeof(double) * static_cast<size_t>(n)));
  if (tmp == nullptr) return;
  const int half = n / 2;
  const int lows = (n + 1) / 2;
  for (int i = 0; i < half; ++i) {
    const double low = v[static_cast<int64_t>(i) * stride];
    const double high = v[static_cast<int64_t>(lows + i) * stride];
    tmp[2 * i] = (low + high) / (2.0 * kHaarScale);
    tmp[2 * i + 1] = (low - high) / (2.0 * kHaarScale);
  }
  if (n & 1) tmp[n - 1] = v[static_cast<int64_t>(half) * stride] / (2.0 * kHaarScale);
  for (int i = 0; i < n; ++i) v[static_cast<int64_t>(i) * stride] = tmp[i];
  platform::Free(tmp);
}

void Haar::decompositionStepRow(double* data, int row, int n, int width) {
  decompositionStep(data + static_cast<int64_t>(row) * width, n, 1);
}

void Haar::decompositionStepColumn(double* data, int column, int n, int width) {
  decompositionStep(data + column, n, width);
}

void Haar::reconstructionStepRow(double* data, int row, int n, int width) {
  reconstructionStep(data + static_cast<int64_t>(row) * width, n, 1);
}

void Haar::reconstructionStepColumn(double* data, int column, int n, int width) {
  reconstructionStep(data + column, n, width);
}

// Replaces sample 0 with the mean of all samples before transforming, which reconstruction2DNS
// relies on to recover it. Each level transforms the rows, then the columns, of a top-left block
// whose sides halve rounding up, while both sides are at least 2. Width 5 by height 8 gives blocks
// 5x8, 3x4 and 2x2.
void Haar::decomposition2DNS(double* data, int w, int h) {
  if (data == nullptr || w < 1 || h < 1) return;
  const int64_t count = static_cast<int64_t>(w) * h;
  double sum = 0.0;
  for (int64_t i = 0; i < count; ++i) sum += data[i];
  data[0] = sum / static_cast<double>(count);
  // Inputs thinner than 2 on either side get only the mean substitution.
  if (w < 2 || h < 2) return;
  int rows = h;
  int cols = w;
  do {
    for (int y = 0; y < rows; ++y) decompositionStepRow(data, y, cols, w);
    for (int x = 0; x < cols; ++x) decompositionStepColumn(data, x, rows, w);
    rows = (rows + 1) / 2;
    cols = (cols + 1) / 2;
  } while (cols >= 2 && rows >= 2);
}

void Haar::reconstruction2DNS(double* data, int w, int h) {
  if (data == nullptr || w < 1 || h < 1) return;
  const int64_t count = static_cast<int64_t>(w) * h;
  if (w >= 2 && h >= 2) {
    // The block sizes of the forward levels, undone from the smallest.
    int sizes[2][64];
    // Halving with rounding up needs at most 31 levels for any int size, so 64 entries are enough.
    int levels = 0;
    int rows = h;
    int cols = w;
    do {
      sizes[0][levels] = rows;
      sizes[1][levels] = cols;
      ++levels;
      rows = (rows + 1) / 2;
      cols = (cols + 1) / 2;
    } while (cols >= 2 && rows >= 2 && levels < 64);
    // Undoes the levels from the smallest block, columns before rows, the reverse of
    // decomposition2DNS.
    for (int l = levels - 1; l >= 0; --l) {
      for (int x = 0; x < sizes[1][l]; ++x) reconstructionStepColumn(data, x, sizes[0][l], w);
      for (int y = 0; y < sizes[0][l]; ++y) reconstructionStepRow(data, y, sizes[1][l], w);
    }
  }
  // Sample 0 held the mean of the original samples: recover the original value.
  double others = 0.0;
  for (int64_t i = 1; i < count; ++i) others += data[i];
  // Example: for samples 2, 4, 6 the mean is 4, and 4 * 3 - (4 + 6) = 2 gives sample 0 back.
  data[0] = data[0] * static_cast<double>(count) - others;
}

// One-dimensional levels on lengths halved rounding up: n = 5 runs steps on 5, 3 and 2 samples.
// There is no mean substitution here.
void Haar::decomposition(double* v, int n) {
  if (v == nullptr) return;
  for (int len = n; len >= 2; len = (len + 1) / 2) decompositionStep(v, len, 1);
}

// Records the same lengths as decomposition and replays reconstructionStep from the shortest.
void Haar::reconstruction(double* v, int n) {
  if (v == nullptr || n < 2) return;
  int lengths[64];
  int levels = 0;
  for (int len = n; len >= 2 && levels < 64; len = (len + 1) / 2) lengths[levels++] = len;
  for (int l = levels - 1; l >= 0; --l) reconstructionStep(v, lengths[l], 1);
}

// Uses the size from setSize, so data must hold columns_ * rows_ values.
void Haar::transformOnly(double* data) const { decomposition2DNS(data, columns_, rows_); }

void Haar::reconstructOnly(double* data) const { reconstruction2DNS(data, columns_, rows_); }
