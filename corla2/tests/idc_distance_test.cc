// The seven record distances, and the normalisation and mixing of neighbour distances.
#include <cmath>
#include <limits>

#include "corla2/idc/corla_idc.h"
#include "corla2/idc/idc_distance.h"
#include "corla2/tests/idc_test_util.h"
#include "gtest/gtest.h"

namespace {

using idc_test::OneColour;
using Distance = uint32_t (*)(const _PmMetaSimilarity*, const _PmMetaSimilarity*);

// colour_family marks the distances that fail on every malformed record in the histogram test.
struct Named {
  const char* name;
  Distance fn;
  bool colour_family;
};
const Named kDistances[] = {
    {"CEMD", CalcSimilarityDistanceCEMD, true},       {"SCEMD", CalcSimilarityDistanceSCEMD, true},
    {"EMD", CalcSimilarityDistanceEMD, true},         {"Texture", CalcSimilarityDistanceTexture, false},
    {"RTexture", CalcSimilarityDistanceRTexture, false}, {"Edge", CalcSimilarityDistanceEdge, false},
    {"MainColor", CalcSimilarityDistanceMainColor, false},
};

// 0xFFFFFFFF is the failure value, returned for a null record on either side. A record compared
// with itself gives 0.
TEST(SimilarityDistance, NullAndIdenticalRecords) {
  const _PmMetaSimilarity m = OneColour(40, 100, 150);
  for (const Named& d : kDistances) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(0xFFFFFFFFu, d.fn(nullptr, &m));
    EXPECT_EQ(0xFFFFFFFFu, d.fn(&m, nullptr));
    EXPECT_EQ(0u, d.fn(&m, &m));
  }
}

// Each change is applied to one record and checked in both argument orders. The colour distances
// fail on all of them, Texture and RTexture only on the width and height cases, and Edge and
// MainColor on none.
TEST(SimilarityDistance, RecordsThatDoNotFitAColourHistogram) {
  const _PmMetaSimilarity good = OneColour(40);
  struct Case {
    const char* name;
    void (*change)(_PmMetaSimilarity&);
    bool texture_fails;
  } cases[] = {
      {"no colours", [](_PmMetaSimilarity& m) { m.numColors = 0; }, false},
      {"33 colours", [](_PmMetaSimilarity& m) { m.numColors = 33; }, false},
      {"huge colour count", [](_PmMetaSimilarity& m) { m.numColors = 0xFFFFFFFF; }, false},
      {"width beyond i32", [](_PmMetaSimilarity& m) { m.width = 0x80000000u; }, true},
      {"height beyond i32", [](_PmMetaSimilarity& m) { m.height = 0xFFFFFFFFu; }, true},
      {"weight beyond i32", [](_PmMetaSimilarity& m) { m.colHist[0].count = 0x80000000u; }, false},
      {"width 0", [](_PmMetaSimilarity& m) { m.width = 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _PmMetaSimilarity bad = good;
    c.change(bad);
    for (const Named& d : kDistances) {
      SCOPED_TRACE(d.name);
      const bool fails = d.colour_family || (c.texture_fails && (d.fn == CalcSimilarityDistanceTexture ||
                                                                 d.fn == CalcSimilarityDistanceRTexture));
      EXPECT_EQ(fails, d.fn(&bad, &good) == 0xFFFFFFFFu);
      EXPECT_EQ(fails, d.fn(&good, &bad) == 0xFFFFFFFFu);
    }
  }
  // Entries past numColors are not read.
  _PmMetaSimilarity tail = good;
  tail.colHist[5].count = 0xFFFFFFFFu;
  tail.colHist[5].color = _Lab{0, 255, 255, 255};
  EXPECT_EQ(0u, CalcSimilarityDistanceCEMD(&tail, &good));
}

// The records differ only by an L step of 10. EMD and CEMD both give 28672 and SCEMD gives 5120.
// Texture and Edge give 0, since nothing but colour differs.
TEST(SimilarityDistance, WorkedValues) {
  const _PmMetaSimilarity dark = OneColour(100);
  const _PmMetaSimilarity light = OneColour(110);
  EXPECT_EQ(28672u, CalcSimilarityDistanceEMD(&dark, &light));
  EXPECT_EQ(28672u, CalcSimilarityDistanceCEMD(&dark, &light));
  EXPECT_EQ(5120u, CalcSimilarityDistanceSCEMD(&dark, &light));
  EXPECT_EQ(0u, CalcSimilarityDistanceTexture(&dark, &light));
  EXPECT_EQ(0u, CalcSimilarityDistanceEdge(&dark, &light));

  struct MainColour {
    _Lab a, b;
    uint32_t want;
  } mains[] = {
      {{0, 10, 20, 30}, {0, 13, 24, 30}, 5},
      {{0, 0, 0, 0}, {0, 255, 255, 255}, 441},  // isqrt(195075)
      {{0, 50, 128, 128}, {0, 50, 128, 129}, 1},
  };
  // The expected values are the integer square roots of the summed squared differences of the last
  // three _Lab fields. (3, 4, 0) gives 5, (255, 255, 255) sums to 195075 and gives 441, and (0, 0,
  // 1) gives 1.
  for (const MainColour& m : mains) {
    _PmMetaSimilarity a = dark, b = dark;
    a.mainColor = m.a;
    b.mainColor = m.b;
    EXPECT_EQ(m.want, CalcSimilarityDistanceMainColor(&a, &b));
  }
}

// Swaps width with height and the horizontal with the vertical histograms. Only the rotation-aware
// RTexture sees no difference.
TEST(SimilarityDistance, TextureTurnedByNinetyDegrees) {
  _PmMetaSimilarity a = OneColour(40, 128, 128, 160, 120);
  _PmMetaSimilarity b = a;
  b.width = a.height;
  b.height = a.width;
  for (int k = 0; k < 8; ++k) {
    b.verHist[k] = a.horHist[k];
    b.horHist[k] = a.verHist[k];
  }
  EXPECT_EQ(0u, CalcSimilarityDistanceRTexture(&a, &b));
  EXPECT_NE(0u, CalcSimilarityDistanceTexture(&a, &b));
  EXPECT_LE(CalcSimilarityDistanceRTexture(&a, &b), CalcSimilarityDistanceTexture(&a, &b));
}

// Mix weights the three normalised distances and truncates, ignoring the fourth field. Default
// layer 0 gives 0.4642*79674 + 0.2498*82463 + 0.2860*67387 = 76856.6, so 76856. Digest layer 0 has
// the same weights and a different threshold and gives the same value.
TEST(NeighbourDistance, NormalisationAndMixing) {
  const corla_idc::NormalizedDistances zero = corla_idc::Normalize({0, 0, 0});
  EXPECT_EQ(79674u, zero.color);
  EXPECT_EQ(82463u, zero.texture);
  EXPECT_EQ(67387u, zero.edge);
  struct Case {
    const char* name;
    _CorlaIdcSimParam layer;
    uint32_t want;
  } layers[] = {
      {"default layer 0", {0.4642f, 0.2498f, 0.2860f, 90853}, 76856},
      {"default layer 1", {0.2851f, 0.2403f, 0.4746f, 85126}, 74512},
      {"digest layer 0", {0.4642f, 0.2498f, 0.2860f, 89000}, 76856},
      {"digest layer 1", {0.3244f, 0.2538f, 0.4218f, 85541}, 75199},
      {"huge weights clamp", {1e30f, 0.0f, 0.0f, 0}, 0xFFFFFFFFu},
  };
  for (const Case& c : layers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, corla_idc::Mix(zero, c.layer));
  }
  // A far-off raw distance normalises to above 2^32 and is clamped, not wrapped.
  EXPECT_EQ(1145626628u, corla_idc::Normalize({0xFFFFFFFFu, 0, 0}).color);
  // A maximal raw edge distance normalises past the range and lands on the clamp.
  EXPECT_EQ(0xFFFFFFFFu, corla_idc::Normalize({0, 0, 0xFFFFFFFFu}).edge);
}

// NaN and negatives map to 0 and fractions truncate toward zero. Anything at or above 4294967295,
// infinity included, maps to 0xFFFFFFFF.
TEST(NeighbourDistance, ClampToU32) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    uint32_t out;
  } cases[] = {{nan, 0},          {-inf, 0}, {-1.5, 0},  {0.0, 0},          {123.9, 123},
               {4294967294.9, 4294967294u}, {4294967295.0, 0xFFFFFFFFu}, {5e9, 0xFFFFFFFFu}, {inf, 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(c.out, corla_idc::ClampToU32(c.in)) << c.in;
}

}  // namespace
