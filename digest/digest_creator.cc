#include "digest/digest_creator.h"

#include "foundation/ksm_random.h"
#include "platform/alloc.h"

namespace kdc {
namespace {

// One row per key: the inclusive range and the name its messages carry.
struct ConfigRange {
  uint32_t key;
  int32_t min;
  int32_t max;
  const char* maxMessage;
  const char* minMessage;
  bool readable;
};

#define KDC_RANGE(key, lo, hi, maxName, minName, readable)                                              \
  ConfigRange {                                                                                         \
    key, lo, hi, "%s(%d),Invalid params !( value <= KDC_PARAMS_MAX_" maxName " )\n",                    \
        "%s(%d),Invalid params !( value >= KDC_PARAMS_MIN_" minName " )\n", readable                    \
  }

const ConfigRange kRanges[] = {
    KDC_RANGE(KDC_CONFIG_TOTAL_DURATION, 1000, 1800000, "TOTAL_DURATION", "TOTAL_DURATION", true),
    KDC_RANGE(KDC_CONFIG_DIGEST_MODE, 0, 4, "DIGEST_MODE", "DIGEST_MODE", true),
    KDC_RANGE(KDC_CONFIG_CUT_START_MARGIN, 1000, 30000, "CUT_START_MARGIN", "CUT_START_MARGIN", true),
    KDC_RANGE(KDC_CONFIG_CUT_ALL_USE, 0, 1, "CUT_ALL_USE", "CUT_ALL_USE", true),
    KDC_RANGE(KDC_CONFIG_CLUSTERING_TEC, 0, 1, "CLUSTERING_TEC", "CLUSTERING_TEC", true),
    KDC_RANGE(KDC_CONFIG_CUT_MIN_DURATION_SPEECH, 1000, 30000, "CUT_MIN_DURATION_SPEECH",
              "CUT_MIN_DURATION_SPEECH", true),
    KDC_RANGE(KDC_CONFIG_CUT_MIN_DURATION_LAUGHTER, 1000, 30000, "CUT_MIN_DURATION_LAUGHTER",
              "CUT_MIN_DURATION_LAUGHTER", true),
    KDC_RANGE(KDC_CONFIG_CUT_MIN_DURATION_CHEERING, 1000, 30000, "CUT_MIN_DURATION_CHEERING",
              "CUT_MIN_DURATION_CHEERING", true),
    KDC_RANGE(KDC_CONFIG_CUT_MIN_DURATION_APPLAUSE, 1000, 30000, "CUT_MIN_DURATION_APPLAUSE",
              "CUT_MIN_DURATION_APPLAUSE", true),
    KDC_RANGE(KDC_CONFIG_CUT_MIN_DURATION_MUSIC, 1000, 30000, "CUT_MIN_DURATION_MUSIC", "CUT_MIN_DURATION_MUSIC",
              true),
    KDC_RANGE(KDC_CONFIG_CUT_MIN_DURATION_LANDSCAPE, 1000, 30000, "CUT_MIN_DURATION_LANDSCAPE",
              "CUT_MIN_DURATION_LANDSCAPE", true),
    KDC_RANGE(KDC_CONFIG_CUT_MIN_DURATION_FACE, 1000, 30000, "CUT_MIN_DURATION_FACE", "CUT_MIN_DURATION_FACE",
              true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO, 0, 10000, "DIGEST_SCORE_WEIGHT_AUDIO",
              "DIGEST_SCORE_WEIGHT_AUDIO", true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_LANDSCAPE, 0, 10000, "DIGEST_SCORE_WEIGHT_LANDSCAPE",
              "DIGEST_SCORE_WEIGHT_LANDSCAPE", true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_FACE, 0, 10000, "DIGEST_SCORE_WEIGHT_FACE", "DIGEST_SCORE_WEIGHT_FACE",
              true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_IMAGE, 0, 10000, "DIGEST_SCORE_WEIGHT_IMAGE",
              "DIGEST_SCORE_WEIGHT_IMAGE", true),
    // The four audio labels after speech share speech's lower-bound message.
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_SPEECH, 0, 10000, "DIGEST_SCORE_WEIGHT_AUDIO_SPEECH",
              "DIGEST_SCORE_WEIGHT_AUDIO_SPEECH", true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER, 0, 10000, "DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER",
              "DIGEST_SCORE_WEIGHT_AUDIO_SPEECH", true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_CHEERING, 0, 10000, "DIGEST_SCORE_WEIGHT_AUDIO_CHEERING",
              "DIGEST_SCORE_WEIGHT_AUDIO_SPEECH", true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_APPLAUSE, 0, 10000, "DIGEST_SCORE_WEIGHT_AUDIO_APPLAUSE",
              "DIGEST_SCORE_WEIGHT_AUDIO_SPEECH", true),
    KDC_RANGE(KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_MUSIC, 0, 10000, "DIGEST_SCORE_WEIGHT_AUDIO_MUSIC",
              "DIGEST_SCORE_WEIGHT_AUDIO_SPEECH", true),
    KDC_RANGE(KDC_CONFIG_RANDOM_SEED, 0, 255, "RANDOM_SEED", "RANDOM_SEED", false),
};
#undef KDC_RANGE

const ConfigRange* FindRange(uint32_t key) {
  for (const ConfigRange& r : kRanges)
    if (r.key == key) return &r;
  return nullptr;
}

}  // namespace

DigestCreator::DigestCreator() { reset_data(); }

DigestCreator::~DigestCreator() { destroy(); }

void DigestCreator::reset_data() {
  outputXML = kdcOutputXML{};
  logger = nullptr;
  format_params(&params);
}

void DigestCreator::destroy() {
  platform::Free(outputXML.pStoryboardXML);
  platform::Free(outputXML.pDigestScoreXML);
  outputXML = kdcOutputXML{};
  delete logger;
  logger = nullptr;
}

int DigestCreator::Initialize() {
  destroy();
  reset_data();
  logger = platform::New<Logger>();
  if (logger == nullptr) return KDC_NO_MEMORY;
  return KDC_OK;
}

int DigestCreator::Finalize() {
  destroy();
  return KDC_OK;
}

int DigestCreator::SetErrorLogFunction(LogFunction fn) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->error = fn;
  return KDC_OK;
}

int DigestCreator::SetDebugLogFunction(LogFunction fn) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->debug = fn;
  return KDC_OK;
}

int DigestCreator::SetLogUserData(void* user) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->user = user;
  return KDC_OK;
}

int DigestCreator::SetConfig(kdcConfigKey key, int value) {
  const ConfigRange* r = FindRange(key);
  if (r == nullptr) return KDC_INVALID;
  if (!(value <= r->max)) {
    KDC_ERROR(logger, r->maxMessage);
    return KDC_INVALID;
  }
  if (!(value >= r->min)) {
    KDC_ERROR(logger, r->minMessage);
    return KDC_INVALID;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  switch (key) {
    case KDC_CONFIG_TOTAL_DURATION: params.totalDuration = v; break;
    case KDC_CONFIG_DIGEST_MODE: params.digestMode = v; break;
    case KDC_CONFIG_CUT_START_MARGIN: params.cutStartMargin = static_cast<float>(value); break;
    case KDC_CONFIG_CUT_ALL_USE: params.cutAllUse = static_cast<uint8_t>(v); break;
    case KDC_CONFIG_CLUSTERING_TEC: params.clusteringTEC = static_cast<uint8_t>(v); break;
    case KDC_CONFIG_CUT_MIN_DURATION_SPEECH: params.cutMinDurationSpeech = v; break;
    case KDC_CONFIG_CUT_MIN_DURATION_LAUGHTER: params.cutMinDurationLaughter = v; break;
    case KDC_CONFIG_CUT_MIN_DURATION_CHEERING: params.cutMinDurationCheering = v; break;
    case KDC_CONFIG_CUT_MIN_DURATION_APPLAUSE: params.cutMinDurationApplause = v; break;
    case KDC_CONFIG_CUT_MIN_DURATION_MUSIC: params.cutMinDurationMusic = v; break;
    case KDC_CONFIG_CUT_MIN_DURATION_LANDSCAPE: params.cutMinDurationLandscape = v; break;
    case KDC_CONFIG_CUT_MIN_DURATION_FACE: params.cutMinDurationFace = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO: params.digestScoreWeightAudio = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_LANDSCAPE: params.digestScoreWeightLandscape = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_FACE: params.digestScoreWeightFace = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_IMAGE: params.digestScoreWeightImage = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_SPEECH: params.digestScoreWeightAudioSpeech = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER: params.digestScoreWeightAudioLaughter = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_CHEERING: params.digestScoreWeightAudioCheering = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_APPLAUSE: params.digestScoreWeightAudioApplause = v; break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_MUSIC: params.digestScoreWeightAudioMusic = v; break;
    case KDC_CONFIG_RANDOM_SEED:
      params.randomSeed = v;
      ksm_srand48(value);
      break;
    default: return KDC_INVALID;
  }
  return KDC_OK;
}

int DigestCreator::GetConfig(kdcConfigKey key, int* value) {
  if (value == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pValue == NULL )\n");
    return KDC_NULL;
  }
  const ConfigRange* r = FindRange(key);
  if (r == nullptr || !r->readable) return KDC_INVALID;
  switch (key) {
    case KDC_CONFIG_TOTAL_DURATION: *value = static_cast<int>(params.totalDuration); break;
    case KDC_CONFIG_DIGEST_MODE: *value = static_cast<int>(params.digestMode); break;
    case KDC_CONFIG_CUT_START_MARGIN: *value = static_cast<int>(params.cutStartMargin); break;
    case KDC_CONFIG_CUT_ALL_USE: *value = params.cutAllUse; break;
    case KDC_CONFIG_CLUSTERING_TEC: *value = params.clusteringTEC; break;
    case KDC_CONFIG_CUT_MIN_DURATION_SPEECH: *value = static_cast<int>(params.cutMinDurationSpeech); break;
    case KDC_CONFIG_CUT_MIN_DURATION_LAUGHTER: *value = static_cast<int>(params.cutMinDurationLaughter); break;
    case KDC_CONFIG_CUT_MIN_DURATION_CHEERING: *value = static_cast<int>(params.cutMinDurationCheering); break;
    case KDC_CONFIG_CUT_MIN_DURATION_APPLAUSE: *value = static_cast<int>(params.cutMinDurationApplause); break;
    case KDC_CONFIG_CUT_MIN_DURATION_MUSIC: *value = static_cast<int>(params.cutMinDurationMusic); break;
    case KDC_CONFIG_CUT_MIN_DURATION_LANDSCAPE: *value = static_cast<int>(params.cutMinDurationLandscape); break;
    case KDC_CONFIG_CUT_MIN_DURATION_FACE: *value = static_cast<int>(params.cutMinDurationFace); break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO: *value = static_cast<int>(params.digestScoreWeightAudio); break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_LANDSCAPE: *value = static_cast<int>(params.digestScoreWeightLandscape); break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_FACE: *value = static_cast<int>(params.digestScoreWeightFace); break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_IMAGE: *value = static_cast<int>(params.digestScoreWeightImage); break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_SPEECH:
      *value = static_cast<int>(params.digestScoreWeightAudioSpeech);
      break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER:
      *value = static_cast<int>(params.digestScoreWeightAudioLaughter);
      break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_CHEERING:
      *value = static_cast<int>(params.digestScoreWeightAudioCheering);
      break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_APPLAUSE:
      *value = static_cast<int>(params.digestScoreWeightAudioApplause);
      break;
    case KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_MUSIC: *value = static_cast<int>(params.digestScoreWeightAudioMusic); break;
    default: return KDC_INVALID;
  }
  return KDC_OK;
}

int DigestCreator::AddVideoMeta(const char*, const char*, uint32_t) { return 13; }

int DigestCreator::AddVideoMetaFromMemory(const uint8_t*, uint32_t, const char*, uint32_t) { return 13; }

int DigestCreator::CreateDigest(kdcOutputXML*) { return 13; }

}  // namespace kdc
