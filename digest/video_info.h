// kdc::VideoInfo: one video added to the digest creator - its analysis data (a file
// path, or the caller's buffer, borrowed), its content ID (the clip's path, as the
// storyboard names it), its recording date, frame size and length, and what loading
// and grouping wrote into it.
#pragma once

#include <cstdint>
#include <vector>

#include "digest/frame_info.h"
#include "digest/kdc_base.h"

namespace kdc {

class VideoInfo {
 public:
  explicit VideoInfo(Logger* logger);
  virtual ~VideoInfo();
  VideoInfo(const VideoInfo&) = delete;
  VideoInfo& operator=(const VideoInfo&) = delete;

  int SetMetaPath(const char* path);
  int SetContentID(const char* id);
  int SetMetaBuffer(const uint8_t* buffer, uint32_t size);
  void SetVideoSize(uint32_t w, uint32_t h) {
    width = w;
    height = h;
  }

  std::vector<FrameInfo*> frames;  // not owned
  char* m_pszMetaPath = nullptr;
  const uint8_t* metaBuffer = nullptr;  // borrowed
  uint32_t metaBufferSize = 0;
  char* m_pszContentID = nullptr;
  uint32_t index = 0;
  uint32_t dateTaken = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float duration = 0.0f;
  uint32_t frameCount = 0;
  float m_dFPS = 0.0f;
  uint32_t subEventID = 0;
  Logger* logger;
};

}  // namespace kdc
