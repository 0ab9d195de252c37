// The analysis record of one photo (_GlmtMeta) and its serialised form, the GLMT
// blob, with the Glmt* functions that size, write, read, print and release it.
//
// Blob layout, all multi-byte values big-endian (T = total size):
//   0   "GLMT"
//   4   T (u32)
//   8   version: major, minor, metaVersion, flags (u8 each), build (u32)
//   16  config: faceDetectDicMode (u32), faceValue (f32 bits), faceRcSize (u32)
//   28  face section: subject (u32), n (u32), n x (detectionScore, blurScore) f32
//       pairs, then a KFM block (version 0x103, "MM" order) of the face records
//   ..  Pm section: the SIML, REPM and CLBL chunks back to back
//   ..  CA section: caVersion (16 raw bytes), isFace (u8), n areas (u8), image
//       width and height (u16 each), n x (nx, ny, nw, nh as f32 bits, value u8)
//   T-4 "TMLG"
//
// Every function returns a GlmtResult by value: status 0 success, 1 bad argument,
// 2 allocation failure, 3 processing or format failure, 4 unsupported meta version;
// `function` names the function that set the status (a section function's own
// name when a section failed) and `message` is a static text (null on success).
//
// A meta that is all zero bytes is a valid empty meta; GlmtDisposeMeta releases
// what a meta owns and leaves it all zero, and may be called any number of times.
// A meta is filled by GlmtParseMeta (or the analysis) and released by
// GlmtDisposeMeta. Meta versions 6, 7 and 8 are read; the writer writes 8.
#pragma once

#include <cstdint>

#include "calib/ca_records.h"
#include "face/kface_records.h"
#include "face/kfm_block.h"
#include "pmlib/face_region.h"
#include "pmlib/pm_color_label.h"
#include "pmlib/pm_meta.h"
#include "pmlib/pm_representative.h"

struct GlmtResult {
  uint32_t status;
  const char* function;
  const char* message;
};

enum : uint32_t {
  GLMT_STATUS_OK = 0,
  GLMT_STATUS_ARGUMENT = 1,
  GLMT_STATUS_ALLOCATION = 2,
  GLMT_STATUS_PROCESSING = 3,
  GLMT_STATUS_META_VERSION = 4,
  GLMT_STATUS_FACE_CONFIG = 5,  // the face engine's configuration step of the analysis
};

struct GlmtVersion {
  uint8_t major;        // 1
  uint8_t minor;        // 5
  uint8_t metaVersion;  // 8
  uint8_t flags;        // 0
  uint32_t build;       // 0x13121700
};

struct GlmtConfig {
  uint32_t faceDetectDicMode;  // a KFace_DetectDictionaryMode, below 16
  float faceValue;             // the face engine's score offset
  uint32_t faceRcSize;         // largest image area in pixels given to face detection
};

// {4, 0.0, 307200}.
extern const GlmtConfig kGlmtDefaultConfig;

// The face engine's two scores of one face record.
struct _GlmtKFaceMeta {
  float detectionScore;
  float blurScore;
};

// One pair per face record, in the same order; array-new, owned by the meta.
struct _GlmtKFaceMetaArray {
  uint32_t count;
  _GlmtKFaceMeta* scores;
};

struct _GlmtMeta {
  GlmtVersion version;
  GlmtConfig config;
  _FaceMeta faceMeta;  // regions: array-new, owned
  KFace_ClusterSubject subject;
  _GlmtKFaceMetaArray faceScores;
  _PmEngineVersion simlEngineVersion;
  _PmMetaVersion simlMetaVersion;
  _PmMetaSimilarity similarity;
  _PmEngineVersion repmEngineVersion;
  _PmMetaVersion repmMetaVersion;
  _PmMetaRepresentative representative;  // its fingers, points and map are owned
  _PmEngineVersion clblEngineVersion;
  _PmMetaVersion clblMetaVersion;
  _PmMetaColorLabel colorLabel;
  _CALibVersion caVersion;
  uint16_t caImageWidth;  // size of the image the composition step analysed
  uint16_t caImageHeight;
  _CAAttentionAreaArray attentionAreas;  // pAreas: array-new, owned
};

extern "C" {
const GlmtVersion* GlmtGetVersion();
// *pSizeOut = T, or 0 when a section cannot be sized.
GlmtResult GlmtGetSerializedSize(const _GlmtMeta* pMeta, uint32_t* pSizeOut);
// Writes one blob of T bytes at the start of pBuf and zeros up to bufSize; on
// failure the whole buffer is left zero.
GlmtResult GlmtSerializeMeta(const _GlmtMeta* pMeta, uint32_t bufSize, uint8_t* pBuf);
// Fills *pMeta (zeroed first). On failure the meta is released again, except that a
// meta version other than 6 ... 8 (status 4) leaves the version record readable.
GlmtResult GlmtParseMeta(uint32_t bufSize, const uint8_t* pBuf, _GlmtMeta* pMeta);
GlmtResult GlmtDisposeMeta(_GlmtMeta* pMeta);
// Prints the record to standard output.
GlmtResult GlmtDumpMeta(const _GlmtMeta* pMeta);
}
