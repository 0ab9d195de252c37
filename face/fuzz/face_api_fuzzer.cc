// Drives the face engine's function API with configurations (NaN and extreme words
// included), layers, search areas, face arrays, vectors, thumbnails, sizes, strides
// and colour modes taken from the input, on one handle kept across inputs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/face_engine_api.h"

namespace {

// Reads the fuzz input front to back; once it is used up, every read yields 0, so inputs of any
// length drive a full run.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Little-endian: the first byte is the low half.
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  // Inclusive range from U16 modulo the span. For example, Range(0, 13) with U16 = 100 gives 100 %
  // 14 = 2.
  int Range(int lo, int hi) { return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1)); }
  float F(float lo, float hi) {
    const uint8_t pick = U8();
    // 224 of the 256 pick values give a uniform value in [lo, hi]. The other 32 index the 16
    // specials by pick % 16, so pick 230 gives 3e9f.
    if (pick < 224) return lo + (hi - lo) * static_cast<float>(U16()) / 65535.0f;
    static const float kSpecial[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e9f, -3e9f, 0.0f,
                                     -0.0f, 1e-30f, 2.0f, 1.0f, 0.5f, -1.0f, 0.99999f, 100.0f};
    return kSpecial[pick % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
  }
  uint32_t Word() {
    const uint8_t pick = U8();
    // 200 of 256 picks give a small byte value; the rest select one of the 14 specials by pick %
    // 14.
    if (pick < 200) return U8();
    static const uint32_t kSpecial[] = {0u, 1u, 2u, 3u, 4u, 20u, 65535u, 0x80000000u, 0xFFFFFFFFu, 0x107E01F1u,
                                        0x10000001u, 0x31u, 400u, 307200u};
    return kSpecial[pick % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
  }
  bool done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

KFace_areaInfo Face(Bytes& in) {
  KFace_areaInfo f;
  // Zeroing first leaves every field not set below at 0, padding included.
  std::memset(&f, 0, sizeof(f));
  f.x = in.F(-0.2f, 1.0f);
  f.y = in.F(-0.2f, 1.0f);
  f.width = in.F(0.0f, 1.0f);
  f.height = in.F(0.0f, 1.0f);
  f.roll = in.F(-1.5f, 1.5f);
  f.pitch = in.F(-1.0f, 1.0f);
  f.yaw = in.F(-1.0f, 1.0f);
  for (double& a : f.attributes) a = in.F(-1.0f, 100.0f);
  f.parts.status = in.Range(-1, 2);
  for (auto& p : f.parts.points) {
    p[0] = in.F(-0.2f, 1.2f);
    p[1] = in.F(-0.2f, 1.2f);
  }
  f.index = in.U8();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Initialised once per process and never released, so state one input leaves in the engine
  // carries into later inputs.
  static DIvuzAvoz_Handle handle = [] {
    DIvuzAvoz_Handle h = nullptr;
    DIvuzAvoz_Initialize(&h);
    return h;
  }();
  if (handle == nullptr) return 0;
  Bytes in(data, size);

  KFace_engineConfig config = KFace_DefaultEngineConfig();
  if (in.U8() & 1) {
    uint32_t words[14];
    // The first 14 32-bit words of the default configuration are rewritten as raw words. Up to
    // four of them change, and words 1, 11 and 12 receive float bit patterns rather than integers.
    std::memcpy(words, &config, sizeof(words));
    const int changes = in.Range(0, 4);
    for (int i = 0; i < changes; ++i) {
      const int w = in.Range(0, 13);
      if (w == 1 || w == 11 || w == 12) {
        const float v = in.F(-2.0f, 4.0f);
        std::memcpy(&words[w], &v, 4);
      } else {
        words[w] = in.Word();
      }
    }
    std::memcpy(&config, words, sizeof(words));
  }
  // The area cap is applied after the random edits, so edited configurations can never raise it
  // above 20000.
  if (config.maxProcessArea > 20000) config.maxProcessArea = 20000;  // keep each input quick
  DIvuzAvoz_SetEngineConfig(&config, handle);
  if (in.U8() & 1) {
    KFace_engineConfigLayer layers[4];
    const uint32_t n = static_cast<uint32_t>(in.Range(0, 4));
    // All four layers are filled whatever n is, so a count of up to 4 always points at initialised
    // entries; braced initialisers read the bytes left to right.
    for (auto& l : layers) l = KFace_engineConfigLayer{in.F(0.0f, 1.0f), 0, in.Word(), in.Word(), in.Word()};
    DIvuzAvoz_SetEngineConfigLayers(layers, n, handle);
  }

  const uint32_t width = static_cast<uint32_t>(in.Range(0, 96));
  const uint32_t height = static_cast<uint32_t>(in.Range(0, 96));
  const KFace_InputColorMode mode = in.Range(0, 4);
  const int bpp = mode == 0 ? 1 : (mode == 3 ? 4 : 3);
  // The row may be up to 2 bytes shorter or up to 4 bytes longer than the pixels need, and it is
  // negative when width is 0 and the offset is negative. std::abs is used for the allocation.
  const int rowBytes = static_cast<int>(width) * bpp + in.Range(-2, 4);
  const int32_t stride = (in.U8() & 1) ? -rowBytes : rowBytes;
  // 16 spare bytes after the last row.
  std::vector<uint8_t> pixels(static_cast<size_t>(std::abs(rowBytes)) * height + 16);
  // XOR with i * 13 keeps the buffer varied even after the input runs out and U8 returns 0.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(in.U8() ^ (i * 13));
  // A negative stride starts at the last row.
  const uint8_t* start = pixels.data() + (stride < 0 && height > 0 ? static_cast<size_t>(-stride) * (height - 1) : 0);

  std::vector<KFace_areaInfo> given(static_cast<size_t>(in.Range(0, 4)));
  for (auto& f : given) f = Face(in);
  KFace_faceAreaArray givenArray{static_cast<uint32_t>(given.size()), given.empty() ? nullptr : given.data()};
  // Keeps the count but drops the pointer.
  if (in.U8() == 7) givenArray.areas = nullptr;

  if (in.U8() & 1) DIvuzAvoz_CreateCacheBuffer(start, width, height, mode, stride, handle);
  KFace_faceAreaArray found{0, nullptr};
  // Range(0, 3) picks one of the four detection entry points; the default branch is value 3.
  switch (in.Range(0, 3)) {
    case 0:
      DIvuzAvoz_DetectFace(start, width, height, mode, stride, &found, handle);
      break;
    case 1:
      DIvuzAvoz_DetectFaceLocal(start, width, height, mode, stride, &givenArray, &found, handle);
      break;
    case 2: {
      float areas[3][4];
      for (auto& a : areas)
        for (float& v : a) v = in.F(-0.2f, 1.2f);
      KFace_areaArray areaArray{static_cast<uint32_t>(in.Range(0, 3)), areas};
      DIvuzAvoz_DetectFaceSpatial(start, width, height, mode, stride, areaArray, &found, handle);
      break;
    }
    default:
      DIvuzAvoz_DetectFaceReferred(start, width, height, mode, stride, &givenArray, &found, handle);
  }
  // Later calls use the detected faces if there are any, else the given ones, which may have a
  // null areas pointer with a nonzero count.
  KFace_faceAreaArray& faces = found.count > 0 ? found : givenArray;

  if (in.U8() & 1) DIvuzAvoz_PartsLocate(start, width, height, mode, stride, &faces, handle);
  if (in.U8() & 1) DIvuzAvoz_AttributeClassify(start, width, height, mode, stride, &faces, handle);
  uint32_t code = 0;
  DIvuzAvoz_GetFacialSubjectOfImage(width, height, &faces, &code, handle);
  FaceSubjectCluster* tree = nullptr;
  DIvuzAvoz_GetFacialSubjectOfImageEx(width, height, &faces, &tree, handle);
  if (tree != nullptr) DIvuzAvoz_DisposeFaceSubjectCluster(tree, handle);

  // A quarter of the time the word count is 0 to 70; otherwise it is 64.
  const uint32_t words = (in.U8() & 3) == 0 ? static_cast<uint32_t>(in.Range(0, 70)) : 64u;
  // One more buffer and vector than there are faces, so vectors.back() exists even with no faces.
  // Buffers hold at least 64 words plus one byte.
  std::vector<std::vector<uint8_t>> bytes(faces.count + 1, std::vector<uint8_t>((words < 64 ? 64 : words) * 4 + 1));
  std::vector<KFace_faceVectorData> vectors(faces.count + 1);
  for (size_t i = 0; i < vectors.size(); ++i) {
    // The third field is a random word half of the time and 1 otherwise; every buffer byte is then
    // taken from the input.
    vectors[i] = KFace_faceVectorData{{0, 0, 0}, words, in.U8() & 1 ? in.U32() : 1u, bytes[i].data()};
    for (auto& b : bytes[i]) b = in.U8();
  }
  if (faces.count > 0 && faces.areas != nullptr) {
    DIvuzAvoz_MakeFaceVector(start, width, height, mode, stride, &faces.areas[0], &vectors[0], handle);
    const uint32_t thumbSize = static_cast<uint32_t>(in.Range(0, 40));
    // A negative stride reaches the call as a large unsigned value after the cast.
    const int32_t thumbStride = in.Range(-200, 200);
    std::vector<std::vector<uint8_t>> thumbs(faces.count,
                                             std::vector<uint8_t>(static_cast<size_t>(thumbSize) * 200 + 1));
    std::vector<uint8_t*> thumbPtrs;
    for (auto& t : thumbs) thumbPtrs.push_back(in.U8() == 3 ? nullptr : t.data());
    KFace_faceVectorArray out{faces.count, vectors.data()};
    DIvuzAvoz_MakeFaceVectorEx(start, width, height, mode, stride, &faces, &out,
                               (in.U8() & 1) ? thumbPtrs.data() : nullptr, thumbSize,
                               static_cast<uint32_t>(thumbStride), handle);
  }
  float similarity = 0;
  // With no faces, the first and last vectors are the same object.
  DIvuzAvoz_CalcSimilarity(&vectors[0], &vectors.back(), &similarity, handle);
  KFace_faceVectorArray all{static_cast<uint32_t>(vectors.size()), vectors.data()};
  DIvuzAvoz_CalcSimilarityArray(&vectors[0], &all, &similarity, handle);
  // The average is written into vectors[0], which is also its first input.
  DIvuzAvoz_AverageFaceVectors(&vectors[0], &vectors.back(), &vectors[0], handle);
  int32_t ok = 0;
  if (faces.count > 0 && faces.areas != nullptr) {
    DIvuzAvoz_CheckIdentCondition(static_cast<int32_t>(width), static_cast<int32_t>(height), &faces.areas[0], &ok,
                                  handle);
  }
  // Called even when nothing was found, with found still {0, nullptr}. The cache buffer is
  // disposed whether or not it was created.
  DIvuzAvoz_ReleaseArrayMadeByDetectFace(&found, handle);
  DIvuzAvoz_DisposeCacheBuffer(handle);
  return 0;
}
