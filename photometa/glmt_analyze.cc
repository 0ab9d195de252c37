/*
 * Validates a caller's photo, makes one RGB image of it near a fixed pixel count (converting pixel
 * order and/or resampling), and runs three analysis steps on that image in order: faces, then the
 * Pm libraries, then composition. All results go into one _GlmtMeta, and each step runs only while
 * every earlier one returned status 0. The face step converts engine faces into FaceRegion records
 * through GlmtConvertFaceRegions. The composition step reads those same records back out of
 * pMetaOut->faceMeta, so the face step must come first. On any failure the driver disposes of the
 * partial meta and zeroes it, so a caller sees either a complete record or an all-zero one.
 */
#include "photometa/glmt_analyze.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "calib/ca_api.h"
#include "face/face_engine_api.h"
#include "foundation/ksm_color.h"
#include "foundation/ksm_image.h"
#include "photometa/glmt_sections.h"
#include "platform/alloc.h"
#include "pmlib/pm_color_label.h"
#include "pmlib/pm_meta.h"
#include "pmlib/pm_representative.h"

namespace {

// Function names placed in the function field of every GlmtResult this file returns.
const char kAnalyze[] = "GlmtAnalyze";
const char kKFaceAnalyze[] = "GlmtKFaceAnalyze";
const char kPmLibAnalyze[] = "GlmtPmLibAnalyze";
const char kCALibAnalyze[] = "GlmtCALibAnalyze";

// Status 0 with no message. Fail is used with 1 for argument checks, 2 for most failed allocations
// and 3 for failed library calls; the engine's SetEngineConfig failure gives 5.
GlmtResult Ok(const char* function) { return GlmtResult{0, function, nullptr}; }
GlmtResult Fail(uint32_t status, const char* function, const char* message) {
  return GlmtResult{status, function, message};
}

// Feature flags the analysis asks of the face engine (bit 0: locate face parts).
constexpr uint32_t kFaceFeatureFlags = 0x107E01F1u;
// Floor for the engine's maxProcessArea when the analysed image is smaller than faceRcSize.
// kNoFaceSubject is the subject reported when a search ran and found no face. kFeatureBytes is the
// fixed size of every record's feature buffer.
constexpr uint32_t kSmallestFaceArea = 400;
constexpr uint32_t kNoFaceSubject = 0x10001u;
constexpr uint32_t kFeatureBytes = 255;
// Part ids of the two further part points in a face record.
constexpr uint8_t kFirstExtraPartId = 37;
constexpr uint8_t kSecondExtraPartId = 61;
// Ids written into FaceRegionAttribute entries: the first for attributes[0], the second for
// attributes[1].
constexpr uint8_t kFirstAttributeId = 1;
constexpr uint8_t kSecondAttributeId = 2;

// The _ksm_PixelOrder each byte order 0 ... 6 is read as.
const _ksm_PixelOrder kKsmOrderOf[7] = {KSM_ORDER_GRAY, KSM_ORDER_RGB,  KSM_ORDER_BGR, KSM_ORDER_ARGB,
                                        KSM_ORDER_ABGR, KSM_ORDER_RGBA, KSM_ORDER_BGRA};

// A pixel value for a signed record field: the saturated unsigned value, kept below
// the sign bit.
int32_t ToPixel(float v) { return static_cast<int32_t>(std::min<uint32_t>(GlmtSaturateU32(v), INT32_MAX)); }

// Row offsets as ptrdiff_t: a bottom-up photo's negative pitch reaches back, and a
// large photo's offsets pass 2^31.
const uint8_t* RowStart(const uint8_t* base, int32_t y, int32_t pitch) {
  // Example: with pitch -400, row 2 starts 800 bytes before base, which is how a bottom-up photo's
  // rows are reached from its top row.
  return base + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
}

// The byte order of a native ARGB word in memory: B, G, R, A on little-endian hosts.
_ksm_PixelOrder NativeWordOrder() {
  const uint32_t word = 0x01020304u;
  uint8_t first;
  std::memcpy(&first, &word, 1);
  // If the lowest byte of 0x01020304 comes first in memory, the host is little-endian.
  return first == 0x04 ? KSM_ORDER_BGRA : KSM_ORDER_ARGB;
}

// R = bits 16-23, G = bits 8-15, B = bits 0-7 of each native word, rows pitch apart.
void WordsToRgb(const uint8_t* base, int32_t pitch, _ksm_Image* rgb) {
  // The destination's width and height decide how many words are read, so the caller must make
  // sure base holds that many rows and words. Example: the word 0xFF112233 becomes the bytes 0x11,
  // 0x22, 0x33, and the top byte is dropped.
  for (int32_t y = 0; y < rgb->height; ++y) {
    const uint8_t* in = RowStart(base, y, pitch);
    uint8_t* out = rgb->data + static_cast<ptrdiff_t>(y) * rgb->stride;
    for (int32_t x = 0; x < rgb->width; ++x) {
      uint32_t word;
      std::memcpy(&word, in + static_cast<ptrdiff_t>(x) * 4, 4);
      out[3 * x] = static_cast<uint8_t>(word >> 16);
      out[3 * x + 1] = static_cast<uint8_t>(word >> 8);
      out[3 * x + 2] = static_cast<uint8_t>(word);
    }
  }
}

// Owns the engine and everything it handed out during one face step. Each face array
// is freed by its owner: the engine's through the engine, the driver's own (which
// replaces it when caller rectangles find too few faces) with delete[].
struct FaceStepState {
  // The engine is finalized last in the destructor, because every other release call here takes
  // the engine as an argument.
  DIvuzAvoz_Handle engine = nullptr;
  KFace_faceAreaArray found = {0, nullptr};  // the engine's array
  KFace_areaInfo* own = nullptr;             // the driver's array when it replaces found
  KFace_areaInfo* searchAreas = nullptr;
  KFace_faceVectorData* vectors = nullptr;
  uint32_t vectorCount = 0;
  FaceSubjectCluster* cluster = nullptr;

  // Runs on every return from the face step, so each early Fail frees whatever had been acquired
  // up to that point. found is released through the engine only when it holds an array.
  ~FaceStepState() {
    if (found.areas != nullptr) DIvuzAvoz_ReleaseArrayMadeByDetectFace(&found, engine);
    delete[] own;
    delete[] searchAreas;
    if (vectors != nullptr) {
      // vectorCount is set right after the vector array is allocated, so this loop covers each
      // entry. Entries whose MakeFaceVector failed were already freed and set to null.
      for (uint32_t i = 0; i < vectorCount; ++i) delete[] vectors[i].data;
      delete[] vectors;
    }
    if (cluster != nullptr) DIvuzAvoz_DisposeFaceSubjectCluster(cluster, engine);
    if (engine != nullptr) DIvuzAvoz_Finalize(&engine);
  }
};

// Writes local time as "YYYY:MM:DD HH:MM:SS", which is 19 characters plus a terminator. The
// 64-byte scratch buffer holds any year width, and the zeroed struct tm gives "1900:01:00
// 00:00:00" if localtime_r fills nothing.
void NowText(char out[20]) {
  const time_t now = time(nullptr);
  struct tm t;
  std::memset(&t, 0, sizeof(t));
  localtime_r(&now, &t);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  // The output is zeroed and at most 19 characters are copied, so the 20 bytes always end in a
  // terminator.
  std::memset(out, 0, 20);
  std::memcpy(out, text, std::min<size_t>(std::strlen(text), 19));
}

// Flags gathered over all faces of one photo before any record is built. When any face has a
// vector, every record gets a feature buffer, and every record that reaches level 2 gets the same
// part slots.
struct FaceFacts {
  bool hasFeature = false;
  bool partA = false;
  bool partB = false;
  bool attr1 = false;
  bool attr2 = false;
};

// One face record from one engine face; W and H are the photo's size. False when an
// array cannot be allocated (what was allocated stays in the record for the caller).
bool ConvertToFaceRegion(const KFace_areaInfo& f, const KFace_faceVectorData& vector, uint32_t dim,
                         const FaceFacts& facts, float W, float H, FaceRegion& r) {
  // The record is reset first, so fields this face does not supply keep their formatted values.
  FormatFaceRegion(&r);
  r.faceTag = static_cast<uint8_t>(f.index & 0xFF);
  // Engine boxes are fractions of the photo and are scaled here to photo pixels. Example: f.x 0.25
  // with W 4000 gives 1000.
  r.x = ToPixel(W * f.x);
  r.y = ToPixel(H * f.y);
  r.width = ToPixel(W * f.width);
  r.height = ToPixel(H * f.height);
  r.rotation1 = f.roll;
  r.rotation2 = f.pitch;
  r.rotation3 = f.yaw;
  r.auxWord = 0;
  // The level decides which points are read: level 1 and up reads points 0 and 1 as eyes, and
  // level 2 and up also reads points 2 and 3 as extra parts.
  const int32_t level = f.parts.status;
  if (level >= 1) {
    const float(*p)[2] = f.parts.points;
    // Points are fractions of the face box. Example: f.x 0.2, f.width 0.1, p[0][0] 0.3 and W 1000
    // give 1000 × (0.2 + 0.03) = 230.
    r.rightEyeX = ToPixel(W * (f.x + f.width * p[0][0]));
    r.rightEyeY = ToPixel(H * (f.y + f.height * p[0][1]));
    r.leftEyeX = ToPixel(W * (f.x + f.width * p[1][0]));
    r.leftEyeY = ToPixel(H * (f.y + f.height * p[1][1]));
    if (level >= 2) {
      const uint32_t partCount = (facts.partA ? 1u : 0u) + (facts.partB ? 1u : 0u);
      if (partCount != 0) {
        r.parts = platform::NewArray<FaceRegionPart>(partCount);
        if (r.parts == nullptr) return false;
        r.partCount = partCount;
        // Entries are written in order, part A then part B, so k ends equal to partCount. Part
        // coordinates stay float and are not passed through ToPixel.
        std::memset(r.parts, 0xFF, sizeof(FaceRegionPart) * partCount);
        uint32_t k = 0;
        if (facts.partA) {
          // Part A is written before part B, so it always takes the first slot when both are
          // present.
          r.parts[k++] = {kFirstExtraPartId, W * (f.x + f.width * p[2][0]), H * (f.y + f.height * p[2][1])};
        }
        if (facts.partB) {
          r.parts[k++] = {kSecondExtraPartId, W * (f.x + f.width * p[3][0]), H * (f.y + f.height * p[3][1])};
        }
      }
    }
    // Ages and attributes need located eyes only (level 1), the extra parts level 2:
    // the level-2 condition governs the extra parts alone, so a face whose eyes were
    // found keeps its ages.
    r.ageMin = f.ageMin;
    r.ageMax = f.ageMax;
    // A negative value leaves that attribute out of this face's record. The count then sizes the
    // array exactly.
    const bool a1 = facts.attr1 && f.attributes[0] >= 0;
    const bool a2 = facts.attr2 && f.attributes[1] >= 0;
    const uint32_t attributeCount = (a1 ? 1u : 0u) + (a2 ? 1u : 0u);
    if (attributeCount != 0) {
      r.attributes = platform::NewArray<FaceRegionAttribute>(attributeCount);
      if (r.attributes == nullptr) return false;
      r.attributeCount = attributeCount;
      std::memset(r.attributes, 0xFF, sizeof(FaceRegionAttribute) * attributeCount);
      uint32_t k = 0;
      // The attribute score is the value's low byte (values run 0 ... 100).
      if (a1) r.attributes[k++] = {kFirstAttributeId, static_cast<uint8_t>(GlmtSaturateU32(static_cast<float>(f.attributes[0])) & 0xFF)};
      // Example: an attribute value of 87 becomes score 87; a value of 87.6 would also give 87,
      // since the conversion truncates.
      if (a2) r.attributes[k++] = {kSecondAttributeId, static_cast<uint8_t>(GlmtSaturateU32(static_cast<float>(f.attributes[1])) & 0xFF)};
    }
  }
  // When no face in the photo has a vector, no face gets a feature buffer at all.
  if (facts.hasFeature) {
    r.feature = platform::NewArray<uint8_t>(kFeatureBytes);
    if (r.feature == nullptr) return false;
    r.featureSize = kFeatureBytes;
    std::memset(r.featureType, 0, sizeof(r.featureType));
    if (vector.data != nullptr) {
      std::strcpy(r.featureType, "PDEC_C2");
      // The byte count is computed in 64 bits so that dim × 4 cannot wrap, then clipped to the
      // buffer. Example: dim 128 gives 512 bytes, of which only the first 255 are kept.
      const uint64_t have = uint64_t{dim} * 4;
      std::memcpy(r.feature, vector.data, static_cast<size_t>(std::min<uint64_t>(have, kFeatureBytes)));
    } else {
      // A face whose vector is missing still gets a buffer, marked with this type.
      std::strcpy(r.featureType, "na");
    }
  }
  // On failure, anything already allocated stays in the record; the caller frees it by releasing
  // the whole region array.
  return true;
}

// Frees the regions and zeroes both counts. This lets the face step call it at its start and again
// on failure, and later disposal then sees an empty block.
void ReleaseRegions(_FaceMeta& faceMeta) {
  if (faceMeta.regions != nullptr) {
    FaceRegionArray array = {faceMeta.regionCount, faceMeta.regions};
    ReleaseFaceRegionArray(&array);
  }
  faceMeta.regions = nullptr;
  faceMeta.regionCount = 0;
  faceMeta.faceCount = 0;
}

}  // namespace

// Works in two passes: first the photo-wide facts over all n faces, then one record per face. It
// stops at the first failed record, and the caller then releases the whole array. vectors must
// have n entries matching faces.
bool GlmtConvertFaceRegions(const KFace_areaInfo* faces, const KFace_faceVectorData* vectors, uint32_t n,
                            uint32_t dim, float W, float H, FaceRegion* regions) {
  FaceFacts facts;
  for (uint32_t i = 0; i < n; ++i) {
    const KFace_areaInfo& f = faces[i];
    facts.hasFeature = facts.hasFeature || vectors[i].data != nullptr;
    // A part counts as present only when both of its coordinates are positive.
    facts.partA = facts.partA || (f.parts.points[2][0] > 0 && f.parts.points[2][1] > 0);
    facts.partB = facts.partB || (f.parts.points[3][0] > 0 && f.parts.points[3][1] > 0);
    facts.attr1 = facts.attr1 || f.attributes[0] >= 0;
    facts.attr2 = facts.attr2 || f.attributes[1] >= 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (!ConvertToFaceRegion(faces[i], vectors[i], dim, facts, W, H, regions[i])) return false;
  }
  return true;
}

// Compares in the rectangle's own units, which are the engine's units. Example: for a rectangle
// 0.2 wide the tolerance is 0.05, so a face whose x is 0.04 away still matches on x.
bool GlmtFaceWithinQuarter(const _GlmtFaceRect& r, const KFace_areaInfo& f) {
  return std::fabs(r.x - f.x) <= r.width / 4 && std::fabs(r.y - f.y) <= r.height / 4 &&
         std::fabs(r.width - f.width) <= r.width / 4 && std::fabs(r.height - f.height) <= r.height / 4;
}

// Saturates instead of converting plainly (undefined outside the range): negatives
// and NaN give 0, values from 2^32 up give UINT32_MAX.
uint32_t GlmtSaturateU32(float v) {
  if (!(v > 0.0f)) return 0;  // negatives, zero and NaN
  // 2^32 is exactly representable as a float, and the largest float below it, 4294967040, converts
  // without overflow.
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// ---------------------------------------------------------------------------------
// Face step

GlmtResult GlmtKFaceAnalyze(const _ksm_Image* pImage, uint32_t photoWidth, uint32_t photoHeight, int faceRectCount,
                            const _GlmtFaceRect* pFaceRectArray, KFace_DetectDictionaryMode dicMode, float faceValue,
                            uint32_t faceRcSize, _FaceMeta& faceMeta, KFace_ClusterSubject& subject,
                            _GlmtKFaceMetaArray& faceScores) {
  // Engine tag: "KFP_" and the version's characters without the dots, at most 16.
  char tag[17] = {'K', 'F', 'P', '_'};
  // Example: version "3.2.1" gives the tag "KFP_321". The loop stops at 16 characters, so an
  // over-long version still ends inside the buffer.
  size_t tagLength = 4;
  const KFace_verInfo* version = DIvuzAvoz_GetKFaceVersion();
  for (size_t i = 0; version != nullptr && i < sizeof(version->version) && version->version[i] != '\0' &&
                     tagLength < 16;
       ++i) {
    if (version->version[i] != '.') tag[tagLength++] = version->version[i];
  }
  // Rejects tags of 15 or 16 characters, that is, versions with more than ten characters besides
  // dots.
  if (tagLength > 14) return Fail(3, kKFaceAnalyze, "invalid version info");

  // Outputs are reset before any early return. Even a count of 0 leaves the face block stamped
  // with the engine id, version and photo size, with no regions and subject 0.
  ReleaseRegions(faceMeta);
  std::memset(faceMeta.engineId, 0, sizeof(faceMeta.engineId));
  std::memcpy(faceMeta.engineId, tag, tagLength);
  faceMeta.version = 0x103;
  faceMeta.value = 0.0f;
  // The size halves of the face block are 16 bits each.
  faceMeta.width = static_cast<uint16_t>(photoWidth & 0xFFFF);
  faceMeta.height = static_cast<uint16_t>(photoHeight & 0xFFFF);
  subject = 0;
  // Any scores from an earlier call are freed before the array is replaced.
  delete[] faceScores.scores;
  faceScores = {0, nullptr};

  // A count of 0 means no face search: the step succeeds with an empty face block.
  if (faceRectCount == 0) return Ok(kKFaceAnalyze);
  // The engine is always fed RGB, which the driver guarantees.
  if (pImage == nullptr || pImage->order != KSM_ORDER_RGB) return Fail(1, kKFaceAnalyze, "invalid pImage->order");

  // From here on, s owns every engine resource, and every return frees them.
  FaceStepState s;
  if (DIvuzAvoz_Initialize(&s.engine) != 0) {
    // The handle is cleared so that the destructor does not finalize an engine that never started.
    s.engine = nullptr;
    return Fail(3, kKFaceAnalyze, "DIvuzAvoz_Initialize() failed");
  }
  KFace_engineConfig config;
  if (DIvuzAvoz_GetEngineConfig(&config, s.engine) != 0) {
    return Fail(3, kKFaceAnalyze, "DIvuzAvoz_GetEngineConfig() failed");
  }
  // The area is computed in 64 bits. maxProcessArea is faceRcSize, or the image area when that is
  // smaller, and never below 400 in that case. Example: with faceRcSize 300000, a 640×480 image
  // gives 300000, a 500×400 image gives 200000 and a 10×20 image gives 400.
  const uint64_t area = uint64_t{static_cast<uint32_t>(pImage->width)} * static_cast<uint32_t>(pImage->height);
  if (area < faceRcSize) {
    config.maxProcessArea = area < kSmallestFaceArea ? kSmallestFaceArea : static_cast<uint32_t>(area);
  } else {
    config.maxProcessArea = faceRcSize;
  }
  config.scoreOffset = faceValue;
  config.stepX = 2;
  config.stepY = 2;
  config.dictionaryMode = dicMode;
  config.extraMode = kFaceFeatureFlags;
  if (DIvuzAvoz_SetEngineConfig(&config, s.engine) != 0) {
    return Fail(5, kKFaceAnalyze, "DIvuzAvoz_SetEngineConfig() failed");
  }

  const uint32_t w = static_cast<uint32_t>(pImage->width);
  const uint32_t h = static_cast<uint32_t>(pImage->height);
  KFace_faceAreaArray faces = {0, nullptr};  // what the rest of the step reads
  // A count of -1 searches the whole image; a positive count searches only the caller's
  // rectangles.
  if (faceRectCount < 0) {
    if (DIvuzAvoz_DetectFace(pImage->data, w, h, KFACE_COLOR_RGB, pImage->stride, &s.found, s.engine) != 0) {
      return Fail(3, kKFaceAnalyze, "DIvuzAvoz_DetectFace() failed");
    }
    // This is a shallow copy: the sort below reorders the engine's own array, which the destructor
    // still releases.
    faces = s.found;
  } else {
    const uint32_t n = static_cast<uint32_t>(faceRectCount);
    s.searchAreas = platform::NewArray<KFace_areaInfo>(n);
    if (s.searchAreas == nullptr) return Fail(2, kKFaceAnalyze, "GLMT_NEW failed");
    for (uint32_t i = 0; i < n; ++i) {
      s.searchAreas[i].x = pFaceRectArray[i].x;
      s.searchAreas[i].y = pFaceRectArray[i].y;
      s.searchAreas[i].width = pFaceRectArray[i].width;
      s.searchAreas[i].height = pFaceRectArray[i].height;
    }
    const KFace_faceAreaArray search = {n, s.searchAreas};
    if (DIvuzAvoz_DetectFaceLocal(pImage->data, w, h, KFACE_COLOR_RGB, pImage->stride, &search, &s.found,
                                  s.engine) != 0) {
      return Fail(3, kKFaceAnalyze, "DIvuzAvoz_DetectFaceLocal() failed");
    }
    // When the engine found at least one face per rectangle, its whole list is used, even if it is
    // longer than n.
    if (s.found.count >= n) {
      faces = s.found;
    } else {
      // Exactly one face per caller rectangle: the first found face within a quarter
      // of the rectangle's size in position and size, else a bare record of the box.
      s.own = platform::NewArray<KFace_areaInfo>(n);
      if (s.own == nullptr) return Fail(2, kKFaceAnalyze, "GLMT_NEW failed");
      for (uint32_t i = 0; i < n; ++i) {
        const _GlmtFaceRect& r = pFaceRectArray[i];
        bool matched = false;
        for (uint32_t j = 0; j < s.found.count && !matched; ++j) {
          if (GlmtFaceWithinQuarter(r, s.found.areas[j])) {
            // A found face is not marked as used, so two rectangles may take the same face.
            s.own[i] = s.found.areas[j];
            matched = true;
          }
        }
        if (!matched) {
          // A bare record has zero fields apart from its box, so its parts level is 0 and no eye
          // points are read.
          std::memset(&s.own[i], 0, sizeof(KFace_areaInfo));
          s.own[i].x = r.x;
          s.own[i].y = r.y;
          s.own[i].width = r.width;
          s.own[i].height = r.height;
        }
      }
      faces = {n, s.own};
    }
  }

  // The search ran but found nothing: the step succeeds with the no-face subject and no regions.
  if (faces.count == 0) {
    subject = kNoFaceSubject;
    return Ok(kKFaceAnalyze);
  }

  // Largest box area comes first, and the sort is stable, so faces of equal area keep the engine's
  // order. This order decides which faces survive the cap below and keeps scores paired with their
  // records.
  std::stable_sort(faces.areas, faces.areas + faces.count, [](const KFace_areaInfo& a, const KFace_areaInfo& b) {
    return a.width * a.height > b.width * b.height;
  });

  // The subject is computed over the sorted list.
  if (DIvuzAvoz_GetFacialSubjectOfImageEx(w, h, &faces, &s.cluster, s.engine) != 0) {
    return Fail(3, kKFaceAnalyze, "DIvuzAvoz_GetFacialSubjectOfImageEx() failed");
  }
  // The face engine keeps the photo's subject code in the first node of its result.
  if (s.cluster != nullptr) subject = static_cast<KFace_ClusterSubject>(s.cluster->subject);

  uint32_t dim = 0;
  if (DIvuzAvoz_GetFaceVectorDim(&dim, s.engine) != 0) {
    return Fail(3, kKFaceAnalyze, "DIvuzAvoz_GetFaceVectorDim() failed");
  }
  // One dim × 4 byte buffer per face. vectorCount is set before the buffers are allocated, so a
  // failed allocation is still cleaned up by the destructor.
  s.vectors = platform::NewArray<KFace_faceVectorData>(faces.count);
  if (s.vectors == nullptr) return Fail(2, kKFaceAnalyze, "GLMT_NEW failed");
  s.vectorCount = faces.count;
  for (uint32_t i = 0; i < faces.count; ++i) {
    s.vectors[i].data = platform::NewArray<uint8_t>(static_cast<size_t>(dim) * 4);
    if (s.vectors[i].data == nullptr) return Fail(2, kKFaceAnalyze, "GLMT_NEW failed");
  }
  // A failed vector is freed and set to null, so that face's record gets the "na" feature type
  // rather than failing the step.
  for (uint32_t i = 0; i < faces.count; ++i) {
    KFace_areaInfo& f = faces.areas[i];
    if (f.roll == 0.0f) f.roll = 0.0f;  // -0.0 becomes +0.0
    if (f.pitch == 0.0f) f.pitch = 0.0f;
    if (f.yaw == 0.0f) f.yaw = 0.0f;
    if (DIvuzAvoz_MakeFaceVector(pImage->data, w, h, KFACE_COLOR_RGB, pImage->stride, &f, &s.vectors[i], s.engine) !=
        0) {
      delete[] s.vectors[i].data;
      s.vectors[i].data = nullptr;
    }
  }

  // Faces past the cap, which are the smallest after the sort, get no record and no score.
  const uint32_t n = std::min(faces.count, kGlmtMaxFaceRecords);
  NowText(faceMeta.dateTime);
  FaceRegion* regions = platform::NewArray<FaceRegion>(n);
  if (regions == nullptr) return Fail(2, kKFaceAnalyze, "GLMT_NEW failed");
  // Records are formatted and attached before conversion, so ReleaseRegions on failure frees any
  // partly filled arrays.
  for (uint32_t i = 0; i < n; ++i) FormatFaceRegion(&regions[i]);
  faceMeta.regions = regions;
  faceMeta.regionCount = n;
  faceMeta.faceCount = static_cast<uint16_t>(n);

  // W and H are the original photo's size, not the analysed image's, so record coordinates are in
  // photo pixels.
  if (!GlmtConvertFaceRegions(faces.areas, s.vectors, n, dim, static_cast<float>(photoWidth),
                              static_cast<float>(photoHeight), regions)) {
    ReleaseRegions(faceMeta);
    return Fail(3, kKFaceAnalyze, "convertToFaceRegion() failed");
  }

  faceScores.scores = platform::NewArray<_GlmtKFaceMeta>(n);
  if (faceScores.scores == nullptr) {
    ReleaseRegions(faceMeta);
    return Fail(2, kKFaceAnalyze, "GLMT_NEW failed");
  }
  faceScores.count = n;
  // Scores pair with the first n sorted faces, in the same order as the regions.
  for (uint32_t i = 0; i < n; ++i) faceScores.scores[i] = {faces.areas[i].score, faces.areas[i].blurScore};
  return Ok(kKFaceAnalyze);
}

// ---------------------------------------------------------------------------------
// Pm step

GlmtResult GlmtPmLibAnalyze(const _ksm_Image* pImage, _PmEngineVersion& simlEngineVersion,
                            _PmMetaVersion& simlMetaVersion, _PmMetaSimilarity& similarity,
                            _PmEngineVersion& repmEngineVersion, _PmMetaVersion& repmMetaVersion,
                            _PmMetaRepresentative& representative, _PmEngineVersion& clblEngineVersion,
                            _PmMetaVersion& clblMetaVersion, _PmMetaColorLabel& colorLabel) {
  // Runs the similarity stage on a small copy, the representative stage on the full image with the
  // similarity meta, and the colour-label stage from the similarity meta alone.
  if (pImage == nullptr || pImage->order != KSM_ORDER_RGB) return Fail(1, kPmLibAnalyze, "invalid pImage->order");
  const double w = pImage->width;
  const double h = pImage->height;
  // Both sides come from sqrt, so width × height ≈ kGlmtPmPixels while keeping the photo's
  // proportions. Example: a 2:1 image gets sides sqrt(2P) and sqrt(P/2).
  _ksm_Image* small = KsiuCreate(static_cast<int>(std::sqrt(w * kGlmtPmPixels / h)),
                                 static_cast<int>(std::sqrt(h * kGlmtPmPixels / w)), KSM_ORDER_RGB);
  if (small == nullptr) return Fail(2, kPmLibAnalyze, "KsiuCreate(): failed");
  _PmMetaSimilarity* siml = nullptr;
  _PmMetaRepresentative* repm = nullptr;
  _PmMetaColorLabel* clbl = nullptr;
  GlmtResult result = Ok(kPmLibAnalyze);
  // Each stage runs only while every earlier one succeeded.
  const int resized = KsiuResize(pImage, small);
  // A resize result of 4 maps to status 2; any other failure maps to status 3.
  if (resized != 0) result = Fail(resized == 4 ? 2 : 3, kPmLibAnalyze, "KsiuResize(): failed");
  if (result.status == 0 && PmSimlGetVersion(&simlMetaVersion, &simlEngineVersion) != 0) {
    result = Fail(3, kPmLibAnalyze, "PmSimlGetVersion() failed");
  }
  if (result.status == 0) {
    if (PmSimlExtract(small->data, static_cast<uint32_t>(small->width), static_cast<uint32_t>(small->height),
                      small->stride, 0, &siml) != 0) {
      result = Fail(3, kPmLibAnalyze, "PmSimlExtract() failed");
    } else {
      // The library's meta is copied out by value; the library's own copy is disposed below.
      similarity = *siml;
    }
  }
  if (result.status == 0 && PmRepmGetVersion(&repmMetaVersion, &repmEngineVersion) != 0) {
    result = Fail(3, kPmLibAnalyze, "PmRepmGetVersion() failed");
  }
  if (result.status == 0) {
    if (PmRepmExtract(pImage->data, static_cast<uint32_t>(pImage->width), static_cast<uint32_t>(pImage->height),
                      pImage->stride, 0, siml, &repm) != 0) {
      result = Fail(3, kPmLibAnalyze, "PmRempExtract() failed");
    } else if (deepCopyRepm(repm, &representative) != 0) {
      result = Fail(3, kPmLibAnalyze, "deepCopyRepm() failed");
    }
  }
  if (result.status == 0 && PmClblGetVersion(&clblMetaVersion, &clblEngineVersion) != 0) {
    result = Fail(3, kPmLibAnalyze, "PmClblGetVersion() failed");
  }
  if (result.status == 0) {
    if (PmClblExtract(siml, &clbl) != 0) {
      result = Fail(3, kPmLibAnalyze, "PmClblExtract() failed");
    } else {
      colorLabel = *clbl;
    }
  }
  // Cleanup runs on every path once the small image exists, whichever stage stopped the run.
  KsiuDispose(&small);
  PmSimlDisposeMeta(&siml);
  PmRepmDisposeMeta(&repm);
  PmClblDisposeMeta(&clbl);
  return result;
}

// ---------------------------------------------------------------------------------
// Composition step

GlmtResult GlmtCALibAnalyze(const _ksm_Image* pImage, const _FaceMeta& faceMeta, _CAAttentionAreaArray& areas,
                            _CALibVersion& caVersion) {
  // Outputs are reset and the library version is filled before any check, so even a rejected or
  // skipped run reports the version.
  areas = {0, 0, nullptr};
  caVersion = CAGetLibVersion();
  if (pImage == nullptr || pImage->order != KSM_ORDER_RGB) return Fail(1, kCALibAnalyze, "invalid pImage->order");
  // Too small an image is not an error: status 0 with a message and no areas.
  if (pImage->width < MIN_LENGTH || pImage->height < MIN_LENGTH) {
    return GlmtResult{0, kCALibAnalyze, "analyze process is skipped since image size is too small"};
  }
  _CAFaceInfoArray faces = {0, nullptr};
  if (faceMeta.regionCount != 0 && faceMeta.regions != nullptr) {
    faces.pInfoArray = platform::NewArray<CAFaceInfo>(faceMeta.regionCount);
    if (faces.pInfoArray == nullptr) return Fail(2, kCALibAnalyze, "GLMT_NEW failed");
    faces.numFaces = faceMeta.regionCount;
    // The photo's size from the face block; a face box may reach past the left or top
    // edge, so its values are read signed: read unsigned, such a box becomes a fraction
    // in the millions and the face drops out of the composition.
    const float W = faceMeta.width;
    const float H = faceMeta.height;
    for (uint32_t i = 0; i < faceMeta.regionCount; ++i) {
      const FaceRegion& r = faceMeta.regions[i];
      CAFaceInfo& f = faces.pInfoArray[i];
      // Photo-pixel boxes become fractions again by dividing by the face block's stored size.
      // Example: x 1000 with width 4000 gives 0.25.
      f.nx = static_cast<float>(r.x) / W;
      f.ny = static_cast<float>(r.y) / H;
      f.nw = static_cast<float>(r.width) / W;
      f.nh = static_cast<float>(r.height) / H;
      f.roll = r.rotation1;
      f.pitch = r.rotation2;
      f.yaw = r.rotation3;
    }
  }
  _CAAttentionAreaArray found = {0, 0, nullptr};
  GlmtResult result = Ok(kCALibAnalyze);
  if (CADetectSubject(pImage->data, static_cast<uint32_t>(pImage->width), static_cast<uint32_t>(pImage->height),
                      pImage->stride, CA_COLOR_RGB, &faces, &found) != 0) {
    result = Fail(3, kCALibAnalyze, "CADetectSubject failed");
  } else {
    if (found.pAreas != nullptr) {
      // Largest area first; only the first kGlmtMaxAttentionAreas of that order are kept.
      std::stable_sort(found.pAreas, found.pAreas + found.numAreas,
                       [](const CAAttentionArea& a, const CAAttentionArea& b) { return a.nw * a.nh > b.nw * b.nh; });
    }
    areas.isFace = found.isFace;
    // isFace is copied even when no area is kept.
    const uint32_t n = found.pAreas == nullptr ? 0 : std::min(found.numAreas, kGlmtMaxAttentionAreas);
    if (n != 0) {
      areas.pAreas = platform::NewArray<CAAttentionArea>(n);
      if (areas.pAreas == nullptr) {
        // On allocation failure the output is reset to empty as well as reporting status 2.
        areas = {0, 0, nullptr};
        result = Fail(2, kCALibAnalyze, "GLMT_NEW CAAttentionArea[areaArray.numAreas] failed");
      } else {
        std::memcpy(areas.pAreas, found.pAreas, sizeof(CAAttentionArea) * n);
        areas.numAreas = n;
      }
    }
  }
  // The face info and the library's array are freed on every path after detection.
  delete[] faces.pInfoArray;
  CADisposeAttentionAreaArray(&found);
  return result;
}

// ---------------------------------------------------------------------------------
// Driver

GlmtResult GlmtAnalyze(const GlmtImage* pImage, int faceRectCount, const _GlmtFaceRect* pFaceRectArray,
                       const GlmtConfig* pConfig, _GlmtMeta* pMetaOut) {
  if (pMetaOut == nullptr) return Fail(1, kAnalyze, "pMetaOut == NULL");
  // The record is zeroed first, so every early Fail below leaves it all zero.
  std::memset(pMetaOut, 0, sizeof(*pMetaOut));
  if (pImage == nullptr || pImage->pBuf == nullptr || pImage->width == 0 || pImage->height == 0 ||
      pImage->pitch == 0) {
    return Fail(1, kAnalyze,
                "pImage == NULL || pImage->pBuf == NULL || pImage->width == 0 || pImage->height == 0 || "
                "pImage->pitch == 0");
  }
  if (pImage->order >= GLMT_PIXEL_ORDER_NUM) {
    return Fail(1, kAnalyze,
                "pImage == NULL || pImage->pBuf == NULL || pImage->width == 0 || pImage->height == 0 || "
                "pImage->pitch == 0 || pImage->order >= GLMT_PIXEL_ORDER_NUM");
  }
  if (pImage->order < 0) return Fail(1, kAnalyze, "Invalid pImage->order");
  // Sides are checked below; here a negative side must not make a small row length.
  // Row lengths in 64 bits, so that a wide photo cannot wrap past the pitch check.
  const int64_t bytesPerPixel = pImage->order == 0 ? 1 : (pImage->order <= 2 ? 3 : 4);
  // Example: width 100 in a 4-byte order needs |pitch| ≥ 400, so pitch -400 (bottom-up) passes and
  // 399 fails.
  const int64_t absPitch = pImage->pitch < 0 ? -static_cast<int64_t>(pImage->pitch) : pImage->pitch;
  if (absPitch < bytesPerPixel * pImage->width) return Fail(1, kAnalyze, "Invalid pImage->pitch");
  // -1 means detect over the whole photo, 0 means skip face search, and a positive count requires
  // the rectangle array.
  if (faceRectCount < -1) return Fail(1, kAnalyze, "faceRectCount < -1");
  if (faceRectCount >= 1 && pFaceRectArray == nullptr) {
    return Fail(1, kAnalyze, "faceRectCount >= 1 && pFaceRectArray == NULL");
  }
  if ((faceRectCount == -1 || faceRectCount == 0) && pFaceRectArray != nullptr) {
    return Fail(1, kAnalyze, "(faceRectCount == -1 || faceRectCount == 0) && pFaceRectArray != NULL");
  }
  // The configuration is copied, so the caller's struct is not read after this point.
  const GlmtConfig config = pConfig != nullptr ? *pConfig : kGlmtDefaultConfig;
  if (config.faceDetectDicMode >= KFACE_D_MODE_MAX) {
    return Fail(1, kAnalyze, "pConfig->faceDetectDicMode >= KFACE_D_MODE_MAX");
  }
  if (config.faceRcSize == 0) return Fail(1, kAnalyze, "pConfig->faceRcSize == 0");
  if (pImage->width < MIN_SHORT_SIDE_LENGTH || pImage->height < MIN_SHORT_SIDE_LENGTH) {
    return Fail(1, kAnalyze, "pImage->width < MIN_SHORT_SIDE_LENGTH || pImage->height < MIN_SHORT_SIDE_LENGTH");
  }

  // The three owned images are disposed at the end; image points at whichever of them, or the
  // attached record, is analysed.
  _ksm_Image* attached = nullptr;
  _ksm_Image* rgb = nullptr;       // owned RGB image, when one was made
  _ksm_Image* analysed = nullptr;  // owned rescaled image, when one was made
  GlmtResult result = Ok(kAnalyze);
  const int32_t width = pImage->width;
  const int32_t height = pImage->height;

  // The analysed size: the photo's own within sqrt(307200) pixels of the target,
  // else about 307,200 pixels in the photo's proportions.
  const int64_t pixels = int64_t{width} * height;
  // Example, with a target of 307,200: 640×480 gives d = 0 and is analysed as is. 4000×3000 is
  // rescaled to floor(sqrt(4000 × 307200 / 3000)) = 640 by floor(sqrt(230400)) = 480.
  const int64_t d = pixels > kGlmtAnalysedPixels ? pixels - kGlmtAnalysedPixels : kGlmtAnalysedPixels - pixels;
  const bool rescale = static_cast<double>(d) >= kGlmtAnalysedTolerance;
  const double newWidth = std::floor(std::sqrt(static_cast<double>(width) * kGlmtAnalysedPixels / height));
  const double newHeight = std::floor(std::sqrt(static_cast<double>(height) * kGlmtAnalysedPixels / width));
  // The sides are checked as doubles before the int casts below; an extreme aspect ratio could
  // otherwise give a side that does not fit.
  if (rescale && (newWidth > INT32_MAX || newHeight > INT32_MAX)) return Fail(3, kAnalyze, "KsiuResize(): failed");
  const _ksm_Image* image = nullptr;

  if (pImage->order == GLMT_PIXEL_ORDER_INT32_ARGB) {
    // Rows must lie a whole number of 32-bit words apart to be read as words.
    if (pImage->pitch % 4 != 0) return Fail(1, kAnalyze, "invalid pitch for INT32_ARGB");
    // Without rescaling, the words are converted once at full size, straight into an owned RGB
    // image.
    if (!rescale) {
      rgb = KsiuCreate(width, height, KSM_ORDER_RGB);
      if (rgb == nullptr) return Fail(3, kAnalyze, "KsiuCreate() failed");
      WordsToRgb(pImage->pBuf, pImage->pitch, rgb);
      image = rgb;
    } else {
      // Resampling treats every channel alike, so the words are resampled as they lie
      // in memory and only the analysed image is made RGB: the same bytes as
      // converting the whole photo first, without a photo-sized copy.
      attached = KsiuCreateAttatchData(const_cast<uint8_t*>(pImage->pBuf), width, height, pImage->pitch,
                                       NativeWordOrder());
      if (attached == nullptr) return Fail(3, kAnalyze, "KsiuCreate() failed");
      // The resampled image keeps the native word order, so the resize sees the same channel
      // layout as the source.
      _ksm_Image* words = KsiuCreate(static_cast<int>(newWidth), static_cast<int>(newHeight), NativeWordOrder());
      const int resized = words == nullptr ? 3 : KsiuResize(attached, words);
      if (resized != 0) {
        result = Fail(resized == 4 ? 2 : 3, kAnalyze, "KsiuResize(): failed");
      } else {
        analysed = KsiuCreate(words->width, words->height, KSM_ORDER_RGB);
        if (analysed == nullptr) {
          result = Fail(3, kAnalyze, "KsiuCreate() failed");
        } else {
          WordsToRgb(words->data, words->stride, analysed);
        }
      }
      // The intermediate word image is disposed on both paths. image may be null here only when
      // result already failed.
      KsiuDispose(&words);
      image = analysed;
    }
  } else {
    // The caller's pixels are only read; the record is attached for the readers.
    attached = KsiuCreateAttatchData(const_cast<uint8_t*>(pImage->pBuf), width, height, pImage->pitch,
                                     kKsmOrderOf[pImage->order]);
    if (attached == nullptr) return Fail(3, kAnalyze, "KsiuCreateAttatchData() failed");
    // An RGB photo is used in place, with no copy.
    if (attached->order == KSM_ORDER_RGB) {
      image = attached;
    } else {
      rgb = KsiuCreate(width, height, KSM_ORDER_RGB);
      if (rgb == nullptr) {
        result = Fail(2, kAnalyze, "KsiuCreate() failed");
      } else if (KsiuConvertColorSpace(attached, rgb) != 0) {
        result = Fail(3, kAnalyze, "KsiuConvertColorSpace() failed");
      }
      // image is set even when conversion failed; every later use is guarded by the status check.
      image = rgb;
    }
    // Conversion happens before resampling, so the resize always works on RGB.
    if (result.status == 0 && rescale) {
      analysed = KsiuCreate(static_cast<int>(newWidth), static_cast<int>(newHeight), KSM_ORDER_RGB);
      const int resized = analysed == nullptr ? 3 : KsiuResize(image, analysed);
      if (resized != 0) result = Fail(resized == 4 ? 2 : 3, kAnalyze, "KsiuResize(): failed");
      image = analysed;
    }
  }

  if (result.status == 0) {
    pMetaOut->version = *GlmtGetVersion();
    pMetaOut->config = config;
    // The analysed sides are stored later in 16-bit fields without masking, so they must fit.
    if (image->width > 0xFFFF || image->height > 0xFFFF) {
      result = Fail(3, kAnalyze, "pImageForFace->width > 0xFFFF || pImageForFace->height > 0xFFFF");
    }
  }
  if (result.status == 0) {
    // The face step gets the analysed image for detection and the photo's original size for
    // coordinates.
    result = GlmtKFaceAnalyze(image, static_cast<uint32_t>(width), static_cast<uint32_t>(height), faceRectCount,
                              pFaceRectArray, config.faceDetectDicMode, config.faceValue, config.faceRcSize,
                              pMetaOut->faceMeta, pMetaOut->subject, pMetaOut->faceScores);
  }
  if (result.status == 0) {
    result = GlmtPmLibAnalyze(image, pMetaOut->simlEngineVersion, pMetaOut->simlMetaVersion, pMetaOut->similarity,
                              pMetaOut->repmEngineVersion, pMetaOut->repmMetaVersion, pMetaOut->representative,
                              pMetaOut->clblEngineVersion, pMetaOut->clblMetaVersion, pMetaOut->colorLabel);
  }
  if (result.status == 0) {
    // These fit in 16 bits because of the 0xFFFF check above.
    pMetaOut->caImageWidth = static_cast<uint16_t>(image->width);
    pMetaOut->caImageHeight = static_cast<uint16_t>(image->height);
    // The composition step reads the face regions the face step just wrote.
    result = GlmtCALibAnalyze(image, pMetaOut->faceMeta, pMetaOut->attentionAreas, pMetaOut->caVersion);
  }

  // Only the owned images are freed; attached only wraps the caller's pixels.
  KsiuDispose(&analysed);
  KsiuDispose(&rgb);
  KsiuDispose(&attached);
  // A failed run leaves no partial results: the meta is disposed and then zeroed again.
  if (result.status != 0) {
    GlmtDisposeMeta(pMetaOut);
    std::memset(pMetaOut, 0, sizeof(*pMetaOut));
  }
  return result;
}
