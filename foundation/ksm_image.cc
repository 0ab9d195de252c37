/*
 * Implements the image record and its operations. Creation checks the order and sides before
 * anything is allocated. Owned images are packed, with stride equal to width * bytesPerPixel, and
 * filled with a colour; attached ones only describe the caller's buffer. Row walks go through
 * Row() or the stride, so padding and bottom-up (negative-stride) rows are handled the same way as
 * top-down ones. Two-image operations first refuse null or identical records and mismatched
 * shapes, then copy rows or remap pixels into dst. Free rotation uses a fixed-point sine table in
 * 1/1024 units, and the Exif adjustment chains the exact transforms, replacing the caller's image
 * after each one.
 */
#include "foundation/ksm_image.h"

#include <cmath>
#include <cstring>

#include "platform/alloc.h"

namespace {

// Bytes per pixel and R, G, B, A byte offsets of each order.
struct OrderInfo {
  int bytesPerPixel;
  int r, g, b, a;
};
// Indexed directly by the _ksm_PixelOrder value 0..8, so callers must validate the order first. An
// alpha offset of -1 means the order has no alpha byte.
constexpr OrderInfo kOrders[9] = {
    {1, 0, 0, 0, 0},  {3, 0, 1, 2, -1}, {3, 2, 1, 0, -1}, {4, 0, 1, 2, 3}, {4, 2, 1, 0, 3},
    {4, 1, 2, 3, 0},  {4, 3, 2, 1, 0},  {3, 0, 0, 0, 0},  {3, 0, 0, 0, 0},
};

// Two-image functions reject these cases, so src is never read while it is being overwritten.
bool SameRecordOrNull(const _ksm_Image* src, const _ksm_Image* dst) {
  return src == nullptr || dst == nullptr || src == dst;
}

// What every record needs: a known order (it indexes the table, so one outside it is
// refused rather than read) and sides of at least one pixel (a side of 0 would leave the
// resize dividing by zero or halving forever).
bool ShapeIsValid(int width, int height, int order) {
  return KsiuIsValidOrder(order) && width >= 1 && height >= 1;
}

// An owned image is also limited in its pixel count; an attached one is as large as
// the caller's buffer.
bool GeometryIsValid(int width, int height, int order) {
  return ShapeIsValid(width, height, order) && static_cast<int64_t>(width) * height <= kKsiuMaxPixels;
}

// |stride| covers a row of pixels, so rows never overlap (64-bit arithmetic).
bool StrideCoversRow(int width, int stride, int order) {
  const int64_t magnitude = stride < 0 ? -static_cast<int64_t>(stride) : static_cast<int64_t>(stride);
  return magnitude >= static_cast<int64_t>(width) * kOrders[order].bytesPerPixel;
}

// Pixel bytes of one row without padding; copies move exactly this much, so the padding of dst
// keeps its bytes.
size_t RowBytes(const _ksm_Image* image) {
  return static_cast<size_t>(image->width) * static_cast<size_t>(image->bytesPerPixel);
}

// Pointer arithmetic is signed, so with a negative stride row y lies below data in memory.
uint8_t* Row(const _ksm_Image* image, int y) {
  return image->data + static_cast<ptrdiff_t>(y) * image->stride;
}

void FillPixels(_ksm_Image* image, const ksm_PackedUchar& colour) {
  const int bpp = image->bytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(image->width) * static_cast<size_t>(bpp);
  bool uniform = true;
  for (int i = 1; i < bpp; ++i) uniform = uniform && colour.c[i] == colour.c[0];
  // Example: grey has one byte, so the check loop never runs and memset is used. RGB {10, 20, 30}
  // is not uniform and takes the copying path.
  if (uniform) {
    for (int y = 0; y < image->height; ++y) std::memset(Row(image, y), colour.c[0], rowBytes);
    return;
  }
  // The first row pixel by pixel, the others copied from it.
  uint8_t* first = Row(image, 0);
  for (int x = 0; x < image->width; ++x) std::memcpy(first + static_cast<size_t>(x) * bpp, colour.c, static_cast<size_t>(bpp));
  for (int y = 1; y < image->height; ++y) std::memcpy(Row(image, y), first, rowBytes);
}

bool SameShape(const _ksm_Image* a, const _ksm_Image* b) {
  return a->width == b->width && a->height == b->height && a->order == b->order &&
         a->bytesPerPixel == b->bytesPerPixel;
}

// The 90-degree turns need dst with width and height swapped and the same layout.
bool TransposedShape(const _ksm_Image* a, const _ksm_Image* b) {
  return a->width == b->height && a->height == b->width && a->order == b->order &&
         a->bytesPerPixel == b->bytesPerPixel;
}

// Copies src pixel (x, y) to dst pixel map(x, y) for every pixel.
template <class Map>
void Remap(const _ksm_Image* src, _ksm_Image* dst, Map map) {
  // src is read in row order and map picks where each pixel lands, so callers must check that
  // every mapped position exists in dst.
  const int bpp = src->bytesPerPixel;
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = Row(src, y);
    for (int x = 0; x < src->width; ++x, s += bpp) {
      int dx, dy;
      map(x, y, dx, dy);
      std::memcpy(Row(dst, dy) + static_cast<ptrdiff_t>(dx) * bpp, s, static_cast<size_t>(bpp));
    }
  }
}

// T[i] = floor(1024 * sin(i / 1024)) for i = 0 .. 1608.
const int* SineTable() {
  // Built once on first use as a function-local static. 1608 is just under 1024 * pi / 2 (about
  // 1608.5), so the table covers a quarter turn.
  static const struct Table {
    int v[1609];
    Table() {
      for (int i = 0; i <= 1608; ++i) v[i] = static_cast<int>(std::floor(1024.0 * std::sin(i / 1024.0)));
    }
  } table;
  return table.v;
}

}  // namespace

bool KsiuIsValidOrder(int order) { return order >= KSM_ORDER_GRAY && order <= KSM_ORDER_LAB; }

int KsiuBytesPerPixel(int order) { return KsiuIsValidOrder(order) ? kOrders[order].bytesPerPixel : 0; }

_ksm_Image* KsiuCreate(int width, int height, _ksm_PixelOrder order, const ksm_PackedUchar& colour) {
  // Validation comes before any allocation, so a refused shape allocates nothing.
  if (!GeometryIsValid(width, height, order)) return nullptr;
  _ksm_Image* image = platform::New<_ksm_Image>();
  if (image == nullptr) return nullptr;
  const int bpp = kOrders[order].bytesPerPixel;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bpp);
  image->data = static_cast<uint8_t*>(platform::Malloc(bytes));
  if (image->data == nullptr) {
    delete image;
    return nullptr;
  }
  image->width = width;
  image->height = height;
  // Cannot overflow: at most 16,000,000 pixels times 4 bytes.
  image->stride = width * bpp;
  image->order = order;
  image->bytesPerPixel = bpp;
  image->ownsData = 1;
  FillPixels(image, colour);
  return image;
}

_ksm_Image* KsiuCreate(int width, int height, _ksm_PixelOrder order) {
  // The image is filled with zero bytes in every channel.
  return KsiuCreate(width, height, order, ksm_PackedUchar{{0, 0, 0, 0}});
}

_ksm_Image* KsiuCreateAttatchData(uint8_t* data, int width, int height, int stride, _ksm_PixelOrder order) {
  // No pixel limit here: the record only describes the caller's buffer. A negative
  // stride attaches bottom-up rows: data is the top row, the next row starts |stride|
  // bytes before it.
  if (data == nullptr || !ShapeIsValid(width, height, order) || !StrideCoversRow(width, stride, order)) {
    return nullptr;
  }
  _ksm_Image* image = platform::New<_ksm_Image>();
  if (image == nullptr) return nullptr;
  image->data = data;
  image->width = width;
  image->height = height;
  image->stride = stride;
  image->order = order;
  image->bytesPerPixel = kOrders[order].bytesPerPixel;
  image->ownsData = 0;
  return image;
}

_ksm_Image* KsiuCreateFromData(const uint8_t* data, int width, int height, int stride, _ksm_PixelOrder order) {
  if (data == nullptr || !GeometryIsValid(width, height, order)) return nullptr;
  const int64_t rowBytes = static_cast<int64_t>(width) * kOrders[order].bytesPerPixel;
  // The stride is compared signed, so a negative stride gives null here, unlike attachment. Only
  // rowBytes per row are copied, so source padding is dropped and the copy is packed.
  if (stride < rowBytes) return nullptr;
  _ksm_Image* image = KsiuCreate(width, height, order);
  if (image == nullptr) return nullptr;
  for (int y = 0; y < height; ++y) {
    std::memcpy(Row(image, y), data + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(rowBytes));
  }
  return image;
}

_ksm_Image* KsiuCreateClone(const _ksm_Image* src) {
  if (src == nullptr) return nullptr;
  // The clone is owning and packed whatever src was. An attached src with a negative stride or
  // more than kKsiuMaxPixels pixels therefore yields null.
  return KsiuCreateFromData(src->data, src->width, src->height, src->stride, src->order);
}

_ksm_Image* KsiuCreateCrop(const _ksm_Image* src, const ksm_Rect& rect) {
  if (src == nullptr || rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1) return nullptr;
  // The sums are taken in 64 bits so a large x + width cannot wrap. Example: x = 10 and width 5 on
  // a 15-wide image gives 15, which is accepted.
  if (static_cast<int64_t>(rect.x) + rect.width > src->width) return nullptr;
  if (static_cast<int64_t>(rect.y) + rect.height > src->height) return nullptr;
  _ksm_Image* image = KsiuCreate(rect.width, rect.height, src->order);
  if (image == nullptr) return nullptr;
  for (int r = 0; r < rect.height; ++r) {
    std::memcpy(Row(image, r), KsiuGetConstPointer(src, rect.x, rect.y + r), RowBytes(image));
  }
  return image;
}

int KsiuReplaceAttatchedData(_ksm_Image* image, uint8_t* data, int width, int height, int stride,
                             _ksm_PixelOrder order) {
  // Owning records are refused, so their allocated pixels are never dropped; ownsData stays 0.
  if (image == nullptr || data == nullptr || image->ownsData) return KSM_RESULT_BAD_ARGUMENT;
  if (!ShapeIsValid(width, height, order)) return KSM_RESULT_BAD_ARGUMENT;
  // The stride is compared signed, so bottom-up strides are refused here although
  // KsiuCreateAttatchData accepts them.
  if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * kOrders[order].bytesPerPixel) {
    return KSM_RESULT_BAD_ARGUMENT;
  }
  image->data = data;
  image->width = width;
  image->height = height;
  image->stride = stride;
  image->order = order;
  image->bytesPerPixel = kOrders[order].bytesPerPixel;
  return KSM_RESULT_OK;
}

void KsiuDispose(_ksm_Image** pp) {
  if (pp == nullptr || *pp == nullptr) return;
  // Attached pixels belong to the caller and are left alone; only the record is deleted.
  if ((*pp)->ownsData && (*pp)->data != nullptr) platform::Free((*pp)->data);
  delete *pp;
  *pp = nullptr;
}

const uint8_t* KsiuGetConstPointer(const _ksm_Image* image, int x, int y) {
  // No null or bounds check; x and y must already lie inside the image.
  return image->data + static_cast<ptrdiff_t>(y) * image->stride + static_cast<ptrdiff_t>(x) * image->bytesPerPixel;
}

uint8_t* KsiuGetPointer(const _ksm_Image* image, int x, int y) {
  return image->data + static_cast<ptrdiff_t>(y) * image->stride + static_cast<ptrdiff_t>(x) * image->bytesPerPixel;
}

ksm_PackedUchar KsiuGetPixel(const _ksm_Image* image, int x, int y) {
  return KsiuGetPixel(image, KsiuGetConstPointer(image, x, y));
}

ksm_PackedUchar KsiuGetPixel(const _ksm_Image* image, const uint8_t* p) {
  // Bytes past bytesPerPixel stay 0; for example grey yields {v, 0, 0, 0}.
  ksm_PackedUchar colour{{0, 0, 0, 0}};
  std::memcpy(colour.c, p, static_cast<size_t>(image->bytesPerPixel));
  return colour;
}

void KsiuSetPixel(_ksm_Image* image, int x, int y, const ksm_PackedUchar& colour) {
  if (image == nullptr || x < 0 || y < 0 || x >= image->width || y >= image->height) return;
  std::memcpy(KsiuGetPointer(image, x, y), colour.c, static_cast<size_t>(image->bytesPerPixel));
}

void KsiuSetPixel(_ksm_Image* image, uint8_t* p, const ksm_PackedUchar& colour) {
  if (image == nullptr || p == nullptr) return;
  // Bottom-up rows (negative stride) span from the last row's start to the end of the first.
  const intptr_t first = reinterpret_cast<intptr_t>(image->data);
  // Example: stride -12, height 3 and data D give last = D - 24, so writes are accepted only from
  // D - 24 up to D + 12.
  const intptr_t last = first + static_cast<intptr_t>(image->stride) * (image->height - 1);
  const uintptr_t begin = static_cast<uintptr_t>(image->stride < 0 ? last : first);
  const uintptr_t end = static_cast<uintptr_t>(image->stride < 0 ? first : last) +
                        static_cast<uintptr_t>(image->stride < 0 ? -image->stride : image->stride);
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // The whole pixel must lie inside the buffer, not only its first byte.
  if (at < begin || at + static_cast<uintptr_t>(image->bytesPerPixel) > end) return;
  std::memcpy(p, colour.c, static_cast<size_t>(image->bytesPerPixel));
}

int KsiuClear(_ksm_Image* image, const ksm_PackedUchar& colour) {
  if (image == nullptr) return KSM_RESULT_BAD_ARGUMENT;
  FillPixels(image, colour);
  return KSM_RESULT_OK;
}

int KsiuClear(_ksm_Image* image) { return KsiuClear(image, ksm_PackedUchar{{0, 0, 0, 0}}); }

void KsiuGetRgbOffset(_ksm_PixelOrder order, int& r, int& g, int& b, int& a) {
  // Only orders 1..6 have RGB offsets; grey, YUV, Lab and unknown values all report 0.
  if (order >= KSM_ORDER_RGB && order <= KSM_ORDER_ABGR) {
    r = kOrders[order].r;
    g = kOrders[order].g;
    b = kOrders[order].b;
    a = kOrders[order].a;
  } else {
    r = g = b = a = 0;
  }
}

int KsiuCopy(const _ksm_Image* src, _ksm_Image* dst) {
  if (SameRecordOrNull(src, dst) || !SameShape(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  // Row by row, so src and dst may differ in stride and padding.
  for (int y = 0; y < src->height; ++y) std::memcpy(Row(dst, y), Row(src, y), RowBytes(src));
  return KSM_RESULT_OK;
}

int KsiuFlip(const _ksm_Image* src, _ksm_Image* dst) {
  if (SameRecordOrNull(src, dst) || !SameShape(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  // Row y of src becomes row height - 1 - y of dst.
  for (int y = 0; y < src->height; ++y) std::memcpy(Row(dst, src->height - 1 - y), Row(src, y), RowBytes(src));
  return KSM_RESULT_OK;
}

int KsiuFlop(const _ksm_Image* src, _ksm_Image* dst) {
  if (SameRecordOrNull(src, dst) || !SameShape(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  const int w = src->width;
  Remap(src, dst, [w](int x, int y, int& dx, int& dy) { dx = w - 1 - x; dy = y; });
  return KSM_RESULT_OK;
}

int KsiuRotate180(const _ksm_Image* src, _ksm_Image* dst) {
  if (SameRecordOrNull(src, dst) || !SameShape(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  const int w = src->width, h = src->height;
  Remap(src, dst, [w, h](int x, int y, int& dx, int& dy) { dx = w - 1 - x; dy = h - 1 - y; });
  return KSM_RESULT_OK;
}

int KsiuRotateLeft(const _ksm_Image* src, _ksm_Image* dst) {
  if (SameRecordOrNull(src, dst) || !TransposedShape(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  const int w = src->width;
  // Example: the top-right source pixel (w - 1, 0) lands at (0, 0).
  Remap(src, dst, [w](int x, int y, int& dx, int& dy) { dx = y; dy = w - 1 - x; });
  return KSM_RESULT_OK;
}

int KsiuRotateRight(const _ksm_Image* src, _ksm_Image* dst) {
  if (SameRecordOrNull(src, dst) || !TransposedShape(src, dst)) return KSM_RESULT_BAD_ARGUMENT;
  const int h = src->height;
  // Example: the bottom-left source pixel (0, h - 1) lands at (0, 0).
  Remap(src, dst, [h](int x, int y, int& dx, int& dy) { dx = h - 1 - y; dy = x; });
  return KSM_RESULT_OK;
}

// Example: angle 3000 lies in 1608..3216 and reads t[216], since sin(pi - x) = sin(x). Angle -2000
// is below -1608 and returns -t[1216], since sin(x) = -sin(x + pi).
int KsiuFixedSine(int angle) {
  const int* t = SineTable();
  int a = angle % 6433;  // one turn is 6433/1024 radian
  if (a > 3216) a -= 6433;
  // -3216 stays: one turn is odd, so -3215 .. 3216 misses one residue, and -3216
  // brought up to 3217 would read the table before its first entry.
  if (a < -3216) a += 6433;
  if (a < -1608) return -t[a + 3216];
  if (a < 0) return -t[-a];
  if (a >= 1608) return t[3216 - a];
  return t[a];
}

int KsiuRotate(const _ksm_Image* src, _ksm_Image* dst, float angle) {
  if (SameRecordOrNull(src, dst) || src->order != dst->order || src->bytesPerPixel != dst->bytesPerPixel) {
    return KSM_RESULT_BAD_ARGUMENT;
  }
  if (!std::isfinite(angle)) return KSM_RESULT_BAD_ARGUMENT;
  // q counts 1/1024 radian. The sign is flipped so that the inverse mapping below turns the
  // picture counter-clockwise for a positive angle.
  double turned = static_cast<double>(angle) * -1024.0;
  // Whole turns change nothing; drop them before the integer conversion.
  if (std::fabs(turned) > 1.0e9) turned = std::fmod(turned, 6433.0);
  const int q = static_cast<int>(turned);
  const int64_t s = KsiuFixedSine(q);
  // The cosine is read as the sine a quarter turn (1608) later.
  const int64_t c = KsiuFixedSine(q + 1608);
  const int bpp = src->bytesPerPixel;
  const int64_t stride = src->stride;
  // Products are taken in 64 bits: dy * s passes the 32-bit range once a half-side
  // exceeds 2047 pixels.
  const int64_t limitX = (static_cast<int64_t>(src->width) - 1) * 1024;
  const int64_t limitY = (static_cast<int64_t>(src->height) - 1) * 1024;
  // The centres use integer halves, so an even side has its centre just right of or below the
  // middle.
  const int64_t centreX = static_cast<int64_t>(src->width / 2) * 1024;
  const int64_t centreY = static_cast<int64_t>(src->height / 2) * 1024;
  for (int y = 0; y < dst->height; ++y) {
    const int64_t dy = static_cast<int64_t>(y - dst->height / 2) * 1024;
    uint8_t* out = Row(dst, y);
    for (int x = 0; x < dst->width; ++x, out += bpp) {
      const int64_t dx = static_cast<int64_t>(x - dst->width / 2) * 1024;
      // Inverse mapping: each destination pixel looks up its source point, so dst has no holes
      // whatever its size.
      const int64_t sx = centreX - ((dy * s) >> 10) + ((c * dx) >> 10);
      const int64_t sy = centreY + ((dy * c) >> 10) + ((s * dx) >> 10);
      if (sx < 0 || sx >= limitX || sy < 0 || sy >= limitY) continue;
      // fx and fy are the fractional parts in 1/1024. Example: fx = 512, fy = 0 and neighbours 100
      // and 200 give top = 153600 and out = (1024 * 153600) >> 20 = 150.
      const int64_t fx = sx & 1023, fy = sy & 1023;
      const uint8_t* p = src->data + (sy >> 10) * stride + (sx >> 10) * bpp;
      for (int k = 0; k < bpp; ++k) {
        const int64_t top = p[bpp + k] * fx + p[k] * (1024 - fx);
        const int64_t bottom = p[stride + bpp + k] * fx + p[stride + k] * (1024 - fx);
        // Both weights are out of 1024, so the product is scaled back by 2^20.
        out[k] = static_cast<uint8_t>(((1024 - fy) * top + fy * bottom) >> 20);
      }
    }
  }
  return KSM_RESULT_OK;
}

int KsiuAdjustToExifOrientation(_ksm_Image*& image, int orientation) {
  if (orientation < 1 || orientation > 8) return KSM_RESULT_OUT_OF_RANGE;
  // The range is checked before null, so orientation 1 succeeds even for a null image.
  if (orientation == 1) return KSM_RESULT_OK;
  if (image == nullptr) return KSM_RESULT_BAD_ARGUMENT;

  // One step: make the target, transform into it, and replace the caller's image.
  auto step = [&image](bool transposed, int (*transform)(const _ksm_Image*, _ksm_Image*)) -> int {
    const int w = transposed ? image->height : image->width;
    const int h = transposed ? image->width : image->height;
    _ksm_Image* turned = KsiuCreate(w, h, image->order);
    if (turned == nullptr) return KSM_RESULT_NO_MEMORY;
    const int result = transform(image, turned);
    if (result != KSM_RESULT_OK) {
      KsiuDispose(&turned);
      return result;
    }
    // The old image is disposed only after the transform has succeeded, so a failure leaves the
    // caller's pointer valid.
    KsiuDispose(&image);
    image = turned;
    return KSM_RESULT_OK;
  };

  switch (orientation) {
    case 2: return step(false, KsiuFlop);
    case 3: return step(false, KsiuRotate180);
    case 4: return step(false, KsiuFlip);
    // Orientation 5 is a left turn followed by a top-to-bottom mirror. A failed second step leaves
    // the already turned image in place.
    case 5: {
      const int result = step(true, KsiuRotateLeft);
      return result != KSM_RESULT_OK ? result : step(false, KsiuFlip);
    }
    case 6: return step(true, KsiuRotateRight);
    case 7: {
      const int result = step(true, KsiuRotateRight);
      return result != KSM_RESULT_OK ? result : step(false, KsiuFlip);
    }
    // Only 8 reaches here, because 1 and out-of-range values returned earlier.
    default: return step(true, KsiuRotateLeft);  // 8
  }
}
