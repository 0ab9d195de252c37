// The benchmark photo: a smooth colourful scene with texture and a few dark and
// light blobs, as 32-bit ARGB words; the same formula as compare_opencv.py.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint32_t> BenchScene(int w, int h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int t = (x * 7 + y * 13) % 23;
      int r = 40 + x * 160 / w + t, g = 30 + y * 180 / h + t, b = 210 - x * 90 / w - y * 60 / h + t;
      const int dx = x - w / 3, dy = y - h / 2;
      if (dx * dx + dy * dy < (h / 6) * (h / 6)) r = g = b = 30 + t;
      p[static_cast<size_t>(y) * w + x] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    }
  }
  return p;
}
