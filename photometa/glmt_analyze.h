// GlmtAnalyze: one photo into one filled analysis record.
//
// The photo is checked, made packed RGB (attached without a copy when it already is),
// rescaled to about 307,200 pixels and then analysed in three steps, in this order:
// faces (the face engine, one engine per photo), the Pm metas (similarity at about
// 19,200 pixels, representative quality and colour labels at the analysed size) and
// the composition (attention areas, skipped below 240 pixels a side). The first
// failing step ends the analysis; on any failure the meta is left all zero.
//
// Rows: row y of a photo starts y x pitch bytes after pBuf; a negative pitch walks
// upwards (pBuf is the top row of a bottom-up picture), for every pixel order.
// Face rectangles are fractions of the photo's width and height, as the engine's
// boxes are.
#pragma once

#include <cstdint>

#include "photometa/glmt_meta.h"

// Pixel orders of a GlmtImage (bytes in memory order).
enum : int32_t {
  GLMT_PIXEL_ORDER_GRAY = 0,
  GLMT_PIXEL_ORDER_RGB = 1,
  GLMT_PIXEL_ORDER_BGR = 2,
  GLMT_PIXEL_ORDER_ARGB = 3,
  GLMT_PIXEL_ORDER_ABGR = 4,
  GLMT_PIXEL_ORDER_RGBA = 5,
  GLMT_PIXEL_ORDER_BGRA = 6,
  GLMT_PIXEL_ORDER_INT32_ARGB = 7,  // one native 32-bit word a pixel: A 24-31, R 16-23, G 8-15, B 0-7
  GLMT_PIXEL_ORDER_NUM = 8,
};

struct GlmtImage {
  const uint8_t* pBuf;
  int32_t width;
  int32_t height;
  int32_t pitch;  // bytes from one row to the next; negative for bottom-up rows
  int32_t order;
};

struct _GlmtFaceRect {
  float x;
  float y;
  float width;
  float height;
};
static_assert(sizeof(_GlmtFaceRect) == 16, "four floats, copied word for word by the binding");

constexpr int32_t MIN_SHORT_SIDE_LENGTH = 10;
constexpr uint32_t kGlmtAnalysedPixels = 307200;
constexpr double kGlmtAnalysedTolerance = 554.2562584220408;  // sqrt(307200)
constexpr uint32_t kGlmtPmPixels = 19200;
constexpr uint32_t kGlmtMaxFaceRecords = 32;
constexpr uint32_t kGlmtMaxAttentionAreas = 32;

extern "C" {
// faceRectCount: -1 detects faces, 0 skips the face step, n >= 1 searches near the
// n caller rectangles. A null pConfig means kGlmtDefaultConfig. On success the
// result is the composition step's (function "GlmtCALibAnalyze").
GlmtResult GlmtAnalyze(const GlmtImage* pImage, int faceRectCount, const _GlmtFaceRect* pFaceRectArray,
                       const GlmtConfig* pConfig, _GlmtMeta* pMetaOut);
}

struct _ksm_Image;

// The three steps, each on the analysed (RGB) image. They fill their own part of the
// meta and release what they made when they fail.
GlmtResult GlmtKFaceAnalyze(const _ksm_Image* pImage, uint32_t photoWidth, uint32_t photoHeight, int faceRectCount,
                            const _GlmtFaceRect* pFaceRectArray, KFace_DetectDictionaryMode dicMode, float faceValue,
                            uint32_t faceRcSize, _FaceMeta& faceMeta, KFace_ClusterSubject& subject,
                            _GlmtKFaceMetaArray& faceScores);
GlmtResult GlmtPmLibAnalyze(const _ksm_Image* pImage, _PmEngineVersion& simlEngineVersion,
                            _PmMetaVersion& simlMetaVersion, _PmMetaSimilarity& similarity,
                            _PmEngineVersion& repmEngineVersion, _PmMetaVersion& repmMetaVersion,
                            _PmMetaRepresentative& representative, _PmEngineVersion& clblEngineVersion,
                            _PmMetaVersion& clblMetaVersion, _PmMetaColorLabel& colorLabel);
GlmtResult GlmtCALibAnalyze(const _ksm_Image* pImage, const _FaceMeta& faceMeta, _CAAttentionAreaArray& areas,
                            _CALibVersion& caVersion);

// Float to an unsigned pixel value: truncated toward zero, negatives and NaN give 0,
// values past the top give the largest value.
uint32_t GlmtSaturateU32(float v);

// Whether a found face serves a caller's rectangle: its x, y, width and height each
// differ from the rectangle's by at most a quarter of the rectangle's width (x and
// width) or height (y and height), the bounds included.
bool GlmtFaceWithinQuarter(const _GlmtFaceRect& rect, const KFace_areaInfo& face);

// The records of n engine faces (vectors[i] beside faces[i]) into regions[0 .. n),
// W and H being the photo's size. What the n faces hold together decides what every
// record carries: an extra part when some face has both of that point's values above
// 0, an attribute when some face's value is 0 or more, a feature block when some face
// has vector data. False when an array cannot be allocated (what was allocated stays
// in the records for the caller to release).
bool GlmtConvertFaceRegions(const KFace_areaInfo* faces, const KFace_faceVectorData* vectors, uint32_t n,
                            uint32_t dim, float W, float H, FaceRegion* regions);
