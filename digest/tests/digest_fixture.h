// Analysis records for the digest tests, made from chosen field values and written
// with the GLMT writer (the analyser is not used): a plain, sharp, well-exposed photo
// of one colour unless a test changes a field.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "digest/kdc_base.h"
#include "photometa/glmt_meta.h"

namespace digest_test {

// One face for FillMeta: width and height go into its FaceRegion, smile becomes the score of
// attribute 1, and a face with withScores set adds one (0.9, blur) pair to the face-score list.
struct Face {
  int32_t width, height;
  uint8_t smile;    // score of attribute 1
  uint8_t ageMax;
  float rotation2, rotation3;
  bool withScores;  // has a (detection, blur) pair
  float blur;
};

// The defaults give a one-colour photo with small focus, shake and exposure faults. l and a are
// written both as the main colour and as the single histogram colour.
struct Photo {
  uint8_t l = 100;  // main colour lightness: photos of one l look alike
  uint8_t a = 128;
  float colorVariation = 0.5f;
  float motionBlur = 0.5f;
  float badExposure = 0.0f;
  float outOfFocus = 0.1f;
  float cameraShake = 0.0f;
  float fingerOnLens = 0.0f;
  uint8_t repmMajor = 2;
  bool isFace = false;
  uint16_t imageWidth = 400, imageHeight = 300;
  std::vector<Face> faces;
  // Attention areas {nx, ny, nw, nh, saliency}.
  std::vector<std::array<float, 5>> areas;
};

// Zeroes m and then fills every section from p. Face regions, face-score pairs and attention areas
// are made with new[] and left in m, so m holds heap arrays after this call; Blob hands it to
// GlmtDisposeMeta once it is serialised.
inline void FillMeta(const Photo& p, _GlmtMeta* m) {
  // The memset makes every field not set below zero, so with no faces, pairs or areas the array
  // pointers stay null and their counts stay zero.
  std::memset(m, 0, sizeof *m);
  m->version = *GlmtGetVersion();
  m->config = kGlmtDefaultConfig;
  m->faceMeta.version = 0x103;
  m->faceMeta.width = p.imageWidth;
  m->faceMeta.height = p.imageHeight;
  const uint32_t n = static_cast<uint32_t>(p.faces.size());
  m->faceMeta.faceCount = static_cast<uint16_t>(n);
  m->faceMeta.regionCount = n;
  uint32_t pairs = 0;
  for (const Face& f : p.faces) pairs += f.withScores ? 1 : 0;
  if (n != 0) m->faceMeta.regions = new FaceRegion[n];
  if (pairs != 0) {
    m->faceScores.count = pairs;
    m->faceScores.scores = new _GlmtKFaceMeta[pairs];
  }
  for (uint32_t i = 0; i < n; ++i) {
    FaceRegion& r = m->faceMeta.regions[i];
    // CreateFaceRegion sets up the region first; the fields copied from p then overwrite what it
    // set.
    CreateFaceRegion(1, 0, 0, &r);
    r.width = p.faces[i].width;
    r.height = p.faces[i].height;
    r.rotation2 = p.faces[i].rotation2;
    r.rotation3 = p.faces[i].rotation3;
    r.ageMax = p.faces[i].ageMax;
    r.attributes[0] = {1, p.faces[i].smile};
    if (i < pairs) m->faceScores.scores[i] = {0.9f, p.faces[i].blur};
  }
  PmSimlGetVersion(&m->simlMetaVersion, &m->simlEngineVersion);
  PmRepmGetVersion(&m->repmMetaVersion, &m->repmEngineVersion);
  // The version from PmRepmGetVersion is kept except its major number, which a test can change
  // through p.repmMajor.
  m->repmMetaVersion.major = p.repmMajor;
  PmClblGetVersion(&m->clblMetaVersion, &m->clblEngineVersion);
  _PmMetaSimilarity& s = m->similarity;
  // A 1000 by 1 image whose one histogram entry counts all 1000 pixels.
  s.width = 1000;
  s.height = 1;
  s.mainColor = _Lab{0, p.l, p.a, 128};
  s.numColors = 1;
  s.colHist[0].color = _Lab{0, p.l, p.a, 128};
  s.colHist[0].count = 1000;
  for (int k = 0; k < 8; ++k) {
    s.verHist[k] = 10 + k;
    s.horHist[k] = 20 + 3 * k;
  }
  // Edge values cycle through 1.0, 1.25 and so on up to 2.5, with period 7 over the 81 cells; cell
  // 9 gets 1.0 + 0.25 × 2 = 1.5.
  for (int k = 0; k < 81; ++k) s.edge.value[k] = 1.0f + 0.25f * static_cast<float>(k % 7);
  _PmMetaRepresentative& r = m->representative;
  r.colorVariation = p.colorVariation;
  r.badExposure = p.badExposure;
  r.fingerOnLens = p.fingerOnLens;
  r.outOfFocus = p.outOfFocus;
  r.cameraShake = p.cameraShake;
  r.motionBlur = p.motionBlur;
  m->caVersion = kCALibVersion;
  m->caImageWidth = 640;
  m->caImageHeight = 480;
  m->attentionAreas.isFace = p.isFace ? 1 : 0;
  m->attentionAreas.numAreas = static_cast<uint32_t>(p.areas.size());
  if (!p.areas.empty()) {
    m->attentionAreas.pAreas = new CAAttentionArea[p.areas.size()];
    for (size_t i = 0; i < p.areas.size(); ++i) {
      CAAttentionArea& a = m->attentionAreas.pAreas[i];
      a.nx = p.areas[i][0];
      a.ny = p.areas[i][1];
      a.nw = p.areas[i][2];
      a.nh = p.areas[i][3];
      // The float saliency is truncated to an integer, so 0.9 becomes 0.
      a.val.saliency = static_cast<uint32_t>(p.areas[i][4]);
    }
  }
}

// Sizes, serialises and disposes a record for p; a nonzero serialisation status gives an empty
// vector.
inline std::vector<uint8_t> Blob(const Photo& p) {
  _GlmtMeta m;
  FillMeta(p, &m);
  uint32_t size = 0;
  GlmtGetSerializedSize(&m, &size);
  std::vector<uint8_t> blob(size);
  GlmtResult r = GlmtSerializeMeta(&m, size, blob.data());
  GlmtDisposeMeta(&m);
  if (r.status != 0) blob.clear();
  return blob;
}

// Collects every message of a logger, formatted.
struct LogSink {
  std::vector<std::string> errors;
  std::vector<std::string> debugs;
  // The logger carries this sink's address as its user value, so the callbacks below append to
  // this object; a copied sink would still write to the original.
  kdc::Logger logger{this, &LogSink::Error, &LogSink::Debug};

  // vsnprintf writes at most 1023 characters and terminates the buffer, so longer messages are cut
  // short.
  static std::string Format(const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
  }
  static void Error(void* user, const char* format, ...) {
    va_list args;
    va_start(args, format);
    static_cast<LogSink*>(user)->errors.push_back(Format(format, args));
    va_end(args);
  }
  static void Debug(void* user, const char* format, ...) {
    va_list args;
    va_start(args, format);
    static_cast<LogSink*>(user)->debugs.push_back(Format(format, args));
    va_end(args);
  }
  // True when an error message ends with this text (after its "name(line)," head).
  bool HasError(const std::string& tail) const {
    // Suffix test: an error matches when its last tail.size() characters equal tail, and a tail
    // longer than the message never matches.
    for (const std::string& e : errors)
      if (e.size() >= tail.size() && e.compare(e.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
  }
};

}  // namespace digest_test
