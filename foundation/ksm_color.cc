#include "foundation/ksm_color.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "cpu-features.h"
#include "foundation/ksm_color_kernels.h"
#include "platform/alloc.h"

namespace {

constexpr double kSixteenOver116 = 0.13793103448275862;

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Truncates toward zero and limits to lo..hi; NaN gives lo. The limit is applied
// before the conversion so that no out-of-range double is ever cast.
int TruncateClamp(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

bool IsRgbFamily(int order) { return order >= KSM_ORDER_RGB && order <= KSM_ORDER_ABGR; }
bool HasAlpha(int order) { return order >= KSM_ORDER_RGBA && order <= KSM_ORDER_ABGR; }

uint8_t* RowOf(const _ksm_Image* image, int y) {
  return image->data + static_cast<ptrdiff_t>(y) * image->stride;
}

// Calls convert(sourcePixel, destinationPixel) for every pixel.
template <class Convert>
void ForEachPixel(const _ksm_Image* src, _ksm_Image* dst, Convert convert) {
  const int sbpp = src->bytesPerPixel, dbpp = dst->bytesPerPixel;
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = RowOf(src, y);
    uint8_t* d = RowOf(dst, y);
    for (int x = 0; x < src->width; ++x, s += sbpp, d += dbpp) convert(s, d);
  }
}

// Row kernels of the two hot conversions out of the RGB family, with the channel
// offsets fixed at compile time so that the compiler can vectorise them. Three-byte
// pixels need byte shuffles that the x86-64 baseline (SSE2) lacks, so on x86-64 an
// AVX2 clone is built beside the baseline one and picked at load time; ARM builds
// get NEON's interleaved loads from the compiler directly.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KSM_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define KSM_ROW_KERNEL
#endif

template <int kBpp, int kR, int kG, int kB>
KSM_ROW_KERNEL void RowsToGray(const _ksm_Image* src, _ksm_Image* dst) {
  // Read once: the byte stores below may alias the record as far as the compiler knows.
  const int width = src->width, height = src->height;
  for (int y = 0; y < height; ++y) {
    const uint8_t* __restrict s = RowOf(src, y);
    uint8_t* __restrict d = RowOf(dst, y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = s + kBpp * x;
      // All terms are non-negative: unsigned lanes give the same result.
      d[x] = static_cast<uint8_t>((306u * p[kR] + 601u * p[kG] + 117u * p[kB] + 512u) >> 10);
    }
  }
}

// Every result lies in 0..255 for 8-bit inputs, so no clamping is needed.
template <int kBpp, int kR, int kG, int kB>
KSM_ROW_KERNEL void RowsToYuv(const _ksm_Image* src, _ksm_Image* dst) {
  // Read once: the byte stores below may alias the record as far as the compiler knows.
  const int width = src->width, height = src->height;
  for (int y = 0; y < height; ++y) {
    const uint8_t* __restrict s = RowOf(src, y);
    uint8_t* __restrict d = RowOf(dst, y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = s + kBpp * x;
      const int r = p[kR], g = p[kG], b = p[kB];
      d[3 * x] = static_cast<uint8_t>((306 * r + 601 * g + 117 * b + 512) >> 10);
      d[3 * x + 1] = static_cast<uint8_t>((-173 * r - 340 * g + 512 * b + 131583) >> 10);
      d[3 * x + 2] = static_cast<uint8_t>((512 * r - 429 * g - 83 * b + 131583) >> 10);
    }
  }
}

template <template <int, int, int, int> class Kernel>
void ForRgbOrder(const _ksm_Image* src, _ksm_Image* dst) {
  switch (src->order) {
    case KSM_ORDER_RGB: Kernel<3, 0, 1, 2>::Run(src, dst); break;
    case KSM_ORDER_BGR: Kernel<3, 2, 1, 0>::Run(src, dst); break;
    case KSM_ORDER_RGBA: Kernel<4, 0, 1, 2>::Run(src, dst); break;
    case KSM_ORDER_BGRA: Kernel<4, 2, 1, 0>::Run(src, dst); break;
    case KSM_ORDER_ARGB: Kernel<4, 1, 2, 3>::Run(src, dst); break;
    default: Kernel<4, 3, 2, 1>::Run(src, dst); break;  // ABGR
  }
}

template <int kBpp, int kR, int kG, int kB>
struct GrayKernel {
  static void Run(const _ksm_Image* src, _ksm_Image* dst) { RowsToGray<kBpp, kR, kG, kB>(src, dst); }
};
template <int kBpp, int kR, int kG, int kB>
struct YuvKernel {
  static void Run(const _ksm_Image* src, _ksm_Image* dst) { RowsToYuv<kBpp, kR, kG, kB>(src, dst); }
};

// Kernels in use: -1 until chosen, then 0 (portable) or 1 (NEON).
std::atomic<int> g_colorKernels{-1};

bool UseVectorKernels() {
  const int v = g_colorKernels.load(std::memory_order_relaxed);
  return v < 0 ? ksm::SelectColorKernels() : v != 0;
}

// The NEON kernel takes whole blocks of each row; the portable arithmetic finishes it.
void RowsToGrayNeon(const _ksm_Image* src, _ksm_Image* dst) {
  int r, g, b, a;
  KsiuGetRgbOffset(static_cast<_ksm_PixelOrder>(src->order), r, g, b, a);
  const int bpp = src->bytesPerPixel, width = src->width;
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = RowOf(src, y);
    uint8_t* d = RowOf(dst, y);
    for (int x = ksm::GrayRowNeon(src->order, s, d, width); x < width; ++x) {
      const uint8_t* p = s + bpp * x;
      d[x] = static_cast<uint8_t>((306u * p[r] + 601u * p[g] + 117u * p[b] + 512u) >> 10);
    }
  }
}

int ToGray(const _ksm_Image* src, _ksm_Image* dst) {
  const int order = src->order;
  if (order == KSM_ORDER_GRAY) return KsiuCopy(src, dst);
  if (IsRgbFamily(order)) {
    if (UseVectorKernels())
      RowsToGrayNeon(src, dst);
    else
      ForRgbOrder<GrayKernel>(src, dst);
    return KSM_RESULT_OK;
  }
  if (order == KSM_ORDER_YUV) {
    ForEachPixel(src, dst, [](const uint8_t* s, uint8_t* d) { d[0] = s[0]; });
    return KSM_RESULT_OK;
  }
  if (order == KSM_ORDER_LAB) return KSM_RESULT_NOT_SUPPORTED;
  return KSM_RESULT_OUT_OF_RANGE;
}

int ToRgbFamily(const _ksm_Image* src, _ksm_Image* dst) {
  // Every destination byte starts at 255, so an alpha not copied from the source is opaque.
  KsiuClear(dst, ksm_PackedUchar{{255, 255, 255, 255}});
  int dr, dg, db, da;
  KsiuGetRgbOffset(dst->order, dr, dg, db, da);
  const int order = src->order;
  if (order == KSM_ORDER_GRAY) {
    ForEachPixel(src, dst, [dr, dg, db](const uint8_t* s, uint8_t* d) { d[dr] = d[dg] = d[db] = s[0]; });
  } else if (IsRgbFamily(order)) {
    int sr, sg, sb, sa;
    KsiuGetRgbOffset(src->order, sr, sg, sb, sa);
    if (HasAlpha(order) && HasAlpha(dst->order)) {
      ForEachPixel(src, dst, [=](const uint8_t* s, uint8_t* d) {
        d[dr] = s[sr];
        d[dg] = s[sg];
        d[db] = s[sb];
        d[da] = s[sa];
      });
    } else {
      ForEachPixel(src, dst, [=](const uint8_t* s, uint8_t* d) {
        d[dr] = s[sr];
        d[dg] = s[sg];
        d[db] = s[sb];
      });
    }
  } else if (order == KSM_ORDER_YUV) {
    ForEachPixel(src, dst, [=](const uint8_t* s, uint8_t* d) {
      int r, g, b;
      KsiuYuv2Rgb(s[0], s[1], s[2], r, g, b);
      d[dr] = static_cast<uint8_t>(r);
      d[dg] = static_cast<uint8_t>(g);
      d[db] = static_cast<uint8_t>(b);
    });
  } else if (order == KSM_ORDER_LAB) {
    ForEachPixel(src, dst, [=](const uint8_t* s, uint8_t* d) {
      int r, g, b;
      KsiuLab2Rgb(s[0], s[1], s[2], r, g, b);
      d[dr] = static_cast<uint8_t>(r);
      d[dg] = static_cast<uint8_t>(g);
      d[db] = static_cast<uint8_t>(b);
    });
  } else {
    return KSM_RESULT_OUT_OF_RANGE;
  }
  return KSM_RESULT_OK;
}

int ToYuv(const _ksm_Image* src, _ksm_Image* dst) {
  const int order = src->order;
  if (order == KSM_ORDER_GRAY) {
    ForEachPixel(src, dst, [](const uint8_t* s, uint8_t* d) {
      d[0] = s[0];
      d[1] = d[2] = 128;
    });
    return KSM_RESULT_OK;
  }
  if (IsRgbFamily(order)) {
    ForRgbOrder<YuvKernel>(src, dst);
    return KSM_RESULT_OK;
  }
  if (order == KSM_ORDER_YUV) return KsiuCopy(src, dst);
  if (order == KSM_ORDER_LAB) return KSM_RESULT_NOT_SUPPORTED;
  return KSM_RESULT_OUT_OF_RANGE;
}

int ToLab(const _ksm_Image* src, _ksm_Image* dst) {
  const int order = src->order;
  if (IsRgbFamily(order)) {
    int r, g, b, a;
    KsiuGetRgbOffset(src->order, r, g, b, a);
    ForEachPixel(src, dst, [r, g, b](const uint8_t* s, uint8_t* d) {
      int l, la, lb;
      KsiuRgb2Lab(s[r], s[g], s[b], l, la, lb);
      d[0] = static_cast<uint8_t>(l);
      d[1] = static_cast<uint8_t>(la);
      d[2] = static_cast<uint8_t>(lb);
    });
    return KSM_RESULT_OK;
  }
  if (order == KSM_ORDER_LAB) return KsiuCopy(src, dst);
  if (order == KSM_ORDER_GRAY || order == KSM_ORDER_YUV) return KSM_RESULT_NOT_SUPPORTED;
  return KSM_RESULT_OUT_OF_RANGE;
}

// ---- Resampling on raw pixel planes ----

struct Plane {
  uint8_t* data;
  int width;
  int height;
  ptrdiff_t stride;
};

Plane PlaneOf(const _ksm_Image* image) { return {image->data, image->width, image->height, image->stride}; }

// Exact halving: each channel is the truncated mean of the 2x2 block.
template <int kBpp>
void HalvePlane(const Plane& src, const Plane& dst) {
  for (int y = 0; y < dst.height; ++y) {
    const uint8_t* s0 = src.data + static_cast<ptrdiff_t>(2 * y) * src.stride;
    const uint8_t* s1 = s0 + src.stride;
    uint8_t* d = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
    for (int x = 0; x < dst.width; ++x, s0 += 2 * kBpp, s1 += 2 * kBpp, d += kBpp) {
      for (int k = 0; k < kBpp; ++k) {
        d[k] = static_cast<uint8_t>((s0[k] + s0[kBpp + k] + s1[k] + s1[kBpp + k]) >> 2);
      }
    }
  }
}

// Bilinear pass in 1/1024 pixel, pixel centres aligned. Positions are clamped so
// that the pixel to the right and below always exist; a source side of one pixel
// samples that single column or row.
template <int kBpp>
void BilinearPlane(const Plane& src, const Plane& dst) {
  const int64_t stepX = static_cast<int64_t>(src.width) * 1024 / dst.width;
  const int64_t stepY = static_cast<int64_t>(src.height) * 1024 / dst.height;
  const int64_t maxX = src.width > 1 ? static_cast<int64_t>(src.width) * 1024 - 1025 : 0;
  const int64_t maxY = src.height > 1 ? static_cast<int64_t>(src.height) * 1024 - 1025 : 0;
  const int nextX = src.width > 1 ? kBpp : 0;
  const ptrdiff_t nextY = src.height > 1 ? src.stride : 0;
  int64_t sy = (stepY >> 1) - 512;
  for (int y = 0; y < dst.height; ++y, sy += stepY) {
    const int64_t cy = sy < 0 ? 0 : (sy > maxY ? maxY : sy);
    const int fy = static_cast<int>(cy & 1023);
    const uint8_t* row = src.data + static_cast<ptrdiff_t>(cy >> 10) * src.stride;
    uint8_t* d = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
    int64_t sx = (stepX >> 1) - 512;
    for (int x = 0; x < dst.width; ++x, sx += stepX, d += kBpp) {
      const int64_t cx = sx < 0 ? 0 : (sx > maxX ? maxX : sx);
      const int fx = static_cast<int>(cx & 1023);
      const uint8_t* p = row + static_cast<ptrdiff_t>(cx >> 10) * kBpp;
      const uint8_t* q = p + nextY;
      for (int k = 0; k < kBpp; ++k) {
        const int top = p[nextX + k] * fx + p[k] * (1024 - fx);
        const int bottom = q[nextX + k] * fx + q[k] * (1024 - fx);
        d[k] = static_cast<uint8_t>(((1024 - fy) * top + fy * bottom) >> 20);
      }
    }
  }
}

template <int kBpp>
void ReducePlane(const Plane& src, const Plane& dst) {
  if (src.width == 2 * dst.width && src.height == 2 * dst.height) {
    HalvePlane<kBpp>(src, dst);
  } else {
    BilinearPlane<kBpp>(src, dst);
  }
}

void Reduce(const Plane& src, const Plane& dst, int bpp) {
  switch (bpp) {
    case 1: ReducePlane<1>(src, dst); break;
    case 3: ReducePlane<3>(src, dst); break;
    default: ReducePlane<4>(src, dst); break;
  }
}

void Bilinear(const Plane& src, const Plane& dst, int bpp) {
  switch (bpp) {
    case 1: BilinearPlane<1>(src, dst); break;
    case 3: BilinearPlane<3>(src, dst); break;
    default: BilinearPlane<4>(src, dst); break;
  }
}

// Halves src through two alternating work buffers until it is at most twice dst,
// then reduces into dst.
int PyramidResize(const _ksm_Image* src, _ksm_Image* dst) {
  const int bpp = src->bytesPerPixel;
  int w = (src->width + 1) / 2;
  int h = (src->height + 1) / 2;
  const size_t sizeA = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp);
  const size_t sizeB =
      static_cast<size_t>((w + 1) / 2) * static_cast<size_t>((h + 1) / 2) * static_cast<size_t>(bpp);
  uint8_t* a = static_cast<uint8_t*>(platform::Malloc(sizeA));
  if (a == nullptr) return KSM_RESULT_NO_MEMORY;
  uint8_t* b = static_cast<uint8_t*>(platform::Malloc(sizeB));
  if (b == nullptr) {
    platform::Free(a);
    return KSM_RESULT_NO_MEMORY;
  }
  Plane current{a, w, h, static_cast<ptrdiff_t>(w) * bpp};
  Reduce(PlaneOf(src), current, bpp);
  uint8_t* other = b;
  while (2 * static_cast<int64_t>(dst->width) < w || 2 * static_cast<int64_t>(dst->height) < h) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    Plane next{other, w, h, static_cast<ptrdiff_t>(w) * bpp};
    Reduce(current, next, bpp);
    other = current.data;
    current = next;
  }
  Reduce(current, PlaneOf(dst), bpp);
  platform::Free(a);
  platform::Free(b);
  return KSM_RESULT_OK;
}

}  // namespace

void KsiuRgb2Gray(int r, int g, int b, int& gray) { gray = (306 * r + 601 * g + 117 * b + 512) >> 10; }

void KsiuGray2Rgb(int gray, int& r, int& g, int& b) { r = g = b = gray; }

void KsiuRgb2Yuv(int r, int g, int b, int& y, int& u, int& v) {
  y = (306 * r + 601 * g + 117 * b + 512) >> 10;
  u = (-173 * r - 340 * g + 512 * b + 131583) >> 10;  // 131583 = 128 * 1024 + 511
  v = (512 * r - 429 * g - 83 * b + 131583) >> 10;
}

void KsiuYuv2Rgb(int y, int u, int v, int& r, int& g, int& b) {
  r = Clamp255(y + ((1441 * v - 184448) >> 10));
  g = Clamp255(y + ((-734 * v + 93952 + 354 * (128 - u)) >> 10));
  b = Clamp255(y + ((1822 * u - 233216) >> 10));
}

void KsiuRgb2Lab(int r, int g, int b, int& l, int& a, int& bb) {
  // White point scaled by 256 (X 243.32032, Z 278.74048); no gamma curve.
  const double X = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 243.32032;
  const double Y = (0.212671 * r + 0.71516 * g + 0.072169 * b) * 0.00390625;
  const double Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 278.74048;
  auto f = [](double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + kSixteenOver116; };
  const double fx = f(X), fy = f(Y), fz = f(Z);
  // L is limited to 99: white comes out as 99, not 100.
  l = TruncateClamp(116.0 * fy - 16.0 + 0.5, 0, 99);
  a = TruncateClamp(128.0 + 500.0 * (fx - fy) + 0.5, 0, 255);
  bb = TruncateClamp(128.0 + 200.0 * (fy - fz) + 0.5, 0, 255);
}

void KsiuLab2Rgb(int l, int a, int b, int& r, int& g, int& bb) {
  const double fy = (l + 16) / 116.0;
  const double fx = fy + (a - 128) / 500.0;
  const double fz = fy + (b - 128) / -200.0;
  auto inverse = [](double f) { return f > 0.206893 ? f * f * f : (f - kSixteenOver116) / 7.787; };
  const double X = inverse(fx) * 243.32032;
  const double Y = inverse(fy) * 256.0;
  const double Z = inverse(fz) * 278.74048;
  r = TruncateClamp(3.240479 * X - 1.53715 * Y - 0.498535 * Z + 0.5, 0, 255);
  g = TruncateClamp(-0.969256 * X + 1.875992 * Y + 0.041556 * Z + 0.5, 0, 255);
  bb = TruncateClamp(0.055648 * X - 0.204043 * Y + 1.057311 * Z + 0.5, 0, 255);
}

int KsiuConvertColorSpace(const _ksm_Image* src, _ksm_Image* dst) {
  if (src == nullptr || dst == nullptr || src == dst) return KSM_RESULT_BAD_ARGUMENT;
  if (src->width != dst->width || src->height != dst->height) return KSM_RESULT_BAD_ARGUMENT;
  if (!KsiuIsValidOrder(dst->order) || dst->bytesPerPixel != KsiuBytesPerPixel(dst->order)) {
    return KSM_RESULT_BAD_ARGUMENT;
  }
  // A source order outside the table is reported before it is used for anything.
  const bool srcValid = KsiuIsValidOrder(src->order) && src->bytesPerPixel == KsiuBytesPerPixel(src->order);
  if (dst->order == KSM_ORDER_GRAY) return srcValid ? ToGray(src, dst) : KSM_RESULT_OUT_OF_RANGE;
  if (IsRgbFamily(dst->order)) {
    if (!srcValid) {
      KsiuClear(dst, ksm_PackedUchar{{255, 255, 255, 255}});
      return KSM_RESULT_OUT_OF_RANGE;
    }
    return ToRgbFamily(src, dst);
  }
  if (!srcValid) return KSM_RESULT_OUT_OF_RANGE;
  if (dst->order == KSM_ORDER_YUV) return ToYuv(src, dst);
  return ToLab(src, dst);
}

int KsiuResize(const _ksm_Image* src, _ksm_Image* dst) {
  if (src == nullptr || dst == nullptr || src == dst) return KSM_RESULT_BAD_ARGUMENT;
  if (src->order != dst->order || src->bytesPerPixel != dst->bytesPerPixel) return KSM_RESULT_BAD_ARGUMENT;
  if (src->bytesPerPixel != KsiuBytesPerPixel(src->order)) return KSM_RESULT_BAD_ARGUMENT;
  // A side of 0 would divide by zero in the bilinear steps and never end the pyramid.
  if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) return KSM_RESULT_BAD_ARGUMENT;

  const int64_t dw = static_cast<int64_t>(src->width) - dst->width;
  const int64_t dh = static_cast<int64_t>(src->height) - dst->height;
  const int bpp = src->bytesPerPixel;
  if (dw * dh >= 0) {
    if (dw == 0 && dh == 0) return KsiuCopy(src, dst);
    if (dw < 0 || dh < 0) {
      Bilinear(PlaneOf(src), PlaneOf(dst), bpp);
      return KSM_RESULT_OK;
    }
    if (src->width <= 2 * static_cast<int64_t>(dst->width) && src->height <= 2 * static_cast<int64_t>(dst->height)) {
      Reduce(PlaneOf(src), PlaneOf(dst), bpp);
      return KSM_RESULT_OK;
    }
    return PyramidResize(src, dst);
  }

  // One side grows while the other shrinks: change the height first when the width
  // grows, else the width first. An intermediate that cannot be made fails the first of
  // the two calls, as a missing destination does: 3, not 4.
  _ksm_Image* middle = src->width <= dst->width ? KsiuCreate(src->width, dst->height, src->order)
                                                : KsiuCreate(dst->width, src->height, src->order);
  if (middle == nullptr) return KSM_RESULT_BAD_ARGUMENT;
  int result = KsiuResize(src, middle);
  if (result == KSM_RESULT_OK) result = KsiuResize(middle, dst);
  KsiuDispose(&middle);
  return result;
}

namespace ksm {

// The x86 build of the NEON file uses SSSE3 and SSE4.1; cpu-features reports only the first.
static bool HostHasSse41() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse4.1");
#else
  return true;
#endif
}

// NEON kernels on ARM processors that have NEON, and on x86 through SIMDe when the
// processor has the SSSE3/SSE4.1 they are built for (there they beat the portable
// kernel's AVX2 clone).
bool SelectColorKernels() {
  const AndroidCpuFamily family = android_getCpuFamily();
  const uint64_t features = android_getCpuFeatures();
  bool use = false;
  if (family == ANDROID_CPU_FAMILY_ARM) use = (features & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
  if (family == ANDROID_CPU_FAMILY_ARM64) use = true;
  if (family == ANDROID_CPU_FAMILY_X86 || family == ANDROID_CPU_FAMILY_X86_64)
    use = (features & ANDROID_CPU_X86_FEATURE_SSSE3) != 0 && HostHasSse41();
  g_colorKernels.store(use ? 1 : 0, std::memory_order_relaxed);
  return use;
}

}  // namespace ksm
