// The metadata loaders over made kvmf files: frames per second, the per-frame
// analysis values, faces, the engine's label sets, the audio flags, and the reads that
// must fail without touching memory they do not own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "digest/kcmc_loaders.h"
#include "digest/tests/video_fixture.h"
#include "digest/tests/video_test_util.h"
#include "platform/log_capture.h"

namespace {

using digest_test::MakeVideoKvmf;
using digest_test::Messages;
using digest_test::VideoFace;
using digest_test::VideoSpec;

// Videos over made files, owned with their bytes; frames owned too.
struct Videos {
  // Frames that Load pushes into frames and the VideoInfo objects made by Add are raw pointers,
  // deleted here. The files vector is declared first, so it is destroyed last, after this body
  // runs; the meta buffers therefore outlive every VideoInfo that points into them.
  ~Videos() {
    for (kdc::FrameInfo* f : frames) delete f;
    for (kdc::VideoInfo* v : list) delete v;
  }
  // Each file sits behind its own unique_ptr, so its data pointer stays put when files grows. The
  // VideoInfo gets that pointer and size instead of a path. The content ID is "video" plus the
  // list position, so the second video added is "video1". The index field holds the same position.
  kdc::VideoInfo* Add(const VideoSpec& s, float duration, uint32_t date = 1000) {
    files.push_back(std::make_unique<std::vector<uint8_t>>(MakeVideoKvmf(s)));
    auto* v = new kdc::VideoInfo(nullptr);
    v->SetMetaBuffer(files.back()->data(), static_cast<uint32_t>(files.back()->size()));
    v->SetContentID(("video" + std::to_string(list.size())).c_str());
    v->index = static_cast<uint32_t>(list.size());
    v->dateTaken = date;
    v->width = s.width;
    v->height = s.height;
    v->duration = duration;
    list.push_back(v);
    return v;
  }
  std::vector<std::unique_ptr<std::vector<uint8_t>>> files;
  std::vector<kdc::VideoInfo*> list;
  std::vector<kdc::FrameInfo*> frames;
  // The lambda runs once per Videos, so every fixture carries a parameter block already filled in
  // by format_params.
  tag_kdcParams params = [] {
    tag_kdcParams p;
    format_params(&p);
    return p;
  }();
};

// Builds a spec with n stored seconds; width, height and the other fields keep the VideoSpec
// defaults.
VideoSpec Seconds(int n) {
  VideoSpec s;
  s.SetSeconds(n);
  return s;
}

// The loader makes one frame per whole second of each video's duration. The dates count up by one
// from the video's dateTaken.
TEST(VideoLoader, FramesPerWholeSecond) {
  Videos v;
  v.Add(Seconds(4), 3.7f, 500);
  v.Add(Seconds(3), 2.5f, 900);
  v.Add(Seconds(2), 1.2f, 2000);
  kcgl::KCmcKvmfVideoLoader loader;
  ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
  // The durations 3.7, 2.5 and 1.2 round down to 3, 2 and 1 frames, even though the files store 4,
  // 3 and 2 seconds.
  ASSERT_EQ(v.frames.size(), 3u + 2u + 1u);
  // Each pair is {videoID, dateTaken}. Video 0 starts at 500 and its three frames get 500, 501 and
  // 502.
  const uint32_t want[6][2] = {{0, 500}, {0, 501}, {0, 502}, {1, 900}, {1, 901}, {2, 2000}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(v.frames[i]->videoID, want[i][0]);
    EXPECT_EQ(v.frames[i]->dateTaken, want[i][1]);
    EXPECT_EQ(v.frames[i]->width, 1280u);
  }
  EXPECT_STREQ(v.frames[3]->contentID, "video1");
  EXPECT_EQ(v.list[0]->frameCount, 3u);
  // Frames over duration: 3 / 3.7, about 0.81.
  EXPECT_FLOAT_EQ(v.list[0]->m_dFPS, 3.0f / 3.7f);
  EXPECT_EQ(loader.GetVideoNum(), 3);
  EXPECT_EQ(loader.GetDuration(0), -1.0);  // the video loader never answers index 0
  EXPECT_DOUBLE_EQ(loader.GetDuration(1), 2.5);
  // Index 3 is past the three loaded videos.
  EXPECT_EQ(loader.GetDuration(3), -1.0);
  // 1280 / 720 = 1.777..., taken from the videos' width and height.
  EXPECT_DOUBLE_EQ(loader.GetImageAspect(), 1280.0 / 720.0);
  loader.Release();
  EXPECT_EQ(loader.GetVideoNum(), 0);
  EXPECT_DOUBLE_EQ(loader.GetDuration(1), 2.5);  // durations survive Release
}

// A 0.9 s duration holds no whole second, so no frame is made. Load returns 1 and reports through
// the logger hooked into m_pLogger.
TEST(VideoLoader, EmptyFilmrollAndMissingData) {
  {
    Videos v;
    v.Add(Seconds(1), 0.9f);
    digest_test::Messages m;
    kdc::Logger logger{&m, digest_test::Collect, nullptr};
    kcgl::KCmcKvmfVideoLoader loader;
    loader.m_pLogger = &logger;
    EXPECT_EQ(loader.Load(v.list, v.frames, v.params), 1);
    EXPECT_TRUE(m.Has("filmroll is empty"));
    EXPECT_TRUE(v.frames.empty());
  }
  {
    // Neither path nor buffer: the first face read fails.
    Videos v;
    v.Add(Seconds(2), 2.0f);
    // The VideoInfo was built with no path, and clearing the buffer leaves the loader nothing to
    // read. No logger is set here, so the message is checked through the platform log capture.
    v.list[0]->metaBuffer = nullptr;
    v.list[0]->metaBufferSize = 0;
    platform::LogCapture capture;
    kcgl::KCmcKvmfVideoLoader loader;
    EXPECT_EQ(loader.Load(v.list, v.frames, v.params), 1);
    EXPECT_TRUE(capture.Contains("KCmcKvmfVideoLoader", "::loadKFaceData: Failed to get vector. ksmr("));
  }
}

// Second 0 carries chosen values; the other seconds keep the defaults.
TEST(VideoLoader, FrameValuesFromVectors) {
  VideoSpec s = Seconds(3);
  s.rate = 30;  // positions are seconds x 30
  s.seconds[0].motionBlur = 42;
  s.seconds[0].colorVariation = 150;
  s.seconds[0].landscape = 0.1f;
  s.seconds[0].palette = {{10, 20, 30, 5}, {40, 50, 60, 7}, {0, 0, 0, 0}};
  for (int i = 0; i < 81; ++i) s.seconds[0].edge[i] = i == 3 ? -2.5f : i == 4 ? 1.0f : i * 1.75f;
  s.seconds[1].palette = {{9, 9, 9, 0}, {1, 2, 3, 4}};
  Videos v;
  v.Add(s, 3.0f);
  kcgl::KCmcKvmfVideoLoader loader;
  ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
  const _PmMetaSimilarity& a = v.frames[0]->meta.similarity;
  EXPECT_EQ(v.frames[0]->meta.representative.motionBlur, 42.0f);
  EXPECT_EQ(v.frames[0]->meta.representative.colorVariation, 150.0f);
  // Colour variation over 200 and motion blur over 84, weighted half each: 0.28125 + 0.25 =
  // 0.53125.
  EXPECT_FLOAT_EQ(v.frames[0]->imageScore, 0.5f * 150 / 200 + 0.5f * 42 / 84);
  // 0.1 x 15 = 1.5, which is clamped to 1.0.
  EXPECT_FLOAT_EQ(v.frames[0]->landscapeScore, 1.0f);  // 0.1 x 15, clamped
  // The similarity size recorded for this 1280 x 720 video.
  EXPECT_EQ(a.width, 370u);
  EXPECT_EQ(a.height, 208u);
  EXPECT_EQ(a.mainColor.reserved, 0);
  EXPECT_EQ(a.mainColor.l, 100);
  EXPECT_EQ(a.numColors, 2u);  // the zero-count entry ends the palette
  EXPECT_EQ(a.colHist[1].color.l, 40);
  EXPECT_EQ(a.colHist[1].count, 7u);
  EXPECT_EQ(a.verHist[0], 1u);
  EXPECT_EQ(a.horHist[0], 8u);
  EXPECT_EQ(a.edge.value[3], 0.0f);  // negative values give 0
  EXPECT_EQ(a.edge.value[4], 1.0f);
  // 5 x 1.75 = 8.75, stored as 8.
  EXPECT_EQ(a.edge.value[5], 8.0f);  // 8.75 truncated
  // 80 x 1.75 = 140.
  EXPECT_EQ(a.edge.value[80], 140.0f);  // the last of the 81
  // A first entry of count 0 leaves one grey slot.
  const _PmMetaSimilarity& b = v.frames[1]->meta.similarity;
  EXPECT_EQ(b.numColors, 1u);
  EXPECT_EQ(b.colHist[0].color.l, 1);
  EXPECT_EQ(b.colHist[0].count, 1u);
}

// Only second 0 has stored elements. Frame 1 must still come out with defined values and not fail
// the load.
TEST(VideoLoader, SecondWithoutElements) {
  VideoSpec s = Seconds(2);
  s.seconds.resize(1);  // nothing is stored at second 1
  s.seconds[0].palette = {{1, 2, 3, 4}};
  Videos v;
  v.Add(s, 2.0f);
  kcgl::KCmcKvmfVideoLoader loader;
  ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
  const kdc::FrameInfo& f = *v.frames[1];
  EXPECT_EQ(f.meta.representative.motionBlur, 0.0f);
  EXPECT_EQ(f.meta.representative.colorVariation, 0.0f);
  EXPECT_EQ(f.meta.similarity.numColors, 1u);
  EXPECT_EQ(f.meta.similarity.colHist[0].color.a, 1);
  // Every one of the 8 bins in both histograms reads 1 when no element is present.
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(f.meta.similarity.verHist[b], 1u);
    EXPECT_EQ(f.meta.similarity.horHist[b], 1u);
  }
  EXPECT_EQ(f.meta.similarity.edge.value[0], 0.0f);
  EXPECT_EQ(f.landscapeScore, 0.0f);
}

// Each entry has a non-zero count (i + 1), so no entry ends the palette early. Both 10 and 32
// entries come out as numColors 32. 33 entries fail the colour histogram read, and Load returns 1.
TEST(VideoLoader, PaletteSizes) {
  struct Case {
    size_t entries;
    int rc;
    uint32_t numColors;
  } cases[] = {{10, 0, 32}, {32, 0, 32}, {33, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    VideoSpec s = Seconds(1);
    for (size_t i = 0; i < c.entries; ++i) s.seconds[0].palette.push_back({uint32_t(i), 0, 0, uint32_t(i + 1)});
    Videos v;
    v.Add(s, 1.0f);
    Messages m;
    kdc::Logger logger{&m, digest_test::Collect, nullptr};
    kcgl::KCmcKvmfVideoLoader loader;
    loader.m_pLogger = &logger;
    ASSERT_EQ(loader.Load(v.list, v.frames, v.params), c.rc);
    if (c.rc == 0) EXPECT_EQ(v.frames[0]->meta.similarity.numColors, c.numColors);
    else EXPECT_TRUE(m.Has("Failed to get ColorHistogram vector."));
  }
}

// The colour label and texture elements are written shorter or longer than usual. The histograms
// must take only the values present and never read past them.
TEST(VideoLoader, ShortAndLongElementsStayInBounds) {
  struct Case {
    uint32_t labelBytes, textureValues;
    uint32_t ver[8], hor[8];
  } cases[] = {
      // Four values: two bins of the first histogram; the second has none and
      // gets 1 in the two bins it would have copied.
      {6, 4, {1, 2, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0}},
      // Forty values: eight bins each, nothing past them.
      {3, 40, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      // Nine values: four bins of the first; the second takes value 8, the last there.
      {6, 9, {1, 2, 3, 4, 0, 0, 0, 0}, {8, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Each case loads its own file; the expected bins are listed per case above.
  for (const Case& c : cases) {
    VideoSpec s = Seconds(1);
    s.colorLabelBytes = c.labelBytes;
    s.textureValues = c.textureValues;
    Videos v;
    v.Add(s, 1.0f);
    kcgl::KCmcKvmfVideoLoader loader;
    ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
    const _GlmtMeta& m = v.frames[0]->meta;
    for (int b = 0; b < 8; ++b) {
      EXPECT_EQ(m.similarity.verHist[b], c.ver[b]) << b;
      EXPECT_EQ(m.similarity.horHist[b], c.hor[b]) << b;
    }
  }
  // A three-byte colour label reads as padded with zeros: the black share 20 stays,
  // the green share (byte 4) is 0 - seen through the black-frame term.
  VideoSpec s = Seconds(1);
  s.colorLabelBytes = 3;
  Videos v;
  v.Add(s, 1.0f);
  kcgl::KCmcKvmfVideoLoader loader;
  // Only the load's success is checked here.
  ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
}

// Files with one box changed: its element size below the 12-byte element header, or a
// timeline rate of 0. Both are failed reads of that box.
std::vector<uint8_t> WithBrokenBox(uint32_t clsid, bool zeroRate) {
  // The normal box is left out of the made file, and a replacement built by KvmfWriter is appended
  // after it. Its timeline end is 0xFFFFFFFF.
  VideoSpec s = Seconds(2);
  s.omit = {clsid};
  std::vector<uint8_t> file = MakeVideoKvmf(s);
  kvmftest::KvmfWriter w;
  kvmftest::Timeline t;
  t.end = 0xFFFFFFFFu;
  if (zeroRate) {
    t.rate = 0;
    kvmftest::Vector e;
    e.payload = {1, 2, 3, 4};
    // The zero-rate box holds one element of stated size 16 with a four-byte payload.
    w.VectorBox(clsid, 0, t, 7, 16, {e});
  } else {
    // The element size 8 is under the 12-byte element header, and the box holds no elements.
    w.VectorBox(clsid, 0, t, 2, 8, {});
  }
  file.insert(file.end(), w.bytes().begin(), w.bytes().end());
  return file;
}

// A broken box of any of the first four CLSIDs fails Load with 1. For the landscape box 0x801001,
// the load goes on and the frame's landscape score is 0.
TEST(VideoLoader, BrokenBoxesFailTheirRead) {
  struct Case {
    uint32_t clsid;
    bool zeroRate;
    int rc;
  } cases[] = {{0x800013, false, 1}, {0x800013, true, 1}, {0x80000F, false, 1}, {0x800005, true, 1},
               // The landscape box alone is read on with a score of 0.
               {0x801001, true, 0}, {0x801001, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.clsid << " zero rate " << c.zeroRate);
    const std::vector<uint8_t> file = WithBrokenBox(c.clsid, c.zeroRate);
    kdc::VideoInfo info(nullptr);
    info.SetMetaBuffer(file.data(), static_cast<uint32_t>(file.size()));
    info.SetContentID("v");
    info.width = 1280;
    info.height = 720;
    info.duration = 2.0f;
    std::vector<kdc::VideoInfo*> list{&info};
    std::vector<kdc::FrameInfo*> frames;
    tag_kdcParams p;
    format_params(&p);
    Messages m;
    kdc::Logger logger{&m, digest_test::Collect, nullptr};
    platform::LogCapture capture;
    kcgl::KCmcKvmfVideoLoader loader;
    loader.m_pLogger = &logger;
    EXPECT_EQ(loader.Load(list, frames, p), c.rc);
    // The landscape failure is reported twice: through the hooked logger and through the platform
    // log.
    if (c.clsid == 0x801001) {
      EXPECT_TRUE(m.Has("Failed to get Landscape Score vector. ksmr("));
      EXPECT_TRUE(capture.Contains("KCmcKvmfVideoLoader", "Failed to get Landscape Score vector."));
      EXPECT_EQ(frames[0]->landscapeScore, 0.0f);
    }
    // No Videos fixture owns these frames, so they are deleted here.
    for (kdc::FrameInfo* f : frames) delete f;
  }
}

// A box without elements may state any element size; a second then reads as zeros of
// that size without that much memory being filled (the frame values read at most the
// first few hundred bytes).
TEST(VideoLoader, EmptyBoxesWithLargeElements) {
  // Empty boxes stating sizes of 1 << 30 and 0x7FFFFFF0 bytes per element still load. The 0x80000E
  // box with 12 + 7 x 33 = 243 bytes fails with 1.
  const struct {
    uint32_t clsid, elementSize;
    int rc;
  } cases[] = {{0x80000F, 1u << 30, 0}, {0x800010, 0x7FFFFFF0u, 0}, {0x80000E, 12 + 7 * 33, 1}};
  // Elements with a header and no data: nothing to copy, every value reads as 0.
  {
    VideoSpec s = Seconds(2);
    s.omit = {0x800013};
    std::vector<uint8_t> file = MakeVideoKvmf(s);
    kvmftest::KvmfWriter w;
    kvmftest::Timeline t;
    t.end = 0xFFFFFFFFu;
    kvmftest::Vector e;
    e.id = 1;
    w.VectorBox(0x800013, 0, t, 2, 12, {e});
    file.insert(file.end(), w.bytes().begin(), w.bytes().end());
    Videos v;
    // Add builds its own file from s, which has the 0x800013 box dropped and nothing in its place.
    // The edited copy is then pushed into files so it lives as long as v, and the VideoInfo is
    // pointed at it.
    kdc::VideoInfo* info = v.Add(s, 2.0f);
    v.files.push_back(std::make_unique<std::vector<uint8_t>>(file));
    info->SetMetaBuffer(v.files.back()->data(), static_cast<uint32_t>(v.files.back()->size()));
    kcgl::KCmcKvmfVideoLoader loader;
    ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
    EXPECT_EQ(v.frames[0]->meta.representative.motionBlur, 0.0f);
  }
  // Each case stores three seconds and replaces one box with an empty one of the stated element
  // size.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.clsid);
    VideoSpec s = Seconds(3);
    s.omit = {c.clsid};
    std::vector<uint8_t> file = MakeVideoKvmf(s);
    kvmftest::KvmfWriter w;
    kvmftest::Timeline t;
    t.end = 0xFFFFFFFFu;
    w.VectorBox(c.clsid, 0, t, 6, c.elementSize, {});
    file.insert(file.end(), w.bytes().begin(), w.bytes().end());
    kdc::VideoInfo info(nullptr);
    info.SetMetaBuffer(file.data(), static_cast<uint32_t>(file.size()));
    info.SetContentID("v");
    info.width = 1280;
    info.height = 720;
    info.duration = 3.0f;
    std::vector<kdc::VideoInfo*> list{&info};
    std::vector<kdc::FrameInfo*> frames;
    tag_kdcParams p;
    format_params(&p);
    kcgl::KCmcKvmfVideoLoader loader;
    EXPECT_EQ(loader.Load(list, frames, p), c.rc);
    // Second 2 has no element in the replaced box. Its last horizontal bin reads 1, the same as
    // the default seen in SecondWithoutElements.
    if (c.rc == 0 && c.clsid == 0x80000F) {
      EXPECT_EQ(frames[2]->meta.similarity.horHist[7], 1u);
    }
    for (kdc::FrameInfo* f : frames) delete f;
  }
}

// Both elements keep the default position, so they share one position. The 13-byte size is the
// 12-byte header plus one payload byte. The first element's 77 is the value read; the second's 11
// is ignored.
TEST(VideoLoader, DuplicateElementsAtOnePositionUseTheFirst) {
  VideoSpec s = Seconds(1);
  s.omit = {0x800013};
  std::vector<uint8_t> file = MakeVideoKvmf(s);
  kvmftest::KvmfWriter w;
  kvmftest::Timeline t;
  t.end = 0xFFFFFFFFu;
  kvmftest::Vector a, b;
  a.id = 1;
  a.payload = {77};
  b.id = 2;
  b.payload = {11};
  w.VectorBox(0x800013, 0, t, 2, 13, {a, b});
  file.insert(file.end(), w.bytes().begin(), w.bytes().end());
  kdc::VideoInfo info(nullptr);
  info.SetMetaBuffer(file.data(), static_cast<uint32_t>(file.size()));
  info.SetContentID("v");
  info.width = 1280;
  info.height = 720;
  info.duration = 1.0f;
  std::vector<kdc::VideoInfo*> list{&info};
  std::vector<kdc::FrameInfo*> frames;
  tag_kdcParams p;
  format_params(&p);
  kcgl::KCmcKvmfVideoLoader loader;
  ASSERT_EQ(loader.Load(list, frames, p), 0);
  EXPECT_EQ(frames[0]->meta.representative.motionBlur, 77.0f);
  for (kdc::FrameInfo* f : frames) delete f;
}

// The fields are rate, scale and a third value. Seconds map to positions as seconds x rate /
// scale, rounded down: 1 s gives 30000 / 1001 = 29.97, which becomes 29.
TEST(VideoLoader, TimelineConversions) {
  const kcgl::BoxTimeline ntsc{30000, 1001, 0};
  const struct {
    double seconds;
    uint32_t position;
  } toPosition[] = {{0.0, 0}, {1.0, 29}, {-3.0, 0}, {1e12, 0xFFFFFFFFu}, {143165.0, 4290659}};
  for (const auto& c : toPosition) EXPECT_EQ(kcgl::SecondsToPosition(c.seconds, ntsc), c.position) << c.seconds;
  // Position x scale passes 2^32 here; the product is taken in 64 bits.
  EXPECT_DOUBLE_EQ(kcgl::PositionToSeconds(0xFFFFFFF0u, ntsc), 4294967280.0 * 1001.0 / 30000.0);
  // A position above 32 bits, 0x1FFFFFFFE = 8589934590, with rate and scale 1 comes back unchanged
  // as seconds.
  EXPECT_DOUBLE_EQ(kcgl::PositionToSeconds(0x1FFFFFFFEull, {1, 1, 0}), 8589934590.0);
}

// ---------------------------------------------------------------------------------
// Faces

TEST(VideoFaces, ScoreOrderAndComparators) {
  // a and b give finite scores of about 0.283 and 0.159. centre gives an infinite score. nan, a
  // zero-size box at 0.5, 0.5, gives 0 / 0.
  kcgl::kFaceRect a, b, centre, nan;
  a.left = 0.4; a.top = 0.4; a.width = 0.2; a.height = 0.2;
  b.left = 0.1; b.top = 0.1; b.width = 0.3; b.height = 0.3;
  centre.left = 0.5; centre.top = 0.5; centre.width = 0.1; centre.height = 0.1;
  nan.left = 0.5; nan.top = 0.5;  // 0 / 0
  EXPECT_NEAR(kcgl::face_score_kvmf(a), 0.283, 1e-3);
  EXPECT_NEAR(kcgl::face_score_kvmf(b), 0.159, 1e-3);
  std::vector<kcgl::kFaceRect> faces{b, nan, a, centre};
  // face_comp_score_kvmf orders faces by descending score.
  std::sort(faces.begin(), faces.end(), kcgl::face_comp_score_kvmf);
  EXPECT_EQ(faces[0].left, 0.5);  // infinite score first
  EXPECT_EQ(faces[0].width, 0.1);
  EXPECT_EQ(faces[1].left, 0.4);
  EXPECT_EQ(faces[2].left, 0.1);
  EXPECT_TRUE(std::isnan(kcgl::face_score_kvmf(faces[3])));  // not-a-number last
  // The qsort-style comparator returns -1 when the first face scores higher, 1 when it scores
  // lower, and 0 for equal scores.
  EXPECT_EQ(kcgl::face_comp_score_qsort_kvmf(&a, &b), -1);
  EXPECT_EQ(kcgl::face_comp_score_qsort_kvmf(&b, &a), 1);
  EXPECT_EQ(kcgl::face_comp_score_qsort_kvmf(&a, &a), 0);
  const double one = 1.0, close = 1.0 + 1e-12, two = 2.0;
  // Values 1e-12 apart compare as equal, so this comparator is not a strict difference test.
  EXPECT_EQ(kcgl::comp_func_double_ascending_video(&one, &close), 0);
  EXPECT_EQ(kcgl::comp_func_double_ascending_video(&one, &two), -1);
  EXPECT_EQ(kcgl::comp_func_double_ascending_video(&two, &one), 1);
}

// A face whose score is NaN (an empty box at the centre: 0 / 0) sorts after every other
// face wherever it starts in the list.
TEST(VideoFaces, NotANumberScoreSortsLastWhereverItStarts) {
  // The same four faces as in the test above.
  kcgl::kFaceRect a, b, centre, nan;
  a.left = 0.4; a.top = 0.4; a.width = 0.2; a.height = 0.2;
  b.left = 0.1; b.top = 0.1; b.width = 0.3; b.height = 0.3;
  centre.left = 0.5; centre.top = 0.5; centre.width = 0.1; centre.height = 0.1;
  nan.left = 0.5; nan.top = 0.5;
  // nan is inserted at each of the four places in turn, and the order after sorting must not
  // depend on where it started.
  for (size_t at = 0; at <= 3; ++at) {
    std::vector<kcgl::kFaceRect> faces{b, a, centre};
    faces.insert(faces.begin() + static_cast<std::ptrdiff_t>(at), nan);
    std::sort(faces.begin(), faces.end(), kcgl::face_comp_score_kvmf);
    EXPECT_EQ(faces[0].width, 0.1) << at;  // the centred face's infinite score first
    EXPECT_EQ(faces[1].left, 0.4) << at;
    EXPECT_EQ(faces[2].left, 0.1) << at;
    EXPECT_TRUE(std::isnan(kcgl::face_score_kvmf(faces[3]))) << at;
  }
}

// The spec is 1000 x 1000, so pixel boxes divide by 1000: a face at 400 with width 200 runs from
// 0.4 to 0.6.
TEST(VideoFaces, ReadMarkedAndOrdered) {
  VideoSpec s = Seconds(4);
  s.width = 1000;
  s.height = 1000;
  // The face at x = 0 is on the frame border. Of the two kept faces, the one at 400 comes first.
  s.seconds[0].faces = {{100, 100, 300, 300}, {400, 400, 200, 200}, {0, 500, 100, 100}};
  s.seconds[1].faces = {{100, 100, 300, 300}, {700, 700, 50, 50}};  // same first face
  s.seconds[3].faces = {{200, 100, 300, 300}};                       // a new first face
  for (int i = 0; i < 12; ++i) s.seconds[2].faces.push_back({uint16_t(10 + i), uint16_t(10 + i), 5, 5});
  Videos v;
  v.Add(s, 4.0f);
  kcgl::KCmcKvmfVideoLoader loader;
  ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
  const auto& f0 = v.frames[0]->faceRects;
  ASSERT_EQ(f0.size(), 2u);  // x = 0 touches the border and is dropped
  EXPECT_DOUBLE_EQ(f0[0].left, 0.4);
  EXPECT_DOUBLE_EQ(f0[0].right, 0.6);
  // Second 0 has no second before it, so its faces are marked changed.
  EXPECT_EQ(f0[0].changed, 1.0);
  EXPECT_EQ(f0[1].changed, 1.0);
  // Second 1 begins with the same first face as second 0, so none of its faces are marked changed.
  for (const auto& r : v.frames[1]->faceRects) EXPECT_EQ(r.changed, 0.0);
  EXPECT_EQ(v.frames[2]->faceRects.size(), 10u);  // past ten faces are dropped
  // Second 3's first face moved to x = 200, so its faces are marked changed again.
  for (const auto& r : v.frames[3]->faceRects) EXPECT_EQ(r.changed, 1.0);
  EXPECT_GT(v.frames[0]->faceScore, 0.0f);
  EXPECT_EQ(v.frames[1]->faceRects[0].aux, 0);
}

// ---------------------------------------------------------------------------------
// Weights for the score engine

TEST(VideoLoaderWeights, FaceAndSceneChangeLabels) {
  // At rate 30 an interval {10, 1} is stored at position 300 with length 30, which reads back as
  // 10 s to 11 s.
  VideoSpec s = Seconds(20);
  s.rate = 30;
  s.intervals[1] = {{10, 1}};  // stored at 300, length 30
  s.intervals[5] = {{10, 1}};
  s.intervals[6] = {{2, 3}};
  Videos v;
  v.Add(s, 20.0f);
  kcgl::KCmcKvmfVideoLoader loader;
  ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
  loader.SetMetaWeight("SceneChange", 9.0);
  loader.SetMetaWeight("Faces", 7.0);  // unknown: ignored
  loader.SetMetaWeight("FaceZoom", 2.0);
  kcgl::CKCmcDigestScore engine;
  double rate = -1.0, offset = 0.0;
  // An index of -1, or 1 when there is only one video, returns 3 and adds no metadata to the
  // engine.
  EXPECT_EQ(loader.SetDigestWeight(engine, -1, rate, offset), 3);
  EXPECT_EQ(loader.SetDigestWeight(engine, 1, rate, offset), 3);
  EXPECT_EQ(engine.MetaDataCount(), 0u);
  // Index 0 succeeds, sets rate to 1.0 and adds four named entries.
  ASSERT_EQ(loader.SetDigestWeight(engine, 0, rate, offset), 0);
  EXPECT_EQ(rate, 1.0);
  ASSERT_EQ(engine.MetaDataCount(), 4u);
  const char* names[4] = {"Face", "FaceCounts", "FaceZoom", "SceneChange"};
  // FaceZoom takes the 2.0 passed in. SceneChange reads 3.5 even though 9.0 was passed, and the
  // "Faces" key has no effect.
  const double weights[4] = {0.4, 0.25, 2.0, 3.5};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(engine.MetaData(i)->name, names[i]);
    EXPECT_DOUBLE_EQ(engine.MetaData(i)->weight, weights[i]);
  }
  EXPECT_EQ(engine.MetaData(2)->labels.length(), 0u);  // empty FaceZoom box
  EXPECT_DOUBLE_EQ(engine.MetaData(0)->labels[0].start, 10.0);
  EXPECT_DOUBLE_EQ(engine.MetaData(0)->labels[0].end, 11.0);
  EXPECT_DOUBLE_EQ(engine.MetaData(3)->labels[0].start, 12.0);
  EXPECT_DOUBLE_EQ(engine.MetaData(3)->labels[0].end, 13.0);
  EXPECT_EQ(loader.m_dMetaWeightSceneChange, 3.5);
}

// A 1.6 s duration holds one whole second and gives rate 0. A 2.0 s duration holds two and gives
// rate 1.0.
TEST(VideoLoaderWeights, ShortVideoAndMissingSmileBox) {
  // One whole second is one grid entry (no rate); two are a grid with one step a second.
  double rate = -1.0, offset = 0.0;
  for (const auto& c : {std::make_pair(1.6f, 0.0), std::make_pair(2.0f, 1.0)}) {
    VideoSpec s = Seconds(2);
    s.intervals[5] = {{0.5, 1}};
    Videos v;
    v.Add(s, c.first);
    kcgl::KCmcKvmfVideoLoader loader;
    ASSERT_EQ(loader.Load(v.list, v.frames, v.params), 0);
    kcgl::CKCmcDigestScore engine;
    ASSERT_EQ(loader.SetDigestWeight(engine, 0, rate, offset), 0);
    EXPECT_EQ(rate, c.second) << c.first;
    EXPECT_EQ(engine.MetaData(0)->labels.length(), 1u);
  }

  VideoSpec t = Seconds(2);
  // With box 9 left out, Load still succeeds. SetDigestWeight returns 1, logs the failed element
  // count and adds nothing.
  t.omit = {9};
  Videos w;
  w.Add(t, 2.0f);
  platform::LogCapture capture;
  kcgl::KCmcKvmfVideoLoader loader2;
  ASSERT_EQ(loader2.Load(w.list, w.frames, w.params), 0);
  kcgl::CKCmcDigestScore engine2;
  EXPECT_EQ(loader2.SetDigestWeight(engine2, 0, rate, offset), 1);
  EXPECT_TRUE(capture.Contains("KCmcKvmfVideoLoader", "::SetDigestWeight: Failed to get number of element. ksmr("));
  EXPECT_EQ(engine2.MetaDataCount(), 0u);
}

// ---------------------------------------------------------------------------------
// Audio loader

TEST(AudioLoader, LabelsOnTheJoinedTimeline) {
  // Video 0 has a 10.4 s duration, so it makes 10 frames, and its labels keep their own times.
  // Video 1 comes after those frames on the joined timeline.
  VideoSpec a = Seconds(10);
  a.intervals[10] = {{2, 3}};
  VideoSpec b = Seconds(5);
  b.scale = 2;  // positions count half seconds... (rate 1, scale 2: p x 2 seconds)
  b.rate = 4;   // rate 4, scale 2: a position is half a second
  // Intervals are {start, length}. Here they cover 1.0 s to 2.5 s on video 1's timeline, which
  // becomes 11 to 12.5 after video 0's 10 frames.
  b.intervals[10] = {{1.0, 1.5}};
  b.intervals[14] = {{0, 5}};
  Videos v;
  v.Add(a, 10.4f, 100);
  v.Add(b, 5.0f, 500);
  kcgl::KCmcKvmfVideoLoader video;
  ASSERT_EQ(video.Load(v.list, v.frames, v.params), 0);
  kcgl::KCmcKvmfAudioLoader audio;
  ASSERT_EQ(audio.Load(v.list, v.frames, v.params), 0);
  ASSERT_EQ(audio.m_lstSpeechLabel.size(), 2u);
  EXPECT_DOUBLE_EQ(audio.m_lstSpeechLabel[1].start, 11.0);
  EXPECT_DOUBLE_EQ(audio.m_lstSpeechLabel[1].end, 12.5);
  EXPECT_DOUBLE_EQ(audio.m_lstSpeechLabel[1].time, 1.0);
  EXPECT_STREQ(audio.m_lstSpeechLabel[1].text, "speech");
  // 10 frames from video 0 plus 5 from video 1.
  EXPECT_EQ(audio.timeOffset, 15u);
  EXPECT_EQ(audio.GetDuration(0), 10.4f);  // the audio loader answers index 0
  EXPECT_EQ(audio.GetDuration(2), -1.0);
  EXPECT_EQ(audio.GetDuration(-1), -1.0);
  // Speech covers seconds 2, 3 of video 0 (2..5 holds [2,3] and [3,4]; [4,5] ends
  // exactly at 5 and does not count); music all of video 1 but its last second.
  const uint32_t want[15] = {0, 0, 10, 10, 0, 0, 0, 0, 0, 0, 14, 10, 14, 14, 0};
  ASSERT_EQ(v.frames.size(), 15u);
  // 10 marks speech and 14 marks music in metaType.
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(v.frames[i]->metaType, want[i]) << i;
  EXPECT_GT(v.frames[2]->audioScore, 0.0f);
  EXPECT_EQ(v.frames[0]->audioScore, 0.0f);

  kcgl::CKCmcDigestScore engine;
  double rate = 0, offset = 0;
  // Index 1 picks video 1. Its labels are given on its own timeline, so the first speech label
  // starts at 1.0 and not 11.0.
  EXPECT_EQ(audio.SetDigestWeight(engine, 1, rate, offset), 0);
  ASSERT_EQ(engine.MetaDataCount(), 5u);
  const char* names[5] = {"Speech", "Laughter", "Cheering", "Applause", "Music"};
  const double weights[5] = {1.0, 2.25, 3.6004, 2.7, 1.20003};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(engine.MetaData(i)->name, names[i]);
    EXPECT_DOUBLE_EQ(engine.MetaData(i)->weight, weights[i]);
  }
  // On the video's own timeline.
  EXPECT_DOUBLE_EQ(engine.MetaData(0)->labels[0].start, 1.0);
  // There is no video at index 2.
  EXPECT_EQ(audio.SetDigestWeight(engine, 2, rate, offset), 3);
}

// The weight keys are lower case, so "Speech" is ignored and "speech" sets the weight. Release
// puts the weights back to 1.0 and empties the label lists.
TEST(AudioLoader, WeightsAndRelease) {
  kcgl::KCmcKvmfAudioLoader audio;
  audio.SetMetaWeight("Speech", 2.0);
  EXPECT_EQ(audio.m_dMetaWeightSpeech, 1.0);
  audio.SetMetaWeight("speech", 2.0);
  EXPECT_EQ(audio.m_dMetaWeightSpeech, 2.0);
  audio.m_lstMusicLabel.push_back(vml::tag_vmLabel{});
  audio.Release();
  EXPECT_EQ(audio.m_dMetaWeightSpeech, 1.0);
  EXPECT_TRUE(audio.m_lstMusicLabel.empty());
}

// Leaving out box 14 fails the element count; leaving out box 11 fails the element read. Both make
// Load return 1.
TEST(AudioLoader, MissingBoxesAndEmptyFilmroll) {
  struct Case {
    uint32_t omit;
    const char* message;
  } cases[] = {{14, "Failed to get number of element. ("}, {11, "Failed to get element. ("}};
  for (const Case& c : cases) {
    VideoSpec s = Seconds(3);
    s.omit = {c.omit};
    Videos v;
    v.Add(s, 3.0f);
    Messages m;
    kdc::Logger logger{&m, digest_test::Collect, nullptr};
    kcgl::KCmcKvmfAudioLoader audio;
    audio.m_pLogger = &logger;
    EXPECT_EQ(audio.Load(v.list, v.frames, v.params), 1);
    EXPECT_TRUE(m.Has(c.message));
  }
  // A 0.5 s duration gives no whole second, so the filmroll is empty.
  VideoSpec s = Seconds(1);
  s.intervals[10] = {{0, 0.5}};
  Videos v;
  v.Add(s, 0.5f);
  Messages m;
  kdc::Logger logger{&m, digest_test::Collect, nullptr};
  kcgl::KCmcKvmfAudioLoader audio;
  audio.m_pLogger = &logger;
  EXPECT_EQ(audio.Load(v.list, v.frames, v.params), 1);
  EXPECT_TRUE(m.Has("filmroll is empty"));
  EXPECT_EQ(audio.m_lstSpeechLabel.size(), 1u);  // added before the length was checked
}

// Four hand-made frames with audio scores 0.2, 0.4, 0.6 and 0.8, and an empty video list. The call
// returns 0 and rewrites every score; the expected value for each frame is written out below.
TEST(AudioLoader, MovingAverage) {
  Videos v;
  for (int i = 0; i < 4; ++i) {
    v.frames.push_back(new kdc::FrameInfo(nullptr));
    v.frames.back()->audioScore = 0.2f * static_cast<float>(i + 1);
  }
  kcgl::KCmcKvmfAudioLoader audio;
  ASSERT_EQ(audio.calcMovingAverageAudioDigestScore(v.list, v.frames), 0);
  EXPECT_FLOAT_EQ(v.frames[0]->audioScore, (0.2f + 0.4f) / 3.0f);
  EXPECT_FLOAT_EQ(v.frames[1]->audioScore, (0.4f + 0.6f) / 4.0f);
  EXPECT_FLOAT_EQ(v.frames[2]->audioScore, (0.6f + 0.8f + 0.4f) / 5.0f);
  EXPECT_FLOAT_EQ(v.frames[3]->audioScore, (0.8f + 0.6f) / 4.0f);
}

}  // namespace
