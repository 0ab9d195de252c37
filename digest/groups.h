// The group structure over frame records: a SubEvent (one time event, owning its
// records) holds SimilarPhotoGroups (images that look alike), each holding
// ContinuousShots (one burst; points at records the sub-event owns). A Digest is one
// output spread and owns the record copies placed in it.
//
// Best members: a later entry replaces the best only with a strictly higher score,
// and bestScore starts at 0, so a group scored all 0 keeps its first member.
#pragma once

#include <cstdint>
#include <vector>

#include "digest/frame_info.h"

namespace kdc {

class ContinuousShots {
 public:
  explicit ContinuousShots(Logger* l) : logger(l) {}
  virtual ~ContinuousShots() { frames.clear(); }
  int Push(FrameInfo* frame);
  int SetBestShot(uint32_t index);
  FrameInfo* Best() const { return bestShot < frames.size() ? frames[bestShot] : nullptr; }

  uint32_t bestShot = 0;
  float bestScore = 0.0f;
  std::vector<FrameInfo*> frames;  // not owned
  Logger* logger;
};

class SimilarPhotoGroup {
 public:
  explicit SimilarPhotoGroup(Logger* l) : logger(l) {}
  virtual ~SimilarPhotoGroup();
  int Push(ContinuousShots* shots);
  int SetBestShot(uint32_t index);
  ContinuousShots* Best() const { return bestShot < continuousShots.size() ? continuousShots[bestShot] : nullptr; }

  uint32_t bestShot = 0;
  float bestScore = 0.0f;
  std::vector<ContinuousShots*> continuousShots;  // owned
  Logger* logger;
};

class SubEvent {
 public:
  explicit SubEvent(Logger* l) : logger(l) {}
  virtual ~SubEvent();
  int Push(FrameInfo* frame);
  int Push(SimilarPhotoGroup* group);
  int Merge(SubEvent* other);
  void ShallowClear();
  int CalcSumDigestScore(uint32_t mode);
  int CalcActualSpreads(uint32_t numPhotoAverage);
  int SortFrameInfoByVideo();
  int SortFrameInfoByDateTaken();

  std::vector<SimilarPhotoGroup*> similarPhotoGroups;  // owned
  std::vector<FrameInfo*> frames;                      // owned
  uint32_t startTime = 0xFFFFFFFFu;
  uint32_t endTime = 0;
  uint32_t maxSpreads = 0;
  uint32_t actualSpreads = 0;
  float sumScore = 0.0f;
  Logger* logger;
};

class Digest {
 public:
  Digest() = default;
  virtual ~Digest() { Clear(); }
  void PushFrameInfo(FrameInfo* frame) { frames.push_back(frame); }
  int SetDigestAspect(float aspect);
  int SetSpreadType(uint32_t type);
  int Create(float aspect, uint32_t type, Logger* logger);
  void Clear();

  std::vector<FrameInfo*> frames;  // owned copies
  float aspect = 0.0f;
  uint32_t spreadType = 0;
  uint32_t digestTime = 0;  // video road: ms of the digest allotted to this event
  Logger* logger = nullptr;
};

}  // namespace kdc
