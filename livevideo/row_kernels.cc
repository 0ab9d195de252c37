// Portable row kernels: the reference that documents the arithmetic. Each output is
// computed on its own from the columns its weights name, so any count works and only
// the samples that the outputs need are read.
#include <cstddef>

#include "livevideo/row_kernels.h"

namespace livevideo {
namespace {

// Sample of column `c`, channel `ch` of a planar (C = 1) or semi-planar (C = 2) row.
template <int C>
inline int at(const uint8_t* row, int c, int ch) {
  // Semi-planar samples of column c sit at bytes 2c (channel 0) and 2c + 1 (channel 1); for C = 1,
  // column and byte coincide.
  return row[C * c + ch];
}

template <int C, bool Swap>
inline void put(uint8_t* dst, int k, int ch, int value) {
  // With Swap, channel 0 lands in the second byte of the output pair and channel 1 in the first.
  dst[C * k + (Swap ? 1 - ch : ch)] = static_cast<uint8_t>(value);
}

// Each output is the truncated mean of a 2x2 box: columns 2k and 2k + 1 of both rows. For example,
// 10, 11, 12 and 13 sum to 46, and 46 >> 2 gives 11. Input columns 0..2n-1 are read.
template <int C, bool Swap>
void box2(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n) {
  for (int k = 0; k < n; ++k) {
    for (int ch = 0; ch < C; ++ch) {
      int s = at<C>(r0, 2 * k, ch) + at<C>(r0, 2 * k + 1, ch) + at<C>(r1, 2 * k, ch) +
              at<C>(r1, 2 * k + 1, ch);
      put<C, Swap>(dst, k, ch, s >> 2);
    }
  }
}

template <int C, bool Swap>
void box4(const uint8_t* src, int stride, uint8_t* dst, int n) {
  // Sixteen samples (four rows of four columns) total weight 16, hence the shift by 4.
  for (int k = 0; k < n; ++k) {
    for (int ch = 0; ch < C; ++ch) {
      int s = 0;
      for (int r = 0; r < 4; ++r) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(r) * stride;
        for (int c = 0; c < 4; ++c) s += at<C>(row, 4 * k + c, ch);
      }
      put<C, Swap>(dst, k, ch, s >> 4);
    }
  }
}

// 3/8: output 3g + j takes columns 8g + first[j] with weights taps[j] (total 8).
const int k38First[3] = {0, 2, 5};
// Output phase 0 takes columns 0..2 with weights 3, 3, 2; phase 1 takes columns 2..5 with 1, 3, 3,
// 1; phase 2 takes columns 5..7 with 2, 3, 3. Columns 2 and 5 feed two outputs.
const int k38Count[3] = {3, 4, 3};
const int k38Taps[3][4] = {{3, 3, 2, 0}, {1, 3, 3, 1}, {2, 3, 3, 0}};

template <int C, bool Swap>
void scale38(const uint8_t* src, int stride, uint8_t* dst, int n, const int* rowWeights, int rows) {
  // Horizontal weights total 8, and both row sets (332, 1331) total 8, so the shift by 6 divides
  // by 64. A flat row of 100 gives h = 800 and s = 6400, and 6400 >> 6 = 100.
  for (int k = 0; k < n; ++k) {
    int g = k / 3, j = k % 3;
    for (int ch = 0; ch < C; ++ch) {
      int s = 0;
      for (int r = 0; r < rows; ++r) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(r) * stride;
        int h = 0;
        for (int t = 0; t < k38Count[j]; ++t) h += k38Taps[j][t] * at<C>(row, 8 * g + k38First[j] + t, ch);
        s += rowWeights[r] * h;
      }
      put<C, Swap>(dst, k, ch, s >> 6);
    }
  }
}

// 3/4: output 3g + j takes columns 4g + j, 4g + j + 1 with weights taps[j].
const int k34Taps[3][2] = {{3, 1}, {1, 1}, {1, 3}};

template <int C, bool Swap>
void scale34(const uint8_t* src, int stride, uint8_t* dst, int n, const int* rowWeights,
             const int* shifts) {
  const uint8_t* r1 = src + stride;
  // Only two rows are read. Phases 0 and 2 have horizontal total 4, phase 1 total 2, so each phase
  // needs its own shift.
  for (int k = 0; k < n; ++k) {
    int g = k / 3, j = k % 3;
    for (int ch = 0; ch < C; ++ch) {
      int c = 4 * g + j;
      int h0 = k34Taps[j][0] * at<C>(src, c, ch) + k34Taps[j][1] * at<C>(src, c + 1, ch);
      int h1 = k34Taps[j][0] * at<C>(r1, c, ch) + k34Taps[j][1] * at<C>(r1, c + 1, ch);
      put<C, Swap>(dst, k, ch, (rowWeights[0] * h0 + rowWeights[1] * h1) >> shifts[j]);
    }
  }
}

const int kRows332[3] = {3, 3, 2};
const int kRows1331[4] = {1, 3, 3, 1};
const int kRows31[2] = {3, 1};
const int kRows11[2] = {1, 1};
// Each shift is log2 of the horizontal total times the row total: rows 3 and 1 total 4, giving 16,
// 8, 16; rows 1 and 1 total 2, giving 8, 4, 8.
const int kShift31[3] = {4, 3, 4};
const int kShift11[3] = {3, 2, 3};

template <bool Swap>
void up2Tail1(const uint8_t* s, int n, uint8_t* dst, int start) {
  // Without this return, n = 0 would index pair -1 in the final writes.
  if (n <= 0) return;
  if (start < 0) start = 0;
  // Output pair 2j copies source pair j, and 2j + 1 is the truncated mean of j and j + 1. The loop
  // stops before the last pair because it has no right neighbour.
  for (int j = start; j < n - 1; ++j) {
    for (int ch = 0; ch < 2; ++ch) {
      put<2, Swap>(dst, 2 * j, ch, at<2>(s, j, ch));
      put<2, Swap>(dst, 2 * j + 1, ch, (at<2>(s, j, ch) + at<2>(s, j + 1, ch)) >> 1);
    }
  }
  // The last source pair fills both of its output pairs, so the row never reads past pair n - 1.
  for (int ch = 0; ch < 2; ++ch) {
    put<2, Swap>(dst, 2 * (n - 1), ch, at<2>(s, n - 1, ch));
    put<2, Swap>(dst, 2 * (n - 1) + 1, ch, at<2>(s, n - 1, ch));
  }
}

template <bool Swap>
void up2Tail2(const uint8_t* a, const uint8_t* b, int n, uint8_t* dst, int start) {
  if (n <= 0) return;
  if (start < 0) start = 0;
  for (int j = start; j < n - 1; ++j) {
    for (int ch = 0; ch < 2; ++ch) {
      // Even outputs average the two rows vertically; odd outputs average a 2x2 box, like
      // scaleRowUp2_2Neon.
      put<2, Swap>(dst, 2 * j, ch, (at<2>(a, j, ch) + at<2>(b, j, ch)) >> 1);
      put<2, Swap>(dst, 2 * j + 1, ch,
                   (at<2>(a, j, ch) + at<2>(a, j + 1, ch) + at<2>(b, j, ch) + at<2>(b, j + 1, ch)) >> 2);
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    // The last column repeats its vertical mean, since there is no next pair to blend with.
    int last = (at<2>(a, n - 1, ch) + at<2>(b, n - 1, ch)) >> 1;
    put<2, Swap>(dst, 2 * (n - 1), ch, last);
    put<2, Swap>(dst, 2 * (n - 1) + 1, ch, last);
  }
}

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 studio range to 0xFFRRGGBB, stored as bytes B, G, R, 255.
inline void yuvPixel(int y, int u, int v, uint8_t* out) {
  // Coefficients are scaled by 256, and the +128 rounds before the shift. Black y=16, u=v=128
  // gives 0 in every channel; y=235 gives (298 x 219 + 128) >> 8 = 255.
  int c = y - 16, d = u - 128, e = v - 128;
  out[0] = clamp255((298 * c + 516 * d + 128) >> 8);
  out[1] = clamp255((298 * c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp255((298 * c + 409 * e + 128) >> 8);
  out[3] = 255;
}

}  // namespace

// Planar entry points instantiate the templates with one channel and no swap.
void scaleRow2(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n) { box2<1, false>(r0, r1, dst, n); }
void scaleRow4(const uint8_t* s, int stride, uint8_t* dst, int n) { box4<1, false>(s, stride, dst, n); }
void scaleRow38_332(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale38<1, false>(s, stride, dst, n, kRows332, 3);
}
void scaleRow38_1331(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale38<1, false>(s, stride, dst, n, kRows1331, 4);
}
void scaleRow34_31(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale34<1, false>(s, stride, dst, n, kRows31, kShift31);
}
void scaleRow34_11(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale34<1, false>(s, stride, dst, n, kRows11, kShift11);
}
// Returning 0 tells the caller that no pixel is done, so it finishes the whole row from pixel 0.
int scaleRowUp2_1(const uint8_t*, int, uint8_t*) { return 0; }
int scaleRowUp2_2(const uint8_t*, const uint8_t*, int, uint8_t*) { return 0; }

// Semi-planar entry points use two-channel pairs; n counts pairs.
void scaleSPRow2(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n) { box2<2, false>(r0, r1, dst, n); }
void scaleSPRow2Swap(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n) { box2<2, true>(r0, r1, dst, n); }
void scaleSPRow4(const uint8_t* s, int stride, uint8_t* dst, int n) { box4<2, false>(s, stride, dst, n); }
void scaleSPRow4Swap(const uint8_t* s, int stride, uint8_t* dst, int n) { box4<2, true>(s, stride, dst, n); }
void scaleSPRow38_332(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale38<2, false>(s, stride, dst, n, kRows332, 3);
}
void scaleSPRow38_332Swap(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale38<2, true>(s, stride, dst, n, kRows332, 3);
}
void scaleSPRow38_1331(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale38<2, false>(s, stride, dst, n, kRows1331, 4);
}
void scaleSPRow38_1331Swap(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale38<2, true>(s, stride, dst, n, kRows1331, 4);
}
void scaleSPRow34_31(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale34<2, false>(s, stride, dst, n, kRows31, kShift31);
}
void scaleSPRow34_31Swap(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale34<2, true>(s, stride, dst, n, kRows31, kShift31);
}
void scaleSPRow34_11(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale34<2, false>(s, stride, dst, n, kRows11, kShift11);
}
void scaleSPRow34_11Swap(const uint8_t* s, int stride, uint8_t* dst, int n) {
  scale34<2, true>(s, stride, dst, n, kRows11, kShift11);
}

void scaleSPRowUp2Tail_1(const uint8_t* s, int n, uint8_t* dst, int start) { up2Tail1<false>(s, n, dst, start); }
void scaleSPRowUp2Tail_1Swap(const uint8_t* s, int n, uint8_t* dst, int start) { up2Tail1<true>(s, n, dst, start); }
void scaleSPRowUp2Tail_2(const uint8_t* a, const uint8_t* b, int n, uint8_t* dst, int start) {
  up2Tail2<false>(a, b, n, dst, start);
}
void scaleSPRowUp2Tail_2Swap(const uint8_t* a, const uint8_t* b, int n, uint8_t* dst, int start) {
  up2Tail2<true>(a, b, n, dst, start);
}

// The first byte is saved before it is overwritten, so src and dst may be the same buffer.
void swapSPRow(const uint8_t* src, uint8_t* dst, int n) {
  for (int i = 0; i < n; ++i) {
    uint8_t first = src[2 * i];
    dst[2 * i] = src[2 * i + 1];
    dst[2 * i + 1] = first;
  }
}

void copySPToPlanesRow(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int n) {
  for (int i = 0; i < n; ++i) {
    dstA[i] = src[2 * i];
    dstB[i] = src[2 * i + 1];
  }
}

void copyPlanesToSPRow(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst, int n) {
  for (int i = 0; i < n; ++i) {
    dst[2 * i] = srcA[i];
    dst[2 * i + 1] = srcB[i];
  }
}

// Each U and V sample serves two neighbouring pixels, so an odd width reads (width + 1) / 2 chroma
// samples.
void convertI420ToRGBARow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* dst) {
  for (int x = 0; x < width; ++x) yuvPixel(y[x], u[x / 2], v[x / 2], dst + 4 * x);
}

void convertNV21ToRGBARow(const uint8_t* y, const uint8_t* vu, int width, uint8_t* dst) {
  // NV21 pairs store V first and U second, which is why U comes from the odd byte and V from the
  // even one.
  for (int x = 0; x < width; ++x) yuvPixel(y[x], vu[2 * (x / 2) + 1], vu[2 * (x / 2)], dst + 4 * x);
}

}  // namespace livevideo
