#include "foundation/ksm_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/ksm_containers.h"

namespace {

const uint8_t kFont5x8[95 * 40] = {
#include "foundation/ksm_font5x8.inc"
};

// Largest radius the ellipse walk accepts: keeps every product of its decision
// terms far inside 64 bits.
constexpr int kMaxEllipseRadius = 65535;

void Plot(_ksm_Image* image, int64_t x, int64_t y, const ksm_PackedUchar& colour) {
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
  std::memcpy(KsiuGetPointer(image, static_cast<int>(x), static_cast<int>(y)), colour.c,
              static_cast<size_t>(image->bytesPerPixel));
}

// Columns x0..x1 of row y, clipped to the image.
void Span(_ksm_Image* image, int64_t y, int64_t x0, int64_t x1, const ksm_PackedUchar& colour) {
  if (y < 0 || y >= image->height) return;
  if (x0 < 0) x0 = 0;
  if (x1 > image->width - 1) x1 = image->width - 1;
  if (x1 < x0) return;
  const int bpp = image->bytesPerPixel;
  uint8_t* p = KsiuGetPointer(image, static_cast<int>(x0), static_cast<int>(y));
  for (int64_t x = x0; x <= x1; ++x, p += bpp) std::memcpy(p, colour.c, static_cast<size_t>(bpp));
}

// Bresenham from (x, y) to (toX, toY), both ends included. Only the steps whose
// major coordinate lies inside the image are walked: the minor coordinate of step i
// follows in closed form from the error term, floor((2 * minor * i + major) / (2 * major)),
// so a line far larger than the image costs no more than one crossing it.
//
// Quotient and remainder of (a * b + c) / d for d > 0 and a quotient that fits 64 bits,
// through a 128-bit value held in two 64-bit halves (no 128-bit type on 32-bit targets).
void MulAddDivide(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* quotient, uint64_t* remainder) {
  const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
  const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow;
  const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
  uint64_t high = aHigh * bHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
  uint64_t low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
  low += c;
  if (low < c) ++high;
  // Bit-serial long division; the running remainder stays below d, and one more bit
  // may carry past 64, which the carry flag keeps.
  uint64_t q = 0, r = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const uint64_t next = bit >= 64 ? (high >> (bit - 64)) & 1u : (low >> bit) & 1u;
    const bool carry = (r >> 63) != 0;
    r = (r << 1) | next;
    q <<= 1;
    if (carry || r >= d) {
      r -= d;
      q |= 1u;
    }
  }
  *quotient = q;
  *remainder = r;
}

void Line(_ksm_Image* image, int64_t x, int64_t y, int64_t toX, int64_t toY, const ksm_PackedUchar& colour) {
  const int64_t dx = std::llabs(toX - x), sx = toX > x ? 1 : -1;
  const int64_t dy = std::llabs(toY - y), sy = toY > y ? 1 : -1;
  const bool xMajor = dx >= dy;
  const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
  const int64_t start = xMajor ? x : y, step = xMajor ? sx : sy;
  const int64_t limit = xMajor ? image->width : image->height;
  // Steps i in 0..major whose major coordinate start + step * i lies in 0..limit - 1.
  int64_t first, last;
  if (step > 0) {
    first = std::max<int64_t>(0, -start);
    last = std::min<int64_t>(major, limit - 1 - start);
  } else {
    first = std::max<int64_t>(0, start - (limit - 1));
    last = std::min<int64_t>(major, start);
  }
  if (first > last) return;
  // The minor step of step i is k = floor((2 minor i + major) / (2 major)), the nearest
  // whole step with halves rounded up. The product needs more than 64 bits for far end
  // points, so k and its remainder are found once for the first visible step and then
  // carried from step to step in 64 bits (the remainder stays below 2 major).
  const uint64_t twoMajor = 2 * static_cast<uint64_t>(major), twoMinor = 2 * static_cast<uint64_t>(minor);
  uint64_t k = 0, remainder = 0;
  if (major != 0) {
    MulAddDivide(twoMinor, static_cast<uint64_t>(first), static_cast<uint64_t>(major), twoMajor, &k, &remainder);
  }
  for (int64_t i = first; i <= last; ++i) {
    if (i != first && major != 0) {
      if (remainder >= twoMajor - twoMinor) {
        remainder -= twoMajor - twoMinor;
        ++k;
      } else {
        remainder += twoMinor;
      }
    }
    const int64_t minorStep = static_cast<int64_t>(k);
    if (xMajor) {
      Plot(image, x + sx * i, y + sy * minorStep, colour);
    } else {
      Plot(image, x + sx * minorStep, y + sy * i, colour);
    }
  }
}

void Outline(_ksm_Image* image, int64_t x, int64_t y, int64_t w, int64_t h, const ksm_PackedUchar& colour) {
  const int64_t right = x + w - 1, bottom = y + h - 1;
  Line(image, x, y, right, y, colour);
  Line(image, right, y, right, bottom, colour);
  Line(image, right, bottom, x, bottom, colour);
  Line(image, x, bottom, x, y, colour);
}

bool SameColour(const uint8_t* p, const uint8_t* colour, int bpp) { return std::memcmp(p, colour, static_cast<size_t>(bpp)) == 0; }

// Midpoint circle: visits each (x, y) of the octant from (radius, 0) up to the diagonal.
template <class Visit>
void WalkCircle(int64_t radius, Visit visit) {
  int64_t x = radius, y = 0, d = radius, delta = -1;
  while (x >= y) {
    visit(x, y);
    ++y;
    d += delta;
    delta -= 2;
    if (d < 0) {
      --x;
      d += 2 * x;
    }
  }
}

// Walks one octant pair of the ellipse, calling visit(x, y) before each step.
template <class Visit>
void WalkEllipse(int64_t a, int64_t b, Visit visit) {
  const int64_t a2 = a * a, b2 = b * b;
  int64_t x = a, y = 0;
  int64_t d1 = 2 * a2 + b2 - 2 * a * b2;
  int64_t d2 = a2 + 2 * b2 - 4 * a * b2;
  // Each step lowers x or raises y; the walk cannot take more steps than this.
  for (int64_t guard = 0; guard <= 4 * (a + b) + 8; ++guard) {
    visit(x, y);
    if (d1 >= 0 && d2 < 0) {
      ++y;
      --x;
      d1 += 2 * (2 * (a2 * y - b2 * x) + a2);
      d2 += 2 * (2 * (a2 * y - b2 * x) + b2);
    } else if (d1 >= 0) {
      --x;
      d1 -= 4 * b2 * x;
      d2 -= 2 * (2 * b2 * x - b2);
    } else {
      ++y;
      d2 += 4 * a2 * y;
      d1 += 2 * (a2 + 2 * a2 * y);
    }
    if (x < 1) break;
  }
}

}  // namespace

const uint8_t* KsiuGlyph5x8(int code) {
  if (code < 32 || code > 126) return nullptr;
  return kFont5x8 + (code - 32) * 40;
}

void KsiuDrawDot(_ksm_Image* image, const ksm_Pos& point, const ksm_PackedUchar& colour) {
  if (image == nullptr) return;
  KsiuSetPixel(image, point.x, point.y, colour);
}

void KsiuDrawLine(_ksm_Image* image, const ksm_Pos& from, const ksm_Pos& to, const ksm_PackedUchar& colour) {
  if (image == nullptr) return;
  Line(image, from.x, from.y, to.x, to.y, colour);
}

void KsiuDrawRectangle(_ksm_Image* image, const ksm_Rect& rect, const ksm_PackedUchar& line, bool fill,
                       const ksm_PackedUchar& fillColour, int lineWidth) {
  if (image == nullptr) return;
  const int64_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  if (fill) {
    // Only the rows inside the image can change.
    const int64_t first = y + 1 < 0 ? 0 : y + 1;
    const int64_t last = y + h - 2 < image->height ? y + h - 2 : image->height - 1;
    for (int64_t row = first; row <= last; ++row) Span(image, row, x + 1, x + w - 2, fillColour);
  }
  Outline(image, x, y, w, h, line);
  for (int64_t k = 1; k <= lineWidth / 2; ++k) Outline(image, x + k, y + k, w - 2 * k, h - 2 * k, line);
  for (int64_t k = 1; k <= (static_cast<int64_t>(lineWidth) - 1) / 2; ++k) {
    Outline(image, x - k, y - k, w + 2 * k, h + 2 * k, line);
  }
}

void KsiuDrawCircle(_ksm_Image* image, const ksm_Pos& centre, int radius, const ksm_PackedUchar& line, bool fill,
                    const ksm_PackedUchar& fillColour) {
  if (image == nullptr || radius < 0) return;
  const int64_t cx = centre.x, cy = centre.y;
  if (fill) {
    WalkCircle(radius, [&](int64_t x, int64_t y) {
      Span(image, cy + y, cx - x + 1, cx + x - 1, fillColour);
      Span(image, cy - y, cx - x + 1, cx + x - 1, fillColour);
      Span(image, cy + x, cx - y + 1, cx + y - 1, fillColour);
      Span(image, cy - x, cx - y + 1, cx + y - 1, fillColour);
    });
  }
  WalkCircle(radius, [&](int64_t x, int64_t y) {
    Plot(image, cx + x, cy + y, line);
    Plot(image, cx - x, cy + y, line);
    Plot(image, cx + x, cy - y, line);
    Plot(image, cx - x, cy - y, line);
    Plot(image, cx + y, cy + x, line);
    Plot(image, cx - y, cy + x, line);
    Plot(image, cx + y, cy - x, line);
    Plot(image, cx - y, cy - x, line);
  });
}

void KsiuDrawEllipse(_ksm_Image* image, const ksm_Pos& centre, int radiusX, int radiusY, const ksm_PackedUchar& line,
                     bool fill, const ksm_PackedUchar& fillColour) {
  if (image == nullptr || centre.x < 0 || centre.y < 0 || radiusX < 1 || radiusY < 1) return;
  if (radiusX > kMaxEllipseRadius || radiusY > kMaxEllipseRadius) return;
  const int64_t cx = centre.x, cy = centre.y;
  if (fill) {
    WalkEllipse(radiusX, radiusY, [&](int64_t x, int64_t y) {
      Span(image, cy + y, cx - x + 1, cx + x - 1, fillColour);
      Span(image, cy - y, cx - x + 1, cx + x - 1, fillColour);
    });
  }
  WalkEllipse(radiusX, radiusY, [&](int64_t x, int64_t y) {
    Plot(image, cx + x, cy + y, line);
    Plot(image, cx - x, cy + y, line);
    Plot(image, cx + x, cy - y, line);
    Plot(image, cx - x, cy - y, line);
  });
}

bool KsiuOrderTriangle(const ksm_Pos& p0, const ksm_Pos& p1, const ksm_Pos& p2, ksm_Pos& a, ksm_Pos& b, ksm_Pos& c,
                       int64_t& m) {
  // Order the first two (on a tie p1 counts as the lower), then place p2 among them.
  const bool firstHigher = p0.y >= p1.y;
  const ksm_Pos& lo = firstHigher ? p1 : p0;
  const ksm_Pos& hi = firstHigher ? p0 : p1;
  if (hi.y < p2.y) {
    a = lo, b = hi, c = p2;
  } else {
    c = hi;
    if (lo.y >= p2.y) {
      a = p2, b = lo;
    } else {
      a = lo, b = p2;
    }
  }
  // All three on one row: edge AC has no x per row (the division would be by zero).
  if (c.y == a.y) return false;
  m = KsiuEdgeX(a, c, b.y);
  return true;
}

int64_t KsiuEdgeX(const ksm_Pos& p, const ksm_Pos& q, int64_t y) {
  const double numerator = static_cast<double>(q.y) * p.x - static_cast<double>(p.y) * q.x +
                           (static_cast<double>(q.x) - p.x) * static_cast<double>(y);
  const double x = numerator / (static_cast<double>(q.y) - p.y);
  // The edge's x lies between its ends, so the value always fits; NaN cannot occur
  // since p.y != q.y.
  return static_cast<int64_t>(x);
}

void KsiuDrawTriangle(_ksm_Image* image, const ksm_Pos& p0, const ksm_Pos& p1, const ksm_Pos& p2,
                      const ksm_PackedUchar& line, bool fill, const ksm_PackedUchar& fillColour) {
  if (image == nullptr) return;
  if (p0.y == p1.y && p1.y == p2.y) {
    const int64_t lo = std::min(p0.x, std::min(p1.x, p2.x)), hi = std::max(p0.x, std::max(p1.x, p2.x));
    Span(image, p0.y, lo, hi, line);
    return;
  }
  if (p0.x == p1.x && p1.x == p2.x) {
    if (p0.x < 0 || p0.x >= image->width) return;
    int64_t lo = std::min(p0.y, std::min(p1.y, p2.y)), hi = std::max(p0.y, std::max(p1.y, p2.y));
    if (lo < 0) lo = 0;
    if (hi > image->height - 1) hi = image->height - 1;
    for (int64_t y = lo; y <= hi; ++y) Plot(image, p0.x, y, line);
    return;
  }
  ksm_Pos a, b, c;
  int64_t m;
  KsiuOrderTriangle(p0, p1, p2, a, b, c, m);
  if (m == b.x) {
    Line(image, a.x, a.y, c.x, c.y, line);
    return;
  }
  if (fill) {
    const bool bLeft = b.x < m;
    const int64_t first = std::max<int64_t>(a.y, 0), last = std::min<int64_t>(c.y, image->height - 1);
    for (int64_t y = first; y <= last; ++y) {
      const int64_t longX = KsiuEdgeX(a, c, y);
      int64_t shortX;
      if (y < b.y) {
        shortX = KsiuEdgeX(a, b, y);
      } else {
        shortX = b.y == c.y ? b.x : KsiuEdgeX(b, c, y);
      }
      if (bLeft) {
        Span(image, y, shortX + 1, longX, fillColour);
      } else {
        Span(image, y, longX + 1, shortX, fillColour);
      }
    }
  }
  Line(image, a.x, a.y, b.x, b.y, line);
  Line(image, b.x, b.y, c.x, c.y, line);
  Line(image, c.x, c.y, a.x, a.y, line);
}

void KsiuDrawString(_ksm_Image* image, const ksm_Pos& point, _ksm_Alignment align, const char* text,
                    const ksm_PackedUchar& colour) {
  if (image == nullptr || text == nullptr) return;
  const int64_t n = static_cast<int64_t>(std::strlen(text));
  if (n == 0) return;
  const int64_t width = 6 * n - 1;
  int64_t x = point.x, y = point.y;
  if (align & KSM_ALIGN_VCENTER) {
    y -= 4;
  } else if (align & KSM_ALIGN_BOTTOM) {
    y -= 8;
  }
  if (align & KSM_ALIGN_HCENTER) {
    x -= width / 2;
  } else if (align & KSM_ALIGN_RIGHT) {
    x -= width;
  }
  for (int64_t i = 0; i < n; ++i, x += 6) {
    const uint8_t* glyph = KsiuGlyph5x8(static_cast<unsigned char>(text[i]));
    if (glyph == nullptr || y < 0 || x < 0 || x + 5 >= image->width || y + 8 >= image->height) continue;
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 5; ++col)
        if (glyph[row * 5 + col]) Plot(image, x + col, y + row, colour);
  }
}

void KsiuFillRegion(_ksm_Image* image, const ksm_Pos& seed, const ksm_PackedUchar& colour) {
  if (image == nullptr) return;
  if (seed.x < 0 || seed.y < 0 || seed.x >= image->width || seed.y >= image->height) return;
  const int bpp = image->bytesPerPixel;
  const ksm_PackedUchar seedColour = KsiuGetPixel(image, seed.x, seed.y);
  ksm_PackedUchar fillColour{{0, 0, 0, 0}};
  std::memcpy(fillColour.c, colour.c, static_cast<size_t>(bpp));
  auto isSeed = [&](int x, int y) { return SameColour(KsiuGetConstPointer(image, x, y), seedColour.c, bpp); };

  ksmlist<_RegisteredPoint> pending;
  pending.Insert(pending.end(), _RegisteredPoint{seed.x, seed.x, seed.y, seed.y});
  // Appends every maximal run of seed-coloured pixels of row y within from..to.
  auto registerRuns = [&](int y, int from, int to, int parentY) {
    int x = from;
    while (x <= to) {
      while (x <= to && !isSeed(x, y)) ++x;
      if (x > to) break;
      const int start = x;
      while (x <= to && isSeed(x, y)) ++x;
      pending.Insert(pending.end(), _RegisteredPoint{start, x - 1, y, parentY});
    }
  };
  while (!pending.Empty()) {
    const _RegisteredPoint span = *pending.begin();
    pending.Remove(pending.begin());
    const int y = span.y;
    if (SameColour(KsiuGetConstPointer(image, span.xLeft, y), fillColour.c, bpp)) continue;
    int left = span.xLeft, right = span.xRight;
    while (left > 0 && isSeed(left - 1, y)) --left;
    while (right < image->width - 1 && isSeed(right + 1, y)) ++right;
    Span(image, y, left, right, fillColour);
    for (int ny : {y - 1, y + 1}) {
      if (ny < 0 || ny >= image->height) continue;
      if (ny != span.parentY) {
        registerRuns(ny, left, right, y);
      } else {
        registerRuns(ny, left, span.xLeft - 1, y);
        registerRuns(ny, span.xRight + 1, right, y);
      }
    }
  }
}
