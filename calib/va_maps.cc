// The saliency engine's multi-scale machinery: level sizes, pyramid reductions,
// centre-surround maps, border attenuation and map normalisation.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calib/va_internal.h"
#include "calib/visual_attention.h"
#include "face/ii_image.h"

using va_internal::ByteOf;

// Computes per-level pyramid dimensions from the input size and NumPyramid, and sets
// bPyramidSizeReady only when every step succeeds; a zero-size input, a missing parameter set,
// NumPyramid below 1 or an oversized level 0 each return kVABadArgument.
int VisualAttention::iInitPyramidSize(int w, int h) {
  if (w < 1 || h < 1 || pParam == nullptr) return kVABadArgument;
  vResetPyramidSize();
  const int n = pParam->NumPyramid;
  if (n < 1) return kVABadArgument;
  pLevelWidth = platform::NewArray<int32_t>(n);
  pLevelHeight = platform::NewArray<int32_t>(n);
  pLevelSize = platform::NewArray<int32_t>(n);
  if (pLevelWidth == nullptr || pLevelHeight == nullptr || pLevelSize == nullptr) {
    vReset();
    return kVABadArgument;
  }
  // Level 0 is either the input halved (rounding up) until the height fits ImgMaxSize, or the
  // fixed size from the parameters; e.g. 1000x900 with a limit of 480 becomes 500x450.
  int64_t w0 = w, h0 = h;
  if (!pParam->ImgFixFlag) {
    // Only the height is compared with the limit.
    while (h0 > pParam->ImgMaxSize) {
      w0 = (w0 + 1) / 2;
      h0 = (h0 + 1) / 2;
    }
  } else {
    w0 = pParam->ImgFixWidth;
    h0 = pParam->ImgFixHeight;
  }
  // Rejects a level 0 above 2^28 pixels, which keeps each level's int32 pixel count from
  // overflowing; the ready flag stays cleared on this path.
  if (w0 * h0 > (int64_t{1} << 28)) return kVABadArgument;
  pLevelWidth[0] = static_cast<int32_t>(w0);
  pLevelHeight[0] = static_cast<int32_t>(h0);
  // Lower levels use floor halving clamped to 1, the same rule Half() enforces in the resize
  // functions, so each level is exactly the size the reductions produce; e.g. 5x3 gives 2x1, then
  // 1x1.
  for (int i = 1; i < n; ++i) {
    pLevelWidth[i] = pLevelWidth[i - 1] / 2 < 1 ? 1 : pLevelWidth[i - 1] / 2;
    pLevelHeight[i] = pLevelHeight[i - 1] / 2 < 1 ? 1 : pLevelHeight[i - 1] / 2;
  }
  for (int i = 0; i < n; ++i) pLevelSize[i] = pLevelWidth[i] * pLevelHeight[i];
  if (pParam->OutputDebugInfo) {
    std::printf("Pyramid Size:\n");
    for (int i = 0; i < n; ++i) std::printf("Level%d: W%d x H%d\n", i + 1, pLevelWidth[i], pLevelHeight[i]);
  }
  bPyramidSizeReady = 1;
  return 0;
}

// Requires iInitPyramidSize first; copies pLevelSize[0] bytes, so the input plane must already be
// level-0 sized and stored without row padding.
int VisualAttention::iCreatePyramid(const ImagePlane* plane) {
  if (plane == nullptr || ppPyramid == nullptr || !bPyramidSizeReady) return kVABadArgument;
  std::memcpy(ppPyramid[0]->pPixel, plane->pConstPixel, static_cast<size_t>(pLevelSize[0]));
  int code = Dump(ppPyramid[0], "%s_pyramid%d_l1.pgm", pParam->OutputBaseName, iFeatureIndex + 1);
  // Each level is reduced from the one above it, so a failed resize or dump stops the chain at
  // that level and returns its code.
  for (int i = 1; code == 0 && i < pParam->NumPyramid; ++i) {
    code = iResizePyramidImage(ppPyramid[i]->pPixel, LevelW(i), LevelH(i), ppPyramid[i - 1]->pPixel, LevelW(i - 1),
                               LevelH(i - 1));
    if (code == 0)
      code = Dump(ppPyramid[i], "%s_pyramid%d_l%d.pgm", pParam->OutputBaseName, iFeatureIndex + 1, i + 1);
  }
  return code;
}

// Reduces in two passes: horizontally from src into pPyramidTemp (dstW x srcH bytes), then
// vertically from the temp into dst, so the temp must hold at least dstW*srcH bytes. PyramidNumTap
// values other than 2 and 6 give kVABadPyramid.
int VisualAttention::iResizePyramidImage(unsigned char* dst, int dstW, int dstH, const unsigned char* src, int srcW,
                                         int srcH) {
  if (pPyramidTemp == nullptr || pParam == nullptr) return kVABadArgument;
  int code;
  if (pParam->PyramidNumTap == 6) {
    code = iResizePyramidX6tap(pPyramidTemp, dstW, src, srcW, srcH);
    if (code == 0) code = iResizePyramidY6tap(dst, dstH, pPyramidTemp, dstW, srcH);
  } else if (pParam->PyramidNumTap == 2) {
    code = iResizePyramidX2tap(pPyramidTemp, dstW, src, srcW, srcH);
    if (code == 0) code = iResizePyramidY2tap(dst, dstH, pPyramidTemp, dstW, srcH);
  } else {
    return kVABadPyramid;
  }
  if (code == 0 && pParam->OutputDebugDump) {
    // With debug dumps on, planes are built over the temp and destination buffers so both
    // intermediate stages can be written out.
    ImagePlane view;
    if (view.iInit(dstW, srcH, pPyramidTemp, dstW, srcH, 0, 0) == 0)
      code = Dump(&view, "%s_pyramid%d_resize_x.pgm", pParam->OutputBaseName, iFeatureIndex + 1);
    ImagePlane out;
    if (code == 0 && out.iInit(dstW, dstH, dst, dstW, dstH, 0, 0) == 0)
      code = Dump(&out, "%s_pyramid%d_resize_y.pgm", pParam->OutputBaseName, iFeatureIndex + 1);
  }
  return code;
}

namespace {

// One axis of a reduction: n source samples s[i * step], m = max(n / 2, 1) outputs
// o[j * outStep]; sums in double, truncated.
inline unsigned char Trunc(double v) { return static_cast<unsigned char>(v); }

// Pairs samples into their average; for odd n the last output is recomputed from the final three
// samples, e.g. n=5 gives o0=(s0+s1)/2 and o1=(s2+s3+s4)/3.
void Reduce2(const unsigned char* s, int n, std::ptrdiff_t step, unsigned char* o, std::ptrdiff_t outStep) {
  if (n == 1) {
    o[0] = s[0];
    return;
  }
  const int m = n / 2;
  for (int j = 0; j < m; ++j) o[j * outStep] = Trunc((s[2 * j * step] + s[(2 * j + 1) * step]) / 2.0);
  if (n % 2 == 1)
    o[(m - 1) * outStep] = Trunc((s[(n - 3) * step] + s[(n - 2) * step] + s[(n - 1) * step]) / 3.0);
}

// Binomial taps (1, 5, 10, 10, 5, 1)/32; at the ends the taps that remain are
// renormalised by their sum (26 or 31).
void Reduce6(const unsigned char* s, int n, std::ptrdiff_t step, unsigned char* o, std::ptrdiff_t outStep) {
  // Reads sample i along the axis, whatever the stride.
  auto S = [&](int i) -> double { return s[i * step]; };
  if (n == 1) {
    o[0] = s[0];
    return;
  }
  if (n == 2) {
    o[0] = Trunc((S(0) + S(1)) * 0.5);
    return;
  }
  if (n == 3) {
    o[0] = Trunc((S(0) + 2 * S(1) + S(2)) * 0.25);
    return;
  }
  // Output j is centred between samples 2j and 2j+1. The first and last outputs lose the taps that
  // fall outside the line, so their divisors are the sums of the taps kept; e.g. n=6 gives o0 from
  // s0..s3 /26, o1 from s0..s5 /32 and o2 from s2..s5 /26.
  const int m = n / 2;
  o[0] = Trunc((10 * (S(0) + S(1)) + 5 * S(2) + S(3)) / 26);
  for (int j = 1; j <= (n - 4) / 2; ++j) {
    o[j * outStep] = Trunc((S(2 * j - 2) + 5 * S(2 * j - 1) + 10 * S(2 * j) + 10 * S(2 * j + 1) + 5 * S(2 * j + 2) +
                            S(2 * j + 3)) *
                           0.03125);
  }
  if (n % 2 == 0) {
    const int a = n - 4;
    o[(m - 1) * outStep] = Trunc((S(a) + 5 * S(a + 1) + 10 * S(a + 2) + 10 * S(a + 3)) / 26);
  } else {
    const int a = n - 5;
    o[(m - 1) * outStep] = Trunc((S(a) + 5 * S(a + 1) + 10 * S(a + 2) + 10 * S(a + 3) + 5 * S(a + 4)) / 31);
  }
}

// Expected output length for one reduction; the resize functions reject any destination size other
// than this.
inline int Half(int n) { return n / 2 < 1 ? 1 : n / 2; }

}  // namespace

int VisualAttention::iResizePyramidX2tap(unsigned char* dst, int dstW, const unsigned char* src, int srcW, int srcH) {
  if (dst == nullptr || src == nullptr || srcW < 1 || srcH < 1 || dstW != Half(srcW)) return kVABadPyramid;
  for (int y = 0; y < srcH; ++y)
    Reduce2(src + static_cast<std::ptrdiff_t>(y) * srcW, srcW, 1, dst + static_cast<std::ptrdiff_t>(y) * dstW, 1);
  return 0;
}

// Runs once per column with a stride of srcW, reading the horizontally reduced buffer, whose rows
// are srcW wide, and writing dst rows of the same width.
int VisualAttention::iResizePyramidY2tap(unsigned char* dst, int dstH, const unsigned char* src, int srcW, int srcH) {
  if (dst == nullptr || src == nullptr || srcW < 1 || srcH < 1 || dstH != Half(srcH)) return kVABadPyramid;
  for (int x = 0; x < srcW; ++x) Reduce2(src + x, srcH, srcW, dst + x, srcW);
  return 0;
}

int VisualAttention::iResizePyramidX6tap(unsigned char* dst, int dstW, const unsigned char* src, int srcW, int srcH) {
  if (dst == nullptr || src == nullptr || srcW < 1 || srcH < 1 || dstW != Half(srcW)) return kVABadPyramid;
  for (int y = 0; y < srcH; ++y)
    Reduce6(src + static_cast<std::ptrdiff_t>(y) * srcW, srcW, 1, dst + static_cast<std::ptrdiff_t>(y) * dstW, 1);
  return 0;
}

int VisualAttention::iResizePyramidY6tap(unsigned char* dst, int dstH, const unsigned char* src, int srcW, int srcH) {
  if (dst == nullptr || src == nullptr || srcW < 1 || srcH < 1 || dstH != Half(srcH)) return kVABadPyramid;
  for (int x = 0; x < srcW; ++x) Reduce6(src + x, srcH, srcW, dst + x, srcW);
  return 0;
}

// Builds up to NumCSMap maps, one for each centre level c and offset d, in order; the surround
// level is s=c+d. Each map is differenced, border-attenuated and normalised at level c, then
// scaled to saliency level L into ppCSMap[k].
int VisualAttention::iCreateCenterSurroud() {
  if (pParam == nullptr || ppCSMap == nullptr || pCSDiff == nullptr) return kVABadArgument;
  const int L = pParam->CSSaliencyMapLevel;
  // Border width is one twentieth of the longer side of level L, e.g. 16 for 320x240, even though
  // it is applied at level c; iCSAttenuateBorder caps it to fit.
  const int border = (LevelW(L) > LevelH(L) ? LevelW(L) : LevelH(L)) / 20;
  int k = 0;
  for (int c = pParam->CSCenterLevelFrom; c <= pParam->CSCenterLevelTo && k < pParam->NumCSMap; ++c) {
    for (int d = pParam->CSDiffLevelFrom; d <= pParam->CSDiffLevelTo && k < pParam->NumCSMap; ++d, ++k) {
      const int s = c + d;
      int code = iCSDiffImg(c, s);
      if (code == 0) code = iCSAttenuateBorder(c, s, border);
      if (code == 0) code = iNormalizeMap(pCSDiff);
      if (code != 0) return code;
      IIScaleImage(ppCSMap[k]->pPixel, LevelW(L), LevelH(L), LevelW(L), pCSDiff->pPixel, LevelW(c), LevelH(c),
                   LevelW(c));
      code = Dump(ppCSMap[k], "%s_CS%d_%d_%d.pgm", pParam->OutputBaseName, iFeatureIndex + 1, c + 1, s + 1);
      if (code != 0) return code;
      // Keeps a copy per feature when CS maps are to be output; pppCSMapStore is indexed by the
      // current feature and map number.
      if (pParam->OutputCSMap && pppCSMapStore != nullptr)
        std::memcpy(pppCSMapStore[iFeatureIndex][k]->pPixel, ppCSMap[k]->pPixel, static_cast<size_t>(pLevelSize[L]));
    }
  }
  return 0;
}

// Reinitialises pCSDiff over pCSDiffBuffer at the centre level size, so the buffer must be large
// enough for the largest centre level used.
int VisualAttention::iCSDiffImg(int c, int s) {
  if (pCSDiff == nullptr || ppPyramid == nullptr || c < 0 || s < 0 || c >= pParam->NumPyramid ||
      s >= pParam->NumPyramid)
    return kVABadArgument;
  pCSDiff->iReset();
  int code = pCSDiff->iInit(LevelW(c), LevelH(c), pCSDiffBuffer, LevelW(c), LevelH(c), 0, 0);
  if (code != 0) return code;
  unsigned char* diff = pCSDiff->pPixel;
  // The surround is enlarged to the centre size, except that a surround one pixel wide or high
  // fills the whole map with its first pixel.
  if (LevelW(s) > 1 && LevelH(s) > 1) {
    IIScaleImage(diff, LevelW(c), LevelH(c), LevelW(c), ppPyramid[s]->pPixel, LevelW(s), LevelH(s), LevelW(s));
  } else {
    std::memset(diff, ppPyramid[s]->pPixel[0], static_cast<size_t>(pLevelSize[c]));
  }
  code = Dump(pCSDiff, "%s_CS%d_S%d_resize.pgm", pParam->OutputBaseName, iFeatureIndex + 1, s + 1);
  if (code != 0) return code;
  const unsigned char* centre = ppPyramid[c]->pPixel;
  // Absolute centre-surround difference; it lies in 0..255 and always fits a byte.
  for (int i = 0; i < pLevelSize[c]; ++i) {
    const int v = centre[i] - diff[i];
    diff[i] = static_cast<unsigned char>(v < 0 ? -v : v);
  }
  return Dump(pCSDiff, "%s_CS%d_%d_%d_dif.pgm", pParam->OutputBaseName, iFeatureIndex + 1, c + 1, s + 1);
}

// Scales the outer n rows and columns by a ramp that rises inward; n is the border, halved short
// side if the border would overlap itself. pBorderWeight must hold n floats.
int VisualAttention::iCSAttenuateBorder(int c, int s, int border) {
  if (pCSDiff == nullptr || pBorderWeight == nullptr) return kVABadArgument;
  const int W = LevelW(c), H = LevelH(c);
  const int m = W < H ? W : H;
  const int n = m < 2 * border ? m / 2 : border;
  unsigned char* p = pCSDiff->pPixel;
  // Weights are (i+1)/(n+1), e.g. n=3 gives 0.25, 0.5, 0.75, so even the innermost attenuated line
  // is reduced and the next line is untouched.
  for (int i = 0; i < n; ++i) pBorderWeight[i] = static_cast<float>(i + 1) / static_cast<float>(n + 1);
  for (int i = 0; i < n; ++i) {
    const float f = pBorderWeight[i];
    unsigned char* top = p + static_cast<std::ptrdiff_t>(i) * W;
    unsigned char* bottom = p + static_cast<std::ptrdiff_t>(H - 1 - i) * W;
    for (int x = 0; x < W; ++x) {
      top[x] = ByteOf(top[x] * f);
      bottom[x] = ByteOf(bottom[x] * f);
    }
  }
  // Column pass runs after the row pass, so corner pixels are multiplied by both weights, e.g.
  // 0.25*0.25 at the outermost corner.
  for (int y = 0; y < H; ++y) {
    unsigned char* row = p + static_cast<std::ptrdiff_t>(y) * W;
    for (int i = 0; i < n; ++i) {
      const float f = pBorderWeight[i];
      row[i] = ByteOf(row[i] * f);
      row[W - 1 - i] = ByteOf(row[W - 1 - i] * f);
    }
  }
  return Dump(pCSDiff, "%s_CS%d_%d_%d_bdr.pgm", pParam->OutputBaseName, iFeatureIndex + 1, c + 1, s + 1);
}

// A linear stretch to 0..255 always runs first, then either the full difference-of-Gaussians or
// its cheaper reduction, chosen by NormReductionFlag.
int VisualAttention::iNormalizeMap(ImagePlane* plane) {
  if (plane == nullptr || pParam == nullptr) return kVABadArgument;
  int code = iNormalizeLinear(plane);
  if (code != 0) return code;
  code = pParam->NormReductionFlag ? iNormalizeDoGReduction(plane) : iNormalizeDoG(plane);
  if (code != 0) return code;
  return Dump(plane, "%s_DOG%d_norm.pgm", pParam->OutputBaseName, iFeatureIndex + 1);
}

int VisualAttention::iNormalizeLinear(ImagePlane* plane) {
  if (plane == nullptr) return kVABadArgument;
  return iNormalizeLinearChar(plane->pPixel, plane->iWidth * plane->iHeight);
}

// Stretches bytes so the minimum maps to 0 and the maximum to 255; a constant map becomes 127
// everywhere. E.g. lo=10, hi=60: 35 becomes 25/50*255=127.5, truncated to 127. Empty or null input
// is a no-op returning success.
int VisualAttention::iNormalizeLinearChar(unsigned char* data, int count) {
  if (count < 1 || data == nullptr) return 0;
  unsigned char lo = 255, hi = 0;
  for (int i = 0; i < count; ++i) {
    if (data[i] < lo) lo = data[i];
    if (data[i] > hi) hi = data[i];
  }
  if (lo == hi) {
    std::memset(data, 127, static_cast<size_t>(count));
    return 0;
  }
  const float range = static_cast<float>(hi - lo);
  for (int i = 0; i < count; ++i) data[i] = ByteOf(static_cast<float>(data[i] - lo) / range * 255.0f);
  return 0;
}

int VisualAttention::iNormalizeLinearFloat(float* data, int count) {
  if (count < 1 || data == nullptr) return 0;
  // The extremes start at 255 and -255, so lo never exceeds 255 and hi is never below -255;
  // results are clamped to 0..255, and a constant map is shifted to 127.
  float lo = 255.0f, hi = -255.0f;
  for (int i = 0; i < count; ++i) {
    if (data[i] < lo) lo = data[i];
    if (data[i] > hi) hi = data[i];
  }
  auto clamp = [](float v) { return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v); };
  if (lo == hi) {
    for (int i = 0; i < count; ++i) data[i] = clamp(data[i] - lo + 127.0f);
  } else {
    for (int i = 0; i < count; ++i) data[i] = clamp((data[i] - lo) / (hi - lo) * 255.0f);
  }
  return 0;
}

// Radius is 3.0349 sigma truncated, with sigma the longer side times factor, but at most half the
// short side minus one. For 160x120: factor 0.25 gives sigma 40 and r0 121, capped to 59; factor
// 0.02 gives sigma 3.2 and radius 9.
int VisualAttention::GaussRadius(int w, int h, float factor) const {
  const float sigma = static_cast<float>(w > h ? w : h) * factor;
  const int r0 = static_cast<int>(static_cast<double>(sigma) * 3.0349);
  const int shortSide = w < h ? w : h;
  if (shortSide < 2) return r0;
  const int m = shortSide / 2 - 1;
  return (m > 0 && m < r0) ? m : r0;
}

// Separable blur: the horizontal pass reads bytes into pFilterTemp floats (W*H of them), then the
// vertical pass writes out. The 2r+1 taps must fit iKernelCapacity.
int VisualAttention::iConvGaussianFilter(ImagePlane* plane, float* out, float factor, float gain) {
  if (plane == nullptr || out == nullptr || pGaussKernel == nullptr || pFilterTemp == nullptr) return kVABadArgument;
  const int W = plane->iWidth, H = plane->iHeight;
  const float sigma = static_cast<float>(W > H ? W : H) * factor;
  const int radius = GaussRadius(W, H, factor);
  if (2 * static_cast<int64_t>(radius) + 1 > iKernelCapacity) return kVABadArgument;
  int code = iGaussian1D(pGaussKernel, sigma, gain, radius);
  if (code == 0) code = iApplyFilterX(2 * radius + 1, pGaussKernel, W, H, plane->pPixel, pFilterTemp);
  if (code == 0) code = DumpFloats(pFilterTemp, W * H, "%s_DOG%d_gauss_x_f", pParam->OutputBaseName, iFeatureIndex + 1);
  if (code == 0) code = iApplyFilterY(2 * radius + 1, pGaussKernel, W, H, pFilterTemp, out);
  if (code == 0) code = DumpFloats(out, W * H, "%s_DOG%d_gauss_y_f", pParam->OutputBaseName, iFeatureIndex + 1);
  if (code == 0)
    code = DumpFloats(pGaussKernel, 2 * radius + 1, "%s_DOG%d_Gauss1D", pParam->OutputBaseName, iFeatureIndex + 1);
  return code;
}

// Fills 2r+1 symmetric taps with peak gain/(sigma*2.5066) at index r, falling as
// exp(-0.5*(i/sigma)^2); the taps are not rescaled, so their sum depends on sigma, gain and r.
int VisualAttention::iGaussian1D(float* kernel, float sigma, float gain, int r) {
  if (kernel == nullptr || r < 0) return kVABadArgument;
  const float reciprocal = 1.0f / static_cast<float>(static_cast<double>(sigma) * 2.5066);
  const float c = gain * reciprocal;
  kernel[r] = c;
  for (int i = 1; i <= r; ++i) {
    const float q = static_cast<float>(i) / sigma;
    const float q2 = q * q;
    const float v = static_cast<float>(c * std::exp(-0.5 * q2));
    kernel[r + i] = v;
    kernel[r - i] = v;
  }
  return 0;
}

// Near the ends, taps that fall off the row are skipped and the partial sum is scaled by
// total/used, keeping the full kernel weight; e.g. kernel (a,b,a) at x=0 gives
// (b*p0+a*p1)*(2a+b)/(a+b).
int VisualAttention::iApplyFilterX(int n, const float* k, int W, int H, const unsigned char* in, float* out) {
  if (n < 1 || k == nullptr || in == nullptr || out == nullptr) return kVABadArgument;
  const int r = (n - 1) / 2;
  float total = 0.0f;
  for (int j = 0; j < n; ++j) total += k[j];
  for (int y = 0; y < H; ++y) {
    const unsigned char* row = in + static_cast<std::ptrdiff_t>(y) * W;
    float* o = out + static_cast<std::ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      float sum = 0.0f, used = 0.0f;
      bool cut = false;
      for (int j = 0; j < n; ++j) {
        const int xi = x - r + j;
        if (xi < 0 || xi >= W) {
          cut = true;
          continue;
        }
        sum += k[j] * row[xi];
        used += k[j];
      }
      o[x] = cut ? sum * (total / used) : sum;
    }
  }
  return 0;
}

// Same edge rule as the horizontal pass, applied down each column of the float buffer.
int VisualAttention::iApplyFilterY(int n, const float* k, int W, int H, const float* in, float* out) {
  if (n < 1 || k == nullptr || in == nullptr || out == nullptr) return kVABadArgument;
  const int r = (n - 1) / 2;
  float total = 0.0f;
  for (int j = 0; j < n; ++j) total += k[j];
  if (pFilterOffset != nullptr && n <= iKernelCapacity)
    for (int j = 0; j < n; ++j) pFilterOffset[j] = j * W;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      float sum = 0.0f, used = 0.0f;
      bool cut = false;
      for (int j = 0; j < n; ++j) {
        const int yi = y - r + j;
        if (yi < 0 || yi >= H) {
          cut = true;
          continue;
        }
        sum += k[j] * in[static_cast<std::ptrdiff_t>(yi) * W + x];
        used += k[j];
      }
      out[static_cast<std::ptrdiff_t>(y) * W + x] = cut ? sum * (total / used) : sum;
    }
  }
  return 0;
}

// Excitation is a narrow blur (0.02 of the longer side, gain 0.5) and inhibition a wide one (0.25,
// gain 1.5); each pixel becomes itself plus excitation minus inhibition minus 5.1, clamped to a
// byte, so pDoGExc and pDoGInh must hold W*H floats.
int VisualAttention::iNormalizeDoG(ImagePlane* plane) {
  if (plane == nullptr || pDoGExc == nullptr || pDoGInh == nullptr) return kVABadArgument;
  int code = iConvGaussianFilter(plane, pDoGExc, 0.02f, 0.5f);
  if (code == 0) code = iConvGaussianFilter(plane, pDoGInh, 0.25f, 1.5f);
  if (code != 0) return code;
  const int count = plane->iWidth * plane->iHeight;
  code = DumpFloats(pDoGExc, count, "%s_DOG%d_exc", pParam->OutputBaseName, iFeatureIndex + 1);
  if (code == 0) code = DumpFloats(pDoGInh, count, "%s_DOG%d_inh", pParam->OutputBaseName, iFeatureIndex + 1);
  if (code != 0) return code;
  unsigned char* p = plane->pPixel;
  for (int i = 0; i < count; ++i) p[i] = ByteOf(static_cast<float>(p[i]) + pDoGExc[i] - pDoGInh[i] - 5.1f);
  return 0;
}

// Replaces the wide blur with one uniform inhibition, the map mean times the sum of the wide
// kernel's taps, and uses no excitation term; each pixel then loses that amount plus 5.1, clamped
// at 0.
int VisualAttention::iNormalizeDoGReduction(ImagePlane* plane) {
  if (plane == nullptr || pGaussKernel == nullptr) return kVABadArgument;
  const int W = plane->iWidth, H = plane->iHeight;
  const int count = W * H;
  unsigned char* p = plane->pPixel;
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) sum += static_cast<float>(p[i]);
  const float mean = sum / static_cast<float>(count);
  const float sigma = static_cast<float>(W > H ? W : H) * 0.25f;
  const int radius = GaussRadius(W, H, 0.25f);
  if (2 * static_cast<int64_t>(radius) + 1 > iKernelCapacity) return kVABadArgument;
  iGaussian1D(pGaussKernel, sigma, 1.5f, radius);
  float K = 0.0f;
  for (int j = 0; j < 2 * radius + 1; ++j) K += pGaussKernel[j];
  const float inhibition = mean * K;
  for (int i = 0; i < count; ++i) p[i] = ByteOf(static_cast<float>(p[i]) - inhibition - 5.1f);
  return 0;
}

// Without rescale, input is taken as 0..1 and multiplied by 255. With rescale, values are
// stretched to 0..255 between the extremes, and a constant map becomes 127 after truncating 127.5.
// Sizes must match or kVAPlaneSizeMismatch is returned.
int VisualAttention::iConvertFloat2UC(ImagePlaneFloat* src, ImagePlane* dst, int rescale) {
  if (src == nullptr || dst == nullptr) return kVABadArgument;
  if (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return kVAPlaneSizeMismatch;
  const int count = src->iWidth * src->iHeight;
  const float* s = src->pPixel;
  unsigned char* d = dst->pPixel;
  if (!rescale) {
    for (int i = 0; i < count; ++i) d[i] = ByteOf(s[i] * 255.0f);
    return 0;
  }
  // The running extremes start at 255 and 0, so a map of negative values keeps 0 as
  // its maximum.
  float lo = 255.0f, hi = 0.0f;
  for (int i = 0; i < count; ++i) {
    if (s[i] < lo) lo = s[i];
    if (s[i] > hi) hi = s[i];
  }
  if (lo == hi) {
    for (int i = 0; i < count; ++i) d[i] = ByteOf(s[i] - lo + 127.5f);
  } else {
    for (int i = 0; i < count; ++i) d[i] = ByteOf((s[i] - lo) / (hi - lo) * 255.0f);
  }
  return 0;
}

// Without rescale, bytes are copied as floats. With rescale, they are stretched to 0..255 between
// the byte extremes, and a constant map becomes 127.5 everywhere.
int VisualAttention::iConvertUC2Float(ImagePlane* src, ImagePlaneFloat* dst, int rescale) {
  if (src == nullptr || dst == nullptr) return kVABadArgument;
  if (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return kVAPlaneSizeMismatch;
  const int count = src->iWidth * src->iHeight;
  const unsigned char* s = src->pPixel;
  float* d = dst->pPixel;
  if (!rescale) {
    for (int i = 0; i < count; ++i) d[i] = static_cast<float>(s[i]);
    return 0;
  }
  unsigned char lo = 255, hi = 0;
  for (int i = 0; i < count; ++i) {
    if (s[i] < lo) lo = s[i];
    if (s[i] > hi) hi = s[i];
  }
  if (lo == hi) {
    for (int i = 0; i < count; ++i) d[i] = static_cast<float>(s[i] - lo) + 127.5f;
  } else {
    for (int i = 0; i < count; ++i) {
      const float v = static_cast<float>(s[i] - lo) / static_cast<float>(hi - lo) * 255.0f;
      d[i] = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    }
  }
  return 0;
}
