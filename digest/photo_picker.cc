/*
 * Implements the state object behind one kdp handle and the C entry points that lock the handle
 * and forward to it. Photos arrive one at a time through AddPhotoMeta, which builds a PhotoInfo
 * from the metadata blob, scores it with the current rating weight and scoring mode, and queues
 * it. PickupPhoto hands the queued records to the content organiser, which fills the digests. It
 * then builds two heap lists: every record's score in intake order, and the picked IDs, taken
 * best-first up to n and then reordered with comp_data_taken. The picker owns both lists until the
 * next successful pickup or Finalize. Initialize must run before the setters and the pickup work.
 */
#include "digest/photo_picker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "digest/vml_stopwatch.h"
#include "foundation/ksm_mutex.h"
#include "foundation/ksm_random.h"
#include "platform/alloc.h"

namespace kdc {
namespace {

// Copies the string including its terminator, so length counts the NUL: "abc" gives length 4.
// Length is set even when allocation fails, so callers must test the returned pointer. text must
// be non-null because strlen reads it.
char* CopyText(const char* text, uint32_t* length) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(platform::Malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  *length = static_cast<uint32_t>(n);
  return copy;
}

// count must be the number of entries actually filled. Each entry's contentID is freed before the
// array itself.
void FreeIDs(kdpPhotoID* list, uint32_t count) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) platform::Free(list[i].contentID);
  platform::Free(list);
}

void FreeScores(kdpDigestScore* list, uint32_t count) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) platform::Free(list[i].contentID);
  platform::Free(list);
}

// Prints lastElapsed in milliseconds to stdout directly, whatever log callbacks are set.
void PrintTime(const char* what, const vml::vmStopWatch& watch) {
  std::printf("[time] %s : %f [msec]\n", what, watch.lastElapsed);
}

}  // namespace

// Parameters are given their defaults at construction, and again in each Initialize.
DigestPhotoPicker::DigestPhotoPicker() { format_params(&params); }

// Finalize releases everything, so destroying the picker needs no other cleanup.
DigestPhotoPicker::~DigestPhotoPicker() { Finalize(); }

// Pointers and counts are zeroed after freeing, so a second call does nothing. Any pointers handed
// out earlier through kdpPickupInfo are invalid after this.
void DigestPhotoPicker::release_outputs() {
  FreeIDs(photoIDList, photoIDCount);
  photoIDList = nullptr;
  photoIDCount = 0;
  FreeScores(scoreList, scoreCount);
  scoreList = nullptr;
  scoreCount = 0;
}

// Teardown order: the organiser goes first, then the digests, the output lists and the queued
// photos. The logger goes last, after every object that was given it. Every member is left null or
// empty, so calling Finalize repeatedly is harmless, and the result is always KDC_OK.
int DigestPhotoPicker::Finalize() {
  delete m_pContentOrganizer;
  m_pContentOrganizer = nullptr;
  for (Digest* d : digests) delete d;
  digests.clear();
  release_outputs();
  for (PhotoInfo* p : photos) delete p;
  photos.clear();
  delete logger;
  logger = nullptr;
  return KDC_OK;
}

// Finalize runs first, so a repeated Initialize drops earlier photos, digests and outputs.
// Parameters are then reset, so any SetConfig values stored before Initialize are lost.
int DigestPhotoPicker::Initialize() {
  KDC_DEBUG(logger, "%s(%d),DigestPhotoPicker::Initialize(): start.\n");
  Finalize();
  format_params(&params);
  logger = platform::New<Logger>();
  if (logger == nullptr) return KDC_NO_MEMORY;
  m_pContentOrganizer = platform::New<ContentOrganizer>();
  if (m_pContentOrganizer == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pContentOrganizer )\n");
    return KDC_NO_MEMORY;
  }
  KDC_DEBUG(logger, "%s(%d),DigestPhotoPicker::Initialize(): end.\n");
  return KDC_OK;
}

// Needs a logger, which only Initialize creates. After the change, the logger is handed to the
// organiser again. The same pattern holds for the two setters below.
int DigestPhotoPicker::SetErrorLogFunction(LogFunction fn) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->error = fn;
  if (m_pContentOrganizer != nullptr) m_pContentOrganizer->Initialize(logger);
  return KDC_OK;
}

int DigestPhotoPicker::SetDebugLogFunction(LogFunction fn) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->debug = fn;
  if (m_pContentOrganizer != nullptr) m_pContentOrganizer->Initialize(logger);
  return KDC_OK;
}

int DigestPhotoPicker::SetLogUserData(void* user) {
  if (logger == nullptr) return KDC_NOT_INITIALIZED;
  logger->user = user;
  if (m_pContentOrganizer != nullptr) m_pContentOrganizer->Initialize(logger);
  return KDC_OK;
}

// Accepted ranges: scoring mode from KDC_PHOTO_SCORING_MODE_NORMAL up to, but excluding,
// KDC_PHOTO_SCORING_MODE_MAX; photos per event cluster 1 to 5; rating weight 0 to 1000; random
// seed 0 to 255. These bounds keep each narrowing cast exact; for example, 1000 fits uint16_t. An
// unknown key returns KDC_INVALID.
int DigestPhotoPicker::SetConfig(uint32_t key, int32_t value) {
  switch (key) {
    case KDC_CONFIG_PHOTO_SCORING_MODE:
      if (!(value < static_cast<int32_t>(KDC_PHOTO_SCORING_MODE_MAX))) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value < KDC_PHOTO_SCORING_MODE_MAX )\n");
        return KDC_INVALID;
      }
      if (!(value >= static_cast<int32_t>(KDC_PHOTO_SCORING_MODE_NORMAL))) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value >= KDC_PHOTO_SCORING_MODE_NORMAL )\n");
        return KDC_INVALID;
      }
      params.photoScoringMode = static_cast<uint32_t>(value);
      return KDC_OK;
    case KDC_CONFIG_PHOTO_NUM_PER_EVENT_CLUSTER:
      if (!(value <= 5)) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value <= KDC_PARAMS_MAX_PHOTO_NUM_PER_EVENT_CLUSTER )\n");
        return KDC_INVALID;
      }
      if (!(value >= 1)) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value >= KDC_PARAMS_MIN_PHOTO_NUM_PER_EVENT_CLUSTER )\n");
        return KDC_INVALID;
      }
      params.photoNumPerEventCluster = static_cast<uint8_t>(value);
      return KDC_OK;
    case KDC_CONFIG_RATING_WEIGHT:
      if (!(value <= 1000)) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value <= KDC_PARAMS_MAX_RATING_WEIGHT )\n");
        return KDC_INVALID;
      }
      if (!(value >= 0)) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value >= KDC_PARAMS_MIN_RATING_WEIGHT )\n");
        return KDC_INVALID;
      }
      params.ratingWeight = static_cast<uint16_t>(value);
      return KDC_OK;
    case KDC_CONFIG_RANDOM_SEED:
      if (!(value <= 255)) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value <= KDC_PARAMS_MAX_RANDOM_SEED )\n");
        return KDC_INVALID;
      }
      if (!(value >= 0)) {
        KDC_ERROR(logger, "%s(%d),Invalid params !( value >= KDC_PARAMS_MIN_RANDOM_SEED )\n");
        return KDC_INVALID;
      }
      params.randomSeed = static_cast<uint32_t>(value);
      // Reseeds the generator at once, so the seed governs random draws made after this call,
      // including those in later AddPhotoMeta scoring.
      ksm_srand48(value);
      return KDC_OK;
    default:
      return KDC_INVALID;
  }
}

// Reports the stored values; for the seed, that is the value last set, not the generator's current
// state.
int DigestPhotoPicker::GetConfig(uint32_t key, int32_t* value) {
  if (value == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pValue == NULL )\n");
    return KDC_NULL;
  }
  switch (key) {
    case KDC_CONFIG_PHOTO_SCORING_MODE: *value = static_cast<int32_t>(params.photoScoringMode); return KDC_OK;
    case KDC_CONFIG_PHOTO_NUM_PER_EVENT_CLUSTER: *value = params.photoNumPerEventCluster; return KDC_OK;
    case KDC_CONFIG_RATING_WEIGHT: *value = params.ratingWeight; return KDC_OK;
    case KDC_CONFIG_RANDOM_SEED: *value = static_cast<int32_t>(params.randomSeed); return KDC_OK;
    default: return KDC_INVALID;
  }
}

// Rejects null meta, zero bytes, a null ID and a zero width or height; dateTaken and rating are
// not checked. The score is computed here with the current rating weight and mode, so changing
// either later does not rescore photos already queued.
int DigestPhotoPicker::AddPhotoMeta(const uint8_t* meta, uint32_t metaBytes, const char* contentID,
                                    uint32_t dateTaken, uint32_t width, uint32_t height, uint16_t rating) {
  if (meta == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pPhotoMeta == NULL )\n");
    return KDC_NULL;
  }
  if (metaBytes == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( metaBytes > 0 )\n");
    return KDC_INVALID;
  }
  if (contentID == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pszContentID == NULL )\n");
    return KDC_NULL;
  }
  if (width == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( width > 0 )\n");
    return KDC_INVALID;
  }
  if (height == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( height > 0 )\n");
    return KDC_INVALID;
  }
  PhotoInfo* photo = platform::New<PhotoInfo>(logger);
  if (photo == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pPhotoInfo )\n");
    return KDC_NO_MEMORY;
  }
  int rc = photo->Create(meta, metaBytes, contentID, KDC_CONTENT_TYPE_PHOTO, dateTaken, width, height, rating);
  // A record whose Create fails is deleted and never queued.
  if (rc != KDC_OK) {
    delete photo;
    return rc;
  }
  KDC_DEBUG(logger, "%s(%d),AddPhotoMeta(): pPhotoInfo->Create() end.\n");
  KDC_DEBUG(logger, "%s(%d),AddPhotoMeta(): pPhotoInfo->Create() end.\n");
  KDC_DEBUG(logger, "%s(%d),AddPhotoMeta(): pPhotoInfo->GetFaceRects().size() = %d\n",
            static_cast<int>(photo->faceRects.size()));
  photo->CalcDigestScore(static_cast<float>(params.ratingWeight), params.photoScoringMode);
  KDC_DEBUG(logger, "%s(%d),AddPhotoMeta(): pPhotoInfo->GetDigestScore() = %f\n", static_cast<double>(photo->score));
  photos.push_back(photo);
  return KDC_OK;
}

// n must be between 1 and 5000 inclusive. Each call overwrites the parameter record's pickup
// fields: the per-event photo average and maximum both take photoNumPerEventCluster, the minimum
// is 1, the rest-photo percentage is 0, and continuous-shots mode is 1.
int DigestPhotoPicker::PickupPhoto(uint32_t n, kdpPickupInfo* out) {
  KDC_DEBUG(logger, "%s(%d),DigestPhotoPicker::PickupPhoto() start.\n\n");
  vml::vmStopWatch watch;
  if (n > 5000) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( pickupPhotoNum <= KDC_PARAMS_MAX_SPREAD_NUM_MAX )\n");
    return KDC_INVALID;
  }
  if (n == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( pickupPhotoNum >= KDC_PARAMS_MIN_SPREAD_NUM_MAX )\n");
    return KDC_INVALID;
  }
  if (out == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pPickupInfo == NULL )\n");
    return KDC_NULL;
  }
  // Without an organiser (before Initialize, after Finalize) the object is missing.
  if (m_pContentOrganizer == nullptr) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_pContentOrganizer != NULL )\n");
    return KDC_NOT_INITIALIZED;
  }
  params.spreadNumMax = n;
  params.photoNum.average = params.photoNumPerEventCluster;
  params.photoNum.max = params.photoNumPerEventCluster;
  params.photoNum.min = 1;
  params.restPhotoPercentage = 0;
  params.continuousShotsMode = 1;

  watch.Start();
  // The organiser is reinitialised with the logger on every pickup, before any processing.
  int rc = m_pContentOrganizer->Initialize(logger);
  watch.Stop();
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to initialize the Content Organizer\n");
    return rc;
  }
  PrintTime("m_pContentOrganizer->Initialize", watch);

  KDC_DEBUG(logger, "%s(%d),PickupPhoto(): m_pContentOrganizer->Process_PickupPhotos() start.\n\n");
  // The organiser works on a copy of the pointer list. The queue is then emptied so the same
  // records are not offered or deleted again.
  std::vector<FrameInfo*> frames(photos.begin(), photos.end());
  watch.Start();
  rc = m_pContentOrganizer->Process_PickupPhotos(&frames, &digests, &params, n);
  watch.Stop();
  // The organiser owns the records once it has run, whatever its result.
  if (!frames.empty()) photos.clear();
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to process data in Content Organizer\n");
    return rc;
  }
  KDC_DEBUG(logger, "%s(%d),PickupPhoto(): m_pContentOrganizer->Process_PickupPhotos() end.\n\n");
  PrintTime("m_pContentOrganizer->Process", watch);

  // Scores in intake order: the frame list holds the photos as they were added.
  kdpDigestScore* scores = nullptr;
  kdpPhotoID* ids = nullptr;
  uint32_t scoreN = 0, idN = 0;
  bool noMemory = false;
  if (!frames.empty()) {
    scores = static_cast<kdpDigestScore*>(platform::Calloc(frames.size(), sizeof(kdpDigestScore)));
    noMemory = scores == nullptr;
    // scoreN is counted before the null test, so an entry whose copy failed is still covered when
    // FreeScores cleans up.
    for (size_t i = 0; scores != nullptr && i < frames.size(); ++i) {
      scores[i].contentID = CopyText(frames[i]->contentID, &scores[i].length);
      scores[i].score = frames[i]->score;
      ++scoreN;
      if (scores[i].contentID == nullptr) {
        noMemory = true;
        break;
      }
    }
  }
  if (!noMemory && !digests.empty()) {
    std::vector<FrameInfo*> collected;
    // Frames from every digest are pooled. With three digests of 4, 3 and 5 frames and n = 8, the
    // 12 frames are stable-sorted by comp_score_descending, only the first 8 are re-sorted by
    // comp_data_taken, and the last 4 are dropped.
    for (Digest* d : digests) collected.insert(collected.end(), d->frames.begin(), d->frames.end());
    const size_t count = std::min<size_t>(collected.size(), n);
    std::stable_sort(collected.begin(), collected.end(), comp_score_descending);
    std::stable_sort(collected.begin(), collected.begin() + static_cast<std::ptrdiff_t>(count), comp_data_taken);
    // With no digests, or only empty ones, the ID list stays null with length 0 and the call still
    // succeeds.
    if (count > 0) {
      ids = static_cast<kdpPhotoID*>(platform::Calloc(count, sizeof(kdpPhotoID)));
      noMemory = ids == nullptr;
      for (size_t i = 0; ids != nullptr && i < count; ++i) {
        ids[i].contentID = CopyText(collected[i]->contentID, &ids[i].length);
        ++idN;
        if (ids[i].contentID == nullptr) {
          noMemory = true;
          break;
        }
      }
    }
  }
  // On allocation failure, only the new lists are freed; the previous outputs are untouched
  // because release_outputs has not run yet.
  if (noMemory) {
    FreeScores(scores, scoreN);
    FreeIDs(ids, idN);
    m_pContentOrganizer->Finalize();
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( output list )\n");
    return KDC_NO_MEMORY;
  }
  release_outputs();
  scoreList = scores;
  scoreCount = scoreN;
  photoIDList = ids;
  photoIDCount = idN;
  // out is filled before the organiser is finalised, so a failed Finalize still leaves valid lists
  // in out.
  out->outputPhotoIDList = photoIDList;
  out->outputPhotoIDListLength = photoIDCount;
  out->outputDigestScoreList = scoreList;
  out->outputDigestScoreListLength = scoreCount;

  KDC_DEBUG(logger, "%s(%d),PickupPhoto(): m_pContentOrganizer->Finalize() start.\n\n");
  watch.Start();
  rc = m_pContentOrganizer->Finalize();
  watch.Stop();
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to finalize the Content Organizer\n");
    return rc;
  }
  PrintTime("m_pContentOrganizer->Finalize", watch);
  KDC_DEBUG(logger, "%s(%d),PickupPhoto(): endt.\n\n");
  return KDC_OK;
}

}  // namespace kdc

// ---------------------------------------------------------------------------------
struct kdpInstance {
  // Serialises every kdp* call on this instance.
  ksm_Mutex lock;
  // Owned by the instance; deleted under the lock in kdpDestroyInstance.
  kdc::DigestPhotoPicker* picker = nullptr;
};

namespace {

// A null handle gives KDC_NOT_INITIALIZED and a failed lock gives KDC_LOCK; otherwise fn runs
// under the lock and its result is returned.
template <class Fn>
int Locked(kdpHandle handle, Fn fn) {
  if (handle == nullptr) return kdc::KDC_NOT_INITIALIZED;
  if (!handle->lock.Lock()) return kdc::KDC_LOCK;
  int rc = fn(*handle->picker);
  handle->lock.Unlock();
  return rc;
}

}  // namespace

extern "C" {

// The lock is created before the picker, and on failure the steps are undone in reverse order;
// *out is written only on success. The new handle still needs kdpInitialize before photos can be
// added.
int kdpCreateInstance(kdpHandle* out) {
  if (out == nullptr) return kdc::KDC_NULL;
  kdpInstance* instance = platform::New<kdpInstance>();
  if (instance == nullptr) return kdc::KDC_NO_MEMORY;
  if (!instance->lock.Create()) {
    delete instance;
    return kdc::KDC_LOCK;
  }
  instance->picker = platform::New<kdc::DigestPhotoPicker>();
  if (instance->picker == nullptr) {
    instance->lock.Destroy();
    delete instance;
    return kdc::KDC_NO_MEMORY;
  }
  *out = instance;
  return kdc::KDC_OK;
}

// The caller's handle is nulled before locking, so a repeated call with the same variable returns
// KDC_NULL. Taking the lock lets a call already running under it finish before the picker is
// deleted.
int kdpDestroyInstance(kdpHandle* inout) {
  if (inout == nullptr || *inout == nullptr) return kdc::KDC_NULL;
  kdpInstance* instance = *inout;
  *inout = nullptr;
  if (!instance->lock.Lock()) return kdc::KDC_LOCK;
  delete instance->picker;
  instance->picker = nullptr;
  instance->lock.Unlock();
  instance->lock.Destroy();
  delete instance;
  return kdc::KDC_OK;
}

int kdpInitialize(kdpHandle h) {
  return Locked(h, [](kdc::DigestPhotoPicker& p) { return p.Initialize(); });
}

int kdpFinalize(kdpHandle h) {
  return Locked(h, [](kdc::DigestPhotoPicker& p) { return p.Finalize(); });
}

int kdpSetConfig(kdpHandle h, uint32_t key, int32_t value) {
  return Locked(h, [&](kdc::DigestPhotoPicker& p) { return p.SetConfig(key, value); });
}

int kdpGetConfig(kdpHandle h, uint32_t key, int32_t* value) {
  return Locked(h, [&](kdc::DigestPhotoPicker& p) { return p.GetConfig(key, value); });
}

int kdpAddPhotoMeta(kdpHandle h, const uint8_t* meta, uint32_t metaBytes, const char* contentID,
                    uint32_t dateTaken, uint32_t width, uint32_t height, uint16_t rating) {
  return Locked(h, [&](kdc::DigestPhotoPicker& p) {
    return p.AddPhotoMeta(meta, metaBytes, contentID, dateTaken, width, height, rating);
  });
}

int kdpPickupPhoto(kdpHandle h, uint32_t count, kdpPickupInfo* out) {
  return Locked(h, [&](kdc::DigestPhotoPicker& p) { return p.PickupPhoto(count, out); });
}

// The picker's own result is discarded and 0 is returned, so only a null handle or a lock failure
// reaches the caller. The same holds for the two setters below.
int kdpSetErrorLogFunction(kdpHandle h, kdpLogFunction fn) {
  int rc = Locked(h, [&](kdc::DigestPhotoPicker& p) {
    p.SetErrorLogFunction(fn);
    return 0;
  });
  return rc;
}

int kdpSetDebugLogFunction(kdpHandle h, kdpLogFunction fn) {
  return Locked(h, [&](kdc::DigestPhotoPicker& p) {
    p.SetDebugLogFunction(fn);
    return 0;
  });
}

int kdpSetLogUserData(kdpHandle h, void* user) {
  return Locked(h, [&](kdc::DigestPhotoPicker& p) {
    p.SetLogUserData(user);
    return 0;
  });
}

}  // extern "C"
