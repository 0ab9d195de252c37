// A test-only libglimmet: the five Ybr* functions answering with what they were
// given, so that the Java tests see exactly what the binding hands over. The record
// is GLIMMET_STANDIN_RECORD_SIZE bytes (default 16385): the image's order, width,
// height and pitch, the face count, the first and the last rectangle's four floats
// (native 32-bit words), then byte i = i & 0xFF. The framing answer is (mode, aspect ratio,
// magnification limit, record size). It refuses to start without a configuration path
// (null or empty), and then answers the work all the same.
#include <cstdlib>
#include <cstring>
#include <new>

#include "photometa/ybr_api.h"

extern "C" {

__attribute__((visibility("default"))) int YbrInitializeGlimmet(const char* configPath) {
  return configPath == nullptr || configPath[0] == '\0' ? 1 : 0;
}

__attribute__((visibility("default"))) int YbrFinalizeGlimmet() { return 0; }

__attribute__((visibility("default"))) int YbrAnalyzePhoto(const _ybr_image_t* pImage, int nFaceRectCount,
                                                           const _GlmtFaceRect* pFaceRectArray,
                                                           _ybr_photo_meta_t* pMetaOut) {
  if (pMetaOut == nullptr || pImage == nullptr) return 1;
  const char* text = std::getenv("GLIMMET_STANDIN_RECORD_SIZE");
  const long size = text != nullptr ? std::atol(text) : 16385;
  if (size < 64) return 7;
  uint8_t* record = new (std::nothrow) uint8_t[size];
  if (record == nullptr) return 2;
  for (long i = 0; i < size; ++i) record[i] = static_cast<uint8_t>(i & 0xFF);
  const int32_t words[5] = {pImage->order, pImage->width, pImage->height, pImage->pitch, nFaceRectCount};
  std::memcpy(record, words, sizeof(words));
  const bool rects = nFaceRectCount > 0 && pFaceRectArray != nullptr;
  const _GlmtFaceRect first = rects ? pFaceRectArray[0] : _GlmtFaceRect{};
  const _GlmtFaceRect last = rects ? pFaceRectArray[nFaceRectCount - 1] : _GlmtFaceRect{};
  std::memcpy(record + sizeof(words), &first, sizeof(first));
  std::memcpy(record + sizeof(words) + sizeof(first), &last, sizeof(last));
  *pMetaOut = {static_cast<uint32_t>(size), record};
  return 0;
}

__attribute__((visibility("default"))) int YbrSearchFraming(const _ybr_photo_meta_t* pPhotoMeta,
                                                            const _ybr_calib_param_t* pParam,
                                                            _ybr_frame_rect_t* pRectOut) {
  if (pPhotoMeta == nullptr || pParam == nullptr || pRectOut == nullptr) return 1;
  *pRectOut = {static_cast<float>(pParam->mode), pParam->aspectRatio, pParam->magnificationLimit,
               static_cast<float>(pPhotoMeta->nBufferSize)};
  return 0;
}

__attribute__((visibility("default"))) int YbrDisposePhotoMeta(_ybr_photo_meta_t* pPhotoMeta) {
  if (pPhotoMeta == nullptr) return 1;
  delete[] pPhotoMeta->pMeta;
  *pPhotoMeta = {0, nullptr};
  return 0;
}

}  // extern "C"
