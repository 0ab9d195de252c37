// The photo-analyser API: five plain C functions over the analysis driver.
//
//   YbrInitializeGlimmet(configPath)   starts the configuration store and the log
//   YbrAnalyzePhoto(...)               one photo into one serialised GLMT record
//   YbrSearchFraming(...)              the best crop from such a record
//   YbrDisposePhotoMeta(...)           frees a record made by YbrAnalyzePhoto
//   YbrFinalizeGlimmet()               stops what YbrInitializeGlimmet started
//
// There is no handle: one process-wide started flag stands for the analyser, and the
// caller serialises the calls (the flag and the debug picture counter take no lock).
// YbrSearchFraming and YbrDisposePhotoMeta work whether or not the analyser is
// started. Results: 0 success, 1 bad argument, 2 out of memory, 7 not started,
// already started or the analysis failed; YbrInitializeGlimmet also passes on the
// configuration store's and the log's codes (2, 6, 7).
//
// Refusals and failures are logged under module and category "Glimmet" at the error
// level. With [Debug] SaveInputImage="true" (or SaveAnalyzeResultImage="true") in
// module Glimmet of the configuration, each analysed photo is also written as a PPM
// file (out_<n>.ppm, and out_result_<n>.ppm with the face and attention boxes drawn)
// into SaveInputImageDir (SaveAnalyzeResultImageDir).
#pragma once

#include <cstdint>

#include "photometa/glmt_analyze.h"

enum : int32_t {
  YBR_PIXEL_ORDER_INT32_ARGB = 7,
  YBR_PIXEL_ORDER_MAX = 8,
};

enum : int {
  YBR_OK = 0,
  YBR_ERROR_ARGUMENT = 1,
  YBR_ERROR_MEMORY = 2,
  YBR_ERROR_FAILED = 7,
};

struct _ybr_image_t {
  uint8_t* pBuf;         // orders 0 to 6 (the GlmtImage orders)
  uint32_t* pBufInt32;   // order 7: one native ARGB word a pixel
  int32_t width;
  int32_t height;
  int32_t pitch;         // bytes from one row to the next; negative for bottom-up rows
  int32_t order;
};

struct _ybr_photo_meta_t {
  uint32_t nBufferSize;
  uint8_t* pMeta;  // one GLMT blob; array-new by YbrAnalyzePhoto, freed by YbrDisposePhotoMeta
};

struct _ybr_calib_param_t {
  int32_t mode;
  float aspectRatio;
  float magnificationLimit;
};

struct _ybr_frame_rect_t {
  float x;
  float y;
  float width;
  float height;
};

// The fixed configuration of YbrAnalyzePhoto: dictionary mode 7, score offset 1.0,
// face detection on at most 76,800 pixels.
extern const GlmtConfig kYbrAnalysisConfig;

struct _ksm_Image;

extern "C" {
int YbrInitializeGlimmet(const char* configPath);
int YbrAnalyzePhoto(const _ybr_image_t* pImage, int nFaceRectCount, const _GlmtFaceRect* pFaceRectArray,
                    _ybr_photo_meta_t* pMetaOut);
int YbrSearchFraming(const _ybr_photo_meta_t* pPhotoMeta, const _ybr_calib_param_t* pParam,
                     _ybr_frame_rect_t* pRectOut);
int YbrDisposePhotoMeta(_ybr_photo_meta_t* pPhotoMeta);
int YbrFinalizeGlimmet();
}

// Writes a binary PPM (P6) of the image: 0, 3 for a null image or an order without
// an RGB reading, 1 when the file cannot be opened or written.
int ksiuSaveToPpm(const char* path, const _ksm_Image* image);

// Test seams: the started flag and the debug picture counter.
bool YbrIsStarted();
uint32_t YbrDebugPictureCount();
