// Feeds mutated dictionary blobs to the detection entry points. A blob is given exactly
// the bytes its size field claims, so any read past the blob is caught; a refused blob
// must come back unchanged, and an accepted one must then detect without faults, first
// in its stored form and again once relocated.
#include <cstdint>
#include <cstring>
#include <vector>

#include "compactface/kface.h"

namespace {

std::vector<uint8_t> TestImage(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h);
  uint32_t s = 12345;
  for (size_t i = 0; i < px.size(); ++i) {
    s = s * 1103515245u + 12345u;
    // blocks of dark and bright with noise, so that stages get past their first elements
    px[i] = uint8_t((((i % w) / 5 + (i / w) / 5) % 2 ? 215 : 40) + (s >> 28));
  }
  return px;
}

void Detect(kFaceDictionary* dict, uint32_t mode) {
  const int w = 48, h = 40;
  static const std::vector<uint8_t> image = TestImage(w, h);
  const int need = kFaceDetectionGetWorkingMemorySize(w, h, w, dict);
  if (need <= 0) return;
  std::vector<uint8_t> work(static_cast<size_t>(need));
  KFaceDetectionResult results[8];
  uint32_t count = 0;
  kFaceDetection(image.data(), w, h, w, dict, 1.0f, 0.841f, 0.0f, 1, 1, 0.0f, mode % 3, results, 8,
                 &count, work.data(), need);
  if (count > 0) {
    kFaceDetectionLocal(image.data(), w, h, w, dict, 0.841f, 1.5f, 1.5f, 1, 1, 0.0f, results, count,
                        results, 8, &count, work.data(), need);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24) return 0;
  uint32_t claimed;
  std::memcpy(&claimed, data + 4, 4);
  if (claimed < 24 || claimed > size || claimed > (1u << 22)) return 0;
  // The blob is exactly `claimed` bytes long: ASan sees any read beyond it.
  std::vector<uint8_t> exact(data, data + claimed);
  kFaceDictionary* dict = reinterpret_cast<kFaceDictionary*>(exact.data());
  const std::vector<uint8_t> before = exact;
  if (kFaceDetectionGetWorkingMemorySize(48, 40, 48, dict) == 0) {
    if (exact != before) __builtin_trap();  // a refused blob must stay unchanged
    return 0;
  }
  Detect(dict, data[size - 1]);
  // The relocated copy must work again, from another address.
  std::vector<uint8_t> copy(exact);
  Detect(reinterpret_cast<kFaceDictionary*>(copy.data()), data[size - 1] + 1);
  return 0;
}
