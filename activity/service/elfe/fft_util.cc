/*
 * Computes power-of-two complex DFTs with an iterative radix-2 transform whose twiddles come from
 * one table of 3N quarter-step rotations built in the constructor. Inverse transforms reuse the
 * forward pass by conjugating before and after, without scaling. RealToPerm and PermToReal convert
 * between N real samples and a packed half spectrum scaled by 1/N, so the pair round-trips. The 2D
 * transforms run rows and then columns, and their real variants pack two real rows into one
 * complex transform and split the result by symmetry.
 */
#include "activity/service/elfe/fft_util.h"

#include <cmath>
#include <utility>

#include "platform/alloc.h"

namespace elfe {

FFTUtil::FFTUtil(unsigned n, int* err) {
  if (err != nullptr) *err = 0;
  bits_ = 0;
  while (n > 1 && (2u << bits_) <= n && bits_ < 31) ++bits_;
  n_ = 1u << bits_;
  table_ = static_cast<ComplexNumber*>(platform::Malloc(sizeof(ComplexNumber) * 3u * n_));
  // On allocation failure table_ stays null, so every transform method then returns without work
  // or with -1.
  if (table_ == nullptr) {
    if (err != nullptr) *err = -1;
    return;
  }
  // The angle step is narrowed to float and the angle formed in single precision;
  // this limits the transform to about 1e-7 relative, as the callers expect.
  const float delta = static_cast<float>(-(M_PI / 2.0) / n_);
  // Entry k is the rotation by -k pi / (2N); for N = 8, entry 4 is the rotation by -pi/4.
  for (unsigned k = 0; k < 3u * n_; ++k) {
    const float theta = static_cast<float>(k) * delta;
    table_[k].re = std::cos(static_cast<double>(theta));
    table_[k].im = std::sin(static_cast<double>(theta));
  }
}

FFTUtil::~FFTUtil() { platform::Free(table_); }

// Iterative radix-2: bit reversal, then butterflies of growing span. The twiddle
// e^(-2 pi i j / len) of a span len is table entry 4 j (n / len).
void FFTUtil::fft_(unsigned n, ComplexNumber* data, const ComplexNumber* table) {
  if (n < 2 || data == nullptr || table == nullptr) return;
  for (unsigned i = 1, j = 0; i < n; ++i) {
    // Advances j as a bit-reversed counter: it clears leading ones from the top, then sets the
    // first zero bit.
    unsigned bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    // The i < j test swaps each pair only once.
    if (i < j) std::swap(data[i], data[j]);
  }
  for (unsigned len = 2; len <= n; len <<= 1) {
    // For n = 8, len 2 gives step 16 and uses only entry 0, while len 8 gives step 4 and uses
    // entries 0, 4, 8 and 12.
    const unsigned half = len >> 1, step = 4u * (n / len);
    for (unsigned s = 0; s < n; s += len) {
      for (unsigned j = 0; j < half; ++j) {
        const ComplexNumber w = table[j * step];
        ComplexNumber& a = data[s + j];
        ComplexNumber& b = data[s + j + half];
        const double tr = b.re * w.re - b.im * w.im;
        const double ti = b.re * w.im + b.im * w.re;
        b.re = a.re - tr;
        b.im = a.im - ti;
        a.re += tr;
        a.im += ti;
      }
    }
  }
}

void FFTUtil::DoFFT(ComplexNumber* data) {
  if (table_ == nullptr || data == nullptr) return;
  fft_(n_, data, table_);
}

void FFTUtil::DoIFFT(ComplexNumber* data) {
  if (table_ == nullptr || data == nullptr) return;
  // Conjugate, forward, conjugate gives the inverse without the 1/N factor.
  for (unsigned i = 0; i < n_; ++i) data[i].im = -data[i].im;
  fft_(n_, data, table_);
  for (unsigned i = 0; i < n_; ++i) data[i].im = -data[i].im;
}

namespace {
// Caller scratch or an owned allocation of n + 1 elements.
struct Scratch {
  ComplexNumber* p;
  bool owned;
  // Owned storage is used only when the caller gives no work area; a failed allocation leaves p
  // null, which the callers check.
  Scratch(ComplexNumber* given, unsigned n) : p(given), owned(given == nullptr) {
    if (owned) p = static_cast<ComplexNumber*>(platform::Malloc(sizeof(ComplexNumber) * (n + 1u)));
  }
  ~Scratch() {
    if (owned) platform::Free(p);
  }
};
}  // namespace

int FFTUtil::RealToPerm(const float* in, float* out, ComplexNumber* work) {
  // One float per sample: N < 2 has no element 1 to hold X_{N/2}.
  if (table_ == nullptr || n_ < 2 || in == nullptr || out == nullptr) return -1;
  Scratch w(work, n_);
  if (w.p == nullptr) return -1;
  for (unsigned i = 0; i < n_; ++i) w.p[i] = ComplexNumber{in[i], 0.0};
  // The extra element is cleared and scaled but not transformed.
  w.p[n_] = ComplexNumber{0.0, 0.0};
  DoFFT(w.p);
  const double s = 1.0 / n_;
  for (unsigned i = 0; i <= n_; ++i) {
    w.p[i].re *= s;
    w.p[i].im *= s;
  }
  // The layout is out[0] = X_0, out[1] = X_{N/2}, then the real and imaginary parts of X_1 to
  // X_{N/2-1}. out[1] first receives X_0's imaginary part, which is overwritten below.
  for (unsigned k = 0; k < n_ / 2; ++k) {
    out[2 * k] = static_cast<float>(w.p[k].re);
    out[2 * k + 1] = static_cast<float>(w.p[k].im);
  }
  out[1] = static_cast<float>(w.p[n_ / 2].re);
  return 0;
}

int FFTUtil::PermToReal(const float* in, float* out, ComplexNumber* work) {
  if (table_ == nullptr || n_ < 2 || in == nullptr || out == nullptr) return -1;
  Scratch w(work, n_);
  if (w.p == nullptr) return -1;
  const unsigned h = n_ / 2;
  for (unsigned k = 0; k < h; ++k) w.p[k] = ComplexNumber{in[2 * k], in[2 * k + 1]};
  // The imaginary parts of X_0 and X_{N/2} are taken as zero.
  w.p[0].im = 0.0;
  w.p[h] = ComplexNumber{in[1], 0.0};
  // Mirrors X_{N-m} = conj X_m. k = h writes element N, which is why the scratch holds N + 1
  // elements.
  for (unsigned k = 1; k <= h; ++k) w.p[h + k] = ComplexNumber{w.p[h - k].re, -w.p[h - k].im};
  // The unscaled inverse pairs with the 1/N already applied by RealToPerm.
  DoIFFT(w.p);
  for (unsigned i = 0; i < n_; ++i) out[i] = static_cast<float>(w.p[i].re);
  return 0;
}

// Every column through one scratch row, each result scaled by 1/N.
int FFTUtil::columns(ComplexNumber* data, bool inverse) {
  // On allocation failure this returns -1; by then Do2DFFT has already transformed the rows.
  ComplexNumber* col = static_cast<ComplexNumber*>(platform::Malloc(sizeof(ComplexNumber) * n_));
  if (col == nullptr) return -1;
  const double s = 1.0 / n_;
  for (unsigned c = 0; c < n_; ++c) {
    for (unsigned r = 0; r < n_; ++r) col[r] = data[r * n_ + c];
    if (inverse) DoIFFT(col);
    else DoFFT(col);
    // The column pass is the only scaling, so a forward 2D pass followed by an inverse one returns
    // the input.
    for (unsigned r = 0; r < n_; ++r) data[r * n_ + c] = ComplexNumber{col[r].re * s, col[r].im * s};
  }
  platform::Free(col);
  return 0;
}

int FFTUtil::Do2DFFT(ComplexNumber* data) {
  if (table_ == nullptr || data == nullptr) return -1;
  for (unsigned r = 0; r < n_; ++r) DoFFT(data + r * n_);
  return columns(data, false);
}

int FFTUtil::Do2DIFFT(ComplexNumber* data) {
  if (table_ == nullptr || data == nullptr) return -1;
  if (columns(data, true) != 0) return -1;
  for (unsigned r = 0; r < n_; ++r) DoIFFT(data + r * n_);
  return 0;
}

int FFTUtil::Do2DFFT_R(ComplexNumber* data) {
  if (table_ == nullptr || data == nullptr) return -1;
  const unsigned n = n_;
  unsigned r = 0;
  for (; r + 1 < n; r += 2) {
    ComplexNumber* a = data + r * n;
    ComplexNumber* b = a + n;
    // Row r+1 rides in the imaginary part of row r; only the real parts of both rows are read.
    for (unsigned k = 0; k < n; ++k) a[k].im = b[k].re;
    DoFFT(a);
    // T = A + iB with A, B Hermitian: A_k = (T_k + conj T_{N-k}) / 2,
    // B_k = (T_k - conj T_{N-k}) / (2i).
    for (unsigned k = 0; k <= n / 2; ++k) {
      // (n - k) % n maps k = 0 to 0. For k = 0 and N/2 the mirror is the entry itself, and its
      // imaginary parts work out to zero.
      const ComplexNumber t = a[k], u = a[(n - k) % n];
      const ComplexNumber ak{(t.re + u.re) / 2, (t.im - u.im) / 2};
      const ComplexNumber bk{(t.im + u.im) / 2, -(t.re - u.re) / 2};
      a[k] = ak;
      b[k] = bk;
      a[(n - k) % n] = ComplexNumber{ak.re, -ak.im};
      b[(n - k) % n] = ComplexNumber{bk.re, -bk.im};
    }
  }
  // Reached only for N = 1, since N is a power of two and otherwise all rows pair up.
  if (r < n) {
    ComplexNumber* a = data + r * n;
    for (unsigned k = 0; k < n; ++k) a[k].im = 0.0;
    DoFFT(a);
  }
  return columns(data, false);
}

int FFTUtil::Do2DIFFT_R(ComplexNumber* data) {
  if (table_ == nullptr || data == nullptr) return -1;
  if (columns(data, true) != 0) return -1;
  const unsigned n = n_;
  unsigned r = 0;
  for (; r + 1 < n; r += 2) {
    ComplexNumber* a = data + r * n;
    ComplexNumber* b = a + n;
    for (unsigned k = 0; k < n; ++k) {  // Z = A + iB
      // With A and B the spectra of real rows, the inverse of Z carries row r in its real part and
      // row r+1 in its imaginary part.
      const ComplexNumber z{a[k].re - b[k].im, a[k].im + b[k].re};
      a[k] = z;
    }
    DoIFFT(a);
    for (unsigned k = 0; k < n; ++k) {
      b[k] = ComplexNumber{a[k].im, 0.0};
      a[k].im = 0.0;
    }
  }
  if (r < n) DoIFFT(data + r * n);
  return 0;
}

}  // namespace elfe
