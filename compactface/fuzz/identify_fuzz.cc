// Feeds mutated identification blobs, with random images, face boxes, part records and
// galleries, to every identification entry point. The blob gets exactly the bytes its
// size word claims, so a read past it is caught; a refused blob must come back unchanged.
// Input: u16 blob length, the blob, then the values the calls take.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compactface/identify.h"

using compactface::kGalleryStride;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t length = std::min<size_t>(size_t(data[0]) | size_t(data[1]) << 8, size - 2);
  std::vector<uint8_t> blob(data + 2, data + 2 + length);
  FuzzedDataProvider fdp(data + 2 + length, size - 2 - length);
  // The entry points take no length: a blob is at least its 24-byte header and its size
  // word; give it exactly the bytes that word claims.
  if (blob.size() < 24) return 0;
  uint32_t claimed;
  std::memcpy(&claimed, blob.data() + 4, 4);
  if (claimed < 24 || claimed > blob.size()) return 0;
  blob.resize(claimed);
  const std::vector<uint8_t> before = blob;
  void* body = nullptr;
  const uint32_t r = _kFaceIdentifyGetDict(blob.data(), &body);
  if (r != 0) {
    if (blob != before) std::abort();
    return 0;
  }
  const int w = fdp.ConsumeIntegralInRange(1, 200), h = fdp.ConsumeIntegralInRange(1, 200);
  const int stride = w + fdp.ConsumeIntegralInRange(0, 7);
  std::vector<uint8_t> image(size_t(stride) * h);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 37 + (i / stride) * 11);
  const int need = kFaceIdentifyGetWorkingMemorySize(w, h, stride, blob.data());
  if (need > 0 && need < (64 << 20)) {
    KFaceDetectionResult face{fdp.ConsumeFloatingPoint<float>(), fdp.ConsumeFloatingPoint<float>(),
                              fdp.ConsumeFloatingPoint<float>(), fdp.ConsumeFloatingPoint<float>(),
                              0, 0, 0, 0};
    if (fdp.ConsumeBool()) face = {0.2f, 0.2f, 0.6f, 0.6f, 0, 0, 0, 0};
    KFacePartPoint parts[6];
    const int count = fdp.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
      parts[i].type = fdp.ConsumeIntegralInRange(0, 5);
      parts[i].x = fdp.ConsumeBool() ? fdp.ConsumeFloatingPoint<float>() : fdp.ConsumeFloatingPointInRange(0.0f, 1.0f);
      parts[i].y = fdp.ConsumeBool() ? fdp.ConsumeFloatingPoint<float>() : fdp.ConsumeFloatingPointInRange(0.0f, 1.0f);
      parts[i].score = 0;
    }
    std::vector<uint8_t> work(size_t(need) + 1);
    std::vector<int8_t> feature(kGalleryStride);
    const int offset = fdp.ConsumeBool() ? 1 : 0;
    kFaceIdentifyGetFeature(image.data(), w, h, stride, blob.data(), &face, parts, count,
                            feature.data(), work.data() + offset, need);
  }
  const int galleryCount = fdp.ConsumeIntegralInRange(-2, 3);
  std::vector<int8_t> gallery(size_t(std::max(galleryCount, 0)) * kGalleryStride + 1);
  for (size_t i = 0; i < gallery.size(); ++i) gallery[i] = int8_t(fdp.ConsumeIntegral<uint8_t>());
  std::vector<int8_t> query(kGalleryStride, 3);
  float best = 0, scores[3];
  int index = 0;
  kFaceIdentifySimilarity(query.data(), gallery.data(), galleryCount, blob.data(), &best, &index,
                          fdp.ConsumeBool() ? scores : nullptr);
  return 0;
}
