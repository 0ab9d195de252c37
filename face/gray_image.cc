/*
 * Turns gray or colour pixel bytes into 8-bit gray buffers, and crops, rotates, resizes and
 * re-contrasts them. GrayImageBuffer keeps its pixels in a reference-counted block that copies and
 * sub-views share, and the block is freed when the last view goes. Each view reaches its rows
 * through an offset and a per-row skip. ImageConverter checks strides and sizes, converts rows
 * through one shared helper, and hands resizing and rotation to the view helpers or to
 * GrayResampler. GrayResampler works in fixed point with 10 fractional bits, so 1024 is one pixel
 * or one full weight, over planes of one or more bytes per pixel.
 */
#include "face/gray_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "face/face_geometry.h"
#include "face/ii_image.h"
#include "platform/alloc.h"

namespace {

// Widens before negating, so INT32_MIN gives 2^31 instead of overflowing.
inline int64_t Abs64(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// Float to int after a range check (NaN and out-of-range values saturate).
int32_t ToInt(float v) {
  // v == v is false only for NaN, which maps to 0. The conversion below truncates toward zero, so
  // callers' +0.5 rounds only non-negative values up: -0.7 + 0.5 gives 0.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31, so it and anything larger saturate rather than
  // overflow the cast.
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The weights 306, 601 and 117 sum to 1024, so the shift by 10 gives a weighted mean. Pure white
// (255,255,255) stays 255, and pure red gives 306*255 >> 10 = 76. ARGB skips the leading alpha
// byte, and gray or any other mode returns the first byte.
inline uint8_t GrayOf(const uint8_t* p, KFace_InputColorMode mode) {
  uint32_t r, g, b;
  switch (mode) {
    case KFACE_COLOR_BGR: b = p[0]; g = p[1]; r = p[2]; break;
    case KFACE_COLOR_RGB: r = p[0]; g = p[1]; b = p[2]; break;
    case KFACE_COLOR_ARGB: r = p[1]; g = p[2]; b = p[3]; break;
    default: return p[0];
  }
  return static_cast<uint8_t>((306 * r + 601 * g + 117 * b) >> 10);
}

// Converts w x h pixels starting at src (rows stride apart) into dst rows dstPitch apart.
void ConvertRows(const uint8_t* src, int64_t stride, uint8_t* dst, int64_t dstPitch, uint32_t w, uint32_t h,
                 KFace_InputColorMode mode) {
  // A negative stride walks the source upward, so row offsets are kept in 64 bits. Gray rows are
  // copied as they are and other modes pixel by pixel. Only w bytes of each dst row are written.
  const int bpp = BytesPerPixelOf(mode);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = src + static_cast<int64_t>(y) * stride;
    uint8_t* out = dst + static_cast<int64_t>(y) * dstPitch;
    if (mode == KFACE_COLOR_GRAY) {
      std::memcpy(out, in, w);
    } else {
      for (uint32_t x = 0; x < w; ++x) out[x] = GrayOf(in + static_cast<int64_t>(x) * bpp, mode);
    }
  }
}

// Accepts negative strides (rows stored bottom-up) as long as their magnitude covers a row, and
// always refuses zero. For example, width 100 at 3 bytes a pixel needs |stride| >= 300.
bool StrideFits(int32_t stride, uint32_t width, int bpp) {
  return stride != 0 && Abs64(stride) >= static_cast<int64_t>(width) * bpp;
}

}  // namespace

// 0 marks an unknown mode. Each public entry point here refuses it before any row is converted.
int BytesPerPixelOf(KFace_InputColorMode mode) {
  switch (mode) {
    case KFACE_COLOR_GRAY: return 1;
    case KFACE_COLOR_BGR:
    case KFACE_COLOR_RGB: return 3;
    case KFACE_COLOR_ARGB: return 4;
    default: return 0;
  }
}

// Each end is scaled, rounded by +0.5 and truncated, and the size is the difference of the rounded
// ends, so boxes that share an edge share a pixel column. With Width() 200, nx 0.25 and nw 0.5: x
// = ToInt(50.5) = 50, the right end is ToInt(150.5) = 150, so w = 100.
void ImageShape::N2P(float nx, float ny, float nw, float nh, int* x, int* y, int* w, int* h) const {
  const float W = static_cast<float>(Width()), H = static_cast<float>(Height());
  *x = ToInt(W * nx + 0.5f);
  *y = ToInt(H * ny + 0.5f);
  // The differences are taken in 64 bits and saturate: the two ends of a huge box
  // lie up to 2^32 apart.
  auto span = [](int32_t end, int32_t start) {
    const int64_t d = static_cast<int64_t>(end) - start;
    return static_cast<int32_t>(d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : d);
  };
  *w = span(ToInt((nx + nw) * W + 0.5f), *x);
  *h = span(ToInt((ny + nh) * H + 0.5f), *y);
}

// ---------------------------------------------------------------------------------
// GrayImageBuffer

void GrayImageBuffer::Allocate(int32_t width, int32_t height) {
  // Sides below 1 or a failed allocation leave the buffer without a block. The product is taken in
  // size_t so large sides cannot overflow 32 bits. A new block starts with the one reference held
  // by this buffer.
  if (width < 1 || height < 1) return;
  Block* block = platform::New<Block>();
  if (block == nullptr) return;
  block->pixels = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(width) * static_cast<size_t>(height)));
  if (block->pixels == nullptr) {
    delete block;
    return;
  }
  block->references = 1;
  block_ = block;
  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
}

GrayImageBuffer::GrayImageBuffer(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  // A null source, or a stride shorter than a row, leaves the buffer empty. A negative width
  // passes this check as width 0 but is then refused by Allocate, and so is a height below 1.
  if (pixels == nullptr || !StrideFits(stride, width < 0 ? 0 : static_cast<uint32_t>(width), 1)) return;
  Allocate(width, height);
  if (block_ == nullptr) return;
  // Source rows are read stride apart, upward for a negative stride, and written packed, width
  // bytes apart.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(block_->pixels + static_cast<int64_t>(y) * width, pixels + static_cast<int64_t>(y) * stride,
                static_cast<size_t>(width));
}

GrayImageBuffer::GrayImageBuffer(int32_t width, int32_t height) { Allocate(width, height); }

GrayImageBuffer::GrayImageBuffer(const GrayImageBuffer& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // The rectangle must lie inside src, with the sums taken in 64 bits so a huge w or h cannot
  // wrap. Otherwise, or when src has no block, the view takes no block.
  if (src.block_ == nullptr || static_cast<uint64_t>(x) + w > src.width_ || static_cast<uint64_t>(y) + h > src.height_)
    return;
  block_ = src.block_;
  ++block_->references;
  width_ = w;
  height_ = h;
  // The view shares src's block without copying, and the row pitch (width_ + skip_) stays the
  // parent's, so skip_ grows by the columns the view drops. For a 100-wide parent with skip 0 and
  // x 10, y 5, w 20: offset 510, skip 80.
  offset_ = src.offset_ + x + (src.width_ + src.skip_) * y;
  skip_ = src.skip_ + src.width_ - w;
}

GrayImageBuffer::GrayImageBuffer(const GrayImageBuffer& other)
    : ImageShape(), ImageReaderWriter(), block_(other.block_), width_(other.width_), height_(other.height_),
      offset_(other.offset_), skip_(other.skip_) {
  // Shares the block, not a copy of the pixels: both buffers write the same memory, and the count
  // keeps it alive until both are destroyed.
  if (block_ != nullptr) ++block_->references;
}

GrayImageBuffer::~GrayImageBuffer() {
  // Only the last reference frees the pixel memory and the block.
  if (block_ != nullptr && --block_->references == 0) {
    platform::Free(block_->pixels);
    delete block_;
  }
}

const uint8_t* GrayImageBuffer::Data() const { return block_ == nullptr ? nullptr : block_->pixels + offset_; }
uint8_t* GrayImageBuffer::Data() { return block_ == nullptr ? nullptr : block_->pixels + offset_; }
// No null check: callers must hold a block and keep x and y in range. The product of y and the
// pitch is taken in 64 bits.
const uint8_t* GrayImageBuffer::At(uint32_t x, uint32_t y) const {
  return block_->pixels + offset_ + x + static_cast<uint64_t>(width_ + skip_) * y;
}
uint8_t* GrayImageBuffer::At(uint32_t x, uint32_t y) {
  return block_->pixels + offset_ + x + static_cast<uint64_t>(width_ + skip_) * y;
}
uint32_t GrayImageBuffer::ReferenceCountForTesting() const { return block_ == nullptr ? 0 : block_->references; }

void FillBorder(GrayImageViewRW& image, uint32_t m, uint8_t value) {
  const uint64_t w = image.Width(), h = image.Height();
  // Both sides must fit two borders of m, or nothing is painted. The top and bottom m rows are
  // filled whole, and the rows between only at their first and last m bytes; with h 10 and m 3,
  // rows 0-2 and 7-9 are filled whole.
  if (image.Data() == nullptr || h < 2ull * m || w < 2ull * m) return;
  for (uint64_t y = 0; y < h; ++y) {
    uint8_t* row = image.At(0, static_cast<uint32_t>(y));
    if (y < m || y >= h - m) {
      std::memset(row, value, static_cast<size_t>(w));
    } else {
      std::memset(row, value, m);
      std::memset(row + w - m, value, m);
    }
  }
}

// ---------------------------------------------------------------------------------
// ImageConverter

bool ImageConverter::ColourToGray(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                  KFace_InputColorMode mode, int32_t stride) {
  const int bpp = BytesPerPixelOf(mode);
  // An unknown mode or a zero stride fails even for an empty image. Zero height then succeeds
  // without looking at the pointers. dst is written packed, width bytes a row.
  if (bpp == 0 || stride == 0) return false;
  if (height == 0) return true;
  if (src == nullptr || dst == nullptr || !StrideFits(stride, width, bpp)) return false;
  ConvertRows(src, stride, dst, width, width, height, mode);
  return true;
}

bool ImageConverter::RectToGray(const uint8_t* src, GrayImageBuffer* dst, uint32_t srcWidth, uint32_t srcHeight,
                                uint32_t x, uint32_t y, uint32_t w, uint32_t h, KFace_InputColorMode mode,
                                int32_t stride) {
  const int bpp = BytesPerPixelOf(mode);
  if (bpp == 0 || stride == 0 || src == nullptr || dst == nullptr || dst->Data() == nullptr) return false;
  // The rectangle must lie inside the source, with the sums in 64 bits so a huge w or h cannot
  // wrap. dst may be larger and receives the rectangle at its top-left, rows at dst's own stride.
  if (x > srcWidth || y > srcHeight || static_cast<uint64_t>(x) + w > srcWidth ||
      static_cast<uint64_t>(y) + h > srcHeight)
    return false;
  if (!StrideFits(stride, srcWidth, bpp) || dst->Width() < w || dst->Height() < h) return false;
  // The start address of the rectangle's first pixel. With a negative stride, a larger y moves the
  // start lower in memory.
  const uint8_t* first = src + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * bpp;
  ConvertRows(first, stride, dst->Data(), dst->Stride(), w, h, mode);
  return true;
}

bool ImageConverter::MakeShrunk(const GrayImageBuffer& src, GrayImageBuffer** out, uint32_t maxArea) {
  // *out is cleared first, so on any later failure the caller sees null.
  if (out == nullptr) return false;
  *out = nullptr;
  const uint32_t w = src.Width(), h = src.Height();
  if (w == 0 || h == 0 || maxArea == 0 || src.Data() == nullptr) return false;
  const float r = static_cast<float>(w) / static_cast<float>(h);
  GrayImageBuffer* image;
  // Already within maxArea: a separate buffer holding a copy of the pixels, not a view of src's
  // block.
  if (static_cast<uint64_t>(w) * h <= maxArea) {
    image = platform::New<GrayImageBuffer>(src.Data(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                                           static_cast<int32_t>(src.Stride()));
    if (image != nullptr && !image->Valid()) {
      delete image;
      image = nullptr;
    }
  } else {
    // The shrunk size keeps the aspect ratio at an area of about maxArea: width sqrt(maxArea *
    // w/h), height sqrt(maxArea * h/w). For 400 x 100 with maxArea 10000, r is 4, giving 200 x 50,
    // exactly 10000 pixels. Each side is capped at 2e9 before the cast and at the source's own
    // side.
    const float product = static_cast<float>(maxArea) * r, quotient = static_cast<float>(maxArea) / r;
    // Sides of at least 1 (a very long strip would otherwise get a side of 0).
    const int32_t nw = std::max<int32_t>(1, static_cast<int32_t>(std::min(std::sqrt(static_cast<double>(product)), 2.0e9)));
    const int32_t nh = std::max<int32_t>(1, static_cast<int32_t>(std::min(std::sqrt(static_cast<double>(quotient)), 2.0e9)));
    image = platform::New<GrayImageBuffer>(std::min<int32_t>(nw, static_cast<int32_t>(w)),
                                           std::min<int32_t>(nh, static_cast<int32_t>(h)));
    if (image != nullptr && !image->Valid()) {
      delete image;
      image = nullptr;
    }
    if (image != nullptr) ResizeView(*image, src);
  }
  if (image == nullptr) return false;
  *out = image;
  return true;
}

bool ImageConverter::MakeImages(const uint8_t* pixels, GrayImageBuffer** gray, GrayImageBuffer** shrunk,
                                uint32_t width, uint32_t height, uint32_t maxArea, KFace_InputColorMode mode,
                                int32_t stride) {
  // The gray image is built first and the shrunk one is made from it. If either step fails, the
  // gray image is deleted and both outputs stay null. Sides above INT32_MAX are refused because
  // the buffer constructor takes int32.
  if (gray == nullptr) return false;
  *gray = nullptr;
  if (shrunk != nullptr) *shrunk = nullptr;
  const int bpp = BytesPerPixelOf(mode);
  if (pixels == nullptr || stride == 0 || width == 0 || height == 0 || maxArea == 0 || bpp == 0 ||
      width > INT32_MAX || height > INT32_MAX || !StrideFits(stride, width, bpp))
    return false;
  GrayImageBuffer* image = platform::New<GrayImageBuffer>(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (image == nullptr || !image->Valid() || !ColourToGray(pixels, image->Data(), width, height, mode, stride) ||
      (shrunk != nullptr && !MakeShrunk(*image, shrunk, maxArea))) {
    delete image;
    return false;
  }
  *gray = image;
  return true;
}

bool ImageConverter::MakeSizedGray(const uint8_t* pixels, GrayImageBuffer* out, GrayImageBuffer* full, uint32_t width,
                                   uint32_t height, uint32_t outWidth, uint32_t outHeight, KFace_InputColorMode mode,
                                   int32_t stride) {
  const int bpp = BytesPerPixelOf(mode);
  if (pixels == nullptr || out == nullptr || stride == 0 || bpp == 0 || width == 0 || height == 0 ||
      width > INT32_MAX || height > INT32_MAX || !StrideFits(stride, width, bpp))
    return false;
  // out must already exist at exactly outWidth x outHeight. A given full must match the source
  // size and receives the full-size gray copy. Without full, a temporary is made and deleted
  // before returning.
  if (out->Data() == nullptr || out->Width() != outWidth || out->Height() != outHeight) return false;
  GrayImageBuffer* temporary = nullptr;
  GrayImageBuffer* source = full;
  if (source == nullptr) {
    temporary = platform::New<GrayImageBuffer>(static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (temporary == nullptr || !temporary->Valid()) {
      delete temporary;
      return false;
    }
    source = temporary;
  } else if (full->Data() == nullptr || full->Width() != width || full->Height() != height) {
    return false;
  }
  ConvertRows(pixels, stride, source->Data(), source->Stride(), width, height, mode);
  // Equal sizes are copied row by row through At, which follows each buffer's own pitch.
  if (outWidth == width && outHeight == height)

    for (uint32_t y = 0; y < height; ++y) std::memcpy(out->At(0, y), source->At(0, y), width);
  else
    ResizeView(*out, *source);
  delete temporary;
  return true;
}

void ImageConverter::RotatedBounds(float x, float y, float w, float h, float angle, int& x0, int& y0, int& w0,
                                   int& h0) {
  // Passes -angle to RotatePoints with the box centre and returns the rounded axis-aligned box
  // around the four turned corners. w0 and h0 are differences of rounded ends, as in N2P.
  const float cx = x + w / 2, cy = y + h / 2;
  const float xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
  float rx[4], ry[4];
  RotatePoints(xs, ys, 4, -angle, cx, cy, cx, cy, rx, ry);
  const float minX = *std::min_element(rx, rx + 4), maxX = *std::max_element(rx, rx + 4);
  const float minY = *std::min_element(ry, ry + 4), maxY = *std::max_element(ry, ry + 4);
  x0 = ToInt(minX + 0.5f);
  y0 = ToInt(minY + 0.5f);
  w0 = ToInt(maxX + 0.5f) - x0;
  h0 = ToInt(maxY + 0.5f) - y0;
}

bool ImageConverter::CropRect(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcStride,
                              uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstStride, int32_t x,
                              int32_t y, KFace_InputColorMode mode) {
  const int b = BytesPerPixelOf(mode);
  if (b == 0 || src == nullptr || dst == nullptr || !StrideFits(srcStride, srcWidth, b) ||
      !StrideFits(dstStride, dstWidth, b))
    return false;
  // The whole destination is zeroed first, so any part of the rectangle outside the source stays
  // 0.
  for (uint32_t r = 0; r < dstHeight; ++r)
    std::memset(dst + static_cast<int64_t>(r) * dstStride, 0, static_cast<size_t>(dstWidth) * b);
  // Clips [x, x + dstWidth) x [y, y + dstHeight) to the source in 64 bits. With x -5, dstWidth 20
  // and srcWidth 10: x0 is 0 and x1 is 10, so 10 pixels land at dst column 5. No overlap still
  // returns true, with dst all zero.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + dstWidth, srcWidth);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + dstHeight, srcHeight);
  if (x1 <= x0 || y1 <= y0) return true;
  for (int64_t r = y0; r < y1; ++r)
    std::memcpy(dst + (r - y) * dstStride + (x0 - x) * b, src + r * srcStride + x0 * b, static_cast<size_t>((x1 - x0) * b));
  return true;
}

// Cuts the box's rotated bounds out of the source, zero outside it, then turns them by angle into
// a patch the size of the unturned box and resizes that patch into dst. nx, ny, nw and nh are
// fractions of the source size. The result is false if an allocation or the resize fails.
bool ImageConverter::CropRotateResize(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcStride,
                                      uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstStride,
                                      float nx, float ny, float nw, float nh, float angle,
                                      KFace_InputColorMode mode) {
  const int b = BytesPerPixelOf(mode);
  if (b == 0 || src == nullptr || dst == nullptr || dstWidth == 0 || dstHeight == 0 || dstWidth > INT32_MAX ||
      dstHeight > INT32_MAX || !StrideFits(dstStride, dstWidth, b) || !StrideFits(srcStride, srcWidth, b))
    return false;
  int x0, y0, w0, h0;
  RotatedBounds(srcWidth * nx, srcHeight * ny, srcWidth * nw, srcHeight * nh, angle, x0, y0, w0, h0);
  const int32_t rw = ToInt(srcWidth * nw + 0.5f), rh = ToInt(srcHeight * nh + 0.5f);
  // Empty boxes are refused, and so are bounds over 2^31 bytes.
  if (rw < 1 || rh < 1 || w0 < 1 || h0 < 1 || static_cast<int64_t>(w0) * h0 * b > (int64_t{1} << 31)) return false;
  uint8_t* patch = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(rw) * rh * b));
  uint8_t* bounds = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(w0) * h0 * b));
  bool ok = patch != nullptr && bounds != nullptr;
  if (ok) {
    CropRect(src, srcWidth, srcHeight, srcStride, bounds, static_cast<uint32_t>(w0), static_cast<uint32_t>(h0), w0 * b,
             x0, y0, mode);
    GrayResampler::RotateBilinear(patch, rw, rh, rw * b, b, bounds, w0, h0, w0 * b, b, angle);
    ok = GrayResampler::Resize(dst, static_cast<int32_t>(dstWidth), static_cast<int32_t>(dstHeight), dstStride, b, patch,
                               rw, rh, rw * b);
  }
  platform::Free(patch);
  platform::Free(bounds);
  return ok;
}

// The gray-buffer form of the same crop, rotate and resize. When the bounds lie strictly inside
// the source, the region is a shared view and nothing is copied; a box touching the right or
// bottom edge does not count as inside. Otherwise the bounds go into a fresh buffer filled by
// CopyRegionView. RotateView receives -angle as a double.
bool ImageConverter::CropRotateResize(GrayImageBuffer* src, ImageWriter* dst, float nx, float ny, float nw, float nh,
                                      float angle) {
  if (src == nullptr || dst == nullptr || src->Data() == nullptr || dst->Data() == nullptr) return false;
  const uint32_t W = src->Width(), H = src->Height();
  int x0, y0, w0, h0;
  RotatedBounds(W * nx, H * ny, W * nw, H * nh, angle, x0, y0, w0, h0);
  const int32_t rw = ToInt(W * nw + 0.5f), rh = ToInt(H * nh + 0.5f);
  if (rw < 1 || rh < 1 || w0 < 1 || h0 < 1) return false;
  GrayImageBuffer patch(rw, rh);
  if (!patch.Valid()) return false;
  if (x0 >= 0 && static_cast<int64_t>(x0) + w0 < W && y0 >= 0 && static_cast<int64_t>(y0) + h0 < H) {
    GrayImageBuffer region(*src, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(w0),
                           static_cast<uint32_t>(h0));
    RotateView(patch, region, -static_cast<double>(angle));
  } else {
    GrayImageBuffer region(w0, h0);
    if (!region.Valid()) return false;
    CopyRegionView(region, *src, x0, y0);
    RotateView(patch, region, -static_cast<double>(angle));
  }
  ResizeView(*dst, patch);
  return true;
}

// Acts only on images whose middle third has a mean of at least 60 and a range of at most 140. It
// then stretches the whole image's minimum..maximum onto 0..255 and bends the result with a table:
// below 127 by gammaLow, above by gammaHigh. Images under 3 pixels on a side, or flat ones, are
// left alone.
void ImageConverter::ContrastGamma(GrayImageViewRW& image, float gammaLow, float gammaHigh) {
  const uint32_t w = image.Width(), h = image.Height();
  if (image.Data() == nullptr || w < 3 || h < 3) return;
  uint64_t sum = 0, n = 0;
  uint8_t lo = 255, hi = 0;
  for (uint32_t y = h / 3; y < 2 * h / 3; ++y)
    for (uint32_t x = w / 3; x < 2 * w / 3; ++x) {
      const uint8_t p = *image.At(x, y);
      sum += p;
      ++n;
      lo = std::min(lo, p);
      hi = std::max(hi, p);
    }
  // n > 0 here, so hi >= lo and the byte cast of the range is exact.
  if (n == 0 || sum / n < 60 || static_cast<uint8_t>(hi - lo) > 140) return;
  // lo and hi keep the middle third's values; this full pass can only widen them.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t p = *image.At(x, y);
      lo = std::min(lo, p);
      hi = std::max(hi, p);
    }
  if (lo == hi) return;
  // The table is built for this call (a shared cache would race between threads).
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    double t;
    if (v < 127)
      t = std::pow(v / 127.0, static_cast<double>(gammaLow)) * 127.0;
    else if (v == 127)
      t = 127.0;
    else
      t = std::pow(v / 255.0, static_cast<double>(gammaHigh)) * 255.0;
    // A NaN result, from a NaN gamma, maps to 0. Other results are clamped to 0..255 and
    // truncated.
    const int i = !(t == t) ? 0 : t > 255.0 ? 255 : t < 0.0 ? 0 : static_cast<int>(t);
    table[v] = static_cast<uint8_t>(i);
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image.At(x, y);
      // Example: lo 50, hi 200 and pixel 125 give (75 * 255) / 150 = 127, which the table leaves
      // at 127.
      const int q = std::min(255, std::max(0, (*p - lo) * 255 / (hi - lo)));
      *p = table[q];
    }
}

// Moves the mean to mean and the standard deviation to scale. Each pixel becomes scale * (p - mu)
// / sigma + mean, clamped to 0..255. mu is the truncated integer mean.
void ImageConverter::Standardise(GrayImageViewRW& image, uint8_t mean, uint8_t scale) {
  const uint32_t w = image.Width(), h = image.Height();
  const uint64_t total = static_cast<uint64_t>(w) * h;
  if (image.Data() == nullptr || total == 0) return;
  uint64_t sum = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) sum += *image.At(x, y);
  const int mu = static_cast<uint8_t>(sum / total);
  double variance = 0.0;
  // Squared deviations are summed in blocks of 32767 pixels, small enough for exact integer sums.
  // Each block's mean folds into a running mean weighted by its share of the pixels seen. A first
  // block averaging 100 sets variance to 100, and a final one-pixel block with deviation 0 then
  // gives 100 - 100/32768.
  uint64_t seen = 0, blockSum = 0, blockCount = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const int64_t d = *image.At(x, y) - mu;
      blockSum += static_cast<uint64_t>(d * d);
      // The last pixel always closes the final block, however short it is.
      if (++blockCount == 32767 || (y == h - 1 && x == w - 1)) {
        seen += blockCount;
        variance += (static_cast<double>(blockSum) / blockCount - variance) * blockCount / seen;
        blockSum = blockCount = 0;
      }
    }
  // A flat image has no spread to divide by and is left as it is.
  if (variance < 0.00001) return;
  const double sigma = std::sqrt(variance);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image.At(x, y);
      const int v = static_cast<int>(scale * (*p - mu) / sigma) + mean;
      *p = static_cast<uint8_t>(std::min(255, std::max(0, v)));
    }
}

// ---------------------------------------------------------------------------------
// GrayResampler

namespace {
// Entry i is floor(1024 * sin(i / 1024)), so angles here are in 1/1024 radian, and 1608 is just
// under a quarter turn (pi/2 * 1024 is about 1608.5). The table is filled once, at static
// initialisation.
struct FloorSineTable {
  int16_t value[1609];
  FloorSineTable() {
    for (int i = 0; i < 1609; ++i) value[i] = static_cast<int16_t>(std::floor(1024.0 * std::sin(i / 1024.0)));
  }
};
const FloorSineTable kFloorSine;

// fx and fy are weights out of 1024, and the two weight factors multiply to 2^20, hence the shift
// by 20. Four pixels at 255 give exactly 255, and the largest sum, 255 << 20, fits in 32 bits.
inline uint8_t Blend(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t fx, uint32_t fy) {
  return static_cast<uint8_t>(((1024 - fy) * (p01 * fx + p00 * (1024 - fx)) + fy * (p11 * fx + p10 * (1024 - fx))) >> 20);
}

// Negative strides pass when their magnitude covers w * b bytes.
bool ValidPlane(const uint8_t* p, int32_t w, int32_t h, int32_t stride, int32_t b) {
  return p != nullptr && w >= 1 && h >= 1 && b >= 1 && Abs64(stride) >= static_cast<int64_t>(w) * b;
}
}  // namespace

// Reduces a into (-3216, 3216], about (-pi, pi] in these units (2 pi * 1024 is about 6433). It
// then folds a into the table's quarter turn: a past 1608 reads sin(pi - a) as entry 3216 - a, and
// a negative a uses -sin(-a). So 2000 reads entry 1216, and -2000 gives minus entry 1216.
int32_t GrayResampler::FixedSin(int32_t a) {
  a %= 6433;
  if (a > 3216) a -= 6433;
  if (a < -3216) a += 6433;
  if (a >= 0) return a < 1608 ? kFloorSine.value[a] : kFloorSine.value[3216 - a];
  return a >= -1608 ? -kFloorSine.value[-a] : -kFloorSine.value[a + 3216];
}

// Maps each destination pixel, measured from dst's centre, back through the rotation about src's
// centre and blends the 2x2 source pixels there. Only points with a full 2x2 neighbourhood inside
// the source are blended; all others get 127 in every byte, so a one-pixel-wide source yields all
// 127. Both planes are read with dst's b bytes per pixel.
void GrayResampler::RotateBilinear(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                                   const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                                   int32_t /*srcBytesPerPixel*/, float angle) {
  if (!ValidPlane(dst, dstWidth, dstHeight, dstStride, b) || !ValidPlane(src, srcWidth, srcHeight, srcStride, b)) return;
  // ToInt turns NaN or huge angles into finite values before the modulo. The cosine is then taken
  // as the sine a quarter turn (1608) ahead.
  const int32_t t = ToInt(angle * -1024.0f) % 6433;
  const int64_t s = FixedSin(t), c = FixedSin(t + 1608);
  const int64_t limitX = static_cast<int64_t>(srcWidth - 1) << 10, limitY = static_cast<int64_t>(srcHeight - 1) << 10;
  for (int32_t row = 0; row < dstHeight; ++row) {
    const int64_t dy = static_cast<int64_t>(row - dstHeight / 2) * 1024;
    uint8_t* out = dst + static_cast<int64_t>(row) * dstStride;
    for (int32_t col = 0; col < dstWidth; ++col) {
      const int64_t dx = static_cast<int64_t>(col - dstWidth / 2) * 1024;
      const int64_t sx = (static_cast<int64_t>(srcWidth / 2) << 10) - ((dy * s) >> 10) + ((c * dx) >> 10);
      const int64_t sy = (static_cast<int64_t>(srcHeight / 2) << 10) + ((dy * c) >> 10) + ((s * dx) >> 10);
      uint8_t* o = out + static_cast<int64_t>(col) * b;
      if (sx >= 0 && sx < limitX && sy >= 0 && sy < limitY) {
        const uint32_t fx = static_cast<uint32_t>(sx & 1023), fy = static_cast<uint32_t>(sy & 1023);
        const uint8_t* p = src + (sy >> 10) * srcStride + (sx >> 10) * b;
        const uint8_t* q = p + srcStride;
        for (int32_t k = 0; k < b; ++k) o[k] = Blend(p[k], p[k + b], q[k], q[k + b], fx, fy);
      } else {
        for (int32_t k = 0; k < b; ++k) o[k] = 127;
      }
    }
  }
}

void GrayResampler::ResizeBilinear(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                                   const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (!ValidPlane(dst, dstWidth, dstHeight, dstStride, b) || !ValidPlane(src, srcWidth, srcHeight, srcStride, b)) return;
  // Steps are source pixels per destination pixel, in 1/1024 units.
  const int64_t stepX = (static_cast<int64_t>(srcWidth) << 10) / dstWidth;
  const int64_t stepY = (static_cast<int64_t>(srcHeight) << 10) / dstHeight;
  // These limits keep the integer part at most size - 2, so the right and lower neighbours exist.
  // For a one-pixel side the limit is negative and the clamp lands on 0.
  const int64_t maxX = (static_cast<int64_t>(srcWidth) << 10) - 1025, maxY = (static_cast<int64_t>(srcHeight) << 10) - 1025;
  // Gray planes go to IIScaleImageStep except for an exact halving, which the loop below handles.
  if (b == 1 && (srcWidth != 2 * static_cast<int64_t>(dstWidth) || srcHeight != 2 * static_cast<int64_t>(dstHeight))) {
    // The gray case is the II scaler's bilinear pass (same steps, clamps and weights).
    IIScaleImageStep(dst, dstWidth, dstHeight, dstStride, src, srcWidth, srcHeight, srcStride);
    return;
  }
  for (int32_t row = 0; row < dstHeight; ++row) {
    // Samples at destination pixel centres. For 100 source rows to 50, the step is 2048 and row 0
    // sits at 512, halfway between source rows 0 and 1, which blend equally.
    int64_t sy = stepY / 2 - 512 + row * stepY;
    sy = std::max<int64_t>(0, std::min(sy, maxY));
    const int64_t y = sy >> 10;
    const uint32_t fy = static_cast<uint32_t>(sy & 1023);
    const uint8_t* r0 = src + y * srcStride;
    const uint8_t* r1 = y + 1 < srcHeight ? r0 + srcStride : r0;
    uint8_t* out = dst + static_cast<int64_t>(row) * dstStride;
    for (int32_t col = 0; col < dstWidth; ++col) {
      int64_t sx = stepX / 2 - 512 + col * stepX;
      sx = std::max<int64_t>(0, std::min(sx, maxX));
      const int64_t x = sx >> 10;
      const int64_t x1 = x + 1 < srcWidth ? x + 1 : x;  // a one-pixel side samples its pixel
      const uint32_t fx = static_cast<uint32_t>(sx & 1023);
      for (int32_t k = 0; k < b; ++k)
        out[col * b + k] = Blend(r0[x * b + k], r0[x1 * b + k], r1[x * b + k], r1[x1 * b + k], fx, fy);
    }
  }
}

// Averages each 2x2 block with truncation, so 10, 11, 12 and 13 give 46 >> 2 = 11. Anything but an
// exact halving on both sides is passed to ResizeBilinear.
void GrayResampler::Halve(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                          const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (!ValidPlane(dst, dstWidth, dstHeight, dstStride, b) || !ValidPlane(src, srcWidth, srcHeight, srcStride, b)) return;
  if (static_cast<int64_t>(srcWidth) != 2 * static_cast<int64_t>(dstWidth) ||
      static_cast<int64_t>(srcHeight) != 2 * static_cast<int64_t>(dstHeight)) {
    ResizeBilinear(dst, dstWidth, dstHeight, dstStride, b, src, srcWidth, srcHeight, srcStride);
    return;
  }
  for (int32_t row = 0; row < dstHeight; ++row) {
    const uint8_t* r0 = src + static_cast<int64_t>(2 * row) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    uint8_t* out = dst + static_cast<int64_t>(row) * dstStride;
    if (b == 1) {  // the gray case, without the channel loop
      for (int32_t col = 0; col < dstWidth; ++col)
        out[col] = static_cast<uint8_t>((r0[2 * col] + r0[2 * col + 1] + r1[2 * col] + r1[2 * col + 1]) >> 2);
      continue;
    }
    for (int32_t col = 0; col < dstWidth; ++col)
      for (int32_t k = 0; k < b; ++k) {
        const int64_t i = static_cast<int64_t>(2 * col) * b + k;
        out[col * b + k] = static_cast<uint8_t>((r0[i] + r0[i + b] + r1[i] + r1[i + b]) >> 2);
      }
  }
}

// Picks a path by size. Equal sizes are copied, growth on either axis uses ResizeBilinear, a
// shrink of at most 2 goes to Halve, and larger shrinks halve repeatedly first. Returns false only
// for invalid planes or a failed scratch allocation.
bool GrayResampler::Resize(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                           const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (!ValidPlane(dst, dstWidth, dstHeight, dstStride, b) || !ValidPlane(src, srcWidth, srcHeight, srcStride, b))
    return false;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    for (int32_t row = 0; row < dstHeight; ++row)
      std::memcpy(dst + static_cast<int64_t>(row) * dstStride, src + static_cast<int64_t>(row) * srcStride,
                  static_cast<size_t>(dstWidth) * b);
    return true;
  }
  if (dstWidth > srcWidth || dstHeight > srcHeight) {
    ResizeBilinear(dst, dstWidth, dstHeight, dstStride, b, src, srcWidth, srcHeight, srcStride);
    return true;
  }
  if (srcWidth <= 2 * static_cast<int64_t>(dstWidth) && srcHeight <= 2 * static_cast<int64_t>(dstHeight)) {
    Halve(dst, dstWidth, dstHeight, dstStride, b, src, srcWidth, srcHeight, srcStride);
    return true;
  }
  // Scratch buffers are sized for the first halving, with odd sides rounded up. Every later level
  // is smaller, so both buffers fit every level.
  const int32_t w1 = (srcWidth + 1) / 2, h1 = (srcHeight + 1) / 2;
  const size_t size = static_cast<size_t>(w1) * h1 * b;
  uint8_t* buffers[2] = {static_cast<uint8_t*>(platform::Malloc(size)), static_cast<uint8_t*>(platform::Malloc(size))};
  if (buffers[0] == nullptr || buffers[1] == nullptr) {
    platform::Free(buffers[0]);
    platform::Free(buffers[1]);
    return false;
  }
  const uint8_t* current = src;
  int32_t cw = srcWidth, ch = srcHeight, cs = srcStride, slot = 0;
  // Halves until each side is within 2x of the target, alternating buffers so a level is never
  // written over the one it reads. For 1000 x 1000 to 100 x 100 the levels are 500, 250 and 125,
  // and the final call maps 125 to 100, which Halve passes on to ResizeBilinear.
  while (cw > 2 * static_cast<int64_t>(dstWidth) || ch > 2 * static_cast<int64_t>(dstHeight)) {
    const int32_t nw = (cw + 1) / 2, nh = (ch + 1) / 2;
    Halve(buffers[slot], nw, nh, nw * b, b, current, cw, ch, cs);
    current = buffers[slot];
    slot ^= 1;
    cw = nw;
    ch = nh;
    cs = nw * b;
  }
  Halve(dst, dstWidth, dstHeight, dstStride, b, current, cw, ch, cs);
  platform::Free(buffers[0]);
  platform::Free(buffers[1]);
  return true;
}
