// The image record of the analysis code and its core utilities: creation over owned
// or attached pixels, pixel access, copies, mirrors and rotations, and turning a
// picture upright from its Exif orientation.
//
// Pixel (x, y) starts at data + x * bytesPerPixel + y * stride. Rows may carry
// padding after width * bytesPerPixel bytes; no function writes it. Functions that
// take two images read the first and write the second and refuse the same record
// twice. Results are _ksm_Result codes; the create functions return null on failure
// and leave nothing allocated.
#pragma once

#include <cstdint>

#include "foundation/ksm_base.h"

// Pixel layout; the bytes per pixel and the channel offsets follow from the value.
enum _ksm_PixelOrder : int32_t {
  KSM_ORDER_GRAY = 0,
  KSM_ORDER_RGB = 1,
  KSM_ORDER_BGR = 2,
  KSM_ORDER_RGBA = 3,
  KSM_ORDER_BGRA = 4,
  KSM_ORDER_ARGB = 5,
  KSM_ORDER_ABGR = 6,
  KSM_ORDER_YUV = 7,  // bytes Y, U, V
  KSM_ORDER_LAB = 8,  // bytes L (0..100 scale), a + 128, b + 128
};

struct _ksm_Image {
  uint8_t* data;          // first byte of the top row
  int32_t width;
  int32_t height;
  int32_t stride;         // bytes from one row start to the next
  _ksm_PixelOrder order;
  int32_t bytesPerPixel;
  int32_t ownsData;       // 1: data is freed by KsiuDispose; 0: it is the caller's
};

// Largest pixel count of an image that owns its pixels (attached pixels have no limit).
constexpr int64_t kKsiuMaxPixels = 16000000;

// True for the nine layouts above.
bool KsiuIsValidOrder(int order);
// Bytes per pixel of a valid order; 0 for any other value.
int KsiuBytesPerPixel(int order);

// Creation of owned images. Sides below 1, more than 16,000,000 pixels, an order
// outside the table or a failed allocation give null.
_ksm_Image* KsiuCreate(int width, int height, _ksm_PixelOrder order, const ksm_PackedUchar& colour);
_ksm_Image* KsiuCreate(int width, int height, _ksm_PixelOrder order);
// A record over the caller's pixels (not freed by KsiuDispose), of any pixel count.
// Null for null data, sides below 1, an unknown order or |stride| below width *
// bytesPerPixel. A negative stride attaches bottom-up rows: data is the top row and
// each next row starts |stride| bytes before the previous one.
_ksm_Image* KsiuCreateAttatchData(uint8_t* data, int width, int height, int stride, _ksm_PixelOrder order);
// An owning copy of height rows of width * bytesPerPixel bytes read stride apart.
_ksm_Image* KsiuCreateFromData(const uint8_t* data, int width, int height, int stride, _ksm_PixelOrder order);
_ksm_Image* KsiuCreateClone(const _ksm_Image* src);
// An owning copy of the rectangle, which must lie wholly inside src.
_ksm_Image* KsiuCreateCrop(const _ksm_Image* src, const ksm_Rect& rect);
// Points an attached record at other pixels (of any pixel count): 3 for a null
// argument, an owning image, sides below 1, an unknown order or a stride below width *
// bytesPerPixel; 0 otherwise.
int KsiuReplaceAttatchedData(_ksm_Image* image, uint8_t* data, int width, int height, int stride,
                             _ksm_PixelOrder order);
// Frees the record (and owned pixels) and clears the caller's pointer.
void KsiuDispose(_ksm_Image** pp);

// Pixel access. The pointer and GetPixel forms do not check bounds; SetPixel writes
// nothing outside the image.
const uint8_t* KsiuGetConstPointer(const _ksm_Image* image, int x, int y);
uint8_t* KsiuGetPointer(const _ksm_Image* image, int x, int y);
ksm_PackedUchar KsiuGetPixel(const _ksm_Image* image, int x, int y);
ksm_PackedUchar KsiuGetPixel(const _ksm_Image* image, const uint8_t* p);
void KsiuSetPixel(_ksm_Image* image, int x, int y, const ksm_PackedUchar& colour);
void KsiuSetPixel(_ksm_Image* image, uint8_t* p, const ksm_PackedUchar& colour);
int KsiuClear(_ksm_Image* image, const ksm_PackedUchar& colour);
int KsiuClear(_ksm_Image* image);
// Byte offsets of R, G, B and A (-1 when there is no alpha); all 0 for grey, YUV,
// Lab and unknown orders.
void KsiuGetRgbOffset(_ksm_PixelOrder order, int& r, int& g, int& b, int& a);

// Copies and exact geometric transforms. 3 for null or identical images, or when dst
// does not have the required size and order; 0 otherwise.
int KsiuCopy(const _ksm_Image* src, _ksm_Image* dst);
int KsiuFlip(const _ksm_Image* src, _ksm_Image* dst);         // top to bottom
int KsiuFlop(const _ksm_Image* src, _ksm_Image* dst);         // left to right
int KsiuRotate180(const _ksm_Image* src, _ksm_Image* dst);
int KsiuRotateLeft(const _ksm_Image* src, _ksm_Image* dst);   // 90 degrees counter-clockwise
int KsiuRotateRight(const _ksm_Image* src, _ksm_Image* dst);  // 90 degrees clockwise

// Rotation about the centres by angle radians (positive turns the picture
// counter-clockwise), sampled bilinearly in 1/1024 pixel. Destination pixels whose
// source falls outside keep their content. 3 for null or identical images or
// different orders.
int KsiuRotate(const _ksm_Image* src, _ksm_Image* dst, float angle);

// Fixed-point sine of an angle in 1/1024 radian, scaled by 1024.
int KsiuFixedSine(int angle);

// Replaces image by its upright form for an Exif orientation (1..8): 12 outside that
// range, 4 when the new image cannot be made (the caller's image is then kept, or for
// 5 and 7 left turned but not mirrored), 0 on success.
int KsiuAdjustToExifOrientation(_ksm_Image*& image, int orientation);
