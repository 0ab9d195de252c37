// The analysis driver: refusals, the rescale, every pixel order and row direction,
// the face step on planted targets (detection, caller rectangles, 40 faces), the
// composition step with a face past the picture's corner, and every allocation
// failing in turn.
#include "photometa/glmt_analyze.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "calib/ca_api.h"
#include "face/face_engine_api.h"
#include "face/model_builder.h"
#include "face/model_catalogue.h"
#include "face/tests/drawn_face_model.h"
#include "face/tests/parts_test_models.h"
#include "face/tests/scan_test_models.h"
#include "foundation/ksm_color.h"
#include "foundation/ksm_image.h"
#include "photometa/glmt_sections.h"
#include "photometa/tests/analysis_pictures.h"
#include "platform/alloc.h"

namespace {

using analysis_test::Convert;
using analysis_test::PlantBar;
using analysis_test::Rgb;
using analysis_test::Scene;

bool AllZero(const _GlmtMeta& m) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&m);
  for (size_t i = 0; i < sizeof(m); ++i)
    if (p[i] != 0) return false;
  return true;
}

std::vector<uint8_t> Serialize(const _GlmtMeta& m) {
  uint32_t size = 0;
  EXPECT_EQ(GlmtGetSerializedSize(&m, &size).status, 0u);
  std::vector<uint8_t> blob(size);
  EXPECT_EQ(GlmtSerializeMeta(&m, size, blob.data()).status, 0u);
  return blob;
}

struct Meta {
  _GlmtMeta m;
  Meta() { std::memset(&m, 0, sizeof(m)); }
  ~Meta() { GlmtDisposeMeta(&m); }
};

GlmtImage RgbImage(const Rgb& p) { return GlmtImage{p.pixels.data(), p.width, p.height, p.width * 3, 1}; }

// The planted-bar dictionary in place of the dictionaries the analysis uses.
class PlantedDictionary {
 public:
  PlantedDictionary() {
    ok_ = detector_test::BarTree(&tree_);
    four_ = new ScopedModelOverride("FaceDictionaryMode4", &tree_);
    seven_ = new ScopedModelOverride("FaceDictionaryMode7", &tree_);
  }
  ~PlantedDictionary() {
    delete seven_;
    delete four_;
    if (ok_) DestroyClassifierTree(&tree_);
  }
  bool ok() const { return ok_; }

 private:
  ClassifierTree tree_{};
  bool ok_ = false;
  ScopedModelOverride* four_ = nullptr;
  ScopedModelOverride* seven_ = nullptr;
};

TEST(GlmtAnalyze, RefusalsLeaveAnEmptyMeta) {
  Rgb p = Scene(64, 48);
  const _GlmtFaceRect rect = {0.1f, 0.1f, 0.2f, 0.2f};
  const GlmtConfig badMode = {16, 0.0f, 307200};
  const GlmtConfig noArea = {4, 0.0f, 0};
  struct Case {
    const char* name;
    GlmtImage image;
    bool nullImage;
    int count;
    const _GlmtFaceRect* rects;
    const GlmtConfig* config;
    const char* message;
  };
  const uint8_t* b = p.pixels.data();
  const char* kNull = "pImage == NULL || pImage->pBuf == NULL || pImage->width == 0 || pImage->height == 0 || pImage->pitch == 0";
  const Case cases[] = {
      {"null image", {}, true, 0, nullptr, nullptr, kNull},
      {"null buffer", {nullptr, 64, 48, 192, 1}, false, 0, nullptr, nullptr, kNull},
      {"zero width", {b, 0, 48, 192, 1}, false, 0, nullptr, nullptr, kNull},
      {"zero pitch", {b, 64, 48, 0, 1}, false, 0, nullptr, nullptr, kNull},
      {"order 8", {b, 64, 48, 192, 8}, false, 0, nullptr, nullptr,
       "pImage == NULL || pImage->pBuf == NULL || pImage->width == 0 || pImage->height == 0 || pImage->pitch == 0 || "
       "pImage->order >= GLMT_PIXEL_ORDER_NUM"},
      {"order -1", {b, 64, 48, 192, -1}, false, 0, nullptr, nullptr, "Invalid pImage->order"},
      {"gray pitch", {b, 64, 48, 63, 0}, false, 0, nullptr, nullptr, "Invalid pImage->pitch"},
      {"rgb pitch", {b, 64, 48, 191, 1}, false, 0, nullptr, nullptr, "Invalid pImage->pitch"},
      {"rgb negative pitch", {b + 192 * 47, 64, 48, -191, 1}, false, 0, nullptr, nullptr, "Invalid pImage->pitch"},
      {"argb pitch", {b, 48, 48, 191, 3}, false, 0, nullptr, nullptr, "Invalid pImage->pitch"},
      {"word pitch", {b, 47, 48, 187, 7}, false, 0, nullptr, nullptr, "Invalid pImage->pitch"},
      // 0x40000001 four-byte pixels are 0x100000004 bytes a row, which a 32-bit product
      // would wrap to 4.
      {"row past 2^32 bytes", {b, 0x40000001, 48, 192, 3}, false, 0, nullptr, nullptr, "Invalid pImage->pitch"},
      {"count -2", {b, 64, 48, 192, 1}, false, -2, nullptr, nullptr, "faceRectCount < -1"},
      {"rects missing", {b, 64, 48, 192, 1}, false, 1, nullptr, nullptr, "faceRectCount >= 1 && pFaceRectArray == NULL"},
      {"rects with -1", {b, 64, 48, 192, 1}, false, -1, &rect, nullptr,
       "(faceRectCount == -1 || faceRectCount == 0) && pFaceRectArray != NULL"},
      {"rects with 0", {b, 64, 48, 192, 1}, false, 0, &rect, nullptr,
       "(faceRectCount == -1 || faceRectCount == 0) && pFaceRectArray != NULL"},
      {"mode 16", {b, 64, 48, 192, 1}, false, 0, nullptr, &badMode, "pConfig->faceDetectDicMode >= KFACE_D_MODE_MAX"},
      {"area 0", {b, 64, 48, 192, 1}, false, 0, nullptr, &noArea, "pConfig->faceRcSize == 0"},
      {"9 wide", {b, 9, 48, 192, 1}, false, 0, nullptr, nullptr,
       "pImage->width < MIN_SHORT_SIDE_LENGTH || pImage->height < MIN_SHORT_SIDE_LENGTH"},
      {"negative width", {b, -64, 48, 192, 1}, false, 0, nullptr, nullptr,
       "pImage->width < MIN_SHORT_SIDE_LENGTH || pImage->height < MIN_SHORT_SIDE_LENGTH"},
      {"word pitch not of 4", {b, 40, 48, 162, 7}, false, 0, nullptr, nullptr, "invalid pitch for INT32_ARGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meta meta;
    std::memset(&meta.m, 0x5A, sizeof(meta.m));
    const GlmtResult r = GlmtAnalyze(c.nullImage ? nullptr : &c.image, c.count, c.rects, c.config, &meta.m);
    EXPECT_EQ(r.status, 1u);
    EXPECT_STREQ(r.function, "GlmtAnalyze");
    EXPECT_STREQ(r.message, c.message);
    EXPECT_TRUE(AllZero(meta.m));
  }
  const GlmtImage image = RgbImage(p);
  const GlmtResult r = GlmtAnalyze(&image, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.status, 1u);
  EXPECT_STREQ(r.message, "pMetaOut == NULL");
}

// The analysed size (what the composition step saw), the similarity copy's size and
// whether the composition step ran.
TEST(GlmtAnalyze, RescalesToAboutThreeHundredThousandPixels) {
  struct Case {
    int width, height;
    int analysedWidth, analysedHeight;
    bool skipped;
  };
  const Case cases[] = {
      {640, 480, 640, 480, false},  {641, 480, 641, 480, false},  {642, 480, 640, 479, false},
      {4000, 3000, 640, 480, false}, {10, 10, 554, 554, false},    {1000, 100, 1752, 175, true},
      {480, 640, 480, 640, false},  {240, 1280, 240, 1280, false}, {1280, 240, 1280, 240, false},
      {1291, 238, 1291, 238, true},
      // 554 pixels from the target stays, 555 is rescaled (the tolerance is sqrt(307200))
      {5287, 58, 5287, 58, true},   {315, 977, 314, 976, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Rgb p = Scene(c.width, c.height);
    const GlmtImage image = RgbImage(p);
    Meta meta;
    const GlmtResult r = GlmtAnalyze(&image, 0, nullptr, nullptr, &meta.m);
    ASSERT_EQ(r.status, 0u) << r.message;
    EXPECT_STREQ(r.function, "GlmtCALibAnalyze");
    EXPECT_EQ(meta.m.caImageWidth, c.analysedWidth);
    EXPECT_EQ(meta.m.caImageHeight, c.analysedHeight);
    EXPECT_EQ(meta.m.faceMeta.width, c.width);
    EXPECT_EQ(meta.m.faceMeta.height, c.height);
    if (c.skipped) {
      EXPECT_STREQ(r.message, "analyze process is skipped since image size is too small");
      EXPECT_EQ(meta.m.attentionAreas.numAreas, 0u);
    } else {
      EXPECT_EQ(r.message, nullptr);
      EXPECT_GT(meta.m.attentionAreas.numAreas, 0u);
      EXPECT_LE(meta.m.attentionAreas.numAreas, 32u);
    }
    EXPECT_EQ(meta.m.version.build, 0x13121700u);
    EXPECT_EQ(meta.m.config.faceRcSize, 307200u);
    EXPECT_EQ(meta.m.subject, 0u);  // no face step
    EXPECT_EQ(meta.m.faceMeta.regionCount, 0u);
    EXPECT_EQ(std::string(meta.m.faceMeta.engineId), "KFP_4670810");
    EXPECT_EQ(meta.m.faceMeta.version, 0x103);
    if (c.width == 4000) {
      EXPECT_EQ(meta.m.similarity.width, 160u);
      EXPECT_EQ(meta.m.similarity.height, 120u);
    }
    // Areas are sorted by size, largest first.
    for (uint32_t i = 1; i < meta.m.attentionAreas.numAreas; ++i) {
      const CAAttentionArea& a = meta.m.attentionAreas.pAreas[i - 1];
      const CAAttentionArea& b = meta.m.attentionAreas.pAreas[i];
      EXPECT_GE(a.nw * a.nh, b.nw * b.nh);
    }
  }
}

// An analysed side of 0xFFFF is analysed; one more is refused after the rescale.
TEST(GlmtAnalyze, AnalysedSidesUpTo0xFFFF) {
  struct Case {
    int width, height;
    uint32_t status;
  };
  const Case cases[] = {{139810, 10, 0}, {139811, 10, 3}, {10, 139810, 0}, {10, 139811, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 3, 90);
    const GlmtImage image = {pixels.data(), c.width, c.height, c.width * 3, 1};
    Meta meta;
    const GlmtResult r = GlmtAnalyze(&image, 0, nullptr, nullptr, &meta.m);
    ASSERT_EQ(r.status, c.status) << r.message;
    if (c.status == 0) {
      EXPECT_EQ(std::max(meta.m.caImageWidth, meta.m.caImageHeight), 0xFFFF);
      EXPECT_STREQ(r.message, "analyze process is skipped since image size is too small");
    } else {
      EXPECT_STREQ(r.message, "pImageForFace->width > 0xFFFF || pImageForFace->height > 0xFFFF");
      EXPECT_TRUE(AllZero(meta.m));
    }
  }
}

// Photos above the 16,000,000 pixels of an owned image: RGB pixels are analysed where
// they lie and ARGB words are resampled where they lie, so both are analysed at any
// size; the other orders are first converted into an RGB copy of the photo's size,
// which is refused above that limit (status 2, as for a copy that cannot be made).
TEST(GlmtAnalyze, PhotosAboveSixteenMegapixels) {
  PlantedDictionary planted;
  ASSERT_TRUE(planted.ok());
  // 48 MP, analysed at 640 x 480 (one analysed pixel is 12.5 photo pixels).
  Rgb p = Scene(8000, 6000);
  PlantBar(p, 2000, 1500, 600);
  const GlmtImage image = RgbImage(p);
  Meta meta;
  const GlmtResult r = GlmtAnalyze(&image, -1, nullptr, nullptr, &meta.m);
  ASSERT_EQ(r.status, 0u) << r.message;
  EXPECT_EQ(meta.m.caImageWidth, 640);
  EXPECT_EQ(meta.m.caImageHeight, 480);
  EXPECT_EQ(meta.m.faceMeta.width, 8000);
  EXPECT_EQ(meta.m.faceMeta.height, 6000);
  EXPECT_EQ(meta.m.similarity.width, 160u);
  EXPECT_GT(meta.m.attentionAreas.numAreas, 0u);
  ASSERT_EQ(meta.m.faceMeta.regionCount, 1u);
  const FaceRegion& face = meta.m.faceMeta.regions[0];  // in the photo's pixels
  EXPECT_NEAR(+face.x, 2000, 150);
  EXPECT_NEAR(+face.y, 1500, 150);
  EXPECT_NEAR(+face.width, 600, 150);
  const std::vector<uint8_t> blob = Serialize(meta.m);
  Meta back;
  ASSERT_EQ(GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &back.m).status, 0u);
  EXPECT_EQ(Serialize(back.m), blob);

  // 4001 x 4000 in every order, read from the same bytes.
  for (int order = 0; order < 8; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    const int bytesPerPixel = order == 0 ? 1 : (order <= 2 ? 3 : 4);
    const GlmtImage big = {p.pixels.data(), 4001, 4000, 4001 * bytesPerPixel, order};
    Meta m;
    const GlmtResult result = GlmtAnalyze(&big, 0, nullptr, nullptr, &m.m);
    if (order == 1 || order == 7) {
      ASSERT_EQ(result.status, 0u) << result.message;
      EXPECT_EQ(m.m.caImageWidth, 554);
      EXPECT_EQ(m.m.caImageHeight, 554);
    } else {
      EXPECT_EQ(result.status, 2u);
      EXPECT_STREQ(result.message, "KsiuCreate() failed");
      EXPECT_TRUE(AllZero(m.m));
    }
  }
}

// Every order, top-down and bottom-up with padded rows, gives the record of the RGB
// photo; gray gives the record of the photo with R = G = B. Order 7's words carry
// A = 0x80, which is dropped.
TEST(GlmtAnalyze, EveryPixelOrderAndRowDirectionGivesTheSameRecord) {
  for (bool gray : {false, true}) {
    Rgb p = Scene(642, 480, gray);
    PlantBar(p, 100, 100, 40);
    Meta reference;
    const GlmtImage rgb = RgbImage(p);
    ASSERT_EQ(GlmtAnalyze(&rgb, 0, nullptr, nullptr, &reference.m).status, 0u);
    const std::vector<uint8_t> expected = Serialize(reference.m);
    for (int order = gray ? 0 : 1; order < 8; ++order) {
      for (bool bottomUp : {false, true}) {
        SCOPED_TRACE("order " + std::to_string(order) + (bottomUp ? " bottom-up" : " top-down"));
        const analysis_test::Converted c = Convert(p, order, order == 7 ? 8 : 5, bottomUp);
        Meta meta;
        const GlmtResult r = GlmtAnalyze(&c.image, 0, nullptr, nullptr, &meta.m);
        ASSERT_EQ(r.status, 0u) << r.message;
        EXPECT_EQ(Serialize(meta.m), expected);
      }
    }
  }
}

// ARGB words are resampled before they become RGB: the record equals the RGB
// photo's on every resampling road (halving pyramid, one reduction, enlargement).
TEST(GlmtAnalyze, WordsResampledFirstGiveTheRgbRecord) {
  const int sizes[][2] = {{2000, 1500}, {1200, 900}, {300, 200}, {40, 3000}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
    Rgb p = Scene(size[0], size[1]);
    Meta reference;
    const GlmtImage rgb = RgbImage(p);
    ASSERT_EQ(GlmtAnalyze(&rgb, 0, nullptr, nullptr, &reference.m).status, 0u);
    for (bool bottomUp : {false, true}) {
      const analysis_test::Converted c = Convert(p, 7, 12, bottomUp);
      Meta meta;
      ASSERT_EQ(GlmtAnalyze(&c.image, 0, nullptr, nullptr, &meta.m).status, 0u);
      EXPECT_EQ(Serialize(meta.m), Serialize(reference.m));
    }
  }
}

// What the face step adds to a record where the engine's part detectors find the four
// points: both eyes inside the box, the two extra parts and a feature block, and for a
// detected face the engine's vector, the designed attributes (50 each) and the unknown
// age range (a bare record of a caller's box gets its points from the vector step
// alone). The trained detectors find points on every face of these tests, the planted
// bars included (they also place points on false detections).
// The faces the engine finds on an analysed image of at most 307,200 pixels with the
// face step's settings (dictionary mode 4, offset 0.0, steps 2, flags 0x107E01F1),
// largest first.
std::vector<KFace_areaInfo> EngineFaces(const _ksm_Image* analysed) {
  std::vector<KFace_areaInfo> faces;
  DIvuzAvoz_Handle engine = nullptr;
  if (DIvuzAvoz_Initialize(&engine) != 0) return faces;
  KFace_engineConfig config;
  DIvuzAvoz_GetEngineConfig(&config, engine);
  config.maxProcessArea = static_cast<uint32_t>(analysed->width * analysed->height);
  config.scoreOffset = 0.0f;
  config.stepX = config.stepY = 2;
  config.dictionaryMode = static_cast<KFace_DetectDictionaryMode>(4);
  config.extraMode = static_cast<KFace_ExtraDetectionMode>(0x107E01F1);
  KFace_faceAreaArray found = {0, nullptr};
  if (DIvuzAvoz_SetEngineConfig(&config, engine) == 0 &&
      DIvuzAvoz_DetectFace(analysed->data, static_cast<uint32_t>(analysed->width),
                           static_cast<uint32_t>(analysed->height), KFACE_COLOR_RGB, analysed->stride, &found,
                           engine) == 0) {
    faces.assign(found.areas, found.areas + found.count);
    std::stable_sort(faces.begin(), faces.end(), [](const KFace_areaInfo& a, const KFace_areaInfo& b) {
      return a.width * a.height > b.width * b.height;
    });
  }
  DIvuzAvoz_ReleaseArrayMadeByDetectFace(&found, engine);
  DIvuzAvoz_Finalize(&engine);
  return faces;
}

void ExpectPartsFacts(const FaceRegion& g, bool detected = true) {
  ASSERT_NE(+g.rightEyeX, -1) << "no parts found";
  for (int32_t x : {+g.rightEyeX, +g.leftEyeX}) {
    EXPECT_GE(x, +g.x);
    EXPECT_LT(x, g.x + g.width);
  }
  for (int32_t y : {+g.rightEyeY, +g.leftEyeY}) {
    EXPECT_GE(y, +g.y);
    EXPECT_LT(y, g.y + g.height);
  }
  ASSERT_EQ(+g.partCount, 2u);
  EXPECT_EQ(+g.parts[0].id, 37);  // the first extra point, then the second
  EXPECT_EQ(+g.parts[1].id, 61);
  EXPECT_EQ(+g.featureSize, 255u);
  if (!detected) return;
  EXPECT_STREQ(g.featureType, "PDEC_C2");
  ASSERT_EQ(+g.attributeCount, 2u);
  EXPECT_EQ(+g.attributes[0].score, 50);
  EXPECT_EQ(+g.attributes[1].score, 50);
  EXPECT_EQ(+g.ageMin, 0);
  EXPECT_EQ(+g.ageMax, 255);
}

TEST(GlmtAnalyze, FaceStepDetectsSortsAndConvertsFaces) {
  PlantedDictionary planted;
  ASSERT_TRUE(planted.ok());
  Rgb p = Scene(1280, 960);  // analysed at 640 x 480: boxes come back at twice the size
  PlantBar(p, 200, 200, 60);
  PlantBar(p, 700, 300, 90);
  PlantBar(p, 400, 600, 70);
  const GlmtImage image = RgbImage(p);
  Meta meta;
  const GlmtResult r = GlmtAnalyze(&image, -1, nullptr, nullptr, &meta.m);
  ASSERT_EQ(r.status, 0u) << r.message;
  const _FaceMeta& f = meta.m.faceMeta;
  ASSERT_EQ(f.regionCount, 3u);
  EXPECT_EQ(f.faceCount, 3u);
  EXPECT_EQ(meta.m.faceScores.count, 3u);
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.height, 960);
  EXPECT_EQ(std::strlen(f.dateTime), 19u);
  EXPECT_EQ(meta.m.subject & 0xFFFFu, 1u);  // fewer than four faces
  const int planted_[3][3] = {{700, 300, 90}, {400, 600, 70}, {200, 200, 60}};  // largest first
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FaceRegion& g = f.regions[i];
    EXPECT_NEAR(+g.x, planted_[i][0], planted_[i][2] / 4);
    EXPECT_NEAR(+g.y, planted_[i][1], planted_[i][2] / 4);
    EXPECT_NEAR(+g.width, planted_[i][2], planted_[i][2] / 4);
    EXPECT_GT(meta.m.faceScores.scores[i].detectionScore, 0.0f);
    ExpectPartsFacts(g);
    if (i > 0) {
      EXPECT_GE(int64_t{f.regions[i - 1].width} * f.regions[i - 1].height, int64_t{g.width} * +g.height);
    }
  }
  // The records carry the engine's own values: the engine run as the face step runs it,
  // on the analysed image, its faces taken largest first.
  {
    _ksm_Image* photo = KsiuCreateAttatchData(p.pixels.data(), 1280, 960, 1280 * 3, KSM_ORDER_RGB);
    _ksm_Image* analysed = KsiuCreate(640, 480, KSM_ORDER_RGB);
    ASSERT_EQ(KsiuResize(photo, analysed), 0);
    const std::vector<KFace_areaInfo> faces = EngineFaces(analysed);
    ASSERT_EQ(faces.size(), 3u);
    const float W = 1280, H = 960;
    for (uint32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const KFace_areaInfo& e = faces[i];
      const FaceRegion& g = f.regions[i];
      EXPECT_EQ(meta.m.faceScores.scores[i].detectionScore, e.score);
      EXPECT_EQ(meta.m.faceScores.scores[i].blurScore, e.blurScore);
      EXPECT_EQ(+g.rotation1, e.roll);
      EXPECT_EQ(+g.rotation2, e.pitch);
      EXPECT_EQ(+g.rotation3, e.yaw);
      EXPECT_EQ(+g.y, static_cast<int32_t>(H * e.y));
      EXPECT_EQ(+g.rightEyeY, static_cast<int32_t>(H * (e.y + e.height * e.parts.points[0][1])));
      EXPECT_EQ(+g.parts[0].x, W * (e.x + e.width * e.parts.points[2][0]));
      EXPECT_EQ(+g.parts[0].y, H * (e.y + e.height * e.parts.points[2][1]));
      EXPECT_EQ(+g.parts[1].y, H * (e.y + e.height * e.parts.points[3][1]));
    }
    KsiuDispose(&analysed);
    KsiuDispose(&photo);
  }
  // The composition step was told about the faces.
  EXPECT_EQ(meta.m.attentionAreas.isFace, 1u);
  // The record survives a round trip.
  const std::vector<uint8_t> blob = Serialize(meta.m);
  Meta back;
  ASSERT_EQ(GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &back.m).status, 0u);
  EXPECT_EQ(back.m.faceMeta.regionCount, 3u);
  EXPECT_EQ(+back.m.faceMeta.regions[0].x, +f.regions[0].x);

  // Without a face: the no-face subject; with the face step skipped: subject 0.
  Rgb empty = Scene(640, 480);
  const GlmtImage emptyImage = RgbImage(empty);
  Meta none;
  ASSERT_EQ(GlmtAnalyze(&emptyImage, -1, nullptr, nullptr, &none.m).status, 0u);
  EXPECT_EQ(none.m.subject, 0x10001u);
  EXPECT_EQ(none.m.faceMeta.regionCount, 0u);
  Meta skipped;
  ASSERT_EQ(GlmtAnalyze(&image, 0, nullptr, nullptr, &skipped.m).status, 0u);
  EXPECT_EQ(skipped.m.subject, 0u);
  EXPECT_EQ(skipped.m.faceMeta.regionCount, 0u);
}

// Two caller rectangles where the engine finds one face near the first: the engine's
// face for the first, a bare record of the caller's box for the second; a rectangle
// just outside the quarter rule gets no engine face.
TEST(GlmtAnalyze, CallerRectanglesTakeTheMatchingEngineFace) {
  PlantedDictionary planted;
  ASSERT_TRUE(planted.ok());
  Rgb p = Scene(640, 480);
  PlantBar(p, 100, 100, 60);
  const GlmtImage image = RgbImage(p);
  Meta alone;
  ASSERT_EQ(GlmtAnalyze(&image, -1, nullptr, nullptr, &alone.m).status, 0u);
  ASSERT_EQ(alone.m.faceMeta.regionCount, 1u);
  const FaceRegion engine = alone.m.faceMeta.regions[0];

  // Rectangles: the engine's own box, a variant, and a larger one where nothing is.
  // The engine finds one face, fewer than three rectangles, so each rectangle takes
  // the first found face within a quarter of its size, or becomes a bare record.
  struct Case {
    const char* name;
    _GlmtFaceRect variant;
    bool variantMatches;
  };
  const float fx = engine.x / 640.0f, fy = engine.y / 480.0f, fw = engine.width / 640.0f, fh = engine.height / 480.0f;
  const Case cases[] = {
      {"same box twice", {fx, fy, fw, fh}, true},
      {"a fifth off in x and y", {fx - 0.2f * fw, fy + 0.2f * fh, fw, fh}, true},
      {"a third off in x", {fx - 0.34f * fw, fy, fw, fh}, false},
      {"a third narrower", {fx, fy, fw * 1.5f, fh}, false},
  };
  const _GlmtFaceRect exact = {fx, fy, fw, fh};
  const _GlmtFaceRect far = {0.6f, 0.5f, 0.3f, 0.3f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const _GlmtFaceRect rects[3] = {exact, c.variant, far};
    Meta meta;
    const GlmtResult r = GlmtAnalyze(&image, 3, rects, nullptr, &meta.m);
    ASSERT_EQ(r.status, 0u) << r.message;
    ASSERT_EQ(meta.m.faceMeta.regionCount, 3u);
    ASSERT_EQ(meta.m.faceScores.count, 3u);
    int matched = 0;
    for (uint32_t i = 0; i < 3; ++i) {
      const FaceRegion& g = meta.m.faceMeta.regions[i];
      if (meta.m.faceScores.scores[i].detectionScore > 0.0f) {
        ++matched;  // an engine record of the planted face
        EXPECT_NEAR(+g.x, +engine.x, +engine.width / 4);
        EXPECT_NEAR(+g.y, +engine.y, +engine.height / 4);
        EXPECT_NEAR(+g.width, +engine.width, +engine.width / 4);
        EXPECT_NEAR(+g.height, +engine.height, +engine.height / 4);
      } else {
        // A bare record of a caller's box.
        ExpectPartsFacts(g, false);
        const bool isFar = g.x == static_cast<int32_t>(0.6f * 640);
        const _GlmtFaceRect& box = isFar ? far : c.variant;
        EXPECT_EQ(+g.x, static_cast<int32_t>(640 * box.x));
        EXPECT_EQ(+g.y, static_cast<int32_t>(480 * box.y));
        EXPECT_EQ(+g.width, static_cast<int32_t>(640 * box.width));
      }
    }
    EXPECT_EQ(matched, c.variantMatches ? 2 : 1);
    // Largest first: the far rectangle's bare record.
    EXPECT_EQ(+meta.m.faceMeta.regions[0].x, static_cast<int32_t>(0.6f * 640));
  }
  // When the engine finds as many faces as rectangles its result stands.
  const _GlmtFaceRect one = {fx, fy, fw, fh};
  Meta kept;
  ASSERT_EQ(GlmtAnalyze(&image, 1, &one, nullptr, &kept.m).status, 0u);
  ASSERT_EQ(kept.m.faceMeta.regionCount, 1u);
  EXPECT_GT(kept.m.faceScores.scores[0].detectionScore, 0.0f);
}

// A face whose parts level is 1 (the eyes located, the nose and mouth not) gets its
// eyes and its age bytes; it has no extra parts, and its attribute values are unknown.
// The engine finds a drawn face (dark discs at the eyes, nose and mouth) with a
// planted dictionary, and its eye detectors answer where the discs are while its nose
// and mouth detectors reject everything.
TEST(GlmtAnalyze, EyesOnlyFaceGetsEyesAndAges) {
  using drawn_face::kParts;
  ClassifierTree tree{};
  ASSERT_TRUE(drawn_face::DrawnFaceTree(&tree));
  const std::vector<PartDetectorEntry> entries(FourPartsSearchModel.entries,
                                               FourPartsSearchModel.entries + FourPartsSearchModel.entryCount);
  const parts_test::PlantedModel eyesOnly(
      FourPartsSearchModel, entries, [](int) { return 0; },
      [&entries](int i) { return entries[static_cast<size_t>(i)].partId != 60 && entries[static_cast<size_t>(i)].partId != 61; });
  {
    ScopedModelOverride dictionary("FaceDictionaryMode4", &tree);
    ScopedModelOverride parts("FourPartsSearchModel", eyesOnly.Get());
    const float bx = 240, by = 160, side = 96;
    const drawn_face::Picture drawn = drawn_face::DrawFace(640, 480, bx, by, side);
    Rgb p{640, 480, std::vector<uint8_t>(640 * 480 * 3)};
    for (size_t i = 0; i < drawn.pixels.size(); ++i) p.pixels[3 * i] = p.pixels[3 * i + 1] = p.pixels[3 * i + 2] = drawn.pixels[i];
    const GlmtImage image = RgbImage(p);
    Meta meta;
    const GlmtResult r = GlmtAnalyze(&image, -1, nullptr, nullptr, &meta.m);
    ASSERT_EQ(r.status, 0u) << r.message;
    ASSERT_EQ(meta.m.faceMeta.regionCount, 1u);
    const FaceRegion& g = meta.m.faceMeta.regions[0];
    EXPECT_NEAR(+g.x, bx, side / 8);
    EXPECT_NEAR(+g.rightEyeX, bx + kParts[0][0] * side, side / 8);
    EXPECT_NEAR(+g.rightEyeY, by + kParts[0][1] * side, side / 8);
    EXPECT_NEAR(+g.leftEyeX, bx + kParts[1][0] * side, side / 8);
    EXPECT_EQ(+g.partCount, 0u);
    EXPECT_EQ(+g.attributeCount, 0u);
    EXPECT_EQ(+g.ageMin, 0);
    EXPECT_EQ(+g.ageMax, 255);
  }
  DestroyClassifierTree(&tree);
}

// The quarter rule's four bounds are inclusive. The engine's face follows the caller's
// rectangle a little, so exact bounds are set here on the rule itself; widths and
// offsets of powers of two keep every difference exact.
TEST(GlmtAnalyze, QuarterRuleBoundsAreInclusive) {
  const _GlmtFaceRect r = {0.25f, 0.5f, 0.125f, 0.25f};  // quarters 1/32 and 1/16
  struct Case {
    const char* name;
    float x, y, width, height;
    bool serves;
  };
  const Case cases[] = {
      {"same box", 0.25f, 0.5f, 0.125f, 0.25f, true},
      {"a quarter right", 0.28125f, 0.5f, 0.125f, 0.25f, true},
      {"a quarter left", 0.21875f, 0.5f, 0.125f, 0.25f, true},
      {"a quarter down", 0.25f, 0.5625f, 0.125f, 0.25f, true},
      {"a quarter up", 0.25f, 0.4375f, 0.125f, 0.25f, true},
      {"a quarter wider", 0.25f, 0.5f, 0.15625f, 0.25f, true},
      {"a quarter narrower", 0.25f, 0.5f, 0.09375f, 0.25f, true},
      {"a quarter taller", 0.25f, 0.5f, 0.125f, 0.3125f, true},
      {"a quarter shorter", 0.25f, 0.5f, 0.125f, 0.1875f, true},
      {"past a quarter right", std::nextafter(0.28125f, 1.0f), 0.5f, 0.125f, 0.25f, false},
      {"past a quarter down", 0.25f, std::nextafter(0.5625f, 1.0f), 0.125f, 0.25f, false},
      {"past a quarter wider", 0.25f, 0.5f, std::nextafter(0.15625f, 1.0f), 0.25f, false},
      {"past a quarter taller", 0.25f, 0.5f, 0.125f, std::nextafter(0.3125f, 1.0f), false},
  };
  for (const Case& c : cases) {
    KFace_areaInfo f;
    std::memset(&f, 0, sizeof(f));
    f.x = c.x;
    f.y = c.y;
    f.width = c.width;
    f.height = c.height;
    EXPECT_EQ(GlmtFaceWithinQuarter(r, f), c.serves) << c.name;
  }
}

// One rectangle half a face to the left of the face: the rule would give a bare record
// of it, but the engine found as many faces as there are rectangles, so its face is
// kept.
TEST(GlmtAnalyze, EnoughFoundFacesAreKeptAsFound) {
  PlantedDictionary planted;
  ASSERT_TRUE(planted.ok());
  Rgb p = Scene(640, 480);
  PlantBar(p, 100, 100, 80);
  const GlmtImage image = RgbImage(p);
  Meta alone;
  ASSERT_EQ(GlmtAnalyze(&image, -1, nullptr, nullptr, &alone.m).status, 0u);
  ASSERT_EQ(alone.m.faceMeta.regionCount, 1u);
  const FaceRegion& e = alone.m.faceMeta.regions[0];
  // Half a face to the left: the engine still finds the face from it.
  const _GlmtFaceRect left = {(e.x - 0.5f * e.width) / 640.0f, e.y / 480.0f, e.width / 640.0f, e.height / 480.0f};
  Meta kept;
  ASSERT_EQ(GlmtAnalyze(&image, 1, &left, nullptr, &kept.m).status, 0u);
  ASSERT_EQ(kept.m.faceScores.count, 1u);
  EXPECT_GT(kept.m.faceScores.scores[0].detectionScore, 0.0f);
  EXPECT_NEAR(+kept.m.faceMeta.regions[0].x, +e.x, e.width / 4);
}

TEST(GlmtAnalyze, FortyFacesGiveThirtyTwoRecordsLargestFirst) {
  PlantedDictionary planted;
  ASSERT_TRUE(planted.ok());
  Rgb p = Scene(640, 480);
  for (int i = 0; i < 40; ++i) PlantBar(p, 8 + (i % 8) * 79, 8 + (i / 8) * 94, 26 + i);
  const GlmtImage image = RgbImage(p);
  Meta meta;
  ASSERT_EQ(GlmtAnalyze(&image, -1, nullptr, nullptr, &meta.m).status, 0u);
  ASSERT_EQ(meta.m.faceMeta.regionCount, 32u);
  EXPECT_EQ(meta.m.faceMeta.faceCount, 32u);
  EXPECT_EQ(meta.m.faceScores.count, 32u);
  EXPECT_EQ(meta.m.subject & 0xFFFFu, 2u);  // four or more faces
  for (uint32_t i = 1; i < 32; ++i) {
    const FaceRegion& a = meta.m.faceMeta.regions[i - 1];
    const FaceRegion& b = meta.m.faceMeta.regions[i];
    EXPECT_GE(int64_t{a.width} * a.height, int64_t{b.width} * b.height);
  }
  // The smallest kept face is larger than the eight smallest planted ones.
  EXPECT_GE(+meta.m.faceMeta.regions[31].width, 26 + 8 - 6);
}

// The shipped dictionaries on two gray portraits (R = G = B) at the analysis's own
// settings: a record's box holds the face's eye midpoint, and its part detectors put
// each eye within 0.3 eye distances of the mean of dlib's six landmarks of that eye
// (recorded once as an outside reference; for the astronaut dlib's predictor ran in
// OpenCV's Haar box, as its own detector misses the face). Measured: 0.23 and 0.14
// eye distances on the astronaut, 0.08 and 0.06 on Grace Hopper.
TEST(GlmtAnalyze, PortraitFacesGetTheirParts) {
  struct Case {
    const char* file;
    float eyes[2][2];  // right eye (on the picture's left), left eye; photo pixels
  };
  const Case cases[] = {{"astronaut_640x480.pgm", {{256.67f, 81.33f}, {312.83f, 91.33f}}},
                        {"grace_hopper_256x300.pgm", {{109.83f, 97.67f}, {153.50f, 95.33f}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(TESTDATA_DIR) + "/compactface/" + c.file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    ASSERT_TRUE(in >> magic >> w >> h >> maxval);
    ASSERT_EQ(magic, "P5");
    in.get();
    std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(gray.data()), static_cast<std::streamsize>(gray.size())));
    Rgb p{w, h, std::vector<uint8_t>(gray.size() * 3)};
    for (size_t i = 0; i < gray.size(); ++i) p.pixels[3 * i] = p.pixels[3 * i + 1] = p.pixels[3 * i + 2] = gray[i];
    const GlmtImage image = RgbImage(p);
    Meta meta;
    const GlmtResult r = GlmtAnalyze(&image, -1, nullptr, nullptr, &meta.m);
    ASSERT_EQ(r.status, 0u) << r.message;
    const float midX = (c.eyes[0][0] + c.eyes[1][0]) / 2, midY = (c.eyes[0][1] + c.eyes[1][1]) / 2;
    const float eyeDistance = std::hypot(c.eyes[1][0] - c.eyes[0][0], c.eyes[1][1] - c.eyes[0][1]);
    const FaceRegion* face = nullptr;
    for (uint32_t i = 0; i < meta.m.faceMeta.regionCount && face == nullptr; ++i) {
      const FaceRegion& g = meta.m.faceMeta.regions[i];
      if (midX > g.x && midX < g.x + g.width && midY > g.y && midY < g.y + g.height) face = &g;
    }
    ASSERT_NE(face, nullptr) << meta.m.faceMeta.regionCount << " records";
    ExpectPartsFacts(*face);
    if (w * h == 307200) {
      // Analysed at its own size: the record's angles are the engine's, first to third.
      _ksm_Image* view = KsiuCreateAttatchData(p.pixels.data(), w, h, w * 3, KSM_ORDER_RGB);
      const std::vector<KFace_areaInfo> faces = EngineFaces(view);
      KsiuDispose(&view);
      const size_t k = static_cast<size_t>(face - meta.m.faceMeta.regions);
      ASSERT_LT(k, faces.size());
      EXPECT_EQ(+face->rotation1, faces[k].roll);
      EXPECT_EQ(+face->rotation2, faces[k].pitch);
      EXPECT_EQ(+face->rotation3, faces[k].yaw);
    }
    const int32_t ours[2][2] = {{face->rightEyeX, face->rightEyeY}, {face->leftEyeX, face->leftEyeY}};
    for (int k = 0; k < 2; ++k) {
      EXPECT_LT(std::hypot(ours[k][0] - c.eyes[k][0], ours[k][1] - c.eyes[k][1]), 0.3f * eyeDistance)
          << "eye " << k << " at " << ours[k][0] << ", " << ours[k][1];
    }
  }
}

// A face record reaching past the picture's top-left corner stays near the corner in
// the composition step (its box is read signed).
TEST(GlmtAnalyze, CompositionReadsFaceBoxesSigned) {
  Rgb p = Scene(640, 480);
  _ksm_Image* image = KsiuCreateAttatchData(p.pixels.data(), 640, 480, 640 * 3, KSM_ORDER_RGB);
  ASSERT_NE(image, nullptr);
  FaceRegion region;
  FormatFaceRegion(&region);
  region.x = -40;
  region.y = -30;
  region.width = 160;
  region.height = 120;
  region.rotation1 = region.rotation2 = region.rotation3 = 0.0f;
  _FaceMeta face;
  std::memset(&face, 0, sizeof(face));
  face.width = 640;
  face.height = 480;
  face.regionCount = 1;
  face.faceCount = 1;
  face.regions = &region;
  _CAAttentionAreaArray areas = {0, 0, nullptr};
  _CALibVersion version;
  const GlmtResult r = GlmtCALibAnalyze(image, face, areas, version);
  ASSERT_EQ(r.status, 0u) << r.message;
  ASSERT_EQ(areas.isFace, 1u);
  ASSERT_GE(areas.numAreas, 1u);
  // The face area lies at the corner, about the size of the part inside the picture
  // (read unsigned, the box would start millions of widths away).
  EXPECT_EQ(areas.pAreas[0].nx, 0.0f);
  EXPECT_EQ(areas.pAreas[0].ny, 0.0f);
  EXPECT_GT(areas.pAreas[0].nw, 0.1f);
  EXPECT_LT(areas.pAreas[0].nw, 0.4f);
  EXPECT_GT(areas.pAreas[0].nh, 0.1f);
  EXPECT_LT(areas.pAreas[0].nh, 0.4f);
  GlmtCALibDisposeMeta(areas);

  // Each face reaches the library as fractions of the photo's own width and height
  // (x / 640, y / 480, ...): the areas equal the library's own answer for those faces.
  region.x = 200;
  region.y = 150;
  face.width = 1280;  // the photo was twice the analysed size
  face.height = 960;
  ASSERT_EQ(GlmtCALibAnalyze(image, face, areas, version).status, 0u);
  CAFaceInfo info = {};
  info.nx = 200.0f / 1280;
  info.ny = 150.0f / 960;
  info.nw = 160.0f / 1280;
  info.nh = 120.0f / 960;
  _CAFaceInfoArray infos = {1, &info};
  _CAAttentionAreaArray direct = {0, 0, nullptr};
  ASSERT_EQ(CADetectSubject(p.pixels.data(), 640, 480, 640 * 3, static_cast<_CAColorOrder>(0), &infos, &direct), 0);
  std::stable_sort(direct.pAreas, direct.pAreas + direct.numAreas,
                   [](const CAAttentionArea& a, const CAAttentionArea& b) { return a.nw * a.nh > b.nw * b.nh; });
  ASSERT_EQ(areas.numAreas, direct.numAreas);
  for (uint32_t i = 0; i < areas.numAreas; ++i) {
    EXPECT_EQ(areas.pAreas[i].nx, direct.pAreas[i].nx);
    EXPECT_EQ(areas.pAreas[i].ny, direct.pAreas[i].ny);
    EXPECT_EQ(areas.pAreas[i].nw, direct.pAreas[i].nw);
    EXPECT_EQ(areas.pAreas[i].nh, direct.pAreas[i].nh);
  }
  CADisposeAttentionAreaArray(&direct);
  GlmtCALibDisposeMeta(areas);
  KsiuDispose(&image);
}

TEST(GlmtAnalyze, SaturatingConversion) {
  EXPECT_EQ(GlmtSaturateU32(-3.5f), 0u);
  EXPECT_EQ(GlmtSaturateU32(std::nanf("")), 0u);
  EXPECT_EQ(GlmtSaturateU32(2.99f), 2u);
  EXPECT_EQ(GlmtSaturateU32(1e20f), 0xFFFFFFFFu);
  EXPECT_EQ(GlmtSaturateU32(-INFINITY), 0u);
}

// What the faces hold together decides what each record carries: an extra part when
// some face has both values of that point above 0 (0 itself is not), an attribute when
// some face's value is 0 or more (0 itself is). A face whose own value is below 0
// gets no attribute item, whatever the other faces hold; every face carries the part
// the facts allow, from its own point.
TEST(GlmtAnalyze, FactsOverTheFacesDecidePartsAndAttributes) {
  const float below = std::nextafter(0.0f, -1.0f), above = std::nextafter(0.0f, 1.0f);
  struct Case {
    const char* name;
    float point[2][2][2];  // [face][extra point][x, y]
    double attribute[2][2];  // [face][first, second]
    uint32_t parts;          // every record's part count
    uint8_t partIds[2];
    int attributeItems[2][2];  // [face]: the ids written, 0 for none
  };
  const Case cases[] = {
      {"a value at 0", {{{0, 0.5f}, {0.5f, 0}}, {{0, 0.5f}, {0, 0.5f}}}, {{-1, -1}, {-1, -1}}, 0, {}, {{0, 0}, {0, 0}}},
      {"just above 0 in the second face",
       {{{0, 0.5f}, {0.5f, 0}}, {{above, 0.5f}, {0.5f, above}}},
       {{-1, -1}, {-1, -1}},
       2,
       {37, 61},
       {{0, 0}, {0, 0}}},
      {"only the second point", {{{0.5f, 0}, {0.5f, 0.5f}}, {{0.5f, 0}, {0, 0}}}, {{-1, -1}, {-1, -1}}, 1, {61}, {{0, 0}, {0, 0}}},
      {"attributes at 0", {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}}, {{0, -1}, {-1, 0}}, 0, {}, {{1, 0}, {2, 0}}},
      {"attributes just below 0", {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}}, {{below, -1}, {-1, below}}, 0, {}, {{0, 0}, {0, 0}}},
      {"both attributes on one face", {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}}, {{100.75, 0}, {-1, -1}}, 0, {}, {{1, 2}, {0, 0}}},
  };
  const float W = 1000, H = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KFace_areaInfo faces[2];
    KFace_faceVectorData vectors[2];
    std::memset(faces, 0, sizeof(faces));
    std::memset(vectors, 0, sizeof(vectors));
    for (int i = 0; i < 2; ++i) {
      KFace_areaInfo& f = faces[i];
      f.x = 0.25f + 0.375f * i;
      f.y = 0.5f;
      f.width = 0.125f;
      f.height = 0.25f;
      f.parts.status = KFACE_PARTS_ALL;
      f.ageMax = 0xFF;
      for (int k = 0; k < 2; ++k) {
        f.parts.points[2 + k][0] = c.point[i][k][0];
        f.parts.points[2 + k][1] = c.point[i][k][1];
      }
      for (double& a : f.attributes) a = -1.0;
      f.attributes[0] = c.attribute[i][0];
      f.attributes[1] = c.attribute[i][1];
    }
    FaceRegion* regions = new FaceRegion[2];
    FaceRegionArray array = {2, regions};
    ASSERT_TRUE(GlmtConvertFaceRegions(faces, vectors, 2, 128, W, H, regions));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const FaceRegion& g = regions[i];
      const KFace_areaInfo& f = faces[i];
      ASSERT_EQ(+g.partCount, c.parts);
      for (uint32_t k = 0; k < c.parts; ++k) {
        const int point = c.partIds[k] == 37 ? 2 : 3;
        EXPECT_EQ(+g.parts[k].id, c.partIds[k]);
        EXPECT_EQ(+g.parts[k].x, W * (f.x + f.width * f.parts.points[point][0]));
        EXPECT_EQ(+g.parts[k].y, H * (f.y + f.height * f.parts.points[point][1]));
      }
      const uint32_t items = (c.attributeItems[i][0] != 0 ? 1u : 0u) + (c.attributeItems[i][1] != 0 ? 1u : 0u);
      ASSERT_EQ(+g.attributeCount, items);
      for (uint32_t k = 0; k < items; ++k) {
        const int id = c.attributeItems[i][k];
        EXPECT_EQ(+g.attributes[k].id, id);
        EXPECT_EQ(+g.attributes[k].score, static_cast<uint8_t>(f.attributes[id - 1]));
      }
      EXPECT_EQ(+g.featureSize, 0u);  // no face has vector data
    }
    ReleaseFaceRegionArray(&array);
  }
}

// Allocations of an analysis (rescale, conversion, faces, Pm, composition) fail in
// turn: the result is a failure status with an empty meta, or success when the failed
// allocation was one the analysis may do without (a face's vector). The first and
// last 50 fail one by one (the conversion and rescale, the face records, the Pm
// copies and the areas); in between, inside the modules' own work (tested with their
// modules), every 23rd.
TEST(GlmtAnalyze, EachAllocationFailingInTurn) {
  PlantedDictionary planted;
  ASSERT_TRUE(planted.ok());
  // Face detection on at most 20,000 pixels keeps the engine's own work small; the
  // two targets stay large enough to be found there.
  Rgb p = Scene(700, 500);
  PlantBar(p, 60, 60, 150);
  PlantBar(p, 400, 200, 170);
  const analysis_test::Converted c = Convert(p, 3, 0, false);
  const GlmtConfig config = {4, 0.0f, 20000};
  long total = 0;
  {
    Meta meta;
    const long before = platform::AllocationsSoFar();
    ASSERT_EQ(GlmtAnalyze(&c.image, -1, nullptr, &config, &meta.m).status, 0u);
    total = platform::AllocationsSoFar() - before;
    ASSERT_EQ(meta.m.faceMeta.regionCount, 2u);
  }
  ASSERT_GT(total, 10);
  int failures = 0;
  for (long n = 0; n < total; n += (n < 50 || n >= total - 50) ? 1 : 23) {
    Meta meta;
    GlmtResult r;
    bool triggered;
    {
      platform::ScopedAllocationFailure fail(n);
      r = GlmtAnalyze(&c.image, -1, nullptr, &config, &meta.m);
      triggered = fail.Triggered();
    }
    if (!triggered) break;
    SCOPED_TRACE("allocation " + std::to_string(n) + ": " + (r.message ? r.message : ""));
    if (r.status != 0) {
      ++failures;
      EXPECT_TRUE(r.status == 2 || r.status == 3 || r.status == 5) << r.status;
      EXPECT_TRUE(AllZero(meta.m));
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
