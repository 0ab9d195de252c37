/*
 * Converts I420 and NV21 frames to packed RGBA one row at a time. The vector or portable row
 * kernel is chosen once per frame from scaleEnableNeon. Each chroma row serves two luma rows, and
 * output rows are packed at 4 * width bytes with no stride of their own.
 */
#include "livevideo/yuv_to_rgba.h"

#include <cstddef>

#include "livevideo/plane_scaler.h"
#include "livevideo/row_kernels.h"

namespace livevideo {

void convertI420ToRGBA(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                       int yStride, int cStride, uint8_t* dst) {
  auto row = scaleEnableNeon.load(std::memory_order_relaxed) ? convertI420ToRGBARowNeon
                                                             : convertI420ToRGBARow;
  for (int r = 0; r < height; ++r) {
    // Chroma row r / 2 serves luma rows r and r + 1, so rows 4 and 5 both read chroma row 2.
    ptrdiff_t c = static_cast<ptrdiff_t>(r / 2) * cStride;
    row(y + static_cast<ptrdiff_t>(r) * yStride, u + c, v + c, width,
        dst + static_cast<ptrdiff_t>(4) * width * r);
  }
}

void convertNV21ToRGBA(const uint8_t* y, const uint8_t* vu, int width, int height, int yStride,
                       int cStride, uint8_t* dst) {
  auto row = scaleEnableNeon.load(std::memory_order_relaxed) ? convertNV21ToRGBARowNeon
                                                             : convertNV21ToRGBARow;
  for (int r = 0; r < height; ++r) {
    // The interleaved VU row likewise advances once every two luma rows, by cStride bytes.
    row(y + static_cast<ptrdiff_t>(r) * yStride, vu + static_cast<ptrdiff_t>(r / 2) * cStride, width,
        dst + static_cast<ptrdiff_t>(4) * width * r);
  }
}

}  // namespace livevideo
