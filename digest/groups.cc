/*
 * Builds and manages the grouping tree of sub-events, similar-photo groups and bursts. A SubEvent
 * deletes the frames and similar-photo groups it holds, and each group deletes its
 * ContinuousShots. Each Push records the index of the best-scoring member as it appends. Merge and
 * ShallowClear move pointers between sub-events without freeing anything. A Digest holds its own
 * frames plus an aspect and spread type that are checked when set.
 */
#include "digest/groups.h"

#include <algorithm>

namespace kdc {

int ContinuousShots::Push(FrameInfo* f) {
  if (f == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pPhotoInfo == NULL )\n");
    return KDC_NULL;
  }
  frames.push_back(f);
  // Strict greater-than keeps the earliest of equal scores as the best.
  if (f->score > bestScore) {
    bestScore = f->score;
    bestShot = static_cast<uint32_t>(frames.size() - 1);
  }
  return KDC_OK;
}

int ContinuousShots::SetBestShot(uint32_t index) {
  if (index >= frames.size()) {
    KDC_ERROR(logger, "%s(%d),input index is larger than length of array\n");
    return KDC_INVALID;
  }
  bestShot = index;
  return KDC_OK;
}

SimilarPhotoGroup::~SimilarPhotoGroup() {
  for (ContinuousShots* c : continuousShots) delete c;
  continuousShots.clear();
}

int SimilarPhotoGroup::Push(ContinuousShots* c) {
  if (c == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pContinuousShots == NULL )\n");
    return KDC_NULL;
  }
  continuousShots.push_back(c);
  FrameInfo* best = c->Best();
  // A burst with no best frame counts as score 0.
  float s = best != nullptr ? best->score : 0.0f;
  if (s > bestScore) {
    bestScore = s;
    bestShot = static_cast<uint32_t>(continuousShots.size() - 1);
  }
  return KDC_OK;
}

int SimilarPhotoGroup::SetBestShot(uint32_t index) {
  if (index >= continuousShots.size()) {
    KDC_ERROR(logger, "%s(%d),input index is larger than length of array\n");
    return KDC_INVALID;
  }
  bestShot = index;
  return KDC_OK;
}

// Deleting a group also deletes its bursts through the group destructor above.
SubEvent::~SubEvent() {
  for (SimilarPhotoGroup* g : similarPhotoGroups) delete g;
  for (FrameInfo* f : frames) delete f;
  similarPhotoGroups.clear();
  frames.clear();
}

int SubEvent::Push(FrameInfo* f) {
  if (f == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfo == NULL )\n");
    return KDC_NULL;
  }
  frames.push_back(f);
  startTime = std::min(startTime, f->dateTaken);
  endTime = std::max(endTime, f->dateTaken);
  return KDC_OK;
}

int SubEvent::Push(SimilarPhotoGroup* g) {
  if (g == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSimilarPhotoGroup == NULL )\n");
    return KDC_NULL;
  }
  similarPhotoGroups.push_back(g);
  return KDC_OK;
}

// o keeps its own pointers, so both sub-events now hold the same objects. o must be
// ShallowClear-ed before it is deleted, or every shared frame and group would be freed twice.
int SubEvent::Merge(SubEvent* o) {
  if (o == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEvent == NULL )\n");
    return KDC_NULL;
  }
  similarPhotoGroups.insert(similarPhotoGroups.end(), o->similarPhotoGroups.begin(), o->similarPhotoGroups.end());
  frames.insert(frames.end(), o->frames.begin(), o->frames.end());
  startTime = std::min(startTime, o->startTime);
  endTime = std::max(endTime, o->endTime);
  sumScore += o->sumScore;
  return KDC_OK;
}

void SubEvent::ShallowClear() {
  similarPhotoGroups.clear();
  frames.clear();
  // startTime returns to the largest uint32 so that the next Push sets it through min.
  startTime = 0xFFFFFFFFu;
  endTime = 0;
  maxSpreads = 0;
  actualSpreads = 0;
  sumScore = 0.0f;
}

// Mode 0 sums every frame. Other modes sum only the best frame of each group's best burst. An
// empty sub-event gives 0.
int SubEvent::CalcSumDigestScore(uint32_t mode) {
  sumScore = 0.0f;
  if (mode == 0) {
    for (FrameInfo* f : frames) sumScore += f->score;
    return KDC_OK;
  }
  for (SimilarPhotoGroup* g : similarPhotoGroups) {
    ContinuousShots* c = g->Best();
    FrameInfo* f = c != nullptr ? c->Best() : nullptr;
    if (f != nullptr) sumScore += f->score;
  }
  return KDC_OK;
}

int SubEvent::CalcActualSpreads(uint32_t numPhotoAverage) {
  if (numPhotoAverage == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( numPhotoAverage > 0 )\n");
    return KDC_INVALID;
  }
  if (maxSpreads == 0) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_maxSpreads != 0 )\n");
    return KDC_NOT_INITIALIZED;
  }
  // Example: 25 frames with an average of 4 give 6, limited to maxSpreads. 3 frames give 0, which
  // is raised to 1.
  uint32_t n = static_cast<uint32_t>(frames.size()) / numPhotoAverage;
  actualSpreads = std::max<uint32_t>(std::min(n, maxSpreads), 1);
  return KDC_OK;
}

int SubEvent::SortFrameInfoByVideo() {
  // The sort is stable, so frames of one video keep their current relative order.
  std::stable_sort(frames.begin(), frames.end(), comp_video_id);
  return KDC_OK;
}

int SubEvent::SortFrameInfoByDateTaken() {
  std::stable_sort(frames.begin(), frames.end(), comp_data_taken);
  return KDC_OK;
}

int Digest::SetDigestAspect(float a) {
  // The negated test also rejects NaN.
  if (!(a > 0.0f)) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( spreadAspect > 0 )\n");
    return KDC_INVALID;
  }
  aspect = a;
  return KDC_OK;
}

int Digest::SetSpreadType(uint32_t t) {
  if (t >= KDC_SPREAD_TYPE_MAX) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( spreadType >= 0 && spreadType < KDC_SPREAD_TYPE_MAX )\n");
    return KDC_INVALID;
  }
  spreadType = t;
  return KDC_OK;
}

int Digest::Create(float a, uint32_t t, Logger* l) {
  // The logger is set first so the setters' error messages can use it.
  logger = l;
  int rc = SetDigestAspect(a);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to set aspect ratio of spread\n");
    return rc;
  }
  rc = SetSpreadType(t);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to set spread type\n");
    return rc;
  }
  return KDC_OK;
}

void Digest::Clear() {
  for (FrameInfo* f : frames) delete f;
  frames.clear();
  aspect = 0.0f;
  spreadType = 0;
  // The logger is cleared too, so Create must run again before this digest logs anything.
  logger = nullptr;
}

}  // namespace kdc
