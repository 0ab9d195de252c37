// Merging of attention areas for framing, the composition energies and the search
// for the crop that minimises their weighted sum.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "calib/composition.h"
#include "platform/alloc.h"

// Sets the mode flags from param->mode: mode 1 adds the pair flag to the main-frame flag, and mode
// 2 adds pair cutting on top of both. Mode 3 sets only the free-frame flag. Any other mode sets no
// flag here.
VAMarge::VAMarge(const _CAParam* param) {
  switch (param->mode) {
    case 0:
      bMainFrame = 1;
      break;
    case 1:
      bMainPair = 1;
      bMainFrame = 1;
      break;
    case 2:
      bMainPairCut = 1;
      bMainPair = 1;
      bMainFrame = 1;
      break;
    case 3:
      bFreeFrame = 1;
      break;
    default:
      break;
  }
}

// Weights each area and sorts the areas by weight. Unweighted, the weight is val / 255. Weighted,
// it is the product of value, position and size terms. Example for a 64 x 48 grid: iGridArea is
// 3072, so a is 48. An area of 24 cells gets fS = 0.5, and an area of 48 cells or more gets 1.
void VAMarge::ReAdjust(int gridW, int gridH, unsigned int forceMain) {
  iGridArea = gridW * gridH;
  fGridDiag = static_cast<float>(std::sqrt(static_cast<double>(gridW * gridW + gridH * gridH)));
  for (int i = 0; i < num; ++i) {
    if (!bWeighted) {
      fWeight[i] = val[i] / 255.0f;
      continue;
    }
    float dx = x[i] + 0.5f * width[i] - 0.5f * gridW;
    float dy = y[i] + 0.5f * height[i] - 0.5f * gridH;
    float d = std::sqrt(dx * dx + dy * dy);
    // Position term: 1 at the grid centre, falling to 0 at 0.35 of the grid diagonal, and never
    // below 0.1.
    float fP = 1.0f - d / (0.35f * fGridDiag);
    if (fP < 0.1f) fP = 0.1f;
    int A = width[i] * height[i];
    float a = iGridArea / 64.0f;
    float fS = A < 0 ? 0.0f : (A < a ? A / a : 1.0f);
    float fV = val[i] < 0 ? 0.0f : (val[i] <= 254 ? val[i] / 255.0f : 1.0f);
    fWeight[i] = fV * fP * fS;
  }
  // Bubble sort into descending weight. The strict < leaves equal weights in their order. The
  // weight is swapped alongside SwapSlots so each weight stays with its area.
  for (int p = 0; p <= num - 2; ++p) {
    for (int j = num - 1; j >= p + 1; --j) {
      if (fWeight[j - 1] < fWeight[j]) {
        SwapSlots(j - 1, j);
        std::swap(fWeight[j - 1], fWeight[j]);
      }
    }
  }
  // forceMain is an index into the sorted order, not the input order. Its weight is raised to at
  // least 0.01.
  if (forceMain != static_cast<unsigned int>(CA_NONE_SPECIFIED)) {
    iMainIndex = static_cast<int32_t>(forceMain);
    if (fWeight[iMainIndex] < 0.01f) fWeight[iMainIndex] = 0.01f;
  }
}

// Builds the attention box, then the aspect, ratio and factor fields that the energies read. Areas
// that do not count give a zero rectangle.
void VAMarge::Marge(int gridW, int gridH) {
  auto rectOf = [&](int i, int& l, int& t, int& r, int& b) {
    if (Counts(i)) {
      l = x[i];
      t = y[i];
      r = x[i] + width[i];
      b = y[i] + height[i];
    } else {
      l = t = r = b = 0;
    }
  };
  // Pair mode with two or more areas takes the union of the main and second rectangles. In pair
  // mode with fewer than two areas, the last branch runs instead.
  if (bMainPair && num >= 2) {
    int l1, t1, r1, b1, l2, t2, r2, b2;
    rectOf(iMainIndex, l1, t1, r1, b1);
    rectOf(iSecondIndex, l2, t2, r2, b2);
    iBoxLeft = std::min(l1, l2);
    iBoxTop = std::min(t1, t2);
    iBoxRight = std::max(r1, r2);
    iBoxBottom = std::max(b1, b2);
  } else if (bMainFrame && !bMainPair) {
    // Main-frame mode copies the main rectangle only if it counts; otherwise the box keeps its
    // previous values.
    if (Counts(iMainIndex)) rectOf(iMainIndex, iBoxLeft, iBoxTop, iBoxRight, iBoxBottom);
  } else {
    // Union of every counted, non-empty area. It starts inverted at (gridW, gridH, 0, 0) so that
    // the first area sets all four sides.
    iBoxLeft = gridW;
    iBoxTop = gridH;
    iBoxRight = 0;
    iBoxBottom = 0;
    for (int i = 0; i < num; ++i) {
      if (!Counts(i) || width[i] * height[i] == 0) continue;
      iBoxLeft = std::min(iBoxLeft, x[i]);
      iBoxTop = std::min(iBoxTop, y[i]);
      iBoxRight = std::max(iBoxRight, x[i] + width[i]);
      iBoxBottom = std::max(iBoxBottom, y[i] + height[i]);
    }
  }
  // Areas that do not count take the aspect of the box.
  for (int i = 0; i < num; ++i) {
    fAreaAspect[i] = Counts(i) ? static_cast<float>(width[i]) / height[i]
                               : static_cast<float>(iBoxRight - iBoxLeft) / (iBoxBottom - iBoxTop);
  }
  iBoxArea = (iBoxRight - iBoxLeft) * (iBoxBottom - iBoxTop);
  const bool mainCounts = Counts(iMainIndex);
  // If the main area does not count, the box stands in for it and the main ratio is taken as 1.
  iMainArea = mainCounts ? width[iMainIndex] * height[iMainIndex] : iBoxArea;
  fMainRatio = mainCounts ? static_cast<float>(iMainArea) / iGridArea : 1.0f;

  // 1 below fSmallLow, then a linear fall to 0 at fSmallHigh. With a low of 0.05 and a high of
  // 0.2, a ratio of 0.1 gives (0.2 - 0.1) / 0.15 ≈ 0.667.
  if (fMainRatio >= 0 && fMainRatio < fSmallLow) {
    fSmallFactor = 1.0f;
  } else if (fMainRatio < fSmallHigh) {
    fSmallFactor = (fSmallHigh - fMainRatio) / (fSmallHigh - fSmallLow);
  } else {
    fSmallFactor = 0.0f;
  }

  // The main area's aspect: a factor 0 at exactly 3.0 is kept as a scoring quirk.
  float r = fAreaAspect[iMainIndex];
  // Between 0.33 and 3 the factor is 1. Above 3 it falls by (r - 3) / 0.33, so r = 3.1 gives about
  // 0.697. At r <= 0.33 the factor scales as r / fAspectLow.
  if (r <= 0.33f) {
    fAspectFactor = r / fAspectLow;
  } else if (r > 0.33f && r < 3.0f) {
    fAspectFactor = 1.0f;
  } else if (r == 3.0f) {
    fAspectFactor = 0.0f;
  } else if (r > 3.0f && r < fAspectHigh + fAspectLow) {
    fAspectFactor = 1.0f - (r - 3.0f) / 0.33f;
  } else {
    fAspectFactor = 0.0f;
  }

  // 0 below fSizeLow, rising linearly to 1 at fSizeHigh.
  if (fMainRatio >= 0 && fMainRatio < fSizeLow) {
    fSizeFactor = 0.0f;
  } else if (fMainRatio < fSizeHigh) {
    fSizeFactor = (fMainRatio - fSizeLow) / (fSizeHigh - fSizeLow);
  } else {
    fSizeFactor = 1.0f;
  }
}

// ---------------------------------------------------------------------------------
// Energies.

namespace CA {

// w1 is interpolated from fConsWeightMin to fConsWeightMax as fMainRatio goes from fSmallLow to
// fSmallHigh. w0 takes whatever makes the four weights sum to 4. Example: min 0.5, max 1.5, range
// 0.1 to 0.3 and ratio 0.2 give w1 = 1.0.
void SetFuncCoef(ObjectFunction* of, const VAMarge* va) {
  const float r = va->fMainRatio, lo = va->fSmallLow, hi = va->fSmallHigh;
  float w1;
  if (r < lo) {
    w1 = of->fConsWeightMin;
  } else if (r >= hi) {
    w1 = of->fConsWeightMax;
  } else if (hi - lo == 0.0f) {
    w1 = of->fConsWeightMin;
  } else {
    w1 = of->fConsWeightMin + (r - lo) * (of->fConsWeightMax - of->fConsWeightMin) / (hi - lo);
  }
  w1 = std::min(w1, of->fConsWeightMax);
  of->w1 = w1;
  of->w0 = 4.0f - (of->w1 + of->w2 + of->w3);
}

// 1 when any side of the crop leaves the iWidth x iHeight picture, otherwise 0. The 64-bit sums
// keep x + width from overflowing int.
float CalcPenCIEnergy(const FramingSearch* fs, CropRegion* c) {
  int64_t x1 = static_cast<int64_t>(c->x) + c->width, y1 = static_cast<int64_t>(c->y) + c->height;
  return (c->x < 0 || c->y < 0 || x1 > fs->iWidth || y1 > fs->iHeight) ? 1.0f : 0.0f;
}

namespace {

float Diagonal(int w, int h) {
  float sq = static_cast<float>(w * w + h * h);
  return static_cast<float>(std::sqrt(static_cast<double>(sq)));
}

float Dist(int ax, int ay, int bx, int by) {
  int dx = ax - bx, dy = ay - by;
  return std::sqrt(static_cast<float>(dx * dx + dy * dy));
}

float DistF(float ax, float ay, float bx, float by) {
  float dx = ax - bx, dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

// Intersection area of two rectangles; 0 when they only touch or are apart.
int Overlap(int l1, int t1, int r1, int b1, int l2, int t2, int r2, int b2) {
  int w = std::min(r1, r2) - std::max(l1, l2);
  int h = std::min(b1, b2) - std::max(t1, t2);
  return (w > 0 && h > 0) ? w * h : 0;
}

// 1 at d = 0, about 0.368 at d = D, falling toward 0 beyond.
float ExpRatio(float d, float D) { return static_cast<float>(std::exp(static_cast<double>(-(d / D)))); }

}  // namespace

// Overlap of crop and box plus the crop area, over box area plus grid area. This is scaled by the
// squared closeness of the crop centre to the box centre and to the grid centre, then by the
// aspect and size factors. Centres use >> 1, so they are floored halves. Example: crop, box and
// grid all 64 x 48 give (3072 + 3072) / 6144 = 1, times the two factors.
float CalcConsEnergy(const FramingSearch* fs, const VAMarge* va, CropRegion* c) {
  const int x1 = c->x + c->width, y1 = c->y + c->height;
  const float D = Diagonal(c->width, c->height);
  const int cx = (c->x + x1) >> 1, cy = (c->y + y1) >> 1;
  const int ov = Overlap(c->x, c->y, x1, y1, va->iBoxLeft, va->iBoxTop, va->iBoxRight, va->iBoxBottom);
  const float dB = Dist(cx, cy, (va->iBoxLeft + va->iBoxRight) >> 1, (va->iBoxTop + va->iBoxBottom) >> 1);
  const float dG = Dist(cx, cy, fs->iGridW >> 1, fs->iGridH >> 1);
  const float eB = ExpRatio(dB, D), eG = ExpRatio(dG, D);
  if (va->iBoxArea == 0) return 0.0f;
  return static_cast<float>(ov + c->width * c->height) / static_cast<float>(va->iBoxArea + va->iGridArea) * eB *
         eB * eG * eG * va->fAspectFactor * va->fSizeFactor;
}

// fA penalises a box much smaller than the crop (r below fBoxRatioLow) or one nearly filling it (r
// from fBoxRatioHigh upward). It is 0 in between and 1 from r = 1 on. An empty crop gives r = 0,
// hence fA = 1.
float CalcPenMCEnergy(const FramingSearch*, const VAMarge* va, CropRegion* c) {
  const int area = c->width * c->height;
  const float r = area == 0 ? 0.0f : static_cast<float>(va->iBoxArea) / area;
  float fA;
  if (r >= 0 && r < va->fBoxRatioLow) {
    fA = (va->fBoxRatioLow - r) / va->fBoxRatioLow;
  } else if (r >= 0 && r < va->fBoxRatioHigh) {
    fA = 0.0f;
  } else if (r >= 0 && r < 1.0f) {
    fA = (r - va->fBoxRatioHigh) / (1.0f - va->fBoxRatioHigh);
  } else {
    fA = 1.0f;
  }
  const int m = va->iMainIndex;
  const int inside = Overlap(c->x, c->y, c->x + c->width, c->y + c->height, va->x[m], va->y[m],
                             va->x[m] + va->width[m], va->y[m] + va->height[m]);
  // The share of the main area outside the crop, ramped from 0 at fCutLow to 1 at fCutHigh.
  const int outside = va->iMainArea - inside;
  float fC = va->iMainArea == 0 ? 0.0f : static_cast<float>(outside) / va->iMainArea;
  if (fC < va->fCutLow) {
    fC = 0.0f;
  } else if (fC < va->fCutHigh) {
    fC = (fC - va->fCutLow) / (va->fCutHigh - va->fCutLow);
  } else {
    fC = 1.0f;
  }
  // A full cut gives 1 whatever fA is. Otherwise fA fills the remainder: fC 0.5 and fA 0.4 give
  // 0.7, before fSmallFactor, which is 0 for a main ratio at or above fSmallHigh.
  return (fC + (1.0f - fC) * fA) * va->fSmallFactor;
}

// Rule-of-thirds score. Points 0 to 3 are upper-left, upper-right, lower-left and lower-right.
// Their y values are truncated to int; their x values are not. Example: crop (0, 0, 90 x 60) gives
// the points (30, 20), (60, 20), (30, 40) and (60, 40). n must not exceed kVAMaxAreas, the size of
// eP and eK.
float CalcCompEnergy(FramingSearch*, VAMarge* va, CropRegion* c) {
  const int n = va->num;
  if (n <= 0) return 0.0f;
  const int x1 = c->x + c->width, y1 = c->y + c->height;
  const float D = Diagonal(c->width, c->height);
  const float tw = c->width / 3.0f, th = c->height / 3.0f;
  const float px[4] = {c->x + tw, c->x + 2 * tw, c->x + tw, c->x + 2 * tw};
  const float yt = c->y + th;
  const int upper = static_cast<int>(yt), lower = static_cast<int>(yt + th);
  const float py[4] = {static_cast<float>(upper), static_cast<float>(upper), static_cast<float>(lower),
                       static_cast<float>(lower)};
  const int boxCx = (va->iBoxLeft + va->iBoxRight) >> 1, boxCy = (va->iBoxTop + va->iBoxBottom) >> 1;
  const int m = va->iMainIndex, s = va->iSecondIndex;
  const bool faces = va->isFace[0] != 0;
  const int dir = va->direction[m];

  float eP[kVAMaxAreas], eK[kVAMaxAreas][4];
  for (int i = 0; i < n; ++i) {
    int cxi, cyi;
    if (va->Counts(i)) {
      cxi = (va->x[i] + (va->x[i] + va->width[i])) >> 1;
      cyi = (va->y[i] + (va->y[i] + va->height[i])) >> 1;
    } else {
      cxi = boxCx;
      cyi = boxCy;
    }
    float d[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = DistF(static_cast<float>(cxi), static_cast<float>(cyi), px[k], py[k]);
      eK[i][k] = ExpRatio(d[k], D);
    }
    float b;
    // Free frame measures the crop centre to the box centre, which is the same for every area.
    // With faces, the main area's direction picks the point for all areas. Otherwise the nearest
    // point is used.
    if (va->bFreeFrame) {
      b = DistF((c->x + x1) * 0.5f, (c->y + y1) * 0.5f, static_cast<float>(boxCx), static_cast<float>(boxCy));
    } else if (faces) {
      switch (dir) {
        case 1: b = d[0]; break;
        case 2: b = d[2]; break;
        case 3: b = std::min(d[2], d[3]); break;
        case 4: b = d[3]; break;
        case 5:
        case 6: b = d[1]; break;
        case 8: b = d[0]; break;
        default: b = std::min(d[0], d[1]); break;
      }
    } else {
      b = std::min(std::min(d[0], d[1]), std::min(d[2], d[3]));
    }
    eP[i] = ExpRatio(b, D);
  }

  if (va->bFreeFrame) return eP[m];
  // Pair cut rewards main and second on opposite diagonal points: (0, 3), (3, 0), (2, 1) or (1,
  // 2). The best pairing wins.
  if (va->bMainPairCut) {
    if (n < 2) return 0.0f;
    float a = eK[m][0] * eK[s][3], bb = eK[m][3] * eK[s][0], cc = eK[m][2] * eK[s][1], dd = eK[m][1] * eK[s][2];
    return std::max(std::max(a, bb), std::max(cc, dd));
  }
  if (va->bMainPair) {
    if (n < 2) return 0.0f;
    return eP[m] * eP[s];
  }
  if (va->bMainFrame) return va->Counts(m) ? eP[m] * eP[m] : 0.0f;
  // Weighted mean of squared closeness over all areas, using the sorted weights.
  float sw = 0.0f, se = 0.0f;
  for (int i = 0; i < n; ++i) {
    sw += va->fWeight[i];
    se += va->fWeight[i] * eP[i] * eP[i];
  }
  return sw == 0.0f ? 0.0f : se / sw;
}

// Lower is better. Example with all four weights 1, cons 0.6, comp 0.8, penCI 0 and penMC 0.2: e =
// 0.4 + 0.2 + 0 + 0.2 = 0.8. Every term is also stored in c.
double Evaluate(FramingSearch* fs, VAMarge* va, CropRegion* c, const ObjectFunction* of) {
  c->comp = CalcCompEnergy(fs, va, c);
  c->cons = CalcConsEnergy(fs, va, c);
  c->penCI = CalcPenCIEnergy(fs, c);
  c->penMC = CalcPenMCEnergy(fs, va, c);
  float e = (1.0f - c->cons) * of->w1;
  e += (1.0f - c->comp) * of->w0;
  e += c->penCI * of->w2;
  e += c->penMC * of->w3;
  c->energy = e;
  return e;
}

}  // namespace CA

// ---------------------------------------------------------------------------------
// Search.

CropRegion::CropRegion(const FramingSearch* fs, float asp)
    : x(0), y(0), width(fs->iGridW), height(fs->iGridH), angle(0.0f), energy(100.0), comp(0), cons(0), penCI(0),
      penMC(0), scaleX(static_cast<float>(fs->iWidth) / fs->iGridW),
      scaleY(static_cast<float>(fs->iHeight) / fs->iGridH), aspect(asp) {}

// Positions may span the whole grid. The minimum size is scale s of the grid and the maximum is
// the full grid.
SearchRegion::SearchRegion(const FramingSearch* fs, float s)
    : xMin(0), xMax(fs->iGridW), yMin(0), yMax(fs->iGridH), minW(static_cast<int>(fs->iGridW * s)),
      maxW(fs->iGridW), minH(static_cast<int>(fs->iGridH * s)), maxH(fs->iGridH), scale(s) {}

// aspect is height / width. The result is the largest fraction a crop of that aspect covers along
// the picture's constrained side. Example: 640 x 480 with aspect 1 gives q = 0.75 < 1, so 480 /
// 640 = 0.75.
float FramingSearch::calculateMaximumRegionMin(int W, int H, float aspect) {
  float q = static_cast<float>(H) / W;
  if (q > aspect) return (W * aspect) / H;
  return H / (W * aspect);
}

// Stretches the normalised result to the exact pixel aspect. Each fix grows or shrinks one side
// about its centre and clamps it into [0, 1]. Example: 100 x 100, aspect 1, nw 0.5, nh 0.4 give d
// = 0.2 > 0, so fixH first: dh = 0.1, ny moves up 0.05, and nh becomes 0.5.
void FramingSearch::correct(float aspect, _CAResult* r) const {
  const float W = static_cast<float>(iWidth), H = static_cast<float>(iHeight);
  auto fixH = [&] {
    float dh = (r->nw * W * aspect - r->nh * H) / H;
    r->ny = std::max(r->ny - dh / 2, 0.0f);
    r->nh = std::min(r->nh + dh, 1.0f - r->ny);
  };
  auto fixW = [&] {
    float dw = (r->nh * H / aspect - r->nw * W) / W;
    r->nx = std::max(r->nx - dw / 2, 0.0f);
    r->nw = std::min(r->nw + dw, 1.0f - r->nx);
  };
  float d = aspect - (r->nh * H) / (r->nw * W);
  if (d > 0) {
    fixH();
    fixW();
  } else {
    fixW();
    fixH();
  }
}

namespace {

// Grid cells to pixels, rounded to nearest. With scaleX 10, x = 3 becomes 30.
void ToPixels(CropRegion* c) {
  c->x = static_cast<int>(c->x * c->scaleX + 0.5f);
  c->y = static_cast<int>(c->y * c->scaleY + 0.5f);
  c->width = static_cast<int>(c->width * c->scaleX + 0.5f);
  c->height = static_cast<int>(c->height * c->scaleY + 0.5f);
}

// Shrinks a pixel crop until it lies in the picture; stops at `floor` on either side.
void ShrinkInto(FramingSearch* fs, CropRegion* c, int floor) {
  // Shrinks one pixel at a time along the side that aspect does not derive, recomputing the other
  // from aspect. A crop equal to the whole picture is accepted and its angle reset. With floor 0,
  // shrinking stops only when a side goes negative.
  while (CA::CalcPenCIEnergy(fs, c) != 0.0f) {
    if (c->x == 0 && c->y == 0 && c->width == fs->iWidth && c->height == fs->iHeight) {
      c->angle = 0.0f;
      break;
    }
    if (c->aspect <= 1.0f) {
      c->width -= 1;
      c->height = static_cast<int>(c->width * c->aspect + 0.5f);
    } else {
      c->height -= 1;
      c->width = static_cast<int>(c->height / c->aspect + 0.5f);
    }
    if (c->width < floor || c->height < floor) break;
  }
}

// perf calls in the current PSO run. It is reset each run and caps the run just above 9999.
long g_psoEvaluations = 0;

}  // namespace

// lrand48 lies in [0, 2^31 - 1], so the result covers [a, b] with both ends reachable.
double Opt::alea(double a, double b) { return a + (b - a) * static_cast<double>(lrand48()) / 2147483647.0; }

int Opt::alea_integer(int a, int b) {
  int v = static_cast<int>(a + alea(0.0, 1.0) * (b - a + 1));
  return std::min(v, b);
}

void Opt::CheckPoint(FramingSearch* fs, VAMarge* va, CropRegion* crop, ObjectFunction* of) {
  CA::Evaluate(fs, va, crop, of);
}

// Coarse stage: for each of 20 scales, every position on a 4-cell lattice is scored and the lowest
// energy kept. Ties go to the later position. Fine stage: single-cell steps around the winner.
// Returns 4 if allocation fails, otherwise 0.
int Opt::Coarse2Fine(FramingSearch* fs, VAMarge* va, CropRegion* crop, SearchRegion sr, ObjectFunction* of) {
  CropRegion* work = platform::New<CropRegion>(*crop);
  // CropRegion has no default constructor: the 20 candidates (slots 1 to 20) are one raw block.
  void* block = work ? platform::Malloc(sizeof(CropRegion) * 21) : nullptr;
  if (work == nullptr || block == nullptr) {
    std::fprintf(stderr, "[%s(%d)] %s failed\n", "Coarse2Fine", __LINE__, "CA_NEW");
    delete work;
    platform::Free(block);
    return 4;
  }
  CropRegion* cands = static_cast<CropRegion*>(block);
  // A scale where no position fits keeps this copy of the input crop.
  for (int k = 1; k <= 20; ++k) new (&cands[k]) CropRegion(*crop);

  const float pictureAspect = static_cast<float>(fs->iHeight) / fs->iWidth;
  for (int k = 1; k <= 20; ++k) {
    float t = k / 20.0f;
    // Scale k / 20, but never below the region's minimum scale.
    float scale = t > sr.scale ? t : sr.scale;
    if (crop->aspect >= pictureAspect) {
      work->width = static_cast<int>(fs->iGridW * scale + 0.5f);
      float hp = fs->iGridW * scale * crop->aspect;
      work->height = hp < 40.0f ? static_cast<int>(hp + 0.5f) : static_cast<int>(hp);
    } else {
      work->height = static_cast<int>(fs->iGridH * scale + 0.5f);
      float wp = fs->iGridH * scale / crop->aspect;
      work->width = wp < 40.0f ? static_cast<int>(wp + 0.5f) : static_cast<int>(wp);
    }
    double best = 100.0;
    // Upper bounds keep the whole crop inside the search region.
    for (int yy = sr.yMin; yy <= sr.yMax - work->height; yy += 4) {
      for (int xx = sr.xMin; xx <= sr.xMax - work->width; xx += 4) {
        work->x = xx;
        work->y = yy;
        double e = CA::Evaluate(fs, va, work, of);
        if (e <= best) {
          best = e;
          cands[k] = *work;
        }
      }
    }
  }
  // Ties between scales go to the larger k.
  double best = 100.0;
  int choice = 20;
  for (int k = 1; k <= 20; ++k) {
    if (cands[k].energy <= best) {
      best = cands[k].energy;
      choice = k;
    }
  }
  *crop = cands[choice];
  platform::Free(block);

  *work = *crop;
  best = crop->energy;
  // The window runs from -4 to +3 cells around the winner; the end is exclusive. The end bound
  // leaves the last origin at sr.yMax - height, so the crop stays in the region.
  const int y0 = std::max(crop->y - 4, sr.yMin), yEnd = std::min(crop->y + 4, sr.yMax + 1 - crop->height);
  const int x0 = std::max(crop->x - 4, sr.xMin), xEnd = std::min(crop->x + 4, sr.xMax + 1 - crop->width);
  for (int yy = y0; yy < yEnd; ++yy) {
    for (int xx = x0; xx < xEnd; ++xx) {
      work->x = xx;
      work->y = yy;
      double e = CA::Evaluate(fs, va, work, of);
      if (e <= best) {
        best = e;
        *crop = *work;
      }
    }
  }
  delete work;
  ToPixels(crop);
  ShrinkInto(fs, crop, 0);
  return 0;
}

// Decodes a particle: x[0] and x[1] are the origin, truncated. x[2] is the width when aspect <= 1,
// otherwise the height, and the other side comes from aspect. Fitness is the absolute energy.
void Opt::perf(FramingSearch* fs, int, VAMarge* va, CropRegion* crop, ObjectFunction* of, PSO::position* p) {
  crop->x = static_cast<int>(p->x[0]);
  crop->y = static_cast<int>(p->x[1]);
  int v = static_cast<int>(p->x[2]);
  if (crop->aspect <= 1.0f) {
    crop->width = v;
    crop->height = static_cast<int>(0.5f + v * crop->aspect);
  } else {
    crop->height = v;
    crop->width = static_cast<int>(v / crop->aspect + 0.5f);
  }
  p->f = std::fabs(CA::Evaluate(fs, va, crop, of));
  p->comp = crop->comp;
  p->cons = crop->cons;
  p->penCI = crop->penCI;
  p->penMC = crop->penMC;
  ++g_psoEvaluations;
}

// 15 independent runs seeded 1 to 15, so results repeat for equal input. The lowest-energy run
// wins. Dimensions are x, y and one side's size. S is 10 + 3 = 13 particles.
int Opt::PSO(FramingSearch* fs, VAMarge* va, CropRegion* crop, SearchRegion sr, ObjectFunction* of) {
  constexpr int kRuns = 15, kDim = 3, kMaxSwarm = 25;
  void* block = platform::Malloc(sizeof(CropRegion) * kRuns);
  if (block == nullptr) {
    std::fprintf(stderr, "[%s(%d)] %s failed\n", "PSO", __LINE__, "CA_NEW");
    return 4;
  }
  CropRegion* results = static_cast<CropRegion*>(block);
  for (int r = 0; r < kRuns; ++r) new (&results[r]) CropRegion(*crop);

  double lo[kDim] = {static_cast<double>(sr.xMin), static_cast<double>(sr.yMin),
                     static_cast<double>(crop->aspect > 1.0f ? sr.minH : sr.minW)};
  double hi[kDim] = {static_cast<double>(sr.xMax), static_cast<double>(sr.yMax),
                     static_cast<double>(crop->aspect > 1.0f ? sr.maxH : sr.maxW)};
  const int S = std::min(10 + static_cast<int>(2 * std::sqrt(3.0)), kMaxSwarm);
  const double w = 0.7213475204444817, c = 1.1931471805599454;

  CropRegion eval(*crop);
  for (int run = 1; run <= kRuns; ++run) {
    srand48(run);
    g_psoEvaluations = 0;
    PSO::position X[kMaxSwarm], P[kMaxSwarm];
    PSO::velocity V[kMaxSwarm];
    for (int s = 0; s < S; ++s) {
      X[s].size = kDim;
      V[s].size = kDim;
      for (int d = 0; d < kDim; ++d) {
        X[s].x[d] = alea(lo[d], hi[d]);
        // Initial velocity is half the way to another random point.
        V[s].v[d] = (alea(lo[d], hi[d]) - X[s].x[d]) * 0.5;
      }
    }
    for (int s = 0; s < S; ++s) {
      perf(fs, s, va, &eval, of, &X[s]);
      P[s] = X[s];
    }
    int best = 0;
    for (int s = 1; s < S; ++s) {
      if (P[s].f < P[best].f) best = s;
    }
    // Each particle informs itself and three random particles, possibly repeated. links[m][s]
    // means m informs s. The links are redrawn whenever an iteration fails to lower the best
    // fitness.
    bool relink = true;
    bool links[kMaxSwarm][kMaxSwarm] = {};
    double previous = P[best].f;
    while (true) {
      if (relink) {
        for (int s = 0; s < S; ++s) {
          for (int m = 0; m < S; ++m) links[m][s] = false;
          links[s][s] = true;
        }
        for (int m = 0; m < S; ++m) {
          for (int i = 0; i < 3; ++i) links[m][alea_integer(0, S - 1)] = true;
        }
      }
      for (int s = 0; s < S; ++s) {
        int g = s;
        for (int m = 0; m < S; ++m) {
          if (links[m][s] && P[m].f < P[g].f) g = m;
        }
        // Velocity pulls toward the particle's own best and toward its best informant. A position
        // pushed past a bound is clamped there and that velocity component zeroed.
        for (int d = 0; d < kDim; ++d) {
          V[s].v[d] = w * V[s].v[d] + alea(0.0, c) * (P[s].x[d] - X[s].x[d]);
          V[s].v[d] += alea(0.0, c) * (P[g].x[d] - X[s].x[d]);
          X[s].x[d] += V[s].v[d];
          if (X[s].x[d] < lo[d]) {
            X[s].x[d] = lo[d];
            V[s].v[d] = 0.0;
          }
          if (X[s].x[d] > hi[d]) {
            X[s].x[d] = hi[d];
            V[s].v[d] = 0.0;
          }
        }
        perf(fs, s, va, &eval, of, &X[s]);
        if (X[s].f < P[s].f) {
          P[s] = X[s];
          if (P[s].f < P[best].f) best = s;
        }
      }
      // A run ends once the best fitness reaches 0.75 or the evaluation count passes 9999.
      if (P[best].f <= 0.75 || g_psoEvaluations > 9999) break;
      relink = P[best].f >= previous;
      previous = P[best].f;
    }
    // Re-evaluates the run's best so results holds its geometry and energy terms.
    perf(fs, best, va, &results[run - 1], of, &P[best]);
  }
  // Pairwise swap sort into ascending energy. Equal energies also swap.
  for (int i = 0; i < kRuns; ++i) {
    for (int j = i + 1; j < kRuns; ++j) {
      if (!(results[i].energy < results[j].energy)) std::swap(results[i], results[j]);
    }
  }
  *crop = results[0];
  platform::Free(block);
  ToPixels(crop);
  // Exactly zero energy is replaced by the whole picture with energy 1.
  if (crop->energy == 0.0) {
    crop->x = 0;
    crop->y = 0;
    crop->width = fs->iWidth;
    crop->height = fs->iHeight;
    crop->energy = 1.0;
  }
  ShrinkInto(fs, crop, 1);
  return 0;
}

// Returns 0 on success, the optimiser's code if it fails, or 12 for a result outside [0, 1]. The
// minimum crop scale is m / magnification_limit. For example, m = 0.75 and a limit of 3 give s =
// 0.25.
int FramingSearch::Search(const _CAParam* param, VAMarge* va, _CAResult* result) {
  ObjectFunction of(param->cons_weight_min);
  CA::SetFuncCoef(&of, va);
  const float m = calculateMaximumRegionMin(iWidth, iHeight, param->aspect_ratio);
  float s = m * (1.0f / param->magnification_limit);
  if (va->isFace[0]) {
    int mw = 0, mh = 0;
    for (int i = 0; i < va->num; ++i) {
      mw = std::max(mw, va->width[i]);
      mh = std::max(mh, va->height[i]);
    }
    // If any area reaches half the grid's width or height, the minimum scale becomes m.
    if (std::max(static_cast<float>(mw) / iGridW, static_cast<float>(mh) / iGridH) >= 0.5f) s = m;
  }
  SearchRegion sr(this, s);
  CropRegion crop(this, param->aspect_ratio);
  int rc = bCoarse2Fine ? Opt::Coarse2Fine(this, va, &crop, sr, &of) : Opt::PSO(this, va, &crop, sr, &of);
  if (rc != 0) {
    std::fprintf(stderr, "[%s(%d)] %s failed\n", "Search", __LINE__, bCoarse2Fine ? "Coarse2Fine()" : "PSO()");
    return rc;
  }
  // Normalised by picture pixels, the units ToPixels produced.
  result->nx = static_cast<float>(crop.x) / iWidth;
  result->ny = static_cast<float>(crop.y) / iHeight;
  result->nw = static_cast<float>(crop.width) / iWidth;
  result->nh = static_cast<float>(crop.height) / iHeight;
  correct(param->aspect_ratio, result);
  // A non-finite value is out of range too (12): a crop of width 0 divides by zero in
  // correct, and NaN would pass a test for values below 0 or above 1 and reach the
  // caller as a crop.
  const float v[4] = {result->nx, result->ny, result->nw, result->nh};
  for (float f : v) {
    if (!(f >= 0.0f && f <= 1.0f)) {
      std::fprintf(stderr, "[%s(%d)] %s\n", "Search", __LINE__, "out of range result");
      return 12;
    }
  }
  return 0;
}
