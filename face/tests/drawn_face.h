// Drawn test pictures for the normalisation, locator and attribute tests: a light
// textured background with dark discs at chosen points, and the centroid of the dark
// pixels near a place.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace drawn_face {

struct Picture {
  int width;
  int height;
  std::vector<uint8_t> pixels;
  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Picture Blank(int w, int h, uint8_t value = 200) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, value)};
  // A faint texture so that no window is perfectly flat.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value - ((x * 7 + y * 3) % 9));
  return p;
}

inline void Disc(Picture& p, float cx, float cy, float r, uint8_t value = 20) {
  for (int y = static_cast<int>(cy - r - 1); y <= static_cast<int>(cy + r + 1); ++y)
    for (int x = static_cast<int>(cx - r - 1); x <= static_cast<int>(cx + r + 1); ++x)
      if (x >= 0 && y >= 0 && x < p.width && y < p.height && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        p.pixels[static_cast<size_t>(y) * p.width + x] = value;
}

// Centroid of pixels below `dark` within `reach` of (x, y) of a w x h picture.
inline bool DarkCentroid(const uint8_t* pixels, int w, int h, int stride, float x, float y, float reach, float* cx,
                         float* cy, uint8_t dark = 100) {
  double sx = 0, sy = 0, n = 0;
  for (int j = static_cast<int>(y - reach); j <= static_cast<int>(y + reach); ++j)
    for (int i = static_cast<int>(x - reach); i <= static_cast<int>(x + reach); ++i)
      if (i >= 0 && j >= 0 && i < w && j < h && pixels[static_cast<size_t>(j) * stride + i] < dark) {
        sx += i;
        sy += j;
        n += 1;
      }
  if (n == 0) return false;
  *cx = static_cast<float>(sx / n);
  *cy = static_cast<float>(sy / n);
  return true;
}

}  // namespace drawn_face
