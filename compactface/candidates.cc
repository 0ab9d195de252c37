/*
 * Provides face-box geometry and the thinning of raw window hits. enlarge grows a box and clips
 * it. poseAngles and convertAngles turn pose codes and model angles into reported radians.
 * overlaps and similarSize decide which candidates belong together; mergeInto folds matching
 * members into one candidate as a weighted mean. mergeAll and suppress apply these over whole
 * lists and erase the losers.
 */
#include "compactface/candidates.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace compactface {

void KFaceCandidate::enlarge(float kx, float ky) {
  // The box grows about its centre. With x 0.4, width 0.2 and k 1.5, x becomes 0.35 and width 0.3.
  // Clipping x to 0 does not shrink the width; the right-edge clip uses the clipped x.
  x = x - (kx - 1.0f) * width * 0.5f;
  y = y - (ky - 1.0f) * height * 0.5f;
  width = kx * width;
  height = ky * height;
  if (x < 0) x = 0;
  if (x + width > 1) width = 1 - x;
  if (y < 0) y = 0;
  if (y + height > 1) height = 1 - y;
}

namespace {

constexpr float kAngles[15][2] = {
    {0, 0},      {-47.5f, 0},   {47.5f, 0},   {0, -55},      {0, 55},
    {-47.5f, -55}, {47.5f, -55}, {-47.5f, 55}, {47.5f, 55},  {-77.5f, 0},
    {77.5f, 0},  {-77.5f, -55}, {77.5f, -55}, {-77.5f, 55},  {77.5f, 55},
};
constexpr float kAnglesAmp[15][2] = {
    {1, 1},          {0.763f, 1},      {0.763f, 1},      {1, 1.11f},       {1, 1.4545f},
    {0.763f, 1.11f}, {0.763f, 1.11f},  {0.763f, 1.4545f}, {0.763f, 1.4545f}, {1, 1},
    {1, 1},          {1, 1.11f},       {1, 1.11f},       {1, 1.4545f},     {1, 1.4545f},
};
constexpr float kRollAngles[5] = {0, -20, 20, -40, 40};
constexpr float kRollAnglesAmp[5] = {1, 1, 1, 1, 1};
constexpr float kPi = 3.14159274f;

}  // namespace

void poseAngles(int poseId, float* yaw, float* pitch, float* roll) {
  if (poseId < 1 || poseId > 75) {
    *yaw = *pitch = *roll = 0;
    return;
  }
  // Ids run in five roll groups of 15 yaw/pitch pairs. Id 17 gives i 16, r 1 (yaw -47.5 * 0.763
  // degrees, pitch 0) and q 1 (roll -20 degrees).
  const int i = poseId - 1;
  const int r = i % 15;
  const int q = static_cast<int>(i / 15.0);
  *yaw = kAngles[r][0] * kPi / 180.0f * kAnglesAmp[r][0];
  *pitch = kAngles[r][1] * kPi / 180.0f * kAnglesAmp[r][1];
  *roll = kRollAngles[q] * kPi / 180.0f * kRollAnglesAmp[q];
}

void convertAngles(float roll, float pitch, float yaw, float* rollAngle, float* pitchAngle,
                   float* yawAngle) {
  const float sr = std::sin(-roll), cr = std::cos(roll);
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  const float sy = std::sin(-yaw), cy = std::cos(yaw);
  const float y = cr * sy * cp + sr * sp;
  const float ya = std::atan2(y, cy * cp);
  const float sya = std::sin(ya), cya = std::cos(ya);
  const float pa = std::atan2(-(sr * sy * cp - sp * cr), cya * cy * cp + sya * y);
  const float ra = std::atan2(sya * cy * sp - cya * (sy * sp * cr - sr * cp), sya * sy + cya * cr * cy);
  *yawAngle = ya;
  *pitchAngle = pa;
  *rollAngle = ra;
}

bool overlaps(const KFaceCandidate& a, const KFaceCandidate& b, float t) {
  const float dx = b.x - a.x;
  // The product is positive only when -b.width < dx < a.width, that is, when the horizontal spans
  // overlap with nonzero width for positive widths.
  if (!((a.width - dx) * (b.width + dx) > 0)) return false;
  const float dy = b.y - a.y;
  if (!((a.height - dy) * (b.height + dy) > 0)) return false;
  const float left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const float right = std::min(a.x + a.width, b.x + b.width);
  const float bottom = std::min(a.y + a.height, b.y + b.height);
  const float inter = (right - left) * (bottom - top);
  // The overlap is measured against each box's own area; either ratio above t is enough.
  return t < inter / (a.width * a.height) || t < inter / (b.width * b.height);
}

bool similarSize(const KFaceCandidate& a, const KFaceCandidate& b) {
  return std::fabs(a.width / b.width - 1.0f) <= 0.5f;
}

// c itself is read only at the end, so every member is tested against c's original box, not the
// running mean.
void mergeInto(KFaceCandidate* c, const KFaceList* members, bool ownValues, float t) {
  float v[7] = {0, 0, 0, 0, 0, 0, 0};
  int32_t best = 0;
  int64_t w = 0;
  uint32_t n = 0;
  if (ownValues) {
    const float own[7] = {c->x, c->y, c->width, c->height, c->rollAngle, c->pitchAngle, c->yawAngle};
    std::copy(own, own + 7, v);
    best = c->score;
    w = c->weight;
    n = c->count;
  }
  for (uint32_t i = members->first(); i != kNil; i = members->next(i)) {
    const KFaceCandidate& p = members->at(i);
    if (!overlaps(*c, p, t) || !similarSize(*c, p)) continue;
    // Weights are formed in 64 bits: a raw score times a window count may pass 2^31.
    if (n + p.count == 0) continue;
    // Weights are max(weight, 1) times count. Own weight 100 over 2 windows and a member's 50 over
    // 1 give 200 and 50, so v = (200 v + 50 pv) / 250, the new weight is 250 / 3 = 83 and the
    // count is 3.
    const int64_t a = std::max<int64_t>(w, 1) * n;
    const int64_t b = std::max<int64_t>(p.weight, 1) * p.count;
    const int64_t total = a + b;
    const float fa = float(a), fb = float(b), ft = float(total);
    const float pv[7] = {p.x, p.y, p.width, p.height, p.rollAngle, p.pitchAngle, p.yawAngle};
    for (int k = 0; k < 7; ++k) v[k] = (fa * v[k] + fb * pv[k]) / ft;
    best = std::max(best, p.score);
    w = total / int64_t(n + p.count);
    // The count wraps at 65536 to fit the 16-bit field.
    n = (n + p.count) % 65536u;
  }
  // With no windows, only the count is zeroed and the box stays as it was; mergeAll erases such
  // targets.
  if (n == 0) {
    c->count = 0;
    return;
  }
  c->x = v[0]; c->y = v[1]; c->width = v[2]; c->height = v[3];
  c->rollAngle = v[4]; c->pitchAngle = v[5]; c->yawAngle = v[6];
  c->score = best;
  c->weight = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
  c->count = static_cast<uint16_t>(n);
}

void mergeAll(KFaceList* targets, const KFaceList* members, bool ownValues, float t) {
  for (uint32_t i = targets->first(); i != kNil;) {
    mergeInto(&targets->at(i), members, ownValues, t);
    // erase returns the following node, so the walk continues without skipping one.
    i = targets->at(i).count == 0 ? targets->erase(i) : targets->next(i);
  }
}

void suppress(KFaceList* list, float t) {
  list->reverse_sort();
  // After the sort, each candidate is tested only against those still kept before it. Erased ones
  // no longer suppress anything.
  for (uint32_t a = list->first(); a != kNil;) {
    bool drop = false;
    for (uint32_t b = list->first(); b != a; b = list->next(b)) {
      if (overlaps(list->at(a), list->at(b), t)) { drop = true; break; }
    }
    a = drop ? list->erase(a) : list->next(a);
  }
}

}  // namespace compactface
