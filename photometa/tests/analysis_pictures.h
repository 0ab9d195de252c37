// Test pictures for the analysis tests: a textured RGB photo with planted bar targets
// (the pattern of the face tests' bar dictionary), and the same photo in each pixel
// order of the analysis, top-down or bottom-up, with padded rows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/tests/detector_test_models.h"
#include "photometa/glmt_analyze.h"

namespace analysis_test {

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows width * 3 bytes apart
  uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A smooth colourful scene with a little texture; gray when `gray`.
inline Rgb Scene(int w, int h, bool gray = false) {
  Rgb p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p.at(x, y);
      const int t = (x * 7 + y * 13) % 11;
      q[0] = static_cast<uint8_t>(60 + (x * 150) / w + t);
      q[1] = static_cast<uint8_t>(gray ? q[0] : 40 + (y * 170) / h + t);
      q[2] = static_cast<uint8_t>(gray ? q[0] : 200 - (x * 90) / w - (y * 60) / h + t);
    }
  }
  return p;
}

// A bar target of side `size` at (x, y) in gray (R = G = B).
inline void PlantBar(Rgb& p, int x, int y, int size) {
  detector_test::Photo g;
  g.width = size;
  g.height = size;
  g.pixels.assign(static_cast<size_t>(size) * size, 0);
  detector_test::Plant(g, detector_test::Shape::kBar, 0, 0, size);
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i)
      if (x + i >= 0 && y + j >= 0 && x + i < p.width && y + j < p.height) {
        uint8_t* q = p.at(x + i, y + j);
        q[0] = q[1] = q[2] = g.at(i, j);
      }
}

// The photo in GLMT order `order` (7: native ARGB words with A = 0x80), rows
// `pad` bytes longer than needed (a multiple of 4 for order 7), stored bottom-up when
// `bottomUp`. image.pBuf points at the top row.
struct Converted {
  std::vector<uint8_t> bytes;
  GlmtImage image;
};

inline Converted Convert(const Rgb& p, int order, int pad, bool bottomUp) {
  static const int kBytes[8] = {1, 3, 3, 4, 4, 4, 4, 4};
  const int bpp = kBytes[order];
  const int pitch = p.width * bpp + pad;
  Converted c;
  c.bytes.assign(static_cast<size_t>(pitch) * p.height, 0xEE);
  for (int y = 0; y < p.height; ++y) {
    const int row = bottomUp ? p.height - 1 - y : y;
    uint8_t* out = &c.bytes[static_cast<size_t>(row) * pitch];
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* q = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
      const uint8_t r = q[0], g = q[1], b = q[2], a = 0x80;
      uint8_t* o = out + x * bpp;
      switch (order) {
        case 0: o[0] = r; break;
        case 1: o[0] = r, o[1] = g, o[2] = b; break;
        case 2: o[0] = b, o[1] = g, o[2] = r; break;
        case 3: o[0] = a, o[1] = r, o[2] = g, o[3] = b; break;
        case 4: o[0] = a, o[1] = b, o[2] = g, o[3] = r; break;
        case 5: o[0] = r, o[1] = g, o[2] = b, o[3] = a; break;
        case 6: o[0] = b, o[1] = g, o[2] = r, o[3] = a; break;
        case 7: {
          const uint32_t word = (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
          std::memcpy(o, &word, 4);
          break;
        }
      }
    }
  }
  const uint8_t* top = &c.bytes[bottomUp ? static_cast<size_t>(pitch) * (p.height - 1) : 0];
  c.image = GlmtImage{top, p.width, p.height, bottomUp ? -pitch : pitch, order};
  return c;
}

}  // namespace analysis_test
