// Drives the detector's four roads with configurations, layers, search areas, given
// faces and images taken from the input, special floats (NaN, infinities, huge and
// negative values) included, now and then with a failing allocation. After every
// input each candidate node must be back in the store.
//
// Dictionaries 2, 4 and 7 are planted-pattern trees (one accepts about half of all
// windows, so merges and neighbourhood searches have work); the others stay the
// neutral compiled-in ones. Margins are kept to what a small image can afford (or
// beyond 2^31, which every road refuses cheaply).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "face/face_attribute_classifier.h"
#include "face/face_detector.h"
#include "face/face_parts_locator.h"
#include "face/model_catalogue.h"
#include "face/tests/detector_test_models.h"
#include "platform/alloc.h"

namespace {

// Same reader as in the other fuzzers: little-endian, and zeros once the input is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  int Range(int lo, int hi) { return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1)); }
  // Mostly ordinary fractions, sometimes anything.
  float Fraction() {
    // Six of the 16 cases give specials; the other ten give a uniform value in [-0.3, 1.3], with
    // U16 = 0 giving -0.3 and 65535 giving 1.3.
    switch (U8() % 16) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      // A power of two from 2^0 to 2^127 with a random sign.
      case 3: return (U8() & 1 ? 1 : -1) * std::ldexp(1.0f, Range(0, 127));
      case 4: {
        float f;
        uint32_t bits = U32();
        std::memcpy(&f, &bits, 4);
        return f;
      }
      case 5: return 0.0f;
      default: return (static_cast<float>(U16()) / 65535.0f) * 1.6f - 0.3f;
    }
  }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Accepts a window when pixel (10, 10) is brighter than pixel (0, 0).
bool LooseTree(ClassifierTree* out) {
  std::vector<LutNode> nodes = {scan_test::Test(scan_test::Packed(10, 10, 0, 20), scan_test::Packed(0, 0, 0, 20), 0, 7)};
  nodes[0].rejectBelow = 7;
  TreeBuilder b(20, true, 100, -50);
  const int root = b.Add(-1, 1, 8, nodes);
  b.Add(root, 1, 8, detector_test::Pass(3), 0, false);
  b.Add(root, 16, 8, detector_test::Pass(2), 5, true);
  return b.Build(out);
}

// Built once for the whole run; any test tree that fails to build aborts it. The three overrides
// stay in place for every input because they are never deleted.
struct Models {
  ClassifierTree bar{}, disc{}, loose{};
  ScopedModelOverride* overrides[3] = {nullptr, nullptr, nullptr};
  FacePartsLocator locator;
  Models() {
    if (!detector_test::BarTree(&bar) || !detector_test::DiscTree(&disc) || !LooseTree(&loose)) std::abort();
    overrides[0] = new ScopedModelOverride("FaceDictionaryMode4", &bar);
    overrides[1] = new ScopedModelOverride("FaceDictionaryMode7", &disc);
    overrides[2] = new ScopedModelOverride("FaceDictionaryMode2", &loose);
    locator.SetEnabled(true);
  }
};

uint32_t Margin(Bytes& in) {
  // Two of the eight cases give a margin of at least 2^31; for example, byte 9 gives 9 % 8 = 1,
  // which is 0xFFFFFFFF minus the next byte. The other six give 0 to 24.
  switch (in.U8() % 8) {
    case 0: return 0x80000000u + in.U16();
    case 1: return 0xFFFFFFFFu - in.U8();
    default: return static_cast<uint32_t>(in.Range(0, 24));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Models* models = new Models();
  Bytes in(data, size);

  FaceAttributeClassifier classifier;
  // A new classifier and detector for each input, half of them with the shared parts locator.
  FaceDetector detector(in.U8() & 1 ? &models->locator : nullptr, &classifier);
  detector.Initialize();

  KFace_engineConfig c = KFace_DefaultEngineConfig();
  const uint32_t areas[] = {0, 1, 400, 4800, 19200, 307200, 1000000};
  c.maxProcessArea = areas[in.U8() % 7];
  // Zero unless the two low bits of the byte are both 0, so a quarter of inputs get Fraction() *
  // 4.
  c.scoreOffset = in.U8() & 3 ? 0.0f : in.Fraction() * 4;
  c.stepX = static_cast<uint32_t>(in.Range(0, 6));
  c.stepY = static_cast<uint32_t>(in.Range(0, 6));
  c.mergeMode = in.U8() % 5;
  c.maxFaces = in.U8() & 1 ? 0 : static_cast<uint32_t>(in.Range(0, 4));
  c.border = Margin(in);
  // 4 is listed twice, so it is picked 2 times in 9.
  const uint32_t dictionaries[] = {2, 4, 7, 4, 5, 6, 10, 11, 99};
  c.dictionaryMode = dictionaries[in.U8() % 9];
  c.extraMode = in.U8() & 1 ? 0 : KFACE_EXTRA_PHOTO_ANALYSIS | (in.U8() & 1 ? static_cast<uint32_t>(KFACE_EXTRA_POSE_FROM_PARTS) : 0u);
  c.localScaleFactor = in.U8() & 3 ? 0.841f : in.Fraction();
  c.regionExpansion = in.U8() & 3 ? 2.3781211f : in.Fraction() * 4;
  c.rotateStart = in.U8();
  detector.SetConfig(c);
  KFace_ExtraDetectionMode mode = c.extraMode;
  // The classifier gets the same extra mode that was set in the config.
  classifier.SetMode(mode);

  if (in.U8() % 4 == 0) {
    KFace_engineConfigLayer layers[5];
    const uint32_t n = static_cast<uint32_t>(in.Range(0, 5));
    // Only the first n layers are filled and passed. In the ordered case, layer i gets scale 1 -
    // 0.3 i, so layer 4 gets -0.2.
    for (uint32_t i = 0; i < n; ++i)
      layers[i] = KFace_engineConfigLayer{in.U8() & 1 ? 1.0f - 0.3f * i : in.Fraction(), 0,
                                          static_cast<uint32_t>(in.Range(0, 4)), static_cast<uint32_t>(in.Range(0, 4)),
                                          dictionaries[in.U8() % 9]};
    detector.SetLayers(layers, n);
  }

  // The image: a random or planted picture, with a stride that may be longer than a
  // row or negative.
  const int width = in.Range(1, 96), height = in.Range(1, 80);
  const int pad = in.Range(0, 3);
  const int pitch = width + pad;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height);
  const bool random = in.U8() & 1;
  // The non-random background is 200 - (i * 7) % 13, which lies in 188 to 200; for example, i = 2
  // gives 199.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = random ? in.U8() : static_cast<uint8_t>(200 - (i * 7) % 13);
  if (!random) {
    detector_test::Photo photo;
    photo.width = pitch;
    photo.height = height;
    photo.pixels.swap(pixels);
    // Shapes may start up to 10 pixels outside the image and are drawn on the padded width.
    for (int t = in.Range(0, 3); t > 0; --t)
      detector_test::Plant(photo, in.U8() & 1 ? detector_test::Shape::kBar : detector_test::Shape::kDisc,
                           in.Range(-10, width), in.Range(-10, height), in.Range(8, 60), (in.U8() % 3) * 20.0 - 20.0);
    pixels.swap(photo.pixels);
  }
  const bool flipped = in.U8() % 4 == 0;
  const uint8_t* origin = flipped ? pixels.data() + static_cast<size_t>(height - 1) * pitch : pixels.data();
  int32_t stride = flipped ? -pitch : pitch;
  // Keeps the direction but shortens the stride to 0 to width bytes. Only DetectReferred reads
  // origin and stride; the other roads use image with its full pitch.
  if (in.U8() % 8 == 0) stride = (stride > 0 ? 1 : -1) * in.Range(0, width);  // maybe too short

  std::vector<KFace_areaInfo> given(static_cast<size_t>(in.Range(0, 4)));
  for (KFace_areaInfo& g : given) {
    std::memset(&g, 0, sizeof(g));
    g.x = in.Fraction();
    g.y = in.Fraction();
    g.width = in.U8() & 1 ? in.Fraction() : 0.1f + 0.4f * (in.U8() / 255.0f);
    // When not drawn separately, height copies the width just chosen, giving a square face.
    g.height = in.U8() & 1 ? in.Fraction() : g.width;
    g.roll = in.U8() % 8 ? 0.0f : in.Fraction();
    g.index = in.U8();
  }
  std::vector<float> areaValues(4 * static_cast<size_t>(in.Range(0, 6)));
  for (float& v : areaValues) v = in.Fraction();

  // Built after both swaps, so it wraps the final pixel buffer, which is not resized afterwards.
  GrayImageBuffer image(pixels.data(), width, height, pitch);
  const long failAt = in.U8() % 4 == 0 ? static_cast<long>(in.U16() % 400) : -1;
  for (int road = 0; road < 4; ++road) {
    KFace_faceAreaArray out{0, nullptr};
    KFace_faceAreaArray givenArray{static_cast<uint32_t>(given.size()), given.empty() ? nullptr : given.data()};
    KFace_areaArray areaArray{static_cast<uint32_t>(areaValues.size() / 4),
                              areaValues.empty() ? nullptr : areaValues.data()};
    // Installed anew for each road and deleted right after the call, so it covers only that call.
    platform::ScopedAllocationFailure* failure = failAt >= 0 ? new platform::ScopedAllocationFailure(failAt) : nullptr;
    // All four roads run on the same detector, so state left by one road reaches the next.
    switch (road) {
      case 0: detector.DetectFull(&image, &image, &out); break;
      case 1: detector.DetectReferred(origin, width, height, stride, givenArray, &out); break;
      case 2: detector.DetectLocal(&image, &image, givenArray, &out); break;
      default: detector.DetectSpatial(&image, &image, areaArray, &out); break;
    }
    delete failure;
    for (uint32_t i = 0; i < out.count; ++i)
      if (out.areas[i].index > 255 && road != 0 && road != 3) std::abort();
    // The caller owns the returned array.
    delete[] out.areas;
    // Every candidate node must be back in the free store after each road, failed allocations
    // included.
    if (FaceCandidateList::CountFreeForTesting() != FaceCandidateList::Store().count) std::abort();
  }
  return 0;
}
