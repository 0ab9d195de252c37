// The photo analyser's analysis road: YbrAnalyzePhoto on a small picture whose order,
// sides, pitch (either sign) and face rectangles come from the input, then framing over
// the meta it made. The buffer holds exactly the rows the geometry describes, so any read
// past them is caught. Every picture is analysed at about 307,200 pixels whatever its
// size, so this target runs a few inputs a second; the framing road over stored records
// is ybr_fuzz.
#include <cstdint>
#include <cstring>
#include <vector>

#include "photometa/fuzz/ybr_fuzz_start.h"
#include "photometa/ybr_api.h"

namespace {

template <class T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !YbrFuzzStarted()) return 0;
  const int32_t order = static_cast<int8_t>(Take<uint8_t>(data, size)) % 9;
  const int32_t width = Take<uint8_t>(data, size) % 48;
  const int32_t height = Take<uint8_t>(data, size) % 48;
  const int32_t bytesPerPixel = order == 0 ? 1 : (order == 1 || order == 2 ? 3 : 4);
  const int32_t padding = Take<uint8_t>(data, size) % 9;
  const bool bottomUp = (Take<uint8_t>(data, size) & 1) != 0;
  int32_t count = static_cast<int8_t>(Take<uint8_t>(data, size)) % 4;
  _GlmtFaceRect rects[3];
  for (_GlmtFaceRect& r : rects) r = {Take<float>(data, size), Take<float>(data, size), Take<float>(data, size),
                                      Take<float>(data, size)};
  if (width < 1 || height < 1) return 0;
  const int32_t rowBytes = width * bytesPerPixel + padding;
  std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * (height - 1) + width * bytesPerPixel);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = size > 0 ? data[i % size] : static_cast<uint8_t>(i);
  uint8_t* top = pixels.data() + (bottomUp ? static_cast<size_t>(rowBytes) * (height - 1) : 0);
  const int32_t pitch = bottomUp ? -rowBytes : rowBytes;
  _ybr_image_t image = {order == 7 ? nullptr : top, order == 7 ? reinterpret_cast<uint32_t*>(top) : nullptr,
                        width, height, pitch, order};
  if (count > 0 && count > 3) count = 3;
  _ybr_photo_meta_t meta = {0, nullptr};
  if (YbrAnalyzePhoto(&image, count, count > 0 ? rects : nullptr, &meta) == 0) {
    const _ybr_calib_param_t param = {4, 1.0f, 10.0f};
    _ybr_frame_rect_t rect;
    YbrSearchFraming(&meta, &param, &rect);
  }
  YbrDisposePhotoMeta(&meta);
  return 0;
}
