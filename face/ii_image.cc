/*
 * Implements the plain-buffer picture primitives: a table-driven fixed-point sine and cosine, row
 * copying, bilinear scaling and bilinear rotation about the picture centre. IIScaleImage picks one
 * of three paths: a plain copy for equal sizes, one IIScaleImageStep when each side shrinks by at
 * most half, or a chain of halving passes. The chain passes between two work pictures, taken from
 * the process-wide _ms_buf when it holds both, else allocated for the call. IIReserveWorkingMemory
 * sizes that buffer and IIFreeWorkingMemory releases it.
 */
#include "face/ii_image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"

extern "C" {
// Written only by IIReserveWorkingMemory and IIFreeWorkingMemory; IIScaleImage only reads them.
uint8_t* _ms_buf = nullptr;
unsigned _ms_buf_size = 0;
}

namespace {

// T[i] = round(1024 * sin(i / 1024)), i = 0 ... 1608.
struct SineTable {
  // Covers one quarter turn, 0 to 1608 units, since a full turn is 6433 units; IISin reaches every
  // other angle by symmetry.
  int16_t value[1609];
  SineTable() {
    for (int i = 0; i < 1609; ++i) value[i] = static_cast<int16_t>(std::lround(1024.0 * std::sin(i / 1024.0)));
  }
};
const SineTable kSine;

// Stride may be negative; only its magnitude must cover a row of width one-byte pixels.
bool ValidPicture(const uint8_t* p, int width, int height, int stride) {
  return p != nullptr && width >= 1 && height >= 1 && std::llabs(static_cast<long long>(stride)) >= width;
}

// The offset is computed in 64 bits so that y times a large or negative stride cannot overflow
// int.
inline const uint8_t* Row(const uint8_t* p, int stride, int64_t y) { return p + y * static_cast<int64_t>(stride); }
inline uint8_t* Row(uint8_t* p, int stride, int64_t y) { return p + y * static_cast<int64_t>(stride); }

// Next size of one side in a reduction pass: halved (rounding up) while more than
// twice the target, else the target itself.
int NextSide(int side, int target) { return side > 2 * static_cast<int64_t>(target) ? (side + 1) / 2 : target; }

}  // namespace

extern "C" {

// Any int angle is accepted: the remainder, then the wrap, bring it into one turn centred on 0.
int IISin(int a) {
  // Into -3216 ... 3216 (-3216 and 3217 name the same angle; both give 0).
  a %= 6433;
  if (a > 3216) a -= 6433;
  if (a < -3216) a += 6433;
  // Third and fourth quadrant: sin(-t) = -sin(t), with t folded as below; for example -2000 gives
  // -T[1216].
  if (a < -1608) return -kSine.value[a + 3216];
  if (a < 0) return -kSine.value[-a];
  // sin(half turn - t) = sin(t): for example 2000 reads T[3216 - 2000] = T[1216].
  if (a >= 1608) return kSine.value[3216 - a];
  return kSine.value[a];
}

// cos(a) = sin(a + quarter turn), the quarter turn being 1608 units.
int IICos(int angle) {
  // angle + 1608 without overflowing near INT_MAX.
  return IISin(static_cast<int>((static_cast<int64_t>(angle) % 6433) + 1608));
}

// Copies height rows of width * bytesPerPixel bytes; bad pointers, sizes or strides return without
// writing.
void IICopyImage(uint8_t* dst, int width, int height, int dstStride, const uint8_t* src, int srcStride,
                 int bytesPerPixel) {
  if (dst == nullptr || src == nullptr || width < 1 || height < 1 || bytesPerPixel < 1) return;
  const int64_t row = static_cast<int64_t>(width) * bytesPerPixel;
  if (std::llabs(static_cast<long long>(dstStride)) < row || std::llabs(static_cast<long long>(srcStride)) < row) return;
  for (int y = 0; y < height; ++y) std::memcpy(Row(dst, dstStride, y), Row(src, srcStride, y), static_cast<size_t>(row));
}

void IIScaleImageStep(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                      int srcHeight, int srcStride) {
  if (!ValidPicture(dst, dstWidth, dstHeight, dstStride) || !ValidPicture(src, srcWidth, srcHeight, srcStride)) return;
  // Exact 2:1 reduction: each output pixel is the truncated mean of a 2x2 block, such as (10 + 11
  // + 12 + 13) >> 2 = 11.
  if (static_cast<int64_t>(srcWidth) == 2 * static_cast<int64_t>(dstWidth) &&
      static_cast<int64_t>(srcHeight) == 2 * static_cast<int64_t>(dstHeight)) {
    for (int y = 0; y < dstHeight; ++y) {
      const uint8_t* r0 = Row(src, srcStride, 2 * static_cast<int64_t>(y));
      const uint8_t* r1 = Row(src, srcStride, 2 * static_cast<int64_t>(y) + 1);
      uint8_t* out = Row(dst, dstStride, y);
      for (int x = 0; x < dstWidth; ++x)
        out[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
    }
    return;
  }
  // Steps are source pixels per destination pixel in 1/1024 units. For 300 to 200, stepX = 1536
  // and column 0 samples at 768 - 512 = 256: column 0 with weight 256 on column 1, the source
  // point under the pixel centre.
  const int64_t stepX = (static_cast<int64_t>(srcWidth) * 1024) / dstWidth;
  const int64_t stepY = (static_cast<int64_t>(srcHeight) * 1024) / dstHeight;
  // Clamping to (side - 1) * 1024 - 1 keeps col + 1 inside the source with a fraction up to 1023.
  const int64_t maxX = static_cast<int64_t>(srcWidth - 1) * 1024 - 1;
  const int64_t maxY = static_cast<int64_t>(srcHeight - 1) * 1024 - 1;
  // Column positions are the same for every row.
  int64_t* columns = static_cast<int64_t*>(platform::Malloc(sizeof(int64_t) * static_cast<size_t>(dstWidth)));
  // Failed allocation leaves dst untouched.
  if (columns == nullptr) return;
  for (int x = 0; x < dstWidth; ++x) {
    int64_t sx = (stepX >> 1) - 512 + x * stepX;
    if (sx > maxX) sx = maxX;  // a source side of 1 has maxX = -1: the clamp below keeps 0
    if (sx < 0) sx = 0;
    columns[x] = sx;
  }
  for (int y = 0; y < dstHeight; ++y) {
    int64_t sy = (stepY >> 1) - 512 + y * stepY;
    if (sy > maxY) sy = maxY;
    if (sy < 0) sy = 0;
    const int64_t row = sy >> 10;
    const uint32_t fy = static_cast<uint32_t>(sy & 1023);
    const uint8_t* r0 = Row(src, srcStride, row);
    // A one-row source reuses its only row as the lower neighbour.
    const uint8_t* r1 = row + 1 < srcHeight ? Row(src, srcStride, row + 1) : r0;
    uint8_t* out = Row(dst, dstStride, y);
    for (int x = 0; x < dstWidth; ++x) {
      const int64_t col = columns[x] >> 10;
      const int64_t col1 = col + 1 < srcWidth ? col + 1 : col;
      const uint32_t fx = static_cast<uint32_t>(columns[x] & 1023);
      const uint32_t top = (1024 - fx) * r0[col] + fx * r0[col1];
      const uint32_t bottom = (1024 - fx) * r1[col] + fx * r1[col1];
      // Both weight pairs sum to 1024, so the product sums to 2^20 and >> 20 yields a weighted
      // mean within 0..255 that fits in uint32.
      out[x] = static_cast<uint8_t>(((1024 - fy) * top + fy * bottom) >> 20);
    }
  }
  platform::Free(columns);
}

void IIScaleImage(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                  int srcHeight, int srcStride) {
  if (!ValidPicture(dst, dstWidth, dstHeight, dstStride) || !ValidPicture(src, srcWidth, srcHeight, srcStride)) return;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    IICopyImage(dst, dstWidth, dstHeight, dstStride, src, srcStride, 1);
    return;
  }
  // A reduction of at most half per side needs one step; exact halves take the box-average path
  // inside it.
  if (srcWidth <= 2 * static_cast<int64_t>(dstWidth) && srcHeight <= 2 * static_cast<int64_t>(dstHeight)) {
    IIScaleImageStep(dst, dstWidth, dstHeight, dstStride, src, srcWidth, srcHeight, srcStride);
    return;
  }
  // Example: 1000x800 to 100x100 gives 500x400 then 250x200; the loop goes on to 125x100 and the
  // final step makes 100x100.
  const int w1 = NextSide(srcWidth, dstWidth), h1 = NextSide(srcHeight, dstHeight);
  const int w2 = NextSide(w1, dstWidth), h2 = NextSide(h1, dstHeight);
  const int64_t size1 = static_cast<int64_t>(w1) * h1, size2 = static_cast<int64_t>(w2) * h2;
  uint8_t* a;
  uint8_t* b;
  bool own = false;
  // The reservation is used only if it holds both pictures at once.
  if (_ms_buf != nullptr && static_cast<int64_t>(_ms_buf_size) >= size1 + size2) {
    a = _ms_buf;
    b = _ms_buf + size1;
  } else {
    // Both work pictures in one block: one allocation instead of two.
    a = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(size1 + size2)));
    if (a == nullptr) return;
    b = a + size1;
    own = true;
  }
  // Later pictures are never larger than the second, so the two slots suffice.
  IIScaleImageStep(a, w1, h1, w1, src, srcWidth, srcHeight, srcStride);
  // current holds the latest picture and other is the free slot; swapping after each pass keeps a
  // pass from reading the picture it writes.
  uint8_t* current = a;
  uint8_t* other = b;
  int cw = w1, ch = h1;
  while (cw > 2 * static_cast<int64_t>(dstWidth) || ch > 2 * static_cast<int64_t>(dstHeight)) {
    const int nw = NextSide(cw, dstWidth), nh = NextSide(ch, dstHeight);
    IIScaleImageStep(other, nw, nh, nw, current, cw, ch, cw);
    uint8_t* t = current;
    current = other;
    other = t;
    cw = nw;
    ch = nh;
  }
  // The loop has left each side at most twice the target, so one step finishes.
  IIScaleImageStep(dst, dstWidth, dstHeight, dstStride, current, cw, ch, cw);
  if (own) platform::Free(a);
}

void IIRotateImage(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                   int srcHeight, int srcStride, int angle) {
  if (!ValidPicture(dst, dstWidth, dstHeight, dstStride) || !ValidPicture(src, srcWidth, srcHeight, srcStride)) return;
  // Each destination pixel, taken relative to the destination centre, is rotated by angle about
  // the source centre: sx = cx + c dx - s dy, sy = cy + s dx + c dy.
  const int64_t c = IICos(angle), s = IISin(angle);
  const int64_t limitX = static_cast<int64_t>(srcWidth - 1) * 1024;
  const int64_t limitY = static_cast<int64_t>(srcHeight - 1) * 1024;
  const int64_t cx = static_cast<int64_t>(srcWidth / 2) * 1024, cy = static_cast<int64_t>(srcHeight / 2) * 1024;
  for (int y = 0; y < dstHeight; ++y) {
    const int64_t dy = static_cast<int64_t>(y - dstHeight / 2) * 1024;
    uint8_t* out = Row(dst, dstStride, y);
    for (int x = 0; x < dstWidth; ++x) {
      const int64_t dx = static_cast<int64_t>(x - dstWidth / 2) * 1024;
      const int64_t sx = cx - ((s * dy) >> 10) + ((c * dx) >> 10);
      const int64_t sy = cy + ((c * dy) >> 10) + ((s * dx) >> 10);
      // The strict upper limits keep p[1] and the next row q inside the source, so points on the
      // last column or row are treated as outside.
      if (sx >= 0 && sx < limitX && sy >= 0 && sy < limitY) {
        const uint32_t fx = static_cast<uint32_t>(sx & 1023), fy = static_cast<uint32_t>(sy & 1023);
        const uint8_t* p = Row(src, srcStride, sy >> 10) + (sx >> 10);
        const uint8_t* q = p + srcStride;
        const uint32_t top = (1024 - fx) * p[0] + fx * p[1];
        const uint32_t bottom = (1024 - fx) * q[0] + fx * q[1];
        out[x] = static_cast<uint8_t>((top * (1024 - fy) + fy * bottom) >> 20);
      } else {
        // Points outside the source are filled with mid-gray 127.
        out[x] = 127;
      }
    }
  }
}

int IIReserveWorkingMemory(int width, int height, int count) {
  // Room for count pairs of a half and a quarter picture, halved rounding up as in NextSide;
  // 640x480 with count 1 needs 76800 + 19200 = 96000 bytes.
  const int64_t w1 = width < 1 ? 0 : (static_cast<int64_t>(width) + 1) / 2;
  const int64_t w2 = w1 < 1 ? 0 : (w1 + 1) / 2;
  const int64_t h1 = height < 1 ? 0 : (static_cast<int64_t>(height) + 1) / 2;
  const int64_t h2 = h1 < 1 ? 0 : (h1 + 1) / 2;
  const int64_t size = (count < 0 ? 0 : count) * (w1 * h1 + w2 * h2);
  // Only a strictly larger buffer is kept; one of equal size is freed and allocated again.
  if (static_cast<int64_t>(_ms_buf_size) > size) return 2;
  // The old buffer is released first, so a failed allocation returns 0 with no reservation at all.
  IIFreeWorkingMemory();
  if (size > static_cast<int64_t>(UINT32_MAX)) return 0;
  // A size of 0 still allocates one byte, so success always leaves a non-null buffer, recorded
  // with size 0.
  uint8_t* buffer = static_cast<uint8_t*>(platform::Malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (buffer == nullptr) return 0;
  _ms_buf = buffer;
  _ms_buf_size = static_cast<unsigned>(size);
  return 1;
}

// With no reservation, IIScaleImage allocates its work pictures per call.
void IIFreeWorkingMemory() {
  platform::Free(_ms_buf);
  _ms_buf = nullptr;
  _ms_buf_size = 0;
}

unsigned IIGetCurrentWorkingMemorySize() { return _ms_buf_size; }

}  // extern "C"
