// The two-column table at the end of a detection dictionary that converts model scores
// into percentages and back by piecewise-linear interpolation. The table owns nothing;
// its arrays are read as little-endian floats where they lie (inside the blob).
#pragma once

#include <cstdint>

namespace compactface {

class KFaceScoreTable {
 public:
  KFaceScoreTable() = default;
  KFaceScoreTable(int count, const float* scores, const float* percents)
      : count_(count), scores_(scores), percents_(percents) {}
  // Over arrays of little-endian floats at arbitrary byte addresses (a blob).
  static KFaceScoreTable FromBytes(int count, const uint8_t* scores, const uint8_t* percents);

  float scoreToPercent(float score) const;
  float percentToScore(float percent) const;
  int count() const { return count_; }

 private:
  float Interpolate(float v, const void* from, const void* to) const;

  int count_ = 0;
  const void* scores_ = nullptr;
  const void* percents_ = nullptr;
};

}  // namespace compactface
