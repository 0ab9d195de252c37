/*
 * Tests FeRVLClassify and the FeRVL handler against the built-in DIAG and HALF dictionaries. It
 * checks their fixed shapes and pinned values, and which images, dictionaries and orders are
 * refused. It also checks that pixel order and row padding leave scores unchanged, that turned
 * pictures score alike under the matching patterns, and that every allocation failure gives 4. The
 * expected codes are 0 for success, 2 for a null dictionary, 3 for a bad image, dictionary or
 * order, and 4 for an allocation failure. On any failure the scores vector stays empty.
 */
#include <cstring>
#include <random>
#include <vector>

#include "foundation/ksm_image.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"
#include "pmlib/fervl.h"

namespace {

// The same seed always gives the same pixels, so failures can be reproduced.
std::vector<uint8_t> RandomPixels(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Fervl, BuiltInTablesHaveTheirShapeAndFixedValues) {
  // Values pinned exactly, so any change to a built-in table shows up.
  struct Pins {
    const _FeRVLDictionary* d;
    double mean[3], bias, featureMean0;
  } pins[] = {
      {&FERVL_DICTIONARY_DIAG, {0.1465519924431297, 0.13741289786656274, 0.13203524096645694}, -1.4241133861509314,
       0.21115580382978094},
      {&FERVL_DICTIONARY_HALF, {0.24028087105915505, 0.23957867024526067, 0.24266194657858425}, -1.4020565256179,
       1.1325667248892917},
  };
  for (const Pins& p : pins) {
    const _FeRVLDictionary& d = *p.d;
    EXPECT_EQ(d.numClasses, 2u);
    EXPECT_EQ(d.numCentroids, 200u);
    EXPECT_EQ(d.patchDimension, 75u);
    EXPECT_EQ(d.resizedWidth, 10u);
    EXPECT_EQ(d.resizedHeight, 10u);
    EXPECT_EQ(d.patchSize, 5u);
    EXPECT_EQ(d.patchStep, 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.whiteningMean[i], p.mean[i]);
    // Each weight row has 801 entries, with the bias in the last one.
    EXPECT_EQ(d.weights[0][800], p.bias);
    EXPECT_EQ(d.featureMean[0], p.featureMean0);
    // Because the second class's weights negate the first's, the two scores are negatives of each
    // other. ASSERT stops at the first mismatch instead of reporting up to 801 failures.
    for (int i = 0; i < 801; ++i) ASSERT_EQ(d.weights[1][i], -d.weights[0][i]) << i;
    for (int i = 0; i < 800; ++i) ASSERT_NE(d.featureScale[i], 0.0) << i;
    // The two scores of any picture are negatives of each other.
    for (unsigned seed = 0; seed < 5; ++seed) {
      const std::vector<uint8_t> px = RandomPixels(10 * 10 * 3, seed);
      std::vector<double> scores;
      ASSERT_EQ(FeRVLClassify(px.data(), 10, 10, 30, KSM_ORDER_RGB, p.d, scores), 0);
      ASSERT_EQ(scores.size(), 2u);
      EXPECT_EQ(scores[1], -scores[0]);
    }
  }
}

TEST(Fervl, RefusesBadImagesDictionariesAndOrders) {
  const std::vector<uint8_t> px = RandomPixels(10 * 10 * 4, 3);
  // A patch size of 11, a step of 11 and a scaled width of 0 are each refused, as the cases below
  // show.
  _FeRVLDictionary eleven = FERVL_DICTIONARY_DIAG;
  eleven.patchSize = 11;
  _FeRVLDictionary stepTooLong = FERVL_DICTIONARY_DIAG;
  stepTooLong.patchStep = 11;
  _FeRVLDictionary zeroWidth = FERVL_DICTIONARY_DIAG;
  zeroWidth.resizedWidth = 0;
  // A patch size or step equal to the shorter scaled side is allowed; one more is not.
  const struct {
    uint32_t width, height, size, step;
    int expected;
  } shapes[] = {
      {10, 12, 10, 1, 0}, {10, 12, 11, 1, 3}, {12, 10, 10, 1, 0}, {12, 10, 11, 1, 3},
      {10, 12, 1, 10, 0}, {10, 12, 1, 11, 3}, {12, 10, 1, 10, 0}, {12, 10, 1, 11, 3},
  };
  for (const auto& shape : shapes) {
    _FeRVLDictionary d = FERVL_DICTIONARY_DIAG;
    d.resizedWidth = shape.width;
    d.resizedHeight = shape.height;
    d.patchSize = shape.size;
    d.patchStep = shape.step;
    // checkDictionary gives 0 when size and step fit within both scaled sides, and 3 when they do
    // not.
    EXPECT_EQ(FeRVL::checkDictionary(&d), shape.expected)
        << shape.width << " x " << shape.height << ", patch " << shape.size << ", step " << shape.step;
  }
  struct Case {
    const uint8_t* pixels;
    uint32_t w, h, stride;
    _ksm_PixelOrder order;
    const _FeRVLDictionary* d;
    int expected;
  } cases[] = {
      {px.data(), 10, 10, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, 0},
      {px.data(), 10, 10, 40, KSM_ORDER_ABGR, &FERVL_DICTIONARY_HALF, 0},
      {px.data(), 10, 10, 30, KSM_ORDER_RGB, nullptr, 2},
      {px.data(), 10, 10, 30, KSM_ORDER_RGB, &eleven, 3},
      {px.data(), 10, 10, 30, KSM_ORDER_RGB, &stepTooLong, 3},
      {px.data(), 10, 10, 30, KSM_ORDER_RGB, &zeroWidth, 3},
      {px.data(), 10, 10, 10, KSM_ORDER_GRAY, &FERVL_DICTIONARY_DIAG, 3},
      {px.data(), 10, 10, 30, KSM_ORDER_YUV, &FERVL_DICTIONARY_DIAG, 3},
      {nullptr, 10, 10, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, 3},
      {px.data(), 0, 10, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, 3},
      {px.data(), 10, 0, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, 3},
      {px.data(), 10, 10, 0, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, 3},
      {px.data(), 31, 1, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, 3},  // width above the stride
      {px.data(), 11, 1, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, 3},  // rows would overlap
  };
  // i numbers the cases in failure messages.
  int i = 0;
  for (const Case& c : cases) {
    std::vector<double> scores;
    EXPECT_EQ(FeRVLClassify(c.pixels, c.w, c.h, c.stride, c.order, c.d, scores), c.expected) << i++;
    // Success yields exactly two scores; every refusal leaves the vector empty.
    EXPECT_EQ(scores.size(), c.expected == 0 ? 2u : 0u);
  }
}

TEST(Fervl, PixelOrdersGiveTheSameScores) {
  const std::vector<uint8_t> rgb = RandomPixels(10 * 10 * 3, 5);
  std::vector<double> reference;
  ASSERT_EQ(FeRVLClassify(rgb.data(), 10, 10, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_HALF, reference), 0);
  // Each row gives the bytes per pixel, then the byte offsets of R, G and B, for the pixel order
  // with that index; orders 2 to 6 are tried.
  const int layouts[7][4] = {{0}, {3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}, {4, 3, 2, 1}};
  for (int order = 2; order <= 6; ++order) {
    const int bpp = layouts[order][0];
    // Three padding bytes of 0x5A end each row and must not affect the result.
    const uint32_t stride = 10 * bpp + 3;  // padded rows
    std::vector<uint8_t> px(10 * stride, 0x5A);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x)
        for (int c = 0; c < 3; ++c) px[y * stride + x * bpp + layouts[order][1 + c]] = rgb[(y * 10 + x) * 3 + c];
    std::vector<double> scores;
    ASSERT_EQ(FeRVLClassify(px.data(), 10, 10, stride, static_cast<_ksm_PixelOrder>(order), &FERVL_DICTIONARY_HALF,
                            scores), 0);
    // The scores must be exactly equal to the plain RGB reference.
    EXPECT_EQ(scores, reference) << order;
  }
}

TEST(Fervl, TurnedPatchesScoreAlike) {
  // A 30 x 30 picture whose centre 10 x 10 is the canonical patch, and a second
  // picture with that patch turned by a half turn: pattern 0 on the first equals
  // pattern 3 on the second; likewise a quarter turn for patterns 4 and 7.
  const std::vector<uint8_t> patch = RandomPixels(10 * 10 * 3, 9);
  auto picture = [&](int turn) {
    // A 30 x 30 picture of one flat colour, into whose centre the patch is copied.
    _ksm_Image* image = KsiuCreate(30, 30, KSM_ORDER_RGB, ksm_PackedUchar{{17, 99, 200, 0}});
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        int sx = x, sy = y;
        if (turn == 2) sx = 9 - x, sy = 9 - y;   // half turn
        // Output (x, y) takes source (y, 9 - x).
        if (turn == 1) sx = y, sy = 9 - x;       // the patch turned clockwise
        std::memcpy(KsiuGetPointer(image, 10 + x, 10 + y), &patch[(sy * 10 + sx) * 3], 3);
      }
    return image;
  };
  _ksm_Image* upright = picture(0);
  _ksm_Image* half = picture(2);
  _ksm_Image* quarter = picture(1);
  FOL::FeRVLHandler handler;
  ASSERT_EQ(handler.Initialize(), 0);
  const ksm_Rect rect{10, 10, 10, 10};
  const float p0 = handler.EvalImagePatch(upright, rect, FOL::FeRVLHandler::kPattern0);
  EXPECT_EQ(handler.EvalImagePatch(half, rect, FOL::FeRVLHandler::kPattern3), p0);
  const float p4 = handler.EvalImagePatch(upright, rect, FOL::FeRVLHandler::kPattern4);
  EXPECT_EQ(handler.EvalImagePatch(quarter, rect, FOL::FeRVLHandler::kPattern7), p4);
  std::vector<double> direct;
  ASSERT_EQ(FeRVLClassify(patch.data(), 10, 10, 30, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, direct), 0);
  // Pattern 0 on the upright picture scores the same as classifying the patch alone with DIAG,
  // narrowed to float.
  EXPECT_EQ(p0, static_cast<float>(direct[0]));
  // A failed classification sinks the patch.
  {
    platform::ScopedAllocationFailure fail(0);
    // -3.4028235e38f is the lowest finite float.
    EXPECT_EQ(handler.EvalImagePatch(upright, rect, FOL::FeRVLHandler::kPattern0), -3.4028235e38f);
  }
  KsiuDispose(&upright);
  KsiuDispose(&half);
  KsiuDispose(&quarter);
}

TEST(Fervl, EveryAllocationFailureGivesFour) {
  const std::vector<uint8_t> px = RandomPixels(13 * 9 * 3, 4);
  // nth grows until the injected failure no longer fires. That run must succeed, and each earlier
  // one must give 4 with empty scores.
  for (long nth = 0;; ++nth) {
    std::vector<double> scores;
    platform::ScopedAllocationFailure fail(nth);
    const int rc = FeRVLClassify(px.data(), 13, 9, 39, KSM_ORDER_RGB, &FERVL_DICTIONARY_DIAG, scores);
    if (!fail.Triggered()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, 4) << nth;
    EXPECT_TRUE(scores.empty());
  }
  FOL::FeRVLHandler handler;
  platform::ScopedAllocationFailure fail(0);
  // If the first allocation fails, Initialize also reports 4.
  EXPECT_EQ(handler.Initialize(), 4);
}

}  // namespace
