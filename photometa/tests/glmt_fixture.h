// Analysis records for the GLMT tests: a full one (32 faces with parts, attributes
// and features, ten fingers and a blur map, 32 areas) and deep comparison.
#pragma once

#include <cstring>
#include <string>

#include "photometa/glmt_meta.h"
#include "photometa/glmt_sections.h"
#include "pmlib/pm_color_label.h"

namespace glmt_test {

// Returns the raw bit pattern of a float, copied with memcpy rather than read through a cast, so
// that comparisons treat floats by their bits: 0.0f and -0.0f differ and a NaN matches itself.
inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Fills a zeroed meta. faces, fingers and areas choose the size.
inline void MakeMeta(_GlmtMeta* m, uint32_t faces, uint32_t fingers, uint32_t areas, bool isFace = false) {
  // Zeroing first makes padding and unset fields predictable, so Differences can compare whole
  // structs and byte ranges with memcmp. Array pointers stay null when their count is zero.
  std::memset(m, 0, sizeof(*m));
  m->version = *GlmtGetVersion();
  m->config = GlmtConfig{7, 0.25f, 123456};
  std::strcpy(m->faceMeta.engineId, "DIvuzAvoz");
  std::strcpy(m->faceMeta.dateTime, "2026:12:14 22:00:00");
  m->faceMeta.value = 0.5f;
  m->faceMeta.version = 0x103;
  m->faceMeta.width = 4000;
  m->faceMeta.height = 3000;
  // faceCount is narrowed to 16 bits while regionCount keeps the full count. The comparison loops
  // use regionCount.
  m->faceMeta.faceCount = static_cast<uint16_t>(faces);
  m->faceMeta.regionCount = faces;
  m->subject = 0x10002;
  if (faces != 0) {
    m->faceMeta.regions = new FaceRegion[faces];
    m->faceScores.count = faces;
    m->faceScores.scores = new _GlmtKFaceMeta[faces];
  }
  for (uint32_t i = 0; i < faces; ++i) {
    FaceRegion& r = m->faceMeta.regions[i];
    // The loops below write exactly 4 attributes, 3 parts and 8 feature bytes, the same numbers
    // passed here.
    CreateFaceRegion(4, 3, 8, &r);
    // Each face gets distinct values. For face 2: x = 24, y = 26, width 52, height 62, and the
    // right eye at (34, 38).
    r.x = 10 + 7 * i;
    r.y = 20 + 3 * i;
    r.width = 50 + i;
    r.height = 60 + i;
    r.rotation1 = 0.125f * i;
    r.rotation2 = -0.5f;
    r.rotation3 = 1.0f;
    r.rightEyeX = r.x + 10;
    r.rightEyeY = r.y + 12;
    r.leftEyeX = r.x + 30;
    r.leftEyeY = r.y + 12;
    r.rightMouthEndX = r.x + 15;
    r.rightMouthEndY = r.y + 40;
    r.leftMouthEndX = r.x + 25;
    r.leftMouthEndY = r.y + 40;
    r.orientation = static_cast<uint8_t>(i % 4);
    r.ageMin = static_cast<uint8_t>(20 + i);
    r.ageMax = static_cast<uint8_t>(30 + i);
    // The attribute value is i*4+k, which peaks at 127 for face 31. The feature byte i*8+k peaks
    // at 255, so 32 faces is the largest count that does not wrap.
    for (uint32_t k = 0; k < 4; ++k) r.attributes[k] = {static_cast<uint8_t>(k + 1), static_cast<uint8_t>(i * 4 + k)};
    for (uint32_t k = 0; k < 3; ++k) r.parts[k] = {static_cast<uint8_t>(60 + k), 0.25f * k, 0.5f + 0.01f * i};
    std::strcpy(r.featureType, "vec8");
    for (uint32_t k = 0; k < 8; ++k) r.feature[k] = static_cast<uint8_t>(i * 8 + k);
    m->faceScores.scores[i] = {0.9f - 0.01f * i, 0.1f + 0.01f * i};
  }
  PmSimlGetVersion(&m->simlMetaVersion, &m->simlEngineVersion);
  PmRepmGetVersion(&m->repmMetaVersion, &m->repmEngineVersion);
  PmClblGetVersion(&m->clblMetaVersion, &m->clblEngineVersion);
  _PmMetaSimilarity& s = m->similarity;
  s.width = 4000;
  s.height = 3000;
  s.mainColor = {0, 50, 130, 120};
  s.numColors = 32;
  for (uint32_t i = 0; i < 32; ++i) s.colHist[i] = {{0, static_cast<uint8_t>(i * 3), 128, static_cast<uint8_t>(100 + i)}, 1000 + i};
  for (int i = 0; i < 8; ++i) s.verHist[i] = s.horHist[i] = static_cast<uint32_t>(i * 11);
  for (int i = 0; i < 81; ++i) s.edge.value[i] = 0.5f * i;
  _PmMetaRepresentative& p = m->representative;
  // numFinger takes the fingers argument. The finger array, the map size and the blur map start
  // null or zero and are filled only when fingers is nonzero.
  p = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.0f, 80, 60, fingers, nullptr, 0, 0, nullptr};
  if (fingers != 0) {
    p.fingers = new PmFinger[fingers];
    for (uint32_t i = 0; i < fingers; ++i) {
      // Finger i owns its own array of 5+i points. With ten fingers the last one has 14 points,
      // from (0, 59) to (13, 46).
      p.fingers[i] = {0.6f + 0.01f * i, 100 + i, 5 + i, new PmPoint[5 + i]};
      for (uint32_t k = 0; k < 5 + i; ++k) p.fingers[i].points[k] = {static_cast<uint16_t>(k), static_cast<uint16_t>(59 - k)};
    }
    // A 20 by 15 map needs 300 bytes, which matches the allocation and the mapBytes product in
    // Differences.
    p.mapWidth = 20;
    p.mapHeight = 15;
    p.blurMap = new uint8_t[300];
    // The values wrap modulo 256. For example, i = 40 gives 280, which is stored as 24.
    for (int i = 0; i < 300; ++i) p.blurMap[i] = static_cast<uint8_t>(i * 7);
  }
  m->colorLabel = {5, 10, 15, 20, 25, 30, {0}};
  m->caVersion = kCALibVersion;
  m->caImageWidth = 640;
  m->caImageHeight = 480;
  // isFace decides whether each area writes direction (i mod 9) or saliency (255 - i, which stays
  // at or above 224 for 32 areas).
  m->attentionAreas.isFace = isFace ? 1 : 0;
  m->attentionAreas.numAreas = areas;
  if (areas != 0) {
    m->attentionAreas.pAreas = new CAAttentionArea[areas];
    for (uint32_t i = 0; i < areas; ++i) {
      CAAttentionArea& a = m->attentionAreas.pAreas[i];
      a.nx = 0.01f * i;
      a.ny = 0.02f * i;
      a.nw = 0.1f;
      a.nh = 0.2f;
      if (isFace) {
        a.val.direction = static_cast<int32_t>(i % 9);
      } else {
        a.val.saliency = 255 - i;
      }
    }
  }
}

// Deep comparison; the text names the first difference, empty when equal.
inline std::string Differences(const _GlmtMeta& a, const _GlmtMeta& b) {
// Each check compares the field's bytes and, on a mismatch, returns the field's name as text
// through the stringizing operator.
#define GLMT_SAME(x) \
  if (std::memcmp(&(a.x), &(b.x), sizeof(a.x)) != 0) return #x;
  // The counts are compared before the array loops. The loops then index b with a's counts, which
  // are known to be equal by that point.
  GLMT_SAME(version.major) GLMT_SAME(version.minor) GLMT_SAME(version.metaVersion) GLMT_SAME(version.flags)
  GLMT_SAME(version.build) GLMT_SAME(config.faceDetectDicMode) GLMT_SAME(config.faceValue)
  GLMT_SAME(config.faceRcSize) GLMT_SAME(faceMeta.engineId) GLMT_SAME(faceMeta.value) GLMT_SAME(faceMeta.width)
  GLMT_SAME(faceMeta.height) GLMT_SAME(faceMeta.dateTime) GLMT_SAME(faceMeta.faceCount)
  GLMT_SAME(faceMeta.regionCount) GLMT_SAME(subject) GLMT_SAME(faceScores.count)
  for (uint32_t i = 0; i < a.faceMeta.regionCount; ++i) {
    const FaceRegion& x = a.faceMeta.regions[i];
    const FaceRegion& y = b.faceMeta.regions[i];
    const std::string at = " of face " + std::to_string(i);
    // Everything up to the array fields compares byte for byte.
    for (size_t k = 0; k < offsetof(FaceRegion, partCount); ++k) {
      if (reinterpret_cast<const uint8_t*>(&x)[k] != reinterpret_cast<const uint8_t*>(&y)[k])
        return "scalar byte " + std::to_string(k) + at;
    }
    if (x.partCount != y.partCount || x.attributeCount != y.attributeCount || x.featureSize != y.featureSize)
      return "array sizes" + at;
    // Parts are compared as 9 bytes each and attributes as 2 bytes each. An empty array skips
    // memcmp, so its pointer is never touched.
    if (x.partCount && std::memcmp(x.parts, y.parts, 9 * x.partCount) != 0) return "parts" + at;
    if (x.attributeCount && std::memcmp(x.attributes, y.attributes, 2 * x.attributeCount) != 0) return "attributes" + at;
    // featureType is always compared in full as 16 bytes, whatever featureSize is.
    if (std::memcmp(x.featureType, y.featureType, 16) != 0) return "featureType" + at;
    if (x.featureSize && std::memcmp(x.feature, y.feature, x.featureSize) != 0) return "feature" + at;
  }
  for (uint32_t i = 0; i < a.faceScores.count; ++i) {
    if (std::memcmp(&a.faceScores.scores[i], &b.faceScores.scores[i], sizeof(_GlmtKFaceMeta)) != 0)
      return "face score " + std::to_string(i);
  }
  GLMT_SAME(simlEngineVersion.major) GLMT_SAME(simlEngineVersion.minor) GLMT_SAME(simlEngineVersion.build)
  GLMT_SAME(simlMetaVersion) GLMT_SAME(similarity) GLMT_SAME(repmEngineVersion.major)
  GLMT_SAME(repmEngineVersion.minor) GLMT_SAME(repmEngineVersion.build) GLMT_SAME(repmMetaVersion)
  GLMT_SAME(representative.colorVariation) GLMT_SAME(representative.badExposure)
  GLMT_SAME(representative.fingerOnLens) GLMT_SAME(representative.outOfFocus) GLMT_SAME(representative.cameraShake)
  GLMT_SAME(representative.motionBlur) GLMT_SAME(representative.analyzedWidth)
  GLMT_SAME(representative.analyzedHeight) GLMT_SAME(representative.numFinger) GLMT_SAME(representative.mapWidth)
  GLMT_SAME(representative.mapHeight)
  for (uint32_t i = 0; i < a.representative.numFinger; ++i) {
    const PmFinger& x = a.representative.fingers[i];
    const PmFinger& y = b.representative.fingers[i];
    // The score is compared through Bits. The points are compared as 4 bytes each, and only when
    // numPoint is nonzero.
    if (Bits(x.detectionScore) != Bits(y.detectionScore) || x.area != y.area || x.numPoint != y.numPoint ||
        (x.numPoint && std::memcmp(x.points, y.points, 4 * x.numPoint) != 0))
      return "finger " + std::to_string(i);
  }
  // The size comes from a's map dimensions, which already equal b's. With no fingers the product
  // is 0 and the maps are skipped.
  const uint32_t mapBytes = a.representative.mapWidth * a.representative.mapHeight;
  if (mapBytes && std::memcmp(a.representative.blurMap, b.representative.blurMap, mapBytes) != 0) return "blur map";
  GLMT_SAME(clblEngineVersion.major) GLMT_SAME(clblEngineVersion.minor) GLMT_SAME(clblEngineVersion.build)
  GLMT_SAME(clblMetaVersion) GLMT_SAME(colorLabel) GLMT_SAME(caVersion) GLMT_SAME(caImageWidth)
  GLMT_SAME(caImageHeight) GLMT_SAME(attentionAreas.isFace) GLMT_SAME(attentionAreas.numAreas)
  for (uint32_t i = 0; i < a.attentionAreas.numAreas; ++i) {
    // Each whole area struct is compared, so the direction or saliency is compared along with its
    // padding.
    if (std::memcmp(&a.attentionAreas.pAreas[i], &b.attentionAreas.pAreas[i], sizeof(CAAttentionArea)) != 0)
      return "area " + std::to_string(i);
  }
#undef GLMT_SAME
  // An empty string means no difference was found.
  return "";
}

}  // namespace glmt_test
