/*
 * Converts between model scores and percentages by piecewise-linear interpolation over two float
 * arrays that are read where they lie, using one shared routine for both directions.
 */
#include "compactface/score_table.h"

#include "compactface/bytes.h"

namespace compactface {

KFaceScoreTable KFaceScoreTable::FromBytes(int count, const uint8_t* scores, const uint8_t* percents) {
  KFaceScoreTable t;
  t.count_ = count;
  t.scores_ = scores;
  t.percents_ = percents;
  return t;
}

float KFaceScoreTable::Interpolate(float v, const void* fromArray, const void* toArray) const {
  if (count_ <= 0) return v;
  const uint8_t* from = static_cast<const uint8_t*>(fromArray);
  const uint8_t* to = static_cast<const uint8_t*>(toArray);
  auto f = [from](int i) { return LoadF32(from + 4 * i); };
  auto t = [to](int i) { return LoadF32(to + 4 * i); };
  if (v <= f(0)) return t(0);
  for (int i = 1; i < count_; ++i) {
    if (f(i) >= v) {
      return t(i - 1) + (t(i) - t(i - 1)) * ((v - f(i - 1)) / (f(i) - f(i - 1)));
    }
  }
  return t(count_ - 1);
}

float KFaceScoreTable::scoreToPercent(float score) const {
  return Interpolate(score, scores_, percents_);
}

float KFaceScoreTable::percentToScore(float percent) const {
  return Interpolate(percent, percents_, scores_);
}

}  // namespace compactface
