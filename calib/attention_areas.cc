// Attention areas: conversion to and from the normalised records, the move from the
// working grid onto the colour-statistics picture, colour region growing and merging.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calib/composition.h"
#include "calib/image_plane.h"
#include "platform/alloc.h"
#include "pmlib/color_convert.h"

// A fraction from a stored record or the caller: non-finite reads as 0 (NaN would
// convert to an arbitrary int), the rest is limited to [-1, 2] so that boxes stay near
// the picture and their pixel products fit an int (a pixel box left of the picture
// comes back from the analysis as millions).
float CASanitizeFraction(float f) {
  if (!std::isfinite(f)) return 0.0f;
  return std::min(2.0f, std::max(-1.0f, f));
}

int CAFaceDirection(const CAFaceInfo& face) {
  const double kHalfPi = M_PI / 2;
  double y = face.pitch / kHalfPi;
  double x = static_cast<float>(face.yaw / kHalfPi);
  double r = std::hypot(x, y);
  double a = std::atan2(-y, x);
  if (!std::isfinite(r) || !std::isfinite(face.roll)) return 0;
  if (static_cast<float>(r) <= 1.0f / 18.0f) return 0;
  float af = static_cast<float>(a) + face.roll;
  // No early answer for a' exactly 0: it follows the sector rule (1). A face turned to
  // one side with pitch and roll exactly 0, as from a detector that estimates yaw only,
  // is not frontal, and the same face turned the other way is 5.
  // Brought into [-pi, pi) in double: the single-precision 2 pi would lift the float
  // just below -pi above pi, and angles past pi would fall into the frontal sector.
  double ap = af;
  if (!std::isfinite(ap)) return 0;
  ap = std::remainder(ap, 2 * M_PI);
  if (ap >= M_PI) ap -= 2 * M_PI;
  if (ap < -M_PI) ap += 2 * M_PI;
  const double b1 = 0.39269908169872414, b3 = 1.1780972450961724, b5 = 1.9634954084936207,
               b7 = 2.748893571891069;
  if (ap >= b1 && ap < b3) return 2;
  if (ap >= b3 && ap < b5) return 3;
  if (ap >= b5 && ap < b7) return 4;
  if (ap >= b7 && ap < M_PI) return 5;
  if (ap >= -M_PI && ap < -b7) return 5;
  if (ap >= -b7 && ap < -b5) return 6;
  if (ap >= -b5 && ap < -b3) return 7;
  if (ap >= -b3 && ap < -b1) return 8;
  return 1;
}

VA::VA() : num(0) {
  std::memset(x, 0, sizeof x);
  std::memset(y, 0, sizeof y);
  std::memset(width, 0, sizeof width);
  std::memset(height, 0, sizeof height);
  std::memset(val, 0, sizeof val);
  std::memset(isFace, 0, sizeof isFace);
  std::memset(direction, 0, sizeof direction);
}

int VA::SetAttentionAreaArray(int gridW, int gridH, const _CAAttentionAreaArray* a) {
  int n = static_cast<int>(std::min<uint32_t>(a->numAreas, kVAMaxAreas));
  num = n;
  if (n < 1 || a->pAreas == nullptr) return 0;
  for (int i = 0; i < n; ++i) {
    const CAAttentionArea& s = a->pAreas[i];
    x[i] = static_cast<int>(0.5f + gridW * CASanitizeFraction(s.nx));
    y[i] = static_cast<int>(0.5f + gridH * CASanitizeFraction(s.ny));
    width[i] = static_cast<int>(0.5f + gridW * CASanitizeFraction(s.nw));
    height[i] = static_cast<int>(0.5f + gridH * CASanitizeFraction(s.nh));
    if (a->isFace) {
      val[i] = 255;
      isFace[i] = 1;
      direction[i] = s.val.direction;
    } else {
      val[i] = static_cast<int32_t>(s.val.saliency);
      isFace[i] = 0;
      direction[i] = 0;
    }
  }
  return 0;
}

int VA::CreateAttentionAreaArray(int W, int H, _CAAttentionAreaArray* out) {
  out->isFace = isFace[0];
  out->numAreas = static_cast<uint32_t>(num);
  out->pAreas = platform::NewArray<CAAttentionArea>(static_cast<size_t>(num));
  if (out->pAreas == nullptr) {
    std::fprintf(stderr, "[%s(%d)] %s failed\n", "CreateAttentionAreaArray", __LINE__, "CA_NEW");
    return 4;
  }
  for (int i = 0; i < num; ++i) {
    CAAttentionArea& d = out->pAreas[i];
    d.nx = static_cast<float>(x[i]) / W;
    d.ny = static_cast<float>(y[i]) / H;
    d.nw = static_cast<float>(width[i]) / W;
    d.nh = static_cast<float>(height[i]) / H;
    if (isFace[0]) {
      d.val.direction = direction[i];
    } else {
      d.val.saliency = static_cast<uint32_t>(val[i]);
    }
  }
  return 0;
}

void VA::DebugPrint() const {
  std::printf("num = %d\n", num);
  for (int i = 0; i < num; ++i) {
    std::printf("x = %d, y = %d, width = %d, height = %d, val = %d, isFace = %d, direction = %d\n", x[i], y[i],
                width[i], height[i], val[i], isFace[i], direction[i]);
  }
}

void VA::SwapSlots(int a, int b) {
  std::swap(x[a], x[b]);
  std::swap(y[a], y[b]);
  std::swap(width[a], width[b]);
  std::swap(height[a], height[b]);
  std::swap(val[a], val[b]);
  std::swap(isFace[a], isFace[b]);
  std::swap(direction[a], direction[b]);
}

void VA::CountValid() {
  // Stable partition: a valid slot bubbles down past the invalid ones before it, so the
  // first num slots are the valid ones in their order. Otherwise a tiny face before a
  // real one would be counted in its place and the real face never enlarged or scaled.
  int n = 0;
  for (int i = 0; i < kVAMaxAreas; ++i) {
    bool valid = static_cast<int64_t>(width[i]) * height[i] != 0 && val[i] > 0;
    if (!valid) continue;
    for (int j = i; j > n; --j) SwapSlots(j, j - 1);
    ++n;
  }
  num = n;
}

void VAArrange::AdjustVa(const _ksm_Image* small, const _ksm_Image* map) {
  CountValid();
  const int MW = map->width, MH = map->height;
  if (isFace[0]) {
    for (int i = 0; i < num; ++i) {
      float xp = x[i] - width[i] / 4.0f;
      float yp = y[i] - height[i] / 4.0f;
      float wp = 1.5f * width[i];
      float hp = 1.5f * height[i];
      if (xp < 0) {
        wp += xp;
        xp = 0;
      }
      if (yp < 0) {
        hp += yp;
        yp = 0;
      }
      wp = std::min(wp, MW - xp);
      hp = std::min(hp, MH - yp);
      x[i] = static_cast<int>(xp);
      y[i] = static_cast<int>(yp);
      width[i] = static_cast<int>(wp);
      height[i] = static_cast<int>(hp);
    }
  }
  fScaleX = static_cast<float>(small->width) / MW;
  fScaleY = static_cast<float>(small->height) / MH;
  for (int i = 0; i < num; ++i) {
    x[i] = static_cast<int>(fScaleX * x[i] + 0.5f);
    y[i] = static_cast<int>(fScaleY * y[i] + 0.5f);
    width[i] = std::min(static_cast<int>(fScaleX * width[i] + 0.5f), small->width - x[i]);
    height[i] = std::min(static_cast<int>(fScaleY * height[i] + 0.5f), small->height - y[i]);
  }
}

void VAArrange::ReAdjustVa(const _ksm_Image* small) {
  CountValid();
  for (int p = 0; p < kVAMaxAreas - 1; ++p) {
    for (int j = kVAMaxAreas - 2; j >= p; --j) {
      if (val[j] < val[j + 1]) SwapSlots(j, j + 1);
    }
  }
  // The sort covers all 16 slots: an uncounted slot of high value (a one-pixel area
  // scaled to width 0) would otherwise take the place of a counted one.
  CountValid();
  for (int i = 0; i < num; ++i) {
    if (x[i] + width[i] > small->width) width[i] = small->width - x[i];
    if (y[i] + height[i] > small->height) height[i] = small->height - y[i];
  }
}

void VAArrange::CvtColor(const _ksm_Image* rgb, _ksm_Image* hsv) {
  int ro, go, bo, ao;
  KsiuGetRgbOffset(rgb->order, ro, go, bo, ao);
  for (int r = 0; r < rgb->height; ++r) {
    for (int c = 0; c < rgb->width; ++c) {
      const uint8_t* s = KsiuGetConstPointer(rgb, c, r);
      uint8_t* d = KsiuGetPointer(hsv, c, r);
      int h, sat, v;
      rgb2hsv(s[ro], s[go], s[bo], &h, &sat, &v);
      // Half the hue (0 to 179, grey 255), the range of the 180-bin main hue: the hue in
      // degrees modulo 256 would drop every blue (180 to 255 degrees) out of the bins and
      // lay magentas onto reds, oranges and yellows, so a magenta area would merge with
      // an orange one.
      d[0] = h < 0 ? 255 : static_cast<uint8_t>(h / 2);
      d[1] = static_cast<uint8_t>(sat);
      d[2] = static_cast<uint8_t>(v);
    }
  }
}

namespace {

struct Rect {
  int x0, y0, x1, y1;  // columns [x0, x1), rows [y0, y1)
};

// Quadrant q (0 = 00, 1 = 01, 2 = 10, 3 = 11) of a rectangle, or the whole one for -1.
Rect Region(int x, int y, int w, int h, int q) {
  if (q < 0) return {x, y, x + w, y + h};
  int mx = (2 * x + w) >> 1, my = (2 * y + h) >> 1;
  Rect r;
  r.x0 = (q & 1) ? mx : x;
  r.x1 = (q & 1) ? x + w : mx;
  r.y0 = (q & 2) ? my : y;
  r.y1 = (q & 2) ? y + h : my;
  return r;
}

// Pixels of the region that lie in the image.
Rect Clip(const _ksm_Image* im, Rect r) {
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, im->width);
  r.y1 = std::min(r.y1, im->height);
  return r;
}

int MainHue(const _ksm_Image* hsv, Rect r) {
  r = Clip(hsv, r);
  int hist[180] = {};
  bool any = false;
  for (int yy = r.y0; yy < r.y1; ++yy) {
    for (int xx = r.x0; xx < r.x1; ++xx) {
      int h = KsiuGetConstPointer(hsv, xx, yy)[0];
      if (h < 180) {
        ++hist[h];
        any = true;
      }
    }
  }
  if (!any) return 179;
  int best = 0;
  for (int b = 1; b < 180; ++b) {
    if (hist[b] >= hist[best]) best = b;
  }
  return best;
}

int AverageByte(const _ksm_Image* im, Rect r, int offset) {
  r = Clip(im, r);
  float sum = 0.0f;
  int count = 0;
  for (int yy = r.y0; yy < r.y1; ++yy) {
    for (int xx = r.x0; xx < r.x1; ++xx) {
      sum += KsiuGetConstPointer(im, xx, yy)[offset];
      ++count;
    }
  }
  return count == 0 ? 0 : static_cast<int>(sum / count);
}

int RedOffset(const _ksm_Image* im) {
  int r, g, b, a;
  KsiuGetRgbOffset(im->order, r, g, b, a);
  return r;
}

}  // namespace

int VAArrange::gethueavg(const _ksm_Image* hsv, int i) {
  return AverageByte(hsv, Region(x[i], y[i], width[i], height[i], -1), 0);
}
int VAArrange::gethuemain(const _ksm_Image* hsv, int i) {
  return MainHue(hsv, Region(x[i], y[i], width[i], height[i], -1));
}
int VAArrange::gethue00main(const _ksm_Image* hsv, int i) { return MainHue(hsv, Region(x[i], y[i], width[i], height[i], 0)); }
int VAArrange::gethue01main(const _ksm_Image* hsv, int i) { return MainHue(hsv, Region(x[i], y[i], width[i], height[i], 1)); }
int VAArrange::gethue10main(const _ksm_Image* hsv, int i) { return MainHue(hsv, Region(x[i], y[i], width[i], height[i], 2)); }
int VAArrange::gethue11main(const _ksm_Image* hsv, int i) { return MainHue(hsv, Region(x[i], y[i], width[i], height[i], 3)); }
int VAArrange::getsat00avg(const _ksm_Image* hsv, int i) { return AverageByte(hsv, Region(x[i], y[i], width[i], height[i], 0), 1); }
int VAArrange::getsat01avg(const _ksm_Image* hsv, int i) { return AverageByte(hsv, Region(x[i], y[i], width[i], height[i], 1), 1); }
int VAArrange::getsat10avg(const _ksm_Image* hsv, int i) { return AverageByte(hsv, Region(x[i], y[i], width[i], height[i], 2), 1); }
int VAArrange::getsat11avg(const _ksm_Image* hsv, int i) { return AverageByte(hsv, Region(x[i], y[i], width[i], height[i], 3), 1); }
int VAArrange::getred00avg(const _ksm_Image* rgb, int i) {
  return AverageByte(rgb, Region(x[i], y[i], width[i], height[i], 0), RedOffset(rgb));
}
int VAArrange::getred01avg(const _ksm_Image* rgb, int i) {
  return AverageByte(rgb, Region(x[i], y[i], width[i], height[i], 1), RedOffset(rgb));
}
int VAArrange::getred10avg(const _ksm_Image* rgb, int i) {
  return AverageByte(rgb, Region(x[i], y[i], width[i], height[i], 2), RedOffset(rgb));
}
int VAArrange::getred11avg(const _ksm_Image* rgb, int i) {
  return AverageByte(rgb, Region(x[i], y[i], width[i], height[i], 3), RedOffset(rgb));
}

int VAArrange::RectCombine(const _ksm_Image* small) {
  _ksm_Image* hsv = KsiuCreate(small->width, small->height, small->order);
  if (hsv == nullptr) {
    std::fprintf(stderr, "[%s(%d)] %s failed\n", "RectCombine", __LINE__, "KsiuCreate");
    return 2;
  }
  CvtColor(small, hsv);
  const int W = small->width, H = small->height;
  const int redOff = RedOffset(small);

  float St = 0, Rt = 0, Sc = 0, Rc = 0;
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      St += KsiuGetConstPointer(hsv, c, r)[1];
      Rt += KsiuGetConstPointer(small, c, r)[redOff];
    }
  }
  for (int r = H >> 2; r < 3 * (H >> 2); ++r) {
    for (int c = W >> 2; c < 3 * (W >> 2); ++c) {
      Sc += KsiuGetConstPointer(hsv, c, r)[1];
      Rc += KsiuGetConstPointer(small, c, r)[redOff];
    }
  }
  const float Nc = static_cast<float>((W * H) >> 2);
  const float No = static_cast<float>(W * H) - Nc;
  const float satRatio = (Sc / Nc) / ((St - Sc) / No);
  const float redRatio = (Rc / Nc) / ((Rt - Rc) / No);
  const bool useSat = redRatio <= satRatio;

  auto matches = [&](int i, int c, int r, int q) {
    // A tested pixel outside the small picture never matches and is not read: a column
    // past the right edge would read the next row's start, a row past the bottom beyond
    // the copy's buffer.
    if (r < 1 || c < 1 || c >= W || r >= H) return false;
    Rect reg = Region(x[i], y[i], width[i], height[i], q);
    int measure = useSat ? AverageByte(hsv, reg, 1) : AverageByte(small, reg, redOff);
    if (measure < 180) return false;
    int main = MainHue(hsv, reg);
    return std::abs(main - KsiuGetConstPointer(hsv, c, r)[0]) < 6;
  };

  for (int i = 0; i < num; ++i) {
    // Top.
    for (int c = x[i]; c < x[i] + width[i]; ++c) {
      int q = (c >= x[i] && c < x[i] + (width[i] >> 1)) ? 0 : 1;
      while (matches(i, c, y[i], q)) {
        y[i] = std::max(y[i] - 1, 0);
        height[i] = std::min(height[i] + 1, H - y[i]);
        q = (c >= x[i] && c < x[i] + (width[i] >> 1)) ? 0 : 1;
      }
    }
    // Left.
    for (int r = y[i]; r < y[i] + height[i]; ++r) {
      int q = (r >= y[i] && r < y[i] + (height[i] >> 1)) ? 0 : 2;
      while (matches(i, x[i], r, q)) {
        x[i] = std::max(x[i] - 1, 0);
        width[i] = std::min(width[i] + 1, W - x[i]);
        q = (r >= y[i] && r < y[i] + (height[i] >> 1)) ? 0 : 2;
      }
    }
    // Bottom.
    for (int r = y[i] + height[i] - 1; r < y[i] + height[i]; ++r) {
      for (int c = x[i]; c < x[i] + width[i]; ++c) {
        int q = (c >= x[i] && c < x[i] + (width[i] >> 1)) ? 2 : 3;
        if (matches(i, c, r, q)) height[i] = std::min(height[i] + 1, H - y[i]);
      }
    }
    // Right.
    for (int r = y[i]; r < y[i] + height[i]; ++r) {
      int c = x[i] + width[i] - 1;
      while (true) {
        int q = (r >= y[i] && r < y[i] + (height[i] >> 1)) ? 1 : 3;
        if (!matches(i, c, r, q)) break;
        width[i] = std::min(width[i] + 1, W - x[i]);
        if (c + 1 < x[i] + width[i]) {
          ++c;
        } else {
          break;
        }
      }
    }
  }

  // Merging of same-hue neighbours.
  bool merged = true;
  while (merged) {
    merged = false;
    for (int a = 0; a < kVAMaxAreas - 1 && !merged; ++a) {
      for (int b = a + 1; b < kVAMaxAreas && !merged; ++b) {
        if (val[a] <= 0 || val[b] <= 0) continue;
        int cax = x[a] + (width[a] >> 1), cay = y[a] + (height[a] >> 1);
        int cbx = x[b] + (width[b] >> 1), cby = y[b] + (height[b] >> 1);
        double ddx = cax - cbx, ddy = cay - cby;
        float d = static_cast<float>(std::sqrt(ddx * ddx + ddy * ddy));
        float la = static_cast<float>(std::sqrt(static_cast<double>(width[a] * width[a] + height[a] * height[a])));
        float lb = static_cast<float>(std::sqrt(static_cast<double>(width[b] * width[b] + height[b] * height[b])));
        float L = std::max(la, lb);
        if (std::abs(gethuemain(hsv, a) - gethuemain(hsv, b)) > 5 || !(d <= L / 2)) continue;
        int64_t sa = static_cast<int64_t>(width[a]) * height[a];
        int64_t sb = static_cast<int64_t>(width[b]) * height[b];
        int nx0 = std::min(x[a], x[b]), ny0 = std::min(y[a], y[b]);
        int nx1 = std::max(x[a] + width[a], x[b] + width[b]);
        int ny1 = std::max(y[a] + height[a], y[b] + height[b]);
        // Two areas without pixels keep b's value rather than dividing by zero.
        if (sa + sb != 0) val[b] = static_cast<int32_t>((val[b] * sb + val[a] * sa) / (sb + sa));
        x[b] = nx0;
        y[b] = ny0;
        width[b] = nx1 - nx0;
        height[b] = ny1 - ny0;
        val[a] = 0;
        merged = true;
      }
    }
  }
  KsiuDispose(&hsv);
  return 0;
}

int VAArrange::saveImage(const _ksm_Image* rgb, const _ksm_Image* hsv) {
  static int counter = 0;
  const int W = rgb->width, H = rgb->height;
  _ksm_Image* img[4] = {};
  for (auto& im : img) {
    im = KsiuCreate(W, H, KSM_ORDER_GRAY);
    if (im == nullptr) {
      std::fprintf(stderr, "[%s(%d)] %s failed\n", "saveImage", __LINE__, "KsiuCreate");
      for (auto& m : img) KsiuDispose(&m);
      return 2;
    }
  }
  const int redOff = RedOffset(rgb);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      const uint8_t* h = KsiuGetConstPointer(hsv, c, r);
      uint8_t red = KsiuGetConstPointer(rgb, c, r)[redOff];
      KsiuGetPointer(img[0], c, r)[0] = h[0];
      KsiuGetPointer(img[1], c, r)[0] = h[1];
      KsiuGetPointer(img[2], c, r)[0] = red;
      KsiuGetPointer(img[3], c, r)[0] = std::max(red, h[1]);
    }
  }
  static const char* const kNames[4] = {"%s_%d_hue_img.pgm", "%s_%d_sat_img.pgm", "%s_%d_red_img.pgm",
                                        "%s_%d_ref_img.pgm"};
  for (int k = 0; k < 4; ++k) {
    char name[255];
    std::snprintf(name, sizeof name, kNames[k], "test", counter);
    // save_pgm reads packed rows: the grey images are created without padding.
    save_pgm(img[k]->data, W, H, name);
  }
  ++counter;
  for (auto& m : img) KsiuDispose(&m);
  return 0;
}
