/*
 * Wraps the Glmt analyser behind a C-style API. YbrInitializeGlimmet loads the config and starts
 * the log. YbrAnalyzePhoto checks the caller's image, copies any face rectangles, runs
 * GlmtAnalyze, can write debug PPM pictures, and returns the meta serialised into a fresh buffer
 * that YbrDisposePhotoMeta frees. YbrSearchFraming parses such a buffer back and runs
 * CASearchFraming on its attention areas. g_started gates analysis but not framing, and
 * g_debugCounter numbers the debug pictures across calls.
 */
#include "photometa/ybr_api.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "calib/ca_api.h"
#include "foundation/ksm_draw.h"
#include "foundation/ksm_image.h"
#include "foundation/ybc_config.h"
#include "foundation/ybc_log.h"
#include "platform/alloc.h"

namespace {

const char kModule[] = "Glimmet";
const char kFile[] = "ybr_api.cc";

// The analyser's process-wide state; the caller serialises the calls.
int g_started = 0;
// Appended to debug picture names and incremented after every successful GlmtAnalyze, so pictures
// from successive calls get distinct numbers.
uint32_t g_debugCounter = 0;

}  // namespace

// Every refusal and failure: one error line under "Glimmet" when the log allows it.
#define YBR_LOG_ERROR(format, ...)                                                                          \
  do {                                                                                                      \
    if (YbcLog::ShouldDisplay(kModule, kModule, YBCLOG_LEVEL_ERROR)) {                                      \
      YbcLog::Log(kFile, __LINE__, kModule, kModule, YBCLOG_LEVEL_ERROR, "%s(%d): " format, kFile, __LINE__, \
                  ##__VA_ARGS__);                                                                           \
    }                                                                                                       \
  } while (0)

// Passed unchanged to every GlmtAnalyze call.
const GlmtConfig kYbrAnalysisConfig = {7, 1.0f, 76800};

bool YbrIsStarted() { return g_started != 0; }
uint32_t YbrDebugPictureCount() { return g_debugCounter; }

int YbrInitializeGlimmet(const char* configPath) {
  // A second initialisation is refused without touching the running state.
  if (g_started != 0) return YBR_ERROR_FAILED;
  if (configPath == nullptr) return YBR_ERROR_ARGUMENT;
  int result = YbcConfig::Initialize();
  if (result == 0) result = YbcConfig::LoadConfig(configPath);
  if (result == 0) result = YbcLog::Start(kModule);
  // On any failure, whatever had already started is torn down and g_started stays 0. The version
  // line is still logged afterwards if the log level allows it.
  if (result != 0) YbrFinalizeGlimmet();
  g_started = result == 0 ? 1 : 0;
  const GlmtVersion* v = GlmtGetVersion();
  if (YbcLog::ShouldDisplay(kModule, kModule, YBCLOG_LEVEL_PRINT)) {
    YbcLog::Log(kFile, __LINE__, kModule, kModule, YBCLOG_LEVEL_PRINT,
                "Glmt %d.%d.%08x, metaVersion = %d, flags = %d\n", v->major, v->minor, v->build, v->metaVersion,
                v->flags);
  }
  return result;
}

// All three teardown steps run even if an earlier one fails. The first nonzero code in the order
// Finalize, UnloadConfig, Stop is returned. For example, if only Stop fails with 5, the result is
// 5.
int YbrFinalizeGlimmet() {
  const int stopped = YbcLog::Stop();
  const int unloaded = YbcConfig::UnloadConfig();
  const int finalized = YbcConfig::Finalize();
  g_started = 0;
  if (finalized != 0) return finalized;
  if (unloaded != 0) return unloaded;
  return stopped;
}

int YbrDisposePhotoMeta(_ybr_photo_meta_t* pPhotoMeta) {
  if (pPhotoMeta == nullptr) {
    YBR_LOG_ERROR("YbrDisposePhotoMeta(): pPhotoMeta == NULL\n");
    return YBR_ERROR_ARGUMENT;
  }
  // The struct is left as {0, nullptr}, so disposing it a second time deletes a null pointer and
  // does nothing.
  delete[] pPhotoMeta->pMeta;
  pPhotoMeta->pMeta = nullptr;
  pPhotoMeta->nBufferSize = 0;
  return YBR_OK;
}

// ---------------------------------------------------------------------------------
// Debug pictures

int ksiuSaveToPpm(const char* path, const _ksm_Image* image) {
  // Return codes: 3 for an unusable image or unsupported order, 1 for an allocation or file
  // failure, 0 on success.
  if (image == nullptr || image->data == nullptr || image->width < 1 || image->height < 1) return 3;
  // r, g and b are byte offsets inside one pixel. Gray leaves all three at 0, so byte 0 is written
  // three times.
  int r = 0, g = 0, b = 0, a = 0;
  switch (image->order) {
    case KSM_ORDER_GRAY:
      break;  // byte 0 for all three
    case KSM_ORDER_RGB:
    case KSM_ORDER_BGR:
    case KSM_ORDER_RGBA:
    case KSM_ORDER_BGRA:
    case KSM_ORDER_ARGB:
    case KSM_ORDER_ABGR:
      KsiuGetRgbOffset(image->order, r, g, b, a);
      break;
    case KSM_ORDER_YUV:
    case KSM_ORDER_LAB:
      r = 0, g = 1, b = 2;  // the three bytes as they are
      break;
    default:
      return 3;
  }
  // The output is always three bytes per pixel whatever bpp is. A 123x77 image gives 28413 bytes.
  const size_t width = static_cast<size_t>(image->width);
  const size_t height = static_cast<size_t>(image->height);
  const size_t bpp = static_cast<size_t>(image->bytesPerPixel);
  uint8_t* bytes = platform::NewArray<uint8_t>(width * height * 3);
  if (bytes == nullptr) return 1;
  uint8_t* out = bytes;
  for (size_t y = 0; y < height; ++y) {
    // The row offset is computed in signed ptrdiff_t, so the product of y and stride is not done
    // in unsigned arithmetic.
    const uint8_t* row = image->data + static_cast<ptrdiff_t>(y) * image->stride;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* p = row + x * bpp;
      *out++ = p[r];
      *out++ = p[g];
      *out++ = p[b];
    }
  }
  int result = 1;
  FILE* file = std::fopen(path, "wb");
  if (file != nullptr) {
    // Success needs both the P6 header and every pixel byte written.
    if (std::fprintf(file, "P6\n%d %d\n255\n", image->width, image->height) > 0 &&
        std::fwrite(bytes, 1, width * height * 3, file) == width * height * 3) {
      result = 0;
    }
    // A failed close also counts as failure, since buffered bytes may only be flushed at that
    // point.
    if (std::fclose(file) != 0) result = 1;
  }
  delete[] bytes;
  return result;
}

namespace {

// A switch is on only when its value is exactly "true"; a missing key reads as "false".
bool SwitchOn(const char* key) { return YbcConfig::GetValueString(kModule, "Debug", key, "false") == "true"; }

// The debug copy of the caller's photo in the _ksm_PixelOrder its bytes are read as.
_ksm_Image* CreateKsmImage(const _ybr_image_t* pImage) {
  const int32_t w = pImage->width;
  const int32_t h = pImage->height;
  // Each 32-bit word is read with memcpy, so the buffer need not be 4-byte aligned. Bits 16-23,
  // 8-15 and 0-7 become R, G and B, and bits 24-31 are dropped. For example, word 0xFF112233 gives
  // bytes 0x11, 0x22, 0x33. The pitch must be a multiple of 4 bytes.
  if (pImage->order == YBR_PIXEL_ORDER_INT32_ARGB) {
    if (pImage->pitch % 4 != 0) {
      YBR_LOG_ERROR("pImage->pitch %% 4 != 0\n");
      return nullptr;
    }
    _ksm_Image* copy = KsiuCreate(w, h, KSM_ORDER_RGB);
    if (copy == nullptr) {
      YBR_LOG_ERROR("KsiuCreate() failed\n");
      return nullptr;
    }
    const uint8_t* base = reinterpret_cast<const uint8_t*>(pImage->pBufInt32);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* in = base + static_cast<ptrdiff_t>(y) * pImage->pitch;
      uint8_t* out = copy->data + static_cast<ptrdiff_t>(y) * copy->stride;
      for (int32_t x = 0; x < w; ++x) {
        uint32_t word;
        std::memcpy(&word, in + static_cast<ptrdiff_t>(x) * 4, 4);
        out[3 * x] = static_cast<uint8_t>(word >> 16);
        out[3 * x + 1] = static_cast<uint8_t>(word >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(word);
      }
    }
    return copy;
  }
  // Indexed by the caller's order, which must lie in 0 to 6 here.
  static const _ksm_PixelOrder kOrder[7] = {KSM_ORDER_GRAY, KSM_ORDER_RGB,  KSM_ORDER_BGR, KSM_ORDER_ARGB,
                                            KSM_ORDER_ABGR, KSM_ORDER_RGBA, KSM_ORDER_BGRA};
  if (pImage->order < 0 || pImage->order > 6) return nullptr;
  // Bottom-up rows are copied through an attached view, which reads them upwards.
  _ksm_Image* view = KsiuCreateAttatchData(pImage->pBuf, w, h, pImage->pitch, kOrder[pImage->order]);
  _ksm_Image* copy = view == nullptr ? nullptr : KsiuCreate(w, h, kOrder[pImage->order]);
  if (copy != nullptr && KsiuCopy(view, copy) != 0) KsiuDispose(&copy);
  KsiuDispose(&view);
  if (copy == nullptr) YBR_LOG_ERROR("KsiuCreateFromData() failed\n");
  return copy;
}

// With both switches off, nothing is written and the call reports success. The result picture is
// drawn onto the same copy after the input picture has been saved, so the input picture carries no
// overlays.
bool OutputPpmImagesForDebug(const _ybr_image_t* pImage, const _GlmtMeta& meta) {
  const bool saveInput = SwitchOn("SaveInputImage");
  const bool saveResult = SwitchOn("SaveAnalyzeResultImage");
  if (!saveInput && !saveResult) return true;
  _ksm_Image* copy = CreateKsmImage(pImage);
  if (copy == nullptr) {
    YBR_LOG_ERROR("createKsmImage(): failed\n");
    return false;
  }
  bool ok = true;
  // Both file names share one counter value, so out_<n> and out_result_<n> come from the same
  // call.
  const std::string counter = std::to_string(g_debugCounter);
  if (saveInput) {
    const std::string dir = YbcConfig::GetValueString(kModule, "Debug", "SaveInputImageDir", "");
    if (dir.empty()) {
      YBR_LOG_ERROR("in ybr.conf, [Debug] SaveInputImageDir == \"\"\n");
      ok = false;
    } else {
      const std::string path = dir + "/out_" + counter + ".ppm";
      if (ksiuSaveToPpm(path.c_str(), copy) != 0) {
        YBR_LOG_ERROR("ksiuSaveToPpm(\"%s\"): failed\n", path.c_str());
        ok = false;
      }
    }
  }
  // The result picture is skipped if saving the input picture failed.
  if (ok && saveResult) {
    const std::string dir = YbcConfig::GetValueString(kModule, "Debug", "SaveAnalyzeResultImageDir", "");
    if (dir.empty()) {
      YBR_LOG_ERROR("in ybr.conf, [Debug] SaveAnalyzeResultImageDir == \"\"\n");
      ok = false;
    } else {
      const ksm_PackedUchar faceColour = {{255, 0, 0, 0}};
      const ksm_PackedUchar areaColour = {{0, 0, 255, 0}};
      const std::string faceText = "face num: " + std::to_string(meta.faceMeta.regionCount);
      const std::string areaText = "area num: " + std::to_string(meta.attentionAreas.numAreas);
      // Two text lines, at y 0 and y 10, show the face and area counts.
      KsiuDrawString(copy, ksm_Pos{0, 0}, KSM_ALIGN_TOP_LEFT, faceText.c_str(), faceColour);
      KsiuDrawString(copy, ksm_Pos{0, 10}, KSM_ALIGN_TOP_LEFT, areaText.c_str(), areaColour);
      for (uint32_t i = 0; i < meta.faceMeta.regionCount && meta.faceMeta.regions != nullptr; ++i) {
        const FaceRegion& r = meta.faceMeta.regions[i];
        KsiuDrawRectangle(copy, ksm_Rect{r.x, r.y, r.width, r.height}, faceColour, false, faceColour, 1);
      }
      const float W = static_cast<float>(copy->width);
      const float H = static_cast<float>(copy->height);
      for (uint32_t i = 0; i < meta.attentionAreas.numAreas && meta.attentionAreas.pAreas != nullptr; ++i) {
        const CAAttentionArea& a = meta.attentionAreas.pAreas[i];
        // Attention areas are fractions of the picture and are scaled by its width and height. For
        // example, nx = 0.25 with W = 120 gives 30 before GlmtSaturateU32 and the narrowing to
        // int32.
        const ksm_Rect box = {static_cast<int32_t>(GlmtSaturateU32(W * a.nx)),
                              static_cast<int32_t>(GlmtSaturateU32(H * a.ny)),
                              static_cast<int32_t>(GlmtSaturateU32(W * a.nw)),
                              static_cast<int32_t>(GlmtSaturateU32(H * a.nh))};
        KsiuDrawRectangle(copy, box, areaColour, false, areaColour, 1);
      }
      const std::string path = dir + "/out_result_" + counter + ".ppm";
      if (ksiuSaveToPpm(path.c_str(), copy) != 0) {
        YBR_LOG_ERROR("ksiuSaveToPpm(\"%s\"): failed\n", path.c_str());
        ok = false;
      }
    }
  }
  KsiuDispose(&copy);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Analysis

int YbrAnalyzePhoto(const _ybr_image_t* pImage, int nFaceRectCount, const _GlmtFaceRect* pFaceRectArray,
                    _ybr_photo_meta_t* pMetaOut) {
  // Refused before pMetaOut is touched, so an uninitialised call leaves the caller's struct as it
  // was.
  if (g_started == 0) return YBR_ERROR_FAILED;
  if (pMetaOut == nullptr) {
    YBR_LOG_ERROR("YbrAnalyzePhoto(): pMetaOut == NULL\n");
    return YBR_ERROR_ARGUMENT;
  }
  *pMetaOut = {0, nullptr};
  // Only a zero pitch is refused, so a negative pitch passes. Only the upper bound of order is
  // checked here.
  if (pImage == nullptr || pImage->width <= 0 || pImage->height <= 0 || pImage->pitch == 0 ||
      pImage->order >= YBR_PIXEL_ORDER_MAX) {
    YBR_LOG_ERROR(
        "YbrAnalyzePhoto(): pImage == NULL || pImage->width <= 0 || pImage->height <= 0 || pImage->pitch == 0 || "
        "pImage->order >= YBR_PIXEL_ORDER_MAX\n");
    return YBR_ERROR_ARGUMENT;
  }
  // -1 and 0 are accepted without an array and passed straight to GlmtAnalyze. Any count of 1 or
  // more needs the array.
  if (nFaceRectCount < -1 || (nFaceRectCount >= 1 && pFaceRectArray == nullptr)) {
    YBR_LOG_ERROR("YbrAnalyzePhoto(): nFaceRectCount < -1 || nFaceRectCount >= 1 && pFaceRectArray == NULL\n");
    return YBR_ERROR_ARGUMENT;
  }
  if (pImage->order != YBR_PIXEL_ORDER_INT32_ARGB && pImage->pBuf == nullptr) {
    YBR_LOG_ERROR("YbrAnalyzePhoto(): pImage->order != YBR_PIXEL_ORDER_INT32_ARGB && pImage->pBuf == NULL\n");
    return YBR_ERROR_ARGUMENT;
  }
  if (pImage->order == YBR_PIXEL_ORDER_INT32_ARGB && pImage->pBufInt32 == nullptr) {
    YBR_LOG_ERROR("YbrAnalyzePhoto(): pImage->order == YBR_PIXEL_ORDER_INT32_ARGB && pImage->pBufInt32 == NULL\n");
    return YBR_ERROR_ARGUMENT;
  }

  // Glmt gets one byte pointer: pBufInt32 for the int32 ARGB order, pBuf for every other order.
  const uint8_t* pixels = pImage->order == YBR_PIXEL_ORDER_INT32_ARGB
                              ? reinterpret_cast<const uint8_t*>(pImage->pBufInt32)
                              : pImage->pBuf;
  const GlmtImage image = {pixels, pImage->width, pImage->height, pImage->pitch, pImage->order};
  _GlmtMeta meta;
  // Zeroed so that GlmtDisposeMeta at the end works on the same struct whether or not analysis
  // succeeded.
  std::memset(&meta, 0, sizeof(meta));

  _GlmtFaceRect* rects = nullptr;
  if (nFaceRectCount >= 1) {
    // The caller's rectangles are copied into a private buffer, which is freed after analysis on
    // every later path.
    rects = platform::NewArray<_GlmtFaceRect>(static_cast<size_t>(nFaceRectCount));
    if (rects == nullptr) {
      YBR_LOG_ERROR("YBC_NEW failed\n");
      return YBR_ERROR_MEMORY;
    }
    std::memcpy(rects, pFaceRectArray, sizeof(_GlmtFaceRect) * static_cast<size_t>(nFaceRectCount));
  }

  int result = YBR_OK;
  const GlmtResult analysed = GlmtAnalyze(&image, nFaceRectCount, rects, &kYbrAnalysisConfig, &meta);
  if (analysed.status != 0) {
    // Allocation failures map to YBR_ERROR_MEMORY and every other status to YBR_ERROR_FAILED.
    result = analysed.status == GLMT_STATUS_ALLOCATION ? YBR_ERROR_MEMORY : YBR_ERROR_FAILED;
    YBR_LOG_ERROR("[%s] %s\n", analysed.function != nullptr ? analysed.function : "",
                  analysed.message != nullptr ? analysed.message : "");
    YBR_LOG_ERROR("result.status = %d\n", static_cast<int>(analysed.status));
    // For argument errors, the image fields are logged so the rejected input can be seen.
    if (analysed.status == GLMT_STATUS_ARGUMENT) {
      // Pointers are logged with %p: a 32-bit conversion would print a truncated
      // address on 64-bit hosts.
      YBR_LOG_ERROR("pBuf = %p\n", static_cast<const void*>(pImage->order == YBR_PIXEL_ORDER_INT32_ARGB ? nullptr : pixels));
      YBR_LOG_ERROR("pBufInt32 = %p\n",
                    static_cast<const void*>(pImage->order == YBR_PIXEL_ORDER_INT32_ARGB ? pixels : nullptr));
      YBR_LOG_ERROR("width = %d\n", pImage->width);
      YBR_LOG_ERROR("height = %d\n", pImage->height);
      YBR_LOG_ERROR("pitch = %d\n", pImage->pitch);
      YBR_LOG_ERROR("order = %d\n", pImage->order);
    }
  } else {
    // Debug pictures are written only after a successful analysis, and failing to write them fails
    // the whole call.
    if (!OutputPpmImagesForDebug(pImage, meta)) {
      YBR_LOG_ERROR("outputPpmImagesForDebug() failed\n");
      result = YBR_ERROR_FAILED;
    }
    // Incremented even when the picture write failed, so the next call never reuses a picture
    // name.
    ++g_debugCounter;
  }

  if (result == YBR_OK) {
    // Serialisation has two steps: ask for the size, allocate exactly that many bytes, then
    // serialise into them.
    uint32_t size = 0;
    GlmtResult r = GlmtGetSerializedSize(&meta, &size);
    if (r.status == 0) {
      pMetaOut->nBufferSize = size;
      // A failed allocation reaches the serialiser as a null buffer, which refuses it.
      pMetaOut->pMeta = platform::NewArray<uint8_t>(size);
      r = GlmtSerializeMeta(&meta, size, pMetaOut->pMeta);
    }
    if (r.status != 0) {
      result = r.status == GLMT_STATUS_ALLOCATION ? YBR_ERROR_MEMORY : YBR_ERROR_FAILED;
      YBR_LOG_ERROR("[%s] %s\n", r.function != nullptr ? r.function : "", r.message != nullptr ? r.message : "");
    }
  }

  delete[] rects;
  GlmtDisposeMeta(&meta);
  // On any failure the caller gets {0, nullptr} and never a partial buffer.
  if (result != YBR_OK) YbrDisposePhotoMeta(pMetaOut);
  return result;
}

// ---------------------------------------------------------------------------------
// Framing

int YbrSearchFraming(const _ybr_photo_meta_t* pPhotoMeta, const _ybr_calib_param_t* pParam,
                     _ybr_frame_rect_t* pRectOut) {
  // Framing does not check g_started and only reads the serialised meta the caller passes in.
  if (pPhotoMeta == nullptr || pParam == nullptr || pRectOut == nullptr) {
    YBR_LOG_ERROR("YbrSearchFraming(): pPhotoMeta == NULL || pParam == NULL || pRectOut == NULL\n");
    return YBR_ERROR_ARGUMENT;
  }
  if (pPhotoMeta->nBufferSize == 0 || pPhotoMeta->pMeta == nullptr) {
    YBR_LOG_ERROR("YbrSearchFraming(): pPhotoMeta->nBufferSize == 0 || pPhotoMeta->pMeta == NULL\n");
    return YBR_ERROR_ARGUMENT;
  }
  _GlmtMeta meta;
  std::memset(&meta, 0, sizeof(meta));
  int result = YBR_OK;
  _CAParam param;
  _CAResult found = {0.0f, 0.0f, 0.0f, 0.0f};
  // The steps run in sequence, and the first failure skips the rest. meta is zeroed beforehand so
  // it can be disposed on every path.
  if (GlmtParseMeta(pPhotoMeta->nBufferSize, pPhotoMeta->pMeta, &meta).status != 0) {
    YBR_LOG_ERROR("GlmtParseMeta(): failed\n");
    result = YBR_ERROR_FAILED;
  } else if (CAGetDefaultParam(&param) != 0) {
    YBR_LOG_ERROR("CAGetDefaultParam(): failed\n");
    result = YBR_ERROR_FAILED;
  } else {
    // The library defaults are kept except for these three caller-supplied fields.
    param.mode = pParam->mode;
    param.aspect_ratio = pParam->aspectRatio;
    param.magnification_limit = pParam->magnificationLimit;
    if (CASearchFraming(meta.caImageWidth, meta.caImageHeight, &param, &meta.attentionAreas, &found) != 0) {
      YBR_LOG_ERROR("CASearchFraming(): failed\n");
      result = YBR_ERROR_FAILED;
    } else {
      *pRectOut = {found.nx, found.ny, found.nw, found.nh};
    }
  }
  GlmtDisposeMeta(&meta);
  return result;
}
