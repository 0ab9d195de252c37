#include <unistd.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calib/ca_api.h"
#include "calib/ca_records.h"
#include "calib/composition.h"
#include "calib/image_plane.h"
#include "calib/pixdif_detector.h"
#include "calib/visual_attention.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// The composition records that the photo analysis fills and stores: 32-bit fields and
// one pointer per array, so with 4-byte pointers (the 32-bit ARM target) the arrays are
// 8 and 12 bytes; on 64-bit hosts the pointer widens them to 16.
constexpr bool kPtr4 = sizeof(void*) == 4;
static_assert(sizeof(_CALibVersion) == 16, "16 characters");
static_assert(sizeof(CAFaceInfo) == 28, "box and three angles");
static_assert(sizeof(_CAFaceInfoArray) == (kPtr4 ? 8 : 16), "count and faces");
static_assert(sizeof(CAAttentionArea) == 20, "box and value");
static_assert(sizeof(_CAAttentionAreaArray) == (kPtr4 ? 12 : 16), "isFace, count and areas");
static_assert(sizeof(_CAParam) == 20 && sizeof(_CAResult) == 16, "plain 32-bit fields");

constexpr float kPi = 3.14159265358979323846f;

std::string Stderr(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// A picture with a grey background and a saturated blue square.
std::vector<uint8_t> Picture(int w, int h, int stride, int bx, int by, int bs) {
  std::vector<uint8_t> buf(static_cast<size_t>(stride) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &buf[static_cast<size_t>(y) * stride + 3 * x];
      bool in = x >= bx && x < bx + bs && y >= by && y < by + bs;
      p[0] = in ? 20 : static_cast<uint8_t>(110 + (x * 7 + y * 3) % 20);
      p[1] = in ? 30 : 110;
      p[2] = in ? 230 : 110;
    }
  return buf;
}

TEST(CAApi, VersionDefaultsAndDispose) {
  EXPECT_STREQ(CAGetLibVersion().text, "1.2.2.1217");
  _CAParam p{};
  p.mode = 0;
  EXPECT_EQ(CAGetDefaultParam(&p), 0);
  EXPECT_EQ(p.mode, 4);
  EXPECT_FLOAT_EQ(p.aspect_ratio, 1.0f);
  EXPECT_FLOAT_EQ(p.magnification_limit, 10.0f);
  EXPECT_FLOAT_EQ(p.cons_weight_min, 0.1f);
  EXPECT_EQ(p.force_main_number, -1);
  EXPECT_NE(Stderr([] { EXPECT_EQ(CAGetDefaultParam(nullptr), 3); }).find("] Invalid params"), std::string::npos);
  EXPECT_NE(Stderr([] { EXPECT_EQ(CADisposeAttentionAreaArray(nullptr), 3); }).find("CAAttentionAreaArray is NULL"),
            std::string::npos);
  _CAAttentionAreaArray none{1, 5, nullptr};
  EXPECT_EQ(CADisposeAttentionAreaArray(&none), 0);
  EXPECT_EQ(none.isFace, 1u);
  EXPECT_EQ(none.numAreas, 5u);
  _CAAttentionAreaArray some{1, 2, new CAAttentionArea[2]};
  EXPECT_EQ(CADisposeAttentionAreaArray(&some), 0);
  EXPECT_EQ(some.pAreas, nullptr);
  EXPECT_EQ(some.numAreas, 0u);
  EXPECT_EQ(some.isFace, 0u);
}

TEST(CAApi, SearchFramingChecks) {
  CAAttentionArea area{0.25f, 0.25f, 0.5f, 0.5f, {200}};
  _CAAttentionAreaArray arr{0, 1, &area};
  _CAAttentionAreaArray nullAreas{0, 3, nullptr};
  _CAResult res;
  auto P = [](float ar, float ml, int force) {
    _CAParam p;
    p.aspect_ratio = ar;
    p.magnification_limit = ml;
    p.force_main_number = force;
    return p;
  };
  const _CAParam ok = P(1, 10, -1);
  const struct {
    uint32_t w, h;
    _CAParam p;
    bool nullParam;
    const _CAAttentionAreaArray* a;
    bool nullResult;
    int rc;
    const char* text;
  } cases[] = {
      {239, 240, ok, false, &arr, false, 3, "( width < MIN_LENGTH )"},
      {240, 239, ok, false, &arr, false, 3, "( height < MIN_LENGTH )"},
      {240, 240, ok, true, &arr, false, 3, "( pParam == NULL )"},
      {240, 240, P(0.099f, 10, -1), false, &arr, false, 3, "( pParam->aspect_ratio < MIN_ASPECT_RATIO )"},
      {240, 240, P(NAN, 10, -1), false, &arr, false, 3, "( pParam->aspect_ratio < MIN_ASPECT_RATIO )"},
      {240, 240, P(10.01f, 10, -1), false, &arr, false, 3, "( pParam->aspect_ratio > MAX_ASPECT_RATIO )"},
      {240, 240, P(1, 0.99f, -1), false, &arr, false, 3, "MAGNIFICATION_LIMIT < pParam->magnification_limit )"},
      {240, 240, P(1, 100.1f, -1), false, &arr, false, 3, "MAGNIFICATION_LIMIT < pParam->magnification_limit )"},
      {240, 240, ok, false, nullptr, false, 3, "( pAttentionAreaArray == NULL )"},
      {240, 240, ok, false, &nullAreas, false, 3, "pAttentionAreaArray->pAreas == NULL"},
      {240, 240, P(1, 10, 1), false, &arr, false, 3, "numAreas <= pParam->force_main_number )"},
      {240, 240, P(1, 10, -2), false, &arr, false, 3, "numAreas <= pParam->force_main_number )"},
      {240, 240, ok, false, &arr, true, 3, "( pResult == NULL )"},
      {240, 240, P(0.1f, 1, 0), false, &arr, false, 0, ""},
      {240, 240, P(10, 100, -1), false, &arr, false, 0, ""},
  };
  for (const auto& c : cases) {
    std::string err = Stderr([&] {
      EXPECT_EQ(CASearchFraming(c.w, c.h, c.nullParam ? nullptr : &c.p, c.a, c.nullResult ? nullptr : &res), c.rc)
          << c.text;
    });
    if (c.rc == 3) {
      EXPECT_NE(err.find("CASearchFraming recieved invalid params "), std::string::npos) << err;
      EXPECT_NE(err.find(c.text), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  // More than 16 stored areas: index 16 would read past the slots.
  std::vector<CAAttentionArea> many(20, area);
  _CAAttentionAreaArray big{0, 20, many.data()};
  _CAParam p = P(1, 10, 16);
  Stderr([&] { EXPECT_EQ(CASearchFraming(400, 300, &p, &big, &res), 3); });
  p.force_main_number = 15;
  EXPECT_EQ(CASearchFraming(400, 300, &p, &big, &res), 0);

  platform::ScopedAllocationFailure no_memory(0);
  EXPECT_NE(Stderr([&] { EXPECT_EQ(CASearchFraming(400, 300, &ok, &arr, &res), 4); }).find("CA_NEW failed"),
            std::string::npos);
}

// The VAMarge CASearchFraming builds for these areas.
struct Prepared {
  _CAParam p;
  VAMarge va;
  FramingSearch fs;
  int gw, gh;
  Prepared(const _CAParam& param, int W, int H, const _CAAttentionAreaArray& a, int gw_, int gh_)
      : p(param), va(&p), fs(W, H, gw_, gh_), gw(gw_), gh(gh_) {
    va.SetAttentionAreaArray(gw, gh, &a);
    va.ReAdjust(gw, gh, static_cast<unsigned>(p.force_main_number));
    va.Marge(gw, gh);
  }
};

// Smallest energy over every grid crop of the requested aspect no smaller than the
// search's minimum scale.
double Exhaustive(Prepared& s, float scaleMin) {
  ObjectFunction of(s.p.cons_weight_min);
  CA::SetFuncCoef(&of, &s.va);
  double best = 1e9;
  CropRegion c(&s.fs, s.p.aspect_ratio);
  const float pictureAspect = static_cast<float>(s.fs.iHeight) / s.fs.iWidth;
  for (int side = 1; side <= std::max(s.gw, s.gh); ++side) {
    if (s.p.aspect_ratio >= pictureAspect) {
      c.width = side;
      c.height = static_cast<int>(side * s.p.aspect_ratio + 0.5f);
      if (side < static_cast<int>(s.gw * scaleMin)) continue;
    } else {
      c.height = side;
      c.width = static_cast<int>(side / s.p.aspect_ratio + 0.5f);
      if (side < static_cast<int>(s.gh * scaleMin)) continue;
    }
    if (c.width < 1 || c.height < 1 || c.width > s.gw || c.height > s.gh) continue;
    for (c.y = 0; c.y + c.height <= s.gh; ++c.y)
      for (c.x = 0; c.x + c.width <= s.gw; ++c.x) best = std::min(best, CA::Evaluate(&s.fs, &s.va, &c, &of));
  }
  return best;
}

// The coarse-to-fine search written out on the grid: 20 sizes on a 4-cell lattice,
// the best size, then every position within -4 .. +3 cells of it; an equal energy
// always replaces the one before.
CropRegion ReferenceCoarseToFine(Prepared& s, float scaleMin) {
  ObjectFunction of(s.p.cons_weight_min);
  CA::SetFuncCoef(&of, &s.va);
  const float ar = s.p.aspect_ratio;
  CropRegion chosen(&s.fs, ar);
  double chosenEnergy = 100.0;
  for (int k = 1; k <= 20; ++k) {
    const float scale = std::max(k / 20.0f, scaleMin);
    CropRegion c(&s.fs, ar);
    if (ar >= static_cast<float>(s.fs.iHeight) / s.fs.iWidth) {
      c.width = static_cast<int>(s.gw * scale + 0.5f);
      const float derived = s.gw * scale * ar;
      c.height = static_cast<int>(derived < 40.0f ? derived + 0.5f : derived);
    } else {
      c.height = static_cast<int>(s.gh * scale + 0.5f);
      const float derived = s.gh * scale / ar;
      c.width = static_cast<int>(derived < 40.0f ? derived + 0.5f : derived);
    }
    for (c.y = 0; c.y <= s.gh - c.height; c.y += 4)
      for (c.x = 0; c.x <= s.gw - c.width; c.x += 4)
        if (CA::Evaluate(&s.fs, &s.va, &c, &of) <= chosenEnergy) {
          chosenEnergy = c.energy;
          chosen = c;
        }
  }
  CropRegion best = chosen, c = chosen;
  for (c.y = std::max(chosen.y - 4, 0); c.y < std::min(chosen.y + 4, s.gh + 1 - chosen.height); ++c.y)
    for (c.x = std::max(chosen.x - 4, 0); c.x < std::min(chosen.x + 4, s.gw + 1 - chosen.width); ++c.x)
      if (CA::Evaluate(&s.fs, &s.va, &c, &of) <= best.energy) best = c;
  return best;
}

TEST(Framing, EveryModeAspectAndLimitGivesAValidCropNearTheExhaustiveBest) {
  std::mt19937 rng(24);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float aspects[] = {0.1f, 0.5f, 0.75f, 1.0f, 1.5f, 3.0f, 10.0f};
  const float limits[] = {1.0f, 2.0f, 10.0f, 100.0f};
  const int sizes[][2] = {{4000, 3000}, {3000, 4000}, {640, 640}};
  double worstGap = 0.0, sumGap = 0.0;
  int runs = 0;
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<CAAttentionArea> areas(1 + trial % 4);
    for (auto& a : areas) {
      a.nx = u(rng) * 0.8f;
      a.ny = u(rng) * 0.8f;
      a.nw = 0.05f + u(rng) * (1.0f - a.nx - 0.05f);
      a.nh = 0.05f + u(rng) * (1.0f - a.ny - 0.05f);
      a.val.saliency = trial % 2 ? 1 + static_cast<uint32_t>(u(rng) * 254) : 0;
      if (trial % 2 == 0) a.val.direction = static_cast<int>(u(rng) * 9);
    }
    _CAAttentionAreaArray arr{static_cast<uint32_t>(trial % 2 == 0), static_cast<uint32_t>(areas.size()),
                              areas.data()};
    for (int mode = 0; mode <= 4; ++mode)
      for (float ar : aspects)
        for (float ml : limits)
          for (const auto& sz : sizes) {
            _CAParam p;
            p.mode = mode;
            p.aspect_ratio = ar;
            p.magnification_limit = ml;
            _CAResult r{};
            int rc = CASearchFraming(sz[0], sz[1], &p, &arr, &r);
            ASSERT_EQ(rc, 0) << mode << " " << ar << " " << ml;
            for (float v : {r.nx, r.ny, r.nw, r.nh}) {
              EXPECT_GE(v, 0.0f);
              EXPECT_LE(v, 1.0f);
            }
            EXPECT_LE(r.nx + r.nw, 1.0f + 1e-5f);
            EXPECT_LE(r.ny + r.nh, 1.0f + 1e-5f);
            // The requested aspect where the picture allows it (within a pixel of rounding).
            const float got = r.nh * sz[1] / (r.nw * sz[0]);
            const float m = FramingSearch::calculateMaximumRegionMin(sz[0], sz[1], ar);
            if (m > 0.02f) {
              EXPECT_NEAR(got / ar, 1.0f, 0.02f) << mode << " " << ar << " " << ml;
            }

            if (ml == 10.0f && sz[0] == 4000) {
              const int gw = 40, gh = 30;
              Prepared s(p, sz[0], sz[1], arr, gw, gh);
              ObjectFunction of(p.cons_weight_min);
              CA::SetFuncCoef(&of, &s.va);
              float scale = m / ml;
              SearchRegion sr(&s.fs, scale);
              CropRegion crop(&s.fs, ar);
              ASSERT_EQ(Opt::Coarse2Fine(&s.fs, &s.va, &crop, sr, &of), 0);
              // 100 pixels per cell: the pixel crop is the grid crop times 100.
              const CropRegion want = ReferenceCoarseToFine(s, scale);
              EXPECT_EQ(crop.energy, want.energy) << mode << " " << ar;
              EXPECT_EQ(crop.x, want.x * 100) << mode << " " << ar;
              EXPECT_EQ(crop.y, want.y * 100) << mode << " " << ar;
              EXPECT_EQ(crop.width, want.width * 100) << mode << " " << ar;
              EXPECT_EQ(crop.height, want.height * 100) << mode << " " << ar;
              const double ex = Exhaustive(s, scale);
              worstGap = std::max(worstGap, crop.energy - ex);
              sumGap += crop.energy - ex;
              ++runs;
            }
          }
  }
  // The search is held exactly by the reference above; the gap to every grid crop is
  // its quality. The worst gap depends on the draw (0.32 to 1.00 over seeds 1 to 30 of
  // this loop, 0.448 for seed 24), the mean much less (0.022 to 0.057): it is held at
  // the largest measured mean plus a third.
  EXPECT_LE(worstGap, 0.5);
  EXPECT_LE(sumGap / runs, 0.075);
  std::printf("coarse-to-fine energy gap to exhaustive search: worst %.4f, mean %.4f over %d searches\n", worstGap,
              sumGap / runs, runs);
}

// Without areas (mode 0) every crop has the same energy, so the ties decide: the
// larger scale over the smaller, and the later position in the coarse and the fine
// scan. The aspect is compared with the picture's height / width in floating point:
// 1.2 against 500 / 300 takes the height-first road (23 x 28 cells) where an integer
// quotient (1) would give 24 x 29.
TEST(Framing, EqualEnergiesGoToTheLargerScaleAndTheLaterPosition) {
  const struct {
    uint32_t w, h;
    float aspect;
    int x, y, cw, ch;  // the crop in pixels before the aspect correction
  } cases[] = {
      // Grid 40 x 30: squares fit up to 30 cells (scale 0.75); coarse x 0, 4, 8, fine
      // x 4 .. 10, y 0 only: cells (10, 0, 30, 30).
      {400, 300, 1.0f, 100, 0, 300, 300},
      // Grid 24 x 40: 23 x 28 cells at scale 0.7 (25 x 30 does not fit); coarse (0, 12),
      // fine x 0 .. 1, y 8 .. 12: cells (1, 12, 23, 28), then 13, 150, 288 x 350 pixels
      // shrunk by height until 13 + width <= 300.
      {300, 500, 1.2f, 13, 150, 287, 344},
      // A derived side of 40 cells or more is truncated, not rounded: 30 x 40.8 and
      // 40.8 x 30 cells fit as 30 x 40 and 40 x 30, the whole picture.
      {300, 400, 1.36f, 0, 0, 300, 400},
      {400, 300, 0.7353f, 0, 0, 400, 300},
      // Cells (10, 0, 30, 30) at 10.05 x 10.03 pixels: x 101, width 302 leave the
      // picture; with aspect 1 the width loses a pixel and the height follows it.
      {402, 301, 1.0f, 101, 0, 301, 301},
  };
  for (const auto& c : cases) {
    _CAParam p;
    p.mode = 0;
    p.aspect_ratio = c.aspect;
    p.magnification_limit = 10.0f;
    _CAAttentionAreaArray none{0, 0, nullptr};
    _CAResult r{};
    ASSERT_EQ(CASearchFraming(c.w, c.h, &p, &none, &r), 0);
    _CAResult want{static_cast<float>(c.x) / c.w, static_cast<float>(c.y) / c.h, static_cast<float>(c.cw) / c.w,
                   static_cast<float>(c.ch) / c.h};
    FramingSearch(static_cast<int>(c.w), static_cast<int>(c.h), 1, 1).correct(c.aspect, &want);
    EXPECT_NEAR(r.nx * c.w, want.nx * c.w, 0.01) << c.w << " x " << c.h;
    EXPECT_NEAR(r.ny * c.h, want.ny * c.h, 0.01) << c.w << " x " << c.h;
    EXPECT_NEAR(r.nw * c.w, want.nw * c.w, 0.01) << c.w << " x " << c.h;
    EXPECT_NEAR(r.nh * c.h, want.nh * c.h, 0.01) << c.w << " x " << c.h;
  }
}

// Faces whose largest box spans half the grid (width or height) or more are not
// magnified: with the picture's own aspect only the whole picture is tried. A face
// just below half the grid is framed closer.
TEST(Framing, LargeFacesAreNotMagnified) {
  const struct {
    float nw, nh;
    bool whole;
  } cases[] = {
      {0.5f, 0.3f, true},     // 20 of 40 cells wide
      {0.475f, 0.3f, false},  // 19 cells
      {0.3f, 0.5f, true},     // 15 of 30 cells high
      {0.3f, 0.45f, false},   // 14 cells
  };
  for (const auto& c : cases) {
    CAAttentionArea face{0.25f, 0.2f, c.nw, c.nh, {0}};
    _CAAttentionAreaArray arr{1, 1, &face};
    _CAParam p;
    p.mode = 0;
    p.aspect_ratio = 0.75f;
    p.magnification_limit = 10.0f;
    _CAResult r{};
    ASSERT_EQ(CASearchFraming(400, 300, &p, &arr, &r), 0);
    const bool whole = r.nx == 0.0f && r.ny == 0.0f && r.nw == 1.0f && r.nh == 1.0f;
    EXPECT_EQ(whole, c.whole) << c.nw << " x " << c.nh << ": " << r.nx << " " << r.ny << " " << r.nw << " " << r.nh;
  }
}

TEST(Framing, PsoRepeatsExactly) {
  CAAttentionArea a[2] = {{0.1f, 0.2f, 0.2f, 0.3f, {180}}, {0.6f, 0.5f, 0.2f, 0.2f, {90}}};
  _CAAttentionAreaArray arr{0, 2, a};
  _CAParam p;
  Prepared s1(p, 4000, 3000, arr, 40, 30), s2(p, 4000, 3000, arr, 40, 30);
  ObjectFunction of(p.cons_weight_min);
  CA::SetFuncCoef(&of, &s1.va);
  SearchRegion sr(&s1.fs, 0.075f);
  CropRegion c1(&s1.fs, 1.0f), c2(&s2.fs, 1.0f);
  ASSERT_EQ(Opt::PSO(&s1.fs, &s1.va, &c1, sr, &of), 0);
  ASSERT_EQ(Opt::PSO(&s2.fs, &s2.va, &c2, sr, &of), 0);
  EXPECT_EQ(c1.x, c2.x);
  EXPECT_EQ(c1.y, c2.y);
  EXPECT_EQ(c1.width, c2.width);
  EXPECT_EQ(c1.energy, c2.energy);
  EXPECT_LE(c1.x + c1.width, 4000);
  EXPECT_LE(c1.y + c1.height, 3000);
  const double ex = Exhaustive(s1, 0.075f);
  std::printf("particle swarm energy gap to exhaustive search: %.4f\n", c1.energy - ex);
  EXPECT_LE(c1.energy - ex, 0.5);
  // Through Search with the swarm selected.
  s1.fs.bCoarse2Fine = 0;
  _CAResult r;
  ASSERT_EQ(s1.fs.Search(&p, &s1.va, &r), 0);
}

// A non-finite result is out of range like one outside [0, 1]: on a picture of no
// columns the crop's horizontal fractions are 0 / 0, and Search answers 12 with its
// message instead of handing NaN to the caller as a crop.
TEST(Framing, SearchGivesTwelveForANonFiniteResult) {
  _CAParam p;
  CAGetDefaultParam(&p);
  CAAttentionArea a{0.25f, 0.25f, 0.5f, 0.5f, {200}};
  _CAAttentionAreaArray arr{0, 1, &a};
  Prepared s(p, 0, 300, arr, 40, 30);
  _CAResult r{};
  std::string err = Stderr([&] { EXPECT_EQ(s.fs.Search(&p, &s.va, &r), 12); });
  EXPECT_NE(err.find("[Search("), std::string::npos) << err;
  EXPECT_NE(err.find(")] out of range result\n"), std::string::npos) << err;
}

TEST(Framing, ShrinkingIntoThePicture) {
  _CAParam p;
  CAAttentionArea a{0.0f, 0.0f, 1.0f, 1.0f, {255}};
  _CAAttentionAreaArray arr{0, 1, &a};
  Prepared s(p, 401, 301, arr, 40, 30);
  ObjectFunction of(0.1f);
  CA::SetFuncCoef(&of, &s.va);
  // 40 x 30 grid on 401 x 301: scale 10.025 x 10.033; a crop reaching the right edge
  // converts to more than 401 pixels and is shrunk one pixel of width at a time.
  SearchRegion sr(&s.fs, 0.75f);
  CropRegion crop(&s.fs, 1.0f);
  ASSERT_EQ(Opt::Coarse2Fine(&s.fs, &s.va, &crop, sr, &of), 0);
  EXPECT_EQ(CA::CalcPenCIEnergy(&s.fs, &crop), 0.0f);
  EXPECT_NEAR(crop.height, crop.width, 1);
}

// A picture of more than 80:1: the grid's short side rounds to 0 and becomes 1, so the
// framing still divides by a grid side of at least one cell and answers a crop inside
// the picture.
TEST(CAApi, SearchFramingOnAnExtremePictureTakesAGridSideOfOne) {
  CAAttentionArea area{0.25f, 0.25f, 0.5f, 0.5f, {200}};
  _CAAttentionAreaArray arr{0, 1, &area};
  const struct {
    uint32_t w, h;
  } sizes[] = {{20000, 240}, {240, 20000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.w);
    for (int mode = 0; mode <= 4; ++mode) {
      _CAParam p;
      CAGetDefaultParam(&p);
      p.mode = mode;
      _CAResult r;
      ASSERT_EQ(CASearchFraming(s.w, s.h, &p, &arr, &r), 0) << mode;
      EXPECT_GE(r.nx, 0.0f);
      EXPECT_GE(r.ny, 0.0f);
      EXPECT_GT(r.nw, 0.0f);
      EXPECT_GT(r.nh, 0.0f);
      EXPECT_LE(r.nx + r.nw, 1.0f);
      EXPECT_LE(r.ny + r.nh, 1.0f);
      EXPECT_NEAR(r.nh * s.h / (r.nw * s.w), p.aspect_ratio, 0.01f);
    }
  }
}

TEST(CAApi, DetectSubjectChecks) {
  std::vector<uint8_t> buf(240 * 240 * 4, 128);
  _CAAttentionAreaArray out{};
  _CAFaceInfoArray noArray{2, nullptr};
  const struct {
    const uint8_t* p;
    uint32_t w, h;
    int32_t stride;
    int order;
    const _CAFaceInfoArray* faces;
    bool nullOut;
    int rc;
    const char* text;
  } cases[] = {
      {nullptr, 240, 240, 720, 0, nullptr, false, 3, "( pBuf == NULL )"},
      {buf.data(), 239, 240, 720, 0, nullptr, false, 3, "( width < MIN_LENGTH )"},
      {buf.data(), 240, 239, 720, 0, nullptr, false, 3, "( height < MIN_LENGTH )"},
      {buf.data(), 240, 240, 719, 0, nullptr, false, 3, "( static_cast<unsigned int>(abs(rowstride)) < width * 3 )"},
      {buf.data(), 0x80000000u, 240, 720, 0, nullptr, false, 3, "abs(rowstride)"},
      // width x 3 is 2 in 32 bits: the check is made in 64 bits.
      {buf.data(), 0x55555556u, 240, 720, 0, nullptr, false, 3, "abs(rowstride)"},
      {buf.data(), 240, 240, 720, 0, &noArray, false, 3, "pFaceInfoArray->pInfoArray == NULL )"},
      {buf.data(), 240, 240, 720, 0, nullptr, true, 3, "( pAttentionAreaArray == NULL )"},
      {buf.data(), 240, 240, 720, 2, nullptr, false, 2, "KsiuCreateAttatchData failed"},  // 3-byte stride, RGBA
      {buf.data(), 240, 240, 960, 5, nullptr, false, 2, "not implementation"},            // ABGR
      {buf.data(), 240, 240, 720, 6, nullptr, false, 2, "not implementation"},            // YUV
      {buf.data(), 240, 240, 720, 99, nullptr, false, 2, "KsiuCreateAttatchData failed"},
  };
  for (const auto& c : cases) {
    std::string err = Stderr([&] {
      EXPECT_EQ(CADetectSubject(c.p, c.w, c.h, c.stride, static_cast<_CAColorOrder>(c.order), c.faces,
                                c.nullOut ? nullptr : &out),
                c.rc)
          << c.text;
    });
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
    EXPECT_EQ(out.pAreas, nullptr);
  }
}

void ExpectSameAreas(const _CAAttentionAreaArray& a, const _CAAttentionAreaArray& b) {
  ASSERT_EQ(a.numAreas, b.numAreas);
  EXPECT_EQ(a.isFace, b.isFace);
  for (uint32_t i = 0; i < a.numAreas; ++i) {
    EXPECT_EQ(a.pAreas[i].nx, b.pAreas[i].nx);
    EXPECT_EQ(a.pAreas[i].ny, b.pAreas[i].ny);
    EXPECT_EQ(a.pAreas[i].nw, b.pAreas[i].nw);
    EXPECT_EQ(a.pAreas[i].nh, b.pAreas[i].nh);
    EXPECT_EQ(a.pAreas[i].val.saliency, b.pAreas[i].val.saliency);
  }
}

TEST(CAApi, DetectSubjectFacesGiveEnlargedBoxesAndDirections) {
  const int W = 400, H = 300;
  auto buf = Picture(W, H, 3 * W, 100, 100, 60);
  CAFaceInfo faces[3] = {
      {0.25f, 0.2f, 0.2f, 0.2f, 0, 0, 0},
      {0.6f, 0.5f, 0.1f, 0.2f, 0, -0.5f * kPi, 0},
      {std::nanf(""), -1e9f, 0.1f, 0.1f, 0, 0, -0.5f * kPi},  // from a box left of the picture
  };
  _CAFaceInfoArray fa{3, faces};
  _CAAttentionAreaArray out{};
  ASSERT_EQ(CADetectSubject(buf.data(), W, H, 3 * W, CA_COLOR_RGB, &fa, &out), 0);
  ASSERT_EQ(out.isFace, 1u);
  ASSERT_GE(out.numAreas, 2u);
  // Face 0 on the 400 x 300 working picture: (100, 60, 80, 60), enlarged to
  // (80, 45, 120, 90); on the 40 x 30 statistics picture (8, 5, 12, 9), 4.5 rounding up.
  // Face 1: (240, 150, 40, 60) -> (230, 135, 60, 90) -> (23, 14, 6, 9), looking up.
  const struct {
    float nx, ny, nw, nh;
    int dir;
  } want[] = {{8 / 40.0f, 5 / 30.0f, 12 / 40.0f, 9 / 30.0f, 0}, {23 / 40.0f, 14 / 30.0f, 6 / 40.0f, 9 / 30.0f, 3}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(out.pAreas[i].nx, want[i].nx) << i;
    EXPECT_FLOAT_EQ(out.pAreas[i].ny, want[i].ny) << i;
    EXPECT_FLOAT_EQ(out.pAreas[i].nw, want[i].nw) << i;
    EXPECT_FLOAT_EQ(out.pAreas[i].nh, want[i].nh) << i;
    EXPECT_EQ(out.pAreas[i].val.direction, want[i].dir) << i;
  }
  // The framing for those faces keeps the main face inside the crop.
  _CAParam p;
  _CAResult r;
  ASSERT_EQ(CASearchFraming(W, H, &p, &out, &r), 0);
  EXPECT_GT(r.nw, 0.0f);
  CADisposeAttentionAreaArray(&out);
}

// A face turned to one side with pitch and roll exactly 0 (a detector that estimates
// yaw only) is not frontal: yaw +pi/2 is stored as direction 1, -pi/2 as 5, and the
// framing puts the two on different third points.
TEST(CAApi, YawOnlyProfilesAreDirectionsOneAndFiveAndSteerTheFraming) {
  const int W = 400, H = 300;
  auto buf = Picture(W, H, 3 * W, 100, 100, 60);
  const struct {
    float yaw;
    int dir;
    const char* label;
  } rows[] = {
      {0.5f * kPi, 1, "yaw +pi/2"},
      {-0.5f * kPi, 5, "yaw -pi/2"},
  };
  _CAResult r[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].label);
    CAFaceInfo face{0.4f, 0.35f, 0.2f, 0.3f, 0, 0, rows[i].yaw};
    _CAFaceInfoArray fa{1, &face};
    _CAAttentionAreaArray out{};
    ASSERT_EQ(CADetectSubject(buf.data(), W, H, 3 * W, CA_COLOR_RGB, &fa, &out), 0);
    ASSERT_EQ(out.isFace, 1u);
    ASSERT_EQ(out.numAreas, 1u);
    EXPECT_EQ(out.pAreas[0].val.direction, rows[i].dir);
    _CAParam p;
    CAGetDefaultParam(&p);
    p.mode = 0;
    ASSERT_EQ(CASearchFraming(W, H, &p, &out, &r[i]), 0);
    CADisposeAttentionAreaArray(&out);
  }
  EXPECT_NE(std::memcmp(&r[0], &r[1], sizeof r[0]), 0);
}

// Without faces, the areas found on a magenta square and on an orange square beside it
// (44 degrees, which 300 degrees would alias onto in whole degrees modulo 256) keep
// apart: one area is centred on each square.
TEST(CAApi, DetectSubjectKeepsAMagentaObjectApartFromAnOrangeOneBesideIt) {
  const int W = 320, H = 240;
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &buf[(static_cast<size_t>(y) * W + x) * 3];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(110 + (x * 7 + y * 3) % 20);
      if (y < 90 || y >= 190 || x < 60 || x >= 260) continue;
      const bool magenta = x < 160;
      p[0] = 230;
      p[1] = magenta ? 30 : 30 + 200 * 44 / 60;
      p[2] = magenta ? 230 : 30;
    }
  _CAAttentionAreaArray out{};
  ASSERT_EQ(CADetectSubject(buf.data(), W, H, 3 * W, CA_COLOR_RGB, nullptr, &out), 0);
  ASSERT_EQ(out.isFace, 0u);
  bool onMagenta = false, onOrange = false;
  for (uint32_t i = 0; i < out.numAreas; ++i) {
    const float cx = (out.pAreas[i].nx + out.pAreas[i].nw / 2) * W;
    onMagenta = onMagenta || (cx >= 60 && cx < 160);
    onOrange = onOrange || (cx >= 160 && cx < 260);
  }
  EXPECT_TRUE(onMagenta);
  EXPECT_TRUE(onOrange);
  CADisposeAttentionAreaArray(&out);
}

TEST(CAApi, DetectSubjectBottomUpRowsGiveTheSameResult) {
  const int W = 320, H = 240;
  auto buf = Picture(W, H, 3 * W, 150, 80, 50);
  std::vector<uint8_t> flipped(buf.size());
  for (int y = 0; y < H; ++y) std::memcpy(&flipped[static_cast<size_t>(H - 1 - y) * 3 * W], &buf[static_cast<size_t>(y) * 3 * W], 3 * W);
  _CAAttentionAreaArray a{}, b{};
  ASSERT_EQ(CADetectSubject(buf.data(), W, H, 3 * W, CA_COLOR_RGB, nullptr, &a), 0);
  ASSERT_EQ(CADetectSubject(&flipped[static_cast<size_t>(H - 1) * 3 * W], W, H, -3 * W, CA_COLOR_RGB, nullptr, &b), 0);
  ExpectSameAreas(a, b);
  EXPECT_EQ(a.isFace, 0u);
  // The blue square is found: an area overlaps it.
  bool hit = false;
  for (uint32_t i = 0; i < a.numAreas; ++i) {
    const auto& s = a.pAreas[i];
    float ox = std::min(s.nx + s.nw, 200.0f / W) - std::max(s.nx, 150.0f / W);
    float oy = std::min(s.ny + s.nh, 130.0f / H) - std::max(s.ny, 80.0f / H);
    hit = hit || (ox > 0 && oy > 0);
  }
  EXPECT_TRUE(hit);
  _CAParam p;
  _CAResult ra, rb;
  ASSERT_EQ(CASearchFraming(W, H, &p, &a, &ra), 0);
  ASSERT_EQ(CASearchFraming(W, H, &p, &b, &rb), 0);
  EXPECT_EQ(0, std::memcmp(&ra, &rb, sizeof ra));
  CADisposeAttentionAreaArray(&a);
  CADisposeAttentionAreaArray(&b);

  // BGR copy of the same picture: same areas.
  std::vector<uint8_t> bgr(buf);
  for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  _CAAttentionAreaArray c{}, d{};
  ASSERT_EQ(CADetectSubject(buf.data(), W, H, 3 * W, CA_COLOR_RGB, nullptr, &c), 0);
  ASSERT_EQ(CADetectSubject(bgr.data(), W, H, 3 * W, CA_COLOR_BGR, nullptr, &d), 0);
  ExpectSameAreas(c, d);
  CADisposeAttentionAreaArray(&c);
  CADisposeAttentionAreaArray(&d);
}

TEST(CAApi, ShrinkSizesAndExtremePictures) {
  const struct {
    int w, h, ww, wh, sw, sh;
  } sizes[] = {
      {4000, 3000, 640, 480, 40, 30}, {3000, 4000, 480, 640, 30, 40}, {240, 240, 240, 240, 40, 40},
      {20000, 240, 640, 8, 40, 1},    {240, 20000, 8, 640, 1, 40},
  };
  for (const auto& s : sizes) {
    std::vector<uint8_t> buf(static_cast<size_t>(s.w) * s.h * 3, 90);
    for (size_t i = 0; i < buf.size(); i += 7) buf[i] = 200;
    _ksm_Image* im = KsiuCreateAttatchData(buf.data(), s.w, s.h, 3 * s.w, KSM_ORDER_RGB);
    CAinterface ca;
    _ksm_Image* working = ca.CreateShrinkImage(im, 640);
    _ksm_Image* small = ca.CreateShrinkImage(im, 40);
    ASSERT_NE(working, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(working->width, s.ww);
    EXPECT_EQ(working->height, s.wh);
    EXPECT_EQ(small->width, s.sw);
    EXPECT_EQ(small->height, s.sh);
    KsiuDispose(&working);
    KsiuDispose(&small);
    KsiuDispose(&im);
    _CAAttentionAreaArray out{};
    testing::internal::CaptureStderr();
    int rc = CADetectSubject(buf.data(), s.w, s.h, 3 * s.w, CA_COLOR_RGB, nullptr, &out);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rc == 0 || rc == 1 || rc == 2) << rc;
    if (rc == 0) {
      _CAParam p;
      _CAResult r;
      EXPECT_EQ(CASearchFraming(s.w, s.h, &p, &out, &r), 0);
    }
    CADisposeAttentionAreaArray(&out);
  }
}

TEST(CAApi, DetectSubjectAllocationFailuresReleaseEverything) {
  const int W = 240, H = 240;
  auto buf = Picture(W, H, 3 * W, 100, 100, 40);
  CAFaceInfo face{0.2f, 0.2f, 0.3f, 0.3f, 0, 0, 0};
  _CAFaceInfoArray fa{1, &face};
  long total;
  {
    long before = platform::AllocationsSoFar();
    _CAAttentionAreaArray out{};
    ASSERT_EQ(CADetectSubject(buf.data(), W, H, 3 * W, CA_COLOR_RGB, &fa, &out), 0);
    total = platform::AllocationsSoFar() - before;
    CADisposeAttentionAreaArray(&out);
  }
  for (long n = 0; n < total; ++n) {
    platform::ScopedAllocationFailure fail(n);
    _CAAttentionAreaArray out{};
    testing::internal::CaptureStderr();
    int rc = CADetectSubject(buf.data(), W, H, 3 * W, CA_COLOR_RGB, &fa, &out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rc == 2 || rc == 4) << n << " " << rc;
    // Every failure names its step: an allocation as CA_NEW, or the image step that
    // could not create its image (the face map's failure is reported as Detect's).
    EXPECT_TRUE(err.find("CA_NEW failed\n") != std::string::npos ||
                err.find("KsiuCreateAttatchData failed\n") != std::string::npos ||
                err.find("CreateShrinkImage failed\n") != std::string::npos ||
                err.find("MIPlane->iInit() failed\n") != std::string::npos ||
                err.find("Detect failed\n") != std::string::npos)
        << n << ": " << err;
    if (rc == 4) {
      EXPECT_NE(err.find("CA_NEW failed\n"), std::string::npos) << err;
    }
    if (rc == 4 && out.numAreas) {
      EXPECT_EQ(out.pAreas, nullptr);
    }
    CADisposeAttentionAreaArray(&out);
  }
}

}  // namespace

namespace {

// The working plane CADetectSubject makes for a packed RGB picture.
MIPlane* PlaneOf(CAinterface& ca, std::vector<uint8_t>& buf, int w, int h) {
  _ksm_Image* im = KsiuCreateAttatchData(buf.data(), w, h, 3 * w, KSM_ORDER_RGB);
  MIPlane* plane = ca.CreateMIPlane(im);
  KsiuDispose(&im);
  return plane;
}

TEST(DoVA, BothThresholdRoadsAgreeWithTheRectangleFinder) {
  const int W = 320, H = 240;
  auto buf = Picture(W, H, 3 * W, 120, 60, 70);
  const struct {
    int mode;
  } roads[] = {{2}, {0}};
  for (const auto& road : roads) {
    CAinterface ca;
    ca.param.SalRectThreshMode = road.mode;
    MIPlane* plane = PlaneOf(ca, buf, W, H);
    ASSERT_NE(plane, nullptr);
    VA va;
    ASSERT_EQ(ca.Detect(plane, nullptr, &va), 0) << road.mode;
    ASSERT_NE(ca.pSaliencyImg, nullptr);

    // The same engine run by hand: the areas are the finder's rectangles of the last
    // threshold (mode 0) or of its own threshold choice.
    VisualAttention ref;
    ParamMem p;
    p.SalRectThreshMode = road.mode;
    MIPlane ycc;
    ASSERT_EQ(ycc.iInit(W, H, 2), 0);
    ASSERT_EQ(ref.iRGB2YCbCr(plane, &ycc), 0);
    ASSERT_EQ(ref.iInit(&ycc, &p), 0);
    kfacecore_VA::PixDifTreeDetector det;
    ASSERT_TRUE(det.AllocateMemory(W, H, 20, 1024));
    kfacecore_VA::FaceResultList list;
    det.CreateEmptyResultHolder(list);
    ASSERT_EQ(ref.iCreateSaliency(&det, &list), 0);
    int count = 0;
    tagVA_RECT* rects = nullptr;
    if (road.mode == 0) {
      float last = p.SalRectThreshStart;
      for (float t = p.SalRectThreshStart; t < p.SalRectThreshEnd + p.SalRectThreshStep; t += p.SalRectThreshStep)
        last = t;
      ASSERT_EQ(ref.iGetSaliencyRect(last, &count, &rects), 0);
    } else {
      ASSERT_EQ(ref.iGetSaliencyRect(&count, &rects), 0);
    }
    ASSERT_EQ(va.num, std::min(count, 16)) << road.mode;
    for (int i = 0; i < va.num; ++i) {
      EXPECT_EQ(va.x[i], rects[i].x);
      EXPECT_EQ(va.y[i], rects[i].y);
      EXPECT_EQ(va.width[i], rects[i].width);
      EXPECT_EQ(va.val[i], rects[i].val);
    }
    ImagePlane* map = nullptr;
    ASSERT_EQ(ref.iGetSaliencyMap(&map), 0);
    EXPECT_EQ(ca.pSaliencyImg->width, map->iWidth);
    EXPECT_EQ(ca.pSaliencyImg->height, map->iHeight);
    ca.DisposeMIPlane(&plane);
  }
}

// Face boxes that cross each edge of the picture paint the face mask only inside it:
// the mask is 255 exactly on the boxes' parts within the picture and 0 elsewhere (a
// box past the right edge does not spill onto the next row, one left of the picture
// not onto the row before, and none writes above or below the mask).
TEST(DoVA, FaceMaskIsPaintedOnlyInsideThePicture) {
  const int W = 100, H = 80;
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 3, 128);
  CAinterface ca;
  MIPlane* plane = PlaneOf(ca, buf, W, H);
  ASSERT_NE(plane, nullptr);
  const struct {
    float nx, ny, nw, nh;
    int x0, y0, x1, y1;  // the part inside the picture
    const char* label;
  } boxes[] = {
      {0.8f, 0.25f, 0.5f, 0.25f, 80, 20, 100, 40, "past the right edge"},
      {-0.25f, 0.5f, 0.5f, 0.25f, 0, 40, 25, 60, "left of the picture"},
      {0.4f, -0.25f, 0.2f, 0.5f, 40, 0, 60, 20, "above the picture"},
      {0.4f, 0.9f, 0.2f, 0.5f, 40, 72, 60, 80, "below the picture"},
  };
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.label);
    CAFaceInfo face{b.nx, b.ny, b.nw, b.nh, 0, 0, 0};
    _CAFaceInfoArray fa{1, &face};
    VA va;
    ASSERT_EQ(ca.Detect(plane, &fa, &va), 0);
    ASSERT_NE(ca.pSaliencyImg, nullptr);
    ASSERT_EQ(ca.pSaliencyImg->width, W);
    ASSERT_EQ(ca.pSaliencyImg->height, H);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
        wrong += KsiuGetConstPointer(ca.pSaliencyImg, x, y)[0] != (in ? 255 : 0);
      }
    EXPECT_EQ(wrong, 0);
  }
  ca.DisposeMIPlane(&plane);
}

TEST(DoVA, DebugFilesAndTheirFailures) {
  const int W = 240, H = 240;
  auto buf = Picture(W, H, 3 * W, 100, 100, 50);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string dir = testing::TempDir() + "/ca_debug_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  {
    CAinterface ca;
    ca.bDebugOutput = 1;
    ca.pOutputDir = "dbg";
    ca.param.OutputDebugDump = 1;
    MIPlane* plane = PlaneOf(ca, buf, W, H);
    VA va;
    ASSERT_EQ(ca.Detect(plane, nullptr, &va), 0);
    FILE* f = std::fopen("param.txt", "r");
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
    f = std::fopen("dbg_saliency.pgm", "rb");
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
    f = std::fopen("dbg_salrect.csv", "r");
    ASSERT_NE(f, nullptr);
    int lines = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) ++lines;
    std::fclose(f);
    EXPECT_GE(lines, va.num);
    // A CSV that cannot be opened (a directory of its name) ends the step with 11.
    ASSERT_EQ(std::system("mkdir -p dbg2_salrect.csv"), 0);
    ca.pOutputDir = "dbg2";
    std::string err = Stderr([&] { EXPECT_EQ(ca.Detect(plane, nullptr, &va), 11); });
    EXPECT_NE(err.find("\nFile: dbg2_salrect.csv cannot open."), std::string::npos) << err;
    ca.DisposeMIPlane(&plane);
  }
  // param.txt that cannot be written.
  ASSERT_EQ(std::system("rm -f param.txt && mkdir param.txt"), 0);
  {
    CAinterface ca;
    ca.bDebugOutput = 1;
    MIPlane* plane = PlaneOf(ca, buf, W, H);
    VA va;
    std::string err = Stderr([&] { EXPECT_EQ(ca.Detect(plane, nullptr, &va), 11); });
    EXPECT_NE(err.find("No write file: param.txt\n"), std::string::npos);
    ca.DisposeMIPlane(&plane);
  }
  ASSERT_EQ(chdir(cwd), 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

namespace {

TEST(CAApi, NoFacesListAndNothingSalientGiveAnEmptyArray) {
  std::vector<uint8_t> grey(240 * 240 * 3, 128);
  _CAFaceInfoArray none{0, nullptr};
  _CAAttentionAreaArray out{};
  ASSERT_EQ(CADetectSubject(grey.data(), 240, 240, 720, CA_COLOR_RGB, &none, &out), 0);
  EXPECT_EQ(out.isFace, 0u);
  EXPECT_EQ(out.numAreas, 0u);
  EXPECT_NE(out.pAreas, nullptr);
  _CAParam p;
  _CAResult r;
  EXPECT_EQ(CASearchFraming(240, 240, &p, &out, &r), 0);
  CADisposeAttentionAreaArray(&out);
}

}  // namespace
