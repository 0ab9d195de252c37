// The photo-analyser API: start and stop, refusals with their log lines, analysis in
// every accepted form, framing from a record, the debug pictures and every
// allocation failing in turn.
#include "photometa/ybr_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calib/ca_api.h"
#include "foundation/ksm_draw.h"
#include "foundation/ksm_image.h"
#include "photometa/glmt_meta.h"
#include "photometa/tests/analysis_pictures.h"
#include "platform/alloc.h"

namespace {

using analysis_test::Convert;
using analysis_test::Rgb;
using analysis_test::Scene;

// Each process gets its own directory under the build root. mkdir's result is ignored, so a
// leftover directory from an earlier run is reused.
std::string TempDir(const std::string& name) {
  std::string dir = std::string(PROJECT_BINARY_ROOT) + "/photometa/ybr_test_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

// A missing file reads as an empty string; the tests rely on this when a case wrote no log.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A ybr.conf that logs every Glimmet line to a file, with extra lines for [Debug].
std::string WriteConfig(const std::string& dir, const std::string& debugLines) {
  const std::string path = dir + "/ybr.conf";
  std::ofstream out(path);
  out << "{Glimmet}\n[Log]\nUsePrintf=\"false\"\nUseFile=\"true\"\nLogFile=\"" << dir
      << "/glimmet.log\"\nLevel.Glimmet=\"PRINT\"\n[Debug]\n"
      << debugLines;
  return path;
}

// Starts the analyser for one test and stops it again.
class Started {
 public:
  // The start result is kept for the test to check, and stop is called in any case when the object
  // goes out of scope.
  explicit Started(const std::string& config) { result = YbrInitializeGlimmet(config.c_str()); }
  ~Started() { YbrFinalizeGlimmet(); }
  int result;
};

// Order 7 is the INT32_ARGB order: the pixels go in pBufInt32 and pBuf stays null.
_ybr_image_t WordImage(const analysis_test::Converted& c) {
  return _ybr_image_t{nullptr, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(c.image.pBuf)), c.image.width,
                      c.image.height, c.image.pitch, 7};
}

TEST(YbrApi, StartsOnceAndStops) {
  const std::string dir = TempDir("states");
  const std::string config = WriteConfig(dir, "");
  Rgb p = Scene(64, 48);
  const analysis_test::Converted c = Convert(p, 7, 0, false);
  const _ybr_image_t image = WordImage(c);
  // A record pointing at itself, with size 123, is a sentinel: a refused call must leave both
  // fields as they are.
  _ybr_photo_meta_t meta = {123, reinterpret_cast<uint8_t*>(&meta)};

  // Before start, the call returns 7 without touching the record.
  EXPECT_EQ(YbrAnalyzePhoto(&image, 0, nullptr, &meta), 7);  // not started: untouched
  EXPECT_EQ(meta.nBufferSize, 123u);
  // A null path gives 1, a missing file 6, and a second start 7 that leaves the first one running.
  EXPECT_EQ(YbrInitializeGlimmet(nullptr), 1);
  EXPECT_EQ(YbrInitializeGlimmet((dir + "/missing.conf").c_str()), 6);
  EXPECT_FALSE(YbrIsStarted());
  ASSERT_EQ(YbrInitializeGlimmet(config.c_str()), 0);
  EXPECT_TRUE(YbrIsStarted());
  EXPECT_EQ(YbrInitializeGlimmet(config.c_str()), 7);
  EXPECT_TRUE(YbrIsStarted());
  meta = {0, nullptr};
  EXPECT_EQ(YbrAnalyzePhoto(&image, 0, nullptr, &meta), 0);
  EXPECT_GT(meta.nBufferSize, 0u);
  EXPECT_EQ(YbrDisposePhotoMeta(&meta), 0);
  EXPECT_EQ(meta.nBufferSize, 0u);
  EXPECT_EQ(meta.pMeta, nullptr);
  EXPECT_EQ(YbrFinalizeGlimmet(), 0);
  EXPECT_FALSE(YbrIsStarted());
  meta = {5, nullptr};
  EXPECT_EQ(YbrAnalyzePhoto(&image, 0, nullptr, &meta), 7);
  EXPECT_EQ(meta.nBufferSize, 5u);
  EXPECT_EQ(YbrDisposePhotoMeta(nullptr), 1);
  // The start line went to the log file.
  const std::string log = ReadAll(dir + "/glimmet.log");
  // The start line carries the library and meta versions written to the log.
  EXPECT_NE(log.find("Glmt 1.5.13121700, metaVersion = 8, flags = 0\n"), std::string::npos) << log;
}

TEST(YbrApi, RefusalsAndTheirLogLines) {
  const std::string dir = TempDir("refusals");
  Started started(WriteConfig(dir, ""));
  ASSERT_EQ(started.result, 0);
  Rgb p = Scene(64, 48);
  const analysis_test::Converted words = Convert(p, 7, 0, false);
  const analysis_test::Converted bytes = Convert(p, 3, 0, false);
  const _GlmtFaceRect rect = {0.1f, 0.1f, 0.3f, 0.3f};
  uint8_t* b = const_cast<uint8_t*>(bytes.image.pBuf);
  uint32_t* w = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(words.image.pBuf));
  struct Case {
    const char* name;
    _ybr_image_t image;
    bool nullImage;
    int count;
    const _GlmtFaceRect* rects;
    int expected;
    const char* logged;
  };
  const char* kImage =
      "YbrAnalyzePhoto(): pImage == NULL || pImage->width <= 0 || pImage->height <= 0 || pImage->pitch == 0 || "
      "pImage->order >= YBR_PIXEL_ORDER_MAX\n";
  // Image fields in order: pBuf, pBufInt32, width, height, pitch, order.
  const Case cases[] = {
      {"null image", {}, true, 0, nullptr, 1, kImage},
      {"zero width", {nullptr, w, 0, 48, 256, 7}, false, 0, nullptr, 1, kImage},
      {"negative height", {nullptr, w, 64, -48, 256, 7}, false, 0, nullptr, 1, kImage},
      {"zero height", {nullptr, w, 64, 0, 256, 7}, false, 0, nullptr, 1, kImage},
      {"zero pitch", {nullptr, w, 64, 48, 0, 7}, false, 0, nullptr, 1, kImage},
      {"order 8", {b, w, 64, 48, 256, 8}, false, 0, nullptr, 1, kImage},
      {"count -2", {nullptr, w, 64, 48, 256, 7}, false, -2, nullptr, 1,
       "YbrAnalyzePhoto(): nFaceRectCount < -1 || nFaceRectCount >= 1 && pFaceRectArray == NULL\n"},
      {"rects missing", {nullptr, w, 64, 48, 256, 7}, false, 2, nullptr, 1,
       "YbrAnalyzePhoto(): nFaceRectCount < -1 || nFaceRectCount >= 1 && pFaceRectArray == NULL\n"},
      {"bytes missing", {nullptr, w, 64, 48, 256, 3}, false, 0, nullptr, 1,
       "YbrAnalyzePhoto(): pImage->order != YBR_PIXEL_ORDER_INT32_ARGB && pImage->pBuf == NULL\n"},
      {"words missing", {b, nullptr, 64, 48, 256, 7}, false, 0, nullptr, 1,
       "YbrAnalyzePhoto(): pImage->order == YBR_PIXEL_ORDER_INT32_ARGB && pImage->pBufInt32 == NULL\n"},
      // Refused by the analysis: result 7 with its function and message.
      {"negative order", {b, w, 64, 48, 256, -1}, false, 0, nullptr, 7, "[GlmtAnalyze] Invalid pImage->order\n"},
      {"word pitch 4w + 2", {nullptr, w, 60, 48, 242, 7}, false, 0, nullptr, 7,
       "[GlmtAnalyze] invalid pitch for INT32_ARGB\n"},
      {"count 0 ignores the array", {nullptr, w, 64, 48, 256, 7}, false, 0, &rect, 0, nullptr},
      {"count -1 ignores the array", {nullptr, w, 64, 48, 256, 7}, false, -1, &rect, 0, nullptr},
      {"one rectangle", {nullptr, w, 64, 48, 256, 7}, false, 1, &rect, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed before each case so that only that case's lines are checked.
    unlink((dir + "/glimmet.log").c_str());
    // 77 is a sentinel that a refusal must replace with an empty record.
    _ybr_photo_meta_t meta = {77, nullptr};
    EXPECT_EQ(YbrAnalyzePhoto(c.nullImage ? nullptr : &c.image, c.count, c.rects, &meta), c.expected);
    const std::string log = ReadAll(dir + "/glimmet.log");
    if (c.expected != 0) {
      EXPECT_EQ(meta.nBufferSize, 0u);
      EXPECT_EQ(meta.pMeta, nullptr);
      // "<file>(<line>): <message>", after the log's own time and prefix.
      EXPECT_NE(log.find(std::string("): ") + c.logged), std::string::npos) << log;
      EXPECT_NE(log.find("ybr_api.cc("), std::string::npos) << log;
    } else {
      EXPECT_GT(meta.nBufferSize, 0u);
      // A successful analysis writes nothing to the log at this level.
      EXPECT_EQ(log, "");
    }
    YbrDisposePhotoMeta(&meta);
  }
  // A negative order logs the buffers that were handed on, as pointers.
  unlink((dir + "/glimmet.log").c_str());
  const _ybr_image_t negative = {b, w, 64, 48, 256, -2};
  _ybr_photo_meta_t meta = {0, nullptr};
  EXPECT_EQ(YbrAnalyzePhoto(&negative, 0, nullptr, &meta), 7);
  const std::string log = ReadAll(dir + "/glimmet.log");
  char expected[64];
  std::snprintf(expected, sizeof(expected), "pBuf = %p\n", static_cast<void*>(b));
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_NE(log.find("result.status = 1\n"), std::string::npos);
  EXPECT_NE(log.find("order = -2\n"), std::string::npos);
  // Without a place for the record, the call is refused with 1 even though the image would be
  // refused anyway.
  EXPECT_EQ(YbrAnalyzePhoto(&negative, 0, nullptr, nullptr), 1);
  EXPECT_NE(ReadAll(dir + "/glimmet.log").find("YbrAnalyzePhoto(): pMetaOut == NULL\n"), std::string::npos);
}

TEST(YbrApi, RecordParsesAndFramesWithoutTheStartedFlag) {
  const std::string dir = TempDir("framing");
  _ybr_photo_meta_t meta = {0, nullptr};
  Rgb p = Scene(800, 600);
  analysis_test::PlantBar(p, 300, 200, 120);
  // The last argument asks for the rows bottom-up.
  const analysis_test::Converted c = Convert(p, 7, 0, true);  // bottom-up words
  {
    // The analysis runs while started; the scope then stops the analyser before the framing calls.
    Started started(WriteConfig(dir, ""));
    ASSERT_EQ(started.result, 0);
    const _ybr_image_t image = WordImage(c);
    ASSERT_EQ(YbrAnalyzePhoto(&image, -1, nullptr, &meta), 0);
  }
  _GlmtMeta parsed;
  std::memset(&parsed, 0, sizeof(parsed));
  ASSERT_EQ(GlmtParseMeta(meta.nBufferSize, meta.pMeta, &parsed).status, 0u);
  EXPECT_EQ(parsed.config.faceDetectDicMode, 7u);
  EXPECT_EQ(parsed.config.faceValue, 1.0f);
  EXPECT_EQ(parsed.config.faceRcSize, 76800u);
  // The 800 × 600 photo is analysed for areas at 640 × 480, while the face record keeps the full
  // width.
  EXPECT_EQ(parsed.caImageWidth, 640);
  EXPECT_EQ(parsed.caImageHeight, 480);
  EXPECT_EQ(parsed.faceMeta.width, 800);

  // The answer is the composition library's, for the record's analysed size and areas,
  // with the caller's mode, aspect ratio and magnification limit over the defaults.
  std::vector<float> heights;
  for (const _ybr_calib_param_t asked : {_ybr_calib_param_t{4, 1.0f, 10.0f}, _ybr_calib_param_t{4, 0.5f, 3.0f}}) {
    _CAParam direct;
    ASSERT_EQ(CAGetDefaultParam(&direct), 0);
    direct.mode = asked.mode;
    direct.aspect_ratio = asked.aspectRatio;
    direct.magnification_limit = asked.magnificationLimit;
    _CAResult want = {};
    // The same library call made directly on the parsed record, which YbrSearchFraming must match
    // field for field.
    ASSERT_EQ(CASearchFraming(parsed.caImageWidth, parsed.caImageHeight, &direct, &parsed.attentionAreas, &want), 0);
    _ybr_frame_rect_t got = {-1, -1, -1, -1};
    ASSERT_EQ(YbrSearchFraming(&meta, &asked, &got), 0);
    EXPECT_EQ(got.x, want.nx);
    EXPECT_EQ(got.y, want.ny);
    EXPECT_EQ(got.width, want.nw);
    EXPECT_EQ(got.height, want.nh);
    // Height over width of the crop, used to show that the two requests differ.
    heights.push_back(got.height / got.width);
  }
  EXPECT_NE(heights[0], heights[1]);  // the two requests ask for different crops
  GlmtDisposeMeta(&parsed);

  // Framing works from the record alone, with the analyser stopped.
  ASSERT_FALSE(YbrIsStarted());
  const _ybr_calib_param_t param = {4, 1.0f, 10.0f};
  _ybr_frame_rect_t rect = {-1, -1, -1, -1};
  ASSERT_EQ(YbrSearchFraming(&meta, &param, &rect), 0);
  EXPECT_GE(rect.x, 0.0f);
  EXPECT_GE(rect.y, 0.0f);
  EXPECT_GT(rect.width, 0.0f);
  EXPECT_GT(rect.height, 0.0f);
  // The rectangle lies in the unit square; the small margin allows for float rounding.
  EXPECT_LE(rect.x + rect.width, 1.0001f);
  EXPECT_LE(rect.y + rect.height, 1.0001f);

  // Refusals.
  _ybr_frame_rect_t untouched = {9, 9, 9, 9};
  // Missing arguments and an empty or buffer-less record give 1; a record that does not parse
  // gives 7.
  EXPECT_EQ(YbrSearchFraming(nullptr, &param, &untouched), 1);
  EXPECT_EQ(YbrSearchFraming(&meta, nullptr, &untouched), 1);
  EXPECT_EQ(YbrSearchFraming(&meta, &param, nullptr), 1);
  const _ybr_photo_meta_t empty = {0, meta.pMeta};
  EXPECT_EQ(YbrSearchFraming(&empty, &param, &untouched), 1);
  const _ybr_photo_meta_t noBuffer = {meta.nBufferSize, nullptr};
  EXPECT_EQ(YbrSearchFraming(&noBuffer, &param, &untouched), 1);
  std::vector<uint8_t> broken(meta.pMeta, meta.pMeta + meta.nBufferSize);
  broken[0] = 'X';
  const _ybr_photo_meta_t brokenMeta = {static_cast<uint32_t>(broken.size()), broken.data()};
  EXPECT_EQ(YbrSearchFraming(&brokenMeta, &param, &untouched), 7);
  // One byte short, the header's total exceeds the buffer, so parsing fails.
  const _ybr_photo_meta_t shortMeta = {meta.nBufferSize - 1, meta.pMeta};
  EXPECT_EQ(YbrSearchFraming(&shortMeta, &param, &untouched), 7);
  EXPECT_EQ(untouched.x, 9.0f);
  YbrDisposePhotoMeta(&meta);
}

// Reads a binary P6 file with maxval 255; %n gives the header length so the pixel bytes can follow
// it. Any other header gives an empty vector.
std::vector<uint8_t> ReadPpm(const std::string& path, int* w, int* h) {
  std::string all = ReadAll(path);
  int maxval = 0, consumed = 0;
  if (std::sscanf(all.c_str(), "P6\n%d %d\n%d\n%n", w, h, &maxval, &consumed) != 3 || maxval != 255) return {};
  return std::vector<uint8_t>(all.begin() + consumed, all.end());
}

// The result picture as it must come out: the photo in the debug copy's channel order,
// "face num: n" at (0, 0) and the face boxes in the bytes (255, 0, 0, 0), "area num: n"
// at (0, 10) and each area (W x nx, H x ny, W x nw, H x nh, truncated) in (0, 0, 255,
// 0), then written as R, G, B.
std::vector<uint8_t> ExpectedResult(const Rgb& p, _ksm_PixelOrder order, const _ybr_photo_meta_t& blob) {
  _GlmtMeta m;
  std::memset(&m, 0, sizeof m);
  EXPECT_EQ(GlmtParseMeta(blob.nBufferSize, blob.pMeta, &m).status, 0u);
  // The photo is copied into an image of the debug copy's order, and the boxes are drawn with the
  // library's own drawing calls.
  _ksm_Image* img = KsiuCreate(p.width, p.height, order);
  int r = 0, g = 0, b = 0, a = 0;
  // Gray has no RGB offsets; r stays 0, so the single byte receives the red value.
  if (order != KSM_ORDER_GRAY) KsiuGetRgbOffset(order, r, g, b, a);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* in = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
      uint8_t* out = img->data + static_cast<size_t>(y) * img->stride + static_cast<size_t>(x) * img->bytesPerPixel;
      out[r] = in[0];
      if (order != KSM_ORDER_GRAY) {
        out[g] = in[1];
        out[b] = in[2];
      }
    }
  }
  // The colours are packed bytes in the image's own byte order, so the same four values land
  // differently depending on the order.
  const ksm_PackedUchar red = {{255, 0, 0, 0}}, blue = {{0, 0, 255, 0}};
  KsiuDrawString(img, ksm_Pos{0, 0}, KSM_ALIGN_TOP_LEFT, ("face num: " + std::to_string(m.faceMeta.regionCount)).c_str(),
                 red);
  KsiuDrawString(img, ksm_Pos{0, 10}, KSM_ALIGN_TOP_LEFT,
                 ("area num: " + std::to_string(m.attentionAreas.numAreas)).c_str(), blue);
  for (uint32_t i = 0; i < m.faceMeta.regionCount; ++i) {
    const FaceRegion& f = m.faceMeta.regions[i];
    KsiuDrawRectangle(img, ksm_Rect{f.x, f.y, f.width, f.height}, red, false, red, 1);
  }
  for (uint32_t i = 0; i < m.attentionAreas.numAreas; ++i) {
    const CAAttentionArea& area = m.attentionAreas.pAreas[i];
    // The int cast truncates: for width 100, nx = 0.125 and nw = 0.5 give x = 12 and w = 50.
    const ksm_Rect box = {static_cast<int>(p.width * area.nx), static_cast<int>(p.height * area.ny),
                          static_cast<int>(p.width * area.nw), static_cast<int>(p.height * area.nh)};
    KsiuDrawRectangle(img, box, blue, false, blue, 1);
  }
  std::vector<uint8_t> rgb;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = img->data + static_cast<size_t>(y) * img->stride + static_cast<size_t>(x) * img->bytesPerPixel;
      // The picture goes out as R, G, B; for gray the one byte is repeated three times.
      rgb.insert(rgb.end(), {px[r], px[order == KSM_ORDER_GRAY ? r : g], px[order == KSM_ORDER_GRAY ? r : b]});
    }
  }
  KsiuDispose(&img);
  GlmtDisposeMeta(&m);
  return rgb;
}

// Debug pictures: written for every order and row direction equal to the input; a
// missing folder fails the call after a successful analysis and counts the picture.
TEST(YbrApi, DebugPictures) {
  const std::string dir = TempDir("debug");
  const Rgb colour = Scene(100, 80);
  const Rgb gray = Scene(100, 80, true);
  {
    Started started(WriteConfig(dir, "SaveInputImage=\"true\"\nSaveInputImageDir=\"" + dir +
                                         "\"\nSaveAnalyzeResultImage=\"true\"\nSaveAnalyzeResultImageDir=\"" + dir +
                                         "\"\n"));
    ASSERT_EQ(started.result, 0);
    // All eight accepted orders, with a gray scene for order 0 and the colour scene for the rest.
    for (int order = 0; order < 8; ++order) {
      const Rgb& p = order == 0 ? gray : colour;
      for (bool bottomUp : {false, true}) {
        SCOPED_TRACE("order " + std::to_string(order) + (bottomUp ? " bottom-up" : ""));
        const analysis_test::Converted c = Convert(p, order, order == 7 ? 4 : 3, bottomUp);
        _ybr_image_t image = {const_cast<uint8_t*>(c.image.pBuf), nullptr, 100, 80, c.image.pitch, order};
        // Order 7 is fed as 32-bit words instead of the byte buffer.
        if (order == 7) image = WordImage(c);
        // The counter before the call numbers this call's out_n.ppm and out_result_n.ppm.
        const uint32_t n = YbrDebugPictureCount();
        _ybr_photo_meta_t meta = {0, nullptr};
        // A caller's rectangle that finds no face still gives a face record to draw.
        const _GlmtFaceRect rect = {0.125f, 0.25f, 0.5f, 0.375f};
        // One caller rectangle, so each picture has a face record to draw from.
        ASSERT_EQ(YbrAnalyzePhoto(&image, 1, &rect, &meta), 0);
        EXPECT_EQ(YbrDebugPictureCount(), n + 1);
        int w = 0, h = 0;
        const std::vector<uint8_t> input = ReadPpm(dir + "/out_" + std::to_string(n) + ".ppm", &w, &h);
        EXPECT_EQ(w, 100);
        EXPECT_EQ(h, 80);
        // The input picture must equal the original RGB pixels, whatever the order or row
        // direction.
        EXPECT_TRUE(input == p.pixels);
        const std::vector<uint8_t> result = ReadPpm(dir + "/out_result_" + std::to_string(n) + ".ppm", &w, &h);
        ASSERT_EQ(result.size(), p.pixels.size());
        // The debug copy's order: 0, 1, 2 as they are, 3 -> 5, 4 -> 6, 5 -> 3, 6 -> 4,
        // words as RGB.
        const _ksm_PixelOrder copyOrder[8] = {KSM_ORDER_GRAY, KSM_ORDER_RGB,  KSM_ORDER_BGR,  KSM_ORDER_ARGB,
                                              KSM_ORDER_ABGR, KSM_ORDER_RGBA, KSM_ORDER_BGRA, KSM_ORDER_RGB};
        EXPECT_TRUE(result == ExpectedResult(p, copyOrder[order], meta));
        YbrDisposePhotoMeta(&meta);
      }
    }
  }
  {
    // Saving is on, but no folder is set.
    Started started(WriteConfig(dir, "SaveInputImage=\"true\"\n"));
    ASSERT_EQ(started.result, 0);
    const analysis_test::Converted c = Convert(colour, 7, 0, false);
    const _ybr_image_t image = WordImage(c);
    const uint32_t n = YbrDebugPictureCount();
    _ybr_photo_meta_t meta = {0, nullptr};
    // The analysis succeeded and the picture was counted, but the failed save makes the call
    // return 7 with an empty record.
    EXPECT_EQ(YbrAnalyzePhoto(&image, 0, nullptr, &meta), 7);
    EXPECT_EQ(meta.nBufferSize, 0u);
    EXPECT_EQ(meta.pMeta, nullptr);
    EXPECT_EQ(YbrDebugPictureCount(), n + 1);
    const std::string log = ReadAll(dir + "/glimmet.log");
    EXPECT_NE(log.find("in ybr.conf, [Debug] SaveInputImageDir == \"\"\n"), std::string::npos);
    EXPECT_NE(log.find("outputPpmImagesForDebug() failed\n"), std::string::npos);
  }
  // "true" only: any other value leaves the switch off.
  for (const char* value : {"TRUE", "truex", "1"}) {
    SCOPED_TRACE(value);
    Started started(WriteConfig(dir, std::string("SaveInputImage=\"") + value + "\"\n"));
    const analysis_test::Converted c = Convert(colour, 7, 0, false);
    const _ybr_image_t image = WordImage(c);
    _ybr_photo_meta_t meta = {0, nullptr};
    EXPECT_EQ(YbrAnalyzePhoto(&image, 0, nullptr, &meta), 0);
    YbrDisposePhotoMeta(&meta);
  }
}

TEST(YbrApi, SaveToPpm) {
  const std::string dir = TempDir("ppm");
  uint8_t gray[6] = {1, 2, 3, 4, 5, 6};
  // A 3 × 2 gray image with a stride of 3 over the six bytes.
  _ksm_Image* image = KsiuCreateAttatchData(gray, 3, 2, 3, KSM_ORDER_GRAY);
  ASSERT_EQ(ksiuSaveToPpm((dir + "/g.ppm").c_str(), image), 0);
  // Each gray byte is written three times, as R, G and B.
  EXPECT_EQ(ReadAll(dir + "/g.ppm"), std::string("P6\n3 2\n255\n") +
                                         std::string("\1\1\1\2\2\2\3\3\3\4\4\4\5\5\5\6\6\6", 18));
  // A folder that does not exist gives 1, and a null image gives 3.
  EXPECT_EQ(ksiuSaveToPpm((dir + "/missing/g.ppm").c_str(), image), 1);
  _ksm_Image* dot = KsiuCreateAttatchData(gray, 1, 1, 1, KSM_ORDER_GRAY);
  ASSERT_EQ(ksiuSaveToPpm((dir + "/dot.ppm").c_str(), dot), 0);
  EXPECT_EQ(ReadAll(dir + "/dot.ppm"), std::string("P6\n1 1\n255\n\1\1\1"));
  KsiuDispose(&dot);
  EXPECT_EQ(ksiuSaveToPpm((dir + "/g.ppm").c_str(), nullptr), 3);
  KsiuDispose(&image);
}

// Allocations of an analysis call failing in turn: 2 or 7 with an empty record, or
// success when the analysis could do without it. The call's own allocations (the
// rectangle copy first, the record last) and the analysis's first ones fail one by
// one; inside the analysis (tested on its own) every 31st.
TEST(YbrApi, EachAllocationFailingInTurn) {
  const std::string dir = TempDir("alloc");
  Started started(WriteConfig(dir, ""));
  ASSERT_EQ(started.result, 0);
  Rgb p = Scene(60, 40);
  const analysis_test::Converted c = Convert(p, 7, 0, false);
  const _ybr_image_t image = WordImage(c);
  const _GlmtFaceRect rects[2] = {{0.1f, 0.1f, 0.3f, 0.3f}, {0.5f, 0.5f, 0.2f, 0.2f}};
  long total = 0;
  {
    _ybr_photo_meta_t meta = {0, nullptr};
    // Counts the allocations of one successful call, so the loop below knows where the end is.
    const long before = platform::AllocationsSoFar();
    ASSERT_EQ(YbrAnalyzePhoto(&image, 2, rects, &meta), 0);
    total = platform::AllocationsSoFar() - before;
    YbrDisposePhotoMeta(&meta);
  }
  int failures = 0;
  // The first 20 and the last 20 allocations fail one at a time, and those in between every 31st.
  // The loop ends at the first n the call no longer reaches.
  for (long n = 0;; n += (n < 20 || n >= total - 20) ? 1 : 31) {
    _ybr_photo_meta_t meta = {0, nullptr};
    int result;
    bool triggered;
    {
      platform::ScopedAllocationFailure fail(n);
      result = YbrAnalyzePhoto(&image, 2, rects, &meta);
      triggered = fail.Triggered();
    }
    if (!triggered) {
      EXPECT_EQ(result, 0);
      YbrDisposePhotoMeta(&meta);
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    // A failed allocation the analysis can do without still gives 0, so only non-zero results are
    // counted and checked.
    if (result != 0) {
      ++failures;
      EXPECT_TRUE(result == 2 || result == 7) << result;
      EXPECT_EQ(meta.nBufferSize, 0u);
      EXPECT_EQ(meta.pMeta, nullptr);
    }
    YbrDisposePhotoMeta(&meta);
  }
  EXPECT_GT(failures, 2);

  // Without rectangles the call allocates nothing before the analysis, so the n-th
  // allocation of both is the same: an analysis that ran out of memory (status 2)
  // gives 2, any other failing status 7.
  int memoryResults = 0;
  // The same nth allocation is made to fail in a direct GlmtAnalyze with the API's configuration,
  // so the API result can be predicted from it.
  for (long n = 0; n < 40; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    _GlmtMeta direct;
    std::memset(&direct, 0, sizeof(direct));
    GlmtResult analysed;
    {
      platform::ScopedAllocationFailure fail(n);
      analysed = GlmtAnalyze(&c.image, 0, nullptr, &kYbrAnalysisConfig, &direct);
    }
    GlmtDisposeMeta(&direct);
    // Where the analysis survives the failed allocation, there is nothing to compare.
    if (analysed.status == 0) continue;
    _ybr_photo_meta_t meta = {0, nullptr};
    int result;
    {
      platform::ScopedAllocationFailure fail(n);
      result = YbrAnalyzePhoto(&image, 0, nullptr, &meta);
    }
    // Status 2 from the analysis becomes 2; any other failing status becomes 7.
    EXPECT_EQ(result, analysed.status == 2 ? 2 : 7) << analysed.message;
    memoryResults += analysed.status == 2 ? 1 : 0;
    YbrDisposePhotoMeta(&meta);
  }
  EXPECT_GT(memoryResults, 0);
}

}  // namespace
