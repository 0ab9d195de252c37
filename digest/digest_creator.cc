/*
 * Builds a video digest from per-video analysis files. AddVideoMeta or AddVideoMetaFromMemory
 * registers each video, and CreateDigest then drops videos shorter than the shortest cut and loads
 * one frame record per second of all videos into one list, in video order. It scores every second
 * and hands the records to ContentOrganizer for grouping into digests. It then shares the total
 * duration among the digests, chooses, thins and merges cut intervals, turns their times into
 * milliseconds and serialises the result as XML. Initialize must come first, and the params set
 * through SetConfig steer every step.
 */
#include "digest/digest_creator.h"

#include <android/log.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "corla2/idc/corla_idc.h"
#include "digest/vml_stopwatch.h"
#include "foundation/ksm_random.h"
#include "platform/alloc.h"

namespace kdc {
namespace {

// One row per key: the inclusive range and the name its messages carry.
struct ConfigRange {
  // The kdcConfigKey this row checks; FindRange returns the first row whose key matches.
  uint32_t key;
  // Smallest accepted value, inclusive; every row's minimum is 0 or more, so a value that passes
  // it can be stored as unsigned.
  int32_t min;
  int32_t max;
  // Logged when a value is above max; SetConfig tests max before min, so a value can only produce
  // one of the two messages.
  const char* maxMessage;
  const char* minMessage;
  // When false, GetConfig refuses the key with KDC_INVALID although SetConfig accepts it; in this
  // table only the random seed row is set this way.
  bool readable;
};

// maxName and minName are pasted into the message text by string-literal concatenation, so both
// must be literals, not variables.
#define KDC_RANGE(key, lo, hi, maxName, minName, readable)                                              \
  ConfigRange {                                                                                         \
    key, lo, hi, "%s(%d),Invalid params !( value <= KDC_PARAMS_MAX_" maxName " )\n",                    \
        "%s(%d),Invalid params !( value >= KDC_PARAMS_MIN_" minName " )\n", readable                    \
  }

// Each key appears in one row. Example: TOTAL_DURATION 500 passes the max test (500 <= 1800000),
// fails the min test (500 < 1000) and logs the TOTAL_DURATION lower-bound message.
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

// Linear scan over the table; a key with no row gives nullptr, which both SetConfig and GetConfig
// turn into KDC_INVALID without logging.
const ConfigRange* FindRange(uint32_t key) {
  for (const ConfigRange& r : kRanges)
    if (r.key == key) return &r;
  return nullptr;
}

// More frame records than this in all (one per claimed second: 66 hours of video in one
// digest, whose records and scores peak near 650 MB on a 64-bit host) are refused before
// any is made. A longer claim comes from a damaged analysis file, and a 32-bit target
// could not hold what it asks for. The bound counts records, not bytes, so every target
// refuses the same claims.
constexpr uint64_t kMaxFrames = 240000;

// Prints through printf, not through the logger, so the timings appear whatever log functions the
// caller has set.
void PrintTime(const char* label, const vml::vmStopWatch& watch) {
  std::printf("%s%f [msec]\n", label, watch.lastElapsed);
}

// Timing of the per-video scoring steps; the figures feed nothing.
vml::vmStopWatch g_weightImageWatch;
vml::vmStopWatch g_weightAudioWatch;
vml::vmStopWatch g_sawtoothWatch;
vml::vmStopWatch g_clearWatch;

}  // namespace

// Every compare_small_* function orders by its field in descending order, so after a sort the
// highest score of that kind is at the front.
bool compare_small_total(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b) {
  return a.total > b.total;
}
bool compare_small_face(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b) {
  return a.face > b.face;
}
bool compare_small_audio(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b) {
  return a.audio > b.audio;
}
bool compare_small_image(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b) {
  return a.image > b.image;
}
bool compare_small_land(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b) {
  return a.landscape > b.landscape;
}
// Ascending by index, which is a frame's position inside its digest, so this sort restores time
// order after a sort by score.
bool compare_time(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b) {
  return a.index < b.index;
}
// Used to count how many entries a selection pass has marked chosen.
bool checkFrame(const tag_kdcDigestScoreExtraction& e) { return e.chosen != 0; }

// Pointers start null and params take the values format_params gives them, so destroy can run
// safely from the destructor even if Initialize never ran.
DigestCreator::DigestCreator() { reset_data(); }

DigestCreator::~DigestCreator() { destroy(); }

// Only nulls pointers and resets params; it frees nothing, so anything it would overwrite must
// already have been released by destroy, as Initialize does.
void DigestCreator::reset_data() {
  m_metaLoaderImage = nullptr;
  m_metaLoaderAudio = nullptr;
  m_pContentOrganizer = nullptr;
  m_pXMLSerializer = nullptr;
  outputXML = kdcOutputXML{};
  logger = nullptr;
  format_params(&params);
}

// After a successful hand-over CreateDigest empties m_FrameInfoPtrArray without deleting, so this
// loop only frees records the organiser never took.
void DigestCreator::release_frames() {
  // Before the organiser has run, the frame records are the creator's.
  for (FrameInfo* f : m_FrameInfoPtrArray) delete f;
  m_FrameInfoPtrArray.clear();
  videoFirstFrame_.clear();
}

// The organiser goes before release_frames, so records it owns are freed with its results and the
// creator's list holds only records that are still its own.
void DigestCreator::destroy() {
  delete m_metaLoaderImage;
  m_metaLoaderImage = nullptr;
  delete m_metaLoaderAudio;
  m_metaLoaderAudio = nullptr;
  delete m_pContentOrganizer;
  m_pContentOrganizer = nullptr;
  // The serializer frees the texts it wrote into outputXML.
  delete m_pXMLSerializer;
  m_pXMLSerializer = nullptr;
  release_frames();
  for (VideoInfo* v : m_lstVideoInfo) delete v;
  m_lstVideoInfo.clear();
  for (Digest* d : digests) delete d;
  digests.clear();
  platform::Free(outputXML.pStoryboardXML);
  platform::Free(outputXML.pDigestScoreXML);
  outputXML = kdcOutputXML{};
  cutIntervals.clear();
  allDigestScores.clear();
  scoreEngine.ClearMetaData();
  // The components received this pointer through propagate_logger, so it is deleted after all of
  // them.
  delete logger;
  logger = nullptr;
}

// Must be called again whenever the logger or any component holding it is replaced, as
// CreateDigest does after making new loaders.
void DigestCreator::propagate_logger() {
  if (m_pContentOrganizer != nullptr) m_pContentOrganizer->Initialize(logger);
  scoreEngine.logger = logger;
  if (m_metaLoaderImage != nullptr) m_metaLoaderImage->m_pLogger = logger;
  if (m_metaLoaderAudio != nullptr) m_metaLoaderAudio->m_pLogger = logger;
}

// destroy first, so a second Initialize drops every added video, digest and output of earlier
// runs. The logger is made first so later allocation failures can be logged. Parts already made
// when one allocation fails stay in place and are freed by the next destroy.
int DigestCreator::Initialize() {
  destroy();
  reset_data();
  logger = platform::New<Logger>();
  if (logger == nullptr) return KDC_NO_MEMORY;
  m_pContentOrganizer = platform::New<ContentOrganizer>();
  if (m_pContentOrganizer == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pContentOrganizer )\n");
    return KDC_NO_MEMORY;
  }
  m_pXMLSerializer = platform::New<XMLSerializer>();
  if (m_pXMLSerializer == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pXMLSerializer )\n");
    return KDC_NO_MEMORY;
  }
  m_metaLoaderImage = platform::New<kcgl::KCmcKvmfVideoLoader>();
  if (m_metaLoaderImage == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate (  m_metaLoaderImage  )\n");
    return KDC_NO_MEMORY;
  }
  m_metaLoaderAudio = platform::New<kcgl::KCmcKvmfAudioLoader>();
  if (m_metaLoaderAudio == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate (  m_metaLoaderAudio  )\n");
    return KDC_NO_MEMORY;
  }
  propagate_logger();
  return KDC_OK;
}

int DigestCreator::Finalize() {
  destroy();
  return KDC_OK;
}

// Before Initialize the logger is null, so this and the other two setters return
// KDC_NOT_INITIALIZED and change nothing.
int DigestCreator::SetErrorLogFunction(LogFunction fn) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->error = fn;
  propagate_logger();
  return KDC_OK;
}

int DigestCreator::SetDebugLogFunction(LogFunction fn) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->debug = fn;
  propagate_logger();
  return KDC_OK;
}

int DigestCreator::SetLogUserData(void* user) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->user = user;
  propagate_logger();
  return KDC_OK;
}

// An unknown key returns KDC_INVALID without a log. Example: DIGEST_MODE 5 exceeds max 4 and logs
// the DIGEST_MODE upper-bound message; DIGEST_MODE 2 passes both bounds and is stored.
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
  // Safe to cast only because the min test has already refused negative values.
  const uint32_t v = static_cast<uint32_t>(value);
  switch (key) {
    case KDC_CONFIG_TOTAL_DURATION: params.totalDuration = v; break;
    case KDC_CONFIG_DIGEST_MODE: params.digestMode = v; break;
    // Kept as a float in milliseconds; later steps divide by 1000 and truncate, so 2500 becomes a
    // 2-second margin.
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
    // The seed is applied to the generator at once, not at the next CreateDigest; its row is not
    // readable, so GetConfig cannot return it.
    case KDC_CONFIG_RANDOM_SEED:
      params.randomSeed = v;
      ksm_srand48(value);
      break;
    // A key present in kRanges but absent from this switch is still refused.
    default: return KDC_INVALID;
  }
  return KDC_OK;
}

// The null check comes before the key lookup, so a null pointer is reported even for an unknown
// key.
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
    // The margin was stored from an int, so truncating the float returns the value that was set
    // for any value in its range.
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

// ---------------------------------------------------------------------------------
// Intake

int DigestCreator::check_kvmf_box_type(kvmf::ParserDLL* parser, uint32_t clsID, uint32_t boxType) {
  // A missing parser or missing getBoxType entry yields 7 before any call is made.
  if (parser == nullptr || parser->getBoxType == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to GetBoxType(). ksmr(%d)\n\n", 7);
    return 7;
  }
  uint32_t type = 0;
  const uint32_t rc = parser->GetBoxType(clsID, &type);
  // Code 9 from GetBoxType is reported as a missing box and returned as 1; any other non-zero code
  // is passed back unchanged.
  if (rc == 9) {
    KDC_ERROR(logger, "%s(%d),Box is not found. ksmr(%d)\n\n", static_cast<int>(rc));
    return 1;
  }
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to GetBoxType(). ksmr(%d)\n\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  // The box exists but has another type: also 1, so callers cannot tell this case from a missing
  // box.
  if (type != boxType) {
    KDC_ERROR(logger, "%s(%d),boxType is invalid. boxType(%d)\n\n", static_cast<int>(boxType));
    return 1;
  }
  return 0;
}

// Each entry pairs a class ID with the box type the file must carry for it. Checks run in table
// order and stop at the first failure. Whatever code check_kvmf_box_type gave, the result is 1.
int DigestCreator::check_kvmf_for_digest(kvmf::ParserDLL* parser) {
  static const struct {
    uint32_t clsid;
    uint32_t type;
  } kRequired[] = {
      {0x800005, KVMF_BOX_GVEC}, {0x800007, KVMF_BOX_GVEC}, {10, KVMF_BOX_GINT},       {11, KVMF_BOX_GINT},
      {13, KVMF_BOX_GINT},       {12, KVMF_BOX_GINT},       {14, KVMF_BOX_GINT},       {0x80000B, KVMF_BOX_GVEC},
      {0x80000E, KVMF_BOX_GVEC}, {0x80000F, KVMF_BOX_GVEC}, {0x800010, KVMF_BOX_GVEC}, {0x800011, KVMF_BOX_GVEC},
      {0x800012, KVMF_BOX_GVEC}, {0x800013, KVMF_BOX_GVEC}, {0x801001, KVMF_BOX_GVEC},
  };
  for (const auto& r : kRequired) {
    if (check_kvmf_box_type(parser, r.clsid, r.type) != 0) {
      KDC_ERROR(logger, "%s(%d),boxType is invalid. clsID(%d), boxType(%d)\n\n", static_cast<int>(r.clsid),
                static_cast<int>(r.type));
      return 1;
    }
  }
  return 0;
}

// Steps 7 to 11 of both roads: the header, the length, and the record joins the list.
int DigestCreator::add_video(VideoInfo* info, kvmf::ParserDLL* parser, uint32_t dateTakenSec) {
  // Zeroed so that fields the parser leaves unset read as 0 rather than stack contents.
  tag_kvmfVideoInfoHeader header;
  std::memset(&header, 0, sizeof header);
  uint32_t rc = parser->GetVideoInfoHeader(&header);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to GetVideoInfoHeader(). ksmr(%d)\n\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  info->SetVideoSize(header.nWidth, header.nHeight);
  // A x C in 64 bits: a wrapped 32-bit product would give a wrong length.
  float duration = 1.0f;
  // With B zero the length stays at 1 second and passes the short-video test below. Example: A
  // 100000, C 90000 and B 3000 give 9000000000 / 3000 = 3000000.
  if (header.nVideoValueB != 0)
    duration = static_cast<float>(static_cast<uint64_t>(header.nVideoValueA) * header.nVideoValueC) /
               static_cast<float>(header.nVideoValueB);
  info->duration = duration;
  info->dateTaken = dateTakenSec;
  // The parser is closed before the length test, so it is closed on the short-video path as well;
  // the caller's unique_ptr frees the parser object itself.
  rc = parser->Close();
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to Close(). ksmr(%d)\n\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  // A record refused here is not kept; the caller still owns it and deletes it.
  if (duration < 1.0f) {
    KDC_ERROR(logger, "%s(%d),load_kvmf: video duration is short...\n\n");
    return KDC_NO_PHOTO;
  }
  // The position in the list at the time of adding; load_meta_data renumbers all videos after
  // short ones are removed.
  info->index = static_cast<uint32_t>(m_lstVideoInfo.size());
  // A failed push_back leaves the record with the caller, whose unique_ptr frees it, so nothing
  // leaks on KDC_NO_MEMORY.
  try {
    m_lstVideoInfo.push_back(info);
  } catch (...) {
    return KDC_NO_MEMORY;
  }
  return KDC_OK;
}

// Argument checks come in a fixed order: both nulls first, then allocation, then the empty-path
// test, which therefore runs after a VideoInfo has been made and is freed by the unique_ptr on
// return.
int DigestCreator::AddVideoMeta(const char* metaPath, const char* videoPath, uint32_t dateTakenSec) {
  if (metaPath == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( metaPath == NULL )\n");
    return KDC_NULL;
  }
  if (videoPath == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( videoPath == NULL )\n");
    return KDC_NULL;
  }
  // Owned here until add_video keeps it.
  std::unique_ptr<VideoInfo> info(platform::New<VideoInfo>(nullptr));
  if (info == nullptr) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to allocate VideoInfo...\n\n");
    return KDC_NO_MEMORY;
  }
  if (metaPath[0] == '\0') {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: meta path length is invalid...\n\n");
    return KDC_INVALID;
  }
  if (info->SetMetaPath(metaPath) != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to SetMetaPath...\n\n");
    return KDC_NO_MEMORY;
  }
  if (info->SetContentID(videoPath) != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to SetContentID...\n\n");
    return KDC_NO_MEMORY;
  }
  std::unique_ptr<kvmf::ParserDLL> parser(platform::New<kvmf::ParserDLL>());
  if (parser == nullptr) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to allocate kvmf::ParserDLL...\n\n");
    return KDC_NO_MEMORY;
  }
  uint32_t rc = parser->Initialize(nullptr);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to initialize KVMFParser. (%d)\n\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  // A file that cannot be opened gives 1 whatever the parser's code was; the code only reaches the
  // log, which is written both to the logger and to the platform log.
  rc = parser->OpenFromFile(metaPath, 0);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to OpenFromFile (%s)\n\n", metaPath);
    KDC_ERROR(logger, "%s(%d),ksmr = %d\n", static_cast<int>(rc));
    __android_log_print(ANDROID_LOG_ERROR, "DigestCreator", "%s::%s: Failed to pKvmfParserDLL->OpenFromFile\n", "",
                        "AddVideoMeta");
    __android_log_print(ANDROID_LOG_ERROR, "DigestCreator", "%s::%s: Failed to OpenFromFile (%s)\n", "",
                        "AddVideoMeta", metaPath);
    return 1;
  }
  // The by-path road takes the file without the box check; loading finds what lacks.
  const int arc = add_video(info.get(), parser.get(), dateTakenSec);
  // Ownership passes to m_lstVideoInfo only on success; on any other result the unique_ptr deletes
  // the record when the call ends.
  if (arc == KDC_OK) info.release();
  return arc;
}

// Same steps as AddVideoMeta, but the meta data comes from a caller buffer and must pass
// check_kvmf_for_digest before the header is read.
int DigestCreator::AddVideoMetaFromMemory(const uint8_t* buffer, uint32_t size, const char* videoPath,
                                          uint32_t dateTakenSec) {
  if (buffer == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pBuffer == NULL )\n");
    return KDC_NULL;
  }
  // A zero size is refused before anything is allocated.
  if (size == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( nBufferSize > 0 )\n");
    return KDC_INVALID;
  }
  if (videoPath == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( videoPath == NULL )\n");
    return KDC_NULL;
  }
  // Owned here until add_video keeps it.
  std::unique_ptr<VideoInfo> info(platform::New<VideoInfo>(nullptr));
  if (info == nullptr) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to allocate VideoInfo...\n\n");
    return KDC_NO_MEMORY;
  }
  if (info->SetMetaBuffer(buffer, size) != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to SetMetaBuffer...\n\n");
    return KDC_NO_MEMORY;
  }
  if (info->SetContentID(videoPath) != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to SetContentID...\n\n");
    return KDC_NO_MEMORY;
  }
  std::unique_ptr<kvmf::ParserDLL> parser(platform::New<kvmf::ParserDLL>());
  if (parser == nullptr) {
    KDC_ERROR(logger, "%s(%d),AddVideoMeta: failed to allocate kvmf::ParserDLL...\n\n");
    return KDC_NO_MEMORY;
  }
  uint32_t rc = parser->Initialize(nullptr);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to initialize KVMFParser. (%d)\n\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  KDC_DEBUG(logger, "%s(%d),DigestCreator::AddVideoMetaFromMemory():  pKvmfParserDLL->OpenFromMemory() starts.\n");
  rc = parser->OpenFromMemory(buffer, size);
  if (rc != 0) {
    // The record has no path on this road; "%s" receives a text, never a null.
    const char* path = info->m_pszMetaPath != nullptr ? info->m_pszMetaPath : "(null)";
    KDC_ERROR(logger, "%s(%d),Failed to OpenFromFile (%s)\n\n", path);
    KDC_ERROR(logger, "%s(%d),ksmr = %d\n", static_cast<int>(rc));
    KDC_ERROR(logger, "%s(%d),Failed to pKvmfParserDLL->OpenFromFile\n\n");
    KDC_ERROR(logger, "%s(%d),Failed to OpenFromFile (%s)\n\n", path);
    return 1;
  }
  KDC_DEBUG(logger, "%s(%d),DigestCreator::AddVideoMetaFromMemory():  pKvmfParserDLL->OpenFromMemory() ends.\n");
  // Any failed required box stops the add with the check's code, 1; the record and parser are
  // freed by their unique_ptrs.
  const int crc = check_kvmf_for_digest(parser.get());
  if (crc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to check_kvmf_for_digest(). ksmr(%d)\n\n", crc);
    return crc;
  }
  const int arc = add_video(info.get(), parser.get(), dateTakenSec);
  if (arc == KDC_OK) info.release();
  return arc;
}

// ---------------------------------------------------------------------------------
// Pipeline

VideoInfo* DigestCreator::video_by_index(uint32_t index) const {
  // After load_meta_data numbers videos by list position the direct lookup always hits; before
  // that, or after removals, a linear search is used. nullptr if no video carries the index.
  if (index < m_lstVideoInfo.size() && m_lstVideoInfo[index]->index == index) return m_lstVideoInfo[index];
  for (VideoInfo* v : m_lstVideoInfo)
    if (v->index == index) return v;
  return nullptr;
}

// Prefix sums of frameCount in list order. Example: counts 5, 3 and 4 give first frames 0, 5 and
// 8. It must run after the image loader has set frameCount, which load_meta_data ensures.
void DigestCreator::index_video_frames() {
  videoFirstFrame_.assign(m_lstVideoInfo.size(), 0);
  size_t at = 0;
  for (const VideoInfo* v : m_lstVideoInfo) {
    if (v->index < videoFirstFrame_.size()) videoFirstFrame_[v->index] = at;
    at += v->frameCount;
  }
}

// Turns a video index and a second within it into a place in m_FrameInfoPtrArray. Example: video 1
// starting at 5, second 2 gives 7. Any second outside 0 to frameCount-1, or a place past the list,
// gives false instead of a position.
bool DigestCreator::video_frame_position(uint32_t video, int64_t second, size_t* pos) const {
  if (video >= videoFirstFrame_.size()) return false;
  const VideoInfo* v = video_by_index(video);
  if (v == nullptr || second < 0 || second >= static_cast<int64_t>(v->frameCount)) return false;
  const size_t p = videoFirstFrame_[video] + static_cast<size_t>(second);
  if (p >= m_FrameInfoPtrArray.size()) return false;
  *pos = p;
  return true;
}

// The second is the frame's dateTaken minus its video's dateTaken, computed signed, so a frame
// dated before its video gives false rather than a wrapped position.
bool DigestCreator::frame_position(const FrameInfo* frame, size_t* pos) const {
  if (frame == nullptr) return false;
  const VideoInfo* v = video_by_index(frame->videoID);
  if (v == nullptr) return false;
  return video_frame_position(frame->videoID, static_cast<int64_t>(frame->dateTaken) - v->dateTaken, pos);
}

// Argument and state checks come before anything is released, so a refused call leaves the
// previous output in place.
int DigestCreator::CreateDigest(kdcOutputXML* out) {
  if (out == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pOutputXML == NULL )\n");
    return KDC_NULL;
  }
  if (m_pContentOrganizer == nullptr) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_pContentOrganizer != NULL )\n");
    return KDC_NOT_INITIALIZED;
  }
  KDC_DEBUG(logger, "%s(%d),DigestCreator::CreateDigest() start.\n\n");

  // A digest made again without Initialize starts from the added videos alone.
  for (Digest* d : digests) delete d;
  digests.clear();
  cutIntervals.clear();
  allDigestScores.clear();
  release_frames();
  platform::Free(outputXML.pStoryboardXML);
  platform::Free(outputXML.pDigestScoreXML);
  outputXML = kdcOutputXML{};
  // The serializer's pointer to the output texts freed just above is cleared, so it no longer
  // reaches them.
  if (m_pXMLSerializer != nullptr) m_pXMLSerializer->m_pOutputXML = nullptr;
  // Fresh loaders each run, so nothing loaded for a previous digest carries over; a failure of
  // either is logged with the image loader's message.
  delete m_metaLoaderImage;
  m_metaLoaderImage = platform::New<kcgl::KCmcKvmfVideoLoader>();
  delete m_metaLoaderAudio;
  m_metaLoaderAudio = platform::New<kcgl::KCmcKvmfAudioLoader>();
  if (m_metaLoaderImage == nullptr || m_metaLoaderAudio == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate (  m_metaLoaderImage  )\n");
    return KDC_NO_MEMORY;
  }
  // The new loaders need the current logger before they are used.
  propagate_logger();
  scoreEngine.ClearMetaData();

  vml::vmStopWatch watch;
  int rc;
  KDC_DEBUG(logger, "%s(%d),CreateDigest() remove_short_videos() start.\n\n");
  watch.Start();
  // Every step below returns at its first failure; until Process runs, the frame records remain
  // the creator's and are freed by the next release_frames.
  rc = remove_short_videos(&m_FrameInfoPtrArray, &m_lstVideoInfo, &params);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to remove_short_videos\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] remove_short_videos : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): load_meta_data() start.\n\n");
  watch.Start();
  // Builds the frame list and videoFirstFrame_; every later step relies on both.
  rc = load_meta_data(&m_FrameInfoPtrArray, &m_lstVideoInfo, &params);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to load_meta_data\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] load_meta_data : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): calc_digest_score() start.\n\n");
  watch.Start();
  rc = calc_digest_score(&m_FrameInfoPtrArray, &m_lstVideoInfo, &params);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to calc_digest_score\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] calc_digest_score : ", watch);

  // Only when all-video use is switched on does each video get one forced frame before grouping.
  if (params.cutAllUse != 0) {
    rc = update_digestscore_with_using_all_videos(&m_FrameInfoPtrArray, &m_lstVideoInfo, &params);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to update_digestscore_with_using_all_videos\n");
      return rc;
    }
  }

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): m_pContentOrganizer->Initialize() start.\n\n");
  watch.Start();
  rc = m_pContentOrganizer->Initialize(logger);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to initialize the Content Organizer\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] m_pContentOrganizer->Initialize : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): m_pContentOrganizer->Process() start.\n\n");
  watch.Start();
  // From here on the organiser owns the frame records; the creator keeps pointers.
  std::vector<FrameInfo*> handed = m_FrameInfoPtrArray;
  // Only with at least one video and one frame are the records taken to belong to the organiser,
  // so only then is the creator's list cleared without deleting on failure.
  const bool handOver = !m_lstVideoInfo.empty() && !handed.empty();
  rc = m_pContentOrganizer->Process(&handed, &digests, &params, static_cast<uint32_t>(m_lstVideoInfo.size()));
  if (rc != KDC_OK) {
    if (handOver) m_FrameInfoPtrArray.clear();
    KDC_ERROR(logger, "%s(%d),failed to process data in Content Organizer\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] m_pContentOrganizer->Process : ", watch);

  // The guard runs on every return after a successful Process, including failures of later steps,
  // so release_frames never deletes records the organiser frees; the pointers stay usable until
  // the organiser's Finalize below.
  struct FramesOwnedByOrganizer {
    DigestCreator* creator;
    ~FramesOwnedByOrganizer() {
      // The records go with the organiser's results (step 14 or the next run).
      creator->m_FrameInfoPtrArray.clear();
      creator->videoFirstFrame_.clear();
    }
  } framesGuard{this};

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): assign_subevent_id() start.\n\n");
  watch.Start();
  // Reads the first frame of each digest, so it needs the digests that Process appended.
  rc = assign_subevent_id(&digests, &m_lstVideoInfo, &params);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to assign_subevent_id\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] assign_subevent_id : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): allocate_digest_time() start.\n\n");
  watch.Start();
  // Splits params.totalDuration among the digests; each digest's digestTime drives the cut
  // selection that follows.
  rc = allocate_digest_time(&m_FrameInfoPtrArray, &digests, &params);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to allocate_digest_time\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] allocate_digest_time : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): select_digest_cut() start.\n\n");
  watch.Start();
  // Appends each digest's cuts to cutIntervals in digest order, with times in whole seconds.
  rc = select_digest_cut(&m_FrameInfoPtrArray, &digests, &params, &cutIntervals);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to select_digest_cut\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] select_digest_cut : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): merge_digest_cut() start.\n\n");
  watch.Start();
  // Merging needs the cuts in seconds, so it must run before the millisecond conversion.
  rc = merge_digest_cut(&m_FrameInfoPtrArray, &digests, &params, &cutIntervals);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to merge_digest_cut\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] merge_digest_cut : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): convert_digest_interval_start_time() start.\n\n");
  watch.Start();
  rc = convert_digest_interval_start_time(&cutIntervals, nullptr);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to convert_digest_interval_start_time\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] convert_digest_interval_start_time : ", watch);

  KDC_DEBUG(logger, "%s(%d),CreateDigest(): m_pXMLSerializer->SerializeXML() start.\n\n");
  watch.Start();
  // Still reads the frame records, which the guard keeps reachable until this function returns.
  rc = m_pXMLSerializer->SerializeXML(&m_FrameInfoPtrArray, &m_lstVideoInfo, &cutIntervals, &outputXML, &params);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to serializer xml buffer\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] m_pXMLSerializer->SerializeXML : ", watch);

  *out = outputXML;
  // The cuts outlive the frame records; their frame pointers are not kept.
  for (tag_kdcCutInterval& c : cutIntervals) c.frame = nullptr;

  // Releases the organiser's results and with them the frame records; the output has already been
  // copied to the caller and the cuts no longer point at frames.
  KDC_DEBUG(logger, "%s(%d),CreateDigest(): m_pContentOrganizer->Finalize() start.\n\n");
  watch.Start();
  rc = m_pContentOrganizer->Finalize();
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to finalize the Content Organizer\n");
    return rc;
  }
  watch.Stop();
  PrintTime("[time] m_pContentOrganizer->Finalize : ", watch);
  KDC_DEBUG(logger, "%s(%d),CreateDigest(): endt.\n\n");
  return KDC_OK;
}

// The threshold is the smallest of the seven cut minimums in seconds. Example: speech 3000 ms and
// all others 5000 ms give 3.0, so a 2.5-second video is deleted. The index is not advanced after
// an erase, so the next video is not skipped.
int DigestCreator::remove_short_videos(std::vector<FrameInfo*>*, std::vector<VideoInfo*>* videos,
                                       tag_kdcParams* p) {
  const float shortest = static_cast<float>(calc_cut_min_duration()) / 1000.0f;
  for (size_t i = 0; i < videos->size();) {
    VideoInfo* v = (*videos)[i];
    if (v->duration < shortest) {
      KDC_DEBUG(logger, "%s(%d),The video is too short: %s\n", v->m_pszContentID != nullptr ? v->m_pszContentID : "");
      delete v;
      videos->erase(videos->begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  // std::sort is not stable, so videos with equal dateTaken may end up in either order.
  if (p->clusteringTEC != 0 && !videos->empty())
    std::sort(videos->begin(), videos->end(),
              [](const VideoInfo* a, const VideoInfo* b) { return a->dateTaken < b->dateTaken; });
  return KDC_OK;
}

// Indexes are rewritten to list positions here, which is what video_by_index's direct lookup and
// index_video_frames depend on.
int DigestCreator::load_meta_data(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos,
                                  tag_kdcParams* p) {
  // Every frame record is accounted for before any is made.
  uint64_t total = 0;
  for (size_t i = 0; i < videos->size(); ++i) {
    (*videos)[i]->index = static_cast<uint32_t>(i);
    const float d = (*videos)[i]->duration;
    // The negated test also catches NaN; a length that cannot be counted in 32 bits is refused as
    // a memory failure.
    if (!(d < 4294967296.0f)) return KDC_NO_MEMORY;
    // Whole seconds only, and lengths under 1 second count as 0. Example: 3.7 and 10.2 seconds
    // give 13 records.
    total += d >= 1.0f ? static_cast<uint64_t>(d) : 0;
  }
  if (total > kMaxFrames) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_FrameInfoPtrArray )\n");
    return KDC_NO_MEMORY;
  }
  try {
    frames->reserve(static_cast<size_t>(total));
    videoFirstFrame_.reserve(videos->size());
    // One score row more per video than it has frames, hence total plus the number of videos.
    allDigestScores.reserve(static_cast<size_t>(total + videos->size()));
  } catch (...) {
    return KDC_NO_MEMORY;
  }
  KDC_DEBUG(logger, "%s(%d),m_metaLoaderImage->Load() start.\n\n");
  // The image loader creates the frame records; index_video_frames must follow it and come before
  // the audio loader, which works on the same list.
  int rc = m_metaLoaderImage->Load(*videos, *frames, *p);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d), Load failed\n\n");
    return rc;
  }
  index_video_frames();
  KDC_DEBUG(logger, "%s(%d),m_metaLoaderAudio->Load() start.\n\n");
  rc = m_metaLoaderAudio->Load(*videos, *frames, *p);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d), Load failed\n\n");
    return rc;
  }
  return KDC_OK;
}

// For each video the loaders put its weights into scoreEngine, the engine returns a score grid,
// and the grid is appended to allDigestScores. maxDigestScore and minDigestScore cover every row
// of every video. accumulated and frameOffset carry the time and list position where the next
// video begins.
int DigestCreator::calc_digest_score(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos,
                                     tag_kdcParams*) {
  double accumulated = 0.0;
  size_t frameOffset = 0;
  bool first = true;
  for (size_t i = 0; i < videos->size(); ++i) {
    double rate = 0.0;
    g_weightImageWatch.Start();
    int rc = m_metaLoaderImage->SetDigestWeight(scoreEngine, static_cast<int>(i), rate, accumulated);
    g_weightImageWatch.Stop();
    // Code 16 from a loader is accepted like 0; any other non-zero code is reported as 12.
    if (rc != 0 && rc != 16) {
      KDC_ERROR(logger, "%s(%d),calc_digest  failed\n\n");
      return 12;
    }
    g_weightAudioWatch.Start();
    rc = m_metaLoaderAudio->SetDigestWeight(scoreEngine, static_cast<int>(i), rate, accumulated);
    g_weightAudioWatch.Stop();
    if (rc != 0 && rc != 16) {
      KDC_ERROR(logger, "%s(%d),calc_digest  failed\n\n");
      return 12;
    }
    vml::vmMatrix m;
    g_sawtoothWatch.Start();
    rc = scoreEngine.CalcDigestScoreWithSawtoothWave((*videos)[i]->duration, m, rate);
    g_sawtoothWatch.Stop();
    if (rc != 0) {
      KDC_ERROR(logger, "%s(%d),CalcDigestScoreWithSawtoothWave()  failed\n\n");
      return rc;
    }
    // The engine's grid has one row more than the video has frames (seconds 0 to
    // the whole length); only the video's own frames are scored, and the next video
    // starts after them.
    const uint32_t count = (*videos)[i]->frameCount;
    try {
      // Example: videos of 3 and 2 frames with grids of 4 and 3 rows score frames 0 to 2, then
      // frames 3 and 4; the extra row of each grid only enters allDigestScores and the min and
      // max.
      for (uint32_t j = 0; j < m.rows(); ++j) {
        const double s = m[j][0];
        allDigestScores.push_back(s);
        if (first || s > maxDigestScore) maxDigestScore = s;
        if (first || s < minDigestScore) minDigestScore = s;
        first = false;
        if (j < count && frameOffset + j < frames->size()) (*frames)[frameOffset + j]->CalcTotalDigestScore();
      }
    } catch (...) {
      return KDC_NO_MEMORY;
    }
    g_clearWatch.Start();
    // The engine is cleared after each video so the next one's weights start empty.
    rc = scoreEngine.ClearMetaData();
    g_clearWatch.Stop();
    if (rc != 0) {
      KDC_ERROR(logger, "%s(%d),ClearMetaData()  failed\n\n");
      return rc;
    }
    accumulated += (*videos)[i]->duration;
    frameOffset += count;
  }
  const int rc = scoreEngine.ClearMetaData();
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),ClearMetaData()  failed\n\n");
    return rc;
  }
  return KDC_OK;
}

// Frames are grouped into runs that end where videoID rises. In each run the frame with the lowest
// score, earliest on a tie, gets score 1.0, unless it is the run's first frame; then the second
// lowest does. Example: scores 0.2, 0.5 and 0.1 at places 10, 11 and 12 give place 12 score 1.0;
// scores 0.1 and 0.4 at 10 and 11 give place 11. A run of one frame sets that frame.
int DigestCreator::update_digestscore_with_using_all_videos(std::vector<FrameInfo*>* frames,
                                                            std::vector<VideoInfo*>*, tag_kdcParams*) {
  struct Pair {
    float score;
    size_t position;
  };
  std::vector<Pair> group;
  auto close = [&]() {
    if (group.empty()) return;
    const size_t firstPosition = group.front().position;
    std::sort(group.begin(), group.end(), [](const Pair& a, const Pair& b) {
      if (a.score != b.score) return a.score < b.score;
      return a.position < b.position;
    });
    size_t chosen = group[0].position;
    if (group.size() >= 2 && chosen == firstPosition) chosen = group[1].position;
    (*frames)[chosen]->score = 1.0f;
    group.clear();
  };
  try {
    for (size_t i = 0; i < frames->size(); ++i) {
      if (i > 0 && (*frames)[i]->videoID > (*frames)[i - 1]->videoID) close();
      group.push_back({(*frames)[i]->score, i});
    }
  } catch (...) {
    return KDC_NO_MEMORY;
  }
  close();
  return KDC_OK;
}

// Each video below the first video of a later digest takes that video's index as subEventID.
// Example: digests starting at videos 0, 2 and 5 give videos 0 and 1 the ID 2 and videos 2 to 4
// the ID 5; videos 5 and up keep their value. It relies on the list being in index order.
int DigestCreator::assign_subevent_id(std::vector<Digest*>* ds, std::vector<VideoInfo*>* videos, tag_kdcParams*) {
  size_t cursor = 0;
  for (Digest* d : *ds) {
    if (d->frames.empty()) continue;
    const uint32_t f = d->frames.front()->videoID;
    while (cursor < videos->size() && (*videos)[cursor]->index < f) {
      (*videos)[cursor]->subEventID = f;
      ++cursor;
    }
  }
  return KDC_OK;
}

// ---------------------------------------------------------------------------------
// Cut choice and timing

uint32_t DigestCreator::calc_cut_min_duration() {
  // All seven minimums are in milliseconds; the result is too, and callers divide by 1000
  // themselves.
  const uint32_t all[7] = {params.cutMinDurationSpeech,  params.cutMinDurationLaughter, params.cutMinDurationCheering,
                           params.cutMinDurationApplause, params.cutMinDurationMusic,    params.cutMinDurationLandscape,
                           params.cutMinDurationFace};
  return *std::min_element(all, all + 7);
}

// Returns seconds, truncated from milliseconds. Kind follows the pass of
// calc_digest_interval_time: 0 looks up the frame's metaType, 1 uses landscape and 2 uses face.
// Example: speech 2500 ms gives 2.
uint32_t DigestCreator::get_cut_min_duration_by_meta(uint32_t frameIndex, uint32_t kind) {
  // An out-of-range frame logs and yields 3, which the caller uses as a length like any other
  // result.
  if (frameIndex >= m_FrameInfoPtrArray.size()) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( uiFrameCt < m_FrameInfoPtrArray.size() )\n");
    return 3;
  }
  switch (kind) {
    case 0:
      switch (m_FrameInfoPtrArray[frameIndex]->metaType) {
        case 10: return params.cutMinDurationSpeech / 1000;
        case 11: return params.cutMinDurationLaughter / 1000;
        case 13: return params.cutMinDurationCheering / 1000;
        case 12: return params.cutMinDurationApplause / 1000;
        case 14: return params.cutMinDurationMusic / 1000;
        // A metaType with no match gives a 1-second minimum.
        default: return 1;
      }
    case 1: return params.cutMinDurationLandscape / 1000;
    case 2: return params.cutMinDurationFace / 1000;
    default: return 0;
  }
}

// Each digest's weight is log(frame count) times (its score sum / mean sum). Every digest but the
// last gets T times its share of the summed weights, rounded to whole seconds, and the last takes
// the rest. Example: T 60000, 10 and 100 frames, equal sums: logs 2.303 and 4.605, S 6.908, first
// gets 20000 and last 40000.
int DigestCreator::allocate_digest_time(std::vector<FrameInfo*>*, std::vector<Digest*>* ds, tag_kdcParams* p) {
  const uint32_t T = p->totalDuration;
  const size_t count = ds->size();
  if (count == 0) return KDC_OK;
  std::vector<float> sums(count, 0.0f), ratios(count, 1.0f), logs(count, 0.0f);
  float total = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    for (const FrameInfo* f : (*ds)[i]->frames) sums[i] += f->score;
    total += sums[i];
    // An empty digest counts as one frame, whose log is 0, so it gets no time from the
    // proportional split.
    logs[i] = std::log(static_cast<float>(std::max<size_t>(1, (*ds)[i]->frames.size())));
  }
  const float mean = total / static_cast<float>(count);
  // A zero mean (every score 0) weighs all events alike.
  if (mean != 0.0f)
    for (size_t i = 0; i < count; ++i) ratios[i] = sums[i] / mean;
  float S = 0.0f;
  for (size_t i = 0; i < count; ++i) S += logs[i] * ratios[i];
  uint64_t given = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    double t;
    // The +0.5 rounds to the nearest millisecond when truncated below.
    if (S != 0.0f && std::isfinite(S)) t = static_cast<double>(logs[i] * static_cast<float>(T) / S * ratios[i]) + 0.5;
    else t = static_cast<double>(T) / static_cast<double>(count) + 0.5;  // events of one frame each: an even split
    uint32_t ti = 0;
    if (t > 0.0) ti = t >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
    // Nearest whole second: 12345 becomes 12000 and 12500 becomes 13000.
    const uint32_t rounded = static_cast<uint32_t>(((static_cast<uint64_t>(ti) + 500) / 1000) * 1000);
    (*ds)[i]->digestTime = rounded;
    given += rounded;
  }
  // If rounding has given away more than T, the last digest gets 0 instead of a wrapped remainder.
  if (given > T) {
    KDC_ERROR(logger, "%s(%d),allocate_digest_time:: uiDigestTime is invalid. uiDigestTime = %d\n",
              static_cast<int>(static_cast<uint32_t>(T - given)));
    ds->back()->digestTime = 0;
  } else {
    ds->back()->digestTime = static_cast<uint32_t>(T - given);
  }
  return KDC_OK;
}

// Each digest is first given 1.5 times its allotted time to choose from, and remove_similar_cuts
// then trims its cuts back to the allotted time. Example: 20000 ms allotted gives a 30000 ms
// target.
int DigestCreator::select_digest_cut(std::vector<FrameInfo*>*, std::vector<Digest*>* ds, tag_kdcParams*,
                                     std::vector<tag_kdcCutInterval>* cuts) {
  uint64_t frameOffset = 0;
  for (Digest* d : *ds) {
    std::vector<double> scores;
    std::vector<tag_kdcCutInterval> intervals;
    try {
      scores.reserve(d->frames.size());
      for (const FrameInfo* f : d->frames) scores.push_back(f->score);
    } catch (...) {
      return KDC_NO_MEMORY;
    }
    KDC_DEBUG(logger, "%s(%d),select_digest_cut(): calc_digest_interval_time(): start.\n");
    const uint32_t target = static_cast<uint32_t>(static_cast<double>(d->digestTime) * 1.5);
    const uint32_t off = static_cast<uint32_t>(std::min<uint64_t>(frameOffset, 0xFFFFFFFFu));
    int rc = calc_digest_interval_time(&intervals, d, scores, target, off);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to calc_digest_interval_time\n");
      return rc;
    }
    KDC_DEBUG(logger, "%s(%d),select_digest_cut(): remove_similar_cuts(): start.\n");
    rc = remove_similar_cuts(&intervals, d, scores, d->digestTime, off);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to remove_similar_cuts\n");
      return rc;
    }
    try {
      cuts->insert(cuts->end(), intervals.begin(), intervals.end());
    } catch (...) {
      return KDC_NO_MEMORY;
    }
    frameOffset += d->frames.size();
  }
  return KDC_OK;
}

// The pass number picks one of three orders, rotating through the order set by digestMode: mode 2
// is landscape, audio, face; mode 3 is face, audio, landscape; any other mode is audio, landscape,
// face. A kinds of 0 is treated as 3. Example: mode 0, pass 4 gives 4 % 3 = 1, the landscape
// order.
int DigestCreator::sort_by_portfolio_method(uint32_t pass, uint32_t kinds,
                                            std::vector<tag_kdcDigestScoreExtraction>* e) {
  typedef bool (*Cmp)(const tag_kdcDigestScoreExtraction&, const tag_kdcDigestScoreExtraction&);
  const uint32_t r = pass % (kinds == 0 ? 3 : kinds);
  Cmp order[3];
  switch (params.digestMode) {
    case 2: order[0] = compare_small_land; order[1] = compare_small_audio; order[2] = compare_small_face; break;
    case 3: order[0] = compare_small_face; order[1] = compare_small_audio; order[2] = compare_small_land; break;
    default: order[0] = compare_small_audio; order[1] = compare_small_land; order[2] = compare_small_face; break;
  }
  // std::sort is not stable, so frames with equal scores may come in any order.
  std::sort(e->begin(), e->end(), order[r % 3]);
  // Mode 0: a pass for landscape falls back to the total score when no frame has a
  // landscape score above 0.3.
  if (params.digestMode == 0 && r == 1 && !e->empty() && e->front().landscape <= 0.3f)
    std::sort(e->begin(), e->end(), compare_small_total);
  return KDC_OK;
}

// Chooses seconds of one digest in passes. Each pass sorts by one kind of score and takes the best
// frame not yet chosen, adds a window of neighbours around it, then restores time order.
// Afterwards each run of chosen seconds becomes one cut, with start and length in seconds of its
// first frame's video.
int DigestCreator::calc_digest_interval_time(std::vector<tag_kdcCutInterval>* intervals, Digest* digest,
                                             const std::vector<double>& scores, uint32_t targetMs, uint32_t) {
  if (scores.empty() || digest == nullptr) return KDC_INVALID;
  // Margin and shortest cut are whole seconds, truncated: 2500 ms gives 2.
  const uint32_t marginS = static_cast<uint32_t>(params.cutStartMargin / 1000.0);
  const int64_t shortS = static_cast<int64_t>(calc_cut_min_duration() / 1000.0);
  const size_t n = digest->frames.size();
  // A margin longer than the digest leaves no room for any window, so the digest is refused.
  if (marginS > scores.size() || marginS > n) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( cutStartMargin <= vScalar.size() )\n");
    return KDC_INVALID;
  }
  // Milliseconds against seconds, as the margin check has always compared them.
  if (targetMs < marginS) {
    if (targetMs == 0) return KDC_OK;
    KDC_ERROR(logger, "%s(%d),Invalid params !( cutStartMargin <= uiDigestMilliSec )\n");
    return KDC_INVALID;
  }
  // A zero target with a zero margin gets here and yields no cuts, not an error.
  if (targetMs == 0) return KDC_OK;
  std::vector<tag_kdcDigestScoreExtraction> E;
  std::vector<int64_t> seconds;      // each frame's second in its video
  std::vector<int64_t> lengths;      // its video's whole length + 1
  std::vector<size_t> positions;     // its place in the frame list (or SIZE_MAX)
  try {
    E.reserve(n);
    seconds.reserve(n);
    lengths.reserve(n);
    positions.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const FrameInfo* f = digest->frames[i];
      // The entry's index is the frame's place in the digest; compare_time sorts by it, so after
      // that sort E[i] is frame i again.
      E.push_back({f->score, f->faceScore, f->audioScore, f->imageScore, f->landscapeScore, static_cast<uint32_t>(i), 0});
      const VideoInfo* v = video_by_index(f->videoID);
      seconds.push_back(v != nullptr ? static_cast<int64_t>(f->dateTaken) - v->dateTaken : 0);
      lengths.push_back(v != nullptr ? static_cast<int64_t>(v->duration) + 1 : 0);
      size_t pos = SIZE_MAX;
      // A frame whose place cannot be found keeps SIZE_MAX; its pass then uses the shortest cut
      // instead of a per-meta minimum, and its cut carries no frame pointer.
      if (!frame_position(f, &pos)) pos = SIZE_MAX;
      positions.push_back(pos);
    }
  } catch (...) {
    return KDC_NO_MEMORY;
  }
  const int64_t size = static_cast<int64_t>(n);
  // Whole seconds: 30500 ms gives 30.
  const int64_t targetS = static_cast<int64_t>(targetMs / 1000.0);
  int64_t cutMin = shortS;
  for (uint32_t k = 0;; ++k) {
    // Passes rotate through three score orders, so a long selection alternates between the kinds.
    sort_by_portfolio_method(k, 3, &E);
    int64_t used = 0;
    for (const auto& e : E) used += checkFrame(e) ? 1 : 0;
    // Stops once the target is met or every frame has been chosen.
    if (used >= targetS || used >= size) break;
    size_t ci = 0;
    while (ci < E.size() && E[ci].chosen) ++ci;
    if (ci == E.size()) break;
    // The first unchosen entry is the best of this pass's kind that is still free.
    E[ci].chosen = 1;
    const int64_t c = E[ci].index;
    const size_t pos = positions[static_cast<size_t>(c)];
    // The cut length depends on the kind this pass sorted by and, for pass kind 0, on the frame's
    // meta type.
    cutMin = pos != SIZE_MAX ? get_cut_min_duration_by_meta(static_cast<uint32_t>(std::min<size_t>(pos, 0xFFFFFFFFu)), k % 3)
                             : shortS;
    int64_t added = 1;
    // Back to time order so that the neighbours of c are at c-1, c+1 and so on.
    std::sort(E.begin(), E.end(), compare_time);
    // Example: margin 2 and cutMin 5 give w = max(2, 2.5) = 2, so c-2 to c-1 are marked before it
    // and c+1 to c+2 after it: five seconds in all, the cut minimum.
    const int64_t w = static_cast<int64_t>(std::max(static_cast<double>(marginS), cutMin * 0.5));
    const int64_t second = seconds[static_cast<size_t>(c)];
    // Stops one frame early when the digest would be full, leaving room for the extra frame chosen
    // below.
    auto full = [&]() { return used + added >= targetS || used + added >= size - 1; };
    for (int64_t j = 1; j <= w; ++j) {
      if (full()) break;
      const int64_t at = c - j;
      // Does not step before the start of the frame's own video.
      if (at >= 0 && second - j >= 0) {
        if (!E[static_cast<size_t>(at)].chosen) ++added;
        E[static_cast<size_t>(at)].chosen = 1;
      }
    }
    // Signed bounds: a window wider than the cut gives no forward step at all.
    for (int64_t j = 1; j <= cutMin - w - 1; ++j) {
      if (full()) break;
      const int64_t at = c + j;
      // Does not step past its video's length plus one second.
      if (at < size && second + j < lengths[static_cast<size_t>(c)]) {
        if (!E[static_cast<size_t>(at)].chosen) ++added;
        E[static_cast<size_t>(at)].chosen = 1;
      }
    }
    // When the count is one short of the target, or of size-1, one extra frame is marked. Example:
    // target 10, 4 already used and 5 added give 4+1+5 = 10, so one more is marked.
    if (used + 1 + added == targetS || used + 1 + added == size - 1) {
      bool done = false;
      // The extra frame is searched first from the end of the forward window onward, then backward
      // from just before the backward window.
      for (int64_t at = std::max<int64_t>(0, c + cutMin - w); at < size; ++at) {
        if (!E[static_cast<size_t>(at)].chosen) {
          E[static_cast<size_t>(at)].chosen = 1;
          done = true;
          break;
        }
      }
      for (int64_t at = std::min<int64_t>(size - 1, c - w - 1); !done && at >= 0; --at) {
        if (!E[static_cast<size_t>(at)].chosen) {
          E[static_cast<size_t>(at)].chosen = 1;
          done = true;
        }
      }
    }
  }
  std::sort(E.begin(), E.end(), compare_time);
  // Runs of consecutive chosen seconds, in time order, each become one cut.
  for (size_t i = 0; i < n;) {
    if (!E[i].chosen) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && E[j].chosen) ++j;
    FrameInfo* f = nullptr;
    // The cut keeps the record of its first second, or null when its place is unknown.
    size_t pos = positions[i];
    if (pos != SIZE_MAX) f = m_FrameInfoPtrArray[pos];
    const FrameInfo* first = digest->frames[i];
    const VideoInfo* v = video_by_index(first->videoID);
    if (v != nullptr) {
      const double vd = v->duration;
      int64_t start = static_cast<int64_t>(first->dateTaken) - v->dateTaken;
      int64_t length = static_cast<int64_t>(j - i);
      // A start beyond the video's length moves to the length minus the shortest cut, which may
      // become negative and is raised to 0 below.
      if (vd < static_cast<double>(start)) start = static_cast<int64_t>(vd - static_cast<double>(shortS));
      // Every cut lasts at least the shortest cut minimum.
      length = std::max(length, shortS);
      // Example: length 10.0, start 8, a run of 3 and shortest 4 give length 4; 12 passes 10, so
      // the length becomes 2 and, being at most 2, the cut is start 8, length 2.
      if (vd < static_cast<double>(start + length)) {
        length = static_cast<int64_t>(vd - static_cast<double>(start));
        if (length <= 2) {
          start = static_cast<int64_t>(vd - 2.0);
          length = 2;
        }
      }
      start = std::max<int64_t>(start, 0);
      // The cut's times are seconds of the first frame's video, so the cut names that
      // video, also when its run reaches the event's last frame in a later video.
      const uint32_t videoIndex = first->videoID;
      try {
        intervals->push_back({static_cast<uint32_t>(intervals->size()), videoIndex,
                              static_cast<uint32_t>(std::min<int64_t>(start, 0xFFFFFFFF)),
                              static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(length, 0), 0xFFFFFFFF)), f});
      } catch (...) {
        return KDC_NO_MEMORY;
      }
    }
    i = j;
  }
  return KDC_OK;
}

// Compares the first n seconds of both cuts, n being the shorter length, pair by pair: n*n
// distances whose upper middle value is returned. Example: n 2 gives four distances, sorted, and
// the third is the result.
uint32_t DigestCreator::calc_distance_cut_timeline(Digest* digest, const tag_kdcCutInterval& a,
                                                   const tag_kdcCutInterval& b, uint32_t, uint32_t calcFrames) {
  if (digest == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigest == NULL )\n");
    return KDC_NULL;
  }
  // Both tests only log; the calculation runs on with the shorter length.
  if (a.duration < calcFrames)
    KDC_ERROR(logger, "%s(%d),calc_distance_cut_timeline() error: uiCalcFrames is invalid. uiCalcFrames = %d\n\n",
              static_cast<int>(calcFrames));
  if (b.duration < calcFrames)
    KDC_ERROR(logger, "%s(%d),calc_distance_cut_timeline() error: uiCalcFrames is invalid. uiCalcFrames = %d\n\n",
              static_cast<int>(calcFrames));
  const uint32_t n = std::min(a.duration, b.duration);
  // A zero-length cut gives 0xFFFFFFFE, the start value of remove_similar_cuts' search, so such a
  // pair is never strictly closer than another.
  if (n == 0) return 0xFFFFFFFEu;
  std::vector<uint32_t> d;
  try {
    d.reserve(static_cast<size_t>(n) * n);
  } catch (...) {
    return 0xFFFFFFFEu;
  }
  for (uint32_t i = 0; i < n; ++i) {
    size_t pa = 0;
    if (!video_frame_position(a.videoIndex, static_cast<int64_t>(a.start) + i, &pa)) {
      KDC_ERROR(logger, "%s(%d),calc_distance_cut_timeline() error: uiStartPos is invalid. uiStartPos = %d\n\n",
                static_cast<int>(a.start + i));
      // A second whose place cannot be found gives 0, which ranks the pair as the closest.
      return 0;
    }
    for (uint32_t j = 0; j < n; ++j) {
      size_t pb = 0;
      if (!video_frame_position(b.videoIndex, static_cast<int64_t>(b.start) + j, &pb)) {
        KDC_ERROR(logger, "%s(%d),calc_distance_cut_timeline() error: uiStartPos is invalid. uiStartPos = %d\n\n",
                  static_cast<int>(b.start + j));
        return 0;
      }
      d.push_back(CalcSimilarityDistanceCEMD(&m_FrameInfoPtrArray[pa]->meta.similarity,
                                             &m_FrameInfoPtrArray[pb]->meta.similarity));
    }
  }
  std::sort(d.begin(), d.end());
  return d[d.size() / 2];
}

// The upper middle of the cut's per-second scores. Example: 0.1, 0.7, 0.3 and 0.5 sort to 0.1,
// 0.3, 0.5 and 0.7, and s[2] = 0.5 is returned. A zero length logs and returns 3.0; a second whose
// place cannot be found returns 0.
float DigestCreator::calc_cut_score(Digest*, const tag_kdcCutInterval& cut, uint32_t) {
  if (cut.duration == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( interval.nDuration > 0 )\n");
    return 3.0f;
  }
  std::vector<float> s;
  try {
    s.reserve(cut.duration);
  } catch (...) {
    return 0.0f;
  }
  for (uint32_t i = 0; i < cut.duration; ++i) {
    size_t pos = 0;
    if (!video_frame_position(cut.videoIndex, static_cast<int64_t>(cut.start) + i, &pos)) {
      KDC_ERROR(logger, "%s(%d),calc_cut_score() error: uiStartPos is invalid. uiStartPos = %d\n\n",
                static_cast<int>(cut.start + i));
      return 0.0f;
    }
    s.push_back(m_FrameInfoPtrArray[pos]->score);
  }
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}

// While the cuts' total length in seconds exceeds the allotted seconds and more than one cut is
// left, the closest neighbouring pair loses its cut with the lower middle score. Cut lengths here
// are still in seconds, since the millisecond conversion comes later.
int DigestCreator::remove_similar_cuts(std::vector<tag_kdcCutInterval>* I, Digest* digest,
                                       const std::vector<double>& scores, uint32_t allottedMs, uint32_t frameOffset) {
  if (scores.empty() || digest == nullptr) return KDC_INVALID;
  const uint32_t marginS = static_cast<uint32_t>(params.cutStartMargin / 1000.0);
  if (marginS > scores.size()) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( cutStartMargin <= vScalar.size() )\n");
    return KDC_INVALID;
  }
  if (allottedMs < marginS) {
    if (allottedMs == 0) return KDC_OK;
    KDC_ERROR(logger, "%s(%d),Invalid params !( cutStartMargin <= uiDigestMilliSec )\n");
    return KDC_INVALID;
  }
  // Whole seconds: 10900 ms allows 10.
  const uint64_t allottedS = allottedMs / 1000;
  const uint32_t shortS = static_cast<uint32_t>(calc_cut_min_duration() / 1000.0f);
  // Neighbour distances are kept and only the pair that a removal creates is measured
  // again; the choice is the same as measuring every pair each round.
  std::vector<uint32_t> d;
  try {
    for (size_t i = 0; i + 1 < I->size(); ++i)
      d.push_back(calc_distance_cut_timeline(digest, (*I)[i], (*I)[i + 1], frameOffset, shortS));
  } catch (...) {
    return KDC_NO_MEMORY;
  }
  for (;;) {
    uint64_t sum = 0;
    for (const tag_kdcCutInterval& c : *I) sum += c.duration;
    if (sum <= allottedS || I->size() <= 1) return KDC_OK;
    size_t best = 0;
    uint32_t bestD = 0xFFFFFFFEu;
    // The first smallest distance wins a tie.
    for (size_t i = 0; i < d.size(); ++i)
      if (d[i] < bestD) {
        best = i;
        bestD = d[i];
      }
    const float sa = calc_cut_score(digest, (*I)[best], frameOffset);
    const float sb = calc_cut_score(digest, (*I)[best + 1], frameOffset);
    // The left cut is removed when both scores are equal.
    const size_t k = sa <= sb ? best : best + 1;
    I->erase(I->begin() + static_cast<std::ptrdiff_t>(k));
    // Pairs (k-1, k) and (k, k+1) become the one pair (k-1, k).
    if (k < d.size()) d.erase(d.begin() + static_cast<std::ptrdiff_t>(k));
    else d.pop_back();
    if (k >= 1 && k - 1 < d.size()) d[k - 1] = calc_distance_cut_timeline(digest, (*I)[k - 1], (*I)[k], frameOffset, shortS);
  }
}

// One pass over all digests' cuts: a cut joins the next when both are in the same video and the
// next starts at the first's end or one second after it. A joined pair is not joined again in the
// same pass, and the result keeps the first cut's id and frame. Example: start 10, length 4 (end
// 14) and start 15, length 3 give start 10, length 8; a next cut starting at 13 overlaps and stays
// separate.
int DigestCreator::merge_digest_cut(std::vector<FrameInfo*>*, std::vector<Digest*>*, tag_kdcParams*,
                                    std::vector<tag_kdcCutInterval>* cuts) {
  // An empty list is an error: every digest produced no cut.
  if (cuts->empty()) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( pDigestIntervalArray->size() >= 1 )\n");
    return KDC_INVALID;
  }
  if (cuts->size() == 1) {
    KDC_DEBUG(logger, "%s(%d),merge_digest_cut(): pDigestIntervalArray->size() = 1 \n");
    return KDC_OK;
  }
  std::vector<tag_kdcCutInterval> merged;
  try {
    merged.reserve(cuts->size());
    size_t i = 0;
    while (i < cuts->size()) {
      tag_kdcCutInterval a = (*cuts)[i];
      if (i + 1 < cuts->size()) {
        const tag_kdcCutInterval& b = (*cuts)[i + 1];
        const uint64_t end = static_cast<uint64_t>(a.start) + a.duration;
        if (a.videoIndex == b.videoIndex && end <= b.start && b.start <= end + 1) {
          a.duration = b.start + b.duration - a.start;
          merged.push_back(a);
          i += 2;
          continue;
        }
      }
      merged.push_back(a);
      ++i;
    }
  } catch (...) {
    return KDC_NO_MEMORY;
  }
  cuts->swap(merged);
  return KDC_OK;
}

// Cut times go from seconds to milliseconds in place: start 10, length 8 become 10000 and 8000.
int DigestCreator::convert_digest_interval_start_time(std::vector<tag_kdcCutInterval>* cuts,
                                                      const std::vector<double>*) {
  for (tag_kdcCutInterval& c : *cuts) {
    c.start *= 1000;
    c.duration *= 1000;
  }
  return KDC_OK;
}

// Distance between the first seconds of two cuts only; if either second cannot be placed the
// result is 0xFFFFFFFE.
uint32_t DigestCreator::calc_distance_cut(Digest* digest, const tag_kdcCutInterval& a, const tag_kdcCutInterval& b,
                                          uint32_t) {
  if (digest == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigest == NULL )\n");
    return KDC_NULL;
  }
  size_t pa = 0, pb = 0;
  if (!video_frame_position(a.videoIndex, a.start, &pa) || !video_frame_position(b.videoIndex, b.start, &pb))
    return 0xFFFFFFFEu;
  return CalcSimilarityDistanceCEMD(&m_FrameInfoPtrArray[pa]->meta.similarity,
                                    &m_FrameInfoPtrArray[pb]->meta.similarity);
}

// Scores are divided by the largest score that is positive and below 100. Runs above the threshold
// become intervals, starting from index 1, and a run still open at the last score is not added.
// Example: 0, 50, 80 and 20 with threshold 0.5 give 0.625, 1.0 and 0.25, so one interval: start 1,
// length 2.
int DigestCreator::calc_digest_interval_threshold(std::vector<tag_kdcCutInterval>* intervals,
                                                  const std::vector<double>& scores, double threshold) {
  if (scores.empty()) return KDC_INVALID;
  double m = 0.0;
  for (double s : scores)
    if (s < 100.0 && s > m) m = s;
  bool inRun = false;
  size_t runStart = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    // If no score qualified as the largest, every value is 0 and no run opens for a non-negative
    // threshold.
    const double v = m != 0.0 ? scores[i] / m : 0.0;
    if (v > threshold) {
      if (!inRun) {
        inRun = true;
        runStart = i;
      }
    } else if (inRun) {
      inRun = false;
      try {
        intervals->push_back({static_cast<uint32_t>(intervals->size()), 0, static_cast<uint32_t>(runStart),
                              static_cast<uint32_t>(i - runStart), nullptr});
      } catch (...) {
        return KDC_NO_MEMORY;
      }
    }
  }
  return KDC_OK;
}

// ---------------------------------------------------------------------------------
// Debug outputs

int DigestCreator::serialize_csv_digestscore(uint32_t kind) {
  // The result of mkdir is not checked; an existing directory is fine, and a missing one shows up
  // as the fopen failure below.
  mkdir("./output_csv", 0777);
  std::string text;
  try {
    for (const FrameInfo* f : m_FrameInfoPtrArray) {
      float v;
      // Kind picks the field written, one value per frame in list order; any unlisted kind writes
      // the total score.
      switch (kind) {
        case 1: v = f->faceScore; break;
        case 2: v = f->imageScore; break;
        case 3: v = f->audioScore; break;
        case 4: v = f->landscapeScore; break;
        case 5: v = f->blackFrameScore; break;
        default: v = f->score; break;
      }
      char line[64];
      std::snprintf(line, sizeof line, "%f\n", static_cast<double>(v));
      text += line;
    }
  } catch (...) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pDigestScoreCSV )\n");
    return KDC_NO_MEMORY;
  }
  static const char* const kNames[6] = {"TotalDigestScore.csv", "FaceDigestScore.csv",      "ImageDigestScore.csv",
                                        "AudioDigestScore.csv", "LandscapeDigestScore.csv", "BlackFrameScore.csv"};
  // The files go into the directory made above; a kind without a name dumps the total
  // score under the total's name.
  const std::string path = std::string("output_csv/") + kNames[kind < 6 ? kind : 0];
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::printf("failed to open digestscore.xml");
    return 11;
  }
  // The text already ends in a newline, so the file ends with an empty line.
  std::fprintf(file, "%s\n", text.c_str());
  std::fclose(file);
  return KDC_OK;
}

int DigestCreator::serialize_filmroll_digestscore(uint32_t) { return KDC_OK; }

// Finds the encoded image nearest to a time and writes its bytes to a file: a first
// GetNearestImage call with no buffers asks only for the size, and a second call fills a buffer of
// that size. Once the file is open, every exit after it closes the parser.
int DigestCreator::write_nearest_encoded_image(double seconds, const char* metaPath, const char* outputImagePath) {
  if (metaPath == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( strFileName == NULL )\n");
    return KDC_NULL;
  }
  if (outputImagePath == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( strOutputImgFileName == NULL )\n");
    return KDC_NULL;
  }
  kvmf::ParserDLL parser;
  uint32_t rc = parser.Initialize(nullptr);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to initialize KVMFParser. (%d)\n\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  rc = parser.OpenFromFile(metaPath, 0);
  if (rc != 0) return static_cast<int>(rc);
  tag_kvmfTimelineHeader header;
  std::memset(&header, 0, sizeof header);
  rc = parser.GetTimelineHeader(kcgl::KVMF_CLSID_ENCODED_IMAGE, &header);
  // A failed header read is only logged; the header stays zeroed, so the position falls back to 0.
  if (rc != 0) KDC_ERROR(logger, "%s(%d),ksmr = %d\n\n", static_cast<int>(rc));
  uint32_t position = 0;
  if (header.timeline.nTimelineValue2 != 0) {
    // Seconds times value1 over value2, truncated and capped at 32 bits. Example: 2.5 * 90 / 30
    // gives 7.
    const double p = seconds * header.timeline.nTimelineValue1 / header.timeline.nTimelineValue2;
    if (p > 0.0) position = p >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(p);
  }
  uint32_t size = 0;
  rc = parser.GetNearestImage(kcgl::KVMF_CLSID_ENCODED_IMAGE, position, nullptr, nullptr, &size);
  // Code 12 on the size query is accepted like success.
  if (rc != 0 && rc != 12) {
    // No size, no image: the call ends here, before anything is allocated.
    KDC_DEBUG(logger, "%s(%d),m_pKvmfParser->GetNearestImage() failed, ksmr = %d\n", static_cast<int>(rc));
    parser.Close();
    return static_cast<int>(rc);
  }
  std::vector<uint8_t> image;
  try {
    image.resize(size);
  } catch (...) {
    parser.Close();
    return KDC_NO_MEMORY;
  }
  tag_kvmfImageElementHeader element;
  std::memset(&element, 0, sizeof element);
  rc = parser.GetNearestImage(kcgl::KVMF_CLSID_ENCODED_IMAGE, position, &element, image.empty() ? nullptr : image.data(),
                              &size);
  if (rc != 0) {
    parser.Close();
    return static_cast<int>(rc);
  }
  FILE* file = std::fopen(outputImagePath, "wb");
  if (file == nullptr) {
    parser.Close();
    return 11;
  }
  // A zero size writes nothing and counts as written, so an empty output file is created and the
  // call still succeeds.
  const size_t written = size != 0 ? std::fwrite(image.data(), size, 1, file) : 1;
  // A failed close counts as a write failure, since buffered bytes may not have reached the file.
  const bool closed = std::fclose(file) == 0;
  if (written != 1 || !closed) {
    parser.Close();
    return 11;
  }
  rc = parser.Close();
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),Failed to Close(). ksmr(%d)\n\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  return KDC_OK;
}

}  // namespace kdc
