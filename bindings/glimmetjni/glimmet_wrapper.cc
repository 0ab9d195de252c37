#include "bindings/glimmetjni/glimmet_wrapper.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <new>

namespace glimmet {

namespace {

// Serialises every start-work-stop bracket of the process: the analyser's start and
// stop are process-wide, so one call's stop would otherwise free the configuration
// store's lock and values under another call's running analysis.
std::mutex g_bracket;

// Runs work between YbrInitializeGlimmet and YbrFinalizeGlimmet; the stop runs
// whether or not the start succeeded. True when both the start and the work gave 0.
template <class Work>
bool Bracket(const char* path, Work work) {
  std::lock_guard<std::mutex> lock(g_bracket);
  int result = YbrInitializeGlimmet(path);
  if (result == 0) result = work();
  YbrFinalizeGlimmet();
  return result == 0;
}

}  // namespace

GlimmetWrapper::GlimmetWrapper() { std::memset(m_path, 0, sizeof(m_path)); }

bool GlimmetWrapper::setYbrConfigFile(const char* path) {
  if (path == nullptr) return false;
  const size_t length = std::strlen(path);
  if (length >= sizeof(m_path)) return false;
  std::memcpy(m_path, path, length + 1);
  return true;
}

bool GlimmetWrapper::analyzePhoto(_ybr_image_t* image, MetaData* out, int faceCount, FaceRect* rects) {
  if (out == nullptr) return false;
  return Bracket(m_path, [&]() {
    int count = -1;
    const _GlmtFaceRect* array = nullptr;
    if (rects != nullptr && faceCount > 0) {
      count = faceCount;
      array = reinterpret_cast<const _GlmtFaceRect*>(rects);
    } else if (faceCount == 0) {
      count = 0;
    }
    _ybr_photo_meta_t meta = {0, nullptr};
    int result = YbrAnalyzePhoto(image, count, array, &meta);
    if (result == 0) {
      // The record is handed over whole, however large: a fixed staging buffer would
      // give a large record back empty from a call that succeeded.
      if (meta.nBufferSize > static_cast<uint32_t>(INT32_MAX)) {
        result = YBR_ERROR_MEMORY;
      } else {
        uint8_t* copy = meta.nBufferSize == 0 ? nullptr : new (std::nothrow) uint8_t[meta.nBufferSize];
        if (meta.nBufferSize != 0 && copy == nullptr) {
          result = YBR_ERROR_MEMORY;
        } else {
          if (copy != nullptr) std::memcpy(copy, meta.pMeta, meta.nBufferSize);
          out->buffer = copy;
          out->size = static_cast<int32_t>(meta.nBufferSize);
        }
      }
    }
    YbrDisposePhotoMeta(&meta);
    return result;
  });
}

bool GlimmetWrapper::searchFraming(_ybr_image_t* image, _ybr_calib_param_t* param, _ybr_frame_rect_t* rect) {
  return Bracket(m_path, [&]() {
    _ybr_photo_meta_t meta = {0, nullptr};
    int result = YbrAnalyzePhoto(image, -1, nullptr, &meta);
    if (result == 0) result = YbrSearchFraming(&meta, param, rect);
    YbrDisposePhotoMeta(&meta);
    return result;
  });
}

bool GlimmetWrapper::searchFraming(_ybr_photo_meta_t* meta, _ybr_calib_param_t* param, _ybr_frame_rect_t* rect) {
  return Bracket(m_path, [&]() { return YbrSearchFraming(meta, param, rect); });
}

}  // namespace glimmet
