// Crops, scales and converts frames of random geometry held in buffers exactly as
// large as their layouts: any read or write outside them is caught by the sanitizers.
// Input: 9 little-endian 16-bit values (width, height, fourcc selector, output width,
// output height, stride extra, slice extra, alignment, colour format selector), then
// pixel bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "livevideo/plane_scaler.h"
#include "livevideo/yuv_to_rgba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 18) return 0;
  auto value = [&](int i) { return static_cast<int>(data[2 * i] | (data[2 * i + 1] << 8)); };
  int w = value(0) % 700 + 1, h = value(1) % 500 + 1;
  int fourcc = (value(2) & 1) ? livevideo::kFourccYV12 : 0x3231564E;
  int outW = value(3) % 700 + 1, outH = value(4) % 500 + 1;
  int outStride = outW + value(5) % 40, outSlice = outH + value(6) % 40;
  int alignment = value(7) % 3 == 0 ? 0 : (value(7) % 3 == 1 ? 16 : 2048);
  static const int kFormats[] = {19, 21, 0x7F000100, 0x5F000001, 0x7F420888};
  int format = kFormats[value(8) % 5];

  livevideo::CameraLayout in;
  livevideo::EncoderLayout out;
  if (!livevideo::cameraLayout(w, h, fourcc, &in) ||
      !livevideo::encoderLayout(outW, outH, outStride, outSlice, alignment, format, &out)) {
    return 0;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(in.bytes));
  size_t n = std::min(frame.size(), size - 18);
  if (n > 0) std::memcpy(frame.data(), data + 18, n);
  std::vector<uint8_t> encoded(static_cast<size_t>(out.bytes));
  std::vector<uint8_t> rgba(static_cast<size_t>(4) * w * h);
  for (bool vec : {false, true}) {
    livevideo::scaleEnableNeon = vec;
    livevideo::cropScaleFrame(frame.data(), w, h, fourcc, encoded.data(), outW, outH, outStride, outSlice,
                              alignment, format);
    if (fourcc == livevideo::kFourccYV12) {
      livevideo::convertI420ToRGBA(frame.data(), frame.data() + in.secondChroma, frame.data() + in.firstChroma,
                                   w, h, static_cast<int>(in.yStride), static_cast<int>(in.cStride), rgba.data());
    } else {
      livevideo::convertNV21ToRGBA(frame.data(), frame.data() + in.firstChroma, w, h, w,
                                   static_cast<int>(in.cStride), rgba.data());
    }
  }
  return 0;
}
