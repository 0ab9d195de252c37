// kdc::FrameInfo: one scored photo or video frame, the unit both roads of the digest
// library arrange; kdc::PhotoInfo: the photo road's record, parsed from a GLMT blob
// and scored once at intake.
//
// Every stored score lies in [0, 1] (or is -1 before the first score): record values
// that are not finite count as 0 in every term, a face region counts only when its box
// and the image both have a width and a height, and a face without its own score pair
// gets no blur factor.
#pragma once

#include <cstdint>
#include <vector>

#include "digest/kdc_base.h"
#include "photometa/glmt_meta.h"

namespace kcgl {
// A face rectangle of a video frame, in fractions of the frame's width and height.
// `changed` is 1.0 on every face of a frame whose first face differs from the first
// face of the previous frame with faces.
struct kFaceRect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;   // left + width
  double bottom = 0.0;  // top + height
  double width = 0.0;
  double height = 0.0;
  double changed = 0.0;
  int32_t aux = 0;

  // Exact comparison of all eight fields.
  bool operator!=(const kFaceRect& o) const {
    return left != o.left || top != o.top || right != o.right || bottom != o.bottom || width != o.width ||
           height != o.height || changed != o.changed || aux != o.aux;
  }
};
}  // namespace kcgl

struct tag_kdcScoreWeight {
  float continuousShots = 1.0f;
  float rating = 1.0f;
  float face = 0.4f;
  float composition = 0.5f;
  float image = 0.1f;
  float faceAttribute = 1.7f;
  float faceRotation = 1.2f;
  float faceBlur = 0.2f;
  float youngFace = 1.5f;
  float audio = 0.5f;
  float speech = 0.2f;
  float laughter = 0.5f;
  float cheering = 0.7f;
  float applause = 0.8f;
  float music = 0.1f;
  float landscape = 0.85f;
};

namespace kdc {

// Clamps to [0, 1] (above 1 first, then below 0); NaN becomes 0.
float ClampScore(float v);

// Photo-road weights by scoring mode; nothing for null or modes 1 and 2.
void configure_weight(tag_kdcScoreWeight* weight, uint32_t mode);
// Video-road weights by digest mode; nothing for null or digest modes 1 and 4.
void configure_digest_weight(tag_kdcScoreWeight* weight, uint32_t digestMode, const tag_kdcParams& params);
// colorVariation / 200 x 0.5 + motionBlur / 84 x 0.5, clamped; 0 for null.
float calc_image_score(const _GlmtMeta* meta);

class FrameInfo {
 public:
  explicit FrameInfo(Logger* logger);
  FrameInfo(const FrameInfo& other);
  FrameInfo& operator=(const FrameInfo&) = delete;
  virtual ~FrameInfo();

  int SetContentID(const char* contentID);
  void SetImageSize(uint32_t width, uint32_t height);
  int SetRating(uint16_t rating);
  int SetDigestScore(float score);
  int SetAudioDigestScore(float score);
  // Checks the value only; no field changes.
  int SetContinuousShotsWeight(float weight);
  // Takes over the source's similarity and representative records (pointers included).
  int SetPhotoMeta(_GlmtMeta& source);

  // Video road.
  float CalcDigestScore(float ignored, uint32_t mode, const std::vector<FaceRegion>& faces, const tag_kdcParams& params);
  float CalcTotalDigestScore();
  float CalcAudioDigestScore(bool speech, bool laughter, bool cheering, bool applause, bool music,
                             const tag_kdcParams& params);
  float CalcLandscapeScore(float value);
  float CalcImageFeatureDigestScore(const _GlmtMeta* meta);

  _GlmtMeta meta;
  char* contentID = nullptr;
  uint32_t videoID = 0;
  uint32_t contentType = KDC_CONTENT_TYPE_VIDEO;
  uint32_t dateTaken = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float score = -1.0f;
  uint32_t scoringMode = 0;
  tag_kdcScoreWeight weight;
  uint16_t rating = 0;
  float faceScore = 0.0f;
  float landscapeScore = 0.0f;
  float audioScore = 0.0f;
  float imageScore = 0.0f;
  float blackFrameScore = 0.0f;
  uint32_t subEventID = 0;
  uint32_t similarGroupID = 0;
  uint32_t contShotsID = 0;
  std::vector<kcgl::kFaceRect> faceRects;
  uint32_t selectionType = 1;
  uint32_t metaType = 0;
  Logger* logger;

 protected:
  float calc_face_score(const std::vector<FaceRegion>& faces, bool youngBoost) const;
};

class PhotoInfo : public FrameInfo {
 public:
  explicit PhotoInfo(Logger* logger);
  PhotoInfo(const PhotoInfo& other) = default;
  ~PhotoInfo() override = default;

  int Create(const uint8_t* meta, uint32_t metaBytes, const char* contentID, uint32_t type, uint32_t dateTaken,
             uint32_t width, uint32_t height, uint16_t rating);
  // Parses a GLMT blob into `meta` (versions 6 to 8); 12 when it cannot be read.
  int SetPhotoMeta(const uint8_t* buf, uint32_t size);
  using FrameInfo::SetPhotoMeta;
  int SetContentType(uint32_t type);
  float CalcDigestScore(float ratingWeight, uint32_t mode);

  // The photo score's terms; each finite and in [0, 1] (the failed-photo factor too).
  float detect_failed_photo(const _GlmtMeta* meta) const;
  float calc_face_score(const _GlmtMeta* meta, bool youngBoost) const;
  float calc_composition_score(const _GlmtMeta* meta) const;
};

// Stable-sort comparators.
bool comp_data_taken(const FrameInfo* a, const FrameInfo* b);
bool comp_video_id(const FrameInfo* a, const FrameInfo* b);
bool comp_score_descending(const FrameInfo* a, const FrameInfo* b);

}  // namespace kdc
