// Planar pictures of the saliency engine.
//
// ImagePlane holds one plane of 8-bit pixels, ImagePlaneFloat one plane of floats,
// MIPlane three byte planes with a chroma format. A plane either owns its buffer
// (rows rounded up to 16 pixels), lies over a caller's buffer, or views part of
// another plane (read-only or writable); a view never owns and its source must
// outlive it. Pixel (x, y) of the visible area is y * iStride + x pixels after
// pConstPixel (reading) or pPixel (writing).
//
// Operations return 0 or a code: 0x1001xxx for single planes, 0x1002xxx for MIPlane.
#pragma once

#include <cstdint>

constexpr int kPlaneBadInit = 0x1001000;
constexpr int kPlaneBadCopy = 0x1001002;
constexpr int kPlaneBadValue = 0x1001003;
constexpr int kPlaneBadPaddingOrFile = 0x1001004;
constexpr int kMIPlaneBadInit = 0x1002000;
constexpr int kMIPlaneBadCopy = 0x1002002;
constexpr int kMIPlaneBadSize = 0x1002004;
constexpr int kMIPlaneBadPadding = 0x1002006;

template <class Pixel>
class BasicImagePlane {
 public:
  BasicImagePlane() = default;
  ~BasicImagePlane() { iReset(); }
  BasicImagePlane(const BasicImagePlane&) = delete;
  BasicImagePlane& operator=(const BasicImagePlane&) = delete;

  // Owning plane of w x h pixels (not cleared).
  int iInit(int w, int h);
  // Plane over a caller's buffer; the visible area starts at (offX, offY).
  int iInit(int w, int h, Pixel* data, int stride, int bufHeight, int offX, int offY);
  // Read-only view of src's visible area at (x, y).
  int iInit(int w, int h, const BasicImagePlane* src, int x, int y);
  // Writable view of src's visible area at (x, y).
  int iInit(int w, int h, BasicImagePlane* src, int x, int y);

  // Changes the visible size, keeping the visible area inside the buffer.
  int iResetPicSize(int w, int h);
  int iResetPxlVal(int v);
  int iCopyPixel(const BasicImagePlane* src, int sx, int sy, int dx, int dy, int w, int h);
  // This plane's pixel (i, j) takes src's pixel (i + x, j + y) where both exist.
  int iCopyPixel(const BasicImagePlane* src, int x, int y);
  // Fills the margins around an innerW x innerH picture at (padX, padY) with its edges.
  int iPadding(int padX, int padY, int innerW, int innerH);
  int iReset();
  // Raw rows followed by neutral chroma filler; flag set: overwrite an existing file.
  int iDebugDump(char* path, bool flag) const;

  Pixel* pGetBufferPtr() { return pBuffer; }
  const Pixel* pGetConstBufferPtr() const { return pConstBuffer; }

  // Pixel access of the visible area (no checks).
  Pixel* Row(int y) { return pPixel + static_cast<std::ptrdiff_t>(y) * iStride; }
  const Pixel* ConstRow(int y) const { return pConstPixel + static_cast<std::ptrdiff_t>(y) * iStride; }

  Pixel* pBuffer = nullptr;
  Pixel* pPixel = nullptr;
  const Pixel* pConstBuffer = nullptr;
  const Pixel* pConstPixel = nullptr;
  int32_t iStride = -1;
  int32_t iBufHeight = -1;
  int32_t iWidth = -1;
  int32_t iHeight = -1;
  bool bOwnBuffer = false;

 private:
  int InitView(int w, int h, const BasicImagePlane* src, int x, int y);
  // How far the visible area may grow from pPixel/pConstPixel and stay in the buffer.
  int32_t maxWidth_ = -1;
  int32_t maxHeight_ = -1;
};

class ImagePlane : public BasicImagePlane<unsigned char> {
 public:
  // The visible area as a binary PGM (P5).
  int iSavePGM(char* path) const;
};

class ImagePlaneFloat : public BasicImagePlane<float> {};

class MIPlane {
 public:
  MIPlane() = default;
  ~MIPlane() { iReset(); }
  MIPlane(const MIPlane&) = delete;
  MIPlane& operator=(const MIPlane&) = delete;

  int iInit(int w, int h, int format);
  int iInit(int w, int h, int format,
            unsigned char* data0, int stride0, int bufHeight0, int offX0, int offY0,
            unsigned char* data1, int stride1, int bufHeight1, int offX1, int offY1,
            unsigned char* data2, int stride2, int bufHeight2, int offX2, int offY2);
  int iInit(int w, int h, const MIPlane* src, int x, int y);
  int iInit(int w, int h, MIPlane* src, int x, int y);
  int iResetPicSize(int w, int h);
  int iResetPxlVal(int a, int b, int c);
  // Packed 3-byte pixels (rows of exactly 3 * w bytes) into a format-4 plane set:
  // byte 0 to plane 2, byte 1 to plane 0, byte 2 to plane 1.
  int iCopyPixel(const unsigned char* packed, int w, int h);
  int iCopyPixel(const MIPlane* src, int sx, int sy, int dx, int dy, int w, int h);
  int iCopyPixel(const MIPlane* src, int x, int y);
  int iPadding(int padX, int padY, int innerW, int innerH);
  int iReset();

  int iGetImgWidth() const { return iImgWidth; }
  int iGetImgHeight() const { return iImgHeight; }
  int iGetCrmWidth() const { return iCrmWidth; }
  int iGetCrmHeight() const { return iCrmHeight; }
  int iGetCrmFormat() const { return iCrmFormat; }
  ImagePlane* pGetImagePlane(int i) { return pPlane[i]; }
  const ImagePlane* pGetConstImagePlane(int i) const { return pPlane[i]; }

  // Formats 2 and 4 as a binary PPM (P6): per pixel plane 2, plane 0, plane 1.
  int iSavePPM(char* path) const;
  int iDebugDump(char* path, bool flag) const;

  ImagePlane* pPlane[3] = {nullptr, nullptr, nullptr};
  int32_t iImgWidth = -1;
  int32_t iImgHeight = -1;
  int32_t iCrmWidth = -1;
  int32_t iCrmHeight = -1;
  int32_t iCrmFormat = -1;

 private:
  int CreatePlanes();
  template <class Source>
  int InitView(int w, int h, Source* src, int x, int y);
  int HorizontalDivisor() const;
  int VerticalDivisor() const;
};

// Chroma format divisors: five horizontal, then five vertical (formats 0 to 4).
extern const int32_t kChromaDivisors[10];

// Debug writers of packed pictures; return the result of closing the file.
int save_ppm(const unsigned char* rgb, int w, int h, const char* path);
int save_pgm(const unsigned char* gray, int w, int h, const char* path);
