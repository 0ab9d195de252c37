// Feeds mutated attribute ("ATTR") or age ("AGET") blobs, with random images, face boxes
// and part records, to the attribute and age entry points, and random ranges and
// distributions to the age integration. The blob gets exactly the bytes its size word
// claims, so a read past it is caught; a refused blob must come back unchanged.
// Input: u16 blob length, the blob, then the values the calls take.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compactface/age.h"
#include "compactface/attribute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t length = std::min<size_t>(size_t(data[0]) | size_t(data[1]) << 8, size - 2);
  std::vector<uint8_t> blob(data + 2, data + 2 + length);
  FuzzedDataProvider fdp(data + 2 + length, size - 2 - length);

  // Integration takes any bytes and any starting distribution.
  KFaceAgeDistrData distr;
  std::vector<uint8_t> raw = fdp.ConsumeBytes<uint8_t>(sizeof distr);
  raw.resize(sizeof distr);
  std::memcpy(&distr, raw.data(), sizeof distr);
  const uint8_t range[2] = {fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>()};
  int age = 0;
  kFaceAgeRangeIntegrate(range, &distr, &age);
  if (age < 0 || age > 80) std::abort();

  if (blob.size() < 24) return 0;
  uint32_t claimed;
  std::memcpy(&claimed, blob.data() + 4, 4);
  if (claimed < 24 || claimed > blob.size()) return 0;
  blob.resize(claimed);
  const std::vector<uint8_t> before = blob;
  void* body = nullptr;
  const bool attr = std::memcmp(blob.data(), "ATTR", 4) == 0;
  const uint32_t r = attr ? _kFaceAttribGetDict(blob.data(), &body) : _kFaceAgeGetDict(blob.data(), &body);
  if (r != 0) {
    if (blob != before) std::abort();
    return 0;
  }
  const int w = fdp.ConsumeIntegralInRange(1, 200), h = fdp.ConsumeIntegralInRange(1, 200);
  const int stride = w + fdp.ConsumeIntegralInRange(0, 7);
  std::vector<uint8_t> image(size_t(stride) * h);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 37 + (i / stride) * 11);
  const int need = attr ? kFaceAttributeGetWorkingMemorySize(w, h, stride, blob.data())
                        : kFaceAgeGetWorkingMemorySize(w, h, stride, blob.data());
  if (need <= 0 || need >= (64 << 20)) return 0;
  KFaceDetectionResult face;
  for (float* v : {&face.x, &face.y, &face.width, &face.height, &face.rollAngle, &face.pitchAngle,
                   &face.yawAngle}) {
    *v = fdp.ConsumeBool() ? fdp.ConsumeFloatingPoint<float>() : fdp.ConsumeFloatingPointInRange(-1.0f, 1.0f);
  }
  face.score = 0;
  if (fdp.ConsumeBool()) face = {0.2f, 0.2f, 0.6f, 0.6f, 0, 0, 0, 0};
  KFacePartPoint parts[4];
  for (int i = 0; i < 4; ++i) {
    parts[i].type = fdp.ConsumeIntegralInRange(0, 5);
    parts[i].x = fdp.ConsumeBool() ? fdp.ConsumeFloatingPoint<float>() : fdp.ConsumeFloatingPointInRange(0.0f, 1.0f);
    parts[i].y = fdp.ConsumeBool() ? fdp.ConsumeFloatingPoint<float>() : fdp.ConsumeFloatingPointInRange(0.0f, 1.0f);
    parts[i].score = 0;
  }
  if (fdp.ConsumeBool()) {
    for (int i = 0; i < 4; ++i) parts[i].type = i + 1;
  }
  std::vector<uint8_t> work(size_t(need) + 1);
  const int offset = fdp.ConsumeBool() ? 1 : 0;
  if (attr) {
    KFaceAttributeResult results[9];
    const int maxResults = fdp.ConsumeIntegralInRange(-1, 9);
    int count = -1;
    const uint32_t s = kFaceAttribute(image.data(), w, h, stride, blob.data(), &face, parts, 4, results,
                                      maxResults, &count, work.data() + offset, need);
    if (s == 0 && (count < 0 || count > std::max(maxResults, 0) || count > 8)) std::abort();
  } else {
    uint8_t out[2];
    kFaceAgeRangeEstimate(image.data(), w, h, stride, blob.data(), &face, parts, 4, out,
                          work.data() + offset, need);
  }
  return 0;
}
