// The face engine's 8-bit gray images: an abstract shape with read and write
// interfaces, an owning reference-counted buffer and two non-owning views; the
// conversion of caller pixels into gray images; and the fixed-point resampler that
// cuts, rotates and scales face patches.
//
// "Skip" is the count of bytes between the end of one row and the start of the next,
// so the row pitch is width + skip. Reference counts are not atomic: an image is used
// by one thread at a time.
#pragma once

#include <cstdint>

#include "face/kface_records.h"

class ImageShape {
 public:
  virtual ~ImageShape() {}
  virtual uint32_t Width() const = 0;
  virtual uint32_t Height() const = 0;
  virtual uint32_t Skip() const = 0;
  virtual uint32_t PixelSize() const { return 1; }
  virtual uint32_t Stride() const { return Width() + Skip(); }
  // Pixel rectangle of a normalised box: x = (int)(Width * nx + 0.5), ...
  void N2P(float nx, float ny, float nw, float nh, int* x, int* y, int* w, int* h) const;
};

class ImageReader : public virtual ImageShape {
 public:
  virtual const uint8_t* Data() const = 0;
  virtual const uint8_t* At(uint32_t x, uint32_t y) const = 0;
  virtual const uint8_t* PixelPtr(uint32_t x, uint32_t y) const = 0;
};

class ImageWriter : public virtual ImageShape {
 public:
  virtual uint8_t* Data() = 0;
  virtual uint8_t* At(uint32_t x, uint32_t y) = 0;
  virtual uint8_t* PixelPtr(uint32_t x, uint32_t y) = 0;
};

class ImageReaderWriter : public ImageReader, public ImageWriter {};

// Owns one reference to a shared pixel block. A block that cannot be allocated
// leaves an empty image (Data() null, 0 x 0).
class GrayImageBuffer : public ImageReaderWriter {
 public:
  GrayImageBuffer(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);
  GrayImageBuffer(int32_t width, int32_t height);
  // Shares src's block: the rectangle (x, y, w, h) of src, which must lie inside it.
  GrayImageBuffer(const GrayImageBuffer& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
  GrayImageBuffer(const GrayImageBuffer& other);
  GrayImageBuffer& operator=(const GrayImageBuffer&) = delete;
  ~GrayImageBuffer() override;

  bool Valid() const { return block_ != nullptr; }
  uint32_t Width() const override { return width_; }
  uint32_t Height() const override { return height_; }
  uint32_t Skip() const override { return skip_; }
  const uint8_t* Data() const override;
  const uint8_t* At(uint32_t x, uint32_t y) const override;
  const uint8_t* PixelPtr(uint32_t x, uint32_t y) const override { return At(x, y); }
  uint8_t* Data() override;
  uint8_t* At(uint32_t x, uint32_t y) override;
  uint8_t* PixelPtr(uint32_t x, uint32_t y) override { return At(x, y); }
  uint32_t ReferenceCountForTesting() const;

 private:
  struct Block {
    uint32_t references;
    uint8_t* pixels;
  };
  void Allocate(int32_t width, int32_t height);
  Block* block_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t offset_ = 0;
  uint32_t skip_ = 0;
};

class GrayImageView : public ImageReader {
 public:
  GrayImageView(const uint8_t* data, uint32_t width, uint32_t height, uint32_t skip)
      : data_(data), width_(width), height_(height), skip_(skip) {}
  uint32_t Width() const override { return width_; }
  uint32_t Height() const override { return height_; }
  uint32_t Skip() const override { return skip_; }
  const uint8_t* Data() const override { return data_; }
  const uint8_t* At(uint32_t x, uint32_t y) const override {
    return data_ + x + static_cast<uint64_t>(width_ + skip_) * y;
  }
  const uint8_t* PixelPtr(uint32_t x, uint32_t y) const override { return At(x, y); }

 protected:
  const uint8_t* data_;
  uint32_t width_;
  uint32_t height_;
  uint32_t skip_;
};

class GrayImageViewRW : public GrayImageView, public ImageWriter {
 public:
  GrayImageViewRW(uint8_t* data, uint32_t width, uint32_t height, uint32_t skip)
      : GrayImageView(data, width, height, skip) {}
  uint32_t Width() const override { return width_; }
  uint32_t Height() const override { return height_; }
  uint32_t Skip() const override { return skip_; }
  const uint8_t* Data() const override { return data_; }
  const uint8_t* At(uint32_t x, uint32_t y) const override { return GrayImageView::At(x, y); }
  const uint8_t* PixelPtr(uint32_t x, uint32_t y) const override { return At(x, y); }
  uint8_t* Data() override { return const_cast<uint8_t*>(data_); }
  uint8_t* At(uint32_t x, uint32_t y) override { return const_cast<uint8_t*>(GrayImageView::At(x, y)); }
  uint8_t* PixelPtr(uint32_t x, uint32_t y) override { return At(x, y); }
};

// Sets the first and last m rows and columns to value, only when the image is at
// least 2m wide and high.
void FillBorder(GrayImageViewRW& image, uint32_t m, uint8_t value);

// Bytes per pixel of a colour mode: 1, 3, 3, 4; 0 for an unknown mode.
int BytesPerPixelOf(KFace_InputColorMode mode);

// Conversions from caller pixels. Gray = (306 R + 601 G + 117 B) >> 10. Bytes per
// pixel come from the mode; a stride (of either sign) shorter than a row is refused.
class ImageConverter {
 public:
  static bool ColourToGray(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                           KFace_InputColorMode mode, int32_t stride);
  static bool RectToGray(const uint8_t* src, GrayImageBuffer* dst, uint32_t srcWidth, uint32_t srcHeight, uint32_t x,
                         uint32_t y, uint32_t w, uint32_t h, KFace_InputColorMode mode, int32_t stride);
  static bool MakeImages(const uint8_t* pixels, GrayImageBuffer** gray, GrayImageBuffer** shrunk, uint32_t width,
                         uint32_t height, uint32_t maxArea, KFace_InputColorMode mode, int32_t stride);
  static bool MakeShrunk(const GrayImageBuffer& src, GrayImageBuffer** out, uint32_t maxArea);
  static bool MakeSizedGray(const uint8_t* pixels, GrayImageBuffer* out, GrayImageBuffer* full, uint32_t width,
                            uint32_t height, uint32_t outWidth, uint32_t outHeight, KFace_InputColorMode mode,
                            int32_t stride);
  static void RotatedBounds(float x, float y, float w, float h, float angle, int& x0, int& y0, int& w0, int& h0);
  // Copies the part of (x, y, dstWidth, dstHeight) inside the source into a zeroed dst.
  static bool CropRect(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcStride, uint8_t* dst,
                       uint32_t dstWidth, uint32_t dstHeight, int32_t dstStride, int32_t x, int32_t y,
                       KFace_InputColorMode mode);
  static bool CropRotateResize(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, int32_t srcStride,
                               uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, int32_t dstStride, float nx,
                               float ny, float nw, float nh, float angle, KFace_InputColorMode mode);
  static bool CropRotateResize(GrayImageBuffer* src, ImageWriter* dst, float nx, float ny, float nw, float nh,
                               float angle);
  static void ContrastGamma(GrayImageViewRW& image, float gammaLow, float gammaHigh);
  static void Standardise(GrayImageViewRW& image, uint8_t mean, uint8_t scale);
};

// 10-bit fixed-point resampling of b-byte pixels, channels independent.
class GrayResampler {
 public:
  // S[i] = floor(1024 sin(i / 1024)); a in 1/1024 radian.
  static int32_t FixedSin(int32_t a);
  static void RotateBilinear(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                             const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                             int32_t srcBytesPerPixel, float angle);
  static void ResizeBilinear(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                             const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride);
  static void Halve(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                    const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride);
  static bool Resize(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t b,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride);
};
