// kdc::DigestInfo: one spread of the photobook - its candidate records (not owned),
// how many it displays, an optional split into a left and a right page, and the
// records it finally shows: "work" photos (best scores) and "rest" photos (from the
// middle of the ranking), listed by shooting time.
#pragma once

#include <cstdint>
#include <vector>

#include "digest/frame_info.h"

namespace kdc {

struct tag_selectedPhoto {
  FrameInfo* frame;
  uint32_t type;  // 0 work, 1 rest
};

struct tag_scoreIndex {
  float score;
  uint32_t index;
};

class DigestInfo {
 public:
  explicit DigestInfo(Logger* l) : logger(l) {}
  virtual ~DigestInfo() = default;

  int Push(FrameInfo* frame);
  int SetDisplayPhotoNum(uint32_t spread, uint32_t left, uint32_t right);
  uint32_t GetNumOfCandidatesLeftPage() const;
  uint32_t GetNumOfCandidatesRightPage() const;
  int Combine(bool resetLeft);
  int DivideCandidatesIntoPages(bool half, bool random);
  int DivideDisplayPhotosIntoPages(const tag_kdcPhotoNum* photoNum, uint8_t singlePageMax, uint32_t prevLeft,
                                   uint32_t prevRight, bool half);
  int SelectDisplayPhoto(uint32_t restPercentage);
  int pick_up_work_rest_photos(uint32_t count, uint32_t restPercentage, uint32_t startIndex, uint32_t endIndex,
                               std::vector<tag_selectedPhoto>* out);

  uint32_t spreadType = KDC_SPREAD_TYPE_COMBINED;
  std::vector<FrameInfo*> candidates;
  uint32_t numCandidatesLeftPage = 0;
  struct {
    uint32_t spread = 0;
    uint32_t left = 0;
    uint32_t right = 0;
  } displayPhoto;
  std::vector<tag_selectedPhoto> selected;
  std::vector<tag_selectedPhoto> selectedLeft;
  std::vector<tag_selectedPhoto> selectedRight;
  float sumDigestScore = 0.0f;
  float sumSquaredScore = 0.0f;
  Logger* logger;
};

}  // namespace kdc
