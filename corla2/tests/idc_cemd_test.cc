// The colour transport distances on hand-made palettes.
#include <cstring>
#include <random>

#include "corla2/idc/cemd.h"
#include "gtest/gtest.h"
#include "pmlib/cbs_numeric.h"
#include "pmlib/similarity_features.h"

namespace {

uint32_t Lab(int l, int a, int b) { return static_cast<uint32_t>(l << 16 | a << 8 | b); }

_cemd_s Palette(int32_t width, int32_t height, std::initializer_list<_colhist_s> entries) {
  _cemd_s h;
  cemd_init(&h);
  h.width = width;
  h.height = height;
  h.count = 0;
  for (const _colhist_s& e : entries) h.entries[h.count++] = e;
  return h;
}

struct Distances {
  int32_t emd, cemd, scemd;
};

Distances All(const _cemd_s& a, const _cemd_s& b) {
  return Distances{cemd_distance_emd(&a, &b), cemd_distance_cemd(&a, &b), cemd_distance_scemd(&a, &b)};
}

TEST(Cemd, InitThenClear) {
  _cemd_s h;
  std::memset(&h, 0x5A, sizeof h);
  EXPECT_EQ(0, cemd_init(&h));
  for (auto& e : h.entries) e.count = 77;
  EXPECT_EQ(0, cemd_clear(&h));
  EXPECT_EQ(32, h.count);
  for (const auto& e : h.entries) EXPECT_EQ(0u, e.count);
  // A count beyond the table clears the table and no further.
  h.count = 1000;
  EXPECT_EQ(0, cemd_clear(&h));
}

TEST(Cemd, WorkedCases) {
  const _cemd_s mixed = Palette(40, 25, {{Lab(10, 128, 128), 300}, {Lab(90, 100, 200), 500}, {Lab(50, 5, 250), 200}});
  const _cemd_s dark = Palette(1000, 1, {{Lab(100, 128, 128), 1000}});
  const _cemd_s light = Palette(1000, 1, {{Lab(110, 128, 128), 1000}});
  // Area 100 with weight 100 against area 400 with weight 400: side 1 carries 4 x its
  // weights, and the work is divided by side 2's area.
  const _cemd_s small = Palette(10, 10, {{Lab(100, 128, 128), 100}});
  const _cemd_s large = Palette(20, 20, {{Lab(110, 128, 128), 400}});
  // Re-routing takes the greedy work from 196087 down to 177514. In one pass side-1
  // colours 0 (weight 2000) and 2 (weight 200) offer a detour at the same price per
  // unit; the first one wins, and its larger room changes the later passes.
  const _cemd_s rerouted1 =
      Palette(4200, 1, {{Lab(100, 100, 0), 2000}, {Lab(0, 40, 30), 2000}, {Lab(60, 40, 20), 200}});
  const _cemd_s rerouted2 = Palette(2200, 1, {{Lab(0, 20, 10), 200}, {Lab(100, 60, 30), 2000}});
  struct Case {
    const char* name;
    _cemd_s a, b;
    Distances want;
  } cases[] = {
      {"re-routing lowers the work, detour ties", rerouted1, rerouted2, {196087, 177514, 139904}},
      // A move of product exactly 400 stays off the list.
      {"list bar",
       Palette(1020, 1, {{Lab(10, 0, 60), 1000}, {Lab(0, 60, 60), 10}, {Lab(0, 10, 0), 10}}),
       Palette(405, 1, {{Lab(30, 0, 30), 200}, {Lab(0, 10, 10), 5}, {Lab(20, 20, 20), 200}}),
       {117067, 117067, 83921}},
      // Moves of equal product keep their order of arrival on the list.
      {"equal products in arrival order",
       Palette(3600, 1,
               {{Lab(0, 40, 10), 200},
                {Lab(20, 60, 10), 100},
                {Lab(40, 60, 100), 2000},
                {Lab(20, 10, 10), 200},
                {Lab(60, 100, 40), 100},
                {Lab(30, 40, 10), 1000}}),
       Palette(900, 1, {{Lab(20, 40, 10), 500}, {Lab(20, 0, 30), 200}, {Lab(30, 40, 40), 100}, {Lab(0, 40, 40), 100}}),
       {157980, 149813, 146079}},
      // A colour may be loaded up to exactly 20 times its weight.
      {"load cap",
       Palette(1100, 1, {{Lab(30, 20, 100), 500}, {Lab(30, 100, 20), 500}, {Lab(60, 40, 20), 100}}),
       Palette(1020, 1, {{Lab(10, 100, 30), 20}, {Lab(40, 0, 100), 1000}}),
       {216191, 167221, 167221}},
      // Twenty moves are re-routed; a twenty-first is not.
      {"twenty listed moves",
       Palette(4400, 1,
               {{Lab(240, 90, 165), 200}, {Lab(255, 75, 115), 1000}, {Lab(235, 120, 55), 200}, {Lab(225, 5, 205), 500},
                {Lab(25, 180, 210), 100}, {Lab(25, 35, 160), 1000}, {Lab(75, 120, 145), 1000}, {Lab(100, 30, 250), 100},
                {Lab(170, 230, 120), 100}, {Lab(45, 135, 215), 200}}),
       Palette(8700, 1,
               {{Lab(235, 35, 25), 1000}, {Lab(65, 40, 220), 1000}, {Lab(110, 75, 90), 500}, {Lab(195, 225, 110), 1000},
                {Lab(120, 40, 230), 500}, {Lab(205, 90, 255), 1000}, {Lab(115, 165, 10), 200}, {Lab(235, 55, 125), 100},
                {Lab(30, 10, 10), 200}, {Lab(60, 60, 10), 1000}, {Lab(150, 210, 240), 500}, {Lab(0, 135, 150), 500},
                {Lab(195, 135, 100), 1000}, {Lab(145, 30, 60), 200}}),
       {322697, 286541, 284080}},
      // A detour only as cheap as the move itself is not taken.
      {"no gain, no detour",
       Palette(3200, 1, {{Lab(20, 40, 20), 1000}, {Lab(40, 60, 30), 2000}, {Lab(100, 20, 40), 200}}),
       Palette(15, 1, {{Lab(40, 60, 30), 5}, {Lab(10, 30, 30), 10}}),
       {67591, 48224, 48224}},
      {"identical palettes", mixed, mixed, {0, 0, 0}},
      // cost isqrt(800) = 28 over 1000 pixels: 28000 x 1024 / 1000. The re-routing
      // finds 29 + 29 per unit (1000 x 28 + 8 x 200 over 1000), no better than 28. The
      // shifted side 2 moves L by floor(-10 x 192 / 256) = -8 to 102: cost isqrt(32) = 5.
      {"one colour each", dark, light, {28672, 28672, 5120}},
      {"area balance x4", small, large, {28672, 28672, 5120}},
      // The shift rounds down, so it is not symmetric: +10 moves by 7, leaving cost
      // isqrt(72) = 8.
      {"area balance x4, sides swapped", large, small, {28672, 28672, 8192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distances d = All(c.a, c.b);
    EXPECT_EQ(c.want.emd, d.emd);
    EXPECT_EQ(c.want.cemd, d.cemd);
    EXPECT_EQ(c.want.scemd, d.scemd);
  }
}

TEST(Cemd, CostIsTheIntegerRootOfEightTimesTheSquaredStep) {
  // One colour each over 1000 pixels: emd = cost x 1024, compared with pmlib's isqrt
  // over steps that reach every size of cost.
  for (int dl = 0; dl < 256; dl += 3) {
    for (int da = 0; da < 256; da += 17) {
      const int db = (dl * 7 + da) % 256;
      const _cemd_s a = Palette(1000, 1, {{Lab(0, 0, 0), 1000}});
      const _cemd_s b = Palette(1000, 1, {{Lab(dl, da, db), 1000}});
      const int32_t cost = static_cast<int32_t>(isqrt(static_cast<uint32_t>(8 * (dl * dl + da * da + db * db))));
      ASSERT_EQ(cost * 1024, cemd_distance_emd(&a, &b)) << dl << " " << da << " " << db;
    }
  }
}

TEST(Cemd, RefusedSidesGiveTheFailureValue) {
  const _cemd_s good = Palette(10, 10, {{Lab(1, 2, 3), 100}});
  auto with = [&](auto change) {
    _cemd_s h = good;
    change(h);
    return h;
  };
  struct Case {
    const char* name;
    _cemd_s bad;
  } cases[] = {
      {"count 0", with([](_cemd_s& h) { h.count = 0; })},
      {"width 0", with([](_cemd_s& h) { h.width = 0; })},
      {"height 0", with([](_cemd_s& h) { h.height = 0; })},
      {"negative width", with([](_cemd_s& h) { h.width = -10; })},
      {"negative count", with([](_cemd_s& h) { h.count = -1; })},
      {"count above 32", with([](_cemd_s& h) { h.count = 33; })},
      {"weight above i32", with([](_cemd_s& h) { h.entries[0].count = 0x80000000u; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int order = 0; order < 2; ++order) {
      const _cemd_s& a = order == 0 ? c.bad : good;
      const _cemd_s& b = order == 0 ? good : c.bad;
      EXPECT_EQ(kCemdFailure, cemd_distance_emd(&a, &b));
      EXPECT_EQ(kCemdFailure, cemd_distance_cemd(&a, &b));
      EXPECT_EQ(kCemdFailure, cemd_distance_scemd(&a, &b));
    }
  }
  EXPECT_EQ(kCemdFailure, cemd_distance_cemd(nullptr, &good));
}

TEST(Cemd, SixtyFourBitArithmetic) {
  // Weights near 2^31 at opposite ends of the colour space: cost x flow and the
  // total leave 32 bits; the result saturates one below the failure value.
  const _cemd_s black = Palette(1, 1, {{Lab(0, 0, 0), 0x7FFFFFFF}});
  const _cemd_s white = Palette(1, 1, {{Lab(255, 255, 255), 0x7FFFFFFF}});
  Distances d = All(black, white);
  EXPECT_EQ(kCemdLargest, d.emd);
  EXPECT_EQ(kCemdLargest, d.cemd);
  EXPECT_EQ(kCemdLargest, d.scemd);
  // Large but sane: 40000 x 40000 pixels, one colour each; 1.6e9 x 28 overflows 32
  // bits, the distance is still exactly 28 x 1024.
  const _cemd_s a = Palette(40000, 40000, {{Lab(100, 128, 128), 1600000000u}});
  const _cemd_s b = Palette(40000, 40000, {{Lab(110, 128, 128), 1600000000u}});
  EXPECT_EQ(28672, cemd_distance_emd(&a, &b));
  EXPECT_EQ(28672, cemd_distance_cemd(&a, &b));
  // An absurd area ratio keeps every product in range.
  const _cemd_s tiny = Palette(1, 1, {{Lab(0, 0, 0), 0x7FFFFFFF}});
  const _cemd_s huge = Palette(0x7FFFFFFF, 0x7FFFFFFF, {{Lab(255, 255, 255), 1}});
  d = All(tiny, huge);
  EXPECT_GE(d.emd, 0);
  EXPECT_LE(d.cemd, d.emd);
}

TEST(Cemd, ReroutingNeverWorsensAndShiftNeverWorsens) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> colour(0, 255), weight(0, 5000), count(1, 32), size(20, 200);
  for (int trial = 0; trial < 300; ++trial) {
    _cemd_s h[2];
    for (auto& side : h) {
      cemd_init(&side);
      side.width = size(rng);
      side.height = size(rng);
      side.count = count(rng);
      for (int k = 0; k < side.count; ++k) side.entries[k] = {Lab(colour(rng), colour(rng), colour(rng)),
                                                             static_cast<uint32_t>(weight(rng))};
    }
    Distances d = All(h[0], h[1]);
    ASSERT_GE(d.emd, 0);
    ASSERT_LE(d.cemd, d.emd) << trial;
    ASSERT_LE(d.scemd, d.cemd) << trial;
    ASSERT_EQ(0, cemd_distance_cemd(&h[0], &h[0]));
  }
}

TEST(Cemd, HistogramOfAnImage) {
  _image_s* image = image_init();
  ASSERT_EQ(0, image_create(image, 40, 30));
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) image_pset(image, x, y, x < 10 ? 200 : 20, 60, 90);
  }
  _cemd_s h;
  cemd_init(&h);
  ASSERT_EQ(0, cemd_histogram_c(&h, image));
  EXPECT_EQ(40, h.width);
  EXPECT_EQ(30, h.height);
  ASSERT_EQ(2, h.count);
  EXPECT_EQ(1200u, h.entries[0].count + h.entries[1].count);
  EXPECT_EQ(0, cemd_distance_cemd(&h, &h));

  _cemd_s one;
  cemd_init(&one);
  one.count = 1;  // room for one colour: the two merge into one entry
  ASSERT_EQ(0, cemd_histogram_c(&one, image));
  EXPECT_EQ(1, one.count);
  EXPECT_EQ(1200u, one.entries[0].count);

  // 2000 pixels: a colour needs 2000 / 2000 + 1 = 2 of them to stay an entry of its
  // own; a single pixel joins the other colour.
  for (int odd : {1, 2}) {
    SCOPED_TRACE(odd);
    _image_s* picture = image_init();
    ASSERT_EQ(0, image_create(picture, 50, 40));
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 50; ++x) image_pset(picture, x, y, 20, 60, 90);
    }
    for (int k = 0; k < odd; ++k) image_pset(picture, k, 0, 240, 240, 240);
    _cemd_s h2;
    cemd_init(&h2);
    ASSERT_EQ(0, cemd_histogram_c(&h2, picture));
    EXPECT_EQ(odd == 1 ? 1 : 2, h2.count);
    image_free(picture);
    image_kill(picture);
  }

  _cemd_s none;
  cemd_init(&none);
  none.count = 0;
  EXPECT_EQ(-1, cemd_histogram_c(&none, image));
  EXPECT_EQ(-1, cemd_histogram_c(&h, nullptr));
  image_free(image);
  image_kill(image);
}

}  // namespace
