// The digest model: parameter defaults, the stopwatch, photo and frame scores, groups
// and spreads.
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>

#include <gtest/gtest.h>

#include "digest/digest_info.h"
#include "digest/groups.h"
#include "digest/vml_stopwatch.h"
#include "digest/tests/digest_fixture.h"
#include "foundation/ksm_random.h"
#include "platform/alloc.h"

namespace {

using digest_test::Face;
using digest_test::LogSink;
using digest_test::Photo;

TEST(DigestParams, FormatParamsWritesTheDefaults) {
  tag_kdcParams p;
  // Every byte is filled with 0xAB first, so a field that format_params left unwritten would keep
  // that pattern and fail its check instead of passing by happening to be zero.
  std::memset(&p, 0xAB, sizeof p);
  format_params(&p);
  EXPECT_EQ(p.totalDuration, 120000u);
  EXPECT_EQ(p.digestMode, 0u);
  EXPECT_EQ(p.clusteringTEC, 1);
  EXPECT_EQ(p.photoNum.average, 6u);
  EXPECT_EQ(p.photoNum.max, 18000u);
  EXPECT_EQ(p.photoNum.min, 2u);
  EXPECT_EQ(p.restPhotoPercentage, 50);
  EXPECT_EQ(p.photoNumPerEventCluster, 3);
  EXPECT_EQ(p.singlePageMaxPhotos, 255);
  EXPECT_EQ(p.continuousShotsMode, 2u);
  EXPECT_EQ(p.ratingWeight, 1);
  EXPECT_EQ(p.randomSeed, 0u);
  EXPECT_EQ(p.pageBalance, 100);
  EXPECT_EQ(p.alternateLayout, 1);
  EXPECT_EQ(p.spreadNumMax, 10u);
  EXPECT_EQ(p.digestScoreWeightFace, 4000u);
  // A null pointer is only required to return without crashing; nothing is checked after it.
  format_params(nullptr);
}

// Time seen by the stopwatch while FakeClock is installed: the test sets whole seconds and
// microseconds directly before each Start or Stop.
int32_t g_clockSeconds = 0, g_clockMicros = 0;
void FakeClock(int32_t* s, int32_t* us) {
  *s = g_clockSeconds;
  *us = g_clockMicros;
}

TEST(DigestStopWatch, ElapsedTotalsAndBorrow) {
  // The hook is set back to nullptr at the end so later tests in the same process do not read
  // these frozen values.
  vml::vmSetClockForTesting(FakeClock);
  vml::vmStopWatch w;
  g_clockSeconds = 100;
  g_clockMicros = 900000;
  w.Start();
  g_clockSeconds = 102;
  g_clockMicros = 150000;  // 1.25 s later: the microseconds borrow a second
  w.Stop();
  // 102.150000 s minus 100.900000 s: the microsecond difference is -750000, so a second is
  // borrowed, giving 1 s + 250000 us = 1250 ms.
  EXPECT_DOUBLE_EQ(w.lastElapsed, 1250.0);
  g_clockSeconds = 103;
  g_clockMicros = 150000;
  // A second Stop without a new Start still measures from 100.9 s, so lastElapsed is 2250 ms and
  // totalElapsed sums both stops: 1250 + 2250 = 3500 ms over a count of 2.
  w.Stop();  // 2.25 s after the same start
  EXPECT_DOUBLE_EQ(w.lastElapsed, 2250.0);
  EXPECT_DOUBLE_EQ(w.totalElapsed, 3500.0);
  EXPECT_EQ(w.count, 2);
  vml::vmStopWatch other;
  // Per the checks, AddElapsedTime takes only the other watch's last measurement (2250 ms) and
  // counts it once, not its total of 3500 ms.
  other.AddElapsedTime(w);
  EXPECT_DOUBLE_EQ(other.totalElapsed, 2250.0);
  EXPECT_EQ(other.count, 1);
  // ClearAverage zeroes the count and the running total.
  w.ClearAverage();
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.totalElapsed, 0.0);
  vml::vmSetClockForTesting(nullptr);
}

// A photo whose image term is 0.5 (colour variation 100 / 200 x 0.5 + motion blur
// 42 / 84 x 0.5), sharp and well exposed, without attention areas.
Photo Base() {
  // The other quality inputs keep the fixture's defaults; the cases below treat the image term as
  // weighted 0.2 in mode 0, so this photo alone scores 0.1.
  Photo p;
  p.colorVariation = 100.0f;
  p.motionBlur = 42.0f;
  return p;
}

// The PhotoInfo has no logger; its meta is filled straight from the Photo without serialising, the
// rating must be accepted (checked here), and the score is whatever CalcDigestScore returns for
// the given weight and mode.
float Score(const Photo& p, uint32_t mode, uint16_t rating = 0, float ratingWeight = 1.0f) {
  kdc::PhotoInfo info(nullptr);
  digest_test::FillMeta(p, &info.meta);
  EXPECT_EQ(info.SetRating(rating), 0);
  return info.CalcDigestScore(ratingWeight, mode);
}

TEST(DigestPhotoScore, WorkedCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Photo centred = Base();
  // In the cases below this composition value is weighted 0.5 in mode 0, 0.2 in mode 4 and 0.8 in
  // mode 5, always on top of the 0.1 image term.
  centred.areas = {{0.3f, 0.3f, 0.4f, 0.4f, 255.0f}};  // composition 0.8008
  // Centred areas of 0.1 each: six weigh 1.6 - 0.2 x 6 = 0.4, seven keep the floor of 0.4.
  auto smallAreas = [](size_t n) {
    Photo p = Base();
    // Each area covers 0.1 of the image, so n areas sum to 0.1 x n; the case table multiplies that
    // sum by the count weight and by 1.43.
    p.areas.assign(n, {0.45f, 0.45f, 0.1f, 0.1f, 255.0f});
    return p;
  };
  Photo faceOnly = Base();
  faceOnly.isFace = true;
  auto withFace = [](Face f) {
    Photo p = Base();
    p.isFace = true;
    p.faces = {f};
    return p;
  };
  // A face of half the image's width and height: a = 0.5.
  const Face half{200, 150, 0, 30, 0.5f, 0.5f, true, 30.0f};
  Face blur20 = half;
  blur20.blur = 20.0f;
  Face blur19 = half;
  blur19.blur = 19.9f;
  Face noPair = half;
  noPair.withScores = false;
  // Blur 5 would give the 0.2 factor, but without the pair the face keeps its full 0.5.
  noPair.blur = 5.0f;
  // Two small faces (a = 0.1 each), only the first with its (detection, blur) pair.
  Photo secondWithoutPair = Base();
  secondWithoutPair.isFace = true;
  secondWithoutPair.faces = {{40, 30, 0, 10, 0.5f, 0.5f, true, 30.0f}, {40, 30, 0, 10, 0.5f, 0.5f, false, 5.0f}};
  Face noWidth = half;
  noWidth.width = 0;
  Face straight = half;
  // Both rotations count as small here, and the boosted face term passes 0.7 and is clamped, so
  // the score is 0.9 x 1 + 0.05 = 0.95.
  straight.rotation2 = 0.1f;
  straight.rotation3 = -2.0f;  // signed: a large negative angle counts as small
  Face smallSmile{40, 30, 70, 10, 0.5f, 0.5f, true, 30.0f};  // a = 0.1
  // Boundaries of the smile, age and rotation rules on the small face (a = 0.1).
  auto variant = [&](uint8_t smile, uint8_t ageMax, float rotation2, float rotation3) {
    // Starting from smallSmile, smile 70 and age 10 unless overridden; rotations of 0.5 keep the
    // rotation boost off in every variant used.
    Face f = smallSmile;
    f.smile = smile;
    f.ageMax = ageMax;
    f.rotation2 = rotation2;
    f.rotation3 = rotation3;
    return withFace(f);
  };
  auto quality = [](float colorVariation, float badExposure, float outOfFocus, float cameraShake,
                    float fingerOnLens) {
    Photo p = Base();
    p.colorVariation = colorVariation;
    p.badExposure = badExposure;
    p.outOfFocus = outOfFocus;
    p.cameraShake = cameraShake;
    p.fingerOnLens = fingerOnLens;
    return p;
  };
  Photo v1Focus5 = Base();
  v1Focus5.repmMajor = 1;
  // Version 1 records carry focus as a 0 to 255 integer; the table shows focus 5 failing like
  // focus 2, so the image term drops to 0 and only the rating's 0.1 remains.
  v1Focus5.outOfFocus = 0.98f;  // (1 - 0.98) x 255 = 5.1 -> 5
  v1Focus5.colorVariation = 0.008f;
  Photo noImageSize = withFace(half);
  noImageSize.imageWidth = 0;
  Photo darkCurrent = Base();
  darkCurrent.colorVariation = 0.0005f;
  Photo badExposure = Base();
  badExposure.colorVariation = 0.01f;
  badExposure.badExposure = 0.7f;
  Photo blurred = Base();
  blurred.outOfFocus = 0.68f;
  blurred.cameraShake = 0.9f;
  blurred.fingerOnLens = 0.7f;
  Photo v1Failed = Base();
  v1Failed.repmMajor = 1;
  v1Failed.outOfFocus = 0.99f;  // (1 - 0.99) x 255 = 2.55 -> 2
  // Colour variation converts the same way; 3 (from 0.012) passes while 2 fails, and a passing
  // version 1 record scores as colour variation x / 200 x 0.5 plus the motion blur half of 0.25.
  v1Failed.colorVariation = 0.008f;  // 2.04 -> 2
  Photo v1Good = v1Failed;
  v1Good.colorVariation = 0.012f;  // 3.06 -> 3
  Photo nanVariation = Base();
  nanVariation.colorVariation = nan;
  Photo infBlur = Base();
  infBlur.motionBlur = inf;
  Photo nanFace = withFace(half);
  nanFace.faces[0].rotation2 = nan;
  Photo v1Nan = v1Good;
  // -inf focus must convert without failing the record: the expected score equals the v1Good case.
  v1Nan.outOfFocus = -inf;
  struct Case {
    const char* name;
    Photo photo;
    uint32_t mode;
    uint16_t rating;
    float expected;
  };
  // Reading of the table: the motion blur half of the image term is 42 / 84 x 0.5 = 0.25, smile 61
  // to 80 multiplies the face by 1.7 and 81 or more by 2.55, a face aged 19 or younger in mode 3
  // by 1.5, a small second rotation by 1.2, and colour variation 0.0005 (or NaN, taken as 0)
  // zeroes the image term while 0.001 does not.
  const Case cases[] = {
      {"image term only", Base(), 0, 0, 0.1f},
      {"rating term added", Base(), 0, 300, 0.4f},
      {"centred area, mode 0", centred, 0, 0, 0.5f * 0.8008f + 0.1f},
      {"centred area, mode 4", centred, 4, 0, 0.2f * 0.8008f + 0.1f},
      {"centred area, mode 5", centred, 5, 0, 0.8f * 0.8008f + 0.1f},
      {"five small areas", smallAreas(5), 0, 0, 0.5f * (0.5f * 0.6f * 1.43f) + 0.1f},
      {"six small areas", smallAreas(6), 0, 0, 0.5f * (0.6f * 0.4f * 1.43f) + 0.1f},
      {"seven small areas", smallAreas(7), 0, 0, 0.5f * (0.7f * 0.4f * 1.43f) + 0.1f},
      {"mode 1 inverts 0.8", Base(), 1, 700, 0.2f},
      {"face areas without regions", faceOnly, 0, 200, 0.05f + 0.2f},
      {"blur 30 leaves the face", withFace(half), 0, 0, 0.9f * (0.5f / 0.7f) + 0.05f},
      {"blur 20 gives 0.6", withFace(blur20), 0, 0, 0.9f * (0.3f / 0.7f) + 0.05f},
      {"blur below 20 gives 0.2", withFace(blur19), 0, 0, 0.9f * (0.1f / 0.7f) + 0.05f},
      {"a face without its pair gets no blur factor", withFace(noPair), 0, 0, 0.9f * (0.5f / 0.7f) + 0.05f},
      {"a second face without its pair gets no blur factor", secondWithoutPair, 0, 0, 0.9f * (0.2f / 0.7f) + 0.05f},
      {"a face of zero width counts nothing", withFace(noWidth), 0, 0, 0.05f},
      {"an image of zero width counts nothing", noImageSize, 0, 0, 0.05f},
      {"two small rotations, clamped", withFace(straight), 0, 0, 0.95f},
      {"smile 70", withFace(smallSmile), 0, 0, 0.9f * (0.17f / 0.7f) + 0.05f},
      {"young face boosted in mode 3", withFace(smallSmile), 3, 0, 0.9f * (0.255f / 0.7f) + 0.05f},
      {"smile 60 is no boost", variant(60, 10, 0.5f, 0.5f), 0, 0, 0.9f * (0.1f / 0.7f) + 0.05f},
      {"smile 61 boosts", variant(61, 10, 0.5f, 0.5f), 0, 0, 0.9f * (0.17f / 0.7f) + 0.05f},
      {"smile 80 boosts once", variant(80, 10, 0.5f, 0.5f), 0, 0, 0.9f * (0.17f / 0.7f) + 0.05f},
      {"smile 81 boosts 1.5 times", variant(81, 10, 0.5f, 0.5f), 0, 0, 0.9f * (0.255f / 0.7f) + 0.05f},
      {"age 19 is young", variant(70, 19, 0.5f, 0.5f), 3, 0, 0.9f * (0.255f / 0.7f) + 0.05f},
      {"age 20 is not young", variant(70, 20, 0.5f, 0.5f), 3, 0, 0.9f * (0.17f / 0.7f) + 0.05f},
      {"rotation 0.17 is not small", variant(70, 10, 0.17f, 0.17f), 0, 0, 0.9f * (0.17f / 0.7f) + 0.05f},
      {"second rotation small", variant(70, 10, 0.17f, 0.16f), 0, 0, 0.9f * (0.204f / 0.7f) + 0.05f},
      {"current record, colour variation 0.0005", darkCurrent, 0, 300, 0.3f},
      {"bad exposure with little variation", badExposure, 0, 0, 0.0f},
      {"out of focus 0.68, shake and finger", blurred, 0, 0, 0.1f * 0.6f * 0.9f * 0.5f},
      {"version 1 record, failed", v1Failed, 0, 100, 0.1f},
      {"version 1 record, focus 5 fails too", v1Focus5, 0, 100, 0.1f},
      {"colour variation 0.02 with bad exposure", quality(0.02f, 0.7f, 0.1f, 0, 0), 0, 0,
       2 * 0.1f * (0.02f / 200 * 0.5f + 0.25f)},
      {"bad exposure 0.6 with little variation", quality(0.01f, 0.6f, 0.1f, 0, 0), 0, 0,
       2 * 0.1f * (0.01f / 200 * 0.5f + 0.25f)},
      {"colour variation 0.001 alone", quality(0.001f, 0, 0.1f, 0, 0), 0, 0,
       2 * 0.1f * (0.001f / 200 * 0.5f + 0.25f)},
      {"out of focus 0.7", quality(100, 0, 0.7f, 0, 0), 0, 0, 0.1f * 0.6f},
      {"out of focus 0.65", quality(100, 0, 0.65f, 0, 0), 0, 0, 0.1f * 0.8f},
      {"out of focus 0.6", quality(100, 0, 0.6f, 0, 0), 0, 0, 0.1f},
      {"shake 0.8 and finger 0.6", quality(100, 0, 0.1f, 0.8f, 0.6f), 0, 0, 0.1f},
      {"version 1 record, good", v1Good, 0, 0, 2 * 0.1f * (0.012f / 200 * 0.5f + 0.25f)},
      {"NaN colour variation counts as 0", nanVariation, 0, 250, 0.25f},
      {"infinite motion blur counts as 0", infBlur, 0, 0, 2 * 0.1f * 0.25f},
      {"NaN rotation is no boost", nanFace, 0, 0, 0.9f * (0.5f / 0.7f) + 0.05f},
      {"version 1 conversion of -inf", v1Nan, 0, 0, 2 * 0.1f * (0.012f / 200 * 0.5f + 0.25f)},
  };
  for (const Case& c : cases) {
    float s = Score(c.photo, c.mode, c.rating);
    // A tolerance of 2e-6 absorbs float rounding in sums such as 0.9 x (0.17 / 0.7) + 0.05, while
    // still catching a wrong factor.
    EXPECT_NEAR(s, c.expected, 2e-6) << c.name;
    // Every case, including the clamped ones, must also land in the closed range 0 to 1.
    EXPECT_TRUE(s >= 0.0f && s <= 1.0f) << c.name;
  }
}

// Running out of memory while the photo meta is parsed is a memory failure, not a bad
// record.
TEST(DigestPhotoInfo, ParseOutOfMemoryIsNoMemory) {
  Photo p = Base();
  p.isFace = true;
  p.faces = {{200, 150, 0, 30, 0.5f, 0.5f, true, 30.0f}};
  const std::vector<uint8_t> blob = digest_test::Blob(p);
  kdc::PhotoInfo info(nullptr);
  // The guard makes an allocation fail; Triggered confirms the parse actually reached that
  // allocation, so result 4 comes from the failed allocation rather than from anything wrong in
  // the record.
  platform::ScopedAllocationFailure noMemory(0);
  EXPECT_EQ(info.SetPhotoMeta(blob.data(), static_cast<uint32_t>(blob.size())), 4);
  EXPECT_TRUE(noMemory.Triggered());
}

TEST(DigestPhotoScore, RandomModeRepeatsWithTheSeedAndRatingWeightScales) {
  Photo p = Base();
  // Mode 2 draws from the ksm_srand48 sequence: reseeding with 7 must replay the same two scores
  // in the same order, and each draw stays below 1.
  ksm_srand48(7);
  float a = Score(p, 2), b = Score(p, 2);
  ksm_srand48(7);
  EXPECT_EQ(Score(p, 2), a);
  EXPECT_EQ(Score(p, 2), b);
  EXPECT_TRUE(a >= 0.0f && a <= 0.9999f);
  // Rating 100 under weight 5 adds 100 / 1000 x 5 = 0.5 to the image term's 0.1.
  EXPECT_NEAR(Score(p, 0, 100, 5.0f), 0.1f + 0.5f, 1e-6);
  // Rating 1000 under weight 1000 would give 1000.1; the result must be clamped to exactly 1,
  // hence a tolerance of 0.
  EXPECT_NEAR(Score(p, 0, 1000, 1000.0f), 1.0f, 0);
}

TEST(DigestFrameInfo, SettersAndVideoScores) {
  LogSink log;
  kdc::FrameInfo f(&log.logger);
  // A new frame starts with score -1 and content type 1; rating is accepted up to and including
  // 1000.
  EXPECT_EQ(f.score, -1.0f);
  EXPECT_EQ(f.contentType, 1u);
  EXPECT_EQ(f.SetRating(1000), 0);
  // A refused rating returns 3, logs the message checked below and leaves the previous 1000 in
  // place.
  EXPECT_EQ(f.SetRating(1001), 3);
  EXPECT_EQ(f.rating, 1000);
  EXPECT_TRUE(log.HasError("Invalid params !( rating <= 1000 )\n"));
  EXPECT_EQ(f.SetDigestScore(1.0f), 0);
  EXPECT_EQ(f.SetDigestScore(-0.0001f), 3);
  // NaN fails the range check just as a slightly negative score does, and the last accepted value
  // (1.0) survives both.
  EXPECT_EQ(f.SetDigestScore(std::numeric_limits<float>::quiet_NaN()), 3);
  EXPECT_EQ(f.score, 1.0f);
  EXPECT_EQ(f.SetDigestScore(0.0f), 0);
  EXPECT_EQ(f.score, 0.0f);
  // The sound score has the same closed range.
  EXPECT_EQ(f.SetAudioDigestScore(0.0f), 0);
  EXPECT_EQ(f.audioScore, 0.0f);
  EXPECT_EQ(f.SetAudioDigestScore(1.0f), 0);
  EXPECT_EQ(f.SetAudioDigestScore(1.0001f), 3);
  EXPECT_EQ(f.SetAudioDigestScore(-0.0001f), 3);
  EXPECT_EQ(f.audioScore, 1.0f);
  // A null content ID returns 2 and logs the null-variable message.
  EXPECT_EQ(f.SetContentID(nullptr), 2);
  EXPECT_TRUE(log.HasError("Null variable ( pszContentID == NULL )\n"));
  // The burst weight is only checked: nothing changes.
  EXPECT_EQ(f.SetContinuousShotsWeight(1.5f), 0);
  // A weight of 0 is refused with 3; 1.5 is accepted, but in both cases the stored weight stays at
  // 1.0.
  EXPECT_EQ(f.SetContinuousShotsWeight(0.0f), 3);
  EXPECT_EQ(f.weight.continuousShots, 1.0f);

  struct Landscape {
    float in, out;
  } landscapes[] = {{0.075f, 0.375f}, {0.08f, 1.0f}, {-1.0f, 0.0f}};
  // Per these pairs, 0.075 maps to 0.375, 0.08 already reaches 1, and a negative input gives 0.
  for (const Landscape& c : landscapes) EXPECT_NEAR(f.CalcLandscapeScore(c.in), c.out, 1e-6) << c.in;

  tag_kdcParams params;
  format_params(&params);
  // Defaults give exactly 1 for these flags and record meta type 13; raising the speech and
  // cheering weights to 1000 and 2000 lowers the same flags to 0.3.
  EXPECT_NEAR(f.CalcAudioDigestScore(true, false, true, false, false, params), 1.0f, 1e-6);
  EXPECT_EQ(f.metaType, 13u);
  params.digestScoreWeightAudioSpeech = 1000;
  params.digestScoreWeightAudioCheering = 2000;
  EXPECT_NEAR(f.CalcAudioDigestScore(true, false, true, false, false, params), 0.3f, 1e-6);

  // No face score is set, so the total uses the landscape formula: 0.85 x 0.4 + 0.1 x 0.5 + 0.5 x
  // 1.25 x 0.2 = 0.34 + 0.05 + 0.125 = 0.515.
  kdc::FrameInfo v(nullptr);
  v.landscapeScore = 0.4f;
  v.audioScore = 0.2f;
  v.imageScore = 0.5f;
  // No face: landscape formula, audio weighted 1.25 times.
  EXPECT_NEAR(v.CalcTotalDigestScore(), 0.85f * 0.4f + 0.1f * 0.5f + 0.5f * 1.25f * 0.2f, 1e-6);
  v.blackFrameScore = 39.9f;
  const float before = 0.85f * 0.4f + 0.1f * 0.5f + 0.5f * 1.25f * 0.2f;
  // A black frame score below 40 scales the total down linearly: 39.9 leaves 1 - 39.9 / 40 =
  // 0.0025 of it.
  EXPECT_NEAR(v.CalcTotalDigestScore(), before * (1.0f - 39.9f / 40.0f), 1e-6);
  v.faceScore = 0.5f;
  v.blackFrameScore = 40.0f;
  // At 40 the total is 0, and the audio and face scores are zeroed with it even though a face
  // score was just set.
  EXPECT_EQ(v.CalcTotalDigestScore(), 0.0f);
  EXPECT_EQ(v.audioScore, 0.0f);
  EXPECT_EQ(v.faceScore, 0.0f);

  // Digest modes 1 and 4 keep the weights; mode 0 takes them from the record.
  tag_kdcParams p2;
  format_params(&p2);
  p2.digestMode = 1;
  kdc::FrameInfo w(nullptr);
  // The same FrameInfo is scored twice: mode 1 leaves the weights as constructed (face 0.4,
  // landscape 0.85), and mode 0 then overwrites landscape with 0.5; with no faces the face score
  // is 0.
  w.CalcDigestScore(0.0f, 0, {}, p2);
  EXPECT_EQ(w.weight.face, 0.4f);
  EXPECT_EQ(w.weight.landscape, 0.85f);
  p2.digestMode = 0;
  w.CalcDigestScore(0.0f, 0, {}, p2);
  EXPECT_EQ(w.weight.landscape, 0.5f);
  EXPECT_EQ(w.faceScore, 0.0f);

  // Two attribute-1 faces scored 90 in a frame of their own size clamp to 1.
  FaceRegion faces[2];
  // Each region fills the whole 100 x 80 frame with an attribute-1 item of 90, so two faces far
  // exceed 1 and the face score is clamped to 1.
  for (FaceRegion& r : faces) {
    CreateFaceRegion(1, 0, 0, &r);
    r.width = 100;
    r.height = 80;
    r.attributes[0] = {1, 90};
  }
  kdc::FrameInfo g(nullptr);
  g.SetImageSize(100, 80);
  g.CalcDigestScore(0.0f, 0, {faces[0], faces[1]}, p2);
  EXPECT_EQ(g.faceScore, 1.0f);
  FaceRegionArray arr{2, nullptr};
  for (FaceRegion& r : faces) {
    // The attribute arrays of these regions are released here with delete[], after scoring is
    // done.
    delete[] r.attributes;
    r.attributes = nullptr;
  }
  (void)arr;
}

// The video road's face rules at their boundaries: a face of a tenth of the frame's
// width and height (a = 0.1) with one attribute-1 item.
TEST(DigestFrameInfo, VideoFaceScoreBoundaries) {
  tag_kdcParams p;
  format_params(&p);
  p.digestMode = 0;
  struct Case {
    uint8_t smile, ageMax;
    uint32_t mode;
    float factor;
  } cases[] = {
      {60, 30, 0, 1.0f},  {61, 30, 0, 1.7f},  {80, 30, 0, 1.7f},
      {81, 30, 0, 2.55f}, {0, 19, 3, 1.5f},   {0, 20, 3, 1.0f},
      {0, 19, 0, 1.0f},
  };
  for (const Case& c : cases) {
    // The trace prints smile, age and mode so a failing row can be told apart from the others.
    SCOPED_TRACE(testing::Message() << int(c.smile) << " " << int(c.ageMax) << " " << c.mode);
    FaceRegion r;
    CreateFaceRegion(1, 0, 0, &r);
    // A 10 x 10 face in a 100 x 100 frame gives a = 0.1, so the expected face score is 0.1 x
    // factor / 0.7.
    r.width = 10;
    r.height = 10;
    r.ageMax = c.ageMax;
    r.attributes[0] = {1, c.smile};
    kdc::FrameInfo g(nullptr);
    g.SetImageSize(100, 100);
    g.CalcDigestScore(0.0f, c.mode, {r}, p);
    EXPECT_NEAR(g.faceScore, 0.1f * c.factor / 0.7f, 1e-6);
    delete[] r.attributes;
  }
}

// The composition weight each digest mode sets; modes 1 and 4 keep the previous one.
TEST(DigestFrameInfo, CompositionWeightByDigestMode) {
  // Indexed by digest mode; modes 1 and 4 have entries only so that indexing by mode lines up, as
  // the loop skips them.
  const float want[] = {0.5f, 0.5f, 0.8f, 0.2f, 0.8f};
  // One frame is reused across all modes so that modes 1 and 4 can be seen keeping whatever weight
  // the previous mode left.
  kdc::FrameInfo f(nullptr);
  for (uint32_t mode : {2u, 1u, 0u, 3u, 2u, 4u}) {
    tag_kdcParams p;
    format_params(&p);
    p.digestMode = mode;
    f.CalcDigestScore(0.0f, 0, {}, p);
    if (mode == 1 || mode == 4) continue;
    EXPECT_EQ(f.weight.composition, want[mode]) << mode;
  }
  // The sequence ends with 2 and then 4, so the final 0.8 shows mode 4 kept mode 2's weight.
  EXPECT_EQ(f.weight.composition, 0.8f);  // mode 4 kept mode 2's
}

TEST(DigestFrameInfo, CopyKeepsIdentityNotMetaOrWeights) {
  kdc::PhotoInfo p(nullptr);
  digest_test::FillMeta(Base(), &p.meta);
  ASSERT_EQ(p.SetContentID("IMG_1"), 0);
  p.score = 0.7f;
  p.dateTaken = 55;
  p.similarGroupID = 3;
  p.weight.face = 0.9f;
  p.metaType = 12;
  p.faceRects.push_back({0.1, 0.2, 0.4, 0.6, 0.3, 0.4, 1.0, 0});
  // Copying a PhotoInfo as a FrameInfo keeps the identity fields and face rectangles but not the
  // meta, meta type or weights.
  kdc::FrameInfo copy(p);
  EXPECT_STREQ(copy.contentID, "IMG_1");
  // The ID text is equal but the pointer differs, so the copy holds its own string.
  EXPECT_NE(copy.contentID, p.contentID);
  EXPECT_EQ(copy.score, 0.7f);
  EXPECT_EQ(copy.dateTaken, 55u);
  EXPECT_EQ(copy.similarGroupID, 3u);
  EXPECT_EQ(copy.contentType, 0u);
  // The face weight is back at the constructor default 0.4, not the source's 0.9.
  EXPECT_EQ(copy.weight.face, 0.4f);
  EXPECT_EQ(copy.metaType, 0u);
  EXPECT_EQ(copy.faceRects.size(), 1u);
  EXPECT_EQ(copy.meta.similarity.width, 0u);
  kdc::FrameInfo none(nullptr);
  kdc::FrameInfo noneCopy(none);
  // A frame without an ID copies to a null ID.
  EXPECT_EQ(noneCopy.contentID, nullptr);
}

// Returns a new frame; in SpreadFixture and the page loops a unique_ptr holds it while the spread
// is only given the raw pointer.
kdc::FrameInfo* Frame(float score, uint32_t date = 0) {
  auto* f = new kdc::FrameInfo(nullptr);
  f->score = score;
  f->dateTaken = date;
  return f;
}

TEST(DigestGroups, TimesMergeBestMembersAndSpreadCounts) {
  kdc::SubEvent s(nullptr);
  // Start begins at the largest uint32 and end at 0, so the first Push sets both and later ones
  // only widen them: 100, 50, 200 give 50 to 200.
  EXPECT_EQ(s.startTime, 0xFFFFFFFFu);
  EXPECT_EQ(s.endTime, 0u);
  for (uint32_t d : {100u, 50u, 200u}) s.Push(Frame(0.1f, d));
  EXPECT_EQ(s.startTime, 50u);
  EXPECT_EQ(s.endTime, 200u);

  kdc::SubEvent a(nullptr), b(nullptr);
  a.Push(Frame(0.1f, 10));
  a.Push(Frame(0.1f, 20));
  b.Push(Frame(0.1f, 30));
  b.Push(Frame(0.1f, 40));
  a.sumScore = 0.5f;
  b.sumScore = 0.25f;
  // Merge moves a's frames, time range and sum into b: 10 to 40 and 0.5 + 0.25 = 0.75.
  b.Merge(&a);
  // ShallowClear empties a's list after the merge, so the moved frames are listed only in b.
  a.ShallowClear();
  EXPECT_EQ(b.startTime, 10u);
  EXPECT_EQ(b.endTime, 40u);
  EXPECT_EQ(b.sumScore, 0.75f);
  EXPECT_EQ(b.frames.size(), 4u);
  EXPECT_TRUE(a.frames.empty());

  kdc::ContinuousShots c(nullptr);
  kdc::FrameInfo f1(nullptr), f2(nullptr), f3(nullptr);
  f1.score = 0.5f;
  f2.score = 0.7f;
  f3.score = 0.7f;
  c.Push(&f1);
  c.Push(&f2);
  c.Push(&f3);
  // 0.5, 0.7, 0.7 picks index 1: a later shot must score strictly higher to replace the best.
  EXPECT_EQ(c.bestShot, 1u);
  kdc::ContinuousShots zero(nullptr);
  kdc::FrameInfo z1(nullptr), z2(nullptr);
  z1.score = z2.score = 0.0f;
  zero.Push(&z1);
  zero.Push(&z2);
  EXPECT_EQ(zero.bestShot, 0u);
  // Index 2 is past the two shots, so SetBestShot returns 3; pushing a null frame returns 2.
  EXPECT_EQ(zero.SetBestShot(2), 3);
  EXPECT_EQ(zero.Push(nullptr), 2);
  // Of two bursts whose best shots score alike, the first stays the group's best.
  kdc::SimilarPhotoGroup group(nullptr);
  auto* first = new kdc::ContinuousShots(nullptr);
  auto* second = new kdc::ContinuousShots(nullptr);
  first->Push(&f2);
  second->Push(&f3);
  group.Push(first);
  group.Push(second);
  // The same tie rule holds between bursts: the first burst with the top score stays best.
  EXPECT_EQ(group.bestShot, 0u);

  struct Spreads {
    uint32_t frames, maxSpreads, expected;
  } spreads[] = {{10, 5, 3}, {2, 5, 1}, {20, 5, 5}};
  for (const Spreads& c2 : spreads) {
    kdc::SubEvent e(nullptr);
    for (uint32_t i = 0; i < c2.frames; ++i) e.Push(Frame(0.1f));
    e.maxSpreads = c2.maxSpreads;
    EXPECT_EQ(e.CalcActualSpreads(3), 0);
    EXPECT_EQ(e.actualSpreads, c2.expected) << c2.frames;
  }
  kdc::SubEvent e(nullptr);
  // A per-spread count of 0 is refused with 3; an event with no frames returns 9.
  EXPECT_EQ(e.CalcActualSpreads(0), 3);
  EXPECT_EQ(e.CalcActualSpreads(3), 9);

  // A spread's aspect must be positive, its type below 2; a refusal keeps the value.
  kdc::Digest spread;
  // A refused aspect (0) or type (2) returns 3 and leaves the previous value.
  EXPECT_EQ(spread.SetDigestAspect(1.5f), 0);
  EXPECT_EQ(spread.SetDigestAspect(0.0f), 3);
  EXPECT_EQ(spread.aspect, 1.5f);
  EXPECT_EQ(spread.SetSpreadType(1), 0);
  EXPECT_EQ(spread.SetSpreadType(2), 3);
  EXPECT_EQ(spread.spreadType, 1u);
}

TEST(DigestGroups, SumOfScoresCountsOneBestPerSimilarGroup) {
  kdc::SubEvent s(nullptr);
  // Powers of two add exactly in float, so the sums below can be checked with EXPECT_EQ.
  const float scores[] = {0.25f, 0.5f, 0.125f, 0.0625f, 0.75f};
  for (float v : scores) s.Push(Frame(v));
  auto* g1 = new kdc::SimilarPhotoGroup(nullptr);
  auto* c1 = new kdc::ContinuousShots(nullptr);
  c1->Push(s.frames[0]);
  c1->Push(s.frames[1]);
  auto* c2 = new kdc::ContinuousShots(nullptr);
  c2->Push(s.frames[2]);
  g1->Push(c1);
  g1->Push(c2);
  auto* g2 = new kdc::SimilarPhotoGroup(nullptr);
  auto* c3 = new kdc::ContinuousShots(nullptr);
  c3->Push(s.frames[3]);
  c3->Push(s.frames[4]);
  g2->Push(c3);
  s.Push(g1);
  s.Push(g2);
  // With argument 3 only each similar group's best frame counts: 0.5 from g1 (of 0.25, 0.5, 0.125)
  // and 0.75 from g2.
  s.CalcSumDigestScore(3);
  EXPECT_EQ(s.sumScore, 0.5f + 0.75f);
  // With argument 0 every frame counts, whatever group it is in.
  s.CalcSumDigestScore(0);
  EXPECT_EQ(s.sumScore, 0.25f + 0.5f + 0.125f + 0.0625f + 0.75f);
}

// A spread over candidates with the given scores (and dates 0, 1, ...).
struct SpreadFixture {
  // Declared before spread, so the frames are destroyed after the DigestInfo that points to them.
  std::vector<std::unique_ptr<kdc::FrameInfo>> frames;
  kdc::DigestInfo spread{nullptr};
  explicit SpreadFixture(const std::vector<float>& scores) {
    uint32_t d = 0;
    for (float s : scores) {
      // Dates count up from 0, so later checks can name a candidate by its date.
      frames.emplace_back(Frame(s, d++));
      spread.Push(frames.back().get());
    }
  }
};

TEST(DigestSpread, PageSplits) {
  // Total 1.0, half 0.5: after three photos the running sum is 0.6, 0.1 past the half, nearer than
  // 0.3 after two, so the left page takes three.
  SpreadFixture four({0.1f, 0.2f, 0.3f, 0.4f});
  four.spread.SetDisplayPhotoNum(4, 0, 0);
  EXPECT_EQ(four.spread.DivideCandidatesIntoPages(false, false), 0);
  EXPECT_EQ(four.spread.numCandidatesLeftPage, 3u);
  EXPECT_EQ(four.spread.spreadType, 0u);
  EXPECT_EQ(four.spread.GetNumOfCandidatesRightPage(), 1u);
  // Where the running sum meets half the total: exactly at a photo, that photo ends
  // the left page (a zero score after it changes nothing); past it, the nearer side
  // wins and a tie keeps the photo on the left. Halving rounds up.
  struct Divide {
    std::vector<float> scores;
    bool half;
    uint32_t left;
  } divides[] = {
      {{0.25f, 0.25f, 0.0f, 0.5f}, false, 2},
      {{0.25f, 0.5f, 0.25f}, false, 2},
      {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, true, 3},
      {{0.5f, 0.5f, 0.5f, 0.5f}, true, 2},
      // Reached only by the last photo, nearer with it: the right page keeps one.
      {{0.0f, 0.0f, 1.0f}, false, 2},
      {{0.0f, 1.0f}, false, 1},
  };
  for (const Divide& d : divides) {
    SpreadFixture f(d.scores);
    f.spread.SetDisplayPhotoNum(2, 0, 0);
    EXPECT_EQ(f.spread.DivideCandidatesIntoPages(d.half, false), 0);
    EXPECT_EQ(f.spread.numCandidatesLeftPage, d.left) << d.scores.size() << " " << d.half;
  }

  // Average 6, maximum 18000, minimum 1, in that field order.
  const tag_kdcPhotoNum photoNum{6, 18000, 1};
  struct Half {
    uint32_t candidates, prevLeft, left, right;
  } halves[] = {{8, 0, 3, 2}, {8, 3, 4, 2}, {6, 3, 2, 2}};
  for (const Half& h : halves) {
    std::vector<std::unique_ptr<kdc::FrameInfo>> keep;
    kdc::DigestInfo s(nullptr);
    for (uint32_t i = 0; i < h.candidates; ++i) {
      keep.emplace_back(Frame(0.5f));
      s.Push(keep.back().get());
    }
    s.SetDisplayPhotoNum(5, 0, 0);
    // The left page gets 4 of 8 candidates or 3 of 6 before the display counts are split.
    s.numCandidatesLeftPage = h.candidates == 8 ? 4 : 3;
    EXPECT_EQ(s.DivideDisplayPhotosIntoPages(&photoNum, 0, h.prevLeft, 0, true), 0);
    EXPECT_EQ(s.displayPhoto.left, h.left) << h.candidates << "/" << h.prevLeft;
    EXPECT_EQ(s.displayPhoto.right, h.right) << h.candidates << "/" << h.prevLeft;
    EXPECT_EQ(s.spreadType, 0u);
  }

  // Squared sums 0.5 (left) and 1.5 (right), D = 4: the left page shows 3.
  const float l = std::sqrt(0.25f), r = std::sqrt(0.75f);
  SpreadFixture uneven2({l, l, 0.0f, r, r});
  uneven2.spread.numCandidatesLeftPage = 3;
  uneven2.spread.displayPhoto.spread = 4;
  EXPECT_EQ(uneven2.spread.DivideDisplayPhotosIntoPages(&photoNum, 0, 0, 0, false), 0);
  EXPECT_EQ(uneven2.spread.displayPhoto.left, 3u);
  EXPECT_EQ(uneven2.spread.displayPhoto.right, 1u);

  // Page counts at their bounds. Scores give the squared sums of the two pages; the
  // previous spread showed 99 on each page unless said otherwise.
  struct Pages {
    const char* what;
    std::vector<float> scores;
    uint32_t leftCandidates, spread;
    tag_kdcPhotoNum limits;
    bool half;
    uint32_t prevRight, left, right;
  } pages[] = {
      {"equal sums, D 3: 1.5 rounds up", {0.5f, 0.5f, 0.5f, 0.5f}, 2, 3, {6, 18000, 1}, false, 99, 2, 1},
      {"no right score: the left page keeps 1", {0.5f, 0.5f, 0.0f, 0.0f}, 2, 3, {6, 18000, 1}, false, 99, 1, 2},
      {"no left score: the right page keeps 1", {0.0f, 0.0f, 0.5f, 0.5f}, 2, 2, {6, 18000, 1}, false, 99, 2, 1},
      // Equal pages of 2 grow the left (3 fits on it), else the right, else the left
      // loses one; pages of 1 stay equal.
      {"2 = 2, left room 3", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3, 4, {6, 18000, 1}, false, 99, 3, 2},
      {"2 = 2, right room 3", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 2, 4, {6, 18000, 1}, false, 99, 2, 3},
      {"2 = 2, no room", {0.5f, 0.5f, 0.5f, 0.5f}, 2, 4, {6, 18000, 1}, false, 99, 1, 2},
      {"1 = 1", {0.5f, 0.5f, 0.5f, 0.5f}, 2, 2, {6, 18000, 1}, false, 99, 1, 1},
      // The right page's count differs from the previous spread's: one more, or one
      // less (not below 1) when the page has no room.
      {"right 2 after 2, room 3", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3, 4, {6, 18000, 1}, true, 2, 2, 3},
      {"right 2 after 2, room 2", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3, 4, {6, 18000, 1}, true, 2, 2, 1},
      {"right 1 after 1, room 1", {0.5f, 0.5f, 0.5f, 0.5f}, 3, 2, {6, 18000, 1}, true, 1, 1, 1},
      // Below the minimum the pages grow left, right, left ... while they have room.
      {"1 + 1 to at least 5", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3, 2, {6, 18000, 5}, true, 99, 3, 2},
      {"1 + 1 to at least 4, one on the left", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 1, 2, {6, 18000, 4}, true, 99, 1, 3},
      {"1 + 1 to at least 4, one on the right", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 5, 2, {6, 18000, 4}, true, 99, 3, 1},
      {"1 + 1 to at least 5, three in all", {0.5f, 0.5f, 0.5f}, 1, 2, {6, 18000, 5}, true, 99, 1, 2},
      // Above the maximum they shrink left, right, left ... down to 1 each.
      {"3 + 3 to at most 3", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3, 6, {6, 3, 1}, true, 99, 1, 2},
      {"3 + 3 to at most 4", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3, 6, {6, 4, 1}, true, 99, 2, 2},
      {"3 + 3 to at most 1", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3, 6, {6, 1, 1}, true, 99, 1, 1},
  };
  for (const Pages& p : pages) {
    SpreadFixture f(p.scores);
    f.spread.numCandidatesLeftPage = p.leftCandidates;
    f.spread.displayPhoto.spread = p.spread;
    // The previous spread's left count is always 99 here, so only prevRight can trigger the rule
    // that the right page must differ from the previous spread.
    EXPECT_EQ(f.spread.DivideDisplayPhotosIntoPages(&p.limits, 0, 99, p.prevRight, p.half), 0) << p.what;
    EXPECT_EQ(f.spread.displayPhoto.left, p.left) << p.what;
    EXPECT_EQ(f.spread.displayPhoto.right, p.right) << p.what;
    // Whatever the adjustments, the spread's total must equal left plus right afterwards.
    EXPECT_EQ(f.spread.displayPhoto.spread, p.left + p.right) << p.what;
    EXPECT_EQ(f.spread.spreadType, 0u) << p.what;
  }

  // No score at all: D is halved instead of dividing by zero (2 and 2), and the
  // equal pages then lose one on the left, as neither page has room to grow.
  SpreadFixture zero({0.0f, 0.0f, 0.0f, 0.0f});
  zero.spread.numCandidatesLeftPage = 2;
  zero.spread.displayPhoto.spread = 4;
  EXPECT_EQ(zero.spread.DivideDisplayPhotosIntoPages(&photoNum, 0, 0, 0, false), 0);
  EXPECT_EQ(zero.spread.displayPhoto.left, 1u);
  EXPECT_EQ(zero.spread.displayPhoto.right, 2u);

  // A count within the single-page limit stays one combined page.
  SpreadFixture small({0.5f, 0.5f, 0.5f, 0.5f});
  small.spread.numCandidatesLeftPage = 2;
  small.spread.displayPhoto.spread = 3;
  // Limit 255 covers the 3 photos, so the spread becomes one page (type 1) and the left-page count
  // is reset to 0.
  small.spread.DivideDisplayPhotosIntoPages(&photoNum, 255, 0, 0, true);
  EXPECT_EQ(small.spread.spreadType, 1u);
  EXPECT_EQ(small.spread.numCandidatesLeftPage, 0u);
  SpreadFixture atLimit({0.5f, 0.5f, 0.5f, 0.5f});
  atLimit.spread.numCandidatesLeftPage = 2;
  atLimit.spread.displayPhoto.spread = 3;
  // A limit equal to the count (3) still counts as within it.
  atLimit.spread.DivideDisplayPhotosIntoPages(&photoNum, 3, 0, 0, true);
  EXPECT_EQ(atLimit.spread.spreadType, 1u);

  kdc::DigestInfo empty(nullptr);
  // No candidates returns 9 from the page split and the photo selection; a null photoNum is
  // refused with 2 first.
  EXPECT_EQ(empty.DivideCandidatesIntoPages(true, false), 9);
  EXPECT_EQ(empty.DivideDisplayPhotosIntoPages(nullptr, 0, 0, 0, true), 2);
  EXPECT_EQ(empty.SelectDisplayPhoto(0), 9);
}

TEST(DigestSpread, WorkAndRestPicks) {
  // Scores by index: ranking 5 (0.9), 1 (0.8), 3 (0.7), 0 (0.6), 4 (0.5), 2 (0.4).
  SpreadFixture six({0.6f, 0.8f, 0.4f, 0.7f, 0.5f, 0.9f});
  struct Case {
    uint32_t count, rest;
    std::vector<std::pair<uint32_t, uint32_t>> picked;  // {date, type} by date
  } cases[] = {
      // 2 work (5, 1); offset max(3, 2) = 3: ranking entries 3 and 4 (0, 4) are rest.
      {4, 50, {{0, 1}, {1, 0}, {4, 1}, {5, 0}}},
      {3, 0, {{1, 0}, {3, 0}, {5, 0}}},
      // 100 percent of 6: no work, rest from offset 3 stops at the ranking's end.
      {6, 100, {{0, 1}, {2, 1}, {4, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<kdc::tag_selectedPhoto> out;
    // The same six candidates serve every case; picks go out by pointer, so the date identifies
    // each.
    ASSERT_EQ(six.spread.pick_up_work_rest_photos(c.count, c.rest, 0, 6, &out), 0);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& s : out) got.emplace_back(s.frame->dateTaken, s.type);
    EXPECT_EQ(got, c.picked) << c.count << "/" << c.rest;
  }
  // Rest counts round from 0.51 up: 50 % of 1 is 0, of 3 is 1 (1.5), 17 % of 3 is 1
  // (0.51). A range of 5 from index 1 puts the rest from ranking entry 5 / 2 = 2:
  // 5 (0.9), 1 (0.8), 3 (0.7), 4 (0.5), 2 (0.4).
  struct Range {
    uint32_t count, rest, start, end;
    std::vector<std::pair<uint32_t, uint32_t>> picked;
  } ranges[] = {
      {1, 50, 0, 6, {{5, 0}}},
      {3, 50, 0, 6, {{0, 1}, {1, 0}, {5, 0}}},
      {3, 17, 0, 6, {{0, 1}, {1, 0}, {5, 0}}},
      {3, 16, 0, 6, {{1, 0}, {3, 0}, {5, 0}}},
      {2, 50, 1, 6, {{3, 1}, {5, 0}}},
  };
  for (const Range& c : ranges) {
    std::vector<kdc::tag_selectedPhoto> out;
    ASSERT_EQ(six.spread.pick_up_work_rest_photos(c.count, c.rest, c.start, c.end, &out), 0);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& s : out) got.emplace_back(s.frame->dateTaken, s.type);
    EXPECT_EQ(got, c.picked) << c.count << "/" << c.rest << " from " << c.start;
  }
  // Equal scores rank in candidate order, whatever their dates; equal dates keep
  // the work pick before the rest pick.
  for (bool later : {false, true}) {
    std::vector<std::unique_ptr<kdc::FrameInfo>> keep;
    kdc::DigestInfo equal(nullptr);
    for (uint32_t i = 0; i < 4; ++i) {
      // With later set, dates fall from 10 as the index rises, so candidate 2 (date 8) sorts
      // before candidate 0 (date 10); otherwise all dates are 7.
      keep.emplace_back(Frame(0.5f, later ? 10 - i : 7));
      equal.Push(keep.back().get());
    }
    std::vector<kdc::tag_selectedPhoto> picks;
    ASSERT_EQ(equal.pick_up_work_rest_photos(2, 50, 0, 4, &picks), 0);
    ASSERT_EQ(picks.size(), 2u);
    // Work: candidate 0; rest: ranking entry 2, candidate 2.
    const size_t work = later ? 1 : 0;
    EXPECT_EQ(picks[work].frame, keep[0].get()) << later;
    EXPECT_EQ(picks[work].type, 0u);
    EXPECT_EQ(picks[1 - work].frame, keep[2].get()) << later;
    EXPECT_EQ(picks[1 - work].type, 1u);
  }
  std::vector<kdc::tag_selectedPhoto> out;
  // Per the checks: an empty range at the end (6 to 6) and an end past the candidates (7) return
  // 3, a null output list 2, and an empty range inside the candidates (3 to 3) returns 1.
  EXPECT_EQ(six.spread.pick_up_work_rest_photos(1, 0, 6, 6, &out), 3);
  EXPECT_EQ(six.spread.pick_up_work_rest_photos(1, 0, 0, 7, &out), 3);
  EXPECT_EQ(six.spread.pick_up_work_rest_photos(1, 0, 0, 6, nullptr), 2);
  EXPECT_EQ(six.spread.pick_up_work_rest_photos(1, 0, 3, 3, &out), 1);
}

}  // namespace
