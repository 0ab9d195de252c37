// Helpers shared by the saliency engine's source files (not part of its interface).
#pragma once

#include <cmath>
#include <cstdint>

#include "calib/image_plane.h"
#include "platform/alloc.h"

namespace va_internal {

// Float to byte: truncation toward zero, 0 for NaN and values below 1, 255 at or above 255.
inline uint8_t ByteOf(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// Float to int32 by truncation, saturating (NaN gives 0).
inline int32_t IntOf(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A new owning plane of w x h pixels, cleared; null on failure.
template <class Plane>
Plane* NewPlane(int w, int h) {
  Plane* p = platform::New<Plane>();
  if (p == nullptr) return nullptr;
  if (p->iInit(w, h) != 0) {
    delete p;
    return nullptr;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p->Row(y)[x] = 0;
  return p;
}

template <class T>
void DeletePlanes(T**& planes, int count) {
  if (planes == nullptr) return;
  for (int i = 0; i < count; ++i) delete planes[i];
  delete[] planes;
  planes = nullptr;
}

// Kinds of feature maps, in numbering order.
enum MapKind { kKindIntensity, kKindLuma, kKindColorRGB, kKindColorCrCb, kKindGabor, kKindEdge, kKindFace };

}  // namespace va_internal
