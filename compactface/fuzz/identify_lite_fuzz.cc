// Feeds mutated light identification blobs, with random images, face boxes, part records
// and galleries, to every light identification entry point. The blob gets exactly the
// bytes its size word claims, so a read past it is caught; a refused blob must come back
// unchanged. Input: u16 blob length, the blob, then the values the calls take.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compactface/identify_lite.h"

using compactface::kLiteGalleryStride;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The length is a little-endian u16 clipped to the bytes that follow it: with a header of 0x10
  // 0x01 (272) and a 100-byte input, only 98 bytes are taken.
  const size_t length = std::min<size_t>(size_t(data[0]) | size_t(data[1]) << 8, size - 2);
  std::vector<uint8_t> blob(data + 2, data + 2 + length);
  FuzzedDataProvider fdp(data + 2 + length, size - 2 - length);
  if (blob.size() < 24) return 0;
  uint32_t claimed;
  std::memcpy(&claimed, blob.data() + 4, 4);
  // The size word is copied out with memcpy, so it is read in host byte order and needs no
  // alignment.
  if (claimed < 24 || claimed > blob.size()) return 0;
  // Shrinking to the claimed size leaves the vector exactly as long as the blob says it is.
  blob.resize(claimed);
  const std::vector<uint8_t> before = blob;
  void* body = nullptr;
  if (_kFaceIdentifyLiteGetDict(blob.data(), &body) != 0) {
    if (blob != before) std::abort();
    return 0;
  }
  const int w = fdp.ConsumeIntegralInRange(1, 200), h = fdp.ConsumeIntegralInRange(1, 200);
  const int stride = w + fdp.ConsumeIntegralInRange(0, 7);
  std::vector<uint8_t> image(size_t(stride) * h);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 37 + (i / stride) * 11);
  const int need = kFaceIdentifyLiteGetWorkingMemorySize(w, h, stride, blob.data());
  // A working-memory size of zero or less, or one of 64 MiB or more, skips feature extraction, but
  // the similarity call below still runs.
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
    // One spare byte lets the scratch start at offset 1 and still hold `need` bytes, so misaligned
    // scratch is exercised.
    std::vector<uint8_t> work(size_t(need) + 1);
    std::vector<float> feature(kLiteGalleryStride / 4);
    const int offset = fdp.ConsumeBool() ? 1 : 0;
    kFaceIdentifyLiteGetFeature(image.data(), w, h, stride, blob.data(), &face, parts, count,
                                feature.data(), work.data() + offset, need);
  }
  // Counts of -1 and -2 are tried on purpose; the gallery always has at least one byte.
  const int galleryCount = fdp.ConsumeIntegralInRange(-2, 3);
  std::vector<uint8_t> gallery(size_t(std::max(galleryCount, 0)) * kLiteGalleryStride + 1);
  for (size_t i = 0; i < gallery.size(); ++i) gallery[i] = fdp.ConsumeIntegral<uint8_t>();
  std::vector<float> query(kLiteGalleryStride / 4, 0.5f);
  float best = 0, scores[3];
  int index = 0;
  // Starting one byte in misaligns the gallery, and the spare byte keeps `galleryCount` full
  // entries in bounds. `scores` holds three values, the largest count drawn, and is passed as null
  // half the time.
  kFaceIdentifyLiteSimilarity(query.data(), gallery.data() + 1, galleryCount, blob.data(), &best,
                              &index, fdp.ConsumeBool() ? scores : nullptr);
  return 0;
}
