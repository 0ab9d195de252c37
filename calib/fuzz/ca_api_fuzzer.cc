// Feeds the composition API what it reads back from analysis records: arbitrary
// attention areas and framing parameters for CASearchFraming, arbitrary face boxes
// and angles with a small picture for CADetectSubject.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calib/ca_api.h"

namespace {

// Reads fixed-size values off the front of the input. Once fewer bytes remain than a value needs,
// the missing bytes stay zero, so Get never reads past the end and a spent reader yields zeros.
struct Reader {
  const uint8_t* p;
  size_t n;
  template <class T>
  T Get() {
    T v{};
    // With 2 bytes left, Get<float>() copies those 2 into a zeroed float and leaves n at 0; every
    // later call returns zero.
    size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The library's diagnostics go to /dev/null for the call so they do not flood the fuzzer log;
  // stderr is put back before returning.
  FILE* devnull = std::fopen("/dev/null", "w");
  FILE* saved = stderr;
  if (devnull) stderr = devnull;
  Reader r{data + 1, size - 1};
  // The low bit of the first byte picks the path: even feeds CASearchFraming directly, odd runs
  // CADetectSubject first.
  if ((data[0] & 1) == 0) {
    _CAParam p;
    p.mode = r.Get<int32_t>();
    p.aspect_ratio = r.Get<float>();
    p.magnification_limit = r.Get<float>();
    p.cons_weight_min = r.Get<float>();
    p.force_main_number = r.Get<int32_t>();
    // Adding 240 keeps each side between 240 and 240 + 65535.
    uint32_t w = 240 + r.Get<uint16_t>(), h = 240 + r.Get<uint16_t>();
    uint32_t isFace = r.Get<uint8_t>() & 1;
    // 0 to 23 areas; with 0 the array pointer passed below is null.
    uint32_t count = r.Get<uint8_t>() % 24;
    std::vector<CAAttentionArea> areas(count);
    for (auto& a : areas) {
      a.nx = r.Get<float>();
      a.ny = r.Get<float>();
      a.nw = r.Get<float>();
      a.nh = r.Get<float>();
      a.val.direction = r.Get<int32_t>();
    }
    _CAAttentionAreaArray arr{isFace, count, count ? areas.data() : nullptr};
    _CAResult res;
    CASearchFraming(w, h, &p, &arr, &res);
  } else {
    // The upper four bits of the first byte give 240 to 255 columns; the pixels are a fixed
    // pattern derived from their index.
    const int W = 240 + (data[0] >> 4), H = 240;
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    // 1 to 20 faces, each copied raw from the input bytes.
    uint32_t count = 1 + r.Get<uint8_t>() % 20;
    std::vector<CAFaceInfo> faces(count);
    for (auto& f : faces) f = r.Get<CAFaceInfo>();
    _CAFaceInfoArray fa{count, faces.data()};
    _CAAttentionAreaArray out{};
    if (CADetectSubject(pixels.data(), W, H, 3 * W, CA_COLOR_RGB, &fa, &out) == 0) {
      _CAParam p;
      _CAResult res;
      CASearchFraming(W, H, &p, &out, &res);
    }
    // out was zero-initialised, so it is disposed whether detection succeeded or not.
    CADisposeAttentionAreaArray(&out);
  }
  stderr = saved;
  if (devnull) std::fclose(devnull);
  return 0;
}
