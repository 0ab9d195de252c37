#include "calib/visual_attention.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// A format-4 picture (planes G, B, R) filled by a colour function of (x, y).
struct Picture {
  MIPlane plane;
  Picture(int w, int h, const std::function<void(int, int, int*, int*, int*)>& rgb, int format = 4) {
    EXPECT_EQ(plane.iInit(w, h, format), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int r, g, b;
        rgb(x, y, &r, &g, &b);
        plane.pPlane[0]->Row(y)[x] = static_cast<unsigned char>(format == 4 ? g : r);
        plane.pPlane[1]->Row(y)[x] = static_cast<unsigned char>(format == 4 ? b : g);
        plane.pPlane[2]->Row(y)[x] = static_cast<unsigned char>(format == 4 ? r : b);
      }
  }
};

void Grey(int x, int y, int* r, int* g, int* b) { *r = *g = *b = (x * 7 + y * 3) % 256; }

// The map pixel of the brightest spot, as a fraction of the map's size.
void Peak(const ImagePlane* map, float* fx, float* fy) {
  int best = -1, bx = 0, by = 0;
  for (int y = 0; y < map->iHeight; ++y)
    for (int x = 0; x < map->iWidth; ++x) {
      const int v = map->pPixel[y * map->iWidth + x];
      if (v > best) {
        best = v;
        bx = x;
        by = y;
      }
    }
  *fx = (bx + 0.5f) / map->iWidth;
  *fy = (by + 0.5f) / map->iHeight;
}

TEST(VisualAttention, CountsAndNumbersFeatureMapsByKind) {
  ParamMem p;
  VisualAttention va;
  Picture pic(64, 48, Grey);
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  EXPECT_EQ(va.iNumFeatureMap, 8);
  EXPECT_EQ(va.iNumFeatureKind, 4);
  EXPECT_FLOAT_EQ(va.pFeatureWeight[0], p.WeightFI);
  EXPECT_FLOAT_EQ(va.pFeatureWeight[1], p.WeightFRG);  // Cr
  EXPECT_FLOAT_EQ(va.pFeatureWeight[3], p.WeightFO1);  // first edge orientation
  EXPECT_FLOAT_EQ(va.pFeatureWeight[7], p.WeightFFace);
  EXPECT_FLOAT_EQ(va.ppCSWeight[0][4], 0.557878f);
  EXPECT_FLOAT_EQ(va.ppCSWeight[2][0], 0.168938f);  // Cb takes the BY set
  EXPECT_FLOAT_EQ(va.fSaliencyWeight, 1.242401f);
  p.FeatureIntensityY = 0;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  EXPECT_EQ(va.iNumFeatureMap, 7);
  EXPECT_FLOAT_EQ(va.pFeatureWeight[0], p.WeightFRG);  // CrCb maps are now 0 and 1
  EXPECT_FLOAT_EQ(va.pFeatureWeight[1], p.WeightFBY);
  p.WeightLearningFlag = 0;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  EXPECT_FLOAT_EQ(va.pFeatureWeight[0], 2.0f);
  EXPECT_FLOAT_EQ(va.ppCSWeight[0][0], 1.0f);
  EXPECT_FLOAT_EQ(va.fSaliencyWeight, 1.0f);
}

// Every kind switched on: 15 maps in kind order, each with its own linear weight,
// its learned weight and its learned centre-surround set (six weights when asked).
TEST(VisualAttention, WeightsOfEveryFeatureMap) {
  ParamMem p;
  p.FeatureIntensity = p.FeatureColorRGB = p.FeatureOriGabor = 1;
  float* linear[15] = {&p.FeatureWeightIntensity, &p.FeatureWeightIntensityY, &p.FeatureWeightColorRG,
                       &p.FeatureWeightColorBY,   &p.FeatureWeightColorCr,    &p.FeatureWeightColorCb,
                       &p.FeatureWeightOriGabor1, &p.FeatureWeightOriGabor2,  &p.FeatureWeightOriGabor3,
                       &p.FeatureWeightOriGabor4, &p.FeatureWeightOriEdge1,   &p.FeatureWeightOriEdge2,
                       &p.FeatureWeightOriEdge3,  &p.FeatureWeightOriEdge4,   &p.FeatureWeightFace};
  for (int i = 0; i < 15; ++i) *linear[i] = 11.0f + i;
  p.WeightNumCS = 6;
  p.WeightCS6I = 0.61f;
  p.WeightCS6RG = 0.62f;
  p.WeightCS6BY = 0.63f;
  p.WeightCS6O1 = 0.64f;
  p.WeightCS6O2 = 0.65f;
  p.WeightCS6O3 = 0.66f;
  p.WeightCS6O4 = 0.67f;
  const float fo[4] = {p.WeightFO1, p.WeightFO2, p.WeightFO3, p.WeightFO4};
  // Learned centre-surround weights 1, 2 and 6 of each set.
  const float setI[3] = {0.400946f, 0.28734f, 0.61f}, setRG[3] = {0.200849f, 0.180316f, 0.62f},
              setBY[3] = {0.168938f, 0.132461f, 0.63f};
  const float setO[4][3] = {{0.092355f, 0.076291f, 0.64f},
                            {0.114954f, 0.099626f, 0.65f},
                            {0.051498f, 0.042323f, 0.66f},
                            {0.112923f, 0.097348f, 0.67f}};
  const struct {
    float learned;
    const float* set;  // null: the face map, whose weights stay 1
  } maps[15] = {{p.WeightFI, setI},   {p.WeightFI, setI},   {p.WeightFRG, setRG}, {p.WeightFBY, setBY},
                {p.WeightFRG, setRG}, {p.WeightFBY, setBY}, {fo[0], setO[0]},     {fo[1], setO[1]},
                {fo[2], setO[2]},     {fo[3], setO[3]},     {fo[0], setO[0]},     {fo[1], setO[1]},
                {fo[2], setO[2]},     {fo[3], setO[3]},     {p.WeightFFace, nullptr}};
  Picture pic(64, 48, Grey);
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iNumFeatureMap, 15);
  ASSERT_EQ(va.iNumFeatureKind, 7);
  for (int f = 0; f < 15; ++f) {
    EXPECT_FLOAT_EQ(va.pFeatureWeight[f], maps[f].learned) << f;
    const float want[3] = {maps[f].set ? maps[f].set[0] : 1.0f, maps[f].set ? maps[f].set[1] : 1.0f,
                           maps[f].set ? maps[f].set[2] : 1.0f};
    EXPECT_FLOAT_EQ(va.ppCSWeight[f][0], want[0]) << f;
    EXPECT_FLOAT_EQ(va.ppCSWeight[f][1], want[1]) << f;
    EXPECT_FLOAT_EQ(va.ppCSWeight[f][5], want[2]) << f;
  }
  // The linear road: the feature weights of the record, every centre-surround weight 1.
  p.WeightLearningFlag = 0;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  EXPECT_FLOAT_EQ(va.fSaliencyWeight, 1.0f);
  for (int f = 0; f < 15; ++f) {
    EXPECT_FLOAT_EQ(va.pFeatureWeight[f], 11.0f + f) << f;
    EXPECT_FLOAT_EQ(va.ppCSWeight[f][5], 1.0f) << f;
  }
}

// The linear road truncates its weighted means: a mean of 240.6 gives the same map
// as a mean of 240. Its feature maps are normalised (the darkest pixel ends at 0).
TEST(VisualAttention, LinearRoadTruncatesWeightedMeans) {
  ParamMem p;
  p.WeightLearningFlag = 0;
  Picture pic(64, 48, Grey);
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  const int n = va.pLevelSize[3];
  ASSERT_EQ(n, 48);
  auto base = [](int i) { return static_cast<unsigned char>((i % 7) * 30 + 20); };
  auto feature = [&](int extra) {
    for (int k = 0; k < p.NumCSMap; ++k)
      for (int i = 0; i < n; ++i) va.ppCSMap[k]->pPixel[i] = i == 20 ? (k == 4 ? 240 + extra : 240) : base(i);
    va.iFeatureIndex = 0;
    EXPECT_EQ(va.iCreateFeatureMap(), 0);
    return std::vector<unsigned char>(va.ppFeatureMap[0]->pPixel, va.ppFeatureMap[0]->pPixel + n);
  };
  const auto whole = feature(0);
  EXPECT_EQ(feature(3), whole);  // (4 * 240 + 243) / 5
  EXPECT_EQ(*std::min_element(whole.begin(), whole.end()), 0);
  // The saliency map: weights 4, 2, 2, 1, 1, 1, 1, 8 (sum 20); map 3 has weight 1.
  auto saliency = [&](int extra) {
    for (int f = 0; f < va.iNumFeatureMap; ++f)
      for (int i = 0; i < n; ++i) va.ppFeatureMap[f]->pPixel[i] = i == 20 ? (f == 3 ? 240 + extra : 240) : base(i);
    EXPECT_EQ(va.iCreateSaliencyMap(), 0);
    return std::vector<unsigned char>(va.pSaliencyMap->pPixel, va.pSaliencyMap->pPixel + n);
  };
  const auto salient = saliency(0);
  EXPECT_EQ(saliency(12), salient);  // (19 * 240 + 252) / 20
  EXPECT_EQ(*std::min_element(salient.begin(), salient.end()), 0);
  // Conspicuity maps are normalised too, single-map kinds included.
  ImagePlane** conspicuity = nullptr;
  ASSERT_EQ(va.iGetConspicuityMap(&conspicuity), 0);
  for (int k = 0; k < va.iNumFeatureKind; ++k)
    EXPECT_EQ(*std::min_element(conspicuity[k]->pPixel, conspicuity[k]->pPixel + n), 0) << k;
}

// The learned road: G(h * feature weight) per pixel, byte maps rescaled from floats.
TEST(VisualAttention, LearnedRoadNodes) {
  ParamMem p;
  Picture pic(64, 48, Grey);
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  const int n = va.pLevelSize[3];
  for (int k = 0; k < p.NumCSMap; ++k) std::fill_n(va.ppCSMap[k]->pPixel, n, 255);
  va.iFeatureIndex = 0;  // luma
  ASSERT_EQ(va.iCreateLearningFeatureMap(), 0);
  for (int i = 0; i < n; ++i) ASSERT_EQ(va.ppFeatureMapF[0]->pPixel[i], 0.65625f) << i;
  for (int i = 0; i < n; ++i) ASSERT_EQ(va.ppFeatureMap[0]->pPixel[i], 127) << i;  // constant: 127
  // Eight maps of 0.5: G(1.242401 * 4) is G of the clamped 2.
  for (int f = 0; f < va.iNumFeatureMap; ++f) std::fill_n(va.ppFeatureMapF[f]->pPixel, n, 0.5f);
  ASSERT_EQ(va.iCreateLearningSaliencyMap(), 0);
  EXPECT_EQ(va.pSaliencyMapF->pPixel[0], 1.492188f);
  EXPECT_EQ(va.pSaliencyMap->pPixel[0], 127);
  ImagePlane** conspicuity = nullptr;
  ASSERT_EQ(va.iGetConspicuityMap(&conspicuity), 0);
  EXPECT_EQ(va.ppConspicuityMapF[1]->pPixel[0], 1.0f);  // CrCb: the plain sum of two maps
  EXPECT_EQ(conspicuity[1]->pPixel[0], 127);
}

TEST(VisualAttention, LevelAndFaceSizes) {
  ParamMem p;
  VisualAttention va;
  Picture pic(640, 480, Grey);
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  const int expected[7][2] = {{320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 7}, {5, 3}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(va.pLevelWidth[i], expected[i][0]) << i;
    EXPECT_EQ(va.pLevelHeight[i], expected[i][1]) << i;
  }
  EXPECT_EQ(va.iFaceWidth, 640);
  EXPECT_EQ(va.iFaceHeight, 480);
  ImagePlane* map = nullptr;
  ASSERT_EQ(va.iCreateSaliency(), 0);
  ASSERT_EQ(va.iGetSaliencyMap(&map), 0);
  EXPECT_EQ(map->iWidth, 40);
  EXPECT_EQ(map->iHeight, 30);
  EXPECT_EQ(va.iCreateSaliency(), kVAAlreadyRun);
  ASSERT_EQ(va.iInitInputFaceSize(1500, 1300), 0);  // limit 640: two halvings, rounding up
  EXPECT_EQ(va.iFaceWidth, 375);
  EXPECT_EQ(va.iFaceHeight, 325);
  // Only a height above the limit is halved; the width is not compared.
  const int sizes[][4] = {{853, 640, 853, 640}, {853, 641, 427, 321}, {2000, 10, 2000, 10}};
  for (const auto& s : sizes) {
    ASSERT_EQ(va.iInitInputFaceSize(s[0], s[1]), 0);
    EXPECT_EQ(va.iFaceWidth, s[2]) << s[0] << " x " << s[1];
    EXPECT_EQ(va.iFaceHeight, s[3]) << s[0] << " x " << s[1];
  }
  // Level 0 likewise: only a height above ImgMaxSize (256) is halved, rounding up.
  const int levels[][4] = {{300, 256, 300, 256}, {301, 257, 151, 129}};
  for (const auto& s : levels) {
    ASSERT_EQ(va.iInitPyramidSize(s[0], s[1]), 0);
    EXPECT_EQ(va.pLevelWidth[0], s[2]) << s[0] << " x " << s[1];
    EXPECT_EQ(va.pLevelHeight[0], s[3]) << s[0] << " x " << s[1];
  }
}

TEST(VisualAttention, PyramidReductions) {
  ParamMem p;
  VisualAttention va;
  Picture pic(16, 16, Grey);
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  const unsigned char seven[7] = {10, 20, 30, 40, 50, 60, 70};
  unsigned char out[8] = {};
  ASSERT_EQ(va.iResizePyramidX2tap(out, 3, seven, 7, 1), 0);
  EXPECT_EQ(out[0], 15);
  EXPECT_EQ(out[1], 35);
  EXPECT_EQ(out[2], 60);
  ASSERT_EQ(va.iResizePyramidY2tap(out, 3, seven, 1, 7), 0);
  EXPECT_EQ(out[2], 60);
  const unsigned char four[4] = {0, 0, 26, 26};
  ASSERT_EQ(va.iResizePyramidX6tap(out, 2, four, 4, 1), 0);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[1], 20);
  // Odd length 7: o0, one interior output, and the five-tap end over 31.
  const unsigned char ramp[7] = {0, 31, 62, 93, 124, 155, 186};
  ASSERT_EQ(va.iResizePyramidX6tap(out, 3, ramp, 7, 1), 0);
  EXPECT_EQ(out[0], (10 * 31 + 5 * 62 + 93) / 26);
  EXPECT_EQ(out[1], static_cast<int>((0 + 5 * 31 + 10 * 62 + 10 * 93 + 5 * 124 + 155) * 0.03125));
  EXPECT_EQ(out[2], (62 + 5 * 93 + 10 * 124 + 10 * 155 + 5 * 186) / 31);
  // Every sum is truncated, never rounded: each case below has a fraction of at least 0.5.
  const struct {
    bool six_tap;
    std::vector<unsigned char> in;
    std::vector<int> want;
  } truncated[] = {
      {false, {0, 1, 0, 0, 0, 1, 1}, {0, 0, 0}},  // 0.5, 0, 2/3 over the last three
      {true, {1, 1, 0}, {0}},                     // 0.75
      {true, {0, 0, 2, 13}, {0, 5}},              // 23/26, 150/26
      {true, {0, 0, 0, 0, 0, 16, 16}, {0, 0, 7}}, // 0, 16/32, 240/31
  };
  for (const auto& c : truncated) {
    const int n = static_cast<int>(c.in.size());
    std::fill_n(out, 8, 99);
    ASSERT_EQ(c.six_tap ? va.iResizePyramidX6tap(out, n / 2, c.in.data(), n, 1)
                        : va.iResizePyramidX2tap(out, n / 2, c.in.data(), n, 1),
              0);
    for (size_t j = 0; j < c.want.size(); ++j) EXPECT_EQ(out[j], c.want[j]) << n << " samples, output " << j;
  }
  const unsigned char eight[8] = {};
  EXPECT_EQ(va.iResizePyramidY2tap(out, 3, eight, 1, 8), kVABadPyramid);
  EXPECT_EQ(va.iResizePyramidX6tap(out, 3, eight, 8, 1), kVABadPyramid);
}

TEST(VisualAttention, NormalisationSteps) {
  ParamMem p;
  VisualAttention va;
  Picture pic(64, 48, Grey);
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  unsigned char flat[5] = {9, 9, 9, 9, 9};
  va.iNormalizeLinearChar(flat, 5);
  for (unsigned char v : flat) EXPECT_EQ(v, 127);
  unsigned char ends[4] = {0, 255, 255, 0};
  va.iNormalizeLinearChar(ends, 4);
  EXPECT_EQ(ends[1], 255);
  EXPECT_EQ(ends[0], 0);
  unsigned char three[3] = {10, 20, 30};
  va.iNormalizeLinearChar(three, 3);
  EXPECT_EQ(three[1], 127);

  // A 3 x 3 centre map gets one ring at half strength; corners get it twice.
  va.pLevelWidth[2] = va.pLevelHeight[2] = 3;
  va.pCSDiff->iReset();
  unsigned char nine[9] = {200, 200, 200, 200, 200, 200, 200, 200, 200};
  ASSERT_EQ(va.pCSDiff->iInit(3, 3, nine, 3, 3, 0, 0), 0);
  ASSERT_EQ(va.iCSAttenuateBorder(2, 5, 2), 0);
  const int ring[9] = {50, 100, 50, 100, 200, 100, 50, 100, 50};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(nine[i], ring[i]) << i;

  // Kernel: c = gain / (sigma * 2.5066), symmetric taps.
  float kernel[7];
  ASSERT_EQ(va.iGaussian1D(kernel, 2.0f, 1.0f, 3), 0);
  EXPECT_NEAR(kernel[3], 1.0 / (2.0 * 2.5066), 1e-6);
  EXPECT_FLOAT_EQ(kernel[0], kernel[6]);
  EXPECT_NEAR(kernel[4], kernel[3] * std::exp(-0.125), 1e-6);

  // Truncated taps are renormalised: a constant row stays constant.
  const unsigned char row[5] = {40, 40, 40, 40, 40};
  float filtered[5];
  ASSERT_EQ(va.iApplyFilterX(7, kernel, 5, 1, row, filtered), 0);
  for (float v : filtered) EXPECT_NEAR(v, 40.0f * (kernel[0] + kernel[1] + kernel[2] + kernel[3] + kernel[4] +
                                                   kernel[5] + kernel[6]), 1e-3);

  // At the ends the taps that fall outside are left out and the sum is scaled by S
  // over the taps used: {1, 2, 1} over 10, 20, 30 gives 40 x 4 / 3 at the first
  // sample, 80 in the middle and 80 x 4 / 3 at the last, along rows and columns.
  const float taps[3] = {1.0f, 2.0f, 1.0f};
  const unsigned char ramp[3] = {10, 20, 30};
  const float column[3] = {10.0f, 20.0f, 30.0f};
  float along[3], down[3];
  ASSERT_EQ(va.iApplyFilterX(3, taps, 3, 1, ramp, along), 0);
  ASSERT_EQ(va.iApplyFilterY(3, taps, 1, 3, column, down), 0);
  for (const float* o : {along, down}) {
    EXPECT_FLOAT_EQ(o[0], 40.0f * (4.0f / 3.0f));
    EXPECT_FLOAT_EQ(o[1], 80.0f);
    EXPECT_FLOAT_EQ(o[2], 80.0f * (4.0f / 3.0f));
  }

  // A float map within -1.5 .. -0.1 rescales against the maximum 0.
  ImagePlaneFloat f;
  ImagePlane b;
  ASSERT_EQ(f.iInit(2, 1), 0);
  ASSERT_EQ(b.iInit(2, 1), 0);
  f.pPixel[0] = -1.5f;
  f.pPixel[1] = -0.1f;
  ASSERT_EQ(va.iConvertFloat2UC(&f, &b, 1), 0);
  EXPECT_EQ(b.pPixel[0], 0);
  EXPECT_EQ(b.pPixel[1], 238);
  // Without rescaling a float map is scaled by 255; a constant byte map rescales to 127.5.
  f.pPixel[0] = 0.5f;
  f.pPixel[1] = 1.0f;
  ASSERT_EQ(va.iConvertFloat2UC(&f, &b, 0), 0);
  EXPECT_EQ(b.pPixel[0], 127);
  EXPECT_EQ(b.pPixel[1], 255);
  b.pPixel[0] = b.pPixel[1] = 60;
  ASSERT_EQ(va.iConvertUC2Float(&b, &f, 1), 0);
  EXPECT_EQ(f.pPixel[0], 127.5f);
  EXPECT_EQ(f.pPixel[1], 127.5f);
  // A constant float map becomes 127 (its value minus the minimum, plus 127).
  float flatf[3] = {-4.0f, -4.0f, -4.0f};
  ASSERT_EQ(va.iNormalizeLinearFloat(flatf, 3), 0);
  for (float v : flatf) EXPECT_EQ(v, 127.0f);
  ImagePlane other;
  ASSERT_EQ(other.iInit(3, 1), 0);
  EXPECT_EQ(va.iConvertFloat2UC(&f, &other, 1), kVAPlaneSizeMismatch);
}

// The Gaussian's radius, seen as the reach of one bright pixel at the left end of the
// first row: r0 = (int)(max(W, H) x factor x 3.0349); a map whose short side is at
// least 2 limits it to min(W, H) / 2 - 1 when that is above 0 and below r0.
TEST(VisualAttention, GaussianRadiusRules) {
  ParamMem p;
  p.ImgMaxSize = 1024;  // level 1 of 512 x 384: kernel room for the radius 88 below
  VisualAttention va;
  Picture pic(1024, 768, Grey);
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  const struct {
    int w, h;
    float factor;
    int radius;
  } cases[] = {
      {116, 1, 0.25f, 88},  // sigma 29: 88.01 (3.0 would give 87)
      {40, 2, 0.25f, 30},   // m = 0: r0
      {40, 3, 0.25f, 30},
      {40, 4, 0.25f, 1},    // m = 1
      {40, 30, 0.25f, 14},
      {100, 12, 0.02f, 5},  // sigma 2, r0 = 6: m = 5
      {100, 14, 0.02f, 6},  // m = 6 = r0
      {100, 16, 0.02f, 6},  // m = 7
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> px(static_cast<size_t>(c.w * c.h), 0);
    px[0] = 100;
    ImagePlane map;
    ASSERT_EQ(map.iInit(c.w, c.h, px.data(), c.w, c.h, 0, 0), 0);
    std::vector<float> out(px.size(), -1.0f);
    ASSERT_EQ(va.iConvGaussianFilter(&map, out.data(), c.factor, 1.0f), 0) << c.w << " x " << c.h;
    int reach = -1;
    for (int x = 0; x < c.w; ++x)
      if (out[static_cast<size_t>(x)] > 0.0f) reach = x;
    EXPECT_EQ(reach, c.radius) << c.w << " x " << c.h << " factor " << c.factor;
  }
}

// DoG normalisation: excitation (factor 0.02, gain 0.5) minus inhibition (0.25, 1.5)
// added to each pixel, less 5.1, limited to 0 ... 255 and truncated.
TEST(VisualAttention, DoGNormalisationConstants) {
  ParamMem p;
  VisualAttention va;
  Picture pic(640, 480, Grey);
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  const int W = 100, H = 40;
  std::vector<unsigned char> px(W * H), copy(W * H);
  for (int i = 0; i < W * H; ++i) px[i] = static_cast<unsigned char>((i * 37 + i / W * 11) % 256);
  copy = px;
  ImagePlane map, source;
  ASSERT_EQ(map.iInit(W, H, px.data(), W, H, 0, 0), 0);
  ASSERT_EQ(source.iInit(W, H, copy.data(), W, H, 0, 0), 0);
  std::vector<float> exc(W * H), inh(W * H);
  ASSERT_EQ(va.iConvGaussianFilter(&source, exc.data(), 0.02f, 0.5f), 0);
  ASSERT_EQ(va.iConvGaussianFilter(&source, inh.data(), 0.25f, 1.5f), 0);
  ASSERT_EQ(va.iNormalizeDoG(&map), 0);
  int zeros = 0, full = 0;
  for (int i = 0; i < W * H; ++i) {
    const float v = static_cast<float>(copy[i]) + exc[i] - inh[i] - 5.1f;
    const int want = v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<int>(v);
    zeros += want == 0;
    full += want == 255;
    ASSERT_EQ(px[i], want) << i;
  }
  EXPECT_GT(zeros, 0);
  EXPECT_LT(zeros + full, W * H);
}

// The border ramp is max(W_L, H_L) / 20 pixels deep: with the centre at level L
// (the map is not rescaled) a one-column stripe of difference keeps its interior
// rows equal and is lowered on exactly that many rows at each end.
TEST(VisualAttention, CentreSurroundBorderDepth) {
  const struct {
    int w, h, depth;  // picture size; level L = 3 is w/8 x h/8
  } cases[] = {{640, 480, 2}, {312, 240, 1}};
  for (const auto& c : cases) {
    Picture pic(c.w, c.h, Grey);
    ParamMem p;
    p.CSCenterLevelFrom = p.CSCenterLevelTo = 3;
    p.NumCSMap = 1;
    VisualAttention va;
    ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
    const int W = va.pLevelWidth[3], mid = W / 2;
    for (int level = 0; level < p.NumPyramid; ++level) std::fill_n(va.ppPyramid[level]->pPixel, va.pLevelSize[level], 0);
    for (int y = 0; y < va.pLevelHeight[3]; ++y) va.ppPyramid[3]->pPixel[y * W + mid] = 200;
    ASSERT_EQ(va.iCreateCenterSurroud(), 0);
    const unsigned char* map = va.ppCSMap[0]->pPixel;
    const int interior = map[15 * W + mid];
    EXPECT_GT(interior, 0) << c.w;
    for (int y = 0; y < c.depth; ++y) EXPECT_LT(map[y * W + mid], interior) << c.w << " row " << y;
    EXPECT_EQ(map[c.depth * W + mid], interior) << c.w << " row " << c.depth;
  }
}

// A surround level one pixel high (or wide) is not interpolated: its first pixel
// stands for the whole level.
TEST(VisualAttention, ThinSurroundLevelUsesItsFirstPixel) {
  Picture pic(640, 32, Grey);  // level 5 is 20 x 1
  ParamMem p;
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.pLevelHeight[5], 1);
  ASSERT_EQ(va.pLevelWidth[5], 20);
  std::fill_n(va.ppPyramid[2]->pPixel, va.pLevelSize[2], 0);
  for (int x = 0; x < 20; ++x) va.ppPyramid[5]->pPixel[x] = static_cast<unsigned char>(10 + 10 * x);
  ASSERT_EQ(va.iCSDiffImg(2, 5), 0);
  for (int i = 0; i < va.pLevelSize[2]; ++i) ASSERT_EQ(va.pCSDiff->pPixel[i], 10) << i;
}

TEST(VisualAttention, ReductionInhibitionExample) {
  // Every pixel loses mean * K + 5.1, K being the sum of the inhibition kernel's taps.
  ParamMem p;
  VisualAttention va;
  Picture pic(160, 120, Grey);  // level c0 is 80 x 60: the work buffers hold a 40 x 30 map
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ImagePlane map;
  std::vector<unsigned char> px(40 * 30, 0);
  ASSERT_EQ(map.iInit(40, 30, px.data(), 40, 30, 0, 0), 0);
  for (int i = 0; i < 40 * 30; ++i) px[i] = static_cast<unsigned char>(i % 2 ? 30 : 0);
  ASSERT_EQ(va.iNormalizeDoGReduction(&map), 0);
  float kernel[64];
  const int radius = 14;  // min(40, 30) / 2 - 1 < (int)(10 * 3.0349)
  va.iGaussian1D(kernel, 10.0f, 1.5f, radius);
  float K = 0;
  for (int j = 0; j < 2 * radius + 1; ++j) K += kernel[j];
  const float expect = 30.0f - 15.0f * K - 5.1f;
  EXPECT_EQ(px[1], static_cast<int>(expect));
  EXPECT_EQ(px[0], 0);
  // Maps of many values: every pixel v becomes v - mean x K - 5.1, limited and
  // truncated (the means differ, so do the fractions cut off).
  for (int offset = 0; offset < 50; ++offset) {
    float sum = 0.0f;
    for (int i = 0; i < 40 * 30; ++i) {
      px[i] = static_cast<unsigned char>((i * 7) % (101 + offset * 3));
      sum += static_cast<float>(px[i]);
    }
    const std::vector<unsigned char> before = px;
    ASSERT_EQ(va.iNormalizeDoGReduction(&map), 0);
    const float inhibition = sum / (40 * 30) * K;
    for (int i = 0; i < 40 * 30; ++i) {
      const float v = static_cast<float>(before[i]) - inhibition - 5.1f;
      ASSERT_EQ(px[i], v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<int>(v)) << offset << " " << i;
    }
  }
}

TEST(VisualAttention, SigmoidApproximation) {
  EXPECT_FLOAT_EQ(fApproximate(0.3f, 128), 38.0f / 128);
  EXPECT_FLOAT_EQ(fApproximate(-0.3f, 128), -37.0f / 128);
  EXPECT_FLOAT_EQ(fApproximate(0.3f, 0), 0.3f);
  // Clamping first (shown without quantisation), then quantising toward zero below 0.
  EXPECT_FLOAT_EQ(fApproximateRange(-3.0f, 0, -2.0f, 2.0f), -2.0f);
  EXPECT_FLOAT_EQ(fApproximateRange(2.5f, 0, -2.0f, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(fApproximateRange(-3.0f, 128, -2.0f, 2.0f), -255.0f / 128);
  EXPECT_FLOAT_EQ(fApproximateRange(2.5f, 128, -2.0f, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(fApproximateRange(2.5f, 0, 0.0f, 2.0f), 2.5f);
  EXPECT_FLOAT_EQ(fApproximateRange(-3.0f, 0, -2.0f, 0.0f), -3.0f);
  EXPECT_FLOAT_EQ(kSigmoidTable[0], -1.484375f);
  EXPECT_FLOAT_EQ(kSigmoidTable[256], 0.0f);
  EXPECT_FLOAT_EQ(kSigmoidTable[512], 1.492188f);

  // The table road and the formula road agree up to the table's six decimals.
  ParamMem table, formula;
  formula.SigmoidApxMax = 2.0001f;  // same clamp, but not the table's settings
  VisualAttention a, b;
  Picture pic(32, 32, Grey);
  ASSERT_EQ(a.iInit(&pic.plane, &table), 0);
  ASSERT_EQ(b.iInit(&pic.plane, &formula), 0);
  // (Inputs of the engine's nodes are never negative; below 0 the table road quantises twice.)
  for (int i = 256; i <= 512; ++i) {
    const float x = -2.0f + i / 128.0f;
    EXPECT_NEAR(a.fSigmoid(x), b.fSigmoid(x), 6e-7) << i;
  }
  // Only the exact settings (-2, 2, 128) read the table: its six decimals show.
  EXPECT_EQ(a.fSigmoid(2.0f), 1.492188f);
  EXPECT_EQ(b.fSigmoid(2.0f), 191.0f / 128);
  // The luma example: five centre-surround values of 255.
  float h = 0;
  for (float w : {0.400946f, 0.28734f, 0.283565f, 0.477132f, 0.557878f}) h += a.fSigmoid(255.0f / 255.0f * w);
  EXPECT_FLOAT_EQ(h, 2.234375f);
  EXPECT_FLOAT_EQ(a.fSigmoid(h * 0.26785f), 0.65625f);
  EXPECT_FLOAT_EQ(a.fSigmoid(0.0f), 0.0f);
}

TEST(VisualAttention, ColourChannels) {
  ParamMem p;
  p.FeatureColorRGB = 1;
  p.FeatureIntensity = 1;
  VisualAttention va;
  Picture pic(5, 1, [](int x, int, int* r, int* g, int* b) {
    const int colours[5][3] = {{25, 10, 0}, {200, 100, 50}, {0, 0, 255}, {255, 255, 255}, {26, 0, 0}};
    *r = colours[x][0];
    *g = colours[x][1];
    *b = colours[x][2];
  });
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iCreateColorRGB(), 0);
  ASSERT_EQ(va.iCreateIntensity(), 0);
  // A maximum of 25 is too dark for opponency, 26 is not.
  const int rg[5] = {127, 191, 127, 127, 255}, by[5] = {127, 95, 255, 127, 127}, in[5] = {11, 116, 85, 255, 8};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(va.pColorRG->pPixel[x], rg[x]) << x;
    EXPECT_EQ(va.pColorBY->pPixel[x], by[x]) << x;
    EXPECT_EQ(va.pIntensity->pPixel[x], in[x]) << x;
  }
  // YCbCr: white and pure blue, and back.
  MIPlane ycc, back;
  ASSERT_EQ(ycc.iInit(5, 1, 2), 0);
  ASSERT_EQ(back.iInit(5, 1, 4), 0);
  ASSERT_EQ(va.iRGB2YCbCr(&pic.plane, &ycc), 0);
  EXPECT_EQ(ycc.pPlane[0]->pPixel[2], 29);   // Y of blue
  EXPECT_EQ(ycc.pPlane[1]->pPixel[2], 255);  // Cb: 127500 >= 127000
  EXPECT_EQ(ycc.pPlane[2]->pPixel[2], 128 - 20);
  EXPECT_EQ(ycc.pPlane[1]->pPixel[3], 128);
  // Y 1 with neutral chroma sits exactly on the lower bounds of all three sums.
  ycc.pPlane[0]->pPixel[4] = 1;
  ycc.pPlane[1]->pPixel[4] = ycc.pPlane[2]->pPixel[4] = 128;
  ASSERT_EQ(va.iYCbCr2RGB(&ycc, &back), 0);
  for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(back.pPlane[plane]->pPixel[4], 1) << plane;
  EXPECT_EQ(back.pPlane[2]->pPixel[3], 255);
  EXPECT_EQ(back.pPlane[0]->pPixel[3], 255);
  EXPECT_EQ(back.pPlane[1]->pPixel[3], 255);
  EXPECT_EQ(va.iRGB2YCbCr(&pic.plane, &back), kVAColorMismatch);
  MIPlane small;
  ASSERT_EQ(small.iInit(2, 1, 2), 0);
  EXPECT_EQ(va.iRGB2YCbCr(&pic.plane, &small), kVAColorMismatch);
}

TEST(VisualAttention, YCbCrInputMakesRGBOnlyWhenAChannelNeedsIt) {
  Picture pic(32, 24, Grey, 2);
  ParamMem p;
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  EXPECT_EQ(va.pInputRGB, nullptr);
  EXPECT_NE(va.pInputYCbCr, nullptr);
  p.FeatureIntensity = 1;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  EXPECT_NE(va.pInputRGB, nullptr);
  ASSERT_EQ(va.iCreateSaliency(), 0);
}

TEST(VisualAttention, InitRefusesRecordsTheBuffersCannotServe) {
  Picture pic(64, 48, Grey);
  const struct {
    const char* what;
    std::function<void(ParamMem&)> set;
  } cases[] = {
      {"centre below 0", [](ParamMem& p) { p.CSCenterLevelFrom = -1; }},
      {"surround outside the pyramid", [](ParamMem& p) { p.CSDiffLevelTo = 6; p.NumCSMap = 6; p.WeightNumCS = 6; }},
      {"too few pairs", [](ParamMem& p) { p.CSCenterLevelTo = 1; }},
      {"L outside", [](ParamMem& p) { p.CSSaliencyMapLevel = 7; }},
      {"L below c0", [](ParamMem& p) { p.CSSaliencyMapLevel = 0; }},
      {"NumCSMap above WeightNumCS", [](ParamMem& p) { p.WeightLearningFlag = 0; p.WeightNumCS = 4; }},
      {"learned road with 4 weights", [](ParamMem& p) { p.WeightNumCS = 4; p.NumCSMap = 4; }},
      {"no feature maps kept", [](ParamMem& p) { p.WeightLearningFlag = 0; p.OutputFeatureMap = 0; }},
      {"ImgMaxSize 0", [](ParamMem& p) { p.ImgMaxSize = 0; }},
      {"FaceImgMaxSize 0", [](ParamMem& p) { p.FaceImgMaxSize = 0; }},
      {"fixed size 0", [](ParamMem& p) { p.ImgFixFlag = 1; p.ImgFixWidth = 0; }},
      {"face scale 1", [](ParamMem& p) { p.FaceDetectionCallFlag = 1; p.FaceScale = 1.0f; }},
      {"face scale NaN", [](ParamMem& p) { p.FaceDetectionCallFlag = 1; p.FaceScale = NAN; }},
      {"face step 0", [](ParamMem& p) { p.FaceDetectionCallFlag = 1; p.FaceStep = 0; }},
      {"missing dictionary file",
       [](ParamMem& p) { p.FaceDetectionCallFlag = 1; p.FaceLoadDataFlag = 1; std::snprintf(p.FaceDatafile, 256, "/nonexistent.pd3"); }},
      {"no features", [](ParamMem& p) { p.FeatureIntensityY = p.FeatureColorCrCb = p.FeatureOriEdge = p.FeatureFace = 0; }},
  };
  for (const auto& c : cases) {
    ParamMem p;
    c.set(p);
    VisualAttention va;
    testing::internal::CaptureStderr();
    EXPECT_EQ(va.iInit(&pic.plane, &p), kVABadArgument) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(va.pParam, nullptr) << c.what;
  }
  ParamMem p;
  VisualAttention va;
  EXPECT_EQ(va.iInit(nullptr, &p), kVABadArgument);
  EXPECT_EQ(va.iInit(&pic.plane, nullptr), kVABadArgument);
  MIPlane yuv420;
  ASSERT_EQ(yuv420.iInit(64, 48, 3), 0);
  EXPECT_EQ(va.iInit(&yuv420, &p), kVABadArgument);
  p.PyramidNumTap = 4;
  EXPECT_EQ(va.iInit(&pic.plane, &p), kVABadPyramid);
}

TEST(VisualAttention, AllocationFailuresLeaveAnEmptyObject) {
  Picture pic(48, 32, Grey);
  ParamMem p;
  p.OutputConspicuityMap = 1;
  long total;
  {
    VisualAttention va;
    const long before = platform::AllocationsSoFar();
    ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
    total = platform::AllocationsSoFar() - before;
  }
  for (long nth = 0; nth < total; nth += 1) {
    VisualAttention va;
    platform::ScopedAllocationFailure fail(nth);
    const int code = va.iInit(&pic.plane, &p);
    if (!fail.Triggered()) continue;
    EXPECT_EQ(code, kVABadArgument) << nth;
    EXPECT_EQ(va.pParam, nullptr) << nth;
    EXPECT_EQ(va.pSaliencyMap, nullptr) << nth;
  }
}

// Rectangles come from the gradient map when SalRectGradFlag is set, else from the
// saliency map.
TEST(VisualAttention, RectanglesReadTheChosenMap) {
  Picture pic(64, 48, Grey);
  for (int gradient : {1, 0}) {
    ParamMem p;
    p.SalRectThreshMode = 1;  // fixed thresholds 0.32 and 0.48
    p.SalRectLocalThreshFlag = 0;
    p.SalRectGradFlag = gradient;
    VisualAttention va;
    ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
    ASSERT_EQ(va.iCreateSaliency(), 0);
    // A bright 2 x 2 block at (1, 1) in the chosen map, one at (5, 3) in the other.
    ImagePlane* chosen = gradient ? va.pGradientMap : va.pSaliencyMap;
    std::fill_n(va.pSaliencyMap->pPixel, 48, 0);
    if (va.pGradientMap) std::fill_n(va.pGradientMap->pPixel, 48, 0);
    ImagePlane* other = gradient ? va.pSaliencyMap : nullptr;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        chosen->pPixel[(1 + y) * 8 + 1 + x] = 250;
        if (other) other->pPixel[(3 + y) * 8 + 5 + x] = 250;
      }
    int count = 0;
    tagVA_RECT* rects = nullptr;
    ASSERT_EQ(va.iGetSaliencyRect(&count, &rects), 0);
    ASSERT_EQ(count, 1) << gradient;
    EXPECT_EQ(rects[0].x, 1) << gradient;
    EXPECT_EQ(rects[0].y, 1) << gradient;
  }
}

TEST(VisualAttention, OutputsAndTheirCodes) {
  Picture pic(64, 48, Grey);
  ParamMem p;
  p.OutputConspicuityMap = 0;
  p.OutputCSMap = 0;
  VisualAttention va;
  ImagePlane** maps = nullptr;
  ImagePlane*** cs = nullptr;
  ImagePlane* one = nullptr;
  EXPECT_EQ(va.iGetSaliencyMap(&one), kVANoSaliencyMap);
  EXPECT_EQ(va.iGetGradientSaliencyMap(&one), kVANoGradientMap);
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iCreateSaliency(), 0);
  EXPECT_EQ(va.iGetConspicuityMap(&maps), kVANoConspicuityMap);
  EXPECT_EQ(va.iGetCSMap(&cs), kVANoCSMap);
  EXPECT_EQ(va.iGetFeatureMap(&maps), 0);
  EXPECT_EQ(va.iFeatureIndex, 8);

  p.OutputConspicuityMap = 1;
  p.OutputCSMap = 1;
  for (int learning : {1, 0}) {
    p.WeightLearningFlag = learning;
    ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
    ASSERT_EQ(va.iCreateSaliency(), 0);
    ASSERT_EQ(va.iGetConspicuityMap(&maps), 0);
    EXPECT_EQ(maps[0]->iWidth, 8);
    ASSERT_EQ(va.iGetCSMap(&cs), 0);
    EXPECT_EQ(cs[7][4]->iHeight, 6);
    ASSERT_EQ(va.iGetSaliencyMap(&one), 0);
    // Nothing detected and no face list: the face map stays 0 and its feature map too.
    for (int i = 0; i < va.iFaceWidth; ++i) EXPECT_EQ(va.pFaceMap->pPixel[i], 0);
  }
  // Rectangles: off with SalRectFlag 0 (outputs untouched); mode 0 needs a threshold.
  p.SalRectFlag = 0;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  int count = 77;
  tagVA_RECT* rects = reinterpret_cast<tagVA_RECT*>(&count);
  EXPECT_EQ(va.iGetSaliencyRect(0.5f, &count, &rects), kVANoSaliencyRect);  // no finder made
  p.SalRectFlag = 1;
  p.SalRectThreshMode = 0;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iCreateSaliency(), 0);
  EXPECT_EQ(va.iGetSaliencyRect(&count, &rects), kVANoSaliencyRect);
  EXPECT_EQ(va.iGetSaliencyRect(0.5f, &count, &rects), 0);
  EXPECT_GE(count, 0);
}

TEST(VisualAttention, GradientOfAConstantMapIs127) {
  Picture pic(64, 48, [](int, int, int* r, int* g, int* b) { *r = *g = *b = 90; });
  ParamMem p;
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iCreateSaliency(), 0);
  std::fill_n(va.pSaliencyMap->pPixel, 8 * 6, 40);
  ASSERT_EQ(va.iCreateGradientSaliencyMap(), 0);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(va.pGradientMap->pPixel[i], 127);
  // A single step saturates on the border instead of wrapping.
  std::fill_n(va.pSaliencyMap->pPixel, 48, 0);
  va.pSaliencyMap->pPixel[0] = 255;
  va.pSaliencyMap->pPixel[9] = 255;
  ASSERT_EQ(va.iCreateGradientSaliencyMap(), 0);
  EXPECT_EQ(va.pGradientMap->pPixel[0], 255);
}

// Interior differences span two pixels and are halved; border ones span one.
TEST(VisualAttention, GradientHalvesInteriorDifferences) {
  Picture pic(64, 48, Grey);
  ParamMem p;
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iCreateSaliency(), 0);
  ASSERT_EQ(va.pSaliencyMap->iWidth, 8);
  ASSERT_EQ(va.pSaliencyMap->iHeight, 6);
  // 3x^2 along x: terms 3, 6, 12, 18, 24, 30, 36, 39, rescaled from 3..39.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) va.pSaliencyMap->pPixel[y * 8 + x] = static_cast<unsigned char>(3 * x * x);
  ASSERT_EQ(va.iCreateGradientSaliencyMap(), 0);
  const int along_x[8] = {0, 21, 63, 106, 148, 191, 233, 255};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(va.pGradientMap->pPixel[2 * 8 + x], along_x[x]) << x;
  // 3y^2 along y: terms 3, 6, 12, 18, 24, 27, rescaled from 3..27.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) va.pSaliencyMap->pPixel[y * 8 + x] = static_cast<unsigned char>(3 * y * y);
  ASSERT_EQ(va.iCreateGradientSaliencyMap(), 0);
  const int along_y[6] = {0, 31, 95, 159, 223, 255};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(va.pGradientMap->pPixel[y * 8 + 5], along_y[y]) << y;
}

TEST(VisualAttention, FaceMapFromTheCallersList) {
  Picture pic(64, 48, Grey);
  ParamMem p;
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  kfacecore_VA::PixDifTreeDetector detector;
  detector.AttachData(&kfacecore_VA::MV09_M2R_X5);
  ASSERT_TRUE(detector.AllocateMemory(64, 48, 20, 8));
  kfacecore_VA::FaceResultList faces;
  detector.CreateEmptyResultHolder(faces);
  testing::internal::CaptureStdout();
  ASSERT_EQ(va.iCreateSaliency(&detector, &faces), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(va.pFaceMap->Row(y)[x], 0);

  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  // Score 3.75 (the top of the map) and 1.0, overlapping.
  kfacecore_VA::FaceDetectionResult strong = {0.25f, 0.25f, 0.25f, 0.25f, 0, 0, 0, 30720, 1, 30720, 1};
  kfacecore_VA::FaceDetectionResult weak = {0.375f, 0.375f, 0.5f, 0.5f, 0, 0, 0, 8192, 1, 8192, 1};
  faces.Append(strong);
  faces.Append(weak);
  testing::internal::CaptureStdout();
  ASSERT_EQ(va.iCreateSaliency(&detector, &faces), 0);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Map X[  16-  32] Y[  12-  24] Score[ 255.000]"), std::string::npos) << said;
  EXPECT_EQ(va.pFaceMap->Row(12)[16], 255);
  EXPECT_EQ(va.pFaceMap->Row(20)[30], 255);  // inside both
  EXPECT_EQ(va.pFaceMap->Row(40)[50], 68);   // 1 / 3.75 * 255
  EXPECT_EQ(va.pFaceMap->Row(11)[16], 0);
  faces.Clear();
}

TEST(VisualAttention, OwnDetectorRunsOnTheFaceSizePicture) {
  Picture pic(200, 150, Grey);
  ParamMem p;
  p.FaceDetectionCallFlag = 1;
  p.OutputDebugInfo = 0;
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_NE(va.pFaceDetector, nullptr);
  EXPECT_EQ(va.pFaceDetector->endThresholdBias, 24576);  // 3.0 * 8192
  EXPECT_EQ(va.pFaceDetector->stepX, 2);
  ASSERT_EQ(va.iCreateSaliency(), 0);
}

TEST(VisualAttention, ThinPicturesGiveAResultOrACode) {
  for (int portrait : {0, 1}) {
    const int w = portrait ? 7 : 640, h = portrait ? 640 : 7;
    Picture pic(w, h, Grey);
    for (int reduction : {1, 0}) {
      for (int learning : {1, 0}) {
        ParamMem p;
        p.NormReductionFlag = reduction;
        p.WeightLearningFlag = learning;
        VisualAttention va;
        const int init = va.iInit(&pic.plane, &p);
        if (init != 0) continue;
        const int run = va.iCreateSaliency();
        EXPECT_TRUE(run == 0 || run == kVANoGradientMap) << w << "x" << h << " " << run;
        int count = 0;
        tagVA_RECT* rects = nullptr;
        va.iGetSaliencyRect(&count, &rects);
      }
    }
  }
}

TEST(VisualAttention, PopOutScenesPeakOnTheOddItem) {
  // A red disc among green ones of the same luma (colour alone tells them apart), and
  // a vertical bar among horizontal ones.
  const int W = 320, H = 240;
  const int oddX = 5, oddY = 1;  // grid cell of the odd item (8 x 6 cells of 40 pixels)
  Picture discs(W, H, [&](int x, int y, int* r, int* g, int* b) {
    const int cx = x / 40, cy = y / 40, dx = x % 40 - 20, dy = y % 40 - 20;
    const bool inside = dx * dx + dy * dy < 100;
    const bool odd = cx == oddX && cy == oddY;
    *r = inside ? (odd ? 200 : 60) : 40;
    *g = inside ? (odd ? 60 : 131) : 40;
    *b = inside ? 60 : 40;
  });
  Picture bars(W, H, [&](int x, int y, int* r, int* g, int* b) {
    const int cx = x / 40, cy = y / 40, dx = x % 40 - 20, dy = y % 40 - 20;
    const bool odd = cx == oddX && cy == oddY;
    const bool inside = odd ? (std::abs(dx) < 3 && std::abs(dy) < 13) : (std::abs(dy) < 3 && std::abs(dx) < 13);
    *r = *g = *b = inside ? 230 : 30;
  });
  for (Picture* pic : {&discs, &bars}) {
    ParamMem p;
    VisualAttention va;
    ASSERT_EQ(va.iInit(&pic->plane, &p), 0);
    ASSERT_EQ(va.iCreateSaliency(), 0);
    ImagePlane* map = nullptr;
    ASSERT_EQ(va.iGetSaliencyMap(&map), 0);
    float fx, fy;
    Peak(map, &fx, &fy);
    EXPECT_NEAR(fx, (oddX + 0.5f) / 8, 0.07f) << (pic == &discs ? "discs" : "bars");
    EXPECT_NEAR(fy, (oddY + 0.5f) / 6, 0.09f) << (pic == &discs ? "discs" : "bars");
  }
}

TEST(VisualAttention, OverlayTintsThePictureWithAMap) {
  Picture pic(64, 48, [](int, int, int* r, int* g, int* b) { *r = *g = *b = 100; });
  ParamMem p;
  VisualAttention va;
  ImagePlane map;
  ASSERT_EQ(map.iInit(8, 6), 0);
  for (int i = 0; i < 48; ++i) map.pPixel[i] = 255;
  EXPECT_EQ(va.iCreateOverlayImg(&pic.plane, &map, 1.0f), kVABadArgument);  // no level sizes yet
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iCreateOverlayImg(&pic.plane, &map, 1.0f), 0);
  EXPECT_EQ(pic.plane.pPlane[2]->Row(20)[30], 177);  // (100 + 255) / 2
  EXPECT_EQ(pic.plane.pPlane[0]->Row(20)[30], 50);
  EXPECT_EQ(pic.plane.pPlane[1]->Row(20)[30], 50);
  // A side of 1024 is worked on at its own size: with weight 0 fine stripes survive.
  Picture wide(1024, 2, [](int x, int, int* r, int* g, int* b) { *r = *g = *b = x % 2 ? 200 : 0; });
  ASSERT_EQ(va.iCreateOverlayImg(&wide.plane, &map, 0.0f), 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(wide.plane.pPlane[2]->Row(1)[x], x % 2 ? 200 : 0) << x;
}

TEST(VisualAttention, DebugDumpWritesTheNamedFiles) {
  Picture pic(64, 48, Grey);
  ParamMem p;
  p.OutputDebugDump = 1;
  p.NormReductionFlag = 0;
  const std::string dir = testing::TempDir() + "/va_dump_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string base = dir + "/out";
  std::snprintf(p.OutputBaseName, sizeof(p.OutputBaseName), "%s", base.c_str());
  VisualAttention va;
  ASSERT_EQ(va.iInit(&pic.plane, &p), 0);
  ASSERT_EQ(va.iCreateSaliency(), 0);
  for (const char* suffix : {"_resize_in.ppm", "_intensityY_in.pgm", "_pyramid1_l7.pgm", "_CS1_2_5.pgm",
                             "_DOG7_exc", "_fmap8.pgm", "_salmap.pgm", "_gradsalmap.pgm", "_oriedge4_in.pgm"}) {
    const std::string path = base + suffix;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f) std::fclose(f);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  // A dump into a missing directory ends the step with the writer's code.
  std::snprintf(p.OutputBaseName, sizeof(p.OutputBaseName), "/nonexistent/dir/x");
  testing::internal::CaptureStderr();
  EXPECT_NE(va.iInit(&pic.plane, &p), 0);
  testing::internal::GetCapturedStderr();
}

}  // namespace
