// The face engine's function API: argument and state tables, the configuration road,
// the cache buffer, the lock, the facial-subject code, and the photo analysis's call
// sequence on a real photo with planted targets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "face/face_attribute_classifier.h"
#include "face/face_detector.h"
#include "face/face_engine_api.h"
#include "face/face_engine_context.h"
#include "face/face_types.h"
#include "platform/alloc.h"
#include "face/kface_records.h"
#include "face/model_catalogue.h"
#include "face/tests/detector_test_models.h"
#include "foundation/ksm_mutex.h"

namespace {

// The records that cross the engine's API hold 32-bit words and pointers: with 4-byte
// pointers (the 32-bit ARM target) they have the sizes their callers lay out; on 64-bit
// hosts each pointer widens the record and pads the word before it.
constexpr bool kPtr4 = sizeof(void*) == 4;
static_assert(sizeof(KFace_faceAreaArray) == (kPtr4 ? 8 : 16), "count and face records");
static_assert(sizeof(KFace_areaArray) == (kPtr4 ? 8 : 16), "count and search areas");
static_assert(sizeof(KFace_faceVectorData) == (kPtr4 ? 24 : 32), "three angles, dimension, weight and data");
static_assert(sizeof(KFace_faceVectorArray) == (kPtr4 ? 8 : 16), "count and vectors");
static_assert(sizeof(KFace_faceAllPartsArray) == (kPtr4 ? 8 : 16), "count and all-parts records");
static_assert(sizeof(KFace_ClusterSubject) == 4, "the facial-subject code is one word");
static_assert(sizeof(KFace_verInfo) == 64, "two 32-byte texts");

struct Engine {
  DIvuzAvoz_Handle h = nullptr;
  Engine() { EXPECT_EQ(DIvuzAvoz_Initialize(&h), 0u); }
  ~Engine() {
    if (h != nullptr) {
      EXPECT_EQ(DIvuzAvoz_Finalize(&h), 0u);
    }
  }
  FaceEngineContext* context() const { return reinterpret_cast<FaceEngineContext*>(h); }
};

bool StoresFull() {
  return FaceCandidateList::CountFreeForTesting() == FaceCandidateList::Store().count &&
         FacePartPointList::CountFreeForTesting() == FacePartPointList::Store().count;
}

KFace_areaInfo Box(float x, float y, float w, float h) {
  KFace_areaInfo f;
  std::memset(&f, 0, sizeof(f));
  f.x = x;
  f.y = y;
  f.width = w;
  f.height = h;
  for (double& a : f.attributes) a = -1.0;
  f.ageMax = 0xFF;
  f.blurScore = -1.0f;
  return f;
}

TEST(FaceEngineApi, BadArgumentsAreRefusedBeforeTheLock) {
  Engine e;
  ASSERT_NE(e.h, nullptr);
  // With the lock held by another thread and a short retry, a call that reached the
  // lock would give 6; every row must give its own result at once.
  const unsigned old = ksm_SetMutexRetryDelayForTesting(1000);
  std::thread holder;
  std::atomic<bool> held{false}, release{false};
  holder = std::thread([&] {
    e.context()->Lock();
    held = true;
    while (!release) std::this_thread::yield();
    e.context()->Unlock();
  });
  while (!held) std::this_thread::yield();

  uint8_t px[64 * 64] = {};
  KFace_faceAreaArray out{0, nullptr};
  KFace_areaInfo zero = Box(0, 0, 0, 0), nan = Box(NAN, 0.1f, 0.2f, 0.2f), good = Box(0.2f, 0.2f, 0.3f, 0.3f);
  KFace_faceAreaArray none{0, nullptr}, nullAreas{2, nullptr}, nanFaces{1, &nan}, one{1, &good};
  float badArea[4] = {0.0f, 1.0f, INFINITY, 1.0f};
  KFace_areaArray areasNan{1, badArea}, areasNull{1, nullptr};
  uint8_t bytes[256];
  KFace_faceVectorData vector{{0, 0, 0}, 64, 0, bytes}, noData{{0, 0, 0}, 64, 0, nullptr};
  KFace_faceVectorArray vectors{1, &vector}, noDataVectors{1, &noData}, noVectors{0, &vector};
  KFace_faceAreaArray countless{0, &good};
  FaceSubjectCluster* tree = nullptr;
  FaceSubjectCluster placeholder{};
  FaceSubjectCluster* set = &placeholder;
  float similarity = 0;
  int32_t ok = 0;
  uint8_t thumb[16];
  uint8_t* thumbs[1] = {thumb};
  KFace_areaInfo noParts = good;
  noParts.parts.status = -1;
  const struct {
    const char* name;
    DIvuzAvoz_Result got, want;
  } rows[] = {
      {"initialise null", DIvuzAvoz_Initialize(nullptr), 3},
      {"finalise null", DIvuzAvoz_Finalize(nullptr), 3},
      {"get config null", DIvuzAvoz_GetEngineConfig(nullptr, e.h), 3},
      {"set config null handle", DIvuzAvoz_SetEngineConfig(nullptr, nullptr), 3},
      {"layers null with count", DIvuzAvoz_SetEngineConfigLayers(nullptr, 2, e.h), 3},
      {"cache stride 0", DIvuzAvoz_CreateCacheBuffer(px, 64, 64, 0, 0, e.h), 3},
      {"detect null out", DIvuzAvoz_DetectFace(px, 64, 64, 0, 64, nullptr, e.h), 3},
      {"detect stride 0", DIvuzAvoz_DetectFace(px, 64, 64, 0, 0, &out, e.h), 3},
      {"local no regions", DIvuzAvoz_DetectFaceLocal(px, 64, 64, 0, 64, &none, &out, e.h), 3},
      {"local count without areas", DIvuzAvoz_DetectFaceLocal(px, 64, 64, 0, 64, &nullAreas, &out, e.h), 3},
      {"local NaN region", DIvuzAvoz_DetectFaceLocal(px, 64, 64, 0, 64, &nanFaces, &out, e.h), 3},
      {"spatial NaN area", DIvuzAvoz_DetectFaceSpatial(px, 64, 64, 0, 64, areasNan, &out, e.h), 3},
      {"spatial count without areas", DIvuzAvoz_DetectFaceSpatial(px, 64, 64, 0, 64, areasNull, &out, e.h), 3},
      {"referred colour", DIvuzAvoz_DetectFaceReferred(px, 16, 16, 1, 48, &one, &out, e.h), 13},
      {"referred no faces", DIvuzAvoz_DetectFaceReferred(px, 64, 64, 0, 64, &none, &out, e.h), 3},
      {"release count 0 with areas", DIvuzAvoz_ReleaseArrayMadeByDetectFace(&countless, e.h), 3},
      {"parts count 0", DIvuzAvoz_PartsLocate(px, 64, 64, 0, 64, &none, e.h), 3},
      {"attributes NaN face", DIvuzAvoz_AttributeClassify(px, 64, 64, 0, 64, &nanFaces, e.h), 3},
      {"subject null out", DIvuzAvoz_GetFacialSubjectOfImage(64, 64, &one, nullptr, e.h), 3},
      {"subject Ex out already set", DIvuzAvoz_GetFacialSubjectOfImageEx(64, 64, &one, &set, e.h), 9},
      {"subject Ex count without areas", DIvuzAvoz_GetFacialSubjectOfImageEx(64, 64, &nullAreas, &tree, e.h), 3},
      {"dispose null", DIvuzAvoz_DisposeFaceSubjectCluster(nullptr, e.h), 3},
      {"vector dim null", DIvuzAvoz_GetFaceVectorDim(nullptr, e.h), 3},
      {"vector zero box", DIvuzAvoz_MakeFaceVector(px, 64, 64, 0, 64, &zero, &vector, e.h), 3},
      {"vector NaN box", DIvuzAvoz_MakeFaceVector(px, 64, 64, 0, 64, &nan, &vector, e.h), 3},
      {"vector null data", DIvuzAvoz_MakeFaceVector(px, 64, 64, 0, 64, &good, &noData, e.h), 3},
      {"vectors null data", DIvuzAvoz_MakeFaceVectorEx(px, 64, 64, 0, 64, &one, &noDataVectors, nullptr, 0, 0, e.h),
       3},
      {"vectors width 0", DIvuzAvoz_MakeFaceVectorEx(px, 0, 64, 0, 64, &one, &vectors, nullptr, 0, 0, e.h), 3},
      {"vectors short thumb stride",
       DIvuzAvoz_MakeFaceVectorEx(px, 16, 16, 2, 48, &one, &vectors, thumbs, 4, 11, e.h), 3},
      {"average null", DIvuzAvoz_AverageFaceVectors(&vector, nullptr, &vector, e.h), 3},
      {"similarity null", DIvuzAvoz_CalcSimilarity(&vector, &vector, nullptr, e.h), 3},
      {"similarity array count 0", DIvuzAvoz_CalcSimilarityArray(&vector, &noVectors, &similarity, e.h), 3},
      {"ident parts status -1", DIvuzAvoz_CheckIdentCondition(64, 64, &noParts, &ok, e.h), 3},
      {"omp threads", DIvuzAvoz_SetMaxOmpThreads(4), 13},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  // A call that passes its checks waits for the lock and gives 6.
  KFace_engineConfig config;
  EXPECT_EQ(DIvuzAvoz_GetEngineConfig(&config, e.h), 6u);
  EXPECT_EQ(DIvuzAvoz_DetectFace(px, 64, 64, 0, 64, &out, e.h), 6u);
  // The similarity takes no lock.
  std::memset(bytes, 3, sizeof(bytes));
  EXPECT_EQ(DIvuzAvoz_CalcSimilarity(&vector, &vector, &similarity, e.h), 0u);
  EXPECT_EQ(similarity, 200.0f);
  release = true;
  holder.join();
  ksm_SetMutexRetryDelayForTesting(old);
}

TEST(FaceEngineApi, ConfigurationRoad) {
  Engine e;
  // Initialisation sized the shared stores: 8192 candidates, 8192 attribute results,
  // 16384 part points (no test here grows them further).
  EXPECT_EQ(FaceCandidateList::Store().count, 8192u);
  EXPECT_EQ(AttributeResultList::Store().count, 8192u);
  EXPECT_EQ(FacePartPointList::Store().count, 16384u);
  KFace_engineConfig c;
  ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&c, e.h), 0u);
  KFace_engineConfig d = KFace_DefaultEngineConfig();
  EXPECT_EQ(std::memcmp(&c, &d, sizeof(c)), 0);
  const struct {
    const char* name;
    void (*change)(KFace_engineConfig&);
    DIvuzAvoz_Result want;
  } rows[] = {
      {"dictionary 3", [](KFace_engineConfig& k) { k.dictionaryMode = 3; }, 1},
      {"dictionary 20", [](KFace_engineConfig& k) { k.dictionaryMode = 20; }, 0},
      {"local scale 1.5", [](KFace_engineConfig& k) { k.localScaleFactor = 1.5f; }, 1},
      {"expansion 0.5", [](KFace_engineConfig& k) { k.regionExpansion = 0.5f; }, 1},
      {"area 0", [](KFace_engineConfig& k) { k.maxProcessArea = 0; }, 1},
      {"step x 0", [](KFace_engineConfig& k) { k.stepX = 0; }, 1},
      {"step y 0", [](KFace_engineConfig& k) { k.stepY = 0; }, 1},
      {"recognition 3", [](KFace_engineConfig& k) { k.recognitionModel = 3; }, 1},
      {"photo analysis words", [](KFace_engineConfig& k) { k.extraMode = KFACE_EXTRA_PHOTO_ANALYSIS; }, 0},
  };
  for (const auto& r : rows) {
    KFace_engineConfig k = KFace_DefaultEngineConfig();
    r.change(k);
    EXPECT_EQ(DIvuzAvoz_SetEngineConfig(&k, e.h), r.want) << r.name;
    if (std::string(r.name) == "dictionary 20") {
      EXPECT_EQ(e.context()->detector->dictionaryMode, 4u);
    }
  }
  // Parts on with blur: word 9 reads back with bits 0 and 28 whatever the attribute
  // models serve; parts off with blur reads 0x10000000.
  ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&c, e.h), 0u);
  EXPECT_EQ(c.extraMode & 0x10000001u, 0x10000001u);
  KFace_engineConfig k = KFace_DefaultEngineConfig();
  k.extraMode = 0x10000000u;
  DIvuzAvoz_SetEngineConfig(&k, e.h);
  ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&c, e.h), 0u);
  EXPECT_EQ(c.extraMode, 0x10000000u);
  // Bits 0, 28 and 29 of the input survive an attribute classifier that drops every
  // bit (its allocation fails, after the parts models'): the detector keeps 0x30000001.
  k.extraMode = 0x30000031u;
  bool dropped = false;
  for (long nth = 0;; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    DIvuzAvoz_SetEngineConfig(&k, e.h);
    const uint32_t stored = e.context()->detector->config.extraMode;
    EXPECT_TRUE(stored == 0x30000031u || stored == 0x30000001u) << nth << ": " << std::hex << stored;
    if (stored == 0x30000001u) {
      // The classifier serves nothing; word 9 reads back as parts with the blur bit
      // the detector remembered.
      dropped = true;
      KFace_engineConfig back;
      ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&back, e.h), 0u);
      EXPECT_EQ(back.extraMode, 0x10000001u);
    }
    if (!fail.Triggered()) break;
  }
  EXPECT_TRUE(dropped);
  // Parts on without blur reads back without blur, with the classifier's bits.
  k.extraMode = 0x00000031u;
  ASSERT_EQ(DIvuzAvoz_SetEngineConfig(&k, e.h), 0u);
  ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&c, e.h), 0u);
  EXPECT_EQ(c.extraMode, 0x00000031u);
  k.extraMode = 0x10000031u;
  ASSERT_EQ(DIvuzAvoz_SetEngineConfig(&k, e.h), 0u);
  ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&c, e.h), 0u);
  EXPECT_EQ(c.extraMode, 0x10000031u);

  // Layers: count 0 keeps what is set; four give three.
  KFace_engineConfigLayer layers[4];
  for (int i = 0; i < 4; ++i) layers[i] = KFace_engineConfigLayer{1.0f - 0.2f * i, 0, 2, 2, 4};
  ASSERT_EQ(DIvuzAvoz_SetEngineConfigLayers(layers, 4, e.h), 0u);
  EXPECT_EQ(DIvuzAvoz_SetEngineConfigLayers(layers, 0, e.h), 0u);
  KFace_engineConfigLayer* got = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(DIvuzAvoz_GetEngineConfigLayers(&got, &count, e.h), 0u);
  EXPECT_EQ(count, 3u);
  delete[] got;
}

TEST(FaceEngineApi, CacheBufferAndDetectionOutput) {
  Engine e;
  std::vector<uint8_t> a(96 * 80, 100), b(96 * 80, 100);
  KFace_faceAreaArray out{0, nullptr};
  ASSERT_EQ(DIvuzAvoz_CreateCacheBuffer(a.data(), 96, 80, 0, 96, e.h), 0u);
  EXPECT_EQ(DIvuzAvoz_DetectFace(b.data(), 96, 80, 0, 96, &out, e.h), 4u);
  EXPECT_EQ(e.context()->cachedPixels, a.data());
  // A previous result is freed before detecting; nothing found gives count 0.
  out.count = 2;
  out.areas = new KFace_areaInfo[2];
  EXPECT_EQ(DIvuzAvoz_DetectFace(a.data(), 96, 80, 0, 96, &out, e.h), 0u);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(out.areas, nullptr);
  EXPECT_EQ(e.context()->cachedPixels, a.data());
  EXPECT_NE(e.context()->shrunk, nullptr);  // made once from the cached gray image
  // No pixels, or the cached ones: the cache answers (1); other pixels fail (-1).
  GrayImageBuffer* gray = nullptr;
  GrayImageBuffer* shrunk = nullptr;
  EXPECT_EQ(e.context()->PrepareInput(nullptr, &gray, &shrunk, 96, 80, KFACE_COLOR_GRAY, 96), 1);
  EXPECT_EQ(gray, e.context()->gray);
  EXPECT_EQ(shrunk, e.context()->shrunk);
  EXPECT_EQ(e.context()->PrepareInput(a.data(), &gray, nullptr, 96, 80, KFACE_COLOR_GRAY, 96), 1);
  EXPECT_EQ(e.context()->PrepareInput(b.data(), &gray, nullptr, 96, 80, KFACE_COLOR_GRAY, 96), -1);
  EXPECT_EQ(e.context()->cachedPixels, a.data());
  EXPECT_EQ(DIvuzAvoz_DisposeCacheBuffer(e.h), 0u);
  EXPECT_EQ(e.context()->PrepareInput(nullptr, &gray, nullptr, 96, 80, KFACE_COLOR_GRAY, 96), -1);  // nothing held
  EXPECT_EQ(e.context()->cachedPixels, nullptr);
  EXPECT_EQ(DIvuzAvoz_DetectFace(b.data(), 96, 80, 7, 96, &out, e.h), 4u);  // unknown colour mode
  EXPECT_EQ(e.context()->gray, nullptr);
  // Referred detection with a colour mode leaves the output untouched.
  KFace_areaInfo face = Box(0.2f, 0.2f, 0.4f, 0.4f);
  KFace_faceAreaArray ref{1, &face};
  KFace_areaInfo kept[1];
  KFace_faceAreaArray untouched{1, kept};
  EXPECT_EQ(DIvuzAvoz_DetectFaceReferred(b.data(), 32, 32, 2, 96, &ref, &untouched, e.h), 13u);
  EXPECT_EQ(untouched.areas, kept);
  EXPECT_TRUE(StoresFull());
}

TEST(FaceEngineApi, MissingComponentGivesSevenAfterFreeingTheOutput) {
  Engine e;
  FaceEngineContext* c = e.context();
  FaceDetector* detector = c->detector;
  FacePartsLocator* parts = c->partsLocator;
  FaceVectorMaker* maker = c->vectorMaker;
  c->detector = nullptr;
  c->partsLocator = nullptr;
  c->vectorMaker = nullptr;
  std::vector<uint8_t> px(64 * 64, 100);
  KFace_areaInfo good = Box(0.2f, 0.2f, 0.3f, 0.3f);
  KFace_faceAreaArray one{1, &good};
  uint8_t bytes[256] = {};
  KFace_faceVectorData vector{{0, 0, 0}, 64, 0, bytes};
  uint32_t dim = 0;
  // Each detection road frees the caller's previous areas before it finds the detector missing.
  using Road = DIvuzAvoz_Result (*)(const uint8_t*, KFace_faceAreaArray*, const KFace_faceAreaArray*,
                                    DIvuzAvoz_Handle);
  const struct {
    const char* name;
    Road road;
  } roads[] = {
      {"full", [](const uint8_t* p, KFace_faceAreaArray* o, const KFace_faceAreaArray*, DIvuzAvoz_Handle h) {
         return DIvuzAvoz_DetectFace(p, 64, 64, 0, 64, o, h);
       }},
      {"local", [](const uint8_t* p, KFace_faceAreaArray* o, const KFace_faceAreaArray* r, DIvuzAvoz_Handle h) {
         return DIvuzAvoz_DetectFaceLocal(p, 64, 64, 0, 64, r, o, h);
       }},
      {"spatial", [](const uint8_t* p, KFace_faceAreaArray* o, const KFace_faceAreaArray*, DIvuzAvoz_Handle h) {
         return DIvuzAvoz_DetectFaceSpatial(p, 64, 64, 0, 64, KFace_areaArray{0, nullptr}, o, h);
       }},
  };
  for (const auto& r : roads) {
    KFace_faceAreaArray out{2, new KFace_areaInfo[2]};
    EXPECT_EQ(r.road(px.data(), &out, &one, e.h), 7u) << r.name;
    EXPECT_EQ(out.count, 0u) << r.name;
    EXPECT_EQ(out.areas, nullptr) << r.name;
    delete[] out.areas;
  }
  KFace_faceAreaArray empty{0, nullptr};
  const struct {
    const char* name;
    DIvuzAvoz_Result got;
  } rows[] = {
      {"release", DIvuzAvoz_ReleaseArrayMadeByDetectFace(&empty, e.h)},
      {"referred", DIvuzAvoz_DetectFaceReferred(px.data(), 64, 64, 0, 64, &one, &empty, e.h)},
      {"parts", DIvuzAvoz_PartsLocate(px.data(), 64, 64, 0, 64, &one, e.h)},
      {"attributes", DIvuzAvoz_AttributeClassify(px.data(), 64, 64, 0, 64, &one, e.h)},
      {"vector dim", DIvuzAvoz_GetFaceVectorDim(&dim, e.h)},
      {"vector", DIvuzAvoz_MakeFaceVector(px.data(), 64, 64, 0, 64, &good, &vector, e.h)},
      {"average", DIvuzAvoz_AverageFaceVectors(&vector, &vector, &vector, e.h)},
      {"similarity", DIvuzAvoz_CalcSimilarity(&vector, &vector, reinterpret_cast<float*>(&dim), e.h)},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, 7u) << r.name;
  c->detector = detector;
  c->partsLocator = parts;
  c->vectorMaker = maker;
}

// A square face of this side centred in the picture.
KFace_areaInfo Centred(float side) { return Box(0.5f - side / 2, 0.5f - side / 2, side, side); }

// The side of a centred square face of weight v (below 1): its area a gives the weight
// (a - 0.0006125) / (0.01 - 0.0006125).
float WeightSide(double v) { return static_cast<float>(std::sqrt(0.0006125 + v * (0.01 - 0.0006125))); }

TEST(FaceEngineApi, FacialSubjectCode) {
  const struct {
    const char* name;
    uint32_t width, height;
    std::vector<KFace_areaInfo> faces;
    uint32_t code;
  } rows[] = {
      {"no faces", 640, 480, {}, 0},
      {"a centred tenth of a landscape", 640, 480, {Box(0.342f, 0.342f, 0.316f, 0.316f)}, 0x10001},
      {"a small centred face", 640, 480, {Box(0.45f, 0.45f, 0.1f, 0.1f)}, 0x1},
      // Near the top a small face keeps its weight only in a portrait (height > width):
      // 0.12 there, 0.089 by the landscape rule, which a square picture follows.
      {"a small face near the top of a square", 480, 480, {Box(0.479f, 0.029f, 0.042f, 0.042f)}, 0},
      {"a small face near the top of a portrait", 480, 481, {Box(0.479f, 0.029f, 0.042f, 0.042f)}, 0x1},
      {"a small face near the top of a landscape", 481, 480, {Box(0.479f, 0.029f, 0.042f, 0.042f)}, 0},
      {"a strip of exactly 0.08 of the picture is not large", 640, 480, {Box(0.0f, 0.46f, 1.0f, 0.08f)}, 0x1},
      {"four even faces", 640, 480,
       {Box(0.2f, 0.3f, 0.1f, 0.1f), Box(0.35f, 0.3f, 0.1f, 0.1f), Box(0.5f, 0.3f, 0.1f, 0.1f),
        Box(0.65f, 0.3f, 0.1f, 0.1f)},
       0x2},
      // The tiny first face is rejected; the four after it are all still visited.
      {"a rejection before four even faces", 640, 480,
       {Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.2f, 0.3f, 0.1f, 0.1f), Box(0.35f, 0.3f, 0.1f, 0.1f),
        Box(0.5f, 0.3f, 0.1f, 0.1f), Box(0.65f, 0.3f, 0.1f, 0.1f)},
       0x2},
      {"only a rejected face", 640, 480, {Box(0.5f, 0.5f, 0.01f, 0.01f)}, 0},
      // Ten rejected faces, then four even ones: the mean is the four's, so all four
      // stay even (a mean over all fourteen would leave none).
      {"the mean counts accepted faces only", 640, 480,
       {Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.5f, 0.5f, 0.01f, 0.01f),
        Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.5f, 0.5f, 0.01f, 0.01f),
        Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.5f, 0.5f, 0.01f, 0.01f),
        Box(0.5f, 0.5f, 0.01f, 0.01f), Box(0.2f, 0.3f, 0.1f, 0.1f), Box(0.35f, 0.3f, 0.1f, 0.1f),
        Box(0.5f, 0.3f, 0.1f, 0.1f), Box(0.65f, 0.3f, 0.1f, 0.1f)},
       0x2},
      // Three centred faces of weight 1 and a centred fourth of weight v: the fourth lies
      // 3 (1 - v) / (3 + v) from the mean, 0.709 for v = 0.235 (one fewer even face)
      // and 0.692 for v = 0.25.
      {"a fourth face more than 0.7 from the mean", 640, 480,
       {Centred(0.2f), Centred(0.2f), Centred(0.2f), Centred(WeightSide(0.235))}, 0x1},
      {"a fourth face less than 0.7 from the mean", 640, 480,
       {Centred(0.2f), Centred(0.2f), Centred(0.2f), Centred(WeightSide(0.25))}, 0x2},
  };
  Engine e;
  for (const auto& r : rows) {
    std::vector<KFace_areaInfo> faces = r.faces;
    KFace_faceAreaArray array{static_cast<uint32_t>(faces.size()), faces.empty() ? nullptr : faces.data()};
    uint32_t code = 99;
    ASSERT_EQ(DIvuzAvoz_GetFacialSubjectOfImage(r.width, r.height, &array, &code, e.h), 0u) << r.name;
    EXPECT_EQ(code, r.code) << r.name;
  }
}

TEST(FaceEngineApi, VersionsAreConstant) {
  const KFace_verInfo* a = DIvuzAvoz_GetLibVersion();
  const KFace_verInfo* b = DIvuzAvoz_GetKFaceVersion();
  EXPECT_STREQ(a->name, "DIvuzAvoz");
  EXPECT_STREQ(a->version, "4.6.7.0810");
  EXPECT_STREQ(b->version, "4.6.7.0810");
  EXPECT_NE(static_cast<const void*>(a), static_cast<const void*>(b));
  KFace_verInfo mine;
  FillKFaceVersion(&mine);
  EXPECT_STREQ(mine.name, "DIvuzAvoz");
}

// The photo analysis's sequence on a real photo with three planted targets: the
// configuration words it sets, a cache buffer, detection, grouping, a vector per face
// (parts given by hand where the neutral part models find none), every release.
TEST(FaceEngineApi, PhotoAnalysisSequence) {
  ClassifierTree bar{};
  ASSERT_TRUE(detector_test::BarTree(&bar));
  {
    ScopedModelOverride four("FaceDictionaryMode4", &bar);
    detector_test::Photo p = detector_test::LoadPgm(std::string(FACE_DETECTOR_PHOTOS) + "/coffee.pgm");
    ASSERT_GT(p.width, 0);
    detector_test::Plant(p, detector_test::Shape::kBar, 20, 30, 20);
    detector_test::Plant(p, detector_test::Shape::kBar, 70, 20, 34, -20);
    detector_test::Plant(p, detector_test::Shape::kBar, 100, 70, 48, 20);
    Engine e;
    KFace_engineConfig c;
    ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&c, e.h), 0u);
    c.maxProcessArea = static_cast<uint32_t>(p.width * p.height);
    c.stepX = c.stepY = 2;
    c.dictionaryMode = 4;
    c.extraMode = KFACE_EXTRA_PHOTO_ANALYSIS;
    DIvuzAvoz_SetEngineConfig(&c, e.h);  // the neutral attribute models may refuse bits
    ASSERT_EQ(DIvuzAvoz_CreateCacheBuffer(p.pixels.data(), p.width, p.height, 0, p.width, e.h), 0u);
    KFace_faceAreaArray faces{0, nullptr};
    ASSERT_EQ(DIvuzAvoz_DetectFace(p.pixels.data(), p.width, p.height, 0, p.width, &faces, e.h), 0u);
    ASSERT_EQ(faces.count, 3u);
    FaceSubjectCluster* tree = nullptr;
    ASSERT_EQ(DIvuzAvoz_GetFacialSubjectOfImageEx(p.width, p.height, &faces, &tree, e.h), 0u);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->subject, 0x1);
    EXPECT_EQ(tree->label, 1);
    uint32_t dim = 0;
    ASSERT_EQ(DIvuzAvoz_GetFaceVectorDim(&dim, e.h), 0u);
    EXPECT_EQ(dim, 256u);
    std::vector<std::vector<uint8_t>> data(faces.count, std::vector<uint8_t>(dim));
    std::vector<KFace_faceVectorData> vectors(faces.count);
    for (uint32_t i = 0; i < faces.count; ++i) {
      KFace_areaInfo& f = faces.areas[i];
      const float pts[4][2] = {{0.32f, 0.38f}, {0.68f, 0.38f}, {0.5f, 0.58f}, {0.5f, 0.76f}};
      std::memcpy(f.parts.points, pts, sizeof(pts));
      f.parts.status = KFACE_PARTS_ALL;
      vectors[i].data = data[i].data();
      // Eyes 0.36 of the box apart: a face size of 0.36 * 169 / 61 box widths, which
      // must reach the engine's 32 pixels.
      const bool bigEnough = 0.36f * f.width * p.width * 169.0f / 61.0f >= 32.0f;
      EXPECT_EQ(DIvuzAvoz_MakeFaceVector(p.pixels.data(), p.width, p.height, 0, p.width, &f, &vectors[i], e.h),
                bigEnough ? 0u : 1u);
      EXPECT_EQ(vectors[i].weight, bigEnough ? 1u : 0u);
      EXPECT_EQ(vectors[i].dimension, 64u);
    }
    ASSERT_EQ(vectors[0].weight, 1u);  // the largest face comes first
    float s = 0;
    ASSERT_EQ(DIvuzAvoz_CalcSimilarity(&vectors[0], &vectors[0], &s, e.h), 0u);
    EXPECT_EQ(s, 200.0f);
    KFace_faceVectorArray all{faces.count, vectors.data()};
    ASSERT_EQ(DIvuzAvoz_CalcSimilarityArray(&vectors[1], &all, &s, e.h), 0u);
    EXPECT_EQ(s, 200.0f);
    // All faces at once, with thumbnails of a gray input.
    std::vector<uint8_t> thumbs(faces.count * 40 * 40);
    std::vector<uint8_t*> thumbPtrs;
    for (uint32_t i = 0; i < faces.count; ++i) thumbPtrs.push_back(&thumbs[i * 1600]);
    ASSERT_EQ(DIvuzAvoz_MakeFaceVectorEx(p.pixels.data(), p.width, p.height, 0, p.width, &faces, &all,
                                         thumbPtrs.data(), 40, 40, e.h),
              0u);
    EXPECT_EQ(vectors[0].weight, 1u);
    EXPECT_NE(thumbs[0], thumbs[1]);
    EXPECT_EQ(DIvuzAvoz_ReleaseArrayMadeByDetectFace(&faces, e.h), 0u);
    EXPECT_EQ(DIvuzAvoz_DisposeFaceSubjectCluster(tree, e.h), 0u);
    EXPECT_EQ(DIvuzAvoz_DisposeCacheBuffer(e.h), 0u);
  }
  DestroyClassifierTree(&bar);
  EXPECT_TRUE(StoresFull());
}

// The trained dictionaries find the face of two portraits at the photo analysis's two
// settings (mode 4, word 1 = 0.0, area 307,200, the default; mode 7, word 1 = 1.0, area
// 76,800), and dictionaries 2, 6, 10 and 11 at word 1 = 0.0: a box whose centre lies in
// the face's canonical square (placed from the eyes by hand) and whose width is within a
// factor of 1.6 of it.
TEST(FaceEngineApi, TrainedDictionariesFindPortraitFaces) {
  struct Setting {
    uint32_t mode;
    float word1;
    uint32_t area;
    bool findsAstronaut;  // dictionary 6's boxes on the astronaut are all small ones off the face
  };
  struct Case {
    const char* photo;
    float x, y, side;  // the face square, in fractions of the photo's width
  };
  const Setting settings[] = {{4, 0.0f, 307200, true},  {7, 1.0f, 76800, true},   {2, 0.0f, 307200, true},
                              {6, 0.0f, 307200, false}, {10, 0.0f, 307200, true}, {11, 0.0f, 307200, true}};
  const Case cases[] = {
      {"astronaut.pgm", 0.315f, 0.105f, 0.245f},
      {"grace_hopper.pgm", 0.28f, 0.155f, 0.48f},
  };
  for (const Setting& setting : settings) {
    for (const Case& c : cases) {
      detector_test::Photo p = detector_test::LoadPgm(std::string(FACE_DETECTOR_PHOTOS) + "/" + c.photo);
      ASSERT_GT(p.width, 0) << c.photo;
      Engine e;
      KFace_engineConfig config;
      ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&config, e.h), 0u);
      config.dictionaryMode = static_cast<KFace_DetectDictionaryMode>(setting.mode);
      config.scoreOffset = setting.word1;
      config.maxProcessArea = setting.area;
      ASSERT_EQ(DIvuzAvoz_SetEngineConfig(&config, e.h), 0u);
      KFace_faceAreaArray faces{0, nullptr};
      ASSERT_EQ(DIvuzAvoz_DetectFace(p.pixels.data(), p.width, p.height, 0, p.width, &faces, e.h), 0u);
      const float hSide = c.side * p.width / p.height;  // the square's height in fractions of the height
      bool found = false;
      for (uint32_t i = 0; i < faces.count; ++i) {
        const KFace_areaInfo& f = faces.areas[i];
        const float cx = f.x + f.width / 2, cy = f.y + f.height / 2;
        found = found || (cx > c.x && cx < c.x + c.side && cy > c.y && cy < c.y + hSide &&
                          f.width > c.side / 1.6f && f.width < c.side * 1.6f);
      }
      if (setting.findsAstronaut || std::string(c.photo) != "astronaut.pgm") {
        EXPECT_TRUE(found) << "mode " << setting.mode << ", " << c.photo << ": " << faces.count << " faces";
      }
      EXPECT_EQ(DIvuzAvoz_ReleaseArrayMadeByDetectFace(&faces, e.h), 0u);
    }
  }
  EXPECT_TRUE(StoresFull());
}

// The whole face step as the photo analysis runs it (mode 4, word 1 = 0.0, word 9 =
// 0x107E01F1) on the two portraits: the face gets all four points (status 2), each
// within 0.3 eye distances of where dlib's 68-point predictor puts it (eye means
// 36-41 and 42-47, nose tip 30, mouth mean 48-67; recorded once as an outside
// reference), a blur score, the designed attributes (50) and unknown age, and a vector
// whose pose from the points is near frontal.
TEST(FaceEngineApi, TrainedPartsLocatePortraitFaces) {
  struct Case {
    const char* photo;
    float points[4][2];  // right eye, left eye, nose tip, mouth centre; photo pixels
  };
  const Case cases[] = {
      {"astronaut.pgm", {{102.00f, 51.17f}, {123.50f, 52.17f}, {113.50f, 63.50f}, {111.65f, 72.80f}}},
      {"grace_hopper.pgm", {{111.50f, 98.00f}, {153.33f, 96.00f}, {133.50f, 118.50f}, {133.45f, 139.85f}}},
  };
  for (const Case& c : cases) {
    detector_test::Photo p = detector_test::LoadPgm(std::string(FACE_DETECTOR_PHOTOS) + "/" + c.photo);
    ASSERT_GT(p.width, 0) << c.photo;
    Engine e;
    KFace_engineConfig config;
    ASSERT_EQ(DIvuzAvoz_GetEngineConfig(&config, e.h), 0u);
    config.extraMode = KFACE_EXTRA_PHOTO_ANALYSIS;
    ASSERT_EQ(DIvuzAvoz_SetEngineConfig(&config, e.h), 0u);
    KFace_faceAreaArray faces{0, nullptr};
    ASSERT_EQ(DIvuzAvoz_DetectFace(p.pixels.data(), p.width, p.height, 0, p.width, &faces, e.h), 0u);
    const float eyeX = (c.points[0][0] + c.points[1][0]) / 2, eyeY = (c.points[0][1] + c.points[1][1]) / 2;
    const float eyeDistance = std::hypot(c.points[1][0] - c.points[0][0], c.points[1][1] - c.points[0][1]);
    const KFace_areaInfo* face = nullptr;  // the face whose box holds the eye midpoint
    for (uint32_t i = 0; i < faces.count; ++i) {
      const KFace_areaInfo& f = faces.areas[i];
      if (eyeX > f.x * p.width && eyeX < (f.x + f.width) * p.width && eyeY > f.y * p.height &&
          eyeY < (f.y + f.height) * p.height)
        face = &f;
    }
    ASSERT_NE(face, nullptr) << c.photo << ": " << faces.count << " faces";
    EXPECT_EQ(face->parts.status, 2) << c.photo;
    for (int k = 0; k < 4; ++k) {
      const float x = (face->x + face->parts.points[k][0] * face->width) * p.width;
      const float y = (face->y + face->parts.points[k][1] * face->height) * p.height;
      EXPECT_LT(std::hypot(x - c.points[k][0], y - c.points[k][1]), 0.3f * eyeDistance)
          << c.photo << ", point " << k << " at " << x << ", " << y;
    }
    EXPECT_GE(face->blurScore, 0.0f) << c.photo;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(face->attributes[k], 50.0, 0.01) << c.photo << ", attribute " << k;
    EXPECT_EQ(face->ageMin, 0) << c.photo;
    EXPECT_EQ(face->ageMax, 0xFF) << c.photo;
    uint32_t dim = 0;
    ASSERT_EQ(DIvuzAvoz_GetFaceVectorDim(&dim, e.h), 0u);
    std::vector<uint8_t> data(dim);
    KFace_faceVectorData v{{0, 0, 0}, 0, 0, data.data()};
    KFace_areaInfo copy = *face;
    ASSERT_EQ(DIvuzAvoz_MakeFaceVector(p.pixels.data(), p.width, p.height, 0, p.width, &copy, &v, e.h), 0u)
        << c.photo;
    for (float a : v.angle) EXPECT_LT(std::fabs(a), 0.3f) << c.photo;  // about 17 degrees
    EXPECT_EQ(DIvuzAvoz_ReleaseArrayMadeByDetectFace(&faces, e.h), 0u);
  }
  EXPECT_TRUE(StoresFull());
}

TEST(FaceEngineApi, TwoHandlesOnTwoThreads) {
  auto run = [](uint8_t shade) {
    Engine e;
    std::vector<uint8_t> px(120 * 100);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(shade + i % 7);
    for (int round = 0; round < 3; ++round) {
      KFace_faceAreaArray out{0, nullptr};
      EXPECT_EQ(DIvuzAvoz_DetectFace(px.data(), 120, 100, 0, 120, &out, e.h), 0u);
      KFace_areaInfo f = Box(0.2f, 0.2f, 0.5f, 0.6f);
      const float pts[4][2] = {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.8f}};
      std::memcpy(f.parts.points, pts, sizeof(pts));
      f.parts.status = KFACE_PARTS_ALL;
      uint8_t bytes[256];
      KFace_faceVectorData v{{0, 0, 0}, 64, 0, bytes};
      DIvuzAvoz_MakeFaceVector(px.data(), 120, 100, 0, 120, &f, &v, e.h);
      DIvuzAvoz_ReleaseArrayMadeByDetectFace(&out, e.h);
      EXPECT_STREQ(DIvuzAvoz_GetLibVersion()->name, "DIvuzAvoz");
    }
  };
  std::thread a(run, 40), b(run, 90);
  a.join();
  b.join();
}

}  // namespace
