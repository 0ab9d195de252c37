// Drawing into an image: dots, lines, rectangles with a line width, circles,
// ellipses and triangles (each optionally filled), text in a built-in 5x8 font, and a
// 4-connected flood fill. Colours are in the image's byte order; pixels outside the
// image are skipped, never wrapped. A null image draws nothing.
#pragma once

#include "foundation/ksm_image.h"

// One pending span of the flood fill: columns xLeft..xRight of row y, found while
// filling row parentY.
struct _RegisteredPoint {
  int32_t xLeft;
  int32_t xRight;
  int32_t y;
  int32_t parentY;
};

void KsiuDrawDot(_ksm_Image* image, const ksm_Pos& point, const ksm_PackedUchar& colour);
// Bresenham, both ends included.
void KsiuDrawLine(_ksm_Image* image, const ksm_Pos& from, const ksm_Pos& to, const ksm_PackedUchar& colour);
// A lineWidth above 1 adds nested outlines: floor(w/2) inside, floor((w-1)/2) outside.
void KsiuDrawRectangle(_ksm_Image* image, const ksm_Rect& rect, const ksm_PackedUchar& line, bool fill,
                       const ksm_PackedUchar& fillColour, int lineWidth);
void KsiuDrawCircle(_ksm_Image* image, const ksm_Pos& centre, int radius, const ksm_PackedUchar& line, bool fill,
                    const ksm_PackedUchar& fillColour);
// Drawn only for a centre inside the top-left quadrant of the plane and radii 1..65535;
// the topmost and bottommost points (x = 0) are not part of the outline.
void KsiuDrawEllipse(_ksm_Image* image, const ksm_Pos& centre, int radiusX, int radiusY, const ksm_PackedUchar& line,
                     bool fill, const ksm_PackedUchar& fillColour);
void KsiuDrawTriangle(_ksm_Image* image, const ksm_Pos& p0, const ksm_Pos& p1, const ksm_Pos& p2,
                      const ksm_PackedUchar& line, bool fill, const ksm_PackedUchar& fillColour);
// Characters 32..126, 6 pixels apart; a character is drawn only when its 5x8 box and
// one more column and row fit inside the image.
void KsiuDrawString(_ksm_Image* image, const ksm_Pos& point, _ksm_Alignment align, const char* text,
                    const ksm_PackedUchar& colour);
// Paints the 4-connected region of the seed's colour.
void KsiuFillRegion(_ksm_Image* image, const ksm_Pos& seed, const ksm_PackedUchar& colour);

// The 5x8 glyph of a character code 32..126 (40 bytes, 1 = ink), or null.
const uint8_t* KsiuGlyph5x8(int code);

// Ordering of a triangle's corners by row, shared with the triangle statistics.
// Returns false when the three points cannot form a span triangle (all on one row);
// otherwise sets A (top), B (middle), C (bottom) and m, the x of edge AC at row B.y.
bool KsiuOrderTriangle(const ksm_Pos& p0, const ksm_Pos& p1, const ksm_Pos& p2, ksm_Pos& a, ksm_Pos& b, ksm_Pos& c,
                       int64_t& m);
// x of the edge p-q at row y (p.y != q.y), in double precision, truncated toward zero.
int64_t KsiuEdgeX(const ksm_Pos& p, const ksm_Pos& q, int64_t y);
