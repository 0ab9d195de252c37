/*
 * Implements strided pixel planes, either owning a buffer or viewing someone else's, and
 * three-plane pictures built from them. Each plane keeps a top-left pixel pointer, a row stride
 * and a visible size, plus the furthest width and height the underlying buffer allows from that
 * corner. Writable access goes through pPixel/pBuffer and read-only access through the const
 * pointers, so a view of a const plane can be read but not written. MIPlane stores the full-size
 * plane in slot 0 and two planes in slots 1 and 2, whose size is the full size divided by
 * per-format divisors. It forwards every operation to all three planes with coordinates scaled by
 * those divisors. Planes must be empty before an init call, and iReset returns them to that state.
 */
#include "calib/image_plane.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

// Horizontal divisor of format f is at index f and vertical divisor at index 5 + f; format 0 gives
// 2 and 2, format 4 gives 1 and 1.
const int32_t kChromaDivisors[10] = {2, 2, 1, 4, 1, 2, 1, 1, 1, 1};

namespace {

// Row strides are rounded up to a multiple of this many pixels, not bytes.
constexpr int64_t kRowAlignment = 16;

// Writes `count` copies of `value` one element at a time, so no buffer of that size is needed.
template <class Pixel>
void WriteFiller(FILE* f, Pixel value, int64_t count) {
  for (int64_t i = 0; i < count; ++i) std::fwrite(&value, sizeof(Pixel), 1, f);
}

}  // namespace

// Allocates an owned buffer; fails if the plane already holds any buffer, so iReset must come
// first when reinitialising.
template <class Pixel>
int BasicImagePlane<Pixel>::iInit(int w, int h) {
  if (w <= 0 || h <= 0 || pBuffer != nullptr || pConstBuffer != nullptr) return kPlaneBadInit;
  // Rounded up in 64 bits: a width near INT32_MAX would wrap to a small stride.
  int64_t stride = (static_cast<int64_t>(w) + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // The stride is stored as int32_t, so a rounded value past INT32_MAX cannot be represented.
  if (stride > INT32_MAX) return kPlaneBadInit;
  Pixel* buffer = static_cast<Pixel*>(
      platform::Malloc(static_cast<size_t>(stride) * static_cast<size_t>(h) * sizeof(Pixel)));
  if (buffer == nullptr) {
    // Leaves the plane in the reset state with -1 sizes rather than half set.
    iReset();
    return kPlaneBadInit;
  }
  pBuffer = pPixel = buffer;
  pConstBuffer = pConstPixel = buffer;
  iStride = static_cast<int32_t>(stride);
  iBufHeight = h;
  iWidth = w;
  iHeight = h;
  bOwnBuffer = true;
  // An owned plane may later grow up to its full stride width and allocated height through
  // iResetPicSize; for example w = 100 gives stride 112 and maxWidth_ 112.
  maxWidth_ = iStride;
  maxHeight_ = h;
  return 0;
}

// Wraps caller memory without taking ownership; the visible w x h window starts at (offX, offY)
// and must fit inside stride x bufHeight.
template <class Pixel>
int BasicImagePlane<Pixel>::iInit(int w, int h, Pixel* data, int stride, int bufHeight, int offX,
                                  int offY) {
  if (w <= 0 || h <= 0 || stride <= 0 || bufHeight <= 0 || offX < 0 || offY < 0 ||
      data == nullptr || static_cast<int64_t>(stride) < static_cast<int64_t>(w) + offX ||
      static_cast<int64_t>(bufHeight) < static_cast<int64_t>(h) + offY) {
    return kPlaneBadInit;
  }
  // Runs only after validation, so a failed call leaves the previous content untouched, while a
  // successful one frees any buffer this plane owned.
  iReset();
  pBuffer = data;
  pConstBuffer = data;
  pPixel = data + static_cast<std::ptrdiff_t>(offY) * stride + offX;
  pConstPixel = pPixel;
  iStride = stride;
  iBufHeight = bufHeight;
  iWidth = w;
  iHeight = h;
  // Growth limits are measured from the window's corner, not from the buffer's start.
  maxWidth_ = stride - offX;
  maxHeight_ = bufHeight - offY;
  return 0;
}

// Sets up a read-only window at (x, y) inside src; only const pointers are filled, so the writable
// pointers stay null until the non-const overload sets them.
template <class Pixel>
int BasicImagePlane<Pixel>::InitView(int w, int h, const BasicImagePlane* src, int x, int y) {
  // The window must lie inside the source's visible area; the 64-bit sums keep x + w from
  // wrapping.
  if (src == nullptr || src->pConstPixel == nullptr || x < 0 || y < 0 || w < 1 || h < 1 ||
      static_cast<int64_t>(w) > static_cast<int64_t>(src->iWidth) - x ||
      static_cast<int64_t>(h) > static_cast<int64_t>(src->iHeight) - y) {
    return kPlaneBadInit;
  }
  iReset();
  pConstBuffer = src->pConstBuffer;
  pConstPixel = src->pConstPixel + static_cast<std::ptrdiff_t>(y) * src->iStride + x;
  iStride = src->iStride;
  iBufHeight = src->iHeight;
  iWidth = w;
  iHeight = h;
  // A view inherits the source's room to grow, reduced by its own offset.
  maxWidth_ = src->maxWidth_ - x;
  maxHeight_ = src->maxHeight_ - y;
  return 0;
}

template <class Pixel>
int BasicImagePlane<Pixel>::iInit(int w, int h, const BasicImagePlane* src, int x, int y) {
  return InitView(w, h, src, x, y);
}

// Same window as InitView, but writable when the source is; a source with a null pPixel gives a
// view with a null pPixel too.
template <class Pixel>
int BasicImagePlane<Pixel>::iInit(int w, int h, BasicImagePlane* src, int x, int y) {
  int rc = InitView(w, h, src, x, y);
  if (rc != 0) return rc;
  pBuffer = src->pBuffer;
  pPixel = src->pPixel == nullptr
               ? nullptr
               : src->pPixel + static_cast<std::ptrdiff_t>(y) * src->iStride + x;
  return 0;
}

// Changes only the visible size; the buffer and corner stay, so the pixels keep their places.
template <class Pixel>
int BasicImagePlane<Pixel>::iResetPicSize(int w, int h) {
  // The visible area stays inside its buffer: a wider or taller one would have rows read
  // past the stride or the last rows past the buffer's end.
  if (w < 1 || w > iStride || h < 1 || h > iBufHeight || w > maxWidth_ || h > maxHeight_) {
    return kPlaneBadValue;
  }
  iWidth = w;
  iHeight = h;
  return 0;
}

// Fills the visible area row by row; the value must be 0..255 for float planes too, and a plane
// without a writable pointer returns 0 without writing.
template <class Pixel>
int BasicImagePlane<Pixel>::iResetPxlVal(int v) {
  if (v < 0 || v > 255) return kPlaneBadValue;
  if (pPixel == nullptr) return 0;
  const Pixel value = static_cast<Pixel>(v);
  for (int y = 0; y < iHeight; ++y) std::fill_n(Row(y), iWidth, value);
  return 0;
}

// Copies a w x h block from src at (sx, sy) to this plane at (dx, dy); both rectangles must fit
// the visible areas, and an empty block succeeds without touching pointers.
template <class Pixel>
int BasicImagePlane<Pixel>::iCopyPixel(const BasicImagePlane* src, int sx, int sy, int dx, int dy,
                                       int w, int h) {
  if (src == nullptr || sx < 0 || sy < 0 || dx < 0 || dy < 0 || w < 0 || h < 0 ||
      static_cast<int64_t>(sx) + w > src->iWidth || static_cast<int64_t>(sy) + h > src->iHeight ||
      static_cast<int64_t>(dx) + w > iWidth || static_cast<int64_t>(dy) + h > iHeight) {
    return kPlaneBadCopy;
  }
  if (w == 0 || h == 0) return 0;
  if (pPixel == nullptr || src->pConstPixel == nullptr) return kPlaneBadCopy;
  for (int row = 0; row < h; ++row) {
    // memmove keeps copying within one buffer correct when source and destination rows overlap.
    std::memmove(Row(dy + row) + dx, src->ConstRow(sy + row) + sx, sizeof(Pixel) * w);
  }
  return 0;
}

// Copies the overlap of src shifted by (x, y); x = -3 reads from column 0 and writes from column
// 3. When the planes do not overlap, w or h comes out negative and the call returns kPlaneBadCopy.
template <class Pixel>
int BasicImagePlane<Pixel>::iCopyPixel(const BasicImagePlane* src, int x, int y) {
  if (src == nullptr) return kPlaneBadCopy;
  int sx = std::max(x, 0), sy = std::max(y, 0);
  int dx = std::max(-x, 0), dy = std::max(-y, 0);
  int w = std::min(src->iWidth - sx, iWidth - dx);
  int h = std::min(src->iHeight - sy, iHeight - dy);
  return iCopyPixel(src, sx, sy, dx, dy, w, h);
}

// Replicates edges outward around an inner innerW x innerH block whose top-left sits at (padX,
// padY).
template <class Pixel>
int BasicImagePlane<Pixel>::iPadding(int padX, int padY, int innerW, int innerH) {
  if (padX < 0 || padY < 0 || innerW < 1 || innerH < 1 ||
      static_cast<int64_t>(innerW) + 2 * static_cast<int64_t>(padX) > iWidth ||
      static_cast<int64_t>(innerH) + 2 * static_cast<int64_t>(padY) > iHeight) {
    return kPlaneBadPaddingOrFile;
  }
  if (pPixel == nullptr) return kPlaneBadPaddingOrFile;
  const int fullWidth = innerW + 2 * padX;
  for (int y = padY; y < padY + innerH; ++y) {
    Pixel* row = Row(y);
    // Horizontal pass first, on the inner rows only: with padX = 2 and innerW = 4, columns 0 and 1
    // take column 2's value and columns 6 and 7 take column 5's.
    std::fill_n(row, padX, ConstRow(y)[padX]);
    std::fill_n(row + padX + innerW, padX, ConstRow(y)[padX + innerW - 1]);
  }
  // The vertical pass copies already widened rows, so the corners receive the corner pixels of the
  // inner block.
  for (int y = 0; y < padY; ++y) {
    std::memmove(Row(y), ConstRow(padY), sizeof(Pixel) * fullWidth);
  }
  for (int y = padY + innerH; y < innerH + 2 * padY; ++y) {
    std::memmove(Row(y), ConstRow(padY + innerH - 1), sizeof(Pixel) * fullWidth);
  }
  return 0;
}

// Frees the buffer only when owned; views and wrapped memory are just forgotten, and -1 marks
// every size as unset.
template <class Pixel>
int BasicImagePlane<Pixel>::iReset() {
  if (bOwnBuffer) platform::Free(pBuffer);
  pBuffer = pPixel = nullptr;
  pConstBuffer = pConstPixel = nullptr;
  iStride = iBufHeight = iWidth = iHeight = -1;
  maxWidth_ = maxHeight_ = -1;
  bOwnBuffer = false;
  return 0;
}

// Writes the visible rows without stride padding, then filler of 0 for float planes or 128
// otherwise: two blocks of (H/2)*(W/2) values and one of H*(W/2). flag opens an existing file for
// update instead of truncating it.
template <class Pixel>
int BasicImagePlane<Pixel>::iDebugDump(char* path, bool flag) const {
  FILE* f = nullptr;
  if (fopen_s(&f, path, flag ? "r+b" : "wb") != 0 || f == nullptr) return kPlaneBadPaddingOrFile;
  for (int y = 0; y < iHeight; ++y) std::fwrite(ConstRow(y), sizeof(Pixel), iWidth, f);
  const Pixel neutral = std::is_same<Pixel, float>::value ? Pixel(0) : Pixel(128);
  const int64_t quarter = static_cast<int64_t>(iHeight / 2) * (iWidth / 2);
  WriteFiller(f, neutral, quarter);
  WriteFiller(f, neutral, quarter);
  WriteFiller(f, neutral, static_cast<int64_t>(iHeight) * (iWidth / 2));
  std::fclose(f);
  return 0;
}

// The template bodies live here, so only these two pixel types can be used elsewhere.
template class BasicImagePlane<unsigned char>;
template class BasicImagePlane<float>;

// Writes a binary greyscale header with maxval 255 and then only the visible bytes of each row.
int ImagePlane::iSavePGM(char* path) const {
  FILE* f = nullptr;
  if (fopen_s(&f, path, "wb") != 0 || f == nullptr) {
    fprintf_s(stderr, "%s can not open\n", path);
    return kPlaneBadPaddingOrFile;
  }
  fprintf_s(f, "P5\n%d %d\n%d\n", iWidth, iHeight, 255);
  for (int y = 0; y < iHeight; ++y) std::fwrite(ConstRow(y), 1, iWidth, f);
  std::fclose(f);
  return 0;
}

// ---------------------------------------------------------------------------

int MIPlane::HorizontalDivisor() const { return kChromaDivisors[iCrmFormat]; }
int MIPlane::VerticalDivisor() const { return kChromaDivisors[5 + iCrmFormat]; }

namespace {
// The sizes must divide evenly by the format's divisors; for format 0 a 640 x 480 picture gives
// 320 x 240 secondary planes.
bool ValidFormatAndSize(int w, int h, int format) {
  return w >= 1 && h >= 1 && format >= 0 && format <= 4 && w % kChromaDivisors[format] == 0 &&
         h % kChromaDivisors[5 + format] == 0;
}
}  // namespace

// If any allocation fails, iReset deletes those already made and marks the picture unset.
int MIPlane::CreatePlanes() {
  for (int i = 0; i < 3; ++i) {
    pPlane[i] = platform::New<ImagePlane>();
    if (pPlane[i] == nullptr) {
      iReset();
      return kMIPlaneBadInit;
    }
  }
  return 0;
}

// Fails when any plane already exists, so iReset is needed before reusing the object.
int MIPlane::iInit(int w, int h, int format) {
  if (!ValidFormatAndSize(w, h, format) || pPlane[0] || pPlane[1] || pPlane[2]) {
    return kMIPlaneBadInit;
  }
  iImgWidth = w;
  iImgHeight = h;
  iCrmFormat = format;
  iCrmWidth = w / HorizontalDivisor();
  iCrmHeight = h / VerticalDivisor();
  if (int rc = CreatePlanes()) return rc;
  if (int rc = pPlane[0]->iInit(w, h)) return rc;
  if (int rc = pPlane[1]->iInit(iCrmWidth, iCrmHeight)) return rc;
  return pPlane[2]->iInit(iCrmWidth, iCrmHeight);
}

// All three buffer descriptions are checked before any state changes; plane 0 gets the full size
// and planes 1 and 2 the divided size.
int MIPlane::iInit(int w, int h, int format, unsigned char* data0, int stride0, int bufHeight0,
                   int offX0, int offY0, unsigned char* data1, int stride1, int bufHeight1,
                   int offX1, int offY1, unsigned char* data2, int stride2, int bufHeight2,
                   int offX2, int offY2) {
  if (!ValidFormatAndSize(w, h, format) || pPlane[0] || pPlane[1] || pPlane[2]) {
    return kMIPlaneBadInit;
  }
  const int cw = w / kChromaDivisors[format];
  const int ch = h / kChromaDivisors[5 + format];
  struct PlaneArgs {
    unsigned char* data;
    int stride, bufHeight, offX, offY, w, h;
  } planes[3] = {{data0, stride0, bufHeight0, offX0, offY0, w, h},
                {data1, stride1, bufHeight1, offX1, offY1, cw, ch},
                {data2, stride2, bufHeight2, offX2, offY2, cw, ch}};
  for (const PlaneArgs& s : planes) {
    if (s.data == nullptr || s.stride < 1 || s.bufHeight < 1 || s.offX < 0 || s.offY < 0 ||
        static_cast<int64_t>(s.offX) + s.w > s.stride ||
        static_cast<int64_t>(s.offY) + s.h > s.bufHeight) {
      return kMIPlaneBadInit;
    }
  }
  iImgWidth = w;
  iImgHeight = h;
  iCrmFormat = format;
  iCrmWidth = cw;
  iCrmHeight = ch;
  if (int rc = CreatePlanes()) return rc;
  for (int i = 0; i < 3; ++i) {
    const PlaneArgs& s = planes[i];
    if (int rc = pPlane[i]->iInit(s.w, s.h, s.data, s.stride, s.bufHeight, s.offX, s.offY)) return rc;
  }
  return 0;
}

namespace {
// Origin and size must be multiples of the divisors so that the scaled origin of planes 1 and 2 is
// exact.
bool ValidViewOf(const MIPlane* src, int w, int h, int x, int y) {
  if (src == nullptr || src->iCrmFormat < 0 || src->iCrmFormat > 4 || src->pPlane[0] == nullptr) {
    return false;
  }
  const int hd = kChromaDivisors[src->iCrmFormat], vd = kChromaDivisors[5 + src->iCrmFormat];
  return w >= 1 && h >= 1 && x >= 0 && y >= 0 && static_cast<int64_t>(x) + w <= src->iImgWidth &&
         static_cast<int64_t>(y) + h <= src->iImgHeight && w % hd == 0 && x % hd == 0 &&
         h % vd == 0 && y % vd == 0;
}
}  // namespace

namespace {
// Plane i of a source picture, read-only or writable as the source is.
const BasicImagePlane<unsigned char>* PlaneOf(const MIPlane* m, int i) { return m->pPlane[i]; }
// The overload picked by the source's constness chooses the plane init that yields a read-only or
// a writable view.
BasicImagePlane<unsigned char>* PlaneOf(MIPlane* m, int i) { return m->pPlane[i]; }
}  // namespace

// Builds three plane views of src, with the corner of planes 1 and 2 at (x / hd, y / vd).
template <class Source>
int MIPlane::InitView(int w, int h, Source* src, int x, int y) {
  if (!ValidViewOf(src, w, h, x, y) || pPlane[0] || pPlane[1] || pPlane[2]) {
    return kMIPlaneBadInit;
  }
  iCrmFormat = src->iCrmFormat;
  iImgWidth = w;
  iImgHeight = h;
  iCrmWidth = w / HorizontalDivisor();
  iCrmHeight = h / VerticalDivisor();
  if (int rc = CreatePlanes()) return rc;
  if (int rc = pPlane[0]->iInit(w, h, PlaneOf(src, 0), x, y)) return rc;
  for (int i = 1; i < 3; ++i) {
    if (int rc = pPlane[i]->iInit(iCrmWidth, iCrmHeight, PlaneOf(src, i), x / HorizontalDivisor(),
                                  y / VerticalDivisor())) {
      return rc;
    }
  }
  return 0;
}

int MIPlane::iInit(int w, int h, const MIPlane* src, int x, int y) {
  return InitView(w, h, src, x, y);
}

int MIPlane::iInit(int w, int h, MIPlane* src, int x, int y) { return InitView(w, h, src, x, y); }

// Resizes all three planes; sizes must divide by the format's divisors and each plane checks its
// own buffer limits.
int MIPlane::iResetPicSize(int w, int h) {
  if (iCrmFormat < 0 || w % HorizontalDivisor() != 0 || h % VerticalDivisor() != 0) {
    return kMIPlaneBadSize;
  }
  iImgWidth = w;
  iImgHeight = h;
  iCrmWidth = w / HorizontalDivisor();
  iCrmHeight = h / VerticalDivisor();
  if (pPlane[0] == nullptr) return kMIPlaneBadSize;
  if (int rc = pPlane[0]->iResetPicSize(w, h)) return rc;
  if (int rc = pPlane[1]->iResetPicSize(iCrmWidth, iCrmHeight)) return rc;
  return pPlane[2]->iResetPicSize(iCrmWidth, iCrmHeight);
}

// a, b and c go to planes 0, 1 and 2; the first failing plane stops the rest.
int MIPlane::iResetPxlVal(int a, int b, int c) {
  if (pPlane[0] == nullptr) return kPlaneBadValue;
  if (int rc = pPlane[0]->iResetPxlVal(a)) return rc;
  if (int rc = pPlane[1]->iResetPxlVal(b)) return rc;
  return pPlane[2]->iResetPxlVal(c);
}

// Only format 4, whose divisors are all 1, so all planes share coordinates. The input has 3 * w
// bytes per row: byte 0 goes to plane 2, byte 1 to plane 0, byte 2 to plane 1.
int MIPlane::iCopyPixel(const unsigned char* packed, int w, int h) {
  if (iCrmFormat != 4 || packed == nullptr || w < 0 || h < 0 || w > iImgWidth || h > iImgHeight ||
      pPlane[0] == nullptr || pPlane[0]->pPixel == nullptr) {
    return kMIPlaneBadCopy;
  }
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = packed + static_cast<std::ptrdiff_t>(y) * 3 * w;
    unsigned char* p0 = pPlane[0]->Row(y);
    unsigned char* p1 = pPlane[1]->Row(y);
    unsigned char* p2 = pPlane[2]->Row(y);
    for (int x = 0; x < w; ++x) {
      p2[x] = in[3 * x];
      p0[x] = in[3 * x + 1];
      p1[x] = in[3 * x + 2];
    }
  }
  return 0;
}

// Formats must match and every coordinate and size must be a multiple of the divisors, so the
// secondary planes' block is exact.
int MIPlane::iCopyPixel(const MIPlane* src, int sx, int sy, int dx, int dy, int w, int h) {
  if (src == nullptr || sx < 0 || sy < 0 || dx < 0 || dy < 0 || w < 0 || h < 0 ||
      src->iCrmFormat != iCrmFormat || iCrmFormat < 0 || pPlane[0] == nullptr ||
      src->pPlane[0] == nullptr) {
    return kMIPlaneBadCopy;
  }
  const int hd = HorizontalDivisor(), vd = VerticalDivisor();
  if (sx % hd || dx % hd || w % hd || sy % vd || dy % vd || h % vd) return kMIPlaneBadCopy;
  if (int rc = pPlane[0]->iCopyPixel(src->pPlane[0], sx, sy, dx, dy, w, h)) return rc;
  for (int i = 1; i < 3; ++i) {
    if (int rc = pPlane[i]->iCopyPixel(src->pPlane[i], sx / hd, sy / vd, dx / hd, dy / vd, w / hd,
                                       h / vd)) {
      return rc;
    }
  }
  return 0;
}

// Secondary offsets use truncating division: with divisor 2, x = -3 gives -1.
int MIPlane::iCopyPixel(const MIPlane* src, int x, int y) {
  if (src == nullptr || src->iCrmFormat != iCrmFormat || iCrmFormat < 0 || pPlane[0] == nullptr ||
      src->pPlane[0] == nullptr) {
    return kMIPlaneBadCopy;
  }
  if (int rc = pPlane[0]->iCopyPixel(src->pPlane[0], x, y)) return rc;
  for (int i = 1; i < 3; ++i) {
    if (int rc = pPlane[i]->iCopyPixel(src->pPlane[i], x / HorizontalDivisor(),
                                       y / VerticalDivisor())) {
      return rc;
    }
  }
  return 0;
}

// Padding values for planes 1 and 2 are divided by the divisors, dropping any remainder.
int MIPlane::iPadding(int padX, int padY, int innerW, int innerH) {
  if (iCrmFormat < 0 || pPlane[0] == nullptr ||
      static_cast<int64_t>(innerW) + 2 * static_cast<int64_t>(padX) > iImgWidth ||
      static_cast<int64_t>(innerH) + 2 * static_cast<int64_t>(padY) > iImgHeight) {
    return kMIPlaneBadPadding;
  }
  if (int rc = pPlane[0]->iPadding(padX, padY, innerW, innerH)) return rc;
  const int hd = HorizontalDivisor(), vd = VerticalDivisor();
  for (int i = 1; i < 3; ++i) {
    if (int rc = pPlane[i]->iPadding(padX / hd, padY / vd, innerW / hd, innerH / vd)) return rc;
  }
  return 0;
}

// Deletes the planes, whose destructors release owned buffers, and leaves the picture ready for
// another init.
int MIPlane::iReset() {
  for (ImagePlane*& plane : pPlane) {
    delete plane;
    plane = nullptr;
  }
  iImgWidth = iImgHeight = iCrmWidth = iCrmHeight = iCrmFormat = -1;
  return 0;
}

// Accepts formats 2 and 4, whose divisors are 1, so every plane has the full width and height read
// here.
int MIPlane::iSavePPM(char* path) const {
  if ((iCrmFormat != 2 && iCrmFormat != 4) || pPlane[0] == nullptr) return kPlaneBadPaddingOrFile;
  FILE* f = nullptr;
  if (fopen_s(&f, path, "wb") != 0 || f == nullptr) {
    fprintf_s(stderr, "%s can not open\n", path);
    return kPlaneBadPaddingOrFile;
  }
  fprintf_s(f, "P6\n%d %d\n%d\n", iImgWidth, iImgHeight, 255);
  for (int y = 0; y < iImgHeight; ++y) {
    const unsigned char* p0 = pPlane[0]->ConstRow(y);
    const unsigned char* p1 = pPlane[1]->ConstRow(y);
    const unsigned char* p2 = pPlane[2]->ConstRow(y);
    for (int x = 0; x < iImgWidth; ++x) {
      // Each pixel is written as plane 2, plane 0, plane 1, the reverse of the packed import
      // above.
      std::fputc(p2[x], f);
      std::fputc(p0[x], f);
      std::fputc(p1[x], f);
    }
  }
  std::fclose(f);
  return 0;
}

// Writes plane 0 and then planes 1 and 2 one after another, each without stride padding.
int MIPlane::iDebugDump(char* path, bool flag) const {
  if (pPlane[0] == nullptr) return kPlaneBadPaddingOrFile;
  FILE* f = nullptr;
  if (fopen_s(&f, path, flag ? "r+b" : "wb") != 0 || f == nullptr) return kPlaneBadPaddingOrFile;
  for (int y = 0; y < iImgHeight; ++y) std::fwrite(pPlane[0]->ConstRow(y), 1, iImgWidth, f);
  for (int i = 1; i < 3; ++i) {
    for (int y = 0; y < iCrmHeight; ++y) std::fwrite(pPlane[i]->ConstRow(y), 1, iCrmWidth, f);
  }
  std::fclose(f);
  return 0;
}

namespace {
// The pixels must be contiguous with no row padding; 3 channels gives a colour header, any other
// value a greyscale one. Returns -1 on bad input or open failure, otherwise fclose's result.
int SavePacked(const unsigned char* pixels, int w, int h, int channels, const char* path) {
  FILE* f = nullptr;
  if (pixels == nullptr || w < 0 || h < 0 || fopen_s(&f, path, "wb") != 0 || f == nullptr) {
    fprintf_s(stderr, "fopen_s() failed\n");
    return -1;
  }
  if (channels == 3) {
    fprintf_s(f, "P6\n%d %d\n%d\n", w, h, 255);
  } else {
    fprintf_s(f, "P5\n%d %d\n%d\n", w, h, 255);
  }
  std::fwrite(pixels, 1, static_cast<size_t>(w) * static_cast<size_t>(h) * channels, f);
  return std::fclose(f);
}
}  // namespace

// save_ppm and save_pgm differ only in the channel count passed on.
int save_ppm(const unsigned char* rgb, int w, int h, const char* path) {
  return SavePacked(rgb, w, h, 3, path);
}

int save_pgm(const unsigned char* gray, int w, int h, const char* path) {
  return SavePacked(gray, w, h, 1, path);
}
