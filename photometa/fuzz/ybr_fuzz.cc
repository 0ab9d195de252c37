// The photo analyser's framing road over untrusted stored records: YbrSearchFraming
// over the input after its first three bytes, which give the mode, aspect ratio and
// magnification limit. The record is copied to a buffer of exactly its size, so any
// read past it is caught. (Picture analysis has its own target, ybr_analysis_fuzz.)
#include <cstdint>
#include <cstring>
#include <vector>

#include "photometa/fuzz/ybr_fuzz_start.h"
#include "photometa/ybr_api.h"

namespace {

uint8_t Take(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !YbrFuzzStarted()) return 0;
  const _ybr_calib_param_t param = {static_cast<int32_t>(Take(data, size) % 6), 0.1f + Take(data, size) / 25.0f,
                                    1.0f + Take(data, size) / 2.0f};
  std::vector<uint8_t> record(data, data + size);  // exactly the bytes given
  const _ybr_photo_meta_t meta = {static_cast<uint32_t>(record.size()), record.empty() ? nullptr : record.data()};
  _ybr_frame_rect_t rect;
  YbrSearchFraming(&meta, &param, &rect);
  return 0;
}
