/*
 * Tests KFaceScoreTable, which turns a raw score into a percentage by linear interpolation between
 * paired score and percent points, and a percentage back into a score over the same segments.
 * Values beyond either end take the end's value. The tests also cover the empty table (values pass
 * through unchanged), the single-point table, repeated points, and building a table from unaligned
 * bytes.
 */
#include "compactface/score_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace compactface {
namespace {

// Ascending scores paired index by index with kPercents, so that point i maps kScores[i] to
// kPercents[i].
const float kScores[5] = {-0.95f, 1.36f, 5.58f, 11.41f, 29.01f};
const float kPercents[5] = {0, 12, 86, 97, 100};

TEST(ScoreTable, ScoreToPercent) {
  const KFaceScoreTable t(5, kScores, kPercents);
  EXPECT_EQ(t.scoreToPercent(5.58f), 86.0f);
  EXPECT_EQ(t.scoreToPercent(-5.0f), 0.0f);
  EXPECT_EQ(t.scoreToPercent(-0.95f), 0.0f);
  EXPECT_EQ(t.scoreToPercent(100.0f), 100.0f);
  const float mid = (11.41f + 29.01f) / 2;
  // mid is 20.21, halfway between 11.41 and 29.01, so the result is 97 + 3 * 0.5 = 98.5.
  EXPECT_FLOAT_EQ(t.scoreToPercent(mid), 97.0f + 3.0f * ((mid - 11.41f) / (29.01f - 11.41f)));
  EXPECT_NEAR(t.scoreToPercent(mid), 98.5f, 1e-4);
}

TEST(ScoreTable, PercentToScoreInterpolatesTheOtherWay) {
  const KFaceScoreTable t(5, kScores, kPercents);
  EXPECT_EQ(t.percentToScore(0.0f), -0.95f);
  EXPECT_EQ(t.percentToScore(86.0f), 5.58f);
  // 49 lies halfway between 12 and 86, since (49 - 12) / (86 - 12) = 0.5, so the score lies
  // halfway between 1.36 and 5.58.
  EXPECT_NEAR(t.percentToScore(49.0f), 1.36f + (5.58f - 1.36f) * 0.5f, 1e-5);
  EXPECT_EQ(t.percentToScore(100.0f), 29.01f);
  // Percentages 0, 7.5, and so on up to 97.5 survive the round trip within 1e-3, because both
  // directions interpolate on the same segments.
  for (float p = 0; p <= 100; p += 7.5f) EXPECT_NEAR(t.scoreToPercent(t.percentToScore(p)), p, 1e-3) << p;
}

TEST(ScoreTable, EmptyAndSinglePointTables) {
  const KFaceScoreTable empty;
  EXPECT_EQ(empty.scoreToPercent(3.25f), 3.25f);
  EXPECT_EQ(empty.percentToScore(-8.0f), -8.0f);
  const KFaceScoreTable one(1, kScores, kPercents);
  // With one point, every score on either side clamps to its only percentage.
  EXPECT_EQ(one.scoreToPercent(10.0f), 0.0f);
  EXPECT_EQ(one.scoreToPercent(-10.0f), 0.0f);
}

// A repeated point: the first score at or above the value decides the segment, and a
// value at or below the first score takes the first percentage without interpolating.
TEST(ScoreTable, RepeatedPointsTakeTheFirstSegment) {
  const float scores[4] = {0, 2, 2, 4}, percents[4] = {0, 10, 50, 100};
  const KFaceScoreTable t(4, scores, percents);
  EXPECT_EQ(t.scoreToPercent(2.0f), 10.0f);
  // 3.0 falls in the second segment from 2 to 4, whose percentages are 50 to 100, so halfway gives
  // 75.
  EXPECT_EQ(t.scoreToPercent(3.0f), 75.0f);
  const float flat[3] = {1, 1, 3}, rising[3] = {10, 20, 30};
  const KFaceScoreTable f(3, flat, rising);
  EXPECT_EQ(f.scoreToPercent(1.0f), 10.0f);
  EXPECT_EQ(f.percentToScore(20.0f), 1.0f);
}

TEST(ScoreTable, ReadsUnalignedBlobBytes) {
  // The offset of 1 in a 4-aligned buffer leaves both float arrays misaligned; each array is 20
  // bytes, five floats.
  alignas(4) uint8_t bytes[1 + 40];
  std::memcpy(bytes + 1, kScores, 20);
  std::memcpy(bytes + 21, kPercents, 20);
  const KFaceScoreTable t = KFaceScoreTable::FromBytes(5, bytes + 1, bytes + 21);
  EXPECT_EQ(t.scoreToPercent(1.36f), 12.0f);
}

}  // namespace
}  // namespace compactface
