/*
 * Scores photo and video-frame records and manages the fields each record owns. A record owns a
 * parsed GLMT meta and a heap copy of its content ID, and its destructor releases both. Photo
 * scores blend a face term or a composition term with an image term. The result is then scaled by
 * the continuous-shots weight and a failed-photo factor, and the rating is added. Video-frame
 * scores blend face or landscape, image and audio terms, then damp them by a black-frame value.
 * Scoring mode 2 replaces this with a pseudo-random value, and mode 1 inverts the final score.
 */
#include "digest/frame_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/ksm_random.h"
#include "platform/alloc.h"

namespace kdc {
namespace {

// A term read from a record: anything not finite counts as 0.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Truncation toward zero into [0, limit]; NaN gives 0.
uint32_t TruncateClamped(double v, double limit) {
  // The negated test sends NaN, zero and negatives to 0, so no invalid conversion is attempted.
  // Example: 12.9 gives 12, and -3.7 gives 0.
  if (!(v > 0.0)) return 0;
  if (v >= limit) return static_cast<uint32_t>(limit);
  return static_cast<uint32_t>(v);
}

// The modulo gives 0 to 9999, so the score falls in [0, 0.9999] in steps of 0.0001. Example: a
// draw of 123456 gives 3456, which becomes 0.3456.
float RandomScore() { return static_cast<float>(static_cast<double>(ksm_lrand48() % 10000) / 10000.0); }

// The copy includes the terminating NUL. Null comes back when allocation fails, and callers treat
// that as out of memory.
char* CopyText(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(platform::Malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

// Both comparisons are false for NaN, so NaN passes through to the final check and becomes 0.
// Examples: 1.3 gives 1, and -0.2 gives 0.
float ClampScore(float v) {
  if (v > 1.0f) v = 1.0f;
  if (v < 0.0f) v = 0.0f;
  return std::isnan(v) ? 0.0f : v;
}

// Only face and composition depend on the mode, and mode 3 takes the default branch. The other
// five fields are reset to fixed values on every call. Modes 1 and 2 leave whatever weights are
// already stored.
void configure_weight(tag_kdcScoreWeight* w, uint32_t mode) {
  if (w == nullptr || mode == 1 || mode == 2) return;
  switch (mode) {
    case 4: w->face = 0.9f; w->composition = 0.2f; break;
    case 5: w->face = 0.4f; w->composition = 0.8f; break;
    default: w->face = 0.9f; w->composition = 0.5f; break;
  }
  w->image = 0.1f;
  w->faceAttribute = 1.7f;
  w->faceRotation = 1.2f;
  w->faceBlur = 0.2f;
  w->youngFace = 1.5f;
}

// Parameters are in ten-thousandths, so a digestScoreWeightFace of 7000 gives a face weight of
// 0.7. The image weight ends up taken from the parameters. Rating, continuousShots and the
// audio-event weights are not touched here.
void configure_digest_weight(tag_kdcScoreWeight* w, uint32_t digestMode, const tag_kdcParams& p) {
  if (w == nullptr || digestMode == 1 || digestMode == 4) return;
  w->composition = digestMode == 2 ? 0.8f : digestMode == 3 ? 0.2f : 0.5f;
  w->image = 0.1f;
  w->faceAttribute = 1.7f;
  w->faceRotation = 1.2f;
  w->faceBlur = 0.2f;
  w->youngFace = 1.5f;
  w->face = static_cast<float>(p.digestScoreWeightFace / 10000.0);
  w->landscape = static_cast<float>(p.digestScoreWeightLandscape / 10000.0);
  w->audio = static_cast<float>(p.digestScoreWeightAudio / 10000.0);
  w->image = static_cast<float>(p.digestScoreWeightImage / 10000.0);
}

// Example: colorVariation 100 and motionBlur 42 give 0.25 + 0.25 = 0.5. A term that is not finite
// adds 0.
float calc_image_score(const _GlmtMeta* meta) {
  if (meta == nullptr) return 0.0f;
  float v = Finite(meta->representative.colorVariation) / 200.0f * 0.5f +
            Finite(meta->representative.motionBlur) / 84.0f * 0.5f;
  return ClampScore(Finite(v));
}

// Strict less-than keeps these valid orderings for std::stable_sort, so records with equal keys
// keep their input order.
bool comp_data_taken(const FrameInfo* a, const FrameInfo* b) { return a->dateTaken < b->dateTaken; }
bool comp_video_id(const FrameInfo* a, const FrameInfo* b) { return a->videoID < b->videoID; }
bool comp_score_descending(const FrameInfo* a, const FrameInfo* b) { return a->score > b->score; }

// ---------------------------------------------------------------------------------
FrameInfo::FrameInfo(Logger* l) : logger(l) { std::memset(&meta, 0, sizeof meta); }

// Delegating to the logger constructor leaves meta zeroed, so the parsed GLMT records stay with
// the source and each destructor disposes only its own meta. The content ID is duplicated, or
// stays null if that allocation fails. The weights and metaType keep their defaults rather than
// the source's values.
FrameInfo::FrameInfo(const FrameInfo& o) : FrameInfo(o.logger) {
  if (o.contentID != nullptr) contentID = CopyText(o.contentID);
  videoID = o.videoID;
  contentType = o.contentType;
  dateTaken = o.dateTaken;
  width = o.width;
  height = o.height;
  score = o.score;
  scoringMode = o.scoringMode;
  rating = o.rating;
  subEventID = o.subEventID;
  similarGroupID = o.similarGroupID;
  contShotsID = o.contShotsID;
  faceRects = o.faceRects;
  faceScore = o.faceScore;
  landscapeScore = o.landscapeScore;
  audioScore = o.audioScore;
  imageScore = o.imageScore;
  blackFrameScore = o.blackFrameScore;
  selectionType = o.selectionType;
}

// The record owns both the parsed meta and the content ID.
FrameInfo::~FrameInfo() {
  GlmtDisposeMeta(&meta);
  platform::Free(contentID);
  faceRects.clear();
}

// The copy is made before the old ID is freed, so a failed allocation leaves the previous ID in
// place.
int FrameInfo::SetContentID(const char* id) {
  if (id == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pszContentID == NULL )\n");
    return KDC_NULL;
  }
  char* copy = CopyText(id);
  if (copy == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pszContentID )\n");
    return KDC_NO_MEMORY;
  }
  platform::Free(contentID);
  contentID = copy;
  return KDC_OK;
}

void FrameInfo::SetImageSize(uint32_t w, uint32_t h) {
  width = w;
  height = h;
}

// Ratings run from 0 to 1000. Scoring divides by 1000, so a rating of 1000 adds the full rating
// weight.
int FrameInfo::SetRating(uint16_t r) {
  if (r > 1000) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( rating <= 1000 )\n");
    return KDC_INVALID;
  }
  rating = r;
  return KDC_OK;
}

// The negated range test also rejects NaN.
int FrameInfo::SetDigestScore(float s) {
  if (!((s >= 0.0f) && (s <= 1.0f))) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( (score >= 0.0f) && (score <= 1.0f) )\n");
    return KDC_INVALID;
  }
  score = s;
  return KDC_OK;
}

int FrameInfo::SetAudioDigestScore(float s) {
  if (!((s >= 0.0f) && (s <= 1.0f))) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( (score >= 0.0f) && (score <= 1.0f) )\n");
    return KDC_INVALID;
  }
  audioScore = s;
  return KDC_OK;
}

int FrameInfo::SetContinuousShotsWeight(float w) {
  // The negated test rejects zero, negatives and NaN alike.
  if (!(w > 0.0f)) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( weight > 0.0f )\n");
    return KDC_INVALID;
  }
  return KDC_OK;
}

int FrameInfo::SetPhotoMeta(_GlmtMeta& source) {
  meta.similarity = source.similarity;
  meta.representative = source.representative;
  return KDC_OK;
}

// Each face's area term is the geometric mean of its width and height fractions: a 64x48 box in a
// 640x480 frame gives sqrt(0.1 x 0.1) = 0.1. Every attribute entry with id 1 multiplies again. A
// score above 80 multiplies by faceAttribute x 1.5 (2.55 by default), and a score above 60 by
// faceAttribute. Faces with ageMax under 20 are boosted only when youngBoost is set. Dividing the
// sum by 0.7 lets faces totalling 0.7 reach 1.
float FrameInfo::calc_face_score(const std::vector<FaceRegion>& faces, bool youngBoost) const {
  double sum = 0.0;
  for (const FaceRegion& f : faces) {
    // 0/0 would be NaN: a face counts only with a box and a frame of non-zero size.
    if (f.width == 0 || f.height == 0 || width == 0 || height == 0) continue;
    float a = std::sqrt((static_cast<float>(f.width) / static_cast<float>(width)) *
                        (static_cast<float>(f.height) / static_cast<float>(height)));
    if (f.attributes != nullptr) {
      for (uint32_t k = 0; k < f.attributeCount; ++k) {
        if (f.attributes[k].id != 1) continue;
        if (f.attributes[k].score > 80) a *= weight.faceAttribute * 1.5f;
        else if (f.attributes[k].score > 60) a *= weight.faceAttribute;
      }
    }
    if (youngBoost && f.ageMax < 20) a *= weight.youngFace;
    sum += Finite(a);
  }
  return ClampScore(static_cast<float>(sum) / 0.7f);
}

// Starts from the score already stored, for example one set through SetDigestScore, and adds
// rating / 1000 x weight.rating. faceScore changes only when faces are given. Example: score 0.6,
// rating 500 and rating weight 1 give 1.1, clamped to 1; mode 1 then turns this into 0. Mode 3
// turns on the young-face boost. Mode 2 returns at once with no weight changes.
float FrameInfo::CalcDigestScore(float, uint32_t mode, const std::vector<FaceRegion>& faces,
                                 const tag_kdcParams& params) {
  scoringMode = mode;
  if (mode == 2) {
    score = RandomScore();
    return score;
  }
  configure_digest_weight(&weight, params.digestMode, params);
  if (!faces.empty()) faceScore = calc_face_score(faces, mode == 3);
  score = ClampScore(Finite(score + static_cast<float>(rating) / 1000.0f * weight.rating));
  if (mode == 1) score = 1.0f - score;
  return score;
}

// The face term is used when faceScore is positive; otherwise landscape is used and audio counts
// 1.25 times. Example with default weights, face 0.5, image 0.4 and audio 0.2: 0.2 + 0.04 + 0.1 =
// 0.34. A black-frame value of 10 scales the score by 0.75. A value of 40 or more zeroes score,
// audio and face. Zero or negative values leave the score unchanged.
float FrameInfo::CalcTotalDigestScore() {
  if (faceScore > 0.0f)
    score = faceScore * weight.face + weight.image * imageScore + weight.audio * audioScore;
  else
    score = weight.landscape * landscapeScore + weight.image * imageScore + weight.audio * 1.25f * audioScore;
  if (blackFrameScore >= 40.0f) {
    score = 0.0f;
    audioScore = 0.0f;
    faceScore = 0.0f;
  } else if (blackFrameScore > 0.0f) {
    score *= 1.0f - blackFrameScore / 40.0f;
  } else {
    KDC_DEBUG(logger, "%s(%d), m_blackFrameScore = %f\n", static_cast<double>(blackFrameScore));
  }
  score = ClampScore(score);
  return score;
}

// The five event weights come from the parameters in ten-thousandths and are stored in weight.
// metaType follows the first set flag in the order cheering, applause, laughter, speech, music,
// and stays as it was when no flag is set. Example: speech and music with parameters 2000 and 1000
// give 0.3. Sums above 1 clamp to 1.
float FrameInfo::CalcAudioDigestScore(bool speech, bool laughter, bool cheering, bool applause, bool music,
                                      const tag_kdcParams& p) {
  weight.speech = static_cast<float>(p.digestScoreWeightAudioSpeech / 10000.0);
  weight.laughter = static_cast<float>(p.digestScoreWeightAudioLaughter / 10000.0);
  weight.cheering = static_cast<float>(p.digestScoreWeightAudioCheering / 10000.0);
  weight.applause = static_cast<float>(p.digestScoreWeightAudioApplause / 10000.0);
  weight.music = static_cast<float>(p.digestScoreWeightAudioMusic / 10000.0);
  if (cheering) metaType = 13;
  else if (applause) metaType = 12;
  else if (laughter) metaType = 11;
  else if (speech) metaType = 10;
  else if (music) metaType = 14;
  float s = weight.speech * (speech ? 1.0f : 0.0f) + weight.laughter * (laughter ? 1.0f : 0.0f) +
            weight.cheering * (cheering ? 1.0f : 0.0f) + weight.applause * (applause ? 1.0f : 0.0f) +
            weight.music * (music ? 1.0f : 0.0f);
  audioScore = ClampScore(s);
  return audioScore;
}

// Values above 0.075 are multiplied by 15 and the rest by 5. Example: 0.05 gives 0.25. Anything
// just above the threshold already reaches 1.125 and clamps to 1.
float FrameInfo::CalcLandscapeScore(float v) {
  landscapeScore = ClampScore(v > 0.075f ? v * 15.0f : v * 5.0f);
  return landscapeScore;
}

// m is read without a null check, so callers must pass a parsed meta. The black value is the black
// colour label minus motion blur. Example: 52 - 7.6 = 44.4, truncated to 44. CalcTotalDigestScore
// then treats that as a full black frame.
float FrameInfo::CalcImageFeatureDigestScore(const _GlmtMeta* m) {
  imageScore = calc_image_score(m);
  double black = static_cast<double>(m->colorLabel.black) - Finite(static_cast<double>(m->representative.motionBlur));
  // Truncated toward zero to an integer, then stored as a float.
  blackFrameScore = static_cast<float>(std::trunc(black));
  imageScore = ClampScore(imageScore);
  return imageScore;
}

// ---------------------------------------------------------------------------------
PhotoInfo::PhotoInfo(Logger* l) : FrameInfo(l) { contentType = KDC_CONTENT_TYPE_PHOTO; }

// The steps stop at the first failure. A failed call can therefore leave the content ID and meta
// already replaced. dateTaken and the size are set only after the type check passes.
int PhotoInfo::Create(const uint8_t* buf, uint32_t size, const char* id, uint32_t type, uint32_t date, uint32_t w,
                      uint32_t h, uint16_t r) {
  int rc = SetContentID(id);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to set content ID\n");
    return rc;
  }
  rc = SetPhotoMeta(buf, size);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to set photo meta\n");
    return rc;
  }
  rc = SetContentType(type);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to set content type\n");
    return rc;
  }
  dateTaken = date;
  SetImageSize(w, h);
  rc = SetRating(r);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to set rating\n");
    return rc;
  }
  return KDC_OK;
}

// Any previous meta is disposed first so repeated calls do not keep old records. It is disposed
// again on failure so that no half-parsed records remain.
int PhotoInfo::SetPhotoMeta(const uint8_t* buf, uint32_t size) {
  if (buf == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSPM == NULL )\n");
    return KDC_NULL;
  }
  GlmtDisposeMeta(&meta);
  GlmtResult result = GlmtParseMeta(size, buf, &meta);
  if (result.status != GLMT_STATUS_OK) {
    GlmtDisposeMeta(&meta);
    KDC_DEBUG(logger, "%s(%d),GlmtParseMeta : %s\n", result.message != nullptr ? result.message : "");
    KDC_ERROR(logger, "%s(%d),failed to parse input kova photo meta\n");
    // Running out of memory is not a bad record.
    return result.status == GLMT_STATUS_ALLOCATION ? KDC_NO_MEMORY : KDC_BAD_META;
  }
  return KDC_OK;
}

// The type is unsigned, so the upper bound is the only check needed.
int PhotoInfo::SetContentType(uint32_t type) {
  if (type >= KDC_CONTENT_TYPE_MAX) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( contentType >= 0 && contentType < KDC_CONTENT_TYPE_MAX )\n");
    return KDC_INVALID;
  }
  contentType = type;
  return KDC_OK;
}

// For version 2 meta, colorVariation under 0.001, or under 0.02 with badExposure above 0.6, gives
// 0. Otherwise outOfFocus picks a base of 1, 0.8, 0.6 or 0.2. Shake above 0.8 multiplies by 0.9,
// and finger-on-lens above 0.6 by 0.5. Example: outOfFocus 0.62 with shake 0.9 gives 0.72. Version
// 1 works on a 0 to 255 scale: outOfFocus 0.985 gives focus 3, which fails together with colour at
// most 2. Other versions give 1.
float PhotoInfo::detect_failed_photo(const _GlmtMeta* m) const {
  if (m == nullptr) return 0.0f;
  const _PmMetaRepresentative& r = m->representative;
  if (m->repmMetaVersion.major == 2) {
    float cv = Finite(r.colorVariation);
    if ((cv < 0.02f && Finite(r.badExposure) > 0.6f) || cv < 0.001f) return 0.0f;
    float oof = Finite(r.outOfFocus);
    float f = oof > 0.7f ? 0.2f : oof > 0.65f ? 0.6f : oof > 0.6f ? 0.8f : 1.0f;
    if (Finite(r.cameraShake) > 0.8f) f *= 0.9f;
    if (Finite(r.fingerOnLens) > 0.6f) f *= 0.5f;
    return f;
  }
  if (m->repmMetaVersion.major == 1) {
    uint32_t focus = TruncateClamped((1.0 - Finite(static_cast<double>(r.outOfFocus))) * 255.0, 4294967295.0);
    uint32_t colour = TruncateClamped(Finite(static_cast<double>(r.colorVariation)) * 255.0, 4294967295.0);
    return (focus <= 5 && colour <= 2) ? 0.0f : 1.0f;
  }
  return 1.0f;
}

// Faces come from the meta's faceMeta and are sized against its width and height, not the
// record's. The attribute and young-face factors match the frame version. Each of rotation2 and
// rotation3 under 0.17 multiplies by faceRotation, so both together give 1.44 by default. A blur
// score under 20 multiplies by faceBlur (0.2), and one under 30 by three times that (0.6).
float PhotoInfo::calc_face_score(const _GlmtMeta* m, bool youngBoost) const {
  if (m == nullptr) return 0.0f;
  const float W = static_cast<float>(m->faceMeta.width);
  const float H = static_cast<float>(m->faceMeta.height);
  float sum = 0.0f;
  if (m->faceMeta.regions == nullptr) return 0.0f;
  for (uint32_t j = 0; j < m->faceMeta.regionCount; ++j) {
    const FaceRegion& f = m->faceMeta.regions[j];
    // 0/0 would be NaN: a face counts only with a box and an image of non-zero size.
    if (f.width == 0 || f.height == 0 || W == 0.0f || H == 0.0f) continue;
    float a = std::sqrt((static_cast<float>(f.width) / W) * (static_cast<float>(f.height) / H));
    KDC_DEBUG(logger, "%s(%d),PhotoInfo::calc_face_score(): normal faceScore[%d] = %f\n", static_cast<int>(j),
              static_cast<double>(a));
    if (f.attributes != nullptr) {
      for (uint32_t k = 0; k < f.attributeCount; ++k) {
        if (f.attributes[k].id != 1) continue;
        if (f.attributes[k].score > 80) a *= weight.faceAttribute * 1.5f;
        else if (f.attributes[k].score > 60) a *= weight.faceAttribute;
      }
    }
    // Signed comparisons: a large negative angle also counts as small.
    if (f.rotation2 < 0.17f) a *= weight.faceRotation;
    if (f.rotation3 < 0.17f) a *= weight.faceRotation;
    if (youngBoost && f.ageMax < 20) a *= weight.youngFace;
    // A face without its own score pair gets no blur factor: the record may hold
    // fewer pairs than faces, and reading past them would take another record's bytes.
    if (m->faceScores.scores != nullptr && j < m->faceScores.count) {
      float b = m->faceScores.scores[j].blurScore;
      if (b < 20.0f) a *= weight.faceBlur;
      else if (b < 30.0f) a *= weight.faceBlur * 3.0f;
    }
    sum += Finite(a);
  }
  return ClampScore(Finite(sum / 0.7f));
}

// Each area starts at the square root of its normalised size. Above 0.5 it is reduced by the
// factor 1 - 2(s - 0.5), floored at 0.2. It is then scaled by saliency / 255 and by 1 minus the
// distance of its centre from the image centre. Example: one centred 0.4 x 0.4 area with saliency
// 255 gives 0.4. The count factor is 1.4, so the result is 0.4 x 1.4 x 1.43 = 0.8008. Six or more
// areas give the floor factor 0.4.
float PhotoInfo::calc_composition_score(const _GlmtMeta* m) const {
  if (m == nullptr || m->attentionAreas.pAreas == nullptr) return 0.0f;
  const uint32_t n = m->attentionAreas.numAreas;
  float sum = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    const CAAttentionArea& area = m->attentionAreas.pAreas[k];
    float x = area.nx, y = area.ny, w = area.nw, h = area.nh;
    float s = std::sqrt(w * h);
    if (s > 0.5f) s *= std::max(1.0f - 2.0f * (s - 0.5f), 0.2f);
    float cx = x + w * 0.5f - 0.5f, cy = y + h * 0.5f - 0.5f;
    float d = std::sqrt(cx * cx + cy * cy);
    s *= (static_cast<float>(area.val.saliency) / 255.0f) * (1.0f - d);
    sum += Finite(s);
  }
  float f = std::max(1.6f - 0.2f * static_cast<float>(n), 0.4f);
  return ClampScore(Finite(sum * f * 1.43f));
}

float PhotoInfo::CalcDigestScore(float ratingWeight, uint32_t mode) {
  weight.rating = ratingWeight;
  scoringMode = mode;
  if (mode == 2) {
    score = RandomScore();
    return score;
  }
  configure_weight(&weight, mode);
  float failedWeight = detect_failed_photo(&meta);
  KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore(): failedWeight = %f\n", static_cast<double>(failedWeight));
  float pmlibScore = calc_image_score(&meta);
  KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore(): pmlibScore = %f\n", static_cast<double>(pmlibScore));
  if (meta.attentionAreas.isFace == 1) {
    float kfaceScore = calc_face_score(&meta, mode == 3);
    KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore(): kfaceScore = %f\n", static_cast<double>(kfaceScore));
    score = weight.face * kfaceScore + weight.image * pmlibScore;
  } else {
    float calibScore = calc_composition_score(&meta);
    KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore(): calibScore = %f\n", static_cast<double>(calibScore));
    score = weight.composition * calibScore + 2.0f * weight.image * pmlibScore;
    KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore(): m_score = %f\n", static_cast<double>(score));
  }
  score *= weight.continuousShots;
  KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore(): m_score *= m_weight.continuousShots = %f\n",
            static_cast<double>(score));
  score *= failedWeight;
  KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore(): m_score *= failedWeight = %f\n", static_cast<double>(score));
  score += (static_cast<float>(rating) / 1000.0f) * weight.rating;
  KDC_DEBUG(logger, "%s(%d),PhotoInfo::CalcDigestScore():m_weight.rating = %f\n", static_cast<double>(weight.rating));
  KDC_DEBUG(logger,
            "%s(%d),PhotoInfo::CalcDigestScore(): m_score += (static_cast<float>(m_rating) / 1000.0f) * m_weight.rating = %f\n",
            static_cast<double>(score));
  score = ClampScore(Finite(score));
  if (mode == 1) score = 1.0f - score;
  return score;
}

}  // namespace kdc
