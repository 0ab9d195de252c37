// The native peer of a Java Glimmet object: the path of the analyser's configuration
// file, and the three services, each run inside its own start-work-stop bracket of
// the Ybr* interface.
//
// The Ybr* interface keeps one process-wide started state, so the brackets of all
// wrappers in the process are serialised by one mutex: a bracket never overlaps
// another, whichever thread or Glimmet object runs it.
#pragma once

#include <cstdint>

#include "photometa/ybr_api.h"

namespace glimmet {

// The analysis record handed back by analyzePhoto: `size` bytes in `buffer`, an
// array-new block the caller frees with delete[] (null when size is 0).
struct MetaData {
  int32_t size;
  uint8_t* buffer;
};

// A face rectangle in fractions of the photo's width and height, laid out like
// _GlmtFaceRect.
struct FaceRect {
  float x;
  float y;
  float width;
  float height;
};
static_assert(sizeof(FaceRect) == sizeof(_GlmtFaceRect), "copied word for word");

class GlimmetWrapper {
 public:
  GlimmetWrapper();
  ~GlimmetWrapper() {}

  // Stores a path of at most 1023 characters; a longer (or null) one is ignored.
  bool setYbrConfigFile(const char* path);
  const char* configPath() const { return m_path; }

  // faceCount > 0 with rects: those rectangles; 0: none; otherwise (a negative count
  // or no rectangles) the analyser detects faces itself. On success out holds the
  // whole record.
  bool analyzePhoto(_ybr_image_t* image, MetaData* out, int faceCount, FaceRect* rects);
  // The best framing of a photo (analysed with face detection) or of a stored record.
  bool searchFraming(_ybr_image_t* image, _ybr_calib_param_t* param, _ybr_frame_rect_t* rect);
  bool searchFraming(_ybr_photo_meta_t* meta, _ybr_calib_param_t* param, _ybr_frame_rect_t* rect);

 private:
  char m_path[1024];
};

}  // namespace glimmet
