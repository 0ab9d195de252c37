// The digest library's shared model: result codes, the logger every object reports
// through, and the parameter record (tag_kdcParams) both roads read.
//
// Result codes: 0 success; 1 nothing to lay out; 2 null argument; 3 invalid value or
// unknown key; 4 allocation failure; 6 lock not taken; 9 missing object (not
// initialised); 12 unparsable record or a sub-event without spreads; 16 no photos.
//
// Every message is a printf format that starts "%s(%d)," and is filled with the
// reporting operation's name and a call-site number; a caller's text is only ever an
// argument, never the format.
#pragma once

#include <cstdint>

namespace kdc {

enum : int {
  KDC_OK = 0,
  KDC_NOTHING = 1,
  KDC_NULL = 2,
  KDC_INVALID = 3,
  KDC_NO_MEMORY = 4,
  KDC_LOCK = 6,
  KDC_NOT_INITIALIZED = 9,
  KDC_BAD_META = 12,
  KDC_NO_PHOTO = 16,
};

typedef void (*LogFunction)(void* user, const char* format, ...);

struct Logger {
  void* user = nullptr;
  LogFunction error = nullptr;
  LogFunction debug = nullptr;
};

// Both tolerate a null logger or an unset function (nothing is reported).
template <class... Args>
inline void PrintE(const Logger* logger, const char* format, Args... args) {
  if (logger != nullptr && logger->error != nullptr) logger->error(logger->user, format, args...);
}
template <class... Args>
inline void PrintD(const Logger* logger, const char* format, Args... args) {
  if (logger != nullptr && logger->debug != nullptr) logger->debug(logger->user, format, args...);
}

}  // namespace kdc

#define KDC_ERROR(logger, format, ...) ::kdc::PrintE((logger), (format), __func__, __LINE__, ##__VA_ARGS__)
#define KDC_DEBUG(logger, format, ...) ::kdc::PrintD((logger), (format), __func__, __LINE__, ##__VA_ARGS__)

// {average, max, min} photos per spread.
struct tag_kdcPhotoNum {
  uint32_t average;
  uint32_t max;
  uint32_t min;
};

enum kdcPhotoScoringMode : uint32_t {
  KDC_PHOTO_SCORING_MODE_NORMAL = 0,
  KDC_PHOTO_SCORING_MODE_INVERSE = 1,
  KDC_PHOTO_SCORING_MODE_RANDOM = 2,
  KDC_PHOTO_SCORING_MODE_YOUNG_FACE = 3,
  KDC_PHOTO_SCORING_MODE_FACE_OVER_COMPOSITION = 4,
  KDC_PHOTO_SCORING_MODE_COMPOSITION = 5,
  KDC_PHOTO_SCORING_MODE_MAX = 6,
};

// How bursts are handled: 0 every frame counts, 3 the best burst of each similar group
// counts with all its frames, anything else one record per similar group.
enum kdcContinuousShots : uint32_t {
  KDC_CONTINUOUS_SHOOT_ALL = 0,
  KDC_CONTINUOUS_SHOOT_BEST = 1,
  KDC_CONTINUOUS_SHOOT_WEIGHTED = 2,
  KDC_CONTINUOUS_SHOOT_BEST_GROUP = 3,
  KDC_CONTINUOUS_SHOOT_MAX = 4,
};

enum kdcContentType : uint32_t { KDC_CONTENT_TYPE_PHOTO = 0, KDC_CONTENT_TYPE_VIDEO = 1, KDC_CONTENT_TYPE_MAX = 2 };
enum kdcSpreadType : uint32_t { KDC_SPREAD_TYPE_PAGES = 0, KDC_SPREAD_TYPE_COMBINED = 1, KDC_SPREAD_TYPE_MAX = 2 };

// Field order is the system's; the extraN fields are kept for it and read by neither road.
struct tag_kdcParams {
  uint32_t totalDuration;
  float cutStartMargin;
  uint8_t cutAllUse;
  uint32_t digestMode;
  uint8_t clusteringTEC;
  uint32_t cutMinDurationSpeech;
  uint32_t cutMinDurationLaughter;
  uint32_t cutMinDurationCheering;
  uint32_t cutMinDurationApplause;
  uint32_t cutMinDurationMusic;
  uint32_t cutMinDurationLandscape;
  uint32_t cutMinDurationFace;
  uint32_t digestScoreWeightAudio;
  uint32_t digestScoreWeightAudioSpeech;
  uint32_t digestScoreWeightAudioLaughter;
  uint32_t digestScoreWeightAudioCheering;
  uint32_t digestScoreWeightAudioApplause;
  uint32_t digestScoreWeightAudioMusic;
  uint32_t digestScoreWeightLandscape;
  uint32_t digestScoreWeightFace;
  uint32_t digestScoreWeightImage;
  uint32_t spreadNumMax;
  float extra1, extra2, extra3, extra4, extra5;
  uint8_t extra6;
  uint32_t extra7, extra8;
  tag_kdcPhotoNum photoNum;
  uint8_t alternateLayout;
  uint16_t extra9;
  uint8_t extra10;
  uint16_t pageBalance;
  float extra11;
  uint16_t extra12;
  float extra13, extra14;
  uint32_t extra15;
  uint16_t restPhotoPercentage;
  float extra16, extra17;
  uint32_t extra18, extra19;
  float extra20;
  uint32_t photoScoringMode;
  uint8_t photoNumPerEventCluster;
  uint8_t singlePageMaxPhotos;
  uint8_t extra21, extra22;
  float extra23, extra24;
  uint16_t extra25;
  uint32_t continuousShotsMode;
  uint16_t ratingWeight;
  uint32_t randomSeed;
};

// Writes every default; a null pointer does nothing.
void format_params(tag_kdcParams* params);
