/*
 * Implements the integer image routines. sinQ10 folds an angle into one half turn either side of
 * zero and reads a quarter-wave table, and cosQ10 reuses it shifted by a quarter turn. halveBox
 * and resizeBilinear do the scaling, downsample picks between them, and resizeByHalving chains
 * halvings through the caller's work buffer before one bilinear pass. rotatedCrop steps Q10 source
 * coordinates along two rotated step vectors and interpolates each sample. Output goes only to dst
 * or the work buffer.
 */
#include "compactface/image_helpers.h"

#include <algorithm>

namespace compactface {

int sinQ10(int angle) {
  int64_t a = angle;
  // Angles outside [-3215, 3216] are reduced modulo the full turn. C++ % keeps the dividend's
  // sign, so one correction either way is enough; for example, 7000 becomes 567.
  if (a < -3215 || a > 3216) {
    a %= 6433;
    if (a < -3215) a += 6433;
    if (a > 3216) a -= 6433;
  }
  const int i = static_cast<int>(a);
  // The table covers only a quarter turn. Below -1608 the code uses sin(x) = -sin(x + half turn),
  // so -2000 reads entry 1216 negated. Between -1608 and -1 sine is odd. Above 1607, entry 3216 -
  // i is read, so 2000 also reads entry 1216.
  if (i < -1608) return -kFaceSinTable[i + 3216];
  if (i < 0) return -kFaceSinTable[-i];
  if (i <= 1607) return kFaceSinTable[i];
  return kFaceSinTable[3216 - i];
}

// The sum modulo 6433 lies strictly between -6433 and 6433 and may be negative, and sinQ10 folds
// either sign.
int cosQ10(int angle) { return sinQ10(static_cast<int>((int64_t(angle) + 1608) % 6433)); }

// Source rows 2r and 2r+1 and columns 2c and 2c+1 are read, so an odd last source row or column is
// ignored.
void halveBox(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcStride) {
  for (int r = 0; r < dstH; ++r) {
    const uint8_t* s0 = src + int64_t(2 * r) * srcStride;
    const uint8_t* s1 = s0 + srcStride;
    uint8_t* d = dst + int64_t(r) * dstStride;
    for (int c = 0; c < dstW; ++c) {
      d[c] = static_cast<uint8_t>((s0[2 * c] + s0[2 * c + 1] + s1[2 * c] + s1[2 * c + 1]) >> 2);
    }
  }
}

namespace {

// One axis of the bilinear mapping: the first sample index and its two weights.
struct Tap {
  int index;
  int w0;
  int w1;
};

// pos is a Q10 coordinate measured from the first sample's centre. The clamp (srcSize - 1) * 1024
// - 1 keeps index at or below srcSize - 2, so index + 1 stays inside. For srcSize 4 the clamp is
// 3071, giving index 2 and w1 1023.
inline Tap TapAt(int64_t pos, int64_t srcSize) {
  if (pos < 0) return {0, 1024, 0};
  const int64_t clampTo = srcSize * 1024 - 1025;
  // A source of one sample has a negative bound: use that sample at full weight.
  if (clampTo < 0) return {0, 1024, 0};
  const int64_t p = std::min(pos, clampTo);
  const int w1 = static_cast<int>(p & 1023);
  return {static_cast<int>(p >> 10), 1024 - w1, w1};
}

}  // namespace

void resizeBilinear(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src,
                    int srcW, int srcH, int srcStride) {
  if (dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1) return;
  // Steps are Q10 source pixels per destination pixel. Going from 100 to 40 gives 2560, so the
  // first position is 1280 - 512 = 768: index 0 with w1 768, which aligns the pixel centres.
  const int64_t stepX = (int64_t(srcW) * 1024) / dstW;
  const int64_t stepY = (int64_t(srcH) * 1024) / dstH;
  int64_t y = (stepY >> 1) - 512;
  for (int r = 0; r < dstH; ++r, y += stepY) {
    const Tap ty = TapAt(y, srcH);
    const uint8_t* row0 = src + int64_t(ty.index) * srcStride;
    // With a zero weight the second row or column aliases the first, so nothing past the clamped
    // edge is read.
    const uint8_t* row1 = ty.w1 ? row0 + srcStride : row0;
    uint8_t* d = dst + int64_t(r) * dstStride;
    int64_t x = (stepX >> 1) - 512;
    for (int c = 0; c < dstW; ++c, x += stepX) {
      const Tap tx = TapAt(x, srcW);
      const int c1 = tx.w1 ? tx.index + 1 : tx.index;
      // The four weight products always sum to 2^20, so v is at most 255 * 2^20 and shifting by 20
      // gives the truncated weighted mean.
      const uint32_t v = uint32_t(tx.w0 * ty.w0) * row0[tx.index] + uint32_t(tx.w1 * ty.w0) * row0[c1] +
                         uint32_t(tx.w0 * ty.w1) * row1[tx.index] + uint32_t(tx.w1 * ty.w1) * row1[c1];
      d[c] = static_cast<uint8_t>(v >> 20);
    }
  }
}

void downsample(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
                int srcH, int srcStride) {
  if (int64_t(dstW) * 2 == srcW && int64_t(dstH) * 2 == srcH) {
    halveBox(dst, dstW, dstH, dstStride, src, srcStride);
  } else {
    resizeBilinear(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride);
  }
}

void resizeByHalving(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src,
                     int srcW, int srcH, int srcStride, uint8_t* work, int workSize) {
  uint8_t* cursor = work;
  // Each halved level is stored packed (stride = width) after the previous one. For 640x480 to
  // 100x100, the levels 320x240 and 160x120 need 96000 bytes.
  while (float(srcW) * 0.5f > float(dstW) || float(dstH) < float(srcH) * 0.5f) {
    const int w = srcW / 2;
    const int h = srcH / 2;
    if (w < 1 || h < 1) break;
    // No byte of dst has been written yet, so a short buffer leaves dst untouched.
    if ((cursor - work) + int64_t(w) * h > workSize) return;
    halveBox(cursor, w, h, w, src, srcStride);
    src = cursor;
    srcW = w;
    srcH = h;
    srcStride = w;
    cursor += int64_t(w) * h;
  }
  resizeBilinear(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride);
}

void mirrorRows(uint8_t* image, int width, int height, int stride) {
  for (int r = 0; r < height; ++r) {
    uint8_t* row = image + int64_t(r) * stride;
    std::reverse(row, row + std::max(width, 0));
  }
}

void rotatedCrop(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
                 int srcH, int srcStride, int cx, int cy, int regionW, int regionH, int angle) {
  if (dstW < 1 || dstH < 1) return;
  // Products of sizes and trigonometry are formed in 64 bits; shifts are arithmetic and
  // divisions truncate toward zero, as in the 32-bit original for values that fit.
  const int64_t s = sinQ10(angle);
  const int64_t c = cosQ10(angle);
  const int64_t rw = regionW, rh = regionH;
  // These are the per-step vectors: (uxx, uxy) along a row and (vyx, vyy) down a column. With c =
  // 1024, a 64-pixel region (65536) and dstW 32, uxx is 2048, that is two source pixels per step.
  const int64_t uxx = ((c * rw) >> 10) / dstW;
  const int64_t uxy = ((s * rw) >> 10) / dstW;
  const int64_t vyx = -(((s * rh) >> 10) / dstH);
  const int64_t vyy = ((c * rh) >> 10) / dstH;
  // x0 and y0 start from the centre, go back half of each rotated extent, forward half a step,
  // then subtract 512 to move from pixel-centre coordinates to sample indices.
  const int64_t x0 = ((s * rh) >> 11) - ((c * rw) >> 11) + cx + (uxx >> 1) + (vyx >> 1) - 512;
  const int64_t y0 = int64_t(cy) - ((s * rw) >> 11) - ((c * rh) >> 11) + (uxy >> 1) + (vyy >> 1) - 512;
  for (int j = 0; j < dstH; ++j) {
    int64_t x = x0 + j * vyx;
    int64_t y = y0 + j * vyy;
    uint8_t* d = dst + int64_t(j) * dstStride;
    for (int i = 0; i < dstW; ++i, x += uxx, y += uxy) {
      const int64_t sx = x >> 10, sy = y >> 10;
      // Bilinear mixing needs sx + 1 and sy + 1 inside the source, hence the limit of size - 2.
      if (sx < 0 || sy < 0 || sx > int64_t(srcW) - 2 || sy > int64_t(srcH) - 2) {
        d[i] = 127;
        continue;
      }
      // Masking the low ten bits gives the non-negative fraction of the floor that the arithmetic
      // shift produced, even for negative coordinates.
      const uint32_t fx = uint32_t(x & 1023), fy = uint32_t(y & 1023);
      const uint8_t* p = src + sy * srcStride + sx;
      const uint32_t v = (1024 - fx) * (1024 - fy) * p[0] + fx * (1024 - fy) * p[1] +
                         (1024 - fx) * fy * p[srcStride] + fx * fy * p[srcStride + 1];
      d[i] = static_cast<uint8_t>(v >> 20);
    }
  }
}

}  // namespace compactface
