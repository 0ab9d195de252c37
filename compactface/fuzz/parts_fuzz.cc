// Feeds mutated parts ("PART" and "ALLP"), checker and shape blobs, with random faces,
// part records and image sizes, to every facial-parts entry point. Blobs are given
// exactly the bytes their size words claim, so any read past them is caught; a refused
// parts blob must come back unchanged, and a shape blob is never written. Input: u16
// parts-blob length, the parts blob, u16 checker length, the checker blob, u16 shape
// length, the shape blob (a fixed one when absent), then the values the calls take.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/kface.h"
#include "compactface/shape_fit.h"

namespace {

// Takes a u16 length and that many bytes from the front of the input.
std::vector<uint8_t> ExactBlob(const uint8_t*& data, size_t& size) {
  if (size < 2) return {};
  const size_t length = std::min<size_t>(size_t(data[0]) | size_t(data[1]) << 8, size - 2);
  std::vector<uint8_t> b(data + 2, data + 2 + length);
  data += 2 + length;
  size -= 2 + length;
  if (b.size() < 24) return {};
  uint32_t claimed;
  std::memcpy(&claimed, b.data() + 4, 4);
  if (claimed < 24 || claimed > b.size()) return {};
  b.resize(claimed);
  return b;
}

std::vector<uint8_t> Image(int w, int h, int stride) {
  std::vector<uint8_t> px(size_t(stride) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((((i % stride) / 5 + (i / stride) / 5) % 2) ? 215 : 40);
  (void)w;
  return px;
}

KFacePartPoint Record(FuzzedDataProvider& fdp) {
  KFacePartPoint r;
  r.type = fdp.ConsumeIntegralInRange<int32_t>(-1, 6);
  r.x = fdp.ConsumeFloatingPoint<float>();
  r.y = fdp.ConsumeFloatingPoint<float>();
  r.score = fdp.ConsumeFloatingPoint<float>();
  return r;
}

// A fixed shape blob: a mean oval with two small modes in every sub-model.
kFaceDictionary* ShapeBlob() {
  static std::vector<uint32_t> words = [] {
    compactface::ShapeModelDesc d;
    for (auto& m : d.models) {
      m.modeCount = 2;
      m.mean.resize(110);
      m.modes.resize(220);
      for (int i = 0; i < 110; ++i) {
        m.mean[i] = 0.5f + 0.3f * std::sin(0.11f * i + (i % 2));
        m.modes[2 * i] = 0.1f * std::cos(0.3f * i);
        m.modes[2 * i + 1] = 0.1f * std::sin(0.7f * i);
      }
      m.limits.assign(30, 0.5f);
    }
    const std::vector<uint8_t> bytes = compactface::WriteShapeBlob(d);
    std::vector<uint32_t> w((bytes.size() + 3) / 4);
    std::memcpy(w.data(), bytes.data(), bytes.size());
    return w;
  }();
  return reinterpret_cast<kFaceDictionary*>(words.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> parts = ExactBlob(data, size);
  std::vector<uint8_t> checker = ExactBlob(data, size);
  std::vector<uint8_t> shapeBytes = ExactBlob(data, size);
  FuzzedDataProvider fdp(data, size);
  std::vector<uint32_t> shapeWords((shapeBytes.size() + 3) / 4);
  if (!shapeBytes.empty()) std::memcpy(shapeWords.data(), shapeBytes.data(), shapeBytes.size());
  kFaceDictionary* shape = shapeBytes.empty() ? ShapeBlob() : reinterpret_cast<kFaceDictionary*>(shapeWords.data());
  const std::vector<uint32_t> shapeBefore = shapeWords;
  // 4-byte aligned copies, as the library requires of blobs.
  std::vector<uint32_t> partsWords((parts.size() + 3) / 4), checkerWords((checker.size() + 3) / 4);
  if (!parts.empty()) std::memcpy(partsWords.data(), parts.data(), parts.size());
  if (!checker.empty()) std::memcpy(checkerWords.data(), checker.data(), checker.size());
  kFaceDictionary* dict = parts.empty() ? nullptr : reinterpret_cast<kFaceDictionary*>(partsWords.data());
  kFaceDictionary* chk = checker.empty() ? nullptr : reinterpret_cast<kFaceDictionary*>(checkerWords.data());

  const int w = fdp.ConsumeIntegralInRange<int>(1, 96);
  const int h = fdp.ConsumeIntegralInRange<int>(1, 96);
  const int stride = w + fdp.ConsumeIntegralInRange<int>(0, 3);
  KFaceDetectionResult face;
  float* f = &face.x;
  for (int i = 0; i < 8; ++i) f[i] = fdp.ConsumeFloatingPoint<float>();
  if (fdp.ConsumeBool()) {  // mostly sensible faces, so that the locator runs
    face.x = fdp.ConsumeFloatingPointInRange<float>(-0.5f, 1.0f);
    face.y = fdp.ConsumeFloatingPointInRange<float>(-0.5f, 1.0f);
    face.width = fdp.ConsumeFloatingPointInRange<float>(0.01f, 2.0f);
    face.height = fdp.ConsumeFloatingPointInRange<float>(0.01f, 2.0f);
    face.rollAngle = fdp.ConsumeFloatingPointInRange<float>(-4, 4);
    face.pitchAngle = fdp.ConsumeFloatingPointInRange<float>(-2, 2);
    face.yawAngle = fdp.ConsumeFloatingPointInRange<float>(-2, 2);
  }
  KFacePartPoint records[6];
  for (KFacePartPoint& r : records) r = Record(fdp);
  const int count = fdp.ConsumeIntegralInRange<int>(-1, 6);

  if (dict) {
    const std::vector<uint32_t> before = partsWords;
    const int need = kFacePartsGetWorkingMemorySize(w, h, stride, dict);
    if (need == 0 && partsWords != before) __builtin_trap();  // refused blobs stay unchanged
    if (need > 0 && need < (1 << 24)) {
      const std::vector<uint8_t> image = Image(w, h, stride);
      std::vector<uint8_t> work(static_cast<size_t>(need));
      KFacePartPoint out[6];
      int n = 0;
      kFaceParts(image.data(), w, h, stride, dict, 1, 1, &face, out, 6, &n, work.data(), need);
      kFacePartsEx(image.data(), w, h, stride, dict, chk, 1, 1, &face, out, 6, &n, work.data(), need);
    }
    const std::vector<uint32_t> allBefore = partsWords;
    const int allNeed = kFaceAllPartsGetWorkingMemorySize(w, h, stride, dict);
    if (allNeed == 0 && partsWords != allBefore) __builtin_trap();
    if (allNeed > 0 && allNeed < (1 << 24)) {
      const std::vector<uint8_t> image = Image(w, h, stride);
      std::vector<uint8_t> work(static_cast<size_t>(allNeed));
      KFacePartPoint out[55];
      int n = 0;
      kFaceAllParts(image.data(), w, h, stride, dict, fdp.ConsumeBool() ? shape : nullptr, 1, 1,
                    &face, out, 55, &n, work.data(), allNeed);
    }
  }
  // The shape fit on random records: present or not, anywhere; most of them near a face
  // so that the fit itself runs.
  {
    KFacePartPoint many[55];
    const bool nearFace = fdp.ConsumeBool();
    for (KFacePartPoint& r : many) {
      r = Record(fdp);
      if (r.type > 0) r.type = 100;
      if (nearFace) {
        r.type = fdp.ConsumeIntegralInRange<int>(0, 9) == 0 ? 0 : 100;
        r.x = fdp.ConsumeFloatingPointInRange<float>(0, 1);
        r.y = fdp.ConsumeFloatingPointInRange<float>(0, 1);
      }
    }
    compactface::ShapeModelView view;
    if (compactface::GetShapeDictionary(shape, face.yawAngle, &view) == 0) {
      compactface::ShapeConstraint(many, view);
    }
  }
  if (!shapeBytes.empty() && shapeWords != shapeBefore) __builtin_trap();  // only ever read
  uint8_t accepted;
  float score;
  if (chk) kFacePartsResultCheck(&face, records, count, chk, &accepted, &score);
  float pose[3], region[8];
  if (count >= 0) kFaceEstimatePoseRegion(w, h, &face.x, records, count, pose, region);
  return 0;
}
